#pragma once
// The key codes of key events: virtual keys, which name a key whatever the keyboard's layout
// puts on it (the character it typed travels beside the code). Letters and digits are their
// upper-case ASCII codes. A key without a code of its own comes as 0 with its character.

#include <cstdint>

namespace fmx {

using TKeyCode = std::uint16_t;

inline constexpr TKeyCode vkBack = 8;
inline constexpr TKeyCode vkTab = 9;
inline constexpr TKeyCode vkReturn = 13;
inline constexpr TKeyCode vkShift = 16;
inline constexpr TKeyCode vkControl = 17;
inline constexpr TKeyCode vkMenu = 18;
inline constexpr TKeyCode vkPause = 19;
inline constexpr TKeyCode vkCapital = 20;
inline constexpr TKeyCode vkEscape = 27;
inline constexpr TKeyCode vkSpace = 32;
inline constexpr TKeyCode vkPrior = 33;
inline constexpr TKeyCode vkNext = 34;
inline constexpr TKeyCode vkEnd = 35;
inline constexpr TKeyCode vkHome = 36;
inline constexpr TKeyCode vkLeft = 37;
inline constexpr TKeyCode vkUp = 38;
inline constexpr TKeyCode vkRight = 39;
inline constexpr TKeyCode vkDown = 40;
inline constexpr TKeyCode vkInsert = 45;
inline constexpr TKeyCode vkDelete = 46;
inline constexpr TKeyCode vk0 = 48;
inline constexpr TKeyCode vk9 = 57;
inline constexpr TKeyCode vkA = 65;
inline constexpr TKeyCode vkZ = 90;
inline constexpr TKeyCode vkNumpad0 = 96;
inline constexpr TKeyCode vkNumpad9 = 105;
inline constexpr TKeyCode vkMultiply = 106;
inline constexpr TKeyCode vkAdd = 107;
inline constexpr TKeyCode vkSubtract = 109;
inline constexpr TKeyCode vkDecimal = 110;
inline constexpr TKeyCode vkDivide = 111;
inline constexpr TKeyCode vkF1 = 112;
inline constexpr TKeyCode vkF12 = 123;

} // namespace fmx
