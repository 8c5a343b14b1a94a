// The keyframe selector: when it may decide at all, a forced keyframe, the
// field of view, the quality gate, the coverage grid and its tests, the
// adaptive path's robustness rules, the novelty thresholds by the nearest
// keyframes' support and the rate table; the delayed decision: frame
// snapshots that hold the frame's pixels without copies, the history's
// pairing of camera and depth times and its trimming, and the decision on
// the paired frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/FrameCandidates.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "tests/support/SquaresFrames.h"

namespace
{
using namespace VRIX;

constexpr float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

CameraCalibration SelectorCamera(int32_t width, int32_t height, float focal)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({float(width), float(height)}, {focal, focal}, {width / 2.0f, height / 2.0f}, none);
    return camera;
}

// A selector on a synchronous back end's creator with one map, for a
// 320 x 240 camera.
struct SelectorRig
{
    SLAMConfiguration backendSettings;
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<ActivityTimeline> timeline{new ActivityTimeline()};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    KeyframeSelector selector{timeline.get(), context.get()};
    KeyframeSelectionSettings& settings = context->configuration().keyframeSelection;

    SelectorRig()
    {
        backendSettings.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &backendSettings);
        creator = new KeyframeCreator(backend.get(), context.get());
        selector.setCalibration(SelectorCamera(320, 240, 300));
    }
};

// Ten map points in every fine cell of a 320 x 240 image but the listed
// ones (column x 6 + row).
KitVector<Vec2> CoveredExcept(const std::vector<int32_t>& emptyCells)
{
    KitVector<Vec2> points;
    for (int32_t column = 0; column < 8; ++column)
        for (int32_t row = 0; row < 6; ++row)
        {
            bool empty = false;
            for (int32_t cell : emptyCells)
                empty = empty || cell == column * 6 + row;
            for (int32_t i = 0; !empty && i < 10; ++i)
                points.pushBack(Vec2{column * 40.0f + 3.0f * float(i) + 1.0f, row * 40.0f + 20.0f});
        }
    return points;
}

TEST(KeyframeSelector, DecidesOnlyWithAnEnabledCreatorAndBothSwitchesAndForcesWithoutALevel)
{
    SelectorRig rig;
    EXPECT_FALSE(rig.selector.isActive());  // no creator yet
    PoseTracker tracker(rig.context->configuration());
    ASSERT_TRUE(rig.selector.connect(&tracker, nullptr, rig.creator.get()));
    rig.selector.setCalibration(SelectorCamera(320, 240, 300));  // into the creator too
    EXPECT_TRUE(rig.selector.isActive());
    rig.selector.enableWord() = 0;
    EXPECT_FALSE(rig.selector.isActive());
    rig.selector.enableWord() = 1;
    rig.settings.enabled = 0;
    EXPECT_FALSE(rig.selector.isActive());
    rig.settings.enabled = 1;

    const MapHandle map = rig.backend->mapStore().createMap()->handle();
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    snapshot->info.id = uint16_t(map & 0xFFFF);
    snapshot->info.generation = uint16_t(map >> 16);
    const SLAMFrameInput frame = orvex::test::SquaresFrameInput(320, 240, 3);
    SLAMTrackingResult statistics;
    ASSERT_EQ(statistics.trackingLevel, kNoTrackingLevel);
    // Without a level record a decision refuses; forced, the keyframe is
    // made all the same, and the frames since the last keyframe go on.
    EXPECT_FALSE(rig.selector.requestKeyframe(frame, kIdentity, *snapshot, false, statistics).idValid());
    EXPECT_TRUE(rig.selector.requestKeyframe(frame, kIdentity, *snapshot, true, statistics).idValid());
    EXPECT_EQ(rig.selector.framesSinceKeyframe(), 2u);
    EXPECT_GT(statistics.keyframeDecisionTime, 0.0f);
    // A pose that is not finite never reaches a keyframe, forced or not.
    float broken[12];
    std::copy(kIdentity, kIdentity + 12, broken);
    broken[10] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(rig.selector.requestKeyframe(frame, broken, *snapshot, true, statistics).idValid());
    EXPECT_EQ(rig.creator->pendingCount(), 1u);
    // Without a map tracker, nothing.
    rig.selector.connect(nullptr, nullptr, rig.creator.get());
    EXPECT_FALSE(rig.selector.requestKeyframe(frame, kIdentity, *snapshot, true, statistics).idValid());
    rig.selector.connect(nullptr, nullptr, nullptr);
    EXPECT_FALSE(rig.selector.isActive());
}

