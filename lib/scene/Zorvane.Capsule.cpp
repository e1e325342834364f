/*
 * Builds the mesh of a capsule from the node's Height and its own radius, segment and ring counts.
 * The setters clamp a value and give it to FRebuild with a callback to RebuildMesh; Loaded runs a
 * rebuild that is still pending. RebuildMesh writes two poles and a mirrored pair of vertices per
 * meridian and ring, joins them with triangles and solves the tangents last, as they depend on
 * both.
 */
#include "Zorvane.Capsule.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"

namespace zorvane {

using fmx::TPoint3D;

FMX_IMPLEMENT_CLASS(TZorvaneCapsule, "Zorvane.Capsule")
{
    b.Property("Radius", &TZorvaneCapsule::Radius, &TZorvaneCapsule::SetRadius).NoDefault();
    b.Property("Segments", &TZorvaneCapsule::Segments, &TZorvaneCapsule::SetSegments).NoDefault();
    b.Property("Rings", &TZorvaneCapsule::Rings, &TZorvaneCapsule::SetRings).NoDefault();
}

namespace {

// The sine and cosine of an angle in degrees, in double precision.
struct TSineCosine {
    double Sine, Cosine;
    explicit TSineCosine(float ADegrees)
    {
        const double radians = ADegrees * std::numbers::pi / 180.0;
        Sine = std::sin(radians);
        Cosine = std::cos(radians);
    }
};

// Longitude turns from +Z towards +X, and a positive latitude goes to negative Y: (0, 0) gives (0,
// 0, 1), longitude 90 gives (1, 0, 0) and latitude 90 gives (0, -1, 0).
TPoint3D SpherePoint(const TSineCosine& ALongitude, const TSineCosine& ALatitude)
{
    return {static_cast<float>(ALongitude.Sine * ALatitude.Cosine), static_cast<float>(-ALatitude.Sine),
            static_cast<float>(ALongitude.Cosine * ALatitude.Cosine)};
}

} // namespace

TPoint3D CapsuleSpherePoint(float ALongitude, float ALatitude)
{
    return SpherePoint(TSineCosine(ALongitude), TSineCosine(ALatitude));
}

TZorvaneCapsule::TZorvaneCapsule(fmx::TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneCapsule::AfterConstruction()
{
    TZorvaneMesh::AfterConstruction();
    SetDef(new TMeshDef(nullptr));
    RebuildMesh();
}

void TZorvaneCapsule::Loaded()
{
    TZorvaneMesh::Loaded();
    if (FRebuild.TakePending())
        RebuildMesh();
}

void TZorvaneCapsule::Resize3D()
{
    RecalcAbsolute();
    TZorvaneControl::Resize3D();
    // A resize that comes before AfterConstruction has set a definition builds nothing.
    if (Def() != nullptr && FRebuild.Request(this))
        RebuildMesh();
}

void TZorvaneCapsule::SetRadius(float AValue)
{
    FRebuild.Set(this, FRadius, std::clamp(AValue, 0.01f, 1000.0f), [this] { RebuildMesh(); });
}

void TZorvaneCapsule::SetSegments(std::int32_t AValue)
{
    FRebuild.Set(this, FSegments, std::clamp(AValue, 1, 1024), [this] { RebuildMesh(); });
}

void TZorvaneCapsule::SetRings(std::int32_t AValue)
{
    FRebuild.Set(this, FRings, std::clamp(AValue, 1, 1024), [this] { RebuildMesh(); });
}

void TZorvaneCapsule::RebuildMesh(bool AIsStatic)
{
    const std::int32_t G = FSegments, K = FRings;
    // Each meridian has K lower and K upper vertices and 4 * K triangles. The defaults of 32
    // segments and 8 rings give 514 vertices and 3072 indices; 1024 of each still fits 32 bits.
    const std::int32_t vertexCount = 2 * K * G + 2;
    const std::int32_t indexCount = 12 * K * G;
    if (!PreparePrimitiveMeshData(this, vertexCount, indexCount))
        return;
    fmx::TVertexBuffer& v = MeshData()->VertexBuffer();
    fmx::TIndexBuffer& x = MeshData()->IndexBuffer();
    const float R = FRadius;
    const float h = Height() - 2 * R;
    const float width = Width();
    // Texture coordinates are the position over the size; a capsule without width or without
    // cylinder gets 0 there instead of a division by zero (which would make the tangents NaN).
    const auto tex = [&](const TPoint3D& p) {
        // With Height 1 and Radius 0.25, h is 0.5: the ends of the cylinder get -0.5 and 0.5, the
        // poles -1 and 1.
        return fmx::TPointF(width != 0 ? p.X / width : 0.0f, std::fabs(h) > 1e-6f ? p.Y / h : 0.0f);
    };
    TPrimitiveVertexWriter out(v);
    const auto put = [&](std::int32_t AIndex, const TPoint3D& APosition, const TPoint3D& ANormal) {
        out.Put(AIndex, APosition, ANormal, tex(APosition));
    };
    put(0, {0, -h / 2 - R, 0}, {0, -1, 0});
    put(1, {0, h / 2 + R, 0}, {0, 1, 0});
    // Lower vertices have even indices, their mirror images the odd one after. With K = 8, L(0, 1)
    // is 2, U(0, 1) is 3 and L(1, 1) is 18.
    const auto L = [K](std::int32_t i, std::int32_t j) { return 2 + 2 * (i * K + j - 1); };
    const auto U = [&L](std::int32_t i, std::int32_t j) { return L(i, j) + 1; };
    const float longitudeStep = 360.0f / static_cast<float>(G);
    const float latitudeStep = 90.0f / static_cast<float>(K);
    // The latitudes are the same on every meridian: their sines and cosines once.
    std::vector<TSineCosine> latitudes;
    latitudes.reserve(static_cast<std::size_t>(K));
    // For K = 8 these run from 78.75 down to 0; the pole at 90 is left out, being vertex 0 or 1.
    for (std::int32_t j = 1; j <= K; ++j)
        latitudes.emplace_back(90 - static_cast<float>(j) * latitudeStep);
    for (std::int32_t i = 0; i < G; ++i) {
        const TSineCosine longitude(static_cast<float>(i) * longitudeStep);
        for (std::int32_t j = 1; j <= K; ++j) {
            const TPoint3D n = SpherePoint(longitude, latitudes[static_cast<std::size_t>(j - 1)]);
            const TPoint3D lower(R * n.X, R * n.Y - h / 2, R * n.Z);
            put(L(i, j), lower, n);
            put(U(i, j), {lower.X, -lower.Y, lower.Z}, {n.X, -n.Y, n.Z});
        }
    }
    TPrimitiveTriangleWriter triangles(x);
    const auto tri = [&](std::int64_t a, std::int64_t b, std::int64_t c) { triangles.Tri(a, b, c); };
    for (std::int32_t i = 0; i < G; ++i) {
        const std::int32_t p = i == 0 ? G - 1 : i - 1;
        tri(0, L(p, 1), L(i, 1));
        // Mirroring in Y turns a triangle over, so the upper half lists its corners in the
        // opposite order to the lower.
        tri(1, U(i, 1), U(p, 1));
        for (std::int32_t j = 2; j <= K; ++j) {
            tri(L(i, j - 1), L(p, j - 1), L(i, j));
            tri(L(p, j - 1), L(p, j), L(i, j));
            tri(U(p, j), U(p, j - 1), U(i, j));
            tri(U(p, j - 1), U(i, j - 1), U(i, j));
        }
        // The cylinder needs no vertices of its own: the rings at latitude 0 already have
        // horizontal normals.
        tri(L(p, K), U(i, K), L(i, K));
        tri(U(p, K), U(i, K), L(p, K));
    }
    // The definition still holds the geometry this build replaces: tangents of the new one only.
    SolveTangents(MeshData());
    if (AIsStatic)
        StoreMeshAsStatic(this);
}

} // namespace zorvane
