#pragma once
// The engine's camera, and the smooth camera controller: an invisible node that carries a
// camera and moves it with decaying impulses from the mouse (orbit and up-and-down with the
// left button, shifting with the right one, zoom with the wheel), stepped by a 33 ms timer.

#include "Fmx.Controls.h"
#include "Fmx.Controls3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Rtti.h"
#include "Fmx.Time.h"
#include "Fmx.Timers.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Utils.Duplication.h"

#include <cstdint>
#include <memory>

namespace zorvane {

class TCameraDef;

// Cameras the engine makes for itself carry this tag and draw no design symbol.
inline constexpr std::intptr_t InternalCameraTag = 65534;

// The colours of the camera's design symbol (the cube, and the box with the line), and of the
// smooth controller's cubes (the larger, the smaller).
inline constexpr fmx::TAlphaColor CameraSymbolCubeColor = 0xFF60A799u;
inline constexpr fmx::TAlphaColor CameraSymbolBoxColor = 0xFF9C60A7u;
inline constexpr fmx::TAlphaColor ControllerOuterColor = 0xFFFF0000u;
inline constexpr fmx::TAlphaColor ControllerInnerColor = 0xFFFFFFFFu;

class TZorvaneCamera : public fmx::TCamera, public IDuplicatable {
    FMX_CLASS(TZorvaneCamera, fmx::TCamera)
public:
    explicit TZorvaneCamera(fmx::TComponent* AOwner);
    ~TZorvaneCamera() override;
    void AfterConstruction() override;

    TCameraDef* Def() const noexcept { return FDef; }
    // Set by every matrix change and by AssignFrom from an engine camera.
    bool UpdateNeeded() const noexcept { return FUpdateNeeded; }
    // Degrees: the angle of view.
    float FOV() const noexcept { return AngleOfView(); }
    void SetFOV(float AValue) { SetAngleOfView(AValue); }
    // Not available: reading raises an exception with an empty message.
    fmx::TMatrix3D PerspectiveMatrix() const;

    // From a framework camera: absolute position, rotation angles (from the identity),
    // target and angle of view. Other sources change nothing.
    void AssignFrom(fmx::TObject* Src);
    // Name (when it has none), target (a global component of that name, when it is a 3D
    // control), angle of view and local matrix from the definition.
    virtual void LoadFromDefinition(TCameraDef* ADef);
    // A copy shares the definition its source has from a model, and gives up the one it made
    // for itself (which would stay in the model as one more camera).
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;
    // Does nothing; the viewport calls it when UpdateNeeded is set.
    virtual void Update() {}

    void MatrixChanged(fmx::TObject* Sender) override;
    // "NearPlane" and "FarPlane" of older forms are read and ignored; nothing is written.
    void DefineProperties(fmx::TFiler& Filer) override;

protected:
    // While designing, the camera's symbol: a filled cube, a filled box standing out of it and
    // a line along the direction the camera looks (towards its target, when it has one).
    void Render() override;

private:
    TCameraDef* FDef = nullptr;
    // The definition the node made for itself: the model's once it entered a model's list, else
    // held in FOwnDef.
    TCameraDef* FSelfDef = nullptr;
    std::unique_ptr<TCameraDef> FOwnDef;
    bool FUpdateNeeded = false;
};

FMX_DEFINE_ENUM(TZorvaneSmoothCameraControlType, scctRotateY, scctMoveY, scctZoom, scctShiftX, scctShiftY, scctShiftZ)
using TZorvaneSmoothCameraControlTypes = fmx::TEnumSet<TZorvaneSmoothCameraControlType>;

// Before and after a step of one axis: the control type and the value, which the handler
// may change.
using TOnCameraControllerEvent = fmx::TEventHandler<fmx::TObject*, TZorvaneSmoothCameraControlType, float&>;

class TZorvaneSmoothCameraController : public fmx::TDummy {
    FMX_CLASS(TZorvaneSmoothCameraController, fmx::TDummy)
public:
    explicit TZorvaneSmoothCameraController(fmx::TComponent* AOwner);
    ~TZorvaneSmoothCameraController() override;

    fmx::TCamera* Camera() const noexcept { return FCamera; }
    // Parents the camera to the controller and aims it at it; a camera at the origin moves
    // to (0, -10, -25).
    virtual void SetCamera(fmx::TCamera* AValue);
    // The engine viewport whose mouse the controller takes over; any other control is
    // ignored. The viewport's own handlers run after the controller's and are given back
    // when the controller lets go of it.
    fmx::TControl* Viewport() const noexcept { return FViewport; }
    virtual void SetViewport(fmx::TControl* AValue);
    virtual std::uint32_t Interval() const;
    virtual void SetInterval(std::uint32_t AValue);
    virtual bool Enabled() const;
    virtual void SetEnabled(bool AValue);
    bool ShowController() const noexcept { return FShowController; }
    void SetShowController(bool AValue) noexcept { FShowController = AValue; }
    TZorvaneSmoothCameraControlTypes Types() const noexcept { return FTypes; }
    void SetTypes(TZorvaneSmoothCameraControlTypes AValue) noexcept { FTypes = AValue; }

    // X turns, Y moves up and down, Z zooms.
    const fmx::TPoint3D& Impulse() const noexcept { return FImpulse; }
    void SetImpulse(const fmx::TPoint3D& AValue) noexcept { FImpulse = AValue; }
    const fmx::TPoint3D& ShiftImpulse() const noexcept { return FShiftImpulse; }
    void SetShiftImpulse(const fmx::TPoint3D& AValue) noexcept { FShiftImpulse = AValue; }

