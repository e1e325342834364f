// One frame of the environment pass: six 512 x 512 faces of a scene of five objects and the
// procedural sky around the cube at the centre (the pass's target, left out of its faces),
// each face through the G-buffer and the deferred composite into its cube face, then the cube
// map's mip chain; against the same six faces in plain GL, measured in the same run on the one
// GL context of the process. The plain side compiles the same program texts, draws the same
// geometry into targets of the same formats, leaves out the shapes outside a face as the
// engine's culling does, keeps a copy of each object's uniform block per face and writes only
// their matrices, all before the frame draws, and builds the mip chain with the same
// box-filter draws.
//
// The cube maps of both sides are compared once per run, every face at levels 0 and 3 (all but
// 1% of the texels within 2/255 a channel: both rasterise the same triangles, but a pixel on an
// edge may fall to the other side). A difference stops the run.
//
// The threads of the software rasteriser come from LP_NUM_THREADS (bench/README.md).
#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Fmx.Platform.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Light.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.SkyBox.Shaders.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Viewport.h"

#include "BenchInTurn.h"
#include "BenchSmoke.h"
#include "BenchViewportScene.h"
#include "RawGLTarget.h"
#include "BenchMinimum.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

// Small faces in the smoke run.
const int MapSize = zvbench::FullOrSmoke(512, 64);
const int MipLevels = std::bit_width(unsigned(MapSize));
constexpr int ViewportSize = 64;

using zvbench::Minimum;

[[noreturn]] void Fail(const std::string& AWhat)
{
    std::fprintf(stderr, "bench_rendering_environment: %s\n", AWhat.c_str());
    std::exit(1);
}

// ---- the plain side ------------------------------------------------------------------------

GLuint LinkProgram(const std::string& AVertex, const std::string& APixel)
{
    return zvbench::LinkRawProgram(AVertex.c_str(), APixel.c_str(), ShaderAttributeLocations);
}

std::string GLSLOf(const fmx::TContextShaderSource& ASource)
{
    return std::string(ASource.Code.begin(), ASource.Code.end());
}

// Where the engine's vertex formats go (the locations the programs bind their inputs to).
struct TAttribute {
    GLuint Location;
    GLint Size;
    GLenum Type;
    GLboolean Normalized;
};

