#include <gtest/gtest.h>

#include <cmath>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMapper/LineMapping/LineFrameSelector.h"

using namespace VRIX;

namespace
{
// Cameras looking down z from (x, 0, 0): at depth 1 two of them score half
// their distance.
void CameraAt(float x, float pose[12])
{
    const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -x, 0, 0};
    for (int i = 0; i < 12; ++i)
        pose[i] = m[i];
}

struct SelectorRig
{
    SelectorRig()
    {
        grey = SmartPtr<SharedImage>(SharedImage::create(KitSize{8, 8}, kPixelFormatGrayscale, 16));
        keyframe = SmartPtr<Keyframe>(new Keyframe());
    }
    void offer(float x, int32_t status = 2)
    {
        float pose[12];
        CameraAt(x, pose);
        selector.offerFrame(grey.get(), pose, status);
    }
    // The stored frames' camera x.
    std::vector<float> places() const
    {
        std::vector<float> out;
        for (const VerificationView& view : selector.frames())
            out.push_back(-view.pose[9]);
        return out;
    }

    LineFrameSelector selector;
    SmartPtr<SharedImage> grey;
    SmartPtr<Keyframe> keyframe;
};

const float kSpread[10] = {0.1f, 0.3f, 0.35f, 0.6f, 0.8f, 1.0f, 1.2f, 1.4f, 1.6f, 1.8f};
}

TEST(LineFrameSelector, NothingIsKeptWithoutAKeyframeOrWhileTheCameraStandsStill)
{
    SelectorRig rig;
    rig.offer(0.5f);
    EXPECT_EQ(rig.selector.frameCount(), 0u);
    rig.selector.setLastKeyframe(rig.keyframe.get());
    for (int k = 0; k < 5; ++k)
        rig.offer(0.0f);  // where the keyframe stands
    EXPECT_EQ(rig.selector.frameCount(), 0u);
    // A frame without a grey image has nothing to check lines in.
    float pose[12];
    CameraAt(1.0f, pose);
    rig.selector.offerFrame(nullptr, pose, 2);
    EXPECT_EQ(rig.selector.frameCount(), 0u);
    rig.offer(1.0f);
    EXPECT_EQ(rig.selector.frameCount(), 1u);
}

TEST(LineFrameSelector, TheSetFillsWithItsScoresAndAFullSetKeepsItsSpread)
{
    SelectorRig rig;
    rig.selector.setLastKeyframe(rig.keyframe.get());
    rig.selector.setThreshold(0.005f);
    for (float x : kSpread)
        rig.offer(x);
    ASSERT_EQ(rig.selector.frameCount(), 10u);
    EXPECT_EQ(rig.selector.referenceIndex(), 9);
    EXPECT_NEAR(rig.selector.score(1, 2), 0.025f, 1e-6f);
    EXPECT_NEAR(rig.selector.score(2, 1), 0.025f, 1e-6f);
    EXPECT_NEAR(rig.selector.score(9, LineFrameSelector::kCapacity), 0.9f, 1e-6f);

    // Nearly repeating frame 3 (0.6): it takes the place only with a better
    // status than the stored frame's.
    rig.offer(0.605f, 2);
    EXPECT_FLOAT_EQ(rig.places()[3], 0.6f);
    rig.offer(0.605f, 3);
    EXPECT_FLOAT_EQ(rig.places()[3], 0.605f);
    EXPECT_EQ(rig.selector.referenceIndex(), 3);
    EXPECT_NEAR(rig.selector.score(3, 4), (0.8f - 0.605f) / 2, 1e-6f);

    // No farther from its nearest frame (0.3, by 0.01) than the closest pair
    // (0.3 and 0.35, 0.025) lie apart: it would not spread the set.
    rig.offer(0.32f);
    EXPECT_EQ(rig.places()[1], 0.3f);
    EXPECT_EQ(rig.selector.referenceIndex(), 3);

    // Far from everything: one of the closest pair goes. Frame 2 (0.35) has
    // no entry below frame 1's nearest other (0.1 to 0.1), so frame 1 is
    // replaced, its row and column rewritten.
    rig.offer(-1.0f);
    const std::vector<float> places = rig.places();
    EXPECT_FLOAT_EQ(places[1], -1.0f);
    EXPECT_FLOAT_EQ(places[2], 0.35f);
    EXPECT_EQ(rig.selector.referenceIndex(), 1);
    for (int k = 0; k < 10; ++k)
        if (k != 1)
        {
            EXPECT_NEAR(rig.selector.score(1, k), std::fabs(places[static_cast<size_t>(k)] + 1.0f) / 2, 1e-5f) << k;
            EXPECT_NEAR(rig.selector.score(k, 1), rig.selector.score(1, k), 1e-7f) << k;
        }
    EXPECT_NEAR(rig.selector.score(1, LineFrameSelector::kCapacity), 0.5f, 1e-6f);
}

TEST(LineFrameSelector, AResetEmptiesTheSetAndKeepsTheMotionReference)
{
    SelectorRig rig;
    rig.selector.setLastKeyframe(rig.keyframe.get());
    rig.selector.setSceneDepth(2.0f);
    rig.selector.setThreshold(0.01f);
    for (float x : kSpread)
        rig.offer(x);
    ASSERT_EQ(rig.selector.frameCount(), 10u);
    rig.selector.reset();
    EXPECT_EQ(rig.selector.frameCount(), 0u);
    EXPECT_EQ(rig.selector.referenceIndex(), -1);
    for (int i = 0; i < LineFrameSelector::kCapacity; ++i)
        for (int j = 0; j <= LineFrameSelector::kCapacity; ++j)
            ASSERT_EQ(rig.selector.score(i, j), LineFrameSelector::kNoScore);
    EXPECT_EQ(rig.selector.sceneDepth(), 2.0f);
    EXPECT_EQ(rig.selector.threshold(), 0.01f);
    EXPECT_TRUE(rig.selector.hasLastKeyframe());
    // A depth that is no depth leaves the one set.
    rig.selector.setSceneDepth(0.0f);
    rig.selector.setSceneDepth(NAN);
    EXPECT_EQ(rig.selector.sceneDepth(), 2.0f);
}
