// The coarse-to-fine search of one target: the adaptive mode table's
// decisions, failing without a pose change, competing hypotheses, and the
// shape helpers it paints the tracking mask with (outline, rasterised
// region, feature squares by mask size, angular feature counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/PyramidSearch.h"
#include "Tracking/NaturalFeatureTracker/TargetFeatures.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/CylinderScenes.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::WarpPose;

// Copies rotation and translation together: m[0] to m[8] hold the rotation and m[9] to m[11] the
// translation, so all 12 floats must be taken.
Pose34 AsCorePose(const WarpPose& pose)
{
    Pose34 out;
    std::copy(pose.m, pose.m + 12, out.m);
    return out;
}

// The textured frames are rendered at this pose and most hypotheses are given it as well, so a
// search on such a frame starts at the true answer and a failure cannot be blamed on a poor start.
const WarpPose kCorePose = orvex::test::TargetPose(8.0f, 20.0f, 2.4f);

// A core with the 640 x 480 camera and a rendered (or flat) frame.
struct CoreScene
{
    // The keypoint count decides the target's feature weight, and with it whether the adaptive
    // table has a choice to make: 500 gives weight 0, 100 gives 0.8.
    explicit CoreScene(int32_t keypoints = 500)
    {
        target.build(21, 480, 360, keypoints);
        orvex::test::WarpCamera camera;
        CameraCalibration calibration;
        camera.fill(calibration);
        core->setCalibration(calibration);
        // The search starts one level below this number: 3 means levels 2, 1 and 0, and 1 means
        // level 0 alone.
        core->levelsSearchedFrom = 3;
        core->finestLevel = 0;
    }
    // Must run before search(), which reads the frame through the pointers set here. They lead to
    // this object's own frame and pyramid, so a scene has to stay in place once it is rendered.
    void render(bool flat)
    {
        orvex::test::WarpOptions options;
        options.noise = flat ? 0 : 3;
        options.clutter = !flat;
        // For a flat frame the target is put at depth -5, behind the camera. With noise and
        // clutter off as well, nothing in the picture has texture to correlate with.
        orvex::test::RenderTarget(target, flat ? orvex::test::TargetPose(0, 0, -5) : kCorePose, orvex::test::WarpCamera(),
                                  options, pyramid);
        frame.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            frame.levels[l] = pyramid.pointers[l];
        core->frame = &frame;
        core->searchContext.frame = &frame;
    }
    TargetTrackingState& state() { return target.target->trackingState(); }
    // Poses and names are parallel lists matched by index, so both grow together. The newest entry
    // becomes the current hypothesis; with three pushed, the index is 2.
    void hypothesis(const Pose34& pose, const char* name)
    {
        state().hypotheses.pushBack(pose);
        state().hypothesisNames.pushBack(KitString(name));
        core->currentHypothesis = static_cast<int32_t>(state().hypotheses.size()) - 1;
    }
    bool search()
    {
        // The candidates are prepared from the hypotheses pushed so far, so this has to come after
        // the last hypothesis() and before the search.
        state().prepareCandidates();
        return core->searchPyramid(state(), nullptr);
    }

    orvex::test::SequenceTarget target;
    std::unique_ptr<TrackingCore> core = std::make_unique<TrackingCore>();
    orvex::test::WarpPyramid pyramid;
    FramePyramid frame;
};

TEST(PyramidSearchTest, ATargetWithoutEnoughMatchesFailsAndKeepsItsPose)
{
    CoreScene scene;
    scene.render(true);
    // Taken before the hypothesis is pushed, so the comparison below shows that neither the
    // hypothesis nor the failed search wrote to the state's pose.
    const Pose34 before = scene.state().pose;
    scene.hypothesis(AsCorePose(kCorePose), "DetectorNFT5");
    EXPECT_FALSE(scene.search());
    EXPECT_TRUE(std::equal(before.m, before.m + 12, scene.state().pose.m));
    EXPECT_EQ(scene.state().error, 10000.0f);
    // Start level 2 and its retry at 3 both rejected: the flag says so.
    EXPECT_EQ(scene.state().retryFlag.load(), 1);
    for (int32_t level = 0; level < 3; ++level)
        EXPECT_EQ(scene.state().matches[level].size(), 0u) << level;
}

