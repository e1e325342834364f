// A model's registry of texture assets with the assets manager's texture assets: which asset
// stands for which texture, what the registry frees, and the bitmaps kept across a reload
// through a bitmap cache (the sanitizers watch the owners).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AssetTestSupport.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;
using zvtest::Pixels;

namespace {

class ModelTextureAssetsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterAssetsLayer(); }

    // An asset that records the name as given (folder and all) without decoding anything.
    static TAssetPtr<IZorvaneTextureAsset> Named(const std::string& AName)
    {
        TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
        asset->ImportFromStream(AName, nullptr, {TAssetImportFlag::StrictFileName});
        return asset;
    }

    // A cached standalone asset holding a 2 x 2 picture whose first pixel is AFirst.
    static IZorvaneTextureAsset* Cached(const std::string& AName, std::uint32_t AFirst)
    {
        std::unique_ptr<fmx::TBitmap> picture = zvtest::Picture();
        fmx::TBitmapData data;
        picture->Map(fmx::TMapAccess::Write, data);
        data.SetPixel(0, 0, AFirst);
        picture->Unmap(data);
        TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
        asset->ImportFromCachedBitmap(AName, std::move(picture));
        return asset.release();
    }
};

} // namespace

// The same object, the same original name or the same file-name part, with "/" and "\" and
// doubled delimiters taken as one: the look-up and the registration agree, so one texture is
// registered once however its name is written.
TEST_F(ModelTextureAssetsTest, OneTextureIsRegisteredOnce)
{
    const struct {
        const char* Registered;
        const char* Asked;
        bool Same;
    } cases[] = {
        {"textures/wood.png", "textures\\wood.png", true},  {"textures//wood.png", "textures\\wood.png", true},
        {"textures\\/wood.png", "textures/wood.png", true}, {"C:\\a\\wood.png", "D:\\b\\wood.png", true},
        {"textures/wood.png", "textures/bark.png", false},  {"textures/wood.png", "textures/Wood.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Registered) + " / " + c.Asked);
        TModelDef model;
        TAssetPtr<IZorvaneTextureAsset> registered = Named(c.Registered);
        TAssetPtr<IZorvaneTextureAsset> asked = Named(c.Asked);
        EXPECT_TRUE(model.RegisterTextureAsset(registered.get()));
        EXPECT_EQ(model.TryGetTextureAsset(registered.get()), registered.get());
        EXPECT_EQ(model.TryGetTextureAsset(asked.get()), c.Same ? registered.get() : nullptr);
        EXPECT_EQ(model.TextureAssetExists(asked.get()), c.Same);
        EXPECT_EQ(model.RegisterTextureAsset(asked.get()), !c.Same);
        EXPECT_EQ(model.TextureAssets().size(), c.Same ? 1u : 2u);
        model.ClearTextureAssets(); // neither is standalone: the test keeps them
    }
    TModelDef model;
    EXPECT_EQ(model.TryGetTextureAsset(nullptr), nullptr);
    EXPECT_FALSE(model.TextureAssetExists(nullptr));
    EXPECT_FALSE(model.RegisterTextureAsset(nullptr));
}

// Clearing frees the standalone assets and leaves an empty registry that takes new ones.
TEST_F(ModelTextureAssetsTest, ClearedRegistryStaysUsable)
{
    TModelDef model;
    TAssetPtr<IZorvaneTextureAsset> kept = Named("kept.png");
    model.RegisterTextureAsset(kept.get());
    model.RegisterTextureAsset(Cached("freed.png", zvtest::PixelA));
    model.ClearTextureAssets();
    EXPECT_TRUE(model.TextureAssets().empty());
    EXPECT_EQ(kept->Filename(), "kept.png"); // not standalone: still the test's
    TZorvaneBitmapCache cache(nullptr);
    model.RequestBitmapCache(&cache);
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_TRUE(model.RegisterTextureAsset(Cached("again.png", zvtest::PixelB)));
    EXPECT_EQ(model.TryGetTextureAsset(model.TextureAssets()[0])->Filename(), "again.png");
}

// A reload: the previous model's bitmaps go into the cache, the new model takes them as cached
// standalone assets of its own, and the previous model is freed before the new one is used.
TEST_F(ModelTextureAssetsTest, BitmapCacheCarriesBitmapsAcrossAReload)
{
    auto previous = std::make_unique<TModelDef>();
    previous->RegisterTextureAsset(Cached("textures/wood.png", zvtest::PixelA));
    previous->RegisterTextureAsset(Cached("bark.png", zvtest::PixelD));
    std::vector<std::vector<std::uint32_t>> pictures;
    for (IZorvaneAsset* asset : previous->TextureAssets())
        pictures.push_back(Pixels(*dynamic_cast<IZorvaneTextureAsset*>(asset)->Bitmap()));

    auto cache = std::make_unique<TZorvaneBitmapCache>(nullptr);
    cache->AddEntry()->SetFilename("stale.png"); // emptied first
    previous->RequestBitmapCache(cache.get());
    ASSERT_EQ(cache->Count(), 2);
    EXPECT_EQ(cache->Entries(0)->Filename(), "textures/wood.png");
    EXPECT_EQ(cache->Entries(1)->Filename(), "bark.png");
    EXPECT_TRUE(cache->Entries(0)->IsOnlyRef());
    EXPECT_EQ(cache->Entries(0)->Bitmap(), dynamic_cast<IZorvaneTextureAsset*>(previous->TextureAssets()[0])->Bitmap());

    auto reloaded = std::make_unique<TModelDef>();
    reloaded->ApplyBitmapCache(cache.get());
    previous.reset();

    ASSERT_EQ(reloaded->TextureAssets().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto* asset = dynamic_cast<IZorvaneTextureAsset*>(reloaded->TextureAssets()[i]);
        ASSERT_NE(asset, nullptr);
        EXPECT_TRUE(asset->Cached());
        EXPECT_TRUE(asset->IsStandalone());
        EXPECT_EQ(asset->OriginalFilename(), cache->Entries(static_cast<int>(i))->Filename());
        EXPECT_EQ(Pixels(*asset->Bitmap()), pictures[i]);
        EXPECT_EQ(cache->Entries(static_cast<int>(i))->Bitmap(), asset->Bitmap());
    }
    // The cache outlives the model it fed: its entries only refer.
    reloaded.reset();
    cache.reset();

    TZorvaneBitmapCache none(nullptr);
    TModelDef model;
    model.RequestBitmapCache(nullptr);
    model.ApplyBitmapCache(nullptr);
    model.ApplyBitmapCache(&none);
    EXPECT_TRUE(model.TextureAssets().empty());
}
