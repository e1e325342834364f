#pragma once
// Text: faces found by family name through fontconfig, glyphs rendered by FreeType into 8-bit
// coverage, and the layout of a text in a rectangle (lines, word wrap, alignment both ways),
// which the canvas draws and controls measure.
//
// Text comes in as UTF-8; an invalid sequence stands for one U+FFFD (the replacement
// character) and nothing past the text's end is read. Lines break at "\r\n", "\n" and "\r".
// A family that is not installed falls back through fontconfig's own rules ("Consolas" to the
// machine's monospace face); a face file FreeType refuses is passed over for the next match,
// with one log line. Sizes are in pixels (the em square), kept within [MinFontSize,
// MaxFontSize]; a face of fixed sizes takes its nearest one.
//
// Rendered glyphs are kept per face, size and character, so text drawn again renders nothing.
// Safe to use from any thread (one lock guards the faces and the cache).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Rtti.h"
#include "Fmx.Types.h"

namespace fmx {

FMX_DEFINE_ENUM(TTextAlign, Center, Leading, Trailing)

inline constexpr float MinFontSize = 1.0f;
inline constexpr float MaxFontSize = 512.0f;
// The size a font takes when none is asked for.
inline constexpr float DefaultFontSize = 12.0f;

struct TFont {
    // Empty: the machine's default sans-serif family.
    std::string Family;
    // Pixels; 0, negative, NaN and huge sizes are clamped when the text is laid out.
    float Size = DefaultFontSize;
    bool operator==(const TFont&) const = default;
};

// A glyph as FreeType rendered it: Width x Height coverage bytes, top row first.
struct TGlyphImage {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint8_t> Coverage;
};

// A glyph of a laid-out text: its image with the image's top-left pixel in the layout's
// coordinates (those of the rectangle given).
struct TPlacedGlyph {
    std::shared_ptr<const TGlyphImage> Image;
    std::int32_t X = 0;
    std::int32_t Y = 0;
};

// A text laid out in a rectangle: lines broken at line ends (and, with word wrap, at the
// spaces before a word that would pass the rectangle's width; a word longer than the width
// breaks between characters), each line placed by the horizontal alignment and the block of
// lines by the vertical one. Line height and advances come from the face's metrics, with
// kerning where the face has it; positions are whole pixels. The text may reach past the
// rectangle (the canvas clips what it draws).
class TTextLayout {
public:
    TTextLayout(const TFont& AFont, const TRectF& ARect, std::string_view AText, bool AWordWrap, TTextAlign AHorz,
                TTextAlign AVert);

    // The lines' boxes (advance width x line height); spaces at the end of a wrapped line do
    // not count. An empty text has one empty line.
    const std::vector<TRectF>& Lines() const noexcept { return FLines; }
    // The union of the lines' boxes: where the text sits.
    TRectF TextRect() const;
    const std::vector<TPlacedGlyph>& Glyphs() const noexcept { return FGlyphs; }
    float LineHeight() const noexcept { return FLineHeight; }
    // Pixels from a line's top to its baseline.
    float Ascent() const noexcept { return FAscent; }

private:
    std::vector<TRectF> FLines;
    std::vector<TPlacedGlyph> FGlyphs;
    float FLineHeight = 0;
    float FAscent = 0;
};

// Where the text would sit when drawn in the rectangle (TTextLayout::TextRect).
TRectF MeasureText(const TFont& AFont, const TRectF& ARect, std::string_view AText, bool AWordWrap = false,
                   TTextAlign AHorz = TTextAlign::Leading, TTextAlign AVert = TTextAlign::Leading);

// UTF-8 to code points; an invalid sequence (a stray byte, a sequence cut short, an overlong
// form, a surrogate, a value past U+10FFFF) gives one U+FFFD per maximal bad subpart.
std::u32string DecodeUtf8(std::string_view AText);

// The font file a family's text is drawn with ("" when no face could be opened).
std::string FontFileOf(const std::string& AFamily);

// Glyphs rendered since the process started (each one a miss of the glyph cache).
std::int64_t GlyphRenderCount() noexcept;

// A face file as fontconfig names it: a path and the face's index in it.
struct TFontFile {
    std::string Path;
    std::int32_t Index = 0;
};
// The candidates for a family, best first (fontconfig's sorted matches by default). Setting
// one (tests) or none (back to fontconfig) forgets the faces found so far. Answers the old one.
using TFontMatcher = std::function<std::vector<TFontFile>(const std::string& AFamily)>;
TFontMatcher SetFontMatcher(TFontMatcher AMatcher);

} // namespace fmx
