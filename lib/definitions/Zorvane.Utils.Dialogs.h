#pragma once
// The engine's three windows, built in code on the framework's forms: the logging window (a
// text such as a shader's build report), the progress window (a short text shown modally while a
// procedure runs) and the load-options window (the options a model is imported with).
//
// The unit sits with the definitions because the load-options window edits their load options;
// materials and the model component above open the windows.
//
// Threads: all three are main-thread objects. The progress window's worker only waits and hands
// the procedure to the main thread.

#include <functional>
#include <memory>
#include <string>

#include "Fmx.Forms.h"
#include "Fmx.StdCtrls.h"
#include "Fmx.Threads.h"
#include "Zorvane.DefTypes.LoadOptions.h"

namespace zorvane {

class TLoggingForm : public fmx::TForm {
    FMX_CLASS(TLoggingForm, fmx::TForm)
public:
    explicit TLoggingForm(fmx::TComponent* AOwner);

    // Shows the message under the title, not modally: in the shared window when AReuse is set
    // (made once, hidden when closed), else in a new window that frees itself when closed.
    // Answers the window, or none when a handler (its OnShow, its text's OnChange) freed it.
    static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // The shared window; none until one was opened for reuse.
    static TLoggingForm* SharedForm() noexcept;

    fmx::TMemo* Memo() const noexcept { return FMemo.Get(); }

    void BeforeDestruction() override;

private:
    fmx::TComponentRef<fmx::TMemo> FMemo;
};

class TProgressForm;
using TProgressProc = std::function<void(TProgressForm*)>;

class TProgressForm : public fmx::TForm {
    FMX_CLASS(TProgressForm, fmx::TForm)
public:
    explicit TProgressForm(fmx::TComponent* AOwner);
    ~TProgressForm() override;

    // Shows the text modally; a worker waits (StartDelay) and then runs the procedure on the main
    // thread. An exception it raises gives one "<ERROR> " line in the debug log and one message
    // box, and the result Abort; then the label reads "Done" and the window closes with OK.
    // Returns once the procedure has run and the window is gone. A modal hook, a handler or the
    // procedure may free the window: the run ends there (a procedure not run yet runs none).
    static void Open(const std::string& AText, const TProgressProc& AProc);
    // The worker's wait in milliseconds (1000 by default; tests shorten it). Answers the old one.
    static int SetStartDelay(int AMilliseconds) noexcept;

    fmx::TLabel* Label() const noexcept { return FLabel.Get(); }

    void BeforeDestruction() override;

protected:
    bool AwaitsUser() const override { return false; }

private:
    void FormShow(fmx::TObject* Sender);
    void RunProc();

    fmx::TComponentRef<fmx::TLabel> FLabel;
    TProgressProc FProc;
    std::unique_ptr<fmx::TThread> FWorker;
    // Set as the window goes (main thread): the worker's call then runs no procedure.
    bool FGoing = false;
};

// The controls' values as the load-options window's close handler reads them.
struct TLoadOptionsChoice {
    std::int32_t TextureLimitIndex = 0; // 0 "Unlimited", 1 .. 6 from 128 x 128 to 4096 x 4096
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::int32_t CachingIndex = 0; // 0 "No Caching", 1 "All Attributes", 2 "VertexPosition Only"
    bool CompressedCache = false;
    std::vector<std::string> AnimationList;
};

class TLoadOptionsForm : public fmx::TForm {
    FMX_CLASS(TLoadOptionsForm, fmx::TForm)
public:
    explicit TLoadOptionsForm(fmx::TComponent* AOwner);

    // Edits a copy of the options in the window, shown modally, and answers it. Fields the
    // window does not edit come back as passed in; all of them when a modal hook or a handler
    // freed the window before it closed.
    static TZorvaneLoadOptions Execute(const TZorvaneLoadOptions& AOpts);
    // The close handler's mapping: the options with the choice applied.
    static TZorvaneLoadOptions ApplyChoice(const TZorvaneLoadOptions& AOpts, const TLoadOptionsChoice& AChoice);
    // The window's controls made for these options.
    void Build(const TZorvaneLoadOptions& AOpts);

    fmx::TEdit* Filename() const noexcept { return FFilename.Get(); }
    fmx::TComboBox* TextureLimits() const noexcept { return FTextureLimits.Get(); }
    fmx::TCheckBox* ImportLights() const noexcept { return FImportLights.Get(); }
    fmx::TCheckBox* ImportCameras() const noexcept { return FImportCameras.Get(); }
    fmx::TCheckBox* ImportAnims() const noexcept { return FImportAnims.Get(); }
    fmx::TComboBox* Caching() const noexcept { return FCaching.Get(); }
    fmx::TCheckBox* CompressedCache() const noexcept { return FCompressedCache.Get(); }
    fmx::TListBox* AnimationList() const noexcept { return FAnimationList.Get(); }
    fmx::TButton* RemoveAnimationButton() const noexcept { return FRemAnimBtn.Get(); }
    fmx::TButton* AddAnimationButton() const noexcept { return FAddAnimBtn.Get(); }
    fmx::TButton* OKButton() const noexcept { return FOKButton.Get(); }
    // The options as the window leaves them (valid after it closed).
    const TZorvaneLoadOptions& Options() const noexcept { return FOptions; }

private:
    void RemoveAnimation(fmx::TObject* Sender);
    void AddAnimation(fmx::TObject* Sender);
    void FormShow(fmx::TObject* Sender);
    void FormClose(fmx::TObject* Sender, fmx::TCloseAction& Action);

    fmx::TComponentRef<fmx::TGroupBox> FFileGroup;
    fmx::TComponentRef<fmx::TEdit> FFilename;
    fmx::TComponentRef<fmx::TGroupBox> FImportGroup;
    fmx::TComponentRef<fmx::TCheckBox> FImportLights;
    fmx::TComponentRef<fmx::TCheckBox> FImportCameras;
    fmx::TComponentRef<fmx::TGroupBox> FTexGroup;
    fmx::TComponentRef<fmx::TComboBox> FTextureLimits;
    fmx::TComponentRef<fmx::TGroupBox> FAnimGroup;
    fmx::TComponentRef<fmx::TCheckBox> FImportAnims;
    fmx::TComponentRef<fmx::TComboBox> FCaching;
    fmx::TComponentRef<fmx::TCheckBox> FCompressedCache;
    fmx::TComponentRef<fmx::TGroupBox> FAnimSubGroup;
    fmx::TComponentRef<fmx::TListBox> FAnimationList;
    fmx::TComponentRef<fmx::TButton> FRemAnimBtn;
    fmx::TComponentRef<fmx::TButton> FAddAnimBtn;
    fmx::TComponentRef<fmx::TButton> FOKButton;
    TZorvaneLoadOptions FOptions;
};

} // namespace zorvane
