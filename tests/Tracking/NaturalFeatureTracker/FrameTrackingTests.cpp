// A frame through the frame tracker (the budget, the cap, the kinds in
// order), the parts of multi and object targets that take part, and a
// target's step after its search: coasting, loss, smoothing gains, the
// lost list and the warper's frame images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/Base/KitMetrics.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Facing the camera (target z towards it), `distance` ahead.
Pose34 Facing(float distance)
{
    return Pose34{{1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, distance}};
}

CameraCalibration Camera(float width, float height)
{
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{width, height}, Vec2{500, 500}, Vec2{width / 2, height / 2}, none);
    return camera;
}

// A grey frame with its halved levels.
struct Frame
{
    explicit Frame(int32_t width = 640, int32_t height = 480, int32_t levels = 4)
    {
        for (int32_t i = 0; i < levels; ++i)
        {
            images[i].resize(KitSize{width >> i, height >> i});
            for (int32_t y = 0; y < (height >> i); ++y)
                std::memset(images[i].row(y), 60 + 10 * i, static_cast<size_t>(width >> i));
            pyramid.levels[i] = &images[i];
        }
        pyramid.levelCount = levels;
    }
    ImageBuffer images[4];
    FramePyramid pyramid;
};

void Texture(TrackingTarget& target)
{
    ImageBuffer image;
    image.resize(KitSize{64, 48});
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xff);
    target.setTexture(image);
}

class FrameTrackingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frames.setCalibration(Camera(640, 480));
        frames.setTargetSetSlot(&set, 0);
    }
    TrackerImageTarget* Image(const char* name, bool textured, bool current = true)
    {
        auto* target = new TrackerImageTarget(nullptr, KitString(name), 64, 48);
        target->setKey(TaggedByteArray(name, 0));
        if (textured)
            Texture(*target);
        set.imageTargets.pushBack(target);
        if (current)
            set.currentImages().pushBack(target);
        return target;
    }
    bool Attempted(const TrackingTarget* target)
    {
        for (TargetTrackingState* state : frames.core().attemptedStates)
            if (state == &const_cast<TrackingTarget*>(target)->trackingState())
                return true;
        return false;
    }

    TrackingTargetSet set{0};
    FrameTracker frames;
    Frame frame;
};

TEST(FrameTracking, WithoutDataSetsAFrameIsNotTracked)
{
    FrameTracker frames;
    Frame frame;
    EXPECT_FALSE(frames.trackFrame(frame.pyramid, nullptr, 4));
    for (int32_t i = 0; i < FrameTracker::kTimingSlots; ++i)
        EXPECT_EQ(frames.timings()[i], 0.0f) << i;
    EXPECT_EQ(frames.core().frame, nullptr);
}

// The final-level budget from last frame's tracked count.
TEST_F(FrameTrackingTest, TheBudgetIsSharedAmongLastFramesTargets)
{
    struct Case
    {
        int tracked;
        bool enabled;
        uint64_t expected;
    };
    const Case cases[] = {{1, true, 250}, {2, true, 125}, {3, true, 100}, {5, true, 100},
                          {0, true, 77},  {3, false, 77}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tracked);
        set.clear();
        for (int i = 0; i < c.tracked; ++i)
            Image("t", false);  // no texture: each step fails at once
        frames.budget().enabled = c.enabled;
        frames.core().finalLevelFeatureBudget = 77;
        EXPECT_FALSE(frames.trackFrame(frame.pyramid, nullptr, 10));
        EXPECT_EQ(frames.finalLevelFeatureBudget(), c.expected);
        EXPECT_TRUE(set.currentImages().empty());
        EXPECT_EQ(set.imageTracked[1].size(), static_cast<uint64_t>(c.tracked));
    }
}

