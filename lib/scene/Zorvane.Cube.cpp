/*
 * Builds a unit box whose faces are grids of quads, one subdivision count per axis. A changed
 * count passes through one shared setter, which rebuilds at once or leaves the work until loading
 * ends. A rebuild checks the size, prepares the buffers and fills them through a quad writer that
 * keeps its own running positions. The static result goes into the node's definition, which
 * therefore has to be set before the first build.
 */
#include "Zorvane.Cube.h"

#include "Fmx.ScopeGuard.h"
#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;

FMX_IMPLEMENT_CLASS(TZorvaneCube, "Zorvane.Cube")
{
    b.Property("SubdivisionsWidth", &TZorvaneCube::SubdivisionsWidth, &TZorvaneCube::SetSubdivisionsWidth).Default(1);
    b.Property("SubdivisionsHeight", &TZorvaneCube::SubdivisionsHeight, &TZorvaneCube::SetSubdivisionsHeight)
        .Default(1);
    b.Property("SubdivisionsDepth", &TZorvaneCube::SubdivisionsDepth, &TZorvaneCube::SetSubdivisionsDepth).Default(1);
}

TZorvaneCube::TZorvaneCube(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneCube::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    // The definition comes first because the static build moves the mesh into it. Building here
    // and not in the constructor lets an override of the virtual RebuildMesh run.
    SetDef(new TMeshDef(nullptr));
    RebuildMesh(true);
}

void TZorvaneCube::SetSubdivision(std::int32_t& AField, std::int32_t AValue)
{
    if (AValue == AField)
        return;
    const std::int32_t old = AField;
    // A count below 1 becomes 1, which keeps the steps 1/n in RebuildMesh finite.
    AField = std::max(AValue, 1);
    if (!FRebuild.Request(this))
        return;
    // Set up only when the rebuild runs now, so a deferred value stays in the field. If a width
    // going from 4 to a huge number fails the size check, the field returns to 4.
    const fmx::TOnFailure putBack([&] { AField = old; });
    RebuildMesh(true);
}

void TZorvaneCube::SetSubdivisionsWidth(std::int32_t AValue)
{
    SetSubdivision(FSubdivisionsWidth, AValue);
}

void TZorvaneCube::SetSubdivisionsHeight(std::int32_t AValue)
{
    SetSubdivision(FSubdivisionsHeight, AValue);
}

void TZorvaneCube::SetSubdivisionsDepth(std::int32_t AValue)
{
    SetSubdivision(FSubdivisionsDepth, AValue);
}

void TZorvaneCube::Loaded()
{
    TZorvaneMesh::Loaded();
    // One build serves all the counts changed while it was deferred, since RebuildMesh reads the
    // three fields together.
    if (FRebuild.TakePending())
        RebuildMesh(true);
}

void TZorvaneCube::Resize3D()
{
    // A new size needs no new vertices, as they stay in the unit box and the matrix scales them.
    RecalcAbsolute();
    TZorvaneControl::Resize3D();
}

namespace {

struct TFace {
    TPoint3D Normal;
    TAlphaColorF Color;
};

// Writes one quad: four vertices P0..P3 with the face's normal and colour, the texture
// coordinates of each vertex's own position, and the tangent and binormal of (P0, P1, P2);
// then the triangles (0, 2, 1) and (0, 3, 2).
class TQuadWriter {
public:
    TQuadWriter(fmx::TVertexBuffer& AVertices, fmx::TIndexBuffer& AIndices) : FVertices(AVertices), FIndices(AIndices)
    {
    }

    template <class TexFn>
    void Quad(const TFace& AFace, const TPoint3D (&P)[4], TexFn ATex)
    {
        const std::int32_t base = 4 * FQuad;
        TPointF t[4];
        for (int i = 0; i < 4; ++i)
            t[i] = ATex(P[i]);
        const TPoint3D e1 = P[1] - P[0];
        const TPoint3D e2 = P[2] - P[0];
        const float du1 = t[1].X - t[0].X, dv1 = t[1].Y - t[0].Y;
        const float du2 = t[2].X - t[0].X, dv2 = t[2].Y - t[0].Y;
        // Solves e1 = du1*T + dv1*B and e2 = du2*T + dv2*B for tangent T and binormal B. An
        // undivided negY face has texture points (0,1), (1,1), (1,0), so r is -1, T is (1,0,0) and
        // B is (0,0,-1). ATex must not put the three points on one line, or the divisor is zero.
        const float r = 1.0f / (du1 * dv2 - dv1 * du2);
        const TPoint3D tangent = (e1 * dv2 - e2 * dv1) * r;
        const TPoint3D binormal = (e2 * du1 - e1 * du2) * r;
        for (int i = 0; i < 4; ++i) {
            FVertices.SetVertices(base + i, P[i]);
            FVertices.SetNormals(base + i, AFace.Normal);
            FVertices.SetColorF(0, base + i, AFace.Color);
            FVertices.SetTexCoord0(base + i, t[i]);
            FVertices.SetTangents(base + i, tangent);
            FVertices.SetBiNormals(base + i, binormal);
        }
        const std::uint32_t b = static_cast<std::uint32_t>(base);
        // The second quad gives 4, 6, 5 and 4, 7, 6. Callers order the corners so that (P1-P0) x
        // (P2-P0) points along the face normal; another order would flip the winding of that face.
        const std::uint32_t indices[6] = {b, b + 2, b + 1, b, b + 3, b + 2};
        for (std::uint32_t index : indices)
            FIndices.SetIndices(FIndex++, index);
        ++FQuad;
    }

private:
    fmx::TVertexBuffer& FVertices;
    fmx::TIndexBuffer& FIndices;
    std::int32_t FQuad = 0;
    std::int32_t FIndex = 0;
};

// The cursors of one axis: n cells from -0.5 in steps of 1/n, accumulated as singles (the
// positions the floating loop gives) and counted as integers (always exactly n cells).
template <class F>
void ForCells(std::int32_t ACount, float AStep, F ABody)
{
    // With 4 cells the body gets -0.5, -0.25, 0 and 0.25. Callers take cursor plus step as the far
    // edge, the same sum that starts the next cell.
    float cursor = -0.5f;
    for (std::int32_t i = 0; i < ACount; ++i, cursor += AStep)
        ABody(cursor);
}

} // namespace

