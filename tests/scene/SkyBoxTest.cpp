// The sky box: its node and side bitmaps, presets written and read (round trip, partial and
// bad presets), the material's clamps and crescent switch; and on the headless GL context the
// three programs with their uniform block as Mesa lays it out, the pictures they draw, and a
// table of extreme parameters that must never make a NaN.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "EngineGLFixture.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Materials.h"
#include "Fmx.Streaming.h"
#include "Fmx.Streams.h"
#include "Raised.h"
#include "SkyReferencePrograms.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.SkyBox.Shaders.h"
#include "Zorvane.SkyBox.h"

namespace {

using fmx::TAlphaColorF;
using fmx::TPoint3D;
using namespace zorvane;

// Five RGBA32F colour targets, all drawn to, as the sky's programs write their G-buffer
// outputs; bound from construction on, deleted with the owner.
struct TFloatTargets {
    GLuint Fbo = 0;
    GLuint Textures[5] = {};

    TFloatTargets(int AWidth, int AHeight)
    {
        glGenFramebuffers(1, &Fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
        glGenTextures(5, Textures);
        GLenum buffers[5];
        for (int i = 0; i < 5; ++i) {
            glBindTexture(GL_TEXTURE_2D, Textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, AWidth, AHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, Textures[i], 0);
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        glDrawBuffers(5, buffers);
    }
    ~TFloatTargets()
    {
        glDeleteFramebuffers(1, &Fbo);
        glDeleteTextures(5, Textures);
    }
    TFloatTargets(const TFloatTargets&) = delete;
    TFloatTargets& operator=(const TFloatTargets&) = delete;
};

class SkyBoxSettingsGLTest : public zvtest::EngineGLTest {
protected:
    void TearDown() override
    {
        FOwner.reset();
        EngineGLTest::TearDown();
    }

    TZorvaneSkyBox* NewSkyBox() { return fmx::Create<TZorvaneSkyBox>(FOwner.get()); }

    fmx::TObjectPtr<fmx::TComponent> FOwner{fmx::MakeObject<fmx::TComponent>(nullptr)};
};

std::string Saved(const TZorvaneSkyBox& ASkyBox)
{
    fmx::TMemoryStream stream;
    ASkyBox.SaveToStream(stream);
    std::string text(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(text.data(), stream.Size());
    return text;
}

void Load(TZorvaneSkyBox& ASkyBox, const std::string& AText, std::int64_t AStart = 0)
{
    fmx::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    stream.SetPosition(AStart);
    ASkyBox.LoadFromStream(stream);
}

bool SameBytes(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B)
{
    return std::memcmp(&A, &B, sizeof(A)) == 0;
}

TEST_F(SkyBoxSettingsGLTest, NewSkyBoxIsALargeMirroredBoxWithAProceduralSky)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    EXPECT_EQ(sky->Size(), TPoint3D(500, 500, 500));
    EXPECT_EQ(sky->Scale()->Point(), TPoint3D(1, -1, 1));
    EXPECT_FALSE(sky->HitTest());
    EXPECT_FALSE(sky->FrustumCullingCheck());
    EXPECT_TRUE(sky->Opaque());
    EXPECT_EQ(sky->Mode(), TZorvaneSkyBoxMode::ProceduralSkyBox);
    EXPECT_EQ(sky->MaterialSource(), sky->SkyBoxMaterialSource());
    EXPECT_FALSE(sky->SkyBoxMaterialSource()->Stored());
    EXPECT_TRUE(sky->AllowFog() && sky->StarsEnabled() && sky->CloudsEnabled() && sky->Crescent());
    EXPECT_TRUE(SameBytes(sky->GetConfiguration(), TSkyBoxShaderData::Create(0)));
}

TEST_F(SkyBoxSettingsGLTest, SettersKeepTheirRangesAndTheCrescentSwitchLivesInTheSign)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    sky->SetLuminance(50);
    sky->SetNumMolecules(5);
    sky->SetAzimuth(-3);
    sky->SetCloudIterations(20);
    sky->SetPrimaries(TPoint3D(0, 2, 0.5f));
    sky->SetMieKCoefficient(fmx::TVector3D(-1, 0.5f, 2, 1));
    sky->SetStarColor(0x80FF0000u);
    EXPECT_EQ(sky->Luminance(), 10.0f);
    EXPECT_EQ(sky->NumMolecules(), 100000.0f);
    EXPECT_EQ(sky->Azimuth(), -1.0f);
    EXPECT_EQ(sky->CloudIterations(), 16);
    EXPECT_EQ(sky->Primaries(), TPoint3D(1e-9f, 1, 0.5f));
    EXPECT_EQ(sky->MieKCoefficient(), fmx::TVector3D(0, 0.5f, 1, 1));
    EXPECT_EQ(material->StarColor(), TAlphaColorF::Create(0x80FF0000u));

    sky->SetCrescentMoon(0.03f);
    sky->SetCrescent(false);
    EXPECT_EQ(sky->CrescentMoon(), -0.03f);
    EXPECT_FALSE(sky->Crescent());
    sky->SetCrescentMoon(0.5f); // a magnitude keeps the switch
    EXPECT_EQ(sky->CrescentMoon(), -0.5f);
    sky->SetCrescent(true);
    sky->SetCrescentMoon(-2); // a negative value turns it off, its magnitude clamped
    EXPECT_EQ(sky->CrescentMoon(), -1.0f);
}

// A sky box stored with the crescent off comes back with it off, whatever the order in which
// the reader sets CrescentMoon and Crescent.
TEST_F(SkyBoxSettingsGLTest, CrescentSwitchSurvivesAFormRoundTrip)
{
    fmx::RegisterClass(TZorvaneSkyBox::StaticClass());
    TZorvaneSkyBox* sky = NewSkyBox();
    sky->SetName("Sky");
    sky->SetCrescentMoon(0.2f);
    sky->SetCrescent(false);
    const std::string text = fmx::WriteComponentToText(sky);
    fmx::TObjectPtr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
    fmx::UnRegisterClass(TZorvaneSkyBox::StaticClass());
    auto* back = dynamic_cast<TZorvaneSkyBox*>(read.get());
    ASSERT_NE(back, nullptr) << text;
    EXPECT_FALSE(back->Crescent()) << text;
    EXPECT_EQ(back->CrescentMoon(), -0.2f) << text;

    TZorvaneSkyBox* other = NewSkyBox();
    other->SetCrescent(false);
    other->SetCrescentMoon(-0.2f);
    EXPECT_EQ(other->CrescentMoon(), -0.2f);
}

TEST_F(SkyBoxSettingsGLTest, PresetIsCompactJsonOf34MembersAndComesBackBitForBit)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    const std::string text = Saved(*sky);
    EXPECT_EQ(text.rfind("{\"Diffuse\":[1,1,1,1],\"Emissive\":[", 0), 0u) << text;
    EXPECT_NE(text.find("\"CloudIterations\":4,"), std::string::npos) << text;
    EXPECT_EQ(ParseJSON(text).Root().Count(), 34u);
    EXPECT_EQ(text.find(' '), std::string::npos);

    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.Luminance = 50; // presets are not clamped
    data.CrescentMoon = -0.0345f;
    data.Primaries = TPoint3D(1.1e-7f, 2.2e-7f, 3.3e-7f);
    data.StarColor = TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f);
    data.CloudIterations = 9;
    data.NumMolecules = 3.3e30f;
    data.Azimuth = 1.0f / 3.0f;
    sky->SetConfiguration(data);
    TZorvaneSkyBox* copy = NewSkyBox();
    Load(*copy, Saved(*sky));
    EXPECT_TRUE(SameBytes(copy->GetConfiguration(), data));
    EXPECT_EQ(Saved(*copy), Saved(*sky));

