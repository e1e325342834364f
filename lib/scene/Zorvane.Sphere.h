#pragma once
// A UV sphere of radius 0.5 around the origin, with a seam column and one pole vertex per
// column at the top.

#include "Zorvane.Primitives.h"

namespace zorvane {

class TZorvaneSphere : public TZorvaneMesh {
    FMX_CLASS(TZorvaneSphere, TZorvaneMesh)
public:
    explicit TZorvaneSphere(fmx::TComponent* AOwner);
    void AfterConstruction() override;
    void Loaded() override;

    // Kept within 3..128.
    std::int32_t SubdivisionsAxes() const noexcept { return FSubdivisionsAxes; }
    void SetSubdivisionsAxes(std::int32_t AValue);
    // Kept within 2..128.
    std::int32_t SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    void SetSubdivisionsHeight(std::int32_t AValue);

    virtual void RebuildMesh(bool AIsStatic);

protected:
    void Resize3D() override;

private:
    std::int32_t FSubdivisionsAxes = 16;
    std::int32_t FSubdivisionsHeight = 12;
    TPrimitiveRebuild FRebuild;
};

} // namespace zorvane
