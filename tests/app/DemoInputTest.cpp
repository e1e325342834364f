// The program's form taking input from a real X server: presses, moves, keys and drags are
// synthesised with XTEST, and the screen's mode is changed through RandR.
//
// The pointer, the keyboard's focus and the screen's mode belong to the whole server, which
// the other test processes share: these tests run in a process of their own on a server of
// their own. DemoInputServerGL starts it (xvfb-run) and runs DemoInputGL there; elsewhere
// DemoInputGL skips.

#include "Unit1.h"
#include "HangWatch.h"
#include "Zorvane3D.Program.h"

#include "Fmx.Ani.h"
#include "Fmx.Dialogs.h"
#include "Fmx.Platform.h"
#include "GLTestFixture.h"
#include "LogCapture.h"
#include "Platform.Window.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Viewport.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace {

// Runs the DemoInputGL tests in another process against an X server of its own and passes only if
// they do. The filter does not match this suite's own name, so the inner run never starts a
// further server.
TEST(DemoInputServerGL, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("DemoInputGL.*", "1280x720");
}

// A clock that stands still at 0, so whatever asks the timer service for the time sees none go by.
// The tests' own waiting uses steady_clock and is not affected.
class TTestClock : public fmx::IFMXTimerService {
public:
    double GetTick() override { return 0; }
};

// What the handlers saw, one line each.
std::vector<std::string> gSeen;

// Joins the held items in the fixed order Shift, Left, Double: Shift and Left give "Shift+Left",
// none gives an empty text. The callers put a space in front, so a line with nothing held ends in
// that space ("front up "), and the expected texts must keep it. Other items, such as Ctrl, are
// left out.
std::string ShiftText(fmx::TShiftState AShift)
{
    std::string text;
    for (const auto& [item, name] : {std::pair{fmx::TShiftStateItem::Shift, "Shift"},
                                     {fmx::TShiftStateItem::Left, "Left"},
                                     {fmx::TShiftStateItem::Double, "Double"}})
        if (AShift.Contains(item))
            text += text.empty() ? name : std::string("+") + name;
    return text;
}

// Records the input events of a control under its name.
template <class C>
void Watch(C* AControl, const std::string& AName)
{
    // Each handler holds its own copy of the name, since it runs long after this call has
    // returned.
    AControl->SetOnClick([AName](fmx::TObject*) { gSeen.push_back(AName + " click"); });
    AControl->SetOnDblClick([AName](fmx::TObject*) { gSeen.push_back(AName + " dblclick"); });
    AControl->SetOnMouseEnter([AName](fmx::TObject*) { gSeen.push_back(AName + " enter"); });
    AControl->SetOnMouseLeave([AName](fmx::TObject*) { gSeen.push_back(AName + " leave"); });
    AControl->SetOnKeyDown([AName](fmx::TObject*, fmx::TKeyCode& AKey, char32_t& AChar, fmx::TShiftState AShift) {
        // The line holds the key code, the character's code point and then the shift state: a key
        // that only yields a character reads "viewport keydown 0 1092 ".
        gSeen.push_back(AName + " keydown " + std::to_string(AKey) + " " + std::to_string(std::uint32_t(AChar)) + " " +
                        ShiftText(AShift));
    });
    AControl->SetOnKeyUp([AName](fmx::TObject*, fmx::TKeyCode& AKey, char32_t& AChar, fmx::TShiftState) {
        gSeen.push_back(AName + " keyup " + std::to_string(AKey) + " " + std::to_string(std::uint32_t(AChar)));
    });
    AControl->SetOnDragEnter([AName](fmx::TObject*, const fmx::TDragObject&, const fmx::TPointF&) {
        gSeen.push_back(AName + " dragenter");
    });
    AControl->SetOnDragLeave([AName](fmx::TObject*) { gSeen.push_back(AName + " dragleave"); });
    AControl->SetOnDragDrop([AName](fmx::TObject*, const fmx::TDragObject& AData, const fmx::TPointF&) {
        // The source can be null or something that is no component; both fail the cast and are
        // recorded as "?".
        auto* source = dynamic_cast<fmx::TComponent*>(AData.Source);
        gSeen.push_back(AName + " dragdrop from " + (source ? source->Name() : std::string("?")));
    });
    AControl->SetOnDragEnd([AName](fmx::TObject*) { gSeen.push_back(AName + " dragend"); });
}

