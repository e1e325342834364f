// Packages on disk and in memory: descriptors byte for byte, a package of every kind saved and
// read back by a fresh manager, damaged and interrupted packages, shared references, threads,
// and package file names.

#include "../definitions/SampleModel.h"
#include "AssetTestSupport.h"
#include "LogCapture.h"
#include "Raised.h"

#include "Fmx.Files.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"
#include "Platform.Folders.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Duplication.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Fmx.Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace zorvane;

namespace {

// The id is fixed because it appears in the descriptor text and in the entry paths, which are
// compared literally below; an id from NewGuid would differ on every run.
const fmx::TGUID FixedId = fmx::StringToGUID("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

// Copies the whole buffer by its size, so zero bytes inside it survive. The stream's position
// plays no part, so a caller need not rewind before comparing and finds the position unchanged
// afterwards.
std::string Bytes(fmx::TMemoryStream& AStream)
{
    return {reinterpret_cast<const char*>(AStream.Memory()), static_cast<std::size_t>(AStream.Size())};
}

// Reads the entry through the shared archive reference rather than through an asset, so a test
// sees what was really written and not what an asset still holds in memory.
std::string EntryText(TZorvaneArchiveReference* AArchive, const std::string& AName)
{
    fmx::TMemoryStream stream;
    AArchive->ReadToStream(AName, &stream);
    return Bytes(stream);
}

// The file is opened as binary so that no byte is translated. A file that cannot be opened gives
// an empty vector, since the first iterator then already equals the end iterator.
std::vector<std::uint8_t> FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The unnamed ofstream is destroyed at the end of the statement, which
// flushes and closes the file, so a package may read it as soon as this returns.
void WriteFile(const std::string& APath, std::string_view ABytes)
{
    std::ofstream(APath, std::ios::binary | std::ios::trunc)
        .write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

// Gives each test an empty folder and a manager of its own. Import and both fields are public
// because WritePackage, a free function, reaches the folder through a reference to the fixture.
class PackagesTest : public ::testing::Test {
protected:
    // Both layers are registered before the manager is made. This runs before every test of the
    // process, so the two registrations have to bear being repeated.
    void SetUp() override
    {
        RegisterFormatsLayer();
        RegisterAssetsLayer();
        Manager.reset(fmx::Create<TZorvaneAssetsManager>(nullptr));
    }
    // A package of the manager on a file of the folder.
    TZorvaneAssetsPackage* FilePackage(const std::string& AName)
    {
        // The display name is the bare file name, which the tests later compare and look for.
        // SetFilename creates the file when the folder exists and the file does not, so the
        // package has an archive on disk from here on. The manager keeps the package; callers only
        // borrow the pointer.
        TZorvaneAssetsPackage* package = Manager->AddEmptyPackage(AName);
        package->SetFilename(Folder / AName);
        return package;
    }

public:
    // Writes the bytes to a file of the folder and adds that file to the package. The extension
    // decides which group takes it: a .txt file, for example, ends up in group 4, MISC. The result
    // is null when no asset was made, which callers check where it matters.
    TZorvaneAsset* Import(TZorvaneAssetsPackage* APackage, const std::string& AName, std::string_view ABytes)
    {
        WriteFile(Folder / AName, ABytes);
        return APackage->AddAssetFromFile(Folder / AName);
    }

    // Declared before Manager so that it is destroyed after it: the packages are closed and their
    // files let go while the folder still exists.
    zvtest::TTempFolder Folder;
    fmx::TObjectPtr<TZorvaneAssetsManager> Manager;
};

// Compares the stored entries byte for byte, so a change in key order, spacing or escaping fails
// here even if the reader would still accept the result.
TEST_F(PackagesTest, DescriptorsAreExactCompactASCII)
{
    TZorvaneAssetsPackage* package = Manager->AddEmptyPackage("exact");
    TZorvaneAssetsGroup* misc = package->GetGroup(4);
    fmx::TMemoryStream data;
    data.WriteBuffer("hello", 5);
    data.SetPosition(0);
    auto* asset = static_cast<TZorvaneStreamAsset*>(misc->AddEmptyAsset(FixedId));
    // The import name carries a Windows folder, a space, a tilde, a two-byte UTF-8 letter and an
    // upper-case extension. The folder is cut off. In the descriptor the space becomes +, the
    // tilde %7E and the letter %C3%A4, while Extension is stored in lower case as .txt.
    asset->ImportFromStream("C:\\docs\\a b~\xC3\xA4.TXT", &data, {});
    TZorvaneArchiveReference* archive = package->Archive();
    EXPECT_EQ(EntryText(archive, "MISC/group.json"),
              R"({"Id":4,"Descr":"MISC","Version":"1.3","AssetClass":"Zorvane.AssetsManager.TZorvaneMiscAsset",)"
              R"("path":"MISC/group.json"})");
    EXPECT_EQ(EntryText(archive, "MISC/{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}/asset.json"),
              R"({"Type":"Zorvane.AssetsManager.TZorvaneMiscAsset","Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",)"
              R"("Version":"1.3","Filename":"a+b%7E%C3%A4.TXT","Extension":".txt",)"
              R"("path":"MISC/{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}/asset.json"})");
    // The payload's entry is named with the raw file name, neither encoded nor lower-cased, unlike
    // the Filename value in the descriptor. A reader must therefore decode Filename before it can
    // find the payload.
    EXPECT_EQ(EntryText(archive, "MISC/{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}/a b~\xC3\xA4.TXT"), "hello");

    TJSONObject object;
    object.AddPair("t", std::string_view("tab\t\"q\"\\ \xC3\xA4 \xF0\x9F\x99\x82 \x7F"));
    EXPECT_EQ(DescriptorText(object.AsValue()), R"({"t":"tab\u0009\"q\"\\ \u00E4 \uD83D\uDE42 )"
                                                "\x7F\"}");
}

TEST_F(PackagesTest, StreamAssetImportChecksNameAndKind)
{
    TZorvaneAssetsGroup* audio = Manager->AddEmptyPackage("kinds")->GetGroup(2);
    fmx::TMemoryStream data;
    // The rows fail one check after another: no name, a name without an extension, an extension
    // that belongs to another kind. The last row passes with a folder and capitals in its name,
    // and the stream is empty throughout, so only the name decides.
    const struct {
        const char* Name;
        const char* Raised;
    } rows[] = {
        {"", "AssetsManager.AudioAsset - filename empty"},
        {"noextension", "AssetsManager.AudioAsset exception - invalid file extension"},
        {"clip.mp4", "AssetsManager.AudioAsset - unsupported file format \".mp4\""},
        {"dir/SONG.WAV", "(nothing raised)"},
    };
    for (const auto& row : rows) {
        TZorvaneAsset* asset = audio->AddEmptyAsset(fmx::TGUID::NewGuid());
        // Raised gives the exception's message, or a fixed text when nothing was thrown, so
        // refusals and success share one comparison. Each row has a new asset, so a refused import
        // cannot influence the next one.
        EXPECT_EQ(zvtest::Raised<EZorvaneAssetsException>([&] { asset->ImportFromStream(row.Name, &data, {}); }),
                  row.Raised);
    }
    // The folder of dir/SONG.WAV is gone and the name keeps its capitals, while the extension is
    // held in lower case.
    EXPECT_NE(audio->FindAssetByFilename("SONG.WAV", true), nullptr);
    EXPECT_EQ(audio->FindAssetByFilename("SONG.WAV", true)->Extension(), ".wav");
    EXPECT_EQ(TZorvaneAsset::GetSupportedAssetClass(".png"), TZorvaneTextureAsset::StaticAssetClass());
    // The lookup compares the extension exactly, so a caller has to lower-case it first; .PNG
    // finds no class although .png does.
    EXPECT_EQ(TZorvaneAsset::GetSupportedAssetClass(".PNG"), nullptr);
    EXPECT_EQ(TZorvaneAsset::GetSupportedAssetClass(".wax"), TZorvaneAudioAsset::StaticAssetClass());
}

// One asset of every kind, with sub assets below the model, saved and read by a fresh manager.
TEST_F(PackagesTest, EveryKindRoundTripsThroughAFreshManager)
{
    TZorvaneAssetsPackage* package = FilePackage("all.pkg");
    std::unique_ptr<TModelDef> sample = zvtest::MakeSampleModel();
    TZorvaneZ3DExporter::SaveModelDefToFile(sample.get(), Folder / "robot.z3d", TZorvaneZ3DFormat::BSONFormat,
                                            TZorvaneZ3DOptions());
    // The extension leads to the model group, and the cast proves that the asset made there is of
    // the model class. The pointer is used to the end of the test as the original against which
    // the copy is compared.
    auto* model = dynamic_cast<TZorvaneModelAsset*>(package->AddAssetFromFile(Folder / "robot.z3d"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->Model(), nullptr);
    // The definition points back to the asset holding it, and the copy read later must likewise
    // point to its own package, not to this one.
    EXPECT_EQ(model->Model()->Asset(), model);
    EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1u) << "the loader filled the asset it was given";
    EXPECT_EQ(model->SubGroups()->Count(), 10);

    // Together with the model above and the texture below these make ten assets, as many as the
    // package has groups. The last payload is 100000 bytes long, so a larger entry is covered
    // besides the tiny ones.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"song.ogg", "OggS audio"},    {"clip.mpg", "video frames"},
        {"notes.txt", "some notes\n"}, {"talk.dlg", "dialogue"},
        {"bag.iff", "inventory"},      {"run.pas", "begin end."},
        {"tree.prefab", "prefab"},     {"skills.ssf", std::string(100000, 's')}};
    for (const auto& [name, bytes] : files)
        ASSERT_NE(Import(package, name, bytes), nullptr) << name;
    // The texture is added by name alone and has no image data. UpdateInArchive writes it at once,
    // so the reader also meets an asset without content.
    TZorvaneAsset* texture = package->GetGroup(1)->AddEmptyAsset("wood.png", false);
    texture->UpdateInArchive();
    fmx::TMemoryStream subData;
    subData.WriteBuffer("sub", 3);
    subData.SetPosition(0);
    // Sub groups take the same numbers as the package's groups, so 4 is MISC here too; the copy is
    // later looked up through that description.
    TZorvaneAsset* sub = model->GetSubAssetFromStream(4, "readme.txt", &subData);
    ASSERT_NE(sub, nullptr);
    model->GetSubGroup("TEXTURE")->AddEmptyAsset("skin.png", false);
    package->SaveToFile(package->Filename());

    // A second manager keeps its own packages and archive references, so whatever it returns must
    // have come from the file and not from objects of the first manager.
    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    zvtest::TLogCapture log;
    TZorvaneAssetsPackage* read = fresh->LoadPackageFromFile(Folder / "all.pkg");
    EXPECT_EQ(read->DisplayName(), "all.pkg");
    ASSERT_EQ(read->Groups()->Count(), 10);
    // Groups are matched by their display name and assets by their id, not by position, so the
    // order in which the archive lists its entries does not matter.
    for (int i = 0; i < 10; ++i) {
        TZorvaneAssetsGroup* before = package->GetGroup(i);
        TZorvaneAssetsGroup* after = read->GetGroup(before->DisplayName());
        ASSERT_NE(after, nullptr) << before->DisplayName();
        EXPECT_EQ(after->AssetClass(), before->AssetClass());
        ASSERT_EQ(after->Assets().Count(), before->Assets().Count()) << before->DisplayName();
        for (const auto& [id, asset] : before->Assets()) {
            TZorvaneAsset* copy = after->GetAssetFromId(id);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->Filename(), asset->Filename());
            EXPECT_EQ(copy->Extension(), asset->Extension());
            EXPECT_EQ(copy->State(), TAssetState::asLoaded);
            // Only stream assets have bytes to compare here; for other classes the cast gives null
            // and the check is passed over. The model is compared through its JSON further down.
            if (auto* stream = dynamic_cast<TZorvaneStreamAsset*>(asset)) {
                EXPECT_EQ(Bytes(dynamic_cast<TZorvaneStreamAsset*>(copy)->Stream()), Bytes(stream->Stream()));
            }
        }
    }
    auto* modelCopy = dynamic_cast<TZorvaneModelAsset*>(read->GetGroup(0)->GetAssetFromId(model->Id()));
    ASSERT_NE(modelCopy, nullptr);
    EXPECT_EQ(modelCopy->Extension(), ".z3d");
    ASSERT_NE(modelCopy->Model(), nullptr);
    EXPECT_EQ(modelCopy->Model()->Package(), read);
    // Both models get the same id, which takes the id out of the comparison, so any difference
    // left in the JSON comes from the content.
    model->Model()->SetId("same");
    modelCopy->Model()->SetId("same");
    EXPECT_EQ(WriteJSON(modelCopy->Model()->ToJSON().AsValue()), WriteJSON(model->Model()->ToJSON().AsValue()));
    TZorvaneAsset* subCopy = modelCopy->GetSubGroup("MISC")->GetAssetFromId(sub->Id());
    ASSERT_NE(subCopy, nullptr);
    EXPECT_EQ(Bytes(dynamic_cast<TZorvaneStreamAsset*>(subCopy)->Stream()), "sub");
    EXPECT_NE(modelCopy->GetSubGroup("TEXTURE")->FindAssetByFilename("skin.png", true), nullptr);
    // Closes the circle: the descriptor path built from the asset's archive path must lead the
    // package back to the very same object, not to an equal one.
    EXPECT_EQ(read->FindAssetByArchivePath(TZorvaneAsset::GetDescriptorPath(modelCopy->GetArchivePath())), modelCopy);
    EXPECT_FALSE(log.Contains("damaged"));
}

// A package of a few stream assets whose bytes tell their name.
std::vector<std::string> WritePackage(PackagesTest& ATest, TZorvaneAssetsPackage* APackage, int ACount)
{
    std::vector<std::string> names;
    for (int i = 0; i < ACount; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        names.push_back(name);
        // File i holds 2000 + 500 * i copies of the i-th letter, so file2.txt is 3000 times c.
        // Length and letter both follow from the name, which lets the damage test recompute what a
        // whole payload must be without keeping the originals.
        std::ofstream(ATest.Folder / name) << std::string(2000 + i * 500, static_cast<char>('a' + i));
        APackage->AddAssetFromFile(ATest.Folder / name);
    }
    // The order of the names matters: the position of a name in this list is the i from which its
    // content was made.
    return names;
}

// One kind of damage, given as a parameter to the test below. Name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct TPackageDamage {
    const char* Name;
    // A plain function pointer: only lambdas without captures convert to it, so a damage has to
    // work out its offsets from the bytes it is given.
    void (*Apply)(std::vector<std::uint8_t>& ABytes);
    std::size_t Whole; // stream assets still read
};

