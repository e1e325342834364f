// The viewport's frame on the headless context: the frame reaches the frame bitmap, the lists
// follow the children, resizing and renderer changes keep their objects in check.

#include "RenderingTestSupport.h"

#include "Fmx.LifeWatch.h"
#include "Fmx.Streaming.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Utils.Duplication.h"

using namespace zorvane;
using namespace zvtest;

namespace {

class ViewportFrameGLTest : public ViewportGLTest {};

TEST_F(ViewportFrameGLTest, ClearedFrameReadsBackAsTheClearColour)
{
    TZorvaneViewport* viewport = NewViewport(64, 48);
    viewport->SetColor(0xFF336699u);
    Tick(*viewport);
    fmx::TBitmap* frame = viewport->FrameBitmap();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), 64);
    ASSERT_EQ(frame->Height(), 48);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {32, 24}})
        EXPECT_TRUE(Near(PixelOf(*frame, x, y), 0xFF336699u))
            << x << "," << y << " " << ColorText(PixelOf(*frame, x, y));
}

TEST_F(ViewportFrameGLTest, MeshDrawnThroughTheContextShowsInTheFrame)
{
    TZorvaneViewport* viewport = NewViewport(64, 64);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    Tick(*viewport);
    EXPECT_EQ(quad->Draws, 1);
    EXPECT_EQ(quad->TranslucentDraws, 0);
    fmx::TBitmap& frame = *viewport->FrameBitmap();
    EXPECT_TRUE(Near(PixelOf(frame, 32, 32), 0xFFFF0000u)) << ColorText(PixelOf(frame, 32, 32));
    EXPECT_TRUE(Near(PixelOf(frame, 2, 2), 0xFF000000u)) << ColorText(PixelOf(frame, 2, 2));
}

} // namespace

namespace {

using TControls = std::vector<fmx::TControl3D*>;

// Children added, re-parented and removed: the rendering list follows depth first in child
// order at the next frame (a rebuild of the direct children at once), the light list keeps
// every light of the tree in the order it came.
TEST_F(ViewportFrameGLTest, RenderingAndLightListsFollowTheChildren)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    fmx::TDummy* carrier = viewport->GetDesignCameraController();
    fmx::TCamera* designCamera = viewport->GetDesignCamera();
    auto* a = fmx::Create<TTestQuad>(FScene.get());
    auto* b = fmx::Create<TTestQuad>(FScene.get());
    auto* group = fmx::Create<fmx::TDummy>(FScene.get());
    auto* lamp = fmx::Create<fmx::TLight>(FScene.get());
    auto* hidden = fmx::Create<fmx::TDummy>(FScene.get());
    auto* underHidden = fmx::Create<TTestQuad>(FScene.get());
    a->SetParent(viewport);
    EXPECT_EQ(viewport->RenderingList(), (TControls{carrier, a}));
    group->SetParent(viewport);
    b->SetParent(group);
    lamp->SetParent(viewport);
    hidden->SetParent(viewport);
    hidden->SetVisible(false);
    underHidden->SetParent(hidden);
    EXPECT_EQ(viewport->Lights(), (std::vector<fmx::TLight*>{lamp}));

    viewport->UpdateRenderingList();
    EXPECT_EQ(viewport->RenderingList(), (TControls{carrier, designCamera, a, group, b, lamp, hidden}));

    // The light moves under the group and then under the design camera: still one light.
    lamp->SetParent(group);
    lamp->SetParent(designCamera);
    EXPECT_EQ(viewport->Lights(), (std::vector<fmx::TLight*>{lamp}));
    b->SetParent(viewport);
    viewport->UpdateRenderingList();
    EXPECT_EQ(viewport->RenderingList(), (TControls{carrier, designCamera, lamp, a, group, hidden, b}));

    a->Free();
    lamp->SetParent(nullptr);
    EXPECT_TRUE(viewport->Lights().empty());
    EXPECT_EQ(viewport->RenderingList(), (TControls{carrier, group, hidden, b}));
    lamp->Free();
}

// A size below one pixel is refused with the log line; the renderer and the last image stay.
TEST_F(ViewportFrameGLTest, IllegalResizeIsLoggedAndKeepsTheOldImage)
{
    TZorvaneViewport* viewport = NewViewport(64, 32);
    viewport->SetColor(0xFF00FF00u);
    Tick(*viewport);
    const TRenderer* renderer = viewport->MainPassRenderer();
    const fmx::TBitmap* frame = viewport->FrameBitmap();
    TLogCapture log;
    viewport->SetSize(64, 0);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR: Illegal viewport resize(64, 0)"});
    EXPECT_EQ(viewport->MainPassRenderer(), renderer);
    ASSERT_EQ(viewport->FrameBitmap(), frame);
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 10, 10), 0xFF00FF00u));
}

