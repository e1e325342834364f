#include "Zorvane.Context.ProgramCache.h"
#include "Fmx.LockOrder.h"

#include "Fmx.Log.h"
#include "Platform.Folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace zorvane {

namespace {

// ---- SHA-256 -------------------------------------------------------------------------------

// SHA-256 from OpenSSL's libcrypto, fed piece by piece.
class TSha256 {
public:
    TSha256() : FContext(EVP_MD_CTX_new())
    {
        if (!FContext || EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr) != 1)
            throw std::bad_alloc();
    }
    void Add(std::string_view ABytes) noexcept { EVP_DigestUpdate(FContext.get(), ABytes.data(), ABytes.size()); }
    TProgramDigest Finish() noexcept
    {
        TProgramDigest digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(FContext.get(), digest.data(), &length);
        return digest;
    }

private:
    struct TFree {
        void operator()(EVP_MD_CTX* AContext) const noexcept { EVP_MD_CTX_free(AContext); }
    };
    std::unique_ptr<EVP_MD_CTX, TFree> FContext;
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
    static fmx::TRankedMutex lock{fmx::TLockRank::Registry};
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
