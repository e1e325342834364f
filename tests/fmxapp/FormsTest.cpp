#include "Fmx.Forms.h"

#include "HangWatch.h"
#include "LogCapture.h"
#include "ScopedState.h"
#include "XInput.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Resources.h"
#include "Fmx.Threads.h"
#include "Fmx.Timers.h"
#include "Platform.Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

using namespace fmx;

namespace {

bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Draws a picture of four coloured quarters (through a bitmap, as a viewport shows its
// frame) over its whole rectangle, and counts its resizes.
class TPicture : public TControl {
public:
    explicit TPicture(TComponent* AOwner) : TControl(AOwner), Image(2, 2)
    {
        WithMappedPixels(Image, TMapAccess::Write, [](const TBitmapData& data) {
            data.SetPixel(0, 0, 0xFFFF0000u);
            data.SetPixel(1, 0, 0xFF00FF00u);
            data.SetPixel(0, 1, 0xFF0000FFu);
            data.SetPixel(1, 1, 0xFFFFFF00u);
        });
    }
    TBitmap Image;
    int Resizes = 0;

protected:
    void Paint() override { Canvas()->DrawBitmap(Image, TRectF(0, 0, 2, 2), LocalRect(), AbsoluteOpacity(), true); }
    void Resize() override
    {
        ++Resizes;
        TControl::Resize();
    }
};

// The colour expected at a point of a w x h picture.
std::uint32_t Expected(int x, int y, int w, int h)
{
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? 0xFFFFFF00u : 0xFF0000FFu) : (right ? 0xFF00FF00u : 0xFFFF0000u);
}

// Runs the loop with a watchdog: a test that never ends its loop fails instead of hanging.
void RunWithWatchdog(TApplication& application, int seconds = 20)
{
    bool expired = false;
    TObjectPtr<TTimer> watchdog = MakeObject<TTimer>(nullptr);
    watchdog->SetInterval(std::uint32_t(seconds) * 1000);
    watchdog->SetOnTimer([&](TObject*) {
        expired = true;
        application.Terminate();
    });
    application.Run();
    EXPECT_FALSE(expired) << "the loop did not end by itself";
}

TEST(Forms, AClientAlignedControlShowsInARealWindowAndClosingEndsRun)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    form->SetCaption("Window test");
    form->SetLeft(10);
    form->SetTop(20);
    form->SetClientWidth(320);
    form->SetClientHeight(200);
    auto* picture = Create<TPicture>(form);
    picture->SetAlign(TAlignLayout::Client);
    picture->SetParent(form);
    EXPECT_EQ(picture->Size(), TSizeF(320, 200));
    EXPECT_EQ(picture->Resizes, 1);

    platform::TNativeWindow* window = form->Handle()->Window();
    ASSERT_NE(window, nullptr);
    const std::uintptr_t id = window->Handle();
    // Once the window shows the picture, ask it to close as a window manager would.
    bool grabbed = false;
    std::string mismatch;
    TObjectPtr<TTimer> check = MakeObject<TTimer>(nullptr);
    check->SetInterval(20);
    check->SetOnTimer([&](TObject*) {
        zvtest::TGrab grab;
        if (grabbed || !zvtest::Grab(id, grab))
            return;
        mismatch.clear();
        if (grab.Width != 320 || grab.Height != 200)
            mismatch = "size " + std::to_string(grab.Width) + "x" + std::to_string(grab.Height);
        for (int y = 0; y < grab.Height && mismatch.empty(); y += 7)
            for (int x = 0; x < grab.Width && mismatch.empty(); x += 7)
                if (grab.At(x, y) != Expected(x, y, 320, 200))
                    mismatch = "pixel " + std::to_string(x) + "," + std::to_string(y);
        if (mismatch.empty()) {
            grabbed = true;
            zvtest::SendWindowCloseRequest(id);
        }
    });
    RunWithWatchdog(*application);
    EXPECT_TRUE(grabbed) << mismatch;
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(picture->Resizes, 1) << "showing the window resized the control again";
    // The bitmap the window was fed holds the same picture.
    WithMappedPixels(const_cast<TBitmap&>(form->PaintBitmap()), TMapAccess::Read, [](const TBitmapData& data) {
        EXPECT_EQ(data.GetPixel(10, 10), 0xFFFF0000u);
        EXPECT_EQ(data.GetPixel(310, 190), 0xFFFFFF00u);
    });
}

