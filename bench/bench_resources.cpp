// GPU resources on the engine's GL context: buffer uploads, the static binds of mesh buffer
// objects and the per-draw uniform-block push against the same GL calls issued raw, and the
// inflation of compressed animation frames (done at every draw) against zlib's uncompress.

#include "Fmx.Log.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Compression.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <zlib.h>

#include <cstring>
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
        RegisterContextLayer();
        return ContextOpenGLWindowsClass()->Valid();
    }();
    if (!started)
        throw std::runtime_error("no GL context");
}

// The bytes of a GL buffer's store.
std::vector<std::uint8_t> StoreOf(GLuint ABuffer)
{
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(ABuffer, GL_BUFFER_SIZE, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0)
        glGetNamedBufferSubData(ABuffer, 0, static_cast<GLsizeiptr>(size), bytes.data());
    return bytes;
}

GLuint Bound(GLenum ABinding)
{
    GLint name = 0;
    glGetIntegerv(ABinding, &name);
    return static_cast<GLuint>(name);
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
    const auto push = [&] {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size()), data.data(), GL_DYNAMIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    };
    {
        // Same store and bindings both ways, once per run.
        zorvane::ForgetGLStateCache();
        auto engine = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::_Array, nullptr);
        engine->Bind();
        engine->Push(data.data(), static_cast<std::intptr_t>(data.size()));
        engine->Unbind();
        const GLuint engineBound = Bound(GL_ARRAY_BUFFER_BINDING);
        push();
        if (StoreOf(engine->Handle()) != StoreOf(buffer) || StoreOf(buffer) != data || engineBound != 0 ||
            Bound(GL_ARRAY_BUFFER_BINDING) != 0) {
            state.SkipWithError("the engine's push stores other bytes or leaves another binding");
            return;
        }
    }
    for (auto _ : state)
        push();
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
    {
        // Both sides bind the same targets, report the same sizes and leave nothing bound; once
        // per run.
        zorvane::ForgetGLStateCache();
        TStaticMesh mesh;
        TMeshStaticBinds binds(&mesh.Frame);
        const std::intptr_t vertexBytes = binds.BindVertices();
        const std::intptr_t indexBytes = binds.BindIndices();
        const bool boundHere =
            Bound(GL_ARRAY_BUFFER_BINDING) == mesh.Mesh.Components(TMeshBufferComponent::All)->Handle() &&
            Bound(GL_ELEMENT_ARRAY_BUFFER_BINDING) == mesh.Mesh.Components(TMeshBufferComponent::Indices)->Handle();
        binds.UnbindIndices();
        binds.UnbindVertices();
        GLint64 rawVertexBytes = 0;
        GLint64 rawIndexBytes = 0;
        glGetNamedBufferParameteri64v(buffers[0], GL_BUFFER_SIZE, &rawVertexBytes);
        glGetNamedBufferParameteri64v(buffers[1], GL_BUFFER_SIZE, &rawIndexBytes);
        if (!boundHere || vertexBytes != rawVertexBytes || indexBytes != rawIndexBytes ||
            Bound(GL_ARRAY_BUFFER_BINDING) != 0 || Bound(GL_ELEMENT_ARRAY_BUFFER_BINDING) != 0) {
            state.SkipWithError("the engine's binds address other buffers or sizes");
            return;
        }
    }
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
        const auto push = [&] {
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
            glBindBuffer(GL_UNIFORM_BUFFER, buffer);
            glBufferData(GL_UNIFORM_BUFFER, ShaderDataSize, data.data(), GL_DYNAMIC_DRAW);
            glBindBuffer(GL_UNIFORM_BUFFER, 0);
        };
        {
            // The engine's push leaves what this one leaves: the block at binding point 0, a
            // buffer there holding the data, nothing at the generic binding; once per run.
            zorvane::ForgetGLStateCache();
            auto engine = ShaderProgramClass->Create(ContextOpenGLWindowsClass(), vs.get(), ps.get());
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(i * 7);
            engine->RegisterUniformBuffer("ShaderData", data.data(), ShaderDataSize);
            engine->Use();
            engine->PushUniformBuffers();
            const auto engineHandle = static_cast<GLuint>(engine->ProgramHandle());
            GLint engineBlockBinding = -1;
            glGetActiveUniformBlockiv(engineHandle, glGetUniformBlockIndex(engineHandle, "ShaderData"),
                                      GL_UNIFORM_BLOCK_BINDING, &engineBlockBinding);
            GLint engineBuffer = 0;
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &engineBuffer);
            const auto engineStore = StoreOf(static_cast<GLuint>(engineBuffer));
            const GLuint engineGeneric = Bound(GL_UNIFORM_BUFFER_BINDING);
            glUseProgram(handle);
            push();
            GLint rawBuffer = 0;
            glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &rawBuffer);
            const bool same = engineBlockBinding == 0 && engineStore == data &&
                              StoreOf(static_cast<GLuint>(rawBuffer)) == data && engineGeneric == 0 &&
                              Bound(GL_UNIFORM_BUFFER_BINDING) == 0;
            glUseProgram(0);
            if (!same) {
                state.SkipWithError("the engine's push leaves other uniform data or bindings");
                glDeleteBuffers(1, &buffer);
                return;
            }
        }
        glUseProgram(handle);
        for (auto _ : state)
            push();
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
    {
        // The same bytes both ways, once per run.
        uLongf length = static_cast<uLongf>(out.size());
        uncompress(out.data(), &length, compressed->Memory(), static_cast<uLong>(compressed->Size()));
        TMeshBufferObject frame;
        frame.SetCompressed(TMeshBufferComponent::Vertex,
                            TFrameCompression::Compress(positions.data(), positions.size() * 4));
        if (length != out.size() || std::memcmp(out.data(), positions.data(), out.size()) != 0 ||
            frame.Decompress(TMeshBufferComponent::Vertex)->Bytes() != out) {
            state.SkipWithError("the engine inflates other bytes");
            return;
        }
    }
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

