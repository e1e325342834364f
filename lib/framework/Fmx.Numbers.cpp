#include "Fmx.Numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Fmx.Collections.h"
#include "Fmx.Exceptions.h"

namespace fmx {

namespace {

constexpr const char* SIntegerValue = "integer value";

// |value| rounded to `count` significant digits, half away from zero on the exact value.
struct TDecimal {
    char Digits[24];  // '0'..'9', no terminator
    int Count = 0;    // significant digits kept (trailing zeros included)
    int Exponent = 0; // value = 0.d1d2... * 10^(Exponent + 1), i.e. d1 stands for 10^Exponent
};

bool IsIntegral(double a) noexcept
{
    return std::isfinite(a) && std::floor(a) == a;
}

// |a| (finite, >= 0) as m * 2^e with an odd m; false for zero.
bool OddMantissa(double a, std::uint64_t& m, int& e) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const int biased = static_cast<int>(bits >> 52) & 0x7FF;
    m = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0)
        m |= std::uint64_t{1} << 52;
    if (m == 0)
        return false;
    e = (biased != 0 ? biased : 1) - 1075;
    const int zeros = std::countr_zero(m);
    m >>= zeros;
    e += zeros;
    return true;
}

// True when |a| (finite, >= 0) lies exactly halfway between its two neighbours with
// `decimals` (>= 0) decimals and the lower neighbour is the even one, which is where to_chars
// (ties to even) leaves it although the rule here is away from zero.
// With N = a * 2^(decimals+1): a * 10^decimals = N * 5^decimals / 2, a tie exactly when N is an
// odd integer; the lower neighbour floor(N * 5^decimals / 2) is even when N * 5^decimals, and
// so N (5^k = 1 mod 4), is 1 mod 4. With a = m * 2^e (m odd), N is an odd integer exactly when
// e = -(decimals + 1), and N is then m.
bool IsTieRoundedDown(double a, int decimals) noexcept
{
    std::uint64_t m = 0;
    int e = 0;
    return OddMantissa(a, m, e) && e == -(decimals + 1) && (m & 3) == 1;
}

// Adds one unit in the last place of digits[0..count); returns true on carry out of the first.
bool IncrementDigits(char* digits, int count) noexcept
{
    for (int i = count - 1; i >= 0; --i) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

constexpr std::uint64_t Pow10Table[] = {1ull,
                                        10ull,
                                        100ull,
                                        1000ull,
                                        10000ull,
                                        100000ull,
                                        1000000ull,
                                        10000000ull,
                                        100000000ull,
                                        1000000000ull,
                                        10000000000ull,
                                        100000000000ull,
                                        1000000000000ull,
                                        10000000000000ull,
                                        100000000000000ull,
                                        1000000000000000ull,
                                        10000000000000000ull,
                                        100000000000000000ull,
                                        1000000000000000000ull,
                                        10000000000000000000ull};

using TUInt128 = unsigned __int128;

constexpr char DigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                              "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                              "8081828384858687888990919293949596979899";

// The `count` decimal digits of q (< 10^count), leading zeros included, into out[0..count).
void WriteDigits(std::uint64_t q, int count, char* out) noexcept
{
    // Eight digits at a time in 32 bits: the divisions by constants stay cheap.
    while (count > 8) {
        auto low = static_cast<std::uint32_t>(q % 100000000);
        q /= 100000000;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t pair = low % 100;
            low /= 100;
            count -= 2;
            std::memcpy(out + count, DigitPairs + 2 * pair, 2);
        }
    }
    auto rest = static_cast<std::uint32_t>(q);
    while (count >= 2) {
        const std::uint32_t pair = rest % 100;
        rest /= 100;
        count -= 2;
        std::memcpy(out + count, DigitPairs + 2 * pair, 2);
    }
    if (count == 1)
        out[0] = static_cast<char>('0' + rest);
}

