#include "Zorvane3D.Program.h"

#include "Fmx.Exceptions.h"
#include "Raised.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(ProgramOptions, FramesAndScreenshot)
{
    const demo::TProgramOptions none = demo::ParseOptions({});
    EXPECT_EQ(none.Frames, 0);
    EXPECT_EQ(none.Screenshot, "");
    const demo::TProgramOptions both = demo::ParseOptions(Args{"--screenshot", "out.png", "--frames", "12"});
    EXPECT_EQ(both.Frames, 12);
    EXPECT_EQ(both.Screenshot, "out.png");
    EXPECT_FALSE(both.ReportShown);
    EXPECT_TRUE(demo::ParseOptions(Args{"--frames", "1", "--report-shown"}).ReportShown);
    EXPECT_FALSE(both.ReportResizes);
    EXPECT_TRUE(demo::ParseOptions(Args{"--report-resizes"}).ReportResizes);
    EXPECT_TRUE(demo::ParseOptions(Args{"--help"}).Help);
    // --help is answered whatever else is given, mistakes before or after it too.
    EXPECT_TRUE(demo::ParseOptions(Args{"--frames", "0", "--bogus", "-h", "--screenshot"}).Help);
    const demo::TProgramOptions check = demo::ParseOptions(Args{"--check-options", "--frames", "2"});
    EXPECT_TRUE(check.CheckOptions);
    EXPECT_FALSE(check.Help);
    // The "=" form, and the last of an option given twice (a script's default put before the
    // user's options gives way to them).
    const demo::TProgramOptions joined =
        demo::ParseOptions(Args{"--frames=3", "--screenshot=a=b.png", "--frames", "60", "--frames=7"});
    EXPECT_EQ(joined.Frames, 7);
    EXPECT_EQ(joined.Screenshot, "a=b.png");
    // Every extension an encoder writes, in either case.
    for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.bmp", "e.Tga", "f/g.h.PNG"})
        EXPECT_EQ(demo::ParseOptions(Args{"--screenshot", name}).Screenshot, name);
}

TEST(ProgramOptions, BadArgumentsAreRefusedWithTheirReason)
{
    const struct {
        Args Arguments;
        const char* Message;
    } cases[] = {
        {{"--frames"}, "--frames needs a value"},
        {{"--frames", "0"}, "--frames needs a whole number above 0, not \"0\""},
        {{"--frames", "3x"}, "--frames needs a whole number above 0, not \"3x\""},
        {{"--frames", "99999999999"}, "--frames needs a whole number above 0, not \"99999999999\""},
        {{"--frames="}, "--frames needs a whole number above 0, not \"\""},
        {{"--screenshot"}, "--screenshot needs a value"},
        {{"--screenshot", ""}, "--screenshot needs a file name, not \"\""},
        {{"--screenshot="}, "--screenshot needs a file name, not \"\""},
        // The extension is part of the value: a name without one an encoder writes is mistaken.
        {{"--screenshot", "shot.gif"},
         "--screenshot needs a file name ending in .png, .jpg, .jpeg, .bmp or .tga, not \"shot.gif\""},
        {{"--screenshot=shot"},
         "--screenshot needs a file name ending in .png, .jpg, .jpeg, .bmp or .tga, not \"shot\""},
        {{"--screenshot", "shots.png/shot"},
         "--screenshot needs a file name ending in .png, .jpg, .jpeg, .bmp or .tga, not \"shots.png/shot\""},
        {{"--frames", "2", "--screenshot", "shot.png.txt", "--frames", "0"},
         "--screenshot needs a file name ending in .png, .jpg, .jpeg, .bmp or .tga, not \"shot.png.txt\""},
        {{"--report-shown=yes"}, "--report-shown takes no value"},
        {{"--report-resizes=1"}, "--report-resizes takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--check-options=yes"}, "--check-options takes no value"},
        // An option's value is the next argument, whatever it looks like.
        {{"--frames", "--check-options"}, "--frames needs a whole number above 0, not \"--check-options\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--frame=3"}, "unknown option \"--frame=3\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zvtest::Raised<fmx::EArgumentException>([&] { demo::ParseOptions(c.Arguments); }), c.Message);
}

