// Matrix product, inverse and point transform of the framework's value types, each measured
// next to a plain reference loop over the same data, so that results read as ratios.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchRandomMath.h"
#include "Fmx.Types3D.h"

using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

// Matrices in a batch. The timed matrix loops run over the whole batch per iteration, and the item
// counts multiply by it, so the reported rate is per matrix and not per batch.
constexpr int kCount = 256;

// The fixed seed gives both sides of a pair the same matrices, without which their times would not
// compare.
std::vector<TMatrix3D> RandomMatrices()
{
    return zvbench::RandomAffineMatrices(kCount, 42);
}

// Fixed seed here too: engine and baseline transform the same 4096 points, with coordinates from
// -100 up to 100.
std::vector<TPoint3D> RandomPoints()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> u(-100, 100);
    std::vector<TPoint3D> result(4096);
    for (auto& p : result)
        p = {u(random), u(random), u(random)};
    return result;
}

// Reference: the textbook triple loop.
void ReferenceProduct(const float a[4][4], const float b[4][4], float r[4][4])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[i][k] * b[k][j];
            // Stored while later columns still read row i of `a`, so `r` must not be the same
            // array as `a` or `b`.
            r[i][j] = sum;
        }
}

// Reference: Gauss-Jordan elimination with partial pivoting; identity when singular.
void ReferenceInverse(const float source[4][4], float r[4][4])
{
    // Left half a copy of the source, right half the identity; the row steps below act on all
    // eight columns. `r` is written only at the end, so it may be the source itself.
    float a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = source[i][j];
            a[i][j + 4] = i == j ? 1.0f : 0.0f;
        }
    // After pass c, columns 0 to c of the left half are those of the identity, up to rounding.
    for (int c = 0; c < 4; ++c) {
        // The largest magnitude at or below row c: for 0, 2, -5, 1 in column 0 it is row 2, and f
        // becomes -0.2. This avoids dividing by a zero or needlessly small element.
        int pivot = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(a[i][c]) > std::fabs(a[pivot][c]))
                pivot = i;
        // The largest being zero means the whole rest of the column is. The test is exact: a
        // nearly singular matrix is still inverted.
        if (a[pivot][c] == 0) {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    r[i][j] = i == j ? 1.0f : 0.0f;
            return;
        }
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[pivot][j]);
        // Taken before the loop, which turns a[c][c] itself into 1 on its way.
        const float f = 1 / a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] *= f;
        for (int i = 0; i < 4; ++i) {
            if (i == c)
                continue;
            // Kept in a local because the loop clears a[i][c] at j == c: with 3 there, 3 - 3 * 1 =
            // 0, and later columns still need the 3.
            const float g = a[i][c];
            for (int j = 0; j < 8; ++j)
                a[i][j] -= g * a[c][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][j + 4];
}

void BM_MatrixProduct_Engine(benchmark::State& state)
{
    const auto m = RandomMatrices();
    std::vector<TMatrix3D> out(kCount);
    for (auto _ : state) {
        // Each matrix times its neighbour; the last, 255, wraps round to matrix 0.
        for (int i = 0; i < kCount; ++i)
            out[i] = m[i] * m[(i + 1) % kCount];
        // Makes the results count as used and written to memory, so the compiler cannot drop the
        // loop.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MatrixProduct_Engine);

void BM_MatrixProduct_Baseline(benchmark::State& state)
{
    const auto m = RandomMatrices();
    std::vector<TMatrix3D> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            ReferenceProduct(m[i].M, m[(i + 1) % kCount].M, out[i].M);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MatrixProduct_Baseline);

void BM_MatrixInverse_Engine(benchmark::State& state)
{
    const auto m = RandomMatrices();
    std::vector<TMatrix3D> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            out[i] = m[i].Inverse();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MatrixInverse_Engine);

void BM_MatrixInverse_Baseline(benchmark::State& state)
{
    const auto m = RandomMatrices();
    std::vector<TMatrix3D> out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i)
            ReferenceInverse(m[i].M, out[i].M);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MatrixInverse_Baseline);

void BM_PointTransform_Engine(benchmark::State& state)
{
    const auto points = RandomPoints();
    // One matrix for all points, the same pick in the baseline.
    const TMatrix3D m = RandomMatrices()[3];
    std::vector<TPoint3D> out(points.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.size(); ++i)
            out[i] = points[i] * m;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
}
BENCHMARK(BM_PointTransform_Engine);

void BM_PointTransform_Baseline(benchmark::State& state)
{
    const auto points = RandomPoints();
    const TMatrix3D m = RandomMatrices()[3];
    std::vector<TPoint3D> out(points.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            // A row vector with w = 1, so row 3 of the matrix is added unscaled as the
            // translation: r[0] = X * M[0][0] + Y * M[1][0] + Z * M[2][0] + M[3][0]. The fourth
            // column is left out and nothing is divided by w, which suits affine matrices.
            const float v[4] = {points[i].X, points[i].Y, points[i].Z, 1};
            float r[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 4; ++k)
                    r[j] += v[k] * m.M[k][j];
            out[i] = {r[0], r[1], r[2]};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
}
BENCHMARK(BM_PointTransform_Baseline);

} // namespace

BENCHMARK_MAIN();
