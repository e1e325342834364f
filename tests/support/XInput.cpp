/*
 * Drives and inspects windows from outside, as another X client would: it finds them, reads their
 * pixels and properties, and sends them input. Helpers that talk to the server open a short-lived
 * connection of their own, and error traps turn the failure of a vanished window into a plain
 * result. Input takes two ways: XTest events act as the real pointer and keyboard and so depend on
 * position and focus, while XSendEvent hands an event to one window. Tests needing the first way
 * can be run again in a child process on a virtual server, marked by ZV_INPUT_SERVER.
 */
#include "XInput.h"

#include "ChildProcess.h"
#include "HangWatch.h"

// Before the X11 headers, whose macros (None, Bool) would clash with the framework's names.
#include "Platform.Window.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace zvtest {

namespace {

// One connection for one scope. Handle stays null when DISPLAY is unset or empty or the server
// cannot be reached, so users check it before any request.
struct TConnection {
    Display* Handle = nullptr;
    TConnection()
    {
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0')
            Handle = XOpenDisplay(name);
    }
    ~TConnection()
    {
        if (Handle != nullptr)
            XCloseDisplay(Handle);
    }
};

// Records the errors of the requests made while it is set (a window gone meanwhile), where
// Xlib's default handler would end the test process.
std::atomic<int> LastError{0};

// Xlib ignores the return value. With several errors in one trap the last code wins, which is
// enough for a yes or no answer.
int RecordError(Display*, XErrorEvent* AEvent)
{
    LastError = AEvent->error_code;
    return 0;
}

// Xlib's error handler belongs to the whole process, not to a connection, so the previous one is
// put back at the end. LastError is shared too: a trap opened inside another would clear what the
// outer one had caught, so traps follow one another instead. Declare the trap after the
// connection, so that it goes first.
class TErrorTrap {
public:
    TErrorTrap() : FPrevious(XSetErrorHandler(&RecordError)) { LastError = 0; }
    ~TErrorTrap() { XSetErrorHandler(FPrevious); }
    bool Failed(Display* ADisplay)
    {
        // Requests are buffered and their errors arrive later. The round trip makes the server
        // answer everything sent so far, so an error is in LastError before it is read.
        XSync(ADisplay, False);
        return LastError != 0;
    }

private:
    XErrorHandler FPrevious;
};

void Pause(int AMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

// Turns window coordinates into screen coordinates, as XTest wants them: a window at 100,50 and a
// point 40,40 give 140,90. Nothing moves when the window's position cannot be read.
void MovePointer(std::uintptr_t AWindow, int AX, int AY)
{
    int left = 0, top = 0;
    if (!WindowScreenPosition(AWindow, left, top))
        return;
    TConnection connection;
    if (connection.Handle == nullptr)
        return;
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(connection.Handle, -1, left + AX, top + AY, CurrentTime);
    XSync(connection.Handle, False);
}

// Whether a window says it belongs to another process (_NET_WM_PID): a copy of the same test
// running beside this one on the server shows windows of the same titles.
bool OfAnotherProcess(Display* ADisplay, Window AWindow)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(ADisplay, AWindow, XInternAtom(ADisplay, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) != Success ||
        data == nullptr)
        return false;
    // Xlib hands 32-bit items out as longs, hence the cast. A window without the property does not
    // count as another process's.
    const bool other = type == XA_CARDINAL && items == 1 && *reinterpret_cast<long*>(data) != long(::getpid());
    XFree(data);
    return other;
}

// Searches depth first, the window itself before its children, and stops at the first match. A
// window counts only when it is viewable, that is, mapped along with all its ancestors. Returns 0,
// which is no valid window, when nothing matches.
std::uintptr_t Find(Display* ADisplay, Window AWindow, const std::string& ATitle)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(ADisplay, AWindow, &attributes) && attributes.map_state == IsViewable) {
        std::string title;
        if (WindowTitle(AWindow, title) && title == ATitle && !OfAnotherProcess(ADisplay, AWindow))
            return AWindow;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(ADisplay, AWindow, &root, &parent, &children, &count))
        return 0;
    std::uintptr_t found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        found = Find(ADisplay, children[i], ATitle);
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

