#include "Tracking/SmartTerrain/Hooks/PoseSmoother.h"

#include <cmath>

namespace VRIX
{
namespace
{
bool AnyNan(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::isnan(values[i]))
            return true;
    return false;
}

float Lead(float lead, float gain)
{
    return lead == 0.0f || gain == 1.0f ? 0.0f : lead * gain / (1.0f - gain);
}

void Normalise(float* row)
{
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            row[i] /= length;
}

void RemoveAlong(float* row, const float* unit)
{
    const float d = row[0] * unit[0] + row[1] * unit[1] + row[2] * unit[2];
    for (int i = 0; i < 3; ++i)
        row[i] -= d * unit[i];
}
}

void QuaternionFromRotation(const float r[9], float q[4])
{
    const float trace = r[0] + r[4] + r[8];
    float x, y, z, w;
    if (trace > 0.0f)
    {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (r[7] - r[5]) / s;
        y = (r[2] - r[6]) / s;
        z = (r[3] - r[1]) / s;
    }
    else if (r[0] > r[4] && r[0] > r[8])
    {
        const float s = std::sqrt(1.0f + r[0] - r[4] - r[8]) * 2.0f;
        w = (r[7] - r[5]) / s;
        x = 0.25f * s;
        y = (r[1] + r[3]) / s;
        z = (r[2] + r[6]) / s;
    }
    else if (r[4] > r[8])
    {
        const float s = std::sqrt(1.0f + r[4] - r[0] - r[8]) * 2.0f;
        w = (r[2] - r[6]) / s;
        x = (r[1] + r[3]) / s;
        y = 0.25f * s;
        z = (r[5] + r[7]) / s;
    }
    else
    {
        const float s = std::sqrt(1.0f + r[8] - r[0] - r[4]) * 2.0f;
        w = (r[3] - r[1]) / s;
        x = (r[2] + r[6]) / s;
        y = (r[5] + r[7]) / s;
        z = 0.25f * s;
    }
    q[0] = x;
    q[1] = y;
    q[2] = z;
    q[3] = w;
}

void PoseSmoother::reset()
{
    q1[0] = q2[0] = s1[0] = s2[0] = kEmpty;
}

void PoseSmoother::update(const float pose[12])
{
    if (AnyNan(q1, 4) || AnyNan(q2, 4) || AnyNan(s1, 3) || AnyNan(s2, 3))
        reset();
    const float* t = pose + 9;
    const float a = translationGain, b = rotationGain;
    // Either stage empty: both start at the sample.
    if (s1[0] == kEmpty || s2[0] == kEmpty)
        for (int i = 0; i < 3; ++i)
            s1[i] = s2[i] = t[i];
    float q[4];
    QuaternionFromRotation(pose, q);
    if (q[3] < 0.0f)
        for (float& x : q)
            x = -x;
    if (q1[0] == kEmpty || q2[0] == kEmpty)
        for (int i = 0; i < 4; ++i)
            q1[i] = q2[i] = q[i];
    for (int i = 0; i < 3; ++i)
    {
        s1[i] = a * t[i] + (1.0f - a) * s1[i];
        s2[i] = (1.0f - a) * s2[i] + a * s1[i];
    }
    for (int i = 0; i < 4; ++i)
    {
        q1[i] = b * q[i] + (1.0f - b) * q1[i];
        q2[i] = (1.0f - b) * q2[i] + b * q1[i];
    }
}

void PoseSmoother::estimate(float lead, float out[12]) const
{
    if (s1[0] != kEmpty && s2[0] != kEmpty)
    {
        const float f = Lead(lead, translationGain);
        for (int i = 0; i < 3; ++i)
            out[9 + i] = (2.0f + f) * s1[i] - (1.0f + f) * s2[i];
    }
    if (q1[0] == kEmpty || q2[0] == kEmpty)
        return;
    const float f = Lead(lead, rotationGain);
    float q[4];
    float length = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        q[i] = (2.0f + f) * q1[i] - (1.0f + f) * q2[i];
        length += q[i] * q[i];
    }
    length = std::sqrt(length);
    if (!(length > 0.0f))
        return;
    const float x = q[0] / length, y = q[1] / length, z = q[2] / length, w = q[3] / length;
    float r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                  2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    Normalise(r);
    RemoveAlong(r + 3, r);
    Normalise(r + 3);
    RemoveAlong(r + 6, r);
    RemoveAlong(r + 6, r + 3);
    Normalise(r + 6);
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
}
}
