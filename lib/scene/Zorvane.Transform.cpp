/*
 * Moves a node's matrix and control settings between the control and a definition's property
 * table, where each value is kept under a text key. Storing writes each key that loading looks
 * for; loading applies just the keys that are present with a usable value, so a partial definition
 * leaves the other settings as they were. On loading the matrix goes in first and the separate
 * properties after it. Quaternion access is computed from the Euler angles on each read.
 */
#include "Zorvane.Transform.h"

#include <cstdint>
#include <utility>

#include "Fmx.Exceptions.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

using fmx::TPoint3D;
using fmx::TValue;

namespace {

// Both conversion directions must share this order; with two different ones, a quaternion set and
// read back would describe another orientation.
constexpr int SceneEulerOrder = 0;

// A null ADef raises too, since dynamic_cast of null gives null.
TTransformDef* AsTransformDef(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr)
        throw fmx::Exception("unexpected definition - no transformdef submitted");
    return def;
}

// A missing key and a value of another type both answer false, and callers use AValue only after
// true.
template <class T>
bool TryGet(const TProperties& AProperties, const char* AKey, T& AValue)
{
    const TValue* value = AProperties.Find(AKey);
    return value != nullptr && value->TryAsType(AValue);
}

// Ordinals are converted here, so an integer 2 stored under "Width" is read as 2.0; other values
// are left to TryAsType.
bool TryGetNumber(const TProperties& AProperties, const char* AKey, double& AValue)
{
    const TValue* value = AProperties.Find(AKey);
    if (value == nullptr)
        return false;
    if (value->IsOrdinal()) {
        AValue = static_cast<double>(value->AsOrdinal());
        return true;
    }
    return value->TryAsType(AValue);
}

// Hands out the full 64-bit value without narrowing, so callers can check the range before they
// cast.
bool TryGetOrdinal(const TProperties& AProperties, const char* AKey, std::int64_t& AValue)
{
    const TValue* value = AProperties.Find(AKey);
    if (value == nullptr || !value->IsOrdinal())
        return false;
    AValue = value->AsOrdinal();
    return true;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneTransform, "Zorvane.Transform")
{
    // These three are views of the rotation angles and the local matrix, so the form writer is
    // told not to store them.
    b.Property("Rotation", &TZorvaneTransform::Rotation, &TZorvaneTransform::SetRotation).Stored(false);
    b.Property("Angles", &TZorvaneTransform::Angles, &TZorvaneTransform::SetAngles).Stored(false);
    b.Property("TransformMatrix", &TZorvaneTransform::TransformMatrix, &TZorvaneTransform::SetTransformMatrix)
        .Stored(false);
    // Nodes take no hits unless asked to.
    b.Default("HitTest", false);
}

TZorvaneTransform::TZorvaneTransform(fmx::TComponent* AOwner) : TZorvaneControl(AOwner)
{
    // Must agree with the default declared at registration: a form writer leaves out values equal
    // to the default, so a differing start value would survive loading.
    SetHitTest(false);
}

fmx::TVector3D TZorvaneTransform::Rotation() const
{
    // W carries the real part: angles 0, 0, 0 give 0, 0, 0, 1.
    const fmx::TQuaternion3D q = EulerToQuaternion(RotationAngle()->Point(), SceneEulerOrder);
    return {q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart};
}

void TZorvaneTransform::SetRotation(const fmx::TVector3D& AValue)
{
    const fmx::TQuaternion3D q(TPoint3D(AValue.X, AValue.Y, AValue.Z), AValue.W);
    // The quaternion and the Euler angles derived from it are handed over together, then the
    // matrix is rebuilt to match.
    SetOrientationSilently(q, QuaternionToEuler(q, SceneEulerOrder));
    RebuildLocalMatrix();
}

// Both loading and the TransformMatrix property come through this virtual method, so an override
// affects both.
void TZorvaneTransform::SetLocalTransformMatrix(const fmx::TMatrix3D& AMatrix)
{
    ControlSetLocalMatrix(this, AMatrix, true, true, true, true);
}

void TZorvaneTransform::LoadFromDefinition(TCustomDef* ADef)
{
    // Checked before anything changes, so a wrong definition leaves the node untouched.
    TTransformDef* def = AsTransformDef(ADef);
    SetDef(def);
    SetLocalTransformMatrix(def->Transform());
    LoadPropertiesFromDefinition(def);
}

