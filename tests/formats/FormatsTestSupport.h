/*
 * The fakes answer the interfaces with the least that a load needs, and expose counters and
 * switches for tests to read and set. A package owns one group, the group owns its assets, and an
 * asset holds a share of the definition given to it, as a component does of the one it is built
 * from. A look-up runs from the package to the group and compares file names. The component's
 * counters and failure switch are static and outlive a test, whereas the counts of a package or an
 * asset end with the object.
 */
#pragma once
// Stand-ins for what the loaders reach through the definitions' interfaces: a model component
// that keeps the definition it is built from, and a package whose MODEL group holds model
// assets. They count what happens to them, so that tests can tell which way a load went.

#include <memory>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Files.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Model.h"

namespace zvtest {

// Builds nothing: holds the definition's share and counts.
class TFakeModelComponent : public fmx::TComponent, public zorvane::IZorvaneModelComponent {
public:
    explicit TFakeModelComponent(fmx::TComponent* AOwner) : TComponent(AOwner) { ++Made(); }
    ~TFakeModelComponent() override { ++Freed(); }

    fmx::TComponent* AsComponent() noexcept override { return this; }
    zorvane::TModelDef* Def() const noexcept override { return FDef.Get(); }
    // The share is stored before the failure is raised, so a component whose build fails still
    // holds the definition, and destroying the component is what lets that share go.
    void LoadFromDefinition(zorvane::TModelDefShare ADef) override
    {
        FDef = std::move(ADef);
        if (FailBuilding())
            throw fmx::Exception("the model cannot be built");
    }

    // Counts over the whole process and is not set back, so a test has to compare differences.
    static int& Made()
    {
        static int count = 0;
        return count;
    }
    static int& Freed()
    {
        static int count = 0;
        return count;
    }
    // The next builds raise (after taking the definition, as the model component does).
    static bool& FailBuilding()
    {
        // Shared by all components and stays on until it is cleared, so a test that sets it must
        // not leave it set for the next one.
        static bool fail = false;
        return fail;
    }
    static zorvane::IZorvaneModelComponent* Create(fmx::TComponent* AOwner)
    {
        return fmx::Create<TFakeModelComponent>(AOwner);
    }

private:
    zorvane::TModelDefShare FDef;
};

class TFakeAssetsGroup;

class TFakeModelAsset : public zorvane::IZorvaneModelAsset {
public:
    explicit TFakeModelAsset(std::string AFilename) : FFilename(std::move(AFilename)) {}

    const fmx::TGUID& Id() const noexcept override { return FId; }
    const std::string& Filename() const noexcept override { return FFilename; }
    bool Cached() const noexcept override { return false; }
    bool IsStandalone() const noexcept override { return false; }
    void SetIsStandalone(bool) noexcept override {}
    zorvane::IZorvaneAssetsGroup* GetSubGroup(std::int32_t) const override { return nullptr; }
    zorvane::TJSONObject ToJSON() const override { return {}; }
    void FromJSON(zorvane::TJSONValue) override {}
    void ImportFromFile(const std::string&, zorvane::TAssetImportFlags) override {}
    void ImportFromStream(const std::string&, fmx::TStream*, zorvane::TAssetImportFlags) override {}
    void FreeAsset() noexcept override {}

    zorvane::TModelDef* Model() const noexcept override { return FModel.Get(); }
    // Counts a call even when it brings the definition already held; such a call then changes
    // nothing. A new definition is stored before SetAsset runs, so Model() already answers with it
    // during that call. Null just drops the share.
    void SetModel(zorvane::TModelDefShare AValue) override
    {
        ++ModelsSet;
        if (AValue.Get() == FModel.Get())
            return;
        FModel = std::move(AValue);
        if (FModel)
            FModel->SetAsset(this);
    }

    int ModelsSet = 0;

private:
    fmx::TGUID FId = fmx::TGUID::NewGuid();
    std::string FFilename;
    zorvane::TModelDefShare FModel;
};

class TFakeAssetsGroup : public zorvane::IZorvaneAssetsGroup {
public:
    zorvane::IZorvaneAsset* AddEmptyAsset(const fmx::TGUID&) override { return nullptr; }
    zorvane::IZorvaneAsset* AddEmptyAsset(std::string_view AFileName, bool AStrictFileName) override
    {
        // Without the strict flag "models/ship.fake" is stored as "ship.fake".
        const std::string name(AStrictFileName ? AFileName : fmx::ExtractFileName(AFileName));
        Assets.push_back(std::make_unique<TFakeModelAsset>(name));
        return Assets.back().get();
    }
    zorvane::IZorvaneAsset* FindAssetByFilename(std::string_view AFilename, bool AStrictFilename) const override
    {
        // Only the name asked for is shortened, not the stored ones: an asset stored under a full
        // path is found by a strict search alone.
        const std::string_view key = AStrictFilename ? AFilename : fmx::ExtractFileName(AFilename);
        for (const auto& asset : Assets)
            if (asset->Filename() == key)
                return asset.get();
        return nullptr;
    }
    void RemoveAsset(const fmx::TGUID& AId) override
    {
        // This destroys the asset, so pointers to it end here; an unknown id removes nothing.
        std::erase_if(Assets, [&](const auto& AAsset) { return AAsset->Id() == AId; });
    }
    TFakeModelAsset* Add(const std::string& AFilename)
    {
        Assets.push_back(std::make_unique<TFakeModelAsset>(AFilename));
        return Assets.back().get();
    }

    // Each asset has its own allocation, so pointers handed out stay valid when the vector grows.
    std::vector<std::unique_ptr<TFakeModelAsset>> Assets;
};

// Group 0 is the MODEL group; the package has no archive until told, and counts its reloads.
class TFakeAssetsPackage : public zorvane::IZorvaneAssetsPackage {
public:
    zorvane::IZorvaneAsset* GetOwnerAssetFromId(zorvane::IZorvaneAsset*, std::int32_t, const fmx::TGUID&) override
    {
        return nullptr;
    }
    zorvane::IZorvaneAssetsGroup* GetGroup(std::int32_t AIdx) const override
    {
        // The method is const but must hand out a changeable group; casting const away is defined
        // as long as the package object itself is not const.
        return AIdx == 0 ? const_cast<TFakeAssetsGroup*>(&Models) : nullptr;
    }
    zorvane::IZorvaneAsset* FindAsset(std::string_view AFilename, bool AStrictFilename) const override
    {
        return Models.FindAssetByFilename(AFilename, AStrictFilename);
    }
    bool HasArchive() const noexcept override { return Archive; }
    void Refresh() override { ++Refreshed; }

    TFakeAssetsGroup Models;
    bool Archive = false;
    int Refreshed = 0;
};

} // namespace zvtest
