#include "Fmx.Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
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
                control->PaintTo(canvas, control->BoundsRect(), this);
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

// Anchored controls keep their distances to the anchored sides when their parent's client
// area changes size; the distances are those of the bounds last set, so a control squeezed to
// nothing gets its size back.
TEST_F(ControlsTest, AnchorsKeepTheDistancesToTheAnchoredSides)
{
    using K = TAnchorKind;
    struct TRow {
        const char* Name;
        TAnchors Anchors;
        TRectF Grown; // the parent from 100 x 80 to 150 x 120
    };
    const TRow rows[] = {
        {"left top: stays", {K::akLeft, K::akTop}, TRectF(10, 10, 40, 30)},
        {"all four: stretches", {K::akLeft, K::akTop, K::akRight, K::akBottom}, TRectF(10, 10, 90, 70)},
        {"right top: moves", {K::akRight, K::akTop}, TRectF(60, 10, 90, 30)},
        {"right bottom: moves", {K::akRight, K::akBottom}, TRectF(60, 50, 90, 70)},
        {"left right bottom", {K::akLeft, K::akRight, K::akBottom}, TRectF(10, 50, 90, 70)},
        {"none: keeps its place to the middle", {}, TRectF(35, 30, 65, 50)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto* parent = Make<TControl>(Scene);
        parent->SetBounds(0, 0, 100, 80);
        auto* child = Make<TControl>(parent);
        child->SetBounds(10, 10, 30, 20);
        child->SetAnchors(row.Anchors);
        parent->SetSize(150, 120);
        EXPECT_EQ(child->BoundsRect(), row.Grown);
        parent->SetSize(100, 80);
        EXPECT_EQ(child->BoundsRect(), TRectF(10, 10, 40, 30));
    }

    auto* parent = Make<TControl>(Scene);
    parent->SetBounds(0, 0, 100, 80);
    auto* child = Make<TControl>(parent);
    child->SetBounds(10, 10, 30, 20);
    child->SetAnchors({K::akLeft, K::akTop, K::akRight, K::akBottom});
    parent->SetSize(20, 20);
    EXPECT_EQ(child->Size(), TSizeF(0, 0));
    parent->SetSize(100, 80);
    EXPECT_EQ(child->BoundsRect(), TRectF(10, 10, 40, 30));
    // Bounds set while the parent is large measure from there.
    parent->SetSize(200, 80);
    child->SetBounds(10, 10, 150, 20);
    parent->SetSize(100, 80);
    EXPECT_EQ(child->BoundsRect(), TRectF(10, 10, 60, 30));
}

// Turned 90 degrees clockwise about its middle and scaled to half from its top-left corner: the
// 40 x 20 swatch at (20, 20) becomes 10 wide and 20 high around (30, 25), and is painted and hit
// there only.
TEST_F(ControlsTest, RotationAndScaleTurnPaintingAndHits)
{
    auto* swatch = Make<TSwatch>(Scene);
    swatch->SetBounds(20, 20, 40, 20);
    // Its left half red, its right half green.
    auto* right = Make<TSwatch>(swatch);
    right->Color = 0xFF00FF00u;
    right->SetBounds(20, 0, 20, 20);
    swatch->SetRotationAngle(90);
    swatch->Scale()->SetPoint({0.5f, 0.5f});
    // Scaled: (20, 20)-(40, 30), centre (30, 25); turned: (25, 15)-(35, 35).
    EXPECT_EQ(swatch->LocalToAbsolute({0, 0}), TPointF(35, 15));
    EXPECT_EQ(swatch->LocalToAbsolute({40, 20}), TPointF(25, 35));
    EXPECT_EQ(swatch->AbsoluteRect(), TRectF(25, 15, 35, 35));
    const TPointF local = right->AbsoluteToLocal({27, 33});
    EXPECT_NEAR(local.X, 16, 1e-4);
    EXPECT_NEAR(local.Y, 16, 1e-4);

    Scene->PaintAll();
    // The left half (red) turned to the top, the right half (green) to the bottom.
    EXPECT_EQ(Pixel(30, 18), 0xFFFF0000u);
    EXPECT_EQ(Pixel(30, 32), 0xFF00FF00u);
    for (const TPoint outside : {TPoint(23, 25), TPoint(37, 25), TPoint(30, 13), TPoint(30, 37), TPoint(50, 25)})
        EXPECT_EQ(Pixel(outside.X, outside.Y), 0xFF000000u) << outside.X << "," << outside.Y;

    EXPECT_EQ(swatch->ObjectAtPoint({30, 18}), swatch);
    EXPECT_EQ(swatch->ObjectAtPoint({30, 32}), right);
    EXPECT_EQ(swatch->ObjectAtPoint({50, 25}), nullptr) << "where the control would be untransformed";
    // A scale of 0 leaves nothing to paint or hit.
    swatch->Scale()->SetPoint({0, 0.5f});
    EXPECT_EQ(swatch->ObjectAtPoint({30, 18}), nullptr);
    Scene->PaintAll();
    EXPECT_EQ(Pixel(30, 18), 0xFF000000u);
}

// ClipChildren keeps the children's painting and hits inside the control; ClipParent cuts the
// control's area out of its parent's painting (the scene's background shows there, not the
// parent's red), turned controls by their turned area.
TEST_F(ControlsTest, ClippingKeepsChildrenInsideAndCutsOutOfTheParent)
{
    auto* parent = Make<TSwatch>(Scene);
    parent->SetBounds(10, 10, 20, 20);
    auto* child = Make<TSwatch>(parent);
    child->Color = 0xFF00FF00u;
    child->SetBounds(10, 10, 30, 30);
    Scene->PaintAll();
    EXPECT_EQ(Pixel(35, 35), 0xFF00FF00u);
    EXPECT_EQ(parent->ObjectAtPoint({35, 35}), child);

    parent->SetClipChildren(true);
    Scene->PaintAll();
    EXPECT_EQ(Pixel(25, 25), 0xFF00FF00u);
    EXPECT_EQ(Pixel(35, 35), 0xFF000000u);
    EXPECT_EQ(Pixel(25, 35), 0xFF000000u);
    EXPECT_EQ(parent->ObjectAtPoint({35, 35}), nullptr);
    EXPECT_EQ(parent->ObjectAtPoint({25, 25}), child);

    // A child that paints nothing, cut out of its parent.
    auto* hole = Make<TControl>(parent);
    hole->SetBounds(2, 2, 6, 6);
    hole->SetClipParent(true);
    Scene->PaintAll();
    EXPECT_EQ(Pixel(14, 14), 0xFF000000u);
    EXPECT_EQ(Pixel(11, 11), 0xFFFF0000u);
    EXPECT_EQ(Pixel(18, 14), 0xFFFF0000u);
    // Turned 45 degrees about its middle: the corners of its rectangle are the parent's again.
    hole->SetRotationAngle(45);
    Scene->PaintAll();
    EXPECT_EQ(Pixel(14, 14), 0xFF000000u);
    EXPECT_EQ(Pixel(12, 12), 0xFFFF0000u);
}

// Switching ClipChildren at run time repaints what the children paint outside the control:
// uncovered when it goes off, to be painted over when it goes on.
TEST_F(ControlsTest, ClipChildrenSwitchedRepaintsTheChildrenOutside)
{
    auto* parent = Make<TSwatch>(Scene);
    parent->SetBounds(10, 10, 20, 20);
    auto* child = Make<TSwatch>(parent);
    child->SetBounds(10, 10, 30, 30);
    // The child's far corner (36, 36)-(40, 40), out of the parent's rectangle.
    const TRectF outside(36, 36, 40, 40);
    for (const bool clip : {true, false}) {
        SCOPED_TRACE(clip ? "switched on" : "switched off");
        Scene->Updates.clear();
        parent->SetClipChildren(clip);
        TRectF updated;
        for (const TRectF& rect : Scene->Updates)
            updated = updated.IsEmpty() ? rect : TRectF::Union(updated, rect);
        EXPECT_EQ(TRectF::Intersect(updated, outside), outside);
    }
}

// A control whose painting raises on its way out, or whose canvas's bitmap raises from OnChange
// while a child's ClipParent area is put back: the error reaches the caller of PaintTo (the
// process goes on), and the cut-out area is put back anyway.
TEST_F(ControlsTest, AnErrorWhilePuttingBackACutOutAreaReachesThePainter)
{
    struct TRaising : TSwatch {
        using TSwatch::TSwatch;
        std::function<void()> AfterPaint;
        void Paint() override
        {
            TSwatch::Paint();
            AfterPaint();
        }
    };
    auto* parent = Make<TRaising>(Scene);
    parent->SetBounds(10, 10, 20, 20);
    auto* hole = Make<TControl>(parent);
    hole->SetBounds(2, 2, 6, 6);
    hole->SetClipParent(true);
    bool raiseOnChange = false;
    Scene->Bitmap.OnChange = [&](TBitmap&) {
        if (raiseOnChange)
            throw std::runtime_error("OnChange");
    };
    struct TRow {
        const char* Name;
        bool PaintRaises;
        const char* Expected;
    };
    for (const TRow& row : {TRow{"OnChange raises as the area goes back", false, "OnChange"},
                            TRow{"the painting raises, then OnChange", true, "Paint"}}) {
        SCOPED_TRACE(row.Name);
        raiseOnChange = false;
        parent->AfterPaint = [&] {
            raiseOnChange = true;
            if (row.PaintRaises)
                throw std::runtime_error("Paint");
        };
        TCanvas& canvas = Scene->Bitmap.Canvas();
        ASSERT_TRUE(canvas.BeginScene());
        std::string raised;
        {
            const TFinally end([&] { canvas.EndScene(); });
            canvas.Clear(0xFF000000u);
            try {
                parent->PaintTo(canvas, parent->BoundsRect(), Scene);
            } catch (const std::runtime_error& error) {
                raised = error.what();
            }
        }
        raiseOnChange = false;
        EXPECT_EQ(raised, row.Expected);
        EXPECT_EQ(Pixel(14, 14), 0xFF000000u) << "the cut-out area is put back";
        EXPECT_EQ(Pixel(11, 11), 0xFFFF0000u);
    }
    Scene->Bitmap.OnChange = nullptr;
}

// A transformed control paints through a layer as fine as the canvas pixels it covers, not as
// large as its own size: scaled far down, a huge control (or one whose visible part spans more
// than an integer counts) takes a layer of about the pixels it covers, and shows its picture.
TEST_F(ControlsTest, AScaledControlPaintsThroughALayerOfThePixelsItCovers)
{
    struct TRow {
        const char* Name;
        float Left, Width, Height, Scale, Angle;
        // Where its left half (red), its right half (green) and a child left of it (blue) show.
        TPoint Red, Green, Blue;
    };
    const TRow rows[] = {
        {"2000 x 1600 at 0.05", 50, 2000, 1600, 0.05f, 0, {75, 40}, {-1, -1}, {25, 40}},
        {"20000 x 16000 at 0.005", 50, 20000, 16000, 0.005f, 0, {75, 40}, {-1, -1}, {25, 40}},
        {"4e9 x 3.2e9 at 2.5e-8", 50, 4e9f, 3.2e9f, 2.5e-8f, 0, {75, 40}, {-1, -1}, {25, 40}},
        // At (0, 0) 100 x 40 on the scene, turned about its middle (50, 20): the red half on top.
        {"2000 x 800 at 0.05 turned 90", 0, 2000, 800, 0.05f, 90, {50, 10}, {50, 30}, {-1, -1}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto* swatch = Make<TSwatch>(Scene);
        swatch->SetBounds(row.Left, 0, row.Width, row.Height);
        auto* right = Make<TSwatch>(swatch);
        right->Color = 0xFF00FF00u;
        right->SetBounds(row.Width / 2, 0, row.Width / 2, row.Height);
        auto* left = Make<TSwatch>(swatch);
        left->Color = 0xFF0000FFu;
        left->SetBounds(-row.Width, 0, row.Width, row.Height);
        swatch->Scale()->SetPoint({row.Scale, row.Scale});
        swatch->SetRotationAngle(row.Angle);
        Scene->PaintAll();
        for (const auto& [at, color] :
             {std::pair{row.Red, 0xFFFF0000u}, std::pair{row.Green, 0xFF00FF00u}, std::pair{row.Blue, 0xFF0000FFu}})
            if (at.X >= 0) {
                EXPECT_EQ(Pixel(at.X, at.Y), color) << at.X << "," << at.Y;
            }
        // The scene is 100 x 80 pixels: the layer covers no more than that, give or take an
        // edge pixel.
        EXPECT_GT(swatch->LayerWidth(), 0);
        EXPECT_LE(swatch->LayerWidth(), 101);
        EXPECT_LE(swatch->LayerHeight(), 101);
        swatch->Free();
    }
}

// While a drag the control accepts is over it, it is framed in the highlight colour; the frame
// goes when the drag leaves or drops, and never shows with EnableDragHighlight off.
TEST_F(ControlsTest, DragHighlightShowsWhileADragIsOverTheControl)
{
    auto* target = Make<TSwatch>(Scene);
    target->SetBounds(10, 10, 40, 30);
    target->SetOnDragOver([](TObject*, const TDragObject&, const TPointF&, TDragOperation& operation) {
        operation = TDragOperation::Copy;
    });
    const TDragObject data;
    const auto framed = [&] {
        Scene->PaintAll();
        return Pixel(10, 20) == DragHighlightColor && Pixel(30, 39) == DragHighlightColor;
    };
    // What a form does as the pointer moves in, then out, then in and drops.
    ASSERT_EQ(Scene->Children().size(), 1u);
    ASSERT_EQ(target->FindTarget({20, 20}, data), target);
    Scene->Updates.clear();
    target->DragEnter(data, {20, 20});
    EXPECT_FALSE(Scene->Updates.empty()) << "the highlight asks for a paint";
    EXPECT_TRUE(target->IsDragHighlighted());
    EXPECT_TRUE(framed());
    EXPECT_EQ(Pixel(12, 20), 0xFFFF0000u) << "a frame, not a fill";
    target->DragLeave();
    EXPECT_FALSE(framed());
    EXPECT_EQ(Pixel(10, 20), 0xFFFF0000u);
    target->DragEnter(data, {20, 20});
    target->DragDrop(data, {20, 20});
    EXPECT_FALSE(framed());

    target->SetEnableDragHighlight(false);
    target->DragEnter(data, {20, 20});
    EXPECT_FALSE(target->IsDragHighlighted());
    EXPECT_FALSE(framed());
}

} // namespace
