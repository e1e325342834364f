// The demo frame: the program's own form loaded and rendered at 1280 x 720 (six 512 x 512
// cube-map faces, each through G-buffer and composite, the mip chain, the main view through
// G-buffer, composite and FXAA, the read-back into the frame bitmap, the paint onto the window),
// against the same frame
// written as plain GL (RawGLDemoFrame.h) on the same scene: same meshes, matrices, sky
// parameters and sizes, taken from the loaded form after each engine frame.
//
//   BM_DemoFrame_Engine          one frame as the program runs it: the frame timer's tick and
//                                the loop's paint onto the (shown) window
//   BM_DemoFrame_EngineDiagnostics  the same with the viewport's diagnostics on (their counters
//                                and the overlay's text written at every paint)
//   BM_ProgramFrame              the program's own main loop with its frame timer, a frame's
//                                time from eight frames in a row (what the program adds: the
//                                timer's hand-over and the loop's waits)
//   BM_DemoFrame_Baseline        the plain-GL frame doing the engine's work the engine's way:
//                                faces one at a time, the mip chain by box-filter draws
//   BM_RawForm/<form>            other plain-GL forms of the same picture: the six faces of
//                                each step as layers of one pass (the fastest form here), and
//                                the dearest form (FXAA on the faces too and
//                                glGenerateMipmap), and
//                                the engine-like form with a flat sky (another picture: the
//                                share of the sky's program)
//   BM_Split_*                   the engine's frame without the environment pass, its mip
//                                chain alone and its copy of the frame into the bitmap
//   BM_ResizeStorm_Engine/N      (with a display only) a drag's storm of sizes: another client
//                                resizes the shown window out to 1920 x 1080 through N sizes
//                                (1920 x 1080 and 1280 x 720 in turn, as a window manager does
//                                while a corner of the frame is dragged) and back to 1280 x 720
//                                through N more; after each drag the loop's round before a frame
//                                reads the sizes and takes the last (the form laid out, the view's
//                                render targets and frame bitmap rebuilt for it). The time is the
//                                program's: from the server's having carried the sizes out to the
//                                round's end
//   BM_ResizeStorm_Baseline/N    the window resized once each way, to the same sizes, with the
//                                same rounds; both sides check that the form and the frame bitmap
//                                took each last size, and give the view's layouts a drag in their
//                                label
//   BM_Maximize_Engine           (with a display only) the window maximized and restored by
//                                another client: 1280 x 720 to 1920 x 1080 and back, each time the
//                                program's part from the server's having carried the size out to
//                                the frame rendered for it painted on the window (the round that
//                                reads the size, the layout, the frame, the paint)
//   BM_Maximize_Baseline         an ordinary frame, painted, at each of those sizes: the ratio is
//                                what a maximize and a restore cost in frames. Both run under the
//                                program's heap policy (demo::KeepFreedFrameMemory)
//
// After the runs the program prints the engine's ratios to every plain form and the split of
// both frames by stage (the plain one with glFinish after every stage). Every frame ends with
// its read-back, so each iteration measures finished GPU work. The output is checked once per
// run: the whole final frame against the plain one (see CheckOutput for the tolerance). Set
// LP_NUM_THREADS to choose llvmpipe's thread count; run it under `xvfb-run -a` for the window
// (without a display the form has none and the paint stops at the form's bitmap).
#include "BenchSmoke.h"
#include "RawGLDemoFrame.h"

#include "Unit1.h"
#include "Zorvane3D.Program.h"

#include "Fmx.Ani.h"
#include "Fmx.Forms.h"
#include "Fmx.Log.h"
#include "Fmx.MeshData.h"
#include "Fmx.Platform.h"
#include "Platform.Window.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Light.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Viewport.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Bool, ...) would clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

// The frames' clock: a step of 1/60 s a frame the benchmark drives, or, while the program's
// own loop runs, the time that passes.
class TBenchClock : public fmx::IFMXTimerService {
public:
    double Now = 0;
    double GetTick() override { return Current(); }
    double Current() const { return FRunning ? FRunBase + platform::MonotonicSeconds() - FRunStart : Now; }
    void RunFreely()
    {
        FRunBase = Now;
        FRunStart = platform::MonotonicSeconds();
        FRunning = true;
    }
    void Stop()
    {
        Now = Current();
        FRunning = false;
    }

private:
    bool FRunning = false;
    double FRunBase = 0;
    double FRunStart = 0;
};

using zvbench::Minimum;

// The colour and light model of each object, as its material source says.
struct TLook {
    fmx::TAlphaColor Color;
    float Shininess;
    zvbench::TDemoShading Shading;
};

