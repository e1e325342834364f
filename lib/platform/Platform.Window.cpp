#include "Platform.Window.h"
#include "Fmx.LockOrder.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::atomic<int> gLastXError{0};

// Xlib's default handler ends the process on any protocol error (a window id that went away,
// say); ours only records it.
int RecordXError(Display*, XErrorEvent* event)
{
    gLastXError = event->error_code;
    return 0;
}

// A check that reads the errors of its requests: ours is the process's handler for the
// engine's connections, and a library may have put one of its own in place for a moment (GDK,
// while it traps the errors of its own requests); the trap puts ours in place for its time,
// then the one it found.
class TXErrorTrap {
public:
    TXErrorTrap() : FPrevious(XSetErrorHandler(&RecordXError)) { gLastXError = 0; }
    ~TXErrorTrap() { XSetErrorHandler(FPrevious); }
    TXErrorTrap(const TXErrorTrap&) = delete;
    TXErrorTrap& operator=(const TXErrorTrap&) = delete;
    // Whether a request made since the trap was set failed; waits for the server's answers.
    bool Failed(Display* ADisplay)
    {
        XSync(ADisplay, False);
        return gLastXError != 0;
    }

private:
    XErrorHandler FPrevious;
};

// Xlib's error handlers are the process's, one for all connections, and a library that talks
// to the server on its own (GTK, which the file chooser starts) installs its own. The
// process's handlers stay ours: a connection the library opened goes to the handlers the
// library installed, every other one is the engine's.
struct TForeignHandlers {
    XErrorHandler Error = nullptr;
    XIOErrorHandler ConnectionBroke = nullptr;
};

fmx::TRankedMutex gConnectionsLock{fmx::TLockRank::Display};
// The connections the engine opened, each with why it broke (empty while it has not).
std::map<const Display*, std::string> gLosses;
std::map<const Display*, TForeignHandlers> gForeign;
// Whether a window of the library's connection is open (the file chooser).
std::atomic<bool> gLibraryWindowOpen{false};

TForeignHandlers ForeignHandlers(const Display* ADisplay)
{
    const std::lock_guard lock(gConnectionsLock);
    const auto found = gForeign.find(ADisplay);
    return found != gForeign.end() ? found->second : TForeignHandlers{};
}

int OnXError(Display* ADisplay, XErrorEvent* AEvent)
{
    if (const XErrorHandler foreign = ForeignHandlers(ADisplay).Error)
        return foreign(ADisplay, AEvent);
    return RecordXError(ADisplay, AEvent);
}

// Xlib calls this when a connection breaks (its server ended, or closed it). Xlib's own handler
// prints a message of its own and ends the process; this one records why, for the connection
// that broke. Where Xlib lets the process go on (a connection's exit handler, from Xlib 1.7),
// the windows on the connection then report that they are gone, and the program can end in
// order, saying why; an older Xlib ends the process once this returns, so the reason is said
// here first.
int OnConnectionBroke(Display* ADisplay)
{
    if (const XIOErrorHandler foreign = ForeignHandlers(ADisplay).ConnectionBroke) {
        // The library's connection: its handler ends the process (GTK's calls _exit(1)) without
        // a word of ours, and no window of the engine's may have lost its connection to say it.
        // The loss is said here first, in the words of every other.
        const bool open = gLibraryWindowOpen;
        std::fprintf(
            stderr,
            "%s: the window is gone: %sconnection to the X display \"%s\" broke%s (its server ended or closed it)\n",
            program_invocation_short_name, open ? "the " : "the file chooser's ", DisplayString(ADisplay),
            open ? " while the file chooser was open" : "");
        return foreign(ADisplay);
    }
    const std::string loss = "the connection to the X display \"" + std::string(DisplayString(ADisplay)) +
                             "\" broke (its server ended or closed it)";
    {
        const std::lock_guard lock(gConnectionsLock);
        if (const auto found = gLosses.find(ADisplay); found != gLosses.end() && found->second.empty())
            found->second = loss;
    }
#ifndef ZORVANE_HAVE_XIO_EXIT_HANDLER
    std::fprintf(stderr, "%s: the window is gone: %s\n", program_invocation_short_name, loss.c_str());
#endif
    return 0;
}

// Ours as the process's handlers; what was there before goes on serving the library's
// connection, if one is named.
void InstallXHandlers(const Display* ALibraryDisplay)
{
    const XErrorHandler error = XSetErrorHandler(&OnXError);
    const XIOErrorHandler broke = XSetIOErrorHandler(&OnConnectionBroke);
    if (ALibraryDisplay == nullptr)
        return;
    const std::lock_guard lock(gConnectionsLock);
    gForeign[ALibraryDisplay] = {error != &OnXError ? error : nullptr, broke != &OnConnectionBroke ? broke : nullptr};
}

// The connection's exit handler: the process goes on, and AFlag (a window's) says the
// connection is broken. Every request on it is dropped from now on.
void KeepRunning([[maybe_unused]] Display* ADisplay, [[maybe_unused]] bool* AFlag)
{
#ifdef ZORVANE_HAVE_XIO_EXIT_HANDLER
    XSetIOErrorExitHandler(
        ADisplay,
        [](Display*, void* AUserData) {
            if (AUserData != nullptr)
                *static_cast<bool*>(AUserData) = true;
        },
        AFlag);
#endif
}