    fmx::TMemoryStream stream;
    stream.WriteBuffer("xx", 2); // saving writes at the stream's position
    sky->SaveToStream(stream);
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(2 + Saved(*sky).size()));
}

TEST_F(SkyBoxSettingsGLTest, PresetMembersReplaceResetDefaultsOnlyWhenOfTheRightKind)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
    struct TCase {
        const char* Preset;
        void (*Expect)(TSkyBoxShaderData&);
    };
    const TCase cases[] = {
        {R"({"Luminance":2})", [](TSkyBoxShaderData& d) { d.Luminance = 2; }},
        {R"({"StarColor":[0.5]})", [](TSkyBoxShaderData& d) { d.StarColor.R = 0.5f; }},
        {R"({"StarColor":[0.5,"x",0.25,1,7,8]})",
         [](TSkyBoxShaderData& d) {
             d.StarColor = {0.5f, 1, 0.25f, 1};
         }},
        {R"({"Luminance":"2","Diffuse":3,"CrescentOfs":{"x":1}})", [](TSkyBoxShaderData&) {}},
        {R"({"CloudIterations":7,"Unknown":1})", [](TSkyBoxShaderData& d) { d.CloudIterations = 7; }},
        {R"({"CloudIterations":1e30})", [](TSkyBoxShaderData&) {}},
        {R"({"Luminance":50})", [](TSkyBoxShaderData& d) { d.Luminance = 50; }},
        // A value that reads as a negative zero (underflowing the single, or written so) is
        // the zero the writer writes, so that a preset written back reads back the same.
        {R"({"Diffuse":[-7E-71,-0.0],"Luminance":-0})",
         [](TSkyBoxShaderData& d) {
             d.Diffuse.R = 0;
             d.Diffuse.G = 0;
             d.Luminance = 0;
         }},
    };
    for (const TCase& c : cases) {
        sky->SetTurbidity(80); // the value before loading never survives
        Load(*sky, c.Preset);
        TSkyBoxShaderData expected = defaults;
        c.Expect(expected);
        EXPECT_TRUE(SameBytes(sky->GetConfiguration(), expected)) << c.Preset;
    }
}

// Bytes that are no preset raise and leave the configuration as it was; reading starts at
// the stream's position.
TEST_F(SkyBoxSettingsGLTest, BadPresetRaisesAndChangesNothing)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    sky->SetLuminance(3);
    const TSkyBoxShaderData before = sky->GetConfiguration();
    struct TCase {
        const char* Bytes;
        const char* Message;
    };
    const TCase cases[] = {
        {"", "EJSONParseError"},     {"not json", "EJSONParseError"}, {"{\"Luminance\":2", "EJSONParseError"},
        {"[1,2,3]", "EInvalidCast"}, {"\"text\"", "EInvalidCast"},    {"{\"Luminance\":2} trailing", "EJSONParseError"},
    };
    for (const TCase& c : cases) {
        const std::string raised = zvtest::Raised([&] { Load(*sky, c.Bytes); });
        EXPECT_NE(raised, "(nothing raised)") << c.Bytes;
        try {
            Load(*sky, c.Bytes);
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.ClassName(), c.Message) << c.Bytes << ": " << e.Message();
        }
        EXPECT_TRUE(SameBytes(sky->GetConfiguration(), before)) << c.Bytes;
    }
    Load(*sky, "garbage{\"Luminance\":4}", 7);
    EXPECT_EQ(sky->Luminance(), 4.0f);
}

TEST_F(SkyBoxSettingsGLTest, SidesMustBeSquarePowersOfTwoOfOneSize)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    fmx::TBitmap square(64, 64), wide(64, 32), odd(48, 48), small(32, 32);
    EXPECT_EQ(zvtest::Raised([&] { sky->SetTexture(0, &square); }), "(nothing raised)");
    EXPECT_EQ(zvtest::Raised([&] { sky->SetTexture(1, &wide); }), SInvalidSkyBoxTextureSize);
    EXPECT_EQ(zvtest::Raised([&] { sky->SetTexture(1, &odd); }), SInvalidSkyBoxTextureSize);
    EXPECT_TRUE(sky->GetTexture(1)->IsEmpty());

    sky->SetTexture(1, &square);
    sky->SetTexture(2, &small);
    EXPECT_EQ(zvtest::Raised([&] { sky->UpdateCubeMap(); }),
              "All cubemap textures must have equal dimensions! (width 64 <> 32 or height 64 <> 32)");
    EXPECT_EQ(sky->SkyBoxMaterialSource()->CubeMap()->Width(), 64);               // sides 0 and 1 are in
    EXPECT_EQ(zvtest::Raised([&] { sky->UpdateCubeMap(); }), "(nothing raised)"); // until the next change
    sky->SetTexture(2, &square);
    sky->UpdateCubeMap();
    EXPECT_NE(sky->SkyBoxMaterial()->CubeMap(), nullptr);
}

// The material source holds every sky parameter: one a program freed is made anew at the next
// use, with the defaults, as the mesh's material source again, and the sides go up into its
// cube map at the next draw; the sky box frees only the one it holds then.
TEST_F(SkyBoxSettingsGLTest, AMaterialSourceAProgramFreedIsMadeAnew)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    fmx::TBitmap side(8, 8);
    for (int i = 0; i < 6; ++i)
        sky->SetTexture(i, &side);
    sky->UpdateCubeMap();
    sky->SetLuminance(2);
    TZorvaneSkyBoxMaterialSource* first = sky->SkyBoxMaterialSource();
    const fmx::TLifeWatch firstLife(first);
    first->Free();
    EXPECT_FALSE(firstLife.Alive());
    TZorvaneSkyBoxMaterialSource* second = sky->SkyBoxMaterialSource();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sky->MaterialSource(), second);
    EXPECT_EQ(second->Parent(), sky);
    EXPECT_FALSE(second->Stored());
    EXPECT_TRUE(SameBytes(sky->GetConfiguration(), TSkyBoxShaderData::Create(0))) << "the defaults";
    EXPECT_EQ(second->CubeMap()->Width(), 0);
    sky->UpdateCubeMap();
    EXPECT_EQ(second->CubeMap()->Width(), 8) << "the sides went up again";
    // Another material source the program gave the mesh stays its own.
    fmx::TObjectPtr<fmx::TColorMaterialSource> other(fmx::MakeObject<fmx::TColorMaterialSource>(nullptr));
    sky->SetMaterialSource(other.get());
    second->Free();
    EXPECT_NE(sky->SkyBoxMaterialSource(), nullptr);
    EXPECT_EQ(sky->MaterialSource(), other.get());
    sky->SetMaterialSource(nullptr);
}

