// The filter's front end piece by piece: the tracks' inverse-depth filter
// against a scalar Kalman update written here, the affine patch sampler,
// frame records on the core's lists, the slots' pruning and compaction, the
// corner orders and the search's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/PatchCorrelation.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/SensorFusion/FrameClock.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/InverseDepthFilter.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/Tracking/SensorFusion/FrontEndFixtures.h"

namespace VRIX::SensorFusion::test
{
namespace
{
// Poses here are 12 floats: the 3 x 3 rotation in elements 0..8, then the translation in 9..11.
// Matrix34, used for the anchor poses below, is laid out differently, with its diagonal at 0, 5,
// 10 and x translation at 3.
const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A pose with the identity rotation and translation t (world to camera).
void Translated(float pose[12], float x, float y, float z)
{
    // The identity has to be written first, since it covers all 12 elements. With no rotation the
    // camera centre lies at -t, so a translation of (-0.2, 0, 0) means a camera 0.2 to the right.
    SetIdentityPose(pose);
    pose[9] = x;
    pose[10] = y;
    pose[11] = z;
}

// Pixels (3x + 5y) & 0xFF: every 8 x 8 block different.
ImageBuffer Ramp(int32_t width, int32_t height)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    // Pixel (16, 11) is 48 + 55 + 176 % 7 = 104 and its right neighbour 51 + 55 + 187 % 7 = 111.
    // The product term keeps neighbouring differences from being constant, and the mask wraps sums
    // above 255 back to 0.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = static_cast<uint8_t>((3 * x + 5 * y + (x * y) % 7) & 0xFF);
    return image;
}
}

TEST(SensorFusionDepthFilters, InitOnceWithTwoPixelsOfNoiseAndThePointAlongTheRay)
{
    InverseDepthFilter filter;
    filter.init(kIdentity, Vec2{0.1f, -0.2f}, Camera640(), 0.5f);
    // Two pixels at a focal length of 500 are 0.004 in normalised coordinates, and 0.004 squared
    // is 1.6e-5. The noise is a 2 x 2 matrix, so elements 0 and 3 are the variances and element 1
    // is a covariance.
    EXPECT_FLOAT_EQ(filter.noise[0], 1.6e-5f);
    EXPECT_FLOAT_EQ(filter.noise[3], 1.6e-5f);
    EXPECT_EQ(filter.noise[1], 0.0f);
    EXPECT_EQ(filter.variance, 3.0f);
    EXPECT_EQ(filter.processNoise, 0.001f);
    float moved[12];
    Translated(moved, 1, 2, 3);
    filter.init(moved, Vec2{0.4f, 0.4f}, Camera640(), 2.0f);  // initialised: nothing changes
    EXPECT_EQ(filter.inverseDepth(), 0.5f);
    EXPECT_EQ(filter.referencePose[9], 0.0f);
    float X[3];
    // The point is the ray (x, y, 1) divided by the inverse depth: (0.1, -0.2, 1) / 0.5 = (0.2,
    // -0.4, 2).
    filter.point(X);
    EXPECT_FLOAT_EQ(X[0], 0.2f);
    EXPECT_FLOAT_EQ(X[1], -0.4f);
    EXPECT_FLOAT_EQ(X[2], 2.0f);
    // Cleared, it takes the next init.
    filter.clear();
    filter.init(moved, Vec2{0.4f, 0.4f}, Camera640(), 2.0f);
    EXPECT_EQ(filter.inverseDepth(), 2.0f);
}

// Seen from the reference pose, a point stays on the same pixel whatever its depth, so a
// measurement carries no depth information. The measurement is deliberately far from the
// prediction to show that the estimate still does not move. The update counts as successful and
// adds the process noise of 0.001 to the variance each time.
TEST(SensorFusionDepthFilters, AtTheReferencePoseTheGainIsZeroAndTheVarianceGrows)
{
    InverseDepthFilter filter;
    filter.init(kIdentity, Vec2{0.1f, 0.0f}, Camera640(), 0.5f);
    ASSERT_TRUE(filter.update(Vec2{0.3f, 0.1f}, kIdentity));
    EXPECT_EQ(filter.derivative[0], 0.0f);
    EXPECT_EQ(filter.derivative[1], 0.0f);
    EXPECT_EQ(filter.inverseDepth(), 0.5f);
    EXPECT_FLOAT_EQ(filter.variance, 3.001f);
    ASSERT_TRUE(filter.update(Vec2{0.3f, 0.1f}, kIdentity));
    EXPECT_FLOAT_EQ(filter.variance, 3.002f);
}

