/*
 * Implements the base of the 3D scene tree: position, size, rotation, drawing, mouse picking and
 * drag targets, plus the camera, light, dummy and proxy controls built on it. A change to a
 * position, scale or angle object fires an event that rebuilds the control's local matrix and
 * marks its absolute matrix and those below it as stale; they are computed again when next asked
 * for. Drawing walks from parent to children through the viewport's context. Picking sends a ray
 * through each candidate's local box and keeps the nearest hit in a distance shared by the whole
 * search, so that distance and the projection must be set before a search starts.
 */
#include "Fmx.Controls3D.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Fmx.Ani.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Numbers.h"
#include "Fmx.Streaming.h"

namespace fmx {

namespace {

constexpr float DegToRad = 3.14159265358979323846f / 180.0f;

bool NearlyEqual(const TPoint3D& a, const TPoint3D& b, float epsilon)
{
    return std::fabs(a.X - b.X) <= epsilon && std::fabs(a.Y - b.Y) <= epsilon && std::fabs(a.Z - b.Z) <= epsilon;
}

bool IsFinite(const TPoint3D& p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// Distance of the nearest hit so far in the running search, shared by the controls it visits.
// PickAt accepts only smaller distances, so while this is 0 nothing can be hit; a search has to
// begin with a large value.
float gGlobalDistance = 0;
// PickAt turns down controls of the other projection, so one search covers either the camera scene
// or the screen layer, not both.
TProjection gGlobalProjection = TProjection::Camera;

} // namespace

// Brings an angle into the range from 0 up to but not including 360: 725 gives 5, and -90 gives
// 270. NaN and infinite input comes out as NaN.
float NormalizeAngle(float angle)
{
    float a = std::fmod(angle, 360.0f);
    if (a < 0)
        a += 360.0f;
    // fmod of a tiny negative value plus 360 can round up to 360 itself.
    return a >= 360.0f ? 0.0f : a;
}

// Turns the rotation by the step from the saved angle to the new one, not to the new angle itself.
// Going from 350 to 10 gives -340, normalized to a step of 20 degrees. Because steps are
// multiplied onto what is already there, the result depends on the order in which axes were
// changed. Returns false when there is nothing to turn.
bool TurnByAngleStep(TQuaternion3D& rotation, int axis, float angle, float saved)
{
    const float difference = NormalizeAngle(angle - saved);
    // Angles a whole number of turns apart, such as 0 and 360, count as equal here.
    if (difference == 0)
        return false;
    const TPoint3D axisVector = axis == 0 ? TPoint3D(1, 0, 0) : axis == 1 ? TPoint3D(0, 1, 0) : TPoint3D(0, 0, 1);
    rotation = rotation * TQuaternion3D::FromAxisAngle(axisVector, difference * DegToRad);
    // Products of unit quaternions drift slowly off length 1 (the torus of the demo turns
    // for ever); exact rotations keep their exact components.
    const float length = rotation.Length();
    // The tolerance keeps results that are already close enough to unit length from being rescaled
    // and picking up new rounding.
    if (std::fabs(length - 1.0f) > 1E-5f)
        rotation = rotation.Normalize();
    return true;
}

// ---------------------------------------------------------------------------------------
// TPosition3D

FMX_IMPLEMENT_CLASS(TPosition3D, "Fmx.Controls3D")
{
    // A component is written when it differs from the point's own default.
    b.Property("X", &TPosition3D::X, &TPosition3D::SetX).NoDefault().Stored([](const TPosition3D& p) {
        return p.X() != p.DefaultValue().X;
    });
    b.Property("Y", &TPosition3D::Y, &TPosition3D::SetY).NoDefault().Stored([](const TPosition3D& p) {
        return p.Y() != p.DefaultValue().Y;
    });
    b.Property("Z", &TPosition3D::Z, &TPosition3D::SetZ).NoDefault().Stored([](const TPosition3D& p) {
        return p.Z() != p.DefaultValue().Z;
    });
    // The whole point at once, for animations; the components above are what forms hold.
    b.Property("Point", &TPosition3D::Point, &TPosition3D::SetPoint).Stored(false);
    b.Property("Vector", &TPosition3D::Vector, &TPosition3D::SetVector).Stored(false);
}

// The default is both the starting point and the value the Stored tests compare with, so a scale
// that starts at 1, 1, 1 writes only components that differ from 1.
TPosition3D::TPosition3D(const TPoint3D& defaultValue) : FPoint(defaultValue), FDefaultValue(defaultValue) {}

// Stores the component before the event runs, so a handler reading Point sees the new value. A
// handler set for the single component replaces the general one; only one of the two runs.
void TPosition3D::SetComponent(float& component, float value, const TNotifyEvent& event)
{
    if (component == value)
        return;
    component = value;
    if (event)
        event(this);
    else
        FOnChange(this);
}

void TPosition3D::SetX(float value)
{
    SetComponent(FPoint.X, value, FOnChangeX);
}

void TPosition3D::SetY(float value)
{
    SetComponent(FPoint.Y, value, FOnChangeY);
}

void TPosition3D::SetZ(float value)
{
    SetComponent(FPoint.Z, value, FOnChangeZ);
}

// Changes the three components together and fires the general event once. The per-component
// handlers do not run, so whoever sets those must also handle the general event to see such
// changes.
void TPosition3D::SetPoint(const TPoint3D& value)
{
    if (value == FPoint)
        return;
    FPoint = value;
    FOnChange(this);
}

// Copies only the current point. The default value and the event handlers of this object stay its
// own.
void TPosition3D::Assign(TPersistent* Source)
{
    if (auto* position = dynamic_cast<TPosition3D*>(Source)) {
        SetPoint(position->Point());
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------------------
// TControl3D

FMX_IMPLEMENT_CLASS(TControl3D, "Fmx.Controls3D")
{
    // The state a copy of the control carries (the duplicator copies fields).
    b.Field("FQuaternion", &TControl3D::FQuaternion);
    // Has to travel with the quaternion: the next angle change turns by the difference from this
    // value, so a copy without it would turn by the wrong amount.
    b.Field("FSavedRotationAngle", &TControl3D::FSavedRotationAngle);
    b.Field("FPosition", &TControl3D::FPosition);
    b.Field("FScale", &TControl3D::FScale);
    b.Field("FRotationAngle", &TControl3D::FRotationAngle);
    b.Field("FWidth", &TControl3D::FWidth);
    b.Field("FHeight", &TControl3D::FHeight);
    b.Field("FDepth", &TControl3D::FDepth);
    b.Field("FVisible", &TControl3D::FVisible);
    b.Field("FOpacity", &TControl3D::FOpacity);
    b.Field("FOpaque", &TControl3D::FOpaque);
    b.Field("FZWrite", &TControl3D::FZWrite);
    b.Field("FTwoSide", &TControl3D::FTwoSide);
    b.Field("FProjection", &TControl3D::FProjection);
    b.Field("FHitTest", &TControl3D::FHitTest);
    b.Field("FLocked", &TControl3D::FLocked);
    b.Field("FVisibleContextMenu", &TControl3D::FVisibleContextMenu);
    b.Property("Position", &TControl3D::Position).Owned();
    b.Property("Scale", &TControl3D::Scale).Owned();
    b.Property("RotationAngle", &TControl3D::RotationAngle).Owned();
    // Not stored under this name; DefineProperties writes the rotation as text instead.
    b.Property("Quaternion", &TControl3D::Quaternion, &TControl3D::SetQuaternion).Stored(false);
    b.Property("Width", &TControl3D::Width, &TControl3D::SetWidth).Default(1.0f);
    b.Property("Height", &TControl3D::Height, &TControl3D::SetHeight).Default(1.0f);
    b.Property("Depth", &TControl3D::Depth, &TControl3D::SetDepth).Default(1.0f);
    b.Property("Visible", &TControl3D::Visible, &TControl3D::SetVisible).Default(true);
    b.Property("Opacity", &TControl3D::Opacity, &TControl3D::SetOpacity).Default(1.0f);
    b.Property("Opaque", &TControl3D::Opaque, &TControl3D::SetOpaque);
    b.Property("ZWrite", &TControl3D::ZWrite, &TControl3D::SetZWrite).Default(true);
    b.Property("TwoSide", &TControl3D::TwoSide, &TControl3D::SetTwoSide);
    b.Property("Projection", &TControl3D::Projection, &TControl3D::SetProjection);
    b.Property("HitTest", &TControl3D::HitTest, &TControl3D::SetHitTest).Default(true);
    b.Property("Locked", &TControl3D::Locked, &TControl3D::SetLocked);
    b.Property("VisibleContextMenu", &TControl3D::VisibleContextMenu, &TControl3D::SetVisibleContextMenu).Default(true);
    TControlInput::PublishInput(b);
    b.Property("OnRender", &TControl3D::OnRender, &TControl3D::SetOnRender);
    b.Property("OnMouseDown", &TControl3D::OnMouseDown, &TControl3D::SetOnMouseDown);
    b.Property("OnMouseUp", &TControl3D::OnMouseUp, &TControl3D::SetOnMouseUp);
    b.Property("OnMouseMove", &TControl3D::OnMouseMove, &TControl3D::SetOnMouseMove);
}

TControl3D::TControl3D(TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(MakeObject<TPosition3D>()), FScale(MakeObject<TPosition3D>(TPoint3D(1, 1, 1))),
      FRotationAngle(MakeObject<TPosition3D>())
{
    // Position and Scale have no per-component handlers, so setting one component falls back to
    // this general event.
    FPosition->SetOnChange(TNotifyEvent(this, &TControl3D::PositionChanged));
    FScale->SetOnChange(TNotifyEvent(this, &TControl3D::PositionChanged));
    FRotationAngle->SetOnChange(TNotifyEvent(this, &TControl3D::RotationChanged));
    // With a handler for each axis, changing one angle turns about that axis alone, while setting
    // the whole point goes to RotationChanged.
    FRotationAngle->SetOnChangeX(TNotifyEvent(this, &TControl3D::RotationXChanged));
    FRotationAngle->SetOnChangeY(TNotifyEvent(this, &TControl3D::RotationYChanged));
    FRotationAngle->SetOnChangeZ(TNotifyEvent(this, &TControl3D::RotationZChanged));
}

TControl3D::~TControl3D() = default;

void TControl3D::PositionChanged(TObject* Sender)
{
    MatrixChanged(Sender);
}

// Builds the local matrix as scale, then rotation, then translation. Points are multiplied from
// the left, so the scale acts first along the control's own axes and the position is neither
// scaled nor rotated. Each change to one of these inputs must end here, or drawing and picking go
// on with the old matrix.
void TControl3D::MatrixChanged(TObject*)
{
    // Scale and translation are left out when they are (nearly) neutral.
    TMatrix3D local = TMatrix3D::Identity;
    if (!NearlyEqual(FScale->Point(), TPoint3D(1, 1, 1), 1E-4f))
        local = TMatrix3D::CreateScaling(FScale->Point());
    local = local * FQuaternion.ToMatrix3D();
    // An offset of at most 0.001 on each axis counts as none: a position of 0.0005, 0, 0 leaves
    // the control at its parent's origin.
    if (!NearlyEqual(FPosition->Point(), TPoint3D(0, 0, 0), 1E-3f))
        local = local * TMatrix3D::CreateTranslation(FPosition->Point());
    FLocalMatrix = local;
    RecalcAbsolute();
    Repaint();
}

// Changes only the quaternion. After true the caller must update FSavedRotationAngle and call
// MatrixChanged; with a stale saved angle the next change would apply this step a second time.
bool TControl3D::RotateAxis(int axis, const TPoint3D& axisVector, float angle)
{
    const float saved = axis == 0 ? FSavedRotationAngle.X : axis == 1 ? FSavedRotationAngle.Y : FSavedRotationAngle.Z;
    return TurnByAngleStep(FQuaternion, axis, angle, saved);
}

void TControl3D::RotationXChanged(TObject* Sender)
{
    const TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(0, {1, 0, 0}, angles.X))
        return;
    MatrixChanged(Sender);
    // The saved angle keeps the raw value while the visible one is normalized. They differ by
    // whole turns, which drop out of the next step: after 370 the angle reads 10, and setting 20
    // gives 20 - 370 = -350, a step of 10.
    FSavedRotationAngle.X = angles.X;
    FRotationAngle->SetPointNoChange({NormalizeAngle(angles.X), angles.Y, angles.Z});
}

void TControl3D::RotationYChanged(TObject* Sender)
{
    const TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(1, {0, 1, 0}, angles.Y))
        return;
    MatrixChanged(Sender);
    FSavedRotationAngle.Y = angles.Y;
    FRotationAngle->SetPointNoChange({angles.X, NormalizeAngle(angles.Y), angles.Z});
}

void TControl3D::RotationZChanged(TObject* Sender)
{
    const TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(2, {0, 0, 1}, angles.Z))
        return;
    MatrixChanged(Sender);
    FSavedRotationAngle.Z = angles.Z;
    FRotationAngle->SetPointNoChange({angles.X, angles.Y, NormalizeAngle(angles.Z)});
}

// Handles a change of the whole point: the steps are applied about X, then Y, then Z, and the
// matrix is rebuilt once at the end. The order is part of the result, since turns about different
// axes do not commute. An axis whose angle is unchanged adds nothing.
void TControl3D::RotationChanged(TObject* Sender)
{
    const TPoint3D angles = FRotationAngle->Point();
    const bool x = RotateAxis(0, {1, 0, 0}, angles.X);
    const bool y = RotateAxis(1, {0, 1, 0}, angles.Y);
    const bool z = RotateAxis(2, {0, 0, 1}, angles.Z);
    if (!x && !y && !z)
        return;
    FSavedRotationAngle = angles;
    FRotationAngle->SetPointNoChange({NormalizeAngle(angles.X), NormalizeAngle(angles.Y), NormalizeAngle(angles.Z)});
    MatrixChanged(Sender);
}

// Replaces the orientation but leaves the angles as they are. A later angle change turns on from
// this quaternion by the difference of the angles.
void TControl3D::SetQuaternion(const TQuaternion3D& value)
{
    FQuaternion = value;
    MatrixChanged(this);
}

// Clears the quaternion, the visible angles and the saved angles together. If the saved angles
// stayed behind, the next angle set would be measured from an orientation that is gone.
void TControl3D::ResetRotationAngle()
{
    FQuaternion = TQuaternion3D::Identity();
    MatrixChanged(this);
    FRotationAngle->SetPointNoChange({});
    FSavedRotationAngle = {};
}

// Returns the cached matrix, computing it first if it is stale. The recursion climbs to the
// nearest ancestor with a valid matrix, or to the top. Afterwards this control and its 3D
// ancestors are valid, which is the rule the early return in RecalcAbsolute rests on.
const TMatrix3D& TControl3D::AbsoluteMatrix() const
{
    if (FRecalcAbsolute) {
        if (FParent3D != nullptr)
            FAbsoluteMatrix = FLocalMatrix * FParent3D->AbsoluteMatrix();
        else
            FAbsoluteMatrix = FLocalMatrix;
        FRecalcAbsolute = false;
    }
    return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvertAbsoluteMatrix() const
{
    // Two flags are needed because AbsoluteMatrix clears only its own. If it was called first
    // after a move, the second flag still tells that the inverse is old.
    if (FRecalcInvAbsolute || FRecalcAbsolute) {
        FInvAbsoluteMatrix = AbsoluteMatrix().Inverse();
        FRecalcInvAbsolute = false;
    }
    return FInvAbsoluteMatrix;
}

void TControl3D::RecalcAbsolute()
{
    // A descendant's matrix is only ever computed through its ancestors', so below a control
    // that is already marked everything is marked too.
    if (FRecalcAbsolute)
        return;
    // Only marks; no matrix is computed here, so several moves between two frames cost one
    // computation per control.
    FRecalcAbsolute = true;
    FRecalcInvAbsolute = true;
    for (TControl3D* child : FChildren3D)
        child->RecalcAbsolute();
}

// The translation row of the matrix is where the control's own origin lands in absolute space.
TPoint3D TControl3D::AbsolutePosition() const
{
    const TMatrix3D& m = AbsoluteMatrix();
    return {m.m41, m.m42, m.m43};
}

// The position is relative to the parent, so the absolute point is first taken into the parent's
// space. With an unrotated, unscaled parent at 10, 0, 0, an absolute 12, 0, 0 becomes a position
// of 2, 0, 0.
void TControl3D::SetAbsolutePosition(const TPoint3D& value)
{
    if (TControl3D* parent = FParent3D)
        FPosition->SetPoint(parent->AbsoluteToLocal3D(value));
    else
        FPosition->SetPoint(value);
}

// Row 0 is the local X axis in absolute space; normalizing takes the scale out. AbsoluteUp and
// AbsoluteDirection do the same for Y and Z.
TPoint3D TControl3D::AbsoluteLeft() const
{
    return AbsoluteMatrix().Row(0).ToPoint3D().Normalize();
}

TPoint3D TControl3D::AbsoluteUp() const
{
    return AbsoluteMatrix().Row(1).ToPoint3D().Normalize();
}

TPoint3D TControl3D::AbsoluteDirection() const
{
    return AbsoluteMatrix().Row(2).ToPoint3D().Normalize();
}

TPoint3D TControl3D::LocalToAbsolute3D(const TPoint3D& point) const
{
    return point * AbsoluteMatrix();
}

TPoint3D TControl3D::AbsoluteToLocal3D(const TPoint3D& point) const
{
    return point * InvertAbsoluteMatrix();
}

// W is forced to 0 so that the matrix rotates and scales the vector but does not move it. A W
// passed in by the caller is ignored.
TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& vector) const
{
    return TVector3D(vector.X, vector.Y, vector.Z, 0) * AbsoluteMatrix();
}

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& vector) const
{
    return TVector3D(vector.X, vector.Y, vector.Z, 0) * InvertAbsoluteMatrix();
}

// The size is not part of the matrix, so nothing is marked stale. GlobalBounds and
// RayCastIntersect read the size directly. Height and depth work the same way.
void TControl3D::SetWidth(float value)
{
    if (value == FWidth)
        return;
    FWidth = value;
    Resize3D();
    Repaint();
}

void TControl3D::SetHeight(float value)
{
    if (value == FHeight)
        return;
    FHeight = value;
    Resize3D();
    Repaint();
}

void TControl3D::SetDepth(float value)
{
    if (value == FDepth)
        return;
    FDepth = value;
    Resize3D();
    Repaint();
}

// The box is centred on the local origin. Each of the eight corners is transformed because a
// rotated box can reach furthest at any of them: a 2 by 2 square turned 45 degrees about Z spans
// about 2.83 along X.
TBoundingBox TControl3D::GlobalBounds() const
{
    const TMatrix3D& m = AbsoluteMatrix();
    const float w = FWidth / 2, h = FHeight / 2, d = FDepth / 2;
    const TPoint3D corners[8] = {TPoint3D(-w, -h, -d) * m, TPoint3D(w, -h, -d) * m, TPoint3D(-w, h, -d) * m,
                                 TPoint3D(w, h, -d) * m,   TPoint3D(-w, -h, d) * m, TPoint3D(w, -h, d) * m,
                                 TPoint3D(-w, h, d) * m,   TPoint3D(w, h, d) * m};
    return TBoundingBox::Create(corners);
}

void TControl3D::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    FVisible = value;
    Repaint();
    // Runs after the flag is stored, so a triggered animation finds the new state.
    TAnimation::StartTriggerAnimation(this, "IsVisible");
}

