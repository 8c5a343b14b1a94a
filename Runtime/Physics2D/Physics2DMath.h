#pragma once
// Small numeric helpers of the 2D physics classes.
#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/Math/Vector2.h"

namespace physics2d
{
inline constexpr float kDegreesToRadians = 0.017453292f;
inline constexpr float kRadiansToDegrees = 57.29578f;

// Below lo becomes lo, above hi becomes hi; NaN becomes lo.
inline float ClampedOrLow(float v, float lo, float hi)
{
    return v >= lo ? (v > hi ? hi : v) : lo;
}

inline bool IsFinite(const b2Vec2& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

inline bool IsFinite(const Vector2f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}
}  // namespace physics2d
