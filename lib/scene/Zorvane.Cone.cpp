/*
 * Builds a cone or truncated cone with a cap at each end, in coordinates that don't depend on the
 * node's size. The setters limit a value and pass it to FRebuild with a callback to RebuildMesh;
 * Loaded runs a rebuild that is still pending. RebuildMesh writes the bottom cap, the top cap and
 * then the side, and its triangles rely on that order of vertices.
 */
#include "Zorvane.Cone.h"

#include <algorithm>
#include <cmath>

#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

using fmx::TPoint3D;
using fmx::TPointF;

FMX_IMPLEMENT_CLASS(TZorvaneCone, "Zorvane.Cone")
{
    // These defaults have to match the initial values of FSides and FHeightSegments: a form leaves
    // out a value equal to its default, and reading it back then relies on the field's own start
    // value.
    b.Property("Sides", &TZorvaneCone::Sides, &TZorvaneCone::SetSides).Default(16);
    b.Property("HeightSegments", &TZorvaneCone::HeightSegments, &TZorvaneCone::SetHeightSegments).Default(1);
    b.Property("BottomRadius", &TZorvaneCone::BottomRadius, &TZorvaneCone::SetBottomRadius).NoDefault();
    b.Property("TopRadius", &TZorvaneCone::TopRadius, &TZorvaneCone::SetTopRadius).NoDefault();
}

TZorvaneCone::TZorvaneCone(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneCone::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    SetDef(new TMeshDef(nullptr));
    RebuildMesh();
}

void TZorvaneCone::Loaded()
{
    TZorvaneMesh::Loaded();
    if (FRebuild.TakePending())
        RebuildMesh();
}

void TZorvaneCone::Resize3D()
{
    RecalcAbsolute();
    // No rebuild here, unlike the capsule: the vertices come from the radii and a height of 1, not
    // from Width or Height.
    TZorvaneControl::Resize3D();
}

void TZorvaneCone::SetSides(std::int32_t AValue)
{
    FRebuild.Set(this, FSides, std::max(AValue, 3), [this] { RebuildMesh(); });
}

void TZorvaneCone::SetHeightSegments(std::int32_t AValue)
{
    FRebuild.Set(this, FHeightSegments, std::max(AValue, 1), [this] { RebuildMesh(); });
}

void TZorvaneCone::SetBottomRadius(float AValue)
{
    FRebuild.Set(this, FBottomRadius, AValue < 0 ? 0.0001f : AValue, [this] { RebuildMesh(); });
}

void TZorvaneCone::SetTopRadius(float AValue)
{
    // Only a negative value is replaced; 0 stays 0 and draws the whole top ring together into a
    // point.
    FRebuild.Set(this, FTopRadius, AValue < 0 ? 0.0001f : AValue, [this] { RebuildMesh(); });
}

void TZorvaneCone::RebuildMesh(bool AIsStatic)
{
    const std::int64_t S = FSides, H = FHeightSegments;
    // Counted in 64 bits because the setters set no upper limit: even the largest S and H fit
    // here, and the narrowing to 32 bits comes after the size check. 16 sides and 1 height segment
    // give 34 + 32 + 2 = 68 vertices.
    const std::int64_t vertexCount = 2 * (S + 1) + 2 * S * H + 2;
    CheckPrimitiveSize("TZorvaneCone", vertexCount, 12 * S);
    if (!PreparePrimitiveMeshData(this, static_cast<std::int32_t>(vertexCount), static_cast<std::int32_t>(12 * S)))
        return;
    fmx::TVertexBuffer& v = MeshData()->VertexBuffer();
    fmx::TIndexBuffer& x = MeshData()->IndexBuffer();
    const float rb = FBottomRadius, rt = FTopRadius;
    TPrimitiveVertexWriter out(v);
    const auto put = [&](std::int64_t AIndex, const TPoint3D& APosition, const TPoint3D& ANormal, const TPointF& ATex) {
        out.Put(static_cast<std::int32_t>(AIndex), APosition, ANormal, ATex);
    };
    const TPoint3D down(0, -1, 0), up(0, 1, 0);
    put(0, {0, 0, 0}, down, {0.5f, 0.5f});
    for (std::int64_t i = 1; i <= S; ++i) {
        const float a = PrimitiveAngle(i, S);
        const float c = static_cast<float>(std::cos(double(a))), s = static_cast<float>(std::sin(double(a)));
        put(i, {c * rb, 0, s * rb}, down, {0.5f + 0.5f * c, 1 - (0.5f + 0.5f * s)});
    }
    put(S + 1, {0, 1, 0}, up, {0.5f, 0.5f});
    for (std::int64_t k = 1; k <= S; ++k) {
        const float b = PrimitiveAngle(k, S);
        const float c = static_cast<float>(std::cos(double(b))), s = static_cast<float>(std::sin(double(b)));
        put(S + 1 + k, {c * rt, 1, s * rt}, up, {0.5f + 0.5f * c, 0.5f + 0.5f * s});
    }
    // The side repeats the ring positions because the caps need vertical normals and the side
    // horizontal ones. With S = 16 the caps take 0..33 and the side starts at 34.
    const std::int64_t sideBase = 2 * S + 2;
    for (std::int64_t n = 0; n < S * H; ++n) {
        const float a = PrimitiveAngle(n, S);
        const float c = static_cast<float>(std::cos(double(a))), s = static_cast<float>(std::sin(double(a)));
        const float tv = 1 - static_cast<float>(static_cast<double>(n) / static_cast<double>(S));
        put(sideBase + 2 * n, {c * rt, 1, s * rt}, {c, 0, s}, {1, tv});
        put(sideBase + 2 * n + 1, {c * rb, 0, s * rb}, {c, 0, s}, {0, tv});
    }
    // The closing pair repeats the first side pair's positions and normals but has texture
    // coordinate 0 where that has 1, so the texture ends at the seam instead of running backwards.
    // It reads the buffer, so the side loop has to come first.
    const auto last = static_cast<std::int32_t>(vertexCount - 2);
    put(last, v.Vertices(static_cast<std::int32_t>(sideBase)), v.Normals(static_cast<std::int32_t>(sideBase)), {1, 0});
    put(last + 1, v.Vertices(static_cast<std::int32_t>(sideBase + 1)),
        v.Normals(static_cast<std::int32_t>(sideBase + 1)), {0, 0});

    TPrimitiveTriangleWriter triangles(x);
    const auto tri = [&](std::int64_t a, std::int64_t b, std::int64_t c) { triangles.Tri(a, b, c); };
    for (std::int64_t i = 0; i <= S - 2; ++i)
        tri(i + 2, i + 1, 0);
    tri(1, S, 0);
    for (std::int64_t i = S + 1; i <= 2 * S - 1; ++i)
        tri(S + 1, i + 1, i + 2);
    // Closes the fan from the last ring vertex to the first: with S = 16 the loop ends at (17, 32,
    // 33) and this adds (17, 33, 18).
    tri(S + 1, 2 * S + 1, S + 2);
    for (std::int64_t j = 0; j < S; ++j) {
        const std::int64_t m = sideBase + 2 * j;
        tri(m, m + 1, m + 2);
        tri(m + 1, m + 3, m + 2);
    }
    // The definition still holds the geometry this build replaces: tangents of the new one only.
    SolveTangents(MeshData());
    if (AIsStatic)
        StoreMeshAsStatic(this);
}

} // namespace zorvane
