// The engine's windows as a user sees them on the (virtual) display: grabbed from the screen,
// each shows its text where its controls are, the load-options controls sit where the layout
// table puts them, and clicks synthesised with XTEST tick, pick and press OK; the file chooser
// of "Add Animation" is a modal dialog of the load-options window, which takes no clicks while
// it waits.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "HangWatch.h"
#include "XInput.h"

#include "Fmx.Dialogs.h"
#include "Platform.Window.h"
#include "Zorvane.Utils.Dialogs.h"

using namespace zorvane;
using zvtest::TGrab;

namespace {

class DialogWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!zvtest::HaveDisplay())
            GTEST_SKIP() << "no X display";
        FOldDelay = TProgressForm::SetStartDelay(5);
        FOldBox = fmx::SetMessageBoxHandler([this](const std::string& AText) { FMessages.push_back(AText); });
    }
    void TearDown() override
    {
        if (!zvtest::HaveDisplay())
            return;
        TProgressForm::SetStartDelay(FOldDelay);
        fmx::SetMessageBoxHandler(std::move(FOldBox));
        fmx::TForm::SetModalHook(nullptr);
    }

    std::vector<std::string> FMessages;

private:
    int FOldDelay = 0;
    fmx::TMessageBoxHandler FOldBox;
};

std::uintptr_t WindowOf(fmx::TForm& AForm)
{
    return AForm.Handle()->Window() != nullptr ? AForm.Handle()->Window()->Handle() : 0;
}

std::string TitleOf(std::uintptr_t AWindow)
{
    std::string title;
    zvtest::WindowTitle(AWindow, title);
    return title;
}

struct TPlace {
    const char* Name;
    fmx::TControl* Control;
    fmx::TRectF Rect;       // the layout table's rectangle, in the window
    std::uint32_t LeftEdge; // the colour of the control's left frame
    bool Text;              // the control shows text
};

} // namespace

// The clicks need the server to themselves: this test runs in a process of its own there.
TEST(DialogWindowsInputServer, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("DialogWindowsTest.LoadOptionsWindow*");
}

