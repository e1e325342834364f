#pragma once
// Standard 2D controls for windows built in code: label, memo, group box, edit, check box,
// combo box, list box and button. Each paints itself (a light desktop look: white fields with
// grey frames, black text in the control's font) and takes the mouse: a click ticks a check
// box, presses a button, opens a combo box's list and picks from it, selects in a list box; the
// wheel scrolls a memo (sideways with Shift), a list box and an open combo list.
// Check boxes, buttons, combo boxes and list boxes take the keyboard (a press or Tab gives it to
// them) and show that they have it: a dotted frame round a check box's caption or inside a
// button, the accent frame round a combo box or a list box. Space presses the focused button
// or check box.

#include <string>
#include <vector>

#include "Fmx.Controls.h"
#include "Fmx.Forms.h"

namespace fmx {

// The look the controls share.
namespace StdColors {
inline constexpr TAlphaColor Text = 0xFF000000u;
inline constexpr TAlphaColor Field = 0xFFFFFFFFu;
inline constexpr TAlphaColor Frame = 0xFF7A7A7Au;
inline constexpr TAlphaColor GroupFrame = 0xFFB4B4B4u;
inline constexpr TAlphaColor ButtonFace = 0xFFE1E1E1u;
inline constexpr TAlphaColor ButtonFrame = 0xFFADADADu;
inline constexpr TAlphaColor Pressed = 0xFFCCE4F7u;
inline constexpr TAlphaColor Accent = 0xFF0078D7u;
inline constexpr TAlphaColor SelectedText = 0xFFFFFFFFu;
inline constexpr TAlphaColor Hover = 0xFFE5F1FBu;
inline constexpr TAlphaColor ScrollTrack = 0xFFEDEDEDu;
inline constexpr TAlphaColor ScrollThumb = 0xFFA6A6A6u;
} // namespace StdColors

class TTextControl : public TControl {
    FMX_CLASS(TTextControl, TControl)
public:
    explicit TTextControl(TComponent* AOwner);

    const std::string& Text() const noexcept { return FText; }
    virtual void SetText(const std::string& AValue);
    // The font the text is drawn with (the default sans-serif at 12 pixels unless set).
    const TFont& Font() const noexcept { return FFont; }
    void SetFont(const TFont& AValue);
    TAlphaColor FontColor() const noexcept { return FFontColor; }
    void SetFontColor(TAlphaColor AValue);
    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& AValue) { FOnChange = AValue; }

protected:
    void Changed();
    // Prepares the canvas to draw text in the control's font and the colour.
    TCanvas& TextCanvas(TAlphaColor AColor);
    // The height of one line of the control's font.
    float LineHeight() const;

private:
    std::string FText;
    TFont FFont;
    TAlphaColor FFontColor = StdColors::Text;
    TNotifyEvent FOnChange;
};

// A control that looks pressed while the left button went down over it and the pointer is
// still there (buttons and check boxes); the form clicks it when the button comes up over it.
// It takes the keyboard: Space held down presses it, and its release clicks it (a key held
// down repeats only its press, so one stroke is one click).
class TPressableControl : public TTextControl {
    FMX_CLASS(TPressableControl, TTextControl)
public:
    explicit TPressableControl(TComponent* AOwner);
    bool IsPressed() const noexcept { return FPressed; }
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
    void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;
    void KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;

private:
    void SetPressed(bool AValue);

    bool FPressed = false;
    // The press came from Space (its release clicks).
    bool FSpaceDown = false;
};

class TLabel : public TTextControl {
    FMX_CLASS(TLabel, TTextControl)
public:
    explicit TLabel(TComponent* AOwner);
    TTextAlign HorzTextAlign() const noexcept { return FHorzTextAlign; }
    void SetHorzTextAlign(TTextAlign AValue);
    TTextAlign VertTextAlign() const noexcept { return FVertTextAlign; }
    void SetVertTextAlign(TTextAlign AValue);
    // On by default: a long text goes on in the next line.
    bool WordWrap() const noexcept { return FWordWrap; }
    void SetWordWrap(bool AValue);

protected:
    void Paint() override;

private:
    TTextAlign FHorzTextAlign = TTextAlign::Leading;
    TTextAlign FVertTextAlign = TTextAlign::Center;
    bool FWordWrap = true;
};

// A frame with its caption (the text) set into the frame's top edge. Children lay out over
// the whole box: their margins keep them below the caption.
class TGroupBox : public TTextControl {
    FMX_CLASS(TGroupBox, TTextControl)
public:
    using TTextControl::TTextControl;

protected:
    void Paint() override;
};

// A field of one line of text in a frame.
class TEdit : public TTextControl {
    FMX_CLASS(TEdit, TTextControl)
public:
    using TTextControl::TTextControl;
    bool ReadOnly() const noexcept { return FReadOnly; }
    void SetReadOnly(bool AValue) noexcept { FReadOnly = AValue; }

protected:
    void Paint() override;

private:
    bool FReadOnly = false;
};

// A field of many lines; text longer or wider than the box scrolls with the wheel (Shift
// scrolls sideways), with a bar that shows where the view is.
class TMemo : public TEdit {
    FMX_CLASS(TMemo, TEdit)
public:
    using TEdit::TEdit;
    float FontSize() const noexcept { return Font().Size; }
    void SetFontSize(float AValue);
    const std::string& FontFamily() const noexcept { return Font().Family; }
    void SetFontFamily(const std::string& AValue);
    void SetText(const std::string& AValue) override;

    // The view's offset into the text in pixels, kept within the text's extent.
    TPointF ViewportPosition() const noexcept { return FScroll; }
    void SetViewportPosition(const TPointF& AValue);
    // The text's extent and the part of it the box shows.
    TSizeF ContentSize() const;
    TRectF ContentRect() const;

