/*
 * Keeps mesh geometry as a vertex and an index buffer, mirrors it in a GPU object for static
 * meshes, reads and writes it as JSON, and computes bounds, normals, tangents, texture coordinates
 * and ray hits from it. TCustomMeshDef holds the sources, which are either owned or borrowed
 * through LinkMeshBuffer; TMeshDef adds sub-meshes and the geometry operations; TVertexGroupDef
 * has indices of its own and uses its owner's vertices. Code that changes positions holds the
 * sources lock and calls PositionsChanged, or the cached boxes go stale. An owned GPU copy follows
 * such a change only once UpdateMeshBuffer or RefreshMeshBuffer runs. Uploads run as steps on the
 * main thread that reach the definition through TGpuState, so they may outlive it.
 */
#include "Zorvane.DefTypes.Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "Fmx.Format.h"
#include "Fmx.Numbers.h"
#include "Fmx.Threads.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

using fmx::TIndexBuffer;
using fmx::TIndexFormat;
using fmx::TPoint3D;
using fmx::TVertexBuffer;
using fmx::TVertexFormat;
using fmx::TVertexFormats;

namespace {

constexpr std::string_view STooManyIndices = "too many indices";

[[noreturn]] void RaiseRange(std::string_view what)
{
    throw fmx::EArgumentOutOfRangeException(std::string(what));
}

// The range may end exactly at the end of the data: with 5 records, index 2 and count 3 pass,
// while with 4 records they raise "records 2 to 4 out of range (count 4)". A count of 0 at the
// very end passes too.
void CheckRange(std::size_t ASize, std::int32_t AIndex, std::int32_t ACount)
{
    // The signs are tested before the casts, because index -1 with count 1 would wrap to a sum of
    // 0 and pass.
    if (AIndex < 0 || ACount < 0 || static_cast<std::size_t>(AIndex) + static_cast<std::size_t>(ACount) > ASize)
        RaiseRange(fmx::Format("records %d to %d out of range (count %d)", AIndex,
                               static_cast<std::int64_t>(AIndex) + ACount - 1, static_cast<std::int64_t>(ASize)));
}

// Packs alpha into the top byte, then red, green and blue. Alpha 1, red 0.5 and the rest 0 give
// 0xFF800000, since 0.5 * 255 = 127.5 rounds to the even 128.
std::uint32_t ColorToBits(const fmx::TAlphaColorF& AColor)
{
    // Each channel to 8 bits, rounded to the nearest, halves to even.
    const auto channel = [](float v) -> std::uint32_t {
        const double scaled = std::nearbyint(static_cast<double>(v) * 255.0);
        // Written as a negated comparison so that NaN also ends here; converting NaN to an integer
        // is undefined.
        if (!(scaled > 0))
            return 0;
        return scaled >= 255 ? 255u : static_cast<std::uint32_t>(scaled);
    };
    return channel(AColor.A) << 24 | channel(AColor.R) << 16 | channel(AColor.G) << 8 | channel(AColor.B);
}

// One thin or inverted axis is enough, so the box of a flat plane counts as empty just as that of
// a single point does.
bool IsBoxEmpty(const fmx::TBoundingBox& ABox, float AEpsilon)
{
    const auto flat = [&](float lo, float hi) { return lo > hi || hi - lo <= AEpsilon; };
    return flat(ABox.Left, ABox.Right) || flat(ABox.Top, ABox.Bottom) || flat(ABox.Near, ABox.Far);
}

// Tells a direction that was never filled in from a real one, which has a length near 1.
bool NearlyZero(const TPoint3D& AValue)
{
    return std::fabs(AValue.X) < 1e-7f && std::fabs(AValue.Y) < 1e-7f && std::fabs(AValue.Z) < 1e-7f;
}

// Slot k is entry k in each of these four tables, so code that walks them must keep k below 4.
constexpr std::string_view ColorKeys[] = {"Color0", "Color1", "Color2", "Color3"};
constexpr std::string_view ColorFKeys[] = {"ColorF0", "ColorF1", "ColorF2", "ColorF3"};
constexpr TVertexFormat TexCoordFormats[] = {TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                                             TVertexFormat::TexCoord2, TVertexFormat::TexCoord3};
constexpr TVertexFormat ColorFormats[] = {TVertexFormat::Color0, TVertexFormat::Color1, TVertexFormat::Color2,
                                          TVertexFormat::Color3};
constexpr TVertexFormat ColorFFormats[] = {TVertexFormat::ColorF0, TVertexFormat::ColorF1, TVertexFormat::ColorF2,
                                           TVertexFormat::ColorF3};

} // namespace

// ---------------------------------------------------------------------------------------------
// GPU state shared with the steps queued for the main thread: a step finds the definition
// through it, or nothing once the definition is gone.

struct TCustomMeshDef::TGpuState {
    // Recursive because holders call methods that take it again: SetOwnVertexSource calls
    // UnlinkMeshBuffer, which locks and then calls DetachBufferObject, which locks once more. It
    // guards the sources, the buffer object and the fields below.
    fmx::TRankedRecursiveMutex Lock{fmx::TLockRank::MeshSources};
    // Cleared by the destructor under Lock, so a step that holds Lock and finds it set keeps the
    // destructor waiting until the step is done.
    TCustomMeshDef* Def = nullptr;
    // Only the create step queued last makes a copy; earlier ones would only be replaced.
    std::uint64_t CreateGeneration = 0;
};

// ---------------------------------------------------------------------------------------------
// TCustomMeshDef

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner) : TTransformDef(AOwner), FGpu(std::make_shared<TGpuState>())
{
    FGpu->Def = this;
}

TCustomMeshDef::~TCustomMeshDef()
{
    // Comes first because a linked object must be released as linked. Whatever FBufferObject still
    // holds afterwards is the definition's own copy, hence the false in the release below.
    UnlinkMeshBuffer();
    std::unique_ptr<TMeshBufferObject> object;
    {
        std::lock_guard guard(FGpu->Lock);
        FGpu->Def = nullptr;
        object = std::move(FBufferObject);
    }
    // The object was moved out under the lock, so nobody else can reach it and it can be released
    // without holding the lock.
    ReleaseBufferObject(std::move(object), false);
}

// The caller must keep the returned lock in a variable for as long as it uses the sources; a
// discarded result unlocks again at once.
std::unique_lock<fmx::TRankedRecursiveMutex> TCustomMeshDef::LockSources() const
{
    return std::unique_lock(FGpu->Lock);
}

// TVertexGroupDef answers with its owner's source instead, so the result can differ from
// FVertexSource, which holds only what this definition owns or has linked.
fmx::TVertexBuffer* TCustomMeshDef::GetVertexSource() const
{
    return FVertexSource;
}

fmx::TIndexBuffer* TCustomMeshDef::GetIndexSource() const
{
    return FIndexSource;
}

void TCustomMeshDef::SetMaterial(std::unique_ptr<TMaterialRefDef> AValue)
{
    FMaterial = std::move(AValue);
}

// Takes over ASource; null leaves the definition without vertices. Pointers and references to the
// former owned buffer are invalid afterwards.
void TCustomMeshDef::SetOwnVertexSource(std::unique_ptr<TVertexBuffer> ASource)
{
    const auto sources = LockSources();
    // Sources that belong to a linked definition stay with it.
    if (FBuffersLinked)
        UnlinkMeshBuffer();
    // This frees the old buffer while FVertexSource still points to it; the lock keeps that moment
    // from other threads that take it.
    FOwnedVertexSource = std::move(ASource);
    FVertexSource = FOwnedVertexSource.get();
    PositionsChanged();
}

// The bounds depend on positions alone, so unlike the vertex counterpart this does not mark them
// stale.
void TCustomMeshDef::SetOwnIndexSource(std::unique_ptr<TIndexBuffer> ASource)
{
    const auto sources = LockSources();
    // Unlinking drops both borrowed sources, so a linked definition that is given indices has no
    // vertices until it is given those as well.
    if (FBuffersLinked)
        UnlinkMeshBuffer();
    FOwnedIndexSource = std::move(ASource);
    FIndexSource = FOwnedIndexSource.get();
}

// The format is stored before the empty buffer is made, so sources built later from FVertexFormat
// agree with it.
void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat)
{
    FVertexFormat = AFormat;
    SetOwnVertexSource(std::make_unique<TVertexBuffer>(AFormat, 0));
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat)
{
    FIndexFormat = AFormat;
    SetOwnIndexSource(std::make_unique<TIndexBuffer>(0, AFormat));
}

// Copies AVertices in its own format and leaves FVertexFormat alone; null gives an empty buffer in
// FVertexFormat. The copy is finished before the old source is freed, so the definition's own
// source may be passed in.
void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices)
{
    auto source = std::make_unique<TVertexBuffer>(AVertices ? AVertices->Format() : FVertexFormat, 0);
    if (AVertices)
        source->Assign(*AVertices);
    SetOwnVertexSource(std::move(source));
}

// Works like SetVertices: the copy keeps the format of AIndices, which may differ from
// FIndexFormat, and null gives an empty buffer.
void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices)
{
    auto source = std::make_unique<TIndexBuffer>(0, AIndices ? AIndices->Format() : FIndexFormat);
    if (AIndices)
        source->Assign(*AIndices);
    SetOwnIndexSource(std::move(source));
}

// Derives the format from one record. Position, normal, binormal and tangent are included whatever
// the record holds; two texture coordinates and one colour add TexCoord0, TexCoord1 and ColorF0.
// Entries beyond the fourth are ignored.
void TCustomMeshDef::SetVertexFormatByVertexData(PVertexData AVertex)
{
    if (!AVertex)
        return;
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                          TVertexFormat::Tangent};
    for (std::size_t k = 0; k < AVertex->TexCoords.size() && k < 4; ++k)
        format.Include(TexCoordFormats[k]);
    for (std::size_t k = 0; k < AVertex->Colors.size() && k < 4; ++k)
        format.Include(ColorFFormats[k]);
    FVertexFormat = format;
}

// Writes the components that both the buffer's format and the record have. ATexCoords and AColors
// must not exceed 4, the length of the format tables; the callers cap them. A record with fewer
// entries than these leaves its remaining slots untouched.
void TCustomMeshDef::WriteVertex(TVertexBuffer& ABuffer, std::int32_t ATarget, const TVertexData& ARecord,
                                 std::size_t ATexCoords, std::size_t AColors)
{
    const TVertexFormats format = ABuffer.Format();
    if (format.Contains(TVertexFormat::Vertex))
        ABuffer.SetVertices(ATarget, ARecord.Position);
    if (format.Contains(TVertexFormat::Normal))
        ABuffer.SetNormals(ATarget, ARecord.Normal);
    if (format.Contains(TVertexFormat::BiNormal))
        ABuffer.SetBiNormals(ATarget, ARecord.Binormal);
    if (format.Contains(TVertexFormat::Tangent))
        ABuffer.SetTangents(ATarget, ARecord.Tangent);
    for (std::size_t k = 0; k < ATexCoords && k < ARecord.TexCoords.size(); ++k)
        if (format.Contains(TexCoordFormats[k]))
            ABuffer.SetTexCoord(static_cast<int>(k), ATarget, ARecord.TexCoords[k]);
    // Either kind of colour slot is set through the packed 32-bit colour, so a float slot also
    // receives values rounded to 8 bits a channel.
    for (std::size_t k = 0; k < AColors && k < ARecord.Colors.size(); ++k)
        if (format.Contains(ColorFormats[k]) || format.Contains(ColorFFormats[k]))
            ABuffer.SetColor(static_cast<int>(k), ATarget, ColorToBits(ARecord.Colors[k]));
}