TEST_F(FrameTrackingTest, TheCapStopsTheFrameOnceReached)
{
    // Long tracked targets coast through a frame that does not show them;
    // new ones are lost on it.
    for (bool firstCoasts : {true, false})
    {
        SCOPED_TRACE(firstCoasts);
        set.clear();
        TrackerImageTarget* a = Image("a", true);
        TrackerImageTarget* b = Image("b", true);
        auto* multi = new TrackerMultiTarget(nullptr, KitString("m"));
        set.multiTargets.pushBack(multi);
        set.currentMultis().pushBack(multi);
        a->trackingState().successes = firstCoasts ? 10 : 0;
        b->trackingState().successes = 10;
        const Pose34 pose = Facing(300);
        a->addPrior(pose.m, KitString("Tracker"));
        b->addPrior(pose.m, KitString("Tracker"));
        a->requestDenseSearch(0);  // goes to the state with the hypotheses, once
        b->trackedThisFrame = 1;
        EXPECT_TRUE(frames.trackFrame(frame.pyramid, nullptr, 1));
        ASSERT_EQ(set.currentImages().size(), 1u);
        EXPECT_EQ(set.currentImages()[0], firstCoasts ? a : b);
        EXPECT_TRUE(Attempted(a));
        EXPECT_EQ(Attempted(b), !firstCoasts);
        EXPECT_EQ(b->trackedThisFrame, 1);
        EXPECT_EQ(a->trackedThisFrame, firstCoasts ? 1 : 0);
        EXPECT_EQ(a->denseSearchLevel(), -1);
        EXPECT_EQ(a->trackingState().denseLevel, 0);
        EXPECT_TRUE(set.currentMultis().empty());  // never tried: the cap was reached
        EXPECT_EQ(multi->status, 0);
        // The tracked target's pose waits as its next hypothesis; the
        // target past the cap keeps none of this frame's.
        TrackerImageTarget* tracked = set.currentImages()[0];
        ASSERT_EQ(tracked->priorCount(), 1u);
        EXPECT_TRUE(tracked->prior(0).source.equals("Tracker"));
        EXPECT_TRUE(b->trackingState().hypotheses.empty());
        EXPECT_TRUE(b->trackingState().hypothesisNames.empty());
        EXPECT_GT(frames.timings()[FrameTracker::kFrameTime], 0.0f);
    }
}

// A target handed a pose every frame but never tried (disabled, or past the
// cap) holds only the coming frame's hypotheses, not every frame's.
TEST_F(FrameTrackingTest, HypothesesOfATargetNotTriedDoNotGather)
{
    for (bool disabled : {true, false})
    {
        SCOPED_TRACE(disabled);
        set.clear();
        TrackerImageTarget* first = Image("first", true);
        TrackerImageTarget* idle = Image("idle", true);
        auto* multi = new TrackerMultiTarget(nullptr, KitString("m"));
        set.multiTargets.pushBack(multi);
        first->trackingState().successes = 10;  // coasts: the cap of 1 is reached
        first->setEnabledFlag(!disabled);
        idle->setEnabledFlag(!disabled);
        multi->enabled = !disabled;
        const Pose34 pose = Facing(300);
        for (int frameIndex = 0; frameIndex < 2; ++frameIndex)
        {
            // The hand-over puts each back in its list with a pose.
            set.currentImages().clear();
            set.currentImages().pushBack(first);
            set.currentImages().pushBack(idle);
            set.currentMultis().clear();
            set.currentMultis().pushBack(multi);
            idle->addPrior(pose.m, KitString("DetectorNFT5"));
            multi->addPrior(pose.m, KitString("DetectorNFT5"));
            first->addPrior(pose.m, KitString("Tracker"));
            frames.trackFrame(frame.pyramid, nullptr, disabled ? 10 : 1);
            EXPECT_TRUE(idle->trackingState().hypotheses.empty()) << frameIndex;
            EXPECT_TRUE(multi->trackingState().hypotheses.empty()) << frameIndex;
            EXPECT_EQ(idle->priorCount(), 0u);
        }
        EXPECT_FALSE(Attempted(idle));
    }
}

