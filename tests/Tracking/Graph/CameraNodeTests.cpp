/*
 * Drives a graph's camera node from XML configuration to published attributes, with sample buffers
 * handed to the capture delegate in place of a live camera. The fixture owns the graph and a
 * reference to the node; a test configures the node, links it as a source, delivers frames and
 * reads the results from the graph's attribute store. Configuration comes before the link, since
 * it opens the camera whose handle the later steps look up. Frame reference counts in the camera's
 * record show whether a published view still holds a frame. The delay tests skip the delegate and
 * call the node's frame entry point with hand-made frames.
 */
#include <gtest/gtest.h>

#include <limits>

#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/KitCameraFixture.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/TestFolders.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/CameraRecording.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/PlatformImageFiles.h"
#include "Tracking/Services/ServiceHooks.h"

namespace
{
using namespace VRIX;

// A camera node of a graph on the stand-in's back camera; frames are handed
// to the camera's capture delegate on the test's thread.
class CameraNodeTest : public CameraFixture
{
protected:
    // The base fixture goes first because it sets up the camera platform the node will open. A
    // failed ASSERT leaves this method early with camera still null, which TearDown allows for.
    void SetUp() override
    {
        CameraFixture::SetUp();
        graph = orvex::test::MakeTestGraph();
        INode* node = graph->createNode("Camera", nullptr);
        ASSERT_NE(node, nullptr);
        node->setInstanceName("cam");
        held = node;
        camera = TypeCast<Camera>(node->node());
        ASSERT_NE(camera, nullptr);
    }
    // The order matters: the camera is closed while the node still exists, then the graph is torn
    // down, then the last node reference and the graph go, and the platform fixture comes last. A
    // handle of 0 means no camera is open, so a test that closed it itself is not closed twice.
    void TearDown() override
    {
        if (camera != nullptr && camera->cameraHandle() != 0)
            camera->closeCamera();
        graph->tearDown();
        held.reset();
        graph.reset();
        CameraFixture::TearDown();
    }
    // The document dies on return, so the node has to take over the values it needs during
    // configure. Text that holds no element gives a null root.
    bool Configure(const char* xml)
    {
        TiXmlDocument document;
        document.Parse(xml);
        return camera->configure(document.RootElement());
    }
    // Opens the source link and marks the camera capturing.
    VRIX::CameraInfo& Run()
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(graph->addSource(camera->sourceInterface()));
        VRIX::CameraInfo& info = CameraOf(camera->cameraHandle());
        // The status is stored directly, so frames can be delivered without a capture session
        // having been started.
        info.status.store(kARCameraStatusCapturing);
        return info;
    }
    // The seed feeds the pixel pattern, so a test can recompute an expected byte with the same
    // seed. The delegate runs inside this call, and the results can be read as soon as it returns.
    void Deliver(VRIX::CameraInfo& info, int width = 640, int height = 480, uint8_t seed = 0)
    {
        info.CaptureOutputDidOutputSampleBuffer(*info.captureOutput, Sample(width, height, seed));
    }
    // The returned pointers own nothing, and the list passed in is released on return. They stay
    // valid only while the store still holds the attributes, so read them before clearing it.
    std::vector<AttributeImage*> Images(SmartPtr<AttributeList> list)
    {
        std::vector<AttributeImage*> images;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* image = TypeCast<AttributeImage>(list->at(i)))
                images.push_back(image);
        return images;
    }

    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> held;  // the graph holds only the nodes its sources reach
    // Borrowed from the node that held keeps alive; it must not be used once held is reset.
    Camera* camera = nullptr;
    // Hand-made frames outlive the node, which hands back what it still queues.
    std::vector<ARCameraFrame_> frames;
};

// Two of the four output formats survive: the RGBA entry and the one whose size lacks a height are
// dropped without failing the configuration. The frame rate is deliberately no number.
const char kConfig[] = R"(<Node><Config width="640" height="480" format="nv12" framerate="abc">
    <OutputFormat size="640 480" format="grayscale"/>
    <OutputFormat size="320 240" format="rgb565"/>
    <OutputFormat size="320 240" format="RGBA"/>
    <OutputFormat size="320" format="grayscale"/>
  </Config></Node>)";

