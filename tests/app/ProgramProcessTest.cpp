// The program as a user runs it: the built executable in a process of its own (with the
// sanitizers of the test build, so its leak check at exit counts too), on the test's display,
// and through scripts/demo, which is told to run that program instead of building its own.
// The runs start together: each spends most of its time compiling the scene's programs.

#include "Zorvane3D.Program.h"

#include "ChildProcess.h"
#include "DisplayProxy.h"
#include "Fmx.Graphics.h"
#include "XInput.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path OutputFolder()
{
    return zvtest::OutputFolder("program");
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using zvtest::TEnvironment;

// One run of a command, its standard output and error going to the log file named after it.
class TProcessRun : public zvtest::TProcessRun {
public:
    TProcessRun(const std::string& name, std::vector<std::string> command, const TEnvironment& environment = {})
        : zvtest::TProcessRun(OutputFolder() / (name + ".log"), std::move(command), environment)
    {
    }
};

// A run of the built program itself.
class TProgramRun : public TProcessRun {
public:
    TProgramRun(const std::string& name, std::vector<std::string> arguments)
        : TProcessRun(name, WithProgram(std::move(arguments)))
    {
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), ZORVANE_PROGRAM);
        return arguments;
    }
};

// Waits (bounded) until the file holds the text.
bool WaitForText(const std::function<std::string()>& read, const std::string& text, std::chrono::seconds limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        if (read().find(text) != std::string::npos)
            return true;
    return false;
}

// A sanitized start-up on a loaded machine takes well over a minute now and then.
constexpr std::chrono::seconds Patience(400);

// The log shows the program's orderly end: its units were finalised.
void ExpectUnregistered(const std::string& log)
{
    const std::size_t unregistering = log.find("Unregistering Zorvane3D TContextOpenGLWindows context...");
    EXPECT_NE(unregistering, std::string::npos) << log;
    EXPECT_NE(log.find("Zorvane3D TContextOpenGLWindows context unregistered", unregistering), std::string::npos)
        << log;
}

// Presses Escape in the top-level windows of the process, as the keyboard would: sent to each
// window straight (the server's focus is shared with the other tests' windows).
void PressEscape(pid_t pid)
{
    for (const std::uintptr_t window : zvtest::WindowsOfProcess(pid))
        zvtest::SendKeyPress(window, XK_Escape);
}

