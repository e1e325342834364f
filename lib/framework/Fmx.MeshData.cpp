/*
 * Stores mesh vertices as packed byte records laid out by a component set, holds the indices that
 * join them, and works out normals, bounds and ray hits from the two. RecordOrder drives record
 * sizes, component offsets and declarations alike, so a buffer's offset table agrees with the
 * declaration it hands out. Typed accessors go through Component, which checks index and format,
 * and then copy the value out of or into the bytes. Mesh calculations take positions from
 * VertexBuffer(), which may be a buffer owned elsewhere, and corners from the mesh's own index
 * buffer.
 */
#include "Fmx.MeshData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "Fmx.Context3D.h"
#include "Fmx.Format.h"
#include "Fmx.RayCast3D.h"

#include <cstring>

namespace fmx {

namespace {

// Record order: the float colours go after Tangent.
constexpr TVertexFormat RecordOrder[VertexFormatCount] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,    TVertexFormat::Color1,
    TVertexFormat::Color2,    TVertexFormat::Color3,    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
    TVertexFormat::TexCoord2, TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,   TVertexFormat::ColorF3};

// Indexed by the enum's ordinal, so these names follow the member order of TVertexFormat and not
// RecordOrder; a new member needs its name at the same position.
const char* const ComponentNames[VertexFormatCount] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

TVertexFormat Slot(TVertexFormat first, int slot)
{
    if (slot < 0 || slot > 3)
        throw EArgumentOutOfRangeException(Format("Vertex component slot out of range (%d)", slot));
    return static_cast<TVertexFormat>(static_cast<int>(first) + slot);
}

// Copies bytes instead of casting the pointer, because a packed record gives no alignment
// guarantee for T and the storage is a plain byte array. T has to be trivially copyable.
template <typename T>
T Load(const std::uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
void Store(std::uint8_t* at, const T& value)
{
    std::memcpy(at, &value, sizeof value);
}

void CheckIndex(std::int32_t index, std::int32_t length)
{
    if (index < 0 || index >= length)
        throw EArgumentOutOfRangeException(Format("Index out of range (%d)", index));
}

std::int32_t ClampedLength(std::int32_t value)
{
    return value < 0 ? 0 : value;
}

} // namespace

std::int32_t VertexFormatSize(TVertexFormat format) noexcept
{
    switch (format) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3: return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
    }
    return 0;
}

// Sums the components present: Vertex, Normal and TexCoord0 give 12 + 12 + 8 = 32 bytes. An empty
// set gives 0.
std::int32_t VertexSize(TVertexFormats formats) noexcept
{
    std::int32_t size = 0;
    for (TVertexFormat component : RecordOrder)
        if (formats.Contains(component))
            size += VertexFormatSize(component);
    return size;
}

// Adds up the sizes of the present components that come earlier in RecordOrder. With Vertex,
// ColorF0 and TexCoord0 the texture coordinate sits at 12 and the float colour at 20, although
// ColorF0 has the lower ordinal.
std::int32_t VertexComponentOffset(TVertexFormats formats, TVertexFormat component) noexcept
{
    if (!formats.Contains(component))
        return -1;
    std::int32_t offset = 0;
    for (TVertexFormat each : RecordOrder) {
        if (each == component)
            return offset;
        if (formats.Contains(each))
            offset += VertexFormatSize(each);
    }
    return -1;
}

// Walks the same order as VertexComponentOffset, so both report the same offset for a component.
TVertexDeclaration VertexDeclaration(TVertexFormats formats)
{
    TVertexDeclaration declaration;
    std::int32_t offset = 0;
    for (TVertexFormat component : RecordOrder)
        if (formats.Contains(component)) {
            declaration.push_back({component, offset});
            offset += VertexFormatSize(component);
        }
    return declaration;
}

// ---- TVertexBuffer ------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(TVertexFormats format, std::int32_t length)
    : FFormat(TVertexFormats::FromBits(format.Bits() & 0xFFFF)), FVertexSize(fmx::VertexSize(FFormat)),
      FDeclaration(VertexDeclaration(FFormat))
{
    // Caches the offsets once, with -1 for absent components, so that an accessor needs a table
    // lookup and not a walk over the record order. FFormat changes only here and in Assign, which
    // copies the table along with it.
    for (int i = 0; i < VertexFormatCount; ++i)
        FOffsets[i] = VertexComponentOffset(FFormat, static_cast<TVertexFormat>(i));
    SetLength(length);
}

