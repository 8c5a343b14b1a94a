#pragma once
#include <cmath>
#include <limits>

// Float helpers shared by the math and geometry code. Everything is single
// precision; nothing here guards a division, so infinities and NaNs pass through.

const float kPI = 3.14159265358979323846f;      // 3.1415927
const float kTwoPI = 6.2831855f;
const float kHalfPI = 1.5707964f;
const float kDeg2Rad = kPI / 180.0f;
const float kRad2Deg = 180.0f / kPI;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline float Abs(float v)
{
    return std::fabs(v);
}

inline float Sqrt(float v)
{
    return std::sqrt(v);
}

inline float Sign(float v)
{
    return v < 0.0f ? -1.0f : 1.0f;
}

inline float FloatMin(float a, float b)
{
    return a < b ? a : b;
}

inline float FloatMax(float a, float b)
{
    return a > b ? a : b;
}

inline float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The same for a stored setting read from a file: NaN, which fails both
// comparisons and passes Clamp, becomes lo.
inline float ClampedOrLow(float v, float lo, float hi)
{
    return v >= lo ? (v > hi ? hi : v) : lo;
}

inline float Clamp01(float v)
{
    return Clamp(v, 0.0f, 1.0f);
}

inline float Lerp(float from, float to, float t)
{
    return from + (to - from) * t;
}

inline float Deg2Rad(float degrees)
{
    return degrees * kDeg2Rad;
}

inline float Rad2Deg(float radians)
{
    return radians * kRad2Deg;
}

inline bool IsFinite(float v)
{
    return std::isfinite(v);
}

inline bool CompareApproximately(float a, float b, float epsilon = 0.00001f)
{
    return std::fabs(a - b) <= epsilon;
}
