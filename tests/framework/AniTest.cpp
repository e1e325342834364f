/*
 * Drives animations, easing curves, key lookup and timers at chosen times, so the results do not
 * depend on how fast the tests run. The fixture replaces the clock of TAnimator with its own Now.
 * Animate sets up an animation and enables it, and Sample moves Now, ticks the animator and reads
 * a value. Now must therefore be set before an animation starts, since its progress counts from
 * that moment. The timer test instead starts from the real time and passes later times to the
 * firing call.
 */
#include "Fmx.Ani.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"
#include "Fmx.Timers.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace fmx;

namespace {

// The animation clock at a time the test sets.
class AniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock captures this fixture, so the previous clock is kept and put back in TearDown
        // before the fixture goes away.
        Previous = TAnimator::SetClock([this] { return Now; });
    }
    void TearDown() override
    {
        // Frees the animations first, while the clock they were started with is still in place, so
        // none stays running for the next test.
        Root.reset();
        TAnimator::SetClock(Previous);
    }

    TFloatAnimation* Animate(TFmxObject* parent, const char* path, float start, float stop, float duration,
                             bool autoReverse, bool loop, const char* trigger = "")
    {
        // Root owns the animation and frees it at the end, while the parent set below is the
        // object whose property it writes.
        auto* animation = Create<TFloatAnimation>(Root.get());
        animation->SetParent(parent);
        animation->SetPropertyName(path);
        animation->SetStartValue(start);
        animation->SetStopValue(stop);
        animation->SetDuration(duration);
        animation->SetAutoReverse(autoReverse);
        animation->SetLoop(loop);
        animation->SetTrigger(trigger);
        // Enabling comes last because it starts the run when the trigger is empty, and the run
        // should begin with all the settings above. With a trigger, the animation waits until its
        // condition holds.
        animation->SetEnabled(true);
        return animation;
    }

    // The value at each clock time, ticking the shared clock there.
    std::vector<float> Sample(const std::vector<double>& times, const std::function<float()>& read)
    {
        std::vector<float> values;
        for (double t : times) {
            // The time is set before the tick, because the tick computes the values from the
            // clock.
            Now = t;
            TAnimator::Tick();
            values.push_back(read());
        }
        return values;
    }

    // Animations enabled without changing this start at 100, so a sample time of 100.75 means 0.75
    // seconds into the run.
    double Now = 100;
    TAnimationClock Previous;
    TObjectPtr<TComponent> Root = MakeObject<TComponent>(nullptr);
};

void ExpectValues(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Ends only this helper, before the loop could index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1E-4f) << "sample " << i;
}

TEST_F(AniTest, ValueTablesAtChosenClockTimes)
{
    auto* cone = Create<TDummy>(Root.get());
    auto* torus = Create<TDummy>(Root.get());
    auto* once = Create<TDummy>(Root.get());
    auto* back = Create<TDummy>(Root.get());
    // Started at clock 100 (enabled there).
    Animate(cone, "Position.Y", -3, 3, 3, true, true);
    Animate(torus, "Position.X", 0, 360, 3, false, true);
    TFloatAnimation* single = Animate(once, "Position.Z", 5, -5, 2, false, false);
    TFloatAnimation* reversing = Animate(back, "Scale.X", 1, 3, 1, true, false);
    EXPECT_EQ(once->Position()->Z(), 5); // the start value is written at once

    // At 109.25 the run is 9.25 seconds old. The reversing loop repeats after 6 seconds, so it is
    // 0.25 seconds into its way back: 3 - 6 * 0.25 / 3 = 2.5. The plain loop repeats after 3
    // seconds and gives 360 * 0.25 / 3 = 30. The single reversing run is halfway back at 101.5,
    // which gives 2.
    const std::vector<double> times = {100, 100.75, 101.5, 103, 104.5, 106, 107.5, 109.25};
    std::vector<float> y, x, z, s;
    // Does not use Sample, because four properties have to be read after the same tick.
    for (double t : times) {
        Now = t;
        TAnimator::Tick();
        y.push_back(cone->Position()->Y());
        x.push_back(torus->Position()->X());
        z.push_back(once->Position()->Z());
        s.push_back(back->Scale()->X());
    }
    // Linear, forward then back, for ever.
    ExpectValues(y, {-3, -1.5f, 0, 3, 0, -3, 0, 2.5f});
    // Linear, starting over at each run.
    ExpectValues(x, {0, 90, 180, 0, 180, 0, 180, 30});
    // One run: it ends at the stop value and stays there.
    ExpectValues(z, {5, 1.25f, -2.5f, -5, -5, -5, -5, -5});
    EXPECT_FALSE(single->Running());
    // One run forward and back: it ends at the start value.
    ExpectValues(s, {1, 2.5f, 2, 1, 1, 1, 1, 1});
    EXPECT_FALSE(reversing->Running());
}

