// Text and strokes on the canvas: text lands in its rectangle as aligned, wraps at the width,
// breaks at line ends, falls back to an installed face, survives bad UTF-8 and bad sizes, and
// renders each glyph once; outlines solid and dashed, lines and the clip rectangle.
#include "Fmx.Graphics.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace fmx;

namespace {

constexpr std::uint32_t White = 0xFFFFFFFFu;

struct TInk {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1; // Right, Bottom exclusive
    int Count = 0;
    bool Empty() const { return Count == 0; }
};

// The pixels that differ from the background.
TInk InkOf(TBitmap& bitmap, std::uint32_t background = White)
{
    TInk ink;
    WithMappedPixels(bitmap, TMapAccess::Read, [&](const TBitmapData& data) {
        for (int y = 0; y < data.Height; ++y)
            for (int x = 0; x < data.Width; ++x)
                if (data.GetPixel(x, y) != background) {
                    ink.Left = std::min(ink.Left, x);
                    ink.Top = std::min(ink.Top, y);
                    ink.Right = std::max(ink.Right, x + 1);
                    ink.Bottom = std::max(ink.Bottom, y + 1);
                    ++ink.Count;
                }
    });
    return ink;
}

std::uint32_t PixelAt(TBitmap& bitmap, int x, int y)
{
    std::uint32_t pixel = 0;
    WithMappedPixels(bitmap, TMapAccess::Read, [&](const TBitmapData& data) { pixel = data.GetPixel(x, y); });
    return pixel;
}

// A white bitmap with a scene open on its canvas, black fill and stroke.
struct TPicture {
    TPicture(int width, int height) : Bitmap(width, height)
    {
        Bitmap.Clear(White);
        EXPECT_TRUE(Bitmap.Canvas().BeginScene());
    }
    ~TPicture() { Bitmap.Canvas().EndScene(); }
    TCanvas& Canvas() { return Bitmap.Canvas(); }
    TBitmap Bitmap;
};

const char* Name(TTextAlign align)
{
    switch (align) {
    case TTextAlign::Leading: return "leading";
    case TTextAlign::Center: return "centre";
    case TTextAlign::Trailing: return "trailing";
    }
    return "?";
}

} // namespace

TEST(CanvasText, LandsInsideItsRectangleWithTheAskedAlignment)
{
    const TRectF box(20, 10, 180, 90);
    for (TTextAlign horz : {TTextAlign::Leading, TTextAlign::Center, TTextAlign::Trailing})
        for (TTextAlign vert : {TTextAlign::Leading, TTextAlign::Center, TTextAlign::Trailing}) {
            SCOPED_TRACE(std::string(Name(horz)) + " / " + Name(vert));
            TPicture picture(200, 100);
            picture.Canvas().Font().Size = 16;
            picture.Canvas().FillText(box, "Alignment", false, 1.0f, horz, vert);
            const TInk ink = InkOf(picture.Bitmap);
            ASSERT_FALSE(ink.Empty());
            EXPECT_GE(ink.Left, 20);
            EXPECT_LE(ink.Right, 180);
            EXPECT_GE(ink.Top, 10);
            EXPECT_LE(ink.Bottom, 90);
            // A glyph's ink starts a pixel or two inside its advance; a line's box holds the
            // ascent and descent, so ink stays a few pixels off its top and bottom.
            switch (horz) {
            case TTextAlign::Leading: EXPECT_LE(ink.Left, 23); break;
            case TTextAlign::Center: EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 100.0, 3.0); break;
            case TTextAlign::Trailing: EXPECT_GE(ink.Right, 177); break;
            }
            switch (vert) {
            case TTextAlign::Leading: EXPECT_LE(ink.Top, 16); break;
            case TTextAlign::Center: EXPECT_NEAR((ink.Top + ink.Bottom) / 2.0, 50.0, 4.0); break;
            case TTextAlign::Trailing: EXPECT_GE(ink.Bottom, 84); break;
            }
            // Letters cover a share of the text's own box, neither a speck nor all of it.
            const TRectF text = picture.Canvas().MeasureText(box, "Alignment", false, horz, vert);
            const double share = ink.Count / double(text.Width() * text.Height());
            EXPECT_GT(share, 0.15);
            EXPECT_LT(share, 0.8);
        }
}

