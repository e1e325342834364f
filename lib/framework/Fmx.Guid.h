#pragma once
// GUIDs: random creation and the text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case
// hexadecimal; D1, D2 and D3 read as numbers, D4 as eight bytes in order).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace fmx {

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::uint8_t D4[8] = {};

    static constexpr TGUID Empty() { return {}; }
    // A random (version 4) GUID.
    static TGUID NewGuid();
    bool IsEmpty() const { return *this == TGUID(); }
    std::string ToString() const;
    bool operator==(const TGUID&) const = default;
    auto operator<=>(const TGUID&) const = default;
};

static_assert(sizeof(TGUID) == 16);

std::string GUIDToString(const TGUID& guid);
// Raises EConvertError "'<text>' is not a valid GUID value" for anything but the braced form.
TGUID StringToGUID(std::string_view text);
bool TryStringToGUID(std::string_view text, TGUID& guid);

} // namespace fmx

template <>
struct std::hash<fmx::TGUID> {
    std::size_t operator()(const fmx::TGUID& g) const noexcept
    {
        std::uint64_t a = (std::uint64_t(g.D1) << 32) | (std::uint64_t(g.D2) << 16) | g.D3;
        std::uint64_t b = 0;
        for (std::uint8_t byte : g.D4)
            b = (b << 8) | byte;
        return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};
