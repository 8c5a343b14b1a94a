// The kit as an application drives it, each test in a process of its own
// with nothing installed by a test: the stand-in phone has a back camera
// (its frames handed in, its lens calibrated, as a real one's would be) and
// a caches folder, the data-set tool writes a signed data set and puts its
// key in the kit's key folder, the application's bundle ships no device
// profile (but where that road is tested), and everything else goes through the C
// interface: start-up, the object tracker, the data set, the camera, the
// frame states, and shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <json-parser/json.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Reachability.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "tests/support/CloudRecoAnswers.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/DiagLogReader.h"
#include "tests/support/RemoteConfigFixtures.h"
#include "tests/support/StandInPhone.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/MarkerFrames.h"
#include "tests/support/TrackingSequences.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/LoopbackServer/LoopbackHttpServer.h"
#include "tests/support/UsageServiceChecks.h"
#include "tests/support/WaitUntil.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"
#include "Platform/Services/Device.h"

namespace
{
using namespace VRIX::capi;
namespace media = orvex::media;

constexpr int32_t kAbsolute = 2;
constexpr int32_t kImageTargetCode = 1, kObjectTrackerCode = 7, kMarkerTrackerCode = 8;

// A finger over the middle of a marker's lowest side (corners as
// MarkerFrame gives them): a lighter shaded bar up from the image's bottom
// edge, a fifth of the side wide, reaching a tenth of the side past it into
// the marker.
void DrawFinger(orvex::test::GreyFrame& grey, const std::array<double, 8>& corners)
{
    int lowest = 0;
    for (int k = 1; k < 4; ++k)
        if (corners[2 * k + 1] + corners[2 * ((k + 1) % 4) + 1] > corners[2 * lowest + 1] + corners[2 * ((lowest + 1) % 4) + 1])
            lowest = k;
    const double ax = corners[2 * lowest], ay = corners[2 * lowest + 1];
    const double bx = corners[2 * ((lowest + 1) % 4)], by = corners[2 * ((lowest + 1) % 4) + 1];
    const double length = std::hypot(bx - ax, by - ay), mx = (ax + bx) / 2, my = (ay + by) / 2;
    const double half = 0.1 * length, slope = std::fabs(bx - ax) > 1e-9 ? (by - ay) / (bx - ax) : 0;
    for (int32_t x = static_cast<int32_t>(mx - half); x <= static_cast<int32_t>(mx + half); ++x)
    {
        if (x < 0 || x >= grey.width)
            continue;
        const double tip = my + slope * (x - mx) - 0.1 * length;
        // Rounded at the edges of the bar: lighter in its middle.
        const double across = (x - mx) / half;
        const auto shade = static_cast<uint8_t>(200 - 40 * across * across);
        for (int32_t y = std::max(0, static_cast<int32_t>(tip)); y < grey.height; ++y)
            grey.pixels[static_cast<size_t>(y) * static_cast<size_t>(grey.width) + static_cast<size_t>(x)] = shade;
    }
}

// The phone: a caches folder of the process's own and a back camera whose
// frames the test hands in.
class KitRoad : public ::testing::Test
{
protected:
    void SetUp() override { phone.plugIn("kit-road-"); }
    void TearDown() override
    {
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
        orvex::platform::ClearReachabilityOverride();
        phone.unplug();
    }

    // A signed data set of the targets (name and texture; each 1 unit wide)
    // in the caches folder, its key in the kit's key folder; the
    // description's path.
    std::string WriteDataSet(const std::string& name, const std::vector<const orvex::test::SequenceTarget*>& drawn,
                             const std::vector<std::string>& names)
    {
        std::vector<orvex::tools::BuiltTarget> built;
        std::string error;
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            orvex::tools::DataSetImage image;
            image.name = names[i];
            image.width = drawn[i]->width;
            image.height = drawn[i]->height;
            image.grey = drawn[i]->texture;
            image.printedWidth = drawn[i]->size[0];
            built.emplace_back();
            EXPECT_TRUE(orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built.back(), error))
                << error;
        }
        if (signer == nullptr)
            signer = orvex::tools::DataSetSigner::Generate();
        EXPECT_TRUE(orvex::tools::WriteDataSet(root.string(), name, built, orvex::tools::DataSetBuildOptions(), *signer,
                                               error))
            << error;
        const std::vector<uint8_t> key = signer->PublicKeyDer();
        EXPECT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key1.der").string(), key));
        return (root / (name + ".xml")).string();
    }

    // The usage service on the loopback address, named in the kit's
    // settings file with the keys it signs with.
    void StartUsageService(orvex::tools::LoopbackHttpServer& usage)
    {
        ASSERT_TRUE(usage.Start());
        orvex::tools::HttpRoute confirmed = orvex::tools::HttpRoute::Text("{\"result_code\":0}");
        confirmed.headers.push_back({"Content-Type", "application/json"});
        usage.SetRoute("/usage/events", confirmed);
        std::ofstream(root / "VRIX" / "services.cfg") << "usage_server_url = " << usage.URL("/usage/events")
                                                      << "\naccess_key = road-access\nsecret_key = road-secret\n";
    }

    // The events the usage service was sent ("et=kind;ti=name;tt=type;"),
    // each request checked for the settings' keys' signature.
    static std::vector<std::string> UsageEventsHeard(const orvex::tools::LoopbackHttpServer& usage)
    {
        std::vector<std::string> seen;
        for (const orvex::tools::HttpRecordedRequest& request : usage.Requests())
        {
            EXPECT_EQ(request.Header("Authorization"),
                      "ZWS road-access:" + orvex::test::UsageSignature("road-secret", request.Header("Date"),
                                                                       "/usage/events", request.body));
            json_value* body = json_parse(request.body.data(), request.body.size());
            EXPECT_NE(body, nullptr) << request.body;
            if (body == nullptr)
                continue;
            for (unsigned int m = 0; m < body->u.object.length; ++m)
            {
                if (std::string(body->u.object.values[m].name) != "EventList")
                    continue;
                const json_value* list = body->u.object.values[m].value->u.object.values[0].value;
                for (unsigned int e = 0; e < list->u.array.length; ++e)
                {
                    std::string event;
                    const json_value* item = list->u.array.values[e];
                    for (unsigned int f = 0; f < item->u.object.length; ++f)
                    {
                        const std::string key = item->u.object.values[f].name;
                        const json_value* value = item->u.object.values[f].value;
                        if (key == "et" || key == "tt")
                            event += key + "=" + std::to_string(value->u.integer) + ";";
                        else if (key == "ti")
                            event += key + "=" + std::string(value->u.string.ptr, value->u.string.length) + ";";
                    }
                    seen.push_back(event);
                }
            }
            json_value_free(body);
        }
        return seen;
    }

    // The stand-in phone's back camera reports the lens the frames are drawn
    // with.
    media::CaptureCalibration CalibrateCamera(const orvex::test::WarpCamera& frames)
    {
        return phone.calibrate(frames);
    }

    // The camera opened in its first mode and capturing.
    void StartCamera()
    {
        ASSERT_EQ(cameraDeviceInitCamera(0), 1);
        ASSERT_GE(cameraDeviceGetNumVideoModes(), 1);
        VideoModeData mode{};
        cameraDeviceGetVideoMode(0, &mode);
        EXPECT_EQ(mode.width, 640);
        EXPECT_EQ(mode.height, 480);
        ASSERT_EQ(cameraDeviceSelectVideoMode(0), 1);
        ASSERT_EQ(cameraDeviceStartCamera(), 1);
    }

    // The description's data set loaded and activated, the frame states and
    // the camera started; its (one) image target. False when a step failed.
    bool TrackDataSet(const std::string& path, void*& set, ImageTargetData& target)
    {
        set = objectTrackerCreateDataSet();
        if (set == nullptr || dataSetLoad(path.c_str(), kAbsolute, set) != 1 ||
            dataSetGetTrackablesOfType(kImageTargetCode, &target, 1, set) != 1 || objectTrackerActivateDataSet(set) != 1)
            return false;
        initFrameState(&records);
        StartCamera();
        return !::testing::Test::HasFatalFailure();
    }

    // Hands the frame in and waits for its frame state.
    bool NextState(const media::PixelBufferRef& frame)
    {
        frames->Push(frame);
        return orvex::test::NextFrameState(records);
    }
    const TrackableResultData* Result(int32_t id) const { return orvex::test::RecordOf(records, id); }
    // Hands in the frames `frame` makes until the target is in the frame
    // state. The detector works on a thread of its own, so the frames that
    // takes depend on the machine's load: the wait is by time. False when a
    // frame state did not come or the time passed.
    template<class MakeFrame>
    bool FeedUntilFound(int32_t id, MakeFrame&& frame)
    {
        bool fed = true;
        return orvex::test::WaitUntil([&] { return Result(id) != nullptr || !(fed = NextState(frame())); }, 60.0,
                                      std::chrono::microseconds(0)) &&
               fed;
    }

    orvex::test::StandInPhone phone;
    std::filesystem::path& root = phone.root;
    std::shared_ptr<media::InjectedFrameSource>& frames = phone.frames;
    media::CaptureDeviceRef& camera = phone.camera;
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
    FrameState records{};
};

