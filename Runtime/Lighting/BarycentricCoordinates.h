#pragma once
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

// The weights of V0, V1 and V2 (x, y, z, summing to 1) that reproduce the
// point projected along the triangle's normal into its plane, and in w the
// reciprocal of the projected determinant. The projection drops the axis of
// the normal's largest component (x before y before z on ties), so the
// point's distance from the plane does not change the weights. A degenerate
// triangle gives infinite or not-a-number weights: callers blending with
// them must check first.
inline Vector4f ComputeBarycentricCoordinates(const Vector3f triangle[3], const Vector3f& p)
{
    const Vector3f& v0 = triangle[0];
    const Vector3f& v1 = triangle[1];
    const Vector3f& v2 = triangle[2];
    const Vector3f e1(v1.x - v0.x, v1.y - v0.y, v1.z - v0.z);
    const Vector3f e2(v2.x - v0.x, v2.y - v0.y, v2.z - v0.z);
    const float nx = e1.y * e2.z - e1.z * e2.y;
    const float ny = e1.z * e2.x - e1.x * e2.z;
    const float nz = e1.x * e2.y - e1.y * e2.x;
    const float ax = nx < 0 ? -nx : nx, ay = ny < 0 ? -ny : ny, az = nz < 0 ? -nz : nz;
    // The two kept coordinates (a, b) of each point, and the determinant.
    int a, b;
    float d;
    if (ax >= ay && ax >= az)
    {
        a = 1, b = 2, d = nx;
    }
    else if (ay >= ax && ay >= az)
    {
        a = 0, b = 2, d = -ny;
    }
    else
    {
        a = 0, b = 1, d = nz;
    }
    const float pa = p[a], pb = p[b];
    const float v0a = v0[a], v0b = v0[b];
    const float v1a = v1[a], v1b = v1[b];
    const float v2a = v2[a], v2b = v2[b];
    const float u = (pa - v1a) * (v1b - v2b) - (pb - v1b) * (v1a - v2a);
    const float v = (pa - v2a) * (v2b - v0b) - (pb - v2b) * (v2a - v0a);
    const float k = 1.0f / d;
    const float w0 = u * k, w1 = v * k;
    return Vector4f(w0, w1, 1.0f - w0 - w1, k);
}