// Resizes and renderer changes leave no renderer, controller, context or GL object behind.
TEST_F(ViewportFrameGLTest, ResizesAndRendererChangesLeaveNothingBehind)
{
    TZorvaneViewport* viewport = NewViewport(40, 30);
    Tick(*viewport);
    const auto census = [&] {
        return std::vector<int>{TRenderer::LiveCount(),       TZorvaneRenderPassController::LiveCount(),
                                viewport->ComponentCount(),   static_cast<int>(viewport->RenderPasses().size()),
                                LiveGLNames(glIsTexture),     LiveGLNames(glIsFramebuffer),
                                LiveGLNames(glIsRenderbuffer)};
    };
    const std::vector<int> before = census();
    for (int i = 0; i < 3; ++i) {
        viewport->SetSize(41.0f + i, 30);
        Tick(*viewport);
        viewport->SetRendererType(i % 2 ? TRendererType::ForwardRenderer : TRendererType::LegacyRenderer);
        viewport->ForceUpdateEffects();
        Tick(*viewport);
    }
    viewport->SetRendererType(TRendererType::ForwardRenderer);
    viewport->SetSize(40, 30);
    Tick(*viewport);
    EXPECT_EQ(census(), before) << "renderers, controllers, owned components, listed passes, textures, "
                                   "frame buffers, render buffers";
}

// A renderer type that does not exist leaves the viewport without renderer (frames are
// skipped with the log line), never with the freed one.
TEST_F(ViewportFrameGLTest, FailedRendererCreationLeavesNoFreedRendererReachable)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    try {
        viewport->SetRendererType(static_cast<TRendererType>(7));
        ADD_FAILURE() << "nothing raised";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), SUnsupportedRendererType);
    }
    EXPECT_EQ(viewport->MainPassRenderer(), nullptr);
    EXPECT_EQ(viewport->CurrentRenderer(), nullptr);
    EXPECT_EQ(viewport->Context(), nullptr);
    TLogCapture log;
    Tick(*viewport);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"rendering aborted - context not assigned"});
}

// The frame timer's step: 1000 div the rate, the rate clamped to at least 1.
TEST_F(ViewportFrameGLTest, FrameRateStepFollowsTheRate)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    const std::pair<int, int> cases[] = {{60, 16}, {30, 33}, {1, 1000}, {0, 1000}, {-5, 1000}};
    for (auto [rate, step] : cases) {
        viewport->SetFixedFrameRate(rate);
        EXPECT_EQ(viewport->FrameRateStep(), step) << "rate " << rate;
        EXPECT_EQ(viewport->FrameTimer()->Interval(), step) << "rate " << rate;
        EXPECT_GE(viewport->FixedFrameRate(), 1);
    }
}

// A tick that comes while a frame is in progress is dropped; an exception inside a frame is
// logged, the frame state is undone, and the next tick renders again.
TEST_F(ViewportFrameGLTest, TicksInsideAFrameAreDroppedAndFailedFramesAreLogged)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    int nested = 0;
    bool fail = true;
    quad->OnDraw = [&](TZorvaneContext&) {
        ++nested;
        Tick(*viewport); // what processing pending messages inside a frame may do
        if (fail)
            throw fmx::Exception("broken draw");
    };
    TLogCapture log;
    Tick(*viewport);
    EXPECT_EQ(quad->Draws, 1) << "the nested tick rendered";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"<ERROR> TZorvaneViewport: frame failed - broken draw"});
    EXPECT_EQ(fmx::TCanvas::LockCount(), 0) << "the canvas scene or a context scene stayed open";
    fail = false;
    Tick(*viewport);
    EXPECT_EQ(quad->Draws, 2);
    EXPECT_EQ(nested, 2);
}

// Frames per second come from the platform clock over at least 0.05 s of render time.
TEST_F(ViewportFrameGLTest, FPSIsCountedOverFiftyMillisecondsOfRenderTime)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    viewport->SetUseFixedFrameRate(false);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    double frameTime = 0.02;
    quad->OnDraw = [&](TZorvaneContext&) { FClock->Now += frameTime; };
    Tick(*viewport);
    EXPECT_EQ(viewport->FPS(), 0.0);
    frameTime = 0.04;
    Tick(*viewport);
    EXPECT_NEAR(viewport->FPS(), 2.0 / 0.06, 1e-6);
}

} // namespace

