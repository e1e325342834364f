/*
 * Checks Format through two tables, one of calls with their exact text and one of calls that must
 * throw, plus a test of the error message. A row holds its call as a lambda, so differently typed
 * arguments fit one table and Format runs inside the test body, where a throw counts against that
 * row alone. The row's name becomes the test's name suffix.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"

using namespace fmx;

namespace {

struct FormatCase {
    // Must be unique within its table and hold only letters, digits or underscores, as GoogleTest
    // requires of parameter names.
    const char* Name;
    std::function<std::string()> Run;
    const char* Text;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const FormatCase& value, std::ostream* os)
{
    *os << value.Name;
}

class FormatText : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatText, Writes)
{
    EXPECT_EQ(GetParam().Run(), GetParam().Text);
}

// The rows that differ from printf matter most. 0.25 at one decimal is an exact tie and goes up to
// 0.3, where printf usually gives 0.2. The precision of %e counts significant digits, so %.3e of
// -12345 is -1.23E+004. After %0:s a plain %s continues with argument 1, which gives "b a b". A
// text precision counts bytes but drops a split character: two bytes of "f\xC3\xBCr" would cut the
// second letter, so only "f" is left. 0.1f shows its single-precision error because %g prints 15
// digits.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatText,
    ::testing::Values(
        FormatCase{"TextAndInteger", [] { return Format("cannot begin rendering scene for %s: %d", "TContext", 5); },
                   "cannot begin rendering scene for TContext: 5"},
        FormatCase{"StdString", [] { return Format("[%s]", std::string("abc")); }, "[abc]"},
        FormatCase{"Int64", [] { return Format("%d", std::numeric_limits<std::int64_t>::min()); },
                   "-9223372036854775808"},
        FormatCase{"Unsigned64", [] { return Format("%d", std::numeric_limits<std::uint64_t>::max()); },
                   "18446744073709551615"},
        FormatCase{"MinimumDigits", [] { return Format("%.3d", -5); }, "-005"},
        FormatCase{"Widths", [] { return Format("%5d|%-5d|", 42, 42); }, "   42|42   |"},
        FormatCase{"StarWidth", [] { return Format("%*d", 4, 7); }, "   7"},
        FormatCase{"Hex", [] { return Format("%x", 255); }, "FF"},
        FormatCase{"HexOfNegative32", [] { return Format("%x", -1); }, "FFFFFFFF"},
        FormatCase{"HexOfNegative64", [] { return Format("%x", std::int64_t(-1)); }, "FFFFFFFFFFFFFFFF"},
        FormatCase{"HexDigits", [] { return Format("$%.8x", 0xFF0000FFu); }, "$FF0000FF"},
        FormatCase{"UnsignedOfNegative", [] { return Format("%u", -1); }, "4294967295"},
        FormatCase{"FixedDefault", [] { return Format("%f", 2.5); }, "2.50"},
        FormatCase{"FixedTie", [] { return Format("%.1f", 0.25); }, "0.3"},
        FormatCase{"FixedNoNegativeZero", [] { return Format("%.0f", -0.4); }, "0"},
        FormatCase{"Number", [] { return Format("elapsed time %n ms", 1234567.891); }, "elapsed time 1,234,567.89 ms"},
        FormatCase{"NumberOfSingle", [] { return Format("vec2(%n, %n)", 1.0f, 0.5f); }, "vec2(1.00, 0.50)"},
        FormatCase{"Exponent", [] { return Format("%e", 1.5); }, "1.50000000000000E+000"},
        FormatCase{"ExponentPrecision", [] { return Format("%.3e", -12345.0); }, "-1.23E+004"},
        FormatCase{"General", [] { return Format("%g", 0.1f); }, "0.100000001490116"},
        FormatCase{"Char", [] { return Format("%s%s", 'a', "b"); }, "ab"},
        FormatCase{"TextPrecision", [] { return Format("%.2s", "abcdef"); }, "ab"},
        FormatCase{"TextPrecisionKeepsUtf8Whole", [] { return Format("%.2s", "f\xC3\xBCr"); }, "f"},
        FormatCase{"Index", [] { return Format("%1:s %0:s %s", "a", "b"); }, "b a b"},
        FormatCase{"Percent", [] { return Format("100%%"); }, "100%"},
        FormatCase{"UpperCaseType", [] { return Format("%S=%D", "x", 1); }, "x=1"},
        FormatCase{"Pointer", [] { return Format("%p", reinterpret_cast<const int*>(0x1234)); }, "0000000000001234"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct BadCase {
    const char* Name;
    std::function<std::string()> Run;
};
void PrintTo(const BadCase& value, std::ostream* os)
{
    *os << value.Name;
}

class FormatMismatch : public ::testing::TestWithParam<BadCase> {};

TEST_P(FormatMismatch, RaisesConvertError)
{
    // An exception of an unrelated type fails the row just as no exception does.
    EXPECT_THROW(GetParam().Run(), EConvertError);
}

INSTANTIATE_TEST_SUITE_P(Format, FormatMismatch,
                         ::testing::Values(BadCase{"TextForInteger", [] { return Format("%d", "x"); }},
                                           BadCase{"IntegerForText", [] { return Format("%s", 5); }},
                                           BadCase{"IntegerForFloat", [] { return Format("%f", 1); }},
                                           BadCase{"FloatForInteger", [] { return Format("%d", 1.0); }},
                                           BadCase{"FloatForHex", [] { return Format("%x", 1.0); }},
                                           BadCase{"TextForNumber", [] { return Format("%n", "1"); }},
                                           BadCase{"MissingArgument", [] { return Format("%d %d", 1); }},
                                           BadCase{"UnknownType", [] { return Format("%k", 1); }},
                                           BadCase{"DanglingPercent", [] { return Format("abc%"); }},
                                           BadCase{"StarNeedsInteger", [] { return Format("%*d", "4", 7); }}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Format, MismatchMessageQuotesTheFormat)
{
    try {
        Format("value %d", "text");
        // Reached only when Format returns normally.
        FAIL();
    } catch (const Exception& e) {
        // The catch is by base class, so the class name is what proves the concrete type.
        EXPECT_STREQ(e.ClassName(), "EConvertError");
        // The message quotes the format as passed in, without the offending argument's value.
        EXPECT_EQ(e.Message(), "Format 'value %d' invalid or incompatible with argument");
    }
}

} // namespace
