// Property writes as property animations make them every frame ("Position.Y" of a node),
// against a plain virtual setter call measured in the same run: the typed accessor resolved
// once, the typed value through the resolved property, and the full path look-up each time.
#include "Fmx.Classes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class TBenchPosition : public fmx::TPersistent
{
    FMX_CLASS(TBenchPosition, fmx::TPersistent)
public:
    virtual float Y() const { return FY; }
    virtual void SetY(float value) { FY = value; }

private:
    float FY = 0;
};

FMX_IMPLEMENT_CLASS(TBenchPosition, "Bench")
{
    b.Property("Y", &TBenchPosition::Y, &TBenchPosition::SetY);
}

class TBenchNode : public fmx::TComponent
{
    FMX_CLASS(TBenchNode, fmx::TComponent)
public:
    explicit TBenchNode(fmx::TComponent* AOwner) : TComponent(AOwner), FPosition(std::make_unique<TBenchPosition>()) {}
    TBenchPosition* Position() const { return FPosition.get(); }

private:
    std::unique_ptr<TBenchPosition> FPosition;
};

FMX_IMPLEMENT_CLASS(TBenchNode, "Bench")
{
    b.Property("Position", &TBenchNode::Position);
}

void BM_Baseline_VirtualSetter(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr));
    TBenchPosition* position = node->Position();
    benchmark::DoNotOptimize(position);
    float value = 0;
    for (auto _ : state) {
        position->SetY(value += 0.5f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Baseline_VirtualSetter);

void BM_Property_TypedAccessor(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr));
    fmx::TObject* holder = nullptr;
    const fmx::TPropInfo* property = nullptr;
    fmx::FindPropPath(node.get(), "Position.Y", holder, property);
    const fmx::TTypedAccessor<float>* accessor = property->Typed<float>();
    float value = 0;
    for (auto _ : state) {
        accessor->Set(holder, value += 0.5f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Property_TypedAccessor);

void BM_Property_TypedValue(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr));
    fmx::TObject* holder = nullptr;
    const fmx::TPropInfo* property = nullptr;
    fmx::FindPropPath(node.get(), "Position.Y", holder, property);
    float value = 0;
    for (auto _ : state) {
        property->SetValue(holder, fmx::TValue::From(value += 0.5f));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Property_TypedValue);

void BM_Property_PathEachTime(benchmark::State& state)
{
    fmx::TObjectPtr<TBenchNode> node(fmx::Create<TBenchNode>(nullptr));
    float value = 0;
    for (auto _ : state)
        fmx::SetProp(node.get(), "Position.Y", value += 0.5f);
}
BENCHMARK(BM_Property_PathEachTime);

} // namespace

BENCHMARK_MAIN();
