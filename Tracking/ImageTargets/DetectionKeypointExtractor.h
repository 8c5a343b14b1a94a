#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Fast9.h"
#include "Platform/ImagePrimitives/KeypointPrimitives.h"

// Oriented keypoints with a 36-value descriptor for the natural-feature
// detector: FAST-9 corners (13-pixel border) after 3 x 3 suppression, an
// adaptive threshold per pyramid level so that the corner count follows a
// target count, the orientation of a ring of gradients, a rotated 17 x 17
// patch of the smoothed level and its descriptor. Frame keypoints come all at
// once or spread over calls under a time budget; target keypoints are in
// normalised target coordinates; the plane finder takes the corners alone.
//
// Orientations are 0..1023 for a full turn, counter-clockwise with the image
// y axis pointing up. An extractor belongs to one thread at a time.
namespace VRIX
{
constexpr int32_t kKeypointDescriptorLength = 36;
constexpr int32_t kKeypointBorder = 13;
constexpr int32_t kMinOrientationMagnitude = 3000;

struct FrameKeypoint
{
    int8_t descriptor[kKeypointDescriptorLength];
    float inverseNorm;
    float x;  // level-0 pixels
    float y;
    float normalised[2];  // the detector's: normalised undistorted position
    int16_t orientation;
};

struct TargetKeypoint
{
    int8_t descriptor[kKeypointDescriptorLength];
    float inverseNorm;
    float x;  // normalised target coordinates
    float y;
    float z;
    int16_t orientation;
    int32_t levelTag;
    int32_t index;
};

struct LevelExtractionStats
{
    int32_t width;
    int32_t height;
    float detectionSeconds;
    float smoothingSeconds;
    float descriptionSeconds;
    int32_t cornersKept;
    int32_t cornersFound;
    int32_t keypointsProduced;
    int32_t nextThreshold;
};

// The mean of the last samples (at most the capacity); a stopwatch times one
// sample; pending time joins the next sample recorded.
class RollingMeanTimer
{
public:
    explicit RollingMeanTimer(uint32_t capacity = 8);
    void start() { m_Stopwatch.start(true); }
    // Stops the stopwatch; its seconds.
    float stop();
    void addPending(float seconds) { m_Pending += seconds; }
    void record(float seconds);
    float mean() const { return m_Count == 0 ? 0.0f : m_WindowSum / static_cast<float>(m_Count); }
    uint32_t count() const { return m_Count; }
    // Empties the window; a capacity of 0 counts as 1.
    void setCapacity(uint32_t capacity);

private:
    KitStopwatch m_Stopwatch;
    float m_WindowSum = 0.0f;
    float m_Pending = 0.0f;
    uint32_t m_Capacity = 0;
    KitVector<float> m_Ring;
    uint32_t m_Count = 0;
    uint32_t m_Position = 0;
};

struct LevelExtractionState
{
    enum Stage : int32_t
    {
        kDetect = 0,
        kSmooth = 1,
        kDescribe = 2,
        kDone = 3,
    };
    RollingMeanTimer detectionTimer;
    RollingMeanTimer smoothingTimer;
    RollingMeanTimer keypointTimer;  // seconds per keypoint described
    int32_t stage = kDetect;
    uint64_t nextCorner = 0;
    uint64_t firstOutput = 0;
    uint64_t nextOutput = 0;
};

struct IncrementalExtractionState
{
    LevelExtractionState levels[3];
    int32_t stage = 0;  // 0 start, 1-3 levels 0-2, 4 finished
};

struct ExtractionBudget
{
    KitStopwatch stopwatch;  // started by the caller at the start of its frame
    float seconds = 1e10f;
    uint8_t force = 0;  // lets one step run over the budget; cleared when used
};

class DetectionKeypointExtractor
{
public:
    struct SampleRecord
    {
        uint16_t offset;  // column + 25 row in the 25 x 25 neighbourhood
        uint8_t fx;
        uint8_t fy;
    };
    static constexpr int32_t kSamplerCount = 256;
    static constexpr int32_t kSamplesPerPatch = 17 * 17;

    DetectionKeypointExtractor();
    ~DetectionKeypointExtractor();
    DetectionKeypointExtractor(const DetectionKeypointExtractor&) = delete;
    DetectionKeypointExtractor& operator=(const DetectionKeypointExtractor&) = delete;

    // The descriptor weights and the 256 rotation samplers; once after construction.
    void buildTables();