TEST_F(DialogWindowsTest, LoadOptionsWindowShowsItsControlsAtTheTablesPlacesAndTakesClicks)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "runs on a server of its own (DialogWindowsInputServer)";
    if (!zvtest::HaveXTest())
        GTEST_SKIP() << "the server has no XTEST";
    std::thread user;
    int rowHeight = 0;
    fmx::TForm::SetModalHook([&](fmx::TForm& AForm) {
        auto& form = dynamic_cast<TLoadOptionsForm&>(AForm);
        const std::uintptr_t window = WindowOf(form);
        ASSERT_NE(window, 0u);
        const auto parentOf = [](fmx::TControl* AControl) { return dynamic_cast<fmx::TControl*>(AControl->Parent()); };
        namespace C = fmx::StdColors;
        // The layout table, worked out by hand: group boxes at margins of 8, their first child 32
        // from their top, MostTop and MostBottom before Top and Bottom, the list over the rest.
        const std::vector<TPlace> places = {
            {"File", parentOf(form.Filename()), {8, 8, 632, 88}, C::GroupFrame, true},
            {"file name", form.Filename(), {16, 40, 624, 72}, C::Frame, true},
            {"Textures", parentOf(form.TextureLimits()), {8, 104, 632, 184}, C::GroupFrame, true},
            // The first control has the keys when the window opens: its frame is the accent.
            {"texture limits", form.TextureLimits(), {16, 136, 624, 168}, C::Accent, true},
            {"Import", parentOf(form.ImportLights()), {8, 200, 632, 328}, C::GroupFrame, true},
            {"Import Lights", form.ImportLights(), {16, 232, 624, 264}, C::Accent, true},
            {"Import Cameras", form.ImportCameras(), {16, 272, 624, 304}, C::Accent, true},
            {"Animations", parentOf(form.ImportAnims()), {8, 344, 632, 764}, C::GroupFrame, true},
            {"Import Animations", form.ImportAnims(), {16, 376, 624, 408}, C::Accent, true},
            {"caching", form.Caching(), {16, 416, 624, 448}, C::Frame, true},
            {"Compressed Cache", form.CompressedCache(), {16, 456, 624, 488}, C::Frame, true},
            {"Additional Animations", parentOf(form.AnimationList()), {16, 500, 624, 756}, C::GroupFrame, true},
            {"animation list", form.AnimationList(), {24, 532, 616, 668}, C::Frame, false},
            {"Add Animation", form.AddAnimationButton(), {24, 676, 616, 708}, C::ButtonFrame, true},
            {"Remove Animation", form.RemoveAnimationButton(), {24, 716, 616, 748}, C::ButtonFrame, true},
            {"OK (the default button)", form.OKButton(), {8, 820, 632, 852}, C::Accent, true},
        };
        for (const TPlace& place : places) {
            SCOPED_TRACE(place.Name);
            const fmx::TRectF rect = place.Control->AbsoluteRect();
            EXPECT_NEAR(rect.Left, place.Rect.Left, 1);
            EXPECT_NEAR(rect.Top, place.Rect.Top, 1);
            EXPECT_NEAR(rect.Right, place.Rect.Right, 1);
            EXPECT_NEAR(rect.Bottom, place.Rect.Bottom, 1);
        }
        int screenWidth = 0, screenHeight = 0;
        ASSERT_TRUE(platform::ScreenSize(screenWidth, screenHeight));
        rowHeight = int(form.TextureLimits()->ItemHeight());
        // What a user does: look, untick "Import Cameras", pick "1024 x 1024 px", press OK.
        user = std::thread([=] {
            TGrab grab;
            const bool painted = zvtest::WaitForPicture(
                window, [](const TGrab& AGrab) { return AGrab.Dark(fmx::TRectF(8, 820, 632, 852)) > 20; }, grab);
            EXPECT_TRUE(painted) << "the window never showed its OK button";
            EXPECT_EQ(TitleOf(window), "Load Options ...");
            EXPECT_EQ(grab.Width, 640);
            EXPECT_EQ(grab.Height, 860);
            int left = 0, top = 0;
            EXPECT_TRUE(zvtest::WindowScreenPosition(window, left, top));
            EXPECT_NEAR(left, (screenWidth - 640) / 2, 1) << "centred on the screen";
            EXPECT_NEAR(top, (screenHeight - 860) / 2, 1);
            for (const TPlace& place : places) {
                SCOPED_TRACE(place.Name);
                const fmx::TRectF& r = place.Rect;
                const int middle = int((r.Top + r.Bottom) / 2);
                // A group box's frame starts below its caption; a check box's frame is its box.
                EXPECT_EQ(grab.At(int(r.Left), middle), place.LeftEdge);
                EXPECT_NE(grab.At(int(r.Left) - 2, middle), place.LeftEdge) << "the frame lies further out";
                if (place.Text)
                    EXPECT_GT(grab.Dark(fmx::TRectF(r.Left + 4, r.Top, r.Right - 4, std::min(r.Bottom, r.Top + 30))),
                              20);
                else
                    EXPECT_EQ(grab.Dark(r), 0);
            }
            zvtest::ClickInWindow(window, 30, 288);
            zvtest::ClickInWindow(window, 320, 152);
            const bool opened = zvtest::WaitForPicture(
                window, [](const TGrab& AGrab) { return AGrab.At(16, 172) == fmx::StdColors::Accent; }, grab);
            EXPECT_TRUE(opened) << "the list did not open";
            EXPECT_GT(grab.Dark(fmx::TRectF(16, 169 + rowHeight, 624, 169 + 7 * rowHeight)), 100) << "its entries";
            zvtest::ClickInWindow(window, 100, 169 + rowHeight * 4 + rowHeight / 2);
            zvtest::WaitForPicture(
                window, [](const TGrab& AGrab) { return AGrab.At(16, 172) != fmx::StdColors::Accent; }, grab);
            zvtest::ClickInWindow(window, 320, 836);
            zvtest::EnsureClosed(window);
        });
    });
    TZorvaneLoadOptions passed("models/robot.dae");
    const TZorvaneLoadOptions result = TLoadOptionsForm::Execute(passed);
    user.join();
    EXPECT_EQ(result.TextureLimits, fmx::TPoint(1024, 1024));
    EXPECT_FALSE(result.ImportCameras);
    EXPECT_TRUE(result.ImportLights);
    EXPECT_TRUE(result.ImportAnimations);
}

