#include "HangWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

int main(int argc, char** argv)
{
    // A report asked for in a folder (GTEST_OUTPUT=json:FOLDER/, as docs/testing.md times the
    // suite's entries with) goes to a file of this process's own, named after the program, its
    // shard and the process: the shards of one program, and the processes they start, run at
    // once and would otherwise take one name. gtest takes the name as it starts.
    if (const std::string output = GTEST_FLAG_GET(output); !output.empty() && output.back() == '/') {
        const char* shard = std::getenv("GTEST_SHARD_INDEX");
        GTEST_FLAG_SET(output, output + std::filesystem::path(argv[0]).filename().string() + "-" +
                                   (shard ? shard : "part") + "-" + std::to_string(::getpid()) + "." +
                                   output.substr(0, output.find(':')));
    }
    ::testing::InitGoogleTest(&argc, argv);
    zvtest::WatchForHangs();
    // The caches of a test run go to a folder of the process's own, never the user's: program
    // binaries (ZORVANE_PROGRAM_CACHE) and Mesa's shader cache, which keeps the code the driver
    // generates for a program. Tests make their materials anew, test after test, from the same
    // texts: with both caches the process compiles each program once, where without them every
    // viewport's first frames compiled all of its programs again (most of a GL test's time). A
    // process the run starts (a death-test child, the program) inherits the folders; a setting
    // given (MESA_SHADER_CACHE_DISABLE=true among them) is kept.
    std::string folder;
    const bool programsGiven = std::getenv("ZORVANE_PROGRAM_CACHE") != nullptr;
    const bool shadersGiven = std::getenv("MESA_SHADER_CACHE_DIR") != nullptr;
    if (!programsGiven || !shadersGiven) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-caches-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            folder = pattern;
        if (!programsGiven)
            ::setenv("ZORVANE_PROGRAM_CACHE", folder.empty() ? "off" : (folder + "/programs").c_str(), 1);
        if (!shadersGiven && folder.empty())
            ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        else if (!shadersGiven)
            ::setenv("MESA_SHADER_CACHE_DIR", (folder + "/mesa").c_str(), 1);
    }
    const int result = RUN_ALL_TESTS();
    zvtest::WaitForHangReport();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    return result;
}
