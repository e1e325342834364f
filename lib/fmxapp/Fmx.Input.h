#pragma once
// The input rules of a form: what its window's pointer, wheel and key events do to its
// controls. The rules see the controls only through the host's hit tests, so they run without
// a window or a server (tests feed them events).
//
// Pointer. The control under the pointer is the host's ControlAt. A press goes to that
// control, which then takes the moves and the release (it has captured the mouse); a release
// over the control that took the press clicks it (Click, OnClick); a second press of the same
// button on the same control within the double-click time and DragThreshold pixels carries
// Double in its shift state and then runs DblClick (a third press starts the next double
// click). A press gives the keyboard to a control that can take it. Without a capture, the
// pointer entering and leaving controls runs DoMouseEnter and DoMouseLeave, and the control
// under it sets the pointer's shape (the first Cursor other than crDefault up its parents).
// The wheel goes to the control under the pointer (or the captured one) and up its parents
// until one handles it.
// Dragging: a press on a control whose DragMode is automatic, moved more than DragThreshold
// pixels with the left button down, starts a drag carrying that control as Source. Each move
// then searches the drop target (the host's TargetAt), the target left gets DragLeave and a
// new one DragEnter; the release drops on the target (DragDrop) and ends the drag at the source
// (DragEnd); it is no click. Drag points are scene points.
// Keys go to the host's key handling (the form's KeyDown and KeyUp, which come back to KeyDown
// and KeyUp here): the focused control's KeyDown, then Tab moves the focus, Enter presses the
// default button and Escape the cancel button (or closes a dialog).
// Modal: while one form's rules are modal (BeginModal), every other form's rules take no
// pointer, wheel or key input; the pointer state they held (a capture, a drag, the control
// under the pointer) is let go when the modal one begins.
//
// Every control the rules hold on to is watched: a handler may free its own control (or any
// other) in the middle of a click, a drag or a wheel turn, and the rules go on without it. A
// handler may free the form too, these rules with it (or begin a modal run that frees it): the
// rules then stop where they are.

#include <cstdint>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Controls.h"

namespace platform {
struct TWindowEvent;
} // namespace platform

namespace fmx {

class TFormInput;

// What the rules ask of the form they serve.
class IInputHost {
public:
    virtual ~IInputHost() = default;
    // The hit test: the control under a scene point that takes hits; none when nothing does.
    virtual IControl* ControlAt(const TPointF& APoint) = 0;
    // The drop target under a scene point for the dragged data; none when none accepts it.
    virtual IControl* TargetAt(const TPointF& APoint, const TDragObject& AData) = 0;
    // The form's own key handling, which hands on to TFormInput::KeyDown and KeyUp.
    virtual void HostKeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) = 0;
    virtual void HostKeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift) = 0;
    // The top of the control tree: the Tab order and the button search walk it.
    virtual TFmxObject& InputRoot() = 0;
    // Escape that no cancel button took: a dialog closes (answers true), a main window stays.
    virtual bool CloseAsDialog() = 0;
    // The pointer's shape over the window.
    virtual void SetPointerShape(TCursor /*ACursor*/) {}
    // The longest time between the presses of a double click, in milliseconds.
    virtual unsigned DoubleClickTime() { return 400; }
    // A press or a key came while another form is modal: a desktop rings the bell and raises
    // the modal one.
    virtual void InputRefused(TFormInput& /*AModal*/) {}
};

// A button that Enter (the default one) or Escape (the cancel one) presses on its form: the
// first visible, enabled one in creation order is clicked.
class IDialogButton {
public:
    virtual ~IDialogButton() = default;
    virtual bool IsDefaultButton() = 0;
    virtual bool IsCancelButton() = 0;
};

class TFormInput : public TComponent {
    FMX_CLASS(TFormInput, TComponent)
public:
    explicit TFormInput(IInputHost& AHost);
    ~TFormInput() override;

    // Pointer, wheel, leave and key events; other kinds are not input and are ignored.
    void HandleEvent(const platform::TWindowEvent& AEvent);
    // Drops each pointer motion that another one with the same buttons follows at once: only
    // the last position of a run is picked and handed on.
    static void CoalesceMotions(std::vector<platform::TWindowEvent>& AEvents);

