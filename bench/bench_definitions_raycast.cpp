// Picking a mesh of 100k triangles: building its octree plus 10,000 ray casts through it,
// against the same 10,000 ray casts walking every triangle, in the same run. Both answer
// through the mesh definition's RayCastIntersect, and every ray's two answers must agree.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "BenchSmoke.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

// The smoke run's rays and sphere are small enough for the walk over every triangle to take a
// few milliseconds.
const int kRays = zvbench::FullOrSmoke(10000, 300);

// A lumpy sphere of rings x segments x 2 triangles (158 x 316 x 2 = 99,856) facing outwards,
// its radius varied so that the triangles are not all alike.
std::unique_ptr<TMeshDef> MakeMesh()
{
    const int rings = zvbench::FullOrSmoke(158, 20), segments = zvbench::FullOrSmoke(316, 40);
    auto mesh = std::make_unique<TMeshDef>(nullptr);
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, (rings + 1) * segments);
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double theta = std::numbers::pi * r / rings, phi = 2 * std::numbers::pi * s / segments;
            const double radius = 10 + 0.5 * std::sin(5 * theta) * std::cos(7 * phi);
            vertices.SetVertices(r * segments + s,
                                 TPoint3D(static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                          static_cast<float>(radius * std::cos(theta)),
                                          static_cast<float>(radius * std::sin(theta) * std::sin(phi))));
        }
    mesh->SetVertices(&vertices);
    std::vector<std::uint32_t> indices;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const auto a = static_cast<std::uint32_t>(r * segments + s);
            const auto b = static_cast<std::uint32_t>(r * segments + (s + 1) % segments);
            const auto c = a + segments, d = b + segments;
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    return mesh;
}

struct TRay {
    TPoint3D Pos, Dir;
};

// From a sphere of radius 30 around the mesh towards points within radius 12 of its centre:
// most rays hit, some pass by.
std::vector<TRay> MakeRays()
{
    std::mt19937 random(3);
    std::normal_distribution<float> n;
    std::uniform_real_distribution<float> u(0, 1);
    const auto onSphere = [&](float radius) { return TPoint3D(n(random), n(random), n(random)).Normalize() * radius; };
    std::vector<TRay> rays(kRays);
    for (TRay& ray : rays) {
        ray.Pos = onSphere(30);
        ray.Dir = onSphere(12 * std::cbrt(u(random))) - ray.Pos;
    }
    return rays;
}

struct TAnswer {
    bool Hit = false;
    TPoint3D Point, Normal;
};

struct TFixture {
    std::unique_ptr<TMeshDef> Mesh = MakeMesh();
    std::vector<TRay> Rays = MakeRays();
    // A pick as the scene does it: through the node's matrices.
    TMatrix3D MeshMatrix = TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({1, 2, 3});
    // The answers of the last run each way.
    std::vector<TAnswer> Plain, Tree;

    void CastAll(std::vector<TAnswer>& AAnswers)
    {
        AAnswers.resize(Rays.size());
        for (std::size_t i = 0; i < Rays.size(); ++i) {
            const TRay& ray = Rays[i];
            TAnswer& a = AAnswers[i];
            a.Hit = Mesh->RayCastIntersect(ray.Pos * MeshMatrix, (fmx::TVector3D(ray.Dir, 0) * MeshMatrix).ToPoint3D(),
                                           MeshMatrix, TMatrix3D::Identity, a.Point, a.Normal);
        }
    }
    // The same hits at the same points both ways.
    bool Agree() const
    {
        for (std::size_t i = 0; i < Rays.size(); ++i) {
            const TAnswer &p = Plain[i], &t = Tree[i];
            if (p.Hit != t.Hit || (p.Hit && (p.Point.Distance(t.Point) > 1e-3f || p.Normal.Distance(t.Normal) > 1e-3f)))
                return false;
        }
        return true;
    }
};

TFixture& Fixture()
{
    static TFixture fixture;
    return fixture;
}

int Hits(const std::vector<TAnswer>& AAnswers)
{
    int hits = 0;
    for (const TAnswer& a : AAnswers)
        hits += a.Hit;
    return hits;
}

// Baseline: every ray tested against every triangle.
void BM_Raycast_Baseline(benchmark::State& state)
{
    TFixture& f = Fixture();
    f.Mesh->ReleaseBVH();
    for (auto _ : state)
        f.CastAll(f.Plain);
    state.counters["hits"] = Hits(f.Plain);
}
BENCHMARK(BM_Raycast_Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);

// The octree built anew, then the same rays through it; checked against the baseline's
// answers (made here when the baseline did not run).
void BM_Raycast_Engine(benchmark::State& state)
{
    TFixture& f = Fixture();
    for (auto _ : state) {
        f.Mesh->UpdateBVH();
        f.CastAll(f.Tree);
    }
    state.counters["hits"] = Hits(f.Tree);
    f.Mesh->ReleaseBVH();
    if (f.Plain.empty())
        f.CastAll(f.Plain);
    if (!f.Agree())
        state.SkipWithError("the octree and the walk over every triangle disagree");
}
BENCHMARK(BM_Raycast_Engine)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

// The build alone. It casts no ray, but reports the counter every benchmark of the program
// reports: the CSV reporter takes its columns from the first benchmark that runs, which under
// random interleaving may be this one, and stops on a counter it has no column for.
void BM_RaycastBuildOctree(benchmark::State& state)
{
    TFixture& f = Fixture();
    for (auto _ : state)
        f.Mesh->UpdateBVH();
    f.Mesh->ReleaseBVH();
    state.counters["hits"] = 0;
}
BENCHMARK(BM_RaycastBuildOctree)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

} // namespace

BENCHMARK_MAIN();
