#pragma once
// A subdivided box from -0.5 to 0.5 on every axis, each face in its own colour; the mesh matrix
// maps it onto the node's Width, Height and Depth.

#include "Zorvane.Primitives.h"

namespace zorvane {

class TZorvaneCube : public TZorvaneMesh {
    FMX_CLASS(TZorvaneCube, TZorvaneMesh)
public:
    explicit TZorvaneCube(fmx::TComponent* AOwner);
    void AfterConstruction() override;

    // Never below 1; a value that would make the box too large to build raises and is not kept.
    std::int32_t SubdivisionsWidth() const noexcept { return FSubdivisionsWidth; }
    void SetSubdivisionsWidth(std::int32_t AValue);
    std::int32_t SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    void SetSubdivisionsHeight(std::int32_t AValue);
    std::int32_t SubdivisionsDepth() const noexcept { return FSubdivisionsDepth; }
    void SetSubdivisionsDepth(std::int32_t AValue);

    // Builds the box into the mesh data and, with AIsStatic, moves it into the definition.
    virtual void RebuildMesh(bool AIsStatic);
    void Loaded() override;

protected:
    void Resize3D() override;

private:
    void SetSubdivision(std::int32_t& AField, std::int32_t AValue);

    std::int32_t FSubdivisionsWidth = 1;
    std::int32_t FSubdivisionsHeight = 1;
    std::int32_t FSubdivisionsDepth = 1;
    TPrimitiveRebuild FRebuild;
};

} // namespace zorvane
