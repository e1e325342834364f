/*
 * Builds a view frustum from a camera basis and a perspective, then tests points, boxes, spheres
 * and cubes against it. Each constructor ends in the Calculate that takes angle, ratio and
 * distances; the matrix forms first recover those numbers. That Calculate derives eight corners,
 * and from them six planes. The tests read the planes, while the bounding box and line geometry
 * come from the corners. A box, sphere or cube is rejected when it lies wholly behind one plane,
 * so one outside near an edge can still pass.
 */
#include "Zorvane.Context.Frustum.h"

#include <cmath>
#include <numbers>

#include "Zorvane.Utils.Geometry.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

namespace {

// Unit normal along (p2 - p1) x (p3 - p1), w = -n.p1.
TVector3D PlaneFromPoints(const TPoint3D& p1, const TPoint3D& p2, const TPoint3D& p3)
{
    return TPlane::Create(p1, p2, p3).ToVector3D();
}

inline float PlaneDistance(const TVector3D& plane, const TPoint3D& p)
{
    return plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z + plane.W;
}

} // namespace

TZorvaneFrustum::TZorvaneFrustum(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos)
{
    TPoint3D eye, dir, up, right;
    // The eye read from the view matrix is dropped; ACamPos places the frustum.
    MatrixGetViewVectors(AViewMatrix, eye, dir, up, right);
    Calculate(AProjMatrix, ACamPos, dir, up, right);
}

TZorvaneFrustum::TZorvaneFrustum(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                 const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                 const TPoint3D& ARight)
{
    Calculate(AFOV, AAspectRatio, ANearDist, AFarDist, ACameraPos, ACameraDir, AUp, ARight);
}

TZorvaneFrustum::TZorvaneFrustum(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                 const TPoint3D& AUp, const TPoint3D& ARight)
{
    Calculate(AProjMatrix, ACameraPos, ACameraDir, AUp, ARight);
}

void TZorvaneFrustum::Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight)
{
    FFOV = AFOV;
    FRatio = AAspectRatio;
    FNearD = ANearDist;
    FFarD = AFarDist;
    FPos = ACameraPos;
    FDir = ACameraDir;
    FUp = AUp;
    FRight = ARight;

    // AFOV is the full vertical angle in degrees, so pi / 360 both halves it and converts to
    // radians: 90 gives tan(45 degrees) = 1 and a near height of twice FNearD.
    const float k = std::tan(FFOV * std::numbers::pi_v<float> / 360);
    FNearH = 2 * k * FNearD;
    FNearW = FNearH * FRatio;
    FFarH = 2 * k * FFarD;
    FFarW = FFarH * FRatio;

    const TPoint3D nc = FPos + FDir * FNearD;
    const TPoint3D fc = FPos + FDir * FFarD;
    const TPoint3D nu = FUp * (FNearH / 2), nr = FRight * (FNearW / 2);
    const TPoint3D fu = FUp * (FFarH / 2), fr = FRight * (FFarW / 2);
    const TPoint3D ntl = nc + nu - nr, ntr = nc + nu + nr, nbl = nc - nu - nr, nbr = nc - nu + nr;
    const TPoint3D ftl = fc + fu - fr, ftr = fc + fu + fr, fbl = fc - fu - fr, fbr = fc - fu + fr;
    FCorners = {ftl, ftr, fbl, fbr, ntl, ntr, nbl, nbr};

    // The point order turns each normal inwards, provided that right x up points against the view
    // direction. Swapping two points would reverse that plane's side in every test.
    FPlanes[FrustumTop] = PlaneFromPoints(ntr, ntl, ftl);
    FPlanes[FrustumBottom] = PlaneFromPoints(nbl, nbr, fbr);
    FPlanes[FrustumLeft] = PlaneFromPoints(ntl, nbl, fbl);
    FPlanes[FrustumRight] = PlaneFromPoints(nbr, ntr, fbr);
    FPlanes[FrustumNear] = PlaneFromPoints(ntl, ntr, nbr);
    FPlanes[FrustumFar] = PlaneFromPoints(ftr, ftl, fbl);
}

void TZorvaneFrustum::Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix)
{
    TPoint3D pos, dir, up, right;
    MatrixGetViewVectors(AViewMatrix, pos, dir, up, right);
    Calculate(AProjMatrix, pos, dir, up, right);
}