// Another client (a window manager's "kill", xkill, a script) destroys the main window: the
// loop ends as if it had been closed, instead of rendering on for a window that is gone.
TEST(Forms, DestroyingTheMainWindowFromAnotherClientEndsRun)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    form->SetClientWidth(64);
    form->SetClientHeight(48);
    platform::TNativeWindow* window = form->Handle()->Window();
    ASSERT_NE(window, nullptr);
    const std::uintptr_t id = window->Handle();
    bool destroyed = false;
    TObjectPtr<TTimer> check = MakeObject<TTimer>(nullptr);
    check->SetInterval(20);
    check->SetOnTimer([&](TObject*) {
        zvtest::TGrab grab;
        if (!destroyed && zvtest::Grab(id, grab)) {
            destroyed = true;
            zvtest::DestroyWindow(id);
        }
    });
    RunWithWatchdog(*application);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(window->Destroyed());
    EXPECT_FALSE(form->Visible());
}

// Another client resizes the window through many sizes, as a window manager does while a
// corner of the frame is dragged. The form is laid out once a round, for the last size, before
// it paints (the round after the one that read the sizes) or, in a round without paints, at its
// end (a frame rendered for the form follows). A close request read with the sizes is answered
// without a layout for any of them. The window's own connection is synchronised after the
// sizes, so that one round reads them all.
TEST(Forms, AWindowsSizesAreTakenOnceARoundForTheLastAndACloseBehindThemFirst)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    form->SetClientWidth(320);
    form->SetClientHeight(200);
    auto* picture = Create<TPicture>(form);
    picture->SetAlign(TAlignLayout::Client);
    picture->SetParent(form);
    form->Show();
    platform::TNativeWindow* window = form->Handle()->Window();
    ASSERT_NE(window, nullptr);
    const std::uintptr_t id = window->Handle();
    // A drag's sizes, ending at the last.
    const auto drag = [&](int AWidth, int AHeight) {
        std::vector<std::pair<int, int>> sizes;
        for (int step = 60; step > 0; --step)
            sizes.emplace_back(AWidth + step, AHeight + (step % 7));
        sizes.emplace_back(AWidth, AHeight);
        zvtest::ResizeWindow(id, sizes);
        window->Sync();
    };
    int resizes = picture->Resizes;

    drag(300, 180);
    application->ProcessMessages();
    EXPECT_EQ(picture->Resizes, resizes) << "laid out before the round's paints";
    EXPECT_EQ(form->ClientWidth(), 320);
    application->ProcessMessages();
    EXPECT_EQ(picture->Resizes, ++resizes);
    EXPECT_EQ(picture->Size(), TSizeF(300, 180));
    application->ProcessMessages();
    EXPECT_EQ(picture->Resizes, resizes);

    drag(240, 150);
    application->ProcessMessagesButPaints();
    EXPECT_EQ(picture->Resizes, ++resizes);
    EXPECT_EQ(picture->Size(), TSizeF(240, 150));
    EXPECT_EQ(form->ClientHeight(), 150);

    drag(280, 160);
    zvtest::SendWindowCloseRequest(id);
    window->Sync();
    RunWithWatchdog(*application);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(picture->Resizes, resizes) << "laid out for the sizes of a window closing";
}

// A form of 320 x 200 shown in its window, a picture filling it; the window is on the screen
// (its picture can be grabbed) when it returns.
struct TShownForm {
    TObjectPtr<TApplication> Application = MakeObject<TApplication>(nullptr);
    TForm* Form = nullptr;
    TPicture* Picture = nullptr;
    platform::TNativeWindow* Window = nullptr;
    std::uintptr_t Id = 0;