TEST(CanvasText, WrapsAtTheWidthAndBreaksAtLineEnds)
{
    TFont font;
    font.Size = 14;
    const float word = MeasureText(font, TRectF(0, 0, 1000, 100), "word").Width();
    const float twoWords = MeasureText(font, TRectF(0, 0, 1000, 100), "word word").Width();
    const float space = twoWords - 2 * word;
    ASSERT_GT(word, 0);
    ASSERT_GT(space, 0);
    const float width = 3 * word + 2 * space + 1; // three words a line
    const TTextLayout wrapped(font, TRectF(0, 0, width, 500), "word word word word word word word", true,
                              TTextAlign::Leading, TTextAlign::Leading);
    ASSERT_EQ(wrapped.Lines().size(), 3u);
    EXPECT_FLOAT_EQ(wrapped.Lines()[0].Width(), twoWords + space + word);
    EXPECT_FLOAT_EQ(wrapped.Lines()[2].Width(), word);
    EXPECT_FLOAT_EQ(wrapped.Lines()[1].Top, wrapped.LineHeight());
    // Unwrapped it is one long line; a word longer than the width breaks between letters.
    EXPECT_EQ(TTextLayout(font, TRectF(0, 0, width, 500), "word word word word word", false, TTextAlign::Leading,
                          TTextAlign::Leading)
                  .Lines()
                  .size(),
              1u);
    const TTextLayout letters(font, TRectF(0, 0, 2 * word, 500), "wordwordwordwordword", true, TTextAlign::Leading,
                              TTextAlign::Leading);
    EXPECT_GE(letters.Lines().size(), 3u);
    for (const TRectF& line : letters.Lines())
        EXPECT_LE(line.Width(), 2 * word);

    struct TRow {
        const char* Text;
        std::size_t Lines;
    };
    for (const TRow row : {TRow{"one\r\ntwo\nthree\rfour", 4}, TRow{"a\r\n\r\nb", 3}, TRow{"tail\r\n", 2}, TRow{"", 1},
                           TRow{"\r\n", 2}}) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(TTextLayout(font, TRectF(0, 0, 300, 300), row.Text, false, TTextAlign::Leading, TTextAlign::Leading)
                      .Lines()
                      .size(),
                  row.Lines);
    }

    // Drawn wrapped, the ink keeps to the width and takes three lines' height.
    TPicture picture(200, 200);
    picture.Canvas().Font() = font;
    picture.Canvas().FillText(TRectF(10, 10, 10 + width, 190), "word word word word word word word", true, 1.0f,
                              TTextAlign::Leading, TTextAlign::Leading);
    const TInk ink = InkOf(picture.Bitmap);
    EXPECT_LE(ink.Right, int(10 + width));
    EXPECT_GT(ink.Bottom - ink.Top, int(2 * wrapped.LineHeight()));
    EXPECT_LE(ink.Bottom, int(10 + 3 * wrapped.LineHeight()));
}

TEST(CanvasText, AFamilyThatIsNotInstalledFallsBackToOneOfItsKind)
{
    // "Consolas" is monospaced: its stand-in gives every letter the same advance.
    const std::string file = FontFileOf("Consolas");
    ASSERT_FALSE(file.empty());
    TFont consolas{"Consolas", 14};
    const TRectF wide(0, 0, 1000, 100);
    EXPECT_FLOAT_EQ(MeasureText(consolas, wide, "iiiiiiii").Width(), MeasureText(consolas, wide, "MMMMMMMM").Width());
    TFont sans{"", 14};
    EXPECT_LT(MeasureText(sans, wide, "iiiiiiii").Width(), MeasureText(sans, wide, "MMMMMMMM").Width());
    // Any unknown family draws with some face.
    for (const char* family : {"Consolas", "No Such Family 7f3a", "", "\xFF\xFE"}) {
        SCOPED_TRACE(family);
        TPicture picture(100, 40);
        picture.Canvas().Font() = {family, 14};
        picture.Canvas().FillText(TRectF(0, 0, 100, 40), "Text", false, 1.0f);
        EXPECT_GT(InkOf(picture.Bitmap).Count, 20);
    }
}

