// The engine's math kernels on the per-frame paths, each next to a plain reference over the
// same data, so that results read as ratios: quaternion extraction and slerp (animation keys
// per joint per frame), rotation extraction, bounding-box transform (every node, every pass)
// and the frustum's box test over 100k boxes (culling). The matrix product, inverse and point
// transform of the value types are measured in bench_framework_math.

#include <benchmark/benchmark.h>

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

// Reference: normalised linear blend, the cheapest usable rotation blend.
void BM_Baseline_QuaternionNlerp(benchmark::State& state)
{
    const std::vector<TVector3D> q = RandomQuaternions();
    std::size_t i = 0;
    for (auto _ : state) {
        const TVector3D& a = q[i % kCount];
        const TVector3D& b = q[(i + 1) % kCount];
        const float s = a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W < 0 ? -1.0f : 1.0f;
        const float t = 0.3f;
        TVector3D r = a * ((1 - t) * s) + b * t;
        r = QuaternionNormalize(r);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK(BM_Baseline_QuaternionNlerp);

void BM_QuaternionSlerp(benchmark::State& state)
{
    const std::vector<TVector3D> q = RandomQuaternions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuaternionSlerp(0.3f, q[i % kCount], q[(i + 1) % kCount]));
        ++i;
    }
}
BENCHMARK(BM_QuaternionSlerp);

void BM_QuaternionFromMatrix(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(QuaternionFromMatrix(m[i++ % kCount]));
}
BENCHMARK(BM_QuaternionFromMatrix);

// Reference: the rotation with the scale divided out through the general 4x4 inverse.
void BM_Baseline_RotationThroughInverse(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state) {
        const TMatrix3D& a = m[i++ % kCount];
        benchmark::DoNotOptimize(TQuaternion3D(TMatrix3D::CreateScaling(MatrixGetScale(a)).Inverse() * a));
    }
}
BENCHMARK(BM_Baseline_RotationThroughInverse);

void BM_MatrixGetRotation(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(MatrixGetRotation(m[i++ % kCount]));
}
BENCHMARK(BM_MatrixGetRotation);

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
void BM_Baseline_TransformBoxCorners(benchmark::State& state)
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
BENCHMARK(BM_Baseline_TransformBoxCorners);

void BM_TransformBoundingBox(benchmark::State& state)
{
    const std::vector<TMatrix3D> m = RandomTransforms();
    const std::vector<TBoundingBox> boxes = RandomBoxes(kCount, 50);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TransformBoundingBox(boxes[i % kCount], m[i % kCount]));
        ++i;
    }
}
BENCHMARK(BM_TransformBoundingBox);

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

void BM_Baseline_FrustumEightCornerTest(benchmark::State& state)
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
BENCHMARK(BM_Baseline_FrustumEightCornerTest)->Unit(benchmark::kMicrosecond);

void BM_FrustumIsAABBInFrustum(benchmark::State& state)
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
BENCHMARK(BM_FrustumIsAABBInFrustum)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
