#pragma once
// The depth pass: draws the scene's objects, each with the pass's depth material in place of
// its own, from the viewport's current camera into a one-channel half-float texture, before
// the main pass. What a texel holds depends on the depth method:
//
//   method            stored value                         sign and range
//   dmDefault         window depth (gl_FragCoord.z)        0 .. 1
//   dmModelViewPosZ   view-space z                         negative in front of the camera
//   dmMVPPosZ         clip-space z before the division     grows with the distance
//
// Texels nothing was drawn on keep the clear colour's red, 0; lookups beyond the map read its
// white border, 1 (the far plane). The shadow-map passes derive from it and look from a light.
//
// Per iteration, on the renderer's context (its colour target 0 only):
//   depth test and write on, front faces; colour and depth cleared (DefaultColor, DefaultDepth)
//   view, projection and texture matrix (view x projection) set once; the camera's angle
//   the scene's list, every object with the depth material

#include "Zorvane.Controller.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

class TCustomDepthMaterial;

FMX_DEFINE_ENUM(TDepthMethod, dmDefault, dmMVPPosZ, dmModelViewPosZ)

// The programs' texts: the vertex shaders of window depth, view-space z and clip-space z, the
// pixel shader of window depth and the one writing v_Position.z.
extern const char* const CustomDepthVertexShaderText;
extern const char* const CustomDepthModelViewZVertexShaderText;
extern const char* const CustomDepthClipZVertexShaderText;
extern const char* const CustomDepthPixelShaderText;
extern const char* const CustomDepthZPixelShaderText;

// The pixel shader that writes v_Position.z, shared by every depth material under one name.
inline constexpr std::string_view SCustomDepthZPixelShaderName = "CustomDepthZ.fps";

// A render-target texture of a depth map: one or two half floats a texel, filtered linearly,
// clamped to a white border (depth 1 beyond the map), of the renderer's size and scale.
std::unique_ptr<TZorvaneTextureBitmap> CreateDepthMapTexture(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                             const fmx::TPoint& ASize, float AScale);

class TCustomDepthMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TCustomDepthMaterial(TZorvaneRenderPassMaterialSource* ASource);
    ~TCustomDepthMaterial() override;
    const char* ClassName() const noexcept override { return "TCustomDepthMaterial"; }

    TDepthMethod DepthMethod() const noexcept { return FDepthMethod; }
    void SetDepthMethod(TDepthMethod AValue) noexcept { FDepthMethod = AValue; }
    fmx::TContextShader* VertexShaderMVZ() const noexcept { return FVertexShaderMVZ.get(); }
    fmx::TContextShader* VertexShaderMVPZ() const noexcept { return FVertexShaderMVPZ.get(); }
    fmx::TContextShader* PixelShaderZ() const noexcept { return FPixelShaderZ.get(); }

protected:
    void DoInitialize() override;
    // The pair of the depth method; on an engine context the depth states and the matrices.
    void DoApply(fmx::TContext3D& AContext) override;

    TDepthMethod FDepthMethod = TDepthMethod::dmDefault;
    std::shared_ptr<fmx::TContextShader> FVertexShaderMVZ;
    std::shared_ptr<fmx::TContextShader> FVertexShaderMVPZ;
    std::shared_ptr<fmx::TContextShader> FPixelShaderZ;
    // Default, MVP z, model-view z, each with "ModelViewProjMatrix", "ModelMatrix", "ViewMatrix".
    std::array<TPassProgram, 3> FPrograms;
};

class TCustomDepthMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TCustomDepthMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    using TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource;

    TCustomDepthMaterial* DepthMaterial() const;
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    // A depth pass reads no other pass.
    void ApplyInputPass() override {}
};

class TZorvaneRenderPassCustomDepth : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassCustomDepth, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassCustomDepth(fmx::TComponent* AOwner);
    TZorvaneRenderPassCustomDepth(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassCustomDepth() override;

    // The material's method; dmDefault without a material source.
    TDepthMethod DepthMethod() const;
    void SetDepthMethod(TDepthMethod AValue);
    // The map's pixel size: the pass's viewport size.
    fmx::TPoint MapSize() const noexcept { return FViewportSize; }
    void SetMapSize(const fmx::TPoint& AValue);
    const fmx::TMatrix3D& BiasMatrix() const noexcept { return FBiasMatrix; }
    float DefaultDepth() const noexcept { return FDefaultDepth; }
    void SetDefaultDepth(float AValue) noexcept { FDefaultDepth = AValue; }
    fmx::TAlphaColor DefaultColor() const noexcept { return FDefaultColor; }
    TCustomDepthMaterialSource* DepthSource() const { return OwnShaderAs<TCustomDepthMaterialSource>(); }

    // View and projection of this iteration, the texture matrix (view x projection), and the
    // context's camera: the view with the viewport's current camera's angle.
    virtual void SetupMatrices(fmx::TContext3D* AContext);
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::CustomDepth; }

protected:
    void InitDefaults() override;
    void CreateRenderer() override;
    void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                std::unique_ptr<TZorvaneTextureBitmap>& ATexture) override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* NewShader() override { return NewDepthSource(); }
    // A new material source of the pass's class.
    virtual TCustomDepthMaterialSource* NewDepthSource();

    fmx::TAlphaColor FDefaultColor = 0xFF000000u;
    float FDefaultDepth = 1.0f;
};

} // namespace zorvane
