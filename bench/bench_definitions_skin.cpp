// Normalising and then checking the joint weights of a skin of 50,000 vertices, four influences a
// vertex spread over 60 linked joints, against a plain loop over a per-vertex table of the same
// weights in the same run. Both start from the same unnormalised weights each time and end with
// the same normalised ones (compared once before timing). Beside them, a plain loop over the
// skin's own per-joint arrays, for the floor of that layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Skins.h"

using namespace zorvane;

namespace {

constexpr std::int32_t VertexCount = 50000;
constexpr int JointCount = 60;
constexpr int Influences = 4;
constexpr double Tolerance = 1e-5;

struct TInfluence {
    std::array<int, Influences> Joint; // ascending, as the skin's reference order meets them
    std::array<float, Influences> Weight;
};

struct TFixture {
    TFixture() : Mesh(nullptr), Controller(&Mesh)
    {
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, VertexCount);
        Mesh.SetVertices(&vertices);
        Controller.SetSkin(std::make_unique<TSkinDef>(&Controller));
        TSkinDef& skin = *Controller.Skin();
        for (int j = 0; j < JointCount; ++j) {
            Joints.push_back(std::make_unique<TJointDef>(nullptr));
            skin.LinkJoint(Joints.back().get());
        }
        skin.Skeletons().push_back(new TJointRefDef(Joints.front().get(), &Controller, true));

        std::mt19937 random(11);
        std::uniform_real_distribution<float> weight(0.05f, 1);
        std::vector<int> order(JointCount);
        for (int j = 0; j < JointCount; ++j)
            order[std::size_t(j)] = j;
        Table.resize(VertexCount);
        for (std::int32_t v = 0; v < VertexCount; ++v) {
            std::shuffle(order.begin(), order.end(), random);
            TInfluence& influence = Table[std::size_t(v)];
            std::copy_n(order.begin(), Influences, influence.Joint.begin());
            std::sort(influence.Joint.begin(), influence.Joint.end());
            for (int k = 0; k < Influences; ++k) {
                influence.Weight[std::size_t(k)] = weight(random);
                TJointRefDef& ref = *skin.LinkedJoints()[std::size_t(influence.Joint[std::size_t(k)])];
                ref.Indices().push_back(v);
                ref.Weights().push_back(influence.Weight[std::size_t(k)]);
            }
        }
        for (const auto& ref : skin.LinkedJoints())
            Original.push_back(ref->Weights());
        OriginalTable = Table;
    }

    void ResetSkin()
    {
        const auto& linked = Controller.Skin()->LinkedJoints();
        for (std::size_t j = 0; j < linked.size(); ++j)
            std::copy(Original[j].begin(), Original[j].end(), linked[j]->Weights().begin());
    }

    void RunSkin()
    {
        ResetSkin();
        Controller.Skin()->NormalizeJointVertexWeights(Tolerance);
        if (Controller.Skin()->CheckMeshVerticesToBeAttachedCorrectly(Tolerance) != 0)
            throw std::runtime_error("skin check failed");
    }

    static bool SumsToOne(float sum) { return fmx::SameValue(std::fabs(static_cast<double>(sum)), 1.0, Tolerance); }

    // The same work on a table of four weights a vertex.
    void RunTable()
    {
        std::copy(OriginalTable.begin(), OriginalTable.end(), Table.begin());
        for (TInfluence& influence : Table) {
            float sum = 0;
            for (float w : influence.Weight)
                sum += w;
            if (SumsToOne(sum))
                continue;
            const float divisor = std::fabs(sum);
            std::array<float, Influences> scaled;
            float scaledSum = 0;
            for (int k = 0; k < Influences; ++k) {
                scaled[std::size_t(k)] = influence.Weight[std::size_t(k)] / divisor;
                scaledSum += scaled[std::size_t(k)];
            }
            if (!(divisor > 0) || !SumsToOne(scaledSum))
                throw std::runtime_error("table normalisation failed");
            influence.Weight = scaled;
        }
        for (const TInfluence& influence : Table) {
            float sum = 0;
            for (float w : influence.Weight)
                sum += w;
            if (!SumsToOne(sum))
                throw std::runtime_error("table check failed");
        }
    }

    // The same work as a plain loop over the skin's own per-joint arrays: each vertex's sum
    // gathered from the references, its weights divided by it, the sums gathered again for the
    // check. The floor of that layout (a vertex's entries lie in several arrays), next to the
    // table's.
    void RunPerJoint()
    {
        ResetSkin();
        const auto& linked = Controller.Skin()->LinkedJoints();
        const auto gather = [&] {
            Sums.assign(VertexCount, 0.0f);
            for (const auto& ref : linked)
                for (std::size_t n = 0; n < ref->Indices().size(); ++n)
                    Sums[std::size_t(ref->Indices()[n])] += ref->Weights()[n];
        };
        gather();
        for (float& sum : Sums)
            sum = SumsToOne(sum) ? 1.0f : std::fabs(sum); // a weight divided by 1 stays
        for (const auto& ref : linked)
            for (std::size_t n = 0; n < ref->Indices().size(); ++n)
                ref->Weights()[n] /= Sums[std::size_t(ref->Indices()[n])];
        gather();
        for (float sum : Sums)
            if (!SumsToOne(sum))
                throw std::runtime_error("per-joint check failed");
    }

    bool SameOutput()
    {
        RunSkin();
        RunTable();
        std::vector<std::size_t> next(JointCount, 0);
        const auto& linked = Controller.Skin()->LinkedJoints();
        for (const TInfluence& influence : Table)
            for (int k = 0; k < Influences; ++k) {
                const auto j = std::size_t(influence.Joint[std::size_t(k)]);
                if (linked[j]->Weights()[next[j]++] != influence.Weight[std::size_t(k)])
                    return false;
            }
        // The per-joint loop ends with the skin's weights too.
        std::vector<std::vector<float>> engine;
        for (const auto& ref : linked)
            engine.push_back(ref->Weights());
        RunPerJoint();
        for (std::size_t j = 0; j < linked.size(); ++j)
            if (linked[j]->Weights() != engine[j])
                return false;
        return true;
    }

    std::vector<std::unique_ptr<TJointDef>> Joints;
    TMeshDef Mesh;
    TControllerDef Controller;
    std::vector<std::vector<float>> Original;
    std::vector<TInfluence> Table;
    std::vector<TInfluence> OriginalTable;
    std::vector<float> Sums;
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

void BM_SkinNormalizeAndCheck_Engine(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    if (!fixture.SameOutput()) {
        state.SkipWithError("skin and table disagree");
        return;
    }
    for (auto _ : state)
        fixture.RunSkin();
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinNormalizeAndCheck_Engine)->Unit(benchmark::kMillisecond);

void BM_SkinNormalizeAndCheck_Baseline(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    for (auto _ : state) {
        fixture.RunTable();
        benchmark::DoNotOptimize(fixture.Table.data());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinNormalizeAndCheck_Baseline)->Unit(benchmark::kMillisecond);

// Measured for its own sake (not a pair): the plain per-joint loop.
void BM_SkinNormalizeAndCheckPerJointLoop(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    for (auto _ : state)
        fixture.RunPerJoint();
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinNormalizeAndCheckPerJointLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
