#pragma once
// Number text that never depends on the locale: "." is the decimal point, no digit grouping
// unless asked for, and the same rounding on every machine.
//
// General form (FloatToStr): up to 15 significant digits of the value as a double, trailing
// zeros dropped, no "." for integral values; exponent form "d.dddE[-]x" (no "+", no leading
// exponent zeros) below 1E-4 and from 1E15 on. Fixed forms round half away from zero on the
// exact decimal value and never write "-" for a value that rounds to zero.
// Non-finite values are written "NAN", "INF" and "-INF" and read back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fmx {

// Characters the general and exponent forms need at most (sign, 17 digits, ".", "E-324").
inline constexpr std::size_t FloatTextCapacity = 32;

// General form into buffer[0..FloatTextCapacity); returns the end of the text (no NUL).
char* FloatToText(char* buffer, double value, int precision = 15) noexcept;
std::string FloatToStr(double value, int precision = 15);
void AppendFloat(std::string& out, double value, int precision = 15);

// Exactly `decimals` (0..60) decimals, at least one integer digit; thousands separated by ","
// when asked for. "0.0000000" and "%.2f" are this form.
std::string FloatToFixed(double value, int decimals, bool thousands = false);
void AppendFixed(std::string& out, double value, int decimals, bool thousands = false);

// Exponent form "-d.dddE+ddd": `precision` significant digits, at least `exponentDigits`
// exponent digits, the exponent's sign always written.
std::string FloatToExponent(double value, int precision = 15, int exponentDigits = 3);
void AppendExponent(std::string& out, double value, int precision = 15, int exponentDigits = 3);

// A pattern of digit placeholders: "0" is a digit always written, "#" one written when
// significant, "." the decimal point, "," anywhere in the integer part asks for thousands
// separators; text in quotes and any other character is copied. A ";" starts a section for
// negative values (written without sign). "0.0000000", "0.0000", "#,##0.00", "0.###".
std::string FormatFloat(std::string_view pattern, double value);
void AppendFormatFloat(std::string& out, std::string_view pattern, double value);

std::string IntToStr(std::int64_t value);
void AppendInt(std::string& out, std::int64_t value);
// Upper-case hexadecimal, padded with zeros to at least `digits` (at most 32) digits.
std::string IntToHex(std::uint64_t value, int digits = 1);
// The value of one hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// The digits of value in base 10 or 16 (upper case), padded with zeros to at least `minDigits`.
void AppendUnsigned(std::string& out, std::uint64_t value, int base, int minDigits);

// Parsing. Blanks around the text are allowed; the whole rest must be the number.
// Floats: optional sign, digits with an optional "." and exponent, or NAN/INF/-INF.
// A value out of the target's range fails; one too small for it reads as 0.
bool TryStrToFloat(std::string_view text, double& value) noexcept;
bool TryStrToFloat(std::string_view text, float& value) noexcept;
// Raise EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue) noexcept;

// Integers: optional sign, decimal digits, or hexadecimal after "$" or "0x". Out of range fails.
bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept;
bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept;
bool TryStrToUInt64(std::string_view text, std::uint64_t& value) noexcept;
// Raise EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue) noexcept;
std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept;

// The tuple text that forms keep points and quaternions in: "(", the values in the general
// form joined by ",", then ")": "(1.5,-2,0.25,1)".
std::string NumberTupleToText(std::span<const double> values);
// Reads a tuple text. The text is cut into pieces at each ",", "(" and ")"; the first piece
// (what comes before the "(") is skipped and each further one gives the next value. Reading
// stops at the first piece that is no number, or when `values` is full: the values read up
// to then are stored, the rest of `values` is left as it was. Answers how many were read.
std::size_t ReadNumberTuple(std::string_view text, std::span<double> values);

// Float to integer conversions that are defined for every input: NaN, infinity and values out
// of the 64-bit range raise EInvalidOp instead of being undefined behaviour.
// Round takes ties to even (2.5 -> 2, 3.5 -> 4); Trunc cuts toward zero.
std::int64_t Round(double value);
std::int64_t Trunc(double value);
std::int64_t Floor(double value);
std::int64_t Ceil(double value);

// |a - b| <= epsilon; an epsilon of 0 stands for a tolerance relative to the smaller
// magnitude, max(min(|a|, |b|) * 1E-12, 1E-12).
bool SameValue(double a, double b, double epsilon = 0) noexcept;

} // namespace fmx
