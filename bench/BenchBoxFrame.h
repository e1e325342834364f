// The frame of 100 boxes the material-drawing benchmarks draw through the engine and in plain
// GL: where each box stands, the camera, the engine's side of the frame, the check that both
// sides drew the same picture, and the benchmark pair that times the two.
#pragma once

#include "BenchMinimum.h"
#include "Fmx.Context3D.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zvbench {

constexpr int BoxFrameSize = 256;
constexpr int BoxCount = 100;
constexpr fmx::TAlphaColor BoxClearColor = 0xFF202020;

// Box i in a 10 x 10 grid in front of the camera, turned a little so three faces show.
inline fmx::TMatrix3D BoxModel(int AIndex)
{
    const float x = -2.25f + 0.5f * float(AIndex % 10), y = -2.25f + 0.5f * float(AIndex / 10);
    return fmx::TMatrix3D::CreateRotationY(0.5f + 0.05f * float(AIndex)) * fmx::TMatrix3D::CreateRotationX(0.4f) *
           fmx::TMatrix3D::CreateTranslation({x, y, 0});
}

inline const fmx::TMatrix3D BoxView = fmx::TMatrix3D::CreateTranslation({0, 0, -6});

// One frame through the engine context: per box its matrix, its buffer and the material.
inline void EngineBoxFrame(zorvane::TZorvaneContext& AContext,
                           const std::vector<std::unique_ptr<zorvane::TMeshBufferObject>>& AMeshes,
                           const std::vector<fmx::TMatrix3D>& AModels, fmx::TMaterial* AMaterial,
                           const fmx::TVertexDeclaration& ADeclaration, int AVertexSize)
{
    AContext.BeginSceneRendering();
    AContext.SetContextStates({fmx::TContextState::cs3DScene, fmx::TContextState::csZTestOn,
                               fmx::TContextState::csZWriteOn, fmx::TContextState::csAllFace});
    AContext.Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, BoxClearColor, 1.0f, 0);
    for (std::size_t i = 0; i < AMeshes.size(); ++i) {
        AContext.SetMatrix(AModels[i]);
        AContext.SetCurrentCache(AMeshes[i].get());
        AContext.DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, ADeclaration, AVertexSize, 24, 2, 36,
                                AMaterial, 1.0f);
    }
    AContext.EndSceneRendering();
    glFinish();
}

// A frame buffer's pixels, BGRA rows from the bottom.
inline std::vector<std::uint8_t> BoxFramePixels(GLuint AFrameBuffer)
{
    std::vector<std::uint8_t> pixels(std::size_t(BoxFrameSize) * BoxFrameSize * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
    glReadPixels(0, 0, BoxFrameSize, BoxFrameSize, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

// Stops the run unless the two frames show the same boxes: a baseline that draws something
// else measures nothing. Both rasterise the same triangles, but the engine multiplies the
// matrices on the GPU: a pixel on an edge may fall to the other side. Those are few (1% of the
// lit pixels at most); the others agree within 2/255.
inline void CheckBoxFramesAgree(GLuint AEngine, GLuint ARaw)
{
    const std::vector<std::uint8_t> engine = BoxFramePixels(AEngine), raw = BoxFramePixels(ARaw);
    std::size_t lit = 0, differing = 0;
    for (std::size_t i = 0; i < engine.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(engine[i + c]) - int(raw[i + c])));
        lit += raw[i] != 0x20 || raw[i + 1] != 0x20 || raw[i + 2] != 0x20 ? 1 : 0;
        differing += worst > 2 ? 1 : 0;
    }
    if (lit < engine.size() / 4 / 8 || differing > lit / 100) {
        std::fprintf(stderr, "the engine's and the hand-written frame differ: %zu of %zu lit pixels\n", differing, lit);
        std::exit(1);
    }
}

// The world of a pair, made once and kept to the end of the process: one frame of each side
// first (the driver makes its shader variants; a world with a LinkRaw links the baseline's
// program after the engine drew), then the frames are compared.
template <class TWorld>
TWorld& BoxWorld(void (*AEngine)(TWorld&), void (*ARaw)(TWorld&))
{
    static TWorld* world = [&] {
        auto* made = new TWorld();
        AEngine(*made);
        if constexpr (requires { made->LinkRaw(); })
            made->LinkRaw();
        ARaw(*made);
        auto* context = static_cast<zorvane::TZorvaneContext*>(made->Context.get());
        CheckBoxFramesAgree(context->DefaultFrameBuf()->Handle(), made->Raw->FrameBuffer);
        return made;
    }();
    return *world;
}

// Registers "<AName>_Engine" and "<AName>_Baseline", each timing its side's frames of the one
// world, AItems items a frame. Answers true, for a registration at start-up.
template <class TWorld>
bool RegisterBoxFramePair(const std::string& AName, void (*AEngine)(TWorld&), void (*ARaw)(TWorld&), int AItems)
{
    const auto add = [&](const char* ASide, void (*AFrame)(TWorld&)) {
        benchmark::RegisterBenchmark((AName + ASide).c_str(),
                                     [=](benchmark::State& AState) {
                                         TWorld& world = BoxWorld(AEngine, ARaw);
                                         for (auto _ : AState)
                                             AFrame(world);
                                         AState.SetItemsProcessed(AState.iterations() * AItems);
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->ComputeStatistics("min", Minimum);
    };
    add("_Engine", AEngine);
    add("_Baseline", ARaw);
    return true;
}

} // namespace zvbench
