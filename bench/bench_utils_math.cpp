// The engine's math kernels on the per-frame paths, each next to a plain reference over the
// same data, so that results read as ratios: quaternion extraction and slerp (animation keys
// per joint per frame), rotation extraction, bounding-box transform (every node, every pass)
// and the frustum's box test over 100k boxes (culling). The matrix product, inverse and point
// transform of the value types are measured in bench_framework_math.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "BenchRandomMath.h"
#include "Zorvane.Context.Frustum.h"
#include "Zorvane.Utils.Geometry.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Quaternions.h"

using namespace zorvane;

namespace {

constexpr int kCount = 1024;

std::vector<TMatrix3D> RandomTransforms()
{
    return zvbench::RandomAffineMatrices(kCount, 7);
}

std::vector<TVector3D> RandomQuaternions()
{
    std::vector<TVector3D> result;
    for (const TMatrix3D& m : RandomTransforms())
        result.push_back(QuaternionFromMatrix(m));
    return result;
}

// ---- Quaternions ------------------------------------------------------------------------

// Reference: slerp as textbooks write it, along the shorter arc, with a linear blend where the
// arc is too short for its sine.
TVector3D ReferenceSlerp(float t, TVector3D a, const TVector3D& b)
{
    float d = a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
    if (d < 0) {
        a = {-a.X, -a.Y, -a.Z, -a.W};
        d = -d;
    }
    const float angle = std::acos(std::min(d, 1.0f));
    const float s = std::sin(angle);
    float wa = 1 - t, wb = t;
    if (s > 0.001f) {
        wa = std::sin((1 - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    return {wa * a.X + wb * b.X, wa * a.Y + wb * b.Y, wa * a.Z + wb * b.Z, wa * a.W + wb * b.W};
}

void BM_QuaternionSlerp_Baseline(benchmark::State& state)
{
    const std::vector<TVector3D> q = RandomQuaternions();
    for (int i = 0; i < kCount; ++i) {
        const TVector3D e = QuaternionSlerp(0.3f, q[i], q[(i + 1) % kCount]);
        const TVector3D r = ReferenceSlerp(0.3f, q[i], q[(i + 1) % kCount]);
        if (std::fabs(e.X - r.X) + std::fabs(e.Y - r.Y) + std::fabs(e.Z - r.Z) + std::fabs(e.W - r.W) > 1e-6f) {
            state.SkipWithError("the reference slerp gives another rotation");
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReferenceSlerp(0.3f, q[i % kCount], q[(i + 1) % kCount]));
        ++i;
    }
}
BENCHMARK(BM_QuaternionSlerp_Baseline);

void BM_QuaternionSlerp_Engine(benchmark::State& state)
{
    const std::vector<TVector3D> q = RandomQuaternions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuaternionSlerp(0.3f, q[i % kCount], q[(i + 1) % kCount]));
        ++i;
    }
}
BENCHMARK(BM_QuaternionSlerp_Engine);

// No baseline: measured for its own sake.
void BM_QuaternionFromMatrix(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QuaternionFromMatrix(m[i++ % kCount]));
}
BENCHMARK(BM_QuaternionFromMatrix);

// Reference: the rotation with the scale divided out through the general 4x4 inverse.
void BM_MatrixGetRotation_Baseline(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state) {
        const TMatrix3D& a = m[i++ % kCount];
        benchmark::DoNotOptimize(TQuaternion3D(TMatrix3D::CreateScaling(MatrixGetScale(a)).Inverse() * a));
    }
}
BENCHMARK(BM_MatrixGetRotation_Baseline);

void BM_MatrixGetRotation_Engine(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixGetRotation(m[i++ % kCount]));
}
BENCHMARK(BM_MatrixGetRotation_Engine);

// ---- Bounding boxes ---------------------------------------------------------------------

std::vector<TBoundingBox> RandomBoxes(int count, float spread)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> centre(-spread, spread), extent(0.1f, 4);
    std::vector<TBoundingBox> result;
    for (int i = 0; i < count; ++i) {
        const TPoint3D c(centre(random), centre(random), centre(random));
        const TPoint3D h(extent(random), extent(random), extent(random));
        result.emplace_back(c - h, c + h);
    }
    return result;
}

// Reference: the eight corners through the matrix, then the box around them.
void BM_TransformBoundingBox_Baseline(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    const std::vector<TBoundingBox> boxes = RandomBoxes(kCount, 50);
    std::size_t i = 0;
    for (auto _ : state) {
        TCornerArray corners = BoundingBoxCorners(boxes[i % kCount]);
        for (TPoint3D& c : corners)
            c = c * m[i % kCount];
        benchmark::DoNotOptimize(TBoundingBox::Create(corners).Normalize());
        ++i;
    }
}
BENCHMARK(BM_TransformBoundingBox_Baseline);

void BM_TransformBoundingBox_Engine(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    const std::vector<TBoundingBox> boxes = RandomBoxes(kCount, 50);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TransformBoundingBox(boxes[i % kCount], m[i % kCount]));
        ++i;
    }
}
BENCHMARK(BM_TransformBoundingBox_Engine);

// ---- Frustum culling over 100k boxes -----------------------------------------------------

constexpr int kCulledBoxes = 100000;

TZorvaneFrustum ViewFrustum()
{
    return TZorvaneFrustum(60, 16.0f / 9, 0.1f, 120, {0, -2, -40}, TPoint3D(0.1f, 0.05f, 1).Normalize(),
                           TPoint3D(0, -1, 0.05f).Normalize(), TPoint3D(1, 0, -0.1f).Normalize());
}

// Reference: every plane against all eight corners (false when none is inside a plane).
bool EightCornerTest(const TZorvaneFrustum& f, const TBoundingBox& box)
{
    for (const TVector3D& p : f.Planes()) {
        bool anyIn = false;
        for (int k = 0; k < 8 && !anyIn; ++k) {
            const float x = (k & 1) ? box.Right : box.Left;
            const float y = (k & 2) ? box.Bottom : box.Top;
            const float z = (k & 4) ? box.Far : box.Near;
            anyIn = p.X * x + p.Y * y + p.Z * z + p.W > 0;
        }
        if (!anyIn)
            return false;
    }
    return true;
}

void BM_FrustumBoxTest_Baseline(benchmark::State& state)
{
    const TZorvaneFrustum f = ViewFrustum();
    const std::vector<TBoundingBox> boxes = RandomBoxes(kCulledBoxes, 100);
    for (auto _ : state) {
        int visible = 0;
        for (const TBoundingBox& b : boxes)
            visible += EightCornerTest(f, b);
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kCulledBoxes);
}
BENCHMARK(BM_FrustumBoxTest_Baseline)->Unit(benchmark::kMicrosecond);

void BM_FrustumBoxTest_Engine(benchmark::State& state)
{
    const TZorvaneFrustum f = ViewFrustum();
    const std::vector<TBoundingBox> boxes = RandomBoxes(kCulledBoxes, 100);
    for (auto _ : state) {
        int visible = 0;
        for (const TBoundingBox& b : boxes)
            visible += f.IsAABBInFrustum(b);
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kCulledBoxes);
}
BENCHMARK(BM_FrustumBoxTest_Engine)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
