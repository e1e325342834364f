// Texture definitions with the assets manager's texture assets: the bitmap they hand out (flips
// kept with the shared bitmap, copies), and "Asset" read with and without a package.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../definitions/FakeModel.h"
#include "AssetTestSupport.h"
#include "Fmx.NetEncoding.h"
#include "LogCapture.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Material.h"

using namespace zorvane;
using zvtest::PixelA;
using zvtest::PixelB;
using zvtest::PixelC;
using zvtest::PixelD;
using zvtest::TTempFolder;

namespace {

using TPixels = std::vector<std::uint32_t>;
const TPixels Upright{PixelA, PixelB, PixelC, PixelD};
const TPixels Vertical{PixelC, PixelD, PixelA, PixelB};
const TPixels Horizontal{PixelB, PixelA, PixelD, PixelC};

class TextureDefinitionAssetsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterAssetsLayer(); }

    TTempFolder Folder;
    // A package keeps its assets in an archive (in memory here), so it needs its manager.
    fmx::TObjectPtr<TZorvaneAssetsManager> Manager{fmx::Create<TZorvaneAssetsManager>(nullptr)};
    TZorvaneAssetsPackage* Package = Manager->AddEmptyPackage("textures");

    // An asset of the package's TEXTURE group, imported from a picture on disk (decoded on
    // first request, and so shared by whoever asks for its bitmap).
    TZorvaneAsset* PackageAsset()
    {
        TZorvaneAsset* asset = Package->GetGroup(1)->AddEmptyAsset(fmx::TGUID::NewGuid());
        asset->ImportFromFile(zvtest::WritePicture(Folder / "pic.png"), {});
        return asset;
    }
};

TEST_F(TextureDefinitionAssetsTest, SharedBitmapIsFlippedOnceTowardsWhatIsWanted)
{
    TZorvaneAsset* asset = PackageAsset();
    TTextureDef first(nullptr, TColorChannelDef::Diffuse, asset, false);
    TTextureDef second(nullptr, TColorChannelDef::Normal, asset, false);
    first.Sampler().SetWrapS(TZorvaneTextureWrap::Repeated);

    TTextureBitmapInstance instance = first.GetAssetBitmapInstance(false);
    ASSERT_TRUE(instance);
    EXPECT_FALSE(instance.IsCopy());
    fmx::TBitmap* bitmap = instance.Bitmap();
    EXPECT_EQ(zvtest::Pixels(*bitmap), Vertical);
    EXPECT_EQ(static_cast<TZorvaneTextureBitmap*>(bitmap)->WrapS(), TZorvaneTextureWrap::Repeated);
    EXPECT_EQ(first.GetAssetBitmapInstance(false).Bitmap(), bitmap);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Vertical) << "asked twice, flipped once";
    // Another definition on the same asset that wants the same finds it done.
    second.GetAssetBitmapInstance(false);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Vertical);
    EXPECT_EQ(second.FlipState(), TTextureFlippings{TTextureFlipping::Vertical});

    first.SetFlipping({});
    first.GetAssetBitmapInstance(false);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Upright) << "flipped back";
    first.SetFlipping({TTextureFlipping::Horizontal});
    first.GetAssetBitmapInstance(false);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Horizontal);

    // A copy takes the bitmap as it is and leaves it alone.
    TTextureBitmapInstance copy = second.GetAssetBitmapInstance(true);
    ASSERT_TRUE(copy.IsCopy());
    EXPECT_NE(copy.Bitmap(), bitmap);
    EXPECT_EQ(zvtest::Pixels(*copy.Bitmap()), Horizontal);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Horizontal);
    std::unique_ptr<TZorvaneTextureBitmap> kept = copy.TakeCopy();
    EXPECT_EQ(kept.get(), static_cast<fmx::TBitmap*>(copy.Bitmap()));
    EXPECT_FALSE(copy.IsCopy());

    // The shared bitmap changes in place: the main thread's business only.
    std::thread([&] { EXPECT_THROW(first.GetAssetBitmapInstance(false), fmx::EThread); }).join();
    std::thread([&] { EXPECT_TRUE(first.GetAssetBitmapInstance(true).IsCopy()); }).join();
}

TEST_F(TextureDefinitionAssetsTest, CachedStandaloneAssetsAlwaysGiveCopies)
{
    auto asset = fmx::MakeObject<TZorvaneTextureAsset>(nullptr);
    asset->ImportFromCachedBitmap("pic.png", zvtest::Picture());
    TTextureDef texture(nullptr, TColorChannelDef::Diffuse, asset.get(), false);
    texture.Sampler().SetWrapS(TZorvaneTextureWrap::Repeated);
    TTextureBitmapInstance instance = texture.GetAssetBitmapInstance(false);
    ASSERT_TRUE(instance.IsCopy());
    EXPECT_EQ(zvtest::Pixels(*instance.Bitmap()), Upright) << "a copy is not flipped";
    EXPECT_EQ(instance.TakeCopy()->WrapS(), TZorvaneTextureWrap::ClampToEdge) << "nor given the wraps";
    EXPECT_EQ(zvtest::Pixels(*asset->Bitmap()), Upright);

    // Nothing decoded: an asset whose file is gone.
    zvtest::TLogCapture log;
    auto lost = fmx::MakeObject<TZorvaneTextureAsset>(nullptr);
    lost->ImportFromStream(Folder / "lost.png", nullptr, {});
    TTextureDef missing(nullptr, TColorChannelDef::Diffuse, lost.get(), false);
    try {
        missing.GetAssetBitmapInstance(false);
        ADD_FAILURE() << "no error";
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
    }
}

