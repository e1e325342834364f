/*
 * Merges the G-buffer colours of a deferred renderer into one opaque picture by drawing a textured
 * rectangle, and holds helpers that register shaders, attach uniform blocks and copy lights.
 * AssignRenderer supplies the renderer and SetTextures the inputs, both needed before a frame is
 * drawn. DoOnBeginSetup then prepares the target and the camera, and the material's DoApply picks
 * one of eight pixel programs by the frame's inputs, binds the textures that program reads and
 * pushes the uniform block. The shared state is that block, FShaderData: the property setters and
 * DoApply write it, and it is registered on the linked program by address.
 */
#include "Zorvane.Controller.Passes.Deferred.Composite.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Viewport.h"

#include <algorithm>
#include <cstdint>

namespace zorvane {

// TEX0 is a vec4 because the pixel programs declare it so; the linker needs both sides to agree,
// although only its xy is read.
const char* const CompositeVertexShaderText = R"(#version 430
in vec3 a_Position;
in vec2 a_TexCoord0;
uniform mat4 _ModelViewProjMatrix;
out vec4 TEX0;
void main()
{
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
    TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);
}
)";

// The block every composite program declares, the full one and each variant alike.
const std::string CompositeBlockGLSL = std::string(ShaderLightStructGLSL) + R"(#define MAX_LIGHTS 8
layout (binding=0, std140) uniform CompositeShaderData
{
    vec3 _VoxelCenter;
    int _GlobalIllum;
    vec3 _Saturation;
    int _EmissiveBlur;
    int _VoxelSize;
    float _ShadowLimit;
    float _Reflection;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};
)";

// Translucent colour arrives as a weighted sum, so it is divided by its weight before blending.
// With accum.rgb (0.6, 0.3, 0.0) and weight 1.5 the mean is (0.4, 0.2, 0.0); at alpha 0.25 over
// grey 0.8 the result is (0.7, 0.65, 0.6). The weight test also keeps the division away from zero.
// A saturation of 0.001 or less means "leave the colour alone", not "make it grey"; 1 changes
// nothing either, and 0.5 goes halfway to grey.
const std::string CompositePixelShaderText = "#version 430\n" + CompositeBlockGLSL +
                                             R"(uniform sampler2D _AlbedoTexture;
uniform sampler2D _TranslucentAlbedoTexture;
uniform sampler2D _AlphaTexture;
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler2D _EmissiveTexture;
uniform sampler2D _GlobalIllumination;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
)" + std::string(TextureWrappersGLSL) +
                                             R"(
const vec3 LuminanceWeights = vec3(0.2125, 0.7154, 0.0721);

// The grey value of c under the weights w, mixed back towards c by s.
vec3 saturate(vec3 c, vec3 w, float s)
{
    return mix(vec3(dot(c, w)), c, s);
}

vec3 mergeRenderingChannels(vec2 uv)
{
    vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);
    float weight = accum.a;
    vec3 color = tex2D(_AlbedoTexture, uv).rgb;
    if (_Saturation.x > 0.001)
        color = saturate(color, LuminanceWeights, _Saturation.x);
    if (weight <= 0.00000001)
        return color;
    float alpha = tex2D(_AlphaTexture, uv).r;
    accum.rgb /= weight;
    if (_Saturation.y > 0.001)
        accum.rgb = saturate(accum.rgb, LuminanceWeights, _Saturation.y);
    color = color * (1.0 - alpha) + accum.rgb * alpha;
    if (_Saturation.z > 0.001)
        color = saturate(color, LuminanceWeights, _Saturation.z);
    return color;
}

void main()
{
    vec2 uv = TEX0.xy;
    vec3 merged = mergeRenderingChannels(uv);
    if (_EmissiveBlur > 0)
        merged += tex2D(_EmissiveTexture, uv).rgb;
    if (_GlobalIllum > 0) {
        vec4 gi = tex2D(_GlobalIllumination, uv);
        merged += gi.rgb * _Reflection;
        merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
    }
    o_FragColor = vec4(merged, 1.0);
}
)";