TEST_F(AniTest, ATriggeredAnimationStartsWhenItsParentBecomesVisible)
{
    auto* node = Create<TDummy>(Root.get());
    node->SetVisible(false);
    TFloatAnimation* animation = Animate(node, "Position.Y", 0, 10, 1, false, true, "IsVisible=true");
    EXPECT_FALSE(animation->Running());
    // Moved before the node is shown, so the run counts from 200 and not from the time the
    // animation was enabled: half a second later the value is 5.
    Now = 200;
    node->SetVisible(true);
    EXPECT_TRUE(animation->Running());
    ExpectValues(Sample({200.5}, [&] { return node->Position()->Y(); }), {5});

    // A condition on something the parent does not have never holds.
    auto* other = Create<TDummy>(Root.get());
    EXPECT_FALSE(Animate(other, "Position.Y", 0, 1, 1, false, true, "IsMouseOver=true")->Running());
    // Disabling stops the animation where it is.
    animation->SetEnabled(false);
    // A run still going would have reached 9 by 200.9, so the unchanged 5 shows that disabling
    // neither finishes nor resets the value.
    ExpectValues(Sample({200.9}, [&] { return node->Position()->Y(); }), {5});
}

TEST_F(AniTest, AnimationsFromAFormStartWhenTheTreeIsLoaded)
{
    // The reader finds the classes by the names in the text, so both must be registered before it
    // runs.
    RegisterClasses({TDummy::StaticClass(), TFloatAnimation::StaticClass()});
    // Set before the text is read, because the animation starts as part of loading and takes this
    // as its start time.
    Now = 50;
    TObjectPtr<TComponent> owner = MakeObject<TComponent>(nullptr);
    // The cone of the demo, with its animation as stored.
    auto* cone = static_cast<TDummy*>(ReadComponentFromText("object Cone: TDummy\n"
                                                            "  object FloatAnimation1: TFloatAnimation\n"
                                                            "    Enabled = True\n"
                                                            "    AutoReverse = True\n"
                                                            "    Loop = True\n"
                                                            "    PropertyName = 'Position.Y'\n"
                                                            "    StartValue = -3\n"
                                                            "    StopValue = 3\n"
                                                            "    Duration = 3\n"
                                                            "    Trigger = 'IsVisible=true'\n"
                                                            "  end\n"
                                                            "end\n",
                                                            nullptr, owner.get()));
    // The count belongs to the animator as a whole, so the exact number also relies on earlier
    // tests having left nothing running.
    EXPECT_EQ(TAnimator::RunningCount(), 1);
    // The samples are 0, 1.5 and 4.5 seconds into passes of 3 seconds: the start, the middle of
    // the way up and the middle of the way back, where the value is 0 again.
    ExpectValues(Sample({50, 51.5, 54.5}, [&] { return cone->Position()->Y(); }), {-3, 0, 0});
    owner.reset();
    EXPECT_EQ(TAnimator::RunningCount(), 0);
}