// Replaces all vertices with ACount records from AIndex on. An empty span just clears them,
// whatever the other arguments are. The format comes from the first record of the span, not from
// record AIndex.
void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, std::int32_t AIndex, std::int32_t ACount)
{
    if (!AVertices.empty())
        CheckRange(AVertices.size(), AIndex, ACount); // a call that raises changes nothing
    // Frees the old buffer before the new one is allocated, so both are not in memory together; if
    // the allocation fails, the mesh is left without vertices.
    SetOwnVertexSource(nullptr);
    if (AVertices.empty())
        return;
    SetVertexFormatByVertexData(&AVertices.front());
    const std::size_t texCoords = std::min<std::size_t>(AVertices.front().TexCoords.size(), 4);
    const std::size_t colors = std::min<std::size_t>(AVertices.front().Colors.size(), 4);
    auto source = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
    for (std::int32_t k = 0; k < ACount; ++k)
        WriteVertex(*source, k, AVertices[static_cast<std::size_t>(AIndex + k)], texCoords, colors);
    SetOwnVertexSource(std::move(source));
}

// Adds records behind the existing vertices: with 4 vertices held, index 1 and count 2 put records
// 1 and 2 at vertices 4 and 5. An existing buffer keeps its own format even though FVertexFormat
// now follows the first record.
void TCustomMeshDef::AppendVertices(std::span<const TVertexData> AVertices, std::int32_t AIndex, std::int32_t ACount)
{
    if (AVertices.empty())
        return;
    CheckRange(AVertices.size(), AIndex, ACount);
    SetVertexFormatByVertexData(&AVertices.front());
    const std::size_t texCoords = std::min<std::size_t>(AVertices.front().TexCoords.size(), 4);
    const std::size_t colors = std::min<std::size_t>(AVertices.front().Colors.size(), 4);
    const auto sources = LockSources();
    // Linked buffers belong to another definition and must not grow. The new source starts empty:
    // the linked vertices are not copied, and the unlinking drops the linked indices too.
    if (!FVertexSource || FBuffersLinked)
        SetOwnVertexSource(std::make_unique<TVertexBuffer>(FVertexFormat, 0));
    TVertexBuffer& source = *FVertexSource;
    const std::int32_t first = source.Length();
    // Added in 64 bits, since a 32-bit sum would overflow before it could be compared, and tested
    // before SetLength so that a refusal leaves the buffer as it was.
    if (static_cast<std::int64_t>(first) + ACount > INT32_MAX)
        RaiseRange(STooManyVertices);
    source.SetLength(first + ACount);
    // Components the existing source lacks are left out.
    for (std::int32_t k = 0; k < ACount; ++k)
        WriteVertex(source, first + k, AVertices[static_cast<std::size_t>(AIndex + k)], texCoords, colors);
    PositionsChanged();
}

namespace {

// Appends AIndices[AIndex + k] - AOffset; checked before the buffer grows, so a failure leaves
// it as it was. A 16-bit buffer refuses an index it cannot hold instead of keeping its low bits.
void AppendIndicesTo(TIndexBuffer& ABuffer, std::span<const std::uint32_t> AIndices, std::int32_t AIndex,
                     std::int32_t ACount, std::int32_t AOffset)
{
    const std::int32_t first = ABuffer.Length();
    if (static_cast<std::int64_t>(first) + ACount > INT32_MAX)
        RaiseRange(STooManyIndices);
    // The subtraction is unsigned and wraps. Offset -4 turns index 10 into 14, and offset 4 turns
    // index 3 into 0xFFFFFFFF, which the 16-bit check below refuses.
    const auto offset = static_cast<std::uint32_t>(AOffset);
    // The span's subspan makes no check of its own, so the caller must have passed the same
    // arguments through CheckRange.
    const std::span<const std::uint32_t> values =
        AIndices.subspan(static_cast<std::size_t>(AIndex), static_cast<std::size_t>(ACount));
    if (ABuffer.Format() == TIndexFormat::UInt16)
        for (const std::uint32_t value : values)
            if (const std::uint32_t index = value - offset; index > 0xFFFF)
                throw fmx::EArgumentOutOfRangeException(
                    fmx::Format("index %u does not fit a 16-bit index buffer", index));
    ABuffer.SetLength(first + ACount);
    for (std::int32_t k = 0; k < ACount; ++k)
        ABuffer.SetIndices(first + k, values[static_cast<std::size_t>(k)] - offset);
}

std::vector<std::uint32_t> FlattenTriangles(std::span<const TTriangleIndex> ATriangles, std::int32_t AIndex,
                                            std::int32_t ACount)
{
    // AIndex and ACount count triangles, not indices: index 1 and count 2 give the six indices of
    // triangles 1 and 2.
    CheckRange(ATriangles.size(), AIndex, ACount);
    // The index count must fit the 32-bit lengths of the buffers, which limits one call to
    // 715827882 triangles.
    if (static_cast<std::int64_t>(ACount) * 3 > INT32_MAX)
        RaiseRange(STooManyIndices);
    std::vector<std::uint32_t> flat;
    flat.reserve(static_cast<std::size_t>(ACount) * 3);
    for (std::int32_t t = 0; t < ACount; ++t)
        for (std::uint32_t index : ATriangles[static_cast<std::size_t>(AIndex + t)])
            flat.push_back(index);
    return flat;
}

} // namespace

// The index operations check their arguments first: a call that raises changes nothing.

void TCustomMeshDef::AddIndices(std::span<const std::uint32_t> AIndices, std::int32_t AIndex, std::int32_t ACount,
                                std::int32_t AOffset)
{
    CheckRange(AIndices.size(), AIndex, ACount);
    // The new buffer is filled completely before it takes the old one's place, so an index that
    // does not fit leaves the present indices alone.
    auto source = std::make_unique<TIndexBuffer>(0, FIndexFormat);
    AppendIndicesTo(*source, AIndices, AIndex, ACount, AOffset);
    SetOwnIndexSource(std::move(source));
}

// The range is applied while flattening, so the call below starts at 0 and takes the whole flat
// list.
void TCustomMeshDef::AddIndices(std::span<const TTriangleIndex> ATriangles, std::int32_t AIndex, std::int32_t ACount,
                                std::int32_t AOffset)
{
    const std::vector<std::uint32_t> flat = FlattenTriangles(ATriangles, AIndex, ACount);
    AddIndices(flat, 0, static_cast<std::int32_t>(flat.size()), AOffset);
}

void TCustomMeshDef::AppendIndices(std::span<const std::uint32_t> AIndices, std::int32_t AIndex, std::int32_t ACount,
                                   std::int32_t AOffset)
{
    CheckRange(AIndices.size(), AIndex, ACount);
    const auto sources = LockSources();
    // Without a buffer of its own the definition starts a new one in FIndexFormat, and linked
    // indices are left behind rather than copied. AddIndices takes the sources lock a second time,
    // which the recursive lock allows.
    if (!FIndexSource || FBuffersLinked) {
        AddIndices(AIndices, AIndex, ACount, AOffset);
        return;
    }
    // Appends in the format the buffer already has, whatever FIndexFormat says, so a 16-bit buffer
    // still refuses larger indices.
    AppendIndicesTo(*FIndexSource, AIndices, AIndex, ACount, AOffset);
}

void TCustomMeshDef::AppendIndices(std::span<const TTriangleIndex> ATriangles, std::int32_t AIndex, std::int32_t ACount,
                                   std::int32_t AOffset)
{
    const std::vector<std::uint32_t> flat = FlattenTriangles(ATriangles, AIndex, ACount);
    AppendIndices(flat, 0, static_cast<std::int32_t>(flat.size()), AOffset);
}

// Returns a copy of the positions as stored, without the transform. It asks GetVertexSource, so a
// vertex group returns its owner's positions. Without a source or a position component the result
// is empty.
std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const
{
    std::vector<TPoint3D> positions;
    const TVertexBuffer* source = GetVertexSource();
    if (!source || source->Length() == 0 || source->ComponentOffset(TVertexFormat::Vertex) < 0)
        return positions;
    positions.resize(static_cast<std::size_t>(source->Length()));
    for (std::int32_t i = 0; i < source->Length(); ++i)
        positions[static_cast<std::size_t>(i)] = source->Vertices(i);
    return positions;
}

// Creates the map on first use, so calling this overload just to look gives the definition an
// empty map; the const overload allocates none.
TVertexIndexMap& TCustomMeshDef::VertexIndexMap()
{
    if (!FVertexIndexMap)
        FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    return *FVertexIndexMap;
}

const TVertexIndexMap& TCustomMeshDef::VertexIndexMap() const noexcept
{
    // One empty map is shared by all definitions without a map; it is const, so no caller can fill
    // it for the others.
    static const TVertexIndexMap none;
    return FVertexIndexMap ? *FVertexIndexMap : none;
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap* AMap, std::int32_t AOffset)
{
    // An offset of 0 replaces the map held, while another offset adds to it. Use
    // AppendVertexIndexMap to add entries without moving them.
    if (AOffset == 0) {
        VertexIndexMap().Assign(AMap);
        return;
    }
    AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap* AMap, std::int32_t AOffset)
{
    // Appending the map to itself would insert into the container while the loop below walks it.
    if (!AMap || AMap == FVertexIndexMap.get())
        return;
    for (const auto& [original, indices] : *AMap) {
        // The source map is const, so its lists are copied and then moved: with offset 100, the
        // entry 5 -> {0, 3} is added as 5 -> {100, 103}.
        std::vector<std::uint32_t> moved = indices;
        for (std::uint32_t& index : moved)
            index += static_cast<std::uint32_t>(AOffset);
        VertexIndexMap().Add(original, std::move(moved));
    }
}

void TCustomMeshDef::ApplyTransformation(const fmx::TMatrix3D& AMatrix)
{
    // Points are multiplied from the left, as in p * M, so AMatrix takes effect after the
    // transform already held.
    SetTransform(Transform() * AMatrix);
}

// Sets the id along with the pointer because the id is what ToJSON writes. Null keeps the present
// reference instead of removing it.
void TCustomMeshDef::SetMaterialReference(TMaterialDef* AMaterial)
{
    if (!AMaterial)
        return;
    if (!FMaterial)
        FMaterial = std::make_unique<TMaterialRefDef>();
    FMaterial->SetId(AMaterial->Id());
    FMaterial->SetReference(AMaterial);
}

// Only the box with the transform applied depends on it; the box of the stored positions stays
// valid.
void TCustomMeshDef::TransformChanged()
{
    FBoundingBoxUpdateNeeded = true;
}

// ---------------------------------------------------------------------------------------------
// Bounds

void TCustomMeshDef::BoundingBoxChanged()
{
    // Recomputes the transformed box at once instead of on the next request. The stored box is not
    // marked here, so code that moved positions needs PositionsChanged.
    FBoundingBoxUpdateNeeded = true;
    GetBoundingBox();
}

// Must follow each write to positions, or GetBoundingBox and the box test of RayCastIntersect go
// on using old bounds. A tree in FBVH is not affected; UpdateBVH rebuilds that.
void TCustomMeshDef::PositionsChanged() noexcept
{
    FBoundingBoxUpdateNeeded = true;
    FStoredBoundsStale = true;
}

namespace {

// The box of the buffer's positions, each transformed by AMatrix when given; the empty box
// without positions.
fmx::TBoundingBox PositionsBox(const TVertexBuffer* ASource, const fmx::TMatrix3D* AMatrix)
{
    if (!ASource || ASource->Size() == 0 || ASource->ComponentOffset(TVertexFormat::Vertex) < 0)
        return {};
    // Each point is transformed before the comparison, so under a rotation the box fits the turned
    // points and not the turned corners of an older box.
    const auto at = [&](std::int32_t i) { return AMatrix ? ASource->Vertices(i) * *AMatrix : ASource->Vertices(i); };
    // Starting from the first position rather than from zero keeps the origin out: points with X
    // from 5 to 7 give 5 to 7, not 0 to 7.
    TPoint3D low = at(0);
    TPoint3D high = low;
    for (std::int32_t i = 1; i < ASource->Length(); ++i) {
        const TPoint3D p = at(i);
        low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
        high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
    }
    return {low, high};
}

} // namespace