Display* OpenDisplay()
{
    static std::once_flag handlerSet;
    fmx::CallOnce(handlerSet, fmx::TLockRank::OnceCall, [] { InstallXHandlers(nullptr); });
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    // A server refuses connections for a moment while it resets (which it does when its last
    // client left: ECONNRESET) or while its queue of pending connections is full (EAGAIN):
    // try again a few times before taking the display as absent.
    for (int attempt = 0;; ++attempt) {
        if (Display* display = XOpenDisplay(name)) {
            KeepRunning(display, nullptr);
            const std::lock_guard lock(gConnectionsLock);
            // A connection closed earlier may have had the same address.
            gLosses[display].clear();
            return display;
        }
        if (attempt == 10)
            return nullptr;
        usleep(20000);
    }
}

void CloseDisplay(Display* ADisplay)
{
    {
        const std::lock_guard lock(gConnectionsLock);
        gLosses.erase(ADisplay);
    }
    XCloseDisplay(ADisplay);
}

std::string LossOf(const Display* ADisplay)
{
    const std::lock_guard lock(gConnectionsLock);
    const auto found = gLosses.find(ADisplay);
    return found != gLosses.end() ? found->second : std::string();
}

// The right Alt key is down. One keyboard serves all the program's windows: the key may go
// down while one of them has the focus and up while another has it, so every window reads
// and writes the same state.
std::atomic<bool> RightAltDown{false};

// A connection for one call, closed on leaving.
struct TDisplayConnection {
    Display* Handle = OpenDisplay();
    ~TDisplayConnection()
    {
        if (Handle != nullptr)
            CloseDisplay(Handle);
    }
};

unsigned ModifiersOf(unsigned state)
{
    unsigned result = 0;
    if (state & ShiftMask)
        result |= wmShift;
    if (state & ControlMask)
        result |= wmCtrl;
    if (state & Mod1Mask)
        result |= wmAlt;
    if (state & Button1Mask)
        result |= wmLeftButton;
    if (state & Button2Mask)
        result |= wmMiddleButton;
    if (state & Button3Mask)
        result |= wmRightButton;
    return result;
}

unsigned ButtonModifier(TWindowButton button)
{
    switch (button) {
    case TWindowButton::Left: return wmLeftButton;
    case TWindowButton::Right: return wmRightButton;
    case TWindowButton::Middle: return wmMiddleButton;
    }
    return 0;
}

bool ButtonOf(unsigned xbutton, TWindowButton& button)
{
    switch (xbutton) {
    case Button1: button = TWindowButton::Left; return true;
    case Button2: button = TWindowButton::Middle; return true;
    case Button3: button = TWindowButton::Right; return true;
    default: return false;
    }
}

