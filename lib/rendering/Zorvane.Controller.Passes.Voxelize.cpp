/*
 * Rasterises the scene's triangles into a 3D texture of lit cells, once for each of several nested
 * cubes around a point ahead of the camera. DoOnBeginSetup chooses the cube of the iteration and
 * gives its scale and slab to the material, whose DoApply binds the shaders, the volume and the
 * light block for the draws. The pixel shader then writes the cells itself with image stores, so
 * nothing reaches the colour target. EndRenderPassRendering orders those stores before later reads
 * and restores colour writes. FVoxelSize sizes the target, the volume and the slab offsets alike,
 * so it has to change through SetVoxelSize, which rebuilds the renderer.
 */
#include "Zorvane.Controller.Passes.Voxelize.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Viewport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorvane {

// Each direction function returns the distance to the light and gives dir pointing towards it.
// Type 0 is directional, 1 is point and anything else is treated as a spot. With constant 1,
// linear 0 and quadratic 1, a distance of 2 gives 1 / (1 + 4) = 0.2. Only the spot branch reads
// halfVec: its cosine with the spot's axis must reach _SpotCosCutoff, or the light adds nothing.
constinit const std::string_view VoxelLightFunctionsGLSL = R"(
float GetDirLightDir(Light L, vec3 P, out vec4 dir, out vec3 halfVec)
{
    dir = -L._Direction;
    halfVec = vec3(0.0);
    return length(L._Position.xyz - P);
}

float GetPointLightDir(Light L, vec3 P, out vec4 dir, out vec3 halfVec)
{
    vec3 VP = L._Position.xyz - P;
    dir = vec4(normalize(VP), 0.0);
    halfVec = normalize(VP - P);
    return length(VP);
}

float GetSpotLightDir(Light L, vec3 P, out vec4 dir, out vec3 halfVec)
{
    dir = -L._Direction;
    halfVec = normalize(L._Position.xyz - P);
    return length(L._Position.xyz - P);
}

float GetLightDir(Light L, vec3 P, out vec4 dir, out vec3 halfVec)
{
    if (L._LightType == 0)
        return GetDirLightDir(L, P, dir, halfVec);
    if (L._LightType == 1)
        return GetPointLightDir(L, P, dir, halfVec);
    return GetSpotLightDir(L, P, dir, halfVec);
}

float getAttenuation(Light L, float dist, vec3 halfVec)
{
    float attenuation =
        1.0 / (L._ConstantAttenuation + L._LinearAttenuation * dist + L._QuadraticAttenuation * dist * dist);
    if (L._LightType == 2) {
        float s = dot(-halfVec, normalize(L._Direction.xyz));
        attenuation *= s < L._SpotCosCutoff ? 0.0 : pow(s, L._SpotExponent);
    }
    return attenuation;
}
)";

// World positions are moved to the voxel centre and divided by the scale, so the cube of this
// iteration spans -1..1 on each axis: at scale 16 a point 8 units from the centre along x becomes
// 0.5. The inverse transpose keeps normals perpendicular under uneven scaling. The geometry shader
// replaces the gl_Position written here.
constinit const std::string_view VoxelizeVertexShaderText = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
in mat4 a_ModelMatrix;
uniform mat4 _ModelViewProjectionMatrix;
uniform float _SceneScale;
uniform vec3 _VoxelCenter;
out vec3 v_WorldPositionGeom;
out vec3 v_NormalGeom;
void main()
{
    vec4 position = vec4(a_Position, 1.0);
    v_WorldPositionGeom = ((a_ModelMatrix * position).xyz - _VoxelCenter) / _SceneScale;
    v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;
    gl_Position = _ModelViewProjectionMatrix * position;
}
)";

