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

// Four floats with no padding, in the channel order of an RGBA read-back, so Read can copy a float
// array straight over a row of these.
struct TRGBA {
    float R, G, B, A;
};

// The G-buffer is one row of four pixels. Read and Fill use this extent for every texture, so they
// only fit while the renderer keeps the size SetUp gave it; the test that resizes works with
// whole-texture clears and its own read-back.
constexpr int GBufferWidth = 4;

// What the composite pixel shader computes, from the G-buffer's stored values.
TRGBA CompositeReference(const TRGBA& AAlbedo, const TRGBA& AAccum, float AAlpha, const TRGBA& AEmissive,
                         const fmx::TPoint3D& ASaturation, int AEmissiveBlur)
{
    // Moves each channel away from or towards the pixel's luminance. The weights add up to 1, so a
    // factor of 1 leaves the colour alone, one near 0 gives grey, and one above 1 can push
    // channels below 0 or above 1; nothing is clamped here.
    const auto saturate = [](float(&c)[3], float s) {
        const float grey = c[0] * 0.2125f + c[1] * 0.7154f + c[2] * 0.0721f;
        for (float& channel : c)
            channel = grey + (channel - grey) * s;
    };
    float color[3] = {AAlbedo.R, AAlbedo.G, AAlbedo.B};
    // A factor up to 0.001 skips the stage, so 0 means "leave the colour alone" and not "make it
    // grey". The same threshold guards the other two stages.
    if (ASaturation.X > 0.001f)
        saturate(color, ASaturation.X);
    // The accumulated colour is a weighted sum, so it is divided by its weight before mixing; the
    // check also keeps an empty pixel from dividing by zero. Pixel 1 of the first test: red 0.3 /
    // 0.5 = 0.6, and over the opaque 0.2 with alpha 0.25 that gives 0.2 * 0.75 + 0.6 * 0.25 = 0.3.
    if (AAccum.A > 0.00000001f) {
        float accum[3] = {AAccum.R / AAccum.A, AAccum.G / AAccum.A, AAccum.B / AAccum.A};
        if (ASaturation.Y > 0.001f)
            saturate(accum, ASaturation.Y);
        for (int i = 0; i < 3; ++i)
            color[i] = color[i] * (1.0f - AAlpha) + accum[i] * AAlpha;
        // This stage sits inside the weight check, so pixels without translucency never get the
        // composite saturation, whatever its value.
        if (ASaturation.Z > 0.001f)
            saturate(color, ASaturation.Z);
    }
    // Emissive comes last and is not affected by any saturation. Only the sign of the blur setting
    // matters here: 1 and 15 add the same amount.
    if (AEmissiveBlur > 0) {
        color[0] += AEmissive.R;
        color[1] += AEmissive.G;
        color[2] += AEmissive.B;
    }
    return {color[0], color[1], color[2], 1.0f};
}

// Reads a texture back as four floats per pixel, even when it stores fewer channels; a
// single-channel texture such as alpha has its value in R. The copy takes its length from the
// read-back, so the texture must be exactly GBufferWidth by 1.
std::vector<TRGBA> Read(const TZorvaneTexture& ATexture)
{
    const std::vector<float> floats = TextureFloats(static_cast<GLuint>(ATexture.Handle()), GBufferWidth, 1);
    std::vector<TRGBA> pixels(GBufferWidth);
    std::memcpy(pixels.data(), floats.data(), floats.size() * sizeof(float));
    return pixels;
}

// The format sets how many floats are read for each pixel, so the values must number GBufferWidth
// times its channels: 16 for GL_RGBA, 12 for GL_RGB, 4 for GL_RED. A shorter vector would be read
// past its end.
void Fill(const TZorvaneTexture& ATexture, GLenum AFormat, const std::vector<float>& AValues)
{
    glTextureSubImage2D(static_cast<GLuint>(ATexture.Handle()), 0, 0, 0, GBufferWidth, 1, AFormat, GL_FLOAT,
                        AValues.data());
}

