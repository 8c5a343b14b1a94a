#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/CameraPoseModel.h"
#include "Tracking/Geometry/HomographyEstimation.h"
#include "Tracking/Geometry/PoseRansac.h"
#include "Tracking/Geometry/PoseRefiner.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/NaturalFeatureTracker/ConeContourTracker.h"
#include "Tracking/NaturalFeatureTracker/FramePyramid.h"
#include "Tracking/NaturalFeatureTracker/RecoveryKeyframeStore.h"
#include "Tracking/NaturalFeatureTracker/SimilarityAlignment.h"
#include "Tracking/NaturalFeatureTracker/InverseCompositionalAligner.h"
#include "Tracking/NaturalFeatureTracker/TargetEdgels.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"
#include "Tracking/SLAMTracking/Hooks/RelocaliserKeyframe.h"
#include "Tracking/SensorFusion/ImagePyramid.h"

// The tracking core: one object per tracker node holding every working
// component of frame-to-frame tracking (match lists, the feature search
// context, the edgel tracker, the adaptive mode table, the camera model, the
// estimators, the recovery store, the appearance warper, the cone contour
// tracker) and the tracker's settings. It runs only on the node's worker
// thread and takes no locks. Components are embedded and built in member
// order (the destructor releases them in reverse); estimators keep their
// lists between calls and every call overwrites their working state.
namespace VRIX
{
class BitMask;
class TrackerImageTarget;
}

namespace VRIX::NaturalFeatures
{
class TrackingTarget;

// A border in which measurements are not trusted, as pixel and normalised
// rectangles (min x, min y, max x, max y).
struct BorderRectangles
{
    float pixel[4] = {0, 0, 0, 0};
    float normalised[4] = {0, 0, 0, 0};

    void set(const CameraCalibration& camera, float border);
};

// What the patch search of one frame works with: the camera model and its
// trusted rectangle, the correlation search state, the rendered patch, the
// camera's direction in the target plane and the frame.
struct FeatureSearchContext
{
    FeatureSearchContext();
    // Camera := calibration; the 5-pixel rectangles from it.
    void setCalibration(const CameraCalibration& calibration);

    CameraCalibration camera;
    BorderRectangles bounds;
    NccSearchBuffer search;
    NccPatch patch;
    float cameraDirection[2] = {0, 0};
    const FramePyramid* frame = nullptr;
    float facingBound = 0.17364818f;  // cos 80 degrees
    float sideBound = 0.64278758f;    // cos 50 degrees
    int32_t minimumScore = 80;
    uint8_t distortion = 1;
    uint8_t subPixel = 1;
    uint8_t templateMask = 0;
};

// The level projector of a pyramid level is the camera-pose model scaled to
// that level.
using LevelProjector = CameraPoseModel;

// Seconds of an edgel search's phases at one level.
struct EdgelLevelTiming
{
    float values[5] = {0, 0, 0, 0, 0};
};

// The edgel tracker of the core: the camera model and its 4-pixel trusted
// rectangle, per-level projectors and cameras (owned, rebuilt with every
// calibration), budgets, thresholds and buffers of the edgel search. The
// search itself answers nothing found until the edge tracking is built.
class EdgelTracker
{
public:
    static constexpr int32_t kMaxLevels = 3;

    EdgelTracker();
    ~EdgelTracker();
    EdgelTracker(const EdgelTracker&) = delete;
    EdgelTracker& operator=(const EdgelTracker&) = delete;

    // Camera := calibration; its rectangles; min(level count, 3) projectors
    // and level cameras, each scaled to its level's size.
    void setCalibration(const CameraCalibration& calibration);
    void setFrame(const FramePyramid* pyramid) { frame = pyramid; }
    // The pose the searches start from; each level's radius is a quarter of
    // the search distance (which the pyramid search sets).
    void setPose(const Pose34& pose);
    // The state's candidate edgels of the level searched under the pose:
    // one match (level-0 pixels) per edgel found. False only without a
    // state.
    bool searchLevel(EdgelSearchState* state, const Pose34& pose, KitVector<EdgelMatch>& matches, int32_t level,
                     bool fixedRadius);
    // Mean closeness (0-1) of the image's edges to up to 50 selected edgels
    // under the pose within the range (0 below five searches).
    float edgeAlignmentScore(EdgelSearchState* state, const Pose34& pose, int32_t level, float range);
    // Share of the selected edgels whose edge is not found within the
    // radius (1.0 below twenty tested).
    float edgeMissRatio(EdgelSearchState* state, const Pose34& pose, int32_t level, int32_t radius);