    // Limits, intensities, dampings and ranges by axis (0 rotate, 1 up and down, 2 zoom).
    // Limits and dampings are kept at 0 or above: a negative one would let ln(0) into the
    // step and a NaN into the camera.
    float ImpulseLimit(std::int32_t AAxis) const { return Component(FImpulseLimit, AAxis); }
    void SetImpulseLimit(std::int32_t AAxis, float AValue);
    float Intensity(std::int32_t AAxis) const { return Component(FIntensity, AAxis); }
    void SetIntensity(std::int32_t AAxis, float AValue);
    float Damping(std::int32_t AAxis) const { return Component(FDamping, AAxis); }
    void SetDamping(std::int32_t AAxis, float AValue);
    const fmx::TPointF& Limit(std::int32_t AAxis) const;
    void SetLimit(std::int32_t AAxis, const fmx::TPointF& AValue);
    float ShiftImpulseLimit() const noexcept { return FShiftImpulseLimit; }
    void SetShiftImpulseLimit(float AValue);
    float ShiftDamping() const noexcept { return FShiftDamping; }
    void SetShiftDamping(float AValue);
    float ShiftIntensity() const noexcept { return FShiftIntensity; }
    void SetShiftIntensity(float AValue) noexcept { FShiftIntensity = AValue; }

    const TOnCameraControllerEvent& OnBeforeModify() const noexcept { return FOnBeforeModify; }
    void SetOnBeforeModify(const TOnCameraControllerEvent& AValue) { FOnBeforeModify = AValue; }
    const TOnCameraControllerEvent& OnAfterModify() const noexcept { return FOnAfterModify; }
    void SetOnAfterModify(const TOnCameraControllerEvent& AValue) { FOnAfterModify = AValue; }

    // Impulses are added without limit; the limits apply in the tick.
    virtual void AddImpulse(const fmx::TPointF& AOfs);
    virtual void AddXImpulse(float AAngle);
    virtual void AddYImpulse(float AAngle);
    virtual void Zoom(float AStrength);
    virtual void Shift(const fmx::TPoint3D& AOfs);

    // One step of the motion, ASeconds after the last one (the timer's tick passes the time
    // its stopwatch measured).
    void Tick(double ASeconds);
    // One axis: decays the impulse AImpulse by its damping and answers the new value, moved
    // from AValue, wrapped into [0, 360) when asked and clamped to [AMin, AMax]. An impulse
    // of magnitude 1 or less (whose logarithm would make it grow) moves nothing.
    float StepAxis(float& AImpulse, float AValue, float ALimit, float ADamping, float AIntensity, float AMin,
                   float AMax, bool AWrap, TZorvaneSmoothCameraControlType AType);

    // The handlers the controller puts on the viewport (public for the viewport's tests).
    void DoMouseDown(fmx::TObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift, float X, float Y);
    void DoMouseUp(fmx::TObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift, float X, float Y);
    void DoMouseMove(fmx::TObject* Sender, fmx::TShiftState Shift, float X, float Y);
    void DoMouseWheel(fmx::TObject* Sender, fmx::TShiftState Shift, int WheelDelta, bool& Handled);

    void BeforeDestruction() override;

protected:
    virtual void DoTimer(fmx::TObject* Sender);
    // With ShowController, or while designing: two wire cubes around the controller's origin, of
    // a quarter and of an eighth of its size.
    void Render() override;

private:
    static float Component(const fmx::TPoint3D& APoint, std::int32_t AAxis);
    static float& Component(fmx::TPoint3D& APoint, std::int32_t AAxis);
    void TakeOverViewport();
    // Puts back the viewport's own mouse handlers where the controller's still stand.
    void GiveBackViewport(fmx::TControl& AViewport);

    fmx::TComponentRef<fmx::TCamera> FCamera;
    // The viewport going gets its mouse handlers back (it is still whole then).
    fmx::TComponentRef<fmx::TControl> FViewport{[this](fmx::TControl* AGone) { GiveBackViewport(*AGone); }};
    // The controller's own (made in the constructor, freed in BeforeDestruction); a program
    // that frees it leaves the controller without its steps.
    fmx::TOwnedComponent<fmx::TTimer> FTimer;
    fmx::TStopwatch FStopWatch;
    bool FShowController = false;
    TZorvaneSmoothCameraControlTypes FTypes;
    fmx::TPoint3D FImpulse;
    fmx::TPoint3D FImpulseLimit{75, 50, 50};
    fmx::TPoint3D FIntensity{15, 1, 1};
    fmx::TPoint3D FDamping{1.5f, 1.5f, 1};
    fmx::TPointF FLimitX{0, 360};
    fmx::TPointF FLimitY{-10, 10};
    fmx::TPointF FLimitZ{-100, -1};
    fmx::TPoint3D FShiftImpulse;
    float FShiftImpulseLimit = 65;
    float FShiftDamping = 1.5f;
    float FShiftIntensity = 0.5f;
    bool FIsUpdating = false;
    TOnCameraControllerEvent FOnBeforeModify;
    TOnCameraControllerEvent FOnAfterModify;
    bool FMouseMove = false;
    fmx::TPointF FLastMousePos;
    fmx::TMouseEvent FStoredMouseDown;
    fmx::TMouseEvent FStoredMouseUp;
    fmx::TMouseMoveEvent FStoredMouseMove;
    fmx::TMouseWheelEvent FStoredMouseWheel;
};

} // namespace zorvane
