#pragma once
// The asset store: assets (files kept by a package, each identified by a GUID), the groups that
// hold the assets of one kind, and packages, which hold groups. An asset may own sub groups of
// its own (the textures a model brings along).
//
// Built so far: the asset base with its descriptor and sub groups, texture assets with their
// lazily decoded bitmap, and groups and packages with their look-ups by id. Archives (zip
// packages), the other asset kinds and the assets manager come with the asset store.
//
// The assets layer's start-up (Zorvane.Assets.Startup) registers these classes.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Graphics.h"
#include "Fmx.Guid.h"
#include "Zorvane.DefTypes.Assets.h"

namespace zorvane {

// Errors of the asset store; silent, like every EAbort.
FMX_DECLARE_EXCEPTION(EZorvaneAssetsException, fmx::EAbort);

enum class TAssetState : std::uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };

class TZorvaneAsset;
class TZorvaneAssetsGroup;
class TZorvaneAssetsPackage;

// A class reference of the assets: what each kind answers as a class.
struct TZorvaneAssetClassRec {
    fmx::TClass Class; // names and the framework's class registry
    std::int32_t GroupId;
    std::string_view GroupDescr;
    std::span<const std::string_view> SupportedExtensions;
    TZorvaneAsset* (*Create)(TZorvaneAssetsGroup* AGroup);
};
using TZorvaneAssetClass = const TZorvaneAssetClassRec*;

// The groups of an asset or a package.
class TZorvaneAssetsGroupCollection : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneAssetsGroupCollection, fmx::TOwnedCollection)

public:
    explicit TZorvaneAssetsGroupCollection(fmx::TPersistent* AOwner);
    TZorvaneAssetsGroup* Groups(int AIndex) const;
};

class TZorvaneAsset : public fmx::TPersistent, public virtual IZorvaneAsset {
    FMX_CLASS(TZorvaneAsset, fmx::TPersistent)

public:
    // With no group the asset belongs to no package and to whoever made it. A new GUID.
    explicit TZorvaneAsset(TZorvaneAssetsGroup* AGroup);
    ~TZorvaneAsset() override;

    virtual TZorvaneAssetClass AssetClass() const = 0;

    TZorvaneAssetsGroup* Group() const noexcept { return FGroup; }
    TZorvaneAssetsGroupCollection* SubGroups() const noexcept { return FSubGroups.get(); }
    const fmx::TGUID& Id() const noexcept override { return FId; }
    void SetId(const fmx::TGUID& AValue) noexcept { FId = AValue; }
    const std::string& Filename() const noexcept override { return FFilename; }
    const std::string& Extension() const noexcept { return FExtension; }
    void SetExtension(std::string_view AValue) { FExtension = AValue; }
    void SetFilename(std::string_view AValue) { FFilename = AValue; }
    bool Cached() const noexcept override { return FCached; }
    bool IsStandalone() const noexcept override { return FIsStandalone; }
    void SetIsStandalone(bool AValue) noexcept override { FIsStandalone = AValue; }
    TAssetState State() const noexcept { return FState; }

    // The sub group at the index; none outside the sub groups.
    IZorvaneAssetsGroup* GetSubGroup(std::int32_t AIdx) const override;
    TZorvaneAssetsGroup* SubGroup(std::int32_t AIdx) const;
    // The sub group of the class's group description, made (owned by this asset, with that
    // class and description) when there is none.
    TZorvaneAssetsGroup* AddSubGroup(TZorvaneAssetClass AClass);

    // "Type" (the qualified class name), "Id", "Version" "1.3", "Filename" URL-encoded and
    // "Extension".
    TJSONObject ToJSON() const override;
    // "Id" is required ("failed to load asset - id not set"; a text that is no GUID raises the
    // conversion error); "Filename" (URL-decoded) and "Extension" when present.
    void FromJSON(TJSONValue AValue) override;
    // Opens the file read only (EFOpenError when it cannot) and imports the stream.
    void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags) override;
    void FreeAsset() noexcept override { Free(); }
    // Instance size plus two bytes per UTF-16 unit of the file name.
    virtual std::int64_t GetSize() const;

