#pragma once
// The assets manager as the definition model sees it. Texture definitions refer to texture
// assets, find them in a model's asset package or make them while a model is read; the assets
// manager lives in a higher layer, implements these interfaces and registers its texture asset
// class at start-up (RegisterTextureAssetClass).
//
// Model loaders reuse the definition a package's model asset holds, and give the asset the
// definition they read.
//
// Ownership: a package's group owns the assets it holds; an asset made outside any package is
// "standalone" and belongs to the model whose texture-asset registry holds it, or else to the
// texture definition that made it. A model asset owns the definition it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Fmx.EnumSet.h"
#include "Fmx.Graphics.h"
#include "Fmx.Guid.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

// The unit and class name under which texture assets write their "Type".
inline constexpr std::string_view AssetsManagerUnitName = "Zorvane.AssetsManager";
inline constexpr std::string_view TextureAssetClassName = "TZorvaneTextureAsset";

enum class TAssetImportFlag : std::uint8_t {
    StrictFileName, // keep the name as given instead of its file-name part
    Cached          // decode and keep the data now
};
using TAssetImportFlags = fmx::TEnumSet<TAssetImportFlag>;

class IZorvaneAssetsGroup;
class TModelDef;

// An asset of any kind.
class IZorvaneAsset {
public:
    virtual const fmx::TGUID& Id() const noexcept = 0;
    // As a rule the file-name part of the imported name.
    virtual const std::string& Filename() const noexcept = 0;
    // The asset's data is held in memory (for a texture: its bitmap was decoded and is kept).
    virtual bool Cached() const noexcept = 0;
    // Made outside any package: freed by whoever holds it last (see the ownership note above).
    virtual bool IsStandalone() const noexcept = 0;
    virtual void SetIsStandalone(bool AValue) noexcept = 0;
    // The sub group at the index (1 is the TEXTURE group); none outside the sub groups.
    virtual IZorvaneAssetsGroup* GetSubGroup(std::int32_t AIdx) const = 0;
    // "Type", "Id", "Version", "Filename", "Extension" and what the kind adds.
    virtual TJSONObject ToJSON() const = 0;
    // "Id" (required), "Filename" and "Extension".
    virtual void FromJSON(TJSONValue AValue) = 0;
    // Opens the file for reading (the stream error when it cannot) and imports it.
    virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) = 0;
    // Records the names; decodes the stream only with the flag Cached.
    virtual void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) = 0;
    // Frees the asset as its class frees objects.
    virtual void FreeAsset() noexcept = 0;

protected:
    ~IZorvaneAsset() = default;
};

class IZorvaneTextureAsset : public virtual IZorvaneAsset {
public:
    // The name as imported, with its folder.
    virtual const std::string& OriginalFilename() const noexcept = 0;
    // The asset's own bitmap, decoded on first request; none (or an empty one) when there is no
    // image to decode. Not thread-safe: main thread only.
    virtual fmx::TBitmap* Bitmap() = 0;
    // The flips applied to the bitmap since it was decoded. Texture definitions sharing the
    // asset bring the bitmap from this state to the one they want, so that it is flipped once
    // however many of them ask.
    virtual TTextureFlippings BitmapFlips() const noexcept = 0;
    virtual void SetBitmapFlips(TTextureFlippings AValue) noexcept = 0;
    // Keeps the bitmap (the asset owns it from then on) as a cached standalone asset named
    // AFilename; an empty name raises.
    virtual void ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap) = 0;

protected:
    ~IZorvaneTextureAsset() = default;
};

// A model asset: a model file kept by a package, and the model definition read from it.
class IZorvaneModelAsset : public virtual IZorvaneAsset {
public:
    // The definition the asset holds; none before one was read or given.
    virtual TModelDef* Model() const noexcept = 0;
    // The asset holds the share and becomes the definition's Asset.
    virtual void SetModel(TDefShare<TModelDef> AValue) = 0;

protected:
    ~IZorvaneModelAsset() = default;
};

class IZorvaneAssetsGroup {
public:
    // A new asset of the group's class with that id and no data, held by the group; none when the
    // group has no asset class.
    virtual IZorvaneAsset* AddEmptyAsset(const fmx::TGUID& AId) = 0;
    // The same with a new id and the file name AFileName (AStrictFileName) or its name part.
    virtual IZorvaneAsset* AddEmptyAsset(std::string_view AFileName, bool AStrictFileName) = 0;
    // The first asset, in the group's order, whose file name is AFilename (AStrictFilename), or
    // whose file name or its name part is AFilename's name part (names compare exactly); none
    // when there is none.
    virtual IZorvaneAsset* FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const = 0;
    // Frees the group's asset of that id, as removed from the group; nothing when absent.
    virtual void RemoveAsset(const fmx::TGUID& AId) = 0;

protected:
    ~IZorvaneAssetsGroup() = default;
};

class IZorvaneAssetsPackage {
public:
    // The asset with that id in the owner asset's sub group AGroup, or without owner in the
    // package's group AGroup; none when absent. A missing group raises.
    virtual IZorvaneAsset* GetOwnerAssetFromId(IZorvaneAsset* AOwner, std::int32_t AGroup, const fmx::TGUID& AId) = 0;
    // The package's group of that id (1 is the TEXTURE group); none when absent.
    virtual IZorvaneAssetsGroup* GetGroup(std::int32_t AIdx) const = 0;
    // The asset for the file name in the group whose kind takes its extension; none when absent.
    virtual IZorvaneAsset* FindAsset(std::string_view AFilename, bool AStrictFilename) const = 0;
    // The package's archive is open.
    virtual bool HasArchive() const noexcept = 0;
    // Reads the package again from its file; nothing for a package without file.
    virtual void Refresh() = 0;

protected:
    ~IZorvaneAssetsPackage() = default;
};

// A package's handlers may free the package (its manager or form with it) in any event it
// raises, among them those a model's read into the package raises (an asset added for the model
// or for a texture, the package read first): the read ends there with this silent error, its
// unfinished definition let go, and whoever started it on the package's side ends there too.
FMX_DECLARE_EXCEPTION(EZorvanePackageFreed, fmx::EAbort);

// A package watched across a call that may raise its events (none, or a package that is no
// framework object and so cannot be freed by a handler: always there).
class TPackageWatch {
public:
    explicit TPackageWatch(const IZorvaneAssetsPackage* APackage) noexcept
        : FPackage(dynamic_cast<const fmx::TObject*>(APackage))
    {
    }
    bool Alive() const noexcept { return FPackage.Alive(); }
    // Ends the read where the package went.
    void Check() const
    {
        if (!Alive())
            throw EZorvanePackageFreed("the package was freed while a model was read into it");
    }

private:
    fmx::TOptionalLifeWatch FPackage;
};

struct TAssetFree {
    void operator()(IZorvaneAsset* AAsset) const noexcept
    {
        if (AAsset)
            AAsset->FreeAsset();
    }
};
template <class T>
using TAssetPtr = std::unique_ptr<T, TAssetFree>;

// The texture asset class of the assets manager, registered when it starts.
using TTextureAssetConstructor = IZorvaneTextureAsset* (*)();
void RegisterTextureAssetClass(TTextureAssetConstructor AConstructor) noexcept;
// A new texture asset without group, for the caller to own. Raises EAbstractError when no
// class is registered.
TAssetPtr<IZorvaneTextureAsset> CreateTextureAsset();

} // namespace zorvane
