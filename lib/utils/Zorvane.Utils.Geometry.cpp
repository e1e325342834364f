#include "Zorvane.Utils.Geometry.h"

#include <cmath>

#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Vectors.h"

namespace zorvane {

namespace {

// The slab walk shared by the box ray casts: the entry parameter, the exit parameter when
// the ray starts inside, -1 when the box lies behind or is missed.
float SlabResult(const float t[6])
{
    const float tmin = MaxF(MaxF(MinF(t[0], t[1]), MinF(t[2], t[3])), MinF(t[4], t[5]));
    const float tmax = MinF(MinF(MaxF(t[0], t[1]), MaxF(t[2], t[3])), MaxF(t[4], t[5]));
    if (tmax < 0)
        return -1;
    if (tmin > tmax)
        return -1;
    if (tmin < 0)
        return tmax;
    return tmin;
}

} // namespace

bool NearlyEqual(float a, float b)
{
    return std::fabs(a - b) <= 1E-8f * MaxF(1, MaxF(std::fabs(a), std::fabs(b)));
}

// ---- TAABB ------------------------------------------------------------------------------

TAABB TAABB::Create(float X, float Y, float Z)
{
    const TPoint3D half = TPoint3D(X, Y, Z) / 2;
    return {-half, half};
}

TAABB TAABB::CreateFromOrigin(const TPoint3D& AOrigin, const TPoint3D& ASize, const TPoint3D& AOffset)
{
    return {AOrigin + AOffset, AOrigin + ASize + AOffset};
}

TAABB TAABB::FromBoundingBox(const TBoundingBox& ABox)
{
    return {{ABox.Left, ABox.Top, ABox.Near}, {ABox.Right, ABox.Bottom, ABox.Far}};
}

TAABB TAABB::Combine(const TAABB& B) const
{
    return {MinPoint(Min, B.Min), MaxPoint(Max, B.Max)};
}

TPoint3D TAABB::GetSize() const
{
    return PointAbs(Max - Min);
}

void TAABB::GetCorners(TCornerArray& APoints) const
{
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

bool TAABB::Contains(const TPoint3D& Point) const
{
    return Point.X >= Min.X && Point.Y >= Min.Y && Point.Z >= Min.Z && Point.X <= Max.X && Point.Y <= Max.Y &&
           Point.Z <= Max.Z;
}

bool TAABB::Contains(const TAABB& Other) const
{
    return Other.Min.X >= Min.X && Other.Min.Y >= Min.Y && Other.Min.Z >= Min.Z && Other.Max.X <= Max.X &&
           Other.Max.Y <= Max.Y && Other.Max.Z <= Max.Z;
}

float TAABB::SurfaceArea() const
{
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
    const float t[6] = {(Min.X - ARay.Start.X) / d.X, (Max.X - ARay.Start.X) / d.X,
                        (Min.Y - ARay.Start.Y) / d.Y, (Max.Y - ARay.Start.Y) / d.Y,
                        (Min.Z - ARay.Start.Z) / d.Z, (Max.Z - ARay.Start.Z) / d.Z};
    return SlabResult(t);
}

bool TAABB::Raycast(const TRaycastData& ARay, TRaycastResult& ARes) const
{
    const float t = Raycast(ARay);
    ARes.T = t;
    if (t < 0) {
        ARes.Normal = {};
        ARes.Hit = false;
        ARes.Point = {};
        return false;
    }
    ARes.Normal = ARay.Normal;
    ARes.Hit = true;
    ARes.Point = ARay.Start + ARay.Dir * t;
    return true;
}

TPoint3D TAABB::GetVertexP(const TPoint3D& ANormal) const
{
    return {ANormal.X >= 0 ? Max.X : Min.X, ANormal.Y >= 0 ? Max.Y : Min.Y, ANormal.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D& ANormal) const
{
    return {ANormal.X >= 0 ? Min.X : Max.X, ANormal.Y >= 0 ? Min.Y : Max.Y, ANormal.Z >= 0 ? Min.Z : Max.Z};
}

// ---- TOBB -------------------------------------------------------------------------------

bool TOBB::Contains(const TPoint3D& APoint) const
{
    const TPoint3D dir = APoint - Position;
    const float s[3] = {Size.X, Size.Y, Size.Z};
    for (int i = 0; i < 3; ++i) {
        const float d = dir.DotProduct(Orientation.GetRow(i));
        if (d > s[i] || d < -s[i])
            return false;
    }
    return true;
}

void TOBB::GetCorners(std::vector<TPoint3D>& AVertices) const
{
    static constexpr float Signs[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                          {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
    const TPoint3D u0 = Orientation.ex * Size.X;
    const TPoint3D u1 = Orientation.ey * Size.Y;
    const TPoint3D u2 = Orientation.ez * Size.Z;
    AVertices.resize(8);
    for (int i = 0; i < 8; ++i)
        AVertices[i] = Position + u0 * Signs[i][0] + u1 * Signs[i][1] + u2 * Signs[i][2];
}

std::vector<TEdge> TOBB::GetEdges() const
{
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

float TOBB::Raycast(const TRaycastData& ARay, PRaycastResult AResult) const
{
    if (AResult)
        *AResult = {};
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
    return p - Normal * (Normal.DotProduct(p) - Distance);
}

bool TPlane::IntersectsWith(const TOBB& AOBB) const
{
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
    const float nd = ray.Dir.DotProduct(Normal);
    if (nd >= 0)
        return -1;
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
    const float t = (p - Start).DotProduct(d) / d.DotProduct(d);
    return Start + d * ClampSingle(t, 0, 1);
}

bool TLine::Contains(const TPoint3D& p) const
{
    return PointLengthSq(ClosestPoint(p) - p) < 1E-8f;
}

bool TLine::SphereLinetest(const TPoint3D& APos, float ARadius) const
{
    return ARadius * ARadius >= PointLengthSq(APos - ClosestPoint(APos));
}

bool TLine::AABBLinetest(const TAABB& AABB) const
{
    TRaycastData r;
    r.Start = Start;
    r.Dir = (Stop - Start).Normalize();
    const float t = AABB.Raycast(r);
    return t >= 0 && LengthSq() >= t * t;
}

bool TLine::OBBLinetest(const TOBB& OBB) const
{
    return OBBLinetest(OBB, nullptr);
}

bool TLine::OBBLinetest(const TOBB& OBB, PRaycastResult AResult) const
{
    TRaycastData r;
    r.Start = Start;
    r.Dir = (Stop - Start).Normalize();
    const float t = OBB.Raycast(r, AResult);
    return t >= 0 && LengthSq() >= t * t;
}

float TLine::LengthSq() const
{
    return PointLengthSq(Start - Stop);
}

TPoint3D TLine::GetDirection(bool AInverse) const
{
    return AInverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

// ---- Free functions ---------------------------------------------------------------------

bool BoxesOverlap(const TAABB& A, const TAABB& B)
{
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
    float* lo[3] = {&r.Left, &r.Top, &r.Near};
    float* hi[3] = {&r.Right, &r.Bottom, &r.Far};
    for (int j = 0; j < 3; ++j) {
        const float x0 = ABox.Left * AMat.M[0][j], x1 = ABox.Right * AMat.M[0][j];
        const float y0 = ABox.Top * AMat.M[1][j], y1 = ABox.Bottom * AMat.M[1][j];
        const float z0 = ABox.Near * AMat.M[2][j], z1 = ABox.Far * AMat.M[2][j];
        *lo[j] = MinF(x0, x1) + MinF(y0, y1) + MinF(z0, z1) + AMat.M[3][j];
        *hi[j] = MaxF(x0, x1) + MaxF(y0, y1) + MaxF(z0, z1) + AMat.M[3][j];
    }
    return r;
}

} // namespace zorvane
