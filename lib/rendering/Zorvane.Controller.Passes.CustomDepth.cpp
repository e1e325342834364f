/*
 * Renders scene depth into a single-channel half-float colour texture. The pass sets up the
 * renderer, clears colour and depth and loads the camera's matrices; its material then picks, at
 * each apply, one of three vertex and pixel shader pairs according to the depth method. The
 * written value is window depth, clip-space z or view-space z. Vertex shaders and the window-depth
 * pixel shader belong to one material, while the z pixel shader is shared by all materials through
 * a user count. SetupMatrices has to run before drawing, because DoApply reads the camera matrix
 * back from the context.
 */
#include "Zorvane.Controller.Passes.CustomDepth.h"

#include "Fmx.Format.h"
#include "Fmx.Shaders.h"
#include "Zorvane.Context.h"
#include "Zorvane.Viewport.h"

#include <cstdint>

namespace zorvane {

const char* const CustomDepthVertexShaderText = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
void main()
{
    gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
}
)";

// The model matrix is applied first, then the view matrix, so v_Position is in view space. The
// matrix product for gl_Position is separate and doesn't use that result.
const char* const CustomDepthModelViewZVertexShaderText = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
uniform mat4 _ModelMatrix;
uniform mat4 _ViewMatrix;
out vec4 v_Position;
void main()
{
    vec4 l_Position = vec4(a_Position, 1.0);
    v_Position = (_ViewMatrix * _ModelMatrix) * l_Position;
    gl_Position = _ModelViewProjMatrix * l_Position;
}
)";

// Hands the clip-space position on undivided; the hardware's division by w affects gl_Position
// after this stage but not v_Position.
const char* const CustomDepthClipZVertexShaderText = R"(#version 430
in vec3 a_Position;
uniform mat4 _ModelViewProjMatrix;
out vec4 v_Position;
void main()
{
    v_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);
    gl_Position = v_Position;
}
)";

// Writes window depth, which under GL's default clip and depth ranges runs from 0 at the near
// plane to 1 at the far plane.
const char* const CustomDepthPixelShaderText = R"(#version 430
layout (location = 0) out float o_FragColor;
void main()
{
    o_FragColor = gl_FragCoord.z;
}
)";

const char* const CustomDepthZPixelShaderText = R"(#version 430
in vec4 v_Position;
layout (location = 0) out float o_FragColor;
void main()
{
    o_FragColor = v_Position.z;
}
)";

namespace {

using TKind = fmx::TContextShaderVariableKind;

// Registers the text as the shader's one GLSL source. The variables are listed without the leading
// underscore that the uniforms carry in the text, so "ModelMatrix" stands for _ModelMatrix.
std::shared_ptr<fmx::TContextShader> RegisterDepthShader(const std::string& AName, fmx::TContextShaderKind AKind,
                                                         const char* AText,
                                                         std::vector<fmx::TContextShaderVariable> AVariables)
{
    return fmx::TShaderManager::RegisterShaderFromData(
        AName, AKind, std::string(),
        {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string(AText), std::move(AVariables))});
}

// The depth materials alive that hold the shared z pixel shader: the first registers it, the
// last one gone takes it out of the shader manager (main thread only, as every material).
std::int32_t ZPixelShaderUsers = 0;

// Looks the shader up by its fixed name before registering it, so later materials share the first
// one's object. Each shader obtained here must go back once through ReleaseZPixelShader: with two
// materials the count runs 1, 2, then 1 on the first release, which leaves the shader registered,
// and 0 on the second, which removes it.
std::shared_ptr<fmx::TContextShader> AcquireZPixelShader()
{
    std::shared_ptr<fmx::TContextShader> shader =
        fmx::TShaderManager::GetShader(std::string(SCustomDepthZPixelShaderName));
    if (!shader)
        shader = RegisterDepthShader(std::string(SCustomDepthZPixelShaderName), fmx::TContextShaderKind::PixelShader,
                                     CustomDepthZPixelShaderText, {});
    ++ZPixelShaderUsers;
    return shader;
}

