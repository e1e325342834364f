// Global illumination on the headless context: the pass program's own functions evaluated by a
// probe that compiles the same pieces; the illumination pass over a volume filled by hand
// (shadow alpha per number of lights, reflection, no volume); the composite renderer's branch
// (what detail 0 and 1 run, the errors, when the volume is made); and a lit box on a floor
// whose shadow the frame shows, against the shadow found by intersecting rays with the box.

#include "RenderingTestSupport.h"
#include "UnderTsan.h"

#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.EmissiveBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Light.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Renderer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

using namespace zorvane;
using namespace zvtest;

namespace {

// ---- the functions of the pass program -----------------------------------------------------

// Runs AMain after the pieces in a compute program; what it writes to r[] comes back.
std::vector<float> Probe(const std::string& AMain, std::size_t ACount)
{
    std::string source = "#version 430\nlayout(local_size_x = 1) in;\n";
    source += ShaderLightStructGLSL;
    source += VoxelLightFunctionsGLSL;
    source += GlobalIllumVolumeGLSL;
    source += "layout(std430, binding = 0) buffer TResults { float r[]; };\nvoid main()\n{\n" + AMain + "}\n";
    const GLuint shader = CompiledShader(GL_COMPUTE_SHADER, source);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    std::vector<float> results(ACount, -1.0f);
    glNamedBufferData(buffer, static_cast<GLsizeiptr>(results.size() * sizeof(float)), results.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    glUseProgram(program);
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glGetNamedBufferSubData(buffer, 0, static_cast<GLsizeiptr>(results.size() * sizeof(float)), results.data());
    glUseProgram(0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteProgram(program);
    ForgetGLStateCache();
    return results;
}

std::string Vec(const fmx::TPoint3D& A, float AW)
{
    std::ostringstream text;
    text << "vec4(" << A.X << ", " << A.Y << ", " << A.Z << ", " << AW << ")";
    return text.str();
}

class GlobalIllumFunctionsGLTest : public GLTestFixture {};

// The level of detail switches at 2, 4, 8, 16, 32, 48 and 64 units (the point on the boundary
// stays on the finer level); scaleAndBias maps a level's scale to 0..1.
TEST_F(GlobalIllumFunctionsGLTest, LevelOfDetailAndScaleFollowTheCascades)
{
    const std::pair<float, int> levels[] = {{0, 0},     {2, 0},  {2.01f, 1}, {4, 1},   {4.01f, 2}, {8, 2},
                                            {8.01f, 3}, {16, 3}, {17, 4},    {32, 4},  {33, 5},    {48, 5},
                                            {49, 6},    {64, 6}, {70, 7},    {1000, 7}};
    std::string main;
    for (std::size_t i = 0; i < std::size(levels); ++i)
        main += "r[" + std::to_string(i) + "] = float(getLevelOfDetail(vec3(0.0, " + std::to_string(levels[i].first) +
                ", 0.0)));\n";
    // scaleAndBias((2, -1, 0), 0) = (1, 0.25, 0.5); ((48, 0, -128), 7) = (0.6875, 0.5, 0).
    main += "vec3 a = scaleAndBias(vec3(2.0, -1.0, 0.0), 0);\nvec3 b = scaleAndBias(vec3(48.0, 0.0, -128.0), 7);\n";
    const std::size_t base = std::size(levels);
    for (int i = 0; i < 3; ++i) {
        main += "r[" + std::to_string(base + i) + "] = a[" + std::to_string(i) + "];\n";
        main += "r[" + std::to_string(base + 3 + i) + "] = b[" + std::to_string(i) + "];\n";
    }
    main += "r[" + std::to_string(base + 6) + "] = isInsideOfVoxel(vec3(0.99, -0.99, 0.0)) ? 1.0 : 0.0;\n";
    main += "r[" + std::to_string(base + 7) + "] = isInsideOfVoxel(vec3(0.0, 1.0, 0.0)) ? 1.0 : 0.0;\n";
    const std::vector<float> r = Probe(main, base + 8);
    for (std::size_t i = 0; i < std::size(levels); ++i)
        EXPECT_EQ(r[i], static_cast<float>(levels[i].second)) << "distance " << levels[i].first;
    const float scaled[6] = {1.0f, 0.25f, 0.5f, 0.6875f, 0.5f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(r[base + i], scaled[i]) << i;
    EXPECT_EQ(r[base + 6], 1.0f);
    EXPECT_EQ(r[base + 7], 0.0f);
}

// Distance, light direction, the "half vector" and the attenuation per light type. A point
// light's half vector is normalise(VP - P), VP the vector to the light (not a half vector at
// all); a spot light's is the direction to the light.
TEST_F(GlobalIllumFunctionsGLTest, LightFunctionsPerType)
{
    struct TCase {
        const char* Name;
        int Type;
        fmx::TPoint3D Position, Direction, P;
        float Constant, Linear, Quadratic, CosCutoff, Exponent;
        float Dist;
        fmx::TPoint3D Dir, Half;
        float Attenuation;
    };
    const float root20 = std::sqrt(20.0f), root17 = std::sqrt(17.0f), root26 = std::sqrt(26.0f);
    const TCase cases[] = {
        {"directional", 0, {0, 0, 10}, {0, 0, 1}, {0, 0, 0}, 1, 0, 0, 0, 0, 10, {0, 0, -1}, {0, 0, 0}, 1},
        {"point",
         1,
         {3, 4, 0},
         {0, 0, 0},
         {1, 0, 0},
         1,
         0.5f,
         0.25f,
         0,
         0,
         root20,
         {2 / root20, 4 / root20, 0},
         {1 / root17, 4 / root17, 0},
         1 / (1 + 0.5f * root20 + 0.25f * 20)},
        {"spot on its axis", 2, {0, 0, -5}, {0, 0, 1}, {0, 0, 0}, 2, 0, 0, 0.9f, 3, 5, {0, 0, -1}, {0, 0, -1}, 0.5f},
        {"spot inside its cone",
         2,
         {0, 0, -5},
         {0, 0, 1},
         {1, 0, 0},
         1,
         0,
         0,
         0.9f,
         2,
         root26,
         {0, 0, -1},
         {-1 / root26, 0, -5 / root26},
         25.0f / 26.0f},
        {"spot outside its cone",
         2,
         {0, 0, -5},
         {0, 0, 1},
         {5, 0, 0},
         1,
         0,
         0,
         0.9f,
         2,
         std::sqrt(50.0f),
         {0, 0, -1},
         {-1 / std::sqrt(2.0f), 0, -1 / std::sqrt(2.0f)},
         0},
    };
    std::string main;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        std::ostringstream text;
        text << "{\nLight L = Light(" << c.Type << ", " << Vec(c.Position, 1) << ", " << Vec(c.Direction, 0)
             << ", vec4(0.0), vec4(1.0), vec4(0.0), vec4(0.0), 0.0, " << c.CosCutoff << ", " << c.Exponent << ", "
             << c.Constant << ", " << c.Linear << ", " << c.Quadratic << ", 1.0, 1);\n"
             << "vec4 d;\nvec3 h;\nfloat dist = GetLightDir(L, " << Vec(c.P, 0) << ".xyz, d, h);\n";
        const std::size_t at = i * 8;
        text << "r[" << at << "] = dist;\n";
        for (int k = 0; k < 3; ++k)
            text << "r[" << at + 1 + k << "] = d[" << k << "];\nr[" << at + 4 + k << "] = h[" << k << "];\n";
        text << "r[" << at + 7 << "] = getAttenuation(L, dist, h);\n}\n";
        main += text.str();
    }
    const std::vector<float> r = Probe(main, std::size(cases) * 8);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        const float* got = &r[i * 8];
        const float want[8] = {c.Dist, c.Dir.X, c.Dir.Y, c.Dir.Z, c.Half.X, c.Half.Y, c.Half.Z, c.Attenuation};
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-5f) << c.Name << ", value " << k;
    }
}

// ---- the pass over a volume filled by hand -------------------------------------------------

constexpr int Width = 4;

std::unique_ptr<TZorvaneTexture> FilledTexture(const float (&AValue)[4])
{
    std::unique_ptr<TZorvaneTexture> texture = TZorvaneTexture::Create();
    texture->SetComponents(TPixelFormatEx::RGBA16F);
    texture->SetFormat(TPixelFormatEx::RGBA);
    texture->SetDataType(TZorvaneTextureDataType::dtHalfFloat);
    texture->SetSize(Width, 1);
    texture->Initialize();
    glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, AValue);
    return texture;
}

