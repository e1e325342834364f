#include "Zorvane.Utils.Timer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include "Fmx.Log.h"
#include "Fmx.Sync.h"
#include "Fmx.Time.h"

namespace zorvane {

namespace {

double NowMs()
{
    return double(fmx::TStopwatch::GetTimeStamp()) / double(fmx::TStopwatch::TicksPerMillisecond);
}

// Sleep in short slices so that suspension and termination are seen within a few
// milliseconds; yield once the next event is nearer than this.
constexpr double kSpinMs = 1.5;
constexpr int kMaxSleepMs = 4;

} // namespace

// ---- TZorvaneTimerCadence ---------------------------------------------------------------

void TZorvaneTimerCadence::Start(double ANowMs)
{
    FFrameCount = 0;
    FCadenceStart = ANowMs;
    FWindowStart = ANowMs;
}

bool TZorvaneTimerCadence::CheckTick(double ANowMs, std::int32_t AIntervalMs)
{
    // Whole milliseconds, as a millisecond stopwatch reports them.
    if (std::floor(ANowMs - FCadenceStart) < double(AIntervalMs))
        return false;
    ++FFrameCount;
    FCadenceStart = ANowMs;
    return true;
}

void TZorvaneTimerCadence::Measure(double ANowMs)
{
    const double elapsed = ANowMs - FWindowStart;
    if (elapsed < 1000)
        return;
    if (FFrameCount > 0)
        FLastFPS = float(double(FFrameCount) / (elapsed / 1000));
    FFrameCount = 0;
    FWindowStart = ANowMs;
}

double TZorvaneTimerCadence::TimeToNextEvent(double ANowMs, std::int32_t AIntervalMs) const
{
    const double tick = FCadenceStart + double(std::max<std::int32_t>(AIntervalMs, 0)) - ANowMs;
    const double window = FWindowStart + 1000 - ANowMs;
    return std::min(tick, window);
}

// ---- TZorvaneTimer ----------------------------------------------------------------------

TZorvaneTimer::TZorvaneTimer()
{
    SetPriority(fmx::TThreadPriority::tpHigher);
    // The thread takes its own monitor and later locks only: a frame (the canvas, the viewport's
    // section) may free the viewport, and the timer with it.
    SetLocksFrom(fmx::TLockRank::FrameTimer);
}

TZorvaneTimer::~TZorvaneTimer()
{
    // Ticks handed over from now on see Terminated() and do nothing; a synchronised one that
    // is still queued is released without running, so waiting cannot block on it.
    Terminate();
    fmx::TThread::RemoveQueuedEvents(this);
    TerminateAndWait();
}

void TZorvaneTimer::SetMode(TZorvaneTimerMode AValue)
{
    fmx::TMonitorGuard guard(this, fmx::TLockRank::FrameTimer);
    FMode = AValue;
}

void TZorvaneTimer::SetInterval(std::int32_t AValue)
{
    fmx::TMonitorGuard guard(this, fmx::TLockRank::FrameTimer);
    FInterval = AValue;
}

TOnTimerEvent TZorvaneTimer::OnTimer() const
{
    fmx::TMonitorGuard guard(this, fmx::TLockRank::FrameTimer);
    return FOnTimer;
}

void TZorvaneTimer::SetOnTimer(const TOnTimerEvent& AValue)
{
    fmx::TMonitorGuard guard(this, fmx::TLockRank::FrameTimer);
    FOnTimer = AValue;
}

bool TZorvaneTimer::Active() const
{
    return Started() && !Suspended() && !Finished();
}

void TZorvaneTimer::SetActive(bool AValue)
{
    fmx::TMonitorGuard guard(this, fmx::TLockRank::FrameTimer);
    SetSuspended(!AValue);
}

void TZorvaneTimer::HandOver()
{
    if (!OnTimer())
        return;
    // Runs on the main thread. The handler is the one set when the tick runs: a tick handed
    // over before the handler was replaced or cleared must not call the old one (whose
    // captures may be gone). A failing handler is reported and the clock stops: ticking on
    // would repeat the failure for ever (and a program waiting for a tick that succeeds would
    // never end). The handler itself decides what failing means to it.
    // The handler may free the timer (its viewport's form closed from a frame): a synchronised
    // tick keeps it until the tick has returned (TThread's delete), a queued one touches nothing
    // of it.
    auto call = [this, life = std::weak_ptr<const char>(FLife)] {
        if (Terminated())
            return;
        const TOnTimerEvent event = OnTimer();
        if (!event)
            return;
        std::string failure;
        try {
            event(this);
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        fmx::Log::d("<ERROR> TZorvaneTimer.OnTimer: %s (the timer stops)", failure);
        if (!life.expired())
            Terminate();
    };
    switch (Mode()) {
    case TZorvaneTimerMode::Synchronized: fmx::TThread::Synchronize(this, call); break;
    case TZorvaneTimerMode::Enqueued: fmx::TThread::Queue(this, call); break;
    }
    // The timer outlives its thread (a delete from inside a synchronised tick waits for it).
    ++FHandedOver;
}

void TZorvaneTimer::Execute()
{
    FCadence.Start(NowMs());
    while (!Terminated()) {
        if (!CheckSuspended())
            break;
        const std::int32_t interval = Interval();
        if (FCadence.CheckTick(NowMs(), interval))
            HandOver();
        FCadence.Measure(NowMs());
        FLastFPS = FCadence.FPS();

        const double wait = FCadence.TimeToNextEvent(NowMs(), interval);
        if (wait > kSpinMs)
            fmx::TThread::Sleep(int(std::min<double>(kMaxSleepMs, std::floor(wait - kSpinMs + 1))));
        else
            fmx::TThread::Yield();
    }
}

} // namespace zorvane
