// The light and mirror passes on a scene of 50 cubes: a 1024 x 1024 shadow map and a 1024 x
// 1024 variance map of a directional light, and one 640 x 360 mirror pass (a legacy renderer:
// one colour target and depth), each against plain GL drawing the same meshes from buffers of
// their own with the same program texts into targets of the same formats, in the same run on
// the one GL context of the process. Every pass ends with glFinish on both sides.
//
// The plain side works as a hand-written program would: matrices computed before the frame,
// uniforms at locations found once, one vertex array a cube. The engine's side is a whole pass
// as the frame runs it: the light's (or the mirror's) view and the projection once, the clear,
// the scene's list with the pass material applied to each cube (the mirror's cubes draw with
// their own material, one flat colour each).
//
// The outputs of each pair are compared once per run before timing: depths and moments within
// 1e-3, colours within 2/255, all but 1% of the drawn texels (a texel on an edge may fall to
// the other side); a difference stops the run.
//
// The threads of the software rasteriser come from LP_NUM_THREADS (bench/README.md).
#include "Fmx.Shaders.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"
#include "Zorvane.Controller.Passes.Reflection.h"
#include "Zorvane.Controller.Passes.SMStoreDepth.h"
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Light.h"
#include "Zorvane.Viewport.h"

#include "BenchViewportScene.h"
#include "RawGLTarget.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

constexpr int MapSize = 1024;
constexpr int Width = 640;
constexpr int Height = 360;
constexpr int CubeCount = 50;

using zvbench::Minimum;

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_rendering_shadows: %s\n", AWhat.c_str());
    std::exit(1);
}

// ---- the cubes' own material: one colour through the model-view-projection matrix ----------

const char* const FlatVertexText = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
void main()
{
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

const char* const FlatPixelText = R"(#version 430
uniform vec4 _Color;
layout (location = 0) out vec4 o_FragColor;
void main()
{
    o_FragColor = _Color;
}
)";

// One pair of shaders for every cube, as the plain side has one program.
std::shared_ptr<fmx::TContextShader> FlatShader(fmx::TContextShaderKind AKind)
{
    using K = fmx::TContextShaderVariableKind;
    static const std::shared_ptr<fmx::TContextShader> vertex = std::make_shared<fmx::TContextShader>(
        "bench-flat.fvs", fmx::TContextShaderKind::VertexShader, std::string(),
        std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
            fmx::TContextShaderArch::GLSL, std::string(FlatVertexText), {{"ModelViewProjMatrix", K::Matrix, 0, 4}})});
    static const std::shared_ptr<fmx::TContextShader> pixel = std::make_shared<fmx::TContextShader>(
        "bench-flat.fps", fmx::TContextShaderKind::PixelShader, std::string(),
        std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
            fmx::TContextShaderArch::GLSL, std::string(FlatPixelText), {{"Color", K::Vector, 0, 1}})});
    return AKind == fmx::TContextShaderKind::VertexShader ? vertex : pixel;
}

class TFlatMaterial : public fmx::TCustomMaterial {
public:
    explicit TFlatMaterial(fmx::TAlphaColorF AColor) : FColor(AColor)
    {
        FVertexShader = FlatShader(fmx::TContextShaderKind::VertexShader);
        FPixelShader = FlatShader(fmx::TContextShaderKind::PixelShader);
    }
    const fmx::TAlphaColorF& Color() const { return FColor; }

protected:
    void DoApply(fmx::TContext3D& AContext) override
    {
        auto& context = static_cast<TZorvaneContext&>(AContext);
        if (!FProgram.Use(context, FVertexShader.get(), FPixelShader.get(), {"ModelViewProjMatrix", "Color"}) ||
            !FProgram.Variable(0) || !FProgram.Variable(1))
            Fail("the cubes' program has no matrix or colour");
        context.SetShaderVariable(*FProgram.Variable(0), context.CurrentModelViewProjectionMatrix());
        const fmx::TVector3D color(FColor.R, FColor.G, FColor.B, FColor.A);
        context.SetShaderVariable(*FProgram.Variable(1), std::span<const fmx::TVector3D>(&color, 1));
    }

private:
    fmx::TAlphaColorF FColor;
    TPassProgram FProgram;
};

class TFlatSource : public fmx::TMaterialSource {
public:
    TFlatSource(fmx::TComponent* AOwner, fmx::TAlphaColorF AColor) : fmx::TMaterialSource(AOwner), FColor(AColor) {}

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return fmx::TMaterial::Create<TFlatMaterial>(FColor); }

private:
    fmx::TAlphaColorF FColor;
};

// ---- the plain side ------------------------------------------------------------------------

