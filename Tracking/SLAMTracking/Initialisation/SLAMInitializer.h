#pragma once
// The two-view initialiser of a SLAM map: one camera frame becomes the
// reference, a feature starts at every usable keypoint of it at depth 1, and
// every later frame the features are searched again, the pose and their
// depths refined, until enough parallax lets the essential or the
// homography route build the first map. The map is kept at a central median
// depth of 1 and its anchor plane follows the averaged gravity; once
// initialised, the anchor frame becomes the map's world.
//
// Poses map world points into the camera (X -> R X + t); until the anchor
// takes over, the world is the reference camera. Single-threaded: an
// initialiser runs on its driver's thread and takes no lock.
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrameTrackers/PatchSearch.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMTracking/Initialisation/TwoViewEstimators.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"

namespace VRIX
{
struct InitializerFeature
{
    Vec2 current;               // pixels
    Vec2 currentNormalized;     // undistorted
    Vec2 projected;             // where the last search predicted it
    Vec2 reference;             // the patch centre in the reference image
    Vec2 referenceNormalized;
    float point[3];             // in the reference camera (world)
    float covariance[9];
    int32_t covarianceValid;
    float seedVector[3];
    uint8_t lost;
    uint64_t misses;            // in a row
    float smallestParallaxCosine;
    uint64_t keypointIndex;     // 0xFFFFFFFF when carried by a re-anchoring
};

using InitializerFeatures = KitVector<InitializerFeature>;

class SmallImageTracker;

// The quarter-size images and point lists of the initialiser's 8 x 6 cell
// grid over the frame: sized with the camera, emptied with every reference.
// Nothing reads them yet.
struct InitializerCellGrid
{
    struct Point
    {
        int32_t x, y;
    };

    uint32_t words[2400] = {};
    float block[192] = {};
    int32_t width = 0, height = 0;
    float cellScaleX = 0, cellScaleY = 0;
    KitVector<Point> points, matchedPoints;
    KitVector<uint16_t> pointCells;
    ImageBuffer image, previousImage;  // width / 4 x height / 4
    KitVector<uint32_t> cellOrder, cellCounts;

    InitializerCellGrid();
    void resize(int32_t frameWidth, int32_t frameHeight);
    void clear();
};

// A printf-style sink for the initialiser's messages.
class InitializerLogger
{
public:
    virtual void print(const char* format, ...) = 0;

protected:
    ~InitializerLogger() = default;
};

class SLAMInitializer : public KitRefCounted
{
public:
    static constexpr uint64_t kNoKeypoint = 0xFFFFFFFFu;
    static constexpr uint64_t kMaxMisses = 10;
    static constexpr int32_t kBorder = 19;

    // Tracking is lost when fewer than half the reference's features are
    // current or lost and fewer than a fifth are current.
    static bool trackingLost(uint64_t current, uint64_t lost, uint64_t initial)
    {
        return current + lost < initial / 2 && current < uint64_t(0.2 * double(initial));
    }

    struct CellStatistics
    {
        int32_t count = 0;
        float depthSum = 0;
        KitVector<float> depths;
    };

    explicit SLAMInitializer(const SLAMConfiguration& configuration);
    ~SLAMInitializer() override;

    void setCalibration(const CameraCalibration& camera);
    void reset();
    // The frame as the reference: false without enough keypoints ("Too few
    // keypoints for initialization: %d" to the logger) or a pyramid.
    bool start(const SLAMFrameInput& frame, InitializerLogger* logger = nullptr);
    // The frame as the new reference, everything known moved into its camera.
    bool reanchor(const SLAMFrameInput& frame);
    // One frame: false with no reference or when tracking is lost (the
    // initialiser is then reset).
    bool track(const SLAMFrameInput& frame, SLAMTrackingResult& statistics);
    bool tryInitialize(SLAMTrackingResult& statistics);
    void normalizeScale();

    const SLAMConfiguration& configuration() const { return *m_Configuration; }
    const InitializerSettings& settings() const { return *m_Settings; }
    const CameraCalibration& camera() const { return m_Camera; }
    PatchSearchContext& patchSearch() { return m_PatchSearch; }
    EssentialEstimator& essentialEstimator() { return m_Essential; }
    HomographyEstimator& homographyEstimator() { return m_Homography; }

