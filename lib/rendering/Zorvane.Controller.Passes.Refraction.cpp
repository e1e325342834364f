/*
 * Draws the scene from the viewport's current camera, cut at a surface plane, for use as a
 * refraction texture. DoOnBeginSetup sets the render states and the clip plane and then calls
 * SetupMatrices, which stores the camera's projection and view and hands the view to the context.
 * An fmx exception in those steps is caught and logged, and the iteration continues. DoOnEndSetup
 * switches the clip plane off again if clipping is enabled and restores front faces.
 */
#include "Zorvane.Controller.Passes.Refraction.h"

#include "Fmx.Log.h"
#include "Zorvane.Context.h"
#include "Zorvane.Control.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Viewport.h"

namespace zorvane {

using fmx::TPoint3D;

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassRefraction, "Zorvane.Controller.Passes.Refraction")
{
    using P = TZorvaneRenderPassRefraction;
    b.Property("SurfacePosition", &P::SurfacePosition).Owned();
    b.Property("SurfaceNormal", &P::SurfaceNormal).Owned();
    b.Property("SurfaceCutOff", &P::SurfaceCutOff, &P::SetSurfaceCutOff);
    // This default and the one in InitDefaults have to agree.
    b.Property("ClippingEnabled", &P::ClippingEnabled, &P::SetClippingEnabled).Default(true);
}

TZorvaneRenderPassRefraction::TZorvaneRenderPassRefraction(fmx::TComponent* AOwner)
    : TZorvaneRenderPassController(AOwner)
{
}

TZorvaneRenderPassRefraction::TZorvaneRenderPassRefraction(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner, AId)
{
}

TZorvaneRenderPassRefraction::~TZorvaneRenderPassRefraction()
{
    FSurfacePosition.reset();
    FSurfaceNormal.reset();
}

void TZorvaneRenderPassRefraction::InitDefaults()
{
    TZorvaneRenderPassController::InitDefaults();
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FClippingEnabled = true;
    // An existing object is kept and just reset, so pointers from SurfacePosition and
    // SurfaceNormal survive a second call.
    if (!FSurfacePosition)
        FSurfacePosition = fmx::MakeObject<fmx::TPosition3D>();
    FSurfacePosition->SetPoint(TPoint3D(0, 0, 0));
    if (!FSurfaceNormal)
        FSurfaceNormal = fmx::MakeObject<fmx::TPosition3D>(TPoint3D(0, 1, 0));
    // The plane (0, 1, 0, 0) keeps points with positive y, the opposite side to the reflection
    // pass's default normal (0, -1, 0).
    FSurfaceNormal->SetPoint(TPoint3D(0, 1, 0));
    FSurfaceCutOff = 0.0f;
}

void TZorvaneRenderPassRefraction::DefineProperties(fmx::TFiler& Filer)
{
    TZorvaneRenderPassController::DefineProperties(Filer);
    DefineReadOnlyPointProperty(Filer, "SurfacePositionPoint", *FSurfacePosition,
                                [this](const TPoint3D& APoint) { SetSurfacePosition(APoint); });
    DefineReadOnlyPointProperty(Filer, "SurfaceNormalVector", *FSurfaceNormal,
                                [this](const TPoint3D& APoint) { SetSurfaceNormal(APoint); });
}

void TZorvaneRenderPassRefraction::SetSurfacePosition(const TPoint3D& AValue)
{
    FSurfacePosition->SetPoint(AValue);
}

void TZorvaneRenderPassRefraction::SetSurfaceNormal(const TPoint3D& AValue)
{
    // Unit length keeps SurfaceCutOff a true distance: with a normal of length 2, a cut-off of 0.5
    // would shift the plane by just 0.25.
    FSurfaceNormal->SetPoint(AValue.Normalize());
}

fmx::TTexture* TZorvaneRenderPassRefraction::OutputDepthTexture() const
{
    // A legacy renderer keeps no positions: no depth, rather than a failed cast.
    const auto* composite = dynamic_cast<const TCompositeRenderer*>(FRenderer);
    return composite ? composite->PositionTexture() : nullptr;
}

void TZorvaneRenderPassRefraction::SetupMatrices()
{
    TZorvaneContext* context = RendererContext();
    if (!context)
        return;
    // The camera's angle goes first, and the projection is taken anew: the stored one is the
    // one the iteration draws with.
    if (fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr)
        context->SetCameraAngleOfView(camera->AngleOfView());
    // Without this flag GetProjectionMatrix could return a projection cached for an earlier angle.
    // The angle must already be set on the context at this point; with no current camera the
    // context keeps the angle it has.
    FRecalcProjMatrix = true;
    FProjMatrix = GetProjectionMatrix(context);
    FViewMatrix = GetViewMatrix(context);
    context->SetCameraMatrix(FViewMatrix);
}

bool TZorvaneRenderPassRefraction::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnBeginSetup(ACount, APass))
        return false;
    TZorvaneContext* context = RendererContext();
    if (!context)
        return true;
    // Covers the framework's exceptions; others pass through to the caller.
    try {
        context->SetContextStates({fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn,
                                   fmx::TContextState::csColorWriteOn, fmx::TContextState::csScissorOff,
                                   fmx::TContextState::csFrontFace});
        if (FClippingEnabled) {
            const TPoint3D position = FSurfacePosition->Point();
            const TPoint3D normal = FSurfaceNormal->Point();
            // The cut-off moves the plane against the normal. With p = (0, 2, 0), n = (0, 1, 0)
            // and a cut-off of 0.5 the last term is -2 + 0.5 = -1.5, so points with y above 1.5
            // are drawn instead of those above 2.
            context->ActivateClipPlane(0, TPlaneF::Create(normal, -position.DotProduct(normal) + FSurfaceCutOff));
        } else {
            // A plane left active by earlier drawing would otherwise cut this pass as well.
            context->DeactivateClipPlane(0);
        }
        SetupMatrices();
        // Reached when every step above succeeded, which lets the same message be logged again
        // after a recovery.
        FSetupFailing = false;
    } catch (const fmx::Exception& error) {
        // A failure that stays would come every frame: it is told once, and the frame goes on.
        if (!FSetupFailing || FLoggedFailure != error.Message()) {
            // Failures A, A, B log A once and B once. The message is compared as well as the flag,
            // so a new kind of failure is not hidden by an older one.
            FSetupFailing = true;
            FLoggedFailure = error.Message();
            fmx::Log::d(std::string(SRefractionSetupFailed) + error.Message());
        }
    }
    // True even after a caught failure, so the pass draws with whatever was set before the
    // exception.
    return true;
}

bool TZorvaneRenderPassRefraction::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    if (!TZorvaneRenderPassController::DoOnEndSetup(ACount, APass))
        return false;
    if (TZorvaneContext* context = RendererContext()) {
        if (FClippingEnabled)
            context->DeactivateClipPlane(0);
        context->SetContextStates({fmx::TContextState::csFrontFace});
    }
    return true;
}

} // namespace zorvane