// A null pointer is ignored and doesn't change the count, so a material that was never initialised
// can be destroyed. The caller's pointer is null afterwards.
void ReleaseZPixelShader(std::shared_ptr<fmx::TContextShader>& AShader)
{
    if (!AShader)
        return;
    if (--ZPixelShaderUsers <= 0) {
        ZPixelShaderUsers = 0;
        TZorvaneContext::RemoveProgramsOf(AShader.get());
        // The entry is removed only if it is still this very object; another shader registered
        // under the same name stays.
        if (fmx::TShaderManager::GetShader(AShader->Name()) == AShader)
            fmx::TShaderManager::UnregisterShader(AShader->Name());
    }
    AShader.reset();
}

} // namespace

// Returns a new render-target bitmap that the caller owns. Its properties are set between
// BeginSetup and EndSetup, and the texture is asked for only after that.
std::unique_ptr<TZorvaneTextureBitmap> CreateDepthMapTexture(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                             const fmx::TPoint& ASize, float AScale)
{
    std::unique_ptr<TZorvaneTextureBitmap> map = TZorvaneTextureBitmap::Create();
    map->BeginSetup();
    map->SetStyle({fmx::TTextureStyle::RenderTarget});
    map->SetComponents(AComponents);
    map->SetFormat(AFormat);
    map->SetDataType(TZorvaneTextureDataType::dtHalfFloat);
    map->SetMinFilter(fmx::TTextureFilter::Linear);
    map->SetMagFilter(fmx::TTextureFilter::Linear);
    // With the white border, a lookup outside the map reads 1.0 instead of repeating the edge
    // texels.
    map->SetWrapS(TZorvaneTextureWrap::ClampToBorder);
    map->SetWrapT(TZorvaneTextureWrap::ClampToBorder);
    map->SetBorderColor(fmx::TAlphaColorF(1.0f, 1.0f, 1.0f, 1.0f));
    map->SetSize(ASize.X, ASize.Y);
    map->SetBitmapScale(AScale);
    map->EndSetup();
    // The scale is set on the texture as well as on the bitmap; a bitmap without a texture is
    // returned as it is.
    if (TZorvaneTexture* texture = map->ZorvaneTexture())
        texture->SetTextureScale(AScale);
    return map;
}

// ---- TCustomDepthMaterial ------------------------------------------------------------------

TCustomDepthMaterial::TCustomDepthMaterial(TZorvaneRenderPassMaterialSource* ASource)
    : TZorvaneRenderPassMaterial(ASource)
{
}

TCustomDepthMaterial::~TCustomDepthMaterial()
{
    // The programs linked from the material's own shaders go with it; the shared pixel
    // shader with its last user.
    for (const auto* shader : {&FVertexShader, &FPixelShader, &FVertexShaderMVZ, &FVertexShaderMVPZ})
        if (*shader) {
            // Must come before the member pointers are released, since the context is given the
            // raw shader address.
            TZorvaneContext::RemoveProgramsOf(shader->get());
            if (fmx::TShaderManager::GetShader((*shader)->Name()) == *shader)
                fmx::TShaderManager::UnregisterShader((*shader)->Name());
        }
    ReleaseZPixelShader(FPixelShaderZ);
}