// SIGINT and SIGTERM close the program as closing its window does, and so does Escape: the
// units are finalised (the log's unregister lines) and the exit status is the one shells give
// a signal's end. scripts/demo passes SIGTERM and SIGHUP on to the program (on the display it
// was given, and under a virtual X server of its own without one) and ends with its status.
// A screenshot that cannot be written is refused before anything starts; one that can no
// longer be written when the window closes (its folder went meanwhile) ends the program with
// a message and a failure status. A run reporting when its frames were shown prints the
// monotonic clock of that moment, which lies within the run.
TEST(ProgramProcess, SignalsEscapeAndScreenshotsEndTheProgramAsTheySay)
{
    const double before = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    TProgramRun reported("report-shown", {"--frames", "2", "--report-shown"});
    TProgramRun interrupted("sigint", {});
    TProgramRun terminated("sigterm", {});
    const fs::path gone = OutputFolder() / "escape-folder";
    fs::create_directories(gone);
    const std::string lateShot = (gone / "shot.png").string();
    TProgramRun escaped("escape", {"--screenshot", lateShot});
    const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/scripts/demo";
    const auto demoRun = [&](const std::string& name, std::optional<std::string> display) {
        return std::make_unique<TProcessRun>(
            "demo-" + name,
            std::vector<std::string>{script, "--frames", "100000", "--screenshot",
                                     (OutputFolder() / ("demo-" + name + ".png")).string()},
            TEnvironment{{"ZORVANE_DEMO_PROGRAM", ZORVANE_PROGRAM},
                         {"ZORVANE_DEMO_LOG", (OutputFolder() / ("demo-" + name + "-program.log")).string()},
                         {"DISPLAY", display}});
    };
    const char* display = std::getenv("DISPLAY");
    const auto demoTerminated = demoRun("sigterm", display ? std::optional<std::string>(display) : std::nullopt);
    const auto demoHungUp = demoRun("sighup", std::nullopt);
    ASSERT_TRUE(interrupted.Started() && terminated.Started() && escaped.Started() && demoTerminated->Started() &&
                demoHungUp->Started())
        << ZORVANE_PROGRAM;

    // Refused before anything starts: a folder (named as a picture would be), and a folder that
    // takes no new file; through scripts/demo without a display, before its virtual X server
    // (which it would announce).
    const fs::path folderShot = OutputFolder() / "folder.png";
    fs::create_directories(folderShot);
    const struct {
        std::string File;
        const char* Reason;
        bool ThroughDemo;
    } refused[] = {{folderShot.string(), "it is a folder", false},
                   {"/sys/shot.png", "the folder \"/sys\": Permission denied", false},
                   {"/sys/shot.png", "the folder \"/sys\": Permission denied", true}};
    for (const auto& c : refused) {
        const std::vector<std::string> options{"--frames", "2", "--screenshot", c.File};
        const std::string message = "zorvane3d: cannot write the screenshot to \"" + c.File + "\": " + c.Reason + "\n";
        std::unique_ptr<TProcessRun> run;
        // scripts/demo says the message and where its log keeps it.
        const fs::path demoLog = OutputFolder() / "demo-screenshot-refused-program.log";
        if (c.ThroughDemo) {
            std::vector<std::string> command{script};
            command.insert(command.end(), options.begin(), options.end());
            run = std::make_unique<TProcessRun>("demo-screenshot-refused", command,
                                                TEnvironment{{"ZORVANE_DEMO_PROGRAM", ZORVANE_PROGRAM},
                                                             {"ZORVANE_DEMO_LOG", demoLog.string()},
                                                             {"DISPLAY", std::nullopt}});
        } else {
            run = std::make_unique<TProgramRun>("screenshot-refused", options);
        }
        EXPECT_EQ(run->Wait(Patience), 1) << run->Log();
        if (c.ThroughDemo) {
            EXPECT_EQ(run->Log(), message + "demo: the whole log is in " + demoLog.string() + "\n");
            EXPECT_EQ(ReadFile(demoLog), message);
        } else {
            EXPECT_EQ(run->Log(), message);
        }
    }

    const struct {
        TProcessRun& Run;
        int Signal;
        int Exit;
        std::function<std::string()> ProgramLog;
    } signalled[] = {
        {interrupted, SIGINT, 130, [&] { return interrupted.Log(); }},
        {terminated, SIGTERM, 143, [&] { return terminated.Log(); }},
        {*demoTerminated, SIGTERM, 143, [] { return ReadFile(OutputFolder() / "demo-sigterm-program.log"); }},
        {*demoHungUp, SIGHUP, 129, [] { return ReadFile(OutputFolder() / "demo-sighup-program.log"); }},
    };
    for (const auto& c : signalled) {
        // The scene is loaded and its context made: the program is in the middle of its work.
        ASSERT_TRUE(WaitForText(c.ProgramLog, "GL capabilities:", Patience)) << c.Run.Log() << c.ProgramLog();
        c.Run.Send(c.Signal);
    }
    ASSERT_TRUE(WaitForText([&] { return escaped.Log(); }, "GL capabilities:", Patience)) << escaped.Log();
    fs::remove_all(gone);
    // Pressed until the program ends: a press that comes before the program listens is lost.
    EXPECT_EQ(escaped.Wait(Patience, [&] { PressEscape(escaped.Pid()); }), 1) << escaped.Log();
    for (const auto& c : signalled) {
        EXPECT_EQ(c.Run.Wait(Patience), c.Exit) << c.Run.Log() << c.ProgramLog();
        const std::string log = c.ProgramLog();
        const char* name = c.Signal == SIGINT ? "SIGINT" : c.Signal == SIGHUP ? "SIGHUP" : "SIGTERM";
        EXPECT_NE(log.find(std::string(name) + " received: closing"), std::string::npos) << log;
        ExpectUnregistered(log);
    }
    const std::string escapeLog = escaped.Log();
    EXPECT_NE(escapeLog.find("zorvane3d: cannot write the screenshot to \"" + lateShot + "\""), std::string::npos)
        << escapeLog;
    ExpectUnregistered(escapeLog);

    EXPECT_EQ(reported.Wait(Patience), 0) << reported.Log();
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::string report = reported.Log();
    const std::size_t at = report.find("shown at ");
    ASSERT_NE(at, std::string::npos) << report;
    const double shown = std::strtod(report.c_str() + at + 9, nullptr);
    EXPECT_GT(shown, before) << report;
    EXPECT_LT(shown, after) << report;
}