// The common range by exact integer arithmetic: a = m / 2^s with a 53-bit m, so a * 10^k is
// m * 10^k / 2^s, whose quotient and remainder give the rounded digits and the exact tie
// (half away from zero) without a second conversion. Mesh files write millions of numbers
// through here, so it stays clear of library calls. Answers false outside 1E-5 <= a < 1E15 or
// for precisions it does not serve.
bool RoundSignificantExact(double a, int precision, TDecimal& out) noexcept
{
    if (!(a >= 1e-5 && a < 1e15) || precision < 1 || precision > 17)
        return false;
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const int biased = static_cast<int>(bits >> 52); // a is normal and positive here
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int s = 1075 - biased; // a = m / 2^s; 3 <= s <= 69 in this range
    // Decimal exponent D with 10^D <= a < 10^(D + 1), settled exactly.
    const auto atLeastPow10 = [&](int d) {
        if (d >= 0)
            return TUInt128(m) >= (TUInt128(Pow10Table[d]) << s);
        return TUInt128(m) * Pow10Table[-d] >= (TUInt128(1) << s);
    };
    // 2^b <= a < 2^(b+1) with b = biased - 1023: floor(b * log10(2)) (78913 / 2^18) is D or D - 1.
    int d = ((biased - 1023) * 78913) >> 18;
    if (d < 14 && atLeastPow10(d + 1))
        ++d;
    const int k = precision - 1 - d; // a * 10^k has `precision` digits before the point
    if (k < 0 || k > 19)
        return false;
    const TUInt128 n = TUInt128(m) * Pow10Table[k];
    std::uint64_t q = static_cast<std::uint64_t>(n >> s);
    if ((n >> (s - 1)) & 1) // the first bit behind the point: half or more
        ++q;
    if (q == Pow10Table[precision]) {
        q = Pow10Table[precision - 1];
        ++d;
    }
    WriteDigits(q, precision, out.Digits);
    out.Count = precision;
    out.Exponent = d;
    return true;
}

// `a` finite and > 0; precision 1..17.
void RoundSignificant(double a, int precision, TDecimal& out) noexcept
{
    if (RoundSignificantExact(a, precision, out))
        return;
    char text[40];
    auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, precision - 1);
    // text: d[.ddd]e[+-]xx
    char* e = std::find(text, r.ptr, 'e');
    out.Count = 0;
    for (char* p = text; p < e; ++p)
        if (*p != '.')
            out.Digits[out.Count++] = *p;
    const bool negativeExponent = e[1] == '-';
    int exponent = 0;
    for (const char* p = e + 2; p < r.ptr; ++p)
        exponent = exponent * 10 + (*p - '0');
    if (negativeExponent)
        exponent = -exponent;
    out.Exponent = exponent;

    // to_chars breaks exact ties to even; the run time's rule is away from zero. A tie needs
    // the exact value to end in a 5 just behind the last kept digit, so test for that exactly
    // and only when it is possible at all.
    const int decimals = precision - 1 - exponent; // decimals of the last kept digit
    bool roundedDown = false;
    if (decimals >= 0) {
        roundedDown = IsTieRoundedDown(a, decimals);
    } else if (IsIntegral(a)) {
        char exact[330];
        auto x = std::to_chars(exact, exact + sizeof exact, a, std::chars_format::fixed, 0);
        if (x.ec == std::errc()) {
            const int length = int(x.ptr - exact);
            const int behind = length - precision; // digits behind the last kept one
            if (behind > 0 && exact[precision] == '5' && (exact[precision - 1] - '0') % 2 == 0)
                roundedDown = std::all_of(exact + precision + 1, x.ptr, [](char c) { return c == '0'; });
        }
    }
    if (roundedDown) {
        if (IncrementDigits(out.Digits, out.Count)) {
            out.Digits[0] = '1';
            ++out.Exponent;
        }
    }
}

