/*
 * Draws the standard controls with a few shared field, focus-frame and scroll-bar helpers, and
 * turns mouse, wheel and key input into presses, selections and scrolling. Text, font and change
 * event live in one base class; pressed state and item lists each sit in a class above it. Input
 * methods run the inherited method first, since that may call program handlers, and go on only if
 * the control survived. State changes go through setters that skip equal values, clamp ranges and
 * ask for a repaint; OnChange comes last, because its handler may free the control. A combo box
 * lends its popup to the scene while the list is open and takes it back on closing.
 */
#include "Fmx.StdCtrls.h"

#include "Fmx.LifeWatch.h"

#include <algorithm>
#include <cmath>

namespace fmx {

namespace {

// Memo and list box both subtract this width from their text area and draw the bar in the strip
// that leaves, so layout and painting have to use the same value.
constexpr float ScrollBarWidth = 8;
// Between a field's frame and its text.
constexpr float TextInset = 4;
constexpr float CheckBoxSize = 16;
// Rows an open combo list shows at most.
constexpr int DropDownRows = 8;
// Rows (or lines) one notch of the wheel scrolls.
constexpr int WheelRows = 3;

// Takes local coordinates, with the right and bottom edges excluded: in a control 100 wide, x =
// 99.5 is inside and x = 100 is not.
bool Inside(const TControl& AControl, float AX, float AY)
{
    return AX >= 0 && AY >= 0 && AX < AControl.Width() && AY < AControl.Height();
}

// A filled rectangle with a frame one pixel wide along its inside.
void DrawField(TCanvas& ACanvas, const TRectF& ARect, float AOpacity, TAlphaColor AFace, TAlphaColor AFrame)
{
    ACanvas.FillRect(ARect, AFace, AOpacity);
    ACanvas.Stroke() = {AFrame, 1.0f, TStrokeDash::Solid};
    TRectF frame = ARect;
    // A stroke is centred on its line, so half a pixel inward puts it on whole pixels within the
    // rectangle: edges at 0 and 100 become 0.5 and 99.5, and the frame covers 0..1 and 99..100.
    frame.Inflate(-0.5f, -0.5f);
    ACanvas.DrawRect(frame, AOpacity);
}

// The dotted frame that shows where the keyboard is.
void DrawFocusFrame(TCanvas& ACanvas, const TRectF& ARect, float AOpacity)
{
    ACanvas.Stroke() = {StdColors::Text, 1.0f, TStrokeDash::Dot};
    TRectF frame = ARect;
    frame.Inflate(-0.5f, -0.5f);
    ACanvas.DrawRect(frame, AOpacity);
}

// A vertical bar in the track: the thumb's length is the shown share, its place the position.
void DrawScrollBar(TCanvas& ACanvas, const TRectF& ATrack, float AShown, float AAt, float AOpacity)
{
    ACanvas.FillRect(ATrack, StdColors::ScrollTrack, AOpacity);
    // The thumb never gets shorter than 16 pixels, or than the track if that is shorter still. In
    // a track of 100, a share of 0.25 gives 25 and a share of 0.05 gives 16.
    const float length = std::max(ATrack.Height() * std::clamp(AShown, 0.0f, 1.0f), std::min(16.0f, ATrack.Height()));
    // The position is spread over what the thumb leaves free, so 1 puts its end exactly at the
    // track's end. With a track of 100 and a thumb of 25, position 0.5 starts the thumb 37.5 below
    // the top.
    const float top = ATrack.Top + (ATrack.Height() - length) * std::clamp(AAt, 0.0f, 1.0f);
    ACanvas.FillRect(TRectF(ATrack.Left + 1, top, ATrack.Right - 1, top + length), StdColors::ScrollThumb, AOpacity);
}

} // namespace

// ---- TTextControl -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TTextControl, "Fmx.StdCtrls")
{
    b.Property("Text", &TTextControl::Text, &TTextControl::SetText);
}

TTextControl::TTextControl(TComponent* AOwner) : TControl(AOwner) {}

void TTextControl::SetText(const std::string& AValue)
{
    // Setting the text it already has does nothing, so OnChange does not fire and a handler that
    // writes the same text back does not loop.
    if (FText == AValue)
        return;
    FText = AValue;
    Changed();
}

void TTextControl::SetFont(const TFont& AValue)
{
    // A font or colour change alters only the look: it repaints but does not go through Changed,
    // so OnChange stays quiet.
    if (FFont == AValue)
        return;
    FFont = AValue;
    Repaint();
}

void TTextControl::SetFontColor(TAlphaColor AValue)
{
    if (FFontColor == AValue)
        return;
    FFontColor = AValue;
    Repaint();
}

// The repaint is asked for before the handler runs, because the handler may free the control. For
// the same reason a caller that does more after this must first check that the control still
// exists.
void TTextControl::Changed()
{
    Repaint();
    if (FOnChange)
        FOnChange(this);
}

// For use while painting, when there is a canvas. The font stays set on the returned canvas, and
// the group box and check box rely on that when they measure their captions with TextWidth.
TCanvas& TTextControl::TextCanvas(TAlphaColor AColor)
{
    TCanvas& canvas = *Canvas();
    canvas.Font() = FFont;
    canvas.Fill().Color = AColor;
    return canvas;
}

// Lays out an empty text without wrapping just to read the font's line height. It needs no canvas,
// so hit testing and wheel scrolling can use it outside Paint.
float TTextControl::LineHeight() const
{
    return TTextLayout(FFont, TRectF(0, 0, 1, 1), "", false, TTextAlign::Leading, TTextAlign::Leading).LineHeight();
}

// ---- TPressableControl -----------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TPressableControl, "Fmx.StdCtrls") {}

TPressableControl::TPressableControl(TComponent* AOwner) : TTextControl(AOwner)
{
    SetCanFocus(true);
}

void TPressableControl::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    // The handlers the inherited input methods run may free the control: here and below,
    // nothing of it is touched then.
    const TEventWatch self(this);
    TTextControl::MouseDown(button, shift, x, y);
    if (!self.Survived())
        return;
    if (button == TMouseButton::Left)
        SetPressed(true);
}