// The kernel's view of a process (/proc/<pid>/status): a line's value, empty when missing.
std::string ProcessStatus(pid_t pid, const std::string& field)
{
    std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

// Whether a signal's bit is set in one of the status's signal masks (SigIgn, SigCgt, ShdPnd).
bool InMask(pid_t pid, const std::string& mask, int signal)
{
    const std::string value = ProcessStatus(pid, mask);
    return !value.empty() && ((std::stoull(value, nullptr, 16) >> (signal - 1)) & 1) != 0;
}

// Waits (bounded) until the process has stopped (SIGSTOP): it reads nothing from its display
// until it continues.
bool WaitUntilStopped(pid_t pid)
{
    for (const auto end = Clock::now() + zvtest::AnswerLimit(); Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (ProcessStatus(pid, "State").rfind("T", 0) == 0)
            return true;
    return false;
}

double MonotonicNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The program's window dragged through 301 sizes between 1280 x 720 and 1920 x 1080 while the
// program is stopped, so that all of them wait for it, and then asked to end: by a close request
// (the close button), Escape or SIGTERM. Laying the view out for one of those sizes rebuilds every
// target it renders into. The program reports each layout of its view and the moment its window
// closes (--report-resizes). It lays out at most once for each read of its connection: the server
// gives a stopped program's socket what it holds (here some 280 of the storm's 600 configure and
// expose events) and the rest once the program reads, so the storm comes in two or three reads (the
// limit of ten leaves room for a server that hands it over in more pieces; laid out size by size it
// would be 301); and nothing is laid out once the end is answered. Laid out one by one, as before
// they were merged, the sizes took 155 to 210 s of the sanitized build at a load of 20 before the
// close was answered.
//
// The counts, not the clock, show the merging: the layouts before the end is answered (at most
// ten, where the storm laid out size by size makes 301) and none after it. The end is answered
// within a frame or two of the program's going on (the frame it was stopped in, and one at
// 1920 x 1080 after a layout): in the sanitized build at a load of 20 a frame takes 0.5 s at
// 1280 x 720, and the end came 0.6 to 2.0 s after the program went on, its exit 2.7 to 3.5 s
// after; at a load of 25 to 38 the end came 23 to 25 s after. How long it took is told, not
// held to a limit; the exit's limit only names a run that hangs, and stands far above what load
// adds.
TEST(ProgramProcess, AnEndBehindAStormOfResizesIsAnsweredAtOnce)
{
    constexpr int mostLayouts = 10;
    const struct {
        const char* Name;
        int Exit;
    } cases[] = {{"storm-close", 0}, {"storm-escape", 0}, {"storm-sigterm", 143}};
    std::vector<std::unique_ptr<TProgramRun>> runs;
    for (const auto& c : cases)
        runs.push_back(std::make_unique<TProgramRun>(c.Name, std::vector<std::string>{"--report-resizes"}));
    // Each run shows frames, then stops: the storms come one run at a time, beside no other's work.
    std::vector<std::uintptr_t> windows;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TProgramRun& run = *runs[i];
        ASSERT_TRUE(run.Started()) << ZORVANE_PROGRAM;
        ASSERT_TRUE(WaitForText([&] { return run.Log(); }, "GL capabilities:", Patience)) << run.Log();
        std::vector<std::uintptr_t> found;
        for (const auto end = Clock::now() + Patience; found.empty() && Clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            found = zvtest::WindowsOfProcess(run.Pid());
        ASSERT_EQ(found.size(), 1u) << cases[i].Name;
        // A frame is on the window: the sky and the scene, not one colour.
        zvtest::TGrab grab;
        ASSERT_TRUE(zvtest::WaitForPicture(
            found[0],
            [](const zvtest::TGrab& g) {
                return g.Count(fmx::TRectF(0, 0, float(g.Width), float(g.Height)),
                               [&](std::uint32_t p) { return p != g.At(0, 0); }) > g.Width * g.Height / 4;
            },
            grab, Patience))
            << cases[i].Name << "\n"
            << run.Log();
        windows.push_back(found[0]);
        ::kill(run.Pid(), SIGSTOP);
        ASSERT_TRUE(WaitUntilStopped(run.Pid())) << cases[i].Name;
    }
    std::vector<std::pair<int, int>> storm;
    for (int i = 0; i < 301; ++i)
        storm.push_back(i % 2 == 0 ? std::pair{1920, 1080} : std::pair{1280, 720});
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        TProgramRun& run = *runs[i];
        const std::size_t before = run.Log().size();
        zvtest::ResizeWindow(windows[i], storm);
        if (c.Exit == 143)
            run.Send(SIGTERM);
        else if (std::string(c.Name) == "storm-escape")
            zvtest::SendKeyPress(windows[i], XK_Escape);
        else
            zvtest::SendWindowCloseRequest(windows[i]);
        const double continued = MonotonicNow();
        run.Send(SIGCONT);
        EXPECT_EQ(run.Wait(Patience), c.Exit) << c.Name << "\n" << run.Log();
        const double ended = MonotonicNow();
        const std::string log = run.Log().substr(before);
        const std::size_t closing = log.find("closing at ");
        ASSERT_NE(closing, std::string::npos) << c.Name << "\n" << log;
        const double answered = std::strtod(log.c_str() + closing + 11, nullptr);
        const std::string timing = std::string(c.Name) + ": answered " + std::to_string(answered - continued) +
                                   " s after it continued, ended after " + std::to_string(ended - continued) + " s\n";
        int layouts = 0;
        for (std::size_t at = log.find("view resized to "); at != std::string::npos;
             at = log.find("view resized to ", at + 1)) {
            EXPECT_LT(at, closing) << timing << "laid out after the close\n" << log;
            ++layouts;
        }
        EXPECT_LE(layouts, mostLayouts) << timing << log;
        ExpectUnregistered(log);
    }
}

// A signal the program was started with ignored stays ignored, as nohup (SIGHUP) and a shell's
// background jobs (SIGINT) expect of it; the others still close it. Each run is started by the
// shell with one signal ignored (trap ''): the kernel's masks show it ignored and the other two
// caught. The run then gets that signal and, once it is no longer pending, another one, which
// closes it with its own status: a handler for the first would have closed it with the first's.
TEST(ProgramProcess, ASignalIgnoredAtStartStaysIgnored)
{
    const struct {
        const char* Name;
        int Ignored;
        int Ending;
    } cases[] = {{"HUP", SIGHUP, SIGTERM}, {"INT", SIGINT, SIGHUP}, {"TERM", SIGTERM, SIGINT}};
    const auto nameOf = [](int signal) {
        return std::string(signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM");
    };
    std::vector<std::unique_ptr<TProcessRun>> runs;
    for (const auto& c : cases)
        runs.push_back(std::make_unique<TProcessRun>(
            std::string("ignored-") + c.Name,
            std::vector<std::string>{"/bin/sh", "-c", std::string("trap '' ") + c.Name + "; exec \"$0\"",
                                     ZORVANE_PROGRAM}));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        TProcessRun& run = *runs[i];
        ASSERT_TRUE(run.Started());
        // The handlers are in place before the context is made.
        ASSERT_TRUE(WaitForText([&] { return run.Log(); }, "GL capabilities:", Patience)) << run.Log();
        for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
            EXPECT_EQ(InMask(run.Pid(), "SigIgn", signal), signal == c.Ignored) << c.Name << " " << nameOf(signal);
            EXPECT_EQ(InMask(run.Pid(), "SigCgt", signal), signal != c.Ignored) << c.Name << " " << nameOf(signal);
        }
        run.Send(c.Ignored);
        for (const auto end = Clock::now() + zvtest::AnswerLimit();
             InMask(run.Pid(), "ShdPnd", c.Ignored) && Clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Time for a handler that took it to note it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.Send(c.Ending);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        TProcessRun& run = *runs[i];
        EXPECT_EQ(run.Wait(Patience), 128 + c.Ending) << c.Name << "\n" << run.Log();
        const std::string log = run.Log();
        EXPECT_NE(log.find(nameOf(c.Ending) + " received: closing"), std::string::npos) << log;
        EXPECT_EQ(log.find(nameOf(c.Ignored) + " received"), std::string::npos) << log;
        ExpectUnregistered(log);
    }
}

// A display that goes away, the program run directly and through scripts/demo. Between the
// start's check and the window (a server that answers the check's connection and no later
// one): the program renders nothing, writes no screenshot and ends with the reason and status
// 1. While it runs (its connections broken): it ends in order (its units finalised), saying so
// in its own words (not the X library's) with status 1. scripts/demo passes the message on.
TEST(ProgramProcess, ADisplayThatGoesAwayEndsTheProgramWithTheReason)
{
    const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/scripts/demo";
    const struct {
        const char* Name;
        bool ThroughDemo;
        bool WhileRunning; // else before the window
    } cases[] = {
        {"window-lost", false, false},
        {"demo-window-lost", true, false},
        {"display-cut", false, true},
        {"demo-display-cut", true, true},
    };
    struct TCase {
        std::unique_ptr<zvtest::TDisplayProxy> Proxy;
        std::unique_ptr<TProcessRun> Run;
        fs::path Screenshot;
        fs::path ProgramLog;
    };
    std::vector<TCase> runs;
    for (const auto& c : cases) {
        TCase& run = runs.emplace_back();
        run.Proxy = std::make_unique<zvtest::TDisplayProxy>(c.WhileRunning ? INT_MAX : 1);
        ASSERT_TRUE(run.Proxy->Ready()) << run.Proxy->Problem();
        run.Screenshot = OutputFolder() / (std::string(c.Name) + ".png");
        fs::remove(run.Screenshot);
        run.ProgramLog = OutputFolder() / (std::string(c.Name) + (c.ThroughDemo ? "-program.log" : ".log"));
        // An earlier run's log would show its scene loaded at once.
        fs::remove(run.ProgramLog);
        std::vector<std::string> command{c.ThroughDemo ? script : std::string(ZORVANE_PROGRAM)};
        if (!c.WhileRunning)
            command.insert(command.end(), {"--frames", "2", "--screenshot", run.Screenshot.string()});
        run.Run = std::make_unique<TProcessRun>(c.Name, command,
                                                TEnvironment{{"DISPLAY", run.Proxy->Name()},
                                                             {"XAUTHORITY", run.Proxy->Authority()},
                                                             {"ZORVANE_DEMO_PROGRAM", ZORVANE_PROGRAM},
                                                             {"ZORVANE_DEMO_LOG", run.ProgramLog.string()}});
        ASSERT_TRUE(run.Run->Started()) << c.Name;
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!cases[i].WhileRunning)
            continue;
        // The scene is loaded and its context made: the window is up.
        const auto programLog = [&] { return ReadFile(runs[i].ProgramLog); };
        ASSERT_TRUE(WaitForText(programLog, "GL capabilities:", Patience)) << cases[i].Name << "\n" << programLog();
        runs[i].Proxy->Cut();
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& c = cases[i];
        TProcessRun& run = *runs[i].Run;
        EXPECT_EQ(run.Wait(Patience), 1) << c.Name << "\n" << run.Log();
        const std::string name = runs[i].Proxy->Name();
        const std::string message =
            c.WhileRunning
                ? "zorvane3d: the window is gone: the connection to the X display \"" + name +
                      "\" broke (its server ended or closed it)\n"
                : "zorvane3d: cannot show the window: no X server answers at the display \"" + name + "\" (DISPLAY)\n";
        // The script's own output, or the program's.
        const std::string output = run.Log();
        EXPECT_NE(output.find(message), std::string::npos) << c.Name << "\n" << output;
        EXPECT_EQ(output.find("demo: the program ended with status"), std::string::npos) << c.Name << "\n" << output;
        const std::string programLog = ReadFile(runs[i].ProgramLog);
        EXPECT_EQ(programLog.find("XIO"), std::string::npos) << c.Name << "\n" << programLog;
        EXPECT_FALSE(fs::exists(runs[i].Screenshot)) << c.Name;
        if (c.WhileRunning)
            ExpectUnregistered(programLog);
    }
}

