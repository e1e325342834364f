/*
 * Gathers the separate attribute lists of a model and turns polygon corners, each a set of indices
 * into those lists, into shared vertex records and triangles. The Add and Set source methods fill
 * the lists; AddTriangle and AddPolygon then send each corner through GetVertex, which builds its
 * record, and Merge, which finds an equal earlier record or appends a new one. The hash table
 * behind Merge holds positions in the vertex list passed in, so the same list has to be passed
 * until ClearMaps empties the table. AddPoints goes past that table and appends a record for each
 * position.
 */
#include "Zorvane.DefTypes.VertexCache.h"

#include <bit>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Utils.Matrices.h"

namespace zorvane {

using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;

namespace {

[[noreturn]] void RaiseListIndex(std::int64_t AIndex)
{
    throw fmx::EArgumentOutOfRangeException(fmx::Format(fmx::SListIndexError, AIndex));
}

// Entry AIndex of a source; the list error beyond it.
template <typename T>
const T& At(const std::vector<T>& ASource, std::int64_t AIndex)
{
    if (AIndex < 0 || static_cast<std::uint64_t>(AIndex) >= ASource.size())
        RaiseListIndex(AIndex);
    return ASource[static_cast<std::size_t>(AIndex)];
}

// Entry AIndex, or AMissing for an index outside the source.
template <typename T>
T OrMissing(const std::vector<T>& ASource, std::int32_t AIndex, const T& AMissing)
{
    // The result is a copy, so AMissing may be a temporary made in the call.
    return AIndex < 0 || static_cast<std::size_t>(AIndex) >= ASource.size() ? AMissing
                                                                            : ASource[static_cast<std::size_t>(AIndex)];
}

// The first ACount singles of an array that must hold them.
std::span<const float> Leading(std::span<const float> ASource, std::size_t ACount)
{
    // A longer array is accepted and its extra singles are ignored. The answer is a view into the
    // caller's array, so it must not outlive that array.
    if (ASource.size() < ACount)
        throw fmx::EArgumentOutOfRangeException(fmx::Format("%d values needed, %d given",
                                                            static_cast<std::int64_t>(ACount),
                                                            static_cast<std::int64_t>(ASource.size())));
    return ASource.first(ACount);
}

TPoint3D PointOf(std::span<const float> ASource)
{
    const std::span<const float> v = Leading(ASource, 3);
    return {v[0], v[1], v[2]};
}

// The answer is the zero-based number by which a TVertexID names the new entry. It stays right
// until the source is cleared or replaced, since entries are only added at the end.
std::int32_t Append(std::vector<TPoint3D>& ASource, const TPoint3D& AValue)
{
    ASource.push_back(AValue);
    return static_cast<std::int32_t>(ASource.size() - 1);
}

void SetPoints(std::vector<TPoint3D>& ASource, std::span<const float> AValues)
{
    ASource.clear();
    ASource.reserve(AValues.size() / 3);
    // One or two singles left over at the end are dropped: 8 values give the points from 0..2 and
    // 3..5, and the loop stops at i = 6 because 9 > 8.
    for (std::size_t i = 0; i + 3 <= AValues.size(); i += 3)
        ASource.emplace_back(AValues[i], AValues[i + 1], AValues[i + 2]);
}

// The limits are the sizes of FTextureSource and FColorSource, so once this has passed GetVertex
// can index both arrays by k. A negative count passes as well; GetVertex takes it as none.
void CheckCounts(const TVertexID& AVertex)
{
    if (AVertex.Textures.Count > 32 || AVertex.Colors.Count > 4)
        throw fmx::EArgumentOutOfRangeException(
            fmx::Format(SInvalidVertexId, AVertex.Textures.Count, AVertex.Colors.Count));
}

} // namespace

// FBuckets and FNext get no room here; Merge builds the table when the first corner arrives.
TVertexCache::TVertexCache(std::uint32_t ADefaultCapacity) : FDefaultCapacity(ADefaultCapacity)
{
    for (std::vector<TPoint3D>* source : {&FPositionSource, &FNormalSource, &FBiNormalSource, &FTangentSource})
        source->reserve(ADefaultCapacity);
    FIndexMap.Reserve(ADefaultCapacity);
    FVertexMap.reserve(ADefaultCapacity);
    FVertices.reserve(ADefaultCapacity);
    FIndices.reserve(ADefaultCapacity);
    FPointIndices.reserve(ADefaultCapacity);
}

TVertexCache::~TVertexCache()
{
    FDestroyed = true;
}

// The pointer leads to a member of this cache and stays good as long as the cache does, but
// references to its entries are lost when the source grows. Reading a source this way reserves
// nothing for it.
const std::vector<TPointF>* TVertexCache::GetTextureSourceArray(std::int32_t AIndex) const noexcept
{
    return AIndex >= 0 && AIndex < 32 ? &FTextureSource[static_cast<std::size_t>(AIndex)] : nullptr;
}

const std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(std::int32_t AIndex) const noexcept
{
    return AIndex >= 0 && AIndex < 4 ? &FColorSource[static_cast<std::size_t>(AIndex)] : nullptr;
}

// Clearing a vector keeps its capacity, so a source that is cleared and filled again does not
// reserve a second time.
template <typename T>
void TVertexCache::Reserved(std::vector<T>& ASource)
{
    // Most files use one or two of the 36 texture and colour sources: each reserves the
    // default capacity only once it is used.
    if (ASource.capacity() == 0)
        ASource.reserve(FDefaultCapacity);
}

// The way in for writers: unlike GetTextureSourceArray it raises for a bad index, and it gives the
// source its room before the first entry is added.
std::vector<TPointF>& TVertexCache::TextureSource(std::int32_t AIndex)
{
    if (AIndex < 0 || AIndex >= 32)
        throw fmx::EArgumentOutOfRangeException(fmx::Format("invalid texture source index %d", AIndex));
    std::vector<TPointF>& source = FTextureSource[static_cast<std::size_t>(AIndex)];
    Reserved(source);
    return source;
}

std::vector<TAlphaColorF>& TVertexCache::ColorSource(std::int32_t AIndex)
{
    if (AIndex < 0 || AIndex >= 4)
        throw fmx::EArgumentOutOfRangeException(fmx::Format("invalid color source index %d", AIndex));
    std::vector<TAlphaColorF>& source = FColorSource[static_cast<std::size_t>(AIndex)];
    Reserved(source);
    return source;
}

// ---------------------------------------------------------------------------------------------
// Clearing

void TVertexCache::ClearBuffers()
{
    FNormalsAvailable = FTangentsAvailable = FBinormalsAvailable = FTexCoordsAvailable = FTexCoordsST = false;
    for (std::vector<TPoint3D>* source : {&FPositionSource, &FNormalSource, &FBiNormalSource, &FTangentSource})
        source->clear();
    for (std::vector<TPointF>& source : FTextureSource)
        source.clear();
    for (std::vector<TAlphaColorF>& source : FColorSource)
        source.clear();
    // The index map is keyed by position numbers, and these start again at 0 once the sources are
    // empty. Vertices made earlier stay in FVertices, but later corners no longer merge with them.
    ClearMaps();
}

void TVertexCache::ClearAll()
{
    // Reaches ClearMaps through ClearBuffers. Both are virtual, so the overrides of a derived
    // cache run here too.
    ClearBuffers();
    // The point indices go with the vertices they name: kept, a later AddPoints would append
    // after indices of vertices that are gone.
    FVertices.clear();
    FIndices.clear();
    FPointIndices.clear();
}

void TVertexCache::ClearMaps()
{
    FIndexMap.Clear();
    FVertexMap.clear();
    // The table keeps its size; a default bucket has First = -1, which FindBucket reads as empty.
    // Buckets, count and FNext have to be reset together: a bucket left behind would make Merge
    // follow a chain that FNext no longer holds.
    std::fill(FBuckets.begin(), FBuckets.end(), TBucket{});
    FBucketCount = 0;
    FNext.clear();
}

// Because the sources stay, position, normal and other numbers already handed out remain valid,
// and new triangles can be built from them into a vertex list that starts again at 0.
void TVertexCache::ClearVirtualData()
{
    ClearMaps();
    FNormalsAvailable = FTangentsAvailable = FBinormalsAvailable = FTexCoordsAvailable = FTexCoordsST = false;
    FVertices.clear();
    FIndices.clear();
    FPointIndices.clear();
}

// ---------------------------------------------------------------------------------------------
// Hooks

void TVertexCache::DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh) {}