// May move the storage, so pointers obtained earlier from Buffer() must be fetched again
// afterwards.
void TVertexBuffer::SetLength(std::int32_t value)
{
    value = ClampedLength(value);
    // resize() grows the capacity geometrically, so appending vertex by vertex stays linear;
    // new records are zero.
    FData.resize(std::size_t(value) * std::size_t(FVertexSize));
    FLength = value;
}

// Replaces the layout together with the data: the records are raw bytes that only make sense with
// the source's format, size and offsets. The early return also keeps memcpy from copying a table
// onto itself.
void TVertexBuffer::Assign(const TVertexBuffer& source)
{
    if (&source == this)
        return;
    FFormat = source.FFormat;
    FVertexSize = source.FVertexSize;
    std::memcpy(FOffsets, source.FOffsets, sizeof FOffsets);
    FDeclaration = source.FDeclaration;
    FData = source.FData;
    FLength = source.FLength;
}

// Reuses the checks of the const overload; casting const away is valid because this object is not
// const here.
std::uint8_t* TVertexBuffer::Component(TVertexFormat component, std::int32_t index)
{
    return const_cast<std::uint8_t*>(std::as_const(*this).Component(component, index));
}

// Every typed accessor passes through here. The index is tested before the component, so a bad
// index is reported even when the component is missing too. The address is index * record size +
// offset: in a 32-byte record with TexCoord0 at 24, vertex 2 has it at byte 88.
const std::uint8_t* TVertexBuffer::Component(TVertexFormat component, std::int32_t index) const
{
    CheckIndex(index, FLength);
    const std::int32_t offset = FOffsets[static_cast<std::size_t>(component)];
    if (offset < 0)
        throw EArgumentException(
            fmx::Format("Vertex buffer has no %s component", ComponentNames[static_cast<std::size_t>(component)]));
    return FData.data() + std::size_t(index) * std::size_t(FVertexSize) + std::size_t(offset);
}

TPoint3D TVertexBuffer::Vertices(std::int32_t index) const
{
    return Load<TPoint3D>(Component(TVertexFormat::Vertex, index));
}
void TVertexBuffer::SetVertices(std::int32_t index, const TPoint3D& value)
{
    Store(Component(TVertexFormat::Vertex, index), value);
}
TPoint3D TVertexBuffer::Normals(std::int32_t index) const
{
    return Load<TPoint3D>(Component(TVertexFormat::Normal, index));
}
void TVertexBuffer::SetNormals(std::int32_t index, const TPoint3D& value)
{
    Store(Component(TVertexFormat::Normal, index), value);
}
TPoint3D TVertexBuffer::BiNormals(std::int32_t index) const
{
    return Load<TPoint3D>(Component(TVertexFormat::BiNormal, index));
}
void TVertexBuffer::SetBiNormals(std::int32_t index, const TPoint3D& value)
{
    Store(Component(TVertexFormat::BiNormal, index), value);
}
TPoint3D TVertexBuffer::Tangents(std::int32_t index) const
{
    return Load<TPoint3D>(Component(TVertexFormat::Tangent, index));
}
void TVertexBuffer::SetTangents(std::int32_t index, const TPoint3D& value)
{
    Store(Component(TVertexFormat::Tangent, index), value);
}
TPointF TVertexBuffer::TexCoord(int slot, std::int32_t index) const
{
    return Load<TPointF>(Component(Slot(TVertexFormat::TexCoord0, slot), index));
}
void TVertexBuffer::SetTexCoord(int slot, std::int32_t index, const TPointF& value)
{
    Store(Component(Slot(TVertexFormat::TexCoord0, slot), index), value);
}

