// Drawing with the PBR material: a frame of 100 lit boxes, each from its static mesh buffer with
// a model matrix of its own, through the engine context and a PBR material source with all nine
// of its maps; against the same frame in plain GL drawing with the very program text the
// material draws with, its nine textures bound by unit and its "ShaderData" record uploaded once
// per box. The two frames are compared once per run (all but 1% of the lit pixels within 2/255 a
// channel). Every frame ends with glFinish on both sides.
#include "BenchBoxFrame.h"
#include "BenchEngineTarget.h"
#include "RawGLTarget.h"

#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Material.PBR.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;

namespace {

constexpr int FrameSize = zvbench::BoxFrameSize;
constexpr int MeshCount = zvbench::BoxCount;
constexpr int MapSide = 4;
constexpr fmx::TAlphaColor ClearColor = zvbench::BoxClearColor;

struct TVertex {
    float X, Y, Z;
    float NX, NY, NZ;
    float U, V;
    float TX, TY, TZ;
};

const fmx::TVertexDeclaration Declaration = {{fmx::TVertexFormat::Vertex, 0},
                                             {fmx::TVertexFormat::Normal, 12},
                                             {fmx::TVertexFormat::TexCoord0, 24},
                                             {fmx::TVertexFormat::Tangent, 32}};

// A box of 24 vertices (its own normal, tangent and texture square per face) and 36 indices,
// half a unit wide.
void Box(std::vector<TVertex>& AVertices, std::vector<std::uint16_t>& AIndices)
{
    const float h = 0.25f;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces) {
        const float u[3] = {n[1] != 0 || n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const auto base = static_cast<std::uint16_t>(AVertices.size());
        for (const auto& [a, b] :
             {std::pair{-1.0f, -1.0f}, std::pair{1.0f, -1.0f}, std::pair{1.0f, 1.0f}, std::pair{-1.0f, 1.0f}})
            AVertices.push_back({h * (n[0] + a * u[0] + b * v[0]), h * (n[1] + a * u[1] + b * v[1]),
                                 h * (n[2] + a * u[2] + b * v[2]), n[0], n[1], n[2], (a + 1) / 2, (b + 1) / 2, u[0],
                                 u[1], u[2]});
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            AIndices.push_back(static_cast<std::uint16_t>(base + i));
    }
}

// The nine maps: the slot, the one colour of its picture, and whether the slot reads the
// bitmap's BGRA bytes as RGBA.
struct TMap {
    const char* Slot;
    fmx::TAlphaColor Color;
    bool ReadAsRGBA;
};
const TMap Maps[] = {
    {"Texture0", 0xFFCC8844u, false},
    {"NormalMapTexture", 0xFF8080FFu, true},
    {"DisplacementMapTexture", 0xFF808080u, true},
    {"POMTexture", 0xFF404040u, true},
    {"MetalnessTexture", 0xFF606060u, false},
    {"RoughnessTexture", 0xFFA0A0A0u, false},
    {"AmbientOcclusionTexture", 0xFFE0E0E0u, false},
    {"EmissiveTexture", 0xFF102030u, false},
    {"SpecularMapTexture", 0xFF909090u, false},
};

struct TWorld : zvbench::TEngineTarget {
    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    TZorvanePBRMaterialSource* Source = nullptr;
    std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;
    std::vector<fmx::TMatrix3D> Models;
    std::unique_ptr<zvbench::TRawTarget> Raw;
    GLuint Program = 0, VertexArray = 0, Vertices = 0, Indices = 0, Block = 0;
    std::array<GLuint, std::size(Maps)> Textures{};
    // The record the material uploaded for the last box of the first frame.
    std::vector<std::uint8_t> Record;

