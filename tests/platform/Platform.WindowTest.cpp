#include "Platform.Window.h"

#include "Platform.FileChooser.h"

#include "DisplayProxy.h"
#include "HangWatch.h"
#include "ScopedState.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, ...) would clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// A connection of the test's own. The server turns connections away for a moment while its
// queue of pending ones is full (the tests share it and run in parallel): tried again, as the
// window layer does, up to the answer limit.
Display* OpenTestDisplay()
{
    Display* display = nullptr;
    zvtest::StepUntil([&] { return (display = XOpenDisplay(nullptr)) != nullptr; },
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    return display;
}

// Waits (bounded) for an event of the kind; the others are dropped.
bool WaitForEvent(platform::TNativeWindow& window, platform::TWindowEventKind kind, platform::TWindowEvent& event)
{
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    platform::TMainLoopWaiter waiter;
    const int fd = window.ConnectionFd();
    while (std::chrono::steady_clock::now() < deadline) {
        while (window.PollEvent(event))
            if (event.Kind == kind)
                return true;
        waiter.Wait(50, std::span<const int>(&fd, 1));
    }
    return false;
}

// A window at the screen's origin, shown and exposed.
std::unique_ptr<platform::TNativeWindow> ShownWindow(int AWidth, int AHeight, const std::string& ATitle)
{
    auto window = platform::TNativeWindow::Create(0, 0, AWidth, AHeight, ATitle);
    if (window == nullptr)
        return nullptr;
    window->Show();
    platform::TWindowEvent event;
    return WaitForEvent(*window, platform::TWindowEventKind::Exposure, event) ? std::move(window) : nullptr;
}

TEST(Window, WithoutADisplayThereIsNoWindowAndNoRefreshRate)
{
    zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    EXPECT_EQ(platform::TNativeWindow::Create(0, 0, 10, 10, "none"), nullptr);
    EXPECT_EQ(platform::DisplayRefreshRate(), 0);
    zvtest::TGrab grab;
    EXPECT_FALSE(zvtest::Grab(1, grab));
}

// Puts go through a segment shared with the server where it offers one, and through the
// connection otherwise (or when shared images are not allowed): the window shows the same.
class WindowPut : public testing::TestWithParam<bool> {};

TEST_P(WindowPut, ShowsThePutPartAndReportsACloseRequest)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    const bool shared = GetParam();
    EXPECT_GE(platform::DisplayRefreshRate(), 0);
    // The tests share one X server and run in parallel: a window of another test mapped over
    // this one would clip the put and blacken the grab. Other tests' windows start at the
    // origin or are centred; the screen's far corner is left to this one.
    Display* screen = OpenTestDisplay();
    ASSERT_NE(screen, nullptr);
    const int right = DisplayWidth(screen, DefaultScreen(screen)) - 20;
    const int bottom = DisplayHeight(screen, DefaultScreen(screen)) - 20;
    XCloseDisplay(screen);
    auto window = platform::TNativeWindow::Create(right, bottom, 8, 4, "put");
    ASSERT_NE(window, nullptr);
    window->AllowSharedImages(shared);
    window->Show();
    platform::TWindowEvent event;
    ASSERT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Exposure, event));
    // Pictures with rows of 10 pixels (wider than the window), only the middle 4 x 2 put; then
    // another over the same part (the shared segment written again); then pictures of other
    // sizes, as a resized window's are: smaller (through the segment there is, its rows as long
    // as the picture's), of the first size again, and larger (a segment of their own).
    const std::pair<int, int> sizes[] = {{10, 4}, {10, 4}, {6, 3}, {10, 4}, {12, 5}};
    for (int round = 0; round < int(std::size(sizes)); ++round) {
        const auto [width, height] = sizes[round];
        std::vector<std::uint32_t> image(std::size_t(width * height));
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = 0xFF000000u | std::uint32_t((i + std::size_t(round) * 7) * 0x010203u);
        const auto expected = [&](int x, int y) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
            return inside ? image[std::size_t(y * width + x)] : 0xFF000000u;
        };
        // The grab comes through a connection of its own, which the server may serve before
        // the put; and a window of another test passing over this one takes the picture with
        // it (the server keeps no copy of covered parts). So the part is put again, as a
        // program repaints on exposure, until the grab shows it or the answer limit passed.
        zvtest::TGrab grab;
        const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
        do {
            while (window->PollEvent(event)) {}
            window->PutImage(image.data(), width, height, width, 2, 1, 4, 2);
            ASSERT_TRUE(zvtest::Grab(window->Handle(), grab));
            ASSERT_EQ(grab.Width, 8);
            ASSERT_EQ(grab.Height, 4);
            if (grab.At(2, 1) == expected(2, 1) && grab.At(5, 2) == expected(5, 2))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(grab.At(x, y), expected(x, y)) << x << "," << y << " round " << round;
    }
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    const bool serverShares = XShmQueryExtension(display) == True;
    XCloseDisplay(display);
    EXPECT_EQ(window->SharedImages(), shared && serverShares);
    // Unknown windows are no crash.
    zvtest::TGrab unknown;
    EXPECT_FALSE(zvtest::Grab(0x7FFFFFF, unknown));

    zvtest::SendWindowCloseRequest(window->Handle());
    EXPECT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Close, event));
}

