// The three blurs of the blur pass at 1280 x 720 (the radial blur once, the fast and the
// Gaussian blur in their two ping-pong iterations, across then down) against full-screen draws
// of the same program texts between two textures in plain GL, measured in the same run on the
// one GL context of the process. Every pass ends with glFinish on both sides.
//
// The engine clears each target before it draws into it (its draws blend over the target:
// the context's default blending of draw buffer 0); the plain side draws with blending off and
// needs no clear. The outputs of each pair are compared once before timing (within 1/255 a
// channel); a difference stops the run.
//
// The threads of the software rasteriser come from LP_NUM_THREADS (bench/README.md).
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.CustomBlur.h"
#include "Zorvane.Controller.Passes.FXAA.h"

#include "BenchSmoke.h"
#include "BenchViewportScene.h"
#include "RawGLTarget.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// A quarter of each side in the smoke run.
const int Width = zvbench::FullOrSmoke(1280, 320);
const int Height = zvbench::FullOrSmoke(720, 180);
// The amount of every blur: the radial blur's default.
constexpr float Amount = 3.0f;

using zvbench::Minimum;

[[noreturn]] void Fail(const char* AWhat)
{
    std::fprintf(stderr, "bench_rendering_blur: %s\n", AWhat);
    std::exit(1);
}

// Stripes of colour with a translucent band: edges to blur in both directions.
std::vector<std::uint8_t> InputPixels()
{
    std::vector<std::uint8_t> pixels(std::size_t(Width) * Height * 4);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * Width + x) * 4];
            const bool stripe = (x / 9 + y / 7) % 2 != 0;
            p[0] = stripe ? 230 : 20;
            p[1] = std::uint8_t(x % 256);
            p[2] = std::uint8_t(y % 256);
            p[3] = y > Height / 3 && y < Height / 2 ? 128 : 255;
        }
    return pixels;
}

// The pass that hands the blurs their input.
class TInputPass : public TZorvaneRenderPassController {
public:
    using TZorvaneRenderPassController::TZorvaneRenderPassController;
    fmx::TTexture* Texture = nullptr;
    fmx::TTexture* GetOutputTexture() override { return Texture; }
};

// As the engine's input texture: the engine's default wrap.
GLuint RawTexture()
{
    return zvbench::RawTexture(Width, Height, GL_RGBA8, GL_REPEAT);
}

// One blur in plain GL: its programs, and the draws across (into the second texture) and down
// (into the output), or the one radial draw.
struct TRawBlur {
    TPassBlurType Type;
    GLuint Across = 0, Down = 0;
    GLuint Second = RawTexture(), Output = RawTexture();
    GLuint SecondTarget = 0, OutputTarget = 0;

    explicit TRawBlur(TPassBlurType AType) : Type(AType)
    {
        Across = Program(TPassBlurMode::Horizontal);
        Down = AType == TPassBlurType::RadialBlur ? 0 : Program(TPassBlurMode::Vertical);
        // The second texture is read at texel centres and, like the engine's, clamped.
        glTextureParameteri(Second, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(Second, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        SecondTarget = zvbench::RawFrameBuffer({Second}, 0);
        OutputTarget = zvbench::RawFrameBuffer({Output}, 0);
        if (!SecondTarget || !OutputTarget)
            Fail("raw frame buffer incomplete");
        if (Type == TPassBlurType::RadialBlur) {
            glProgramUniform2f(Across, glGetUniformLocation(Across, "_Radius"), 4.0f * Amount / Width,
                               4.0f * Amount / Height);
            glProgramUniform1f(Across, glGetUniformLocation(Across, "_Exposure"), 1.0f);
        } else {
            glProgramUniform1f(Across, glGetUniformLocation(Across, "_Width"), Width / Amount);
            glProgramUniform1f(Down, glGetUniformLocation(Down, "_Width"), Height / Amount);
        }
    }

    GLuint Program(TPassBlurMode AMode) const
    {
        const GLuint program = zvbench::LinkRawProgram(FXAAVertexShaderText, BlurPixelShaderText(Type, AMode).c_str(),
                                                       ShaderAttributeLocations);
        zvbench::SetRawIdentityMatrix(program);
        glProgramUniform1i(program, glGetUniformLocation(program, "_Input"), 0);
        return program;
    }

    static void Draw(GLuint ATarget, GLuint AProgram, GLuint AInput, GLuint AQuad)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, ATarget);
        glUseProgram(AProgram);
        glBindTextureUnit(0, AInput);
        zvbench::DrawRawFullScreenStrip(AQuad);
    }

