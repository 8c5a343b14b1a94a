// The pipeline's driver with recording stand-ins for the later stages:
// registration and its texts, readiness, the frame's order of calls and
// its early ends, and the log's levels and cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"

namespace
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;
// The pipeline's camera stage, not the kit's camera device.
using VRIX::FrameMarkers::Camera;

struct Sink : MarkerLogSink
{
    explicit Sink(int32_t wanted) : wanted(wanted) {}
    int32_t level() const override { return wanted; }
    void write(int32_t level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    int32_t wanted;
    std::vector<std::string> lines;
};

std::vector<std::string>* g_Calls = nullptr;

struct Detector : MarkerDetector
{
    Detector() : MarkerDetector(0.125f, 0.8f) {}
    void setThreshold(int32_t t) override { g_Calls->push_back("threshold " + std::to_string(t)); }
    bool detect(KitVector<Fiducial*>& f, const SharedImage*, Camera*, TargetManager*) override
    {
        // Records the length of the list as it arrives: the evenly grey image binarises to black
        // and yields no fiducials, hence "detect 0".
        g_Calls->push_back("detect " + std::to_string(f.size()));
        return true;
    }
};
struct Estimator : PoseEstimator
{
    bool init() override { return true; }
    void estimate(TargetManager*, Camera*) override { g_Calls->push_back("estimate"); }
    int32_t pointCount() const override { return 4; }
};
struct Filter : PoseFilter
{
    bool init() override { return true; }
    void filter(TargetManager*) override { g_Calls->push_back("filter"); }
};
// Has three entry points that record different words, so a test can tell the pass before detection
// ("follow") from the one after it ("occlusion").
struct Follower : MarkerFollower
{
    bool init() override { return true; }
    void setMeanThreshold(int32_t t) override { g_Calls->push_back("mean " + std::to_string(t)); }
    void follow(FiducialDetector*, const SharedImage*, Camera*, TargetManager*) override { g_Calls->push_back("follow"); }
    void followOcclusionResistant(FiducialDetector*, const SharedImage*, Camera*, TargetManager*,
                                  const SharedImage*) override
    {
        g_Calls->push_back("occlusion");
    }
};
// Derives straight from Feature and so is none of the stage kinds the driver has a place for; its
// typeName is what the refusal message quotes.
struct Stranger : Feature
{
    const char* typeName() const override { return "Stranger"; }
    bool init() override { return true; }
};

// An undistorted camera, all five coefficients being zero, with its principal point in the middle
// of the 640 x 480 frames that Image() makes.
CameraMatlab* Camera640()
{
    const float size[2] = {640, 480}, focal[2] = {500, 500}, principal[2] = {320, 240}, none[5] = {};
    return createCameraMatlab(size, focal, principal, none, 2);
}

class Driver : public ::testing::Test
{
protected:
    void SetUp() override { g_Calls = &calls; }
    void TearDown() override { g_Calls = nullptr; }
    // Camera, thresholder, fiducial detector, pose estimator and target manager.
    void RegisterTheCore()
    {
        // The order of this list is the order of the "registered" lines the registration test
        // expects. A failed ASSERT_TRUE leaves only this helper, not the test that called it.
        for (Feature* stage : std::initializer_list<Feature*>{Camera640(), new ThresholderNonUniform(),
                                                              new FiducialDetectorRect(), new Estimator(),
                                                              new TargetManagerDefault()})
            ASSERT_TRUE(driver.registerFeature(stage));
    }
    SmartPtr<SharedImage> Image()
    {
        SmartPtr<SharedImage> image(SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16));
        // Rows are addressed through the stride, which may exceed the width. The value 90 in every
        // pixel makes every tile's threshold 90, which is where "threshold 90" and "mean 90" come
        // from.
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x)
                image->pixels()[static_cast<int64_t>(image->stride()) * y + x] = static_cast<uint8_t>(90);
        return image;
    }
    std::vector<std::string> calls;
    Sink sink{3};
    // Declared after the sink it points to, so it is built after the sink and destroyed before it.
    TrackerMain driver{&sink};
};

