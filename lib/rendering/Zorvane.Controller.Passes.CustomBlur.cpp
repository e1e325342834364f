/*
 * Draws a blur over the finished frame as a post pass, either as one tone-mapped disc blur or as a
 * separable fast or Gaussian blur that runs along one axis at a time. The pass picks target and
 * input for each iteration in DoOnBeginSetup and stores the iteration number in its material
 * source. When the rectangle is drawn, the material's DoApply asks the pass for the axis, chooses
 * one of five programs and fills in its variables. In ping-pong mode the pass hands the material
 * its input beforehand; otherwise the material fetches it from the pass while applying. The
 * iteration number must therefore be set before the material is applied.
 */
#include "Zorvane.Controller.Passes.CustomBlur.h"

#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.FXAA.h"

#include <algorithm>
#include <cstdint>

namespace zorvane {

namespace {

// What every blur program starts with: its inputs, its output and the tex2D wrappers.
constexpr const char* BlurProlog = R"(#version 430
uniform sampler2D _Input;
in vec4 v_Position;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;

vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

// The disc blur: 32 directions of 8 rings around the centre sample, 257 samples divided by
// 241, then tone mapped (alpha is not). The ACES helpers after toneMap are part of the text
// but not called.
constexpr const char* RadialBlurBody = R"(uniform vec2 _Radius;
uniform float _Exposure;

#define GAMMA 2.2

vec3 sRGBToLinear(vec3 c)
{
    return pow(c, vec3(GAMMA));
}

float sFloatToLinear(float c)
{
    return pow(c, GAMMA);
}

// sRGB => XYZ => D65_2_D60 => AP1 => RRT_SAT
const mat3 ACESInputMat = mat3(
    0.59719, 0.07600, 0.02840,
    0.35458, 0.90834, 0.13383,
    0.04823, 0.01566, 0.83777);

// ODT_SAT => XYZ => D60_2_D65 => sRGB
const mat3 ACESOutputMat = mat3(
     1.60475, -0.10208, -0.00327,
    -0.53108,  1.10813, -0.07276,
    -0.07367, -0.00605,  1.07602);

vec3 RRTAndODTFit(vec3 v)
{
    vec3 a = v * (v + 0.0245786) - 0.000090537;
    vec3 b = v * (0.983729 * v + 0.4329510) + 0.238081;
    return a / b;
}

vec3 toneMapACES_Hill(vec3 color)
{
    color = ACESInputMat * color;
    color = RRTAndODTFit(color);
    color = ACESOutputMat * color;
    return clamp(color, 0.0, 1.0);
}

// Exposure, the ACES fit of Narkowicz, gamma.
vec3 toneMap(vec3 color, float exposure)
{
    const float A = 2.51;
    const float B = 0.03;
    const float C = 2.43;
    const float D = 0.59;
    const float E = 0.14;
    color *= exposure;
    color = clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);
    return pow(color, vec3(1.0 / GAMMA));
}

void main()
{
    const float Pi = 6.28318530718; // one full turn
    const float Directions = 32.0;
    const float Quality = 8.0;
    vec2 uv = TEX0.xy;
    vec4 color = tex2D(_Input, uv);
    for (float d = 0.0; d < Pi; d += Pi / Directions)
        for (float i = 1.0 / Quality; i <= 1.0; i += 1.0 / Quality)
            color += tex2D(_Input, uv + vec2(cos(d), sin(d)) * _Radius * i);
    color /= Quality * Directions - 15.0;
    o_FragColor = vec4(toneMap(color.rgb, _Exposure), color.a);
}
)";

// The fast blur: 19 taps at k / _Width for k = -8 .. +10, weights in tap order (the one at +1
// is the end weight). A tap beyond the edge reads the edge texel: its coordinate is clamped
// to the centres of the edge texels, so that the input's wrap mode plays no part.
constexpr const char* FastBlurBody = R"(uniform float _Width;

