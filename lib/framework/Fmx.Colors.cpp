#include "Fmx.Colors.h"

#include <cmath>

namespace fmx {

namespace {

struct TColorName
{
    std::string_view Name;
    TAlphaColor Color;
};

constexpr TColorName ColorNames[] = {
#define FMX_COLOR_NAME(Name, Value) {#Name, Value},
    FMX_NAMED_COLORS(FMX_COLOR_NAME)
#undef FMX_COLOR_NAME
};

std::uint8_t ChannelToByte(float c)
{
    if (!(c > 0))
        return 0; // also NaN
    if (c >= 1)
        return 255;
    return std::uint8_t(std::lround(c * 255.0f));
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

TAlphaColor TAlphaColorF::ToAlphaColor() const
{
    return MakeColor(ChannelToByte(R), ChannelToByte(G), ChannelToByte(B), ChannelToByte(A));
}

bool TryNameToAlphaColor(std::string_view name, TAlphaColor& color)
{
    if (name.size() > 3 && SameTextAscii(name.substr(0, 3), "cla"))
        name.remove_prefix(3);
    for (const TColorName& entry : ColorNames) {
        if (SameTextAscii(entry.Name, name)) {
            color = entry.Color;
            return true;
        }
    }
    return false;
}

std::string_view AlphaColorToName(TAlphaColor color)
{
    for (const TColorName& entry : ColorNames)
        if (entry.Color == color)
            return entry.Name;
    return {};
}

} // namespace fmx
