#include "Fmx.Input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"
#include "Platform.Window.h"

namespace fmx {

namespace {

// The modal rules, the last begun on top.
std::vector<TFormInput*>& ModalStack()
{
    static auto* stack = new std::vector<TFormInput*>();
    return *stack;
}

// Every form's rules: a modal one begun lets go of the others' pointer state.
std::vector<TFormInput*>& LiveInputs()
{
    static auto* inputs = new std::vector<TFormInput*>();
    return *inputs;
}

// The modifiers of the event this thread's rules are handling; none between events.
thread_local unsigned LastModifiers = 0;

bool IsLive(const TFormInput* AInput)
{
    const auto& inputs = LiveInputs();
    return std::find(inputs.begin(), inputs.end(), AInput) != inputs.end();
}

TShiftState ShiftOf(unsigned AModifiers)
{
    TShiftState shift;
    if (AModifiers & platform::wmShift)
        shift.Include(TShiftStateItem::Shift);
    if (AModifiers & platform::wmCtrl)
        shift.Include(TShiftStateItem::Ctrl);
    if (AModifiers & platform::wmAlt)
        shift.Include(TShiftStateItem::Alt);
    if (AModifiers & platform::wmLeftButton)
        shift.Include(TShiftStateItem::Left);
    if (AModifiers & platform::wmRightButton)
        shift.Include(TShiftStateItem::Right);
    if (AModifiers & platform::wmMiddleButton)
        shift.Include(TShiftStateItem::Middle);
    return shift;
}

TMouseButton ButtonOf(platform::TWindowButton AButton)
{
    switch (AButton) {
    case platform::TWindowButton::Left: return TMouseButton::Left;
    case platform::TWindowButton::Right: return TMouseButton::Right;
    case platform::TWindowButton::Middle: return TMouseButton::Middle;
    }
    return TMouseButton::Left;
}

IControl* AsControl(TFmxObject* AObject)
{
    return dynamic_cast<IControl*>(AObject);
}

TPointF PointOf(const platform::TWindowEvent& AEvent)
{
    return {float(AEvent.X), float(AEvent.Y)};
}

} // namespace

FMX_IMPLEMENT_CLASS(TFormInput, "Fmx.Input") {}

TFormInput::TFormInput(IInputHost& AHost) : TComponent(nullptr), FHost(AHost)
{
    LiveInputs().push_back(this);
}

TFormInput::~TFormInput()
{
    auto& inputs = LiveInputs();
    inputs.erase(std::remove(inputs.begin(), inputs.end(), this), inputs.end());
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
}

unsigned TFormInput::EventModifiers() noexcept
{
    return LastModifiers;
}

TFormInput* TFormInput::Modal()
{
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

bool TFormInput::Refused() const
{
    const TFormInput* modal = Modal();
    return modal != nullptr && modal != this;
}

void TFormInput::BeginModal()
{
    // A leave or drag handler run on the way may free another form, and its rules with it (a
    // new form's rules made there are let go of as well), or the form beginning its modal run:
    // it then has none.
    const TEventWatch self(this);
    for (TFormInput* other : std::vector<TFormInput*>(LiveInputs())) {
        if (other != this && IsLive(other))
            other->ReleasePointer();
        if (!self.Survived())
            return;
    }
    ModalStack().push_back(this);
}

void TFormInput::EndModal()
{
    auto& stack = ModalStack();
    if (const auto at = std::find(stack.rbegin(), stack.rend(), this); at != stack.rend())
        stack.erase(std::next(at).base());
}

void TFormInput::HandleEvent(const platform::TWindowEvent& AEvent)
{
    using K = platform::TWindowEventKind;
    switch (AEvent.Kind) {
    case K::ButtonDown:
    case K::ButtonUp:
    case K::Motion:
    case K::Wheel:
    case K::Leave:
    case K::KeyDown:
    case K::KeyUp: break;
    default: return;
    }
    // Hit tests made while the event is handled read its modifiers; those made afterwards
    // (a timer, the program) see none rather than a key long let go. An event handled inside
    // a handler (a modal loop) gives the outer one's back when it is done.
    const unsigned outerModifiers = std::exchange(LastModifiers, AEvent.Modifiers);
    const TFinally restoreModifiers([outerModifiers] { LastModifiers = outerModifiers; });
    // Every handler the rules call may free the form, and these rules with it: nothing of them
    // is touched once it has.
    const TEventWatch self(this);
    if (Refused()) {
        // What the pointer was over was let go when the modal form began; a press or a key is
        // answered as desktops do.
        if (AEvent.Kind == K::ButtonDown || AEvent.Kind == K::KeyDown)
            FHost.InputRefused(*Modal());
        return;
    }
    // A drag whose source went away (freed by a handler) ended without a drop: the target it
    // was over is left first.
    if (!FDragging && FDragTarget != nullptr) {
        AsControl(FDragTarget.Take())->DragLeave();
        if (!self.Survived())
            return;
    }
    switch (AEvent.Kind) {
    case K::ButtonDown: ButtonDown(AEvent); return;
    case K::ButtonUp: ButtonUp(AEvent); return;
    case K::Motion: Motion(AEvent); return;
    case K::Wheel: Wheel(AEvent); return;
    case K::Leave:
        if (FCaptured == nullptr && !FDragging)
            static_cast<void>(SetHovered(nullptr));
        return;
    case K::KeyDown:
    case K::KeyUp: {
        TKeyCode key = AEvent.Key;
        char32_t keyChar = AEvent.Char;
        if (AEvent.Kind == K::KeyDown)
            FHost.HostKeyDown(key, keyChar, ShiftOf(AEvent.Modifiers));
        else
            FHost.HostKeyUp(key, keyChar, ShiftOf(AEvent.Modifiers));
        return;
    }
    default: return;
    }
}

void TFormInput::CoalesceMotions(std::vector<platform::TWindowEvent>& AEvents)
{
    using K = platform::TWindowEventKind;
    const auto superseded = [&](std::size_t AIndex) {
        return AEvents[AIndex].Kind == K::Motion && AIndex + 1 < AEvents.size() &&
               AEvents[AIndex + 1].Kind == K::Motion && AEvents[AIndex + 1].Modifiers == AEvents[AIndex].Modifiers;
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < AEvents.size(); ++i)
        if (!superseded(i))
            AEvents[kept++] = AEvents[i];
    AEvents.resize(kept);
}

TFmxObject* TFormInput::Track(IControl* AControl)
{
    return AControl != nullptr ? AControl->GetObject() : nullptr;
}

void TFormInput::Forget(TFmxObject* AGone)
{
    if (FDragObject.Source == AGone)
        FDragObject.Source = nullptr;
    if (FDragging && FDragSource == nullptr)
        FDragging = false;
}

IControl* TFormInput::Captured() const
{
    return AsControl(FCaptured);
}

IControl* TFormInput::Hovered() const
{
    return AsControl(FHovered);
}

IControl* TFormInput::DragTarget() const
{
    return AsControl(FDragTarget);
}

void TFormInput::ButtonDown(const platform::TWindowEvent& AEvent)
{
    const TPointF point = PointOf(AEvent);
    const TMouseButton button = ButtonOf(AEvent.Button);
    IControl* hit = FHost.ControlAt(point);
    if (hit == nullptr)
        return;
    TShiftState shift = ShiftOf(AEvent.Modifiers);
    const bool twice = FLastPress == hit->GetObject() && FLastPressButton == button &&
                       AEvent.Time - FLastPressTime <= FHost.DoubleClickTime() &&
                       std::fabs(point.X - FLastPressPoint.X) <= DragThreshold &&
                       std::fabs(point.Y - FLastPressPoint.Y) <= DragThreshold;
    if (twice) {
        shift.Include(TShiftStateItem::Double);
        // A third press starts the next double click, it does not finish this one again.
        FLastPress = nullptr;
    } else {
        FLastPress = Track(hit);
        FLastPressButton = button;
        FLastPressTime = AEvent.Time;
        FLastPressPoint = point;
    }
    FCaptured = FPressed = Track(hit);
    FDragSource =
        button == TMouseButton::Left && hit->GetDragMode() == TDragMode::dmAutomatic ? FPressed.Get() : nullptr;
    FDragStart = point;
    if (hit->CanTakeFocus())
        SetFocused(hit);
    // The focus change may have freed it (a handler watching the focus): only a tracked one
    // goes on.
    if (FPressed == nullptr)
        return;
    const TPointF local = hit->ScreenToLocal(point);
    const TEventWatch self(this);
    hit->MouseDown(button, shift, local.X, local.Y);
    if (self.Survived() && twice && FPressed != nullptr)
        AsControl(FPressed)->DblClick();
}

void TFormInput::ButtonUp(const platform::TWindowEvent& AEvent)
{
    const TPointF point = PointOf(AEvent);
    if (FDragging) {
        EndDrag(point);
        return;
    }
    const TEventWatch self(this);
    FDragSource = nullptr;
    // One pick serves the release, the click and the hover; what the handlers free on the way
    // is no longer tracked.
    FReleasedOver = Track(FHost.ControlAt(point));
    TFmxObject* receiver = FCaptured.Take();
    if (receiver == nullptr)
        receiver = FReleasedOver;
    if (receiver != nullptr) {
        IControl* control = AsControl(receiver);
        const TPointF local = control->ScreenToLocal(point);
        control->MouseUp(ButtonOf(AEvent.Button), ShiftOf(AEvent.Modifiers), local.X, local.Y);
        if (!self.Survived())
            return;
    }
    // A click is a press and a release over the same control, still there after its handlers
    // ran.
    if (TFmxObject* pressed = FPressed.Take(); pressed != nullptr && pressed == FReleasedOver) {
        AsControl(pressed)->Click();
        if (!self.Survived())
            return;
    }
    if (SetHovered(AsControl(FReleasedOver.Take())))
        UpdateCursor(Hovered());
}

void TFormInput::Motion(const platform::TWindowEvent& AEvent)
{
    const TPointF point = PointOf(AEvent);
    const TShiftState shift = ShiftOf(AEvent.Modifiers);
    if (FDragSource != nullptr && !FDragging && shift.Contains(TShiftStateItem::Left) &&
        (std::fabs(point.X - FDragStart.X) > DragThreshold || std::fabs(point.Y - FDragStart.Y) > DragThreshold)) {
        FDragging = true;
        FDragObject = TDragObject();
        FDragObject.Source = FDragSource.Get();
        FDragObjectSource = FDragSource;
        FCaptured = nullptr;
        FPressed = nullptr;
    }
    if (FDragging) {
        static_cast<void>(DragTo(point));
        return;
    }
    if (FCaptured != nullptr) {
        IControl* captured = AsControl(FCaptured);
        const TPointF local = captured->ScreenToLocal(point);
        captured->MouseMove(shift, local.X, local.Y);
        return;
    }
    if (!SetHovered(FHost.ControlAt(point)))
        return;
    if (FHovered != nullptr) {
        const TEventWatch self(this);
        IControl* hovered = AsControl(FHovered);
        const TPointF local = hovered->ScreenToLocal(point);
        hovered->MouseMove(shift, local.X, local.Y);
        if (!self.Survived())
            return;
    }
    UpdateCursor(Hovered());
}

void TFormInput::Wheel(const platform::TWindowEvent& AEvent)
{
    IControl* control = FCaptured != nullptr ? Captured() : FHost.ControlAt(PointOf(AEvent));
    bool handled = false;
    // Up the parents until one handles it (a 3D control's viewport zooms, say). A handler that
    // frees its control ends the walk: its parents are not known any more.
    const TEventWatch self(this);
    FWheeled = Track(control);
    while (FWheeled != nullptr && !handled) {
        if (IControl* target = AsControl(FWheeled))
            target->MouseWheel(ShiftOf(AEvent.Modifiers), AEvent.WheelDelta, handled);
        if (!self.Survived())
            return;
        if (FWheeled == nullptr || handled)
            break;
        FWheeled = FWheeled->Parent();
    }
    FWheeled = nullptr;
}

bool TFormInput::SetHovered(IControl* AControl)
{
    TFmxObject* object = AControl != nullptr ? AControl->GetObject() : nullptr;
    if (object == FHovered)
        return true;
    const TEventWatch self(this);
    TFmxObject* left = FHovered;
    FHovered = Track(AControl);
    if (left != nullptr) {
        AsControl(left)->DoMouseLeave();
        if (!self.Survived())
            return false;
    }
    // The leave handler may have freed the new one (no longer tracked then).
    if (FHovered != nullptr)
        AsControl(FHovered)->DoMouseEnter();
    return self.Survived();
}

void TFormInput::UpdateCursor(IControl* AControl)
{
    TCursor cursor = crDefault;
    for (TFmxObject* object = AControl != nullptr ? AControl->GetObject() : nullptr;
         object != nullptr && cursor == crDefault; object = object->Parent())
        if (IControl* shaped = AsControl(object))
            cursor = shaped->GetCursor();
    FHost.SetPointerShape(cursor);
}

bool TFormInput::DragTo(const TPointF& APoint)
{
    // The search asks the controls' DragOver handlers.
    const TEventWatch self(this);
    IControl* target = FHost.TargetAt(APoint, FDragObject);
    if (!self.Survived())
        return false;
    TFmxObject* object = target != nullptr ? target->GetObject() : nullptr;
    if (object == FDragTarget)
        return true;
    TFmxObject* left = FDragTarget;
    FDragTarget = Track(target);
    if (left != nullptr) {
        AsControl(left)->DragLeave();
        if (!self.Survived())
            return false;
    }
    if (FDragTarget != nullptr)
        AsControl(FDragTarget)->DragEnter(FDragObject, APoint);
    return self.Survived();
}

void TFormInput::EndDrag(const TPointF& APoint)
{
    const TEventWatch self(this);
    if (!DragTo(APoint))
        return;
    if (TFmxObject* target = FDragTarget.Take()) {
        AsControl(target)->DragDrop(FDragObject, APoint);
        if (!self.Survived())
            return;
    }
    FDragging = false;
    FDragObject = TDragObject();
    FDragObjectSource.Reset();
    if (TFmxObject* source = FDragSource.Take()) {
        AsControl(source)->DragEnd();
        if (!self.Survived())
            return;
    }
    if (SetHovered(FHost.ControlAt(APoint)))
        UpdateCursor(Hovered());
}

void TFormInput::ReleasePointer()
{
    const TEventWatch self(this);
    FCaptured = FPressed = FLastPress = nullptr;
    if (FDragging) {
        FDragging = false;
        FDragObject = TDragObject();
        FDragObjectSource.Reset();
        if (TFmxObject* target = FDragTarget.Take()) {
            AsControl(target)->DragLeave();
            if (!self.Survived())
                return;
        }
        if (TFmxObject* source = FDragSource.Take()) {
            AsControl(source)->DragEnd();
            if (!self.Survived())
                return;
        }
    }
    FDragSource = nullptr;
    static_cast<void>(SetHovered(nullptr));
}

void TFormInput::KeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    if (IControl* focused = Focused()) {
        const TEventWatch self(this);
        focused->KeyDown(AKey, AKeyChar, AShift);
        if (!self.Survived())
            return;
    }
    const bool plain = !AShift.Contains(TShiftStateItem::Ctrl) && !AShift.Contains(TShiftStateItem::Alt);
    if (!plain)
        return;
    bool taken = false;
    if (AKey == vkTab) {
        FocusNext(AShift.Contains(TShiftStateItem::Shift));
        taken = true;
    } else if (AKey == vkReturn || AKey == vkEscape) {
        // Enter presses the default button; Escape the cancel button, or closes a dialog as its
        // close button would (the host may keep it open).
        if (IControl* button = FindButton(FHost.InputRoot(), AKey == vkReturn)) {
            button->Click();
            taken = true;
        } else if (AKey == vkEscape) {
            taken = FHost.CloseAsDialog();
        }
    }
    if (taken) {
        AKey = 0;
        AKeyChar = 0;
    }
}

void TFormInput::KeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift)
{
    if (IControl* focused = Focused())
        focused->KeyUp(AKey, AKeyChar, AShift);
}