// Dragging off the control releases the pressed look and dragging back restores it. The test for
// the pointer being inside covers the way back, when FPressed is already false.
void TPressableControl::MouseMove(TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TTextControl::MouseMove(shift, x, y);
    if (!self.Survived())
        return;
    // Moves with the left button held come here only after a press here (the form gives the
    // control that took the press every move): pressed while the pointer is over it.
    if (shift.Contains(TShiftStateItem::Left) && (FPressed || Inside(*this, x, y)))
        SetPressed(Inside(*this, x, y));
}

void TPressableControl::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TTextControl::MouseUp(button, shift, x, y);
    if (!self.Survived())
        return;
    // Only the look is reset here. The click for a mouse release comes from the form, unlike the
    // one for Space, which KeyUp makes itself.
    if (button == TMouseButton::Left)
        SetPressed(false);
}

void TPressableControl::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    const TEventWatch self(this);
    TTextControl::KeyDown(Key, KeyChar, Shift);
    if (!self.Survived())
        return;
    // Space with Ctrl or Alt is not taken as a press; with Shift it still is.
    const bool plain = !Shift.Contains(TShiftStateItem::Ctrl) && !Shift.Contains(TShiftStateItem::Alt);
    if (Key == vkSpace && plain) {
        FSpaceDown = true;
        SetPressed(true);
        // Clearing both values marks the key as used. The same sign is read in the other
        // direction: a handler that cleared Key above makes both branches here fall through.
        Key = 0;
        KeyChar = 0;
    } else if (Key != 0 && FSpaceDown) {
        // Another key while Space is held (Tab moving on, say) lets go of the press unclicked.
        FSpaceDown = false;
        SetPressed(false);
    }
}

void TPressableControl::KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    const TEventWatch self(this);
    TTextControl::KeyUp(Key, KeyChar, Shift);
    if (!self.Survived())
        return;
    // A release counts only if the matching press is still pending. Space down, Tab down, Space up
    // gives no click, since Tab has already cleared FSpaceDown.
    if (Key != vkSpace || !FSpaceDown)
        return;
    // The state and the key are settled before Click, which comes last because its handlers may
    // free the control.
    FSpaceDown = false;
    SetPressed(false);
    Key = 0;
    KeyChar = 0;
    Click();
}

void TPressableControl::SetPressed(bool AValue)
{
    // Pointer moves and repeated Space presses call this again and again; without the check each
    // of them would repaint.
    if (AValue == FPressed)
        return;
    FPressed = AValue;
    Repaint();
}

// ---- TLabel -----------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TLabel, "Fmx.StdCtrls")
{
    // A label lets the pointer through to what lies under it.
    b.Default("HitTest", false);
}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner)
{
    // Matches the HitTest default declared in the class registration above, so the two have to
    // change together.
    SetHitTest(false);
}

void TLabel::SetHorzTextAlign(TTextAlign AValue)
{
    FHorzTextAlign = AValue;
    Repaint();
}

void TLabel::SetVertTextAlign(TTextAlign AValue)
{
    FVertTextAlign = AValue;
    Repaint();
}

void TLabel::SetWordWrap(bool AValue)
{
    FWordWrap = AValue;
    Repaint();
}

void TLabel::Paint()
{
    TextCanvas(FontColor()).FillText(LocalRect(), Text(), FWordWrap, AbsoluteOpacity(), FHorzTextAlign, FVertTextAlign);
}

// ---- TGroupBox --------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TGroupBox, "Fmx.StdCtrls") {}

