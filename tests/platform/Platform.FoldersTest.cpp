/*
 * Checks how the platform layer finds the user's folders and writes private files, using a folder
 * tree built under the temporary directory. Each lookup test lays out files and sets environment
 * variables, then compares the returned path, which ends in a slash when a folder is found. The
 * TScopedEnvironment objects act for the block they stand in, so they are declared before the
 * lookup and must outlive it. The private file tests look at content and permission bits instead.
 */
#include "Platform.Folders.h"

#include "Fmx.Exceptions.h"
#include "HangWatch.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zvtest::TScopedEnvironment;

namespace {

// The process id in the folder's name keeps test processes running side by side apart. SetUp also
// removes the folder first, since a run that was cut short may have left one under the same id.
class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRoot = fs::temp_directory_path() / ("zv-folders-" + std::to_string(::getpid()));
        fs::remove_all(FRoot);
        fs::create_directories(FRoot);
    }
    void TearDown() override { fs::remove_all(FRoot); }

    // Uses lstat, so a link would give its own mode and not its target's. The mask drops the file
    // type: 0100600 becomes 0600. For a missing path the zeroed struct gives 0, which matches none
    // of the expected modes.
    static unsigned Mode(const fs::path& APath)
    {
        struct stat status {};
        ::lstat(APath.c_str(), &status);
        return status.st_mode & 0777u;
    }
    // Reads in binary so that line ends are compared as written. A file that cannot be opened
    // gives the same empty string as an empty file.
    static std::string Content(const fs::path& APath)
    {
        std::ifstream file(APath, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path FRoot;
};

TEST_F(FoldersTest, StateFolderComesFromTheEnvironment)
{
    {
        TScopedEnvironment state("XDG_STATE_HOME", (FRoot / "state").string());
        // The folder does not exist before this call, so the two checks below show that the lookup
        // itself makes it, open to its owner alone.
        EXPECT_EQ(platform::UserStateFolder(), (FRoot / "state").string() + "/");
        EXPECT_TRUE(fs::is_directory(FRoot / "state"));
        EXPECT_EQ(Mode(FRoot / "state"), 0700u);
    }
    {
        // A relative folder is no answer: the home directory's state folder is.
        TScopedEnvironment state("XDG_STATE_HOME", "relative/state");
        TScopedEnvironment home("HOME", (FRoot / "home").string());
        EXPECT_EQ(platform::UserStateFolder(), (FRoot / "home" / ".local" / "state").string() + "/");
    }
    {
        TScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
        TScopedEnvironment home("HOME", std::nullopt);
        // With neither variable set the answer is an empty string, not a path built on an empty
        // home.
        EXPECT_EQ(platform::UserStateFolder(), "");
    }
}

// The user's folders as the desktop keeps them (often localised) in the user-dirs file, then
// the variables, then the folders under home where they exist; Downloads falls back on the
// documents folder.
TEST_F(FoldersTest, UsersFoldersFollowTheUserDirsFileThenTheVariables)
{
    using platform::TSpecialFolder;
    const std::string home = (FRoot / "home").string();
    const std::string config = (FRoot / "config").string();
    struct TCase {
        const char* Name;
        std::string File; // "" for none
        // nullopt leaves the variable unset.
        std::optional<std::string> DownloadVariable;
        bool HomeDownloads; // ~/Downloads exists
        std::string Downloads, Documents;
    };
    // The first case also has a variable and ~/Downloads, so it shows the file winning over both.
    // In the second the later line wins and \" inside the quotes becomes a plain quote. In the
    // third the three lines are refused one by one, which leaves the variable. No case creates
    // ~/Documents, yet it is still the expected answer, unlike ~/Downloads, which must exist.
    const std::vector<TCase> cases = {
        {"a localised folder under home",
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/elsewhere", true, home + "/Herunterladen/", home + "/Dokumente/"},
        {"an absolute folder, escapes, blanks and the last line of a kind",
         "  XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/srv/my \\\"files\\\"\"\n", std::nullopt, false,
         "/srv/my \"files\"/", home + "/Documents/"},
        {"unquoted, relative and unclosed values are no answer",
         "XDG_DOWNLOAD_DIR=$HOME/a\nXDG_DOWNLOAD_DIR=\"b/c\"\nXDG_DOWNLOAD_DIR=\"/d\n", "/from/variable", false,
         "/from/variable/", home + "/Documents/"},
        {"without a file: the variable", "", "/from/variable", true, "/from/variable/", home + "/Documents/"},
        {"without a file or variable: ~/Downloads where it exists", "", std::nullopt, true, home + "/Downloads/",
         home + "/Documents/"},
        {"without any: the documents folder", "", std::nullopt, false, home + "/Documents/", home + "/Documents/"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts each case from nothing, or the user-dirs file and ~/Downloads of the case before
        // would answer for this one.
        fs::remove_all(FRoot);
        fs::create_directories(config);
        fs::create_directories(home);
        if (c.HomeDownloads)
            fs::create_directories(home + "/Downloads");
        if (!c.File.empty())
            std::ofstream(config + "/user-dirs.dirs") << c.File;
        TScopedEnvironment homeVariable("HOME", home);
        TScopedEnvironment configVariable("XDG_CONFIG_HOME", config);
        TScopedEnvironment download("XDG_DOWNLOAD_DIR", c.DownloadVariable);
        // Unset in every case, so that a value from the session running the tests cannot stand in
        // for the file or the home folder.
        TScopedEnvironment documents("XDG_DOCUMENTS_DIR", std::nullopt);
        EXPECT_EQ(platform::SpecialFolder(TSpecialFolder::Downloads), c.Downloads);
        EXPECT_EQ(platform::SpecialFolder(TSpecialFolder::Documents), c.Documents);
    }
    // Without $XDG_CONFIG_HOME the file is ~/.config/user-dirs.dirs.
    fs::create_directories(home + "/.config");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // lookup. The accented name must come back unchanged.
    std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n";
    TScopedEnvironment homeVariable("HOME", home);
    TScopedEnvironment configVariable("XDG_CONFIG_HOME", std::nullopt);
    TScopedEnvironment download("XDG_DOWNLOAD_DIR", std::nullopt);
    EXPECT_EQ(platform::SpecialFolder(TSpecialFolder::Downloads), home + "/T\u00e9l\u00e9chargements/");
}

// Something other than a regular file of a sane size where the user-dirs file belongs counts
// as no file: the lookup neither throws, nor waits on a FIFO, nor reads a device without end.
TEST_F(FoldersTest, UserDirsFileThatIsNoRegularFileCountsAsNone)
{
    using platform::TSpecialFolder;
    const std::string home = (FRoot / "home").string();
    const fs::path file = FRoot / "config" / "user-dirs.dirs";
    const std::string line = "XDG_DOWNLOAD_DIR=\"/from/file\"\n";
    struct TCase {
        const char* Name;
        // A plain function pointer, so the lambdas below cannot capture and get the path and the
        // line as arguments.
        void (*Make)(const fs::path& AFile, const std::string& ALine);
    };
    const TCase cases[] = {
        {"a folder", [](const fs::path& AFile, const std::string&) { fs::create_directories(AFile); }},
        {"a FIFO", [](const fs::path& AFile, const std::string&) { ASSERT_EQ(::mkfifo(AFile.c_str(), 0600), 0); }},
        {"a link to an endless device",
         [](const fs::path& AFile, const std::string&) { fs::create_symlink("/dev/zero", AFile); }},
        {"a file past 64 KiB",
         [](const fs::path& AFile, const std::string& ALine) {
             // The valid line comes first, so reading only the start of the file would give
             // /from/file and fail the test. The size is 30 + 65536 + 1 = 65567 bytes, just past
             // the limit.
             std::ofstream(AFile) << ALine << std::string(64 * 1024, '#') << "\n";
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the link of an earlier case itself, not the device it points to.
        fs::remove_all(FRoot);
        fs::create_directories(file.parent_path());
        fs::create_directories(home);
        c.Make(file, line);
        TScopedEnvironment homeVariable("HOME", home);
        TScopedEnvironment configVariable("XDG_CONFIG_HOME", file.parent_path().string());
        // The expected fallback: getting this value back shows that the file was passed over.
        TScopedEnvironment download("XDG_DOWNLOAD_DIR", "/from/variable");
        // On a thread, so that a lookup waiting on the FIFO fails the test: a writer opened and
        // closed then lets it end.
        std::promise<std::string> found;
        std::future<std::string> folder = found.get_future();
        // An exception leaving a thread would end the whole process, so it is turned into text
        // that fails the comparison below.
        std::thread lookup([&found] {
            try {
                found.set_value(platform::SpecialFolder(TSpecialFolder::Downloads));
            } catch (const std::exception& error) {
                found.set_value(std::string("threw: ") + error.what());
            }
        });
        const bool answered = folder.wait_for(zvtest::AnswerLimit()) == std::future_status::ready;
        // EXPECT and not ASSERT: returning here would destroy a thread not yet joined, which ends
        // the process.
        EXPECT_TRUE(answered) << "the lookup waits";
        // O_NONBLOCK keeps this open from waiting in turn when the FIFO has no reader.
        if (!answered)
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
        // Joined before the pass ends, because the lookup reads the variables set above and the
        // thread refers to the promise.
        lookup.join();
        EXPECT_EQ(folder.get(), "/from/variable/");
    }
    // A link to a regular file is read like the file.
    fs::remove_all(FRoot);
    fs::create_directories(file.parent_path());
    std::ofstream(FRoot / "real.dirs") << line;
    fs::create_symlink(FRoot / "real.dirs", file);
    TScopedEnvironment homeVariable("HOME", home);
    TScopedEnvironment configVariable("XDG_CONFIG_HOME", file.parent_path().string());
    TScopedEnvironment download("XDG_DOWNLOAD_DIR", "/from/variable");
    // The variable is set here too, so this answer can only come from the linked file.
    EXPECT_EQ(platform::SpecialFolder(TSpecialFolder::Downloads), "/from/file/");
}

TEST_F(FoldersTest, PrivateFileIsReplacedAndTheUsersAlone)
{
    const fs::path file = FRoot / "report.log";
    platform::WritePrivateFile(file.string(), "first line\r\nsecond line\r\n");
    EXPECT_EQ(Content(file), "first line\r\nsecond line\r\n");
    EXPECT_EQ(Mode(file), 0600u);

    // An earlier file is cut to the new text and made private, whatever its mode was.
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Shorter than the 25 bytes already there, so a file that was overwritten without being cut
    // would show the old tail.
    platform::WritePrivateFile(file.string(), "short");
    EXPECT_EQ(Content(file), "short");
    EXPECT_EQ(Mode(file), 0600u);
}

TEST_F(FoldersTest, PrivateFileDoesNotFollowALink)
{
    const fs::path target = FRoot / "target.txt";
    {
        std::ofstream(target) << "keep";
    }
    const fs::path link = FRoot / "report.log";
    fs::create_symlink(target, link);
    EXPECT_THROW(platform::WritePrivateFile(link.string(), "overwritten"), fmx::EOSError);
    // The throw alone is not enough: a target emptied before the link was refused would show here.
    EXPECT_EQ(Content(target), "keep");
    // No folder at all is an error too, not a file somewhere else.
    EXPECT_THROW(platform::WritePrivateFile((FRoot / "missing" / "report.log").string(), "x"), fmx::EOSError);
}

} // namespace
