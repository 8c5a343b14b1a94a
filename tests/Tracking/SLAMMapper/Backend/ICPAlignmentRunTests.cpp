// The ICP alignment of keyframe pairs: keyframes of a map at true poses of
// the room's orbit, each with its oriented points from the true surfaces
// and its depth with 0.5% noise, aligned pair by pair; the acceptance
// test's limits on hand-set aligner states; and the pair cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/ICP/ICPAlignmentRun.h"
#include "Tracking/SLAMMapper/ICP/ICPPairCache.h"
#include "tests/support/ICPKeyframeFixtures.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/SlamTrueKeyframeMaps.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;

constexpr float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

SmartPtr<SharedImage> MillimetreImageOf(const std::vector<float>& depth, KitSize size)
{
    const std::vector<uint16_t> mm = orvex::test::DepthToMillimetres(depth);
    SmartPtr<SharedImage> image(SharedImage::create(size, Keyframe::kDepthMillimeters, 16));
    EXPECT_TRUE(image->copyPixels(mm.data(), size, size, Keyframe::kDepthMillimeters));
    return image;
}

// The pose turned by an angle about an axis and shifted, on the left (the
// camera turned about its centre, the centre moved by the shift).
SlamPose Perturbed(const SlamPose& pose, float degrees, const float axis[3], const float shift[3])
{
    float r[9];
    AxisAngleToRotation(axis[0], axis[1], axis[2], degrees * float(M_PI) / 180.0f, r);
    SlamPose out;
    for (int32_t i = 0; i < 3; ++i)
    {
        for (int32_t j = 0; j < 3; ++j)
            out.m[3 * i + j] = r[3 * i] * pose.m[j] + r[3 * i + 1] * pose.m[3 + j] + r[3 * i + 2] * pose.m[6 + j];
        out.m[9 + i] = r[3 * i] * pose.m[9] + r[3 * i + 1] * pose.m[10] + r[3 * i + 2] * pose.m[11] + shift[i];
    }
    return out;
}

// The room's orbit as a map of keyframes at some of its poses, each with
// what the ICP adjustment aligns (features from the true surfaces every 8th
// pixel, depth with 0.5% noise), as the keyframes of a map hold them.
class ICPAlignmentRunRoom : public ::testing::Test
{
protected:
    static constexpr int32_t kFrames[] = {0, 5, 40, 50, 60, 66, 95, 100, 150, 160, 185, 195};

    static void SetUpTestSuite()
    {
        scene = new orvex::test::SlamScene(orvex::test::SlamScene::Room(11));
        const orvex::test::SlamPath path = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kSlowOrbit, 196);
        map = new SLAMMap(1, 1);
        for (int32_t frame : kFrames)
        {
            poses.push_back(path.poses[size_t(frame)]);
            map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, camera(), poses.back().m,
                                        uint16_t(poses.size() - 1), nullptr, KitTimestamp(), 1);
        }
        orvex::test::ICPMeasurementOptions options;
        options.seed = 30;
        ASSERT_EQ(orvex::test::AttachICPMeasurements(*map, *scene, camera(), poses, options),
                  int32_t(std::size(kFrames)));
    }
    static void TearDownTestSuite()
    {
        delete map;
        delete scene;
        map = nullptr;
        scene = nullptr;
        poses.clear();
    }

    // The keyframe at a frame of the orbit.
    static Keyframe* at(int32_t frame)
    {
        const size_t k = size_t(std::find(std::begin(kFrames), std::end(kFrames), frame) - std::begin(kFrames));
        Keyframe* keyframe = map->keyframes.findItem(KeyframeHandle{uint16_t(k), uint16_t(k)});
        EXPECT_NE(keyframe, nullptr) << frame;
        return keyframe;
    }
    static const SlamPose& poseAt(int32_t frame)
    {
        return poses[size_t(std::find(std::begin(kFrames), std::end(kFrames), frame) - std::begin(kFrames))];
    }
    static std::vector<float> depthValues(Keyframe* keyframe)
    {
        const SharedImage* image = dynamic_cast<const SharedImage*>(keyframe->depth.get());
        const float* pixels = reinterpret_cast<const float*>(image->pixels());
        return std::vector<float>(pixels, pixels + size_t(image->width()) * size_t(image->height()));
    }
    static const CameraCalibration& camera()
    {
        static const CameraCalibration c = orvex::test::SlamCamera();
        return c;
    }

    static orvex::test::SlamScene* scene;
    static SLAMMap* map;
    static std::vector<SlamPose> poses;
};
orvex::test::SlamScene* ICPAlignmentRunRoom::scene = nullptr;
SLAMMap* ICPAlignmentRunRoom::map = nullptr;
std::vector<SlamPose> ICPAlignmentRunRoom::poses;