namespace {

// The first real picture: a cube drawn in vertex colours through a camera is composited into
// the frame, and FXAA changes only pixels along its edges (the picture is not flipped or
// shifted by it).
TEST_F(ViewportFrameGLTest, VertexColouredCubeIsCompositedAndAntiAliased)
{
    TZorvaneViewport* viewport = NewViewport(96, 64);
    viewport->SetColor(0xFF202020u);
    auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
    camera->Position()->SetPoint(fmx::TPoint3D(0, 0, -8));
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* cube = fmx::Create<TVertexColorCube>(FScene.get());
    cube->RotationAngle()->SetPoint(fmx::TPoint3D(25, 35, 0));
    cube->SetParent(viewport);

    const auto frame = [&](int AFXAA) {
        viewport->SetFXAA(AFXAA);
        Tick(*viewport);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                pixels.push_back(PixelOf(*viewport->FrameBitmap(), x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> sharp = frame(0);
    const std::vector<std::uint32_t> smooth = frame(1);
    const auto at = [](const std::vector<std::uint32_t>& AFrame, int AX, int AY) {
        return AFrame[static_cast<std::size_t>(AY * 96 + AX)];
    };
    EXPECT_EQ(at(sharp, 1, 1), 0xFF202020u) << "background";
    EXPECT_NE(at(sharp, 48, 32), 0xFF202020u) << "no cube in the middle";

    int changed = 0;
    for (int y = 1; y < 63; ++y)
        for (int x = 1; x < 95; ++x) {
            if (at(sharp, x, y) == at(smooth, x, y))
                continue;
            ++changed;
            bool edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    edge = edge || at(sharp, x + dx, y + dy) != at(sharp, x, y);
            EXPECT_TRUE(edge) << "FXAA changed a pixel away from any edge at " << x << "," << y;
        }
    EXPECT_GT(changed, 20) << "FXAA smoothed nothing";
    EXPECT_LT(changed, 96 * 64 / 4) << "FXAA changed the picture, not its edges";
}

} // namespace

#include "Zorvane.Control.h"

#include <numbers>

namespace {

// A parent that takes a child in and then refuses it: the viewport's constructor fails after
// it made its design camera.
class TRefusingParent : public fmx::TFmxObject {
public:
    using fmx::TFmxObject::TFmxObject;

protected:
    void DoAddObject(fmx::TFmxObject* AObject) override
    {
        fmx::TFmxObject::DoAddObject(AObject);
        if (dynamic_cast<TZorvaneViewport*>(AObject))
            throw fmx::Exception("no room for a viewport");
    }
};

// A constructor that raises late frees the design camera, its controller and the rest while
// the viewport is whole (the sanitizers see any call into a half-destroyed viewport and any
// leak), and leaves its owner and parent as they were.
TEST(ViewportConstruction, FailureAfterTheDesignCameraLeavesNothingBehind)
{
    fmx::TObjectPtr<TRefusingParent> owner(fmx::Create<TRefusingParent>(nullptr));
    const std::uint64_t destroyedBefore = fmx::TObject::DestroyedCount();
    EXPECT_THROW(fmx::Create<TZorvaneViewport>(owner.get()), fmx::Exception);
    EXPECT_EQ(owner->ComponentCount(), 0);
    EXPECT_EQ(owner->ChildrenCount(), 0);
    // The viewport, its design camera and the controller carrying it.
    EXPECT_GE(fmx::TObject::DestroyedCount() - destroyedBefore, 3u);
}

// What the frustum test draws: engine nodes unless culling applies to them, framework 3D
// controls only inside the frustum whatever the setting, lights, dummies and cameras always.
TEST(RenderingHelper, RenderableDecidesAsTheNodeKindAndTheSettingsSay)
{
    fmx::TObjectPtr<fmx::TFmxObject> root(fmx::Create<fmx::TFmxObject>(nullptr));
    const fmx::TMatrix3D view =
        fmx::TMatrix3D::CreateLookAtDirRH(fmx::TPoint3D(0, 0, 0), fmx::TPoint3D(0, 0, 1), fmx::TPoint3D(0, -1, 0));
    const fmx::TMatrix3D projection =
        fmx::TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 4, 1.0f, 0.1f, 100.0f);
    const TZorvaneFrustum frustum(projection, view, fmx::TPoint3D(0, 0, 0));
    const fmx::TComponentState running{};
    const fmx::TComponentState designing{fmx::TComponentStateFlag::Designing};

    const auto place = [&](fmx::TControl3D* AControl, float AZ) {
        AControl->Position()->SetPoint(fmx::TPoint3D(0, 0, AZ));
        return AControl;
    };
    auto* plainInside = place(fmx::Create<fmx::TControl3D>(root.get()), 10);
    auto* plainBehind = place(fmx::Create<fmx::TControl3D>(root.get()), -10);
    auto* nodeBehind = place(fmx::Create<TZorvaneControl>(root.get()), -10);
    auto* uncheckedBehind = place(fmx::Create<TZorvaneControl>(root.get()), -10);
    static_cast<TZorvaneControl*>(uncheckedBehind)->SetFrustumCullingCheck(false);
    auto* lightBehind = place(fmx::Create<fmx::TLight>(root.get()), -10);
    auto* dummyBehind = place(fmx::Create<fmx::TDummy>(root.get()), -10);
    auto* cameraBehind = place(fmx::Create<fmx::TCamera>(root.get()), -10);
    auto* hidden = place(fmx::Create<fmx::TControl3D>(root.get()), 10);
    hidden->SetVisible(false);
    auto* hiddenLocked = place(fmx::Create<fmx::TControl3D>(root.get()), 10);
    hiddenLocked->SetVisible(false);
    hiddenLocked->SetLocked(true);

    struct TCase {
        const char* Name;
        const fmx::TControl3D* Control;
        fmx::TComponentState State;
        bool Culling;
        bool Expected;
    };
    const TCase cases[] = {
        {"none", nullptr, running, true, false},
        {"framework control inside", plainInside, running, true, true},
        {"framework control behind", plainBehind, running, true, false},
        {"framework control behind, culling off", plainBehind, running, false, false},
        {"engine node behind", nodeBehind, running, true, false},
        {"engine node behind, culling off", nodeBehind, running, false, true},
        {"engine node behind, designing", nodeBehind, designing, true, true},
        {"engine node behind without its check", uncheckedBehind, running, true, true},
        {"light behind", lightBehind, running, true, true},
        {"dummy behind", dummyBehind, running, true, true},
        {"camera behind", cameraBehind, running, true, true},
        {"invisible", hidden, running, true, false},
        {"invisible, designing", hidden, designing, true, true},
        {"invisible and locked, designing", hiddenLocked, designing, true, false},
    };
    for (const TCase& c : cases) {
        fmx::TBoundingBox bounds;
        EXPECT_EQ(TZorvaneRenderingHelper::Renderable(c.Control, frustum, c.State, bounds, c.Culling, true), c.Expected)
            << c.Name;
    }
    fmx::TBoundingBox bounds;
    TZorvaneRenderingHelper::Renderable(plainInside, frustum, running, bounds, true, true);
    EXPECT_EQ(bounds, plainInside->GlobalBounds());
}

TEST_F(ViewportFrameGLTest, SceneNodesFindTheViewportAboveThem)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* group = fmx::Create<TZorvaneControl>(FScene.get());
    auto* node = fmx::Create<TZorvaneControl>(FScene.get());
    group->SetParent(viewport);
    node->SetParent(group);
    EXPECT_EQ(FindViewport(node), viewport);
}

} // namespace

#include "Fmx.Threads.h"
#include "TestPasses.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The paint draws the frame bitmap over the control's rectangle: without the fixed rate each
// paint renders its own frame; with it the first paint starts the frame timer instead.
TEST_F(ViewportFrameGLTest, PaintingDrawsTheFrameAndStartsTheTimer)
{
    TZorvaneViewport* viewport = NewViewport(24, 16);
    viewport->SetColor(0xFF123456u);
    FScene->PaintAll();
    EXPECT_TRUE(Near(PixelOf(FScene->Bitmap, 12, 8), 0xFF123456u)) << ColorText(PixelOf(FScene->Bitmap, 12, 8));
    EXPECT_FALSE(viewport->FrameTimer()->Active());

    viewport->SetManualRendering(true);
    viewport->SetColor(0xFF00FF00u);
    FScene->PaintAll();
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 12, 8), 0xFF123456u)) << "a manual viewport rendered on paint";
    viewport->RenderManual();
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 12, 8), 0xFF00FF00u));

    viewport->SetUseFixedFrameRate(true);
    viewport->FrameTimer()->SetActive(false);
    FScene->PaintAll();
    EXPECT_TRUE(viewport->FrameTimer()->Active());
    viewport->SetUseFixedFrameRate(false);
}

