// GPU resources on the engine's GL context: buffer uploads, the static binds of mesh buffer
// objects and the per-draw uniform-block push against the same GL calls issued raw, and the
// inflation of compressed animation frames (done at every draw) against zlib's uncompress.

#include "Fmx.Log.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Compression.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// The engine's start-up: every GPU unit, the registered context class and the shared GL
// context, current on the main thread.
void EnsureContext()
{
    static const bool started = [] {
        fmx::Log::SetSink([](std::string_view) {}); // the start-up's driver lines
        InitializeContextUnits();
        return ContextOpenGLWindowsClass()->Valid();
    }();
    if (!started)
        throw std::runtime_error("no GL context");
}

// --- buffer upload ------------------------------------------------------------------------

void BM_BufferPush_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    EnsureContext();
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 7);
    auto buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::_Array, nullptr);
    for (auto _ : state) {
        buffer->Bind();
        buffer->Push(data.data(), static_cast<std::intptr_t>(data.size()));
        buffer->Unbind();
    }
    glFinish();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BufferPush_Baseline(benchmark::State& state)
{
    EnsureContext();
    const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 7);
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    for (auto _ : state) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size()), data.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glFinish();
    glDeleteBuffers(1, &buffer);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_BufferPush_Engine)->Arg(192)->Arg(64 * 1024);
BENCHMARK(BM_BufferPush_Baseline)->Arg(192)->Arg(64 * 1024);

// --- static binds of a mesh (what every cached draw does) ---------------------------------

// A static mesh of 1000 vertices of 56 bytes with 3000 indices, and a frame drawing from it.
struct TStaticMesh {
    TMeshBufferObject Mesh;
    TMeshBufferObject Frame{&Mesh};
    TStaticMesh()
    {
        const std::vector<std::uint8_t> vertices(56 * 1000, 1);
        const std::vector<std::uint32_t> indices(3000, 0);
        Mesh.PushData(TMeshBufferComponent::All, vertices.data(), static_cast<std::intptr_t>(vertices.size()));
        Mesh.PushData(TMeshBufferComponent::Indices, indices.data(), static_cast<std::intptr_t>(indices.size() * 4));
        Mesh.SetStaticBuffer(&Mesh);
    }
};

// Each static bind on its own: the monitor is taken four times.
void BM_MeshStaticBinds_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    EnsureContext();
    TStaticMesh mesh;
    TMeshBufferObject& frame = mesh.Frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame.BindStaticVertices());
        benchmark::DoNotOptimize(frame.BindStaticIndices());
        frame.UnbindStaticIndices();
        frame.UnbindStaticVertices();
    }
    glFinish();
}

// The binds of one draw under one hold of the monitor, as the draw batch issues them.
void BM_MeshStaticBinds_EngineOneDraw(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    EnsureContext();
    TStaticMesh mesh;
    for (auto _ : state) {
        TMeshStaticBinds binds(&mesh.Frame);
        benchmark::DoNotOptimize(binds.BindVertices());
        benchmark::DoNotOptimize(binds.BindIndices());
        binds.UnbindIndices();
        binds.UnbindVertices();
    }
    glFinish();
}

void BM_MeshStaticBinds_Baseline(benchmark::State& state)
{
    EnsureContext();
    GLuint buffers[2] = {};
    glCreateBuffers(2, buffers);
    glNamedBufferData(buffers[0], 56 * 1000, nullptr, GL_STATIC_DRAW);
    glNamedBufferData(buffers[1], 12000, nullptr, GL_STATIC_DRAW);
    for (auto _ : state) {
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glFinish();
    glDeleteBuffers(2, buffers);
}

BENCHMARK(BM_MeshStaticBinds_Engine);
BENCHMARK(BM_MeshStaticBinds_EngineOneDraw);
BENCHMARK(BM_MeshStaticBinds_Baseline);

// --- uniform blocks (every material apply pushes its "ShaderData") ------------------------

// The size of the engine's "ShaderData" block.
constexpr int ShaderDataSize = 6352;

const char* const BlockVS = "#version 430\nin vec3 a_Position;\nvoid main() { gl_Position = vec4(a_Position, 1.0); }\n";
const char* const BlockPS = "#version 430\nlayout(std140) uniform ShaderData { vec4 Data[397]; };\n"
                            "out vec4 o_Color;\nvoid main() { o_Color = Data[0] + Data[396]; }\n";

std::unique_ptr<fmx::TContextShader> BenchShader(fmx::TContextShaderKind AKind, GLenum AType, const std::string& ACode)
{
    auto shader = std::make_unique<fmx::TContextShader>(
        "bench", AKind, ACode, std::vector<fmx::TContextShaderSource>{{fmx::TContextShaderArch::GLSL, ACode}});
    shader->SetHandle(static_cast<fmx::TShaderHandle>(
        ShaderProgramClass->BuildShader(static_cast<std::int32_t>(AType), {ACode.begin(), ACode.end()}, true)));
    return shader;
}

void BM_UniformPush_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    EnsureContext();
    auto vs = BenchShader(fmx::TContextShaderKind::VertexShader, GL_VERTEX_SHADER, BlockVS);
    auto ps = BenchShader(fmx::TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, BlockPS);
    {
        auto program = ShaderProgramClass->Create(ContextOpenGLWindowsClass(), vs.get(), ps.get());
        std::vector<std::uint8_t> data(ShaderDataSize, 1);
        program->RegisterUniformBuffer("ShaderData", data.data(), ShaderDataSize);
        program->Use();
        for (auto _ : state)
            program->PushUniformBuffers();
        glFinish();
    }
    glUseProgram(0);
}