TEST(KeyframeSelector, TheFieldOfViewTakesItsOwnPi)
{
    SelectorRig rig;
    rig.selector.setCalibration(SelectorCamera(640, 480, 640));
    EXPECT_NEAR(rig.selector.fieldOfViewDegrees(), 53.1317f, 2e-4f);
}

TEST(KeyframeSelector, TheQualityGateOfEachGrid)
{
    struct Case
    {
        bool fine;
        int32_t level;
        float error;
        uint64_t points, failed;
        int32_t score;
        uint64_t support;
        bool passes;
    };
    const Case cases[] = {
        {true, 0, 1.5f, 10, 20, 95, 0, true},     // a small error needs no counts
        {true, 0, 1.5f, 10, 20, 50, 0, false},    // but a high score or a low error with support
        {true, 1, 1.5f, 10, 20, 50, 6, true},     // low error with 6 tracked points
        {true, 2, 1.5f, 10, 20, 95, 6, false},    // levels 0 and 1 only
        {true, 0, 2.5f, 50, 0, 95, 6, false},     // an error of 2 or more needs 51 points
        {true, 0, 2.5f, 51, 51, 95, 6, false},    // and more than failed
        {true, 0, 2.5f, 51, 50, 95, 6, true},
        {true, 0, 3.0f, 60, 10, 95, 6, false},    // and below 3
        {true, 0xFFFF, 0.5f, 60, 10, 95, 6, false},
        {false, 1, 1.0f, 100, 0, 120, 6, false},  // level 0 only
        {false, 0, 1.9f, 100, 10, 120, 0, true},  // below 2 with the counts
        {false, 0, 1.9f, 70, 10, 120, 0, false},  // few points need a low error
        {false, 0, 1.9f, 70, 10, 120, 6, true},
        {false, 0, 2.5f, 100, 10, 90, 6, true},   // low error in place of a high score
        {false, 0, 2.5f, 100, 10, 120, 5, false},
    };
    for (const Case& c : cases)
    {
        SelectorRig rig;
        rig.settings.fineGrid = c.fine ? 1 : 0;
        FrameEvidence evidence;
        evidence.level = c.level;
        evidence.error = c.error;
        evidence.points = c.points;
        evidence.failed = c.failed;
        evidence.score = c.score;
        evidence.support = c.support;
        EXPECT_EQ(rig.selector.passesQualityGate(evidence), c.passes)
            << "fine " << c.fine << " level " << c.level << " error " << c.error << " points " << c.points << "/"
            << c.failed << " score " << c.score << " support " << c.support;
    }
}