// The six sides travel in a form as PNG bytes and come back pixel for pixel, ready for the cube
// map; damaged bytes fail with the image reader's error, and a side of the wrong shape with the
// size rule of SetTexture.
TEST_F(SkyBoxSettingsGLTest, SidesRoundTripThroughAForm)
{
    fmx::RegisterClass(TZorvaneSkyBox::StaticClass());
    const fmx::TFinally unregister([] { fmx::UnRegisterClass(TZorvaneSkyBox::StaticClass()); });
    const char* const names[6] = {"RightSide", "LeftSide", "TopSide", "BottomSide", "BackSide", "FrontSide"};
    const fmx::TAlphaColor colors[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    const auto pixels = [](fmx::TBitmap& ABitmap) {
        std::vector<std::uint32_t> all;
        fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& AData) {
            for (int y = 0; y < AData.Height; ++y)
                for (int x = 0; x < AData.Width; ++x)
                    all.push_back(AData.GetPixel(x, y));
        });
        return all;
    };
    TZorvaneSkyBox* sky = NewSkyBox();
    sky->SetName("Sky");
    sky->SetMode(TZorvaneSkyBoxMode::CubeMapSkyBox);
    for (int side = 0; side < 6; ++side) {
        fmx::TBitmap bitmap(4, 4);
        bitmap.Clear(colors[side]);
        fmx::WithMappedPixels(bitmap, fmx::TMapAccess::Write,
                              [&](const fmx::TBitmapData& AData) { AData.SetPixel(side % 4, side / 4, 0x80123456u); });
        // Each side set through its published property, as a form's reader sets it.
        fmx::SetPropValue(sky, names[side], fmx::TValue::From<fmx::TBitmap*>(&bitmap));
    }
    const std::string text = fmx::WriteComponentToText(sky);
    for (const char* name : names)
        EXPECT_NE(text.find(std::string(name) + ".PNG = {"), std::string::npos) << name;

    fmx::TObjectPtr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
    auto* back = dynamic_cast<TZorvaneSkyBox*>(read.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Mode(), TZorvaneSkyBoxMode::CubeMapSkyBox);
    for (int side = 0; side < 6; ++side)
        EXPECT_EQ(pixels(*back->GetTexture(side)), pixels(*sky->GetTexture(side))) << names[side];
    back->UpdateCubeMap();
    EXPECT_EQ(back->SkyBoxMaterialSource()->CubeMap()->Width(), 4);
    EXPECT_EQ(fmx::WriteComponentToText(back), text);

    // Damaged: the bytes after the PNG signature flipped. Wrong shape: a 4 x 2 side.
    const std::size_t at = text.find("{", text.find("TopSide.PNG")) + 1;
    std::string damaged = text;
    for (std::size_t i = at + 40; i < at + 120; ++i)
        if (std::isxdigit(static_cast<unsigned char>(damaged[i])))
            damaged[i] = damaged[i] == '0' ? '1' : '0';
    TZorvaneSkyBox* wide = NewSkyBox();
    wide->SetName("Sky");
    fmx::TBitmap half(4, 2);
    wide->GetTexture(3)->Assign(&half);
    const std::string wrongShape = fmx::WriteComponentToText(wide);
    for (const auto& [form, message] : {std::pair{damaged, std::string("Cannot decode image: ")},
                                        std::pair{wrongShape, std::string(SInvalidSkyBoxTextureSize)}}) {
        const std::string raised = zvtest::Raised([&] { fmx::ReadComponentFromText(form); });
        EXPECT_NE(raised.find(message), std::string::npos) << raised;
    }
}

// ---- on the GPU --------------------------------------------------------------------------------

// Draws a quad through the program the material made current, with the block it pushed, into
// five float targets of 16 x 16 (so that a NaN stays a NaN); answers the targets' texels.
class SkyBoxGLTest : public SkyBoxSettingsGLTest {
protected:
    static constexpr int Side = 16;

    // Applies the material on a context whose matrices are the identity: the block's
    // model-view-projection is the identity and a position is its own clip position.
    void Apply(TZorvaneSkyBoxMaterial& AMaterial)
    {
        EnsureContext();
        FContext->SetProjectionMatrix(fmx::TMatrix3D::Identity);
        FContext->SetContextSize(0, 0, FViewSize, FViewSize);
        AMaterial.Apply(*FContext);
    }

    // A colour target of the side, made.
    static std::unique_ptr<TZorvaneTexture> NewTarget(int ASide)
    {
        std::unique_ptr<TZorvaneTexture> texture = TZorvaneTexture::Create();
        texture->SetSize(ASide, ASide);
        texture->Initialize();
        return texture;
    }

    void EnsureContext()
    {
        if (FContext)
            return;
        FContext = NewContext(Side, Side);
        FContext->SetMatrix(fmx::TMatrix3D::Identity);
        FContext->SetCameraMatrix(fmx::TMatrix3D::Identity);
    }

    std::vector<std::vector<float>> Draw(TZorvaneSkyBoxMaterial& AMaterial)
    {
        // The context first: making it binds its own frame buffer.
        EnsureContext();
        GLint previousFbo = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);
        // The targets are made behind the engine's back (they bind textures): it learns so
        // before it binds the sky's own.
        const TFloatTargets targets(Side, Side);
        ForgetGLStateCache();
        Apply(AMaterial);
        TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
        EXPECT_NE(program, nullptr);
        if (!program)
            return {};
        const auto handle = static_cast<GLuint>(program->ProgramHandle());
        GLuint vao = 0, vbo = 0;
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, Side, Side);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        // Clip-space corners half way in depth: view directions over half the sky.
        const float vertices[] = {-1, -1, 0.5f, 0, 0, 0, 0, 1, 1, -1, 0.5f, 1, 0, 0, 0, 1,
                                  -1, 1,  0.5f, 0, 1, 0, 0, 1, 1, 1,  0.5f, 1, 1, 0, 0, 1};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
        const auto attribute = [&](const char* AName, int ASize, int AOffset) {
            const GLint location = glGetAttribLocation(handle, AName);
            if (location < 0)
                return;
            glEnableVertexAttribArray(static_cast<GLuint>(location));
            glVertexAttribPointer(static_cast<GLuint>(location), ASize, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                                  reinterpret_cast<const void*>(static_cast<std::uintptr_t>(AOffset * sizeof(float))));
        };
        attribute("a_Position", 3, 0);
        attribute("a_TexCoord0", 2, 3);
        attribute("a_Normal", 3, 5);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<std::vector<float>> result(5, std::vector<float>(Side * Side * 4));
        for (int i = 0; i < 5; ++i) {
            glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
            glReadPixels(0, 0, Side, Side, GL_RGBA, GL_FLOAT, result[i].data());
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glBindVertexArray(0);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFbo));
        ForgetGLStateCache();
        return result;
    }

    TZorvaneContext* FContext = nullptr;
    // The viewport the sky is applied in (its table's size).
    int FViewSize = Side;
};