void TGroupBox::Paint()
{
    // Sets the control's font on the canvas, which TextWidth below needs to measure the caption
    // correctly.
    TCanvas& canvas = TextCanvas(FontColor());
    const float opacity = AbsoluteOpacity();
    const float w = Width(), h = Height(), line = LineHeight();
    // The frame's top edge runs through the middle of the caption, broken where the caption is.
    const float top = std::floor(line / 2);
    constexpr float captionLeft = 8;
    const auto edge = [&](float ALeft, float ATop, float ARight, float ABottom) {
        canvas.FillRect(TRectF(ALeft, ATop, ARight, ABottom), StdColors::GroupFrame, opacity);
    };
    if (Text().empty()) {
        edge(0, top, w, top + 1);
    } else {
        // The caption starts at 8 and the frame keeps 3 pixels away from it on both sides. A
        // caption 40.3 wide ends at 8 + 41 = 49, so the top edge is drawn from 0 to 5 and again
        // from 52 on.
        const float captionRight = captionLeft + std::ceil(canvas.TextWidth(Text()));
        edge(0, top, captionLeft - 3, top + 1);
        // A caption that reaches past the box would put the start of this piece beyond its end;
        // the limit makes it an empty piece instead.
        edge(std::min(captionRight + 3, w), top, w, top + 1);
    }
    // The sides start below the top edge and stop above the bottom one, so no corner is filled
    // twice. With an opacity below 1, a pixel filled twice would come out darker.
    edge(0, top + 1, 1, h - 1);
    edge(w - 1, top + 1, w, h - 1);
    edge(0, h - 1, w, h);
    canvas.FillText(TRectF(captionLeft, 0, w - captionLeft, line), Text(), false, opacity, TTextAlign::Leading,
                    TTextAlign::Leading);
}

// ---- TEdit ------------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TEdit, "Fmx.StdCtrls")
{
    b.Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly);
}

void TEdit::Paint()
{
    const float opacity = AbsoluteOpacity();
    DrawField(*Canvas(), LocalRect(), opacity, StdColors::Field, StdColors::Frame);
    TextCanvas(FontColor())
        .FillText(TRectF(TextInset, 1, Width() - TextInset, Height() - 1), Text(), false, opacity, TTextAlign::Leading,
                  TTextAlign::Center);
}

// ---- TMemo ------------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TMemo, "Fmx.StdCtrls") {}

void TMemo::SetFontSize(float AValue)
{
    // Changes one part of a copy and hands it to SetFont, which leaves the comparison and the
    // repaint in one place.
    TFont font = Font();
    font.Size = AValue;
    SetFont(font);
}

void TMemo::SetFontFamily(const std::string& AValue)
{
    TFont font = Font();
    font.Family = AValue;
    SetFont(font);
}

void TMemo::SetText(const std::string& AValue)
{
    // A new text is read from its beginning.
    FScroll = {};
    // Comes after the scroll reset because the inherited setter fires OnChange, whose handler may
    // free the memo or ask for its position.
    TEdit::SetText(AValue);
}

TSizeF TMemo::ContentSize() const
{
    // Measured without wrapping in a box far larger than a text is likely to be, so the result is
    // the text's own extent, whatever the size of the memo. It is measured anew on each call.
    return MeasureText(Font(), TRectF(0, 0, 1e6f, 1e6f), Text(), false, TTextAlign::Leading, TTextAlign::Leading)
        .Size();
}

TRectF TMemo::ContentRect() const
{
    // The frame and three pixels inside it; the bar takes its width when the text is longer.
    TRectF inner(TextInset, TextInset, Width() - TextInset, Height() - TextInset);
    // The bar narrows the view but cannot change this test, because without wrapping the text's
    // height does not depend on the width. In a box of 200 by 100 the view is 92 high; a text 150
    // high moves the right edge from 196 to 188.
    if (ContentSize().Height > inner.Height())
        inner.Right -= ScrollBarWidth;
    // In a box smaller than its insets the edges would cross. A width of 6 gives left 4 and right
    // 2, which is corrected to an empty view at 4.
    inner.Right = std::max(inner.Right, inner.Left);
    inner.Bottom = std::max(inner.Bottom, inner.Top);
    return inner;
}

void TMemo::SetViewportPosition(const TPointF& AValue)
{
    const TSizeF content = ContentSize();
    const TRectF inner = ContentRect();
    // The furthest offset is the one that brings the text's end to the view's end: a text 300 high
    // in a view of 92 scrolls to 208 at most. When the text fits, the inner maximum makes the
    // upper bound 0, as std::clamp needs a bound not below the lower one.
    const TPointF position(std::clamp(AValue.X, 0.0f, std::max(content.Width - inner.Width(), 0.0f)),
                           std::clamp(AValue.Y, 0.0f, std::max(content.Height - inner.Height(), 0.0f)));
    if (position == FScroll)
        return;
    FScroll = position;
    Repaint();
}

