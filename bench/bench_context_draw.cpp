// The engine context's per-frame GPU path against the same work in plain GL calls, measured in
// one run on the one GL context of the process:
//   - a frame of N small meshes (a 24-vertex, 36-index box each, drawn from its mesh buffer
//     object with a material) into a 512 x 512 texture context, and the same frame with
//     hand-written GL (one program, per mesh: buffers, two attribute pointers, one draw);
//   - reading a finished 1280 x 720 frame back into a bitmap the right way up, and the same
//     with glReadPixels and a row flip.
// Every frame ends with glFinish on both sides, so the driver's rendering is part of the time.
#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Fmx.Materials.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "BenchEngineTarget.h"
#include "RawGLTarget.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

constexpr const char* SVertexShader = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
out vec4 v_Color;
void main()
{
    v_Color = a_Color;
    gl_Position = vec4(a_Position, 1.0);
})";

constexpr const char* SPixelShader = R"(#version 430
in vec4 v_Color;
out vec4 o_Color;
void main()
{
    o_Color = v_Color;
})";

constexpr std::int32_t FrameSize = 512;
constexpr fmx::TAlphaColor ClearColor = 0xFF202020;

struct TVertex {
    float X, Y, Z;
    std::uint32_t Color;
};

std::shared_ptr<fmx::TContextShader> Shader(const char* AName, fmx::TContextShaderKind AKind, const char* ACode)
{
    return std::make_shared<fmx::TContextShader>(AName, AKind, std::string(),
                                                 std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                                                     fmx::TContextShaderArch::GLSL, std::string(ACode))});
}

class TBenchMaterial : public fmx::TCustomMaterial {
public:
    TBenchMaterial()
    {
        FVertexShader = Shader("bench.vs", fmx::TContextShaderKind::VertexShader, SVertexShader);
        FPixelShader = Shader("bench.ps", fmx::TContextShaderKind::PixelShader, SPixelShader);
        fmx::TContextManager::InitializeShader(FVertexShader.get());
        fmx::TContextManager::InitializeShader(FPixelShader.get());
    }
};

// A box of 24 vertices and 36 indices in cell AIndex of a 16 x 16 grid over the target.
void BoxGeometry(int AIndex, std::vector<TVertex>& AVertices, std::vector<std::uint16_t>& AIndices)
{
    const float cell = 2.0f / 16.0f;
    const float x0 = -1.0f + cell * float(AIndex % 16) + cell * 0.1f;
    const float y0 = -1.0f + cell * float((AIndex / 16) % 16) + cell * 0.1f;
    const float x1 = x0 + cell * 0.8f, y1 = y0 + cell * 0.8f;
    const std::uint32_t colour = 0xFF000000u | (0x40u + std::uint32_t(AIndex * 37 % 192)) | 0x8000u;
    AVertices.clear();
    AIndices.clear();
    for (int face = 0; face < 6; ++face) {
        const float z = 0.1f * float(face) - 0.25f;
        const std::uint16_t base = static_cast<std::uint16_t>(AVertices.size());
        AVertices.push_back({x0, y0, z, colour});
        AVertices.push_back({x1, y0, z, colour});
        AVertices.push_back({x1, y1, z, colour});
        AVertices.push_back({x0, y1, z, colour});
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            AIndices.push_back(static_cast<std::uint16_t>(base + i));
    }
}

// With --benchmark_repetitions, the fastest run: the machine's other load only ever adds time.
using zvbench::Minimum;

const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Color0, 12}};

// The process's GL world: the engine's units, one texture context, the material, and the
// meshes, made once.
struct TWorld : zvbench::TEngineTarget {
    std::unique_ptr<TBenchMaterial> Material;
    std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;
    // The plain-GL side: its own frame buffer, program and buffers of the same boxes.
    std::unique_ptr<zvbench::TRawTarget> Raw;
    GLuint Program = 0;
    std::vector<GLuint> VertexBuffers, IndexBuffers;
    // Not empty when the two sides' frames differ: their times would not compare.
    std::string Mismatch;

