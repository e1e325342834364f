#include "HangWatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zvtest {

namespace {

using Clock = std::chrono::steady_clock;

struct TWatch {
    std::mutex Lock;
    std::string Test; // empty between tests
    Clock::time_point Start;
    Clock::time_point Deadline;
    std::chrono::seconds Limit{0};
};

TWatch& Watch()
{
    static TWatch* watch = new TWatch; // outlives every test and the watching thread
    return *watch;
}

class TListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& AInfo) override
    {
        TWatch& watch = Watch();
        std::lock_guard guard(watch.Lock);
        watch.Test = std::string(AInfo.test_suite_name()) + "." + AInfo.name();
        watch.Start = Clock::now();
        watch.Deadline = watch.Start + watch.Limit;
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        TWatch& watch = Watch();
        std::lock_guard guard(watch.Lock);
        watch.Test.clear();
    }
};

[[noreturn]] void ReportHang(const std::string& ATest, std::chrono::seconds ARan)
{
    std::fprintf(stderr, "\n*** HANG: %s has run for %lld s, past its limit; the stacks of its threads follow\n",
                 ATest.c_str(), static_cast<long long>(ARan.count()));
    std::fflush(stderr);
    // The debugger, where there is one, shows where each thread waits; bounded, so that a
    // debugger that hangs in turn cannot keep the run.
    const std::string command = "command -v gdb >/dev/null && timeout -k 5 60 gdb -p " + std::to_string(::getpid()) +
                                " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    [[maybe_unused]] const int status = std::system(command.c_str());
    std::fprintf(stderr, "*** HANG: %s did not finish in %lld s\n", ATest.c_str(),
                 static_cast<long long>(ARan.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

std::chrono::seconds HangLimit()
{
    static const std::chrono::seconds limit = [] {
        const char* text = std::getenv("ZV_TEST_HANG_SECONDS");
        return std::chrono::seconds(text != nullptr ? std::atoll(text) : 600);
    }();
    return limit;
}

void WatchForHangs()
{
    if (HangLimit().count() <= 0)
        return;
    Watch().Limit = HangLimit();
    ::testing::UnitTest::GetInstance()->listeners().Append(new TListener);
    std::thread([] {
        TWatch& watch = Watch();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::unique_lock guard(watch.Lock);
            if (!watch.Test.empty() && Clock::now() > watch.Deadline) {
                const std::string test = watch.Test;
                const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - watch.Start);
                guard.unlock();
                ReportHang(test, ran);
            }
        }
    }).detach();
}

void AllowTestToRun(std::chrono::seconds ALimit)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    if (!watch.Test.empty())
        watch.Deadline = std::max(watch.Deadline, Clock::now() + ALimit);
}

} // namespace zvtest
