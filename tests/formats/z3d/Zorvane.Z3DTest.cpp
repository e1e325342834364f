/*
 * Checks that Z3D model files, a 32-byte header followed by a JSON or BSON body that may be
 * zipped, are written and read back correctly. Models go out through Write, or are put together
 * from Header, Concat and Deflate, and come back through Read, which uses the one shared loader.
 * Documents are compared as compact text, once the Id that a load assigns has been set back. The
 * loader's inflate limit and model count outlive a single test, so one test restores the limit and
 * another counts from the current value.
 */
#include "Zorvane.Z3D.Loader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

#include "FormatsTestSupport.h"
#include "Raised.h"
#include "SampleModel.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.JSON.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;
using TBytes = std::vector<std::uint8_t>;

namespace {

constexpr double FixedTime = 45678.25; // 2025-01-21 06:00, local
double FixedClock()
{
    return FixedTime;
}

TBytes Bytes(const fmx::TMemoryStream& AStream)
{
    return AStream.Bytes();
}

// Uses a new exporter for each call, so no format or option carries over between table rows. The
// fixed clock makes two writes of one model comparable byte for byte, the header's time included.
TBytes Write(TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions)
{
    TZorvaneZ3DExporter writer(&FixedClock);
    writer.SetFormat(AFormat);
    writer.SetOptions(AOptions);
    fmx::TMemoryStream stream;
    writer.SaveToStream(&AModel, stream);
    return Bytes(stream);
}

// The definition read from the bytes, which the caller holds alone (no package).
TModelDefShare Read(const TBytes& ABytes, const std::string& APath = "robot.z3d")
{
    fmx::TMemoryStream stream;
    stream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    // The loader reads from the stream's current position, which the write has left after the last
    // byte. Without this step it would find no header.
    stream.SetPosition(0);
    return TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, APath);
}

// Takes the options as raw bits and attaches no body, so a test can pair a header with a body that
// contradicts it, such as the Zipped bit over plain text.
TBytes Header(TZorvaneZ3DFormat AFormat, std::uint8_t AOptions)
{
    TZorvaneZ3DHeader header = TZorvaneZ3DHeader::Create(false, AFormat, &FixedClock);
    header.Options = TZorvaneZ3DOptions::FromBits(AOptions);
    const auto bytes = header.ToBytes();
    return TBytes(bytes.begin(), bytes.end());
}

// AHead is taken by value, so a header kept by the caller can be used again for several files.
TBytes Concat(TBytes AHead, std::string_view ATail)
{
    AHead.insert(AHead.end(), ATail.begin(), ATail.end());
    return AHead;
}

