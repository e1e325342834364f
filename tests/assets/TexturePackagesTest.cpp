// Texture assets kept in packages: the payload written once as PNG under the imported name and
// read back by a fresh manager, the archive preferred to a file that is gone, no file opened on
// a package's word, and the state after a failed write.

#include "AssetTestSupport.h"
#include "LogCapture.h"
#include "Raised.h"

#include "Fmx.Files.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Context.Texturing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace zorvane;
using zvtest::PixelA;
using zvtest::PixelB;
using zvtest::PixelC;
using zvtest::PixelD;

namespace {

using TPixels = std::vector<std::uint32_t>;
const TPixels Upright{PixelA, PixelB, PixelC, PixelD};

std::string FileText(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string EntryText(TZorvaneArchiveReference* AArchive, const std::string& AName)
{
    fmx::TMemoryStream stream;
    AArchive->ReadToStream(AName, &stream);
    return {reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())};
}

class TexturePackagesTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterAssetsLayer(); }

    TZorvaneAssetsPackage* FilePackage(TZorvaneAssetsManager* AManager, const std::string& AName)
    {
        TZorvaneAssetsPackage* package = AManager->AddEmptyPackage(AName);
        package->SetFilename(Folder / AName);
        return package;
    }

    zvtest::TTempFolder Folder;
    fmx::TObjectPtr<TZorvaneAssetsManager> Manager{fmx::Create<TZorvaneAssetsManager>(nullptr)};
};

// Imported under a ".jpg" name, the texture is stored at once as PNG under that name; a fresh
// manager decodes it from the archive although the file is gone, and writing it again leaves
// the package's bytes as they were.
TEST_F(TexturePackagesTest, PayloadIsStoredOnceAndPreferredToAMissingFile)
{
    TZorvaneAssetsPackage* package = FilePackage(Manager.get(), "tex.pkg");
    const std::string file = zvtest::WritePicture(Folder / "art/wood.jpg");
    auto* asset = dynamic_cast<TZorvaneTextureAsset*>(package->AddAssetFromFile(file));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->State(), TAssetState::asStored);
    const std::string entry = asset->GetArchivePath() + "/wood.jpg";
    EXPECT_EQ(asset->GetArchivePath(), "TEXTURE/" + fmx::GUIDToString(asset->Id()));
    EXPECT_TRUE(EntryText(package->Archive(), entry).starts_with("\x89PNG")) << "PNG whatever the name says";
    const std::string stored = FileText(Folder / "tex.pkg");
    asset->UpdateInArchive();
    EXPECT_EQ(FileText(Folder / "tex.pkg"), stored) << "a stored texture is not written again";
    EXPECT_EQ(asset->State(), TAssetState::asStored);
    // A whole save rewrites the descriptors, never the payload.
    const std::string payload = EntryText(package->Archive(), entry);
    package->SaveToFile(package->Filename());
    EXPECT_EQ(EntryText(package->Archive(), entry), payload);
    const std::vector<std::string> names = package->Archive()->FileNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), entry), 1);

    // A file that is not there is not opened on import: the name is recorded, the payload left
    // out (the missing file logged).
    {
        zvtest::TLogCapture log;
        TZorvaneAsset* missing = package->AddAssetFromFile(Folder / "art/missing.png");
        ASSERT_NE(missing, nullptr);
        EXPECT_TRUE(package->Archive()->FileExists(TZorvaneAsset::GetDescriptorPath(missing->GetArchivePath())));
        EXPECT_FALSE(package->Archive()->FileExists(missing->GetArchivePath() + "/missing.png"));
        EXPECT_EQ(log.Count(), 2u);
    }

    std::filesystem::remove(file);
    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    zvtest::TLogCapture log;
    TZorvaneAssetsPackage* read = fresh->LoadPackageFromFile(Folder / "tex.pkg");
    auto* copy = dynamic_cast<TZorvaneTextureAsset*>(read->GetGroup("TEXTURE")->GetAssetFromId(asset->Id()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Filename(), "wood.jpg");
    EXPECT_EQ(copy->OriginalFilename(), "wood.jpg");
    EXPECT_FALSE(copy->Cached()) << "decoded on first request";
    fmx::TBitmap* bitmap = copy->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(dynamic_cast<TZorvaneTextureBitmap*>(bitmap), nullptr);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Upright);
    EXPECT_EQ(zvtest::Pixels(*bitmap), zvtest::Pixels(*asset->Bitmap()));
    EXPECT_TRUE(copy->Cached());
    EXPECT_TRUE(log.Lines().empty());
}