// The box includes the local transform and is recomputed only after a change marked it stale. It
// looks at FVertexSource, so a vertex group without vertices of its own gets the empty box.
fmx::TBoundingBox TCustomMeshDef::GetBoundingBox()
{
    if (!FBoundingBoxUpdateNeeded)
        return FBoundingBox;
    FBoundingBoxUpdateNeeded = false;
    FBoundingBox = PositionsBox(FVertexSource, &Transform());
    return FBoundingBox;
}

// The box in the space of the stored positions, without the transform, which is where
// RayCastIntersect does its tests.
fmx::TBoundingBox TCustomMeshDef::GetStoredBoundingBox()
{
    // A vertex group's positions are its owner's, which change without telling it.
    if (FVertexSource != GetVertexSource())
        return PositionsBox(GetVertexSource(), nullptr);
    if (FStoredBoundsStale) {
        FStoredBounds = PositionsBox(FVertexSource, nullptr);
        FStoredBoundsStale = false;
    }
    return FStoredBounds;
}

// ---------------------------------------------------------------------------------------------
// Static GPU copy

bool TCustomMeshDef::HasData() const
{
    // Looks at this definition's own pointers, so a vertex group that merely uses its owner's
    // vertices counts as having no data and gets no GPU copy.
    return FVertexSource && FIndexSource && FVertexSource->Length() != 0 && FIndexSource->Length() != 0;
}

// The lock covers only the read of the pointer; the object can be freed as soon as another thread
// detaches it.
TMeshBufferObject* TCustomMeshDef::BufferObject() const
{
    std::lock_guard guard(FGpu->Lock);
    return FBufferObject.get();
}

// Takes the object out under the lock, after which a queued upload finds null and does nothing. It
// does not cancel a create step that is still queued.
std::unique_ptr<TMeshBufferObject> TCustomMeshDef::DetachBufferObject()
{
    std::lock_guard guard(FGpu->Lock);
    return std::move(FBufferObject);
}

// Takes ownership and frees the object now on the main thread or later through its queue. ALinked
// must tell whether the buffers are borrowed. No definition is needed, so this also works while
// one is being destroyed.
void TCustomMeshDef::ReleaseBufferObject(std::unique_ptr<TMeshBufferObject> AObject, bool ALinked)
{
    if (!AObject)
        return;
    // A linked copy only borrows another definition's buffers: it lets go of them before it is
    // freed. Either may drop the last reference to GPU buffers, so both happen on the main thread.
    const auto release = [ALinked](TMeshBufferObject* object) {
        if (ALinked)
            object->ClearAssignedBufferObject();
        delete object;
    };
    if (fmx::TThread::IsMainThread()) {
        release(AObject.release());
        return;
    }
    // Ownership passes to the queued step as a plain pointer, since capturing a unique_ptr would
    // make the closure impossible to copy.
    auto* object = AObject.release();
    fmx::TThread::Queue(nullptr, [object, release] { release(object); });
}

// Each call takes the next number and cancels the steps queued before it: of steps 5 and 6, step 5
// finds the counter at 6 and returns, and step 6 builds the copy. The sources are read when the
// step runs, so edits made in between are included.
void TCustomMeshDef::QueueCreate(TZorvanePrimitivesKind AKind)
{
    std::uint64_t generation;
    {
        std::lock_guard guard(FGpu->Lock);
        generation = ++FGpu->CreateGeneration;
    }
    // The step shares ownership of the state, so the lock and Def can still be read after the
    // definition is gone.
    std::shared_ptr<TGpuState> state = FGpu;
    fmx::TThread::Queue(state.get(), [state, generation, AKind] {
        std::lock_guard guard(state->Lock);
        TCustomMeshDef* def = state->Def;
        if (!def || generation != state->CreateGeneration || !def->IsStatic())
            return;
        auto object = std::make_unique<TMeshBufferObject>();
        object->SetKind(AKind);
        if (def->FVertexSource)
            object->PushData(TMeshBufferComponent::All, *def->FVertexSource);
        if (def->FIndexSource)
            object->PushData(TMeshBufferComponent::Indices, def->FIndexSource->Buffer(),
                             static_cast<std::intptr_t>(def->FIndexSource->Size()));
        object->SetStaticBuffer(object.get());
        // The new copy is in place before the old one is released, so a thread that takes the lock
        // finds one or the other.
        std::unique_ptr<TMeshBufferObject> previous = std::exchange(def->FBufferObject, std::move(object));
        ReleaseBufferObject(std::move(previous), false);
    });
}

// Turning it off releases the GPU copy but keeps the sources, linked or not; a create step still
// queued then sees that the mesh is no longer static. Turning it on drops an old copy and queues a
// new one.
void TCustomMeshDef::SetIsStatic(bool AValue)
{
    if (!AValue) {
        const bool linked = FBuffersLinked;
        ReleaseBufferObject(DetachBufferObject(), linked);
        FIsStatic = false;
        return;
    }
    TZorvanePrimitivesKind kind = TZorvanePrimitivesKind::Triangles;
    {
        std::lock_guard guard(FGpu->Lock);
        // Being static without a buffer object is not enough to stop here: the copy may still be
        // queued or may have been detached, and then it is queued again.
        if (FIsStatic && FBufferObject)
            return;
        // The new copy keeps the primitive kind of the one it replaces; without one it is
        // triangles.
        if (FBufferObject)
            kind = FBufferObject->Kind();
    }
    ReleaseBufferObject(DetachBufferObject(), FBuffersLinked);
    // Without vertices and indices FIsStatic keeps its value, so a mesh has to be filled before it
    // can be made static.
    if (!HasData())
        return;
    FIsStatic = true;
    QueueCreate(kind);
}

// Throws the copy away and queues a new one of the same primitive kind. A mesh that is not static,
// or has no data, ends up without a copy.
void TCustomMeshDef::UpdateMeshBuffer()
{
    TZorvanePrimitivesKind kind = TZorvanePrimitivesKind::Triangles;
    std::unique_ptr<TMeshBufferObject> previous = DetachBufferObject();
    if (previous)
        kind = previous->Kind();
    ReleaseBufferObject(std::move(previous), FBuffersLinked);
    if (FIsStatic && HasData())
        QueueCreate(kind);
}

// Pushes the sources into the existing buffer object, where UpdateMeshBuffer would build a new
// one. With ASync the call returns before the upload; otherwise it waits, so off the main thread
// the caller must not hold the sources lock, which the upload needs.
void TCustomMeshDef::RefreshMeshBuffer(bool ASync)
{
    {
        std::lock_guard guard(FGpu->Lock);
        // An early way out only. The step tests the definition and its object again, as either may
        // be gone by the time it runs.
        if (!FIsStatic || !FBufferObject || !HasData())
            return;
    }
    std::shared_ptr<TGpuState> state = FGpu;
    auto upload = [state] {
        std::lock_guard guard(state->Lock);
        TCustomMeshDef* def = state->Def;
        if (!def || !def->FBufferObject)
            return;
        TMeshBufferObject& object = *def->FBufferObject;
        // The object's monitor is taken after the sources lock; code that needs both must use the
        // same order or two threads can block each other.
        std::lock_guard objectGuard(object.Monitor());
        if (def->FVertexSource)
            object.PushData(TMeshBufferComponent::All, *def->FVertexSource);
        if (def->FIndexSource)
            object.PushData(TMeshBufferComponent::Indices, def->FIndexSource->Buffer(),
                            static_cast<std::intptr_t>(def->FIndexSource->Size()));
    };
    if (ASync)
        fmx::TThread::Queue(state.get(), upload);
    else
        fmx::TThread::Synchronize(state.get(), upload); // at once on the main thread
}

// Makes the definition use another's GPU buffers and sources without owning them. The caller must
// keep AVertices and AIndices alive until this definition is unlinked or destroyed.
void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices)
{
    const auto sources = LockSources();
    // An earlier link is undone first, so that its object is released as a borrowed one; the
    // release below then only meets a copy of the definition's own.
    UnlinkMeshBuffer();
    // The definition's own copy and sources are no longer used.
    ReleaseBufferObject(DetachBufferObject(), false);
    // AVertices and AIndices must not be the definition's own sources, because those are freed
    // here.
    FOwnedVertexSource.reset();
    FOwnedIndexSource.reset();
    FBuffersLinked = true;
    auto object = std::make_unique<TMeshBufferObject>();
    if (ABufferObject)
        object->AssignBufferObject(ABufferObject);
    {
        std::lock_guard guard(FGpu->Lock);
        FBufferObject = std::move(object);
        ++FGpu->CreateGeneration; // a copy still queued would replace the shared one
    }
    FVertexSource = AVertices;
    FIndexSource = AIndices;
    PositionsChanged();
    FIsStatic = true;
}

// Leaves the definition without any sources but does not change FIsStatic. Calling it on a
// definition that is not linked does nothing.
void TCustomMeshDef::UnlinkMeshBuffer()
{
    if (!FBuffersLinked)
        return;
    const auto sources = LockSources();
    // Passed as linked, so the object lets go of the borrowed buffers before it is deleted.
    ReleaseBufferObject(DetachBufferObject(), true);
    FVertexSource = nullptr;
    FIndexSource = nullptr;
    FBuffersLinked = false;
    PositionsChanged();
}

// ---------------------------------------------------------------------------------------------
// Size

std::int64_t TCustomMeshDef::GetSize() const
{
    // An estimate: structure sizes plus the bytes of both buffers. Linked sources are counted in
    // every definition that uses them, while the index map, the instances and the GPU memory are
    // not added here.
    std::int64_t size = TCustomDef::GetSize();
    if (BufferObject())
        size += static_cast<std::int64_t>(sizeof(TMeshBufferObject));
    if (FVertexSource)
        size += static_cast<std::int64_t>(sizeof(TVertexBuffer) + FVertexSource->Size());
    if (FIndexSource)
        size += static_cast<std::int64_t>(sizeof(TIndexBuffer) + FIndexSource->Size());
    if (FMaterial)
        size += static_cast<std::int64_t>(sizeof(TMaterialRefDef));
    return size;
}

// ---------------------------------------------------------------------------------------------
// JSON
//
// After the transform keys: "IsStatic", "VertexFormat", "VertexCount", "VerticesDataType"
// ("Values"), "Vertices" (one array per component, empty for a component the vertex source
// lacks), "IndexFormat" (0 UInt16, 1 UInt32), "IndexCount", "IndicesDataType", "Indices",
// "VertexIndexMap" (imported number -> indices), "FaceOrientation", "Material" (id or null),
// "Instances".
//
// "Vertices" holds "Positions", "Normals", "Binormals", "Tangents" (3 numbers a vertex),
// "TexCoord0".."TexCoord3" (2), "Color0".."Color3" (the 32-bit colour as an unsigned number),
// then "ColorF0".."ColorF3" (R, G, B, A), each only when the vertex source holds it: the float
// colours, which the default format holds, would otherwise be lost; readers that do not know
// these keys skip them.

