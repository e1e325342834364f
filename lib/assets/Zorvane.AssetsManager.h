#pragma once
// The asset store: assets (files kept by a package, each identified by a GUID), the groups that
// hold the assets of one kind, and packages, which hold groups. An asset may own sub groups of
// its own (the textures a model brings along).
//
// A package is one zip archive (Zorvane.Assets.Zip):
//
//   GROUP/group.json                  the group's descriptor
//   GROUP/{GUID}/asset.json           an asset's descriptor
//   GROUP/{GUID}/<name>               its payload, under the name part of its file name
//   GROUP/{GUID}/SUBGROUP/...         its sub groups, in the same layout, to any depth
//
// Archive references reach the archive: each operation locks the reference, opens the archive,
// works and closes it, so the archive is complete between operations. Packages naming one file
// share one reference (counted), keyed by the file's canonical path. Replacing an entry appends
// the new one before the old one is deleted, so an interrupted write leaves every whole entry
// recoverable; whole saves go through a temporary file that is synced and renamed.
//
// Dictionaries of assets and references enumerate in insertion order.
//
// Threads: archive references from any thread (each under its own monitor); the manager, the
// packages, groups, assets and file names on the main thread.
//
// The assets layer's start-up (Zorvane.Assets.Startup) registers these classes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Graphics.h"
#include "Fmx.Guid.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Streams.h"
#include "Fmx.Sync.h"
#include "Zorvane.AssetComponents.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.LoadOptions.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Assets.Zip.h"

namespace zorvane {

// Errors of the asset store; silent, like every EAbort.
FMX_DECLARE_EXCEPTION(EZorvaneAssetsException, fmx::EAbort);

enum class TAssetState : std::uint8_t { asUndef, asLoading, asLoaded, asStoring, asStored };

// Reading a form touches no file. While one of these stands on the thread (the lines of a
// manager read with its form, a model's Loaded), a package reads what its file holds and makes
// no file, its folder is asked whether it is writable without a file made in it, and what is
// imported into a package waits in memory, unwritten, for the program's next save of the
// package. The program's own calls outside make and write files as ever. Scopes nest.
class TFilesUntouched {
public:
    TFilesUntouched() noexcept;
    ~TFilesUntouched();
    TFilesUntouched(const TFilesUntouched&) = delete;
    TFilesUntouched& operator=(const TFilesUntouched&) = delete;

    static bool Active() noexcept;
};

class TZorvaneAssetsPackage;

// What the model component asks of the assets manager that holds its package.
class IZorvaneModelAssetsManager {
public:
    // The package of that description; none when the manager holds none.
    virtual TZorvaneAssetsPackage* GetPackage(std::string_view ADescr) const = 0;

protected:
    ~IZorvaneModelAssetsManager() = default;
};

// An object that keeps a package by its address (a model component's resolved package) and
// forgets it when the package goes.
class IZorvanePackageUser {
public:
    virtual void PackageFreeing(TZorvaneAssetsPackage* APackage) noexcept = 0;

protected:
    ~IZorvanePackageUser() = default;
};

class TZorvaneAsset;
class TZorvaneAssetsGroup;
class TZorvaneAssetsPackage;
class TZorvaneAssetsManager;
class TZorvaneArchiveReference;
class TZorvaneArchiveReferences;
struct TArchiveIndex;

// The version every descriptor carries.
inline constexpr std::string_view AssetsVersion = "1.3";

// A descriptor's compact text: pairs in their order, no blanks, characters below 32 and above
// 127 written as "\u" and four upper-case hexadecimal digits (UTF-16 units, so plain ASCII).
std::string DescriptorText(TJSONValue AValue);
// The plain name a descriptor's file name is reduced to: its last part after "/" or "\"; ""
// for "", ".", ".." and names holding control characters.
std::string DescriptorFileName(std::string_view AName);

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
    // Positions by exact description, or of the group; -1 when absent.
    std::int32_t IndexOf(std::string_view ADescr) const;
    std::int32_t IndexOf(const TZorvaneAssetsGroup* AGroup) const;
    // The first group, in order, whose asset class takes the lower-cased extension.
    TZorvaneAssetsGroup* ByExtension(std::string_view AExt) const;
};

class TZorvaneAsset : public fmx::TPersistent, public virtual IZorvaneAsset {
    FMX_CLASS(TZorvaneAsset, fmx::TPersistent)

public:
    // With no group the asset belongs to no package and to whoever made it. A new GUID.
    explicit TZorvaneAsset(TZorvaneAssetsGroup* AGroup);
    ~TZorvaneAsset() override;

    virtual TZorvaneAssetClass AssetClass() const = 0;

    // The kinds in group-id order ("MODEL" 0 to "SKILLS" 9).
    static std::span<const TZorvaneAssetClass> AssetKinds();
    // The kind of that unit-qualified class name; none for any other class (only asset kinds
    // may be named by a descriptor).
    static TZorvaneAssetClass FindAssetKind(std::string_view AQualifiedName);
    // AExt is one of the kind's extensions (exact, case-sensitive).
    static bool IsExtensionSupported(TZorvaneAssetClass AClass, std::string_view AExt);
    // The first kind, in group-id order, taking the extension; none when no kind does.
    static TZorvaneAssetClass GetSupportedAssetClass(std::string_view AExt);
    // A new asset of the kind for AGroup, imported from the stream (read from its position) and
    // entered in the group's dictionary without package events; none for no group or stream.
    static TZorvaneAsset* ImportFromStream(TZorvaneAssetClass AClass, TZorvaneAssetsGroup* AGroup,
                                           const std::string& AFilename, fmx::TStream* AStream,
                                           TAssetImportFlags AFlags);
    // The same from a file (EFOpenError when it cannot be opened).
    static TZorvaneAsset* ImportFromFile(TZorvaneAssetClass AClass, TZorvaneAssetsGroup* AGroup,
                                         const std::string& AFilename, TAssetImportFlags AFlags);
    using IZorvaneAsset::ImportFromStream;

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
    void SetState(TAssetState AValue) noexcept { FState = AValue; }
    bool ReadingFromArchive() const noexcept { return FReadingFromArchive > 0; }

