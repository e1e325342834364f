#pragma once
// The FXAA pass: smooths jagged edges of a composite renderer's finished image with fast
// approximate anti-aliasing, once per iteration. Iteration 0 filters the composite image;
// every further one filters the result of the one before.
//
// An iteration never samples the texture it draws into: with two or more iterations the pass
// alternates between its renderer's composite texture and a second texture of the same size,
// so that the last iteration lands in the composite texture:
//
//   iterations  draws into (iteration 0, 1, ...)
//   1           composite
//   2           second, composite
//   3           composite, second, composite

#include "Zorvane.Controller.h"

#include <memory>
#include <string>

namespace zorvane {

class TFXAAMaterial;

extern const char* const FXAAVertexShaderText;
extern const char* const FXAAPixelShaderText;

inline constexpr std::string_view SFXAAInputTextureEmpty = "fxaa pass - input texture empty";

class TFXAAMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TFXAAMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    explicit TFXAAMaterialSource(TZorvaneRenderPassController* AOwnerPass);
    TFXAAMaterial* FXAAMaterial() const;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void ApplyInputPass() override;
};

class TFXAAMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TFXAAMaterial(TZorvaneRenderPassMaterialSource* ASource);
    const char* ClassName() const noexcept override { return "TFXAAMaterial"; }

    fmx::TTexture* InputTexture() const noexcept { return FInputTexture; }
    // A different texture is stored; the change is signalled in every case.
    void SetInputTexture(fmx::TTexture* AValue);
    // The texture to filter: the set input, else the input pass's output, else the drawing
    // context's own texture.
    virtual fmx::TTexture* ResolveInputTexture(fmx::TContext3D* AContext);

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    fmx::TTexture* FInputTexture = nullptr;
};

class TZorvaneRenderPassFXAA : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassFXAA, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassFXAA(fmx::TComponent* AOwner);
    TZorvaneRenderPassFXAA(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassFXAA() override;

    bool IsInternalRenderPass() const override { return true; }
    bool RendererDepthStencil() const override { return false; }
    // The renderer's composite texture, else the output texture.
    fmx::TTexture* GetFinalOutputTexture();
    // The texture iteration 0 filters.
    void SetCompositeInputTexture(fmx::TTexture* ATexture);
    TFXAAMaterial* Material() const;

protected:
    void InitDefaults() override;
    void CreateRenderer() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* NewShader() override;

private:
    TFXAAMaterialSource* Source() const { return OwnShaderAs<TFXAAMaterialSource>(); }

    fmx::TTexture* FBaseTexture = nullptr;
    TAlternatingTargets FTargets;
};

} // namespace zorvane
