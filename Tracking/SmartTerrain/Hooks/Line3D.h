#pragma once
// A 3D line with a stretch of it: origin and direction (of unit length when
// normalised), the start and end points at their parameters along it. The
// SLAM map's lines keep their fitted geometry in one; smart terrain reads
// them.
#include <cstdint>

namespace VRIX
{
class Line3D
{
public:
    Line3D() = default;
    virtual ~Line3D() = default;
    Line3D(const Line3D&) = default;
    Line3D& operator=(const Line3D&) = default;

    // Origin := point, direction := vector (normalised when asked and the
    // vector is not zero; the flag records whether it was).
    virtual void set(const float point[3], const float vector[3], bool normalise);
    // start/end := origin + parameter x direction.
    void setRange(float startParameter, float endParameter);
    // Where the line meets two planes (unit normal n, offset d: n.X + d = 0),
    // as parameters along it; false when it is within a degree of parallel
    // to either.
    bool parameterRange(const float normalA[3], float offsetA, const float normalB[3], float offsetB,
                        float out[2]) const;

    float origin[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    uint8_t normalised = 1;
    float start[3] = {0, 0, 0};
    float end[3] = {0, 0, 0};
    float startParameter = 0;
    float endParameter = 0;
};
}
