#pragma once
#include "Runtime/Math/Vector3.h"

// Plane as four floats: normal x, y, z, then d. The signed distance of p is
// n.p + d; a point is inside (on the kept side) when it is >= 0. Frustum planes
// therefore point inwards.
struct Plane
{
    Vector3f normal;
    float distance;

    constexpr Plane() : normal(), distance(0.0f) {}
    constexpr Plane(float a, float b, float c, float d) : normal(a, b, c), distance(d) {}
    constexpr Plane(const Vector3f& n, float d) : normal(n), distance(d) {}

    const Vector3f& GetNormal() const { return normal; }
    float GetDistanceToPoint(const Vector3f& p) const { return Dot(normal, p) + distance; }

    // Plane through p with the (unit) normal n.
    void SetNormalAndPosition(const Vector3f& n, const Vector3f& p)
    {
        normal = n;
        distance = -Dot(n, p);
    }
    // Plane through three points, normal along (b - a) x (c - a).
    void Set3Points(const Vector3f& a, const Vector3f& b, const Vector3f& c)
    {
        normal = Normalize(Cross(b - a, c - a));
        distance = -Dot(normal, a);
    }
    // Scales normal and d so the normal has unit length.
    void NormalizeRobust()
    {
        const float invMag = 1.0f / Magnitude(normal);
        normal *= invMag;
        distance *= invMag;
    }
};

static_assert(sizeof(Plane) == 16, "planes are four packed floats");