    TShownForm()
    {
        Form = Application->CreateForm(TForm::StaticClass());
        Form->SetClientWidth(320);
        Form->SetClientHeight(200);
        Picture = Create<TPicture>(Form);
        Picture->SetAlign(TAlignLayout::Client);
        Picture->SetParent(Form);
        Form->Show();
        Window = Form->Handle()->Window();
        if (Window == nullptr)
            return;
        Id = Window->Handle();
        // On the screen before a test resizes or clicks it (a test stops at its check of Window).
        zvtest::TGrab grab;
        const auto round = [&] {
            Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        if (!zvtest::StepUntil([&] { return zvtest::Grab(Id, grab); }, round)) {
            ADD_FAILURE() << "the form's window never came on the screen";
            Window = nullptr;
        }
    }

    // Another client resizes the window, and one round of the loop reads the size.
    void ResizedTo(int AWidth, int AHeight)
    {
        zvtest::ResizeWindow(Id, {{AWidth, AHeight}});
        Window->Sync();
        Application->ProcessMessages();
    }

    // The size the screen shows the window at.
    std::pair<int, int> ShownSize() const
    {
        zvtest::TGrab grab;
        return zvtest::Grab(Id, grab) ? std::pair{grab.Width, grab.Height} : std::pair{0, 0};
    }
};

// The window is resized to 400 x 250 by another client and a round reads that; then the program
// sets the form's size (a key's handler, a timer, a synchronised call during a drag would): the
// program's size wins, also when it is the size the form had before the window's report, and a
// side it leaves keeps the window's. The form, its layout and the window all end at that size.
TEST(Forms, TheProgramsOwnSizeSetAfterTheWindowsReportWins)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    const struct {
        const char* Name;
        int Width, Height; // what the program sets, 0 for a side it leaves
        int ExpectedWidth, ExpectedHeight;
    } cases[] = {{"both back", 320, 200, 320, 200},
                 {"the width back", 320, 0, 320, 250},
                 {"the height back", 0, 200, 400, 200},
                 {"another width", 360, 0, 360, 250},
                 {"the window's own", 400, 250, 400, 250}};
    for (const auto& c : cases) {
        TShownForm shown;
        ASSERT_NE(shown.Window, nullptr);
        shown.ResizedTo(400, 250);
        if (c.Width > 0)
            shown.Form->SetClientWidth(c.Width);
        if (c.Height > 0)
            shown.Form->SetClientHeight(c.Height);
        for (int round = 0; round < 5; ++round)
            shown.Application->ProcessMessages();
        shown.Window->Sync();
        const TSizeF expected(float(c.ExpectedWidth), float(c.ExpectedHeight));
        EXPECT_EQ(TSizeF(float(shown.Form->ClientWidth()), float(shown.Form->ClientHeight())), expected) << c.Name;
        EXPECT_EQ(shown.Picture->Size(), expected) << c.Name;
        EXPECT_EQ(shown.ShownSize(), std::pair(c.ExpectedWidth, c.ExpectedHeight)) << c.Name;
    }
}