// A 4 x 1 G-buffer of one point at the voxel centre facing -y, a voxelize pass whose volume
// the test fills, and an illumination pass run on its own.
class GlobalIllumPassGLTest : public ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        FPosition = FilledTexture(Centre);
        FNormals = FilledTexture(Up);
        FViewport = NewViewport(Width, 1);
        FVoxelize = fmx::Create<TZorvaneRenderPassVoxelize>(FScene.get(), "voxels");
        FVoxelize->SetVoxelSize(32);
        FVoxelize->SetViewport(FViewport);
        FVoxelize->SetEnabled(false);
        FPass = fmx::Create<TZorvaneRenderPassGlobalIllum>(FScene.get(), "illumination");
        FPass->SetViewportSizeAndScaleWithoutResize(FViewport, fmx::TPoint(Width, 1), 1.0f);
        FPass->SetViewport(FViewport);
        FPass->SetPosition(FPosition.get());
        FPass->SetNormals(FNormals.get());
        FPass->SetVoxelGeometry(FVoxelize);
    }

    void TearDown() override
    {
        FInstance.reset();
        ViewportGLTest::TearDown();
        FPosition.reset();
        FNormals.reset();
    }

    // Every voxel of the volume set to ARGBA.
    void FillVolume(const std::uint8_t (&ARGBA)[4])
    {
        auto* volume = dynamic_cast<TZorvaneTexture*>(FVoxelize->GetOutputTexture());
        ASSERT_NE(volume, nullptr);
        glClearTexImage(static_cast<GLuint>(volume->Handle()), 0, GL_RGBA, GL_UNSIGNED_BYTE, ARGBA);
    }

    // ACount point lights without scattering, each 1 to 2.5 units from the centre.
    void AddLights(int ACount)
    {
        const fmx::TPoint3D places[] = {{1, 0, 0}, {0, -1.5f, 0}, {0, 0, 2},    {-2.5f, 0, 0},
                                        {0, 1, 0}, {0, 0, -1.2f}, {1, -1, 0.5f}};
        for (int i = 0; i < ACount; ++i) {
            auto* light = fmx::Create<TZorvaneLight>(FScene.get());
            light->SetLightType(fmx::TLightType::Point);
            light->Position()->SetPoint(places[i]);
            light->SetScattering(0, 0.0f);
            light->SetParent(FViewport);
            FLights.push_back(light);
        }
    }

    void RemoveLights()
    {
        for (TZorvaneLight* light : FLights)
            light->Free();
        FLights.clear();
    }

    // The pass's output, RGBA floats of its first pixel (all four are the same point).
    std::array<float, 4> Run()
    {
        if (!FInstance)
            FInstance = FPass->CreateRenderPassInstance(nullptr);
        TRenderContext renderContext;
        dynamic_cast<TZorvaneContext*>(FViewport->Context())->ExecuteRenderPass(FInstance.get(), &renderContext);
        const auto output = static_cast<GLuint>(FPass->GetOutputTexture()->Handle());
        const std::vector<float> pixels = TextureFloats(output, Width, 1);
        return {pixels[0], pixels[1], pixels[2], pixels[3]};
    }

    static constexpr float Centre[4] = {0, 0, 0, 1};
    static constexpr float Up[4] = {0, -1, 0, 0};
    std::unique_ptr<TZorvaneTexture> FPosition;
    std::unique_ptr<TZorvaneTexture> FNormals;
    TZorvaneViewport* FViewport = nullptr;
    TZorvaneRenderPassVoxelize* FVoxelize = nullptr;
    TZorvaneRenderPassGlobalIllum* FPass = nullptr;
    std::unique_ptr<TRenderPass> FInstance;
    std::vector<TZorvaneLight*> FLights;
};

