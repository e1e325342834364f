#pragma once
// The reflection pass: the scene as a flat mirror shows it, rendered before the main pass
// with the objects' own materials into the pass's texture, which a material takes as its
// "ReflectionTexture" and samples projectively through the pass's texture matrix.
//
// The mirror is the plane through MirrorPosition (or the Target's absolute position) with the
// unit normal MirrorNormal, MirrorSize wide. Per iteration:
//
//   the pass camera copies Camera (by default the viewport's current camera, taken the first
//   time) and stands in as the viewport's camera until the iteration ends, when the viewport
//   gets back the camera it had
//   the mirror view (once): the camera's line of sight meets the mirror (or aims at its
//   position); from there the eye is mirrored behind the plane, looking back at the hit point
//   with up (0, 1, 0) (another up when that is the line of sight), the angle of view
//   2 atan((size / 2) / distance); an eye behind the mirror, or looking away from it, takes the
//   viewport camera's view flipped upside down (scaling (1, -1, 1)) and its angle instead
//   clip plane 0: (n, -p.n), so that only what lies in front of the mirror is drawn
//   texture matrix: view x projection, the projection being the one drawn with

#include "Fmx.Classes.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Controller.h"

#include <memory>
#include <string>

namespace zorvane {

class TZorvaneCamera;

// What the mirror shows an eye looking along a direction.
struct TMirrorView {
    // False: the eye is behind the mirror or looks away from it (nothing else is set).
    bool Succeeded = false;
    fmx::TPoint3D Hit;
    fmx::TPoint3D NewEye;
    // Degrees.
    float AngleOfView = 0;
    fmx::TMatrix3D View = fmx::TMatrix3D::Identity;
};

// The mirror through AMirrorPosition with normal AMirrorNormal (any length) and size AMirrorSize
// as seen from AEye looking along ADirection.
TMirrorView ComputeMirrorView(const fmx::TPoint3D& AEye, const fmx::TPoint3D& ADirection,
                              const fmx::TPoint3D& AMirrorPosition, const fmx::TPoint3D& AMirrorNormal,
                              float AMirrorSize);

class TZorvaneRenderPassReflection : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassReflection, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassReflection(fmx::TComponent* AOwner);
    TZorvaneRenderPassReflection(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassReflection() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;
    // Reads "MirrorPositionPoint" and "MirrorNormalVector" (point texts); writes neither.
    void DefineProperties(fmx::TFiler& Filer) override;

    // The camera the mirror reflects.
    fmx::TCamera* Camera() const noexcept { return FOrigCamera; }
    void SetCamera(fmx::TCamera* AValue);
    // The object whose absolute position is the mirror's, every iteration.
    fmx::TControl3D* Target() const noexcept { return FTarget; }
    void SetTarget(fmx::TControl3D* AValue);
    fmx::TPosition3D* MirrorPosition() const noexcept { return FMirrorPosition.get(); }
    void SetMirrorPosition(const fmx::TPoint3D& AValue);
    fmx::TPosition3D* MirrorNormal() const noexcept { return FMirrorNormal.get(); }
    // Stored normalised.
    void SetMirrorNormal(const fmx::TPoint3D& AValue);
    float MirrorSize() const noexcept { return FMirrorSize; }
    void SetMirrorSize(float AValue) noexcept { FMirrorSize = AValue; }
    // The angle of view the mirror is rendered with (degrees).
    float AngleOfView() const noexcept { return FAngleOfView; }
    fmx::TCamera* PassCamera() const noexcept;
    // The mirror of the last iteration.
    const TMirrorView& Mirror() const noexcept { return FMirror; }

    // The mirror view, its angle and projection, the texture matrix, and the context's camera.
    virtual void SetupMatrices(fmx::TContext3D* AContext);
    // The mirror view, computed once an iteration (it stores the projection too).
    fmx::TMatrix3D GetViewMatrix(fmx::TContext3D* AContext) override;
    // The projection the mirror view stored.
    fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext) override { return FProjMatrix; }
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::Reflection; }

protected:
    void InitDefaults() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass) override;

private:
    // The angle and the projection of the context drawn with that angle.
    void TakeProjection(fmx::TContext3D* AContext, float AAngleOfView);

    // The pass's own camera (it frees it); one a program freed reads none, and the pass then
    // moves no camera of its own.
    fmx::TOwnedComponent<TZorvaneCamera> FPassCamera;
    fmx::TComponentRef<fmx::TCamera> FOrigCamera;
    fmx::TComponentRef<fmx::TControl3D> FTarget;
    float FAngleOfView = 45.0f;
    fmx::TObjectPtr<fmx::TPosition3D> FMirrorPosition;
    fmx::TObjectPtr<fmx::TPosition3D> FMirrorNormal;
    float FMirrorSize = 10.0f;
    TMirrorView FMirror;
    // The viewport's camera when the iteration began, given back at its end.
    fmx::TComponentRef<fmx::TCamera> FViewportCamera;
    bool FLendsPassCamera = false;
};

} // namespace zorvane