protected:
    TZorvaneAssetsGroup* FGroup = nullptr;
    std::unique_ptr<TZorvaneAssetsGroupCollection> FSubGroups;
    fmx::TGUID FId;
    std::string FFilename;
    std::string FExtension;
    bool FCached = false;
    bool FIsStandalone = false;
    TAssetState FState = TAssetState::asUndef;
};

// An image asset of the TEXTURE group. Its bitmap is decoded on first request from the file it
// was imported from, or kept from an import with the flag Cached or from ImportFromCachedBitmap.
class TZorvaneTextureAsset : public TZorvaneAsset, public IZorvaneTextureAsset {
    FMX_CLASS(TZorvaneTextureAsset, TZorvaneAsset)

public:
    explicit TZorvaneTextureAsset(TZorvaneAssetsGroup* AGroup);
    ~TZorvaneTextureAsset() override;

    static TZorvaneAssetClass StaticAssetClass() noexcept;
    TZorvaneAssetClass AssetClass() const override { return StaticAssetClass(); }

    const std::string& OriginalFilename() const noexcept override { return FOriginalFilename; }
    // The kept bitmap; else decoded from the file by the decoder of its extension
    // (Zorvane.Assets.ImageDecoding), shrunk to the limits of a model loader at work on this
    // thread, and kept. A missing file (or one that is no regular file) logs "failed to load
    // texture ..." and its name part is tried in the current folder; when that is missing too
    // the line is logged again and there is no bitmap.
    fmx::TBitmap* Bitmap() override;
    TTextureFlippings BitmapFlips() const noexcept override { return FBitmapFlips; }
    void SetBitmapFlips(TTextureFlippings AValue) noexcept override { FBitmapFlips = AValue; }

    // Records the name as imported and its file-name part; with the flag Cached and a stream,
    // decodes the stream (format from the content), shrinks it as Bitmap does and keeps it. An asset without group
    // and without extension takes the name's.
    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    // Keeps the bitmap (the asset owns it from then on) as a cached standalone asset named
    // AFilename.
    void ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap) override;

    // The base descriptor and "OriginalFilename": the URL-encoded file-name part.
    TJSONObject ToJSON() const override;
    // The base keys and "OriginalFilename" (URL-decoded) when present.
    void FromJSON(TJSONValue AValue) override;

private:
    void KeepBitmap(std::unique_ptr<fmx::TBitmap> ABitmap);

    std::string FOriginalFilename;
    std::unique_ptr<fmx::TBitmap> FCachedBitmap;
    TTextureFlippings FBitmapFlips;
};

// The changes a package reports through OnModifyBefore and OnModifyAfter.
enum class TZorvanePackageEvent : std::uint8_t {
    PackageModified,
    PackageInitialize,
    PackageClear,
    PackageName,
    PackageLoad,
    PackageAssign,
    GroupsModified,
    GroupAssign,
    GroupAdd,
    GroupRemove,
    GroupClear,
    AssetsModified,
    AssetAdd,
    AssetRemove,
    AssetClear
};
using TOnPackageEvent = std::function<void(fmx::TObject* ASender, TZorvanePackageEvent AEvent, fmx::TObject* AItem)>;

// The assets of one kind, by GUID; the group owns them (removing one frees it). A package's
// group is the folder named by its description; a sub group belongs to an asset.
class TZorvaneAssetsGroup : public fmx::TCollectionItem, public IZorvaneAssetsGroup {
    FMX_CLASS(TZorvaneAssetsGroup, fmx::TCollectionItem)

public:
    explicit TZorvaneAssetsGroup(fmx::TCollection* ACollection);
    ~TZorvaneAssetsGroup() override;
    static TZorvaneAssetsGroup* CreateForAsset(fmx::TCollection* ACollection, TZorvaneAssetClass AAssetClass);
    void Initialize(TZorvaneAssetClass AAssetClass);

    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override { FDescr = AValue; }
    TZorvaneAssetClass AssetClass() const noexcept { return FAssetClass; }
    // The asset owning this sub group; none for a package's group.
    TZorvaneAsset* OwnerAsset() const noexcept;
    // The package of the group's collection, or of the asset owning it. Raises for a group of
    // no package.
    TZorvaneAssetsPackage* Package() const;
    const fmx::TOrderedDictionary<fmx::TGUID, TZorvaneAsset*>& Assets() const noexcept { return FAssets; }

