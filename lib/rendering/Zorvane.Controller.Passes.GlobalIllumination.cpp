#include "Zorvane.Controller.Passes.GlobalIllumination.h"

#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Viewport.h"

namespace zorvane {

constinit const std::string_view GlobalIllumDeclarationsGLSL = R"(#define MAX_LIGHTS 8
layout (binding=0, std140) uniform GlobalIllumShaderData
{
    mat4 _ViewMatrix;
    mat4 _ProjMatrix;
    vec4 _CanvasSize;
    vec3 _VoxelCenter;
    int _GlobalIllum;
    int _VoxelSize;
    float _ShadowStrength;
    float _Reflection;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};
uniform sampler2D _PositionTexture;
uniform sampler2D _NormalsTexture;
uniform sampler3D _VoxelGeometry;
in vec4 TEX0;
layout (location = 0) out vec4 o_FragColor;
)";

constinit const std::string_view GlobalIllumVolumeGLSL = R"(
#define VOXEL_LEVEL_HARDCAP 7
const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);
const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);

bool isInsideOfVoxel(vec3 p)
{
    return abs(p.x) < 1.0 && abs(p.y) < 1.0 && abs(p.z) < 1.0;
}

vec3 scaleAndBias(vec3 p, int level)
{
    return (p / SCALINGS[level] + 1.0) / 2.0;
}

int getLevelOfDetail(vec3 p)
{
    float d = length(p);
    if (d > 64.0)
        return 7;
    if (d > 48.0)
        return 6;
    if (d > 32.0)
        return 5;
    if (d > 16.0)
        return 4;
    if (d > 8.0)
        return 3;
    if (d > 4.0)
        return 2;
    if (d > 2.0)
        return 1;
    return 0;
}
)";

constinit const std::string_view GlobalIllumConesGLSL = R"(
float getVoxel(int level, vec3 p)
{
    return tex3D(_VoxelGeometry, p * VOXEL_SIZE + vec3(0.0, 0.0, VOXEL_SIZE.z * float(level))).a;
}

vec4 getVoxelDiffuse(int level, vec3 p)
{
    return tex3D(_VoxelGeometry, p * VOXEL_SIZE + vec3(0.0, 0.0, VOXEL_SIZE.z * float(level)));
}

float traceShadowCone(vec3 origin, vec3 dir, float maxDist)
{
    dir = normalize(dir);
    float occlusion = 0.0;
    float t = 0.1;
    const float aperture = 0.75;
    const float strength = 8.0;
    maxDist = min(128.0, maxDist);
    origin -= _VoxelCenter;
    float cone = tan(aperture / 2.0);
    while (t < maxDist && occlusion < 0.95) {
        vec3 p = origin + dir * t;
        int level = getLevelOfDetail(p);
        vec3 q = scaleAndBias(p, level);
        if (!isInsideOfVoxel(q))
            break;
        float factor = max(0.015, SCALINGS[level] / float(_VoxelSize));
        float read = getVoxel(level, q) * smoothstep(0.0, maxDist, sqrt(t) * 8.0);
        occlusion += (1.0 - occlusion) * read;
        t += max(factor, factor * t * cone);
    }
    return occlusion * _ShadowStrength;
}

vec3 traceReflectionCone(vec3 origin, vec3 dir)
{
    dir = normalize(dir);
    vec3 color = vec3(0.0);
    float t = 0.1;
    const float maxDist = 128.0;
    const float aperture = 0.65;
    const float strength = 4.0;
    origin -= _VoxelCenter;
    float cone = tan(aperture / 2.0);
    float alpha = 0.0;
    while (t < maxDist && alpha < 1.0) {
        vec3 p = origin + dir * t;
        int level = getLevelOfDetail(p);
        vec3 q = scaleAndBias(p, level);
        if (!isInsideOfVoxel(q))
            break;
        float factor = max(0.025, SCALINGS[level] / float(_VoxelSize));
        vec4 v = getVoxelDiffuse(level, q) * smoothstep(0.0, maxDist, sqrt(t) * 4.0);
        color += v.rgb;
        alpha += v.a;
        t += max(factor, factor * 0.5 * t * cone);
    }
    return clamp(color, 0.0, 1.0);
}

vec3 desaturate(vec3 c, float f)
{
    return mix(c, vec3(dot(c, vec3(0.299, 0.587, 0.114))), f);
}