// Builds the same shader as CompositePixelShaderText by joining pieces, with the branches on block
// values settled here rather than on the GPU. The arithmetic exists in both texts, so a change to
// one has to be made in the other or their pictures drift apart.
std::string CompositePixelShaderVariantText(TCompositeInputs AInputs)
{
    const bool translucent = AInputs.Contains(TCompositeInput::Translucent);
    const bool emissive = AInputs.Contains(TCompositeInput::EmissiveBlur);
    const bool gi = AInputs.Contains(TCompositeInput::GlobalIllum);
    // Every variant declares the whole block, including values it never reads, so the single C++
    // layout of TCompositeShaderData fits all of them.
    std::string text = "#version 430\n" + CompositeBlockGLSL + R"(uniform sampler2D _AlbedoTexture;
)";
    // The two translucent samplers come as a pair: the weighted colour is of no use without the
    // alpha that blends it over the opaque colour.
    if (translucent)
        text += "uniform sampler2D _TranslucentAlbedoTexture;\nuniform sampler2D _AlphaTexture;\n";
    if (emissive)
        text += "uniform sampler2D _EmissiveTexture;\n";
    if (gi)
        text += "uniform sampler2D _GlobalIllumination;\n";
    text += R"(in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
)";
    // The wrappers must stand before the functions below, since GLSL needs tex2D declared before
    // its first call.
    text += TextureWrappersGLSL;
    text += R"(
const vec3 LuminanceWeights = vec3(0.2125, 0.7154, 0.0721);

vec3 saturate(vec3 c, vec3 w, float s)
{
    return mix(vec3(dot(c, w)), c, s);
}

vec3 mergeRenderingChannels(vec2 uv)
{
)";
    if (translucent)
        text += "    vec4 accum = tex2D(_TranslucentAlbedoTexture, uv);\n    float weight = accum.a;\n";
    text += R"(    vec3 color = tex2D(_AlbedoTexture, uv).rgb;
    if (_Saturation.x > 0.001)
        color = saturate(color, LuminanceWeights, _Saturation.x);
)";
    // The composite saturation (z) sits inside this part because the full shader returns before it
    // wherever the translucent weight is nil. Moved outside, it would change purely opaque pixels.
    if (translucent)
        text += R"(    if (weight <= 0.00000001)
        return color;
    float alpha = tex2D(_AlphaTexture, uv).r;
    accum.rgb /= weight;
    if (_Saturation.y > 0.001)
        accum.rgb = saturate(accum.rgb, LuminanceWeights, _Saturation.y);
    color = color * (1.0 - alpha) + accum.rgb * alpha;
    if (_Saturation.z > 0.001)
        color = saturate(color, LuminanceWeights, _Saturation.z);
)";
    text += R"(    return color;
}

void main()
{
    vec2 uv = TEX0.xy;
    vec3 merged = mergeRenderingChannels(uv);
)";
    // Emissive light is added before the illumination step, so the shadow factor there darkens it
    // too.
    if (emissive)
        text += "    merged += tex2D(_EmissiveTexture, uv).rgb;\n";
    // The shadow factor never falls below _ShadowLimit: with the default 0.1, a gi.a of 0.95 gives
    // 0.05, which is raised to 0.1, so a fully shadowed pixel keeps a tenth of its colour.
    if (gi)
        text += R"(    vec4 gi = tex2D(_GlobalIllumination, uv);
    merged += gi.rgb * _Reflection;
    merged *= clamp(1.0 - gi.a, _ShadowLimit, 1.0);
)";
    text += "    o_FragColor = vec4(merged, 1.0);\n}\n";
    return text;
}

namespace {

using TKind = fmx::TContextShaderVariableKind;

// Variable names of the seven textures, in their index order.
constexpr const char* TextureNames[] = {"AlbedoTexture",     "TranslucentAlbedoTexture", "AlphaTexture",
                                        "PositionTexture",   "NormalsTexture",           "EmissiveTexture",
                                        "GlobalIllumination"};

} // namespace

// Registers a single GLSL source for the shader. The variable list is taken by value and moved on,
// so a caller that needs it again has to pass a copy. Names in the list lack the leading
// underscore the GLSL uniforms carry, and SetShaderVariable is called with the same short names.
std::shared_ptr<fmx::TContextShader> RegisterPassShader(const std::string& AName, fmx::TContextShaderKind AKind,
                                                        const std::string& AText,
                                                        std::vector<fmx::TContextShaderVariable> AVariables)
{
    return fmx::TShaderManager::RegisterShaderFromData(
        AName, AKind, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, AText, std::move(AVariables))});
}