// From 1 degree and 1 cm off, the alignment finds the relative pose of
// keyframe pairs along the orbit: within 0.1 degrees and 3 mm (the depth's
// noise: without it, 0.0001 degrees and 0.01 mm). The first pair sees
// little but the back wall, whose normals leave a translation weakly
// fixed: refused by the condition of its normal equations (47).
TEST_F(ICPAlignmentRunRoom, RecoversTheRelativePoseOfOrbitPairs)
{
    const int32_t pairs[][3] = {{0, 5, 0}, {40, 50, 1}, {95, 100, 1}, {150, 160, 1}, {185, 195, 1}};
    const float axes[][3] = {{1, 2, 0.5}, {-1, 0.3, 1}, {0.2, -1, 0.4}, {1, 1, 1}, {0, 0.5, -1}};
    const float shifts[][3] = {{0.006, -0.005, 0.006}, {-0.007, 0.004, 0.006}, {0.0058, 0.0058, -0.0058},
                                {0, -0.01, 0}, {-0.004, -0.006, -0.0068}};
    int32_t index = 0;
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(::testing::Message() << "pair " << p[0] << " " << p[1]);
        Keyframe* first = at(p[0]);
        Keyframe* second = at(p[1]);
        const SlamPose truth = orvex::test::RelativePose(poseAt(p[0]), poseAt(p[1]));
        const SlamPose start = Perturbed(truth, 1.0, axes[index], shifts[index]);
        ICPAlignmentRun run;
        const bool aligned =
            run.align(camera(), first->features.get(), kIdentity, first->handle, second->depth.get(), start.m);
        const SlamPose found = SlamPose::of(run.result);
        const double degrees = orvex::test::RotationDegrees(found, truth);
        const double metres = orvex::test::CentreDistance(found, truth);
        const ICPCondition condition = run.conditionNumber();
        const double pairs = std::max(run.aligner.acceptedCount, 1);
        std::printf("pair %d-%d: %s, %.4f deg, %.2f mm; rms %.4f m (weighted %.4f), coverage %.3f, inliers %.3f, "
                    "condition %.2f\n",
                    p[0], p[1], aligned ? "accepted" : "refused", degrees, metres * 1000.0,
                    std::sqrt(run.aligner.squaredResidualSum / pairs), std::sqrt(run.squaredResidualSum / pairs),
                    run.coverage(),
                    double(run.aligner.inlierCount) / double(run.aligner.pointCount()), condition.ratio);
        EXPECT_EQ(aligned, p[2] == 1);
        if (p[2] == 0)
        {
            EXPECT_GT(condition.ratio, 8.0f);
        }
        EXPECT_LT(degrees, 0.1);
        EXPECT_LT(metres, 0.003);
        EXPECT_EQ(run.aligner.handle, first->handle);
        ++index;
    }
}

