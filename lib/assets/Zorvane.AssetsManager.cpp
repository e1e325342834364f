#include "Zorvane.AssetsManager.h"

#include <array>

#include "Fmx.Files.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.NetEncoding.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.ImageDecoding.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

namespace {

constexpr std::string_view AssetsVersion = "1.3";
constexpr std::string_view SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";

struct TStandardGroup {
    std::string_view Descr;
    std::string_view Deprecated; // the description older packages used
    TZorvaneAssetClass (*AssetClass)() noexcept;
};

// Every package and every model asset holds one group per asset kind, at the position of the
// kind's group id. The kinds other than textures arrive with the asset store.
constexpr std::array<TStandardGroup, 10> StandardGroups = {{
    {"MODEL", "MODELS", nullptr},
    {"TEXTURE", "TEXTURES", &TZorvaneTextureAsset::StaticAssetClass},
    {"AUDIO", "AUDIO", nullptr},
    {"VIDEO", "VIDEO", nullptr},
    {"MISC", "MISC", nullptr},
    {"DIALOGUE", "DIALOGUES", nullptr},
    {"INVENTORY", "INVENTORY", nullptr},
    {"SCRIPT", "SCRIPTS", nullptr},
    {"PREFAB", "PREFABS", nullptr},
    {"SKILLS", "SKILLS", nullptr},
}};

constexpr std::array<std::string_view, 9> TextureExtensions = {".bmp", ".jpg", ".jpeg", ".dds", ".gif",
                                                               ".png", ".tif", ".tiff", ".tga"};

} // namespace

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsGroupCollection

FMX_IMPLEMENT_CLASS(TZorvaneAssetsGroupCollection, "Zorvane.AssetsManager") {}

TZorvaneAssetsGroupCollection::TZorvaneAssetsGroupCollection(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneAssetsGroup::StaticClass())
{
}

TZorvaneAssetsGroup* TZorvaneAssetsGroupCollection::Groups(int AIndex) const
{
    return ItemAs<TZorvaneAssetsGroup>(AIndex);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAsset

FMX_IMPLEMENT_CLASS(TZorvaneAsset, "Zorvane.AssetsManager") {}

TZorvaneAsset::TZorvaneAsset(TZorvaneAssetsGroup* AGroup)
    : FGroup(AGroup), FSubGroups(std::make_unique<TZorvaneAssetsGroupCollection>(this)), FId(fmx::TGUID::NewGuid())
{
}

TZorvaneAsset::~TZorvaneAsset()
{
    // The sub groups free their assets while this asset, which they report through, is whole.
    FSubGroups.reset();
}

IZorvaneAssetsGroup* TZorvaneAsset::GetSubGroup(std::int32_t AIdx) const
{
    return SubGroup(AIdx);
}

TZorvaneAssetsGroup* TZorvaneAsset::SubGroup(std::int32_t AIdx) const
{
    if (!FSubGroups || AIdx < 0 || AIdx >= FSubGroups->Count())
        return nullptr;
    return FSubGroups->Groups(AIdx);
}

TZorvaneAssetsGroup* TZorvaneAsset::AddSubGroup(TZorvaneAssetClass AClass)
{
    if (!FSubGroups || !AClass)
        return nullptr;
    for (int i = 0; i < FSubGroups->Count(); ++i)
        if (FSubGroups->Groups(i)->DisplayName() == AClass->GroupDescr)
            return FSubGroups->Groups(i);
    TZorvaneAssetsGroup* group = TZorvaneAssetsGroup::CreateForAsset(FSubGroups.get(), AClass);
    group->SetDisplayName(std::string(AClass->GroupDescr));
    return group;
}

TJSONObject TZorvaneAsset::ToJSON() const
{
    TJSONObject object;
    object.AddPair("Type", QualifiedClassName());
    object.AddPair("Id", fmx::GUIDToString(FId));
    object.AddPair("Version", AssetsVersion);
    object.AddPair("Filename", fmx::URLEncode(FFilename));
    object.AddPair("Extension", FExtension);
    return object;
}

void TZorvaneAsset::FromJSON(TJSONValue AValue)
{
    const TJSONValue id = AValue.Get("Id");
    if (!id.Assigned())
        throw fmx::Exception("failed to load asset - id not set");
    FId = fmx::StringToGUID(id.Text());
    if (const TJSONValue filename = AValue.Get("Filename"); filename.Assigned())
        FFilename = fmx::URLDecode(filename.Text());
    if (const TJSONValue extension = AValue.Get("Extension"); extension.Assigned())
        FExtension = extension.Text();
}

void TZorvaneAsset::ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags)
{
    fmx::TFileStream stream(AFilename, fmx::TFileMode::OpenRead);
    ImportFromStream(AFilename, &stream, AFlags);
}