// Climbs through the parents until one is hidden. Objects that are neither kind of control are
// passed over, and the first 2D control answers for the rest of the chain.
bool TControl3D::ParentedVisible() const
{
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent()) {
        if (auto* control = dynamic_cast<const TControl3D*>(o)) {
            if (!control->FVisible)
                return false;
        } else if (auto* control2D = dynamic_cast<const TControl*>(o)) {
            return control2D->ParentedVisible();
        }
    }
    return true;
}

void TControl3D::SetOpacity(float value)
{
    // Clamped before the comparison, so setting 1.5 on a control at 1 changes nothing and asks for
    // no repaint.
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == FOpacity)
        return;
    FOpacity = value;
    Repaint();
}

// Multiplies the opacities up the chain: 0.5 inside a parent of 0.5 gives 0.25. When the direct
// parent is a 2D control, the product continues there.
float TControl3D::AbsoluteOpacity() const
{
    if (const TControl3D* parent = FParent3D)
        return FOpacity * parent->AbsoluteOpacity();
    if (auto* parent2D = dynamic_cast<const TControl*>(Parent()))
        return FOpacity * parent2D->AbsoluteOpacity();
    return FOpacity;
}

void TControl3D::SetOpaque(bool value)
{
    FOpaque = value;
    Repaint();
}

