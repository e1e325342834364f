#pragma once
// The OS side of windows: a plain X11 window (Xlib) that shows BGRA pixel rows and reports
// what happens to it, the display's refresh rate, the monotonic clock, and the wait of the
// main loop. Only this unit sees the X11 headers: window and display are opaque here.

#include "Fmx.Controls.h"
#include "Fmx.Keys.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Close: asked to close (by the window manager); Destroyed: destroyed by another client, or its
// connection to the display broke (its DisplayLoss says why), after which the window takes no more
// requests (they are dropped). Leave: the pointer left the
// window. KeyDown and KeyUp carry the key's code and the character the keyboard's layout gives
// it with the modifiers held (a key held down repeats KeyDown only). DisplayChange: the
// screen's mode changed (its size or refresh rate).
enum class TWindowEventKind {
    Exposure,
    Resize,
    Close,
    Destroyed,
    ButtonDown,
    ButtonUp,
    Motion,
    Wheel,
    Leave,
    KeyDown,
    KeyUp,
    DisplayChange
};

// Modifier keys and mouse buttons held (for a button event: with that button's change).
// wmLeftAlt comes with wmAlt unless the Alt held is the right one (as the program's windows saw the keys).
enum TWindowModifier : unsigned {
    wmShift = 1,
    wmCtrl = 2,
    wmAlt = 4,
    wmLeftButton = 8,
    wmRightButton = 16,
    wmMiddleButton = 32,
    wmLeftAlt = 64
};

enum class TWindowButton { Left, Right, Middle };

struct TWindowEvent {
    TWindowEventKind Kind = TWindowEventKind::Exposure;
    // Pointer position, or the exposed rectangle's corner (client pixels).
    int X = 0;
    int Y = 0;
    // The exposed rectangle's size, or the new client size.
    int Width = 0;
    int Height = 0;
    TWindowButton Button = TWindowButton::Left;
    unsigned Modifiers = 0;
    // +120 for a notch away from the user, -120 toward.
    int WheelDelta = 0;
    // Keys: the code (0 for a key without one) and the character (0 for none).
    fmx::TKeyCode Key = 0;
    char32_t Char = 0;
    // The server's time of a button or key event, in milliseconds.
    unsigned long Time = 0;
};

// What the window manager is asked for: a frame the user can resize or not, a tool window's
// small frame, and which buttons the title bar carries.
struct TWindowStyle {
    bool Resizable = true;
    bool Tool = false;
    bool CloseButton = true;
    bool MinimizeButton = true;
    bool MaximizeButton = true;
    bool operator==(const TWindowStyle&) const = default;
};

class TNativeWindow {
public:
    // A hidden top-level window with the given client area; none when there is no display
    // ($DISPLAY unset or the server unreachable). It carries what desktop tools read: the
    // class hint (the program's name, from $RESOURCE_NAME or the process, and that name
    // capitalised as its class), the process id and the machine it runs on.
    static std::unique_ptr<TNativeWindow> Create(int left, int top, int clientWidth, int clientHeight,
                                                 const std::string& title);
    ~TNativeWindow();
    TNativeWindow(const TNativeWindow&) = delete;
    TNativeWindow& operator=(const TNativeWindow&) = delete;

    // The X window id.
    std::uintptr_t Handle() const noexcept;
    // The connection's socket, for the main loop's wait; -1 once the connection broke.
    int ConnectionFd() const noexcept;

    // The title in UTF-8: the window manager's title (_NET_WM_NAME) and the older WM_NAME, which
    // holds it in Latin-1, or as compound text when it does not fit.
    void SetTitle(const std::string& title);
    void SetStyle(const TWindowStyle& style);
    void SetBounds(int left, int top, int clientWidth, int clientHeight);
    // Returns once the server has carried out every request made so far (what was put shows).
    void Sync();
    int ClientWidth() const noexcept { return FClientWidth; }
    int ClientHeight() const noexcept { return FClientHeight; }
    void Show();
    void Hide();
    // Makes the window a modal dialog of the owner (none: a window of its own again): the
    // window manager is told whose it is (WM_TRANSIENT_FOR), that it is modal
    // (_NET_WM_STATE_MODAL) and a dialog (the window type), and keeps it above its owner.
    // Takes effect when the window is next shown.
    void SetDialogOf(const TNativeWindow* AOwner);
    // Rings the display's bell (input refused).
    void Bell();
    bool Visible() const noexcept { return FVisible; }
    // Another client destroyed the window, or its connection broke (seen through PollEvent).
    bool Destroyed() const noexcept;
    // Why the window's connection to the display broke ("the connection to the X display ...
    // broke ..."); empty while it has not (another connection's loss is not the window's).
    // Where the X library lets the process go on (Xlib 1.7 on), the window then reports itself
    // destroyed; an older one ends the process with status 1 after saying why on standard error.
    std::string DisplayLoss() const;