// Call it after SetShaders, since it works on whatever program is current then. AData must outlive
// the registration: DoApply goes on filling the block after this call and only then pushes it.
TShaderProgram* CurrentProgramWithBlock(const char* ABlockName, const void* AData, std::int64_t ASize,
                                        TShaderProgram*& ARegisteredWith)
{
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    // Only the last program is remembered, so a material that switches between two variants
    // registers its block again at each switch.
    if (program && program != ARegisteredWith) {
        program->RegisterUniformBuffer(ABlockName, AData, ASize);
        ARegisteredWith = program;
    }
    return program;
}

// Entries of ALights past the returned count keep their earlier contents, so readers must stop at
// the count.
std::int32_t CopyEnabledLights(const TZorvaneContext& AContext, TZorvaneShaderLight (&ALights)[8])
{
    std::int32_t count = 0;
    if (const std::vector<TZorvaneShaderLight>* lights = AContext.ShaderLights())
        for (const TZorvaneShaderLight& light : *lights) {
            // The limit is tested before the copy, so a ninth enabled light ends the loop instead
            // of writing past the array. With ten lights of which only index 2 is disabled,
            // indices 0, 1 and 3 to 8 are copied and index 9 is dropped.
            if (count == 8)
                break;
            if (light.IsEnabled())
                ALights[count++] = light;
        }
    return count;
}

// ---- TDeferredCompositeMaterial ------------------------------------------------------------

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TZorvaneRenderPassMaterialSource* ASource)
    : TZorvaneRenderPassMaterial(ASource)
{
}

void TDeferredCompositeMaterial::DoInitialize()
{
    // The object's address goes into the shader names so that two live materials never register
    // under the same one.
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader =
        RegisterPassShader(fmx::Format("deferred.composite-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                           CompositeVertexShaderText, {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}});
    // One pixel program per set of inputs; each is compiled and linked when a frame first asks
    // for it.
    for (std::uint64_t bits = 0; bits < FPixelShaders.size(); ++bits) {
        // A fresh list is needed each time round because the registration below moves it away.
        std::vector<fmx::TContextShaderVariable> textures;
        // Each variant lists all seven textures, even those its text leaves out, so a texture
        // keeps one index throughout: AlbedoTexture is 0 and GlobalIllumination 6 in all eight.
        for (std::int32_t i = 0; i < 7; ++i)
            textures.emplace_back(TextureNames[i], TKind::Texture, i, 0);
        // The array index is the input set's bits, 0 to 7 for the three inputs; PixelShaderFor and
        // DoApply look the shader up by the same bits. A fourth input would need sixteen entries.
        FPixelShaders[bits] =
            RegisterPassShader(fmx::Format("deferred.composite-%d-%d.fps", address, static_cast<std::int64_t>(bits)),
                               fmx::TContextShaderKind::PixelShader,
                               CompositePixelShaderVariantText(TCompositeInputs::FromBits(bits)), std::move(textures));
    }
}

TDeferredCompositeMaterial::~TDeferredCompositeMaterial()
{
    // The programs linked from this material's shaders go with it: they hold its block, and
    // another material made later at this address would be handed them under the same names.
    std::vector<const std::shared_ptr<fmx::TContextShader>*> shaders = {&FVertexShader};
    for (const auto& shader : FPixelShaders)
        shaders.push_back(&shader);
    // Entries are null if DoInitialize never ran, and those are skipped.
    for (const auto* shader : shaders)
        if (*shader) {
            // Programs are removed while the shader they were linked from is still held here; the
            // member pointers are released only after this body ends.
            TZorvaneContext::RemoveProgramsOf(shader->get());
            fmx::TShaderManager::UnregisterShader((*shader)->Name());
        }
}

// The shader stays owned by the material, and the result is null until DoInitialize has filled the
// array.
fmx::TContextShader* TDeferredCompositeMaterial::PixelShaderFor(TCompositeInputs AInputs) const
{
    return FPixelShaders[AInputs.Bits()].get();
}

void TDeferredCompositeMaterial::SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue)
{
    if (AField != AValue)
        AField = AValue;
    DoChange();
}

// The order matters: the input set picks the pixel shader, SetShaders makes the program current,
// the block is attached to that program, and only then are variables set and the block pushed.
void TDeferredCompositeMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    if (!context)
        return;
    TZorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    // This unchecked cast relies on the source belonging to a composite pass, as it does when that
    // pass's NewShader created it.
    auto* composite = static_cast<TZorvaneRenderPassDeferredComposite*>(pass);
    TZorvaneRenderPassController* gi = composite ? composite->GlobalIllumPass() : nullptr;
    // The program of this frame's inputs: a branch on a block value costs a GPU without real
    // branches the reads on both sides, so what is not there is not printed.
    TCompositeInputs inputs;
    if (FTranslucentInput)
        inputs.Include(TCompositeInput::Translucent);
    // The same test guards the binding of EmissiveTexture below; the two must stay alike, or a
    // program could sample a texture that was not set for it.
    if (FShaderData.EmissiveBlur > 0)
        inputs.Include(TCompositeInput::EmissiveBlur);
    if (gi)
        inputs.Include(TCompositeInput::GlobalIllum);
    FPixelShader = FPixelShaders[inputs.Bits()];
    context->SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
    TShaderProgram* program =
        CurrentProgramWithBlock("CompositeShaderData", &FShaderData, sizeof FShaderData, FShaderDataProgram);
    // Without an owning pass there is no matrix to draw with, so the shaders stay set but no
    // variable is written and the block is not pushed.
    if (!pass)
        return;

    FShaderData.NumberOfLights = CopyEnabledLights(*context, FShaderData.Lights);

    context->SetShaderVariable("ModelViewProjMatrix", pass->GetCurrentModelViewProjectionMatrix(), true);
    context->SetShaderVariable("AlbedoTexture", FAlbedoTexture);
    if (FTranslucentInput) {
        context->SetShaderVariable("TranslucentAlbedoTexture", FTranslucentAlbedoTexture);
        context->SetShaderVariable("AlphaTexture", FAlphaTexture);
    }
    if (FShaderData.EmissiveBlur > 0)
        context->SetShaderVariable("EmissiveTexture", FEmissiveTexture);

    if (gi) {
        // The full shader text branches on this value, while the variants have the choice built
        // in; it is kept in step with the chosen program.
        FShaderData.GlobalIllum = 1;
        // The blurred illumination offers its final texture, the plain illumination pass its
        // output.
        auto* blur = dynamic_cast<TZorvaneRenderPassGlobalIllumBlur*>(gi);
        context->SetShaderVariable("GlobalIllumination", blur ? blur->GetFinalOutputTexture() : gi->GetOutputTexture());
    } else {
        FShaderData.VoxelCenter = fmx::TPoint3D(0.0f, 0.0f, 0.0f);
        FShaderData.GlobalIllum = 0;
    }
    // Pushed last, so that the light count and GlobalIllum written above reach the GPU in this
    // same draw.
    if (program)
        program->PushUniformBuffers();
}

