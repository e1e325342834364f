/*
 * Ties a camera node to a definition that either a model or the camera itself owns, and turns
 * mouse input on a viewport into damped motion of a camera. The mouse handlers add to two stored
 * impulses and move nothing themselves; DoTimer measures the elapsed time, and Tick spends the
 * impulses axis by axis through StepAxis. Rotation and shift act on the controller, which carries
 * the camera as its child, while height and zoom act on the camera's position inside it. User
 * handlers run in the middle of a step and may free objects, so Tick checks what is left after
 * each axis.
 */
#include "Zorvane.Camera.h"

#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Utils.Math.h"

#include <cmath>
#include <limits>

namespace zorvane {

using fmx::TPoint3D;
using fmx::TPointF;

// ---- TZorvaneCamera ----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneCamera, "Zorvane.Camera")
{
    b.Property("FOV", &TZorvaneCamera::FOV, &TZorvaneCamera::SetFOV).Default(45.0f);
}

TZorvaneCamera::TZorvaneCamera(fmx::TComponent* AOwner) : fmx::TCamera(AOwner) {}

TZorvaneCamera::~TZorvaneCamera()
{
    // Both raw pointers may refer to the object FOwnDef is about to free, so they are cleared
    // first.
    FDef = nullptr;
    FSelfDef = nullptr;
    FOwnDef.reset();
}

// Makes a definition for a camera that has none yet. With a mesh as owner it is offered to that
// mesh's definition; any other owner, or none, gives a null parent. The Model() test afterwards
// decides who frees it.
void TZorvaneCamera::AfterConstruction()
{
    fmx::TCamera::AfterConstruction();
    if (FDef)
        return;
    auto* mesh = dynamic_cast<TZorvaneMesh*>(Owner());
    FSelfDef = new TCameraDef(mesh ? mesh->MeshDef() : nullptr);
    FDef = FSelfDef;
    // A definition that entered a model's camera list belongs to the model; any other one is
    // the camera's to free.
    if (FSelfDef->Model() == nullptr)
        FOwnDef.reset(FSelfDef);
}

// The last argument tells whether the source's definition is one it made and still holds itself,
// as opposed to one from a model. FDef, FSelfDef and FOwnDef go along together because they must
// stay consistent with each other.
void TZorvaneCamera::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* /*ADuplicator*/)
{
    if (auto* source = dynamic_cast<TZorvaneCamera*>(ASource))
        ShareSourceDefinition(FDef, FSelfDef, FOwnDef, source->FDef,
                              source->FOwnDef != nullptr && source->FDef == source->FSelfDef);
}

fmx::TMatrix3D TZorvaneCamera::PerspectiveMatrix() const
{
    throw fmx::Exception(std::string());
}

void TZorvaneCamera::MatrixChanged(fmx::TObject* Sender)
{
    FUpdateNeeded = true;
    fmx::TCamera::MatrixChanged(Sender);
}

void TZorvaneCamera::DefineProperties(fmx::TFiler& Filer)
{
    fmx::TCamera::DefineProperties(Filer);
    // The value has to be read even though it is dropped, or the reader would stand in front of it
    // when it expects the next property.
    const auto discard = [](fmx::TReader& AReader) { AReader.ReadFloat(); };
    const auto nothing = [](fmx::TWriter&) {};
    Filer.DefineProperty("NearPlane", discard, nothing, false);
    Filer.DefineProperty("FarPlane", discard, nothing, false);
}

void TZorvaneCamera::AssignFrom(fmx::TObject* Src)
{
    auto* source = dynamic_cast<fmx::TCamera*>(Src);
    if (!source)
        return;
    SetAbsolutePosition(source->AbsolutePosition());
    // Comes before the angles are set, so that they count from the identity and not from the turn
    // this camera already has.
    ResetRotationAngle();
    RotationAngle()->SetPoint(source->RotationAngle()->Point());
    SetTarget(source->Target());
    SetAngleOfView(source->AngleOfView());
    if (dynamic_cast<TZorvaneCamera*>(Src))
        FUpdateNeeded = true;
}