const std::map<std::string, TLook>& Looks()
{
    static const std::map<std::string, TLook> looks = {
        {"ZorvaneCube1", {0xFFFFFFFFu, 50, zvbench::TDemoShading::BlinnPhong}},
        {"ZorvaneCone1", {0xFFFF6347u, 50, zvbench::TDemoShading::BlinnPhong}},
        {"ZorvaneSphere1", {0xFF6A5ACDu, 50, zvbench::TDemoShading::Phong}},
        {"ZorvaneTorus1", {0xFF2E8B57u, 32, zvbench::TDemoShading::Lambert}},
        {"ZorvaneCapsule1", {0xFFFF1493u, 32, zvbench::TDemoShading::Rim}},
    };
    return looks;
}

zvbench::TDemoMesh MeshOf(zorvane::TZorvaneMesh& AMesh)
{
    fmx::TMeshData data;
    AMesh.MeshDef()->ApplyToMeshData(&data);
    zvbench::TDemoMesh mesh;
    const fmx::TVertexBuffer& vertices = data.VertexBuffer();
    for (std::int32_t i = 0; i < vertices.Length(); ++i) {
        const fmx::TPoint3D p = vertices.Vertices(i), n = vertices.Normals(i);
        const fmx::TPointF t = vertices.TexCoord0(i);
        mesh.Positions.insert(mesh.Positions.end(), {p.X, p.Y, p.Z});
        mesh.Normals.insert(mesh.Normals.end(), {n.X, n.Y, n.Z});
        mesh.TexCoords.insert(mesh.TexCoords.end(), {t.X, t.Y});
    }
    const fmx::TIndexBuffer& indices = data.IndexBuffer();
    for (std::int32_t i = 0; i < indices.Length(); ++i)
        mesh.Indices.push_back(indices.Indices(i));
    return mesh;
}

// The plain-GL forms of the frame.
constexpr const char* SEngineForm = "engine-like";
const std::map<std::string, zvbench::TRawFrameOptions>& RawForms()
{
    static const std::map<std::string, zvbench::TRawFrameOptions> forms = {
        {SEngineForm, {.HandMips = true, .SkyTable = true}},
        {"layered", {.HandMips = true, .Layered = true}},
        {"first-form", {.FacesFXAA = true}},
        {"flat-sky", {.HandMips = true, .FlatSky = true}},
    };
    return forms;
}

// The loaded program with its clocks in hand, the plain-GL frames beside it.
struct TDemo {
    std::shared_ptr<TBenchClock> Clock = std::make_shared<TBenchClock>();
    zorvane::TZorvaneViewport* Viewport = nullptr;
    std::vector<zorvane::TZorvaneMesh*> Meshes; // sky box first, then the objects
    zvbench::TDemoScene Scene;
    std::unique_ptr<zvbench::TRawGLContext> RawContext;
    std::map<std::string, std::unique_ptr<zvbench::TRawDemoFrame>> RawFrames;
    bool SameOutput = false;
    std::string OutputNote;

    TDemo()
    {
        // The program's heap, as demo::Run sets it.
        demo::KeepFreedFrameMemory();
        // The driver's information lines would bury the results.
        fmx::Log::SetSink([](std::string_view) {});
        fmx::TPlatformServices::SetTimerService(Clock);
        fmx::TAnimator::SetClock([this] { return Clock->Current(); });
        demo::InitializeUnits();
        fmx::Application().Initialize();
        fmx::Application().CreateForm(Form1);
        // Shown as the program's loop shows it: each frame is painted onto the window (with a
        // display; under xvfb-run in the README's runs).
        Form1->Show();
        Viewport = Form1->ZorvaneViewport1;
        // The benchmark drives the frames. The first paint starts the frame timer: its ticks
        // do nothing, or a tick waiting when a frame processes the pending messages would
        // render a second frame inside the first.
        Viewport->FrameTimer()->SetOnTimer([](zorvane::TZorvaneTimer*) {});
        Meshes = {Form1->ZorvaneSkyBox1, Form1->ZorvaneCube1,  Form1->ZorvaneCone1,
                  Form1->ZorvaneSphere1, Form1->ZorvaneTorus1, Form1->ZorvaneCapsule1};
        EngineFrame();
        for (zorvane::TZorvaneMesh* mesh : Meshes)
            Scene.Meshes.push_back(MeshOf(*mesh));
        Describe();

        RawContext = std::make_unique<zvbench::TRawGLContext>();
        RawContext->MakeCurrent();
        for (const auto& [name, options] : RawForms())
            RawFrames[name] = std::make_unique<zvbench::TRawDemoFrame>(Scene, options);
        for (auto& [name, frame] : RawFrames)
            frame->Render(Scene);
        FindObjectBlocks();
        zvbench::TRawGLContext::MakeEngineCurrent();
        CheckOutput();
    }