void TMemo::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    // OnMouseWheel may free the memo or its form.
    if (!RunEvent(this, [&] { TEdit::MouseWheel(shift, wheelDelta, handled); }) || handled)
        return;
    const float step = float(WheelRows) * LineHeight() * float(wheelDelta) / 120.0f;
    if (shift.Contains(TShiftStateItem::Shift))
        SetViewportPosition(TPointF(FScroll.X - step, FScroll.Y));
    else
        SetViewportPosition(TPointF(FScroll.X, FScroll.Y - step));
    // Set even when the view was already at its limit and did not move.
    handled = true;
}

void TMemo::Resize()
{
    // Setting the current position again clamps it to the new size. If a text 300 high is scrolled
    // to 208 and the view grows from 92 to 192, the position drops to 108 and no gap opens below
    // the text.
    if (RunEvent(this, [this] { TEdit::Resize(); }))
        SetViewportPosition(FScroll);
}

void TMemo::Paint()
{
    TCanvas& canvas = *Canvas();
    const float opacity = AbsoluteOpacity();
    DrawField(canvas, LocalRect(), opacity, StdColors::Field, StdColors::Frame);
    const TSizeF content = ContentSize();
    const TRectF inner = ContentRect();
    const TRectF saved = canvas.ClipRect();
    canvas.IntersectClipRect(inner);
    // The text is laid out from a corner moved up and left by the scroll offset; the clip set
    // above cuts off what falls outside the view.
    const TRectF text(inner.Left - FScroll.X, inner.Top - FScroll.Y,
                      inner.Left - FScroll.X + std::max(content.Width, inner.Width()) + 1,
                      inner.Top - FScroll.Y + std::max(content.Height, inner.Height()) + 1);
    TextCanvas(FontColor()).FillText(text, Text(), false, opacity, TTextAlign::Leading, TTextAlign::Leading);
    // The old clip has to be back before the bar is drawn, because the bar lies outside the text
    // area.
    canvas.SetClipRect(saved);
    // The condition also keeps the divisor of the position above zero. A view of 92 on a text of
    // 300, scrolled to 104, gives a share of about 0.31 and a position of 104 / 208 = 0.5.
    if (content.Height > inner.Height())
        DrawScrollBar(canvas, TRectF(Width() - 1 - ScrollBarWidth, 1, Width() - 1, Height() - 1),
                      inner.Height() / content.Height, FScroll.Y / (content.Height - inner.Height()), opacity);
}