char* WriteNonFinite(char* p, double value) noexcept
{
    const char* text = std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    const std::size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

int ClampPrecision(int precision) noexcept
{
    return std::clamp(precision, 1, 17);
}

// "d[.ddd]E[sign]x" from digits[0..count): the exponent with at least `minDigits` digits and
// "+" written only when asked for.
char* WriteScientific(char* p, const char* digits, int count, int exponent, int minDigits, bool plus) noexcept
{
    *p++ = digits[0];
    if (count > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, std::size_t(count - 1));
        p += count - 1;
    }
    *p++ = 'E';
    if (exponent < 0) {
        *p++ = '-';
        exponent = -exponent;
    } else if (plus) {
        *p++ = '+';
    }
    char exponentDigits[8];
    int n = 0;
    do {
        exponentDigits[n++] = char('0' + exponent % 10);
        exponent /= 10;
    } while (exponent > 0);
    for (int i = n; i < minDigits; ++i)
        *p++ = '0';
    while (n > 0)
        *p++ = exponentDigits[--n];
    return p;
}

// The fixed text of |value| with `decimals` decimals, rounded half away from zero.
// `buffer` must hold 330 + decimals characters. Returns the end.
char* FixedAbs(char* buffer, std::size_t size, double a, int decimals) noexcept
{
    char* end = std::to_chars(buffer, buffer + size, a, std::chars_format::fixed, decimals).ptr;
    // to_chars breaks exact ties to even: move an even result below a tie up.
    if (IsTieRoundedDown(a, decimals)) {
        char* p = end - 1;
        for (;; --p) {
            if (p < buffer) {
                std::memmove(buffer + 1, buffer, std::size_t(end - buffer));
                buffer[0] = '1';
                ++end;
                break;
            }
            if (*p == '.')
                continue;
            if (*p != '9') {
                ++*p;
                break;
            }
            *p = '0';
        }
    }
    return end;
}

void AppendFixedImpl(std::string& out, double value, int decimals, bool thousands, int minIntDigits,
                     int optionalDecimals)
{
    if (!std::isfinite(value)) {
        char text[8];
        out.append(text, WriteNonFinite(text, value));
        return;
    }
    decimals = std::clamp(decimals, 0, 60);
    optionalDecimals = std::clamp(optionalDecimals, 0, 60 - decimals);
    const int total = decimals + optionalDecimals;
    char buffer[400];
    char* const digits = buffer + 1; // buffer[0] is left for the sign
    char* end = FixedAbs(digits, sizeof buffer - 1, std::fabs(value), total);
    char* point = total > 0 ? end - total - 1 : end;
    // Trim optional decimals that are zero.
    int keep = total;
    while (keep > decimals && end[-1] == '0') {
        --end;
        --keep;
    }
    if (keep == 0)
        end = point;
    const bool negative = value < 0 && !std::all_of(digits, end, [](char c) { return c == '0' || c == '.'; });
    // Integer digits: the text always has at least one; "#" patterns may drop a lone zero.
    int intDigits = int(point - digits);
    const char* intBegin = digits;
    if (minIntDigits == 0 && intDigits == 1 && digits[0] == '0') {
        intBegin = point;
        intDigits = 0;
    }
    if (!thousands && intDigits >= minIntDigits) {
        // The text as it stands: one append.
        char* begin = const_cast<char*>(intBegin);
        if (negative)
            *--begin = '-';
        out.append(begin, end);
        return;
    }
    if (negative)
        out += '-';
    const int width = std::max(intDigits, minIntDigits);
    for (int i = 0; i < width; ++i) {
        const int fromRight = width - 1 - i;
        out += i < width - intDigits ? '0' : intBegin[i - (width - intDigits)];
        if (thousands && fromRight > 0 && fromRight % 3 == 0)
            out += ',';
    }
    if (keep > 0)
        out.append(point, end);
}