// When the format has neither colour for the slot, the float lookup raises the exception, so the
// message names the ColorF component.
TAlphaColor TVertexBuffer::Color(int slot, std::int32_t index) const
{
    const TVertexFormat packed = Slot(TVertexFormat::Color0, slot);
    if (FFormat.Contains(packed))
        return Load<TAlphaColor>(Component(packed, index));
    return Load<TAlphaColorF>(Component(Slot(TVertexFormat::ColorF0, slot), index)).ToAlphaColor();
}

void TVertexBuffer::SetColor(int slot, std::int32_t index, TAlphaColor value)
{
    const TVertexFormat floats = Slot(TVertexFormat::ColorF0, slot);
    if (FFormat.Contains(floats)) {
        Store(Component(floats, index), TAlphaColorF::Create(value));
        return;
    }
    // Exchanges bits 0-7 with bits 16-23 and leaves alpha and green in place: 0xFF112233 becomes
    // 0xFF332211, which a little-endian machine stores as 11 22 33 FF. Slots 1 to 3 are stored
    // without the exchange.
    if (slot == 0) // stored as R, G, B, A bytes
        value = (value & 0xFF00FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
    Store(Component(Slot(TVertexFormat::Color0, slot), index), value);
}

// Does not fall back to the packed colour: a format with only Color<slot> raises
// EArgumentException.
TAlphaColorF TVertexBuffer::ColorF(int slot, std::int32_t index) const
{
    return Load<TAlphaColorF>(Component(Slot(TVertexFormat::ColorF0, slot), index));
}

void TVertexBuffer::SetColorF(int slot, std::int32_t index, const TAlphaColorF& value)
{
    Store(Component(Slot(TVertexFormat::ColorF0, slot), index), value);
}

// ---- TIndexBuffer -------------------------------------------------------------------------

TIndexBuffer::TIndexBuffer(std::int32_t length, TIndexFormat format) : FFormat(format)
{
    SetLength(length);
}

// FLength counts indices while FData counts bytes, so IndexSize(), and with it FFormat, has to be
// settled before this runs.
void TIndexBuffer::SetLength(std::int32_t value)
{
    value = ClampedLength(value);
    FData.resize(std::size_t(value) * std::size_t(IndexSize()));
    FLength = value;
}

// Takes over the source's index width as well, so a 16-bit buffer can become a 32-bit one.
void TIndexBuffer::Assign(const TIndexBuffer& source)
{
    if (&source == this)
        return;
    FFormat = source.FFormat;
    FData = source.FData;
    FLength = source.FLength;
}

std::uint32_t TIndexBuffer::Indices(std::int32_t index) const
{
    CheckIndex(index, FLength);
    const std::uint8_t* at = FData.data() + std::size_t(index) * std::size_t(IndexSize());
    return FFormat == TIndexFormat::UInt16 ? Load<std::uint16_t>(at) : Load<std::uint32_t>(at);
}

// In a 16-bit buffer the cast wraps without an error: 70000 is stored as 4464.
void TIndexBuffer::SetIndices(std::int32_t index, std::uint32_t value)
{
    CheckIndex(index, FLength);
    std::uint8_t* at = FData.data() + std::size_t(index) * std::size_t(IndexSize());
    if (FFormat == TIndexFormat::UInt16)
        Store(at, static_cast<std::uint16_t>(value));
    else
        Store(at, value);
}

// ---- TMeshData ----------------------------------------------------------------------------

namespace {
const TVertexFormats DefaultMeshFormat{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
}

// Starts with 32-bit indices, unlike the TIndexBuffer default, so a new mesh can address more than
// 65536 vertices.
TMeshData::TMeshData()
    : FVertexBuffer(std::make_unique<TVertexBuffer>(DefaultMeshFormat)),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt32))
{
}

TMeshData::~TMeshData() = default;

std::unique_ptr<TVertexBuffer> TMeshData::SwapVertexBuffer(std::unique_ptr<TVertexBuffer> buffer)
{
    // The own buffer must never be null, since VertexBuffer() dereferences it unchecked; passing
    // none therefore installs an empty default buffer.
    if (!buffer)
        buffer = std::make_unique<TVertexBuffer>(DefaultMeshFormat);
    std::swap(buffer, FVertexBuffer);
    // The new own buffer may be the one referenced until now. Dropping the reference keeps the
    // rule that it never points at the own buffer, as SetVertexBufferReference does.
    if (FVertexReference == FVertexBuffer.get())
        FVertexReference = nullptr;
    return buffer;
}

