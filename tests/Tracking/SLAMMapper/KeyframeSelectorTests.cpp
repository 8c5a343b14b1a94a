// The keyframe selector's least form: active only with a creator and its
// enable word; its requests make no keyframe yet.
#include <gtest/gtest.h>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMTrackingResult.h"
#include "Tracking/SLAMMapCommands/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeSelector.h"

namespace
{
using namespace VRIX;

TEST(KeyframeSelector, IsActiveWithACreatorAndItsEnableWord)
{
    SmartPtr<SlamContext> context(new SlamContext("default"));
    SmartPtr<ActivityTimeline> timeline(new ActivityTimeline());
    KeyframeSelector selector(timeline.get(), context.get());
    EXPECT_FALSE(selector.isActive());  // no creator yet
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(backend.get(), context.get()));
    selector.connect(nullptr, nullptr, creator.get());
    EXPECT_TRUE(selector.isActive());
    selector.enableWord() = 0;
    EXPECT_FALSE(selector.isActive());
    selector.enableWord() = 1;
    SLAMFrameInput frame;
    SmartPtr<SLAMMapSnapshot> snapshot(new SLAMMapSnapshot());
    SLAMTrackingResult statistics;
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(selector.requestKeyframe(frame, pose, *snapshot, true, statistics).idValid());
    EXPECT_FALSE(selector.requestKeyframeFromMotion(frame, pose, *snapshot, statistics).idValid());
    selector.connect(nullptr, nullptr, nullptr);
    EXPECT_FALSE(selector.isActive());
}
}
