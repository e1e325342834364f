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
#include "BenchBoxFrame.h"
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

constexpr int FrameSize = zvbench::BoxFrameSize;
constexpr int MeshCount = zvbench::BoxCount;
constexpr fmx::TAlphaColor ClearColor = zvbench::BoxClearColor;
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
        context->SetCameraMatrix(zvbench::BoxView);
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
            Models.push_back(zvbench::BoxModel(i));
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
    zvbench::EngineBoxFrame(*static_cast<TZorvaneContext*>(AWorld.Context.get()), AWorld.Meshes, AWorld.Models,
                            AWorld.Source->Material(), Declaration, sizeof(TVertex));
}

// The same frame in plain GL: one program, per box one block update and one draw.
[[gnu::noinline]] void RawFrame(TWorld& AWorld)
{
    auto* context = static_cast<TZorvaneContext*>(AWorld.Context.get());
    TDrawBlock block{};
    block.ViewProjection = zvbench::BoxView * context->CurrentProjectionMatrix();
    const fmx::TPoint3D eye = zvbench::BoxView.EyePosition();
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

[[maybe_unused]] const bool Registered =
    zvbench::RegisterBoxFramePair<TWorld>("BM_BlinnPhongMeshes", EngineFrame, RawFrame, MeshCount);

} // namespace

BENCHMARK_MAIN();