TEST(SensorFusionDepthFilters, OneUpdateIsTheScalarKalmanUpdateOfTheSidewaysMotion)
{
    // The camera 0.2 to the right of the reference: h(rho) = x0 - 0.2 rho
    // along x, nothing along y, so the 2-D update is the scalar one.
    InverseDepthFilter filter;
    filter.init(kIdentity, Vec2{0.1f, 0.0f}, Camera640(), 0.5f);
    float pose[12];
    Translated(pose, -0.2f, 0.0f, 0.0f);
    // The true point at depth 2.5 on the ray: (0.25, 0, 2.5), seen at 0.02.
    const double z = 0.05 / 2.5;
    ASSERT_TRUE(filter.update(Vec2{static_cast<float>(z), 0.0f}, pose));
    // The prior is the initial variance 3 plus the process noise 0.001, added before the gain is
    // computed. The prediction h is 0.1 - 0.1 = 0, so the innovation is the whole 0.02.
    const double R = 4.0 / (500.0 * 500.0), prior = 3.001, H = -0.2, h = 0.1 - 0.2 * 0.5;
    // K is about -5: the prior is so wide against R that the measurement decides nearly
    // everything. The estimate becomes 0.5 - 5 * 0.02 = 0.4.
    const double K = prior * H / (R + prior * H * H);
    const double rho = 0.5 + K * (z - h);
    // This form of the variance is a sum of two squares scaled by positive numbers, so it cannot
    // turn negative through rounding. Here it falls from 3.001 to about 0.0004, nearly all of it
    // from the K * K * R term.
    const double variance = (1 - K * H) * (1 - K * H) * prior + K * K * R;
    EXPECT_NEAR(filter.inverseDepth(), rho, 1e-5);
    EXPECT_NEAR(filter.variance, variance, 1e-7);
    EXPECT_NEAR(filter.inverseDepth(), 0.4, 1e-3);  // most of the way to 1/2.5 at once
}

