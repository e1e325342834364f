#pragma once
// TZorvaneTimer: a worker thread that hands an event to the main thread at a fixed interval
// (the viewport's frame clock) and measures how many times per second it fired. It never
// touches the GPU.
//
// An exception from the event is logged and stops the timer for good (its thread ends).
//
// Tick rules: a tick fires on the first check at or after Interval whole milliseconds since
// the previous one, and the interval restarts from that moment (late ticks do not catch up).
// Ticks are counted in windows of 1000 ms; FPS is the rate of the last window that had a tick.
//
// The thread sleeps for most of an interval and only yields in the last stretch before a tick
// is due: spinning for the whole interval would take a core from the software rasteriser on
// small machines.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Fmx.Rtti.h"
#include "Fmx.Threads.h"

namespace zorvane {

class TZorvaneTimer;

enum class TZorvaneTimerMode : std::uint8_t {
    Synchronized, // the thread waits until the main thread has run the event
    Enqueued      // the event is queued for the main thread and the thread goes on
};

using TOnTimerEvent = fmx::TEventHandler<TZorvaneTimer*>;

// The tick and frame-rate rules on the caller's clock, in milliseconds.
class TZorvaneTimerCadence {
public:
    // Starts the interval and the measuring window at ANowMs with no ticks counted.
    void Start(double ANowMs);
    // True when AIntervalMs whole milliseconds have passed since the interval started: the
    // tick is counted and the interval restarts at ANowMs.
    bool CheckTick(double ANowMs, std::int32_t AIntervalMs);
    // Closes the measuring window once 1000 ms have passed: a window with ticks sets FPS to
    // ticks / seconds, one without leaves it; the next window starts at ANowMs.
    void Measure(double ANowMs);
    // Milliseconds until the next tick or the end of the window, whichever comes first.
    double TimeToNextEvent(double ANowMs, std::int32_t AIntervalMs) const;

    float FPS() const { return FLastFPS; }
    std::int64_t FrameCount() const { return FFrameCount; }

private:
    double FCadenceStart = 0;
    double FWindowStart = 0;
    std::int64_t FFrameCount = 0;
    float FLastFPS = 0;
};

class TZorvaneTimer : public fmx::TThread {
public:
    // Interval 1000, mode Synchronized, created suspended, priority raised one step.
    TZorvaneTimer();
    // Ends the thread. A tick the main thread has not run yet is dropped, so the destructor
    // neither waits on its own event nor leaves one behind. Freed from inside its own
    // synchronised tick, the timer is freed once that tick has returned (TThread's delete); from
    // inside a queued one, at once.
    ~TZorvaneTimer() override;

    TZorvaneTimerMode Mode() const { return FMode.load(); }
    void SetMode(TZorvaneTimerMode AValue);
    std::int32_t Interval() const { return FInterval.load(); }
    void SetInterval(std::int32_t AValue);
    TOnTimerEvent OnTimer() const;
    void SetOnTimer(const TOnTimerEvent& AValue);
    // Started and not suspended. True resumes (or starts) the thread, false suspends it.
    bool Active() const;
    void SetActive(bool AValue);
    // Ticks per second of the last completed window with ticks; 0 until then.
    float FPS() const { return FLastFPS.load(); }
    // Ticks handed to the main thread so far (a tick without a handler is none), each counted
    // once it is queued (enqueued) or has run (synchronized): a program or a test waits for
    // ticks by their number, not by the clock.
    std::int64_t HandedOver() const { return FHandedOver.load(); }

protected:
    void Execute() override;

private:
    // Hands one tick to the main thread in the current mode.
    void HandOver();

    std::atomic<TZorvaneTimerMode> FMode{TZorvaneTimerMode::Synchronized};
    std::atomic<std::int32_t> FInterval{1000};
    TZorvaneTimerCadence FCadence; // the thread's own
    std::atomic<float> FLastFPS{0};
    std::atomic<std::int64_t> FHandedOver{0};
    TOnTimerEvent FOnTimer; // under the object's monitor
    // Gone with the timer: a tick whose handler freed the timer asks it before it goes on.
    std::shared_ptr<const char> FLife = std::make_shared<const char>('\0');
};

} // namespace zorvane
