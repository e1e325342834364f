#pragma once
// Mesh definitions: the geometry of every mesh (one vertex buffer, one index buffer of three
// indices a triangle), the components its vertices hold, its material, its instances and the
// map from imported vertex numbers to the vertices made from them; optionally a static copy on
// the GPU, which the nodes that draw the mesh bind instead of uploading it every frame.
//
// GPU steps (making, refreshing and freeing the copy) run on the main thread: called there
// they run at once, called elsewhere they are queued and run in order when the main thread
// services its queue, reading the definition as it is then. A step whose definition is gone by
// then does nothing; buffer objects are never freed off the main thread. A step reads the
// sources under the definition's sources lock, which every operation that replaces, frees,
// grows or writes into them holds too: a queued step never uploads a source another thread is
// changing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "Fmx.LockOrder.h"
#include "Fmx.MeshData.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.DefTypes.Vertices.h"
#include "Zorvane.Utils.Geometry.h"

namespace zorvane {

class TMeshBufferObject;

// What growing a mesh past the vertices an index can address raises.
inline constexpr std::string_view STooManyVertices = "too many vertices";
enum class TZorvanePrimitivesKind : std::uint8_t;
class TMeshDef;

enum class TFaceOrientation : std::uint8_t { FrontFace, BackFace, TwoFace };
enum class TCopyVertexOption : std::uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = fmx::TEnumSet<TCopyVertexOption>;

// Vertex, Normal, ColorF0, TexCoord0, BiNormal, Tangent: a 72-byte record.
inline constexpr fmx::TVertexFormats DefaultMeshVertexFormat = fmx::TVertexFormats::FromBits(0xC443);

using TMeshInstanceDefList = std::vector<std::unique_ptr<TMeshInstanceDef>>;

// How CalcSmoothNormals sums the face normals at a vertex: over every triangle corner within
// the weld distance of it (every vertex against every corner), over the triangles that use it,
// or over the distinct directions of the triangles that use it.
enum class TMeshDefCalculateNormalMethod : std::uint8_t { cnmDefault, cnmFastest, cnmSlowest };

// A vertex with a face direction rounded to the weld scale.
struct TMeshDefVertexSmoothNormalInfo {
    std::int32_t VertexId = 0;
    std::int32_t ScaledRoundedX = 0;
    std::int32_t ScaledRoundedY = 0;
    std::int32_t ScaledRoundedZ = 0;
    bool operator==(const TMeshDefVertexSmoothNormalInfo&) const = default;
};

using T3DPolygon = std::vector<fmx::TPoint3D>;
using TPolygon = std::vector<fmx::TPointF>;

class TCustomMeshDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TCustomMeshDef)

