#pragma once
// Forms and the application: TForm with its window, TApplication with the message loop.
//
// A form is a scene for 2D controls: they paint into the form's bitmap (client size, BGRA),
// and the parts that changed are put into the form's X11 window. Without a display the form
// has no window and runs headless with the same paint path into its bitmap. A form made
// through Create<TForm...>(owner) reads the form text compiled in under its class name (if
// the program holds one), then fires OnCreate.
//
// The message loop (TApplication::Run) services, until Terminate: calls queued for the main
// thread, due timers, paints of forms with changed parts, and window events (expose and
// resize reach the controls, input the controls as below, a change of the display's mode goes
// out as a TDisplayChangeMessage from the form, closing the main form's window or its
// destruction by another client ends Run). Window events wait while the form's canvas is in a
// scene: no handler runs while a frame is being drawn. The sizes a window reports are merged:
// the form is laid out once a round, for the last, before it paints or a frame is rendered for
// it (TakeWindowSize), so that a drag costs one layout a frame and a close that comes behind a
// drag's sizes is answered in the same round. The round's queued calls and timers, and pointer
// input read after a size, see the form laid out for it.
//
// Input follows the rules of TFormInput (Fmx.Input.h), which hit-tests through the form's
// ObjectAtPoint (2D controls by their hit test, a viewport's 3D controls by its picking) and
// FindTarget; consecutive pointer motions read in one round are handed on as the last one.
// While a form runs modally, the other forms paint, resize and take close requests but no
// pointer, wheel or key input; a press there raises the modal one. The loop sleeps while
// there is nothing to do and wakes for a window event, a queued call, the next timer or (when asked
// to watch them) SIGINT and SIGTERM, which close the main form as closing its window does. An exception from any of these goes to
// HandleException, which logs it, and the loop goes on.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.Input.h"

namespace platform {
class TNativeWindow;
struct TWindowEvent;
class TMainLoopWaiter;
} // namespace platform

namespace fmx {

class TForm;

FMX_DEFINE_ENUM(TFormBorderStyle, None, Single, Sizeable, ToolWindow, SizeToolWin)
FMX_DEFINE_ENUM(TBorderIcon, biSystemMenu, biMinimize, biMaximize, biHelp)
using TBorderIcons = TEnumSet<TBorderIcon>;
FMX_DEFINE_ENUM(TFormPosition, Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter, DesktopCenter,
                MainFormCenter, OwnerFormCenter)
FMX_DEFINE_ENUM(TCloseAction, caNone, caHide, caFree, caMinimize)

// Results of a modal form; 0 keeps it open.
using TModalResult = std::int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;

using TCloseEvent = TEventHandler<TObject*, TCloseAction&>;
using TCloseQueryEvent = TEventHandler<TObject*, bool&>;
// Called when a form starts to run modally, after it was shown: it may answer the form (set
// its ModalResult, press its buttons). Tests install one; none by default.
using TModalHook = std::function<void(TForm&)>;

FMX_DEFINE_ENUM(TDeviceKind, Desktop, Phone, Tablet)
using TDeviceKinds = TEnumSet<TDeviceKind>;

// The screen a form was designed for: kept and streamed with the form, read by nothing else.
class TFormFactor : public TPersistent {
    FMX_CLASS(TFormFactor, TPersistent)
public:
    TFormFactor() = default;

    int Width() const noexcept { return FWidth; }
    void SetWidth(int value) noexcept { FWidth = value; }
    int Height() const noexcept { return FHeight; }
    void SetHeight(int value) noexcept { FHeight = value; }
    TDeviceKinds Devices() const noexcept { return FDevices; }
    void SetDevices(TDeviceKinds value) noexcept { FDevices = value; }

private:
    int FWidth = 0;
    int FHeight = 0;
    TDeviceKinds FDevices;
};

// What contexts and the platform know a form's window by.
class TWindowHandle {
public:
    explicit TWindowHandle(TForm& form) : FForm(form) {}
    TForm& Form() const noexcept { return FForm; }
    // None for a headless form.
    platform::TNativeWindow* Window() const noexcept;

private:
    TForm& FForm;
};

class TForm : public TFmxObject, public IScene, private IInputHost {
    FMX_CLASS(TForm, TFmxObject)
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // Reads the form's text, then fires OnCreate.
    void AfterConstruction() override;

