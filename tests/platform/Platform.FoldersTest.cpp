#include "Platform.Folders.h"

#include "Fmx.Exceptions.h"
#include "ScopedState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zvtest::TScopedEnvironment;

namespace {

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRoot = fs::temp_directory_path() / ("zv-folders-" + std::to_string(::getpid()));
        fs::remove_all(FRoot);
        fs::create_directories(FRoot);
    }
    void TearDown() override { fs::remove_all(FRoot); }

    static unsigned Mode(const fs::path& APath)
    {
        struct stat status {};
        ::lstat(APath.c_str(), &status);
        return status.st_mode & 0777u;
    }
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
        EXPECT_EQ(platform::UserStateFolder(), "");
    }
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
    EXPECT_EQ(Content(target), "keep");
    // No folder at all is an error too, not a file somewhere else.
    EXPECT_THROW(platform::WritePrivateFile((FRoot / "missing" / "report.log").string(), "x"), fmx::EOSError);
}

} // namespace