TEST_F(AniTest, APathThatDoesNotExistWritesNothing)
{
    auto* node = Create<TDummy>(Root.get());
    TFloatAnimation* animation = Animate(node, "Position.W", 0, 1, 1, false, true);
    TFloatAnimation* notFloat = Animate(node, "Visible", 0, 1, 1, false, true);
    // Called only for its tick: the value it reads is a constant that nobody looks at. Neither the
    // missing property nor the Boolean one may raise here or stop the animation.
    Sample({100.5}, [] { return 0.0f; });
    EXPECT_TRUE(animation->Running());
    EXPECT_TRUE(notFloat->Running());
    EXPECT_TRUE(node->Visible());
}

// The path is kept between frames, yet a new parent (of another class) or a new property name
// is written from the next frame on.
TEST_F(AniTest, AnimationFollowsANewParentAndANewPropertyName)
{
    auto* node = Create<TDummy>(Root.get());
    auto* camera = Create<TCamera>(Root.get());
    TFloatAnimation* animation = Animate(node, "Position.Y", 0, 10, 1, false, true);
    Sample({100.5}, [] { return 0.0f; });
    EXPECT_FLOAT_EQ(node->Position()->Y(), 5);
    animation->SetParent(camera);
    // The clock goes back here, which works because the value depends on the time since the start
    // and not on the previous tick: 0.25 * 10 = 2.5.
    Sample({100.25}, [] { return 0.0f; });
    EXPECT_FLOAT_EQ(camera->Position()->Y(), 2.5f);
    // The former parent keeps the last value written to it, since changing the parent neither
    // restores nor updates it.
    EXPECT_FLOAT_EQ(node->Position()->Y(), 5);
    animation->SetPropertyName("RotationAngle.Z");
    Sample({100.75}, [] { return 0.0f; });
    EXPECT_FLOAT_EQ(camera->RotationAngle()->Z(), 7.5f);
    EXPECT_FLOAT_EQ(camera->Position()->Y(), 2.5f);
}

// A path through an object the parent refers to (the camera's target): a new target takes the
// writes from the next frame on, and a freed one takes none (nor does its memory).
TEST_F(AniTest, AnimationWritesTheTargetOfTheMomentAndNoFreedOne)
{
    auto* camera = Create<TCamera>(Root.get());
    auto* first = Create<TDummy>(Root.get());
    auto* second = Create<TDummy>(Root.get());
    camera->SetTarget(first);
    Animate(camera, "Target.Position.X", 0, 10, 1, false, true);
    Sample({100.5}, [] { return 0.0f; });
    EXPECT_FLOAT_EQ(first->Position()->X(), 5);

    camera->SetTarget(second);
    Sample({100.25}, [] { return 0.0f; });
    EXPECT_FLOAT_EQ(second->Position()->X(), 2.5f);
    EXPECT_FLOAT_EQ(first->Position()->X(), 5);

    second->Free();
    EXPECT_EQ(camera->Target(), nullptr);
    // Ticks while the camera has no target, so the path leads nowhere and the write must be
    // skipped.
    Sample({100.75}, [] { return 0.0f; });
    camera->SetTarget(first);
    Sample({100.1}, [] { return 0.0f; });
    // The first target still held 5, so reading 0.1 * 10 = 1 proves that the writes resumed once
    // it became the target again.
    EXPECT_FLOAT_EQ(first->Position()->X(), 1);
}