// Inside a full volume every shadow cone is occluded at its first step: each light adds
// 1 x ShadowStrength (0.4), the sum counts 0.4 of it. Without reflection and scattering
// nothing is added to the colour.
TEST_F(GlobalIllumPassGLTest, ShadowAlphaCountsFullyOccludedLights)
{
    FillVolume({0, 0, 0, 255});
    EXPECT_EQ(FPass->ShadowStrength(), 0.4f);
    EXPECT_EQ(FPass->ReflectionStrength(), 0.0f);
    const std::pair<int, int> cases[] = {{0, 0}, {3, 122}, {5, 204}, {7, 255}};
    for (const auto& [lights, alpha] : cases) {
        AddLights(lights);
        const std::array<float, 4> got = Run();
        EXPECT_NEAR(got[3] * 255.0f, static_cast<float>(alpha), 1.0f) << lights << " lights";
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(got[c], 0.0f) << lights << " lights, channel " << c;
        RemoveLights();
    }
    // The strength goes into the block as it is, without clamping.
    FPass->SetShadowStrength(-1.0f);
    EXPECT_EQ(FPass->ShadowStrength(), -1.0f);
}

// The reflection cone gathers the volume's colour along the normal; a pass without a voxelize
// pass reads an empty volume, where nothing occludes (an unbound sampler would read alpha 1,
// every pixel in full shadow).
TEST_F(GlobalIllumPassGLTest, ReflectionAndTheVolumeWithoutVoxelizePass)
{
    FillVolume({255, 0, 0, 255});
    FPass->SetReflectionStrength(1.0f);
    const std::array<float, 4> reflected = Run();
    EXPECT_GE(reflected[0], 0.5f);
    EXPECT_EQ(reflected[1], 0.0f);
    EXPECT_EQ(reflected[2], 0.0f);

    FPass->SetReflectionStrength(0.0f);
    AddLights(3);
    FPass->SetVoxelGeometry(FPass);
    EXPECT_EQ(FPass->VoxelGeometry(), nullptr);
    const std::array<float, 4> empty = Run();
    EXPECT_EQ(empty[3], 0.0f);
    EXPECT_EQ(FPass->Material()->ShaderData().GlobalIllum, 0);
    FPass->SetVoxelGeometry(FVoxelize);
    EXPECT_NEAR(Run()[3] * 255.0f, 122.0f, 1.0f);
    EXPECT_EQ(FPass->Material()->ShaderData().GlobalIllum, 1);
    EXPECT_EQ(FPass->Material()->ShaderData().VoxelSize, 32);

    // A freed voxelize pass is let go.
    FVoxelize->Free();
    EXPECT_EQ(FPass->VoxelGeometry(), nullptr);
}

