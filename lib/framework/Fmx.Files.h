#pragma once
// File names and files of the run-time library.
//
// Names read from model files and asset descriptors may have been written on Windows
// ("C:\models\wood.png"), so the name functions take both "/" and "\" as a path delimiter;
// names this library makes use "/".

#include <string>
#include <string_view>

namespace fmx {

inline constexpr char PathDelim = '/';

bool IsPathDelimiter(char c) noexcept;
// The part after the last delimiter ("wood.png" of "C:\models\wood.png").
std::string_view ExtractFileName(std::string_view fileName) noexcept;
// The part up to and with the last delimiter ("C:\models\"); empty without delimiter.
std::string_view ExtractFilePath(std::string_view fileName) noexcept;
// The extension of the name part with its dot (".png"); empty when the name part has no dot.
std::string_view ExtractFileExt(std::string_view fileName) noexcept;
// The path with a delimiter at its end (an empty path stays empty).
std::string IncludeTrailingPathDelimiter(std::string_view path);
// A folder that names no root: empty, or neither starting with a delimiter nor with a drive
// letter followed by ":".
bool IsRelativePath(std::string_view path) noexcept;
// A regular file (or a link to one) exists under the name.
bool FileExists(const std::string& fileName) noexcept;

} // namespace fmx
