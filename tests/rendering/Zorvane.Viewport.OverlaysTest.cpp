// The viewport's overlays in its painted picture: the dashed frame while designing, the edit
// overlay's yellow frame and camera text, and the diagnostics text with the counters' current
// values.
#include "RenderingTestSupport.h"

#include <gtest/gtest.h>

using namespace zorvane;
using namespace zvtest;

namespace {

class ViewportOverlaysGLTest : public ViewportGLTest {};

// Red and green must nearly match with almost no blue, so yellow dimmed by opacity or by a glyph's
// soft edge over black still counts: 128, 128, 0 passes, while grey 128, 128, 128 fails on blue.
// Alpha is ignored, and pixels at 40 or darker are left out.
bool Yellowish(std::uint32_t APixel)
{
    const int r = (APixel >> 16) & 0xFF, g = (APixel >> 8) & 0xFF, b = APixel & 0xFF;
    return r > 40 && g > 40 && b < 20 && std::abs(r - g) < 8;
}

// Right and Bottom lie one past the last pixel, so Right - Left is a width. The start values are
// inverted so that the first pixel found sets all four edges; with Count 0 the edges mean nothing
// and must not be used.
struct TInkBox {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
    int Count = 0;
    int MaxRed = 0;
};

// The yellow pixels inside the area.
TInkBox YellowIn(fmx::TBitmap& ABitmap, int AX0, int AY0, int AX1, int AY1)
{
    TInkBox box;
    fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& data) {
        for (int y = AY0; y < AY1; ++y)
            for (int x = AX0; x < AX1; ++x)
                if (const std::uint32_t pixel = data.GetPixel(x, y); Yellowish(pixel)) {
                    box.Left = std::min(box.Left, x);
                    box.Top = std::min(box.Top, y);
                    box.Right = std::max(box.Right, x + 1);
                    box.Bottom = std::max(box.Bottom, y + 1);
                    box.MaxRed = std::max(box.MaxRed, int((pixel >> 16) & 0xFF));
                    ++box.Count;
                }
    });
    return box;
}

// The pixels of a rectangle of a bitmap.
std::vector<std::uint32_t> Area(fmx::TBitmap& ABitmap, const fmx::TRect& ARect)
{
    // Pixels go in row by row without the rectangle's size, so comparing two results with == is
    // meaningful only for areas of the same shape.
    std::vector<std::uint32_t> pixels;
    fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& data) {
        for (int y = ARect.Top; y < ARect.Bottom; ++y)
            for (int x = ARect.Left; x < ARect.Right; ++x)
                pixels.push_back(data.GetPixel(x, y));
    });
    return pixels;
}

// The black background holds no yellow, which the first paint confirms, so yellow found after edit
// mode is switched on comes from the overlay.
TEST_F(ViewportOverlaysGLTest, TheEditOverlayFramesThePictureAndWritesTheCameraInYellow)
{
    const int w = 360, h = 200;
    TZorvaneViewport* viewport = NewViewport(w, h);
    viewport->SetColor(0xFF000000u);
    FScene->PaintAll();
    EXPECT_EQ(YellowIn(FScene->Bitmap, 0, 0, w, h).Count, 0) << "yellow outside edit mode";

    viewport->SetEditMode(true);
    FScene->PaintAll();
    // Three pixels of solid yellow on every side, nothing of the frame further in.
    for (const auto& [x, y] :
         {std::pair{0, 50}, {2, 50}, {w - 1, 50}, {w - 3, 50}, {100, 0}, {100, 2}, {100, h - 1}, {100, h - 3}})
        EXPECT_EQ(PixelOf(FScene->Bitmap, x, y), 0xFFFFFF00u) << x << "," << y;
    // Rows 3 and 196 are the first ones inside the three-pixel bands, which pins the frame's
    // thickness from both sides.
    for (const auto& [x, y] : {std::pair{100, 3}, {100, h - 4}})
        EXPECT_FALSE(Yellowish(PixelOf(FScene->Bitmap, x, y))) << x << "," << y;
    // The text: leading, centred vertically, at half opacity (yellow over black at most half
    // bright).
    const TInkBox text = YellowIn(FScene->Bitmap, 3, 3, w - 3, h - 3);
    // This stops the test on an empty box, whose edges would make the checks below meaningless.
    ASSERT_GT(text.Count, 100);
    EXPECT_LE(text.Left, 8);
    EXPECT_NEAR((text.Top + text.Bottom) / 2.0, h / 2.0, 6.0);
    EXPECT_LT(text.Bottom - text.Top, 60);
    EXPECT_NEAR(text.MaxRed, 128, 3);
    // The text holds the camera's position: another position writes other pixels.
    const std::vector<std::uint32_t> before = Area(FScene->Bitmap, fmx::TRect(3, 3, w - 3, h - 3));
    // Only the camera's position changes between the two paints, and the compared area leaves out
    // the yellow frame.
    viewport->GetDesignCamera()->Position()->SetPoint(fmx::TPoint3D(7, -3, -11));
    FScene->PaintAll();
    EXPECT_NE(Area(FScene->Bitmap, fmx::TRect(3, 3, w - 3, h - 3)), before);
}

