#pragma once
// Property animations. A TFloatAnimation is a child of the object it animates and writes a
// float property of it, named by a dotted path ("Position.Y", "RotationAngle.X"), through
// the property registry.
//
// Timing: started at clock time t0, an animation is at elapsed time e = now - t0. One run
// takes Duration seconds, or twice that with AutoReverse (forward, then back). With Loop it
// repeats for ever; without, it stops at the end of its run, leaving the end value (StopValue,
// or StartValue after an AutoReverse run). The value moves linearly between StartValue and
// StopValue.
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

namespace fmx {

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

    bool Running() const noexcept { return FRunning; }
    void Start();
    // Stops where the animation is.
    void Stop();
    // Elapsed seconds since the start, by the animation clock.
    double CurrentTime() const;
    // Where in the run the animation stands, 0 (StartValue) to 1 (StopValue).
    float NormalizedTime() const noexcept { return FNormalizedTime; }

    void Loaded() override;

    // Runs the triggers of the parent's animations that name the property.
    static void StartTriggerAnimation(TFmxObject* parent, std::string_view propertyName);

protected:
    // Puts the animated property at NormalizedTime.
    virtual void ProcessAnimation() = 0;
    void ParentChanged() override;

private:
    friend class TAnimator;
    // Moves the animation to the clock time `now`; stops it at the end of a run without Loop.
    void Advance(double now);
    bool TriggerHolds() const;
    void CheckStart();

    float FDuration = 0.2f;
    bool FAutoReverse = false;
    bool FLoop = false;
    bool FEnabled = false;
    std::string FTrigger;
    bool FRunning = false;
    double FStartTime = 0;
    float FNormalizedTime = 0;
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
};

} // namespace fmx
