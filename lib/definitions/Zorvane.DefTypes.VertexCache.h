#pragma once
// Vertex assembly: model files keep positions, normals, texture coordinates and colours in
// lists of their own and describe each polygon corner by one index into each. TVertexCache
// collects those lists (the sources), makes one vertex record per corner, merges corners that
// give the same record (a CRC-32 of the record, confirmed by a tolerant comparison) and maps
// every imported position number to the vertices made from it. The loader hands its vertex
// and index lists to a mesh definition.
//
// A cache belongs to the thread of the loader that made it and takes no lock.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "Zorvane.DefTypes.Vertices.h"

namespace zorvane {

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

class TVertexCache {
public:
    // Every list, the index map and the vertex map reserve room for ADefaultCapacity entries
    // (the 36 texture and colour sources when they get their first entry).
    explicit TVertexCache(std::uint32_t ADefaultCapacity);
    virtual ~TVertexCache();
    TVertexCache(const TVertexCache&) = delete;
    TVertexCache& operator=(const TVertexCache&) = delete;

    bool Destroyed() const noexcept { return FDestroyed; }

    const std::vector<fmx::TPoint3D>& PositionSource() const noexcept { return FPositionSource; }
    const std::vector<fmx::TPoint3D>& NormalSource() const noexcept { return FNormalSource; }
    const std::vector<fmx::TPoint3D>& BinormalSource() const noexcept { return FBiNormalSource; }
    const std::vector<fmx::TPoint3D>& TangentSource() const noexcept { return FTangentSource; }
    // Texture source 0..31, colour source 0..3; none for another index.
    const std::vector<fmx::TPointF>* GetTextureSourceArray(std::int32_t AIndex) const noexcept;
    const std::vector<fmx::TAlphaColorF>* GetColorSourceArray(std::int32_t AIndex) const noexcept;

    TVertexIndexMap& IndexMap() noexcept { return FIndexMap; }
    // Made, reserved and cleared with the other maps; filled by derived caches if at all.
    std::unordered_map<std::uint64_t, std::uint32_t>& VertexMap() noexcept { return FVertexMap; }
    std::vector<TVertexData>& Vertices() noexcept { return FVertices; }
    std::vector<TTriangleIndex>& Indices() noexcept { return FIndices; }
    std::vector<std::uint32_t>& PointIndices() noexcept { return FPointIndices; }

    // Which index list the loader hands on with Vertices.
    TCacheIndexKind IndexKind() const noexcept { return FIndexKind; }
    void SetIndexKind(TCacheIndexKind AValue) noexcept { FIndexKind = AValue; }
    bool UseBuffersAsArray() const noexcept { return FUseBuffersAsArray; }
    void SetUseBuffersAsArray(bool AValue) noexcept { FUseBuffersAsArray = AValue; }
    // What the file supplied; the loader computes what it did not.
    bool NormalsAvailable() const noexcept { return FNormalsAvailable; }
    void SetNormalsAvailable(bool AValue) noexcept { FNormalsAvailable = AValue; }
    bool TangentsAvailable() const noexcept { return FTangentsAvailable; }
    void SetTangentsAvailable(bool AValue) noexcept { FTangentsAvailable = AValue; }
    bool BinormalsAvailable() const noexcept { return FBinormalsAvailable; }
    void SetBinormalsAvailable(bool AValue) noexcept { FBinormalsAvailable = AValue; }
    bool TexCoordsAvailable() const noexcept { return FTexCoordsAvailable; }
    void SetTexCoordsAvailable(bool AValue) noexcept { FTexCoordsAvailable = AValue; }
    bool TexCoordsST() const noexcept { return FTexCoordsST; }
    void SetTexCoordsST(bool AValue) noexcept { FTexCoordsST = AValue; }

    // Clearing. ClearBuffers: the flags and every source, then the maps. ClearAll: that, and
    // the vertex and both index lists. ClearMaps: the index map, the vertex map and the hash
    // buckets. ClearVirtualData: the maps, the flags and the vertex and index lists; the
    // sources stay.
    virtual void ClearBuffers();
    virtual void ClearAll();
    virtual void ClearMaps();
    virtual void ClearVirtualData();

    // Hooks the loader calls as it makes the mesh and its sub-meshes. The base class does
    // nothing for a sub-mesh, makes no material and answers the mesh's material reference.
    virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
    virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
    virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

    // The record of a corner. Raises "invalid index for vertex position coordinate: %d < %d"
    // for a position index out of range, the list error for a binormal or tangent index beyond
    // a non-empty source, and EArgumentOutOfRangeException for more than 32 texture or 4
    // colour indices. Missing normals, tangents and texture coordinates set the flags.
    TVertexData GetVertex(const TVertexID& AVertex) const;
    void GetVertex(const TVertexID& AVertex, TVertexData& ATarget) const;