    // The sub group at the index; none outside the sub groups.
    IZorvaneAssetsGroup* GetSubGroup(std::int32_t AIdx) const override;
    TZorvaneAssetsGroup* SubGroup(std::int32_t AIdx) const;
    // The sub group of the class's group description, made (owned by this asset, with that
    // class and description) when there is none.
    TZorvaneAssetsGroup* AddSubGroup(TZorvaneAssetClass AClass);
    void RemoveSubGroup(std::int32_t AIdx);
    void RemoveSubGroup(std::string_view ADescr);
    void ClearSubGroup(std::int32_t AIdx);
    TZorvaneAssetsGroup* GetSubGroup(std::string_view ADescr) const;
    std::int32_t GetSubGroupIndex(std::string_view ADescr) const;
    std::int32_t GetSubGroupIndex(const TZorvaneAssetsGroup* ASubGroup) const;
    // The first sub group whose class takes the lower-cased extension.
    TZorvaneAssetsGroup* GetSubGroupByExtension(std::string_view AExt) const;
    TZorvaneAsset* FindSubAsset(std::string_view AFilename, bool AStrictFilename) const;
    bool SubAssetExists(std::string_view AFilename) const { return FindSubAsset(AFilename, false) != nullptr; }
    // The file imported into the sub group of its kind (made when missing).
    TZorvaneAsset* AddSubAssetFromFile(const std::string& AFilename);
    TZorvaneAsset* GetSubAssetFromId(std::int32_t ASubGroup, const fmx::TGUID& AId);
    TZorvaneAsset* GetSubAssetFromFile(std::int32_t ASubGroup, const std::string& AFilename);
    TZorvaneAsset* GetSubAssetFromStream(std::int32_t ASubGroup, const std::string& AFilename, fmx::TStream* AStream);

    // The group's archive path, "/", the GUID text.
    virtual std::string GetArchivePath() const;
    static std::string GetDescriptorPath(std::string_view APath) { return std::string(APath) + "/asset.json"; }
    // Writes the group first when its descriptor is missing, then the descriptor and the sub
    // groups; kinds add their payload. Nothing for no archive.
    virtual void WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder);
    // Reads the payload below the asset's folder; nothing in the base.
    virtual void ReadPayloadFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath);
    // The asset of the descriptor APath + "/asset.json" read into AGroup (or the asset of that id
    // the group holds already), with its payload and sub groups; none when the descriptor is
    // missing, does not parse, names no asset kind or does not fit the group (logged).
    static TZorvaneAsset* LoadFromArchive(TZorvaneArchiveReference* AArchive, TZorvaneAssetsGroup* AGroup,
                                          const std::string& APath, const TArchiveIndex* AIndex = nullptr,
                                          std::int32_t ADepth = 0);
    // Writes the asset into its package's archive, when it has a group. What the write can
    // refuse is made first, before the archive is opened for writing (TPreparedPayloads): the
    // payloads of the asset, of the assets below it and, when its group is not in the archive
    // yet, of the group's other assets, which are written with it; a refusal leaves the archive
    // as it was. The archive is opened once, for the write, when an asset of the group was
    // stored already (and its group with it); else it is looked at first.
    void UpdateInArchive();
    // "<indent><file name> (<extension>)\r\n" and the sub groups with twice the indent.
    std::string Log(const std::string& AIndent) const;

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
    // Runs AWrite as the asset's write into the archive: none without an archive, a write
    // already under way is not entered again, a failed one leaves the state as it was and a
    // finished one marks the asset stored.
    void WriteStoring(TZorvaneArchiveReference* AArchive, const std::function<void()>& AWrite);
    // The entry the asset writes below its folder besides its descriptor, deflated, as its
    // write into AArchive would write it now (the archive is only read); none when it writes
    // none. Raises what making it raises: whatever can refuse a write is made here. None in the
    // base.
    virtual std::unique_ptr<TZipDeflated> MakePayload(TZorvaneArchiveReference* AArchive);
    // The payload for the write under way: the one made for it before the archive was opened
    // for writing, else one made now.
    std::unique_ptr<TZipDeflated> TakePayload(TZorvaneArchiveReference* AArchive);
    // An import's write: into the package's archive at once, unless an asset the asset lies
    // below is being read or made and not in the archive yet, whose own write takes the asset
    // along (written alone it would be an entry nothing reads, and one that stays when that
    // asset's write is refused).
    void StoreImport();
    // No asset above this one keeps it from being written alone (see StoreImport).
    bool OwnersStored() const noexcept;

    // The asset reads its payload while one lives (ReadingFromArchive).
    class TReadingScope {
    public:
        explicit TReadingScope(TZorvaneAsset& AAsset) noexcept : FAsset(AAsset), FAlive(&AAsset)
        {
            ++FAsset.FReadingFromArchive;
        }
        // The read's handlers may free the asset (with its package): nothing is left to lower.
        ~TReadingScope()
        {
            if (FAlive.Alive())
                --FAsset.FReadingFromArchive;
        }
        TReadingScope(const TReadingScope&) = delete;
        TReadingScope& operator=(const TReadingScope&) = delete;

    private:
        TZorvaneAsset& FAsset;
        const fmx::TLifeWatch FAlive;
    };

    TZorvaneAssetsGroup* FGroup = nullptr;
    std::unique_ptr<TZorvaneAssetsGroupCollection> FSubGroups;
    fmx::TGUID FId;
    std::string FFilename;
    std::string FExtension;
    bool FCached = false;
    bool FIsStandalone = false;
    std::int32_t FReadingFromArchive = 0;
    TAssetState FState = TAssetState::asUndef;

