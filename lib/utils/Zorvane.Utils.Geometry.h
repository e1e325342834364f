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
#include <cstdint>
#include <memory>
#include <utility>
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
struct TTriangle;
struct TBVHNode;
struct TBVHGeometry;

using TCornerArray = std::array<TPoint3D, 8>;

// A ray: origin, direction (distances are measured in units of Dir), the caller's end-point
// time T, the time of impact Toi, and a normal that TAABB::Raycast hands on to its result.
struct TRaycastData {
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

struct TRaycastResult {
    float T = 0;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;
};

using PRaycastResult = TRaycastResult*;
using PPoint3D = TPoint3D*;
using PTriangle = TTriangle*;
using PBVHNode = TBVHNode*;
using PBVHGeometry = TBVHGeometry*;

// |a - b| <= 1E-8 * Max(1, Max(|a|, |b|)).
bool NearlyEqual(float a, float b);

struct TAABB {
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

struct TEdge {
    TPoint3D Start;
    TPoint3D Stop;
};

// An oriented box: centre, half extents along the local axes, and the unit local X, Y, Z axes
// as the rows of Orientation.
struct TOBB {
    TPoint3D Position;
    TPoint3D Size;
    TMat3 Orientation;

    static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition, const TMat3& AOrientation)
    {
        return {APosition, ASize, AOrientation};
    }
    // An unturned box of that width, height and depth centred on the origin (as TAABB::Create).
    static TOBB Create(float AWidth, float AHeight, float ADepth);
    // An unturned box of the half extents ASize around APosition.
    static TOBB Create(const TPoint3D& ASize, const TPoint3D& APosition);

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

struct TPlane {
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

struct TLine {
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
    // The same with the triangle's one-sided ray cast; false for no triangle.
    bool TriangleLinetest(const TTriangle* triangle) const;
    float Length() const { return (Start - Stop).Length(); }
    float LengthSq() const;
    TPoint3D GetDirection(bool AInverse) const;
};

// False when the boxes are apart on some axis; boxes that touch overlap.
bool BoxesOverlap(const TAABB& A, const TAABB& B);

// A triangle. No winding is enforced; its normal, wherever one is used, is
// normalise((B - A) x (C - A)), and its ray casts only hit from the side that normal faces.
struct TTriangle {
    TPoint3D A;
    TPoint3D B;
    TPoint3D C;

    static TTriangle Create() { return {}; }
    static TTriangle Create(const TPoint3D& APoint1, const TPoint3D& APoint2, const TPoint3D& APoint3)
    {
        return {APoint1, APoint2, APoint3};
    }

    // A, B, C for 0, 1, 2; any other index raises EAssertionFailed.
    TPoint3D& Points(int AIndex);
    const TPoint3D& Points(int AIndex) const;

    // For a point in the triangle's plane: inside or on an edge.
    bool Contains(const TPoint3D& p) const;
    // Read as Normal . X = Distance.
    TPlane ToPlane() const;
    TAABB ToAABB() const;
    // Edge 0 (A, B), 1 (B, C), 2 (C, A), reversed with AInverse; the zero segment otherwise.
    TLine GetLine(int AIndex, bool AInverse) const;
    // Through the plane, else the nearest of the three edges (ties to the later edge).
    TPoint3D ClosestPoint(const TPoint3D& p) const;
    // By the regions of the triangle's parameter plane.
    TPoint3D ClosestPoint2(const TPoint3D& pSource) const;
    // Rotation about the origin by ARot, then the move by APos.
    void Transform(const TPoint3D& APos, const TMat3& ARot);
    void Transform(const TMatrix3D& AMat);

    // Separating-axis tests; shapes that touch intersect. Against a box: the box's three axes,
    // the triangle's normal and the nine edge cross products. Against a triangle: the two
    // normals and the nine edge cross products (coplanar triangles that lie apart are
    // reported as intersecting: no axis in their plane is tried).
    bool IntersectsWith(const TAABB& AABB) const;
    bool IntersectsWith(const TOBB& OBB) const;
    bool IntersectsWith(const TTriangle& ATriangle) const;
    // The same with axes from SatCrossEdge; a zero axis never separates.
    bool IntersectsWithRobust(const TTriangle& ATriangle) const;
    // (A - B) x (C - D), or for parallel edges an axis perpendicular to A - B in their common
    // plane, or zero.
    static TPoint3D SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D);

    // The weights of A, B and C; each in [0, 1] for a point of the triangle.
    TPoint3D Barycentric(const TPoint3D& p) const;
    TPoint3D Center() const { return (A + B + C) / 3; }

