// Lost targets found again from stored keyframes, with no detector input:
// after the target was covered, from the keyframes stored while it was
// tracked; a newly enabled target from the keyframe of its own texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::SequenceKind;
using orvex::test::SequenceOptions;
using orvex::test::SequenceTarget;
using orvex::test::TrackingSequence;

FramePyramid RecoveryFrame(const orvex::test::WarpPyramid& pyramid)
{
    FramePyramid frame;
    frame.levelCount = pyramid.count;
    for (int32_t l = 0; l < pyramid.count; ++l)
        frame.levels[l] = pyramid.pointers[l];
    return frame;
}

std::unique_ptr<TrackingCore> RecoveryCore(const TrackingSequence& sequence)
{
    auto core = std::make_unique<TrackingCore>();
    CameraCalibration calibration;
    sequence.camera().fill(calibration);
    core->setCalibration(calibration);
    core->recoveryKeyframeInterval = 0;  // a keyframe whenever one qualifies
    return core;
}

// Target 59 drawn 640 x 480 and seen from the front across the image, as
// its keyframe assumes it, (x, y) off the axis and covered from the left by
// `occlusion` of the frame's width: one frame for the recovery, whose core
// is made before the frame is drawn.
struct FrontView
{
    FrontView(float x, float y, float occlusion)
    {
        target.build(59, 640, 480);
        SequenceOptions options;
        options.clutter = false;
        sequence = std::make_unique<TrackingSequence>(target, options);
        core = RecoveryCore(*sequence);
        const float distance = 500.0f * target.size[0] / 640.0f;
        pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, x, y, distance}};
        orvex::test::WarpOptions render;
        render.clutter = false;
        render.occlusion = occlusion;
        orvex::test::RenderTarget(target, pose, sequence->camera(), render, pyramid);
        frame = RecoveryFrame(pyramid);
    }

    SequenceTarget target;
    std::unique_ptr<TrackingSequence> sequence;
    std::unique_ptr<TrackingCore> core;
    orvex::test::WarpPose pose;
    orvex::test::WarpPyramid pyramid;
    FramePyramid frame;
};

bool HoldsState(const KitVector<TargetTrackingState*>& list, const TargetTrackingState* state)
{
    for (const TargetTrackingState* entry : list)
        if (entry == state)
            return true;
    return false;
}

bool IsListedLost(const TrackingCore& core, const TargetTrackingState* state)
{
    for (const LostTarget& entry : core.lostTargets)
        if (entry.state == state)
            return true;
    return false;
}
}

TEST(LostTargetRecovery, ACoveredTargetIsFoundAgainFromItsKeyframesOnceShown)
{
    VRIX::SeedRandom(3);
    SequenceTarget target;
    target.build(53);
    SequenceOptions options;
    options.kind = SequenceKind::Covered;
    options.clutter = false;
    options.frames = 45;
    options.span = 0.06f;
    options.coveredFrame = 20;
    options.coveredFrames = 15;
    options.uniformFrame = 27;  // the lens covered, inside the covered frames
    const TrackingSequence sequence(target, options);
    ASSERT_GE(sequence.frameCount(), 55);
    auto core = RecoveryCore(sequence);
    TargetTrackingState& state = target.target->trackingState();

    bool tracked = false;
    int32_t lostAt = -1, refoundAt = -1;
    std::vector<float> after;
    for (int32_t i = 0; i < sequence.frameCount(); ++i)
    {
        orvex::test::WarpPyramid pyramid;
        sequence.render(i, pyramid);
        const FramePyramid frame = RecoveryFrame(pyramid);
        core->prepareFrame(frame);
        if (i == 0)
            state.addHypothesis(sequence.detectorPose().m, KitString("DetectorNFT5"));
        else if (tracked)
            state.addHypothesis(state.pose.m, KitString("Tracker"));
        tracked = core->trackTarget(state, nullptr);
        if (!tracked && lostAt < 0)
            lostAt = i;
        const KitVector<TargetTrackingState*>& refound = core->runRecovery(!tracked);
        if (i == options.uniformFrame)
        {
            EXPECT_EQ(core->smallImage.inverseDeviation, 0.0f);
            ASSERT_FALSE(core->recoveryCandidates.empty());
            EXPECT_EQ(core->recoveryCandidates[0].bestScore, -129);
        }
        if (HoldsState(refound, &state))
        {
            ASSERT_LT(refoundAt, 0) << "re-found twice, frame " << i;
            refoundAt = i;
            EXPECT_NE(state.flags & 1u, 0u);
            EXPECT_FALSE(IsListedLost(*core, &state));
            tracked = true;
        }
        if (refoundAt >= 0 && tracked)
            after.push_back(sequence.cornerError(state.pose.m, i));
        if (i < options.coveredFrame)
        {
            ASSERT_TRUE(tracked) << "frame " << i;
        }
        if (refoundAt >= 0)
        {
            EXPECT_TRUE(tracked) << "frame " << i;
        }
    }
    // Lost while covered (after at most three coasting frames), found by
    // the recovery alone within 5 frames of being shown again, then
    // tracked.
    EXPECT_GE(lostAt, options.coveredFrame);
    EXPECT_LE(lostAt, options.coveredFrame + 3);
    const int32_t shown = options.coveredFrame + options.coveredFrames;
    EXPECT_GE(refoundAt, shown);
    EXPECT_LT(refoundAt, shown + 5);
    ASSERT_FALSE(after.empty());
    std::sort(after.begin(), after.end());
    EXPECT_LT(after[after.size() / 2], 2.0f);
    EXPECT_FALSE(core->recoveryStore.slots.empty());
}