    // One frame 1/60 s after the last, as the program runs it: the frame timer's tick, then
    // the loop's round that paints the frame onto the window.
    void EngineFrame()
    {
        Clock->Now += 1.0 / 60.0;
        fmx::TAnimator::Tick();
        Viewport->DoOnFixedInterval(Viewport->FrameTimer());
        fmx::Application().ProcessMessages();
    }

    // The scene as the engine drew its last frame.
    void Describe()
    {
        Scene.Objects.clear();
        for (std::size_t i = 0; i < Meshes.size(); ++i) {
            zvbench::TDemoObject object;
            object.Mesh = int(i);
            object.Model = Meshes[i]->GetMeshMatrix() * Meshes[i]->AbsoluteMatrix();
            if (i == 0) {
                object.Shading = zvbench::TDemoShading::Sky;
            } else {
                const TLook& look = Looks().at(Meshes[i]->Name());
                object.Color = fmx::TAlphaColorF::Create(look.Color);
                object.Shininess = look.Shininess;
                object.Shading = look.Shading;
                object.Target = Meshes[i] == Form1->ZorvaneCube1;
            }
            Scene.Objects.push_back(object);
        }
        fmx::TContext3D* context = Viewport->Context();
        Scene.ViewProjection = context->CurrentCameraMatrix() * context->GetCurrentProjectionMatrix();
        Scene.Eye = Viewport->GetDesignCamera()->AbsolutePosition();
        Scene.Light = Form1->ZorvaneLight1->AbsolutePosition();
        Scene.Centre = Form1->ZorvaneCube1->AbsolutePosition();
        Scene.Sky = Form1->ZorvaneSkyBox1->SkyBoxMaterial()->ShaderData();
        // The composite program the engine drew this frame's composite with, and its block.
        if (auto* renderer = dynamic_cast<zorvane::TCompositeRenderer*>(Viewport->MainPassRenderer()))
            if (zorvane::TZorvaneRenderPassDeferredComposite* composite = renderer->DeferredCompositeCtrl()) {
                const zorvane::TDeferredCompositeMaterial& material = composite->Material();
                Scene.Composite = material.ShaderData();
                if (const fmx::TContextShader* shader = material.PixelShader()) {
                    const auto& code = shader->GetSourceByArch(fmx::TContextShaderArch::GLSL).Code;
                    Scene.CompositeText.assign(code.begin(), code.end());
                }
            }
    }

    void RawFrame(zvbench::TRawDemoFrame& AFrame)
    {
        Clock->Now += 1.0 / 60.0;
        fmx::TAnimator::Tick();
        for (std::size_t i = 0; i < Meshes.size(); ++i)
            Scene.Objects[i].Model = Meshes[i]->GetMeshMatrix() * Meshes[i]->AbsoluteMatrix();
        AFrame.Render(Scene);
    }