const float Weights[19] = float[19](
    3.88725400E-002, 4.31734808E-002, 4.73619401E-002, 5.13192490E-002, 5.49249202E-002,
    5.80626540E-002, 6.06265292E-002, 6.25268966E-002, 6.36955872E-002, 3.88725400E-002,
    6.36955872E-002, 6.25268966E-002, 6.06265292E-002, 5.80626540E-002, 5.49249202E-002,
    5.13192490E-002, 4.73619401E-002, 4.31734808E-002, 3.88725400E-002);

void main()
{
    vec2 uv = TEX0.xy;
    vec2 edge = 0.5 / vec2(textureSize(_Input, 0));
    vec4 color = vec4(0.0);
    for (int k = -8; k <= 10; ++k)
        color += tex2D(_Input, clamp(uv + Direction * (float(k) / _Width), edge, 1.0 - edge)) * Weights[k + 8];
    o_FragColor = color;
}
)";

// The Gaussian blur: 35 taps k = -17 .. +17 one texel (1 / _Width) apart, each weighing
// gauss(k) + gauss(k + 1), normalised. The two-dimensional gauss and the linear-sampling
// variant are part of the text but not called.
constexpr const char* GaussianBlurBody = R"(uniform float _Width;

#define KERNEL_SIZE 35
#define PI 3.14159265

const float Sigma = 7.0;

float gauss(float x, float sigma)
{
    return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));
}

float gauss(vec2 p, float sigma)
{
    return 1.0 / (2.0 * PI * sigma * sigma) * exp(-dot(p, p) / (2.0 * sigma * sigma));
}

vec4 GaussianBlurLinearSampling(sampler2D tex, vec2 uv, vec2 texel, vec2 direction)
{
    vec4 color = tex2D(tex, uv) * gauss(0.0, Sigma);
    float total = gauss(0.0, Sigma);
    for (int k = 1; k <= KERNEL_SIZE / 2; k += 2) {
        float w0 = gauss(float(k), Sigma);
        float w1 = gauss(float(k + 1), Sigma);
        float w = w0 + w1;
        vec2 offset = (float(k) + w1 / w) * texel * direction;
        color += (tex2D(tex, uv + offset) + tex2D(tex, uv - offset)) * w;
        total += 2.0 * w;
    }
    return color / total;
}

void main()
{
    vec2 uv = TEX0.xy;
    vec2 texel = vec2(1.0 / _Width);
    vec4 color = vec4(0.0);
    float total = 0.0;
    for (int k = -KERNEL_SIZE / 2; k <= KERNEL_SIZE / 2; ++k) {
        float w = gauss(float(k), Sigma) + gauss(float(k + 1), Sigma);
        color += tex2D(_Input, uv + float(k) * texel * Direction) * w;
        total += w;
    }
    o_FragColor = color / total;
}
)";

// Builds both programs of a separable blur from one body, which uses Direction without declaring
// it; the two texts differ in that constant alone. The prolog has to come first because GLSL wants
// #version ahead of any other code.
std::string SeparableText(const char* ABody, TPassBlurMode AMode)
{
    return std::string(BlurProlog) +
           "\nconst vec2 Direction = " + (AMode == TPassBlurMode::Vertical ? "vec2(0.0, 1.0)" : "vec2(1.0, 0.0)") +
           ";\n" + ABody;
}

// Radial, fast H, fast V, Gaussian H, Gaussian V: the order of the material's programs.
std::size_t ProgramIndex(TPassBlurType AType, bool AVertical)
{
    // These numbers index the texts in BlurPixelShaderText, the shaders in BlurPixelShader and the
    // FPrograms array of DoApply, so a new blur type or another order has to be carried into each
    // of them. The radial blur has no axis and ignores AVertical. A vertical Gaussian, for
    // example, gives 4.
    switch (AType) {
    case TPassBlurType::RadialBlur: return 0;
    case TPassBlurType::FastBlur: return AVertical ? 2 : 1;
    case TPassBlurType::GaussianBlur: return AVertical ? 4 : 3;
    }
    // Reached only by a value outside the enumeration, which then counts as the radial blur.
    return 0;
}