// Each triangle is projected along the axis its face normal leans to most, so that it covers
// as many cells of the target as it crosses cells of the slab.
constinit const std::string_view VoxelizeGeometryShaderText = R"(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec3 v_WorldPositionGeom[];
in vec3 v_NormalGeom[];
out vec3 v_WorldPositionFrag;
out vec3 v_NormalFrag;
void main()
{
    vec3 f = abs(cross(v_WorldPositionGeom[1] - v_WorldPositionGeom[0], v_WorldPositionGeom[2] - v_WorldPositionGeom[0]));
    float dominant = max(f.x, max(f.y, f.z));
    for (int i = 0; i < 3; ++i) {
        vec3 p = v_WorldPositionGeom[i];
        v_WorldPositionFrag = p;
        v_NormalFrag = v_NormalGeom[i];
        if (f.x == dominant)
            gl_Position = vec4(p.zyx, 1.0);
        else if (f.y == dominant)
            gl_Position = vec4(p.xzy, 1.0);
        else
            gl_Position = vec4(p.xyz, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
)";

// The block must match the bytes of FVoxelizeParams, which is handed over whole. Under std140 the
// material takes 48 bytes, _TextureOffset starts at 48, _NumberOfLights fills the four bytes after
// it at 60, and the lights start at 64. The rgba8 qualifier has to agree with the volume's RGBA8
// format.
constinit const std::string_view VoxelizePixelShaderBody = R"(#define MAX_LIGHTS 8
#define DIST_FACTOR 1.1f
#define CONSTANT 1.0f
#define LINEAR 0.0f
#define QUADRATIC 1.0f
struct TVoxelMaterial
{
    vec4 _DiffuseColor;
    vec4 _SpecularColor;
    float _DiffuseReflectivity;
    float _SpecularReflectivity;
    float _Emissivity;
    float _Transparency;
};
layout (binding=0, std140) uniform VoxelizeShaderData
{
    TVoxelMaterial _Material;
    vec3 _TextureOffset;
    int _NumberOfLights;
    Light _Lights[MAX_LIGHTS];
};
layout (rgba8) writeonly restrict uniform image3D _Texture3D;
in vec3 v_WorldPositionFrag;
in vec3 v_NormalFrag;
)";

namespace {

// The geometry shader emits the normalised position as the clip position with w = 1, so clipping
// removes what lies outside the cube and fragments stay within their slab. The volume is eight
// times as deep as it is wide, hence size.z is set to size.x before scaling. With 128 cells, z = 0
// maps to 64, and slab 3 adds 384, giving layer 448. Alpha 1 marks a filled cell; when several
// fragments hit one cell, a single store remains, in no fixed order.
constinit const std::string_view VoxelizePixelShaderMain = R"(
vec3 calculateLight(int i)
{
    vec4 dir;
    vec3 halfVec;
    float dist = GetLightDir(_Lights[i], v_WorldPositionFrag, dir, halfVec);
    float attenuation = getAttenuation(_Lights[i], dist, halfVec);
    return max(dot(normalize(v_NormalFrag), dir.xyz), 0.0) * attenuation * _Lights[i]._Diffuse.rgb;
}

void main()
{
    vec3 result = vec3(0.0);
    int count = min(_NumberOfLights, MAX_LIGHTS);
    for (int i = 0; i < count; ++i)
        result += calculateLight(i);
    result = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +
              _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * result +
             clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;
    ivec3 size = imageSize(_Texture3D);
    size.z = size.x;
    ivec3 cell = ivec3(0.5 * (v_WorldPositionFrag + 1.0) * vec3(size)) + ivec3(_TextureOffset);
    imageStore(_Texture3D, cell, vec4(result, 1.0));
}
)";

using TKind = fmx::TContextShaderVariableKind;
// The framework's register call takes its own enumeration, so the engine's extra stage is cast
// into it.
constexpr auto GeometryShaderKind = static_cast<fmx::TContextShaderKind>(TContextShaderKindEx::GeometryShader);

// Names the apply hook looks up for every draw: made once (longer than a short string keeps
// without allocating).
const std::string ModelViewProjectionName = "ModelViewProjectionMatrix";
const std::string BlockName = "VoxelizeShaderData";

// Scene scale (half the cube's edge in world units) and slab index. With 128 cells an edge, scale
// 2 gives cells of 4 / 128 = 0.03125 units and scale 128 gives cells of 2 units. The scales do not
// simply double: 48 sits between 32 and 64.
constexpr TVoxelCascade Cascades[8] = {{2, 0}, {4, 1}, {8, 2}, {16, 3}, {32, 4}, {48, 5}, {64, 6}, {128, 7}};

} // namespace

// The order of the pieces matters, as GLSL needs declarations before use: the version line first,
// then the Light struct, the block that holds an array of it, the functions taking a Light, and
// main last.
std::string VoxelizePixelShaderText()
{
    std::string text = "#version 430\n";
    for (std::string_view piece :
         {ShaderLightStructGLSL, VoxelizePixelShaderBody, VoxelLightFunctionsGLSL, VoxelizePixelShaderMain})
        text += piece;
    return text;
}

