/*
 * Moves animations from one process-wide list with one shared timer. Start lists an animation and
 * takes its first step; after that each timer tick, or StepOnce by hand, reads the clock once and
 * hands that time to Advance, which turns it into an eased position and has ProcessAnimation write
 * the property. ProcessTick and StepTime are a second route that adds up deltas instead of reading
 * the clock. A property write or a handler may stop or free animations, so the loops and steps
 * look again after such calls before touching the object.
 */
#include "Fmx.Ani.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.Timers.h"

namespace fmx {

namespace {

// Running holds bare pointers and owns none of them: Start adds an animation, and Stop, which the
// destructor also calls, takes it out.
struct TAnimations {
    std::vector<TAnimation*> Running;
    TAnimationClock Clock;
    TObjectPtr<TTimer> Timer;
    // Counts nested SuspendTimer calls; the timer may be enabled only while this is 0.
    int Suspensions = 0;
    // Clock time of the animator's last step, by the timer or by hand.
    double LastStep = 0;
};

// Never destroyed: animations and timers freed while the process ends still find it.
TAnimations& Animations()
{
    static auto* animations = new TAnimations();
    return *animations;
}

// Strips spaces and tabs only; a text of nothing else comes back empty.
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
    // For "A=true; B=false" f gets ("A", "true") and then ("B", "false"). A piece without an
    // equals sign is skipped, and an empty trigger answers true without calling f.
    while (!trigger.empty()) {
        // With no semicolon left, find answers npos, which min turns into the text's size, so the
        // last condition is the whole rest.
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
    // A request to enable during a suspension disables instead; ResumeTimer asks again when the
    // last suspension ends.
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

constexpr float Pi = 3.14159265358979f;

// Four parabolas that meet at height 1, with low points of 0.75, 0.9375 and 0.984375 between the
// bounces. At t = 1 the last one gives 0.015625 + 0.984375 = 1.
float BounceOut(float t)
{
    if (t < 1 / 2.75f)
        return 7.5625f * t * t;
    if (t < 2 / 2.75f) {
        t -= 1.5f / 2.75f;
        return 7.5625f * t * t + 0.75f;
    }
    if (t < 2.5f / 2.75f) {
        t -= 2.25f / 2.75f;
        return 7.5625f * t * t + 0.9375f;
    }
    t -= 2.625f / 2.75f;
    return 7.5625f * t * t + 0.984375f;
}

// The curve eased at its start, from (0, 0) to (1, 1).
float EaseIn(float t, TInterpolationType interpolation)
{
    switch (interpolation) {
    case TInterpolationType::Linear: return t;
    case TInterpolationType::Quadratic: return t * t;
    case TInterpolationType::Cubic: return t * t * t;
    case TInterpolationType::Quartic: return t * t * t * t;
    case TInterpolationType::Quintic: return t * t * t * t * t;
    case TInterpolationType::Sinusoidal: return 1 - std::cos(t * Pi / 2);
    // The power alone would give 2^-10, about 0.001, at t = 0, so the start is set to exactly 0.
    case TInterpolationType::Exponential: return t <= 0 ? 0.0f : std::pow(2.0f, 10 * (t - 1));
    // The max keeps the square root's argument from going negative when t passes 1.
    case TInterpolationType::Circular: return 1 - std::sqrt(std::max(0.0f, 1 - t * t));
    case TInterpolationType::Elastic: {
        // The formula below gives about -0.0005 at t = 0, so both ends are answered exactly.
        if (t <= 0 || t >= 1)
            return t;
        constexpr float period = 0.3f;
        return -std::pow(2.0f, 10 * (t - 1)) * std::sin((t - 1 - period / 4) * 2 * Pi / period);
    }
    case TInterpolationType::Back: {
        constexpr float s = 1.70158f;
        // Dips below 0 before it rises: t = 0.5 gives 0.25 * (1.35079 - 1.70158), about -0.088.
        return t * t * ((s + 1) * t - s);
    }
    case TInterpolationType::Bounce: return 1 - BounceOut(1 - t);
    }
    return t;
}

} // namespace

// Derives all three types from the eased-in curve: Out turns it round both axes, and InOut joins a
// half-size In to a half-size Out at 0.5. Quadratic at t = 0.25 gives 0.0625 for In, 0.4375 for
// Out and 0.125 for InOut.
float InterpolateTime(float t, TInterpolationType interpolation, TAnimationType animationType)
{
    switch (animationType) {
    case TAnimationType::In: return EaseIn(t, interpolation);
    case TAnimationType::Out: return 1 - EaseIn(1 - t, interpolation);
    case TAnimationType::InOut:
        return t < 0.5f ? EaseIn(2 * t, interpolation) / 2 : 1 - EaseIn(2 - 2 * t, interpolation) / 2;
    }
    return t;
}

// ---------------------------------------------------------------------------------------
// TAnimator

double TAnimator::Now()
{
    const TAnimations& animations = Animations();
    return animations.Clock ? animations.Clock() : TTimer::Now();
}

// Answers the clock it replaces, so a caller can put it back; an empty clock makes Now use the
// timer's time. Start times already taken and LastStep are not converted, so running animations
// measure their elapsed time against the new clock from the old start.
TAnimationClock TAnimator::SetClock(TAnimationClock clock)
{
    TAnimationClock previous = std::move(Animations().Clock);
    Animations().Clock = std::move(clock);
    return previous;
}

void TAnimator::Tick()
{
    // Read once, so that all animations of this tick are placed at the same moment.
    const double now = Now();
    Animations().LastStep = now;
    // An earlier animation's property write or handler may have stopped or freed this one, and
    // made another where it stood.
    const TWatchedList<TAnimation> running(Animations().Running);
    for (std::size_t i = 0; i < running.Count(); ++i) {
        TAnimation* animation = running[i];
        // An animation can be alive and yet stopped by an earlier one in this pass, so being
        // non-null is not enough: it must still be in the live list.
        const auto& list = Animations().Running;
        if (animation != nullptr && std::find(list.begin(), list.end(), animation) != list.end())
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
    // A resume without a matching suspend changes nothing. Only the call that brings the count to
    // 0 touches the timer, and it enables it only if something is running.
    if (animations.Suspensions > 0 && --animations.Suspensions == 0)
        SetAnimationTimer(!animations.Running.empty());
}

// Steps by hand, from the last started to the first, the animations AFilter accepts (all of them
// when it is empty). True means that the clock had moved on, even if the filter turned every
// animation down.
bool TAnimator::StepOnce(const std::function<bool(TAnimation*)>& AFilter)
{
    TAnimations& animations = Animations();
    const double now = Now();
    // The timer's ticks set LastStep too, so a call at the same clock time as a tick does nothing.
    // Written as a negation, the test also refuses a difference that is not a number.
    if (!(now - animations.LastStep > 0))
        return false;
    animations.LastStep = now;
    const TWatchedList<TAnimation> running(animations.Running);
    for (std::size_t i = running.Count(); i-- > 0;) {
        TAnimation* animation = running[i];
        const auto& list = animations.Running;
        if (animation == nullptr || std::find(list.begin(), list.end(), animation) == list.end())
            continue;
        if (!AFilter || AFilter(animation))
            animation->Advance(now);
    }
    return true;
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
    b.Property("Delay", &TAnimation::Delay, &TAnimation::SetDelay);
    b.Property("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse);
    b.Property("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation);
    b.Property("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType);
    b.Property("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse);
    b.Property("OnProcess", &TAnimation::OnProcess, &TAnimation::SetOnProcess);
    b.Property("OnFinish", &TAnimation::OnFinish, &TAnimation::SetOnFinish);
    // A copy made field by field runs as the source does once it has its parent.
    b.Field("FDuration", &TAnimation::FDuration);
    b.Field("FDelay", &TAnimation::FDelay);
    b.Field("FAutoReverse", &TAnimation::FAutoReverse);
    b.Field("FLoop", &TAnimation::FLoop);
    b.Field("FInverse", &TAnimation::FInverse);
    b.Field("FEnabled", &TAnimation::FEnabled);
    b.Field("FInterpolation", &TAnimation::FInterpolation);
    b.Field("FAnimationType", &TAnimation::FAnimationType);
    b.Field("FTrigger", &TAnimation::FTrigger);
    b.Field("FTriggerInverse", &TAnimation::FTriggerInverse);
}

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TAnimation::~TAnimation()
{
    // Inside a destructor this is TAnimation's own Stop, not a subclass's. It must run, or the
    // shared list would keep a pointer to a freed object.
    Stop();
}

// While loading, only the flag is stored: the trigger, parent or duration may not have been read
// yet. Loaded makes the start check afterwards.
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
    // Getting a parent may be the last condition an enabled animation was waiting for.
    if (!IsLoading())
        CheckStart();
}

// Unlike Start, this leaves a running animation alone instead of restarting it. An empty trigger
// always holds, so an enabled animation without one starts as soon as it has a parent outside the
// designer.
void TAnimation::CheckStart()
{
    if (FEnabled && !FRunning && !IsDesigning() && Parent() != nullptr && TriggerHolds())
        Start();
}

// Needs a parent, which CheckStart tests first. Every condition must hold, and one that names a
// missing or non-boolean property fails. Any value other than "true" stands for false, so "X=no"
// holds while X is false.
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
    // Loops over a copy, because starting an animation writes properties and runs handlers that
    // may change the parent's children.
    for (TFmxObject* child : std::vector<TFmxObject*>(parent->Children())) {
        auto* animation = dynamic_cast<TAnimation*>(child);
        if (animation == nullptr || animation->FTrigger.empty())
            continue;
        // The lambda answers false at the first matching name, which makes ForEachCondition answer
        // false; the negation therefore means that the trigger mentions the property.
        const bool named = !ForEachCondition(animation->FTrigger, [&](std::string_view name, std::string_view) {
            return !SameText(name, propertyName);
        });
        if (named)
            animation->CheckStart();
    }
}

// Starting a running animation begins it again from the top. The order matters: the times and
// FirstFrame come before the animation is listed, so that a step finds them set.
void TAnimation::Start()
{
    if (FRunning)
        Stop();
    FRunning = true;
    FStartTime = TAnimator::Now();
    FTickCount = 0;
    FDelayTime = FDelay;
    FTime = FInverse ? FDuration : 0;
    FirstFrame();
    Animations().Running.push_back(this);
    SetAnimationTimer(true);
    // Takes the step for elapsed time 0 at once rather than at the next tick. Without a delay, a
    // duration of 0 even finishes here. It comes last because the step may free the animation.
    Advance(FStartTime);
}

// Leaves the property at the value last written and does not call OnFinish; calling it on an
// animation that is not running has no effect.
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

// Works out the position afresh from the time since Start, so late or missed ticks cause no drift.
void TAnimation::Advance(double now)
{
    if (FPause)
        return;
    const double duration = FDuration;
    // With a duration of 0.2 and AutoReverse a run lasts 0.4: at 0.3 the way back has begun, and
    // the position is (0.4 - 0.3) / 0.2 = 0.5.
    const double run = FAutoReverse ? 2 * duration : duration;
    // Time before the start, as after a clock was changed, counts as 0.
    double elapsed = std::max(now - FStartTime, 0.0);
    if (FDelay > 0) {
        // Nothing moves until the delay is over; the run starts from its end then.
        if (elapsed < FDelay) {
            FDelayTime = static_cast<float>(FDelay - elapsed);
            return;
        }
        elapsed -= FDelay;
        FDelayTime = 0;
    }
    bool finished = false;
    double t;
    if (!(run > 0)) {
        // Nothing to move through: straight to the end of the run.
        finished = true;
        t = run;
    } else if (FLoop) {
        // Keeps what is left over from whole rounds: 0.5 into a run of 0.2 is 0.1 into the third
        // round. A loop with a positive run never finishes by itself.
        t = std::fmod(elapsed, run);
    } else if (elapsed >= run) {
        finished = true;
        t = run;
    } else {
        t = elapsed;
    }
    float position;
    // Avoids dividing by 0. A run without length ends at its last point, which with AutoReverse is
    // the start again.
    if (!(duration > 0))
        position = FAutoReverse ? 0.0f : 1.0f;
    else if (FAutoReverse && t > duration)
        position = float((run - t) / duration);
    else
        position = float(t / duration);
    if (FInverse)
        position = 1 - position;
    FTime = static_cast<float>(position * duration);
    FNormalizedTime = InterpolateTime(position, FInterpolation, FAnimationType);
    if (finished)
        Stop();
    // The property's setter and the handlers may free the animation or its form (the
    // animation's last step among them): nothing of it is touched then.
    const TEventWatch watch(this);
    try {
        ProcessAnimation();
        if (!watch.Survived())
            return;
        DoProcess();
    } catch (const Exception& e) {
        // A property that cannot take the value must not stop the other animations.
        if (!watch.ObjectAlive()) {
            // The object is gone, so even its class name must not be asked for.
            Log::d("<ERROR> ProcessAnimation: %s", e.Message());
            return;
        }
        // Stopped so that the same failure does not come back every frame; OnFinish is not called
        // for it.
        Stop();
        Log::d("<ERROR> %s.ProcessAnimation: %s", ClassName(), e.Message());
        return;
    }
    if (finished && watch.Survived())
        DoFinish();
}

// Used by the delta route, where FTime itself counts down when FInverse is set, so the position is
// not turned round here as it is in Advance.
void TAnimation::NormalizeTime() noexcept
{
    float position = 0;
    if (FDuration > 0)
        position = std::clamp(FTime / FDuration, 0.0f, 1.0f);
    FNormalizedTime = InterpolateTime(position, FInterpolation, FAnimationType);
}

void TAnimation::DoProcess()
{
    if (FOnProcess)
        FOnProcess(this);
}

void TAnimation::DoFinish()
{
    if (FOnFinish)
        FOnFinish(this);
}

// Moves FTime by delta and says what the caller still has to do. Waiting means nothing: the delay
// is running, or has just ended and the first frame was written here. Ended leaves FTime exactly
// on its end, so that the caller can write the final value.
TAnimation::TStep TAnimation::StepTime(float delta)
{
    // Start sets FDelayTime to the full delay. Time beyond the delay is dropped: with 0.1 left and
    // a delta of 0.15, the run still begins at its first frame.
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime > 0)
            FDelayTime -= delta;
        if (FDelayTime <= 0) {
            FDelayTime = 0;
            FTime = FInverse ? FDuration : 0;
            FirstFrame();
            NormalizeTime();
            // The property's setter may free the animation; its caller touches nothing of it
            // after a waiting step.
            const TEventWatch watch(this);
            ProcessAnimation();
            if (watch.Survived())
                DoProcess();
        }
        return TStep::Waiting;
    }
    FTime += FInverse ? -delta : delta;
    // An end is met only moving towards it: a run that starts at 0 does not end there.
    if (!FInverse && FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            if (FAutoReverse)
                FInverse = true;
            else
                FTime = 0;
        } else if (FAutoReverse && FTickCount == 0) {
            // Marks the one turn a run without Loop may make, so the next end stops it. With a
            // duration of 1 and steps of 0.6, FTime goes 0.6, 1 (turn), 0.4, 0 (ended).
            FTickCount = 1;
            FInverse = true;
        } else {
            return TStep::Ended;
        }
    } else if (FInverse && FTime <= 0) {
        FTime = 0;
        if (FLoop) {
            if (FAutoReverse)
                FInverse = false;
            else
                FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            FTickCount = 1;
            FInverse = false;
        } else {
            return TStep::Ended;
        }
    }
    return TStep::Moved;
}

// Only the delta counts; the first argument is ignored. The last step also writes its value and
// calls OnProcess before the animation stops.
void TAnimation::ProcessTick(double, double delta)
{
    if (FPause)
        return;
    const TStep step = StepTime(static_cast<float>(delta));
    if (step == TStep::Waiting)
        return;
    NormalizeTime();
    // The property's setter and the handlers may free the animation or its form.
    const TEventWatch watch(this);
    ProcessAnimation();
    if (!watch.Survived())
        return;
    DoProcess();
    if (step != TStep::Ended || !watch.Survived())
        return;
    // Stops before calling OnFinish, so the handler may start the animation again.
    Stop();
    DoFinish();
}

// ---------------------------------------------------------------------------------------
// TCustomPropertyAnimation

FMX_IMPLEMENT_CLASS(TCustomPropertyAnimation, "Fmx.Ani")
{
    b.Property("PropertyName", &TCustomPropertyAnimation::PropertyName, &TCustomPropertyAnimation::SetPropertyName);
}

void TCustomPropertyAnimation::SetPropertyName(const std::string& value)
{
    // The new path may lead elsewhere, so the property found for the old one is forgotten.
    FPath.SetPath(value);
    FInstance = nullptr;
    FRttiProperty = nullptr;
}

// Clears the old result first, so a failed search leaves both pointers null. The holder is
// whatever object the path search answers, which need not be the parent.
bool TCustomPropertyAnimation::FindProperty()
{
    FInstance = nullptr;
    FRttiProperty = nullptr;
    TObject* holder = nullptr;
    const TPropInfo* property = nullptr;
    if (Parent() == nullptr || FPath.Path().empty() || !FPath.Find(Parent(), holder, property))
        return false;
    FInstance = holder;
    FRttiProperty = property;
    return true;
}

void TCustomPropertyAnimation::Stop()
{
    TAnimation::Stop();
    // The holder is not owned and may be freed once the run is over, so its pointer is not kept.
    FInstance = nullptr;
    FRttiProperty = nullptr;
}

void TCustomPropertyAnimation::ParentChanged()
{
    // Cleared before the base call, which may start the animation under its new parent.
    FInstance = nullptr;
    FRttiProperty = nullptr;
    TAnimation::ParentChanged();
}

// ---------------------------------------------------------------------------------------
// TKey, TKeys

FMX_IMPLEMENT_CLASS(TKey, "Fmx.Ani")
{
    b.Property("Key", &TKey::Key, &TKey::SetKey);
}

FMX_IMPLEMENT_CLASS(TKeys, "Fmx.Ani") {}

void TKey::Assign(TPersistent* Source)
{
    if (auto* key = dynamic_cast<TKey*>(Source)) {
        FKey = key->FKey;
        return;
    }
    TCollectionItem::Assign(Source);
}

// Finds the two neighbouring keys around time, so the items must be in ascending order. Both ends
// count: with keys 0, 0.5 and 1, a time of 0.5 answers 0 and 0.5. An item that is not a TKey
// breaks the pair on either side of it. When nothing matches, as with fewer than two keys, Key1
// and Key2 stay untouched.
bool TKeys::FindKeys(float time, TKey*& Key1, TKey*& Key2) const
{
    // Animations search their keys every frame: each item is looked at once, and told a key
    // by its metaclass (a few pointer comparisons) rather than a dynamic_cast, which compares
    // type names on this platform.
    const TMetaClass* keyClass = TKey::StaticClass();
    TKey* previous = nullptr;
    for (int i = 0; i < Count(); ++i) {
        TCollectionItem* item = Items(i);
        auto* key = item != nullptr && item->ClassType()->InheritsFrom(keyClass) ? static_cast<TKey*>(item) : nullptr;
        if (previous != nullptr && key != nullptr && time >= previous->Key() && time <= key->Key()) {
            Key1 = previous;
            Key2 = key;
            return true;
        }
        previous = key;
    }
    return false;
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
    // Curves such as Back leave the range 0 to 1, and so does the value: from 10 to 20 at -0.088
    // it is 9.12.
    const float value = FStartValue + (FStopValue - FStartValue) * NormalizedTime();
    // The steady frame: the end of the path kept from the last one, written through the float
    // setter chosen then.
    const TPropInfo* property = nullptr;
    TObject* holder = FPath.Kept(Parent(), property);
    // The setter belongs to FTypedProperty, so it may be used only while the path still ends at
    // that property. Everything else, doubles included, goes through Write.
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
    // The setter is chosen only when the property changes, float before double, and
    // ProcessAnimation then uses that choice.
    if (property != FTypedProperty) {
        FTypedProperty = property;
        FFloat = property->Kind() == TTypeKind::tkFloat;
        FSingle = FFloat ? property->Typed<float>() : nullptr;
        FDouble = FFloat && FSingle == nullptr ? property->Typed<double>() : nullptr;
    }
    // A property that is not of a float kind is left unwritten, without an error.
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