TEST_F(FrameTrackingTest, TheFrameSetsTheCoresLevelRange)
{
    struct Case
    {
        float width, height;
        bool allowFinest;
        int32_t from, finest;
    };
    const Case cases[] = {{640, 480, true, 3, 0}, {640, 480, false, 3, 1}, {320, 240, true, 2, 0},
                          {479, 320, false, 2, 0}};
    for (const Case& c : cases)
    {
        TrackingCore& core = frames.core();
        core.setCalibration(Camera(c.width, c.height));
        core.allowFinestLevelOnLargeImages = c.allowFinest ? 1 : 0;
        core.lostTargets.pushBack(LostTarget{nullptr, 0});
        core.recoveryKeyframeInterval = 300;
        core.prepareFrame(frame.pyramid);
        EXPECT_EQ(core.levelsSearchedFrom, c.from);
        EXPECT_EQ(core.finestLevel, c.finest);
        EXPECT_EQ(core.edgelTracker.levelCount, c.from);
        EXPECT_EQ(core.frame, &frame.pyramid);
        EXPECT_EQ(core.searchContext.frame, &frame.pyramid);
        EXPECT_EQ(core.recoveryStore.interval, 300u);  // reconfigured to the setting
        EXPECT_EQ(core.lostTargets.size(), 1u);        // kept across frames
        core.lostTargets.clear();
    }
}

// Entries older than the expiry leave the lost list, ages taken modulo 2^32.
TEST(FrameTracking, LostEntriesExpireByWrappingDifference)
{
    TrackingCore core;
    TargetTrackingState states[5];
    const uint32_t now = 5000;  // just after the 32-bit clock wrapped
    const uint32_t times[5] = {now - 10000u, now - 10001u, 0xFFFFF000u, 0xFFFF0000u, now};
    for (int i = 0; i < 5; ++i)
        core.lostTargets.pushBack(LostTarget{&states[i], times[i]});
    core.expireLostTargets(now);
    ASSERT_EQ(core.lostTargets.size(), 3u);
    EXPECT_EQ(core.lostTargets[0].state, &states[0]);  // exactly the expiry: kept
    EXPECT_EQ(core.lostTargets[1].state, &states[2]);
    EXPECT_EQ(core.lostTargets[2].state, &states[4]);
}

