// The global-illumination half of a 320 x 180 frame at detail 2 (a 64 x 64 x 512 volume): the
// volume cleared, twenty boxes voxelized into its eight slabs, the cones traced per pixel and
// the deferred composite, through the main renderer's composite step; against the same work
// in plain GL, measured in turn in the same run on the one GL context of the process. The
// G-buffer both sides read is the renderer's, filled once by a viewport frame before timing.
//
// The plain side compiles the pass materials' own texts, draws the boxes' geometry from the
// boxes' definitions into a 64 x 64 target with colour writes off and the volume bound as a
// layered image, one uniform block per slab written before timing, orders the stores with
// one barrier, then draws the two full-screen quads with the blocks the passes filled.
//
// The composite images are compared once per run: all but 1% of the pixels within 3/255 a
// channel (cells that triangles of two projections share are stored by whichever fragment
// comes last, and the software rasteriser's threads decide that). A difference stops the run.
//
// The threads of the software rasteriser come from LP_NUM_THREADS (bench/README.md).
#include "Fmx.Controls3D.h"
#include "Zorvane.Context.GLES.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Light.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Viewport.h"

#include "BenchInTurn.h"
#include "BenchViewportScene.h"
#include "RawGLTarget.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// The plain targets, the read-back buffers and the check of the renderer's size all use these two.
// The failure text in TWorld spells the size out, so it has to change with them.
constexpr int Width = 320;
constexpr int Height = 180;
// TWorld stops the run unless this detail gives a voxel size of 64, and TPlain::Voxels repeats
// that 64. Another detail needs both changed.
constexpr int Detail = 2;
// The grid in TWorld lays these out five to a row, and its offsets centre exactly four rows, so
// another count moves the scene off the centre.
constexpr int Boxes = 20;

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_rendering_gi: %s\n", AWhat.c_str());
    std::exit(1);
}

// The source is held as a range of characters. Copying it into a string gives the terminated text
// that the link helpers take through c_str().
std::string TextOf(const fmx::TContextShader* AShader)
{
    const fmx::TContextShaderSource& source = AShader->GetSourceByArch(fmx::TContextShaderArch::GLSL);
    return std::string(source.Code.begin(), source.Code.end());
}

// For the two full-screen programs only. The voxelize program has a geometry stage too, so TPlain
// links it from its stages and sets its identity matrix itself.
GLuint Program(const std::string& AVertex, const std::string& APixel)
{
    const GLuint program = zvbench::LinkRawProgram(AVertex.c_str(), APixel.c_str(), ShaderAttributeLocations);
    zvbench::SetRawIdentityMatrix(program);
    return program;
}

// One box as a hand-written program keeps it: its buffers and model matrix.
struct TPlainBox {
    GLuint VertexArray = 0, Vertices = 0, Indices = 0;
    GLsizei IndexCount = 0;
    GLenum IndexType = GL_UNSIGNED_SHORT;
    fmx::TMatrix3D Model;
};

