/*
 * Starts programs for tests, gathers their output in a log file and reaps them, and runs a test
 * body in a gtest death-test child. The state of a run is FPid, which is -1 when the spawn failed,
 * and FEnded, which Wait or Kill sets once the process is reaped. A Wait that runs out of time
 * leaves the process alive, so the caller can wait again, call Kill or leave that to the
 * destructor.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zvtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path OutputFolder(const std::string& ASubfolder)
{
    const char* output = std::getenv("ZORVANE_TEST_OUTPUT");
    fs::path folder = fs::path(output != nullptr ? output : fs::temp_directory_path().string());
    // Copies of the run side by side (scripts/test-copies) keep apart.
    if (const char* copy = std::getenv("ZV_TEST_COPY"); copy != nullptr && *copy != '\0')
        folder /= std::string("copy-") + copy;
    // With ZORVANE_TEST_OUTPUT=/out, ZV_TEST_COPY=2 and the subfolder "logs" this gives
    // /out/copy-2/logs. An absolute ASubfolder would replace the whole path.
    folder /= ASubfolder;
    fs::create_directories(folder);
    return folder;
}

TProcessRun::TProcessRun(fs::path ALog, std::vector<std::string> ACommand, const TEnvironment& AEnvironment)
    : FLog(std::move(ALog))
{
    // The pointers refer to the strings of ACommand, which is taken by value so that they stay
    // writable and alive until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : ACommand)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        // Inherited variables named in AEnvironment are dropped first, so one with a new value
        // appears once and one without a value is gone.
        if (!AEnvironment.contains(text.substr(0, text.find('='))))
            variables.push_back(text);
    }
    for (const auto& [key, value] : AEnvironment)
        if (value)
            variables.push_back(key + "=" + *value);
    // Pointers are taken only when the list is complete: a growing vector moves its strings and
    // would leave them dangling.
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Has to follow the open: both streams then share one file offset and don't overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A group of its own: what the run starts in turn ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid the group id, which is what lets kill(-FPid) reach the
    // group.
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&FPid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        FPid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

TProcessRun::~TProcessRun()
{
    // A run the test gave up on is not left behind, nor what it started.
    if (FPid > 0 && !FEnded)
        Kill();
}

std::string TProcessRun::Log() const
{
    std::ifstream in(FLog, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TProcessRun::Send(int ASignal) const
{
    if (FPid > 0)
        kill(FPid, ASignal);
}

// Returns -1 both at the limit and after a signal; Ended() is false in the first case and true in
// the second. The time AMeanwhile takes counts towards the limit.
int TProcessRun::Wait(std::chrono::seconds ALimit, const std::function<void()>& AMeanwhile)
{
    if (FPid <= 0)
        return -1;
    auto next = Clock::now();
    for (const auto end = Clock::now() + ALimit; Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FEnded = true;
            // What the run left behind in its group (a server the run's script started) goes too.
            kill(-FPid, SIGKILL);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (AMeanwhile && Clock::now() >= next) {
            AMeanwhile();
            next = Clock::now() + std::chrono::seconds(2);
        }
    }
    return -1;
}

void TProcessRun::Kill()
{
    // With FPid at -1 the second kill below would go to every process the user may signal, and a
    // reaped pid may already belong to another process.
    if (FPid <= 0 || FEnded)
        return;
    kill(-FPid, SIGKILL);
    // Reaches the process itself even if it has moved to another group.
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FEnded = true;
}

void RunInOwnProcess(const std::function<void()>& ABody)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            ::dup2(2, 1);
            try {
                ABody();
            } catch (const std::exception& error) {
                // Recorded as a failure, the exception is printed by the loop below and makes the
                // child exit with 1, which fails the parent's EXPECT_EXIT.
                ADD_FAILURE() << "uncaught exception: " << error.what();
            }
            // gtest's listeners are off in a death-test child: its failures go on stderr here,
            // which the parent shows with the child's end.
            const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result.total_part_count(); ++i)
                if (const ::testing::TestPartResult& part = result.GetTestPartResult(i); part.failed())
                    std::fprintf(stderr, "%s:%d: Failure\n%s\n", part.file_name() ? part.file_name() : "unknown file",
                                 part.line_number(), part.message());
            std::fflush(stdout);
            std::fflush(stderr);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string WithSanitizerOption(const std::string& AOption)
{
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string given = options != nullptr ? options : "";
    // "a=1" followed by "b=2" gives "a=1:b=2"; with the variable unset or empty there is no
    // leading colon.
    return given + (given.empty() ? "" : ":") + AOption;
}

std::string WithUseAfterReturnDetection()
{
    return WithSanitizerOption("detect_stack_use_after_return=1");
}

std::string TestInProgress(const std::string& ALog)
{
    const std::string run = "[ RUN      ] ";
    const std::size_t start = ALog.rfind(run);
    if (start == std::string::npos)
        return {};
    const std::size_t nameStart = start + run.size();
    // In a log cut off within the name, find gives npos and substr takes the rest of the text.
    const std::string name = ALog.substr(nameStart, ALog.find('\n', nameStart) - nameStart);
    // Searching from the name onwards keeps results of earlier repeats of the same test from
    // counting.
    for (const char* end : {"[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] "})
        if (ALog.find(end + name, nameStart) != std::string::npos)
            return {};
    return name;
}

} // namespace zvtest