// A step's outcome from a script of search results.
TEST(FrameTracking, StepsCoastAndLoseAsTheirHistoryAllows)
{
    struct Case
    {
        const char* label;
        int32_t successes;
        bool appearance;
        bool loseByTime;
        std::vector<bool> found;
        std::vector<bool> tracked;
    };
    const std::vector<Case> cases = {
        {"few successes: lost at once", 9, false, false, {false}, {false}},
        {"many: three coasting frames, lost on the fourth", 10, false, false, {false, false, false, false},
         {true, true, true, false}},
        {"a success in between starts the count again", 10, false, false, {false, false, false, true, false, false, false, false},
         {true, true, true, true, true, true, true, false}},
        {"the appearance pre-search carries a new target", 0, true, false, {false, false, false, false},
         {true, true, true, false}},
        {"lose by time, limit 0", 50, false, true, {false}, {false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TrackingCore core;
        core.setCalibration(Camera(640, 480));
        core.loseByTime = c.loseByTime ? 1 : 0;
        TargetTrackingState state;
        state.successes = c.successes;
        state.appearanceFound = c.appearance ? 1 : 0;
        state.appearancePose = Facing(3);
        const Pose34 hypothesis = Facing(7);
        for (size_t i = 0; i < c.found.size(); ++i)
        {
            state.addHypothesis(hypothesis.m, KitString("Tracker"));
            core.currentHypothesis = 0;
            state.error = 0.002f;
            const bool result = core.concludeStep(state, c.found[i], state.pose);
            EXPECT_EQ(result, c.tracked[i]) << i;
            EXPECT_TRUE(state.hypotheses.empty());
            const bool coasting = result && !c.found[i];
            EXPECT_EQ((state.flags & 2u) != 0, coasting) << i;
            if (coasting)
            {
                EXPECT_FLOAT_EQ(state.pose.m[11], c.appearance ? 3.0f : 7.0f);
            }
            if (result)
            {
                EXPECT_FLOAT_EQ(state.error, 0.002f * 500);
            }
            state.flags = 0;
        }
        EXPECT_EQ(state.trackedPreviousFrame, 0);
        EXPECT_EQ(state.successes, 0);
        EXPECT_EQ(state.failures, 0);
        EXPECT_EQ(state.edgeMissFlag, 1);
        EXPECT_EQ(state.edgeMissChecked, 1);
        EXPECT_EQ(state.edgeModel.trackedLastStep, 0);
        ASSERT_EQ(core.lostTargets.size(), 1u);
        EXPECT_EQ(core.lostTargets[0].state, &state);
        // A success takes it off the lost list.
        EXPECT_TRUE(core.concludeStep(state, true, state.pose));
        EXPECT_TRUE(core.lostTargets.empty());
        EXPECT_EQ(state.successes, 1);
        EXPECT_EQ(state.edgeModel.trackedLastStep, 1);
    }
}

// Adaptive gains: 1 while any of the last ten frames moved enough, else
// 6 x change^0.4.
TEST(FrameTracking, SmoothingGainsFollowTheLastTenFrames)
{
    TargetTrackingState state;
    state.resetFilter();
    const Pose34 still = Facing(10);
    state.pose = still;
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_FLOAT_EQ(state.filter.rotationGain, i == 0 ? 0.5f : 1.0f) << i;  // the ring starts at 1
        state.smoothPose(true, true, still, 0.8f, 0.6f);
    }
    EXPECT_FLOAT_EQ(state.filter.rotationGain, 0.0f);
    EXPECT_FLOAT_EQ(state.filter.translationGain, 0.0f);

    // A turn of 2.1 degrees about the optical axis: rotation gain 1 for ten
    // frames; no translation change.
    const float angle = 2.1f * 3.14159265f / 180.0f;
    Pose34 turned = still;
    turned.m[0] = std::cos(angle), turned.m[1] = std::sin(angle);
    turned.m[3] = std::sin(angle), turned.m[4] = -std::cos(angle);
    state.pose = turned;
    state.smoothPose(true, true, still, 0.8f, 0.6f);
    EXPECT_FLOAT_EQ(state.filter.rotationGain, 1.0f);
    EXPECT_FLOAT_EQ(state.filter.translationGain, 0.0f);
    for (int i = 0; i < 9; ++i)
    {
        state.smoothPose(true, true, turned, 0.8f, 0.6f);
        EXPECT_FLOAT_EQ(state.filter.rotationGain, 1.0f) << i;
    }
    state.smoothPose(true, true, turned, 0.8f, 0.6f);
    EXPECT_FLOAT_EQ(state.filter.rotationGain, 0.0f);

    // Relative translation changes of 1.2 % and 1.0 %.
    for (float change : {0.012f, 0.010f})
    {
        Pose34 moved = turned;
        moved.m[11] = 10.0f / (1.0f - change);  // |t - t0| / |t| = change
        state.pose = moved;
        state.smoothPose(true, true, turned, 0.8f, 0.6f);
        const float expected = std::fmin(1.0f, 6.0f * std::pow(change, 0.4f));
        EXPECT_NEAR(state.filter.translationGain, change > 0.011f ? 1.0f : expected, 1e-5f);
        state.resetFilter();
        for (int i = 0; i < 10; ++i)
            state.smoothPose(true, false, moved, 0.8f, 0.6f);
    }
    // Fixed gains when adaptive smoothing is off; the smoothed pose is the
    // pose until the filter has history.
    TargetTrackingState fresh;
    fresh.pose = turned;
    fresh.smoothPose(false, false, still, 0.8f, 0.6f);
    EXPECT_FLOAT_EQ(fresh.filter.translationGain, 0.8f);
    EXPECT_FLOAT_EQ(fresh.filter.rotationGain, 0.6f);
    EXPECT_EQ(std::memcmp(fresh.smoothedPose.m, turned.m, sizeof(turned.m)), 0);
}

// Which parts of a multi target take part: a part under 1000 square pixels
// does not (its mask is cleared); a part without size makes every weight 1.
TEST(FrameTracking, MultiTargetPartsTakePartByTheirImageArea)
{
    struct Case
    {
        const char* label;
        float sizes[2][2];
        int members;
        float firstWeight;
    };
    // 64 x 48 units at 100 ahead with f = 500: 320 x 240 pixels.
    const Case cases[] = {
        {"large and small", {{64, 48}, {5, 5}}, 1, 76800},
        {"both large", {{64, 48}, {32, 48}}, 2, 76800},
        {"one without size", {{64, 48}, {0, 0}}, 2, 1},
    };
    const CameraCalibration camera = Camera(640, 480);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::unique_ptr<TrackingTarget> parts[2];
        TrackingMultiTarget multi;
        for (int i = 0; i < 2; ++i)
        {
            parts[i] = std::make_unique<TrackingTarget>("p", c.sizes[i][0], c.sizes[i][1]);
            parts[i]->mask().resize(KitSize{16, 16});
            parts[i]->mask().clear();
            parts[i]->mask().set(3, 3, true);
            multi.addPart(parts[i].get());
        }
        multi.trackingState().pose = Facing(100);
        multi.selectVisibleParts(camera);
        const TargetTrackingState& state = multi.trackingState();
        ASSERT_EQ(state.members.size(), static_cast<uint64_t>(c.members));
        ASSERT_EQ(state.edgeModel.members.size(), state.members.size());
        EXPECT_EQ(state.members[0].target, parts[0].get());
        EXPECT_NEAR(state.members[0].weight, c.firstWeight, 1.0f);
        EXPECT_EQ(parts[1]->mask().countSetBits(), c.members == 1 ? 0 : 1);
        EXPECT_EQ(multi.allPartsSized, c.sizes[1][0] != 0);
    }
    // Seen from behind, or beside the image: nothing takes part.
    for (const Pose34& pose : {Pose34{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 100}},
                               Pose34{{1, 0, 0, 0, -1, 0, 0, 0, -1, 400, 0, 100}}})
    {
        TrackingTarget part("p", 64, 48);
        TrackingMultiTarget multi;
        multi.addPart(&part);
        multi.trackingState().pose = pose;
        multi.selectVisibleParts(camera);
        EXPECT_TRUE(multi.trackingState().members.empty());
    }
}

