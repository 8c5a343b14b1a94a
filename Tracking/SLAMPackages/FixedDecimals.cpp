/*
 * Splits the float's bits into an integer times a power of two, scales that by a million in 64-bit
 * integers, then writes digits and point. Values whose scaled form could overflow go to snprintf
 * instead.
 */
#include "Tracking/SLAMPackages/FixedDecimals.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace VRIX
{
size_t FormatFixed6(float value, char out[64])
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t exponent = (bits >> 23) & 0xFF, fraction = bits & 0x7FFFFF;
    // The value is m x 2^e exactly.
    const uint64_t m = exponent == 0 ? fraction : (fraction | 0x800000u);
    const int32_t e = exponent == 0 ? -149 : int32_t(exponent) - 150;
    if (exponent == 0xFF || e > 18)
    {
        const int length = std::snprintf(out, 64, "%f", double(value));
        return length > 0 && length < 64 ? size_t(length) : 0;
    }
    // value x 10^6, rounded half to even.
    uint64_t scaled;
    // Here m is below 2^24 and e at most 18, so the product stays below 2^62.
    if (e >= 0)
        scaled = (m << e) * 1000000u;
    else
    {
        const uint64_t n = m * 1000000u;  // below 2^44
        const int32_t shift = -e;
        if (shift >= 64)
            scaled = 0;
        else
        {
            uint64_t q = n >> shift;
            const uint64_t rest = n & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
            // A tie goes to the even neighbour: 0.0078125 scales to 7812.5 and prints as 0.007812.
            if (rest > half || (rest == half && (q & 1) != 0))
                ++q;
            scaled = q;
        }
    }
    char digits[32];
    size_t count = 0;
    uint64_t whole = scaled / 1000000u;
    uint32_t decimals = uint32_t(scaled % 1000000u);
    do
    {
        digits[count++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    size_t length = 0;
    // Taken from the sign bit, so negative zero prints as -0.000000.
    if ((bits >> 31) != 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    out[length++] = '.';
    for (int32_t i = 5; i >= 0; --i)
    {
        out[length + size_t(i)] = char('0' + decimals % 10);
        decimals /= 10;
    }
    return length + 6;
}
}
