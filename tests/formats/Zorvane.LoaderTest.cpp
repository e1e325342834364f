/*
 * Tests the way from a file name or stream to a finished model. A load picks a loader by
 * extension, has it read a definition, and passes that on to a matching asset or to a model
 * component; a step that cannot be done raises a text. The fixture registers a fake loader and
 * component before each test, so that reads and builds can be counted without real model files.
 * Other tests cover the record of the loader at work, the shrinking of bitmaps and image files,
 * and the filling of a mesh; those for bitmaps in memory and for the mesh need no fixture.
 */
#include "Zorvane.Loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include <unistd.h>

#include "FormatsTestSupport.h"
#include "Fmx.Files.h"
#include "Raised.h"
#include "Zorvane.Exporter.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

// A loader for ".fake" files: every read gives a new, empty model definition and counts.
class TFakeLoader : public TZorvaneLoader {
public:
    using TZorvaneLoader::LoadModelDefFromStream;
    // Ignores the stream, so an empty one gives a definition too, and copies the path into the
    // definition, where a test can see which name arrived. Without the using line above, this
    // override would hide the base's other overloads of the same name.
    TModelDefShare LoadModelDefFromStream(fmx::TStream*, const TZorvaneLoadOptions& AOptions) override
    {
        ++Reads;
        LastOptions = AOptions;
        SeenDuringRead = GetCurrentLoaderThreadInfo().Loader;
        TModelDefShare def = TModelDefShare::Make();
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        return def;
    }
    int Reads = 0;
    TZorvaneLoadOptions LastOptions;
    TZorvaneLoader* SeenDuringRead = nullptr;
};

// Saves nothing; its constructor and destructor keep the number of living objects, which shows
// when the registry frees an exporter.
class TCountingExporter : public TZorvaneExporter {
    FMX_CLASS(TCountingExporter, TZorvaneExporter)
public:
    TCountingExporter() { ++Alive(); }
    ~TCountingExporter() override { --Alive(); }
    void SaveToFile(TModelDef*, const std::string&) override {}
    void SaveToStream(TModelDef*, fmx::TStream&) override {}
    static int& Alive()
    {
        static int count = 0;
        return count;
    }
};

} // namespace

FMX_IMPLEMENT_CLASS(TCountingExporter, "LoaderTest") {}

namespace {

// gtest builds a new fixture object for each test, so the counts in Fake start at zero every time,
// while the registries live on between tests.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterFormatsLayer();
        // Has to be done for each test, since one of them registers null in its place.
        RegisterModelComponentClass(&zvtest::TFakeModelComponent::Create);
        // The registry gets the address of a fixture member, so TearDown must take it out again
        // before the fixture is destroyed.
        TZorvaneLoader::RegisterLoader(".fake", &Fake);
        // The process id and the test's name keep the folders of tests running side by side apart.
        Folder = fs::temp_directory_path() / ("zv-loader-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Folder);
    }
    void TearDown() override
    {
        TZorvaneLoader::UnregisterLoader(".fake");
        // The switch is static: left on, it would make the model builds of later tests fail.
        zvtest::TFakeModelComponent::FailBuilding() = false;
        fs::remove_all(Folder);
    }
    std::string File(const std::string& AName, const std::string& AContent = "bytes")
    {
        const std::string path = (Folder / AName).string();
        fs::create_directories(fs::path(path).parent_path());
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk when
        // the path is returned.
        std::ofstream(path, std::ios::binary) << AContent;
        return path;
    }

    TFakeLoader Fake;
    fs::path Folder;
};