using TKind = fmx::TContextShaderVariableKind;

// Registers the shader with a single GLSL source, so the text and the variable list are the only
// form it is given in. AVariables is taken by value and moved on into that source.
std::shared_ptr<fmx::TContextShader> RegisterBlurShader(const std::string& AName, fmx::TContextShaderKind AKind,
                                                        const std::string& AText,
                                                        std::vector<fmx::TContextShaderVariable> AVariables)
{
    return fmx::TShaderManager::RegisterShaderFromData(
        AName, AKind, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, AText, std::move(AVariables))});
}

} // namespace

// The first call builds all five texts and they stay for the life of the program, so the returned
// reference may be kept. For the radial blur AMode makes no difference.
const std::string& BlurPixelShaderText(TPassBlurType AType, TPassBlurMode AMode)
{
    static const std::string radial = std::string(BlurProlog) + "\n" + RadialBlurBody;
    static const std::string fastH = SeparableText(FastBlurBody, TPassBlurMode::Horizontal);
    static const std::string fastV = SeparableText(FastBlurBody, TPassBlurMode::Vertical);
    static const std::string gaussH = SeparableText(GaussianBlurBody, TPassBlurMode::Horizontal);
    static const std::string gaussV = SeparableText(GaussianBlurBody, TPassBlurMode::Vertical);
    // The order must be that of ProgramIndex.
    const std::string* texts[] = {&radial, &fastH, &fastV, &gaussH, &gaussV};
    return *texts[ProgramIndex(AType, AMode == TPassBlurMode::Vertical)];
}

// ---- TBlurMaterial -------------------------------------------------------------------------

TBlurMaterial::TBlurMaterial(TZorvaneRenderPassMaterialSource* ASource) : TZorvaneRenderPassMaterial(ASource) {}