    TWorld() : TEngineTarget(FrameSize)
    {
        Material = fmx::TMaterial::Create<TBenchMaterial>();
        std::vector<TVertex> vertices;
        std::vector<std::uint16_t> indices;
        for (int i = 0; i < 256; ++i) {
            BoxGeometry(i, vertices, indices);
            auto mesh = std::make_unique<TMeshBufferObject>();
            mesh->SetStaticBuffer(mesh.get());
            mesh->PushData(TMeshBufferComponent::All, vertices.data(),
                           std::intptr_t(vertices.size() * sizeof(TVertex)));
            mesh->PushData(TMeshBufferComponent::Indices, indices.data(), std::intptr_t(indices.size() * 2));
            Meshes.push_back(std::move(mesh));

            GLuint buffers[2] = {};
            glGenBuffers(2, buffers);
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TVertex)), vertices.data(),
                         GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
            VertexBuffers.push_back(buffers[0]);
            IndexBuffers.push_back(buffers[1]);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        Raw = std::make_unique<zvbench::TRawTarget>(FrameSize, FrameSize);
        Program = zvbench::LinkRawProgram(SVertexShader, SPixelShader, {{"a_Position", 0}, {"a_Color", 2}});
        // The plain-GL side was made with GL calls of its own.
        zorvane::ForgetGLStateCache();
    }
};

// One frame of ACount meshes through the engine context.
[[gnu::noinline]] void EngineFrame(TWorld& AWorld, int ACount)
{
    auto* context = static_cast<TZorvaneContext*>(AWorld.Context.get());
    context->BeginSceneRendering();
    context->SetContextStates({fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn});
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, ClearColor, 1.0f, 0);
    for (int i = 0; i < ACount; ++i) {
        context->SetCurrentCache(AWorld.Meshes[static_cast<std::size_t>(i)].get());
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, sizeof(TVertex), 24, 2,
                                36, AWorld.Material.get(), 1.0f);
    }
    context->EndSceneRendering();
    glFinish();
}

// The same frame in plain GL calls.
[[gnu::noinline]] void RawFrame(TWorld& AWorld, int ACount)
{
    AWorld.Raw->Begin();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(AWorld.Program);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    for (int i = 0; i < ACount; ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, AWorld.VertexBuffers[static_cast<std::size_t>(i)]);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVertex), nullptr);
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TVertex), reinterpret_cast<void*>(12));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, AWorld.IndexBuffers[static_cast<std::size_t>(i)]);
        glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(2);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    AWorld.Raw->End();
    glFinish();
}

// The pixels of a texture's level 0 as RGBA bytes.
std::vector<std::uint8_t> TexturePixels(GLuint ATexture)
{
    std::vector<std::uint8_t> pixels(std::size_t(FrameSize) * FrameSize * 4);
    glGetTextureImage(ATexture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    return pixels;
}

TWorld& World()
{
    // Kept to the end of the process: the GL context stays current for its whole life. One
    // frame of each kind first, so that the driver's shader variants are made before timing;
    // the two frames of all 256 boxes are compared once.
    static TWorld* world = [] {
        auto* made = new TWorld();
        EngineFrame(*made, 256);
        RawFrame(*made, 256);
        zorvane::ForgetGLStateCache();
        if (TexturePixels(GLuint(made->Target.Handle())) != TexturePixels(made->Raw->Texture))
            made->Mismatch = "the engine's frame and the plain-GL frame differ";
        return made;
    }();
    return *world;
}

void BM_DrawMeshes_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TWorld& world = World();
    if (!world.Mismatch.empty())
        return state.SkipWithError(world.Mismatch.c_str());
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
        EngineFrame(world, count);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DrawMeshes_Engine)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Minimum);

void BM_DrawMeshes_Baseline(benchmark::State& state)
{
    TWorld& world = World();
    if (!world.Mismatch.empty())
        return state.SkipWithError(world.Mismatch.c_str());
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
        RawFrame(world, count);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DrawMeshes_Baseline)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Minimum);

// ---- read-back of a 1280 x 720 frame --------------------------------------------------------

