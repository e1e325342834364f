/*
 * Geometry primitives for picking and overlap tests: axis-aligned and oriented boxes, planes,
 * segments and triangles, with a bounding-volume tree over a triangle list. Casts return a ray
 * parameter in units of the direction's length, with -1 for a miss; the box casts share one slab
 * walk, and segment tests are ray casts whose hit is checked against the segment's length. Box and
 * triangle overlap uses separating axes on projected intervals. TBVHGeometry collects triangles
 * from mesh buffers, BuildBVH then splits them into octants, and Raycast and IntersectsWith
 * descend that tree. A tree node holds triangle indices, not triangles, so the geometry has to
 * outlive its nodes and keep its address.
 */
#include "Zorvane.Utils.Geometry.h"

#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <span>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.RayCast3D.h"

#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Vectors.h"

namespace zorvane {

namespace {

// The slab walk shared by the box ray casts: the entry parameter, the exit parameter when
// the ray starts inside, -1 when the box lies behind or is missed.
float SlabResult(const float t[6])
{
    // The parameters come in pairs per axis, in either order, because a negative direction swaps
    // the faces. The ray is inside the box from the last entry to the first exit. For a box from
    // -1 to 1, a start at x = -3 and a direction of +X, the X pair is 2 and 4, so the result is 2.
    const float tmin = MaxF(MaxF(MinF(t[0], t[1]), MinF(t[2], t[3])), MinF(t[4], t[5]));
    const float tmax = MinF(MinF(MaxF(t[0], t[1]), MaxF(t[2], t[3])), MaxF(t[4], t[5]));
    // The whole interval lies before the start, so the box is behind the ray.
    if (tmax < 0)
        return -1;
    // The ray leaves one slab before it enters another, so it passes beside the box. Equal values
    // still hit, which a box of zero thickness relies on.
    if (tmin > tmax)
        return -1;
    // A negative entry with a non-negative exit means the start is inside. Returning the exit
    // keeps -1 the only negative result, so callers may compare with it exactly.
    if (tmin < 0)
        return tmax;
    return tmin;
}

} // namespace

// The tolerance grows with the larger magnitude but is never below 1E-8. Comparing a small value
// with 0, as the callers here do to find vanishing lengths and dot products, is therefore an
// absolute test.
bool NearlyEqual(float a, float b)
{
    return std::fabs(a - b) <= 1E-8f * MaxF(1, MaxF(std::fabs(a), std::fabs(b)));
}

// ---- TAABB ------------------------------------------------------------------------------

TAABB TAABB::Create(float X, float Y, float Z)
{
    // X, Y and Z are full extents, so the box reaches half of each to either side of the origin:
    // 2, 4, 6 gives corners (-1, -2, -3) and (1, 2, 3).
    const TPoint3D half = TPoint3D(X, Y, Z) / 2;
    return {-half, half};
}

// AOrigin is the minimum corner, not the centre; AOffset moves both corners and leaves the size
// alone.
TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset)
{
    return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox)
{
    // Top becomes the lower Y bound and Bottom the upper one, matching the pairing
    // TransformBoundingBox uses. Swapping them would turn the box inside out and make Contains
    // fail for every point of a box with height.
    return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

TAABB TAABB::Combine(const TAABB& B) const
{
    return {MinPoint(Min, B.Min), MaxPoint(Max, B.Max)};
}

TPoint3D TAABB::GetSize() const
{
    // The absolute value keeps the size non-negative even when the two corners are not ordered as
    // minimum and maximum.
    return PointAbs(Max - Min);
}

void TAABB::GetCorners(TCornerArray& APoints) const
{
    // Bit 0 of the index selects the X side, bit 1 the Y side and bit 2 the Z side, so corner 5
    // (binary 101) is (Max.X, Min.Y, Max.Z). The triples in GetPlanes depend on this numbering.
    for (int i = 0; i < 8; ++i)
        APoints[i] = {(i & 1) ? Max.X : Min.X, (i & 2) ? Max.Y : Min.Y, (i & 4) ? Max.Z : Min.Z};
}

void TAABB::GetPlanes(std::vector<TVector3D>& APlanes) const
{
    // Face planes from corner triples. Their normals do not all face the same way:
    //   k  corners     face        (Normal, Distance)
    //   0  c3 c1 c0    Z = Min.Z   ((0, 0, -1),  Min.Z)
    //   1  c7 c5 c4    Z = Max.Z   ((0, 0, -1),  Max.Z)
    //   2  c1 c0 c4    Y = Min.Y   ((0, 1, 0),  -Min.Y)
    //   3  c3 c2 c6    Y = Max.Y   ((0, 1, 0),  -Max.Y)
    //   4  c3 c1 c5    X = Max.X   ((-1, 0, 0),  Max.X)
    //   5  c2 c0 c4    X = Min.X   ((-1, 0, 0),  Min.X)
    static constexpr int Triples[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    TCornerArray c;
    GetCorners(c);
    // Any earlier content of APlanes is replaced: the list ends up with exactly six entries, in
    // the order of the table above.
    APlanes.resize(6);
    for (int k = 0; k < 6; ++k)
        APlanes[k] = TPlane::Create(c[Triples[k][0]], c[Triples[k][1]], c[Triples[k][2]]).ToVector3D();
}

void TAABB::Transform(const TPoint3D& APos, const TMat3& ARot)
{
    Min += APos;
    Max += APos;
}

void TAABB::Transform(const TMatrix3D& AMat)
{
    Min = Min * AMat;
    Max = Max * AMat;
}

// AFactor is a distance added on each side, not a scale: a side from 0 to 2 inflated by 0.5 runs
// from -0.5 to 2.5. A negative value shrinks the box and can push the corners past each other.
TAABB TAABB::Inflate(float AFactor) const
{
    const TPoint3D f(AFactor, AFactor, AFactor);
    return {Min - f, Max + f};
}

namespace {

// Starts from the centre and walks the corners, taking each one that `better` prefers.
template <typename Better>
void PickCorner(const TAABB& box, const TPoint3D& APos, TPoint3D& APt, float& ADistance, Better better)
{
    // The centre is the first candidate, so the closest search answers either the centre or a
    // corner, never another point of a face or edge. Both callers pass a strict comparison, so on
    // equal distances the earlier candidate stays.
    APt = box.GetPosition();
    ADistance = (APos - APt).Length();
    TCornerArray c;
    box.GetCorners(c);
    for (const TPoint3D& corner : c) {
        const float d = (APos - corner).Length();
        if (better(d, ADistance)) {
            APt = corner;
            ADistance = d;
        }
    }
}

} // namespace

void TAABB::GetClosestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
    PickCorner(*this, APos, APt, ADistance, [](float d, float best) { return d < best; });
}

void TAABB::GetFarestPointAndDistance(const TPoint3D& APos, TPoint3D& APt, float& ADistance) const
{
    PickCorner(*this, APos, APt, ADistance, [](float d, float best) { return d > best; });
}

// Bounds are inclusive, so a point on a face counts as inside.
bool TAABB::Contains(const TPoint3D& Point) const
{
    return Point.X >= Min.X && Point.Y >= Min.Y && Point.Z >= Min.Z && Point.X <= Max.X && Point.Y <= Max.Y &&
           Point.Z <= Max.Z;
}

// Comparing the two extreme corners is enough because both boxes share the same axes. A box
// contains itself.
bool TAABB::Contains(const TAABB& Other) const
{
    return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Other.Max.X <= Max.X &&
           Other.Max.Y <= Max.Y && Other.Max.Z <= Max.Z;
}

float TAABB::SurfaceArea() const
{
    // Each pair of extents gives two opposite faces: a 1 by 2 by 3 box has 2 * (2 + 3 + 6) = 22.
    const TPoint3D d = Max - Min;
    return 2 * (d.X * d.Y + d.X * d.Z + d.Y * d.Z);
}

float TAABB::Raycast(const TRaycastData& ARay) const
{
    // A zero direction component would divide by zero; nudging it keeps the slab test
    // meaningful for rays along an axis.
    TPoint3D d = ARay.Dir;
    if (IsNearZero(d.X, 1E-7f))
        d.X += 1E-7f;
    if (IsNearZero(d.Y, 1E-7f))
        d.Y += 1E-7f;
    if (IsNearZero(d.Z, 1E-7f))
        d.Z += 1E-7f;
    // Distances to the two faces of each axis, in units of the direction's length. They are left
    // unsorted here because SlabResult orders each pair itself.
    const float t[6] = {(Min.X - ARay.Start.X) / d.X, (Max.X - ARay.Start.X) / d.X, (Min.Y - ARay.Start.Y) / d.Y,
                        (Max.Y - ARay.Start.Y) / d.Y, (Min.Z - ARay.Start.Z) / d.Z, (Max.Z - ARay.Start.Z) / d.Z};
    return SlabResult(t);
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    const float t = Raycast(ARay);
    // T is stored before the hit is judged, so a miss leaves T at -1 with the normal and point
    // cleared.
    ARes.T = t;
    if (t < 0) {
        ARes.Normal = {};
        ARes.Hit = false;
        ARes.Point = {};
        return false;
    }
    ARes.Normal = ARay.Normal;
    ARes.Hit = true;
    // The point uses the ray's own direction, not the nudged one the slab test worked with. For a
    // start inside the box it is the exit point.
    ARes.Point = ARay.Start + ARay.Dir * t;
    return true;
}

// The corner farthest along ANormal, found one axis at a time: a normal of (1, -1, 0) picks
// (Max.X, Min.Y, Max.Z). If even this corner lies behind a plane with that normal, the whole box
// does. A zero component counts as positive.
TPoint3D TAABB::GetVertexP(const TPoint3D& ANormal) const
{
    return {ANormal.X >= 0 ? Max.X : Min.X, ANormal.Y >= 0 ? Max.Y : Min.Y, ANormal.Z >= 0 ? Max.Z : Min.Z};
}

// The corner opposite to the one GetVertexP picks, so the box's extent along the normal runs from
// this corner to that one. The comparisons must stay the same in both, or a zero component would
// break the pairing.
TPoint3D TAABB::GetVertexN(const TPoint3D& ANormal) const
{
    return {ANormal.X >= 0 ? Min.X : Max.X, ANormal.Y >= 0 ? Min.Y : Max.Y, ANormal.Z >= 0 ? Min.Z : Max.Z};
}

// ---- TOBB -------------------------------------------------------------------------------

bool TOBB::Contains(const TPoint3D& APoint) const
{
    const TPoint3D dir = APoint - Position;
    // Size holds half extents: the box reaches from -Size to +Size along each axis around
    // Position. The projections below are true distances only while the orientation's rows have
    // unit length.
    const float s[3] = {Size.X, Size.Y, Size.Z};
    for (int i = 0; i < 3; ++i) {
        const float d = dir.DotProduct(Orientation.GetRow(i));
        if (d > s[i] || d < -s[i])
            return false;
    }
    return true;
}

namespace {

TCornerArray ObbCorners(const TOBB& OBB)
{
    // GetEdges indexes corners by their place in this table, so the order must not change on its
    // own. It also differs from the bit order of TAABB::GetCorners.
    static constexpr float Signs[8][3] = {{1, 1, 1},    {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                          {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const TPoint3D u0 = OBB.Orientation.ex * OBB.Size.X;
    const TPoint3D u1 = OBB.Orientation.ey * OBB.Size.Y;
    const TPoint3D u2 = OBB.Orientation.ez * OBB.Size.Z;
    TCornerArray c;
    for (int i = 0; i < 8; ++i)
        c[i] = OBB.Position + u0 * Signs[i][0] + u1 * Signs[i][1] + u2 * Signs[i][2];
    return c;
}

} // namespace

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const
{
    const TCornerArray c = ObbCorners(*this);
    AVertices.assign(c.begin(), c.end());
}

std::vector<TEdge> TOBB::GetEdges() const
{
    // Each pair joins two corners whose signs differ on exactly one axis. The first four run
    // around the face at -Z of the box's own frame, the next four around the one at +Z, and the
    // last four connect the two faces. For example, 4 (-, -, -) to 5 (+, -, -) is an edge along X.
    static constexpr int Pairs[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                         {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
    std::vector<TPoint3D> c;
    GetCorners(c);
    std::vector<TEdge> edges(12);
    for (int i = 0; i < 12; ++i)
        edges[i] = {c[Pairs[i][0]], c[Pairs[i][1]]};
    return edges;
}

TAABB TOBB::GetAABB() const
{
    std::vector<TPoint3D> c;
    GetCorners(c);
    // Starting from the largest float as the minimum and its negative as the maximum lets the
    // first corner replace both bounds.
    TAABB r{{3.4028235E38f, 3.4028235E38f, 3.4028235E38f}, {-3.4028235E38f, -3.4028235E38f, -3.4028235E38f}};
    for (const TPoint3D& p : c) {
        r.Min = MinPoint(r.Min, p);
        r.Max = MaxPoint(r.Max, p);
    }
    return r;
}

std::unique_ptr<fmx::TMeshData> TOBB::ToMeshData() const
{
    std::vector<TPoint3D> c;
    GetCorners(c);
    auto mesh = std::make_unique<fmx::TMeshData>();
    auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 8);
    auto indices = std::make_unique<fmx::TIndexBuffer>(8);
    for (int i = 0; i < 8; ++i) {
        vertices->SetVertices(i, c[i]);
        indices->SetIndices(i, std::uint32_t(i));
    }
    mesh->SwapVertexBuffer(std::move(vertices));
    mesh->SwapIndexBuffer(std::move(indices));
    return mesh;
}

// Walks from the centre along each axis by the point's projection, limited to the half extent.
// With orthonormal axes a point inside the box comes back as itself, and one outside lands on the
// nearest surface point.
TPoint3D TOBB::ClosestPoint(const TPoint3D& APoint) const
{
    const TPoint3D dir = APoint - Position;
    const float s[3] = {Size.X, Size.Y, Size.Z};
    TPoint3D r = Position;
    for (int i = 0; i < 3; ++i) {
        const TPoint3D& axis = Orientation.GetRow(i);
        r += axis * ClampSingle(dir.DotProduct(axis), -s[i], s[i]);
    }
    return r;
}

TOBB TOBB::Create(float AWidth, float AHeight, float ADepth)
{
    // Here the arguments are full extents and get halved; the overload taking a size and a
    // position stores its size as half extents unchanged.
    return Create(TPoint3D(AWidth, AHeight, ADepth) / 2, TPoint3D());
}

TOBB TOBB::Create(const TPoint3D& ASize, const TPoint3D& APosition)
{
    return {APosition, ASize, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1)};
}

float TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
    // The result is cleared first, so each early return below leaves it without a hit.
    if (AResult)
        *AResult = {};
    // From the ray's start to the box's centre. Projected on an axis it gives e, and the two faces
    // then lie at e + s and e - s from the start.
    const TPoint3D p = Position - ARay.Start;
    const float s[3] = {Size.X, Size.Y, Size.Z};
    float t[6];
    for (int i = 0; i < 3; ++i) {
        const TPoint3D& axis = Orientation.GetRow(i);
        float f = axis.DotProduct(ARay.Dir);
        const float e = axis.DotProduct(p);
        if (NearlyEqual(f, 0)) {
            // Parallel to this slab: outside it the ray can never enter.
            if (-e - s[i] > 0 || -e + s[i] < 0)
                return -1;
            // The start lies between this axis's faces, so the slab must not limit the hit. The
            // small divisor avoids dividing by zero and yields a wide interval: e = 0 and s = 1
            // give -100000 to 100000.
            f = 1E-5f;
        }
        t[2 * i] = (e + s[i]) / f;
        t[2 * i + 1] = (e - s[i]) / f;
    }
    const float result = SlabResult(t);
    if (result == -1)
        return -1;
    if (AResult) {
        AResult->T = result;
        AResult->Hit = true;
        AResult->Point = ARay.Start + ARay.Dir * result;
        AResult->Normal = (Position - AResult->Point).Normalize();
    }
    return result;
}

// ---- TPlane -----------------------------------------------------------------------------

TPlane TPlane::Create(const TPoint3D& ANormal, const TPoint3D& APoint)
{
    const TPoint3D n = ANormal.Normalize();
    return {n, -APoint.DotProduct(n)};
}

TPlane TPlane::Create(const TPoint3D& P1, const TPoint3D& P2, const TPoint3D& P3)
{
    const TPoint3D n = (P2 - P1).CrossProduct(P3 - P1).Normalize();
    return {n, -P1.DotProduct(n)};
}

bool TPlane::Contains(const TPoint3D& p) const
{
    return Normal.DotProduct(p) - Distance < 1E-8f;
}

TPoint3D TPlane::ClosestPoint(const TPoint3D& p) const
{
    // Steps back along the normal by the signed distance, which needs a unit normal. With normal
    // (0, 0, 1), Distance 2 and p = (1, 1, 5) the step is 3 and the answer (1, 1, 2).
    return p - Normal * (Normal.DotProduct(p) - Distance);
}

bool TPlane::IntersectsWith(const TOBB& AOBB) const
{
    // The box's reach along the normal: the sum of its half extents, each weighted by how far its
    // axis leans along the normal. The plane cuts the box when the centre is no farther from it
    // than that, and touching counts.
    const float r = AOBB.Size.X * std::fabs(Normal.DotProduct(AOBB.Orientation.ex)) +
                    AOBB.Size.Y * std::fabs(Normal.DotProduct(AOBB.Orientation.ey)) +
                    AOBB.Size.Z * std::fabs(Normal.DotProduct(AOBB.Orientation.ez));
    return std::fabs(Normal.DotProduct(AOBB.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB& AAABB) const
{
    const TPoint3D c = AAABB.GetPosition();
    const TPoint3D s = AAABB.GetSize();
    const float r = s.X * std::fabs(Normal.X) + s.Y * std::fabs(Normal.Y) + s.Z * std::fabs(Normal.Z);
    return std::fabs(Normal.DotProduct(c) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane& APlane) const
{
    const TPoint3D d = Normal.CrossProduct(APlane.Normal);
    return std::fabs(d.DotProduct(d)) < 1E-8f;
}

float TPlane::Raycast(const TRaycastData& ray) const
{
    // Only rays running against the normal can hit. Parallel rays and rays from the back are
    // misses, so this cast is one-sided, and the triangle casts built on it are too.
    const float nd = ray.Dir.DotProduct(Normal);
    if (nd >= 0)
        return -1;
    // With normal (0, 0, 1), Distance 0, a start at z = 5 and direction (0, 0, -1), nd is -1 and t
    // is (0 - 5) / -1 = 5. A negative t means the plane lies behind the start.
    const float t = (Distance - ray.Start.DotProduct(Normal)) / nd;
    return t >= 0 ? t : -1;
}

bool TPlane::Raycast(const TRaycastData& ray, PRaycastResult AResult) const
{
    if (AResult)
        *AResult = {};
    const float t = Raycast(ray);
    if (t == -1)
        return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = ray.Start + ray.Dir * t;
        AResult->Normal = Normal.Normalize();
    }
    return true;
}

// ---- TLine ------------------------------------------------------------------------------

TPoint3D TLine::ClosestPoint(const TPoint3D& p) const
{
    const TPoint3D d = Stop - Start;
    // The parameter is 0 at Start and 1 at Stop, and clamping it keeps the answer on the segment.
    // Start and Stop must differ, since the squared length is the divisor.
    const float t = (p - Start).DotProduct(d) / d.DotProduct(d);
    return Start + d * ClampSingle(t, 0, 1);
}

bool TLine::Contains(const TPoint3D& p) const
{
    // The limit applies to the squared distance, so points within about 1E-4 of the segment count
    // as on it.
    return PointLengthSq(ClosestPoint(p) - p) < 1E-8f;
}

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const
{
    // Comparing squares avoids a square root; a sphere that just touches the segment counts.
    return ARadius * ARadius >= PointLengthSq(APos - ClosestPoint(APos));
}

namespace {

// The segment's tests cast a ray from Start along the unit direction and ask whether the hit
// lies within the segment's length.
TRaycastData SegmentRay(const TLine& ALine)
{
    TRaycastData r;
    r.Start = ALine.Start;
    // The unit direction makes the ray parameter a plain distance, which WithinSegment relies on.
    r.Dir = (ALine.Stop - ALine.Start).Normalize();
    return r;
}

bool WithinSegment(const TLine& ALine, float t)
{
    // The sign has to be tested too: a miss of -1 squares to 1 and would otherwise pass for each
    // segment of length 1 or more.
    return t >= 0 && ALine.LengthSq() >= t * t;
}

} // namespace

bool TLine::AABBLinetest(const TAABB& AABB) const
{
    return WithinSegment(*this, AABB.Raycast(SegmentRay(*this)));
}

bool TLine::OBBLinetest(const TOBB& OBB) const
{
    return OBBLinetest(OBB, nullptr);
}

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const
{
    // AResult describes the hit of the whole ray. It can hold a hit beyond Stop while the return
    // value is false, so only the return value tells whether the segment itself reaches the box.
    return WithinSegment(*this, OBB.Raycast(SegmentRay(*this), AResult));
}

float TLine::LengthSq() const
{
    return PointLengthSq(Start - Stop);
}

// A null triangle gives false. The cast runs from Start towards Stop only, and hits only a
// triangle whose normal faces against that direction.
bool TLine::TriangleLinetest(const TTriangle* triangle) const
{
    return triangle && WithinSegment(*this, triangle->Raycast(SegmentRay(*this)));
}

TPoint3D TLine::GetDirection(bool AInverse) const
{
    return AInverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

// ---- Free functions ---------------------------------------------------------------------

bool BoxesOverlap(const TAABB& A, const TAABB& B)
{
    // One axis with a gap is enough to separate the boxes. The comparisons are strict, so boxes
    // that merely share a face overlap.
    if (B.Min.X > A.Max.X || A.Min.X > B.Max.X)
        return false;
    if (B.Min.Y > A.Max.Y || A.Min.Y > B.Max.Y)
        return false;
    if (B.Min.Z > A.Max.Z || A.Min.Z > B.Max.Z)
        return false;
    return true;
}

TCornerArray BoundingBoxCorners(const TBoundingBox& ABox)
{
    // Corners 0 to 3 go around the near face and 4 to 7 around the far one in the same order, so
    // adding 4 gives the same corner on the far side.
    return {TPoint3D(ABox.Left, ABox.Bottom, ABox.Near), TPoint3D(ABox.Right, ABox.Bottom, ABox.Near),
            TPoint3D(ABox.Right, ABox.Top, ABox.Near),   TPoint3D(ABox.Left, ABox.Top, ABox.Near),
            TPoint3D(ABox.Left, ABox.Bottom, ABox.Far),  TPoint3D(ABox.Right, ABox.Bottom, ABox.Far),
            TPoint3D(ABox.Right, ABox.Top, ABox.Far),    TPoint3D(ABox.Left, ABox.Top, ABox.Far)};
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMat)
{
    // A transformed corner's coordinate j is x*m1j + y*m2j + z*m3j + m4j, where x, y and z
    // each come from one of two bounds independently. Its least value over the eight corners
    // is therefore the sum of the least terms, added in the same order as the point transform;
    // since rounding is monotonic this sum is exactly the least corner's value (and likewise
    // for the greatest), so the box equals the one around the eight transformed corners.
    TBoundingBox r;
    // Pointers to the lower and upper bound of each axis, so that one loop can fill all three. Top
    // and Near are lower bounds here.
    float* lo[3] = {&r.Left, &r.Top, &r.Near};
    float* hi[3] = {&r.Right, &r.Bottom, &r.Far};
    for (int j = 0; j < 3; ++j) {
        // Taking the smaller and larger term afterwards keeps the bounds ordered when a matrix
        // entry is negative: Left 0, Right 2 and an entry of -1 contribute -2 to the lower bound
        // and 0 to the upper one.
        const float x0 = ABox.Left * AMat.M[0][j], x1 = ABox.Right * AMat.M[0][j];
        const float y0 = ABox.Top * AMat.M[1][j], y1 = ABox.Bottom * AMat.M[1][j];
        const float z0 = ABox.Near * AMat.M[2][j], z1 = ABox.Far * AMat.M[2][j];
        *lo[j] = MinF(x0, x1) + MinF(y0, y1) + MinF(z0, z1) + AMat.M[3][j];
        *hi[j] = MaxF(x0, x1) + MaxF(y0, y1) + MaxF(z0, z1) + AMat.M[3][j];
    }
    return r;
}

// ---- TTriangle --------------------------------------------------------------------------

TPoint3D& TTriangle::Points(int AIndex)
{
    // The cast to const selects the other overload, which holds the index check; without it this
    // method would call itself forever.
    return const_cast<TPoint3D&>(static_cast<const TTriangle*>(this)->Points(AIndex));
}

const TPoint3D& TTriangle::Points(int AIndex) const
{
    switch (AIndex) {
    case 0: return A;
    case 1: return B;
    case 2: return C;
    }
    throw fmx::EAssertionFailed(fmx::Format("TTriangle.Points: index %d out of range 0..2", AIndex));
}

bool TTriangle::Contains(const TPoint3D& p) const
{
    // The three cross products are the normals of the triangles p forms with each edge. They point
    // the same way while p is on the inner side of all three edges. ClosestPoint projects its
    // point onto the plane before asking.
    const TPoint3D a = A - p;
    const TPoint3D b = B - p;
    const TPoint3D c = C - p;
    const TPoint3D u = b.CrossProduct(c);
    const TPoint3D v = c.CrossProduct(a);
    const TPoint3D w = a.CrossProduct(b);
    // All three turn the same way. The third comparison matters when u is zero, for a point
    // on the line through B and C: without it every such point, also one beyond B or C,
    // would count as inside.
    return !(u.DotProduct(v) < 0 || u.DotProduct(w) < 0 || v.DotProduct(w) < 0);
}

TPlane TTriangle::ToPlane() const
{
    const TPoint3D n = (B - A).CrossProduct(C - A).Normalize();
    // Distance is the normal's dot product with a point of the plane, the form that TPlane's
    // ClosestPoint and Raycast subtract.
    return {n, n.DotProduct(A)};
}

TAABB TTriangle::ToAABB() const
{
    return {MinPoint(MinPoint(A, B), C), MaxPoint(MaxPoint(A, B), C)};
}

TLine TTriangle::GetLine(int AIndex, bool AInverse) const
{
    TLine line;
    switch (AIndex) {
    case 0: line = {A, B}; break;
    case 1: line = {B, C}; break;
    case 2: line = {C, A}; break;
    // An index outside 0 to 2 gives a default line, whereas Points throws for it.
    default: return {};
    }
    if (AInverse)
        std::swap(line.Start, line.Stop);
    return line;
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D& p) const
{
    // When the projection falls inside the triangle, no point of it is nearer. Otherwise the
    // answer lies on the border, so the nearest point of each edge is compared.
    const TPoint3D q = ToPlane().ClosestPoint(p);
    if (Contains(q))
        return q;
    const TPoint3D c1 = TLine(A, B).ClosestPoint(p);
    const TPoint3D c2 = TLine(B, C).ClosestPoint(p);
    const TPoint3D c3 = TLine(C, A).ClosestPoint(p);
    const float d1 = PointLengthSq(p - c1);
    const float d2 = PointLengthSq(p - c2);
    const float d3 = PointLengthSq(p - c3);
    // The nearest, a tie going to the later edge. (Asking for c1 strictly nearer than both
    // others, then c2 likewise, else c3, answers c3 when c1 and c2 tie at the shared vertex B
    // although c3 is farther.)
    if (d3 <= d1 && d3 <= d2)
        return c3;
    if (d2 <= d1)
        return c2;
    return c1;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D& pSource) const
{
    // The point A + s.e0 + t.e1 nearest to pSource, region by region of the (s, t) plane.
    const TPoint3D e0 = B - A;
    const TPoint3D e1 = C - A;
    const TPoint3D q = A - pSource;
    const float a = e0.DotProduct(e0);
    const float b = e0.DotProduct(e1);
    const float c = e1.DotProduct(e1);
    const float d = e0.DotProduct(q);
    const float e = e1.DotProduct(q);
    // s and t below are still multiplied by det, so the region can be chosen without a division.
    // For A at the origin, B = (1, 0, 0), C = (0, 1, 0) and a source of (0.25, 0.25, 1), d and e
    // are -0.25, det is 1 and s and t are both 0.25: the interior branch answers (0.25, 0.25, 0).
    const float det = a * c - b * b;
    float s = b * e - c * d;
    float t = b * d - a * e;
    const auto clamp = [](float x) { return ClampSingle(x, 0, 1); };
    // Across the edge B-C: the parameter along it.
    const auto onEdgeBC = [&] {
        // s = 1 is B and s = 0 is C. The divisor is the squared length of the edge B-C, and
        // clamping stops at its ends.
        s = clamp((c + e - b - d) / (a - 2 * b + c));
        t = 1 - s;
    };
    // The sum below det means the point lies on A's side of the line through B and C; from det on,
    // that edge or a corner of it can be the nearest part.
    if (s + t < det) {
        if (s < 0) {
            // Beyond corner A both edges meeting there are candidates. A negative d means that
            // moving along e0 still brings the point nearer, so edge A-B is taken; otherwise edge
            // A-C is.
            if (t < 0 && d < 0) {
                s = clamp(-d / a);
                t = 0;
            } else {
                s = 0;
                t = clamp(-e / c);
            }
        } else if (t < 0) {
            s = clamp(-d / a);
            t = 0;
        } else {
            // Inside the triangle, and only here, the scaled values are turned into real
            // parameters.
            s /= det;
            t /= det;
        }
    } else if (s < 0) {
        // Beyond corner C the answer may be on either edge that meets there: this asks whether
        // moving from C towards B reduces the distance, and otherwise stays on edge A-C.
        if (c + e > b + d) {
            onEdgeBC();
        } else {
            s = 0;
            t = clamp(-e / c);
        }
    } else if (t < 0) {
        if (a + d > b + e) {
            onEdgeBC();
        } else {
            // Beyond edge A-B, the parameter along e0 (the -e / c of edge A-C would answer A
            // for points beyond B).
            s = clamp(-d / a);
            t = 0;
        }
    } else {
        onEdgeBC();
    }
    return A + e0 * s + e1 * t;
}

void TTriangle::Transform(const TPoint3D& APos, const TMat3& ARot)
{
    // Points are multiplied as row vectors, so the left matrix acts first: the triangle is rotated
    // about the origin and then moved. Swapping the factors would rotate the translation as well.
    Transform(ARot.ToMatrix3D() * TMatrix3D::CreateTranslation(APos));
}

void TTriangle::Transform(const TMatrix3D& AMat)
{
    A = A * AMat;
    B = B * AMat;
    C = C * AMat;
}

namespace {

std::pair<float, float> IntervalOf(std::span<const TPoint3D> APoints, const TPoint3D& AAxis)
{
    // Starting from the first point needs no sentinel values but requires at least one point. The
    // axis need not have unit length: both shapes of a test are projected on the same axis, so
    // their intervals are scaled alike.
    float lo = APoints[0].DotProduct(AAxis);
    float hi = lo;
    for (std::size_t i = 1; i < APoints.size(); ++i) {
        const float v = APoints[i].DotProduct(AAxis);
        lo = MinF(lo, v);
        hi = MaxF(hi, v);
    }
    return {lo, hi};
}

bool IntervalsOverlap(const std::pair<float, float>& X, const std::pair<float, float>& Y)
{
    // Intervals that only touch still overlap, so shapes in contact count as intersecting.
    return X.second >= Y.first && Y.second >= X.first;
}

TCornerArray AabbCorners(const TAABB& AABB)
{
    TCornerArray c;
    AABB.GetCorners(c);
    return c;
}

// The box-triangle test over the box's eight corners and its three axes U.
bool BoxTriangleSat(const TCornerArray& ABox, const TPoint3D (&U)[3], const TTriangle& T)
{
    const TPoint3D points[3] = {T.A, T.B, T.C};
    // The edges run head to tail around the triangle, so the cross product of the first two is its
    // normal.
    const TPoint3D f[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
    const auto overlaps = [&](const TPoint3D& axis) {
        return IntervalsOverlap(IntervalOf(ABox, axis), IntervalOf(points, axis));
    };
    // Thirteen axes in all: three box axes, the triangle's normal, and nine crosses of a box axis
    // with an edge. A single axis with a gap proves the shapes apart; only when none has one do
    // they intersect.
    for (const TPoint3D& u : U)
        if (!overlaps(u))
            return false;
    if (!overlaps(f[0].CrossProduct(f[1])))
        return false;
    // An edge parallel to a box axis gives a zero cross product. Both intervals then collapse to 0
    // and overlap, so such an axis never separates the shapes.
    for (const TPoint3D& u : U)
        for (const TPoint3D& edge : f)
            if (!overlaps(u.CrossProduct(edge)))
                return false;
    return true;
}

} // namespace

std::pair<float, float> GetInterval(const TTriangle& ATriangle, const TPoint3D& AAxis)
{
    const TPoint3D points[3] = {ATriangle.A, ATriangle.B, ATriangle.C};
    return IntervalOf(points, AAxis);
}

std::pair<float, float> GetInterval(const TAABB& AABB, const TPoint3D& AAxis)
{
    return IntervalOf(AabbCorners(AABB), AAxis);
}

std::pair<float, float> GetInterval(const TOBB& OBB, const TPoint3D& AAxis)
{
    return IntervalOf(ObbCorners(OBB), AAxis);
}

bool OverlapOnAxis(const TAABB& AABB, const TTriangle& ATriangle, const TPoint3D& AAxis)
{
    return IntervalsOverlap(GetInterval(AABB, AAxis), GetInterval(ATriangle, AAxis));
}

bool OverlapOnAxis(const TOBB& OBB, const TTriangle& ATriangle, const TPoint3D& AAxis)
{
    return IntervalsOverlap(GetInterval(OBB, AAxis), GetInterval(ATriangle, AAxis));
}

bool OverlapOnAxis(const TTriangle& T1, const TTriangle& T2, const TPoint3D& AAxis)
{
    return IntervalsOverlap(GetInterval(T1, AAxis), GetInterval(T2, AAxis));
}

TPoint3D ProjectOnto(const TPoint3D& V, const TPoint3D& W)
{
    // The part of V that runs along W. Dividing by W's squared length means W need not be a unit
    // vector, but it must not be zero: V = (3, 4, 0) and W = (2, 0, 0) give 6 / 4 = 1.5 and so (3,
    // 0, 0).
    return W * (V.DotProduct(W) / W.DotProduct(W));
}

bool TTriangle::IntersectsWith(const TAABB& AABB) const
{
    static constexpr TPoint3D Axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return BoxTriangleSat(AabbCorners(AABB), Axes, *this);
}

bool TTriangle::IntersectsWith(const TOBB& OBB) const
{
    const TPoint3D axes[3] = {OBB.Orientation.ex, OBB.Orientation.ey, OBB.Orientation.ez};
    return BoxTriangleSat(ObbCorners(OBB), axes, *this);
}

bool TTriangle::IntersectsWith(const TTriangle& ATriangle) const
{
    const TPoint3D f[3] = {B - A, C - B, A - C};
    const TPoint3D g[3] = {ATriangle.B - ATriangle.A, ATriangle.C - ATriangle.B, ATriangle.A - ATriangle.C};
    // Eleven axes: the normal of each triangle, then the nine crosses of one triangle's edges with
    // the other's.
    if (!OverlapOnAxis(*this, ATriangle, f[0].CrossProduct(f[1])))
        return false;
    if (!OverlapOnAxis(*this, ATriangle, g[0].CrossProduct(g[1])))
        return false;
    for (const TPoint3D& gi : g)
        for (const TPoint3D& fj : f)
            if (!OverlapOnAxis(*this, ATriangle, gi.CrossProduct(fj)))
                return false;
    return true;
}

bool TTriangle::IntersectsWithRobust(const TTriangle& ATriangle) const
{
    // An axis separates only if it has a usable length. SatCrossEdge returns a zero vector when it
    // finds no axis, and that must not be taken as proof of a gap.
    const auto separates = [&](const TPoint3D& axis) {
        return !OverlapOnAxis(*this, ATriangle, axis) && !NearlyEqual(PointLengthSq(axis), 0);
    };
    if (separates(SatCrossEdge(A, B, B, C)))
        return false;
    const TTriangle& t = ATriangle;
    if (separates(SatCrossEdge(t.A, t.B, t.B, t.C)))
        return false;
    const TPoint3D outer[3][2] = {{t.A, t.B}, {t.B, t.C}, {t.C, t.A}};
    const TPoint3D inner[3][2] = {{A, B}, {B, C}, {C, A}};
    for (const auto& p : outer)
        for (const auto& q : inner)
            if (separates(SatCrossEdge(p[0], p[1], q[0], q[1])))
                return false;
    return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C, const TPoint3D& D)
{
    const TPoint3D ab = A - B;
    TPoint3D r = ab.CrossProduct(C - D);
    // The plain cross product serves unless the edges are parallel or one of them has no length.
    if (!NearlyEqual(PointLengthSq(r), 0))
        return r;
    // Parallel edges: an axis perpendicular to them in the plane they span.
    r = ab.CrossProduct(ab.CrossProduct(C - A));
    if (!NearlyEqual(PointLengthSq(r), 0))
        return r;
    // Both attempts vanished, as when the two edges lie on one line; the caller ignores this zero
    // axis.
    return {};
}

TPoint3D TTriangle::Barycentric(const TPoint3D& p) const
{
    const TPoint3D ap = p - A, bp = p - B, cp = p - C;
    const TPoint3D ab = B - A, ac = C - A, bc = C - B, cb = B - C, ca = A - C;
    // v is the part of A-B perpendicular to the edge B-C, so wA falls from 1 at A to 0 on that
    // edge. For A at the origin, B = (1, 0, 0), C = (0, 1, 0) and p = (0.5, 0.5, 0), v is (0.5,
    // 0.5, 0) and wA = 1 - 0.5 / 0.5 = 0. The other two weights follow the same pattern around the
    // triangle.
    TPoint3D v = ab - ProjectOnto(ab, cb);
    const float wA = 1 - v.DotProduct(ap) / v.DotProduct(ab);
    v = bc - ProjectOnto(bc, ac);
    const float wB = 1 - v.DotProduct(bp) / v.DotProduct(bc);
    v = ca - ProjectOnto(ca, ab);
    const float wC = 1 - v.DotProduct(cp) / v.DotProduct(ca);
    return {wA, wB, wC};
}

float TTriangle::Raycast(const TRaycastData& ARay) const
{
    TRaycastResult r;
    return Raycast(ARay, &r) ? r.T : -1;
}

bool TTriangle::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
    if (AResult)
        *AResult = {};
    const TPlane plane = ToPlane();
    // The plane supplies the parameter and rejects rays from the back; the intersection call
    // further down only decides whether the hit lies inside the edges, and its own parameter is
    // not used.
    const float t = plane.Raycast(ARay);
    if (t < 0)
        return false;
    const TPoint3D h = ARay.Start + ARay.Dir * t;
    // Inside the edges, edges included: decided in the ray's own frame, where two triangles
    // that share an edge judge it alike (weights computed per triangle can put a point of the
    // edge outside both).
    float crossing = 0;
    if (!fmx::RayCastTriangleIntersect(ARay.Start, ARay.Dir, A, B, C, crossing))
        return false;
    if (AResult) {
        AResult->T = t;
        AResult->Hit = true;
        AResult->Point = h;
        AResult->Normal = plane.Normal;
    }
    return true;
}

namespace {

// A segment's crossing as the ray from one end, else from the other; `hits` casts the ray and
// judges the result against the segment's length.
template <typename Hits>
bool SegmentCrossing(const TLine& ALine, TRaycastResult& r, Hits hits)
{
    TRaycastData ray;
    ray.Start = ALine.Start;
    ray.Dir = ALine.GetDirection(false);
    if (hits(ray, r))
        return true;
    // Plane and triangle casts hit only against the normal, so a segment crossing the other way is
    // found only by this reversed ray. T then counts from Stop.
    ray.Start = ALine.Stop;
    ray.Dir = ALine.GetDirection(true);
    return hits(ray, r);
}

} // namespace

bool TTriangle::Raycast(const TOBB& OBB, std::vector<TRaycastResult>& AResult) const
{
    // Room for the most hits there can be, one for each of the triangle's 3 edges and the box's
    // 12. The list is cut to the number found at the end.
    AResult.assign(15, {});
    std::size_t n = 0;
    for (int j = 0; j < 3; ++j) {
        const TLine line = GetLine(j, false);
        const float length = line.Length();
        TRaycastResult r;
        if (SegmentCrossing(line, r, [&](const TRaycastData& ray, TRaycastResult& res) {
                return OBB.Raycast(ray, &res) > 0 && res.Hit && length >= res.T;
            }))
            AResult[n++] = r;
    }
    const TPlane plane = ToPlane();
    for (const TEdge& edge : OBB.GetEdges()) {
        const TLine line(edge);
        const float length = line.Length();
        TRaycastResult r;
        if (SegmentCrossing(line, r, [&](const TRaycastData& ray, TRaycastResult& res) {
                return plane.Raycast(ray, &res) && res.Hit && length > res.T;
            }))
            AResult[n++] = r;
    }
    AResult.resize(n);
    return n > 0;
}

bool TTriangle::Raycast(const TTriangle& ATriangle, std::vector<TRaycastResult>& AResult) const
{
    AResult.assign(15, {});
    std::size_t n = 0;
    for (int j = 0; j < 3; ++j) {
        const TLine line = ATriangle.GetLine(j, false);
        const float length = line.Length();
        TRaycastResult r;
        if (SegmentCrossing(line, r, [&](const TRaycastData& ray, TRaycastResult& res) {
                // The direction has unit length, so T compares directly with the segment's length,
                // and a crossing exactly at the far end counts.
                return Raycast(ray, &res) && res.Hit && length >= res.T;
            }))
            AResult[n++] = r;
    }
    AResult.resize(n);
    return n > 0;
}

// ---- Bounding-volume hierarchy ----------------------------------------------------------

namespace {

// Child k of a node: the box between the centre and the node's own corner on the sides the
// signs name, so that the octants share the parent's faces exactly. (A corner computed as
// centre +- half the size can fall an ulp short of the face in single precision.)
TAABB Octant(const TAABB& ABounds, int k)
{
    static constexpr bool PlusX[8] = {false, true, false, true, false, true, false, true};
    static constexpr bool PlusY[8] = {true, true, true, true, false, false, false, false};
    static constexpr bool PlusZ[8] = {false, false, true, true, false, false, true, true};
    const TPoint3D c = ABounds.GetPosition();
    const TPoint3D corner(PlusX[k] ? ABounds.Max.X : ABounds.Min.X, PlusY[k] ? ABounds.Max.Y : ABounds.Min.Y,
                          PlusZ[k] ? ABounds.Max.Z : ABounds.Min.Z);
    // The corner may lie on either side of the centre, so minimum and maximum are sorted per axis.
    // In a box from 0 to 2, child 0 takes the corner (0, 2, 0) and spans (0, 1, 0) to (1, 2, 1).
    return {MinPoint(c, corner), MaxPoint(c, corner)};
}

void SplitBVHNode(TBVHNode& ANode, const TBVHGeometry& AGeometry, int ADepth)
{
    // A depth of 1 is a leaf and keeps its triangles. The depth must start at 1 or more, since a
    // smaller value never meets this stop.
    if (ADepth - 1 == 0)
        return;
    if (ANode.Children.empty() && ANode.NumTriangles > 0) {
        ANode.Children.resize(8);
        for (int k = 0; k < 8; ++k)
            ANode.Children[k].Bounds = Octant(ANode.Bounds, k);
    }
    if (ANode.Children.empty() || ANode.NumTriangles == 0)
        return;
    // A triangle goes to each child it touches, so one crossing the centre is listed several
    // times. Searches may test it more than once, but none of the children it reaches can miss it.
    for (TBVHNode& child : ANode.Children) {
        child.Geometry = ANode.Geometry;
        for (std::int32_t k = 0; k < ANode.NumTriangles; ++k) {
            const std::int32_t index = ANode.Triangles[static_cast<std::size_t>(k)];
            if (AGeometry.Triangles[static_cast<std::size_t>(index)].IntersectsWith(child.Bounds))
                child.Triangles.push_back(index);
        }
        child.Triangles.shrink_to_fit();
        child.NumTriangles = static_cast<std::int32_t>(child.Triangles.size());
    }
    // The triangles now live in the children only, which is why a search can treat a count of 0
    // together with no children as an empty leaf. Swapping with an empty vector releases the
    // memory that clear would keep.
    ANode.NumTriangles = 0;
    std::vector<std::int32_t>().swap(ANode.Triangles);
    for (TBVHNode& child : ANode.Children)
        SplitBVHNode(child, AGeometry, ADepth - 1);
}

} // namespace

TBVHNode TBVHNode::Create(TBVHGeometry* AGeometry)
{
    TBVHNode node;
    node.Geometry = AGeometry;
    return node;
}

bool TBVHNode::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const
{
    // Only boxes are compared here, not triangles. The walk follows the first overlapping child at
    // each level, so ANode becomes the deepest node on that path, or null when this node's own box
    // is missed.
    ANode = nullptr;
    if (!BoxesOverlap(Bounds, A))
        return false;
    ANode = this;
    for (const TBVHNode& child : Children) {
        const TBVHNode* found;
        if (child.IntersectsWith(A, found)) {
            ANode = found;
            break;
        }
    }
    return true;
}

bool TBVHNode::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    // A ray that misses the box cannot hit anything below it. One that starts inside still passes,
    // because the box cast then answers the exit parameter.
    if (!Bounds.Raycast(ARay, ARes))
        return false;
    // The box cast has just marked ARes as a hit. Clearing the flag matters because a leaf returns
    // it as its answer, and a box without a triangle hit must not count.
    ARes.Hit = false;
    float best = std::numeric_limits<float>::infinity();
    if (!Children.empty()) {
        bool result = false;
        // Every child is tried and the nearest hit kept: children are not visited in the ray's
        // order, so the first hit found need not be the closest.
        for (const TBVHNode& child : Children) {
            // An empty leaf can hold no hit.
            if (child.NumTriangles == 0 && child.Children.empty())
                continue;
            TRaycastResult r;
            if (!child.Raycast(ARay, r))
                continue;
            const float d = (r.Point - ARay.Start).Length();
            if (d < best) {
                ARes = r;
                best = d;
                result = true;
            }
        }
        return result;
    }
    for (std::int32_t k = 0; k < NumTriangles; ++k) {
        TRaycastResult r;
        const TTriangle& triangle =
            Geometry->Triangles[static_cast<std::size_t>(Triangles[static_cast<std::size_t>(k)])];
        if (!triangle.Raycast(ARay, &r))
            continue;
        const float d = (r.Point - ARay.Start).Length();
        if (d < best) {
            ARes = r;
            best = d;
        }
    }
    return ARes.Hit;
}

TBVHGeometry::TBVHGeometry(const fmx::TVertexBuffer* AVertexSource, const fmx::TIndexBuffer* AIndexSource,
                           const TMatrix3D& ALocal)
{
    // Without both buffers, at least three indices and a position component, the triangle list
    // stays empty.
    if (!AVertexSource || !AIndexSource || AIndexSource->Length() < 3 ||
        AVertexSource->ComponentOffset(fmx::TVertexFormat::Vertex) < 0)
        return;
    // Integer division drops an incomplete last triangle: 7 indices give 2.
    const std::int32_t n = AIndexSource->Length() / 3;
    const auto vertices = static_cast<std::uint32_t>(AVertexSource->Length());
    Triangles.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t i0 = AIndexSource->Indices(3 * i);
        const std::uint32_t i1 = AIndexSource->Indices(3 * i + 1);
        const std::uint32_t i2 = AIndexSource->Indices(3 * i + 2);
        // A triangle that refers past the vertex buffer is left out, so positions in Triangles
        // need not match the triangle numbers of the index buffer. The count is therefore taken
        // from the list afterwards.
        if (i0 >= vertices || i1 >= vertices || i2 >= vertices)
            continue;
        const auto at = [&](std::uint32_t index) {
            return AVertexSource->Vertices(static_cast<std::int32_t>(index)) * ALocal;
        };
        // The corners are stored in reverse order, which flips the triangle's normal. As casts hit
        // only against the normal, this order decides which side of the mesh can be hit.
        Triangles.push_back({at(i2), at(i1), at(i0)});
    }
    NumTriangles = static_cast<std::int32_t>(Triangles.size());
}

bool TBVHGeometry::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    // Casting needs the tree: until BuildBVH has run, the result is cleared and no hit is
    // reported, whereas IntersectsWith can do without it.
    if (!Accelerator) {
        ARes = {};
        return false;
    }
    return Accelerator->Raycast(ARay, ARes);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A) const
{
    const TBVHNode* node;
    return IntersectsWith(A, node);
}

bool TBVHGeometry::IntersectsWith(const TAABB& A, const TBVHNode*& ANode) const
{
    ANode = nullptr;
    if (!Accelerator) {
        // Without a tree each triangle is tested in turn. A hit returns true with ANode still
        // null, so a caller must check the pointer before using it.
        for (std::int32_t i = 0; i < NumTriangles; ++i)
            if (Triangles[static_cast<std::size_t>(i)].IntersectsWith(A))
                return true;
        return false;
    }
    // Breadth first, the children queued from the last to the first.
    std::deque<const TBVHNode*> queue{Accelerator.get()};
    while (!queue.empty()) {
        const TBVHNode* node = queue.front();
        queue.pop_front();
        // Split nodes hold no triangles, so this loop does work only at leaves. The first touching
        // triangle ends the search, and ANode is the leaf that lists it.
        for (std::int32_t k = 0; k < node->NumTriangles; ++k)
            if (Triangles[static_cast<std::size_t>(node->Triangles[static_cast<std::size_t>(k)])].IntersectsWith(A)) {
                ANode = node;
                return true;
            }
        for (auto child = node->Children.rbegin(); child != node->Children.rend(); ++child)
            if (BoxesOverlap(child->Bounds, A))
                queue.push_back(&*child);
    }
    return false;
}

std::unique_ptr<fmx::TMeshData> TBVHGeometry::ToMeshData() const
{
    // Corners are not shared, so each triangle takes three vertices of its own, in the stored
    // winding, and the indices simply count up.
    const std::int32_t count = 3 * NumTriangles;
    auto vertices = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, count);
    // 16-bit indices reach 65535, enough for up to 65536 vertices. In whole triangles, 65535
    // vertices still use them, and 65538 need 32 bits.
    auto indices = std::make_unique<fmx::TIndexBuffer>(count, count > 0x10000 ? fmx::TIndexFormat::UInt32
                                                                              : fmx::TIndexFormat::UInt16);
    for (std::int32_t i = 0; i < count; ++i) {
        vertices->SetVertices(i, Triangles[static_cast<std::size_t>(i / 3)].Points(i % 3));
        indices->SetIndices(i, static_cast<std::uint32_t>(i));
    }
    auto mesh = std::make_unique<fmx::TMeshData>();
    mesh->SwapVertexBuffer(std::move(vertices));
    mesh->SwapIndexBuffer(std::move(indices));
    return mesh;
}

void BuildBVH(PBVHGeometry AGeometry)
{
    // A geometry that already has a tree is left as it is; after its triangles change, the old
    // Accelerator must be released before a new build has any effect.
    if (!AGeometry || AGeometry->Accelerator || AGeometry->NumTriangles <= 0)
        return;
    // The bounds start at a real corner, which the check above guarantees exists, so the root box
    // fits the triangles tightly.
    TPoint3D lo = AGeometry->Triangles.front().A;
    TPoint3D hi = lo;
    for (const TTriangle& t : AGeometry->Triangles)
        for (const TPoint3D& p : {t.A, t.B, t.C}) {
            lo = MinPoint(lo, p);
            hi = MaxPoint(hi, p);
        }
    // The root receives the geometry's plain pointer and hands it to each child; leaves read their
    // triangles through it during a cast.
    auto root = std::make_unique<TBVHNode>(TBVHNode::Create(AGeometry));
    root->Bounds = {lo, hi};
    root->NumTriangles = AGeometry->NumTriangles;
    root->Triangles.resize(static_cast<std::size_t>(root->NumTriangles));
    // The root lists each triangle once, by its index from 0 to NumTriangles - 1.
    std::iota(root->Triangles.begin(), root->Triangles.end(), 0);
    AGeometry->Accelerator = std::move(root);
    // Depth 4 allows three rounds of splitting, so at most 8 * 8 * 8 = 512 leaves. Nodes without
    // triangles are not split further.
    SplitBVHNode(*AGeometry->Accelerator, *AGeometry, 4);
}

// Empties the tree below the node and then deletes it, leaving the caller's pointer null; an
// already null pointer is accepted.
void FreeBVHNode(std::unique_ptr<TBVHNode>& ANode)
{
    if (!ANode)
        return;
    ClearBVHNode(ANode.get());
    ANode.reset();
}

void ClearBVHNode(TBVHNode* ANode)
{
    if (!ANode)
        return;
    // Descendants are emptied before the children are destroyed. The node itself survives as an
    // empty leaf with its Bounds and Geometry unchanged.
    for (TBVHNode& child : ANode->Children)
        ClearBVHNode(&child);
    ANode->Children.clear();
    ANode->Triangles.clear();
    ANode->NumTriangles = 0;
}

} // namespace zorvane