TEST_F(GlobalIllumPassGLTest, UniformBlockLayoutIsTheRecords)
{
    Run();
    TGlobalIllumMaterial& material = *FPass->Material();
    TShaderProgram* program = TZorvaneContext::GetProgram(material.VertexShader(), material.PixelShader());
    ASSERT_NE(program, nullptr);
    const auto name = static_cast<GLuint>(program->ProgramHandle());
    using D = TGlobalIllumShaderData;
    ExpectBlockLayout(name, "GlobalIllumShaderData", sizeof(TGlobalIllumShaderData),
                      {
                          {"_ViewMatrix", offsetof(D, ViewMatrix)},
                          {"_ProjMatrix", offsetof(D, ProjMatrix)},
                          {"_CanvasSize", offsetof(D, CanvasSize)},
                          {"_VoxelCenter", offsetof(D, VoxelCenter)},
                          {"_GlobalIllum", offsetof(D, GlobalIllum)},
                          {"_VoxelSize", offsetof(D, VoxelSize)},
                          {"_ShadowStrength", offsetof(D, ShadowStrength)},
                          {"_Reflection", offsetof(D, Reflection)},
                          {"_NumberOfLights", offsetof(D, NumberOfLights)},
                          {"_Lights[0]._LightType", offsetof(D, Lights)},
                          {"_Lights[7]._Intensity", offsetof(D, Lights) + 7 * sizeof(TZorvaneShaderLight) +
                                                        offsetof(TZorvaneShaderLight, Intensity)},
                      });
    EXPECT_EQ(material.ShaderData().CanvasSize, fmx::TVector3D(Width, 1, 0, 0));
}

// ---- the composite renderer's branch -------------------------------------------------------

// A forward renderer whose global illumination leaves out one of its passes.
class TPartialRenderer : public TForwardRenderer {
public:
    // 1 the voxelize pass, 2 the illumination pass, 3 its blur.
    static inline int Drop = 0;

protected:
    using TForwardRenderer::TForwardRenderer;
    friend class TRenderer;

    void CreateGlobalIllumCtrls() override
    {
        TForwardRenderer::CreateGlobalIllumCtrls();
        if (Drop == 1)
            ReleaseEmbedded(FVoxelizeCtrl, FVoxelizePass);
        if (Drop == 2)
            ReleaseEmbedded(FGlobalIllumCtrl, FGlobalIllumPass);
        if (Drop == 3) {
            TZorvaneRenderPassController* blur = std::exchange(FGlobalIllumBlurCtrl, nullptr);
            ReleaseEmbedded(blur, FGlobalIllumBlurPass);
        }
    }
};

class GlobalIllumRendererGLTest : public ViewportGLTest {
protected:
    // The composite step as the main pass runs it.
    static void Composite(TCompositeRenderer& ARenderer)
    {
        TRenderContext context;
        ARenderer.BeginMainRenderPass(fmx::TMatrix3D::Identity, 45.0f);
        try {
            ARenderer.Composite(&context);
        } catch (...) {
            ARenderer.EndMainRenderPass();
            throw;
        }
        ARenderer.EndMainRenderPass();
    }
};