    CameraCalibration camera;
    uint8_t subPixel = 1;
    int32_t levelCount = 3;
    float searchDistance = 48;
    int32_t budgets[kMaxLevels] = {64, 64, 64};
    int32_t secondBudgets[kMaxLevels] = {16, 16, 16};
    float edgeThreshold = 8.0f;
    float directionBound = 0.883f;  // cos 28 degrees
    float facingBound = 0.1736f;    // cos 80 degrees
    float radialBound = 0.5f;
    int32_t maxCandidates = 32;
    Pose34 pose = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    int32_t poseMarker = -1;
    KitVector<float> profiles[2];
    int32_t profileLength = 47;
    int32_t selected[kMaxLevels] = {0, 0, 0};
    KitVector<float> textureScales;
    EdgelLevelTiming* timings[kMaxLevels] = {};  // owned
    uint8_t borderFlags[kMaxLevels] = {1, 1, 1};
    alignas(8) uint8_t patch[64] = {};
    KitStopwatch stepWatch;
    KitStopwatch levelWatch;

    BorderRectangles bounds;
    KitVector<LevelProjector*> projectors;      // owned
    KitVector<CameraCalibration*> levelCameras;  // owned
    int32_t radii[kMaxLevels] = {12, 12, 12};
    float radialDirection[2] = {0, 0};
    const FramePyramid* frame = nullptr;
    // The edge models searched in this frame (not owned).
    KitVector<EdgelSearchState*> states;

    // The search of one level's candidates (matches in level pixels).
    bool matchEdgelsAtLevel(EdgelSearchState& state, const Pose34& pose, const ImageBuffer& levelImage,
                            KitVector<EdgelMatch>& matches, int32_t radius, uint8_t borderFlag, int32_t budget,
                            const KitVector<uint64_t>& candidates, int32_t level, const CameraCalibration& levelCamera);
    // The edgel's expected 8 x 8 appearance at the position (level pixels)
    // into the patch buffer; false when it cannot be projected or sampled.
    bool renderEdgelPatch(EdgelSearchState& state, int32_t part, const Pose34& pose, const TargetEdgel& edgel,
                          const float position[2], uint8_t* patchOut, int32_t level);
    // 1 with the distorted level position and the Jacobian of the texture
    // steps; -1 outside the bounds (or behind the camera), -2 facing away.
    int32_t projectEdgel(const Pose34& pose, const TargetEdgel& edgel, int32_t level, float position[2],
                         float jacobian[4], bool radialTest) const;
    // Both profile buffers able to hold n samples, zeroed.
    void reserveProfile(int32_t n);
    // Share of min(selected, budget) searched edgels whose candidates lie
    // within the distance across the edge of the pose's projection (0 for
    // fewer than 8).
    float poseSupport(int32_t level, const Pose34& pose, int32_t width, int32_t height,
                      const KitVector<EdgelMatch>& matches, float distance) const;
    // Looks along the projected edge's normal for rising steps of the right
    // orientation: true when a candidate was stored; minOffset (optional)
    // the smallest offset of one, in samples (radius x 256 when none).
    bool searchEdgeAlongNormal(const Pose34& pose, const ImageBuffer& levelImage, bool refine, int32_t firstOffset,
                               int32_t radius, int32_t sampleCount, EdgelMatch& match, int32_t level,
                               int32_t* minOffset);
    // The distorted position of a target point at a level (level pixels).
    void levelPosition(const Pose34& pose, const float point[3], int32_t level, float out[2]) const;
    // The direction in the target plane from its z axis towards the camera.
    void updateRadialDirection(const Pose34& pose);
    // The frame's image of a tracker level (null without one).
    const ImageBuffer* levelImage(int32_t level) const;

    uint8_t timing = 0;
    EdgelMatch workMatch;

private:
    void releaseLevels();
    // The selection of the frame, once (the first search or check builds it).
    void ensureSelection(EdgelSearchState& state);
};

// Samples count values along the line through the position (the larger
// direction component one pixel a step), each smoothed across the line;
// samples off the image repeat the nearest valid one. False for a zero
// direction or no valid sample.
bool sampleLineProfile(const float position[2], const float direction[2], const uint8_t* data, int32_t width,
                       int32_t height, int32_t stride, float* out, int32_t count);

// The adaptive mode's memory: a ring of slots, each with the quality, pose
// error and decision of every pyramid level.
struct TrackingModeTable
{
    static constexpr int32_t kLevels = 4;
    struct Slot
    {
        float quality[kLevels];
        float poseError[kLevels];
        int32_t decision[kLevels];
    };