// The key code of a key symbol: letters and digits by their upper-case ASCII code, the rest
// from the table; 0 for a symbol without a code.
fmx::TKeyCode KeyCodeOf(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z)
        return fmx::TKeyCode(fmx::vkA + (sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z)
        return fmx::TKeyCode(fmx::vkA + (sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9)
        return fmx::TKeyCode(fmx::vk0 + (sym - XK_0));
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return fmx::TKeyCode(fmx::vkNumpad0 + (sym - XK_KP_0));
    if (sym >= XK_F1 && sym <= XK_F12)
        return fmx::TKeyCode(fmx::vkF1 + (sym - XK_F1));
    struct TEntry {
        KeySym Sym;
        fmx::TKeyCode Code;
    };
    static constexpr TEntry Table[] = {{XK_BackSpace, fmx::vkBack},
                                       {XK_Tab, fmx::vkTab},
                                       {XK_ISO_Left_Tab, fmx::vkTab},
                                       {XK_Return, fmx::vkReturn},
                                       {XK_KP_Enter, fmx::vkReturn},
                                       {XK_Shift_L, fmx::vkShift},
                                       {XK_Shift_R, fmx::vkShift},
                                       {XK_Control_L, fmx::vkControl},
                                       {XK_Control_R, fmx::vkControl},
                                       {XK_Alt_L, fmx::vkMenu},
                                       {XK_Alt_R, fmx::vkMenu},
                                       {XK_Pause, fmx::vkPause},
                                       {XK_Caps_Lock, fmx::vkCapital},
                                       {XK_Escape, fmx::vkEscape},
                                       {XK_space, fmx::vkSpace},
                                       {XK_Prior, fmx::vkPrior},
                                       {XK_Next, fmx::vkNext},
                                       {XK_End, fmx::vkEnd},
                                       {XK_Home, fmx::vkHome},
                                       {XK_Left, fmx::vkLeft},
                                       {XK_Up, fmx::vkUp},
                                       {XK_Right, fmx::vkRight},
                                       {XK_Down, fmx::vkDown},
                                       {XK_Insert, fmx::vkInsert},
                                       {XK_Delete, fmx::vkDelete},
                                       {XK_KP_Multiply, fmx::vkMultiply},
                                       {XK_KP_Add, fmx::vkAdd},
                                       {XK_KP_Subtract, fmx::vkSubtract},
                                       {XK_KP_Decimal, fmx::vkDecimal},
                                       {XK_KP_Divide, fmx::vkDivide}};
    for (const TEntry& entry : Table)
        if (entry.Sym == sym)
            return entry.Code;
    return 0;
}

// The standard cursor font's glyph for a pointer shape; -1 for the hidden pointer.
int CursorGlyph(fmx::TCursor cursor)
{
    switch (cursor) {
    case fmx::crNone: return -1;
    case fmx::crCross: return XC_crosshair;
    case fmx::crIBeam: return XC_xterm;
    case fmx::crSizeNESW: return XC_bottom_left_corner;
    case fmx::crSizeNS: return XC_sb_v_double_arrow;
    case fmx::crSizeNWSE: return XC_bottom_right_corner;
    case fmx::crSizeWE: return XC_sb_h_double_arrow;
    case fmx::crUpArrow: return XC_center_ptr;
    case fmx::crHourGlass:
    case fmx::crSQLWait: return XC_watch;
    case fmx::crDrag:
    case fmx::crMultiDrag: return XC_fleur;
    case fmx::crNoDrop:
    case fmx::crNo: return XC_circle;
    case fmx::crHSplit: return XC_sb_h_double_arrow;
    case fmx::crVSplit: return XC_sb_v_double_arrow;
    case fmx::crAppStart: return XC_watch;
    case fmx::crHelp: return XC_question_arrow;
    case fmx::crHandPoint: return XC_hand2;
    case fmx::crSizeAll: return XC_fleur;
    default: return XC_left_ptr;
    }
}

// The X resources' "multiClickTime" (as set with xrdb); fallback when unset or unreadable.
unsigned ResourceDoubleClickTime(Display* dpy, unsigned fallback)
{
    const char* resources = XResourceManagerString(dpy);
    if (resources == nullptr)
        return fallback;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (db == nullptr)
        return fallback;
    unsigned result = fallback;
    char* type = nullptr;
    XrmValue value{};
    const std::string name = ProgramName() + ".multiClickTime";
    if (XrmGetResource(db, name.c_str(), "Zorvane.MultiClickTime", &type, &value) == True && value.addr != nullptr) {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(value.addr, &end, 10);
        if (end != value.addr && ms > 0 && ms <= 5000)
            result = unsigned(ms);
    }
    XrmDestroyDatabase(db);
    return result;
}

} // namespace

struct TNativeWindow::TImpl {
    bool ShmImageFits(int width, int height);
    void FreeShmImage();

    Display* Dpy = nullptr;
    Window Win = 0;
    GC Gc = nullptr;
    Visual* Vis = nullptr;
    int Depth = 0;
    Atom DeleteWindow = 0;
    // The request that set the window's bounds last: configure events from before it report
    // sizes the program has changed since.
    unsigned long BoundsRequest = 0;
    // Destroyed by another client, or its connection broke: requests for it would only raise
    // errors.
    bool Gone = false;
    // The connection broke (set by Xlib's exit handler); PollEvent reports the window gone.
    bool Lost = false;
    // Fixed windows tell the window manager their size as both least and most.
    bool Resizable = true;
    // Frames go to the server through a shared segment where it offers one (MIT-SHM on the
    // same machine): no copy through the connection. Tried once; without it, XPutImage.
    bool ShmTried = false;
    bool ShmUsable = false;
    bool ShmAllowed = true;
    bool ShmLastPut = false;
    XShmSegmentInfo Shm{};
    XImage* ShmImage = nullptr;
    // The segment's size: it serves every image that fits in it.
    std::size_t ShmBytes = 0;
    // A put from the segment the server may still be reading: the server says when it is done
    // with a completion event (of this type), which the event queue takes on its way.
    bool ShmPending = false;
    int ShmCompletionType = -1;
    // RandR's screen-change notification; -1 without the extension.
    int ScreenChangeType = -1;
    // Cursors made so far, by glyph.
    std::map<int, ::Cursor> Cursors;
    // The owner of a modal dialog (0: none); the window type follows it.
    Window DialogOwner = 0;
    bool Tool = false;

    // A configure event that tells the window's size: not one from before the program last set
    // the bounds, which reports a size the program has changed since.
    bool TellsSize(const XConfigureEvent& AX) const { return AX.serial >= BoundsRequest; }
    // What an X event becomes; false for one that is none of the program's.
    bool Translate(XEvent& AX, TWindowEvent& AEvent, int& AClientWidth, int& AClientHeight, bool& AVisible);
    bool TranslatePointer(const XEvent& AX, TWindowEvent& AEvent) const;
    bool TranslateKey(XEvent& AX, TWindowEvent& AEvent);
    unsigned Modifiers(unsigned AState) const;
    void SetWindowType();

    ~TImpl()
    {
        if (Dpy == nullptr)
            return;
        FreeShmImage();
        for (const auto& [glyph, cursor] : Cursors)
            XFreeCursor(Dpy, cursor);
        if (Gc != nullptr)
            XFreeGC(Dpy, Gc);
        if (Win != 0 && !Gone)
            XDestroyWindow(Dpy, Win);
        CloseDisplay(Dpy);
    }
};