TEST_F(LoaderTest, RegistriesFindLoadersByLowerCasedAndExportersByExactExtension)
{
    TZorvaneLoader* z3d = &TZorvaneLoaderZ3D::Instance();
    // ".Z3D" tells the two registries apart: the loader look-up lowers the case and finds it, the
    // exporter look-up does not. The dot belongs to the key, so "z3d" finds neither.
    const struct {
        const char* Ext;
        TZorvaneLoader* Loader;
        bool Exporter;
    } rows[] = {{".z3d", z3d, true},
                {".Z3D", z3d, false},
                {"z3d", nullptr, false},
                {".obj", nullptr, false},
                {".FAKE", &Fake, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(TZorvaneLoader::GetLoaderByExtension(row.Ext), row.Loader) << row.Ext;
        EXPECT_EQ(TZorvaneExporter::GetExporter(row.Ext) != nullptr, row.Exporter) << row.Ext;
    }
    EXPECT_NE(dynamic_cast<TZorvaneZ3DExporter*>(TZorvaneExporter::GetExporter(".z3d")), nullptr);
}

TEST_F(LoaderTest, TheExporterRegistryOwnsItsExporters)
{
    ASSERT_EQ(TCountingExporter::Alive(), 0);
    // The registry takes either a finished object, as here, or a class from which it makes the
    // object itself, as in the second registration.
    TZorvaneExporter::RegisterExporter(".cnt", fmx::MakeObject<TCountingExporter>());
    TZorvaneExporter* first = TZorvaneExporter::GetExporter(".cnt");
    TZorvaneExporter::RegisterExporter(".cnt", TCountingExporter::StaticClass()); // frees the first
    // Read before the next look-up, so the replacement must already exist by now and not be made
    // on first use.
    EXPECT_EQ(TCountingExporter::Alive(), 1);
    EXPECT_NE(TZorvaneExporter::GetExporter(".cnt"), nullptr);
    // The first exporter is gone by now; its pointer may be compared but not followed.
    EXPECT_NE(TZorvaneExporter::GetExporter(".cnt"), first);
    TZorvaneExporter::UnregisterExporter(".cnt", nullptr);
    EXPECT_EQ(TCountingExporter::Alive(), 0);
    EXPECT_EQ(TZorvaneExporter::GetExporter(".cnt"), nullptr);
    // A loader's class is no exporter class, so the registration must refuse it with a cast error
    // and not store it.
    EXPECT_EQ(zvtest::Raised<fmx::EInvalidCast>(
                  [] { TZorvaneExporter::RegisterExporter(".cnt", TZorvaneLoaderZ3D::StaticClass()); }),
              "Invalid class typecast");
}

TEST_F(LoaderTest, MissingLoadersAndOpenFormatsRaiseTheirTexts)
{
    // The file exists, so the error can only be about the missing loader and not about a missing
    // file.
    const std::string existing = File("model.xyz");
    fmx::TMemoryStream stream;
    fmx::TObjectPtr<zvtest::TFakeModelComponent> model(fmx::Create<zvtest::TFakeModelComponent>(nullptr));
    auto modelDef = std::make_unique<TModelDef>();
    // No loader is registered for ".abc". The row for an animation from a stream relies on it: the
    // definition's name decides there and appears in the text, although the stream's own name,
    // "walk.z3d", would have found a loader.
    modelDef->SetFilename("scene.abc");
    model->LoadFromDefinition(TModelDefShare::Adopt(std::move(modelDef)));
    TZorvaneLoadOptions badFormat("m.z3d");
    // The path has a supported extension, so the look-up succeeds and the open format is what
    // fails.
    badFormat.FileInfo.OpenFormat = static_cast<TZorvaneFileOpenFormat>(7);
    // Path and explicit extension disagree on purpose: the text raised shows which of the two an
    // operation followed.
    TZorvaneLoadOptions z3dExt("m.xyz", ".z3d");
    TZorvaneLoader& z3d = TZorvaneLoaderZ3D::Instance();

    // The unit name in the hint is built from the extension without its dot, so "model.xyz" gives
    // "Zorvane.xyz.Loader". Only the operations that return a definition add this hint; those for
    // models and animations stop after the file name.
    const std::string longText =
        "model format not supported: " + existing + " - check if unit is included \"Zorvane.xyz.Loader";
    const struct {
        const char* Name;
        std::function<void()> Call;
        std::string Expected;
    } rows[] = {
        {"definition from file", [&] { TZorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, existing); }, longText},
        {"definition from stream",
         [&] { TZorvaneLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "a/m.xyz", ""); },
         "model format not supported: a/m.xyz - check if unit is included \"Zorvane.xyz.Loader"},
        {"model from file", [&] { TZorvaneLoader::LoadUndefinedModelFromFile(nullptr, nullptr, existing, {}); },
         "model format not supported: " + existing},
        {"model from stream",
         [&] { TZorvaneLoader::LoadUndefinedModelFromStream(nullptr, nullptr, &stream, "m.xyz", {}); },
         "model format not supported: m.xyz"},
        {"existing model from file",
         [&] { TZorvaneLoader::LoadUndefinedExistingModelFromFile(model.get(), nullptr, "m.xyz", {}); },
         "model format not supported: m.xyz"},
        {"existing model from stream",
         [&] { TZorvaneLoader::LoadUndefinedExistingModelFromStream(model.get(), nullptr, &stream, "m.xyz", {}); },
         "model format not supported: m.xyz"},
        // Only this operation drops a ".z3d" extension, so the file name's extension decides.
        {"existing model, .z3d dropped",
         [&] { TZorvaneLoader::LoadUndefinedExistingModelFromFile(model.get(), z3dExt); },
         "model format not supported: m.xyz"},
        {"animation from file", [&] { TZorvaneLoader::LoadUndefinedAnimationDefFromFile(model.get(), "walk.xyz"); },
         "model format not supported: walk.xyz"},
        {"animation from stream",
         [&] { TZorvaneLoader::LoadUndefinedAnimationDefFromStream(model.get(), &stream, "walk.z3d"); },
         "model format not supported: scene.abc"},
        {"open format, undefined", [&] { TZorvaneLoader::LoadUndefinedModelDefFromFile(badFormat); },
         "TZorvaneLoader.LoadUndefinedModelDefFromFile : open format not supported"},
        {"open format, definition", [&] { z3d.LoadModelDefFromFile(badFormat); },
         "TZorvaneLoader.LoadModelDefFromFile : open format not supported"},
        {"open format, model", [&] { z3d.LoadModelFromFile(nullptr, badFormat); },
         "TZorvaneLoader.LoadModelFromFile : open format not supported"},
        {"open format, existing model", [&] { z3d.LoadExistingModelFromFile(model.get(), badFormat); },
         "TZorvaneLoader.LoadExistingModelFromFile : open format not supported"},
    };
    // Raised returns the text of the exception, or "(nothing raised)", so a row whose call
    // succeeds fails the comparison as well.
    for (const auto& row : rows)
        EXPECT_EQ(zvtest::Raised(row.Call), row.Expected) << row.Name;
    // The same ".z3d" extension chooses the Z3D loader for the other operations, whatever the
    // file name says: the empty stream then has no header.
    EXPECT_EQ(zvtest::Raised([&] { TZorvaneLoader::LoadUndefinedModelFromStream(nullptr, &stream, z3dExt); }),
              "failed to read bson data");
}