void TControl3D::SetZWrite(bool value)
{
    FZWrite = value;
    Repaint();
}

void TControl3D::SetTwoSide(bool value)
{
    FTwoSide = value;
    Repaint();
}

void TControl3D::SetProjection(TProjection value)
{
    FProjection = value;
    Repaint();
}

// A context that is not null implies a viewport, which PickAt and PickRay rely on when they use
// FViewport without testing it.
TContext3D* TControl3D::Context() const
{
    return FViewport != nullptr ? FViewport->GetContext() : nullptr;
}

// Passes the viewport down the tree, with null meaning detached. It goes on a copy of the child
// list, so changes to the list during the walk do not upset it. Only children that are 3D controls
// are followed.
void TControl3D::SetNewViewport(IViewport3D* AViewport)
{
    FViewport = AViewport;
    for (TFmxObject* child : std::vector<TFmxObject*>(Children()))
        if (auto* control = dynamic_cast<TControl3D*>(child))
            control->SetNewViewport(AViewport);
}

// Only asks the viewport for a new frame; nothing is drawn here. Without a viewport it does
// nothing, so the setters work on a control that is not yet in a scene.
void TControl3D::Repaint()
{
    if (FViewport != nullptr)
        FViewport->NeedRender();
}

// Keeps the list of 3D children that RecalcAbsolute walks. New entries go to the end even after an
// insert at an index, so this list does not give the drawing order; that comes from Children.
void TControl3D::LinkChild3D(TFmxObject* AObject)
{
    if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
        FChildren3D.push_back(control);
        control->SetNewViewport(FViewport);
        Repaint();
    }
}