TEST_F(CameraNodeTest, ConfigurationAndOutputs)
{
    ASSERT_TRUE(Configure(kConfig));
    // Kept aside because closing resets the node's own handle to 0, and the last check asks the
    // platform about this one.
    const uintptr_t handle = camera->cameraHandle();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(PLCameraHasCallback(handle, &Camera::FrameCallback));
    PLCaptureMode mode = {};
    ASSERT_EQ(PLCameraGetCaptureMode(handle, &mode), 0);
    EXPECT_EQ(mode.frameRate, 30.0f);  // "abc" reads as 30
    EXPECT_EQ(mode.format, kPixelFormatNV12);
    // The grey and the RGB565 outputs, in the order of the XML.
    ASSERT_EQ(camera->outputFormats().size(), 2u);
    EXPECT_EQ(camera->outputFormats()[1].width, 320);
    EXPECT_EQ(camera->outputFormats()[1].format, kPixelFormatRGB565);

    // Missing sizes fail; without a profile one video mode; selecting any
    // index sets the fallback mode and keeps the index.
    EXPECT_FALSE(Configure("<Node><Config height='480'/></Node>"));
    EXPECT_FALSE(Configure("<Node/>"));
    ICamera* control = camera->findInterface<ICamera>();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getNumVideoModes(), 1);
    EXPECT_EQ(control->getVideoMode(0).width, 640);
    EXPECT_TRUE(control->selectVideoMode(5));
    EXPECT_EQ(control->getSelectedVideoMode(), 5);
    EXPECT_FALSE(control->setFocusMode(5));
    // Setting a flag that is already set succeeds, and so does clearing flag 8, which was not set
    // here.
    EXPECT_TRUE(control->setCaptureFlag(7, true));
    EXPECT_TRUE(control->setCaptureFlag(7, true));
    EXPECT_TRUE(control->setCaptureFlag(7, false));
    EXPECT_TRUE(control->setCaptureFlag(8, false));
    EXPECT_TRUE(control->setFrameDelay(0.25f));
    // Seconds become nanoseconds: 0.25 x 1,000,000,000.
    EXPECT_EQ(camera->delay(), 250000000);
    EXPECT_TRUE(control->startCapture());
    EXPECT_TRUE(control->isFocusModeSupported(2));
    EXPECT_FALSE(control->isFocusModeSupported(0));
    EXPECT_TRUE(control->stopCapture());
    IImageSequence* sequence = camera->findInterface<IImageSequence>();
    ASSERT_NE(sequence, nullptr);
    // Closing through the sequence interface closes the camera underneath: the node forgets the
    // handle and the platform reports the old one as closed.
    EXPECT_TRUE(sequence->close());
    EXPECT_EQ(camera->cameraHandle(), 0u);
    EXPECT_EQ(PLCameraGetStatus(handle), kARCameraStatusClosed);
}

