// Number text: the framework's readers (single numbers and tuples), and JSON numbers against
// them.
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Json.h"

namespace {

// NaN compares unequal even to itself, so a plain == would report two NaN readings as a mismatch;
// 0 and -0 pass as equal.
bool Same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    double value = 0;
    const bool isFloat = fmx::TryStrToFloat(text, value);
    // NaN must stay out: back != value would hold for it even after a faithful round trip.
    if (isFloat && std::isfinite(value)) {
        // Seventeen digits name every double exactly.
        char buffer[fmx::FloatTextCapacity];
        double back = 0;
        // FloatToText returns the end of what it wrote, so subtracting buffer gives the length.
        if (!fmx::TryStrToFloat(std::string_view(buffer, fmx::FloatToText(buffer, value, 17) - buffer), back) ||
            back != value)
            std::abort();
        fmx::FloatToFixed(value, 7);
        fmx::FloatToExponent(value);
        fmx::FormatFloat("#,##0.00", value);
    }
    float single = 0;
    fmx::TryStrToFloat(text, single);
    fmx::StrToFloatDef(text, 0);

    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    // Only the number has to survive the round trip, not its spelling.
    if (fmx::TryStrToInt(text, i32) && fmx::StrToInt(fmx::IntToStr(i32)) != i32)
        std::abort();
    if (fmx::TryStrToInt64(text, i64) && fmx::StrToInt64(fmx::IntToStr(i64)) != i64)
        std::abort();
    fmx::TryStrToUInt64(text, u64);
    double tuple[4] = {};
    // The count read becomes the span's length, so it must not exceed the four elements of tuple.
    fmx::NumberTupleToText(std::span<const double>(tuple, fmx::ReadNumberTuple(text, tuple)));

    // A text JSON reads as one number has the value the plain reader gives it.
    if (size < 1024) {
        try {
            // The brackets turn the text into array content: "1,2" parses as two items, which the
            // Count() test below leaves out.
            const zorvane::TJSONTree tree = zorvane::ParseJSON("[" + std::string(text) + "]");
            const zorvane::TJSONValue root = tree.Root();
            if (root.Count() == 1 && root.Item(0).IsNumber() && isFloat && !Same(root.Item(0).AsDouble(), value))
                std::abort();
        } catch (const zorvane::EJSONParseError&) {
        }
    }
    return 0;
}
