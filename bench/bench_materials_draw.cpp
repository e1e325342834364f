// Drawing with the Blinn-Phong material: a frame of 100 lit boxes, each from its static mesh
// buffer with a model matrix of its own, through the engine context and the scene's Blinn-Phong
// material source; against the same frame in plain GL with one hand-written Blinn-Phong
// program and one uniform-block update per box. The two frames are compared once per run
// (all but 1% of the lit pixels within 2/255 a channel). Every frame ends with glFinish on both sides.
#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Material.Blinn.h"
#include "BenchEngineTarget.h"
#include "RawGLTarget.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zorvane;

namespace {

constexpr int FrameSize = 256;
constexpr int MeshCount = 100;
constexpr fmx::TAlphaColor ClearColor = 0xFF202020;
constexpr fmx::TAlphaColor Diffuse = 0xFFFF6347; // the cone's tomato
const std::array<float, 3> ToLight = [] {
    const float l = std::sqrt(0.8f * 0.8f + 0.4f * 0.4f + 0.45f * 0.45f);
    return std::array<float, 3>{0.8f / l, -0.4f / l, 0.45f / l};
}();

struct TVertex {
    float X, Y, Z;
    float NX, NY, NZ;
};

const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0}, {fmx::TVertexFormat::Normal, 12}};

// A box of 24 vertices (its own normal per face) and 36 indices, half a unit wide.
void Box(std::vector<TVertex>& AVertices, std::vector<std::uint16_t>& AIndices)
{
    const float h = 0.25f;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces) {
        // Two axes across the face.
        const float u[3] = {n[1] != 0 || n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const auto base = static_cast<std::uint16_t>(AVertices.size());
        for (const auto& [a, b] :
             {std::pair{-1.0f, -1.0f}, std::pair{1.0f, -1.0f}, std::pair{1.0f, 1.0f}, std::pair{-1.0f, 1.0f}})
            AVertices.push_back({h * (n[0] + a * u[0] + b * v[0]), h * (n[1] + a * u[1] + b * v[1]),
                                 h * (n[2] + a * u[2] + b * v[2]), n[0], n[1], n[2]});
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            AIndices.push_back(static_cast<std::uint16_t>(base + i));
    }
}

// Box i in a 10 x 10 grid in front of the camera, turned a little so three faces show.
fmx::TMatrix3D ModelOf(int AIndex)
{
    const float x = -2.25f + 0.5f * float(AIndex % 10), y = -2.25f + 0.5f * float(AIndex / 10);
    return fmx::TMatrix3D::CreateRotationY(0.5f + 0.05f * float(AIndex)) * fmx::TMatrix3D::CreateRotationX(0.4f) *
           fmx::TMatrix3D::CreateTranslation({x, y, 0});
}

const fmx::TMatrix3D View = fmx::TMatrix3D::CreateTranslation({0, 0, -6});

double Minimum(const std::vector<double>& AValues)
{
    return AValues.empty() ? 0.0 : *std::min_element(AValues.begin(), AValues.end());
}

// The hand-written program: the generated program's light sum for one directional light
// (ambient 0.5 x 0.2, diffuse, Blinn-Phong specular 0.75 x (N.H)^50, times the diffuse colour).
constexpr const char* SVertexShader = R"(#version 430
layout (binding = 0, std140) uniform Draw {
  mat4 Model;
  mat4 ViewProjection;
  vec4 Eye;
  vec4 ToLight;
  vec4 Diffuse;
};
in vec3 a_Position;
in vec3 a_Normal;
out vec3 v_Position;
out vec3 v_Normal;
void main()
{
  vec4 world = Model * vec4(a_Position, 1.0);
  v_Position = world.xyz;
  v_Normal = mat3(Model) * a_Normal;
  gl_Position = ViewProjection * world;
})";

