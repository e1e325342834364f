#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Fmx.Threads.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "Zorvane.Utils.Timer.h"

using namespace zorvane;

namespace {

// ---- The tick rules on a simulated clock ------------------------------------------------

// Checks every `step` ms from `from` to `to` (exclusive), measuring after each check as the
// thread does; answers the ticks.
int Simulate(TZorvaneTimerCadence& c, double from, double to, double step, std::int32_t interval)
{
    int ticks = 0;
    for (double t = from; t < to; t += step) {
        ticks += c.CheckTick(t, interval);
        c.Measure(t);
    }
    return ticks;
}

TEST(TimerCadence, SixteenMillisecondsGiveAboutSixtyTwoTicksASecond)
{
    TZorvaneTimerCadence c;
    c.Start(0);
    EXPECT_EQ(Simulate(c, 0, 1000, 1, 16), 62);
    EXPECT_EQ(c.FPS(), 0); // the first window closes at 1000
    Simulate(c, 1000, 1001, 1, 16);
    EXPECT_NEAR(c.FPS(), 62, 1e-4);
    // A window can hold one tick more than 1000 / 16 when its first tick comes early in it.
    Simulate(c, 1001, 3000, 0.25, 16);
    EXPECT_EQ(c.FPS(), 63);
}

TEST(TimerCadence, LateTicksDoNotCatchUp)
{
    TZorvaneTimerCadence c;
    c.Start(0);
    EXPECT_FALSE(c.CheckTick(15.9, 16)); // whole milliseconds
    EXPECT_TRUE(c.CheckTick(50, 16));    // late: one tick, and the interval restarts at 50
    EXPECT_FALSE(c.CheckTick(51, 16));
    EXPECT_FALSE(c.CheckTick(65.5, 16));
    EXPECT_TRUE(c.CheckTick(66, 16));
    EXPECT_EQ(c.FrameCount(), 2);
    EXPECT_NEAR(c.TimeToNextEvent(70, 16), 12, 1e-9);
    EXPECT_NEAR(c.TimeToNextEvent(995, 5000), 5, 1e-9); // the window ends first
}

TEST(TimerCadence, WindowsWithoutTicksKeepTheLastRate)
{
    TZorvaneTimerCadence c;
    c.Start(0);
    Simulate(c, 0, 999.5, 0.5, 1000);
    EXPECT_EQ(c.FPS(), 0);
    Simulate(c, 999.5, 1001, 0.5, 1000);
    EXPECT_NEAR(c.FPS(), 1, 1e-6);
    Simulate(c, 1001, 3000.5, 1, 16);
    const float rate = c.FPS();
    EXPECT_GT(rate, 55);
    Simulate(c, 3001, 6000, 1, 100000); // no ticks in these windows
    EXPECT_EQ(c.FPS(), rate);
    // Interval 0 fires on every check.
    EXPECT_EQ(Simulate(c, 6000, 6010, 1, 0), 10);
}

// ---- The thread -------------------------------------------------------------------------

// Services the main-thread queue for about `ms` milliseconds.
void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        fmx::TThread::CheckSynchronize(5);
}

// Services the main-thread queue until the condition holds; false after the answer limit. The
// ticks a test needs are waited for by their number: a busy machine starves the timer's thread
// for a while now and then.
bool PumpUntil(const std::function<bool()>& ADone)
{
    return zvtest::StepUntil(ADone, [] { fmx::TThread::CheckSynchronize(5); });
}

// Waits, serving nothing, until the condition holds; false after the answer limit.
bool WaitUntil(const std::function<bool()>& ADone)
{
    return zvtest::StepUntil(ADone, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

TEST(ZorvaneTimer, TicksOnTheMainThreadAndMeasuresTheRate)
{
    auto timer = std::make_unique<TZorvaneTimer>();
    EXPECT_EQ(timer->Interval(), 1000);
    EXPECT_FALSE(timer->Active());
    std::atomic<int> ticks{0};
    std::atomic<bool> offMain{false};
    timer->SetInterval(16);
    timer->SetOnTimer(TOnTimerEvent([&](TZorvaneTimer* sender) {
        offMain = offMain || !fmx::TThread::IsMainThread() || sender != timer.get();
        ++ticks;
    }));
    const auto start = std::chrono::steady_clock::now();
    timer->SetActive(true);
    EXPECT_TRUE(timer->Active());
    // Ten ticks and a measuring window closed (it closes after 1000 ms).
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 10 && timer->FPS() > 0; })) << ticks;
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(offMain);
    EXPECT_LE(ticks, elapsed / 16 + 1); // never faster than one tick per 16 ms
    EXPECT_GT(timer->FPS(), 0);
    EXPECT_LE(timer->FPS(), 63);

    // Deactivated: no more ticks, the rate stays.
    timer->SetActive(false);
    EXPECT_FALSE(timer->Active());
    Pump(60);
    const int stopped = ticks;
    const float rate = timer->FPS();
    Pump(150);
    EXPECT_EQ(ticks, stopped);
    EXPECT_EQ(timer->FPS(), rate);
}

TEST(ZorvaneTimer, EnqueuedTicksWaitForTheMainThread)
{
    TZorvaneTimer timer;
    std::atomic<int> ticks{0};
    timer.SetMode(TZorvaneTimerMode::Enqueued);
    timer.SetInterval(5);
    timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) { ++ticks; }));
    timer.SetActive(true);
    // The main thread is busy until two ticks are queued for it (counted as they are handed
    // over, however long a loaded machine starves the timer's thread).
    EXPECT_TRUE(WaitUntil([&] { return timer.HandedOver() >= 2; }));
    EXPECT_EQ(ticks, 0);
    fmx::TThread::CheckSynchronize();
    EXPECT_GE(ticks, 2); // they queued up meanwhile
}

