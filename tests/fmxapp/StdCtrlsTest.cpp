// The standard controls laid out by alignment and margins, painted into a form's picture, and
// answering the mouse (events given straight to the controls; the windows' tests click through
// a real X server).
#include "Fmx.LifeWatch.h"
#include "Fmx.StdCtrls.h"

#include "ScopedState.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <type_traits>

using namespace fmx;

namespace {

// A form without a window: what it paints stays in its bitmap.
class StdCtrlsTest : public ::testing::Test {
protected:
    StdCtrlsTest() : FNoDisplay("DISPLAY", std::nullopt), FForm(MakeObject<TForm>(nullptr))
    {
        // Paint marks this same 400 x 300 area for repainting, and the tests' rectangles are laid
        // out within it, so the two sizes have to change together.
        FForm->SetClientWidth(400);
        FForm->SetClientHeight(300);
    }

    // The form owns the control, whatever its parent, so a test can drop the returned pointer. The
    // bounds are in the parent's coordinates.
    template <class T>
    T* Make(TFmxObject* AParent, const TRectF& ABounds, const std::string& AText = {})
    {
        T* control = Create<T>(FForm.get());
        control->SetParent(AParent);
        control->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
        // Decided at compile time, so a plain TControl can be made here too; for such a type AText
        // is ignored.
        if constexpr (std::is_base_of_v<TTextControl, T>)
            control->SetText(AText);
        return control;
    }

    // The whole client area is marked as changed first, so the picture shows the controls' present
    // state and not what an earlier call painted.
    TBitmap& Paint()
    {
        FForm->AddUpdateRect(TRectF(0, 0, 400, 300));
        FForm->PaintChanged();
        return const_cast<TBitmap&>(FForm->PaintBitmap());
    }

    // Pixels inside the rectangle that pass the test.
    int Count(const TRectF& ARect, const std::function<bool(std::uint32_t)>& ATest)
    {
        int count = 0;
        // Painting happens on each call, so two counts around a state change compare two fresh
        // pictures.
        WithMappedPixels(Paint(), TMapAccess::Read, [&](const TBitmapData& data) {
            // Right and bottom are left out: a rectangle from (12, 52) to (14, 78) covers 2 x 26 =
            // 52 pixels. Fractional edges, as from a row height, are cut to whole pixels.
            for (int y = int(ARect.Top); y < int(ARect.Bottom); ++y)
                for (int x = int(ARect.Left); x < int(ARect.Right); ++x)
                    count += ATest(data.GetPixel(x, y)) ? 1 : 0;
        });
        return count;
    }

    // Text ink: dark pixels (the controls' faces and frames are light or mid grey).
    int Dark(const TRectF& ARect)
    {
        // Two of the three colour bytes are tested, bits 16 to 23 and bits 0 to 7; both must be
        // below 90. A saturated red or blue therefore does not count as ink.
        return Count(ARect, [](std::uint32_t p) { return ((p >> 16) & 0xFF) < 90 && (p & 0xFF) < 90; });
    }
    int Colour(const TRectF& ARect, std::uint32_t AColour)
    {
        // The match is exact over all 32 bits, so pixels blended at an edge or under text are not
        // counted. That is why several callers ask for a minimum and not for the full area.
        return Count(ARect, [&](std::uint32_t p) { return p == AColour; });
    }

    // Declared before the form on purpose: members are built in this order, so DISPLAY is already
    // unset when the form is made, and it is restored after the form is gone.
    zvtest::TScopedEnvironment FNoDisplay;
    TObjectPtr<TForm> FForm;
};

// What the form does for a press and a release at a point of the control: the release over
// the control that took the press clicks it.
void Click(TControl& AControl, float AX, float AY)
{
    // The point is in the control's own coordinates. The handlers are called directly, with no hit
    // test, so a control under another one can be clicked as well.
    AControl.MouseDown(TMouseButton::Left, {TShiftStateItem::Left}, AX, AY);
    AControl.MouseUp(TMouseButton::Left, {}, AX, AY);
    // The control is used again after its release handler, so this helper is not for controls that
    // free themselves in MouseUp.
    if (AControl.LocalRect().Contains(TPointF(AX, AY)))
        AControl.Click();
}

} // namespace

