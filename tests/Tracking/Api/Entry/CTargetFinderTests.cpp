// The target finder's C functions over the object tracker's own finder and
// the recognition node of its chain, the node's answers scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <vector>
#include <string>
#include <thread>

#include "tests/support/RecognitionIdentity.h"
#include "tests/support/VisualSearchAnswers.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ScanLineVisualiser.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Textures/RenderingTexture.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/PlatformLogLines.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;
using ImageTargets::ImageTrackerImpl;
using capi::setPlatformObject;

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
        BeforeTheTracker();
        InstallImageTargetHooks();
        ASSERT_TRUE(TrackerRegistry::instance().init());
        ASSERT_TRUE(CameraDeviceRegistry::instance().enumerate(nullptr));
        orvex::test::RecognitionIdentity::Install();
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
        node->setHttpClient(&transport);  // no request leaves the machine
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

    // After the camera fixture installed the platform's hooks, before the
    // tracker is made.
    virtual void BeforeTheTracker() {}

    orvex::test::RefusingTransport transport;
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
    // The service's answer: three targets without tracking images.
    orvex::test::Answer(*node, {{"a", 1, "name-a", 200, 3, false},
                                {"b", 1, "name-b", 200, 3, false},
                                {"c", 1, "name-c", 200, 3, false}});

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
    EXPECT_EQ(results[2].trackingRating, 0);  // kept only with a decoded tracking image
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
    // A still view's query: the client has no address to send it to.
    ASSERT_TRUE(node->submitImage(orvex::test::QueryCameraImage().get(), true));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return !node->awaitingAnswer(); }));
    capi::TargetFinderState update{};
    targetFinderUpdate(&update);
    EXPECT_EQ(update.updateState, -4);
    EXPECT_EQ(update.resultCount, 0);
}
}

namespace
{
// What the scan line asked "arrdtq" to draw: the viewport and the quad's size.
struct ScanQuad
{
    int32_t viewport[4];
    float size[2];
};
std::vector<ScanQuad> g_ScanQuads;
int g_ScanTextures = 0;

int RecordScanQuad(void*, const float*, const float*, const float*, int32_t x, int32_t y, int32_t width,
                   int32_t height, float quadWidth, float quadHeight, const float*)
{
    g_ScanQuads.push_back({{x, y, width, height}, {quadWidth, quadHeight}});
    return 0;
}
int PrepareScanQuads()
{
    return 0;
}
int32_t UprightSurface()
{
    return kARTextureOrientation0;
}
void* MakeScanTexture(const uint8_t*, int32_t, int32_t)
{
    ++g_ScanTextures;
    return &g_ScanTextures;
}
void DropScanTexture(void*)
{
    --g_ScanTextures;
}

// The tracker's finder on the chain while the kit's renderer draws real
// camera frames as the video background on the test's OpenGL ES context;
// the scan line's quads are recorded, its textures counted.
class ScanLineOnTheChain : public CTargetFinderOnChain
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
        const PLPlatformContext context = {nullptr, kPLRenderingGLES2};
        PLSetPlatformContext(&context);
        g_ScanQuads.clear();
        CTargetFinderOnChain::SetUp();
        handle = OpenBack();
        ASSERT_NE(handle, 0u);
        ASSERT_EQ(PLCameraAddCallback(handle, &Keep, &kept), 0);
        CameraOf(handle).status.store(kARCameraStatusCapturing);
    }
    void BeforeTheTracker() override
    {
        // The platform's own hooks with the scan line's three replaced by
        // the test's: the tracker's finder reads them when it is made.
        PLInstallPlatformHooks();
        PLInstallTextureHooks();
        for (int i = 0; i < 3; ++i)
        {
            m_Saved[i] = PLGetExtensionFunction(kScanKeys[i]);
            PLSetExtensionFunction(kScanKeys[i], kScanStandIns[i]);
        }
        ImageTargets::ScanLineVisualiser::setTextureFunctions(&MakeScanTexture, &DropScanTexture);
    }
    void TearDown() override
    {
        for (ARCameraFrame_* frame : kept)
            PLCameraReleaseFrame(frame);
        if (handle != 0)
            PLCameraClose(handle);
        CTargetFinderOnChain::TearDown();
        EXPECT_EQ(g_ScanTextures, 0);
        EXPECT_EQ(arRenderingTextureDestroyAll(), 0);
        ImageTargets::ScanLineVisualiser::setTextureFunctions(nullptr, nullptr);
        for (int i = 0; i < 3; ++i)
            PLSetExtensionFunction(kScanKeys[i], m_Saved[i]);
        const PLPlatformContext none = {nullptr, kPLRenderingNone};
        PLSetPlatformContext(&none);
        PLGetLastError();
    }
    static void Keep(ARCameraFrame_* frame, void* data)
    {
        static_cast<std::vector<ARCameraFrame_*>*>(data)->push_back(frame);
    }
    // A new camera frame in a State, as the state updater makes it; with a
    // tracker result when asked.
    State NextState(bool withResult)
    {
        CameraInfo& camera = CameraOf(handle);
        const size_t before = kept.size();
        camera.CaptureOutputDidOutputSampleBuffer(*camera.captureOutput,
                                                  Sample(640, 480, static_cast<uint8_t>(before + 1)));
        EXPECT_EQ(kept.size(), before + 1);
        SmartPtr<TrackingFrame> input(new TrackingFrame());
        if (kept.size() > before)
            input->setPlatformFrame(kept.back());
        if (withResult)
            input->addResult(SmartPtr<Internal::Result>(new Internal::Result()).get(), nullptr);
        State state;
        state.setCameraInput(input.get());
        Frame frame;
        FrameBody::makeFrame(frame, input.get());
        state.setFrame(frame);
        return state;
    }
    // One frame drawn and the pass ended: the line's quads come in the pass end.
    std::vector<ScanQuad> DrawPass(VideoBackgroundRenderer& background, CameraDeviceImpl* device, bool withResult)
    {
        g_ScanQuads.clear();
        background.draw(device, NextState(withResult));
        background.endPass();
        return g_ScanQuads;
    }

    uintptr_t handle = 0;
    std::vector<ARCameraFrame_*> kept;

