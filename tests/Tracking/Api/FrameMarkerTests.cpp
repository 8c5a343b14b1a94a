#include <gtest/gtest.h>

#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"

namespace
{
using namespace VRIX;
using FrameMarkers::FrameMarkerImpl;
using FrameMarkers::MarkerTargetHandle;
using FrameMarkers::MarkerTrackerImpl;

TEST(FrameMarkerRecord, WithoutATargetItAnswersTheSharedEmptyValues)
{
    FrameMarkerImpl first(7, nullptr, nullptr);
    FrameMarkerImpl second(9, nullptr, nullptr);
    EXPECT_TRUE(first.getName().empty());
    EXPECT_EQ(&first.getName(), &second.getName());  // one shared text
    EXPECT_EQ(first.getSize().data[0], 0.0f);
    EXPECT_EQ(first.getSize().data[1], 0.0f);
    EXPECT_FALSE(first.setSize(Vec2F{{3, 4}}));
    EXPECT_EQ(first.getSize().data[0], 0.0f);
    EXPECT_EQ(first.getMarkerKind(), 3);
    EXPECT_EQ(first.getMarkerId(), 7);
}

TEST(FrameMarkerRecord, ItAsksItsTargetAndCopiesSizesBothWays)
{
    KitMutex lock;
    MarkerTargetHandle single(MarkerTargetHandle::kFrameIdMarker, "gate", Vec2F{{2, 3}}, lock);
    FrameMarkerImpl marker(5, &single, nullptr);
    EXPECT_EQ(&marker.getName(), &single.name());
    EXPECT_EQ(marker.getMarkerKind(), 0);
    const Vec2F before = marker.getSize();
    Vec2F wanted{{6, 7}};
    ASSERT_TRUE(marker.setSize(wanted));
    wanted.data[0] = 99;  // the handle kept a copy of its own
    EXPECT_EQ(marker.getSize().data[0], 6.0f);
    EXPECT_EQ(marker.getSize().data[1], 7.0f);
    EXPECT_EQ(before.data[0], 2.0f);  // a size read before is a copy

    // A target that is no single frame-identifier marker: kind 3, no size.
    MarkerTargetHandle other(1, "board", Vec2F{{2, 3}}, lock);
    FrameMarkerImpl onOther(6, &other, nullptr);
    EXPECT_EQ(onOther.getMarkerKind(), 3);
    EXPECT_FALSE(onOther.setSize(Vec2F{{1, 1}}));
    EXPECT_EQ(onOther.getSize().data[0], 0.0f);
}

TEST(FrameMarkerRecord, TheImplementationKeepsListsAndLooksUpItsMarkers)
{
    MarkerTrackerImpl tracker;
    EXPECT_EQ(tracker.createFrameMarker("high", 512, Vec2F{{1, 1}}), nullptr);  // the node takes 0-511
    EXPECT_EQ(tracker.createFrameMarker("low", -1, Vec2F{{1, 1}}), nullptr);
    FrameMarkerImpl* edge = tracker.createFrameMarker("edge", 511, Vec2F{{1, 1}});
    FrameMarkerImpl* three = tracker.createFrameMarker("three", 3, Vec2F{{1, 2}});
    FrameMarkerImpl* again = tracker.createFrameMarker("three again", 3, Vec2F{{1, 2}});
    ASSERT_NE(edge, nullptr);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(tracker.node().targetCount(), 3u);
    EXPECT_EQ(tracker.getMarkerById(3), three);  // the first listed
    EXPECT_EQ(tracker.getMarkerById(4), nullptr);
    EXPECT_EQ(three->owner(), &tracker);

    // A refusal keeps the marker listed and usable; a marker not listed is
    // refused; destroying takes the node's target with it.
    tracker.answers.destroyMarker = false;
    EXPECT_FALSE(tracker.destroyMarker(three));
    tracker.answers.destroyMarker = true;
    EXPECT_STREQ(three->getName().c_str(), "three");
    FrameMarkerImpl stranger(3, nullptr, &tracker);
    EXPECT_FALSE(tracker.destroyMarker(&stranger));
    EXPECT_TRUE(tracker.destroyMarker(three));
    EXPECT_EQ(tracker.getNumMarkers(), 2);
    EXPECT_EQ(tracker.node().targetCount(), 2u);
    EXPECT_EQ(tracker.getMarkerById(3), again);
    // The teardown deletes the rest (the sanitizers see any left).
}
}