// With a device profile the video modes are the profile's modes for the
// camera, and the focus and torch capabilities need the camera's features
// too.
TEST_F(CameraNodeTest, VideoModesAndCapabilitiesFollowTheProfile)
{
    InstallServiceHooks();
    SmartPtr<DeviceProfile> data(new DeviceProfile());
    SmartPtr<CameraDescription> back(new CameraDescription());
    back->directions.add(kProfileDirectionDefault);  // the camera the configuration opens
    // Neither torch nor normal focus is included at first; both are added further down to show
    // that the profile was what held them back.
    back->featureFlags = kCameraFeatureBase | kCameraFeatureContinuousAutofocus;
    struct Mode
    {
        int32_t width, height;
        uint32_t format;
        float rate;
        int32_t optimisation;
        const char* preset;
    } modes[] = {{640, 480, kPixelFormatNV12, 30, kModeDefault, "AVCaptureSessionPreset640x480"},
                 {1280, 720, kPixelFormatNV12, 24, kModeOptimizeQuality, "AVCaptureSessionPreset1280x720"},
                 {320, 240, kPixelFormatNV21, 15, kModeOptimizeSpeed, "AVCaptureSessionPresetNone"}};
    // One performance set per mode, plus a calibration of the same size on the camera. All of them
    // name the default direction, so they end up as the modes of one camera.
    for (const Mode& m : modes)
    {
        SmartPtr<PerformanceSet> set(new PerformanceSet());
        set->modes.add(m.optimisation);
        set->cameras.add(kProfileDirectionDefault);
        set->captureWidth = set->detectionWidth = set->trackingWidth = m.width;
        set->captureHeight = set->detectionHeight = set->trackingHeight = m.height;
        set->pixelFormat = m.format;
        set->frameRate = m.rate;
        set->preset = m.preset;
        data->performanceSets.pushBack(set);
        CameraCalibrationEntry calibration;
        calibration.width = m.width;
        calibration.height = m.height;
        back->calibrations.pushBack(calibration);
    }
    data->cameras.pushBack(back);
    SmartPtr<DeviceProfileView> provider(new DeviceProfileView(data.get(), KitString("Default"), 0));
    ICamera* control = camera->findInterface<ICamera>();
    // The profile is handed over before Configure, so the node already has it when it opens the
    // camera.
    ASSERT_TRUE(control->setCameraProfile(provider.get()));
    orvex::ui::DeviceSettings phone;
    phone.model = "iPhone5,1";  // a size-table row with 1280 x 720
    orvex::ui::SetDeviceSettings(phone);
    ASSERT_TRUE(Configure(kConfig));

    EXPECT_EQ(control->getNumVideoModes(), 3);
    const VideoModeInfo second = control->getVideoMode(1);
    EXPECT_EQ(second.width, 1280);
    EXPECT_EQ(second.height, 720);
    EXPECT_EQ(second.frameRate, 24.0f);
    // Modes run from 0 to 2; one past the end gives an entry of width 0 rather than an error.
    EXPECT_EQ(control->getVideoMode(3).width, 0);
    ASSERT_TRUE(control->selectVideoMode(1));
    EXPECT_EQ(control->getSelectedVideoMode(), 1);
    // The selection made through the camera is visible in the mode set fetched from the profile
    // view, so both sides share one state.
    const SmartPtr<CameraModeSet> set = provider->getCameraModeSetByIndex(0);
    ASSERT_TRUE(set);
    int32_t deviceType = 0, selected = 0;
    set->selection(deviceType, selected);
    EXPECT_EQ(selected, 1);
    // The platform is asked as well, since a selection recorded only in the profile would leave
    // the camera at its old size.
    PLCaptureMode mode = {};
    ASSERT_EQ(PLCameraGetCaptureMode(camera->cameraHandle(), &mode), 0);
    EXPECT_EQ(mode.width, 1280);
    EXPECT_EQ(mode.height, 720);
    // A preset the platform refuses, or an index past the entry: the selection stays.
    EXPECT_FALSE(control->selectVideoMode(2));
    EXPECT_FALSE(control->selectVideoMode(3));
    EXPECT_EQ(control->getSelectedVideoMode(), 1);
    set->selection(deviceType, selected);
    EXPECT_EQ(selected, 1);

    // The device has a torch and every focus mode; the profile offers only
    // continuous focus, which is not enough to set focus at all.
    m_Back->SetHasTorch(true);
    ASSERT_TRUE(control->startCapture());
    EXPECT_FALSE(control->setTorch(true));
    EXPECT_FALSE(control->setFocusMode(2));
    EXPECT_FALSE(control->isFocusModeSupported(2));
    // The test edits the description the profile already holds, then has the node work out its
    // capabilities again. The flags are or-ed in, so continuous autofocus stays available.
    back->featureFlags |= static_cast<uint32_t>(kPLTorchOn) | static_cast<uint32_t>(kPLFocusNormal);
    ASSERT_TRUE(control->refreshCapabilities());
    EXPECT_TRUE(control->setTorch(true));
    EXPECT_TRUE(control->setFocusMode(0));
    EXPECT_TRUE(control->setFocusMode(2));
    EXPECT_FALSE(control->setFocusMode(1));  // trigger-auto is not the profile's
    EXPECT_TRUE(control->isFocusModeSupported(2));
    EXPECT_TRUE(control->stopCapture());
}