    // One triangle, its corners taken 1, 2, 0 for CW (keeping their turn) and 0, 2, 1 for CCW,
    // each merged into AVertices; the triangle goes to AIndices and each corner's position
    // number to IndexMap. Answers AIndexOffset + 3, or AIndexOffset for another order. A
    // failing corner stops it: the corners merged before stay, the triangle is not added.
    std::int32_t AddTriangle(std::int32_t AIndexOffset, const TTriangleID& ATriangle,
                             std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                             TVertexOrder AVertexOrder);
    // A fan around corner 0: AIndexOffset + 3 (n - 2); nothing for fewer than three corners.
    std::int32_t AddPolygon(std::int32_t AIndexOffset, std::span<const TVertexID> APolygon,
                            std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                            TVertexOrder AVertexOrder);
    // One record per position from AIndexOffset on (with normal, texture coordinate 0 and
    // colour 0 of the same number), unmerged; answers the position of the last one, 0 for none.
    std::int32_t AddPoints(std::int32_t AIndexOffset, std::vector<TVertexData>& AVertices,
                           std::vector<std::uint32_t>& AIndices);

    // Sources. The Add forms answer the position of the entry they appended; an array with
    // fewer elements than they read and a source index out of range raise
    // EArgumentOutOfRangeException.
    std::int32_t AddPositionSource(std::span<const float> ASource);
    std::int32_t AddPositionSource(const fmx::TPoint3D& AValue);
    std::int32_t AddNormalSource(std::span<const float> ASource);
    std::int32_t AddNormalSource(const fmx::TPoint3D& AValue);
    std::int32_t AddBinormalSource(std::span<const float> ASource);
    std::int32_t AddBinormalSource(const fmx::TPoint3D& AValue);
    std::int32_t AddTangentSource(std::span<const float> ASource);
    std::int32_t AddTangentSource(const fmx::TPoint3D& AValue);
    // X, Y, Z of each; the position of the last, -1 for none.
    std::int32_t AddTangentSource(std::span<const fmx::TVector3D> ASource);
    // (U, 1 - V) with AConvertToUV.
    std::int32_t AddTextureSource(std::int32_t AIndex, std::span<const float> ASource, bool AConvertToUV);
    std::int32_t AddTextureSource(std::int32_t AIndex, const fmx::TPointF& AValue, bool AConvertToUV);
    std::int32_t AddColorSource(std::int32_t AIndex, std::span<const float> ASource);
    std::int32_t AddColorSource(std::int32_t AIndex, const fmx::TAlphaColorF& AValue);
    // Replace a source with one entry per whole group of singles.
    void SetPositionSource(std::span<const float> ASource);
    void SetNormalSource(std::span<const float> ASource);
    // Each normal turned by ATransform as a direction (its inverse transpose: the translation
    // does not move it), then normalised.
    void SetNormalSource(std::span<const float> ASource, const fmx::TMatrix3D& ATransform);
    void SetBiNormalSource(std::span<const float> ASource);
    void SetTangentSource(std::span<const float> ASource);
    // Pair k from elements k * AStride and k * AStride + 1, for k below length / 2, as long
    // as both lie inside the array.
    void SetTextureSource(std::int32_t AIndex, std::span<const float> ASource, bool AConvertToUV, std::int32_t AStride);
    void SetColorSource(std::int32_t AIndex, std::span<const float> ASource);

private:
    // Positions of the records merged so far, bucketed by hash: one open-addressing table of
    // (hash, first, last) and a chain through FNext, so that a corner never allocates and each
    // bucket is walked in the order its records were added.
    struct TBucket {
        std::uint64_t Hash = 0;
        std::int32_t First = -1;
        std::int32_t Last = -1;
    };
    // The position of a record equal to ARecord, appended when there is none.
    std::uint32_t Merge(const TVertexData& ARecord, std::vector<TVertexData>& AVertices);
    TBucket* FindBucket(std::uint64_t AHash);
    void GrowBuckets();
    // Corners in the order they are taken, merged and added as one triangle.
    void AddCorners(const TVertexID* const (&ACorners)[3], std::vector<TVertexData>& AVertices,
                    std::vector<TTriangleIndex>& AIndices);
    std::vector<fmx::TPointF>& TextureSource(std::int32_t AIndex);
    std::vector<fmx::TAlphaColorF>& ColorSource(std::int32_t AIndex);
    template <typename T>
    void Reserved(std::vector<T>& ASource);

    bool FDestroyed = false;
    std::uint32_t FDefaultCapacity;
    std::vector<fmx::TPoint3D> FPositionSource;
    std::vector<fmx::TPoint3D> FNormalSource;
    std::vector<fmx::TPoint3D> FBiNormalSource;
    std::vector<fmx::TPoint3D> FTangentSource;
    std::array<std::vector<fmx::TPointF>, 32> FTextureSource;
    std::array<std::vector<fmx::TAlphaColorF>, 4> FColorSource;
    TVertexIndexMap FIndexMap;
    std::unordered_map<std::uint64_t, std::uint32_t> FVertexMap;
    std::vector<TBucket> FBuckets;
    std::size_t FBucketCount = 0;
    std::vector<std::int32_t> FNext;
    std::vector<TVertexData> FVertices;
    std::vector<TTriangleIndex> FIndices;
    std::vector<std::uint32_t> FPointIndices;
    TCacheIndexKind FIndexKind = TCacheIndexKind::ikTriangleIndex;
    bool FUseBuffersAsArray = false;
    bool FNormalsAvailable = false;
    bool FTangentsAvailable = false;
    bool FBinormalsAvailable = false;
    bool FTexCoordsAvailable = false;
    bool FTexCoordsST = false;
    // The record of the corner being merged, kept so that its arrays are reused.
    TVertexData FScratch;
};

} // namespace zorvane
