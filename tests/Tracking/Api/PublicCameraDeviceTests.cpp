/*
 * Drives a camera device through opening, switching, starting, stopping and closing, over a
 * registry private to the running test. A call on the device goes to the registry's back or front
 * entry and on to that entry's camera node, and the tests check the effect at several of these
 * levels. Trackers, eyewear and diagnostics are shared by the process, so tests undo what they set
 * up there. Order matters: start needs an open camera, while trackers are created and destroyed
 * with their camera closed.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>

#include "tests/support/EyewearFixtures.h"
#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TestFolders.h"
#include "tests/support/TrackingFakes.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Services/Diagnostics.h"
#include "tests/support/DiagSession.h"

namespace
{
using namespace VRIX;

// The stand-in phone's back and front cameras, each a camera node of one
// graph, listed in a registry of their own as cameras 0 (back) and 1 (front).
class PublicCameraDevice : public CameraFixture
{
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        graph = orvex::test::MakeTestGraph();
        const CameraDescriptorBlock block;
        back = registry.list(0, block, block, nullptr);
        front = registry.list(1, block, block, nullptr);
        ASSERT_TRUE(registry.setDirection(back, kCameraDirectionBack));
        ASSERT_TRUE(registry.setDirection(front, kCameraDirectionFront));
        back->setCameraNode(MakeNode("back", 0));
        front->setCameraNode(MakeNode("front", 1));
    }
    void TearDown() override
    {
        // Cameras are closed first because backNode and frontNode are plain pointers, valid only
        // while held keeps the nodes alive. The null check covers a SetUp that stopped before both
        // nodes were made.
        for (Camera* node : {backNode, frontNode})
            if (node != nullptr && node->cameraHandle() != 0)
                node->closeCamera();
        graph->tearDown();
        held[0].reset();
        held[1].reset();
        graph.reset();
        delete back;
        delete front;
        orvex::test::ResetTrackingApi();
        CameraFixture::TearDown();
    }
    // Creates a camera node in the graph and configures it from a small XML document, with which
    // choosing the phone's camera. The node goes into held[slot] and the returned pointer is only
    // borrowed from it, so callers must not delete it.
    Camera* MakeNode(const char* which, int slot)
    {
        INode* node = graph->createNode("Camera", nullptr);
        EXPECT_NE(node, nullptr);
        held[slot] = node;
        Camera* camera = TypeCast<Camera>(node->node());
        const std::string xml = std::string("<Node><Config camera='") + which +
                                "' width='640' height='480' format='nv12' framerate='30'/></Node>";
        TiXmlDocument document;
        document.Parse(xml.c_str());
        EXPECT_TRUE(camera->configure(document.RootElement()));
        (slot == 0 ? backNode : frontNode) = camera;
        return camera;
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> held[2];
    Camera* backNode = nullptr;
    Camera* frontNode = nullptr;
    CameraDeviceRegistry registry;
    CameraDeviceImpl* back = nullptr;
    CameraDeviceImpl* front = nullptr;
};

// The index follows the direction asked for, not the registry's entry: -2 is no camera, -1 the
// default, 0 back and 1 front. The default therefore reads -1 although it opens the back camera.
TEST_F(PublicCameraDevice, DirectionsOpenTheirCamerasAndDeinitRemembersTheLast)
{
    CameraDevice device(registry);
    EXPECT_EQ(device.getCurrentCamera(), back);  // nothing open: the default camera
    EXPECT_FALSE(device.init(3));
    EXPECT_EQ(device.currentIndex(), -2);
    EXPECT_TRUE(device.deinit());  // no camera

    ASSERT_TRUE(device.init(kCameraDefault));
    EXPECT_EQ(device.currentIndex(), -1);
    EXPECT_EQ(device.getCurrentCamera(), back);
    EXPECT_TRUE(back->isInitialised());
    const VideoMode mode = device.getSelectedVideoMode();
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.height, 480);
    EXPECT_EQ(mode.framerate, 30.0f);

    // The same direction again: nothing is reset.
    const PublicCameraCalibration* view = &device.getCameraCalibration();
    ASSERT_TRUE(device.start());
    // Capture is started before the repeated init so that a hidden close and reopen would show,
    // either as a stopped camera or as a different calibration view.
    ASSERT_TRUE(device.init(kCameraDefault));
    EXPECT_EQ(&device.getCameraCalibration(), view);
    EXPECT_TRUE(back->isStarted());

    // Front while the back camera runs: the back one is stopped and closed.
    ASSERT_TRUE(device.init(kCameraFront));
    EXPECT_FALSE(back->isStarted());
    EXPECT_FALSE(back->isInitialised());
    EXPECT_TRUE(front->isInitialised());
    // The switch itself closes the default camera and remembers it as -1, without a deinit in
    // between.
    EXPECT_EQ(device.lastIndex(), -1);
    EXPECT_EQ(device.currentIndex(), 1);
    EXPECT_EQ(device.getCameraCalibration().deviceCalibration(), &front->calibration());

    EXPECT_TRUE(device.deinit());
    EXPECT_FALSE(front->isInitialised());
    EXPECT_EQ(device.lastIndex(), 1);
    EXPECT_EQ(device.getCurrentCamera(), front);  // closed, still named
    // The remembered camera only answers getCurrentCamera(); listing modes and starting need one
    // that is open.
    EXPECT_EQ(device.getNumVideoModes(), 0);
    EXPECT_FALSE(device.start());
}

TEST_F(PublicCameraDevice, ASwitchMovesTheTrackersOfTheCameraOpenBefore)
{
    CameraDevice device(registry);
    TrackerRegistry& trackers = TrackerRegistry::instance();
    // Trackers change only while their camera is not initialised.
    Internal::Tracker* tracker = trackers.createTracker("MarkerTracker", back);
    ASSERT_NE(tracker, nullptr);
    ASSERT_TRUE(device.init(kCameraBack));
    // The back camera is open now, so even adding a tracker of another type is refused.
    EXPECT_EQ(trackers.createTracker("TextTracker", back), nullptr);
    {
        // The application is told why.
        orvex::test::KitLogCapture log;
        EXPECT_FALSE(trackers.destroyTracker(tracker));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].text.find("Failed to deinitialize the tracker because its camera is initialized"),
                  std::string::npos);
    }
    ASSERT_TRUE(device.deinit());
    ASSERT_TRUE(device.init(kCameraFront));
    // The move happens although the back camera was closed first: init compares the new camera
    // with the remembered one, so a deinit in between does not leave trackers behind.
    EXPECT_EQ(trackers.cameraOf(tracker), front);

    // Into a camera that already holds a pair of its own: refused, but the
    // new camera stays recorded as the open one until deinit.
    Internal::Tracker* other = trackers.createTracker("MarkerTracker", back);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(device.deinit());
    EXPECT_FALSE(device.init(kCameraBack));
    EXPECT_EQ(device.currentIndex(), 0);
    // A refused move leaves the tracker where it was, and the back camera is never initialised
    // despite being recorded as current.
    EXPECT_EQ(trackers.cameraOf(tracker), front);
    EXPECT_FALSE(back->isInitialised());
    EXPECT_TRUE(device.deinit());
    EXPECT_TRUE(trackers.destroyTracker(tracker));
    EXPECT_TRUE(trackers.destroyTracker(other));

    // A camera without a node cannot be initialised.
    back->setCameraNode(nullptr);
    EXPECT_FALSE(device.init(kCameraBack));
    EXPECT_TRUE(device.deinit());
}

TEST_F(PublicCameraDevice, StartRecordsTheCameraAndStopGoesWithTheSensors)
{
    orvex::test::DiagSession diagnostics(orvex::test::DiagSession::Roomy(), false);
    ASSERT_TRUE(diagnostics.started());
    CameraDevice device(registry);
    EXPECT_FALSE(device.stop());  // no camera: nothing recorded
    ASSERT_TRUE(device.init(kCameraFront));
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(front->isStarted());
    EXPECT_EQ(PLCameraGetStatus(frontNode->cameraHandle()), kARCameraStatusCapturing);
    EXPECT_TRUE(device.stop());
    EXPECT_FALSE(front->isStarted());
    EXPECT_TRUE(device.deinit());
    const KitVector<DiagRecord> records = GetDiagRecorder().records();
    std::vector<int32_t> ids;
    for (const DiagRecord& record : records)
        ids.push_back(record.id);
    // Comparing the whole list shows that the refused stop, init and deinit add nothing: one start
    // and one stop leave just 19 and then 20.
    ASSERT_EQ(ids, (std::vector<int32_t>{19, 20}));
    const DiagRecord& started = records[0];
    ASSERT_EQ(started.values.size(), 5u);
    EXPECT_EQ(started.values[0].value, 1);  // a front camera
    EXPECT_EQ(started.values[1].value, 640);
    EXPECT_EQ(started.values[2].value, 480);
    // The capture's own mode: NV12 (its code's low byte), no format index (-1 as a byte).
    EXPECT_EQ(started.values[3].value, 0x07);
    EXPECT_EQ(started.values[4].value, 255);
}

// Opens are counted across the test: eyewear init makes the first, and the two camera starts make
// the second and third. Stereo is requested once, yet the second start turns it on again, so the
// request outlives a stop.
TEST_F(PublicCameraDevice, EyewearStereoAndItsSensorFollowTheCamera)
{
    CameraDevice device(registry);
    ASSERT_TRUE(device.init(kCameraBack));
    orvex::test::EyewearPlatformStandIn platform(1);
    EyewearSubsystem& eyewear = EyewearSubsystem::instance();
    ASSERT_EQ(eyewear.init(orvex::test::EyewearDeviceProfile(2, false).get()), 1);
    ASSERT_EQ(platform.opens(), 1);
    ASSERT_TRUE(device.start());
    EXPECT_EQ(platform.opens(), 2);
    ASSERT_TRUE(eyewear.setStereo(true));
    EXPECT_TRUE(device.stop());
    EXPECT_EQ(platform.closes(), 1);
    EXPECT_FALSE(eyewear.isStereoEnabled());  // off while the camera is stopped
    ASSERT_TRUE(device.start());
    EXPECT_TRUE(eyewear.isStereoEnabled());
    EXPECT_EQ(platform.opens(), 3);
    EXPECT_TRUE(device.stop());
    EXPECT_TRUE(device.deinit());
    // The subsystem outlives this test, so its test device is cleared for the tests that run
    // later.
    eyewear.setTestDevice(nullptr);
}

TEST_F(PublicCameraDevice, ModesCalibrationTorchAndFocus)
{
    CameraDevice device(registry);
    {
        orvex::test::KitLogCapture log;
        const PublicCameraCalibration& empty = device.getCameraCalibration();
        EXPECT_EQ(&empty, &PublicCameraCalibration::empty());
        EXPECT_EQ(empty.getFocalLength().data[0], 0.0f);
        ASSERT_EQ(log.Lines().size(), 1u);
        const std::string text = log.Lines()[0].text;
        const std::string expected =
            ": CameraDevice::getCameraCalibration(): Failed to get camera calibration because the camera is not "
            "initialized.";
        // A shorter text would make the unsigned difference below wrap around and substr throw.
        // Only the tail is compared, which leaves room for whatever the log puts in front.
        ASSERT_GE(text.size(), expected.size());
        EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    }
    EXPECT_FALSE(device.selectVideoMode(0));
    EXPECT_FALSE(device.setFlashTorchMode(true));
    EXPECT_FALSE(device.setFocusMode(2));

    ASSERT_TRUE(device.init(kCameraBack));
    // The calibration is 320 wide while the capture mode is 640, so one size cannot stand in for
    // the other.
    EXPECT_EQ(device.getCameraCalibration().getSize().data[0], 320.0f);
    ASSERT_EQ(device.getNumVideoModes(), 1);
    EXPECT_EQ(device.getVideoMode(0).width, 640);
    EXPECT_EQ(device.getVideoMode(-1).width, 640);  // the default mode
    EXPECT_EQ(device.getVideoMode(1).width, 0);
    // Here -1 means that no mode was chosen; getSelectedVideoMode() still resolves it to the
    // default mode's real size.
    EXPECT_EQ(device.selectedModeIndex(), -1);
    EXPECT_FALSE(device.selectVideoMode(1));  // refused: the selection stays
    EXPECT_EQ(device.selectedModeIndex(), -1);
    EXPECT_EQ(device.getSelectedVideoMode().width, 640);
    EXPECT_TRUE(device.selectVideoMode(0));
    EXPECT_EQ(device.selectedModeIndex(), 0);
    EXPECT_EQ(device.getSelectedVideoMode().height, 480);

    for (int32_t mode : {-1, 5})
        EXPECT_FALSE(device.setFocusMode(mode)) << mode;
    EXPECT_EQ(device.setFocusMode(0), back->cameraNode()->findInterface<ICamera>()->setFocusMode(0));
    EXPECT_EQ(device.setFlashTorchMode(true), back->cameraNode()->findInterface<ICamera>()->setTorch(true));
    EXPECT_TRUE(device.deinit());
}

TEST_F(PublicCameraDevice, RecordingAndFrameFormats)
{
    CameraDevice device(registry);
    EXPECT_FALSE(device.startRecording());  // no camera
    EXPECT_FALSE(device.stopRecording());
    ASSERT_TRUE(device.init(kCameraBack));
    orvex::test::SetUpTestFolders();
    EXPECT_FALSE(device.setRecordingFolder(nullptr));
    ASSERT_TRUE(device.setRecordingFolder(orvex::test::TestPath("camera-rec").c_str()));
    EXPECT_TRUE(device.stopRecording());  // not recording: at once
    ASSERT_TRUE(device.startRecording());
    EXPECT_TRUE(backNode->isRecording());
    EXPECT_TRUE(device.startRecording());  // already: at once
    EXPECT_TRUE(device.stopRecording());
    EXPECT_FALSE(backNode->isRecording());

    // Aligned formats go to the camera's copies, once each; a frame format
    // becomes an output of the camera's size, and off changes nothing.
    EXPECT_TRUE(back->setAlignedFrameFormat(0x10001107, true));
    EXPECT_TRUE(back->setAlignedFrameFormat(0x10001107, true));
    ASSERT_EQ(backNode->copyFormats().size(), 1u);
    // The format was switched on twice, yet a single off removes it: requests are not counted.
    EXPECT_TRUE(back->setAlignedFrameFormat(0x10001107, false));
    EXPECT_TRUE(backNode->copyFormats().empty());
    // The camera may already have outputs from its configuration, so the new one is looked up at
    // the old count.
    const uint64_t outputs = backNode->outputFormats().size();
    EXPECT_TRUE(back->setFrameFormat(kPixelFormatRGB888, true));
    ASSERT_EQ(backNode->outputFormats().size(), outputs + 1);
    EXPECT_EQ(backNode->outputFormats()[outputs].format, uint32_t(kPixelFormatRGB888));
    EXPECT_EQ(backNode->outputFormats()[outputs].width, 640);
    EXPECT_TRUE(back->setFrameFormat(kPixelFormatRGB888, false));
    EXPECT_EQ(backNode->outputFormats().size(), outputs + 1);
    EXPECT_EQ(back->getSelectedVideoMode(), backNode->findInterface<ICamera>()->getSelectedVideoMode());
    EXPECT_TRUE(device.deinit());
    // The process device over the process registry has no camera.
    EXPECT_FALSE(setFrameFormat(2, true));
}

TEST(PublicCameraDeviceInstance, OneDeviceOverTheProcessRegistry)
{
    EXPECT_EQ(&CameraDevice::getInstance(), &CameraDevice::getInstance());
    // The other tests build devices of their own, so the process one still reports that no camera
    // was opened.
    EXPECT_EQ(CameraDevice::getInstance().currentIndex(), -2);
}
}