TEST_F(CameraNodeTest, FramesArePublishedAsViewsWithTheirFrame)
{
    ASSERT_TRUE(Configure(kConfig));
    VRIX::CameraInfo& info = Run();
    Deliver(info, 640, 480, 3);
    EXPECT_EQ(camera->frameCounter(), 1u);

    // This list hides the fixture's member of the same name. It holds references to the
    // attributes, which matters for the release check at the end.
    SmartPtr<AttributeList> frames = graph->store().queryByType(AttributeCameraFrame::typeId());
    ASSERT_EQ(frames->size(), 1u);
    auto* frame = TypeCast<AttributeCameraFrame>(frames->at(0));
    EXPECT_TRUE(frame->name().equals("camera-image"));
    EXPECT_TRUE(frame->source().equals("cam"));
    ASSERT_TRUE(frame->frame);
    const ARCameraFrame_* record = frame->frame->frame();
    // The attribute carries the capture timestamp of the platform frame, in nanoseconds, not the
    // time of publishing.
    EXPECT_EQ(frame->dataTime().toNanoseconds(), record->timestamp);

    const std::vector<AttributeImage*> images = Images(graph->store().queryByType(AttributeImage::typeId()));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->parent(), frame);
    EXPECT_EQ(images[1]->parent(), frame);
    EXPECT_TRUE(images[0]->name().equals("camera-image"));
    // No copy: the image views the frame's pixels.
    EXPECT_EQ(images[0]->getImage()->pixels(), record->images[0]->pixels);
    EXPECT_EQ(images[0]->getImage()->pixels()[5], orvex::test::KitLuma(5, 0, 3));
    EXPECT_EQ(images[1]->getImage()->format(), kPixelFormatRGB565);
    // The node marks an output as used when it published a view for it; the copy in the next test
    // leaves the mark unset.
    EXPECT_TRUE(camera->outputFormats()[0].used);
    EXPECT_TRUE(camera->outputFormats()[1].used);
    // One reference covers the frame attribute and both images together, not one for each.
    EXPECT_EQ(info.frameInfoArray[0]->refCount, 1);

    // Once the store and the lists let go, the frame goes back to the camera.
    frames.reset();
    graph->store().clear();
    EXPECT_EQ(info.frameInfoArray[0]->refCount, 0);
}