vec2 computeScreenPos(vec3 w)
{
    vec4 clip = vec4(w, 1.0) * (_ProjMatrix * _ViewMatrix);
    vec3 ndc = clip.xyz / clip.w;
    return clamp(ndc.xy * 0.5 + 0.5, 0.0, 1.0);
}

vec2 computeLightScreenDir(Light L, vec4 dir)
{
    if (L._LightType == 1)
        return TEX0.xy - computeScreenPos(L._Position.xyz);
    return ((-dir) * (_ProjMatrix * _ViewMatrix)).xy;
}

vec3 lightScattering(Light L, vec4 dir, float dist, float atten)
{
    float intensity = L._Scattering.x;
    if (intensity < 0.0001)
        return vec3(0.0);
    float exposure = L._Scattering.y;
    float decay = L._Scattering.z;
    float density = L._Scattering.w;
    const float weight = 5.56;
    vec2 delta = computeLightScreenDir(L, dir) * (1.0 / 100.0) * density;
    vec2 tc = TEX0.xy;
    float fade = 1.0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 100; ++i) {
        tc -= delta;
        sum += abs(tex2D(_NormalsTexture, tc).rgb) * fade * weight;
        fade *= decay;
    }
    sum = 1.0 - desaturate(sum, 1.0) * exposure;
    return sum * L._Diffuse.rgb * L._Intensity * atten * intensity;
}
)";

constinit const std::string_view GlobalIllumMainGLSL = R"(
void main()
{
    vec2 uv = TEX0.xy;
    vec4 color = vec4(0.0);
    vec3 P = tex2D(_PositionTexture, uv).xyz;
    if (_Reflection > 0.0001)
        color.rgb += traceReflectionCone(P, tex2D(_NormalsTexture, uv).xyz) * _Reflection;
    float shadow = 0.0;
    vec3 scatter = vec3(0.0);
    int count = min(_NumberOfLights, MAX_LIGHTS);
    for (int i = 0; i < count; ++i) {
        vec4 dir;
        vec3 halfVec;
        float dist = GetLightDir(_Lights[i], P, dir, halfVec);
        float atten = getAttenuation(_Lights[i], dist, halfVec);
        shadow += traceShadowCone(P, dir.xyz, dist);
        scatter += lightScattering(_Lights[i], dir, dist, atten);
    }
    color.rgb += scatter;
    color.a = clamp(shadow * 0.4, 0.0, 1.0);
    o_FragColor = color;
}
)";

std::string GlobalIllumPixelShaderText()
{
    std::string text = "#version 430\n";
    for (std::string_view piece :
         {ShaderLightStructGLSL, GlobalIllumDeclarationsGLSL, TextureWrappersGLSL, VoxelLightFunctionsGLSL,
          GlobalIllumVolumeGLSL, GlobalIllumConesGLSL, GlobalIllumMainGLSL})
        text += piece;
    return text;
}

namespace {

using TKind = fmx::TContextShaderVariableKind;

// Looked up for every draw: made once (longer than a short string keeps without allocating).
const std::string ModelViewProjName = "ModelViewProjMatrix";

} // namespace

// ---- TGlobalIllumMaterial ------------------------------------------------------------------

TGlobalIllumMaterial::TGlobalIllumMaterial(TZorvaneRenderPassMaterialSource* ASource)
    : TZorvaneRenderPassMaterial(ASource)
{
}

TGlobalIllumMaterial::~TGlobalIllumMaterial()
{
    FPositionTexture = nullptr;
    FNormalsTexture = nullptr;
}

