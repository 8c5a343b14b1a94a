// Targets followed through rendered camera sequences by the tracking core:
// from the detector's offset first pose, every frame of the easy sequence
// tracked within the corner-error bounds, and a third of the target
// occluded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

struct SequenceRun
{
    std::vector<float> errors;  // -1: not tracked
    int32_t tracked = 0;
    int32_t predicted = 0;  // tracked on a predicted pose (coasting)
    int32_t appearance = 0;  // frames whose search started from the appearance pose

    float percentile(float p) const
    {
        std::vector<float> kept;
        for (float e : errors)
            if (e >= 0.0f)
                kept.push_back(e);
        if (kept.empty())
            return 1e9f;
        std::sort(kept.begin(), kept.end());
        return kept[std::min(kept.size() - 1, static_cast<size_t>(p * static_cast<float>(kept.size())))];
    }
};

// The core follows the target: the detector's pose in the first frame,
// then its own last pose as the "Tracker" hypothesis.
SequenceRun Follow(const SequenceTarget& target, const TrackingSequence& sequence, int32_t frames = -1,
                   bool appearanceWarper = true)
{
    auto core = std::make_unique<TrackingCore>();
    core->appearanceWarperEnabled = appearanceWarper ? 1 : 0;
    CameraCalibration calibration;
    sequence.camera().fill(calibration);
    core->setCalibration(calibration);
    TargetTrackingState& state = target.target->trackingState();
    SequenceRun run;
    const int32_t count = frames < 0 ? sequence.frameCount() : std::min(frames, sequence.frameCount());
    bool tracked = false;
    for (int32_t i = 0; i < count; ++i)
    {
        orvex::test::WarpPyramid pyramid;
        sequence.render(i, pyramid);
        FramePyramid frame;
        frame.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            frame.levels[l] = pyramid.pointers[l];
        core->prepareFrame(frame);
        if (i == 0)
            state.addHypothesis(sequence.detectorPose().m, KitString("DetectorNFT5"));
        else if (tracked)
            state.addHypothesis(state.pose.m, KitString("Tracker"));
        else
            break;
        tracked = core->trackTarget(state, nullptr);
        // As at the end of the core's frame: the warper aligns from the
        // second frame on.
        core->appearanceWarper.setReady();
        run.errors.push_back(tracked ? sequence.cornerError(state.pose.m, i) : -1.0f);
        run.tracked += tracked ? 1 : 0;
        run.predicted += tracked && (state.flags & 2u) != 0 ? 1 : 0;
        run.appearance += state.appearanceFound != 0 ? 1 : 0;
    }
    return run;
}

TEST(TrackingSequenceTest, TheEasySequenceIsTrackedInEveryFrameWithinTheCornerBounds)
{
    SequenceTarget target;
    target.build(31);
    SequenceOptions options;
    options.blur = 3;
    options.span = 0.3f;  // through double scale, 45 degrees of tilt and a turn
    const TrackingSequence sequence(target, options);
    ASSERT_GT(sequence.frameCount(), 60);
    const SequenceRun run = Follow(target, sequence);
    EXPECT_EQ(run.tracked, sequence.frameCount());
    EXPECT_LT(run.percentile(0.5f), 2.0f);
    EXPECT_LT(run.percentile(0.95f), 4.0f);
}

TEST(TrackingSequenceTest, AThirdOfTheTargetCoveredIsNotLost)
{
    SequenceTarget target;
    target.build(37);
    SequenceOptions options;
    options.kind = SequenceKind::Occluded;
    options.span = 0.15f;
    options.seed = 5;
    const TrackingSequence sequence(target, options);
    const SequenceRun run = Follow(target, sequence);
    EXPECT_EQ(run.tracked, sequence.frameCount());
    EXPECT_LT(run.percentile(0.5f), 2.5f);
}