// The expected places follow from shrinking the free area, here (10, 10) to (190, 290). MostTop
// takes 10 to 40 plus its margin of 4, so Top starts at 44 + 2 = 46; MostBottom ends at 290 - 6 =
// 284 and starts at 254, so Bottom ends at 254 - 2 = 252. Creation order decides only among
// controls of the same alignment: the MostTop one is made third and still lies first.
TEST_F(StdCtrlsTest, AlignedControlsTakeTheirPlacesInCreationOrder)
{
    struct TChild {
        TAlignLayout Align;
        float Height;
        TRectF Margins; // left, top, right, bottom
        TRectF Expected;
        bool Visible = true;
    };
    using A = TAlignLayout;
    // A 200 x 300 panel with a padding of 10: MostTop and MostBottom first, then Top and Bottom,
    // then Client over the rest; an invisible control takes no room.
    const std::vector<TChild> children = {
        {A::Top, 20, {1, 2, 3, 4}, {11, 46, 187, 66}},
        {A::Client, 50, {5, 6, 7, 8}, {15, 84, 183, 204}},
        {A::MostTop, 30, {0, 0, 0, 4}, {10, 10, 190, 40}},
        {A::Bottom, 40, {0, 0, 0, 0}, {10, 212, 190, 252}},
        {A::Top, 99, {}, {}, false},
        {A::MostBottom, 30, {2, 2, 2, 6}, {12, 254, 188, 284}},
        {A::Top, 4, {0, 2, 0, 2}, {10, 72, 190, 76}},
        {A::None, 7, {}, {50, 50, 60, 57}},
    };
    auto* panel = Make<TControl>(FForm.get(), TRectF(0, 0, 200, 300));
    panel->SetPadding(10, 10, 10, 10);
    std::vector<TControl*> made;
    for (const TChild& child : children) {
        // All start at (50, 50), 10 wide. The control with A::None must keep exactly that
        // rectangle, while the Client one loses its height of 50 and gets 204 - 84 = 120.
        auto* control = Make<TControl>(panel, TRectF(50, 50, 60, 50 + child.Height));
        control->SetVisible(child.Visible);
        control->Margins()->SetRect(child.Margins);
        control->SetAlign(child.Align);
        made.push_back(control);
    }
    // The client control below the second Top one: 84 = 76 + 2 + 6 (its margin, then the
    // client's own); above the Bottom one: 204 = 212 - 8.
    for (std::size_t i = 0; i < children.size(); ++i) {
        // An invisible control's own rectangle is not checked; that it takes no room shows in the
        // places of the others, which would be off by its 99 pixels.
        if (!children[i].Visible)
            continue;
        SCOPED_TRACE(i);
        const TRectF rect(made[i]->Position()->Point(), made[i]->Width(), made[i]->Height());
        EXPECT_EQ(rect, children[i].Expected);
    }
    // A Top control grown pushes what follows; the panel grown lays out again.
    made[0]->SetHeight(30);
    // The first Top control now spans 46 to 76; with its bottom margin of 4 and the next one's top
    // margin of 2 this gives 82. The client follows at 82 + 4 + 2 + 6 = 94.
    EXPECT_EQ(made[6]->Position()->Y(), 82);
    EXPECT_EQ(made[1]->Position()->Y(), 94);
    panel->SetSize(300, 400);
    // The padded area now ends at 390, so the MostBottom control starts at 390 - 6 - 30 = 354. The
    // client's width loses the padding on both sides (20) and its own margins 5 + 7 = 12.
    EXPECT_EQ(made[5]->Position()->Y(), 354);
    EXPECT_EQ(made[1]->Width(), 300 - 20 - 12);
    // Aligned directly on the form, by its client size.
    auto* bar = Make<TControl>(FForm.get(), TRectF(0, 0, 10, 25));
    bar->SetMargins(4, 4, 4, 4);
    bar->SetAlign(A::MostBottom);
    // The height of 25 is kept and the width is stretched: 300 - 4 - 25 = 271 for the top, 4 to
    // 396 across. After the form shrinks to 200 the top is 200 - 4 - 25 = 171.
    EXPECT_EQ(TRectF(bar->Position()->Point(), bar->Width(), bar->Height()), TRectF(4, 271, 396, 296));
    FForm->SetClientHeight(200);
    EXPECT_EQ(bar->Position()->Y(), 171);
}