void TGlobalIllumMaterial::DoInitialize()
{
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader =
        RegisterPassShader(fmx::Format("global.illum-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                           CompositeVertexShaderText, {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}});
    FPixelShader = RegisterPassShader(fmx::Format("global.illum-%d.fps", address), fmx::TContextShaderKind::PixelShader,
                                      GlobalIllumPixelShaderText(),
                                      {{"PositionTexture", TKind::Texture, 1, 0},
                                       {"NormalsTexture", TKind::Texture, 2, 0},
                                       {"VoxelGeometry", TKind::Texture, 3, 0}});
}

void TGlobalIllumMaterial::SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue)
{
    if (AField != AValue)
        AField = AValue;
    DoChange();
}

void TGlobalIllumMaterial::SetPositionTexture(fmx::TTexture* AValue)
{
    SetTexture(FPositionTexture, AValue);
}

void TGlobalIllumMaterial::SetNormalsTexture(fmx::TTexture* AValue)
{
    SetTexture(FNormalsTexture, AValue);
}

fmx::TTexture* TGlobalIllumMaterial::EmptyVolume()
{
    if (!FEmptyVolume) {
        std::unique_ptr<TZorvaneTexture> volume = TZorvaneTexture::Create();
        volume->SetKind(TZorvaneTextureKind::Texture3D);
        volume->SetComponents(TPixelFormatEx::RGBA8);
        volume->SetFormat(TPixelFormatEx::RGBA);
        volume->SetDataType(TZorvaneTextureDataType::dtUnsignedByte);
        volume->SetWrapS(TZorvaneTextureWrap::ClampToEdge);
        volume->SetWrapT(TZorvaneTextureWrap::ClampToEdge);
        volume->SetWrapR(TZorvaneTextureWrap::ClampToEdge);
        volume->SetDepth(1);
        volume->SetSize(1, 1);
        volume->Initialize();
        volume->Clear();
        FEmptyVolume = std::move(volume);
    }
    return FEmptyVolume.get();
}

void TGlobalIllumMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    if (!context)
        return;
    context->SetShaders(FVertexShader.get(), nullptr, nullptr, nullptr, FPixelShader.get());
    TShaderProgram* program =
        CurrentProgramWithBlock("GlobalIllumShaderData", &FShaderData, sizeof FShaderData, FShaderDataProgram);
    auto* pass = dynamic_cast<TZorvaneRenderPassGlobalIllum*>(FSource ? FSource->OwnerPass() : nullptr);
    if (!pass)
        return;

    FShaderData.NumberOfLights = CopyEnabledLights(*context, FShaderData.Lights);
    context->SetShaderVariable(ModelViewProjName, pass->GetCurrentModelViewProjectionMatrix(), true);
    FShaderData.CanvasSize =
        fmx::TVector3D(static_cast<float>(context->Width()), static_cast<float>(context->Height()), 0.0f, 0.0f);
    context->SetShaderVariable("PositionTexture", FPositionTexture);
    context->SetShaderVariable("NormalsTexture", FNormalsTexture);

    FShaderData.ProjMatrix = context->CurrentProjectionMatrix();
    fmx::TTexture* volume = nullptr;
    if (auto* voxelize = dynamic_cast<TZorvaneRenderPassVoxelize*>(pass->VoxelGeometry())) {
        FShaderData.GlobalIllum = 1;
        volume = voxelize->GetTexture3D();
        FShaderData.VoxelCenter = voxelize->VoxelCenter();
        FShaderData.VoxelSize = voxelize->VoxelSize();
        FShaderData.ViewMatrix = voxelize->ViewMatrix();
    } else {
        FShaderData.ViewMatrix = context->CurrentCameraMatrix();
        FShaderData.VoxelCenter = fmx::TPoint3D(0.0f, 0.0f, 0.0f);
        FShaderData.GlobalIllum = 0;
    }
    // With no volume bound the sampler reads alpha 1 everywhere: every pixel in full shadow.
    context->SetShaderVariable("VoxelGeometry", volume ? volume : EmptyVolume());
    if (program)
        program->PushUniformBuffers();
}

// ---- TGlobalIllumMaterialSource ------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TGlobalIllumMaterialSource, "Zorvane.Controller.Passes.GlobalIllumination") {}

std::unique_ptr<fmx::TMaterial> TGlobalIllumMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TGlobalIllumMaterial>();
}

TGlobalIllumMaterial* TGlobalIllumMaterialSource::GlobalIllumMaterial() const
{
    return MaterialAs<TGlobalIllumMaterial>();
}

// ---- TZorvaneRenderPassGlobalIllum ---------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassGlobalIllum, "Zorvane.Controller.Passes.GlobalIllumination")
{
    using P = TZorvaneRenderPassGlobalIllum;
    // The G-buffer inputs live in the pass's material.
    b.Property("Position", &P::Position, &P::SetPosition);
    b.Property("Normals", &P::Normals, &P::SetNormals);
    b.Property("VoxelGeometry", &P::VoxelGeometry, &P::SetVoxelGeometry);
    b.Property("ShadowStrength", &P::ShadowStrength, &P::SetShadowStrength).Default(0.4f);
    b.Property("ReflectionStrength", &P::ReflectionStrength, &P::SetReflectionStrength);
    // A post pass: it draws a rectangle over the finished frame.
    b.Default("_Type", TRenderPassType::Post);
    b.Default("Method", TRenderPassMethod::RectToFBO);
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassEmbeddedGlobalIllum, "Zorvane.Controller.Passes.GlobalIllumination") {}