// ---- TCheckBox --------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TCheckBox, "Fmx.StdCtrls")
{
    b.Property("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked);
}

void TCheckBox::SetIsChecked(bool AValue)
{
    if (FIsChecked == AValue)
        return;
    FIsChecked = AValue;
    Changed();
}

// The box is toggled and OnChange fired before the inherited click, so whatever the click runs
// finds the new state.
void TCheckBox::Click()
{
    // OnChange may free the box or its form.
    if (RunEvent(this, [this] { SetIsChecked(!FIsChecked); }))
        TPressableControl::Click();
}

void TCheckBox::Paint()
{
    TCanvas& canvas = *Canvas();
    const float opacity = AbsoluteOpacity();
    // Rounded so that the box's frame falls on whole pixels: in a control 25 high, 4.5 becomes 5.
    const float top = std::round((Height() - CheckBoxSize) / 2);
    DrawField(canvas, TRectF(0, top, CheckBoxSize, top + CheckBoxSize), opacity,
              IsPressed() ? StdColors::Pressed : StdColors::Field, FIsChecked ? StdColors::Accent : StdColors::Frame);
    if (FIsChecked) {
        canvas.Stroke() = {StdColors::Text, 2.0f, TStrokeDash::Solid};
        canvas.DrawLine(TPointF(3.5f, top + 8.0f), TPointF(6.5f, top + 11.5f), opacity);
        canvas.DrawLine(TPointF(6.5f, top + 11.5f), TPointF(12.5f, top + 4.0f), opacity);
    }
    // This is the same canvas as above, now with the control's font and colour set; the caption is
    // measured with it further down.
    TCanvas& text = TextCanvas(FontColor());
    text.FillText(TRectF(CheckBoxSize + 6, 0, Width(), Height()), Text(), false, opacity, TTextAlign::Leading,
                  TTextAlign::Center);
    if (IsFocused()) {
        // Round the caption (or, without one, the box).
        const float line = LineHeight();
        // The caption starts at 22, the box's 16 plus 6. The frame runs from 19 to 25 plus the
        // caption's width, 3 pixels to either side, and is held within the control.
        const float middle = std::round(Height() / 2);
        const TRectF around = Text().empty()
                                  ? TRectF(0, top, CheckBoxSize, top + CheckBoxSize)
                                  : TRectF(CheckBoxSize + 3, std::max(middle - line / 2 - 2, 0.0f),
                                           std::min(CheckBoxSize + 9 + std::ceil(text.TextWidth(Text())), Width()),
                                           std::min(middle + line / 2 + 2, Height()));
        DrawFocusFrame(canvas, around, opacity);
    }
}

// ---- TListControl -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TListControl, "Fmx.StdCtrls")
{
    b.Property("ItemIndex", &TListControl::ItemIndex, &TListControl::SetItemIndex).Default(-1);
}

// Appending leaves the selection alone and does not fire OnChange, unlike deleting and clearing.
int TListControl::AddItem(const std::string& AItem)
{
    FItems.push_back(AItem);
    ItemsChanged();
    Repaint();
    return Count() - 1;
}

void TListControl::DeleteItem(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        return;
    FItems.erase(FItems.begin() + AIndex);
    // The selection stays with its item, not its number: with item 3 selected, deleting item 1
    // makes it 2, and deleting item 3 itself makes it -1. An item after the selected one changes
    // nothing.
    if (FItemIndex == AIndex)
        FItemIndex = -1;
    else if (FItemIndex > AIndex)
        --FItemIndex;
    // The derived class adjusts to the new count first; Changed comes last because its handler may
    // read the list or free it.
    ItemsChanged();
    Changed();
}

void TListControl::ClearItems()
{
    FItems.clear();
    FItemIndex = -1;
    ItemsChanged();
    Changed();
}

void TListControl::SetItemIndex(int AValue)
{
    // In a list of 5, a value of 9 becomes 4 and -7 becomes -1. An empty list has both bounds at
    // -1, so nothing can be selected.
    const int index = std::clamp(AValue, -1, Count() - 1);
    if (index == FItemIndex)
        return;
    FItemIndex = index;
    Changed();
}

std::string TListControl::Selected() const
{
    return FItemIndex >= 0 && FItemIndex < Count() ? FItems[FItemIndex] : std::string();
}

// ---- TComboBox and its list -------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TComboListPopup, "Fmx.StdCtrls") {}

TComboListPopup::TComboListPopup(TComponent* AOwner) : TControl(AOwner) {}

void TComboListPopup::Place(TComboBox& ACombo, TFmxObject& AScene, const TSizeF& AClientSize)
{
    FCombo = &ACombo;
    // The popup covers the form from its origin, so the combo box's absolute rectangle can be used
    // directly as popup coordinates.
    const TRectF anchor = ACombo.AbsoluteRect();
    const float row = ACombo.ItemHeight();
    const int count = ACombo.Count();
    const int wanted = std::min(count, DropDownRows);
    // Counts the whole rows that fit on either side, less 2 pixels for the list's frame. With a
    // form 400 high, a box from 315 to 340 and rows of 20, there is room for 2 below and 15 above.
    const int below = std::max(int((AClientSize.Height - anchor.Bottom - 2) / row), 0);
    const int above = std::max(int((anchor.Top - 2) / row), 0);
    // Below is preferred if all wanted rows fit there or if it has at least as much room as above.
    // In the example a list of 10 items wants 8 rows, so it opens upwards, 162 high, from 153 to
    // 315.
    const bool down = below >= wanted || below >= above;
    // A list with items gets at least one row even where neither side has room; an empty one gets
    // none.
    FVisible = std::max(std::min(wanted, down ? below : above), std::min(count, 1));
    const float height = float(FVisible) * row + 2;
    FListRect = down ? TRectF(anchor.Left, anchor.Bottom, anchor.Right, anchor.Bottom + height)
                     : TRectF(anchor.Left, anchor.Top - height, anchor.Right, anchor.Top);
    const int selected = ACombo.ItemIndex();
    // Scrolls just far enough for the selected item to be the last row shown: item 9 with 8 rows
    // out of 20 items starts at 2, while item 3 starts at 0.
    FFirst = std::clamp(selected - FVisible + 1, 0, std::max(count - FVisible, 0));
    FHover = selected;
    // Stays last, since resize handlers may free the popup; all fields are set by then.
    SetBounds(0, 0, AClientSize.Width, AClientSize.Height);
}

int TComboListPopup::ItemAt(const TPointF& APoint) const
{
    if (FCombo == nullptr || !FListRect.Contains(APoint))
        return -1;
    // The 1 is the list's top frame line. Without the floor, a point on that line would give a
    // small negative number that the cast turns into row 0; with it the row is -1 and is rejected
    // below.
    const int row = int(std::floor((APoint.Y - FListRect.Top - 1) / FCombo->ItemHeight()));
    const int index = FFirst + row;
    return row >= 0 && row < FVisible && index < FCombo->Count() ? index : -1;
}

void TComboListPopup::MoveHover(int AStep)
{
    if (FCombo == nullptr || FCombo->Count() == 0)
        return;
    // With nothing lit (-1), a step either way lights the first item, as both 0 and -2 clamp to 0.
    FHover = std::clamp(FHover + AStep, 0, FCombo->Count() - 1);
    if (FHover < FFirst)
        FFirst = FHover;
    else if (FHover >= FFirst + FVisible)
        FFirst = FHover - FVisible + 1;
    Repaint();
}

void TComboListPopup::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TControl::MouseDown(button, shift, x, y);
    if (!self.Survived())
        return;
    // A press off the list closes it (the press goes nowhere else).
    if (FCombo != nullptr && !FListRect.Contains(TPointF(x, y)))
        FCombo->CloseDropDown();
}