TAttribute AttributeOf(fmx::TVertexFormat AFormat)
{
    using F = fmx::TVertexFormat;
    switch (AFormat) {
    case F::Vertex: return {0, 3, GL_FLOAT, GL_FALSE};
    case F::Normal: return {1, 3, GL_FLOAT, GL_FALSE};
    case F::Color0: return {2, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::ColorF0: return {2, 4, GL_FLOAT, GL_FALSE};
    case F::TexCoord0: return {6, 2, GL_FLOAT, GL_FALSE};
    case F::TexCoord1: return {7, 2, GL_FLOAT, GL_FALSE};
    case F::BiNormal: return {10, 3, GL_FLOAT, GL_FALSE};
    case F::Tangent: return {11, 3, GL_FLOAT, GL_FALSE};
    default: Fail("a vertex format the plain side does not feed: " + std::to_string(int(AFormat)));
    }
}

// One object as a hand-written program keeps it: its buffers, program, model matrix and a
// uniform block written whole once; per draw only the leading matrices change.
struct TPlainObject {
    GLuint Program = 0, VertexArray = 0, Vertices = 0, Indices = 0;
    // One place per face in the block's buffer, Stride bytes apart.
    GLuint Block = 0;
    GLintptr Stride = 0;
    GLsizei IndexCount = 0;
    GLenum IndexType = GL_UNSIGNED_SHORT;
    fmx::TMatrix3D Model;
    // The shape's box in its own space and the matrix to the world, for the faces' culling.
    fmx::TBoundingBox Box;
    fmx::TMatrix3D World;
    bool Sky = false;
    TZorvaneShaderData Data;
    TSkyBoxShaderData SkyData;
};

void LoadMesh(TPlainObject& AObject, TZorvaneMesh& AMesh)
{
    // The shapes keep their geometry in their definition (drawn from its static buffers).
    TMeshDef* def = AMesh.MeshDef();
    if (!def || !def->VertexSource() || !def->IndexSource() || def->IndexSource()->Length() == 0)
        Fail("a shape without geometry in its definition");
    const fmx::TVertexBuffer& vertices = *def->VertexSource();
    const fmx::TIndexBuffer& indices = *def->IndexSource();
    glCreateVertexArrays(1, &AObject.VertexArray);
    glCreateBuffers(1, &AObject.Vertices);
    glNamedBufferStorage(AObject.Vertices, GLsizeiptr(vertices.Size()), vertices.Buffer(), 0);
    glCreateBuffers(1, &AObject.Indices);
    glNamedBufferStorage(AObject.Indices, GLsizeiptr(indices.Size()), indices.Buffer(), 0);
    glVertexArrayVertexBuffer(AObject.VertexArray, 0, AObject.Vertices, 0, vertices.VertexSize());
    glVertexArrayElementBuffer(AObject.VertexArray, AObject.Indices);
    for (const fmx::TVertexElement& element : vertices.GetVertexDeclarations()) {
        const TAttribute attribute = AttributeOf(element.Format);
        glEnableVertexArrayAttrib(AObject.VertexArray, attribute.Location);
        glVertexArrayAttribFormat(AObject.VertexArray, attribute.Location, attribute.Size, attribute.Type,
                                  attribute.Normalized, GLuint(element.Offset));
        glVertexArrayAttribBinding(AObject.VertexArray, attribute.Location, 0);
    }
    AObject.IndexCount = indices.Length();
    AObject.IndexType = indices.IndexSize() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    AObject.Model = AMesh.GetMeshMatrix() * AMesh.AbsoluteMatrix();
    AObject.Box = AMesh.GetBoundingBox();
    AObject.World = AMesh.AbsoluteMatrix();
    glCreateBuffers(1, &AObject.Block);
}

struct TFaceCamera {
    fmx::TMatrix3D View;
    fmx::TMatrix3D Projection;
};

// Six copies of the whole block, one per face.
void MakeBlocks(TPlainObject& AObject, const void* AData, std::size_t ASize)
{
    GLint alignment = 256;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    AObject.Stride = (GLintptr(ASize) + alignment - 1) / alignment * alignment;
    glNamedBufferData(AObject.Block, AObject.Stride * 6, nullptr, GL_DYNAMIC_DRAW);
    for (GLintptr face = 0; face < 6; ++face)
        glNamedBufferSubData(AObject.Block, face * AObject.Stride, GLsizeiptr(ASize), AData);
}

// Whether any of the box lies in the face's view: not all eight corners beyond one clip plane.
bool InView(const TPlainObject& AObject, const TFaceCamera& AFace)
{
    const fmx::TMatrix3D toClip = AObject.World * AFace.View * AFace.Projection;
    const fmx::TBoundingBox& b = AObject.Box;
    int outside[6] = {};
    for (int corner = 0; corner < 8; ++corner) {
        const fmx::TVector3D p = fmx::TVector3D((corner & 1) ? b.Right : b.Left, (corner & 2) ? b.Bottom : b.Top,
                                                (corner & 4) ? b.Far : b.Near, 1.0f) *
                                 toClip;
        outside[0] += p.X < -p.W;
        outside[1] += p.X > p.W;
        outside[2] += p.Y < -p.W;
        outside[3] += p.Y > p.W;
        outside[4] += p.Z < -p.W;
        outside[5] += p.Z > p.W;
    }
    return std::none_of(std::begin(outside), std::end(outside), [](int ACount) { return ACount == 8; });
}

// GL's face of each iteration of the pass, in the pass's order.
constexpr GLenum FaceTargets[6] = {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_TEXTURE_CUBE_MAP_POSITIVE_Z,
                                   GL_TEXTURE_CUBE_MAP_NEGATIVE_X, GL_TEXTURE_CUBE_MAP_POSITIVE_X,
                                   GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, GL_TEXTURE_CUBE_MAP_POSITIVE_Y};

struct TPlain {
    GLuint Albedo = 0, TranslucentAlbedo = 0, Alpha = 0, Position = 0, Normals = 0, Emissive = 0, Depth = 0;
    GLuint GBuffer = 0;
    GLuint Cube = 0;
    std::array<GLuint, 6> FaceBuffers{};
    GLuint CompositeProgram = 0, CompositeBlock = 0, Quad = 0, QuadArray = 0;
    std::vector<TPlainObject> Objects;
    std::array<TFaceCamera, 6> Faces{};

    static GLuint Target(GLenum AFormat)
    {
        GLuint texture = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, AFormat, MapSize, MapSize);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return texture;
    }

    void MakeTargets()
    {
        Albedo = Target(GL_RGBA8);
        TranslucentAlbedo = Target(GL_RGBA16F);
        Alpha = Target(GL_R16F);
        Position = Target(GL_RGBA16F);
        Normals = Target(GL_RGB16F);
        Emissive = Target(GL_RGB8);
        // Nothing translucent is drawn: its target stays empty.
        const float zero[4] = {0, 0, 0, 0};
        glClearTexImage(TranslucentAlbedo, 0, GL_RGBA, GL_FLOAT, zero);
        glCreateRenderbuffers(1, &Depth);
        glNamedRenderbufferStorage(Depth, GL_DEPTH24_STENCIL8, MapSize, MapSize);
        GBuffer = zvbench::RawFrameBuffer({Albedo, Alpha, Position, Normals, Emissive}, Depth);
        if (!GBuffer)
            Fail("plain G-buffer incomplete");

        glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &Cube);
        glTextureStorage2D(Cube, MipLevels, GL_RGBA8, MapSize, MapSize);
        glTextureParameteri(Cube, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTextureParameteri(Cube, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        for (std::size_t face = 0; face < 6; ++face) {
            glCreateFramebuffers(1, &FaceBuffers[face]);
            const GLint layer = GLint(FaceTargets[face] - GL_TEXTURE_CUBE_MAP_POSITIVE_X);
            glNamedFramebufferTextureLayer(FaceBuffers[face], GL_COLOR_ATTACHMENT0, Cube, 0, layer);
            if (glCheckNamedFramebufferStatus(FaceBuffers[face], GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                Fail("plain cube face incomplete");
        }
    }

    void MakeComposite(const TCompositeShaderData& AData)
    {
        CompositeProgram = LinkProgram(CompositeVertexShaderText, CompositePixelShaderText.c_str());
        zvbench::SetRawIdentityMatrix(CompositeProgram);
        zvbench::BindRawCompositeSamplers(CompositeProgram);
        glCreateBuffers(1, &CompositeBlock);
        glNamedBufferStorage(CompositeBlock, sizeof AData, &AData, 0);
        glCreateBuffers(1, &Quad);
        glNamedBufferStorage(Quad, sizeof zvbench::RawFullScreenStrip, zvbench::RawFullScreenStrip, 0);
        glCreateVertexArrays(1, &QuadArray);
        glVertexArrayVertexBuffer(QuadArray, 0, Quad, 0, 20);
        glEnableVertexArrayAttrib(QuadArray, 0);
        glVertexArrayAttribFormat(QuadArray, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(QuadArray, 0, 0);
        glEnableVertexArrayAttrib(QuadArray, 6);
        glVertexArrayAttribFormat(QuadArray, 6, 2, GL_FLOAT, GL_FALSE, 12);
        glVertexArrayAttribBinding(QuadArray, 6, 0);
    }

    // The leading matrices of an object's block for each face, written before the frame draws
    // (the block of each face has its own place: nothing waits for a draw still reading it).
    void WriteBlocks(TPlainObject& AObject)
    {
        for (std::size_t face = 0; face < 6; ++face) {
            const TFaceCamera& camera = Faces[face];
            const fmx::TMatrix3D mvp = AObject.Model * camera.View * camera.Projection;
            const fmx::TVector3D eye(camera.View.EyePosition(), 1.0f);
            const GLintptr at = GLintptr(face) * AObject.Stride;
            if (AObject.Sky) {
                TSkyBoxShaderData& data = AObject.SkyData;
                data.ModelViewProjMatrix = mvp;
                data.ModelMatrix = AObject.Model;
                data.ViewMatrix = camera.View;
                data.ProjMatrix = camera.Projection;
                data.EyePos = eye;
                glNamedBufferSubData(AObject.Block, at, offsetof(TSkyBoxShaderData, Diffuse), &data);
            } else {
                TZorvaneShaderData& data = AObject.Data;
                data.ModelViewProjectionMatrix = mvp;
                data.ViewMatrix = camera.View;
                data.ProjectionMatrix = camera.Projection;
                data.EyePos = eye;
                data.ViewDir = MatrixGetViewDirection(camera.View);
                glNamedBufferSubData(AObject.Block, at, offsetof(TZorvaneShaderData, ShadingModel), &data);
            }
        }
    }

    void DrawObject(TPlainObject& AObject, std::size_t AFace)
    {
        glUseProgram(AObject.Program);
        glBindBufferRange(GL_UNIFORM_BUFFER, 0, AObject.Block, GLintptr(AFace) * AObject.Stride,
                          AObject.Sky ? GLsizeiptr(sizeof AObject.SkyData) : GLsizeiptr(sizeof AObject.Data));
        glBindVertexArray(AObject.VertexArray);
        // The model matrix is the instance attribute of the engine's programs: one instance,
        // so a constant attribute.
        float model[16];
        std::memcpy(model, &AObject.Model, sizeof model);
        for (GLuint column = 0; column < 4; ++column)
            glVertexAttrib4fv(12 + column, model + 4 * column);
        glDrawElements(GL_TRIANGLES, AObject.IndexCount, AObject.IndexType, nullptr);
    }

    void Frame()
    {
        glViewport(0, 0, MapSize, MapSize);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        // The engine's front faces: clockwise, back faces culled.
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        const float clear[4] = {0, 0, 0, 0};
        const float depth = 1.0f;
        for (TPlainObject& object : Objects)
            WriteBlocks(object);
        for (std::size_t face = 0; face < 6; ++face) {
            glBindFramebuffer(GL_FRAMEBUFFER, GBuffer);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDepthMask(GL_TRUE);
            for (int i = 0; i < 5; ++i)
                glClearBufferfv(GL_COLOR, i, clear);
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, 0);
            for (TPlainObject& object : Objects)
                if (object.Sky || InView(object, Faces[face]))
                    DrawObject(object, face);

            glBindFramebuffer(GL_FRAMEBUFFER, FaceBuffers[face]);
            glDisable(GL_DEPTH_TEST);
            glUseProgram(CompositeProgram);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, CompositeBlock);
            const GLuint textures[] = {Albedo, TranslucentAlbedo, Alpha, Position, Normals, Emissive};
            glBindTextures(1, 6, textures);
            glBindVertexArray(QuadArray);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!BuildCubeMipChain(Cube))
            Fail("the plain cube map takes no box-filter mip chain");
        glFinish();
        // The switches and texture units set here were set behind the engine's state tracker.
        ForgetGLStateCache();
    }
};

// ---- the scene -----------------------------------------------------------------------------

struct TWorld : zvbench::TBenchViewport {
    TZorvaneRenderPassEnvironment* Pass = nullptr;
    TZorvaneSkyBox* Sky = nullptr;
    std::vector<std::pair<TZorvaneMesh*, TZorvaneDefaultMaterialSource*>> Meshes;
    TRenderContext RenderContext;
    std::unique_ptr<TPlain> Plain;

    // A shape whose material has no texture (as the demo's sources store it: UseTexture0 off).
    template <class TMesh, class TSource>
    void AddMesh(const fmx::TPoint3D& APosition, fmx::TAlphaColor AColor)
    {
        auto* mesh = fmx::Create<TMesh>(Scene.get());
        mesh->SetParent(Viewport);
        mesh->Position()->SetPoint(APosition);
        auto* source = fmx::Create<TSource>(Scene.get());
        source->SetUseTexture0(false);
        source->SetColor(AColor);
        mesh->SetMaterialSource(source);
        Meshes.emplace_back(mesh, source);
    }

    // A black background; the GL context is made before any mesh puts its buffers on it.
    TWorld() : TBenchViewport(ViewportSize, ViewportSize, 0xFF000000u)
    {
        // As the demo has them: the sky first, a light, the reflecting cube at the centre and
        // four shapes of four shading models around it.
        Sky = fmx::Create<TZorvaneSkyBox>(Scene.get());
        Sky->SetParent(Viewport);
        auto* light = fmx::Create<TZorvaneLight>(Scene.get());
        light->SetParent(Viewport);
        // Above the centre: the faces see the lit sides of the shapes.
        light->SetLightType(fmx::TLightType::Point);
        light->Position()->SetPoint({0, -3, 0});
        auto* cube = fmx::Create<TZorvaneCube>(Scene.get());
        cube->SetParent(Viewport);
        cube->SetWidth(2.5f);
        cube->SetHeight(2.5f);
        cube->SetDepth(2.5f);
        AddMesh<TZorvaneCone, TZorvaneBlinnMaterialSource>({-4, 0, 1}, 0xFFFF6347u);
        AddMesh<TZorvaneSphere, TZorvanePhongMaterialSource>({4, -1, 0}, 0xFF6A5ACDu);
        AddMesh<TZorvaneTorus, TZorvaneLambertMaterialSource>({0, 0, 4}, 0xFF2E8B57u);
        AddMesh<TZorvaneCapsule, TZorvaneRimLightingMaterialSource>({1, 0, -4}, 0xFFFF1493u);
        cube->SetMaterialSource(Meshes.front().second);

        Pass = fmx::Create<TZorvaneRenderPassEnvironment>(Scene.get(), std::string("Environment"));
        Pass->SetViewport(Viewport);
        Pass->SetMapSize(MapSize);
        Pass->SetUseEmbeddedLight(false);
        Pass->SetTarget(cube);
        RenderContext = TRenderContext::Create(
            nullptr, Viewport, [this](PRenderContext AContext) { Viewport->RenderLists(AContext); },
            [this](PRenderContext AContext) { Viewport->RenderRenderList(AContext); });

        // One whole frame makes every program and target; the faces' cameras are kept as a
        // hand-written program would have them.
        Plain = std::make_unique<TPlain>();
        Pass->SetOnEndSetup([this](fmx::TObject*, fmx::TContext3D*, std::int32_t ACount, TRenderPass*) {
            if (ACount >= 0 && ACount < 6)
                Plain->Faces[std::size_t(ACount)] = {Pass->ViewMatrix(), Pass->ProjMatrix()};
        });
        Viewport->DoOnFixedInterval(nullptr);
        glFinish();
        Pass->SetOnEndSetup(nullptr);
        MakePlain();
    }

    void MakePlain()
    {
        TPlain& plain = *Plain;
        plain.MakeTargets();
        auto* renderer = dynamic_cast<TCompositeRenderer*>(Pass->Renderer());
        if (!renderer || !renderer->DeferredCompositeCtrl())
            Fail("the pass has no composite renderer");
        plain.MakeComposite(renderer->DeferredCompositeCtrl()->Material().ShaderData());

        TPlainObject sky;
        sky.Sky = true;
        LoadMesh(sky, *Sky);
        sky.Program = LinkProgram(SkyBoxProgramText(TSkyBoxProgram::ProceduralVertex),
                                  SkyBoxProgramText(TSkyBoxProgram::ProceduralFragment));
        sky.SkyData = Sky->SkyBoxMaterialSource()->SkyBoxMaterial()->ShaderData();
        sky.SkyData.Resolution = fmx::TVector3D(MapSize, MapSize, 0, 0);
        MakeBlocks(sky, &sky.SkyData, sizeof sky.SkyData);
        plain.Objects.push_back(sky);
        for (const auto& [mesh, source] : Meshes) {
            auto* material = dynamic_cast<TZorvaneDefaultMaterial*>(source->Material());
            if (!material)
                Fail("a shape has no engine material");
            TPlainObject object;
            LoadMesh(object, *mesh);
            // The program the material drew the engine's frame with (the variant printed for
            // the frame's lights and bits), not its full texts.
            if (!material->VertexShader() || !material->PixelShader())
                Fail("a shape's material has not drawn");
            object.Program =
                LinkProgram(GLSLOf(material->VertexShader()->GetSourceByArch(fmx::TContextShaderArch::GLSL)),
                            GLSLOf(material->PixelShader()->GetSourceByArch(fmx::TContextShaderArch::GLSL)));
            const GLuint block = glGetUniformBlockIndex(object.Program, "ShaderData");
            if (block == GL_INVALID_INDEX)
                Fail("a shape's program has no ShaderData block");
            glUniformBlockBinding(object.Program, block, 0);
            object.Data = material->ShaderData();
            object.Data.ViewSize = fmx::TVector3D(MapSize, MapSize, object.Data.ViewSize.Z, object.Data.ViewSize.W);
            MakeBlocks(object, &object.Data, sizeof object.Data);
            plain.Objects.push_back(object);
        }
    }
};

TWorld& World()
{
    static TWorld* world = new TWorld();
    return *world;
}

void EngineFrame(TWorld& AWorld)
{
    static_cast<TZorvaneContext*>(AWorld.Viewport->Context())->PreProcessing(&AWorld.RenderContext);
    glFinish();
}

// Six faces of a level, RGBA bytes.
std::vector<std::uint8_t> Level(GLuint ACube, int ALevel)
{
    const int edge = std::max(MapSize >> ALevel, 1);
    std::vector<std::uint8_t> bytes(std::size_t(edge) * edge * 4 * 6);
    glGetTextureImage(ACube, ALevel, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes.size()), bytes.data());
    return bytes;
}

void CheckFaces()
{
    static const bool checked = [] {
        TWorld& world = World();
        EngineFrame(world);
        world.Plain->Frame();
        const auto engineCube = GLuint(world.Pass->GetOutputTexture()->Handle());
        for (int level : {0, 3}) {
            const std::vector<std::uint8_t> engine = Level(engineCube, level), plain = Level(world.Plain->Cube, level);
            std::size_t differing = 0, black = 0;
            for (std::size_t i = 0; i < engine.size(); i += 4) {
                int worst = 0;
                for (std::size_t c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(int(engine[i + c]) - int(plain[i + c])));
                differing += worst > 2 ? 1 : 0;
                black += engine[i] == 0 && engine[i + 1] == 0 && engine[i + 2] == 0 ? 1 : 0;
            }
            const std::size_t texels = engine.size() / 4;
            std::fprintf(stderr, "level %d of the six faces: %zu of %zu texels differ by more than 2/255\n", level,
                         differing, texels);
            const bool failed = differing > texels / 100 || black > texels / 2;
            // ZORVANE_BENCH_DUMP=prefix writes both sides' faces as PPM images, one above the other.
            if (const char* dump = std::getenv("ZORVANE_BENCH_DUMP")) {
                const int edge = std::max(MapSize >> level, 1);
                for (const auto& [name, bytes] : {std::pair{"engine", &engine}, std::pair{"plain", &plain}}) {
                    const std::string path = std::string(dump) + "-" + name + "-" + std::to_string(level) + ".ppm";
                    if (FILE* file = std::fopen(path.c_str(), "wb")) {
                        std::fprintf(file, "P6 %d %d 255\n", edge, edge * 6);
                        for (std::size_t i = 0; i < bytes->size(); i += 4)
                            std::fwrite(bytes->data() + i, 1, 3, file);
                        std::fclose(file);
                    }
                }
            }
            if (failed)
                Fail("level " + std::to_string(level) + ": " + std::to_string(differing) + " of " +
                     std::to_string(texels) + " texels differ, " + std::to_string(black) + " black");
        }
        return true;
    }();
    (void)checked;
}

// ---- both frames in turn -------------------------------------------------------------------

// Both frames in turn (BenchInTurn.h): the ratio to read on a machine whose load changes.
void BM_EnvironmentPassFrameInTurn(benchmark::State& state)
{
    CheckFaces();
    TWorld& world = World();
    zvbench::RunInTurn(
        state, [&] { EngineFrame(world); }, [&] { world.Plain->Frame(); }, "plain");
}
// Wall time decides the iteration counts: the drawing thread's CPU time is a small part of a
// frame, and counted by it the runs took minutes.
BENCHMARK(BM_EnvironmentPassFrameInTurn)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(zvbench::FullOrSmoke(3.0, 0.001))
    ->UseRealTime();

void BM_EnvironmentPassFrame_Engine(benchmark::State& state)
{
    CheckFaces();
    TWorld& world = World();
    for (auto _ : state)
        EngineFrame(world);
}
BENCHMARK(BM_EnvironmentPassFrame_Engine)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();

void BM_EnvironmentPassFrame_Baseline(benchmark::State& state)
{
    CheckFaces();
    TWorld& world = World();
    for (auto _ : state)
        world.Plain->Frame();
}
BENCHMARK(BM_EnvironmentPassFrame_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Minimum)
    ->UseRealTime();

// ---- the mip chain alone -------------------------------------------------------------------

// The cube map's mip chain as the pass builds it (box-filter draws) against the driver's
// glGenerateMipmap on a cube map of the same level 0, the plain side's. Both chains are
// compared once, every level byte for byte.
void CheckMipChains()
{
    static const bool checked = [] {
        CheckFaces();
        TWorld& world = World();
        const auto engineCube = GLuint(world.Pass->GetOutputTexture()->Handle());
        glCopyImageSubData(engineCube, GL_TEXTURE_CUBE_MAP, 0, 0, 0, 0, world.Plain->Cube, GL_TEXTURE_CUBE_MAP, 0, 0, 0,
                           0, MapSize, MapSize, 6);
        world.Pass->CubeMap()->ZorvaneTexture()->GenerateMipMap();
        glGenerateTextureMipmap(world.Plain->Cube);
        for (int level = 1; level < MipLevels; ++level)
            if (Level(engineCube, level) != Level(world.Plain->Cube, level))
                Fail("the mip chains differ at level " + std::to_string(level));
        return true;
    }();
    (void)checked;
}

void BM_CubeMipChain_Engine(benchmark::State& state)
{
    CheckMipChains();
    TZorvaneTexture* cube = World().Pass->CubeMap()->ZorvaneTexture();
    for (auto _ : state) {
        cube->GenerateMipMap();
        glFinish();
    }
}
BENCHMARK(BM_CubeMipChain_Engine)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum)->UseRealTime();

void BM_CubeMipChain_Baseline(benchmark::State& state)
{
    CheckMipChains();
    const GLuint cube = World().Plain->Cube;
    for (auto _ : state) {
        glGenerateTextureMipmap(cube);
        glFinish();
    }
}
BENCHMARK(BM_CubeMipChain_Baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Minimum)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