TEST_F(Driver, RegistrationPlacesStagesAndSaysSo)
{
    EXPECT_TRUE(driver.isOfType("TrackerMain"));
    EXPECT_FALSE(driver.registerFeature(nullptr));
    auto* stranger = new Stranger();
    EXPECT_FALSE(driver.registerFeature(stranger));
    delete stranger;
    // Just one line: the null registration before it was refused without a message.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "1 MarkerTracker: Unsupported feature type 'Stranger'");
    sink.lines.clear();

    auto* detector = new Detector();
    ASSERT_TRUE(driver.registerFeature(detector));
    ASSERT_TRUE(driver.registerFeature(detector));  // twice: one entry, said twice, run twice
    EXPECT_EQ(driver.features().size(), 1u);
    EXPECT_EQ(driver.markerDetectors().size(), 2u);
    RegisterTheCore();
    ASSERT_TRUE(driver.registerFeature(new Filter()));
    ASSERT_TRUE(driver.registerFeature(new Follower()));
    // These lines name the kind of stage ("Camera", "Thresholder"), whereas the unregistering
    // messages further down quote the concrete type ("CameraMatlab").
    const std::vector<std::string> registered = {
        "3 MarkerTracker: MarkerDetector registered", "3 MarkerTracker: MarkerDetector registered",
        "3 MarkerTracker: Camera registered",          "3 MarkerTracker: Thresholder registered",
        "3 MarkerTracker: FiducialDetector registered", "3 MarkerTracker: PoseEstimator registered",
        "3 MarkerTracker: TargetManager registered",    "3 MarkerTracker: PoseFilter registered",
        "3 MarkerTracker: MarkerFollower registered"};
    EXPECT_EQ(sink.lines, registered);
    EXPECT_EQ(driver.findFeature("Camera"), driver.camera());
    // Every stage is a Feature, so the base name matches them all and the one registered first is
    // returned.
    EXPECT_EQ(driver.findFeature("Feature"), detector);
    EXPECT_EQ(driver.estimatorPointCount(), 4);
    EXPECT_EQ(driver.camera()->owner(), &driver);
    EXPECT_TRUE(driver.thresholder()->initialised());

    // Taken out: the caller owns it; a second time it is not there.
    sink.lines.clear();
    // Kept in a local because driver.camera() is null once the stage is taken out, and the pointer
    // is still needed for the second attempt and the delete.
    Feature* camera = driver.camera();
    EXPECT_TRUE(driver.unregisterFeature(camera));
    EXPECT_EQ(driver.camera(), nullptr);
    EXPECT_FALSE(driver.unregisterFeature(camera));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"3 MarkerTracker: Unregistered feature with type 'CameraMatlab'",
                                                    "1 MarkerTracker: Could not unregister feature with type "
                                                    "'CameraMatlab'"}));
    // Deleted only after the failed second attempt, whose message still quotes the camera's type.
    delete camera;
    // One call removes both entries left by the double registration, so no pointer to the detector
    // remains in the list when it is deleted.
    EXPECT_TRUE(driver.unregisterFeature(detector));
    EXPECT_TRUE(driver.markerDetectors().empty());
    delete detector;
}

TEST_F(Driver, ReadinessNamesTheFirstMissingStage)
{
    SmartPtr<SharedImage> image = Image();
    // The driver has no stages yet, but the last message is about the image and not the missing
    // camera.
    EXPECT_FALSE(driver.processFrame(nullptr));
    EXPECT_EQ(sink.lines.back(), "1 MarkerTracker: Can't track without an image");
    // Each step adds one stage and names the next one missing: with nothing registered the camera
    // is named, with the camera added the thresholder is. The order of the rows is therefore the
    // order of the checks.
    const struct
    {
        Feature* stage;
        const char* missing;
    } steps[] = {{nullptr, "1 Tracker: Can not track without camera"},
                 {Camera640(), "1 Tracker: Can not track without thresholder"},
                 {new ThresholderNonUniform(), "1 Tracker: Can not track without fiducial detector"},
                 {new FiducialDetectorRect(), nullptr},  // no marker detector: false, nothing said
                 {new Detector(), "1 Tracker: Can not track without pose estimator"},
                 {new Estimator(), "1 Tracker: Can not track without target manager"}};
    for (const auto& step : steps)
    {
        if (step.stage != nullptr)
        {
            ASSERT_TRUE(driver.registerFeature(step.stage));
        }
        sink.lines.clear();
        EXPECT_FALSE(driver.checkReady());
        if (step.missing == nullptr)
        {
            EXPECT_TRUE(sink.lines.empty());
        }
        else
        {
            EXPECT_EQ(sink.lines, std::vector<std::string>{step.missing});
        }
    }
    ASSERT_TRUE(driver.registerFeature(new TargetManagerDefault()));
    EXPECT_TRUE(driver.checkReady());
    // Registering the stages and checking readiness ran none of the recording methods.
    EXPECT_TRUE(calls.empty());
}

