#pragma once
// Two further keyframe commands on the shared keyframe steps: a keyframe
// that comes with a depth image, whose new points are read from the depth
// image instead of being triangulated (too few usable depth points reject
// it), and the first keyframe of an empty map started from a recognised
// target, whose known points become the map's first points at the target's
// scale. Built and filled by the keyframe creator on its thread, executed on
// the back end under its map access lock.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/Backend/DepthPointSampler.h"
#include "Tracking/SLAMMapper/Backend/KeyframeCommands.h"

namespace VRIX
{
class DepthNormalSampler;
struct DepthSamplingSettings;

// Hears of a depth keyframe and its camera before its points are added,
// on the back end's thread with the map access lock held.
class KeyframeDepthObserver : public KitRefCounted
{
public:
    virtual void keyframeWithDepth(Keyframe& keyframe, const CameraCalibration& camera) = 0;
};

// The depth observer that samples the keyframe's depth into oriented point
// samples at once (the depth normal sampler; its camera is the first
// keyframe's, rescaled to later depth sizes).
class DepthSamplingObserver final : public KeyframeDepthObserver
{
public:
    // The settings (the configuration's block) outlive the observer.
    explicit DepthSamplingObserver(const DepthSamplingSettings* settings);
    ~DepthSamplingObserver() override;
    void keyframeWithDepth(Keyframe& keyframe, const CameraCalibration& camera) override;
    // The last keyframe's sample count, -1 when nothing was sampled.
    int32_t lastCount() const { return m_LastCount; }

private:
    SmartPtr<DepthNormalSampler> m_Sampler;
    int32_t m_LastCount = -1;
};

class MapCommandAddKeyframeWithDepth : public MapCommandAddKeyframeBase
{
public:
    static constexpr int32_t kInvalidInput = -6;
    static constexpr int32_t kNoDepthImage = -5;
    static constexpr int32_t kNoTrackingResults = -4;
    static constexpr int32_t kInsufficientPoints = -3;
    static constexpr int32_t kNoMapPoints = -2;
    static constexpr int32_t kNoObservations = -1;

    // The keyframe, detector, depth observer and result are retained (any
    // may be null; the execution then rejects what it lacks).
    MapCommandAddKeyframeWithDepth(const CameraCalibration& camera, MapHandle handle, Keyframe* frame,
                                   NewPointDetector* detector, KeyframeDepthObserver* depthObserver,
                                   SharedTrackingResult* result, bool coupled, const SLAMConfiguration* configuration,
                                   int32_t pointFlag);

    const char* typeName() const override { return "MapCommandAddKeyframeWithDepth"; }
    bool matchesType(const char* type) const override;
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    // 1, or a code of -6 .. -1: a rejected keyframe ends with the invalid
    // handle (the creator and the tracker see it was not added) and the
    // command lets it go; what the steps had added is taken out again. An
    // incomplete handle gets a new map of the store, which the command then
    // names and publishes.
    int32_t execute(SLAMMapperBackend& backend) override;

    SmartPtr<SharedTrackingResult> trackingResult;
    SmartPtr<NewPointDetector> detector;
    SmartPtr<KeyframeDepthObserver> depthObserver;
    bool coupled;
    // Fewer selected depth points reject the keyframe (-3).
    uint64_t minimumDepthPoints = 0;
    // How many depth points the last execution selected.
    uint64_t selectedDepthPoints = 0;

private:
    int32_t reject(int32_t code);
};

class MapCommandAddInitialKeyframeFromTarget : public MapCommandAddKeyframeBase
{
public:
    static constexpr int32_t kMapHasKeyframes = -4;
    static constexpr int32_t kInvalidInput = -3;
    static constexpr int32_t kIntegrityFailed = -2;
    static constexpr int32_t kKeyframeRefused = -1;

    MapCommandAddInitialKeyframeFromTarget(const CameraCalibration& camera, MapHandle handle,
                                           const SLAMConfiguration* configuration, int32_t pointFlag);

    const char* typeName() const override { return "MapCommandAddInitialKeyframeFromTarget"; }
    bool matchesType(const char* type) const override;
    KitString resultText(int32_t code) const override;
    KitString description() const override;
    // 1 with the map committed; -4 before anything changed when the map
    // holds a keyframe; -3 without a keyframe or a map; -1 when the store
    // refuses the keyframe and -2 when the map fails its integrity check,
    // both with the points the command made taken out again.
    int32_t execute(SLAMMapperBackend& backend) override;

    bool setKeyframe(Keyframe* frame);
    // False (unchanged) unless finite and above 0 (a NaN is not).
    bool setScaleDivisor(float value);
    bool setFirstFlagForAll(bool flag);
    // A copy; false for null.
    bool setTargetPoints(const KitVector<KnownPoint>* points);

    KitVector<KnownPoint> targetPoints;
    float scaleDivisor = 1.0f;
    bool firstFlagForAll = true;

private:
    // The points made by this execution out of the keyframe and the map.
    void removeCreated(Keyframe& frame, SLAMMap& map);

    KitVector<MapPointHandle> m_Made;
};
}