    TZorvaneAsset* GetAssetFromId(const fmx::TGUID& AId) const;
    // A new asset of the group's class with that id and no data; none without class.
    TZorvaneAsset* AddEmptyAsset(const fmx::TGUID& AId) override;
    // The same with a new id and the file name (strict) or its name part.
    TZorvaneAsset* AddEmptyAsset(std::string_view AFileName, bool AStrictFileName) override;
    // Strict: the first asset whose file name is AFilename; else the first whose file name or
    // its name part is AFilename's name part. Exact comparison, dictionary order.
    TZorvaneAsset* FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const override;
    // Frees every asset. Archives come later; nothing is deleted in one yet.
    void Clear(bool ADeleteInArchive);

protected:
    void BeforeDestruction() override;

private:
    // The package to report changes to; none for a group of no package (nothing to report).
    TZorvaneAssetsPackage* ReportingPackage() const noexcept;
    // A new asset of the group's class, set up, held and reported; none without class.
    TZorvaneAsset* AddNewAsset(const std::function<void(TZorvaneAsset&)>& ASetUp);
    void AssetNotify(TZorvaneAsset* AAsset, fmx::TCollectionNotification AAction);

    std::string FDescr;
    TZorvaneAssetClass FAssetClass = nullptr;
    fmx::TOrderedDictionary<fmx::TGUID, TZorvaneAsset*> FAssets;
};

// A package: the ten standard groups ("MODEL" 0 to "SKILLS" 9, each at the position of its
// group id) and any others an archive brings.
class TZorvaneAssetsPackage : public fmx::TCollectionItem, public IZorvaneAssetsPackage {
    FMX_CLASS(TZorvaneAssetsPackage, fmx::TCollectionItem)

public:
    explicit TZorvaneAssetsPackage(fmx::TCollection* ACollection);
    ~TZorvaneAssetsPackage() override;
    void AfterConstruction() override;

    // Makes the group collection (with a new GUID) when there is none, then adds the standard
    // groups that are missing.
    void Initialize();

    std::string DisplayName() const override { return FDescr; }
    void SetDisplayName(const std::string& AValue) override;
    const fmx::TGUID& GUID() const noexcept { return FGUID; }
    TZorvaneAssetsGroupCollection* Groups() const noexcept { return FGroups.get(); }

    // The group of the class's description, made when there is none.
    TZorvaneAssetsGroup* AddGroup(TZorvaneAssetClass AClass);
    // The group at the index (none outside the groups). For a standard group id whose position
    // holds another group, logs the mismatch and looks the group up by its standard
    // description, then by its former one.
    TZorvaneAssetsGroup* GetGroup(std::int32_t AIdx) const override;
    TZorvaneAssetsGroup* GetGroup(std::string_view ADescr) const;
    std::int32_t GetGroupIndex(std::string_view ADescr) const;
    // The first group, in order, whose asset class takes the lower-cased extension (with its
    // dot); groups without class are passed over.
    TZorvaneAssetsGroup* GetGroupByExtension(std::string_view AExt) const;
    // That group's asset for the file name; none when absent.
    TZorvaneAsset* FindAsset(std::string_view AFilename, bool AStrictFilename) const override;
    // Archives come with zip packages: no package holds one yet, and one without a file has
    // nothing to read again.
    bool HasArchive() const noexcept override { return false; }
    void Refresh() override {}
    // In AOwner's sub group AGroup, or without owner in the package's group AGroup; a missing
    // group raises EZorvaneAssetsException.
    TZorvaneAsset* GetOwnerAssetFromId(IZorvaneAsset* AOwner, std::int32_t AGroup, const fmx::TGUID& AId) override;

    // Called before and after each change; OnModify is OnModifyAfter.
    TOnPackageEvent OnModifyBefore;
    TOnPackageEvent OnModifyAfter;
    void DoModify(bool AAfter, TZorvanePackageEvent AEvent, fmx::TObject* AItem);

protected:
    void BeforeDestruction() override;

private:
    // The group of that description, made with that class when missing.
    TZorvaneAssetsGroup* AddGroupOf(std::string_view ADescr, TZorvaneAssetClass AClass);

    fmx::TGUID FGUID;
    std::string FDescr;
    std::unique_ptr<TZorvaneAssetsGroupCollection> FGroups;
};

} // namespace zorvane
