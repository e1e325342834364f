#pragma once
// Mesh definitions: the geometry of every mesh (one vertex buffer, one index buffer of three
// indices a triangle), the components its vertices hold, its material, its instances and the
// map from imported vertex numbers to the vertices made from them; optionally a static copy on
// the GPU, which the nodes that draw the mesh bind instead of uploading it every frame.
//
// GPU steps (making, refreshing and freeing the copy) run on the main thread: called there
// they run at once, called elsewhere they are queued and run in order when the main thread
// services its queue, reading the definition as it is then. A step whose definition is gone by
// then does nothing; buffer objects are never freed off the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Fmx.MeshData.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.DefTypes.Vertices.h"

namespace zorvane {

class TMeshBufferObject;
enum class TZorvanePrimitivesKind : std::uint8_t;
class TMeshDef;

enum class TFaceOrientation : std::uint8_t { FrontFace, BackFace, TwoFace };
enum class TCopyVertexOption : std::uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };
using TCopyVertexOptions = fmx::TEnumSet<TCopyVertexOption>;

// Vertex, Normal, ColorF0, TexCoord0, BiNormal, Tangent: a 72-byte record.
inline constexpr fmx::TVertexFormats DefaultMeshVertexFormat = fmx::TVertexFormats::FromBits(0xC443);

using TMeshInstanceDefList = std::vector<std::unique_ptr<TMeshInstanceDef>>;

class TCustomMeshDef : public TTransformDef
{
    ZV_DEFINITION_CLASS(TCustomMeshDef)

public:
    explicit TCustomMeshDef(TCustomDef* AOwner);
    ~TCustomMeshDef() override;

    // The format of the vertex sources the definition makes next and that its JSON names.
    fmx::TVertexFormats VertexFormat() const noexcept { return FVertexFormat; }
    void SetVertexFormat(fmx::TVertexFormats AValue) noexcept { FVertexFormat = AValue; }
    fmx::TIndexFormat IndexFormat() const noexcept { return FIndexFormat; }
    TFaceOrientation FaceOrientation() const noexcept { return FFaceOrientation; }
    void SetFaceOrientation(TFaceOrientation AValue) noexcept { FFaceOrientation = AValue; }

    fmx::TVertexBuffer* VertexSource() const { return GetVertexSource(); }
    fmx::TIndexBuffer* IndexSource() const { return GetIndexSource(); }
    virtual fmx::TVertexBuffer* GetVertexSource() const;
    virtual fmx::TIndexBuffer* GetIndexSource() const;
    TVertexIndexMap& VertexIndexMap() noexcept { return FVertexIndexMap; }
    const TVertexIndexMap& VertexIndexMap() const noexcept { return FVertexIndexMap; }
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
    TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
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
    TVertexIndexMap FVertexIndexMap;
    std::unique_ptr<TMaterialRefDef> FMaterial;
    TMeshInstanceDefList FInstances;

protected:
    bool FBoundingBoxUpdateNeeded = false;
    fmx::TBoundingBox FBoundingBox;
};

class TMeshDef : public TCustomMeshDef
{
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

    // Per triangle from TexCoord0, not normalised; shared vertices keep the last triangle's.
    // Nothing when a buffer is missing or the format lacks Normal, Tangent, BiNormal or TexCoord0.
    static void CalcTangentBinormals(fmx::TVertexBuffer* AVertexBuffer, const fmx::TIndexBuffer* AIndexBuffer);
    static void CalcTangentBinormals(fmx::TMeshData* AData);

    std::int64_t GetSize() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

protected:
    void UpdateRenderByVertexGroups();

private:
    bool FRenderByVertexGroups = false;
};

// A sub-mesh with indices of its own that draws with its parent's vertices.
class TVertexGroupDef : public TMeshDef
{
    ZV_DEFINITION_CLASS(TVertexGroupDef)

public:
    explicit TVertexGroupDef(TCustomDef* AOwner);

    // The owner's vertex source (EInvalidCast for an owner that is no mesh definition).
    fmx::TVertexBuffer* GetVertexSource() const override;
    void ApplyToMeshData(fmx::TMeshData* AData) override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
};

} // namespace zorvane