// Detail 0 runs neither pass and composites without illumination: the picture is the one of a
// renderer without global illumination. Detail 1 runs both and hands the illumination to the
// composite.
TEST_F(GlobalIllumRendererGLTest, DetailZeroRunsNothingAndCompositesAsWithout)
{
    TZorvaneViewport* viewport = NewViewport(Width, 1);
    const TRendererFlags noBlur{TRendererFlag::IgnoreEmissiveBlur};
    auto withGI = TRenderer::Create<TForwardRenderer>("with", viewport, noBlur);
    auto without = TRenderer::Create<TForwardRenderer>(
        "without", viewport, {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum});
    std::vector<std::vector<float>> pictures;
    for (TForwardRenderer* renderer : {withGI.get(), without.get()}) {
        renderer->Resize(fmx::TPoint(Width, 1), 1.0f);
        renderer->SetFXAA(0);
        renderer->Apply();
        const float albedo[4] = {0.25f, 0.5f, 0.75f, 1.0f}, zero[4] = {0, 0, 0, 0};
        glClearTexImage(static_cast<GLuint>(renderer->AlbedoTexture()->Handle()), 0, GL_RGBA, GL_FLOAT, albedo);
        for (const TZorvaneTexture* texture : {renderer->TranslucentAlbedoTexture(), renderer->AlphaTexture(),
                                               renderer->PositionTexture(), renderer->NormalsTexture()})
            glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, zero);
        Composite(*renderer);
        pictures.push_back(
            TextureFloats(static_cast<GLuint>(renderer->CompositeTexture()->ZorvaneTexture()->Handle()), Width, 1));
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    ASSERT_NE(withGI->VoxelizeCtrl(), nullptr);
    EXPECT_EQ(without->VoxelizeCtrl(), nullptr);
    EXPECT_EQ(without->GlobalIllumCtrl(), nullptr);
    EXPECT_EQ(withGI->VoxelizeCtrl()->FrameCount(), 0u);
    EXPECT_EQ(withGI->GlobalIllumCtrl()->FrameCount(), 0u);
    EXPECT_EQ(withGI->DeferredCompositeCtrl()->GlobalIllumPass(), nullptr);
    EXPECT_EQ(withGI->DeferredCompositeCtrl()->Material().ShaderData().GlobalIllum, 0);

    // Detail 1 with softness: voxelize, illumination, its blur, and the blur's image composited.
    withGI->SetGlobalIllumDetail(1);
    Composite(*withGI);
    EXPECT_EQ(withGI->VoxelizeCtrl()->FrameCount(), 1u);
    EXPECT_EQ(withGI->GlobalIllumCtrl()->FrameCount(), 1u);
    EXPECT_EQ(withGI->GlobalIllumBlurCtrl()->FrameCount(), 1u);
    // The G-buffer inputs, as the published properties read them.
    EXPECT_EQ(fmx::GetProp<fmx::TTexture*>(withGI->GlobalIllumPassCtrl(), "Position"), withGI->PositionTexture());
    EXPECT_EQ(fmx::GetProp<fmx::TTexture*>(withGI->GlobalIllumPassCtrl(), "Normals"), withGI->NormalsTexture());
    EXPECT_EQ(withGI->DeferredCompositeCtrl()->GlobalIllumPass(), withGI->GlobalIllumBlurCtrl());
    EXPECT_EQ(withGI->DeferredCompositeCtrl()->Material().ShaderData().GlobalIllum, 1);
    // Without softness the blur does not run and the illumination is composited as it is.
    withGI->SetGlobalIllumSoftness(0);
    Composite(*withGI);
    EXPECT_EQ(withGI->GlobalIllumCtrl()->FrameCount(), 2u);
    EXPECT_EQ(withGI->GlobalIllumBlurCtrl()->FrameCount(), 1u);
    EXPECT_EQ(withGI->DeferredCompositeCtrl()->GlobalIllumPass(), withGI->GlobalIllumCtrl());
}

// An illumination pass standing in for the real one: its output is a texture the test fills.
class TFixedOutputPass : public TZorvaneRenderPassController {
public:
    using TZorvaneRenderPassController::TZorvaneRenderPassController;
    fmx::TTexture* Output = nullptr;
    fmx::TTexture* GetOutputTexture() override { return Output; }
};