// The bytes deflated with the wrapper zlib makes for the window bits (15 zlib, 31 gzip).
TBytes Deflate(std::string_view AText, int AWindowBits)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. The
    // single deflate call below can finish only if the whole result fits in this buffer.
    TBytes out(deflateBound(&z, static_cast<uLong>(AText.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
    z.avail_in = static_cast<uInt>(AText.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The sample model as a model read from a file holds it: its metadata keeps the "Type" and "Id"
// it read as tags of its own, so that reading its document again gives the same document.
std::unique_ptr<TModelDef> ReadSample()
{
    auto model = std::make_unique<TModelDef>();
    model->FromJSON(ParseJSON(zvtest::SampleModelDocument()).Root());
    return model;
}

// Gives the compact JSON text that the tests use as a model's identity: two models count as equal
// when these texts are equal.
std::string Text(const TModelDef& AModel)
{
    return WriteJSON(AModel.ToJSON().AsValue());
}

class Z3DTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFormatsLayer(); }
    // Runs after each test of this fixture, including those whose loads raise, and fails if a load
    // left its loader registered for this thread.
    void TearDown() override { EXPECT_EQ(TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader, nullptr); }
};

// The text buffer grows by the whole need rounded up to blocks of 4096, added to what it had:
// one block for the first text, then three more for a need of 4100 bytes.
TEST(LargeStringBuilder, GrowsByTheWholeNeedInBlocks)
{
    TLargeStringBuilder buffer;
    const std::string first(10, 'a'), second(4090, 'b');
    // The second append needs 10 + 4090 = 4100 bytes, which rounds up to 8192 and is added to the
    // existing 4096, giving 12288. The third needs 4110, which fits, so the capacity stays as it
    // is.
    const struct {
        const std::string* Text;
        std::int64_t Position, Capacity;
    } steps[] = {{&first, 10, 4096}, {&second, 4100, 4096 + 8192}, {&first, 4110, 4096 + 8192}};
    std::string expected;
    for (const auto& step : steps) {
        buffer.Append(*step.Text);
        expected += *step.Text;
        EXPECT_EQ(buffer.Position(), step.Position);
        EXPECT_EQ(buffer.Capacity(), step.Capacity);
    }
    EXPECT_EQ(buffer.ToString(), expected);
    // Clearing gives up the capacity as well as the text, so the next append starts again from
    // zero blocks.
    buffer.Clear();
    EXPECT_EQ(buffer.Position(), 0);
    EXPECT_EQ(buffer.Capacity(), 0);
    EXPECT_EQ(buffer.ToString(), "");
}

TEST_F(Z3DTest, TheHeadersOfTheThreeWritersTheEngineUses)
{
    auto model = ReadSample();
    // Spells the header out byte by byte instead of calling Header, so a change of layout in the
    // library cannot change both sides of the comparison. The time is a double at offset 16, the
    // format sits at 24, the options at 28, and the resize fills the rest up to 32 with zeros.
    const auto header = [](std::uint8_t AFormat, std::uint8_t AOptions) {
        TBytes bytes = {'Z', 'o', 'r', 'v', 'a', 'n', 'e', '3', 'D', ' ', 0, 0, 4, 0, 0, 0};
        bytes.resize(32);
        std::memcpy(bytes.data() + 16, &FixedTime, 8);
        bytes[24] = AFormat;
        bytes[28] = AOptions;
        return bytes;
    };
    // Only the clock is given here, so the first row pins the exporter's own defaults: format 1
    // (JSON) and option bit 0x04 (Beautified).
    TZorvaneZ3DExporter byDefault(&FixedClock);
    fmx::TMemoryStream stream;
    byDefault.SaveToStream(model.get(), stream);
    const TBytes written = Bytes(stream);
    const struct {
        const char* Name;
        TBytes Written;
        TBytes Header;
        std::string BodyStart;
    } rows[] = {
        {"default: indented JSON", written, header(1, 0x04), "{\n    \"Type\": \"Zorvane.DefTypes.TModelDef\",\n"},
        {"kept in a form: zipped BSON", Write(*model, TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}),
         header(0, 0x02), "\x78\x9C"},
        {"kept in a package: JSON without options", Write(*model, TZorvaneZ3DFormat::JSONFormat, {}), header(1, 0),
         "{\"Type\":\"Zorvane.DefTypes.TModelDef\","},
    };
    for (const auto& row : rows) {
        // This has to be an assertion that ends the test, because the slices below would run past
        // the end of a shorter output.
        ASSERT_GT(row.Written.size(), 32u + row.BodyStart.size()) << row.Name;
        EXPECT_EQ(TBytes(row.Written.begin(), row.Written.begin() + 32), row.Header) << row.Name;
        EXPECT_EQ(std::string(row.Written.begin() + 32, row.Written.begin() + 32 + row.BodyStart.size()), row.BodyStart)
            << row.Name;
    }
}

TEST_F(Z3DTest, TheOptionsChooseTheCompressionLevel)
{
    auto model = ReadSample();
    // The zlib header names the level class: 9C default, 01 fastest, DA best.
    const struct {
        // Bit 0x02 switches zipping on, 0x08 selects the fastest level and 0x10 the best. 0x1A
        // sets all three and still expects 01, so the fastest level wins over the best.
        std::uint8_t Options;
        std::uint8_t Second;
    } rows[] = {{0x02, 0x9C}, {0x0A, 0x01}, {0x12, 0xDA}, {0x1A, 0x01}};
    for (const auto& row : rows) {
        const TBytes bytes = Write(*model, TZorvaneZ3DFormat::BSONFormat, TZorvaneZ3DOptions::FromBits(row.Options));
        EXPECT_EQ(bytes[28], row.Options);
        EXPECT_EQ(bytes[32], 0x78) << int(row.Options);
        EXPECT_EQ(bytes[33], row.Second) << int(row.Options);
    }
}

TEST_F(Z3DTest, EveryBodyFormReadsBackToTheSameDocument)
{
    auto model = ReadSample();
    const std::string original = Text(*model);
    const struct {
        const char* Name;
        TZorvaneZ3DFormat Format;
        TZorvaneZ3DOptions Options;
    } rows[] = {
        {"compact JSON", TZorvaneZ3DFormat::JSONFormat, {}},
        {"indented JSON", TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}},
        {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
        {"zipped BSON", TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}},
        {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::MaxCompression}},
    };
    for (const auto& row : rows) {
        // The model's own file name is passed as the load path, because a loaded model takes its
        // Filename from there and the text comparison below would otherwise differ.
        const TModelDefShare read = Read(Write(*model, row.Format, row.Options), model->Filename());
        ASSERT_TRUE(read) << row.Name;
        EXPECT_EQ(read->Id().substr(0, 8), "Z3DModel") << row.Name;
        EXPECT_EQ(read->Filename(), model->Filename()) << row.Name;
        // A load gives the model a new Id made of "Z3DModel" and a number, so the original Id must
        // be put back before the documents can match.
        read->SetId(model->Id());
        EXPECT_EQ(Text(*read), original) << row.Name;
    }
    // The JSON bodies are the document's compact text, or that text indented.
    EXPECT_EQ(Write(*model, TZorvaneZ3DFormat::JSONFormat, {}),
              Concat(Header(TZorvaneZ3DFormat::JSONFormat, 0), original));
    EXPECT_EQ(Write(*model, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}),
              Concat(Header(TZorvaneZ3DFormat::JSONFormat, 4), BeautifyJSONText(original)));
}