INSTANTIATE_TEST_SUITE_P(Window, WindowPut, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& AInfo) { return AInfo.param ? "Shared" : "Plain"; });

// Whether the window has come to another size than its events told so far, before any is taken:
// a size another client gave it, still on the connection, is seen (read off the connection by the
// question itself) until PollEvent hands it over; what it must not take for a change: sizes that
// end where the window is, and the program's own size (also over another client's).
TEST(Window, ASizeChangeIsSeenOnTheConnectionBeforeItIsTaken)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    auto window = ShownWindow(200, 150, "size change");
    ASSERT_NE(window, nullptr);
    platform::TWindowEvent event;
    while (window->PollEvent(event)) {}
    Display* other = OpenTestDisplay();
    ASSERT_NE(other, nullptr);
    const auto id = Window(window->Handle());
    const auto resize = [&](int AWidth, int AHeight) {
        XResizeWindow(other, id, unsigned(AWidth), unsigned(AHeight));
        XSync(other, False);
    };
    const auto taken = [&] {
        std::vector<std::pair<int, int>> sizes;
        while (window->PollEvent(event))
            if (event.Kind == platform::TWindowEventKind::Resize)
                sizes.emplace_back(event.Width, event.Height);
        return sizes;
    };
    using TSizes = std::vector<std::pair<int, int>>;

    // Another client's size, nothing read: the question reads it off the connection.
    resize(300, 200);
    EXPECT_TRUE(zvtest::StepUntil([&] { return window->SizeChangeQueued(); },
                                  [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
        << "the size on the connection was never seen";
    EXPECT_TRUE(window->SizeChangeQueued()) << "asking took the size";
    EXPECT_EQ(taken(), (TSizes{{300, 200}}));
    EXPECT_FALSE(window->SizeChangeQueued()) << "a size taken is no change";

    struct TCase {
        const char* What;
        std::function<void()> Do;
        bool Changed;
        TSizes Taken;
    };
    const TCase cases[] = {
        {"another client's sizes, ending where the window is",
         [&] {
             resize(320, 220);
             resize(300, 200);
         },
         false,
         {{320, 220}, {300, 200}}},
        {"another client's sizes, ending elsewhere",
         [&] {
             resize(280, 190);
             resize(260, 180);
         },
         true,
         {{280, 190}, {260, 180}}},
        {"the program's own size", [&] { window->SetBounds(0, 0, 340, 240); }, false, {}},
        {"another client's size, then the program's own",
         [&] {
             resize(360, 260);
             window->SetBounds(0, 0, 320, 230);
         },
         false,
         {}},
    };
    for (const TCase& each : cases) {
        SCOPED_TRACE(each.What);
        each.Do();
        // Every event of it on the window's connection.
        window->Sync();
        EXPECT_EQ(window->SizeChangeQueued(), each.Changed);
        EXPECT_EQ(taken(), each.Taken);
        EXPECT_FALSE(window->SizeChangeQueued());
    }
    XCloseDisplay(other);
}

// The key presses need the server to themselves: this test runs in a process of its own there.
TEST(WindowInputServer, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("Window.ThePointersEventsSayWhetherTheLeftAltKeyIsHeld");
}

// The pointer's events carry the left Alt key among their modifiers (a hit test while designing
// reads it there, without asking the server): held with the left Alt, not with the right one,
// whichever of the program's windows saw the right one go down and up.
TEST(Window, ThePointersEventsSayWhetherTheLeftAltKeyIsHeld)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "runs on a server of its own (WindowInputServer)";
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        GTEST_SKIP() << "the server has no XTEST";
    }
    auto window = platform::TNativeWindow::Create(0, 0, 80, 60, "alt");
    ASSERT_NE(window, nullptr);
    window->Show();
    platform::TWindowEvent seen;
    ASSERT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Exposure, seen));
    zvtest::PointAtWindow(window->Handle());
    const auto key = [&](KeySym AKey, bool ADown) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, AKey), ADown ? True : False, CurrentTime);
        XSync(display, False);
    };
    // The modifiers of a press made while the key is held.
    const auto pressWith = [&](KeySym AKey) {
        if (AKey != NoSymbol)
            key(AKey, true);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        const bool pressed = WaitForEvent(*window, platform::TWindowEventKind::ButtonDown, seen);
        if (AKey != NoSymbol)
            key(AKey, false);
        return pressed ? seen.Modifiers & (platform::wmAlt | platform::wmLeftAlt) : ~0u;
    };
    EXPECT_EQ(pressWith(NoSymbol), 0u);
    EXPECT_EQ(pressWith(XK_Alt_L), platform::wmAlt | platform::wmLeftAlt);
    if (XKeysymToKeycode(display, XK_Alt_R) != 0 && (XkbKeysymToModifiers(display, XK_Alt_R) & Mod1Mask) != 0) {
        EXPECT_EQ(pressWith(XK_Alt_R), unsigned(platform::wmAlt));
        // The right Alt key goes down over this window and up over another one; then the left
        // Alt key, pressed over the other, held over this one is the left one here too.
        auto other = platform::TNativeWindow::Create(120, 0, 80, 60, "alt 2");
        ASSERT_NE(other, nullptr);
        other->Show();
        ASSERT_TRUE(WaitForEvent(*other, platform::TWindowEventKind::Exposure, seen));
        zvtest::PointAtWindow(window->Handle());
        key(XK_Alt_R, true);
        ASSERT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::KeyDown, seen));
        zvtest::PointAtWindow(other->Handle());
        key(XK_Alt_R, false);
        ASSERT_TRUE(WaitForEvent(*other, platform::TWindowEventKind::KeyUp, seen));
        key(XK_Alt_L, true);
        ASSERT_TRUE(WaitForEvent(*other, platform::TWindowEventKind::KeyDown, seen));
        zvtest::PointAtWindow(window->Handle());
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        const bool pressed = WaitForEvent(*window, platform::TWindowEventKind::ButtonDown, seen);
        key(XK_Alt_L, false);
        ASSERT_TRUE(pressed);
        EXPECT_EQ(seen.Modifiers & (platform::wmAlt | platform::wmLeftAlt), platform::wmAlt | platform::wmLeftAlt);
    }
    XCloseDisplay(display);
}