TEST_F(ViewportOverlaysGLTest, TheDiagnosticsTextHoldsTheCountersCurrentValues)
{
    // The picture is larger than the limits checked below (240 and 432), so text running past them
    // would be seen rather than cut off by the bitmap's edge.
    const int w = 300, h = 460;
    TZorvaneViewport* viewport = NewViewport(w, h);
    viewport->SetColor(0xFF000000u);
    viewport->SetDiagnosticsActive(true);
    FScene->PaintAll();
    EXPECT_EQ(viewport->Diagnostics().DrawCycles, 1);
    EXPECT_EQ(viewport->Diagnostics().MeasureDrawCycles, 1);
    // Yellow text in its rectangle, fully opaque, from its top line down through 26 lines.
    const TInkBox text = YellowIn(FScene->Bitmap, 0, 0, w, h);
    ASSERT_GT(text.Count, 1000);
    EXPECT_GE(text.Left, 16);
    EXPECT_LE(text.Left, 18);
    EXPECT_GE(text.Top, 16);
    EXPECT_LE(text.Right, 240);
    EXPECT_LE(text.Bottom, 432);
    EXPECT_GT(text.Bottom - text.Top, 300);
    EXPECT_EQ(text.MaxRed, 255);

    // The first line, "TotalFrames: %d", as the canvas writes it for a count.
    fmx::TFont font;
    // The height is cut to whole pixels, so the compared strip doesn't reach into the second line.
    const int lineHeight = int(
        fmx::TTextLayout(font, DiagnosticsOverlayRect, "T", false, fmx::TTextAlign::Leading, fmx::TTextAlign::Leading)
            .LineHeight());
    const fmx::TRect firstLine(16, 16, 240, 16 + lineHeight);
    // The reference has the same size, black background, rectangle and alignment as the painted
    // picture, because soft glyph edges blend with what lies beneath and the strips are compared
    // for exact equality.
    const auto lineFor = [&](int ACount) {
        fmx::TBitmap reference(w, h);
        reference.Clear(0xFF000000u);
        fmx::TCanvas& canvas = reference.Canvas();
        EXPECT_TRUE(canvas.BeginScene());
        canvas.Fill().Color = 0xFFFFFF00u;
        canvas.FillText(DiagnosticsOverlayRect, "TotalFrames: " + std::to_string(ACount), true, 1.0f,
                        fmx::TTextAlign::Leading, fmx::TTextAlign::Leading);
        canvas.EndScene();
        return Area(reference, firstLine);
    };
    // Copied now, since the next paint overwrites the bitmap. The paint so far has raised
    // DrawCycles but not TotalFrames, so the line reads 0.
    const std::vector<std::uint32_t> zero = Area(FScene->Bitmap, firstLine);
    EXPECT_EQ(zero, lineFor(0));
    // Two ticks bring TotalFrames to 2, and the paint after them writes that count into the
    // picture.
    Tick(*viewport);
    Tick(*viewport);
    FScene->PaintAll();
    EXPECT_EQ(viewport->Diagnostics().TotalFrames, 2);
    EXPECT_EQ(viewport->Diagnostics().DrawCycles, 2);
    EXPECT_NE(Area(FScene->Bitmap, firstLine), zero);
    EXPECT_EQ(Area(FScene->Bitmap, firstLine), lineFor(2));
}

