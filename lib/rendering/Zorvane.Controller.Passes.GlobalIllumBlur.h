#pragma once
// The global illumination blur: the radial blur a composite renderer runs over the result of
// its global illumination pass when GlobalIllumSoftness is above 0; the deferred composite
// then reads this pass's final texture. The renderer embeds it; it is never registered with a
// context.

#include "Zorvane.Controller.Passes.CustomBlur.h"

#include <string>

namespace zorvane {

class TGlobalIllumBlurMaterial : public TBlurMaterial {
public:
    using TBlurMaterial::TBlurMaterial;
    const char* ClassName() const noexcept override { return "TGlobalIllumBlurMaterial"; }
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
    FMX_CLASS(TGlobalIllumBlurMaterialSource, TBlurMaterialSource)
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TZorvaneRenderPassGlobalIllumBlur : public TZorvaneRenderPassBlur {
    FMX_CLASS(TZorvaneRenderPassGlobalIllumBlur, TZorvaneRenderPassBlur)
public:
    using TZorvaneRenderPassBlur::TZorvaneRenderPassBlur;

    bool IsInternalRenderPass() const override { return true; }

    TZorvaneRenderPassController* GlobalIllumPass() const noexcept { return FGlobalIllumPass; }
    // Stores the pass (none clears it) and takes its output as the input.
    void SetGlobalIllumPass(TZorvaneRenderPassController* AValue);
    // The input is taken from the illumination pass again when the next iteration begins.
    void UpdateTexture() noexcept { FDoUpdateTexture = true; }
    // The illumination pass's output as it is now (its renderer may have been made anew since
    // the pass was handed over); without that pass, the input handed to the material.
    fmx::TTexture* BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext* AContext) override;

protected:
    void InitDefaults() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    TBlurMaterialSource* NewBlurSource() override;

private:
    void RefreshInput();

    // The blur reads its input anew when the pass goes, as when it is set to none.
    fmx::TComponentRef<TZorvaneRenderPassController> FGlobalIllumPass{[this] { RefreshInput(); }};
    bool FDoUpdateTexture = false;
};

} // namespace zorvane