    // Mean colour of each 16 x 16 block of a frame (blue, green, red), the rows of blocks from
    // the top.
    static constexpr int Block = 16;
    using TBlocks = std::vector<std::array<double, 3>>;
    template <class TPixel>
    TBlocks BlocksOf(TPixel&& APixel) const
    {
        TBlocks blocks;
        for (int top = 0; top + Block <= Scene.Height; top += Block)
            for (int left = 0; left + Block <= Scene.Width; left += Block) {
                std::array<double, 3> sum{};
                for (int y = top; y < top + Block; ++y)
                    for (int x = left; x < left + Block; ++x)
                        for (int c = 0; c < 3; ++c)
                            sum[c] += APixel(x, y, c);
                for (double& channel : sum)
                    channel /= Block * Block;
                blocks.push_back(sum);
            }
        return blocks;
    }
    TBlocks PlainBlocks(const std::vector<std::uint8_t>& APixels) const
    {
        return BlocksOf([&](int AX, int AY, int AC) { return APixels[(std::size_t(AY) * Scene.Width + AX) * 4 + AC]; });
    }
    TBlocks EngineBlocks()
    {
        fmx::TBitmapData data;
        fmx::TBitmap& frame = *Viewport->FrameBitmap();
        if (!frame.Map(fmx::TMapAccess::Read, data))
            return {};
        TBlocks blocks = BlocksOf([&](int AX, int AY, int AC) { return (data.GetPixel(AX, AY) >> (8 * AC)) & 0xFF; });
        frame.Unmap(data);
        return blocks;
    }
    static double Apart(const std::array<double, 3>& AA, const std::array<double, 3>& AB)
    {
        double largest = 0;
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(AA[c] - AB[c]));
        return largest;
    }
    // A position target: RGBA floats, bottom row first.
    std::vector<float> Positions(GLuint ATexture) const
    {
        std::vector<float> positions(std::size_t(Scene.Width) * Scene.Height * 4);
        glGetTextureImage(ATexture, 0, GL_RGBA, GL_FLOAT, GLsizei(positions.size() * sizeof(float)), positions.data());
        return positions;
    }
    std::vector<float> EnginePositions() const
    {
        auto* renderer = dynamic_cast<zorvane::TCompositeRenderer*>(Viewport->MainPassRenderer());
        return renderer ? Positions(GLuint(renderer->PositionTexture()->Handle())) : std::vector<float>();
    }

    // The blocks that hold each object (the sky box's entry stays empty): those where the plain
    // frame without the object differs from the whole one by more than the colour tolerance.
    void FindObjectBlocks()
    {
        zvbench::TRawDemoFrame& frame = *RawFrames.at(SEngineForm);
        PlainWhole = PlainBlocks(frame.Pixels());
        PlainPositions = Positions(frame.MainPositionTexture());
        ObjectBlocks.assign(Scene.Objects.size(), {});
        for (std::size_t i = 1; i < Scene.Objects.size(); ++i) {
            zvbench::TDemoScene without = Scene;
            without.Objects.erase(without.Objects.begin() + std::ptrdiff_t(i));
            frame.Render(without);
            const TBlocks blocks = PlainBlocks(frame.Pixels());
            for (std::size_t b = 0; b < blocks.size(); ++b)
                if (Apart(blocks[b], PlainWhole[b]) > Tolerance)
                    ObjectBlocks[i].push_back(b);
        }
        frame.Render(Scene);
    }

    // The share of the pixels of a block (by its index in BlocksOf's order) where the two main
    // views hold the same surface: the same point within PositionTolerance world units and
    // 0.2% of its distance (the sky box's points lie hundreds of units away, in half floats).
    double SameSurfaces(const std::vector<float>& AEngine, std::size_t ABlock) const
    {
        const int columns = Scene.Width / Block, rows = Scene.Height / Block;
        const int left = int(ABlock % std::size_t(columns)) * Block;
        const int bottom = (rows - 1 - int(ABlock / std::size_t(columns))) * Block;
        int same = 0;
        for (int y = bottom; y < bottom + Block; ++y)
            for (int x = left; x < left + Block; ++x) {
                const float* e = &AEngine[(std::size_t(y) * Scene.Width + x) * 4];
                const float* p = &PlainPositions[(std::size_t(y) * Scene.Width + x) * 4];
                same += std::hypot(e[0] - p[0], e[1] - p[1], e[2] - p[2]) <=
                        PositionTolerance + 0.002 * std::hypot(p[0], p[1], p[2]);
            }
        return double(same) / (Block * Block);
    }

    // The engine's frame against the plain one of the same moment. Single pixels cannot be
    // compared by colour: each star twinkles at a phase hashed from its point on the sky box,
    // which the two sides' vertex data reach through different rounding, and the plain side
    // shades the objects by hand (the light model of each material). So the frames agree when
    // at least 96% of all 16 x 16 blocks are within 3 of 255 in every channel of their mean
    // colour, and when the main views hold the same surfaces in every block of every object
    // (those blocks are 2 to 3% of the frame: a missing object would not move the share of all
    // blocks): at least 90% of a block's pixels on the same surface within 0.02 units.
    static constexpr double Tolerance = 3.0;
    static constexpr double WholeShare = 0.96;
    static constexpr double SurfaceShare = 0.90;
    static constexpr double PositionTolerance = 0.02;
    struct TAgreement {
        bool Colours = false, Surfaces = false;
    };
    TAgreement Agrees(const TBlocks& AEngine, const std::vector<float>& APositions, std::string& ANote) const
    {
        TAgreement agreement;
        if (AEngine.size() != PlainWhole.size() || APositions.size() != PlainPositions.size()) {
            ANote = "no frame to compare";
            return agreement;
        }
        std::size_t near = 0;
        double worst = 0;
        for (std::size_t b = 0; b < AEngine.size(); ++b) {
            const double apart = Apart(AEngine[b], PlainWhole[b]);
            worst = std::max(worst, apart);
            near += apart <= Tolerance;
        }
        const double share = double(near) / double(AEngine.size());
        agreement.Colours = share >= WholeShare;
        agreement.Surfaces = true;
        char note[200];
        std::snprintf(note, sizeof note,
                      "%.2f%% of the 16 x 16 blocks within 3 of 255 (the largest difference %.1f of 255); the "
                      "blocks of each object on the same surfaces:",
                      share * 100, worst);
        ANote = note;
        for (std::size_t i = 1; i < ObjectBlocks.size(); ++i) {
            std::size_t same = 0;
            double least = 1;
            for (std::size_t b : ObjectBlocks[i]) {
                const double surfaces = SameSurfaces(APositions, b);
                least = std::min(least, surfaces);
                same += surfaces >= SurfaceShare;
            }
            agreement.Surfaces = agreement.Surfaces && !ObjectBlocks[i].empty() && same == ObjectBlocks[i].size();
            std::snprintf(note, sizeof note, " %s %zu of %zu (the least %.0f%% of the pixels)",
                          Meshes[i]->Name().c_str(), same, ObjectBlocks[i].size(), least * 100);
            ANote += note;
        }
        return agreement;
    }

    // The check must see each object: the same moment again with one object hidden at a time
    // must fail the comparison of the objects' surfaces on its own.
    void CheckTheCheck()
    {
        for (std::size_t i = 1; i < Meshes.size(); ++i) {
            Meshes[i]->SetVisible(false);
            Clock->Now -= 1.0 / 60.0;
            EngineFrame();
            Meshes[i]->SetVisible(true);
            std::string note;
            if (Agrees(EngineBlocks(), EnginePositions(), note).Surfaces) {
                SameOutput = false;
                OutputNote = "the check passes with " + Meshes[i]->Name() + " hidden: " + note;
                return;
            }
        }
        Clock->Now -= 1.0 / 60.0;
        EngineFrame();
    }

    void CheckOutput()
    {
        const TAgreement agreement = Agrees(EngineBlocks(), EnginePositions(), OutputNote);
        SameOutput = agreement.Colours && agreement.Surfaces;
        OutputNote = "whole frame against the plain one: " + OutputNote;
        if (SameOutput)
            CheckTheCheck();
    }

    TBlocks PlainWhole;
    std::vector<float> PlainPositions;
    std::vector<std::vector<std::size_t>> ObjectBlocks;
};

