#pragma once
// Oriented samples for keyframes with depth: the keyframe command's step
// (a new keyframe sampled at once, or marked for later) and the map
// maintenance step that samples marked keyframes, one yielding keyframe per
// run, between the back end's commands.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class DepthNormalSampler;
class Keyframe;
struct CameraCalibration;

// With both switches on the keyframe is sampled now (the count, or -1);
// with only the sampling switch it is marked for the maintenance step (0).
// Nothing (-1) with the sampling switch off.
int32_t SampleNewKeyframe(Keyframe& keyframe, DepthNormalSampler& sampler, const CameraCalibration& camera,
                          const DepthSamplingSettings& settings);

class DepthSamplingTask : public MapperTask
{
public:
    static constexpr int32_t kKind = 7;

    // The configuration's depth-sampling block is copied.
    DepthSamplingTask(SLAMMapStore* store, const SLAMConfiguration* configuration);
    ~DepthSamplingTask() override;

    // On the back end's thread under its map lock: the map's marked
    // keyframes in table order, each sampled with the map's camera and
    // unmarked, until one yields samples. Their count (0 for none).
    int32_t run(MapHandle map, void* resultSink) override;

private:
    DepthSamplingSettings m_Settings;
    SmartPtr<DepthNormalSampler> m_Sampler;
};
}
