// Texture assets (descriptor, lazy decoding, names), groups and packages (standard groups,
// look-ups by id, change events).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AssetTestSupport.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Files.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Fmx.Streams.h"
#include "LogCapture.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Context.Texturing.h"

using namespace zorvane;
using zvtest::TTempFolder;

namespace {

// Checks texture assets and the packages that hold them, from a single asset up to a form that
// streams a whole manager. Assets are built alone or through a package's groups, and the tests
// then look at what they answer: descriptor text, decoded pixels, look-up results, change events
// or errors. Packages announce a change before and after it happens, and the last test lets those
// handlers free objects in the middle of it. The fixed id is shared so that descriptors and
// messages can be compared as whole texts.
const fmx::TGUID Guid = fmx::StringToGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

// The smart pointer owns the asset. Most callers pass no group, so what the asset answers cannot
// come from one.
fmx::TObjectPtr<TZorvaneTextureAsset> NewTexture(TZorvaneAssetsGroup* AGroup = nullptr)
{
    return fmx::MakeObject<TZorvaneTextureAsset>(AGroup);
}

TEST(TextureAssetTest, DescriptorReadsBackAndNamesItsErrors)
{
    auto asset = NewTexture();
    asset->SetId(Guid);
    // With a null stream just the name is taken in. The backslashes count as folder separators,
    // whatever the platform running the test.
    asset->ImportFromStream("C:\\tex dir\\wood grain.png", nullptr, {});
    EXPECT_EQ(asset->Filename(), "wood grain.png");
    EXPECT_EQ(asset->OriginalFilename(), "C:\\tex dir\\wood grain.png");
    EXPECT_EQ(asset->Extension(), ".png") << "an asset without group takes the name's extension";
    EXPECT_FALSE(asset->Cached()) << "a name alone decodes nothing";
    // The expected text shows what is lost and changed on writing: the folder of the original name
    // is dropped, and a blank becomes a plus sign. Reading it back therefore gives "wood
    // grain.png" for both names, and writing that again gives the same text.
    const std::string descriptor =
        R"({"Type":"Zorvane.AssetsManager.TZorvaneTextureAsset","Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",)"
        R"("Version":"1.3","Filename":"wood+grain.png","Extension":".png","OriginalFilename":"wood+grain.png"})";
    EXPECT_EQ(WriteJSON(asset->ToJSON().AsValue()), descriptor);

    auto read = NewTexture();
    read->FromJSON(TJSONObject::Parse(descriptor).AsValue());
    EXPECT_EQ(read->Id(), Guid);
    EXPECT_EQ(read->Filename(), "wood grain.png");
    EXPECT_EQ(read->OriginalFilename(), "wood grain.png");
    EXPECT_EQ(WriteJSON(read->ToJSON().AsValue()), descriptor);

    struct TErrorCase {
        std::function<void()> Call;
        std::string Message; // empty: a conversion error
    };
    // The calls share one asset, which the earlier part has loaded already, so a missing Id is an
    // error even for an asset that has one. The second row's id is too short for a GUID, and the
    // third has a percent sign without hexadecimal digits.
    const std::vector<TErrorCase> cases = {
        {[&] { read->FromJSON(TJSONObject::Parse(R"({"Filename":"a.png"})").AsValue()); },
         "failed to load asset - id not set"},
        {[&] { read->FromJSON(TJSONObject::Parse(R"({"Id":"0A1B2C3D"})").AsValue()); }, ""},
        {[&] {
             read->FromJSON(
                 TJSONObject::Parse(R"({"Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Filename":"%zz"})").AsValue());
         },
         ""},
        {[&] { read->ImportFromStream("", nullptr, {}); }, "AssetsManager.TextureAsset - filename empty"},
        {[&] { read->ImportFromCachedBitmap("", zvtest::Picture()); }, "AssetsManager.TextureAsset - filename empty"},
    };
    for (const TErrorCase& c : cases) {
        try {
            c.Call();
            ADD_FAILURE() << "no error for " << c.Message;
        } catch (const fmx::EConvertError&) {
            // Conversion errors are accepted only in rows with an empty message, as their wording
            // is not this test's concern. Other errors are compared word by word below.
            EXPECT_EQ(c.Message, "");
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // The store's errors are silent ones.
    EXPECT_THROW(read->ImportFromStream("", nullptr, {}), fmx::EAbort);
}

TEST(TextureAssetTest, BitmapDecodesOnFirstRequest)
{
    TTempFolder folder;
    const std::string file = zvtest::WritePicture(folder / "pic.png");

    auto asset = NewTexture();
    asset->ImportFromFile(file, {});
    // Importing a file by name leaves it unread; the first call of Bitmap does the work, and the
    // pointer comparison below shows that a second call does not decode again.
    EXPECT_FALSE(asset->Cached());
    fmx::TBitmap* bitmap = asset->Bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(dynamic_cast<TZorvaneTextureBitmap*>(bitmap), nullptr);
    EXPECT_EQ(zvtest::Pixels(*bitmap),
              (std::vector<std::uint32_t>{zvtest::PixelA, zvtest::PixelB, zvtest::PixelC, zvtest::PixelD}));
    EXPECT_TRUE(asset->Cached());
    EXPECT_EQ(asset->Bitmap(), bitmap) << "kept";

    // With the flag Cached the stream is decoded at once, whatever the name says.
    fmx::TFileStream stream(file, fmx::TFileMode::OpenRead);
    auto cached = NewTexture();
    // The folder in the name does not exist, so the pixels can only have come from the stream.
    cached->ImportFromStream("elsewhere/pic.png", &stream, {TAssetImportFlag::Cached});
    EXPECT_TRUE(cached->Cached());
    EXPECT_EQ(zvtest::Pixels(*cached->Bitmap()).size(), 4u);

    // A file that moved is looked for by its name in the current folder.
    zvtest::TLogCapture log;
    auto moved = NewTexture();
    moved->ImportFromStream("/gone/pic.png", nullptr, {});
    {
        // The current folder is changed for this block only, because the second search goes by the
        // bare name relative to it.
        zvtest::TCurrentFolder current(folder.Path());
        EXPECT_NE(moved->Bitmap(), nullptr);
    }
    const std::string line =
        "failed to load texture /gone/pic.png (\"pic.png\") [" + fmx::GUIDToString(moved->Id()) + "]";
    // One line although the bitmap was found: the failure at the original path is logged before
    // the bare name is tried.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line});

    // Gone everywhere: the line twice and no bitmap.
    log.Clear();
    auto lost = NewTexture();
    lost->ImportFromStream("/gone/lost.png", nullptr, {});
    EXPECT_EQ(lost->Bitmap(), nullptr);
    // One line for the original path and one for the current folder. A missing file raises
    // nothing; the answer is null.
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_FALSE(lost->Cached());

    // A bitmap handed over makes a cached standalone asset.
    auto handed = NewTexture();
    // No file or stream is involved. The extension comes from the name given, with its case kept.
    handed->ImportFromCachedBitmap("maps/Diffuse.JPG", zvtest::Picture());
    EXPECT_TRUE(handed->Cached());
    EXPECT_TRUE(handed->IsStandalone());
    EXPECT_EQ(handed->Extension(), ".JPG");
    EXPECT_EQ(zvtest::Pixels(*handed->Bitmap()).size(), 4u);
}

TEST(TextureAssetTest, BitmapNamesExtensionsItCannotDecode)
{
    TTempFolder folder;
    struct TExtensionCase {
        const char* File;
        const char* Extension; // as the descriptor gives it
        const char* Message;
    };
    // The first three rows are malformed extensions: none at all, one without its dot, and a dot
    // alone. The last is well formed but has no decoder, which gives a different message.
    const TExtensionCase cases[] = {
        {"noext", "", "AssetsManager.TextureAsset exception - missing file extension ``"},
        {"pic.png", "png", "AssetsManager.TextureAsset exception - invalid file extension `png`"},
        {"pic.png", ".", "AssetsManager.TextureAsset exception - invalid file extension `.`"},
        {"pic.xyz", ".xyz", "AssetsManager.TextureAsset - unsupported file format \".xyz\""},
    };
    for (const TExtensionCase& c : cases) {
        SCOPED_TRACE(c.File);
        // Each file holds a real picture, so the extension is the only thing that can make
        // decoding fail.
        const std::string file = zvtest::WritePicture(folder / c.File);
        auto asset = NewTexture();
        // The descriptor comes before the import, and its extension stays in force: the second row
        // complains about `png` although the file imported next is called pic.png.
        asset->FromJSON(
            TJSONObject::Parse(std::string(R"({"Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}","Extension":")") +
                               c.Extension + R"("})")
                .AsValue());
        asset->ImportFromStream(file, nullptr, {});
        try {
            asset->Bitmap();
            ADD_FAILURE() << "no error";
        } catch (const EZorvaneAssetsException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // A file whose bytes are no picture fails with the codec's error and keeps nothing.
    std::filesystem::remove(folder / "pic.png");
    {
        // The block closes the stream, so the four bytes are in the file before the asset reads
        // it.
        fmx::TFileStream junk(folder / "pic.png", fmx::TFileMode::Create);
        junk.WriteBuffer("junk", 4);
    }
    auto asset = NewTexture();
    // This asset has no descriptor, so it takes .png from the name, passes the check of the
    // extension and gets as far as the codec.
    asset->ImportFromStream(folder / "pic.png", nullptr, {});
    EXPECT_THROW(asset->Bitmap(), fmx::EBitmapCodecError);
    EXPECT_FALSE(asset->Cached());
}

// A collection with one package, without a manager. The order of the members matters: Packages has
// to be constructed before Package, whose initialiser adds the item to it.
struct TPackageFixture {
    fmx::TCollection Packages{TZorvaneAssetsPackage::StaticClass()};
    TZorvaneAssetsPackage* Package = static_cast<TZorvaneAssetsPackage*>(Packages.Add());
};

TEST(AssetsPackageTest, StandardGroupsAndLookUpsById)
{
    TPackageFixture fixture;
    TZorvaneAssetsPackage& package = *fixture.Package;
    std::vector<std::string> names;
    // The order is part of the test, because a group's position is also its id: TEXTURE stands at
    // index 1 and is found by GetGroup(1).
    for (int i = 0; i < package.Groups()->Count(); ++i)
        names.push_back(package.Groups()->Groups(i)->DisplayName());
    EXPECT_EQ(names, (std::vector<std::string>{"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY",
                                               "SCRIPT", "PREFAB", "SKILLS"}));
    EXPECT_FALSE(package.GUID().IsEmpty());
    package.Initialize();
    EXPECT_EQ(package.Groups()->Count(), 10) << "initialising again adds only missing groups";

    TZorvaneAssetsGroup* textures = package.GetGroup(1);
    ASSERT_NE(textures, nullptr);
    EXPECT_EQ(textures->AssetClass(), TZorvaneTextureAsset::StaticAssetClass());
    EXPECT_EQ(textures->Package(), &package);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(package.GetGroup(i)->AssetClass(), TZorvaneAsset::AssetKinds()[static_cast<std::size_t>(i)]);
        EXPECT_EQ(package.GetGroup(i)->AssetClass()->GroupId, i);
    }
    // The ids run from 0 to 9. The first one beyond them gives null here, whereas the look-up of
    // an asset further down raises an error for an unknown group.
    EXPECT_EQ(package.GetGroup(10), nullptr);

    std::vector<std::string> events;
    package.SetOnModifyBefore([&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject* AItem) {
        // The suffix records whether the handler was given an object, so the comparison below
        // covers the order of the events and their argument.
        events.push_back("before " + std::to_string(static_cast<int>(AEvent)) + (AItem ? " item" : ""));
    });
    package.SetOnModifyAfter([&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject* AItem) {
        events.push_back("after " + std::to_string(static_cast<int>(AEvent)) + (AItem ? " item" : ""));
    });
    TZorvaneAsset* asset = textures->AddEmptyAsset(Guid);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Id(), Guid);
    EXPECT_EQ(asset->Group(), textures);
    const int assetAdd = static_cast<int>(TZorvanePackageEvent::AssetAdd);
    // Before an addition there is no asset to hand over yet, so the first event comes without an
    // item and the second with it.
    EXPECT_EQ(events, (std::vector<std::string>{"before " + std::to_string(assetAdd),
                                                "after " + std::to_string(assetAdd) + " item"}));
    EXPECT_THROW(textures->AddEmptyAsset(Guid), fmx::EListError) << "one asset per id";
    EXPECT_EQ(textures->Assets().Count(), 1u);

    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 1, Guid), asset);
    // A new id cannot match an asset, so this is the plain miss: the group exists, the asset does
    // not, and the answer is null.
    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 1, fmx::TGUID::NewGuid()), nullptr);
    try {
        package.GetOwnerAssetFromId(nullptr, 42, Guid);
        ADD_FAILURE() << "no error";
    } catch (const EZorvaneAssetsException& e) {
        EXPECT_EQ(e.Message(), "invalid group name \"42\" for asset \"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\"");
    }

    // An owner asset's own sub group, not the package's.
    fmx::TObjectPtr<TZorvaneAsset> owner(fmx::Create<zvtest::TTestOwnerAsset>(textures));
    const fmx::TGUID other = fmx::TGUID::NewGuid();
    TZorvaneAsset* sub = owner->SubGroup(1)->AddEmptyAsset(other);
    EXPECT_EQ(package.GetOwnerAssetFromId(owner.get(), 1, other), sub);
    // The asset in the owner's sub group is not visible through the package's group of the same
    // id, so the owner has to be passed to find it.
    EXPECT_EQ(package.GetOwnerAssetFromId(nullptr, 1, other), nullptr);
    EXPECT_EQ(owner->SubGroup(1)->Package(), &package);
    // The package does have a group 2, but the owner has no such sub group. The look-up raises an
    // error and does not fall back on the package.
    EXPECT_THROW(package.GetOwnerAssetFromId(owner.get(), 2, other), EZorvaneAssetsException);
}

