#pragma once
// Small numeric helpers of the 2D physics classes.
#include <box2d/box2d.h>

#include <cmath>

#include "Runtime/Math/FloatMath.h"
#include "Runtime/Math/Vector2.h"

class Collider2D;

namespace physics2d
{
inline constexpr float kDegreesToRadians = 0.017453292f;
inline constexpr float kRadiansToDegrees = 57.29578f;
// How far a collider's shapes may reach from their body, in each axis.
inline constexpr float kFarthest = 1000000.0f;

// Below lo becomes lo, above hi becomes hi; NaN becomes lo.
using ::ClampedOrLow;

inline bool IsFinite(const b2Vec2& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

inline bool IsFinite(const Vector2f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// A signed stored value's range.
inline float ClampedSigned(float v)
{
    return ClampedOrLow(v, -1000000.0f, 1000000.0f);
}

// The collider a fixture belongs to; null for fixtures made on the world directly.
inline Collider2D* FixtureCollider(b2Fixture* fixture)
{
    return reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
}

// Velocity of the body's material point at the world point.
inline b2Vec2 VelocityAt(const b2Body& body, const b2Vec2& point)
{
    const b2Vec2 v = body.GetLinearVelocity();
    const float w = body.GetAngularVelocity();
    const b2Vec2 c = body.GetWorldCenter();
    return b2Vec2(v.x - w * (point.y - c.y), v.y + w * (point.x - c.x));
}
}  // namespace physics2d
