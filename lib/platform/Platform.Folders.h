#pragma once
// Per-user folders and private files.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The per-user state folder ($XDG_STATE_HOME, else $HOME/.local/state), with a trailing "/",
// created (mode 0700) when missing; "" when neither variable names an absolute folder or the
// folder cannot be made.
std::string UserStateFolder();

// Writes AText to AFileName, replacing an earlier file, readable by the user alone (0600). A
// symbolic link in place of the file is not followed. Raises fmx::EOSError on failure.
void WritePrivateFile(const std::string& AFileName, std::string_view AText);

} // namespace platform

namespace platform {

// The standard folders package file names may name. The user's folders are the desktop's:
// Documents, Downloads and SharedDocuments as the user-dirs file names them
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs; often localised, as
// "$HOME/Herunterladen"; read only when it is a regular file of at most 64 KiB, anything else
// in its place counting as no file), else $XDG_DOCUMENTS_DIR, $XDG_DOWNLOAD_DIR and $XDG_PUBLICSHARE_DIR,
// else ~/Documents, ~/Downloads and ~/Public where they exist, else ~/Documents, Documents and
// ~/Public; Home is $XDG_DATA_HOME (else ~/.local/share), Public the first folder of
// $XDG_DATA_DIRS (else /usr/local/share), SharedDownloads the "Downloads" folder of
// SharedDocuments; Executable is the running program's folder; Cache is
// $XDG_CACHE_HOME (else ~/.cache), where what can be made again is kept between runs.
enum class TSpecialFolder : std::uint8_t {
    Home,
    Documents,
    Executable,
    Public,
    Downloads,
    SharedDocuments,
    SharedDownloads,
    Cache
};

// The folder with a trailing "/"; "" when it cannot be found.
std::string SpecialFolder(TSpecialFolder AFolder);

// The folder of the kind (DOWNLOAD, DOCUMENTS, PUBLICSHARE) the user-dirs file's text names, with
// a trailing "/": lines XDG_<KIND>_DIR="$HOME/<path>" or XDG_<KIND>_DIR="/<path>", a backslash
// taking the next character as it is; the last line of the kind counts. "$HOME" is AHome; a
// line under it is passed over when AHome is "". "" when the text names none.
std::string ParseUserDirs(std::string_view AText, std::string_view AKind, std::string_view AHome);

// Answers the folders in place of the system (tests); an empty function restores the system's.
// Answers the previous one.
using TSpecialFolderResolver = std::function<std::string(TSpecialFolder)>;
TSpecialFolderResolver SetSpecialFolderResolver(TSpecialFolderResolver AResolver);

} // namespace platform