// A refused update must leave the filter exactly as it was. The variance is therefore expected at
// 3.0 and not 3.001: the process noise of a dropped update is not kept either.
TEST(SensorFusionDepthFilters, AnUpdateThatWouldBreakTheEstimateIsDropped)
{
    struct Case
    {
        const char* name;
        float t[3];
        Vec2 z;
    };
    // All cases start at inverse depth 0.5 on the ray (0.1, 0). In the second one the prediction
    // is 0 and the gain about -5, so a measurement of 1.0 would take the estimate to about -4.5.
    const Case cases[] = {
        // p.z = 1 + rho t_z = 0: the prediction and its derivative are not finite.
        {"point on the camera plane", {0.0f, 0.0f, -2.0f}, Vec2{0.1f, 0.0f}},
        // A measurement far on the wrong side pulls rho below 0.
        {"negative inverse depth", {-0.2f, 0.0f, 0.0f}, Vec2{1.0f, 0.0f}},
        {"not-a-number measurement", {-0.2f, 0.0f, 0.0f}, Vec2{std::nanf(""), 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InverseDepthFilter filter;
        filter.init(kIdentity, Vec2{0.1f, 0.0f}, Camera640(), 0.5f);
        float pose[12];
        Translated(pose, c.t[0], c.t[1], c.t[2]);
        EXPECT_FALSE(filter.update(c.z, pose));
        EXPECT_EQ(filter.inverseDepth(), 0.5f);
        EXPECT_EQ(filter.variance, 3.0f);
    }
}

// Positions and the 2 x 2 map are 16.16 fixed point, so 1 << 16 is one pixel. The patch reaches
// from 4 before the centre to 3 after it on both axes, and the output is stored row by row.
TEST(SensorFusionAffinePatches, SamplesTheGridBilinearlyAndRefusesACornerOutside)
{
    const ImageBuffer image = Ramp(40, 30);
    uint8_t out[64];
    // The identity map about (20, 15): the 8 x 8 block from (16, 11).
    const int32_t centre[2] = {20 << 16, 15 << 16};
    const int32_t identity[4] = {1 << 16, 0, 0, 1 << 16};
    // The row step passed is bufferWidth(), not the image width of 40, because rows in the buffer
    // may be longer than the visible image.
    ASSERT_EQ(orvex::ipp::ExtractAffinePatch8x8(image.pixels(), 40, 30, image.bufferWidth(), centre, identity, out),
              orvex::ipp::kOk);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ(out[8 * i + j], image.row(11 + i)[16 + j]) << i << " " << j;
    // Half a pixel right: the truncated mean of each pixel and its right
    // neighbour (8-bit weights, weight 128).
    const int32_t half[2] = {(20 << 16) + (1 << 15), 15 << 16};
    ASSERT_EQ(orvex::ipp::ExtractAffinePatch8x8(image.pixels(), 40, 30, image.bufferWidth(), half, identity, out),
              orvex::ipp::kOk);
    const int32_t a = image.row(11)[16], b = image.row(11)[17];
    // For this image a is 104 and b is 111: 104 + ((128 * 7) >> 8) = 107, where the exact mean is
    // 107.5. The shift drops the half, so a rounding sampler would fail here.
    EXPECT_EQ(out[0], a + ((128 * (b - a)) >> 8));
    // A corner on the last column, or a map so large it would wrap in 32
    // bits: refused, nothing written.
    uint8_t untouched[64];
    std::memset(untouched, 7, sizeof untouched);
    // The centre column is 36, so the patch covers columns 32 to 39. Column 39 is inside the image
    // but has no right neighbour for the bilinear sample.
    const int32_t edge[2] = {(39 - 3) << 16, 15 << 16};
    // 1 << 30 is a scale of 16384. Four pixels from the centre the offset is 4 * 2^30 = 2^32,
    // which is 0 in 32 bits, so a wrapped corner would land back inside the image and pass the
    // bounds check.
    const int32_t huge[4] = {1 << 30, 0, 0, 1 << 16};
    EXPECT_EQ(orvex::ipp::ExtractAffinePatch8x8(image.pixels(), 40, 30, image.bufferWidth(), edge, identity, untouched),
              orvex::ipp::kPatchOutside);
    EXPECT_EQ(orvex::ipp::ExtractAffinePatch8x8(image.pixels(), 40, 30, image.bufferWidth(), centre, huge, untouched),
              orvex::ipp::kPatchOutside);
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(orvex::ipp::ExtractAffinePatch8x8(nullptr, 40, 30, 40, centre, identity, out), orvex::ipp::kBadArgument);
}

// Walks one record through its life: added to the live list, held there by a slot's reference,
// released to the free list, then taken again for a later frame together with its image memory.
TEST(SensorFusionFrameRecords, ARecordStaysLiveWhileAnObservationNamesItAndIsReusedAfter)
{
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(Ramp(640, 480)));
    CoreHolder core = SetUpCore(folder);
    FrameRecord* record = core->addFrameRecord(feed.frame, kIdentity, false);
    ASSERT_NE(record->images, nullptr);
    EXPECT_EQ(record->images->levelCount(), 4);
    EXPECT_EQ(record->poseValid, 1);
    // Compared with a freshly made ramp because the record holds its own copy of the frame. Pixel
    // (9, 7) is 27 + 35 + 63 % 7 = 62.
    EXPECT_EQ(record->images->level(0).row(7)[9], Ramp(640, 480).row(7)[9]);
    // Kept to check at the end that reuse copies into the same images instead of allocating new
    // ones.
    const ImagePyramidSnapshot* images = record->images;
    // Initialising a slot makes its first observation, and that observation counts as one
    // reference on the record.
    core->featureSlots[0].initialise(Vec2{100, 100}, record, kIdentity, -1, 1, 1, 0, 5);
    EXPECT_EQ(record->references, 1u);
    // With one reference left, the record must stay in the live list: the slot still needs its
    // images as the source of the patch.
    core->recycleFrameRecords();
    ASSERT_EQ(core->frameRecords.size(), 1u);
    core->featureSlots[0].clear();
    EXPECT_EQ(record->references, 0u);
    core->recycleFrameRecords();
    EXPECT_EQ(core->frameRecords.size(), 0u);
    ASSERT_EQ(core->freeFrameRecords.size(), 1u);
    EXPECT_EQ(record->inUse, 0u);
    // With the duplicate check, a record already free is not added again.
    core->checkFreeFrameRecords = true;
    // Puts the record in both lists by hand. Were it added to the free list a second time, two
    // later frames could be given the same record.
    core->frameRecords.pushBack(record);
    core->recycleFrameRecords();
    EXPECT_EQ(core->freeFrameRecords.size(), 1u);
    // Takes the hand-placed entry away before the next addFrameRecord, which should find the
    // record through the free list alone.
    core->frameRecords.truncate(0);
    // The next frame takes the same record and copies into the same images.
    ASSERT_TRUE(feed.show(Ramp(640, 480)));
    EXPECT_EQ(core->addFrameRecord(feed.frame, kIdentity, false), record);
    EXPECT_EQ(record->images, images);
    // A valid pose stays.
    float moved[12];
    Translated(moved, 1, 0, 0);
    // setPose refuses to overwrite a pose already marked valid and reports it by returning false,
    // so observations made with the first pose keep their geometry.
    EXPECT_FALSE(record->setPose(moved, 1));
    EXPECT_EQ(record->pose[9], 0.0f);
    // A frame of another shape: the record keeps its images (and says so).
    FrameFeed small(KitSize{320, 240});
    ASSERT_TRUE(small.show(Ramp(320, 240)));
    // The images were made for 640 x 480 and are not rebuilt for another size. Callers have to
    // look at the result, because after a refusal the record still shows the old frame.
    EXPECT_FALSE(record->attachImages(small.frame, 3));
    EXPECT_EQ(record->images->level(0).width(), 640);
}

// Two records wait for a pose and three anchors arrive. The first two are matched by order of
// arrival; the third has no record to go to, so pendingAnchorIndex stops at 2.
TEST(SensorFusionFrameRecords, AnchorPosesGoToTheWaitingRecordsInOrderAndTheRestAreSkipped)
{
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(Ramp(640, 480)));
    CoreHolder core = SetUpCore(folder);
    // Has to be set before the records are added: with it on, a new record starts with poseValid 0
    // and the pose passed in does not count.
    core->parameters->use_delay_line_poses_anchors = true;
    FrameRecord* first = core->addFrameRecord(feed.frame, kIdentity, false);
    FrameRecord* second = core->addFrameRecord(feed.frame, kIdentity, false);
    EXPECT_EQ(first->poseValid, 0);
    KitVector<Matrix34> anchors;
    for (int k = 0; k < 3; ++k)
    {
        Matrix34 pose{};
        // Matrix34 is 3 x 4 in row order, so the diagonal sits at 0, 5 and 10 and element 3 is the
        // x translation.
        pose.data[0] = pose.data[5] = pose.data[10] = 1.0f;
        pose.data[3] = static_cast<float>(k + 1);  // body at x = k + 1
        anchors.pushBack(pose);
    }
    // Starts from an empty text so that the position and count checked below belong to this call.
    core->frameStats.anchorText = KitString();
    core->applyAnchorPoses(anchors);
    EXPECT_EQ(core->pendingAnchorIndex, 2u);
    EXPECT_EQ(first->poseValid, 1);
    EXPECT_EQ(second->poseValid, 1);
    // The camera-to-world pose is the body pose after the camera-to-body one.
    const float* Z = core->cameraToBody;
    // The body poses have no rotation, so composing them with cameraToBody just adds the
    // translations: the camera's own x offset plus 1 for the first record and plus 2 for the
    // second.
    EXPECT_NEAR(first->inversePose[9], Z[9] + 1.0f, 1e-5);
    EXPECT_NEAR(second->inversePose[9], Z[9] + 2.0f, 1e-5);
    const std::string text = core->frameStats.anchorText.c_str();
    EXPECT_EQ(text.find("AnchorFrameIdx: "), 0u);
    size_t count = 0;
    // Counts the entries by searching again from one past the last hit. One entry per applied
    // anchor gives 2; a third would mean that the surplus anchor was reported as well.
    for (size_t at = text.find("AnchorFrameIdx"); at != std::string::npos; at = text.find("AnchorFrameIdx", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    // In this mode the camera step's records are never recycled.
    core->recycleFrameRecords();
    EXPECT_EQ(core->frameRecords.size(), 2u);
}

namespace
{
// Checks with noise: corners everywhere for the detector.
ImageBuffer Corners(int32_t width, int32_t height)
{
    ImageBuffer image;
    image.resize(KitSize{width, height});
    uint32_t state = 5;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // The generator relies on unsigned wrap-around and a fixed seed, so the image is the
            // same in every run. The top four bits add 0 to 15, giving 40..55 in dark squares and
            // 180..195 in light ones, well inside 8 bits.
            state = state * 1664525u + 1013904223u;
            image.row(y)[x] = static_cast<uint8_t>(((x / 12 + y / 12) % 2) * 140 + 40 + (state >> 28));
        }
    return image;
}
}

// The same image is bootstrapped twice, first with enough corners and then with the minimum raised
// above what was found. The second call must also clear what the first left in the measurement
// lists.
TEST(SensorFusionSlots, ABootstrapFillsTheFirstSlotsOrNothingWithTooFewCorners)
{
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(Corners(640, 480)));
    CoreHolder core = SetUpCore(folder);
    FrameRecord* record = core->addFrameRecord(feed.frame, kIdentity, false);
    core->bootstrapFeatures(kIdentity, feed.frame, record);
    const uint64_t found = core->featureDetector->selectedPoints().size();
    // More corners than the 20 slots expected below, so that count comes from the bootstrap's
    // limit and not from a shortage of corners.
    ASSERT_GE(found, 30u);
    EXPECT_EQ(core->framesSinceBootstrap, 1);
    ASSERT_EQ(core->measuredPoints.size(), 20u);
    for (uint64_t i = 0; i < 20; ++i)
    {
        // Measurement i belongs to slot i, and identifiers count up from 1. The slots are filled
        // from the front without gaps.
        EXPECT_EQ(core->measurementIndices[i], i);
        EXPECT_FALSE(core->featureSlots[i].isFree());
        EXPECT_EQ(core->featureSlots[i].firstPixel.x, core->measuredPoints[i].x);
        EXPECT_EQ(core->featureSlots[i].identifier, static_cast<int32_t>(i) + 1);
    }
    EXPECT_TRUE(core->featureSlots[20].isFree());
    EXPECT_EQ(core->frameStats.initialisedFeatures, 20);
    EXPECT_EQ(record->references, 20u);
    // One corner fewer than the least a bootstrap takes: nothing.
    core->parameters->minNumInitFeat = static_cast<int32_t>(found) + 1;
    core->bootstrapFeatures(kIdentity, feed.frame, record);
    // A failed bootstrap sets the frame counter back to 0, where a successful one left 1. All
    // three measurement lists are emptied together, so none can be read against stale entries of
    // another.
    EXPECT_EQ(core->framesSinceBootstrap, 0);
    EXPECT_TRUE(core->measuredPoints.empty());
    EXPECT_TRUE(core->measurementIndices.empty());
    EXPECT_TRUE(core->trackedFlags.empty());
}

