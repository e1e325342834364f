// The package zip container: what Python's zipfile reads of ours and we of its, in-place
// deletion with its offsets, damaged archives rebuilt from their local headers (sizes, data
// descriptors, the work it takes, the entry limit), names that never reach a listing.

#include "LogCapture.h"
#include "Raised.h"
#include "ZipFiles.h"

#include "Fmx.Streams.h"
#include "Zorvane.Assets.Zip.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <zlib.h>

using namespace zorvane;
using namespace zipfiles;

namespace {

// Tests a zip container by opening archives that the container, Python's zipfile or hand-made
// headers produced, and comparing the listing, contents, offsets and log lines. The fixture gives
// each test a temporary folder and runs Python there as a second opinion on the bytes. A typical
// test writes the entries, closes the archive so that its directory is stored, alters or deletes
// something, and opens the bytes again. Whether the archive says it was recovered then tells if
// the stored directory was accepted or the list was rebuilt from local headers. Streams are handed
// over by pointer, so each has to outlive the archive's use of it.
class ZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a writable buffer and the pattern
        // cannot be a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-zip-XXXXXX").string();
        // A fatal failure here keeps the test body from running, and FFolder is set only once the
        // folder exists.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw for file system errors, so a file that
        // cannot be removed does not turn a finished test into a failure.
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    // Runs a Python snippet with `path` bound to the archive; answers its output.
    std::string Python(const std::string& APath, const std::string& ACode) const
    {
        // Each call overwrites the same script in the test's folder, so calls follow one another
        // and never overlap.
        const std::string script = Path("script.py");
        std::ofstream(script) << "import sys, zipfile, io\npath = sys.argv[1]\n" << ACode << "\n";
        // Bounded: an interpreter that hangs fails this test instead of keeping the run.
        const std::string command = "timeout -k 5 120 python3 '" + script + "' '" + APath + "' 2>&1";
        // Error output is merged into this text, so a Python exception shows up in the comparison
        // with the expected output and not just on the console.
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        if (pipe) {
            // pclose waits for the command and gives its wait status. The exit code 124 is the one
            // timeout uses when the limit ran out, which sets a hang apart from a script that
            // failed by itself.
            const int status = ::pclose(pipe);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
                ADD_FAILURE() << "python3 did not finish in 120 s: " << command;
        }
        return output;
    }

    std::filesystem::path FFolder;
};

