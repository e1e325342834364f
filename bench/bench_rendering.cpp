// The viewport's frame and its two full-screen passes at 1280 x 720 against the same work in
// plain GL calls, measured in one run on the one GL context of the process:
//   - one frame of an empty scene through the viewport (G-buffer and translucent targets
//     cleared, deferred composite, FXAA, the image read back into the frame bitmap), against
//     a hand-written frame that clears the same targets and reads back the same image, and one
//     that in addition runs the composite and FXAA programs as the viewport does;
//   - the deferred composite pass and the FXAA pass alone, against full-screen draws of the
//     same shaders.
// Every frame ends with glFinish on both sides. The outputs of each pair are compared once
// before timing; a difference stops the run.
#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Fmx.Platform.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Viewport.h"

#include "BenchSmoke.h"
#include "BenchViewportScene.h"
#include "RawGLTarget.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace zorvane;

namespace {

// A quarter of each side in the smoke run.
const int Width = zvbench::FullOrSmoke(1280, 320);
const int Height = zvbench::FullOrSmoke(720, 180);
constexpr fmx::TAlphaColor ClearColor = 0xFF336699u;

using zvbench::Minimum;

[[noreturn]] void Fail(const char* AWhat)
{
    std::fprintf(stderr, "bench_rendering: %s\n", AWhat);
    std::exit(1);
}

GLuint Texture(GLenum AInternalFormat)
{
    return zvbench::RawTexture(Width, Height, AInternalFormat, GL_CLAMP_TO_EDGE);
}

GLuint FrameBuffer(std::initializer_list<GLuint> AColors, GLuint ADepth)
{
    const GLuint buffer = zvbench::RawFrameBuffer(AColors, ADepth);
    if (!buffer)
        Fail("raw frame buffer incomplete");
    return buffer;
}

GLuint Program(const char* AVertex, const char* APixel)
{
    const GLuint program = zvbench::LinkRawProgram(AVertex, APixel, ShaderAttributeLocations);
    zvbench::SetRawIdentityMatrix(program);
    return program;
}

// The hand-written side: the same targets, formats and programs.
struct TRaw {
    GLuint Albedo = Texture(GL_RGBA8), TranslucentAlbedo = Texture(GL_RGBA16F), Alpha = Texture(GL_R16F),
           Position = Texture(GL_RGBA16F), Normals = Texture(GL_RGB16F), Emissive = Texture(GL_RGB8),
           Composite = Texture(GL_RGBA8), Output = Texture(GL_RGBA8);
    GLuint Depth = 0;
    GLuint Opaque = 0, Translucent = 0, CompositeTarget = 0, OutputTarget = 0;
    GLuint CompositeProgram = Program(CompositeVertexShaderText, CompositePixelShaderText.c_str());
    GLuint FXAAProgram = Program(FXAAVertexShaderText, FXAAPixelShaderText);
    GLuint Quad = 0;
    GLuint Block = 0;
    std::vector<std::uint8_t> Pixels = std::vector<std::uint8_t>(std::size_t(Width) * Height * 4);
    std::vector<std::uint8_t> Image = std::vector<std::uint8_t>(std::size_t(Width) * Height * 4);

    TRaw()
    {
        glCreateRenderbuffers(1, &Depth);
        glNamedRenderbufferStorage(Depth, GL_DEPTH24_STENCIL8, Width, Height);
        Opaque = FrameBuffer({Albedo, Alpha, Position, Normals, Emissive}, Depth);
        Translucent = FrameBuffer({TranslucentAlbedo, Alpha, Position, Normals, Emissive}, Depth);
        CompositeTarget = FrameBuffer({Composite}, 0);
        OutputTarget = FrameBuffer({Output}, 0);
        glCreateBuffers(1, &Quad);
        glNamedBufferData(Quad, sizeof zvbench::RawFullScreenStrip, zvbench::RawFullScreenStrip, GL_STATIC_DRAW);
        TCompositeShaderData data;
        data.Saturation = fmx::TPoint3D(0, 1.5f, 0);
        glCreateBuffers(1, &Block);
        glNamedBufferData(Block, sizeof data, &data, GL_DYNAMIC_DRAW);
        zvbench::BindRawCompositeSamplers(CompositeProgram);
        glProgramUniform1i(FXAAProgram, glGetUniformLocation(FXAAProgram, "_Input"), 1);
    }