// The frame timer's ticks run on the main thread; a frame that fails does not end them.
TEST_F(ViewportFrameGLTest, FrameTimerKeepsTickingOnTheMainThreadAfterAFailedFrame)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    bool onMainThread = true;
    quad->OnDraw = [&](TZorvaneContext&) {
        onMainThread = onMainThread && fmx::TThread::IsMainThread();
        if (quad->Draws == 1)
            throw fmx::Exception("first frame fails");
    };
    TLogCapture log;
    viewport->SetFixedFrameRate(100);
    viewport->SetUseFixedFrameRate(true);
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    while (quad->Draws < 3 && std::chrono::steady_clock::now() < deadline)
        fmx::TThread::CheckSynchronize(20);
    viewport->SetUseFixedFrameRate(false);
    EXPECT_GE(quad->Draws, 3);
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(log.Contains("<ERROR> TZorvaneViewport: frame failed - first frame fails"));
}

// An enqueued frame timer faster than the frames: the ticks a frame's pending messages bring
// along are dropped, not nested into the frame (which would nest without end until the stack
// ran out).
TEST_F(ViewportFrameGLTest, EnqueuedTicksFasterThanTheFramesDoNotNest)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    TZorvaneTimer* timer = viewport->FrameTimer();
    const TOnTimerEvent frame = timer->OnTimer();
    int depth = 0;
    int deepest = 0;
    timer->SetOnTimer([&](TZorvaneTimer* ATimer) {
        deepest = std::max(deepest, ++depth);
        if (depth < 3) // deeper would only run on until the stack ran out
            frame(ATimer);
        --depth;
    });
    timer->SetMode(TZorvaneTimerMode::Enqueued);
    viewport->SetFixedFrameRate(1000);
    viewport->SetUseFixedFrameRate(true);
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    while (quad->Draws < 20 && deepest < 3 && std::chrono::steady_clock::now() < deadline)
        fmx::TThread::CheckSynchronize(5);
    viewport->SetUseFixedFrameRate(false);
    timer->SetOnTimer(frame);
    fmx::TThread::RemoveQueuedEvents(timer);
    EXPECT_GE(quad->Draws, 20);
    EXPECT_LE(deepest, 2) << "ticks nested into the frames";
}