    // The pose of the current frame (world to camera).
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float translation[3] = {0, 0, 0};
    VelocityState velocity;
    float worldFromAnchor[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float cameraFromAnchor[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint8_t tracked = 0;
    InitializerFeatures currentFeatures, lostFeatures;
    InitializerFeatures candidatesA, candidatesB;
    float candidatePoseA[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float candidatePoseB[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The plane of the homography route's solution (reference camera).
    float candidateNormalB[3] = {0, 0, 1};
    // The routes' work lists: the chosen one and one per plane solution.
    InitializerFeatures workChosen, workPlane1, workPlane2;
    KitVector<Vec2> keypoints;
    InitializerFeatures previousFeatures;
    float meanParallaxCosine = 1.0f;
    KitVector<InitializerCorrespondence> correspondences;
    std::unique_ptr<SLAMFrameInput> referenceFrame;
    std::shared_ptr<const ImagePyramid> referencePyramid;
    float firstKeyframePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    uint32_t initialFeatureCount = 0;
    uint8_t initialised = 0;
    // The route of the last initialisation: 1 essential, 2 homography; and
    // the routes that succeeded then (bit 0 essential, bit 1 homography).
    uint8_t adoptedRoute = 0;
    uint8_t succeededRoutes = 0;
    float imageWidth = 0, imageHeight = 0;
    float cellScaleX = 0, cellScaleY = 0;
    CellStatistics cells[48];
    // The anchor: the last four gravity directions (world), the plane's
    // origin and normal.
    float gravityRing[4][3] = {};
    uint32_t gravityIndex = 0;
    float anchorOrigin[3] = {0, 0, 1};
    float anchorNormal[3] = {0, 0, -1};
    InitializerCellGrid cellGrid;
    // The pose every reference of the auxiliary tracker is given, and the
    // 2D motion of its last prediction: a pixel p of the previous frame is
    // sought at D p + o (D row by row, then o).
    float auxiliaryPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float auxiliaryMotion[6] = {1, 0, 0, 1, 0, 0};
    // The small-image tracker that predicts each frame's motion when
    // useAuxTracker is on (created by the first start then); null otherwise.
    SmallImageTracker* auxiliaryTracker() const { return m_AuxTracker.get(); }

    // Every point (current and lost), the translation and the velocity
    // model's translations times s.
    void scaleMap(float s);
    void poseInto(float pose[12]) const;
    void setPose(const float pose[12]);

private:
    void clearCells();
    // Takes the frame and its pyramid as the reference (false without a
    // pyramid).
    bool takeReference(const SLAMFrameInput& frame);
    void restartVelocity();
    // The frame as the auxiliary tracker's reference at the auxiliary pose.
    void auxiliaryReference(const ImagePyramid& pyramid);
    // The frame's rotation from the auxiliary tracker applied to the pose,
    // and its in-plane motion; both unchanged when it cannot track.
    void predictWithAuxiliary(const ImagePyramid& pyramid, float frameWidth, float frameHeight);

    const SLAMConfiguration* m_Configuration;
    const InitializerSettings* m_Settings;
    EssentialEstimator m_Essential;
    HomographyEstimator m_Homography;
    CameraCalibration m_Camera;
    PatchSearchContext m_PatchSearch;
    std::unique_ptr<KeyframeCornerDetector> m_Detector;
    KitStopwatch m_Total, m_Step;
    // The auxiliary tracker's own copy of the configuration's small-image
    // block, switched on and its reference gate off.
    SmallImageSettings m_AuxSettings;
    std::unique_ptr<SmallImageTracker> m_AuxTracker;
};

// ---- pose and inverse-depth refinement: damped Gauss-Newton on the pose
// and each feature's inverse depth (its reference bearing fixed), the
// depths eliminated by a Schur complement onto the 6 x 6 camera block.
// Answers the refined pose; refinedCount the features whose depth entered
// the last solve. A call without features leaves meanParallaxCosine as it
// was.
void RefinePoseAndDepths(const float pose[12], InitializerFeatures& features, int32_t& refinedCount,
                         bool refineDepths, int32_t maxIterations, float& meanParallaxCosine, float out[12]);
// The same with residuals beyond threshold (normalised units) weighted 0.1.
void RefinePoseAndDepthsRobust(const float pose[12], InitializerFeatures& features, int32_t& refinedCount,
                               bool refineDepths, int32_t maxIterations, float& meanParallaxCosine,
                               float threshold, float out[12]);

// ---- the anchor frame
void updateAnchor(SLAMInitializer& initializer, const float* gravity);
// (0, 0, m): the median depth of the k features nearest the centre (by
// their reference positions); 1 without features or for a median of 0.
void centralMedianDepth(const InitializerFeatures& features, Vec2 centre, uint32_t k, float out[3]);
// The accelerometer vector in camera axes; answers the surface-orientation
// code used.
int32_t gravityToCamera(const float vector[3], float out[3]);
void reanchorToAnchorFrame(SLAMInitializer& initializer);

// ---- two-view initialisation
bool initializeFromEssential(SLAMInitializer& initializer);
bool initializeFromHomography(SLAMInitializer& initializer);
bool estimateEssentialPose(EssentialEstimator& estimator, const InitializerCorrespondence* correspondences,
                           uint32_t count, float pose[12]);
void projectToEssential(EssentialEstimator& estimator, float E[9]);
// The four candidates (R_a, t), (R_a, -t), (R_b, t), (R_b, -t).
void essentialPoseCandidates(const EssentialEstimator& estimator, float Ra[9], float Rb[9], float t[3]);
// 0 (too little parallax or mixed signs) or the candidate 1-4 in front of
// both cameras.
int32_t voteEssentialCandidate(const float Ra[9], const float Rb[9], const float t[3],
                               const InitializerCorrespondence& c);
// The winning candidate's pose, or the identity with zero translation.
void selectEssentialCandidate(const uint32_t counters[5], const float Ra[9], const float Rb[9], const float t[3],
                              float pose[12]);
bool decomposeHomography(const float H[9], float pose1[12], float normal1[3], float pose2[12], float normal2[3]);
bool checkPlaneSolution(float pose[12], float normal[3], const InitializerCorrespondence* correspondences,
                        const KitVector<uint32_t>& inliers);
void triangulateFeatures(const float pose[12], const InitializerFeatures& features, InitializerFeatures& out,
                         float& meanError, float minParallaxCosine, float maxError);
float triangulateMidpoint(const float ray1[3], const float centre2[3], const float ray2[3], float out[3]);
void refineInitialSolution(SLAMInitializer& initializer, const float pose[12], InitializerFeatures& inliers,
                           float poseOut[12], InitializerFeatures& featuresOut);
// A route's triangulated points are enough: at least 20 and not below 0.3
// of the current features (single precision, so 30 of 100 is too few).
bool enoughInitialPoints(uint64_t chosen, uint64_t current);
// The plane solution to take (1 or 2), or 0 when neither holds or both do
// and neither count doubles the other nor error halves the other.
int32_t choosePlaneSolution(bool holds1, bool holds2, uint64_t count1, uint64_t count2, float error1, float error2);
}