// Copies the geometry into GL buffers of its own, so drawing a plain box touches nothing of the
// engine's. The matrix is also read only here: a box moved later would move on the engine's side
// alone.
TPlainBox LoadBox(TZorvaneMesh& AMesh)
{
    TMeshDef* def = AMesh.MeshDef();
    // Checked before any GL object is made, since both sources are dereferenced just below and an
    // empty index buffer would draw nothing without any error.
    if (!def || !def->VertexSource() || !def->IndexSource() || def->IndexSource()->Length() == 0)
        Fail("a box without geometry in its definition");
    const fmx::TVertexBuffer& vertices = *def->VertexSource();
    const fmx::TIndexBuffer& indices = *def->IndexSource();
    TPlainBox box;
    glCreateVertexArrays(1, &box.VertexArray);
    glCreateBuffers(1, &box.Vertices);
    // With no flags the storage is immutable and cannot be rewritten from the program, which suits
    // geometry that is loaded once.
    glNamedBufferStorage(box.Vertices, GLsizeiptr(vertices.Size()), vertices.Buffer(), 0);
    glCreateBuffers(1, &box.Indices);
    glNamedBufferStorage(box.Indices, GLsizeiptr(indices.Size()), indices.Buffer(), 0);
    glVertexArrayVertexBuffer(box.VertexArray, 0, box.Vertices, 0, vertices.VertexSize());
    glVertexArrayElementBuffer(box.VertexArray, box.Indices);
    for (const fmx::TVertexElement& element : vertices.GetVertexDeclarations()) {
        // Only positions and normals are fed, at locations 0 and 1. The value -1 marks any other
        // element, which is skipped; the stride still steps over its bytes. Both kinds are three
        // floats, so the format call below needs no case for the type.
        const GLuint location = element.Format == fmx::TVertexFormat::Vertex   ? 0
                                : element.Format == fmx::TVertexFormat::Normal ? 1
                                                                               : GLuint(-1);
        if (location == GLuint(-1))
            continue;
        glEnableVertexArrayAttrib(box.VertexArray, location);
        glVertexArrayAttribFormat(box.VertexArray, location, 3, GL_FLOAT, GL_FALSE, GLuint(element.Offset));
        glVertexArrayAttribBinding(box.VertexArray, location, 0);
    }
    box.IndexCount = indices.Length();
    box.IndexType = indices.IndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // Vectors multiply from the left here, so the mesh's own matrix applies first and the
    // placement in the world second.
    box.Model = AMesh.GetMeshMatrix() * AMesh.AbsoluteMatrix();
    return box;
}

// The engine side: a viewport of twenty boxes on a grid and a point light, global
// illumination at detail 2, no blur of it, no FXAA.
struct TWorld : zvbench::TBenchViewport {
    TForwardRenderer* Renderer = nullptr;
    TZorvaneRenderPassVoxelize* Voxelize = nullptr;
    TZorvaneRenderPassGlobalIllum* Illumination = nullptr;
    fmx::TCamera* Camera = nullptr;
    std::vector<TZorvaneCube*> Cubes;
    TRenderContext RenderContext;

    // Builds the scene, fetches the renderer's passes and draws one viewport frame. TPlain can be
    // made only after this, because it copies the programs, blocks and texture names which that
    // frame leaves behind.
    TWorld() : TBenchViewport(Width, Height, 0xFF203040u)
    {
        auto* target = fmx::Create<fmx::TDummy>(Scene.get());
        target->Position()->SetPoint(fmx::TPoint3D(0, -0.5f, 0));
        target->SetParent(Viewport);
        Camera = fmx::Create<fmx::TCamera>(Scene.get());
        Camera->Position()->SetPoint(fmx::TPoint3D(0, -6, -8));
        Camera->SetTarget(target);
        Camera->SetParent(Viewport);
        Viewport->SetCamera(Camera);
        // The G-buffer has to be drawn with the same camera whose matrix and angle Frame() hands
        // to the renderer, or the timed passes would work on positions of another view.
        Viewport->SetUsingDesignCamera(false);
        auto* material = fmx::Create<TZorvaneLambertMaterialSource>(Scene.get());
        material->SetUseTexture0(false);
        material->SetColor(0xFFB0A090u);
        for (int i = 0; i < Boxes; ++i) {
            auto* cube = fmx::Create<TZorvaneCube>(Scene.get());
            cube->SetWidth(0.8f);
            // Heights repeat as 0.8, 0.9 and 1.0.
            cube->SetHeight(0.8f + 0.1f * float(i % 3));
            cube->SetDepth(0.8f);
            // Box 7, for example, has column 7 % 5 = 2 and row 7 / 5 = 1, so it stands at x = 0, z
            // = -0.5. Centres are 1 apart and boxes 0.8 wide, which leaves gaps of 0.2. The grid
            // runs from (-2, -1.5) to (2, 1.5).
            cube->Position()->SetPoint(fmx::TPoint3D(float(i % 5) - 2.0f, 0, float(i / 5) - 1.5f));
            cube->SetMaterialSource(material);
            cube->SetParent(Viewport);
            Cubes.push_back(cube);
        }
        auto* light = fmx::Create<TZorvaneLight>(Scene.get());
        light->SetLightType(fmx::TLightType::Point);
        light->Position()->SetPoint(fmx::TPoint3D(-1.5f, -3.5f, -1));
        light->SetParent(Viewport);

        // The plain side has neither a smoothing pass nor a blur, so both are off here to keep the
        // work and the images alike.
        Viewport->SetFXAA(0);
        Viewport->SetGlobalIllumSoftness(0);
        Viewport->SetGlobalIllumDetail(Detail);
        Renderer = dynamic_cast<TForwardRenderer*>(Viewport->MainPassRenderer());
        // The size matters as much as the type: the comparison reads both composites into buffers
        // of Width x Height pixels.
        if (!Renderer || Renderer->Size() != fmx::TPoint(Width, Height))
            Fail("the viewport has no 320 x 180 forward renderer");
        Voxelize = Renderer->VoxelizeCtrl();
        Illumination = Renderer->GlobalIllumPassCtrl();
        if (!Voxelize || !Illumination || Voxelize->VoxelSize() != 64)
            Fail("the renderer has no global illumination of voxel size 64");
        // A whole frame fills the G-buffer and makes every program and the volume.
        Viewport->DoOnFixedInterval(nullptr);
        glFinish();
        RenderContext.Viewport = Viewport;
        // The capture copies the viewport pointer, so the callback does not hold on to this
        // object.
        RenderContext.ListRenderingProc = [viewport = Viewport](PRenderContext AContext) {
            viewport->RenderRenderList(AContext);
        };
    }

