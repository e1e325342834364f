// Absolute matrices of a 1,000-node scene tree after its root moved, next to a plain loop
// that multiplies the same local matrices down the same tree (parents before children), so
// that results read as ratios. Both produce the same matrices; that is checked once per run.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Fmx.Controls3D.h"

using namespace fmx;

namespace {

constexpr int kNodes = 1000;

struct TTree {
    TObjectPtr<TComponent> Owner = MakeObject<TComponent>(nullptr);
    std::vector<TDummy*> Nodes; // pre-order: a parent comes before its children
    std::vector<int> Parents;   // index of the parent, -1 for the root
};

// Each node hangs below a random earlier one; positions and turns are random.
TTree MakeTree()
{
    TTree tree;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-10, 10);
    std::uniform_real_distribution<float> angle(0, 360);
    for (int i = 0; i < kNodes; ++i) {
        auto* node = Create<TDummy>(tree.Owner.get());
        const int parent = i == 0 ? -1 : std::uniform_int_distribution<int>(0, i - 1)(random);
        if (parent >= 0)
            node->SetParent(tree.Nodes[std::size_t(parent)]);
        node->Position()->SetPoint({position(random), position(random), position(random)});
        node->RotationAngle()->SetY(angle(random));
        tree.Nodes.push_back(node);
        tree.Parents.push_back(parent);
    }
    return tree;
}

void BM_AbsoluteMatrixAfterRootMove_Engine(benchmark::State& state)
{
    TTree tree = MakeTree();
    float x = 0;
    for (auto _ : state) {
        tree.Nodes[0]->Position()->SetX(x += 1);
        for (TDummy* node : tree.Nodes)
            benchmark::DoNotOptimize(node->AbsoluteMatrix());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_AbsoluteMatrixAfterRootMove_Engine);

void BM_AbsoluteMatrixAfterRootMove_Baseline(benchmark::State& state)
{
    TTree tree = MakeTree();
    std::vector<TMatrix3D> local(kNodes), absolute(kNodes);
    for (int i = 0; i < kNodes; ++i)
        local[std::size_t(i)] = tree.Nodes[std::size_t(i)]->LocalMatrix();
    const TMatrix3D rootRotation = tree.Nodes[0]->Quaternion().ToMatrix3D();
    TPoint3D rootPosition = tree.Nodes[0]->Position()->Point();
    auto compute = [&] {
        local[0] = rootRotation * TMatrix3D::CreateTranslation(rootPosition);
        absolute[0] = local[0];
        for (int i = 1; i < kNodes; ++i)
            absolute[std::size_t(i)] = local[std::size_t(i)] * absolute[std::size_t(tree.Parents[std::size_t(i)])];
    };

    // Same output: after the same move both give the same matrices.
    rootPosition.X += 1;
    tree.Nodes[0]->Position()->SetX(rootPosition.X);
    compute();
    for (int i = 0; i < kNodes; ++i)
        if (!(absolute[std::size_t(i)] == tree.Nodes[std::size_t(i)]->AbsoluteMatrix())) {
            state.SkipWithError("the plain loop and the scene tree disagree");
            return;
        }

    for (auto _ : state) {
        rootPosition.X += 1;
        compute();
        benchmark::DoNotOptimize(absolute.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_AbsoluteMatrixAfterRootMove_Baseline);

} // namespace

BENCHMARK_MAIN();