void BM_UniformPush_Baseline(benchmark::State& state)
{
    EnsureContext();
    auto vs = BenchShader(fmx::TContextShaderKind::VertexShader, GL_VERTEX_SHADER, BlockVS);
    auto ps = BenchShader(fmx::TContextShaderKind::PixelShader, GL_FRAGMENT_SHADER, BlockPS);
    {
        auto program = ShaderProgramClass->Create(ContextOpenGLWindowsClass(), vs.get(), ps.get());
        const auto handle = static_cast<GLuint>(program->ProgramHandle());
        glUniformBlockBinding(handle, glGetUniformBlockIndex(handle, "ShaderData"), 0);
        std::vector<std::uint8_t> data(ShaderDataSize, 1);
        GLuint buffer = 0;
        glCreateBuffers(1, &buffer);
        glUseProgram(handle);
        for (auto _ : state) {
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
            glBindBuffer(GL_UNIFORM_BUFFER, buffer);
            glBufferData(GL_UNIFORM_BUFFER, ShaderDataSize, data.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
        }
        glFinish();
        glDeleteBuffers(1, &buffer);
    }
    glUseProgram(0);
}

BENCHMARK(BM_UniformPush_Engine);
BENCHMARK(BM_UniformPush_Baseline);

// --- compressed frames ----------------------------------------------------------------------

// 100k positions of a smooth surface, as a baked frame holds them.
std::vector<float> FramePositions()
{
    std::vector<float> positions(300000);
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<float>(i % 3 == 1 ? (i / 3) % 317 : (i / 3) / 317) * 0.01f;
    return positions;
}

void BM_FrameDecompress_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    const auto positions = FramePositions();
    TMeshBufferObject frame;
    frame.SetCompressed(TMeshBufferComponent::Vertex,
                        TFrameCompression::Compress(positions.data(), positions.size() * 4));
    for (auto _ : state)
        benchmark::DoNotOptimize(frame.Decompress(TMeshBufferComponent::Vertex));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(positions.size() * 4));
}

void BM_FrameDecompress_Baseline(benchmark::State& state)
{
    const auto positions = FramePositions();
    const auto compressed = TFrameCompression::Compress(positions.data(), positions.size() * 4);
    std::vector<std::uint8_t> out(positions.size() * 4);
    for (auto _ : state) {
        uLongf length = static_cast<uLongf>(out.size());
        uncompress(out.data(), &length, compressed->Memory(), static_cast<uLong>(compressed->Size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(positions.size() * 4));
}

BENCHMARK(BM_FrameDecompress_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameDecompress_Baseline)->Unit(benchmark::kMillisecond);

// --- single-component extraction (pushing one attribute of an interleaved buffer) ---------

void BM_ExtractNormals_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    fmx::TVertexBuffer buffer({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0,
                               fmx::TVertexFormat::BiNormal, fmx::TVertexFormat::Tangent},
                              100000);
    fmx::TMemoryStream stream;
    for (auto _ : state) {
        stream.Clear();
        TFrameCompression::SetSourceStream(fmx::TVertexFormat::Normal, buffer, stream);
        benchmark::DoNotOptimize(stream.Memory());
    }
}

void BM_ExtractNormals_Baseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> records(100000 * 56, 3);
    std::vector<std::uint8_t> out(100000 * 12);
    for (auto _ : state) {
        for (std::size_t i = 0; i < 100000; ++i)
            std::memcpy(&out[i * 12], &records[i * 56 + 12], 12);
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_ExtractNormals_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractNormals_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