// What a task bar or window switcher reads, through a connection of its own.
struct TClientProperties {
    std::string Name;
    std::string Class;
    long Pid = 0;
    std::string Machine;
};

TClientProperties ReadClientProperties(std::uintptr_t window)
{
    TClientProperties result;
    Display* dpy = OpenTestDisplay();
    if (dpy == nullptr)
        return result;
    XClassHint hint{};
    if (XGetClassHint(dpy, Window(window), &hint) != 0) {
        result.Name = hint.res_name;
        result.Class = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, Window(window), XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            result.Pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    XTextProperty machine{};
    if (XGetWMClientMachine(dpy, Window(window), &machine) != 0) {
        result.Machine.assign(reinterpret_cast<char*>(machine.value), machine.nitems);
        XFree(machine.value);
    }
    XCloseDisplay(dpy);
    return result;
}

TEST(Window, CarriesTheProgramsClassAndProcessForDesktopTools)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string program = program_invocation_short_name; // zv_test_platform
    const struct {
        std::optional<std::string> ResourceName;
        std::string Name, Class;
    } cases[] = {
        {std::nullopt, program, char(std::toupper(program[0])) + program.substr(1)},
        {"demo", "demo", "Demo"},
    };
    for (const auto& c : cases) {
        zvtest::TScopedEnvironment resourceName("RESOURCE_NAME", c.ResourceName);
        auto window = platform::TNativeWindow::Create(0, 0, 8, 8, "props");
        ASSERT_NE(window, nullptr);
        const TClientProperties properties = ReadClientProperties(window->Handle());
        EXPECT_EQ(properties.Name, c.Name);
        EXPECT_EQ(properties.Class, c.Class);
        EXPECT_EQ(properties.Pid, long(getpid()));
        EXPECT_EQ(properties.Machine, host);
    }
}

