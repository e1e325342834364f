#pragma once

// Every test program watches its tests: one that runs past its limit (ZV_TEST_HANG_SECONDS, 600
// seconds unless set; 0 turns the watch off) is named on standard error with the stacks of the
// process's threads, and the program ends with status 1. A hang so costs minutes and says where
// it was, instead of a whole shard's time limit and a log without a name.

#include <chrono>

namespace zvtest {

// Starts the watch (the test main calls it once).
void WatchForHangs();

// The running test may take up to ALimit (a test that waits on a child process of its own with
// a longer limit than the watch's).
void AllowTestToRun(std::chrono::seconds ALimit);

// The limit the watch holds each test to.
std::chrono::seconds HangLimit();

} // namespace zvtest