// Checks the plain decimal syntax: [sign] digits [. digits] [e [sign] digits], at least one
// mantissa digit. Returns false for anything else (hex floats, "inf" spelled oddly, ...).
// `magnitude` receives the decimal exponent of the first significant digit (for underflow).
bool CheckDecimalSyntax(std::string_view s, long& magnitude, bool& allZero) noexcept
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    int mantissaDigits = 0;
    long firstSignificant = 0; // position relative to the point
    bool seenSignificant = false;
    long intDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (s[i] != '0' && !seenSignificant) {
            seenSignificant = true;
            firstSignificant = intDigits;
        }
        ++intDigits;
        ++mantissaDigits;
        ++i;
    }
    long fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++fracDigits;
            if (s[i] != '0' && !seenSignificant) {
                seenSignificant = true;
                firstSignificant = intDigits + fracDigits - 1;
            }
            ++mantissaDigits;
            ++i;
        }
    }
    if (mantissaDigits == 0)
        return false;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (exponent < 100000)
                exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (negative)
            exponent = -exponent;
    }
    if (i != s.size())
        return false;
    allZero = !seenSignificant;
    magnitude = intDigits - 1 - firstSignificant + exponent;
    return true;
}

// Texts mostly come without blanks around them: only those with one pay for the trim.
std::string_view Trimmed(std::string_view text) noexcept
{
    if (!text.empty() && static_cast<unsigned char>(text.front()) > ' ' &&
        static_cast<unsigned char>(text.back()) > ' ')
        return text;
    return TrimBlanks(text);
}

template <typename F>
bool TryParseFloat(std::string_view text, F& value) noexcept
{
    text = Trimmed(text);
    if (text.empty())
        return false;
    std::string_view body = text;
    const bool negative = body.front() == '-';
    if (body.front() == '+' || body.front() == '-')
        body.remove_prefix(1);
    if (body.empty())
        return false;
    const char first = body.front();
    if ((first < '0' || first > '9') && first != '.') {
        if (SameText(body, "NAN")) {
            value = std::numeric_limits<F>::quiet_NaN();
            return true;
        }
        if (SameText(body, "INF") || SameText(body, "INFINITY")) {
            value = negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
            return true;
        }
        return false;
    }
    // From a digit or ".", from_chars reads exactly the decimal grammar (no hex, no "inf").
    F parsed{};
    const char* last = body.data() + body.size();
    auto r = std::from_chars(body.data(), last, parsed, std::chars_format::general);
    if (r.ptr != last)
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        long magnitude = 0;
        bool allZero = false;
        if (CheckDecimalSyntax(body, magnitude, allZero) && (allZero || magnitude < 0)) {
            // Too small for the type: reads as zero, like any underflow.
            value = negative ? -F(0) : F(0);
            return true;
        }
        return false;
    }
    if (r.ec != std::errc())
        return false;
    value = negative ? -parsed : parsed;
    return true;
}

template <typename I>
bool TryParseInt(std::string_view text, I& value) noexcept
{
    text = Trimmed(text);
    if (text.empty())
        return false;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    if constexpr (std::is_signed_v<I>) {
        const std::uint64_t limit = std::uint64_t(std::numeric_limits<I>::max()) + (negative ? 1u : 0u);
        if (magnitude > limit)
            return false;
        value = negative ? I(-std::int64_t(magnitude - 1) - 1) : I(magnitude);
        if (negative && magnitude == 0)
            value = 0;
    } else {
        if (negative && magnitude != 0)
            return false;
        value = I(magnitude);
    }
    return true;
}

[[noreturn]] void RaiseConvert(std::string_view text, std::string_view what)
{
    std::string message;
    message.reserve(text.size() + what.size() + 4);
    message += '\'';
    message += text;
    message += "' is not a valid ";
    message += what;
    throw EConvertError(std::move(message));
}

std::int64_t CheckedToInt64(double value)
{
    // 2^63 is exactly representable; every double below it converts.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        throw EInvalidOp(SInvalidFloatOp);
    return static_cast<std::int64_t>(value);
}

} // namespace