private:
    friend class TPreparedPayloads;
    // What MakePayload made for the write to come, while FPayloadMade.
    std::unique_ptr<TZipDeflated> FPayload;
    bool FPayloadMade = false;

    // LoadFromArchive's steps: the asset the descriptor describes, made for the group but not in
    // it (none, logged, when it does not fit); that asset added with its payload, or the group's
    // asset of its id; the sub groups and their assets below APath.
    static fmx::TObjectPtr<TZorvaneAsset> ReadDescribedAsset(TZorvaneArchiveReference* AArchive,
                                                             TZorvaneAssetsGroup* AGroup, const std::string& APath,
                                                             const TArchiveIndex* AIndex);
    static TZorvaneAsset* AddReadAsset(fmx::TObjectPtr<TZorvaneAsset> AAsset, TZorvaneArchiveReference* AArchive,
                                       TZorvaneAssetsGroup* AGroup, const std::string& APath);
    void LoadSubGroupsFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath,
                                  const TArchiveIndex* AIndex, std::int32_t ADepth);
};

// A model file kept as its model definition; its payload is Z3D JSON without options under the
// imported file's name. Every model asset holds the ten standard sub groups.
class TZorvaneModelAsset : public TZorvaneAsset, public IZorvaneModelAsset {
    FMX_CLASS(TZorvaneModelAsset, TZorvaneAsset)

public:
    explicit TZorvaneModelAsset(TZorvaneAssetsGroup* AGroup);
    ~TZorvaneModelAsset() override;
    void AfterConstruction() override;

    static TZorvaneAssetClass StaticAssetClass() noexcept;
    TZorvaneAssetClass AssetClass() const override { return StaticAssetClass(); }

    TModelDef* Model() const noexcept override { return FModel.Get(); }
    // Holds the share and becomes the definition's asset; stores the asset at once unless its
    // payload is being read. The definition held before is released once the asset is stored;
    // a write that fails (a model its writer refuses) leaves the asset with the definition it
    // held, as the archive does, and raises.
    void SetModel(TModelDefShare AValue) override;
    // Lets go of the definition: freed when no model component uses it any more, else detached
    // from the package (ReleaseModelDefFromAsset), so that the models showing it keep it whole
    // when the package drops or reloads its assets.
    void ReleaseModel() noexcept;
    // Reads the model with the Z3D loader registry into this asset (the loader fills this asset,
    // no other) and stores the asset in its package.
    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    TZorvaneLoadOptions GetLoadOptions();
    void ReadPayloadFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath) override;
    // Descriptor, sub groups and, when there is a definition, its Z3D text; ".z3d" becomes the
    // extension. The text is made first: one the writer refuses leaves the archive as it was.
    void WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder) override;
    std::int64_t GetSize() const override;

protected:
    void BeforeDestruction() override;
    // The definition's Z3D text as the archive keeps it; raises what the writer raises, and
    // for a text larger than an archive entry inflates to.
    std::unique_ptr<TZipDeflated> MakePayload(TZorvaneArchiveReference* AArchive) override;

private:
    TModelDefShare FModel;
};

// A file kept as its bytes.
class TZorvaneStreamAsset : public TZorvaneAsset {
    FMX_CLASS(TZorvaneStreamAsset, TZorvaneAsset)

public:
    explicit TZorvaneStreamAsset(TZorvaneAssetsGroup* AGroup);

    fmx::TMemoryStream& Stream() noexcept { return FStream; }
    // Checks name and extension (the "AssetsManager.AudioAsset" texts for every kind), copies
    // the whole stream from its position and stores the asset in its package.
    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    void ReadPayloadFromArchive(TZorvaneArchiveReference* AArchive, const std::string& APath) override;
    void WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder) override;
    std::int64_t GetSize() const override;

private:
    fmx::TMemoryStream FStream;
};

#define ZORVANE_STREAM_ASSET(Name)                                                                                     \
    class Name : public TZorvaneStreamAsset {                                                                          \
        FMX_CLASS(Name, TZorvaneStreamAsset)                                                                           \
                                                                                                                       \
    public:                                                                                                            \
        using TZorvaneStreamAsset::TZorvaneStreamAsset;                                                                \
        static TZorvaneAssetClass StaticAssetClass() noexcept;                                                         \
        TZorvaneAssetClass AssetClass() const override { return StaticAssetClass(); }                                  \
    }

ZORVANE_STREAM_ASSET(TZorvaneAudioAsset);
ZORVANE_STREAM_ASSET(TZorvaneVideoAsset);
ZORVANE_STREAM_ASSET(TZorvaneMiscAsset);
ZORVANE_STREAM_ASSET(TZorvaneScriptAsset);
ZORVANE_STREAM_ASSET(TZorvanePrefabAsset);

#undef ZORVANE_STREAM_ASSET