void TControl3D::DoAddObject(TFmxObject* AObject)
{
    TFmxObject::DoAddObject(AObject);
    LinkChild3D(AObject);
}

void TControl3D::DoInsertObject(int Index, TFmxObject* AObject)
{
    TFmxObject::DoInsertObject(Index, AObject);
    LinkChild3D(AObject);
}

void TControl3D::DoRemoveObject(TFmxObject* AObject)
{
    TFmxObject::DoRemoveObject(AObject);
    // Compared as objects: a child deleted directly is no TControl3D any more by now. A child is
    // linked once; the search starts at the end, where the child added last (freed first) is.
    const auto found = std::find_if(FChildren3D.rbegin(), FChildren3D.rend(), [AObject](TControl3D* child) {
        return static_cast<TFmxObject*>(child) == AObject;
    });
    // A reverse iterator's base points one past its element, so it is advanced once to erase the
    // element found and not its neighbour.
    if (found != FChildren3D.rend())
        FChildren3D.erase(std::next(found).base());
    // For a child in the middle of its destruction the cast fails and the child is left untouched.
    // One that is merely removed loses its viewport, and so do the 3D controls below it.
    if (auto* control = dynamic_cast<TControl3D*>(AObject)) {
        control->SetNewViewport(nullptr);
        Repaint();
    }
}

