// The program as a user runs it: the built executable in a process of its own (with the
// sanitizers of the test build, so its leak check at exit counts too), on the test's display.
// The runs start together: each spends most of its time compiling the scene's programs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path OutputFolder()
{
    const char* output = std::getenv("ZORVANE_TEST_OUTPUT");
    fs::path folder = fs::path(output != nullptr ? output : fs::temp_directory_path().string()) / "program";
    fs::create_directories(folder);
    return folder;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run of the program, its standard output and error going to a log file.
class TProgramRun {
public:
    TProgramRun(const std::string& name, std::vector<std::string> arguments) : FLog(OutputFolder() / (name + ".log"))
    {
        arguments.insert(arguments.begin(), ZORVANE_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProgramRun()
    {
        // A run the test gave up on is not left behind.
        if (FPid > 0 && !FStatus) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }

    bool Started() const { return FPid > 0; }
    std::string Log() const { return ReadFile(FLog); }

    // Waits (bounded) until the log holds the text.
    bool WaitForLog(const std::string& text, std::chrono::seconds limit)
    {
        for (const auto end = Clock::now() + limit; Clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            if (Log().find(text) != std::string::npos)
                return true;
        return false;
    }

    void Send(int signal) const { kill(FPid, signal); }

    // Waits (bounded) for the end; the exit status, or -1 for a run that did not end or ended
    // through a signal.
    int Wait(std::chrono::seconds limit)
    {
        for (const auto end = Clock::now() + limit; Clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FStatus = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

private:
    fs::path FLog;
    pid_t FPid = -1;
    bool FStatus = false;
};

// A sanitized start-up on a loaded machine takes well over a minute now and then.
constexpr std::chrono::seconds Patience(400);

// SIGINT and SIGTERM close the program as closing its window does: the units are finalised
// (the log's unregister lines) and the exit status is the one shells give a signal's end.
// A screenshot that cannot be written (here: a folder's name) ends the program with a message
// and a failure status instead of leaving it rendering. A run reporting when its frames were
// shown prints the monotonic clock of that moment, which lies within the run.
TEST(ProgramProcess, SignalsAndAnUnwritableScreenshotEndTheProgram)
{
    const double before = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    TProgramRun reported("report-shown", {"--frames", "2", "--report-shown"});
    TProgramRun interrupted("sigint", {});
    TProgramRun terminated("sigterm", {});
    const std::string folder = OutputFolder().string();
    TProgramRun screenshot("screenshot-to-a-folder", {"--frames", "2", "--screenshot", folder});
    ASSERT_TRUE(interrupted.Started() && terminated.Started() && screenshot.Started()) << ZORVANE_PROGRAM;

    const struct {
        TProgramRun& Run;
        int Signal;
        int Status;
    } signalled[] = {{interrupted, SIGINT, 130}, {terminated, SIGTERM, 143}};
    for (const auto& c : signalled) {
        // The scene is loaded and its context made: the program is in the middle of its work.
        ASSERT_TRUE(c.Run.WaitForLog("GL capabilities:", Patience)) << c.Run.Log();
        c.Run.Send(c.Signal);
    }
    for (const auto& c : signalled) {
        EXPECT_EQ(c.Run.Wait(Patience), c.Status) << c.Run.Log();
        const std::string log = c.Run.Log();
        EXPECT_NE(log.find(c.Signal == SIGINT ? "SIGINT received: closing" : "SIGTERM received: closing"),
                  std::string::npos)
            << log;
        const std::size_t unregistering = log.find("Unregistering Zorvane3D TContextOpenGLWindows context...");
        EXPECT_NE(unregistering, std::string::npos) << log;
        EXPECT_NE(log.find("Zorvane3D TContextOpenGLWindows context unregistered", unregistering), std::string::npos)
            << log;
    }

    EXPECT_EQ(screenshot.Wait(Patience), 1) << screenshot.Log();
    const std::string log = screenshot.Log();
    EXPECT_NE(log.find("zorvane3d: EScreenshotError: cannot write the screenshot to \"" + folder + "\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Zorvane3D TContextOpenGLWindows context unregistered"), std::string::npos) << log;

    EXPECT_EQ(reported.Wait(Patience), 0) << reported.Log();
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::string report = reported.Log();
    const std::size_t at = report.find("shown at ");
    ASSERT_NE(at, std::string::npos) << report;
    const double shown = std::strtod(report.c_str() + at + 9, nullptr);
    EXPECT_GT(shown, before) << report;
    EXPECT_LT(shown, after) << report;
}

} // namespace
