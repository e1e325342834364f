// Text on the canvas: the viewport's diagnostics text (26 lines, 650 characters) drawn into its
// rectangle of a 1280 x 720 bitmap, as every paint with diagnostics on draws it, against a plain
// FreeType loop that renders every glyph for every drawing (what a canvas without a glyph cache
// would do) and places and blends it the same way. The two pictures are compared once per run,
// pixel for pixel.
//
//   BM_DiagnosticsText_Engine     TCanvas::FillText: layout, kerning, glyphs from the cache, blend
//   BM_DiagnosticsText_Baseline   FT_Load_Char with rendering per character, the same blend
//   BM_TextLine                   one line of 55 characters drawn again (every glyph cached; no
//                                 baseline: measured for its own sake)
#include "Fmx.Format.h"
#include "Fmx.Graphics.h"
#include "Zorvane.Viewport.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int Width = 1280, Height = 720;
constexpr std::uint32_t Background = 0xFF203040u;
constexpr std::uint32_t Yellow = 0xFFFFFF00u;
constexpr float FontSize = fmx::DefaultFontSize;
constexpr fmx::TRectF TextRect = zorvane::DiagnosticsOverlayRect;

std::string DiagnosticsText()
{
    return fmx::Format(zorvane::SDiagnosticsOverlay, std::int64_t(1234), std::int64_t(20567), std::int64_t(205671234),
                       std::int64_t(12), 16.67f, 166712.5f, 59.98f, std::int64_t(345), 0.42f, 4213.0f, std::int64_t(96),
                       std::int64_t(96), std::int64_t(183502), std::int64_t(501234), std::int32_t(4), std::int32_t(9),
                       std::int32_t(7), 0.051, std::int32_t(3), 58.8, std::int32_t(60));
}

std::vector<std::uint32_t> Pixels(fmx::TBitmap& ABitmap)
{
    std::vector<std::uint32_t> pixels;
    fmx::WithMappedPixels(ABitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& data) {
        const auto* begin = static_cast<const std::uint32_t*>(data.Data);
        pixels.assign(begin, begin + std::size_t(data.Width) * data.Height);
    });
    return pixels;
}

// The canvas's blend: straight alpha over the pixel.
std::uint32_t BlendOver(std::uint32_t ASource, std::uint32_t ADest, std::uint32_t AAlpha)
{
    if (AAlpha >= 255)
        return (ASource & 0x00FFFFFFu) | 0xFF000000u;
    const std::uint32_t inverse = 255 - AAlpha;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((ASource >> shift) & 0xFF) * AAlpha + ((ADest >> shift) & 0xFF) * inverse + 127) / 255) << shift;
    return out | ((AAlpha + ((ADest >> 24) * inverse + 127) / 255) << 24);
}

// The plain program: the same face and size, every glyph rendered when it is drawn.
class TPlainText {
public:
    TPlainText()
    {
        FT_Init_FreeType(&FLibrary);
        FT_New_Face(FLibrary, fmx::FontFileOf("").c_str(), 0, &FFace);
        FT_Set_Char_Size(FFace, 0, FT_F26Dot6(std::lround(FontSize * 64)), 72, 72);
        const FT_Size_Metrics& metrics = FFace->size->metrics;
        FAscent = int(std::ceil(metrics.ascender / 64.0));
        const int descent = int(std::ceil(-metrics.descender / 64.0));
        FLineHeight = std::max(int(std::round(metrics.height / 64.0)), FAscent + descent);
    }
    ~TPlainText()
    {
        FT_Done_Face(FFace);
        FT_Done_FreeType(FLibrary);
    }

