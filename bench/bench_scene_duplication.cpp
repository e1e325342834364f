// Duplicating a 1,000-node scene tree (transform nodes, each below a random earlier one, with
// their own positions, turns, sizes and names) through the component duplicator, next to
// building the same tree by hand: the same nodes made, named, parented and given the same
// settings. Both trees are compared node by node once per run.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fmx.Log.h"
#include "Zorvane.Segment.h"
#include "Zorvane.Utils.Duplication.h"

using namespace zorvane;

namespace {

constexpr int kNodes = 1000;

struct TNodeSpec {
    int Parent;
    fmx::TPoint3D Position;
    float Angle;
    float Width;
};

std::vector<TNodeSpec> MakeSpecs()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-10, 10);
    std::vector<TNodeSpec> specs;
    for (int i = 0; i < kNodes; ++i)
        specs.push_back({i == 0 ? -1 : std::uniform_int_distribution<int>(0, i - 1)(random),
                         {value(random), value(random), value(random)},
                         value(random) * 18,
                         1 + value(random) / 20});
    return specs;
}

// Every node owned by the root (the first node), parented as the specs say.
TZorvaneSegment* BuildByHand(fmx::TComponent* AOwner, const std::vector<TNodeSpec>& ASpecs)
{
    std::vector<TZorvaneSegment*> nodes;
    for (std::size_t i = 0; i < ASpecs.size(); ++i) {
        auto* node = fmx::Create<TZorvaneSegment>(i == 0 ? AOwner : nodes[0]);
        node->SetName("Node" + std::to_string(i));
        node->SetQualifiedName(node->Name());
        if (ASpecs[i].Parent >= 0)
            node->SetParent(nodes[std::size_t(ASpecs[i].Parent)]);
        node->Position()->SetPoint(ASpecs[i].Position);
        node->RotationAngle()->SetY(ASpecs[i].Angle);
        node->SetWidth(ASpecs[i].Width);
        nodes.push_back(node);
    }
    return nodes[0];
}

TZorvaneSegment* Duplicate(TZorvaneSegment* ASource, fmx::TComponent* AOwner)
{
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    return static_cast<TZorvaneSegment*>(duplicator->Duplicate(ASource, AOwner, {}));
}

// The same names, parents, positions, angles and sizes in the same order.
void Compare(TZorvaneSegment* AEngine, TZorvaneSegment* ABaseline)
{
    const auto& a = AEngine->Components();
    const auto& b = ABaseline->Components();
    if (a.size() != b.size())
        throw std::runtime_error("node counts differ");
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto* x = static_cast<TZorvaneSegment*>(a[i]);
        auto* y = static_cast<TZorvaneSegment*>(b[i]);
        const auto* px = dynamic_cast<fmx::TComponent*>(x->Parent());
        const auto* py = dynamic_cast<fmx::TComponent*>(y->Parent());
        if (x->Name() != y->Name() || (px ? px->Name() : "") != (py ? py->Name() : "") ||
            x->Position()->Point().X != y->Position()->Point().X ||
            x->Position()->Point().Y != y->Position()->Point().Y ||
            x->Position()->Point().Z != y->Position()->Point().Z ||
            x->RotationAngle()->Point().Y != y->RotationAngle()->Point().Y || x->Width() != y->Width() ||
            x->QualifiedName() != y->QualifiedName())
            throw std::runtime_error("node " + x->Name() + " differs");
    }
}

void BM_DuplicateSceneTree_Engine(benchmark::State& state)
{
    fmx::Log::SetSink([](std::string_view) {}); // the root's parent warning, once per copy
    const std::vector<TNodeSpec> specs = MakeSpecs();
    fmx::TObjectPtr<fmx::TComponent> sourceOwner(fmx::Create<fmx::TComponent>(nullptr));
    TZorvaneSegment* source = BuildByHand(sourceOwner.get(), specs);
    {
        fmx::TObjectPtr<fmx::TComponent> a(fmx::Create<fmx::TComponent>(nullptr));
        fmx::TObjectPtr<fmx::TComponent> b(fmx::Create<fmx::TComponent>(nullptr));
        try {
            Compare(Duplicate(source, a.get()), BuildByHand(b.get(), specs));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    for (auto _ : state) {
        fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        benchmark::DoNotOptimize(Duplicate(source, owner.get()));
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_DuplicateSceneTree_Engine)->Unit(benchmark::kMillisecond);

void BM_DuplicateSceneTree_Baseline(benchmark::State& state)
{
    const std::vector<TNodeSpec> specs = MakeSpecs();
    for (auto _ : state) {
        fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        benchmark::DoNotOptimize(BuildByHand(owner.get(), specs));
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_DuplicateSceneTree_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