    int Left() const noexcept { return FLeft; }
    void SetLeft(int value);
    int Top() const noexcept { return FTop; }
    void SetTop(int value);
    const std::string& Caption() const noexcept { return FCaption; }
    void SetCaption(const std::string& value);
    // 640 x 480 by default; at least 1. Set by the program, the size wins over one the window
    // reported that the form has not taken yet (the other side of that one is kept).
    int ClientWidth() const noexcept { return FClientWidth; }
    void SetClientWidth(int value);
    int ClientHeight() const noexcept { return FClientHeight; }
    void SetClientHeight(int value);
    const TNotifyEvent& OnCreate() const noexcept { return FOnCreate; }
    void SetOnCreate(const TNotifyEvent& value) { FOnCreate = value; }
    TFormFactor* FormFactor() const noexcept { return FFormFactor.get(); }

    // The form's outer size: the client size here (the window manager draws the frame).
    int Width() const noexcept { return FClientWidth; }
    void SetWidth(int value) { SetClientWidth(value); }
    int Height() const noexcept { return FClientHeight; }
    void SetHeight(int value) { SetClientHeight(value); }
    // What the window manager is asked for: a frame of a fixed size (Single, ToolWindow) or
    // one the user resizes (Sizeable, SizeToolWin), a tool window's frame, and the title bar's
    // buttons (biSystemMenu the close button).
    TFormBorderStyle BorderStyle() const noexcept { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle value);
    TBorderIcons BorderIcons() const noexcept { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons value);
    // The colour of the client area behind the controls.
    TAlphaColor Fill() const noexcept { return FFill; }
    void SetFill(TAlphaColor value);
    // Where Show puts the window: the centre positions centre it on the screen (or the main
    // form), the others leave Left and Top as they are.
    TFormPosition FormPosition() const noexcept { return FPosition; }
    void SetFormPosition(TFormPosition value) noexcept { FPosition = value; }
    const TNotifyEvent& OnShow() const noexcept { return FOnShow; }
    void SetOnShow(const TNotifyEvent& value) { FOnShow = value; }
    const TCloseEvent& OnClose() const noexcept { return FOnClose; }
    void SetOnClose(const TCloseEvent& value) { FOnClose = value; }
    const TCloseQueryEvent& OnCloseQuery() const noexcept { return FOnCloseQuery; }
    void SetOnCloseQuery(const TCloseQueryEvent& value) { FOnCloseQuery = value; }

    TWindowHandle* Handle() noexcept { return &FHandle; }
    bool Visible() const noexcept { return FVisible; }
    // Shows the form and fires OnShow.
    void Show();
    void Hide();
    void BringToFront();
    // Asks OnCloseQuery, then OnClose (default action caHide): hides the form, and frees it
    // later (from the message loop) for caFree. A modal form closed so ends with mrCancel.
    // Closing the application's main form terminates the application.
    void Close();
    // Frees the form from the message loop, once the calls running now have returned.
    void Release();

    // Shows the form and runs a nested message loop (window events, calls queued for the main
    // thread, timers) until ModalResult is set, then closes it (OnClose runs) and answers the
    // result. Meanwhile the other forms take no input, and the window manager is told that the
    // window is a modal dialog of the form that had the input before (it stays above it). The modal hook, when installed, is called once the form is shown; without a hook
    // and without a window, a form that waits for a user is confirmed at once (mrOk) with a
    // debug-log line. The form opens with the focus on its first control in Tab order when no
    // control has it. A form freed while it runs (by a handler) ends the run with mrCancel.
    TModalResult ShowModal();
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult value) noexcept { FModalResult = value; }
    bool IsModal() const noexcept { return FModal; }
    // Answers the previous hook.
    static TModalHook SetModalHook(TModalHook hook);
    // The form a dialog opened now belongs to (a shown form with a window, other than
    // AExcept): the one running modally, else the main form, else the first one made; none
    // when no such form is shown.
    static TForm* DialogOwner(const TForm* AExcept = nullptr);