// Made before main, so destroyed after every static made while the program runs (the main
// queue among them): once armed, it holds the end of the program there for a while, as a slow
// exit would, so that the frame timer's thread hands over ticks in that stretch.
struct TExitStretch {
    std::atomic<bool> Armed{false};
    ~TExitStretch()
    {
        if (Armed)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
} GExitStretch;

// A program that ends (returning from main, or exit) while a viewport's frame timer still runs,
// in both modes: the timer's thread goes on handing ticks to the main queue while the program's
// statics are destroyed and ends with the process, without a sanitizer report. A child process
// of its own each; past its time limit the alarm ends it and the test fails naming the hang.
TEST_F(ViewportFrameGLTest, ProgramEndsWithTheFrameTimerStillRunning)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TZorvaneTimerMode mode : {TZorvaneTimerMode::Synchronized, TZorvaneTimerMode::Enqueued}) {
        SCOPED_TRACE(mode == TZorvaneTimerMode::Synchronized ? "synchronized" : "enqueued");
        const auto endWithTheTimerRunning = [this, mode] {
            alarm(static_cast<unsigned>(2 * zvtest::AnswerLimit().count()));
            TZorvaneViewport* viewport = NewViewport(16, 16);
            auto* quad = fmx::Create<TTestQuad>(FScene.get());
            quad->SetParent(viewport);
            viewport->FrameTimer()->SetMode(mode);
            viewport->SetFixedFrameRate(1000);
            viewport->SetUseFixedFrameRate(true);
            const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
            while (quad->Draws < 5 && std::chrono::steady_clock::now() < deadline)
                fmx::TThread::CheckSynchronize(5);
            if (quad->Draws < 5)
                std::_Exit(2);
            GExitStretch.Armed = true;
            std::exit(0);
        };
        EXPECT_EXIT(endWithTheTimerRunning(), testing::ExitedWithCode(0), "")
            << "exit status 2: no frames; killed by SIGALRM: the program hung on its way out";
    }
}

// Diagnostics count the passes of a frame: the forward renderer's two, FXAA and the linked
// passes, and average the frame times over 30 ticks.
TEST_F(ViewportFrameGLTest, DiagnosticsCountPassesAndAverageOverThirtyTicks)
{
    TZorvaneViewport* viewport = NewViewport(8, 8);
    viewport->SetDiagnosticsActive(true);
    auto* pass = fmx::Create<TCopyPass>(FScene.get(), "Linked");
    pass->SetViewport(viewport);
    for (int i = 0; i < 29; ++i)
        Tick(*viewport);
    EXPECT_EQ(viewport->Diagnostics().RenderPasses, 0);
    Tick(*viewport);
    const TRenderingDiagnostics& d = viewport->Diagnostics();
    EXPECT_EQ(d.TotalFrames, 30);
    EXPECT_EQ(d.RenderPasses, 4);
    EXPECT_EQ(d.RenderListSize, static_cast<std::int32_t>(viewport->RenderingList().size()));
    EXPECT_EQ(d.MeasureFrameCount, 0);
    EXPECT_GT(d.AverageFrameTicks, 0.0f);
}

} // namespace

#include "Fmx.Forms.h"