// A display name no X server answers on this machine: the first number from 900 without a
// server's socket or lock file.
std::string UnusedDisplay()
{
    for (int number = 900;; ++number)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return ":" + std::to_string(number);
}

// Answers that come before anything starts: --help prints the help whatever the options given
// with it; --check-options checks them (the screenshot's file too) and starts nothing; a display
// no server answers ends the program, and scripts/demo with it, with the reason and status 1. A
// screenshot name without an extension the program writes is a mistaken value (status 2), to
// the program and to scripts/demo alike, which takes every extension the program writes.
TEST(ProgramProcess, HelpChecksAndAMissingDisplayAnswerAtOnce)
{
    const std::string unused = UnusedDisplay();
    const std::string script = std::string(ZORVANE_SOURCE_DIR) + "/scripts/demo";
    const std::string noDisplay =
        "zorvane3d: cannot show the window: no X server answers at the display \"" + unused + "\" (DISPLAY)\n";
    const std::string extensions(fmx::TBitmap::SSaveExtensions);
    struct TCase {
        std::string Name;
        std::vector<std::string> Command; // the program's arguments, or scripts/demo's when it comes first
        int Exit;
        std::string Output; // the start of the output
    };
    std::vector<TCase> cases = {
        {"help-unwritable-screenshot", {"--help", "--screenshot", "/proc/x.png"}, 0, std::string(demo::SUsage) + "\n"},
        {"help-bad-frames", {"--help", "--frames", "0"}, 0, std::string(demo::SUsage) + "\n"},
        {"demo-help-bad-frames", {script, "--help", "--frames", "0"}, 0, "usage: scripts/demo [--frames N]"},
        {"check-unwritable-screenshot",
         {"--check-options", "--screenshot", "/proc/x.png"},
         1,
         "zorvane3d: cannot write the screenshot to \"/proc/x.png\": the folder \"/proc\" takes no new files\n"},
        {"check-trailing-option", {"--check-options", "--frames"}, 2, "zorvane3d: --frames needs a value\n"},
        {"check-sound", {"--check-options", "--frames", "3"}, 0, ""},
        {"no-display", {"--frames", "2"}, 1, noDisplay},
        {"demo-no-display", {script, "--frames", "2"}, 1, noDisplay},
        {"unknown-extension",
         {"--frames", "2", "--screenshot", "x.gif"},
         2,
         "zorvane3d: --screenshot needs a file name ending in " + extensions + ", not \"x.gif\"\n"},
        {"demo-unknown-extension",
         {script, "--screenshot", "x.gif"},
         2,
         "demo: --screenshot needs a file name ending in " + extensions + ", not \"x.gif\"\n"},
    };
    // ".png, .jpg, .jpeg, .bmp or .tga": each extension, checked through scripts/demo.
    for (std::size_t at = extensions.find('.'); at != std::string::npos; at = extensions.find('.', at + 1)) {
        const std::string extension = extensions.substr(at, extensions.find_first_of(", ", at) - at);
        cases.push_back({"demo-check" + extension,
                         {script, "--check-options", "--screenshot", (OutputFolder() / ("shot" + extension)).string()},
                         0,
                         ""});
    }
    ASSERT_EQ(cases.size(), 15u);
    std::vector<std::unique_ptr<TProcessRun>> runs;
    for (const auto& c : cases) {
        std::vector<std::string> command = c.Command;
        if (command.front() != script)
            command.insert(command.begin(), ZORVANE_PROGRAM);
        runs.push_back(std::make_unique<TProcessRun>(
            c.Name, command,
            TEnvironment{{"DISPLAY", unused},
                         {"ZORVANE_DEMO_PROGRAM", ZORVANE_PROGRAM},
                         {"ZORVANE_DEMO_LOG", (OutputFolder() / (c.Name + "-program.log")).string()}}));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->Wait(Patience), cases[i].Exit) << cases[i].Name << "\n" << runs[i]->Log();
        const std::string log = runs[i]->Log();
        // A sound check prints nothing; the others begin with their answer.
        const std::string start = cases[i].Output.empty() ? log : log.substr(0, cases[i].Output.size());
        EXPECT_EQ(start, cases[i].Output) << cases[i].Name << "\n" << log;
    }
}

} // namespace
