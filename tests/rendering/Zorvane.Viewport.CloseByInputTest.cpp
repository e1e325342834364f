// A window that closes itself from its own button, the most ordinary thing a program does, on a
// form whose viewport draws its frames by the frame timer (the fixed frame rate on, as by
// default): the click comes through real X input, and the frame timer's tick serves it with
// what is pending before its frame, so the form, its viewport and the timer itself go inside
// the timer's own tick. In either of the timer's modes: no hang (the input server's watch names
// a test that hangs), no report of the sanitizers. So too a timer of the form's that frees
// itself, or the form, inside the tick.

#include "RenderingTestSupport.h"

#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.StdCtrls.h"
#include "Fmx.Threads.h"
#include "Fmx.Timers.h"
#include "HangWatch.h"
#include "Platform.Window.h"
#include "XInput.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Utils.Timer.h"

#include <chrono>
#include <functional>
#include <string>

using namespace zorvane;

namespace {

// What closes the form, or what frees what, once the form shows its frames.
struct TCloseCase {
    const char* Name;
    // True: a click on the button does it; false: a timer of the form's does.
    bool Clicked;
    // Gives the button, the form or the timer the handlers that do it.
    std::function<void(fmx::TForm&, fmx::TButton&, fmx::TTimer&)> Arm;
    // Whether the form goes (else only the timer).
    bool FormGoes;
};

const TCloseCase Cases[] = {
    {"CloseAnsweringCaFree", true,
     [](fmx::TForm& AForm, fmx::TButton& AButton, fmx::TTimer&) {
         AForm.SetOnClose([](fmx::TObject*, fmx::TCloseAction& AAction) { AAction = fmx::TCloseAction::caFree; });
         AButton.SetOnClick([&AForm](fmx::TObject*) { AForm.Close(); });
     },
     true},
    {"Release", true,
     [](fmx::TForm& AForm, fmx::TButton& AButton, fmx::TTimer&) {
         AButton.SetOnClick([&AForm](fmx::TObject*) { AForm.Release(); });
     },
     true},
    {"FreeAtOnce", true,
     [](fmx::TForm& AForm, fmx::TButton& AButton, fmx::TTimer&) {
         AButton.SetOnClick([&AForm](fmx::TObject*) { AForm.Free(); });
     },
     true},
    {"TimerFreesItself", false,
     [](fmx::TForm&, fmx::TButton&, fmx::TTimer& ATimer) {
         ATimer.SetOnTimer([&ATimer](fmx::TObject*) { ATimer.Free(); });
     },
     false},
    {"TimerFreesTheForm", false,
     [](fmx::TForm& AForm, fmx::TButton&, fmx::TTimer& ATimer) {
         ATimer.SetOnTimer([&AForm](fmx::TObject*) { AForm.Free(); });
     },
     true},
};

struct TCloseRun {
    const TCloseCase* Case;
    TZorvaneTimerMode Mode;
};

std::string RunName(const ::testing::TestParamInfo<TCloseRun>& AInfo)
{
    return std::string(AInfo.param.Case->Name) +
           (AInfo.param.Mode == TZorvaneTimerMode::Synchronized ? "Synchronized" : "Enqueued");
}

std::vector<TCloseRun> Runs()
{
    std::vector<TCloseRun> runs;
    for (const TCloseCase& closeCase : Cases)
        for (const TZorvaneTimerMode mode : {TZorvaneTimerMode::Synchronized, TZorvaneTimerMode::Enqueued})
            runs.push_back({&closeCase, mode});
    return runs;
}

// Runs the program's loop, or only serves the main thread's queue, until the condition holds
// (false after the answer limit). The frame timer's ticks run in the queue, and each serves the
// window's events, due timers and queued calls before its frame: where nothing else reads the
// window, the click and the timers come inside a tick, as they mostly do in a program whose
// frames keep the main thread busy.
bool RunUntil(const std::function<bool()>& ADone, bool AQueueOnly)
{
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    while (std::chrono::steady_clock::now() < deadline) {
        if (AQueueOnly)
            fmx::TThread::CheckSynchronize(5);
        else
            fmx::Application().ProcessMessages();
        if (ADone())
            return true;
    }
    return false;
}

} // namespace

TEST(ViewportCloseInputServerGL, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("*/ViewportCloseInputGL.*", "640x480");
}

class ViewportCloseInputGL : public zvtest::ViewportGLTest, public ::testing::WithParamInterface<TCloseRun> {};

INSTANTIATE_TEST_SUITE_P(Cases, ViewportCloseInputGL, ::testing::ValuesIn(Runs()), RunName);

TEST_P(ViewportCloseInputGL, AFormClosedInsideTheFrameTimersTickGoesWithoutAHang)
{
    if (!zvtest::OnInputServer() || !zvtest::HaveXTest())
        GTEST_SKIP() << "runs on a server of its own (ViewportCloseInputServerGL)";
    const TCloseCase& closeCase = *GetParam().Case;
    auto* form = fmx::Create<fmx::TForm>(nullptr);
    const fmx::TLifeWatch formLife(form);
    form->SetCaption("Closed from its own button");
    form->SetClientWidth(200);
    form->SetClientHeight(150);
    auto* viewport = fmx::Create<TZorvaneViewport>(form);
    viewport->SetParent(form);
    viewport->SetAlign(fmx::TAlignLayout::Client);
    ASSERT_TRUE(viewport->UseFixedFrameRate()) << "the default frame path";
    viewport->FrameTimer()->SetMode(GetParam().Mode);
    auto* cube = fmx::Create<TZorvaneCube>(form);
    cube->SetParent(viewport);
    auto* button = fmx::Create<fmx::TButton>(form);
    button->SetParent(form);
    button->SetText("Close");
    button->SetBounds(10, 10, 80, 30);
    auto* timer = fmx::Create<fmx::TTimer>(form);
    timer->SetEnabled(false);
    timer->SetInterval(1);
    const fmx::TLifeWatch timerLife(timer);
    closeCase.Arm(*form, *button, *timer);
    form->Show();
    const std::uintptr_t window = form->Handle()->Window()->Handle();
    // The window shows, its first paint starts the frame timer, and the frames come.
    zvtest::TGrab grab;
    ASSERT_TRUE(RunUntil([&] { return zvtest::Grab(window, grab) && viewport->FrameTimer()->Active(); }, false))
        << "the window never showed";
    const auto frames = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    RunUntil([&] { return std::chrono::steady_clock::now() > frames; }, true);
    if (closeCase.Clicked)
        zvtest::ClickInWindow(window, 30, 20);
    else
        timer->SetEnabled(true);
    EXPECT_TRUE(RunUntil([&] { return closeCase.FormGoes ? !formLife.Alive() : !timerLife.Alive(); }, true))
        << "what the handler freed is still there";
    if (formLife.Alive())
        form->Free();
    EXPECT_EQ(fmx::TCanvas::LockCount(), 0);
    fmx::DoneApplication();
}