namespace {

// On a form (not shown): the viewport fills its client area, and the form's paint renders a
// frame and puts it into the form's picture.
TEST_F(ViewportFrameGLTest, FormPaintsTheViewportsFrame)
{
    fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
    form->SetClientWidth(64);
    form->SetClientHeight(48);
    auto* viewport = fmx::Create<TZorvaneViewport>(form.get());
    viewport->SetUseFixedFrameRate(false);
    viewport->SetColor(0xFF4080C0u);
    EXPECT_EQ(viewport->Width(), 64);
    EXPECT_EQ(viewport->Height(), 48);
    EXPECT_EQ(viewport->MainPassRenderer(), nullptr) << "a renderer before the first resize";
    viewport->ForceUpdateEffects();
    form->AddUpdateRect(fmx::TRectF(0, 0, 64, 48));
    EXPECT_TRUE(form->PaintChanged());
    fmx::TBitmap& picture = const_cast<fmx::TBitmap&>(form->PaintBitmap());
    EXPECT_TRUE(Near(PixelOf(picture, 32, 24), 0xFF4080C0u)) << ColorText(PixelOf(picture, 32, 24));
}

// A viewport written to a form and read back renders: the form's first paint makes and sizes its
// renderer and shows its frame, with no resize before.
TEST_F(ViewportFrameGLTest, ViewportReadFromItsFormRendersWithoutAResize)
{
    fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
    form->SetName("Form1");
    form->SetClientWidth(64);
    form->SetClientHeight(48);
    auto* viewport = fmx::Create<TZorvaneViewport>(form.get());
    viewport->SetName("Viewport1");
    viewport->SetUseFixedFrameRate(false);
    viewport->SetColor(0xFF4080C0u);
    const std::string written = fmx::WriteComponentToText(form.get());
    form.reset();

    fmx::TObjectPtr<fmx::TForm> again(fmx::Create<fmx::TForm>(nullptr));
    fmx::ReadComponentFromText(written, again.get());
    auto* read = dynamic_cast<TZorvaneViewport*>(again->FindComponent("Viewport1"));
    ASSERT_NE(read, nullptr);
    again->AddUpdateRect(fmx::TRectF(0, 0, 64, 48));
    EXPECT_TRUE(again->PaintChanged());
    fmx::TBitmap& picture = const_cast<fmx::TBitmap&>(again->PaintBitmap());
    EXPECT_TRUE(Near(PixelOf(picture, 32, 24), 0xFF4080C0u)) << ColorText(PixelOf(picture, 32, 24));
}

// What a form keeps of a viewport: its place (also when it is no longer client-aligned, which
// its constructor makes it), its renderer type, which the form always holds and a viewport
// being read takes at its first paint or resize (reading a viewport that keeps its size makes
// no renderer), and its fog colour, whose default packs to 0 and is not written.
TEST_F(ViewportFrameGLTest, PlaceRendererTypeAndFogColourSurviveAForm)
{
    struct TCase {
        const char* Name;
        bool Placed;
        TRendererType Type;
        fmx::TAlphaColorF Fog;
        std::vector<std::string> Written, NotWritten;
    };
    const TCase cases[] = {
        {"as made",
         false,
         TRendererType::ForwardRenderer,
         fmx::TAlphaColorF(0, 0, 0, 0),
         {"RendererType = ForwardRenderer"},
         {"FogColor", "Align = None"}},
        {"placed by hand",
         true,
         TRendererType::LegacyRenderer,
         fmx::TAlphaColorF(0.2f, 0.4f, 0.6f, 0.8f),
         {"RendererType = LegacyRenderer", "FogColor = $CC336699", "Align = None"},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
        form->SetName("Form1");
        form->SetClientWidth(320);
        form->SetClientHeight(240);
        auto* viewport = fmx::Create<TZorvaneViewport>(form.get());
        viewport->SetName("Viewport1");
        viewport->SetUseFixedFrameRate(false);
        viewport->SetColor(0xFF4080C0u);
        EXPECT_EQ(viewport->FogColor(), 0u) << "the fog colour a viewport starts with";
        if (c.Placed) {
            viewport->SetAlign(fmx::TAlignLayout::None);
            viewport->SetBounds(20, 30, 200, 100);
            viewport->SetRendererType(c.Type);
            fmx::SetProp(viewport, "FogColorF", c.Fog);
        }
        const fmx::TRectF bounds = viewport->BoundsRect();
        const std::string written = fmx::WriteComponentToText(form.get());
        for (const std::string& text : c.Written)
            EXPECT_NE(written.find(text), std::string::npos) << text << "\n" << written;
        for (const std::string& text : c.NotWritten)
            EXPECT_EQ(written.find(text), std::string::npos) << text << "\n" << written;
        form.reset();

        fmx::TObjectPtr<fmx::TForm> again(fmx::Create<fmx::TForm>(nullptr));
        fmx::ReadComponentFromText(written, again.get());
        auto* read = dynamic_cast<TZorvaneViewport*>(again->FindComponent("Viewport1"));
        ASSERT_NE(read, nullptr);
        if (!c.Placed) {
            EXPECT_EQ(read->MainPassRenderer(), nullptr) << "reading made a renderer";
        }
        EXPECT_EQ(read->Align(), c.Placed ? fmx::TAlignLayout::None : fmx::TAlignLayout::Client);
        EXPECT_EQ(read->BoundsRect(), bounds);
        EXPECT_EQ(read->RendererType(), c.Type);
        for (float component : {read->FogColorF().R - c.Fog.R, read->FogColorF().G - c.Fog.G,
                                read->FogColorF().B - c.Fog.B, read->FogColorF().A - c.Fog.A})
            EXPECT_NEAR(component, 0.0f, 1e-6f);

        // The first paint makes the renderer of the type and shows the viewport where it was.
        again->AddUpdateRect(fmx::TRectF(0, 0, 320, 240));
        EXPECT_TRUE(again->PaintChanged());
        ASSERT_NE(read->MainPassRenderer(), nullptr);
        EXPECT_EQ(dynamic_cast<TLegacyRenderer*>(read->MainPassRenderer()) != nullptr,
                  c.Type == TRendererType::LegacyRenderer);
        fmx::TBitmap& picture = const_cast<fmx::TBitmap&>(again->PaintBitmap());
        const auto [x, y] = std::pair{int(bounds.Left + 100), int(bounds.Top + 50)};
        EXPECT_TRUE(Near(PixelOf(picture, x, y), 0xFF4080C0u)) << ColorText(PixelOf(picture, x, y));
        if (c.Placed) {
            EXPECT_FALSE(Near(PixelOf(picture, 5, 5), 0xFF4080C0u)) << "the viewport covers the form's corner";
        }
    }
}

// While the frame timer runs, each tick renders and shows a frame: a change in the scene between
// ticks (an animation's step) asks for no paint of the last frame again. Without the timer it
// asks for one.
TEST_F(ViewportFrameGLTest, SceneChangesAskForNoPaintWhileTheFrameTimerShowsFrames)
{
    fmx::TObjectPtr<fmx::TForm> form(fmx::Create<fmx::TForm>(nullptr));
    form->SetClientWidth(32);
    form->SetClientHeight(24);
    auto* viewport = fmx::Create<TZorvaneViewport>(form.get());
    viewport->ForceUpdateEffects();
    zorvane::TZorvaneTimer& timer = *viewport->FrameTimer();
    timer.SetOnTimer([](zorvane::TZorvaneTimer*) {});
    form->AddUpdateRect(fmx::TRectF(0, 0, 32, 24));
    EXPECT_TRUE(form->PaintChanged());
    ASSERT_TRUE(timer.Active()) << "the first paint starts the frame timer";

    viewport->RequestRender();
    viewport->Invalidate();
    EXPECT_FALSE(form->PaintChanged());
    viewport->DoOnFixedInterval(&timer);
    EXPECT_TRUE(form->PaintChanged()) << "a frame asks for its paint";

    timer.SetActive(false);
    viewport->RequestRender();
    EXPECT_TRUE(form->PaintChanged());
}

} // namespace

namespace {

// HighRes renders at the scene's scale: the frame bitmap has the pixels of the scaled size and
// the scale as its bitmap scale.
TEST_F(ViewportFrameGLTest, HighResRendersAtTheScenesScale)
{
    TZorvaneViewport* viewport = NewViewport(32, 18);
    FScene->SceneScale = 2.0f;
    viewport->SetHighRes(true);
    EXPECT_EQ(viewport->MainPassRenderer()->Size(), fmx::TPoint(64, 36));
    EXPECT_EQ(viewport->MainPassRenderer()->Scale(), 2.0f);
    ASSERT_NE(viewport->FrameBitmap(), nullptr);
    EXPECT_EQ(viewport->FrameBitmap()->Width(), 64);
    EXPECT_EQ(viewport->FrameBitmap()->Height(), 36);
    EXPECT_EQ(viewport->FrameBitmap()->BitmapScale(), 2.0f);
    viewport->SetColor(0xFF00FFFFu);
    Tick(*viewport);
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 63, 35), 0xFF00FFFFu));
}

} // namespace