// Iterations past the eighth get the last cascade again, so they store into slab 7 once more; a
// negative one gets the first.
TVoxelCascade VoxelCascade(std::int32_t AIteration) noexcept
{
    return Cascades[std::clamp(AIteration, 0, 7)];
}

// Detail 0 and anything outside 1..7 give 64, which is larger than detail 1's 32.
std::int32_t VoxelSizeOfDetail(std::int32_t ADetail) noexcept
{
    constexpr std::int32_t sizes[8] = {64, 32, 64, 128, 192, 256, 384, 512};
    return ADetail >= 1 && ADetail <= 7 ? sizes[ADetail] : 64;
}

// Lowers ADetail until the volume's depth of eight times the size fits, and leaves the detail
// reached in the caller's variable. With a limit of 2048, detail 7 needs 4096 and detail 6 needs
// 3072, so detail 5 with size 256 is taken. If nothing fits, ADetail ends at 0. A detail of 0 or
// less skips the loop and returns 64 without looking at the limit.
std::int32_t VoxelSizeForDetail(std::int32_t& ADetail, std::int32_t AMax3DSize) noexcept
{
    // The last size tried: when nothing fits, detail 1's 32 all the same.
    std::int32_t size = 64;
    while (ADetail > 0) {
        size = VoxelSizeOfDetail(ADetail);
        // The product is formed in 64 bits, so it cannot overflow before the comparison.
        if (8 * static_cast<std::int64_t>(size) <= AMax3DSize)
            break;
        --ADetail;
    }
    return size;
}

// ---- TVoxelizeMaterial ---------------------------------------------------------------------

TVoxelizeMaterial::TVoxelizeMaterial(TZorvaneRenderPassMaterialSource* ASource) : TZorvaneRenderPassMaterial(ASource) {}

void TVoxelizeMaterial::DoInitialize()
{
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader = RegisterPassShader(fmx::Format("Voxelize-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                                       std::string(VoxelizeVertexShaderText),
                                       {{"ModelViewProjectionMatrix", TKind::Matrix, 0, 4},
                                        {"SceneScale", TKind::Float, 1, 1},
                                        {"VoxelCenter", TKind::Float3, 2, 1}});
    FGeometryShader = RegisterPassShader(fmx::Format("Voxelize-%d.fgs", address), GeometryShaderKind,
                                         std::string(VoxelizeGeometryShaderText), {});
    FPixelShader = RegisterPassShader(fmx::Format("Voxelize-%d.fps", address), fmx::TContextShaderKind::PixelShader,
                                      VoxelizePixelShaderText(), {{"Texture3D", ShaderVariableKindImage, 1, 0}});
}

void TVoxelizeMaterial::DoApply(fmx::TContext3D& AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    if (!context)
        return;
    // The shaders are set before the current program is asked for below, so that it is the program
    // of these three stages.
    context->SetShaders(FVertexShader.get(), FGeometryShader.get(), nullptr, nullptr, FPixelShader.get());
    TShaderProgram* program =
        CurrentProgramWithBlock(BlockName.c_str(), &FVoxelizeParams, sizeof FVoxelizeParams, FParamsProgram);
    // Without a depth test and with both faces drawn, hidden and back-facing triangles fill cells
    // too; otherwise the volume would hold only what one view sees. Image stores are not affected
    // by the colour mask.
    context->SetContextStates({fmx::TContextState::csZTestOff, fmx::TContextState::csAlphaBlendOff,
                               fmx::TContextState::csColorWriteOff, fmx::TContextState::csAllFace});
    context->SetShaderVariable(ModelViewProjectionName, context->CurrentModelViewProjectionMatrix(), true);

    const TZorvaneFrustum frustum = context->GetFrustum();
    const fmx::TPoint3D& eye = frustum.Pos();
    // The centre lies ahead of the eye by the focal length, but never further than the eye is from
    // the origin. With a direction of length 1 and a focal length of 10, an eye 20 units from the
    // origin gets a centre 10 ahead, and one 4 units away gets 4, which is the origin itself when
    // the camera looks at it.
    FVoxelCenter = eye + frustum.Dir() * std::min(FFocalLength, eye.Length());
    const fmx::TVector3D center(FVoxelCenter.X, FVoxelCenter.Y, FVoxelCenter.Z, 0.0f);
    context->SetShaderVariable("VoxelCenter", std::span<const fmx::TVector3D>(&center, 1));
    const fmx::TVector3D scale(FSceneScale, 0.0f, 0.0f, 0.0f);
    context->SetShaderVariable("SceneScale", std::span<const fmx::TVector3D>(&scale, 1));

    FVoxelizeParams.NumberOfLights = CopyEnabledLights(*context, FVoxelizeParams.Lights);

    TZorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    if (pass)
        if (auto* volume = dynamic_cast<TZorvaneTexture*>(pass->GetOutputTexture())) {
            // Bound as a writable image until the pass ends.
            volume->SetImageAccessable(false);
            context->SetShaderVariable("Texture3D", volume);
        }
    if (!program)
        return;
    // Between two draws of one iteration the block stays the same: it is uploaded again only
    // when it changed (an upload of a buffer the queued draws read makes the software
    // rasteriser render them first); otherwise its buffer is only bound again, which another
    // program's block may have taken.
    const std::int32_t binding = program->IndexOfUniformBuffer(BlockName);
    // Skipping the upload needs the same program, the same program-list revision and identical
    // bytes. The comparison is bytewise, so a difference in padding would cost no more than an
    // extra upload.
    PUniformBufferStruct block = binding >= 0 ? program->GetUniformBufferByName(BlockName) : nullptr;
    if (block && block->Buffer && FPushedProgram == program && FPushedRevision == ProgramListRevision &&
        std::memcmp(&FPushed, &FVoxelizeParams, sizeof FPushed) == 0) {
        block->Buffer->LinkWithBindingPoint(static_cast<std::uint32_t>(binding), false);
        return;
    }
    program->PushUniformBuffers();
    // Remembered only after the push, so FPushed describes what the buffer holds and not what was
    // merely prepared.
    FPushed = FVoxelizeParams;
    FPushedProgram = program;
    FPushedRevision = ProgramListRevision;
}

// ---- TVoxelizeMaterialSource ---------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TVoxelizeMaterialSource, "Zorvane.Controller.Passes.Voxelize") {}

std::unique_ptr<fmx::TMaterial> TVoxelizeMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TVoxelizeMaterial>();
}