// Looks at the variable only; whether a server answers shows when a connection is opened.
bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

int TGrab::Count(const fmx::TRectF& ARect, const std::function<bool(std::uint32_t)>& ATest) const
{
    int count = 0;
    for (int y = std::max(int(ARect.Top), 0); y < std::min(int(ARect.Bottom), Height); ++y)
        for (int x = std::max(int(ARect.Left), 0); x < std::min(int(ARect.Right), Width); ++x)
            count += ATest(At(x, y)) ? 1 : 0;
    return count;
}

// Tests red and blue only, each below 90. Green is not looked at, so 0xFF00FF00 counts as dark
// too.
int TGrab::Dark(const fmx::TRectF& ARect) const
{
    return Count(ARect, [](std::uint32_t p) { return ((p >> 16) & 0xFF) < 90 && (p & 0xFF) < 90; });
}

// Copies the window's pixels into AGrab, which is written only on success and otherwise keeps its
// earlier picture. False covers a missing display as well as a window that is gone or not
// viewable.
bool Grab(std::uintptr_t AWindow, TGrab& AGrab)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return false;
    TErrorTrap trap;
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(connection.Handle, Window(AWindow), &attributes);
    // XGetImage fails with an error on a window that is not viewable, so this is asked first. The
    // window can still go between the two requests, hence the second check after the image.
    if (trap.Failed(connection.Handle) || !ok || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(connection.Handle, Window(AWindow), 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (trap.Failed(connection.Handle) || image == nullptr) {
        if (image != nullptr)
            XDestroyImage(image);
        return false;
    }
    AGrab.Width = attributes.width;
    AGrab.Height = attributes.height;
    AGrab.Pixels.resize(std::size_t(AGrab.Width) * std::size_t(AGrab.Height));
    // XGetPixel takes care of the image's byte order and pixel size. Pixels are stored row by row,
    // so x 3, y 2 in a picture 100 wide is at index 203; the top byte is set to 0xFF whatever the
    // server had there.
    for (int y = 0; y < AGrab.Height; ++y)
        for (int x = 0; x < AGrab.Width; ++x)
            AGrab.Pixels[std::size_t(y) * std::size_t(AGrab.Width) + std::size_t(x)] =
                0xFF000000u | std::uint32_t(XGetPixel(image, x, y) & 0xFFFFFFu);
    XDestroyImage(image);
    return true;
}

bool WaitForPicture(std::uintptr_t AWindow, const std::function<bool(const TGrab&)>& ATest, TGrab& AGrab,
                    std::chrono::seconds ALimit)
{
    const auto deadline = std::chrono::steady_clock::now() + ALimit;
    // Tries at least once, even with a limit of zero. After a timeout AGrab holds the last picture
    // that could be taken, which a test can use in its message.
    do {
        if (Grab(AWindow, AGrab) && ATest(AGrab))
            return true;
        Pause(20);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Takes the first failed Grab as the sign that the window has closed, so a window merely unmapped
// passes as well. At the time limit it records a failure and then asks the window to close.
void EnsureClosed(std::uintptr_t AWindow)
{
    TGrab grab;
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit();
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Grab(AWindow, grab))
            return;
        Pause(20);
    }
    ADD_FAILURE() << "the window stayed open";
    SendWindowCloseRequest(AWindow);
}

// Asks the server itself, so unlike HaveDisplay it is false when the connection fails.
bool HaveXTest()
{
    TConnection connection;
    int event = 0, error = 0, major = 0, minor = 0;
    return connection.Handle != nullptr && XTestQueryExtension(connection.Handle, &event, &error, &major, &minor);
}

bool OnInputServer()
{
    const char* value = std::getenv("ZV_INPUT_SERVER");
    return value != nullptr && std::string(value) == "1";
}

namespace {

// Runs the tests on a server of their own and fails unless they pass. Each of its tests is held to a limit of its own (a hang ends the run within
// about two minutes, naming the test), the whole run to one of several of them, and its output
// is shown whole when it fails.
void RunOnInputServer(const std::string& AFilter, const std::string& AScreen)
{
    constexpr std::chrono::seconds testLimit(120), runLimit(480);
    // Gives the calling test 480 + 60 = 540 s, a minute more than the child run gets, which leaves
    // time to kill the child and report its output.
    AllowTestToRun(runLimit + std::chrono::seconds(60));
    const std::string name =
        std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    // The shard of the calling run must not split the tests again: the child runs them all.
    TProcessRun run(OutputFolder("input-server") / (name + ".log"),
                    {"xvfb-run", "-a", "-s", "-screen 0 " + AScreen + "x24 +bs -noreset",
                     "/proc/" + std::to_string(::getpid()) + "/exe", "--gtest_filter=" + AFilter},
                    {{"GTEST_TOTAL_SHARDS", std::nullopt},
                     {"GTEST_SHARD_INDEX", std::nullopt},
                     {"ZV_INPUT_SERVER", "1"},
                     {"ZV_TEST_HANG_SECONDS", std::to_string(testLimit.count())}});
    if (!run.Started()) {
        ADD_FAILURE() << "xvfb-run could not be started for " << AFilter;
        return;
    }
    const int status = run.Wait(runLimit);
    if (!run.Ended()) {
        // Killed before the log is read, so the report holds what the child wrote up to its end.
        run.Kill();
        const std::string log = run.Log();
        const std::string test = TestInProgress(log);
        ADD_FAILURE() << AFilter << ": the run on the server of its own did not end in " << runLimit.count() << " s"
                      << (test.empty() ? std::string() : ", in " + test) << "; its output:\n"
                      << log;
        return;
    }
    if (status != 0)
        ADD_FAILURE() << AFilter << ": the run on the server of its own ended with status " << status
                      << "; its output (" << run.LogPath().string() << "):\n"
                      << run.Log();
}

} // namespace

// The child is this same program, started under xvfb-run with the filter and ZV_INPUT_SERVER set
// to 1. The check keeps it from starting yet another server when the filter also matches the
// calling test. GTEST_SKIP returns from this function only, so statements after the call in the
// test still run.
void ExpectPassOnInputServer(const std::string& AFilter, const std::string& AScreen)
{
    if (OnInputServer())
        GTEST_SKIP() << "this is the process on the server of its own";
    RunOnInputServer(AFilter, AScreen);
}

// The pointer is moved and synchronised on its own connection first, so the button goes down at
// the new place. The pauses give the program time to handle the press before the release, and the
// release before the caller goes on.
void ClickInWindow(std::uintptr_t AWindow, int AX, int AY)
{
    MovePointer(AWindow, AX, AY);
    TConnection connection;
    if (connection.Handle == nullptr)
        return;
    XTestFakeButtonEvent(connection.Handle, 1, True, CurrentTime);
    XSync(connection.Handle, False);
    Pause(30);
    XTestFakeButtonEvent(connection.Handle, 1, False, CurrentTime);
    XSync(connection.Handle, False);
    Pause(30);
}

void PointAtWindow(std::uintptr_t AWindow)
{
    MovePointer(AWindow, 40, 40);
}

// Sends a real key stroke, which goes to whichever window has the focus. Modifiers go down before
// the key and come up after it, in reverse order, so none stays held for the next stroke.
void PressKey(unsigned long AKeySym, bool ACtrl, int AHoldMs)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return;
    Display* dpy = connection.Handle;
    const KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(dpy, KeySym(AKeySym));
    // Code 0 means that no key of the current layout gives the symbol; nothing is pressed then.
    if (code == 0)
        return;
    // A symbol on a key's second level needs Shift.
    const bool shifted = XkbKeycodeToKeysym(dpy, code, 0, 0) != KeySym(AKeySym);
    if (ACtrl)
        XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    if (AHoldMs > 0) {
        // Without this the press would sit in Xlib's buffer during the pause and reach the server
        // together with the release, and the key would not be held at all.
        XSync(dpy, False);
        Pause(AHoldMs);
    }
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    if (ACtrl)
        XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XSync(dpy, False);
    Pause(10);
}

