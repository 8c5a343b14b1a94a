/*
 * Copies, clears and measures float triples in place; Length3 and Distance3 return plain lengths,
 * while HorizontalSquared drops y and stays squared, so callers compare it with a squared range.
 */
#pragma once
// The crowd's few vector steps on positions of three floats (y up).
#include <cmath>

namespace crowd_math
{
inline void Copy3(float* to, const float* from)
{
    to[0] = from[0], to[1] = from[1], to[2] = from[2];
}

inline void Zero3(float* v)
{
    v[0] = v[1] = v[2] = 0.0f;
}

inline float Length3(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

inline float Distance3(const float* a, const float* b)
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return Length3(d);
}

inline float HorizontalSquared(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dz = a[2] - b[2];
    return dx * dx + dz * dz;
}
}
