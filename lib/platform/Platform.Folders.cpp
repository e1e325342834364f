#include "Platform.Folders.h"
#include "Fmx.LockOrder.h"

#include "Fmx.Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string AbsoluteVariable(const char* AName)
{
    const char* value = std::getenv(AName);
    if (!value || value[0] != '/')
        return {};
    return value;
}

} // namespace

std::string UserStateFolder()
{
    std::string folder = AbsoluteVariable("XDG_STATE_HOME");
    if (folder.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty())
            return {};
        folder = home + "/.local/state";
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return {};
        ::chmod(folder.c_str(), 0700);
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void WritePrivateFile(const std::string& AFileName, std::string_view AText)
{
    const int file = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        fmx::RaiseLastOSError();
    // The mode given to open only applies to a new file; an earlier one keeps its own.
    if (::fchmod(file, 0600) != 0) {
        const int code = errno;
        ::close(file);
        fmx::RaiseOSError(code);
    }
    std::size_t written = 0;
    while (written < AText.size()) {
        const ssize_t count = ::write(file, AText.data() + written, AText.size() - written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(file);
            fmx::RaiseOSError(code);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(file) != 0)
        fmx::RaiseLastOSError();
}

} // namespace platform

namespace platform {

namespace {

fmx::TRankedMutex ResolverLock{fmx::TLockRank::Folders};
TSpecialFolderResolver Resolver;

std::string WithDelimiter(std::string AFolder)
{
    if (!AFolder.empty() && AFolder.back() != '/')
        AFolder += '/';
    return AFolder;
}

// An absolute folder from the variable; "" when unset or relative.
std::string Variable(const char* AName)
{
    const char* value = std::getenv(AName);
    return value && value[0] == '/' ? WithDelimiter(value) : std::string();
}

std::string InHome(const char* ARelative)
{
    const std::string home = Variable("HOME");
    return home.empty() ? std::string() : home + ARelative;
}

// The desktop writes a few hundred bytes; a larger file is not one of its.
constexpr std::size_t UserDirsMaxSize = 64 * 1024;

// The text of the user-dirs file when it is a regular file (after links) of a sane size; ""
// otherwise, as if there were none: a folder, a FIFO or a device in its place is no file of
// folders. Opened without blocking, so that a FIFO put there after any earlier look does not
// stall the caller, and judged by what was opened.
std::string ReadUserDirsFile(const std::string& AFileName)
{
    const int file = ::open(AFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return {};
    std::string text;
    struct stat status {};
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::size_t>(status.st_size) <= UserDirsMaxSize) {
        // The file may grow while it is read: never past the limit.
        text.resize(UserDirsMaxSize + 1);
        std::size_t size = 0;
        while (size < text.size()) {
            const ssize_t count = ::read(file, text.data() + size, text.size() - size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            size += static_cast<std::size_t>(count);
        }
        text.resize(size > UserDirsMaxSize ? 0 : size);
    }
    ::close(file);
    return text;
}

// The user-dirs file of $XDG_CONFIG_HOME (else ~/.config) read for the kind; "" without one.
std::string UserDirsEntry(const std::string& AKind)
{
    std::string config = Variable("XDG_CONFIG_HOME");
    if (config.empty())
        config = InHome(".config/");
    if (config.empty())
        return {};
    return ParseUserDirs(ReadUserDirsFile(config + "user-dirs.dirs"), AKind, Variable("HOME"));
}

// The user's folder of the kind: the user-dirs file, else the variable XDG_<KIND>_DIR, else the
// folder under the home one when it exists; "" when none is known.
std::string UserDir(const std::string& AKind, const char* AInHome)
{
    std::string folder = UserDirsEntry(AKind);
    if (folder.empty())
        folder = Variable(("XDG_" + AKind + "_DIR").c_str());
    if (folder.empty()) {
        std::error_code error;
        const std::string fallback = InHome(AInHome);
        if (!fallback.empty() && std::filesystem::is_directory(fallback, error))
            folder = fallback;
    }
    return folder;
}

std::string SystemFolder(TSpecialFolder AFolder)
{
    switch (AFolder) {
    case TSpecialFolder::Home: {
        const std::string data = Variable("XDG_DATA_HOME");
        return data.empty() ? InHome(".local/share/") : data;
    }
    case TSpecialFolder::Documents: {
        const std::string docs = UserDir("DOCUMENTS", "Documents/");
        return docs.empty() ? InHome("Documents/") : docs;
    }
    case TSpecialFolder::Executable: {
        std::error_code error;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : WithDelimiter(exe.parent_path().string());
    }
    case TSpecialFolder::Public: {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        const std::string first = dirs ? std::string(dirs).substr(0, std::string(dirs).find(':')) : std::string();
        return !first.empty() && first[0] == '/' ? WithDelimiter(first) : std::string("/usr/local/share/");
    }
    case TSpecialFolder::Downloads: {
        // Without one known: the documents folder, as where the system's query fails.
        const std::string downloads = UserDir("DOWNLOAD", "Downloads/");
        return downloads.empty() ? SystemFolder(TSpecialFolder::Documents) : downloads;
    }
    case TSpecialFolder::SharedDocuments: {
        const std::string shared = UserDir("PUBLICSHARE", "Public/");
        return shared.empty() ? InHome("Public/") : shared;
    }
    case TSpecialFolder::SharedDownloads: {
        const std::string shared = SystemFolder(TSpecialFolder::SharedDocuments);
        return shared.empty() ? shared : shared + "Downloads/";
    }
    case TSpecialFolder::Cache: {
        const std::string cache = Variable("XDG_CACHE_HOME");
        return cache.empty() ? InHome(".cache/") : cache;
    }
    }
    return {};
}

} // namespace

std::string ParseUserDirs(std::string_view AText, std::string_view AKind, std::string_view AHome)
{
    const std::string key = "XDG_" + std::string(AKind) + "_DIR=";
    std::string found;
    while (!AText.empty()) {
        const std::size_t end = AText.find('\n');
        const std::string_view line = AText.substr(0, end);
        AText = end == std::string_view::npos ? std::string_view() : AText.substr(end + 1);
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string_view::npos || line.compare(at, key.size(), key) != 0)
            continue;
        at += key.size();
        if (at >= line.size() || line[at] != '"')
            continue;
        std::string value;
        bool closed = false;
        for (++at; at < line.size(); ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                value += line[++at];
            } else if (line[at] == '"') {
                closed = true;
                break;
            } else {
                value += line[at];
            }
        }
        if (!closed)
            continue;
        if (value == "$HOME" || value.starts_with("$HOME/")) {
            if (AHome.empty())
                continue;
            found =
                WithDelimiter(WithDelimiter(std::string(AHome)) + (value.size() > 6 ? value.substr(6) : std::string()));
        } else if (value.starts_with('/')) {
            found = WithDelimiter(value);
        }
    }
    return found;
}

std::string SpecialFolder(TSpecialFolder AFolder)
{
    TSpecialFolderResolver resolver;
    {
        std::lock_guard guard(ResolverLock);
        resolver = Resolver;
    }
    return WithDelimiter(resolver ? resolver(AFolder) : SystemFolder(AFolder));
}

TSpecialFolderResolver SetSpecialFolderResolver(TSpecialFolderResolver AResolver)
{
    std::lock_guard guard(ResolverLock);
    return std::exchange(Resolver, std::move(AResolver));
}

} // namespace platform
