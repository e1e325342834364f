#include "Platform.Folders.h"

#include "Fmx.Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