// A pass that draws its scene straight into its picture (one colour target) and a view that
// draws into a G-buffer each get programs of their own from the same texts: a program is never
// drawn with both kinds of targets.
TEST_F(SkyBoxGLTest, OneTargetAndGBufferDrawsUseProgramsOfTheirOwn)
{
    TZorvaneSkyBoxMaterial& material = *NewSkyBox()->SkyBoxMaterial();
    EnsureContext();
    const std::unique_ptr<TZorvaneTexture> picture = NewTarget(Side), normals = NewTarget(Side);
    TFrameBufferObject& buffer = *FContext->DefaultFrameBuf();
    const fmx::TFinally detach([&] {
        buffer.DetachTexture(picture.get());
        buffer.DetachTexture(normals.get());
    });
    std::vector<const TShaderProgram*> programs;
    for (TZorvaneSkyBoxMode mode :
         {TZorvaneSkyBoxMode::CubeMapSkyBox, TZorvaneSkyBoxMode::ProceduralSkyBox, TZorvaneSkyBoxMode::Blank}) {
        material.SetMode(mode);
        FContext->AttachTextureToDefaultBuffer(picture.get(), TRenderTarget::Color_0);
        ASSERT_FALSE(TZorvaneSkyBoxMaterial::DrawsIntoGBuffer(*FContext));
        Apply(material);
        const TShaderProgram* single = TZorvaneContext::GetCurrentProgram();
        FContext->AttachTextureToDefaultBuffer(normals.get(), TRenderTarget::Color_3);
        ASSERT_TRUE(TZorvaneSkyBoxMaterial::DrawsIntoGBuffer(*FContext));
        Apply(material);
        const TShaderProgram* gbuffer = TZorvaneContext::GetCurrentProgram();
        buffer.DetachTexture(normals.get());
        ASSERT_TRUE(single && gbuffer);
        EXPECT_TRUE(single->UsesShader(material.PixelShaderOf(mode, false)));
        EXPECT_TRUE(gbuffer->UsesShader(material.PixelShaderOf(mode, true)));
        EXPECT_EQ(material.PixelShaderOf(mode, false)->GetSourceByArch(fmx::TContextShaderArch::GLSL).Code,
                  material.PixelShaderOf(mode, true)->GetSourceByArch(fmx::TContextShaderArch::GLSL).Code);
        programs.push_back(single);
        programs.push_back(gbuffer);
    }
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(std::unique(programs.begin(), programs.end()), programs.end()) << "a program drawn with both kinds";
}