// "Add Animation" clicked: the desktop's chooser opens as a modal dialog of the window (as the
// message box is one of its owner), and a second click on the button while it waits reaches no
// handler. Closed, the chooser hands the window its input back: OK closes it.
TEST_F(DialogWindowsTest, LoadOptionsWindowHoldsItsInputWhileTheFileChooserWaits)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "runs on a server of its own (DialogWindowsInputServer)";
    if (!zvtest::HaveXTest())
        GTEST_SKIP() << "the server has no XTEST";
    const std::string title = "Select an animation file ...";
    std::thread user;
    std::atomic<int> clicks{0};
    std::promise<void> chooserUp;
    fmx::TForm::SetModalHook([&](fmx::TForm& AForm) {
        auto& form = dynamic_cast<TLoadOptionsForm&>(AForm);
        const std::uintptr_t window = WindowOf(form);
        ASSERT_NE(window, 0u);
        // Counted, then the window's own handler, which opens the chooser. The call put in the
        // main thread's queue on the way runs in the loop the chooser keeps going once GTK has
        // started and the chooser is up (a plain Queue on the main thread would run at once,
        // before GTK starts).
        const fmx::TNotifyEvent open = form.AddAnimationButton()->OnClick();
        form.AddAnimationButton()->SetOnClick([&, open](fmx::TObject* ASender) {
            if (++clicks == 1)
                fmx::TThread::ForceQueue(nullptr, [&] { chooserUp.set_value(); });
            open(ASender);
        });
        const fmx::TRectF add = form.AddAnimationButton()->AbsoluteRect();
        const int addX = int(add.Right) - 16, addY = int((add.Top + add.Bottom) / 2);
        user = std::thread([&, window, addX, addY] {
            TGrab grab;
            EXPECT_TRUE(zvtest::WaitForPicture(
                window, [](const TGrab& AGrab) { return AGrab.Dark(fmx::TRectF(8, 820, 632, 852)) > 20; }, grab));
            zvtest::ClickInWindow(window, addX, addY);
            // No connection to the server until the chooser is up: GTK grabs the server while it
            // starts, and a connection opened meanwhile would hold Xlib's global lock, which
            // GTK's next call waits for.
            if (chooserUp.get_future().wait_for(zvtest::AnswerLimit()) != std::future_status::ready) {
                ADD_FAILURE() << "the chooser never opened";
                zvtest::SendWindowCloseRequest(window);
                return;
            }
            std::uintptr_t chooser = 0;
            const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
            while (chooser == 0 && std::chrono::steady_clock::now() < deadline) {
                chooser = zvtest::FindWindowByTitle(title);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_NE(chooser, 0u) << "no chooser titled \"" << title << "\"";
            EXPECT_EQ(zvtest::TransientFor(chooser), window);
            const std::vector<std::string> state = zvtest::WindowAtoms(chooser, "_NET_WM_STATE");
            EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MODAL"), state.end());
            EXPECT_EQ(zvtest::WindowAtoms(chooser, "_NET_WM_WINDOW_TYPE"),
                      std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            zvtest::ClickInWindow(window, addX, addY);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            // Every chooser closed with Escape, the topmost first (a second one too, had the click
            // opened one: the first cannot close while the second runs), each waited for.
            for (std::uintptr_t open = zvtest::FindWindowByTitle(title); open != 0;
                 open = zvtest::FindWindowByTitle(title)) {
                zvtest::PointAtWindow(open);
                zvtest::PressKey(XK_Escape);
                if (!zvtest::StepUntil([&] { return zvtest::FindWindowByTitle(title) != open; },
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }))
                    break;
            }
            EXPECT_EQ(zvtest::FindWindowByTitle(title), 0u) << "the chooser stayed open";
            zvtest::ClickInWindow(window, 320, 836);
            zvtest::EnsureClosed(window);
        });
    });
    TLoadOptionsForm::Execute(TZorvaneLoadOptions("models/robot.dae"));
    user.join();
    EXPECT_EQ(clicks.load(), 1) << "the click while the chooser waited reached the button";
}

TEST_F(DialogWindowsTest, TheProgressWindowShowsItsTextWhileTheProcedureRuns)
{
    int grabs = 0;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
        const std::uintptr_t window = WindowOf(*AForm);
        TGrab grab;
        ASSERT_TRUE(zvtest::Grab(window, grab));
        ++grabs;
        EXPECT_EQ(grab.Width, 400);
        EXPECT_EQ(grab.Height, 168);
        EXPECT_EQ(TitleOf(window), "Loading model ...");
        // The text in the middle, nothing near the edges.
        EXPECT_GT(grab.Dark(fmx::TRectF(100, 64, 300, 104)), 50);
        EXPECT_EQ(grab.Dark(fmx::TRectF(0, 0, 400, 50)), 0);
        EXPECT_EQ(grab.Dark(fmx::TRectF(0, 120, 400, 168)), 0);
    });
    EXPECT_EQ(grabs, 1);
}

TEST_F(DialogWindowsTest, TheSharedLoggingWindowShowsTheLatestMessage)
{
    TLoggingForm* form = TLoggingForm::Open("Material1 (TZorvaneDefaultMaterialSource) - failed to compile shader ...",
                                            "0:12(3): error: syntax error, unexpected IDENTIFIER", true);
    form->UpdateWindow();
    const std::uintptr_t window = WindowOf(*form);
    TGrab first;
    ASSERT_TRUE(zvtest::WaitForPicture(
        window, [](const TGrab& AGrab) { return AGrab.Dark(fmx::TRectF(8, 8, 632, 30)) > 50; }, first));
    EXPECT_EQ(first.Width, 640);
    EXPECT_EQ(first.Height, 280);
    EXPECT_EQ(TitleOf(window), "Material1 (TZorvaneDefaultMaterialSource) - failed to compile shader ...");
    // Text only inside the memo (its frame 4 pixels in from the window's edges).
    EXPECT_EQ(first.Dark(fmx::TRectF(0, 0, 640, 4)), 0);
    EXPECT_EQ(first.At(4, 140), fmx::StdColors::Frame);

    EXPECT_EQ(TLoggingForm::Open("Second", "another message, another line\r\nand a second line", true), form);
    form->UpdateWindow();
    TGrab second;
    ASSERT_TRUE(zvtest::WaitForPicture(
        window,
        [&](const TGrab& AGrab) { return TitleOf(window) == "Second" && AGrab.Dark(fmx::TRectF(8, 30, 632, 50)) > 20; },
        second));
    EXPECT_NE(second.Pixels, first.Pixels);
    EXPECT_EQ(zvtest::FindWindowByTitle("Material1 (TZorvaneDefaultMaterialSource) - failed to compile shader ..."), 0u)
        << "one window, with the latest message";
    form->Free();
}
