// What the map initialisation builds its keyframes from: the keyframe
// candidate (the map tracker's level lists and the candidate tracker's
// depths copied, the two-view features as new points and as markers) and
// the keypoints taken at a target's positions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMMapInitializer.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "tests/support/SlamScenes.h"

namespace
{
using namespace VRIX;

constexpr float kPose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, -0.25f, 2.0f};

struct Trackers
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    PoseTracker mapTracker{context->configuration()};
    SmartPtr<CandidateTracker> base = CandidateTracker::create(2, 0, context.get());
    EpipolarCandidateTracker& candidates = static_cast<EpipolarCandidateTracker&>(*base);
    CameraCalibration camera = orvex::test::SlamCamera();
};

TEST(KeyframeCandidates, CopyTheMapTrackersCurrentLevelOrItsEmptyNoLevelLog)
{
    Trackers t;
    // No level yet (0xFFFF): the empty no-level log; no converged candidate:
    // count and mean depth 0; no depth image.
    SmartPtr<KeyframeCandidate> none = createKeyframeCandidate(t.mapTracker, t.candidates, t.camera, kPose);
    EXPECT_EQ(none->getRefCount(), 1);
    EXPECT_EQ(none->levelWord, int32_t(kNoTrackingLevel));
    EXPECT_TRUE(none->measurements.empty());
    EXPECT_EQ(none->convergedCount, 0u);
    EXPECT_EQ(none->meanConvergedDepth, 0.0f);
    EXPECT_EQ(none->depthImage, nullptr);
    EXPECT_EQ(none->depthScale, 0.0f);
    EXPECT_TRUE(none->newPoints.empty() && none->candidatePositions.empty());
    EXPECT_EQ(std::memcmp(none->pose, kPose, sizeof(kPose)), 0);
    EXPECT_EQ(none->camera.focalX, t.camera.focalX);

    // At level 1: that level's log and the remaining candidates, copied (a
    // later change of the tracker's lists leaves the candidate as it was).
    t.mapTracker.setPose(kPose, 1);
    MeasurementLogEntry entry;
    entry.point = MapPointHandle{7, 9};
    entry.u = 100;
    entry.outcome = 6;
    t.mapTracker.pointTracker().level(1).log.pushBack(entry);
    t.mapTracker.pointTracker().level(0).log.pushBack(MeasurementLogEntry());
    SmartPtr<KeyframeCandidate> one = createKeyframeCandidate(t.mapTracker, t.candidates, t.camera, kPose);
    t.mapTracker.pointTracker().level(1).log[0].u = 5;
    EXPECT_EQ(one->levelWord, 1);
    ASSERT_EQ(one->measurements.size(), 1u);
    EXPECT_EQ(one->measurements[0].point.slot, 7u);
    EXPECT_EQ(one->measurements[0].u, 100.0f);
    EXPECT_EQ(one->remainingHandles.size(), t.mapTracker.pointTracker().remainingHandles().size());
}

// An initialiser with three current features (one with enough parallax)
// and one lost one, at a known pose.
struct TwoView
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMInitializer> initializer{new SLAMInitializer(context->configuration())};

    TwoView()
    {
        initializer->setCalibration(orvex::test::SlamCamera());
        initializer->setPose(kPose);
        for (int i = 0; i < 3; ++i)
        {
            InitializerFeature f{};
            f.current = {100.0f + i, 50.0f};
            f.currentNormalized = {0.1f * i, -0.1f};
            f.reference = {90.0f + i, 40.0f};
            f.referenceNormalized = {0.05f * i, -0.2f};
            f.point[0] = 0.1f * i;
            f.point[1] = -0.2f;
            f.point[2] = 1.0f + i;
            f.seedVector[2] = 3.0f;
            f.covariance[4] = 0.5f;
            f.covarianceValid = i;
            f.smallestParallaxCosine = i == 1 ? 0.98f : 0.999f;
            initializer->currentFeatures.pushBack(f);
        }
        InitializerFeature lost{};
        lost.projected = {300.0f, 200.0f};
        lost.point[2] = 2.0f;
        lost.lost = 1;
        initializer->lostFeatures.pushBack(lost);
    }
};

