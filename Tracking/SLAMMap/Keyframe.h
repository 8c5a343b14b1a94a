#pragma once
// A SLAM map's keyframes: one camera view each (pose, calibrations, depth
// and colour images, the map points it observes, the depth source that gave
// its depth) and the map's keyframe table with its counters, next id and
// group number.
//
// Keyframes are built on tracking threads and handed to the mapper: the
// table's lock guards its next id only (a leaf); everything else belongs to
// the back-end thread that owns the map. Copies of the tracker's images are
// put off until `prepare` runs on the back end.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/LineSegment.h"
#include "Tracking/SLAMMapper/Backend/RecordedFrameSource.h"

namespace VRIX
{
class MapPoint;
class SLAMMap;

// x' = R x + t, with its transposed rotation and camera centre -R^T t.
struct KeyframePose
{
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {};
    float rotationTransposed[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float centre[3] = {};

    void set(const float r[9], const float t[3]);
    // The 3 x 4 forms: [R | t] and [R^T | -R^T t], rotation rows then translation.
    void setFromMatrix(const float pose[12]);
    void matrix(float out[12]) const;
    void inverseMatrix(float out[12]) const;
};

// The camera-to-world pose of a keyframe removed from its map.
struct RemovedCameraPose
{
    float pose[12];
};

// One observation a keyframe makes of a map point (the point's own record
// is the Observation of that handle).
struct KeyframeObservation
{
    MapPoint* point;  // retained while listed
    ObservationHandle observation;
};

class Keyframe : public KitRefCounted
{
public:
    static constexpr uint32_t kFlagLoaded = 1;
    static constexpr uint32_t kFlagFirstInMap = 2;
    // Set by a map-wide adjustment that moved the keyframe.
    static constexpr uint32_t kFlagAdjusted = 4;
    // Depth formats: 32-bit float metres and 16-bit unsigned millimetres.
    static constexpr uint32_t kDepthMeters = 0x10003819;
    static constexpr uint32_t kDepthMillimeters = 0x1000381A;

    Keyframe() = default;
    // Releases the observed points and deletes the segment records.
    ~Keyframe() override;
    Keyframe(const Keyframe&) = delete;
    Keyframe& operator=(const Keyframe&) = delete;

    // A keyframe with the handle and calibration (current and base), the
    // pose ([R | t], world to camera) and the images: copied now when the
    // low byte of flags is set (prepared), else shared until `prepare` (the
    // pyramid then wraps the level images when there are any). With a depth
    // source, its current frame's depth and pose are copied in. Null when a
    // copy cannot be had.
    static SmartPtr<Keyframe> build(const ImagePyramid* pyramidSource, const KitVector<SmartPtr<SharedImage>>* levels,
                                    SharedImage* depth, SharedImage* colour, const CameraCalibration& calibration,
                                    const float pose[12], KeyframeHandle handle, RecordedFrameSource* source,
                                    uint64_t flags);

    // The deferred copies once, then the depth in metres (its result).
    bool prepare();
    // No depth or metres: true. Millimetres become metres (a new image).
    // Any other format: false, the image unchanged.
    bool convertDepthToMeters();
    // The current calibration from the base one with its focal lengths
    // scaled.
    void rescaleCalibration(float fx, float fy);
    // Drops the images and the feature set, and takes every observation this
    // keyframe made out of its map point (the list itself stays).
    void detach();
    // DepthPointAt and DepthNormalAt on the depth source's copied frame.
    bool depthPointAt(const float position[2], const CameraCalibration& depthCamera, float out[3]) const;
    bool depthNormalAt(const float position[2], const CameraCalibration& depthCamera, float out[3]) const;
    // Lists an observation (the point retained).
    bool addObservationEntry(MapPoint* point, ObservationHandle observation);
    // A segment record of this keyframe, made from the detector's segment
    // with the keyframe's calibration and set to its pose, appended to its
    // list; null (nothing listed) when either step refuses.
    LineSegment* addLineSegment(LineSegmentFeature* segment) { return addLineSegment(segment, calibration); }
    // The same with the camera given (a map file's own).
    LineSegment* addLineSegment(LineSegmentFeature* segment, const CameraCalibration& camera);
    // Takes a listed record out and deletes it; false for one not listed or
    // still in a line's use (status 12), which a map line points at.
    bool removeLineSegment(LineSegment* record);