TEST_F(KitRoad, StartLoadTrackAndShutDownThroughTheCInterface)
{
    // The lens the frames are drawn with, as the device reports it.
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SequenceOptions options;
    options.frames = 40;
    options.span = 0.15f;
    const orvex::test::TrackingSequence sequence(drawn, options);
    const std::string path = WriteDataSet("toys", {&drawn}, {"card"});
    const media::CaptureCalibration lens = CalibrateCamera(sequence.camera());
    orvex::tools::LoopbackHttpServer usage;
    StartUsageService(usage);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    // Started again while it runs: success, and the tracker is still there.
    ASSERT_EQ(initVRIXiOS(3), 0);
    EXPECT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 0);  // made already

    // A description naming a target the signed archive lacks is refused.
    orvex::test::SequenceTarget other;
    other.build(58);
    const std::string two = WriteDataSet("two", {&drawn, &other}, {"card", "other"});
    {
        // The description of "two" with "toys"' archive: "other" is not in it.
        std::filesystem::copy_file(root / "toys.dat", root / "mixed.dat");
        std::filesystem::copy_file(two, root / "mixed.xml");
        // The key signed both: the archive verifies, the description does not match it.
        void* mixed = objectTrackerCreateDataSet();
        ASSERT_NE(mixed, nullptr);
        EXPECT_EQ(dataSetLoad((root / "mixed.xml").c_str(), kAbsolute, mixed), 0);
        EXPECT_EQ(dataSetGetNumTrackableType(kImageTargetCode, mixed), 0);
        EXPECT_EQ(objectTrackerDestroyDataSet(mixed), 1);
    }

    void* set = objectTrackerCreateDataSet();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(dataSetLoad(path.c_str(), kAbsolute, set), 1);
    ASSERT_EQ(dataSetGetNumTrackableType(kImageTargetCode, set), 1);
    ImageTargetData target{};
    ASSERT_EQ(dataSetGetTrackablesOfType(kImageTargetCode, &target, 1, set), 1);
    EXPECT_FLOAT_EQ(target.size[0], 1.0f);
    ASSERT_EQ(objectTrackerActivateDataSet(set), 1);

    initFrameState(&records);
    StartCamera();
    // The camera's own lens: the projection is the lens's.
    {
        float p[16];
        getProjectionGL(10, 1000, p, 3);
        EXPECT_NEAR(p[0], 2.0 * lens.focalX / lens.width, 1e-5);
        EXPECT_NEAR(std::fabs(p[5]), 2.0 * lens.focalY / lens.height, 1e-5);
    }
    ASSERT_EQ(objectTrackerStart(), 1);
    // The first view held until the detector has found the card and the
    // tracker follows it.
    const auto firstView = [&] { return orvex::test::SequenceCameraFrame(sequence, 0); };
    ASSERT_TRUE(FeedUntilFound(target.id, firstView));
    const TrackableResultData* found = Result(target.id);
    // Then the whole path, tracked in every frame at its true pose.
    std::vector<float> errors;
    for (int32_t i = 0; i < sequence.frameCount(); ++i)
    {
        ASSERT_TRUE(NextState(orvex::test::SequenceCameraFrame(sequence, i))) << i;
        found = Result(target.id);
        EXPECT_NE(found, nullptr) << "lost in frame " << i;
        if (found == nullptr)
            continue;
        float pose[12];
        orvex::test::PoseOfRecord(found->pose, pose);
        errors.push_back(sequence.cornerError(pose, i));
    }
    // Within a pixel (the card's corners): the kit works with the lens the
    // frames come through.
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 1.0f);

    // The card leaves the view and comes back: within 5 s of its last
    // detection that is no news; after 5 s out of view it is a detection again.
    const std::vector<uint8_t> empty(static_cast<size_t>(lens.width) * lens.height, 128);
    const auto loseCard = [&] {
        for (int32_t i = 0; i < 300 && Result(target.id) != nullptr; ++i)
            if (!NextState(orvex::test::GreyCameraFrame(empty.data(), lens.width, lens.width, lens.height)))
                return false;
        return Result(target.id) == nullptr;
    };
    const auto findCard = [&] { return FeedUntilFound(target.id, firstView); };
    const auto lastSeen = std::chrono::steady_clock::now();
    ASSERT_TRUE(loseCard());
    ASSERT_TRUE(findCard());
    // Otherwise the machine was too slow for this step to show anything.
    EXPECT_LT(std::chrono::steady_clock::now() - lastSeen, std::chrono::seconds(4));
    ASSERT_TRUE(loseCard());
    // Out of view for a while before the pause: a detection the detector was
    // still making of an earlier frame (up to a second on a loaded machine)
    // lands on a grey frame then. Landing after the pause, it would start the
    // tracker on the card's first frame with no detection of its own to
    // report (the stale one came before the loss).
    for (const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < settled;)
        ASSERT_TRUE(NextState(orvex::test::GreyCameraFrame(empty.data(), lens.width, lens.width, lens.height)));
    ASSERT_TRUE(loseCard());
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    ASSERT_TRUE(findCard());

    // The usage service heard of the camera's start and of two detections of
    // the card, in signed requests: the detector's (an image target, type
    // 1); the tracker's within 5 s of each is thinned out.
    for (int i = 0; i < 2000 && UsageEventsHeard(usage).size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A moment more: nothing else is on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> seen = UsageEventsHeard(usage);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"et=1;ti=card;tt=1;", "et=1;ti=card;tt=1;", "et=3;"}));

    // Trackers stay while the camera runs through them.
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 0);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    // The destroyed data set is looked up, not read.
    EXPECT_EQ(dataSetGetNumTrackableType(kImageTargetCode, set), -1);
    EXPECT_EQ(dataSetLoad(path.c_str(), kAbsolute, set), 0);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}