std::string AssetObject(const fmx::TGUID& AId, const std::string& AFilename,
                        const std::string& AType = "Zorvane.AssetsManager.TZorvaneTextureAsset")
{
    return R"({"Type":")" + AType + R"(","Id":")" + fmx::GUIDToString(AId) + R"(","Version":"1.3","Filename":")" +
           fmx::URLEncode(AFilename) + R"(","Extension":".png"})";
}

// A texture of the material read from an object with that "Asset".
TTextureDef* ReadTexture(TMaterialDef& AMaterial, const std::string& AAsset)
{
    auto texture = std::make_unique<TTextureDef>(&AMaterial, TColorChannelDef::Diffuse, nullptr, false);
    texture->FromJSON(AMaterial.Model(), TJSONObject::Parse(R"({"Asset":)" + AAsset + "}").AsValue());
    return AMaterial.AddTexture(std::move(texture));
}

TEST_F(TextureDefinitionAssetsTest, AssetOfAPackageIsFoundOrAddedThere)
{
    zvtest::TFakeModel model;
    model.PackageRef = Package;
    model.FileName = Folder / "models/robot.z3d";
    auto* material = new TMaterialDef(&model, "m");

    // Found by its id.
    TZorvaneAsset* stored = Package->GetGroup(1)->AddEmptyAsset(fmx::TGUID::NewGuid());
    TTextureDef* found = ReadTexture(*material, AssetObject(stored->Id(), "anything.png"));
    EXPECT_EQ(found->AssetRef(), stored);
    EXPECT_FALSE(found->IsAssetOwner());
    EXPECT_EQ(model.TextureAssets, std::vector<IZorvaneAsset*>{stored});

    // Not there: added to the TEXTURE group under that id; the file beside the model is taken.
    const std::string beside = zvtest::WritePicture(Folder / "models/pic.png");
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    TTextureDef* added = ReadTexture(*material, AssetObject(id, "C:\\art\\pic.png"));
    auto* asset = dynamic_cast<TZorvaneTextureAsset*>(added->AssetRef());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(Package->GetGroup(1)->GetAssetFromId(id), asset);
    EXPECT_EQ(asset->OriginalFilename(), beside);
    EXPECT_FALSE(asset->IsStandalone()) << "the package owns it";
    EXPECT_EQ(zvtest::Pixels(*added->GetAssetBitmapInstance(false).Bitmap()), Upright) << "read without \"Flipping\"";

    // Not there and no file: only the name is recorded.
    TTextureDef* named = ReadTexture(*material, AssetObject(fmx::TGUID::NewGuid(), "nowhere.png"));
    EXPECT_EQ(dynamic_cast<TZorvaneTextureAsset*>(named->AssetRef())->OriginalFilename(),
              Folder / "models/nowhere.png");
    EXPECT_FALSE(named->AssetRef()->Cached());

    // A model kept as an asset has its textures in that asset's own TEXTURE group.
    fmx::TObjectPtr<TZorvaneAsset> owner(fmx::Create<zvtest::TTestOwnerAsset>(Package->GetGroup(0)));
    model.AssetRef = owner.get();
    const fmx::TGUID ownId = fmx::TGUID::NewGuid();
    TTextureDef* own = ReadTexture(*material, AssetObject(ownId, "pic.png"));
    EXPECT_EQ(owner->SubGroup(1)->GetAssetFromId(ownId), own->AssetRef());
    EXPECT_EQ(Package->GetGroup(1)->GetAssetFromId(ownId), nullptr);
    model.TextureAssets.clear(); // they belong to the package and the owner asset, gone first
}

