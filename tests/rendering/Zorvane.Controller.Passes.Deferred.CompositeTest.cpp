// The deferred composite pass on the headless context: a tiny G-buffer filled with chosen
// values, composited, against a CPU reference of the merge; the uniform block as Mesa lays
// it out; the lights it packs.

#include "RenderingTestSupport.h"

#include "Zorvane.Context.Shader.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Renderer.h"

#include <array>
#include <cmath>
#include <cstring>

using namespace zorvane;
using namespace zvtest;

namespace {

struct TRGBA {
    float R, G, B, A;
};

constexpr int GBufferWidth = 4;

// What the composite pixel shader computes, from the G-buffer's stored values.
TRGBA CompositeReference(const TRGBA& AAlbedo, const TRGBA& AAccum, float AAlpha, const TRGBA& AEmissive,
                         const fmx::TPoint3D& ASaturation, int AEmissiveBlur)
{
    const auto saturate = [](float(&c)[3], float s) {
        const float grey = c[0] * 0.2125f + c[1] * 0.7154f + c[2] * 0.0721f;
        for (float& channel : c)
            channel = grey + (channel - grey) * s;
    };
    float color[3] = {AAlbedo.R, AAlbedo.G, AAlbedo.B};
    if (ASaturation.X > 0.001f)
        saturate(color, ASaturation.X);
    if (AAccum.A > 0.00000001f) {
        float accum[3] = {AAccum.R / AAccum.A, AAccum.G / AAccum.A, AAccum.B / AAccum.A};
        if (ASaturation.Y > 0.001f)
            saturate(accum, ASaturation.Y);
        for (int i = 0; i < 3; ++i)
            color[i] = color[i] * (1.0f - AAlpha) + accum[i] * AAlpha;
        if (ASaturation.Z > 0.001f)
            saturate(color, ASaturation.Z);
    }
    if (AEmissiveBlur > 0) {
        color[0] += AEmissive.R;
        color[1] += AEmissive.G;
        color[2] += AEmissive.B;
    }
    return {color[0], color[1], color[2], 1.0f};
}

std::vector<TRGBA> Read(const TZorvaneTexture& ATexture)
{
    const std::vector<float> floats = TextureFloats(static_cast<GLuint>(ATexture.Handle()), GBufferWidth, 1);
    std::vector<TRGBA> pixels(GBufferWidth);
    std::memcpy(pixels.data(), floats.data(), floats.size() * sizeof(float));
    return pixels;
}

void Fill(const TZorvaneTexture& ATexture, GLenum AFormat, const std::vector<float>& AValues)
{
    glTextureSubImage2D(static_cast<GLuint>(ATexture.Handle()), 0, 0, 0, GBufferWidth, 1, AFormat, GL_FLOAT,
                        AValues.data());
}

class CompositePassGLTest : public ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        // A renderer of the viewport's with no emissive blur pass and no FXAA.
        FViewport = NewViewport(GBufferWidth, 1);
        FRenderer = TRenderer::Create<TForwardRenderer>(
            "gbuffer", FViewport, {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
        FRenderer->Resize(fmx::TPoint(GBufferWidth, 1), 1.0f);
        FRenderer->SetFXAA(0);
        FRenderer->Apply();
    }
    void TearDown() override
    {
        FRenderer.reset();
        ViewportGLTest::TearDown();
    }

    // The composite step as the main pass runs it.
    void Composite()
    {
        TRenderContext context;
        FRenderer->BeginMainRenderPass(fmx::TMatrix3D::Identity, 45.0f);
        FRenderer->Composite(&context);
        FRenderer->EndMainRenderPass();
    }

    TZorvaneViewport* FViewport = nullptr;
    std::unique_ptr<TForwardRenderer> FRenderer;
};

TEST_F(CompositePassGLTest, CompositeOfAChosenGBufferMatchesTheMerge)
{
    TForwardRenderer& r = *FRenderer;
    // Pixel 0: no translucent weight, so whatever the alpha says the opaque colour stays;
    // pixels 1 and 3: weighted translucency over the opaque colour; pixel 2: bright values
    // that saturate.
    Fill(*r.AlbedoTexture(), GL_RGBA, {0.8f, 0.4f, 0.2f, 1, 0.2f, 0.6f, 0.4f, 1, 1, 1, 1, 1, 0.1f, 0.9f, 0.5f, 1});
    Fill(*r.TranslucentAlbedoTexture(), GL_RGBA,
         {0.5f, 0.2f, 0.1f, 0.0f, 0.3f, 0.6f, 0.9f, 0.5f, 0.9f, 0.8f, 0.7f, 1.0f, 0.9f, 0.9f, 0.9f, 2.0f});
    Fill(*r.AlphaTexture(), GL_RED, {1.0f, 0.25f, 0.75f, 0.5f});
    Fill(*r.EmissiveTexture(), GL_RGB, {0.1f, 0.2f, 0.3f, 0.5f, 0.0f, 0.0f, 0.4f, 0.4f, 0.4f, 0.0f, 0.0f, 0.6f});
    const std::vector<TRGBA> albedo = Read(*r.AlbedoTexture());
    const std::vector<TRGBA> accum = Read(*r.TranslucentAlbedoTexture());
    const std::vector<TRGBA> alpha = Read(*r.AlphaTexture());
    const std::vector<TRGBA> emissive = Read(*r.EmissiveTexture());

    struct TCase {
        const char* Name;
        fmx::TPoint3D Saturation;
        int EmissiveBlur;
        int StoredEmissiveBlur;
    };
    const TCase cases[] = {
        {"no saturation, no emissive", {0, 0, 0}, 0, 0},
        {"saturation at the threshold changes nothing", {0.001f, 0.001f, 0.001f}, 0, 0},
        {"every stage saturated, emissive added", {0.5f, 1.5f, 0.0011f}, 1, 1},
        {"composite saturation only, emissive 20 kept as 15", {0, 0, 2.0f}, 20, 15},
        {"emissive -3 kept as 0", {0, 1.5f, 0}, -3, 0},
    };
    for (const TCase& c : cases) {
        r.SetSaturation(c.Saturation);
        r.SetEmissiveBlur(c.EmissiveBlur);
        EXPECT_EQ(r.DeferredCompositeCtrl()->EmissiveBlur(), c.StoredEmissiveBlur) << c.Name;
        Composite();
        const std::vector<TRGBA> result = Read(*r.CompositeTexture()->ZorvaneTexture());
        for (int x = 0; x < GBufferWidth; ++x) {
            const TRGBA expected =
                CompositeReference(albedo[x], accum[x], alpha[x].R, emissive[x], c.Saturation, c.StoredEmissiveBlur);
            const float want[4] = {expected.R, expected.G, expected.B, expected.A};
            const float got[4] = {result[x].R, result[x].G, result[x].B, result[x].A};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], std::clamp(want[i], 0.0f, 1.0f), 1.0f / 255.0f)
                    << c.Name << ", pixel " << x << ", channel " << i;
        }
    }
}