namespace
{
// A core whose state holds four features (no clones) in slots 0..3, all
// predicted at the image centre, measured and weighted 1.
struct FourFeatures
{
    // Builds the state by hand so that a test can change a single value and see what pruning makes
    // of it. As set up here, no feature gives a reason to be dropped.
    explicit FourFeatures(const WorkingFolder& folder) : core(SetUpCore(folder))
    {
        const int32_t b = core->baseSize();
        double x[kMaxStateSize] = {};
        double variances[kMaxStateSize];
        for (double& v : variances)
            v = 1e-3;
        for (int32_t i = 0; i < 4; ++i)
        {
            // Each feature takes three entries after the base state, so feature i starts at b + 3
            // * i. The third, the depth entry, is 0.5, 1.5, 2.5 and 3.5, different for each
            // feature so that a move can be recognised.
            x[b + 3 * i] = 0.01 * i;
            x[b + 3 * i + 1] = -0.01 * i;
            x[b + 3 * i + 2] = 0.5 + i;
        }
        // The size is the base plus 4 * 3 = 12 feature entries. State and covariance must be given
        // the same size.
        core->setStateVector(x, b + 12);
        core->setDiagonalCovariance(variances, b + 12);
        core->anchorPoseCount = 0;
        // Two numbers per feature for the predicted points and three for the positions, to match
        // predictedFeatureCount = 4.
        core->predictedPoints.resize(8);
        core->predictedPositions.resize(12);
        core->predictedFeatureCount = 4;
        for (int32_t i = 0; i < 4; ++i)
        {
            core->featureSlots[i].initialise(Vec2{320, 240}, &record, kIdentity, -1, 10 + i, 1, 0, 0);
            core->state.robustWeights[i] = 1.0;
            // The x position is set to the feature's number, a tag that shows which prediction
            // ended up where after compaction.
            core->predictedPositions[3 * i] = i;
        }
    }
    // The slots refer to record, so the core has to be destroyed while record is still alive.
    ~FourFeatures() { core.reset(); }

