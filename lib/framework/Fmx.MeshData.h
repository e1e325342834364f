#pragma once
// Mesh data on the CPU: vertex buffers with a packed record per vertex, index buffers and
// the vertex declarations that tell a context how a record is laid out.
//
// Record layout: the components a buffer's format holds, packed without gaps in this order:
//
//   Vertex 12 | Normal 12 | Color0..Color3 4 each | TexCoord0..TexCoord3 8 each |
//   BiNormal 12 | Tangent 12 | ColorF0..ColorF3 16 each
//
// The float colours come last, after Tangent, not in member order. The format's set bits
// follow the member ordinals (Vertex = bit 0, ..., Tangent = bit 15).

#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Types3D.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fmx {

enum class TVertexFormat : std::uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent
};
using TVertexFormats = TEnumSet<TVertexFormat>;
inline constexpr int VertexFormatCount = 16;

enum class TIndexFormat : std::uint8_t { UInt16, UInt32 };

struct TVertexElement {
    TVertexFormat Format = TVertexFormat::Vertex;
    std::int32_t Offset = 0;
    bool operator==(const TVertexElement&) const = default;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// Bytes one component takes in a record.
std::int32_t VertexFormatSize(TVertexFormat format) noexcept;
// Bytes of one record of a format.
std::int32_t VertexSize(TVertexFormats formats) noexcept;
// Byte offset of a component in a record of a format; -1 when the format lacks it.
std::int32_t VertexComponentOffset(TVertexFormats formats, TVertexFormat component) noexcept;
// The components of a format with their offsets, in record order.
TVertexDeclaration VertexDeclaration(TVertexFormats formats);

class TVertexBuffer {
public:
    explicit TVertexBuffer(TVertexFormats format, std::int32_t length = 0);

    TVertexFormats Format() const noexcept { return FFormat; }
    std::int32_t Length() const noexcept { return FLength; }
    // Keeps the first records; new records are zero. Negative lengths count as 0.
    void SetLength(std::int32_t value);
    std::int32_t VertexSize() const noexcept { return FVertexSize; }
    std::size_t Size() const noexcept { return std::size_t(FLength) * std::size_t(FVertexSize); }
    void* Buffer() noexcept { return FData.data(); }
    const void* Buffer() const noexcept { return FData.data(); }
    const TVertexDeclaration& GetVertexDeclarations() const noexcept { return FDeclaration; }
    // Byte offset of a component in a record; -1 when the format lacks it.
    std::int32_t ComponentOffset(TVertexFormat component) const noexcept
    {
        return FOffsets[static_cast<std::size_t>(component)];
    }
    // Copies format, length and records.
    void Assign(const TVertexBuffer& source);

    // Per vertex accessors. An index outside 0..Length-1 raises EArgumentOutOfRangeException;
    // a component the format lacks raises EArgumentException.
    TPoint3D Vertices(std::int32_t index) const;
    void SetVertices(std::int32_t index, const TPoint3D& value);
    TPoint3D Normals(std::int32_t index) const;
    void SetNormals(std::int32_t index, const TPoint3D& value);
    TPoint3D BiNormals(std::int32_t index) const;
    void SetBiNormals(std::int32_t index, const TPoint3D& value);
    TPoint3D Tangents(std::int32_t index) const;
    void SetTangents(std::int32_t index, const TPoint3D& value);
    // Texture coordinate slot 0..3.
    TPointF TexCoord(int slot, std::int32_t index) const;
    void SetTexCoord(int slot, std::int32_t index, const TPointF& value);
    TPointF TexCoord0(std::int32_t index) const { return TexCoord(0, index); }
    void SetTexCoord0(std::int32_t index, const TPointF& value) { SetTexCoord(0, index, value); }
    // Colour slot 0..3. Writing goes into ColorF<slot> (channels / 255) when the format holds
    // it, else into Color<slot> (slot 0 with red and blue exchanged, so its bytes are R, G, B,
    // A in memory). Reading gives the 32-bit component unchanged, or the float colour packed
    // to 8 bits a channel.
    TAlphaColor Color(int slot, std::int32_t index) const;
    void SetColor(int slot, std::int32_t index, TAlphaColor value);
    TAlphaColor Color0(std::int32_t index) const { return Color(0, index); }
    void SetColor0(std::int32_t index, TAlphaColor value) { SetColor(0, index, value); }
    // Float colour slot 0..3.
    TAlphaColorF ColorF(int slot, std::int32_t index) const;
    void SetColorF(int slot, std::int32_t index, const TAlphaColorF& value);

private:
    std::uint8_t* Component(TVertexFormat component, std::int32_t index);
    const std::uint8_t* Component(TVertexFormat component, std::int32_t index) const;