// Reads the whole file unformatted, so bytes that look like white space stay. A file that cannot
// be opened gives an empty vector, which a comparison of sizes then shows.
std::vector<std::uint8_t> FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, so a shorter vector leaves no old tail behind. The stream is a
// temporary and is closed when the statement ends.
void WriteBytes(const std::string& APath, const std::vector<std::uint8_t>& ABytes)
{
    std::ofstream(APath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

void Add(TZipFile& AZip, const std::string& AName, const std::string& AText)
{
    fmx::TMemoryStream data;
    data.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    // Writing leaves the position behind the last byte, so the stream is rewound before the
    // archive gets it.
    data.SetPosition(0);
    AZip.Add(data, AName);
}

// Goes from name to index to contents. The result is built from pointer and size, so zero bytes
// inside an entry survive.
std::string ReadText(TZipFile& AZip, const std::string& AName)
{
    fmx::TMemoryStream out;
    AZip.Read(AZip.IndexOf(AName), out);
    return {reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())};
}

// Three entries of known content written to a file.
const std::vector<std::pair<std::string, std::string>> Entries = {
    {"MODEL/group.json", R"({"Id":0,"Descr":"MODEL"})"},
    {"AUDIO/{A}/b\xC3\xA4r.wav", std::string(200000, 'x') + "end"},
    {"MISC/empty.txt", ""},
};

// Writes the three entries in their listed order, and later tests count on this: index 1 is the
// middle entry both in Entries and in the archive's headers. The stream is declared before the
// archive, so it is destroyed after it.
void WriteEntries(const std::string& APath)
{
    fmx::TFileStream file(APath, fmx::TFileMode::Create);
    TZipFile zip;
    zip.Open(&file, TZipMode::ReadWrite);
    for (const auto& [name, text] : Entries)
        Add(zip, name, text);
    // Closing is what completes the file: even an archive without entries gets its end record only
    // here.
    zip.Close();
}

TEST_F(ZipTest, PythonReadsOursAndWeReadAgain)
{
    const std::string path = Path("ours.zip");
    WriteEntries(path);
    // testzip prints None when the checksums of the entries hold. The sizes are the text lengths,
    // 24 for the JSON and 200000 + 3 for the long text. Method 8 is deflate, used even for the
    // empty entry, and a 0 for flag bit 8 means the sizes stand in the local header and no data
    // descriptor follows.
    EXPECT_EQ(Python(path, "z = zipfile.ZipFile(path)\n"
                           "print(z.testzip())\n"
                           "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size, i.flag_bits & 8)"),
              "None\nMODEL/group.json 8 24 0\nAUDIO/{A}/b\xC3\xA4r.wav 8 200003 0\nMISC/empty.txt 8 0 0\n");

    fmx::TFileStream file(path, fmx::TFileMode::OpenRead);
    TZipFile zip;
    zip.Open(&file, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
    std::vector<std::string> names;
    for (const auto& [name, text] : Entries) {
        names.push_back(name);
        EXPECT_EQ(ReadText(zip, name), text) << name;
    }
    // The listing keeps the order in which the entries were added, so the vectors are compared
    // without sorting.
    EXPECT_EQ(zip.FileNames(), names);
    zip.Close();
    EXPECT_EQ(FileBytes(path).size(), static_cast<std::size_t>(file.Size())) << "reading rewrites nothing";
}

TEST_F(ZipTest, ReadsPythonArchivesDeflatedStoredAndWithDataDescriptors)
{
    const std::string path = Path("python.zip");
    // Written to a stream that cannot seek, zipfile follows each entry with a data descriptor.
    const std::string made = Python(path, R"(
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(path, 'wb') as f:
    with zipfile.ZipFile(Pipe(f), 'w') as z:
        z.writestr(zipfile.ZipInfo('described.txt'), b'described ' * 100, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('stored.txt', b'stored bytes', compress_type=zipfile.ZIP_STORED)
        z.writestr('deflated.txt', b'deflated ' * 1000, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('dir/', b'')
print(zipfile.ZipFile(path).infolist()[0].flag_bits & 8))");
    // The 8 proves that Python really wrote the first entry with a data descriptor; without it the
    // test would pass without touching that case.
    ASSERT_EQ(made, "8\n");
    fmx::TFileStream file(path, fmx::TFileMode::OpenRead);
    TZipFile zip;
    zip.Open(&file, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
    std::string described, deflated;
    for (int i = 0; i < 100; ++i)
        described += "described ";
    for (int i = 0; i < 1000; ++i)
        deflated += "deflated ";
    EXPECT_EQ(ReadText(zip, "described.txt"), described);
    EXPECT_EQ(ReadText(zip, "stored.txt"), "stored bytes");
    EXPECT_EQ(ReadText(zip, "deflated.txt"), deflated);
    // A directory entry is listed under its name with the slash and reads as empty data.
    EXPECT_EQ(ReadText(zip, "dir/"), "");
}

// Deleted is an index into Entries, and Name becomes the last part of the test's name.
struct TDeletionCase {
    const char* Name;
    int Deleted;
};

class ZipDeletionTest : public ZipTest, public ::testing::WithParamInterface<TDeletionCase> {};

// Notes offsets and sizes before a deletion, works out from them what the deletion should leave,
// and compares that with the archive in memory, with the file and with what Python reads. The
// three cases differ in what follows the cut: two entries, one, or just the directory.
TEST_P(ZipDeletionTest, CutsTheSpanAndLowersLaterOffsets)
{
    const std::string path = Path("delete.zip");
    WriteEntries(path);
    const std::size_t sizeBefore = FileBytes(path).size();
    fmx::TFileStream file(path, fmx::TFileMode::OpenReadWrite);
    TZipFile zip;
    zip.Open(&file, TZipMode::ReadWrite);
    // A copy, because the deletion changes the archive's own list and the old offsets are needed
    // afterwards.
    const std::vector<TZipHeader> before = zip.Headers();
    const std::uint32_t endBefore = zip.EndOfData();
    const auto deleted = static_cast<std::size_t>(GetParam().Deleted);
    const std::uint32_t start = before[deleted].LocalHeaderOffset;
    // An entry's span runs from its local header to the next local header, or to the end of the
    // data for the last one. This holds because the entries were written one behind the other, in
    // the order of the list.
    const std::uint32_t span =
        (deleted + 1 < before.size() ? before[deleted + 1].LocalHeaderOffset : endBefore) - start;

    DeleteZipEntry(zip, Entries[deleted].first);
    EXPECT_EQ(zip.EndOfData(), endBefore - span);
    ASSERT_EQ(zip.Headers().size(), 2u);
    for (const TZipHeader& header : zip.Headers()) {
        const auto old = std::find_if(before.begin(), before.end(),
                                      [&](const TZipHeader& AOld) { return AOld.FileName == header.FileName; });
        // Only entries behind the cut move. With the middle entry deleted, the first keeps its
        // offset and the last one's falls by the span.
        EXPECT_EQ(header.LocalHeaderOffset,
                  old->LocalHeaderOffset > start ? old->LocalHeaderOffset - span : old->LocalHeaderOffset);
    }
    zip.Close();
    // A central directory record has 46 fixed bytes plus the name, here without extra field or
    // comment. Deleting the first entry, whose name has 16 bytes, therefore shortens the directory
    // by 62 bytes on top of the span.
    const std::size_t centralHeader = 46 + Entries[deleted].first.size();
    EXPECT_EQ(FileBytes(path).size(), sizeBefore - span - centralHeader);
    if (deleted == Entries.size() - 1) {
        EXPECT_EQ(zip.EndOfData(), start) << "the last entry is cut at its local header";
    }

    EXPECT_EQ(Python(path, "print(zipfile.ZipFile(path).testzip())"), "None\n");
    // The same stream is opened again. No recovery means that the directory written at Close
    // agrees with the shifted local headers.
    zip.Open(&file, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (i != deleted) {
            EXPECT_EQ(ReadText(zip, Entries[i].first), Entries[i].second);
        }
    EXPECT_EQ(zip.IndexOf(Entries[deleted].first), -1);
}

// The last argument names the tests after the cases, so a failure reads Middle and not 1. Such
// names must be unique and may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, ZipDeletionTest,
                         ::testing::Values(TDeletionCase{"First", 0}, TDeletionCase{"Middle", 1},
                                           TDeletionCase{"Last", 2}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// One way to spoil an archive, with the entries that must survive it. Apply is a plain function
// pointer, so only lambdas without captures fit; what they need comes in as arguments.
struct TDamage {
    const char* Name;
    // Changes the bytes of an archive whose entries start at the offsets given.
    void (*Apply)(std::vector<std::uint8_t>& ABytes, const std::vector<TZipHeader>& AHeaders, std::uint32_t AEnd);
    std::vector<std::string> Whole; // what still reads
};

class ZipDamageTest : public ZipTest, public ::testing::WithParamInterface<TDamage> {};

// Writes a good archive, notes where its parts lie, damages the bytes and opens them. The rebuilt
// list must name exactly the surviving entries in their order, each with its full contents, and a
// sound copy made from it must open without recovery.
TEST_P(ZipDamageTest, RebuildsTheListFromWholeEntries)
{
    const std::string path = Path("damaged.zip");
    WriteEntries(path);
    // Headers and end are copied out of the inner block, whose archive and stream are gone before
    // the file is overwritten.
    std::vector<TZipHeader> headers;
    std::uint32_t end = 0;
    {
        fmx::TFileStream file(path, fmx::TFileMode::OpenRead);
        TZipFile zip;
        zip.Open(&file, TZipMode::Read);
        headers = zip.Headers();
        end = zip.EndOfData();
    }
    std::vector<std::uint8_t> bytes = FileBytes(path);
    GetParam().Apply(bytes, headers, end);
    WriteBytes(path, bytes);

    // The capture has to exist before Open, because the message about the rebuilt list is logged
    // while opening.
    zvtest::TLogCapture log;
    fmx::TMemoryStream memory;
    memory.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    TZipFile zip;
    zip.Open(&memory, TZipMode::Read);
    EXPECT_TRUE(zip.Recovered());
    EXPECT_TRUE(log.Contains("entries rebuilt from the local headers"));
    EXPECT_EQ(zip.FileNames(), GetParam().Whole);
    for (const auto& [name, text] : Entries)
        if (zip.IndexOf(name) >= 0) {
            EXPECT_EQ(ReadText(zip, name), text);
        }

    // A sound copy opens without recovery and lists the same entries.
    fmx::TMemoryStream sound;
    // The copy is made while the damaged archive is still open, since the entries' data come from
    // its stream.
    zip.WriteSoundArchive(sound);
    zip.Close();
    TZipFile again;
    again.Open(&sound, TZipMode::Read);
    EXPECT_FALSE(again.Recovered());
    EXPECT_EQ(again.FileNames(), GetParam().Whole);
}

INSTANTIATE_TEST_SUITE_P(Damages, ZipDamageTest,
                         ::testing::Values(TDamage{"CutInCentralDirectory",
                                                   [](auto& ABytes, const auto&, std::uint32_t AEnd) {
                                                       // Leaves 20 of the 46 fixed bytes of the first
                                                       // directory record and no end record. The entries'
                                                       // data are untouched, so all three come back.
                                                       ABytes.resize(AEnd + 20);
                                                   },
                                                   {Entries[0].first, Entries[1].first, Entries[2].first}},
                                           TDamage{"CutInsideLastEntry",
                                                   [](auto& ABytes, const auto& AHeaders, std::uint32_t) {
                                                       // The last local header takes 30 fixed bytes and a
                                                       // name of 14, together 44, so a cut at 40 falls
                                                       // inside the name. Nothing of this entry can be
                                                       // read, while the two before it are whole.
                                                       ABytes.resize(AHeaders[2].LocalHeaderOffset + 40);
                                                   },
                                                   {Entries[0].first, Entries[1].first}},
                                           TDamage{"CutInsideMiddleEntry",
                                                   [](auto& ABytes, const auto& AHeaders, std::uint32_t) {
                                                       // Header and name of the middle entry take 30 + 18 =
                                                       // 48 bytes, the letter with the umlaut counting as
                                                       // two. Of the 90 bytes kept, at most 42 are deflate
                                                       // data, so the stream breaks off before its end, and
                                                       // the last entry is gone altogether.
                                                       ABytes.resize(AHeaders[1].LocalHeaderOffset + 90);
                                                   },
                                                   {Entries[0].first}},
                                           TDamage{"ByteFlippedInMiddleEntry",
                                                   [](auto& ABytes, const auto& AHeaders, std::uint32_t AEnd) {
                                                       // Byte 70 lies behind the 48 bytes of header and
                                                       // name, inside the compressed data. XOR with a value
                                                       // other than zero is sure to change it. The last
                                                       // entry must still be found, so the scan has to go
                                                       // on behind a bad entry.
                                                       ABytes[AHeaders[1].LocalHeaderOffset + 70] ^= 0x55;
                                                       // The directory no longer agrees either: its record of the entry is gone.
                                                       ABytes.resize(AEnd);
                                                   },
                                                   {Entries[0].first, Entries[2].first}},
                                           TDamage{"DirectoryOffsetWrong",
                                                   [](auto& ABytes, const auto& AHeaders, std::uint32_t AEnd) {
                                                       // The directory claims the middle entry starts one byte later.
                                                       const std::size_t record =
                                                           AEnd + 46 + AHeaders[0].FileName.size() + 42;
                                                       // AEnd + 46 + 16 is the start of the second
                                                       // directory record, and 42 bytes into it stands the
                                                       // lowest byte of the local header offset. Even a
                                                       // wrap from 255 to 0 would leave the offset wrong.
                                                       // The end record stays, so the mismatch alone has to
                                                       // start the recovery, and no entry is lost.
                                                       ABytes[record] = static_cast<std::uint8_t>(ABytes[record] + 1);
                                                   },
                                                   {Entries[0].first, Entries[1].first, Entries[2].first}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ZipTest, UnsafeAndUnsupportedEntriesAreHiddenNotLost)
{
    const std::string path = Path("names.zip");
    // Python writes eight entries, six of which must not be listed. The link is one by its Unix
    // mode: system 3 is Unix, and the mode with the symbolic link type stands in the upper 16 bits
    // of the external attributes.
    ASSERT_EQ(Python(path, R"(
with zipfile.ZipFile(path, 'w') as z:
    for name in ['good.txt', '../escape.txt', '/etc/absolute', 'back\\slash', 'ctl\x01.txt', 'a/../b']:
        z.writestr(name, b'data')
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, b'target')
    z.writestr('last.txt', b'last')
print('made'))"),
              "made\n");
    zvtest::TLogCapture log;
    fmx::TFileStream file(path, fmx::TFileMode::OpenReadWrite);
    TZipFile zip;
    zip.Open(&file, TZipMode::ReadWrite);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"good.txt", "last.txt"}));
    EXPECT_TRUE(log.Contains("zip entry \"../escape.txt\" skipped - \"..\" in name"));
    EXPECT_TRUE(log.Contains("zip entry \"/etc/absolute\" skipped - absolute name"));
    EXPECT_TRUE(log.Contains("zip entry \"back\\slash\" skipped - backslash in name"));
    // The log shows the control character as a question mark, so a name cannot put raw control
    // bytes into the log.
    EXPECT_TRUE(log.Contains("zip entry \"ctl?.txt\" skipped - control character in name"));
    EXPECT_TRUE(log.Contains("zip entry \"link\" skipped - symbolic link"));

    // Deleting a visible entry keeps the hidden ones whole.
    DeleteZipEntry(zip, "good.txt");
    zip.Close();
    // Eight entries less the deleted one leave seven: the hidden ones are still in the file and
    // their checksums still hold.
    EXPECT_EQ(Python(path, "z = zipfile.ZipFile(path)\nprint(z.testzip(), len(z.infolist()))"), "None 7\n");
    // On a closed archive the state is checked before the name; once it is open for writing, the
    // same call fails because of the name.
    EXPECT_EQ(zvtest::Raised([&] { Add(zip, "x/../y", "no"); }), "zip archive not open for writing");
    zip.Open(&file, TZipMode::ReadWrite);
    EXPECT_EQ(zvtest::Raised([&] { Add(zip, "x/../y", "no"); }), "invalid zip entry name \"x/../y\": \"..\" in name");
}

TEST_F(ZipTest, InflationStopsAtDeclaredSizeAndLimit)
{
    fmx::TMemoryStream memory;
    {
        TZipFile zip;
        zip.Open(&memory, TZipMode::ReadWrite);
        Add(zip, "big.bin", std::string(100000, 'z'));
        zip.Close();
    }
    // The directory's uncompressed size lowered: inflation stops there.
    std::vector<std::uint8_t> bytes = memory.Bytes();
    TZipFile zip;
    zip.Open(&memory, TZipMode::Read);
    // The data end where the directory begins, so this is the offset of the first and only
    // directory record.
    const std::uint32_t directory = zip.EndOfData();
    zip.Close();
    // The uncompressed size stands 24 bytes into the record, lowest byte first. The true 100000 is
    // A0 86 01 00; the three bytes written here make it 10 27 00 00, which is 10000.
    bytes[directory + 24] = 0x10;
    bytes[directory + 25] = 0x27;
    bytes[directory + 26] = 0;
    fmx::TMemoryStream lowered;
    lowered.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    zip.Open(&lowered, TZipMode::Read);
    fmx::TMemoryStream out;
    EXPECT_EQ(zvtest::Raised([&] { zip.Read(0, out); }), "zip entry \"big.bin\": data longer than declared");
    // Inflation may overshoot the declared size by up to 64 KiB, but 10000 + 65536 = 75536 is
    // still below the 100000 bytes a full run would give. The bound therefore proves an early
    // stop.
    EXPECT_LE(out.Size(), 10000 + 65536);
    zip.Close();

    // The limit is static and so shared by every archive in the process; it is saved here and put
    // back at the end, or later tests would run with 50000.
    const std::uint64_t limit = TZipFile::InflateLimit();
    TZipFile::SetInflateLimit(50000);
    // This is the unaltered archive, since the bytes lowered above were a copy. Its declared
    // 100000 exceeds the limit of 50000.
    zip.Open(&memory, TZipMode::Read);
    EXPECT_EQ(zvtest::Raised([&] { zip.Read(0, out); }), "zip entry \"big.bin\" larger than the inflate limit");
    TZipFile::SetInflateLimit(limit);
}

TEST_F(ZipTest, NewArchiveGetsItsEndRecordAndForeignFilesRecoverEmpty)
{
    fmx::TMemoryStream memory;
    TZipFile zip;
    zip.Open(&memory, TZipMode::ReadWrite);
    zip.Close();
    // An end record without comment takes 22 bytes, and an empty archive consists of nothing else.
    EXPECT_EQ(memory.Size(), 22);
    zip.Open(&memory, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
    EXPECT_TRUE(zip.FileNames().empty());
    zip.Close();

    fmx::TMemoryStream text;
    text.WriteBuffer("not an archive at all", 21);
    // The 21 bytes are one short of an end record. Opening them raises nothing: it counts as a
    // recovery that found no entries.
    zip.Open(&text, TZipMode::Read);
    EXPECT_TRUE(zip.Recovered());
    EXPECT_TRUE(zip.FileNames().empty());
}

} // namespace

// ---- Recovery: sizes, descriptors, work, the entry limit ----------------------------------

namespace {

// A stream holding the bytes.
struct TBytesStream : fmx::TMemoryStream {
    // The position is left behind the last byte, and tests hand the stream over like that, so Open
    // may not count on a rewound stream.
    explicit TBytesStream(const std::vector<std::uint8_t>& ABytes)
    {
        WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    }
};

} // namespace

TEST_F(ZipTest, RecoveryTakesTheSizeTheDeflateStreamTook)
{
    fmx::TMemoryStream memory;
    {
        TZipFile zip;
        zip.Open(&memory, TZipMode::ReadWrite);
        for (const auto& [name, text] : Entries)
            Add(zip, name, text);
        zip.Close();
    }
    std::vector<TZipHeader> headers;
    std::uint32_t end = 0;
    {
        TZipFile zip;
        zip.Open(&memory, TZipMode::Read);
        headers = zip.Headers();
        end = zip.EndOfData();
    }
    // The local headers of the first and the last entry claim 10 bytes more than their streams
    // take, the middle one 10 fewer; the directory is gone.
    std::vector<std::uint8_t> bytes = memory.Bytes();
    // Cutting at the end of the data removes directory and end record, which leaves the local
    // headers as the only source for the list.
    bytes.resize(end);
    const int changes[] = {10, -10, 10};
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // The compressed size stands behind signature, version, flags, method, time and checksum:
        // 4 + 2 + 2 + 2 + 4 + 4 = 18 bytes into the local header.
        const std::size_t field = headers[i].LocalHeaderOffset + 18;
        // The cast turns -10 into 4294967286, and the unsigned addition wraps around, so the sum
        // is the size less 10.
        const std::uint32_t claimed = headers[i].CompressedSize + static_cast<std::uint32_t>(changes[i]);
        // memcpy, because the field may lie at an odd address. It writes the byte order of the
        // host, which has to be little-endian to match the zip format.
        std::memcpy(&bytes[field], &claimed, 4);
    }
    const std::string path = Path("sizes.zip");
    WriteBytes(path, bytes);
    fmx::TFileStream file(path, fmx::TFileMode::OpenReadWrite);
    TZipFile zip;
    zip.Open(&file, TZipMode::ReadWrite);
    ASSERT_TRUE(zip.Recovered());
    ASSERT_EQ(zip.Headers().size(), headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(zip.Headers()[i].CompressedSize, headers[i].CompressedSize) << i;
        EXPECT_EQ(ReadText(zip, Entries[i].first), Entries[i].second);
    }
    // The last header claims data beyond the end of the file. The end of data must still be where
    // that entry's stream stopped, since the entry added next is expected to leave the others
    // whole.
    EXPECT_EQ(zip.EndOfData(), end);
    // The directory the next save writes describes the entries as they are.
    Add(zip, "added.txt", "added");
    zip.Close();
    // Python goes by the new directory, so a false size copied from a local header would show
    // here. Three recovered entries and the added one make four.
    EXPECT_EQ(Python(path, "z = zipfile.ZipFile(path)\nprint(z.testzip(), len(z.infolist()))"), "None 4\n");
    zip.Open(&file, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
}

TEST_F(ZipTest, RecoveryChecksDataDescriptors)
{
    // Python writes descriptors (with their signature) when it cannot seek back.
    const std::string path = Path("described.zip");
    ASSERT_EQ(Python(path, R"(
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(path, 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('one.txt', b'one ' * 1000)
        z.writestr('two.txt', b'two ' * 1000)
print(all(i.flag_bits & 8 for i in zipfile.ZipFile(path).infolist()))
)"),
              "True\n");
    std::vector<std::uint8_t> bytes = FileBytes(path);
    TZipFile sound;
    TBytesStream whole(bytes);
    sound.Open(&whole, TZipMode::Read);
    const std::vector<TZipHeader> headers = sound.Headers();
    // Again only the directory goes; both entries with their descriptors stay.
    bytes.resize(sound.EndOfData());
    sound.Close();

    TBytesStream cut(bytes);
    TZipFile zip;
    zip.Open(&cut, TZipMode::Read);
    EXPECT_TRUE(zip.Recovered());
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"one.txt", "two.txt"}));
    std::string two;
    for (int i = 0; i < 1000; ++i)
        two += "two ";
    EXPECT_EQ(ReadText(zip, "two.txt"), two);
    zip.Close();

    // The first descriptor's compressed size one more than the stream took: that entry goes.
    const std::size_t descriptor = headers[1].LocalHeaderOffset - 16;
    // The signature starts with the letter P, 0x50, so this check makes sure that the offset
    // worked out above really hits a descriptor.
    ASSERT_EQ(bytes[descriptor], 0x50);
    bytes[descriptor + 8] = static_cast<std::uint8_t>(bytes[descriptor + 8] + 1);
    TBytesStream wrong(bytes);
    zip.Open(&wrong, TZipMode::Read);
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"two.txt"}));
}

