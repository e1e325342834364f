#pragma once
// A capsule along Y: two half-spheres of Radius joined by a cylinder, sized by the node's own
// Width and Height (the cylinder is Height - 2 * Radius long).

#include "Zorvane.Primitives.h"

namespace zorvane {

class TZorvaneCapsule : public TZorvaneMesh {
    FMX_CLASS(TZorvaneCapsule, TZorvaneMesh)
public:
    explicit TZorvaneCapsule(fmx::TComponent* AOwner);
    void AfterConstruction() override;
    void Loaded() override;

    // Kept within 0.01..1000.
    float Radius() const noexcept { return FRadius; }
    virtual void SetRadius(float AValue);
    // Kept within 1..1024.
    std::int32_t Segments() const noexcept { return FSegments; }
    virtual void SetSegments(std::int32_t AValue);
    std::int32_t Rings() const noexcept { return FRings; }
    virtual void SetRings(std::int32_t AValue);

    // Builds the geometry into the mesh data and, with AIsStatic (as every property change
    // does), moves it into the static definition.
    void RebuildMesh(bool AIsStatic = true);

protected:
    // A new size rebuilds the geometry.
    void Resize3D() override;

private:
    float FRadius = 0.25f;
    std::int32_t FSegments = 32;
    std::int32_t FRings = 8;
    TPrimitiveRebuild FRebuild;
};

// The unit direction of a longitude and latitude in degrees.
fmx::TPoint3D CapsuleSpherePoint(float ALongitude, float ALatitude);

} // namespace zorvane