    // Repeats only the composite step. The G-buffer stays as the constructor's viewport frame left
    // it, so its cost is not in the timing. The closing glFinish waits for the queued drawing;
    // without it the time would cover little more than issuing the commands.
    void Frame()
    {
        Renderer->BeginMainRenderPass(Camera->CameraMatrix(), Camera->AngleOfView());
        Renderer->Composite(&RenderContext);
        Renderer->EndMainRenderPass();
        glFinish();
    }
};

// The plain side, made from what the engine's passes hold after a frame.
struct TPlain {
    // Edge of one slab in cells. The volume stacks eight slabs along z, 8 * 64 = 512 layers.
    static constexpr GLsizei Voxels = 64;
    GLuint Volume = 0, VoxelTarget = 0, VoxelBuffer = 0;
    GLuint Illumination = 0, IlluminationBuffer = 0, Composite = 0, CompositeBuffer = 0;
    GLuint VoxelizeProgram = 0, IlluminationProgram = 0, CompositeProgram = 0;
    // GL ignores a uniform set at location -1, so a name missing from the program raises no error
    // here and could show only in the image comparison.
    GLint SceneScale = -1, VoxelCenter = -1;
    GLuint VoxelBlocks = 0, IlluminationBlock = 0, CompositeBlock = 0, Quad = 0;
    GLintptr VoxelStride = 0;
    // The scene scale of each slab, under the same index as its block in VoxelBlocks. It is a
    // plain uniform, set per slab in Frame().
    std::array<float, 8> Scales{};
    fmx::TPoint3D Center;
    std::vector<TPlainBox> Boxes;
    // The renderer's own textures, borrowed by name, in the order albedo, translucent albedo,
    // alpha, position, normals, emissive. Frame() picks inputs by these indices.
    std::array<GLuint, 6> GBuffer{};