TEST_F(Z3DTest, AGzipBodyAndAHeaderAfterOtherBytesAreRead)
{
    auto model = ReadSample();
    const std::string original = Text(*model);
    TModelDefShare read = Read(Concat(Header(TZorvaneZ3DFormat::JSONFormat, 0x02), [&] {
        // The Zipped bit does not say which wrapper the body has. Window bits 31 produce gzip,
        // whose first byte is 0x1F, and the loader has to accept it like a zlib body.
        const TBytes gzip = Deflate(original, 31);
        EXPECT_EQ(gzip[0], 0x1F);
        return std::string(gzip.begin(), gzip.end());
    }()));
    read->SetId(model->Id());
    EXPECT_EQ(Text(*read), original);

    // The body runs from the header to the stream's end, wherever the header starts.
    fmx::TMemoryStream stream;
    stream.WriteBuffer("junk", 4);
    const TBytes file = Write(*model, TZorvaneZ3DFormat::JSONFormat, {});
    stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    // Places the stream on the header, just after the four junk bytes. The loader must start there
    // and not go back to offset 0.
    stream.SetPosition(4);
    read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "robot.z3d");
    read->SetId(model->Id());
    EXPECT_EQ(Text(*read), original);
}

TEST_F(Z3DTest, FilesAreWrittenThroughATemporaryAndReadBack)
{
    // The process id keeps test runs going on at the same time out of each other's folder, which
    // matters for the count of directory entries below.
    const auto folder = std::filesystem::temp_directory_path() / ("zv-z3d-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "robot.z3d").string();
    auto model = ReadSample();
    TZorvaneZ3DExporter::SaveModelDefToFile(model.get(), path, TZorvaneZ3DFormat::BSONFormat,
                                            {TZorvaneZ3DOption::Zipped});
    const TModelDefShare read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromFile(nullptr, path);
    read->SetId(model->Id());
    read->SetFilename(model->Filename());
    EXPECT_EQ(Text(*read), Text(*model));

    // A model whose document cannot be made: the save fails and the old file stays whole.
    struct TBrokenModel : TModelDef {
        // Raises while the document is being made, before there is any complete content that could
        // replace the file.
        TJSONObject ToJSON() const override { throw fmx::Exception("no document"); }
    } broken;
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ(zvtest::Raised([&] { TZorvaneExporter::GetExporter(".z3d")->SaveToFile(&broken, path); }), "no document");
    EXPECT_EQ(std::filesystem::file_size(path), size);
    // One entry means that only robot.z3d is left, so the failed save also removed its temporary
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

TEST_F(Z3DTest, BadFilesRaiseClearErrorsAndLeaveNothingBehind)
{
    const std::string model = Text(*ReadSample());
    const TBytes json = Header(TZorvaneZ3DFormat::JSONFormat, 0);
    const TBytes bson = Header(TZorvaneZ3DFormat::BSONFormat, 0);
    const TBytes zipped = Header(TZorvaneZ3DFormat::JSONFormat, 0x02);
    const TBytes deflated = Deflate(model, 15);
    // Half of a valid stream: its zlib header is correct, so the error must come from the missing
    // end and not from the header check.
    const std::string cut(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));
    const struct {
        const char* Name;
        // The short header has 30 of 32 bytes and still includes the format byte at 24, so its
        // error speaks of JSON, while an empty file gets the BSON message. A BSON body starts with
        // a four-byte little-endian length: FF 00 00 00 claims 255 bytes where 5 exist, and the
        // text {"Ty read as a length is about two billion.
        TBytes File;
        // Plain text under the Zipped bit starts with 7B 22. A zlib header must be a multiple of
        // 31, and 0x7B22 = 31522 leaves 26, hence the header check error.
        std::string Expected;
    } rows[] = {
        {"nothing", {}, "failed to read bson data"},
        {"a short JSON header", TBytes(json.begin(), json.begin() + 30), "failed to read json data"},
        {"a header of format 7", Concat(Header(static_cast<TZorvaneZ3DFormat>(7), 0), model), "invalid Z3D format set"},
        {"no BSON body", bson, "failed to read bson data"},
        {"a BSON length past the end", Concat(bson, std::string("\xFF\0\0\0\0", 5)), "failed to read bson data"},
        {"JSON text over a BSON header", Concat(bson, model), "failed to read bson data"},
        {"no JSON body", json, "failed to read json data"},
        {"JSON that does not parse", Concat(json, "{\"Type\":"), "failed to read json data"},
        {"JSON that is no object", Concat(json, "[1,2]"), "Invalid class typecast"},
        {"a cut zlib stream", Concat(zipped, cut), "inflate failed: unexpected end of compressed data"},
        {"Zipped over plain bytes", Concat(zipped, model), "inflate failed: incorrect header check (-3)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zvtest::Raised([&] { Read(row.File); }), row.Expected) << row.Name;
        // Checked after each failing row, so that a loader left registered by an exception is
        // reported with the row that caused it.
        EXPECT_EQ(TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader, nullptr) << row.Name;
    }
    EXPECT_EQ(zvtest::Raised([] { TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(nullptr, nullptr, "a.z3d"); }),
              "failed to read bson data");

    // A zipped body inflates up to the loader's limit, which a setting raises.
    TZorvaneLoaderZ3D& loader = TZorvaneLoaderZ3D::Instance();
    loader.SetInflateLimit(1000);
    const TBytes large = Concat(zipped, std::string(deflated.begin(), deflated.end()));
    EXPECT_EQ(zvtest::Raised([&] { Read(large); }), "inflate failed: more than 1000 bytes");
    // The limit is inclusive: a body that inflates to exactly this many bytes still loads.
    loader.SetInflateLimit(static_cast<std::int64_t>(model.size()));
    EXPECT_TRUE(Read(large));
    // The loader is shared by the whole process, so a limit left at this size would affect later
    // tests.
    loader.SetInflateLimit(TZorvaneLoaderZ3D::DefaultInflateLimit);
}

TEST_F(Z3DTest, ReadsNumberTheirModelsAcrossThreads)
{
    auto model = ReadSample();
    const TBytes file = Write(*model, TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped});
    // The count may already have been raised by earlier tests, so the expected numbers are taken
    // relative to it.
    const std::uint32_t first = TZorvaneLoaderZ3D::ModelCount() + 1;
    EXPECT_EQ(Read(file)->Id(), "Z3DModel" + std::to_string(first));
    EXPECT_EQ(Read(file)->Id(), "Z3DModel" + std::to_string(first + 1));

    std::array<std::string, 8> ids;
    std::array<TZorvaneLoader*, 8> during{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only the array slots of its own index, so the arrays need no
            // lock, and they are read only after the joins.
            ids[i] = Read(file)->Id();
            during[i] = TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader;
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> expected;
    // With first = 5, the two reads above take 5 and 6, and the threads take 7 to 14 in an unknown
    // order. Comparing sets ignores that order, while a number given out twice would leave the set
    // one short.
    for (std::uint32_t n = first + 2; n < first + 10; ++n)
        expected.insert("Z3DModel" + std::to_string(n));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), expected);
    for (TZorvaneLoader* loader : during)
        EXPECT_EQ(loader, nullptr);
}

