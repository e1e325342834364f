#pragma once
// A cone (or truncated cone) in unit coordinates: base ring at y = 0, top ring at y = 1.

#include "Zorvane.Primitives.h"

namespace zorvane {

class TZorvaneCone : public TZorvaneMesh {
    FMX_CLASS(TZorvaneCone, TZorvaneMesh)
public:
    explicit TZorvaneCone(fmx::TComponent* AOwner);
    void AfterConstruction() override;
    void Loaded() override;

    // At least 3.
    std::int32_t Sides() const noexcept { return FSides; }
    void SetSides(std::int32_t AValue);
    // At least 1.
    std::int32_t HeightSegments() const noexcept { return FHeightSegments; }
    void SetHeightSegments(std::int32_t AValue);
    // A negative radius becomes 0.0001.
    float BottomRadius() const noexcept { return FBottomRadius; }
    void SetBottomRadius(float AValue);
    float TopRadius() const noexcept { return FTopRadius; }
    void SetTopRadius(float AValue);

    // Builds the geometry into the mesh data and, with AIsStatic (as every property change
    // does), moves it into the static definition.
    void RebuildMesh(bool AIsStatic = true);

protected:
    void Resize3D() override;

private:
    std::int32_t FSides = 16;
    std::int32_t FHeightSegments = 1;
    float FBottomRadius = 0.25f;
    float FTopRadius = 0.05f;
    TPrimitiveRebuild FRebuild;
};

} // namespace zorvane