// Registers one vertex shader, shared by every blur program, and the five pixel shaders. All are
// registered at once, so that changing the blur type or the axis later needs no new registration.
void TBlurMaterial::DoInitialize()
{
    // The object's address goes into each shader name, so two materials alive at the same time
    // register under different names.
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    // The four separable shaders take the same two variables, so they share this helper. AName is
    // a format string and needs its one %d for the address.
    const auto separable = [&](const char* AName, TPassBlurType AType, TPassBlurMode AMode) {
        return RegisterBlurShader(fmx::Format(AName, address), fmx::TContextShaderKind::PixelShader,
                                  BlurPixelShaderText(AType, AMode),
                                  {{"Input", TKind::Texture, 0, 0}, {"Width", TKind::Float, 1, 1}});
    };
    FVertexShader = RegisterBlurShader(fmx::Format("CustomBlur-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                                       FXAAVertexShaderText, {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}});
    // Only the radial text declares a radius and an exposure; it has no Width. DoApply relies on
    // this difference when it looks the variables up.
    FPixelShader = RegisterBlurShader(
        fmx::Format("CustomRadialBlurH-%d.fps", address), fmx::TContextShaderKind::PixelShader,
        BlurPixelShaderText(TPassBlurType::RadialBlur, TPassBlurMode::Horizontal),
        {{"Input", TKind::Texture, 0, 0}, {"Radius", TKind::Float2, 1, 2}, {"Exposure", TKind::Float, 2, 1}});
    FFastBlurH = separable("CustomFastBlurH-%d.fps", TPassBlurType::FastBlur, TPassBlurMode::Horizontal);
    FFastBlurV = separable("CustomFastBlurV-%d.fps", TPassBlurType::FastBlur, TPassBlurMode::Vertical);
    FGaussBlurH = separable("CustomGaussBlurH-%d.fps", TPassBlurType::GaussianBlur, TPassBlurMode::Horizontal);
    FGaussBlurV = separable("CustomGaussBlurV-%d.fps", TPassBlurType::GaussianBlur, TPassBlurMode::Vertical);
}

fmx::TContextShader* TBlurMaterial::BlurPixelShader(TPassBlurType AType, TPassBlurMode AMode) const
{
    // Same order as ProgramIndex. The pointers are borrowed from the material's members, which
    // keep ownership; before DoInitialize has filled them they are null.
    fmx::TContextShader* const shaders[] = {FPixelShader.get(), FFastBlurH.get(), FFastBlurV.get(), FGaussBlurH.get(),
                                            FGaussBlurV.get()};
    return shaders[ProgramIndex(AType, AMode == TPassBlurMode::Vertical)];
}

void TBlurMaterial::SetBlurAmount(float AValue)
{
    // The upper limit bounds how far the samples spread: at 15 the outermost ring of the radial
    // blur lies 4 * 15 = 60 texels from the centre, and neighbouring taps of the separable blurs
    // lie 15 texels apart.
    FBlurAmount = std::clamp(AValue, 0.0f, 15.0f);
}

void TBlurMaterial::SetInputTexture(fmx::TTexture* AValue)
{
    if (FInputTexture != AValue)
        FInputTexture = AValue;
    // Runs even when the same texture is set again, so every call counts as a change of the
    // material.
    DoChange();
}

// In ping-pong mode, or without a blur pass as owner, the answer is the texture last given to
// SetInputTexture. Otherwise the pass is asked again on each apply, so the blur follows a change
// of its input pass, and the answer replaces FInputTexture.
fmx::TTexture* TBlurMaterial::ResolveInputTexture(fmx::TContext3D* AContext)
{
    auto* pass = FSource ? dynamic_cast<TZorvaneRenderPassBlur*>(FSource->OwnerPass()) : nullptr;
    if (!pass || pass->PingPongMode())
        return FInputTexture;
    FInputTexture = pass->BaseTexture(*this, dynamic_cast<TZorvaneContext*>(AContext));
    return FInputTexture;
}

// Chooses the program by blur type and axis, then sets the variables that program has. A context
// of another kind than TZorvaneContext is left untouched.
void TBlurMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    if (!context)
        return;
    TZorvaneRenderPassController* owner = FSource ? FSource->OwnerPass() : nullptr;
    auto* pass = dynamic_cast<TZorvaneRenderPassBlur*>(owner);
    // A blur pass decides the axis, by iteration or by its blur mode. The material's own FBlurMode
    // is read directly only when no blur pass owns it.
    const bool vertical = pass ? pass->VerticalIteration() : FBlurMode == TPassBlurMode::Vertical;
    fmx::TContextShader* shader =
        BlurPixelShader(FBlurType, vertical ? TPassBlurMode::Vertical : TPassBlurMode::Horizontal);
    TPassProgram& program = FPrograms[ProgramIndex(FBlurType, vertical)];
    // The position of a name in this list is the number given to program.Variable below, so both
    // have to change together.
    const bool used = program.Use(*context, FVertexShader.get(), shader,
                                  {"ModelViewProjMatrix", "Input", "Radius", "Exposure", "Width"});
    fmx::TTexture* input = ResolveInputTexture(&AContext);
    // Checked before the early return for an unused program, so a missing input is reported in
    // either case. Only a source that is being designed may go on without a texture, which is why
    // the code below still allows for a null input.
    if (!input && !(FSource && FSource->IsDesigning()))
        throw fmx::Exception(SBlurInputTextureEmpty);
    if (!used)
        return;
    // No program declares all five names: Radius and Exposure belong to the radial blur, Width to
    // the separable ones. Each variable is therefore tested before it is set.
    const fmx::TContextShaderVariable* const matrix = program.Variable(0);
    const fmx::TContextShaderVariable* const inputVariable = program.Variable(1);
    const fmx::TContextShaderVariable* const radiusVariable = program.Variable(2);
    const fmx::TContextShaderVariable* const exposureVariable = program.Variable(3);
    const fmx::TContextShaderVariable* const widthVariable = program.Variable(4);
    // Without an owning pass there is no camera to ask, and the identity leaves the vertices where
    // they are.
    if (matrix)
        context->SetShaderVariable(*matrix,
                                   owner ? owner->GetCurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity);
    if (inputVariable)
        context->SetShaderVariable(*inputVariable, input);
    if (exposureVariable) {
        const fmx::TVector3D exposure(FExposure, 0.0f, 0.0f, 0.0f);
        context->SetShaderVariable(*exposureVariable, std::span<const fmx::TVector3D>(&exposure, 1));
    }
    // Protects both calculations below: the input's size is read only when there is an input, and
    // the division by FBlurAmount happens only when it is above zero.
    const bool sized = input && FBlurAmount > 0.0f;
    if (FBlurType == TPassBlurType::RadialBlur) {
        if (!radiusVariable)
            return;
        // Without a usable input the context's size stands in for the texture's.
        const float width = static_cast<float>(sized ? input->Width() : context->Width());
        const float height = static_cast<float>(sized ? input->Height() : context->Height());
        // The radius is in texture coordinates, worked out per axis so that the disc stays round
        // in texels on an image that is not square. With an amount of 2 and an input of 800 by
        // 400, it is 8 / 800 = 0.01 across and 8 / 400 = 0.02 down, which is 8 texels either way.
        // A size of zero gives radius 0 instead of a division by zero.
        const fmx::TVector3D radius(width > 0.0f ? 4.0f * FBlurAmount / width : 0.0f,
                                    height > 0.0f ? 4.0f * FBlurAmount / height : 0.0f, 0.0f, 0.0f);
        context->SetShaderVariable(*radiusVariable, std::span<const fmx::TVector3D>(&radius, 1));
        return;
    }
    if (!widthVariable)
        return;
    // The taps lie BlurAmount texels apart along the axis the iteration blurs.
    float width = 32.0f;
    // The shader steps by 1 / Width, so dividing the size by the amount widens the step. For an
    // input 1920 wide and an amount of 2, Width is 960 and one step is 1 / 960, or 2 texels. The
    // vertical iteration has to use the height, since its step runs along that side.
    if (sized)
        width = static_cast<float>(vertical ? input->Height() : input->Width()) / FBlurAmount;
    const fmx::TVector3D value(width, 0.0f, 0.0f, 0.0f);
    context->SetShaderVariable(*widthVariable, std::span<const fmx::TVector3D>(&value, 1));
}

// ---- TBlurMaterialSource -------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TBlurMaterialSource, "Zorvane.Controller.Passes.CustomBlur") {}

TBlurMaterialSource::TBlurMaterialSource(TZorvaneRenderPassController* AOwnerPass)
    : TZorvaneRenderPassMaterialSource(AOwnerPass)
{
    ApplyInputPassOnContextReset();
}

std::unique_ptr<fmx::TMaterial> TBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TBlurMaterial>();
}

