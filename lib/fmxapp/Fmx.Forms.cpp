#include "Fmx.Forms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Fmx.Ani.h"
#include "Fmx.Format.h"
#include "Fmx.Controls3D.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.Messaging.h"
#include "Fmx.Platform.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Fmx.Threads.h"
#include "Fmx.Timers.h"
#include "Platform.Signals.h"
#include "Platform.Window.h"

#include <csignal>

namespace fmx {

namespace {

std::vector<TForm*>& LiveForms()
{
    static auto* forms = new std::vector<TForm*>();
    return *forms;
}

bool IsLive(TForm* form)
{
    const auto& forms = LiveForms();
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

class TPlatformTimerService : public IFMXTimerService {
public:
    double GetTick() override { return platform::MonotonicSeconds(); }
};

TApplication* gApplication = nullptr;

// How many forms were made: each form's serial number.
std::uint64_t gFormsMade = 0;

// Input that is placed by where the pointer is in the window.
bool IsPointerEvent(platform::TWindowEventKind AKind)
{
    using K = platform::TWindowEventKind;
    return AKind == K::ButtonDown || AKind == K::ButtonUp || AKind == K::Motion || AKind == K::Wheel ||
           AKind == K::Leave;
}

} // namespace

void RegisterPlatformServices()
{
    if (TPlatformServices::FindTimerService() == nullptr)
        TPlatformServices::SetTimerService(std::make_shared<TPlatformTimerService>());
}

platform::TNativeWindow* TWindowHandle::Window() const noexcept
{
    return FForm.FWindow.get();
}

// ---------------------------------------------------------------------------------------
// TForm

FMX_IMPLEMENT_CLASS(TFormFactor, "Fmx.Forms")
{
    b.Property("Width", &TFormFactor::Width, &TFormFactor::SetWidth);
    b.Property("Height", &TFormFactor::Height, &TFormFactor::SetHeight);
    b.Property("Devices", &TFormFactor::Devices, &TFormFactor::SetDevices);
}

FMX_IMPLEMENT_CLASS(TForm, "Fmx.Forms")
{
    b.Property("Left", &TForm::Left, &TForm::SetLeft);
    b.Property("Top", &TForm::Top, &TForm::SetTop);
    b.Property("Caption", &TForm::Caption, &TForm::SetCaption);
    b.Property("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth).NoDefault();
    b.Property("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight).NoDefault();
    b.Property("FormFactor", &TForm::FormFactor);
    b.Property("OnCreate", &TForm::OnCreate, &TForm::SetOnCreate);
    b.Property("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle).Default(TFormBorderStyle::Sizeable);
    b.Property("BorderIcons", &TForm::BorderIcons, &TForm::SetBorderIcons)
        .Default(TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize});
    b.Property("Position", &TForm::FormPosition, &TForm::SetFormPosition).Default(TFormPosition::DefaultPosOnly);
    b.Property("OnShow", &TForm::OnShow, &TForm::SetOnShow);
    b.Property("OnClose", &TForm::OnClose, &TForm::SetOnClose);
    b.Property("OnCloseQuery", &TForm::OnCloseQuery, &TForm::SetOnCloseQuery);
    b.Property("OnKeyDown", &TForm::OnKeyDown, &TForm::SetOnKeyDown);
    b.Property("OnKeyUp", &TForm::OnKeyUp, &TForm::SetOnKeyUp);
}

TForm::TForm(TComponent* AOwner)
    : TFmxObject(AOwner), FHandle(*this), FSerial(++gFormsMade),
      FWindow(platform::TNativeWindow::Create(0, 0, 640, 480, "")), FBitmap(640, 480),
      FInput(MakeObject<TFormInput>(static_cast<IInputHost&>(*this))), FFormFactor(MakeObject<TFormFactor>())
{
    RegisterPlatformServices();
    LiveForms().push_back(this);
    RegisterGlobalComponent(this);
}

TForm::~TForm()
{
    UnRegisterGlobalComponent(this);
    auto& forms = LiveForms();
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

const std::vector<TForm*>& TForm::Forms()
{
    return LiveForms();
}

void TForm::AfterConstruction()
{
    TFmxObject::AfterConstruction();
    InitInheritedComponent(this);
    FOnCreate(this);
}

void TForm::SetLeft(int value)
{
    FLeft = value;
    UpdateWindowBounds();
}

void TForm::SetTop(int value)
{
    FTop = value;
    UpdateWindowBounds();
}

void TForm::SetCaption(const std::string& value)
{
    FCaption = value;
    if (FWindow != nullptr)
        FWindow->SetTitle(value);
}

void TForm::SetClientWidth(int value)
{
    SetClientSize(std::max(value, 1), FSizePending ? FPendingHeight : FClientHeight);
}

void TForm::SetClientHeight(int value)
{
    SetClientSize(FSizePending ? FPendingWidth : FClientWidth, std::max(value, 1));
}

void TForm::SetClientSize(int width, int height)
{
    // The program's size wins over one the window reported and the form has not taken yet: that
    // one is spent, its other side kept (the callers pass it), and the window is given the size
    // asked for, also when it is the one the form has (the window has another).
    const bool reported = std::exchange(FSizePending, false);
    if (width == FClientWidth && height == FClientHeight) {
        if (reported)
            UpdateWindowBounds();
        return;
    }
    FClientWidth = width;
    FClientHeight = height;
    UpdateWindowBounds();
    ClientSizeChanged();
}

void TForm::SetFill(TAlphaColor value)
{
    FFill = value;
    AddUpdateRect(TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
}

void TForm::UpdateWindowBounds()
{
    if (FWindow != nullptr)
        FWindow->SetBounds(FLeft, FTop, FClientWidth, FClientHeight);
}

bool TForm::TakeWindowSize()
{
    // Inside a scene a frame is being drawn: the size waits for it, as the window's events do.
    if (!FSizePending || !FVisible || FBitmap.Canvas().BeginSceneCount() > 0)
        return false;
    FSizePending = false;
    FClientWidth = FPendingWidth;
    FClientHeight = FPendingHeight;
    ClientSizeChanged();
    return true;
}

void TForm::ClientSizeChanged()
{
    FBitmap.SetSize(FClientWidth, FClientHeight);
    // The children's resize handlers may free the form.
    if (!RunEvent(this, [this] { AlignChildren(*this, TRectF(0, 0, float(FClientWidth), float(FClientHeight))); }))
        return;
    AddUpdateRect(TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
}

void TForm::SetBorderStyle(TFormBorderStyle value)
{
    FBorderStyle = value;
    UpdateWindowStyle();
}

void TForm::SetBorderIcons(TBorderIcons value)
{
    FBorderIcons = value;
    UpdateWindowStyle();
}

void TForm::UpdateWindowStyle()
{
    if (FWindow == nullptr)
        return;
    using S = TFormBorderStyle;
    platform::TWindowStyle style;
    style.Resizable = FBorderStyle == S::Sizeable || FBorderStyle == S::SizeToolWin;
    style.Tool = FBorderStyle == S::ToolWindow || FBorderStyle == S::SizeToolWin;
    style.CloseButton = FBorderIcons.Contains(TBorderIcon::biSystemMenu);
    // A tool window's title bar carries a close button only.
    style.MinimizeButton = !style.Tool && FBorderIcons.Contains(TBorderIcon::biMinimize);
    style.MaximizeButton = !style.Tool && FBorderIcons.Contains(TBorderIcon::biMaximize);
    FWindow->SetStyle(style);
    UpdateWindowBounds();
}

void TForm::PlaceWindow()
{
    using P = TFormPosition;
    int width = 0, height = 0, left = 0, top = 0;
    TForm* mainForm = gApplication != nullptr ? gApplication->MainForm() : nullptr;
    if ((FPosition == P::MainFormCenter || FPosition == P::OwnerFormCenter) && mainForm != nullptr &&
        mainForm != this) {
        left = mainForm->Left();
        top = mainForm->Top();
        width = mainForm->ClientWidth();
        height = mainForm->ClientHeight();
    } else if (FPosition == P::ScreenCenter || FPosition == P::DesktopCenter || FPosition == P::MainFormCenter ||
               FPosition == P::OwnerFormCenter) {
        if (!platform::ScreenSize(width, height))
            return;
    } else {
        return;
    }
    FLeft = left + (width - FClientWidth) / 2;
    FTop = top + (height - FClientHeight) / 2;
    UpdateWindowBounds();
}

void TForm::Show()
{
    FVisible = true;
    if (FWindow != nullptr) {
        // The window manager reads the hints when the window is mapped.
        UpdateWindowStyle();
        // Placed when first shown; then where the user leaves it.
        if (!FPlaced)
            PlaceWindow();
        FPlaced = true;
        FWindow->Show();
    }
    AddUpdateRect(TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
    if (FOnShow)
        FOnShow(this);
}

void TForm::BringToFront()
{
    if (FWindow != nullptr && FVisible)
        FWindow->Show();
}

void TForm::Release()
{
    // A form freed meanwhile is not freed again (nor a new one made where it stood).
    TThread::ForceQueue(nullptr, [this, serial = FSerial] {
        for (TForm* form : LiveForms())
            if (form == this && form->FSerial == serial) {
                Free();
                return;
            }
    });
}

namespace {
TModalHook& ModalHook()
{
    static TModalHook hook;
    return hook;
}
} // namespace

TModalHook TForm::SetModalHook(TModalHook hook)
{
    return std::exchange(ModalHook(), std::move(hook));
}

TForm* TForm::DialogOwner(const TForm* AExcept)
{
    TForm* owner = nullptr;
    for (TForm* form : LiveForms()) {
        const bool shown = form != AExcept && form->FWindow != nullptr && form->FVisible;
        if (shown && (TFormInput::Modal() != nullptr ? &form->Input() == TFormInput::Modal()
                                                     : owner == nullptr || form == Application().MainForm()))
            owner = form;
    }
    return owner;
}

TModalResult TForm::ShowModal()
{
    // What runs on the way (the other forms' leave handlers, OnShow, the hook, the loop's
    // events and timers, OnClose) may free the form: the run then ends with mrCancel, touching
    // nothing of it.
    const TEventWatch self(this);
    FModalResult = mrNone;
    // The form that had the input until now owns the dialog: the window manager keeps the
    // dialog above it.
    TForm* owner = DialogOwner(this);
    if (FWindow != nullptr)
        FWindow->SetDialogOf(owner != nullptr ? owner->FWindow.get() : nullptr);
    FModal = true;
    FInput->BeginModal();
    if (!self.Survived())
        return mrCancel;
    const TFinally notModal([this, &self] {
        if (!self.Survived())
            return;
        FModal = false;
        FInput->EndModal();
        if (FWindow != nullptr)
            FWindow->SetDialogOf(nullptr);
    });
    // A dialog opens with the keys on its first control (in Tab order), unless one has them.
    if (Focused() == nullptr)
        FocusNext();
    Show();
    if (!self.Survived())
        return mrCancel;
    if (const TModalHook hook = ModalHook())
        hook(*this);
    else if (FWindow == nullptr && AwaitsUser() && FModalResult == mrNone) {
        // Nobody can answer a form without a window: it is confirmed, and the log says so.
        Log::d(Format("form \"%s\" confirmed without a display", FCaption));
        FModalResult = mrOk;
    }
    while (self.Survived() && FModalResult == mrNone) {
        Application().ProcessMessages();
        if (self.Survived() && FModalResult == mrNone)
            TThread::CheckSynchronize(10);
    }
    if (!self.Survived())
        return mrCancel;
    const TModalResult result = FModalResult;
    TCloseAction action = TCloseAction::caHide;
    if (FOnClose)
        FOnClose(this, action);
    if (!self.Survived())
        return result;
    Hide();
    if (action == TCloseAction::caFree)
        Release();
    return result;
}

void TForm::Hide()
{
    FVisible = false;
    if (FWindow != nullptr)
        FWindow->Hide();
}

void TForm::Close()
{
    // Either handler may free the form.
    const TEventWatch self(this);
    bool canClose = true;
    if (FOnCloseQuery)
        FOnCloseQuery(this, canClose);
    if (!canClose || !self.Survived())
        return;
    if (FModal) {
        // The modal loop closes the form once it has a result.
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    if (FOnClose)
        FOnClose(this, action);
    if (action == TCloseAction::caNone || !self.Survived())
        return;
    Hide();
    if (action == TCloseAction::caFree) {
        Release();
        return;
    }
    if (auto* application = dynamic_cast<TApplication*>(Owner());
        application != nullptr && application->MainForm() == this)
        application->Terminate();
}

void TForm::AddUpdateRect(const TRectF& rect)
{
    FUpdateRect = TRectF::Union(FUpdateRect, rect);
}

bool TForm::WindowSizeLeft(bool AAskServer)
{
    return FSizePending || (FWindow != nullptr && FWindow->SizeChangeQueued(AAskServer));
}

bool TForm::PaintChanged()
{
    const TRectF area = TRectF::Intersect(FUpdateRect, TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
    if (area.IsEmpty()) {
        FUpdateRect = TRectF();
        return false;
    }
    // Nothing is painted for a size the window has left (nor a frame rendered for it in the
    // paint): the server cleared the window when it took the new size, and it shows that until
    // the picture laid out for the new size comes.
    if (WindowSizeLeft())
        return false;
    FUpdateRect = TRectF();
    // Every control is painted whole (the canvas has no clipping); only the changed part goes
    // to the window.
    TCanvas& canvas = FBitmap.Canvas();
    if (!canvas.BeginScene())
        return false;
    // The controls' paint handlers may free the form, its bitmap with it.
    const TEventWatch self(this);
    {
        const TFinally endScene([&] {
            if (self.Survived())
                canvas.EndScene();
        });
        canvas.SetOffset({0, 0});
        {
            TParentCut cut(canvas, *this, {0, 0});
            canvas.Clear(FFill);
            cut.Restore();
        }
        const TWatchedList<TFmxObject> children(Children());
        for (std::size_t i = 0; i < children.Count() && self.Survived(); ++i)
            if (auto* control = dynamic_cast<TControl*>(children[i]); control != nullptr && control->Visible())
                control->PaintTo(canvas, control->BoundsRect(), this);
    }
    if (!self.Survived())
        return true;
    if (FWindow != nullptr && FVisible) {
        // The size may have changed while the controls painted (a frame rendered): that picture
        // stays off the window, and the part waits for the layout at the new size. The server is
        // asked, as the sizes it gave the window may still be on their way: a put that crossed
        // one would show the picture in a window of the new size.
        if (WindowSizeLeft(true)) {
            AddUpdateRect(area);
            return true;
        }
        const TRect part = area.Ceiling();
        WithMappedPixels(FBitmap, TMapAccess::Read, [&](const TBitmapData& data) {
            FWindow->PutImage(static_cast<const std::uint32_t*>(data.Data), data.Width, data.Height, data.Pitch / 4,
                              part.Left, part.Top, part.Width(), part.Height());
        });
    }
    return true;
}

void TForm::UpdateWindow()
{
    PaintChanged();
    if (FWindow != nullptr)
        FWindow->Sync();
}

bool TForm::HandleWindowEvents()
{
    // Inside a scene a frame is being drawn: its handlers wait for the loop's next round.
    if (FWindow == nullptr || FBitmap.Canvas().BeginSceneCount() > 0)
        return false;
    std::vector<platform::TWindowEvent> events;
    platform::TWindowEvent event;
    while (FWindow->PollEvent(event))
        events.push_back(event);
    // Each motion would pick the scene: only where the pointer came to matters.
    TFormInput::CoalesceMotions(events);
    // The form may be freed by what an event runs (closing the last form, say).
    const TEventWatch self(this);
    for (const platform::TWindowEvent& each : events) {
        if (!self.Survived())
            break;
        // The events after one whose handler failed were read already: they still count.
        try {
            // The pointer's place belongs to the layout the window had when it came: a size
            // read before it is taken first (a size behind it waits, merged with the rest).
            if (IsPointerEvent(each.Kind))
                TakeWindowSize();
            if (!self.Survived())
                break;
            DispatchEvent(each);
        } catch (...) {
            Application().HandleException(std::current_exception());
        }
    }
    return !events.empty();
}

void TForm::DispatchEvent(const platform::TWindowEvent& event)
{
    switch (event.Kind) {
    case platform::TWindowEventKind::Exposure:
        AddUpdateRect(TRectF(TPointF(float(event.X), float(event.Y)), float(event.Width), float(event.Height)));
        return;
    case platform::TWindowEventKind::Resize:
        // Noted only: TakeWindowSize lays the form out once for the last size of the round.
        FPendingWidth = std::max(event.Width, 1);
        FPendingHeight = std::max(event.Height, 1);
        FSizePending = FPendingWidth != FClientWidth || FPendingHeight != FClientHeight;
        return;
    // A window another client destroyed is closed as if asked to: the form goes on without it
    // no more than with a closed one.
    case platform::TWindowEventKind::Close:
    case platform::TWindowEventKind::Destroyed: Close(); return;
    case platform::TWindowEventKind::DisplayChange:
        TMessageManager::DefaultManager().SendMessage(this, TDisplayChangeMessage(this));
        return;
    default: FInput->HandleEvent(event); return;
    }
}

IControl* TForm::ControlAt(const TPointF& APoint)
{
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl*>(*child))
            if (IControl* hit = control->ObjectAtPoint(APoint))
                return hit;
    return nullptr;
}

IControl* TForm::TargetAt(const TPointF& APoint, const TDragObject& AData)
{
    // The search runs the controls' DragOver handlers, which may free controls or the form.
    const TEventWatch self(this);
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        if (i >= ChildrenCount())
            continue;
        if (auto* control = dynamic_cast<TControl*>(Child(i)))
            if (IControl* target = control->FindTarget(APoint, AData))
                return target;
        if (!self.Survived())
            return nullptr;
    }
    return nullptr;
}

void TForm::HostKeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    KeyDown(AKey, AKeyChar, AShift);
}

void TForm::HostKeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    KeyUp(AKey, AKeyChar, AShift);
}

bool TForm::CloseAsDialog()
{
    // A modal form or a tool window closes as its close button would (OnCloseQuery may keep
    // it); a program's main window stays.
    if (!FModal && FBorderStyle != TFormBorderStyle::ToolWindow && FBorderStyle != TFormBorderStyle::SizeToolWin)
        return false;
    Close();
    return true;
}

void TForm::SetPointerShape(TCursor ACursor)
{
    if (FWindow != nullptr && ACursor != FWindow->Cursor())
        FWindow->SetCursor(ACursor);
}

unsigned TForm::DoubleClickTime()
{
    return FWindow != nullptr ? FWindow->DoubleClickTime() : IInputHost::DoubleClickTime();
}

void TForm::InputRefused(TFormInput& AModal)
{
    // The modal one may be no form of ours (the desktop's file chooser): the bell rings anyway.
    if (FWindow != nullptr)
        FWindow->Bell();
    for (TForm* form : LiveForms())
        if (&form->Input() == &AModal) {
            form->BringToFront();
            return;
        }
}

void TForm::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    // The handler may free the form.
    const TEventWatch self(this);
    FOnKeyDown(this, Key, KeyChar, Shift);
    if (self.Survived() && (Key != 0 || KeyChar != 0))
        FInput->KeyDown(Key, KeyChar, Shift);
}

void TForm::KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    const TEventWatch self(this);
    FOnKeyUp(this, Key, KeyChar, Shift);
    if (self.Survived() && (Key != 0 || KeyChar != 0))
        FInput->KeyUp(Key, KeyChar, Shift);
}

IControl* TForm::Focused() const
{
    return FInput->Focused();
}

void TForm::SetFocused(IControl* control)
{
    FInput->SetFocused(control);
}

void TForm::FocusNext(bool backwards)
{
    FInput->FocusNext(backwards);
}

// ---------------------------------------------------------------------------------------
// TApplication

FMX_IMPLEMENT_CLASS(TApplication, "Fmx.Forms") {}

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FWaiter(std::make_unique<platform::TMainLoopWaiter>())
{
    RegisterPlatformServices();
}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    RegisterPlatformServices();
    // The framework's own classes that form texts may name.
    RegisterClasses({TForm::StaticClass(), TDummy::StaticClass(), TCamera::StaticClass(), TLight::StaticClass(),
                     TFloatAnimation::StaticClass(), TTimer::StaticClass(), TPopupMenu::StaticClass()});
}

TForm* TApplication::CreateForm(TClass formClass)
{
    if (formClass == nullptr || !formClass->InheritsFrom(TForm::StaticClass()))
        throw EInvalidOperation(
            Format("%s is not a form class", formClass != nullptr ? formClass->ClassName() : std::string("nil")));
    auto* form = static_cast<TForm*>(fmx::CreateComponent(formClass, this));
    if (FMainForm == nullptr)
        FMainForm = form;
    return form;
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && AComponent == FMainForm)
        FMainForm = nullptr;
}

void TApplication::Terminate()
{
    FTerminated = true;
    FWaiter->Wake();
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        Log::d("%s: %s", e.ClassName(), e.Message());
    } catch (const std::exception& e) {
        Log::d("%s: %s", "std::exception", e.what());
    } catch (...) {
        Log::d("Unknown exception");
    }
}

bool TApplication::HandleMessages(bool APaint)
{
    bool busy = false;
    // Each step on its own: an error in one must not starve the others.
    auto step = [&](auto&& work) {
        try {
            busy = work() || busy;
        } catch (...) {
            busy = true;
            HandleException(std::current_exception());
        }
    };
    // One step of every form in turn; a form freed by an earlier step is passed over.
    const auto eachForm = [&](bool (TForm::*AStep)()) {
        for (TForm* form : std::vector<TForm*>(LiveForms()))
            if (IsLive(form))
                step([form, AStep] { return (form->*AStep)(); });
    };
    step([this] { return HandleTerminationSignal(); });
    // A window's size is taken once a round, after every event read with it: the many sizes of a
    // drag lay the form out, and rebuild what a view renders into, once for the size the window
    // came to, and a close, a key or a signal that came with them is answered first, without the
    // work for sizes the window no longer has. Sizes read at the end of the round before are
    // taken here, before the queued calls and timers, which see the size the window has; again
    // just before the forms paint, for sizes a loop run by one of those read.
    eachForm(&TForm::TakeWindowSize);
    step([] { return TThread::CheckSynchronize(0); });
    step([] { return TTimer::FireDueTimers(); });
    if (APaint) {
        eachForm(&TForm::TakeWindowSize);
        eachForm(&TForm::PaintChanged);
    }
    // Window events last: painting may have read new ones off the connection, and the wait
    // only sees those still unread.
    eachForm(&TForm::HandleWindowEvents);
    // Without paints a frame follows at once: it is rendered for the size the window has now.
    if (!APaint)
        eachForm(&TForm::TakeWindowSize);
    return busy;
}

void TApplication::CloseOnTerminationSignals()
{
    FSignalFd = platform::WatchTerminationSignals();
}

int TApplication::TerminationSignal() const noexcept
{
    return FSignalFd >= 0 ? platform::TerminationSignal() : 0;
}

bool TApplication::HandleTerminationSignal()
{
    if (FSignalFd < 0 || FSignalHandled || platform::TerminationSignal() == 0)
        return false;
    FSignalHandled = true;
    platform::DrainTerminationSignals();
    const int signal = platform::TerminationSignal();
    Log::d("%s received: closing", signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM");
    if (FMainForm != nullptr)
        FMainForm->Close();
    else
        Terminate();
    return true;
}

void TApplication::ProcessMessages()
{
    HandleMessages();
}

void TApplication::ProcessMessagesButPaints()
{
    HandleMessages(false);
}

void TApplication::Idle()
{
    std::vector<int> fds;
    for (TForm* form : LiveForms())
        if (platform::TNativeWindow* window = form->Handle()->Window())
            fds.push_back(window->ConnectionFd());
    if (FSignalFd >= 0 && !FSignalHandled)
        fds.push_back(FSignalFd);
    // Waits for the next timer at most, and half a second at most in any case.
    const double untilTimer = TTimer::NextDueTime() - TTimer::Now();
    int timeoutMs = 500;
    if (untilTimer < 0.5)
        timeoutMs = std::max(0, int(std::ceil(untilTimer * 1000)));
    FWaiter->Wait(timeoutMs, fds);
}

void TApplication::Run()
{
    if (FMainForm != nullptr && !FMainForm->Visible())
        FMainForm->Show();
    platform::TMainLoopWaiter* waiter = FWaiter.get();
    TThread::SetWakeMainThreadHook([waiter] { waiter->Wake(); });
    while (!FTerminated)
        if (!HandleMessages() && !FTerminated)
            Idle();
    TThread::SetWakeMainThreadHook(nullptr);
    // The Terminate that ended this loop is spent: a later Run loops again.
    FTerminated = false;
}

TApplication& Application()
{
    if (gApplication == nullptr)
        gApplication = Create<TApplication>(nullptr);
    return *gApplication;
}

void DoneApplication()
{
    FreeAndNil(gApplication);
}

} // namespace fmx