// The camera's own calibration is what the kit tracks with. Nothing is
// installed: no device profile, no database, no configuration; the stand-in
// camera reports its lens (640 x 480, focal length 600, off centre) and the
// card's frames are drawn through it at known poses. The card is placed at
// its true distance (within 0.1%) and its corners within 0.3 pixels. Then a
// profile the application's database gives for the device wins over the
// camera's lens.
TEST_F(KitRoad, TheCamerasOwnLensPlacesTheCardAtItsTrueDistance)
{
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SequenceOptions options;
    options.frames = 30;
    options.span = 0.15f;
    options.camera.fx = options.camera.fy = 600.0f;
    options.camera.cx = 324.0f;
    options.camera.cy = 236.0f;
    const orvex::test::TrackingSequence sequence(drawn, options);
    const std::string path = WriteDataSet("toys", {&drawn}, {"card"});
    const media::CaptureCalibration lens = CalibrateCamera(sequence.camera());

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = nullptr;
    ImageTargetData target{};
    ASSERT_TRUE(TrackDataSet(path, set, target));
    ASSERT_EQ(objectTrackerStart(), 1);
    ASSERT_TRUE(FeedUntilFound(target.id, [&] { return orvex::test::SequenceCameraFrame(sequence, 0); }));
    std::vector<float> distances, errors;
    for (int32_t i = 0; i < sequence.frameCount(); ++i)
    {
        ASSERT_TRUE(NextState(orvex::test::SequenceCameraFrame(sequence, i))) << i;
        const TrackableResultData* found = Result(target.id);
        EXPECT_NE(found, nullptr) << "lost in frame " << i;
        if (found == nullptr)
            continue;
        float pose[12];
        orvex::test::PoseOfRecord(found->pose, pose);
        distances.push_back(pose[11] / sequence.truth(i).m[11]);
        errors.push_back(sequence.cornerError(pose, i));
    }
    ASSERT_FALSE(errors.empty());
    const auto median = [](std::vector<float> values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    EXPECT_NEAR(median(distances), 1.0f, 0.001f);
    EXPECT_LT(median(errors), 0.3f);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    deinitFrameState(&records);
    vrixDeinit();

    // The application ships a profile naming the device with another lens:
    // the next start's camera is projected with the profile's.
    media::CaptureCalibration shipped = lens;
    shipped.focalX = shipped.focalY = 560;
    ASSERT_TRUE(phone.shipDeviceProfiles(shipped));
    ASSERT_EQ(initVRIXiOS(3), 0);
    StartCamera();
    float p[16];
    getProjectionGL(10, 1000, p, 3);
    EXPECT_NEAR(p[0], 2.0 * 560 / lens.width, 1e-5);
    EXPECT_NEAR(std::fabs(p[5]), 2.0 * 560 / lens.height, 1e-5);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    vrixDeinit();
}

// A description's targets must all be in its verified data file, whether
// it is loaded while no camera is registered (a start on a phone whose
// camera is not there) or once the camera runs: one naming only a target
// the archive lacks, and one naming the card and three such targets, load
// nothing; the card's own description loads its one target.
TEST_F(KitRoad, ADescriptionsTargetsMustBeInItsDataFileBeforeAndAfterTheCameraStarts)
{
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    const std::string card = WriteDataSet("toys", {&drawn}, {"card"});
    const auto describe = [&](const std::string& name, const std::vector<std::string>& targets) {
        std::filesystem::copy_file(root / "toys.dat", root / (name + ".dat"));
        std::ofstream xml(root / (name + ".xml"));
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VRIXConfig>\n  <Tracking>\n";
        for (const std::string& target : targets)
            xml << "    <ImageTarget name=\"" << target << "\" size=\"1 0.75\" />\n";
        xml << "  </Tracking>\n</VRIXConfig>\n";
        return (root / (name + ".xml")).string();
    };
    const std::string ghost = describe("ghost", {"ghost"});
    const std::string crowd = describe("crowd", {"card", "ghost1", "ghost2", "ghost3"});

    const auto loaded = [&](const std::string& path) {
        void* set = objectTrackerCreateDataSet();
        EXPECT_NE(set, nullptr);
        const int32_t result = dataSetLoad(path.c_str(), kAbsolute, set);
        const int32_t count = dataSetGetNumTrackableType(kImageTargetCode, set);
        EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
        return result == 1 ? count : -1;
    };
    setPlatFormNative();
    for (int started = 0; started < 2; ++started)
    {
        SCOPED_TRACE(started ? "the camera started" : "no camera registered");
        media::SetVideoCaptureDevices(started ? std::vector<media::CaptureDeviceRef>{camera}
                                              : std::vector<media::CaptureDeviceRef>{});
        ASSERT_EQ(initVRIXiOS(3), 0);
        ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
        if (started)
            StartCamera();
        EXPECT_EQ(loaded(ghost), -1);
        EXPECT_EQ(loaded(crowd), -1);
        EXPECT_EQ(loaded(card), 1);
        if (started)
        {
            EXPECT_EQ(cameraDeviceStopCamera(), 1);
            EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
        }
        EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
        vrixDeinit();
    }
}

// A camera whose lens the platform does not report, and no profile for the
// device: the generated one ("Device Default") gives the camera a focal
// length of 0.930059 x 640 at 640 x 480. The managed side's projection for
// the surface orientation the application set has 2 f / w and 2 f / h on its
// diagonal in landscape, turned a quarter in portrait.
TEST_F(KitRoad, TheProjectionFollowsTheCameraAndTheSurfaceOrientation)
{
    camera->SetCalibrationReported(false);
    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    StartCamera();
    const double focal = 0.930059 * 640;
    float p[16];
    getProjectionGL(10, 1000, p, 3);
    EXPECT_NEAR(p[0], 2 * focal / 640, 1e-5);
    EXPECT_NEAR(std::fabs(p[5]), 2 * focal / 480, 1e-5);
    EXPECT_FLOAT_EQ(p[1], 0.0f);
    setSurfaceOrientationiOS(1);
    getProjectionGL(10, 1000, p, 3);
    EXPECT_NEAR(std::fabs(p[1]), 2 * focal / 640, 1e-5);
    EXPECT_NEAR(std::fabs(p[4]), 2 * focal / 480, 1e-5);
    EXPECT_FLOAT_EQ(p[0], 0.0f);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    vrixDeinit();
}

// A card of soft shading and little texture (gradients, blobs, three flat
// shapes, two lines of text), 45% of the frame wide, the camera panning
// slowly along it over an even ground: found within the first 30 frames,
// then followed.
TEST_F(KitRoad, ASoftCardIsFoundInASlowPanAndFollowed)
{
    constexpr int32_t kCardWidth = 640, kCardHeight = 480;
    const std::vector<uint8_t> card = orvex::test::DrawLowTextureCard(kCardWidth, kCardHeight, 7);
    orvex::tools::DataSetImage image;
    image.name = "toybox";
    image.width = kCardWidth;
    image.height = kCardHeight;
    image.grey = card;
    image.printedWidth = 1.0f;
    orvex::tools::BuiltTarget built;
    std::string error;
    ASSERT_TRUE(orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built, error)) << error;
    signer = orvex::tools::DataSetSigner::Generate();
    ASSERT_TRUE(orvex::tools::WriteDataSet(root.string(), "toys", {built}, orvex::tools::DataSetBuildOptions(),
                                           *signer, error))
        << error;
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key1.der").string(), signer->PublicKeyDer()));
    const orvex::test::WarpCamera lensOfFrames;
    const media::CaptureCalibration lens = CalibrateCamera(lensOfFrames);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = nullptr;
    ImageTargetData target{};
    ASSERT_TRUE(TrackDataSet((root / "toys.xml").string(), set, target));
    // The camera's own lens: the projection is the lens's.
    {
        float p[16];
        getProjectionGL(10, 1000, p, 3);
        EXPECT_NEAR(p[0], 2.0 * lens.focalX / lens.width, 1e-5);
        EXPECT_NEAR(std::fabs(p[5]), 2.0 * lens.focalY / lens.height, 1e-5);
    }
    ASSERT_EQ(objectTrackerStart(), 1);

    const float distance = lensOfFrames.fx / (0.45f * lensOfFrames.width);
    constexpr int32_t kFrames = 90;
    int32_t first = -1, followed = 0;
    for (int32_t i = 0; i < kFrames; ++i)
    {
        const float along = -0.25f + 0.5f * static_cast<float>(i) / kFrames;
        const orvex::test::WarpPose pose = orvex::test::TargetPose(4, 8, distance, along, 0.04f);
        orvex::test::WarpOptions options;
        options.clutter = false;
        options.seed = 100 + static_cast<uint32_t>(i);
        const orvex::test::GreyFrame grey =
            orvex::test::RenderTargets({{&card, kCardWidth, kCardHeight, pose}}, lensOfFrames, options);
        ASSERT_TRUE(NextState(orvex::test::GreyCameraFrame(grey.pixels.data(), 640, 640, 480))) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const TrackableResultData* found = Result(target.id);
        if (found == nullptr)
        {
            EXPECT_LT(first, 0) << "lost in frame " << i;
            continue;
        }
        first = first < 0 ? i : first;
        ++followed;
    }
    ASSERT_GE(first, 0);
    EXPECT_LT(first, 30);
    EXPECT_EQ(followed, kFrames - first);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    vrixDeinit();
}

