#include "Zorvane.Utils.Dialogs.h"

#include <atomic>
#include <utility>

#include "Fmx.Dialogs.h"
#include "Fmx.Exceptions.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Threads.h"

namespace zorvane {

namespace {

TLoggingForm* SharedLoggingForm = nullptr;
std::atomic<int> ProgressStartDelay{1000};

constexpr std::string_view TextureLimitItems[] = {"Unlimited",      "128 x 128 px",   "256 x 256 px",  "512 x 512 px",
                                                  "1024 x 1024 px", "2048 x 2048 px", "4096 x 4096 px"};
constexpr std::string_view CachingItems[] = {"No Caching", "All Attributes", "VertexPosition Only"};

template <class T>
T* MakeControl(fmx::TFmxObject* AParent, fmx::TAlignLayout AAlign, float AHeight, const fmx::TRectF& AMargins,
               const std::string& AText = {})
{
    T* control = fmx::Create<T>(AParent);
    control->SetParent(AParent);
    control->SetAlign(AAlign);
    control->SetHeight(AHeight);
    // Left, top, right and bottom, as the layout table gives them.
    control->Margins()->SetRect(AMargins);
    if (!AText.empty())
        control->SetText(AText);
    return control;
}

} // namespace

// --- TLoggingForm ------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TLoggingForm, "Zorvane.Utils.Dialogs") {}

TLoggingForm::TLoggingForm(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}

void TLoggingForm::BeforeDestruction()
{
    if (SharedLoggingForm == this)
        SharedLoggingForm = nullptr;
    fmx::TForm::BeforeDestruction();
}

TLoggingForm* TLoggingForm::SharedForm() noexcept
{
    return SharedLoggingForm;
}

TLoggingForm* TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse)
{
    TLoggingForm* form = AReuse ? SharedLoggingForm : nullptr;
    if (form == nullptr) {
        form = fmx::Create<TLoggingForm>(nullptr);
        form->SetBorderStyle(fmx::TFormBorderStyle::SizeToolWin);
        form->SetWidth(640);
        form->SetHeight(280);
        form->SetFormPosition(fmx::TFormPosition::ScreenCenter);
        if (AReuse)
            SharedLoggingForm = form;
        else
            form->SetOnClose([](fmx::TObject*, fmx::TCloseAction& AAction) { AAction = fmx::TCloseAction::caFree; });
    }
    // The shared window's text may have been freed by a program since: it is made again.
    if (!form->FMemo) {
        form->FMemo = MakeControl<fmx::TMemo>(form, fmx::TAlignLayout::Client, 0, {4, 4, 4, 4});
        form->FMemo->SetReadOnly(true);
        form->FMemo->SetFontSize(10);
        form->FMemo->SetFontFamily("Consolas");
    }
    // The text's and the window's handlers (a program's, on the shared window) may free it:
    // nothing of it is touched then.
    const fmx::TEventWatch self(form);
    form->SetCaption(ATitle);
    form->FMemo->SetText(AMessage);
    if (!self.Survived())
        return nullptr;
    form->Show();
    if (!self.Survived())
        return nullptr;
    form->BringToFront();
    return form;
}

// --- TProgressForm -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TProgressForm, "Zorvane.Utils.Dialogs") {}

TProgressForm::TProgressForm(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}

TProgressForm::~TProgressForm()
{
    // Through delete, without a wait of the window's own: freed by its procedure, inside the
    // worker's call, the worker goes once that call has returned; else its end is waited for
    // here, while the window stands (its call, served meanwhile, finds the window going).
    FWorker.reset();
}

void TProgressForm::BeforeDestruction()
{
    // A window freed before its worker handed the procedure over (by a modal hook, a handler)
    // runs none: the worker's call, served while the destructor waits for it, finds it going.
    FGoing = true;
    fmx::TThread::RemoveQueuedEvents(this);
    fmx::TForm::BeforeDestruction();
}

int TProgressForm::SetStartDelay(int AMilliseconds) noexcept
{
    return ProgressStartDelay.exchange(AMilliseconds);
}

