// The object tracker made through the C interface builds its chain behind the
// back camera's context, starts and stops it with balanced lease counts and
// takes it down again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
using ImageTargets::ImageTrackerImpl;

// The class names along output 0 behind the node.
std::vector<std::string> ChainBehind(INode* node)
{
    // The starting node's own name is not in the list. The walk goes from output 0 to the input it
    // feeds and on to that input's node, and the 64-step bound ends it even if the graph were
    // wired in a loop. A null start gives an empty list.
    std::vector<std::string> names;
    for (int32_t steps = 0; steps < 64 && node != nullptr; ++steps)
    {
        OutputPort* port = node->getOutput(0);
        InputPort* next = port != nullptr ? port->getTarget() : nullptr;
        if (next == nullptr)
            break;
        node = next->getNodeInterface();
        names.push_back(node->getClassName().c_str());
    }
    return names;
}

// Fixture for the back camera with the image-target hooks installed. A fatal assertion in SetUp
// keeps the test body from running, so the tests use back without checking it again; TearDown runs
// even then.
class ObjectTrackerGraph : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        InstallImageTargetHooks();
        ASSERT_TRUE(TrackerRegistry::instance().init());
        ASSERT_TRUE(CameraDeviceRegistry::instance().enumerate(nullptr));
        back = CameraDeviceRegistry::instance().deviceForCamera(0);
        ASSERT_NE(back, nullptr);
    }
    void TearDown() override
    {
        // The result is ignored on purpose: the first test has already taken the tracker down, the
        // second leaves that to this call, and a failed assertion can end a test at either stage.
        // It comes before the devices are cleared, as the tracker's chain hangs behind a camera's
        // context.
        trackerManagerDeinitTracker(7);
        CameraDeviceRegistry::instance().clear();
        orvex::test::ResetTrackingApi();
        // These two settings live outside the fixture, so they are put back to null here or the
        // next test in the process would inherit them.
        ImageTargets::SetTrackerNodeTypes(nullptr);
        ImageTargets::SetDetectorIndexRebuild(nullptr);
        CameraFixture::TearDown();
    }

    // Borrowed from the device registry and never deleted here; not to be used once the registry
    // is cleared.
    CameraDeviceImpl* back = nullptr;
};