    FrameRecord record;  // outlives the core's slots
    CoreHolder core;
    KitVector<uint64_t> dropped;
    KitVector<Matrix34> removed;
};
}

TEST(SensorFusionSlots, TheAgeGrowsByTheFrameIntervalsAndPruningDropsAStaleSlot)
{
    WorkingFolder folder;
    FourFeatures scene(folder);
    FeatureSlot& slot = scene.core->featureSlots[1];
    // The clock is shared by the whole process. The reset at the end of the test keeps these
    // made-up intervals from reaching other tests.
    FrameClock& clock = FrameClock::instance();
    for (int64_t interval : {200'000'000, 200'000'000})
    {
        // A miss adds the clock's last interval to the slot's age, so the interval is set before
        // the result is applied. Two misses of 0.2 s give 0.4 s.
        clock.lastFrameInterval = interval;
        slot.applyTrackResult(Vec2{0, 0}, Vec2{0, 0}, false);
    }
    EXPECT_EQ(slot.measuredPixel.x, -1.0f);
    EXPECT_EQ(slot.measured, 0);
    EXPECT_EQ(scene.core->pruneStateFeatures(scene.dropped, scene.removed), 0);  // 0.4 s: kept
    EXPECT_TRUE(scene.dropped.empty());
    // A further 0.15 s makes the age 0.55 s. The limit therefore lies between 0.4 s, which was
    // kept, and 0.55 s.
    clock.lastFrameInterval = 150'000'000;
    slot.applyTrackResult(Vec2{0, 0}, Vec2{0, 0}, false);
    EXPECT_NEAR(slot.age, 0.55, 1e-6);
    // Dropping slot 1 compacts the slots, so from here on the reference named slot no longer
    // stands for the feature it was taken for. Slot 0 lies before the gap and keeps its place.
    scene.core->pruneStateFeatures(scene.dropped, scene.removed);
    ASSERT_EQ(scene.dropped.size(), 1u);
    EXPECT_EQ(scene.dropped[0], 1u);
    // A measurement in between resets the age.
    FeatureSlot& other = scene.core->featureSlots[0];
    // One miss of 0.4 s followed by a success: the age returns to exactly 0 instead of carrying on
    // from 0.4.
    clock.lastFrameInterval = 400'000'000;
    other.applyTrackResult(Vec2{0, 0}, Vec2{0, 0}, false);
    other.applyTrackResult(Vec2{5, 6}, Vec2{0.1f, 0.2f}, true);
    EXPECT_EQ(other.age, 0.0);
    EXPECT_EQ(other.successCount, 1);
    EXPECT_EQ(other.measuredPixel.x, 5.0f);
    clock.reset();
}

// Covers a drop from the middle of the list. The last feature has to move down one place in the
// slots, the state and the predictions alike; if one of them lagged behind, a slot would be paired
// with another feature's estimate.
TEST(SensorFusionSlots, RobustWeightsFlagTheOutlierAndTheSurvivorsAreCompactedInOrder)
{
    WorkingFolder folder;
    FourFeatures scene(folder);
    SensorFusionCore& core = *scene.core;
    core.parameters->maxRobustWeight = 3.0;
    // With the limit at 3.0, the weight 4.0 marks feature 2 as an outlier. The weight 0.0 does not
    // count as an inlier either, but its feature is kept: the inlier fraction is 2 / 4 = 0.5 while
    // just one feature is dropped.
    const double weights[4] = {1.0, 1.0, 4.0, 0.0};
    for (int i = 0; i < 4; ++i)
        core.state.robustWeights[i] = weights[i];
    // The normal estimation's votes of feature 3 (slot 2 holds the
    // dropped feature's, which must not mix with them).
    core.featureSlots[2].normalPasses = 5;
    core.featureSlots[3].normalPasses = 7;
    core.featureSlots[3].candidateScores[4] = 2.5f;
    const int32_t b = core.baseSize();
    const int32_t before = core.state.N;
    core.pruneStateFeatures(scene.dropped, scene.removed);
    EXPECT_FLOAT_EQ(core.inlierFraction, 0.5f);
    ASSERT_EQ(scene.dropped.size(), 1u);
    // The dropped list gives indices from before the compaction, so 2 means the former slot 2 and
    // not the feature that now sits there.
    EXPECT_EQ(scene.dropped[0], 2u);
    // Slots 0, 1, 2 hold the former 0, 1, 3; slot 3 is free; the state and
    // the predictions follow.
    EXPECT_EQ(core.featureSlots[0].identifier, 10);
    EXPECT_EQ(core.featureSlots[1].identifier, 11);
    EXPECT_EQ(core.featureSlots[2].identifier, 13);
    EXPECT_TRUE(core.featureSlots[3].isFree());
    EXPECT_EQ(core.featureSlots[2].normalPasses, 7u);
    EXPECT_EQ(core.featureSlots[2].candidateScores[4], 2.5f);
    // Observations move along with the slot without taking new references: three slots with one
    // observation each leave exactly three references on the record.
    EXPECT_EQ(core.featureSlots[2].observations.size(), 1u);
    EXPECT_EQ(scene.record.references, 3u);  // the dropped slot gave its reference up
    EXPECT_EQ(core.state.N, before - 3);
    // Index b + 6 + 2 is the depth entry of the third feature. It held 2.5 before and now holds
    // the former feature 3's 0.5 + 3.
    EXPECT_DOUBLE_EQ(core.state.X.items[b + 6 + 2], 3.5);
    EXPECT_EQ(core.predictedFeatureCount, 3);
    // Element 6 is the x position of the third prediction. The tag 3 shows that the former feature
    // 3's prediction moved down too.
    EXPECT_EQ(core.predictedPositions[6], 3.0);
}

