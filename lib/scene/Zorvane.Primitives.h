#pragma once
// What the parametric primitives share: their counts checked before anything is allocated,
// the mesh data sized for a build, the angle rule of their circles, and the last step of
// every build, which moves the geometry into the node's static mesh definition.

#include <cstdint>
#include <cstring>

#include "Fmx.ScopeGuard.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

// The most vertices one primitive builds. A count that would need more is refused (the
// setter raises and keeps the old value), so a huge subdivision never reaches an allocation.
inline constexpr std::int64_t MaxPrimitiveVertices = 1 << 22;

// Raises EArgumentOutOfRangeException for a build beyond MaxPrimitiveVertices.
void CheckPrimitiveSize(const char* AClassName, std::int64_t AVertexCount, std::int64_t AIndexCount);

// Sizes the node's mesh data for a build (indices 32-bit when 16 bits cannot address every
// vertex); false when the node has no mesh data.
bool PreparePrimitiveMeshData(TZorvaneMesh* AMesh, std::int32_t AVertexCount, std::int32_t AIndexCount);

// Writes position, normal and texture coordinate of a vertex straight into a vertex buffer of
// the mesh format, the component offsets looked up once (a build writes every vertex).
class TPrimitiveVertexWriter {
public:
    explicit TPrimitiveVertexWriter(fmx::TVertexBuffer& ABuffer);
    void Put(std::int32_t AIndex, const fmx::TPoint3D& APosition, const fmx::TPoint3D& ANormal,
             const fmx::TPointF& ATex)
    {
        std::uint8_t* vertex = FData + std::size_t(AIndex) * FStride;
        std::memcpy(vertex + FPosition, &APosition, sizeof APosition);
        std::memcpy(vertex + FNormal, &ANormal, sizeof ANormal);
        std::memcpy(vertex + FTex, &ATex, sizeof ATex);
    }
    void PutTex(std::int32_t AIndex, const fmx::TPointF& ATex)
    {
        std::memcpy(FData + std::size_t(AIndex) * FStride + FTex, &ATex, sizeof ATex);
    }

private:
    std::uint8_t* FData;
    std::size_t FStride, FPosition, FNormal, FTex;
};

// Appends triangles to an index buffer sized for them, 16 or 32 bits as the buffer holds.
class TPrimitiveTriangleWriter {
public:
    explicit TPrimitiveTriangleWriter(fmx::TIndexBuffer& ABuffer)
        : FData(static_cast<std::uint8_t*>(ABuffer.Buffer())), FWide(ABuffer.Format() == fmx::TIndexFormat::UInt32)
    {
    }
    void Tri(std::int64_t a, std::int64_t b, std::int64_t c)
    {
        Index(a);
        Index(b);
        Index(c);
    }

private:
    void Index(std::int64_t AValue)
    {
        if (FWide) {
            const auto value = static_cast<std::uint32_t>(AValue);
            std::memcpy(FData + FCount * 4, &value, 4);
        } else {
            const auto value = static_cast<std::uint16_t>(AValue);
            std::memcpy(FData + FCount * 2, &value, 2);
        }
        ++FCount;
    }

    std::uint8_t* FData;
    bool FWide;
    std::size_t FCount = 0;
};

// The angle 2*pi*k/n: k/n in double precision, times 2*pi as a single, rounded to single.
float PrimitiveAngle(std::int64_t k, std::int64_t n);

// Moves the node's mesh data into its mesh definition and makes the definition static (also
// when a step before that raises): afterwards the geometry lives only in the definition and
// its GPU buffer, and the mesh data is empty.
void StoreMeshAsStatic(TZorvaneMesh* AMesh);

// Runs a primitive's rebuild now, or once at the end of loading when its properties are
// being read from a form (each property set would rebuild otherwise).
class TPrimitiveRebuild {
public:
    // True when the rebuild has to run now; false when it was deferred.
    bool Request(const TZorvaneMesh* AMesh) noexcept;
    // True once when a deferred rebuild is due.
    bool TakePending() noexcept;

    // Stores a corrected parameter value and rebuilds; an unchanged value does nothing, and a
    // value whose build is refused is put back before the error goes on.
    template <class T, class Rebuild>
    void Set(TZorvaneMesh* AMesh, T& AField, T AValue, Rebuild ARebuild)
    {
        if (AValue == AField)
            return;
        const T old = AField;
        AField = AValue;
        if (!Request(AMesh))
            return;
        const fmx::TOnFailure putBack([&] { AField = old; });
        ARebuild();
    }

private:
    bool FPending = false;
};

} // namespace zorvane