// Ticks that waited for the main thread run the handler set when they run: one replaced or
// cleared meanwhile is never called again.
TEST(ZorvaneTimer, QueuedTicksRunTheHandlerSetWhenTheyRun)
{
    TZorvaneTimer timer;
    std::atomic<int> first{0}, second{0};
    timer.SetMode(TZorvaneTimerMode::Enqueued);
    timer.SetInterval(5);
    timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) { ++first; }));
    timer.SetActive(true);
    EXPECT_TRUE(WaitUntil([&] { return timer.HandedOver() >= 1; }));
    timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) { ++second; }));
    fmx::TThread::CheckSynchronize();
    EXPECT_EQ(first, 0);
    EXPECT_GE(second, 1);
    timer.SetActive(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t handed = timer.HandedOver();
    timer.SetActive(true);
    EXPECT_TRUE(WaitUntil([&] { return timer.HandedOver() > handed; }));
    timer.SetOnTimer(TOnTimerEvent());
    const int before = second;
    fmx::TThread::CheckSynchronize();
    EXPECT_EQ(second, before);
    EXPECT_EQ(first, 0);
}

TEST(ZorvaneTimer, WithoutAHandlerTicksAreStillCountedAndMeasured)
{
    TZorvaneTimer timer;
    timer.SetInterval(16);
    timer.SetActive(true);
    // The first measuring window closes after 1000 ms.
    EXPECT_TRUE(PumpUntil([&] { return timer.FPS() > 0; }));
    EXPECT_LE(timer.FPS(), 63);
}

// Ticking on after a failure would repeat it for ever; a stopped timer stays stopped, even
// when asked to run again (a viewport's paint does so).
TEST(ZorvaneTimer, AFailingHandlerIsLoggedAndStopsTheClock)
{
    for (const TZorvaneTimerMode mode : {TZorvaneTimerMode::Synchronized, TZorvaneTimerMode::Enqueued}) {
        zvtest::TLogCapture log;
        TZorvaneTimer timer;
        std::atomic<int> calls{0};
        timer.SetMode(mode);
        timer.SetInterval(10);
        timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) {
            ++calls;
            throw std::runtime_error("boom");
        }));
        timer.SetActive(true);
        EXPECT_TRUE(PumpUntil([&] { return calls >= 1 && timer.Finished(); }));
        timer.SetActive(true);
        Pump(100);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(timer.Active());
        EXPECT_TRUE(timer.Finished());
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"<ERROR> TZorvaneTimer.OnTimer: boom (the timer stops)"}));
    }
}

TEST(ZorvaneTimer, DestructionWithAPendingSynchronisedTickReturnsWithoutRunningIt)
{
    std::atomic<int> calls{0};
    {
        TZorvaneTimer timer;
        timer.SetInterval(0);
        timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) { ++calls; }));
        timer.SetActive(true);
        // The thread is now blocked handing its first tick to a main thread that never looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fmx::TThread::CheckSynchronize()); // nothing left behind
}

TEST(ZorvaneTimer, DestructionDropsQueuedTicks)
{
    // Ticks queued for a busy main thread must not outlive the timer: run later, they would
    // call into a freed object.
    std::atomic<int> calls{0};
    {
        TZorvaneTimer timer;
        timer.SetMode(TZorvaneTimerMode::Enqueued);
        timer.SetInterval(1);
        timer.SetOnTimer(TOnTimerEvent([&](TZorvaneTimer*) { ++calls; }));
        timer.SetActive(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fmx::TThread::CheckSynchronize());
    EXPECT_EQ(calls, 0);
}

// A handler may free its own timer (a viewport's frame closing the viewport's form), in either
// mode, and fail after that: the timer does not wait for the tick that frees it, its thread
// ends and is joined (a thread left running would outlive the test, a leaked timer would be
// reported), and nothing of the freed timer is touched after the handler.
TEST(ZorvaneTimer, AHandlerMayFreeItsOwnTimer)
{
    for (const TZorvaneTimerMode mode : {TZorvaneTimerMode::Synchronized, TZorvaneTimerMode::Enqueued})
        for (const bool raises : {false, true}) {
            SCOPED_TRACE(std::string(mode == TZorvaneTimerMode::Synchronized ? "synchronized" : "enqueued") +
                         (raises ? ", raising after" : ""));
            zvtest::TLogCapture log;
            auto* timer = new TZorvaneTimer;
            std::atomic<int> calls{0};
            timer->SetMode(mode);
            timer->SetInterval(1);
            timer->SetOnTimer(TOnTimerEvent([&, raises](TZorvaneTimer* ASender) {
                ++calls;
                delete ASender;
                if (raises)
                    throw std::runtime_error("after");
            }));
            timer->SetActive(true);
            EXPECT_TRUE(PumpUntil([&] { return calls > 0; }));
            Pump(50);
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(fmx::TThread::CheckSynchronize()); // nothing left behind
            EXPECT_EQ(log.Lines(),
                      raises ? std::vector<std::string>{"<ERROR> TZorvaneTimer.OnTimer: after (the timer stops)"}
                             : std::vector<std::string>{});
        }
}

} // namespace
