// The viewport as a 2D control of its form: anchored, it follows the form's size; turned and
// scaled, its frame is painted turned and scaled on the form, and a press and release on the
// turned picture of a cube reach that cube.
//
// The turned viewport: 80 x 40 at (20, 20), scaled to half from its corner (40 x 20 over
// (20, 20)-(60, 40)), then turned 90 degrees clockwise about its middle (40, 30), so that it
// covers (30, 10)-(50, 50) with the frame's left half on top. A frame point (x, y) shows at
// (40 + 10 - y / 2, 30 - 20 + x / 2) = (50 - y / 2, 10 + x / 2).

#include "RenderingTestSupport.h"

#include "Fmx.Forms.h"
#include "HangWatch.h"
#include "Platform.Window.h"
#include "XInput.h"
#include "Zorvane.Cube.h"

#include <chrono>
#include <thread>

using namespace zorvane;
using namespace zvtest;
using fmx::TPointF;
using fmx::TRectF;

namespace {

constexpr fmx::TAlphaColor Red = 0xFFFF0000u;
constexpr fmx::TAlphaColor Blue = 0xFF0000FFu;

TPointF TurnedOnForm(const TPointF& AFramePoint)
{
    return {50 - AFramePoint.Y / 2, 10 + AFramePoint.X / 2};
}

class ViewportLayoutGLTest : public ViewportGLTest {
protected:
    void TearDown() override
    {
        FForm.reset();
        ViewportGLTest::TearDown();
    }

    // A form of the client size with a viewport at the bounds, aligned None.
    TZorvaneViewport* NewFormViewport(int AWidth, int AHeight, const TRectF& ABounds)
    {
        FForm.reset(fmx::Create<fmx::TForm>(nullptr));
        FForm->SetClientWidth(AWidth);
        FForm->SetClientHeight(AHeight);
        auto* viewport = fmx::Create<TZorvaneViewport>(FForm.get());
        viewport->SetUseFixedFrameRate(false);
        viewport->SetAlign(fmx::TAlignLayout::None);
        viewport->SetBounds(ABounds.Left, ABounds.Top, ABounds.Width(), ABounds.Height());
        return viewport;
    }

    // The turned and scaled viewport, its frame's left half red and right half blue, painted
    // once.
    TZorvaneViewport* NewTurnedViewport()
    {
        TZorvaneViewport* viewport = NewFormViewport(100, 80, TRectF(20, 20, 100, 60));
        viewport->SetColor(Blue);
        auto* left = fmx::Create<TTestQuad>(FForm.get());
        left->Left = -1;
        left->Right = 0;
        left->Bottom = -1;
        left->Top = 1;
        left->SetParent(viewport);
        viewport->SetRotationAngle(90);
        viewport->Scale()->SetPoint({0.5f, 0.5f});
        viewport->ForceUpdateEffects();
        Paint();
        return viewport;
    }

    void Paint()
    {
        FForm->AddUpdateRect(TRectF(0, 0, float(FForm->ClientWidth()), float(FForm->ClientHeight())));
        EXPECT_TRUE(FForm->PaintChanged());
    }

    std::uint32_t FormPixel(const TPointF& APoint)
    {
        return PixelOf(const_cast<fmx::TBitmap&>(FForm->PaintBitmap()), int(APoint.X), int(APoint.Y));
    }

    // A cube that takes hits on the ray of the frame's point, in front of the camera.
    TZorvaneCube* CubeAt(TZorvaneViewport& AViewport, const TPointF& AFramePoint)
    {
        fmx::TPoint3D position, direction;
        AViewport.Context()->Pick(AFramePoint.X, AFramePoint.Y, fmx::TProjection::Camera, position, direction);
        auto* cube = fmx::Create<TZorvaneCube>(FForm.get());
        cube->SetHitTest(true);
        cube->Position()->SetPoint(position + direction * 8.0f);
        cube->SetParent(&AViewport);
        return cube;
    }

