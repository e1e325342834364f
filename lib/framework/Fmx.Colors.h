/*
 * Defines a packed 32-bit colour, a byte view and a float form of it, and the named colour
 * constants. The packed value is the common form: MakeColor builds it from bytes, and both structs
 * convert from it and back. The names live in one macro list that is expanded with different X
 * macros, here into two sets of constants and elsewhere into the name lookup table, so a colour
 * added to the list appears in all of them.
 */
#pragma once
// Colours. TAlphaColor is a 32-bit ARGB value ($AARRGGBB; in memory the bytes are B, G, R, A).
// TAlphaColorF holds four floats R, G, B, A in that order (it is handed to GL as float[4]).
// The named colours are the standard web colours, fully opaque; claNull is transparent zero.

#include <cstdint>
#include <string_view>

namespace fmx {

using TAlphaColor = std::uint32_t;

// Alpha goes in the top byte and blue in the lowest, and leaving alpha out gives an opaque colour:
// MakeColor(0xFF, 0x63, 0x47) is 0xFFFF6347, the value of claTomato.
constexpr TAlphaColor MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 0xFF)
{
    // Each byte is widened to the unsigned 32-bit type before its shift. Left alone it would be
    // promoted to signed int, where 0xFF shifted by 24 reaches the sign bit.
    return (TAlphaColor(a) << 24) | (TAlphaColor(r) << 16) | (TAlphaColor(g) << 8) | TAlphaColor(b);
}

// Byte view of a TAlphaColor in memory order.
struct TAlphaColorRec {
    // The order of these fields is the layout: it matches the bytes of a packed colour on a
    // little-endian machine, lowest byte first. Reordering them would break code that overlays the
    // struct on pixel memory.
    std::uint8_t B = 0;
    std::uint8_t G = 0;
    std::uint8_t R = 0;
    std::uint8_t A = 0;

    constexpr TAlphaColorRec() = default;
    // The narrowing casts keep just the low eight bits after each shift, so no masks are needed.
    // 0x80FF6347 gives B 0x47, G 0x63, R 0xFF and A 0x80. Being explicit, it keeps a plain integer
    // from turning into a record unnoticed.
    constexpr explicit TAlphaColorRec(TAlphaColor c)
        : B(std::uint8_t(c)), G(std::uint8_t(c >> 8)), R(std::uint8_t(c >> 16)), A(std::uint8_t(c >> 24))
    {
    }
    // The exact inverse of the constructor above, as no bits are lost either way.
    constexpr TAlphaColor Color() const { return MakeColor(R, G, B, A); }
};

struct TAlphaColorF {
    // The channels may lie outside 0..1, since nothing here limits them; clamping happens in
    // ToAlphaColor.
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    // Gives transparent black, with alpha 0, whereas the constructor below makes an opaque colour
    // when alpha is left out.
    constexpr TAlphaColorF() = default;
    constexpr TAlphaColorF(float r, float g, float b, float a = 1) : R(r), G(g), B(b), A(a) {}
    // Each channel divided by 255.
    static constexpr TAlphaColorF Create(TAlphaColor c)
    {
        // Alpha needs no mask because the shift by 24 leaves just its eight bits. 0x80FF6347 gives
        // R 1.0, G 99/255 (about 0.388), B 71/255 (about 0.278) and A 128/255 (about 0.502).
        // ToAlphaColor rounds these back to the same bytes.
        return {float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                float(c >> 24) / 255.0f};
    }
    // Each channel clamped to 0..1, times 255, rounded to the nearest byte (NaN gives 0).
    TAlphaColor ToAlphaColor() const;
    // Compares the floats exactly, with no tolerance, so colours that round to the same bytes can
    // still differ, and a colour with a NaN channel is not equal even to itself.
    constexpr bool operator==(const TAlphaColorF&) const = default;
};

// Code that treats these structs as raw bytes or as float[4] needs them free of padding and extra
// members; a change of size stops the build here.
static_assert(sizeof(TAlphaColorRec) == 4 && sizeof(TAlphaColorF) == 16);

