#pragma once
// The scene node that carries a transform definition: it loads its local matrix and its
// stored control settings from one and writes them back, and offers its transform as a
// quaternion (Rotation), as Euler angles (Angles) and as a matrix (TransformMatrix).

#include "Fmx.Exceptions.h"
#include "Zorvane.Control.h"

namespace zorvane {

class TTransformDef;

class TZorvaneTransform : public TZorvaneControl {
    FMX_CLASS(TZorvaneTransform, TZorvaneControl)
public:
    explicit TZorvaneTransform(fmx::TComponent* AOwner);

    // The orientation as a quaternion (x, y, z imaginary, w real).
    fmx::TVector3D Rotation() const;
    void SetRotation(const fmx::TVector3D& AValue);
    fmx::TPoint3D Angles() const { return RotationAngle()->Point(); }
    void SetAngles(const fmx::TPoint3D& AValue) { RotationAngle()->SetPoint(AValue); }
    const fmx::TMatrix3D& TransformMatrix() const noexcept { return LocalMatrix(); }
    void SetTransformMatrix(const fmx::TMatrix3D& AValue) { SetLocalTransformMatrix(AValue); }

    // Raises "unexpected definition - no transformdef submitted" for anything but a transform
    // definition.
    void LoadFromDefinition(TCustomDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

    virtual void LoadChildrenFromDefinition(TTransformDef* ADef) = 0;
    virtual void LoadPropertiesFromDefinition(TTransformDef* ADef);
    virtual void SetLocalTransformMatrix(const fmx::TMatrix3D& AMatrix);

protected:
    // The transform's loading, then ADef taken as a TDef (the invalid-cast error for another
    // kind) becomes Def; the node takes the definition's id as qualified name when it has none,
    // and its component name.
    template <class TDef>
    TDef* LoadNodeDefinition(TCustomDef* ADef)
    {
        TZorvaneTransform::LoadFromDefinition(ADef);
        auto* def = dynamic_cast<TDef*>(ADef);
        if (def == nullptr)
            throw fmx::EInvalidCast(fmx::SInvalidCast);
        SetDef(def);
        if (QualifiedName().empty())
            SetQualifiedName(def->Id());
        SetName(def->GetQualifiedComponentName());
        return def;
    }
};

} // namespace zorvane