class PackageDamageTest : public PackagesTest, public ::testing::WithParamInterface<TPackageDamage> {};

// Closes an intact package, damages a copy of its bytes, writes it back and opens it with a new
// manager. The damaged bytes stay in a variable, since they are needed again to check the backup
// file.
TEST_P(PackageDamageTest, ReopensWithEveryWholeEntryAndIsMendedOnFirstWrite)
{
    TZorvaneAssetsPackage* package = FilePackage("damaged.pkg");
    const std::vector<std::string> names = WritePackage(*this, package, 4);
    package->Close();
    const std::string path = Folder / "damaged.pkg";
    std::vector<std::uint8_t> bytes = FileBytes(path);
    GetParam().Apply(bytes);
    WriteFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});

    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    zvtest::TLogCapture log;
    TZorvaneAssetsPackage* read = fresh->LoadPackageFromFile(path);
    // Shows that the damage really reached the directory and the recovery ran; otherwise the
    // counts below would say nothing about it.
    EXPECT_TRUE(log.Contains("entries rebuilt from the local headers"));
    std::size_t whole = 0;
    for (const auto& [id, asset] : read->GetGroup(4)->Assets()) {
        const std::string text = Bytes(static_cast<TZorvaneStreamAsset*>(asset)->Stream());
        // Finds the i from which WritePackage made this file. A name not in the list gives 4, for
        // which 4000 times e would be expected; no file was written with that, so such an asset is
        // not counted as whole.
        const auto index =
            static_cast<std::size_t>(std::find(names.begin(), names.end(), asset->Filename()) - names.begin());
        if (text == std::string(2000 + index * 500, static_cast<char>('a' + index)))
            ++whole;
    }
    EXPECT_EQ(whole, GetParam().Whole);
    // Loading only rebuilds the entry list in memory. The backup must not exist yet, because a
    // reader that never writes has to leave the folder as it was.
    EXPECT_FALSE(fmx::FileExists(path + ".damaged")) << "reading alone changes nothing";

    std::ofstream(Folder / "more.txt") << "more";
    // This is the first write since opening and it triggers the mending: the damaged file is kept
    // under the added extension, byte for byte, and the package's own file is made anew.
    read->AddAssetFromFile(Folder / "more.txt");
    EXPECT_TRUE(fmx::FileExists(path + ".damaged"));
    EXPECT_EQ(FileBytes(path + ".damaged"), bytes);
    // The log is emptied first, so the check below can only see messages of the third manager's
    // load and not those of the recovery above.
    log.Clear();
    fmx::TObjectPtr<TZorvaneAssetsManager> again(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* mended = again->LoadPackageFromFile(path);
    EXPECT_FALSE(log.Contains("rebuilt"));
    // The mended file must hold every asset that the recovering package had in memory, including
    // the one just added.
    EXPECT_EQ(mended->GetGroup(4)->Assets().Count(), read->GetGroup(4)->Assets().Count());
}

