#pragma once
#include <cmath>

#include "Runtime/Galvrin/GalvrinMath.h"

// Vector and quaternion arithmetic on float4 (quaternions x, y, z, w) and
// xform, shared by the skeleton, motion and muscle code.
namespace galvrin
{
constexpr float kPi = 3.14159265358979323846f;

inline float4 Cross(const float4& a, const float4& b)
{
    return float4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

inline float4 Add3(const float4& a, const float4& b)
{
    return float4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f};
}

inline float4 Subtract3(const float4& a, const float4& b)
{
    return float4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}

inline float4 Scale3(const float4& a, float k)
{
    return float4{a.x * k, a.y * k, a.z * k, 0.0f};
}

inline float Dot3(const float4& a, const float4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline float Length3(const float4& a)
{
    return std::sqrt(Dot3(a, a));
}

// The direction of a, or the zero vector for a zero one.
inline float4 Normalize3(const float4& a)
{
    const float l = Length3(a);
    return l > 0.0f ? Scale3(a, 1.0f / l) : float4{};
}

// Lane by lane: v times s, and v over s (0 where s is 0: a zero scale has no
// inverse).
inline float4 MultiplyLanes(const float4& v, const float4& s)
{
    return float4{v.x * s.x, v.y * s.y, v.z * s.z, v.w * s.w};
}

inline float4 DivideLanes(const float4& v, const float4& s)
{
    auto divide = [](float x, float y) { return y != 0.0f ? x / y : 0.0f; };
    return float4{divide(v.x, s.x), divide(v.y, s.y), divide(v.z, s.z), divide(v.w, s.w)};
}

// v + 2w(q x v) + 2 q x (q x v)
inline float4 Rotate(const float4& q, const float4& v)
{
    const float4 c = Cross(q, v);
    const float4 cc = Cross(q, c);
    return float4{v.x + 2.0f * (q.w * c.x + cc.x), v.y + 2.0f * (q.w * c.y + cc.y), v.z + 2.0f * (q.w * c.z + cc.z),
                  0.0f};
}

inline float4 Multiply(const float4& a, const float4& b)
{
    return float4{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                  a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline float4 Conjugate(const float4& q)
{
    return float4{-q.x, -q.y, -q.z, q.w};
}

// A reciprocal square root refined by two Newton steps; a zero-length
// quaternion stays as it is.
inline float4 Normalize(const float4& q)
{
    const float squared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (squared == 0.0f)
        return q;
    float r = 1.0f / std::sqrt(squared);
    for (int step = 0; step < 2; ++step)
        r = r * (1.5f - 0.5f * squared * r * r);
    return float4{q.x * r, q.y * r, q.z * r, q.w * r};
}

// The runtime's one polynomial for sine and cosine: with f the phase in
// turns, x = 0.25 - |f - round(f)| and sin(2 pi x) on the quarter turn.
inline float TurnPolynomial(float f)
{
    const float x = 0.25f - std::fabs(f - std::nearbyint(f));
    const float x2 = x * x;
    return x * (6.2831855f - 41.283184f * x2 + 76.035461f * x2 * x2);
}

inline float FastSin(float radians)
{
    return TurnPolynomial(radians * 0.15915494f - 0.25f);
}

inline float FastCos(float radians)
{
    return TurnPolynomial(radians * 0.15915494f);
}

// The shortest rotation taking the direction of a onto that of b:
// normalise(a x b, a.b + |a||b|). Exactly opposite directions have no
// shortest one: a half turn about an axis perpendicular to a. A zero
// vector turns nothing.
inline float4 Arc(const float4& a, const float4& b)
{
    const float la = Length3(a), lb = Length3(b);
    if (!(la > 0.0f) || !(lb > 0.0f))
        return float4{0.0f, 0.0f, 0.0f, 1.0f};
    const float4 c = Cross(a, b);
    const float w = Dot3(a, b) + la * lb;
    if (w <= 1e-6f * la * lb)
    {
        // Perpendicular to a: across the axis a is least along.
        const float4 other = std::fabs(a.x) < std::fabs(a.y) ? (std::fabs(a.x) < std::fabs(a.z) ? float4{1, 0, 0, 0} : float4{0, 0, 1, 0})
                                                              : (std::fabs(a.y) < std::fabs(a.z) ? float4{0, 1, 0, 0} : float4{0, 0, 1, 0});
        const float4 axis = Cross(a, other);
        const float l = Length3(axis);
        return float4{axis.x / l, axis.y / l, axis.z / l, 0.0f};
    }
    return Normalize(float4{c.x, c.y, c.z, w});
}

// parent * child: the child's translation scaled, rotated and moved by the
// parent; rotations composed (normalised), scales multiplied.
inline xform Compose(const xform& parent, const xform& child)
{
    xform result;
    const float4 scaled{parent.s.x * child.t.x, parent.s.y * child.t.y, parent.s.z * child.t.z, 0.0f};
    const float4 rotated = Rotate(parent.q, scaled);
    result.t = float4{parent.t.x + rotated.x, parent.t.y + rotated.y, parent.t.z + rotated.z, 0.0f};
    result.q = Normalize(Multiply(parent.q, child.q));
    result.s = float4{parent.s.x * child.s.x, parent.s.y * child.s.y, parent.s.z * child.s.z, parent.s.w * child.s.w};
    return result;
}

// The inverse by the conjugated rotation and the reciprocal scale.
inline xform Invert(const xform& x)
{
    xform result;
    result.q = Conjugate(x.q);
    result.s = float4{1.0f / x.s.x, 1.0f / x.s.y, 1.0f / x.s.z, 1.0f / x.s.w};
    const float4 back = Rotate(result.q, float4{-x.t.x, -x.t.y, -x.t.z, 0.0f});
    result.t = float4{back.x * result.s.x, back.y * result.s.y, back.z * result.s.z, 0.0f};
    return result;
}
}