namespace {

// The design camera rides on the smooth camera controller, which serves the viewport while
// the design camera is in use.
TEST_F(ViewportFrameGLTest, DesignCameraRidesOnTheSmoothController)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    TZorvaneSmoothCameraController* controller = viewport->GetDesignCameraController();
    fmx::TCamera* camera = viewport->GetDesignCamera();
    EXPECT_EQ(controller->Name(), "DesignCameraTarget");
    EXPECT_EQ(camera->Name(), "DesignCamera");
    EXPECT_EQ(controller->Camera(), camera);
    EXPECT_EQ(camera->Parent(), controller);
    EXPECT_EQ(camera->Position()->Point(), fmx::TPoint3D(0, -10, -25));
    EXPECT_EQ(controller->Viewport(), viewport);
    EXPECT_TRUE(controller->Enabled());
    EXPECT_EQ(viewport->CurrentCamera(), camera);

    auto* own = fmx::Create<fmx::TCamera>(FScene.get());
    viewport->SetCamera(own);
    EXPECT_EQ(viewport->CurrentCamera(), camera) << "UsingDesignCamera is still on";
    viewport->SetUsingDesignCamera(false);
    EXPECT_EQ(viewport->CurrentCamera(), own);
    EXPECT_EQ(controller->Viewport(), nullptr);
    EXPECT_FALSE(controller->Enabled());
    viewport->SetCamera(camera);
    EXPECT_EQ(viewport->Camera(), nullptr) << "the design camera is never the assigned one";
    EXPECT_EQ(viewport->CurrentCamera(), camera);
}

