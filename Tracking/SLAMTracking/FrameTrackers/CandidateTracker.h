#pragma once
// Map-point candidates: 2D positions of a keyframe turned into new 3D map
// points. Each position becomes a ray from the keyframe's camera with a
// first depth guess; every later frame searches it along its epipolar line
// (the patch search) and feeds the match into its inverse-depth filter;
// candidates that are lost too long or ambiguous are dropped, and those
// whose depth has converged are exported as new map points.
//
// Lock: the tracker's lock (a leaf) guards addKeyframe, track and clear, so
// keyframes may be seeded from another thread than the one that tracks. The
// other operations belong to the tracking thread. The pool and the
// candidates have no locks; only the tracker touches them.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMTracking/FrameTrackers/InverseDepthFilter.h"
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapSnapshot;

// One frame's counts.
struct CandidateTrackingStats
{
    uint64_t active = 0;
    uint64_t converged = 0;
    uint64_t failed = 0;
    uint64_t dropped = 0;
    uint64_t keptAfterFailure = 0;
    float meanSeconds = 0;  // over the last 10 frames
};

// A converged candidate as a new map point.
struct NewMapPointRecord
{
    float firstPixel[2];
    float firstNormalized[2];
    float latestPixel[2];
    float latestNormalized[2];
    float worldPoint[3];
    float seedVector[3];
    float covariance[9];
    int32_t covarianceValid;
    float inverseDepthPrior;
    int32_t reserved;
    uint32_t source;  // slot index in the low 16 bits, tag in the high 16
    uint8_t fixedDepth;
};

// A candidate to draw: its latest match, its world point projected into the
// last tracked frame, and its kind (1 tracked, 2 converged, + 8 selected).
struct CandidateDrawRecord
{
    float latestPixel[2];
    float projected[2];
    int32_t kind;
};

class PointCandidate
{
public:
    virtual ~PointCandidate() = default;
    // reset, then the world point and seed; the rest per kind.
    virtual void init(KeyframeHandle source, Vec2 pixel, Vec2 normalized, const float world[3], const float seed[3],
                      const float keyframeWorldToCamera[12], const CameraCalibration& calibration,
                      float inverseDepth) = 0;
    // One observation; true when it was accepted.
    virtual bool update(Vec2 match, Vec2 matchNormalized, const float cameraToWorld[12]) = 0;
    virtual bool isReady() const = 0;
    virtual bool isConverged() const = 0;

    void reset(KeyframeHandle source, Vec2 pixel, Vec2 normalized);
    // One more failure in a row: true when more than limit.
    bool countFailure(uint64_t limit);
    void exportTo(NewMapPointRecord& record) const;

    Vec2 latestPixel{0, 0};
    Vec2 latestNormalized{0, 0};
    Vec2 firstPixel{0, 0};
    Vec2 firstNormalized{0, 0};
    int32_t reserved = 0;
    float inverseDepthPrior = 0;
    KeyframeHandle source;
    float worldPoint[3] = {};
    float covariance[9] = {};
    int32_t covarianceValid = 0;
    float seedVector[3] = {};
    uint64_t failures = 0;
    uint8_t converged = 0;
    uint8_t failureLimitReached = 0;
    uint8_t selected = 0;
    uint8_t fixedDepth = 0;
};

// A candidate whose depth an inverse-depth filter estimates.
class TriangulatingCandidate : public PointCandidate
{
public:
    explicit TriangulatingCandidate(const SLAMConfiguration& settings);
    void init(KeyframeHandle source, Vec2 pixel, Vec2 normalized, const float world[3], const float seed[3],
              const float keyframeWorldToCamera[12], const CameraCalibration& calibration,
              float inverseDepth) override;
    bool update(Vec2 match, Vec2 matchNormalized, const float cameraToWorld[12]) override;
    bool isReady() const override;
    bool isConverged() const override;

    const InverseDepthFilter& estimator() const { return m_Estimator; }
    float lastEstimate[3] = {};

private:
    float relativeVariance() const;

    const CandidateSettings* m_Settings;
    InverseDepthFilter m_Estimator;
};

// A candidate at the depth it was seeded with: converged when that depth is
// known (an inverse depth other than 0).
class FixedDepthCandidate : public PointCandidate
{
public:
    void init(KeyframeHandle source, Vec2 pixel, Vec2 normalized, const float world[3], const float seed[3],
              const float keyframeWorldToCamera[12], const CameraCalibration& calibration,
              float inverseDepth) override;
    bool update(Vec2, Vec2, const float[12]) override { return true; }
    bool isReady() const override { return true; }
    bool isConverged() const override { return true; }
};

// Reused candidates of one kind (0 triangulating, 1 fixed depth; any other
// kind makes none).
class CandidatePool : public KitRefCounted
{
public:
    CandidatePool(SlamContext* context, int32_t kind) : m_Context(context), m_Kind(kind) {}
    ~CandidatePool() override;

    PointCandidate* acquire();
    // Every candidate of the list to the free list; the list emptied (named
    // apart from the reference count's release).
    void takeBack(KitVector<PointCandidate*>& list);
    uint64_t created() const { return m_Created; }
    uint64_t freeCount() const { return m_Free.size(); }
    int32_t kind() const { return m_Kind; }

private:
    SlamContext* m_Context;
    KitVector<PointCandidate*> m_Free;
    uint64_t m_Created = 0;
    int32_t m_Kind;
};