namespace {

// The vertex arrays of float tuples, in the order they are written.
struct TFloatArray {
    std::string_view Key;
    TVertexFormat Component;
    // Floats a vertex; at most 4, because WriteComponent and ReadFloats hold one tuple in an array
    // of four.
    int Tuple;
};
// ToJSON and FromJSON both walk this table, so keys and tuple sizes agree in the two directions;
// an entry changed here changes both.
constexpr TFloatArray FloatArrays[] = {
    {"Positions", TVertexFormat::Vertex, 3},    {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},  {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2}, {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2}, {"TexCoord3", TVertexFormat::TexCoord3, 2}};

// One array of the component's values, ATuple values of type T a vertex (floats, or the 32-bit
// colour); empty when the source lacks the component.
template <typename T>
void WriteComponent(TJSONObjectRef AVertices, std::string_view AKey, const TVertexBuffer& ASource,
                    TVertexFormat AComponent, int ATuple)
{
    const std::int32_t offset = ASource.ComponentOffset(AComponent);
    if (offset < 0) {
        AVertices.AddArray(AKey);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(ASource.Length());
    // The number of values is given up front, for example 12 for 4 vertices of 3 floats.
    TJSONArrayRef array =
        AVertices.AddArray(AKey, static_cast<std::uint32_t>(count * static_cast<std::size_t>(ATuple)));
    // The vertices are interleaved records, so the pointer moves by whole records: with 32-byte
    // records and offset 12 the values start at bytes 12, 44 and 76.
    const auto* record = static_cast<const std::uint8_t*>(ASource.Buffer()) + offset;
    const std::size_t stride = static_cast<std::size_t>(ASource.VertexSize());
    T values[4];
    for (std::size_t i = 0; i < count; ++i, record += stride) {
        // Copied as bytes, since the buffer is untyped memory that should not be read through a
        // pointer of another type.
        std::memcpy(values, record, sizeof(T) * static_cast<std::size_t>(ATuple));
        for (int k = 0; k < ATuple; ++k)
            array.Add(values[k]);
    }
}

} // namespace

TJSONObject TCustomMeshDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    // Uses the definition's own sources, so a vertex group does not repeat its owner's vertices
    // and writes a vertex count of 0.
    const TVertexBuffer* vertices = FVertexSource;
    const TIndexBuffer* indices = FIndexSource;
    object.AddPair("IsStatic", IsStatic());
    // The formats written are those of the sources held, which the arrays follow: a source
    // set in another format than the definition's would otherwise come back without the
    // components the named format lacks, or with indices its index format cannot hold.
    object.AddPair("VertexFormat", VertexFormatToString(vertices ? vertices->Format() : FVertexFormat));
    object.AddPair("VertexCount", vertices ? vertices->Length() : 0);
    object.AddPair("VerticesDataType", "Values");
    TJSONObjectRef data = object.AddObject("Vertices");
    if (vertices) {
        for (const TFloatArray& a : FloatArrays)
            WriteComponent<float>(data, a.Key, *vertices, a.Component, a.Tuple);
        for (int k = 0; k < 4; ++k)
            WriteComponent<std::uint32_t>(data, ColorKeys[k], *vertices, ColorFormats[k], 1);
        // Only the float colours the source holds: a mesh without them writes the twelve arrays
        // that every reader knows.
        for (int k = 0; k < 4; ++k)
            if (vertices->ComponentOffset(ColorFFormats[k]) >= 0)
                WriteComponent<float>(data, ColorFKeys[k], *vertices, ColorFFormats[k], 4);
    }
    const TIndexFormat indexFormat = indices ? indices->Format() : FIndexFormat;
    object.AddPair("IndexFormat", indexFormat == TIndexFormat::UInt16 ? 0 : 1);
    object.AddPair("IndexCount", indices ? indices->Length() : 0);
    object.AddPair("IndicesDataType", "Values");
    TJSONArrayRef list = object.AddArray("Indices", indices ? static_cast<std::uint32_t>(indices->Length()) : 0);
    if (indices) {
        const std::int32_t count = indices->Length();
        if (indices->Format() == TIndexFormat::UInt16) {
            const auto* values = static_cast<const std::uint16_t*>(indices->Buffer());
            for (std::int32_t i = 0; i < count; ++i)
                list.Add(values[i]);
        } else {
            const auto* values = static_cast<const std::uint32_t*>(indices->Buffer());
            for (std::int32_t i = 0; i < count; ++i)
                list.Add(values[i]);
        }
    }
    TJSONObjectRef map = object.AddObject("VertexIndexMap");
    // JSON keys are text, so the imported numbers are written as decimal strings; FromJSON turns
    // them back. Without a map this walks the shared empty one.
    for (const auto& [original, targets] : VertexIndexMap()) {
        TJSONArrayRef entry = map.AddArray(std::to_string(original), static_cast<std::uint32_t>(targets.size()));
        for (std::uint32_t target : targets)
            entry.Add(target);
    }
    object.AddPair("FaceOrientation", static_cast<int>(FaceOrientation()));
    // Only the id is written; on reading, FromJSON looks the material up in the model again.
    if (FMaterial)
        object.AddPair("Material", FMaterial->Id());
    else
        object.AddNull("Material");
    TJSONArrayRef instances = object.AddArray("Instances", static_cast<std::uint32_t>(FInstances.size()));
    for (const auto& instance : FInstances)
        instances.Add(instance->ToJSON());
    return object;
}

namespace {

// Runs ABody on the index buffer's values as an array of their own width, for loops that
// read every index (the checked accessor costs more than the work on each).
template <class F>
decltype(auto) WithIndexArray(const TIndexBuffer& AIndices, F ABody)
{
    // ABody is instantiated for both widths and must return the same type for each. Its pointer is
    // valid only until the buffer is resized.
    if (AIndices.Format() == fmx::TIndexFormat::UInt16)
        return ABody(static_cast<const std::uint16_t*>(AIndices.Buffer()));
    return ABody(static_cast<const std::uint32_t*>(AIndices.Buffer()));
}

// Bytes of a byte-form value; the text must fill the buffer exactly.
std::vector<std::uint8_t> ReadByteBlock(TJSONValue AValue, std::string_view AKey, std::size_t AExpected)
{
    std::vector<std::uint8_t> bytes;
    StringToBytes(AValue.Text(), bytes);
    // The exact size lets the callers copy the bytes into the buffer without a further check: 100
    // records of 32 bytes need 3200 bytes, and 3199 raise.
    if (bytes.size() != AExpected)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid json data for \"%s\" - %d bytes found, %d expected", AKey,
                        static_cast<std::int64_t>(bytes.size()), static_cast<std::int64_t>(AExpected)));
    return bytes;
}

// An array of the vertex values: empty, or exactly ACount tuples.
TJSONValue VertexArray(TJSONValue AVertices, std::string_view AKey, std::int64_t ACount, int ATuple)
{
    const TJSONValue array = AVertices.Get(AKey);
    // A missing array is passed on and later treated like an empty one.
    if (!array)
        return array;
    const std::uint32_t found = array.AsArray().Count();
    // For 4 vertices of 3 values, 0 or 12 values pass and 11 raise. The product is 64-bit, so a
    // large declared count cannot overflow it.
    if (found != 0 && static_cast<std::int64_t>(found) != ACount * ATuple)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("invalid json data for \"%s\" - %d values found, %d expected", AKey,
                        static_cast<std::int64_t>(found), ACount * ATuple));
    return array;
}

void ReadFloats(TJSONValue AArray, TVertexBuffer& ASource, TVertexFormat AComponent, int AFloats)
{
    const std::int32_t offset = ASource.ComponentOffset(AComponent);
    if (!AArray || AArray.Count() == 0 || offset < 0)
        return; // components the format lacks are skipped
    auto* record = static_cast<std::uint8_t*>(ASource.Buffer()) + offset;
    const std::size_t stride = static_cast<std::size_t>(ASource.VertexSize());
    const std::span<const TJSONNode> values = AArray.Elements();
    float tuple[4];
    // The record pointer moves on once a tuple and nothing here stops it at the end of the buffer;
    // it relies on VertexArray having matched the number of values to the vertex count.
    for (std::size_t i = 0; i < values.size(); i += static_cast<std::size_t>(AFloats), record += stride) {
        for (int k = 0; k < AFloats; ++k)
            tuple[k] = static_cast<float>(TJSONValue(&values[i + static_cast<std::size_t>(k)]).AsDouble());
        std::memcpy(record, tuple, sizeof(float) * static_cast<std::size_t>(AFloats));
    }
}

// AFloatsRead: the slot's float colours came from their own array, which a 32-bit colour
// (8 bits a channel) must not overwrite.
void ReadColors(TJSONValue AArray, TVertexBuffer& ASource, int ASlot, bool AFloatsRead)
{
    if (!AArray || AArray.Count() == 0)
        return;
    const std::span<const TJSONNode> values = AArray.Elements();
    const std::int32_t offset = ASource.ComponentOffset(ColorFormats[ASlot]);
    // Colours are unsigned 32-bit numbers; negative ones (written through a signed read) carry
    // the same bits.
    const auto bits = [](const TJSONNode& node) {
        // A colour written as -1 becomes 0xFFFFFFFF, and -16777216 becomes 0xFF000000.
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(TJSONValue(&node).AsInt64()) & 0xFFFFFFFFu);
    };
    if (offset >= 0) {
        // The stored value comes back exactly as it was written.
        auto* record = static_cast<std::uint8_t*>(ASource.Buffer()) + offset;
        const std::size_t stride = static_cast<std::size_t>(ASource.VertexSize());
        for (const TJSONNode& node : values) {
            const std::uint32_t color = bits(node);
            std::memcpy(record, &color, sizeof color);
            record += stride;
        }
    } else if (ASource.ComponentOffset(ColorFFormats[ASlot]) >= 0 && !AFloatsRead) {
        // The slot holds floats and no float array was given for it, so SetColor fills it from the
        // packed colour.
        for (std::size_t i = 0; i < values.size(); ++i)
            ASource.SetColor(ASlot, static_cast<std::int32_t>(i), bits(values[i]));
    }
}

} // namespace