TEST_F(ZipTest, RecoveryWorkStaysInProportionToTheArchive)
{
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
    } rows[] = {
        {"90 KB, data descriptors announced", HeadersInsideEachOthersData(90 * 1024, true)},
        {"1 MB, sizes in the headers", HeadersInsideEachOthersData(1024 * 1024, false)},
    };
    // One unit is a header of 31 bytes and 5 bytes of block header, so the 92160 bytes of the
    // first row hold 2560 headers. Inflating the rest of the file for each would come to about
    // 2560 * 92160 / 2, or 118 million bytes; the bound below allows under 10 million.
    for (const auto& row : rows) {
        TBytesStream memory(row.Bytes);
        zvtest::TLogCapture log;
        TZipFile zip;
        zip.Open(&memory, TZipMode::Read);
        EXPECT_TRUE(zip.Recovered()) << row.Name;
        EXPECT_TRUE(zip.FileNames().empty()) << row.Name;
        // Scanned each header anew, the data would cost the square of the header count.
        const std::uint64_t size = row.Bytes.size();
        const TZipRecoveryWork& work = zip.RecoveryWork();
        EXPECT_LE(work.BytesChecked + work.BytesInflated, 9 * 1024 * 1024 + 4 * size) << row.Name;
        // Reading is bounded separately, at three passes over the archive plus 1 MiB, so that
        // repeated reads cannot hide behind a low count of inflated bytes.
        EXPECT_LE(work.BytesRead, 3 * size + 1024 * 1024) << row.Name;
    }
}