    void Draw(std::vector<std::uint32_t>& APixels, const std::string& AText) const
    {
        int line = 0;
        FT_Pos pen = 0;
        FT_UInt previous = 0;
        for (std::size_t i = 0; i < AText.size(); ++i) {
            const char c = AText[i];
            if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n')
                    ++i;
                ++line;
                pen = 0;
                previous = 0;
                continue;
            }
            const FT_UInt index = FT_Get_Char_Index(FFace, FT_ULong(static_cast<unsigned char>(c)));
            if (previous != 0 && index != 0 && FT_HAS_KERNING(FFace)) {
                FT_Vector delta{};
                FT_Get_Kerning(FFace, previous, index, FT_KERNING_DEFAULT, &delta);
                pen += delta.x;
            }
            FT_Load_Glyph(FFace, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL);
            FT_Render_Glyph(FFace->glyph, FT_RENDER_MODE_NORMAL);
            const FT_Bitmap& bitmap = FFace->glyph->bitmap;
            const int x0 = int(TextRect.Left) + int((pen + 32) >> 6) + FFace->glyph->bitmap_left;
            const int y0 = int(TextRect.Top) + line * FLineHeight + FAscent - FFace->glyph->bitmap_top;
            for (unsigned row = 0; row < bitmap.rows; ++row)
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    const std::uint8_t coverage = bitmap.buffer[row * bitmap.pitch + col];
                    const int x = x0 + int(col), y = y0 + int(row);
                    // The canvas keeps the ink inside the text's rectangle (a glyph may reach a
                    // pixel left of its pen).
                    if (coverage == 0 || x < int(TextRect.Left) || x >= int(TextRect.Right) || y < int(TextRect.Top) ||
                        y >= int(TextRect.Bottom))
                        continue;
                    std::uint32_t& pixel = APixels[std::size_t(y) * Width + std::size_t(x)];
                    pixel = BlendOver(Yellow, pixel, coverage);
                }
            pen += FFace->glyph->advance.x;
            previous = index;
        }
    }

private:
    FT_Library FLibrary = nullptr;
    FT_Face FFace = nullptr;
    int FAscent = 0;
    int FLineHeight = 0;
};

struct TCanvasPicture {
    fmx::TBitmap Bitmap{Width, Height};
    TCanvasPicture()
    {
        Bitmap.Canvas().BeginScene();
        Bitmap.Canvas().Fill().Color = Yellow;
        Bitmap.Canvas().Font().Size = FontSize;
    }
    ~TCanvasPicture() { Bitmap.Canvas().EndScene(); }
    void Draw(const std::string& AText)
    {
        Bitmap.Canvas().FillText(TextRect, AText, true, 1.0f, fmx::TTextAlign::Leading, fmx::TTextAlign::Leading);
    }
};

// Both sides' pictures of the text, once per run.
bool SameOutput()
{
    static const bool same = [] {
        const std::string text = DiagnosticsText();
        TCanvasPicture canvas;
        canvas.Bitmap.Clear(Background);
        canvas.Draw(text);
        std::vector<std::uint32_t> plain(std::size_t(Width) * Height, Background);
        TPlainText().Draw(plain, text);
        return Pixels(canvas.Bitmap) == plain;
    }();
    return same;
}

void BM_DiagnosticsText_Engine(benchmark::State& state)
{
    if (!SameOutput())
        state.SkipWithError("the canvas and the plain FreeType loop drew different pictures");
    const std::string text = DiagnosticsText();
    TCanvasPicture canvas;
    canvas.Draw(text);
    for (auto _ : state)
        canvas.Draw(text);
}
BENCHMARK(BM_DiagnosticsText_Engine)->Unit(benchmark::kMicrosecond);

void BM_DiagnosticsText_Baseline(benchmark::State& state)
{
    if (!SameOutput())
        state.SkipWithError("the canvas and the plain FreeType loop drew different pictures");
    const std::string text = DiagnosticsText();
    const TPlainText plain;
    std::vector<std::uint32_t> pixels(std::size_t(Width) * Height, Background);
    for (auto _ : state) {
        plain.Draw(pixels, text);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_DiagnosticsText_Baseline)->Unit(benchmark::kMicrosecond);

// Measured for its own sake: a line drawn again renders no glyph.
void BM_TextLine(benchmark::State& state)
{
    const std::string line = "Pos=(0.00, -5.00, -20.00), Rotation=(0.00, 0.00, 0.00)";
    TCanvasPicture canvas;
    canvas.Draw(line);
    const std::int64_t rendered = fmx::GlyphRenderCount();
    for (auto _ : state)
        canvas.Bitmap.Canvas().FillText(fmx::TRectF(0, 0, Width, 40), line, false, 1.0f);
    if (fmx::GlyphRenderCount() != rendered)
        state.SkipWithError("glyphs were rendered again");
}
BENCHMARK(BM_TextLine)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