    // The picture of the client area as painted last.
    const TBitmap& PaintBitmap() const noexcept { return FBitmap; }
    // Paints the changed parts now and puts them into the window; false when nothing changed.
    // While the window has another size than the form's (reported and not taken yet, or still
    // unread on the connection) nothing is painted: the parts wait for the form's layout at
    // that size, and the window shows what the server left there (its background).
    bool PaintChanged();
    // Paints the changed parts and returns once the display shows them.
    void UpdateWindow();
    // Handles the window's pending events; false when there were none. A new size of the
    // window is only noted (the last one counts): TakeWindowSize takes it, here before pointer
    // input that came after it (placed on the layout the window had when it came).
    bool HandleWindowEvents();
    // Lays the form out for the size its window came to, once, whatever number of sizes it
    // reported meanwhile (a drag reports one for each step of the pointer); false when there is
    // none, or the form is hidden (it takes the size once shown). The loop calls it at the start
    // of each round (before queued calls and timers) and before the form paints or a frame is
    // rendered for it.
    bool TakeWindowSize();

    // Keys: OnKeyDown first; a key it left (Key or KeyChar not 0) goes to the input rules
    // (TFormInput::KeyDown): the focused control's KeyDown; a Tab still left then moves the
    // focus to the next control (Shift+Tab: the previous one) that can take it, in creation
    // order. KeyUp: OnKeyUp, then the focused control's KeyUp. A plain Enter still left clicks
    // the default button (TButton::Default), a plain Escape the cancel button, or without one
    // closes a dialog (a modal form or a tool window, as Close); a main window stays.
    virtual void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift);
    virtual void KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift);
    const TKeyEvent& OnKeyDown() const noexcept { return FOnKeyDown; }
    void SetOnKeyDown(const TKeyEvent& value) { FOnKeyDown = value; }
    const TKeyEvent& OnKeyUp() const noexcept { return FOnKeyUp; }
    void SetOnKeyUp(const TKeyEvent& value) { FOnKeyUp = value; }
    // Moves the focus to the next control that can take it (or the previous one), wrapping.
    void FocusNext(bool backwards = false);
    // The control that takes the keys; none when the form takes them itself.
    IControl* Focused() const;
    // The form's input rules.
    TFormInput& Input() const noexcept { return *FInput; }

    // IScene.
    TFmxObject* GetObject() override { return this; }
    IControl* GetFocused() override { return Focused(); }
    void SetFocused(IControl* control) override;
    TCanvas* GetCanvas() override { return &FBitmap.Canvas(); }
    float GetSceneScale() override { return 1; }
    void AddUpdateRect(const TRectF& rect) override;
    TSizeF GetClientSize() override { return {float(FClientWidth), float(FClientHeight)}; }
    bool SizeLeft() override { return WindowSizeLeft(); }

    // The forms alive, in the order they were made.
    static const std::vector<TForm*>& Forms();

protected:
    // Whether the form waits for a user to answer it when run modally (false for forms that
    // close themselves).
    virtual bool AwaitsUser() const { return true; }

