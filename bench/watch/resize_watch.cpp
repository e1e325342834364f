// What a resized window of the program shows, watched through the X server as a user's screen
// shows it. The watcher starts the program (its arguments follow the watcher's own), finds its
// window, and has the server report every picture put on it (the DAMAGE extension, each drawing
// with its rectangle and the window's size at that moment) and every size it takes. Then, for a
// number of rounds, it maximizes the window, restores it and drags its corner (another client's
// size requests every 15 ms, which a window manager carries out as it does its own), and for each
// change tells:
//   - what was put on the window from the change until the frame for the new size: the server's
//     background (black), or a frame of another size (a put smaller than the window, or a
//     picture unlike the frames that follow at the new size);
//   - the time from the change (the window's own configure event) to the whole frame for the
//     new size, and that time in ordinary frame periods at the new size (the median time between
//     the next eight frames' puts).
// Times are the server's (its timestamps in milliseconds). With a window manager running
// (_NET_SUPPORTING_WM_CHECK on the root) a maximize and a restore are asked of it
// (_NET_WM_STATE); without one the watcher resizes the window itself, to the screen's size
// less 19 rows (a title bar's) and back.
//
// Usage: resize_watch [--rounds N] PROGRAM [ARGS...]   (bench/resize runs it, with and without a
// window manager). Ends the program with SIGTERM at the end; exit status 0 when every change was
// measured, 1 otherwise.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

extern char** environ;

namespace {

Display* gDpy = nullptr;
int gDamageEvent = 0;
Window gWin = 0;
Window gClock = 0;
bool gHaveWm = false;

double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Atom AtomOf(const char* AName)
{
    return XInternAtom(gDpy, AName, False);
}

// The window that carries the process id, at any depth under the root (a window manager
// reparents it into its frame).
Window FindByPid(Window AParent, long APid)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(gDpy, AParent, AtomOf("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        const long pid = count == 1 ? long(*reinterpret_cast<unsigned long*>(data)) : -1;
        XFree(data);
        XWindowAttributes attributes{};
        if (pid == APid && XGetWindowAttributes(gDpy, AParent, &attributes) && attributes.map_state == IsViewable)
            return AParent;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(gDpy, AParent, &root, &parent, &children, &n))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i)
        found = FindByPid(children[i], APid);
    if (children != nullptr)
        XFree(children);
    return found;
}