// The title as window managers read it: _NET_WM_NAME holds the UTF-8 text, WM_NAME the same
// where Latin-1 holds it.
TEST(Window, CarriesItsTitleInUtf8)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    const struct {
        std::string Title;
        std::optional<std::string> WmName;
    } cases[] = {
        {"Form1", "Form1"},
        {"Gr\u00fc\u00dfe", "Gr\u00fc\u00dfe"},
        {"Gr\u00fc\u00dfe \u2014 \u65e5\u672c", std::nullopt},
    };
    auto window = platform::TNativeWindow::Create(0, 0, 8, 8, "first");
    ASSERT_NE(window, nullptr);
    Display* dpy = OpenTestDisplay();
    ASSERT_NE(dpy, nullptr);
    const auto netName = [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(dpy, Window(window->Handle()), XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            name.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return name;
    };
    const auto wmName = [&] {
        XTextProperty text{};
        std::string name;
        char** list = nullptr;
        int items = 0;
        if (XGetWMName(dpy, Window(window->Handle()), &text) != 0) {
            if (Xutf8TextPropertyToTextList(dpy, &text, &list, &items) == Success && items > 0)
                name = list[0];
            if (list != nullptr)
                XFreeStringList(list);
            XFree(text.value);
        }
        return name;
    };
    for (const auto& c : cases) {
        window->SetTitle(c.Title);
        // The server may serve this connection before the window's: read until the title has
        // come (WM_NAME comes before it) or the answer limit passed.
        const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
        while (netName() != c.Title && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(netName(), c.Title);
        if (c.WmName) {
            EXPECT_EQ(wmName(), *c.WmName);
        }
    }
    XCloseDisplay(dpy);
}

TEST(Window, ADestroyedWindowIsReportedAndTakesNoMoreRequests)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    auto window = ShownWindow(8, 8, "destroyed");
    ASSERT_NE(window, nullptr);
    platform::TWindowEvent event;
    EXPECT_FALSE(window->Destroyed());
    zvtest::DestroyWindow(window->Handle());
    ASSERT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Destroyed, event));
    EXPECT_TRUE(window->Destroyed());
    EXPECT_FALSE(window->Visible());
    // Requests for a window that is gone are dropped, not sent to fail.
    const std::uint32_t pixel = 0xFFFFFFFFu;
    window->SetTitle("gone");
    window->SetBounds(1, 1, 4, 4);
    window->PutImage(&pixel, 1, 1, 1, 0, 0, 1, 1);
    window->Show();
    EXPECT_FALSE(window->Visible());
    EXPECT_EQ(window->ClientWidth(), 4);
}