TBlurMaterial* TBlurMaterialSource::BlurMaterial() const
{
    return MaterialAs<TBlurMaterial>();
}

// This and the accessors below go straight through BlurMaterial(), so they need the source's
// material to be a TBlurMaterial.
TPassBlurType TBlurMaterialSource::BlurType() const
{
    return BlurMaterial()->BlurType();
}

void TBlurMaterialSource::SetBlurType(TPassBlurType AValue)
{
    BlurMaterial()->SetBlurType(AValue);
}

float TBlurMaterialSource::Exposure() const
{
    return BlurMaterial()->Exposure();
}

void TBlurMaterialSource::SetExposure(float AValue)
{
    BlurMaterial()->SetExposure(AValue);
}

void TBlurMaterialSource::ApplyInputPass()
{
    ApplyInputTexture<TBlurMaterial>();
}

// ---- TZorvaneRenderPassBlur ----------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassBlur, "Zorvane.Controller.Passes.CustomBlur")
{
    // A post pass: it draws a rectangle over the finished frame.
    b.Default("_Type", TRenderPassType::Post);
    // InitDefaults gives FType and FMethod these same two values; keep both places in step.
    b.Default("Method", TRenderPassMethod::RectToFBO);
}

TZorvaneRenderPassBlur::TZorvaneRenderPassBlur(fmx::TComponent* AOwner) : TZorvaneRenderPassController(AOwner) {}