// ---- TDeferredCompositeMaterialSource ------------------------------------------------------

FMX_IMPLEMENT_CLASS(TDeferredCompositeMaterialSource, "Zorvane.Controller.Passes.Deferred.Composite") {}

std::unique_ptr<fmx::TMaterial> TDeferredCompositeMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TDeferredCompositeMaterial>();
}

TDeferredCompositeMaterial* TDeferredCompositeMaterialSource::CompositeMaterial() const
{
    return MaterialAs<TDeferredCompositeMaterial>();
}

// ---- TZorvaneRenderPassDeferredComposite ---------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassDeferredComposite, "Zorvane.Controller.Passes.Deferred.Composite")
{
    using C = TZorvaneRenderPassDeferredComposite;
    // The G-buffer inputs and the block's values live in the pass's material.
    b.Property("Albedo", &C::Albedo, &C::SetAlbedo);
    b.Property("TranslucentAlbedo", &C::TranslucentAlbedo, &C::SetTranslucentAlbedo);
    b.Property("Alpha", &C::Alpha, &C::SetAlpha);
    b.Property("Position", &C::Position, &C::SetPosition);
    b.Property("Normals", &C::Normals, &C::SetNormals);
    b.Property("Emissive", &C::Emissive, &C::SetEmissive);
    b.Property("Saturation", &C::Saturation, &C::SetSaturation);
    b.Property("EmissiveBlur", &C::EmissiveBlur, &C::SetEmissiveBlur);
    b.Property("GlobalIllumPass", &C::GlobalIllumPass, &C::SetGlobalIllumPass);
    // A post pass: it draws a rectangle over the finished frame.
    b.Default("_Type", TRenderPassType::Post);
    // These two defaults repeat what InitDefaults assigns to FType and FMethod; change them
    // together.
    b.Default("Method", TRenderPassMethod::RectToFBO);
}