// The composite step writes every pixel of its target whatever the target held before, at a
// size that is no multiple of anything, and leaves it opaque.
TEST_F(CompositePassGLTest, CompositeWritesEveryPixelOfItsTarget)
{
    constexpr int width = 37, height = 23;
    FRenderer->Resize(fmx::TPoint(width, height), 1.0f);
    FRenderer->Apply();
    TForwardRenderer& r = *FRenderer;
    const float albedo[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float zero[4] = {0, 0, 0, 0};
    glClearTexImage(static_cast<GLuint>(r.AlbedoTexture()->Handle()), 0, GL_RGBA, GL_FLOAT, albedo);
    for (const TZorvaneTexture* texture : {r.TranslucentAlbedoTexture(), r.AlphaTexture(), r.EmissiveTexture()})
        glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, zero);
    const auto composite = static_cast<GLuint>(r.CompositeTexture()->ZorvaneTexture()->Handle());
    for (const float garbage : {0.9f, 0.1f}) {
        const float before[4] = {garbage, 1.0f - garbage, garbage, 0.3f};
        glClearTexImage(composite, 0, GL_RGBA, GL_FLOAT, before);
        Composite();
        const std::vector<float> pixels = TextureFloats(composite, width, height);
        int wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (std::abs(pixels[i] - albedo[i % 4]) > 1.0f / 255.0f && wrong++ == 0)
                ADD_FAILURE() << "pixel " << i / 4 % width << ", " << i / 4 / width << " channel " << i % 4 << " is "
                              << pixels[i] << " over " << garbage;
        EXPECT_EQ(wrong, 0) << "over " << garbage;
    }
}

