#pragma once
#include <limits>
#include <type_traits>

namespace orvex::platform
{
// A floating-point value converted to an integer type toward zero, as a cast
// does, but defined for every input: NaN gives 0 and a value beyond the
// type's range its nearest end. Converting those with a cast is undefined
// (and on this processor gives the type's smallest value), so any float that
// comes from stored or downloaded data, or is computed from it, becomes an
// integer through this.
template<class Int, class Float>
constexpr Int SaturatingCast(Float value)
{
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    const double v = static_cast<double>(value);
    if (!(v == v))
        return 0;
    // Both ends are powers of two (or 0) or, as doubles, round up to one: a
    // value at or beyond them does not fit.
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lowest)
        return std::numeric_limits<Int>::min();
    if (v >= highest)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}
}
