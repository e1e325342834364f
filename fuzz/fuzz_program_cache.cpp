// Program binary cache entries: the bytes read as an entry of the key they carry (so that the
// fuzzer gets past the key), and once more from a file through the cache's own loader. A
// parsed entry written again gives the same bytes, and the file read gives the same binary.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Zorvane.Context.ProgramCache.h"

using namespace zorvane;

namespace {

// The cache folder of this run (made once, under the temporary folder).
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-fuzz-programs-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        ::setenv("ZORVANE_PROGRAM_CACHE", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TProgramDigest key{};
    if (size >= 8 + key.size())
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = data[8 + i];
    const std::optional<TProgramBinary> parsed = ParseProgramCacheEntry(bytes, key);
    if (parsed && ProgramCacheEntryBytes(key, *parsed) != bytes)
        std::abort();

    Folder();
    const std::string name = ProgramCacheFileName(key);
    {
        std::ofstream file(name, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const std::optional<TProgramBinary> loaded = LoadCachedProgram(key);
    std::filesystem::remove(name);
    if (loaded.has_value() != parsed.has_value())
        std::abort();
    if (loaded && (loaded->Format != parsed->Format || loaded->Data != parsed->Data))
        std::abort();
    return 0;
}