void TCustomDepthMaterial::DoInitialize()
{
    // The object's address in the names keeps the shaders of materials alive at the same time
    // apart in the shader manager, which finds them by name.
    const auto address = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this));
    FVertexShader =
        RegisterDepthShader(fmx::Format("CustomDepth-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                            CustomDepthVertexShaderText, {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}});
    FVertexShaderMVZ = RegisterDepthShader(fmx::Format("CustomDepthMVZ-%d.fvs", address),
                                           fmx::TContextShaderKind::VertexShader, CustomDepthModelViewZVertexShaderText,
                                           {{"ModelViewProjMatrix", TKind::Matrix, 0, 4},
                                            {"ModelMatrix", TKind::Matrix, 1, 4},
                                            {"ViewMatrix", TKind::Matrix, 2, 4}});
    FVertexShaderMVPZ =
        RegisterDepthShader(fmx::Format("CustomDepthMVPZ-%d.fvs", address), fmx::TContextShaderKind::VertexShader,
                            CustomDepthClipZVertexShaderText, {{"ModelViewProjMatrix", TKind::Matrix, 0, 4}});
    FPixelShader = RegisterDepthShader(fmx::Format("CustomDepth-%d.fps", address), fmx::TContextShaderKind::PixelShader,
                                       CustomDepthPixelShaderText, {});
    FPixelShaderZ = AcquireZPixelShader();
}

void TCustomDepthMaterial::DoApply(fmx::TContext3D& AContext)
{
    fmx::TContextShader* vertex = FVertexShader.get();
    fmx::TContextShader* pixel = FPixelShader.get();
    // Index into FPrograms, one slot per shader pair, so that switching the depth method doesn't
    // make two pairs share a binding. The default method keeps slot 0.
    std::size_t program = 0;
    if (FDepthMethod == TDepthMethod::dmMVPPosZ) {
        vertex = FVertexShaderMVPZ.get();
        pixel = FPixelShaderZ.get();
        program = 1;
    } else if (FDepthMethod == TDepthMethod::dmModelViewPosZ) {
        vertex = FVertexShaderMVZ.get();
        pixel = FPixelShaderZ.get();
        program = 2;
    }
    auto* context = dynamic_cast<TZorvaneContext*>(&AContext);
    // Any other context type gets the shader pair alone, with no states or matrices set here.
    if (!context) {
        AContext.SetShaders(vertex, pixel);
        return;
    }
    TPassProgram& binding = FPrograms[program];
    // The order of these names fixes the indices passed to Variable below: 0, 1 and 2. If the
    // program can't be used, the states and variables are left untouched.
    if (!binding.Use(*context, vertex, pixel, {"ModelViewProjMatrix", "ModelMatrix", "ViewMatrix"}))
        return;
    // Depth test and depth write make the colour target keep the value of the surface that wins
    // the depth test, whatever order the objects are drawn in.
    context->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    TZorvaneRenderPassController* owner = FSource ? FSource->OwnerPass() : nullptr;
    // Without an owning pass the matrix falls back to identity, so positions go to clip space
    // unchanged.
    if (const fmx::TContextShaderVariable* matrix = binding.Variable(0))
        context->SetShaderVariable(*matrix,
                                   owner ? owner->GetCurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity);
    // Only the view-space vertex shader declares the model and view matrices.
    if (FDepthMethod != TDepthMethod::dmModelViewPosZ)
        return;
    if (const fmx::TContextShaderVariable* model = binding.Variable(1))
        context->SetShaderVariable(*model, context->CurrentMatrix());
    // This is the view matrix that SetupMatrices stored in the context.
    if (const fmx::TContextShaderVariable* view = binding.Variable(2))
        context->SetShaderVariable(*view, context->CurrentCameraMatrix());
}

// ---- TCustomDepthMaterialSource ------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TCustomDepthMaterialSource, "Zorvane.Controller.Passes.CustomDepth") {}

std::unique_ptr<fmx::TMaterial> TCustomDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TCustomDepthMaterial>();
}

TCustomDepthMaterial* TCustomDepthMaterialSource::DepthMaterial() const
{
    return MaterialAs<TCustomDepthMaterial>();
}

TDepthMethod TCustomDepthMaterialSource::DepthMethod() const
{
    const TCustomDepthMaterial* material = DepthMaterial();
    return material ? material->DepthMethod() : TDepthMethod::dmDefault;
}

// Without a material the value is dropped, and the getter goes on answering dmDefault.
void TCustomDepthMaterialSource::SetDepthMethod(TDepthMethod AValue)
{
    if (TCustomDepthMaterial* material = DepthMaterial())
        material->SetDepthMethod(AValue);
}