// Every pair (i < j) of the map's keyframes, as the pose-graph solver
// tries them, from poses 1 degree and 1 cm off. Pairs across the orbit see
// the room from far apart and little of it in common: those the tests
// accept are mostly measurements (near the true relative pose), and the
// solver's robust weights are left to deal with the rest (the worst, one
// whose refinement ran out of iterations, is 0.9 degrees and 2.6 cm off).
TEST_F(ICPAlignmentRunRoom, WhatThePairsAcceptAreMostlyMeasurements)
{
    int32_t accepted = 0, near = 0;
    double worstDegrees = 0, worstMetres = 0;
    for (size_t i = 0; i < poses.size(); ++i)
        for (size_t j = i + 1; j < poses.size(); ++j)
        {
            Keyframe* first = at(kFrames[i]);
            Keyframe* second = at(kFrames[j]);
            const SlamPose truth = orvex::test::RelativePose(poses[i], poses[j]);
            const float axis[3] = {float(i) + 1, float(j) - 5, 2}, shift[3] = {0.0058f, -0.0058f, 0.0058f};
            const SlamPose start = Perturbed(truth, 1.0, axis, shift);
            ICPAlignmentRun run;
            if (!run.align(camera(), first->features.get(), kIdentity, first->handle, second->depth.get(), start.m))
                continue;
            ++accepted;
            const SlamPose found = SlamPose::of(run.result);
            const double degrees = orvex::test::RotationDegrees(found, truth);
            const double metres = orvex::test::CentreDistance(found, truth);
            near += degrees < 0.1 && metres < 0.003;
            worstDegrees = std::max(worstDegrees, degrees);
            worstMetres = std::max(worstMetres, metres);
        }
    std::printf("%d of %zu pairs accepted, %d within 0.1 deg and 3 mm; worst %.4f deg, %.2f mm\n", accepted,
                poses.size() * (poses.size() - 1) / 2, near, worstDegrees, worstMetres * 1000);
    EXPECT_GT(accepted, 30);
    EXPECT_GE(near, 0.85 * accepted);
}

// The millimetre image aligns as the metre one does; the features may come
// moved by their own pose.
TEST_F(ICPAlignmentRunRoom, MillimetresAndAFeaturePoseAlignAlike)
{
    Keyframe* first = at(60);
    Keyframe* second = at(66);
    // The features in the world: the result is then the second pose itself.
    const SlamPose toWorld = poseAt(60).inverse();
    const float axis[3] = {0.3f, 1, -0.2f}, shift[3] = {0.005f, 0.005f, -0.007f};
    const SlamPose start = Perturbed(poseAt(66), 1.0, axis, shift);
    ICPAlignmentRun metres, millimetres;
    ICPFeatureSet* features = dynamic_cast<ICPFeatureSet*>(first->features.get());
    const SharedImage* image = dynamic_cast<const SharedImage*>(second->depth.get());
    ASSERT_TRUE(metres.align(camera(), features, toWorld.m, KeyframeHandle{}, image, start.m));
    SmartPtr<SharedImage> mm = MillimetreImageOf(depthValues(second), {640, 480});
    ASSERT_TRUE(millimetres.align(camera(), features, toWorld.m, KeyframeHandle{}, mm.get(), start.m));
    for (const ICPAlignmentRun* run : {&metres, &millimetres})
    {
        const SlamPose found = SlamPose::of(run->result);
        EXPECT_LT(orvex::test::RotationDegrees(found, poseAt(66)), 0.1);
        EXPECT_LT(orvex::test::CentreDistance(found, poseAt(66)), 0.003);
    }
}

// Through a camera with radial distortion (3% at the image's corners) the
// projection and the back-projection must undo each other's distortion.
TEST_F(ICPAlignmentRunRoom, ThroughADistortedCamera)
{
    const CameraCalibration distorted = orvex::test::SlamCamera(true);
    const SlamPose& a = poseAt(95);
    const SlamPose& b = poseAt(100);
    SmartPtr<ICPFeatureSet> features = orvex::test::MakeICPFeatureSet(orvex::test::TrueOrientedPoints(*scene, distorted, a, 8));
    SmartPtr<SharedImage> depth = orvex::test::MakeMetreDepthImage(
        orvex::test::NoisyDepth(orvex::test::RenderDepth(*scene, distorted, b), 0.005, 9), {640, 480});
    const SlamPose truth = orvex::test::RelativePose(a, b);
    const float axis[3] = {1, -0.4f, 0.2f}, shift[3] = {-0.006f, 0.006f, 0.0055f};
    const SlamPose start = Perturbed(truth, 1.0, axis, shift);
    ICPAlignmentRun run;
    EXPECT_TRUE(run.align(distorted, features.get(), kIdentity, KeyframeHandle{}, depth.get(), start.m));
    const SlamPose found = SlamPose::of(run.result);
    EXPECT_LT(orvex::test::RotationDegrees(found, truth), 0.1);
    EXPECT_LT(orvex::test::CentreDistance(found, truth), 0.003);
}