TEST(SensorFusionSlots, WhatPruningDropsAndWhichLeftFeaturesBecomeConvergedPoints)
{
    struct Case
    {
        const char* name;
        double pixelX;        // slot 0's predicted pixel
        double depthVariance;  // its depth entry's variance
        double depth;          // its depth entry
        uint8_t form;
        bool dropped;
        bool converged;
    };
    // The first two cases differ just in the depth variance, which places the convergence limit
    // between 2e-5 and 3e-5. In the last two the same depth entry of -0.5 means different things:
    // as an inverse depth it lies behind the anchor, as a logarithm it is a depth of exp(-0.5),
    // about 0.61.
    const Case cases[] = {
        {"left the image, converged", -0.5, 2e-5, 0.5, 1, true, true},
        {"left the image, not converged", -0.5, 3e-5, 0.5, 1, true, false},
        {"behind its anchor (inverse depth)", 320, 1e-3, -0.5, 1, true, false},
        {"negative log depth", 320, 1e-3, -0.5, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WorkingFolder folder;
        FourFeatures scene(folder);
        SensorFusionCore& core = *scene.core;
        // The depth entry is the third of slot 0's three state entries. The other slots keep the
        // fixture's values, so slot 0 alone decides each case.
        const int32_t entry = core.baseSize() + 2;
        core.state.covariance(entry, entry) = c.depthVariance;
        core.state.X.items[entry] = c.depth;
        core.featureSlots[0].depthForm = c.form;
        // Predictions are stored in normalised coordinates, so the pixel is converted back. With
        // centre 320 and focal length 500, pixel -0.5 becomes -0.641, just past the left edge.
        core.predictedPoints[0] = (c.pixelX - core.camera.principalX) / core.camera.focalX;
        core.convergedPoints.truncate(0);
        core.pruneStateFeatures(scene.dropped, scene.removed);
        EXPECT_EQ(!scene.dropped.empty() && scene.dropped[0] == 0u, c.dropped);
        EXPECT_EQ(core.convergedPoints.size(), c.converged ? 1u : 0u);
    }
}

// Scores 5, 9, 9 must come out as 2, 1, 0: highest first, and of two equal scores the later corner
// first. Fixing the tie keeps the order repeatable.
TEST(SensorFusionCorners, TheThreeSchemesAndAnUnknownOne)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder);
    KitVector<uint32_t> scores;
    KitVector<GridPoint> corners;
    for (uint32_t s : {5u, 9u, 9u})
        scores.pushBack(s);
    for (int i = 0; i < 3; ++i)
        corners.pushBack(GridPoint{10.0f + i, 10.0f});  // one cell of the 4 x 3 grid
    KitVector<int32_t> order;
    core->parameters->initFeatureDistrScheme = 1;
    core->orderCorners(scores, corners, order);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[2], 0);
    // All in one cell: one corner per pass, best first.
    core->parameters->initFeatureDistrScheme = 2;
    core->orderCorners(scores, corners, order);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[2], 0);
    // The list still holds three entries from the call before. An unknown scheme must empty it,
    // not leave the old order to be used.
    core->parameters->initFeatureDistrScheme = 3;
    core->orderCorners(scores, corners, order);
    EXPECT_TRUE(order.empty());
}

// The two shuffling schemes must give the same order on repeated calls and must not disturb the
// random sequence that the rest of the process draws from.
TEST(SensorFusionCorners, RandomOrdersRepeatAndLeaveTheProcessGeneratorAlone)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder);
    KitVector<uint32_t> scores;
    KitVector<GridPoint> corners;
    for (int i = 0; i < 40; ++i)
    {
        scores.pushBack(static_cast<uint32_t>(i % 7));
        corners.pushBack(GridPoint{15.0f * i + 3.0f, 11.0f * i + 2.0f});
    }
    for (int scheme : {0, 2})
    {
        SCOPED_TRACE(scheme);
        core->parameters->initFeatureDistrScheme = scheme;
        // Draws the first value after seed 42, then seeds again. If that same value comes out
        // after both orderCorners calls, they left the process generator's sequence where it was.
        VRIX::SeedRandom(42);
        const int expected = VRIX::RandomValue();
        VRIX::SeedRandom(42);
        KitVector<int32_t> a, b;
        core->orderCorners(scores, corners, a);
        core->orderCorners(scores, corners, b);
        EXPECT_EQ(VRIX::RandomValue(), expected);
        ASSERT_EQ(a.size(), 40u);
        bool same = true, shuffled = false;
        for (uint64_t i = 0; i < a.size(); ++i)
        {
            same = same && a[i] == b[i];
            // One index out of place is enough. Without this check an order that never shuffles
            // would pass the test for repeatability.
            shuffled = shuffled || a[i] != static_cast<int32_t>(i);
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(shuffled);
    }
}