void TProgressForm::Open(const std::string& AText, const TProgressProc& AProc)
{
    // A modal hook, a handler or the procedure (it is handed the window) may free the window:
    // the run then ends and nothing of it is touched or freed again.
    fmx::TOwnedComponent<TProgressForm> form(fmx::Create<TProgressForm>(nullptr));
    form->SetCaption(AText);
    form->SetWidth(400);
    form->SetHeight(168);
    form->SetBorderStyle(fmx::TFormBorderStyle::Single);
    form->SetBorderIcons({});
    form->SetFormPosition(fmx::TFormPosition::ScreenCenter);
    form->FLabel = MakeControl<fmx::TLabel>(form.get(), fmx::TAlignLayout::Client, 0, fmx::TRectF(), AText);
    form->FLabel->SetHorzTextAlign(fmx::TTextAlign::Center);
    form->FLabel->SetVertTextAlign(fmx::TTextAlign::Center);
    form->FProc = AProc;
    form->SetOnShow(fmx::TNotifyEvent(form.get(), &TProgressForm::FormShow));
    form->BringToFront();
    form->ShowModal();
    // The worker has handed its procedure over; it ends before the window goes.
    if (form && form->FWorker)
        form->FWorker->WaitFor();
}

void TProgressForm::FormShow(fmx::TObject*)
{
    if (FWorker)
        return;
    const int delay = ProgressStartDelay.load();
    // Touches nothing of the window once its call has returned: the procedure may free it.
    FWorker = fmx::TThread::CreateAnonymousThread([this, delay] {
        fmx::TThread::Sleep(delay);
        fmx::TThread::Synchronize(this, [this] {
            if (!FGoing)
                RunProc();
        });
    });
    // It takes its own state and the main thread's queue only: a window may be opened, and its
    // worker waited for, inside a frame, a canvas scene or a bake's or a package's handler.
    FWorker->SetLocksFrom(fmx::TLockRank::ThreadState);
    FWorker->Start();
}

void TProgressForm::RunProc()
{
    // The procedure is handed the window: it, the message box and the controls' handlers may
    // free the window (or the label), and nothing of it is touched then. An error is reported
    // all the same.
    const fmx::TEventWatch self(this);
    // The procedure may hold the main thread for long: the window shows its text first.
    UpdateWindow();
    if (!self.Survived())
        return;
    if (FProc) {
        // Freeing the window frees the procedure with it: the call runs on a copy.
        const TProgressProc proc = FProc;
        try {
            proc(this);
        } catch (const fmx::Exception& e) {
            const std::string text = "<ERROR> " + e.Message();
            fmx::Log::d(text);
            fmx::ShowMessage(text);
            if (self.Survived())
                SetModalResult(fmx::mrAbort);
        }
        if (!self.Survived())
            return;
    }
    if (FLabel)
        FLabel->SetText("Done");
    if (self.Survived())
        SetModalResult(fmx::mrOk);
}

// --- TLoadOptionsForm --------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TLoadOptionsForm, "Zorvane.Utils.Dialogs") {}

TLoadOptionsForm::TLoadOptionsForm(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}

TZorvaneLoadOptions TLoadOptionsForm::ApplyChoice(const TZorvaneLoadOptions& AOpts, const TLoadOptionsChoice& AChoice)
{
    TZorvaneLoadOptions result = AOpts;
    static constexpr std::int32_t Limits[] = {0, 128, 256, 512, 1024, 2048, 4096};
    const std::int32_t index =
        AChoice.TextureLimitIndex >= 0 && AChoice.TextureLimitIndex <= 6 ? AChoice.TextureLimitIndex : 0;
    result.TextureLimits = fmx::TPoint(Limits[index], Limits[index]);
    result.ImportLights = AChoice.ImportLights;
    result.ImportCameras = AChoice.ImportCameras;
    result.ImportAnimations = AChoice.ImportAnimations;
    switch (AChoice.CachingIndex) {
    case 1:
        result.Caching.Include(TAnimationCachingFlag::AllAttributes);
        result.Caching.Exclude(TAnimationCachingFlag::VertexPosition);
        break;
    case 2:
        result.Caching.Include(TAnimationCachingFlag::VertexPosition);
        result.Caching.Exclude(TAnimationCachingFlag::AllAttributes);
        break;
    default: result.Caching = {}; break;
    }
    if (AChoice.CompressedCache)
        result.Caching.Include(TAnimationCachingFlag::Compressed);
    else
        result.Caching.Exclude(TAnimationCachingFlag::Compressed);
    if (AChoice.ImportAnimations)
        result.AdditionalAnimations = AChoice.AnimationList;
    return result;
}

