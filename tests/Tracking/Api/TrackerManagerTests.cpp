#include <gtest/gtest.h>

#include <set>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

class KitTrackerManager : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(orvex::test::ResetTrackingApi()); }
    void TearDown() override { orvex::test::ResetTrackingApi(); }
};

TEST_F(KitTrackerManager, OneTrackerOfEachKindOverItsBridge)
{
    TrackerManager& manager = TrackerManager::instance();
    const uint16_t kinds[] = {ObjectTracker::getClassType(), MarkerTracker::getClassType(),
                              TextTracker::getClassType(), SmartTerrainTracker::getClassType(),
                              ObjectTargetRawBuilder::getClassType()};
    for (uint16_t kind : kinds)
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(manager.getTracker(kind), nullptr);
        Tracker* tracker = manager.initTracker(kind);
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(tracker->getType(), kind);
        EXPECT_TRUE(tracker->start());  // reaches its implementation
        EXPECT_EQ(manager.initTracker(kind), nullptr);  // a second one is never made
        EXPECT_EQ(manager.getTracker(kind), tracker);
    }
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), 5u);
    auto* terrain = static_cast<SmartTerrainTracker*>(manager.getTracker(SmartTerrainTracker::getClassType()));
    EXPECT_TRUE(terrain->isStarted());
    auto* objects = static_cast<ObjectTracker*>(manager.getTracker(ObjectTracker::getClassType()));
    EXPECT_NE(TypeCast<ImageTargets::ImageTrackerBridge>(objects->bridge()), nullptr);

    // Other types: none of the five, a tracker's base, a trackable's id.
    for (uint16_t other : {uint16_t(0), Tracker::getClassType(), Trackable::getClassType(), uint16_t(0x9999)})
    {
        EXPECT_EQ(manager.initTracker(other), nullptr);
        EXPECT_FALSE(manager.deinitTracker(other));
    }
    EXPECT_TRUE(manager.deinitTracker(MarkerTracker::getClassType()));
    EXPECT_FALSE(manager.deinitTracker(MarkerTracker::getClassType()));
    EXPECT_EQ(manager.getTracker(MarkerTracker::getClassType()), nullptr);
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), 4u);
    // The manager's end deinitialises the rest.
    TrackerManager::destroy();
    EXPECT_EQ(TrackerRegistry::instance().pairCount(), 0u);
}

TEST_F(KitTrackerManager, FactoriesAndRefusals)
{
    TrackerRegistry& registry = TrackerRegistry::instance();
    // A second factory of a name is refused and the first kept.
    EXPECT_FALSE(registry.registerFactory(ImageTargets::MakeImageTrackerFactory()));
    EXPECT_FALSE(registry.registerFactory(nullptr));
    EXPECT_EQ(registry.createTracker("NoSuchKind", nullptr), nullptr);
    EXPECT_FALSE(registry.destroyTracker(nullptr));

    // A table with a missing maker stops there.
    registry.deinit();
    TrackerFactoryTable table = orvex::test::StandInFactories();
    table.makers[2] = nullptr;
    SetTrackerFactoryTable(table);
    EXPECT_FALSE(registerTrackerFactories());
    TrackerManager& manager = TrackerManager::instance();
    EXPECT_NE(manager.initTracker(MarkerTracker::getClassType()), nullptr);  // registered before the gap
    EXPECT_EQ(manager.initTracker(TextTracker::getClassType()), nullptr);
    EXPECT_EQ(manager.initTracker(SmartTerrainTracker::getClassType()), nullptr);

    // A kind whose registry entry makes another class gets a tracker without
    // an implementation: its operations do nothing.
    registry.deinit();
    struct Misnamed : Internal::TrackerFactory
    {
        const char* name() const override { return "TextTracker"; }
        bool create(Internal::Tracker*& tracker, Internal::TrackerImpl*& impl) override
        {
            auto* made = new FrameMarkers::MarkerTrackerImpl();
            impl = made;
            tracker = new FrameMarkers::MarkerTrackerBridge(made);
            return true;
        }
    };
    ASSERT_TRUE(registry.registerFactory(new Misnamed()));
    auto* text = static_cast<TextTracker*>(manager.initTracker(TextTracker::getClassType()));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->bridge(), nullptr);
    EXPECT_FALSE(text->start());
    EXPECT_TRUE(manager.deinitTracker(TextTracker::getClassType()));
}

TEST_F(KitTrackerManager, IdsStartAtZeroAndNeverRepeat)
{
    TrackerManager& manager = TrackerManager::instance();
    EXPECT_EQ(manager.nextTrackableId(), 0u);
    std::set<uint32_t> seen{0};
    orvex::test::FakeTargets first, second;
    for (int i = 0; i < 20; ++i)
    {
        seen.insert(static_cast<uint32_t>(first.addImageTarget("a", 1, 1, 2).getId()));
        seen.insert(static_cast<uint32_t>(second.addCylinderTarget("c", 5, 2, 2).getId()));
        seen.insert(manager.nextTrackableId());
    }
    // Targets, their two buttons each, cylinders and the direct calls.
    EXPECT_EQ(seen.size(), 1u + 20 * 3);
    EXPECT_EQ(manager.nextTrackableId(), 1u + 20 * 5);
}
}