    fmx::TObjectPtr<fmx::TForm> FForm;
};

// Anchored on four sides the viewport stretches with its form (and renders at the new size);
// anchored right it moves; left and top it stays.
TEST_F(ViewportLayoutGLTest, AnchoredViewportFollowsItsForm)
{
    using K = fmx::TAnchorKind;
    struct TRow {
        const char* Name;
        fmx::TAnchors Anchors;
        TRectF Grown; // the form from 200 x 100 to 300 x 160
    };
    const TRow rows[] = {
        {"four sides: stretches", {K::akLeft, K::akTop, K::akRight, K::akBottom}, TRectF(10, 10, 190, 110)},
        {"right: moves", {K::akRight, K::akTop}, TRectF(110, 10, 190, 50)},
        {"left and top: stays", {K::akLeft, K::akTop}, TRectF(10, 10, 90, 50)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TZorvaneViewport* viewport = NewFormViewport(200, 100, TRectF(10, 10, 90, 50));
        viewport->SetColor(Blue);
        viewport->SetAnchors(row.Anchors);
        FForm->SetClientWidth(300);
        FForm->SetClientHeight(160);
        EXPECT_EQ(viewport->BoundsRect(), row.Grown);
        ASSERT_NE(viewport->FrameBitmap(), nullptr);
        EXPECT_EQ(viewport->FrameBitmap()->Width(), int(row.Grown.Width()));
        Paint();
        const TPointF corner(row.Grown.Right - 2, row.Grown.Bottom - 2);
        EXPECT_TRUE(Near(FormPixel(corner), Blue)) << ColorText(FormPixel(corner));
        const TPointF past(row.Grown.Right + 2, row.Grown.Bottom + 2);
        EXPECT_TRUE(Near(FormPixel(past), FForm->Fill())) << ColorText(FormPixel(past));
    }
}

// The frame turned clockwise (its left half on top) and at half size, where the turned
// rectangle lies and nowhere else; picking goes through the same transform.
TEST_F(ViewportLayoutGLTest, TurnedAndScaledViewportPaintsAndPicksThroughItsTransform)
{
    TZorvaneViewport* viewport = NewTurnedViewport();
    struct TSpot {
        TPointF At;
        fmx::TAlphaColor Color;
    };
    const fmx::TAlphaColor fill = FForm->Fill();
    const TSpot spots[] = {
        {{40, 15}, Red},  {{32, 12}, Red},  {{48, 28}, Red}, {{40, 45}, Blue}, {{32, 48}, Blue}, {{48, 32}, Blue},
        {{28, 30}, fill}, {{52, 30}, fill}, {{40, 8}, fill}, {{40, 52}, fill}, {{70, 30}, fill}, {{90, 50}, fill},
    };
    for (const TSpot& spot : spots)
        EXPECT_TRUE(Near(FormPixel(spot.At), spot.Color, 2))
            << spot.At.X << "," << spot.At.Y << ": " << ColorText(FormPixel(spot.At));

    // A cube on the ray of the frame point (60, 10) is hit where that point shows on the form.
    const TPointF framePoint(60, 10);
    TZorvaneCube* cube = CubeAt(*viewport, framePoint);
    Paint();
    const TPointF onForm = TurnedOnForm(framePoint);
    EXPECT_EQ(onForm, TPointF(45, 40));
    const TPointF local = viewport->AbsoluteToLocal(onForm);
    EXPECT_NEAR(local.X, framePoint.X, 1e-4);
    EXPECT_NEAR(local.Y, framePoint.Y, 1e-4);
    EXPECT_EQ(viewport->ObjectAtPoint(onForm), static_cast<fmx::IControl*>(cube));
    // Turned the other way the point would lie at (35, 20); untransformed at (80, 30).
    EXPECT_EQ(viewport->ObjectAtPoint({35, 20}), static_cast<fmx::IControl*>(viewport));
    EXPECT_EQ(viewport->ObjectAtPoint({80, 30}), nullptr);
}

// A press and release on the turned picture of a cube click that cube, through the form's own
// input on a real window.
TEST(ViewportLayoutInputServerGL, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("ViewportLayoutInputGL.*", "640x480");
}

class ViewportLayoutInputGL : public ViewportLayoutGLTest {};

TEST_F(ViewportLayoutInputGL, AClickOnTheTurnedPictureOfACubeClicksIt)
{
    if (!zvtest::OnInputServer() || !zvtest::HaveXTest())
        GTEST_SKIP() << "runs on a server of its own (ViewportLayoutInputServerGL)";
    TZorvaneViewport* viewport = NewTurnedViewport();
    TZorvaneCube* cube = CubeAt(*viewport, {60, 10});
    int clicks = 0;
    cube->SetOnClick([&](fmx::TObject*) { ++clicks; });
    viewport->SetOnClick([&](fmx::TObject*) { clicks += 100; });
    FForm->Show();
    const auto pump = [&](const std::function<bool()>& ADone) {
        const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
        while (std::chrono::steady_clock::now() < deadline) {
            fmx::Application().ProcessMessages();
            if (ADone())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    const std::uintptr_t window = FForm->Handle()->Window()->Handle();
    zvtest::TGrab grab;
    // The screen's pixels carry no alpha.
    ASSERT_TRUE(pump([&] {
        return zvtest::Grab(window, grab) && Near(grab.At(40, 45) | 0xFF000000u, Blue, 2) &&
               Near(grab.At(40, 15) | 0xFF000000u, Red, 2);
    })) << "the turned frame never showed";
    zvtest::ClickInWindow(window, 45, 40);
    EXPECT_TRUE(pump([&] { return clicks != 0; }));
    EXPECT_EQ(clicks, 1);
    FForm.reset();
    fmx::DoneApplication();
}

} // namespace