public:
    explicit TCustomMeshDef(TCustomDef* AOwner);
    ~TCustomMeshDef() override;

    // The format of the vertex sources the definition makes next and that its JSON names.
    fmx::TVertexFormats VertexFormat() const noexcept { return FVertexFormat; }
    void SetVertexFormat(fmx::TVertexFormats AValue) noexcept { FVertexFormat = AValue; }
    fmx::TIndexFormat IndexFormat() const noexcept { return FIndexFormat; }
    // A model built from the definition sets it (a mesh with a double-sided material) while
    // other threads may read the definition: atomic, so that they read it before or after.
    TFaceOrientation FaceOrientation() const noexcept { return FFaceOrientation.load(std::memory_order_relaxed); }
    void SetFaceOrientation(TFaceOrientation AValue) noexcept
    {
        FFaceOrientation.store(AValue, std::memory_order_relaxed);
    }

    // The lock the queued GPU steps read the sources under. The definition's own operations take
    // it; code that writes into a source in place (through VertexSource or IndexSource) on
    // another thread than the main one holds it for the whole edit, so that no step uploads a
    // half-written source. Recursive. Not to be held while waiting for the main thread
    // (RefreshMeshBuffer(false), TThread::Synchronize): the step waits for it there; checked
    // builds end the program at such a wait (Fmx.LockOrder.h). Nor while
    // taking the canvas lock (a viewport's MakeScreenshot, a bitmap's or a context's BeginScene):
    // a frame holds the canvas and the viewport's lock while its meshes read the GPU copy under
    // this one. It comes after both in the lock order (Fmx.LockOrder.h), which checked builds
    // hold it to.
    [[nodiscard]] std::unique_lock<fmx::TRankedRecursiveMutex> LockSources() const;
    fmx::TVertexBuffer* VertexSource() const { return GetVertexSource(); }
    fmx::TIndexBuffer* IndexSource() const { return GetIndexSource(); }
    virtual fmx::TVertexBuffer* GetVertexSource() const;
    virtual fmx::TIndexBuffer* GetIndexSource() const;
    // Made on the first change (most meshes have none).
    TVertexIndexMap& VertexIndexMap();
    const TVertexIndexMap& VertexIndexMap() const noexcept;
    TMaterialRefDef* Material() const noexcept { return FMaterial.get(); }
    // Takes the reference (none allowed) and frees the previous one.
    virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> AValue);
    TMeshInstanceDefList& Instances() noexcept { return FInstances; }
    const TMeshInstanceDefList& Instances() const noexcept { return FInstances; }
    std::vector<fmx::TPoint3D>& FaceNormals() noexcept { return FFaceNormals; }

    // Sources. None of these touches the GPU copy (UpdateMeshBuffer or RefreshMeshBuffer do).
    void CreateVertexSource(fmx::TVertexFormats AFormat);
    void CreateIndexSource(fmx::TIndexFormat AFormat);
    // A copy of the buffer (its own format), or an empty source of VertexFormat for none.
    virtual void SetVertices(const fmx::TVertexBuffer* AVertices);
    virtual void SetIndices(const fmx::TIndexBuffer* AIndices);
    // Vertex, Normal, BiNormal, Tangent and as many texture coordinates and float colours as the
    // record carries (up to four each).
    void SetVertexFormatByVertexData(PVertexData AVertex);
    // Records AIndex .. AIndex + ACount - 1 (EArgumentOutOfRangeException beyond the array).
    // Texture coordinates and colours beyond the first record's counts are ignored.
    virtual void AddVertices(std::span<const TVertexData> AVertices, std::int32_t AIndex, std::int32_t ACount);
    virtual void AppendVertices(std::span<const TVertexData> AVertices, std::int32_t AIndex, std::int32_t ACount);
    // Each index minus AOffset. A 16-bit source raises for an index that does not fit it.
    virtual void AddIndices(std::span<const std::uint32_t> AIndices, std::int32_t AIndex, std::int32_t ACount,
                            std::int32_t AOffset);
    virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, std::int32_t AIndex, std::int32_t ACount,
                            std::int32_t AOffset);
    virtual void AppendIndices(std::span<const std::uint32_t> AIndices, std::int32_t AIndex, std::int32_t ACount,
                               std::int32_t AOffset);
    virtual void AppendIndices(std::span<const TTriangleIndex> ATriangles, std::int32_t AIndex, std::int32_t ACount,
                               std::int32_t AOffset);
    virtual std::vector<fmx::TPoint3D> GetVertexPositions() const;
    // With AOffset 0 the map becomes a copy of AMap; else AMap's entries are added with their
    // indices raised by AOffset (a number present already is the dictionary's duplicate error).
    virtual void AddVertexIndexMap(const TVertexIndexMap* AMap, std::int32_t AOffset);
    virtual void AppendVertexIndexMap(const TVertexIndexMap* AMap, std::int32_t AOffset);
    // Local matrix := local x AMatrix.
    virtual void ApplyTransformation(const fmx::TMatrix3D& AMatrix);
    virtual void SetMaterialReference(TMaterialDef* AMaterial);

    // Bounds: the box of the own vertex positions under the local matrix, kept until the
    // positions or the matrix change.
    virtual void BoundingBoxChanged();
    virtual fmx::TBoundingBox GetBoundingBox();
    // The box of the positions as stored (VertexSource, so a vertex group's are its owner's),
    // without the local matrix.
    fmx::TBoundingBox GetStoredBoundingBox();

    // Static GPU copy.
    bool IsStatic() const noexcept { return FIsStatic.load(); }
    virtual void SetIsStatic(bool AValue);
    TMeshBufferObject* BufferObject() const;
    // Renews the copy (after the sources changed), keeping its primitive kind.
    void UpdateMeshBuffer();
    // Uploads the current sources into the existing copy; ASync queues the upload, else it is
    // done before the call returns (on the main thread).
    void RefreshMeshBuffer(bool ASync);
    // Draws with another definition's copy and sources, which stay that definition's.
    void LinkMeshBuffer(TMeshBufferObject* ABufferObject, fmx::TVertexBuffer* AVertices, fmx::TIndexBuffer* AIndices);
    void UnlinkMeshBuffer();
    bool BuffersLinked() const noexcept { return FBuffersLinked; }

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

