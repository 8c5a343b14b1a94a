// The target finder's C functions over the object tracker's own finder and
// the recognition node of its chain, the node's answers scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>
#include <string>
#include <thread>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/PlatformLogLines.h"

namespace
{
using namespace VRIX;
using ImageTargets::ImageTrackerImpl;

SmartPtr<VisualSearchResult> ChainResult(const char* id)
{
    SmartPtr<VisualSearchResult> result(new VisualSearchResult());
    result->name = KitString((std::string("name-") + id).c_str());
    result->targetId = KitString(id);
    result->width = 200;
    result->trackingRating = 3;
    result->metadata = KitString("meta");
    return result;
}

// The C rows' own lines (the platform object's log).
using FinderRowLog = orvex::test::PlatformLogLines;

// Polls as the managed layer does until the worker ended (at most 10 s).
int32_t InitStateOnceSettled()
{
    int32_t state = targetFinderGetInitState();
    for (int i = 0; i < 10000 && state == 1; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = targetFinderGetInitState();
    }
    return state;
}

class CTargetFinderOnChain : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        InstallImageTargetHooks();
        ASSERT_TRUE(TrackerRegistry::instance().init());
        ASSERT_TRUE(CameraDeviceRegistry::instance().enumerate(nullptr));
        SetRecoServiceAddress("https://reco.example.invalid");
        ASSERT_EQ(trackerManagerInitTracker(7), 1);
        CameraTrackingContext* context =
            TrackerRegistry::instance().existingContext(CameraDeviceRegistry::instance().deviceForCamera(0));
        ASSERT_NE(context, nullptr);
        auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(
            context->findTrackerByType(ImageTargets::ImageTrackerBridge::typeId()));
        ASSERT_NE(bridge, nullptr);
        INode* search = bridge->tracker()->slotNode(ImageTrackerImpl::kSlotVisualSearch);
        ASSERT_NE(search, nullptr);
        node = static_cast<VisualSearch*>(search->node());
        rowLog = new FinderRowLog();
        setPlatformObject(rowLog);  // owned from here on
    }
    void TearDown() override
    {
        setPlatformObject(nullptr);
        trackerManagerDeinitTracker(7);
        CameraDeviceRegistry::instance().clear();
        orvex::test::ResetTrackingApi();
        ImageTargets::SetTrackerNodeTypes(nullptr);
        SetRecoServiceAddress(nullptr);
        RemoteConfigClient::destroy();
        CameraFixture::TearDown();
    }

    VisualSearch* node = nullptr;
    FinderRowLog* rowLog = nullptr;
};

// Initialisation, recognition, the update record, results within the
// caller's capacity, tracking a result and the end, as the managed layer
// calls them; the keys reach the node and no log line.
TEST_F(CTargetFinderOnChain, TheFinderRowsDriveTheTrackersOwnFinder)
{
    orvex::test::KitLogCapture log;
    EXPECT_EQ(targetFinderGetInitState(), 0);
    EXPECT_EQ(targetFinderStartRecognition(), 0);
    ASSERT_EQ(targetFinderStartInit("user-key-4242", "secret-key-9191"), 1);
    ASSERT_EQ(InitStateOnceSettled(), 2);
    EXPECT_TRUE(node->userKey().equals("user-key-4242"));
    EXPECT_TRUE(node->secretKey().equals("secret-key-9191"));

    ASSERT_EQ(targetFinderStartRecognition(), 1);
    EXPECT_TRUE(node->isRunning());
    ASSERT_TRUE(node->submitQuery());  // the configured address lets it out
    KitVector<SmartPtr<VisualSearchResult>> found;
    for (const char* id : {"a", "b", "c"})
        found.pushBack(ChainResult(id));
    node->respond(found);

    capi::TargetFinderState update{-1, -1, -1};
    targetFinderUpdate(&update);
    EXPECT_EQ(update.isRequesting, 0);
    EXPECT_EQ(update.updateState, 2);
    EXPECT_EQ(update.resultCount, 3);
    capi::TargetSearchResult results[3] = {};
    EXPECT_EQ(targetFinderGetResults(results, 2), 0);
    EXPECT_STREQ(results[1].uniqueTargetId, "b");
    EXPECT_EQ(results[2].targetName, nullptr);
    ASSERT_EQ(targetFinderGetResults(results, 3), 1);
    EXPECT_STREQ(results[2].targetName, "name-c");
    EXPECT_STREQ(results[2].metaData, "meta");
    EXPECT_FLOAT_EQ(results[2].targetSize, 200);
    EXPECT_EQ(results[2].trackingRating, 3);
    // The node's results carry no target image: no target is made.
    capi::ImageTargetData data{};
    EXPECT_EQ(targetFinderEnableTracking(results[0].result, &data), 0);
    EXPECT_EQ(data.id, -1);

    targetFinderSetUIScanlineColor(1, 0, 0);
    targetFinderSetUIPointColor(0, 0, 1);
    EXPECT_EQ(targetFinderStop(), 1);
    EXPECT_FALSE(node->isRunning());
    EXPECT_EQ(targetFinderDeinit(), 1);
    EXPECT_FALSE(node->isInitialised());
    EXPECT_EQ(targetFinderGetInitState(), 2);  // the last run's

    std::vector<std::string> lines = rowLog->lines;
    for (const orvex::test::KitLogCapture::Line& line : log.Lines())
        lines.push_back(line.text);
    bool named = false;
    for (const std::string& line : lines)
    {
        named = named || line.find("targetFinderStartInit") != std::string::npos;
        EXPECT_EQ(line.find("user-key-4242"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-key-9191"), std::string::npos) << line;
    }
    EXPECT_TRUE(named);  // the capture saw the rows' own lines
}

// Without a service address the finder still initialises, but the node
// sends no query and the update reports why.
TEST_F(CTargetFinderOnChain, WithoutAnAddressNoQueryGoesOut)
{
    SetRecoServiceAddress(nullptr);
    ASSERT_EQ(targetFinderStartInit("user", "secret"), 1);
    ASSERT_EQ(InitStateOnceSettled(), 2);
    ASSERT_EQ(targetFinderStartRecognition(), 1);
    EXPECT_FALSE(node->submitQuery());
    capi::TargetFinderState update{};
    targetFinderUpdate(&update);
    EXPECT_EQ(update.updateState, -4);
    EXPECT_EQ(update.resultCount, 0);
}
}
