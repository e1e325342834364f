// The engine context's per-frame paths on the real GL context: frame-buffer binds and clears,
// the scene protocol and one render pass, each against the GL calls a hand-written program
// would issue for the same effect.

#include "Fmx.Log.h"
#include "RawGLTarget.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"
#include "Zorvane.Context.Rendering.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

constexpr int Size = 256;

// The engine's start-up and one texture context of Size x Size with depth.
struct TEngine {
    fmx::TTexture Texture;
    fmx::TContext3DPtr Context;

    TEngine()
    {
        fmx::Log::SetSink([](std::string_view) {}); // the start-up's driver lines
        RegisterContextLayer();
        if (!ContextOpenGLWindowsClass()->Valid())
            throw std::runtime_error("no GL context");
        Texture.SetSize(Size, Size);
        Context = fmx::TContextManager::CreateFromTexture(&Texture, fmx::TMultisample::None, true);
    }
    TZorvaneContext* Engine() const { return static_cast<TZorvaneContext*>(Context.get()); }
};

TEngine& Engine()
{
    static TEngine engine;
    return engine;
}

using zvbench::TRawTarget;

// ---- frame-buffer bind and unbind ---------------------------------------------------------

void BM_FrameBufferBind_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TZorvaneContext* context = Engine().Engine();
    TFrameBufferObject* buffer = context->DefaultFrameBuf();
    for (auto _ : state) {
        buffer->Bind(context);
        buffer->Unbind(context);
    }
}

void BM_FrameBufferBind_Baseline(benchmark::State& state)
{
    Engine();
    TRawTarget target(Size, Size);
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.FrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, target.FrameBuffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- clearing colour and depth -------------------------------------------------------------

const fmx::TAlphaColorF ClearColor(0.2f, 0.3f, 0.4f, 1.0f);

// The first texel of a texture's level 0, RGBA.
std::uint32_t FirstTexel(GLuint ATexture)
{
    std::vector<std::uint32_t> texels(Size * Size);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(texels.size() * 4), texels.data());
    return texels[0];
}

// Once per run: both sides' clears leave the same colour (an error text when they do not).
const std::string& ClearMismatch()
{
    static const std::string mismatch = [] {
        zorvane::ForgetGLStateCache();
        TZorvaneContext* context = Engine().Engine();
        TFrameBufferObject* buffer = context->DefaultFrameBuf();
        buffer->Bind(context);
        buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, ClearColor, 1.0f, 0, false);
        buffer->Unbind(context);
        const std::uint32_t engine =
            FirstTexel(GLuint(buffer->GetTextureByRenderTarget(TRenderTarget::Color_0)->Handle()));
        TRawTarget target(Size, Size);
        glBindFramebuffer(GL_FRAMEBUFFER, target.FrameBuffer);
        const GLfloat color[4] = {ClearColor.R, ClearColor.G, ClearColor.B, ClearColor.A};
        glClearBufferfv(GL_COLOR, 0, color);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        zorvane::ForgetGLStateCache();
        return engine == FirstTexel(target.Texture) ? std::string() : std::string("the two clears differ");
    }();
    return mismatch;
}

void BM_FrameBufferClear_Engine(benchmark::State& state)
{
    if (!ClearMismatch().empty())
        return state.SkipWithError(ClearMismatch().c_str());
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TZorvaneContext* context = Engine().Engine();
    TFrameBufferObject* buffer = context->DefaultFrameBuf();
    buffer->Bind(context);
    const fmx::TAlphaColorF color = ClearColor;
    for (auto _ : state)
        buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, color, 1.0f, 0, false);
    glFinish();
    buffer->Unbind(context);
}

// The baselines' work of one iteration out of line (callgrind counts its instructions by name,
// as it counts the engine's by the engine's functions).
[[gnu::noinline]] void RawClear(const GLfloat* AColor, const GLfloat& ADepth)
{
    glClearBufferfv(GL_COLOR, 0, AColor);
    glClearBufferfv(GL_DEPTH, 0, &ADepth);
}

void BM_FrameBufferClear_Baseline(benchmark::State& state)
{
    if (!ClearMismatch().empty())
        return state.SkipWithError(ClearMismatch().c_str());
    TRawTarget target(Size, Size);
    glBindFramebuffer(GL_FRAMEBUFFER, target.FrameBuffer);
    const GLfloat color[4] = {ClearColor.R, ClearColor.G, ClearColor.B, ClearColor.A};
    const GLfloat depth = 1.0f;
    for (auto _ : state)
        RawClear(color, depth);
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- a scene: begin (viewport, default frame buffer) and end --------------------------------

// Both sides start from an outer viewport other than the scene's (as a view's differs from a
// pass's): each scene sets the viewport at its begin and puts the outer one back at its end.
constexpr TZorvaneContextSize OuterViewport{0, 0, Size / 2, Size / 2};

void BM_Scene_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TZorvaneContext* context = Engine().Engine();
    context->SetContextSize(OuterViewport);
    for (auto _ : state) {
        context->BeginSceneRendering();
        context->EndSceneRendering();
    }
}

[[gnu::noinline]] void RawScene(GLuint AFrameBuffer)
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, Size, Size);
    glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
}