TEST_F(StdCtrlsTest, EachControlPaintsItsFaceAndText)
{
    struct TRow {
        const char* Name;
        TTextControl* Control;
        TRectF TextArea; // where its text shows, in form coordinates
    };
    auto* label = Make<TLabel>(FForm.get(), TRectF(10, 10, 190, 40), "Label text");
    auto* edit = Make<TEdit>(FForm.get(), TRectF(10, 50, 190, 80), "Edit text");
    auto* check = Make<TCheckBox>(FForm.get(), TRectF(10, 90, 190, 120), "Check box");
    auto* button = Make<TButton>(FForm.get(), TRectF(10, 130, 190, 162), "OK");
    auto* combo = Make<TComboBox>(FForm.get(), TRectF(10, 172, 190, 204));
    combo->AddItem("Unlimited");
    combo->AddItem("128 x 128 px");
    // The combo box is made without a text; what it shows has to come from the chosen item.
    combo->SetItemIndex(1);
    auto* group = Make<TGroupBox>(FForm.get(), TRectF(210, 10, 390, 90), "Group");
    auto* list = Make<TListBox>(FForm.get(), TRectF(210, 100, 390, 200));
    list->AddItem("first.dae");
    list->AddItem("second.dae");
    list->SetItemIndex(1);
    auto* memo = Make<TMemo>(FForm.get(), TRectF(210, 210, 390, 290), "line one\nline two");
    // The areas are picked to hold the text and little else: the check box's starts at 32, to the
    // right of its tick box, and the button's lies around the middle, x = 100, where a centred
    // caption falls.
    const std::vector<TRow> rows = {
        {"label", label, {10, 10, 190, 40}},
        {"edit", edit, {14, 51, 186, 79}},
        {"check box", check, {32, 90, 190, 120}},
        {"button", button, {80, 131, 120, 161}},
        {"combo box", combo, {16, 173, 166, 203}},
        {"group box caption", group, {218, 10, 300, 26}},
        {"list box, first item", list, {211, 101, 389, 101 + list->ItemHeight()}},
        {"memo", memo, {214, 214, 386, 286}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_GT(Dark(row.TextArea), 15);
        // Nothing of the text outside the control.
        const TRectF box = row.Control->AbsoluteRect();
        // The two rows below a control are free of neighbours, as the controls stand at least 10
        // pixels apart, so any ink there has spilled out of the control above.
        EXPECT_EQ(Dark(TRectF(box.Left, box.Bottom, box.Right, box.Bottom + 2)), 0);
    }
    // Fields are white with a frame; the selected list item is highlighted; a button is grey.
    EXPECT_EQ(Colour(TRectF(12, 52, 14, 78), StdColors::Field), 2 * 26);
    // One column, 30 rows high: the left frame must be unbroken from top to bottom.
    EXPECT_EQ(Colour(TRectF(10, 50, 11, 80), StdColors::Frame), 30);
    const float row = list->ItemHeight();
    // Rows start one pixel inside the frame, at 101, so item 1, the selected one, lies between 101
    // + row and 101 + 2 * row. The text drawn over the highlight takes some of its pixels, hence a
    // minimum.
    EXPECT_GT(Colour(TRectF(211, 101 + row, 389, 101 + 2 * row), StdColors::Accent), 100);
    EXPECT_GT(Colour(TRectF(12, 132, 188, 160), StdColors::ButtonFace), 1000);
    // A group box frames its box below the caption's middle.
    EXPECT_GT(Colour(TRectF(210, 20, 211, 89), StdColors::GroupFrame), 60);
    EXPECT_GT(Colour(TRectF(210, 89, 390, 90), StdColors::GroupFrame), 170);
}

TEST_F(StdCtrlsTest, ClicksTickPressPickAndSelect)
{
    auto* check = Make<TCheckBox>(FForm.get(), TRectF(10, 10, 190, 40), "Import Lights");
    // The first click lands on the tick box and the one at x = 100 on the caption; both must
    // toggle the state.
    Click(*check, 5, 15);
    EXPECT_TRUE(check->IsChecked());
    EXPECT_GT(Colour(TRectF(10, 10 + 7, 26, 10 + 23), StdColors::Text), 5) << "a tick";
    Click(*check, 100, 15);
    EXPECT_FALSE(check->IsChecked());

    auto* button = Make<TButton>(FForm.get(), TRectF(10, 50, 190, 82), "OK");
    button->SetModalResult(mrOk);
    int clicks = 0;
    button->SetOnClick([&](TObject*) { ++clicks; });
    button->MouseDown(TMouseButton::Left, {TShiftStateItem::Left}, 20, 10);
    EXPECT_TRUE(button->IsPressed());
    EXPECT_GT(Colour(TRectF(12, 52, 188, 80), StdColors::Pressed), 1000) << "the pressed look";
    // x = 500 is far outside the 180 wide button. Leaving it with the button held takes the
    // pressed look away, and the release out there must not run OnClick by itself.
    button->MouseMove({TShiftStateItem::Left}, 500, 10);
    EXPECT_FALSE(button->IsPressed());
    button->MouseUp(TMouseButton::Left, {}, 500, 10);
    EXPECT_EQ(clicks, 0);
    Click(*button, 20, 10);
    EXPECT_EQ(clicks, 1);
    // The click also hands the button's modal result to its form, although the form was never
    // shown.
    EXPECT_EQ(FForm->ModalResult(), mrOk);

    auto* combo = Make<TComboBox>(FForm.get(), TRectF(10, 90, 190, 122));
    for (const char* item : {"No Caching", "All Attributes", "VertexPosition Only"})
        combo->AddItem(item);
    combo->SetItemIndex(0);
    Click(*combo, 50, 10);
    ASSERT_TRUE(combo->DroppedDown());
    TComboListPopup* popup = combo->Popup();
    // The list hangs directly under the box, at 122, and is as wide. Its height is three items
    // plus a frame of one pixel above and below, hence 124.
    EXPECT_EQ(popup->ListRect(), TRectF(10, 122, 190, 124 + 3 * combo->ItemHeight()));
    // The open list paints over what lies below the combo box.
    EXPECT_GT(Dark(TRectF(10, 122 + combo->ItemHeight(), 190, 122 + 2 * combo->ItemHeight())), 15);
    // Items start at 123, after the frame, so two and a half item heights further down is the
    // middle of the third one, index 2. The popup takes the point in the same coordinates as its
    // ListRect.
    const TPointF third(60, 123 + 2.5f * combo->ItemHeight());
    EXPECT_EQ(popup->ItemAt(third), 2);
    popup->MouseDown(TMouseButton::Left, {TShiftStateItem::Left}, third.X, third.Y);
    popup->MouseUp(TMouseButton::Left, {}, third.X, third.Y);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->Selected(), "VertexPosition Only");
    // A press off the list closes it and picks nothing.
    Click(*combo, 50, 10);
    ASSERT_TRUE(combo->DroppedDown());
    // The point lies right of the list, which ends at x = 190. The press alone must close it; no
    // release follows.
    combo->Popup()->MouseDown(TMouseButton::Left, {TShiftStateItem::Left}, 300, 280);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->ItemIndex(), 2);

    auto* list = Make<TListBox>(FForm.get(), TRectF(210, 10, 390, 20));
    const float row = list->ItemHeight();
    // The row height is known only once the list exists, so it is made with a provisional height
    // and then sized for exactly three rows between the two frame lines.
    list->SetHeight(2 + 3 * row);
    for (int i = 0; i < 10; ++i)
        list->AddItem("item " + std::to_string(i));
    EXPECT_EQ(list->VisibleRows(), 3);
    Click(*list, 20, 1 + row * 1.5f);
    EXPECT_EQ(list->Selected(), "item 1");
    bool handled = false;
    // One notch down moves the top from 0 to 3. The next click, on the first visible row, must
    // therefore pick item 3, which shows that the scroll position enters into the hit test.
    list->MouseWheel({}, -120, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(list->TopIndex(), 3);
    Click(*list, 20, 1 + row * 0.5f);
    EXPECT_EQ(list->Selected(), "item 3");
    list->SetTopIndex(100);
    // A top index past the end is held at the last one that still fills the list: 10 - 3 = 7.
    EXPECT_EQ(list->TopIndex(), 10 - list->VisibleRows());
}

