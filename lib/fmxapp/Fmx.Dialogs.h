#pragma once
// Message boxes and the open-file dialog. Both are services with a replaceable handler: the
// engine asks, the handler answers. By default a message box writes its text to standard error
// (it is meant for a person, so it does not go to the debug log) and the open-file dialog picks
// no file. Tests and hosts set their own handlers; setting none restores the default.

#include <functional>
#include <string>
#include <vector>

#include "Fmx.Classes.h"

namespace fmx {

enum class TOpenOption : std::uint8_t { AllowMultiSelect, PathMustExist, FileMustExist };
FMX_ENUM(TOpenOption, AllowMultiSelect, PathMustExist, FileMustExist)
using TOpenOptions = TEnumSet<TOpenOption>;

class TOpenDialog;

using TMessageBoxHandler = std::function<void(const std::string& AText)>;
// Fills the dialog's Files and answers whether the user confirmed.
using TOpenDialogHandler = std::function<bool(TOpenDialog& ADialog)>;

// Shows the text in a message box and returns when it is dismissed.
void ShowMessage(const std::string& AText);
// Each answers the handler it replaces.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler AHandler);
TOpenDialogHandler SetOpenDialogHandler(TOpenDialogHandler AHandler);

class TOpenDialog : public TComponent {
    FMX_CLASS(TOpenDialog, TComponent)
public:
    explicit TOpenDialog(TComponent* AOwner);

    const std::string& Title() const noexcept { return FTitle; }
    void SetTitle(const std::string& AValue) { FTitle = AValue; }
    const std::string& DefaultExt() const noexcept { return FDefaultExt; }
    void SetDefaultExt(const std::string& AValue) { FDefaultExt = AValue; }
    TOpenOptions Options() const noexcept { return FOptions; }
    void SetOptions(TOpenOptions AValue) noexcept { FOptions = AValue; }
    // The files chosen by the last Execute, in order.
    std::vector<std::string>& Files() noexcept { return FFiles; }
    const std::string FileName() const { return FFiles.empty() ? std::string() : FFiles.front(); }

    // Empties Files and asks the handler; false when nothing was chosen.
    bool Execute();

private:
    std::string FTitle;
    std::string FDefaultExt;
    TOpenOptions FOptions;
    std::vector<std::string> FFiles;
};

} // namespace fmx
