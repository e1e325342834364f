/*
 * Smooths the edges of a rendered image by drawing a rectangle with a shader that blurs along the
 * local contrast edge. The pass chooses target and input for each iteration, the material source
 * links the pass to its material, and the material binds the shaders, the matrix and the texture.
 * Iterations are chained: the first reads the texture remembered in FBaseTexture, and each later
 * one reads what the one before it wrote. The extra targets in FTargets are tied to the renderer
 * and have to be released before it is replaced or destroyed.
 */
#include "Zorvane.Controller.Passes.FXAA.h"

#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.h"

#include <cstdint>

namespace zorvane {

// The uniforms carry a leading underscore here and in the pixel shader, while DoInitialize and
// DoApply name them without it. Renaming one means changing the text, the declared variable and
// the SetShaderVariable call.
const char* const FXAAVertexShaderText = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
out vec4 TEX0;
void main()
{
    v_Position = vec4(a_Position, 1.0);
    TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);
    gl_Position = _ModelViewProjMatrix * v_Position;
}
)";

// Four diagonal neighbours give a direction along the edge. With luma 1 in the upper pair and 0 in
// the lower, dir is (-2, 0), dirReduce 0.0625 and the factor 16; (-32, 0) is clamped to (-8, 0)
// texels, a horizontal blur. FXAA_REDUCE_MIN keeps the divisor above zero in black areas. rgbA
// averages two taps at a sixth of dir either side, and rgbB adds two at half of it. When rgbB's
// luma leaves the range of the five samples, the wide taps have reached across another edge, so
// the narrower rgbA is returned.
const char* const FXAAPixelShaderText = R"(#version 430
uniform sampler2D _Input;
in vec4 v_Position;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;

vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }

#define FXAA_REDUCE_MIN (1.0 / 128.0)
#define FXAA_REDUCE_MUL (1.0 / 8.0)
#define FXAA_SPAN_MAX 8.0

vec4 fxaa(sampler2D tex, vec2 uv)
{
    const vec3 luma = vec3(0.299, 0.587, 0.114);
    vec2 texel = 1.0 / vec2(textureSize(tex, 0));
    vec4 rgbM = tex2D(tex, uv);
    float lumaNW = dot(tex2D(tex, uv + vec2(-1.0, -1.0) * texel).rgb, luma);
    float lumaNE = dot(tex2D(tex, uv + vec2(1.0, -1.0) * texel).rgb, luma);
    float lumaSW = dot(tex2D(tex, uv + vec2(-1.0, 1.0) * texel).rgb, luma);
    float lumaSE = dot(tex2D(tex, uv + vec2(1.0, 1.0) * texel).rgb, luma);
    float lumaM = dot(rgbM.rgb, luma);
    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));
    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));

    vec2 dir;
    dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));
    dir.y = (lumaNW + lumaSW) - (lumaNE + lumaSE);
    float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);
    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);
    dir = clamp(dir * rcpDirMin, vec2(-FXAA_SPAN_MAX), vec2(FXAA_SPAN_MAX)) * texel;

    vec4 rgbA = 0.5 * (tex2D(tex, uv + dir * (1.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0 / 3.0 - 0.5)));
    vec4 rgbB = rgbA * 0.5 + 0.25 * (tex2D(tex, uv + dir * (0.0 / 3.0 - 0.5)) + tex2D(tex, uv + dir * (3.0 / 3.0 - 0.5)));
    float lumaB = dot(rgbB.rgb, luma);
    if (lumaB < lumaMin || lumaB > lumaMax)
        return rgbA;
    return rgbB;
}

void main()
{
    o_FragColor = fxaa(_Input, TEX0.xy);
}
)";

// ---- TFXAAMaterial -------------------------------------------------------------------------

TFXAAMaterial::TFXAAMaterial(TZorvaneRenderPassMaterialSource* ASource) : TZorvaneRenderPassMaterial(ASource) {}

void TFXAAMaterial::DoInitialize()
{
    using TKind = fmx::TContextShaderVariableKind;
    // The instance's address goes into both shader names, so two materials alive at the same time
    // do not register under the same name.
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("FXAA-%d.fvs", address), fmx::TContextShaderKind::VertexShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(FXAAVertexShaderText),
                                   {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}})});
    FPixelShader = fmx::TShaderManager::RegisterShaderFromData(
        fmx::Format("FXAA-%d.fps", address), fmx::TContextShaderKind::PixelShader, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(FXAAPixelShaderText),
                                   {{"Input", TKind::Texture, 0, 0}})});
}

void TFXAAMaterial::SetInputTexture(fmx::TTexture* AValue)
{
    if (FInputTexture != AValue)
        FInputTexture = AValue;
    // Outside the test on purpose: a change is reported even for the same texture object, whose
    // contents can differ from frame to frame.
    DoChange();
}

fmx::TTexture* TFXAAMaterial::ResolveInputTexture(fmx::TContext3D* AContext)
{
    // A texture already set wins, then the input pass's output, then whatever texture the context
    // holds. The one found is stored, so later calls reuse it until SetInputTexture replaces it;
    // setting null starts the search again.
    if (FInputTexture || !FSource)
        return FInputTexture;
    if (TZorvaneRenderPassController* input = FSource->InputPass())
        FInputTexture = input->GetOutputTexture();
    else if (AContext)
        FInputTexture = AContext->Texture();
    return FInputTexture;
}

void TFXAAMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    // On any other kind of context nothing is bound and no error is raised.
    if (!context)
        return;
    context->SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
    TZorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    context->SetShaderVariable("ModelViewProjMatrix",
                               pass ? pass->GetCurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity, true);
    fmx::TTexture* input = ResolveInputTexture(&AContext);
    // A missing input is an error at run time, but while designing it is accepted and null is
    // bound.
    if (!input && !(FSource && FSource->IsDesigning()))
        throw fmx::Exception(SFXAAInputTextureEmpty);
    context->SetShaderVariable("Input", input);
}

// ---- TFXAAMaterialSource -------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TFXAAMaterialSource, "Zorvane.Controller.Passes.FXAA") {}

TFXAAMaterialSource::TFXAAMaterialSource(TZorvaneRenderPassController* AOwnerPass)
    : TZorvaneRenderPassMaterialSource(AOwnerPass)
{
    ApplyInputPassOnContextReset();
}

std::unique_ptr<fmx::TMaterial> TFXAAMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TFXAAMaterial>();
}

TFXAAMaterial* TFXAAMaterialSource::FXAAMaterial() const
{
    return MaterialAs<TFXAAMaterial>();
}

void TFXAAMaterialSource::ApplyInputPass()
{
    ApplyInputTexture<TFXAAMaterial>();
}

// ---- TZorvaneRenderPassFXAA ----------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassFXAA, "Zorvane.Controller.Passes.FXAA")
{
    // A post pass: it draws a rectangle over the finished frame.
    b.Default("_Type", TRenderPassType::Post);
    // Both defaults repeat what InitDefaults assigns, so a change to one belongs in the other too.
    b.Default("Method", TRenderPassMethod::RectToFBO);
}

TZorvaneRenderPassFXAA::TZorvaneRenderPassFXAA(fmx::TComponent* AOwner) : TZorvaneRenderPassController(AOwner) {}

TZorvaneRenderPassFXAA::TZorvaneRenderPassFXAA(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassFXAA::~TZorvaneRenderPassFXAA()
{
    // The second target goes while the renderer whose frame buffer may hold it still stands.
    FTargets.Release(FRenderer);
}

void TZorvaneRenderPassFXAA::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = AllRendererFlags();
    // Blending is off, so the filtered colour replaces what the target holds instead of adding to
    // it.
    FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
    FIterations = 1;
    SetShader(CreateShader());
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassFXAA::NewShader()
{
    return fmx::Create<TFXAAMaterialSource>(this);
}

void TZorvaneRenderPassFXAA::CreateRenderer()
{
    FRendererFlags = AllRendererFlags();
    // A new renderer has new frame buffers: the second target is made again for it.
    FTargets.Release(FRenderer);
    // Has to follow the release, which needs FRenderer to be still the old renderer whose frame
    // buffer may hold the second target.
    TZorvaneRenderPassController::CreateRenderer();
}

TFXAAMaterial* TZorvaneRenderPassFXAA::Material() const
{
    TFXAAMaterialSource* source = Source();
    return source ? source->FXAAMaterial() : nullptr;
}

fmx::TTexture* TZorvaneRenderPassFXAA::GetFinalOutputTexture()
{
    // Until a renderer with a composite texture exists, the pass's ordinary output stands in.
    if (FRenderer && FRenderer->CompositeTexture())
        return FRenderer->CompositeTexture()->ZorvaneTexture();
    return GetOutputTexture();
}

void TZorvaneRenderPassFXAA::SetCompositeInputTexture(fmx::TTexture* ATexture)
{
    if (!Source())
        return;
    // Without this the next first iteration would put the remembered texture back into the
    // material and the new one would be lost.
    FBaseTexture = nullptr;
    if (TFXAAMaterial* material = Material())
        material->SetInputTexture(ATexture);
}

bool TZorvaneRenderPassFXAA::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    TFXAAMaterial* material = Material();
    if (!context || !material || !FRenderer->CompositeTexture())
        return true;
    PrepareFilterIteration(*context);
    // Attached before the clear below, so that the clear reaches this iteration's target and not
    // the one attached before.
    context->AttachTextureToDefaultBuffer(FTargets.Target(*FRenderer, ACount, FIterations), TRenderTarget::Color_0);
    // With three iterations, number 1 reads target 0 and number 2 reads target 1. An iteration
    // must not read the target it is drawing into, hence the alternation.
    if (ACount != 0) {
        material->SetInputTexture(FTargets.Target(*FRenderer, ACount - 1, FIterations));
        return true;
    }
    // After several iterations the material still points at an intermediate target, so the first
    // one puts the original input back. While FBaseTexture is empty it takes over the material's
    // texture instead, and that is how one given through SetCompositeInputTexture gets remembered.
    if (FBaseTexture)
        material->SetInputTexture(FBaseTexture);
    else
        FBaseTexture = material->InputTexture();
    FRenderer->DefaultFrameBuf()->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0,
                                        true);
    return true;
}

bool TZorvaneRenderPassFXAA::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    // The shared filter step takes over completely, so the inherited DoOnEndSetup is not called
    // from here.
    return FinishFilterIteration(ACount, APass);
}

} // namespace zorvane
