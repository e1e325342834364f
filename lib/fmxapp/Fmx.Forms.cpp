#include "Fmx.Forms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Fmx.Ani.h"
#include "Fmx.Format.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Log.h"
#include "Fmx.Messaging.h"
#include "Fmx.Platform.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.StdCtrls.h"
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

TShiftState ShiftOf(unsigned modifiers)
{
    TShiftState shift;
    if (modifiers & platform::wmShift)
        shift.Include(TShiftStateItem::Shift);
    if (modifiers & platform::wmCtrl)
        shift.Include(TShiftStateItem::Ctrl);
    if (modifiers & platform::wmAlt)
        shift.Include(TShiftStateItem::Alt);
    if (modifiers & platform::wmLeftButton)
        shift.Include(TShiftStateItem::Left);
    if (modifiers & platform::wmRightButton)
        shift.Include(TShiftStateItem::Right);
    if (modifiers & platform::wmMiddleButton)
        shift.Include(TShiftStateItem::Middle);
    return shift;
}

TMouseButton ButtonOf(platform::TWindowButton button)
{
    switch (button) {
    case platform::TWindowButton::Left: return TMouseButton::Left;
    case platform::TWindowButton::Right: return TMouseButton::Right;
    case platform::TWindowButton::Middle: return TMouseButton::Middle;
    }
    return TMouseButton::Left;
}

TApplication* gApplication = nullptr;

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
    : TFmxObject(AOwner), FHandle(*this), FWindow(platform::TNativeWindow::Create(0, 0, 640, 480, "")),
      FBitmap(640, 480), FFormFactor(MakeObject<TFormFactor>())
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
    value = std::max(value, 1);
    if (value == FClientWidth)
        return;
    FClientWidth = value;
    UpdateWindowBounds();
    ClientSizeChanged();
}