// The 3D parent is null under a 2D control or without a parent, and the local matrix then serves
// as the absolute one. The old absolute matrix was built with the former parent and must be marked
// stale.
void TControl3D::ParentChanged()
{
    TFmxObject::ParentChanged();
    FParent3D = dynamic_cast<TControl3D*>(Parent());
    RecalcAbsolute();
}

// Draws this control, then its OnRender handler, then its children. A hidden control returns at
// once, which leaves out its whole subtree.
void TControl3D::RenderInternal()
{
    TContext3D* context = Context();
    if (!FVisible || context == nullptr)
        return;
    // The matrix and states are set again for each control, because the context is shared and
    // still holds what the control drawn before left there.
    context->SetMatrix(AbsoluteMatrix());
    context->SetContextState(TContextState::csZTestOn);
    context->SetContextState(FZWrite ? TContextState::csZWriteOn : TContextState::csZWriteOff);
    context->SetContextState(FProjection == TProjection::Camera ? TContextState::cs3DScene : TContextState::cs2DScene);
    context->SetContextState(FTwoSide ? TContextState::csAllFace : TContextState::csFrontFace);
    context->SetContextState(FOpaque ? TContextState::csAlphaBlendOff : TContextState::csAlphaBlendOn);
    Render();
    // OnRender may free the object, its children or its form.
    if (RunEvent(this, FOnRender, this, context))
        RenderChildren();
}

void TControl3D::RenderChildren()
{
    // A child's OnRender may free its siblings or this control, so the list is watched and the
    // loop checks that this control survived before each step.
    const TEventWatch watch(this);
    const TWatchedList<TFmxObject> children(Children());
    for (std::size_t i = 0; i < children.Count() && watch.Survived(); ++i)
        if (auto* control = dynamic_cast<TControl3D*>(children[i]))
            control->RenderInternal();
}

