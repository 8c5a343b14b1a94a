// The image tracker as an application drives it: the kit started, the
// object tracker made through the C interface, a data set of one drawn
// target loaded and activated, and the stand-in phone's back camera
// capturing frames of the target moving along a known path. The detector
// finds it, the natural-feature tracker follows it, and every frame's state
// read through updateVRIX holds it as tracked at the true pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/Entry/KitStartup.h"
#include "Tracking/Api/Trackables.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Services/RemoteConfig.h"
#include "tests/support/CaptureLens.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/TrackingSequences.h"

namespace
{
using namespace VRIX;
using ImageTargets::ImageTrackerImpl;

constexpr uint32_t kSeed = 57;

class ImageTrackingRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::ResetTrackingApi());
        TrackerRegistry::instance().deinit();
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        frames = std::make_shared<orvex::media::InjectedFrameSource>();
        camera = std::make_shared<orvex::media::CaptureDevice>("Back", orvex::media::CaptureDevicePosition::kBack);
        camera->SetFrameSource(frames);
        orvex::media::SetVideoCaptureDevices({camera});
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());

        drawn.build(kSeed);
        orvex::test::SequenceOptions options;
        options.span = 0.12f;
        sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);
        // The back camera reports the lens the frames are drawn with.
        const orvex::test::WarpCamera& lens = sequence->camera();
        camera->SetCalibration(orvex::test::CaptureLens(lens.width, lens.height, lens.fx, lens.fy, lens.cx, lens.cy));
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::SequenceDatasetTarget(drawn, kSeed));
        written = writer->write(folder.path(""), "set");
    }
    void TearDown() override
    {
        deinitFrameState(&records);
        vrixDeinit();
        orvex::media::SetVideoCaptureDevices({});
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
        orvex::test::ResetTrackingApi();
        ImageTargets::SetTrackerNodeTypes(nullptr);
        ImageTargets::SetDetectorIndexRebuild(nullptr);
        orvex::test::RemoveDataSetKey();
    }

    // Waits for the frame state of the frame just captured.
    bool NextState() { return orvex::test::NextFrameState(records); }

    std::shared_ptr<orvex::media::InjectedFrameSource> frames;
    orvex::media::CaptureDeviceRef camera;
    orvex::test::SequenceTarget drawn;
    std::unique_ptr<orvex::test::TrackingSequence> sequence;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    std::string written;
    capi::FrameState records{};
};

TEST_F(ImageTrackingRoad, TheCamerasFramesOfATargetReachTheFrameStateAsTrackedAtItsPose)
{
    // Started as the application starts it, the camera's use granted.
    setKitStartup(nullptr);
    orvex::media::SetCameraAccessReply(orvex::media::CameraAccessReply::kGrant);
    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(1), 0);
    orvex::media::WaitForCameraAccessAnswers();
    ASSERT_TRUE(isInitialized());
    ASSERT_EQ(trackerManagerInitTracker(7), 1);
    auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().getTracker(ObjectTracker::getClassType()));
    ASSERT_NE(tracker, nullptr);
    auto* set = static_cast<DataSetImpl*>(tracker->createDataSet());
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->load(written.c_str(), 2));
    ASSERT_TRUE(tracker->activateDataSet(set));
    ASSERT_EQ(set->getNumTrackables(), 1);
    const int32_t id = set->getTrackable(0)->getId();

    // The camera opened in its 640 x 480 mode and capturing.
    ASSERT_EQ(cameraDeviceInitCamera(kCameraDefault), 1);
    int32_t mode = -1;
    for (int32_t i = 0; i < cameraDeviceGetNumVideoModes() && mode < 0; ++i)
    {
        capi::VideoModeData data{};
        cameraDeviceGetVideoMode(i, &data);
        mode = data.width == 640 && data.height == 480 ? i : -1;
    }
    ASSERT_GE(mode, 0);
    ASSERT_EQ(cameraDeviceSelectVideoMode(mode), 1);
    initFrameState(&records);
    ASSERT_EQ(cameraDeviceStartCamera(), 1);
    ASSERT_TRUE(tracker->start());

    // The detector works on its own thread: until the target is tracked,
    // each frame's detection ends before the next frame is captured, so the
    // frame it is found in is known.
    CameraTrackingContext* context =
        TrackerRegistry::instance().existingContext(CameraDeviceRegistry::instance().deviceForCamera(0));
    ASSERT_NE(context, nullptr);
    auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(
        context->findTrackerByType(ImageTargets::ImageTrackerBridge::typeId()));
    ASSERT_NE(bridge, nullptr);
    SmartPtr<INode> detectorNode(bridge->tracker()->slotNode(ImageTrackerImpl::kSlotDetector));
    ASSERT_NE(detectorNode, nullptr);
    auto* detector = static_cast<DetectorNFT5*>(detectorNode->node());

    int32_t firstTracked = -1, tracked = 0;
    std::vector<float> errors;
    for (int32_t i = 0; i < sequence->frameCount(); ++i)
    {
        const uint64_t detections = detector->detections();
        frames->Push(orvex::test::SequenceCameraFrame(*sequence, i));
        ASSERT_TRUE(NextState()) << i;
        const capi::TrackableResultData* found = orvex::test::RecordOf(records, id);
        if (found == nullptr)
        {
            EXPECT_LT(firstTracked, 0) << "lost in frame " << i;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (detector->detections() == detections && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            detectorNode->waitUntilIdle();
            continue;
        }
        EXPECT_EQ(found->status, TrackableResult::TRACKED) << i;
        firstTracked = firstTracked < 0 ? i : firstTracked;
        ++tracked;
        float pose[12];
        orvex::test::PoseOfRecord(found->pose, pose);
        errors.push_back(sequence->cornerError(pose, i));
        EXPECT_LT(errors.back(), 4.0f) << i;
    }
    // Found in the first frame, reported from the next one on, in every frame.
    EXPECT_EQ(firstTracked, 1);
    EXPECT_EQ(tracked, sequence->frameCount() - firstTracked);
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 2.0f);

    tracker->stop();
    ASSERT_EQ(cameraDeviceStopCamera(), 1);
    ASSERT_EQ(cameraDeviceDeinitCamera(), 1);
    detectorNode = nullptr;
    ASSERT_TRUE(tracker->deactivateDataSet(set));
    ASSERT_TRUE(tracker->destroyDataSet(set));
    ASSERT_EQ(trackerManagerDeinitTracker(7), 1);
}
}
