// Per-frame paths of the framework layer, each against a plain-memory baseline measured in the
// same run: painting the 1280 x 720 frame bitmap onto a canvas (against a copy), painting it
// through a control turned a quarter (against pixels read across the source's columns),
// flipping it (against rows swapped through a buffer), and filling vertex records through the
// checked accessors (against stores at fixed offsets).
#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.MeshData.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int FrameWidth = 1280, FrameHeight = 720;

void BM_DrawOpaqueFrame_Baseline(benchmark::State& state)
{
    std::vector<std::uint32_t> from(FrameWidth * FrameHeight, 0xFF336699u), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_DrawOpaqueFrame_Baseline);

void BM_DrawOpaqueFrame_Engine(benchmark::State& state)
{
    fmx::TBitmap frame(FrameWidth, FrameHeight), window(FrameWidth, FrameHeight);
    frame.Clear(0xFF336699u);
    const fmx::TRectF rect(0, 0, FrameWidth, FrameHeight);
    for (auto _ : state)
        window.Canvas().DrawBitmap(frame, rect, rect, 1.0f, false);
}
BENCHMARK(BM_DrawOpaqueFrame_Engine);

// A control that paints the frame over its whole rectangle, as a viewport does.
class TFramePainter : public fmx::TControl {
public:
    explicit TFramePainter(fmx::TComponent* AOwner) : fmx::TControl(AOwner), Frame(FrameWidth, FrameHeight)
    {
        Frame.Clear(0xFF336699u);
    }
    fmx::TBitmap Frame;

protected:
    void Paint() override
    {
        Canvas()->DrawBitmap(Frame, fmx::TRectF(0, 0, FrameWidth, FrameHeight), LocalRect(), 1.0f, true);
    }
};

// The frame's control turned 90 degrees about its middle, painted onto a window of the turned
// size: into its layer, then the layer onto the window.
void BM_PaintTurnedFrame_Engine(benchmark::State& state)
{
    fmx::TObjectPtr<TFramePainter> control = fmx::MakeObject<TFramePainter>(nullptr);
    control->SetBounds(0, 0, FrameWidth, FrameHeight);
    control->SetRotationAngle(90);
    fmx::TBitmap window(FrameHeight, FrameWidth);
    fmx::TCanvas& canvas = window.Canvas();
    const fmx::TRectF at((FrameHeight - FrameWidth) / 2.0f, (FrameWidth - FrameHeight) / 2.0f, FrameWidth, FrameHeight);
    for (auto _ : state) {
        canvas.BeginScene();
        control->PaintTo(canvas, at);
        canvas.EndScene();
    }
}
BENCHMARK(BM_PaintTurnedFrame_Engine);

// Each window pixel read from the frame's column it turned from.
void BM_PaintTurnedFrame_Baseline(benchmark::State& state)
{
    std::vector<std::uint32_t> from(FrameWidth * FrameHeight, 0xFF336699u), to(from.size());
    for (auto _ : state) {
        for (int y = 0; y < FrameWidth; ++y)
            for (int x = 0; x < FrameHeight; ++x)
                to[std::size_t(y) * FrameHeight + std::size_t(x)] =
                    from[std::size_t(FrameHeight - 1 - x) * FrameWidth + std::size_t(y)];
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_PaintTurnedFrame_Baseline);

void BM_FlipVertical_Engine(benchmark::State& state)
{
    fmx::TBitmap frame(FrameWidth, FrameHeight);
    for (auto _ : state)
        frame.FlipVertical();
}
BENCHMARK(BM_FlipVertical_Engine);

// Rows swapped through a row buffer.
void BM_FlipVertical_Baseline(benchmark::State& state)
{
    std::vector<std::uint32_t> pixels(FrameWidth * FrameHeight), row(FrameWidth);
    const std::size_t bytes = FrameWidth * 4;
    for (auto _ : state) {
        for (int top = 0, bottom = FrameHeight - 1; top < bottom; ++top, --bottom) {
            std::uint32_t* a = pixels.data() + std::size_t(top) * FrameWidth;
            std::uint32_t* b = pixels.data() + std::size_t(bottom) * FrameWidth;
            std::memcpy(row.data(), a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, row.data(), bytes);
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_FlipVertical_Baseline);

constexpr int Vertices = 10000;

void BM_SetVertices_Baseline(benchmark::State& state)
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
BENCHMARK(BM_SetVertices_Baseline);

void BM_SetVertices_Engine(benchmark::State& state)
{
    fmx::TVertexBuffer buffer(fmx::TVertexFormats::FromBits(0xC443), Vertices);
    for (auto _ : state) {
        for (int i = 0; i < Vertices; ++i)
            buffer.SetVertices(i, fmx::TPoint3D(float(i), 1.0f, 2.0f));
        benchmark::DoNotOptimize(buffer.Buffer());
    }
}
BENCHMARK(BM_SetVertices_Engine);

} // namespace

BENCHMARK_MAIN();