TVoxelizeMaterial* TVoxelizeMaterialSource::VoxelizeMaterial() const
{
    return MaterialAs<TVoxelizeMaterial>();
}

// ---- TZorvaneRenderPassVoxelize ------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassVoxelize, "Zorvane.Controller.Passes.Voxelize")
{
    using P = TZorvaneRenderPassVoxelize;
    b.Property("VoxelSize", &P::VoxelSize, &P::SetVoxelSize).Default(128);
    b.Property("FocalLength", &P::FocalLength, &P::SetFocalLength).Default(10.0f);
    b.Default("Iterations", std::int32_t(8));
    b.Default("RenderProc", TRenderPassRenderingProc::ListRendering);
    b.Default("OverwriteViewportSize", true);
    b.Default("ViewportWidth", std::int32_t(128));
    b.Default("ViewportHeight", std::int32_t(128));
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassEmbeddedVoxelize, "Zorvane.Controller.Passes.Voxelize") {}

TZorvaneRenderPassVoxelize::TZorvaneRenderPassVoxelize(fmx::TComponent* AOwner) : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassVoxelize::TZorvaneRenderPassVoxelize(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassVoxelize::~TZorvaneRenderPassVoxelize() = default;

void TZorvaneRenderPassVoxelize::Teardown()
{
    // The base is torn down while the volume still exists; only then is the volume released.
    TZorvaneRenderPassController::Teardown();
    FVoxels.reset();
}

void TZorvaneRenderPassVoxelize::InitDefaults()
{
    // Set before the base defaults run, so that anything sized from FVoxelSize on the way already
    // finds 128.
    FVoxelSize = 128;
    TZorvaneRenderPassController::InitDefaults();
    FIterations = 8;
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FlagMatrices();
    SetShader(CreateShader());
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassVoxelize::NewShader()
{
    return fmx::Create<TVoxelizeMaterialSource>(this);
}

// Null when the pass's shader is not a voxelize source or has no such material; callers test for
// it.
TVoxelizeMaterial* TZorvaneRenderPassVoxelize::Material() const
{
    auto* source = OwnShaderAs<TVoxelizeMaterialSource>();
    return source ? source->VoxelizeMaterial() : nullptr;
}

// The geometry shader declares triangles as its input, and OpenGL rejects draws of another
// primitive type with it.
bool TZorvaneRenderPassVoxelize::IsPrimitivesKindSupported(std::uint8_t AKind)
{
    return AKind == static_cast<std::uint8_t>(TZorvanePrimitivesKind::Triangles);
}

void TZorvaneRenderPassVoxelize::CreateRenderer()
{
    // The target has one pixel for each cell of a slab's face, so a triangle projected along its
    // dominant axis yields a fragment for about every cell it crosses. Any viewport size set
    // earlier is overwritten here.
    FViewportSize = fmx::TPoint(FVoxelSize, FVoxelSize);
    FOverwriteViewportSize = true;
    FRendererFlags = AllRendererFlags();
    TZorvaneRenderPassController::CreateRenderer();
    if (FRenderer)
        FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TZorvaneRenderPassVoxelize::CreateCompositeTexture(TRenderer*, const fmx::TPoint&, float AScale,
                                                        std::unique_ptr<TZorvaneTextureBitmap>&)
{
    // The renderer keeps its own composite texture: the pass only rasterises into it, with
    // colour writes off. The volume's GPU object is made when the pass first needs it.
    FVoxels.reset();
    std::unique_ptr<TZorvaneTextureBitmap> volume = TZorvaneTextureBitmap::Create();
    volume->BeginSetup();
    volume->SetKind(TZorvaneTextureKind::ImageTexture3D);
    volume->SetStyle({});
    // The eight slabs lie one behind another along z. At size 128 this is 128 x 128 x 1024 cells,
    // or 64 MiB at four bytes a cell; doubling the size takes eight times as much.
    volume->Set3DSize(FVoxelSize, FVoxelSize, 8 * FVoxelSize);
    volume->SetBitmapScale(AScale);
    volume->SetDataType(TZorvaneTextureDataType::dtUnsignedByte);
    volume->SetComponents(TPixelFormatEx::RGBA8);
    volume->SetFormat(TPixelFormatEx::RGBA);
    volume->SetMinFilter(fmx::TTextureFilter::Linear);
    volume->SetMagFilter(fmx::TTextureFilter::Linear);
    volume->SetWrapS(TZorvaneTextureWrap::ClampToBorder);
    volume->SetWrapT(TZorvaneTextureWrap::ClampToBorder);
    volume->SetWrapR(TZorvaneTextureWrap::ClampToBorder);
    volume->EndSetup();
    // Handed over only after EndSetup, so FVoxels never holds a volume that is half described.
    FVoxels = std::move(volume);
}

// Rounds down to a multiple of 32 within 32..512: 100 becomes 96, 20 becomes 32 and 600 becomes
// 512. A request that rounds to the present size returns early and spares rebuilding the renderer.
void TZorvaneRenderPassVoxelize::SetVoxelSize(std::int32_t AValue)
{
    // Below 32 the rounding would leave no volume at all.
    const std::int32_t size = std::clamp(AValue / 32 * 32, 32, 512);
    if (size == FVoxelSize)
        return;
    FVoxelSize = size;
    FlagMatrices();
    CreateRenderer();
}

float TZorvaneRenderPassVoxelize::FocalLength() const
{
    TVoxelizeMaterial* material = Material();
    return material ? material->FocalLength() : 10.0f;
}

// The value lives in the material alone, held to 1..50; without a material the call has no effect
// and the getter goes on answering 10.
void TZorvaneRenderPassVoxelize::SetFocalLength(float AValue)
{
    if (TVoxelizeMaterial* material = Material())
        material->SetFocalLength(std::clamp(AValue, 1.0f, 50.0f));
}

fmx::TPoint3D TZorvaneRenderPassVoxelize::VoxelCenter() const
{
    TVoxelizeMaterial* material = Material();
    return material ? material->VoxelCenter() : fmx::TPoint3D(0.0f, 0.0f, 0.0f);
}

TZorvaneTexture* TZorvaneRenderPassVoxelize::GetTexture3D() const
{
    return FVoxels ? dynamic_cast<TZorvaneTexture*>(FVoxels->CurrentTexture()) : nullptr;
}

// Without a viewport the answer is a silent null; a missing volume is logged as well.
fmx::TTexture* TZorvaneRenderPassVoxelize::GetOutputTexture()
{
    if (!FViewport)
        return nullptr;
    if (FVoxels)
        return FVoxels->ZorvaneTexture();
    fmx::Log::d(SOutputTextureNotAssigned, ClassName());
    return nullptr;
}

// Without a context the size comes straight from the table: no limit is checked and ADetail stays
// as it was.
std::int32_t TZorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(fmx::TContext3D* AContext, std::int32_t& ADetail)
{
    return AContext ? VoxelSizeForDetail(ADetail, TZorvaneContext::MaxTexture3DSize()) : VoxelSizeOfDetail(ADetail);
}

// The cells do not depend on this projection, because the geometry shader derives its own clip
// positions. It enters the pass's texture matrix in SetupMatrices, and is rebuilt on each call
// whatever the recalculation flag says.
fmx::TMatrix3D TZorvaneRenderPassVoxelize::GetProjectionMatrix(fmx::TContext3D*)
{
    const auto size = static_cast<float>(FVoxelSize);
    FProjMatrix = fmx::TMatrix3D::CreateOrthoRH(size, size, 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TZorvaneRenderPassVoxelize::SetupMatrices(fmx::TContext3D*)
{
    TZorvaneContext* context = RendererContext();
    if (!context)
        return;
    const fmx::TMatrix3D projection = GetProjectionMatrix(context);
    const fmx::TMatrix3D view = GetViewMatrix(context);
    // The camera goes onto the context before the draws, where DoApply asks the context for the
    // frustum that places the voxel centre.
    context->SetCameraMatrix(view);
    if (fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr)
        context->SetCameraAngleOfView(camera->AngleOfView());
    FTextureMatrix = view * projection;
}

bool TZorvaneRenderPassVoxelize::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    TVoxelizeMaterial* material = Material();
    // Without a context or material the iteration still goes ahead, but no cascade is set and the
    // volume is not cleared.
    if (!context || !material)
        return true;
    // Iteration 3 at size 128, for example, gets scale 16 and a z offset of 3 * 128 = 384.
    const TVoxelCascade cascade = VoxelCascade(ACount);
    material->SetSceneScale(cascade.SceneScale);
    material->SetTextureOffset(fmx::TPoint3D(0.0f, 0.0f, static_cast<float>(cascade.Slab * FVoxelSize)));
    SetupMatrices(context);
    // All iterations share one volume, so it is cleared before the first only; clearing later
    // would wipe the slabs already filled.
    if (ACount == 0)
        if (auto* volume = dynamic_cast<TZorvaneTexture*>(GetOutputTexture()))
            volume->Clear();
    return true;
}

void TZorvaneRenderPassVoxelize::EndRenderPassRendering(fmx::TContext3D* AContext)
{
    TZorvaneRenderPassController::EndRenderPassRendering(AContext);
    TZorvaneContext* context = RendererContext();
    if (!context)
        return;
    // DoApply turned colour writes off for its draws; left that way, later drawing would leave its
    // targets unchanged.
    context->SetContextState(fmx::TContextState::csColorWriteOn);
    // The illumination pass reads the volume through a sampler: the image barrier alone does
    // not order texture fetches after the stores. The barrier carries every kind of access at
    // once: on the software rasteriser each barrier is a full finish, and the composite step
    // asks for all of them before its next frame, which then finds nothing left to order.
    static const TMemoryBarrierFlags allFlags = AllBarrierFlags();
    context->SetMemoryBarrierBits(allFlags);
    if (TZorvaneTexture* volume = GetTexture3D())
        volume->SetImageAccessable(true);
    // While designing, the skip is requested at every frame count that is not a multiple of 30:
    // not at 30, but from 31 to 59.
    if (IsDesigning() && FFrameCount % 30 != 0)
        SkipRendering();
}

void TZorvaneRenderPassVoxelize::DoUpdateRenderPass(TRenderPass* APass)
{
    // Installs a handler that does nothing, so no work is added when a material is applied.
    if (APass)
        APass->SetOnApplyMaterial([](fmx::TMaterial*, fmx::TMaterial*) {});
}

// Only the scale follows the viewport. The target stays at FVoxelSize squared, since a different
// size would no longer match the cells of the volume.
void TZorvaneRenderPassVoxelize::UpdateOnResize()
{
    FlagMatrices();
    if (!FViewport)
        return;
    FViewportScale = FViewport->ViewportScale();
    FViewportSize = fmx::TPoint(FVoxelSize, FVoxelSize);
    ResizeRenderer(FViewportSize, FViewportScale);
}

} // namespace zorvane
