#pragma once
// A torus in the plane y = 0: a ring of radius Radius1 swept by a tube of radius Radius2.

#include "Zorvane.Primitives.h"

namespace zorvane {

class TZorvaneTorus : public TZorvaneMesh {
    FMX_CLASS(TZorvaneTorus, TZorvaneMesh)
public:
    explicit TZorvaneTorus(fmx::TComponent* AOwner);
    void AfterConstruction() override;
    void Loaded() override;

    // Negative radii become 0.0001.
    float Radius1() const noexcept { return FRadius1; }
    void SetRadius1(float AValue);
    float Radius2() const noexcept { return FRadius2; }
    void SetRadius2(float AValue);
    // At least 1.
    std::int32_t RadSegments() const noexcept { return FRadSegments; }
    void SetRadSegments(std::int32_t AValue);
    // At least 3.
    std::int32_t Sides() const noexcept { return FSides; }
    void SetSides(std::int32_t AValue);

    // Builds the geometry into the mesh data and, with AIsStatic (as every property change
    // does), moves it into the static definition.
    void RebuildMesh(bool AIsStatic = true);

protected:
    void Resize3D() override;

private:
    float FRadius1 = 1;
    float FRadius2 = 0.3f;
    std::int32_t FRadSegments = 24;
    std::int32_t FSides = 18;
    TPrimitiveRebuild FRebuild;
};

} // namespace zorvane
