/*
 * Builds unit and perpendicular vectors with fallbacks for degenerate input. OrthoNormalize falls
 * back on OrthoNormalVector when b has no usable part perpendicular to a.
 */
#include "Runtime/Math/Vector3.h"

void OrthoNormalize(Vector3f& a, Vector3f& b)
{
    const float magA = Magnitude(a);
    if (magA > 0.00001f)
        a = a / magA;
    else
        a = Vector3f(1.0f, 0.0f, 0.0f);

    // Removes the part of b along a; this needs a to be unit length already.
    b = b - a * Dot(a, b);
    const float magB = Magnitude(b);
    if (magB < 0.00001f)
        b = OrthoNormalVector(a);
    else
        b = b / magB;
}

Vector3f OrthoNormalVector(const Vector3f& n)
{
    // The threshold is about sqrt(1/2): for a unit n, either branch then has at least about 0.5
    // under its root, so k stays finite.
    if (Abs(n.z) > 0.70710677f)
    {
        const float k = 1.0f / Sqrt(n.y * n.y + n.z * n.z);
        return Vector3f(0.0f, -n.z * k, n.y * k);
    }
    const float k = 1.0f / Sqrt(n.x * n.x + n.y * n.y);
    return Vector3f(-n.y * k, n.x * k, 0.0f);
}

Vector3f NormalizeRobust(const Vector3f& v, float& inverseLength)
{
    float c[3] = {v.x, v.y, v.z};
    for (float& f : c)
        if (Abs(f) <= 0.00001f)
            f = 0.0f;

    const float ax = Abs(c[0]), ay = Abs(c[1]), az = Abs(c[2]);
    int dominant;
    if (ax >= ay && ax >= az)
        dominant = 0;
    else if (ay >= az)
        dominant = 1;
    else
        dominant = 2;

    const float d = Abs(c[dominant]);
    // Exact zero is possible because tiny components were flushed above.
    if (d == 0.0f)
    {
        inverseLength = 0.0f;
        return Vector3f(0.0f, 1.0f, 0.0f);
    }

    const int i1 = (dominant + 1) % 3;
    const int i2 = (dominant + 2) % 3;
    const float a = c[i1] / d;
    const float b = c[i2] / d;
    // The root and the division in double keep the last bit for near-axis vectors.
    const float m = static_cast<float>(1.0 / std::sqrt(static_cast<double>(a * a + b * b + 1.0f)));

    float out[3];
    // The dominant ratio is 1 or -1, so only its sign is needed. (3, 0, 4) gives d = 4, a = 0.75,
    // m = 0.8, hence (0.6, 0, 0.8) and inverse length 0.2.
    out[dominant] = c[dominant] < 0.0f ? -m : m;
    out[i1] = a * m;
    out[i2] = b * m;
    inverseLength = m / d;
    return Vector3f(out[0], out[1], out[2]);
}

Vector3f NormalizeRobust(const Vector3f& v)
{
    float inverseLength;
    return NormalizeRobust(v, inverseLength);
}