// The list holds at most 100 active tracks. Ten corners are offered to a full list and to one with
// two free places, so both rounds must end at exactly 100.
TEST(SensorFusionTracks, AFullTrackListStartsNoneAndTwoFreePlacesStartTwo)
{
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(Ramp(640, 480)));
    CoreHolder core = SetUpCore(folder);
    FrameRecord* record = core->addFrameRecord(feed.frame, kIdentity, false);
    KitVector<uint32_t> scores;
    KitVector<GridPoint> corners;
    for (int i = 0; i < 10; ++i)
    {
        scores.pushBack(100u + i);
        corners.pushBack(GridPoint{60.0f * i + 20.0f, 200.0f});
    }
    for (uint64_t active : {100u, 98u})
    {
        SCOPED_TRACE(active);
        // Empties the list left by the round before. A track is reset before it goes back to the
        // pool, since reset is what gives up its reference to a frame record.
        while (core->activeTracks.size() > 0)
        {
            core->activeTracks[core->activeTracks.size() - 1]->reset();
            core->freeTracks.pushBack(core->activeTracks[core->activeTracks.size() - 1]);
            core->activeTracks.truncate(core->activeTracks.size() - 1);
        }
        // Moves tracks over from the pool without starting them. They just occupy places and hold
        // no reference, which the count of 2 below depends on.
        for (uint64_t i = 0; i < active; ++i)
        {
            core->activeTracks.pushBack(core->freeTracks[core->freeTracks.size() - 1]);
            core->freeTracks.truncate(core->freeTracks.size() - 1);
        }
        core->startFeatureTracks(corners, scores, record, 2.0);
        EXPECT_EQ(core->activeTracks.size(), 100u);
    }
    // The two started at distance 2 along their rays, with one reference.
    FeatureTrack* started = core->activeTracks[99];
    EXPECT_EQ(started->inUse, 1);
    EXPECT_NEAR(std::sqrt(started->point[0] * started->point[0] + started->point[1] * started->point[1] +
                          started->point[2] * started->point[2]),
                2.0, 1e-5);
    // The starting distance of 2.0 enters the depth filter as its inverse, 0.5.
    EXPECT_FLOAT_EQ(started->depthFilter.inverseDepth(), 0.5f);
    // The round with 100 active tracks started none, so both references come from the second
    // round, one per new track.
    EXPECT_EQ(record->references, 2u);
    started->reset();
    EXPECT_EQ(record->references, 1u);
    EXPECT_EQ(started->depthVariance, 100.0f);
    EXPECT_EQ(started->measuredPixel.x, -1.0f);
}

TEST(SensorFusionSearches, PointsTheSearchCannotUseAreRefused)
{
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    const ImageBuffer image = Ramp(640, 480);
    ASSERT_TRUE(feed.show(image));
    CoreHolder core = SetUpCore(folder);
    FrameRecord* record = core->addFrameRecord(feed.frame, kIdentity, false);
    PatchTracker& tracker = core->driverTracker;
    // The search projects points with the tracker's current pose, so that pose has to be set
    // before any search.
    tracker.setPose(kIdentity);
    struct Case
    {
        const char* name;
        float X[3];
        int32_t expected;  // -130, or 1 for a score
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"behind the camera", {0.0f, 0.0f, -1.0f}, kSearchRefused},
        {"on the camera plane", {0.1f, 0.0f, 0.0f}, kSearchRefused},
        {"not a number", {nan, 0.0f, 1.0f}, kSearchRefused},
        // Level 2 is 160 x 120 with f = 125: u = 125 x / z + 80 below 5.
        {"4.9 px from the level's left edge", {-75.1f / 125.0f, 0.0f, 1.0f}, kSearchRefused},
        {"in the image", {0.0f, 0.0f, 1.0f}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A value no search would return here. Finding -7 afterwards shows that a refused search
        // left the output alone.
        Vec2 result{-7, -7};
        // The reference pixel is given at level 0 and the starting position at level 2, where
        // coordinates are a quarter: (320, 240) becomes (80, 60).
        const int32_t score = tracker.searchAtLevel(c.X, *record->images, record->inversePose, Vec2{320, 240},
                                                    feed.frame.level(2), tracker.levels[2], result, Vec2{80, 60});
        if (c.expected == kSearchRefused)
        {
            EXPECT_EQ(score, kSearchRefused);
            EXPECT_EQ(result.x, -7.0f);
        }
        else
        {
            // The same view: the template is the image about the point
            // (the ramp's wraps bend the sub-pixel fit).
            EXPECT_GT(score, 120);
            EXPECT_NEAR(result.x, 80.0f, 1.0f);
        }
    }
}

TEST(SensorFusionSearches, ThePlaneWarpNeedsThePlaneWithinEightyDegreesOfTheReference)
{
    const CameraCalibration camera = Camera640();
    const float X[3] = {0.0f, 0.0f, 2.0f};
    for (double degrees : {79.0, 81.0})
    {
        SCOPED_TRACE(degrees);
        // The direction from the point to the camera is -z; the normal turned
        // from it about the y axis.
        const double a = degrees * M_PI / 180.0;
        // The direction to the camera is (0, 0, -1), so its dot product with this normal is
        // cos(a): about 0.191 at 79 degrees and 0.156 at 81, on either side of cos(80), about
        // 0.174. Past the limit the plane is seen nearly edge-on and the warp stretches the patch
        // without bound.
        const float normal[3] = {static_cast<float>(std::sin(a)), 0.0f, static_cast<float>(-std::cos(a))};
        float A[4];
        EXPECT_EQ(PlaneInducedAffine(X, normal, Vec2{0, 0}, kIdentity, camera, kIdentity, A), degrees < 80.0 ? 1 : 0);
    }
    // Head-on and unmoved: one reference pixel is one current pixel.
    const float facing[3] = {0.0f, 0.0f, -1.0f};
    float A[4];
    ASSERT_EQ(PlaneInducedAffine(X, facing, Vec2{0, 0}, kIdentity, camera, kIdentity, A), 1);
    EXPECT_NEAR(A[0], 1.0f, 1e-4);
    EXPECT_NEAR(A[1], 0.0f, 1e-4);
    EXPECT_NEAR(A[3], 1.0f, 1e-4);
}