bool TControl3D::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // Slabs of the local box; the nearest crossing ahead of the ray's start (the exit point
    // when the ray starts inside).
    const float pos[3] = {RayPos.X, RayPos.Y, RayPos.Z};
    const float dir[3] = {RayDir.X, RayDir.Y, RayDir.Z};
    const float half[3] = {FWidth / 2, FHeight / 2, FDepth / 2};
    float tNear = -std::numeric_limits<float>::infinity();
    float tFar = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this pair of faces never crosses them. It can hit only if it starts
        // between them, and the division below would be by zero.
        if (dir[i] == 0) {
            if (pos[i] < -half[i] || pos[i] > half[i])
                return false;
            continue;
        }
        float t1 = (-half[i] - pos[i]) / dir[i];
        float t2 = (half[i] - pos[i]) / dir[i];
        // With a negative direction the ray meets the far face first, so the two are put in order
        // of entry and exit.
        if (t1 > t2)
            std::swap(t1, t2);
        // The ray is inside the box from the last entry to the first exit. For a box of size 2, a
        // ray from 0, 0, -5 along Z enters at 4 and leaves at 6, so the hit is 0, 0, -1. From the
        // centre the values are -1 and 1, and the exit at 0, 0, 1 is taken.
        tNear = std::max(tNear, t1);
        tFar = std::min(tFar, t2);
    }
    // Written as a negated comparison so that NaN counts as a miss too. A negative exit means the
    // box lies behind the start of the ray.
    if (!(tNear <= tFar) || tFar < 0)
        return false;
    const float t = tNear >= 0 ? tNear : tFar;
    Intersection = RayPos + RayDir * t;
    return true;
}

// Can be hit only in the designer. In a running program the search still tries its children but
// does not return the dummy itself.
bool TDummy::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    return IsDesigning() && TControl3D::RayCastIntersect(RayPos, RayDir, Intersection);
}

// Lets hidden controls be selected in the designer. FindAtPoint asks this before entering a child,
// and PickAt asks it again for the control itself.
bool TControl3D::PickableWhenHidden() const noexcept
{
    return IsDesigning();
}

// Tests this control alone, without its children, and succeeds only if the hit is nearer than the
// shared distance. It does not update that distance; the caller does once it accepts the hit.
// After false, the ray and Distance may have been overwritten, but Intersection is unchanged.
bool TControl3D::PickAt(const TPointF& screenPoint, bool AVisibleOnly, TPoint3D& RayPos, TPoint3D& RayDir,
                        TPoint3D& Intersection, float& Distance)
{
    TContext3D* context = Context();
    if (context == nullptr || !(FVisible || (!AVisibleOnly && PickableWhenHidden())) ||
        FProjection != gGlobalProjection || !CheckHitTest(FHitTest))
        return false;
    const TPointF local = FViewport->ScreenToLocal(screenPoint);
    // Points come in the viewport's own units; the context counts device pixels.
    const float scale = FViewport->GetViewportScale();
    const float x = local.X * scale;
    const float y = local.Y * scale;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    context->Pick(x, y, FProjection, RayPos, RayDir);
    if (!IsFinite(RayPos) || !IsFinite(RayDir))
        return false;
    // The box test works in local space, where the faces line up with the axes, so the ray is
    // brought there with the inverse matrix.
    const TPoint3D localPos = AbsoluteToLocal3D(RayPos);
    const TPoint3D localDir = AbsoluteToLocalVector(TVector3D(RayDir, 0)).ToPoint3D();
    TPoint3D hit;
    if (!RayCastIntersect(localPos, localDir, hit))
        return false;
    // Distances are measured in absolute space; local ones would not be comparable between
    // controls of different scale.
    const TPoint3D absoluteHit = LocalToAbsolute3D(hit);
    // On the screen layer depth counts from the start of the ray, in the camera scene from the
    // current camera. Without a camera there is no hit in the scene.
    if (FProjection == TProjection::Screen) {
        Distance = absoluteHit.Distance(RayPos);
    } else {
        TCamera* camera = FViewport->GetCurrentCamera();
        if (camera == nullptr)
            return false;
        Distance = absoluteHit.Distance(camera->AbsolutePosition());
    }
    // A NaN distance is never nearer.
    if (!(Distance < gGlobalDistance))
        return false;
    Intersection = absoluteHit;
    return true;
}

// Searches the children first and tries this control only if none of them was hit, so a child wins
// over its parent even where the parent's surface is nearer. SetGlobalDistance and
// SetGlobalProjection must have prepared the search.
TControl3D* TControl3D::FindAtPoint(const TPointF& screenPoint, TPoint3D& RayPos, TPoint3D& RayDir,
                                    TPoint3D& Intersection)
{
    TControl3D* result = nullptr;
    // The last hit is the nearest one, because each hit lowers the shared distance. Starting from
    // 1000, children at 12, 8 and 10 give a hit, a nearer hit and a miss, so the second is
    // returned.
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl3D*>(*child);
            control != nullptr && (control->Visible() || control->PickableWhenHidden()))
            if (TControl3D* hit = control->FindAtPoint(screenPoint, RayPos, RayDir, Intersection))
                result = hit;
    if (result != nullptr)
        return result;
    float distance = 0;
    if (!PickAt(screenPoint, false, RayPos, RayDir, Intersection, distance))
        return nullptr;
    gGlobalDistance = distance;
    return this;
}

TControl3D* TControl3D::ObjectAtPoint(const TPointF& screenPoint)
{
    TPoint3D rayPos, rayDir, intersection;
    return FindAtPoint(screenPoint, rayPos, rayDir, intersection);
}