TEST_F(Driver, AFrameRunsTheStagesInOrder)
{
    RegisterTheCore();
    ASSERT_TRUE(driver.registerFeature(new Detector()));
    ASSERT_TRUE(driver.registerFeature(new Filter()));
    ASSERT_TRUE(driver.registerFeature(new Follower()));
    SmartPtr<SharedImage> image = Image();
    // Drops the registration lines so that the comparison below sees the frame's own messages
    // alone.
    sink.lines.clear();
    ASSERT_TRUE(driver.processFrame(image.get()));
    // Both threshold values are handed out before any marker work. Following comes before
    // detection and the occlusion pass after it, then the poses are estimated and last filtered.
    EXPECT_EQ(calls, (std::vector<std::string>{"threshold 90", "mean 90", "follow", "detect 0", "occlusion",
                                               "estimate", "filter"}));
    // The fiducial count is reported only after following has started, and the occlusion pass has
    // no line of its own.
    const std::vector<std::string> progress = {"3 MarkerTracker: Starting thresholding of image",
                                               "3 MarkerTracker: Starting fiducial detection",
                                               "3 MarkerTracker: Starting marker following",
                                               "3 MarkerTracker: 0 fiducials found",
                                               "3 MarkerTracker: Starting marker detection",
                                               "3 MarkerTracker: Found 0 marker(s) of single-marker targets",
                                               "3 MarkerTracker: Found 0 marker(s) of multi-marker targets",
                                               "3 MarkerTracker: Starting pose estimation",
                                               "3 MarkerTracker: Found 0 target(s)",
                                               "3 MarkerTracker: Starting pose filtering",
                                               "3 MarkerTracker: Frame finished!"};
    EXPECT_EQ(sink.lines, progress);
    // Without the occlusion pass, and a thresholder that fails: the frame
    // ends before any marker is looked for.
    calls.clear();
    // The pass is on by default: the frame above ran it without this setter having been called.
    driver.setOcclusionResistant(false);
    ASSERT_TRUE(driver.processFrame(image.get()));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "occlusion"), 0);
    calls.clear();
    // At 15 pixels wide, a grid of 16 columns gets tiles of width 15 / 16 = 0, so thresholding
    // fails and not even the threshold setters are called.
    SmartPtr<SharedImage> narrow(SharedImage::create(KitSize{15, 480}, kPixelFormatGrayscale, 16));
    EXPECT_FALSE(driver.processFrame(narrow.get()));
    EXPECT_TRUE(calls.empty());
}

// A sink of level 2 hears the errors, and no progress text is formatted;
// messages are cut at 1,023 characters.
TEST_F(Driver, TheLogsLevelsAndCut)
{
    Sink quiet(2);
    TrackerMain other(&quiet);
    EXPECT_EQ(other.logLevel(), 2);
    other.log(3, "progress %d", 1);
    other.log(1, "error %s", "one");
    // Level 1 is within the sink's 2 and level 3 is not. The text arrives without a
    // "MarkerTracker:" prefix, so log() adds none itself.
    EXPECT_EQ(quiet.lines, std::vector<std::string>{"1 error one"});
    const std::string longText(2000, 'x');
    other.log(1, "%s", longText.c_str());
    // The 2 is the level digit and the space that Sink::write puts before the text; the cut
    // applies to the message alone.
    EXPECT_EQ(quiet.lines.back().size(), 2 + 1023u);
    // Without a sink the level reads 0, and logging an error must simply do nothing.
    TrackerMain silent(nullptr);
    EXPECT_EQ(silent.logLevel(), 0);
    silent.log(1, "nowhere");
    const float point[2] = {12.9f, -3.5f};
    silent.notifyThresholder(nullptr, point);  // no thresholder: nothing
}

// A marker's centre reaches the thresholder truncated toward zero; one no
// int32 holds becomes 0 rather than an undefined conversion.
TEST_F(Driver, MarkerPositionsReachTheThresholderTruncated)
{
    // Only onMarkerPosition matters here; the other overrides return fixed values so that the
    // class can be instantiated.
    struct Positions : Thresholder
    {
        bool init() override { return true; }
        bool threshold(const SharedImage*) override { return true; }
        SharedImage* getBinaryImage() const override { return nullptr; }
        int32_t getMeanThreshold() const override { return 0; }
        bool hasMeanThreshold() const override { return false; }
        SharedImage* getThresholdImage() const override { return nullptr; }
        void onMarkerPosition(void* subject, const int32_t at[2]) override
        {
            // Stores whether a subject arrived, not which one, and copies both coordinates out of
            // the caller's array.
            seen.push_back({subject != nullptr ? 1 : 0, at[0], at[1]});
        }
        std::vector<std::array<int32_t, 3>> seen;
    };
    auto* positions = new Positions();
    ASSERT_TRUE(driver.registerFeature(positions));
    int subject = 0;
    // -3.5 must give -3, where rounding down would give -4. 3e9 lies beyond the int32 maximum of
    // 2,147,483,647, so both axes of the second point become 0. In the third only the NaN does:
    // each axis is converted on its own and the 7 survives.
    const float points[3][2] = {{12.9f, -3.5f}, {3e9f, -3e9f}, {NAN, 7.0f}};
    for (const auto& point : points)
        driver.notifyThresholder(&subject, point);
    EXPECT_EQ(positions->seen, (std::vector<std::array<int32_t, 3>>{{1, 12, -3}, {1, 0, 0}, {1, 0, 7}}));
}
}
