#pragma once
#include <cstdint>

// Fixed point as the trackers use it: Qn is a signed integer holding
// value x 2^n (Q16 in 32 bits, Q32 in 64). Stateless, apart from the sine
// table built once on first use (thread-safe).
namespace VRIX
{
// 0.5 in Q16.
inline constexpr int32_t kFixedHalf = 32768;

// value x 2^fractionBits truncated toward zero, from the float's bits (0 when
// too small to show; beyond the range the bits wrap).
int32_t FloatToFixed(int32_t fractionBits, float value);
// The same computed in 32 bits, the low 16 bits kept.
int16_t FloatToFixed16(int32_t fractionBits, float value);
// The same in 64 bits.
int64_t FloatToFixed64(int32_t fractionBits, float value);
// value / 2^fractionBits; the bits below the float's 24-bit mantissa are
// dropped (toward zero).
float FixedToFloat(int32_t fractionBits, int32_t value);

// 1 / a: a seed from the three bits after a's leading one, scaled by its
// exponent, then Newton steps on |a| (sign last). The largest value for 0;
// results beyond the format saturate.
int32_t FixedReciprocal(int32_t a);    // Q16, two steps
int64_t FixedReciprocal64(int64_t a);  // Q32, four steps
// 1 / sqrt(a) for a > 0 by the same seeding, Newton steps until a x^2 is
// within about 1e-3 (Q16, at most 4 steps) or 1e-5 (Q32, at most 5). The
// largest value for 0; 0 for a negative operand.
int32_t FixedInvSqrt(int32_t a);
int64_t FixedInvSqrt64(int64_t a);
// floor(sqrt(a)) (for a Q16 operand the result is Q8).
uint32_t IntegerSqrt(uint32_t a);

// Q16 sine and cosine of a Q16 angle in radians, from a 4096-entry quarter
// table with linear interpolation.
void FixedSinCos(int32_t angle, int32_t* sine, int32_t* cosine);
int32_t FixedSin(int32_t angle);
int32_t FixedCos(int32_t angle);
}