void TZorvaneCamera::LoadFromDefinition(TCameraDef* ADef)
{
    // FDef only borrows ADef. FOwnDef is left alone, so a definition made in AfterConstruction
    // stays held until the destructor. A null ADef clears FDef and changes nothing else.
    FDef = ADef;
    if (!ADef)
        return;
    if (Name().empty())
        SetName(ADef->GetQualifiedComponentName());
    // A target name that finds nothing, or finds something other than a 3D control, gives null and
    // so clears the current target.
    SetTarget(dynamic_cast<fmx::TControl3D*>(fmx::FindGlobalComponent(ADef->Target())));
    SetFOV(ADef->FOV());
    ControlSetLocalMatrix(this, ADef->Transform(), true, true, true, true);
}

void TZorvaneCamera::Render()
{
    fmx::TContext3D* context = Context();
    if (Tag() == InternalCameraTag || context == nullptr || !context->ClassType().Valid() || !IsDesigning())
        return;
    const fmx::TMatrix3D saved = context->CurrentMatrix();
    // Puts the matrix back on each way out, exceptions included, since the drawing below replaces
    // it up to two times.
    const fmx::TFinally restore([&] { context->SetMatrix(saved); });
    const TPoint3D position = AbsolutePosition();
    TPoint3D direction(0, 0, 1);
    // A target at the camera's own position gives a zero vector with no direction to normalize, so
    // the camera then counts as not aimed.
    const bool aimed = Target() != nullptr && (Target()->AbsolutePosition() - position).Length() > 0;
    if (aimed) {
        // The symbol turned towards the target, where the camera looks.
        direction = (Target()->AbsolutePosition() - position).Normalize();
        context->SetMatrix(
            fmx::TMatrix3D::CreateLookAtDirRH(TPoint3D(0, 0, 0), direction, TPoint3D(0, -1, 0)).Inverse() * saved);
    }
    context->FillCube(TPoint3D(0, 0, 0), TPoint3D(0.8f, 0.8f, 0.8f), 1, CameraSymbolCubeColor);
    // Centred at 0.5 and 1.4 deep, the box reaches from -0.2 to 1.2 along Z. The cube ends at 0.4,
    // so 0.8 of the box stands out at the front.
    context->FillCube(TPoint3D(0, 0, 0.5f), TPoint3D(0.3f, 0.3f, 1.4f), 1, CameraSymbolBoxColor);
    if (aimed) {
        // The line's ends are absolute coordinates here, so the node's matrix must not be applied
        // to them again. The branch without a target draws in local coordinates and keeps the
        // matrix.
        context->SetMatrix(fmx::TMatrix3D::Identity);
        context->DrawLine(position, position + direction * 1000, 1, CameraSymbolBoxColor);
    } else {
        context->DrawLine(TPoint3D(0, 0, 0), TPoint3D(0, 0, 1000), 1, CameraSymbolBoxColor);
    }
}

// ---- TZorvaneSmoothCameraController ------------------------------------------------------------