// A window shown on a display of its own (the test's, through a proxy) whose connection is then
// cut: it reports itself destroyed, with that connection's loss, and waits on it no more.
// DISPLAY names the test's display again on return.
std::unique_ptr<platform::TNativeWindow> AWindowWhoseDisplayIsCut(const std::string& ATitle)
{
    zvtest::TDisplayProxy proxy;
    EXPECT_TRUE(proxy.Ready()) << proxy.Problem();
    if (!proxy.Ready())
        return nullptr;
    zvtest::TScopedEnvironment display("DISPLAY", proxy.Name());
    zvtest::TScopedEnvironment authority("XAUTHORITY", proxy.Authority());
    auto window = platform::TNativeWindow::Create(0, 0, 8, 8, ATitle);
    EXPECT_NE(window, nullptr);
    if (window == nullptr)
        return nullptr;
    window->Show();
    platform::TWindowEvent event;
    EXPECT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Exposure, event));
    EXPECT_EQ(window->DisplayLoss(), "");
    proxy.Cut();
    EXPECT_TRUE(WaitForEvent(*window, platform::TWindowEventKind::Destroyed, event));
    EXPECT_EQ(window->ConnectionFd(), -1);
    EXPECT_EQ(window->DisplayLoss(),
              "the connection to the X display \"" + proxy.Name() + "\" broke (its server ended or closed it)");
    return window;
}

// A server that goes away: one that answers a first connection and no later one leaves no
// window to make; a connection that breaks under a window reports the window destroyed (the
// process goes on, and DisplayLoss says why), and the window takes no more requests, nor waits
// on the broken connection.
TEST(Window, AWindowIsGoneWithItsDisplay)
{
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    {
        zvtest::TDisplayProxy once(1);
        ASSERT_TRUE(once.Ready()) << once.Problem();
        zvtest::TScopedEnvironment display("DISPLAY", once.Name());
        zvtest::TScopedEnvironment authority("XAUTHORITY", once.Authority());
        EXPECT_EQ(platform::DisplayProblem(), "");
        EXPECT_EQ(platform::TNativeWindow::Create(0, 0, 8, 8, "too late"), nullptr);
        EXPECT_EQ(platform::DisplayProblem(), "no X server answers at the display \"" + once.Name() + "\" (DISPLAY)");
    }
    const auto window = AWindowWhoseDisplayIsCut("lost");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Destroyed());
    EXPECT_FALSE(window->Visible());
    platform::TWindowEvent event;
    const std::uint32_t pixel = 0xFFFFFFFFu;
    window->SetTitle("gone");
    window->PutImage(&pixel, 1, 1, 1, 0, 0, 1, 1);
    window->Sync();
    window->Show();
    EXPECT_FALSE(window->Visible());
    EXPECT_FALSE(window->PollEvent(event));
}

// GTK, once the file chooser has started it, stays for the process: the test that needs it runs
// in a process of its own, on a server of its own.
TEST(WindowInputServer, TheFileChooserTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("Window.OnADisplay*");
}

// Shows the desktop's file chooser (its title: the test's and the process's) and closes it as
// the window manager would, from the chooser's own loop: GTK has started by then (it holds the
// server while it starts, and a connection opened meanwhile would wait on the library's lock
// that GTK's next call needs). False when it never showed.
bool OpenAndCloseAChooser(std::uintptr_t AOwner)
{
    platform::TFileChooserOptions options;
    options.Title = "Chooser of test process " + std::to_string(getpid());
    options.Owner = AOwner;
    std::vector<std::string> files;
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    platform::ChooseFilesToOpen(options, files, [&] {
        if (asked)
            return;
        if (const std::uintptr_t chooser = zvtest::FindWindowByTitle(options.Title)) {
            zvtest::SendWindowCloseRequest(chooser);
            asked = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            // Nothing else would end the chooser's loop.
            std::fprintf(stderr, "Window.OnADisplay...: no chooser titled \"%s\" showed within the answer limit\n",
                         options.Title.c_str());
            std::_Exit(1);
        }
    });
    return asked && files.empty();
}