// Runs the composite step of a real renderer on a G-buffer that the tests fill themselves, with no
// scene list drawn first. The renderer is built on the viewport, which the fixture points to but
// does not own.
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
        // The renderer was created on the viewport, so it goes before the base fixture takes down
        // what lies under it.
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
    // The fourth value of each pixel is the weight, and colours are stored already multiplied up.
    // Pixel 3 has weight 2, so its 0.9 counts as 0.45; pixel 0 has weight 0, so its alpha of 1
    // below must have no effect.
    Fill(*r.TranslucentAlbedoTexture(), GL_RGBA,
         {0.5f, 0.2f, 0.1f, 0.0f, 0.3f, 0.6f, 0.9f, 0.5f, 0.9f, 0.8f, 0.7f, 1.0f, 0.9f, 0.9f, 0.9f, 2.0f});
    Fill(*r.AlphaTexture(), GL_RED, {1.0f, 0.25f, 0.75f, 0.5f});
    Fill(*r.EmissiveTexture(), GL_RGB, {0.1f, 0.2f, 0.3f, 0.5f, 0.0f, 0.0f, 0.4f, 0.4f, 0.4f, 0.0f, 0.0f, 0.6f});
    // The reference starts from what the textures really hold, not from the literals above, so
    // rounding by a texture's format does not count as an error of the merge.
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
    // The thresholds are tested from both sides: 0.001 is not above 0.001 and must behave like 0,
    // while 0.0011 switches the stage on and leaves the colour almost grey. The last two rows show
    // the emissive setting held within 0 to 15.
    const TCase cases[] = {
        {"no saturation, no emissive", {0, 0, 0}, 0, 0},
        {"saturation at the threshold changes nothing", {0.001f, 0.001f, 0.001f}, 0, 0},
        {"every stage saturated, emissive added", {0.5f, 1.5f, 0.0011f}, 1, 1},
        {"composite saturation only, emissive 20 kept as 15", {0, 0, 2.0f}, 20, 15},
        {"emissive -3 kept as 0", {0, 1.5f, 0}, -3, 0},
    };
    // The G-buffer is filled once and shared by all cases; only the settings change between draws.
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
            // The reference can leave 0..1, so it is clamped before comparing. With composite
            // saturation 2, pixel 3 has merged red 0.275 and grey about 0.576, which gives about
            // -0.026 and is expected as 0; pixel 2 has red near 0.99 plus emissive 0.4, expected
            // as 1. The tolerance is one step of an 8-bit channel.
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], std::clamp(want[i], 0.0f, 1.0f), 1.0f / 255.0f)
                    << c.Name << ", pixel " << x << ", channel " << i;
        }
    }
}

// After a skipped translucent list the composite reads neither the translucent targets nor
// alpha, whatever they hold from an earlier frame: the picture is the opaque albedo.
TEST_F(CompositePassGLTest, SkippedTranslucentListLeavesTheOpaqueColour)
{
    TForwardRenderer& r = *FRenderer;
    Fill(*r.AlbedoTexture(), GL_RGBA, {0.8f, 0.4f, 0.2f, 1, 0.2f, 0.6f, 0.4f, 1, 1, 1, 1, 1, 0.1f, 0.9f, 0.5f, 1});
    // Every pixel has a weight and an alpha above 0, so a composite that still read them would
    // show it: pixel 0 would get green 0.4 * 0.5 + 0.1 * 0.5 = 0.25 instead of 0.4.
    Fill(*r.TranslucentAlbedoTexture(), GL_RGBA,
         {0.9f, 0.1f, 0.1f, 1, 0.1f, 0.9f, 0.1f, 2, 0.1f, 0.1f, 0.9f, 1, 1, 1, 1, 1});
    Fill(*r.AlphaTexture(), GL_RED, {0.5f, 0.75f, 1.0f, 0.25f});
    const std::vector<TRGBA> albedo = Read(*r.AlbedoTexture());
    // With saturation and emissive off, the albedo should pass through unchanged, which lets the
    // test compare with it directly.
    r.SetSaturation({0, 0, 0});
    r.SetEmissiveBlur(0);
    // The skip has to be announced before the composite runs, since that is when the inputs are
    // chosen.
    r.SkipTranslucentRendering();
    Composite();
    const std::vector<TRGBA> result = Read(*r.CompositeTexture()->ZorvaneTexture());
    for (int x = 0; x < GBufferWidth; ++x) {
        EXPECT_NEAR(result[x].R, albedo[x].R, 1.0f / 255.0f) << "pixel " << x;
        EXPECT_NEAR(result[x].G, albedo[x].G, 1.0f / 255.0f) << "pixel " << x;
        EXPECT_NEAR(result[x].B, albedo[x].B, 1.0f / 255.0f) << "pixel " << x;
    }
}