// What runs in the round after the one that read a new size of the window, a queued call and a
// timer, sees the form laid out for it.
TEST(Forms, TheRoundAfterAWindowsSizeWasReadSeesTheFormAtThatSize)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    TShownForm shown;
    ASSERT_NE(shown.Window, nullptr);
    shown.ResizedTo(400, 250);
    std::vector<std::string> seen;
    const auto note = [&](const char* AWho) {
        seen.push_back(std::string(AWho) + " " + std::to_string(shown.Form->ClientWidth()) + "x" +
                       std::to_string(shown.Form->ClientHeight()) + " laid out " +
                       std::to_string(int(shown.Picture->Width())) + "x" +
                       std::to_string(int(shown.Picture->Height())));
    };
    TThread::ForceQueue(nullptr, [&] { note("queued call"); });
    TObjectPtr<TTimer> timer = MakeObject<TTimer>(nullptr);
    timer->SetInterval(1);
    timer->SetOnTimer([&](TObject*) {
        timer->SetEnabled(false);
        note("timer");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown.Application->ProcessMessages();
    EXPECT_EQ(seen,
              (std::vector<std::string>{"queued call 400x250 laid out 400x250", "timer 400x250 laid out 400x250"}));
}

// A size and a click behind it come in one read: the click is placed on the layout of the size
// the window had when the user clicked. A box of 60 pixels takes the form's bottom, the picture
// the rest: at 200 pixels down the box is at 140..200, at 250 at 190..250.
TEST(Forms, AClickReadWithASizeIsPlacedOnThatSizesLayout)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    const struct {
        int Y;
        const char* Hit;
    } cases[] = {{220, "box"}, {170, "picture"}};
    for (const auto& c : cases) {
        TShownForm shown;
        ASSERT_NE(shown.Window, nullptr);
        auto* box = Create<TPicture>(shown.Form);
        box->SetAlign(TAlignLayout::Bottom);
        box->SetHeight(60);
        box->SetParent(shown.Form);
        std::vector<std::string> hits;
        const auto watch = [&](TControl* AControl, const char* AName) {
            AControl->SetOnMouseDown(
                [&hits, AName](TObject*, TMouseButton, TShiftState, float, float) { hits.push_back(AName); });
        };
        watch(box, "box");
        watch(shown.Picture, "picture");
        shown.Application->ProcessMessages();
        zvtest::ResizeWindow(shown.Id, {{400, 250}});
        zvtest::SendClick(shown.Id, 100, c.Y);
        shown.Window->Sync();
        shown.Application->ProcessMessages();
        EXPECT_EQ(hits, std::vector<std::string>{c.Hit}) << "clicked at " << c.Y;
        EXPECT_EQ(box->Position()->Y(), 190.0f);
    }
}

// SIGINT from another thread while the loop sleeps: the handler only wakes the loop, which
// closes the main form as closing its window does, and says which signal it was.
TEST(Forms, ATerminationSignalClosesTheMainFormFromTheLoop)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    EXPECT_EQ(application->TerminationSignal(), 0);
    application->CloseOnTerminationSignals();
    zvtest::TLogCapture log;
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::raise(SIGINT);
    });
    RunWithWatchdog(*application);
    sender.join();
    EXPECT_EQ(application->TerminationSignal(), SIGINT);
    EXPECT_FALSE(form->Visible());
    EXPECT_TRUE(log.Contains("SIGINT received: closing"));
}

TEST(Forms, WithoutADisplayTheFormPaintsIntoItsBitmapAndFollowsItsSize)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    EXPECT_EQ(form->Handle()->Window(), nullptr);
    EXPECT_EQ(application->MainForm(), form);
    auto* picture = Create<TPicture>(form);
    picture->SetParent(form);
    picture->SetAlign(TAlignLayout::Client);
    form->SetClientWidth(100);
    form->SetClientHeight(50);
    EXPECT_EQ(picture->Size(), TSizeF(100, 50));
    TThread::ForceQueue(nullptr, [&] { application->Terminate(); });
    RunWithWatchdog(*application);
    WithMappedPixels(const_cast<TBitmap&>(form->PaintBitmap()), TMapAccess::Read, [](const TBitmapData& data) {
        ASSERT_EQ(data.Width, 100);
        for (int y = 0; y < 50; y += 5)
            for (int x = 0; x < 100; x += 5)
                EXPECT_EQ(data.GetPixel(x, y), Expected(x, y, 100, 50)) << x << "," << y;
    });
}

// A control that counts its paints.
class TPaintCounter : public TControl {
public:
    using TControl::TControl;
    int Paints = 0;

protected:
    void Paint() override { ++Paints; }
};

// Servicing but the paints runs what is queued and leaves a pending paint for the next round,
// which paints once.
TEST(Forms, ProcessingButPaintsLeavesThePaintForTheNextRound)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    TForm* form = application->CreateForm(TForm::StaticClass());
    auto* counter = Create<TPaintCounter>(form);
    counter->SetParent(form);
    counter->SetAlign(TAlignLayout::Client);
    form->SetClientWidth(20);
    form->SetClientHeight(10);
    application->ProcessMessages();
    const int painted = counter->Paints;
    counter->Repaint();
    bool queued = false;
    TThread::ForceQueue(nullptr, [&] { queued = true; });
    application->ProcessMessagesButPaints();
    EXPECT_TRUE(queued);
    EXPECT_EQ(counter->Paints, painted);
    application->ProcessMessages();
    EXPECT_EQ(counter->Paints, painted + 1);
}