TEST(KeyframeSelector, TheFineGridsCoverageTestsCountOnlyPointsInTheImage)
{
    SelectorRig rig;
    // Points off the image fall in no cell (truncated, some would land in
    // column or row 0, others past the arrays).
    KitVector<Vec2> outside;
    KitVector<CoveragePoint> outsideImage;
    for (int32_t i = 0; i < 12; ++i)
    {
        outside.pushBack(Vec2{-0.5f, 10.0f});
        outside.pushBack(Vec2{320.0f + float(i), 10.0f});
        outside.pushBack(Vec2{10.0f, -3.0f * float(i + 1)});
        outsideImage.pushBack(CoveragePoint{-0.9f, 5.0f, 6});
        outsideImage.pushBack(CoveragePoint{5.0f, 240.0f, 4});
    }
    rig.selector.fillCoverageGrid(outsideImage, outside);
    EXPECT_EQ(rig.selector.emptyCells(), 48u);
    EXPECT_FALSE(rig.selector.isWellCovered());

    const KitVector<CoveragePoint> none;
    rig.selector.fillCoverageGrid(none, CoveredExcept({}));
    EXPECT_EQ(rig.selector.emptyCells(), 0u);
    EXPECT_TRUE(rig.selector.isWellCovered());
    EXPECT_TRUE(rig.selector.bordersCovered());
    // Six empty outer cells fail the border test, not the coverage one.
    rig.selector.fillCoverageGrid(none, CoveredExcept({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rig.selector.outerEmptyCells(), 6u);
    EXPECT_FALSE(rig.selector.bordersCovered());
    EXPECT_TRUE(rig.selector.isWellCovered());
    // Central cells (rows 2-3, columns 2-5) count as empty but not outer;
    // 13 empty cells fail the coverage test.
    rig.selector.fillCoverageGrid(none, CoveredExcept({0, 1, 2, 3, 4, 14, 15, 20, 21, 26, 27, 32, 33}));
    EXPECT_EQ(rig.selector.emptyCells(), 13u);
    EXPECT_EQ(rig.selector.outerEmptyCells(), 5u);
    EXPECT_TRUE(rig.selector.bordersCovered());
    EXPECT_FALSE(rig.selector.isWellCovered());

    // The balance: a cell of more than 20 plain points with fewer than a
    // quarter as many robust ones is unbalanced; 13 such cells fail.
    KitVector<CoveragePoint> plain;
    for (int32_t cell = 0; cell < 13; ++cell)
        for (int32_t i = 0; i < 21; ++i)
            plain.pushBack(CoveragePoint{(cell / 6) * 40.0f + 10.0f, (cell % 6) * 40.0f + 10.0f, i < 5 ? 6 : 4});
    rig.selector.fillCoverageGrid(plain, CoveredExcept({}));
    EXPECT_TRUE(rig.selector.pointBalanceOk());  // 16 plain against 5 robust: balanced
    for (int32_t cell = 0; cell < 13; ++cell)
        for (int32_t i = 0; i < 5; ++i)
            plain.pushBack(CoveragePoint{(cell / 6) * 40.0f + 10.0f, (cell % 6) * 40.0f + 10.0f, 4});
    rig.selector.fillCoverageGrid(plain, CoveredExcept({}));
    EXPECT_FALSE(rig.selector.pointBalanceOk());  // 21 against 5
}

TEST(KeyframeSelector, TheRobustnessRulesOfTheAdaptivePath)
{
    struct Case
    {
        uint64_t X, W, V;
        bool covered;
        KeyframeSelector::Verdict verdict;
    };
    using V = KeyframeSelector::Verdict;
    const Case cases[] = {
        {15, 3, 0, false, V::kMake},   // fewer than 16 image points: no robustness refusal
        {16, 9, 0, false, V::kRefuse},
        {16, 10, 0, false, V::kMake},  // an uncovered image makes one
        {100, 51, 0, true, V::kMake},  // W = 51: regardless of coverage
        {100, 50, 0, true, V::kRefuse},
        {26, 14, 0, true, V::kMake},   // 14 > 26 / 2
        {26, 13, 0, true, V::kRefuse},
        {26, 12, 4, true, V::kMake},   // 12 > (26 - 4) / 2 = 11
        {25, 14, 0, true, V::kRefuse}, // X below 26
    };
    for (const Case& c : cases)
    {
        SelectorRig rig;
        const KitVector<CoveragePoint> none;
        rig.selector.fillCoverageGrid(none, c.covered ? CoveredExcept({}) : KitVector<Vec2>());
        FrameEvidence evidence;
        evidence.imagePoints = c.X;
        evidence.robustPoints = c.W;
        evidence.excludedPoints = c.V;
        EXPECT_EQ(rig.selector.adaptiveVerdict(evidence, 1.0f, 1.0f, 0.1f, 0.1f, nullptr), c.verdict)
            << "X " << c.X << " W " << c.W << " V " << c.V << " covered " << c.covered;
    }
    // With the texture test, uncovered cells must show texture (a uniform
    // image's do not), and a threefold novelty makes one all the same.
    SelectorRig rig;
    rig.settings.useTextureTest = 1;
    const KitVector<CoveragePoint> none;
    rig.selector.fillCoverageGrid(none, KitVector<Vec2>());
    FrameEvidence evidence;
    ImageBuffer grey;
    grey.resize(KitSize{320, 240});
    for (int32_t y = 0; y < 240; ++y)
        std::fill(grey.row(y), grey.row(y) + 320, uint8_t(128));
    ImagePyramid flat(3);
    ASSERT_TRUE(flat.build(grey, true, 16));
    EXPECT_EQ(rig.selector.adaptiveVerdict(evidence, 0.2f, 0.2f, 0.1f, 0.1f, &flat), V::kRefuse);
    EXPECT_EQ(rig.selector.adaptiveVerdict(evidence, 0.31f, 0.2f, 0.1f, 0.1f, &flat), V::kMake);
    const SLAMFrameInput squares = orvex::test::SquaresFrameInput(320, 240, 3);
    rig.selector.fillCoverageGrid(none, KitVector<Vec2>());
    EXPECT_EQ(rig.selector.adaptiveVerdict(evidence, 0.2f, 0.2f, 0.1f, 0.1f, squares.pyramid.get()), V::kMake);
    ImagePyramid single(1);
    ASSERT_TRUE(single.build(grey, true, 16));
    rig.selector.fillCoverageGrid(none, KitVector<Vec2>());
    EXPECT_FALSE(rig.selector.emptyCellsTextured(&single, false));  // fewer than 2 levels
}

TEST(KeyframeSelector, TheNoveltyThresholdsFollowTheSupportOfTheNearestKeyframes)
{
    SelectorRig rig;
    SLAMMapSnapshot snapshot;
    const float centre[3] = {0, 0, 0};
    // Keyframes at 1, 2, 3, 4 and 5 m along x, holding 1000, 800, 400, 400
    // and 10000 points (the farthest is not among the four nearest).
    auto add = [&](float x, uint64_t points) {
        SmartPtr<SnapshotKeyframe> keyframe(new SnapshotKeyframe());
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
        keyframe->pose.setFromMatrix(pose);
        keyframe->activeObservations = points;
        keyframe->handle = KeyframeHandle{0xFFFF, uint16_t(snapshot.keyframes.liveCount() + 1)};
        ASSERT_TRUE(snapshot.keyframes.insert(keyframe));
    };
    add(5, 10000);
    add(2, 800);
    add(1, 1000);
    float d = 0, a = 0;
    // Three keyframes: the low thresholds whatever the support.
    rig.selector.adaptNoveltyThresholds(snapshot, centre, 100000, d, a);
    EXPECT_EQ(d, rig.settings.distanceRatioLow);
    EXPECT_EQ(a, rig.settings.angleFractionLow);
    add(4, 400);
    add(3, 400);
    // q = 0.35 x 0 + 0.25 x 1000 + 0.2 x 800 + 0.1 x 400 + 0.1 x 400 = 490;
    // f = (490 - 200) / 800.
    rig.selector.adaptNoveltyThresholds(snapshot, centre, 0, d, a);
    const float f = 290.0f / 800.0f;
    EXPECT_NEAR(d, 0.1f + f * 0.3f, 1e-6f);
    EXPECT_NEAR(a, 0.1f + f * 0.2f, 1e-6f);
    // Support above the high score gives the high thresholds.
    rig.selector.adaptNoveltyThresholds(snapshot, centre, 10000, d, a);
    EXPECT_NEAR(d, 0.4f, 1e-6f);
    EXPECT_NEAR(a, 0.3f, 1e-6f);
}

TEST(KeyframeSelector, TheRateTable)
{
    {
        SelectorRig rig;  // level 1: 0.5 s apart
        EXPECT_FALSE(rig.selector.isRateLimited(10.0));
        EXPECT_TRUE(rig.selector.isRateLimited(10.4));
        rig.settings.rateLevel = 0;  // 0.25 s apart
        EXPECT_FALSE(rig.selector.isRateLimited(10.4));
    }
    {
        // Level 1: ten in the window at 0.5 s; the eleventh needs only the
        // gap, the twelfth 8 / 10 s.
        SelectorRig rig;
        for (int32_t i = 0; i < 10; ++i)
            ASSERT_FALSE(rig.selector.isRateLimited(0.5 * i)) << i;
        EXPECT_FALSE(rig.selector.isRateLimited(5.0));
        EXPECT_TRUE(rig.selector.isRateLimited(5.5));
        EXPECT_TRUE(rig.selector.isRateLimited(5.79));
        EXPECT_FALSE(rig.selector.isRateLimited(5.81));
        // After 8 s the oldest leave the window.
        EXPECT_EQ(rig.selector.keyframeTimes().size(), 12u);
        EXPECT_FALSE(rig.selector.isRateLimited(8.5));
        EXPECT_EQ(rig.selector.keyframeTimes()[0], 1.0);
    }
    {
        // A level past the table: one keyframe per 8 s.
        SelectorRig rig;
        rig.settings.rateLevel = -1;
        EXPECT_FALSE(rig.selector.isRateLimited(0.0));
        EXPECT_TRUE(rig.selector.isRateLimited(7.9));
        EXPECT_FALSE(rig.selector.isRateLimited(8.0));
    }
}

constexpr int64_t kMs = 1000000;  // nanoseconds

// A frame whose image is its pyramid's first level, as the tracking core
// makes them; with depth when depthMs is not 0.
SLAMFrameInput TimedFrame(int64_t cameraMs, int64_t depthMs)
{
    SLAMFrameInput made = orvex::test::SquaresFrameInput(64, 48, 2);
    SLAMFrameInput frame;
    frame.pyramid = made.pyramid;
    const ImageBuffer& first = frame.pyramid->level(0);
    frame.image.wrap(first.pixels(), first.bufferSize(), first.stride());
    frame.image.resize(first.size(), 1, false);
    frame.cameraTime = KitTimestamp::fromNanoseconds(cameraMs * kMs);
    if (depthMs != 0)
    {
        frame.depth = std::make_shared<std::vector<float>>(8 * 6, 1.5f);
        frame.depthWidth = 8;
        frame.depthHeight = 6;
        frame.depthTime = KitTimestamp::fromNanoseconds(depthMs * kMs);
    }
    return frame;
}

std::unique_ptr<FrameCandidate> Candidate(int64_t cameraMs, int64_t depthMs)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return std::make_unique<FrameCandidate>(TimedFrame(cameraMs, depthMs), pose, MapHandle(1), SLAMTrackingResult());
}

TEST(FrameSnapshot, SharesTheFramesPixelsAndCopiesAnImageNothingElseKeeps)
{
    std::unique_ptr<FrameSnapshot> shared, copied;
    const uint8_t* firstLevel = nullptr;
    {
        SLAMFrameInput frame = TimedFrame(1000, 990);
        firstLevel = frame.pyramid->level(0).pixels();
        shared = std::make_unique<FrameSnapshot>(frame);
        // An image of its own (not the pyramid's level): copied.
        SLAMFrameInput own = orvex::test::SquaresFrameInput(64, 48, 2);
        copied = std::make_unique<FrameSnapshot>(own);
        EXPECT_NE(copied->frame().image.pixels(), own.image.pixels());
    }
    // The frames are gone; the snapshots still read their pixels.
    EXPECT_EQ(shared->frame().image.pixels(), firstLevel);
    EXPECT_EQ(shared->levelCount(), 2);
    EXPECT_EQ(shared->cameraTimestamp(), 1000 * kMs);
    EXPECT_EQ(shared->depthTimestamp(), 990 * kMs);
    EXPECT_EQ(shared->frame().image.row(5)[7], orvex::test::SquaresPixel(7, 5));
    EXPECT_EQ(copied->frame().image.row(5)[7], orvex::test::SquaresPixel(7, 5));
    EXPECT_EQ(copied->depthTimestamp(), 0);  // no depth image, no depth time
}

TEST(FrameCandidateHistory, PairsTheLaterKindOfTimeWithTheClosestOfTheOther)
{
    struct Entry
    {
        int64_t camera, depth;
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        bool paired;
        int camera, depth;  // entry indices
        double offset;
    };
    const Case cases[] = {
        {"no depth time", {{1000, 0}, {1033, 0}}, false, 0, 0, 0},
        // The newest depth is earlier than the newest camera image: the
        // camera image closest to it is paired.
        {"depth behind", {{1000, 0}, {1033, 0}, {1066, 1010}}, true, 0, 2, 0.010},
        // The newest camera image is earlier: the closest depth is paired.
        {"camera behind", {{1000, 1090}, {1033, 1040}, {1066, 0}}, true, 2, 0, 0.024},
        // Equal distances: the first entry wins.
        {"a tie", {{1000, 0}, {1020, 0}, {1030, 1010}}, true, 0, 2, 0.010},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrameCandidateHistory history;
        for (const Entry& e : c.entries)
            history.push(Candidate(e.camera, e.depth));
        FramePair pair;
        ASSERT_EQ(history.findPair(pair), c.paired);
        if (!c.paired)
            continue;
        EXPECT_EQ(pair.camera, &history.at(uint64_t(c.camera)));
        EXPECT_EQ(pair.depth, &history.at(uint64_t(c.depth)));
        EXPECT_NEAR(pair.offset, c.offset, 1e-9);
    }
}

TEST(FrameCandidateHistory, KeepsTenAndDropsThroughTheOlderOfThePair)
{
    FrameCandidateHistory history;
    for (int64_t i = 0; i < 11; ++i)
        history.push(Candidate(1000 + 33 * i, 0));
    // The eleventh pushed the first out.
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.at(0).cameraTimestamp(), 1033 * kMs);

    FramePair pair{&history.at(3), &history.at(6), 0.0};
    const FrameCandidate* kept = &history.at(4);
    history.dropThrough(pair);
    ASSERT_EQ(history.size(), 6u);  // entries 4-9, in order
    EXPECT_EQ(&history.at(0), kept);
    // A pair that is not in the history drops nothing.
    FramePair stranger;
    history.dropThrough(stranger);
    EXPECT_EQ(history.size(), 6u);
}

