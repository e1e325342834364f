/*
 * Renders the scene as a flat mirror shows it by moving a private camera to the mirrored eye for
 * one pass iteration. DoOnBeginSetup copies the source camera, lends the copy to the viewport,
 * sets the clip plane and calls SetupMatrices, which gets the view from ComputeMirrorView by way
 * of GetViewMatrix. Computing the view also stores the angle and the projection, so the view has
 * to be asked for before the projection. DoOnEndSetup takes back the clip plane and the lent
 * camera, so it has to follow a begin that lent one.
 */
#include "Zorvane.Controller.Passes.Reflection.h"

#include "Fmx.RayCast3D.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Context.h"
#include "Zorvane.Control.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Utils.Views.h"
#include "Zorvane.Viewport.h"

#include <cmath>
#include <numbers>

namespace zorvane {

using fmx::TPoint3D;

// Example: mirror at the origin, normal (0, -1, 0), size 10, eye (0, -3, -4) looking along (0,
// 0.6, 0.8). The hit is the origin at distance 5, the reflected direction is (0, -0.6, 0.8), and
// the new eye is (0, 3, -4), the old one with y flipped. The angle is 2 atan(5 / 5) = 90 degrees.
TMirrorView ComputeMirrorView(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AMirrorPosition,
                              const TPoint3D& AMirrorNormal, float AMirrorSize)
{
    TMirrorView mirror;
    const TPoint3D direction = ADirection.Normalize();
    TPoint3D hit = AMirrorPosition;
    // Assigning the mirror position again on failure keeps the fallback independent of what the
    // failed call leaves in hit.
    if (!fmx::RayCastPlaneIntersect(AEye, direction, AMirrorPosition, AMirrorNormal, hit))
        hit = AMirrorPosition;
    TPoint3D toHit = hit - AEye;
    const float distance = toHit.Length();
    toHit = toHit.Normalize();
    // The normal is turned to point into the mirror, so its product with toHit is positive for an
    // eye on the side the normal points to. In the example above it is 0.6.
    const TPoint3D facing = -AMirrorNormal.Normalize();
    // Also refuses an eye on the mirror (no distance) and a zero normal.
    if (!(facing.DotProduct(toHit) > 0) || !(distance > 0))
        return mirror;
    const TPoint3D reflected = toHit.Reflect(facing);
    mirror.Succeeded = true;
    mirror.Hit = hit;
    // Going back from the hit by the same distance keeps the path length, so the mirrored eye is
    // as far from the hit as the real one.
    mirror.NewEye = hit - reflected * distance;
    mirror.AngleOfView = 2 * std::atan((AMirrorSize / 2) / distance) * 180 / std::numbers::pi_v<float>;
    mirror.View = CreateLookAtDirRHStable(mirror.NewEye, hit - mirror.NewEye, TPoint3D(0, 1, 0));
    return mirror;
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassReflection, "Zorvane.Controller.Passes.Reflection")
{
    using P = TZorvaneRenderPassReflection;
    b.Property("Camera", &P::Camera, &P::SetCamera);
    b.Property("Target", &P::Target, &P::SetTarget);
    b.Property("MirrorPosition", &P::MirrorPosition).Owned();
    b.Property("MirrorNormal", &P::MirrorNormal).Owned();
    // The default repeats the 10 that InitDefaults sets; change both together.
    b.Property("MirrorSize", &P::MirrorSize, &P::SetMirrorSize).Default(10.0f);
}

TZorvaneRenderPassReflection::TZorvaneRenderPassReflection(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassReflection::TZorvaneRenderPassReflection(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassReflection::~TZorvaneRenderPassReflection()
{
    // Freed here while the camera references declared after it are still alive. Left to member
    // destruction, which runs in reverse order of declaration, it would go after them.
    FPassCamera.reset();
    FMirrorPosition.reset();
    FMirrorNormal.reset();
}

void TZorvaneRenderPassReflection::InitDefaults()
{
    // The base goes first, so that the type and method set below replace whatever it chose.
    TZorvaneRenderPassController::InitDefaults();
    // The null checks let this run again without replacing objects, so pointers handed out by
    // PassCamera, MirrorPosition and MirrorNormal stay valid; the values are still reset.
    if (!FPassCamera) {
        FPassCamera.reset(fmx::Create<TZorvaneCamera>(nullptr));
        FPassCamera->SetStored(false);
        FPassCamera->SetTag(InternalCameraTag);
    }
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    if (!FMirrorPosition)
        FMirrorPosition = fmx::MakeObject<fmx::TPosition3D>();
    FMirrorPosition->SetPoint(TPoint3D(0, 0, 0));
    if (!FMirrorNormal)
        FMirrorNormal = fmx::MakeObject<fmx::TPosition3D>(TPoint3D(0, -1, 0));
    FMirrorNormal->SetPoint(TPoint3D(0, -1, 0));
    FMirrorSize = 10.0f;
    FAngleOfView = 45.0f;
}

void TZorvaneRenderPassReflection::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    TZorvaneRenderPassController::Notification(AComponent, Operation);
    if (Operation != fmx::TOperation::opRemove || !AComponent)
        return;
    // The tests are separate because one camera can be both the source camera and the one kept for
    // the viewport. With the source cleared, the next begin takes the viewport's current camera;
    // with the target cleared, the mirror stays at its last position.
    if (AComponent == FOrigCamera)
        FOrigCamera = nullptr;
    if (AComponent == FTarget)
        FTarget = nullptr;
    if (AComponent == FViewportCamera)
        FViewportCamera = nullptr;
}

void TZorvaneRenderPassReflection::DefineProperties(fmx::TFiler& Filer)
{
    TZorvaneRenderPassController::DefineProperties(Filer);
    DefineReadOnlyPointProperty(Filer, "MirrorPositionPoint", *FMirrorPosition,
                                [this](const TPoint3D& APoint) { SetMirrorPosition(APoint); });
    // Loading goes through the setter, so a normal read from a stream is normalised like one set
    // in code.
    DefineReadOnlyPointProperty(Filer, "MirrorNormalVector", *FMirrorNormal,
                                [this](const TPoint3D& APoint) { SetMirrorNormal(APoint); });
}

// ---- settings ------------------------------------------------------------------------------

void TZorvaneRenderPassReflection::SetCamera(fmx::TCamera* AValue)
{
    FOrigCamera = AValue;
}

void TZorvaneRenderPassReflection::SetTarget(fmx::TControl3D* AValue)
{
    FTarget = AValue;
}

void TZorvaneRenderPassReflection::SetMirrorPosition(const TPoint3D& AValue)
{
    FMirrorPosition->SetPoint(AValue);
}

void TZorvaneRenderPassReflection::SetMirrorNormal(const TPoint3D& AValue)
{
    // A normal of (0, -2, 0) is stored as (0, -1, 0).
    FMirrorNormal->SetPoint(AValue.Normalize());
}

fmx::TCamera* TZorvaneRenderPassReflection::PassCamera() const noexcept
{
    return FPassCamera.get();
}

// ---- matrices ------------------------------------------------------------------------------

void TZorvaneRenderPassReflection::TakeProjection(fmx::TContext3D* AContext, float AAngleOfView)
{
    FAngleOfView = AAngleOfView;
    // The projection is the one the context draws with at this angle: the texture matrix
    // projects into the texture as it was drawn.
    if (auto* context = dynamic_cast<TZorvaneContext*>(AContext)) {
        // The angle has to be set before the projection is read, or the stored matrix would belong
        // to the previous angle. For another kind of context the stored projection stays as it
        // was.
        context->SetCameraAngleOfView(FAngleOfView);
        FProjMatrix = context->CurrentProjectionMatrix();
    }
}

fmx::TMatrix3D TZorvaneRenderPassReflection::GetViewMatrix(fmx::TContext3D* AContext)
{
    // The cached view also protects the pass camera, which the calculation below moves: a second
    // run in the same iteration would start from the mirrored eye, behind the plane.
    if (!FRecalcViewMatrix)
        return FViewMatrix;
    TPoint3D eye, direction(0, 0, 1);
    if (FPassCamera) {
        eye = FPassCamera->AbsolutePosition();
        // A camera with a target looks at that target, whatever its own direction; the vector need
        // not be unit length, as ComputeMirrorView normalises it.
        direction =
            FPassCamera->Target() ? FPassCamera->Target()->AbsolutePosition() - eye : FPassCamera->AbsoluteDirection();
    }
    FMirror = ComputeMirrorView(eye, direction, FMirrorPosition->Point(), FMirrorNormal->Point(), FMirrorSize);
    if (FMirror.Succeeded) {
        TakeProjection(AContext, FMirror.AngleOfView);
        FViewMatrix = FMirror.View;
        // The camera lent to the viewport now stands at the mirrored eye. The copy made by the
        // next DoOnBeginSetup puts it back at the source before the mirror is computed again.
        if (FPassCamera)
            FPassCamera->SetAbsolutePosition(FMirror.NewEye);
    } else {
        // The camera matrix of the frame, kept by the viewport's context before any pass ran.
        const TZorvaneContext* main =
            FViewport && FViewport->MainPassRenderer() ? FViewport->MainPassRenderer()->EngineContext() : nullptr;
        const auto* own = dynamic_cast<const TZorvaneContext*>(AContext);
        const fmx::TMatrix3D original = main  ? main->OriginalCameraMatrix()
                                        : own ? own->OriginalCameraMatrix()
                                              : fmx::TMatrix3D::Identity;
        fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
        TakeProjection(AContext, camera ? camera->AngleOfView() : 45.0f);
        // Matrices here apply from left to right, so the flip comes after the view: a point at (1,
        // 2, 3) in view space ends up at (1, -2, 3).
        FViewMatrix = original * fmx::TMatrix3D::CreateScaling(TPoint3D(1, -1, 1));
    }
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

void TZorvaneRenderPassReflection::SetupMatrices(fmx::TContext3D* AContext)
{
    if (!RendererContext() || !AContext)
        return;
    // This order matters: GetProjectionMatrix merely returns what GetViewMatrix stored.
    const fmx::TMatrix3D view = GetViewMatrix(AContext);
    const fmx::TMatrix3D projection = GetProjectionMatrix(AContext);
    AContext->SetCameraMatrix(view);
    // Set again because a cached view skips TakeProjection, while DoOnBeginSetup has just given
    // the context the pass camera's own angle.
    AContext->SetCameraAngleOfView(FAngleOfView);
    FTextureMatrix = view * projection;
}

// ---- per iteration -------------------------------------------------------------------------

bool TZorvaneRenderPassReflection::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    // Without a context the iteration is still accepted, but no camera is lent and no state is
    // set.
    if (!context)
        return true;
    // The target's place in the world, also under a moved parent.
    if (FTarget)
        SetMirrorPosition(FTarget->AbsolutePosition());
    FLendsPassCamera = false;
    if (FViewport) {
        // The camera adopted here stays the source for later iterations, even if the viewport's
        // current camera changes, until it is removed or SetCamera replaces it.
        if (!FOrigCamera)
            SetCamera(FViewport->CurrentCamera());
        // If the source is the pass camera itself, there is nothing to copy and nothing to lend.
        if (FOrigCamera && FPassCamera && FOrigCamera != FPassCamera.get()) {
            FPassCamera->AssignFrom(FOrigCamera);
            // Must be read before SetCamera below, which replaces it.
            FViewportCamera = FViewport->Camera();
            FViewport->SetCamera(FPassCamera.get());
            FLendsPassCamera = true;
        }
    }
    if (FPassCamera) {
        // A starting point only: SetupMatrices below replaces both the matrix and the angle with
        // the mirror's.
        context->SetCameraMatrix(FPassCamera->CameraMatrix());
        context->SetCameraAngleOfView(FPassCamera->AngleOfView());
    }
    context->SetContextStates(
        {fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOff, fmx::TContextState::csBackFace});
    const TPoint3D position = FMirrorPosition->Point();
    const TPoint3D normal = FMirrorNormal->Point();
    // A point q is kept when q.n - p.n is positive. With p = (0, 2, 0) and n = (0, -1, 0) the
    // plane is (0, -1, 0, 2): (0, -1, 0) gives 3 and is drawn, (0, 5, 0) gives -3 and is cut.
    context->ActivateClipPlane(0, TPlaneF::Create(normal, -position.DotProduct(normal)));
    SetupMatrices(context);
    return true;
}

bool TZorvaneRenderPassReflection::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (TZorvaneContext* context = RendererContext()) {
        context->DeactivateClipPlane(0);
        context->SetContextStates({fmx::TContextState::csFrontFace});
        // The viewport gets back the camera it had (the design camera stays current when it
        // was, and a camera assigned meanwhile stays assigned).
        if (FViewport && FLendsPassCamera) {
            // The member is emptied before the call, so no reference to the camera outlasts the
            // loan.
            fmx::TCamera* camera = FViewportCamera;
            FViewportCamera = nullptr;
            FViewport->SetCamera(camera);
        }
        FLendsPassCamera = false;
    }
    // The base ends last, mirroring the begin, where it ran first.
    return TZorvaneRenderPassController::DoOnEndSetup(ACount, APass);
}

} // namespace zorvane
