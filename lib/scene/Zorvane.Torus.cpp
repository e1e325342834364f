/*
 * Builds a torus around the y axis: a tube of radius FRadius2 whose centre runs along a circle of
 * radius FRadius1 in the xz plane. Each property setter limits its value and passes it to FRebuild
 * with a rebuild callback, and Loaded builds again if a rebuild is pending. RebuildMesh works out
 * the tube's cross-section once, places it on every ring, joins neighbouring rings with triangles
 * and finally solves the tangents.
 */
#include "Zorvane.Torus.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

using fmx::TPoint3D;

FMX_IMPLEMENT_CLASS(TZorvaneTorus, "Zorvane.Torus")
{
    // The radii declare no default, so they are stored whatever their value; the two counts are
    // left out of a form while they equal theirs.
    b.Property("Radius1", &TZorvaneTorus::Radius1, &TZorvaneTorus::SetRadius1).NoDefault();
    b.Property("Radius2", &TZorvaneTorus::Radius2, &TZorvaneTorus::SetRadius2).NoDefault();
    b.Property("RadSegments", &TZorvaneTorus::RadSegments, &TZorvaneTorus::SetRadSegments).Default(24);
    b.Property("Sides", &TZorvaneTorus::Sides, &TZorvaneTorus::SetSides).Default(18);
}

TZorvaneTorus::TZorvaneTorus(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneTorus::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    SetDef(new TMeshDef(nullptr));
    RebuildMesh();
}

void TZorvaneTorus::Loaded()
{
    TZorvaneMesh::Loaded();
    if (FRebuild.TakePending())
        RebuildMesh();
}

void TZorvaneTorus::Resize3D()
{
    RecalcAbsolute();
    TZorvaneControl::Resize3D();
}

void TZorvaneTorus::SetRadius1(float AValue)
{
    // Only a negative radius is replaced, by 0.0001; zero is kept as given.
    FRebuild.Set(this, FRadius1, AValue < 0 ? 0.0001f : AValue, [this] { RebuildMesh(); });
}

void TZorvaneTorus::SetRadius2(float AValue)
{
    FRebuild.Set(this, FRadius2, AValue < 0 ? 0.0001f : AValue, [this] { RebuildMesh(); });
}

void TZorvaneTorus::SetRadSegments(std::int32_t AValue)
{
    FRebuild.Set(this, FRadSegments, std::max(AValue, 1), [this] { RebuildMesh(); });
}

void TZorvaneTorus::SetSides(std::int32_t AValue)
{
    // Three sides are the fewest that enclose an area in the cross-section.
    FRebuild.Set(this, FSides, std::max(AValue, 3), [this] { RebuildMesh(); });
}

void TZorvaneTorus::RebuildMesh(bool AIsStatic)
{
    // Neither count has an upper limit in its setter, so the sizes are worked out in 64 bits and
    // checked before they are narrowed: 20000 by 20000 would need 2.4 billion indices, more than
    // an int32 holds.
    const std::int64_t N = FRadSegments, S = FSides;
    const std::int64_t vertexCount = (N + 1) * (S + 1);
    CheckPrimitiveSize("TZorvaneTorus", vertexCount, 6 * N * S);
    if (!PreparePrimitiveMeshData(this, static_cast<std::int32_t>(vertexCount), static_cast<std::int32_t>(6 * N * S)))
        return;
    fmx::TVertexBuffer& v = MeshData()->VertexBuffer();
    fmx::TIndexBuffer& x = MeshData()->IndexBuffer();
    TPrimitiveVertexWriter out(v);
    // The tube's cross-section is the same circle on every ring: its points once.
    std::vector<std::pair<float, float>> section(static_cast<std::size_t>(S + 1));
    for (std::int64_t j = 0; j <= S; ++j) {
        // The last point takes angle 0 outright, so the circle closes exactly instead of a
        // rounding error away; the rings below do the same. The point is still stored separately
        // because its texture coordinate is 1, not 0.
        const float b = j == S ? 0.0f : PrimitiveAngle(j, S);
        section[static_cast<std::size_t>(j)] = {static_cast<float>(std::sin(double(b))) * FRadius2,
                                                static_cast<float>(std::cos(double(b))) * FRadius2};
    }
    for (std::int64_t i = 0; i <= N; ++i) {
        const float a = i == N ? 0.0f : PrimitiveAngle(i, N);
        const float ca = static_cast<float>(std::cos(double(a))), sa = static_cast<float>(std::sin(double(a)));
        const TPoint3D centre(ca * FRadius1, 0, sa * FRadius1);
        for (std::int64_t j = 0; j <= S; ++j) {
            const auto [tx, ty] = section[static_cast<std::size_t>(j)];
            // The tube point (tx, ty, 0) turned by a about (0, -1, 0), right-handed: the tube's
            // outward side follows the ring's direction (cos a, 0, sin a).
            const TPoint3D tube(tx * ca, ty, tx * sa);
            const TPoint3D position = centre + tube;
            const auto vi = static_cast<std::int32_t>(i * (S + 1) + j);
            out.Put(vi, position, (position - centre).Normalize(),
                    {static_cast<float>(double(j) / double(S)), static_cast<float>(double(i) / double(N))});
        }
    }
    TPrimitiveTriangleWriter triangles(x);
    for (std::int64_t i = 0; i < N; ++i) {
        for (std::int64_t j = 0; j < S; ++j) {
            // Rows are S + 1 vertices long, so + 1 stays within the ring even at the last side and
            // no index has to wrap. With 18 sides, the first quad has cur = 0 and next = 19 and
            // gives the triangles (20, 19, 0) and (1, 20, 0), which share the diagonal 0 to 20 and
            // wind the same way.
            const std::int64_t cur = i * (S + 1) + j;
            const std::int64_t next = (i + 1) * (S + 1) + j;
            triangles.Tri(next + 1, next, cur);
            triangles.Tri(cur + 1, next + 1, cur);
        }
    }
    // The definition still holds the geometry this build replaces: tangents of the new one only.
    SolveTangents(MeshData());
    if (AIsStatic)
        StoreMeshAsStatic(this);
}

} // namespace zorvane