TEST_F(LoaderTest, TheChosenLoaderGetsTheExtensionAndAFoundAssetTheDefinition)
{
    // With an archive present the package need not be read again, hence the zero expected for
    // Refreshed below.
    zvtest::TFakeAssetsPackage package;
    package.Archive = true;
    // Stored without a folder, yet found for "models/ship.fake", because the look-up compares the
    // bare file name. The asset holds no definition yet, so the loader has to read one and the
    // asset then receives it.
    zvtest::TFakeModelAsset* asset = package.Models.Add("ship.fake");
    fmx::TMemoryStream stream;
    const TModelDefShare def =
        TZorvaneLoader::LoadUndefinedModelDefFromStream(&stream, &package, "models/ship.fake", "");
    EXPECT_EQ(Fake.Reads, 1);
    // The call passed an empty extension; the loader still gets the one taken from the file name.
    EXPECT_EQ(Fake.LastOptions.FileInfo.Ext, ".fake");
    EXPECT_EQ(Fake.LastOptions.Package, &package);
    EXPECT_EQ(asset->Model(), def.Get());
    EXPECT_EQ(def->Asset(), asset);
    EXPECT_EQ(package.Refreshed, 0);

    // A download reads nothing: the loader gets an empty stream.
    TZorvaneLoadOptions download("far/away.fake");
    // No such file exists, so opening the path would fail; the read count going up to 2 shows that
    // the loader was called all the same.
    download.FileInfo.OpenFormat = TZorvaneFileOpenFormat::fofDownload;
    const TModelDefShare downloaded = TZorvaneLoader::LoadUndefinedModelDefFromFile(download);
    EXPECT_EQ(Fake.Reads, 2);
    EXPECT_EQ(downloaded->Filename(), "far/away.fake");
}

