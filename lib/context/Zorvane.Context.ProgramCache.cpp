#include "Zorvane.Context.ProgramCache.h"

#include "Fmx.Log.h"
#include "Platform.Folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane {

namespace {

// ---- SHA-256 -------------------------------------------------------------------------------

constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t RotateRight(std::uint32_t AValue, int ABits) noexcept
{
    return (AValue >> ABits) | (AValue << (32 - ABits));
}

class TSha256 {
public:
    void Add(std::string_view ABytes) noexcept
    {
        for (const char c : ABytes) {
            FBlock[FFill++] = static_cast<std::uint8_t>(c);
            if (FFill == 64) {
                Compress();
                FFill = 0;
            }
        }
        FLength += ABytes.size();
    }

    TProgramDigest Finish() noexcept
    {
        const std::uint64_t bits = FLength * 8;
        const char one = static_cast<char>(0x80);
        Add(std::string_view(&one, 1));
        const char zero = 0;
        while (FFill != 56)
            Add(std::string_view(&zero, 1));
        char length[8];
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<char>(bits >> (56 - 8 * i));
        Add(std::string_view(length, 8));
        TProgramDigest digest{};
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t b = 0; b < 4; ++b)
                digest[i * 4 + b] = static_cast<std::uint8_t>(FState[i] >> (24 - 8 * b));
        return digest;
    }

private:
    void Compress() noexcept
    {
        std::uint32_t w[64];
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = std::uint32_t(FBlock[i * 4]) << 24 | std::uint32_t(FBlock[i * 4 + 1]) << 16 |
                   std::uint32_t(FBlock[i * 4 + 2]) << 8 | std::uint32_t(FBlock[i * 4 + 3]);
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
        std::uint32_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
            const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t t2 = s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        FState[0] += a;
        FState[1] += b;
        FState[2] += c;
        FState[3] += d;
        FState[4] += e;
        FState[5] += f;
        FState[6] += g;
        FState[7] += h;
    }

    std::uint32_t FState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint8_t FBlock[64] = {};
    std::size_t FFill = 0;
    std::uint64_t FLength = 0;
};

// ---- Entry layout --------------------------------------------------------------------------

// "ZVPROGB" and the layout's number; then the key, the format, the binary's length, the
// binary's SHA-256 and the binary. Numbers are little-endian.
constexpr std::string_view EntryMagic{"ZVPROGB1", 8};
constexpr std::size_t KeyOffset = EntryMagic.size();
constexpr std::size_t FormatOffset = KeyOffset + 32;
constexpr std::size_t LengthOffset = FormatOffset + 4;
constexpr std::size_t DigestOffset = LengthOffset + 4;
constexpr std::size_t HeaderSize = DigestOffset + 32;
// Far above any program's binary; a larger file is not an entry of ours.
constexpr std::size_t MaxBinarySize = 64u << 20;

void AppendWord(std::string& AOut, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut += static_cast<char>(AValue >> (8 * i));
}

std::uint32_t ReadWord(std::string_view ABytes, std::size_t AOffset) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<std::uint8_t>(ABytes[AOffset + i])) << (8 * i);
    return value;
}

std::string_view DigestBytes(const TProgramDigest& ADigest) noexcept
{
    return {reinterpret_cast<const char*>(ADigest.data()), ADigest.size()};
}

std::string Hex(const TProgramDigest& ADigest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(ADigest.size() * 2);
    for (const std::uint8_t byte : ADigest) {
        text += Digits[byte >> 4];
        text += Digits[byte & 15];
    }
    return text;
}

std::atomic<std::uint64_t> TemporaryCount{0};

// A relative folder would depend on where the program was started: the default folder serves
// instead, which the log says once for each such setting.
void NoteRelativeSetting(std::string_view ASetting, const std::string& AFolder)
{
    static std::mutex lock;
    static std::string noted;
    const std::lock_guard guard(lock);
    if (noted == ASetting)
        return;
    noted = ASetting;
    fmx::Log::d("<WARNING> ZORVANE_PROGRAM_CACHE \"%s\" is not an absolute path: the programs are kept in \"%s\"",
                std::string(ASetting), AFolder.empty() ? std::string("(no cache folder)") : AFolder);
}

// The content of a file: none when it cannot be opened (there is no entry), no bytes when it is
// not a regular file or larger than AMaxSize. The file is opened without waiting (a FIFO or a
// device put in the folder must not hold up the start) and checked once open, so that what is
// read is what was checked.
std::optional<std::string> ReadRegularFile(const std::string& AName, std::size_t AMaxSize)
{
    const int fd = ::open(AName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && std::uintmax_t(status.st_size) <= AMaxSize) {
        // One byte more than the size: a file that grew meanwhile shows as too long.
        bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += static_cast<std::size_t>(count);
        }
        bytes.resize(filled);
    }
    ::close(fd);
    return bytes;
}

} // namespace