    void ClearTargets()
    {
        const fmx::TAlphaColorF clear = fmx::TAlphaColorF::Create(ClearColor);
        const float color[4] = {clear.R, clear.G, clear.B, clear.A};
        const float zero[4] = {0, 0, 0, 0};
        const float depth = 1.0f;
        glBindFramebuffer(GL_FRAMEBUFFER, Opaque);
        glDepthMask(GL_TRUE);
        for (int i = 0; i < 5; ++i)
            glClearBufferfv(GL_COLOR, i, i < 2 ? color : zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);
        glBindFramebuffer(GL_FRAMEBUFFER, Translucent);
        glClearBufferfv(GL_COLOR, 0, zero);
        glClearBufferfv(GL_COLOR, 1, zero);
        glClearBufferfv(GL_DEPTH, 0, &depth);
    }

    void DrawQuad() { zvbench::DrawRawFullScreenStrip(Quad); }

    void CompositeDraw()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, CompositeTarget);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glUseProgram(CompositeProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, Block);
        const GLuint textures[] = {Albedo, TranslucentAlbedo, Alpha, Position, Normals, Emissive};
        glBindTextures(1, 6, textures);
        DrawQuad();
    }

    void FXAADraw()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, OutputTarget);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glUseProgram(FXAAProgram);
        glBindTextureUnit(1, Composite);
        DrawQuad();
    }

    // BGRA rows top-down, as the frame bitmap holds them.
    void ReadBack(GLuint AFrameBuffer)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
        glReadPixels(0, 0, Width, Height, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
        const std::size_t row = std::size_t(Width) * 4;
        for (int y = 0; y < Height; ++y)
            std::memcpy(Image.data() + row * std::size_t(Height - 1 - y), Pixels.data() + row * std::size_t(y), row);
    }

    void Finish()
    {
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        ForgetGLStateCache();
    }
};

struct TWorld : zvbench::TBenchViewport {
    TForwardRenderer* Renderer = nullptr;
    std::unique_ptr<TRenderPass> FXAAPass;
    std::unique_ptr<TRaw> Raw;