TEST_F(ViewportOverlaysGLTest, PaintAveragesComeEveryClipOfPaints)
{
    TZorvaneViewport* viewport = NewViewport(64, 48);
    viewport->SetDiagnosticsActive(true);
    // The reference matters: the clip length has to be set in the viewport's own diagnostics, not
    // in a copy.
    auto& d = const_cast<TRenderingDiagnostics&>(viewport->Diagnostics());
    d.AverageDrawCycleClip = 3;
    // With a clip of 3, the third paint completes an average and the last two count towards the
    // next, leaving MeasureDrawCycles at 2 while DrawCycles reaches 5.
    for (int i = 0; i < 5; ++i)
        FScene->PaintAll();
    EXPECT_EQ(d.DrawCycles, 5);
    EXPECT_EQ(d.MeasureDrawCycles, 2) << "the sums start again after the third paint";
    EXPECT_GT(d.AverageDrawCycleTicks, 0.0f);
    // The total includes the three paints that were averaged, so it can't be less than three times
    // their average.
    EXPECT_GE(d.DrawCycleTimeInTicks, std::int64_t(d.AverageDrawCycleTicks * 3));
}

TEST_F(ViewportOverlaysGLTest, WhileDesigningADashedGreyFrameLiesUnderTheFrame)
{
    const int w = 41, h = 23;
    TZorvaneViewport* viewport = NewViewport(w, h);
    viewport->SetDesigning(true);
    // Nothing rendered over it: the frame shows.
    viewport->SetLockRendering(true);
    // White is the marker for untouched pixels in the checks below.
    FScene->Bitmap.Clear(0xFFFFFFFFu);
    FScene->PaintAll();
    // $A0909090 over white: (0x90 x 160 + 255 x 95) / 255.
    constexpr std::uint32_t grey = 0xFFB9B9B9u;
    // In these strings '#' is a dash, '.' a gap and '?' any other colour, so a failure prints the
    // pattern found.
    std::string top, expected;
    for (int x = 0; x < w; ++x) {
        top += Near(PixelOf(FScene->Bitmap, x, 0), grey) ? '#'
                                                         : (PixelOf(FScene->Bitmap, x, 0) == 0xFFFFFFFFu ? '.' : '?');
        // Three pixels on, one off: x = 0, 1, 2 are dash, 3 is gap, and the last, x = 40, starts a
        // new dash.
        expected += x % 4 == 3 ? '.' : '#';
    }
    EXPECT_EQ(top, expected);
    std::string left;
    // The left side's dashes run from the bottom up: y = 21, 20, 19 are dash and 18 is gap. Both
    // corner rows are left out, giving 21 pixels to match the first 21 of the top's pattern.
    for (int y = h - 2; y >= 1; --y)
        left += PixelOf(FScene->Bitmap, 0, y) == 0xFFFFFFFFu ? '.' : '#';
    EXPECT_EQ(left, expected.substr(0, h - 2));
    // The middle stays white, so the dashed frame is an outline without a fill.
    EXPECT_EQ(PixelOf(FScene->Bitmap, w / 2, h / 2), 0xFFFFFFFFu);
    // Rendered, the frame covers it.
    viewport->SetLockRendering(false);
    viewport->SetColor(0xFF204060u);
    FScene->PaintAll();
    // Pixel (1, 0) was part of a dash before, so finding the viewport's colour there shows that
    // the frame is painted over it.
    EXPECT_TRUE(Near(PixelOf(FScene->Bitmap, 1, 0), 0xFF204060u));
}

} // namespace
