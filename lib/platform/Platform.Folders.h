#pragma once
// Per-user folders and private files.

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