// A keyframe of the map as the tracker reads it.
struct CandidateKeyframe
{
    PyramidView pyramid;
    float cameraToWorld[12];
    KeyframeHandle handle;
};

class CandidateTracker : public KitRefCounted
{
public:
    // Type 2: an epipolar tracker whose pool makes candidates of the kind;
    // any other type: null. The caller holds the one reference.
    static SmartPtr<CandidateTracker> create(int32_t type, int32_t kind, SlamContext* context);

    virtual void onKeyframe(MapHandle handle, KeyframeInput* keyframe, const KitVector<Vec2>& points, float depth) = 0;
    MapHandle& mapHandle() { return m_MapHandle; }
    CandidatePool* pool() const { return m_Pool.get(); }

protected:
    CandidateTracker(SlamContext* context, int32_t kind);

    SlamContext* m_Context;
    SmartPtr<CandidatePool> m_Pool;
    MapHandle m_MapHandle = 0;
};

class EpipolarCandidateTracker : public CandidateTracker
{
public:
    EpipolarCandidateTracker(SlamContext* context, int32_t kind);
    ~EpipolarCandidateTracker() override;

    // When both halves of handle are this tracker's map: addKeyframe (which
    // takes the record); otherwise nothing, and the record stays the caller's.
    void onKeyframe(MapHandle handle, KeyframeInput* keyframe, const KitVector<Vec2>& points, float depth) override;
    void setCalibration(const CameraCalibration& calibration);
    // Every candidate back to the pool, every keyframe record destroyed; the
    // map handle, calibration and frame times stay.
    void clear();
    // One candidate per point (level-0 pixels of the keyframe) at the depth
    // (1.0 when not above 0); the tracker owns the record from here.
    bool addKeyframe(const KitVector<Vec2>& points, KeyframeInput* keyframe, float depth);
    // All candidates searched in a frame at the pose (world to camera) of a
    // map whose keyframe table they refer to.
    bool track(const ImagePyramid& pyramid, const float pose[12], SLAMMap& map, CandidateTrackingStats& stats);
    bool track(const ImagePyramid& pyramid, const float pose[12], SLAMMapSnapshot& map,
               CandidateTrackingStats& stats);

    const KitVector<PointCandidate*>& candidates() const { return m_Active; }
    // Appends the latest match of every candidate found in the last frame.
    void collectPositions(KitVector<Vec2>& out) const;
    const KitVector<PointCandidate*>& convergedThisFrame() const { return m_ConvergedThisFrame; }
    const KitVector<PointCandidate*>& updatedThisFrame() const { return m_UpdatedThisFrame; }
    // The converged candidates written out (earlier contents replaced) and
    // handed back, then selectReady.
    void exportConverged(KitVector<NewMapPointRecord>& out);
    // Over the candidates converged in the last frame in front of the pose.
    void meanConvergedDepth(const float pose[12], float& mean, uint64_t& count) const;
    bool isEmpty() const { return m_Active.empty() && m_Pending.empty(); }
    void collectDrawRecords(KitVector<CandidateDrawRecord>& out) const;
    // Keeps the ready candidates not yet selected (marking them), hands the
    // others back.
    void selectReady();

    uint64_t pendingCount() const { return m_Pending.size(); }
    uint64_t knownKeyframeCount() const { return m_KnownKeyframes.size(); }
    uint64_t incomingKeyframeCount() const { return m_IncomingKeyframes.size(); }
    const PatchSearchContext& search() const { return m_Search; }
    const CameraCalibration& calibration() const { return m_Calibration; }

private:
    // Looks keyframes up in whichever table the map holds.
    class KeyframeSource
    {
    public:
        virtual uint64_t slotCount() = 0;
        virtual bool find(KeyframeHandle handle, CandidateKeyframe& out) = 0;

    protected:
        ~KeyframeSource() = default;
    };
    template<class Table>
    class TableSource;

    bool trackFrom(const ImagePyramid& pyramid, const float pose[12], KeyframeSource& map,
                   CandidateTrackingStats& stats);
    bool essentialFor(const CandidateKeyframe& keyframe, int64_t knownIndex, float E[9]);
    void destroyKeyframes(KitVector<KeyframeInput*>& list);
    Vec2 normalise(Vec2 pixel) const;

    KitVector<PointCandidate*> m_Active;
    KitVector<PointCandidate*> m_Kept;
    KitVector<PointCandidate*> m_Dropped;
    KitVector<PointCandidate*> m_Pending;
    KitVector<PointCandidate*> m_ConvergedThisFrame;
    KitVector<PointCandidate*> m_UpdatedThisFrame;
    float m_CameraPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float m_CameraToWorld[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    struct Essential
    {
        float E[9];
    };
    KitVector<Essential> m_MapEssentials;
    KitVector<uint8_t> m_MapEssentialValid;
    KitVector<Essential> m_KnownEssentials;
    KitVector<uint8_t> m_KnownEssentialValid;
    KitVector<KeyframeInput*> m_KnownKeyframes;
    KitVector<KeyframeInput*> m_IncomingKeyframes;
    PatchSearchContext m_Search;
    CameraCalibration m_Calibration;
    KitMutex m_Lock;
    KitStopwatch m_Stopwatch;
    float m_FrameTimes[10] = {};
    uint32_t m_FramePosition = 0;
    uint32_t m_FrameFill = 0;
    float m_FrameSum = 0;
    float m_CurrentFrameTime = 0;
};
}