void TComboListPopup::MouseMove(TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TControl::MouseMove(shift, x, y);
    if (!self.Survived())
        return;
    const int hover = ItemAt(TPointF(x, y));
    // Off the items the last one stays lit, so Enter still has something to pick.
    if (hover != FHover && hover >= 0) {
        FHover = hover;
        Repaint();
    }
}

void TComboListPopup::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TControl::MouseUp(button, shift, x, y);
    if (!self.Survived())
        return;
    // A handler run above may have closed the list; without a parent it is no longer open and
    // there is nothing to pick.
    if (button != TMouseButton::Left || FCombo == nullptr || Parent() == nullptr)
        return;
    const int index = ItemAt(TPointF(x, y));
    // A release on the frame or beside the list picks nothing and leaves the list open.
    if (index < 0)
        return;
    // The box is kept in a local and the list closed before the item is set: OnChange may free the
    // combo box and its popup with it, so nothing of either is used afterwards.
    TComboBox* combo = FCombo;
    combo->CloseDropDown();
    combo->SetItemIndex(index);
}

void TComboListPopup::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    const TEventWatch self(this);
    TControl::MouseWheel(shift, wheelDelta, handled);
    if (!self.Survived() || FCombo == nullptr)
        return;
    // One notch away from the user, 120, moves 3 rows back. The lit item keeps its number and may
    // leave the view; MoveHover scrolls it in again.
    const int first = std::clamp(FFirst - WheelRows * wheelDelta / 120, 0, std::max(FCombo->Count() - FVisible, 0));
    if (first != FFirst) {
        FFirst = first;
        Repaint();
    }
    handled = true;
}

void TComboListPopup::Paint()
{
    if (FCombo == nullptr)
        return;
    TCanvas& canvas = *Canvas();
    const float opacity = AbsoluteOpacity();
    DrawField(canvas, FListRect, opacity, StdColors::Field, StdColors::Accent);
    const float row = FCombo->ItemHeight();
    canvas.Font() = FCombo->Font();
    // Both limits are needed: the item count is read afresh and may have shrunk since Place worked
    // out the rows.
    for (int r = 0; r < FVisible && FFirst + r < FCombo->Count(); ++r) {
        const int index = FFirst + r;
        const TRectF rect(FListRect.Left + 1, FListRect.Top + 1 + float(r) * row, FListRect.Right - 1,
                          FListRect.Top + 1 + float(r + 1) * row);
        const bool lit = index == FHover;
        if (lit)
            canvas.FillRect(rect, StdColors::Accent, opacity);
        canvas.Fill().Color = lit ? StdColors::SelectedText : FCombo->FontColor();
        canvas.FillText(TRectF(rect.Left + 5, rect.Top, rect.Right - 5, rect.Bottom), FCombo->Items()[index], false,
                        opacity, TTextAlign::Leading, TTextAlign::Center);
    }
}

FMX_IMPLEMENT_CLASS(TComboBox, "Fmx.StdCtrls") {}

TComboBox::TComboBox(TComponent* AOwner) : TListControl(AOwner)
{
    SetCanFocus(true);
}

void TComboBox::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    const TEventWatch self(this);
    TListControl::KeyDown(Key, KeyChar, Shift);
    if (!self.Survived())
        return;
    // Marks the key as used. Enter and Escape are marked only while the list is open, so with a
    // closed list they pass through unchanged.
    const auto taken = [&] {
        Key = 0;
        KeyChar = 0;
    };
    switch (Key) {
    case vkUp:
    case vkDown:
        if (DroppedDown())
            FPopup->MoveHover(Key == vkDown ? 1 : -1);
        else if (Count() > 0)
            SetItemIndex(std::clamp(ItemIndex() + (Key == vkDown ? 1 : -1), 0, Count() - 1));
        // OnChange may have freed the box by now; this writes only to the caller's variables and
        // touches no member.
        taken();
        break;
    case vkReturn:
        if (DroppedDown()) {
            // Read before closing, and set only after it, because the change handler may free the
            // box.
            const int picked = FPopup->Hover();
            CloseDropDown();
            if (picked >= 0)
                SetItemIndex(picked);
            taken();
        }
        break;
    case vkEscape:
        if (DroppedDown()) {
            CloseDropDown();
            taken();
        }
        break;
    default: break;
    }
}

void TComboBox::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TListControl::MouseDown(button, shift, x, y);
    if (!self.Survived())
        return;
    if (button != TMouseButton::Left)
        return;
    if (DroppedDown())
        CloseDropDown();
    else
        DropDown();
}

