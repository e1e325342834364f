#pragma once
// The desktop's file chooser: GTK 3's, loaded from the system (libgtk-3.so.0) the first time
// it opens, so that a program that never opens one never loads GTK. Only this unit sees GTK.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TFileChooserOptions {
    std::string Title;
    // With its dot (".dae"): the files of that extension are offered first, every file after.
    std::string DefaultExt;
    bool MultiSelect = false;
    // Only files that exist can be chosen (so always, for an open dialog).
    bool FileMustExist = true;
    // The X window the chooser is a modal dialog of (WM_TRANSIENT_FOR, _NET_WM_STATE_MODAL):
    // the window manager keeps it above that window. 0: a window of its own.
    std::uintptr_t Owner = 0;
};

// Shows the chooser for opening files and returns once it is closed: true with the chosen
// files (absolute paths, in the chooser's order) when the user confirmed. While it is open,
// AIdle runs every few milliseconds (the program's own windows keep painting). False at once,
// with a debug-log line, when GTK cannot be loaded or finds no display. Main thread only.
bool ChooseFilesToOpen(const TFileChooserOptions& AOptions, std::vector<std::string>& AFiles,
                       const std::function<void()>& AIdle);

} // namespace platform
