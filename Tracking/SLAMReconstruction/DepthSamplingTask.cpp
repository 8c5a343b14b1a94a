/*
 * Samples keyframe depth either when a keyframe is inserted or later from the mapper.
 * SampleNewKeyframe samples at once or sets samplesPending on the keyframe; run() then walks the
 * map's keyframes, clears that flag and passes each to the sampler.
 */
#include "Tracking/SLAMReconstruction/DepthSamplingTask.h"

#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"

namespace VRIX
{
int32_t SampleNewKeyframe(Keyframe& keyframe, DepthNormalSampler& sampler, const CameraCalibration& camera,
                          const DepthSamplingSettings& settings)
{
    if (settings.sampleKeyframes == 0)
        return -1;
    if (settings.sampleAtInsertion != 0)
        return sampler.sampleKeyframe(&keyframe, camera);
    keyframe.samplesPending = 1;
    return 0;
}

DepthSamplingTask::DepthSamplingTask(SLAMMapStore* store, const SLAMConfiguration* configuration)
    : MapperTask("DepthSampling", kKind, store),
      m_Settings(configuration != nullptr ? configuration->depthSampling : DepthSamplingSettings())
{
    // The sampler holds a pointer to the task's own copy of the settings, so m_Settings must
    // outlive it.
    m_Sampler = new DepthNormalSampler(&m_Settings);
}

DepthSamplingTask::~DepthSamplingTask() = default;

int32_t DepthSamplingTask::run(MapHandle handle, void* /*resultSink*/)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return 0;
    int32_t count = 0;
    for (const SmartPtr<Keyframe>& keyframe : map->keyframes)
    {
        if (!keyframe || keyframe->samplesPending == 0)
            continue;
        // Cleared before sampling, so a keyframe that yields nothing is not tried again on every
        // later run.
        keyframe->samplesPending = 0;
        count = m_Sampler->sampleKeyframe(keyframe.get(), map->calibration);
        if (count > 0)
            return count;
        if (abortRequested())
            break;
    }
    return 0;
}
}