TEST(PyramidSearchTest, TheAdaptiveTableDecidesEachSearchedLevelFromItsPatchQuality)
{
    struct Case
    {
        const char* name;
        int32_t keypoints;  // 500: feature weight 0; 100: 0.8
        bool flat;          // a frame without texture: every correlation rejected
        bool offBounds;     // every projection failed
        int32_t decision;
        float quality;      // -2: positive
    };
    // Decision 1 is patches, 2 is edgels and 3 is both. Quality 0 and -1 must stay apart: 0 means
    // patches were correlated and all rejected, which speaks against patches, while -1 means none
    // was correlated, which says nothing about them, so both kinds stay in use.
    const Case cases[] = {
        {"weight 0: patches alone, whatever the quality", 500, true, false, 1, 0.0f},
        {"all rejected: quality 0, edgels only", 100, true, false, 2, 0.0f},
        {"nothing correlated: quality -1, both", 100, false, true, 3, -1.0f},
        {"matched well: patches alone", 100, false, false, 1, -2.0f},
    };
    for (const Case& c : cases)
    {
        CoreScene scene(c.keypoints);
        scene.render(c.flat);
        scene.state().edgeModel.hasEdgels = 1;  // adaptive needs edgels to choose between
        // With this bound negative no projection is accepted, so no patch gets as far as
        // correlation although the frame itself is textured.
        if (c.offBounds)
            scene.core->searchContext.bounds.pixel[2] = -1.0f;
        scene.hypothesis(AsCorePose(kCorePose), "DetectorNFT5");
        scene.search();
        // After a single adaptive search the table still stands on the slot that search filled, so
        // the current slot holds the decisions to check.
        const TrackingModeTable::Slot& slot = scene.core->modeTable.currentSlot();
        for (int32_t level = 0; level < 3; ++level)
        {
            EXPECT_EQ(slot.decision[level], c.decision) << c.name << " level " << level;
            // -2 is a marker in the case table and not a quality the search gives. It asks for a
            // clearly positive value, here above 0.2, as the exact figure depends on the rendered
            // noise.
            if (c.quality > -2.0f)
                EXPECT_EQ(slot.quality[level], c.quality) << c.name << " level " << level;
            else
                EXPECT_GT(slot.quality[level], 0.2f) << c.name << " level " << level;
        }
        EXPECT_EQ(slot.decision[3], 3) << "level 3 is never decided";
        EXPECT_EQ(scene.core->effectiveMode, 3);
    }
}

TEST(PyramidSearchTest, TheTableAdvancesOnlyAfterAnAdaptiveSearch)
{
    CoreScene scene;
    scene.render(true);
    scene.hypothesis(AsCorePose(kCorePose), "DetectorNFT5");
    scene.search();  // no edgels: treated as patches only
    EXPECT_EQ(scene.core->modeTable.current, 0);
    // From here on the searches are adaptive. The first one still leaves the table at slot 0 and
    // the second moves it to slot 1, so three searches in all end with a counter of 1.
    scene.state().edgeModel.hasEdgels = 1;
    scene.hypothesis(AsCorePose(kCorePose), "DetectorNFT5");
    scene.search();
    EXPECT_EQ(scene.core->modeTable.current, 0);
    scene.hypothesis(AsCorePose(kCorePose), "DetectorNFT5");
    scene.search();
    EXPECT_EQ(scene.core->modeTable.current, 1);
    EXPECT_EQ(scene.core->searchCounter, 1u);
}

TEST(PyramidSearchTest, HypothesesNamedTrackerNeverCompete)
{
    CoreScene scene;
    scene.render(false);
    Pose34 away = AsCorePose(kCorePose);
    // Moves the second hypothesis 0.3 units sideways, so it is a different pose and not a
    // duplicate of the true one.
    away.m[9] += 0.3f;
    scene.hypothesis(AsCorePose(kCorePose), "MotionModelGyroscopePrediction");
    scene.hypothesis(away, "Tracker");
    scene.search();
    // The one candidate left was searched and its name taken over.
    EXPECT_TRUE(scene.state().sourceName == "MotionModelGyroscopePrediction");
    // Level 2 is the start level here, as levelsSearchedFrom is 3. Matches found there show that
    // the remaining hypothesis was really searched and not just named.
    EXPECT_GE(scene.state().levelStats[2].found, 12u);

    // Every hypothesis named "Tracker": the start level has nothing.
    CoreScene only;
    only.render(false);
    only.hypothesis(AsCorePose(kCorePose), "Tracker");
    only.hypothesis(away, "Tracker");
    only.core->levelsSearchedFrom = 1;  // the start level alone
    only.search();
    // Both counts matter: found alone would also be 0 if patches had been tried and rejected,
    // while tried at 0 shows that no hypothesis reached the search.
    EXPECT_EQ(only.state().levelStats[0].found, 0u);
    EXPECT_EQ(only.state().levelStats[0].tried, 0u);
}

