#pragma once

// Every test program watches its tests: one that runs past its limit (ZV_TEST_HANG_SECONDS, 600
// seconds unless set; 0 turns the per-test limit off) is named on standard error, with what it
// was waiting for where a stretch of it said so and the stacks of the process's threads, and the
// program ends with status 1. A hang so costs minutes and says where it was, instead of a whole
// shard's time limit and a log without a name.
//
// The limit holds for everything a test runs: its body, its fixture, its suite's SetUpTestSuite
// and TearDownTestSuite, the global environments, and every process the test starts (a
// death-test child of EXPECT_EXIT or RunInOwnProcess, a fork, a program): the program that runs
// the test keeps the time while it waits for them. Its report goes to the standard error the
// program started with (what ctest shows), also while gtest holds standard error for a
// death-test child, with the stacks of the test's own processes; then every process of the test
// is ended, the orphans too (those whose parent went first), before the program ends.

#include <chrono>
#include <functional>
#include <string>

namespace zvtest {

// Starts the watch (the test main calls it once). In a death-test child, which its parent's
// watch holds to the test's limit, it only ties the child's life to its parent's.
void WatchForHangs();

// The test main calls it before it ends: while a hang is being reported (and the test's
// processes ended, which may wake a test that waited for one) it waits for the report to end the
// program, so that the run cannot end as if it had passed.
void WaitForHangReport();

// The running test may take up to ALimit from now (a test that waits on a child process of its
// own with a longer limit than the watch's).
void AllowTestToRun(std::chrono::seconds ALimit);

// The limit the watch holds each test to (zero: none).
std::chrono::seconds HangLimit();

// The longest a test waits for what comes at once on a machine at rest (a window's event or
// picture, a frame, a thread's or a process's answer) before it fails saying what did not come:
// a fifth of the hang limit (two minutes unless ZV_TEST_HANG_SECONDS is set; two minutes with no
// limit), far above what a busy machine adds and below the limit, so that a wait that fails
// names itself before the watch names the test. A limit on a wait in a test is this (or a
// multiple of it), never a figure of its own: scripts/check-test-clocks refuses the others.
std::chrono::seconds AnswerLimit();

// Takes AStep (a round of what brings the answer: the main thread's queue served, a pause) until
// ADone holds, asked before each step; false once the answer limit has passed without it.
bool StepUntil(const std::function<bool()>& ADone, const std::function<void()>& AStep);

// A stretch of a test that could deadlock, with a deadline of its own: past it the watch names
// the test and AWhat and ends the program. The test's own limit holds again once it goes.
class THangWatch {
public:
    THangWatch(std::string AWhat, std::chrono::seconds ALimit);
    ~THangWatch();
    THangWatch(const THangWatch&) = delete;
    THangWatch& operator=(const THangWatch&) = delete;

private:
    std::chrono::steady_clock::time_point FOuterDeadline;
    std::string FOuterWhat;
};

} // namespace zvtest