// The block the program declares has Mesa's std140 layout of the CPU record.
TEST_F(CompositePassGLTest, UniformBlockLayoutIsTheRecords)
{
    Composite();
    TDeferredCompositeMaterial& material = FRenderer->DeferredCompositeCtrl()->Material();
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const GLuint name = static_cast<GLuint>(program->ProgramHandle());
    ASSERT_EQ(program->PixelShaderObject(), material.PixelShader());
    ExpectBlockLayout(
        name, "CompositeShaderData", sizeof(TCompositeShaderData),
        {
            {"_VoxelCenter", offsetof(TCompositeShaderData, VoxelCenter)},
            {"_GlobalIllum", offsetof(TCompositeShaderData, GlobalIllum)},
            {"_Saturation", offsetof(TCompositeShaderData, Saturation)},
            {"_EmissiveBlur", offsetof(TCompositeShaderData, EmissiveBlur)},
            {"_VoxelSize", offsetof(TCompositeShaderData, VoxelSize)},
            {"_ShadowLimit", offsetof(TCompositeShaderData, ShadowLimit)},
            {"_Reflection", offsetof(TCompositeShaderData, Reflection)},
            {"_NumberOfLights", offsetof(TCompositeShaderData, NumberOfLights)},
            {"_Lights[0]._LightType", offsetof(TCompositeShaderData, Lights)},
            {"_Lights[0]._Position", offsetof(TCompositeShaderData, Lights) + offsetof(TZorvaneShaderLight, Position)},
            {"_Lights[0]._Scattering",
             offsetof(TCompositeShaderData, Lights) + offsetof(TZorvaneShaderLight, Scattering)},
            {"_Lights[0]._Enabled", offsetof(TCompositeShaderData, Lights) + offsetof(TZorvaneShaderLight, Enabled)},
            {"_Lights[7]._Intensity", offsetof(TCompositeShaderData, Lights) + 7 * sizeof(TZorvaneShaderLight) +
                                          offsetof(TZorvaneShaderLight, Intensity)},
        });
    EXPECT_EQ(material.ShaderData().ShadowLimit, 0.1f);
    EXPECT_EQ(material.ShaderData().Reflection, 1.0f);
}

// Of ten lights, the first eight enabled ones reach the block in list order; disabled ones
// take no slot. The GPU buffer holds the record as it was pushed.
TEST_F(CompositePassGLTest, BlockCarriesTheFirstEightEnabledLights)
{
    std::vector<float> expectedReds;
    for (int i = 0; i < 10; ++i) {
        auto* light = fmx::Create<fmx::TLight>(FScene.get());
        light->SetColor(fmx::TAlphaColorF(static_cast<float>(i + 1) / 16.0f, 0, 0, 1).ToAlphaColor());
        light->SetEnabled(i != 2 && i != 5);
        light->SetParent(FViewport);
        if (light->Enabled() && expectedReds.size() < 8)
            expectedReds.push_back(fmx::TAlphaColorF::Create(light->Color()).R);
    }
    Composite();
    const TCompositeShaderData& data = FRenderer->DeferredCompositeCtrl()->Material().ShaderData();
    ASSERT_EQ(data.NumberOfLights, 8);
    std::vector<float> reds;
    for (const TZorvaneShaderLight& light : data.Lights)
        reds.push_back(light.Diffuse.R);
    EXPECT_EQ(reds, expectedReds);

    GLint buffer = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
    ASSERT_NE(buffer, 0);
    const std::vector<std::uint8_t> store = BufferStore(static_cast<unsigned>(buffer));
    ASSERT_EQ(store.size(), sizeof data);
    EXPECT_EQ(std::memcmp(store.data(), &data, sizeof data), 0);
}

} // namespace