TEST_F(ObjectTrackerGraph, InitTrackerBuildsTheChainStartsStopsAndTakesItDown)
{
    // 7 is the object tracker's code in the C interface, and the same number takes it down again.
    ASSERT_EQ(trackerManagerInitTracker(7), 1);
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(back);
    ASSERT_NE(context, nullptr);
    INode* camera = context->cameraNode();
    // What stands behind the camera without the tracker. It is appended to the tracker's fifteen
    // nodes below, which puts them between the camera and the Reporter, and it is the whole chain
    // expected again after deinitialising.
    const std::vector<std::string> before = {"Reporter"};
    // The order counts, since the vectors are compared element by element. Class names repeat
    // (SLAMTracker stands here three times), so a name does not identify a node; the checks on
    // single nodes go by slot instead.
    std::vector<std::string> expected = {"MotionModelConstantVelocity",
                                         "PlaneFinder",
                                         "DuridazAZO5",
                                         "DetectorNFT5",
                                         "SLAMTracker",
                                         "SLAMMapper",
                                         "SLAMTracker",
                                         "Relocator",
                                         "SLAMController",
                                         "SLAMTracker",
                                         "SLAMMapper",
                                         "Relocator",
                                         "SLAMController",
                                         "VisualSearch",
                                         "SLAMCoupler"};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(ChainBehind(camera), expected);

    auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().getTracker(ObjectTracker::getClassType()));
    ASSERT_NE(tracker, nullptr);
    // The public tracker does not show its leases; the bridge found in the camera's context leads
    // to the implementation that holds the node slots.
    auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(
        context->findTrackerByType(ImageTargets::ImageTrackerBridge::typeId()));
    ASSERT_NE(bridge, nullptr);
    ImageTrackerImpl* impl = bridge->tracker();
    ASSERT_NE(impl, nullptr);
    // Initialised by the registry: the nodes it enables have this client.
    for (int32_t slot : {ImageTrackerImpl::kSlotDetector, ImageTrackerImpl::kSlotTracker,
                         ImageTrackerImpl::kSlotPlaneFinder, ImageTrackerImpl::kSlotSlamMapper})
        EXPECT_EQ(impl->nodeSlot(slot).lease->trackingClientCount(), 1u) << slot;

    ASSERT_TRUE(tracker->start());
    EXPECT_TRUE(impl->isStarted());
    // The slots a plain start must activate. The count is compared with exactly 1, so a slot
    // activated twice by one start fails as well as one left out.
    const int32_t started[] = {ImageTrackerImpl::kSlotMotionModel,      ImageTrackerImpl::kSlotDetector,
                               ImageTrackerImpl::kSlotTracker,          ImageTrackerImpl::kSlotExtendedTracker,
                               ImageTrackerImpl::kSlotExtendedSecondTracker, ImageTrackerImpl::kSlotExtendedMapper,
                               ImageTrackerImpl::kSlotExtendedRelocator, ImageTrackerImpl::kSlotExtendedController};
    for (int32_t slot : started)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 1u) << slot;
    // Not every slot is activated by a start: with no data set loaded in this test, this one stays
    // at 0.
    EXPECT_EQ(impl->nodeSlot(ImageTrackerImpl::kSlotSlamTracker).lease->activeClientCount(), 0u);
    tracker->stop();
    EXPECT_FALSE(impl->isStarted());
    // Goes over all slots, not just the started ones, so a client left active anywhere shows up.
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 0u) << slot;
    // Started and stopped again, the counts stay balanced.
    ASSERT_TRUE(tracker->start());
    // A count that leaked one client per cycle would end above 0 here.
    tracker->stop();
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 0u) << slot;

    // Deinitialised and detached with the tracker: only what was there stays.
    ASSERT_EQ(trackerManagerDeinitTracker(7), 1);
    // The camera node is read after the tracker has gone, so it has to outlive the nodes that were
    // put behind it.
    EXPECT_EQ(ChainBehind(camera), before);
}