// After a file chooser (GTK's handlers for the X library installed), a window whose connection
// breaks is gone as before the chooser: reported destroyed, with its own connection's loss,
// while another window's connection has none; the process goes on, and so does GTK.
TEST(Window, OnADisplayAWindowLostAfterAFileChooserIsGoneInTheEnginesWords)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "runs on a server of its own (WindowInputServer)";
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    // The program's window first, then its dialog.
    auto bystander = platform::TNativeWindow::Create(0, 0, 8, 8, "bystander");
    ASSERT_NE(bystander, nullptr);
    bystander->Show();
    ASSERT_TRUE(OpenAndCloseAChooser(bystander->Handle()));
    auto window = AWindowWhoseDisplayIsCut("lost after the chooser");
    ASSERT_NE(window, nullptr);
    const std::uintptr_t lostWindow = window->Handle();
    EXPECT_EQ(bystander->DisplayLoss(), "");
    window.reset();
    // Nor does a window made afterwards carry the loss.
    auto later = platform::TNativeWindow::Create(0, 0, 8, 8, "later");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->DisplayLoss(), "");
    platform::TWindowEvent event;
    EXPECT_TRUE(WaitForEvent(*bystander, platform::TWindowEventKind::Exposure, event));
    EXPECT_EQ(bystander->DisplayLoss(), "");
    // GTK's own connection still has GTK's handlers: a chooser whose owner is gone (which GTK
    // learns from an error it traps) opens and closes.
    EXPECT_TRUE(OpenAndCloseAChooser(lostWindow));
}

// The display lost while the file chooser is open: GTK's handler ends the process (status 1) once
// GTK's connection breaks, and the engine says first which display's connection broke and that
// the chooser was open, as for any loss of its display. Both when the server ends (the program's
// window on it too) and when GTK's own connection alone breaks (the window on the test's
// display, GTK's connection through the proxy). Each in a process of its own, which it ends.
TEST(Window, OnADisplayLostWhileTheFileChooserIsOpenTheEngineSaysSoBeforeTheEnd)
{
    if (!zvtest::OnInputServer())
        GTEST_SKIP() << "runs on a server of its own (WindowInputServer)";
    if (!HaveDisplay())
        GTEST_SKIP() << "no X display";
    for (const bool windowLostToo : {true, false}) {
        SCOPED_TRACE(windowLostToo ? "the server ends" : "GTK's connection alone breaks");
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(
            {
                zvtest::TDisplayProxy proxy;
                if (!proxy.Ready()) {
                    std::fprintf(stderr, "no proxy: %s\n", proxy.Problem().c_str());
                    std::_Exit(3);
                }
                std::unique_ptr<platform::TNativeWindow> window;
                if (!windowLostToo)
                    window = platform::TNativeWindow::Create(0, 0, 8, 8, "the program's");
                zvtest::TScopedEnvironment display("DISPLAY", proxy.Name());
                zvtest::TScopedEnvironment authority("XAUTHORITY", proxy.Authority());
                if (windowLostToo)
                    window = platform::TNativeWindow::Create(0, 0, 8, 8, "the program's");
                if (window == nullptr)
                    std::_Exit(3);
                window->Show();
                platform::TFileChooserOptions options;
                options.Title = "Chooser of test process " + std::to_string(getpid());
                options.Owner = window->Handle();
                std::vector<std::string> files;
                bool cut = false;
                const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
                platform::ChooseFilesToOpen(options, files, [&] {
                    if (!cut && zvtest::FindWindowByTitle(options.Title) != 0) {
                        proxy.Cut();
                        cut = true;
                    } else if (!cut && std::chrono::steady_clock::now() > deadline) {
                        std::fprintf(stderr, "no chooser showed within the answer limit\n");
                        std::_Exit(4);
                    }
                });
                std::fprintf(stderr, "the chooser returned\n");
                std::_Exit(5);
            },
            ::testing::ExitedWithCode(1),
            ": the window is gone: the connection to the X display \":[0-9]+\" broke while the file chooser was "
            "open \\(its server ended or closed it\\)");
    }
}

TEST(MainLoopWaiter, AWakeFromAnotherThreadEndsAnEndlessWait)
{
    platform::TMainLoopWaiter waiter;
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waiter.Wake();
    });
    waiter.Wait(-1, {}); // returns only through the wake
    waker.join();
    // A wake that comes before the wait is not lost.
    waiter.Wake();
    waiter.Wait(-1, {});
}

} // namespace