TEST_F(Z3DTest, APackageGetsAModelAssetThatIsReusedAfterwards)
{
    const TBytes file = Write(*ReadSample(), TZorvaneZ3DFormat::JSONFormat, {});
    zvtest::TFakeAssetsPackage package;
    fmx::TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    const TModelDefShare read =
        TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, &package, "models/robot.z3d");
    TModelDef* def = read.Get();
    ASSERT_EQ(package.Models.Assets.size(), 1u);
    zvtest::TFakeModelAsset* asset = package.Models.Assets[0].get();
    // The asset is named after the file alone: the folder "models/" of the load path is dropped.
    // That is why the second load below, by the bare name, finds it.
    EXPECT_EQ(asset->Filename(), "robot.z3d");
    EXPECT_EQ(asset->Model(), def);
    EXPECT_EQ(def->Asset(), asset);
    EXPECT_EQ(def->Package(), &package);

    // The same file again: the asset's definition, without reading (the stream is empty).
    fmx::TMemoryStream empty;
    // Reading the empty stream would raise an error, so getting the same definition back shows
    // that the asset was found before any read.
    EXPECT_EQ(TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&empty, &package, "robot.z3d").Get(), def);
    // With an asset given in the options, the asset decides which definition is returned, even
    // though the path names another file.
    TZorvaneLoadOptions byAsset("elsewhere.z3d", &package, asset);
    EXPECT_EQ(TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&empty, byAsset).Get(), def);
    EXPECT_EQ(package.Models.Assets.size(), 1u);
    // The model was set on the asset once, by the first load, and the two reuses did not set it
    // again.
    EXPECT_EQ(asset->ModelsSet, 1);
}

} // namespace