// A single plane leaves the translation along it free: its normal
// equations cannot fix it, and the condition of their translation block
// says so. Inputs the alignment cannot use are refused too.
TEST_F(ICPAlignmentRunRoom, RefusesWhatCannotBeAMeasurement)
{
    const orvex::test::SlamScene wall = orvex::test::SlamScene::Wall(3, 2.0);
    const SlamPose a = SlamPose::lookAt({0, 0, 0}, {0, 0, 2}), b = SlamPose::lookAt({0.05, 0, 0}, {0.05, 0, 2});
    SmartPtr<ICPFeatureSet> features = orvex::test::MakeICPFeatureSet(orvex::test::TrueOrientedPoints(wall, camera(), a, 8));
    SmartPtr<SharedImage> depth = orvex::test::MakeMetreDepthImage(orvex::test::RenderDepth(wall, camera(), b), {640, 480});
    const SlamPose truth = orvex::test::RelativePose(a, b);
    ICPAlignmentRun run;
    EXPECT_FALSE(run.align(camera(), features.get(), kIdentity, KeyframeHandle{}, depth.get(), truth.m));
    EXPECT_GT(run.conditionNumber().ratio, 8.0f);
    EXPECT_GT(run.coverage(), 0.9f);  // everything else passes

    KitRefCounted* roomFeatures = at(40)->features.get();
    KitRefCounted* roomDepth = at(50)->depth.get();
    SmartPtr<ICPFeatureSet> empty(new ICPFeatureSet());
    SmartPtr<SharedImage> grey(SharedImage::create({640, 480}, kPixelFormatGrayscale, 16));
    SmartPtr<SharedImage> padded(SharedImage::create({640, 480}, Keyframe::kDepthMeters, 16));
    ASSERT_TRUE(padded->allocate({640, 480}, {656, 480}, Keyframe::kDepthMeters, 16));
    // A pose that looks away from everything: no pair, no normal equations.
    const float away[12] = {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, -50};
    struct Case
    {
        const char* name;
        KitRefCounted* features;
        KitRefCounted* depth;
        const float* start;
    };
    const SlamPose truth2 = orvex::test::RelativePose(poseAt(40), poseAt(50));
    const Case cases[] = {
        {"no feature set", nullptr, roomDepth, truth2.m},
        {"not a feature set", roomDepth, roomDepth, truth2.m},
        {"no depth", roomFeatures, nullptr, truth2.m},
        {"grey image", roomFeatures, grey.get(), truth2.m},
        {"no points", empty.get(), roomDepth, truth2.m},
        {"nothing paired", roomFeatures, roomDepth, away},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ICPAlignmentRun refused;
        EXPECT_FALSE(refused.align(camera(), c.features, kIdentity, KeyframeHandle{}, c.depth, c.start));
        EXPECT_EQ(refused.aligner.depthImage.pixels(), nullptr);  // no view of the caller's pixels kept
    }
    // A padded image is read with its own row stride: zero depth in the
    // padding would pair nothing past the first row otherwise.
    const std::vector<float> values = depthValues(at(50));
    for (int32_t y = 0; y < 480; ++y)
    {
        float* row = reinterpret_cast<float*>(padded->pixels() + int64_t(y) * padded->stride());
        std::memcpy(row, &values[size_t(y) * 640], 640 * sizeof(float));
        std::fill(row + 640, row + 656, 0.0f);
    }
    ICPAlignmentRun strided;
    EXPECT_TRUE(strided.align(camera(), roomFeatures, kIdentity, KeyframeHandle{}, padded.get(), truth2.m));
    EXPECT_LT(orvex::test::CentreDistance(SlamPose::of(strided.result), truth2), 0.003);
}