TEST(PyramidSearchTest, FeatureSquaresFollowTheMaskSizeOrAreLeftOut)
{
    auto core = std::make_unique<TrackingCore>();
    CameraCalibration calibration;
    orvex::test::WarpCamera().fill(calibration);
    core->setCalibration(calibration);
    KitVector<FeatureMatch> matches;
    FeatureMatch good;
    good.u = 100.0f;
    good.v = 60.0f;
    // The scores 90 and 89 lie on either side of the limit for painting a match, and 0.17 and 0.16
    // below do the same for edgel candidates. One of each pair is painted, which is why the
    // expected counts are two squares.
    good.score = 90;
    FeatureMatch weak = good;
    weak.u = 300.0f;
    weak.score = 89;
    matches.pushBack(good);
    matches.pushBack(weak);
    KitVector<EdgelMatch> edgels;
    edgels.resize(1);
    edgels[0].candidates.pushBack(EdgeCandidate{400.0f, 200.0f, 0.17f});
    edgels[0].candidates.pushBack(EdgeCandidate{500.0f, 300.0f, 0.16f});
    struct Case
    {
        int32_t width, height, pixels, bits;
    };
    // The side is worked out for a 640-wide mask and then scaled by the mask's width: 900 pixels
    // give 10, so 20 at 1280 and 5 at 320. Positions scale too, as 400, 200 would lie outside a
    // 320 x 240 mask until halved to 200, 100. A 500 x 400 mask is neither the camera's size, its
    // double nor its half, and gets no squares.
    const Case cases[] = {
        {640, 480, 0, 2 * 16 * 16},    // no region: 16-pixel squares
        {640, 480, 900, 2 * 10 * 10},  // sqrt(900 / 9)
        {1280, 960, 900, 2 * 20 * 20},
        {320, 240, 900, 2 * 5 * 5},
        {500, 400, 900, 0},
    };
    for (const Case& c : cases)
    {
        BitMask mask;
        mask.resize(KitSize{c.width, c.height});
        mask.clear();
        core->markFeaturesInMask(matches, edgels, c.pixels, mask);
        EXPECT_EQ(mask.countSetBits(), c.bits) << c.width << " x " << c.height << ", " << c.pixels;
    }
}

TEST(PyramidSearchTest, TheTargetRegionIsTheProjectedRectangleScaledToTheMask)
{
    TrackingTarget target("t", 1.0f, 0.5f);
    CameraCalibration calibration;
    orvex::test::WarpCamera().fill(calibration);
    // Fronto-parallel at distance 2: 250 x 125 pixels about the centre.
    const Pose34 pose = AsCorePose(orvex::test::TargetPose(0, 0, 2.0f));
    BitMask full, half;
    full.resize(KitSize{640, 480});
    full.clear();
    half.resize(KitSize{320, 240});
    half.clear();
    ASSERT_TRUE(RasterizeTargetMask(target, calibration, pose, full));
    ASSERT_TRUE(RasterizeTargetMask(target, calibration, pose, half));
    // The tolerance allows for edge pixels: the outline is about 750 pixels long, so 400 is
    // roughly half a pixel all the way round. The half-size mask gets 200 for its outline of about
    // 374.
    EXPECT_NEAR(full.countSetBits(), 250 * 125, 400);
    EXPECT_NEAR(half.countSetBits(), 125 * 62, 200);
    EXPECT_TRUE(full.get(320, 240));
    // The region spans about columns 195 to 445 and rows 178 to 302, so this point lies above it
    // and the next one to its left.
    EXPECT_FALSE(full.get(320, 100));
    EXPECT_FALSE(full.get(150, 240));
    // Behind the camera, or without area: nothing.
    BitMask none;
    none.resize(KitSize{640, 480});
    none.clear();
    EXPECT_FALSE(RasterizeTargetMask(target, calibration, AsCorePose(orvex::test::TargetPose(0, 0, -2.0f)), none));
    TrackingTarget flat("f", 1.0f, 0.0f);
    EXPECT_FALSE(RasterizeTargetMask(flat, calibration, pose, none));
    // Both refused calls were given this same mask, so the one count shows that neither left any
    // bits behind.
    EXPECT_EQ(none.countSetBits(), 0);
}