TDemo& Demo()
{
    // Kept to the end of the process: its GL context stays current for its whole life.
    static TDemo* demo = new TDemo();
    return *demo;
}

void Check(benchmark::State& state)
{
    if (!Demo().SameOutput)
        state.SkipWithError(("the frames differ: " + Demo().OutputNote).c_str());
}

void BM_DemoFrame_Engine(benchmark::State& state)
{
    TDemo& demo = Demo();
    Check(state);
    for (auto _ : state)
        demo.EngineFrame();
}
BENCHMARK(BM_DemoFrame_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

// The same frame with the viewport's diagnostics on: its counters, and the 26 lines of its
// overlay written over the frame at every paint.
void BM_DemoFrame_EngineDiagnostics(benchmark::State& state)
{
    TDemo& demo = Demo();
    Check(state);
    demo.Viewport->SetDiagnosticsActive(true);
    const std::int64_t before = demo.Viewport->Diagnostics().DrawCycles;
    for (auto _ : state)
        demo.EngineFrame();
    demo.Viewport->SetDiagnosticsActive(false);
    if (demo.Viewport->Diagnostics().DrawCycles - before < std::int64_t(state.iterations()))
        state.SkipWithError("a frame was painted without its overlay");
}
BENCHMARK(BM_DemoFrame_EngineDiagnostics)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

// The program's own main loop (demo::RunFrames): frames on the frame timer's ticks, painted
// by the loop, the animations on the time that passes. Eight frames an iteration; the time
// is given per frame.
void BM_ProgramFrame(benchmark::State& state)
{
    TDemo& demo = Demo();
    Check(state);
    const int Frames = zvbench::FullOrSmoke(8, 2);
    demo.Clock->RunFreely();
    for (auto _ : state) {
        const double start = platform::MonotonicSeconds();
        demo::RunFrames(fmx::Application(), *demo.Viewport, Frames);
        state.SetIterationTime((platform::MonotonicSeconds() - start) / Frames);
    }
    demo.Clock->Stop();
}
BENCHMARK(BM_ProgramFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->ComputeStatistics("min", Minimum);

void RunRawFrames(benchmark::State& state, const std::string& AForm)
{
    TDemo& demo = Demo();
    Check(state);
    demo.RawContext->MakeCurrent();
    zvbench::TRawDemoFrame& frame = *demo.RawFrames.at(AForm);
    for (auto _ : state)
        demo.RawFrame(frame);
    zvbench::TRawGLContext::MakeEngineCurrent();
}

void BM_DemoFrame_Baseline(benchmark::State& state)
{
    RunRawFrames(state, SEngineForm);
}
BENCHMARK(BM_DemoFrame_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_RawForm(benchmark::State& state, const char* AForm)
{
    RunRawFrames(state, AForm);
}
BENCHMARK_CAPTURE(BM_RawForm, layered, "layered")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);
BENCHMARK_CAPTURE(BM_RawForm, first_form, "first-form")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum);
BENCHMARK_CAPTURE(BM_RawForm, flat_sky, "flat-sky")->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_Split_NoEnvironment(benchmark::State& state)
{
    TDemo& demo = Demo();
    Form1->ZorvaneRenderPassEnvironment1->SetEnabled(false);
    for (auto _ : state)
        demo.EngineFrame();
    Form1->ZorvaneRenderPassEnvironment1->SetEnabled(true);
}
BENCHMARK(BM_Split_NoEnvironment)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_Split_CubeMapMips(benchmark::State& state)
{
    Demo();
    zorvane::TZorvaneTexture* cube = Form1->ZorvaneRenderPassEnvironment1->CubeMap()->ZorvaneTexture();
    for (auto _ : state) {
        cube->GenerateMipMap();
        glFinish();
    }
}
BENCHMARK(BM_Split_CubeMapMips)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_Split_FrameCopy(benchmark::State& state)
{
    TDemo& demo = Demo();
    for (auto _ : state) {
        demo.Viewport->CopyFrameToBitmap();
        glFinish();
    }
}
BENCHMARK(BM_Split_FrameCopy)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

// Another client of the display resizing the demo's window, as a window manager does while a
// corner of the frame is dragged, and the loop's round before a frame that follows each drag.
// It counts the layouts of the view, each of which rebuilds its render targets and frame bitmap.
class TWindowDrag {
public:
    TWindowDrag() : FWindow(Form1->Handle()->Window()), FDisplay(XOpenDisplay(nullptr))
    {
        Form1->ZorvaneViewport1->SetOnResize([this](fmx::TObject*) { ++Layouts; });
    }
    ~TWindowDrag()
    {
        Form1->ZorvaneViewport1->SetOnResize(nullptr);
        if (FDisplay != nullptr)
            XCloseDisplay(FDisplay);
    }
    TWindowDrag(const TWindowDrag&) = delete;
    TWindowDrag& operator=(const TWindowDrag&) = delete;

    // Without a display there is no window to resize.
    bool Ready() const { return FWindow != nullptr && FDisplay != nullptr; }

    // Out to 1920 x 1080 through ACount sizes and back to 1280 x 720 through as many (1280 x 720
    // and 1920 x 1080 in turn), a round of the loop after each. Answers the program's part in
    // seconds, from the server's having carried out the sizes to the round's end (reading them,
    // the layout and the rebuild); negative when the form or the view's frame bitmap did not
    // take the last size of a drag.
    double OutAndBack(int ACount)
    {
        const double out = Drag(ACount, {1920, 1080}, {1280, 720});
        const double back = out < 0 ? -1 : Drag(ACount, {1280, 720}, {1920, 1080});
        return back < 0 ? -1 : out + back;
    }

    int Layouts = 0;

private:
    double Drag(int ACount, std::pair<int, int> ALast, std::pair<int, int> AOther)
    {
        const auto id = ::Window(FWindow->Handle());
        for (int k = ACount - 1; k >= 0; --k) {
            const std::pair<int, int>& size = k % 2 == 0 ? ALast : AOther;
            XResizeWindow(FDisplay, id, unsigned(size.first), unsigned(size.second));
        }
        // The server's own work for the sizes (a window made anew for each) is no part of the
        // program's.
        XSync(FDisplay, False);
        const double start = platform::MonotonicSeconds();
        // The window's own connection holds every size once this returns: one round reads them.
        FWindow->Sync();
        fmx::Application().ProcessMessagesButPaints();
        const double seconds = platform::MonotonicSeconds() - start;
        const fmx::TBitmap* frame = Form1->ZorvaneViewport1->FrameBitmap();
        const bool taken = Form1->ClientWidth() == ALast.first && Form1->ClientHeight() == ALast.second &&
                           frame != nullptr && frame->Width() == ALast.first && frame->Height() == ALast.second;
        return taken ? seconds : -1;
    }

    platform::TNativeWindow* FWindow;
    Display* FDisplay;
};

// Each iteration drags the window out and back (ACount sizes each way, one for the baseline):
// two layouts of the view on both sides (a layout for each size, were they taken one by one).
// The time is the program's part (TWindowDrag::OutAndBack). Ten iterations each: a layout's
// time follows the machine's load more than anything (a rebuild at 1920 x 1080 makes many
// megabytes of memory anew, which a loaded virtual machine prices by the moment), and the
// library's own choice of count would be two or three.
void RunDrags(benchmark::State& state, int ACount)
{
    Demo();
    TWindowDrag drag;
    if (!drag.Ready()) {
        state.SkipWithError("the form has no window");
        return;
    }
    for (auto _ : state) {
        const double seconds = drag.OutAndBack(ACount);
        if (seconds < 0) {
            state.SkipWithError("the form or its frame bitmap did not take the window's last size");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // One a drag, the last size's; each size's, were they taken one by one.
    char label[48];
    std::snprintf(label, sizeof label, "layouts a drag: %.1f",
                  double(drag.Layouts) / (2.0 * double(std::max<benchmark::IterationCount>(state.iterations(), 1))));
    state.SetLabel(label);
}

// Both sides' sizes and settings.
void StormSettings(benchmark::internal::Benchmark* ABenchmark)
{
    ABenchmark->Arg(30)
        ->Arg(300)
        ->Iterations(zvbench::FullOrSmoke(10, 1))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->ComputeStatistics("min", Minimum);
}

void BM_ResizeStorm_Engine(benchmark::State& state)
{
    RunDrags(state, int(state.range(0)));
}

void BM_ResizeStorm_Baseline(benchmark::State& state)
{
    RunDrags(state, 1);
}

// The window maximized and restored as another client (a window manager) does it, once each way
// an iteration. The engine side times, for each size, the program's part from the server's having
// carried the size out to the frame for it on the window: the loop's round that reads the size,
// lays the form out and rebuilds the view's targets, the frame and the paint (EngineFrame). The
// baseline times an ordinary frame at each size, the window resized untimed with a frame after
// it. Both check that the frame bitmap has the window's size.
void RunMaximizes(benchmark::State& state, bool AResizeTimed)
{
    TDemo& demo = Demo();
    platform::TNativeWindow* window = Form1->Handle()->Window();
    Display* display = window != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr) {
        state.SkipWithError("the form has no window");
        return;
    }
    const auto to = [&](int AWidth, int AHeight) {
        XResizeWindow(display, ::Window(window->Handle()), unsigned(AWidth), unsigned(AHeight));
        XSync(display, False);
        double start = platform::MonotonicSeconds();
        window->Sync();
        if (!AResizeTimed) {
            demo.EngineFrame();
            start = platform::MonotonicSeconds();
        }
        demo.EngineFrame();
        const fmx::TBitmap* frame = demo.Viewport->FrameBitmap();
        const bool taken = frame != nullptr && frame->Width() == AWidth && frame->Height() == AHeight;
        return taken ? platform::MonotonicSeconds() - start : -1.0;
    };
    for (auto _ : state) {
        const double out = to(1920, 1080);
        const double back = out < 0 ? -1 : to(1280, 720);
        if (back < 0) {
            state.SkipWithError("the frame bitmap did not take the window's size");
            break;
        }
        state.SetIterationTime(out + back);
    }
    XCloseDisplay(display);
}

void BM_Maximize_Engine(benchmark::State& state)
{
    RunMaximizes(state, true);
}

void BM_Maximize_Baseline(benchmark::State& state)
{
    RunMaximizes(state, false);
}

// Only with a display: without one the form has no window to resize.
void RegisterResizeStorms()
{
    if (!platform::DisplayProblem().empty())
        return;
    benchmark::RegisterBenchmark("BM_ResizeStorm_Engine", BM_ResizeStorm_Engine)->Apply(StormSettings);
    benchmark::RegisterBenchmark("BM_ResizeStorm_Baseline", BM_ResizeStorm_Baseline)->Apply(StormSettings);
    using TRun = void (*)(benchmark::State&);
    const std::pair<const char*, TRun> maximizes[] = {{"BM_Maximize_Engine", BM_Maximize_Engine},
                                                      {"BM_Maximize_Baseline", BM_Maximize_Baseline}};
    for (const auto& [name, function] : maximizes)
        benchmark::RegisterBenchmark(name, function)
            ->Iterations(zvbench::FullOrSmoke(10, 1))
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->ComputeStatistics("min", Minimum);
}

// Keeps the real time of every run for the ratios printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Milliseconds;

    void ReportRuns(const std::vector<Run>& ARuns) override
    {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run& run : ARuns)
            if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "min")) {
                // With repetitions the minimum stands for the run (other load only adds time).
                const std::string name =
                    run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
                const double ms = run.GetAdjustedRealTime();
                auto [entry, added] = Milliseconds.emplace(name, ms);
                if (!added)
                    entry->second = std::min(entry->second, ms);
            }
    }
};

