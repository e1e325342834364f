/*
 * Turns floating-point points and rectangles into integer ones. Each coordinate is rounded or
 * truncated in double and then goes through SaturateToInt32, which does the range checks.
 */
#include "Fmx.Types.h"

#include <cmath>
#include <limits>

namespace fmx {

std::int32_t SaturateToInt32(double value) noexcept
{
    // NaN would fail both range tests below and reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (value >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

TPoint TPointF::Round() const
{
    return {SaturateToInt32(std::round(double(X))), SaturateToInt32(std::round(double(Y)))};
}

TPoint TPointF::Truncate() const
{
    // Drops the fraction toward zero: -1.7 gives -1, where Round gives -2.
    return {SaturateToInt32(double(X)), SaturateToInt32(double(Y))};
}

TRect TRectF::Ceiling() const
{
    // {0.5, -0.5, 1.2, 2} becomes {0, -1, 2, 2}.
    return {SaturateToInt32(std::floor(double(Left))), SaturateToInt32(std::floor(double(Top))),
            SaturateToInt32(std::ceil(double(Right))), SaturateToInt32(std::ceil(double(Bottom)))};
}

TRect TRectF::Round() const
{
    return {SaturateToInt32(std::round(double(Left))), SaturateToInt32(std::round(double(Top))),
            SaturateToInt32(std::round(double(Right))), SaturateToInt32(std::round(double(Bottom)))};
}

} // namespace fmx