char* FloatToText(char* buffer, double value, int precision) noexcept
{
    if (!std::isfinite(value))
        return WriteNonFinite(buffer, value);
    char* p = buffer;
    if (value == 0) {
        *p++ = '0';
        return p;
    }
    precision = ClampPrecision(precision);
    if (value < 0)
        *p++ = '-';
    TDecimal d;
    RoundSignificant(std::fabs(value), precision, d);
    int count = d.Count;
    while (count > 1 && d.Digits[count - 1] == '0')
        --count;
    const int exponent = d.Exponent;
    if (exponent < -4 || exponent >= precision)
        return WriteScientific(p, d.Digits, count, exponent, 1, false);
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > exponent; --i)
            *p++ = '0';
        std::memcpy(p, d.Digits, std::size_t(count));
        return p + count;
    }
    const int intDigits = exponent + 1;
    for (int i = 0; i < intDigits; ++i)
        *p++ = i < count ? d.Digits[i] : '0';
    if (count > intDigits) {
        *p++ = '.';
        std::memcpy(p, d.Digits + intDigits, std::size_t(count - intDigits));
        p += count - intDigits;
    }
    return p;
}

std::string FloatToStr(double value, int precision)
{
    char buffer[FloatTextCapacity];
    return std::string(buffer, FloatToText(buffer, value, precision));
}

void AppendFloat(std::string& out, double value, int precision)
{
    char buffer[FloatTextCapacity];
    out.append(buffer, FloatToText(buffer, value, precision));
}

std::string FloatToFixed(double value, int decimals, bool thousands)
{
    std::string out;
    AppendFixedImpl(out, value, decimals, thousands, 1, 0);
    return out;
}

void AppendFixed(std::string& out, double value, int decimals, bool thousands)
{
    AppendFixedImpl(out, value, decimals, thousands, 1, 0);
}

void AppendExponent(std::string& out, double value, int precision, int exponentDigits)
{
    char buffer[FloatTextCapacity + 8];
    char* p = buffer;
    if (!std::isfinite(value)) {
        out.append(buffer, WriteNonFinite(buffer, value));
        return;
    }
    precision = ClampPrecision(precision);
    exponentDigits = std::clamp(exponentDigits, 0, 4);
    TDecimal d;
    if (value == 0) {
        std::memset(d.Digits, '0', std::size_t(precision));
        d.Count = precision;
        d.Exponent = 0;
    } else {
        if (value < 0)
            *p++ = '-';
        RoundSignificant(std::fabs(value), precision, d);
    }
    out.append(buffer, WriteScientific(p, d.Digits, d.Count, d.Exponent, exponentDigits, true));
}

std::string FloatToExponent(double value, int precision, int exponentDigits)
{
    std::string out;
    AppendExponent(out, value, precision, exponentDigits);
    return out;
}

void AppendFormatFloat(std::string& out, std::string_view pattern, double value)
{
    // Choose the section: "positive;negative[;zero]".
    std::string_view section = pattern;
    bool signFromSection = false;
    {
        std::size_t sep = std::string_view::npos;
        char quote = 0;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const char c = pattern[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ';') {
                sep = i;
                break;
            }
        }
        if (sep != std::string_view::npos) {
            std::string_view rest = pattern.substr(sep + 1);
            const std::size_t sep2 = rest.find(';');
            std::string_view negative = rest.substr(0, sep2);
            std::string_view zero = sep2 == std::string_view::npos ? std::string_view() : rest.substr(sep2 + 1);
            section = pattern.substr(0, sep);
            if (value == 0 && !zero.empty())
                section = zero;
            else if (value < 0 && !negative.empty()) {
                section = negative;
                signFromSection = true;
            }
        }
    }
    // Split into prefix literal, number placeholders, suffix literal.
    std::string prefix, suffix;
    int minInt = 0, minDec = 0, optDec = 0;
    bool thousands = false, seenPoint = false, seenDigits = false, numberDone = false;
    char quote = 0;
    for (char c : section) {
        std::string& literal = seenDigits ? suffix : prefix;
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                literal += c;
            continue;
        }
        const bool placeholder = c == '0' || c == '#' || c == '.' || c == ',';
        if (placeholder && !numberDone) {
            seenDigits = true;
            if (c == '.') {
                seenPoint = true;
            } else if (c == ',') {
                if (!seenPoint)
                    thousands = true;
            } else if (!seenPoint) {
                if (c == '0')
                    ++minInt;
            } else if (c == '0') {
                minDec += 1 + optDec;
                optDec = 0;
            } else {
                ++optDec;
            }
            continue;
        }
        if (seenDigits)
            numberDone = true;
        if (c == '"' || c == '\'')
            quote = c;
        else
            (seenDigits ? suffix : prefix) += c;
    }
    if (!seenDigits) {
        out += prefix;
        return;
    }
    out += prefix;
    AppendFixedImpl(out, signFromSection ? std::fabs(value) : value, minDec, thousands, minInt, optDec);
    out += suffix;
}

