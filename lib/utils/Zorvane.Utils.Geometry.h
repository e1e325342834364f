#pragma once
// Value records for collision and picking: axis-aligned and oriented boxes, planes, segments,
// ray and hit records, and the transform of a bounding box. Records own nothing; the
// functions returning arrays return new ones owned by the caller.
//
// A TPlane's Distance has two readings, and each operation uses one of them:
//   constructors, SignedDistance:                Normal . X + Distance = 0
//   Contains, ClosestPoint, IntersectsWith,
//   Raycast (and the triangle's planes):         Normal . X = Distance
// With a non-zero Distance these are two different planes, so a plane is only ever used
// within one of the two groups.

#include <array>
#include <memory>
#include <vector>

#include "Fmx.MeshData.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Utils.Matrices.h"

namespace zorvane {

using fmx::TBoundingBox;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;

struct TOBB;

using TCornerArray = std::array<TPoint3D, 8>;

// A ray: origin, direction (distances are measured in units of Dir), the caller's end-point
// time T, the time of impact Toi, and a normal that TAABB::Raycast hands on to its result.
struct TRaycastData
{
    TPoint3D Start;
    TPoint3D Dir;
    float T = 0;
    float Toi = 0;
    TPoint3D Normal;

    // Start, Dir and T; Toi and Normal stay.
    void _Set(const TPoint3D& StartPoint, const TPoint3D& Direction, float EndPointTime)
    {
        Start = StartPoint;
        Dir = Direction;
        T = EndPointTime;
    }
    TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult
{
    float T = 0;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;
};

using PRaycastResult = TRaycastResult*;
using PPoint3D = TPoint3D*;

// |a - b| <= 1E-8 * Max(1, Max(|a|, |b|)).
bool NearlyEqual(float a, float b);

struct TAABB
{
    TPoint3D Min;
    TPoint3D Max;

    // A box of size (X, Y, Z) centred on the origin.
    static TAABB Create(float X, float Y, float Z);
    static TAABB CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset);
    static TAABB FromMinMax(const TPoint3D& AMin, const TPoint3D& AMax) { return {AMin, AMax}; }
    // Min = (Left, Top, Near), Max = (Right, Bottom, Far).
    static TAABB FromBoundingBox(const TBoundingBox& ABox);

    TAABB Combine(const TAABB& B) const;
    TPoint3D GetSize() const;
    TPoint3D GetExtent() const { return GetSize() / 2; }
    // The centre.
    TPoint3D GetPosition() const { return Min + GetExtent(); }
    // Corner i takes X from Max when bit 0 of i is set, Y when bit 1 is, Z when bit 2 is.
    void GetCorners(TCornerArray& APoints) const;
    // Six face planes as (Normal, Distance); see the table in the source for their orientation.
    void GetPlanes(std::vector<TVector3D>& APlanes) const;
    // Moves Min and Max by APos; ARot is not applied.
    void Transform(const TPoint3D& APos, const TMat3& ARot);
    // Min and Max each transformed as points (only these two corners, not re-sorted: under a
    // rotation the result is no bounding box; TransformBoundingBox is).
    void Transform(const TMatrix3D& AMat);
    TAABB Inflate(float AFactor) const;
    // Starts from the centre and walks the corners, taking one strictly nearer (farther).
    void GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
    void GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const;
    // Bounds included.
    bool Contains(const TPoint3D& Point) const;
    bool Contains(const TAABB& Other) const;
    float SurfaceArea() const;
    // Slab test: the ray parameter of the entry point, of the exit point when the ray starts
    // inside, or -1 for a miss. Direction components nearer zero than 1E-7 are nudged by 1E-7.
    float Raycast(const TRaycastData& ARay) const;
    // On a hit the result's Normal is the ray record's Normal, copied unchanged.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
    // Min with the components taken from Max wherever ANormal's is >= 0 (and the reverse).
    TPoint3D GetVertexP(const TPoint3D& ANormal) const;
    TPoint3D GetVertexN(const TPoint3D& ANormal) const;
};

struct TEdge
{
    TPoint3D Start;
    TPoint3D Stop;
};

// An oriented box: centre, half extents along the local axes, and the unit local X, Y, Z axes
// as the rows of Orientation.
struct TOBB
{
    TPoint3D Position;
    TPoint3D Size;
    TMat3 Orientation;