// Suspensions are counted: the timer ticks again only when the last one is resumed, and only
// while an animation runs.
TEST_F(AniTest, SuspendedTimerWaitsForEveryResume)
{
    auto* node = Create<TDummy>(Root.get());
    TFloatAnimation* animation = Animate(node, "Position.X", 0, 1, 1, false, true);
    EXPECT_TRUE(TAnimator::TimerEnabled());
    TAnimator::SuspendTimer();
    TAnimator::SuspendTimer();
    EXPECT_FALSE(TAnimator::TimerEnabled());
    TAnimator::ResumeTimer();
    EXPECT_FALSE(TAnimator::TimerEnabled());
    TAnimator::ResumeTimer();
    EXPECT_TRUE(TAnimator::TimerEnabled());
    TAnimator::ResumeTimer(); // one too many: no effect
    TAnimator::SuspendTimer();
    // One suspension is enough to stop the timer, which shows that the surplus resume above did
    // not push the count below zero.
    EXPECT_FALSE(TAnimator::TimerEnabled());
    animation->Stop();
    TAnimator::ResumeTimer();
    EXPECT_FALSE(TAnimator::TimerEnabled()); // nothing runs
    // No suspension is left at this point, so starting an animation is enough to switch the timer
    // on again.
    animation->Start();
    EXPECT_TRUE(TAnimator::TimerEnabled());
}

// Delay holds the start value back; Inverse runs from the stop value; the curve eases the run's
// position; the finish event follows the last step of a run.
TEST_F(AniTest, DelayInverseAndEasingShapeTheRun)
{
    auto* delayed = Create<TDummy>(Root.get());
    auto* inverse = Create<TDummy>(Root.get());
    auto* eased = Create<TDummy>(Root.get());
    TFloatAnimation* wait = Animate(delayed, "Position.X", 0, 10, 1, false, false);
    // Animate has already started the run, so it is stopped and started again for the delay to
    // apply from the beginning. The other two animations are handled the same way.
    wait->Stop();
    wait->SetDelay(0.5f);
    wait->Start();
    TFloatAnimation* back = Animate(inverse, "Position.X", 0, 10, 1, false, false);
    back->Stop();
    back->SetInverse(true);
    back->Start();
    TFloatAnimation* ease = Animate(eased, "Position.X", 0, 10, 1, false, false);
    ease->Stop();
    ease->SetInterpolation(TInterpolationType::Quadratic);
    ease->SetAnimationType(TAnimationType::Out);
    ease->Start();
    // With a delay of 0.5, the moving part lasts from 100.5 to 101.5, so 101 is its middle and
    // gives 5.
    const std::vector<double> times = {100.25, 100.5, 101, 101.5};
    ExpectValues(Sample(times, [&] { return delayed->Position()->X(); }), {0, 0, 5, 10});
    // The samples above ran the clock past the end of this animation, so it is restarted at 100.
    // Going from 10 to 0, it stands at 7.5 after a quarter of its run.
    Now = 100;
    back->Start();
    ExpectValues(Sample({100.25, 101}, [&] { return inverse->Position()->X(); }), {7.5f, 0});
    int finished = 0;
    // Attached after the first run has ended, so only the second is counted. The sample at 102
    // lies beyond the end and must not report it again.
    ease->SetOnFinish([&](TObject*) { ++finished; });
    Now = 100;
    ease->Start();
    // Quadratic easing out gives 1 - (1 - 0.5)² = 0.75 at half time, hence 7.5.
    ExpectValues(Sample({100.5, 101, 102}, [&] { return eased->Position()->X(); }), {7.5f, 10, 10});
    EXPECT_EQ(finished, 1);
}

TEST(AnimationCurves, EndsStayFixedAndOutMirrorsIn)
{
    for (int type = 0; type < InterpolationTypeCount; ++type) {
        const auto interpolation = static_cast<TInterpolationType>(type);
        for (TAnimationType kind : {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut}) {
            EXPECT_NEAR(InterpolateTime(0, interpolation, kind), 0, 1E-6f) << type;
            EXPECT_NEAR(InterpolateTime(1, interpolation, kind), 1, 1E-6f) << type;
        }
        // Easing out is easing in turned around: the value at 0.3 must equal one minus the
        // easing-in value at 1 - 0.3 = 0.7.
        EXPECT_NEAR(InterpolateTime(0.3f, interpolation, TAnimationType::Out),
                    1 - InterpolateTime(0.7f, interpolation, TAnimationType::In), 1E-6f)
            << type;
    }
    EXPECT_FLOAT_EQ(InterpolateTime(0.3f, TInterpolationType::Linear, TAnimationType::InOut), 0.3f);
    EXPECT_FLOAT_EQ(InterpolateTime(0.5f, TInterpolationType::Cubic, TAnimationType::In), 0.125f);
}

