#pragma once
// The variance shadow-map pass: the shadow-map pass storing two moments of the light-space
// depth a texel, which the variance blur smooths and materials test with Chebyshev's bound:
//
//   depth    = z / w x 0.5 + 0.5          (window depth of the light's view)
//   moment 1 = depth
//   moment 2 = depth^2 + 0.25 x (dFdx(depth)^2 + dFdy(depth)^2)
//
// into a two-channel half-float texture of its own size (1024 x 1024 unless set), white beyond
// its edges. It keeps the light, the light view and the size of the shadow-map pass.

#include "Zorvane.Controller.Passes.SMStoreDepth.h"

#include <string>

namespace zorvane {

// Its vertex shader is the depth pass's of clip-space z (CustomDepthClipZVertexShaderText).
extern const char* const VSMStoreDepthPixelShaderText;

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
public:
    using TCustomDepthMaterial::TCustomDepthMaterial;
    const char* ClassName() const noexcept override { return "TVSMStoreDepthMaterial"; }

protected:
    // Its own pair of shaders, none of the depth material's.
    void DoInitialize() override;
    // Nothing on a context that is not the engine's.
    void DoApply(fmx::TContext3D& AContext) override;
};

class TVSMStoreDepthMaterialSource : public TSMStoreDepthMaterialSource {
    FMX_CLASS(TVSMStoreDepthMaterialSource, TSMStoreDepthMaterialSource)
public:
    using TSMStoreDepthMaterialSource::TSMStoreDepthMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TZorvaneRenderPassVSMStoreDepth : public TZorvaneRenderPassSMStoreDepth {
    FMX_CLASS(TZorvaneRenderPassVSMStoreDepth, TZorvaneRenderPassSMStoreDepth)
public:
    using TZorvaneRenderPassSMStoreDepth::TZorvaneRenderPassSMStoreDepth;

    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::VSMStoreDepth; }

protected:
    void InitDefaults() override;
    void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                std::unique_ptr<TZorvaneTextureBitmap>& ATexture) override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TCustomDepthMaterialSource* NewDepthSource() override;
};

} // namespace zorvane
