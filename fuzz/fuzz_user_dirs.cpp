// The desktop's user-dirs file read for each folder kind, under a home and without one. A folder
// found is absolute and ends with "/"; without a home, a folder found is one the file names
// absolutely, so the same text under a home finds a folder too.
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform.Folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view kind : {"DOWNLOAD", "DOCUMENTS", "PUBLICSHARE"}) {
        const std::string withHome = platform::ParseUserDirs(text, kind, "/home/user");
        const std::string withoutHome = platform::ParseUserDirs(text, kind, "");
        for (const std::string& folder : {withHome, withoutHome})
            if (!folder.empty() && (folder.front() != '/' || folder.back() != '/'))
                std::abort();
        if (!withoutHome.empty() && withHome.empty())
            std::abort();
    }
    return 0;
}