// A cube as a hand-written program keeps it: a vertex array of positions, its model matrix and
// its colour.
struct TPlainCube {
    GLuint VertexArray = 0, Vertices = 0, Indices = 0;
    GLsizei IndexCount = 0;
    GLenum IndexType = GL_UNSIGNED_SHORT;
    fmx::TMatrix3D Model;
    fmx::TAlphaColorF Color;
};

TPlainCube PlainCube(TZorvaneCube& ACube, const fmx::TAlphaColorF& AColor)
{
    TMeshDef* def = ACube.MeshDef();
    if (!def || !def->VertexSource() || !def->IndexSource())
        Fail("a cube without geometry in its definition");
    const fmx::TVertexBuffer& vertices = *def->VertexSource();
    const fmx::TIndexBuffer& indices = *def->IndexSource();
    TPlainCube cube;
    glCreateVertexArrays(1, &cube.VertexArray);
    glCreateBuffers(1, &cube.Vertices);
    glNamedBufferStorage(cube.Vertices, GLsizeiptr(vertices.Size()), vertices.Buffer(), 0);
    glCreateBuffers(1, &cube.Indices);
    glNamedBufferStorage(cube.Indices, GLsizeiptr(indices.Size()), indices.Buffer(), 0);
    glVertexArrayVertexBuffer(cube.VertexArray, 0, cube.Vertices, 0, vertices.VertexSize());
    glVertexArrayElementBuffer(cube.VertexArray, cube.Indices);
    for (const fmx::TVertexElement& element : vertices.GetVertexDeclarations())
        if (element.Format == fmx::TVertexFormat::Vertex) {
            glEnableVertexArrayAttrib(cube.VertexArray, 0);
            glVertexArrayAttribFormat(cube.VertexArray, 0, 3, GL_FLOAT, GL_FALSE, GLuint(element.Offset));
            glVertexArrayAttribBinding(cube.VertexArray, 0, 0);
        }
    cube.IndexCount = indices.Length();
    cube.IndexType = indices.IndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    cube.Model = ACube.GetMeshMatrix() * ACube.AbsoluteMatrix();
    cube.Color = AColor;
    return cube;
}

// One target of a pass drawn in plain GL: a colour texture of the pass's format, a depth
// render buffer, a program and each cube's model-view-projection matrix of the pass's view.
struct TPlainPass {
    GLsizei TargetWidth = 0, TargetHeight = 0;
    GLuint Texture = 0, Depth = 0, FrameBuffer = 0, Program = 0;
    GLint Matrix = -1, Color = -1;
    std::vector<fmx::TMatrix3D> Matrices;

    TPlainPass(GLsizei AWidth, GLsizei AHeight, GLenum AFormat, GLint AWrap, const char* AVertex, const char* APixel)
        : TargetWidth(AWidth), TargetHeight(AHeight)
    {
        Texture = zvbench::RawTexture(AWidth, AHeight, AFormat, AWrap);
        glCreateRenderbuffers(1, &Depth);
        glNamedRenderbufferStorage(Depth, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        FrameBuffer = zvbench::RawFrameBuffer({Texture}, Depth);
        if (!FrameBuffer)
            Fail("raw frame buffer incomplete");
        Program = zvbench::LinkRawProgram(AVertex, APixel, ShaderAttributeLocations);
        Matrix = glGetUniformLocation(Program, "_ModelViewProjMatrix");
        Color = glGetUniformLocation(Program, "_Color");
    }

    void TakeView(const std::vector<TPlainCube>& ACubes, const fmx::TMatrix3D& AView, const fmx::TMatrix3D& AProjection)
    {
        Matrices.clear();
        for (const TPlainCube& cube : ACubes)
            Matrices.push_back(cube.Model * AView * AProjection);
    }

    void Run(const std::vector<TPlainCube>& ACubes, const fmx::TAlphaColorF& AClear) const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        glViewport(0, 0, TargetWidth, TargetHeight);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glClearColor(AClear.R, AClear.G, AClear.B, AClear.A);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glUseProgram(Program);
        for (std::size_t i = 0; i < ACubes.size(); ++i) {
            glUniformMatrix4fv(Matrix, 1, GL_FALSE, Matrices[i].Data());
            if (Color >= 0)
                glUniform4f(Color, ACubes[i].Color.R, ACubes[i].Color.G, ACubes[i].Color.B, ACubes[i].Color.A);
            glBindVertexArray(ACubes[i].VertexArray);
            glDrawElements(GL_TRIANGLES, ACubes[i].IndexCount, ACubes[i].IndexType, nullptr);
        }
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        ForgetGLStateCache();
    }
};