TEST_F(LoaderTest, AModelAssetHoldingADefinitionIsUsedWithoutOpeningTheFile)
{
    zvtest::TFakeAssetsPackage package; // no archive: it is read again once per look-up
    zvtest::TFakeModelAsset* asset = package.Models.Add("robot.fake");
    auto owned = std::make_unique<TModelDef>();
    // Taken before the move, as the unique_ptr is empty afterwards. The asset's share keeps the
    // definition alive, so the pointer stays good for the comparisons below.
    TModelDef* held = owned.get();
    asset->SetModel(TModelDefShare::Adopt(std::move(owned)));
    // The folder "nowhere" is never made, so any attempt to open this path would fail.
    const std::string missing = (Folder / "nowhere" / "robot.fake").string();

    EXPECT_EQ(TZorvaneLoader::LoadUndefinedModelDefFromFile(&package, missing).Get(), held);
    EXPECT_EQ(package.Refreshed, 1);
    TZorvaneLoadOptions byAsset(missing);
    // No package is given here: the asset named in the options is enough to find the definition.
    byAsset.Asset = asset;
    EXPECT_EQ(TZorvaneLoader::LoadUndefinedModelDefFromFile(byAsset).Get(), held);

    const fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
    IZorvaneModelComponent* model = TZorvaneLoader::LoadUndefinedModelFromFile(owner.get(), &package, missing, {});
    ASSERT_NE(model, nullptr);
    // The new component shares the asset's definition and does not get a copy, so the addresses
    // are equal.
    EXPECT_EQ(model->Def(), held);
    EXPECT_EQ(model->AsComponent()->Owner(), owner.get());
    EXPECT_EQ(Fake.Reads, 0);
}

TEST_F(LoaderTest, ANewModelThatFailsToBuildIsFreedWithItsDefinition)
{
    // The counters run over the whole process, so only the growth since this point is checked.
    const int made = zvtest::TFakeModelComponent::Made(), freed = zvtest::TFakeModelComponent::Freed();
    fmx::TMemoryStream stream;
    const fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
    IZorvaneModelComponent* model = Fake.LoadModelFromStream(owner.get(), nullptr, &stream, "a.fake", {});
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model->Def(), nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);

    zvtest::TFakeModelComponent::FailBuilding() = true;
    // The component is made, takes the definition and then raises. The loader has to destroy it
    // and let the exception through; otherwise the owner would be left with a second, half-built
    // component.
    EXPECT_EQ(zvtest::Raised([&] { Fake.LoadModelFromStream(owner.get(), nullptr, &stream, "b.fake", {}); }),
              "the model cannot be built");
    EXPECT_EQ(owner->ComponentCount(), 1);
    // Two were made, one per load, and only the failed one was freed; the first still belongs to
    // the owner.
    EXPECT_EQ(zvtest::TFakeModelComponent::Made() - made, 2);
    EXPECT_EQ(zvtest::TFakeModelComponent::Freed() - freed, 1);

    // Without a model class nothing holds the definition read: it is freed (the leak check
    // tells).
    zvtest::TFakeModelComponent::FailBuilding() = false;
    // Building is allowed again by now, so the error can only come from the missing class. SetUp
    // registers the class again for the next test.
    RegisterModelComponentClass(nullptr);
    EXPECT_EQ(zvtest::Raised<fmx::EAbstractError>([&] {
                  // Only the first 31 characters are compared, so the rest of the message is left
                  // open.
                  Fake.LoadModelFromStream(nullptr, nullptr, &stream, "c", {});
              }).substr(0, 31),
              "no model component class regist");
}