// The composite step writes every pixel of its target whatever the target held before, at a
// size that is no multiple of anything, and leaves it opaque.
TEST_F(CompositePassGLTest, CompositeWritesEveryPixelOfItsTarget)
{
    constexpr int width = 37, height = 23;
    // The resize comes before any texture handle is taken, so the handles below belong to the
    // textures of the new size.
    FRenderer->Resize(fmx::TPoint(width, height), 1.0f);
    FRenderer->Apply();
    TForwardRenderer& r = *FRenderer;
    const float albedo[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float zero[4] = {0, 0, 0, 0};
    glClearTexImage(static_cast<GLuint>(r.AlbedoTexture()->Handle()), 0, GL_RGBA, GL_FLOAT, albedo);
    // Zero weight leaves out the translucent merge and zero emissive adds nothing, so the expected
    // picture is the albedo colour at every pixel.
    for (const TZorvaneTexture* texture : {r.TranslucentAlbedoTexture(), r.AlphaTexture(), r.EmissiveTexture()})
        glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, zero);
    const auto composite = static_cast<GLuint>(r.CompositeTexture()->ZorvaneTexture()->Handle());
    // Both fills differ from the albedo by far more than the tolerance in every channel, alpha
    // included (0.3 against 1), so an unwritten pixel fails in either round. Two different fills
    // also show a result that depends on the old content, as blending would.
    for (const float garbage : {0.9f, 0.1f}) {
        const float before[4] = {garbage, 1.0f - garbage, garbage, 0.3f};
        glClearTexImage(composite, 0, GL_RGBA, GL_FLOAT, before);
        Composite();
        const std::vector<float> pixels = TextureFloats(composite, width, height);
        int wrong = 0;
        // Counts every wrong channel but reports only the first, so a blank target does not print
        // thousands of failures. The index unpacks as pixel, then channel: 155 is pixel 38, at x =
        // 1, y = 1 in a row of 37, channel 3.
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
    // The pass has to run first: the test looks at the program it leaves current, and the check on
    // the pixel shader makes sure that this is the composite's and not another pass's.
    Composite();
    TDeferredCompositeMaterial& material = FRenderer->DeferredCompositeCtrl()->Material();
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const GLuint name = static_cast<GLuint>(program->ProgramHandle());
    ASSERT_EQ(program->PixelShaderObject(), material.PixelShader());
    // The light's type is expected at the very start of the array, so it must stay the first
    // member of the light record. The entry for light 7 checks the stride as well: if the CPU
    // record's size differed from the std140 array stride, light 0 could still match while light 7
    // would be off by seven times the difference.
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
        // Switching off lights 2 and 5 leaves 0, 1, 3, 4, 6, 7, 8 and 9, which fill the eight
        // slots; their reds are 1, 2, 4, 5, 7, 8, 9 and 10 sixteenths before conversion. Each red
        // is distinct, so a wrong order or a slot spent on a disabled light shows.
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
    // Asks which buffer is still bound to uniform binding point 0 after the pass. The comparison
    // below covers every byte, padding included, so it holds only if the record is uploaded whole.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &buffer);
    ASSERT_NE(buffer, 0);
    const std::vector<std::uint8_t> store = BufferStore(static_cast<unsigned>(buffer));
    ASSERT_EQ(store.size(), sizeof data);
    EXPECT_EQ(std::memcmp(store.data(), &data, sizeof data), 0);
}

// Every program the composite prints for a frame's inputs draws what the program with every
// input behind a branch draws, given the block values that select those inputs and, without
// the translucent input, translucent targets that hold nothing; the inputs a variant leaves
// out are bound to garbage for it, so that a variant reading one shows. Drawn into float
// targets, the two must agree to the last bit but rounding (1e-6).
class CompositeVariantsGLTest : public GLTestFixture {
protected:
    // Eight pixels, so each texture takes 32 floats.
    static constexpr int Width = 4, Height = 2;

    // Float storage keeps the inputs unrounded, and nearest filtering makes each drawn pixel read
    // exactly its own texel with no mixing of neighbours. The caller deletes the texture.
    static GLuint Texture(const std::vector<float>& AValues)
    {
        GLuint texture = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA32F, Width, Height);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTextureSubImage2D(texture, 0, 0, 0, Width, Height, GL_RGBA, GL_FLOAT, AValues.data());
        return texture;
    }

    static GLuint Link(const std::string& APixelText)
    {
        const GLuint program = glCreateProgram();
        const GLuint vs = CompiledShader(GL_VERTEX_SHADER, CompositeVertexShaderText);
        const GLuint fs = CompiledShader(GL_FRAGMENT_SHADER, APixelText);
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        // Attribute locations take effect at link time, so they are bound before it; they must
        // match the attribute indices Draw sets up.
        glBindAttribLocation(program, 0, "a_Position");
        glBindAttribLocation(program, 1, "a_TexCoord0");
        glLinkProgram(program);
        // Deleting an attached shader only marks it, and it goes when the program is deleted, so
        // the caller has just the program to free.
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // A failed link is reported but does not stop the test, since a fatal assertion needs a
        // function that returns void.
        EXPECT_EQ(linked, GL_TRUE);
        return program;
    }

    // The program drawn over the whole float target with the seven inputs on units 0 to 6.
    static std::vector<float> Draw(GLuint AProgram, const TCompositeShaderData& AData, const GLuint (&ATextures)[7])
    {
        // Everything made here is deleted again before returning; the program stays in use and the
        // input textures stay bound to their units.
        GLuint target = 0, fbo = 0, block = 0, vao = 0, vbo = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &target);
        glTextureStorage2D(target, 1, GL_RGBA32F, Width, Height);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, Width, Height);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glCreateBuffers(1, &block);
        glNamedBufferData(block, sizeof AData, &AData, GL_STATIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
        glUseProgram(AProgram);
        // An identity matrix passes the quad's corners straight through as clip coordinates.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glUniformMatrix4fv(glGetUniformLocation(AProgram, "_ModelViewProjMatrix"), 1, GL_FALSE, identity);
        static const char* const names[] = {"_AlbedoTexture",     "_TranslucentAlbedoTexture", "_AlphaTexture",
                                            "_PositionTexture",   "_NormalsTexture",           "_EmissiveTexture",
                                            "_GlobalIllumination"};
        for (int i = 0; i < 7; ++i) {
            glBindTextureUnit(static_cast<GLuint>(i), ATextures[i]);
            // A variant may lack some of these samplers. The location is then -1, which GL
            // ignores, so the same loop serves every program.
            glUniform1i(glGetUniformLocation(AProgram, names[i]), i);
        }
        // Four corners of position (3 floats) and texture coordinate (2 floats), as a strip over
        // the whole target. The centre of the first pixel gets (0.125, 0.25), the centre of texel
        // 0, so output pixels and input texels line up one to one.
        const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
        glCreateVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::vector<float> pixels(Width * Height * 4);
        // The float target is read without clamping, so values above 1 are compared too.
        glReadPixels(0, 0, Width, Height, GL_RGBA, GL_FLOAT, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &block);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &target);
        return pixels;
    }
};

