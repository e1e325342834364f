// The procedural sky's fragment program alone: the six 512 x 512 inner faces of the sky box as
// the environment pass draws them, into five targets of the G-buffer's kinds, with the shipped
// programs against the sky's straightforward form (every constant per pixel, the stars over all
// 27 cells), which is the baseline: the same picture, compared once per run (the last face's
// albedo and emissive within one step of their 8 bits a channel). The sky has the demo's
// settings.
//
// The threads of the software rasteriser come from LP_NUM_THREADS (bench/README.md).
#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.SkyBox.Shaders.h"
#include "Zorvane.SkyBox.h"

#include "../tests/scene/SkyReferencePrograms.h"
#include "BenchEngineTarget.h"
#include "BenchInTurn.h"
#include "BenchSmoke.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// Small faces in the smoke run.
const int Side = zvbench::FullOrSmoke(512, 64);

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_scene_skybox: %s\n", AWhat.c_str());
    std::exit(1);
}

GLuint Link(const std::string& AVertex, const std::string& AFragment)
{
    std::string error;
    const GLuint program = skyreference::LinkSky(AVertex, AFragment, error);
    if (!program)
        Fail("a sky program does not link: " + error);
    return program;
}

struct TWorld : zvbench::TEngineTarget {
    GLuint FrameBuffer = 0;
    std::array<GLuint, 5> Textures{};
    GLuint VertexArray = 0;
    std::array<GLuint, 6> Vertices{}, Blocks{};
    GLuint Shipped = 0, Reference = 0;

    TWorld() : TEngineTarget(16)
    {

        // The G-buffer's five targets: albedo, alpha, position, normal, emissive.
        const GLenum formats[5] = {GL_RGBA8, GL_R16F, GL_RGBA16F, GL_RGBA16F, GL_RGBA8};
        glGenFramebuffers(1, &FrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        glGenTextures(5, Textures.data());
        GLenum buffers[5];
        for (int i = 0; i < 5; ++i) {
            glBindTexture(GL_TEXTURE_2D, Textures[i]);
            glTexStorage2D(GL_TEXTURE_2D, 1, formats[i], Side, Side);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, Textures[i], 0);
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
        }
        glDrawBuffers(5, buffers);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            Fail("the targets are incomplete");

        Shipped = Link(SkyBoxProgramText(TSkyBoxProgram::ProceduralVertex),
                       SkyBoxProgramText(TSkyBoxProgram::ProceduralFragment));
        Reference = Link(skyreference::VertexProgram(), skyreference::FragmentProgram());

        // The demo's sky seen from the centre of its box; each face a quad of the box's side
        // whose block maps the face's two other axes onto the target.
        TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(&data.ModelMatrix, identity, sizeof identity);
        data.EyePos = fmx::TVector3D(0, 0, 0, 1);
        data.Resolution = fmx::TVector3D(Side, Side, 0, 0);
        data.TimeInfo = fmx::TVector3D(1.75f, 0, 0, 0);
        data.Emissive = fmx::TAlphaColorF(0.2f, 0.2f, 1, 0);
        data.StarProbe = 0.9f;
        data.StarSize = 3;
        data.Settings = fmx::TVector3D(1, 1, 0, 0);
        data.FogMode = 0;
        glGenVertexArrays(1, &VertexArray);
        glBindVertexArray(VertexArray);
        glGenBuffers(6, Vertices.data());
        glGenBuffers(6, Blocks.data());
        for (int face = 0; face < 6; ++face) {
            const skyreference::TSkyFace quad = skyreference::SkyFace(face);
            glBindBuffer(GL_ARRAY_BUFFER, Vertices[face]);
            glBufferData(GL_ARRAY_BUFFER, sizeof quad.Vertices, quad.Vertices, GL_STATIC_DRAW);
            std::memcpy(&data.ModelViewProjMatrix, quad.Projection, sizeof quad.Projection);
            glBindBuffer(GL_UNIFORM_BUFFER, Blocks[face]);
            glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_STATIC_DRAW);
        }
        for (GLuint location : {0u, 1u, 2u})
            glEnableVertexAttribArray(location);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glViewport(0, 0, Side, Side);
        Check();
    }

    void Frame(GLuint AProgram)
    {
        glUseProgram(AProgram);
        for (int face = 0; face < 6; ++face) {
            glBindBuffer(GL_ARRAY_BUFFER, Vertices[face]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                                  reinterpret_cast<const void*>(3 * sizeof(float)));
            glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                                  reinterpret_cast<const void*>(5 * sizeof(float)));
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, Blocks[face]);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glFinish();
    }

    // The last face's albedo and emissive texels of one program.
    std::vector<float> Texels(GLuint AProgram)
    {
        Frame(AProgram);
        std::vector<float> texels(std::size_t(Side) * Side * 8);
        glGetTextureImage(Textures[0], 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 2), texels.data());
        glGetTextureImage(Textures[4], 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 2),
                          texels.data() + texels.size() / 2);
        return texels;
    }

    void Check()
    {
        const std::vector<float> shipped = Texels(Shipped), reference = Texels(Reference);
        int far = 0;
        for (std::size_t i = 0; i < shipped.size(); ++i)
            far += std::fabs(shipped[i] - reference[i]) > 1.5f / 255 ? 1 : 0;
        if (far > 0)
            Fail(std::to_string(far) + " channels differ from the baseline's by more than one step");
    }
};

TWorld& World()
{
    static TWorld world;
    return world;
}

// Both programs in turn (BenchInTurn.h): the ratio to read on a machine whose load changes.
void BM_SkyFacesInTurn(benchmark::State& AState)
{
    TWorld& world = World();
    zvbench::RunInTurn(
        AState, [&] { world.Frame(world.Shipped); }, [&] { world.Frame(world.Reference); }, "baseline");
}
// Wall time decides the iteration count: the drawing thread's CPU time is a small part of a
// frame, and counted by it the run took minutes.
BENCHMARK(BM_SkyFacesInTurn)->Unit(benchmark::kMillisecond)->MinTime(zvbench::FullOrSmoke(3.0, 0.001))->UseRealTime();

void BM_SkyFaces_Engine(benchmark::State& AState)
{
    TWorld& world = World();
    for (auto _ : AState)
        world.Frame(world.Shipped);
}
BENCHMARK(BM_SkyFaces_Engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SkyFaces_Baseline(benchmark::State& AState)
{
    TWorld& world = World();
    for (auto _ : AState)
        world.Frame(world.Reference);
}
BENCHMARK(BM_SkyFaces_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