protected:
    void TransformChanged() override;
    // Vertex positions were replaced, added or moved: both cached boxes are stale.
    void PositionsChanged() noexcept;
    // Both sources of the definition's own exist and hold something.
    bool HasData() const;
    // "IndexFormat", "IndexCount", "IndicesDataType" and "Indices".
    void ReadIndicesFromJSON(TJSONValue AValue);
    fmx::TVertexBuffer* OwnVertexSource() const noexcept { return FVertexSource; }
    fmx::TIndexBuffer* OwnIndexSource() const noexcept { return FIndexSource; }

private:
    struct TGpuState;
    void SetOwnVertexSource(std::unique_ptr<fmx::TVertexBuffer> ASource);
    void SetOwnIndexSource(std::unique_ptr<fmx::TIndexBuffer> ASource);
    void WriteVertex(fmx::TVertexBuffer& ABuffer, std::int32_t ATarget, const TVertexData& ARecord,
                     std::size_t ATexCoords, std::size_t AColors);
    void QueueCreate(TZorvanePrimitivesKind AKind);
    std::unique_ptr<TMeshBufferObject> DetachBufferObject();
    static void ReleaseBufferObject(std::unique_ptr<TMeshBufferObject> AObject, bool ALinked);

    fmx::TVertexFormats FVertexFormat = DefaultMeshVertexFormat;
    fmx::TIndexFormat FIndexFormat = fmx::TIndexFormat::UInt32;
    std::atomic<TFaceOrientation> FFaceOrientation{TFaceOrientation::FrontFace};
    std::atomic<bool> FIsStatic{false};
    bool FBuffersLinked = false;
    std::unique_ptr<TMeshBufferObject> FBufferObject;
    std::shared_ptr<TGpuState> FGpu;
    std::vector<fmx::TPoint3D> FFaceNormals;
    // The sources in use, and the ones the definition owns (none while linked).
    fmx::TVertexBuffer* FVertexSource = nullptr;
    fmx::TIndexBuffer* FIndexSource = nullptr;
    std::unique_ptr<fmx::TVertexBuffer> FOwnedVertexSource;
    std::unique_ptr<fmx::TIndexBuffer> FOwnedIndexSource;
    std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    TMeshInstanceDefList FInstances;

protected:
    bool FBoundingBoxUpdateNeeded = false;
    fmx::TBoundingBox FBoundingBox;

private:
    bool FStoredBoundsStale = true;
    fmx::TBoundingBox FStoredBounds;
};

class TMeshDef : public TCustomMeshDef {
    ZV_DEFINITION_CLASS(TMeshDef)

public:
    explicit TMeshDef(TCustomDef* AOwner);

    bool RenderByVertexGroups() const noexcept { return FRenderByVertexGroups; }
    void SetRenderByVertexGroups(bool AValue) noexcept { FRenderByVertexGroups = AValue; }
    // The child list (sub-meshes are its children that are mesh definitions).
    const TTransformDefList* Meshes() const noexcept { return Children(); }

    // Also passes the flag on to every direct child that is a mesh definition.
    void SetIsStatic(bool AValue) override;
    // Also tells whether a direct child is a vertex group now.
    std::int32_t AddMesh(TMeshDef* AMesh) override;
    void RemoveMesh(TMeshDef* AMesh);
    // FindChildById without raising; with AThrowException 'mesh with id "%s" not found' or
    // 'transform with id "%s" found, but not a mesh node'.
    TMeshDef* FindMeshById(std::string_view AName, bool AThrowException);

    // This box united with the combined boxes of the sub-meshes (each in its own space).
    fmx::TBoundingBox GetCombinedBoundingBox();