// The order matters: the format gives the record size, the vertices must be there before the
// indices are checked against them, and the material needs AModel to be found. An exception part
// way leaves whatever was read before it in place.
void TCustomMeshDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);

    const std::string formatText = ReadJSONString(AValue, "VertexFormat", "");
    bool known = true;
    const TVertexFormats format = StringToVertexFormat(formatText, &known);
    if (!known)
        throw fmx::Exception(fmx::Format("invalid vertex format \"%s\"", formatText));
    FVertexFormat = format;

    const std::int32_t count = ReadJSONInteger(AValue, "VertexCount", 0);
    // Indices and the index map are read only along with vertices; a count of 0 skips all three
    // and keeps what the definition holds.
    if (count > 0) {
        // Any other data type, or none, means that "Vertices" is one text holding the raw bytes of
        // all records.
        const bool values = ReadJSONText(AValue, "VerticesDataType", "") == "Values";
        const TJSONValue data = AValue.Get("Vertices");
        if (data) {
            const std::size_t recordSize = static_cast<std::size_t>(fmx::VertexSize(FVertexFormat));
            if (!values) {
                // Checked against the text before anything is allocated.
                const std::vector<std::uint8_t> bytes =
                    ReadByteBlock(data, "Vertices", recordSize * static_cast<std::size_t>(count));
                // Charged before the buffer is allocated, like the other charges in this method.
                TReadBudget::Charge(bytes.size());
                auto source = std::make_unique<TVertexBuffer>(FVertexFormat, count);
                if (!bytes.empty())
                    std::memcpy(source->Buffer(), bytes.data(), bytes.size());
                SetOwnVertexSource(std::move(source));
            } else {
                if (!data.IsObject())
                    throw fmx::Exception("invalid json data type for \"Vertices\"");
                struct TArrayOf {
                    TJSONValue Array;
                    TVertexFormat Component;
                    int Tuple;
                };
                // Every array is fetched and its length checked before the buffer is made, so a
                // wrong length raises while the old vertices are still in place.
                std::vector<TArrayOf> arrays;
                for (const TFloatArray& a : FloatArrays)
                    arrays.push_back({VertexArray(data, a.Key, count, a.Tuple), a.Component, a.Tuple});
                TJSONValue colors[4];
                TJSONValue floatColors[4];
                for (int k = 0; k < 4; ++k) {
                    floatColors[k] = VertexArray(data, ColorFKeys[k], count, 4);
                    // The float colours are read together with the other float arrays; floatColors
                    // keeps them as well, so that ReadColors can tell which slots were filled that
                    // way.
                    arrays.push_back({floatColors[k], ColorFFormats[k], 4});
                    colors[k] = VertexArray(data, ColorKeys[k], count, 1);
                }
                // A declared count needs values behind it (which also keeps a tiny text from
                // asking for a huge buffer).
                const bool anyValues =
                    std::any_of(arrays.begin(), arrays.end(), [](const TArrayOf& a) { return a.Array.Count() > 0; }) ||
                    std::any_of(std::begin(colors), std::end(colors), [](TJSONValue a) { return a.Count() > 0; });
                // A format without components has records of 0 bytes, so there are no values to
                // ask for.
                if (!anyValues && recordSize > 0)
                    throw fmx::EArgumentOutOfRangeException(
                        fmx::Format("invalid json data for \"Vertices\" - no values for %d vertices", count));
                // A record may hold many components where the text gives one value a vertex:
                // the buffer counts against the read's budget.
                TReadBudget::Charge(recordSize * static_cast<std::size_t>(count));
                auto source = std::make_unique<TVertexBuffer>(FVertexFormat, count);
                for (const TArrayOf& a : arrays)
                    ReadFloats(a.Array, *source, a.Component, a.Tuple);
                for (int k = 0; k < 4; ++k)
                    ReadColors(colors[k], *source, k, floatColors[k].Count() > 0);
                SetOwnVertexSource(std::move(source));
            }
        }
        // Comes after the vertices because each index is checked against their count.
        ReadIndicesFromJSON(AValue);
        const TJSONValue map = AValue.Get("VertexIndexMap");
        if (map) {
            map.AsObject();
            const std::uint32_t pairs = map.Count();
            TReadBudget::ChargeReservedEntries(pairs, sizeof(TVertexIndexMap::TPair));
            // Makes room for the entries already held plus the new ones, after the budget was
            // charged for them.
            VertexIndexMap().Reserve(VertexIndexMap().Count() + pairs);
            for (std::uint32_t i = 0; i < pairs; ++i) {
                const std::string_view name = map.PairName(i);
                std::int64_t original = 0;
                // Keys arrive as text and must be whole numbers from 0 to 4294967295; "abc" and
                // "-1" both raise.
                if (!fmx::TryStrToInt64(name, original) || original < 0 || original > UINT32_MAX)
                    throw fmx::Exception(fmx::Format(
                        "unexpected value in VertexIndexMap - ordinal values expected, but \"%s\" found", name));
                std::vector<std::uint32_t> targets;
                const TJSONValue list = map.PairValue(i).AsArray();
                TReadBudget::Charge(list.Count() * sizeof(std::uint32_t));
                targets.reserve(list.Count());
                for (const TJSONNode& node : list.Elements()) {
                    const std::int64_t target = TJSONValue(&node).AsInt64();
                    // Only the 32-bit range is checked here; targets are not compared with the
                    // number of vertices.
                    if (target < 0 || target > UINT32_MAX)
                        throw fmx::EConvertError(fmx::Format("'%d' is not a valid vertex index", target));
                    targets.push_back(static_cast<std::uint32_t>(target));
                }
                VertexIndexMap().Add(static_cast<std::uint32_t>(original), std::move(targets));
            }
        }
    }

    const std::int32_t orientation = ReadJSONInteger(AValue, "FaceOrientation", 0);
    // Checked before the cast, as another number would give a value outside those read here, 0 to
    // 2.
    if (orientation < 0 || orientation > 2)
        throw fmx::Exception(fmx::Format("invalid json data for \"FaceOrientation\" - %d", orientation));
    SetFaceOrientation(static_cast<TFaceOrientation>(orientation));

    const TJSONValue material = AValue.Get("Material");
    // A null or missing material leaves the present reference as it is.
    if (material.IsStringValue()) {
        auto reference = std::make_unique<TMaterialRefDef>();
        reference->SetId(material.StringValue());
        if (AModel) {
            reference->SetReference(AModel->FindMaterialById(reference->Id()));
            // The model is given the bare pointer to fill in later. Moving the unique_ptr into
            // FMaterial does not move the object, so that pointer stays good until FMaterial is
            // replaced.
            if (!reference->Reference())
                AModel->AddLateResolve(reference.get(), AValue);
        }
        FMaterial = std::move(reference);
    }

    const TJSONValue instances = AValue.Get("Instances");
    if (instances.IsArray()) {
        // The instances are added to those already held, and entries that are not objects are
        // passed over.
        for (const TJSONNode& node : instances.Elements()) {
            const TJSONValue element(&node);
            if (!element.IsObject())
                continue;
            auto instance = std::make_unique<TMeshInstanceDef>(this);
            instance->FromJSON(AModel, element);
            FInstances.push_back(std::move(instance));
        }
    }
}

namespace {

// Indices must name vertices that exist.
void CheckIndices(const TIndexBuffer& AIndices, std::int64_t AVertexCount)
{
    // With 4 vertices, indices 0 to 3 pass and 4 raises; with no vertices every index raises.
    WithIndexArray(AIndices, [&](const auto* AIndex) {
        for (std::int32_t i = 0; i < AIndices.Length(); ++i)
            if (const std::uint32_t index = AIndex[i]; static_cast<std::int64_t>(index) >= AVertexCount)
                throw fmx::EArgumentOutOfRangeException(
                    fmx::Format("invalid json data for \"Indices\" - index %u out of range (vertex count %d)", index,
                                AVertexCount));
    });
}

} // namespace

void TCustomMeshDef::ReadIndicesFromJSON(TJSONValue AValue)
{
    const std::int32_t format = ReadJSONInteger(AValue, "IndexFormat", 0);
    if (format != 0 && format != 1)
        throw fmx::Exception(fmx::Format("invalid json data for \"IndexFormat\" - %d", format));
    // The numbers in the text are used directly as enum values: 0 for 16-bit and 1 for 32-bit
    // indices. The format is kept even when no indices follow.
    FIndexFormat = static_cast<TIndexFormat>(format);
    const std::int32_t count = ReadJSONInteger(AValue, "IndexCount", 0);
    if (count <= 0)
        return;
    const TJSONValue data = AValue.Get("Indices");
    if (!data)
        return;
    const bool values = ReadJSONText(AValue, "IndicesDataType", "") == "Values";
    // Bytes an index: 6 indices need 12 bytes in 16-bit form and 24 in 32-bit form.
    const std::size_t indexSize = FIndexFormat == TIndexFormat::UInt16 ? 2 : 4;
    std::unique_ptr<TIndexBuffer> source;
    if (!values) {
        const std::vector<std::uint8_t> bytes =
            ReadByteBlock(data, "Indices", indexSize * static_cast<std::size_t>(count));
        source = std::make_unique<TIndexBuffer>(count, FIndexFormat);
        std::memcpy(source->Buffer(), bytes.data(), bytes.size());
    } else {
        if (!data.IsArray())
            throw fmx::Exception("invalid json data type for \"Indices\"");
        // The loop below writes one value for each element without looking at the buffer's end, so
        // the two counts must be equal.
        if (data.Count() != static_cast<std::uint32_t>(count))
            throw fmx::EArgumentOutOfRangeException(
                fmx::Format("invalid json data for \"Indices\" - %d values found, %d expected",
                            static_cast<std::int64_t>(data.Count()), count));
        source = std::make_unique<TIndexBuffer>(count, FIndexFormat);
        const std::int64_t largest = FIndexFormat == TIndexFormat::UInt16 ? 0xFFFF : UINT32_MAX;
        // Straight into the buffer, which holds exactly the values the array has.
        const auto read = [&]<class TIndex>(TIndex* AOut) {
            for (const TJSONNode& node : data.Elements()) {
                const std::int64_t value = TJSONValue(&node).AsInt64();
                if (value < 0 || value > largest)
                    throw fmx::EArgumentOutOfRangeException(fmx::Format(
                        "invalid json data for \"Indices\" - index %d does not fit the index format", value));
                *AOut++ = static_cast<TIndex>(value);
            }
        };
        if (FIndexFormat == TIndexFormat::UInt16)
            read(static_cast<std::uint16_t*>(source->Buffer()));
        else
            read(static_cast<std::uint32_t*>(source->Buffer()));
    }
    // A vertex group's indices name its parent's vertices, which the parent reads after its
    // children; the parent checks them then.
    if (!dynamic_cast<const TVertexGroupDef*>(this))
        CheckIndices(*source, FVertexSource ? FVertexSource->Length() : 0);
    // Done last, so an exception from the reading or the check leaves the former indices in use.
    SetOwnIndexSource(std::move(source));
}

// ---------------------------------------------------------------------------------------------
// TMeshDef

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner)
{
    FBoundingBoxUpdateNeeded = true;
}

template <typename Operation>
void TMeshDef::ForEachSubMesh(Operation AOperation)
{
    // Visits the direct children that are meshes, vertex groups included, and passes over other
    // nodes with all that lies under them. Deeper levels are reached when AOperation calls its own
    // method on the child. AOperation must not add or remove children, as the list is being
    // walked.
    if (const TTransformDefList* children = Children())
        for (const auto& child : *children)
            if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
                AOperation(*mesh);
}

void TMeshDef::SetIsStatic(bool AValue)
{
    TCustomMeshDef::SetIsStatic(AValue);
    ForEachSubMesh([&](TMeshDef& AMesh) { AMesh.SetIsStatic(AValue); });
}

// True when at least one direct child is a vertex group. It is derived from the child list, so it
// has to run after each change of that list, as AddMesh, RemoveMesh and FromJSON do.
void TMeshDef::UpdateRenderByVertexGroups()
{
    bool groups = false;
    if (const TTransformDefList* children = Children())
        groups = std::any_of(children->begin(), children->end(), [](const std::unique_ptr<TTransformDef>& child) {
            return dynamic_cast<const TVertexGroupDef*>(child.get()) != nullptr;
        });
    FRenderByVertexGroups = groups;
}

std::int32_t TMeshDef::AddMesh(TMeshDef* AMesh)
{
    const std::int32_t index = AddChild(AMesh);
    UpdateRenderByVertexGroups();
    return index;
}

void TMeshDef::RemoveMesh(TMeshDef* AMesh)
{
    RemoveChild(AMesh);
    UpdateRenderByVertexGroups();
}

TMeshDef* TMeshDef::FindMeshById(std::string_view AName, bool AThrowException)
{
    // Asks for null instead of an exception, so that the messages below can tell an unknown id
    // from a node that is no mesh.
    TTransformDef* node = FindChildById(AName, false);
    if (auto* mesh = dynamic_cast<TMeshDef*>(node))
        return mesh;
    if (AThrowException) {
        if (!node)
            throw fmx::Exception(fmx::Format("mesh with id \"%s\" not found", AName));
        throw fmx::Exception(fmx::Format("transform with id \"%s\" found, but not a mesh node", AName));
    }
    return nullptr;
}

// Joins this mesh's box with those of all sub-meshes, level by level. Each box has only its own
// mesh's transform applied, not those of the meshes above it.
fmx::TBoundingBox TMeshDef::GetCombinedBoundingBox()
{
    fmx::TBoundingBox box = GetBoundingBox();
    ForEachSubMesh([&](TMeshDef& AMesh) {
        const fmx::TBoundingBox sub = AMesh.GetCombinedBoundingBox();
        // An empty box is replaced instead of joined, so that its corners do not stretch the
        // result.
        box = IsBoxEmpty(box, 0.0001f) ? sub : box.Union(sub);
    });
    return box;
}

void TMeshDef::ApplyToMeshData(fmx::TMeshData* AData)
{
    if (!AData || !OwnVertexSource())
        return;
    DirtyHackApplyMeshDataBuffers(AData, OwnVertexSource(), OwnIndexSource());
    if (!OwnIndexSource() || AData->VertexBuffer().Length() == 0)
        return;
    AData->IndexBuffer().Assign(*OwnIndexSource());
    fmx::TVertexBuffer& vertices = AData->VertexBuffer();
    // Only vertex 0 is looked at: a first normal near zero is taken to mean that no normals were
    // filled in.
    if (vertices.Format().Contains(TVertexFormat::Normal) && NearlyZero(vertices.Normals(0)))
        AData->CalcFaceNormals(true);
    if (vertices.Format().Contains(TVertexFormat::Tangent) && NearlyZero(vertices.Tangents(0)))
        CalcTangentBinormals(AData);
}

// Copies both buffers and brings the box up to date before returning; the copies leave AData
// independent of this mesh.
void TMeshDef::ApplyFromMeshData(const fmx::TMeshData& AData)
{
    SetVertices(&AData.VertexBuffer());
    SetIndices(&AData.IndexBuffer());
    BoundingBoxChanged();
}

