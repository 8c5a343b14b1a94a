/*
 * Converts between floats and fixed-point integers and computes reciprocals, inverse square roots,
 * integer roots, sines and cosines. The reciprocal and inverse-root functions settle zero and sign
 * first, then hand a non-zero magnitude to a template that takes a table seed, scales it by the
 * operand's leading-zero count and refines it with Newton steps in 128 bits. Sine and cosine fold
 * the angle into one quadrant and read a shared quarter-wave table.
 */
#include "Tracking/Image/Core/FixedPoint.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace VRIX
{
namespace
{
// The magnitude of x x 2^n from the float's bits in a register of T's width
// (shift counts modulo the width, as the hardware takes them), signed.
template<class T>
T FloatBitsToFixed(int32_t fractionBits, float value)
{
    using U = std::make_unsigned_t<T>;
    constexpr int32_t kBits = static_cast<int32_t>(sizeof(T) * 8);
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const U mantissa = static_cast<U>((bits & 0x7FFFFFu) | 0x800000u);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    // The float is mantissa x 2^(exponent - 150), so multiplying by 2^fractionBits leaves this
    // right shift. For 1.5 in Q16: 150 - 16 - 127 = 7, and 0xC00000 >> 7 = 98304 = 1.5 x 65536.
    const int32_t shift = 150 - fractionBits - exponent;
    U magnitude = 0;
    if (shift >= 32)
        magnitude = 0;
    else if (shift >= 1)
        magnitude = mantissa >> shift;
    else
        magnitude = static_cast<U>(mantissa << ((-shift) & (kBits - 1)));
    // Negating after the shift is what makes negative values truncate toward zero.
    return static_cast<T>((bits & 0x80000000u) != 0 ? static_cast<U>(U{0} - magnitude) : magnitude);
}

int32_t LeadingZeros(uint64_t value, int32_t bits)
{
    // __builtin_clzll is undefined for 0, so callers must rule that out first.
    return __builtin_clzll(value) - (64 - bits);
}

// One seeding for both widths: Fraction is 16 or 32, the tables hold the
// rule's value for the normalised operand 2 + k/4.
template<int Fraction>
struct Seeds
{
    static constexpr int64_t kReciprocal16[8] = {32768, 29127, 26214, 23831, 21845, 20164, 18724, 17476};
    static constexpr int64_t kInvSqrt16[8] = {46340, 43690, 41448, 39519, 37837, 36352, 35030, 33842};
    static constexpr int64_t kReciprocal32[8] = {2147483648, 1908874353, 1717986918, 1561806289,
                                                 1431655765, 1321528398, 1227133513, 1145324612};
    static constexpr int64_t kInvSqrt32[8] = {3037000499, 2863311530, 2716375826, 2589962728,
                                              2479700524, 2382419201, 2295756587, 2217911574};
    static int64_t reciprocal(int32_t k) { return Fraction == 16 ? kReciprocal16[k] : kReciprocal32[k]; }
    static int64_t invSqrt(int32_t k) { return Fraction == 16 ? kInvSqrt16[k] : kInvSqrt32[k]; }
};

// The three bits after the leading one of a non-zero magnitude of Bits bits.
int32_t SeedIndex(uint64_t magnitude, int32_t zeros, int32_t bits)
{
    // Shifts the leading one to bit 63, keeps the top four bits and masks that one off. 3.0 in Q16
    // (0x30000) begins 1100 in binary, giving index 4, the entry for 2 + 4/4 = 3.
    return static_cast<int32_t>(((magnitude << (zeros + 64 - bits)) >> 60) & 7u);
}

template<int Fraction>
__int128 ReciprocalMagnitude(uint64_t magnitude, int steps)
{
    constexpr int32_t kBits = Fraction * 2;
    const int32_t zeros = LeadingZeros(magnitude, kBits);
    // For 3.0 in Q16, zeros is 14 and the seed 21845; this shift by 2 and the right shift by 16 -
    // 14 cancel, leaving 21845, about 1/3.
    __int128 x = static_cast<__int128>(Seeds<Fraction>::reciprocal(SeedIndex(magnitude, zeros, kBits))) << 2;
    const int32_t d = zeros - Fraction;
    if (d > 0)
        x <<= d;
    else
        x >>= Fraction - zeros;
    // Newton's x(2 - ax). The seed is at most about 1/8 too large, and each step squares the
    // relative error: 1/8, 1/64, 1/4096, apart from truncation.
    const __int128 two = static_cast<__int128>(2) << Fraction;
    for (int step = 0; step < steps; ++step)
        x = (x * (two - ((static_cast<__int128>(magnitude) * x) >> Fraction))) >> Fraction;
    return x;
}

// 1 / a on |a| with the sign applied last, saturated; the largest value for 0.
template<class T, int Fraction>
T SignedReciprocal(T a, int steps)
{
    using U = std::make_unsigned_t<T>;
    constexpr T kLargest = std::numeric_limits<T>::max();
    if (a == 0)
        return kLargest;
    const U magnitude = a < 0 ? static_cast<U>(U{0} - static_cast<U>(a)) : static_cast<U>(a);
    __int128 x = ReciprocalMagnitude<Fraction>(magnitude, steps);
    // Tiny operands overflow T: a = 1 in Q16 gives 2^32. Clamping before the sign is applied
    // bounds negative results at -kLargest.
    if (x > kLargest)
        x = kLargest;
    return static_cast<T>(a < 0 ? -x : x);
}

template<int Fraction>
__int128 InvSqrtMagnitude(uint64_t magnitude, int maxSteps, int64_t tolerance)
{
    constexpr int32_t kBits = Fraction * 2;
    const int32_t zeros = LeadingZeros(magnitude, kBits);
    __int128 x = static_cast<__int128>(Seeds<Fraction>::invSqrt(SeedIndex(magnitude, zeros, kBits))) << 1;
    const int32_t d = zeros - Fraction;
    if (d > 0)
        x <<= (d & 1) + (d >> 1);
    else
        x >>= (Fraction - zeros) >> 1;
    // An odd d leaves a factor of sqrt(2) to settle, done with entry 0, which is 1/sqrt(2). For
    // 4.0 in Q16, d is -3: 92680 >> 1 = 46340, then 46340 x 46340 >> 16 = 32766, close to 0.5.
    if ((d & 1) != 0)
        x = (x * Seeds<Fraction>::invSqrt(0)) >> Fraction;
    const __int128 one = static_cast<__int128>(1) << Fraction;
    const __int128 three = static_cast<__int128>(3) << Fraction;
    for (int step = 0; step < maxSteps; ++step)
    {
        const __int128 g = (((static_cast<__int128>(magnitude) * x) >> Fraction) * x) >> Fraction;
        if (g >= one - tolerance && g <= one + tolerance - 1)
            break;
        x = ((x >> 1) * (three - g)) >> Fraction;
    }
    return x;
}
}

int32_t FloatToFixed(int32_t fractionBits, float value)
{
    return FloatBitsToFixed<int32_t>(fractionBits, value);
}

int16_t FloatToFixed16(int32_t fractionBits, float value)
{
    return static_cast<int16_t>(FloatBitsToFixed<int32_t>(fractionBits, value));
}

int64_t FloatToFixed64(int32_t fractionBits, float value)
{
    return FloatBitsToFixed<int64_t>(fractionBits, value);
}

float FixedToFloat(int32_t fractionBits, int32_t value)
{
    // Zero has no leading one to normalise, and __builtin_clz is undefined for it.
    if (value == 0)
        return 0.0f;
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    const int32_t zeros = __builtin_clz(magnitude);
    // Moves the leading one to bit 23 and masks it off, as the float format implies it. 98304 in
    // Q16 has 15 leading zeros: exponent 127 + 31 - 16 - 15 = 127, fraction 0x400000, hence 1.5.
    const uint32_t mantissa = (zeros < 8 ? magnitude >> (8 - zeros) : magnitude << (zeros - 8)) & 0x7FFFFFu;
    const uint32_t exponent = static_cast<uint32_t>(127 + 31 - fractionBits - zeros) & 0xFFu;
    const uint32_t bits = (value < 0 ? 0x80000000u : 0u) | (exponent << 23) | mantissa;
    float result = 0;
    std::memcpy(&result, &bits, 4);
    return result;
}

int32_t FixedReciprocal(int32_t a)
{
    return SignedReciprocal<int32_t, 16>(a, 2);
}

int64_t FixedReciprocal64(int64_t a)
{
    return SignedReciprocal<int64_t, 32>(a, 4);
}

int32_t FixedInvSqrt(int32_t a)
{
    if (a == 0)
        return INT32_MAX;
    if (a < 0)
        return 0;
    // Returned exactly; the iteration would accept its starting value of 65533 as close enough.
    if (a == 0x10000)
        return 0x10000;
    __int128 x = InvSqrtMagnitude<16>(static_cast<uint32_t>(a), 4, 66);
    return static_cast<int32_t>(x > INT32_MAX ? INT32_MAX : x);
}

int64_t FixedInvSqrt64(int64_t a)
{
    if (a == 0)
        return INT64_MAX;
    if (a < 0)
        return 0;
    if (a == (int64_t{1} << 32))
        return a;
    __int128 x = InvSqrtMagnitude<32>(static_cast<uint64_t>(a), 5, 42950);
    return static_cast<int64_t>(x > INT64_MAX ? INT64_MAX : x);
}

uint32_t IntegerSqrt(uint32_t a)
{
    // Digit by digit: one result bit per pair of operand bits.
    uint32_t remainder = a, result = 0, bit = 1u << 30;
    while (bit > remainder)
        bit >>= 2;
    while (bit != 0)
    {
        if (remainder >= result + bit)
        {
            remainder -= result + bit;
            result = (result >> 1) + bit;
        }
        else
            result >>= 1;
        bit >>= 2;
    }
    return result;
}

namespace
{
struct SineTable
{
    uint16_t values[4096];
    SineTable()
    {
        // The last entry, i = 4095, truncates to 65535, so the values fit 16 bits.
        const double step = (3.14159265358979323846 / 2) / 4096;
        for (int i = 0; i < 4096; ++i)
            values[i] = static_cast<uint16_t>(static_cast<int>(std::sin(i * step) * 65536));
    }
};

const uint16_t* Sines()
{
    static const SineTable table;
    return table.values;
}
}

void FixedSinCos(int32_t angle, int32_t* sine, int32_t* cosine)
{
    const uint16_t* S = Sines();
    const int64_t magnitude = angle < 0 ? -static_cast<int64_t>(angle) : angle;
    const int64_t b = magnitude % 411775;
    int quadrant = 0;
    int64_t r = b;
    if (b < 102944)
        quadrant = 0, r = b;
    else if (b < 205887)
        quadrant = 1, r = 205887 - b;
    else if (b > 308830)
        quadrant = 3, r = 411775 - b;
    else
        quadrant = 2, r = b - 205887;
    int64_t f = (r * 41722) >> 16;
    // r can reach 102943, which scales to 65536; uncapped, h would be 4096, one past the table.
    if (f > 65535)
        f = 65535;
    const int32_t h = static_cast<int32_t>(f >> 4), q = static_cast<int32_t>(f & 15);
    const int32_t next = h == 4095 ? S[h] : S[h + 1];
    int32_t s = S[h] + (((next - S[h]) * q) >> 4);
    // cos x = sin(pi/2 - x), read at the mirrored index and extended with the slope below it; for
    // m < 2 that slope is taken as 0. Angle 0 gives 65535, not 65536; angle 51472, about pi/4,
    // gives sine 46340 and cosine 46341.
    const int32_t m = 4095 - h;
    const int32_t before = m < 2 ? S[m] : S[m - 1];
    int32_t c = S[m] - (((before - S[m]) * (16 - q)) >> 4);
    if (quadrant >= 2)
        s = -s;
    if (quadrant == 1 || quadrant == 2)
        c = -c;
    if (angle < 0)
        s = -s;
    if (sine != nullptr)
        *sine = s;
    if (cosine != nullptr)
        *cosine = c;
}

int32_t FixedSin(int32_t angle)
{
    int32_t s = 0;
    FixedSinCos(angle, &s, nullptr);
    return s;
}

int32_t FixedCos(int32_t angle)
{
    int32_t c = 0;
    FixedSinCos(angle, nullptr, &c);
    return c;
}
}