struct TReadBackWorld {
    fmx::TTexture Target;
    fmx::TContext3DPtr Context;
    fmx::TBitmap Frame{1280, 720};

    TReadBackWorld()
    {
        World();
        zorvane::ForgetGLStateCache(); // the baselines may have run since
        Target.SetSize(1280, 720);
        Target.SetStyle({fmx::TTextureStyle::RenderTarget});
        Context = fmx::TContextManager::CreateFromTexture(&Target, fmx::TMultisample::None, true);
        auto* context = static_cast<TZorvaneContext*>(Context.get());
        context->BeginSceneRendering();
        context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, 0xFF336699, 1.0f, 0);
        context->EndSceneRendering();
        // A frame that differs in every row and column, so that a copy turned over or shifted
        // shows in the check.
        std::vector<std::uint8_t> pattern(std::size_t(1280) * 720 * 4);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 5120 * 13);
        glTextureSubImage2D(static_cast<GLuint>(Target.Handle()), 0, 0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE,
                            pattern.data());
        zorvane::ForgetGLStateCache();
    }
};

// The plain copy: the frame buffer read as BGRA, its rows turned over into the bitmap.
void BaselineReadBack(TReadBackWorld& AWorld, std::vector<std::uint8_t>& APixels, fmx::TBitmap& AFrame)
{
    auto* context = static_cast<TZorvaneContext*>(AWorld.Context.get());
    const GLuint framebuffer = context->DefaultFrameBuf()->Handle();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, 1280, 720, GL_BGRA, GL_UNSIGNED_BYTE, APixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fmx::TBitmapData data;
    AFrame.Map(fmx::TMapAccess::Write, data);
    for (int row = 0; row < 720; ++row)
        std::memcpy(data.GetScanline(719 - row), APixels.data() + std::size_t(row) * 5120, 5120);
    AFrame.Unmap(data);
}

// The engine's copy and the plain one give the same bitmap bytes (checked once per run).
bool SameReadBacks(TReadBackWorld& AWorld)
{
    static const bool same = [&] {
        fmx::TBitmap engine(1280, 720), plain(1280, 720);
        zorvane::ForgetGLStateCache();
        AWorld.Context->CopyToBitmap(&engine, fmx::TRect(0, 0, 1280, 720));
        std::vector<std::uint8_t> pixels(std::size_t(1280) * 720 * 4);
        BaselineReadBack(AWorld, pixels, plain);
        zorvane::ForgetGLStateCache();
        fmx::TBitmapData a, b;
        engine.Map(fmx::TMapAccess::Read, a);
        plain.Map(fmx::TMapAccess::Read, b);
        bool equal = true;
        for (int row = 0; row < 720 && equal; ++row)
            equal = std::memcmp(a.GetScanline(row), b.GetScanline(row), 5120) == 0;
        engine.Unmap(a);
        plain.Unmap(b);
        return equal;
    }();
    return same;
}

TReadBackWorld& ReadBackWorld()
{
    static TReadBackWorld* world = new TReadBackWorld();
    return *world;
}

void BM_ReadBack1280x720_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    TReadBackWorld& world = ReadBackWorld();
    if (!SameReadBacks(world)) {
        state.SkipWithError("the engine's copy and the plain one differ");
        return;
    }
    zorvane::ForgetGLStateCache();
    const fmx::TRect rect(0, 0, 1280, 720);
    for (auto _ : state)
        world.Context->CopyToBitmap(&world.Frame, rect);
}
BENCHMARK(BM_ReadBack1280x720_Engine)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

void BM_ReadBack1280x720_Baseline(benchmark::State& state)
{
    TReadBackWorld& world = ReadBackWorld();
    if (!SameReadBacks(world)) {
        state.SkipWithError("the engine's copy and the plain one differ");
        return;
    }
    std::vector<std::uint8_t> pixels(1280 * 720 * 4);
    for (auto _ : state)
        BaselineReadBack(world, pixels, world.Frame);
}
BENCHMARK(BM_ReadBack1280x720_Baseline)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
