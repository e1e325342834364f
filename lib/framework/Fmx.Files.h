#pragma once
// File names and files of the run-time library.
//
// Names read from model files and asset descriptors may have been written on Windows
// ("C:\models\wood.png"), so the name functions take both "/" and "\" as a path delimiter;
// names this library makes use "/".

#include <functional>
#include <string>
#include <string_view>

namespace fmx {

class TStream;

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

// Writes a file through a temporary one in the same folder, synced and renamed over it once
// `write` has returned: a write that fails, or a process that dies half-way, leaves the old file as it was
// (and the temporary is removed on failure). A name that is a symbolic link is written through,
// to the file it names. The new file keeps the mode of the one it replaces. Raises
// EFCreateError when the temporary cannot be made or renamed; what `write` raises passes on.
void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);

} // namespace fmx