    void Run(GLuint AInput, GLuint AQuad) const
    {
        glViewport(0, 0, Width, Height);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        if (Type == TPassBlurType::RadialBlur) {
            Draw(OutputTarget, Across, AInput, AQuad);
        } else {
            Draw(SecondTarget, Across, AInput, AQuad);
            Draw(OutputTarget, Down, Second, AQuad);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        ForgetGLStateCache();
    }
};

struct TWorld : zvbench::TBenchViewport {
    std::unique_ptr<TZorvaneTexture> Input;
    TInputPass* InputPass = nullptr;
    TZorvaneRenderPassBlur* Passes[3] = {};
    std::unique_ptr<TRenderPass> Instances[3];
    std::unique_ptr<TRawBlur> Raw[3];
    GLuint RawInput = RawTexture();
    GLuint Quad = 0;

    TWorld() : TBenchViewport(Width, Height, 0xFF000000u)
    {
        const std::vector<std::uint8_t> pixels = InputPixels();
        Input = TZorvaneTexture::Create();
        Input->SetStyle({fmx::TTextureStyle::RenderTarget});
        Input->SetSize(Width, Height);
        Input->Initialize();
        for (GLuint texture : {GLuint(Input->Handle()), RawInput})
            glTextureSubImage2D(texture, 0, 0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        InputPass = fmx::Create<TInputPass>(Scene.get(), "input");
        InputPass->Texture = Input.get();
        glCreateBuffers(1, &Quad);
        glNamedBufferData(Quad, sizeof zvbench::RawFullScreenStrip, zvbench::RawFullScreenStrip, GL_STATIC_DRAW);
        const TPassBlurType types[3] = {TPassBlurType::RadialBlur, TPassBlurType::FastBlur,
                                        TPassBlurType::GaussianBlur};
        for (int i = 0; i < 3; ++i) {
            TZorvaneRenderPassBlur& pass = *fmx::Create<TZorvaneRenderPassBlur>(Viewport, "blur" + std::to_string(i));
            pass.SetBlurType(types[i]);
            pass.SetBlurAmount(Amount);
            pass.SetInputPass(InputPass);
            if (!pass.Renderer() || pass.Renderer()->Size() != fmx::TPoint(Width, Height))
                Fail("a blur pass has no 1280 x 720 renderer");
            Passes[i] = &pass;
            Instances[i] = pass.CreateRenderPassInstance(pass.Renderer()->EngineContext());
            Raw[i] = std::make_unique<TRawBlur>(types[i]);
        }
    }
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

void EngineBlur(TWorld& AWorld, int AIndex)
{
    TRenderContext context;
    AWorld.Passes[AIndex]->Renderer()->EngineContext()->ExecuteRenderPass(AWorld.Instances[AIndex].get(), &context);
    glFinish();
}

void RawBlur(TWorld& AWorld, int AIndex)
{
    AWorld.Raw[AIndex]->Run(AWorld.RawInput, AWorld.Quad);
}

void CheckBlurs()
{
    static const bool checked = [] {
        TWorld& world = World();
        for (int i = 0; i < 3; ++i) {
            EngineBlur(world, i);
            RawBlur(world, i);
            if (zvbench::RawTextureDifference(GLuint(world.Passes[i]->GetFinalOutputTexture()->Handle()),
                                              world.Raw[i]->Output, Width, Height) > 1)
                Fail("a raw blur differs from the pass's");
        }
        return true;
    }();
    (void)checked;
}

template <int Index>
void BM_Engine(benchmark::State& state)
{
    CheckBlurs();
    TWorld& world = World();
    for (auto _ : state)
        EngineBlur(world, Index);
}

template <int Index>
void BM_Baseline(benchmark::State& state)
{
    CheckBlurs();
    TWorld& world = World();
    for (auto _ : state)
        RawBlur(world, Index);
}

BENCHMARK(BM_Engine<0>)
    ->Name("BM_RadialBlurPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<0>)
    ->Name("BM_RadialBlurPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Engine<1>)
    ->Name("BM_FastBlurPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<1>)
    ->Name("BM_FastBlurPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Engine<2>)
    ->Name("BM_GaussianBlurPass_Engine")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK(BM_Baseline<2>)
    ->Name("BM_GaussianBlurPass_Baseline")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
