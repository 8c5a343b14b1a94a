#pragma once
// The mapper task that gives keyframes with depth their ICP features (the
// oriented points a map-wide depth alignment matches), one keyframe a run:
// made only with the ICP-feature switch of the configuration, registered
// with the back end between the BlurD tasks and the line mapper, and listed
// as a frame consumer (it takes nothing from the frames). Runs on the back
// end's thread; its run lock keeps two runs apart and is a leaf (nothing is
// locked while it is held but what the run's map work takes).
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/DepthNormalSampler.h"
#include "Tracking/SLAMMapCommands/Backend/MapperWorker.h"
#include "Tracking/SLAMMapper/Hooks/DepthSamplingSettings.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class Keyframe;
class SLAMMapperBackend;
struct ICPFeatureSettings;

// A keyframe's ICP features from its depth: the depth normal sampler's
// oriented points with the ICP block's values (its leading value the
// sampling method, then the lattice step, the sample count and the
// filter), stored as the keyframe's feature set.
class ICPFeatureMaker : public KitRefCounted
{
public:
    explicit ICPFeatureMaker(const ICPFeatureSettings& settings);
    // The feature count (above 0) when features were made; -1 when the
    // keyframe has features already, has no usable depth, or none came.
    int32_t make(Keyframe& keyframe);

private:
    DepthSamplingSettings m_Sampling;
    SmartPtr<DepthNormalSampler> m_Sampler;
};

class ICPFeatureCreator : public MapperTask, public KitRefCounted, public MapperFrameConsumer
{
public:
    static constexpr int32_t kKind = 11;
    static constexpr char kName[] = "ICPFeatureCreator";

    static MapperTaskSchedule defaultSchedule();
    // With the ICP-feature switch on in the configuration (which must
    // outlive the task): the task made on the back end's store, added to it
    // (which holds it) and listed as a frame consumer. Null when switched
    // off or refused.
    static ICPFeatureCreator* create(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);

    ICPFeatureCreator(SLAMMapStore* store, const ICPFeatureSettings* settings);
    ~ICPFeatureCreator() override;

    // Features for the first keyframe in slot order that takes them (every
    // keyframe not yet ready prepared on the way); the map
    // marked modified for the global adjustment when it did. 1 when
    // features were made, -1 otherwise (no map, no keyframes, none to make,
    // stopped).
    int32_t run(MapHandle map, void* sink) override;
    void addFrame(MapHandle, SharedImage*, const float*, int32_t) override {}

    // True until a run has made features.
    bool firstRun() const { return m_FirstRun; }

private:
    const ICPFeatureSettings* m_Settings;
    SmartPtr<ICPFeatureMaker> m_Maker;
    KitMutex m_RunLock;
    bool m_FirstRun = true;
};
}
