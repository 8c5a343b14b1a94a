/*
 * Checks a store of small, blurred camera images kept with the target poses seen in them, which
 * lets a lost target be found again by comparing the current frame with the kept ones. Synthetic
 * pyramids stand in for camera frames, and their seed decides which of them look alike. The tests
 * follow the data in order: when a frame is stored and which slot it takes, how it is reduced and
 * scored, and how the best keyframe's pose reaches each lost target. Frames and target states are
 * referred to by pointer, so they have to outlive their use by the store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Tracking/NaturalFeatureTracker/RecoveryKeyframeStore.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// A frame pyramid of 640 x 480 halved three times, textured by seed (0:
// uniform grey).
struct TestPyramid
{
    // Each level is computed from the same function at full-size coordinates and not by averaging
    // the level above: pixel 5 of level 2 takes the value at x = 20. The levels therefore show the
    // same picture at every size.
    explicit TestPyramid(uint32_t seed, int32_t width = 640, int32_t height = 480)
    {
        for (int32_t i = 0; i < 4; ++i)
        {
            const int32_t w = width >> i, h = height >> i;
            EXPECT_TRUE(images[i].resize(KitSize{w, h}));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                {
                    const float u = static_cast<float>(x << i), v = static_cast<float>(y << i);
                    // The two waves add up to at most 110 either way, so values stay between 18
                    // and 238 and the cast to 8 bits cannot overflow.
                    const float value = seed == 0 ? 120.0f
                                                  : 128.0f + 60.0f * std::sin(u * 0.011f * seed + v * 0.007f) +
                                                        50.0f * std::cos(v * 0.013f - u * 0.004f * seed);
                    images[i].row(y)[x] = static_cast<uint8_t>(value);
                }
            // The pyramid points into this object's own images, so a TestPyramid must not be
            // copied or moved while its pyramid is in use.
            pyramid.levels[i] = &images[i];
        }
        pyramid.levelCount = 4;
    }
    ImageBuffer images[4];
    FramePyramid pyramid;
};
}

TEST(RecoveryKeyframeStore, StoresAtTheIntervalIntoARingOfAtMostEightPoses)
{
    TestPyramid frame(1);
    RecoveryKeyframeStore store;
    store.configure(3, 1500, 400, true);
    TargetTrackingState states[10];
    TargetPose poses[10];
    for (int32_t i = 0; i < 10; ++i)
        poses[i].state = &states[i];

    // 32-bit milliseconds compared by wrapping difference.
    store.lastStoreTime = 0xFFFFFF00u;
    EXPECT_FALSE(store.isDue(0x50u));  // 336 ms later
    EXPECT_TRUE(store.isDue(0x90u));   // 400 ms later
    EXPECT_FALSE(store.store(frame.pyramid, poses, 1, false, 0x50u));
    EXPECT_TRUE(store.slots.empty());
    // Ten poses are offered and the first eight are kept in their order, so entry 7 belongs to
    // state 7 and the last two are dropped.
    EXPECT_TRUE(store.store(frame.pyramid, poses, 10, false, 0x90u));
    ASSERT_EQ(store.slots.size(), 1u);
    EXPECT_EQ(store.slots[0].entryCount, 8u);
    EXPECT_EQ(store.slots[0].entries[7].state, &states[7]);
    // Refused at 399 ms, which shows that the successful store moved the last store time on to
    // 0x90.
    EXPECT_FALSE(store.store(frame.pyramid, poses + 1, 1, false, 0x90u + 399));
    // Forced stores ignore the interval; the fourth replaces the oldest.
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(store.store(frame.pyramid, poses + i, 1, true, 0x90u + 1));
    // The first store filled slot 0, so these three go to slots 1, 2 and 0 again, and the next
    // would go to slot 1. Slot 0 now counts one entry, so the seven others of its former keyframe
    // are no longer reachable.
    ASSERT_EQ(store.slots.size(), 3u);
    EXPECT_EQ(store.slots[0].entries[0].state, &states[3]);
    EXPECT_EQ(store.slots[0].entryCount, 1u);
    EXPECT_EQ(store.slots[1].entries[0].state, &states[1]);
    EXPECT_EQ(store.ringPosition, 1u);
    const RecoveryKeyframeStore::Settings settings = store.settings();
    EXPECT_EQ(settings.capacity, 3u);
    EXPECT_EQ(settings.interval, 400u);
    store.configure(75, 1500, 0, true);
    EXPECT_TRUE(store.slots.empty());
    EXPECT_EQ(store.ringPosition, 1u);  // kept
}

TEST(RecoveryKeyframeStore, SmallImagesCorrelateByContent)
{
    RecoveryKeyframeStore store;
    // The wide frame uses the same seed as the textured one, so its size alone has to prevent a
    // match.
    TestPyramid textured(1), other(3), uniform(0), wide(1, 800, 480);
    RecoverySmallImage a, b, half, flat, big;
    store.makeSmallImage(textured.pyramid, a, &half);
    // 80 x 60 is nearest 1500 pixels, then halved; the half image halves
    // again.
    EXPECT_EQ(a.image.width(), 40);
    EXPECT_EQ(a.image.height(), 30);
    EXPECT_EQ(half.image.width(), 20);
    EXPECT_EQ(half.image.height(), 15);
    EXPECT_GT(a.inverseDeviation, 0.0f);
    // A full match scores about 127, with one step left for rounding. The -129 used below for no
    // match lies outside that scale, so it cannot be taken for a poor but real score.
    EXPECT_GE(CorrelateSmallImages(a, a), 126);
    EXPECT_LE(CorrelateSmallImages(a, a), 127);
    store.makeSmallImage(other.pyramid, b, nullptr);
    EXPECT_LT(CorrelateSmallImages(a, b), 80);
    // A lens-covered frame has no deviation and matches nothing, itself
    // included.
    store.makeSmallImage(uniform.pyramid, flat, nullptr);
    // Zero marks an image without contrast, whose inverse deviation would otherwise need a
    // division by zero.
    EXPECT_EQ(flat.inverseDeviation, 0.0f);
    EXPECT_EQ(CorrelateSmallImages(flat, a), -129);
    EXPECT_EQ(CorrelateSmallImages(flat, flat), -129);
    // Another frame size never matches.
    store.makeSmallImage(wide.pyramid, big, nullptr);
    EXPECT_EQ(big.image.width(), 50);
    EXPECT_EQ(CorrelateSmallImages(a, big), -129);
    // Without a kernel the chosen image is copied unblurred.
    RecoverySmallImage sharp;
    store.smoothing = nullptr;
    store.makeSmallImage(textured.pyramid, sharp, nullptr);
    EXPECT_EQ(sharp.image.width(), 40);
    // The width shows that the image is still halved without the kernel; the different pixel sum
    // shows that the blur was left out.
    EXPECT_NE(sharp.sum, a.sum);
    // An empty pyramid leaves the image alone.
    FramePyramid none;
    store.makeSmallImage(none, sharp, nullptr);
    EXPECT_EQ(sharp.image.width(), 40);
}

TEST(RecoveryKeyframeStore, FindsTheBestKeyframeOfEachLostTarget)
{
    TestPyramid seen(1), elsewhere(3);
    RecoveryKeyframeStore store;
    store.configure(75, 1500, 0, true);
    TargetTrackingState first, second, third;
    TargetPose both[2];
    both[0].state = &first;
    // The depths 1 and 2 mark whose pose is whose, so a mix-up between the two targets would show
    // in the results.
    both[0].pose.m[11] = 1.0f;
    both[1].state = &second;
    both[1].pose.m[11] = 2.0f;
    TargetPose onlyThird;
    onlyThird.state = &third;
    // The calls fill slots 0, 1 and 2 in this order. Slots 0 and 1 hold the same two targets, so
    // only the picture can decide between them, and slot 1 is the right answer.
    ASSERT_TRUE(store.store(elsewhere.pyramid, both, 2, true, 0));
    ASSERT_TRUE(store.store(seen.pyramid, both, 2, true, 0));
    ASSERT_TRUE(store.store(elsewhere.pyramid, &onlyThird, 1, true, 0));

    RecoverySmallImage small, half;
    store.makeSmallImage(seen.pyramid, small, &half);
    KitVector<RecoveryCandidate> candidates;
    for (TargetTrackingState* state : {&first, &second, &third})
    {
        RecoveryCandidate candidate;
        candidate.state = state;
        candidates.pushBack(candidate);
    }
    store.findKeyframes(small, &half, 80, candidates);
    // Both targets of the matching keyframe take it, with their own poses.
    EXPECT_GE(candidates[0].bestScore, 120);
    EXPECT_EQ(candidates[0].keyframe, 1u);
    EXPECT_EQ(candidates[0].pose.m[11], 1.0f);
    EXPECT_EQ(candidates[1].bestScore, candidates[0].bestScore);
    EXPECT_EQ(candidates[1].keyframe, 1u);
    EXPECT_EQ(candidates[1].pose.m[11], 2.0f);
    // Only in a keyframe of another view: below the threshold, no pose.
    EXPECT_LT(candidates[2].bestScore, 80);
    // The candidate's pose keeps the zero depth it started with, so a caller has to check the
    // score before using the pose.
    EXPECT_EQ(candidates[2].pose.m[11], 0.0f);

    // A uniform frame scores -129 everywhere.
    TestPyramid uniform(0);
    store.makeSmallImage(uniform.pyramid, small, &half);
    // The candidates still carry the scores of the first search, 120 or more for two of them.
    // Ending at -129 shows that each search starts its scores afresh.
    store.findKeyframes(small, &half, 80, candidates);
    for (const RecoveryCandidate& candidate : candidates)
        EXPECT_EQ(candidate.bestScore, -129);
}
}