std::unique_ptr<TIndexBuffer> TMeshData::SwapIndexBuffer(std::unique_ptr<TIndexBuffer> buffer)
{
    if (!buffer)
        buffer = std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt32);
    std::swap(buffer, FIndexBuffer);
    return buffer;
}

// With a reference set, this empties the referenced buffer, so others drawing from it lose their
// vertices too.
void TMeshData::Clear()
{
    VertexBuffer().SetLength(0);
    FIndexBuffer->SetLength(0);
}

// Copies contents, not the reference: the source's current vertices go into whichever buffer this
// mesh currently works on. If both meshes share one vertex buffer, the self check in
// TVertexBuffer::Assign makes that step do nothing.
void TMeshData::Assign(const TMeshData& source)
{
    if (&source == this)
        return;
    VertexBuffer().Assign(source.VertexBuffer());
    FIndexBuffer->Assign(*source.FIndexBuffer);
    FPrimitiveType = source.FPrimitiveType;
}

TBoundingBox TMeshData::BoundingBox() const
{
    const TVertexBuffer& vertices = VertexBuffer();
    if (vertices.Length() == 0 || vertices.ComponentOffset(TVertexFormat::Vertex) < 0)
        return {};
    std::vector<TPoint3D> points(static_cast<std::size_t>(vertices.Length()));
    for (std::int32_t i = 0; i < vertices.Length(); ++i)
        points[static_cast<std::size_t>(i)] = vertices.Vertices(i);
    return TBoundingBox::Create(points);
}

bool TMeshData::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) const
{
    const TVertexBuffer& vertices = VertexBuffer();
    const TIndexBuffer& indices = IndexBuffer();
    if (FPrimitiveType != TPrimitivesKind::Triangles || vertices.ComponentOffset(TVertexFormat::Vertex) < 0)
        return false;
    const auto corner = [&](std::int32_t at, TPoint3D& point) {
        const std::uint32_t index = indices.Indices(at);
        // Compared while still unsigned; after the cast a very large index would turn negative and
        // make Vertices raise instead of the triangle being skipped.
        if (index >= static_cast<std::uint32_t>(vertices.Length()))
            return false;
        point = vertices.Vertices(static_cast<std::int32_t>(index));
        return true;
    };
    float nearest = std::numeric_limits<float>::infinity();
    // Leftover indices that do not fill a triangle are ignored: with 7 indices the loop runs for 0
    // and 3 only.
    for (std::int32_t i = 0; i + 2 < indices.Length(); i += 3) {
        TPoint3D a, b, c;
        float t = 0;
        // t is measured in lengths of RayDir, so a hit 6 units away along a direction of length 2
        // has t = 3. Hits behind the start have a negative t and are dropped, and the strict
        // comparison keeps the first of equally near triangles.
        if (corner(i, a) && corner(i + 1, b) && corner(i + 2, c) &&
            RayCastTriangleIntersect(RayPos, RayDir, a, b, c, t) && t >= 0 && t < nearest)
            nearest = t;
    }
    if (!(nearest < std::numeric_limits<float>::infinity()))
        return false;
    Intersection = RayPos + RayDir * nearest;
    return true;
}