// Finds the control that accepts a drag. It searches like FindAtPoint, but takes visible controls
// only, even in the designer, and a control counts only if its DragOver sets an operation other
// than None.
IControl* TControl3D::FindTarget(const TPointF& screenPoint, const TDragObject& Data)
{
    // DragOver handlers may free controls: a target a later one freed is none, and the search
    // answers none once this one is gone.
    const TEventWatch self(this);
    IControl* result = nullptr;
    TLifeWatch resultWatch(nullptr);
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        // Handlers may have shortened the list since the count was read, so indexes now past its
        // end are skipped.
        if (i >= ChildrenCount())
            continue;
        if (auto* control = dynamic_cast<TControl3D*>(Child(i)); control != nullptr && control->Visible())
            if (IControl* target = control->FindTarget(screenPoint, Data)) {
                result = target;
                resultWatch.Watch(target->GetObject());
            }
        if (!self.Survived())
            return nullptr;
    }
    // If the accepted child was freed by a later handler, the search goes on with this control
    // itself.
    if (result != nullptr && resultWatch.Alive())
        return result;
    TPoint3D rayPos, rayDir, intersection;
    float distance = 0;
    if (!PickAt(screenPoint, true, rayPos, rayDir, intersection, distance))
        return nullptr;
    TDragOperation operation = TDragOperation::None;
    DragOver(Data, screenPoint, operation);
    if (!self.Survived() || operation == TDragOperation::None)
        return nullptr;
    // Recorded only after acceptance, so a control that refuses the drag does not hide one behind
    // it.
    gGlobalDistance = distance;
    return this;
}

// Local here means the viewport's 2D units, not the control's 3D space. These are the coordinates
// PickRay takes.
TPointF TControl3D::ScreenToLocal(const TPointF& P)
{
    return FViewport != nullptr ? FViewport->ScreenToLocal(P) : P;
}

// The scene comes from the 2D control that shows the viewport; it is null while the control is in
// no viewport.
IScene* TControl3D::GetScene()
{
    auto* shownIn = FViewport != nullptr ? dynamic_cast<TControl*>(FViewport->GetObject()) : nullptr;
    return shownIn != nullptr ? shownIn->Scene() : nullptr;
}

// Gives the ray in absolute space for a point already in the viewport's units. Whenever no usable
// ray exists, both outputs are zero, so mouse handlers do not receive half-filled or non-finite
// values.
void TControl3D::PickRay(float x, float y, TPoint3D& RayPos, TPoint3D& RayDir)
{
    RayPos = {};
    RayDir = {};
    TContext3D* context = Context();
    if (context == nullptr)
        return;
    const float scale = FViewport->GetViewportScale();
    if (!std::isfinite(x * scale) || !std::isfinite(y * scale))
        return;
    context->Pick(x * scale, y * scale, FProjection, RayPos, RayDir);
    if (!IsFinite(RayPos) || !IsFinite(RayDir)) {
        RayPos = {};
        RayDir = {};
    }
}

// Adds the pick ray to the plain mouse event and hands both to the 3D version, which runs the
// handler. Without a context the handler still runs, with a zero ray. MouseUp and MouseMove follow
// the same path.
void TControl3D::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    TPoint3D rayPos, rayDir;
    PickRay(x, y, rayPos, rayDir);
    MouseDown3D(button, shift, x, y, rayPos, rayDir);
}

void TControl3D::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
    TPoint3D rayPos, rayDir;
    PickRay(x, y, rayPos, rayDir);
    MouseUp3D(button, shift, x, y, rayPos, rayDir);
}

void TControl3D::MouseMove(TShiftState shift, float x, float y)
{
    TPoint3D rayPos, rayDir;
    PickRay(x, y, rayPos, rayDir);
    MouseMove3D(shift, x, y, rayPos, rayDir);
}

void TControl3D::MouseDown3D(TMouseButton button, TShiftState shift, float x, float y, const TPoint3D& RayPos,
                             const TPoint3D& RayDir)
{
    FOnMouseDown(this, button, shift, x, y, RayPos, RayDir);
}

void TControl3D::MouseUp3D(TMouseButton button, TShiftState shift, float x, float y, const TPoint3D& RayPos,
                           const TPoint3D& RayDir)
{
    FOnMouseUp(this, button, shift, x, y, RayPos, RayDir);
}

void TControl3D::MouseMove3D(TShiftState shift, float x, float y, const TPoint3D& RayPos, const TPoint3D& RayDir)
{
    FOnMouseMove(this, shift, x, y, RayPos, RayDir);
}

float TControl3D::GlobalDistance() noexcept
{
    return gGlobalDistance;
}

// To be called before each new search; otherwise the distance of the previous hit remains and
// shuts out everything at or beyond it.
void TControl3D::SetGlobalDistance(float value) noexcept
{
    gGlobalDistance = value;
}

TProjection TControl3D::GlobalProjection() noexcept
{
    return gGlobalProjection;
}

void TControl3D::SetGlobalProjection(TProjection value) noexcept
{
    gGlobalProjection = value;
}

void TControl3D::DefineProperties(TFiler& Filer)
{
    TFmxObject::DefineProperties(Filer);
    // This spelling is the key in stored forms, so changing it would leave saved rotations unread.
    // The value is written only when the rotation is not the identity.
    Filer.DefineProperty(
        "Quanternion",
        [this](TReader& reader) {
            // The order is X, Y, Z and then the real part, and it must match the writer below.
            double values[4] = {FQuaternion.ImagPart.X, FQuaternion.ImagPart.Y, FQuaternion.ImagPart.Z,
                                FQuaternion.RealPart};
            ReadNumberTuple(reader.ReadString(), values);
            // Replaces the orientation outright, so turns already made by loaded angles are not
            // added to it.
            SetQuaternion(
                TQuaternion3D(TPoint3D(float(values[0]), float(values[1]), float(values[2])), float(values[3])));
        },
        [this](TWriter& writer) {
            const double values[4] = {FQuaternion.ImagPart.X, FQuaternion.ImagPart.Y, FQuaternion.ImagPart.Z,
                                      FQuaternion.RealPart};
            writer.WriteString(NumberTupleToText(values));
        },
        !(FQuaternion == TQuaternion3D::Identity()));
}