// A selector in delayed mode with a map tracker linked and one map, whose
// snapshot holds a keyframe a metre along the x axis.
struct DelayedRig : SelectorRig
{
    PoseTracker tracker{context->configuration()};
    SmartPtr<SLAMMapSnapshot> snapshot{new SLAMMapSnapshot()};

    DelayedRig()
    {
        settings.maxDepthSyncSeconds = 0.05f;
        selector.connect(&tracker, nullptr, creator.get());
        selector.setCalibration(SelectorCamera(64, 48, 60));
        const MapHandle map = backend->mapStore().createMap()->handle();
        snapshot->info.id = uint16_t(map & 0xFFFF);
        snapshot->info.generation = uint16_t(map >> 16);
        SmartPtr<SnapshotKeyframe> keyframe(new SnapshotKeyframe());
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0};
        keyframe->pose.setFromMatrix(pose);
        keyframe->handle = KeyframeHandle{0xFFFF, 1000};
        snapshot->keyframes.insert(keyframe);
    }

    // The distance from the centre x metres along the x axis to the
    // creator's nearest keyframe (its own not yet in the snapshot among
    // them).
    float nearest(float x)
    {
        const float centre[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0};  // camera to world
        return creator->nearestKeyframe(centre, *snapshot).distance;
    }

    // A decision on a frame at x metres along the x axis; forced, without
    // the delay it would always make a keyframe.
    KeyframeHandle offer(int64_t cameraMs, int64_t depthMs, float x, bool forced = true)
    {
        const SLAMFrameInput frame = TimedFrame(cameraMs, depthMs);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
        SLAMTrackingResult statistics;
        return selector.requestKeyframe(frame, pose, *snapshot, forced, statistics);
    }
};