// A jump far past the search range: a target with fewer than 10 successes
// is lost at once, one with more coasts on predicted poses through three
// frames and is lost on the fourth. Over drawn clutter, or with the target
// gone from the frame, the coarse levels find overlapping templates matched
// at one common offset; those must not pass for the target, whatever the
// drawn target, the clutter and the candidate order.
TEST(TrackingSequenceTest, AJumpPastTheSearchRangeLosesTheTargetAtOnceOrAfterCoasting)
{
    struct Case
    {
        uint32_t target, seed;
        bool clutter;
        float pixels;
        int32_t before;
    };
    std::vector<Case> cases;
    for (const int32_t before : {5, 12})
    {
        cases.push_back({41, 2, false, 200.0f, before});
        for (const float pixels : {150.0f, 200.0f, 1000.0f})
            cases.push_back({41, 2, true, pixels, before});
    }
    // Three drawn targets, each under three clutters and candidate orders,
    // the target still in the frame or gone from it: among them those whose
    // clutter pose a weak level once passed on to a finer level or the final
    // refinement.
    const Case clutter[] = {{41, 1, true, 150, 12},  {41, 2, true, 1000, 12}, {41, 5, true, 150, 12},
                            {43, 1, true, 1000, 12}, {43, 2, true, 150, 12},  {43, 5, true, 1000, 12},
                            {47, 1, true, 1000, 12}, {47, 2, true, 150, 12},  {47, 5, true, 1000, 12}};
    cases.insert(cases.end(), std::begin(clutter), std::end(clutter));
    for (const Case& c : cases)
    {
        VRIX::SeedRandom(c.seed);  // candidate order: each case on its own
        SequenceTarget target;
        target.build(c.target);
        SequenceOptions options;
        options.kind = SequenceKind::Jump;
        options.clutter = c.clutter;
        options.seed = c.seed;
        options.frames = c.before + 8;
        options.span = 0.02f * static_cast<float>(c.before + 8) / 13.0f;
        options.jumpFrame = c.before;
        options.jumpPixels = c.pixels;
        const TrackingSequence sequence(target, options);
        ASSERT_GE(sequence.frameCount(), c.before + 5);
        // The search's own rules: without the appearance pre-search, which
        // can bring a target back from a jump of 150 pixels or coast on its
        // pose (below).
        const SequenceRun run = Follow(target, sequence, c.before + 5, false);
        const int32_t coasting = c.before >= 10 ? 3 : 0;
        const auto name = [&] {
            return testing::Message() << "target " << c.target << " seed " << c.seed
                                      << (c.clutter ? " clutter " : " plain ") << c.pixels << " px after " << c.before;
        };
        EXPECT_EQ(run.tracked, c.before + coasting) << name();
        EXPECT_EQ(run.predicted, coasting) << name();
    }
}

// A sudden shift of 40 pixels: the appearance pre-search brings the prior to
// the target again and the search goes on from there.
TEST(TrackingSequenceTest, ASuddenFortyPixelShiftIsFollowedWithTheAppearanceWarper)
{
    int32_t appearance = 0;
    for (const uint32_t seed : {1u, 2u, 3u})
    {
        VRIX::SeedRandom(seed);
        SequenceTarget target;
        target.build(41);
        SequenceOptions options;
        options.kind = SequenceKind::Jump;
        options.seed = seed;
        options.frames = 20;
        options.span = 0.03f;
        options.jumpFrame = 12;
        options.jumpPixels = 40.0f;
        // The fixture draws its clutter anew in every frame, which no
        // keyframe can match.
        options.clutter = false;
        const TrackingSequence sequence(target, options);
        const SequenceRun run = Follow(target, sequence);
        EXPECT_EQ(run.tracked, sequence.frameCount()) << seed;
        EXPECT_EQ(run.predicted, 0) << seed;
        EXPECT_LT(run.percentile(0.95f), 2.0f) << seed;
        appearance += run.appearance;
    }
    // The pre-search ran and was taken, not only switched on.
    EXPECT_GT(appearance, 0);
}
}
TEST(TrackingSequenceTest, AWeaklyTexturedTargetIsFollowedByItsEdgesThroughTheEasySequence)
{
    SequenceTarget target;
    target.buildWeak(7);
    ASSERT_LT(target.target->featureSet().features().size(), 50u);
    ASSERT_GT(target.target->edgelSet().working.size(), 500u);
    SequenceOptions options;
    options.span = 0.3f;
    const TrackingSequence sequence(target, options);
    const SequenceRun run = Follow(target, sequence);
    EXPECT_EQ(run.tracked, sequence.frameCount());
    EXPECT_EQ(run.predicted, 0);
    EXPECT_LT(run.percentile(0.5f), 2.5f);
}
}