    // Up to three levels (level 1 exactly half, level 2 exactly a quarter of
    // level 0, else skipped); appends to out, and each keypoint's FAST score
    // to outScores when given. An empty mask counts as none.
    void extractFrameKeypoints(const ImageBuffer* level0, const ImageBuffer* level1, const ImageBuffer* level2,
                               BitMask* mask, KitVector<FrameKeypoint>& out, KitVector<int32_t>* outScores);
    // The same spread over calls: true when this frame's extraction is done.
    bool extractFrameKeypointsIncremental(const ImageBuffer* level0, const ImageBuffer* level1,
                                          const ImageBuffer* level2, BitMask* mask, int32_t targetCount,
                                          KitVector<FrameKeypoint>& out, IncrementalExtractionState& state,
                                          ExtractionBudget& budget);
    // Keypoints of a target image in normalised target coordinates; the mask
    // is an 8-bit image of any size (128 and up keeps a corner).
    void extractTargetKeypoints(const ImageBuffer& image, KitVector<TargetKeypoint>& out, int32_t levelTag,
                                int32_t maxCount, const ImageBuffer* mask, KitVector<int32_t>* outScores);
    // Suppressed FAST-9 corners only.
    void detectCorners(const ImageBuffer& image, BitMask* mask, CornerList& outCorners, ScoreList& outScores,
                       int32_t threshold, float maxFraction);
    // floor(pow(width x height, 0.55) / 1.4); 0 without an image.
    static int32_t targetCountForArea(const ImageBuffer* image);

    int32_t threshold(int32_t level) const { return m_Thresholds[level]; }
    void setThreshold(int32_t level, int32_t threshold) { m_Thresholds[level] = threshold; }
    uint8_t enabledLevels() const { return m_EnabledLevels; }
    void setEnabledLevels(uint8_t levels) { m_EnabledLevels = levels; }
    const LevelExtractionStats& stats(int32_t level) const { return m_Stats[level]; }
    // {weight, cell code} of interior pixel (row, column) of the 17 x 17 patch.
    const uint8_t* weightEntry(int32_t row, int32_t column) const { return m_Weights.entries[row][column]; }
    const SampleRecord* sampler(int32_t k) const { return m_Samplers.data() + static_cast<uint64_t>(k) * kSamplesPerPatch; }
    ImageBuffer& ownerImage(int32_t i) { return m_OwnerImages[i]; }

    // The steps, public for the tests and the owners' own extraction.
    // Orientation of the patch at the 25 x 25 neighbourhood (centre 12, 12);
    // -1 when the gradient ring is weaker than minMagnitude.
    static int32_t measureOrientation(const uint8_t* patch, int32_t minMagnitude);
    // Sampler index for an orientation.
    static int32_t samplerIndex(int32_t orientation);
    // The histogram threshold of the strongest targetCount corners; the
    // corner (and score) lists keep those at or above it, in order.
    static int32_t selectStrongest(CornerList& corners, ScoreList& scores, int32_t targetCount,
                                   CornerList& scratch);
    void normalisePatch(const uint8_t* patch, int32_t orientation, uint8_t* output) const;
    static void rotatePatch(const uint8_t* patch, uint8_t* output, int32_t orientation);
    // The descriptor of a 17 x 17 patch: false when it has no gradient.
    bool describe(const uint8_t* normalised, int8_t* descriptor, float& inverseNorm) const;

private:
    void detectLevel(const ImageBuffer& image, BitMask* mask, int32_t threshold, float maxFraction);
    // Detection with threshold adaptation; the corners kept are in m_Corners.
    void detectAndAdapt(int32_t level, const ImageBuffer& image, BitMask* mask, int32_t targetCount);
    void smoothLevel(int32_t level, const ImageBuffer& image);
    // The frame keypoint of corner i into entry; false when it has none.
    bool describeFrameCorner(int32_t level, uint64_t i, FrameKeypoint& entry);
    bool copyNeighbourhood(const ImageBuffer& image, int32_t cx, int32_t cy);
    bool levelStep(int32_t level, const ImageBuffer& image, BitMask* mask, int32_t targetCount,
                   KitVector<FrameKeypoint>& out, LevelExtractionState& state, ExtractionBudget& budget);
    void clearFrameStats();

    CornerList m_RawCorners;
    ScoreList m_RawScores;
    orvex::ipp::DescriptorWeights m_Weights;
    bool m_WeightsOnGrid = false;  // the table is on the descriptor grid
    int32_t m_Thresholds[3];
    int32_t m_TargetCounts[3];
    int64_t m_CachedAreas[3];
    CornerList m_Corners;
    CornerList m_Selection;
    ScoreList m_Scores;
    KitVector<int32_t> m_OwnerWork[2];
    ImageBuffer m_Smoothed[3];
    ImageBuffer m_OwnerImages[2];
    uint8_t m_Patch[25 * 25];
    uint8_t m_Normalised[17 * 17];
    KitVector<SampleRecord> m_Samplers;  // kSamplerCount x kSamplesPerPatch
    uint8_t m_EnabledLevels;
    LevelExtractionStats m_Stats[3];
};

// The detector's names for the same calls.
using NaturalFeatureExtractor = DetectionKeypointExtractor;
using QueryFeature = FrameKeypoint;
inline int32_t LevelFeatureBudget(const ImageBuffer* image)
{
    return DetectionKeypointExtractor::targetCountForArea(image);
}
}
