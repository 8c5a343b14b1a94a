#include "Tracking/Geometry/PoseMath.h"

#include <cmath>

namespace VRIX
{
namespace
{
constexpr float kCosQuarterPi = 0.70710677f;
constexpr float kPi = 3.14159265358979f;

bool Normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0f))
        return false;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return true;
}
}

void RotationToAxisAngle(const float r[9], float axis[3], float& angle)
{
    const float cosine = (r[0] + r[4] + r[8] - 1.0f) * 0.5f;
    const float s[3] = {(r[7] - r[5]) * 0.5f, (r[2] - r[6]) * 0.5f, (r[3] - r[1]) * 0.5f};
    const float sine = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);

    if (cosine >= -kCosQuarterPi)
    {
        if (cosine > kCosQuarterPi)
            angle = sine == 0.0f ? 0.0f : std::asin(sine > 1.0f ? 1.0f : sine);
        else
            angle = std::acos(cosine);
        axis[0] = s[0];
        axis[1] = s[1];
        axis[2] = s[2];
        if (!Normalise(axis))
        {
            axis[0] = 1.0f;
            axis[1] = 0.0f;
            axis[2] = 0.0f;
        }
        return;
    }

    angle = kPi - std::asin(sine > 1.0f ? 1.0f : sine);
    // R - cos I is (1 - cos) a a^T plus the skew part: the column of its
    // symmetric part with the largest diagonal term is the best-conditioned
    // multiple of the axis.
    float m[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = i == j ? r[3 * i + j] - cosine : (r[3 * i + j] + r[3 * j + i]) * 0.5f;
    int k = 0;
    if (m[4] > m[3 * k + k])
        k = 1;
    if (m[8] > m[3 * k + k])
        k = 2;
    axis[0] = m[k];
    axis[1] = m[3 + k];
    axis[2] = m[6 + k];
    if (!Normalise(axis))
    {
        axis[0] = 1.0f;
        axis[1] = 0.0f;
        axis[2] = 0.0f;
        return;
    }
    if (axis[0] * s[0] + axis[1] * s[1] + axis[2] * s[2] < 0.0f)
    {
        axis[0] = -axis[0];
        axis[1] = -axis[1];
        axis[2] = -axis[2];
    }
}

void RotationToAxisAngleD(const double m[9], double axis[3], double& angle)
{
    // The single-precision threshold, widened.
    constexpr double kThreshold = static_cast<double>(kCosQuarterPi);
    const double q = (m[0] + m[4] + m[8] - 1.0) / 2.0;
    const double a[3] = {(m[7] - m[5]) / 2.0, (m[2] - m[6]) / 2.0, (m[3] - m[1]) / 2.0};
    const double sine = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (q < -kThreshold)
    {
        angle = static_cast<double>(kPi) - std::asin(sine > 1.0 ? 1.0 : sine);
        const double d0 = std::fabs(m[0] - q), d1 = std::fabs(m[4] - q), d2 = std::fabs(m[8] - q);
        const double largest = d0 > d1 ? d0 : d1;
        if (d2 > largest)
            axis[0] = (m[2] + m[6]) / 2.0, axis[1] = (m[5] + m[7]) / 2.0, axis[2] = m[8] - q;
        else if (d1 > d0)
            axis[0] = (m[1] + m[3]) / 2.0, axis[1] = m[4] - q, axis[2] = (m[5] + m[7]) / 2.0;
        else
            axis[0] = m[0] - q, axis[1] = (m[1] + m[3]) / 2.0, axis[2] = (m[2] + m[6]) / 2.0;
        if (a[0] * axis[0] + a[1] * axis[1] + a[2] * axis[2] < 0.0)
            axis[0] = -axis[0], axis[1] = -axis[1], axis[2] = -axis[2];
    }
    else
    {
        axis[0] = a[0], axis[1] = a[1], axis[2] = a[2];
        if (q <= kThreshold)
            angle = std::acos(q > 1.0 ? 1.0 : q);
        else
            angle = sine > 0.0 ? std::asin(sine > 1.0 ? 1.0 : sine) : 0.0;
    }
    const double length2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    if (length2 > 0.0)
    {
        const double length = std::sqrt(length2);
        axis[0] /= length, axis[1] /= length, axis[2] /= length;
    }
}
}