// The acceptance limits on a 160 x 120 camera (cells of 10 x 10 pixels),
// with the aligner's state set by hand.
class ICPAcceptance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const float none[8] = {};
        run.aligner.calibration.setParameters({160, 120}, {100, 100}, {80, 60}, none);
        set = SmartPtr<ICPFeatureSet>(new ICPFeatureSet());
    }
    // Five paired points in each of the first cells (row by row), at depth 2.
    void fillCells(int32_t cells)
    {
        run.aligner.pointStates.truncate(0);
        set->features.truncate(0);
        for (int32_t c = 0; c < cells; ++c)
            for (int32_t k = 0; k < 5; ++k)
            {
                const float px = float((c % 16) * 10 + 2 + k), py = float((c / 16) * 10 + 5);
                const float z = 2.0f;
                AlignedPoint p{{(px - 80) / 100 * z, (py - 60) / 100 * z, z}, {0, 0, -1}, 0};
                run.aligner.pointStates.pushBack(p);
                set->features.pushBack(ICPFeatureSet::Feature{});
            }
        // Points left out of the pairing do not count: five in the last cell.
        for (int32_t k = 0; k < 5; ++k)
        {
            const float px = float(152 + k), py = 115.0f;
            run.aligner.pointStates.pushBack(AlignedPoint{{(px - 80) / 100, (py - 60) / 100, 1.0f}, {0, 0, -1}, 1});
            set->features.pushBack(ICPFeatureSet::Feature{});
        }
        run.aligner.modelPoints = set;
        run.aligner.acceptedCount = run.aligner.inlierCount = int32_t(set->features.size());
    }
    void setCondition(float ratio)
    {
        std::memset(run.aligner.normalMatrixCopy, 0, sizeof(run.aligner.normalMatrixCopy));
        run.aligner.normalMatrixCopy[0] = ratio;
        run.aligner.normalMatrixCopy[7] = 1.0f;
        run.aligner.normalMatrixCopy[14] = 1.0f;
        run.aligner.normalMatrixCopy[35] = 1e-9f;  // the rotation block is not read
    }

    ICPAlignmentRun run;
    SmartPtr<ICPFeatureSet> set;
};