IControl* TFormInput::FindButton(const TFmxObject& AParent, bool AForEnter) const
{
    for (TFmxObject* child : AParent.Children()) {
        auto* control = dynamic_cast<TControl*>(child);
        if (control == nullptr || !control->Visible() || !control->Enabled())
            continue;
        if (auto* button = dynamic_cast<IDialogButton*>(control);
            button != nullptr && (AForEnter ? button->IsDefaultButton() : button->IsCancelButton()))
            return control;
        if (IControl* inside = FindButton(*control, AForEnter))
            return inside;
    }
    return nullptr;
}

IControl* TFormInput::Focused() const
{
    return AsControl(FFocused);
}

void TFormInput::SetFocused(IControl* AControl)
{
    TFmxObject* left = FFocused;
    FFocused = Track(AControl);
    if (left == FFocused)
        return;
    // Controls draw whether they have the keys: the one that lost them and the one that took
    // them paint anew.
    for (TFmxObject* changed : {left, FFocused.Get()})
        if (auto* control = dynamic_cast<TControl*>(changed))
            control->Repaint();
}

void TFormInput::FocusNext(bool ABackwards)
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
    collect(collect, &FHost.InputRoot());
    if (order.empty())
        return;
    const auto at = std::find(order.begin(), order.end(), Focused());
    std::size_t index = 0;
    if (at == order.end())
        index = ABackwards ? order.size() - 1 : 0;
    else if (ABackwards)
        index = (std::size_t(at - order.begin()) + order.size() - 1) % order.size();
    else
        index = (std::size_t(at - order.begin()) + 1) % order.size();
    SetFocused(order[index]);
}

} // namespace fmx