// The diagnostics of a run as an application's: the configuration server on
// the loopback address answers the analytics the kit keeps for its next
// start; that start logs initialisation, the camera, a found and lost card
// and a pause into tagged log files, and its resume delivers the closed files
// to the diagnostics endpoint, newest first, and deletes them.
TEST_F(KitRoad, TheDiagnosticsLogIsKeptAndDelivered)
{
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SequenceOptions options;
    options.frames = 10;
    const orvex::test::TrackingSequence sequence(drawn, options);
    const std::string path = WriteDataSet("toys", {&drawn}, {"card"});

    orvex::tools::LoopbackHttpServer services;
    ASSERT_TRUE(services.Start());
    services.SetRoute("/config", orvex::tools::HttpRoute::Text(orvex::test::CombinedReceived(
                                     orvex::test::ConfigProfileXml("Other1,1", 2),
                                     "<Analytics version=\"2.0\"><logging_policy MAX_LOG_SIZE=\"1048576\" "
                                     "MEM_BLOCK_SIZE=\"256\" /><upload_policy MIN_UPLOAD_SIZE=\"128\" /></Analytics>")));
    services.SetRoute("/diag", orvex::tools::HttpRoute::Text("", 200));
    const std::vector<uint8_t> cipher = orvex::test::DocumentCipherKey();
    const std::vector<uint8_t> documentKey = orvex::test::DocumentSigner().PublicKeyDer();
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key0.der").string(), documentKey));
    std::ofstream(root / "VRIX" / "services.cfg")
        << "config_server_url = " << services.URL("") << "\nconfig_request_path = /config\n"
        << "diag_server_url = " << services.URL("/diag") << "\ndocument_key = "
        << VRIX::base64Encode(cipher.data(), cipher.size(), true).c_str() << "\n";
    const std::string kit = (root / "VRIX").string() + "/";

    // The first start finds nothing cached: the answer is downloaded in the
    // background and kept.
    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return std::filesystem::exists(kit + "somedata3"); }));
    vrixDeinit();

    // The next start runs with the served analytics (the served profile is
    // another phone's: only its analytics are taken).
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    void* set = nullptr;
    ImageTargetData target{};
    ASSERT_TRUE(TrackDataSet(path, set, target));
    ASSERT_EQ(objectTrackerStart(), 1);
    // Found (first seen: added), lost, found again, lost again.
    const std::vector<uint8_t> empty(static_cast<size_t>(sequence.camera().width) * sequence.camera().height, 128);
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(FeedUntilFound(target.id, [&] { return orvex::test::SequenceCameraFrame(sequence, 0); }));
        for (int32_t i = 0; i < 300 && Result(target.id) != nullptr; ++i)
            ASSERT_TRUE(NextState(orvex::test::GreyCameraFrame(empty.data(), sequence.camera().width,
                                                               sequence.camera().width, sequence.camera().height)));
        ASSERT_EQ(Result(target.id), nullptr);
    }
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    onPause();

    // Every file reads back, its header and block tags verify with key 0, and
    // the run's events are there in order with relative times below 32,768.
    std::vector<int32_t> events;
    const std::vector<std::string> logs = orvex::test::DiagLogFiles(kit);
    ASSERT_FALSE(logs.empty());
    for (const std::string& log : logs)
    {
        const orvex::test::DiagLogFile file = orvex::test::ReadDiagLog(log);
        ASSERT_TRUE(file.parsed) << log;
        EXPECT_EQ(orvex::test::DiagTagOf(file.bytes.data(), file.headerLength - 2, documentKey), file.tag);
        size_t blockStart = file.headerLength, at = file.headerLength;
        for (const orvex::test::DiagLogRecord& record : file.records)
        {
            at += record.bytes.size();
            if (record.id == 4095)
            {
                const size_t covered = at - record.bytes.size() - blockStart;
                EXPECT_EQ(record.numbers[0],
                          orvex::test::DiagTagOf(file.bytes.data() + blockStart, covered, documentKey));
                blockStart = at;
                continue;
            }
            EXPECT_LT(record.relative, 32768u);
            events.push_back(record.id);
        }
    }
    // Both runs' initialisations; after the second one its events in order.
    ASSERT_EQ(std::count(events.begin(), events.end(), 17), 2);
    auto at = std::find(events.rbegin(), events.rend(), 17).base();
    for (int32_t id : {19, 5, 21, 12, 11, 12, 20, 23})
    {
        at = std::find(at, events.end(), id);
        ASSERT_NE(at, events.end()) << "event " << id << " in its place among " << ::testing::PrintToString(events);
    }

    // The resume starts a new file (the current one is past the minimum
    // upload size) and delivers every closed file, newest first, after the
    // start delay; all are deleted after the pass.
    onResume();
    const std::vector<std::string> closed(logs.begin(), logs.end());
    const auto delivered = [&] {
        return std::none_of(closed.begin(), closed.end(), [](const std::string& p) { return std::filesystem::exists(p); });
    };
    for (int i = 0; i < 3000 && !delivered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!delivered())
    {
        for (const auto& request : services.Requests())
            ADD_FAILURE() << "request " << request.target;
        for (const std::string& p : orvex::test::DiagLogFiles(kit))
            ADD_FAILURE() << "file " << p << " of closed " << ::testing::PrintToString(closed);
    }
    ASSERT_TRUE(delivered());
    std::vector<std::string> stamps;
    for (const orvex::tools::HttpRecordedRequest& request : services.Requests())
    {
        if (request.target != "/diag")
            continue;
        stamps.push_back(request.Header("X-Vrix-LogFile-Timestamp"));
        EXPECT_EQ(request.Header("X-Vrix-Sdk-Version"), "4.2.3");
        EXPECT_EQ(request.Header("X-Vrix-Software-Env-Type"), "native");
        EXPECT_TRUE(request.HasHeader("X-Vrix-Device-Model"));
        // Added in order; the platform's requests send the newest header first.
        std::vector<std::string> order;
        for (const auto& header : request.headers)
            if (header.first.rfind("X-Vrix-", 0) == 0)
                order.insert(order.begin(), header.first);
        ASSERT_GE(order.size(), 13u);
        EXPECT_EQ(order.front(), "X-Vrix-Sdk-Version");
        EXPECT_EQ(order[1], "X-Vrix-App-Id");
        EXPECT_EQ(order[order.size() - 2], "X-Vrix-Software-Env-Type");
        EXPECT_EQ(order.back(), "X-Vrix-LogFile-Timestamp");
    }
    std::vector<std::string> expected;
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        expected.push_back(std::filesystem::path(*it).filename().string().substr(5, 10));
    EXPECT_EQ(stamps, expected);
    EXPECT_EQ(orvex::test::DiagLogFiles(kit).size(), 1u);  // the new current file

    EXPECT_EQ(objectTrackerDeactivateDataSet(set), 1);
    EXPECT_EQ(objectTrackerDestroyDataSet(set), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    vrixDeinit();
}
// Cloud recognition as an application uses it. The configuration server on
// the loopback address sends the recognition configuration (received form,
// signed with key 2, encrypted with the settings' key) when the finder first
// asks; the next initialisation reads the cached document, which names the
// recognition service, also on loopback. A still view of a card is queried
// at once; the service's match (metadata signed with key 3, the card's
// JPEG as its tracking image) becomes a search result, the finder makes it a
// target and the tracker follows the card at its true pose. Queried again,
// the tracked card (the same id and timestamp) is no result.
TEST_F(KitRoad, ACloudMatchBecomesATrackedTarget)
{
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    orvex::test::SequenceOptions options;
    options.frames = 30;
    options.span = 0.12f;
    const orvex::test::TrackingSequence sequence(drawn, options);
    CalibrateCamera(sequence.camera());

    // The service's keys: the configuration's signer as key 2, the
    // metadata's as key 3.
    const std::unique_ptr<orvex::tools::DataSetSigner> configSigner = orvex::tools::DataSetSigner::Generate();
    const std::unique_ptr<orvex::tools::DataSetSigner> metadataSigner = orvex::tools::DataSetSigner::Generate();
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key2.der").string(),
                                               configSigner->PublicKeyDer()));
    ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "VRIX" / "keys" / "key3.der").string(),
                                               metadataSigner->PublicKeyDer()));
    const std::vector<uint8_t> recoKey(16, 0x5c);

    // The recognition service: pings answered, every query answered with the
    // card, its tracking image the card's texture as a JPEG.
    orvex::tools::LoopbackHttpServer reco;
    ASSERT_TRUE(reco.Start());
    reco.SetRoute("/api/ping", orvex::tools::HttpRoute::Text("", 200));
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(orvex::ui::EncodeJpeg(drawn.texture.data(), drawn.width, drawn.height,
                                      static_cast<size_t>(drawn.width), 1, 95, jpeg));
    const std::string application = "a toy for the card";
    // A real number, signed as the service writes it ("%.2f").
    char width[32];
    std::snprintf(width, sizeof(width), "%.2f", static_cast<double>(drawn.size[0]));
    const std::string metadata = orvex::test::SignedMetadata(
        orvex::test::TargetMetadata("card", width, 4, std::string(jpeg.begin(), jpeg.end()), &application),
        [&](const std::string& text) {
            return metadataSigner->Sign(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        });
    const std::string answer = R"({"transaction_id":"tx-1","result_code":"Success","results":[{"reco_confidence":92,)"
                               R"("target_record":{"target_id":"card-1","target_timestamp":7,"metadata":)" +
                               orvex::test::JsonQuoted(metadata) + "}}]}";
    orvex::tools::HttpRoute answered = orvex::tools::HttpRoute::Text(answer);
    answered.headers.push_back({"Content-Type", "application/json"});
    reco.SetRoute("/api/query", answered);

    // The configuration server with the document naming that service; a
    // still scene is asked again after a second.
    const std::string xml = "<VRIXRecoConfig version='2.5' timeout='4000'><RecoService base='" + reco.URL("/api/") +
                            "'/><RecoClient><RequestParameters min_period='500' max_period='1000' "
                            "period_increment='1.0'/></RecoClient></VRIXRecoConfig>";
    std::vector<uint8_t> container;
    std::string error;
    ASSERT_TRUE(orvex::tools::EncodeBinaryXml(xml, VRIX::kRecoConfigSchema, container, error)) << error;
    const std::string received = orvex::tools::ReceivedDocument(container, recoKey, *configSigner);
    ASSERT_FALSE(received.empty());
    orvex::tools::LoopbackHttpServer config;
    ASSERT_TRUE(config.Start());
    config.SetRoute("/reco-config", orvex::tools::HttpRoute::Text(received));
    std::ofstream(root / "VRIX" / "services.cfg")
        << "reco_config_url = " << config.URL("/reco-config") << "\nreco_config_key = "
        << VRIX::base64Encode(recoKey.data(), recoKey.size(), true).c_str() << "\n";

    // The phone: an application's bundle, on Wi-Fi.
    orvex::ui::DeviceSettings device = orvex::ui::GetDeviceSettings();
    device.bundleIdentifier = "com.example.toys";
    orvex::ui::SetDeviceSettings(device);
    orvex::platform::SetReachabilityOverride(true, orvex::platform::kReachabilityReachable);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kObjectTrackerCode), 1);
    initFrameState(&records);
    StartCamera();
    ASSERT_EQ(objectTrackerStart(), 1);
    const auto settled = [] {
        int32_t state = targetFinderGetInitState();
        for (int i = 0; i < 10000 && state == 1; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state = targetFinderGetInitState();
        }
        return state;
    };

    // Nothing cached: the finder's request fetches the document, and its
    // initialisation goes on without waiting for it. Whether that
    // initialisation still finds the document in time to ping the service
    // depends on which thread runs first, so only the second one is checked.
    ASSERT_EQ(targetFinderStartInit("road-user", "road-secret"), 1);
    EXPECT_EQ(settled(), 2);
    const std::filesystem::path cached = root / "VRIX" / "somedata8";
    for (int i = 0; i < 1000 && !std::filesystem::exists(cached); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(cached));
    ASSERT_GE(config.RequestCount(), 1u);
    EXPECT_EQ(config.Requests()[0].Header("X-Vrix-Reco-Project-Id"), "road-user");
    EXPECT_EQ(config.Requests()[0].Header("X-Vrix-Reco-Config-Version"), "0.0");
    ASSERT_EQ(targetFinderDeinit(), 1);
    const size_t before = reco.RequestCount();

    // Initialised again, on the cached document: the service is pinged.
    ASSERT_EQ(targetFinderStartInit("road-user", "road-secret"), 1);
    ASSERT_EQ(settled(), 2);
    ASSERT_GT(reco.RequestCount(), before);
    EXPECT_EQ(reco.Requests()[before].target, "/api/ping");
    ASSERT_EQ(targetFinderStartRecognition(), 1);

    const auto queries = [&] {
        std::vector<orvex::tools::HttpRecordedRequest> out;
        for (const orvex::tools::HttpRecordedRequest& request : reco.Requests())
            if (request.target == "/api/query")
                out.push_back(request);
        return out;
    };
    // The still view until the service's match is a result (the service
    // answers on a connection thread: the wait is by time).
    TargetSearchResult result{};
    bool fed = true;
    int32_t taken = -1;
    orvex::test::WaitUntil(
        [&] {
            if (!(fed = NextState(orvex::test::SequenceCameraFrame(sequence, 0))))
                return true;
            TargetFinderState update{-1, -1, -1};
            targetFinderUpdate(&update);
            if (update.resultCount != 1)
                return false;
            taken = targetFinderGetResults(&result, 1);
            return true;
        },
        60.0, std::chrono::milliseconds(10));
    ASSERT_TRUE(fed);
    ASSERT_EQ(taken, 1);
    ASSERT_NE(result.result, nullptr);
    EXPECT_STREQ(result.uniqueTargetId, "card-1");
    EXPECT_STREQ(result.targetName, "card");
    EXPECT_EQ(std::string(result.metaData), application);
    EXPECT_FLOAT_EQ(result.targetSize, drawn.size[0]);
    EXPECT_EQ(result.trackingRating, 4);
    // One query, signed with the secret over what arrived, its token sent.
    const std::vector<orvex::tools::HttpRecordedRequest> first = queries();
    ASSERT_EQ(first.size(), 1u);
    const std::string token = first[0].Header("ZWS-request-token");
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(first[0].Header("Authorization"),
              std::string("ZWS road-user:") +
                  VRIX::signRequest("POST", "multipart/form-data", "/api/query", first[0].Header("Date").c_str(),
                                    reinterpret_cast<const uint8_t*>(first[0].body.data()), first[0].body.size(),
                                    token.c_str(), "road-secret")
                      .c_str());
    // Nothing to leave out yet: no "blacklist" part before "max_result" and "image".
    const size_t imagePart = first[0].body.find("name=\"image\"");
    EXPECT_EQ(first[0].body.find("name=\"blacklist\""), std::string::npos);
    EXPECT_LT(first[0].body.find("name=\"max_result\""), imagePart);
    EXPECT_NE(first[0].body.find("\xFF\xD8", imagePart), std::string::npos);

    // The result made trackable: a target of the card's width and aspect.
    ImageTargetData target{};
    ASSERT_EQ(targetFinderEnableTracking(result.result, &target), 1);
    ASSERT_GE(target.id, 0);
    EXPECT_FLOAT_EQ(target.size[0], drawn.size[0]);
    EXPECT_NEAR(target.size[1], drawn.size[1], 1e-4);

    // Found and then followed along the path at its true pose.
    ASSERT_TRUE(FeedUntilFound(target.id, [&] { return orvex::test::SequenceCameraFrame(sequence, 0); }));
    const TrackableResultData* found = nullptr;
    std::vector<float> errors;
    for (int32_t i = 0; i < sequence.frameCount(); ++i)
    {
        ASSERT_TRUE(NextState(orvex::test::SequenceCameraFrame(sequence, i))) << i;
        found = Result(target.id);
        EXPECT_NE(found, nullptr) << "lost in frame " << i;
        if (found == nullptr)
            continue;
        float pose[12];
        orvex::test::PoseOfRecord(found->pose, pose);
        errors.push_back(sequence.cornerError(pose, i));
    }
    // Within a pixel: the target made from the decoded tracking image is
    // the card.
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(*std::max_element(errors.begin(), errors.end()), 1.0f);

    // The still view is asked about again: the query lists the tracked card
    // with its timestamp, and the same match in the answer is dropped.
    const auto start = std::chrono::steady_clock::now();
    int32_t results = 0;
    while (queries().size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    {
        ASSERT_TRUE(NextState(orvex::test::SequenceCameraFrame(sequence, sequence.frameCount() - 1)));
        TargetFinderState update{-1, -1, -1};
        targetFinderUpdate(&update);
        results += update.resultCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<orvex::tools::HttpRecordedRequest> again = queries();
    ASSERT_GE(again.size(), 2u);
    EXPECT_NE(again[1].body.find("card-1,7"), std::string::npos);
    // Its answer is a response without results (1), not the card again (2).
    bool responded = false;
    for (int32_t i = 0; i < 1000 && !responded; ++i)
    {
        ASSERT_TRUE(NextState(orvex::test::SequenceCameraFrame(sequence, sequence.frameCount() - 1)));
        TargetFinderState update{-1, -1, -1};
        targetFinderUpdate(&update);
        results += update.resultCount;
        responded = update.updateState == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(responded);
    EXPECT_EQ(results, 0);

    EXPECT_EQ(targetFinderStop(), 1);
    EXPECT_EQ(targetFinderDeinit(), 1);
    EXPECT_EQ(objectTrackerStop(), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kObjectTrackerCode), 1);
    vrixDeinit();
}
// Two printed frame markers, ids 7 and 300, as an application tracks them:
// the marker tracker made and its markers created through the C interface,
// 120 camera frames of both on their own paths (turning through a full
// circle, tilting to 50 degrees, between 0.4 and 1.5 of their middle size,
// some frames blurred, a finger over the middle of one side of 300 for 20
// frames). The frame states hold both in nearly every frame, at their true
// poses, never another; the finger frames are kept. The usage service hears
// of each marker's appearance, and of each again when it comes back.
TEST_F(KitRoad, FrameMarkersAreFoundAndFollowedThroughTheMarkerTracker)
{
    const orvex::test::WarpCamera lensOfFrames;
    CalibrateCamera(lensOfFrames);
    orvex::tools::LoopbackHttpServer usage;
    StartUsageService(usage);
    const orvex::test::MarkerTexture seven = orvex::test::FrameMarkerTextureOfId(7);
    const orvex::test::MarkerTexture three = orvex::test::FrameMarkerTextureOfId(300);
    // The black square's side in the texture's units: the pose is the drawn one.
    const float side = static_cast<float>((seven.blackMax - seven.blackMin) / seven.side);

    setPlatFormNative();
    ASSERT_EQ(initVRIXiOS(3), 0);
    ASSERT_EQ(trackerManagerInitTracker(kMarkerTrackerCode), 1);
    const int32_t ids[2] = {markerTrackerCreateMarker(7, "seven", side), markerTrackerCreateMarker(300, "three", side)};
    ASSERT_GE(ids[0], 0);
    ASSERT_GE(ids[1], 0);
    initFrameState(&records);
    StartCamera();
    ASSERT_EQ(markerTrackerStart(), 1);

    constexpr int32_t kFrames = 120, kFingerFrom = 60, kFingerFrames = 20, kBlurFrom = 30, kBlurFrames = 15;
    constexpr double kPi = 3.14159265358979323846;
    const auto poses = [&](int32_t i) {
        const double s = static_cast<double>(i) / (kFrames - 1), wave = std::sin(2 * kPi * s);
        return std::array<orvex::test::WarpPose, 2>{
            orvex::test::MarkerPose(seven, lensOfFrames, static_cast<float>(150 * (0.95 + 0.55 * wave)),
                                    static_cast<float>(360 * s), static_cast<float>(50 * std::pow(std::sin(kPi * s), 2)),
                                    static_cast<float>(170 + 20 * wave), static_cast<float>(240 + 40 * std::sin(4 * kPi * s))),
            orvex::test::MarkerPose(three, lensOfFrames, static_cast<float>(150 * (0.95 - 0.55 * wave)),
                                    static_cast<float>(45 - 360 * s), static_cast<float>(50 * std::pow(std::cos(kPi * s), 2)),
                                    static_cast<float>(470 - 20 * wave), static_cast<float>(240 - 40 * std::sin(4 * kPi * s)))};
    };
    const auto frame = [&](int32_t i) {
        const std::array<orvex::test::WarpPose, 2> pose = poses(i);
        orvex::test::MarkerFrameOptions options;
        options.blur = i >= kBlurFrom && i < kBlurFrom + kBlurFrames;
        options.seed = 200 + static_cast<uint32_t>(i);
        orvex::test::MarkerFrame drawn =
            orvex::test::RenderMarkers({{&seven, pose[0]}, {&three, pose[1]}}, lensOfFrames, options);
        if (i >= kFingerFrom && i < kFingerFrom + kFingerFrames)
            DrawFinger(drawn.grey, drawn.corners[1]);
        return drawn;
    };
    const auto push = [&](const orvex::test::MarkerFrame& drawn) {
        return NextState(orvex::test::GreyCameraFrame(drawn.grey.pixels.data(), 640, 640, 480));
    };
    // The first view held until both are found.
    const orvex::test::MarkerFrame start = frame(0);
    for (int32_t i = 0; i < 300 && (Result(ids[0]) == nullptr || Result(ids[1]) == nullptr); ++i)
        ASSERT_TRUE(push(start)) << i;
    ASSERT_NE(Result(ids[0]), nullptr);
    ASSERT_NE(Result(ids[1]), nullptr);

    int32_t whole[2] = {0, 0}, found[2] = {0, 0}, fingerFound = 0;
    std::vector<double> errors;
    for (int32_t i = 0; i < kFrames; ++i)
    {
        const orvex::test::MarkerFrame drawn = frame(i);
        ASSERT_TRUE(push(drawn)) << i;
        for (int32_t k = 0; k < records.numTrackableResults; ++k)
            EXPECT_TRUE(records.trackableDataArray[k].id == ids[0] || records.trackableDataArray[k].id == ids[1])
                << "frame " << i << ": trackable " << records.trackableDataArray[k].id;
        for (int m = 0; m < 2; ++m)
        {
            const std::array<double, 8>& truth = drawn.corners[static_cast<size_t>(m)];
            bool inside = true;
            for (int c = 0; c < 4; ++c)
                inside = inside && truth[2 * c] >= 1 && truth[2 * c] <= 638 && truth[2 * c + 1] >= 1 && truth[2 * c + 1] <= 478;
            if (!inside)
                continue;
            ++whole[m];
            const TrackableResultData* result = Result(ids[m]);
            if (result == nullptr)
                continue;
            ++found[m];
            fingerFound += m == 1 && i >= kFingerFrom && i < kFingerFrom + kFingerFrames;
            float pose[12];
            orvex::test::PoseOfRecord(result->pose, pose);
            const std::array<double, 8> corners = orvex::test::ProjectMarkerCorners(m == 0 ? seven : three, pose, lensOfFrames);
            for (int c = 0; c < 4; ++c)
                errors.push_back(std::hypot(corners[2 * c] - truth[2 * c], corners[2 * c + 1] - truth[2 * c + 1]));
        }
    }
    for (int m = 0; m < 2; ++m)
    {
        EXPECT_GE(whole[m], kFrames * 9 / 10) << m;
        EXPECT_GE(found[m], 0.98 * whole[m]) << "marker " << m << ": " << found[m] << " of " << whole[m];
    }
    EXPECT_EQ(fingerFound, kFingerFrames);
    ASSERT_FALSE(errors.empty());
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 1.0);
    EXPECT_LT(errors[errors.size() * 95 / 100], 2.5);

    // Both leave the view; after more than 5 s (the service's repeat time)
    // they come back and are news again.
    const std::vector<uint8_t> empty(640 * 480, 128);
    for (int32_t i = 0; i < 300 && (Result(ids[0]) != nullptr || Result(ids[1]) != nullptr); ++i)
        ASSERT_TRUE(NextState(orvex::test::GreyCameraFrame(empty.data(), 640, 640, 480)));
    ASSERT_EQ(Result(ids[0]), nullptr);
    ASSERT_EQ(Result(ids[1]), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    for (int32_t i = 0; i < 300 && (Result(ids[0]) == nullptr || Result(ids[1]) == nullptr); ++i)
        ASSERT_TRUE(push(start)) << i;
    orvex::test::WaitUntil([&] { return UsageEventsHeard(usage).size() >= 5; }, 60.0, std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> seen = UsageEventsHeard(usage);
    std::sort(seen.begin(), seen.end());
    // Detections of frame markers are of type 8; the camera's start is event 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"et=1;ti=300;tt=8;", "et=1;ti=300;tt=8;", "et=1;ti=7;tt=8;",
                                              "et=1;ti=7;tt=8;", "et=3;"}));

    EXPECT_EQ(markerTrackerStop(), 1);
    EXPECT_EQ(markerTrackerDestroyMarker(ids[0]), 1);
    EXPECT_EQ(cameraDeviceStopCamera(), 1);
    EXPECT_EQ(cameraDeviceDeinitCamera(), 1);
    deinitFrameState(&records);
    EXPECT_EQ(trackerManagerDeinitTracker(kMarkerTrackerCode), 1);
    vrixDeinit();
}
}