TEST_F(ICPAcceptance, CoverageConditionResidualAndInlierLimits)
{
    struct Case
    {
        const char* name;
        int32_t cells;
        float condition;
        int32_t residualCount;
        float squaredSum;
        float inlierShare;  // of the points
        bool accepted;
    };
    const Case cases[] = {
        {"39 cells", 39, 2.0f, -1, 0.0f, 1.0f, true},
        {"38 cells", 38, 2.0f, -1, 0.0f, 1.0f, false},
        {"condition 8.0", 192, 8.0f, -1, 0.0f, 1.0f, true},
        {"condition 8.0001", 192, 8.0001f, -1, 0.0f, 1.0f, false},
        {"count 0 divides by 1", 192, 2.0f, 0, 0.9e-4f, 1.0f, true},
        {"count 0, sum over the limit", 192, 2.0f, 0, 1.05e-4f, 1.0f, false},
        {"count 1", 192, 2.0f, 1, 0.9e-4f, 1.0f, true},
        {"rms 0.95 cm over 4", 192, 2.0f, 4, 3.6e-4f, 1.0f, true},
        {"rms 1.2 cm", 192, 2.0f, 4, 5.8e-4f, 1.0f, false},
        {"inliers 20%", 192, 2.0f, -1, 0.0f, 0.2f, true},
        {"inliers 19%", 192, 2.0f, -1, 0.0f, 0.19f, false},
        {"NaN sum", 192, 2.0f, -1, NAN, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fillCells(c.cells);
        setCondition(c.condition);
        if (c.residualCount >= 0)
            run.aligner.acceptedCount = c.residualCount;
        run.squaredResidualSum = c.squaredSum;
        run.aligner.inlierCount = int32_t(std::ceil(c.inlierShare * float(set->features.size())));
        EXPECT_EQ(run.accepted(), c.accepted);
    }
    fillCells(38);
    EXPECT_NEAR(run.coverage(), 38.0f / 192.0f, 1e-6f);
    setCondition(8.0f);
    EXPECT_EQ(run.conditionNumber().ratio, 8.0f);
    EXPECT_EQ(run.conditionNumber().smallest, 1.0f);
}

// Projection through the result: points moved out of the image, or
// behind the camera, fall in no cell.
TEST_F(ICPAcceptance, CoverageProjectsWithTheResult)
{
    fillCells(192);
    EXPECT_FLOAT_EQ(run.coverage(), 1.0f);
    run.result[9] = 1.6f;  // half the image's width to the side at depth 2
    EXPECT_FLOAT_EQ(run.coverage(), 0.5f);
    run.result[9] = 0.0f;
    run.result[11] = -3.0f;
    EXPECT_FLOAT_EQ(run.coverage(), 0.0f);
    ICPAlignmentRun unsized;
    EXPECT_EQ(unsized.coverage(), 0.0f);
}

TEST(ICPPairCache, ListsForValidHandlesAndEntriesGrownOnDemand)
{
    ICPPairCache cache;
    EXPECT_TRUE(cache.addList(KeyframeHandle{0xFFFF, 5}));  // an id only: no list
    EXPECT_EQ(cache.listCount(), 0u);
    EXPECT_TRUE(cache.addList(KeyframeHandle{4, 0xFFFF}));
    EXPECT_EQ(cache.listCount(), 0u);
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 5}, KeyframeHandle{1, 6}), nullptr);  // not measured
    EXPECT_TRUE(cache.addList(KeyframeHandle{2, 5}));
    EXPECT_EQ(cache.listCount(), 6u);
    EXPECT_TRUE(cache.addList(KeyframeHandle{0, 3}));  // within: unchanged
    EXPECT_EQ(cache.listCount(), 6u);
    EXPECT_EQ(cache.list(3)->size(), 0u);

    ICPPairCacheEntry* entry = cache.entry(KeyframeHandle{0, 3}, KeyframeHandle{9, 9});
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(cache.list(3)->size(), 10u);
    for (const ICPPairCacheEntry& e : *cache.list(3))
    {
        EXPECT_EQ(e.state, ICPPairCacheEntry::kNotMeasured);
        EXPECT_EQ(std::memcmp(e.pose, kIdentity, sizeof(kIdentity)), 0);
    }
    entry->state = ICPPairCacheEntry::kMeasured;
    entry->pose[9] = 0.25f;
    // Addressed by ids: the slots do not matter.
    ICPPairCacheEntry* again = cache.entry(KeyframeHandle{7, 3}, KeyframeHandle{0xFFFF, 9});
    EXPECT_EQ(again, entry);
    EXPECT_EQ(again->pose[9], 0.25f);
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 3}, KeyframeHandle{0, 0xFFFF}), nullptr);
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 6}, KeyframeHandle{0, 1}), nullptr);
    EXPECT_EQ(cache.list(3)->size(), 10u);
}

// Keyframe ids start again after a clear: a new generation of the map
// empties the cache, the same one keeps it.
TEST(ICPPairCache, ANewGenerationOfTheMapEmptiesIt)
{
    ICPPairCache cache;
    EXPECT_TRUE(cache.matchGeneration(MakeMapHandle(4, 1)));  // binds the first generation
    ASSERT_TRUE(cache.addList(KeyframeHandle{0, 2}));
    cache.entry(KeyframeHandle{0, 2}, KeyframeHandle{1, 1})->state = ICPPairCacheEntry::kFailed;
    EXPECT_FALSE(cache.matchGeneration(MakeMapHandle(4, 1)));
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 2}, KeyframeHandle{1, 1})->state, ICPPairCacheEntry::kFailed);
    EXPECT_TRUE(cache.matchGeneration(MakeMapHandle(4, 2)));
    EXPECT_EQ(cache.listCount(), 0u);
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 2}, KeyframeHandle{1, 1}), nullptr);
    ASSERT_TRUE(cache.addList(KeyframeHandle{0, 2}));
    EXPECT_EQ(cache.entry(KeyframeHandle{0, 2}, KeyframeHandle{1, 1})->state, ICPPairCacheEntry::kNotMeasured);
}
}