// A stream asset whose data a component of its own reads: made without owner on the first
// request while the stream holds data (the stream rewound and handed to its LoadFromStream),
// the same one answered later, none while the stream is empty. The asset frees it.
template <class TComponentClass>
class TZorvaneComponentStreamAsset : public TZorvaneStreamAsset {
public:
    using TZorvaneStreamAsset::TZorvaneStreamAsset;

protected:
    TComponentClass* DataComponent()
    {
        if (!FComponent && Stream().Size() > 0) {
            fmx::TObjectPtr<TComponentClass> component(fmx::Create<TComponentClass>(nullptr));
            Stream().SetPosition(0);
            component->LoadFromStream(Stream());
            Stream().SetPosition(0);
            FComponent = std::move(component);
        }
        return FComponent.get();
    }

private:
    fmx::TObjectPtr<TComponentClass> FComponent;
};

#define ZORVANE_COMPONENT_STREAM_ASSET(Name, ComponentClass, Getter)                                                   \
    class Name : public TZorvaneComponentStreamAsset<ComponentClass> {                                                 \
        FMX_CLASS(Name, TZorvaneStreamAsset)                                                                           \
                                                                                                                       \
    public:                                                                                                            \
        using TZorvaneComponentStreamAsset::TZorvaneComponentStreamAsset;                                              \
        static TZorvaneAssetClass StaticAssetClass() noexcept;                                                         \
        TZorvaneAssetClass AssetClass() const override { return StaticAssetClass(); }                                  \
        ComponentClass* Getter() { return DataComponent(); }                                                           \
    }

ZORVANE_COMPONENT_STREAM_ASSET(TZorvaneDialogueAsset, TZorvaneDialogueSystem, DialogueSystem);
ZORVANE_COMPONENT_STREAM_ASSET(TZorvaneInventoryAsset, TZorvaneInventory, Inventory);
ZORVANE_COMPONENT_STREAM_ASSET(TZorvaneSkillsAsset, TZorvaneSkillSystem, SkillSystem);

#undef ZORVANE_COMPONENT_STREAM_ASSET

// An image asset of the TEXTURE group. Its bitmap is decoded on first request: from the
// package's archive when the payload is there, else from the file it was imported from; or it
// is kept from an import with the flag Cached or from ImportFromCachedBitmap. Its payload is
// PNG, whatever the imported name says, written once: a stored texture is never rewritten.
class TZorvaneTextureAsset : public TZorvaneAsset, public IZorvaneTextureAsset {
    FMX_CLASS(TZorvaneTextureAsset, TZorvaneAsset)

public:
    explicit TZorvaneTextureAsset(TZorvaneAssetsGroup* AGroup);
    ~TZorvaneTextureAsset() override;

    static TZorvaneAssetClass StaticAssetClass() noexcept;
    TZorvaneAssetClass AssetClass() const override { return StaticAssetClass(); }

    const std::string& OriginalFilename() const noexcept override { return FOriginalFilename; }
    // The kept bitmap; else the payload in the package's archive, decoded by content; else the
    // file it was imported from, decoded by the decoder of its extension
    // (Zorvane.Assets.ImageDecoding); shrunk to the limits of a model loader at work on this
    // thread, and kept. A missing file (or one that is no regular file) logs "failed to load
    // texture ..." and its name part is tried in the current folder; when that is missing too
    // the line is logged again and there is no bitmap. An asset read from a package opens no
    // file the package names: without payload it logs the line once and has no bitmap.
    fmx::TBitmap* Bitmap() override;
    // The payload GetArchivePath() + "/" + name part of the file name, decoded by content into a
    // new texture bitmap; none for no archive or a missing entry.
    std::unique_ptr<fmx::TBitmap> LoadBitmapFromArchive(TZorvaneArchiveReference* AArchive);
    // When the archive lacks the payload: the descriptor and sub groups, then the bitmap as PNG
    // under the file name's name part (made first: a bitmap that cannot be decoded or encoded
    // leaves the archive as it was). The state is asStored either way.
    void WriteToArchive(TZorvaneArchiveReference* AArchive, const std::string& AGroupFolder) override;
    TTextureFlippings BitmapFlips() const noexcept override { return FBitmapFlips; }
    void SetBitmapFlips(TTextureFlippings AValue) noexcept override { FBitmapFlips = AValue; }

    // Records the name as imported and its file-name part; with the flag Cached and a stream,
    // decodes the stream (format from the content), shrinks it as Bitmap does and keeps it. An
    // asset of a package whose archive lacks its descriptor is written there (see StoreImport);
    // an asset without group and without extension takes the name's.
    void ImportFromStream(const std::string& AFilename, fmx::TStream* AStream, TAssetImportFlags AFlags) override;
    // Keeps the bitmap (the asset owns it from then on) as a cached standalone asset named
    // AFilename.
    void ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap) override;

    // The base descriptor and "OriginalFilename": the URL-encoded file-name part.
    TJSONObject ToJSON() const override;
    // The base keys and "OriginalFilename" (URL-decoded) when present.
    void FromJSON(TJSONValue AValue) override;

protected:
    // The bitmap as PNG, when the archive lacks the payload.
    std::unique_ptr<TZipDeflated> MakePayload(TZorvaneArchiveReference* AArchive) override;

