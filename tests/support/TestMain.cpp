#include "HangWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zvtest::WatchForHangs();
    // Program binaries a test run keeps go to a folder of its own, never the user's cache; a
    // process the run starts (a death-test child, the program) inherits the folder.
    std::string folder;
    if (!std::getenv("ZORVANE_PROGRAM_CACHE")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-programs-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            folder = pattern;
            ::setenv("ZORVANE_PROGRAM_CACHE", folder.c_str(), 1);
        } else {
            ::setenv("ZORVANE_PROGRAM_CACHE", "off", 1);
        }
    }
    const int result = RUN_ALL_TESTS();
    zvtest::WaitForHangReport();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    return result;
}