// ---------------------------------------------------------------------------------------
// TDummy, TCamera, TLight

FMX_IMPLEMENT_CLASS(TDummy, "Fmx.Controls3D") {}

FMX_IMPLEMENT_CLASS(TCamera, "Fmx.Controls3D")
{
    b.Property("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView).Default(45.0f);
    b.Property("Target", &TCamera::Target, &TCamera::SetTarget);
}

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) {}

TCamera::~TCamera() = default;

void TCamera::SetAngleOfView(float value)
{
    FAngleOfView = value;
    Repaint();
}

void TCamera::SetTarget(TControl3D* value)
{
    if (value == FTarget)
        return;
    FTarget = value;
    Repaint();
}

// Drops the pointer when the target goes away; CameraMatrix then falls back to the camera's own
// direction instead of reading a freed control.
void TCamera::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl3D::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == FTarget)
        FTarget = nullptr;
}

// Looks at the target if there is one and its direction is usable, otherwise along the camera's
// own Z axis.
TMatrix3D TCamera::CameraMatrix() const
{
    // Y grows downwards in this space, so up is negative Y.
    static constexpr TPoint3D Ceiling(0, -1, 0);
    const TPoint3D eye = AbsolutePosition();
    if (FTarget != nullptr) {
        const TPoint3D direction = FTarget->AbsolutePosition() - eye;
        // The cross product vanishes when the target is straight above or below, or at the
        // camera's own position, and no sideways axis can be derived then. From 0, -10, 0 to the
        // origin the direction is 0, 10, 0 and the product is zero. Scaling the limit by the
        // length makes the test independent of distance.
        if (direction.CrossProduct(Ceiling).Length() > 1E-6f * direction.Length())
            return TMatrix3D::CreateLookAtRH(eye, FTarget->AbsolutePosition(), Ceiling);
    }
    // AbsoluteUp is the local Y axis, which points down, hence the minus: an unrotated camera gets
    // 0, -1, 0, the same as Ceiling.
    return TMatrix3D::CreateLookAtDirRH(eye, AbsoluteDirection(), -AbsoluteUp());
}

FMX_IMPLEMENT_CLASS(TLight, "Fmx.Controls3D")
{
    b.Property("Enabled", &TLight::Enabled, &TLight::SetEnabled).Default(true);
    b.Property("LightType", &TLight::LightType, &TLight::SetLightType);
    b.Property("Color", &TLight::Color, &TLight::SetColor).Default(0xFFFFFFFFu).Type(AlphaColorTypeInfo());
    b.Property("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff).Default(180.0f);
    b.Property("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent);
}

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) {}

TLight::~TLight()
{
    // Free unlinks the light through its parent while it is whole; a light deleted directly
    // must not stay in its viewport's list either.
    if (FViewport != nullptr)
        FViewport->RemoveLight(this);
}

void TLight::SetEnabled(bool value)
{
    FEnabled = value;
    Repaint();
}

void TLight::SetLightType(TLightType value)
{
    FLightType = value;
    Repaint();
}

void TLight::SetColor(TAlphaColor value)
{
    FColor = value;
    Repaint();
}

void TLight::SetSpotCutOff(float value)
{
    FSpotCutOff = value;
    Repaint();
}

void TLight::SetSpotExponent(float value)
{
    FSpotExponent = value;
    Repaint();
}

// A snapshot in absolute space; it has to be taken again after the light or one of its parents
// moves. A disabled light is described too, with its flag off.
TLightDescription TLight::LightDescription() const
{
    return TLightDescription(FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, AbsolutePosition(),
                             AbsoluteDirection());
}

void TLight::SetNewViewport(IViewport3D* AViewport)
{
    // Kept because the base call overwrites FViewport. The light leaves the old viewport's list
    // before the change and joins the new one after it. Passing the same viewport again does
    // neither, so the light is not listed twice.
    IViewport3D* const old = FViewport;
    if (old != AViewport && old != nullptr)
        old->RemoveLight(this);
    TControl3D::SetNewViewport(AViewport);
    if (old != AViewport && AViewport != nullptr)
        AViewport->AddLight(this);
}

FMX_IMPLEMENT_CLASS(TProxyObject, "Fmx.Controls3D")
{
    b.Property("SourceObject", &TProxyObject::SourceObject, &TProxyObject::SetSourceObject);
}

// Holds only a reference to the source; Notification clears it when the source is removed.
void TProxyObject::SetSourceObject(TControl3D* value)
{
    if (FSourceObject == value)
        return;
    FSourceObject = value;
    Repaint();
}

void TProxyObject::Notification(TComponent* AComponent, TOperation Operation)
{
    TControl3D::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == FSourceObject)
        FSourceObject = nullptr;
}

} // namespace fmx
