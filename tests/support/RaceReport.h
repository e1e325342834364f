#pragma once
// Races a test sets up on purpose for the thread-sanitized build (scripts/test --tsan) to report:
// a worker writes memory, then this thread touches it with nothing that orders the two, or this
// thread touches it first and the worker writes it after, in a process of its own, whose end
// with the sanitizer's status and report the test expects. Other builds have no report to
// expect: such tests skip with NoRaceReportToExpect.
//
//   if (!zvtest::UnderThreadSanitizer)
//       GTEST_SKIP() << zvtest::NoRaceReportToExpect;
//   zvtest::ExpectRaceReport([&] { zvtest::AfterAWorkersWrite(write, upload); }, HasSubstr("Push"));
//   zvtest::ExpectRaceReport([&] { zvtest::Race(TRaceOrder::UseFirst, write, upload); }, HasSubstr("Push"));

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

namespace zvtest {

inline constexpr const char* NoRaceReportToExpect = "a deliberate race: only the thread-sanitized build reports it";

// Runs AWrite on a worker, then AAfter on this thread once the worker has written, with nothing
// that orders the two: the worker's progress is a relaxed atomic, which the sanitizer (rightly)
// takes for no order. The worker waits, idle, until AAfter is done, so that the sanitizer still
// holds the stack of its write when this thread's access reports the race.
inline void AfterAWorkersWrite(const std::function<void()>& AWrite, const std::function<void()>& AAfter)
{
    std::atomic<bool> written{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        AWrite();
        written.store(true, std::memory_order_relaxed);
        while (!done.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AAfter();
    done.store(true, std::memory_order_relaxed);
    worker.join();
}

// Runs AUse on this thread, then AWrite on a worker that was running before AUse began (a
// thread started after it would be ordered after it), with nothing that orders the two. This
// thread waits, idle, until the worker has written.
inline void BeforeAWorkersWrite(const std::function<void()>& AUse, const std::function<void()>& AWrite)
{
    std::atomic<bool> used{false};
    std::atomic<bool> written{false};
    std::thread worker([&] {
        while (!used.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AWrite();
        written.store(true, std::memory_order_relaxed);
    });
    AUse();
    used.store(true, std::memory_order_relaxed);
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
}

// Which of the two comes first: the worker's write, or this thread's use of the memory.
enum class TRaceOrder { WriteFirst, UseFirst };

inline const char* RaceOrderName(TRaceOrder AOrder)
{
    return AOrder == TRaceOrder::WriteFirst ? "WriteFirst" : "UseFirst";
}

// A worker's AWrite and this thread's AUse of the same memory in that order, unordered.
inline void Race(TRaceOrder AOrder, const std::function<void()>& AWrite, const std::function<void()>& AUse)
{
    if (AOrder == TRaceOrder::WriteFirst)
        AfterAWorkersWrite(AWrite, AUse);
    else
        BeforeAWorkersWrite(AUse, AWrite);
}

// Runs ARace in a fresh start of the test program (gtest's "threadsafe" death-test style: a GL
// driver's threads may be running here) and expects its end with the sanitizer's status and a
// data race report that AReport matches. A failure inside ends the run with status 1.
inline void ExpectRaceReport(const std::function<void()>& ARace, const testing::Matcher<const std::string&>& AReport)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::dup2(2, 1);
            try {
                ARace();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "uncaught exception: %s\n", error.what());
                std::exit(1);
            }
            std::exit(::testing::Test::HasFailure() ? 1 : 0); // the sanitizer makes 0 66 when it reported
        },
        testing::ExitedWithCode(66),
        testing::AllOf(testing::HasSubstr("WARNING: ThreadSanitizer: data race"), AReport));
}

} // namespace zvtest