// A draw into one target (an environment face) that works the whole sky out, with no table yet
// or filling it, takes the targets the context is lent for its length and draws with the
// G-buffer program, the view's; the frame buffer keeps its size and gets them back on the
// material's reset. The table reader draws into the picture alone, and nothing is lent where a
// lent target's slot is taken.
TEST_F(SkyBoxGLTest, WholeSkyDrawsTakeTheLentTargetsForTheirLength)
{
    TZorvaneSkyBoxMaterial& material = *NewSkyBox()->SkyBoxMaterial();
    EnsureContext();
    const std::unique_ptr<TZorvaneTexture> picture = NewTarget(Side), normals = NewTarget(2 * Side),
                                           other = NewTarget(Side);
    TFrameBufferObject& buffer = *FContext->DefaultFrameBuf();
    FContext->AttachTextureToDefaultBuffer(picture.get(), TRenderTarget::Color_0);
    std::optional<TZorvaneContext::TTargetLoan> loan;
    const fmx::TFinally detach([&] {
        loan.reset();
        buffer.DetachTexture(picture.get());
        buffer.DetachTexture(other.get());
    });
    const fmx::TSize size = buffer.Size();
    const TZorvaneContext::TLentTarget lent[] = {{normals.get(), TRenderTarget::Color_3}};
    loan.emplace(*FContext, lent);
    const auto attached = [&] {
        GLint name = 0;
        glGetNamedFramebufferAttachmentParameteriv(static_cast<GLuint>(buffer.Handle()), GL_COLOR_ATTACHMENT3,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        EXPECT_EQ(name != 0, buffer.GetTextureByRenderTarget(TRenderTarget::Color_3) != nullptr);
        return name;
    };
    FViewSize = Side;
    // The first draw (no table), the second (fills it), the third (reads it).
    for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE(draw);
        Apply(material);
        const TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
        ASSERT_NE(program, nullptr);
        if (draw < 2) {
            EXPECT_EQ(attached(), static_cast<GLint>(normals->Handle()));
            EXPECT_TRUE(program->UsesShader(material.PixelShaderOf(TZorvaneSkyBoxMode::ProceduralSkyBox, true)));
        } else {
            EXPECT_EQ(attached(), 0);
            EXPECT_TRUE(program->UsesShader(material.TableReaderShader()));
        }
        EXPECT_EQ(buffer.Size(), size);
        material.Reset(*FContext);
        EXPECT_EQ(attached(), 0);
    }
    material.ReleaseSkyTables();
    FContext->AttachTextureToDefaultBuffer(other.get(), TRenderTarget::Color_3);
    Apply(material);
    EXPECT_EQ(attached(), static_cast<GLint>(other->Handle()));
    EXPECT_TRUE(TZorvaneContext::GetCurrentProgram()->UsesShader(
        material.PixelShaderOf(TZorvaneSkyBoxMode::ProceduralSkyBox, true)));
    material.Reset(*FContext);
    EXPECT_EQ(attached(), static_cast<GLint>(other->Handle())) << "its own target stays";
    glBindImageTexture(SkyTableImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An apply that fails once the lent targets are attached (here the program of the draw cannot
// be linked) gives them back itself: no reset follows a failed apply, and the context they hold
// may be gone before the next one. The next apply takes them again.
TEST_F(SkyBoxGLTest, FailedApplyGivesTheLentTargetsBack)
{
    TZorvaneSkyBoxMaterial& material = *NewSkyBox()->SkyBoxMaterial();
    EnsureContext();
    const std::unique_ptr<TZorvaneTexture> picture = NewTarget(Side), normals = NewTarget(Side);
    TFrameBufferObject& buffer = *FContext->DefaultFrameBuf();
    FContext->AttachTextureToDefaultBuffer(picture.get(), TRenderTarget::Color_0);
    std::optional<TZorvaneContext::TTargetLoan> loan;
    const fmx::TFinally detach([&] {
        loan.reset();
        buffer.DetachTexture(picture.get());
    });
    const TZorvaneContext::TLentTarget lent[] = {{normals.get(), TRenderTarget::Color_3}};
    loan.emplace(*FContext, lent);
    FViewSize = Side;

    fmx::TContextShader* shader = material.PixelShaderOf(TZorvaneSkyBoxMode::ProceduralSkyBox, true);
    ASSERT_NE(shader, nullptr);
    const fmx::TShaderHandle handle = shader->Handle();
    {
        // A shader name GL never made: the program made of it fails.
        shader->SetHandle(0x7FFFFFF0);
        const fmx::TFinally restore([&] {
            TZorvaneContext::RemoveProgramsOf(shader);
            shader->SetHandle(handle);
            zvtest::DrainGLErrors();
        });
        EXPECT_ANY_THROW(Apply(material));
    }
    EXPECT_EQ(buffer.GetTextureByRenderTarget(TRenderTarget::Color_3), nullptr) << "still lent after the failure";

    Apply(material);
    EXPECT_EQ(buffer.GetTextureByRenderTarget(TRenderTarget::Color_3), normals.get());
    material.Reset(*FContext);
    EXPECT_EQ(buffer.GetTextureByRenderTarget(TRenderTarget::Color_3), nullptr);
}

// A view's first draw has no table to fill: it stores into a stand-in table of three texels a
// side, whatever the view's size (no side of a table is a power of two, so the variant the
// driver compiles for the stand-in is the one the draw that fills the real table uses), and the
// stand-in is neither drawn from nor counted as a fill. The tables themselves are a texel wider
// or taller where the view's side is a power of two.
TEST_F(SkyBoxGLTest, FirstDrawOfAViewStoresIntoAStandInAndNoTableSideIsAPowerOfTwo)
{
    TZorvaneSkyBoxMaterial& material = *NewSkyBox()->SkyBoxMaterial();
    const auto boundImage = [] {
        GLint name = 0, format = 0;
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, SkyTableImageUnit, &name);
        glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, SkyTableImageUnit, &format);
        EXPECT_EQ(format, GL_RGBA16F);
        GLint width = 0, height = 0;
        if (name != 0) {
            glGetTextureLevelParameteriv(static_cast<GLuint>(name), 0, GL_TEXTURE_WIDTH, &width);
            glGetTextureLevelParameteriv(static_cast<GLuint>(name), 0, GL_TEXTURE_HEIGHT, &height);
        }
        return std::array<GLint, 3>{name, width, height};
    };
    struct TCase {
        int Size;
        GLint TableSide;
    };
    GLint standIn = 0;
    for (const TCase& c : {TCase{16, 17}, TCase{12, 12}}) {
        FViewSize = c.Size;
        const std::int64_t fills = material.SkyTableFills();
        Apply(material);
        const std::array<GLint, 3> first = boundImage();
        ASSERT_NE(first[0], 0) << c.Size;
        EXPECT_EQ(first[1], 3) << c.Size;
        EXPECT_EQ(first[2], 3) << c.Size;
        EXPECT_TRUE(standIn == 0 || standIn == first[0]) << "one stand-in for every view";
        standIn = first[0];
        EXPECT_EQ(material.SkyTableFills(), fills) << c.Size;
        Apply(material);
        const std::array<GLint, 3> table = boundImage();
        EXPECT_NE(table[0], standIn) << c.Size;
        EXPECT_EQ(table[1], c.TableSide) << c.Size;
        EXPECT_EQ(table[2], c.TableSide) << c.Size;
        EXPECT_EQ(material.SkyTableFills(), fills + 1) << c.Size;
    }
    glBindImageTexture(SkyTableImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
}

// Offsets of the block members as Mesa lays out the std140 block of every program, against
// the record the material pushes.
TEST_F(SkyBoxGLTest, EveryProgramLinksWithTheBlockLaidOutAsTheRecord)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    struct TMember {
        const char* Name;
        GLint Offset;
    };
    const TMember members[] = {
        {"_ModelViewProjMatrix", 0}, {"_TimeInfo", 256},        {"_EyePos", 272},       {"_Diffuse", 288},
        {"_Resolution", 320},        {"_CrescentOfs", 336},     {"_CrescentMoon", 344}, {"_MieZenithLength", 372},
        {"_MieKCoefficient", 384},   {"_Primaries", 400},       {"_NumMolecules", 412}, {"_StarBrightness", 472},
        {"_StarColor", 480},         {"_CloudIterations", 512}, {"_FogMode", 524},      {"_FogEnd", 536},
        {"_FogColor", 544},          {"_Settings", 560},
    };
    for (TZorvaneSkyBoxMode mode :
         {TZorvaneSkyBoxMode::CubeMapSkyBox, TZorvaneSkyBoxMode::ProceduralSkyBox, TZorvaneSkyBoxMode::Blank}) {
        material->SetMode(mode);
        Apply(*material);
        TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
        ASSERT_NE(program, nullptr);
        const bool gbuffer = TZorvaneSkyBoxMaterial::DrawsIntoGBuffer(*FContext);
        EXPECT_TRUE(program->UsesShader(material->VertexShaderOf(mode)) &&
                    program->UsesShader(material->PixelShaderOf(mode, gbuffer)));
        const auto handle = static_cast<GLuint>(program->ProgramHandle());
        const GLuint block = glGetUniformBlockIndex(handle, "SkyBoxShaderData");
        ASSERT_NE(block, GL_INVALID_INDEX);
        GLint size = 0;
        glGetActiveUniformBlockiv(handle, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        EXPECT_EQ(size, 576);
        for (const TMember& member : members) {
            const char* name = member.Name;
            GLuint index = GL_INVALID_INDEX;
            glGetUniformIndices(handle, 1, &name, &index);
            if (index == GL_INVALID_INDEX)
                continue; // a member this program does not use may be left out
            GLint offset = -1;
            glGetActiveUniformsiv(handle, 1, &index, GL_UNIFORM_OFFSET, &offset);
            EXPECT_EQ(offset, member.Offset) << name;
        }
        EXPECT_EQ(program->IndexOfUniformBuffer("SkyBoxShaderData"), 0);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A mode change registers the sky box's block with its own program and leaves the program
// that was current before, another material's, with its blocks.
TEST_F(SkyBoxGLTest, ModeChangeLeavesAnotherProgramsBlocksAlone)
{
    TZorvaneSkyBox* first = NewSkyBox();
    TZorvaneSkyBox* second = NewSkyBox();
    Apply(*first->SkyBoxMaterial());
    TShaderProgram* other = TZorvaneContext::GetCurrentProgram();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->UniformBufferCount(), 1);
    second->SetMode(TZorvaneSkyBoxMode::Blank);
    Apply(*second->SkyBoxMaterial());
    EXPECT_EQ(other->UniformBufferCount(), 1);
    EXPECT_EQ(TZorvaneContext::GetCurrentProgram()->UniformBufferCount(), 1);
}

TEST_F(SkyBoxGLTest, BlankSkyIsItsDiffuseColourInFogAsTheContextSays)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    sky->SetMode(TZorvaneSkyBoxMode::Blank);
    material->SetDiffuse(TAlphaColorF(0.25f, 0.5f, 0.75f, 1));
    std::vector<std::vector<float>> out = Draw(*material);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0][0], 0.25f);
    EXPECT_EQ(out[0][2], 0.75f);
    EXPECT_EQ(out[1][0], 0.0f); // o_Alpha

    struct TCase {
        bool Enabled;
        std::uint8_t Mode;
        float Start, End;
        bool AllowFog;
        std::int32_t FogMode;
        float FogStart;
    };
    const TCase cases[] = {{true, 2, 100, 500, true, 3, 100},
                           {true, 2, 100, 500, false, 0, 100},
                           {false, 4, 0, 500, true, 4, 0.01f},
                           {true, 2, 0.001f, 0.5f, true, 3, 0.01f}};
    for (const TCase& c : cases) {
        FContext->SetFog(TZorvaneFogSettings::Create(c.Enabled, c.Mode, 0.1f, c.Start, c.End));
        material->SetAllowFog(c.AllowFog);
        Apply(*material);
        EXPECT_EQ(material->ShaderData().FogMode, c.FogMode);
        EXPECT_EQ(material->ShaderData().FogStart, c.FogStart);
    }
    // Linear fog from 0.01 to 1: the quad, about 0.6 away from the eye, is 40 % fogged.
    FContext->SetFog(TZorvaneFogSettings::Create(true, 2, 0, 0, 1));
    material->SetAllowFog(true);
    out = Draw(*material);
    const float distance = std::sqrt(1.0f / 16 / 16 * 2 * 225 + 0.25f); // the corner texel's centre
    const float fog = std::clamp((1 - distance) / (1 - 0.01f), 0.0f, 1.0f);
    EXPECT_NEAR(out[0][2], 0.75f * fog, 0.02f); // towards black fog
}