TZorvaneRenderPassBlur::TZorvaneRenderPassBlur(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassBlur::~TZorvaneRenderPassBlur()
{
    // The second target goes while the renderer whose frame buffer may hold it still stands.
    FTargets.Release(FRenderer);
}

TBlurMaterialSource* TZorvaneRenderPassBlur::NewBlurSource()
{
    return fmx::Create<TBlurMaterialSource>(this);
}

// The base class goes first, so that the values set here replace its own. FIterations is assigned
// directly, past SetIterations; choosing a separable type through SetBlurType raises it to 2.
void TZorvaneRenderPassBlur::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = AllRendererFlags();
    FBlendings[0] = TBlendSetting::Create(false, befAdd, bfOne, bfOne, bfOne, bfOne);
    SetShader(CreateShader());
    FIterations = 1;
    FPingPongMode = true;
}

void TZorvaneRenderPassBlur::CreateRenderer()
{
    // Set anew each time, so a renderer is created with all flags whatever was stored in between.
    // The targets are released before the base call because FRenderer still points to the old
    // renderer then.
    FRendererFlags = AllRendererFlags();
    // A new renderer has new frame buffers: the second target is made again for it.
    FTargets.Release(FRenderer);
    TZorvaneRenderPassController::CreateRenderer();
}

// Null when the pass has no source. The blur type, mode and amount accessors below use the result
// directly and so need a source in place, while Exposure and SetExposure also work without one.
TBlurMaterial* TZorvaneRenderPassBlur::Material() const
{
    TBlurMaterialSource* source = Source();
    return source ? source->BlurMaterial() : nullptr;
}

TPassBlurType TZorvaneRenderPassBlur::BlurType() const
{
    return Material()->BlurType();
}