void TLoadOptionsForm::Build(const TZorvaneLoadOptions& AOpts)
{
    using fmx::TAlignLayout;
    FOptions = AOpts;
    SetCaption("Load Options ...");
    SetWidth(640);
    SetHeight(860);
    SetBorderStyle(fmx::TFormBorderStyle::Single);
    SetBorderIcons({});
    SetFormPosition(fmx::TFormPosition::ScreenCenter);

    FFileGroup = MakeControl<fmx::TGroupBox>(this, TAlignLayout::MostTop, 80, {8, 8, 8, 8}, "File");
    FFilename = MakeControl<fmx::TEdit>(FFileGroup, TAlignLayout::MostTop, 32, {8, 32, 8, 0});
    FFilename->SetReadOnly(true);
    FFilename->SetText(AOpts.FileInfo.PathOrUID);

    FTexGroup = MakeControl<fmx::TGroupBox>(this, TAlignLayout::Top, 80, {8, 8, 8, 8}, "Textures");
    FTextureLimits = MakeControl<fmx::TComboBox>(FTexGroup, TAlignLayout::Top, 32, {8, 32, 8, 0});
    for (std::string_view item : TextureLimitItems)
        FTextureLimits->AddItem(std::string(item));
    FTextureLimits->SetItemIndex(0);

    FImportGroup = MakeControl<fmx::TGroupBox>(this, TAlignLayout::Top, 128, {8, 8, 8, 8}, "Import");
    FImportLights =
        MakeControl<fmx::TCheckBox>(FImportGroup, TAlignLayout::MostTop, 32, {8, 32, 8, 0}, "Import Lights");
    FImportLights->SetIsChecked(AOpts.ImportLights);
    FImportCameras = MakeControl<fmx::TCheckBox>(FImportGroup, TAlignLayout::Top, 32, {8, 8, 8, 0}, "Import Cameras");
    FImportCameras->SetIsChecked(AOpts.ImportCameras);

    FAnimGroup = MakeControl<fmx::TGroupBox>(this, TAlignLayout::Top, 420, {8, 8, 8, 8}, "Animations");
    FImportAnims =
        MakeControl<fmx::TCheckBox>(FAnimGroup, TAlignLayout::MostTop, 32, {8, 32, 8, 0}, "Import Animations");
    FImportAnims->SetIsChecked(AOpts.ImportAnimations);
    FCaching = MakeControl<fmx::TComboBox>(FAnimGroup, TAlignLayout::Top, 32, {8, 8, 8, 0});
    for (std::string_view item : CachingItems)
        FCaching->AddItem(std::string(item));
    if (AOpts.Caching.Contains(TAnimationCachingFlag::AllAttributes))
        FCaching->SetItemIndex(1);
    else if (AOpts.Caching.Contains(TAnimationCachingFlag::VertexPosition))
        FCaching->SetItemIndex(2);
    else
        FCaching->SetItemIndex(0);
    FCompressedCache = MakeControl<fmx::TCheckBox>(FAnimGroup, TAlignLayout::Top, 32, {8, 8, 8, 0}, "Compressed Cache");
    FCompressedCache->SetIsChecked(AOpts.Caching.Contains(TAnimationCachingFlag::Compressed));
    FAnimSubGroup =
        MakeControl<fmx::TGroupBox>(FAnimGroup, TAlignLayout::MostBottom, 256, {8, 8, 8, 8}, "Additional Animations");
    FAnimationList = MakeControl<fmx::TListBox>(FAnimSubGroup, TAlignLayout::Client, 128, {8, 32, 8, 8});
    // Made as Tab walks them, from the top: Add Animation, then Remove Animation, the lowest.
    FAddAnimBtn = MakeControl<fmx::TButton>(FAnimSubGroup, TAlignLayout::Bottom, 32, {8, 0, 8, 0}, "Add Animation");
    FAddAnimBtn->SetOnClick(fmx::TNotifyEvent(this, &TLoadOptionsForm::AddAnimation));
    FRemAnimBtn =
        MakeControl<fmx::TButton>(FAnimSubGroup, TAlignLayout::MostBottom, 32, {8, 8, 8, 8}, "Remove Animation");
    FRemAnimBtn->SetOnClick(fmx::TNotifyEvent(this, &TLoadOptionsForm::RemoveAnimation));

    FOKButton = MakeControl<fmx::TButton>(this, TAlignLayout::MostBottom, 32, {8, 16, 8, 8}, "OK");
    FOKButton->SetModalResult(fmx::mrOk);
    // Enter confirms the window as OK does.
    FOKButton->SetDefault(true);

    SetOnShow(fmx::TNotifyEvent(this, &TLoadOptionsForm::FormShow));
    SetOnClose(fmx::TCloseEvent(this, &TLoadOptionsForm::FormClose));
}

