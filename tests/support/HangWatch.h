#pragma once
// A deadline for a stretch of a test that could deadlock: past it the watch names the test and
// what hung and ends the test program at once, instead of leaving ctest waiting for its time-out
// without a word. Disarmed when it goes out of scope.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zvtest {

class THangWatch {
public:
    THangWatch(std::string AWhat, std::chrono::seconds ALimit) : FWhat(std::move(AWhat))
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "a test";
        FThread = std::thread([this, name, ALimit] {
            std::unique_lock guard(FLock);
            if (FDisarmed.wait_for(guard, ALimit, [this] { return FDone; }))
                return;
            std::fprintf(stderr, "%s: hung: %s (not done after %lld s)\n", name.c_str(), FWhat.c_str(),
                         static_cast<long long>(ALimit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~THangWatch()
    {
        {
            std::lock_guard guard(FLock);
            FDone = true;
        }
        FDisarmed.notify_all();
        FThread.join();
    }
    THangWatch(const THangWatch&) = delete;
    THangWatch& operator=(const THangWatch&) = delete;

private:
    std::string FWhat;
    std::mutex FLock;
    std::condition_variable FDisarmed;
    bool FDone = false;
    std::thread FThread;
};

} // namespace zvtest