    static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation)
    {
        return {APosition, ASize, AOrientation};
    }

    // The local axis AIndex (0..2); any other index raises EAssertionFailed.
    PPoint3D GetAxis(int AIndex) { return &Orientation.GetRow(AIndex); }
    bool Contains(const TPoint3D& APoint) const;
    void GetCorners(std::vector<TPoint3D>& AVertices) const;
    std::vector<TEdge> GetEdges() const;
    TAABB GetAABB() const;
    // New mesh data: the eight corners in corner order, indices 0..7.
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;
    TPoint3D ClosestPoint(const TPoint3D& APoint) const;
    // Slab test in box space; -1 for a miss. AResult, when given, is zeroed first and on a hit
    // gets T, the point and, as Normal, the unit vector from the hit point to the centre.
    float Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
    float Raycast(const TRaycastData& ARay) const { return Raycast(ARay, nullptr); }
};

struct TPlane
{
    TPoint3D Normal;
    float Distance = 0;

    static TPlane CreateEmpty() { return {}; }
    // The two values unchanged (the normal is not normalised).
    static TPlane Create(const TPoint3D& ANormal, float ADistance) { return {ANormal, ADistance}; }
    // Through APoint with the normalised ANormal.
    static TPlane Create(const TPoint3D& ANormal, const TPoint3D& APoint);
    // Through three points, normal along (P2 - P1) x (P3 - P1).
    static TPlane Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3);
    static TPlane Create(const TVector3D& AVector) { return {AVector.ToPoint3D(), AVector.W}; }

    TVector3D ToVector3D() const { return {Normal, Distance}; }
    float SignedDistance(const TPoint3D& APoint) const { return Normal.DotProduct(APoint) + Distance; }
    // True on the plane and on its negative side.
    bool Contains(const TPoint3D& p) const;
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool IntersectsWith(const TOBB& AOBB) const;
    // Measured against the box's full size, not its half extent: generous by a factor of two.
    bool IntersectsWith(const TAABB& AAABB) const;
    // True when the two normals are parallel.
    bool IntersectsWith(const TPlane& APlane) const;
    // Rays travelling along the normal or parallel to the plane never hit; -1 for a miss.
    float Raycast(const TRaycastData& ray) const;
    bool Raycast(const TRaycastData& ray, PRaycastResult AResult) const;
};

struct TLine
{
    TPoint3D Start;
    TPoint3D Stop;

    constexpr TLine() = default;
    constexpr TLine(const TPoint3D& A, const TPoint3D& B) : Start(A), Stop(B) {}
    constexpr explicit TLine(const TEdge& AEdge) : Start(AEdge.Start), Stop(AEdge.Stop) {}

    TPoint3D ClosestPoint(const TPoint3D& p) const;
    bool Contains(const TPoint3D& p) const;
    bool SphereLinetest(const TPoint3D& APos, float ARadius) const;
    // The box is hit within the segment's length. A segment wholly inside the box answers
    // false (the ray cast reports the exit point, which lies beyond the segment's end).
    bool AABBLinetest(const TAABB& AABB) const;
    bool OBBLinetest(const TOBB& OBB) const;
    bool OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const;
    float Length() const { return (Start - Stop).Length(); }
    float LengthSq() const;
    TPoint3D GetDirection(bool AInverse) const;
};

// False when the boxes are apart on some axis; boxes that touch overlap.
bool BoxesOverlap(const TAABB& A, const TAABB& B);

// (Left, Bottom, Near), (Right, Bottom, Near), (Right, Top, Near), (Left, Top, Near), then the
// same four at Far.
TCornerArray BoundingBoxCorners(const TBoundingBox& ABox);
// The box around the eight corners of ABox transformed by AMat. Computed per axis from the
// matrix terms rather than from eight transformed corners; the result is the same bits.
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMat);

} // namespace zorvane
