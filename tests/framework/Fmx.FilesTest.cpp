/*
 * Checks the file name helpers, URL coding and file streams. The name and URL tests are pure
 * string work driven by tables or literal pairs. The stream test writes a real file in the
 * temporary folder, reads it back, deletes it and then uses the missing name to provoke open
 * errors.
 */
#include "Fmx.Files.h"
#include "Fmx.NetEncoding.h"
#include "Fmx.Streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "Fmx.Exceptions.h"

using namespace fmx;

namespace {

struct TNameCase {
    const char* Name;
    const char* FileName;
    const char* Path;
    const char* Ext;
};

TEST(FileNamesTest, SplitOnBothDelimiters)
{
    // The path keeps its last delimiter, so path plus file name gives the input again. Only the
    // last dot of the file name starts the extension: x.tar.gz yields .gz, and the dot in dir.v2
    // does not count.
    const TNameCase cases[] = {
        {"C:\\t\\a.png", "a.png", "C:\\t\\", ".png"},
        {"/models/x.tar.gz", "x.tar.gz", "/models/", ".gz"},
        {"textures\\sub/wood.JPG", "wood.JPG", "textures\\sub/", ".JPG"},
        {"a.png", "a.png", "", ".png"},
        {"dir.v2/noext", "noext", "dir.v2/", ""},
        {"", "", "", ""},
    };
    for (const TNameCase& c : cases) {
        EXPECT_EQ(ExtractFileName(c.Name), c.FileName) << c.Name;
        EXPECT_EQ(ExtractFilePath(c.Name), c.Path) << c.Name;
        EXPECT_EQ(ExtractFileExt(c.Name), c.Ext) << c.Name;
    }
    EXPECT_EQ(IncludeTrailingPathDelimiter("/m"), "/m/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\m\\"), "C:\\m\\");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");

    // A digit is no drive letter, so 1:/x/ is relative, while d: alone is already rooted.
    for (const char* relative : {"", "textures/", "t\\", "1:/x/"})
        EXPECT_TRUE(IsRelativePath(relative)) << relative;
    for (const char* rooted : {"/m/", "\\m\\", "C:\\t\\", "d:"})
        EXPECT_FALSE(IsRelativePath(rooted)) << rooted;
}

TEST(URLEncodingTest, KeepsTheSafeCharactersAndCodesTheRestByte)
{
    EXPECT_EQ(URLEncode("C:\\models\\a b.z3d"), "C%3A%5Cmodels%5Ca+b.z3d");
    EXPECT_EQ(URLEncode("AZaz09!$'()*-._@"), "AZaz09!$'()*-._@");
    // Coding works on bytes: the two UTF-8 bytes of one accented letter become two separate
    // escapes.
    EXPECT_EQ(URLEncode("\xC3\xA9/%+~"), "%C3%A9%2F%25%2B%7E");
    EXPECT_EQ(URLDecode("C%3A%5Cmodels%5Ca+b.z3d"), "C:\\models\\a b.z3d");
    // Lower-case hex digits are accepted, and a doubled percent sign decodes to one.
    EXPECT_EQ(URLDecode("%c3%a9%%"), "\xC3\xA9%");
    for (const char* bad : {"%", "a%4", "%G1", "%4x"})
        EXPECT_THROW(URLDecode(bad), EConvertError) << bad;
}

TEST(FileStreamTest, WritesReadsAndRefusesWhatItCannotOpen)
{
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string name =
        (std::filesystem::path(::testing::TempDir()) / ("zv-filestream-" + std::to_string(::getpid()))).string();
    {
        TFileStream out(name, TFileMode::Create);
        out.WriteBuffer("abcdef", 6);
        // Cuts abcdef to abcd. Seeking 3 back from the end later lands on b, so a request for 8
        // bytes returns the 3 that remain.
        out.SetSize(4);
        EXPECT_EQ(out.Size(), 4);
    }
    EXPECT_TRUE(FileExists(name));
    TFileStream in(name, TFileMode::OpenRead);
    // Zero-filled, so the three bytes read are followed by a terminator when made into a string.
    char bytes[8] = {};
    in.Seek(-3, TSeekOrigin::End);
    EXPECT_EQ(in.Read(bytes, 8), 3);
    EXPECT_EQ(std::string(bytes), "bcd");
    EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);
    std::filesystem::remove(name);

    EXPECT_FALSE(FileExists(name));
    EXPECT_FALSE(FileExists(::testing::TempDir())) << "a folder is no file";
    try {
        TFileStream missing(name, TFileMode::OpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + name + "\". No such file or directory");
    }
    EXPECT_THROW(TFileStream(::testing::TempDir(), TFileMode::OpenRead), EFOpenError);
}

} // namespace