TEST_F(ZipTest, AtMost65534EntriesAndNamesFoundByIndex)
{
    // 65,535 stored entries of distinct names, then "e0" again: no directory.
    std::vector<std::uint8_t> bytes;
    const auto name = [](std::size_t AIndex) { return "e" + std::to_string(AIndex); };
    // Stored entries without data need a checksum and sizes of 0, so each header is a whole, valid
    // entry. The names run from e0 to e65534, and the last of them is the one over the limit.
    for (std::size_t i = 0; i < 65535; ++i)
        PutLocalHeader(bytes, name(i), 0, 0, 0, 0, 0);
    {
        TBytesStream memory(bytes);
        zvtest::TLogCapture log;
        TZipFile zip;
        zip.Open(&memory, TZipMode::Read);
        EXPECT_TRUE(zip.Recovered());
        EXPECT_EQ(zip.FileNames().size(), 65534u);
        EXPECT_TRUE(log.Contains("zip entry \"e65534\" beyond 65534 entries - dropped"));
        // At most two passes over the archive, however many entries it has.
        EXPECT_LE(zip.RecoveryWork().BytesRead, 2 * bytes.size());
    }

    // Of two entries of one name the later is kept, where it stands.
    std::vector<std::uint8_t> twice;
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("new"), 3));
    // Both entries named a carry the right checksum for their data, so the first is dropped for
    // its name and not as damaged.
    PutLocalHeader(twice, "a", 0, 0, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("old"), 3)), 3,
                   3);
    twice.insert(twice.end(), {'o', 'l', 'd'});
    PutLocalHeader(twice, "b", 0, 0, 0, 0, 0);
    PutLocalHeader(twice, "a", 0, 0, crc, 3, 3);
    twice.insert(twice.end(), {'n', 'e', 'w'});
    TBytesStream memory(twice);
    zvtest::TLogCapture log;
    TZipFile zip;
    zip.Open(&memory, TZipMode::ReadWrite);
    // The kept entry stands behind b, at its own place in the file; it does not take over the
    // place of the first.
    EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ReadText(zip, "a"), "new");
    EXPECT_TRUE(log.Contains("zip entry \"a\" found twice - the later kept"));
    zip.Close();

    // A directory of 65,534 entries opens; a 65,535th is refused, as its count would say ZIP64.
    fmx::TMemoryStream full;
    {
        TBytesStream scanned(bytes);
        TZipFile damaged;
        // Recovering the same bytes again drops the last entry once more, so the copy has exactly
        // 65534 entries, the most allowed.
        damaged.Open(&scanned, TZipMode::Read);
        damaged.WriteSoundArchive(full);
    }
    zip.Open(&full, TZipMode::ReadWrite);
    EXPECT_FALSE(zip.Recovered());
    EXPECT_EQ(zip.FileNames().size(), 65534u);
    EXPECT_EQ(zvtest::Raised([&] { Add(zip, "one more", "x"); }),
              "zip archive of more than 65534 entries not supported");
    // Deleting one entry makes room for one. It also shows that the refused addition left the
    // archive open and usable.
    DeleteZipEntry(zip, "e0");
    Add(zip, "one more", "x");
    zip.Close();
    zip.Open(&full, TZipMode::Read);
    EXPECT_FALSE(zip.Recovered());
    EXPECT_EQ(zip.FileNames().size(), 65534u);
    EXPECT_EQ(ReadText(zip, "one more"), "x");
}