constexpr const char* SPixelShader = R"(#version 430
layout (binding = 0, std140) uniform Draw {
  mat4 Model;
  mat4 ViewProjection;
  vec4 Eye;
  vec4 ToLight;
  vec4 Diffuse;
};
in vec3 v_Position;
in vec3 v_Normal;
out vec4 o_Color;
void main()
{
  vec3 n = v_Normal;
  vec3 v = normalize(Eye.xyz - v_Position);
  float diffuse = max(0.0, dot(n, ToLight.xyz));
  float specular = pow(max(0.0, dot(normalize(v + ToLight.xyz), n)), 50.0);
  o_Color = vec4((vec3(0.1) + Diffuse.rgb * diffuse + vec3(0.75 * specular)) * Diffuse.rgb, 1.0);
})";

// The uniform block of one draw.
struct TDrawBlock {
    fmx::TMatrix3D Model;
    fmx::TMatrix3D ViewProjection;
    float Eye[4];
    float ToLight[4];
    fmx::TAlphaColorF Diffuse;
};

struct TWorld : zvbench::TEngineTarget {
    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    TZorvaneBlinnMaterialSource* Source = nullptr;
    std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;
    std::vector<fmx::TMatrix3D> Models;
    std::unique_ptr<zvbench::TRawTarget> Raw;
    GLuint Program = 0, VertexArray = 0, Vertices = 0, Indices = 0, Block = 0;

    TWorld() : TEngineTarget(FrameSize)
    {
        auto* context = static_cast<TZorvaneContext*>(Context.get());
        context->SetCameraMatrix(View);
        TZorvaneShaderLight light;
        light.Direction = fmx::TVector3D(-ToLight[0], -ToLight[1], -ToLight[2], 1);
        light.Ambient = fmx::TAlphaColorF(0.2f, 0.2f, 0.2f, 1);
        light.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
        light.Specular = fmx::TAlphaColorF(1, 1, 1, 1);
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        context->AddLight(light);

        Source = fmx::Create<TZorvaneBlinnMaterialSource>(Owner.get());
        Source->SetUseTexture0(false);
        Source->SetColor(Diffuse);

        std::vector<TVertex> vertices;
        std::vector<std::uint16_t> indices;
        Box(vertices, indices);
        for (int i = 0; i < MeshCount; ++i) {
            auto mesh = std::make_unique<TMeshBufferObject>();
            mesh->SetStaticBuffer(mesh.get());
            mesh->PushData(TMeshBufferComponent::All, vertices.data(),
                           std::intptr_t(vertices.size() * sizeof(TVertex)));
            mesh->PushData(TMeshBufferComponent::Indices, indices.data(), std::intptr_t(indices.size() * 2));
            Meshes.push_back(std::move(mesh));
            Models.push_back(ModelOf(i));
        }

        Raw = std::make_unique<zvbench::TRawTarget>(FrameSize, FrameSize);
        Program = zvbench::LinkRawProgram(SVertexShader, SPixelShader, {{"a_Position", 0}, {"a_Normal", 1}});
        glGenVertexArrays(1, &VertexArray);
        glBindVertexArray(VertexArray);
        glGenBuffers(1, &Vertices);
        glBindBuffer(GL_ARRAY_BUFFER, Vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TVertex)), vertices.data(), GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVertex), nullptr);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(TVertex), reinterpret_cast<void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glGenBuffers(1, &Indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenBuffers(1, &Block);
        // The plain side's set-up bound its frame buffer behind the engine's state tracker.
        zorvane::ForgetGLStateCache();
    }
};