    explicit TrackingModeTable(int64_t count = 3) : slotCount(count) { createSlots(); }
    // The slot list sized to the count, every level at quality 0, pose error
    // 0 and decision 3; the current slot 0.
    void createSlots();
    // The next slot, wrapping to 0 at the count.
    void advance();
    Slot& currentSlot() { return slots[static_cast<uint64_t>(current)]; }

    int64_t slotCount;
    KitVector<Slot> slots;
    int64_t current = 0;
};

// The rotation between two small images is the relocaliser's homography
// alignment.
using SmallImageRotationEstimator = RelocaliserKeyframe;

// What a target keeps for the appearance alignment: the warper's images of
// its last success and the pose they were taken at.
struct AppearanceKeyframe
{
    ImageBuffer* images = nullptr;  // two
    const Pose34* pose = nullptr;
};

// The appearance warper: finds a target again from the images of its last
// success. The core gives it the calibration (warp level from the image
// size) and each frame's images; it aligns a keyframe's image with the
// frame's warp level and scores poses by their grey-level difference.
class AppearanceWarper
{
public:
    static constexpr int32_t kMaxPyramidLevels = 8;

    AppearanceWarper();
    // Warp-level and full-size cameras; warp level i from halving the
    // smaller side while above the limit; the homography aligner's camera.
    void setCalibration(const CameraCalibration& calibration, int32_t limit);
    // The padded search image and the smoothed warp-level image of the frame.
    void prepareFrame(const FramePyramid& frame);
    // A frame level, or one halved on from the frame's last level (null when
    // there is none).
    const ImageBuffer* frameLevel(const FramePyramid& frame, int32_t index);
    // The level image, and with the pre-search the search image, into the
    // target's two images.
    void copyImagesTo(ImageBuffer images[2]) const;
    void setReady() { ready = 1; }
    // Modes 0 homography, 1 similarity, 2 and 3 the four- and six-parameter
    // inverse-compositional alignment. False before the first frame is
    // done, on a failed alignment (pose out untouched; the keyframe pose
    // after the similarity) and on a jump from the prior (pose out = prior).
    bool align(const AppearanceKeyframe& keyframe, const float centre[3], const Pose34& prior, Pose34& pose,
               const float* corners, const float* plane);
    bool scorePose(const AppearanceKeyframe& keyframe, const Pose34& pose, float& rms, const float* corners,
                   const float* plane);
    // The prior moved sideways by the image motion of an 8 x 8 patch about
    // the centre that it does not explain yet; left alone when the patch is
    // flat or the correlation fails.
    void preAlignTranslation(const Pose34& keyframePose, Pose34& pose, const float centre[3]);
    bool projectToSearchLevel(const Pose34& pose, const float point[3], float pixel[2]) const;
    bool alignByHomography(const Pose34& keyframePose, Pose34& pose, float bound);
    bool alignInverseCompositional(InverseCompositionalAligner& aligner, const Pose34& keyframePose,
                                   const Pose34& start, Pose34& pose, const float* corners, const float* plane,
                                   float bound);
    // The keyframe's outline at the warp level; empty when it shows nothing.
    void visibleOutline(const float corners[12], const Pose34& keyframePose);

    uint8_t firstFlag = 1;
    uint8_t preAlignment = 1;
    int32_t searchRadius = 5;
    int32_t searchLevel = 5;
    int32_t warpLevel = 4;
    int32_t levelCount = 5;
    int32_t mode = 2;
    uint8_t ready = 0;
    uint8_t subPixel = 0;
    CameraCalibration warpCamera;
    CameraCalibration fullCamera;
    ImagePyramid pyramids[2];
    float scale = 0.5f;
    SimilarityWorkspace similarity;
    ImageBuffer cameraImage;
    SmallImageRotationEstimator homographyAligner;
    InverseCompositionalAligner aligners[2];
    ImageBuffer searchImage;  // padded by at least 8 grey pixels
    ImageBuffer levelImage;   // smoothed warp level
    uint8_t imageValid = 0;
    const AppearanceKeyframe* keyframe = nullptr;
    uint8_t usable = 1;
    const uint8_t* keyframeSearchPixels = nullptr;
    alignas(16) uint8_t patch[64] = {};
    FrustumPlane frustumPlanes[6] = {};
    KitVector<IntPoint> outline;
    KitVector<OutlinePoint> outlineCameraPoints, outlineClipped;
};

// Twice-signed area halved (truncated) of a closed outline, in 64 bits; 0
// below three points.
int64_t OutlineArea(const KitVector<IntPoint>& outline);
// The aligner's pixel share and minimum gradient from the outline's area,
// an outline under 49 pixels grown about its mean vertex first.
void SelectPixelsForOutline(KitVector<IntPoint>& outline, InverseCompositionalAligner& aligner);

// An entry of the lost-target list: the state and the wall-clock
// milliseconds (32 bits) it was lost at.
struct LostTarget
{
    TargetTrackingState* state;
    uint32_t time;
};

// A timing metric with optional trackable name and data time stamp; true
// when the sink accepted it.
bool ReportTimingMetric(const char* name, const char* trackable, float value, const int64_t* timestamp);

struct TrackingCore
{
    TrackingCore();
    ~TrackingCore();
    TrackingCore(const TrackingCore&) = delete;
    TrackingCore& operator=(const TrackingCore&) = delete;