TEST(KeyframeCandidates, TwoViewFeaturesBecomeNewPointsOfTheFirstKeyframe)
{
    TwoView v;
    KitVector<NewMapPointRecord> points;
    NewMapPointRecord stale{};
    stale.inverseDepthPrior = 4.0f;
    stale.fixedDepth = 1;
    points.pushBack(stale);
    const uint32_t first = (3u << 16) | 2u;  // slot 2, tag 3
    fillCandidateObservations(*v.initializer, points, first);
    ASSERT_EQ(points.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i)
    {
        const InitializerFeature& f = v.initializer->currentFeatures[i];
        const NewMapPointRecord& r = points[i];
        EXPECT_EQ(r.firstPixel[0], f.reference.x);
        EXPECT_EQ(r.firstNormalized[1], f.referenceNormalized.y);
        EXPECT_EQ(r.latestPixel[0], f.current.x);
        EXPECT_EQ(r.latestNormalized[0], f.currentNormalized.x);
        EXPECT_EQ(r.worldPoint[2], f.point[2]);
        EXPECT_EQ(r.seedVector[2], 3.0f);
        EXPECT_EQ(r.covariance[4], 0.5f);
        EXPECT_EQ(r.covarianceValid, int32_t(i));
        EXPECT_EQ(r.inverseDepthPrior, 0.0f);  // the stale record's values go
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(r.source, first);
        EXPECT_EQ(r.fixedDepth, 0);
    }
    // No current feature: the list empties.
    v.initializer->currentFeatures.clear();
    fillCandidateObservations(*v.initializer, points, first);
    EXPECT_TRUE(points.empty());
}

TEST(KeyframeCandidates, MarkersProjectTheFeaturesAndShowLostOnesUntilInitialised)
{
    TwoView v;
    KitVector<CandidateDrawRecord> markers;
    collectFeatureMarkers(*v.initializer, markers);
    ASSERT_EQ(markers.size(), 4u);
    const CameraCalibration camera = orvex::test::SlamCamera();
    // Feature 2: X (0.2, -0.2, 3) goes to camera (0.2, 0.2 + 0.5, ...):
    // R X + t = (0.2 + 0.5, 0.2 - 0.25, 3 + 2).
    EXPECT_NEAR(markers[2].projected[0], camera.focalX * 0.7f / 5.0f + camera.principalX, 1e-3);
    EXPECT_NEAR(markers[2].projected[1], camera.focalY * -0.05f / 5.0f + camera.principalY, 1e-3);
    EXPECT_EQ(markers[2].latestPixel[0], 102.0f);
    EXPECT_EQ(markers[0].kind, 1);
    EXPECT_EQ(markers[1].kind, 2);  // its parallax cosine below the setting's
    EXPECT_EQ(markers[3].kind, 16);
    EXPECT_EQ(markers[3].latestPixel[0], 300.0f);

    // Once initialised the lost feature is not drawn; markers are appended.
    v.initializer->initialised = 1;
    collectFeatureMarkers(*v.initializer, markers);
    EXPECT_EQ(markers.size(), 7u);
    EXPECT_EQ(markers[6].kind, 1);
}

TEST(KeyframeCornerDetector, DetectAtTakesTheGivenPositionsThatAreFree)
{
    ImageBuffer image;
    ASSERT_TRUE(image.resize(KitSize{64, 48}));
    const ImagePyramid pyramid = orvex::test::PyramidOf(image, 2);
    KitVector<MeasurementLogEntry> log;
    MeasurementLogEntry measured;
    measured.u = 20.5f;  // place (2, 1)
    measured.v = 12.0f;
    measured.outcome = 6;
    log.pushBack(measured);
    MeasurementLogEntry missed = measured;
    missed.u = 40.0f;  // not found: its place stays free
    missed.outcome = 3;
    log.pushBack(missed);
    KitVector<Vec2> remaining;
    remaining.pushBack(Vec2{30.0f, 30.0f});  // place (3, 3)
    const Vec2 given[] = {
        {23.9f, 15.9f},  // taken by the measured point
        {41.0f, 10.0f},  // free (the missed point's place)
        {31.0f, 25.0f},  // taken by the predicted one
        {4.9f, 20.0f},   // inside the border
        {58.9f, 42.9f},  // the last free column and row
        {58.9f, 43.0f},  // the border's first row
        {41.5f, 10.5f},  // the same free place again: both are taken
        {NAN, 20.0f},
    };
    KitVector<Vec2> positions;
    for (const Vec2& p : given)
        positions.pushBack(p);
    KeyframeCornerDetector detector;
    ExtractionTimings timings{};
    timings.total = -1;
    ASSERT_TRUE(detector.detectAt(pyramid, log, remaining, positions, timings));
    const KitVector<Vec2>& kept = detector.keypoints();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].x, 41.0f);
    EXPECT_EQ(kept[1].x, 58.9f);
    EXPECT_EQ(kept[2].x, 41.5f);
    EXPECT_GE(timings.total, 0.0f);
    EXPECT_FALSE(detector.detectAt(ImagePyramid(1), log, remaining, positions, timings));
}

