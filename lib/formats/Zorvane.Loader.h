#pragma once
// Model loaders: the base class every model format derives its loader from, and the process-wide
// registry that picks a loader by file extension.
//
// A loader turns a file or stream into a model definition (TModelDef) and, from that, into a
// model component, which the loaders know through IZorvaneModelComponent (the component lives
// in a higher layer and registers its class at start-up). A package's model asset that already
// holds a definition is reused instead of reading anything (IZorvaneModelAsset).
//
// A loader answers a share of the definition (a model asset holding it keeps a share of its
// own). A new model component belongs to its owner, or without one to the caller.
//
// The registry does not own the loaders: each format creates its loader at start-up and keeps it
// for the process. Registries are filled at start-up and only read afterwards; they take no
// lock. The record of the loader at work is per thread: texture assets decoded while a model is
// read take their size limits from it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Fmx.Classes.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Graphics.h"
#include "Fmx.Streams.h"
#include "Fmx.Types.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.LoadOptions.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.DefTypes.VertexCache.h"

namespace zorvane {

// No loader for an extension.
FMX_DECLARE_EXCEPTION(EZorvaneLoaderException, fmx::Exception);

class TZorvaneLoader;

// The loader at work on a thread, and a copy of its options.
struct TZorvaneLoaderThreadInfo {
    TZorvaneLoader* Loader = nullptr;
    TZorvaneLoadOptions Options;
};

class TZorvaneLoader : public fmx::TObject {
    FMX_CLASS(TZorvaneLoader, fmx::TObject)

public:
    TZorvaneLoader() = default;

    // --- what a format implements and may refine ---

