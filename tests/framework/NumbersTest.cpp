/*
 * Pins down the text forms of numbers and the parsers that read them back. Most checks are rows of
 * a table: a parameterised test runs once for each row, and the row's name becomes part of the
 * test's name. Formatting to text rounds ties away from zero, whereas Round to an integer takes
 * ties to the even neighbour, so the two must not share a rounding rule. The remaining tests cover
 * round trips, range limits and the errors raised for bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "Fmx.Exceptions.h"
#include "Fmx.Numbers.h"

using namespace fmx;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct GeneralCase {
    // Ends up in the generated test name, so it must be unique in its table and made of letters
    // and digits.
    const char* Name;
    double Value;
    const char* Text;
};
// gtest finds this by argument type and uses it to show the parameter; otherwise it would dump the
// bytes of the struct.
void PrintTo(const GeneralCase& value, std::ostream* os)
{
    *os << value.Name;
}

class GeneralForm : public ::testing::TestWithParam<GeneralCase> {};

// Relies on the default precision, so changing that default would break the rows that need all
// fifteen digits.
TEST_P(GeneralForm, WritesFifteenSignificantDigits)
{
    EXPECT_EQ(FloatToStr(GetParam().Value), GetParam().Text);
}

// The rows sit on the borders of the two forms. 999999999999999 has exponent 14 and stays fixed,
// while 1e15 needs an exponent; at the small end 0.0001 stays fixed and 0.00001 does not. The form
// is settled after rounding: 1e15 - 0.25 is 999999999999999.75, rounds up to sixteen digits and so
// appears as 1E15. 562949953421312.5 is an exact tie that rounding to even would leave at ...312.
INSTANTIATE_TEST_SUITE_P(
    Numbers, GeneralForm,
    ::testing::Values(GeneralCase{"SingleWidened", double(0.1f), "0.100000001490116"},
                      GeneralCase{"DoubleTenth", 0.1, "0.1"},
                      GeneralCase{"NegativeExponent", -4.37113882867379E-8, "-4.37113882867379E-8"},
                      GeneralCase{"CosineOfHalfPiSingle", double(std::cos(float(M_PI / 2))), "-4.37113882867379E-8"},
                      GeneralCase{"Integer", 100, "100"}, GeneralCase{"One", 1.0, "1"}, GeneralCase{"Zero", 0.0, "0"},
                      GeneralCase{"NegativeZero", -0.0, "0"}, GeneralCase{"NegativeInteger", -2, "-2"},
                      GeneralCase{"Quarter", 0.25, "0.25"}, GeneralCase{"Third", 1.0 / 3, "0.333333333333333"},
                      GeneralCase{"TwoThirdsRoundsUp", 2.0 / 3, "0.666666666666667"},
                      GeneralCase{"LargestFixed", 999999999999999.0, "999999999999999"},
                      GeneralCase{"FirstExponentAbove", 1e15, "1E15"}, GeneralCase{"LargeExponent", 1e20, "1E20"},
                      GeneralCase{"SmallestFixed", 0.0001, "0.0001"},
                      GeneralCase{"FirstExponentBelow", 0.00001, "1E-5"},
                      GeneralCase{"ExponentWithFraction", -1.5e-7, "-1.5E-7"},
                      GeneralCase{"SingleMax", double(std::numeric_limits<float>::max()), "3.40282346638529E38"},
                      GeneralCase{"TieRoundsAwayFromZero", 562949953421312.5, "562949953421313"},
                      GeneralCase{"CarryChangesForm", 1e15 - 0.25, "1E15"},
                      GeneralCase{"CarryChangesExponent", 0.9999999999999999, "1"}, GeneralCase{"NaN", kNaN, "NAN"},
                      GeneralCase{"Infinity", kInf, "INF"}, GeneralCase{"NegativeInfinity", -kInf, "-INF"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct PatternCase {
    const char* Name;
    // Zeros are digits that must appear, # marks optional ones, quotes enclose literal text, and a
    // semicolon starts the section for negative values.
    const char* Pattern;
    double Value;
    const char* Text;
};
void PrintTo(const PatternCase& value, std::ostream* os)
{
    *os << value.Name;
}

class FixedPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FixedPattern, FormatsValue)
{
    EXPECT_EQ(FormatFloat(GetParam().Pattern, GetParam().Value), GetParam().Text);
}

// Values such as 0.125, 0.25 and 0.00390625 are exact in binary, so these are true ties:
// 0.00390625 at seven decimals lies midway between 0.0039062 and 0.0039063 and takes the latter.
// 0.03124999 is just under a tie and must stay down. The sign depends on the rounded result, so
// -0.00000001 at seven decimals prints no minus. In the negative section the parentheses stand in
// place of the sign.
INSTANTIATE_TEST_SUITE_P(Numbers, FixedPattern,
                         ::testing::Values(PatternCase{"One", "0.0000000", 1, "1.0000000"},
                                           PatternCase{"NegativeQuarter", "0.0000000", -0.25, "-0.2500000"},
                                           PatternCase{"Colour", "0.0000", 0.75, "0.7500"},
                                           PatternCase{"SingleTenth", "0.0000000", double(0.1f), "0.1000000"},
                                           PatternCase{"ExactTieAwayFromZero", "0.0000000", 0.00390625, "0.0039063"},
                                           PatternCase{"NegativeExactTie", "0.0000", -0.03125, "-0.0313"},
                                           PatternCase{"NearTieBelowStaysDown", "0.0000", 0.03124999, "0.0312"},
                                           PatternCase{"TieBelowEvenGoesUp", "0.00", 0.125, "0.13"},
                                           PatternCase{"TieAboveEvenStays", "0.00", 0.375, "0.38"},
                                           PatternCase{"TieWithOddLowerNeighbour", "0.0", 0.25, "0.3"},
                                           PatternCase{"RoundsToZeroHasNoSign", "0.0000000", -0.00000001, "0.0000000"},
                                           PatternCase{"CarryIntoIntegerPart", "0.0000", 9.99995, "10.0000"},
                                           PatternCase{"IntegerOnlyTie", "0", 2.5, "3"},
                                           PatternCase{"Huge", "0.00", 1e20, "100000000000000000000.00"},
                                           PatternCase{"Thousands", "#,##0.00", 1234567.5, "1,234,567.50"},
                                           PatternCase{"OptionalDecimals", "0.###", 1.5, "1.5"},
                                           PatternCase{"OptionalDecimalsDropPoint", "0.###", 2, "2"},
                                           PatternCase{"Literals", "'x='0.0' m'", 1.25, "x=1.3 m"},
                                           PatternCase{"NegativeSection", "0.0;(0.0)", -1.5, "(1.5)"},
                                           PatternCase{"NaN", "0.0000", kNaN, "NAN"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Numbers, TiesRoundAwayFromZeroAtAnyPrecision)
{
    EXPECT_EQ(FloatToStr(0.125, 2), "0.13");
    EXPECT_EQ(FloatToStr(0.375, 2), "0.38");
    EXPECT_EQ(FloatToStr(-0.125, 2), "-0.13");
    // Rounding to one digit gives 30, whose exponent 1 is not below the precision 1, so the
    // exponent form is used.
    EXPECT_EQ(FloatToStr(25, 1), "3E1");
    EXPECT_EQ(FloatToStr(35, 1), "4E1");
    EXPECT_EQ(FloatToStr(9.5, 1), "1E1");
    // This is an exact integer of sixteen digits whose last one is 5, so cutting to fifteen is a
    // tie. Rounding to even would keep ...262 here, while the next value gives ...264 under either
    // rule.
    EXPECT_EQ(FloatToStr(1125899906842625.0, 15), "1.12589990684263E15");
    EXPECT_EQ(FloatToStr(1125899906842635.0, 15), "1.12589990684264E15");
}

TEST(Numbers, ExponentForm)
{
    // Without further arguments there are fifteen significant digits and an exponent of at least
    // three digits, always signed.
    EXPECT_EQ(FloatToExponent(1.5), "1.50000000000000E+000");
    EXPECT_EQ(FloatToExponent(-12345.0, 3), "-1.23E+004");
    EXPECT_EQ(FloatToExponent(0.0, 3), "0.00E+000");
    // The last argument is a minimum width for the exponent: asking for one digit still writes all
    // of -300.
    EXPECT_EQ(FloatToExponent(2.5e-300, 2, 1), "2.5E-300");
}

struct FloatParseCase {
    const char* Name;
    const char* Text;
    // When false, the parser must refuse the text and Value is not looked at.
    bool Ok;
    double Value;
};
void PrintTo(const FloatParseCase& value, std::ostream* os)
{
    *os << value.Name;
}

class FloatParse : public ::testing::TestWithParam<FloatParseCase> {};

TEST_P(FloatParse, ReadsWithPointOnly)
{
    const auto& c = GetParam();
    // A value that no row expects, so a parser that reports success without storing a result is
    // caught.
    double value = -123;
    ASSERT_EQ(TryStrToFloat(c.Text, value), c.Ok);
    if (!c.Ok)
        return;
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.Value)) {
        EXPECT_TRUE(std::isnan(value));
    } else {
        EXPECT_EQ(value, c.Value);
    }
}

// Range errors are not symmetrical: 1e-400 is accepted as zero, but 1e400 is refused rather than
// turned into infinity. Blanks in front and behind are allowed, though blanks alone are not a
// number. Hexadecimal text is refused here, while the integer parser below accepts it.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FloatParse,
    ::testing::Values(FloatParseCase{"Plain", "1.5", true, 1.5},
                      FloatParseCase{"BlanksAndExponent", "  -2.5e3 ", true, -2500},
                      FloatParseCase{"PlusSign", "+7", true, 7}, FloatParseCase{"NoIntegerDigits", ".5", true, 0.5},
                      FloatParseCase{"TrailingPoint", "1.", true, 1},
                      FloatParseCase{"ExponentForm", "-4.37113882867379E-8", true, -4.37113882867379E-8},
                      FloatParseCase{"UnderflowIsZero", "1e-400", true, 0}, FloatParseCase{"NaN", "NAN", true, kNaN},
                      FloatParseCase{"NegativeInfinity", "-INF", true, -kInf},
                      FloatParseCase{"CommaIsNoPoint", "1,5", false, 0}, FloatParseCase{"Empty", "", false, 0},
                      FloatParseCase{"Blank", "   ", false, 0}, FloatParseCase{"Word", "abc", false, 0},
                      FloatParseCase{"OpenExponent", "1e", false, 0}, FloatParseCase{"Hexadecimal", "0x10", false, 0},
                      FloatParseCase{"DoubleSign", "--1", false, 0}, FloatParseCase{"TrailingText", "1.5x", false, 0},
                      FloatParseCase{"Overflow", "1e400", false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Numbers, SingleParseFailsOutsideSingleRange)
{
    float value = 0;
    EXPECT_FALSE(TryStrToFloat("1e39", value));
    // These fifteen digits lie slightly above the largest single, yet they are its own general
    // form and must round back to it. A plain comparison against the maximum before narrowing
    // would refuse them.
    ASSERT_TRUE(TryStrToFloat("3.40282346638529E38", value));
    EXPECT_EQ(value, std::numeric_limits<float>::max());
    ASSERT_TRUE(TryStrToFloat("1e-50", value));
    EXPECT_EQ(value, 0.0f);
}

TEST(Numbers, EverySingleSurvivesTheGeneralForm)
{
    // The fixed seed repeats the same singles on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values spread the samples over all exponents, including
        // the subnormal range.
        const std::uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f))
            continue;
        const std::string text = FloatToStr(f);
        float back = 0;
        ASSERT_TRUE(TryStrToFloat(text, back)) << text;
        // Compares bits, which is stricter than ==. Nine significant digits are enough to tell
        // singles apart, so the fifteen of the general form suffice.
        ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    }
}

struct IntParseCase {
    const char* Name;
    const char* Text;
    bool Ok;
    std::int32_t Value;
};
void PrintTo(const IntParseCase& value, std::ostream* os)
{
    *os << value.Name;
}

class IntParse : public ::testing::TestWithParam<IntParseCase> {};

TEST_P(IntParse, ReadsThirtyTwoBits)
{
    std::int32_t value = -1;
    ASSERT_EQ(TryStrToInt(GetParam().Text, value), GetParam().Ok);
    if (GetParam().Ok) {
        EXPECT_EQ(value, GetParam().Value);
    }
}

// -2147483648 is valid though its magnitude does not fit a positive 32-bit integer, so the sign
// has to be considered before the range is judged. The same digits without the minus are refused.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IntParse,
    ::testing::Values(IntParseCase{"Plain", "42", true, 42}, IntParseCase{"LeadingBlank", " -7", true, -7},
                      IntParseCase{"Dollar", "$FF", true, 255}, IntParseCase{"ZeroX", "0x10", true, 16},
                      IntParseCase{"Minimum", "-2147483648", true, INT32_MIN},
                      IntParseCase{"AboveMaximum", "2147483648", false, 0}, IntParseCase{"Fraction", "1.0", false, 0},
                      IntParseCase{"Empty", "", false, 0}, IntParseCase{"TrailingText", "12a", false, 0},
                      IntParseCase{"DoubleSign", "--1", false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Numbers, RaisingParsersNameTheText)
{
    try {
        StrToFloat("1,5");
        FAIL();
    } catch (const EConvertError& e) {
        // The message quotes the rejected text unchanged, so callers can show it directly.
        EXPECT_STREQ(e.what(), "'1,5' is not a valid floating point value");
    }
    EXPECT_THROW(StrToInt("x"), EConvertError);
    EXPECT_EQ(StrToIntDef("x", 9), 9);
    std::int64_t big = 0;
    EXPECT_TRUE(TryStrToInt64("-9223372036854775808", big));
    EXPECT_EQ(big, INT64_MIN);
}

TEST(Numbers, FloatToIntegerIsGuarded)
{
    // Ties go to the even neighbour here: 2.5 gives 2 and 3.5 gives 4, unlike the text forms,
    // where the pattern "0" turns 2.5 into 3.
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(3.5), 4);
    EXPECT_EQ(Round(-2.5), -2);
    EXPECT_EQ(Round(2.6), 3);
    EXPECT_EQ(Trunc(-2.7), -2);
    EXPECT_EQ(Floor(-2.5), -3);
    EXPECT_EQ(Ceil(2.1), 3);
    // Converting NaN, infinity or an out-of-range value to an integer is undefined in C++, so the
    // functions must raise before they convert. 1e19 is finite but above the 64-bit maximum of
    // about 9.22e18.
    EXPECT_THROW(Round(kNaN), EInvalidOp);
    EXPECT_THROW(Trunc(kInf), EInvalidOp);
    EXPECT_THROW(Ceil(1e19), EInvalidOp);
}

TEST(Numbers, IntegerText)
{
    // Negating this value overflows 64 bits, so the digits cannot be made by simply flipping the
    // sign first.
    EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(IntToHex(0xABCu, 8), "00000ABC");
}

} // namespace