TEST(Forms, AWorkersSynchronizedCallsRunOnTheMainThreadWhileRunSpins)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    std::atomic<int> onMain{0};
    auto worker = TThread::CreateAnonymousThread([&] {
        for (int i = 0; i < 20; ++i)
            TThread::Synchronize(nullptr, [&] { onMain += TThread::IsMainThread() ? 1 : 0; });
        TThread::Synchronize(nullptr, [&] { application->Terminate(); });
    });
    worker->Start();
    RunWithWatchdog(*application);
    EXPECT_EQ(onMain, 20);
    worker->WaitFor();
}

TEST(Forms, ShutdownWithAPendingSynchronizedCallDoesNotDeadlock)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    std::atomic<int> calls{0};
    // A frame clock of its own: synchronises ticks until told to stop.
    auto ticker = TThread::CreateAnonymousThread([&] {
        while (!TThread::CurrentThread()->Terminated()) {
            TThread::Synchronize(nullptr, [&] {
                if (++calls == 5)
                    application->Terminate();
            });
        }
    });
    ticker->Start();
    RunWithWatchdog(*application);
    EXPECT_GE(calls, 5);
    // The loop is gone and the ticker may be waiting in Synchronize: ending it must still work.
    application.reset();
    ticker->TerminateAndWait();
    EXPECT_TRUE(ticker->Finished());
}

TEST(Forms, ErrorsInTheLoopAreLoggedAndTheLoopGoesOn)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    zvtest::TLogCapture log;
    TThread::ForceQueue(nullptr, [] { throw EConvertError("bad value"); });
    TThread::ForceQueue(nullptr, [&] { application->Terminate(); });
    RunWithWatchdog(*application);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"EConvertError: bad value"}));
}

class TFormWithText : public TForm {
    FMX_CLASS(TFormWithText, TForm)
public:
    explicit TFormWithText(TComponent* AOwner) : TForm(AOwner) {}
    void FormCreate(TObject*) { CaptionAtCreate = Caption(); }
    std::string CaptionAtCreate;
};

FMX_IMPLEMENT_CLASS(TFormWithText, "FormsTest")
{
    b.Method("FormCreate", &TFormWithText::FormCreate);
}

TEST(Forms, CreateFormStreamsTheFormTextThenFiresOnCreate)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    RegisterClass(TFormWithText::StaticClass());
    static const char text[] = "object FormWithText: TFormWithText\n"
                               "  Caption = 'Form1'\n"
                               "  ClientWidth = 1280\n"
                               "  ClientHeight = 720\n"
                               "  OnCreate = FormCreate\n"
                               "  object Camera1: TCamera\n"
                               "    AngleOfView = 90\n"
                               "  end\n"
                               "  object Timer1: TTimer\n"
                               "    Interval = 33\n"
                               "  end\n"
                               "end\n";
    RegisterResource("TFORMWITHTEXT", text);
    TObjectPtr<TApplication> application = MakeObject<TApplication>(nullptr);
    application->Initialize(); // the framework's classes the text names
    TFormWithText* form = nullptr;
    application->CreateForm(form);
    UnRegisterResource("TFORMWITHTEXT");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->CaptionAtCreate, "Form1");
    EXPECT_EQ(form->ClientWidth(), 1280);
    EXPECT_EQ(form->PaintBitmap().Width(), 1280);
    EXPECT_EQ(FindGlobalComponent("FormWithText"), form);
    ASSERT_NE(form->FindComponent("Camera1"), nullptr);
    EXPECT_EQ(static_cast<TCamera*>(form->FindComponent("Camera1"))->AngleOfView(), 90);
    EXPECT_EQ(static_cast<TTimer*>(form->FindComponent("Timer1"))->Interval(), 33u);
}

} // namespace