TEST_F(CompositeVariantsGLTest, EveryVariantDrawsWhatTheBranchingProgramDraws)
{
    // Eight pixels: opaque colours bright and dark, translucent weights of 0 and above, alphas
    // and emissive and illumination values of every size.
    const GLuint albedo = Texture({0.8f, 0.4f, 0.2f, 1, 0.2f, 0.6f, 0.4f, 1, 1,    1,    1,    1, 0.1f, 0.9f, 0.5f, 1,
                                   0.0f, 0.0f, 0.0f, 1, 0.5f, 0.5f, 0.5f, 1, 0.3f, 0.2f, 0.9f, 1, 0.7f, 0.1f, 0.0f, 1});
    const GLuint accum =
        Texture({0.5f, 0.2f, 0.1f, 0.0f,  0.3f, 0.6f, 0.9f, 0.5f, 0.9f, 0.8f, 0.7f, 1.0f, 0.9f, 0.9f, 0.9f, 2.0f,
                 0.1f, 0.1f, 0.1f, 1e-9f, 0.4f, 0.0f, 0.8f, 0.8f, 0,    0,    0,    0,    2,    1,    0,    4});
    const GLuint alpha = Texture({1,    0, 0, 0, 0.25f, 0, 0, 0, 0.75f, 0, 0, 0, 0.5f, 0, 0, 0,
                                  0.1f, 0, 0, 0, 0.9f,  0, 0, 0, 0,     0, 0, 0, 0.6f, 0, 0, 0});
    const GLuint emissive =
        Texture({0.1f, 0.2f, 0.3f, 0, 0.5f, 0.0f, 0.0f, 0, 0.4f, 0.4f, 0.4f, 0, 0.0f, 0.0f, 0.6f, 0,
                 0.9f, 0.9f, 0.9f, 0, 0,    0,    0,    0, 0.2f, 0.0f, 0.1f, 0, 1,    1,    1,    0});
    const GLuint gi =
        Texture({0.1f, 0.1f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f,  0.3f, 0.3f, 0.3f, 0.95f,
                 1,    1,    1,    0.2f, 0,    0.2f, 0.4f, 0.7f, 0.2f, 0.2f, 0.2f, 0.05f, 0,    0,    0,    0});
    const GLuint empty = Texture(std::vector<float>(Width * Height * 4, 0.0f));
    const GLuint garbage = Texture(std::vector<float>(Width * Height * 4, 7.5f));
    const GLuint branching = Link(CompositePixelShaderText);

    struct TBlockCase {
        const char* Name;
        fmx::TPoint3D Saturation;
        float ShadowLimit, Reflection;
    };
    const TBlockCase blocks[] = {{"no saturation", {0, 0, 0}, 0.1f, 1.0f},
                                 {"every stage saturated, strong reflection", {0.5f, 1.5f, 0.0011f}, 0.3f, 2.5f}};
    // Three optional inputs give 2 * 2 * 2 = 8 combinations, each of which gets its own program.
    for (std::uint64_t bits = 0; bits < 8; ++bits) {
        const TCompositeInputs inputs = TCompositeInputs::FromBits(bits);
        const bool translucent = inputs.Contains(TCompositeInput::Translucent);
        const bool withEmissive = inputs.Contains(TCompositeInput::EmissiveBlur);
        const bool withGI = inputs.Contains(TCompositeInput::GlobalIllum);
        const GLuint variant = Link(CompositePixelShaderVariantText(inputs));
        for (const TBlockCase& b : blocks) {
            TCompositeShaderData data;
            data.Saturation = b.Saturation;
            data.ShadowLimit = b.ShadowLimit;
            data.Reflection = b.Reflection;
            // The branching program chooses emissive and illumination through these block values.
            // Translucency has no such switch set here, which is why that program gets the empty
            // accumulation texture instead: a zero weight turns the merge off.
            data.EmissiveBlur = withEmissive ? 3 : 0;
            data.GlobalIllum = withGI ? 1 : 0;
            // Positions and normals hold the same garbage for both programs, so they cannot cause
            // a difference by being bound differently.
            const std::vector<float> expected =
                Draw(branching, data, {albedo, translucent ? accum : empty, alpha, garbage, garbage, emissive, gi});
            const std::vector<float> got =
                Draw(variant, data,
                     {albedo, translucent ? accum : garbage, translucent ? alpha : garbage, garbage, garbage,
                      withEmissive ? emissive : garbage, withGI ? gi : garbage});
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_NEAR(got[i], expected[i], 1e-6f)
                    << "inputs " << bits << ", " << b.Name << ", pixel " << i / 4 << ", channel " << i % 4;
        }
        glDeleteProgram(variant);
    }
    glDeleteProgram(branching);
    for (GLuint texture : {albedo, accum, alpha, emissive, gi, empty, garbage})
        glDeleteTextures(1, &texture);
    // The draws above used GL directly, behind the engine's back, so whatever it remembers of the
    // GL state no longer holds for later tests.
    ForgetGLStateCache();
}

} // namespace