// The composite adds the illumination's colour and darkens by its alpha, never below a tenth.
TEST_F(GlobalIllumRendererGLTest, CompositeAddsTheLightAndDarkensByTheShadow)
{
    TZorvaneViewport* viewport = NewViewport(Width, 1);
    auto renderer = TRenderer::Create<TForwardRenderer>("composite", viewport, {TRendererFlag::IgnoreEmissiveBlur});
    renderer->Resize(fmx::TPoint(Width, 1), 1.0f);
    renderer->Apply();
    const float albedo[4] = {0.5f, 0.5f, 0.5f, 1.0f}, zero[4] = {0, 0, 0, 0};
    glClearTexImage(static_cast<GLuint>(renderer->AlbedoTexture()->Handle()), 0, GL_RGBA, GL_FLOAT, albedo);
    for (const TZorvaneTexture* texture : {renderer->TranslucentAlbedoTexture(), renderer->AlphaTexture()})
        glClearTexImage(static_cast<GLuint>(texture->Handle()), 0, GL_RGBA, GL_FLOAT, zero);
    // Per pixel: nothing; light added; half in shadow; light and full shadow.
    const float light[Width][4] = {{0, 0, 0, 0}, {0.2f, 0.1f, 0, 0}, {0, 0, 0, 0.5f}, {0.3f, 0, 0, 1}};
    std::unique_ptr<TZorvaneTexture> output = TZorvaneTexture::Create();
    output->SetSize(Width, 1);
    output->Initialize();
    glTextureSubImage2D(static_cast<GLuint>(output->Handle()), 0, 0, 0, Width, 1, GL_RGBA, GL_FLOAT, light);
    fmx::TObjectPtr<TFixedOutputPass> pass(fmx::Create<TFixedOutputPass>(nullptr, "fixed"));
    pass->Output = output.get();

    TZorvaneContext& context = *renderer->EngineContext();
    TZorvaneRenderPassDeferredComposite& composite = *renderer->DeferredCompositeCtrl();
    std::unique_ptr<TRenderPass> instance = composite.CreateRenderPassInstance(&context);
    context.AttachTextureToDefaultBuffer(renderer->CompositeTexture()->ZorvaneTexture(), TRenderTarget::Color_0);
    composite.SetTextures(renderer->AlbedoTexture(), renderer->TranslucentAlbedoTexture(), renderer->AlphaTexture(),
                          renderer->PositionTexture(), renderer->NormalsTexture(), renderer->EmissiveTexture());
    composite.SetGlobalIllumPass(pass.get());
    TRenderContext renderContext;
    context.ExecuteRenderPass(instance.get(), &renderContext);
    const std::vector<float> got =
        TextureFloats(static_cast<GLuint>(renderer->CompositeTexture()->ZorvaneTexture()->Handle()), Width, 1);
    for (int x = 0; x < Width; ++x) {
        const float darken = std::clamp(1.0f - light[x][3], 0.1f, 1.0f);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[x * 4 + c], (albedo[c] + light[x][c]) * darken, 1.5f / 255.0f)
                << "pixel " << x << ", channel " << c;
    }
}

TEST_F(GlobalIllumRendererGLTest, MissingPassRaisesItsText)
{
    TZorvaneViewport* viewport = NewViewport(8, 8);
    const std::pair<int, std::string_view> cases[] = {
        {1, SNoVoxelizePass}, {2, SNoGlobalIllumPass}, {3, SNoGlobalIllumBlurPass}};
    for (const auto& [drop, text] : cases) {
        auto renderer = TRenderer::Create<TPartialRenderer>("partial", viewport, {TRendererFlag::IgnoreEmissiveBlur});
        TPartialRenderer::Drop = drop;
        renderer->Resize(fmx::TPoint(10, 10), 1.0f);
        TPartialRenderer::Drop = 0;
        renderer->SetGlobalIllumDetail(1);
        try {
            Composite(*renderer);
            ADD_FAILURE() << "nothing raised without pass " << drop;
        } catch (const fmx::Exception& error) {
            EXPECT_EQ(error.Message(), text);
        }
    }
}