// An object target follows its best facing part and a second one that
// faces the camera well enough.
TEST(FrameTracking, ObjectTargetPartsTakePartByHowTheyFaceTheCamera)
{
    struct Case
    {
        const char* label;
        float directions[3][3];
        int members;
        float secondWeight;
    };
    // The camera sits at -z of the object (pose R = I, t = (0, 0, 5)).
    const Case cases[] = {
        {"all turned away by 90 degrees", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, 0},
        {"best and a second at cos 0.8", {{0, 0, -1}, {0.6f, 0, -0.8f}, {0, 0, 1}}, 2, std::sqrt(0.8f)},
        {"the second barely facing", {{0, 0, -1}, {0.99f, 0, -0.141f}, {1, 0, 0}}, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TrackingObjectTarget object;
        std::vector<TrackingTarget*> targets;
        for (int i = 0; i < 3; ++i)
        {
            ObjectTargetPart part;
            part.target = new TrackingTarget("p", 8, 8);
            part.target->mask().resize(KitSize{8, 8});
            part.target->mask().clear();
            part.target->mask().set(1, 1, true);
            part.hasPose = true;
            std::memcpy(part.direction, c.directions[i], sizeof(part.direction));
            targets.push_back(part.target);
            ASSERT_TRUE(object.addPart(part));
        }
        object.trackingState().pose = Pose34{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5}};
        object.selectVisibleParts();
        const TargetTrackingState& state = object.trackingState();
        ASSERT_EQ(state.members.size(), static_cast<uint64_t>(c.members));
        if (c.members > 0)
        {
            EXPECT_EQ(state.members[0].target, targets[0]);
            EXPECT_FLOAT_EQ(state.members[0].weight, 1.0f);
        }
        if (c.members > 1)
        {
            EXPECT_NEAR(state.members[1].weight, c.secondWeight, 1e-5f);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(targets[i]->mask().countSetBits(), i < c.members ? 1 : 0) << i;
    }
}

// The warper's images of a frame: the padded search level (grey border of
// at least 8) and the smoothed warp level, levels past the frame's halved
// on from its last one.
TEST(FrameTracking, TheWarperTakesItsImagesFromTheFrame)
{
    TrackingCore core;
    core.setCalibration(Camera(640, 480));
    Frame frame;  // 640 x 480 with four levels: the search level 5 is 20 x 15
    core.prepareFrame(frame.pyramid);
    const AppearanceWarper& warper = core.appearanceWarper;
    EXPECT_EQ(warper.imageValid, 1);
    ASSERT_EQ(warper.searchImage.width(), 40);  // (20 + 23) rounded down to 8
    ASSERT_EQ(warper.searchImage.height(), 31);
    EXPECT_EQ(warper.searchImage.row(0)[0], 128);
    EXPECT_EQ(warper.searchImage.row(7)[20], 128);
    EXPECT_EQ(warper.searchImage.row(8)[8], 90);  // level 3's grey, halved twice
    EXPECT_EQ(warper.searchImage.row(22)[27], 90);
    EXPECT_EQ(warper.searchImage.row(23)[27], 128);
    EXPECT_EQ(warper.searchImage.row(22)[28], 128);
    ASSERT_EQ(warper.levelImage.width(), 40);
    ASSERT_EQ(warper.levelImage.height(), 30);
    EXPECT_EQ(warper.levelImage.row(15)[20], 90);

    TargetTrackingState state;
    core.appearanceWarper.copyImagesTo(state.appearanceImages);
    EXPECT_EQ(state.appearanceImages[0].width(), 40);
    EXPECT_EQ(state.appearanceImages[1].height(), 31);
    EXPECT_EQ(state.appearanceImages[1].row(0)[0], 128);

    // No frame level: the images are not valid.
    FramePyramid empty;
    core.appearanceWarper.prepareFrame(empty);
    EXPECT_EQ(warper.imageValid, 0);
    EXPECT_EQ(core.runRecovery(true).size(), 0u);
    EXPECT_EQ(warper.ready, 1);
}

// A failed step on a grey frame, twice: the step empties the hypotheses and
// the source name but keeps their storage for the next frame's, so a warm
// frame does not allocate for them.
TEST_F(FrameTrackingTest, AWarmStepKeepsTheStorageItEmptied)
{
    TrackerImageTarget* target = Image("a", true, false);
    TargetTrackingState& state = target->trackingState();
    const Pose34 pose = Facing(5);
    const KitString source("DetectorNFT5");
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex)
    {
        SCOPED_TRACE(frameIndex);
        set.currentImages().pushBack(target);
        target->addPrior(pose.m, source);
        EXPECT_FALSE(frames.trackFrame(frame.pyramid, nullptr, 1));
        EXPECT_TRUE(Attempted(target));
        EXPECT_TRUE(state.hypotheses.empty());
        EXPECT_TRUE(state.hypothesisNames.empty());
        EXPECT_TRUE(state.sourceName.empty());
        EXPECT_GT(state.hypotheses.capacity(), 0u);
        EXPECT_GE(state.sourceName.capacity(), source.length());
    }
}