    void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;

protected:
    void Paint() override;
    void Resize() override;

private:
    TPointF FScroll;
};

class TCheckBox : public TPressableControl {
    FMX_CLASS(TCheckBox, TPressableControl)
public:
    using TPressableControl::TPressableControl;
    bool IsChecked() const noexcept { return FIsChecked; }
    void SetIsChecked(bool AValue);
    // A click (a press and a release over it) ticks or clears the box.
    void Click() override;

protected:
    void Paint() override;

private:
    bool FIsChecked = false;
};

// A list of text items with one selected (-1: none).
class TListControl : public TTextControl {
    FMX_CLASS(TListControl, TTextControl)
public:
    using TTextControl::TTextControl;
    const std::vector<std::string>& Items() const noexcept { return FItems; }
    // Adds an item and answers its index.
    int AddItem(const std::string& AItem);
    // Removes the item; the selection follows (none when the selected one goes).
    void DeleteItem(int AIndex);
    void ClearItems();
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    int ItemIndex() const noexcept { return FItemIndex; }
    // Kept within -1 .. Count - 1.
    void SetItemIndex(int AValue);
    // The selected item's text; empty without one.
    std::string Selected() const;
    // The height of one item row.
    float ItemHeight() const { return LineHeight() + 6; }

protected:
    // The items changed (added, removed, cleared).
    virtual void ItemsChanged() {}

private:
    std::vector<std::string> FItems;
    int FItemIndex = -1;
};

class TComboBox;

// The open list of a combo box: it lies over the whole form it is shown in, paints the list
// under (or over, where there is no room below) the combo box, picks the item released on, and
// closes on a press anywhere else.
class TComboListPopup : public TControl {
    FMX_CLASS(TComboListPopup, TControl)
public:
    explicit TComboListPopup(TComponent* AOwner);

    // The list's rectangle in the popup's (the form's) coordinates.
    TRectF ListRect() const noexcept { return FListRect; }
    // The item lit under the pointer or by the arrow keys (-1: none).
    int Hover() const noexcept { return FHover; }
    // Lights the next (or, with a negative step, an earlier) item, scrolled into the list.
    void MoveHover(int AStep);
    // The item at a point of the popup; -1 off the items.
    int ItemAt(const TPointF& APoint) const;

    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;

protected:
    void Paint() override;

private:
    friend class TComboBox;
    void Place(TComboBox& ACombo, TFmxObject& AScene, const TSizeF& AClientSize);

    // The combo box that made the popup and owns it (set when the list opens); reads none once
    // it went (a program may give the popup another owner first).
    TComponentRef<TComboBox> FCombo;
    TRectF FListRect;
    int FFirst = 0;
    int FVisible = 0;
    int FHover = -1;
};

class TComboBox : public TListControl {
    FMX_CLASS(TComboBox, TListControl)
public:
    // Takes the keyboard when pressed.
    explicit TComboBox(TComponent* AOwner);
    // A press opens the list (and closes it when it is open).
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    // Up and Down choose the previous and next item (in the open list: light it); Enter picks
    // the lit item and Escape closes the open list.
    void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;
    bool DroppedDown() const noexcept { return FPopup && FPopup->Parent() != nullptr; }
    void DropDown();
    void CloseDropDown();
    // The open list (none while closed).
    TComboListPopup* Popup() const noexcept { return DroppedDown() ? FPopup.get() : nullptr; }

    void Notification(TComponent* AComponent, TOperation Operation) override;

protected:
    void Paint() override;

private:
    // The combo box's own popup (made on the first drop-down, owned by it); it stands among the
    // scene's children while open. One a program freed reads none (the next drop-down makes
    // another); one given to another owner the box lets go of as it hears of it (Notification).
    TOwnedComponent<TComboListPopup> FPopup;
};

// Items in rows, the selected one highlighted; a press selects, the wheel scrolls.
class TListBox : public TListControl {
    FMX_CLASS(TListBox, TListControl)
public:
    // Takes the keyboard when pressed.
    explicit TListBox(TComponent* AOwner);
    // Up and Down select the previous and next item, scrolled into view.
    void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;
    // The first row shown.
    int TopIndex() const noexcept { return FTopIndex; }
    void SetTopIndex(int AValue);
    // Rows the box shows whole.
    int VisibleRows() const;
    // The item at a local point; -1 off the items.
    int ItemAt(float AY) const;

    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;

protected:
    void Paint() override;
    void ItemsChanged() override;

private:
    int FTopIndex = 0;
};

class TButton : public TPressableControl, public IDialogButton {
    FMX_CLASS(TButton, TPressableControl)
public:
    using TPressableControl::TPressableControl;
    // A result other than mrNone is given to the form when the button is clicked.
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult AValue) noexcept { FModalResult = AValue; }
    // Fires OnClick, then hands the modal result to the form the button is on.
    void Click() override;
    // The button the form's Enter clicks, and the one its Escape clicks (a default button is
    // drawn with the accent frame).
    bool Default() const noexcept { return FDefault; }
    void SetDefault(bool AValue);
    bool Cancel() const noexcept { return FCancel; }
    void SetCancel(bool AValue) noexcept { FCancel = AValue; }
    bool IsDefaultButton() override { return FDefault; }
    bool IsCancelButton() override { return FCancel; }

protected:
    void Paint() override;

private:
    TModalResult FModalResult = mrNone;
    bool FDefault = false;
    bool FCancel = false;
};

// Registers the controls with the class registry (RegisterFmxAppLayer runs it).
void RegisterStdControls();

} // namespace fmx