void TForm::SetClientHeight(int value)
{
    value = std::max(value, 1);
    if (value == FClientHeight)
        return;
    FClientHeight = value;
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

void TForm::ClientSizeChanged()
{
    FBitmap.SetSize(FClientWidth, FClientHeight);
    AlignChildren(*this, TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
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
    TThread::ForceQueue(nullptr, [this] {
        if (std::find(LiveForms().begin(), LiveForms().end(), this) != LiveForms().end())
            Free();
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

TModalResult TForm::ShowModal()
{
    FModalResult = mrNone;
    FModal = true;
    const TFinally notModal([this] { FModal = false; });
    Show();
    if (const TModalHook hook = ModalHook())
        hook(*this);
    else if (FWindow == nullptr && AwaitsUser() && FModalResult == mrNone) {
        // Nobody can answer a form without a window: it is confirmed, and the log says so.
        Log::d(Format("form \"%s\" confirmed without a display", FCaption));
        FModalResult = mrOk;
    }
    while (FModalResult == mrNone) {
        Application().ProcessMessages();
        if (FModalResult == mrNone)
            TThread::CheckSynchronize(10);
    }
    const TModalResult result = FModalResult;
    TCloseAction action = TCloseAction::caHide;
    if (FOnClose)
        FOnClose(this, action);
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
    bool canClose = true;
    if (FOnCloseQuery)
        FOnCloseQuery(this, canClose);
    if (!canClose)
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
    if (action == TCloseAction::caNone)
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

bool TForm::PaintChanged()
{
    const TRectF area = TRectF::Intersect(FUpdateRect, TRectF(0, 0, float(FClientWidth), float(FClientHeight)));
    FUpdateRect = TRectF();
    if (area.IsEmpty())
        return false;
    // Every control is painted whole (the canvas has no clipping); only the changed part goes
    // to the window.
    TCanvas& canvas = FBitmap.Canvas();
    if (!canvas.BeginScene())
        return false;
    {
        const TFinally endScene([&] { canvas.EndScene(); });
        canvas.SetOffset({0, 0});
        {
            const TParentCut cut(canvas, *this, {0, 0});
            canvas.Clear(FFill);
        }
        for (TFmxObject* child : std::vector<TFmxObject*>(Children()))
            if (auto* control = dynamic_cast<TControl*>(child); control != nullptr && control->Visible())
                control->PaintTo(canvas, control->BoundsRect(), this);
    }
    if (FWindow != nullptr && FVisible) {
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
    bool handled = false;
    platform::TWindowEvent event;
    // The form may be freed by what an event runs (closing the last form, say).
    while (IsLive(this) && FWindow->PollEvent(event)) {
        handled = true;
        DispatchEvent(event);
    }
    return handled;
}

void TForm::DispatchEvent(const platform::TWindowEvent& event)
{
    const TPointF point(float(event.X), float(event.Y));
    switch (event.Kind) {
    case platform::TWindowEventKind::Exposure:
        AddUpdateRect(TRectF(point, float(event.Width), float(event.Height)));
        return;
    case platform::TWindowEventKind::Resize:
        if (event.Width != FClientWidth || event.Height != FClientHeight) {
            FClientWidth = std::max(event.Width, 1);
            FClientHeight = std::max(event.Height, 1);
            ClientSizeChanged();
        }
        return;
    // A window another client destroyed is closed as if asked to: the form goes on without it
    // no more than with a closed one.
    case platform::TWindowEventKind::Close:
    case platform::TWindowEventKind::Destroyed: Close(); return;
    case platform::TWindowEventKind::ButtonDown: ButtonDown(event); return;
    case platform::TWindowEventKind::ButtonUp: ButtonUp(event); return;
    case platform::TWindowEventKind::Motion: Motion(event); return;
    case platform::TWindowEventKind::Wheel: Wheel(event); return;
    case platform::TWindowEventKind::Leave:
        if (FCaptured == nullptr && !FDragging)
            SetHovered(nullptr);
        return;
    case platform::TWindowEventKind::KeyDown:
    case platform::TWindowEventKind::KeyUp: {
        TKeyCode key = event.Key;
        char32_t keyChar = event.Char;
        if (event.Kind == platform::TWindowEventKind::KeyDown)
            KeyDown(key, keyChar, ShiftOf(event.Modifiers));
        else
            KeyUp(key, keyChar, ShiftOf(event.Modifiers));
        return;
    }
    case platform::TWindowEventKind::DisplayChange:
        TMessageManager::DefaultManager().SendMessage(this, TDisplayChangeMessage(this));
        return;
    }
}

namespace {

IControl* AsControl(TFmxObject* object)
{
    return dynamic_cast<IControl*>(object);
}

} // namespace

TFmxObject* TForm::Track(IControl* control)
{
    if (control == nullptr)
        return nullptr;
    TFmxObject* object = control->GetObject();
    if (object != nullptr && object != this)
        object->FreeNotification(this);
    return object;
}

IControl* TForm::ControlAt(const TPointF& point)
{
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl*>(*child))
            if (IControl* hit = control->ObjectAtPoint(point))
                return hit;
    return nullptr;
}

IControl* TForm::TargetAt(const TPointF& point)
{
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl*>(*child))
            if (IControl* target = control->FindTarget(point, FDragObject))
                return target;
    return nullptr;
}

void TForm::ButtonDown(const platform::TWindowEvent& event)
{
    const TPointF point(float(event.X), float(event.Y));
    const TMouseButton button = ButtonOf(event.Button);
    IControl* hit = ControlAt(point);
    if (hit == nullptr)
        return;
    TShiftState shift = ShiftOf(event.Modifiers);
    const bool twice = FLastPress == hit->GetObject() && FLastPressButton == button &&
                       event.Time - FLastPressTime <= FWindow->DoubleClickTime() &&
                       std::fabs(point.X - FLastPressPoint.X) <= DragThreshold &&
                       std::fabs(point.Y - FLastPressPoint.Y) <= DragThreshold;
    if (twice) {
        shift.Include(TShiftStateItem::Double);
        // A third press starts the next double click, it does not finish this one again.
        FLastPress = nullptr;
    } else {
        FLastPress = Track(hit);
        FLastPressButton = button;
        FLastPressTime = event.Time;
        FLastPressPoint = point;
    }
    FCaptured = FPressed = Track(hit);
    FDragSource = button == TMouseButton::Left && hit->GetDragMode() == TDragMode::dmAutomatic ? FPressed : nullptr;
    FDragStart = point;
    if (hit->CanTakeFocus())
        SetFocused(hit);
    const TPointF local = hit->ScreenToLocal(point);
    hit->MouseDown(button, shift, local.X, local.Y);
    // What the handler did may have freed the control: only a tracked one goes on.
    if (twice && FPressed != nullptr)
        AsControl(FPressed)->DblClick();
}

void TForm::ButtonUp(const platform::TWindowEvent& event)
{
    const TPointF point(float(event.X), float(event.Y));
    if (FDragging) {
        EndDrag(point);
        return;
    }
    FDragSource = nullptr;
    IControl* control = FCaptured != nullptr ? AsControl(FCaptured) : ControlAt(point);
    FCaptured = nullptr;
    if (control != nullptr) {
        Track(control);
        const TPointF local = control->ScreenToLocal(point);
        control->MouseUp(ButtonOf(event.Button), ShiftOf(event.Modifiers), local.X, local.Y);
    }
    // A click is a press and a release over the same control (still there after its
    // handlers ran: a freed one is no longer tracked).
    if (TFmxObject* pressed = std::exchange(FPressed, nullptr))
        if (IControl* under = ControlAt(point); under != nullptr && under->GetObject() == pressed)
            under->Click();
    IControl* under = ControlAt(point);
    SetHovered(under);
    UpdateCursor(under);
}

void TForm::Motion(const platform::TWindowEvent& event)
{
    const TPointF point(float(event.X), float(event.Y));
    const TShiftState shift = ShiftOf(event.Modifiers);
    if (FDragSource != nullptr && !FDragging && shift.Contains(TShiftStateItem::Left) &&
        (std::fabs(point.X - FDragStart.X) > DragThreshold || std::fabs(point.Y - FDragStart.Y) > DragThreshold)) {
        FDragging = true;
        FDragObject = TDragObject();
        FDragObject.Source = FDragSource;
        FCaptured = nullptr;
        FPressed = nullptr;
    }
    if (FDragging) {
        DragTo(point);
        return;
    }
    if (FCaptured != nullptr) {
        IControl* captured = AsControl(FCaptured);
        const TPointF local = captured->ScreenToLocal(point);
        captured->MouseMove(shift, local.X, local.Y);
        return;
    }
    IControl* hit = ControlAt(point);
    SetHovered(hit);
    if (FHovered != nullptr) {
        IControl* hovered = AsControl(FHovered);
        const TPointF local = hovered->ScreenToLocal(point);
        hovered->MouseMove(shift, local.X, local.Y);
    }
    UpdateCursor(FHovered != nullptr ? AsControl(FHovered) : nullptr);
}

void TForm::Wheel(const platform::TWindowEvent& event)
{
    const TPointF point(float(event.X), float(event.Y));
    IControl* control = FCaptured != nullptr ? AsControl(FCaptured) : ControlAt(point);
    bool handled = false;
    // Up the parents until one handles it (a 3D control's viewport zooms, say).
    for (TFmxObject* object = control != nullptr ? control->GetObject() : nullptr; object != nullptr && !handled;
         object = object->Parent())
        if (IControl* target = AsControl(object)) {
            Track(target);
            target->MouseWheel(ShiftOf(event.Modifiers), event.WheelDelta, handled);
        }
}

void TForm::SetHovered(IControl* control)
{
    TFmxObject* object = control != nullptr ? control->GetObject() : nullptr;
    if (object == FHovered)
        return;
    TFmxObject* left = std::exchange(FHovered, Track(control));
    if (left != nullptr)
        AsControl(left)->DoMouseLeave();
    // The leave handler may have freed the new one (no longer tracked then).
    if (FHovered != nullptr)
        AsControl(FHovered)->DoMouseEnter();
}

void TForm::UpdateCursor(IControl* control)
{
    if (FWindow == nullptr)
        return;
    TCursor cursor = crDefault;
    for (TFmxObject* object = control != nullptr ? control->GetObject() : nullptr;
         object != nullptr && cursor == crDefault; object = object->Parent())
        if (IControl* shaped = AsControl(object))
            cursor = shaped->GetCursor();
    if (cursor != FWindow->Cursor())
        FWindow->SetCursor(cursor);
}

void TForm::DragTo(const TPointF& point)
{
    IControl* target = TargetAt(point);
    TFmxObject* object = target != nullptr ? target->GetObject() : nullptr;
    if (object == FDragTarget)
        return;
    TFmxObject* left = std::exchange(FDragTarget, Track(target));
    if (left != nullptr)
        AsControl(left)->DragLeave();
    if (FDragTarget != nullptr)
        AsControl(FDragTarget)->DragEnter(FDragObject, point);
}

void TForm::EndDrag(const TPointF& point)
{
    DragTo(point);
    if (TFmxObject* target = std::exchange(FDragTarget, nullptr))
        AsControl(target)->DragDrop(FDragObject, point);
    FDragging = false;
    FDragObject = TDragObject();
    if (TFmxObject* source = std::exchange(FDragSource, nullptr))
        AsControl(source)->DragEnd();
    IControl* under = ControlAt(point);
    SetHovered(under);
    UpdateCursor(under);
}

void TForm::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    FOnKeyDown(this, Key, KeyChar, Shift);
    if (Key == 0 && KeyChar == 0)
        return;
    if (IControl* focused = Focused())
        focused->KeyDown(Key, KeyChar, Shift);
    const bool plain = !Shift.Contains(TShiftStateItem::Ctrl) && !Shift.Contains(TShiftStateItem::Alt);
    if (Key == vkTab && plain) {
        FocusNext(Shift.Contains(TShiftStateItem::Shift));
        Key = 0;
        KeyChar = 0;
    } else if ((Key == vkReturn || Key == vkEscape) && plain) {
        // Enter presses the default button; Escape the cancel button, or closes a dialog (a
        // modal form or a tool window) as its close button would (OnCloseQuery may keep it).
        // A program's main window stays.
        TButton* button = FindButton(*this, Key == vkReturn ? &TButton::Default : &TButton::Cancel);
        const bool dialog =
            FModal || FBorderStyle == TFormBorderStyle::ToolWindow || FBorderStyle == TFormBorderStyle::SizeToolWin;
        if (button != nullptr)
            button->Click();
        else if (Key == vkEscape && dialog)
            Close();
        if (button != nullptr || (Key == vkEscape && dialog)) {
            Key = 0;
            KeyChar = 0;
        }
    }
}

TButton* TForm::FindButton(const TFmxObject& AParent, bool (TButton::*AKind)() const)
{
    for (TFmxObject* child : AParent.Children()) {
        auto* control = dynamic_cast<TControl*>(child);
        if (control == nullptr || !control->Visible() || !control->Enabled())
            continue;
        if (auto* button = dynamic_cast<TButton*>(control); button != nullptr && (button->*AKind)())
            return button;
        if (TButton* inside = FindButton(*control, AKind))
            return inside;
    }
    return nullptr;
}

void TForm::KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    FOnKeyUp(this, Key, KeyChar, Shift);
    if (Key == 0 && KeyChar == 0)
        return;
    if (IControl* focused = Focused())
        focused->KeyUp(Key, KeyChar, Shift);
}

IControl* TForm::Focused() const
{
    return AsControl(FFocused);
}

void TForm::SetFocused(IControl* control)
{
    FFocused = Track(control);
}

void TForm::FocusNext(bool backwards)
{
    // Every control that can take the keys, in creation order (the order of the parent tree,
    // 3D controls of a viewport included).
    std::vector<IControl*> order;
    const auto collect = [&](const auto& self, TFmxObject* parent) -> void {
        for (TFmxObject* child : parent->Children()) {
            if (IControl* control = AsControl(child); control != nullptr && control->CanTakeFocus())
                order.push_back(control);
            self(self, child);
        }
    };
    collect(collect, this);
    if (order.empty())
        return;
    const auto at = std::find(order.begin(), order.end(), Focused());
    std::size_t index = 0;
    if (at == order.end())
        index = backwards ? order.size() - 1 : 0;
    else if (backwards)
        index = (std::size_t(at - order.begin()) + order.size() - 1) % order.size();
    else
        index = (std::size_t(at - order.begin()) + 1) % order.size();
    SetFocused(order[index]);
}

void TForm::Notification(TComponent* AComponent, TOperation Operation)
{
    TFmxObject::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove)
        return;
    for (TFmxObject** slot : {&FCaptured, &FPressed, &FHovered, &FFocused, &FLastPress, &FDragSource, &FDragTarget})
        if (*slot == AComponent)
            *slot = nullptr;
    if (FDragObject.Source == AComponent)
        FDragObject.Source = nullptr;
    if (FDragging && FDragSource == nullptr)
        FDragging = false;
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
    RegisterStdControls();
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
    step([this] { return HandleTerminationSignal(); });
    step([] { return TThread::CheckSynchronize(0); });
    step([] { return TTimer::FireDueTimers(); });
    if (APaint)
        for (TForm* form : std::vector<TForm*>(LiveForms()))
            if (IsLive(form))
                step([form] { return form->PaintChanged(); });
    // Window events last: painting may have read new ones off the connection, and the wait
    // only sees those still unread.
    for (TForm* form : std::vector<TForm*>(LiveForms()))
        if (IsLive(form))
            step([form] { return form->HandleWindowEvents(); });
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