// The server's time now, in milliseconds: a property changed on the watcher's own window.
unsigned long ServerNow()
{
    XChangeProperty(gDpy, gClock, AtomOf("RESIZE_WATCH_CLOCK"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(gDpy, gClock, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// A picture's signature: for each 32 x 32 block (row by row) the mean of eight pixels along its
// middle row (red, green, blue). Read a row at a time: the whole picture of a large window would
// keep the server (and the watcher) busy longer than a frame.
struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<double> Blocks;
};

TPicture Take(int AWidth, int AHeight)
{
    constexpr int Block = 32;
    TPicture picture;
    for (int top = 0; top + Block <= AHeight; top += Block) {
        XImage* row = XGetImage(gDpy, gWin, 0, top + Block / 2, unsigned(AWidth), 1, AllPlanes, ZPixmap);
        if (row == nullptr)
            return {};
        for (int left = 0; left + Block <= AWidth; left += Block) {
            double sum[3] = {0, 0, 0};
            for (int x = left; x < left + Block; x += Block / 8) {
                const unsigned long pixel = XGetPixel(row, x, 0);
                sum[0] += double((pixel >> 16) & 0xFF);
                sum[1] += double((pixel >> 8) & 0xFF);
                sum[2] += double(pixel & 0xFF);
            }
            for (double channel : sum)
                picture.Blocks.push_back(channel / 8.0);
        }
        XDestroyImage(row);
    }
    picture.Width = AWidth;
    picture.Height = AHeight;
    return picture;
}

bool Black(const TPicture& APicture)
{
    return !APicture.Blocks.empty() &&
           std::all_of(APicture.Blocks.begin(), APicture.Blocks.end(), [](double AValue) { return AValue < 2; });
}

// The share of blocks that differ (by more than 24 in a channel) between two pictures, over the
// blocks both cover from the top-left corner (where a frame of another size shows in a window).
double Differs(const TPicture& AA, const TPicture& AB)
{
    constexpr int Block = 32;
    const int columnsA = AA.Width / Block, columnsB = AB.Width / Block;
    const int columns = std::min(columnsA, columnsB), rows = std::min(AA.Height, AB.Height) / Block;
    if (AA.Blocks.empty() || AB.Blocks.empty() || columns == 0 || rows == 0)
        return 1;
    int differ = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const std::size_t a = std::size_t(row * columnsA + column) * 3,
                              b = std::size_t(row * columnsB + column) * 3;
            for (int c = 0; c < 3; ++c)
                if (std::abs(AA.Blocks[a + std::size_t(c)] - AB.Blocks[b + std::size_t(c)]) > 24) {
                    ++differ;
                    break;
                }
        }
    return double(differ) / double(rows * columns);
}

// A picture the server reports put on the window.
struct TPut {
    unsigned long Time = 0;
    int AreaWidth = 0;
    int AreaHeight = 0;
    int WindowWidth = 0;
    int WindowHeight = 0;
    TPicture Picture;
};

struct TSize {
    int Width = 0;
    int Height = 0;
    bool operator==(const TSize&) const = default;
};

TSize gSize;

// Reads the events until the window has the size or the time is up; true when it has. Puts seen
// on the way are kept.
bool NextEvent(XEvent& AEvent, double ADeadline)
{
    while (XPending(gDpy) == 0) {
        const double left = ADeadline - MonotonicSeconds();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(gDpy), POLLIN, 0};
        poll(&fd, 1, int(std::ceil(left * 1000)));
    }
    XNextEvent(gDpy, &AEvent);
    return true;
}

// Handles one event: a size taken (true), or a put kept (with the picture the window shows now
// when asked for).
bool Handle(const XEvent& AEvent, std::vector<TPut>& APuts, bool APictures = true)
{
    if (AEvent.type == ConfigureNotify && AEvent.xconfigure.window == gWin && !AEvent.xconfigure.send_event) {
        const TSize size{AEvent.xconfigure.width, AEvent.xconfigure.height};
        const bool changed = !(size == gSize);
        gSize = size;
        return changed;
    }
    if (AEvent.type == gDamageEvent + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(AEvent);
        TPut put;
        put.Time = damage.timestamp;
        put.AreaWidth = damage.area.width;
        put.AreaHeight = damage.area.height;
        put.WindowWidth = damage.geometry.width;
        put.WindowHeight = damage.geometry.height;
        // The picture as it is now (the next put comes a frame later).
        if (APictures && put.WindowWidth == gSize.Width && put.WindowHeight == gSize.Height)
            put.Picture = Take(gSize.Width, gSize.Height);
        APuts.push_back(put);
    }
    return false;
}

void AskWm(bool AMaximized)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gWin;
    event.xclient.message_type = AtomOf("_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = AMaximized ? 1 : 0;
    event.xclient.data.l[1] = long(AtomOf("_NET_WM_STATE_MAXIMIZED_VERT"));
    event.xclient.data.l[2] = long(AtomOf("_NET_WM_STATE_MAXIMIZED_HORZ"));
    event.xclient.data.l[3] = 1;
    XSendEvent(gDpy, DefaultRootWindow(gDpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(gDpy);
}

struct TResult {
    std::string What;
    TSize From, To;
    int OtherSizePuts = 0;
    int BackgroundPuts = 0;
    // What the window showed when it had taken the last size.
    bool BlackAtChange = false;
    double ToFrameMs = -1;
    double PeriodMs = -1;
};

constexpr int SettleFrames = 8;

// Carries out the change (its requests one every 15 ms, the events handled meanwhile), waits
// for the window's last size (the change's end: no other size for a quarter of a second after
// it), then for the frames at that size, and tells what the window showed meanwhile.
bool Measure(const std::string& AWhat, const std::vector<std::function<void()>>& ARequests, TResult& AResult)
{
    AResult.What = AWhat;
    AResult.From = gSize;
    std::vector<TPut> puts;
    // Puts still on their way from before are no part of it.
    XEvent event;
    XSync(gDpy, False);
    while (XPending(gDpy) > 0) {
        XNextEvent(gDpy, &event);
        Handle(event, puts, false);
    }
    puts.clear();
    // The last frame before the change: a put after it that resembles this more than the frames
    // that follow at the new size is that frame (or one of its size) again, cropped or not.
    const TPicture before = Take(gSize.Width, gSize.Height);
    unsigned long change = 0;
    std::size_t putsAtChange = 0;
    double deadline = MonotonicSeconds() + 60;
    int sizes = 0;
    std::size_t next = 0;
    double nextAt = MonotonicSeconds();
    // The change's sizes: the last is the one no other follows within the quiet time.
    double quietUntil = deadline;
    while (MonotonicSeconds() < deadline) {
        if (next < ARequests.size() && MonotonicSeconds() >= nextAt) {
            ARequests[next++]();
            XFlush(gDpy);
            nextAt = MonotonicSeconds() + 0.015;
            continue;
        }
        const bool requesting = next < ARequests.size();
        if (!NextEvent(event, requesting ? nextAt : std::min(deadline, quietUntil))) {
            if (requesting)
                continue;
            break;
        }
        if (Handle(event, puts)) {
            ++sizes;
            change = ServerNow();
            putsAtChange = puts.size();
            AResult.BlackAtChange = Black(Take(gSize.Width, gSize.Height));
            quietUntil = MonotonicSeconds() + 0.25;
        }
    }
    if (sizes == 0) {
        std::fprintf(stderr, "resize_watch: %s: the window took no other size\n", AWhat.c_str());
        return false;
    }
    AResult.To = gSize;
    if (std::getenv("RESIZE_WATCH_PUTS") != nullptr)
        std::fprintf(stderr, "resize_watch: %s: %dx%d taken, %d sizes\n", AWhat.c_str(), gSize.Width, gSize.Height,
                     sizes);
    // The puts after the last size: until SettleFrames frames at that size have come.
    deadline = MonotonicSeconds() + 120;
    const auto whole = [&](const TPut& APut) {
        return APut.AreaWidth == gSize.Width && APut.AreaHeight == gSize.Height && APut.WindowWidth == gSize.Width &&
               APut.WindowHeight == gSize.Height && !APut.Picture.Blocks.empty() && !Black(APut.Picture);
    };
    while (MonotonicSeconds() < deadline) {
        const auto count = std::count_if(puts.begin() + std::ptrdiff_t(putsAtChange), puts.end(), whole);
        if (count >= SettleFrames + 1)
            break;
        if (NextEvent(event, deadline) && Handle(event, puts)) {
            std::fprintf(stderr, "resize_watch: %s: the window changed size again\n", AWhat.c_str());
            return false;
        }
    }
    std::vector<const TPut*> after;
    for (std::size_t i = putsAtChange; i < puts.size(); ++i)
        after.push_back(&puts[i]);
    std::vector<const TPut*> frames;
    for (const TPut* put : after)
        if (whole(*put))
            frames.push_back(put);
    if (int(frames.size()) < SettleFrames + 1) {
        std::fprintf(stderr, "resize_watch: %s: %zu frames at %dx%d, not %d\n", AWhat.c_str(), frames.size(),
                     gSize.Width, gSize.Height, SettleFrames + 1);
        return false;
    }
    // The frames that settled are the reference: a put unlike the last of them, or more like the
    // frame before the change, is a frame of another size cropped to the window (the scene moves
    // little from one frame to the next).
    const TPicture& settled = frames.back()->Picture;
    const TPut* first = nullptr;
    if (std::getenv("RESIZE_WATCH_PUTS") != nullptr)
        for (const TPut* put : after)
            std::printf("  put at %+ld ms: %dx%d in a window of %dx%d, %s, %.0f%% of blocks unlike the last, %.0f%% "
                        "unlike the one before the change\n",
                        long(put->Time) - long(change), put->AreaWidth, put->AreaHeight, put->WindowWidth,
                        put->WindowHeight,
                        put->Picture.Blocks.empty() ? "not taken"
                        : Black(put->Picture)       ? "black"
                                                    : "a picture",
                        Differs(put->Picture, settled) * 100, Differs(put->Picture, before) * 100);
    for (const TPut* put : after) {
        if (!put->Picture.Blocks.empty() && Black(put->Picture)) {
            ++AResult.BackgroundPuts;
            continue;
        }
        const double unlike = Differs(put->Picture, settled);
        const bool sized = whole(*put) && unlike < 0.25 && unlike < Differs(put->Picture, before);
        if (sized) {
            first = first != nullptr ? first : put;
            continue;
        }
        if (first == nullptr)
            ++AResult.OtherSizePuts;
    }
    if (first == nullptr)
        return false;
    std::vector<double> gaps;
    for (std::size_t i = frames.size() - SettleFrames; i < frames.size(); ++i)
        gaps.push_back(double(frames[i]->Time - frames[i - 1]->Time));
    std::sort(gaps.begin(), gaps.end());
    AResult.PeriodMs = gaps[gaps.size() / 2];
    AResult.ToFrameMs = double(first->Time) - double(change);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
        rounds = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: resize_watch [--rounds N] PROGRAM [ARGS...]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    gDpy = XOpenDisplay(nullptr);
    // A picture asked of a window partly off the screen is refused: it is then none.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int damageError = 0;
    if (gDpy == nullptr || !XDamageQueryExtension(gDpy, &gDamageEvent, &damageError)) {
        std::fprintf(stderr, "resize_watch: no display, or no DAMAGE extension\n");
        return 1;
    }
    const Window root = DefaultRootWindow(gDpy);
    gClock = XCreateSimpleWindow(gDpy, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(gDpy, gClock, PropertyChangeMask);
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        gHaveWm = XGetWindowProperty(gDpy, root, AtomOf("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW, &type,
                                     &format, &count, &after, &data) == Success &&
                  count == 1;
        if (data != nullptr)
            XFree(data);
    }

    // The program's own output would break into the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[first], &quiet, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::fprintf(stderr, "resize_watch: cannot start %s\n", argv[first]);
        return 1;
    }
    const auto end = [&](int AStatus) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        return AStatus;
    };
    const double found = MonotonicSeconds() + 120;
    while ((gWin = FindByPid(root, long(pid))) == 0 && MonotonicSeconds() < found)
        usleep(50000);
    if (gWin == 0) {
        std::fprintf(stderr, "resize_watch: the program showed no window\n");
        return end(1);
    }
    XSelectInput(gDpy, gWin, StructureNotifyMask);
    XDamageCreate(gDpy, gWin, XDamageReportRawRectangles);
    XWindowAttributes attributes{};
    XGetWindowAttributes(gDpy, gWin, &attributes);
    gSize = {attributes.width, attributes.height};
    const TSize start = gSize;
    const int screenWidth = DisplayWidth(gDpy, DefaultScreen(gDpy));
    const int screenHeight = DisplayHeight(gDpy, DefaultScreen(gDpy));

    // The first frames compile the programs (minutes, with empty caches): the watch begins once
    // frames come steadily.
    {
        std::vector<TPut> puts;
        XEvent event;
        const double deadline = MonotonicSeconds() + 1800;
        while (puts.size() < 20 && MonotonicSeconds() < deadline)
            if (NextEvent(event, deadline))
                Handle(event, puts, false);
        if (puts.size() < 20) {
            std::fprintf(stderr, "resize_watch: the program's frames did not come\n");
            return end(1);
        }
    }

    const auto resize = [&](int AWidth, int AHeight) {
        return [AWidth, AHeight] { XResizeWindow(gDpy, gWin, unsigned(AWidth), unsigned(AHeight)); };
    };
    // With a window manager it is asked for a maximize and a restore; without one the watcher
    // resizes the window as one would.
    const auto maximize = [&](bool AMaximized) {
        if (gHaveWm)
            return std::function<void()>([AMaximized] { AskWm(AMaximized); });
        return std::function<void()>(AMaximized ? resize(screenWidth, screenHeight - 19)
                                                : resize(start.Width, start.Height));
    };
    // Outwards by 240 x 135 in 30 steps, one every 15 ms.
    constexpr int DragSteps = 30;
    std::vector<std::function<void()>> drag;
    for (int step = 1; step <= DragSteps; ++step)
        drag.push_back(resize(start.Width + 240 * step / DragSteps, start.Height + 135 * step / DragSteps));
    std::printf("resize_watch: %s, window %dx%d on a screen of %dx%d, %d rounds\n",
                gHaveWm ? "with a window manager" : "without a window manager", start.Width, start.Height, screenWidth,
                screenHeight, rounds);
    std::printf("%-9s %-21s %6s %10s %6s %12s %10s %9s\n", "change", "sizes", "other", "background", "black",
                "to frame ms", "period ms", "periods");
    std::vector<TResult> results;
    bool all = true;
    for (int round = 0; round < rounds; ++round) {
        const std::pair<std::string, std::vector<std::function<void()>>> changes[] = {
            {"maximize", {maximize(true)}},
            {"restore", {maximize(false)}},
            {"drag", drag},
            {"back", {resize(start.Width, start.Height)}},
        };
        for (const auto& [what, change] : changes) {
            TResult result;
            if (!Measure(what, change, result)) {
                all = false;
                continue;
            }
            results.push_back(result);
            char sizes[64];
            std::snprintf(sizes, sizeof sizes, "%dx%d->%dx%d", result.From.Width, result.From.Height, result.To.Width,
                          result.To.Height);
            std::printf("%-9s %-21s %6d %10d %6s %12.0f %10.0f %9.2f\n", what.c_str(), sizes, result.OtherSizePuts,
                        result.BackgroundPuts, result.BlackAtChange ? "yes" : "no", result.ToFrameMs, result.PeriodMs,
                        result.ToFrameMs / result.PeriodMs);
            std::fflush(stdout);
        }
    }
    // Per kind of change: the range of frame periods, and the puts of another size in all.
    for (const char* what : {"maximize", "restore", "drag", "back"}) {
        std::vector<double> periods;
        int other = 0;
        for (const TResult& result : results)
            if (result.What == what) {
                periods.push_back(result.ToFrameMs / result.PeriodMs);
                other += result.OtherSizePuts;
            }
        if (periods.empty())
            continue;
        std::sort(periods.begin(), periods.end());
        std::printf("%-9s to the frame for the new size: %.2f to %.2f frame periods (median %.2f), %d puts of "
                    "another size\n",
                    what, periods.front(), periods.back(), periods[periods.size() / 2], other);
    }
    return end(all ? 0 : 1);
}