    // Shows a part of an image of BGRA pixels (top row first, `stride` pixels from one row to
    // the next) at the same place in the window; the part is clipped to image and window.
    void PutImage(const std::uint32_t* pixels, int width, int height, int stride, int x, int y, int partWidth,
                  int partHeight);
    // Whether puts may go through a segment shared with the server (MIT-SHM), where it offers
    // one: on by default; off, every put goes through the connection. SharedImages answers
    // whether the last put went through a shared segment.
    void AllowSharedImages(bool allowed);
    bool SharedImages() const noexcept;
    // Takes the next event without waiting; false when none is pending.
    bool PollEvent(TWindowEvent& event);
    // Whether the window has come to another size than the one its events have told so far:
    // the events that arrived meanwhile are read off the connection and looked through, none
    // taken (PollEvent still hands each over in turn). Asking the server first (a round trip)
    // brings every size it gave the window until then, also those it has not sent yet.
    bool SizeChangeQueued(bool AAskServer = false);

    // The pointer's shape over the window, from the standard cursor font (crDefault is the
    // arrow, crNone hides the pointer); Cursor answers the shape set last.
    void SetCursor(fmx::TCursor cursor);
    fmx::TCursor Cursor() const noexcept { return FCursor; }
    // The longest time between the presses of a double click, in milliseconds: the X
    // resources' multiClickTime when the desktop sets it, else 400.
    unsigned DoubleClickTime() const noexcept { return FDoubleClickTime; }

private:
    TNativeWindow() = default;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    int FClientWidth = 0;
    int FClientHeight = 0;
    bool FVisible = false;
    fmx::TCursor FCursor = fmx::crDefault;
    unsigned FDoubleClickTime = 400;
};

// Why no window can be shown: "DISPLAY is not set", or that no X server answers at the display
// it names; empty when a connection to the display opens.
std::string DisplayProblem();

// The X library's error handlers are the process's. A library that talks to the server on its
// own connection and installs handlers of its own (GTK, which the file chooser starts) calls
// this once it has started, with that connection (an Xlib Display*; none when it opened
// none): its connection keeps the handlers the library installed, every other one gets the
// engine's again, and the loss of a connection of the engine's is reported as the engine
// reports it (a window's DisplayLoss) instead of ending the process.
void KeepXHandlersAfter(void* ALibraryDisplay);
// Said while the file chooser, a window on the library's connection, is open. That connection
// breaking ends the process in the library's handler; the engine says first, on standard error,
// which display's connection broke and whether the chooser was open then.
void NoteLibraryWindowOpen(bool AOpen);

// The refresh rate of the display's current mode in hertz; 0 without a display or when the
// server does not say.
int DisplayRefreshRate();

// The size of the default screen in pixels; false without a display.
bool ScreenSize(int& width, int& height);

// The program's name as desktop tools know it: $RESOURCE_NAME, else the process's own name.
std::string ProgramName();

// Seconds on the monotonic clock.
double MonotonicSeconds() noexcept;

// Blocks the main thread until a watched descriptor is readable, Wake is called (from any
// thread) or the timeout passes.
class TMainLoopWaiter {
public:
    TMainLoopWaiter();
    ~TMainLoopWaiter();
    TMainLoopWaiter(const TMainLoopWaiter&) = delete;
    TMainLoopWaiter& operator=(const TMainLoopWaiter&) = delete;

    void Wake() noexcept;
    // A negative timeout waits for ever. Wakes that came before are consumed.
    void Wait(int timeoutMs, std::span<const int> fds);

private:
    int FEventFd = -1;
};

} // namespace platform
