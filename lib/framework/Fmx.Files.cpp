/*
 * Takes file names apart by text search alone and replaces files on disk through a temporary. The
 * splitting functions share NameStart, so path and name joined give the input back; they return
 * views into the caller's characters, which must outlive them. Saving depends on its order:
 * resolve a link, create the temporary, copy the mode, write, sync, rename, sync the folder.
 */
#include "Fmx.Files.h"

#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fmx {

bool IsPathDelimiter(char c) noexcept
{
    return c == '/' || c == '\\';
}

namespace {

std::size_t NameStart(std::string_view fileName) noexcept
{
    const std::size_t last = fileName.find_last_of("/\\");
    // In "C:\a\b.png" the last delimiter is at 4, so the name starts at 5.
    return last == std::string_view::npos ? 0 : last + 1;
}

} // namespace

std::string_view ExtractFileName(std::string_view fileName) noexcept
{
    return fileName.substr(NameStart(fileName));
}

std::string_view ExtractFilePath(std::string_view fileName) noexcept
{
    return fileName.substr(0, NameStart(fileName));
}

std::string_view ExtractFileExt(std::string_view fileName) noexcept
{
    const std::string_view name = ExtractFileName(fileName);
    // Searching only the name part keeps a folder's dot out: "a.b/c" has no extension.
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string IncludeTrailingPathDelimiter(std::string_view path)
{
    std::string result(path);
    if (!result.empty() && !IsPathDelimiter(result.back()))
        result += PathDelim;
    return result;
}

bool IsRelativePath(std::string_view path) noexcept
{
    if (path.empty())
        return true;
    if (IsPathDelimiter(path.front()))
        return false;
    // The letter and colon are enough: "C:wood.png" is not relative either.
    const bool driveLetter = path.size() >= 2 && path[1] == ':' &&
                             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return !driveLetter;
}

bool FileExists(const std::string& fileName) noexcept
{
    struct stat info {};
    return !fileName.empty() && stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write)
{
    std::string target = fileName;
    std::error_code error;
    // Renaming over a link would replace the link itself, so the file it names becomes the target.
    if (std::filesystem::is_symlink(target, error)) {
        const std::filesystem::path named = std::filesystem::canonical(target, error);
        if (!error)
            target = named.string();
    }
    // A name no other writer picks: the process, and a count within it.
    static std::atomic<std::uint32_t> counter{0};
    std::string temporary;
    int handle = -1;
    for (int attempt = 0; handle < 0; ++attempt) {
        // Built on the resolved target, so the temporary shares its folder and the rename stays
        // within one file system.
        temporary = Format("%s.%d-%u.tmp", target, static_cast<std::int32_t>(getpid()), counter.fetch_add(1));
        handle = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is tried again, with the next count; the 101st such failure
        // raises.
        if (handle < 0 && (errno != EEXIST || attempt >= 100))
            throw EFCreateError(Format(SFCreateErrorEx, fileName, std::strerror(errno)));
    }
    struct stat info {};
    // The umask trims the mode given to open but not fchmod; without an old file the trimmed mode
    // stays.
    if (stat(target.c_str(), &info) == 0)
        fchmod(handle, info.st_mode & 07777);
    close(handle);
    const TOnFailure removeTemporary([&] { unlink(temporary.c_str()); });
    {
        // The inner scope destroys the stream before the sync and rename.
        TFileStream stream(temporary, TFileMode::OpenReadWrite);
        write(stream);
    }
    // The new bytes reach the disk before the name does: a crash leaves the old file or the new
    // one, never a name over bytes not yet written.
    if (const int synced = open(temporary.c_str(), O_RDONLY | O_CLOEXEC); synced >= 0) {
        fsync(synced);
        close(synced);
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        throw EFCreateError(Format(SFCreateErrorEx, fileName, std::strerror(errno)));
    // The new name is an entry in the folder, which needs its own sync; a bare file name has an
    // empty parent, hence ".".
    const std::string folder = std::filesystem::path(target).parent_path().string();
    if (const int directory = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory >= 0) {
        fsync(directory);
        close(directory);
    }
}

} // namespace fmx