std::string ProgramName()
{
    const char* name = std::getenv("RESOURCE_NAME");
    if (name == nullptr || *name == '\0')
        name = program_invocation_short_name;
    return name != nullptr && *name != '\0' ? name : "zorvane";
}

namespace {

// The class hint, the process id and the host, which desktop tools (task bars, window
// switchers, "kill this window") read.
void SetClientProperties(Display* dpy, Window win)
{
    std::string name = ProgramName();
    std::string className = name;
    className[0] = char(std::toupper(static_cast<unsigned char>(className[0])));
    XClassHint hint{name.data(), className.data()};
    XSetClassHint(dpy, win, &hint);
    const long pid = long(getpid());
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // _NET_WM_PID means something only with the machine it belongs to.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        char* hosts[] = {host};
        XTextProperty machine{};
        if (XStringListToTextProperty(hosts, 1, &machine) != 0) {
            XSetWMClientMachine(dpy, win, &machine);
            XFree(machine.value);
        }
    }
}

} // namespace

void TNativeWindow::TImpl::FreeShmImage()
{
    if (ShmImage == nullptr)
        return;
    // The server lets go of the segment before the client does.
    XShmDetach(Dpy, &Shm);
    XSync(Dpy, False);
    ShmImage->data = nullptr;
    XDestroyImage(ShmImage);
    shmdt(Shm.shmaddr);
    ShmImage = nullptr;
    ShmPending = false;
}

// A shared image of the given size, made (again) when needed; false when the server offers
// none or it cannot be made (the caller falls back on XPutImage for good).
bool TNativeWindow::TImpl::ShmImageFits(int width, int height)
{
    if (!ShmTried) {
        ShmTried = true;
        int major = 0, minor = 0;
        Bool pixmaps = False;
        ShmUsable = XShmQueryVersion(Dpy, &major, &minor, &pixmaps) == True;
        if (ShmUsable)
            ShmCompletionType = XShmGetEventBase(Dpy) + ShmCompletion;
    }
    if (!ShmUsable)
        return false;
    if (ShmImage != nullptr && ShmImage->width == width && ShmImage->height == height)
        return true;
    // A smaller image (the window restored, or dragged inwards, or back to a size it had) takes
    // the segment there is: neither side maps and touches new memory for it, which costs a
    // frame's worth and more the first time a large window's picture goes through it.
    if (ShmImage != nullptr) {
        XImage* image =
            XShmCreateImage(Dpy, Vis, unsigned(Depth), ZPixmap, Shm.shmaddr, &Shm, unsigned(width), unsigned(height));
        const bool fits = image != nullptr && std::size_t(image->bytes_per_line) * std::size_t(height) <= ShmBytes;
        if (image != nullptr) {
            XImage* unused = fits ? ShmImage : image;
            unused->data = nullptr;
            XDestroyImage(unused);
        }
        if (fits) {
            ShmImage = image;
            return true;
        }
    }
    FreeShmImage();
    const auto fail = [this] {
        ShmUsable = false;
        return false;
    };
    XImage* image =
        XShmCreateImage(Dpy, Vis, unsigned(Depth), ZPixmap, nullptr, &Shm, unsigned(width), unsigned(height));
    if (image == nullptr)
        return fail();
    // The rows are copied as they are: the server must take 32-bit pixels, blue lowest.
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        XDestroyImage(image);
        return fail();
    }
    ShmBytes = std::size_t(image->bytes_per_line) * std::size_t(height);
    Shm.shmid = shmget(IPC_PRIVATE, ShmBytes, IPC_CREAT | 0600);
    if (Shm.shmid < 0) {
        XDestroyImage(image);
        return fail();
    }
    Shm.shmaddr = image->data = static_cast<char*>(shmat(Shm.shmid, nullptr, 0));
    Shm.readOnly = True;
    if (Shm.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(Shm.shmid, IPC_RMID, nullptr);
        image->data = nullptr;
        XDestroyImage(image);
        return fail();
    }
    // A server on another machine refuses the attach, and says so only in an error.
    TXErrorTrap trap;
    const Bool attached = XShmAttach(Dpy, &Shm);
    const bool refused = trap.Failed(Dpy);
    // Marked for removal now: it goes when both sides have detached, however the program ends.
    shmctl(Shm.shmid, IPC_RMID, nullptr);
    if (!attached || refused) {
        shmdt(Shm.shmaddr);
        image->data = nullptr;
        XDestroyImage(image);
        return fail();
    }
    ShmImage = image;
    return true;
}