// Scripted poses of the natural-feature and object trackers, collected by
// the object tracker's own implementation, reach the C interface's frame
// state through the state updater: one record per target with its status,
// the image target's buttons, and an extended-tracked target kept in the
// map once it is no longer seen.
TEST_F(ObjectTrackerGraph, ScriptedPosesReachTheFrameState)
{
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    ASSERT_EQ(trackerManagerInitTracker(7), 1);
    auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().getTracker(ObjectTracker::getClassType()));
    ASSERT_NE(tracker, nullptr);
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(back);
    ASSERT_NE(context, nullptr);
    auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(
        context->findTrackerByType(ImageTargets::ImageTrackerBridge::typeId()));
    ASSERT_NE(bridge, nullptr);
    ImageTrackerImpl* impl = bridge->tracker();
    ASSERT_NE(impl, nullptr);
    CameraCalibration calibration;
    calibration.width = 640;
    calibration.height = 480;
    calibration.focalX = calibration.focalY = 500;
    calibration.principalX = 320;
    calibration.principalY = 240;
    // Has to follow the assignments, as it works from the fields set above. The principal point is
    // the image centre, 640 / 2 and 480 / 2.
    calibration.updateDerived();
    INode* trackerNode = impl->slotNode(ImageTrackerImpl::kSlotTracker);
    ASSERT_NE(trackerNode, nullptr);
    // The camera is never started in this test, so the tracker node is given its calibration
    // directly.
    ASSERT_TRUE(trackerNode->node()->findInterface<IVisionTracker>()->setCalibration(&calibration));

    DetectionKeypointExtractor extractor;
    extractor.buildTables();
    orvex::test::SignedDataSetFolder folder;
    orvex::test::DatasetWriter images(extractor), objects(extractor);
    images.add(orvex::test::ButtonedImageTargetOf("a", 1));
    images.add(orvex::test::ImageTargetOf("b", 2));
    // The multi-target is made of "b", which is in the same set. "b" gets no pose of its own in
    // any frame, so the five targets written give four records.
    images.add(orvex::test::MultiTargetOf("box", {"b"}));
    images.add(orvex::test::CylinderTargetOf("can", 9));
    orvex::test::DatasetTarget toy;
    toy.element = "ObjectTarget";
    toy.name = "toy";
    toy.size = "0.1 0.2 0.3";
    objects.add(toy);
    std::vector<DataSetImpl*> sets;
    // The order of this list fixes the indices used from here on: sets[0] holds the images,
    // sets[1] the objects.
    for (auto [writer, name] : {std::pair{&images, "images"}, std::pair{&objects, "objects"}})
    {
        auto* set = static_cast<DataSetImpl*>(tracker->createDataSet());
        ASSERT_NE(set, nullptr);
        sets.push_back(set);
        // 2 says that the path is absolute, as the writer's returned path is used whole. A set is
        // loaded before it is activated.
        ASSERT_TRUE(set->load(writer->write(folder.path(""), name, {}).c_str(), 2));
        ASSERT_TRUE(tracker->activateDataSet(set));
    }
    // Three targets of the image set are scripted in one frame: "a", "box" and "can".
    ASSERT_TRUE(impl->setMaxSimultaneousImageTargets(3));
    ASSERT_TRUE(tracker->start());
    // Gives the first trackable with that name, or null when the set has none.
    auto named = [](DataSetImpl* set, const char* name) -> Trackable* {
        for (int32_t i = 0; i < set->getNumTrackables(); ++i)
            if (std::string(set->getTrackable(i)->getName()) == name)
                return set->getTrackable(i);
        return nullptr;
    };
    ASSERT_NE(named(sets[0], "a"), nullptr);
    // Only "a" is extended-tracked, which is what lets it outlast its poses in the third frame.
    ASSERT_TRUE(named(sets[0], "a")->startExtendedTracking());

    capi::FrameState records{};
    initFrameState(&records);
    AttributeStore store;
    KitTimestamp now = KitTimestamp::fromSeconds(10.0);
    // An identity rotation, then the offset. With the calibration above the point lands near pixel
    // (353, 173), inside the image: 500 * 0.1 / 1.5 + 320 and 500 * -0.2 / 1.5 + 240.
    const float at[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, -0.2f, 1.5f};
    // Each frame's poses published at its time: the natural-feature
    // tracker's for the image, multi and cylinder targets and the object
    // tracker's for the toy, with the "down" button pressed.
    auto pose = [&](const char* name, const DataSetImpl* set, const char* source) {
        SmartPtr<AttributePose> attribute(new AttributePose(nullptr, 0));
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setFlags(1 | 4);
        attribute->setPose(at);
        // The payload carries the target's name together with the slot of its data set, so the set
        // passed in must be the one that holds the target.
        attribute->setPayload(TaggedByteArray(name, static_cast<uint16_t>(set->implementation()->slot())));
        attribute->setAuxiliary1(0.9f);
        attribute->setAuxiliary2(0.9f);
        attribute->setAuxiliary3(0.9f);
        attribute->setDataTime(now);
        store.publish(attribute.get());
    };
    const float camera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    auto frame = [&](int32_t index, bool withPoster) {
        // The time moves on first, because the lambdas share it by reference and stamp everything
        // published below with it: 10.033 s, 10.066 s, then 10.099 s.
        now = KitTimestamp::fromNanoseconds(now.toNanoseconds() + 33'000'000);
        for (const char* name : {"a", "box", "can"})
            if (withPoster || name[0] != 'a')
                pose(name, sets[0], "DuridazAZO5");
        pose("toy", sets[1], "SLAMTracker");
        // The map's pose is published in every frame, with or without the poster. It is the
        // identity, so a place in the map and a place before the camera have the same coordinates.
        SmartPtr<AttributePose> map(new AttributePose(nullptr, 0));
        map->setName(ImageTrackerImpl::ExtendedTrackingMapName());
        map->setSource("SLAMTracker");
        map->setFlags(1);
        map->setPose(camera);
        map->setDataTime(now);
        store.publish(map.get());
        SmartPtr<AttributeBoolean> pressed(new AttributeBoolean(nullptr, 0));
        pressed->setName("down");
        pressed->setSource("VirtualButtonTracker");
        pressed->setDataTime(now);
        pressed->set(true);
        store.publish(pressed.get());
        KitVector<SmartPtr<Internal::Result>> results;
        impl->collectFrameResults(store, results, now);
        orvex::test::FakeCameraFrame input(index);
        for (const SmartPtr<Internal::Result>& result : results)
            input.get()->addResult(result.get(), nullptr);
        // The updater has to take the frame in before the C interface's records are refreshed from
        // it on the next line.
        StateUpdater::instance().update(input.get());
        return updateVRIX(nullptr, 0, &records, 3);
    };
    ASSERT_EQ(frame(1, true), 1);
    ASSERT_EQ(frame(2, true), 1);
    // The first frame made the image targets current; the second reports all.
    EXPECT_EQ(records.frameIndex, 2);
    auto record = [&](DataSetImpl* set, const char* name) -> const capi::TrackableResultData* {
        // An unknown name looks for id -1 and so ends in null. The pointer returned leads into the
        // records, so it is fetched anew after each frame.
        const int32_t id = named(set, name) != nullptr ? named(set, name)->getId() : -1;
        for (int32_t i = 0; i < records.numTrackableResults; ++i)
            if (records.trackableDataArray[i].id == id)
                return &records.trackableDataArray[i];
        return nullptr;
    };
    ASSERT_EQ(records.numTrackableResults, 4);
    for (auto [set, name] : {std::pair{sets[0], "a"}, std::pair{sets[0], "box"}, std::pair{sets[0], "can"},
                             std::pair{sets[1], "toy"}})
    {
        const capi::TrackableResultData* found = record(set, name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->status, TrackableResult::TRACKED) << name;
    }
    ASSERT_EQ(records.numVirtualButtonResults, 2);
    auto* poster = static_cast<ImageTargetLive*>(named(sets[0], "a"));
    ASSERT_NE(poster, nullptr);
    for (int32_t i = 0; i < 2; ++i)
    {
        const capi::VirtualButtonData& button = records.vbDataArray[i];
        // The records are matched by id because their order is not relied on: the button at index
        // 1 must be pressed, and any other record must be the button at index 0, not pressed.
        const bool down = button.id == poster->getVirtualButton(1)->getId();
        EXPECT_TRUE(down || button.id == poster->getVirtualButton(0)->getId());
        EXPECT_EQ(button.isPressed, down ? 1 : 0);
    }

    // No longer seen, the extended-tracked poster stays in the map at the
    // pose it was last seen at, as extended tracked.
    ASSERT_EQ(frame(3, false), 1);
    // Still four, although only three targets were given poses: the fourth is the poster.
    ASSERT_EQ(records.numTrackableResults, 4);
    const capi::TrackableResultData* kept = record(sets[0], "a");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->status, TrackableResult::EXTENDED_TRACKED);
    EXPECT_EQ(record(sets[0], "box")->status, TrackableResult::TRACKED);
    // Taken by value as the yardstick. "can" was published with the very array the poster had, so
    // the two records can be compared without repeating the conversion to position and
    // orientation.
    const capi::TrackableResultData seenAt = *record(sets[0], "can");  // the same scripted pose
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_NEAR(kept->pose.position[i], seenAt.pose.position[i], 1e-5f) << i;
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NEAR(kept->pose.orientation[i], seenAt.pose.orientation[i], 1e-5f) << i;

    tracker->stop();
    deinitFrameState(&records);
    // The updater is shared by the process and was last fed results from these sets, so it is
    // reset before they are destroyed.
    StateUpdater::instance().reset();
    for (DataSetImpl* set : sets)
    {
        // Deactivated first, then destroyed, the reverse of how the sets were brought in.
        tracker->deactivateDataSet(set);
        tracker->destroyDataSet(set);
    }
    orvex::test::RemoveDataSetKey();
}
}