// Takes back the handlers Watch sets, and those only: the mouse-down and mouse-up handlers of
// Watch3D stay. Needed for a control that just one test watches, as the form lives on through the
// whole suite.
void Unwatch(fmx::TControlInput* AControl)
{
    AControl->SetOnClick(nullptr);
    AControl->SetOnDblClick(nullptr);
    AControl->SetOnMouseEnter(nullptr);
    AControl->SetOnMouseLeave(nullptr);
    AControl->SetOnKeyDown(nullptr);
    AControl->SetOnKeyUp(nullptr);
    AControl->SetOnDragEnter(nullptr);
    AControl->SetOnDragLeave(nullptr);
    AControl->SetOnDragDrop(nullptr);
    AControl->SetOnDragEnd(nullptr);
}

// Adds the presses and releases, which carry a ray in 3D, to what Watch records. Coordinates are
// cut to whole pixels, so a test has to cut its expected point with int() in the same way.
void Watch3D(fmx::TControl3D* AControl, const std::string& AName)
{
    Watch(AControl, AName);
    AControl->SetOnMouseDown([AName](fmx::TObject*, fmx::TMouseButton, fmx::TShiftState AShift, float AX, float AY,
                                     const fmx::TPoint3D&, const fmx::TPoint3D& ADir) {
        // The ray runs from the camera into the scene (+Z, roughly).
        gSeen.push_back(AName + " down " + ShiftText(AShift) + " at " + std::to_string(int(AX)) + "," +
                        std::to_string(int(AY)) + (ADir.Z > 0.5f ? " ray" : " no ray"));
    });
    AControl->SetOnMouseUp([AName](fmx::TObject*, fmx::TMouseButton, fmx::TShiftState AShift, float, float,
                                   const fmx::TPoint3D&,
                                   const fmx::TPoint3D&) { gSeen.push_back(AName + " up " + ShiftText(AShift)); });
}

// One form, two extra cubes and one X connection serve the whole suite; only gSeen is emptied
// between tests. A test that changes a cube, the viewport, the keyboard layout or the screen's
// mode therefore has to put it back before it ends, or the next one starts from a different scene.
class DemoInputGL : public zvtest::GLTestFixture {
public:
    static void SetUpTestSuite()
    {
        // On a shared server nothing is built at all, which is why SetUp, TearDown and
        // TearDownTestSuite ask the same question before they touch the form or the display.
        if (!zvtest::OnInputServer())
            return;
        // Both clocks are in place before the form exists, so nothing made with it starts on real
        // time.
        FClock = std::make_shared<TTestClock>();
        fmx::TPlatformServices::SetTimerService(FClock);
        fmx::TAnimator::SetClock([] { return 0.0; });
        zvtest::EnsureGLContext();
        demo::InitializeUnits();
        fmx::Application().Initialize();
        fmx::Application().CreateForm(Form1);
        zorvane::TZorvaneViewport* viewport = Form1->ZorvaneViewport1;
        // Frames come when a test renders one; the camera moves only when a test asks.
        viewport->FrameTimer()->SetOnTimer([](zorvane::TZorvaneTimer*) {});
        viewport->GetDesignCameraController()->SetEnabled(false);
        Form1->SetClientWidth(320);
        Form1->SetClientHeight(180);
        Form1->ZorvaneRenderPassEnvironment1->SetMapSize(128);
        // The front cube takes hits; one behind it along the view, one beside it.
        Form1->ZorvaneCube1->SetHitTest(true);
        const fmx::TPoint3D eye = viewport->GetDesignCamera()->AbsolutePosition();
        // The unit vector from the eye through the origin. A cube 8 units along it projects onto
        // the same window point as the front cube at the origin, so one press could hit either and
        // only depth decides.
        const fmx::TPoint3D away = (fmx::TPoint3D(0, 0, 0) - eye).Normalize();
        FBehind = fmx::Create<zorvane::TZorvaneCube>(Form1);
        FBehind->SetName("CubeBehind");
        FBehind->SetParent(viewport);
        FBehind->Position()->SetPoint(away * 8.0f);
        FSide = fmx::Create<zorvane::TZorvaneCube>(Form1);
        FSide->SetName("CubeSide");
        FSide->SetParent(viewport);
        FSide->Position()->SetPoint({6, 0, 0});
        FBehind->SetHitTest(true);
        FSide->SetHitTest(true);
        Watch3D(Form1->ZorvaneCube1, "front");
        Watch3D(FBehind, "behind");
        Watch3D(FSide, "side");
        // The window has to be shown and one frame drawn before the tests turn world points into
        // window points and press on them.
        Form1->Show();
        Frame();
        // A second connection, separate from the program's, to the server named by DISPLAY: the
        // faked input reaches the form through the server, as a user's would. A failure leaves
        // null, which SetUp turns into a failed test.
        FDisplay = XOpenDisplay(nullptr);
    }