    // Copies into the framework's mesh data; face normals and tangents are computed there when
    // the first vertex has none.
    virtual void ApplyToMeshData(fmx::TMeshData* AData);
    void ApplyFromMeshData(const fmx::TMeshData& AData);
    // Copies the geometry into another definition, exchanging position axes as asked.
    void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions);

    // Geometry operations. Those with ASubMeshes run first on every direct child that is a mesh
    // definition when it is set; each works on the definition's own sources (so a vertex group
    // is left as it is). An index beyond the vertices raises EArgumentOutOfRangeException
    // before anything is written.

    // One unit normal per triangle, normalise((b - a) x (b - c)) of its corners a, b, c: the
    // opposite of GetNormalVectorFromPoints. With propagation each vertex takes the normal of
    // the last triangle that uses it.
    void CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes);
    // Vertex normals from the face normals (the face normals of the sub-meshes are computed
    // again, also without ASubMeshes).
    void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon, bool ASubMeshes);
    // Per triangle from TexCoord0, not normalised; shared vertices keep the last triangle's.
    // Nothing when a buffer is missing or the format lacks Normal, Tangent, BiNormal or TexCoord0.
    static void CalcTangentBinormals(fmx::TVertexBuffer* AVertexBuffer, const fmx::TIndexBuffer* AIndexBuffer);
    static void CalcTangentBinormals(fmx::TMeshData* AData);
    void CalcTangentBinormals(bool ASubMeshes);
    // TexCoord0 of the vertices from their direction n about the box's centre:
    // (arcsin(n.X) / pi + 0.5, arcsin(n.Y) / pi + 0.5). The first two use the own vertex
    // source and the cached box; a range beyond the vertices raises.
    void CalcTextureCoordinates();
    void CalcTextureCoordinates(std::int32_t AStartIdx, std::int32_t AStopIdx);
    static void CalcTextureCoordinates(fmx::TVertexBuffer* AVertexBuffer, const fmx::TBoundingBox& ABoundingBox,
                                       std::int32_t AStartIdx, std::int32_t AStopIdx);
    // normalise((B - A) x (C - A)).
    static fmx::TPoint3D GetNormalVectorFromPoints(const fmx::TPoint3D& A, const fmx::TPoint3D& B,
                                                   const fmx::TPoint3D& C);
    // A fan of triangles around the first point, three new vertices each. Without normals
    // each triangle takes GetNormalVectorFromPoints of its corners, without texture
    // coordinates CalcTextureCoordinates maps the new vertices. Raises, before anything
    // changes, for fewer than three points or texture coordinates or normals of another
    // count (empty ones are absent), and for indices a 16-bit source cannot hold.
    void AddPolygon(std::span<const fmx::TPointF> APoly);
    void AddPolygon(std::span<const fmx::TPoint3D> APoly);
    void AddPolygon(std::span<const fmx::TPointF> APoly, std::span<const fmx::TPointF> ATexCoords,
                    std::span<const fmx::TPoint3D> ANormals);
    void AddPolygon(std::span<const fmx::TPoint3D> APoly, std::span<const fmx::TPointF> ATexCoords,
                    std::span<const fmx::TPoint3D> ANormals);
    // M := local x ATransform. Without AModfiyVertices the local matrix becomes M. With it
    // every sub-mesh bakes M after its own local matrix, the definition's positions are
    // transformed by M, normals by its inverse transpose and tangents and binormals by its
    // 3x3 part (directions: the translation does not move them), each normalised, and the
    // local matrix becomes the identity. An all-zero local matrix counts as the identity.
    void ApplyTransformationMatrixToVertices(const fmx::TMatrix3D& ATransform, bool AModfiyVertices);
    // Bakes the move that brings the centre of the combined box to the origin.
    void MoveVerticesToPivot();

    // The triangle copy with its octree, for ray casts; made from the sources as they are then
    // (VertexSource with the own indices, positions as stored) and not kept in step with them.
    TBVHGeometry* BVH() const noexcept { return FBVH.get(); }
    // Sub-meshes first; a definition that has one keeps it.
    void AcquireBVH();
    // Builds this definition's anew (and the sub-meshes' that are missing).
    void UpdateBVH();
    void ReleaseBVH();
    // A ray given in the space AMeshMatrix maps the positions into, the nearest hit carried on
    // through AMeshMatrix and AAbsoluteMatrix. Without a hit both outputs are zero, except
    // through the hierarchy, whose result is carried on whatever it says (a missed box's point
    // and normal, or zeros). A matrix without inverse hits nothing.
    bool RayCastIntersect(const fmx::TPoint3D& ARayPos, const fmx::TPoint3D& ARayDir, const fmx::TMatrix3D& AMeshMatrix,
                          const fmx::TMatrix3D& AAbsoluteMatrix, fmx::TPoint3D& AIntersection, fmx::TPoint3D& ANormal);

    std::int64_t GetSize() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

protected:
    void UpdateRenderByVertexGroups();

private:
    // Runs the operation on every direct child that is a mesh definition.
    template <typename Operation>
    void ForEachSubMesh(Operation AOperation);

    std::unique_ptr<TBVHGeometry> FBVH;
    bool FRenderByVertexGroups = false;
};

// A sub-mesh with indices of its own that draws with its parent's vertices.
class TVertexGroupDef : public TMeshDef {
    ZV_DEFINITION_CLASS(TVertexGroupDef)

public:
    explicit TVertexGroupDef(TCustomDef* AOwner);

    // The owner's vertex source (EInvalidCast for an owner that is no mesh definition).
    fmx::TVertexBuffer* GetVertexSource() const override;
    void ApplyToMeshData(fmx::TMeshData* AData) override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
};

} // namespace zorvane