    // Needs a world that has already drawn: shader texts, uniform blocks and the voxel centre are
    // read from its passes as they stand now, and later changes on the engine's side do not reach
    // these copies.
    explicit TPlain(TWorld& AWorld)
    {
        TVoxelizeMaterial& voxelize = *AWorld.Voxelize->Material();
        const std::string stages[3] = {TextOf(voxelize.VertexShader()), TextOf(voxelize.GeometryShader()),
                                       TextOf(voxelize.PixelShader())};
        VoxelizeProgram = zvbench::LinkRawStages({{GL_VERTEX_SHADER, stages[0].c_str()},
                                                  {GL_GEOMETRY_SHADER, stages[1].c_str()},
                                                  {GL_FRAGMENT_SHADER, stages[2].c_str()}},
                                                 ShaderAttributeLocations);
        SceneScale = glGetUniformLocation(VoxelizeProgram, "_SceneScale");
        VoxelCenter = glGetUniformLocation(VoxelizeProgram, "_VoxelCenter");
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        glProgramUniformMatrix4fv(VoxelizeProgram, glGetUniformLocation(VoxelizeProgram, "_ModelViewProjectionMatrix"),
                                  1, GL_FALSE, identity);
        TGlobalIllumMaterial& illumination = *AWorld.Illumination->Material();
        IlluminationProgram = Program(TextOf(illumination.VertexShader()), TextOf(illumination.PixelShader()));
        // Sampler i reads texture unit i + 1, so positions are on unit 1, normals on 2 and the
        // volume on 3. The array bound in Frame() must keep this order.
        const char* const samplers[3] = {"_PositionTexture", "_NormalsTexture", "_VoxelGeometry"};
        for (GLint i = 0; i < 3; ++i)
            glProgramUniform1i(IlluminationProgram, glGetUniformLocation(IlluminationProgram, samplers[i]), i + 1);
        CompositeProgram = Program(CompositeVertexShaderText, CompositePixelShaderText);
        zvbench::BindRawCompositeSamplers(CompositeProgram);
        // Unit 7 follows the six G-buffer textures on units 1 to 6, matching the last entry of
        // compositeInputs.
        glProgramUniform1i(CompositeProgram, glGetUniformLocation(CompositeProgram, "_GlobalIllumination"), 7);

        glCreateTextures(GL_TEXTURE_3D, 1, &Volume);
        glTextureStorage3D(Volume, 1, GL_RGBA8, Voxels, Voxels, 8 * Voxels);
        glTextureParameteri(Volume, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(Volume, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // GL's default border colour is transparent black, so a sample taken outside the volume
        // reads as empty instead of repeating the outermost cells.
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTextureParameteri(Volume, wrap, GL_CLAMP_TO_BORDER);
        // Nothing is written to this target. It gives the voxelize pass a complete frame buffer of
        // one pixel per cell, so that triangles produce fragments.
        VoxelTarget = zvbench::RawTexture(Voxels, Voxels, GL_RGBA8, GL_CLAMP_TO_EDGE);
        Illumination = zvbench::RawTexture(Width, Height, GL_RGBA8, GL_CLAMP_TO_EDGE);
        Composite = zvbench::RawTexture(Width, Height, GL_RGBA8, GL_CLAMP_TO_EDGE);
        VoxelBuffer = zvbench::RawFrameBuffer({VoxelTarget}, 0);
        IlluminationBuffer = zvbench::RawFrameBuffer({Illumination}, 0);
        CompositeBuffer = zvbench::RawFrameBuffer({Composite}, 0);
        if (!VoxelBuffer || !IlluminationBuffer || !CompositeBuffer)
            Fail("a plain frame buffer is incomplete");

        // One copy of the voxelize block per slab, its texture offset set.
        GLint alignment = 256;
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
        // Rounds the block size up to a multiple of the alignment, because glBindBufferRange
        // refuses other offsets. With an alignment of 256, a block of 300 bytes gets (300 + 255) /
        // 256 * 256 = 512.
        VoxelStride = (GLintptr(sizeof(TVoxelizeShaderData)) + alignment - 1) / alignment * alignment;
        glCreateBuffers(1, &VoxelBlocks);
        glNamedBufferData(VoxelBlocks, VoxelStride * 8, nullptr, GL_STATIC_DRAW);
        for (int slab = 0; slab < 8; ++slab) {
            TVoxelizeShaderData data = voxelize.ShaderData();
            const TVoxelCascade cascade = VoxelCascade(slab);
            // The first layer of the slab within the volume: slab 3 starts at 3 * 64 = 192 and
            // ends at layer 191 + 64 = 255.
            data.TextureOffset = fmx::TPoint3D(0, 0, float(cascade.Slab * Voxels));
            Scales[std::size_t(slab)] = cascade.SceneScale;
            glNamedBufferSubData(VoxelBlocks, slab * VoxelStride, sizeof data, &data);
        }
        Center = AWorld.Voxelize->VoxelCenter();
        glCreateBuffers(1, &IlluminationBlock);
        glNamedBufferData(IlluminationBlock, sizeof(TGlobalIllumShaderData), &illumination.ShaderData(),
                          GL_STATIC_DRAW);
        const TCompositeShaderData& composite = AWorld.Renderer->DeferredCompositeCtrl()->Material().ShaderData();
        glCreateBuffers(1, &CompositeBlock);
        glNamedBufferData(CompositeBlock, sizeof composite, &composite, GL_STATIC_DRAW);
        glCreateBuffers(1, &Quad);
        glNamedBufferData(Quad, sizeof zvbench::RawFullScreenStrip, zvbench::RawFullScreenStrip, GL_STATIC_DRAW);

        for (TZorvaneCube* cube : AWorld.Cubes)
            Boxes.push_back(LoadBox(*cube));
        TForwardRenderer& r = *AWorld.Renderer;
        GBuffer = {GLuint(r.AlbedoTexture()->Handle()),  GLuint(r.TranslucentAlbedoTexture()->Handle()),
                   GLuint(r.AlphaTexture()->Handle()),   GLuint(r.PositionTexture()->Handle()),
                   GLuint(r.NormalsTexture()->Handle()), GLuint(r.EmissiveTexture()->Handle())};
    }

    void Frame()
    {
        // A null pointer clears to zero. The voxelize pass writes only cells that a box touches,
        // so without this the cells of the frame before would remain.
        glClearTexImage(Volume, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, VoxelBuffer);
        glViewport(0, 0, Voxels, Voxels);
        // The mask stops writes to the frame buffer only; image stores from the fragment shader
        // still reach the volume.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        // Faces turned away must be voxelized too, and a culled triangle makes no fragments and so
        // no stores.
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glUseProgram(VoxelizeProgram);
        // GL_TRUE binds all layers at once, which lets one draw store at any depth of the volume.
        glBindImageTexture(0, Volume, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
        glUniform3f(VoxelCenter, Center.X, Center.Y, Center.Z);
        for (int slab = 0; slab < 8; ++slab) {
            glBindBufferRange(GL_UNIFORM_BUFFER, 0, VoxelBlocks, slab * VoxelStride, sizeof(TVoxelizeShaderData));
            glUniform1f(SceneScale, Scales[std::size_t(slab)]);
            for (const TPlainBox& box : Boxes) {
                glBindVertexArray(box.VertexArray);
                // No array is enabled at locations 12 to 15, so every vertex reads these constant
                // values. Row 1 goes to location 13 and starts four floats after m11.
                for (GLuint row = 0; row < 4; ++row)
                    glVertexAttrib4fv(12 + row, &box.Model.m11 + 4 * row);
                glDrawElements(GL_TRIANGLES, box.IndexCount, box.IndexType, nullptr);
            }
        }
        glBindVertexArray(0);
        // Image stores are not ordered against later texture reads, so the cone tracing could
        // otherwise sample a half-written volume. One barrier after the last slab is enough, as no
        // draw before it reads the volume.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        // The mask would also apply to the clear and the two quads below, which would then write
        // nothing.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

        glBindFramebuffer(GL_FRAMEBUFFER, IlluminationBuffer);
        glViewport(0, 0, Width, Height);
        const float transparent[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 0, transparent);
        glUseProgram(IlluminationProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, IlluminationBlock);
        const GLuint illuminationInputs[3] = {GBuffer[3], GBuffer[4], Volume};
        glBindTextures(1, 3, illuminationInputs);
        zvbench::DrawRawFullScreenStrip(Quad);

        glBindFramebuffer(GL_FRAMEBUFFER, CompositeBuffer);
        glUseProgram(CompositeProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, CompositeBlock);
        // No clear comes before this pass: the quad covers the whole target and blending is still
        // off.
        const GLuint compositeInputs[7] = {GBuffer[0], GBuffer[1], GBuffer[2],  GBuffer[3],
                                           GBuffer[4], GBuffer[5], Illumination};
        glBindTextures(1, 7, compositeInputs);
        zvbench::DrawRawFullScreenStrip(Quad);

        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
        // This frame changed bindings and switches by direct GL calls, so the engine must drop
        // what it remembers of them before it draws again.
        zorvane::ForgetGLStateCache();
    }
};

// Members are built in the order they are declared, so World has to stay above Plain, which reads
// from it.
struct TBoth {
    TWorld World;
    TPlain Plain{World};
};

TBoth& Both()
{
    // Made on the first call and never deleted, so no destructor makes GL calls while the process
    // shuts down.
    static TBoth* both = new TBoth();
    return *both;
}

// The share of pixel channels more than 3/255 apart.
double Differing(GLuint AA, GLuint AB)
{
    std::vector<std::uint8_t> a(std::size_t(Width) * Height * 4), b(a.size());
    glGetTextureImage(AA, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(a.size()), a.data());
    glGetTextureImage(AB, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(b.size()), b.data());
    std::size_t off = 0;
    // Counts channels, not pixels: of 320 * 180 * 4 = 230400 channels, up to 2304 may differ. A
    // difference of 3 passes and 4 counts.
    for (std::size_t i = 0; i < a.size(); ++i)
        off += std::abs(int(a[i]) - int(b[i])) > 3;
    return double(off) / double(a.size());
}

void CheckFrames()
{
    // The static runs this once per process, although every benchmark calls the function before
    // its loop. The first call also builds both sides, which keeps set-up and first frames out of
    // the timing.
    static const bool checked = [] {
        TBoth& both = Both();
        both.World.Frame();
        both.Plain.Frame();
        const GLuint engine = GLuint(both.World.Renderer->CompositeTexture()->ZorvaneTexture()->Handle());
        const double share = Differing(engine, both.Plain.Composite);
        if (share > 0.01)
            Fail("the plain frame differs from the renderer's in " + std::to_string(share * 100) + "% of the channels");
        // Shadows must be there for the comparison to mean anything.
        std::vector<std::uint8_t> illumination(std::size_t(Width) * Height * 4);
        glGetTextureImage(both.Plain.Illumination, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(illumination.size()),
                          illumination.data());
        std::size_t shadowed = 0;
        // Starts at 3 to look at alpha alone. At least 320 * 180 / 20 = 2880 pixels must exceed
        // 16; two frames that both lack the effect would agree and pass the comparison above.
        for (std::size_t i = 3; i < illumination.size(); i += 4)
            shadowed += illumination[i] > 16;
        if (shadowed < std::size_t(Width) * Height / 20)
            Fail("the frame shows almost no shadow");
        return true;
    }();
    (void)checked;
}

void BM_GlobalIllumFrame_Engine(benchmark::State& state)
{
    CheckFrames();
    TBoth& both = Both();
    for (auto _ : state)
        both.World.Frame();
}
BENCHMARK(BM_GlobalIllumFrame_Engine)->Unit(benchmark::kMillisecond);

void BM_GlobalIllumFrame_Baseline(benchmark::State& state)
{
    CheckFrames();
    TBoth& both = Both();
    for (auto _ : state)
        both.Plain.Frame();
}
BENCHMARK(BM_GlobalIllumFrame_Baseline)->Unit(benchmark::kMillisecond);

// Both sides in turn within each iteration (medians in the label).
void BM_GlobalIllumFrameInTurn(benchmark::State& state)
{
    CheckFrames();
    TBoth& both = Both();
    zvbench::RunInTurn(
        state, [&] { both.World.Frame(); }, [&] { both.Plain.Frame(); }, "plain");
}
// Wall time decides the iteration count (the drawing thread is a small part of a frame).
BENCHMARK(BM_GlobalIllumFrameInTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The scene and its GL context are made only when a benchmark first runs, so listing the names
// creates neither.
BENCHMARK_MAIN();