// The design camera and its controller live as long as the viewport: either one a program
// frees (the controller takes its camera with it) is made anew, set up as the first, when the
// viewport next asks for it; frames draw through it and the new controller serves the mouse.
TEST_F(ViewportFrameGLTest, DesignCameraOrControllerAProgramFreedIsMadeAnew)
{
    for (const bool controllerFreed : {false, true}) {
        SCOPED_TRACE(controllerFreed ? "the controller freed" : "the camera freed");
        TZorvaneViewport* viewport = NewViewport(16, 16);
        viewport->DesignPosition()->SetPoint(fmx::TPoint3D(1, 2, 3));
        Tick(*viewport);
        fmx::TComponent* freed = controllerFreed ? static_cast<fmx::TComponent*>(viewport->GetDesignCameraController())
                                                 : viewport->GetDesignCamera();
        const fmx::TLifeWatch oldCamera(viewport->GetDesignCamera());
        const fmx::TLifeWatch oldController(viewport->GetDesignCameraController());
        freed->Free();
        EXPECT_FALSE(oldCamera.Alive());
        EXPECT_EQ(oldController.Alive(), !controllerFreed);
        Tick(*viewport);
        TZorvaneSmoothCameraController* controller = viewport->GetDesignCameraController();
        fmx::TCamera* camera = viewport->GetDesignCamera();
        ASSERT_NE(controller, nullptr);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(viewport->CurrentCamera(), camera);
        EXPECT_EQ(controller->Name(), "DesignCameraTarget");
        EXPECT_EQ(camera->Name(), "DesignCamera");
        EXPECT_EQ(controller->Camera(), camera);
        EXPECT_EQ(camera->Parent(), controller);
        EXPECT_EQ(controller->Parent(), viewport);
        EXPECT_EQ(controller->Position()->Point(), fmx::TPoint3D(1, 2, 3));
        EXPECT_EQ(controller->Viewport(), viewport);
        EXPECT_TRUE(controller->Enabled());
        EXPECT_FALSE(camera->Stored());
        EXPECT_FALSE(controller->Stored());
        viewport->SetEditMode(true);
        viewport->ResetDesignCamera();
        EXPECT_EQ(camera->Position()->Point(), fmx::TPoint3D(0, -5, -20));
        Tick(*viewport);
    }
}

// A duplicated viewport keeps the design camera's stored pose, and its design camera stands there.
TEST_F(ViewportFrameGLTest, DuplicatedViewportKeepsItsDesignPose)
{
    TZorvaneViewport* viewport = NewViewport(16, 16);
    viewport->DesignPosition()->SetPoint(fmx::TPoint3D(1, 2, -30));
    viewport->DesignRotationAngle()->SetPoint(fmx::TPoint3D(10, 20, 30));
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* copy = dynamic_cast<TZorvaneViewport*>(duplicator->Duplicate(viewport, FScene.get(), {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->DesignPosition()->Point(), fmx::TPoint3D(1, 2, -30));
    EXPECT_EQ(copy->DesignRotationAngle()->Point(), fmx::TPoint3D(10, 20, 30));
    EXPECT_EQ(copy->GetDesignCameraController()->Position()->Point(), fmx::TPoint3D(1, 2, -30));
    EXPECT_EQ(copy->GetDesignCameraController()->RotationAngle()->Point(),
              viewport->GetDesignCameraController()->RotationAngle()->Point());
    copy->Free();
}

} // namespace
