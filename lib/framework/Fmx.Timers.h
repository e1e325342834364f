#pragma once
// TTimer: a component that runs OnTimer on the main thread every Interval milliseconds while
// it is enabled. Timers do not run by themselves: the message loop fires the due ones
// (FireDueTimers) and sleeps until the next one is due (NextDueTime).
//
// A timer is due Interval ms after it was enabled or last fired; a late loop fires it once
// and it is due again Interval ms after that (missed ticks are not made up).

#include <cstdint>

#include "Fmx.Classes.h"

namespace fmx {

class TTimer : public TFmxObject {
    FMX_CLASS(TTimer, TFmxObject)
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    // Milliseconds; 1000 by default. 0 stops the timer.
    std::uint32_t Interval() const noexcept { return FInterval; }
    void SetInterval(std::uint32_t value);
    // True by default.
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value);
    const TNotifyEvent& OnTimer() const noexcept { return FOnTimer; }
    void SetOnTimer(const TNotifyEvent& value);

    void Loaded() override;

    // The clock of timers: seconds on the monotonic clock.
    static double Now();
    // Fires every timer due at `now` (each once), in the order they were started; answers
    // whether any fired. An exception from OnTimer passes to the caller after the timer
    // has been rescheduled; the timers not yet fired stay due.
    static bool FireDueTimers(double now);
    static bool FireDueTimers() { return FireDueTimers(Now()); }
    // When the next timer is due (seconds on the same clock); infinity when none runs.
    static double NextDueTime();

protected:
    // Runs OnTimer.
    virtual void Timer();

private:
    void UpdateTimer();

    std::uint32_t FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    bool FScheduled = false;
    double FDueTime = 0;
};

} // namespace fmx
