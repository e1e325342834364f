#include "Fmx.Ani.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Log.h"
#include "Fmx.Timers.h"

namespace fmx {

namespace {

struct TAnimations {
    std::vector<TAnimation*> Running;
    TAnimationClock Clock;
    TObjectPtr<TTimer> Timer;
    int Suspensions = 0;
};

// Never destroyed: animations and timers freed while the process ends still find it.
TAnimations& Animations()
{
    static auto* animations = new TAnimations();
    return *animations;
}

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Calls f(name, value) for each "name=value" condition of a trigger text; stops when f
// answers false and answers whether it never did.
template <class F>
bool ForEachCondition(std::string_view trigger, F f)
{
    while (!trigger.empty()) {
        const auto end = std::min(trigger.find(';'), trigger.size());
        const std::string_view condition = trigger.substr(0, end);
        trigger = end < trigger.size() ? trigger.substr(end + 1) : std::string_view();
        const auto equals = condition.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (!f(Trim(condition.substr(0, equals)), Trim(condition.substr(equals + 1))))
            return false;
    }
    return true;
}

// The animation timer runs while any animation does and nobody suspends it. It is only ever
// disabled, never freed: the last animation may stop inside the timer's own tick.
void SetAnimationTimer(bool enabled)
{
    TAnimations& animations = Animations();
    enabled = enabled && animations.Suspensions == 0;
    if (animations.Timer == nullptr) {
        if (!enabled)
            return;
        animations.Timer = MakeObject<TTimer>(nullptr);
        animations.Timer->SetInterval(1000 / TAnimator::FrameRate);
        animations.Timer->SetOnTimer([](TObject*) { TAnimator::Tick(); });
    }
    animations.Timer->SetEnabled(enabled);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TAnimator

double TAnimator::Now()
{
    const TAnimations& animations = Animations();
    return animations.Clock ? animations.Clock() : TTimer::Now();
}

TAnimationClock TAnimator::SetClock(TAnimationClock clock)
{
    TAnimationClock previous = std::move(Animations().Clock);
    Animations().Clock = std::move(clock);
    return previous;
}

void TAnimator::Tick()
{
    const double now = Now();
    const std::vector<TAnimation*> running = Animations().Running;
    for (TAnimation* animation : running) {
        const auto& list = Animations().Running;
        // An earlier animation's property write may have stopped or freed this one.
        if (std::find(list.begin(), list.end(), animation) != list.end())
            animation->Advance(now);
    }
}

int TAnimator::RunningCount() noexcept
{
    return static_cast<int>(Animations().Running.size());
}

void TAnimator::SuspendTimer()
{
    ++Animations().Suspensions;
    SetAnimationTimer(false);
}

void TAnimator::ResumeTimer()
{
    TAnimations& animations = Animations();
    if (animations.Suspensions > 0 && --animations.Suspensions == 0)
        SetAnimationTimer(!animations.Running.empty());
}

bool TAnimator::TimerEnabled() noexcept
{
    const TAnimations& animations = Animations();
    return animations.Timer != nullptr && animations.Timer->Enabled();
}

// ---------------------------------------------------------------------------------------
// TAnimation

FMX_IMPLEMENT_CLASS(TAnimation, "Fmx.Ani")
{
    b.Property("Duration", &TAnimation::Duration, &TAnimation::SetDuration).Default(0.2f);
    b.Property("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse);
    b.Property("Loop", &TAnimation::Loop, &TAnimation::SetLoop);
    b.Property("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled);
    b.Property("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger);
}

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TAnimation::~TAnimation()
{
    Stop();
}

void TAnimation::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    if (!FEnabled)
        Stop();
    else if (!IsLoading())
        CheckStart();
}

void TAnimation::Loaded()
{
    TFmxObject::Loaded();
    CheckStart();
}

void TAnimation::ParentChanged()
{
    TFmxObject::ParentChanged();
    if (!IsLoading())
        CheckStart();
}

void TAnimation::CheckStart()
{
    if (FEnabled && !FRunning && !IsDesigning() && Parent() != nullptr && TriggerHolds())
        Start();
}

bool TAnimation::TriggerHolds() const
{
    return ForEachCondition(FTrigger, [this](std::string_view name, std::string_view value) {
        // The controls' IsVisible condition is their Visible property.
        const std::string_view property = SameText(name, "IsVisible") ? std::string_view("Visible") : name;
        const TPropInfo* info = GetPropInfo(Parent(), property);
        bool current;
        if (info == nullptr || !info->GetValue(Parent()).TryAsType(current))
            return false;
        return current == SameText(value, "true");
    });
}

void TAnimation::StartTriggerAnimation(TFmxObject* parent, std::string_view propertyName)
{
    for (TFmxObject* child : std::vector<TFmxObject*>(parent->Children())) {
        auto* animation = dynamic_cast<TAnimation*>(child);
        if (animation == nullptr || animation->FTrigger.empty())
            continue;
        const bool named = !ForEachCondition(animation->FTrigger, [&](std::string_view name, std::string_view) {
            return !SameText(name, propertyName);
        });
        if (named)
            animation->CheckStart();
    }
}

void TAnimation::Start()
{
    if (FRunning)
        Stop();
    FRunning = true;
    FStartTime = TAnimator::Now();
    Animations().Running.push_back(this);
    SetAnimationTimer(true);
    Advance(FStartTime);
}

void TAnimation::Stop()
{
    if (!FRunning)
        return;
    FRunning = false;
    TAnimations& animations = Animations();
    animations.Running.erase(std::remove(animations.Running.begin(), animations.Running.end(), this),
                             animations.Running.end());
    if (animations.Running.empty())
        SetAnimationTimer(false);
}

double TAnimation::CurrentTime() const
{
    return FRunning ? TAnimator::Now() - FStartTime : 0;
}

void TAnimation::Advance(double now)
{
    const double duration = FDuration;
    const double run = FAutoReverse ? 2 * duration : duration;
    const double elapsed = std::max(now - FStartTime, 0.0);
    bool finished = false;
    double t;
    if (!(run > 0)) {
        // Nothing to move through: straight to the end of the run.
        finished = true;
        t = run;
    } else if (FLoop) {
        t = std::fmod(elapsed, run);
    } else if (elapsed >= run) {
        finished = true;
        t = run;
    } else {
        t = elapsed;
    }
    if (!(duration > 0))
        FNormalizedTime = FAutoReverse ? 0.0f : 1.0f;
    else if (FAutoReverse && t > duration)
        FNormalizedTime = float((run - t) / duration);
    else
        FNormalizedTime = float(t / duration);
    if (finished)
        Stop();
    try {
        ProcessAnimation();
    } catch (const Exception& e) {
        // A property that cannot take the value must not stop the other animations.
        Stop();
        Log::d("<ERROR> %s.ProcessAnimation: %s", ClassName(), e.Message());
    }
}

// ---------------------------------------------------------------------------------------
// TFloatAnimation

FMX_IMPLEMENT_CLASS(TFloatAnimation, "Fmx.Ani")
{
    b.Property("PropertyName", &TFloatAnimation::PropertyName, &TFloatAnimation::SetPropertyName);
    b.Property("StartValue", &TFloatAnimation::StartValue, &TFloatAnimation::SetStartValue);
    b.Property("StopValue", &TFloatAnimation::StopValue, &TFloatAnimation::SetStopValue);
}

void TFloatAnimation::ProcessAnimation()
{
    const float value = FStartValue + (FStopValue - FStartValue) * NormalizedTime();
    // The steady frame: the end of the path kept from the last one, written through the float
    // setter chosen then.
    const TPropInfo* property = nullptr;
    TObject* holder = FPath.Kept(Parent(), property);
    if (holder != nullptr && property == FTypedProperty && FSingle != nullptr)
        FSingle->Set(holder, value);
    else
        Write(value);
}

void TFloatAnimation::Write(float value)
{
    TFmxObject* parent = Parent();
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    if (parent == nullptr || !FPath.Find(parent, holder, property))
        return;
    if (property != FTypedProperty) {
        FTypedProperty = property;
        FFloat = property->Kind() == TTypeKind::tkFloat;
        FSingle = FFloat ? property->Typed<float>() : nullptr;
        FDouble = FFloat && FSingle == nullptr ? property->Typed<double>() : nullptr;
    }
    if (!FFloat)
        return;
    if (FSingle != nullptr)
        FSingle->Set(holder, value);
    else if (FDouble != nullptr)
        FDouble->Set(holder, value);
    else
        property->SetValue(holder, TValue::From(value));
}

} // namespace fmx