// One frame through the engine context: per box its matrix, its buffer and the material.
[[gnu::noinline]] void EngineFrame(TWorld& AWorld)
{
    auto* context = static_cast<TZorvaneContext*>(AWorld.Context.get());
    fmx::TMaterial* material = AWorld.Source->Material();
    context->BeginSceneRendering();
    context->SetContextStates({fmx::TContextState::cs3DScene, fmx::TContextState::csZTestOn,
                               fmx::TContextState::csZWriteOn, fmx::TContextState::csAllFace});
    context->Clear({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, ClearColor, 1.0f, 0);
    for (int i = 0; i < MeshCount; ++i) {
        context->SetMatrix(AWorld.Models[static_cast<std::size_t>(i)]);
        context->SetCurrentCache(AWorld.Meshes[static_cast<std::size_t>(i)].get());
        context->DrawPrimitives(fmx::TPrimitivesKind::Triangles, nullptr, nullptr, Declaration, sizeof(TVertex), 24, 2,
                                36, material, 1.0f);
    }
    context->EndSceneRendering();
    glFinish();
}

// The same frame in plain GL: one program, per box one block update and one draw.
[[gnu::noinline]] void RawFrame(TWorld& AWorld)
{
    auto* context = static_cast<TZorvaneContext*>(AWorld.Context.get());
    TDrawBlock block{};
    block.ViewProjection = View * context->CurrentProjectionMatrix();
    const fmx::TPoint3D eye = View.EyePosition();
    block.Eye[0] = eye.X;
    block.Eye[1] = eye.Y;
    block.Eye[2] = eye.Z;
    std::copy(ToLight.begin(), ToLight.end(), block.ToLight);
    block.Diffuse = fmx::TAlphaColorF::Create(Diffuse);

    AWorld.Raw->Begin();
    glDisable(GL_CULL_FACE);
    glUseProgram(AWorld.Program);
    glBindVertexArray(AWorld.VertexArray);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, AWorld.Block);
    for (int i = 0; i < MeshCount; ++i) {
        block.Model = AWorld.Models[static_cast<std::size_t>(i)];
        glBufferData(GL_UNIFORM_BUFFER, sizeof block, &block, GL_DYNAMIC_DRAW);
        glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    AWorld.Raw->End();
    glFinish();
    // The state set here was set behind the engine's state tracker.
    zorvane::ForgetGLStateCache();
}

// The two frames, BGRA rows from the bottom.
std::vector<std::uint8_t> Pixels(GLuint AFrameBuffer)
{
    std::vector<std::uint8_t> pixels(std::size_t(FrameSize) * FrameSize * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, AFrameBuffer);
    glReadPixels(0, 0, FrameSize, FrameSize, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

TWorld& World()
{
    // Kept to the end of the process. One frame of each first (the driver makes its shader
    // variants), then the frames are compared: a baseline that draws something else measures
    // nothing.
    static TWorld* world = [] {
        auto* made = new TWorld();
        EngineFrame(*made);
        RawFrame(*made);
        auto* context = static_cast<TZorvaneContext*>(made->Context.get());
        const std::vector<std::uint8_t> engine = Pixels(context->DefaultFrameBuf()->Handle());
        const std::vector<std::uint8_t> raw = Pixels(made->Raw->FrameBuffer);
        // Both rasterise the same triangles, but the engine multiplies the matrices on the GPU:
        // a pixel on an edge may fall to the other side. Those are few; the others agree.
        std::size_t lit = 0, differing = 0;
        for (std::size_t i = 0; i < engine.size(); i += 4) {
            int worst = 0;
            for (std::size_t c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(engine[i + c]) - int(raw[i + c])));
            lit += raw[i] != 0x20 || raw[i + 1] != 0x20 || raw[i + 2] != 0x20 ? 1 : 0;
            differing += worst > 2 ? 1 : 0;
        }
        if (lit < engine.size() / 4 / 8 || differing > lit / 100) {
            std::fprintf(stderr, "the engine's and the hand-written frame differ: %zu of %zu lit pixels\n", differing,
                         lit);
            std::exit(1);
        }
        return made;
    }();
    return *world;
}

void BM_BlinnPhongMeshes_Engine(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state)
        EngineFrame(world);
    state.SetItemsProcessed(state.iterations() * MeshCount);
}
BENCHMARK(BM_BlinnPhongMeshes_Engine)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

void BM_BlinnPhongMeshes_Baseline(benchmark::State& state)
{
    TWorld& world = World();
    for (auto _ : state)
        RawFrame(world);
    state.SetItemsProcessed(state.iterations() * MeshCount);
}
BENCHMARK(BM_BlinnPhongMeshes_Baseline)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Minimum);

} // namespace

BENCHMARK_MAIN();
