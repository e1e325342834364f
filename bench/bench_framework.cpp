// Per-frame paths of the framework layer, each against a plain-memory baseline measured in the
// same run: painting the 1280 x 720 frame bitmap onto a canvas, flipping it, and filling
// vertex records through the checked accessors.
#include "Fmx.Graphics.h"
#include "Fmx.MeshData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int FrameWidth = 1280, FrameHeight = 720;

void BM_Baseline_MemcpyFrame(benchmark::State& state)
{
    std::vector<std::uint32_t> from(FrameWidth * FrameHeight, 0xFF336699u), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_Baseline_MemcpyFrame);

void BM_Canvas_DrawOpaqueFrameOneToOne(benchmark::State& state)
{
    fmx::TBitmap frame(FrameWidth, FrameHeight), window(FrameWidth, FrameHeight);
    frame.Clear(0xFF336699u);
    const fmx::TRectF rect(0, 0, FrameWidth, FrameHeight);
    for (auto _ : state)
        window.Canvas().DrawBitmap(frame, rect, rect, 1.0f, false);
}
BENCHMARK(BM_Canvas_DrawOpaqueFrameOneToOne);

void BM_Bitmap_FlipVertical(benchmark::State& state)
{
    fmx::TBitmap frame(FrameWidth, FrameHeight);
    for (auto _ : state)
        frame.FlipVertical();
}
BENCHMARK(BM_Bitmap_FlipVertical);

constexpr int Vertices = 10000;

void BM_Baseline_RawVertexPositions(benchmark::State& state)
{
    std::vector<std::uint8_t> records(std::size_t(Vertices) * 72);
    for (auto _ : state) {
        for (int i = 0; i < Vertices; ++i) {
            const float p[3] = {float(i), 1.0f, 2.0f};
            std::memcpy(records.data() + std::size_t(i) * 72, p, sizeof p);
        }
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_Baseline_RawVertexPositions);

void BM_VertexBuffer_SetVertices(benchmark::State& state)
{
    fmx::TVertexBuffer buffer(fmx::TVertexFormats::FromBits(0xC443), Vertices);
    for (auto _ : state) {
        for (int i = 0; i < Vertices; ++i)
            buffer.SetVertices(i, fmx::TPoint3D(float(i), 1.0f, 2.0f));
        benchmark::DoNotOptimize(buffer.Buffer());
    }
}
BENCHMARK(BM_VertexBuffer_SetVertices);

} // namespace

BENCHMARK_MAIN();