// ---- TZorvaneRenderPassCustomDepth ---------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassCustomDepth, "Zorvane.Controller.Passes.CustomDepth")
{
    b.Property("DepthMethod", &TZorvaneRenderPassCustomDepth::DepthMethod,
               &TZorvaneRenderPassCustomDepth::SetDepthMethod);
    // Matches the value InitDefaults assigns; change the two together.
    b.Default("RenderProc", TRenderPassRenderingProc::ListRendering);
}

TZorvaneRenderPassCustomDepth::TZorvaneRenderPassCustomDepth(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassCustomDepth::TZorvaneRenderPassCustomDepth(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassCustomDepth::~TZorvaneRenderPassCustomDepth() = default;

TCustomDepthMaterialSource* TZorvaneRenderPassCustomDepth::NewDepthSource()
{
    return fmx::Create<TCustomDepthMaterialSource>(this);
}

// The base defaults go first, since the assignments below replace some of them.
void TZorvaneRenderPassCustomDepth::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRendererFlags = AllRendererFlags();
    FlagMatrices();
    // Opaque black, so texels where nothing is drawn hold 0 in the red channel.
    FDefaultColor = 0xFF000000u;
    // The far end of GL's depth range, so that the first fragment at a pixel can pass the depth
    // test.
    FDefaultDepth = 1.0f;
    SetShader(CreateShader());
}

TDepthMethod TZorvaneRenderPassCustomDepth::DepthMethod() const
{
    TCustomDepthMaterialSource* source = DepthSource();
    return source ? source->DepthMethod() : TDepthMethod::dmDefault;
}

void TZorvaneRenderPassCustomDepth::SetDepthMethod(TDepthMethod AValue)
{
    if (TCustomDepthMaterialSource* source = DepthSource())
        source->SetDepthMethod(AValue);
}

// The projection is flagged for recalculation on each call, even if the size is the same as
// before.
void TZorvaneRenderPassCustomDepth::SetMapSize(const fmx::TPoint& AValue)
{
    SetViewportSize(AValue);
    FRecalcProjMatrix = true;
}

void TZorvaneRenderPassCustomDepth::CreateRenderer()
{
    TZorvaneRenderPassController::CreateRenderer();
    // Depth is written as a colour value, so colour target 0 is the one the renderer needs.
    if (FRenderer)
        FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TZorvaneRenderPassCustomDepth::CreateCompositeTexture(TRenderer*, const fmx::TPoint& ASize, float AScale,
                                                           std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
{
    ATexture = CreateDepthMapTexture(TPixelFormatEx::R16F, TPixelFormatEx::R, ASize, AScale);
}

// Also works without a context: the matrices are then still computed and FTextureMatrix updated,
// but nothing is loaded.
void TZorvaneRenderPassCustomDepth::SetupMatrices(fmx::TContext3D* AContext)
{
    fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
    // The angle goes first: a projection taken from the context is then the one it draws
    // with. Both matrices follow the camera of this iteration.
    if (AContext && camera)
        AContext->SetCameraAngleOfView(camera->AngleOfView());
    // Flagged before the two getters are called, so that they don't return matrices left from an
    // earlier iteration.
    FlagMatrices();
    const fmx::TMatrix3D view = GetViewMatrix(AContext);
    const fmx::TMatrix3D projection = GetProjectionMatrix(AContext);
    FTextureMatrix = view * projection;
    if (AContext)
        AContext->SetCameraMatrix(view);
}

// Stops when the base refuses the iteration. Without a renderer context it still returns true, but
// clears nothing and leaves the matrices alone.
bool TZorvaneRenderPassCustomDepth::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    if (!context)
        return true;
    // Set before the clear, because GL clears the depth buffer only while depth writes are on.
    context->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    context->ClearEx({fmx::TClearTarget::Color, fmx::TClearTarget::Depth}, FDefaultColor, FDefaultDepth, 0);
    if (TFrameBufferObject* buffer = context->DefaultFrameBuf())
        buffer->Prepare({TRenderTarget::Color_0});
    SetupMatrices(context);
    return true;
}

} // namespace zorvane