    TWorld() : TEngineTarget(FrameSize)
    {
        auto* context = static_cast<TZorvaneContext*>(Context.get());
        context->SetCameraMatrix(zvbench::BoxView);
        TZorvaneShaderLight light;
        const float l = std::sqrt(0.8f * 0.8f + 0.4f * 0.4f + 0.45f * 0.45f);
        light.Direction = fmx::TVector3D(-0.8f / l, 0.4f / l, -0.45f / l, 1);
        light.Ambient = fmx::TAlphaColorF(0.2f, 0.2f, 0.2f, 1);
        light.Diffuse = fmx::TAlphaColorF(1, 1, 1, 1);
        light.Specular = fmx::TAlphaColorF(1, 1, 1, 1);
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        context->AddLight(light);

        Source = fmx::Create<TZorvanePBRMaterialSource>(Owner.get());
        Source->SetUsePBREmissiveTexture(true);
        Source->SetUsePBRSpecularTexture(true);
        for (const TMap& map : Maps) {
            fmx::TBitmap bitmap(MapSide, MapSide);
            bitmap.Clear(map.Color);
            Source->FindBitmapByName(map.Slot)->Assign(&bitmap);
        }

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
        glGenVertexArrays(1, &VertexArray);
        glBindVertexArray(VertexArray);
        glGenBuffers(1, &Vertices);
        glBindBuffer(GL_ARRAY_BUFFER, Vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TVertex)), vertices.data(), GL_STATIC_DRAW);
        const std::pair<GLuint, std::pair<GLint, std::uintptr_t>> attributes[] = {
            {0, {3, 0}}, {1, {3, 12}}, {6, {2, 24}}, {11, {3, 32}}};
        for (const auto& [location, layout] : attributes) {
            glVertexAttribPointer(location, layout.first, GL_FLOAT, GL_FALSE, sizeof(TVertex),
                                  reinterpret_cast<void*>(layout.second));
            glEnableVertexAttribArray(location);
        }
        glGenBuffers(1, &Indices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Indices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenBuffers(1, &Block);
        for (std::size_t i = 0; i < std::size(Maps); ++i) {
            const fmx::TAlphaColor c = Maps[i].Color;
            std::vector<std::uint8_t> texels;
            for (int t = 0; t < MapSide * MapSide; ++t)
                texels.insert(texels.end(),
                              {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), std::uint8_t(c >> 24)});
            glCreateTextures(GL_TEXTURE_2D, 1, &Textures[i]);
            glTextureStorage2D(Textures[i], 1, GL_RGBA8, MapSide, MapSide);
            glTextureSubImage2D(Textures[i], 0, 0, 0, MapSide, MapSide, Maps[i].ReadAsRGBA ? GL_RGBA : GL_BGRA,
                                GL_UNSIGNED_BYTE, texels.data());
            glTextureParameteri(Textures[i], GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTextureParameteri(Textures[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTextureParameteri(Textures[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        zorvane::ForgetGLStateCache();
    }

    // The plain side's program: the texts the material drew its first frame with.
    void LinkRaw()
    {
        auto* material = static_cast<fmx::TCustomMaterial*>(Source->Material());
        const auto text = [](const fmx::TContextShader* AShader) {
            const std::vector<std::uint8_t>& code = AShader->GetSourceByArch(fmx::TContextShaderArch::GLSL).Code;
            return std::string(code.begin(), code.end());
        };
        const std::string vertex = text(material->VertexShader()), pixel = text(material->PixelShader());
        Program = zvbench::LinkRawProgram(vertex.c_str(), pixel.c_str(), ShaderAttributeLocations);
        for (std::size_t i = 0; i < std::size(Maps); ++i) {
            // A map the program reads nothing from (metalness beside a specular map) has no
            // active sampler; both sides bind it all the same.
            const GLint location = glGetUniformLocation(Program, (std::string("_") + Maps[i].Slot).c_str());
            if (location >= 0)
                glProgramUniform1i(Program, location, GLint(i));
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(&Source->DefaultMaterial().ShaderData());
        Record.assign(data, data + ShaderDataSize);
        zorvane::ForgetGLStateCache();
    }
};

// One frame through the engine context: per box its matrix, its buffer and the material.
[[gnu::noinline]] void EngineFrame(TWorld& AWorld)
{
    zvbench::EngineBoxFrame(*static_cast<TZorvaneContext*>(AWorld.Context.get()), AWorld.Meshes, AWorld.Models,
                            AWorld.Source->Material(), Declaration, sizeof(TVertex));
}

// The same frame in plain GL: the material's program; per box its model matrix as the
// constant attribute, its nine textures by unit, one upload of the record and one draw.
[[gnu::noinline]] void RawFrame(TWorld& AWorld)
{
    AWorld.Raw->Begin();
    const fmx::TAlphaColorF clear = fmx::TAlphaColorF::Create(ClearColor);
    glClearColor(clear.R, clear.G, clear.B, clear.A);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(AWorld.Program);
    glBindVertexArray(AWorld.VertexArray);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, AWorld.Block);
    for (int i = 0; i < MeshCount; ++i) {
        const fmx::TMatrix3D& model = AWorld.Models[static_cast<std::size_t>(i)];
        for (GLuint row = 0; row < 4; ++row)
            glVertexAttrib4fv(12 + row, model.M[row]);
        for (std::size_t unit = 0; unit < AWorld.Textures.size(); ++unit)
            glBindTextureUnit(GLuint(unit), AWorld.Textures[unit]);
        glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(AWorld.Record.size()), AWorld.Record.data(), GL_DYNAMIC_DRAW);
        glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    AWorld.Raw->End();
    glFinish();
    zorvane::ForgetGLStateCache();
}

[[maybe_unused]] const bool Registered =
    zvbench::RegisterBoxFramePair<TWorld>("BM_PBRMeshes", EngineFrame, RawFrame, MeshCount);

} // namespace

BENCHMARK_MAIN();