    // Camera hand-over: the core's camera and 5-pixel rectangles, the
    // search context's, the edgel tracker's levels and (with the warper on)
    // the warper's warp level.
    void setCalibration(const CameraCalibration& calibration);
    // Empties the lost-target list and the recovery store's slots.
    void resetFrameState();

    // Per frame: recovery store settings, level range, the frame to every
    // component, the warper's images.
    void prepareFrame(const FramePyramid& frame);
    // Stores a keyframe when due, expires lost entries, looks for lost
    // targets when wanted; the states re-found in this frame.
    KitVector<TargetTrackingState*>& runRecovery(bool wanted);
    bool registerForRecovery(TargetTrackingState& state);
    void storeRecoveryKeyframe();
    void recoverLostTargets();
    // Removes entries lost more than the expiry before now (wall-clock
    // milliseconds, compared by wrapping difference).
    void expireLostTargets(uint32_t now);

    // One target for one frame: true when it counts as tracked (measured or
    // coasting).
    bool trackTarget(TargetTrackingState& state, BitMask* mask);
    bool trackTrackingTarget(TrackingTarget& target, BitMask* mask);
    // The step after the search: success, coasting or loss, then smoothing
    // and timings (before: the pose the search started from).
    bool concludeStep(TargetTrackingState& state, bool found, const Pose34& before);

    // The coarse-to-fine search of one target.
    bool searchPyramid(TargetTrackingState& state, BitMask* mask);
    bool checkLevelAgainstEdges(TargetTrackingState& state, int32_t level, const Pose34& candidate,
                                const KitVector<EdgelMatch>* edgels = nullptr);
    void markFeaturesInMask(const KitVector<FeatureMatch>& matches, const KitVector<EdgelMatch>& edgels,
                            int32_t targetPixels, BitMask& mask);

    // Pose estimation from point matches (false, nothing written, for fewer
    // than 8), and from point and edgel matches (flags bit 0: allow
    // re-initialisation; bit 8: flip test).
    bool estimateTargetPose(TargetTrackingState& state, const Pose34& prior, const KitVector<FeatureMatch>& matches,
                            const LevelStats& stats, Pose34& pose, float normalMatrix[36], float& cutOff,
                            float threshold, float squaredBound, float& error, bool allowReinitialisation,
                            int32_t& inlierCount, float& inlierRms, bool flipTest);
    bool estimateTargetPoseWithEdges(TargetTrackingState& state, const Pose34& prior,
                                     const KitVector<FeatureMatch>& points, const KitVector<EdgelMatch>& edgels,
                                     const LevelStats& stats, Pose34& pose, float& error, float threshold,
                                     float edgeWeight, float pointWeight, uint32_t flags);
    // The estimators' working copies: image positions normalised and
    // undistorted, search normals of unit length.
    void copyPointMatches(const KitVector<FeatureMatch>& matches);
    void copyEdgelMatches(const KitVector<EdgelMatch>& matches);
    // A button of a tracked image target measured in the frame: its
    // samples searched at level 1 under the target's pose, the share found
    // pushed as one observation.
    void evaluateVirtualButton(TrackerVirtualButton& button);