// The step's ten timing reports reach a sink that is set, in order and in
// the metric's format; without one they are dropped (still accepted).
TEST(FrameTracking, TimingReportsReachASinkOnlyWhenSet)
{
    static std::vector<std::string> received;
    received.clear();
    const PerformanceMetricSink previous = SetPerformanceMetricSink(nullptr);
    TargetTrackingState state;
    state.reportTiming();
    EXPECT_TRUE(ReportTimingMetric("m", "t", 1.5f, nullptr));
    EXPECT_FALSE(ReportTimingMetric(nullptr, nullptr, 1.5f, nullptr));
    SetPerformanceMetricSink([](const char* name, const char* body) { received.push_back(std::string(name) + " " + body); });
    EXPECT_TRUE(received.empty());
    state.reportTiming();
    ASSERT_EQ(received.size(), 10u);
    EXPECT_EQ(received[0], "TrackingSearchLevel0Time \"value\":0.000000");
    EXPECT_EQ(received[7], "TrackingPoseUpdateLevel3Time \"value\":0.000000");
    EXPECT_EQ(received[8], "TrackingSearchLevelFinalTime \"value\":0.000000");
    EXPECT_EQ(received[9], "TrackingPoseUpdateLevelFinalTime \"value\":0.000000");
    const int64_t stamp = 42;
    EXPECT_TRUE(ReportTimingMetric("m", "t", 1.5f, &stamp));
    EXPECT_EQ(received.back(), "m \"trackableName\":\"t\",\"value\":1.500000,\"dataTS\":42");
    EXPECT_FALSE(ReportTimingMetric(nullptr, nullptr, 1.5f, nullptr));
    EXPECT_EQ(received.size(), 11u);
    SetPerformanceMetricSink(previous);
}