namespace {

// A NaN fails both comparisons and gives 0.
float Sign(float AValue)
{
    return AValue > 0 ? 1.0f : AValue < 0 ? -1.0f : 0.0f;
}

// Non-negative, and a NaN becomes 0.
float NonNegative(float AValue)
{
    return ClampSingleToRange(AValue, 0, std::numeric_limits<float>::max());
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneSmoothCameraController, "Zorvane.Camera")
{
    using C = TZorvaneSmoothCameraController;
    b.Property("Camera", &C::Camera, &C::SetCamera);
    b.Property("Viewport", &C::Viewport, &C::SetViewport);
    b.Property("Interval", &C::Interval, &C::SetInterval).Default(std::uint32_t(33));
    b.Property("Enabled", &C::Enabled, &C::SetEnabled).Default(true);
    b.Property("ShowController", &C::ShowController, &C::SetShowController);
    // A copy pairs its own timer with its source's rather than copying that one too.
    b.Field("FTimer", &C::FTimer);
    // The default set has to match the one the constructor puts into FTypes.
    b.Property("Types", &C::Types, &C::SetTypes)
        .Default(TZorvaneSmoothCameraControlTypes{
            TZorvaneSmoothCameraControlType::scctRotateY, TZorvaneSmoothCameraControlType::scctMoveY,
            TZorvaneSmoothCameraControlType::scctZoom, TZorvaneSmoothCameraControlType::scctShiftX,
            TZorvaneSmoothCameraControlType::scctShiftY, TZorvaneSmoothCameraControlType::scctShiftZ});
    const char* const axes[3] = {"Rotate", "UpAndDown", "Zoom"};
    // The defaults in these five arrays repeat the member initialisers of the limits, intensities,
    // dampings and ranges in the class; change both together.
    const float limits[3] = {75, 50, 50};
    const float intensities[3] = {15, 1, 1};
    const float dampings[3] = {1.5f, 1.5f, 1};
    const float minima[3] = {0, -10, -100};
    const float maxima[3] = {360, 10, -1};
    for (std::int32_t i = 0; i < 3; ++i) {
        const std::string axis = axes[i];
        // The lambdas capture the index by value because they are called long after the loop has
        // ended. The names are put together from the axis, for example ImpulseLimitRotate or
        // IntensityUpAndDown.
        b.Property(
             "ImpulseLimit" + axis, [i](const C& c) { return c.ImpulseLimit(i); },
             [i](C& c, float v) { c.SetImpulseLimit(i, v); })
            .Default(limits[i]);
        b.Property(
             "Intensity" + axis, [i](const C& c) { return c.Intensity(i); },
             [i](C& c, float v) { c.SetIntensity(i, v); })
            .Default(intensities[i]);
        b.Property(
             "Damping" + axis, [i](const C& c) { return c.Damping(i); }, [i](C& c, float v) { c.SetDamping(i, v); })
            .Default(dampings[i]);
        // The range properties of the first axis say Rotation where its others say Rotate:
        // LimitRotationMin beside DampingRotate.
        const std::string range = i == 0 ? "Rotation" : axis;
        // Min is the X and Max the Y of one point, so each setter writes the other half back as it
        // stands.
        b.Property(
             "Limit" + range + "Min", [i](const C& c) { return c.Limit(i).X; },
             [i](C& c, float v) { c.SetLimit(i, TPointF(v, c.Limit(i).Y)); })
            .Default(minima[i]);
        b.Property(
             "Limit" + range + "Max", [i](const C& c) { return c.Limit(i).Y; },
             [i](C& c, float v) { c.SetLimit(i, TPointF(c.Limit(i).X, v)); })
            .Default(maxima[i]);
    }
    b.Property("ShiftImpulseLimit", &C::ShiftImpulseLimit, &C::SetShiftImpulseLimit).Default(65.0f);
    b.Property("ShiftDamping", &C::ShiftDamping, &C::SetShiftDamping).Default(1.5f);
    b.Property("ShiftIntensity", &C::ShiftIntensity, &C::SetShiftIntensity).Default(0.5f);
    b.Property("OnBeforeModify", &C::OnBeforeModify, &C::SetOnBeforeModify);
    b.Property("OnAfterModify", &C::OnAfterModify, &C::SetOnAfterModify);
}

TZorvaneSmoothCameraController::TZorvaneSmoothCameraController(fmx::TComponent* AOwner)
    : fmx::TDummy(AOwner), FTypes{TZorvaneSmoothCameraControlType::scctRotateY,
                                  TZorvaneSmoothCameraControlType::scctMoveY,
                                  TZorvaneSmoothCameraControlType::scctZoom,
                                  TZorvaneSmoothCameraControlType::scctShiftX,
                                  TZorvaneSmoothCameraControlType::scctShiftY,
                                  TZorvaneSmoothCameraControlType::scctShiftZ}
{
    // The controller's own part: its settings are the controller's published Interval and
    // Enabled, so the form does not store it as an object of its own.
    FTimer.reset(fmx::Create<fmx::TTimer>(this));
    FTimer->SetStored(false);
    FTimer->SetOnTimer(fmx::TNotifyEvent(this, &TZorvaneSmoothCameraController::DoTimer));
    FTimer->SetInterval(33);
    FTimer->SetEnabled(true);
    // Runs from construction on, so the first tick already has a time to measure.
    FStopWatch = fmx::TStopwatch::StartNew();
}

TZorvaneSmoothCameraController::~TZorvaneSmoothCameraController() = default;

// Lets go of the viewport, the camera and the timer while the controller is still whole. The
// viewport must not keep handlers bound to an object that is going, and no tick may arrive during
// the base class's teardown.
void TZorvaneSmoothCameraController::BeforeDestruction()
{
    if (fmx::TControl* viewport = FViewport.Take())
        GiveBackViewport(*viewport);
    FCamera = nullptr;
    if (FTimer) {
        FTimer->SetEnabled(false);
        FTimer.reset();
    }
    fmx::TDummy::BeforeDestruction();
}

// Parenting is what makes the orbit work: turning the controller swings the camera around it, and
// the camera's own Y and Z become its height and its distance.
void TZorvaneSmoothCameraController::SetCamera(fmx::TCamera* AValue)
{
    FCamera = AValue;
    if (!FCamera)
        return;
    FCamera->SetParent(this);
    FCamera->SetTarget(this);
    // A camera at the controller's origin would sit on its own target and have no direction to
    // look in. The substitute position lies inside the default ranges, with Y at the lower end of
    // -10 to 10 and Z within -100 to -1.
    if (PointIsNearZero(FCamera->Position()->Point(), 1e-7f))
        FCamera->Position()->SetPoint(TPoint3D(0, -10, -25));
}

void TZorvaneSmoothCameraController::SetViewport(fmx::TControl* AValue)
{
    if (AValue && !dynamic_cast<fmx::IViewport3D*>(AValue))
        return;
    if (AValue == FViewport)
        return;
    // The old viewport must get its handlers back before TakeOverViewport overwrites the stored
    // ones.
    if (fmx::TControl* viewport = FViewport.Take())
        GiveBackViewport(*viewport);
    FViewport = AValue;
    if (FViewport)
        TakeOverViewport();
}

// Needs FViewport to be set. The old handlers are saved before they are replaced, as the
// controller's handlers pass each event on to them.
void TZorvaneSmoothCameraController::TakeOverViewport()
{
    FStoredMouseDown = FViewport->OnMouseDown();
    FStoredMouseUp = FViewport->OnMouseUp();
    FStoredMouseMove = FViewport->OnMouseMove();
    FStoredMouseWheel = FViewport->OnMouseWheel();
    FViewport->SetOnMouseDown(fmx::TMouseEvent(this, &TZorvaneSmoothCameraController::DoMouseDown));
    FViewport->SetOnMouseUp(fmx::TMouseEvent(this, &TZorvaneSmoothCameraController::DoMouseUp));
    FViewport->SetOnMouseMove(fmx::TMouseMoveEvent(this, &TZorvaneSmoothCameraController::DoMouseMove));
    FViewport->SetOnMouseWheel(fmx::TMouseWheelEvent(this, &TZorvaneSmoothCameraController::DoMouseWheel));
}

// Each of the four events is judged on its own. If the form has set a new OnMouseUp since the
// takeover, that one stays and the other three go back to the stored handlers.
void TZorvaneSmoothCameraController::GiveBackViewport(fmx::TControl& AViewport)
{
    // Only where the viewport still holds the controller's handler: one set since then stays.
    if (AViewport.OnMouseDown() == fmx::TMouseEvent(this, &TZorvaneSmoothCameraController::DoMouseDown))
        AViewport.SetOnMouseDown(FStoredMouseDown);
    if (AViewport.OnMouseUp() == fmx::TMouseEvent(this, &TZorvaneSmoothCameraController::DoMouseUp))
        AViewport.SetOnMouseUp(FStoredMouseUp);
    if (AViewport.OnMouseMove() == fmx::TMouseMoveEvent(this, &TZorvaneSmoothCameraController::DoMouseMove))
        AViewport.SetOnMouseMove(FStoredMouseMove);
    if (AViewport.OnMouseWheel() == fmx::TMouseWheelEvent(this, &TZorvaneSmoothCameraController::DoMouseWheel))
        AViewport.SetOnMouseWheel(FStoredMouseWheel);
    // Cleared so that the controller's handlers, which can also be called directly, no longer
    // reach those of a viewport it has let go.
    FStoredMouseDown = nullptr;
    FStoredMouseUp = nullptr;
    FStoredMouseMove = nullptr;
    FStoredMouseWheel = nullptr;
}

// Answers 0 when the timer has been freed; Enabled answers false in the same case.
std::uint32_t TZorvaneSmoothCameraController::Interval() const
{
    return FTimer ? FTimer->Interval() : 0;
}

void TZorvaneSmoothCameraController::SetInterval(std::uint32_t AValue)
{
    if (FTimer)
        FTimer->SetInterval(AValue);
}

bool TZorvaneSmoothCameraController::Enabled() const
{
    return FTimer && FTimer->Enabled();
}

void TZorvaneSmoothCameraController::SetEnabled(bool AValue)
{
    if (FTimer && FTimer->Enabled() != AValue)
        FTimer->SetEnabled(AValue);
    // Keeps a pause out of the next step. After ten seconds switched off, the first tick would
    // otherwise move as far as ten seconds allow instead of about 0.033.
    if (AValue)
        FStopWatch.Restart();
}

// Any index other than 0 and 1 means Z.
float TZorvaneSmoothCameraController::Component(const TPoint3D& APoint, std::int32_t AAxis)
{
    return AAxis == 0 ? APoint.X : AAxis == 1 ? APoint.Y : APoint.Z;
}

// Answers a reference, so the setters and Tick change the stored point in place.
float& TZorvaneSmoothCameraController::Component(TPoint3D& APoint, std::int32_t AAxis)
{
    return AAxis == 0 ? APoint.X : AAxis == 1 ? APoint.Y : APoint.Z;
}

void TZorvaneSmoothCameraController::SetImpulseLimit(std::int32_t AAxis, float AValue)
{
    Component(FImpulseLimit, AAxis) = NonNegative(AValue);
}

// Taken as it is: a negative intensity reverses the motion on that axis.
void TZorvaneSmoothCameraController::SetIntensity(std::int32_t AAxis, float AValue)
{
    Component(FIntensity, AAxis) = AValue;
}

void TZorvaneSmoothCameraController::SetDamping(std::int32_t AAxis, float AValue)
{
    Component(FDamping, AAxis) = NonNegative(AValue);
}

const TPointF& TZorvaneSmoothCameraController::Limit(std::int32_t AAxis) const
{
    return AAxis == 0 ? FLimitX : AAxis == 1 ? FLimitY : FLimitZ;
}

void TZorvaneSmoothCameraController::SetLimit(std::int32_t AAxis, const TPointF& AValue)
{
    (AAxis == 0 ? FLimitX : AAxis == 1 ? FLimitY : FLimitZ) = AValue;
}

void TZorvaneSmoothCameraController::SetShiftImpulseLimit(float AValue)
{
    FShiftImpulseLimit = NonNegative(AValue);
}

void TZorvaneSmoothCameraController::SetShiftDamping(float AValue)
{
    FShiftDamping = NonNegative(AValue);
}

void TZorvaneSmoothCameraController::Render()
{
    fmx::TContext3D* context = Context();
    if (!(FShowController || IsDesigning()) || context == nullptr || !context->ClassType().Valid())
        return;
    try {
        const TPoint3D size(Width(), Height(), Depth());
        context->DrawCube(TPoint3D(0, 0, 0), size * 0.25f, 1, ControllerOuterColor);
        context->DrawCube(TPoint3D(0, 0, 0), size * 0.125f, 1, ControllerInnerColor);
    } catch (const std::exception&) {
        // A marker that cannot be drawn is left out; the scene draws on.
    }
}

// Y is subtracted, so a drag of (4, 6) adds 4 to the turning impulse and takes 6 from the vertical
// one. With the framework's Y axis pointing down, dragging downwards raises the camera.
void TZorvaneSmoothCameraController::AddImpulse(const TPointF& AOfs)
{
    FImpulse.X += AOfs.X;
    FImpulse.Y -= AOfs.Y;
}

void TZorvaneSmoothCameraController::AddXImpulse(float AAngle)
{
    FImpulse.X += AAngle;
}

void TZorvaneSmoothCameraController::AddYImpulse(float AAngle)
{
    FImpulse.Y -= AAngle;
}

// A positive strength raises the camera's Z, for instance from -25 towards -1, which brings it
// closer to the controller.
void TZorvaneSmoothCameraController::Zoom(float AStrength)
{
    FImpulse.Z += AStrength;
}

void TZorvaneSmoothCameraController::Shift(const TPoint3D& AOfs)
{
    FShiftImpulse = FShiftImpulse + AOfs;
}

// Trace with impulse 20, value 10, damping 1.5 and intensity 0.495 (15 over 0.033 s): t is ln(20)
// * 1.5 = 4.49, the impulse drops to 15.51, and the value grows by 0.495 * sqrt(4.49) = 1.05 to
// 11.05.
float TZorvaneSmoothCameraController::StepAxis(float& AImpulse, float AValue, float ALimit, float ADamping,
                                               float AIntensity, float AMin, float AMax, bool AWrap,
                                               TZorvaneSmoothCameraControlType AType)
{
    float value = AValue;
    // A handler that frees the controller or its form ends the step (the caller asks).
    if (FOnBeforeModify && !fmx::RunEvent(this, FOnBeforeModify, this, AType, value))
        return value;
    const float sign = Sign(AImpulse);
    // The cut is written back to the caller's impulse, so a burst of 300 with a limit of 75 goes
    // on from 75 and the excess is lost.
    if (std::fabs(AImpulse) > ALimit)
        AImpulse = sign * ALimit;
    float result = value;
    // ln|p| is negative below 1 (the impulse would grow) and -inf at 0: such an impulse is
    // spent and moves nothing.
    if (std::fabs(AImpulse) > 1.0f) {
        // t carries the impulse's sign, so subtracting it leads towards 0 from either side: -20
        // gives t = -4.49 and leaves -15.51.
        const double t = double(sign) * std::log(std::fabs(double(AImpulse))) * double(ADamping);
        AImpulse = static_cast<float>(double(AImpulse) - t);
        result = value + sign * AIntensity * static_cast<float>(std::sqrt(std::fabs(t)));
    }
    // Wrapping comes before clamping, so that 365 turns into 5 and the rotation goes on; clamped
    // first, it would stop at 360.
    if (AWrap)
        result = std::isfinite(result) ? WrapToRange(result, 0, 360) : result;
    // Applies to a spent impulse too, so a value that starts outside the range is brought into it.
    result = ClampSingleToRange(result, AMin, AMax);
    // Runs after the clamp, so what the handler sets is final and may lie outside the range. The
    // handler may also free the controller; from here on only the local result is used.
    if (FOnAfterModify)
        FOnAfterModify(this, AType, result);
    return result;
}

// FIsUpdating keeps out a timer event that arrives while a handler of the running tick is
// processing messages.
void TZorvaneSmoothCameraController::DoTimer(fmx::TObject*)
{
    if (!FCamera || FIsUpdating)
        return;
    // Uses the measured time and not Interval, so a late tick moves correspondingly further.
    // Restarting before Tick counts the time spent in the step towards the next one.
    const double seconds = FStopWatch.ElapsedMillisecondsF() / 1000.0;
    FStopWatch.Restart();
    Tick(seconds);
}

// Only the distance scales with ASeconds. The impulses decay by the same amount per call whatever
// the time, so a different Interval also changes how long a motion lasts.
void TZorvaneSmoothCameraController::Tick(double ASeconds)
{
    if (!FCamera || FIsUpdating)
        return;
    // The steps' handlers may free this controller, its viewport or the form they stand on:
    // each step ends the tick when the controller or its form is gone.
    const fmx::TEventWatch self(this);
    // A handler may change FViewport during the tick; the local pointer makes EndUpdate go to the
    // control that received BeginUpdate.
    fmx::TControl* viewport = FViewport;
    const fmx::TLifeWatch viewportLife(viewport);
    if (viewport)
        viewport->BeginUpdate();
    BeginUpdate();
    FIsUpdating = true;
    // Runs on each return below. The controller and the viewport are asked about separately, since
    // either can be freed without the other.
    const fmx::TFinally ended([&] {
        if (self.ObjectAlive()) {
            FIsUpdating = false;
            EndUpdate();
        }
        if (viewportLife.Alive())
            viewport->EndUpdate();
    });
    const auto dt = static_cast<float>(ASeconds);
    using T = TZorvaneSmoothCameraControlType;
    const T shiftTypes[3] = {T::scctShiftX, T::scctShiftY, T::scctShiftZ};
    float amount[3] = {0, 0, 0};
    for (std::int32_t axis = 0; axis < 3; ++axis) {
        float& impulse = Component(FShiftImpulse, axis);
        // With the default damping the threshold is 1.51. An impulse below it is not cleared; it
        // stays in FShiftImpulse and adds to the next one.
        if (FTypes.Contains(shiftTypes[axis]) && std::fabs(impulse) >= FShiftDamping + 0.01f) {
            // Starts from 0, so the result is this tick's displacement and not a position; it is
            // held within 1000 either way.
            amount[axis] = StepAxis(impulse, 0, FShiftImpulseLimit, FShiftDamping, FShiftIntensity * dt, -1000, 1000,
                                    false, shiftTypes[axis]);
            if (!self.Survived())
                return;
        }
    }
    // The displacements are collected first and applied as one move of the controller along the
    // camera's own left, up and forward axes. The camera is tested again because a handler above
    // may have freed it.
    if ((amount[0] != 0 || amount[1] != 0 || amount[2] != 0) && FCamera)
        Position()->SetPoint(Position()->Point() + FCamera->AbsoluteLeft() * amount[0] +
                             FCamera->AbsoluteDirection() * amount[2] + FCamera->AbsoluteUp() * amount[1]);
    // The threshold uses twice the damping, 3.01 by default, so turning stops earlier than the
    // other motions. It turns the controller and needs no camera.
    if (FTypes.Contains(T::scctRotateY) && std::fabs(FImpulse.X) >= FDamping.X * 2 + 0.01f) {
        const float angle = StepAxis(FImpulse.X, RotationAngle()->Y(), FImpulseLimit.X, FDamping.X, FIntensity.X * dt,
                                     FLimitX.X, FLimitX.Y, true, T::scctRotateY);
        if (!self.Survived())
            return;
        RotationAngle()->SetY(angle);
    }
    if (FCamera && FTypes.Contains(T::scctMoveY) && std::fabs(FImpulse.Y) >= FDamping.Y + 0.01f) {
        const float y = StepAxis(FImpulse.Y, FCamera->Position()->Y(), FImpulseLimit.Y, FDamping.Y, FIntensity.Y * dt,
                                 FLimitY.X, FLimitY.Y, false, T::scctMoveY);
        if (!self.Survived())
            return;
        // The handlers inside StepAxis may have taken the camera away since the test above.
        if (FCamera)
            FCamera->Position()->SetY(y);
    }
    if (FCamera && FTypes.Contains(T::scctZoom) && std::fabs(FImpulse.Z) >= FDamping.Z + 0.01f) {
        const float z = StepAxis(FImpulse.Z, FCamera->Position()->Z(), FImpulseLimit.Z, FDamping.Z, FIntensity.Z * dt,
                                 FLimitZ.X, FLimitZ.Y, false, T::scctZoom);
        if (!self.Survived())
            return;
        if (FCamera)
            FCamera->Position()->SetZ(z);
    }
}

void TZorvaneSmoothCameraController::DoMouseDown(fmx::TObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift,
                                                 float X, float Y)
{
    FMouseMove = true;
    // The first move is measured from the point of the press and not from where an earlier drag
    // ended.
    FLastMousePos = TPointF(X, Y);
    if (FStoredMouseDown)
        FStoredMouseDown(Sender, Button, Shift, X, Y);
}

void TZorvaneSmoothCameraController::DoMouseUp(fmx::TObject* Sender, fmx::TMouseButton Button, fmx::TShiftState Shift,
                                               float X, float Y)
{
    FMouseMove = false;
    if (FStoredMouseUp)
        FStoredMouseUp(Sender, Button, Shift, X, Y);
}

void TZorvaneSmoothCameraController::DoMouseMove(fmx::TObject* Sender, fmx::TShiftState AShift, float X, float Y)
{
    // Moves count only between a press and a release.
    if (FMouseMove) {
        const TPointF d(X - FLastMousePos.X, Y - FLastMousePos.Y);
        // Left wins when both buttons are down. With the right one, vertical movement shifts along
        // the camera's direction, so dragging up by 5 gives Z +5; with Shift held it goes to the
        // up axis instead.
        if (AShift.Contains(fmx::TShiftStateItem::Left))
            AddImpulse(d);
        else if (AShift.Contains(fmx::TShiftStateItem::Right))
            Shift(AShift.Contains(fmx::TShiftStateItem::Shift) ? TPoint3D(d.X, d.Y, 0) : TPoint3D(d.X, 0, -d.Y));
        // Updated even when neither button applies, so that skipped movement does not add up into
        // one jump.
        FLastMousePos = TPointF(X, Y);
    }
    if (FStoredMouseMove)
        FStoredMouseMove(Sender, AShift, X, Y);
}

void TZorvaneSmoothCameraController::DoMouseWheel(fmx::TObject* Sender, fmx::TShiftState Shift, int WheelDelta,
                                                  bool& Handled)
{
    // A wheel notch of 120 gives an impulse of 18. With Shift held it gives 240, which the default
    // limit cuts to 50 in the next tick.
    Zoom(static_cast<float>(WheelDelta) * (Shift.Contains(fmx::TShiftStateItem::Shift) ? 2.0f : 0.15f));
    // Set before the viewport's own handler runs, which therefore has the last word on it.
    Handled = true;
    if (FStoredMouseWheel)
        FStoredMouseWheel(Sender, Shift, WheelDelta, Handled);
}

} // namespace zorvane
