#pragma once
// The global illumination pass: per pixel of a composite renderer's G-buffer, the light the
// voxel volume of a voxelize pass adds and the shadow it casts, found by tracing cones through
// the volume. A screen-rectangle pass with its own renderer; its output holds the added light
// in rgb and the shadow amount in alpha, which the deferred composite adds and darkens by.
//
// Per pixel at the G-buffer position P (relative to the voxel centre in the cones):
//   reflection  one glossy cone along the normal, only when Reflection is above 0.0001
//   shadow      one cone towards each of the first eight lights, up to the light's distance;
//               each ends as occlusion x ShadowStrength, and alpha = clamp(sum x 0.4, 0, 1)
//   scattering  light shafts from the normals texture, per light whose scattering intensity
//               (x of its scattering vector) reaches 0.0001
//
// A cone samples slab k of the volume (scale 2, 4, 8, 16, 32, 48, 64, 128) while its point
// lies beyond the scale of slab k - 1 from the voxel centre, and stops outside slab 7.
// Without a voxelize pass (or before it made its volume) the cones read an empty volume.

#include "Zorvane.Context.Types.h"
#include "Zorvane.Controller.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane {

class TGlobalIllumMaterial;
class TShaderProgram;

// The CPU image of the std140 block "GlobalIllumShaderData":
//
//   offset  member          GLSL
//        0  ViewMatrix      mat4  _ViewMatrix
//       64  ProjMatrix      mat4  _ProjMatrix
//      128  CanvasSize      vec4  _CanvasSize       width, height, 0, 0
//      144  VoxelCenter     vec3  _VoxelCenter
//      156  GlobalIllum     int   _GlobalIllum      1 with a voxelize pass
//      160  VoxelSize       int   _VoxelSize
//      164  ShadowStrength  float _ShadowStrength   0.4
//      168  Reflection      float _Reflection
//      172  NumberOfLights  int   _NumberOfLights
//      176  Lights[8]       Light _Lights[MAX_LIGHTS]  (144 bytes each)
//     1328  end
struct TGlobalIllumShaderData {
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjMatrix;
    fmx::TVector3D CanvasSize;
    fmx::TPoint3D VoxelCenter;
    std::int32_t GlobalIllum = 0;
    std::int32_t VoxelSize = 0;
    float ShadowStrength = 0.4f;
    float Reflection = 0.0f;
    std::int32_t NumberOfLights = 0;
    TZorvaneShaderLight Lights[8];
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, ProjMatrix) == 64);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156 &&
              offsetof(TGlobalIllumShaderData, VoxelSize) == 160);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, Reflection) == 168);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172 &&
              offsetof(TGlobalIllumShaderData, Lights) == 176);

// Pieces of the pixel shader's fixed text, in the order the program holds them after
// "#version 430", the light structure and the texture wrappers:
//   GlobalIllumDeclarationsGLSL  the block, the samplers, TEX0, o_FragColor
//   (VoxelLightFunctionsGLSL)
//   GlobalIllumVolumeGLSL        SCALINGS, VOXEL_SIZE, isInsideOfVoxel, scaleAndBias,
//                                getLevelOfDetail: no uniform, no sampler
//   GlobalIllumConesGLSL         getVoxel, getVoxelDiffuse, traceShadowCone,
//                                traceReflectionCone, the light scattering
//   GlobalIllumMainGLSL
extern const std::string_view GlobalIllumDeclarationsGLSL;
extern const std::string_view GlobalIllumVolumeGLSL;
extern const std::string_view GlobalIllumConesGLSL;
extern const std::string_view GlobalIllumMainGLSL;
// The whole pixel shader text.
std::string GlobalIllumPixelShaderText();

class TGlobalIllumMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TGlobalIllumMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    using TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource;
    TGlobalIllumMaterial* GlobalIllumMaterial() const;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void ApplyInputPass() override {}
};

class TGlobalIllumMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TGlobalIllumMaterial(TZorvaneRenderPassMaterialSource* ASource);
    ~TGlobalIllumMaterial() override;
    const char* ClassName() const noexcept override { return "TGlobalIllumMaterial"; }

    fmx::TTexture* PositionTexture() const noexcept { return FPositionTexture; }
    // A different texture is stored; the change is signalled in every case.
    virtual void SetPositionTexture(fmx::TTexture* AValue);
    fmx::TTexture* NormalsTexture() const noexcept { return FNormalsTexture; }
    virtual void SetNormalsTexture(fmx::TTexture* AValue);
    TGlobalIllumShaderData& ShaderData() noexcept { return FShaderData; }
    const TGlobalIllumShaderData& ShaderData() const noexcept { return FShaderData; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    void SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue);
    // The volume the cones read when no voxelize pass offers one: one empty texel, made once.
    fmx::TTexture* EmptyVolume();

    fmx::TTexture* FPositionTexture = nullptr;
    fmx::TTexture* FNormalsTexture = nullptr;
    TGlobalIllumShaderData FShaderData;
    // The program the block is registered with (a program linked anew needs it again).
    TShaderProgram* FShaderDataProgram = nullptr;
    std::unique_ptr<TZorvaneTexture> FEmptyVolume;
};

class TZorvaneRenderPassGlobalIllum : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassGlobalIllum, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassGlobalIllum(fmx::TComponent* AOwner);
    TZorvaneRenderPassGlobalIllum(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassGlobalIllum() override;

    // Runs only where a renderer executes it.
    bool IsInternalRenderPass() const override { return true; }

    TGlobalIllumMaterial* Material() const;
    fmx::TTexture* Position() const;
    void SetPosition(fmx::TTexture* AValue);
    fmx::TTexture* Normals() const;
    void SetNormals(fmx::TTexture* AValue);
    TZorvaneRenderPassController* VoxelGeometry() const noexcept { return FVoxelGeometryPass; }
    // A voxelize pass is kept, anything else clears the reference.
    void SetVoxelGeometry(TZorvaneRenderPassController* AValue);
    float ShadowStrength() const;
    void SetShadowStrength(float AValue);
    float ReflectionStrength() const;
    void SetReflectionStrength(float AValue);

protected:
    void Teardown() override;
    void InitDefaults() override;
    void CreateRenderer() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* NewShader() override;

private:
    fmx::TComponentRef<TZorvaneRenderPassController> FVoxelGeometryPass;
};

// The illumination pass a composite renderer embeds.
class TZorvaneRenderPassEmbeddedGlobalIllum : public TZorvaneRenderPassGlobalIllum {
    FMX_CLASS(TZorvaneRenderPassEmbeddedGlobalIllum, TZorvaneRenderPassGlobalIllum)
public:
    using TZorvaneRenderPassGlobalIllum::TZorvaneRenderPassGlobalIllum;
};

} // namespace zorvane