TEST(FrameTracking, AStepWithoutFrameMembersOrTextureFailsAtOnce)
{
    TrackingCore core;
    core.setCalibration(Camera(640, 480));
    TrackingTarget untextured("u", 64, 48), textured("t", 64, 48);
    Texture(textured);
    Frame frame;
    const Pose34 pose = Facing(5);
    {
        TargetTrackingState state(&textured);
        state.addHypothesis(pose.m, KitString("x"));
        EXPECT_FALSE(core.trackTarget(state, nullptr));  // no frame yet
        EXPECT_TRUE(state.hypotheses.empty());
    }
    core.prepareFrame(frame.pyramid);
    for (TrackingTarget* member : {static_cast<TrackingTarget*>(nullptr), &untextured})
    {
        TargetTrackingState state(member);
        state.addHypothesis(pose.m, KitString("x"));
        EXPECT_FALSE(core.trackTarget(state, nullptr));
        EXPECT_TRUE(state.hypotheses.empty());
        EXPECT_TRUE(core.attemptedStates.empty());
    }
}
}
}

namespace VRIX::NaturalFeatures
{
namespace
{
// Tracked frame to frame through the real search: a jump out of the image
// loses a target that has fewer than 10 successes at once, and
// one with more after three coasting frames.
TEST(FrameTracking, ATargetGoneFromTheFrameIsLostAsItsHistoryAllows)
{
    orvex::test::SequenceTarget target;
    target.build(7);
    const orvex::test::WarpCamera warpCamera;
    CameraCalibration camera;
    warpCamera.fill(camera);
    const orvex::test::WarpPose seen = orvex::test::TargetPose(5.0f, 15.0f, 2.4f);
    orvex::test::WarpPose jumped = seen;
    jumped.m[9] += 1000.0f * jumped.m[11] / warpCamera.fx;  // out of the image
    orvex::test::WarpPyramid images[2];
    FramePyramid frames[2];
    for (int k = 0; k < 2; ++k)
    {
        orvex::test::WarpOptions options;
        options.clutter = k == 0;  // nothing left to match once the target is gone
        orvex::test::RenderTarget(target, k == 0 ? seen : jumped, warpCamera, options, images[k]);
        frames[k].levelCount = images[k].count;
        for (int32_t l = 0; l < images[k].count; ++l)
            frames[k].levels[l] = images[k].pointers[l];
    }
    for (int32_t jumpFrame : {5, 12})
    {
        SCOPED_TRACE(jumpFrame);
        TrackingCore core;
        core.setCalibration(camera);
        TargetTrackingState& state = target.target->trackingState();
        state.reinitialise();
        state.addHypothesis(seen.m, KitString("DetectorNFT5"));
        std::vector<bool> tracked;
        for (int32_t i = 0; i < jumpFrame + 5; ++i)
        {
            core.prepareFrame(frames[i < jumpFrame ? 0 : 1]);
            const bool result = core.trackTarget(state, nullptr);
            tracked.push_back(result);
            if (result)
                state.addHypothesis(state.pose.m, KitString("Tracker"));
            if (i < jumpFrame)
            {
                ASSERT_TRUE(result) << i;
                EXPECT_EQ(state.flags & 2u, 0u);
                EXPECT_NEAR(state.pose.m[9], seen.m[9], 0.01f) << i;
            }
            else if (result)
            {
                EXPECT_NE(state.flags & 2u, 0u) << "coasting in frame " << i;
            }
            else
            {
                break;  // lost: the frame tracker tries it no more
            }
        }
        const size_t coasting = jumpFrame < 10 ? 0 : 3;
        ASSERT_EQ(tracked.size(), static_cast<size_t>(jumpFrame) + coasting + 1);
        EXPECT_FALSE(tracked.back());
        EXPECT_EQ(state.successes, 0);
        EXPECT_EQ(state.trackedPreviousFrame, 0);
        ASSERT_EQ(core.lostTargets.size(), 1u);
        EXPECT_EQ(core.lostTargets[0].state, &state);
    }
}
}
}