TEST(CanvasText, InvalidUtf8StandsForTheReplacementCharacter)
{
    struct TRow {
        const char* Name;
        std::string Bytes;
        std::u32string Codes;
    };
    const std::u32string bad(1, U'\uFFFD');
    const std::vector<TRow> rows = {
        {"two-byte", "\xC3\xA9", U"\u00E9"},
        {"four-byte", "a\xF0\x9F\x98\x80z", U"a\U0001F600z"},
        {"stray continuation", "\x80", bad},
        {"invalid lead", "\xFF\xFE", bad + bad},
        {"cut short", "\xE2\x82", bad},
        {"cut short then ASCII", "\xE2\x82x", bad + U"x"},
        {"overlong", "\xC0\xAF", bad + bad},
        {"overlong three-byte", "\xE0\x80\xAF", bad + bad + bad},
        {"surrogate", "\xED\xA0\x80", bad + bad + bad},
        {"past U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
        {"NUL kept", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // The bytes alone in a buffer of their size: a read past the end is a sanitizer report.
        auto buffer = std::make_unique<char[]>(row.Bytes.size());
        std::memcpy(buffer.get(), row.Bytes.data(), row.Bytes.size());
        EXPECT_EQ(DecodeUtf8(std::string_view(buffer.get(), row.Bytes.size())), row.Codes);
    }
    // Drawn, a bad byte looks like the replacement character.
    TPicture broken(60, 30), replacement(60, 30);
    broken.Canvas().FillText(TRectF(0, 0, 60, 30), "\xFF", false, 1.0f);
    replacement.Canvas().FillText(TRectF(0, 0, 60, 30), "\xEF\xBF\xBD", false, 1.0f);
    ASSERT_GT(InkOf(broken.Bitmap).Count, 10);
    EXPECT_EQ(InkOf(broken.Bitmap).Count, InkOf(replacement.Bitmap).Count);
}

TEST(CanvasText, ALineDrawnAgainRendersNoGlyph)
{
    const std::string line = "The quick brown fox jumps over 13 lazy dogs";
    ASSERT_GE(line.size(), 40u);
    TPicture picture(400, 40);
    // A size no other test uses, so the first drawing renders.
    picture.Canvas().Font().Size = 13.25f;
    const std::int64_t before = GlyphRenderCount();
    picture.Canvas().FillText(TRectF(0, 0, 400, 40), line, false, 1.0f);
    const std::int64_t first = GlyphRenderCount();
    EXPECT_GT(first, before);
    picture.Canvas().FillText(TRectF(0, 0, 400, 40), line, false, 1.0f);
    EXPECT_EQ(GlyphRenderCount(), first);
}

TEST(CanvasText, BadRectanglesAndSizesAreHandled)
{
    // A rectangle that is empty, inverted or not finite draws nothing.
    for (const TRectF rect : {TRectF(10, 10, 10, 40), TRectF(50, 10, 10, 40), TRectF(0, 0, NAN, 40),
                              TRectF(0, 0, INFINITY, 40), TRectF(-1e30f, -1e30f, 1e30f, 1e30f)}) {
        TPicture picture(100, 50);
        picture.Canvas().FillText(rect, "Nothing", true, 1.0f);
        if (std::isfinite(rect.Right) && rect.Right > 1e20f)
            continue; // a huge finite rectangle is a rectangle: whatever lands inside is drawn
        EXPECT_TRUE(InkOf(picture.Bitmap).Empty());
    }
    // Sizes are clamped to what renders: 0, negative and NaN to the least, huge to the most.
    const TRectF wide(0, 0, 1e5f, 1e5f);
    const float least = MeasureText({"", MinFontSize}, wide, "Ag").Height();
    const float most = MeasureText({"", MaxFontSize}, wide, "Ag").Height();
    for (const float size : {0.0f, -5.0f, NAN, -INFINITY})
        EXPECT_EQ(MeasureText({"", size}, wide, "Ag").Height(), least) << size;
    for (const float size : {1e9f, INFINITY})
        EXPECT_EQ(MeasureText({"", size}, wide, "Ag").Height(), most) << size;
    TPicture picture(100, 50);
    picture.Canvas().Font().Size = 1e9f;
    picture.Canvas().FillText(TRectF(0, 0, 100, 50), "W", false, 1.0f);
    const TInk ink = InkOf(picture.Bitmap);
    EXPECT_LE(ink.Right, 100);
    EXPECT_LE(ink.Bottom, 50);
}

TEST(CanvasText, CoverageIsBlendedWithColourAlphaAndOpacity)
{
    struct TRow {
        TAlphaColor Color;
        float Opacity;
        int Red; // the darkest pixel's red over white: 255 - coverage x alpha x opacity x 255
    };
    for (const TRow row : {TRow{0xFF0000FFu, 1.0f, 0}, TRow{0xFF0000FFu, 0.5f, 128}, TRow{0x800000FFu, 1.0f, 127},
                           TRow{0xFF0000FFu, 0.0f, 255}}) {
        TPicture picture(80, 60);
        picture.Canvas().Font().Size = 40;
        picture.Canvas().Fill().Color = row.Color;
        picture.Canvas().FillText(TRectF(0, 0, 80, 60), "I", false, row.Opacity, TTextAlign::Center);
        int red = 255;
        WithMappedPixels(picture.Bitmap, TMapAccess::Read, [&](const TBitmapData& data) {
            for (int y = 0; y < data.Height; ++y)
                for (int x = 0; x < data.Width; ++x) {
                    const std::uint32_t pixel = data.GetPixel(x, y);
                    red = std::min(red, int((pixel >> 16) & 0xFF));
                    EXPECT_EQ(pixel & 0xFF, 0xFFu); // blue stays full
                }
        });
        EXPECT_NEAR(red, row.Red, 2) << std::hex << row.Color << " " << row.Opacity;
    }
}

TEST(CanvasText, AFontFileFreeTypeRefusesGivesWayToTheNextWithOneLogLine)
{
    const std::string good = FontFileOf("DejaVu Sans");
    ASSERT_FALSE(good.empty());
    const std::string broken =
        (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-broken.ttf")).string();
    std::ofstream(broken, std::ios::binary) << "not a font at all, only some bytes";
    TFontMatcher old = SetFontMatcher([&](const std::string&) {
        return std::vector<TFontFile>{{broken, 0}, {good, 0}};
    });
    zvtest::TLogCapture log;
    EXPECT_EQ(FontFileOf("Refused Family"), good);
    EXPECT_EQ(FontFileOf("Another Family"), good);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains(broken));
    TPicture picture(100, 40);
    picture.Canvas().Font() = {"Refused Family", 14};
    picture.Canvas().FillText(TRectF(0, 0, 100, 40), "Text", false, 1.0f);
    EXPECT_GT(InkOf(picture.Bitmap).Count, 20);
    SetFontMatcher(std::move(old));
    std::filesystem::remove(broken);
}

TEST(CanvasStroke, OutlinesSolidAndDashedInsetByHalfTheirThickness)
{
    struct TRow {
        const char* Name;
        float Thickness;
        float Inset;
        int Band; // pixels of the frame on each side
    };
    for (const TRow row : {TRow{"one pixel", 1, 0.5f, 1}, TRow{"three pixels", 3, 1.5f, 3}}) {
        SCOPED_TRACE(row.Name);
        TPicture picture(20, 12);
        picture.Canvas().Stroke() = {0xFFFF0000u, row.Thickness, TStrokeDash::Solid};
        picture.Canvas().DrawRect(TRectF(row.Inset, row.Inset, 20 - row.Inset, 12 - row.Inset), 1.0f);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool frame = x < row.Band || y < row.Band || x >= 20 - row.Band || y >= 12 - row.Band;
                EXPECT_EQ(PixelAt(picture.Bitmap, x, y), frame ? 0xFFFF0000u : White) << x << "," << y;
            }
    }
    // An edge between pixels covers half of each; the colour's alpha and the opacity blend.
    TPicture half(10, 10);
    half.Canvas().Stroke() = {0xFF000000u, 1, TStrokeDash::Solid};
    half.Canvas().DrawRect(TRectF(2, 2, 8, 8), 1.0f);
    EXPECT_EQ(PixelAt(half.Bitmap, 5, 1), 0xFF7F7F7Fu);
    EXPECT_EQ(PixelAt(half.Bitmap, 5, 2), 0xFF7F7F7Fu);
    EXPECT_EQ(PixelAt(half.Bitmap, 5, 3), White);
    TPicture faint(10, 10);
    faint.Canvas().Stroke() = {0x80000000u, 1, TStrokeDash::Solid};
    faint.Canvas().DrawRect(TRectF(0.5f, 0.5f, 9.5f, 9.5f), 0.5f);
    EXPECT_EQ(PixelAt(faint.Bitmap, 0, 5), 0xFFBFBFBFu);
}

TEST(CanvasStroke, ADashedFrameAlternatesAlongEachSide)
{
    const int w = 41, h = 23;
    TPicture picture(w, h);
    picture.Canvas().DrawDashRect(TRectF(0.5f, 0.5f, w - 0.5f, h - 0.5f), 1.0f, 0xFF000000u);
    // Walk each side's pixels from its first corner: runs of three inked, one left out.
    struct TSide {
        const char* Name;
        int X, Y, DX, DY, Length;
    };
    for (const TSide side : {TSide{"top", 0, 0, 1, 0, w}, TSide{"right", w - 1, 1, 0, 1, h - 2},
                             TSide{"bottom", w - 1, h - 1, -1, 0, w}, TSide{"left", 0, h - 2, 0, -1, h - 2}}) {
        SCOPED_TRACE(side.Name);
        std::string pattern;
        for (int i = 0; i < side.Length; ++i)
            pattern += PixelAt(picture.Bitmap, side.X + i * side.DX, side.Y + i * side.DY) == White ? '.' : '#';
        std::string expected;
        for (int i = 0; i < side.Length; ++i)
            expected += i % 4 == 3 ? '.' : '#';
        EXPECT_EQ(pattern, expected);
    }
    // Nothing inside the frame.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            ASSERT_EQ(PixelAt(picture.Bitmap, x, y), White);
}

TEST(CanvasStroke, LinesAndTheClipRectangle)
{
    TPicture picture(40, 40);
    picture.Canvas().Stroke() = {0xFF000000u, 2, TStrokeDash::Solid};
    picture.Canvas().DrawLine(TPointF(5, 5), TPointF(35, 35), 1.0f);
    // On the diagonal ink, two pixels off it none.
    EXPECT_EQ(PixelAt(picture.Bitmap, 20, 20), 0xFF000000u);
    EXPECT_EQ(PixelAt(picture.Bitmap, 23, 17), White);
    EXPECT_EQ(PixelAt(picture.Bitmap, 2, 2), White);

    TPicture clipped(40, 40);
    TCanvas& canvas = clipped.Canvas();
    const TRectF saved = canvas.ClipRect();
    canvas.SetOffset({5, 5});
    canvas.IntersectClipRect(TRectF(0, 0, 10, 10));
    EXPECT_EQ(canvas.ClipRect(), TRectF(5, 5, 15, 15));
    canvas.FillRect(TRectF(-5, -5, 40, 40), 0xFF000000u);
    canvas.Font().Size = 30;
    canvas.FillText(TRectF(-5, -5, 35, 35), "W", false, 1.0f);
    const TInk ink = InkOf(clipped.Bitmap);
    EXPECT_EQ(ink.Left, 5);
    EXPECT_EQ(ink.Top, 5);
    EXPECT_EQ(ink.Right, 15);
    EXPECT_EQ(ink.Bottom, 15);
    canvas.SetClipRect(saved);
    canvas.SetOffset({0, 0});
    canvas.FillRect(TRectF(30, 30, 40, 40), 0xFF000000u);
    EXPECT_EQ(PixelAt(clipped.Bitmap, 35, 35), 0xFF000000u);
}
