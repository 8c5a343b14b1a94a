#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Trackers.h"
#include "tests/support/KitLogCapture.h"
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
    TrackerFactoryTable table = KitTrackerFactories();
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

// One pair of a kind per camera; a camera switch hands every pair over to a
// camera that holds none.
TEST_F(KitTrackerManager, PairsPerCameraAndTheirHandOver)
{
    TrackerRegistry& registry = TrackerRegistry::instance();
    CameraDeviceImpl back(0, CameraDescriptorBlock(), CameraDescriptorBlock(), nullptr);
    CameraDeviceImpl front(1, CameraDescriptorBlock(), CameraDescriptorBlock(), nullptr);
    Internal::Tracker* onBack = registry.createTracker("MarkerTracker", &back);
    ASSERT_NE(onBack, nullptr);
    EXPECT_EQ(registry.createTracker("MarkerTracker", &back), nullptr);
    Internal::Tracker* onFront = registry.createTracker("MarkerTracker", &front);
    ASSERT_NE(onFront, nullptr);
    EXPECT_EQ(registry.cameraOf(onBack), &back);

    // Into a camera with trackers: refused, nothing moves.
    EXPECT_FALSE(registry.mergeCameras(&back, &front));
    EXPECT_EQ(registry.cameraOf(onBack), &back);
    EXPECT_TRUE(registry.destroyTracker(onFront));
    EXPECT_TRUE(registry.mergeCameras(&back, &front));
    EXPECT_EQ(registry.cameraOf(onBack), &front);
    // One camera with itself, null cameras, and an empty camera into a full one.
    EXPECT_TRUE(registry.mergeCameras(&front, &front));
    EXPECT_FALSE(registry.mergeCameras(nullptr, &front));
    EXPECT_FALSE(registry.mergeCameras(&front, nullptr));
    EXPECT_FALSE(registry.mergeCameras(&back, &front));
    EXPECT_TRUE(registry.mergeCameras(&front, &back));
    EXPECT_EQ(registry.cameraOf(onBack), &back);
    EXPECT_TRUE(registry.destroyTracker(onBack));
    EXPECT_EQ(registry.cameraOf(onBack), nullptr);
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

// The one line logged while f runs, after its level and time ("" for none
// or more).
template<class F>
std::string LoggedLine(F&& f)
{
    orvex::test::KitLogCapture capture;
    f();
    const auto lines = capture.Lines();
    if (lines.size() != 1)
        return "";
    const std::string& text = lines[0].text;
    const size_t at = text.find(": ");
    return at == std::string::npos ? text : text.substr(at + 2);
}

TEST_F(KitTrackerManager, FrameMarkersAreCreatedListedAndDestroyed)
{
    auto* markers = static_cast<MarkerTracker*>(TrackerManager::instance().initTracker(MarkerTracker::getClassType()));
    ASSERT_NE(markers, nullptr);
    FrameMarkers::MarkerTrackerImpl* impl = TypeCast<FrameMarkers::MarkerTrackerBridge>(markers->bridge())->tracker();
    const Vec2F size{{10, 12}};

    EXPECT_EQ(markers->createFrameMarker(3, nullptr, size), nullptr);
    // The node takes identifiers 0 to 511 only.
    EXPECT_EQ(markers->createFrameMarker(512, "refused", size), nullptr);
    EXPECT_EQ(markers->createFrameMarker(-1, "refused", size), nullptr);
    MarkerLive* first = markers->createFrameMarker(3, "three", size);
    MarkerLive* second = markers->createFrameMarker(7, "seven", size);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->getId(), second->getId());
    EXPECT_EQ(second->getMarkerId(), 7);
    EXPECT_STREQ(second->getName(), "seven");
    EXPECT_EQ(markers->getNumMarkers(), 2);
    EXPECT_EQ(markers->getMarker(0), first);
    EXPECT_EQ(markers->getMarker(2), nullptr);
    EXPECT_EQ(markers->getMarker(-1), nullptr);
    EXPECT_EQ(impl->getNumMarkers(), 2);

    // A refusal keeps the marker.
    impl->answers.destroyMarker = false;
    EXPECT_EQ(LoggedLine([&] { EXPECT_FALSE(markers->destroyMarker(first)); }), "Failed to destroy frame marker.");
    impl->answers.destroyMarker = true;
    EXPECT_EQ(LoggedLine([&] { EXPECT_TRUE(markers->destroyMarker(first)); }), "Successfully destroyed frame marker.");
    EXPECT_EQ(markers->getNumMarkers(), 1);
    EXPECT_EQ(markers->getMarker(0), second);  // later entries move down
    EXPECT_EQ(impl->getNumMarkers(), 1);
    // Gone already (never read through), null: false and silent; a
    // snapshot is refused with the failure text.
    orvex::test::KitLogCapture capture;
    EXPECT_FALSE(markers->destroyMarker(first));
    EXPECT_FALSE(markers->destroyMarker(nullptr));
    EXPECT_TRUE(capture.Lines().empty());
    MarkerState snapshot(*second);
    EXPECT_EQ(LoggedLine([&] { EXPECT_FALSE(markers->destroyMarker(&snapshot)); }), "Failed to destroy frame marker.");
    EXPECT_EQ(markers->getNumMarkers(), 1);
    // The tracker's end deletes what is left (checked by the sanitizers).
}

TEST_F(KitTrackerManager, TerrainIdsAreStableAndNeverRepeat)
{
    auto* terrain =
        static_cast<SmartTerrainTracker*>(TrackerManager::instance().initTracker(SmartTerrainTracker::getClassType()));
    ASSERT_NE(terrain, nullptr);
    SmartTerrainBuilder& builder = terrain->getSmartTerrainBuilder();
    EXPECT_EQ(builder.getType(), SmartTerrainBuilder::getClassType());
    EXPECT_EQ(builder.getType(), 0x112E);

    EXPECT_EQ(builder.findSurfaceId(5), -1);
    EXPECT_EQ(builder.findSurfaceId(5), -1);  // a look-up never inserts
    std::map<int32_t, int32_t> given;
    for (int32_t internal : {5, 2, 9, 2, 7, 5, 1, 9})
    {
        const int32_t id = builder.getOrAssignSurfaceId(internal);
        auto [at, fresh] = given.emplace(internal, id);
        EXPECT_EQ(at->second, id) << internal;  // the same id every time
    }
    for (auto [internal, id] : given)
        EXPECT_EQ(builder.findSurfaceId(internal), id);
    // Props draw from the same counter: no id repeats across the maps.
    std::set<int32_t> ids;
    for (auto [internal, id] : given)
        ids.insert(id);
    for (int32_t internal : {5, 2, 9})
        ids.insert(builder.getOrAssignPropId(internal));
    EXPECT_EQ(ids.size(), given.size() + 3);
    EXPECT_EQ(builder.getOrAssignPropId(2), builder.getOrAssignPropId(2));
}
}
