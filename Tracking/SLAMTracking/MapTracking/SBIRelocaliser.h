#pragma once
// The way back after tracking is lost ("RELOCATOR-SBI"): while the map
// tracks the camera well it keeps, at most every 300 ms and in a ring of
// 500, a thumbnail of the frame (about 40 pixels wide, normalised in
// brightness and contrast, blurred) with the camera pose and the frame's
// level-0 map-point observations. When tracking is lost the current frame's
// thumbnail is compared with every kept one at nine relative shifts by
// normalised correlation; the best five untried matches are aligned in 2D
// and turned into camera poses, best alignment first, and the first one the
// map tracker verifies (PoseTracker::verifyCandidatePose) ends the search.
// Keyframes whose map was adjusted since they were kept get their points
// and pose refreshed before their pose is used. Runs on the front end's
// thread; holds no lock.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/ImageResampler.h"
#include "Tracking/SLAMMap/Pose12.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMPackages/Hooks/SE3GaussNewton.h"
#include "Tracking/SLAMTracking/MapTracking/ThumbnailAligner.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

namespace VRIX
{
class PoseTracker;
class SLAMMapSnapshot;
class SLAMTrackingResult;

// A thumbnail with its nine windows' statistics: window 0 is the whole
// image, window j (1-8) leaves out a band of a quarter of the width on the
// side its shift's dx points away from (the left band for dx < 0) and a
// quarter of the height likewise for dy.
struct SBIThumbnail
{
    static constexpr int32_t kWindows = 9;
    struct Shift
    {
        float dx = 0, dy = 0, angle = 0;
    };

    ImageBuffer image;
    int64_t sums[kWindows] = {};
    float inverseNorms[kWindows] = {};  // 1 / sqrt(Q - S^2 / n), 0 when not positive
    Shift shifts[kWindows];

    // Window j's first column and row and its size.
    void window(int32_t j, int32_t& x0, int32_t& y0, int32_t& w, int32_t& h) const;
};

struct SBIObservation
{
    float position[3] = {0, 0, 0};
    float normalized[2] = {0, 0};
    MapPointHandle handle;
};

struct SBIKeyframe
{
    SBIThumbnail image;
    SBIThumbnail halfImage;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int64_t frameNumber = 0;
    double frameStamp = 0;
    float trackingError = 0;
    KitVector<SBIObservation> observations;
    KitVector<int32_t> observationFlags;  // 0: unusable
    int64_t mapRevision = 0, mapRevision2 = 0;
};

struct SBIMatch
{
    int16_t score = 0;
    int16_t keyframe = 0;
    float dx = 0, dy = 0, angle = 0;
};

struct SBITry
{
    int32_t key = 0;
    int32_t frame = 0;
};

struct SBIPoseCandidate
{
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int64_t keyframe = -1;
    float dx = 0, dy = 0, angle = 0, score = 0, error = 0;
};

// Phase times of the last store and relocalisation (seconds).
struct SBITimings
{
    float store = 0;
    float thumbnail = 0, search = 0, refresh = 0, estimation = 0;
    float total = 0;
};

class SBIRelocaliser
{
public:
    static constexpr char kMethodName[] = "RELOCATOR-SBI";
    static constexpr uint64_t kCapacity = 500;
    static constexpr uint32_t kMinIntervalMs = 300;
    static constexpr uint64_t kMaxCandidates = 5;
    static constexpr int32_t kTargetPixels = 1500;
    static constexpr int32_t kScoreThreshold = 80;
    // A Gaussian of standard deviation 2.5 pixels in Q15 (sum 32479).
    static constexpr int16_t kBlurKernel[13] = {294, 708, 1454, 2545, 3797, 4827, 5229,
                                                4827, 3797, 2545, 1454, 708, 294};

    // Settings of its own (the defaults), or the configuration's block
    // (kept by reference).
    SBIRelocaliser();
    explicit SBIRelocaliser(const SLAMConfiguration& configuration);
    SBIRelocaliser(const SBIRelocaliser&) = delete;
    SBIRelocaliser& operator=(const SBIRelocaliser&) = delete;

    // A switch of the owner's beside the settings' own.
    void setEnabled(bool enabled) { m_Enabled = enabled; }
    bool enabled() const { return m_Enabled && m_Settings->enabled != 0; }

