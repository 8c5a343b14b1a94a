#pragma once
// The two maintenance tasks the back end registers beside the BlurD worker
// when the BlurD switch is on. They do no work of their own: the extractor
// counts a maintenance change of the map it runs on (so the scheduler
// publishes it), the map creator only times itself.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class SLAMMapperBackend;

// Both tasks': priorities 1 to 25 starting at 1, 9 per new keyframe,
// 0.00009 per new map point, at most 5 runs per round.
MapperTaskSchedule BlurDTaskSchedule();

class BlurDFeatureExtractor : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kId = 9;
    explicit BlurDFeatureExtractor(SLAMMapStore* store);
    // -1 always; a found map's count of unpublished changes grows by one.
    int32_t run(MapHandle map, void* sink) override;
};

class BlurDMapCreator : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kId = 10;
    explicit BlurDMapCreator(SLAMMapStore* store);
    // -1 always; changes nothing.
    int32_t run(MapHandle map, void* sink) override;
    const KitStopwatch& runTime() const { return m_RunTime; }

private:
    KitStopwatch m_RunTime;
};

// The registrations (the back end holds the task): null when the BlurD
// switch is off or the back end refuses the task. With the detector-mode
// switch on, registering the extractor also puts the BlurD detector into
// its fast mode.
BlurDFeatureExtractor* registerBlurDFeatureExtractor(SLAMMapperBackend& backend, const SLAMConfiguration* configuration);
BlurDMapCreator* registerBlurDMapCreator(SLAMMapperBackend& backend, const SLAMConfiguration* configuration);
}