void TComboBox::DropDown()
{
    IScene* scene = Scene();
    if (scene == nullptr || DroppedDown())
        return;
    // Made once and kept: closing only takes the list out of the scene, and the next opening
    // places it anew.
    if (FPopup == nullptr)
        FPopup.reset(Create<TComboListPopup>(this));
    // Placing the list sizes it to the form: its resize handlers may free the list, this box or
    // the form.
    const TEventWatch self(this);
    TFmxObject* const form = scene->GetObject();
    FPopup->Place(*this, *form, scene->GetClientSize());
    if (!self.Survived() || FPopup == nullptr)
        return;
    // Only a list that has been placed enters the scene; from here on DroppedDown answers true.
    FPopup->SetParent(form);
    FPopup->Repaint();
    Repaint();
}

void TComboBox::CloseDropDown()
{
    if (!DroppedDown())
        return;
    // The repaint is asked for while the popup is still in the scene. Taking it out does not
    // delete it, which lets the popup's own mouse methods call this in the middle of their work.
    FPopup->Repaint();
    FPopup->SetParent(nullptr);
    Repaint();
}

void TComboBox::Notification(TComponent* AComponent, TOperation Operation)
{
    TListControl::Notification(AComponent, Operation);
    // Gives up the pointer without deleting: the popup is either being destroyed already or now
    // belongs to another owner, and a reset would delete it.
    if (Operation == TOperation::opRemove && AComponent == FPopup.get())
        FPopup.release();
}

void TComboBox::Paint()
{
    TCanvas& canvas = *Canvas();
    const float opacity = AbsoluteOpacity();
    DrawField(canvas, LocalRect(), opacity, StdColors::Field,
              DroppedDown() || IsFocused() ? StdColors::Accent : StdColors::Frame);
    // The text ends 24 pixels before the right edge; the arrow is centred in that strip, 12 from
    // the edge.
    TextCanvas(FontColor())
        .FillText(TRectF(TextInset + 2, 1, Width() - 24, Height() - 1), Selected(), false, opacity, TTextAlign::Leading,
                  TTextAlign::Center);
    // The arrow: a chevron pointing down.
    const float cx = Width() - 12, cy = std::round(Height() / 2);
    canvas.Stroke() = {0xFF404040u, 1.5f, TStrokeDash::Solid};
    canvas.DrawLine(TPointF(cx - 4, cy - 2), TPointF(cx, cy + 2), opacity);
    canvas.DrawLine(TPointF(cx, cy + 2), TPointF(cx + 4, cy - 2), opacity);
}

// ---- TListBox ---------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TListBox, "Fmx.StdCtrls") {}

TListBox::TListBox(TComponent* AOwner) : TListControl(AOwner)
{
    SetCanFocus(true);
}

void TListBox::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    const TEventWatch self(this);
    TListControl::KeyDown(Key, KeyChar, Shift);
    if (!self.Survived())
        return;
    if ((Key != vkUp && Key != vkDown) || Count() == 0)
        return;
    const int index = std::clamp(ItemIndex() + (Key == vkDown ? 1 : -1), 0, Count() - 1);
    // OnChange too.
    SetItemIndex(index);
    if (!self.Survived())
        return;
    // Scrolls by the least that shows the item: with 5 rows from the top, moving to item 5 makes
    // row 1 the first. This also runs when the selection did not move, so an arrow key at either
    // end brings it back into view.
    if (index < FTopIndex)
        SetTopIndex(index);
    else if (index >= FTopIndex + VisibleRows())
        SetTopIndex(index - VisibleRows() + 1);
    Key = 0;
    KeyChar = 0;
}

int TListBox::VisibleRows() const
{
    // The frame takes 2 pixels and a part row does not count: a height of 102 with rows of 21
    // gives 4. A box lower than its frame gives 0.
    return std::max(int((Height() - 2) / ItemHeight()), 0);
}

void TListBox::SetTopIndex(int AValue)
{
    // The last page stays full: 10 items with 4 rows stop at 6. When all items fit, the upper
    // bound is 0.
    const int top = std::clamp(AValue, 0, std::max(Count() - VisibleRows(), 0));
    if (top == FTopIndex)
        return;
    FTopIndex = top;
    Repaint();
}

int TListBox::ItemAt(float AY) const
{
    // Keeps points on the frame out; above the first row the cast would otherwise round a small
    // negative number to row 0. A row cut off at the bottom still counts as hit, though
    // VisibleRows leaves it out.
    if (AY < 1 || AY >= Height() - 1)
        return -1;
    const int index = FTopIndex + int((AY - 1) / ItemHeight());
    return index < Count() ? index : -1;
}

void TListBox::ItemsChanged()
{
    // Clamps the first row to the new count: with 4 rows, 10 items and top 6, removing one item
    // moves the top to 5.
    SetTopIndex(FTopIndex);
}

void TListBox::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    const TEventWatch self(this);
    TListControl::MouseDown(button, shift, x, y);
    if (!self.Survived())
        return;
    if (button != TMouseButton::Left)
        return;
    // A press below the last item keeps the selection. Nothing may follow SetItemIndex here, as
    // OnChange may free the list.
    if (const int index = ItemAt(y); index >= 0)
        SetItemIndex(index);
}

