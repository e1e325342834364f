#include "Fmx.Controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fmx;

namespace {

// A scene of a fixed client size painting into its own bitmap; it only records what was
// invalidated.
class TTestScene : public TFmxObject, public IScene {
public:
    explicit TTestScene(TComponent* AOwner) : TFmxObject(AOwner), Bitmap(100, 80) {}

    TFmxObject* GetObject() override { return this; }
    TCanvas* GetCanvas() override { return &Bitmap.Canvas(); }
    float GetSceneScale() override { return 1; }
    void AddUpdateRect(const TRectF& rect) override { Updates.push_back(rect); }
    TSizeF GetClientSize() override { return ClientSize; }

    // What a form does: paint every visible control at its place.
    void PaintAll()
    {
        TCanvas& canvas = Bitmap.Canvas();
        ASSERT_TRUE(canvas.BeginScene());
        canvas.Clear(0xFF000000u);
        for (TFmxObject* child : Children())
            if (auto* control = dynamic_cast<TControl*>(child); control != nullptr && control->Visible())
                control->PaintTo(canvas, control->AbsoluteRect(), this);
        canvas.EndScene();
    }

    TBitmap Bitmap;
    TSizeF ClientSize{100, 80};
    std::vector<TRectF> Updates;
};

// Fills its rectangle with its colour.
class TSwatch : public TControl {
public:
    explicit TSwatch(TComponent* AOwner) : TControl(AOwner) {}
    std::uint32_t Color = 0xFFFF0000u;

protected:
    void Paint() override { Canvas()->FillRect(LocalRect(), Color); }
};

class ControlsTest : public ::testing::Test {
protected:
    template <class T>
    T* Make(TFmxObject* parent)
    {
        T* object = Create<T>(Root.get());
        object->SetParent(parent);
        return object;
    }

    std::uint32_t Pixel(int x, int y)
    {
        std::uint32_t value = 0;
        WithMappedPixels(Scene->Bitmap, TMapAccess::Read,
                         [&](const TBitmapData& data) { value = data.GetPixel(x, y); });
        return value;
    }

