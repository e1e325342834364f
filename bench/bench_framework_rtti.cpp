// Property writes as animations make them every frame ("Position.Y" of a node), against the
// same write as a plain virtual setter call measured in the same run: the float animation's
// write (its path kept, the property's typed setter) and the path looked up by name each time.
#include "Fmx.Ani.h"
#include "Fmx.Classes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class TBenchPosition : public fmx::TPersistent {
    FMX_CLASS(TBenchPosition, fmx::TPersistent)
public:
    virtual float Y() const { return FY; }
    virtual void SetY(float value) { FY = value; }

protected:
    float FY = 0;
};

FMX_IMPLEMENT_CLASS(TBenchPosition, "Bench")
{
    b.Property("Y", &TBenchPosition::Y, &TBenchPosition::SetY);
}

// A second overrider of SetY, so that the compiler cannot turn the baseline's virtual call into
// a direct call or a plain store: it has to load the target from the table and call it.
class TBenchClampedPosition : public TBenchPosition {
public:
    void SetY(float value) override { FY = value < 0 ? 0 : value; }
};

class TBenchNode : public fmx::TFmxObject {
    FMX_CLASS(TBenchNode, fmx::TFmxObject)
public:
    explicit TBenchNode(fmx::TComponent* AOwner, bool clamped = false)
        : TFmxObject(AOwner),
          FPosition(clamped ? std::make_unique<TBenchClampedPosition>() : std::make_unique<TBenchPosition>())
    {
    }
    TBenchPosition* Position() const { return FPosition.get(); }

private:
    std::unique_ptr<TBenchPosition> FPosition;
};

FMX_IMPLEMENT_CLASS(TBenchNode, "Bench")
{
    b.Property("Position", &TBenchNode::Position).Owned();
}

// The value an animation from `start` to `stop` writes at normalised time t.
float Interpolated(float start, float stop, float t)
{
    return start + (stop - start) * t;
}

// The animation's ends and normalised time, which the animation reads from its fields every
// frame: here from memory too, never folded into constants.
struct TFrame {
    float Start = 0, Stop = 10, T = 0.25f;
};

void BM_PropertyWrite_Baseline(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr, false));
    fmx::TObjectPtr<TBenchNode> clamped(fmx::Create<TBenchNode>(nullptr, true));
    TBenchNode* target = node.get();
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(clamped.get());
    // Same output: the engine's write by path lands where the setter call does.
    fmx::SetProp(target, "Position.Y", 2.5f);
    if (target->Position()->Y() != 2.5f) {
        state.SkipWithError("the write by path went elsewhere");
        return;
    }
    TFrame frame;
    benchmark::DoNotOptimize(frame);
    for (auto _ : state) {
        target->Position()->SetY(Interpolated(frame.Start, frame.Stop, frame.T));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PropertyWrite_Baseline);

// The animation's frame write, without its clock.
class TBenchAnimation : public fmx::TFloatAnimation {
public:
    using TFloatAnimation::ProcessAnimation;
    using TFloatAnimation::TFloatAnimation;
};

void BM_PropertyWrite_EngineAnimation(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr, false));
    auto* animation = fmx::Create<TBenchAnimation>(node.get());
    animation->SetParent(node.get());
    animation->SetPropertyName("Position.Y");
    animation->SetStartValue(0);
    animation->SetStopValue(10);
    for (auto _ : state) {
        animation->ProcessAnimation();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PropertyWrite_EngineAnimation);

void BM_PropertyWrite_EngineByName(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr, false));
    TFrame frame;
    benchmark::DoNotOptimize(frame);
    for (auto _ : state)
        fmx::SetProp(node.get(), "Position.Y", Interpolated(frame.Start, frame.Stop, frame.T));
}
BENCHMARK(BM_PropertyWrite_EngineByName);

} // namespace

BENCHMARK_MAIN();