    // ---- members, in construction order
    // The estimators' working point list (normalised, undistorted).
    KitVector<FeatureMatch> normalisedMatches;
    KitVector<FeatureMatch> frameMatches;
    // The estimators' working edge list.
    KitVector<EdgelMatch> edgelMatches;
    FeatureSearchContext searchContext;
    EdgelTracker edgelTracker;
    int32_t trackingMode = 3;
    TrackingModeTable modeTable;
    int64_t modeTableSetting = 5;
    float modeTableRatio = 0.75f;
    float lowQualityBound = 0.2f;
    uint64_t searchCounter = 0;
    uint8_t fixedMode = 0;
    int32_t effectiveMode = 1;
    CameraCalibration camera;
    PoseRefiner refinerA;
    PoseRefiner refinerB;
    PoseRansac threePointRansac;
    HomographyRansac planarRansac;
    NccSearchBuffer searchBuffers;
    NccPatch templatePatch;
    KitVector<TargetTrackingState*> attemptedStates;
    RecoveryKeyframeStore recoveryStore;
    RecoverySmallImage smallImage;
    RecoverySmallImage halfImage;
    KitVector<Pose34> keyframePoses;
    KitVector<LostTarget> lostTargets;
    KitVector<TargetTrackingState*> refound;
    KitVector<RecoveryCandidate> recoveryCandidates;
    SmallImageRotationEstimator rotationEstimator;
    uint8_t estimatorReady = 0;
    KitStopwatch stopwatch;
    int32_t trackedSteps = 0;
    uint8_t reinitialised = 0;
    uint8_t appearanceWarperEnabled = 1;
    AppearanceWarper appearanceWarper;
    ConeContourTracker coneTracker;
    BitMask workMasks[2];
    KitVector<float> furtherList;
    uint8_t timing = 0;
    KitStopwatch stopwatches[3];

    // ---- settings
    BorderRectangles bounds;
    int32_t levelsSearchedFrom = 0;
    int32_t finestLevel = 0;
    const FramePyramid* frame = nullptr;
    float fixedTranslationGain = 0.8f;
    float fixedRotationGain = 0.6f;
    int32_t failedFramesTolerated = 3;
    int32_t minimumScore = 80;
    uint8_t warperSubPixelCopy = 1;
    uint8_t undistort = 1;
    uint8_t allowFinestLevelOnLargeImages = 1;
    uint8_t storeRecoveryKeyframes = 1;
    uint32_t recoveryKeyframeInterval = 400;
    uint64_t recoveryKeyframeCount = 75;
    uint8_t recoveryEnabled = 1;
    uint32_t lostListExpiry = 10000;
    uint8_t adaptiveSmoothing = 1;
    uint8_t reinitialisation = 1;
    uint8_t attemptsLimit = 1;
    int32_t firstLevelRadius = 5;
    int32_t laterLevelRadius = 4;
    int32_t featuresPerLevel = 25;
    int32_t finalRadius = 3;
    uint64_t finalLevelFeatureBudget = 100;
    uint32_t loseByTimeLimit = 0;
    uint8_t multiHypothesis = 1;
    uint8_t keepWarperReference = 1;
    uint8_t loseByTime = 0;
    // The silhouette and model-point refinements (the latter the switch
    // before the orientation check).
    uint8_t silhouetteRefinement = 0;
    uint8_t switchBeforeOrientationCheck = 0;
    uint8_t orientationCheck = 0;
    uint8_t repeatLevel = 0;
    uint8_t stopAfterRepeat = 0;
    uint8_t flipTestEverywhere = 0;
    uint8_t flipTestAboveFinest = 0;
    uint8_t startFromLastFinalLevel = 0;
    uint8_t edgelsAtFinalLevel = 0;
    uint8_t silhouetteContours = 0;
    uint8_t rimContours = 0;
    uint8_t edgeMissCheck = 0;
    uint8_t appearanceVerification = 0;
    uint8_t levelConsistency = 0;
    uint8_t inlierRatioCheck = 0;
    float edgeMissBound = 0.4f;
    float inlierRatioBound = 0.7f;
    uint8_t estimatorSetUp = 0;
    int32_t currentHypothesis = 0;
    // The recovery's statistics of the frame (four and one further).
    float recoveryStatistics[5] = {0, 0, 0, 0, 0};
    // The estimators' own forms of the working points.
    KitVector<PoseCorrespondence> estimatorPoints;
    KitVector<PlanarCorrespondence> planarPoints;
    // The recovery's poses of a keyframe being stored, and the small
    // image's camera with the size of the camera it was scaled from.
    KitVector<TargetPose> recoveryPoses;
    CameraCalibration recoveryCamera;
    float recoveryCameraSource[2] = {0, 0};
    // The working edge list in the refiner's form, with its candidates.
    KitVector<EdgeCorrespondence> estimatorEdges;
    KitVector<EdgeCandidatePoint> estimatorEdgeCandidates;
};
}
