#include "Fmx.Files.h"

#include <sys/stat.h>

namespace fmx {

bool IsPathDelimiter(char c) noexcept
{
    return c == '/' || c == '\\';
}

namespace {

std::size_t NameStart(std::string_view fileName) noexcept
{
    const std::size_t last = fileName.find_last_of("/\\");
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
    const bool driveLetter = path.size() >= 2 && path[1] == ':' &&
                             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return !driveLetter;
}

bool FileExists(const std::string& fileName) noexcept
{
    struct stat info {};
    return !fileName.empty() && stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace fmx
