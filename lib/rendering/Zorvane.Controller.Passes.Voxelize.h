#pragma once
// The voxelize pass: turns the scene around the viewer into a lit voxel volume that the global
// illumination pass traces cones through.
//
// The pass draws the viewport's list (triangles only, every other primitive is skipped) with
// its own material eight times a frame. Each iteration voxelizes the scene at a coarser scale
// into its own slab of one RGBA8 3D texture of VoxelSize x VoxelSize x (8 x VoxelSize),
// storing voxels from the fragment shader. The geometry stage projects every triangle along
// its dominant axis, so that the rasteriser over a VoxelSize x VoxelSize target visits one
// fragment per covered cell:
//
//   iteration  scene scale  slab (depth of the volume)
//   0          2            0 .. VoxelSize - 1            (cleared first)
//   1          4            VoxelSize .. 2 VoxelSize - 1
//   ...        8 16 32 48 64
//   7          128          7 VoxelSize .. 8 VoxelSize - 1
//
// A cell of slab k covers SceneScale(k) / VoxelSize world units around the voxel centre, the
// point FocalLength (at most the eye's distance from the origin) ahead of the eye.
//
// The 3D image must be bound layered: a 3D image bound as one layer receives nothing on the
// software rasteriser. The GPU object is made when the pass first runs; a frame that samples
// the volume waits for the stores (image-access and texture-fetch barriers after the pass).

#include "Zorvane.Context.Types.h"
#include "Zorvane.Controller.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane {

class TShaderProgram;
class TVoxelizeMaterial;

// The surface every voxel is lit as (the CPU image of the GLSL structure TVoxelMaterial).
struct TVoxelMaterial {
    fmx::TVector3D DiffuseColor{1.0f, 1.0f, 1.0f, 1.0f};
    fmx::TVector3D SpecularColor{0.5f, 0.5f, 0.5f, 1.0f};
    float DiffuseReflectivity = 0.75f;
    float SpecularReflectivity = 0.5f;
    float Emissivity = 0.1f;
    float Transparency = 0.0f;
};
static_assert(sizeof(TVoxelMaterial) == 48);

// The CPU image of the std140 block "VoxelizeShaderData":
//
//   offset  member          GLSL
//        0  Material        TVoxelMaterial _Material   (48 bytes)
//       48  TextureOffset   vec3  _TextureOffset       z: first layer of the slab
//       60  NumberOfLights  int   _NumberOfLights
//       64  Lights[8]       Light _Lights[MAX_LIGHTS]  (144 bytes each)
//     1216  end
struct TVoxelizeShaderData {
    TVoxelMaterial Material;
    fmx::TPoint3D TextureOffset;
    std::int32_t NumberOfLights = 0;
    TZorvaneShaderLight Lights[8];
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60 && offsetof(TVoxelizeShaderData, Lights) == 64);

// Pieces of the fixed texts. The light functions serve the global illumination pass too:
//   float GetLightDir(Light L, vec3 P, out vec4 dir, out vec3 halfVec)   the distance
//   float getAttenuation(Light L, float dist, vec3 halfVec)
// (and the per-type GetDirLightDir, GetPointLightDir, GetSpotLightDir behind GetLightDir).
extern const std::string_view VoxelLightFunctionsGLSL;
extern const std::string_view VoxelizeVertexShaderText;
extern const std::string_view VoxelizeGeometryShaderText;
// The pixel shader's text after "#version 430" and the light structure.
extern const std::string_view VoxelizePixelShaderBody;
// The whole pixel shader: the version, the light structure, the body, the light functions and
// its main.
std::string VoxelizePixelShaderText();

// The cascade of an iteration: its scene scale and the slab's first layer as the multiple of
// VoxelSize (iterations from 7 on take the last).
struct TVoxelCascade {
    float SceneScale;
    std::int32_t Slab;
};
TVoxelCascade VoxelCascade(std::int32_t AIteration) noexcept;

// The voxel size of a detail level: 1 32, 2 64, 3 128, 4 192, 5 256, 6 384, 7 512, any other
// 64.
std::int32_t VoxelSizeOfDetail(std::int32_t ADetail) noexcept;
// The same for a GPU whose largest 3D texture is AMax3DSize deep: a detail above 0 is lowered
// until eight slabs of its size fit; when none does ADetail ends at 0 and the answer is 32.
std::int32_t VoxelSizeForDetail(std::int32_t& ADetail, std::int32_t AMax3DSize) noexcept;

class TVoxelizeMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TVoxelizeMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    using TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource;
    TVoxelizeMaterial* VoxelizeMaterial() const;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void ApplyInputPass() override {}
};

class TVoxelizeMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TVoxelizeMaterial(TZorvaneRenderPassMaterialSource* ASource);
    const char* ClassName() const noexcept override { return "TVoxelizeMaterial"; }

    fmx::TContextShader* GeometryShader() const noexcept { return FGeometryShader.get(); }
    float SceneScale() const noexcept { return FSceneScale; }
    void SetSceneScale(float AValue) noexcept { FSceneScale = AValue; }
    const fmx::TPoint3D& TextureOffset() const noexcept { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const fmx::TPoint3D& AValue) noexcept { FVoxelizeParams.TextureOffset = AValue; }
    const fmx::TPoint3D& VoxelCenter() const noexcept { return FVoxelCenter; }
    float FocalLength() const noexcept { return FFocalLength; }
    void SetFocalLength(float AValue) noexcept { FFocalLength = AValue; }
    const TVoxelizeShaderData& ShaderData() const noexcept { return FVoxelizeParams; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    std::shared_ptr<fmx::TContextShader> FGeometryShader;
    float FSceneScale = 64.0f;
    fmx::TPoint3D FVoxelCenter{0.0f, 0.0f, 0.0f};
    float FFocalLength = 10.0f;
    TVoxelizeShaderData FVoxelizeParams;
    // The program the block is registered with (a program linked anew needs it again).
    TShaderProgram* FParamsProgram = nullptr;
    // The block as last uploaded, and to which program.
    TVoxelizeShaderData FPushed;
    TShaderProgram* FPushedProgram = nullptr;
    std::uint64_t FPushedRevision = 0;
};

class TZorvaneRenderPassVoxelize : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassVoxelize, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassVoxelize(fmx::TComponent* AOwner);
    TZorvaneRenderPassVoxelize(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassVoxelize() override;

    // Triangles only: the context skips every other primitive while the pass is current.
    bool IsPrimitivesKindSupported(std::uint8_t AKind) override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;
    // The 3D texture (its GPU object made on request); none without a viewport.
    fmx::TTexture* GetOutputTexture() override;
    using TZorvaneRenderPassController::GetProjectionMatrix;
    // Orthographic, VoxelSize wide and high.
    fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override;

    std::int32_t VoxelSize() const noexcept { return FVoxelSize; }
    // Rounded down to a multiple of 32 within 32..512; a new size makes the renderer and the
    // volume anew.
    void SetVoxelSize(std::int32_t AValue);
    float FocalLength() const;
    // Clamped to 1..50.
    void SetFocalLength(float AValue);
    fmx::TPoint3D VoxelCenter() const;
    // The volume's GPU texture once the pass made it, else none.
    TZorvaneTexture* GetTexture3D() const;
    // The volume as the pass keeps it (none before the pass has a renderer).
    TZorvaneTextureBitmap* Volume() const noexcept { return FVoxels.get(); }
    TVoxelizeMaterial* Material() const;

    // The voxel size of a detail level for the context's largest 3D texture (ADetail may be
    // lowered; see VoxelSizeForDetail). Without a context the size of the detail as given.
    static std::int32_t GetVoxelSizeFromDetail(fmx::TContext3D* AContext, std::int32_t& ADetail);

    // The renderer context's camera and texture matrices for the pass.
    virtual void SetupMatrices(fmx::TContext3D* AContext);

protected:
    void Teardown() override;
    void InitDefaults() override;
    void CreateRenderer() override;
    void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                std::unique_ptr<TZorvaneTextureBitmap>& ATexture) override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    void DoUpdateRenderPass(TRenderPass* APass) override;
    // The renderer keeps its voxel size: only a new scale reaches it.
    void UpdateOnResize() override;
    TZorvaneRenderPassMaterialSource* NewShader() override;

private:
    std::unique_ptr<TZorvaneTextureBitmap> FVoxels;
    std::int32_t FVoxelSize = 128;
};

// The voxelize pass a composite renderer embeds: never registered with a context, it runs
// only where the renderer executes it.
class TZorvaneRenderPassEmbeddedVoxelize : public TZorvaneRenderPassVoxelize {
    FMX_CLASS(TZorvaneRenderPassEmbeddedVoxelize, TZorvaneRenderPassVoxelize)
public:
    using TZorvaneRenderPassVoxelize::TZorvaneRenderPassVoxelize;
    bool IsInternalRenderPass() const override { return true; }
};

} // namespace zorvane