    static void TearDownTestSuite()
    {
        if (!zvtest::OnInputServer())
            return;
        if (FDisplay)
            XCloseDisplay(FDisplay);
        // The application ends while the test clocks are still installed; only then are they taken
        // out and the last reference here dropped.
        fmx::DoneApplication();
        Form1 = nullptr;
        fmx::TAnimator::SetClock(nullptr);
        fmx::TPlatformServices::SetTimerService(nullptr);
        FClock.reset();
    }

protected:
    void SetUp() override
    {
        if (!zvtest::OnInputServer())
            GTEST_SKIP() << "runs on a server of its own (DemoInputServerGL)";
        GLTestFixture::SetUp();
        // Has to come before Settle, which hands the connection to Xlib without a check of its
        // own.
        ASSERT_NE(FDisplay, nullptr);
        // Events left over from the previous test arrive here and are then thrown away with the
        // log, so each test begins with an empty one.
        Settle();
        gSeen.clear();
    }

    void TearDown() override
    {
        // A skipped test made no context current: there is nothing to check.
        if (zvtest::OnInputServer())
            GLTestFixture::TearDown();
    }

    // Does by hand what a timer tick would: the timer's own handler was replaced by an empty one,
    // so frames are drawn on request.
    static void Frame() { Form1->ZorvaneViewport1->DoOnFixedInterval(nullptr); }

