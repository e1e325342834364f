/*
 * Draws the scene into a cube map, one iteration per face, by turning a camera the pass owns and
 * attaching the matching face before each drawing. BeginRenderPassRendering saves the camera
 * position and adds the embedded light, DoOnBeginSetup and DoOnEndSetup bracket each face, and
 * EndRenderPassRendering undoes the first step and rebuilds the mip levels, so the calls depend on
 * that order. A pass that is not dynamic disables itself after the last face, and
 * InvalidateEnvironment enables it again. FLightIndex and FLightRecord tie the light steps
 * together, and an index of -1 means the pass has no entry in the context.
 */
#include "Zorvane.Controller.Passes.Environment.h"

#include "Fmx.Streaming.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Context.h"
#include "Zorvane.Control.h"
#include "Zorvane.Light.h"
#include "Zorvane.Rendering.SceneNodes.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Viewport.h"

#include <cstring>
#include <numbers>
#include <vector>

namespace zorvane {

using fmx::TPoint3D;

namespace {

struct TFace {
    int Axis; // -1: no rotation, 0: X, 1: Y
    float Angle;
    TZorvaneCubeMapFace Face;
    TPoint3D Direction; // the centre offset's direction; its length is the offset
};

// Indexed by iteration number and in the same order as FCenterOffset, so moving a row also means
// moving its offset and its property name. Angles are in degrees and Direction has length 1: a
// left offset of 3 uses row 2 and shifts the camera by (-3, 0, 0).
constexpr TFace Faces[6] = {
    {1, 180, TZorvaneCubeMapFace::NegativeZ, {0, 0, -1}}, {-1, 0, TZorvaneCubeMapFace::PositiveZ, {0, 0, 1}},
    {1, -90, TZorvaneCubeMapFace::NegativeX, {-1, 0, 0}}, {1, 90, TZorvaneCubeMapFace::PositiveX, {1, 0, 0}},
    {0, 90, TZorvaneCubeMapFace::NegativeY, {0, -1, 0}},  {0, -90, TZorvaneCubeMapFace::PositiveY, {0, 1, 0}},
};

// The edge as the cube map takes it: up to the next power of two.
std::int32_t PowerOfTwoEdge(std::int32_t AValue)
{
    return NextPowerOf(AValue, 2);
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassEnvironment, "Zorvane.Controller.Passes.Environment")
{
    using P = TZorvaneRenderPassEnvironment;
    b.Property("IsDynamic", &P::IsDynamic, &P::SetIsDynamic);
    b.Property("UseEmbeddedLight", &P::UseEmbeddedLight, &P::SetUseEmbeddedLight);
    b.Property("Target", &P::Target, &P::SetTarget);
    const char* const names[6] = {"CenterOffsetFront", "CenterOffsetBack", "CenterOffsetLeft",
                                  "CenterOffsetRight", "CenterOffsetTop",  "CenterOffsetBottom"};
    // Each lambda captures its index by value because it outlives the loop; a captured reference
    // would dangle once the loop ends.
    for (std::int32_t i = 0; i < 6; ++i)
        b.Property(
            names[i], [i](const P& p) { return p.CenterOffset(i); }, [i](P& p, float v) { p.SetCenterOffset(i, v); });
    // Six faces of 128 x 128, each drawn once per frame.
    b.Default("Iterations", std::int32_t(6));
    // The edge of 128 repeats the FMapSize that InitDefaults sets and CreateRenderer builds from,
    // so the two have to change together.
    b.Default("OverwriteViewportSize", true);
    b.Default("ViewportWidth", std::int32_t(128));
    b.Default("ViewportHeight", std::int32_t(128));
}

TZorvaneRenderPassEnvironment::TZorvaneRenderPassEnvironment(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassEnvironment::TZorvaneRenderPassEnvironment(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
    FMapSize = 128;
    // The in-class initialisers leave both flags false, and a pass made by the one-argument
    // constructor keeps them so until a property is set.
    FIsDynamic = true;
    FUseEmbeddedLight = true;
}

TZorvaneRenderPassEnvironment::~TZorvaneRenderPassEnvironment()
{
    // The renderer frees it.
    FCubeMap = nullptr;
}

void TZorvaneRenderPassEnvironment::InitDefaults()
{
    FMapSize = 128;
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 6;
    FlagMatrices();
    FShader = nullptr;
    // An existing camera is kept when the defaults are applied again, and with it the position it
    // was given.
    if (!FCamera) {
        FCamera.reset(fmx::Create<TZorvaneCamera>(this));
        // With a square aspect, six views of 90 degrees meet exactly at their edges; a wider angle
        // would overlap and a narrower one would leave gaps between the faces.
        FCamera->SetAngleOfView(90);
        FCamera->SetStored(false);
        FCamera->SetTag(InternalCameraTag);
    }
    FLightIndex = -1;
    if (!FLight) {
        // As a child of the camera the light moves along with it to each face's centre. It stays
        // disabled except between BeginRenderPassRendering and EndRenderPassRendering.
        FLight.reset(fmx::Create<TZorvaneLight>(FCamera.get()));
        FLight->SetParent(FCamera.get());
        FLight->SetStored(false);
        FLight->SetEnabled(false);
        FLight->SetLightType(fmx::TLightType::Point);
    }
}

void TZorvaneRenderPassEnvironment::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    TZorvaneRenderPassController::Notification(AComponent, Operation);
    if (Operation != fmx::TOperation::opRemove)
        return;
    // The reference is cleared directly and not through SetTarget, which would walk the children
    // and components of an object that is being removed.
    if (AComponent == FTarget)
        FTarget = nullptr;
}

void TZorvaneRenderPassEnvironment::DefineProperties(fmx::TFiler& Filer)
{
    TZorvaneRenderPassController::DefineProperties(Filer);
    // The position lives in the camera, which is marked as not stored, so it is streamed by hand
    // here. Reading goes through SetPosition and can therefore enable the pass as well.
    Filer.DefineProperty(
        "PositionPoint",
        [this](fmx::TReader& AReader) {
            TPoint3D position = Position();
            ReadPoint3DField(position, AReader);
            SetPosition(position);
        },
        [this](fmx::TWriter& AWriter) { WritePoint3DField(Position(), AWriter); }, true);
}

// ---- settings ----------------------------------------------------------------------------------

TPoint3D TZorvaneRenderPassEnvironment::Position() const
{
    return FCamera ? FCamera->AbsolutePosition() : TPoint3D(0, 0, 0);
}

void TZorvaneRenderPassEnvironment::SetPosition(const TPoint3D& AValue)
{
    if (FCamera)
        FCamera->SetAbsolutePosition(AValue);
    InvalidateEnvironment();
}

fmx::TCamera* TZorvaneRenderPassEnvironment::Camera() const noexcept
{
    return FCamera.get();
}

fmx::TLight* TZorvaneRenderPassEnvironment::EmbeddedLight() const noexcept
{
    return FLight.get();
}

void TZorvaneRenderPassEnvironment::ReleaseTarget(fmx::TControl3D* ATarget)
{
    TZorvaneManagedControls* ignored = IgnoredControls();
    ignored->Remove(ATarget);
    // A control can be a child without being owned by the target, or owned without being its
    // child, so both sets are walked. Entries are removed whoever added them.
    for (fmx::TControl3D* child : scenenodes::ChildMeshes(ATarget))
        ignored->Remove(child);
    for (fmx::TComponent* owned : ATarget->Components())
        if (auto* control = dynamic_cast<fmx::TControl3D*>(owned))
            ignored->Remove(control);
}

void TZorvaneRenderPassEnvironment::SetTarget(fmx::TControl3D* AValue)
{
    if (AValue == FTarget)
        return;
    // The old target comes back into the reflections.
    if (FTarget)
        ReleaseTarget(FTarget);
    // The old target is released before the new one is ignored. Were the new target a child of the
    // old one, the opposite order would take it straight out of the ignored list again.
    FTarget = AValue;
    if (FTarget)
        IgnoreControl(FTarget);
}

void TZorvaneRenderPassEnvironment::SetCenterOffsets(float AFront, float ABack, float ALeft, float ARight, float ATop,
                                                     float ABottom)
{
    FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TZorvaneRenderPassEnvironment::SetCenterOffsets(float AValue)
{
    FCenterOffset.fill(AValue);
}

void TZorvaneRenderPassEnvironment::InvalidateEnvironment()
{
    // Without a renderer or a viewport the request is dropped. CreateRenderer repeats it for a
    // pass that is not dynamic, so a position set early still gets its rendering.
    if (FRenderer && FViewport && !GetEnabled())
        SetEnabled(true);
}

// ---- sizes and renderer ------------------------------------------------------------------------

void TZorvaneRenderPassEnvironment::SetMapSize(std::int32_t AValue)
{
    // FMapSize holds the rounded edge because CreateRenderer builds from it and UpdateOnResize
    // compares the renderer's size with it.
    FMapSize = PowerOfTwoEdge(AValue);
    SetViewportSize(fmx::TPoint(FMapSize, FMapSize));
    FRecalcProjMatrix = true;
}

void TZorvaneRenderPassEnvironment::SetViewportSize(const fmx::TPoint& AValue)
{
    // Cube faces have to be square, so the larger side decides: 200 x 100 becomes 256 x 256.
    const std::int32_t edge = PowerOfTwoEdge(std::max(AValue.X, AValue.Y));
    TZorvaneRenderPassController::SetViewportSize(fmx::TPoint(edge, edge));
}

void TZorvaneRenderPassEnvironment::SetViewportWidth(std::int32_t AValue)
{
    SetViewportSize(fmx::TPoint(AValue, AValue));
}

void TZorvaneRenderPassEnvironment::SetViewportHeight(std::int32_t AValue)
{
    SetViewportSize(fmx::TPoint(AValue, AValue));
}

void TZorvaneRenderPassEnvironment::CreateRenderer()
{
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    // Size and overwrite flag are written ahead of the inherited step, so that the renderer is
    // built at the map's size and not at the viewport's.
    FViewportSize = fmx::TPoint(FMapSize, FMapSize);
    FOverwriteViewportSize = true;
    // The pass does not own the cube map, so the pointer is dropped before the renderer is
    // replaced; CreateCompositeTexture sets it again.
    FCubeMap = nullptr;
    TZorvaneRenderPassController::CreateRenderer();
    if (!FIsDynamic)
        InvalidateEnvironment();
}

void TZorvaneRenderPassEnvironment::UpdateOnResize()
{
    const float scale = FViewport ? FViewport->ViewportScale() : 0.0f;
    // The inherited path is taken when there is no renderer, when it belongs to someone else, or
    // when its size or scale differs. A viewport growing from 800 x 600 to 1024 x 768 at the same
    // scale passes this test, so a 128 x 128 renderer stays and only the matrices are refreshed.
    if (!FRenderer || !FOwnsRenderer || FRenderer->Size() != fmx::TPoint(FMapSize, FMapSize) ||
        FRenderer->Scale() != scale) {
        TZorvaneRenderPassController::UpdateOnResize();
        return;
    }
    FlagMatrices();
    FViewportScale = scale;
    if (!FIsDynamic)
        InvalidateEnvironment();
}

void TZorvaneRenderPassEnvironment::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    TZorvaneRenderPassController::ResizeRenderer(ASize, AScale);
    if (!FIsDynamic)
        InvalidateEnvironment();
}

void TZorvaneRenderPassEnvironment::CreateCompositeTexture(TRenderer*, const fmx::TPoint& ASize, float AScale,
                                                           std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
{
    std::unique_ptr<TZorvaneTextureBitmap> cube = TZorvaneTextureBitmap::Create(ASize.X, ASize.Y);
    cube->BeginSetup();
    cube->SetKind(TZorvaneTextureKind::CubeMap);
    cube->SetMipMapLevels(9);
    cube->SetStyle({fmx::TTextureStyle::MipMaps, fmx::TTextureStyle::RenderTarget});
    cube->SetMinFilter(fmx::TTextureFilter::Linear);
    cube->SetMagFilter(fmx::TTextureFilter::Linear);
    cube->SetBitmapScale(AScale);
    cube->EndSetup();
    if (TZorvaneTexture* texture = cube->ZorvaneTexture())
        texture->SetTextureScale(AScale);
    // The raw pointer has to be taken before the move, which leaves cube empty. Ownership goes to
    // the caller through ATexture.
    FCubeMap = cube.get();
    ATexture = std::move(cube);
}

fmx::TTexture* TZorvaneRenderPassEnvironment::GetOutputTexture()
{
    return FCubeMap ? FCubeMap->ZorvaneTexture() : nullptr;
}

// ---- matrices ----------------------------------------------------------------------------------

fmx::TMatrix3D TZorvaneRenderPassEnvironment::GetViewMatrix(fmx::TContext3D*)
{
    return FCamera ? FCamera->CameraMatrix() : fmx::TMatrix3D::Identity;
}

fmx::TMatrix3D TZorvaneRenderPassEnvironment::GetProjectionMatrix(fmx::TContext3D* AContext)
{
    // The matrix is cached, so whatever changes the angle of view or the kind of viewport must
    // raise FRecalcProjMatrix before it shows.
    if (!FRecalcProjMatrix)
        return FProjMatrix;
    if (FOverwriteViewportSize) {
        const float angle = FCamera ? FCamera->AngleOfView() : 90.0f;
        FProjMatrix =
            fmx::TMatrix3D::CreatePerspectiveFovRH(angle * std::numbers::pi_v<float> / 180.0f, 1.0f, 0.1f, 1000.0f);
    } else if (TZorvaneContext* context = RendererContext()) {
        FProjMatrix = context->GetCurrentProjectionMatrix();
    } else {
        // With no context to ask, the previous matrix is returned and the flag stays raised, so
        // the next call tries again.
        return FProjMatrix;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TZorvaneRenderPassEnvironment::SetupMatrices(fmx::TContext3D* AContext)
{
    const fmx::TMatrix3D view = GetViewMatrix(AContext);
    const fmx::TMatrix3D projection = GetProjectionMatrix(AContext);
    FViewMatrix = view;
    FProjMatrix = projection;
    if (AContext) {
        AContext->SetCameraMatrix(view);
        AContext->SetCameraAngleOfView(FCamera ? FCamera->AngleOfView() : 90.0f);
        // Only the library's own context class takes a projection matrix; another context gets
        // just the camera matrix and the angle.
        if (auto* context = dynamic_cast<TZorvaneContext*>(AContext))
            context->SetProjectionMatrix(projection);
    }
    // Overwritten for each face, so after a full frame it belongs to the last face drawn.
    FTextureMatrix = view * projection;
}

// ---- a frame -----------------------------------------------------------------------------------

void TZorvaneRenderPassEnvironment::BeginRenderPassRendering(fmx::TContext3D* AContext, fmx::TAlphaColor AFill,
                                                             float ADepth, std::uint32_t AStencil)
{
    TZorvaneContext* context = RendererContext();
    if (!context || !FViewport)
        return;
    if (FCamera) {
        // DoOnBeginSetup moves the camera for each face, so its own position is saved here for
        // EndRenderPassRendering to put back. The centre is the target's absolute position shifted
        // by that saved one: a camera at (0, 1, 0) and a target at (5, 0, 0) give (5, 1, 0).
        FStoredCameraPos = FCamera->Position()->Point();
        FStoredTargetPos = FStoredCameraPos + (FTarget ? FTarget->AbsolutePosition() : TPoint3D(0, 0, 0));
    }
    // The viewport's lights are loaded first (the inherited step empties the context's list),
    // then the embedded light, so that it lights the faces and its index is its own.
    TZorvaneRenderPassController::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
    if (FUseEmbeddedLight && FLight) {
        FLight->SetEnabled(true);
        // The record is kept as added, because KeepEmbeddedLight and EndRenderPassRendering
        // recognise the entry by comparing its bytes. If the light changed in between, the copy
        // would still match.
        FLightRecord = FLight->LightDescriptionEx();
        FLightIndex = context->AddLight(FLightRecord);
    }
}

void TZorvaneRenderPassEnvironment::KeepEmbeddedLight(TZorvaneContext& AContext)
{
    // The renderer's embedded composite pass loads the viewport's lights into this same
    // context after every face; the embedded light goes back in for the next one.
    const std::vector<TZorvaneShaderLight>* lights = AContext.ShaderLights();
    if (!lights)
        return;
    const auto index = static_cast<std::size_t>(FLightIndex);
    // The index alone proves nothing after a reload, since another light may now sit there, so the
    // contents must match as well. If the light was at index 2 and the list now holds two lights,
    // 2 < 2 fails and the light is added under a new index.
    if (FLightIndex >= 0 && index < lights->size() &&
        std::memcmp(&(*lights)[index], &FLightRecord, sizeof(FLightRecord)) == 0)
        return;
    FLightIndex = AContext.AddLight(FLightRecord);
}

bool TZorvaneRenderPassEnvironment::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    TZorvaneContext* context = RendererContext();
    // An index of -1 means BeginRenderPassRendering added no light, and then none is added in the
    // middle of the frame either.
    if (context && FUseEmbeddedLight && FLight && FLightIndex >= 0)
        KeepEmbeddedLight(*context);
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    // This also guards the two six-element tables below. An iteration without a face still returns
    // true and goes on with the camera as it stands.
    if (!context || !FCamera || ACount < 0 || ACount > 5)
        return true;
    const TFace& face = Faces[ACount];
    FCamera->BeginUpdate();
    // The table's angles are absolute, so the turn made for the previous face has to be cleared
    // first.
    FCamera->ResetRotationAngle();
    if (face.Axis == 0)
        FCamera->RotationAngle()->SetX(face.Angle);
    else if (face.Axis == 1)
        FCamera->RotationAngle()->SetY(face.Angle);
    if (FCubeMap)
        FCubeMap->SetAttachedCubeMapFace(face.Face);
    // The base is the stored centre and not the camera's present position, so offsets do not add
    // up from face to face. A top offset of 2 puts face 4 at the centre plus (0, -2, 0).
    FCamera->Position()->SetPoint(FStoredTargetPos + face.Direction * FCenterOffset[static_cast<std::size_t>(ACount)]);
    FCamera->EndUpdate();
    // The view matrix is read from the camera, so this has to follow the turn and the move; any
    // earlier and the face would be drawn with the previous face's view.
    SetupMatrices(context);
    return true;
}

bool TZorvaneRenderPassEnvironment::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnEndSetup(ACount, APass))
        return false;
    // Index 5 is the last face, so a pass that is not dynamic stops only when the whole cube has
    // been drawn.
    if (!FIsDynamic && ACount > 4)
        SetEnabled(false);
    return true;
}

void TZorvaneRenderPassEnvironment::EndRenderPassRendering(fmx::TContext3D* AContext)
{
    TZorvaneRenderPassController::EndRenderPassRendering(AContext);
    if (FCamera)
        FCamera->Position()->SetPoint(FStoredCameraPos);
    TZorvaneContext* context = RendererContext();
    if (FUseEmbeddedLight && FLight) {
        // Only the entry the pass added goes (none when the viewport's lights were loaded
        // again since).
        const std::vector<TZorvaneShaderLight>* lights = context ? context->ShaderLights() : nullptr;
        const auto index = static_cast<std::size_t>(FLightIndex);
        if (lights && FLightIndex >= 0 && index < lights->size() &&
            std::memcmp(&(*lights)[index], &FLightRecord, sizeof(FLightRecord)) == 0)
            context->RemoveLight(FLightIndex);
        // Reset even when no entry was removed, so that a stale index cannot be taken for a light
        // of the next frame.
        FLightIndex = -1;
        FLight->SetEnabled(false);
    }
    if (!context)
        return;
    static const TMemoryBarrierFlags allFlags = AllBarrierFlags();
    // The barrier comes before the mip levels are built, because they are computed from the faces
    // just written.
    context->SetMemoryBarrierBits(allFlags);
    if (FCubeMap)
        if (TZorvaneTexture* texture = FCubeMap->ZorvaneTexture())
            texture->GenerateMipMap();
}

} // namespace zorvane
