// Runs a fuzz target over files without libFuzzer, so that the ordinary sanitized test build
// (g++) checks every target against its seed corpus and its saved reproducers.
// Usage: <program> <file or folder>...
// With ZV_REPLAY_SHARDS=N and ZV_REPLAY_SHARD=I (0 to N - 1) it replays the I-th of every N
// inputs of the sorted list (ctest splits a long replay so).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    const char* shards = std::getenv("ZV_REPLAY_SHARDS");
    const char* shard = std::getenv("ZV_REPLAY_SHARD");
    const std::size_t count = shards ? std::max(std::strtoul(shards, nullptr, 10), 1ul) : 1;
    const std::size_t index = shard ? std::strtoul(shard, nullptr, 10) : 0;
    std::size_t replayed = 0;
    for (std::size_t i = index; i < files.size(); i += count) {
        const std::filesystem::path& file = files[i];
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's size, so that the sanitizer sees a read past its end.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++replayed;
    }
    std::printf("%zu inputs replayed\n", replayed);
    return files.empty() ? 1 : 0;
}