private:
    static constexpr const char* kScanKeys[3] = {"arrdtq", "arritq", "arrgrvr"};
    inline static const PLExtensionFunction kScanStandIns[3] = {
        reinterpret_cast<PLExtensionFunction>(&RecordScanQuad),
        reinterpret_cast<PLExtensionFunction>(&PrepareScanQuads),
        reinterpret_cast<PLExtensionFunction>(&UprightSurface)};
    PLExtensionFunction m_Saved[3] = {};
};

// Drawn through the renderer, the line sweeps over the placed background
// only while recognition runs and the frame holds no tracker result.
TEST_F(ScanLineOnTheChain, TheRenderersNotificationsReachTheScanLine)
{
    CameraDeviceImpl* device = CameraDeviceRegistry::instance().deviceForCamera(0);
    ASSERT_NE(device, nullptr);
    VideoBackgroundRenderer background(CameraDeviceRegistry::instance());
    ASSERT_TRUE(background.init(nullptr));
    background.setSurfaceSize(640, 480);
    background.setSurfaceOrientation(kARTextureOrientation0);
    background.setBackgroundConfig(BackgroundConfig{10, 20, 320, 240, 0x10005020}, device);
    orvex::test::TestFramebuffer screen(640, 480);
    ASSERT_TRUE(screen.IsComplete());

    // Not yet initialised: the scan line hears nothing, not even to prepare.
    EXPECT_TRUE(DrawPass(background, device, false).empty());
    EXPECT_EQ(g_ScanTextures, 0);

    ASSERT_EQ(targetFinderStartInit("user-key-4242", "secret-key-9191"), 1);
    ASSERT_EQ(InitStateOnceSettled(), 2);
    EXPECT_TRUE(DrawPass(background, device, false).empty());  // not recognising
    EXPECT_EQ(g_ScanTextures, 2);                               // but prepared

    ASSERT_EQ(targetFinderStartRecognition(), 1);
    const std::vector<ScanQuad> quads = DrawPass(background, device, false);
    ASSERT_EQ(quads.size(), 1u);  // the line; the node has no feature points
    // The viewport is the placement, centred on the surface plus its offset.
    EXPECT_EQ(quads[0].viewport[0], 10 + (640 - 320) / 2);
    EXPECT_EQ(quads[0].viewport[1], 20 + (480 - 240) / 2);
    EXPECT_EQ(quads[0].viewport[2], 320);
    EXPECT_EQ(quads[0].viewport[3], 240);
    EXPECT_EQ(quads[0].size[0], 320.0f);
    EXPECT_EQ(quads[0].size[1], 64.0f);

    EXPECT_TRUE(DrawPass(background, device, true).empty());  // a target is tracked in this frame
    EXPECT_EQ(DrawPass(background, device, false).size(), 1u);

    ASSERT_EQ(targetFinderStop(), 1);
    EXPECT_TRUE(DrawPass(background, device, false).empty());
    background.deinit();
    targetFinderDeinit();
}
}
