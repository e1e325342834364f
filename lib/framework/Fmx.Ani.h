#pragma once
// Property animations. A TFloatAnimation is a child of the object it animates and writes a
// float property of it, named by a dotted path ("Position.Y", "RotationAngle.X"), through
// the property registry.
//
// Timing: started at clock time t0, an animation is at elapsed time e = now - t0. One run
// takes Duration seconds, or twice that with AutoReverse (forward, then back). With Loop it
// repeats for ever; without, it stops at the end of its run, leaving the end value (StopValue,
// or StartValue after an AutoReverse run). The value moves linearly between StartValue and
// StopValue. Delay holds a run back by that many seconds after its start; Inverse runs it
// from the end to the start; Interpolation and AnimationType ease the run's position.
//
// Animations can also be stepped by time differences instead of the clock (ProcessTick, and
// subclasses that step themselves while frames are baked): Time, DelayTime and TickCount are
// that state.
//
// Every running animation is driven by one shared animation clock: the animator ticks
// (Tick) 60 times a second from a timer of the message loop and puts each running animation
// at the clock's time. Tests replace the clock and call Tick themselves.
//
// Triggers: Trigger holds conditions "Name=Value" separated by ";" on the parent. An enabled
// animation with a trigger starts when all of them hold: when the tree it belongs to has been
// loaded or it is enabled, and again when the parent's property changes (the parent calls
// StartTriggerAnimation). The only condition the controls offer is IsVisible (the parent's
// Visible); a condition on anything else never holds. Without a trigger, an enabled animation
// starts as soon as it is loaded or enabled.

#include <functional>
#include <string>
#include <string_view>

#include "Fmx.Classes.h"
#include "Fmx.Interpolation.h"

namespace fmx {

// Which end of a curve eases: In (the start), Out (the end) or both.
FMX_DEFINE_ENUM(TAnimationType, In, Out, InOut)

// The eased position of t (0 to 1) on the curve; Linear is t itself.
float InterpolateTime(float t, TInterpolationType interpolation, TAnimationType animationType);

class TAnimation : public TFmxObject {
    FMX_CLASS(TAnimation, TFmxObject)
public:
    explicit TAnimation(TComponent* AOwner);
    ~TAnimation() override;

    // Seconds; 0.2 by default.
    float Duration() const noexcept { return FDuration; }
    void SetDuration(float value) noexcept { FDuration = value; }
    bool AutoReverse() const noexcept { return FAutoReverse; }
    void SetAutoReverse(bool value) noexcept { FAutoReverse = value; }
    bool Loop() const noexcept { return FLoop; }
    void SetLoop(bool value) noexcept { FLoop = value; }
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value);
    const std::string& Trigger() const noexcept { return FTrigger; }
    void SetTrigger(const std::string& value) { FTrigger = value; }

    // Seconds the animation waits after a start before it moves.
    float Delay() const noexcept { return FDelay; }
    void SetDelay(float value) noexcept { FDelay = value; }
    // Runs from the end to the start.
    bool Inverse() const noexcept { return FInverse; }
    void SetInverse(bool value) noexcept { FInverse = value; }
    TInterpolationType Interpolation() const noexcept { return FInterpolation; }
    void SetInterpolation(TInterpolationType value) noexcept { FInterpolation = value; }
    TAnimationType AnimationType() const noexcept { return FAnimationType; }
    void SetAnimationType(TAnimationType value) noexcept { FAnimationType = value; }
    const std::string& TriggerInverse() const noexcept { return FTriggerInverse; }
    void SetTriggerInverse(const std::string& value) { FTriggerInverse = value; }
    bool Pause() const noexcept { return FPause; }
    void SetPause(bool value) noexcept { FPause = value; }
    // After every step that put the property; after the step that ends a run.
    const TNotifyEvent& OnProcess() const noexcept { return FOnProcess; }
    void SetOnProcess(const TNotifyEvent& value) { FOnProcess = value; }
    const TNotifyEvent& OnFinish() const noexcept { return FOnFinish; }
    void SetOnFinish(const TNotifyEvent& value) { FOnFinish = value; }

    bool Running() const noexcept { return FRunning; }
    virtual void Start();
    // Stops where the animation is.
    virtual void Stop();
    // Elapsed seconds since the start, by the animation clock.
    double CurrentTime() const;
    // Where in the run the animation stands, 0 (StartValue) to 1 (StopValue), eased by
    // Interpolation and AnimationType.
    float NormalizedTime() const noexcept { return FNormalizedTime; }

    // The time within the run (0 to Duration), the delay still to wait and the count of runs
    // turned at an end: the state of a step by time differences (ProcessTick, and animations
    // that step themselves).
    float Time() const noexcept { return FTime; }
    void SetTime(float value) noexcept { FTime = value; }
    float DelayTime() const noexcept { return FDelayTime; }
    void SetDelayTime(float value) noexcept { FDelayTime = value; }
    int TickCount() const noexcept { return FTickCount; }
    void SetTickCount(int value) noexcept { FTickCount = value; }

    // One step by a time difference (not by the clock): waits out the delay, moves Time by
    // delta (backwards with Inverse), turns or ends the run at either end as Loop and
    // AutoReverse say, puts the property and fires the events.
    void ProcessTick(double time, double delta);

    void Loaded() override;