void TypeText(const std::string& AText)
{
    for (const char c : AText) {
        // Latin-1 key symbols equal their character codes, 'A' being 0x41, so most characters need
        // no table. The cast keeps bytes above 0x7F from turning negative. PressKey adds Shift
        // where the layout needs it.
        KeySym symbol = KeySym(static_cast<unsigned char>(c));
        switch (c) {
        case '/': symbol = XK_slash; break;
        case '.': symbol = XK_period; break;
        case '-': symbol = XK_minus; break;
        case '_': symbol = XK_underscore; break;
        case ' ': symbol = XK_space; break;
        default: break;
        }
        PressKey(symbol);
    }
}

std::uintptr_t FindWindowByTitle(const std::string& ATitle)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return 0;
    return Find(connection.Handle, DefaultRootWindow(connection.Handle), ATitle);
}

namespace {

// Makes requests on a connection of its own and returns once the server has carried them out
// (a window gone meanwhile is no error of the caller's).
void Request(const std::function<void(Display*)>& ARequests)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return;
    TErrorTrap trap;
    ARequests(connection.Handle);
    // Called for its round trip, the result being of no interest: errors have to arrive while the
    // trap is still set, and the requests are carried out before the connection closes.
    trap.Failed(connection.Handle);
}

} // namespace

