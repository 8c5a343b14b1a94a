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
                VRIX::EdgelSample& s = samples[static_cast<size_t>(d * perDirection + k)];
                s.dx = static_cast<float>(distance * std::cos(angle));
                s.dy = static_cast<float>(distance * std::sin(angle));
                const float fx = s.dx - std::floor(s.dx), fy = s.dy - std::floor(s.dy);
                s.weights[0] = (1 - fx) * (1 - fy);
                s.weights[1] = fx * (1 - fy);
                s.weights[2] = (1 - fx) * fy;
                s.weights[3] = fx * fy;
            }
        tables.samplesPerDirection = perDirection;
        tables.samples = samples.data();
    }
    DirectionTables(const DirectionTables&) = delete;
    DirectionTables& operator=(const DirectionTables&) = delete;

    std::vector<VRIX::EdgelSample> samples;
    VRIX::EdgelDirectionTables tables;
};
}