private:
    void KeepBitmap(std::unique_ptr<fmx::TBitmap> ABitmap);

    std::string FOriginalFilename;
    std::unique_ptr<fmx::TBitmap> FCachedBitmap;
    TTextureFlippings FBitmapFlips;
    // The names came from whoever imported the asset, not from a package's descriptor: only
    // then may the file they name be opened.
    bool FImported = false;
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
// The package, the change and the item it concerns (a group or an asset, or none).
using TOnPackageEvent =
    fmx::TEventHandler<fmx::TObject* /*ASender*/, TZorvanePackageEvent /*AEvent*/, fmx::TObject* /*AItem*/>;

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
    // The class's short name; without class, the kind of the group's standard position (else
    // the asset base), which the group then keeps.
    std::string AssetClassName();
    // A registered asset kind by its short name; an unknown name leaves the group without kind.
    void SetAssetClassName(const std::string& AValue);
    // The asset owning this sub group; none for a package's group.
    TZorvaneAsset* OwnerAsset() const noexcept;
    // The package of the group's collection, or of the asset owning it. Raises for a group of
    // no package.
    TZorvaneAssetsPackage* Package() const;
    // The package's index of the group's description; -1 without package.
    std::int32_t GroupIndex() const;
    const fmx::TOrderedDictionary<fmx::TGUID, TZorvaneAsset*>& Assets() const noexcept { return FAssets; }

    TZorvaneAsset* GetAssetFromId(const fmx::TGUID& AId) const;
    // A new asset of the group's class with that id and no data; none without class.
    TZorvaneAsset* AddEmptyAsset(const fmx::TGUID& AId) override;
    // The same with a new id and the file name (strict) or its name part.
    TZorvaneAsset* AddEmptyAsset(std::string_view AFileName, bool AStrictFileName) override;
    // Strict: the first asset whose file name is AFilename; else the first whose file name or
    // its name part is AFilename's name part. Exact comparison, dictionary order.
    TZorvaneAsset* FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const override;
    // The asset found for the file, else one imported from it (none without class).
    TZorvaneAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
    TZorvaneAsset* GetAssetFromStream(const std::string& AFilename, fmx::TStream* AStream, bool AStrictFilename);
    // Enters the asset: its class must be the group's (EZorvaneAssetsException otherwise); an id
    // present already is logged and answers false.
    bool AddAsset(TZorvaneAsset* AAsset);
    // Frees the asset of that id, reported to the package as removed (its archive keeps what
    // it holds).
    void RemoveAsset(const fmx::TGUID& AId) override { FAssets.Remove(AId); }
    // Frees every asset; with ADeleteInArchive, deletes their entries (and the group's
    // descriptor) from the package's archive when the package holds one.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    void Assign(fmx::TPersistent* ASource) override;

    std::string GetArchivePath() const;
    static std::string GetDescriptorPath(std::string_view APath) { return std::string(APath) + "/group.json"; }
    // "Id", "Descr", "Version" and "AssetClass" (left out without class).
    TJSONObject ToJSON() const;
    // "Id" is required; "Descr" and "AssetClass" (an asset kind) when present.
    void FromJSON(TJSONValue AValue);
    // The descriptor, then every asset.
    void WriteToArchive(TZorvaneArchiveReference* AArchive);
    // The group of AFolder's descriptor in ACollection, described by the folder's last part;
    // none when the descriptor is missing, does not parse or names no asset kind (logged).
    static TZorvaneAssetsGroup* LoadFromArchive(fmx::TCollection* ACollection, TZorvaneArchiveReference* AArchive,
                                                const std::string& AFolder, const TArchiveIndex* AIndex = nullptr);
    std::string Log(const std::string& AIndent);
    std::int64_t GetSize() const;

protected:
    void BeforeDestruction() override;

public:
    // The package to report changes to; none for a group of no package (nothing to report).
    TZorvaneAssetsPackage* ReportingPackage() const noexcept;

