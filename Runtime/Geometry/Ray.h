#pragma once
#include "Runtime/Math/Vector3.h"

// Origin then direction. The direction need not be unit length: distances
// along the ray are in units of its length.
struct Ray
{
    Vector3f m_Origin;
    Vector3f m_Direction;

    constexpr Ray() : m_Origin(), m_Direction(0.0f, 0.0f, 1.0f) {}
    constexpr Ray(const Vector3f& origin, const Vector3f& direction) : m_Origin(origin), m_Direction(direction) {}

    const Vector3f& GetOrigin() const { return m_Origin; }
    const Vector3f& GetDirection() const { return m_Direction; }
    Vector3f GetPoint(float t) const { return m_Origin + m_Direction * t; }
};
