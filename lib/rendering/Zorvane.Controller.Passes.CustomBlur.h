#pragma once
// The blur pass: blurs one input texture into its renderer's texture with one of three fixed
// programs, a radial (disc) blur with tone mapping, a 19-tap "fast" separable blur and a
// 35-tap Gaussian separable blur.
//
// In ping-pong mode the iterations alternate: even ones blur the base texture horizontally
// (each starts again from the base, so four iterations give the picture of two), odd ones
// blur the previous iteration's result vertically. Without ping-pong every iteration blurs
// the base with the shader BlurMode names into the composite texture, uncleared.
//
// No iteration samples the texture it draws into: the iterations draw in turn into the
// renderer's composite texture and a second texture of the pass, each cleared first, so that the
// last one lands in the composite texture (GetFinalOutputTexture):
//
//   iterations  draws into (iteration 0, 1, ...)     reads
//   1           composite                           base
//   2           second, composite                   base, second
//   3           composite, second, composite        base, composite, base
//
// What the base texture is: the input pass's output as it is now (a pass that made its renderer
// anew offers a new texture), else the image the pass follows (the previous renderer's);
// members that are handed their input (emissive, global illumination) say otherwise.

#include "Fmx.Rtti.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Controller.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

class TBlurMaterial;
class TZorvaneRenderPassBlur;

FMX_DEFINE_ENUM(TPassBlurType, RadialBlur, FastBlur, GaussianBlur)
FMX_DEFINE_ENUM(TPassBlurMode, Horizontal, Vertical)

inline constexpr std::string_view SBlurInputTextureEmpty = "blur pass - input texture empty";

// The pixel shader of a blur as the material registers it (the radial blur has one text for
// both modes). The vertex shader is the FXAA pass's.
const std::string& BlurPixelShaderText(TPassBlurType AType, TPassBlurMode AMode);

class TBlurMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TBlurMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    explicit TBlurMaterialSource(TZorvaneRenderPassController* AOwnerPass);

    TBlurMaterial* BlurMaterial() const;
    TPassBlurType BlurType() const;
    void SetBlurType(TPassBlurType AValue);
    // The iteration now being drawn.
    std::int32_t Iteration() const noexcept { return FIteration; }
    void SetIteration(std::int32_t AValue) noexcept { FIteration = AValue; }
    float Exposure() const;
    void SetExposure(float AValue);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void ApplyInputPass() override;

private:
    std::int32_t FIteration = 0;
};

class TBlurMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TBlurMaterial(TZorvaneRenderPassMaterialSource* ASource);
    const char* ClassName() const noexcept override { return "TBlurMaterial"; }

    TPassBlurType BlurType() const noexcept { return FBlurType; }
    virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
    TPassBlurMode BlurMode() const noexcept { return FBlurMode; }
    void SetBlurMode(TPassBlurMode AValue) noexcept { FBlurMode = AValue; }
    float BlurAmount() const noexcept { return FBlurAmount; }
    // Kept in 0..15.
    virtual void SetBlurAmount(float AValue);
    fmx::TTexture* InputTexture() const noexcept { return FInputTexture; }
    // A different texture is stored; the change is signalled in every case.
    void SetInputTexture(fmx::TTexture* AValue);
    float Exposure() const noexcept { return FExposure; }
    void SetExposure(float AValue) noexcept { FExposure = AValue; }
    // The texture the iteration being drawn blurs. In ping-pong mode the pass chose it when the
    // iteration began; otherwise the input pass's output, else the image the pass follows.
    virtual fmx::TTexture* ResolveInputTexture(fmx::TContext3D* AContext);

    // The shaders of each blur (the radial blur's pixel shader is the material's own).
    fmx::TContextShader* BlurPixelShader(TPassBlurType AType, TPassBlurMode AMode) const;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

    TPassBlurType FBlurType = TPassBlurType::RadialBlur;
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    std::shared_ptr<fmx::TContextShader> FFastBlurH;
    std::shared_ptr<fmx::TContextShader> FFastBlurV;
    std::shared_ptr<fmx::TContextShader> FGaussBlurH;
    std::shared_ptr<fmx::TContextShader> FGaussBlurV;
    float FBlurAmount = 3.0f;
    fmx::TTexture* FInputTexture = nullptr;
    float FExposure = 1.0f;

private:
    // Radial, fast H, fast V, Gaussian H, Gaussian V; each with "ModelViewProjMatrix", "Input",
    // "Radius", "Exposure" and "Width".
    std::array<TPassProgram, 5> FPrograms;
};

class TZorvaneRenderPassBlur : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassBlur, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassBlur(fmx::TComponent* AOwner);
    TZorvaneRenderPassBlur(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassBlur() override;

    TBlurMaterial* Material() const;

    TPassBlurType BlurType() const;
    // The material's type, then Iterations: 2 for the separable blurs, 1 for the radial one.
    void SetBlurType(TPassBlurType AValue);
    TPassBlurMode BlurMode() const;
    void SetBlurMode(TPassBlurMode AValue);
    float BlurAmount() const;
    void SetBlurAmount(float AValue);
    bool PingPongMode() const noexcept { return FPingPongMode; }
    void SetPingPongMode(bool AValue) noexcept { FPingPongMode = AValue; }
    float Exposure() const;
    void SetExposure(float AValue);
    // The radial blur runs once: it stores 1 whatever is asked.
    void SetIterations(std::int32_t AValue) override;

    // In ping-pong mode the renderer's composite texture, where the last iteration lands;
    // otherwise the output texture.
    fmx::TTexture* GetFinalOutputTexture();
    // Whether the iteration being drawn runs the vertical shader.
    bool VerticalIteration() const;
    // What an iteration that starts from the input blurs (the even ones in ping-pong mode,
    // every one without).
    virtual fmx::TTexture* BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext* AContext);

protected:
    void InitDefaults() override;
    void CreateRenderer() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* NewShader() override { return NewBlurSource(); }
    // A new material source of the member's class.
    virtual TBlurMaterialSource* NewBlurSource();
    // The base of a member handed its input through the material: the input as it was at the
    // first iteration since it was handed over.
    fmx::TTexture* HandedBaseTexture(TBlurMaterial& AMaterial);

    bool FPingPongMode = true;
    // The base of members that are handed their input: kept while the material's input is the
    // previous iteration's result.
    fmx::TTexture* FBaseTexture = nullptr;

private:
    TBlurMaterialSource* Source() const { return OwnShaderAs<TBlurMaterialSource>(); }

    TAlternatingTargets FTargets;
};

} // namespace zorvane