// Asks as a window manager does when its close button is pressed. The program decides what to do,
// so the window may still be there on return.
void SendWindowCloseRequest(std::uintptr_t AWindow)
{
    Request([&](Display* ADisplay) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(AWindow);
        event.xclient.message_type = XInternAtom(ADisplay, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(ADisplay, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server sends the event to the client that created the
        // window.
        XSendEvent(ADisplay, Window(AWindow), False, NoEventMask, &event);
    });
}

// Removes the window on the server without asking its program, unlike SendWindowCloseRequest.
void DestroyWindow(std::uintptr_t AWindow)
{
    Request([&](Display* ADisplay) { XDestroyWindow(ADisplay, Window(AWindow)); });
}

void ResizeWindow(std::uintptr_t AWindow, const std::vector<std::pair<int, int>>& ASizes)
{
    Request([&](Display* ADisplay) {
        // The sizes go out back to back with one round trip at the end, so the program may meet
        // them as a burst.
        for (const auto& [width, height] : ASizes)
            XResizeWindow(ADisplay, Window(AWindow), unsigned(width), unsigned(height));
    });
}

// Reaches the window without regard to focus. Only a press is sent, and its modifier state stays
// 0, so a symbol that needs Shift arrives as the plain key: 'A' reads as 'a'.
void SendKeyPress(std::uintptr_t AWindow, unsigned long AKeySym)
{
    Request([&](Display* ADisplay) {
        XEvent press{};
        press.xkey.type = KeyPress;
        press.xkey.display = ADisplay;
        press.xkey.window = Window(AWindow);
        press.xkey.root = DefaultRootWindow(ADisplay);
        press.xkey.keycode = XKeysymToKeycode(ADisplay, KeySym(AKeySym));
        press.xkey.same_screen = True;
        XSendEvent(ADisplay, Window(AWindow), False, KeyPressMask, &press);
    });
}

// Coordinates are relative to the window, and the real pointer stays where it is.
void SendClick(std::uintptr_t AWindow, int AX, int AY)
{
    Request([&](Display* ADisplay) {
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent click{};
            click.xbutton.type = type;
            click.xbutton.display = ADisplay;
            click.xbutton.window = Window(AWindow);
            click.xbutton.root = DefaultRootWindow(ADisplay);
            click.xbutton.x = AX;
            click.xbutton.y = AY;
            click.xbutton.button = Button1;
            // X reports the buttons held before the event.
            click.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
            click.xbutton.same_screen = True;
            XSendEvent(ADisplay, Window(AWindow), False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                       &click);
        }
    });
}