TEST_F(TextureDefinitionAssetsTest, AssetWithoutPackageIsSharedWithinTheModel)
{
    zvtest::TFakeModel model;
    model.FileName = "/models/robot.z3d";
    auto* material = new TMaterialDef(&model, "m");

    TTextureDef* wood = ReadTexture(*material, AssetObject(fmx::TGUID::NewGuid(), "wood.png"));
    auto* asset = dynamic_cast<TZorvaneTextureAsset*>(wood->AssetRef());
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(wood->IsAssetOwner());
    EXPECT_TRUE(asset->IsStandalone());
    EXPECT_EQ(asset->OriginalFilename(), "/models/wood.png") << "a relative name is the model's folder's";
    EXPECT_EQ(model.TextureAssets, std::vector<IZorvaneAsset*>{asset});

    // The same texture again: the registered asset serves, the new one is freed (the leak check
    // watches).
    TTextureDef* again = ReadTexture(*material, AssetObject(fmx::TGUID::NewGuid(), "wood.png"));
    EXPECT_EQ(again->AssetRef(), asset);
    EXPECT_FALSE(again->IsAssetOwner());
    EXPECT_EQ(model.TextureAssets.size(), 1u);

    struct TNameCase {
        const char* Filename;
        const char* Original;
    };
    const TNameCase cases[] = {
        {"/textures/stone.png", "/textures/stone.png"},
        {"C:\\t\\a.png", "C:\\t\\a.png"},
        {"\\\\server\\b.png", "\\\\server\\b.png"},
        {"sub\\c.png", "/models/sub\\c.png"},
    };
    for (const TNameCase& c : cases) {
        TTextureDef* texture = ReadTexture(*material, AssetObject(fmx::TGUID::NewGuid(), c.Filename));
        EXPECT_EQ(dynamic_cast<TZorvaneTextureAsset*>(texture->AssetRef())->OriginalFilename(), c.Original);
    }

    // Written and read into another model, the material writes the same text again.
    const std::string text = WriteJSON(material->ToJSON().AsValue());
    zvtest::TFakeModel other;
    other.FileName = "/elsewhere/robot.z3d";
    auto read = std::make_unique<TMaterialDef>(&other);
    read->FromJSON(&other, TJSONObject::Parse(text).AsValue());
    EXPECT_EQ(WriteJSON(read.release()->ToJSON().AsValue()), text);
    EXPECT_EQ(other.TextureAssets.size(), 5u);
}

TEST_F(TextureDefinitionAssetsTest, AssetWithoutModelBelongsToItsDefinition)
{
    // No model, no registry: the definition owns what it made and frees it (the leak check
    // watches), and the name stays as read.
    TMaterialDef material;
    TTextureDef* texture = ReadTexture(material, AssetObject(fmx::TGUID::NewGuid(), "wood.png"));
    EXPECT_TRUE(texture->IsAssetOwner());
    EXPECT_EQ(dynamic_cast<TZorvaneTextureAsset*>(texture->AssetRef())->OriginalFilename(), "wood.png");
    // Read again: the asset it had goes, a new one comes.
    const auto readAsset = [&](TTextureDef* ATexture, const char* AName) {
        ATexture->FromJSON(
            nullptr, TJSONObject::Parse(R"({"Asset":)" + AssetObject(fmx::TGUID::NewGuid(), AName) + "}").AsValue());
    };
    readAsset(texture, "b.png");
    EXPECT_EQ(texture->AssetRef()->Filename(), "b.png");

    // An asset held without owning it stays where it belongs when another is read (the package
    // frees it later; the sanitizers watch).
    TTextureDef* shared = material.AddTexture(TColorChannelDef::Normal, PackageAsset(), false);
    readAsset(shared, "c.png");
    EXPECT_TRUE(shared->IsAssetOwner());
    EXPECT_EQ(Package->GetGroup(1)->Assets().Count(), 1u);
}

TEST_F(TextureDefinitionAssetsTest, AssetObjectsOfAnotherKindAreRefused)
{
    zvtest::TFakeModel model;
    auto* material = new TMaterialDef(&model, "m");
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    struct TTypeCase {
        std::string Asset;
        std::string Message; // empty: accepted; "convert": a conversion error
    };
    const std::vector<TTypeCase> cases = {
        {R"({"Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"})", "failed to load asset - type not set"},
        {AssetObject(id, "a.png", "Zorvane.AssetsManager.TZorvaneModelAsset"),
         "TextureDef contains a not compatible asset: Zorvane.AssetsManager.TZorvaneModelAsset"},
        {AssetObject(id, "a.png", "zorvane.assetsmanager.tzorvanetextureasset"),
         "TextureDef contains a not compatible asset: zorvane.assetsmanager.tzorvanetextureasset"},
        {R"({"Type":"TZorvaneTextureAsset","Id":"{0A1B2C3D}"})", "convert"},
        {R"({"Type":"TZorvaneTextureAsset","Filename":"a.png"})", "failed to load asset - id not set"},
        {AssetObject(id, "a.png", "TZorvaneTextureAsset"), ""},
    };
    for (const TTypeCase& c : cases) {
        SCOPED_TRACE(c.Asset);
        try {
            ReadTexture(*material, c.Asset);
            EXPECT_EQ(c.Message, "");
        } catch (const fmx::EConvertError&) {
            EXPECT_EQ(c.Message, "convert");
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // A texture without material has no package to look in.
    TTextureDef orphan(nullptr, TColorChannelDef::Diffuse, nullptr, false);
    EXPECT_THROW(
        orphan.FromJSON(nullptr, TJSONObject::Parse(R"({"Asset":)" + AssetObject(id, "a.png") + "}").AsValue()),
        fmx::Exception);
}

} // namespace