std::int64_t TZorvaneAsset::GetSize() const
{
    return static_cast<std::int64_t>(sizeof(*this)) + StringByteSize(FFilename);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneTextureAsset

FMX_IMPLEMENT_CLASS(TZorvaneTextureAsset, "Zorvane.AssetsManager") {}

TZorvaneTextureAsset::TZorvaneTextureAsset(TZorvaneAssetsGroup* AGroup) : TZorvaneAsset(AGroup) {}

TZorvaneTextureAsset::~TZorvaneTextureAsset() = default;

TZorvaneAssetClass TZorvaneTextureAsset::StaticAssetClass() noexcept
{
    static const TZorvaneAssetClassRec rec{
        TZorvaneTextureAsset::StaticClass(), 1, "TEXTURE", TextureExtensions,
        [](TZorvaneAssetsGroup* AGroup) -> TZorvaneAsset* { return fmx::Create<TZorvaneTextureAsset>(AGroup); }};
    return &rec;
}

void TZorvaneTextureAsset::KeepBitmap(std::unique_ptr<fmx::TBitmap> ABitmap)
{
    FCachedBitmap = std::move(ABitmap);
    // A bitmap just decoded has had no flips.
    FBitmapFlips = TTextureFlippings();
    FCached = true;
}

fmx::TBitmap* TZorvaneTextureAsset::Bitmap()
{
    if (FExtension.empty())
        FExtension = fmx::ExtractFileExt(FFilename);
    if (FExtension.empty())
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - missing file extension `%s`", FExtension));
    if (FExtension.front() != '.' || FExtension.size() < 2)
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.TextureAsset exception - invalid file extension `%s`", FExtension));
    if (FCached && FCachedBitmap && !FCachedBitmap->IsEmpty())
        return FCachedBitmap.get();

    std::string path = FOriginalFilename;
    if (!fmx::FileExists(path)) {
        const std::string line = fmx::Format("failed to load texture %s (\"%s\") [%s]", FOriginalFilename, FFilename,
                                             fmx::GUIDToString(FId));
        fmx::Log::d(line);
        path = fmx::ExtractFileName(FOriginalFilename);
        if (!fmx::FileExists(path)) {
            fmx::Log::d(line);
            return nullptr;
        }
    }
    std::unique_ptr<fmx::TBitmap> bitmap = TZorvaneTextureBitmap::Create();
    fmx::TFileStream stream(path, fmx::TFileMode::OpenRead);
    DecodeTextureStream(stream, FExtension, bitmap.get());
    ApplyLoaderTextureLimits(bitmap.get());
    KeepBitmap(std::move(bitmap));
    return FCachedBitmap.get();
}

void TZorvaneTextureAsset::ImportFromStream(const std::string& AFilename, fmx::TStream* AStream,
                                            TAssetImportFlags AFlags)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = fmx::ExtractFileName(AFilename);
    if (AFlags.Contains(TAssetImportFlag::Cached) && AStream) {
        FCachedBitmap.reset();
        auto bitmap = std::make_unique<fmx::TBitmap>();
        bitmap->LoadFromStream(*AStream);
        ApplyLoaderTextureLimits(bitmap.get());
        KeepBitmap(std::move(bitmap));
    }
    if (!FGroup && FExtension.empty())
        FExtension = fmx::ExtractFileExt(AFilename);
}

