#include "Fmx.Dialogs.h"
#include "Fmx.LockOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "Fmx.LifeWatch.h"
#include "Fmx.Threads.h"
#include "Platform.FileChooser.h"
#include "Platform.Window.h"

namespace fmx {

namespace {

TRankedMutex HandlersLock{TLockRank::FileDialogs};
TMessageBoxHandler MessageBoxHandler;
TOpenDialogHandler OpenDialogHandler;

// The message window's measures: the text's margins, its least and most width, the height at
// which a text scrolls instead, and the button bar.
constexpr float MessageMargin = 24;
constexpr float MessageMinWidth = 280;
constexpr float MessageMaxWidth = 560;
constexpr float MessageMaxTextHeight = 400;
constexpr float ButtonBarHeight = 52;
constexpr float ButtonWidth = 88;
constexpr float ButtonHeight = 28;

void ToStandardError(const std::string& AText)
{
    std::fprintf(stderr, "%s\n", AText.c_str());
    std::fflush(stderr);
}

void DefaultMessageBox(const std::string& AText)
{
    // Windows live on the main thread.
    if (!TThread::IsMainThread()) {
        ToStandardError(AText);
        return;
    }
    // A modal hook or a handler may free the box while it runs: it is then not freed again.
    TOwnedComponent<TMessageForm> form(Create<TMessageForm>(nullptr));
    if (form->Handle()->Window() == nullptr) {
        ToStandardError(AText);
        return;
    }
    form->Build(AText);
    form->ShowModal();
}

bool HaveDisplay()
{
    int width = 0, height = 0;
    return platform::ScreenSize(width, height);
}

// Input rules with nothing to take input: while a dialog that is not a form waits (the
// desktop's file chooser, or the handler standing in for it), they are the modal ones, so
// every form refuses pointer, wheel and keys as under a modal form.
class TDialogInputHold final : private IInputHost {
public:
    TDialogInputHold() { FRules->BeginModal(); }
    ~TDialogInputHold() override { FRules->EndModal(); }
    TDialogInputHold(const TDialogInputHold&) = delete;
    TDialogInputHold& operator=(const TDialogInputHold&) = delete;

private:
    IControl* ControlAt(const TPointF&) override { return nullptr; }
    IControl* TargetAt(const TPointF&, const TDragObject&) override { return nullptr; }
    void HostKeyDown(TKeyCode&, char32_t&, TShiftState) override {}
    void HostKeyUp(TKeyCode&, char32_t&, TShiftState) override {}
    TFmxObject& InputRoot() override { return *FRoot; }
    bool CloseAsDialog() override { return false; }

    TObjectPtr<TFmxObject> FRoot = MakeObject<TFmxObject>(nullptr);
    TObjectPtr<TFormInput> FRules = MakeObject<TFormInput>(static_cast<IInputHost&>(*this));
};

} // namespace

void ShowMessage(const std::string& AText)
{
    TMessageBoxHandler handler;
    {
        const std::lock_guard lock(HandlersLock);
        handler = MessageBoxHandler;
    }
    if (handler)
        handler(AText);
    else
        DefaultMessageBox(AText);
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler AHandler)
{
    const std::lock_guard lock(HandlersLock);
    return std::exchange(MessageBoxHandler, std::move(AHandler));
}

TOpenDialogHandler SetOpenDialogHandler(TOpenDialogHandler AHandler)
{
    const std::lock_guard lock(HandlersLock);
    return std::exchange(OpenDialogHandler, std::move(AHandler));
}

FMX_IMPLEMENT_CLASS(TOpenDialog, "Fmx.Dialogs")
{
    b.Property("Title", &TOpenDialog::Title, &TOpenDialog::SetTitle);
    b.Property("DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt);
    b.Property("Options", &TOpenDialog::Options, &TOpenDialog::SetOptions);
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Execute()
{
    FFiles.clear();
    TOpenDialogHandler handler;
    {
        const std::lock_guard lock(HandlersLock);
        handler = OpenDialogHandler;
    }
    const bool mainThread = TThread::IsMainThread();
    // The handler, or what the chooser's loop runs meanwhile, may free the dialog: nothing of it
    // is touched then, and nothing was chosen.
    const TLifeWatch self(this);
    if (handler) {
        // Forms belong to the main thread, and so does holding their input.
        std::optional<TDialogInputHold> hold;
        if (mainThread)
            hold.emplace();
        const bool confirmed = handler(*this);
        return confirmed && self.Alive() && !FFiles.empty();
    }
    if (!mainThread || !HaveDisplay())
        return false;
    platform::TFileChooserOptions options;
    options.Title = FTitle;
    options.DefaultExt = FDefaultExt;
    options.MultiSelect = FOptions.Contains(TOpenOption::AllowMultiSelect);
    options.FileMustExist = true;
    // A dialog of the form that has the input: the window manager keeps it above that form.
    if (TForm* owner = TForm::DialogOwner(); owner != nullptr && owner->Handle()->Window() != nullptr)
        options.Owner = owner->Handle()->Window()->Handle();
    const TDialogInputHold hold;
    std::vector<std::string> files;
    const bool confirmed = platform::ChooseFilesToOpen(options, files, [] { Application().ProcessMessages(); });
    if (!self.Alive())
        return false;
    FFiles = std::move(files);
    return confirmed;
}

// ---- TMessageForm -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TMessageForm, "Fmx.Dialogs") {}

TMessageForm::TMessageForm(TComponent* AOwner) : TForm(AOwner) {}

void TMessageForm::Build(const std::string& AText)
{
    SetCaption(platform::ProgramName());
    SetBorderStyle(TFormBorderStyle::Single);
    SetBorderIcons({TBorderIcon::biSystemMenu});
    SetFormPosition(TFormPosition::ScreenCenter);
    const TFont font;
    const float natural = std::ceil(MeasureText(font, TRectF(0, 0, 1e6f, 1e6f), AText).Width());
    const float width = std::clamp(natural + 2 * MessageMargin + 1, MessageMinWidth, MessageMaxWidth);
    const float wrapped =
        std::ceil(MeasureText(font, TRectF(0, 0, width - 2 * MessageMargin, 1e6f), AText, true).Height());
    const bool scrolls = wrapped > MessageMaxTextHeight;
    const float textHeight = std::min(wrapped, MessageMaxTextHeight);
    SetClientWidth(int(width));
    SetClientHeight(int(20 + textHeight + 8 + ButtonBarHeight));

    auto* bar = Create<TControl>(this);
    bar->SetParent(this);
    bar->SetHeight(ButtonBarHeight);
    bar->SetAlign(TAlignLayout::Bottom);
    FOKButton = Create<TButton>(this);
    FOKButton->SetParent(bar);
    FOKButton->SetBounds(width - MessageMargin - ButtonWidth, (ButtonBarHeight - ButtonHeight) / 2, ButtonWidth,
                         ButtonHeight);
    FOKButton->SetText("OK");
    FOKButton->SetModalResult(mrOk);
    FOKButton->SetDefault(true);
    if (scrolls) {
        auto* memo = Create<TMemo>(this);
        memo->SetReadOnly(true);
        FMessage = memo;
    } else {
        auto* label = Create<TLabel>(this);
        label->SetVertTextAlign(TTextAlign::Leading);
        FMessage = label;
    }
    FMessage->SetParent(this);
    FMessage->SetMargins(MessageMargin - (scrolls ? 4 : 0), 20, MessageMargin - (scrolls ? 4 : 0), 8);
    FMessage->SetAlign(TAlignLayout::Client);
    FMessage->SetText(AText);
}

} // namespace fmx