std::unique_ptr<TNativeWindow> TNativeWindow::Create(int left, int top, int clientWidth, int clientHeight,
                                                     const std::string& title)
{
    Display* dpy = OpenDisplay();
    if (dpy == nullptr)
        return nullptr;
    std::unique_ptr<TNativeWindow> window(new TNativeWindow());
    window->FImpl = std::make_unique<TImpl>();
    TImpl& impl = *window->FImpl;
    impl.Dpy = dpy;
    KeepRunning(dpy, &impl.Lost);
    const int screen = DefaultScreen(dpy);
    impl.Vis = DefaultVisual(dpy, screen);
    impl.Depth = DefaultDepth(dpy, screen);
    window->FClientWidth = std::max(clientWidth, 1);
    window->FClientHeight = std::max(clientHeight, 1);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(dpy, screen);
    // Where the server can, it keeps what another window covers, so uncovering it costs no
    // repaint and a picture read from the window shows it whole.
    attributes.backing_store = WhenMapped;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask;
    impl.Win = XCreateWindow(dpy, RootWindow(dpy, screen), left, top, unsigned(window->FClientWidth),
                             unsigned(window->FClientHeight), 0, impl.Depth, InputOutput, impl.Vis,
                             CWBackPixel | CWBackingStore | CWEventMask, &attributes);
    impl.Gc = XCreateGC(dpy, impl.Win, 0, nullptr);
    impl.DeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, impl.Win, &impl.DeleteWindow, 1);
    SetClientProperties(dpy, impl.Win);
    // A key held down repeats its press only, without releases in between.
    XkbSetDetectableAutoRepeat(dpy, True, nullptr);
    int rrEvent = 0, rrError = 0;
    if (XRRQueryExtension(dpy, &rrEvent, &rrError)) {
        impl.ScreenChangeType = rrEvent + RRScreenChangeNotify;
        XRRSelectInput(dpy, RootWindow(dpy, screen), RRScreenChangeNotifyMask);
    }
    window->FDoubleClickTime = ResourceDoubleClickTime(dpy, window->FDoubleClickTime);
    window->SetTitle(title);
    window->SetBounds(left, top, window->FClientWidth, window->FClientHeight);
    XFlush(dpy);
    return window;
}

TNativeWindow::~TNativeWindow() = default;

std::uintptr_t TNativeWindow::Handle() const noexcept
{
    return FImpl->Win;
}

int TNativeWindow::ConnectionFd() const noexcept
{
    // A broken connection's socket stays readable for ever: there is nothing to wait for.
    return FImpl->Lost ? -1 : ConnectionNumber(FImpl->Dpy);
}

bool TNativeWindow::Destroyed() const noexcept
{
    return FImpl->Gone;
}

void TNativeWindow::SetTitle(const std::string& title)
{
    if (FImpl->Gone)
        return;
    Display* dpy = FImpl->Dpy;
    // Characters the older property cannot hold are left out of it (the window managers of
    // today read the newer one, set last).
    char* list[] = {const_cast<char*>(title.c_str())};
    XTextProperty text{};
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &text) >= Success) {
        XSetWMName(dpy, FImpl->Win, &text);
        XFree(text.value);
    }
    XChangeProperty(dpy, FImpl->Win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XFlush(dpy);
}

void TNativeWindow::SetStyle(const TWindowStyle& style)
{
    if (FImpl->Gone)
        return;
    Display* dpy = FImpl->Dpy;
    FImpl->Resizable = style.Resizable;
    // What the title bar offers and what the user may do, in the window managers' Motif hints:
    // flags, functions, decorations, input mode, status.
    enum : long { FuncResize = 2, FuncMove = 4, FuncMinimize = 8, FuncMaximize = 16, FuncClose = 32 };
    enum : long { DecorBorder = 2, DecorResize = 4, DecorTitle = 8, DecorMenu = 16, DecorMinimize = 32 };
    enum : long { DecorMaximize = 64 };
    long functions = FuncMove, decorations = DecorBorder | DecorTitle;
    if (style.Resizable) {
        functions |= FuncResize;
        decorations |= DecorResize;
    }
    if (style.CloseButton) {
        functions |= FuncClose;
        decorations |= DecorMenu;
    }
    if (style.MinimizeButton) {
        functions |= FuncMinimize;
        decorations |= DecorMinimize;
    }
    if (style.MaximizeButton && style.Resizable) {
        functions |= FuncMaximize;
        decorations |= DecorMaximize;
    }
    const long hints[5] = {1 | 2, functions, decorations, 0, 0};
    const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, FImpl->Win, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                    5);
    FImpl->Tool = style.Tool;
    FImpl->SetWindowType();
    XFlush(dpy);
}