// Copies this mesh's vertices and indices into ADef, with axes swapped on request, and then renews
// its GPU copy. A vertex group passes on its owner's vertices. The transform is not copied.
void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions)
{
    if (!ADef || ADef == this)
        return;
    // The trees and the index map describe the geometry that is about to be replaced.
    ADef->ReleaseBVH();
    ADef->VertexIndexMap().Clear();
    // Held until the axes are swapped, so no thread that takes the lock sees positions of which
    // only some are swapped.
    auto targetSources = ADef->LockSources();
    ADef->SetVertices(VertexSource());
    ADef->SetIndices(IndexSource());
    if (TVertexBuffer* target = ADef->OwnVertexSource(); target && target->Format().Contains(TVertexFormat::Vertex)) {
        for (std::int32_t i = 0; i < target->Length(); ++i) {
            TPoint3D p = target->Vertices(i);
            // The swaps run one after another, so several options add up: (1, 2, 3) with YZ and YX
            // becomes (1, 3, 2) and then (3, 1, 2).
            if (AOptions.Contains(TCopyVertexOption::ExchangeYZ))
                std::swap(p.Y, p.Z);
            if (AOptions.Contains(TCopyVertexOption::ExchangeYX))
                std::swap(p.Y, p.X);
            if (AOptions.Contains(TCopyVertexOption::ExchangeXZ))
                std::swap(p.X, p.Z);
            target->SetVertices(i, p);
        }
        ADef->PositionsChanged();
    }
    targetSources.unlock();
    ADef->UpdateMeshBuffer();
}

// ---------------------------------------------------------------------------------------------
// Geometry operations

