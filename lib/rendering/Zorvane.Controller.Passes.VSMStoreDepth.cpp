/*
 * Draws the scene from the light and stores depth and squared depth as a colour, so that the map
 * can be filtered afterwards. The pass inherits the light's view and the matrices from the
 * shadow-map pass and supplies its own material source, texture format and context states. In each
 * iteration DoOnBeginSetup lets the base set the matrices, the material's DoApply reads the
 * resulting matrix from the owner pass, and DoOnEndSetup switches the depth states off again.
 */
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"

#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.h"

#include <cstdint>

namespace zorvane {

const char* const VSMStoreDepthPixelShaderText = R"(#version 430
in vec4 v_Position;
layout(location = 0) out vec2 o_FragColor;
void main()
{
    float l_Depth = v_Position.z / v_Position.w * 0.5 + 0.5;
    float l_Dx = dFdx(l_Depth);
    float l_Dy = dFdy(l_Depth);
    o_FragColor = vec2(l_Depth, l_Depth * l_Depth + 0.25 * (l_Dx * l_Dx + l_Dy * l_Dy));
}
)";

// ---- TVSMStoreDepthMaterial ----------------------------------------------------------------

void TVSMStoreDepthMaterial::DoInitialize()
{
    using TKind = fmx::TContextShaderVariableKind;
    // The object's address goes into the shader names, so two live materials never register under
    // the same name.
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("VSMStoreDepth-%d.fvs", address), fmx::TContextShaderKind::VertexShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(CustomDepthClipZVertexShaderText),
                                   {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}})});
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("VSMStoreDepth-%d.fps", address), fmx::TContextShaderKind::PixelShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(VSMStoreDepthPixelShaderText), {})});
}

void TVSMStoreDepthMaterial::DoApply(fmx::TContext3D& AContext)
{
    // On another kind of context, or when the program cannot be used, nothing is set at all.
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    if (!context || !FPrograms[0].Use(*context, FVertexShader.get(), FPixelShader.get(), {"ModelViewProjMatrix"}))
        return;
    context->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    // The matrix comes from the owner pass and not from the context, because the pass holds the
    // light's one. Index 0 is the place of the name in the list given to Use above.
    TZorvaneRenderPassController* owner = FSource ? FSource->OwnerPass() : nullptr;
    if (const fmx::TContextShaderVariable* matrix = FPrograms[0].Variable(0))
        context->SetShaderVariable(*matrix,
                                   owner ? owner->GetCurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity);
}

// ---- TVSMStoreDepthMaterialSource ----------------------------------------------------------

FMX_IMPLEMENT_CLASS(TVSMStoreDepthMaterialSource, "Zorvane.Controller.Passes.VSMStoreDepth") {}

std::unique_ptr<fmx::TMaterial> TVSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TVSMStoreDepthMaterial>();
}

// ---- TZorvaneRenderPassVSMStoreDepth -------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassVSMStoreDepth, "Zorvane.Controller.Passes.VSMStoreDepth") {}

void TZorvaneRenderPassVSMStoreDepth::InitDefaults()
{
    // The base runs first, or its defaults would overwrite the two set here.
    TZorvaneRenderPassSMStoreDepth::InitDefaults();
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRendererFlags = AllRendererFlags();
}

TCustomDepthMaterialSource* TZorvaneRenderPassVSMStoreDepth::NewDepthSource()
{
    // The source must descend from the shadow-map pass's source, since the inherited code keeps
    // the light there.
    return fmx::Create<TVSMStoreDepthMaterialSource>(this);
}

void TZorvaneRenderPassVSMStoreDepth::CreateCompositeTexture(TRenderer*, const fmx::TPoint& ASize, float AScale,
                                                             std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
{
    ATexture = CreateDepthMapTexture(TPixelFormatEx::RG16F, TPixelFormatEx::RG, ASize, AScale);
}

bool TZorvaneRenderPassVSMStoreDepth::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    // The depth pass's step has set the matrices of this iteration already: the light's view
    // is not computed twice.
    if (!TZorvaneRenderPassSMStoreDepth::DoOnBeginSetup(ACount, APass))
        return false;
    // Colour writes must be on as well as depth: the moments are colour output, while the depth
    // test keeps the surface nearest to the light.
    if (TZorvaneContext* context = RendererContext())
        context->SetContextStates({fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn,
                                   fmx::TContextState::csColorWriteOn, fmx::TContextState::csFrontFace});
    return true;
}

bool TZorvaneRenderPassVSMStoreDepth::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (TZorvaneContext* context = RendererContext())
        context->SetContextStates(
            {fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOff, fmx::TContextState::csFrontFace});
    return TZorvaneRenderPassSMStoreDepth::DoOnEndSetup(ACount, APass);
}

} // namespace zorvane