// 100k vertices of 56 bytes (position, normal, texture coordinate, binormal, tangent), every
// byte numbered.
const fmx::TVertexBuffer& InterleavedVertices()
{
    static const fmx::TVertexBuffer buffer = [] {
        fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal,
                                     fmx::TVertexFormat::TexCoord0, fmx::TVertexFormat::BiNormal,
                                     fmx::TVertexFormat::Tangent},
                                    100000);
        auto* bytes = static_cast<std::uint8_t*>(vertices.Buffer());
        for (std::size_t i = 0; i < static_cast<std::size_t>(vertices.Size()); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        return vertices;
    }();
    return buffer;
}

// The normals as the baseline gathers them.
void GatherNormals(const std::uint8_t* ARecords, std::uint8_t* AOut)
{
    for (std::size_t i = 0; i < 100000; ++i)
        std::memcpy(&AOut[i * 12], &ARecords[i * 56 + 12], 12);
}

// As a mesh pushes one attribute: into its scratch stream, rewound for each push.
void BM_ExtractNormals_Engine(benchmark::State& state)
{
    // The baselines' own GL calls changed GL state behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
    const fmx::TVertexBuffer& buffer = InterleavedVertices();
    fmx::TMemoryStream stream;
    for (auto _ : state) {
        stream.SetPosition(0);
        benchmark::DoNotOptimize(TFrameCompression::SetSourceStream(fmx::TVertexFormat::Normal, buffer, stream));
        benchmark::DoNotOptimize(stream.Memory());
    }
}

void BM_ExtractNormals_Baseline(benchmark::State& state)
{
    const fmx::TVertexBuffer& buffer = InterleavedVertices();
    const auto* records = static_cast<const std::uint8_t*>(buffer.Buffer());
    std::vector<std::uint8_t> out(100000 * 12);
    {
        // The same bytes both ways, once per run.
        fmx::TMemoryStream stream;
        const std::int64_t written = TFrameCompression::SetSourceStream(fmx::TVertexFormat::Normal, buffer, stream);
        GatherNormals(records, out.data());
        if (written != static_cast<std::int64_t>(out.size()) || stream.Bytes() != out) {
            state.SkipWithError("the engine extracts other bytes");
            return;
        }
    }
    for (auto _ : state) {
        GatherNormals(records, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_ExtractNormals_Engine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractNormals_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