TEST(KeyframeSelectorDelayed, DecidesOnThePairedFrameWithItsDepthOrKeepsWaiting)
{
    DelayedRig rig;
    FrameCandidateHistory& history = rig.selector.history();
    // No depth yet, then a depth image 0.06 s from both camera images: no
    // keyframe, and every frame stays.
    EXPECT_FALSE(rig.offer(1000, 0, 0.0f).idValid());
    EXPECT_FALSE(rig.offer(1120, 1060, 0.1f).idValid());
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(rig.creator->pendingCount(), 0u);

    // A depth image 0.01 s before the second camera image arrives with the
    // third frame: the keyframe is the second frame's, at its pose, with
    // the third frame's depth; the frames through the second go.
    const KeyframeHandle made = rig.offer(1200, 1110, 0.2f);
    ASSERT_TRUE(made.idValid());
    const SLAMFrameInput dummy;
    const SLAMFrameInput& paired = rig.selector.keyframeFrame(dummy);
    ASSERT_NE(&paired, &dummy);
    EXPECT_EQ(paired.cameraTime.toNanoseconds(), 1120 * kMs);
    EXPECT_EQ(paired.depthTime.toNanoseconds(), 1110 * kMs);
    ASSERT_TRUE(paired.depth);
    EXPECT_EQ(paired.depthWidth, 8);
    EXPECT_FLOAT_EQ(rig.selector.keyframePose(nullptr)[9], -0.1f);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.at(0).cameraTimestamp(), 1200 * kMs);
    // The creator's keyframe sits at the second frame's camera centre.
    EXPECT_NEAR(rig.nearest(0.1f), 0.0f, 1e-6f);
    EXPECT_NEAR(rig.nearest(0.2f), 0.1f, 1e-6f);

    // Frames of another map (a reset gave it a new generation) pair but
    // are not decided on; the history is trimmed all the same.
    rig.snapshot->info.generation = uint16_t(rig.snapshot->info.generation + 1);
    history.clear();
    {
        const SLAMFrameInput frame = TimedFrame(2000, 0);
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        history.push(std::make_unique<FrameCandidate>(frame, pose, MapHandle(0x7777), SLAMTrackingResult()));
    }
    const uint64_t pending = rig.creator->pendingCount();
    EXPECT_FALSE(rig.offer(2033, 2001, 0.3f).idValid());
    EXPECT_EQ(rig.creator->pendingCount(), pending);
    EXPECT_EQ(history.size(), 1u);  // the other map's frame went
    // Without the delay the same forced frame is a keyframe at once, and
    // the keyframe's frame is the one given.
    rig.snapshot->info.generation = uint16_t(rig.snapshot->info.generation - 1);
    rig.settings.maxDepthSyncSeconds = 0.0f;
    EXPECT_TRUE(rig.offer(3000, 0, 0.4f).idValid());
    EXPECT_EQ(&rig.selector.keyframeFrame(dummy), &dummy);
}