void TListBox::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    const TEventWatch self(this);
    TListControl::MouseWheel(shift, wheelDelta, handled);
    if (!self.Survived())
        return;
    // A handler that dealt with the wheel itself keeps the list from scrolling as well.
    if (handled)
        return;
    SetTopIndex(FTopIndex - WheelRows * wheelDelta / 120);
    handled = true;
}

void TListBox::Paint()
{
    TCanvas& canvas = *Canvas();
    const float opacity = AbsoluteOpacity();
    DrawField(canvas, LocalRect(), opacity, StdColors::Field, IsFocused() ? StdColors::Accent : StdColors::Frame);
    const bool bar = Count() > VisibleRows();
    const TRectF inner(1, 1, Width() - 1 - (bar ? ScrollBarWidth : 0), Height() - 1);
    const TRectF saved = canvas.ClipRect();
    canvas.IntersectClipRect(inner);
    const float row = ItemHeight();
    canvas.Font() = Font();
    // Goes on until a row would start below the view, so a last row that fits only in part is
    // drawn too and cut by the clip.
    for (int index = FTopIndex; index < Count(); ++index) {
        const float top = inner.Top + float(index - FTopIndex) * row;
        if (top >= inner.Bottom)
            break;
        const TRectF rect(inner.Left, top, inner.Right, top + row);
        const bool selected = index == ItemIndex();
        if (selected)
            canvas.FillRect(rect, StdColors::Accent, opacity);
        canvas.Fill().Color = selected ? StdColors::SelectedText : FontColor();
        canvas.FillText(TRectF(rect.Left + TextInset, rect.Top, rect.Right - TextInset, rect.Bottom), Items()[index],
                        false, opacity, TTextAlign::Leading, TTextAlign::Center);
    }
    // The bar stands outside the clipped row area, so the clip is restored first.
    canvas.SetClipRect(saved);
    if (bar) {
        // Above zero whenever there is a bar, so it can divide. With 10 items, 4 rows and top 3,
        // the thumb shows a share of 0.4 at position 3 / 6 = 0.5.
        const int hidden = Count() - VisibleRows();
        DrawScrollBar(canvas, TRectF(Width() - 1 - ScrollBarWidth, 1, Width() - 1, Height() - 1),
                      float(VisibleRows()) / float(Count()), float(FTopIndex) / float(hidden), opacity);
    }
}

// ---- TButton ----------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TButton, "Fmx.StdCtrls")
{
    b.Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult);
    b.Property("Default", &TButton::Default, &TButton::SetDefault).Default(false);
    b.Property("Cancel", &TButton::Cancel, &TButton::SetCancel).Default(false);
}

void TButton::Click()
{
    const TEventWatch self(this);
    TPressableControl::Click();
    if (!self.Survived())
        return;
    // Read after the click handlers have run, so a handler can still set or clear the result for
    // this click.
    if (FModalResult == mrNone)
        return;
    // The button may sit inside a group box or other parent, so the search climbs to the nearest
    // form. Without one, the result goes nowhere.
    for (TFmxObject* parent = Parent(); parent != nullptr; parent = parent->Parent())
        if (auto* form = dynamic_cast<TForm*>(parent)) {
            form->SetModalResult(FModalResult);
            return;
        }
}

void TButton::SetDefault(bool AValue)
{
    if (AValue == FDefault)
        return;
    // Repaints because a default button has the accent frame; SetCancel needs no repaint, as Paint
    // does not look at it.
    FDefault = AValue;
    Repaint();
}

void TButton::Paint()
{
    const float opacity = AbsoluteOpacity();
    const bool pressed = IsPressed();
    DrawField(*Canvas(), LocalRect(), opacity, pressed ? StdColors::Pressed : StdColors::ButtonFace,
              pressed || FDefault ? StdColors::Accent : StdColors::ButtonFrame);
    TextCanvas(FontColor())
        .FillText(TRectF(TextInset, 0, Width() - TextInset, Height()), Text(), false, opacity, TTextAlign::Center,
                  TTextAlign::Center);
    // The focus frame lies 3 pixels inside each edge, so it needs a button larger than 8: at 9
    // there are 3 pixels left for it.
    if (IsFocused() && Width() > 8 && Height() > 8)
        DrawFocusFrame(*Canvas(), TRectF(3, 3, Width() - 3, Height() - 3), opacity);
}

// Lists the controls meant to be used directly; the shared base classes and the combo box's popup
// are not among them. A new control has to be added here to get into the registry.
void RegisterStdControls()
{
    RegisterClasses({TLabel::StaticClass(), TGroupBox::StaticClass(), TEdit::StaticClass(), TMemo::StaticClass(),
                     TCheckBox::StaticClass(), TComboBox::StaticClass(), TListBox::StaticClass(),
                     TButton::StaticClass()});
}

} // namespace fmx
