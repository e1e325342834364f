// The generated programs: printing the default program of a Blinn-Phong textured material,
// and printing, compiling and linking it through the engine, against compiling and linking the
// same texts written out by hand in plain GL; and the remembered and cached paths a material
// takes when it builds a define set again.

#include "Fmx.Log.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"
#include "Zorvane.Material.Default.Programs.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

using zvbench::Minimum;

// What a Blinn-Phong material with a texture holds in its builders.
struct TBuilders {
    std::unique_ptr<TZorvaneGLSLVertexShader> Vertex = TZorvaneNodeBuilder::Create<TZorvaneGLSLVertexShader>(nullptr);
    std::unique_ptr<TZorvaneGLSLFragmentShader> Fragment =
        TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);

    TBuilders()
    {
        for (TZorvaneNodeBuilder* builder :
             {static_cast<TZorvaneNodeBuilder*>(Vertex.get()), static_cast<TZorvaneNodeBuilder*>(Fragment.get())})
            for (const char* define : {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "BLINNPHONG"})
                builder->AddDefine(define);
        Fragment->AddDefine("USE_TEXTURE0");
        SetGLSLSamplers(*Fragment, {{"Texture0"}});
    }
};

std::shared_ptr<fmx::TContextShader> Shader(fmx::TContextShaderKind AKind, const std::string& AText)
{
    return std::make_shared<fmx::TContextShader>(
        "bench", AKind, std::string(),
        std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, AText)});
}

// The engine's way: shader objects from the texts, compiled and linked by the context; the
// program goes again with its shaders.
GLuint EngineCompileLink(const std::string& AVertex, const std::string& AFragment, GLint* AActiveUniforms = nullptr)
{
    auto vertex = Shader(fmx::TContextShaderKind::VertexShader, AVertex);
    auto fragment = Shader(fmx::TContextShaderKind::PixelShader, AFragment);
    fmx::TContextManager::InitializeShader(vertex.get());
    fmx::TContextManager::InitializeShader(fragment.get());
    TShaderProgram* program =
        TZorvaneContext::GetOrCreateProgram(vertex.get(), nullptr, nullptr, nullptr, fragment.get());
    const auto handle = program ? static_cast<GLuint>(program->ProgramHandle()) : 0;
    if (AActiveUniforms && handle)
        glGetProgramiv(handle, GL_ACTIVE_UNIFORMS, AActiveUniforms);
    return handle;
}

// The same in plain GL calls, as a hand-written program would do it.
GLuint RawCompileLink(const std::string& AVertex, const std::string& AFragment, GLint* AActiveUniforms = nullptr)
{
    const auto compile = [](GLenum AType, const std::string& ACode) {
        const GLuint shader = glCreateShader(AType);
        const GLchar* text = ACode.c_str();
        const auto length = static_cast<GLint>(ACode.size());
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, AVertex), fragment = compile(GL_FRAGMENT_SHADER, AFragment);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    for (const auto& [name, location] : ShaderAttributeLocations)
        glBindAttribLocation(program, location, name);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (AActiveUniforms)
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, AActiveUniforms);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glDeleteProgram(program);
    return linked == GL_TRUE ? program : 0;
}

struct TWorld {
    TBuilders Builders;
    // The "hand-written" texts: the generated ones, held as fixed strings.
    std::string VertexText;
    std::string FragmentText;

    TWorld()
    {
        fmx::Log::SetSink([](std::string_view) {});
        // Mesa's shader disk cache would answer every compile of the same text after the first.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        RegisterContextLayer();
        Builders = TBuilders(); // again, now that the GPU's identification is known
        VertexText = Builders.Vertex->Text();
        FragmentText = Builders.Fragment->Text();
        // Both sides must make the same program.
        GLint engineUniforms = 0, rawUniforms = 0;
        const bool engine = EngineCompileLink(VertexText, FragmentText, &engineUniforms) != 0;
        const bool raw = RawCompileLink(VertexText, FragmentText, &rawUniforms) != 0;
        if (!engine || !raw || engineUniforms != rawUniforms) {
            std::fprintf(stderr, "the engine and the plain GL programs differ (%d/%d linked, %d/%d uniforms)\n", engine,
                         raw, engineUniforms, rawUniforms);
            std::exit(1);
        }
    }
};

TWorld& World()
{
    // Kept to the end of the process: the GL context stays current for its whole life.
    static TWorld* world = new TWorld();
    return *world;
}

void BM_PrintDefaultProgram(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state) {
        std::string vertex = world.Builders.Vertex->SourceCode()->ToString();
        std::string fragment = world.Builders.Fragment->SourceCode()->ToString();
        benchmark::DoNotOptimize(vertex.data());
        benchmark::DoNotOptimize(fragment.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(world.VertexText.size() + world.FragmentText.size()));
}
BENCHMARK(BM_PrintDefaultProgram)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

// A define switched on and off again: both sets' texts are remembered.
void BM_RememberedDefaultProgram(benchmark::State& state)
{
    TWorld& world = World();
    TZorvaneGLSLFragmentShader& fragment = *world.Builders.Fragment;
    for (auto _ : state) {
        fragment.AddDefine("USE_ALPHACUTOFF");
        benchmark::DoNotOptimize(fragment.Text().data());
        fragment.RemoveDefine("USE_ALPHACUTOFF");
        benchmark::DoNotOptimize(fragment.Text().data());
    }
}
BENCHMARK(BM_RememberedDefaultProgram)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

void BM_PrintCompileLinkDefaultProgram_Engine(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state) {
        const GLuint program = EngineCompileLink(world.Builders.Vertex->SourceCode()->ToString(),
                                                 world.Builders.Fragment->SourceCode()->ToString());
        benchmark::DoNotOptimize(program);
    }
}
BENCHMARK(BM_PrintCompileLinkDefaultProgram_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

void BM_PrintCompileLinkDefaultProgram_Baseline(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state)
        benchmark::DoNotOptimize(RawCompileLink(world.VertexText, world.FragmentText));
}
BENCHMARK(BM_PrintCompileLinkDefaultProgram_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum);

// What a material pays for a define set built before: the remembered texts and the cached,
// linked program.
void BM_CachedDefaultProgram(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state) {
        const TZorvaneGLSLProgram program =
            TZorvaneGLSLProgramCache::Acquire(*world.Builders.Vertex, *world.Builders.Fragment);
        benchmark::DoNotOptimize(TZorvaneGLSLProgramCache::Link(program));
    }
}
BENCHMARK(BM_CachedDefaultProgram)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
