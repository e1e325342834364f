#pragma once
// Type-checked formatting with the run time's format language:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// types: d (signed decimal; precision = minimum digits), u (unsigned decimal), x (upper-case
// hexadecimal), s (text; precision = maximum characters), f (fixed, 2 decimals by default),
// n (fixed with thousands separators, 2 decimals by default), e (exponent form, 15 significant
// digits by default), g (general form, 15 significant digits by default), p (pointer);
// "%%" writes "%". Width and precision may be "*" (taken from the next argument).
// The type letter is case-insensitive. An argument of the wrong kind, a missing argument or an
// unknown type raises EConvertError; nothing reaches printf.
//
//   Format("cannot begin rendering scene for %s: %d", ClassName(), code)

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace fmx {

class TFormatArg {
public:
    enum class TKind : std::uint8_t { None, Int, UInt, Float, String, Char, Pointer };

    TFormatArg() noexcept = default;

    template <typename T>
    requires std::signed_integral<T> &&(!std::same_as<T, char>)TFormatArg(T value) noexcept
        : FKind(TKind::Int), FWide(sizeof(T) > 4), FInt(value)
    {
    }

    template <typename T>
    requires std::unsigned_integral<T> &&(!std::same_as<T, bool>)&&(!std::same_as<T, char>)TFormatArg(T value) noexcept
        : FKind(TKind::UInt), FWide(sizeof(T) > 4), FUInt(value)
    {
    }

    template <typename T>
    requires std::floating_point<T> TFormatArg(T value)
    noexcept : FKind(TKind::Float), FFloat(static_cast<double>(value)) {}

    TFormatArg(char value) noexcept : FKind(TKind::Char), FChar(value) {}
    TFormatArg(const char* value) noexcept : FKind(TKind::String), FString(value ? value : "") {}
    TFormatArg(std::string_view value) noexcept : FKind(TKind::String), FString(value) {}
    TFormatArg(const std::string& value) noexcept : FKind(TKind::String), FString(value) {}

    template <typename T>
    requires(!std::same_as<std::remove_cv_t<T>, char>) TFormatArg(T* value)
    noexcept : FKind(TKind::Pointer), FPointer(reinterpret_cast<const void*>(value)) {}

    // Booleans and enumerations have no format of their own: pass a name or an ordinal.
    TFormatArg(bool) = delete;
    template <typename T>
    requires std::is_enum_v<T> TFormatArg(T)
    = delete;

    TKind Kind() const noexcept { return FKind; }
    bool Wide() const noexcept { return FWide; }
    std::int64_t AsInt() const noexcept { return FInt; }
    std::uint64_t AsUInt() const noexcept { return FUInt; }
    double AsFloat() const noexcept { return FFloat; }
    char AsChar() const noexcept { return FChar; }
    std::string_view AsString() const noexcept { return FString; }
    const void* AsPointer() const noexcept { return FPointer; }

private:
    TKind FKind = TKind::None;
    bool FWide = false;
    union {
        std::int64_t FInt = 0;
        std::uint64_t FUInt;
        double FFloat;
        char FChar;
        const void* FPointer;
    };
    std::string_view FString;
};

std::string FormatArgs(std::string_view format, std::span<const TFormatArg> args);
void AppendFormatArgs(std::string& out, std::string_view format, std::span<const TFormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args)
{
    const TFormatArg list[sizeof...(Args) + 1] = {TFormatArg(args)..., TFormatArg()};
    return FormatArgs(format, std::span<const TFormatArg>(list, sizeof...(Args)));
}

template <typename... Args>
void AppendFormat(std::string& out, std::string_view format, const Args&... args)
{
    const TFormatArg list[sizeof...(Args) + 1] = {TFormatArg(args)..., TFormatArg()};
    AppendFormatArgs(out, format, std::span<const TFormatArg>(list, sizeof...(Args)));
}

} // namespace fmx
