#pragma once
// The variance-shadow-map blur: smooths the two depth moments the variance shadow-map pass
// writes (its VSMStoreDepth, the input pass), before the main pass reads them.
//
// The moments keep their range and precision: the pass draws into a two-channel half-float
// texture like the variance map's, with the separable Gaussian blur in two iterations (one
// axis each).

#include "Zorvane.Controller.Passes.CustomBlur.h"

#include <string>

namespace zorvane {

class TVSMBlurMaterial : public TBlurMaterial {
public:
    using TBlurMaterial::TBlurMaterial;
    const char* ClassName() const noexcept override { return "TVSMBlurMaterial"; }
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
    FMX_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TZorvaneRenderPassVSMBlur : public TZorvaneRenderPassBlur {
    FMX_CLASS(TZorvaneRenderPassVSMBlur, TZorvaneRenderPassBlur)
public:
    using TZorvaneRenderPassBlur::TZorvaneRenderPassBlur;

    // The variance shadow-map pass whose moments are blurred: the input pass.
    TZorvaneRenderPassController* VSMStoreDepth() const { return GetInputPass(); }
    void SetVSMStoreDepth(TZorvaneRenderPassController* AValue) { SetInputPass(AValue); }
    // The blurred moments keep the pass's own size (a light map's, 1024 x 1024 unless set),
    // not the viewport's.
    bool KeepsOwnSize() const override { return true; }

protected:
    void InitDefaults() override;
    // Two half floats a texel, filtered linearly, reading 1 (lit) beyond the edge.
    void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                std::unique_ptr<TZorvaneTextureBitmap>& ATexture) override;
    TBlurMaterialSource* NewBlurSource() override;
};

} // namespace zorvane