    KeyframeHandle handle;
    // The id of the map whose table holds it; 0xFFFF before it joins one.
    uint16_t mapId = 0xFFFF;
    KitTimestamp timestamp;
    SmartPtr<KeyframePyramid> pyramid;
    uint8_t pyramidPending = 0;
    KeyframePose pose;
    SmartPtr<SharedImage> depthImage;
    uint8_t depthPending = 0;
    SmartPtr<SharedImage> colourImage;
    uint8_t colourPending = 0;
    uint8_t prepared = 0;
    uint32_t flags = 0;
    KitVector<KeyframeObservation> observations;
    // Owned here; map lines point at them while they hold the keyframe.
    KitVector<LineSegment*> lineSegments;
    // The map points' active observations this keyframe makes.
    uint64_t activeObservations = 0;
    CameraCalibration baseCalibration;
    CameraCalibration calibration;
    // The depth source's frame: its camera-to-world pose and inverse, and
    // a copy of its depth image.
    float depthSourcePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float depthSourceInversePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ImageBuffer32 depthSourceImage;
    SmartPtr<RecordedFrameSource> depthSource;
    int32_t problemIndices[4] = {2147483647, 2147483647, 2147483647, 2147483647};
    // Held still by every bundle adjustment.
    uint8_t isFixed = 0;
    // The pose's covariance (6 x 6, translation then rotation) as the last
    // adjustment that estimated it left it: source 2 a local or regional
    // one, 3 the global one (0 none).
    float poseCovariance[36] = {};
    int32_t poseCovarianceSource = 0;
    // What bundle adjustment did to it: kAdjustedLocally (in a local or
    // regional window), kAdjustedGlobally.
    static constexpr uint32_t kAdjustedLocally = 2;
    static constexpr uint32_t kAdjustedGlobally = 4;
    uint32_t adjustFlags = 0;
    // The measurements a map-wide adjustment aligns (feature set, depth
    // measurement) and their 16-bit ids.
    SmartPtr<KitRefCounted> features;
    SmartPtr<KitRefCounted> depth;
    uint16_t featuresId = 0xFFFF;
    uint16_t depthId = 0xFFFF;
    int32_t group = 0;
    // The oriented point samples of its depth (an OrientedPointSamples),
    // made once by the depth normal sampler.
    SmartPtr<KitRefCounted> orientedSamples;
    // Set while the keyframe waits for the maintenance step's samples.
    uint8_t samplesPending = 0;
};

// The map's keyframes in slot order with what the map and its file readers
// count: added, removed, current (the live count), loaded (flag bit 0) and
// online (the others; loaded + online = current after every add and remove).
class KeyframeTable : public SlotTable<SmartPtr<Keyframe>, uint16_t>
{
public:
    explicit KeyframeTable(SLAMMap* owner);

    // A keyframe with the next id (not inserted); the id counter skips the
    // all-ones id, which names nothing. The group is the upper 32 bits of
    // flags. Any thread.
    SmartPtr<Keyframe> createKeyframe(const ImagePyramid* pyramidSource, const KitVector<SmartPtr<SharedImage>>* levels,
                                      SharedImage* depth, SharedImage* colour, const CameraCalibration& calibration,
                                      const float pose[12], RecordedFrameSource* source, uint64_t flags);
    // createKeyframe with bits 8-31 of flags cleared, then the given id and
    // time, then add (its answer ignored).
    SmartPtr<Keyframe> createAndAdd(const ImagePyramid* pyramidSource, const KitVector<SmartPtr<SharedImage>>* levels,
                                    SharedImage* depth, SharedImage* colour, const CameraCalibration& calibration,
                                    const float pose[12], uint16_t id, RecordedFrameSource* source,
                                    KitTimestamp time, uint64_t flags);
    // Inserted at any free slot; the listener hears of it; the first in an
    // empty table gets flag bit 1.
    bool add(const SmartPtr<Keyframe>& keyframe);
    // The listener hears of it, its inverse pose joins the removed poses, it
    // is detached and leaves its slot.
    bool remove(KeyframeHandle handle);
    // Every keyframe's removal heard in slot order; everything emptied,
    // counters, next id and group 0.
    void clear();
    // Every keyframe's deferred copies and depth conversion.
    void prepareAll();
    void setNextId(int32_t id);
    int32_t nextId();
    // Every keyframe has a valid slot and id, and the live count is the
    // current count.
    bool checkHandles() const;
    // The counters from the keyframes held (a map just read).
    void recount();
    // The largest group of the keyframes (-1 when empty); a negative n sets
    // that + 1 (0 when empty); advance starts a new group once any keyframe
    // is held.
    int32_t maxGroup() const;
    void setGroup(int32_t n);
    void advanceGroup();

    int32_t addedCount = 0;
    int32_t removedCount = 0;
    int32_t currentCount = 0;
    int32_t loadedCount = 0;
    int32_t onlineCount = 0;
    KitVector<RemovedCameraPose> removedCameraPoses;
    SLAMMap* owner;
    int32_t groupNumber = 0;

private:
    KitMutex m_Lock;  // guards m_NextId only; a leaf
    int32_t m_NextId = 0;
};
}