TEST_F(StdCtrlsTest, AMemoScrollsTextLongerThanItsBox)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    auto* memo = Make<TMemo>(FForm.get(), TRectF(10, 10, 210, 110), text);
    memo->SetReadOnly(true);
    const TSizeF content = memo->ContentSize();
    // More than 10 pixels for each of the 40 lines, well over the 100 pixel high box, so the memo
    // has to scroll.
    EXPECT_GT(content.Height, 400);
    const TRectF box = memo->AbsoluteRect();
    // A strip 8 pixels wide just inside the right frame, where the scroll bar is looked for here
    // and, after the text is shortened, must be gone.
    const TRectF bar(box.Right - 9, box.Top + 1, box.Right - 1, box.Bottom - 1);
    EXPECT_GT(Colour(bar, StdColors::ScrollThumb), 20) << "a scroll bar";
    // Kept as a number, because painting again replaces the picture it was counted in.
    const int top = Dark(TRectF(14, 14, 80, 30));
    bool handled = false;
    memo->MouseWheel({}, -120, handled);
    EXPECT_TRUE(handled);
    EXPECT_GT(memo->ViewportPosition().Y, 0);
    // A position far past the end is held at the content's height less the visible height, so the
    // last line ends at the bottom of the box.
    memo->SetViewportPosition({0, 1e9f});
    EXPECT_FLOAT_EQ(memo->ViewportPosition().Y, content.Height - memo->ContentRect().Height());
    // Scrolled to the end, the first lines are gone and nothing leaves the box.
    EXPECT_NE(Dark(TRectF(14, 14, 80, 30)), top);
    EXPECT_EQ(Dark(TRectF(10, 110, 210, 130)), 0);
    EXPECT_EQ(Dark(TRectF(10, 0, 210, 10)), 0);
    // A new text that fits must reset the scroll position; otherwise the short text would lie
    // above the visible part.
    memo->SetText("short");
    EXPECT_EQ(memo->ViewportPosition(), TPointF(0, 0));
    EXPECT_EQ(Colour(bar, StdColors::ScrollThumb), 0);
}