    // The key rules after the form's own handler (see the header's comment).
    void KeyDown(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift);
    void KeyUp(TKeyCode& AKey, char32_t& AKeyChar, TShiftState AShift);

    // The control that takes the keys; none when the form takes them itself. A 2D control
    // that loses or takes them is repainted (it draws whether it has them).
    IControl* Focused() const;
    void SetFocused(IControl* AControl);
    // Moves the focus to the next control that can take it (or the previous one), in creation
    // order, wrapping.
    void FocusNext(bool ABackwards = false);

    // While modal, the input of every other form is refused. Modal runs nest: the last one
    // begun has the input until it ends.
    void BeginModal();
    void EndModal();
    // The rules that have the input now while a form is modal; none when none is.
    static TFormInput* Modal();
    bool Refused() const;

    // The state, as the rules hold it now.
    IControl* Captured() const;
    IControl* Hovered() const;
    IControl* DragTarget() const;
    bool Dragging() const noexcept { return FDragging; }

    // The modifiers (platform::TWindowModifier) of the input event a form's rules are handling
    // on this thread: hit tests that depend on a key held (left Alt) read them. None outside
    // the handling of an event.
    static unsigned EventModifiers() noexcept;

    // How far the pointer moves with the button down before an automatic drag starts.
    static constexpr float DragThreshold = 4;

private:
    void ButtonDown(const platform::TWindowEvent& AEvent);
    void ButtonUp(const platform::TWindowEvent& AEvent);
    void Motion(const platform::TWindowEvent& AEvent);
    void Wheel(const platform::TWindowEvent& AEvent);
    // The control's object (none for none).
    static TFmxObject* Track(IControl* AControl);
    // A control the rules held was freed (by a handler, say): the drag it was the source of
    // ends without a drop.
    void Forget(TFmxObject* AGone);
    // These two answer whether the rules outlived the handlers they ran (a handler that frees
    // the form frees its rules).
    bool SetHovered(IControl* AControl);
    void UpdateCursor(IControl* AControl);
    bool DragTo(const TPointF& APoint);
    void EndDrag(const TPointF& APoint);
    // Lets go of the capture, the press, a drag and the hovered control (a modal form began).
    void ReleasePointer();
    IControl* FindButton(const TFmxObject& AParent, bool AForEnter) const;

    IInputHost& FHost;
    // The controls the rules hold on to read none once freed (a handler may free any of them
    // in the middle of a click, a drag or a wheel turn).
    using TTracked = TComponentRef<TFmxObject>;
    TTracked FCaptured{[this](TFmxObject* AGone) { Forget(AGone); }};
    TTracked FPressed{[this](TFmxObject* AGone) { Forget(AGone); }};
    TTracked FHovered{[this](TFmxObject* AGone) { Forget(AGone); }};
    TTracked FFocused{[this](TFmxObject* AGone) { Forget(AGone); }};
    TTracked FLastPress{[this](TFmxObject* AGone) { Forget(AGone); }};
    TMouseButton FLastPressButton = TMouseButton::Left;
    unsigned long FLastPressTime = 0;
    TPointF FLastPressPoint;
    TTracked FDragSource{[this](TFmxObject* AGone) { Forget(AGone); }};
    TTracked FDragTarget{[this](TFmxObject* AGone) { Forget(AGone); }};
    // The control whose wheel handler runs: freed by it, the walk up the parents stops.
    TTracked FWheeled{[this](TFmxObject* AGone) { Forget(AGone); }};
    // The control under a release, while its handlers run.
    TTracked FReleasedOver{[this](TFmxObject* AGone) { Forget(AGone); }};
    TPointF FDragStart;
    bool FDragging = false;
    TDragObject FDragObject;
    // The source FDragObject carries (which a press during the drag may leave apart from
    // FDragSource).
    TTracked FDragObjectSource{[this](TFmxObject* AGone) { Forget(AGone); }};
};

} // namespace fmx
