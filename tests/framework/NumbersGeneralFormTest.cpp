// The general form against a reference that rounds the exact decimal expansion (half away
// from zero), over random doubles and singles of every magnitude the fast path serves and
// beyond, and over every precision.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "Fmx.Numbers.h"

namespace {

std::string Reference(double value, int precision)
{
    // Zero has no nonzero digit to start from, and negative zero also compares equal here, so it
    // loses its sign.
    if (value == 0)
        return "0";
    std::string out = value < 0 ? "-" : "";
    const double a = std::fabs(value);
    // The exact expansion: every double here has at most 1100 decimals.
    static char exact[1500];
    // The buffer has room for the 309 integer digits of the largest double, the point and the 1100
    // decimals.
    const auto r = std::to_chars(exact, exact + sizeof exact, a, std::chars_format::fixed, 1100);
    std::string digits;
    int pointAt = -1;
    for (const char* p = exact; p < r.ptr; ++p) {
        if (*p == '.')
            pointAt = static_cast<int>(digits.size());
        else
            digits += *p;
    }
    const std::size_t first = digits.find_first_not_of('0');
    int exponent = pointAt - static_cast<int>(first) - 1;
    std::string kept = digits.substr(first, static_cast<std::size_t>(precision));
    while (static_cast<int>(kept.size()) < precision)
        kept += '0';
    const std::size_t next = first + static_cast<std::size_t>(precision);
    // One digit decides because the expansion is exact: a 5 or more means at least half, and a tie
    // goes away from zero.
    if (next < digits.size() && digits[next] >= '5') {
        int i = precision - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
            kept[static_cast<std::size_t>(i--)] = '0';
        if (i < 0) {
            // Every kept digit was a nine. 99999.5 at precision 5 turns 99999 into 00000, then
            // 10000 with the exponent raised from 4 to 5, which gives 1E5.
            kept.insert(kept.begin(), '1');
            kept.pop_back();
            ++exponent;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    while (kept.size() > 1 && kept.back() == '0')
        kept.pop_back();
    // Tested after rounding, since a carry can push the exponent up to the precision and so change
    // the form.
    if (exponent < -4 || exponent >= precision) {
        out += kept[0];
        if (kept.size() > 1)
            out += "." + kept.substr(1);
        return out + "E" + std::to_string(exponent);
    }
    if (exponent < 0)
        return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + kept;
    const std::size_t intDigits = static_cast<std::size_t>(exponent + 1);
    // Puts back integer zeros that the trimming removed: 100 is down to "1" here and needs three
    // integer digits.
    while (kept.size() < intDigits)
        kept += '0';
    out += kept.substr(0, intDigits);
    if (kept.size() > intDigits)
        out += "." + kept.substr(intDigits);
    return out;
}

} // namespace

TEST(NumbersGeneralFormTest, MatchesTheExactlyRoundedExpansion)
{
    std::mt19937_64 random(2024);
    // Rounded down, these give exponents -7 to 16, which lie on both sides of the fixed form's
    // limits at precision 15.
    std::uniform_real_distribution<double> exponent(-7, 17);
    std::uniform_real_distribution<double> mantissa(1, 10);
    for (int i = 0; i < 6000; ++i) {
        double value = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
        if (i % 2)
            value = static_cast<float>(value); // singles, as mesh data are
        if (i % 3 == 0)
            value = -value;
        // The cycles of 2, 3 and 17 share no factor, so each precision from 1 to 17 meets doubles
        // and singles of both signs.
        for (int precision : {15, 1 + i % 17}) {
            char buffer[fmx::FloatTextCapacity];
            const std::string text(buffer, fmx::FloatToText(buffer, value, precision));
            ASSERT_EQ(text, Reference(value, precision)) << value << " precision " << precision;
        }
    }
    // Ties go away from zero; carries move the exponent; both ends of the fast range.
    for (double value : {0.125, 2.5, 0.0001, 0.00001, 9.9999999999999995e-5, 99999.5, 999999999999999.9, 1e15,
                         double(0.1f), double(1.0f / 3), 16777216.0, 0.999999999999999944})
        for (int precision = 1; precision <= 17; ++precision) {
            char buffer[fmx::FloatTextCapacity];
            const std::string text(buffer, fmx::FloatToText(buffer, value, precision));
            EXPECT_EQ(text, Reference(value, precision)) << value << " precision " << precision;
        }
}