void TZorvaneTextureAsset::ImportFromCachedBitmap(const std::string& AFilename, std::unique_ptr<fmx::TBitmap> ABitmap)
{
    if (AFilename.empty())
        throw EZorvaneAssetsException(SFilenameEmpty);
    FOriginalFilename = AFilename;
    FFilename = fmx::ExtractFileName(AFilename);
    FExtension = fmx::ExtractFileExt(AFilename);
    FIsStandalone = true;
    KeepBitmap(std::move(ABitmap));
}

TJSONObject TZorvaneTextureAsset::ToJSON() const
{
    TJSONObject object = TZorvaneAsset::ToJSON();
    object.AddPair("OriginalFilename", fmx::URLEncode(FFilename));
    return object;
}

void TZorvaneTextureAsset::FromJSON(TJSONValue AValue)
{
    TZorvaneAsset::FromJSON(AValue);
    if (const TJSONValue original = AValue.Get("OriginalFilename"); original.Assigned())
        FOriginalFilename = fmx::URLDecode(original.Text());
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsGroup

FMX_IMPLEMENT_CLASS(TZorvaneAssetsGroup, "Zorvane.AssetsManager") {}

TZorvaneAssetsGroup::TZorvaneAssetsGroup(fmx::TCollection* ACollection) : TCollectionItem(ACollection)
{
    FAssets.OnValueNotify = [this](TZorvaneAsset* const& AAsset, fmx::TCollectionNotification AAction) {
        AssetNotify(AAsset, AAction);
    };
}

TZorvaneAssetsGroup::~TZorvaneAssetsGroup()
{
    // Deleted without Free: the assets still go, without reports to a package that may be
    // going itself.
    FAssets.OnValueNotify = [](TZorvaneAsset* const& AAsset, fmx::TCollectionNotification AAction) {
        if (AAction == fmx::TCollectionNotification::cnRemoved)
            AAsset->Free();
    };
    FAssets.Clear();
}

TZorvaneAssetsGroup* TZorvaneAssetsGroup::CreateForAsset(fmx::TCollection* ACollection, TZorvaneAssetClass AAssetClass)
{
    auto* group = fmx::Create<TZorvaneAssetsGroup>(ACollection);
    group->Initialize(AAssetClass);
    return group;
}

void TZorvaneAssetsGroup::Initialize(TZorvaneAssetClass AAssetClass)
{
    FAssetClass = AAssetClass;
}

void TZorvaneAssetsGroup::BeforeDestruction()
{
    Clear(false);
    TCollectionItem::BeforeDestruction();
}

TZorvaneAsset* TZorvaneAssetsGroup::OwnerAsset() const noexcept
{
    return Collection() ? dynamic_cast<TZorvaneAsset*>(Collection()->Owner()) : nullptr;
}

TZorvaneAssetsPackage* TZorvaneAssetsGroup::Package() const
{
    fmx::TPersistent* owner = Collection() ? Collection()->Owner() : nullptr;
    if (!owner)
        throw fmx::Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
    if (auto* package = dynamic_cast<TZorvaneAssetsPackage*>(owner))
        return package;
    if (auto* asset = dynamic_cast<TZorvaneAsset*>(owner)) {
        if (!asset->Group())
            throw fmx::Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
        return asset->Group()->Package();
    }
    throw fmx::Exception(fmx::Format("Unexpected group collection owner. Only package or asset allowed, but %s found",
                                     owner->ClassName()));
}

TZorvaneAssetsPackage* TZorvaneAssetsGroup::ReportingPackage() const noexcept
{
    fmx::TPersistent* owner = Collection() ? Collection()->Owner() : nullptr;
    if (auto* package = dynamic_cast<TZorvaneAssetsPackage*>(owner))
        return package;
    if (auto* asset = dynamic_cast<TZorvaneAsset*>(owner); asset && asset->Group())
        return asset->Group()->ReportingPackage();
    return nullptr;
}

void TZorvaneAssetsGroup::AssetNotify(TZorvaneAsset* AAsset, fmx::TCollectionNotification AAction)
{
    if (AAction != fmx::TCollectionNotification::cnRemoved)
        return;
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package)
        package->DoModify(false, TZorvanePackageEvent::AssetRemove, AAsset);
    AAsset->Free();
    if (package)
        package->DoModify(true, TZorvanePackageEvent::AssetRemove, nullptr);
}