    // The ray parameter of the hit, -1 for a miss. Only rays travelling against the normal hit.
    float Raycast(const TRaycastData& ARay) const;
    // AResult (when given) is zeroed first; a hit fills it with the plane's normal.
    bool Raycast(const TRaycastData& ARay, PRaycastResult AResult) const;
    // The crossings of the triangle's edges with the box and of the box's edges with the
    // triangle's unbounded plane; at most 15.
    bool Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const;
    // The crossings of ATriangle's edges with this triangle.
    bool Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const;
};

// (minimum, maximum) of p . axis over the points of the shape (the eight corners of a box).
std::pair<float, float> GetInterval(const TTriangle& ATriangle, const TPoint3D& AAxis);
std::pair<float, float> GetInterval(const TAABB& AABB, const TPoint3D& AAxis);
std::pair<float, float> GetInterval(const TOBB& OBB, const TPoint3D& AAxis);
// The two intervals on the axis overlap (touching ones do).
bool OverlapOnAxis(const TAABB& AABB, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxis(const TOBB& OBB, const TTriangle& ATriangle, const TPoint3D& AAxis);
bool OverlapOnAxis(const TTriangle& T1, const TTriangle& T2, const TPoint3D& AAxis);
// W . ((V . W) / (W . W)).
TPoint3D ProjectOnto(const TPoint3D& V, const TPoint3D& W);

// A fixed-depth octree over a triangle copy, for ray casts and box queries against a mesh.
// Every node that holds triangles at levels 0 to 2 is cut into its eight octants, so the
// triangles end in leaves at level 3, each listed in every leaf its separating-axis test
// touches. Child k of a node spans the centre c and the node's corner with the signs:
//
//   child   0    1    2    3    4    5    6    7
//   x y z  -+-  ++-  -++  +++  ---  +--  --+  +-+
//
// An octant's outer faces are its parent's own faces, so every level tiles the root box
// exactly and a triangle lying in the root's face still reaches a leaf.
struct TBVHNode {
    // The geometry whose Triangles the indices refer to (not owned).
    TBVHGeometry* Geometry = nullptr;
    TAABB Bounds;
    // Empty, or the eight octants.
    std::vector<TBVHNode> Children;
    std::int32_t NumTriangles = 0;
    // Indices into Geometry->Triangles; empty in every node that has children.
    std::vector<std::int32_t> Triangles;

    static TBVHNode Create(TBVHGeometry* AGeometry);
    bool IntersectsWith(const TAABB& A) const { return BoxesOverlap(Bounds, A); }
    // The deepest node along the first overlapping children (triangles are not consulted).
    bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
    // The hit nearest to the ray's start (by distance, ties to the earlier child or triangle).
    // A ray that misses the box leaves ARes as the box test left it; one that hits the box
    // but no triangle leaves the box's T, Normal and Point with Hit false.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
};

// The triangles of a mesh with their octree. The nodes point back at this record, which
// therefore can be neither copied nor moved.
struct TBVHGeometry {
    // The root; none until BuildBVH.
    std::unique_ptr<TBVHNode> Accelerator;
    std::int32_t NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry() = default;
    // One triangle per whole index triple, its corners in reverse index order (so its normal
    // is the negation of (Q - P) x (R - P) for the vertices P, Q, R in index order), each
    // position transformed by ALocal. A triple with an index beyond the vertices is left out.
    // Missing buffers, fewer than three indices or vertices without positions give no
    // triangles.
    TBVHGeometry(const fmx::TVertexBuffer* AVertexSource, const fmx::TIndexBuffer* AIndexSource,
                 const TMatrix3D& ALocal);
    TBVHGeometry(const TBVHGeometry&) = delete;
    TBVHGeometry& operator=(const TBVHGeometry&) = delete;

    // Without a tree: false with an all-zero result.
    bool Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const;
    // Whether a triangle touches A, and the node that lists it (none without a tree).
    bool IntersectsWith(const TAABB& A) const;
    bool IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const;
    // New mesh data: the corners A, B, C of every triangle in order, indices 0 .. 3n - 1.
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;
};

// Builds the tree; nothing for no geometry, one that has a tree already, or no triangles.
void BuildBVH(PBVHGeometry AGeometry);
// Clears and frees the node; ANode is none afterwards.
void FreeBVHNode(std::unique_ptr<TBVHNode>& ANode);
// Clears the children (recursively), then empties the node's child and triangle lists.
void ClearBVHNode(TBVHNode* ANode);

// (Left, Bottom, Near), (Right, Bottom, Near), (Right, Top, Near), (Left, Top, Near), then the
// same four at Far.
TCornerArray BoundingBoxCorners(const TBoundingBox& ABox);
// The box around the eight corners of ABox transformed by AMat. Computed per axis from the
// matrix terms rather than from eight transformed corners; the result is the same bits.
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMat);

} // namespace zorvane