TEST(PyramidSearchTest, TheOutlineBoundsFeaturesAndEdgelsAndAngularCountsWrap)
{
    TrackingTarget target("t", 2.0f, 1.0f);
    KitVector<TargetFeature> features;
    features.resize(2);
    features[0].P[0] = -0.5f;
    features[0].P[1] = 0.25f;
    features[1].P[0] = 0.4f;
    features[1].P[1] = -0.2f;
    target.setFeatures(features);
    float corners[12], centre[3];
    ASSERT_TRUE(TargetOutline(target, corners));
    // The box runs from -0.5 to 0.4 in x and from -0.2 to 0.25 in y. It comes from the features
    // and not from the 2 x 1 size, which would reach 1 and 0.5. The corner order is part of the
    // check: low x first, up in y, across, then down.
    const float expected[12] = {-0.5f, -0.2f, 0, -0.5f, 0.25f, 0, 0.4f, 0.25f, 0, 0.4f, -0.2f, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(corners[i], expected[i]) << i;
    ASSERT_TRUE(TargetCentre(target, centre));
    EXPECT_FLOAT_EQ(centre[0], -0.05f);
    EXPECT_FLOAT_EQ(centre[1], 0.025f);
    // A size alone is not enough for an outline: this target has one but no features.
    TrackingTarget bare("b", 2.0f, 1.0f);
    EXPECT_FALSE(TargetOutline(bare, corners));

    // Eight bins, cumulative counts of one feature per bin.
    KitVector<int32_t> cumulative;
    // Entry i is the total of bins 0 to i, so a range is a difference of two entries: bins 2 to 4
    // are 5 - 2 = 3. A range past the end is two parts: bins 6 and 7 give 8 - 6 = 2, bins 0 and 1
    // give 2, together 4.
    for (int32_t i = 1; i <= 8; ++i)
        cumulative.pushBack(i);
    const float bin = 6.283f / 8.0f;
    // A bin that an angle falls inside counts whole: 2.5 bins takes in all of bin 2.
    EXPECT_EQ(CountFeaturesBetween(cumulative, 0.1f, 2.5f * bin), 3);       // bins 0-2
    EXPECT_EQ(CountFeaturesBetween(cumulative, 2.5f * bin, 4.5f * bin), 3);  // bins 2-4
    EXPECT_EQ(CountFeaturesBetween(cumulative, 6.5f * bin, 1.5f * bin), 4);  // 6, 7, then 0, 1
    EXPECT_EQ(CountFeaturesBetween(cumulative, -0.5f * bin, 0.5f * bin), 2); // 7 and 0
}

// A can textured on its x > 0 half only (2000 features around the side):
// the bound counts the features the camera sees, so it is 0 (plenty) facing
// the texture, 1 (none) facing the bare half, and half-way looking at the
// seam, from either side.
TEST(PyramidSearch, CurvedSideBoundCountsTheFeaturesInView)
{
    KitVector<TargetFeature> features;
    features.resize(2000);
    for (uint64_t i = 0; i < features.size(); ++i)
    {
        // The angles run evenly from -1.55 to 1.55, just inside a quarter turn each way, so the
        // cosine stays positive and every feature has x > 0. Dividing by size - 1 puts the last
        // feature exactly on 1.55.
        const float azimuth = -1.55f + 3.1f * static_cast<float>(i) / static_cast<float>(features.size() - 1);
        features[i] = TargetFeature{};
        features[i].P[0] = std::cos(azimuth);
        features[i].P[1] = std::sin(azimuth);
        features[i].P[2] = 1.0f;
    }
    KitVector<FeatureOrientation> orientations;
    KitVector<int32_t> histogram;
    buildOrientationIndex(features, orientations, histogram);

    const struct
    {
        // 180 and -180 degrees are the same view reached from either sign, so they must give the
        // same bound. An error in wrapping the angles would show up as a difference between them.
        float azimuthDegrees, bound;
    } cases[] = {{0.0f, 0.0f}, {180.0f, 1.0f}, {-180.0f, 1.0f}, {90.0f, 0.5f}, {-90.0f, 0.5f}};
    for (const auto& c : cases)
    {
        CylinderGeometry can(1.0f, 1.0f, 2.0f);
        const WarpPose pose = orvex::test::CylinderViewPose(c.azimuthDegrees, 15.0f, 6.0f, 2.0f);
        float x = 0.0f, y = 0.0f, z = 0.0f;
        ASSERT_TRUE(can.angles(pose.m, x, y, z)) << c.azimuthDegrees;
        EXPECT_NEAR(CurvedSidePatchBound(0.0f, histogram, x, y, z), c.bound, 1e-5f) << c.azimuthDegrees;
    }
}
}
}