// In the first case 60 bytes go from the end of the file: the end record, 22 bytes when it has no
// comment, and the tail of the directory. The entries themselves lie before that and stay
// complete, so all four payloads are expected.
INSTANTIATE_TEST_SUITE_P(
    Damages, PackageDamageTest,
    ::testing::Values(TPackageDamage{"CutInCentralDirectory", [](auto& ABytes) { ABytes.resize(ABytes.size() - 60); },
                                     4},
                      // The last entry is the last asset's payload: that asset is read empty.
                      TPackageDamage{"CutInsideLastEntry",
                                     [](auto& ABytes) {
                                         // The intact package is opened from a copy in a stream to
                                         // look up offsets; shortening ABytes afterwards does not
                                         // disturb the headers the zip has read.
                                         TZipFile zip;
                                         fmx::TMemoryStream stream;
                                         stream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
                                         zip.Open(&stream, TZipMode::Read);
                                         // A local header has 30 fixed bytes followed by the name,
                                         // here 53 characters such as MISC/{id}/file3.txt. Keeping
                                         // 50 bytes cuts inside the name, so nothing of the last
                                         // payload is left, while its descriptor stands earlier in
                                         // the file and the asset still appears.
                                         ABytes.resize(zip.Headers().back().LocalHeaderOffset + 50);
                                     },
                                     3},
                      TPackageDamage{"ByteFlippedInFirstPayload",
                                     [](auto& ABytes) {
                                         TZipFile zip;
                                         fmx::TMemoryStream stream;
                                         stream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
                                         zip.Open(&stream, TZipMode::Read);
                                         // Entry names begin with the group and the id, which is
                                         // new on every run, so the payload is recognised by how
                                         // its name ends.
                                         for (const TZipHeader& header : zip.Headers())
                                             if (header.FileName.ends_with("file0.txt")) {
                                                 // Skips the 30 fixed bytes of the local header and
                                                 // the name, then 3 more, which is the fourth byte of
                                                 // the compressed data when the header has no extra
                                                 // field. Flipping all eight bits guarantees that the
                                                 // byte changes.
                                                 ABytes[header.LocalHeaderOffset + 30 + header.FileName.size() + 3] ^=
                                                     0xFF;
                                                 // and the directory with it, so the damage shows at opening
                                                 ABytes.resize(zip.EndOfData() + 10);
                                             }
                                     },
                                     3}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A child process writes to the package without pause and is killed at an arbitrary moment. Where
// the kill lands differs from run to run, so the checks rest only on what must hold after any
// step.
TEST_F(PackagesTest, ProcessKilledMidSaveLeavesAPackageThatReopens)
{
    const std::string path = Folder / "killed.pkg";
    {
        // The package is made and closed before the fork, so that parent and child do not both
        // inherit it open and the child reads it from the file.
        TZorvaneAssetsPackage* package = FilePackage("killed.pkg");
        WritePackage(*this, package, 3);
        package->Close();
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it reaches neither the checks below nor the fixture's
    // clean-up, which would remove the folder under the parent.
    if (child == 0) {
        // Replaces and adds assets for ever, until killed.
        TZorvaneAssetsPackage* package = Manager->LoadPackageFromFile(path);
        std::ofstream(Folder / "grow.txt") << std::string(300000, 'g');
        for (int i = 0;; ++i) {
            auto* asset = static_cast<TZorvaneStreamAsset*>(package->GetGroup(4)->Assets().At(0).second);
            // The sizes run through 1000, 41000 and so on up to 241000 and then fall back to 1000,
            // so the replaced entry both grows and shrinks, and the kill can hit either case.
            asset->Stream().SetSize(1000 + (i % 7) * 40000);
            asset->UpdateInArchive();
            std::ofstream(Folder / ("n" + std::to_string(i) + ".txt")) << std::string(5000, 'n');
            package->AddAssetFromFile(Folder / ("n" + std::to_string(i) + ".txt"));
        }
    }
    ::usleep(400000);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone and writes no more before the parent opens
    // the file.
    int status = 0;
    ::waitpid(child, &status, 0);

    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* read = nullptr;
    ASSERT_NO_THROW(read = fresh->LoadPackageFromFile(path));
    // The child replaces and adds but never removes, so the three assets from before the fork must
    // be there whatever the moment of the kill; how many were added is left open.
    EXPECT_GE(read->GetGroup(4)->Assets().Count(), 3u);
    for (const auto& [id, asset] : read->GetGroup(4)->Assets())
        EXPECT_EQ(asset->State(), TAssetState::asLoaded);
}

TEST_F(PackagesTest, TwoPackagesOnOneFileShareOneReference)
{
    TZorvaneAssetsPackage* first = FilePackage("shared.pkg");
    // The folder has to exist, because the second spelling of the path goes through it and back
    // out again.
    std::filesystem::create_directory(Folder.Path() / "sub");
    TZorvaneAssetsPackage* second = Manager->AddEmptyPackage("second");
    second->SetFilename(Folder / "sub/../shared.pkg");
    // The two packages name one file in two spellings and must still get the same reference. With
    // two references each would keep its own picture of one file.
    ASSERT_EQ(first->Archive(), second->Archive());
    EXPECT_EQ(first->Archive()->RefCount(), 2);
    EXPECT_EQ(Manager->ArchiveReferences()->Count(), 1u);
    WritePackage(*this, first, 1);
    // Closing gives back only the first package's share. The reference stays alive for the second
    // one, which sees the entries written through the first.
    first->Close();
    EXPECT_EQ(second->Archive()->FileNames().size(), 3u) << "group, descriptor, payload";
    second->Close();
    // With the last package closed the count falls to zero and the manager drops the reference
    // from its list.
    EXPECT_EQ(Manager->ArchiveReferences()->Count(), 0u);

    // An in-memory package saved to a file opens as a file package.
    TZorvaneAssetsPackage* memory = Manager->AddEmptyPackage("memory");
    // This package never got a file name, so its archive lives in memory until SaveToFile writes
    // it out.
    WritePackage(*this, memory, 2);
    memory->SaveToFile(Folder / "from-memory.pkg");
    TZorvaneAssetsPackage* loaded = Manager->LoadPackageFromFile(Folder / "from-memory.pkg");
    EXPECT_EQ(loaded->GetGroup(4)->Assets().Count(), 2u);
}

// A package's handler may free the package, its manager or the form owning the manager in any
// event the package raises, by every route that raises one: every change of the package, of its
// groups, of its assets and of their sub groups, its reads and its file name, a model imported
// into it or read from a stream into a group, a model component bringing its file into it (the
// package read or not yet), and its manager's refresh; its saving and its manager's removals,
// clearing and assignment raise none today and are walked should they come to. The change ends
// there and reads nothing of what went after (the sanitizers watch), nor frees it twice, and an
// archive the package held goes with it. Each route is walked once with handlers that note what
// it raises; then, for every event it raised (its kind, before or after, and how many of that
// kind and side came before it), once for each of the three freed there. The package holds an asset in a group and one in that asset's sub
// group, read from its file.
TEST_F(PackagesTest, AHandlerFreesThePackageItsManagerOrItsFormFromEveryEventOfEveryRoute)
{
    zvtest::RegisterModelLayers();
    const std::string file = Folder / "walk.pkg";
    {
        TZorvaneAssetsPackage* source = FilePackage("walk.pkg");
        TZorvaneAsset* notes = Import(source, "notes.txt", "notes");
        fmx::TMemoryStream inner;
        inner.WriteBuffer("inner", 5);
        inner.SetPosition(0);
        // Puts an asset into a sub group of notes.txt, so that the routes further down have a
        // nested asset and a sub group 0 to work on.
        notes->AddSubGroup(TZorvaneMiscAsset::StaticAssetClass())->GetAssetFromStream("inner.txt", &inner, false);
        source->SaveToFile(file);
        // Freed so that the fixture's manager no longer holds the file, which each stage
        // overwrites and opens with a manager of its own.
        source->Free();
    }
    const std::vector<std::uint8_t> bytes = FileBytes(file);
    const std::string extra = Folder / "extra.txt";
    // A .wav belongs to the AUDIO group. One route removes that group beforehand, so that adding
    // this file has to make it again and raises the events of that as well.
    const std::string tune = Folder / "tune.wav";
    WriteFile(extra, "extra");
    WriteFile(tune, "tune");
    const std::string quad =
        zvtest::WriteTexturedQuadModel(Folder / "models", "quad", "Quad", TZorvaneZ3DFormat::JSONFormat);
    // A triangle without a texture, which a model component would have to find beside its file.
    const std::string robot = Folder / "robot.z3d";
    {
        TModelDef def;
        auto* body = new TMeshDef(&def);
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 3);
        for (int i = 0; i < 3; ++i)
            vertices.SetVertices(i, {float(i), float(i % 2), 0});
        body->SetVertexFormat(vertices.Format());
        body->SetVertices(&vertices);
        body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
        def.AddMesh(body);
        TZorvaneZ3DExporter::SaveModelDefToFile(&def, robot, TZorvaneZ3DFormat::JSONFormat, {});
    }

    // Everything one walk of a route needs. Only Form is an owning pointer: the manager is created
    // with the form as its owner and the packages belong to the manager, so resetting Form takes
    // all of them along. The other pointers dangle once their object is freed. Form must stay the
    // first field, since Manager's initialiser uses it.
    struct TStage {
        fmx::TObjectPtr<zvtest::TAssetTestForm> Form{fmx::Create<zvtest::TAssetTestForm>(nullptr)};
        TZorvaneAssetsManager* Manager = fmx::Create<TZorvaneAssetsManager>(Form.get());
        // Read from its file; its asset notes.txt holds inner.txt in its sub group 0.
        TZorvaneAssetsPackage* Package = nullptr;
        TZorvaneAsset* Notes = nullptr;
        // In memory, without an archive: what is assigned to the package.
        TZorvaneAssetsPackage* Other = nullptr;
        TZorvaneModel* Model = nullptr;
    };
    // Builds a new stage for each walk. The file is written again from the saved bytes first,
    // because an earlier route may have changed it. No handlers are set yet, so nothing raised
    // while building is noted or counted.
    const auto stage = [&] {
        WriteFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        auto s = std::make_unique<TStage>();
        s->Package = s->Manager->AddEmptyPackage("walk");
        s->Package->SetFilename(file);
        s->Notes = s->Package->FindAsset("notes.txt", false);
        s->Other = s->Manager->AddEmptyPackage("other");
        s->Other->GetGroup(4)->AddEmptyAsset("other.txt", false);
        return s;
    };
    // Returns a rewound stream in a unique_ptr. Where a route passes stream(...).get() within a
    // call, the temporary lives until that whole statement ends, so the stream outlasts the call
    // even when a handler frees the package.
    const auto stream = [](std::string_view ABytes) {
        auto result = std::make_unique<fmx::TMemoryStream>();
        result->WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
        result->SetPosition(0);
        return result;
    };
    // A model component of the form showing the package's models.
    const auto modelShown = [](TStage& S) {
        // The component belongs to the form and finds the package by its display name, which
        // therefore has to match the name given in stage.
        S.Model = fmx::Create<TZorvaneModel>(S.Form.get());
        S.Model->SetAssetsManager(S.Manager);
        S.Model->SetPackageName("walk");
    };
    using TStep = std::function<void(TStage&)>;
    // One way to change or read a package. Run is walked with the handlers in place; Arm runs
    // before they are set, so its own events, such as those of removing a group, are not taken for
    // the route's.
    struct TRoute {
        const char* Name;
        TStep Run;
        // What is set up before the handlers are given.
        TStep Arm = nullptr;
    };
    const TRoute routes[] = {
        {"the package cleared", [](TStage& S) { S.Package->Clear(false); }},
        {"the package cleared with its archive", [](TStage& S) { S.Package->Clear(true); }},
        {"the package renamed", [](TStage& S) { S.Package->SetDisplayName("renamed"); }},
        {"the package initialised again, a standard group missing", [](TStage& S) { S.Package->Initialize(); },
         [](TStage& S) { S.Package->RemoveGroup("SKILLS"); }},
        {"the package read from its file", [&](TStage& S) { S.Package->LoadFromFile(file); }},
        {"the package read from a stream of its bytes",
         [&](TStage& S) {
             const auto bytesRead = stream({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
             S.Package->LoadFromStream(bytesRead.get());
         }},
        {"the package given its file name", [&](TStage& S) { S.Package->SetFilename(file); }},
        {"the package refreshed", [](TStage& S) { S.Package->Refresh(); }},
        {"another package assigned to the package", [](TStage& S) { S.Package->Assign(S.Other); }},
        {"another package's groups given to the package", [](TStage& S) { S.Package->SetGroups(S.Other->Groups()); }},
        {"a group added to the package", [](TStage& S) { S.Package->AddGroup(TZorvaneAudioAsset::StaticAssetClass()); },
         [](TStage& S) { S.Package->RemoveGroup("AUDIO"); }},
        {"a group removed by its position", [](TStage& S) { S.Package->RemoveGroup(4); }},
        {"a group removed by its description", [](TStage& S) { S.Package->RemoveGroup("MISC"); }},
        {"a group cleared by the package", [](TStage& S) { S.Package->ClearGroup(4, false); }},
        {"a group cleared by the package with its archive", [](TStage& S) { S.Package->ClearGroup(4, true); }},
        {"a file added to the package", [&](TStage& S) { S.Package->AddAssetFromFile(extra); }},
        {"a file added to the package, its group made", [&](TStage& S) { S.Package->AddAssetFromFile(tune); },
         [](TStage& S) { S.Package->RemoveGroup("AUDIO"); }},
        {"a file of a group by its position", [&](TStage& S) { S.Package->GetAssetFromFile(4, extra); }},
        {"a file of a group by its description", [&](TStage& S) { S.Package->GetAssetFromFile("MISC", extra); }},
        {"a stream of a group by its position",
         [&](TStage& S) { S.Package->GetAssetFromStream(4, "extra.txt", stream("extra").get()); }},
        {"a file of an asset's sub group, by the package",
         [&](TStage& S) { S.Package->GetOwnerAssetFromFile(S.Notes, 0, extra); }},
        {"a stream of an asset's sub group, by the package",
         [&](TStage& S) { S.Package->GetOwnerAssetFromStream(S.Notes, 0, "extra.txt", stream("extra").get()); }},
        {"a model imported into the package with its texture", [&](TStage& S) { S.Package->AddAssetFromFile(quad); }},
        {"a model read from a stream into a group by its position",
         [&](TStage& S) {
             const std::vector<std::uint8_t> model = FileBytes(quad);
             S.Package->GetAssetFromStream(0, "quad.z3d",
                                           stream({reinterpret_cast<const char*>(model.data()), model.size()}).get());
         }},
        {"an empty asset added to a group by its id",
         [](TStage& S) { S.Package->GetGroup(4)->AddEmptyAsset(fmx::TGUID::NewGuid()); }},
        {"an empty asset added to a group by its name",
         [](TStage& S) { S.Package->GetGroup(4)->AddEmptyAsset("blank.txt", false); }},
        {"a file of a group", [&](TStage& S) { S.Package->GetGroup(4)->GetAssetFromFile(extra, false); }},
        {"a stream of a group",
         [&](TStage& S) { S.Package->GetGroup(4)->GetAssetFromStream("extra.txt", stream("extra").get(), false); }},
        {"an asset entered into a group",
         [](TStage& S) {
             TZorvaneAssetsGroup* group = S.Package->GetGroup(4);
             auto* asset = fmx::Create<TZorvaneMiscAsset>(group);
             // The handler may free the group, and this asset with it, during AddAsset. The watch
             // tells whether the asset still exists, so it is freed here only if the group refused
             // it and nothing else has destroyed it.
             const fmx::TLifeWatch entered(asset);
             if (!group->AddAsset(asset) && entered.Alive())
                 asset->Free();
         }},
        {"an asset removed from its group", [](TStage& S) { S.Package->GetGroup(4)->RemoveAsset(S.Notes->Id()); }},
        {"a group cleared", [](TStage& S) { S.Package->GetGroup(4)->Clear(false); }},
        {"a group cleared with its archive", [](TStage& S) { S.Package->GetGroup(4)->Delete(); }},
        {"another group assigned to a group", [](TStage& S) { S.Package->GetGroup(4)->Assign(S.Other->GetGroup(4)); }},
        {"a file added to an asset's sub groups", [&](TStage& S) { S.Notes->AddSubAssetFromFile(extra); }},
        {"a file of an asset's sub group", [&](TStage& S) { S.Notes->GetSubAssetFromFile(0, extra); }},
        {"a stream of an asset's sub group",
         [&](TStage& S) { S.Notes->GetSubAssetFromStream(0, "extra.txt", stream("extra").get()); }},
        {"an asset's sub group removed by its position", [](TStage& S) { S.Notes->RemoveSubGroup(0); }},
        {"an asset's sub group removed by its description", [](TStage& S) { S.Notes->RemoveSubGroup("MISC"); }},
        {"an asset's sub group cleared", [](TStage& S) { S.Notes->ClearSubGroup(0); }},
        {"the package saved to its file", [&](TStage& S) { S.Package->SaveToFile(file); }},
        {"the package saved to a stream", [&](TStage& S) { S.Package->SaveToStream(stream("").get()); }},
        {"the manager refreshed", [](TStage& S) { S.Manager->Refresh(); }},
        {"the package removed by the manager by its name", [](TStage& S) { S.Manager->RemovePackage("walk"); }},
        {"the package removed by the manager by its id",
         [](TStage& S) { S.Manager->RemovePackage(S.Package->GUID()); }},
        {"the manager's packages cleared", [](TStage& S) { S.Manager->ClearPackages(); }},
        {"the manager given another manager's packages",
         [](TStage& S) {
             // The second manager also belongs to the form, so it goes with the stage and needs no
             // clean-up in the route.
             auto* other = fmx::Create<TZorvaneAssetsManager>(S.Form.get());
             other->AddEmptyPackage("given");
             S.Manager->Packages()->Assign(other->Packages());
         }},
        {"a model component bringing its file into the package", [&](TStage& S) { S.Model->SetSource(robot); },
         modelShown},
        {"a model component bringing its file into the package not read yet",
         [&](TStage& S) { S.Model->SetSource(robot); },
         [&](TStage& S) {
             // The component is set up while the package is open and the package is closed
             // afterwards, so that bringing in the file has to read the package first and raises
             // the events of that reading too.
             modelShown(S);
             S.Package->Close();
         }},
    };
    enum class TVictim { Package, Manager, Form };
    // Names one event of a route by its kind, its side and how many of the same kind and side came
    // before it. If a route raises the same event twice before the change, the two have Time 0 and
    // 1, so each can be chosen by itself.
    struct TRaised {
        TZorvanePackageEvent Event;
        bool After;
        int Time;
        bool operator==(const TRaised&) const = default;
    };
    int cases = 0;
    for (const TRoute& route : routes) {
        SCOPED_TRACE(route.Name);
        // What the route raises, in order: each event, before or after, and its time among those
        // of its kind and side.
        std::vector<TRaised> raised;
        {
            const std::unique_ptr<TStage> s = stage();
            if (route.Arm)
                route.Arm(*s);
            for (const bool after : {false, true}) {
                // The flag after is captured by value because each of the two handlers must keep
                // its own side; the list is captured by reference and shared, so it holds both
                // sides in the order they came.
                const TOnPackageEvent note = [&raised, after](fmx::TObject*, TZorvanePackageEvent AEvent,
                                                              fmx::TObject*) {
                    // Counted before the new event is appended, so the first of its kind and side
                    // gets 0, matching the counter of the freeing handler below.
                    const auto times = std::count_if(raised.begin(), raised.end(), [&](const TRaised& ARaised) {
                        return ARaised.Event == AEvent && ARaised.After == after;
                    });
                    raised.push_back({AEvent, after, static_cast<int>(times)});
                };
                after ? s->Package->SetOnModifyAfter(note) : s->Package->SetOnModifyBefore(note);
            }
            route.Run(*s);
        }
        // A route that raised nothing gives no cases here. Each case builds a new stage, because
        // the previous one was partly or wholly destroyed by its handler.
        for (const TRaised& at : raised)
            for (const TVictim victim : {TVictim::Package, TVictim::Manager, TVictim::Form}) {
                SCOPED_TRACE(testing::Message()
                             << "event " << static_cast<int>(at.Event) << (at.After ? " after" : " before") << ", time "
                             << at.Time << ", victim " << static_cast<int>(victim));
                const std::unique_ptr<TStage> s = stage();
                if (route.Arm)
                    route.Arm(*s);
                // Taken before the route runs: afterwards the stage's pointers may dangle, and
                // only the watches can still say whether the objects exist.
                const fmx::TLifeWatch package(s->Package), manager(s->Manager);
                int times = 0;
                bool freed = false;
                const TOnPackageEvent free = [&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject*) {
                    // Events of another kind return before the counter moves, so times counts only
                    // the wanted kind; the side is settled by which handler this is set as. With
                    // Time 1 the first match compares 0 and returns, the second compares 1 and
                    // frees, and any later match no longer fits.
                    if (AEvent != at.Event || times++ != at.Time)
                        return;
                    freed = true;
                    switch (victim) {
                    // Freeing the package leaves manager and form in place, freeing the manager
                    // takes the package along, and resetting the form takes both. The handler
                    // reads nothing of them after this.
                    case TVictim::Package: s->Package->Free(); break;
                    case TVictim::Manager: s->Manager->Free(); break;
                    case TVictim::Form: s->Form.reset(); break;
                    }
                };
                at.After ? s->Package->SetOnModifyAfter(free) : s->Package->SetOnModifyBefore(free);
                // An exception is recorded as a failure of this case alone, so the remaining
                // events and victims are still walked.
                try {
                    route.Run(*s);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "raised " << e.what();
                }
                // The chosen event must come again in the second walk. Without this check a route
                // that raised different events the next time would go unnoticed.
                EXPECT_TRUE(freed);
                EXPECT_FALSE(package.Alive());
                // The manager may be asked only if it was not itself freed, which is so when the
                // package alone was the victim. Its list must then be empty, as the package held
                // the only archive reference there.
                if (manager.Alive()) {
                    EXPECT_EQ(s->Manager->ArchiveReferences()->Count(), 0u) << "the archive outlived the package";
                }
                ++cases;
            }
    }
    // Puts the number of walked cases into the test report; it is not compared with a fixed
    // number, since it changes with every new route or event.
    RecordProperty("cases", cases);
}

TEST_F(PackagesTest, ClearWithAndWithoutTheArchive)
{
    TZorvaneAssetsPackage* package = FilePackage("clear.pkg");
    WritePackage(*this, package, 2);
    TZorvaneAssetsPackage* other = Manager->AddEmptyPackage("other");
    WritePackage(*this, other, 1);
    // Two assets give five entries: the group's descriptor, then a descriptor and a payload for
    // each asset.
    const std::size_t entries = package->Archive()->FileNames().size();
    package->GetGroup(4)->Clear(false);
    // Clearing with false empties the group in memory only. The package is then loaded again to
    // bring the assets back, so that clearing with true has something to delete.
    EXPECT_EQ(package->Archive()->FileNames().size(), entries);
    package->LoadFromFile(Folder / "clear.pkg");
    package->GetGroup(4)->Clear(true);
    // The group's own descriptor goes as well, so nothing at all is left in the archive.
    EXPECT_TRUE(package->Archive()->FileNames().empty());
    other->Clear(true);
    EXPECT_TRUE(other->Archive()->FileNames().empty());
}

// A copied manager builds each package's copy once: the copy frees nothing it made on the way
// but the standard groups each new package makes for itself, which its Assign replaces with
// the source's; it holds the packages with their groups (a package's copy takes no assets).
TEST_F(PackagesTest, CopiedManagerBuildsEachPackageOnce)
{
    fmx::TObjectPtr<fmx::TComponent> holder(fmx::Create<fmx::TComponent>(nullptr));
    // Measured on a new package instead of written as a number, so the expectation below keeps
    // fitting when standard groups are added or removed.
    const auto standardGroups = static_cast<std::uint64_t>(Manager->AddEmptyPackage("new")->Groups()->Count());
    ASSERT_GT(standardGroups, 0u);
    // Several sizes show that the cost grows evenly. With ten standard groups three packages must
    // free exactly 30 objects; a copy that built packages more than once would exceed that.
    for (const int count : {0, 1, 3, 6}) {
        SCOPED_TRACE(std::to_string(count) + " packages");
        Manager.reset(fmx::Create<TZorvaneAssetsManager>(nullptr));
        for (int i = 0; i < count; ++i)
            WritePackage(*this, FilePackage("copied" + std::to_string(i) + ".pkg"), 2);
        // The count covers the whole process, so it is taken after the packages are filled and
        // compared right after the copy, while the duplicator is still alive; freeing it in
        // between would be counted too.
        const std::uint64_t destroyed = fmx::TObject::DestroyedCount();
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        auto* copy = dynamic_cast<TZorvaneAssetsManager*>(
            duplicator->Duplicate(Manager.get(), holder.get(), TDuplicationFlags{}));
        EXPECT_EQ(fmx::TObject::DestroyedCount() - destroyed, static_cast<std::uint64_t>(count) * standardGroups)
            << "objects made and freed by the copy";
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->Packages()->Count(), count);
        for (int i = 0; i < count; ++i) {
            auto* source = static_cast<TZorvaneAssetsPackage*>(Manager->Packages()->Items(i));
            auto* copied = static_cast<TZorvaneAssetsPackage*>(copy->Packages()->Items(i));
            EXPECT_EQ(copied->DisplayName(), source->DisplayName());
            ASSERT_EQ(copied->Groups()->Count(), source->Groups()->Count());
            for (int g = 0; g < source->Groups()->Count(); ++g)
                EXPECT_EQ(copied->GetGroup(g)->DisplayName(), source->GetGroup(g)->DisplayName());
        }
        copy->Free();
    }
}

TEST_F(PackagesTest, EmptyModelAssetsWriteNoPayloadAndFailedWritesRestoreTheState)
{
    TZorvaneAssetsPackage* package = FilePackage("state.pkg");
    TZorvaneAsset* empty = package->GetGroup(0)->AddEmptyAsset("nothing.z3d", false);
    empty->UpdateInArchive();
    EXPECT_EQ(empty->State(), TAssetState::asStored);
    const std::vector<std::string> names = package->Archive()->FileNames();
    // One group descriptor, one asset descriptor and ten for the sub groups make 12. A payload
    // entry for the empty model would make it 13.
    EXPECT_EQ(names.size(), 12u) << "group, descriptor, the ten sub groups";
    for (const std::string& name : names)
        EXPECT_TRUE(name.ends_with(".json")) << name << ": no payload";

    WritePackage(*this, package, 1);
    TZorvaneAsset* asset = package->GetGroup(4)->Assets().At(0).second;
    const std::string path = Folder / "state.pkg";
    // The file is moved away and a folder put in its place, so that the archive cannot be opened
    // for writing and the update has to fail.
    std::filesystem::rename(path, path + ".moved");
    std::filesystem::create_directory(path);
    // The kind of error depends on the file system, so the test asks only that something was
    // raised.
    EXPECT_NE(zvtest::Raised([&] { asset->UpdateInArchive(); }), "(nothing raised)");
    EXPECT_EQ(asset->State(), TAssetState::asStored) << "a failed write does not leave the asset storing";
    // The folder must go first, as a file cannot be renamed onto a folder. Once the real file is
    // back, the same asset can be stored again with no other repair.
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".moved", path);
    asset->UpdateInArchive();
    EXPECT_EQ(asset->State(), TAssetState::asStored);
    // The 12 entries from before plus three for the text file: its group, its descriptor and its
    // payload. Neither the failed write nor the repeated one left an extra entry.
    EXPECT_EQ(package->Archive()->FileNames().size(), 15u);
}

TEST_F(PackagesTest, HostileDescriptorsAreSkippedAndTheRestLoads)
{
    // Declared outside the block because it must outlive the zip that writes into it; the zip is
    // closed there, which completes the archive before the package reads it.
    fmx::TMemoryStream bytes;
    {
        TZipFile zip;
        zip.Open(&bytes, TZipMode::ReadWrite);
        const auto add = [&](const std::string& AName, const std::string& AText) {
            fmx::TMemoryStream data;
            data.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
            data.SetPosition(0);
            zip.Add(data, AName);
        };
        // The folder says MISC while the descriptor says OTHER. The folder wins, so the good asset
        // below is still found under MISC.
        const std::string misc = R"({"Id":4,"Descr":"OTHER","AssetClass":"Zorvane.AssetsManager.TZorvaneMiscAsset"})";
        add("MISC/group.json", misc);
        add("MISC/{00000000-0000-0000-0000-000000000001}/asset.json",
            R"({"Type":"Zorvane.AssetsManager.TZorvaneMiscAsset","Id":"{00000000-0000-0000-0000-000000000001}","Filename":"good.txt","Extension":".txt"})");
        add("MISC/{00000000-0000-0000-0000-000000000001}/good.txt", "good");
        // This type is a registered class, but not one of an asset, so knowing the name must not
        // be enough to create it.
        add("MISC/{00000000-0000-0000-0000-000000000002}/asset.json",
            R"({"Type":"Zorvane.AssetsManager.TZorvaneAssetsManager","Id":"{00000000-0000-0000-0000-000000000002}"})");
        // Without an id the asset cannot be entered into its group, although its folder name holds
        // one; the id is not taken from there.
        add("MISC/{00000000-0000-0000-0000-000000000003}/asset.json",
            R"({"Type":"Zorvane.AssetsManager.TZorvaneMiscAsset","Filename":"noid.txt"})");
        add("MISC/{00000000-0000-0000-0000-000000000004}/asset.json", "{not json");
        // The name .. would lead out of the asset's own folder, so the asset is skipped rather
        // than renamed.
        add("MISC/{00000000-0000-0000-0000-000000000005}/asset.json",
            R"({"Type":"Zorvane.AssetsManager.TZorvaneMiscAsset","Id":"{00000000-0000-0000-0000-000000000005}","Filename":".."})");
        add("MISC/{00000000-0000-0000-0000-000000000006}/orphan.txt", "no descriptor");
        // A genuine asset class and a complete descriptor, but an audio asset inside the MISC
        // folder; a group takes only assets of its own class.
        add("MISC/{00000000-0000-0000-0000-000000000007}/asset.json",
            R"({"Type":"Zorvane.AssetsManager.TZorvaneAudioAsset","Id":"{00000000-0000-0000-0000-000000000007}","Filename":"x.wav"})");
        add("EVIL/group.json", R"({"Id":1,"Descr":"EVIL","AssetClass":"Fmx.TComponent"})");
        zip.Close();
    }
    zvtest::TLogCapture log;
    TZorvaneAssetsPackage* package = Manager->AddEmptyPackage("hostile");
    package->LoadFromStream(&bytes);
    EXPECT_EQ(package->Groups()->Count(), 10) << "no group for OTHER or EVIL";
    TZorvaneAssetsGroup* misc = package->GetGroup("MISC");
    ASSERT_NE(misc, nullptr);
    // Of the seven asset folders only the first gives an asset, and its payload is read as usual
    // in spite of the broken neighbours.
    ASSERT_EQ(misc->Assets().Count(), 1u);
    EXPECT_EQ(Bytes(static_cast<TZorvaneStreamAsset*>(misc->Assets().At(0).second)->Stream()), "good");
    EXPECT_TRUE(log.Contains("group \"MISC\" described \"OTHER\" - taken by its folder"));
    EXPECT_TRUE(log.Contains("\"Zorvane.AssetsManager.TZorvaneAssetsManager\" is no asset class"));
    EXPECT_TRUE(log.Contains("failed to load asset - id not set"));
    EXPECT_TRUE(log.Contains("asset \"MISC/{00000000-0000-0000-0000-000000000005}\" skipped - invalid file name"));
    EXPECT_TRUE(log.Contains("invalid group class"));
    EXPECT_TRUE(log.Contains("group \"EVIL\" skipped - \"Fmx.TComponent\" is no asset class"));
}

// Eight threads replace, read and delete entries of one archive through one reference. Names never
// cross between threads, so each thread knows what it must read back although all of them change
// the same file.
TEST_F(PackagesTest, EightThreadsOnOneReference)
{
    TZorvaneAssetsPackage* package = FilePackage("threads.pkg");
    TZorvaneArchiveReference* archive = package->Archive();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread uses five names in turn and a text that is unique across all
                // threads: thread 3 in round 7 writes 3007 to T3/2. A mix-up between threads or a
                // stale entry would show as a different text.
                const std::string name = "T" + std::to_string(t) + "/" + std::to_string(i % 5);
                const std::string text = std::to_string(t * 1000 + i);
                fmx::TMemoryStream data;
                data.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
                data.SetPosition(0);
                archive->ReplaceFromStream(&data, name);
                if (!archive->FileExists(name) || EntryText(archive, name) != text)
                    ++failures;
                // Deletes in rounds 6, 13, 20, 27 and 34, after the check, which hits each of the
                // five names once. Rounds 35 to 39 write all five again, so 40 entries are left at
                // the end.
                if (i % 7 == 6)
                    archive->DeleteFile(name);
                // The count is raised and lowered in pairs while the package holds its own share,
                // so it cannot reach zero here and the reference survives.
                archive->IncRef();
                archive->DecRef();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Opens the file directly, past the reference, to compare what is on disk with the entries the
    // reference believes it has.
    TZipFile zip;
    fmx::TFileStream file(Folder / "threads.pkg", fmx::TFileMode::OpenRead);
    zip.Open(&file, TZipMode::Read);
    // The directory was read as written; had it been broken, the entries would have been rebuilt
    // from the local headers instead.
    EXPECT_FALSE(zip.Recovered());
    EXPECT_EQ(zip.FileNames().size(), archive->FileNames().size());
}

TEST_F(PackagesTest, FileNamesResolvePlaceholdersAndCheckTheFolder)
{
    const std::string root = Folder.Path().string() + "/";
    bool noDownloads = false;
    // Replaces the process-wide lookup of folders by one below the test's folder. It reads
    // noDownloads by reference, so the test can make the downloads folder vanish later without
    // setting a new resolver.
    const platform::TSpecialFolderResolver previous =
        platform::SetSpecialFolderResolver([&](platform::TSpecialFolder AFolder) -> std::string {
            switch (AFolder) {
            case platform::TSpecialFolder::Home: return root + "home/";
            case platform::TSpecialFolder::Documents: return root + "docs/";
            case platform::TSpecialFolder::Executable: return root + "lib/";
            case platform::TSpecialFolder::Public: return root + "public/";
            case platform::TSpecialFolder::Downloads: return noDownloads ? std::string() : root + "downloads/";
            case platform::TSpecialFolder::SharedDocuments: return root + "shared/";
            case platform::TSpecialFolder::SharedDownloads: return root + "shared/Downloads/";
            case platform::TSpecialFolder::Cache: return root + "cache/";
            }
            return {};
        });
    // Runs on every way out, a failed ASSERT included. The resolver refers to locals of this test
    // and must not stay in place after it.
    const fmx::TFinally restore([&] { platform::SetSpecialFolderResolver(previous); });
    // Placeholders match in any case, and a slash after one is not doubled. An unknown placeholder
    // stays as written, an opening brace without a closing one leaves the rest in upper case, and
    // backslashes become slashes.
    const struct {
        const char* Name;
        std::string Resolved;
    } rows[] = {
        {"{docs}a.pkg", root + "docs/a.pkg"},
        {"{DOCS}/a.pkg", root + "docs/a.pkg"},
        {"{HOME}x", root + "home/x"},
        {"{ASSETS}x", root + "home/assets/x"},
        {"{LIB}x", root + "lib/x"},
        {"{PUBLIC}x", root + "public/x"},
        {"{DOWNLOADS}x", root + "downloads/x"},
        {"{SHARED_DOCS}x", root + "shared/x"},
        {"{Shared_Downloads}x", root + "shared/Downloads/x"},
        {"{FOO}/a.pkg", "{FOO}/a.pkg"},
        {"dir/{open.pkg", "dir/{OPEN.PKG"},
        {"a\\b\\c.pkg", "a/b/c.pkg"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TZorvaneAssetsPackage::ResolveFilename(row.Name), row.Resolved) << row.Name;
    // A placeholder whose folder is empty goes, and what follows it is resolved in turn.
    noDownloads = true;
    // The first placeholder yields nothing and is removed, which puts {HOME} at the front, where
    // it is resolved in its turn. A resolver that stopped after one replacement would leave {HOME}
    // in the name.
    EXPECT_EQ(TZorvaneAssetsPackage::ResolveFilename("{DOWNLOADS}{HOME}a.pkg"), root + "home/a.pkg");
    EXPECT_EQ(TZorvaneAssetsPackage::ResolveFilename("{DOWNLOADS}{DOWNLOADS}{docs}a"), root + "docs/a");
    EXPECT_EQ(TZorvaneAssetsPackage::ResolveFilename("{DOWNLOADS}"), "");
    noDownloads = false;

    std::filesystem::create_directories(root + "lib/sub");
    TZorvaneAssetsPackage* bare = Manager->AddEmptyPackage("bare");
    bare->SetFilename("bare.pkg");
    EXPECT_EQ(bare->Filename(), root + "lib/bare.pkg") << "a relative name below the executable's folder";
    EXPECT_TRUE(fmx::FileExists(root + "lib/bare.pkg")) << "a missing file in an existing folder is made";
    TZorvaneAssetsPackage* nested = Manager->AddEmptyPackage("nested");
    nested->SetFilename("sub/n.pkg");
    EXPECT_EQ(nested->Filename(), root + "lib/sub/n.pkg");

    std::filesystem::create_directories(root + "docs");
    // The leftover chk.tmp makes the check for write access fail although the folder exists, so
    // the message is the same as for the missing folder below.
    WriteFile(root + "docs/chk.tmp", "left over");
    TZorvaneAssetsPackage* blocked = Manager->AddEmptyPackage("blocked");
    EXPECT_EQ(zvtest::Raised([&] { blocked->SetFilename("{DOCS}p.pkg"); }),
              "Failed to read/write package - missing write-access in folder: " + root + "docs/");
    // The name is taken over only after the check has passed, so a refused package stays without a
    // file name.
    EXPECT_EQ(blocked->Filename(), "");
    EXPECT_EQ(zvtest::Raised([&] { blocked->SetFilename(root + "missing/p.pkg"); }),
              "Failed to read/write package - missing write-access in folder: " + root + "missing/");
}

// The dialogue, inventory and skills assets hand out one component each, made on the first
// request from the whole stream and freed with the asset; none while the stream is empty.
TEST_F(PackagesTest, DataComponentsReadTheWholeStreamOnce)
{
    TZorvaneAssetsPackage* package = Manager->AddEmptyPackage("data");
    const struct {
        std::int32_t Group;
        const char* Name;
        // Each asset class has its own accessor; the function hides the difference so that one
        // loop can check all three kinds.
        std::function<TZorvaneAssetDataComponent*(TZorvaneAsset*)> Component;
    } rows[] = {
        {5, "talk.dlg", [](TZorvaneAsset* A) { return static_cast<TZorvaneDialogueAsset*>(A)->DialogueSystem(); }},
        {6, "bag.iff", [](TZorvaneAsset* A) { return static_cast<TZorvaneInventoryAsset*>(A)->Inventory(); }},
        {9, "tree.ssf", [](TZorvaneAsset* A) { return static_cast<TZorvaneSkillsAsset*>(A)->SkillSystem(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TZorvaneAsset* empty = package->GetGroup(row.Group)->AddEmptyAsset(fmx::TGUID::NewGuid());
        EXPECT_EQ(row.Component(empty), nullptr);

        const std::string bytes = std::string(row.Name) + R"( {"nodes":[1,2,3]})";
        TZorvaneAsset* asset = Import(package, row.Name, bytes);
        ASSERT_NE(asset, nullptr);
        auto* stream = static_cast<TZorvaneStreamAsset*>(asset);
        // Moves the position to the end on purpose. A component reading from the current position
        // would find nothing there.
        stream->Stream().SetPosition(stream->Stream().Size());
        TZorvaneAssetDataComponent* component = row.Component(asset);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->Owner(), nullptr);
        EXPECT_EQ(component->Text(), bytes) << "read from the stream's start";
        // The second request must return the same object, not an equal one, since callers may keep
        // the pointer as long as the asset lives.
        EXPECT_EQ(row.Component(asset), component);
    }
}

// Assigning Groups copies the groups' descriptions and classes, not their assets.
TEST_F(PackagesTest, GroupsSetterTakesOverTheGroupsWithoutTheirAssets)
{
    TZorvaneAssetsPackage* source = Manager->AddEmptyPackage("source");
    // Leaves nine of the ten groups, so the target has to lose a group it had; copying
    // descriptions over its own ten would not be enough.
    source->RemoveGroup("VIDEO");
    Import(source, "notes.txt", "notes");
    TZorvaneAssetsPackage* target = Manager->AddEmptyPackage("target");
    // An asset in the target beforehand shows that the assignment also removes what was there,
    // since every group must end up empty.
    Import(target, "old.txt", "old");
    // Keeps the group assignments with a flag that tells whether the item was the target's whole
    // collection or a single group.
    std::vector<std::pair<TZorvanePackageEvent, bool>> events;
    target->SetOnModifyBefore([&](fmx::TObject*, TZorvanePackageEvent AEvent, fmx::TObject* AItem) {
        if (AEvent == TZorvanePackageEvent::GroupAssign)
            events.emplace_back(AEvent, AItem == target->Groups());
    });
    target->SetOnModifyAfter(target->OnModifyBefore());
    // Goes through the published property by its name, the path generic code takes, and so tests
    // the registered setter as well.
    TZorvaneAssetsPackage::StaticClass()->FindProperty("Groups")->SetValue(
        target, fmx::TValue::From<fmx::TCollection*>(source->Groups()));
    ASSERT_EQ(target->Groups()->Count(), 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(target->Groups()->Groups(i)->DisplayName(), source->Groups()->Groups(i)->DisplayName());
        EXPECT_EQ(target->Groups()->Groups(i)->AssetClass(), source->Groups()->Groups(i)->AssetClass());
        EXPECT_EQ(target->Groups()->Groups(i)->Assets().Count(), 0u);
    }
    EXPECT_EQ(source->GetGroup("MISC")->Assets().Count(), 1u);
    // The first and last events belong to the whole collection, so the groups' own events all lie
    // between its before and its after.
    EXPECT_EQ(events.front(), std::make_pair(TZorvanePackageEvent::GroupAssign, true));
    EXPECT_EQ(events.back(), std::make_pair(TZorvanePackageEvent::GroupAssign, true));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& AEvent) { return AEvent.second; }), 2)
        << "once for the collection; each group reports its own assignment";
}

// A manager being designed loads an existing package behind the progress window; otherwise,
// and for a package file still to be made, at once.
TEST_F(PackagesTest, DesignTimeLoadRunsBehindTheProgressWindow)
{
    WritePackage(*this, FilePackage("design.pkg"), 2);
    // The delay and the modal hook are settings of the whole process, so the old values are kept
    // and put back when the test ends.
    const int oldDelay = TProgressForm::SetStartDelay(0);
    std::vector<std::string> captions;
    const fmx::TModalHook oldHook =
        fmx::TForm::SetModalHook([&](fmx::TForm& AForm) { captions.push_back(AForm.Caption()); });
    const fmx::TFinally restore([&] {
        TProgressForm::SetStartDelay(oldDelay);
        fmx::TForm::SetModalHook(oldHook);
    });
    fmx::TObjectPtr<TZorvaneAssetsManager> designed(fmx::Create<TZorvaneAssetsManager>(nullptr));
    // Has to be set before the file name, because it is SetFilename that loads the package and
    // decides whether to show the window.
    designed->SetDesigning(true);
    TZorvaneAssetsPackage* package = designed->AddEmptyPackage("design");
    package->SetFilename(Folder / "design.pkg");
    // Exactly one window came up for one load, and the package is completely read by the time
    // SetFilename returns, so the caller need not wait.
    EXPECT_EQ(captions, std::vector<std::string>{"Please wait, loading package ..."});
    EXPECT_EQ(package->GetGroup("MISC")->Assets().Count(), 2u);

    designed->AddEmptyPackage("new")->SetFilename(Folder / "new.pkg");
    EXPECT_EQ(captions.size(), 1u) << "a file still to be made is made at once";
    EXPECT_TRUE(fmx::FileExists(Folder / "new.pkg"));
    // The same existing file, but the manager is not being designed, so it loads without a window
    // and the number of captions stays at one.
    Manager->AddEmptyPackage("running")->SetFilename(Folder / "design.pkg");
    EXPECT_EQ(captions.size(), 1u);
}

} // namespace
