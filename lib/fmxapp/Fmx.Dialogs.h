#pragma once
// Message boxes and the open-file dialog. Both are services with a replaceable handler: the
// engine asks, the handler answers. By default, with a display, a message box is a small window
// of its own (the text and OK) shown modally, and the open-file dialog is the desktop's file
// chooser (Platform.FileChooser), a modal dialog of the form that has the input (TForm::
// DialogOwner) for the window manager; without a display a message goes to standard error (it
// is meant for a person, so not to the debug log) and the dialog picks no file. A message box
// asked for off the main thread goes to standard error as well. Tests and hosts set their own
// handlers; setting none restores the default. While the open-file dialog (or its handler)
// waits on the main thread, the forms take no input, as while a modal form runs.

#include <functional>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Forms.h"
#include "Fmx.StdCtrls.h"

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

// The message box's window: the program's name as its caption, the text (in a scrolling
// field when it is long), and OK, which closes it.
class TMessageForm : public TForm {
    FMX_CLASS(TMessageForm, TForm)
public:
    explicit TMessageForm(TComponent* AOwner);
    // Sizes the window for the text and makes its controls.
    void Build(const std::string& AText);
    // The control that shows the text (a label, or a memo for a long text); none before Build.
    TTextControl* Message() const noexcept { return FMessage; }
    TButton* OKButton() const noexcept { return FOKButton; }

private:
    // The form's own controls (made by Build): whoever frees one first (a handler, the
    // program), the form then answers none.
    TComponentRef<TTextControl> FMessage;
    TComponentRef<TButton> FOKButton;
};

} // namespace fmx