TEST(LostTargetRecovery, ARegisteredTargetIsFoundFrontoParallelFromItsTexture)
{
    VRIX::SeedRandom(4);
    FrontView view(0.004f, -0.003f, 0.0f);
    SequenceTarget& target = view.target;
    const TrackingSequence& sequence = *view.sequence;
    TrackingCore* core = view.core.get();
    TargetTrackingState& state = target.target->trackingState();
    const orvex::test::WarpPose& pose = view.pose;
    const FramePyramid& frame = view.frame;
    // (The frame's preparation takes the store to the test's interval,
    // which empties it: registered after it.)
    core->prepareFrame(frame);
    target.target->setRegisteredForRecovery(true);
    ASSERT_TRUE(core->registerForRecovery(state));
    EXPECT_FALSE(target.target->registeredForRecovery());
    ASSERT_EQ(core->recoveryStore.slots.size(), 1u);
    EXPECT_TRUE(IsListedLost(*core, &state));
    // Registering again keeps one lost entry.
    ASSERT_TRUE(core->registerForRecovery(state));
    EXPECT_EQ(core->lostTargets.size(), 1u);

    const KitVector<TargetTrackingState*>& refound = core->runRecovery(true);
    ASSERT_TRUE(HoldsState(refound, &state));
    EXPECT_NE(state.flags & 1u, 0u);
    float corners = 0;
    for (int32_t c = 0; c < 4; ++c)
    {
        float P[3], a[2], b[2];
        target.corner(c, P);
        sequence.project(state.pose.m, P, a);
        sequence.project(pose.m, P, b);
        corners += std::hypot(a[0] - b[0], a[1] - b[1]) / 4.0f;
    }
    EXPECT_LT(corners, 2.0f);
    EXPECT_TRUE(core->lostTargets.empty());

    // A target of several members has no keyframe of its own.
    TargetTrackingState none;
    EXPECT_FALSE(core->registerForRecovery(none));
}
}

namespace VRIX::NaturalFeatures
{
// The keyframe still matches with a third of the target covered, but the
// finest level cannot find 0.7 of the wanted features as inliers within
// 1.3 times as many tries: the target stays lost.
TEST(LostTargetRecovery, APartlyCoveredTargetWhoseKeyframeMatchesStaysLost)
{
    VRIX::SeedRandom(4);
    FrontView view(0, 0, 0.3f);
    TrackingCore* core = view.core.get();
    TargetTrackingState& state = view.target.target->trackingState();
    core->prepareFrame(view.frame);
    ASSERT_TRUE(core->registerForRecovery(state));
    const KitVector<TargetTrackingState*>& refound = core->runRecovery(true);
    ASSERT_EQ(core->recoveryCandidates.size(), 1u);
    EXPECT_GE(core->recoveryCandidates[0].bestScore, 80);
    EXPECT_GT(state.levelStats[0].tried, 0u);  // verified down to the finest level
    EXPECT_TRUE(refound.empty());
    EXPECT_EQ(state.flags & 1u, 0u);
    EXPECT_TRUE(IsListedLost(*core, &state));
}
}

