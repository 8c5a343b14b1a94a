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
#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMapper/Backend/MapperWorker.h"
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
// filter), each refitted on a wider window of the raw depth, stored as the
// keyframe's feature set.
//
// The refit is what makes the features hold under sensor noise: the
// sampler's planes come from five-pixel crosses one pixel apart, so a
// noise of 0.5% of the depth (15 mm at 3 m, against a 6 mm pixel pitch
// there and a filter whose range weight halves within 8 mm) turns their
// normals random, and spreading the draws evenly over normal directions
// then picks those crosses first. A plane fitted to the window's points on
// the sample's surface (other surfaces and outliers trimmed), cut by the
// sample pixel's ray, gives the position and the normal; a sample whose
// window holds too little of one surface (a depth edge, a crease) or
// meets it grazing is dropped.
class ICPFeatureMaker : public KitRefCounted
{
public:
    explicit ICPFeatureMaker(const ICPFeatureSettings& settings);
    // The feature count (above 0) when features were made; -1 when the
    // keyframe has features already, has no usable depth, or none came.
    int32_t make(Keyframe& keyframe);

private:
    // The window's plane for the sample at the camera point; false to drop it.
    bool refit(const ImageBuffer32& depth, const CameraCalibration& camera, const float sample[3], float point[3],
               float normal[3]);

    DepthSamplingSettings m_Sampling;
    SmartPtr<DepthNormalSampler> m_Sampler;
    ImageBuffer32 m_Metres;
    KitVector<float> m_Window;     // x, y, z per tap
    KitVector<uint8_t> m_Halves;   // per tap: bits of the half-windows holding it
    KitVector<float> m_Fitted;     // the taps of one fit
    KitVector<float> m_Residuals;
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