TEST_F(StdCtrlsTest, EnterAndEscapePressTheFormsButtonsAndCloseDialogs)
{
    struct TRow {
        const char* Name;
        TFormBorderStyle Border;
        bool WithButtons;
        TKeyCode Key;
        TShiftState Shift;
        int OkClicks, CancelClicks;
        bool Closed;   // the form hid
        bool Consumed; // the key came back as 0
    };
    using B = TFormBorderStyle;
    const TShiftState none, ctrl{TShiftStateItem::Ctrl};
    const std::vector<TRow> rows = {
        {"Enter presses the default button", B::Sizeable, true, vkReturn, none, 1, 0, false, true},
        {"Escape presses the cancel button", B::Sizeable, true, vkEscape, none, 0, 1, false, true},
        {"Ctrl+Enter is no Enter", B::Sizeable, true, vkReturn, ctrl, 0, 0, false, false},
        {"Escape closes a tool window", B::SizeToolWin, false, vkEscape, none, 0, 0, true, true},
        {"a main window stays", B::Sizeable, false, vkEscape, none, 0, 0, false, false},
        {"Enter without a default button", B::ToolWindow, false, vkReturn, none, 0, 0, false, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A fresh form for every row, so that a form hidden by Escape or a button made for one row
        // has no effect on the next.
        TObjectPtr<TForm> form = MakeObject<TForm>(nullptr);
        form->SetBorderStyle(row.Border);
        int ok = 0, cancel = 0;
        if (row.WithButtons) {
            auto* okButton = Create<TButton>(form.get());
            okButton->SetParent(form.get());
            okButton->SetDefault(true);
            okButton->SetOnClick([&](TObject*) { ++ok; });
            auto* group = Create<TGroupBox>(form.get());
            group->SetParent(form.get());
            auto* cancelButton = Create<TButton>(form.get());
            // The cancel button sits inside a group box, so the form has to look for it below its
            // direct children too.
            cancelButton->SetParent(group);
            cancelButton->SetCancel(true);
            cancelButton->SetOnClick([&](TObject*) { ++cancel; });
        }
        // Without this the form would not be visible to begin with, and Closed, read as the form
        // no longer being visible, would say nothing about the key.
        form->Show();
        TKeyCode key = row.Key;
        char32_t keyChar = 0;
        // The key goes in by reference and is set to 0 when the form has used it; the copy above
        // leaves the table's row unchanged.
        form->KeyDown(key, keyChar, row.Shift);
        EXPECT_EQ(ok, row.OkClicks);
        EXPECT_EQ(cancel, row.CancelClicks);
        EXPECT_EQ(!form->Visible(), row.Closed);
        EXPECT_EQ(key == 0, row.Consumed);
    }
}

TEST_F(StdCtrlsTest, ArrowsChooseInComboAndListBoxesAndEscapeClosesTheOpenList)
{
    auto* combo = Make<TComboBox>(FForm.get(), TRectF(10, 10, 190, 42));
    for (const char* item : {"No Caching", "All Attributes", "VertexPosition Only"})
        combo->AddItem(item);
    combo->SetItemIndex(0);
    combo->SetFocus();
    ASSERT_TRUE(combo->IsFocused());
    // Sends the key through the form, which passes it to the focused control, and returns what is
    // left of it: 0 means it was consumed.
    const auto press = [&](TKeyCode AKey) {
        TKeyCode key = AKey;
        char32_t keyChar = 0;
        FForm->KeyDown(key, keyChar, {});
        return key;
    };
    EXPECT_EQ(press(vkDown), 0);
    // With the list closed, Down changes the selection at once, from 0 to 1. With it open, Down
    // moves the highlight from there to 2, and Enter then takes the highlighted item.
    EXPECT_EQ(combo->ItemIndex(), 1);
    combo->DropDown();
    press(vkDown);
    EXPECT_EQ(combo->Popup()->Hover(), 2);
    EXPECT_EQ(press(vkReturn), 0);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_EQ(combo->Selected(), "VertexPosition Only");
    // Escape closes the open list, not the form.
    FForm->SetBorderStyle(TFormBorderStyle::ToolWindow);
    // Escape would hide a shown tool window, as the test above has it, so the form staying visible
    // proves that the open list took the key first.
    FForm->Show();
    combo->DropDown();
    EXPECT_EQ(press(vkEscape), 0);
    EXPECT_FALSE(combo->DroppedDown());
    EXPECT_TRUE(FForm->Visible());

    auto* list = Make<TListBox>(FForm.get(), TRectF(210, 10, 390, 20));
    list->SetHeight(2 + 2 * list->ItemHeight());
    for (int i = 0; i < 5; ++i)
        list->AddItem("item " + std::to_string(i));
    list->SetFocus();
    // Nothing is selected at first, so the first Down picks item 0 and the fourth reaches item 3.
    // With two rows visible, the top must then be 2; three times Up leads back to item 0 and a top
    // of 0.
    for (int i = 0; i < 4; ++i)
        press(vkDown);
    EXPECT_EQ(list->ItemIndex(), 3);
    EXPECT_EQ(list->TopIndex(), 2) << "the selection scrolled into view";
    press(vkUp);
    press(vkUp);
    press(vkUp);
    EXPECT_EQ(list->TopIndex(), 0);
}

// The open list's handlers may free the list or its combo box (the list with it): a wheel turn
// over the list, a press, a move and a release on it touch neither once they are gone.
TEST_F(StdCtrlsTest, TheOpenListsHandlersMayFreeTheListOrItsComboBox)
{
    struct TCase {
        const char* Name;
        std::function<void(TComboListPopup&, const std::function<void()>&)> Arm;
        std::function<void(TComboListPopup&, const TPointF&)> Raise;
    };
    const std::vector<TCase> cases = {
        {"a wheel turn",
         [](TComboListPopup& P, const std::function<void()>& F) {
             // The function is copied into the handler, since the handler outlives this call and
             // the parameter is a reference.
             P.SetOnMouseWheel([F](TObject*, TShiftState, int, bool&) { F(); });
         },
         [](TComboListPopup& P, const TPointF&) {
             bool handled = false;
             P.MouseWheel({}, -120, handled);
         }},
        {"a press",
         [](TComboListPopup& P, const std::function<void()>& F) {
             P.SetOnMouseDown([F](TObject*, TMouseButton, TShiftState, float, float) { F(); });
         },
         [](TComboListPopup& P, const TPointF& A) {
             P.MouseDown(TMouseButton::Left, {TShiftStateItem::Left}, A.X, A.Y);
         }},
        {"a move",
         [](TComboListPopup& P, const std::function<void()>& F) {
             P.SetOnMouseMove([F](TObject*, TShiftState, float, float) { F(); });
         },
         [](TComboListPopup& P, const TPointF& A) { P.MouseMove({}, A.X, A.Y); }},
        {"a release",
         [](TComboListPopup& P, const std::function<void()>& F) {
             P.SetOnMouseUp([F](TObject*, TMouseButton, TShiftState, float, float) { F(); });
         },
         [](TComboListPopup& P, const TPointF& A) { P.MouseUp(TMouseButton::Left, {}, A.X, A.Y); }},
    };
    for (const TCase& c : cases)
        for (const bool freesTheBox : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (freesTheBox ? " frees the combo box" : " frees the list"));
            // Each run frees its combo box, by the handler or at the end of the loop, so every
            // case starts with a new one.
            auto* combo = Make<TComboBox>(FForm.get(), TRectF(10, 10, 190, 42));
            for (const char* item : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"})
                combo->AddItem(item);
            combo->DropDown();
            TComboListPopup* popup = combo->Popup();
            ASSERT_NE(popup, nullptr);
            // Watches the list from outside, so its end can be checked without touching the
            // pointer, which dangles after the event.
            const TLifeWatch popupLife(popup);
            TObject* victim = freesTheBox ? static_cast<TObject*>(combo) : popup;
            int runs = 0;
            c.Arm(*popup, [&] {
                ++runs;
                // The victim is cleared before it is freed, so a handler that ran a second time
                // would raise the count but not free the object twice.
                if (TObject* freed = std::exchange(victim, nullptr))
                    freed->Free();
            });
            // The point is worked out before the event is raised, while the combo box still
            // exists. It falls on the second item: the box ends at 42, the frame adds one pixel,
            // and 1.5 item heights lead to that row's middle.
            c.Raise(*popup, TPointF(60, 43 + 1.5f * combo->ItemHeight()));
            EXPECT_EQ(runs, 1);
            // Holds in both variants, because a combo box that is freed takes its open list with
            // it.
            EXPECT_FALSE(popupLife.Alive());
            // When just the list was freed, the combo box is still on the form and is removed
            // here; in the other variant it is already gone and must not be touched.
            if (!freesTheBox)
                combo->Free();
        }
}