    TWorld() : TBenchViewport(Width, Height, ClearColor)
    {
        Renderer = dynamic_cast<TForwardRenderer*>(Viewport->MainPassRenderer());
        if (!Renderer || Renderer->Size() != fmx::TPoint(Width, Height))
            Fail("the viewport has no 1280 x 720 forward renderer");
        Raw = std::make_unique<TRaw>();
        glViewport(0, 0, Width, Height);
    }
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

// ---- one empty-scene frame -----------------------------------------------------------------

void ViewportFrame(TWorld& AWorld)
{
    AWorld.Viewport->DoOnFixedInterval(nullptr);
    glFinish();
}

void RawClearFrame(TWorld& AWorld)
{
    TRaw& raw = *AWorld.Raw;
    raw.ClearTargets();
    raw.ReadBack(raw.Opaque);
    raw.Finish();
}

void RawFullFrame(TWorld& AWorld)
{
    TRaw& raw = *AWorld.Raw;
    raw.ClearTargets();
    raw.CompositeDraw();
    raw.FXAADraw();
    raw.ReadBack(raw.OutputTarget);
    raw.Finish();
}

// The largest difference of a channel between the viewport's frame bitmap and the raw image.
int FrameDifference(TWorld& AWorld)
{
    fmx::TBitmapData data;
    fmx::TBitmap& frame = *AWorld.Viewport->FrameBitmap();
    if (!frame.Map(fmx::TMapAccess::Read, data))
        Fail("no frame bitmap");
    int worst = 0;
    for (int y = 0; y < Height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(data.Data) + std::size_t(y) * data.Pitch;
        const std::uint8_t* raw = AWorld.Raw->Image.data() + std::size_t(y) * Width * 4;
        for (int i = 0; i < Width * 4; ++i)
            worst = std::max(worst, std::abs(int(row[i]) - int(raw[i])));
    }
    frame.Unmap(data);
    return worst;
}

void CheckFrames()
{
    static const bool checked = [] {
        TWorld& world = World();
        ViewportFrame(world);
        RawClearFrame(world);
        if (FrameDifference(world) != 0)
            Fail("the cleared raw frame differs from the viewport's");
        RawFullFrame(world);
        if (FrameDifference(world) != 0)
            Fail("the composited raw frame differs from the viewport's");
        return true;
    }();
    (void)checked;
}

void BM_ViewportEmptyFrame_Engine(benchmark::State& state)
{
    CheckFrames();
    TWorld& world = World();
    for (auto _ : state)
        ViewportFrame(world);
}
BENCHMARK(BM_ViewportEmptyFrame_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_ClearAndReadBackOnly(benchmark::State& state)
{
    CheckFrames();
    TWorld& world = World();
    for (auto _ : state)
        RawClearFrame(world);
}
BENCHMARK(BM_ClearAndReadBackOnly)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_ViewportEmptyFrame_Baseline(benchmark::State& state)
{
    CheckFrames();
    TWorld& world = World();
    for (auto _ : state)
        RawFullFrame(world);
}
BENCHMARK(BM_ViewportEmptyFrame_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

// ---- the two passes alone ------------------------------------------------------------------

// The composite reads the translucent targets only when the frame's translucent list drew (a
// frame with nothing translucent skips the list): the renderer runs the list, empty, so that
// its composite takes the band below as the raw program does.
void DrawEmptyTranslucentList(TWorld& AWorld)
{
    TForwardRenderer& r = *AWorld.Renderer;
    r.BeginMainRenderPass(fmx::TMatrix3D::Identity, 45.0f);
    if (r.BeginTranslucentRendering())
        r.EndTranslucentRendering();
    r.EndMainRenderPass();
    if (!r.TranslucentDrawn())
        Fail("the renderer's translucent list did not run");
}

// A G-buffer with something to merge and edges to smooth, the same on both sides: stripes
// of colour in the albedo and a weighted translucent band. Frames clear it, so each composite
// benchmark fills it again before it measures.
void FillGBuffers(TWorld& AWorld)
{
    DrawEmptyTranslucentList(AWorld);
    std::vector<float> albedo(std::size_t(Width) * Height * 4), accum(albedo.size()),
        alpha(std::size_t(Width) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = std::size_t(y) * Width + x;
            const bool stripe = (x / 7 + y / 5) % 2 != 0;
            albedo[i * 4 + 0] = stripe ? 0.9f : 0.1f;
            albedo[i * 4 + 1] = float(x % 256) / 255.0f;
            albedo[i * 4 + 2] = float(y % 256) / 255.0f;
            albedo[i * 4 + 3] = 1.0f;
            const bool band = y > Height / 3 && y < Height / 2;
            accum[i * 4 + 0] = band ? 0.4f : 0.0f;
            accum[i * 4 + 1] = band ? 0.2f : 0.0f;
            accum[i * 4 + 2] = band ? 0.6f : 0.0f;
            accum[i * 4 + 3] = band ? 0.8f : 0.0f;
            alpha[i] = band ? 0.5f : 0.0f;
        }
    TRaw& raw = *AWorld.Raw;
    TForwardRenderer& r = *AWorld.Renderer;
    for (GLuint texture : {raw.Albedo, GLuint(r.AlbedoTexture()->Handle())})
        glTextureSubImage2D(texture, 0, 0, 0, Width, Height, GL_RGBA, GL_FLOAT, albedo.data());
    for (GLuint texture : {raw.TranslucentAlbedo, GLuint(r.TranslucentAlbedoTexture()->Handle())})
        glTextureSubImage2D(texture, 0, 0, 0, Width, Height, GL_RGBA, GL_FLOAT, accum.data());
    for (GLuint texture : {raw.Alpha, GLuint(r.AlphaTexture()->Handle())})
        glTextureSubImage2D(texture, 0, 0, 0, Width, Height, GL_RED, GL_FLOAT, alpha.data());
    const float zero[4] = {0, 0, 0, 0};
    for (GLuint texture : {raw.Emissive, GLuint(r.EmissiveTexture()->Handle()), raw.Position,
                           GLuint(r.PositionTexture()->Handle()), raw.Normals, GLuint(r.NormalsTexture()->Handle())})
        glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, zero);
}

void EngineComposite(TWorld& AWorld)
{
    TRenderContext context;
    AWorld.Renderer->BeginMainRenderPass(fmx::TMatrix3D::Identity, 45.0f);
    AWorld.Renderer->Composite(&context);
    AWorld.Renderer->EndMainRenderPass();
    glFinish();
}

void RawComposite(TWorld& AWorld)
{
    AWorld.Raw->CompositeDraw();
    AWorld.Raw->Finish();
}

void EngineFXAA(TWorld& AWorld)
{
    TRenderContext context;
    AWorld.Renderer->EngineContext()->ExecuteRenderPass(AWorld.FXAAPass.get(), &context);
    glFinish();
}

void RawFXAA(TWorld& AWorld)
{
    AWorld.Raw->FXAADraw();
    AWorld.Raw->Finish();
}

int TextureDifference(GLuint AA, GLuint AB)
{
    return zvbench::RawTextureDifference(AA, AB, Width, Height);
}

// The main renderer stops after its composite (no FXAA of its own); the FXAA pass runs on
// its own over the composite image.
void CheckPasses()
{
    static const bool checked = [] {
        CheckFrames();
        TWorld& world = World();
        world.Viewport->SetFXAA(0);
        FillGBuffers(world);
        TZorvaneRenderPassFXAA& fxaa = *world.Renderer->FXAACtrl();
        fxaa.SetIterations(1);
        fxaa.SetCompositeInputTexture(world.Renderer->CompositeTexture()->ZorvaneTexture());
        world.FXAAPass = fxaa.CreateRenderPassInstance(fxaa.Renderer()->EngineContext());
        EngineComposite(world);
        RawComposite(world);
        if (TextureDifference(GLuint(world.Renderer->CompositeTexture()->ZorvaneTexture()->Handle()),
                              world.Raw->Composite) > 1)
            Fail("the raw composite differs from the pass's");
        EngineFXAA(world);
        RawFXAA(world);
        if (TextureDifference(GLuint(fxaa.GetFinalOutputTexture()->Handle()), world.Raw->Output) > 1)
            Fail("the raw FXAA differs from the pass's");
        return true;
    }();
    (void)checked;
}

void BM_DeferredCompositePass_Engine(benchmark::State& state)
{
    CheckPasses();
    TWorld& world = World();
    FillGBuffers(world);
    for (auto _ : state)
        EngineComposite(world);
}
BENCHMARK(BM_DeferredCompositePass_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_DeferredCompositePass_Baseline(benchmark::State& state)
{
    CheckPasses();
    TWorld& world = World();
    FillGBuffers(world);
    for (auto _ : state)
        RawComposite(world);
}
BENCHMARK(BM_DeferredCompositePass_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_FXAAPass_Engine(benchmark::State& state)
{
    CheckPasses();
    TWorld& world = World();
    for (auto _ : state)
        EngineFXAA(world);
}
BENCHMARK(BM_FXAAPass_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_FXAAPass_Baseline(benchmark::State& state)
{
    CheckPasses();
    TWorld& world = World();
    for (auto _ : state)
        RawFXAA(world);
}
BENCHMARK(BM_FXAAPass_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
