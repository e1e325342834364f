#include "HangWatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zvtest {

namespace {

using Clock = std::chrono::steady_clock;

struct TWatch {
    std::mutex Lock;
    std::string Test; // empty between tests
    std::string What; // what the stretch being watched waits for, if it said
    Clock::time_point Start;
    Clock::time_point Deadline = Clock::time_point::max();
};

TWatch& Watch()
{
    static TWatch* watch = new TWatch; // outlives every test and the watching thread
    return *watch;
}

Clock::time_point DeadlineFrom(Clock::time_point AStart)
{
    return HangLimit().count() > 0 ? AStart + HangLimit() : Clock::time_point::max();
}

class TListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& AInfo) override
    {
        TWatch& watch = Watch();
        std::lock_guard guard(watch.Lock);
        watch.Test = std::string(AInfo.test_suite_name()) + "." + AInfo.name();
        watch.What.clear();
        watch.Start = Clock::now();
        watch.Deadline = DeadlineFrom(watch.Start);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        TWatch& watch = Watch();
        std::lock_guard guard(watch.Lock);
        watch.Test.clear();
        watch.Deadline = Clock::time_point::max();
    }
};

[[noreturn]] void ReportHang(const std::string& ATest, const std::string& AWhat, std::chrono::seconds ARan)
{
    const std::string what = AWhat.empty() ? std::string() : " (waiting for " + AWhat + ")";
    std::fprintf(stderr, "\n*** HANG: %s has run for %lld s%s, past its limit; the stacks of its threads follow\n",
                 ATest.c_str(), static_cast<long long>(ARan.count()), what.c_str());
    std::fflush(stderr);
    // The debugger, where there is one, shows where each thread waits; bounded, so that a
    // debugger that hangs in turn cannot keep the run.
    const std::string command = "command -v gdb >/dev/null && timeout -k 5 60 gdb -p " + std::to_string(::getpid()) +
                                " -batch -nx -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    [[maybe_unused]] const int status = std::system(command.c_str());
    std::fprintf(stderr, "*** HANG: %s did not finish in %lld s%s\n", ATest.c_str(),
                 static_cast<long long>(ARan.count()), what.c_str());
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
    ::testing::UnitTest::GetInstance()->listeners().Append(new TListener);
    std::thread([] {
        TWatch& watch = Watch();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::unique_lock guard(watch.Lock);
            if (!watch.Test.empty() && Clock::now() > watch.Deadline) {
                const std::string test = watch.Test, what = watch.What;
                const auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - watch.Start);
                guard.unlock();
                ReportHang(test, what, ran);
            }
        }
    }).detach();
}

void AllowTestToRun(std::chrono::seconds ALimit)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    if (!watch.Test.empty() && watch.Deadline != Clock::time_point::max())
        watch.Deadline = std::max(watch.Deadline, Clock::now() + ALimit);
}

THangWatch::THangWatch(std::string AWhat, std::chrono::seconds ALimit)
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    FOuterDeadline = watch.Deadline;
    FOuterWhat = std::move(watch.What);
    watch.Deadline = Clock::now() + ALimit;
    watch.What = std::move(AWhat);
}

THangWatch::~THangWatch()
{
    TWatch& watch = Watch();
    std::lock_guard guard(watch.Lock);
    if (watch.Test.empty())
        return;
    watch.Deadline = FOuterDeadline;
    watch.What = std::move(FOuterWhat);
}

} // namespace zvtest