    // Runs the triggers of the parent's animations that name the property.
    static void StartTriggerAnimation(TFmxObject* parent, std::string_view propertyName);

protected:
    // Puts the animated property at NormalizedTime.
    virtual void ProcessAnimation() = 0;
    // Runs when a run starts, before its first step.
    virtual void FirstFrame() {}
    void ParentChanged() override;
    // NormalizedTime from Time: Time over Duration within 0 to 1, eased; 0 without a duration.
    void NormalizeTime() noexcept;
    void DoProcess();
    void DoFinish();
    enum class TStep : std::uint8_t { Waiting, Moved, Ended };
    // The delay and time rules of a step by a time difference. Waiting: the delay is still
    // being waited out (the step that ends it puts the first frame and fires OnProcess).
    // Otherwise Time moved by delta (backwards with Inverse); an end is met only moving towards
    // it, and turns the run as Loop and AutoReverse say; Ended: a run without Loop is over.
    TStep StepTime(float delta);

private:
    friend class TAnimator;
    // Moves the animation to the clock time `now`; stops it at the end of a run without Loop.
    void Advance(double now);
    bool TriggerHolds() const;
    void CheckStart();

    float FDuration = 0.2f;
    float FDelay = 0;
    bool FAutoReverse = false;
    bool FLoop = false;
    bool FInverse = false;
    bool FPause = false;
    bool FEnabled = false;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    TAnimationType FAnimationType = TAnimationType::In;
    std::string FTrigger;
    std::string FTriggerInverse;
    TNotifyEvent FOnProcess;
    TNotifyEvent FOnFinish;
    bool FRunning = false;
    double FStartTime = 0;
    float FNormalizedTime = 0;
    float FTime = 0;
    float FDelayTime = 0;
    int FTickCount = 0;
};

// An animation of a property of its parent named by a dotted path; the path is resolved when
// first needed and again after a stop.
class TCustomPropertyAnimation : public TAnimation {
    FMX_CLASS(TCustomPropertyAnimation, TAnimation)
public:
    explicit TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

    const std::string& PropertyName() const noexcept { return FPath.Path(); }
    void SetPropertyName(const std::string& value);
    void Stop() override;

protected:
    // The property the path leads to from the parent and the object that holds it; false (both
    // none) when the parent has no such path.
    bool FindProperty();
    void ParentChanged() override;

    TObject* FInstance = nullptr;
    const TPropInfo* FRttiProperty = nullptr;

private:
    TPropPath FPath;
};

// A key of a key animation: its place in the run, 0 to 1.
class TKey : public TCollectionItem {
    FMX_CLASS(TKey, TCollectionItem)
public:
    explicit TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}
    float Key() const noexcept { return FKey; }
    void SetKey(float value) noexcept { FKey = value; }
    // From another key: its time.
    void Assign(TPersistent* Source) override;

private:
    float FKey = 0;
};

class TKeys : public TCollection {
    FMX_CLASS(TKeys, TCollection)
public:
    explicit TKeys(TClass ItemClass) : TCollection(ItemClass) {}
    // The first pair of neighbouring keys (in collection order) whose times enclose `time`;
    // false with fewer than two keys or none enclosing it.
    bool FindKeys(float time, TKey*& Key1, TKey*& Key2) const;
};

class TFloatAnimation : public TAnimation {
    FMX_CLASS(TFloatAnimation, TAnimation)
public:
    explicit TFloatAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

    const std::string& PropertyName() const noexcept { return FPath.Path(); }
    void SetPropertyName(const std::string& value) { FPath.SetPath(value); }
    float StartValue() const noexcept { return FStartValue; }
    void SetStartValue(float value) noexcept { FStartValue = value; }
    float StopValue() const noexcept { return FStopValue; }
    void SetStopValue(float value) noexcept { FStopValue = value; }

protected:
    // Writes the value to the parent's property; a path the parent does not have, or a
    // property that is no float, writes nothing.
    void ProcessAnimation() override;

private:
    // Writes the value wherever the path leads now. Kept out of ProcessAnimation, whose
    // steady frame then needs no stack frame of its own.
    [[gnu::noinline]] void Write(float value);

    // The path is looked up once, and the typed setter of the property it leads to is kept:
    // the write costs the getter calls along the path (none for owned sub-objects such as
    // Position) and one setter call per frame.
    TPropPath FPath;
    const TPropInfo* FTypedProperty = nullptr;
    bool FFloat = false;
    const TTypedAccessor<float>* FSingle = nullptr;
    const TTypedAccessor<double>* FDouble = nullptr;
    float FStartValue = 0;
    float FStopValue = 0;
};

using TAnimationClock = std::function<double()>;

// The shared animation clock and the list of running animations.
class TAnimator {
public:
    // Frames a second of the animation timer.
    static constexpr int FrameRate = 60;
    // Seconds on the animation clock (the timers' clock unless replaced).
    static double Now();
    // Replaces the clock (none restores the default); answers the previous one.
    static TAnimationClock SetClock(TAnimationClock clock);
    // Puts every running animation at the clock's time.
    static void Tick();
    static int RunningCount() noexcept;

    // Stops the animation timer until every suspension has been resumed. Code that steps
    // animations itself (a bake) suspends it; the count lets overlapping users resume in any
    // order without one of them switching it on under another. Main thread only.
    static void SuspendTimer();
    static void ResumeTimer();
    // The timer is ticking: an animation runs and nobody holds it suspended.
    static bool TimerEnabled() noexcept;

    // One step taken by hand: the delta is the clock's time since the animator's previous
    // step (by hand or by the timer); nothing happens when it is 0 or less. Every running
    // animation that AFilter lets through (all without one), from the last started to the
    // first, is put at the clock's time. Answers whether a step was taken.
    static bool StepOnce(const std::function<bool(TAnimation*)>& AFilter = {});
};

} // namespace fmx
