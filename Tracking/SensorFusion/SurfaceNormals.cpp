// The surface normals of the state's features, voted for within a time
// budget per frame: features with few iterations first.
#include <algorithm>

#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
void SensorFusionCore::estimateNormals()
{
    const int32_t T = std::min(predictedFeatureCount, kMaxFeatureSlots);
    if (T < 1 || parameters == nullptr)
        return;
    const double budget = static_cast<double>(parameters->time_budget_normals_millisec);
    KitStopwatch watch;
    auto now = [&]() { return normalsClock != nullptr ? normalsClock(normalsClockContext) : watch.elapsedMilliseconds(false); };
    watch.start(true);
    const double start = now();
    auto spent = [&]() { return now() - start; };
    for (int32_t j = 0; j < T; ++j)
    {
        FeatureSlot& slot = featureSlots[j];
        if (slot.normalState == 2 || slot.normalState == 3 || slot.normalPasses > 3)
            continue;
        normalEstimator.update(slot);
        if (spent() > budget)
            return;
    }
    for (int32_t j = 0; j < T && spent() <= budget; ++j)
    {
        FeatureSlot& slot = featureSlots[j];
        if (slot.normalState != 2 && slot.normalState != 3 && slot.normalPasses >= 4)
            normalEstimator.update(slot);
    }
}
}