void TNativeWindow::TImpl::SetWindowType()
{
    const char* name = DialogOwner != 0 ? "_NET_WM_WINDOW_TYPE_DIALOG"
                       : Tool           ? "_NET_WM_WINDOW_TYPE_UTILITY"
                                        : "_NET_WM_WINDOW_TYPE_NORMAL";
    const Atom type = XInternAtom(Dpy, name, False);
    XChangeProperty(Dpy, Win, XInternAtom(Dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
}

void TNativeWindow::SetDialogOf(const TNativeWindow* AOwner)
{
    if (FImpl->Gone)
        return;
    Display* dpy = FImpl->Dpy;
    FImpl->DialogOwner = AOwner != nullptr && !AOwner->FImpl->Gone ? AOwner->FImpl->Win : 0;
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    if (FImpl->DialogOwner != 0) {
        XSetTransientForHint(dpy, FImpl->Win, FImpl->DialogOwner);
        const Atom modal = XInternAtom(dpy, "_NET_WM_STATE_MODAL", False);
        XChangeProperty(dpy, FImpl->Win, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&modal), 1);
    } else {
        XDeleteProperty(dpy, FImpl->Win, XA_WM_TRANSIENT_FOR);
        XDeleteProperty(dpy, FImpl->Win, state);
    }
    FImpl->SetWindowType();
    XFlush(dpy);
}

void TNativeWindow::Bell()
{
    XBell(FImpl->Dpy, 0);
    XFlush(FImpl->Dpy);
}

void TNativeWindow::Sync()
{
    XSync(FImpl->Dpy, False);
}

void TNativeWindow::SetBounds(int left, int top, int clientWidth, int clientHeight)
{
    FClientWidth = std::max(clientWidth, 1);
    FClientHeight = std::max(clientHeight, 1);
    if (FImpl->Gone)
        return;
    // The position is the program's choice, not the window manager's.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = left;
    hints.y = top;
    hints.width = FClientWidth;
    hints.height = FClientHeight;
    if (!FImpl->Resizable) {
        hints.flags |= PMinSize | PMaxSize;
        hints.min_width = hints.max_width = FClientWidth;
        hints.min_height = hints.max_height = FClientHeight;
    }
    XSetWMNormalHints(FImpl->Dpy, FImpl->Win, &hints);
    FImpl->BoundsRequest = NextRequest(FImpl->Dpy);
    XMoveResizeWindow(FImpl->Dpy, FImpl->Win, left, top, unsigned(FClientWidth), unsigned(FClientHeight));
    XFlush(FImpl->Dpy);
}

void TNativeWindow::Show()
{
    FVisible = !FImpl->Gone;
    if (FImpl->Gone)
        return;
    XMapRaised(FImpl->Dpy, FImpl->Win);
    XFlush(FImpl->Dpy);
}

void TNativeWindow::Hide()
{
    FVisible = false;
    if (FImpl->Gone)
        return;
    XUnmapWindow(FImpl->Dpy, FImpl->Win);
    XFlush(FImpl->Dpy);
}

void TNativeWindow::PutImage(const std::uint32_t* pixels, int width, int height, int stride, int x, int y,
                             int partWidth, int partHeight)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min({x + partWidth, width, FClientWidth});
    const int y1 = std::min({y + partHeight, height, FClientHeight});
    if (pixels == nullptr || x0 >= x1 || y0 >= y1 || FImpl->Gone)
        return;
    FImpl->ShmLastPut = FImpl->ShmAllowed && FImpl->ShmImageFits(width, height);
    if (FImpl->ShmLastPut) {
        // The server may still read the last frame's put: it must be done before the segment
        // is written over. Its completion event is in the queue already when frames come tens
        // of milliseconds apart; otherwise a round trip makes sure (a put that failed, on a
        // window another client destroyed, say, sends no completion to wait for).
        if (FImpl->ShmPending) {
            const auto completion = [](Display*, XEvent* AEvent, XPointer AType) {
                return AEvent->type == *reinterpret_cast<int*>(AType) ? True : False;
            };
            auto* type = reinterpret_cast<XPointer>(&FImpl->ShmCompletionType);
            XEvent done;
            if (XCheckIfEvent(FImpl->Dpy, &done, completion, type) == False) {
                XSync(FImpl->Dpy, False);
                XCheckIfEvent(FImpl->Dpy, &done, completion, type);
            }
            FImpl->ShmPending = false;
        }
        XImage& image = *FImpl->ShmImage;
        for (int row = y0; row < y1; ++row)
            std::memcpy(image.data + std::size_t(row) * std::size_t(image.bytes_per_line) + std::size_t(x0) * 4,
                        pixels + std::size_t(row) * std::size_t(stride) + std::size_t(x0), std::size_t(x1 - x0) * 4);
        XShmPutImage(FImpl->Dpy, FImpl->Win, FImpl->Gc, &image, x0, y0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0),
                     True);
        FImpl->ShmPending = true;
        XFlush(FImpl->Dpy);
        return;
    }
    // The image only borrows the rows: 32 bits a pixel with blue in the lowest byte is what a
    // 24-bit true-colour visual takes.
    XImage* image = XCreateImage(FImpl->Dpy, FImpl->Vis, unsigned(FImpl->Depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(const_cast<std::uint32_t*>(pixels)), unsigned(width),
                                 unsigned(height), 32, stride * 4);
    if (image == nullptr)
        return;
    image->byte_order = LSBFirst;
    XPutImage(FImpl->Dpy, FImpl->Win, FImpl->Gc, image, x0, y0, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0));
    image->data = nullptr;
    XDestroyImage(image);
    XFlush(FImpl->Dpy);
}

void TNativeWindow::AllowSharedImages(bool allowed)
{
    FImpl->ShmAllowed = allowed;
    if (!allowed)
        FImpl->FreeShmImage();
}

bool TNativeWindow::SharedImages() const noexcept
{
    return FImpl->ShmLastPut;
}

bool TNativeWindow::PollEvent(TWindowEvent& event)
{
    while (!FImpl->Lost && XPending(FImpl->Dpy) > 0) {
        XEvent x;
        XNextEvent(FImpl->Dpy, &x);
        event = TWindowEvent();
        if (FImpl->Translate(x, event, FClientWidth, FClientHeight, FVisible))
            return true;
    }
    // A window whose connection broke (here or in an earlier request) is gone with it.
    if (FImpl->Lost && !FImpl->Gone) {
        FImpl->Gone = true;
        FVisible = false;
        event = TWindowEvent();
        event.Kind = TWindowEventKind::Destroyed;
        return true;
    }
    return false;
}