// ---- the world -----------------------------------------------------------------------------

enum TPair : int { ShadowMap, VarianceMap, Mirror };

struct TWorld : zvbench::TBenchViewport {
    std::vector<TZorvaneCube*> Cubes;
    std::vector<TPlainCube> PlainCubes;
    TZorvaneRenderPassSMStoreDepth* Shadow = nullptr;
    TZorvaneRenderPassVSMStoreDepth* Variance = nullptr;
    TZorvaneRenderPassReflection* Reflection = nullptr;
    std::array<TRenderPass*, 3> Registered{};
    std::array<std::unique_ptr<TPlainPass>, 3> Plain;
    TRenderContext RenderContext;

    TWorld() : TBenchViewport(Width, Height, 0xFF000000u)
    {
        // The camera above the cubes, looking down at the mirror below them.
        auto* aim = fmx::Create<fmx::TDummy>(Scene.get());
        aim->SetParent(Viewport);
        auto* camera = fmx::Create<fmx::TCamera>(Scene.get());
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, -14, -22});
        camera->SetTarget(aim);
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        // A sun shining down and ahead, (0, 0.71, 0.71).
        auto* light = fmx::Create<TZorvaneLight>(Scene.get());
        light->SetParent(Viewport);
        light->Position()->SetPoint({0, -25, -25});
        light->RotationAngle()->SetX(-45);
        if (light->AbsoluteDirection().Distance(fmx::TPoint3D(0, 1, 1).Normalize()) > 1e-4f)
            Fail("the light does not shine down and ahead");
        // Ten by five cubes above the mirror plane y = 0, in colours of their own.
        for (int i = 0; i < CubeCount; ++i) {
            const fmx::TAlphaColorF color(0.2f + 0.08f * float(i % 10), 0.3f + 0.12f * float(i / 10),
                                          0.9f - 0.015f * float(i), 1.0f);
            auto* cube = fmx::Create<TZorvaneCube>(Scene.get());
            cube->SetParent(Viewport);
            cube->SetWidth(1.2f);
            cube->SetHeight(1.2f + 0.1f * float(i % 4));
            cube->SetDepth(1.2f);
            cube->Position()->SetPoint(
                {-9.0f + 2.0f * float(i % 10), -1.0f - 0.5f * float(i % 3), -4.0f + 2.0f * float(i / 10)});
            cube->SetMaterialSource(fmx::Create<TFlatSource>(Scene.get(), color));
            // Every pass draws every cube, as the plain side does.
            cube->SetFrustumCullingCheck(false);
            Cubes.push_back(cube);
        }

        Shadow = fmx::Create<TZorvaneRenderPassSMStoreDepth>(Scene.get(), std::string("shadow"));
        Shadow->SetViewport(Viewport);
        Shadow->SetLight(light);
        Variance = fmx::Create<TZorvaneRenderPassVSMStoreDepth>(Scene.get(), std::string("variance"));
        Variance->SetViewport(Viewport);
        Variance->SetLight(light);
        Reflection = fmx::Create<TZorvaneRenderPassReflection>(Scene.get(), std::string("mirror"));
        Reflection->SetViewport(Viewport);
        Reflection->SetRendererType(TRendererType::LegacyRenderer);
        Reflection->SetMirrorSize(30);
        RenderContext = TRenderContext::Create(
            nullptr, Viewport, [this](PRenderContext AContext) { Viewport->RenderLists(AContext); },
            [this](PRenderContext AContext) { Viewport->RenderRenderList(AContext); });

        // One whole frame makes every program, buffer and target.
        Viewport->DoOnFixedInterval(nullptr);
        glFinish();
        if (Shadow->MapSize() != fmx::TPoint(MapSize, MapSize) || Variance->MapSize() != fmx::TPoint(MapSize, MapSize))
            Fail("a light map is not 1024 x 1024");
        if (Reflection->ViewportSize() != fmx::TPoint(Width, Height) || !Reflection->Mirror().Succeeded)
            Fail("the mirror pass is not 640 x 360 or sees no mirror");
        auto* context = static_cast<TZorvaneContext*>(Viewport->Context());
        for (int i = 0; i < 3; ++i) {
            TRenderPass* pass = nullptr;
            if (!context->RenderPasses()->TryGetValue(Controller(i).Id(), pass) || !pass)
                Fail("a pass is not registered");
            Registered[std::size_t(i)] = pass;
        }

        for (TZorvaneCube* cube : Cubes)
            PlainCubes.push_back(
                PlainCube(*cube, static_cast<TFlatMaterial*>(cube->MaterialSource()->Material())->Color()));
        Plain[ShadowMap] = std::make_unique<TPlainPass>(MapSize, MapSize, GL_R16F, GL_CLAMP_TO_BORDER,
                                                        CustomDepthVertexShaderText, CustomDepthPixelShaderText);
        Plain[ShadowMap]->TakeView(PlainCubes, Shadow->ViewMatrix(), Shadow->ProjMatrix());
        Plain[VarianceMap] =
            std::make_unique<TPlainPass>(MapSize, MapSize, GL_RG16F, GL_CLAMP_TO_BORDER,
                                         CustomDepthClipZVertexShaderText, VSMStoreDepthPixelShaderText);
        Plain[VarianceMap]->TakeView(PlainCubes, Variance->ViewMatrix(), Variance->ProjMatrix());
        Plain[Mirror] =
            std::make_unique<TPlainPass>(Width, Height, GL_RGBA8, GL_CLAMP_TO_EDGE, FlatVertexText, FlatPixelText);
        Plain[Mirror]->TakeView(PlainCubes, Reflection->ViewMatrix(), Reflection->ProjMatrix());
    }

    TZorvaneRenderPassController& Controller(int APair) const
    {
        if (APair == ShadowMap)
            return *Shadow;
        if (APair == VarianceMap)
            return *Variance;
        return *Reflection;
    }
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