void TZorvaneRenderPassBlur::SetBlurType(TPassBlurType AValue)
{
    // The type has to be stored before the iterations are set, because SetIterations reads it
    // back. Going from radial to fast in the other order, the material would still say radial and
    // the 2 would be turned into 1, leaving out the vertical iteration.
    Material()->SetBlurType(AValue);
    SetIterations(AValue == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TZorvaneRenderPassBlur::BlurMode() const
{
    return Material()->BlurMode();
}

// Takes effect only with ping-pong mode off; with it on, VerticalIteration goes by the iteration
// number and ignores the mode.
void TZorvaneRenderPassBlur::SetBlurMode(TPassBlurMode AValue)
{
    Material()->SetBlurMode(AValue);
}

float TZorvaneRenderPassBlur::BlurAmount() const
{
    return Material()->BlurAmount();
}

void TZorvaneRenderPassBlur::SetBlurAmount(float AValue)
{
    Material()->SetBlurAmount(AValue);
}

float TZorvaneRenderPassBlur::Exposure() const
{
    // Without a source the exposure reads as 0, and SetExposure drops its value.
    TBlurMaterialSource* source = Source();
    return source ? source->Exposure() : 0.0f;
}

void TZorvaneRenderPassBlur::SetExposure(float AValue)
{
    if (TBlurMaterialSource* source = Source())
        source->SetExposure(AValue);
}

// Holds the radial blur at one iteration whatever is asked for, since its single draw already
// covers both axes. The other types, or a pass without a material, take the value as given.
void TZorvaneRenderPassBlur::SetIterations(std::int32_t AValue)
{
    const TBlurMaterial* material = Material();
    TZorvaneRenderPassController::SetIterations(material && material->BlurType() == TPassBlurType::RadialBlur ? 1
                                                                                                              : AValue);
}

bool TZorvaneRenderPassBlur::VerticalIteration() const
{
    // Even iterations blur horizontally and odd ones vertically: with two iterations, 0 is
    // horizontal and 1 is vertical. The number is the one DoOnBeginSetup stored in the source.
    if (FPingPongMode)
        return Source() && Source()->Iteration() % 2 != 0;
    const TBlurMaterial* material = Material();
    return material && material->BlurMode() == TPassBlurMode::Vertical;
}

fmx::TTexture* TZorvaneRenderPassBlur::GetFinalOutputTexture()
{
    // In ping-pong mode the result is read from the renderer's composite texture; without the
    // mode, or as long as that texture does not exist, the ordinary output texture is the answer.
    if (FPingPongMode && FRenderer && FRenderer->CompositeTexture())
        return FRenderer->CompositeTexture()->ZorvaneTexture();
    return GetOutputTexture();
}

// A linked input pass takes precedence; the previous render's texture is asked for only when there
// is none. AContext may be null, as ResolveInputTexture passes on the result of a cast.
fmx::TTexture* TZorvaneRenderPassBlur::BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext* AContext)
{
    if (TZorvaneRenderPassController* input = GetInputPass())
        return input->GetOutputTexture();
    return AMaterial.GetPreviousRenderTexture(AContext);
}

fmx::TTexture* TZorvaneRenderPassBlur::HandedBaseTexture(TBlurMaterial& AMaterial)
{
    // Remembers the first input texture that is not null. Later changes of the material's input,
    // such as those the odd iterations make, do not alter the answer; as long as there is none,
    // each call tries again.
    if (!FBaseTexture)
        FBaseTexture = AMaterial.InputTexture();
    return FBaseTexture;
}

// Prepares one iteration: target and, in ping-pong mode, input. With two iterations, number 0
// reads the base texture and draws into its target, then number 1 reads that target and draws into
// its own.
bool TZorvaneRenderPassBlur::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    TBlurMaterial* material = Material();
    // Nothing to set up yet, for instance before the composite texture exists. The answer is still
    // true, as false is kept for a refusal by the base class.
    if (!context || !material || !FRenderer->CompositeTexture())
        return true;
    static const TMemoryBarrierFlags allFlags = AllBarrierFlags();
    context->SetMemoryBarrierBits(allFlags);
    PrepareFilterIteration(*context);
    // Has to be stored before the draw, because DoApply picks the axis from it through
    // VerticalIteration. The source is there, since Material() above was not null.
    Source()->SetIteration(ACount);
    // Without ping-pong the composite texture is the target of every iteration. No input is set
    // here, because ResolveInputTexture fetches it during the apply.
    if (!FPingPongMode) {
        context->AttachTextureToDefaultBuffer(FRenderer->CompositeTexture()->ZorvaneTexture(), TRenderTarget::Color_0);
        return true;
    }
    context->AttachTextureToDefaultBuffer(FTargets.Target(*FRenderer, ACount, FIterations), TRenderTarget::Color_0);
    // Ping-pong mode makes ResolveInputTexture return exactly what is set here, so each iteration
    // has to set its input. An odd one must read the target of the iteration before it, or the
    // horizontal blur would be lost.
    if (ACount % 2 != 0)
        material->SetInputTexture(FTargets.Target(*FRenderer, ACount - 1, FIterations));
    else
        material->SetInputTexture(BaseTexture(*material, context));
    // A draw blends over what its target holds (the context's default blending of draw buffer
    // 0, premultiplied alpha): every iteration starts from a cleared target, the odd ones too,
    // whose target still holds the last frame's result.
    FRenderer->DefaultFrameBuf()->Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0,
                                        true);
    return true;
}

bool TZorvaneRenderPassBlur::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    // The closing half of PrepareFilterIteration in DoOnBeginSetup; its answer is passed on
    // unchanged.
    return FinishFilterIteration(ACount, APass);
}

} // namespace zorvane