    TObjectPtr<TComponent> Root = MakeObject<TComponent>(nullptr);
    TTestScene* Scene = Create<TTestScene>(Root.get());
};

TEST_F(ControlsTest, ClientAlignFillsTheParentAndResizesOnlyOnChange)
{
    auto* panel = Make<TControl>(Scene);
    int resizes = 0;
    panel->SetOnResize([&](TObject*) { ++resizes; });
    panel->SetAlign(TAlignLayout::Client);
    EXPECT_EQ(panel->AbsoluteRect(), TRectF(0, 0, 100, 80));
    EXPECT_EQ(resizes, 1);
    panel->ApplyAlign();
    EXPECT_EQ(resizes, 1);

    // A client-aligned grandchild follows its parent's size.
    auto* inner = Make<TControl>(panel);
    inner->SetAlign(TAlignLayout::Client);
    Scene->ClientSize = {50, 40};
    panel->ApplyAlign();
    EXPECT_EQ(resizes, 2);
    EXPECT_EQ(inner->Size(), TSizeF(50, 40));

    // Not aligned: the control keeps its own bounds.
    auto* free = Make<TControl>(Scene);
    free->SetBounds(5, 6, 7, 8);
    EXPECT_EQ(free->AbsoluteRect(), TRectF(5, 6, 12, 14));
}

TEST_F(ControlsTest, RepaintInvalidatesTheAbsoluteRectOnlyWhenShown)
{
    auto* parent = Make<TControl>(Scene);
    parent->SetBounds(10, 20, 50, 50);
    auto* child = Make<TControl>(parent);
    child->SetBounds(5, 5, 10, 10);
    Scene->Updates.clear();
    child->Repaint();
    ASSERT_EQ(Scene->Updates.size(), 1u);
    EXPECT_EQ(Scene->Updates[0], TRectF(15, 25, 25, 35));
    EXPECT_EQ(child->AbsoluteToLocal({16, 27}), TPointF(1, 2));

    Scene->Updates.clear();
    parent->SetVisible(false);
    EXPECT_FALSE(child->ParentedVisible());
    child->Repaint();
    EXPECT_EQ(Scene->Updates.size(), 1u); // only the hiding itself

    auto* outside = Create<TControl>(Root.get());
    outside->Repaint(); // no scene: nothing to tell
    EXPECT_EQ(outside->Canvas(), nullptr);
}

TEST_F(ControlsTest, PaintingPutsChildrenAtTheirPlaces)
{
    auto* back = Make<TSwatch>(Scene);
    back->SetBounds(10, 10, 40, 30);
    auto* front = Make<TSwatch>(back);
    front->Color = 0xFF00FF00u;
    front->SetBounds(5, 5, 10, 10);
    auto* hidden = Make<TSwatch>(back);
    hidden->Color = 0xFF0000FFu;
    hidden->SetBounds(0, 0, 40, 30);
    hidden->SetVisible(false);
    int painted = 0;
    front->SetOnPaint([&](TObject*, TCanvas* canvas, const TRectF& rect) {
        EXPECT_EQ(canvas, &Scene->Bitmap.Canvas());
        EXPECT_EQ(rect, TRectF(0, 0, 10, 10));
        ++painted;
    });
    Scene->PaintAll();
    EXPECT_EQ(painted, 1);
    EXPECT_EQ(Pixel(9, 9), 0xFF000000u);
    EXPECT_EQ(Pixel(10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(15, 15), 0xFF00FF00u);
    EXPECT_EQ(Pixel(24, 24), 0xFF00FF00u);
    EXPECT_EQ(Pixel(25, 25), 0xFFFF0000u);
    EXPECT_EQ(Pixel(50, 40), 0xFF000000u);
    EXPECT_EQ(Scene->Bitmap.Canvas().Offset(), TPointF(0, 0));
}

TEST_F(ControlsTest, ObjectAtPointTakesTheTopmostControlThatTakesHits)
{
    auto* back = Make<TControl>(Scene);
    back->SetBounds(0, 0, 50, 50);
    auto* first = Make<TControl>(back);
    first->SetBounds(10, 10, 20, 20);
    auto* second = Make<TControl>(back);
    second->SetBounds(20, 20, 20, 20);
    EXPECT_EQ(back->ObjectAtPoint({25, 25}), second);
    EXPECT_EQ(back->ObjectAtPoint({15, 15}), first);
    EXPECT_EQ(back->ObjectAtPoint({45, 5}), back);
    EXPECT_EQ(back->ObjectAtPoint({55, 5}), nullptr);
    second->SetHitTest(false);
    EXPECT_EQ(back->ObjectAtPoint({25, 25}), first);
    first->SetVisible(false);
    EXPECT_EQ(back->ObjectAtPoint({25, 25}), back);
}

TEST_F(ControlsTest, MouseInputRunsTheEventsAndOpacityMultipliesDown)
{
    auto* parent = Make<TControl>(Scene);
    auto* control = Make<TControl>(parent);
    std::string log;
    control->SetOnMouseDown([&](TObject* sender, TMouseButton button, TShiftState shift, float x, float y) {
        EXPECT_EQ(sender, control);
        EXPECT_EQ(button, TMouseButton::Right);
        EXPECT_TRUE(shift.Contains(TShiftStateItem::Shift));
        log += "down " + std::to_string(int(x)) + "," + std::to_string(int(y)) + ";";
    });
    control->SetOnMouseMove(
        [&](TObject*, TShiftState, float x, float) { log += "move " + std::to_string(int(x)) + ";"; });
    control->SetOnMouseUp([&](TObject*, TMouseButton, TShiftState, float, float) { log += "up;"; });
    control->SetOnMouseWheel([&](TObject*, TShiftState, int delta, bool& handled) {
        log += "wheel " + std::to_string(delta) + ";";
        handled = true;
    });
    control->MouseDown(TMouseButton::Right, {TShiftStateItem::Shift, TShiftStateItem::Right}, 3, 4);
    control->MouseMove({}, 7, 4);
    control->MouseUp(TMouseButton::Right, {}, 7, 4);
    bool handled = false;
    control->MouseWheel({}, -120, handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(log, "down 3,4;move 7;up;wheel -120;");

    parent->SetOpacity(0.5f);
    control->SetOpacity(-1);
    EXPECT_EQ(control->Opacity(), 0);
    control->SetOpacity(0.5f);
    EXPECT_FLOAT_EQ(control->AbsoluteOpacity(), 0.25f);
}

} // namespace