    // Runs the loop until the condition holds (the answer limit at most).
    static bool PumpUntil(const std::function<bool()>& ACondition)
    {
        // The limit is there so that an event that never comes fails the test instead of hanging
        // it. The condition is checked after each round of messages, and a false result means time
        // ran out.
        const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
        while (std::chrono::steady_clock::now() < deadline) {
            fmx::Application().ProcessMessages();
            if (ACondition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Lets the window's pending events through: a round trip on the test's connection, then
    // the loop for a little while.
    static void Settle()
    {
        // XSync returns once the server has handled every request sent so far, so the faked events
        // have been generated before the loop starts to look for them.
        XSync(FDisplay, False);
        // Runs for the full 150 ms even when nothing arrives. Tests that compare the whole log
        // rely on this: an event too many gets the time to show up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until) {
            fmx::Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // What was seen, for failure messages.
    static std::string Joined()
    {
        std::string text;
        for (const std::string& line : gSeen)
            text += line + "; ";
        return text;
    }

    // Compares whole lines, so "front up " needs its trailing space and "front up Shift" does not
    // count as a match for it.
    static bool Seen(const std::string& ALine) { return std::find(gSeen.begin(), gSeen.end(), ALine) != gSeen.end(); }

    // The point is in window coordinates but is sent as a position on the screen, so the tests
    // depend on the form's client area starting at the screen's top left corner.
    static void MoveTo(const fmx::TPointF& APoint)
    {
        // The -1 means the screen the pointer is on. The last argument is a delay in milliseconds,
        // and CurrentTime is 0, so the event happens at once.
        XTestFakeMotionEvent(FDisplay, -1, int(APoint.X), int(APoint.Y), CurrentTime);
        XSync(FDisplay, False);
    }
    // Button 1 is the left one. Every press needs its release, since the server keeps the button
    // down for whichever test comes next.
    static void Button(bool ADown)
    {
        XTestFakeButtonEvent(FDisplay, 1, ADown ? True : False, CurrentTime);
        XSync(FDisplay, False);
    }
    // Takes a keycode, the number of a physical key; which character it yields depends on the
    // server's layout and the modifiers held at that moment.
    static void Key(unsigned ACode, bool ADown)
    {
        XTestFakeKeyEvent(FDisplay, ACode, ADown ? True : False, CurrentTime);
        XSync(FDisplay, False);
    }
    static unsigned Code(KeySym ASym) { return XKeysymToKeycode(FDisplay, ASym); }

    // Where a world point shows in the window (the viewport fills it).
    static fmx::TPointF OnScreen(const fmx::TPoint3D& APoint) { return Form1->ZorvaneViewport1->WorldToScreen(APoint); }
    // A point near the window's corner, clear of the cubes, where a press lands on the viewport
    // itself.
    static fmx::TPointF Sky() { return {8, 8}; }

    static std::shared_ptr<TTestClock> FClock;
    // Both cubes are created with Form1 as their owner; these pointers only refer to them.
    static zorvane::TZorvaneCube* FBehind;
    static zorvane::TZorvaneCube* FSide;
    static Display* FDisplay;
};

std::shared_ptr<TTestClock> DemoInputGL::FClock;
zorvane::TZorvaneCube* DemoInputGL::FBehind = nullptr;
zorvane::TZorvaneCube* DemoInputGL::FSide = nullptr;
Display* DemoInputGL::FDisplay = nullptr;

TEST_F(DemoInputGL, APressAndReleaseOnTheCubeClickItAndNotTheOneBehind)
{
    const fmx::TPointF centre = OnScreen({0, 0, 0});
    // The pointer gets there first and the log is emptied afterwards, so the cube's enter event is
    // not part of the exact list below.
    MoveTo(centre);
    Settle();
    gSeen.clear();
    Key(Code(XK_Shift_L), true);
    Button(true);
    Button(false);
    Key(Code(XK_Shift_L), false);
    ASSERT_TRUE(PumpUntil([] { return Seen("front click"); })) << Joined();
    // The click is already in; this leaves time for a wrong extra event, such as one from the cube
    // behind, to make the comparison fail.
    Settle();
    const std::string at = std::to_string(int(centre.X)) + "," + std::to_string(int(centre.Y));
    // The release shows "Shift" without "Left" because the button is no longer held by then. As
    // the list is exact, it also proves that the cube behind received nothing.
    EXPECT_EQ(gSeen,
              (std::vector<std::string>{"front down Shift+Left at " + at + " ray", "front up Shift", "front click"}));
    // The cube behind is there to be hit: only the front one hid it.
    Form1->ZorvaneCube1->SetHitTest(false);
    EXPECT_EQ(Form1->ZorvaneViewport1->ObjectAtPoint(centre), static_cast<fmx::IControl*>(FBehind));
    Form1->ZorvaneCube1->SetHitTest(true);
}

TEST_F(DemoInputGL, MovingFromTheCubeToTheSkyLeavesIt)
{
    Form1->ZorvaneCube1->SetCursor(fmx::crHandPoint);
    platform::TNativeWindow* window = Form1->Handle()->Window();
    // Starting off the cube makes the next move a real entry, wherever the previous test left the
    // pointer.
    MoveTo(Sky());
    Settle();
    gSeen.clear();
    MoveTo(OnScreen({0, 0, 0}));
    ASSERT_TRUE(PumpUntil([] { return Seen("front enter"); })) << Joined();
    // The cube's cursor has to reach the native window while the pointer is over it, and go back
    // to the default one after it leaves.
    EXPECT_EQ(window->Cursor(), fmx::crHandPoint);
    MoveTo(Sky());
    ASSERT_TRUE(PumpUntil([] { return Seen("front leave"); })) << Joined();
    EXPECT_EQ(gSeen, (std::vector<std::string>{"front enter", "front leave"}));
    EXPECT_EQ(window->Cursor(), fmx::crDefault);
    Form1->ZorvaneCube1->SetCursor(fmx::crDefault);
}

TEST_F(DemoInputGL, ADoublePressIsADoubleClick)
{
    MoveTo(OnScreen({0, 0, 0}));
    Settle();
    gSeen.clear();
    // The two presses follow each other with no pause or move between them, which is what makes
    // the second one count as double.
    for (int i = 0; i < 2; ++i) {
        Button(true);
        Button(false);
    }
    ASSERT_TRUE(PumpUntil([] { return Seen("front dblclick"); })) << Joined();
    Settle();
    const std::string at =
        std::to_string(int(OnScreen({0, 0, 0}).X)) + "," + std::to_string(int(OnScreen({0, 0, 0}).Y));
    // The double click is reported right after the second press, before its release, and that
    // release still gives an ordinary click: two presses make two clicks and one double click.
    EXPECT_EQ(gSeen, (std::vector<std::string>{"front down Left at " + at + " ray", "front up ", "front click",
                                               "front down Left+Double at " + at + " ray", "front dblclick",
                                               "front up ", "front click"}));
}

TEST_F(DemoInputGL, KeysTypedWithTheViewportFocusedComeWithTheLayoutsCharacters)
{
    zorvane::TZorvaneViewport* viewport = Form1->ZorvaneViewport1;
    Watch(viewport, "viewport");
    viewport->SetCanFocus(true);
    // A click on the sky (the viewport itself) gives it the keyboard.
    MoveTo(Sky());
    Button(true);
    Button(false);
    // This is the focus inside the form; the server's keyboard focus is a separate matter, set
    // next.
    ASSERT_TRUE(PumpUntil([&] { return viewport->IsFocused(); })) << Joined();
    // The server sends keys to the window that holds its own focus. Setting it here keeps the test
    // from depending on anything else to do so.
    XSetInputFocus(FDisplay, Window(Form1->Handle()->Window()->Handle()), RevertToParent, CurrentTime);
    // A key of its own in the layout for a letter the layout did not have.
    int first = 0, last = 0;
    XDisplayKeycodes(FDisplay, &first, &last);
    int spare = 0;
    // Searches down from the highest keycode for a key with no symbol in any column of its
    // mapping. X keycodes start at 8, so 0 can stand for "none found".
    for (int code = last; code >= first && spare == 0; --code) {
        int width = 0;
        KeySym* syms = XGetKeyboardMapping(FDisplay, KeyCode(code), 1, &width);
        bool empty = true;
        for (int i = 0; i < width; ++i)
            empty = empty && syms[i] == NoSymbol;
        // Xlib allocates a fresh array for each call, so it is released in every round.
        XFree(syms);
        if (empty)
            spare = code;
    }
    ASSERT_NE(spare, 0);
    KeySym ef = XK_Cyrillic_ef;
    // From here on the spare key types a Cyrillic letter, code point 1092, and no other key of the
    // layout changes.
    XChangeKeyboardMapping(FDisplay, spare, 1, &ef, 1);
    // The server tells every client that the mapping has changed; the form has to take in that
    // event before the key is pressed.
    Settle();
    gSeen.clear();
    Key(Code(XK_Shift_L), true);
    Key(Code(XK_a), true);
    Key(Code(XK_a), false);
    Key(Code(XK_Shift_L), false);
    Key(unsigned(spare), true);
    Key(unsigned(spare), false);
    ASSERT_TRUE(PumpUntil([] { return Seen("viewport keyup 0 1092"); })) << Joined();
    const auto a = std::to_string(fmx::vkA);
    const auto shift = std::to_string(fmx::vkShift);
    // Shift itself has no character and is not yet in the state at its own press. With it held,
    // the A key gives 65, a capital, on press and release alike. The Cyrillic letter has no key
    // code, so it comes as key 0 with its character.
    EXPECT_EQ(gSeen,
              (std::vector<std::string>{"viewport keydown " + shift + " 0 ", "viewport keydown " + a + " 65 Shift",
                                        "viewport keyup " + a + " 65", "viewport keyup " + shift + " 0",
                                        "viewport keydown 0 1092 ", "viewport keyup 0 1092"}));
    KeySym nothing = NoSymbol;
    // The layout belongs to the server, not to this test, so the key is emptied again.
    XChangeKeyboardMapping(FDisplay, spare, 1, &nothing, 1);
    viewport->SetCanFocus(false);
    Unwatch(viewport);
}

TEST_F(DemoInputGL, DraggingOneCubeOntoAnotherDropsItThere)
{
    Form1->ZorvaneCube1->SetDragMode(fmx::TDragMode::dmAutomatic);
    FSide->SetOnDragOver([](fmx::TObject*, const fmx::TDragObject&, const fmx::TPointF&, fmx::TDragOperation& AOp) {
        gSeen.push_back("side dragover");
        // Accepts the drag; the drop expected further down depends on the target agreeing to it.
        AOp = fmx::TDragOperation::Move;
    });
    const fmx::TPointF from = OnScreen({0, 0, 0});
    const fmx::TPointF to = OnScreen({6, 0, 0});
    MoveTo(from);
    Settle();
    gSeen.clear();
    Button(true);
    // Moves in quarters, as a hand would, instead of one jump: from x 160 to 240 it would stop at
    // 180, 200, 220 and 240. The last step lands exactly on the target.
    for (int step = 1; step <= 4; ++step)
        MoveTo({from.X + (to.X - from.X) * float(step) / 4, from.Y + (to.Y - from.Y) * float(step) / 4});
    ASSERT_TRUE(PumpUntil([] { return Seen("side dragenter"); })) << Joined();
    // Leaving and coming back shows that the target hears of both, and that a drag that has left
    // can still be dropped there.
    MoveTo(Sky());
    ASSERT_TRUE(PumpUntil([] { return Seen("side dragleave"); })) << Joined();
    MoveTo(to);
    Button(false);
    ASSERT_TRUE(PumpUntil([] { return Seen("front dragend"); })) << Joined();
    // The press went to the source and no release or click did; the target is asked (drag
    // over) before it is entered, on every move.
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < gSeen.size(); ++i) {
        if (gSeen[i] == "side dragenter") {
            EXPECT_EQ(gSeen[i - 1], "side dragover");
        }
        // Drag-over lines are dropped because their number depends on how many moves arrive, and
        // plain enter and leave lines because they are not the subject. Presses, releases and
        // clicks stay, so that one which should not happen during a drag would show.
        if (gSeen[i] != "side dragover" &&
            (gSeen[i].find("drag") != std::string::npos || gSeen[i].find(" down ") != std::string::npos ||
             gSeen[i].find(" up ") != std::string::npos || gSeen[i].find("click") != std::string::npos))
            seen.push_back(gSeen[i]);
    }
    // The target is entered twice, once on each side of the trip to the sky. The drop names the
    // source, and the source hears of the end last.
    EXPECT_EQ(seen, (std::vector<std::string>{"front down Left at " + std::to_string(int(from.X)) + "," +
                                                  std::to_string(int(from.Y)) + " ray",
                                              "side dragenter", "side dragleave", "side dragenter",
                                              "side dragdrop from ZorvaneCube1", "front dragend"}));
    Form1->ZorvaneCube1->SetDragMode(fmx::TDragMode::dmManual);
    FSide->SetOnDragOver(nullptr);
}

TEST_F(DemoInputGL, AnErrorInAHandlerIsLoggedAndTheLoopGoesOn)
{
    // The recording handler is kept aside, because the throwing one takes its place and later
    // tests need it back.
    const fmx::TMouseEvent3D keep = Form1->ZorvaneCube1->OnMouseDown();
    Form1->ZorvaneCube1->SetOnMouseDown([](fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float,
                                           const fmx::TPoint3D&,
                                           const fmx::TPoint3D&) { throw fmx::Exception("the handler failed"); });
    // Has to exist before the press, or the line logged for the exception would be missed.
    zvtest::TLogCapture log;
    MoveTo(OnScreen({0, 0, 0}));
    Button(true);
    Button(false);
    // The release comes after the press whose handler threw, so seeing it proves that the loop
    // survived.
    ASSERT_TRUE(PumpUntil([] { return Seen("front up "); })) << Joined();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Exception: the handler failed"), lines.end());
    Form1->ZorvaneCube1->SetOnMouseDown(keep);
}

TEST_F(DemoInputGL, TheCameraOrbitsWhenThePressLandsOnNothing)
{
    zorvane::TZorvaneSmoothCameraController* controller = Form1->ZorvaneViewport1->GetDesignCameraController();
    // Earlier presses may have left an impulse behind, so the test measures the change and not the
    // value itself.
    const float before = controller->Impulse().X;
    MoveTo(Sky());
    Settle();
    gSeen.clear();
    Button(true);
    // A drag of 40 pixels to the right is expected to add 40 to the impulse, one unit a pixel. The
    // controller is disabled by the suite's setup, yet it still collects the impulse.
    MoveTo({Sky().X + 40, Sky().Y});
    Button(false);
    ASSERT_TRUE(PumpUntil([&] { return controller->Impulse().X != before; })) << Joined();
    EXPECT_FLOAT_EQ(controller->Impulse().X - before, 40);
    // No watched cube may notice the drag. The first line is read only when the check fails, and
    // then the log is not empty.
    EXPECT_TRUE(gSeen.empty()) << gSeen.front();
}

TEST_F(DemoInputGL, AChangeOfTheScreensModeReachesTheFrameStep)
{
    zorvane::TZorvaneViewport* viewport = Form1->ZorvaneViewport1;
    // Switched on for this test, which expects the frame step to follow the display's rate.
    viewport->SetVSync(true);
    Window root = DefaultRootWindow(FDisplay);
    XRRScreenResources* resources = XRRGetScreenResources(FDisplay, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->ncrtc, 1);
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(FDisplay, resources, resources->crtcs[0]);
    ASSERT_NE(crtc, nullptr);
    // The same size at 30 Hz: 66 MHz over 2000 x 1100 pixel clocks a frame.
    XRRModeInfo mode{};
    std::string name = "zv-30hz";
    mode.width = crtc->width;
    mode.height = crtc->height;
    mode.hTotal = 2000;
    mode.vTotal = 1100;
    // The sync pulse has to lie between the visible size and the total: for a width of 1280 it
    // runs from 1290 to 1300 of 2000, for a height of 720 from 725 to 730 of 1100.
    mode.hSyncStart = crtc->width + 10;
    mode.hSyncEnd = crtc->width + 20;
    mode.vSyncStart = crtc->height + 5;
    mode.vSyncEnd = crtc->height + 10;
    mode.dotClock = 2000UL * 1100UL * 30UL;
    // The mode only points at the text, so the string has to live until the mode has been created.
    mode.name = name.data();
    mode.nameLength = static_cast<unsigned>(name.size());
    const RRMode made = XRRCreateMode(FDisplay, root, &mode);
    // A CRTC accepts a mode only if its output lists it, so this comes before the switch. The zero
    // expected from the switch is RandR's success status.
    XRRAddOutputMode(FDisplay, resources->outputs[0], made);
    ASSERT_EQ(XRRSetCrtcConfig(FDisplay, resources, resources->crtcs[0], CurrentTime, crtc->x, crtc->y, made,
                               crtc->rotation, crtc->outputs, crtc->noutput),
              0);
    XSync(FDisplay, False);
    // The viewport learns of the change through an event, so the loop has to run before the new
    // rate shows.
    EXPECT_TRUE(PumpUntil([&] { return viewport->Diagnostics().DisplayRefreshRate == 30; }));
    // 1000 ms / 30 is 33.3, cut to whole milliseconds.
    EXPECT_EQ(viewport->FrameRateStep(), 33);
    // Goes back to the mode read at the start. This uses the CRTC record and the resources, so
    // both are freed only afterwards.
    XRRSetCrtcConfig(FDisplay, resources, resources->crtcs[0], CurrentTime, crtc->x, crtc->y, crtc->mode,
                     crtc->rotation, crtc->outputs, crtc->noutput);
    XSync(FDisplay, False);
    XRRFreeCrtcInfo(crtc);
    XRRFreeScreenResources(resources);
    viewport->SetVSync(false);
    EXPECT_EQ(viewport->FrameRateStep(), 16);
}

// While a message box opened by a click waits, the main window keeps its input from the user:
// a click on its cube calls none of its handlers again, and Escape there reaches no handler of
// the main form (which would close the program). The box is a modal dialog of the main window
// for the window manager. Once it is answered, the main window takes input again.
TEST_F(DemoInputGL, WhileAMessageBoxWaitsTheMainWindowTakesNoInput)
{
    int clicks = 0;
    int formKeys = 0;
    Form1->ZorvaneCube1->SetOnClick([&](fmx::TObject*) {
        // Only the first click opens a box. Later ones are just counted, so the click at the end
        // of the test does not block.
        if (++clicks == 1)
            fmx::ShowMessage("waiting");
    });
    Form1->SetOnKeyDown([&](fmx::TObject*, fmx::TKeyCode&, char32_t&, fmx::TShiftState) { ++formKeys; });
    const std::uintptr_t mainWindow = Form1->Handle()->Window()->Handle();
    std::uintptr_t owner = 0;
    std::vector<std::string> state, type;
    // The hook runs while the box is waiting, inside the click handler that opened it. It reads
    // the box's window properties, plays the user who tries the main window, and then answers the
    // box.
    const fmx::TModalHook previous = fmx::TForm::SetModalHook([&](fmx::TForm& ABox) {
        const std::uintptr_t box = ABox.Handle()->Window()->Handle();
        owner = zvtest::TransientFor(box);
        state = zvtest::WindowAtoms(box, "_NET_WM_STATE");
        type = zvtest::WindowAtoms(box, "_NET_WM_WINDOW_TYPE");
        MoveTo(OnScreen({0, 0, 0}));
        Button(true);
        Button(false);
        Key(Code(XK_Escape), true);
        Key(Code(XK_Escape), false);
        // The loop has to run here, before the answer: otherwise the click and Escape would be
        // delivered after the box had gone and would prove nothing about it.
        Settle();
        ABox.SetModalResult(fmx::mrOk);
    });
    MoveTo(OnScreen({0, 0, 0}));
    Button(true);
    Button(false);
    // A click count of 1 is reached before the box even opens, so the wait also asks that no modal
    // form is left.
    const bool answered = PumpUntil([&] { return clicks >= 1 && !fmx::TFormInput::Modal(); });
    // The hook refers to local variables of this test, so it is replaced before any of them go
    // away.
    fmx::TForm::SetModalHook(previous);
    EXPECT_TRUE(answered);
    EXPECT_EQ(clicks, 1) << Joined();
    EXPECT_EQ(formKeys, 0);
    EXPECT_TRUE(Form1->Visible());
    EXPECT_EQ(owner, mainWindow);
    EXPECT_EQ(state, std::vector<std::string>{"_NET_WM_STATE_MODAL"});
    EXPECT_EQ(type, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    // Back with the main window.
    Button(true);
    Button(false);
    EXPECT_TRUE(PumpUntil([&] { return clicks == 2; })) << clicks;
    // The counting handler refers to a local variable too. In its place comes the same recording
    // that Watch had set up for this cube.
    Form1->ZorvaneCube1->SetOnClick([](fmx::TObject*) { gSeen.push_back("front click"); });
    Form1->SetOnKeyDown(nullptr);
}

// A click on a mesh that can take the focus gives it the form's focus, which its design bounds
// read (MarkersGLTest shows them yellow for the form's focus), and the keys.
TEST_F(DemoInputGL, AClickOnAMeshThatTakesTheFocusGivesItTheFormsFocusAndTheKeys)
{
    zorvane::TZorvaneSphere* sphere = Form1->ZorvaneSphere1;
    const bool hitTest = sphere->HitTest();
    sphere->SetHitTest(true);
    sphere->SetCanFocus(true);
    int keys = 0;
    sphere->SetOnKeyDown([&](fmx::TObject*, fmx::TKeyCode& AKey, char32_t&, fmx::TShiftState) {
        // Counts only the key after A, which is B, so other keys do not disturb the count.
        keys += AKey == fmx::TKeyCode(fmx::vkA + 1) ? 1 : 0;
    });
    // With nothing focused beforehand, only the click can be the reason for the focus checked
    // below.
    Form1->SetFocused(nullptr);
    MoveTo(OnScreen(sphere->AbsolutePosition()));
    Button(true);
    Button(false);
    EXPECT_TRUE(PumpUntil([&] { return sphere->IsFocused(); }));
    // The control and the form each have their own view of the focus, and the two have to agree.
    EXPECT_EQ(Form1->Focused(), static_cast<fmx::IControl*>(sphere));
    Key(Code(XK_b), true);
    Key(Code(XK_b), false);
    EXPECT_TRUE(PumpUntil([&] { return keys == 1; }));
    // The handler counts into a local variable, so it goes before the test returns; the other
    // settings are put back for the tests that share the form.
    sphere->SetOnKeyDown(nullptr);
    sphere->SetCanFocus(false);
    sphere->SetHitTest(hitTest);
    Form1->SetFocused(nullptr);
}

} // namespace
