// Text drawn on the canvas: UTF-8 decoded (bad sequences replaced, nothing read past the end),
// laid out with line ends, word wrap and the alignments, drawn and measured. The first byte
// picks the size, the wrap, the alignments and the family; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Fmx.Graphics.h"

namespace {

// Code points back to UTF-8.
std::string Encode(const std::u32string& codes)
{
    std::string out;
    for (const char32_t c : codes) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t options = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Every code point is a valid scalar value, one at most per byte; text without a bad
    // sequence comes back byte for byte.
    const std::u32string codes = fmx::DecodeUtf8(text);
    if (codes.size() > text.size())
        std::abort();
    bool replaced = false;
    for (const char32_t c : codes) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            std::abort();
        replaced = replaced || c == 0xFFFD;
    }
    if (!replaced && Encode(codes) != text)
        std::abort();

    static constexpr float Sizes[] = {0.0f, 7.5f, 12.0f, 31.0f};
    static constexpr const char* Families[] = {"", "Consolas"};
    const fmx::TTextAlign horz = fmx::TTextAlign((options >> 2) % 3);
    const fmx::TTextAlign vert = fmx::TTextAlign((options >> 4) % 3);
    const bool wrap = (options & 0x40) != 0;
    fmx::TBitmap bitmap(96, 64);
    fmx::TCanvas& canvas = bitmap.Canvas();
    if (!canvas.BeginScene())
        std::abort();
    canvas.Font() = {Families[options >> 7], Sizes[options & 3]};
    const fmx::TRectF rect(3, 2, 90, 60);
    canvas.FillText(rect, text, wrap, 1.0f, horz, vert);
    const fmx::TRectF measured = canvas.MeasureText(rect, text, wrap, horz, vert);
    // Measuring is the layout's own box; there is always a line.
    const fmx::TTextLayout layout(canvas.Font(), rect, text, wrap, horz, vert);
    if (measured != layout.TextRect() || layout.Lines().empty())
        std::abort();
    canvas.EndScene();
    return 0;
}