// Every value the setters allow (and the extremes presets may carry) keeps the procedural sky
// finite: the spots where the formulas divide by zero, take a logarithm of zero or raise a
// negative number to a fractional power are guarded.
TEST_F(SkyBoxGLTest, ProceduralSkyStaysFiniteAtTheEdgesOfItsRanges)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    material->SetEmissive(TAlphaColorF(1, 1, 1, 1));
    struct TCase {
        const char* Name;
        void (*Change)(TSkyBoxShaderData&);
    };
    const TCase cases[] = {
        {"defaults", [](TSkyBoxShaderData&) {}},
        {"luminance 0", [](TSkyBoxShaderData& d) { d.Luminance = 0; }},
        {"luminance 10", [](TSkyBoxShaderData& d) { d.Luminance = 10; }},
        {"tone-map weighting 0", [](TSkyBoxShaderData& d) { d.TonemapWeighting = 0; }},
        {"rayleigh 0", [](TSkyBoxShaderData& d) { d.Rayleigh = 0; }},
        {"rayleigh and mie 0",
         [](TSkyBoxShaderData& d) {
             d.Rayleigh = 0;
             d.MieCoefficient = 0;
         }},
        {"falloff steepness 0", [](TSkyBoxShaderData& d) { d.SunIntensityFalloffSteepness = 0; }},
        {"mie v 10", [](TSkyBoxShaderData& d) { d.MieV = 10; }},
        {"mie v 10, turbidity 0",
         [](TSkyBoxShaderData& d) {
             d.MieV = 10;
             d.Turbidity = 0;
         }},
        {"mie g 1", [](TSkyBoxShaderData& d) { d.MieDirectionalG = 1; }},
        {"mie g 2", [](TSkyBoxShaderData& d) { d.MieDirectionalG = 2; }},
        {"depolarization 6/7", [](TSkyBoxShaderData& d) { d.DepolarizationFactor = 6.0f / 7.0f; }},
        {"depolarization 1", [](TSkyBoxShaderData& d) { d.DepolarizationFactor = 1; }},
        {"refractive index 0", [](TSkyBoxShaderData& d) { d.RefractiveIndex = 0; }},
        {"molecules max", [](TSkyBoxShaderData& d) { d.NumMolecules = std::numeric_limits<float>::max(); }},
        {"primaries 1e-9", [](TSkyBoxShaderData& d) { d.Primaries = TPoint3D(1e-9f, 1e-9f, 1e-9f); }},
        {"star density 1000",
         [](TSkyBoxShaderData& d) {
             d.StarDensity = 1000;
             d.StarProbe = 100;
             d.StarBrightness = 0;
         }},
        {"star size max",
         [](TSkyBoxShaderData& d) {
             d.StarSize = 1000;
             d.StarSpark = 1;
         }},
        {"sun factor 1e4",
         [](TSkyBoxShaderData& d) {
             d.SunIntensityFactor = 10000;
             d.SunAngularDiameterDegrees = 1;
         }},
        {"crescent offset cancels the sun",
         [](TSkyBoxShaderData& d) {
             d.Azimuth = 0.5f;
             d.Inclination = 0.5f;
             d.CrescentOfs = {-10, 0};
         }},
        {"clouds preset of 10^9 iterations",
         [](TSkyBoxShaderData& d) {
             d.CloudIterations = 1000000000;
             d.CloudAmplitude = 10;
         }},
    };
    for (const TCase& c : cases) {
        TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
        c.Change(data);
        material->SetShaderData(data);
        const std::vector<std::vector<float>> out = Draw(*material);
        ASSERT_EQ(out.size(), 5u);
        int bad = 0;
        for (int target : {0, 4})
            for (float value : out[target])
                bad += std::isfinite(value) ? 0 : 1;
        EXPECT_EQ(bad, 0) << c.Name;
    }
}

TEST_F(SkyBoxGLTest, SkyColourFollowsTheSunAndTheStarsGlowInTheEmissiveTarget)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    material->SetStarsEnabled(false);
    const std::vector<float> morning = Draw(*material)[0];
    material->SetAzimuth(0.7f);
    material->SetInclination(-0.3f);
    const std::vector<float> evening = Draw(*material)[0];
    double difference = 0;
    for (std::size_t i = 0; i < morning.size(); ++i)
        difference += std::fabs(morning[i] - evening[i]);
    EXPECT_GT(difference / morning.size(), 0.01);

    material->SetEmissive(TAlphaColorF(1, 1, 1, 1));
    float withoutStars = 0;
    const std::vector<float> dark = Draw(*material)[4];
    for (float value : dark)
        withoutStars += value;
    EXPECT_EQ(withoutStars, 0.0f);
    material->SetStarsEnabled(true);
    material->SetStarSize(1000);
    material->SetStarDensity(999);
    float withStars = 0;
    const std::vector<float> starry = Draw(*material)[4];
    for (float value : starry)
        withStars += value;
    EXPECT_GT(withStars, 0.0f);
}