namespace VRIX::NaturalFeatures
{
namespace
{
// A multi target of two parts, the second far to the side of the first,
// registered from the first part's texture; the frame shows the first part
// as its keyframe assumes it (or, with `firstAway`, the first part is
// moved out of view of the rotated pose after registration).
struct MultiRecovery
{
    explicit MultiRecovery(bool firstAway)
    {
        VRIX::SeedRandom(4);
        first.build(59, 640, 480);
        second.build(61, 640, 480);
        sequence = std::make_unique<TrackingSequence>(first, SequenceOptions{});
        core = RecoveryCore(*sequence);
        multi = std::make_unique<TrackingMultiTarget>();
        multi->addPart(first.target.get());
        multi->addPart(second.target.get());
        const float aside[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 20.0f * first.size[0], 0, 0};
        multi->setPartPose(1, aside);
        const float distance = 500.0f * first.size[0] / 640.0f;
        pose = {{1, 0, 0, 0, -1, 0, 0, 0, -1, 0.004f, -0.003f, distance}};
        orvex::test::WarpOptions render;
        render.clutter = false;
        orvex::test::RenderTarget(first, pose, sequence->camera(), render, pyramid);
        frame = RecoveryFrame(pyramid);
        core->prepareFrame(frame);
        TargetTrackingState& state = multi->trackingState();
        state.addMember(first.target.get(), 1.0f);
        if (!core->registerForRecovery(state))
            ADD_FAILURE() << "registration refused";
        if (firstAway)
        {
            const float away[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -20.0f * first.size[0], 0, 0};
            multi->setPartPose(0, away);
        }
    }

    SequenceTarget first, second;
    std::unique_ptr<TrackingSequence> sequence;
    std::unique_ptr<TrackingCore> core;
    std::unique_ptr<TrackingMultiTarget> multi;  // destroyed before its parts' targets
    orvex::test::WarpPose pose;
    orvex::test::WarpPyramid pyramid;
    FramePyramid frame;
};
}

TEST(LostTargetRecovery, AMultiTargetIsFoundAgainOnTheVisiblePartOfItsKeyframePose)
{
    MultiRecovery fixture(false);
    TargetTrackingState& state = fixture.multi->trackingState();
    const KitVector<TargetTrackingState*>& refound = fixture.core->runRecovery(true);
    ASSERT_TRUE(HoldsState(refound, &state));
    EXPECT_NE(state.flags & 1u, 0u);
    EXPECT_FALSE(IsListedLost(*fixture.core, &state));
    // Verified on the part in view only; the rotated pose stays its
    // hypothesis for the next frame's search.
    ASSERT_EQ(state.members.size(), 1u);
    EXPECT_EQ(state.members[0].target, fixture.first.target.get());
    EXPECT_EQ(state.hypotheses.size(), 1u);
    float corners = 0;
    for (int32_t c = 0; c < 4; ++c)
    {
        float P[3], a[2], b[2];
        fixture.first.corner(c, P);
        fixture.sequence->project(state.pose.m, P, a);
        fixture.sequence->project(fixture.pose.m, P, b);
        corners += std::hypot(a[0] - b[0], a[1] - b[1]) / 4.0f;
    }
    EXPECT_LT(corners, 2.0f);
}

TEST(LostTargetRecovery, AMultiTargetWithNoPartInViewOfItsKeyframePoseStaysLost)
{
    MultiRecovery fixture(true);
    TargetTrackingState& state = fixture.multi->trackingState();
    const KitVector<TargetTrackingState*>& refound = fixture.core->runRecovery(true);
    ASSERT_EQ(fixture.core->recoveryCandidates.size(), 1u);
    EXPECT_GE(fixture.core->recoveryCandidates[0].bestScore, 80);
    EXPECT_TRUE(refound.empty());
    EXPECT_TRUE(state.members.empty());
    EXPECT_TRUE(state.hypotheses.empty());  // no stale pose left behind
    EXPECT_TRUE(IsListedLost(*fixture.core, &state));
}
}