void PrintSummary(const std::map<std::string, double>& AMs)
{
    const auto find = [&](const std::string& AName) {
        const auto entry = AMs.find(AName);
        return entry == AMs.end() ? 0.0 : entry->second;
    };
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("\nllvmpipe threads: %s; %s\n", threads && *threads ? threads : "default (one per CPU)",
                Demo().OutputNote.c_str());
    const double engine = find("BM_DemoFrame_Engine");
    const std::pair<const char*, const char*> forms[] = {{"BM_DemoFrame_Baseline", "engine-like"},
                                                         {"BM_RawForm/layered", "layered"},
                                                         {"BM_RawForm/first_form", "first form"},
                                                         {"BM_RawForm/flat_sky", "engine-like with a flat sky"}};
    for (const auto& [name, form] : forms) {
        const double raw = find(name);
        if (engine > 0 && raw > 0)
            std::printf("demo frame: engine %.1f ms / plain GL %s %.1f ms = %.2f\n", engine, form, raw, engine / raw);
    }
    if (const double program = find("BM_ProgramFrame"); engine > 0 && program > 0)
        std::printf("program's loop: %.1f ms a frame / demo frame %.1f ms = %.2f\n", program, engine, program / engine);
    if (const double maximize = find("BM_Maximize_Engine"), frames = find("BM_Maximize_Baseline");
        maximize > 0 && frames > 0)
        std::printf("window maximized and restored, each to its frame on the window: %.1f ms / a frame at each "
                    "size %.1f ms = %.2f\n",
                    maximize, frames, maximize / frames);
    for (const char* count : {"30", "300"})
        if (const double storm = find(std::string("BM_ResizeStorm_Engine/") + count),
            once = find(std::string("BM_ResizeStorm_Baseline/") + count);
            storm > 0 && once > 0)
            std::printf("window resized through %s sizes: %.1f ms / resized once %.1f ms = %.2f\n", count, storm, once,
                        storm / once);
    const double noEnvironment = find("BM_Split_NoEnvironment");
    if (engine > 0 && noEnvironment > 0)
        std::printf("engine split: environment pass (faces and mips) %.1f ms, main view with copy %.1f ms; of these "
                    "the mip chain %.1f ms, the frame copy %.1f ms\n",
                    engine - noEnvironment, noEnvironment, find("BM_Split_CubeMapMips"), find("BM_Split_FrameCopy"));

    // The raw frame's stages, each ended by glFinish, medians of 20 frames (one in the smoke run).
    TDemo& demo = Demo();
    demo.RawContext->MakeCurrent();
    for (const char* form : {SEngineForm, "layered", "flat-sky"}) {
        zvbench::TRawFrameOptions options = RawForms().at(form);
        options.Split = true;
        zvbench::TRawDemoFrame split(demo.Scene, options);
        std::vector<std::vector<double>> stages(zvbench::rsCount);
        for (int i = 0, frames = zvbench::FullOrSmoke(22, 3); i < frames; ++i) {
            demo.RawFrame(split);
            if (i >= 2)
                for (int s = 0; s < zvbench::rsCount; ++s)
                    stages[s].push_back(split.StageMilliseconds()[s]);
        }
        std::printf("raw GL %s by stage (ms, median of 20):", form);
        for (int s = 0; s < zvbench::rsCount; ++s) {
            std::sort(stages[s].begin(), stages[s].end());
            std::printf(" %s %.1f;", zvbench::RawStageNames[s], stages[s][stages[s].size() / 2]);
        }
        std::printf("\n");
    }
    zvbench::TRawGLContext::MakeEngineCurrent();
}

} // namespace

int main(int argc, char** argv)
{
    // A listing (scripts/bench asks which programs a filter matches) measures nothing to sum up.
    const bool listing = std::any_of(argv + 1, argv + argc, [](std::string_view AArgument) {
        return AArgument == "--benchmark_list_tests" || AArgument == "--benchmark_list_tests=true";
    });
    RegisterResizeStorms();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!listing)
        PrintSummary(reporter.Milliseconds);
    benchmark::Shutdown();
    return 0;
}
