#pragma once
// The view volume of a camera as six planes and eight corners. A plain value: copying it
// copies everything.
//
// Corners: 0 ftl, 1 ftr, 2 fbl, 3 fbr, 4 ntl, 5 ntr, 6 nbl, 7 nbr (far/near, top/bottom,
// left/right). Planes, as (nx, ny, nz, w) with unit normals pointing inwards (a point p is
// inside when n.p + w > 0), built from corner triples p1, p2, p3 with n along
// (p2 - p1) x (p3 - p1):
//   0 top    (ntr, ntl, ftl)      3 right (nbr, ntr, fbr)
//   1 bottom (nbl, nbr, fbr)      4 near  (ntl, ntr, nbr)
//   2 left   (ntl, nbl, fbl)      5 far   (ftr, ftl, fbl)

#include <array>
#include <memory>

#include "Fmx.MeshData.h"
#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TBoundingBox;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;

using TFrustumCorners = std::array<TPoint3D, 8>;
using TZorvaneFrustumType = std::array<TVector3D, 6>;

// Plane indices.
inline constexpr int FrustumTop = 0, FrustumBottom = 1, FrustumLeft = 2, FrustumRight = 3, FrustumNear = 4,
                     FrustumFar = 5;

class TZorvaneFrustum {
public:
    TZorvaneFrustum() = default;
    // Direction, up and right from the view matrix (MatrixGetViewVectors; its eye position is
    // not used), position ACamPos, the rest from the projection.
    TZorvaneFrustum(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
    TZorvaneFrustum(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                    const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
    TZorvaneFrustum(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                    const TPoint3D& AUp, const TPoint3D& ARight);

    // Stores the arguments (vectors unchanged, not normalised) and computes the sizes, corners
    // and planes. AFOV is the vertical field of view in degrees, AAspectRatio width / height.
    void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                   const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
    // Position, direction, up and right all from the view matrix.
    void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
    // Field of view, aspect, near and far decoded from a GL-style perspective matrix
    // (depth -1..1, m34 = -1).
    void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                   const TPoint3D& AUp, const TPoint3D& ARight);

    // Divides plane ASide by the length of its normal (no zero check).
    static void NormalizePlane(TZorvaneFrustumType& AFrustum, int ASide);
    void Normalize(int ASide) { NormalizePlane(FPlanes, ASide); }

    // Inside all six planes, strictly. A NaN plane rejects.
    bool IsPointInFrustum(const TPoint3D& APoint) const;
    // APlane: (0, 0, 0, 0) when inside, else the first plane (in plane order) that rejects.
    bool IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const;
    // False when all eight corners of the box lie outside one plane.
    bool IsAABBInFrustum(const TBoundingBox& ABox) const;
    // False as soon as the centre lies at least ARadius outside a plane.
    bool IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const;
    // ASize is half the edge of the cube.
    bool IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const;
    // The box around the eight corners.
    TBoundingBox ToBoundingBox() const;
    // The frustum as lines: vertices ntl, ntr, nbr, nbl, ftl, ftr, fbr, fbl and 48 indices
    // (24 segments). A missing buffer is created (8 positions, 48 16-bit indices); a given one
    // is filled as it is and must hold that many.
    void ToGeometry(std::unique_ptr<fmx::TVertexBuffer>& AVertexBuffer,
                    std::unique_ptr<fmx::TIndexBuffer>& AIndexBuffer) const;

    float FOV() const { return FFOV; }
    float Ratio() const { return FRatio; }
    float NearD() const { return FNearD; }
    float FarD() const { return FFarD; }
    const TPoint3D& Pos() const { return FPos; }
    const TPoint3D& Dir() const { return FDir; }
    const TPoint3D& Up() const { return FUp; }
    const TPoint3D& Right() const { return FRight; }
    float NearH() const { return FNearH; }
    float NearW() const { return FNearW; }
    float FarH() const { return FFarH; }
    float FarW() const { return FFarW; }
    const TFrustumCorners& Corners() const { return FCorners; }
    const TZorvaneFrustumType& Planes() const { return FPlanes; }

private:
    float FFOV = 0;
    float FRatio = 0;
    float FNearD = 0;
    float FFarD = 0;
    TPoint3D FPos;
    TPoint3D FDir;
    TPoint3D FUp;
    TPoint3D FRight;
    float FNearH = 0;
    float FNearW = 0;
    float FFarH = 0;
    float FFarW = 0;
    TFrustumCorners FCorners{};
    TZorvaneFrustumType FPlanes{};
};

} // namespace zorvane