TEST_F(CameraNodeTest, CopiesRotationAndUnpublishedFrames)
{
    ASSERT_TRUE(Configure(R"(<Node><Config width="640" height="480" format="nv12" rotate="180">
        <OutputFormat size="640 480" format="grayscale"/>
        <OutputFormat size="640 480" format="nv12"/></Config></Node>)"));
    EXPECT_TRUE(camera->rotate180());
    // Copying is asked for grey alone, so the NV12 output of the same frame stays a view and the
    // two can be compared.
    camera->findInterface<ICamera>()->setCopyFormat(kPixelFormatGrayscale, true);
    VRIX::CameraInfo& info = Run();
    Deliver(info, 640, 480, 1);
    const std::vector<AttributeImage*> images = Images(graph->store().queryByType(AttributeImage::typeId()));
    ASSERT_EQ(images.size(), 2u);
    const ARCameraFrame_* record = info.frameInfoArray[0]->frame;
    // The grey image is a pooled copy of the rotated frame; NV12 is left unrotated.
    EXPECT_NE(images[0]->getImage()->pixels(), record->images[0]->pixels);
    // Turned by 180 degrees, the first pixel is the last one of the source: column 639, row 479.
    EXPECT_EQ(images[0]->getImage()->pixels()[0], orvex::test::KitLuma(639, 479, 1));
    // A copy has its own pixels and does not need the frame, so it has no frame attribute as
    // parent.
    EXPECT_EQ(images[0]->parent(), nullptr);
    EXPECT_FALSE(camera->outputFormats()[0].used);
    EXPECT_EQ(images[1]->getImage()->pixels()[0], orvex::test::KitLuma(0, 0, 1));

    // A paused node, or a closed link, hands frames straight back.
    graph->store().clear();
    camera->setPaused(kNodePaused);
    Deliver(info);
    for (const auto& frameInfo : info.frameInfoArray)
        EXPECT_EQ(frameInfo->refCount, 0);
    // Running again, so that the removed source link is the one reason left for the next frame to
    // be handed back.
    camera->setPaused(kNodeRunning);
    graph->removeSource(camera->sourceInterface());
    Deliver(info);
    for (const auto& frameInfo : info.frameInfoArray)
        EXPECT_EQ(frameInfo->refCount, 0);
}

// Every frame of a delay is held back: a delay that is not a number, is
// negative or is longer than a second is refused (its nanoseconds, cast from
// a huge or NaN product, were undefined) and the node keeps its own.
TEST_F(CameraNodeTest, DelaysThatDoNotFitAreRefused)
{
    // A delay out of range does not fail the configuration; the node stays at its initial 0.
    ASSERT_TRUE(Configure(R"(<Node><Config width="640" height="480" format="nv12" delay="1e300"/></Node>)"));
    EXPECT_EQ(camera->delay(), 0);
    ICamera* control = camera->findInterface<ICamera>();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->setFrameDelay(0.5f));
    for (float seconds : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f,
                          -0.01f, 1.5f})
    {
        EXPECT_FALSE(control->setFrameDelay(seconds)) << seconds;
        EXPECT_EQ(camera->delay(), 500000000);
    }
    // The upper limit is inclusive: exactly one second is accepted, while 1.5 was refused above.
    EXPECT_TRUE(control->setFrameDelay(1.0f));
    EXPECT_EQ(camera->delay(), 1000000000);
    // The one-second delay set before outlives closing and configuring again, so it shows that
    // none of these texts replaced it.
    for (const char* text : {"nan", "-1", "inf", "12", "soon"})
    {
        const std::string xml =
            std::string(R"(<Node><Config width="640" height="480" format="nv12" delay=")") + text + "\"/></Node>";
        camera->closeCamera();
        ASSERT_TRUE(Configure(xml.c_str())) << text;
        EXPECT_EQ(camera->delay(), 1000000000) << text;
    }
    camera->closeCamera();
    ASSERT_TRUE(Configure(R"(<Node><Config width="640" height="480" format="nv12" delay="0.2"/></Node>)"));
    EXPECT_EQ(camera->delay(), 200000000);
}

// Frames made by hand: the delay queue works on their timestamps.
TEST_F(CameraNodeTest, DelayQueueDeliversFramesOfTheDelayBefore)
{
    ASSERT_TRUE(Configure(R"(<Node><Config width="640" height="480" format="nv12" delay="0.1"/></Node>)"));
    ASSERT_TRUE(graph->addSource(camera->sourceInterface()));
    // Sized once, before any address is taken: the queue holds pointers to these elements, and
    // growing the vector would move them.
    frames.resize(8);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = ARCameraFrame_{camera->cameraHandle(), static_cast<int32_t>(i),
                                   static_cast<int64_t>(i) * 33000000, 0, nullptr};
    // Frames 0 to 2 span 66 ms, short of the 83.3 ms (100 less 16.7) at which the first may leave.
    for (size_t i = 0; i < 3; ++i)
    {
        camera->onFrame(&frames[i]);
        EXPECT_EQ(camera->frameCounter(), 0u) << i;
    }
    // Frame 3 is 99 ms after frame 0: within 1/60 s of the delay.
    camera->onFrame(&frames[3]);
    EXPECT_EQ(camera->frameCounter(), 1u);
    SmartPtr<AttributeList> published = graph->store().queryByType(AttributeCameraFrame::typeId());
    ASSERT_EQ(published->size(), 1u);
    // What comes out is frame 0 with its own timestamp, not the frame that triggered it; frames 1
    // to 3 remain queued.
    EXPECT_EQ(published->at(0)->dataTime().toNanoseconds(), 0);
    EXPECT_EQ(camera->delayQueueSize(), 3u);
    // Frame 4, at 132 ms, is 99 ms after frame 1, so one goes in and one comes out and the queue
    // keeps its length.
    camera->onFrame(&frames[4]);
    EXPECT_EQ(camera->frameCounter(), 2u);
    EXPECT_EQ(camera->delayQueueSize(), 3u);
    // A flush gives the held frames back: the next frame waits its own delay.
    IImageSequence* sequence = camera->findInterface<IImageSequence>();
    ASSERT_NE(sequence, nullptr);
    ASSERT_TRUE(sequence->flushFrames());
    EXPECT_EQ(camera->delayQueueSize(), 0u);
    // Without the flush, frame 2 at 66 ms would now be 99 ms old and be published; the unchanged
    // counter shows it was dropped.
    camera->onFrame(&frames[5]);
    EXPECT_EQ(camera->frameCounter(), 2u);
    EXPECT_EQ(camera->delayQueueSize(), 1u);
    published.reset();
    graph->store().clear();
}

