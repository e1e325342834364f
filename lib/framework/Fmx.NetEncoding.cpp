/*
 * Converts text to and from its URL form byte by byte, without shared state; decoding an encoded
 * text gives back the original bytes.
 */
#include "Fmx.NetEncoding.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Numbers.h"

namespace fmx {

namespace {

bool IsUnreserved(unsigned char c) noexcept
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // "+" and "%" must stay out of this set: the decoder gives both a special meaning.
    return std::string_view("!$'()*-._@").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string URLEncode(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that bytes from 0x80 up cannot give a negative index into Digits: 0xC3
        // becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            result += ch;
        } else if (c == ' ') {
            result += '+';
        } else {
            result += '%';
            result += Digits[c >> 4];
            result += Digits[c & 15];
        }
    }
    return result;
}

std::string URLDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            result += ' ';
        } else if (c != '%') {
            result += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            // The bounds test covers both digits; a text ending in "%4" gives -1 and raises below.
            const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
            if (low < 0)
                throw EConvertError(Format("Invalid URL encoded character (%s) at position %d", text.substr(i, 3),
                                           static_cast<int>(i)));
            result += static_cast<char>(high * 16 + low);
            // Skips the two digits; the loop's own ++i passes the "%".
            i += 2;
        }
    }
    return result;
}

} // namespace fmx