void TZorvaneTransform::LoadPropertiesFromDefinition(TTransformDef* ADef)
{
    // as_const picks the read-only overload; loading does not write to the definition.
    const TProperties& p = std::as_const(*ADef).Properties();
    bool flag = false;
    double number = 0;
    std::int64_t ordinal = 0;
    TPoint3D point;
    if (TryGet(p, "FrustumCullingCheck", flag))
        SetFrustumCullingCheck(flag);
    if (TryGet(p, "HitTest", flag))
        SetHitTest(flag);
    if (TryGet(p, "Locked", flag))
        SetLocked(flag);
    if (TryGet(p, "Opaque", flag))
        SetOpaque(flag);
    if (TryGetNumber(p, "Opacity", number))
        SetOpacity(static_cast<float>(number));
    if (TryGet(p, "VisibleContextMenu", flag))
        SetVisibleContextMenu(flag);
    // The qualified call runs TControl3D's version even if a derived class overrides it.
    if (TryGet(p, "TwoSide", flag))
        TControl3D::SetTwoSide(flag);
    if (TryGet(p, "Visible", flag))
        SetVisible(flag);
    if (TryGet(p, "ZWrite", flag))
        SetZWrite(flag);
    // Out-of-range numbers are skipped before the cast: 0 and 1 are applied, while 2 or -1 keeps
    // the current projection. A further enum value would need a higher limit here.
    if (TryGetOrdinal(p, "Projection", ordinal) && ordinal >= 0 && ordinal <= 1)
        SetProjection(static_cast<fmx::TProjection>(ordinal));
    // The limits are those of a signed 16-bit number: -1 passes, 40000 is skipped.
    if (TryGetOrdinal(p, "Cursor", ordinal) && ordinal >= INT16_MIN && ordinal <= INT16_MAX)
        SetCursor(static_cast<fmx::TCursor>(ordinal));
    if (TryGetOrdinal(p, "DragMode", ordinal) && ordinal >= 0 && ordinal <= 1)
        SetDragMode(static_cast<fmx::TDragMode>(ordinal));
    if (TryGet(p, "Position", point))
        Position()->SetPoint(point);
    if (TryGet(p, "Scale", point))
        Scale()->SetPoint(point);
    if (TryGet(p, "RotationAngle", point))
        RotationAngle()->SetPoint(point);
    if (TryGetNumber(p, "Width", number))
        SetWidth(static_cast<float>(number));
    if (TryGetNumber(p, "Height", number))
        SetHeight(static_cast<float>(number));
    if (TryGetNumber(p, "Depth", number))
        SetDepth(static_cast<float>(number));
}

// Unlike loading, a null or other kind of definition is passed over without an error.
void TZorvaneTransform::StoreToDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TTransformDef*>(ADef);
    if (def == nullptr)
        return;
    def->SetTransform(LocalMatrix());
    TProperties& p = def->Properties();
    // LoadPropertiesFromDefinition does not read this key back.
    p.AddOrSetValue("ExtendedClassName", TValue::FromString(ClassType()->QualifiedClassName()));
    p.AddOrSetValue("FrustumCullingCheck", TValue::From(FrustumCullingCheck()));
    p.AddOrSetValue("HitTest", TValue::From(HitTest()));
    p.AddOrSetValue("Locked", TValue::From(Locked()));
    p.AddOrSetValue("Opaque", TValue::From(Opaque()));
    p.AddOrSetValue("Opacity", TValue::From(Opacity()));
    p.AddOrSetValue("VisibleContextMenu", TValue::From(VisibleContextMenu()));
    p.AddOrSetValue("TwoSide", TValue::From(TwoSide()));
    p.AddOrSetValue("Visible", TValue::From(Visible()));
    p.AddOrSetValue("ZWrite", TValue::From(ZWrite()));
    // Enums are stored as plain integers, the form TryGetOrdinal accepts on loading.
    p.AddOrSetValue("Projection", TValue::From(static_cast<std::int32_t>(Projection())));
    p.AddOrSetValue("Cursor", TValue::From(static_cast<std::int32_t>(Cursor())));
    p.AddOrSetValue("DragMode", TValue::From(static_cast<std::int32_t>(DragMode())));
    p.AddOrSetValue("Position", TValue::From(Position()->Point()));
    p.AddOrSetValue("Scale", TValue::From(Scale()->Point()));
    p.AddOrSetValue("RotationAngle", TValue::From(RotationAngle()->Point()));
    p.AddOrSetValue("Width", TValue::From(Width()));
    p.AddOrSetValue("Height", TValue::From(Height()));
    p.AddOrSetValue("Depth", TValue::From(Depth()));
}

} // namespace zorvane