// Every option a user gives is described by --help, and every variable the program reads; the
// tests' hook stays out of it.
TEST(ProgramOptions, HelpDescribesEveryOptionAndVariable)
{
    const std::string help = demo::SHelp;
    for (const char* text :
         {"--frames N", "--screenshot FILE", "--check-options", "--help", "--frames=N", "DISPLAY",
          "ZORVANE_PROGRAM_CACHE", "XDG_CACHE_HOME", "XDG_STATE_HOME", "RESOURCE_NAME", "build/demo.log"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(help.find("--report-shown"), std::string::npos);
    EXPECT_EQ(help.find("--report-resizes"), std::string::npos);
    EXPECT_EQ(help.rfind(demo::SUsage, 0), 0u) << "the text begins with the usage line";
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The screenshot's file is checked before anything is rendered, with the reason in the message;
// a file that can be written is left as it was, and nothing is left behind in its folder.
TEST(ProgramOptions, TheScreenshotFileIsCheckedWithTheReason)
{
    std::string pattern = (fs::temp_directory_path() / "zv-screenshot-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    std::ofstream(folder / "old.png") << "kept";
    std::ofstream(folder / "file") << "x";
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    const std::string prefix = "cannot write the screenshot to \"";
    const struct {
        std::string File;
        std::string Reason; // empty: accepted
    } cases[] = {
        {(folder / "new.png").string(), ""},
        {(folder / "old.png").string(), ""},
        {(folder / "shot.JPG").string(), ""},
        {folder.string(), "it is a folder"},
        {(folder / "fifo.png").string(), "it is not a regular file"},
        {(folder / "missing" / "shot.png").string(),
         "the folder \"" + (folder / "missing").string() + "\": No such file or directory"},
        {(folder / "file" / "shot.png").string(), "Not a directory"},
        // A folder that takes no new file, for any user.
        {"/sys/shot.png", "the folder \"/sys\": Permission denied"},
        // A folder that exists but makes no files says so, not that it is missing.
        {"/proc/shot.png", "the folder \"/proc\" takes no new files"},
        {"/dev/null", "it is not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string error = zvtest::Raised<demo::EScreenshotError>([&] { demo::CheckScreenshotFile(c.File); });
        EXPECT_EQ(error, c.Reason.empty() ? "(nothing raised)" : prefix + c.File + "\": " + c.Reason) << c.File;
    }
    EXPECT_EQ(ReadFile(folder / "old.png"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    fs::remove_all(folder);
}

// A display name no X server answers on this machine: the first number from 900 without a
// server's socket or lock file.
std::string UnusedDisplay()
{
    for (int number = 900;; ++number)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return ":" + std::to_string(number);
}

// Without a display the program would show nothing (and, without --frames, never end): it
// refuses to start, saying why.
TEST(ProgramOptions, NoDisplayIsRefusedWithTheReason)
{
    const char* given = std::getenv("DISPLAY");
    const std::string saved = given != nullptr ? given : "";
    const std::string unused = UnusedDisplay();
    const struct {
        const char* Display; // nullptr: unset
        std::string Message;
    } cases[] = {
        {nullptr, "cannot show the window: DISPLAY is not set"},
        {"", "cannot show the window: DISPLAY is not set"},
        {unused.c_str(), "cannot show the window: no X server answers at the display \"" + unused + "\" (DISPLAY)"},
    };
    for (const auto& c : cases) {
        if (c.Display != nullptr)
            ::setenv("DISPLAY", c.Display, 1);
        else
            ::unsetenv("DISPLAY");
        EXPECT_EQ(zvtest::Raised<demo::EDisplayError>([] { demo::CheckDisplay(); }), c.Message);
    }
    if (given != nullptr) {
        ::setenv("DISPLAY", saved.c_str(), 1);
        EXPECT_EQ(zvtest::Raised<demo::EDisplayError>([] { demo::CheckDisplay(); }), "(nothing raised)");
    } else {
        ::unsetenv("DISPLAY");
    }
}

} // namespace