void TZorvaneCube::RebuildMesh(bool AIsStatic)
{
    const std::int64_t w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
    // Counts of 2, 1 and 1 give 4 + 2 + 4 = 10 quads, so 40 vertices and 60 indices. The loops
    // below must write exactly this many. The products are 64-bit and checked before they are
    // narrowed.
    const std::int64_t quads = 2 * w * d + 2 * d * h + 2 * w * h;
    CheckPrimitiveSize("TZorvaneCube", 4 * quads, 6 * quads);
    if (!PreparePrimitiveMeshData(this, static_cast<std::int32_t>(4 * quads), static_cast<std::int32_t>(6 * quads)))
        return;
    const float sx = static_cast<float>(1.0 / static_cast<double>(w));
    const float sy = static_cast<float>(1.0 / static_cast<double>(h));
    const float sz = static_cast<float>(1.0 / static_cast<double>(d));
    constexpr float e = 0.5f;
    const TFace negY{{0, -1, 0}, {1, 0, 0, 1}}, posY{{0, 1, 0}, {0, 1, 0, 1}};
    const TFace posZ{{0, 0, 1}, {0, 0, 1, 1}}, negZ{{0, 0, -1}, {0, 1, 1, 1}};
    const TFace posX{{1, 0, 0}, {1, 0, 1, 1}}, negX{{-1, 0, 0}, {1, 1, 0, 1}};

    fmx::TVertexBuffer& vertices = MeshData()->VertexBuffer();
    fmx::TIndexBuffer& indices = MeshData()->IndexBuffer();
    TQuadWriter out(vertices, indices);
    ForCells(static_cast<std::int32_t>(d), sz, [&](float z) {
        ForCells(static_cast<std::int32_t>(w), sx, [&](float x) {
            out.Quad(negY, {{x, -e, z}, {x + sx, -e, z}, {x + sx, -e, z + sz}, {x, -e, z + sz}},
                     [](const TPoint3D& p) { return TPointF(p.X + 0.5f, 0.5f - p.Z); });
        });
        ForCells(static_cast<std::int32_t>(w), sx, [&](float x) {
            out.Quad(posY, {{x + sx, e, z + sz}, {x + sx, e, z}, {x, e, z}, {x, e, z + sz}},
                     [](const TPoint3D& p) { return TPointF(p.X + 0.5f, p.Z + 0.5f); });
        });
    });
    ForCells(static_cast<std::int32_t>(h), sy, [&](float y) {
        ForCells(static_cast<std::int32_t>(w), sx, [&](float x) {
            // U runs against X here, from 1 at x = -0.5 to 0 at x = 0.5, and the texture spans the
            // whole face, not each cell.
            out.Quad(posZ, {{x, y, e}, {x + sx, y, e}, {x + sx, y + sy, e}, {x, y + sy, e}},
                     [](const TPoint3D& p) { return TPointF(0.5f - p.X, p.Y + 0.5f); });
        });
        ForCells(static_cast<std::int32_t>(w), sx, [&](float x) {
            out.Quad(negZ, {{x + sx, y + sy, -e}, {x + sx, y, -e}, {x, y, -e}, {x, y + sy, -e}},
                     [](const TPoint3D& p) { return TPointF(p.X + 0.5f, p.Y + 0.5f); });
        });
    });
    ForCells(static_cast<std::int32_t>(h), sy, [&](float y) {
        ForCells(static_cast<std::int32_t>(d), sz, [&](float z) {
            out.Quad(posX, {{e, y, z}, {e, y + sy, z}, {e, y + sy, z + sz}, {e, y, z + sz}},
                     [](const TPoint3D& p) { return TPointF(p.Z + 0.5f, p.Y + 0.5f); });
        });
        ForCells(static_cast<std::int32_t>(d), sz, [&](float z) {
            out.Quad(negX, {{-e, y, z}, {-e, y, z + sz}, {-e, y + sy, z + sz}, {-e, y + sy, z}},
                     [](const TPoint3D& p) { return TPointF(0.5f - p.Z, p.Y + 0.5f); });
        });
    });
    // Comes after the last quad, and before the store takes the mesh data into the definition.
    TMeshDef::CalcTangentBinormals(&vertices, &indices);
    if (AIsStatic)
        StoreMeshAsStatic(this);
}

} // namespace zorvane