private:
    void SetClientSize(int width, int height);
    void ClientSizeChanged();
    // The window has a size the form has not taken: read off the connection, or still on it
    // (or, asking the server, on its way).
    bool WindowSizeLeft(bool AAskServer = false);
    void UpdateWindowBounds();
    void UpdateWindowStyle();
    void PlaceWindow();
    void DispatchEvent(const platform::TWindowEvent& event);

    // IInputHost.
    IControl* ControlAt(const TPointF& APoint) override;
    IControl* TargetAt(const TPointF& APoint, const TDragObject& AData) override;
    void HostKeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    void HostKeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) override;
    TFmxObject& InputRoot() override { return *this; }
    bool CloseAsDialog() override;
    void SetPointerShape(TCursor ACursor) override;
    unsigned DoubleClickTime() override;
    void InputRefused(TFormInput& AModal) override;

    TWindowHandle FHandle;
    // Which form this is of all made: a form freed before its Release runs is told from a new
    // one made at its address.
    std::uint64_t FSerial;
    std::unique_ptr<platform::TNativeWindow> FWindow;
    TBitmap FBitmap;
    TRectF FUpdateRect;
    int FLeft = 0;
    int FTop = 0;
    std::string FCaption;
    int FClientWidth = 640;
    int FClientHeight = 480;
    // The size the window reported last, not taken yet (TakeWindowSize).
    bool FSizePending = false;
    int FPendingWidth = 0;
    int FPendingHeight = 0;
    bool FVisible = false;
    bool FPlaced = false;
    TObjectPtr<TFormInput> FInput;
    TKeyEvent FOnKeyDown;
    TKeyEvent FOnKeyUp;
    TNotifyEvent FOnCreate;
    TNotifyEvent FOnShow;
    TCloseEvent FOnClose;
    TCloseQueryEvent FOnCloseQuery;
    TObjectPtr<TFormFactor> FFormFactor;
    TFormBorderStyle FBorderStyle = TFormBorderStyle::Sizeable;
    TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
    TFormPosition FPosition = TFormPosition::DefaultPosOnly;
    TAlphaColor FFill = 0xFFF0F0F0u;
    TModalResult FModalResult = mrNone;
    bool FModal = false;

    friend class TWindowHandle;
};

class TApplication : public TComponent {
    FMX_CLASS(TApplication, TComponent)
public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Registers the platform's services and the framework's classes that forms may hold.
    void Initialize();
    // Makes a form owned by the application (streamed, loaded, OnCreate fired); the first
    // form made so becomes the main form.
    TForm* CreateForm(TClass formClass);
    template <class T>
    void CreateForm(T*& reference)
    {
        reference = static_cast<T*>(CreateForm(T::StaticClass()));
    }
    TForm* MainForm() const noexcept { return FMainForm; }

    // The message loop; shows the main form first. Returns once Terminate was called (at once
    // when it was called before); a later Run loops again until the next Terminate.
    void Run();
    // Services once what is pending now: queued calls, due timers, paints, window events.
    void ProcessMessages();
    // The same but the forms' paints, which wait for the loop's next round: for work about to
    // change what they would show (a frame rendered right after), so that the window is
    // painted once, with it.
    void ProcessMessagesButPaints();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated; }
    // From now on SIGINT, SIGTERM and SIGHUP close the main form (or end Run without one),
    // once: the signal's handler only wakes the loop, the closing runs on the main thread. A
    // second signal of the same kind ends the process at once. One the process was started with
    // ignored stays ignored (platform::WatchTerminationSignals).
    void CloseOnTerminationSignals();
    // The signal that closed the application (SIGINT, SIGTERM or SIGHUP), 0 if none; a program
    // ends with 128 + that number, as shells expect.
    int TerminationSignal() const noexcept;
    // The handler of exceptions nothing else caught: logs "<class>: <message>".
    void HandleException(std::exception_ptr error);

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // One round of servicing, with or without the forms' paints; answers whether anything
    // was done.
    bool HandleMessages(bool APaint = true);
    bool HandleTerminationSignal();
    void Idle();

    // One of the application's own forms (CreateForm makes it owned by the application): its
    // owner hears of it leaving, freed or given to another owner (Notification).
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    int FSignalFd = -1;
    bool FSignalHandled = false;
    std::unique_ptr<platform::TMainLoopWaiter> FWaiter;
};

// The process's application object, made on first use; DoneApplication frees it with its
// forms (the program's end).
TApplication& Application();
void DoneApplication();
// The platform's services (the timer service); run by the application and every form.
void RegisterPlatformServices();

} // namespace fmx
