#include "Fmx.Timers.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Fmx.LifeWatch.h"
#include "Fmx.Time.h"

namespace fmx {

namespace {

// The scheduled timers, in the order they were started. Main thread only. Never destroyed:
// timers freed while the process ends still find it.
std::vector<TTimer*>& Scheduled()
{
    static auto* timers = new std::vector<TTimer*>();
    return *timers;
}

} // namespace

FMX_IMPLEMENT_CLASS(TTimer, "Fmx.Timers")
{
    b.Property("Interval", &TTimer::Interval, &TTimer::SetInterval).Default(1000u);
    b.Property("Enabled", &TTimer::Enabled, &TTimer::SetEnabled).Default(true);
    b.Property("OnTimer", &TTimer::OnTimer, &TTimer::SetOnTimer);
}

TTimer::TTimer(TComponent* AOwner) : TFmxObject(AOwner) {}

TTimer::~TTimer()
{
    auto& timers = Scheduled();
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

double TTimer::Now()
{
    return double(TStopwatch::GetTimeStamp()) / double(TStopwatch::Frequency);
}

void TTimer::SetInterval(std::uint32_t value)
{
    if (value == FInterval)
        return;
    FInterval = value;
    FScheduled = false; // restart the interval from now
    UpdateTimer();
}

void TTimer::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetOnTimer(const TNotifyEvent& value)
{
    FOnTimer = value;
    UpdateTimer();
}

void TTimer::Loaded()
{
    TFmxObject::Loaded();
    UpdateTimer();
}

void TTimer::UpdateTimer()
{
    auto& timers = Scheduled();
    const bool run = FEnabled && FInterval > 0 && FOnTimer && !IsLoading() && !IsDesigning();
    if (!run) {
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        FScheduled = false;
        return;
    }
    if (FScheduled)
        return;
    FScheduled = true;
    FDueTime = Now() + FInterval / 1000.0;
    if (std::find(timers.begin(), timers.end(), this) == timers.end())
        timers.push_back(this);
}

void TTimer::Timer()
{
    // A copy: the handler may replace itself.
    const TNotifyEvent handler = FOnTimer;
    handler(this);
}

bool TTimer::FireDueTimers(double now)
{
    // A handler may start, stop or free timers (its own among them), and make new ones where
    // freed ones stood: work on a watched copy and check each is still there and scheduled.
    const std::vector<TTimer*> list = [&] {
        std::vector<TTimer*> result;
        for (TTimer* timer : Scheduled())
            if (timer->FDueTime <= now)
                result.push_back(timer);
        return result;
    }();
    const TWatchedList<TTimer> due(list);
    for (std::size_t i = 0; i < due.Count(); ++i) {
        TTimer* timer = due[i];
        if (timer == nullptr)
            continue;
        auto& timers = Scheduled();
        if (std::find(timers.begin(), timers.end(), timer) == timers.end() || timer->FDueTime > now)
            continue;
        timer->FDueTime = now + timer->FInterval / 1000.0;
        timer->Timer();
    }
    return due.Count() > 0;
}

double TTimer::NextDueTime()
{
    double next = std::numeric_limits<double>::infinity();
    for (TTimer* timer : Scheduled())
        next = std::min(next, timer->FDueTime);
    return next;
}

} // namespace fmx