TProgramDigest Sha256(std::string_view ABytes)
{
    TSha256 hash;
    hash.Add(ABytes);
    return hash.Finish();
}

TProgramDigest ProgramCacheKey(std::span<const std::string_view> AParts)
{
    TSha256 hash;
    for (const std::string_view part : AParts) {
        std::string length;
        AppendWord(length, static_cast<std::uint32_t>(part.size()));
        AppendWord(length, static_cast<std::uint32_t>(static_cast<std::uint64_t>(part.size()) >> 32));
        hash.Add(length);
        hash.Add(part);
    }
    return hash.Finish();
}

std::string ProgramCacheEntryBytes(const TProgramDigest& AKey, const TProgramBinary& ABinary)
{
    const std::string_view data(reinterpret_cast<const char*>(ABinary.Data.data()), ABinary.Data.size());
    std::string bytes;
    bytes.reserve(HeaderSize + data.size());
    bytes += EntryMagic;
    bytes += DigestBytes(AKey);
    AppendWord(bytes, ABinary.Format);
    AppendWord(bytes, static_cast<std::uint32_t>(data.size()));
    bytes += DigestBytes(Sha256(data));
    bytes += data;
    return bytes;
}

std::optional<TProgramBinary> ParseProgramCacheEntry(std::string_view ABytes, const TProgramDigest& AKey)
{
    if (ABytes.size() < HeaderSize || ABytes.substr(0, EntryMagic.size()) != EntryMagic)
        return std::nullopt;
    if (ABytes.substr(KeyOffset, 32) != DigestBytes(AKey))
        return std::nullopt;
    const std::size_t length = ReadWord(ABytes, LengthOffset);
    if (length == 0 || length > MaxBinarySize || ABytes.size() - HeaderSize != length)
        return std::nullopt;
    const std::string_view data = ABytes.substr(HeaderSize);
    if (ABytes.substr(DigestOffset, 32) != DigestBytes(Sha256(data)))
        return std::nullopt;
    TProgramBinary binary;
    binary.Format = ReadWord(ABytes, FormatOffset);
    binary.Data.assign(data.begin(), data.end());
    return binary;
}

std::string ProgramCacheFolder()
{
    const char* setting = std::getenv("ZORVANE_PROGRAM_CACHE");
    const std::string_view value = setting ? setting : "";
    if (value == "off" || value == "0")
        return {};
    if (!value.empty() && value.front() == '/')
        return value.back() == '/' ? std::string(value) : std::string(value) + "/";
    const std::string cache = platform::SpecialFolder(platform::TSpecialFolder::Cache);
    const std::string folder = cache.empty() ? cache : cache + "zorvane3d/programs/";
    if (!value.empty())
        NoteRelativeSetting(value, folder);
    return folder;
}

std::string ProgramCacheFileName(const TProgramDigest& AKey)
{
    const std::string folder = ProgramCacheFolder();
    return folder.empty() ? folder : folder + Hex(AKey) + ".bin";
}

std::optional<TProgramBinary> LoadCachedProgram(const TProgramDigest& AKey)
{
    const std::string name = ProgramCacheFileName(AKey);
    if (name.empty())
        return std::nullopt;
    const std::optional<std::string> bytes = ReadRegularFile(name, HeaderSize + MaxBinarySize);
    if (!bytes)
        return std::nullopt;
    std::optional<TProgramBinary> binary = ParseProgramCacheEntry(*bytes, AKey);
    if (!binary)
        ++ProgramCacheCounters().Rejected;
    return binary;
}

bool StoreCachedProgram(const TProgramDigest& AKey, const TProgramBinary& ABinary) noexcept
{
    std::string temporary;
    try {
        const std::string name = ProgramCacheFileName(AKey);
        if (name.empty() || ABinary.Data.empty() || ABinary.Data.size() > MaxBinarySize)
            return false;
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(name).parent_path();
        if (!std::filesystem::is_directory(folder, error)) {
            std::filesystem::create_directories(folder, error);
            if (error)
                return false;
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        }
        // A name no other writer uses, in the same folder, so that the rename cannot cross file
        // systems and two processes writing the same entry each put a whole file in place.
        temporary = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++TemporaryCount);
        platform::WritePrivateFile(temporary, ProgramCacheEntryBytes(AKey, ABinary));
        if (std::rename(temporary.c_str(), name.c_str()) != 0) {
            std::remove(temporary.c_str());
            return false;
        }
        ++ProgramCacheCounters().Stored;
        return true;
    } catch (...) {
        if (!temporary.empty())
            std::remove(temporary.c_str());
        return false;
    }
}

TProgramCacheCounters& ProgramCacheCounters() noexcept
{
    static TProgramCacheCounters counters;
    return counters;
}

} // namespace zorvane
