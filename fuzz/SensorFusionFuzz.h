#pragma once
// What the sensor-fusion harnesses check of a filter core after each stage:
// the state within its 300 entries, state and upper covariance finite, the
// diagonal not negative.
#include <cmath>
#include <cstdint>

#include "Tracking/SensorFusion/SensorFusionCore.h"

inline bool SoundFilterState(const VRIX::SensorFusion::SensorFusionCore& core)
{
    const int32_t n = core.state.N;
    if (n < 0 || n > VRIX::SensorFusion::kMaxStateSize)
        return false;
    for (int32_t r = 0; r < n; ++r)
    {
        if (!std::isfinite(core.state.X.items[r]) || !(core.state.covariance(r, r) >= 0.0))
            return false;
        for (int32_t c = r; c < n; ++c)
            if (!std::isfinite(core.state.covariance(r, c)))
                return false;
    }
    return true;
}