// The procedural sky works its time-free terms out once per view into the view's sky table and
// then only reads them. A view's first draw works the whole sky out without a table (a view
// drawn once pays for none), its second fills the table with the same picture, later ones read
// it. A changed setting or another viewport starts over, and what the sky then reads is the new
// sky (a fresh sky box with that setting draws it too). Stars that do not twinkle keep the
// pictures free of the time.
TEST_F(SkyBoxGLTest, ProceduralSkyFillsATablePerViewAndSettingsAndThenReadsIt)
{
    enum class TSkyDraw { Straight, Fill, Read };
    const auto draw = [this](TZorvaneSkyBoxMaterial& AMaterial, TSkyDraw AKind) {
        const std::int64_t fills = AMaterial.SkyTableFills();
        std::vector<float> albedo = Draw(AMaterial)[0];
        EXPECT_EQ(AMaterial.SkyTableFills(), fills + (AKind == TSkyDraw::Fill ? 1 : 0));
        const TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
        const bool gbuffer = TZorvaneSkyBoxMaterial::DrawsIntoGBuffer(*FContext);
        fmx::TContextShader* shader = AKind == TSkyDraw::Read
                                          ? AMaterial.TableReaderShader()
                                          : AMaterial.PixelShaderOf(TZorvaneSkyBoxMode::ProceduralSkyBox, gbuffer);
        EXPECT_TRUE(program && program->UsesShader(shader)) << static_cast<int>(AKind);
        return albedo;
    };
    TZorvaneSkyBoxMaterial& material = *NewSkyBox()->SkyBoxMaterial();
    material.SetStarSpark(0);
    const std::vector<float> straight = draw(material, TSkyDraw::Straight);
    const std::vector<float> filled = draw(material, TSkyDraw::Fill);
    EXPECT_EQ(filled, straight);
    EXPECT_EQ(draw(material, TSkyDraw::Read), filled);
    EXPECT_EQ(material.SkyTableCount(), 1u);

    material.SetTurbidity(20);
    const std::vector<float> turbid = draw(material, TSkyDraw::Straight);
    EXPECT_NE(turbid, filled);
    EXPECT_EQ(draw(material, TSkyDraw::Fill), turbid);
    EXPECT_EQ(draw(material, TSkyDraw::Read), turbid);
    EXPECT_EQ(material.SkyTableCount(), 2u);
    TZorvaneSkyBoxMaterial& fresh = *NewSkyBox()->SkyBoxMaterial();
    fresh.SetStarSpark(0);
    fresh.SetTurbidity(20);
    EXPECT_EQ(draw(fresh, TSkyDraw::Straight), turbid);

    // Seven views a frame, as the demo draws them (six faces and the main view): each works the
    // sky out in the first frame, fills its table in the second and only reads it later, and
    // the tables never outnumber what a material keeps.
    for (int frame = 0; frame < 4; ++frame)
        for (FViewSize = 4; FViewSize < 11; ++FViewSize)
            draw(material, frame == 0 ? TSkyDraw::Straight : frame == 1 ? TSkyDraw::Fill : TSkyDraw::Read);
    EXPECT_LE(material.SkyTableCount(), TZorvaneSkyBoxMaterial::MaxSkyTables);
    material.SetMode(TZorvaneSkyBoxMode::Blank);
    EXPECT_EQ(material.SkyTableCount(), 0u);
}