// A 9 x 9 depth image whose centre window (rows and columns 2-6) holds the
// given values row by row, 0 elsewhere.
std::vector<float> CentreWindow(const std::vector<float>& window)
{
    std::vector<float> image(81, 0.0f);
    for (size_t i = 0; i < window.size() && i < 25; ++i)
        image[(2 + i / 5) * 9 + 2 + i % 5] = window[i];
    return image;
}

TEST(MapInitialisation, DepthAtTheImageCentre)
{
    std::vector<float> thirteen(25, 0.0f), twelve(25, 0.0f);
    for (int i = 0; i < 13; ++i)
        thirteen[i * 2 % 25] = float(13 - i);  // 1 .. 13 m, scattered
    for (int i = 0; i < 12; ++i)
        twelve[i] = 2.0f;
    // Fifteen good samples among NaN, infinite and negative ones: the
    // middle five of the 15 (sorted positions 5 to 9: 6 to 10 m).
    std::vector<float> hostile(25, NAN);
    for (int i = 0; i < 15; ++i)
        hostile[i] = float(i + 1);
    hostile[20] = INFINITY;
    hostile[21] = -3.0f;
    const struct
    {
        const char* name;
        std::vector<float> window;
        float depth;
    } cases[] = {
        {"13 samples: sorted positions 4 to 8", thirteen, 7.0f},
        {"12 samples: none", twelve, 0.0f},
        {"not finite or not positive: absent", hostile, 8.0f},
    };
    for (const auto& c : cases)
    {
        const std::vector<float> image = CentreWindow(c.window);
        EXPECT_FLOAT_EQ(SLAMMapInitializer::depthAtImageCentre(image.data(), nullptr, 9, 9, image.size()), c.depth)
            << c.name;
    }
    // Millimetres: 1500 everywhere is 1.5 m.
    const std::vector<uint16_t> millimetres(81, 1500);
    EXPECT_FLOAT_EQ(SLAMMapInitializer::depthAtImageCentre(nullptr, millimetres.data(), 9, 9, 81), 1.5f);
    // Images smaller than the window, or whose pixels are not all there, are
    // not read: 0.
    const std::vector<float> ones(16, 1.0f);
    EXPECT_EQ(SLAMMapInitializer::depthAtImageCentre(ones.data(), nullptr, 4, 4, 16), 0.0f);
    EXPECT_EQ(SLAMMapInitializer::depthAtImageCentre(ones.data(), nullptr, 5, 5, 16), 0.0f);
    EXPECT_EQ(SLAMMapInitializer::depthAtImageCentre(nullptr, nullptr, 9, 9, 81), 0.0f);

    SLAMFrameInput frame;
    EXPECT_EQ(SLAMMapInitializer::depthAtImageCentre(frame), 0.0f);
    frame.depth = std::make_shared<const std::vector<float>>(std::vector<float>(30 * 20, 2.5f));
    frame.depthWidth = 30;
    frame.depthHeight = 20;
    EXPECT_FLOAT_EQ(SLAMMapInitializer::depthAtImageCentre(frame), 2.5f);
    frame.depthHeight = 21;  // one row more than the buffer holds
    EXPECT_EQ(SLAMMapInitializer::depthAtImageCentre(frame), 0.0f);
}

TEST(MapInitialisation, ModesFollowEachOther)
{
    const struct
    {
        int32_t mode;
        bool inserterActive;
        int32_t next;
    } cases[] = {{2, true, 3}, {3, true, 4}, {4, true, 5}, {5, true, 2}, {6, true, 2},
                 {2, false, 3}, {3, false, 2}, {4, false, 2}, {1, false, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(SLAMMapInitializer::nextMode(c.mode, c.inserterActive), c.next)
            << c.mode << (c.inserterActive ? " with" : " without") << " the inserter";
}
}