// A form binds a package's change event under either name; OnModify is OnModifyAfter, so the
// form writes it once, under that name.
class TPackageEventsForm : public fmx::TFmxObject {
    FMX_CLASS(TPackageEventsForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
    // Has the signature of a package event and notes the kind alone, which is enough to count the
    // changes and tell them apart.
    void PackageChanged(fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject*) { Events.push_back(AEvent); }
    std::vector<TZorvanePackageEvent> Events;
};

} // namespace

FMX_IMPLEMENT_CLASS(TPackageEventsForm, "AssetsManagerTest")
{
    // Publishes the method under the name that the form text uses, so that the line OnModify =
    // PackageChanged can be bound while reading.
    b.Method("PackageChanged", &TPackageEventsForm::PackageChanged);
}

namespace {

TEST(AssetsPackageTest, OnModifyIsTheEventAfterEachChange)
{
    RegisterAssetsLayer();
    fmx::RegisterClass(TPackageEventsForm::StaticClass());
    // The registration is global. Undoing it through the guard also covers the ASSERT lines below,
    // which leave the test early.
    const fmx::TFinally unregister([] { fmx::UnRegisterClass(TPackageEventsForm::StaticClass()); });
    const std::string text = "object Form: TPackageEventsForm\n"
                             "  object Assets: TZorvaneAssetsManager\n"
                             "    Packages = <\n"
                             "      item\n"
                             "        DisplayName = 'p'\n"
                             "        OnModify = PackageChanged\n"
                             "      end>\n"
                             "  end\n"
                             "end\n";
    // This pointer owns the whole tree; form, manager and package below are borrowed from it.
    fmx::TObjectPtr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
    auto* form = dynamic_cast<TPackageEventsForm*>(read.get());
    ASSERT_NE(form, nullptr);
    auto* manager = dynamic_cast<TZorvaneAssetsManager*>(form->FindComponent("Assets"));
    ASSERT_NE(manager, nullptr);
    TZorvaneAssetsPackage* package = manager->GetPackage("p");
    ASSERT_NE(package, nullptr);
    EXPECT_TRUE(package->OnModifyAfter() == package->OnModify());
    EXPECT_FALSE(package->OnModifyBefore().Assigned());
    // Forgets whatever was reported while the form was being loaded, so that the next change
    // stands alone.
    form->Events.clear();
    package->GetGroup(1)->AddEmptyAsset(Guid);
    // Exactly one event: the handler is bound to the report after the change and not to the one
    // before it as well.
    EXPECT_EQ(form->Events, std::vector<TZorvanePackageEvent>{TZorvanePackageEvent::AssetAdd});

    const std::string written = fmx::WriteComponentToText(form);
    EXPECT_NE(written.find("OnModifyAfter = PackageChanged"), std::string::npos) << written;
    // The search text has a blank after OnModify. It does not match OnModifyAfter =, so it finds
    // just the short name.
    EXPECT_EQ(written.find("OnModify ="), std::string::npos) << written;
    // Setting one name replaces what the other held.
    package->SetOnModifyAfter(nullptr);
    EXPECT_FALSE(package->OnModify().Assigned());
}

TEST(AssetsPackageTest, AssetsByFileName)
{
    TPackageFixture fixture;
    TZorvaneAssetsPackage& package = *fixture.Package;
    TZorvaneAssetsGroup* textures = package.GetGroup(1);
    // The second argument decides what is stored: with false the path is cut down to wood.png,
    // with true it is kept as given.
    TZorvaneAsset* wood = textures->AddEmptyAsset("C:\\tex\\wood.png", false);
    TZorvaneAsset* stone = textures->AddEmptyAsset("a/b/stone.png", true);
    ASSERT_NE(wood, stone);
    EXPECT_EQ(wood->Filename(), "wood.png");
    EXPECT_EQ(stone->Filename(), "a/b/stone.png");
    // Without Strict the folders are ignored on both sides: x/wood.png finds wood.png, and
    // stone.png finds a/b/stone.png. With Strict the name must equal the stored one in full. Case
    // counts either way, so WOOD.png finds nothing.
    const struct {
        const char* Name;
        bool Strict;
        TZorvaneAsset* Group;
        TZorvaneAsset* Package;
    } rows[] = {
        {"x/wood.png", false, wood, wood},      {"wood.png", true, wood, wood},
        {"x/wood.png", true, nullptr, nullptr}, {"a/b/stone.png", true, stone, stone},
        {"stone.png", false, stone, stone},     {"stone.png", true, nullptr, nullptr},
        {"WOOD.png", false, nullptr, nullptr},  {"wood.z3d", false, nullptr, nullptr}, // another group
    };
    for (const auto& row : rows) {
        // The texture group is asked only for names with its own kind of extension; the .z3d row
        // is there for the package, which picks the group by extension.
        if (fmx::ExtractFileExt(row.Name) == ".png") {
            EXPECT_EQ(textures->FindAssetByFilename(row.Name, row.Strict), row.Group) << row.Name << row.Strict;
        }
        EXPECT_EQ(package.FindAsset(row.Name, row.Strict), row.Package) << row.Name << row.Strict;
    }
    // Extensions are matched without regard to case, unlike the file names above.
    EXPECT_EQ(package.GetGroupByExtension(".TGA"), textures);
    EXPECT_EQ(package.GetGroupByExtension(".z3d"), package.GetGroup(0));
    EXPECT_EQ(package.GetGroupByExtension(".xyz"), nullptr);
}

TEST(AssetsPackageTest, GroupPositionsAndDescriptionsDisagree)
{
    TPackageFixture fixture;
    TZorvaneAssetsPackage& package = *fixture.Package;
    TZorvaneAssetsGroup* textures = package.GetGroup("TEXTURE");
    zvtest::TLogCapture log;

    textures->SetDisplayName("TEXTURES");
    EXPECT_EQ(package.GetGroup(1), textures) << "the former name is fine";
    EXPECT_TRUE(log.Lines().empty());

    textures->SetDisplayName("TEXTURE");
    // Another group now stands at position 1, so position and name disagree. The look-up trusts
    // the name, answers the moved group and logs the mismatch.
    textures->SetIndex(5);
    EXPECT_EQ(package.GetGroup(1), textures) << "found by its description";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"invalid group id <> name correlation found for \"TEXTURE\""});

    textures->SetDisplayName("PICTURES");
    // Now neither the position nor a known name leads to the group, so the answer is null. The
    // look-up of an asset in that group turns this into an error.
    EXPECT_EQ(package.GetGroup(1), nullptr);
    EXPECT_THROW(package.GetOwnerAssetFromId(nullptr, 1, Guid), EZorvaneAssetsException);
}

} // namespace