TZorvaneAsset* TZorvaneAssetsGroup::GetAssetFromId(const fmx::TGUID& AId) const
{
    TZorvaneAsset* asset = nullptr;
    return FAssets.TryGetValue(AId, asset) ? asset : nullptr;
}

TZorvaneAsset* TZorvaneAssetsGroup::AddEmptyAsset(const fmx::TGUID& AId)
{
    return AddNewAsset([&](TZorvaneAsset& AAsset) { AAsset.SetId(AId); });
}

TZorvaneAsset* TZorvaneAssetsGroup::AddEmptyAsset(std::string_view AFileName, bool AStrictFileName)
{
    return AddNewAsset([&](TZorvaneAsset& AAsset) {
        AAsset.SetFilename(AStrictFileName ? AFileName : fmx::ExtractFileName(AFileName));
    });
}

TZorvaneAsset* TZorvaneAssetsGroup::FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const
{
    const std::string_view key = AStrictFilename ? AFilename : fmx::ExtractFileName(AFilename);
    for (const auto& [id, asset] : FAssets)
        if (asset->Filename() == key || (!AStrictFilename && fmx::ExtractFileName(asset->Filename()) == key))
            return asset;
    return nullptr;
}

TZorvaneAsset* TZorvaneAssetsGroup::AddNewAsset(const std::function<void(TZorvaneAsset&)>& ASetUp)
{
    if (!FAssetClass)
        return nullptr;
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package)
        package->DoModify(false, TZorvanePackageEvent::AssetAdd, nullptr);
    fmx::TObjectPtr<TZorvaneAsset> asset(FAssetClass->Create(this));
    ASetUp(*asset);
    FAssets.Add(asset->Id(), asset.get());
    TZorvaneAsset* added = asset.release();
    if (package)
        package->DoModify(true, TZorvanePackageEvent::AssetAdd, added);
    return added;
}

void TZorvaneAssetsGroup::Clear(bool /*ADeleteInArchive*/)
{
    TZorvaneAssetsPackage* package = ReportingPackage();
    if (package) {
        package->DoModify(false, TZorvanePackageEvent::GroupClear, this);
        package->DoModify(false, TZorvanePackageEvent::AssetClear, nullptr);
    }
    FAssets.Clear();
    if (package) {
        package->DoModify(true, TZorvanePackageEvent::AssetClear, nullptr);
        package->DoModify(true, TZorvanePackageEvent::GroupClear, this);
    }
}

// ---------------------------------------------------------------------------------------------
// TZorvaneAssetsPackage

FMX_IMPLEMENT_CLASS(TZorvaneAssetsPackage, "Zorvane.AssetsManager") {}

TZorvaneAssetsPackage::TZorvaneAssetsPackage(fmx::TCollection* ACollection) : TCollectionItem(ACollection) {}

TZorvaneAssetsPackage::~TZorvaneAssetsPackage()
{
    FGroups.reset();
}

void TZorvaneAssetsPackage::AfterConstruction()
{
    TCollectionItem::AfterConstruction();
    Initialize();
}

void TZorvaneAssetsPackage::BeforeDestruction()
{
    FGroups.reset();
    TCollectionItem::BeforeDestruction();
}

void TZorvaneAssetsPackage::DoModify(bool AAfter, TZorvanePackageEvent AEvent, fmx::TObject* AItem)
{
    const TOnPackageEvent& handler = AAfter ? OnModifyAfter : OnModifyBefore;
    if (handler)
        handler(this, AEvent, AItem);
}

void TZorvaneAssetsPackage::Initialize()
{
    DoModify(false, TZorvanePackageEvent::PackageInitialize, this);
    if (!FGroups) {
        FGUID = fmx::TGUID::NewGuid();
        FGroups = std::make_unique<TZorvaneAssetsGroupCollection>(this);
    }
    for (const TStandardGroup& standard : StandardGroups)
        AddGroupOf(standard.Descr, standard.AssetClass ? standard.AssetClass() : nullptr);
    DoModify(true, TZorvanePackageEvent::PackageInitialize, this);
}

