// The object tracker made through the C interface builds its chain behind the
// back camera's context, starts and stops it with balanced lease counts and
// takes it down again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;
using ImageTargets::ImageTrackerImpl;

// The class names along output 0 behind the node.
std::vector<std::string> ChainBehind(INode* node)
{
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
        trackerManagerDeinitTracker(7);
        CameraDeviceRegistry::instance().clear();
        orvex::test::ResetTrackingApi();
        ImageTargets::SetTrackerNodeTypes(nullptr);
        ImageTargets::SetDetectorIndexRebuild(nullptr);
        CameraFixture::TearDown();
    }

    CameraDeviceImpl* back = nullptr;
};

TEST_F(ObjectTrackerGraph, InitTrackerBuildsTheChainStartsStopsAndTakesItDown)
{
    ASSERT_EQ(trackerManagerInitTracker(7), 1);
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(back);
    ASSERT_NE(context, nullptr);
    INode* camera = context->cameraNode();
    const std::vector<std::string> before = {"Reporter"};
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
                                         "VisualSearch"};
    expected.insert(expected.end(), before.begin(), before.end());
    EXPECT_EQ(ChainBehind(camera), expected);

    auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().getTracker(ObjectTracker::getClassType()));
    ASSERT_NE(tracker, nullptr);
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
    const int32_t started[] = {ImageTrackerImpl::kSlotMotionModel,      ImageTrackerImpl::kSlotDetector,
                               ImageTrackerImpl::kSlotTracker,          ImageTrackerImpl::kSlotExtendedTracker,
                               ImageTrackerImpl::kSlotExtendedSecondTracker, ImageTrackerImpl::kSlotExtendedMapper,
                               ImageTrackerImpl::kSlotExtendedRelocator, ImageTrackerImpl::kSlotExtendedController};
    for (int32_t slot : started)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 1u) << slot;
    EXPECT_EQ(impl->nodeSlot(ImageTrackerImpl::kSlotSlamTracker).lease->activeClientCount(), 0u);
    tracker->stop();
    EXPECT_FALSE(impl->isStarted());
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 0u) << slot;
    // Started and stopped again, the counts stay balanced.
    ASSERT_TRUE(tracker->start());
    tracker->stop();
    for (int32_t slot = 0; slot < ImageTrackerImpl::kSlotCount; ++slot)
        EXPECT_EQ(impl->nodeSlot(slot).lease->activeClientCount(), 0u) << slot;

    // Deinitialised and detached with the tracker: only what was there stays.
    ASSERT_EQ(trackerManagerDeinitTracker(7), 1);
    EXPECT_EQ(ChainBehind(camera), before);
}
}