void EnginePass(TWorld& AWorld, int APair)
{
    static_cast<TZorvaneContext*>(AWorld.Viewport->Context())
        ->ExecuteRenderPass(AWorld.Registered[std::size_t(APair)], &AWorld.RenderContext);
    glFinish();
}

void PlainPass(TWorld& AWorld, int APair)
{
    // The depth maps clear to the pass's clear colour's red and green, 0; the mirror to the
    // viewport's black.
    AWorld.Plain[std::size_t(APair)]->Run(AWorld.PlainCubes, fmx::TAlphaColorF(0, 0, 0, 1));
}

// The texels of a texture as floats (RGBA).
std::vector<float> Floats(GLuint ATexture, int AWidth, int AHeight)
{
    std::vector<float> texels(std::size_t(AWidth) * std::size_t(AHeight) * 4);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
    return texels;
}

void CheckPairs()
{
    static const bool checked = [] {
        TWorld& world = World();
        const char* names[3] = {"shadow map", "variance map", "mirror"};
        for (int pair = 0; pair < 3; ++pair) {
            EnginePass(world, pair);
            PlainPass(world, pair);
            const TPlainPass& plain = *world.Plain[std::size_t(pair)];
            const int width = plain.TargetWidth, height = plain.TargetHeight;
            const auto engineTexture = GLuint(world.Controller(pair).GetOutputTexture()->Handle());
            const std::vector<float> engine = Floats(engineTexture, width, height);
            const std::vector<float> raw = Floats(plain.Texture, width, height);
            // Colours within 2/255, depths and moments within 1e-3.
            const float tolerance = pair == Mirror ? 2.5f / 255 : 1e-3f;
            std::size_t drawn = 0, differing = 0;
            for (std::size_t i = 0; i < engine.size(); i += 4) {
                float worst = 0;
                for (std::size_t c = 0; c < 3; ++c)
                    worst = std::max(worst, std::fabs(engine[i + c] - raw[i + c]));
                drawn += raw[i] != 0 || raw[i + 1] != 0 || raw[i + 2] != 0 ? 1 : 0;
                differing += worst > tolerance ? 1 : 0;
            }
            std::fprintf(stderr, "%s: %zu of %zu drawn texels differ\n", names[pair], differing, drawn);
            if (drawn < engine.size() / 4 / 20 || differing > drawn / 100)
                Fail(std::string("the plain ") + names[pair] + " differs from the pass's");
        }
        return true;
    }();
    (void)checked;
}

template <int Pair>
void BM_Engine(benchmark::State& state)
{
    CheckPairs();
    TWorld& world = World();
    for (auto _ : state)
        EnginePass(world, Pair);
}

template <int Pair>
void BM_Baseline(benchmark::State& state)
{
    CheckPairs();
    TWorld& world = World();
    for (auto _ : state)
        PlainPass(world, Pair);
}

BENCHMARK(BM_Engine<ShadowMap>)
    ->Name("BM_ShadowMapPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<ShadowMap>)
    ->Name("BM_ShadowMapPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Engine<VarianceMap>)
    ->Name("BM_VarianceMapPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<VarianceMap>)
    ->Name("BM_VarianceMapPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Engine<Mirror>)
    ->Name("BM_MirrorPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<Mirror>)
    ->Name("BM_MirrorPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