// The named colours: TAlphaColors::Tomato and claTomato name the same value.
// clang-format off
#define FMX_NAMED_COLORS(X)                                                                       \
    X(Aliceblue, 0xFFF0F8FF) X(Antiquewhite, 0xFFFAEBD7) X(Aqua, 0xFF00FFFF) X(Aquamarine, 0xFF7FFFD4) \
    X(Azure, 0xFFF0FFFF) X(Beige, 0xFFF5F5DC) X(Bisque, 0xFFFFE4C4) X(Black, 0xFF000000)            \
    X(Blanchedalmond, 0xFFFFEBCD) X(Blue, 0xFF0000FF) X(Blueviolet, 0xFF8A2BE2) X(Brown, 0xFFA52A2A) \
    X(Burlywood, 0xFFDEB887) X(Cadetblue, 0xFF5F9EA0) X(Chartreuse, 0xFF7FFF00) X(Chocolate, 0xFFD2691E) \
    X(Coral, 0xFFFF7F50) X(Cornflowerblue, 0xFF6495ED) X(Cornsilk, 0xFFFFF8DC) X(Crimson, 0xFFDC143C) \
    X(Cyan, 0xFF00FFFF) X(Darkblue, 0xFF00008B) X(Darkcyan, 0xFF008B8B) X(Darkgoldenrod, 0xFFB8860B) \
    X(Darkgray, 0xFFA9A9A9) X(Darkgreen, 0xFF006400) X(Darkgrey, 0xFFA9A9A9) X(Darkkhaki, 0xFFBDB76B) \
    X(Darkmagenta, 0xFF8B008B) X(Darkolivegreen, 0xFF556B2F) X(Darkorange, 0xFFFF8C00)              \
    X(Darkorchid, 0xFF9932CC) X(Darkred, 0xFF8B0000) X(Darksalmon, 0xFFE9967A)                      \
    X(Darkseagreen, 0xFF8FBC8F) X(Darkslateblue, 0xFF483D8B) X(Darkslategray, 0xFF2F4F4F)           \
    X(Darkslategrey, 0xFF2F4F4F) X(Darkturquoise, 0xFF00CED1) X(Darkviolet, 0xFF9400D3)             \
    X(Deeppink, 0xFFFF1493) X(Deepskyblue, 0xFF00BFFF) X(Dimgray, 0xFF696969) X(Dimgrey, 0xFF696969) \
    X(Dodgerblue, 0xFF1E90FF) X(Firebrick, 0xFFB22222) X(Floralwhite, 0xFFFFFAF0)                   \
    X(Forestgreen, 0xFF228B22) X(Fuchsia, 0xFFFF00FF) X(Gainsboro, 0xFFDCDCDC)                      \
    X(Ghostwhite, 0xFFF8F8FF) X(Gold, 0xFFFFD700) X(Goldenrod, 0xFFDAA520) X(Gray, 0xFF808080)      \
    X(Green, 0xFF008000) X(Greenyellow, 0xFFADFF2F) X(Grey, 0xFF808080) X(Honeydew, 0xFFF0FFF0)     \
    X(Hotpink, 0xFFFF69B4) X(Indianred, 0xFFCD5C5C) X(Indigo, 0xFF4B0082) X(Ivory, 0xFFFFFFF0)      \
    X(Khaki, 0xFFF0E68C) X(Lavender, 0xFFE6E6FA) X(Lavenderblush, 0xFFFFF0F5) X(Lawngreen, 0xFF7CFC00) \
    X(Lemonchiffon, 0xFFFFFACD) X(Lightblue, 0xFFADD8E6) X(Lightcoral, 0xFFF08080)                  \
    X(Lightcyan, 0xFFE0FFFF) X(Lightgoldenrodyellow, 0xFFFAFAD2) X(Lightgray, 0xFFD3D3D3)           \
    X(Lightgreen, 0xFF90EE90) X(Lightgrey, 0xFFD3D3D3) X(Lightpink, 0xFFFFB6C1)                     \
    X(Lightsalmon, 0xFFFFA07A) X(Lightseagreen, 0xFF20B2AA) X(Lightskyblue, 0xFF87CEFA)             \
    X(Lightslategray, 0xFF778899) X(Lightslategrey, 0xFF778899) X(Lightsteelblue, 0xFFB0C4DE)       \
    X(Lightyellow, 0xFFFFFFE0) X(Lime, 0xFF00FF00) X(Limegreen, 0xFF32CD32) X(Linen, 0xFFFAF0E6)    \
    X(Magenta, 0xFFFF00FF) X(Maroon, 0xFF800000) X(Mediumaquamarine, 0xFF66CDAA)                    \
    X(Mediumblue, 0xFF0000CD) X(Mediumorchid, 0xFFBA55D3) X(Mediumpurple, 0xFF9370DB)               \
    X(Mediumseagreen, 0xFF3CB371) X(Mediumslateblue, 0xFF7B68EE) X(Mediumspringgreen, 0xFF00FA9A)   \
    X(Mediumturquoise, 0xFF48D1CC) X(Mediumvioletred, 0xFFC71585) X(Midnightblue, 0xFF191970)       \
    X(Mintcream, 0xFFF5FFFA) X(Mistyrose, 0xFFFFE4E1) X(Moccasin, 0xFFFFE4B5)                       \
    X(Navajowhite, 0xFFFFDEAD) X(Navy, 0xFF000080) X(Oldlace, 0xFFFDF5E6) X(Olive, 0xFF808000)      \
    X(Olivedrab, 0xFF6B8E23) X(Orange, 0xFFFFA500) X(Orangered, 0xFFFF4500) X(Orchid, 0xFFDA70D6)   \
    X(Palegoldenrod, 0xFFEEE8AA) X(Palegreen, 0xFF98FB98) X(Paleturquoise, 0xFFAFEEEE)              \
    X(Palevioletred, 0xFFDB7093) X(Papayawhip, 0xFFFFEFD5) X(Peachpuff, 0xFFFFDAB9) X(Peru, 0xFFCD853F) \
    X(Pink, 0xFFFFC0CB) X(Plum, 0xFFDDA0DD) X(Powderblue, 0xFFB0E0E6) X(Purple, 0xFF800080)         \
    X(Red, 0xFFFF0000) X(Rosybrown, 0xFFBC8F8F) X(Royalblue, 0xFF4169E1) X(Saddlebrown, 0xFF8B4513) \
    X(Salmon, 0xFFFA8072) X(Sandybrown, 0xFFF4A460) X(Seagreen, 0xFF2E8B57) X(Seashell, 0xFFFFF5EE) \
    X(Sienna, 0xFFA0522D) X(Silver, 0xFFC0C0C0) X(Skyblue, 0xFF87CEEB) X(Slateblue, 0xFF6A5ACD)     \
    X(Slategray, 0xFF708090) X(Slategrey, 0xFF708090) X(Snow, 0xFFFFFAFA) X(Springgreen, 0xFF00FF7F) \
    X(Steelblue, 0xFF4682B4) X(Tan, 0xFFD2B48C) X(Teal, 0xFF008080) X(Thistle, 0xFFD8BFD8)          \
    X(Tomato, 0xFFFF6347) X(Turquoise, 0xFF40E0D0) X(Violet, 0xFFEE82EE) X(Wheat, 0xFFF5DEB3)       \
    X(White, 0xFFFFFFFF) X(Whitesmoke, 0xFFF5F5F5) X(Yellow, 0xFFFFFF00) X(Yellowgreen, 0xFF9ACD32) \
    X(Null, 0x00000000)
// clang-format on

namespace TAlphaColors {
// The short names stay inside this namespace, so common words such as Red or Tan do not spill into
// fmx.
#define FMX_DEFINE_COLOR(Name, Value) inline constexpr TAlphaColor Name = Value;
FMX_NAMED_COLORS(FMX_DEFINE_COLOR)
#undef FMX_DEFINE_COLOR
} // namespace TAlphaColors

// Pastes the cla prefix onto each name, which is what lets these constants sit directly in fmx.
// The macro name can be used again because the earlier definition was removed with #undef.
#define FMX_DEFINE_COLOR(Name, Value) inline constexpr TAlphaColor cla##Name = Value;
FMX_NAMED_COLORS(FMX_DEFINE_COLOR)
#undef FMX_DEFINE_COLOR

// The colour of a name ("Tomato", "tomato", "claTomato"); false when unknown.
bool TryNameToAlphaColor(std::string_view name, TAlphaColor& color);
// The name of a named colour ("Tomato"); empty when the value has no name.
std::string_view AlphaColorToName(TAlphaColor color);

} // namespace fmx