TZorvaneRenderPassGlobalIllum::TZorvaneRenderPassGlobalIllum(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassGlobalIllum::TZorvaneRenderPassGlobalIllum(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassGlobalIllum::~TZorvaneRenderPassGlobalIllum() = default;

void TZorvaneRenderPassGlobalIllum::Teardown()
{
    SetVoxelGeometry(nullptr);
    TZorvaneRenderPassController::Teardown();
}

void TZorvaneRenderPassGlobalIllum::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Post;
    FBlendings = ZeroBlendSettings();
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = AllRendererFlags();
    SetShader(CreateShader());
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassGlobalIllum::NewShader()
{
    return fmx::Create<TGlobalIllumMaterialSource>(this);
}

void TZorvaneRenderPassGlobalIllum::CreateRenderer()
{
    FRendererFlags = AllRendererFlags();
    TZorvaneRenderPassController::CreateRenderer();
}

TGlobalIllumMaterial* TZorvaneRenderPassGlobalIllum::Material() const
{
    auto* source = OwnShaderAs<TGlobalIllumMaterialSource>();
    return source ? source->GlobalIllumMaterial() : nullptr;
}

fmx::TTexture* TZorvaneRenderPassGlobalIllum::Position() const
{
    TGlobalIllumMaterial* material = Material();
    return material ? material->PositionTexture() : nullptr;
}

void TZorvaneRenderPassGlobalIllum::SetPosition(fmx::TTexture* AValue)
{
    if (TGlobalIllumMaterial* material = Material())
        material->SetPositionTexture(AValue);
}

fmx::TTexture* TZorvaneRenderPassGlobalIllum::Normals() const
{
    TGlobalIllumMaterial* material = Material();
    return material ? material->NormalsTexture() : nullptr;
}

void TZorvaneRenderPassGlobalIllum::SetNormals(fmx::TTexture* AValue)
{
    if (TGlobalIllumMaterial* material = Material())
        material->SetNormalsTexture(AValue);
}

void TZorvaneRenderPassGlobalIllum::SetVoxelGeometry(TZorvaneRenderPassController* AValue)
{
    TZorvaneRenderPassController* pass = dynamic_cast<TZorvaneRenderPassVoxelize*>(AValue);
    if (pass == FVoxelGeometryPass)
        return;
    FVoxelGeometryPass = pass;
}

float TZorvaneRenderPassGlobalIllum::ShadowStrength() const
{
    TGlobalIllumMaterial* material = Material();
    return material ? material->ShaderData().ShadowStrength : 0.4f;
}

void TZorvaneRenderPassGlobalIllum::SetShadowStrength(float AValue)
{
    if (TGlobalIllumMaterial* material = Material())
        material->ShaderData().ShadowStrength = AValue;
}

float TZorvaneRenderPassGlobalIllum::ReflectionStrength() const
{
    TGlobalIllumMaterial* material = Material();
    return material ? material->ShaderData().Reflection : 0.0f;
}

void TZorvaneRenderPassGlobalIllum::SetReflectionStrength(float AValue)
{
    if (TGlobalIllumMaterial* material = Material())
        material->ShaderData().Reflection = AValue;
}

bool TZorvaneRenderPassGlobalIllum::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    if (!context)
        return true;
    context->SetContextStates({fmx::TContextState::cs2DScene, fmx::TContextState::csZTestOff,
                               fmx::TContextState::csZWriteOff, fmx::TContextState::csAlphaBlendOff,
                               fmx::TContextState::csStencilOff, fmx::TContextState::csScissorOff,
                               fmx::TContextState::csFrontFace});
    // Every draw blends into draw buffer 0 with the context's default blending (one, one
    // minus source alpha): over an opaque clear the shadow amount would always come out as 1,
    // every pixel darkened to the composite's limit. Over transparent black the quad's colour
    // and alpha arrive as the program wrote them.
    TFrameBufferObject* buffer = FRenderer->DefaultFrameBuf();
    buffer->Prepare({TRenderTarget::Color_0});
    buffer->Clear({TRenderTarget::Color_0, TRenderTarget::Depth}, fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0,
                  false);
    context->SetCameraMatrix(fmx::TMatrix3D::Identity);
    if (FViewport)
        if (fmx::TCamera* camera = FViewport->CurrentCamera())
            context->SetCameraAngleOfView(camera->AngleOfView());
    return true;
}

} // namespace zorvane