// Gives each vertex the normalised sum of the face normals around its position, so vertices
// duplicated at a seam still shade alike. Does nothing when the format lacks positions or normals.
void TMeshData::CalcSmoothNormals(float weldEpsilon)
{
    TVertexBuffer& vertices = VertexBuffer();
    if (vertices.ComponentOffset(TVertexFormat::Normal) < 0 || vertices.ComponentOffset(TVertexFormat::Vertex) < 0)
        return;
    // Passing false leaves the stored normals alone until the sums are complete.
    const std::vector<TPoint3D> faces = CalcFaceNormals(false);
    // Positions rounded to the weld scale group the vertices that share a normal.
    const double scale = weldEpsilon > 0 ? 1.0 / weldEpsilon : 1e6;
    std::map<std::array<std::int64_t, 3>, std::int32_t> groups;
    std::vector<std::int32_t> groupOf(static_cast<std::size_t>(vertices.Length()));
    const auto cell = [scale](float value) {
        const double v = std::round(double(value) * scale);
        // Converting a double outside the 64-bit range to an integer is undefined, so values are
        // clamped to just inside it, and infinities and NaN go to cell 0.
        return std::isfinite(v) ? static_cast<std::int64_t>(std::clamp(v, -9e18, 9e18)) : 0;
    };
    for (std::int32_t i = 0; i < vertices.Length(); ++i) {
        const TPoint3D p = vertices.Vertices(i);
        // emplace keeps an existing entry, so a repeated position gets the number of its first
        // vertex. A new position gets the map's size before insertion, which numbers the groups 0,
        // 1, 2 without gaps and lets them index sums.
        groupOf[static_cast<std::size_t>(i)] =
            groups
                .emplace(std::array<std::int64_t, 3>{cell(p.X), cell(p.Y), cell(p.Z)},
                         static_cast<std::int32_t>(groups.size()))
                .first->second;
    }
    std::vector<TPoint3D> sums(groups.size());
    const TIndexBuffer& indices = *FIndexBuffer;
    for (std::size_t t = 0; t < faces.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const auto index = indices.Indices(static_cast<std::int32_t>(3 * t + k));
            // Face normals have unit length here, so a triangle's area carries no weight in the
            // sum.
            if (index < static_cast<std::uint32_t>(vertices.Length()))
                sums[static_cast<std::size_t>(groupOf[index])] += faces[t];
        }
    for (std::int32_t i = 0; i < vertices.Length(); ++i)
        vertices.SetNormals(i, sums[static_cast<std::size_t>(groupOf[static_cast<std::size_t>(i)])].Normalize());
}

// An index past the vertices raises EArgumentOutOfRangeException from the accessor, and a trailing
// incomplete triangle is left out. Without a Normal component the normals are still returned, just
// not stored.
std::vector<TPoint3D> TMeshData::CalcFaceNormals(bool propagateToVertices)
{
    TVertexBuffer& vertices = VertexBuffer();
    const TIndexBuffer& indices = *FIndexBuffer;
    const std::int32_t triangles = indices.Length() / 3;
    std::vector<TPoint3D> normals(static_cast<std::size_t>(triangles));
    const bool store = propagateToVertices && vertices.ComponentOffset(TVertexFormat::Normal) >= 0;
    for (std::int32_t t = 0; t < triangles; ++t) {
        const auto i0 = static_cast<std::int32_t>(indices.Indices(3 * t));
        const auto i1 = static_cast<std::int32_t>(indices.Indices(3 * t + 1));
        const auto i2 = static_cast<std::int32_t>(indices.Indices(3 * t + 2));
        const TPoint3D a = vertices.Vertices(i0), b = vertices.Vertices(i1), c = vertices.Vertices(i2);
        // The operand order fixes the side the normal points to: a = (0,0,0), b = (1,0,0), c =
        // (0,1,0) gives (1,0,0) x (1,-1,0) = (0,0,-1). Reversing the winding flips it.
        const TPoint3D normal = (b - a).CrossProduct(b - c).Normalize();
        normals[static_cast<std::size_t>(t)] = normal;
        if (store) {
            vertices.SetNormals(i0, normal);
            vertices.SetNormals(i1, normal);
            vertices.SetNormals(i2, normal);
        }
    }
    return normals;
}

// The indices always come from this mesh, while the vertices may be the referenced ones.
void TMeshData::Render(TContext3D& context, TMaterial* material, float opacity)
{
    const TVertexBuffer& vertices = VertexBuffer();
    switch (FPrimitiveType) {
    case TPrimitivesKind::Points: context.DrawPoints(vertices, *FIndexBuffer, material, opacity); break;
    case TPrimitivesKind::Lines: context.DrawLines(vertices, *FIndexBuffer, material, opacity); break;
    case TPrimitivesKind::Triangles: context.DrawTriangles(vertices, *FIndexBuffer, material, opacity); break;
    }
}

} // namespace fmx