    // Keeps the frame when the tracker rated it 2-4 at level 0 and 300 ms
    // have passed since the last one kept; true when kept.
    bool learn(const SLAMFrameInput& frame, const PoseTracker& tracker, int32_t state, SLAMTrackingResult& statistics);
    // The same at a given time (low 32 bits of the milliseconds since 1970).
    bool learnAt(uint32_t nowMs, const SLAMFrameInput& frame, const PoseTracker& tracker, int32_t state,
                 const SLAMTrackingResult& statistics);
    // True when a candidate was verified: the tracker then holds the pose
    // it tracked from it; state receives its grade (1-4).
    bool relocalise(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, PoseTracker& tracker,
                    SLAMTrackingResult& statistics, int32_t* state = nullptr);

    // The pose candidates of the frame (at most five, best alignment first):
    // false when none was found.
    bool findCandidatePoses(const ImagePyramid& pyramid, SLAMMapSnapshot& snapshot, const PoseTracker& tracker,
                            int32_t frameNumber, KitVector<SBIPoseCandidate>& candidates);
    // The frame's thumbnail (and its half): false for an image of no contrast.
    bool makeSmallImage(const ImagePyramid& pyramid, SBIThumbnail& image, SBIThumbnail& half);
    // At most five untried matches at or above the threshold, best first.
    void searchKeyframes(const SBIThumbnail& query, int32_t threshold, int32_t frameNumber,
                         KitVector<SBIMatch>& out);
    // Score j pairs the query's window j with the keyframe's opposite one;
    // false (no scores) for thumbnails of different sizes.
    static bool compareSmallImages(const SBIThumbnail& query, const SBIThumbnail& keyframe, int32_t scores[9]);
    // The keyframes' points re-read from the map and their poses refined on
    // them, for those kept before the map's revisions moved on.
    void refreshKeyframes(SLAMMapSnapshot& snapshot, int32_t revision, int32_t revision2,
                          const KitVector<SBIMatch>& matches);
    static void refreshObservations(SBIKeyframe& keyframe, SLAMMapSnapshot& snapshot);
    // The level (w x h pixels) reduced towards the wanted size.
    bool reduceLevel(const ImageBuffer& level, ImageBuffer& out);
    bool blurSmallImage(const ImageBuffer& source, ImageBuffer& out);
    static void computeWindowStatistics(SBIThumbnail& thumbnail);
    // The try key of a keyframe and shift.
    static int32_t tryKey(int32_t keyframe, float dx, float dy);

    uint64_t keptCount() const { return m_Keyframes.size(); }
    const SBIKeyframe& keyframe(uint64_t i) const { return m_Keyframes[i]; }
    SBIKeyframe& keyframe(uint64_t i) { return m_Keyframes[i]; }
    const SBIThumbnail& query() const { return m_Query; }
    const KitVector<SBITry>& recentTries() const { return m_RecentTries; }
    const SBITimings& timings() const { return m_Timings; }
    // Made at the first search that matched, and again at a search that
    // matched with another thumbnail size or camera (its model is the
    // camera's at the thumbnails' size).
    const ThumbnailAligner* poseEstimator() const { return m_PoseEstimator.get(); }
    void reset();

private:
    bool storeKeyframe(uint32_t nowMs, const ImagePyramid& pyramid, const PoseTracker& tracker,
                       const SLAMTrackingResult& statistics);
    void copyObservations(SBIKeyframe& entry, const PoseTracker& tracker);

    SBISettings m_OwnSettings;
    const SBISettings* m_Settings;
    bool m_Enabled = true;
    KitVector<SBIKeyframe> m_Keyframes;
    uint64_t m_RingPosition = 0;
    SBIThumbnail m_Query;
    SBIThumbnail m_QueryHalf;
    ImageBuffer m_Reduced, m_Normalised;
    ImageBufferI16 m_Padded, m_Filtered;
    KitVector<int16_t> m_FilterScratch;
    ImageResampler m_Resampler;
    uint32_t m_LastStoreTime = 0;
    KitVector<SBIMatch> m_Matches;
    KitVector<SBITry> m_RecentTries, m_KeptTries;
    std::unique_ptr<ThumbnailAligner> m_PoseEstimator;
    ReprojectionCost m_ObservationCost;
    KitVector<float> m_ObservationRecords;
    SE3GaussNewton m_Refiner;
    KitVector<ReferencePoint3> m_AlignPoints;
    SBITimings m_Timings;
    KitStopwatch m_Total, m_Phase;
};
}