TEST_F(LoaderTest, TheLoaderAtWorkIsRecordedPerThread)
{
    TZorvaneLoadOptions options("a.fake");
    options.TextureLimits = {256, 128};
    TZorvaneLoader::SetCurrentThreadLoader(&Fake, options);
    TZorvaneLoaderThreadInfo other;
    // The join comes before other is read, so the two threads do not touch it at the same time.
    // The new thread has set no loader and must see an empty record, not the one set above.
    std::thread([&] { other = TZorvaneLoader::GetCurrentLoaderThreadInfo(); }).join();
    EXPECT_EQ(other.Loader, nullptr);
    EXPECT_EQ(other.Options.TextureLimits, fmx::TPoint(0, 0));
    TZorvaneLoaderThreadInfo mine = TZorvaneLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(mine.Loader, &Fake);
    EXPECT_EQ(mine.Options.TextureLimits, fmx::TPoint(256, 128));
    TZorvaneLoader::UnsetCurrentThreadLoader();
    // The record was copied into mine, so it has to be fetched again to see the change.
    mine = TZorvaneLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(mine.Loader, nullptr);
    // Unsetting clears only the loader; the options of the last load stay readable on this thread.
    EXPECT_EQ(mine.Options.FileInfo.PathOrUID, "a.fake");
}

// A bitmap of one colour, so that a scaled copy shows the same colour everywhere.
std::unique_ptr<fmx::TBitmap> Filled(std::int32_t AWidth, std::int32_t AHeight)
{
    auto bitmap = std::make_unique<fmx::TBitmap>(AWidth, AHeight);
    bitmap->Clear(0xFF336699);
    return bitmap;
}

TEST(LimitTextureSize, LimitsOneSideKeepingTheAspect)
{
    // A side is limited when it is larger than a limit above zero, and the other side follows in
    // proportion: 256 x 64 with a width limit of 64 gives 64 x (64 / 256) = 16 for the height. The
    // height limit is looked at only if the width needed no change. The computed side is cut off,
    // not rounded, and is at least 1.
    const struct {
        fmx::TPoint Limits, Size, Result;
        bool Resized;
    } rows[] = {
        {{64, 64}, {256, 64}, {64, 16}, true},   // width first
        {{64, 64}, {64, 256}, {16, 64}, true},   // else height
        {{64, 64}, {256, 512}, {64, 128}, true}, // only one side: the height stays above its limit
        {{64, 64}, {64, 32}, {64, 32}, false},   {{0, 0}, {256, 512}, {256, 512}, false}, // no limits
        {{0, 16}, {256, 64}, {64, 16}, true}, // a zero limit leaves its side free
        {{6, 0}, {12, 10}, {6, 4}, true},     // 6 x (10 / 12) as a single is 4.9999...
        {{16, 16}, {2000, 1}, {16, 1}, true}, // never 0 pixels
    };
    for (const auto& row : rows) {
        auto bitmap = Filled(row.Size.X, row.Size.Y);
        EXPECT_EQ(TZorvaneLoader::LimitTextureSize(bitmap.get(), row.Limits), row.Resized)
            << row.Size.X << "x" << row.Size.Y;
        EXPECT_EQ(fmx::TPoint(bitmap->Width(), bitmap->Height()), row.Result) << row.Size.X << "x" << row.Size.Y;
        fmx::TBitmapData data;
        ASSERT_TRUE(bitmap->Map(fmx::TMapAccess::Read, data));
        // The last pixel in the corner shows that the scaled picture fills the whole new bitmap
        // and leaves no empty edge.
        EXPECT_EQ(data.GetPixel(bitmap->Width() - 1, bitmap->Height() - 1), 0xFF336699u);
        bitmap->Unmap(data);
    }
    // A null bitmap counts as not resized and does not raise.
    EXPECT_FALSE(TZorvaneLoader::LimitTextureSize(nullptr, {1, 1}));
}