// The main renderer always has the passes, with a voxel size of 64 and global illumination
// off; while the passes do not run they have no renderer, no output texture and no volume, also
// after frames and resizes. The first frame that runs them makes them, and the volume is made
// anew when its voxel size changes, never from frame to frame nor for a new viewport size. The
// embedded voxelize pass stays out of the context's dictionary and the viewport's list.
TEST_F(GlobalIllumRendererGLTest, VolumeIsMadeOnlyForANewSize)
{
    TZorvaneViewport* viewport = NewViewport(24, 16);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    TZorvaneRenderPassVoxelize* voxelize = renderer->VoxelizeCtrl();
    ASSERT_NE(voxelize, nullptr);
    EXPECT_FALSE(voxelize->Enabled());
    EXPECT_FALSE(renderer->GlobalIllumCtrl()->Enabled());
    EXPECT_EQ(voxelize->VoxelSize(), 64);
    const TZorvaneRenderPassController* idle[] = {voxelize, renderer->GlobalIllumCtrl(),
                                                  renderer->GlobalIllumBlurCtrl(), renderer->EmissiveBlurCtrl()};
    const auto expectIdle = [&](const char* AWhen) {
        for (const TZorvaneRenderPassController* controller : idle)
            if (controller) {
                EXPECT_EQ(controller->Renderer(), nullptr) << controller->ClassName() << " " << AWhen;
            }
        EXPECT_EQ(voxelize->Volume(), nullptr) << AWhen;
    };
    expectIdle("when made");
    Tick(*viewport);
    viewport->SetSize(26, 18);
    Tick(*viewport);
    expectIdle("after frames and a resize");
    EXPECT_EQ(voxelize->GetTexture3D(), nullptr);
    auto* context = dynamic_cast<TZorvaneContext*>(viewport->Context());
    TRenderPass* registered = nullptr;
    EXPECT_FALSE(context->RenderPasses()->TryGetValue(voxelize->Id(), registered));
    EXPECT_EQ(voxelize->Viewport(), viewport);
    EXPECT_TRUE(viewport->RenderPasses().empty());

    viewport->SetGlobalIllumDetail(2);
    EXPECT_TRUE(voxelize->Enabled());
    EXPECT_TRUE(renderer->GlobalIllumCtrl()->Enabled());
    Tick(*viewport);
    TZorvaneTextureBitmap* volume = voxelize->Volume();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->Depth(), 8 * voxelize->VoxelSize());
    TZorvaneTexture* texture = voxelize->GetTexture3D();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(renderer->GlobalIllumCtrl()->Renderer(), nullptr);
    EXPECT_EQ(renderer->GlobalIllumCtrl()->Renderer()->Size(), fmx::TPoint(26, 18));
    const fmx::TTextureHandle handle = texture->Handle();
    Tick(*viewport);
    viewport->SetSize(30, 20);
    Tick(*viewport);
    EXPECT_EQ(voxelize->Volume(), volume);
    EXPECT_EQ(voxelize->GetTexture3D(), texture);
    EXPECT_EQ(texture->Handle(), handle);
    EXPECT_EQ(renderer->GlobalIllumCtrl()->Renderer()->Size(), fmx::TPoint(30, 20));

    viewport->SetGlobalIllumDetail(1);
    EXPECT_EQ(voxelize->VoxelSize(), 32);
    ZV_EXPECT_RENEWED(voxelize->Volume(), volume);
    viewport->SetGlobalIllumDetail(0);
    EXPECT_FALSE(voxelize->Enabled());
    EXPECT_EQ(voxelize->VoxelSize(), 32);
}

// The renderer hands its strengths to the illumination pass, clamped.
TEST_F(GlobalIllumRendererGLTest, StrengthsReachTheIlluminationPass)
{
    TZorvaneViewport* viewport = NewViewport(8, 8);
    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    TZorvaneRenderPassGlobalIllum* gi = renderer->GlobalIllumPassCtrl();
    ASSERT_NE(gi, nullptr);
    EXPECT_EQ(gi->ShadowStrength(), 0.4f);
    EXPECT_EQ(gi->ReflectionStrength(), 0.0f);
    EXPECT_EQ(gi->VoxelGeometry(), renderer->VoxelizeCtrl());
    renderer->SetShadowStrength(12.0f);
    renderer->SetReflectionStrength(-1.0f);
    EXPECT_EQ(gi->ShadowStrength(), 10.0f);
    EXPECT_EQ(gi->ReflectionStrength(), 0.0f);
    renderer->SetReflectionStrength(2.5f);
    EXPECT_EQ(gi->ReflectionStrength(), 2.5f);
}

// ---- a box's shadow on a floor -------------------------------------------------------------

struct TBox {
    fmx::TPoint3D Min, Max;
    TBox Grown(float AMargin) const
    {
        const fmx::TPoint3D m(AMargin, AMargin, AMargin);
        return {Min - m, Max + m};
    }
    // Whether the segment from A to B meets the box (slabs).
    bool Meets(const fmx::TPoint3D& A, const fmx::TPoint3D& B) const
    {
        float from = 0, to = 1;
        const float a[3] = {A.X, A.Y, A.Z}, d[3] = {B.X - A.X, B.Y - A.Y, B.Z - A.Z};
        const float lo[3] = {Min.X, Min.Y, Min.Z}, hi[3] = {Max.X, Max.Y, Max.Z};
        for (int i = 0; i < 3; ++i) {
            if (std::abs(d[i]) < 1e-9f) {
                if (a[i] < lo[i] || a[i] > hi[i])
                    return false;
                continue;
            }
            float t0 = (lo[i] - a[i]) / d[i], t1 = (hi[i] - a[i]) / d[i];
            if (t0 > t1)
                std::swap(t0, t1);
            from = std::max(from, t0);
            to = std::min(to, t1);
        }
        return from <= to;
    }
};

