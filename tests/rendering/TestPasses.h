/*
 * Draws with a material that TCopyPass sets up for itself. InitDefaults creates the material
 * source and hands it to the base controller, and the source's CreateMaterial makes the
 * TCopyMaterial. At each apply the material binds its two shaders, the owner pass's current matrix
 * and one texture. The pass holds the source in FSource, so the material can be reached only
 * between InitDefaults and Teardown.
 */
#pragma once
// A render pass for the tests: a screen-rectangle pass whose material copies its input texture
// (the image the viewport rendered before it, unless a texture is set) into its renderer, and
// that counts its iterations.

#include "TestShaders.h"
#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zvtest {

class TCopyMaterial : public zorvane::TZorvaneRenderPassMaterial {
public:
    explicit TCopyMaterial(zorvane::TZorvaneRenderPassMaterialSource* ASource) : TZorvaneRenderPassMaterial(ASource) {}
    // Overrides the previous render's texture when not null. It is not freed here, so whoever sets
    // it must keep the texture alive while the pass draws.
    fmx::TTexture* Input = nullptr;

protected:
    void DoInitialize() override
    {
        using K = fmx::TContextShaderVariableKind;
        // The variable names declared for both shaders are the ones DoApply sets, so rename them
        // in both places.
        FVertexShader =
            std::make_shared<fmx::TContextShader>("copy.vs", fmx::TContextShaderKind::VertexShader, std::string(),
                                                  std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                                                      fmx::TContextShaderArch::GLSL, std::string(SCopyVertexShader),
                                                      {{"ModelViewProjMatrix", K::Matrix, 0, 4}})});
        FPixelShader = std::make_shared<fmx::TContextShader>(
            "copy.ps", fmx::TContextShaderKind::PixelShader, std::string(),
            std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                fmx::TContextShaderArch::GLSL, std::string(SCopyPixelShader), {{"Input", K::Texture, 0, 0}})});
    }
    void DoApply(fmx::TContext3D& AContext) override
    {
        // The cast is unchecked: this material must only be applied with a TZorvaneContext.
        auto& context = static_cast<zorvane::TZorvaneContext&>(AContext);
        context.SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
        context.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix(),
                                  true);
        context.SetShaderVariable("Input", Input ? Input : GetPreviousRenderTexture(&AContext));
    }
};

class TCopyMaterialSource : public zorvane::TZorvaneRenderPassMaterialSource {
public:
    using TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return MakeMaterial<TCopyMaterial>(); }
    // Empty because TCopyMaterial chooses its texture itself in DoApply.
    void ApplyInputPass() override {}
};

class TCopyPass : public zorvane::TZorvaneRenderPassController {
public:
    using TZorvaneRenderPassController::TZorvaneRenderPassController;

    TCopyMaterial& Material() const { return *static_cast<TCopyMaterial*>(FSource->Material()); }
    // Nothing here resets this, so it adds up across frames.
    int Iterations = 0;
    // The screen rectangle's geometry as it is now (none before the first draw).
    const void* RectGeometry() const { return FRectVBuffer.get(); }

protected:
    void InitDefaults() override
    {
        // The base defaults go first so that the values below replace them.
        TZorvaneRenderPassController::InitDefaults();
        FType = zorvane::TRenderPassType::Post;
        FMethod = zorvane::TRenderPassMethod::RectToFBO;
        FRendererType = zorvane::TRendererType::LegacyRenderer;
        FSource.reset(fmx::Create<TCopyMaterialSource>(this));
        SetShader(FSource.get());
    }
    bool DoOnBeginSetup(std::int32_t ACount, zorvane::TRenderPass* APass) override
    {
        // An iteration the base refuses is not counted: three calls with one refused add 2.
        if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
            return false;
        ++Iterations;
        return true;
    }
    void Teardown() override
    {
        TZorvaneRenderPassController::Teardown();
        // Detached before FSource lets go, so the base is not left pointing at a released source.
        SetShader(nullptr);
        FSource.reset();
    }

private:
    fmx::TObjectPtr<TCopyMaterialSource> FSource;
};

} // namespace zvtest