TZorvaneLoadOptions TLoadOptionsForm::Execute(const TZorvaneLoadOptions& AOpts)
{
    fmx::TOwnedComponent<TLoadOptionsForm> form(fmx::Create<TLoadOptionsForm>(nullptr));
    form->Build(AOpts);
    form->ShowModal();
    // A modal hook or a handler that freed the window before it closed leaves the options as
    // they were passed in.
    return form ? form->FOptions : AOpts;
}

void TLoadOptionsForm::RemoveAnimation(fmx::TObject*)
{
    if (FAnimationList && FAnimationList->ItemIndex() >= 0)
        FAnimationList->DeleteItem(FAnimationList->ItemIndex());
}

void TLoadOptionsForm::AddAnimation(fmx::TObject*)
{
    fmx::TOwnedComponent<fmx::TOpenDialog> dialog(fmx::Create<fmx::TOpenDialog>(nullptr));
    dialog->SetTitle("Select an animation file ...");
    dialog->SetDefaultExt(".dae");
    dialog->SetOptions(
        {fmx::TOpenOption::AllowMultiSelect, fmx::TOpenOption::PathMustExist, fmx::TOpenOption::FileMustExist});
    // The dialog's handler, or what the chooser's own loop runs, may free this window, its list
    // or the dialog: the files are taken only where all three stand.
    const fmx::TEventWatch self(this);
    const bool chosen = dialog->Execute();
    if (!chosen || !self.Survived() || !dialog || !FAnimationList)
        return;
    for (const std::string& file : dialog->Files())
        FAnimationList->AddItem(file);
}

void TLoadOptionsForm::FormShow(fmx::TObject*)
{
    fmx::Application().ProcessMessages();
}

void TLoadOptionsForm::FormClose(fmx::TObject*, fmx::TCloseAction& Action)
{
    // A control a program freed leaves its option as it was passed in: the choice starts from
    // what the untouched controls would show and the options' own values are kept where the
    // controls to read them are gone.
    TLoadOptionsChoice choice;
    choice.ImportLights = FOptions.ImportLights;
    choice.ImportCameras = FOptions.ImportCameras;
    choice.ImportAnimations = FOptions.ImportAnimations;
    choice.CachingIndex = FOptions.Caching.Contains(TAnimationCachingFlag::AllAttributes)    ? 1
                          : FOptions.Caching.Contains(TAnimationCachingFlag::VertexPosition) ? 2
                                                                                             : 0;
    choice.CompressedCache = FOptions.Caching.Contains(TAnimationCachingFlag::Compressed);
    choice.AnimationList = FOptions.AdditionalAnimations;
    if (FTextureLimits)
        choice.TextureLimitIndex = FTextureLimits->ItemIndex();
    if (FImportLights)
        choice.ImportLights = FImportLights->IsChecked();
    if (FImportCameras)
        choice.ImportCameras = FImportCameras->IsChecked();
    if (FImportAnims)
        choice.ImportAnimations = FImportAnims->IsChecked();
    if (FCaching)
        choice.CachingIndex = FCaching->ItemIndex();
    if (FCompressedCache)
        choice.CompressedCache = FCompressedCache->IsChecked();
    if (FAnimationList)
        choice.AnimationList = FAnimationList->Items();
    TZorvaneLoadOptions result = ApplyChoice(FOptions, choice);
    if (!FTextureLimits)
        result.TextureLimits = FOptions.TextureLimits;
    if (!FCaching && !FCompressedCache)
        result.Caching = FOptions.Caching;
    FOptions = std::move(result);
    SetModalResult(fmx::mrOk);
    Action = fmx::TCloseAction::caHide;
}

} // namespace zorvane