namespace {

// A property of the type and format (8 or 32 bits: Xlib hands the latter out as longs), its
// items' count; false when the window has none or is gone.
bool ReadProperty(Display* ADisplay, std::uintptr_t AWindow, const char* AName, Atom AType, int AFormat,
                  std::vector<unsigned char>& ABytes, unsigned long& ACount)
{
    TErrorTrap trap;
    Atom type = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so at most 65536 * 4 = 262144 bytes are read and a longer
    // value is cut.
    const int status = XGetWindowProperty(ADisplay, Window(AWindow), XInternAtom(ADisplay, AName, False), 0, 1 << 16,
                                          False, AType, &type, &format, &ACount, &after, &data);
    const bool read = !trap.Failed(ADisplay) && status == Success && data != nullptr && format == AFormat;
    // Each 32-bit item takes a whole long in Xlib's buffer: where a long has 8 bytes, 3 atoms are
    // 24 bytes.
    if (read)
        ABytes.assign(data, data + (AFormat == 32 ? ACount * sizeof(long) : ACount));
    if (data != nullptr)
        XFree(data);
    return read;
}

} // namespace

// Prefers the UTF-8 title and falls back to the older WM_NAME. ATitle is left alone when neither
// can be read. ReadProperty's own trap has ended before the second one here begins.
bool WindowTitle(std::uintptr_t AWindow, std::string& ATitle)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return false;
    Display* dpy = connection.Handle;
    std::vector<unsigned char> bytes;
    unsigned long count = 0;
    if (ReadProperty(dpy, AWindow, "_NET_WM_NAME", XInternAtom(dpy, "UTF8_STRING", False), 8, bytes, count)) {
        ATitle.assign(bytes.begin(), bytes.end());
        return true;
    }
    TErrorTrap trap;
    char* name = nullptr;
    const Status fetched = XFetchName(dpy, Window(AWindow), &name);
    if (trap.Failed(dpy) || !fetched || name == nullptr)
        return false;
    ATitle = name;
    XFree(name);
    return true;
}

bool WindowScreenPosition(std::uintptr_t AWindow, int& AX, int& AY)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return false;
    TErrorTrap trap;
    Window child = 0;
    // Translates the window's corner 0,0 to the root window. The position in its attributes would
    // be relative to the parent, which a window manager may have put in between.
    const Bool ok = XTranslateCoordinates(connection.Handle, Window(AWindow), DefaultRootWindow(connection.Handle), 0,
                                          0, &AX, &AY, &child);
    return !trap.Failed(connection.Handle) && ok;
}

// Returns 0 alike for a window without an owner, a window that is gone and a missing display.
std::uintptr_t TransientFor(std::uintptr_t AWindow)
{
    TConnection connection;
    if (connection.Handle == nullptr)
        return 0;
    TErrorTrap trap;
    Window owner = 0;
    const Status ok = XGetTransientForHint(connection.Handle, Window(AWindow), &owner);
    return !trap.Failed(connection.Handle) && ok ? owner : 0;
}

// Looks only at direct children of the root window, mapped or not, and does not descend as Find
// does; a window placed inside a frame is not seen.
std::vector<std::uintptr_t> WindowsOfProcess(long APid)
{
    std::vector<std::uintptr_t> windows;
    TConnection connection;
    if (connection.Handle == nullptr)
        return windows;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection.Handle, DefaultRootWindow(connection.Handle), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned i = 0; i < count; ++i) {
        std::vector<unsigned char> bytes;
        unsigned long items = 0;
        // The count is checked before the cast, as an empty property would leave no bytes to read
        // a long from.
        if (ReadProperty(connection.Handle, children[i], "_NET_WM_PID", XA_CARDINAL, 32, bytes, items) && items == 1 &&
            *reinterpret_cast<const long*>(bytes.data()) == APid)
            windows.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}

// Gives the names in the property's order, or an empty list when the property or the window is
// missing.
std::vector<std::string> WindowAtoms(std::uintptr_t AWindow, const std::string& AProperty)
{
    std::vector<std::string> names;
    TConnection connection;
    std::vector<unsigned char> bytes;
    unsigned long count = 0;
    if (connection.Handle == nullptr ||
        !ReadProperty(connection.Handle, AWindow, AProperty.c_str(), XA_ATOM, 32, bytes, count))
        return names;
    // Atom is an unsigned long, which matches how ReadProperty stores 32-bit items.
    const auto* atoms = reinterpret_cast<const Atom*>(bytes.data());
    for (unsigned long i = 0; i < count; ++i)
        if (char* name = XGetAtomName(connection.Handle, atoms[i])) {
            names.emplace_back(name);
            XFree(name);
        }
    return names;
}

} // namespace zvtest