std::string FormatFloat(std::string_view pattern, double value)
{
    std::string out;
    AppendFormatFloat(out, pattern, value);
    return out;
}

void AppendInt(std::string& out, std::int64_t value)
{
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string IntToStr(std::int64_t value)
{
    std::string out;
    AppendInt(out, value);
    return out;
}

void AppendUnsigned(std::string& out, std::uint64_t value, int base, int minDigits)
{
    char buffer[24];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, value, base).ptr;
    const int length = int(end - buffer);
    if (minDigits > length)
        out.append(std::size_t(minDigits - length), '0');
    for (char* p = buffer; p < end; ++p)
        out += (*p >= 'a' && *p <= 'f') ? char(*p - 32) : *p;
}

std::string IntToHex(std::uint64_t value, int digits)
{
    std::string out;
    AppendUnsigned(out, value, 16, std::clamp(digits, 0, 32));
    return out;
}

bool TryStrToFloat(std::string_view text, double& value) noexcept
{
    return TryParseFloat(text, value);
}

bool TryStrToFloat(std::string_view text, float& value) noexcept
{
    return TryParseFloat(text, value);
}

double StrToFloat(std::string_view text)
{
    double value = 0;
    if (!TryStrToFloat(text, value))
        RaiseConvert(text, "floating point value");
    return value;
}

double StrToFloatDef(std::string_view text, double defaultValue) noexcept
{
    double value = 0;
    return TryStrToFloat(text, value) ? value : defaultValue;
}

bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept
{
    return TryParseInt(text, value);
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept
{
    return TryParseInt(text, value);
}

bool TryStrToUInt64(std::string_view text, std::uint64_t& value) noexcept
{
    return TryParseInt(text, value);
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        RaiseConvert(text, SIntegerValue);
    return value;
}

std::int64_t StrToInt64(std::string_view text)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value))
        RaiseConvert(text, SIntegerValue);
    return value;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t defaultValue) noexcept
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : defaultValue;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept
{
    std::int64_t value = 0;
    return TryStrToInt64(text, value) ? value : defaultValue;
}

std::int64_t Round(double value)
{
    return CheckedToInt64(std::nearbyint(value));
}

std::int64_t Trunc(double value)
{
    return CheckedToInt64(std::trunc(value));
}

std::int64_t Floor(double value)
{
    return CheckedToInt64(std::floor(value));
}

std::int64_t Ceil(double value)
{
    return CheckedToInt64(std::ceil(value));
}

std::string NumberTupleToText(std::span<const double> values)
{
    std::string text = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ',';
        AppendFloat(text, values[i]);
    }
    text += ')';
    return text;
}

std::size_t ReadNumberTuple(std::string_view text, std::span<double> values)
{
    std::size_t read = 0;
    std::size_t pos = 0;
    bool first = true;
    while (read < values.size() && pos < text.size()) {
        const std::size_t end = std::min(text.find_first_of(",()", pos), text.size());
        const std::string_view piece = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            continue;
        }
        double value;
        if (!TryStrToFloat(piece, value))
            break;
        values[read++] = value;
    }
    return read;
}

bool SameValue(double a, double b, double epsilon) noexcept
{
    if (epsilon == 0)
        epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * 1E-12, 1E-12);
    return std::fabs(a - b) <= epsilon;
}

} // namespace fmx