    TVertexFormats FFormat;
    std::int32_t FVertexSize = 0;
    std::int32_t FLength = 0;
    std::int32_t FOffsets[VertexFormatCount];
    TVertexDeclaration FDeclaration;
    std::vector<std::uint8_t> FData;
};

class TIndexBuffer {
public:
    explicit TIndexBuffer(std::int32_t length = 0, TIndexFormat format = TIndexFormat::UInt16);

    TIndexFormat Format() const noexcept { return FFormat; }
    std::int32_t IndexSize() const noexcept { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
    std::int32_t Length() const noexcept { return FLength; }
    // Keeps the first indices; new ones are zero.
    void SetLength(std::int32_t value);
    std::size_t Size() const noexcept { return std::size_t(FLength) * std::size_t(IndexSize()); }
    void* Buffer() noexcept { return FData.data(); }
    const void* Buffer() const noexcept { return FData.data(); }
    void Assign(const TIndexBuffer& source);

    // Out-of-range indices raise EArgumentOutOfRangeException. A 16-bit buffer keeps the low
    // 16 bits of a value.
    std::uint32_t Indices(std::int32_t index) const;
    void SetIndices(std::int32_t index, std::uint32_t value);

private:
    TIndexFormat FFormat;
    std::int32_t FLength = 0;
    std::vector<std::uint8_t> FData;
};

class TContext3D;
class TMaterial;

enum class TPrimitivesKind : std::uint8_t { Points, Lines, Triangles };

// A vertex buffer with its index buffer. The vertex buffer can also be one owned elsewhere
// (a vertex group draws with its parent's vertices and its own indices): every operation then
// works on that buffer, and the mesh data's own one waits, untouched, until the reference is
// dropped. The mesh data never frees a referenced buffer.
class TMeshData {
public:
    TMeshData();
    ~TMeshData();
    TMeshData(const TMeshData&) = delete;
    TMeshData& operator=(const TMeshData&) = delete;

    TVertexBuffer& VertexBuffer() noexcept { return FVertexReference ? *FVertexReference : *FVertexBuffer; }
    const TVertexBuffer& VertexBuffer() const noexcept { return FVertexReference ? *FVertexReference : *FVertexBuffer; }
    TIndexBuffer& IndexBuffer() noexcept { return *FIndexBuffer; }
    const TIndexBuffer& IndexBuffer() const noexcept { return *FIndexBuffer; }
    // Replaces the own vertex buffer (taking ownership); answers the previous one.
    std::unique_ptr<TVertexBuffer> SwapVertexBuffer(std::unique_ptr<TVertexBuffer> buffer);
    std::unique_ptr<TIndexBuffer> SwapIndexBuffer(std::unique_ptr<TIndexBuffer> buffer);
    // Works on a vertex buffer owned elsewhere from now on; none (or the own buffer) goes back
    // to the own buffer. The owner must keep the buffer alive while it is referenced.
    void SetVertexBufferReference(TVertexBuffer* buffer) noexcept
    {
        FVertexReference = buffer == FVertexBuffer.get() ? nullptr : buffer;
    }
    TVertexBuffer* VertexBufferReference() const noexcept { return FVertexReference; }

    TPrimitivesKind PrimitiveType() const noexcept { return FPrimitiveType; }
    void SetPrimitiveType(TPrimitivesKind value) noexcept { FPrimitiveType = value; }

    void Clear();
    void Assign(const TMeshData& source);
    // Axis-aligned box of the vertex positions; all zero without vertices.
    TBoundingBox BoundingBox() const;
    // The nearest point ahead of RayPos (RayDir need not be of length 1) where the ray crosses
    // a triangle of the buffers, from either side, in the space of the vertex positions; false
    // without one (also for lines and points, and for indices past the vertices).
    bool RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) const;
    // Flat normals: per triangle normalise((b - a) x (b - c)); with propagation every vertex
    // takes the normal of the last triangle that uses it.
    std::vector<TPoint3D> CalcFaceNormals(bool propagateToVertices = true);
    // Vertex normals from the face normals of every triangle that touches the vertex's
    // position, positions within weldEpsilon of each other counting as one.
    void CalcSmoothNormals(float weldEpsilon);

    // Draws the buffers as PrimitiveType through the context's front end.
    void Render(TContext3D& context, TMaterial* material, float opacity);

private:
    std::unique_ptr<TVertexBuffer> FVertexBuffer;
    TVertexBuffer* FVertexReference = nullptr;
    std::unique_ptr<TIndexBuffer> FIndexBuffer;
    TPrimitivesKind FPrimitiveType = TPrimitivesKind::Triangles;
};

} // namespace fmx