TMaterialDef* TVertexCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
    return nullptr;
}

// AMaterial is only tested for null here; it is not attached to the reference that is returned.
TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial)
{
    return AMesh && AMaterial ? AMesh->Material() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Assembly

TVertexData TVertexCache::GetVertex(const TVertexID& AVertex) const
{
    TVertexData record;
    GetVertex(AVertex, record);
    return record;
}

// Every field of ATarget that depends on the corner is assigned, so a record can be used again
// without carrying over values from the corner before. The counts and the position are checked
// before anything is written; a bad binormal or tangent index raises when ATarget is already
// partly filled.
void TVertexCache::GetVertex(const TVertexID& AVertex, TVertexData& ATarget) const
{
    CheckCounts(AVertex);
    const std::int32_t i = AVertex.Position;
    if (i < 0 || static_cast<std::size_t>(i) >= FPositionSource.size())
        throw fmx::Exception(fmx::Format("invalid index for vertex position coordinate: %d < %d", i,
                                         static_cast<std::int64_t>(FPositionSource.size())));
    ATarget.Flags = {};
    ATarget.Position = FPositionSource[static_cast<std::size_t>(i)];
    ATarget.SmoothGroup = AVertex.SmoothGroup;

    const std::int32_t textures = std::max<std::int32_t>(AVertex.Textures.Count, 0);
    ATarget.TexCoords.resize(static_cast<std::size_t>(textures));
    // Only a corner without any texture index asks for computed coordinates. An index that points
    // outside its source gives (0, 0) and leaves the flag unset.
    if (textures < 1)
        ATarget.Flags.Include(TVertexDataFlag::CalcTexCoords);
    for (std::int32_t k = 0; k < textures; ++k)
        ATarget.TexCoords[static_cast<std::size_t>(k)] =
            OrMissing(FTextureSource[static_cast<std::size_t>(k)],
                      AVertex.Textures.Indices[static_cast<std::size_t>(k)], TPointF(0, 0));

    // A normal index beyond the source counts as missing, whereas a binormal or tangent index
    // beyond a non-empty source raises through At.
    if (AVertex.Normal < 0 || static_cast<std::size_t>(AVertex.Normal) >= FNormalSource.size()) {
        ATarget.Flags.Include(TVertexDataFlag::CalcNormals);
        ATarget.Normal = {};
    } else {
        ATarget.Normal = FNormalSource[static_cast<std::size_t>(AVertex.Normal)];
    }
    // A missing binormal becomes the zero vector and, unlike a missing normal or tangent, sets no
    // flag.
    ATarget.Binormal =
        AVertex.Binormal < 0 || FBiNormalSource.empty() ? TPoint3D() : At(FBiNormalSource, AVertex.Binormal);
    if (AVertex.Tangent < 0 || FTangentSource.empty()) {
        ATarget.Tangent = {};
        ATarget.Flags.Include(TVertexDataFlag::CalcTangents);
    } else {
        ATarget.Tangent = At(FTangentSource, AVertex.Tangent);
    }

    const std::int32_t colors = std::max<std::int32_t>(AVertex.Colors.Count, 0);
    ATarget.Colors.resize(static_cast<std::size_t>(colors));
    // A missing colour becomes opaque black, again without a flag.
    for (std::int32_t k = 0; k < colors; ++k)
        ATarget.Colors[static_cast<std::size_t>(k)] =
            OrMissing(FColorSource[static_cast<std::size_t>(k)], AVertex.Colors.Indices[static_cast<std::size_t>(k)],
                      TAlphaColorF(0, 0, 0, 1));
}

// Answers the bucket that holds AHash or, failing that, the empty one where it belongs; the caller
// tells them apart by First. The probe goes slot by slot and wraps through the mask, so it ends
// only because Merge always leaves empty slots. Null is answered only before the first
// GrowBuckets.
TVertexCache::TBucket* TVertexCache::FindBucket(std::uint64_t AHash)
{
    if (FBuckets.empty())
        return nullptr;
    // Fibonacci hashing: the top bits of the product pick the slot.
    const std::size_t mask = FBuckets.size() - 1;
    // The size must be a power of two, for the mask as well as for this shift. With 64 buckets,
    // countr_zero gives 6 and the shift is 58, which leaves the top 6 bits: a slot from 0 to 63.
    const int shift = 64 - std::countr_zero(FBuckets.size());
    for (std::size_t slot = (AHash * 0x9E3779B97F4A7C15ull) >> shift;; slot = (slot + 1) & mask) {
        TBucket& bucket = FBuckets[slot];
        if (bucket.First < 0 || bucket.Hash == AHash)
            return &bucket;
    }
}

// The size goes 64, 128, 256 and so on, which keeps it a power of two. Slots depend on the size,
// so each used bucket is placed anew; the chains need no change, as FNext is indexed by vertex
// position and not by slot.
void TVertexCache::GrowBuckets()
{
    std::vector<TBucket> old = std::move(FBuckets);
    FBuckets.assign(std::max<std::size_t>(old.size() * 2, 64), TBucket{});
    for (const TBucket& bucket : old)
        if (bucket.First >= 0)
            *FindBucket(bucket.Hash) = bucket;
}

// Equality is looked for only among records with the same hash, so two records that Equals would
// accept still stay apart when their hashes differ. Within a chain the earliest match wins, which
// keeps the numbering dependent on the order of the corners alone.
std::uint32_t TVertexCache::Merge(const TVertexData& ARecord, std::vector<TVertexData>& AVertices)
{
    const std::uint64_t hash = ARecord.GetHash();
    // Kept at most half full, so that a probe ends soon at an empty slot.
    if (2 * (FBucketCount + 1) > FBuckets.size())
        GrowBuckets();
    // Looked up after the growth above, which moves the buckets. The pointer then stays good to
    // the end, since nothing below resizes FBuckets.
    TBucket* bucket = FindBucket(hash);
    // Positions at or beyond the end of AVertices are passed over, so a list that has been
    // shortened is not read out of range.
    if (bucket->First >= 0)
        for (std::int32_t p = bucket->First; p >= 0; p = FNext[static_cast<std::size_t>(p)])
            if (static_cast<std::size_t>(p) < AVertices.size() &&
                ARecord.Equals(AVertices[static_cast<std::size_t>(p)]))
                return static_cast<std::uint32_t>(p);
    // Positions are kept as signed 32-bit numbers with -1 as the end mark. The test comes before
    // the append, so the list is unchanged when it raises.
    if (AVertices.size() >= INT32_MAX)
        throw fmx::EArgumentOutOfRangeException(STooManyVertices);
    const auto position = static_cast<std::int32_t>(AVertices.size());
    AVertices.push_back(ARecord);
    // The list can hold records that did not come through here, such as those of AddPoints, so the
    // position may lie several entries past the end of FNext. The gap is filled with -1.
    if (FNext.size() <= static_cast<std::size_t>(position))
        FNext.resize(static_cast<std::size_t>(position) + 1, -1);
    FNext[static_cast<std::size_t>(position)] = -1;
    // A new hash takes the empty slot with this record as both first and last. A known one gets
    // the record at the end of its chain: with 4 and 9 chained, adding 12 sets FNext[9] = 12 and
    // Last = 12.
    if (bucket->First < 0) {
        *bucket = {hash, position, position};
        ++FBucketCount;
    } else {
        FNext[static_cast<std::size_t>(bucket->Last)] = position;
        bucket->Last = position;
    }
    return static_cast<std::uint32_t>(position);
}

void TVertexCache::AddCorners(const TVertexID* const (&ACorners)[3], std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& AIndices)
{
    TTriangleIndex triangle;
    for (int c = 0; c < 3; ++c) {
        GetVertex(*ACorners[c], FScratch);
        // Merge copies the record when it appends it, so FScratch is free for the next corner.
        triangle[static_cast<std::size_t>(c)] = Merge(FScratch, AVertices);
    }
    AIndices.push_back(triangle);
    // Done only after all three corners have succeeded, so a corner that raises leaves no entry in
    // the index map. GetVertex has refused negative positions by then, which makes the cast to
    // unsigned lossless.
    for (int c = 0; c < 3; ++c)
        FIndexMap.AddIndex(static_cast<std::uint32_t>(ACorners[c]->Position), triangle[static_cast<std::size_t>(c)]);
}

std::int32_t TVertexCache::AddTriangle(std::int32_t AIndexOffset, const TTriangleID& ATriangle,
                                       std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                       TVertexOrder AVertexOrder)
{
    // 1, 2, 0 is a rotation of the corners and keeps the winding; 0, 2, 1 swaps two of them and
    // reverses it. Corners that merge into one vertex still give a triangle, as no test removes
    // it.
    switch (AVertexOrder) {
    case TVertexOrder::CW: AddCorners({&ATriangle[1], &ATriangle[2], &ATriangle[0]}, AVertices, AIndices); break;
    case TVertexOrder::CCW: AddCorners({&ATriangle[0], &ATriangle[2], &ATriangle[1]}, AVertices, AIndices); break;
    default: return AIndexOffset;
    }
    return AIndexOffset + 3;
}

// AIndexOffset is only counted on and returned; it does not affect where the triangles are stored.
// If a corner raises, the triangles added before it remain.
std::int32_t TVertexCache::AddPolygon(std::int32_t AIndexOffset, std::span<const TVertexID> APolygon,
                                      std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                                      TVertexOrder AVertexOrder)
{
    const std::size_t n = APolygon.size();
    if (n < 3 || (AVertexOrder != TVertexOrder::CW && AVertexOrder != TVertexOrder::CCW))
        return AIndexOffset;
    // A quad gives two triangles: 0, 2, 1 and 0, 3, 2 for CCW, or 1, 2, 0 and 2, 3, 0 for CW.
    // Corners used by several triangles go through Merge each time and find their earlier record.
    for (std::size_t pos = 1; pos + 1 < n; ++pos) {
        if (AVertexOrder == TVertexOrder::CCW)
            AddCorners({&APolygon[0], &APolygon[pos + 1], &APolygon[pos]}, AVertices, AIndices);
        else
            AddCorners({&APolygon[pos], &APolygon[pos + 1], &APolygon[0]}, AVertices, AIndices);
    }
    return AIndexOffset + 3 * static_cast<std::int32_t>(n - 2);
}

// Here AIndexOffset is a position number in the source, not a count of indices. The records are
// not entered in the hash table, so a later Merge does not find them.
std::int32_t TVertexCache::AddPoints(std::int32_t AIndexOffset, std::vector<TVertexData>& AVertices,
                                     std::vector<std::uint32_t>& AIndices)
{
    std::int32_t last = 0;
    TVertexData record;
    record.TexCoords.resize(1);
    record.Colors.resize(1);
    for (std::int64_t index = AIndexOffset; index < static_cast<std::int64_t>(FPositionSource.size()); ++index) {
        record.Position = At(FPositionSource, index);
        // Normals, texture source 0 and colour source 0 must reach as far as the positions. If one
        // is shorter, At raises the list error, and the points added before that stay in both
        // lists.
        record.Normal = At(FNormalSource, index);
        record.TexCoords[0] = At(FTextureSource[0], index);
        record.Colors[0] = At(FColorSource[0], index);
        last = static_cast<std::int32_t>(AVertices.size());
        AVertices.push_back(record);
        AIndices.push_back(static_cast<std::uint32_t>(last));
    }
    return last;
}

// ---------------------------------------------------------------------------------------------
// Sources

std::int32_t TVertexCache::AddPositionSource(std::span<const float> ASource)
{
    return Append(FPositionSource, PointOf(ASource));
}

std::int32_t TVertexCache::AddPositionSource(const TPoint3D& AValue)
{
    return Append(FPositionSource, AValue);
}

std::int32_t TVertexCache::AddNormalSource(std::span<const float> ASource)
{
    return Append(FNormalSource, PointOf(ASource));
}

std::int32_t TVertexCache::AddNormalSource(const TPoint3D& AValue)
{
    return Append(FNormalSource, AValue);
}

std::int32_t TVertexCache::AddBinormalSource(std::span<const float> ASource)
{
    return Append(FBiNormalSource, PointOf(ASource));
}

std::int32_t TVertexCache::AddBinormalSource(const TPoint3D& AValue)
{
    return Append(FBiNormalSource, AValue);
}

std::int32_t TVertexCache::AddTangentSource(std::span<const float> ASource)
{
    return Append(FTangentSource, PointOf(ASource));
}

std::int32_t TVertexCache::AddTangentSource(const TPoint3D& AValue)
{
    return Append(FTangentSource, AValue);
}

std::int32_t TVertexCache::AddTangentSource(std::span<const fmx::TVector3D> ASource)
{
    std::int32_t last = -1;
    for (const fmx::TVector3D& v : ASource)
        last = Append(FTangentSource, v.ToPoint3D());
    return last;
}

// The length is checked before the source is looked up, so a short array raises before any room is
// reserved.
std::int32_t TVertexCache::AddTextureSource(std::int32_t AIndex, std::span<const float> ASource, bool AConvertToUV)
{
    const std::span<const float> v = Leading(ASource, 2);
    return AddTextureSource(AIndex, TPointF(v[0], v[1]), AConvertToUV);
}

std::int32_t TVertexCache::AddTextureSource(std::int32_t AIndex, const TPointF& AValue, bool AConvertToUV)
{
    std::vector<TPointF>& source = TextureSource(AIndex);
    // The flip turns V around within 0..1: 0.25 is stored as 0.75.
    source.emplace_back(AValue.X, AConvertToUV ? 1 - AValue.Y : AValue.Y);
    return static_cast<std::int32_t>(source.size() - 1);
}

std::int32_t TVertexCache::AddColorSource(std::int32_t AIndex, std::span<const float> ASource)
{
    const std::span<const float> v = Leading(ASource, 4);
    return AddColorSource(AIndex, TAlphaColorF(v[0], v[1], v[2], v[3]));
}

std::int32_t TVertexCache::AddColorSource(std::int32_t AIndex, const TAlphaColorF& AValue)
{
    std::vector<TAlphaColorF>& source = ColorSource(AIndex);
    source.push_back(AValue);
    return static_cast<std::int32_t>(source.size() - 1);
}

void TVertexCache::SetPositionSource(std::span<const float> ASource)
{
    SetPoints(FPositionSource, ASource);
}

void TVertexCache::SetNormalSource(std::span<const float> ASource)
{
    SetPoints(FNormalSource, ASource);
}

// The normals are stored unturned first and then turned in place.
void TVertexCache::SetNormalSource(std::span<const float> ASource, const fmx::TMatrix3D& ATransform)
{
    SetPoints(FNormalSource, ASource);
    const TMat3 normals = NormalMatrix(ATransform);
    // A transform that scales also changes the length of the normals, so each is brought back to
    // unit length.
    for (TPoint3D& n : FNormalSource)
        n = (n * normals).Normalize();
}

void TVertexCache::SetBiNormalSource(std::span<const float> ASource)
{
    SetPoints(FBiNormalSource, ASource);
}

void TVertexCache::SetTangentSource(std::span<const float> ASource)
{
    SetPoints(FTangentSource, ASource);
}

void TVertexCache::SetTextureSource(std::int32_t AIndex, std::span<const float> ASource, bool AConvertToUV,
                                    std::int32_t AStride)
{
    std::vector<TPointF>& source = TextureSource(AIndex);
    source.clear();
    const auto length = static_cast<std::int64_t>(ASource.size());
    // With 12 values and a stride of 3 the pairs start at 0, 3, 6 and 9; k = 4 would start at 12
    // and ends the loop. A stride of 0 repeats the first pair length / 2 times, and a negative one
    // takes only the first pair.
    for (std::int64_t k = 0; k < length / 2; ++k) {
        // A stride above 2 runs out of the array before length / 2 pairs: only the pairs
        // inside it are taken.
        const std::int64_t at = k * AStride;
        if (at < 0 || at + 1 >= length)
            break;
        const float v = ASource[static_cast<std::size_t>(at + 1)];
        source.emplace_back(ASource[static_cast<std::size_t>(at)], AConvertToUV ? 1 - v : v);
    }
}

void TVertexCache::SetColorSource(std::int32_t AIndex, std::span<const float> ASource)
{
    std::vector<TAlphaColorF>& source = ColorSource(AIndex);
    source.clear();
    // Values left over after the last whole group of four are dropped: 10 values give two colours.
    for (std::size_t i = 0; i + 4 <= ASource.size(); i += 4)
        source.emplace_back(ASource[i], ASource[i + 1], ASource[i + 2], ASource[i + 3]);
}

} // namespace zorvane