TEST(AnimationKeys, FindTheFirstEnclosingPair)
{
    TObjectPtr<TKeys> keys = MakeObject<TKeys>(TKey::StaticClass());
    TKey* first = nullptr;
    TKey* second = nullptr;
    // An empty collection has no pair to offer, so the search reports false instead of raising.
    EXPECT_FALSE(keys->FindKeys(0, first, second));
    for (float time : {0.0f, 0.5f, 0.5f, 1.0f})
        static_cast<TKey*>(keys->Add())->SetKey(time);
    // The key times are 0, 0.5, 0.5 and 1. Time 0.5 belongs to the pair 0 and 1, the first to
    // enclose it, so the zero-length pair 1 and 2 is not returned. Time 0.75 falls between keys 2
    // and 3.
    const std::vector<std::pair<float, int>> rows = {{0, 0}, {0.25f, 0}, {0.5f, 0}, {0.75f, 2}, {1, 2}};
    for (const auto& [time, index] : rows) {
        ASSERT_TRUE(keys->FindKeys(time, first, second)) << time;
        EXPECT_EQ(first->Index(), index) << time;
        EXPECT_EQ(second->Index(), index + 1) << time;
    }
    EXPECT_FALSE(keys->FindKeys(1.5f, first, second));
    EXPECT_FALSE(keys->FindKeys(-0.1f, first, second));
}

TEST(Timers, FireWhenDueOnceAndWithoutCatchingUp)
{
    TObjectPtr<TComponent> owner = MakeObject<TComponent>(nullptr);
    auto* timer = Create<TTimer>(owner.get());
    int fired = 0;
    const double start = TTimer::Now();
    timer->SetInterval(100);
    timer->SetOnTimer([&](TObject*) { ++fired; });
    // The due time is asked of all timers together, so it is this timer's own only while no other
    // timer is due earlier. The interval of 100 means 0.1 seconds, and the upper bound of 0.2
    // leaves room for a slow machine.
    const double due = TTimer::NextDueTime();
    EXPECT_GE(due, start + 0.1);
    EXPECT_LT(due, start + 0.2);
    EXPECT_FALSE(TTimer::FireDueTimers(due - 0.01));
    EXPECT_TRUE(TTimer::FireDueTimers(due + 1.0)); // late by ten intervals: one tick
    EXPECT_EQ(fired, 1);
    // The next interval counts from the time of the late call, not from the missed due time: due +
    // 1.0 + 0.1.
    EXPECT_NEAR(TTimer::NextDueTime(), due + 1.1, 1E-9);
    timer->SetEnabled(false);
    EXPECT_FALSE(TTimer::FireDueTimers(due + 5));
    EXPECT_EQ(fired, 1);

    // A timer that frees itself in its handler, next to one that keeps going.
    auto* once = Create<TTimer>(owner.get());
    auto* other = Create<TTimer>(owner.get());
    int otherFired = 0;
    once->SetOnTimer([&](TObject*) { once->Free(); });
    other->SetOnTimer([&](TObject*) { ++otherFired; });
    // Neither timer sets an interval, so both run on the default one, which two seconds must
    // cover. Both handlers run in this single call, one of them freeing its own timer.
    EXPECT_TRUE(TTimer::FireDueTimers(TTimer::Now() + 2));
    EXPECT_EQ(otherFired, 1);
    // Of the three timers created, only the one that freed itself is gone. The disabled one still
    // belongs to the owner.
    EXPECT_EQ(owner->ComponentCount(), 2);
}

} // namespace