TEST_F(CameraNodeTest, RecordingWritesFramesAndMetadata)
{
    orvex::test::SetUpTestFolders();
    ASSERT_TRUE(Configure(R"(<Node><Config width="640" height="480" format="nv12">
        <OutputFormat size="640 480" format="nv12"/></Config></Node>)"));
    IRecord* record = camera->findInterface<IRecord>();
    ASSERT_NE(record, nullptr);
    const std::string base = orvex::test::TestPath("rec");
    ASSERT_TRUE(record->setRecordingPath(StoragePath(base.c_str(), kStorageFull)));
    // Recording starts before the source link opens, so the first delivered frame is already part
    // of it.
    ASSERT_TRUE(record->startRecording());
    EXPECT_TRUE(record->isRecording());
    VRIX::CameraInfo& info = Run();
    // Seeds 0, 20 and 40 make the frames distinguishable; the file with index 1 must therefore
    // hold the pattern of seed 20.
    for (uint8_t seed = 0; seed < 3; ++seed)
        Deliver(info, 640, 480, static_cast<uint8_t>(seed * 20));
    // The metadata file is read only after recording has stopped, when the frame count is final.
    ASSERT_TRUE(record->stopRecording());
    EXPECT_FALSE(record->isRecording());

    TiXmlDocument meta((base + "/Camera/MetaInfo.xml").c_str());
    ASSERT_TRUE(meta.LoadFile());
    const TiXmlElement* frameset = meta.RootElement()->FirstChildElement("Frameset");
    ASSERT_NE(frameset, nullptr);
    int count = 0;
    for (const TiXmlElement* f = frameset->FirstChildElement("Frame"); f != nullptr; f = f->NextSiblingElement())
        ++count;
    EXPECT_EQ(count, 3);
    const TiXmlElement* capture = meta.RootElement()->FirstChildElement("CaptureInfo");
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->Attribute("format"), "268439817");
    EXPECT_STREQ(capture->Attribute("numberOfFrames"), "3");
    EXPECT_STREQ(capture->Attribute("width"), "640");

    // NV12 was turned into NV21: pairs swapped.
    const std::string frame1 = base + "/Camera/frame_00001.color.pgm";
    const PLLocatedPath located = {frame1.c_str(), nullptr};
    ARImageBuffer_ image = {};
    ASSERT_EQ(PLLoadImage(&image, &located, kPLImagePGM, 1, 16, 0), 0);
    EXPECT_EQ(image.format, kPixelFormatNV21);
    const uint8_t* bytes = static_cast<const uint8_t*>(image.pixels);
    // The chroma pairs follow the 640 x 480 luma bytes, so the first pair sits at offsets 307200
    // and 307201. NV21 stores Cr before Cb, the reverse of the delivered NV12.
    EXPECT_EQ(bytes[640 * 480], orvex::test::KitCr(0, 0, 20));
    EXPECT_EQ(bytes[640 * 480 + 1], orvex::test::KitCb(0, 0, 20));
    // The loader allocated the pixels and the caller has to give them back with the matching
    // aligned free.
    PLAlignedFree(image.pixels);
    orvex::test::RemoveTestFolders();
}
}