void TZorvaneFrustum::Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight)
{
    const TMatrix3D& P = AProjMatrix;
    // Inverts the tangent above: m22 = 1 gives 45 degrees, doubled to 90.
    const float fov = std::atan(1 / P.m22) * 360 / std::numbers::pi_v<float>;
    const float aspect = P.m22 / P.m11;
    // Holds for a symmetric perspective matrix with depth from -1 to 1: m33 = -2 and m43 = -3 give
    // near = -6 / -6 = 1, then far = -3 * 1 / -1 = 3.
    const float zNear = 2 * P.m43 / (2 * P.m33 - 2);
    const float zFar = (P.m33 - 1) * zNear / (P.m33 + 1);
    Calculate(fov, aspect, zNear, zFar, ACameraPos, ACameraDir, AUp, ARight);
}

void TZorvaneFrustum::NormalizePlane(TZorvaneFrustumType& AFrustum, int ASide)
{
    TVector3D& p = AFrustum.at(ASide);
    const float l = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
    // W is divided too, which keeps the plane in place: (0, 0, 2, 4) becomes (0, 0, 1, 2). The
    // normal must not be zero.
    p = {p.X / l, p.Y / l, p.Z / l, p.W / l};
}

bool TZorvaneFrustum::IsPointInFrustum(const TPoint3D& APoint) const
{
    // A point exactly on a plane, or a NaN distance, counts as outside.
    for (const TVector3D& plane : FPlanes)
        if (!(PlaneDistance(plane, APoint) > 0))
            return false;
    return true;
}

bool TZorvaneFrustum::IsPointInFrustum(const TPoint3D& APoint, TVector3D& APlane) const
{
    for (const TVector3D& plane : FPlanes)
        if (!(PlaneDistance(plane, APoint) > 0)) {
            APlane = plane;
            return false;
        }
    APlane = {0, 0, 0, 0};
    return true;
}

bool TZorvaneFrustum::IsAABBInFrustum(const TBoundingBox& ABox) const
{
    // A plane rejects the box when no corner is inside it. The corner farthest along the
    // normal takes, per axis, the bound with the larger term; its distance is the largest of
    // the eight (rounding is monotonic), so testing it alone gives the same answer as walking
    // all corners.
    for (const TVector3D& p : FPlanes) {
        // With p = (1, 0, 0, -2) and X from 1 to 3, the larger term gives d = 3 - 2 = 1, so this
        // plane keeps the box.
        const float d = MaxF(p.X * ABox.Left, p.X * ABox.Right) + MaxF(p.Y * ABox.Top, p.Y * ABox.Bottom) +
                        MaxF(p.Z * ABox.Near, p.Z * ABox.Far) + p.W;
        if (!(d > 0))
            return false;
    }
    return true;
}

bool TZorvaneFrustum::IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const
{
    // Comparing with the radius relies on unit normals. For radius 2, a centre at -1.5 passes and
    // one at -2 fails.
    for (const TVector3D& plane : FPlanes)
        if (PlaneDistance(plane, ACenter) <= -ARadius)
            return false;
    return true;
}

bool TZorvaneFrustum::IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const
{
    for (const TVector3D& plane : FPlanes) {
        bool anyIn = false;
        for (int i = 0; i < 8 && !anyIn; ++i) {
            // ASize is half the edge length. The bits of i choose the signs: 5 gives +X, -Y, +Z.
            const TPoint3D corner =
                ACenter + TPoint3D((i & 1) ? ASize : -ASize, (i & 2) ? ASize : -ASize, (i & 4) ? ASize : -ASize);
            anyIn = PlaneDistance(plane, corner) > 0;
        }
        if (!anyIn)
            return false;
    }
    return true;
}

TBoundingBox TZorvaneFrustum::ToBoundingBox() const
{
    return TBoundingBox::Create(FCorners).Normalize();
}

void TZorvaneFrustum::ToGeometry(std::unique_ptr<fmx::TVertexBuffer>& AVertexBuffer,
                                 std::unique_ptr<fmx::TIndexBuffer>& AIndexBuffer) const
{
    // A buffer passed in is reused, so it must hold 8 vertices, and the index buffer 48 indices.
    if (!AVertexBuffer)
        AVertexBuffer = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 8);
    // ntl, ntr, nbr, nbl, ftl, ftr, fbr, fbl
    static constexpr int Order[8] = {4, 5, 7, 6, 0, 1, 3, 2};
    for (int i = 0; i < 8; ++i)
        AVertexBuffer->SetVertices(i, FCorners[Order[i]]);

    if (!AIndexBuffer)
        AIndexBuffer = std::make_unique<fmx::TIndexBuffer>(48, fmx::TIndexFormat::UInt16);
    // Near and far rectangles, then the right, left, top and bottom sides.
    static constexpr std::uint16_t Lines[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                                                0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
    // The indices pair up into 24 lines: each of the 12 edges appears twice, once for either face
    // it borders.
    for (int i = 0; i < 48; ++i)
        AIndexBuffer->SetIndices(i, Lines[i]);
}

} // namespace zorvane
