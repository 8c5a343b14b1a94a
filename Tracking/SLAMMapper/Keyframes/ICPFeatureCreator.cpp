#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMPackages/ICPFeatureSet.h"

namespace VRIX
{
ICPFeatureMaker::ICPFeatureMaker(const ICPFeatureSettings& settings)
{
    m_Sampling.samplingMethod = settings.leadingValue;
    m_Sampling.gridStep = settings.values[0];
    m_Sampling.sampleCount = settings.values[1];
    m_Sampling.filterKind = settings.values[2];
    m_Sampler = SmartPtr<DepthNormalSampler>(new DepthNormalSampler(&m_Sampling));
}

int32_t ICPFeatureMaker::make(Keyframe& keyframe)
{
    const auto* held = dynamic_cast<const ICPFeatureSet*>(keyframe.features.get());
    if ((held != nullptr && !held->features.empty()) || !keyframe.depthImage)
        return -1;
    // Samples the depth normal sampling made already serve as they are.
    if (!keyframe.orientedSamples)
        m_Sampler->sampleKeyframe(&keyframe, keyframe.calibration);
    const auto* samples = dynamic_cast<const OrientedPointSamples*>(keyframe.orientedSamples.get());
    if (samples == nullptr || samples->samples.empty())
        return -1;
    SmartPtr<ICPFeatureSet> set(new ICPFeatureSet());
    if (!set->features.reserve(samples->samples.size()))
        return -1;
    for (const OrientedPoint& p : samples->samples)
    {
        // The alignment reads normals turned towards the camera; the
        // sampler's face either way.
        const float* x = p.position;
        const float sign = x[0] * p.normal[0] + x[1] * p.normal[1] + x[2] * p.normal[2] > 0.0f ? -1.0f : 1.0f;
        set->features.pushBack(ICPFeatureSet::Feature{
            {x[0], x[1], x[2], sign * p.normal[0], sign * p.normal[1], sign * p.normal[2]}});
    }
    keyframe.features = SmartPtr<KitRefCounted>(set.get());
    return static_cast<int32_t>(std::min<uint64_t>(set->features.size(), 0x7FFFFFFF));
}

MapperTaskSchedule ICPFeatureCreator::defaultSchedule()
{
    return MapperTaskSchedule::of(1, 200, {2.0f, 15.0f, 8.0f, 0.04f, 2.0f}, 1);
}

ICPFeatureCreator* ICPFeatureCreator::create(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    if (configuration.icpFeatures.enabled == 0)
        return nullptr;
    SmartPtr<ICPFeatureCreator> task(new ICPFeatureCreator(&backend.mapStore(), &configuration.icpFeatures));
    if (!backend.addHeldTask(task.get(), task.get()) || !backend.addFrameConsumer(task.get()))
        return nullptr;
    return task.get();
}

ICPFeatureCreator::ICPFeatureCreator(SLAMMapStore* store, const ICPFeatureSettings* settings)
    : MapperTask(kName, kKind, store, defaultSchedule()), m_Settings(settings),
      m_Maker(new ICPFeatureMaker(*settings))
{
}

ICPFeatureCreator::~ICPFeatureCreator() = default;

int32_t ICPFeatureCreator::run(MapHandle handle, void*)
{
    KitLockGuard<KitMutex> guard(m_RunLock);
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return -1;
    SLAMMap::refreshSummary(map);
    if (map->keyframes.liveCount() == 0)
        return -1;
    bool made = false;
    for (const SmartPtr<Keyframe>& keyframe : map->keyframes)
    {
        if (!keyframe)
            continue;
        if (made || abortRequested())
            break;
        // A keyframe passed is made ready (images copied, depth in metres)
        // on every run, not only until the first features: nothing else
        // prepares a keyframe added unprepared later, which would then
        // never get features. Preparing a ready one does nothing.
        if (keyframe->prepared == 0)
            keyframe->prepare();
        if (keyframe->prepared != 0)
            made = m_Maker->make(*keyframe) > 0;
    }
    if (!made)
        return -1;
    m_FirstRun = false;
    SLAMMap::markModified(map, 1);
    return 1;
}
}