// The payload sits under the name part of the file name even when the asset's name holds a
// folder; the bitmap is found there.
TEST_F(TexturePackagesTest, PayloadOfANameWithAFolderIsItsNamePart)
{
    TZorvaneAssetsPackage* package = Manager->AddEmptyPackage("memory");
    TZorvaneAsset* asset = package->GetGroup(1)->AddEmptyAsset("maps/stone.png", true);
    ASSERT_EQ(asset->Filename(), "maps/stone.png");
    fmx::TMemoryStream png;
    zvtest::Picture()->SaveToStream(png, ".png");
    png.SetPosition(0);
    package->Archive()->AddFromStream(&png, asset->GetArchivePath() + "/stone.png");
    fmx::TBitmap* bitmap = dynamic_cast<TZorvaneTextureAsset*>(asset)->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(zvtest::Pixels(*bitmap), Upright);
}

// A texture read from a package opens no file the package names, however real: without its
// payload it logs once and has no bitmap. An imported one opens regular files only.
TEST_F(TexturePackagesTest, FilesAreOpenedForImportedTexturesOnlyAndOnlyRegularOnes)
{
    const std::string real = zvtest::WritePicture(Folder / "real.png");
    fmx::TMemoryStream bytes;
    {
        TZipFile zip;
        zip.Open(&bytes, TZipMode::ReadWrite);
        const std::string descriptor = R"({"Type":"Zorvane.AssetsManager.TZorvaneTextureAsset",)"
                                       R"("Id":"{00000000-0000-0000-0000-000000000001}","Filename":"real.png",)"
                                       R"("Extension":".png","OriginalFilename":")" +
                                       real + R"("})";
        const auto add = [&](const std::string& AName, const std::string& AText) {
            fmx::TMemoryStream data;
            data.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
            data.SetPosition(0);
            zip.Add(data, AName);
        };
        add("TEXTURE/group.json",
            R"({"Id":1,"Descr":"TEXTURE","AssetClass":"Zorvane.AssetsManager.TZorvaneTextureAsset"})");
        add("TEXTURE/{00000000-0000-0000-0000-000000000001}/asset.json", descriptor);
        zip.Close();
    }
    TZorvaneAssetsPackage* package = Manager->AddEmptyPackage("hostile");
    package->LoadFromStream(&bytes);
    auto* named = dynamic_cast<TZorvaneTextureAsset*>(package->GetGroup("TEXTURE")->Assets().At(0).second);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->OriginalFilename(), real);
    {
        zvtest::TLogCapture log;
        zvtest::TCurrentFolder current(Folder.Path());
        EXPECT_EQ(named->Bitmap(), nullptr);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to load texture " + real +
                                                        " (\"real.png\") [{00000000-0000-0000-0000-000000000001}]"});
    }

    ASSERT_EQ(::mkfifo((Folder / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(Folder / "dir.png");
    struct TRow {
        std::string File;
        bool Decoded;
    };
    for (const TRow& row : {TRow{real, true}, TRow{Folder / "pipe.png", false}, TRow{Folder / "dir.png", false}}) {
        SCOPED_TRACE(row.File);
        zvtest::TLogCapture log;
        auto asset = fmx::MakeObject<TZorvaneTextureAsset>(nullptr);
        asset->ImportFromStream(row.File, nullptr, {});
        EXPECT_EQ(asset->Bitmap() != nullptr, row.Decoded);
        EXPECT_EQ(log.Count(), row.Decoded ? 0u : 2u);
    }
}

// A write that fails (here: the file is no picture) leaves the asset as it was, so that the
// next write is not skipped.
TEST_F(TexturePackagesTest, FailedWriteRestoresTheState)
{
    TZorvaneAssetsPackage* package = FilePackage(Manager.get(), "state.pkg");
    const std::string file = Folder / "bad.png";
    {
        std::ofstream(file, std::ios::binary) << "junk";
    }
    TZorvaneAsset* asset = package->GetGroup(1)->AddEmptyAsset(fmx::TGUID::NewGuid());
    EXPECT_THROW(asset->ImportFromFile(file, {}), fmx::EBitmapCodecError);
    EXPECT_EQ(asset->State(), TAssetState::asUndef);
    zvtest::WritePicture(file);
    asset->UpdateInArchive();
    EXPECT_EQ(asset->State(), TAssetState::asStored);
    EXPECT_TRUE(EntryText(package->Archive(), asset->GetArchivePath() + "/bad.png").starts_with("\x89PNG"));
}

} // namespace