// A 2-unit box on a 20 x 20 floor (y is down: the floor's top at y = -0.1), a point light
// 4 units above the box and 2 to its side, seen from above on the side the shadow falls.
TEST_F(GlobalIllumRendererGLTest, ShadowOfABoxDarkensTheFloorBehindIt)
{
    constexpr int size = 96;
    TZorvaneViewport* viewport = NewViewport(size, size);
    viewport->SetFXAA(0);
    viewport->SetShadowStrength(2.5f);
    auto* target = fmx::Create<fmx::TDummy>(FScene.get());
    target->Position()->SetPoint(fmx::TPoint3D(1.5f, -0.5f, 0));
    target->SetParent(viewport);
    auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
    camera->Position()->SetPoint(fmx::TPoint3D(8, -7, -4));
    camera->SetTarget(target);
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* material = fmx::Create<TZorvaneLambertMaterialSource>(FScene.get());
    material->SetUseTexture0(false);
    material->SetColor(0xFFC0C0C0u);
    const auto addCube = [&](const fmx::TPoint3D& ACentre, float AWidth, float AHeight, float ADepth) {
        auto* cube = fmx::Create<TZorvaneCube>(FScene.get());
        cube->SetWidth(AWidth);
        cube->SetHeight(AHeight);
        cube->SetDepth(ADepth);
        cube->Position()->SetPoint(ACentre);
        cube->SetMaterialSource(material);
        cube->SetParent(viewport);
    };
    addCube({0, 0, 0}, 20, 0.2f, 20);
    addCube({0, -1.1f, 0}, 2, 2, 2);
    const TBox box{{-1, -2.1f, -1}, {1, -0.1f, 1}};
    const fmx::TPoint3D lightAt(-2, -6.1f, 0);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetLightType(fmx::TLightType::Point);
    light->Position()->SetPoint(lightAt);
    light->SetScattering(0, 0.0f);
    light->SetParent(viewport);

    auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    const auto frame = [&] {
        Tick(*viewport);
        return TextureFloats(static_cast<GLuint>(renderer->CompositeTexture()->ZorvaneTexture()->Handle()), size, size);
    };
    const std::vector<float> off = frame();
    // Off, the illumination passes have made nothing; turned on, the next frame makes them.
    EXPECT_EQ(renderer->GlobalIllumCtrl()->Renderer(), nullptr);
    EXPECT_EQ(renderer->VoxelizeCtrl()->Renderer(), nullptr);
    const std::vector<float> positions =
        TextureFloats(static_cast<GLuint>(renderer->PositionTexture()->Handle()), size, size);
    viewport->SetGlobalIllumDetail(1);
    const std::vector<float> on = frame();

    double shadowLoss = 0, litLoss = 0;
    int shadowed = 0, lit = 0, tooBright = 0, tooDark = 0;
    std::string example;
    for (int i = 0; i < size * size; ++i) {
        const fmx::TPoint3D p(positions[i * 4], positions[i * 4 + 1], positions[i * 4 + 2]);
        const bool floor = std::abs(p.Y + 0.1f) < 0.02f && (std::abs(p.X) > 1.05f || std::abs(p.Z) > 1.05f);
        const float before = off[i * 4] + off[i * 4 + 1] + off[i * 4 + 2];
        if (!floor || before < 0.15f)
            continue;
        const float after = on[i * 4] + on[i * 4 + 1] + on[i * 4 + 2];
        const double loss = 1.0 - after / before;
        if (box.Grown(-0.25f).Meets(p, lightAt)) {
            ++shadowed;
            shadowLoss += loss;
            const bool bright = after > before * (2.0f / 3.0f) + 3.0f / 255.0f;
            const bool dark = after < before * 0.1f - 3.0f / 255.0f;
            tooBright += bright;
            tooDark += dark;
            if ((bright || dark) && example.empty())
                example = "(" + std::to_string(p.X) + ", " + std::to_string(p.Z) + ") from " + std::to_string(before) +
                          " to " + std::to_string(after);
        } else if (!box.Grown(0.75f).Meets(p, lightAt) && std::hypot(p.X, p.Z) > 3.0f) {
            ++lit;
            litLoss += loss;
        }
    }
    ASSERT_GE(shadowed, 20);
    ASSERT_GE(lit, 50);
    EXPECT_EQ(tooBright, 0) << "shadowed floor keeping more than two thirds, first at " << example;
    EXPECT_EQ(tooDark, 0) << "shadowed floor below a tenth, first at " << example;
    EXPECT_GT(shadowLoss / shadowed, litLoss / lit + 0.2);
}

} // namespace