TEST(SensorFusionSearches, TheReferenceLevelNearestTheScale)
{
    struct Case
    {
        int32_t levels;
        float scale;
        int32_t level;
    };
    // Level n has the scale 2^-n, and the nearest scale wins: 0.3 is 0.05 from 0.25 but 0.2 from
    // 0.5, so level 2. Tiny scales stop at the last level, 3 of 4. With 12 levels the choice stops
    // at 7, although level 10 would be nearer to 0.001.
    const Case cases[] = {{4, 1.0f, 0}, {4, 0.5f, 1}, {4, 0.3f, 2}, {4, 0.01f, 3}, {1, 0.01f, 0},
                          {12, 0.001f, 7}, {4, 0.75f, 0}};  // 0.75: a tie, the lower level
    for (const Case& c : cases)
    {
        int32_t level = -1;
        float scale = 0.0f;
        EXPECT_EQ(ChooseReferenceLevel(c.levels, level, scale, c.scale), 1);
        EXPECT_EQ(level, c.level) << c.levels << " " << c.scale;
        // The scale handed back is that of the chosen level, not the one asked for: a request of
        // 0.3 returns 0.25.
        EXPECT_EQ(scale, std::ldexp(1.0f, -c.level));
    }
}

TEST(SensorFusionSearches, AProbeScoringAsHighAsTheMatchRejectsTheTrack)
{
    // Every row its own random values, repeating every 4 columns: the probe
    // 4 pixels right finds the very same box.
    ImageBuffer image;
    image.resize(KitSize{640, 480});
    uint32_t state = 9;
    for (int32_t y = 0; y < 480; ++y)
    {
        // Random values per row give the patch enough texture to match well, while the period of 4
        // columns gives it an exact double 4 pixels to the side. The match is thus good but not
        // unique.
        uint8_t period[4];
        for (uint8_t& value : period)
        {
            state = state * 1664525u + 1013904223u;
            value = static_cast<uint8_t>(state >> 24);
        }
        for (int32_t x = 0; x < 640; ++x)
            image.row(y)[x] = period[x % 4];
    }
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(image));
    CoreHolder core = SetUpCore(folder);
    FrameRecord* record = core->addFrameRecord(feed.frame, kIdentity, false);
    PatchTracker& tracker = core->driverTracker;
    tracker.setPose(kIdentity);
    const float X[3] = {0.0f, 0.0f, 1.0f};  // pixel (320, 240)
    // The same search runs with the check off and on. It succeeds without it, so the rejection in
    // the second round comes from the second peak and not from a poor match.
    for (uint8_t check : {uint8_t{0}, uint8_t{1}})
    {
        SCOPED_TRACE(int(check));
        tracker.multiplePeakCheck = check;
        Vec2 result{0, 0};
        EXPECT_EQ(tracker.trackCoarseToFine(X, *record->images, record->inversePose, Vec2{320, 240}, feed.frame,
                                            Vec2{320, 240}, result),
                  check != 0 ? 0 : 1);
        // The search radius must be back at its default after the call, on success as well as on
        // rejection, or the next track would be searched with a different window.
        EXPECT_EQ(tracker.searchRadius, PatchTracker::kSearchRadius);
    }
}

TEST(SensorFusionTracks, NewTracksStartAtTheMedianDepthOfTheVisibleStateFeatures)
{
    struct Case
    {
        std::vector<double> depths;  // state features at the image centre
        bool median;
        double distance;
    };
    // An even count takes the mean of the middle two, (4 + 6) / 2 = 5. A single feature is too few
    // for a median, so its depth of 3 is ignored in favour of the default distance 1, as it is
    // when the median is switched off.
    const Case cases[] = {{{2, 4, 6}, true, 4.0}, {{2, 4, 6, 8}, true, 5.0}, {{3}, true, 1.0}, {{2, 4, 6}, false, 1.0}};
    WorkingFolder folder;
    FrameFeed feed(KitSize{640, 480});
    ASSERT_TRUE(feed.show(Corners(640, 480)));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.distance);
        // A fresh core per case, so that activeTracks[0] is a track started with this case's
        // depths and not one left from the case before.
        CoreHolder core = SetUpCore(folder);
        core->parameters->useMedianDepth = c.median;
        const int32_t n = static_cast<int32_t>(c.depths.size());
        // Just the z entries are filled in below. The 2-D points are left as resize makes them,
        // which puts the features at the image centre and so in view.
        core->predictedPoints.resize(2 * n);
        core->predictedPositions.resize(3 * n);
        core->predictedFeatureCount = n;
        for (int32_t i = 0; i < n; ++i)
            core->predictedPositions[3 * i + 2] = c.depths[static_cast<size_t>(i)];
        const KitVector<Vec2> none;
        core->detectNewFeatures(kIdentity, none, feed.frame);
        ASSERT_FALSE(core->activeTracks.empty());
        const float* p = core->activeTracks[0]->point;
        // The identity pose puts the camera at the origin, so the length of the point is its
        // distance along the ray.
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), c.distance, 1e-5);
    }
}
}