bool TNativeWindow::SizeChangeQueued(bool AAskServer)
{
    if (FImpl->Lost || FImpl->Gone)
        return false;
    if (AAskServer)
        XSync(FImpl->Dpy, False);
    struct TScan {
        const TImpl* Impl;
        int Width;
        int Height;
    } scan{FImpl.get(), FClientWidth, FClientHeight};
    // The predicate takes nothing: it only notes the last size told, so the whole queue is
    // looked through (after what the connection holds is read into it).
    const auto note = [](Display*, XEvent* AEvent, XPointer AScan) {
        auto& last = *reinterpret_cast<TScan*>(AScan);
        if (AEvent->type == ConfigureNotify && last.Impl->TellsSize(AEvent->xconfigure)) {
            last.Width = AEvent->xconfigure.width;
            last.Height = AEvent->xconfigure.height;
        }
        return False;
    };
    XEvent unused;
    XCheckIfEvent(FImpl->Dpy, &unused, note, reinterpret_cast<XPointer>(&scan));
    return scan.Width != FClientWidth || scan.Height != FClientHeight;
}

bool TNativeWindow::TImpl::Translate(XEvent& AX, TWindowEvent& AEvent, int& AClientWidth, int& AClientHeight,
                                     bool& AVisible)
{
    if (AX.type == ShmCompletionType) {
        ShmPending = false;
        return false;
    }
    if (AX.type == ScreenChangeType) {
        XRRUpdateConfiguration(&AX);
        AEvent.Kind = TWindowEventKind::DisplayChange;
        return true;
    }
    switch (AX.type) {
    case Expose:
        AEvent.Kind = TWindowEventKind::Exposure;
        AEvent.X = AX.xexpose.x;
        AEvent.Y = AX.xexpose.y;
        AEvent.Width = AX.xexpose.width;
        AEvent.Height = AX.xexpose.height;
        return true;
    case ConfigureNotify:
        if (!TellsSize(AX.xconfigure) || (AX.xconfigure.width == AClientWidth && AX.xconfigure.height == AClientHeight))
            return false;
        AClientWidth = AX.xconfigure.width;
        AClientHeight = AX.xconfigure.height;
        AEvent.Kind = TWindowEventKind::Resize;
        AEvent.Width = AClientWidth;
        AEvent.Height = AClientHeight;
        return true;
    case DestroyNotify:
        if (AX.xdestroywindow.window != Win)
            return false;
        Gone = true;
        AVisible = false;
        AEvent.Kind = TWindowEventKind::Destroyed;
        return true;
    case ClientMessage:
        if (Atom(AX.xclient.data.l[0]) != DeleteWindow)
            return false;
        AEvent.Kind = TWindowEventKind::Close;
        return true;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case LeaveNotify: return TranslatePointer(AX, AEvent);
    case MappingNotify:
        // The keyboard's layout changed: keys are looked up in the new one.
        XRefreshKeyboardMapping(&AX.xmapping);
        return false;
    case KeyPress:
    case KeyRelease: return TranslateKey(AX, AEvent);
    default: return false;
    }
}

unsigned TNativeWindow::TImpl::Modifiers(unsigned AState) const
{
    unsigned result = ModifiersOf(AState);
    // The Alt held is the left one unless the right one is down. No Alt held at all also says
    // the right one is up: its release may have gone to another program's window.
    if ((result & wmAlt) == 0)
        RightAltDown = false;
    else if (!RightAltDown)
        result |= wmLeftAlt;
    return result;
}

bool TNativeWindow::TImpl::TranslatePointer(const XEvent& AX, TWindowEvent& AEvent) const
{
    switch (AX.type) {
    case ButtonPress:
    case ButtonRelease:
        AEvent.X = AX.xbutton.x;
        AEvent.Y = AX.xbutton.y;
        AEvent.Modifiers = Modifiers(AX.xbutton.state);
        AEvent.Time = AX.xbutton.time;
        if (AX.xbutton.button == Button4 || AX.xbutton.button == Button5) {
            if (AX.type == ButtonRelease)
                return false;
            AEvent.Kind = TWindowEventKind::Wheel;
            AEvent.WheelDelta = AX.xbutton.button == Button4 ? 120 : -120;
            return true;
        }
        if (!ButtonOf(AX.xbutton.button, AEvent.Button))
            return false;
        // X reports the state before the event; the button's own change belongs to it.
        if (AX.type == ButtonPress) {
            AEvent.Kind = TWindowEventKind::ButtonDown;
            AEvent.Modifiers |= ButtonModifier(AEvent.Button);
        } else {
            AEvent.Kind = TWindowEventKind::ButtonUp;
            AEvent.Modifiers &= ~ButtonModifier(AEvent.Button);
        }
        return true;
    case MotionNotify:
        AEvent.Kind = TWindowEventKind::Motion;
        AEvent.X = AX.xmotion.x;
        AEvent.Y = AX.xmotion.y;
        AEvent.Modifiers = Modifiers(AX.xmotion.state);
        return true;
    case LeaveNotify:
        // Pointer grabs and their ends also say "left"; only a real crossing counts.
        if (AX.xcrossing.mode != NotifyNormal)
            return false;
        AEvent.Kind = TWindowEventKind::Leave;
        AEvent.X = AX.xcrossing.x;
        AEvent.Y = AX.xcrossing.y;
        return true;
    default: return false;
    }
}