private:
    friend class TZorvaneAsset;
    // A new asset of the group's class, set up, held and reported; none without class.
    TZorvaneAsset* AddNewAsset(const std::function<void(TZorvaneAsset&)>& ASetUp);
    void AssetNotify(TZorvaneAsset* AAsset, fmx::TCollectionNotification AAction);
    // Enters an asset without events (the class-level imports).
    void Hold(TZorvaneAsset* AAsset) { FAssets.Add(AAsset->Id(), AAsset); }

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
    // The groups become copies of AValue's (description, owner asset and class; no assets), as
    // collections assign; the standard groups are made first when there are none.
    void SetGroups(fmx::TCollection* AValue);
    // The manager owning the package collection; none for a package of no manager.
    TZorvaneAssetsManager* Manager() const noexcept;

    // The file name as assigned (it may hold placeholders).
    const std::string& Filename() const noexcept { return FFilename; }
    // Stores the name; then resolves it, makes a relative one absolute below the executable's
    // folder, checks the folder is writable ("Failed to read/write package - missing
    // write-access in folder: " otherwise, the name emptied) and, with a manager, loads the file
    // (created empty when missing in an existing folder). A manager being designed loads an
    // existing file behind the progress window ("Please wait, loading package ..."), which logs
    // and shows a failure instead of raising it. A name read with the manager's form touches no
    // file (TFilesUntouched): a missing file loads empty and is made by the program's save, and
    // a folder that does not exist loads nothing and is no error.
    void SetFilename(const std::string& AValue);
    // Placeholders replaced, "\" turned into "/".
    static std::string ResolveFilename(std::string_view AText);
    // The folder of a placeholder of the table (upper-cased first), with a trailing "/";
    // any other text upper-cased.
    static std::string ResolvePlaceholder(std::string_view AText);
    // "chk.tmp" made exclusively in the folder and removed at once.
    static bool HasWriteAccess(const std::string& AFolder);

    // The package's archive reference, taken from the manager on the first request (in memory,
    // under the description, without file name).
    TZorvaneArchiveReference* Archive();
    bool HasArchive() const noexcept override { return FArchive != nullptr; }
    // Releases the archive reference.
    void Close();

    // The group of the class's description, made when there is none.
    TZorvaneAssetsGroup* AddGroup(TZorvaneAssetClass AClass);
    void RemoveGroup(std::int32_t AIdx);
    void RemoveGroup(std::string_view ADescr);
    void ClearGroup(std::int32_t AIdx, bool ADeleteInArchive);
    // The group at the index (none outside the groups). For a standard group id whose position
    // holds another group, logs the mismatch and looks the group up by its standard
    // description, then by its former one.
    TZorvaneAssetsGroup* GetGroup(std::int32_t AIdx) const override;
    TZorvaneAssetsGroup* GetGroup(std::string_view ADescr) const;
    std::int32_t GetGroupIndex(std::string_view ADescr) const;
    std::int32_t GetGroupIndex(const TZorvaneAssetsGroup* AGroup) const;
    // The first group, in order, whose asset class takes the lower-cased extension (with its
    // dot); groups without class are passed over.
    TZorvaneAssetsGroup* GetGroupByExtension(std::string_view AExt) const;
    // That group's asset for the file name; none when absent.
    TZorvaneAsset* FindAsset(std::string_view AFilename, bool AStrictFilename) const override;
    bool AssetExists(std::string_view AFilename) const { return FindAsset(AFilename, false) != nullptr; }
    // The asset of a path "GROUP/{GUID}[/SUBGROUP/{GUID}...]"; none when a part leads nowhere.
    TZorvaneAsset* FindAssetByArchivePath(std::string_view APath) const;
    // The file imported into the group of its kind (made when missing).
    TZorvaneAsset* AddAssetFromFile(const std::string& AFilename);
    TZorvaneAsset* GetAssetFromId(std::int32_t AGroup, const fmx::TGUID& AId);
    TZorvaneAsset* GetAssetFromFile(std::int32_t AGroup, const std::string& AFilename);
    TZorvaneAsset* GetAssetFromFile(std::string_view AGroupName, const std::string& AFilename);
    TZorvaneAsset* GetAssetFromStream(std::int32_t AGroup, const std::string& AFilename, fmx::TStream* AStream);
    // In AOwner's sub group AGroup, or without owner in the package's group AGroup; a missing
    // group raises EZorvaneAssetsException.
    TZorvaneAsset* GetOwnerAssetFromId(IZorvaneAsset* AOwner, std::int32_t AGroup, const fmx::TGUID& AId) override;
    TZorvaneAsset* GetOwnerAssetFromFile(TZorvaneAsset* AOwner, std::int32_t AGroup, const std::string& AFilename);
    TZorvaneAsset* GetOwnerAssetFromStream(TZorvaneAsset* AOwner, std::int32_t AGroup, const std::string& AFilename,
                                           fmx::TStream* AStream);

    // Frees every group (the standard ones too); with ADeleteInArchive, empties the archive.
    void Clear(bool ADeleteInArchive);
    void Delete() { Clear(true); }
    // Drops the package's content and reads it from the file (through the manager's references).
    void LoadFromFile(const std::string& AFilename);
    void LoadFromStream(fmx::TStream* AStream);
    // Every group written into the archive, which is then copied to the file or stream.
    void SaveToFile(const std::string& AFilename);
    void SaveToStream(fmx::TStream* AStream);
    // Assigns the file name again, which reads the package again.
    void Refresh() override;
    void Assign(fmx::TPersistent* ASource) override;

    void SetUserLoadOptions(const TZorvaneLoadOptions& AOptions);
    void UnsetUserLoadOptions();
    bool UserLoadOptionsActive() const noexcept { return FUserOptionsSet; }
    const TZorvaneLoadOptions& UserLoadOptions() const noexcept { return FUserOptions; }

    std::string Log();
    std::int64_t GetSize() const;

    // Users are told when the package goes (each at most once; a user removes itself when it
    // lets go of the package first).
    void AddPackageUser(IZorvanePackageUser* AUser);
    void RemovePackageUser(IZorvanePackageUser* AUser) noexcept;
    // Every model asset of the package, sub groups included, lets go of its definition (models
    // still showing one keep it, detached from the package).
    void ReleaseModels() noexcept;

    // Called before and after each change. OnModify is a second name of OnModifyAfter: setting
    // either sets the one event (forms write it as OnModifyAfter).
    const TOnPackageEvent& OnModifyBefore() const noexcept { return FOnModifyBefore; }
    void SetOnModifyBefore(const TOnPackageEvent& AValue) { FOnModifyBefore = AValue; }
    const TOnPackageEvent& OnModifyAfter() const noexcept { return FOnModifyAfter; }
    void SetOnModifyAfter(const TOnPackageEvent& AValue) { FOnModifyAfter = AValue; }
    const TOnPackageEvent& OnModify() const noexcept { return FOnModifyAfter; }
    void SetOnModify(const TOnPackageEvent& AValue) { FOnModifyAfter = AValue; }
    // Runs the change's handler; false when the handler freed the package or its form.
    bool DoModify(bool AAfter, TZorvanePackageEvent AEvent, fmx::TObject* AItem);
    // Runs the after handler of an addition; false when the handler freed what was added, the
    // package or its form (the adder then answers none).
    bool DoAdded(TZorvanePackageEvent AEvent, fmx::TObject* AItem);

protected:
    void BeforeDestruction() override;