void BM_Scene_Baseline(benchmark::State& state)
{
    Engine();
    TRawTarget target(Size, Size);
    glViewport(OuterViewport.X, OuterViewport.Y, OuterViewport.Width, OuterViewport.Height);
    for (auto _ : state)
        RawScene(target.FrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---- one render pass of three iterations -----------------------------------------------------

// A controller that renders at the context's size and does nothing itself.
class TIdleController : public IZorvaneRenderPassController {
public:
    bool Enabled() const override { return true; }
    void SetEnabled(bool) override {}
    std::string Id() const override { return "idle"; }
    TRenderPassType _Type() const override { return TRenderPassType::Pre; }
    TRenderPassMethod Method() const override { return TRenderPassMethod::RenderListToFBO; }
    TRenderPassRenderingProc RenderProc() const override { return TRenderPassRenderingProc::DefaultRendering; }
    std::int32_t Iterations() const override { return 3; }
    fmx::TMaterialSource* Shader() const override { return nullptr; }
    bool IsPrimitivesKindSupported(std::uint8_t) override { return true; }
    void IncFrameCount() override { ++Frames; }
    void SkipRendering() override {}
    bool RenderingSkipped() const override { return false; }
    void ResetSkippedRendering() override {}
    void BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor, float, std::uint32_t) override {}
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D*, std::int32_t AWidth, std::int32_t AHeight) override
    {
        return {AWidth, AHeight};
    }
    void EndRenderPassRendering(fmx::TContext3D*) override {}
    fmx::TTexture* GetOutputTexture() override { return nullptr; }
    void RenderToContext(fmx::TContext3D*, fmx::TTexture*, const fmx::TRect&, const fmx::TPoint&) override {}

    std::uint64_t Frames = 0;
};

void BM_RenderPass_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TZorvaneContext* context = Engine().Engine();
    TIdleController controller;
    TRenderPass pass(context, &controller);
    std::uint64_t rendered = 0;
    pass.SetOnBeginRendering([&](fmx::TContext3D*, std::int32_t, TRenderPass*) { ++rendered; });
    TRenderContext renderContext = TRenderContext::Create(
        context, nullptr, [&](PRenderContext) { benchmark::DoNotOptimize(rendered); }, nullptr);
    context->SetContextSize(OuterViewport);
    for (auto _ : state)
        context->ExecuteRenderPass(&pass, &renderContext);
    benchmark::DoNotOptimize(rendered);
}

// What the pass machinery amounts to in GL: the viewport saved, set and put back.
[[gnu::noinline]] void RawPass(std::uint64_t& ARendered)
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, Size, Size);
    for (int i = 0; i < 3; ++i)
        benchmark::DoNotOptimize(++ARendered);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

void BM_RenderPass_Baseline(benchmark::State& state)
{
    Engine();
    std::uint64_t rendered = 0;
    glViewport(OuterViewport.X, OuterViewport.Y, OuterViewport.Width, OuterViewport.Height);
    for (auto _ : state)
        RawPass(rendered);
}

// ---- what single GL calls cost on this driver ------------------------------------------------
// Not pairs: the cost of each read the engine's checks make, and of the calls next to them, on
// the bound engine frame buffer: what the error and completeness checks behind the context
// pairs' ratios (RESULTS.md) cost.

enum class TGLCall { GetError, CheckStatus, GetViewport, SetViewport, BindSameFrameBuffer, EngineErrorCheck };

void BM_GLCallCost(benchmark::State& state)
{
    zorvane::ForgetGLStateCache();
    TZorvaneContext* context = Engine().Engine();
    TFrameBufferObject* buffer = context->DefaultFrameBuf();
    buffer->Bind(context);
    const auto call = static_cast<TGLCall>(state.range(0));
    const GLuint name = buffer->Handle();
    GLint viewport[4] = {};
    for (auto _ : state) {
        switch (call) {
        case TGLCall::GetError: benchmark::DoNotOptimize(glGetError()); break;
        case TGLCall::CheckStatus: benchmark::DoNotOptimize(glCheckFramebufferStatus(GL_FRAMEBUFFER)); break;
        case TGLCall::GetViewport:
            glGetIntegerv(GL_VIEWPORT, viewport);
            benchmark::DoNotOptimize(viewport);
            break;
        case TGLCall::SetViewport: glViewport(0, 0, Size, Size); break;
        case TGLCall::BindSameFrameBuffer: glBindFramebuffer(GL_FRAMEBUFFER, name); break;
        case TGLCall::EngineErrorCheck: benchmark::DoNotOptimize(TZorvaneContext::HasAnyErrors()); break;
        }
    }
    buffer->Unbind(context);
    static const char* const names[] = {"glGetError", "glCheckFramebufferStatus", "glGetIntegerv(GL_VIEWPORT)",
                                        "glViewport", "glBindFramebuffer(bound)", "TZorvaneContext::HasAnyErrors"};
    state.SetLabel(names[state.range(0)]);
}

} // namespace

BENCHMARK(BM_FrameBufferBind_Engine);
BENCHMARK(BM_FrameBufferBind_Baseline);
BENCHMARK(BM_FrameBufferClear_Engine);
BENCHMARK(BM_FrameBufferClear_Baseline);
BENCHMARK(BM_Scene_Engine);
BENCHMARK(BM_Scene_Baseline);
BENCHMARK(BM_RenderPass_Engine);
BENCHMARK(BM_RenderPass_Baseline);
BENCHMARK(BM_GLCallCost)->DenseRange(0, 5);

BENCHMARK_MAIN();
