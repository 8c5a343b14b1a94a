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
}