// The paired frame is an earlier one: it is judged on what the selector kept
// of its tracking, not on the map tracker's state at the newest frame (here
// none, which refuses any frame decided on it).
TEST(KeyframeSelectorDelayed, AnEarlierFrameIsDecidedOnWhatWasKeptOfIt)
{
    DelayedRig rig;
    rig.settings.minFramesBetween = 0;

    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const MapHandle map = MakeMapHandle(rig.snapshot->info.id, rig.snapshot->info.generation);
    auto kept = std::make_unique<FrameCandidate>(TimedFrame(1000, 0), pose, map, SLAMTrackingResult());
    // Tracked well at level 0, 55 of 60 points robust.
    kept->evidence.level = 0;
    kept->evidence.error = 1.0f;
    kept->evidence.points = 100;
    kept->evidence.meanDepth = 2.0f;
    kept->evidence.score = 95;
    kept->evidence.support = 50;
    kept->evidence.imagePoints = 60;
    kept->evidence.robustPoints = 55;
    kept->observations = new KeyframeCandidate({}, {}, {}, SelectorCamera(64, 48, 60), 0, pose, nullptr, 0.0f, 0, 0.0f);
    rig.selector.history().push(std::move(kept));

    // A later frame brings a depth image of the kept frame's time: the kept
    // frame is the keyframe.
    EXPECT_TRUE(rig.offer(1100, 1000, 0.1f, false).idValid());
    EXPECT_EQ(rig.selector.keyframeFrame(SLAMFrameInput()).cameraTime.toNanoseconds(), 1000 * kMs);
    // A frame paired with its own depth is decided on the live tracking,
    // which has no level: refused.
    EXPECT_FALSE(rig.offer(2000, 2000, 0.2f, false).idValid());
}
}