private:
    // The group of that description, made with that class when missing.
    TZorvaneAssetsGroup* AddGroupOf(std::string_view ADescr, TZorvaneAssetClass AClass);
    void LoadStructureFromArchive();
    TZorvaneAssetsGroup* OwnerGroup(TZorvaneAsset* AOwner, std::int32_t AGroup, std::string_view AName);

    TZorvaneArchiveReference* FArchive = nullptr;
    std::string FFilename;
    fmx::TGUID FGUID;
    std::string FDescr;
    std::unique_ptr<TZorvaneAssetsGroupCollection> FGroups;
    bool FUserOptionsSet = false;
    TZorvaneLoadOptions FUserOptions;
    TOnPackageEvent FOnModifyBefore;
    TOnPackageEvent FOnModifyAfter;
    std::vector<IZorvanePackageUser*> FPackageUsers;
};

// The names of an archive's entries, read once for a whole load.
struct TArchiveIndex {
    explicit TArchiveIndex(std::vector<std::string> ANames);
    bool Exists(std::string_view AName) const;
    // The entries below the folder (names beginning with AFolder + "/"), in name order.
    std::vector<std::string_view> Below(std::string_view AFolder) const;

    std::vector<std::string> Names; // archive order
    std::vector<std::string> Sorted;
};

// The handle of a package's zip archive: every operation holds the reference's monitor, opens
// the archive, works and closes it again (a Hold keeps it open across operations).
class TZorvaneArchiveReference : public fmx::TObject {
    FMX_CLASS(TZorvaneArchiveReference, fmx::TObject)

public:
    TZorvaneArchiveReference(TZorvaneAssetsManager* AMngr, std::string AId);
    ~TZorvaneArchiveReference() override;

    TZorvaneAssetsManager* Manager() const noexcept { return FManager; }
    const std::string& Id() const noexcept { return FId; }
    TZipFile* Archive() const noexcept { return FArchive.get(); }
    virtual fmx::TStream* Stream() = 0;
    bool IsOpened();
    std::int32_t RefCount() const noexcept { return FRefCount.load(); }
    std::int32_t OpenCount() const noexcept { return FOpenCount.load(); }

    void IncRef() noexcept { FRefCount.fetch_add(1); }
    // The last release removes the reference from its manager's dictionary, which frees it.
    void DecRef();

    // Opens the archive (for writing: a damaged one is first replaced by a sound copy).
    virtual void Open(bool AForWrite = false);
    // Closes the archive, writing its directory when it changed; kept open while held.
    virtual void Close();

    std::vector<std::string> FileNames();
    bool FileExists(const std::string& AFile);
    // The rest of AStream (from its position) as a new entry (an entry of that name stays).
    void AddFromStream(fmx::TStream* AStream, const std::string& APath);
    // The rest of AStream as the entry APath: the new entry is appended before the old one is
    // deleted.
    void ReplaceFromStream(fmx::TStream* AStream, const std::string& APath);
    // The same for data deflated already.
    void ReplaceFromDeflated(const TZipDeflated& AData, const std::string& APath);
    // The entry's central header; false when the archive has no such entry.
    bool GetEntryHeader(const std::string& APath, TZipHeader& AHeader);
    // The entry's data appended to AStream, which is then rewound; nothing for no stream.
    void ReadToStream(const std::string& APath, fmx::TStream* AStream, TZipHeader* AHeader = nullptr);
    // Deletes the entry in place; nothing when it is missing.
    void DeleteFile(const std::string& AFile);
    // Writes every group of the package into the archive, every payload made before the
    // archive is opened for writing: a refused one leaves the archive as it was.
    virtual void SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& AFilename);
    virtual void SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* AStream);

    // Opens the archive and keeps it open (and the monitor held) until the matching Release,
    // whose close writes what changed.
    void Hold(bool AForWrite = false);
    void Release();

protected:
    friend class TZorvaneArchiveReferences;
    virtual void OpenStream(bool AForWrite) = 0;
    virtual void CloseStream() {}
    // Replaces a damaged archive by a sound copy of its whole entries.
    virtual void MendDamaged() = 0;
    void WriteGroups(TZorvaneAssetsPackage* APckg);
    // A take of the monitor for the act, as the lock order's messages name it: the act and the
    // package (its file, or the description of one in memory).
    fmx::TLockUse Use(const char* AAct) const noexcept { return {AAct, &FId}; }
    // Frees a reference that has left its manager's table: at once, or once a hold of this
    // thread's on it ends (a package's handler freed the package, or its manager, while the
    // package read its archive).
    void Discard();

    TZorvaneAssetsManager* FManager;
    std::string FId;
    std::atomic<std::int32_t> FRefCount{0};
    std::atomic<std::int32_t> FOpenCount{0};
    std::unique_ptr<TZipFile> FArchive;
    std::int32_t FHoldCount = 0;
    // Left its table while held: freed by the last Release.
    bool FDiscarded = false;
};

// Holds an archive for a scope: Hold at construction, the matching Release at destruction.
class TArchiveHold {
public:
    explicit TArchiveHold(TZorvaneArchiveReference* AArchive, bool AForWrite = false) : FArchive(AArchive)
    {
        FArchive->Hold(AForWrite);
    }
    ~TArchiveHold() { FArchive->Release(); }
    TArchiveHold(const TArchiveHold&) = delete;
    TArchiveHold& operator=(const TArchiveHold&) = delete;

private:
    TZorvaneArchiveReference* FArchive;
};

class TZorvaneFileArchiveReference : public TZorvaneArchiveReference {
    FMX_CLASS(TZorvaneFileArchiveReference, TZorvaneArchiveReference)

public:
    using TZorvaneArchiveReference::TZorvaneArchiveReference;
    ~TZorvaneFileArchiveReference() override;

    fmx::TStream* Stream() override { return FStream ? static_cast<fmx::TStream*>(FStream.get()) : FMissing.get(); }
    // To its own name only the groups are written; to another the file is then copied, through
    // a temporary file synced and renamed.
    void SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& AFilename) override;
    void SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* AStream) override;

