/*
 * Builds a UV sphere of radius 0.5 as rings of vertices rising from y = -0.5 to a pole at y = 0.5.
 * The subdivision setters clamp their value and hand it to FRebuild with a rebuild callback;
 * Loaded builds again when FRebuild reports a pending rebuild. RebuildMesh sizes the buffers,
 * fills vertices and triangles in one pass over the rings, and only then solves the tangents,
 * which need both.
 */
#include "Zorvane.Sphere.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

using fmx::TPoint3D;
using fmx::TPointF;

FMX_IMPLEMENT_CLASS(TZorvaneSphere, "Zorvane.Sphere")
{
    // The declared defaults have to equal the initial values of the fields, since a form leaves
    // out a property that is at its default.
    b.Property("SubdivisionsAxes", &TZorvaneSphere::SubdivisionsAxes, &TZorvaneSphere::SetSubdivisionsAxes).Default(16);
    b.Property("SubdivisionsHeight", &TZorvaneSphere::SubdivisionsHeight, &TZorvaneSphere::SetSubdivisionsHeight)
        .Default(12);
}

TZorvaneSphere::TZorvaneSphere(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneSphere::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    SetDef(new TMeshDef(nullptr));
    RebuildMesh(true);
}

void TZorvaneSphere::Loaded()
{
    TZorvaneMesh::Loaded();
    if (FRebuild.TakePending())
        RebuildMesh(true);
}

// The geometry does not depend on the control's size, so a resize updates the absolute transform
// and builds nothing.
void TZorvaneSphere::Resize3D()
{
    RecalcAbsolute();
    TZorvaneControl::Resize3D();
}

void TZorvaneSphere::SetSubdivisionsAxes(std::int32_t AValue)
{
    FRebuild.Set(this, FSubdivisionsAxes, std::clamp(AValue, 3, 128), [this] { RebuildMesh(true); });
}

void TZorvaneSphere::SetSubdivisionsHeight(std::int32_t AValue)
{
    FRebuild.Set(this, FSubdivisionsHeight, std::clamp(AValue, 2, 128), [this] { RebuildMesh(true); });
}

void TZorvaneSphere::RebuildMesh(bool AIsStatic)
{
    // A row holds A + 1 vertices, the extra one being the seam; the top row has no seam vertex,
    // hence the - 1. With the defaults 16 and 12 that gives 13 * 17 - 1 = 220 vertices and 6 * 16
    // * 11 = 1056 indices. The setters' limit of 128 keeps both counts far inside 32 bits.
    const std::int32_t A = FSubdivisionsAxes, R = FSubdivisionsHeight, W = A + 1;
    const std::int32_t vertexCount = (R + 1) * W - 1;
    const std::int32_t indexCount = 6 * A * (R - 1);
    if (!PreparePrimitiveMeshData(this, vertexCount, indexCount))
        return;
    fmx::TVertexBuffer& v = MeshData()->VertexBuffer();
    fmx::TIndexBuffer& x = MeshData()->IndexBuffer();
    const auto radians = [](double ADegrees) { return static_cast<float>(ADegrees * std::numbers::pi / 180.0); };
    const float dTheta = radians(180.0 / R);
    const float dPhi = radians(360.0 / A);
    TPrimitiveTriangleWriter triangles(x);
    const auto tri = [&](std::int64_t a, std::int64_t b, std::int64_t c) { triangles.Tri(a, b, c); };
    TPrimitiveVertexWriter out(v);
    const auto put = [&](std::int32_t AIndex, const TPoint3D& APosition, const TPoint3D& ANormal, const TPointF& ATex) {
        out.Put(AIndex, APosition, ANormal, ATex);
    };
    // Every ring meets the same longitudes (accumulated in single precision, as the rings
    // step them): their sines and cosines once, not once per vertex.
    std::vector<std::pair<double, double>> longitudes(static_cast<std::size_t>(A));
    float phi = 0;
    for (auto& [sine, cosine] : longitudes) {
        sine = std::sin(double(phi));
        cosine = std::cos(double(phi));
        phi += dPhi;
    }
    float theta = radians(-90.0);
    for (std::int32_t h = 0; h < R; ++h, theta += dTheta) {
        const double st = std::sin(double(theta)), ct = std::cos(double(theta));
        const float tv = static_cast<float>(double(h) / R);
        for (std::int32_t a = 0; a < A; ++a) {
            const auto [sp, cp] = longitudes[static_cast<std::size_t>(a)];
            const TPoint3D direction(static_cast<float>(ct * cp), static_cast<float>(st), static_cast<float>(ct * sp));
            const TPoint3D position = direction * 0.5f;
            const TPoint3D normal = direction.Normalize();
            const std::int32_t vi = a + h * W;
            put(vi, position, normal, {static_cast<float>(double(a) / A), tv});
            // The seam vertex reuses the position and normal of column 0, so the sphere closes
            // without a gap while u runs on to 1.
            if (a == 0)
                put(A + h * W, position, normal, {1, tv});
            if (h == 0) {
                // Must follow the put above, whose u it replaces: each bottom pole vertex moves to
                // the middle of its column. The quad's other triangle would have two corners on
                // the pole and no area, so it is left out.
                out.PutTex(vi, {static_cast<float>((a + 0.5) / A), 0});
                tri(a, a + 1 + W, a + W);
            } else if (h == R - 1) {
                put(a + R * W, {0, 0.5f, 0}, {0, 1, 0}, {static_cast<float>((a + 0.5) / A), 1});
                tri(a + h * W, a + 1 + h * W, a + (h + 1) * W);
            } else {
                tri(a + h * W, a + 1 + (h + 1) * W, a + (h + 1) * W);
                tri(a + h * W, a + 1 + h * W, a + 1 + (h + 1) * W);
            }
        }
    }
    SolveTangents(MeshData());
    if (AIsStatic)
        StoreMeshAsStatic(this);
}

} // namespace zorvane