TEST_F(LoaderTest, FilesAreShrunkThroughATemporaryFileAndLinksAreNotFollowed)
{
    // PNG bytes whatever the name's extension (bitmaps are read by content).
    const auto png = [&](const fs::path& APath, std::int32_t AWidth, std::int32_t AHeight) {
        fs::create_directories(APath.parent_path());
        const std::vector<std::uint8_t> bytes = Filled(AWidth, AHeight)->SaveToBytes(".png");
        std::ofstream(APath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return APath.string();
    };
    // Reads the file afresh, so the sizes compared are those on disk.
    const auto size = [](const std::string& APath) {
        fmx::TBitmap bitmap;
        bitmap.LoadFromFile(APath);
        return fmx::TPoint(bitmap.Width(), bitmap.Height());
    };
    // Lies beside the textures folder and not in it, so that only the two links made below lead
    // there.
    const std::string outside = png(Folder / "outside" / "big.png", 64, 32);
    const fs::path textures = Folder / "textures";
    const std::string a = png(textures / "a.png", 64, 16);
    // Tests two things at once: sub-folders are searched, and the extension is matched whatever
    // its case.
    const std::string b = png(textures / "sub" / "B.JPEG", 32, 64);
    const std::string small = png(textures / "small.png", 8, 8);
    // Over the limit, but with an extension that the folder search does not take up, so it keeps
    // its size.
    const std::string other = png(textures / "notes.bmp", 64, 64);
    fs::create_symlink(outside, textures / "link.png");
    fs::create_directory_symlink(Folder / "outside", textures / "linked");

    // The two are a.png and B.JPEG. The small file is within the limits, and the files reached
    // through links are neither changed nor counted.
    EXPECT_EQ(TZorvaneLoader::LimitTextureSizes(textures.string(), {16, 16}), 2);
    EXPECT_EQ(size(a), fmx::TPoint(16, 4));
    // The width goes from 32 to 16 and the height follows from 64 to 32; as only one side is
    // limited, the height stays above 16.
    EXPECT_EQ(size(b), fmx::TPoint(16, 32));
    EXPECT_EQ(size(small), fmx::TPoint(8, 8));
    EXPECT_EQ(size(other), fmx::TPoint(64, 64));
    EXPECT_EQ(size(outside), fmx::TPoint(64, 32));

    // A file named through a link is shrunk where it lies; the link stays a link.
    const std::string target = png(Folder / "elsewhere" / "wide.png", 64, 16);
    fs::create_symlink(target, Folder / "named.png");
    EXPECT_TRUE(TZorvaneLoader::LimitTextureSize((Folder / "named.png").string(), {16, 16}));
    // Replacing the file under the link's own name would turn the link into a plain file and leave
    // the target at its old size.
    EXPECT_TRUE(fs::is_symlink(Folder / "named.png"));
    EXPECT_EQ(size(target), fmx::TPoint(16, 4));

    // A save that fails (no encoder for the name's extension) leaves the file as it was, and no
    // temporary beside it.
    const std::string gif = png(Folder / "pictures" / "wide.gif", 64, 16);
    const auto before = fs::file_size(gif);
    // Any exception will do; its text is not fixed here.
    EXPECT_NE(zvtest::Raised([&] { TZorvaneLoader::LimitTextureSize(gif, {16, 16}); }), "(nothing raised)");
    EXPECT_EQ(fs::file_size(gif), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder / "pictures"), fs::directory_iterator()), 1);
}

TEST(LoadDefFromData, FillsTheMeshAndComputesWhatTheFileLacked)
{
    TVertexCache cache(8);
    // Only positions are filled in. The normals are not set, so the load has to compute them from
    // the triangle.
    for (const fmx::TPoint3D& position : {fmx::TPoint3D(0, 0, 0), fmx::TPoint3D(1, 0, 0), fmx::TPoint3D(0, 1, 0)}) {
        TVertexData vertex;
        vertex.Position = position;
        cache.Vertices().push_back(vertex);
    }
    cache.Indices().push_back({0, 1, 2});
    // Texture coordinates are declared present, whereas nothing of the kind is said for the
    // normals.
    cache.SetTexCoordsAvailable(true);
    TMeshDef mesh(nullptr);
    TZorvaneLoader::LoadDefFromData(&mesh, &cache);
    // Stops the test here on a wrong length, because the loop below reads normals 0 to 2.
    ASSERT_EQ(mesh.VertexSource()->Length(), 3);
    ASSERT_EQ(mesh.IndexSource()->Length(), 3);
    // The triangle lies in the z = 0 plane: every smooth normal is a unit vector along z.
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(std::fabs(mesh.VertexSource()->Normals(i).Z), 1.0f) << i;

    TMeshDef untouched(nullptr);
    // An empty list of triangles leaves the mesh without vertices, although the cache still holds
    // three. A missing vertex source and an empty one both count as untouched.
    TZorvaneLoader::LoadDefFromData(&untouched, &cache, {}, std::span<const TTriangleIndex>());
    EXPECT_TRUE(!untouched.VertexSource() || untouched.VertexSource()->Length() == 0);
}

} // namespace
