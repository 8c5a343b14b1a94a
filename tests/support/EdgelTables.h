#pragma once
// Direction tables for edgel refinement as the tracker builds them: for each
// integer direction, samples one pixel apart along it, centred on the edgel,
// with the bilinear weights of each sample's own fraction.
#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/Geometry/Edgels.h"

namespace orvex::test
{
struct DirectionTables
{
    explicit DirectionTables(int32_t perDirection)
    {
        constexpr float kPi = 3.14159265f;
        samples.resize(180 * static_cast<size_t>(perDirection));
        for (int d = 0; d < 180; ++d)
            for (int k = 0; k < perDirection; ++k)
            {
                const double angle = d * kPi / 180.0, distance = k - perDirection / 2;
                VRIX::ProfileSample& s = samples[static_cast<size_t>(d * perDirection + k)];
                s.x = static_cast<float>(distance * std::cos(angle));
                s.y = static_cast<float>(distance * std::sin(angle));
                s.ix = static_cast<int32_t>(std::floor(s.x));
                s.iy = static_cast<int32_t>(std::floor(s.y));
                const float fx = s.x - static_cast<float>(s.ix), fy = s.y - static_cast<float>(s.iy);
                s.w00 = (1 - fx) * (1 - fy);
                s.w10 = fx * (1 - fy);
                s.w01 = (1 - fx) * fy;
                s.w11 = fx * fy;
            }
        tables.samplesPerDirection = perDirection;
        for (int d = 0; d < 180; ++d)
            tables.lines[d] = samples.data() + static_cast<size_t>(d * perDirection);
    }
    DirectionTables(const DirectionTables&) = delete;
    DirectionTables& operator=(const DirectionTables&) = delete;

    std::vector<VRIX::ProfileSample> samples;
    VRIX::EdgelDirectionTables tables;
};
}