TZorvaneRenderPassDeferredComposite::TZorvaneRenderPassDeferredComposite(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassDeferredComposite::TZorvaneRenderPassDeferredComposite(fmx::TComponent* AOwner,
                                                                         const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassDeferredComposite::~TZorvaneRenderPassDeferredComposite() = default;

// Runs the inherited defaults first and then overrides them for a rectangle drawn into a borrowed
// renderer's target.
void TZorvaneRenderPassDeferredComposite::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FBlendings = ZeroBlendSettings();
    FRenderer = nullptr;
    FMethod = TRenderPassMethod::RectToFBO;
    // Blending is off for target 0 because the shader has already mixed the translucent colour in
    // and writes alpha 1.
    FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
    // Material() dereferences the pass's material source without a check, so the source has to be
    // in place before any property that lives in the material is read or set.
    SetShader(CreateShader());
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassDeferredComposite::NewShader()
{
    return fmx::Create<TDeferredCompositeMaterialSource>(this);
}

// Takes the place of the inherited creation step and makes nothing: FRenderer stays as it is, null
// after InitDefaults until AssignRenderer sets it.
void TZorvaneRenderPassDeferredComposite::CreateRenderer()
{
    FOwnsRenderer = false;
}

void TZorvaneRenderPassDeferredComposite::AssignRenderer(TRenderer* ARenderer)
{
    // Ownership is cleared along with the assignment, since the renderer belongs to the caller and
    // must outlive its use here.
    FOwnsRenderer = false;
    FRenderer = ARenderer;
}

TDeferredCompositeMaterial& TZorvaneRenderPassDeferredComposite::Material() const
{
    // Made anew where a program freed it: there is one but while the pass is being freed.
    return *OwnShaderAs<TDeferredCompositeMaterialSource>()->CompositeMaterial();
}

// The material keeps plain pointers, so this has to be called again whenever the renderer replaces
// its targets. Each setter signals a change even if the texture is the same.
void TZorvaneRenderPassDeferredComposite::SetTextures(fmx::TTexture* AAlbedo, fmx::TTexture* ATranslucentAlbedo,
                                                      fmx::TTexture* AAlpha, fmx::TTexture* APosition,
                                                      fmx::TTexture* ANormals, fmx::TTexture* AEmissive)
{
    TDeferredCompositeMaterial& material = Material();
    material.SetAlbedoTexture(AAlbedo);
    material.SetTranslucentAlbedoTexture(ATranslucentAlbedo);
    material.SetAlphaTexture(AAlpha);
    material.SetPositionTexture(APosition);
    material.SetNormalsTexture(ANormals);
    material.SetEmissiveTexture(AEmissive);
}

void TZorvaneRenderPassDeferredComposite::SetEmissiveBlur(std::int32_t AValue)
{
    // Out-of-range values are pulled in, -3 to 0 and 20 to 15. In this pass only zero or non-zero
    // counts: 0 selects a program without the emissive read, and 1 to 15 all add the emissive
    // texture in the same way.
    Material().SetEmissiveBlur(std::clamp(AValue, 0, 15));
}

void TZorvaneRenderPassDeferredComposite::SetGlobalIllumPass(TZorvaneRenderPassController* AValue)
{
    if (FGlobalIllumPass == AValue)
        return;
    // Nothing has to be passed to the material: DoApply asks for this pass at every draw, so
    // setting null drops the illumination input from the next one.
    FGlobalIllumPass = AValue;
}

bool TZorvaneRenderPassDeferredComposite::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    // A refusal by the inherited setup ends the step before the target is touched.
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    // Without a context there is nothing to prepare, yet the step is not refused.
    if (!context)
        return true;
    // Not cleared: the quad covers the whole target with blending and the depth test off and
    // writes an opaque colour to every pixel, and nothing reads the depth buffer between this
    // step and the next opaque list's clear. A clear here would also cost a batch of its own
    // on a software rasteriser: binding the G-buffer for sampling hands the queued clear to the
    // rasteriser's threads before the quad is queued.
    FRenderer->DefaultFrameBuf()->Prepare({TRenderTarget::Color_0});
    // The rectangle is not placed in the scene, so no camera transform may be left over from
    // earlier drawing. The angle of view is still taken from the viewport's camera when there is
    // one, and otherwise stays as the context had it.
    context->SetCameraMatrix(fmx::TMatrix3D::Identity);
    if (FViewport)
        if (fmx::TCamera* camera = FViewport->CurrentCamera())
            context->SetCameraAngleOfView(camera->AngleOfView());
    return true;
}

} // namespace zorvane