bool TNativeWindow::TImpl::TranslateKey(XEvent& AX, TWindowEvent& AEvent)
{
    // The layout turns the key and the modifiers into a symbol; the symbol names the
    // character.
    char text[32];
    KeySym sym = NoSymbol;
    XLookupString(&AX.xkey, text, int(sizeof text), &sym, nullptr);
    AEvent.Kind = AX.type == KeyPress ? TWindowEventKind::KeyDown : TWindowEventKind::KeyUp;
    // The state before the event, read before the right Alt key's own change is taken in.
    AEvent.Modifiers = Modifiers(AX.xkey.state);
    if (sym == XK_Alt_R)
        RightAltDown = AX.type == KeyPress;
    // X reports the state before the event: a left Alt pressed now is held from it on.
    if (sym == XK_Alt_L && AX.type == KeyPress)
        AEvent.Modifiers |= wmAlt | wmLeftAlt;
    AEvent.Time = AX.xkey.time;
    AEvent.X = AX.xkey.x;
    AEvent.Y = AX.xkey.y;
    AEvent.Key = KeyCodeOf(sym);
    AEvent.Char = sym != NoSymbol ? char32_t(xkb_keysym_to_utf32(xkb_keysym_t(sym))) : 0;
    return true;
}

void TNativeWindow::SetCursor(fmx::TCursor cursor)
{
    FCursor = cursor;
    if (FImpl->Gone)
        return;
    const int glyph = CursorGlyph(cursor);
    auto found = FImpl->Cursors.find(glyph);
    if (found == FImpl->Cursors.end()) {
        ::Cursor made = 0;
        if (glyph >= 0) {
            made = XCreateFontCursor(FImpl->Dpy, unsigned(glyph));
        } else {
            // A pointer of one transparent pixel.
            static const char empty[1] = {0};
            const Pixmap blank = XCreateBitmapFromData(FImpl->Dpy, FImpl->Win, empty, 1, 1);
            XColor black{};
            made = XCreatePixmapCursor(FImpl->Dpy, blank, blank, &black, &black, 0, 0);
            XFreePixmap(FImpl->Dpy, blank);
        }
        found = FImpl->Cursors.emplace(glyph, made).first;
    }
    XDefineCursor(FImpl->Dpy, FImpl->Win, found->second);
    XFlush(FImpl->Dpy);
}

std::string DisplayProblem()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "DISPLAY is not set";
    if (TDisplayConnection connection; connection.Handle == nullptr)
        return "no X server answers at the display \"" + std::string(name) + "\" (DISPLAY)";
    return {};
}

std::string TNativeWindow::DisplayLoss() const
{
    return LossOf(FImpl->Dpy);
}

void KeepXHandlersAfter(void* ALibraryDisplay)
{
    InstallXHandlers(static_cast<const Display*>(ALibraryDisplay));
}

void NoteLibraryWindowOpen(bool AOpen)
{
    gLibraryWindowOpen = AOpen;
}

int DisplayRefreshRate()
{
    TDisplayConnection connection;
    if (connection.Handle == nullptr)
        return 0;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(connection.Handle, &eventBase, &errorBase))
        return 0;
    XRRScreenConfiguration* config = XRRGetScreenInfo(connection.Handle, DefaultRootWindow(connection.Handle));
    if (config == nullptr)
        return 0;
    const int rate = XRRConfigCurrentRate(config);
    XRRFreeScreenConfigInfo(config);
    return std::max(rate, 0);
}

double MonotonicSeconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool ScreenSize(int& width, int& height)
{
    TDisplayConnection connection;
    if (connection.Handle == nullptr)
        return false;
    const int screen = DefaultScreen(connection.Handle);
    width = DisplayWidth(connection.Handle, screen);
    height = DisplayHeight(connection.Handle, screen);
    return true;
}

TMainLoopWaiter::TMainLoopWaiter() : FEventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TMainLoopWaiter::~TMainLoopWaiter()
{
    if (FEventFd >= 0)
        close(FEventFd);
}

void TMainLoopWaiter::Wake() noexcept
{
    const std::uint64_t one = 1;
    // A full counter already means "awake": nothing to do when the write fails.
    [[maybe_unused]] const ssize_t written = write(FEventFd, &one, sizeof(one));
}

void TMainLoopWaiter::Wait(int timeoutMs, std::span<const int> fds)
{
    std::vector<pollfd> watched;
    watched.reserve(fds.size() + 1);
    watched.push_back({FEventFd, POLLIN, 0});
    for (int fd : fds)
        watched.push_back({fd, POLLIN, 0});
    int result;
    do {
        result = poll(watched.data(), nfds_t(watched.size()), timeoutMs < 0 ? -1 : timeoutMs);
    } while (result < 0 && errno == EINTR);
    std::uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(FEventFd, &count, sizeof(count));
}

} // namespace platform
