#pragma once
// The emissive blur: the radial blur a composite renderer runs over its emissive target
// before the deferred composite adds it, when the renderer's EmissiveBlur is 1 or more. The
// renderer embeds it and hands it the emissive texture; it is never registered with a context.

#include "Zorvane.Controller.Passes.CustomBlur.h"

#include <string>

namespace zorvane {

class TEmissiveBlurMaterial : public TBlurMaterial {
public:
    using TBlurMaterial::TBlurMaterial;
    const char* ClassName() const noexcept override { return "TEmissiveBlurMaterial"; }
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
    FMX_CLASS(TEmissiveBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TZorvaneRenderPassEmissiveBlur : public TZorvaneRenderPassBlur {
    FMX_CLASS(TZorvaneRenderPassEmissiveBlur, TZorvaneRenderPassBlur)
public:
    using TZorvaneRenderPassBlur::TZorvaneRenderPassBlur;

    bool IsInternalRenderPass() const override { return true; }
    fmx::TTexture* EmissiveTexture() const;
    // The texture to blur from the next iteration on.
    void SetEmissiveTexture(fmx::TTexture* AValue);
    fmx::TTexture* BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext* AContext) override;

protected:
    TBlurMaterialSource* NewBlurSource() override;
};

} // namespace zorvane
