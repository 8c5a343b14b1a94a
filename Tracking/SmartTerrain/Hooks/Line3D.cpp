#include "Tracking/SmartTerrain/Hooks/Line3D.h"

#include <cmath>

namespace VRIX
{
void Line3D::set(const float point[3], const float vector[3], bool normalise)
{
    for (int i = 0; i < 3; ++i)
    {
        origin[i] = point[i];
        direction[i] = vector[i];
    }
    normalised = 0;
    if (!normalise)
        return;
    const float length = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
    if (!(length > 0) || !std::isfinite(length))
        return;
    for (float& d : direction)
        d /= length;
    normalised = 1;
}

void Line3D::setRange(float startParameter_, float endParameter_)
{
    startParameter = startParameter_;
    endParameter = endParameter_;
    for (int i = 0; i < 3; ++i)
    {
        start[i] = origin[i] + startParameter * direction[i];
        end[i] = origin[i] + endParameter * direction[i];
    }
}

bool Line3D::parameterRange(const float normalA[3], float offsetA, const float normalB[3], float offsetB,
                            float out[2]) const
{
    // The sine of one degree.
    constexpr float kParallel = 0.017452406f;
    const float* normals[2] = {normalA, normalB};
    const float offsets[2] = {offsetA, offsetB};
    for (int k = 0; k < 2; ++k)
    {
        const float* n = normals[k];
        const float c = n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2];
        if (!(c <= -kParallel || c >= kParallel))
            return false;
        out[k] = -(offsets[k] + n[0] * origin[0] + n[1] * origin[1] + n[2] * origin[2]) / c;
    }
    return true;
}
}
