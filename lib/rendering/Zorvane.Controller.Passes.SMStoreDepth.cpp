/*
 * Renders a scene's depth from a light's point of view for shadow mapping. The light is held by
 * the pass's depth material source, and GetViewMatrix reads its type, position and direction from
 * there. ShadowLightView turns these into an eye and a view matrix, moving the eye onto the
 * viewport camera's frustum when the light lies outside it. The result is cached in FViewMatrix
 * and FLightView until FRecalcViewMatrix is raised, as SetLight does for a new light.
 */
#include "Zorvane.Controller.Passes.SMStoreDepth.h"

#include "Fmx.RayCast3D.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Views.h"
#include "Zorvane.Viewport.h"

namespace zorvane {

namespace {

using fmx::TPoint3D;

// The world's up: the light views keep it where they can.
constexpr TPoint3D WorldUp(0, -1, 0);
// Where a light looks that has no way of its own (a point light at the origin): down.
constexpr TPoint3D Down(0, 1, 0);

// Every type other than directional and spot counts as a point light here, including one added
// later.
bool LooksAtOrigin(fmx::TLightType AType)
{
    return AType != fmx::TLightType::Directional && AType != fmx::TLightType::Spot;
}

// From AEye: along ADirection, or for a point light towards the origin (along AFallback when
// the eye is at the origin).
TPoint3D LookDirection(fmx::TLightType AType, const TPoint3D& AEye, const TPoint3D& ADirection,
                       const TPoint3D& AFallback)
{
    // A light at (0, -20, 0) looks along (0, 1, 0). One exactly at the origin gives a zero vector
    // and takes the fallback, as does a directional or spot light with a zero direction.
    const TPoint3D direction = LooksAtOrigin(AType) ? (-AEye).Normalize() : ADirection.Normalize();
    return direction.IsZero() ? AFallback : direction;
}

} // namespace

TShadowLightView ShadowLightView(fmx::TLightType AType, const TPoint3D& APosition, const TPoint3D& ADirection,
                                 const TZorvaneFrustum* AFrustum)
{
    TShadowLightView result;
    result.Eye = APosition;
    result.Direction = LookDirection(AType, APosition, ADirection, Down);
    TVector3D plane;
    // The test also fills plane, which the move below relies on. A null frustum, or a light
    // already inside, leaves the eye at the light.
    if (AFrustum && !AFrustum->IsPointInFrustum(APosition, plane)) {
        const TPoint3D normal = plane.ToPoint3D();
        TPoint3D hit;
        // For a unit normal, normal * -W is a point on the plane: (0, 0, 1, -5) gives (0, 0, 5).
        // If the ray misses the plane, the light's own position and direction stay in use.
        if (fmx::RayCastPlaneIntersect(APosition, result.Direction, normal * -plane.W, normal, hit)) {
            result.Eye = hit;
            // A point light aims at the origin again from its new place. If the hit is the origin
            // itself, the earlier direction is kept; directional and spot lights keep theirs.
            result.Direction = LookDirection(AType, hit, ADirection, result.Direction);
            result.Moved = true;
        }
    }
    result.View = CreateLookAtDirRHStable(result.Eye, result.Direction, WorldUp);
    return result;
}

TZorvaneFrustum ViewportCameraFrustum(TZorvaneViewport& AViewport)
{
    fmx::TCamera* camera = AViewport.CurrentCamera();
    if (!camera)
        return TZorvaneFrustum();
    TPoint3D eye, direction, up, right;
    MatrixGetViewVectors(camera->CameraMatrix(), eye, direction, up, right);
    const float height = AViewport.Height();
    // 800 by 600 gives 1.333; a viewport of zero height gets 1 instead of a division by zero.
    const float aspect = height > 0 ? AViewport.Width() / height : 1.0f;
    return TZorvaneFrustum(camera->AngleOfView(), aspect, AViewport.NearPlane(), AViewport.FarPlane(),
                           camera->AbsolutePosition(), direction, up, right);
}

// ---- TSMStoreDepthMaterialSource -----------------------------------------------------------

FMX_IMPLEMENT_CLASS(TSMStoreDepthMaterialSource, "Zorvane.Controller.Passes.SMStoreDepth") {}

std::unique_ptr<fmx::TMaterial> TSMStoreDepthMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TSMStoreDepthMaterial>();
}

// ---- TZorvaneRenderPassSMStoreDepth --------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassSMStoreDepth, "Zorvane.Controller.Passes.SMStoreDepth")
{
    b.Property("Light", &TZorvaneRenderPassSMStoreDepth::Light, &TZorvaneRenderPassSMStoreDepth::SetLight);
    // The shadow map's own size.
    b.Default("OverwriteViewportSize", true);
    // The size and the overwrite flag repeat what InitDefaults sets; keep them in step.
    b.Default("ViewportWidth", std::int32_t(1024));
    b.Default("ViewportHeight", std::int32_t(1024));
}

void TZorvaneRenderPassSMStoreDepth::InitDefaults()
{
    // The base goes first so that its values do not replace the ones set here.
    TZorvaneRenderPassCustomDepth::InitDefaults();
    FType = TRenderPassType::Pre;
    FViewportSize = fmx::TPoint(1024, 1024);
    FOverwriteViewportSize = true;
}

TCustomDepthMaterialSource* TZorvaneRenderPassSMStoreDepth::NewDepthSource()
{
    // LightSource casts to this type, so an override has to return it or a class derived from it.
    return fmx::Create<TSMStoreDepthMaterialSource>(this);
}

TSMStoreDepthMaterialSource* TZorvaneRenderPassSMStoreDepth::LightSource() const
{
    // The cast has no run-time check and relies on NewDepthSource for the type; a null source
    // stays null.
    return static_cast<TSMStoreDepthMaterialSource*>(DepthSource());
}

fmx::TLight* TZorvaneRenderPassSMStoreDepth::Light() const
{
    const TSMStoreDepthMaterialSource* source = LightSource();
    return source ? source->Light() : nullptr;
}

void TZorvaneRenderPassSMStoreDepth::SetLight(fmx::TLight* AValue)
{
    TSMStoreDepthMaterialSource* source = LightSource();
    // Without a source the light is dropped, as the pass keeps no copy of its own. Setting the
    // same light again does not force a new view.
    if (!source || source->Light() == AValue)
        return;
    source->SetLight(AValue);
    FRecalcViewMatrix = true;
}

fmx::TMatrix3D TZorvaneRenderPassSMStoreDepth::GetViewMatrix(fmx::TContext3D* AContext)
{
    fmx::TLight* light = Light();
    // Checked before the cache, so a pass without a light gets the base class's view, not one left
    // from an earlier light.
    if (!light)
        return TZorvaneRenderPassCustomDepth::GetViewMatrix(AContext);
    if (!FRecalcViewMatrix)
        return FViewMatrix;
    if (FViewport) {
        // The frustum is a local passed by address, which is fine because ShadowLightView uses it
        // during the call and its result keeps no pointer to it.
        const TZorvaneFrustum frustum = ViewportCameraFrustum(*FViewport);
        FLightView =
            ShadowLightView(light->LightType(), light->AbsolutePosition(), light->AbsoluteDirection(), &frustum);
    } else {
        FLightView =
            ShadowLightView(light->LightType(), light->AbsolutePosition(), light->AbsoluteDirection(), nullptr);
    }
    FViewMatrix = FLightView.View;
    FRecalcViewMatrix = false;
    return FViewMatrix;
}

} // namespace zorvane