void TZorvaneAssetsPackage::SetDisplayName(const std::string& AValue)
{
    DoModify(false, TZorvanePackageEvent::PackageName, this);
    FDescr = AValue;
    DoModify(true, TZorvanePackageEvent::PackageName, this);
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::AddGroupOf(std::string_view ADescr, TZorvaneAssetClass AClass)
{
    DoModify(false, TZorvanePackageEvent::GroupAdd, nullptr);
    if (TZorvaneAssetsGroup* existing = GetGroup(ADescr))
        return existing;
    TZorvaneAssetsGroup* group = TZorvaneAssetsGroup::CreateForAsset(FGroups.get(), AClass);
    group->SetDisplayName(std::string(ADescr));
    DoModify(true, TZorvanePackageEvent::GroupAdd, group);
    return group;
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::AddGroup(TZorvaneAssetClass AClass)
{
    return FGroups && AClass ? AddGroupOf(AClass->GroupDescr, AClass) : nullptr;
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroup(std::int32_t AIdx) const
{
    if (!FGroups || AIdx < 0 || AIdx >= FGroups->Count())
        return nullptr;
    TZorvaneAssetsGroup* group = FGroups->Groups(AIdx);
    if (AIdx >= static_cast<std::int32_t>(StandardGroups.size()))
        return group;
    const TStandardGroup& standard = StandardGroups[static_cast<std::size_t>(AIdx)];
    if (group->DisplayName() == standard.Descr || group->DisplayName() == standard.Deprecated)
        return group;
    fmx::Log::d("invalid group id <> name correlation found for \"%s\"", standard.Descr);
    if (TZorvaneAssetsGroup* found = GetGroup(standard.Descr))
        return found;
    return GetGroup(standard.Deprecated);
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroup(std::string_view ADescr) const
{
    const std::int32_t index = GetGroupIndex(ADescr);
    return index < 0 ? nullptr : FGroups->Groups(index);
}

std::int32_t TZorvaneAssetsPackage::GetGroupIndex(std::string_view ADescr) const
{
    if (FGroups)
        for (int i = 0; i < FGroups->Count(); ++i)
            if (FGroups->Groups(i)->DisplayName() == ADescr)
                return i;
    return -1;
}

TZorvaneAsset* TZorvaneAssetsPackage::GetOwnerAssetFromId(IZorvaneAsset* AOwner, std::int32_t AGroup,
                                                          const fmx::TGUID& AId)
{
    TZorvaneAssetsGroup* group = nullptr;
    if (AOwner) {
        if (auto* owner = dynamic_cast<TZorvaneAsset*>(AOwner))
            group = owner->SubGroup(AGroup);
    } else {
        group = GetGroup(AGroup);
    }
    if (!group)
        throw EZorvaneAssetsException(
            fmx::Format("invalid group name \"%d\" for asset \"%s\"", AGroup, fmx::GUIDToString(AId)));
    return group->GetAssetFromId(AId);
}

TZorvaneAssetsGroup* TZorvaneAssetsPackage::GetGroupByExtension(std::string_view AExt) const
{
    if (!FGroups)
        return nullptr;
    const std::string ext = fmx::LowerCase(AExt);
    for (int i = 0; i < FGroups->Count(); ++i) {
        TZorvaneAssetsGroup* group = FGroups->Groups(i);
        if (!group->AssetClass())
            continue;
        for (std::string_view supported : group->AssetClass()->SupportedExtensions)
            if (supported == ext)
                return group;
    }
    return nullptr;
}

TZorvaneAsset* TZorvaneAssetsPackage::FindAsset(std::string_view AFilename, bool AStrictFilename) const
{
    TZorvaneAssetsGroup* group = GetGroupByExtension(fmx::ExtractFileExt(AFilename));
    return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

} // namespace zorvane