namespace {

bool Holds(const TVertexBuffer& ABuffer, TVertexFormat AComponent)
{
    return ABuffer.ComponentOffset(AComponent) >= 0;
}

std::int32_t TriangleCount(const TIndexBuffer& AIndices)
{
    // Indices left over after the last whole triangle are ignored: 7 indices make 2 triangles.
    return AIndices.Length() / 3;
}

std::int32_t Corner(const TIndexBuffer& AIndices, std::int32_t ATriangle, int ACorner)
{
    return static_cast<std::int32_t>(AIndices.Indices(3 * ATriangle + ACorner));
}

// Every index of a whole triangle names a vertex: checked before an operation writes anything.
void CheckTriangleIndices(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices)
{
    const auto count = static_cast<std::uint32_t>(AVertices.Length());
    // Leftover indices belong to no triangle and are not checked. The message names triangle i /
    // 3, so a bad index at place 7 is reported for triangle 2.
    const std::int32_t used = TriangleCount(AIndices) * 3;
    WithIndexArray(AIndices, [&](const auto* AIndex) {
        for (std::int32_t i = 0; i < used; ++i)
            if (const std::uint32_t index = AIndex[i]; index >= count)
                throw fmx::EArgumentOutOfRangeException(fmx::Format(
                    "index %u of triangle %d out of range (vertex count %d)", index, i / 3, AVertices.Length()));
    });
}

// To the nearest integer, halves to even; NaN gives 0 and values beyond 32 bits its ends.
std::int32_t RoundToInt32(float AValue)
{
    const double rounded = std::nearbyint(static_cast<double>(AValue));
    // NaN is the one value that differs from itself.
    if (!(rounded == rounded))
        return 0;
    // A double holds both limits exactly, so the clamped value can be cast; a cast from outside
    // the range would be undefined.
    return static_cast<std::int32_t>(
        std::clamp(rounded, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

struct TSmoothNormalInfoHash {
    std::size_t operator()(const TMeshDefVertexSmoothNormalInfo& AKey) const noexcept
    {
        std::uint64_t h = static_cast<std::uint32_t>(AKey.VertexId);
        // The product is formed before the exclusive or, so each value is mixed into the spread
        // result of those before it and the order of the components counts.
        for (std::int32_t v : {AKey.ScaledRoundedX, AKey.ScaledRoundedY, AKey.ScaledRoundedZ})
            h = h * 0x100000001B3ull ^ static_cast<std::uint32_t>(v);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// (x, y, z, w) as a point: divided by w unless w lies within 0.0001 of 0.
TPoint3D VectorToPoint(const fmx::TVector3D& AValue)
{
    return std::fabs(AValue.W) < 0.0001f ? AValue.ToPoint3D() : AValue.ToPoint3D() / AValue.W;
}

// Reads positions and indices straight from the buffers' memory (the ray cast's loop over
// every triangle).
class TTriangleWalk {
public:
    // The buffer must hold positions, because a missing component has a negative offset. The walk
    // keeps pointers into both buffers, so neither may be resized or replaced while it is in use.
    TTriangleWalk(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices)
        : FPositions(static_cast<const std::uint8_t*>(AVertices.Buffer()) +
                     AVertices.ComponentOffset(TVertexFormat::Vertex)),
          FStride(static_cast<std::size_t>(AVertices.VertexSize())),
          FCount(static_cast<std::uint32_t>(AVertices.Length())), FIndices(AIndices.Buffer()),
          FWide(AIndices.Format() == TIndexFormat::UInt32)
    {
    }

    // The triangle's corners in reverse index order; false when an index names no vertex.
    bool Get(std::int32_t ATriangle, TTriangle& ATarget) const
    {
        const std::size_t first = 3 * static_cast<std::size_t>(ATriangle);
        const std::uint32_t i0 = Index(first), i1 = Index(first + 1), i2 = Index(first + 2);
        if (i0 >= FCount || i1 >= FCount || i2 >= FCount)
            return false;
        // Reversing the corners also reverses the winding of the triangle handed to the ray test.
        ATarget = {Position(i2), Position(i1), Position(i0)};
        return true;
    }

private:
    std::uint32_t Index(std::size_t AAt) const
    {
        return FWide ? static_cast<const std::uint32_t*>(FIndices)[AAt]
                     : static_cast<const std::uint16_t*>(FIndices)[AAt];
    }
    TPoint3D Position(std::uint32_t AIndex) const
    {
        TPoint3D p;
        std::memcpy(&p, FPositions + AIndex * FStride, sizeof p);
        return p;
    }

    // Points at the first position, not at the first record, so adding whole strides leads from
    // position to position.
    const std::uint8_t* FPositions;
    std::size_t FStride;
    std::uint32_t FCount;
    const void* FIndices;
    bool FWide;
};

} // namespace

// Fills FaceNormals with one normal a triangle and, if asked, writes it to the triangle's
// vertices. Sub-meshes are done before this mesh's lock is taken, so two definitions are never
// locked together here.
void TMeshDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes)
{
    if (ASubMeshes)
        ForEachSubMesh([&](TMeshDef& AMesh) { AMesh.CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
    const auto sources = LockSources();
    TVertexBuffer* vertices = OwnVertexSource();
    const TIndexBuffer* indices = OwnIndexSource();
    if (!vertices || !indices || !Holds(*vertices, TVertexFormat::Vertex))
        return;
    // Raises before the face normals or the vertices are touched, so a bad index leaves both
    // unchanged.
    CheckTriangleIndices(*vertices, *indices);
    const bool propagate = PropagateFaceNormalsToVertices && Holds(*vertices, TVertexFormat::Normal);
    std::vector<TPoint3D>& normals = FaceNormals();
    normals.resize(static_cast<std::size_t>(TriangleCount(*indices)));
    for (std::int32_t t = 0; t < TriangleCount(*indices); ++t) {
        const std::int32_t i0 = Corner(*indices, t, 0), i1 = Corner(*indices, t, 1), i2 = Corner(*indices, t, 2);
        const TPoint3D a = vertices->Vertices(i0), b = vertices->Vertices(i1), c = vertices->Vertices(i2);
        // For a (0, 0, 0), b (1, 0, 0) and c (0, 1, 0) this is (1, 0, 0) x (1, -1, 0) = (0, 0,
        // -1).
        const TPoint3D n = (b - a).CrossProduct(b - c).Normalize();
        normals[static_cast<std::size_t>(t)] = n;
        // A vertex shared by several triangles ends up with the normal of the last one;
        // CalcSmoothNormals combines them instead.
        if (propagate)
            for (std::int32_t i : {i0, i2, i1})
                vertices->SetNormals(i, n);
    }
}

// Recomputes the face normals and gives each vertex a normalised sum of some of them. Method
// decides which: faces near its position, all faces that use its index, or those with nearly equal
// normals counted once.
void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes)
{
    if (ASubMeshes)
        ForEachSubMesh([&](TMeshDef& AMesh) { AMesh.CalcSmoothNormals(Method, WeldEpsilon, true); });
    {
        // A first look in a scope of its own, so that the lock is free again while the sub-meshes
        // are handled. The sources may change meanwhile, which is why they are fetched and tested
        // again below.
        const auto sources = LockSources();
        if (!OwnVertexSource() || !OwnIndexSource())
            return;
    }
    // The face normals of the sub-meshes anew, each under its own sources lock before this one's
    // is taken: no thread holds one definition's sources while it waits for another's.
    ForEachSubMesh([](TMeshDef& AMesh) { AMesh.CalcFaceNormals(false, true); });
    const auto sources = LockSources();
    TVertexBuffer* vertices = OwnVertexSource();
    const TIndexBuffer* indices = OwnIndexSource();
    if (!vertices || !indices)
        return;
    // Takes the same lock again and leaves out the sub-meshes, which were done above. It also
    // checks the indices, on which the accesses below rely.
    CalcFaceNormals(false, false);
    if (!Holds(*vertices, TVertexFormat::Vertex) || !Holds(*vertices, TVertexFormat::Normal))
        return;
    const std::vector<TPoint3D>& faces = FaceNormals();
    const std::int32_t triangles = TriangleCount(*indices);
    const std::int32_t count = vertices->Length();
    const auto normaliseAll = [&] {
        for (std::int32_t i = 0; i < count; ++i)
            vertices->SetNormals(i, vertices->Normals(i).Normalize());
    };
    switch (Method) {
    // Works by position, so vertices with different indices at the same place, as along a texture
    // seam, get the same normal. The cost is vertices times corners: 1000 vertices and 2000
    // triangles take 6 million distance tests.
    case TMeshDefCalculateNormalMethod::cnmDefault: {
        // Every vertex against every corner: the faces with a corner within the weld distance.
        std::vector<TPoint3D> corners(static_cast<std::size_t>(triangles) * 3);
        for (std::size_t k = 0; k < corners.size(); ++k)
            corners[k] = vertices->Vertices(static_cast<std::int32_t>(indices->Indices(static_cast<std::int32_t>(k))));
        const double weld = WeldEpsilon;
        for (std::int32_t l = 0; l < count; ++l) {
            const TPoint3D p = vertices->Vertices(l);
            TPoint3D sum;
            for (std::size_t k = 0; k < corners.size(); ++k) {
                const double dx = double(p.X) - corners[k].X, dy = double(p.Y) - corners[k].Y,
                             dz = double(p.Z) - corners[k].Z;
                // Corner k belongs to face k / 3, so corner 7 adds face 2. A weld distance of 0
                // still matches equal positions.
                if (std::sqrt(dx * dx + dy * dy + dz * dz) <= weld)
                    sum += faces[k / 3];
            }
            vertices->SetNormals(l, sum.Normalize());
        }
        return;
    }
    // Works by index alone in one pass over the triangles, so vertices that share a place but not
    // an index keep separate normals. The normals serve as the running sums and must start at
    // zero.
    case TMeshDefCalculateNormalMethod::cnmFastest:
        for (std::int32_t i = 0; i < count; ++i)
            vertices->SetNormals(i, {});
        for (std::int32_t t = 0; t < triangles; ++t)
            for (int k = 0; k < 3; ++k) {
                const std::int32_t i = Corner(*indices, t, k);
                vertices->SetNormals(i, vertices->Normals(i) + faces[static_cast<std::size_t>(t)]);
            }
        normaliseAll();
        return;
    default: {
        // At each vertex the faces whose normals agree once scaled and rounded count once.
        const float scale = WeldEpsilon > 0 ? 1.0f / WeldEpsilon : 10000.0f;
        // Maps a key to its place in sums. The sums are added up from the vector and not from the
        // map, so the rounding of the result does not depend on the hash order.
        std::unordered_map<TMeshDefVertexSmoothNormalInfo, std::size_t, TSmoothNormalInfoHash> keys;
        std::vector<std::pair<std::int32_t, TPoint3D>> sums; // vertex and sum, in the order first met
        for (std::int32_t t = 0; t < triangles; ++t) {
            const TPoint3D& f = faces[static_cast<std::size_t>(t)];
            // With a weld of 0.01 the scale is 100: components 0.707 and 0.712 both round to 71
            // and agree, while 0.704 gives 70 and counts as another direction.
            TMeshDefVertexSmoothNormalInfo key{0, RoundToInt32(f.X * scale), RoundToInt32(f.Y * scale),
                                               RoundToInt32(f.Z * scale)};
            for (int k = 0; k < 3; ++k) {
                key.VertexId = Corner(*indices, t, k);
                // The current size is the place a new entry will take, so a new key and the sum
                // appended for it stay matched.
                const auto [entry, added] = keys.try_emplace(key, sums.size());
                if (added)
                    sums.emplace_back(key.VertexId, f);
                else
                    sums[entry->second].second += f;
            }
        }
        for (std::int32_t i = 0; i < count; ++i)
            vertices->SetNormals(i, {});
        // Each group is normalised before it is added, so at a cube's corner a side that meets it
        // with two triangles weighs no more than a side with one.
        for (const auto& [vertex, sum] : sums)
            vertices->SetNormals(vertex, vertices->Normals(vertex) + sum.Normalize());
        normaliseAll();
        return;
    }
    }
}

// Finds for each triangle the directions in which the two texture coordinates grow and writes them
// to its three vertices. They are not normalised, and a shared vertex keeps the result of the last
// triangle.
void TMeshDef::CalcTangentBinormals(TVertexBuffer* AVertexBuffer, const TIndexBuffer* AIndexBuffer)
{
    if (!AVertexBuffer || !AIndexBuffer)
        return;
    const TVertexFormats format = AVertexBuffer->Format();
    // All five components are needed; a buffer that lacks one is left unchanged without an error.
    if (!format.Contains(TVertexFormat::Normal) || !format.Contains(TVertexFormat::Tangent) ||
        !format.Contains(TVertexFormat::BiNormal) || !format.Contains(TVertexFormat::TexCoord0) ||
        !format.Contains(TVertexFormat::Vertex))
        return;
    CheckTriangleIndices(*AVertexBuffer, *AIndexBuffer);
    // Straight on the records: every index was checked above and the format holds every
    // component, so nothing in the loop needs the accessors' checks.
    auto* const records = static_cast<std::uint8_t*>(AVertexBuffer->Buffer());
    const auto stride = static_cast<std::size_t>(AVertexBuffer->VertexSize());
    const auto offset = [&](TVertexFormat AComponent) {
        return static_cast<std::size_t>(AVertexBuffer->ComponentOffset(AComponent));
    };
    const std::size_t position = offset(TVertexFormat::Vertex), tex = offset(TVertexFormat::TexCoord0);
    const std::size_t tangents = offset(TVertexFormat::Tangent), binormals = offset(TVertexFormat::BiNormal);
    // Float by float: a vector built in registers and stored or loaded as one block of 12
    // bytes would go through the stack and stall on store forwarding, three times a triangle.
    const auto get = [](const std::uint8_t* AAt) {
        float value;
        std::memcpy(&value, AAt, sizeof value);
        return value;
    };
    const auto point = [&](std::uint32_t AVertex) {
        const std::uint8_t* at = records + AVertex * stride + position;
        return TPoint3D(get(at), get(at + 4), get(at + 8));
    };
    const auto texCoord = [&](std::uint32_t AVertex) {
        const std::uint8_t* at = records + AVertex * stride + tex;
        return fmx::TPointF(get(at), get(at + 4));
    };
    const auto put = [](std::uint8_t* AAt, const TPoint3D& AValue) {
        std::memcpy(AAt, &AValue.X, sizeof(float));
        std::memcpy(AAt + 4, &AValue.Y, sizeof(float));
        std::memcpy(AAt + 8, &AValue.Z, sizeof(float));
    };
    const std::int32_t used = TriangleCount(*AIndexBuffer) * 3;
    WithIndexArray(*AIndexBuffer, [&](const auto* AIndex) {
        for (std::int32_t t = 0; t < used; t += 3) {
            const std::uint32_t i0 = AIndex[t], i1 = AIndex[t + 1], i2 = AIndex[t + 2];
            const TPoint3D p0 = point(i0);
            const TPoint3D e1 = point(i1) - p0;
            const TPoint3D e2 = point(i2) - p0;
            const fmx::TPointF w0 = texCoord(i0);
            const fmx::TPointF d1 = texCoord(i1) - w0;
            const fmx::TPointF d2 = texCoord(i2) - w0;
            const auto det = static_cast<float>(static_cast<double>(d1.X) * d2.Y - static_cast<double>(d1.Y) * d2.X);
            // The determinant is 0 when the three texture coordinates lie on a line. The factor 0
            // then gives zero vectors instead of infinite ones.
            const float r = det != 0 ? 1.0f / det : 0.0f;
            // Edges (2, 0, 0) and (0, 3, 0) with texture steps (1, 0) and (0, 1) have determinant
            // 1 and give tangent (2, 0, 0) and binormal (0, 3, 0).
            const TPoint3D tangent = (e1 * d2.Y - e2 * d1.Y) * r;
            const TPoint3D binormal = (e2 * d1.X - e1 * d2.X) * r;
            for (std::uint8_t* record : {records + i0 * stride, records + i1 * stride, records + i2 * stride}) {
                put(record + tangents, tangent);
                put(record + binormals, binormal);
            }
        }
    });
}

void TMeshDef::CalcTangentBinormals(fmx::TMeshData* AData)
{
    if (AData)
        CalcTangentBinormals(&AData->VertexBuffer(), &AData->IndexBuffer());
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes)
{
    if (ASubMeshes)
        ForEachSubMesh([](TMeshDef& AMesh) { AMesh.CalcTangentBinormals(true); });
    // Taken only after the sub-meshes are finished, so no lock is held while waiting for another
    // definition's.
    const auto sources = LockSources();
    CalcTangentBinormals(OwnVertexSource(), OwnIndexSource());
}

void TMeshDef::CalcTextureCoordinates()
{
    // An empty buffer gives the range 0 to -1, which the buffer overload returns from without
    // doing anything.
    if (const TVertexBuffer* vertices = OwnVertexSource())
        CalcTextureCoordinates(0, vertices->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(std::int32_t AStartIdx, std::int32_t AStopIdx)
{
    const auto sources = LockSources();
    if (TVertexBuffer* vertices = OwnVertexSource())
        CalcTextureCoordinates(vertices, GetBoundingBox(), AStartIdx, AStopIdx);
}

// Maps by direction: each vertex is seen from the centre of ABoundingBox, and the X and Y parts of
// that unit direction give the two texture coordinates. Both ends of the range are included.
void TMeshDef::CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const fmx::TBoundingBox& ABoundingBox,
                                      std::int32_t AStartIdx, std::int32_t AStopIdx)
{
    if (!AVertexBuffer || !Holds(*AVertexBuffer, TVertexFormat::Vertex) ||
        !Holds(*AVertexBuffer, TVertexFormat::TexCoord0) || AStartIdx > AStopIdx)
        return;
    // Tested before the first write, so a bad range changes nothing.
    if (AStartIdx < 0 || AStopIdx >= AVertexBuffer->Length())
        RaiseRange(fmx::Format("vertices %d to %d out of range (vertex count %d)", AStartIdx, AStopIdx,
                               AVertexBuffer->Length()));
    const TPoint3D c = ABoundingBox.CenterPoint();
    // Turns -1, 0 and 1 into 0, 0.5 and 1. The arcsine makes the result grow evenly with the
    // angle: 0.5, which is 30 degrees, gives about 0.667.
    const auto map = [](float n) {
        return static_cast<float>(std::asin(static_cast<double>(n)) / std::numbers::pi + 0.5);
    };
    for (std::int32_t i = AStartIdx; i <= AStopIdx; ++i) {
        const TPoint3D n = (AVertexBuffer->Vertices(i) - c).Normalize();
        AVertexBuffer->SetTexCoord0(i, {map(n.X), map(n.Y)});
    }
}

// For (0, 0, 0), (1, 0, 0) and (0, 1, 0) the result is (0, 0, 1), the reverse of the sign that
// CalcFaceNormals gets for the same corners.
TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C)
{
    return (B - A).CrossProduct(C - A).Normalize();
}

void TMeshDef::AddPolygon(std::span<const fmx::TPointF> APoly)
{
    AddPolygon(APoly, {}, {});
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoly)
{
    AddPolygon(APoly, {}, {});
}

void TMeshDef::AddPolygon(std::span<const fmx::TPointF> APoly, std::span<const fmx::TPointF> ATexCoords,
                          std::span<const TPoint3D> ANormals)
{
    // The points are placed in the plane Z = 0 and then handled like any other polygon.
    T3DPolygon points;
    points.reserve(APoly.size());
    for (const fmx::TPointF& p : APoly)
        points.emplace_back(p.X, p.Y, 0.0f);
    AddPolygon(std::span<const TPoint3D>(points), ATexCoords, ANormals);
}

// Splits the polygon into a fan around its first point, so a square becomes triangles (0, 1, 2)
// and (0, 2, 3). Each triangle gets three vertices of its own, which allows flat normals. The fan
// fits polygons whose first point sees all of the area, as in convex ones.
void TMeshDef::AddPolygon(std::span<const TPoint3D> APoly, std::span<const fmx::TPointF> ATexCoords,
                          std::span<const TPoint3D> ANormals)
{
    const std::size_t n = APoly.size();
    if (n < 3)
        throw fmx::Exception("invalid polygon length - at least 3 vertices needed");
    if (!ATexCoords.empty() && ATexCoords.size() != n)
        throw fmx::Exception("invalid polygon texture coordinates length - number of texture coordinates not equal to "
                             "number of vertices");
    if (!ANormals.empty() && ANormals.size() != n)
        throw fmx::Exception("invalid polygon normals length - number of normals not equal to number of vertices");
    const auto sources = LockSources();
    // Sources shared with a linked definition stay with it: the polygon goes into new ones.
    const bool fresh = BuffersLinked();
    const std::int64_t first = fresh || !OwnVertexSource() ? 0 : OwnVertexSource()->Length();
    const std::int64_t firstIndex = fresh || !OwnIndexSource() ? 0 : OwnIndexSource()->Length();
    // A polygon of n points gives n - 2 triangles: 4 points add 6 vertices and 6 indices. This and
    // the limits below are checked before a source is created or resized, so a refusal changes
    // nothing.
    const std::int64_t added = 3 * static_cast<std::int64_t>(n - 2);
    if (first + added > INT32_MAX || firstIndex + added > INT32_MAX)
        RaiseRange(STooManyVertices);
    // The format that counts is that of the buffer which will receive the indices: the existing
    // one, or IndexFormat when a new one is made.
    const TIndexFormat indexFormat = !fresh && OwnIndexSource() ? OwnIndexSource()->Format() : IndexFormat();
    // The highest new index is the last new vertex: 65530 vertices plus a square end at 65535,
    // which still fits, and one vertex more would not.
    if (indexFormat == TIndexFormat::UInt16 && first + added - 1 > 0xFFFF)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format("index %d does not fit a 16-bit index buffer", first + added - 1));

    if (fresh || !OwnVertexSource())
        CreateVertexSource(VertexFormat());
    // For a linked definition the call above has unlinked both sources, so this test finds no
    // index source and makes a new one.
    if (!OwnIndexSource())
        CreateIndexSource(IndexFormat());
    TVertexBuffer& vertices = *OwnVertexSource();
    TIndexBuffer& indices = *OwnIndexSource();
    const auto vb = static_cast<std::int32_t>(first), ib = static_cast<std::int32_t>(firstIndex);
    vertices.SetLength(vb + static_cast<std::int32_t>(added));
    indices.SetLength(ib + static_cast<std::int32_t>(added));
    const bool positions = Holds(vertices, TVertexFormat::Vertex);
    const bool normals = Holds(vertices, TVertexFormat::Normal);
    const bool texCoords = !ATexCoords.empty() && Holds(vertices, TVertexFormat::TexCoord0);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // The first vertex of this triangle: with 10 vertices before the call, k = 2 starts at 13.
        const std::int32_t j = vb + 3 * static_cast<std::int32_t>(k - 1);
        const std::size_t corners[3] = {0, k, k + 1};
        for (int c = 0; c < 3; ++c) {
            if (positions)
                vertices.SetVertices(j + c, APoly[corners[c]]);
            if (texCoords)
                vertices.SetTexCoord0(j + c, ATexCoords[corners[c]]);
            if (normals && !ANormals.empty())
                vertices.SetNormals(j + c, ANormals[corners[c]]);
            indices.SetIndices(ib + 3 * static_cast<std::int32_t>(k - 1) + c, static_cast<std::uint32_t>(j + c));
        }
        // Without given normals the triangle gets its flat one. It is computed from the stored
        // positions, so it has to wait until all three corners are written.
        if (normals && ANormals.empty() && positions) {
            const TPoint3D face =
                GetNormalVectorFromPoints(vertices.Vertices(j), vertices.Vertices(j + 1), vertices.Vertices(j + 2));
            for (int c = 0; c < 3; ++c)
                vertices.SetNormals(j + c, face);
        }
    }
    // Must come before the texture mapping, which asks for the bounding box and would otherwise
    // centre on a box without the new points.
    PositionsChanged();
    // Only the new vertices are mapped; those of earlier polygons keep their texture coordinates.
    if (ATexCoords.empty())
        CalcTextureCoordinates(vb, vertices.Length() - 1);
}

// Combines ATransform with the mesh's transform and either stores the product or works it into the
// vertices of this mesh and all sub-meshes, whose transforms then become the identity.
void TMeshDef::ApplyTransformationMatrixToVertices(const fmx::TMatrix3D& ATransform, bool AModfiyVertices)
{
    // A matrix of sixteen zeros would send every vertex to the origin, so it is taken as no
    // transform at all.
    if (std::all_of(Transform().Data(), Transform().Data() + 16, [](float v) { return v == 0; }))
        SetTransform(fmx::TMatrix3D::Identity);
    const fmx::TMatrix3D m = Transform() * ATransform;
    if (!AModfiyVertices) {
        SetTransform(m);
        return;
    }
    // The sub-meshes get the combined matrix and not just ATransform, because this mesh's own
    // transform is reset below and they would lose its part. Each one adds its own transform in
    // front.
    ForEachSubMesh([&](TMeshDef& AMesh) { AMesh.ApplyTransformationMatrixToVertices(m, true); });
    const auto sources = LockSources();
    if (TVertexBuffer* vertices = OwnVertexSource(); vertices && vertices->Length() > 0) {
        // Normals, tangents and binormals are directions: the translation must not reach them.
        const TMat3 normalMatrix = NormalMatrix(m);
        // Tangents lie in the surface and follow it, but normals need another matrix under unequal
        // scaling. With X doubled, the surface direction (1, 1, 0) becomes (2, 1, 0), and the
        // normal along (1, -1, 0) must turn to (1, -2, 0) to stay at right angles.
        const TMat3 directionMatrix = DirectionMatrix(m);
        const bool positions = Holds(*vertices, TVertexFormat::Vertex);
        const bool normals = Holds(*vertices, TVertexFormat::Normal);
        const bool tangents = Holds(*vertices, TVertexFormat::Tangent);
        const bool binormals = Holds(*vertices, TVertexFormat::BiNormal);
        for (std::int32_t i = 0; i < vertices->Length(); ++i) {
            if (positions)
                vertices->SetVertices(i, vertices->Vertices(i) * m);
            if (normals)
                vertices->SetNormals(i, (vertices->Normals(i) * normalMatrix).Normalize());
            if (tangents)
                vertices->SetTangents(i, (vertices->Tangents(i) * directionMatrix).Normalize());
            if (binormals)
                vertices->SetBiNormals(i, (vertices->BiNormals(i) * directionMatrix).Normalize());
        }
        PositionsChanged();
    }
    // The transform is now part of the positions; keeping it would apply it a second time.
    SetTransform(fmx::TMatrix3D::Identity);
}

void TMeshDef::MoveVerticesToPivot()
{
    // The mesh's own box has its transform applied, and the translation takes effect after that
    // transform, so both refer to the same space.
    ApplyTransformationMatrixToVertices(fmx::TMatrix3D::CreateTranslation(-GetCombinedBoundingBox().CenterPoint()),
                                        true);
}

// Builds trees for this mesh and its sub-meshes where they are missing. A tree already there is
// kept even if the geometry has changed since, so after an edit call UpdateBVH or ReleaseBVH.
void TMeshDef::AcquireBVH()
{
    ForEachSubMesh([](TMeshDef& AMesh) { AMesh.AcquireBVH(); });
    if (FBVH)
        return;
    // The identity keeps the tree in the space of the stored positions, the space into which
    // RayCastIntersect carries its ray.
    auto geometry = std::make_unique<TBVHGeometry>(VertexSource(), IndexSource(), fmx::TMatrix3D::Identity);
    BuildBVH(geometry.get());
    // Stored only once it is complete, so an exception while building leaves the mesh without a
    // tree rather than with half of one.
    FBVH = std::move(geometry);
}

void TMeshDef::UpdateBVH()
{
    // AcquireBVH would return early with the old tree still there. The reset covers this mesh
    // alone; sub-meshes that have a tree keep it.
    FBVH.reset();
    AcquireBVH();
}

void TMeshDef::ReleaseBVH()
{
    ForEachSubMesh([](TMeshDef& AMesh) { AMesh.ReleaseBVH(); });
    FBVH.reset();
}

// The ray is given in the space that AMeshMatrix leads to, while the hit and its normal come back
// with AAbsoluteMatrix applied as well. Both outputs are zero on the early returns, and only the
// return value tells a hit.
bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const fmx::TMatrix3D& AMeshMatrix,
                                const fmx::TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal)
{
    AIntersection = {};
    ANormal = {};
    // Without an inverse the ray cannot be carried into the positions' space.
    if (const float det = AMeshMatrix.Determinant(); det == 0 || !std::isfinite(det))
        return false;
    const fmx::TMatrix3D inverse = AMeshMatrix.Inverse();
    TRaycastData ray;
    // The position enters with w = 1 and takes part in translation, the direction with w = 0 and
    // does not. If AMeshMatrix moves by 5 along X, a ray from (5, 0, -10) starts at (0, 0, -10),
    // and a hit at (0, 0, 0) goes back to (5, 0, 0) before AAbsoluteMatrix.
    ray._Set(VectorToPoint(fmx::TVector3D(ARayPos, 1) * inverse),
             (fmx::TVector3D(ARayDir, 0) * inverse).ToPoint3D().Normalize(), 1000);

    const TVertexBuffer* vertices = VertexSource();
    const TIndexBuffer* indices = IndexSource();
    if (!vertices || !indices || vertices->Size() == 0 || indices->Size() == 0)
        return false;
    const auto toWorld = [&](const TPoint3D& p) {
        return VectorToPoint(fmx::TVector3D(p * AMeshMatrix, 1) * AAbsoluteMatrix);
    };
    const auto toWorldDirection = [&](const TPoint3D& n) {
        fmx::TVector3D v = fmx::TVector3D(n, 0) * AMeshMatrix;
        // Cleared in between so that the translation of the second matrix does not reach a
        // direction either.
        v.W = 0;
        return (v * AAbsoluteMatrix).ToPoint3D().Normalize();
    };

    // A tree answers in place of the loop below. The outputs are set even without a hit, so the
    // caller must look at the return value first.
    if (FBVH) {
        TRaycastResult res;
        FBVH->Raycast(ray, res);
        AIntersection = toWorld(res.Point);
        ANormal = toWorldDirection(res.Normal);
        return res.Hit;
    }
    // The ray is in the space of the stored positions: the box to reject it with is theirs,
    // not the cached one, which has the local matrix applied.
    if (!Holds(*vertices, TVertexFormat::Vertex) || TAABB::FromBoundingBox(GetStoredBoundingBox()).Raycast(ray) < 0)
        return false;
    const TTriangleWalk walk(*vertices, *indices);
    float best = 100000;
    bool result = false;
    TTriangle triangle;
    for (std::int32_t t = 0; t < TriangleCount(*indices); ++t) {
        TRaycastResult r;
        // A triangle with an index beyond the vertices is passed over here, where the geometry
        // operations would raise.
        if (!walk.Get(t, triangle) || !triangle.Raycast(ray, &r))
            continue;
        // Keeps the nearest hit that is not behind the ray's start. Only such hits are carried
        // back through the two matrices.
        if (r.T >= 0 && r.T < best) {
            best = r.T;
            AIntersection = toWorld(r.Point);
            ANormal = toWorldDirection(r.Normal);
            result = true;
        }
    }
    return result;
}

std::int64_t TMeshDef::GetSize() const
{
    std::int64_t size = TCustomMeshDef::GetSize();
    // Counts children of every kind, not only meshes, and each child adds its own children in
    // turn.
    if (const TTransformDefList* children = Children())
        for (const auto& child : *children)
            size += static_cast<std::int64_t>(sizeof(TTransformDefList)) + child->GetSize();
    return size;
}

void TMeshDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomMeshDef::FromJSON(AModel, AValue);
    const TJSONValue meshes = AValue.Get("Meshes");
    if (meshes)
        ReadChildren(AModel, meshes);
    // The flag depends on the children, so it is set only after they have been read.
    UpdateRenderByVertexGroups();
    // Vertex groups skip the index check while they are read, so it is made here against this
    // mesh's vertices: with 4 of them, a group index of 4 raises.
    if (const TTransformDefList* children = Children())
        for (const auto& child : *children)
            if (const auto* group = dynamic_cast<const TVertexGroupDef*>(child.get()); group && group->IndexSource())
                CheckIndices(*group->IndexSource(), OwnVertexSource() ? OwnVertexSource()->Length() : 0);
}

// ---------------------------------------------------------------------------------------------
// TVertexGroupDef

TVertexGroupDef::TVertexGroupDef(TCustomDef* AOwner) : TMeshDef(AOwner)
{
    // The group starts with an empty index source in its owner's format, or 32-bit when the owner
    // is no mesh, and without a vertex source.
    const auto* owner = dynamic_cast<const TCustomMeshDef*>(AOwner);
    CreateIndexSource(owner ? owner->IndexFormat() : TIndexFormat::UInt32);
}

// Asks the owner each time, so the group follows when the owner's source is replaced. Without an
// owner the result is null, and an owner that is not a mesh raises.
fmx::TVertexBuffer* TVertexGroupDef::GetVertexSource() const
{
    TTransformDef* owner = GetOwner();
    if (!owner)
        return nullptr;
    auto* mesh = dynamic_cast<TCustomMeshDef*>(owner);
    if (!mesh)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return mesh->VertexSource();
}

void TVertexGroupDef::ApplyToMeshData(fmx::TMeshData* AData)
{
    if (!AData)
        return;
    // Passes null for the vertices, since the group has only indices to contribute.
    DirtyHackApplyMeshDataBuffers(AData, nullptr, OwnIndexSource());
}

void TVertexGroupDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TMeshDef::FromJSON(AModel, AValue);
    // The inherited reading takes indices only when the vertex count is above 0, and a group
    // writes 0 because it holds no vertices. Without this call its indices would be lost.
    ReadIndicesFromJSON(AValue);
}

} // namespace zorvane
