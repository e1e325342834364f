#pragma once

// A program a test starts: in a process group of its own, its standard output and error going
// to a log file, waited for with a time limit. Whatever the test gives up on (the run itself and
// every process it started, a virtual X server among them) is killed when the object goes.
// And a test body run in a process of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

// Variables to set (or, without a value, to remove) in a run's environment.
using TEnvironment = std::map<std::string, std::optional<std::string>>;

// The folder a test run keeps what it leaves for a person to read ($ZORVANE_TEST_OUTPUT, else
// the temporary folder), with the subfolder made.
std::filesystem::path OutputFolder(const std::string& ASubfolder);

class TProcessRun {
public:
    // Starts ACommand (looked up on the PATH) with its output going to ALog.
    TProcessRun(std::filesystem::path ALog, std::vector<std::string> ACommand, const TEnvironment& AEnvironment = {});
    ~TProcessRun();
    TProcessRun(const TProcessRun&) = delete;
    TProcessRun& operator=(const TProcessRun&) = delete;

    bool Started() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    const std::filesystem::path& LogPath() const { return FLog; }
    std::string Log() const;

    void Send(int ASignal) const;

    // Waits (bounded) for the end, doing AMeanwhile every other second; the exit status, or -1
    // for a run that did not end within the limit or ended through a signal.
    int Wait(std::chrono::seconds ALimit, const std::function<void()>& AMeanwhile = {});
    // True once Wait saw the run end.
    bool Ended() const { return FEnded; }
    // Ends the run and everything it started.
    void Kill();

private:
    std::filesystem::path FLog;
    pid_t FPid = -1;
    bool FEnded = false;
};

// Runs ABody in a fresh start of the test program (gtest's "threadsafe" death-test style, which
// does not fork a process whose GL driver threads are already running). State the body makes
// for the whole process (the engine's shared GL context, a failed creation, shutdown) ends with
// it. Failures inside are printed on stderr, which the parent shows, and fail the parent. The
// test's limit (HangWatch.h) holds for the child too: the parent keeps the time.
void RunInOwnProcess(const std::function<void()>& ABody);

// ASAN_OPTIONS as this run has them, with AOption ("name=value") after them, which wins: for a
// fresh start of the test program (RunInOwnProcess).
std::string WithSanitizerOption(const std::string& AOption);
// With use-after-return detection on: for a child that checks what is written into a thread's
// stack.
std::string WithUseAfterReturnDetection();

// The test a gtest log was in the middle of when it stopped: the last one started that neither
// passed nor failed (empty when there is none).
std::string TestInProgress(const std::string& ALog);

} // namespace zvtest