    // A new definition read from the stream (or the one a model asset holds; see above).
    virtual TModelDefShare LoadModelDefFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions) = 0;
    // Opens AOptions' file by its open format (a local file read only; for a download an empty
    // stream, as nothing is downloaded) and reads it with LoadModelDefFromStream.
    virtual TModelDefShare LoadModelDefFromFile(const TZorvaneLoadOptions& AOptions);
    // A new model for AOwner from the file (opened as above; a loader that reads files by name
    // only gets no stream).
    virtual IZorvaneModelComponent* LoadModelFromFile(fmx::TComponent* AOwner, const TZorvaneLoadOptions& AOptions);
    virtual void LoadExistingModelFromFile(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                           const std::string& AFilename, TAnimationCachingFlags ACaching);
    virtual void LoadExistingModelFromFile(IZorvaneModelComponent* AModel, const TZorvaneLoadOptions& AOptions);
    // The definition read from the stream, built into a new model for AOwner (or into AModel);
    // its animations baked with AOptions' caching flags when there are any. A new model that
    // fails to build is freed.
    virtual IZorvaneModelComponent* LoadModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                        const TZorvaneLoadOptions& AOptions);
    virtual void LoadExistingModelFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream,
                                             const TZorvaneLoadOptions& AOptions);
    // An animation definition for the model from a file of the format; none in the base class.
    virtual std::unique_ptr<TAnimationDef> LoadAnimationDefFromFile(IZorvaneModelComponent* AModel,
                                                                    const std::string& AFilename);
    virtual std::unique_ptr<TAnimationDef>
    LoadAnimationDefFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream, const std::string& AFileName);

    // Options made from the arguments (no asset; lights, cameras and animations imported).
    TModelDefShare LoadModelDefFromStream(fmx::TStream* AStream, IZorvaneAssetsPackage* APackage,
                                          const std::string& APath);
    TModelDefShare LoadModelDefFromFile(IZorvaneAssetsPackage* APackage, const std::string& AFilename);
    IZorvaneModelComponent* LoadModelFromFile(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                              const std::string& AFilename, TAnimationCachingFlags ACaching);
    IZorvaneModelComponent* LoadModelFromStream(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                fmx::TStream* AStream, const std::string& APath,
                                                TAnimationCachingFlags ACaching);
    void LoadExistingModelFromStream(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                     fmx::TStream* AStream, const std::string& APath, TAnimationCachingFlags ACaching);

    // --- the registry ---

    // Registers under AExt as given (formats use the lower-case extension with its dot,
    // ".z3d"), replacing the entry; the registry does not take the loader.
    static void RegisterLoader(std::string_view AExt, TZorvaneLoader* ALoader);
    static void UnregisterLoader(std::string_view AExt);
    // The loader registered under the lower-cased AExt; none when there is none.
    static TZorvaneLoader* GetLoaderByExtension(std::string_view AExt);

    // --- entry points that choose the loader by extension ---
    //
    // Each first reuses the definition a model asset holds (FindExistingAssetInPackage): then
    // nothing is opened or read. Otherwise the loader is the one of the options' extension
    // (EZorvaneLoaderException "model format not supported: %s" with the path when there is
    // none), called with a copy of the options whose extension is the one chosen; the asset
    // found without a definition then gets the one read.

    static TModelDefShare LoadUndefinedModelDefFromFile(IZorvaneAssetsPackage* APackage, const std::string& AFilename);
    static TModelDefShare LoadUndefinedModelDefFromFile(const TZorvaneLoadOptions& AOptions);
    // The definition operations say more when no loader exists: "model format not supported: %s
    // - check if unit is included " followed by a double quote and "Zorvane%s.Loader".
    static TModelDefShare LoadUndefinedModelDefFromStream(fmx::TStream* AStream, IZorvaneAssetsPackage* APackage,
                                                          const std::string& APath, const std::string& AExt);
    static TModelDefShare LoadUndefinedModelDefFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions);
    static IZorvaneModelComponent* LoadUndefinedModelFromFile(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                              const std::string& AFilename,
                                                              TAnimationCachingFlags ACaching);
    static IZorvaneModelComponent* LoadUndefinedModelFromFile(fmx::TComponent* AOwner,
                                                              const TZorvaneLoadOptions& AOptions);
    // Drops an extension of exactly ".z3d" from the options first, so that the loader is the
    // one of the file name's extension.
    static void LoadUndefinedExistingModelFromFile(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                                   const std::string& AFilename, TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromFile(IZorvaneModelComponent* AModel, const TZorvaneLoadOptions& AOptions);
    static IZorvaneModelComponent* LoadUndefinedModelFromStream(fmx::TComponent* AOwner,
                                                                IZorvaneAssetsPackage* APackage, fmx::TStream* AStream,
                                                                const std::string& APath,
                                                                TAnimationCachingFlags ACaching);
    static IZorvaneModelComponent* LoadUndefinedModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                                const TZorvaneLoadOptions& AOptions);
    static void LoadUndefinedExistingModelFromStream(IZorvaneModelComponent* AModel, IZorvaneAssetsPackage* APackage,
                                                     fmx::TStream* AStream, const std::string& APath,
                                                     TAnimationCachingFlags ACaching);
    static void LoadUndefinedExistingModelFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream,
                                                     const TZorvaneLoadOptions& AOptions);
    // By the extension of AFilename.
    static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromFile(IZorvaneModelComponent* AModel,
                                                                            const std::string& AFilename);
    // By the extension of the model definition's file name.
    static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromStream(IZorvaneModelComponent* AModel,
                                                                              fmx::TStream* AStream,
                                                                              const std::string& AFileName);

    // A new model for AOwner built from the definition (none for none), its animations baked
    // with the caching flags when there are any; a new model that fails to build is freed. The
    // definition, handed over bare, is shared when it belongs to a package (BelongsToPackage)
    // and becomes the model's otherwise (shared with the other models it was given to).
    static IZorvaneModelComponent* LoadModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                    TAnimationCachingFlags ACaching);
    static IZorvaneModelComponent* LoadModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                                    const TZorvaneLoadOptions& AOptions);
    // The same into AModel; nothing for no definition. The definition AModel holds already is
    // shared again.
    static void LoadExistingModelFromDef(IZorvaneModelComponent* AModel, TModelDef* ADef,
                                         TAnimationCachingFlags ACaching);
    static void LoadExistingModelFromDef(IZorvaneModelComponent* AModel, TModelDef* ADef,
                                         const TZorvaneLoadOptions& AOptions);

    // The options' asset when it is a model asset; else, with a package (whose archive is read
    // again when none is open), the package's model asset for the options' file name; none
    // otherwise.
    static IZorvaneModelAsset* FindExistingAssetInPackage(const TZorvaneLoadOptions& AOptions);

    // --- what format loaders use to fill mesh definitions ---

    // What the cache says the file did not supply: smooth normals (fastest method, welded within
    // 0.001, sub-meshes too), tangents and binormals (this mesh only), texture coordinates.
    // Nothing without a definition, a cache or a vertex.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);
    // The cache's vertices with its triangles (its point indices for point meshes), then the
    // cache's default material attached, then AutoCalculateVertexData. Nothing without both, or
    // without a vertex.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                                std::span<const TTriangleIndex> AIndices);
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::span<const TVertexData> AVertices,
                                std::span<const std::uint32_t> APointIndices);

    // --- texture size limits ---

    // Shrinks a bitmap wider than ALimits.X to that width, else one higher than ALimits.Y to
    // that height, keeping its aspect (the ratio as a single-precision number, the other side
    // rounded down); only one side is limited. A limit of 0 or less leaves its side free; no side
    // becomes less than 1 pixel. Answers whether it resized.
    static bool LimitTextureSize(fmx::TBitmap* ABitmap, const fmx::TPoint& ALimits);
    // The image file shrunk the same way and saved back under its name (through a temporary
    // file, so that a failed save leaves the original); answers whether it was shrunk.
    static bool LimitTextureSize(const std::string& AFileName, const fmx::TPoint& ALimits);
    // Every "*.jpg", "*.jpeg" and "*.png" file (any case) in ADir and its subfolders; symbolic
    // links, to files or folders, are passed over. Answers how many were shrunk.
    static std::int32_t LimitTextureSizes(const std::string& ADir, const fmx::TPoint& ALimits);

    // --- the loader at work on this thread ---

    static void SetCurrentThreadLoader(TZorvaneLoader* ALoader, const TZorvaneLoadOptions& AOptions);
    // Forgets the loader; the options copy stays.
    static void UnsetCurrentThreadLoader() noexcept;
    static TZorvaneLoaderThreadInfo GetCurrentLoaderThreadInfo();

    bool LoadFromStreamAllowed() const noexcept { return FLoadFromStreamAllowed; }

protected:
    // False for a loader that reads files by name only.
    bool FLoadFromStreamAllowed = true;
};

} // namespace zorvane
