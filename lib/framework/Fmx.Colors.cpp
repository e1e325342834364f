/*
 * Converts float colours to packed bytes and looks named colours up in both directions, by linear
 * search through a table generated from the header's colour list.
 */
#include "Fmx.Colors.h"

#include <cmath>

#include "Fmx.Collections.h"

namespace fmx {

namespace {

struct TColorName {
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
    // Halves round away from zero: 0.5 gives 127.5, hence 128.
    return std::uint8_t(std::lround(c * 255.0f));
}

} // namespace

TAlphaColor TAlphaColorF::ToAlphaColor() const
{
    return MakeColor(ChannelToByte(R), ChannelToByte(G), ChannelToByte(B), ChannelToByte(A));
}

bool TryNameToAlphaColor(std::string_view name, TAlphaColor& color)
{
    if (name.size() > 3 && SameText(name.substr(0, 3), "cla"))
        name.remove_prefix(3);
    for (const TColorName& entry : ColorNames) {
        if (SameText(entry.Name, name)) {
            color = entry.Color;
            return true;
        }
    }
    return false;
}

std::string_view AlphaColorToName(TAlphaColor color)
{
    // The first match wins where names share a value: 0xFF00FFFF gives "Aqua", as Cyan comes later
    // in the list.
    for (const TColorName& entry : ColorNames)
        if (entry.Color == color)
            return entry.Name;
    return {};
}

} // namespace fmx