protected:
    void OpenStream(bool AForWrite) override;
    void CloseStream() override;
    void MendDamaged() override;

private:
    std::unique_ptr<fmx::TFileStream> FStream;
    // What reading finds where there is no file: no entries.
    std::unique_ptr<fmx::TMemoryStream> FMissing;
    int FLockHandle = -1; // the advisory lock on the file
};

class TZorvaneInMemoryArchiveReference : public TZorvaneArchiveReference {
    FMX_CLASS(TZorvaneInMemoryArchiveReference, TZorvaneArchiveReference)

public:
    using TZorvaneArchiveReference::TZorvaneArchiveReference;
    ~TZorvaneInMemoryArchiveReference() override;

    fmx::TStream* Stream() override { return FStream.get(); }
    // The whole of AStream becomes the archive's bytes.
    void ApplyStream(fmx::TStream* AStream);
    void SaveToFile(TZorvaneAssetsPackage* APckg, const std::string& AFilename) override;
    void SaveToStream(TZorvaneAssetsPackage* APckg, fmx::TStream* AStream) override;

protected:
    void OpenStream(bool AForWrite) override;
    void MendDamaged() override;

private:
    std::unique_ptr<fmx::TMemoryStream> FStream;
};

// The references of a manager by id (a file's canonical path, or a package description); every
// operation under the dictionary's lock, which is held for the table alone: a reference is filled
// before it is registered and freed once it has left the table, so that a package is released
// anywhere (Fmx.LockOrder.h). The dictionary owns the references.
class TZorvaneArchiveReferences {
public:
    explicit TZorvaneArchiveReferences(TZorvaneAssetsManager* AMngr) : FManager(AMngr) {}
    ~TZorvaneArchiveReferences();
    TZorvaneArchiveReferences(const TZorvaneArchiveReferences&) = delete;
    TZorvaneArchiveReferences& operator=(const TZorvaneArchiveReferences&) = delete;

    bool ArchiveExists(const std::string& AId);
    TZorvaneArchiveReference* GetArchive(const std::string& AId);
    void ClearArchives();
    void CloseArchive(const std::string& AId);
    std::size_t Count();
    // Each answers the reference with its count raised.
    TZorvaneArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
    TZorvaneArchiveReference* CreateArchiveByStream(const std::string& AId, fmx::TStream* AStream);
    TZorvaneArchiveReference* CreateArchiveInMemory(const std::string& AId);
    // Lowers the count and, when it reached 0, removes the reference (both under the lock) and
    // frees it.
    void Release(TZorvaneArchiveReference* AReference);
    // The key of a file: its canonical absolute path.
    static std::string FileKey(const std::string& AFileName);

private:
    TZorvaneAssetsManager* FManager;
    fmx::TCriticalSection FLock{fmx::TLockRank::ArchiveReferences};
    fmx::TOrderedDictionary<std::string, TZorvaneArchiveReference*> FItems;
};

enum class TZorvaneLevelOfDetail : std::uint8_t { LowQuality, MediumQuality, HighQuality, ExcellentQuality };
FMX_ENUM(TZorvaneLevelOfDetail, LowQuality, MediumQuality, HighQuality, ExcellentQuality);

class TZorvaneAssetsPackageCollection : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneAssetsPackageCollection, fmx::TOwnedCollection)

public:
    explicit TZorvaneAssetsPackageCollection(fmx::TPersistent* AOwner);
    TZorvaneAssetsPackage* Packages(int AIndex) const { return ItemAs<TZorvaneAssetsPackage>(AIndex); }
};

// Holds asset packages and the archive references they share.
class TZorvaneAssetsManager : public fmx::TComponent, public IZorvaneModelAssetsManager {
    FMX_CLASS(TZorvaneAssetsManager, fmx::TComponent)

public:
    explicit TZorvaneAssetsManager(fmx::TComponent* AOwner);
    ~TZorvaneAssetsManager() override;

    TZorvaneLevelOfDetail LOD() const noexcept { return FLOD; }
    void SetLOD(TZorvaneLevelOfDetail AValue) noexcept { FLOD = AValue; }
    TZorvaneAssetsPackageCollection* Packages() const noexcept { return FPackages.get(); }
    TZorvaneArchiveReferences* ArchiveReferences() const noexcept { return FArchiveReferences.get(); }

    // A new package (with its standard groups) of that description.
    TZorvaneAssetsPackage* AddEmptyPackage(const std::string& ADescr);
    // A new package named after the file's name part, loaded from the file.
    TZorvaneAssetsPackage* LoadPackageFromFile(const std::string& AFilename);
    std::int32_t GetPackageIndex(const fmx::TGUID& AGUID) const;
    std::int32_t GetPackageIndex(std::string_view ADescr) const;
    TZorvaneAssetsPackage* GetPackage(const fmx::TGUID& AGUID) const;
    TZorvaneAssetsPackage* GetPackage(std::string_view ADescr) const override;
    void RemovePackage(const fmx::TGUID& AGUID);
    void RemovePackage(std::string_view ADescr);
    void ClearPackages();
    void Refresh();
    std::int64_t GetSize() const;

protected:
    void BeforeDestruction() override;

private:
    std::unique_ptr<TZorvaneArchiveReferences> FArchiveReferences;
    TZorvaneLevelOfDetail FLOD = TZorvaneLevelOfDetail::LowQuality;
    std::unique_ptr<TZorvaneAssetsPackageCollection> FPackages;
};

} // namespace zorvane