// A package's handlers may free the package (its groups and assets with it), a group it adds or
// an asset it removes: an addition then answers none, and neither an addition nor a removal
// touches what went or frees it twice. Each route the groups report a change by, with the before
// or the after handler freeing each of them. (An asset belongs to its group's list, which frees
// it: an asset that stays listed is no handler's to free.)
TEST(AssetsPackageTest, AHandlerFreeingWhatChangesOrThePackageEndsTheChange)
{
    const fmx::TGUID id = fmx::TGUID::NewGuid();
    // These functions return what the package answered, so one check for null covers every kind of
    // addition in the table.
    const auto added = [&](TZorvaneAssetsPackage& P) -> fmx::TObject* { return P.GetGroup(1)->AddEmptyAsset(id); };
    const auto streamed = [](TZorvaneAssetsPackage& P) -> fmx::TObject* {
        fmx::TMemoryStream bytes;
        bytes.WriteBuffer("notes", 5);
        bytes.SetPosition(0);
        return P.GetGroup(4)->GetAssetFromStream("notes.txt", &bytes, false);
    };
    const auto groupAdded = [](TZorvaneAssetsPackage& P) -> fmx::TObject* {
        // The standard groups already include this one, so it is removed first to leave a missing
        // group to add. The removal reports an event of its own, which the handler passes over.
        P.RemoveGroup("MISC");
        return P.AddGroup(TZorvaneMiscAsset::StaticAssetClass());
    };
    const auto removed = [&](TZorvaneAssetsPackage& P) -> fmx::TObject* {
        P.GetGroup(1)->AddEmptyAsset(id);
        // The package may be gone when this call returns, so P is not touched afterwards. A
        // removal has no object to answer; its rows are judged by the life watch and the count of
        // assets.
        P.GetGroup(1)->RemoveAsset(id);
        return nullptr;
    };
    using E = TZorvanePackageEvent;
    // One route and one moment at which something is freed. Change is a std::function because two
    // of the routes capture the id and a plain function pointer could not hold them.
    struct TRow {
        const char* Name;
        E Event;
        bool After;
        bool FreesPackage; // else what the handler is handed
        std::function<fmx::TObject*(TZorvaneAssetsPackage&)> Change;
    };
    const TRow rows[] = {
        {"an asset added, the package freed after", E::AssetAdd, true, true, added},
        {"an asset read from a stream, the package freed after", E::AssetAdd, true, true, streamed},
        {"a group added, freed after", E::GroupAdd, true, false, groupAdded},
        {"a group added, the package freed after", E::GroupAdd, true, true, groupAdded},
        {"an asset removed, freed before", E::AssetRemove, false, false, removed},
        {"an asset removed, the package freed before", E::AssetRemove, false, true, removed},
        {"an asset removed, the package freed after", E::AssetRemove, true, true, removed},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Each row gets its own manager and package, since the handler may destroy the package.
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        auto* subject = static_cast<TZorvaneAssetsPackage*>(manager->Packages()->Add());
        // Once the package may be freed, its pointer cannot be asked whether it still exists; the
        // watch answers that from outside.
        const fmx::TLifeWatch package(subject);
        const TOnPackageEvent handler = [&](fmx::TObject* ASender, E AEvent, fmx::TObject* AItem) {
            // A route can report other changes on its way, such as the addition before a removal.
            // Without this test the handler would free the package too early and the wrong step
            // would be tried.
            if (AEvent != row.Event)
                return;
            // The package is the sender of its own events, so freeing the sender destroys it while
            // its group is still in the middle of the change. Nothing captured is read after that.
            if (row.FreesPackage)
                ASender->Free();
            else if (AItem != nullptr)
                AItem->Free();
        };
        if (row.After)
            subject->SetOnModifyAfter(handler);
        else
            subject->SetOnModifyBefore(handler);
        EXPECT_EQ(row.Change(*subject), nullptr);
        EXPECT_EQ(package.Alive(), !row.FreesPackage);
        // The watch is asked first, because subject may dangle here. The row that gets inside is
        // the one where the handler freed the asset itself: the list must be empty, with the asset
        // gone once and not left behind.
        if (package.Alive() && row.Event == E::AssetRemove) {
            EXPECT_EQ(subject->GetGroup(1)->Assets().Count(), 0u);
        }
    }
}