TEST_F(SkyBoxGLTest, CubeMapSkyShowsTheSideOfEachDirection)
{
    TZorvaneSkyBox* sky = NewSkyBox();
    const fmx::TAlphaColor colors[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    for (int side = 0; side < 6; ++side) {
        fmx::TBitmap bitmap(4, 4);
        bitmap.Clear(colors[side]);
        sky->SetTexture(side, &bitmap);
    }
    sky->UpdateCubeMap();
    sky->SetMode(TZorvaneSkyBoxMode::CubeMapSkyBox);
    TZorvaneSkyBoxMaterial* material = sky->SkyBoxMaterial();
    ASSERT_NE(material->CubeMap(), nullptr);
    // The cube-map program looks up the box's own position: the quad at z = 0.5 faces +Z.
    const std::vector<float> albedo = Draw(*material)[0];
    const int centre = (Side / 2 * Side + Side / 2) * 4;
    EXPECT_NEAR(albedo[centre + 0], 0.0f, 0.01f);
    EXPECT_NEAR(albedo[centre + 1], 1.0f, 0.01f);
    EXPECT_NEAR(albedo[centre + 2], 1.0f, 0.01f); // PositiveZ is side 4, cyan
}

// ---- the procedural sky against its straightforward form --------------------------------------

GLuint LinkSky(const std::string& AVertex, const std::string& AFragment)
{
    std::string error;
    const GLuint program = skyreference::LinkSky(AVertex, AFragment, error);
    EXPECT_NE(program, 0u) << error;
    return program;
}

// The six inner faces of a sky box of 500 around the origin, side by side in one row of
// Side x Side squares, through one program; answers the albedo and emissive targets (RGBA).
class SkyFacesGLTest : public SkyBoxSettingsGLTest {
protected:
    static constexpr int Side = 24;
    static constexpr int Width = 6 * Side;

    std::array<std::vector<float>, 2> Draw(GLuint AProgram, TSkyBoxShaderData AData)
    {
        GLuint vao = 0, vbo = 0, block = 0;
        const TFloatTargets targets(Width, Side);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(AProgram);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        for (GLuint location : {0u, 1u, 2u})
            glEnableVertexAttribArray(location);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                              reinterpret_cast<const void*>(5 * sizeof(float)));
        glGenBuffers(1, &block);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
        for (int face = 0; face < 6; ++face) {
            const skyreference::TSkyFace quad = skyreference::SkyFace(face);
            glBufferData(GL_ARRAY_BUFFER, sizeof quad.Vertices, quad.Vertices, GL_STREAM_DRAW);
            std::memcpy(&AData.ModelViewProjMatrix, quad.Projection, sizeof quad.Projection);
            glBufferData(GL_UNIFORM_BUFFER, sizeof AData, &AData, GL_STREAM_DRAW);
            glViewport(face * Side, 0, Side, Side);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        std::array<std::vector<float>, 2> result;
        for (int i = 0; i < 2; ++i) {
            result[i].resize(std::size_t(Width) * Side * 4);
            glReadBuffer(GL_COLOR_ATTACHMENT0 + (i == 0 ? 0 : 4));
            glReadPixels(0, 0, Width, Side, GL_RGBA, GL_FLOAT, result[i].data());
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glBindVertexArray(0);
        glDeleteBuffers(1, &vbo);
        glDeleteBuffers(1, &block);
        glDeleteVertexArrays(1, &vao);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return result;
    }

    // The sky filled into a table of half floats at another time, then drawn from the table.
    std::array<std::vector<float>, 2> DrawThroughTable(GLuint AFill, GLuint ARead, const TSkyBoxShaderData& AData)
    {
        GLuint table = 0;
        glActiveTexture(GL_TEXTURE5);
        glGenTextures(1, &table);
        glBindTexture(GL_TEXTURE_2D, table);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, Width, Side);
        glActiveTexture(GL_TEXTURE0);
        glBindImageTexture(SkyTableImageUnit, table, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        TSkyBoxShaderData earlier = AData;
        earlier.TimeInfo.X += 10;
        Draw(AFill, earlier);
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        glUseProgram(ARead);
        glUniform1i(glGetUniformLocation(ARead, "_SkyTable"), 5);
        std::array<std::vector<float>, 2> result = Draw(ARead, AData);
        glBindImageTexture(SkyTableImageUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        glDeleteTextures(1, &table);
        return result;
    }
};

// The shipped sky works the sun's and the sky's constants out once per vertex, searches fewer
// cells for the stars and skips the moon, the clouds and the far cells where their part is
// provably nothing. Its picture is the straightforward one's within rounding, whatever the
// sun, moon, stars and clouds do: every channel within 1e-3 (relative above 1), but for a
// texel or two on the rim of the sun or moon, where a step 2e-5 wide in the cosine turns a
// rounding of the last bit into a visible change; those stay within 1e-2.
// Drawn from the sky table (filled at another time, its terms in half floats), the picture
// is the straightforward one's within 2 of 255 in every channel the albedo target keeps
// (0 to 1), and the stars' light in the emissive target within 2 / 255 plus 1 %.
TEST_F(SkyFacesGLTest, ProceduralSkyDrawsWhatItsStraightforwardFormDrawsAlsoFromItsTable)
{
    const GLuint reference = LinkSky(skyreference::VertexProgram(), skyreference::FragmentProgram());
    const GLuint shipped = LinkSky(SkyBoxProgramText(TSkyBoxProgram::ProceduralVertex),
                                   SkyBoxProgramText(TSkyBoxProgram::ProceduralFragment));
    const GLuint filling = LinkSky(SkyBoxProgramText(TSkyBoxProgram::ProceduralVertex),
                                   SkyBoxProgramText(TSkyBoxProgram::ProceduralTableFill));
    const GLuint reading = LinkSky(SkyBoxProgramText(TSkyBoxProgram::ProceduralVertex),
                                   SkyBoxProgramText(TSkyBoxProgram::ProceduralTableRead));
    struct TCase {
        const char* Name;
        void (*Change)(TSkyBoxShaderData&);
    };
    const TCase cases[] = {
        {"defaults", [](TSkyBoxShaderData&) {}},
        {"the demo's sky",
         [](TSkyBoxShaderData& d) {
             d.StarProbe = 0.9f;
             d.StarSize = 3;
         }},
        {"sun high",
         [](TSkyBoxShaderData& d) {
             d.Inclination = 0.0f;
             d.Azimuth = 0.0f;
         }},
        {"sun low, turbid",
         [](TSkyBoxShaderData& d) {
             d.Inclination = 0.47f;
             d.Turbidity = 20;
             d.MieV = 8;
         }},
        {"sun below the horizon", [](TSkyBoxShaderData& d) { d.Inclination = 0.8f; }},
        {"moon without crescent or surface",
         [](TSkyBoxShaderData& d) {
             d.CrescentMoon = -0.5f;
             d.MoonSurface = 0;
             d.SunAngularDiameterDegrees = 0.3f;
         }},
        {"large crescent moon",
         [](TSkyBoxShaderData& d) {
             d.CrescentMoon = 1;
             d.MoonSurface = 1;
             d.SunAngularDiameterDegrees = 0.3f;
             d.CrescentOfs = {0.8f, -0.4f};
         }},
        {"dense large stars",
         [](TSkyBoxShaderData& d) {
             d.StarDensity = 700;
             d.StarSize = 600;
             d.StarProbe = 2;
         }},
        {"stars at the search's edge",
         [](TSkyBoxShaderData& d) {
             d.StarDensity = 597;
             d.StarSize = 400;
             d.StarProbe = 4;
         }},
        {"eye off centre", [](TSkyBoxShaderData& d) { d.EyePos = fmx::TVector3D(60, -40, 25, 1); }},
        {"no clouds", [](TSkyBoxShaderData& d) { d.Settings.Y = 0; }},
        {"clouds only, many octaves",
         [](TSkyBoxShaderData& d) {
             d.Settings.X = 0;
             d.CloudIterations = 16;
             d.CloudAmplitude = -6;
             d.CloudFrequency = 0.05f;
         }},
        {"fog and tone map",
         [](TSkyBoxShaderData& d) {
             d.Luminance = 0.4f;
             d.TonemapWeighting = 3;
             d.FogMode = 3;
             d.FogStart = 10;
             d.FogEnd = 400;
             d.FogColor = TAlphaColorF(0.5f, 0.5f, 0.6f, 1);
         }},
    };
    for (const TCase& c : cases) {
        TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(&data.ModelMatrix, identity, sizeof identity);
        data.EyePos = fmx::TVector3D(0, 0, 0, 1);
        data.Resolution = fmx::TVector3D(512, 512, 0, 0);
        data.TimeInfo = fmx::TVector3D(1.75f, 0, 0, 0);
        data.Emissive = TAlphaColorF(1, 1, 1, 1);
        data.Settings = fmx::TVector3D(1, 1, 0, 0);
        c.Change(data);
        const auto expected = Draw(reference, data);
        const auto actual = Draw(shipped, data);
        float sum = 0;
        for (float value : expected[0])
            sum += value;
        EXPECT_GT(sum, 0.0f) << c.Name;
        for (int target = 0; target < 2; ++target) {
            float largest = 0;
            int far = 0;
            for (std::size_t i = 0; i < expected[target].size(); ++i) {
                const float e = expected[target][i], a = actual[target][i];
                const float difference = std::fabs(a - e) / std::max(1.0f, std::fabs(e));
                largest = std::max(largest, difference);
                far += difference > 1e-3f ? 1 : 0;
            }
            EXPECT_LE(far, 4) << c.Name << (target == 0 ? " albedo" : " emissive");
            EXPECT_LT(largest, 1e-2f) << c.Name << (target == 0 ? " albedo" : " emissive");
        }
        const auto fromTable = DrawThroughTable(filling, reading, data);
        float albedo = 0, emissive = 0;
        for (std::size_t i = 0; i < expected[0].size(); ++i) {
            albedo = std::max(
                albedo, std::fabs(std::clamp(fromTable[0][i], 0.0f, 1.0f) - std::clamp(expected[0][i], 0.0f, 1.0f)));
            const float e = expected[1][i];
            emissive = std::max(emissive, std::fabs(fromTable[1][i] - e) / (2.0f / 255 + 0.01f * std::fabs(e)));
        }
        EXPECT_LE(albedo * 255, 2.0f) << c.Name << ": albedo from the table";
        EXPECT_LE(emissive, 1.0f) << c.Name << ": emissive from the table (as a share of what is allowed)";
    }
    for (GLuint program : {reference, shipped, filling, reading})
        glDeleteProgram(program);
}

} // namespace
