// The kit's hints with their texts, the application-environment codes, the
// public pixel formats and their buffer sizes, and the version text.
#include <gtest/gtest.h>

#include <string>

#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingFakes.h"

namespace
{
using namespace VRIX;

// The trackers hang off a shared manager, so the reset runs before a test as well as after it. The
// assertion in SetUp stops a test from running on a half-reset kit.
class KitHints : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(orvex::test::ResetTrackingApi()); }
    void TearDown() override { orvex::test::ResetTrackingApi(); }

    // Starts the object tracker through the public manager, then goes through its bridge to the
    // implementation, where the values a hint passed on can be read. Answers null when the tracker
    // does not start or its bridge is of another type, so callers must check before use.
    ImageTargets::ImageTrackerImpl* makeObjectTracker()
    {
        auto* tracker = static_cast<ObjectTracker*>(TrackerManager::instance().initTracker(ObjectTracker::getClassType()));
        if (tracker == nullptr)
            return nullptr;
        auto* bridge = TypeCast<ImageTargets::ImageTrackerBridge>(tracker->bridge());
        return bridge != nullptr ? bridge->tracker() : nullptr;
    }
};

// Joins the captured lines with nothing between them and without looking at their severity. It
// serves both for searching and as the text printed when an expectation fails.
std::string Errors(const orvex::test::KitLogCapture& log)
{
    std::string text;
    for (const auto& line : log.Lines())
        text += line.text;
    return text;
}

TEST_F(KitHints, WithoutAnObjectTrackerEachHintNamesItself)
{
    const struct
    {
        uint32_t code;
        int32_t value;
        const char* name;
    } cases[] = {{0, 3, "HINT_MAX_SIMULTANEOUS_IMAGE_TARGETS"},
                 {1, 1, "HINT_MAX_SIMULTANEOUS_OBJECT_TARGETS"},
                 // The tracker test comes before the value test.
                 {2, 2, "HINT_DELAYED_LOADING_OBJECT_DATASETS"}};
    for (const auto& c : cases)
    {
        // A fresh capture for each case keeps the message of an earlier hint from satisfying the
        // search for a later one.
        orvex::test::KitLogCapture log;
        EXPECT_EQ(setHint(c.code, c.value), 0) << c.name;
        EXPECT_NE(Errors(log).find(std::string("Failed to set hint '") + c.name +
                                   "' because the ObjectTracker has not been initialized."),
                  std::string::npos)
            << Errors(log);
    }
}

TEST_F(KitHints, ValuesAreClampedOrRefused)
{
    ImageTargets::ImageTrackerImpl* impl = makeObjectTracker();
    ASSERT_NE(impl, nullptr);
    // Hint 0 is held to 1 to 10 and hint 1 to 1 to 2: 25 becomes 10, -3 becomes 1 and 7 becomes 2.
    // A clamped value still counts as success, so the caller learns of the change only from the
    // tracker.
    const struct
    {
        uint32_t code;
        int32_t value;
        int32_t passed;
    } clamps[] = {{0, 0, 1}, {0, 25, 10}, {0, 4, 4}, {1, -3, 1}, {1, 7, 2}};
    for (const auto& c : clamps)
    {
        EXPECT_EQ(setHint(c.code, c.value), 1) << c.code << " " << c.value;
        EXPECT_EQ(c.code == 0 ? impl->maxImageTargets() : impl->maxObjectTargets(), c.passed) << c.code << " " << c.value;
    }
    {
        orvex::test::KitLogCapture log;
        // This hint is a switch, so a value of 2 is refused with an error and not clamped to 1 as
        // the counts above are.
        EXPECT_EQ(setHint(2, 2), 0);
        EXPECT_NE(Errors(log).find("Failed to set hint 'HINT_DELAYED_LOADING_OBJECT_DATASETS' only supported values "
                                   "are 0 (disabled) and 1 (enabled)"),
                  std::string::npos);
    }
    EXPECT_EQ(setHint(2, 1), 1);
    EXPECT_EQ(setHint(2, 0), 1);
    // Unknown hint codes also answer 0 but log nothing, which sets them apart from a known hint
    // that failed.
    orvex::test::KitLogCapture quiet;
    EXPECT_EQ(setHint(3, 1), 0);
    EXPECT_EQ(setHint(0x7FFFFFFF, 1), 0);
    EXPECT_TRUE(quiet.Lines().empty());
}

TEST_F(KitHints, EnvironmentCodes)
{
    SoftwareEnvironment& environment = SoftwareEnvironment::instance();
    // A copy, while environment is a reference to the shared object. The last line of the test
    // writes the copy back so that the codes set here do not reach later tests.
    const SoftwareEnvironment saved = environment;
    EXPECT_STREQ(environment.getEngineTypeName(), "native");
    EXPECT_STREQ(environment.getWrapperTypeName(), "noWrapper");

    // Every environment code answers 0, applied or not.
    EXPECT_EQ(setHint(kEnvironmentEngineType, 2796202), 0);
    EXPECT_STREQ(environment.getEngineTypeName(), "native_java");
    EXPECT_EQ(environment.nativeRendering, 1);
    EXPECT_EQ(setHint(kEnvironmentEngineType, 699050), 0);
    EXPECT_EQ(environment.engineType, 2796202);  // "native" only sets the rendering flag
    EXPECT_EQ(setHint(kEnvironmentEngineType, 1747626), 0);
    EXPECT_STREQ(environment.getEngineTypeName(), "orvexPlayer");
    EXPECT_EQ(environment.nativeRendering, 0);
    // Choosing this engine clears the native rendering flag and takes render control from the
    // video background renderer. The native code further down gives it back.
    EXPECT_FALSE(VideoBackgroundRenderer::instance().renderControl());
    // An unknown engine code leaves both the type and the rendering flag as the previous call set
    // them.
    EXPECT_EQ(setHint(kEnvironmentEngineType, 12345), 0);
    EXPECT_EQ(environment.engineType, 1747626);
    EXPECT_EQ(environment.nativeRendering, 0);
    EXPECT_EQ(setHint(kEnvironmentEngineType, 699050), 0);
    EXPECT_TRUE(VideoBackgroundRenderer::instance().renderControl());

    // The version is packed one byte per part from the top: 5, 11 and 255. The lowest byte, 7,
    // does not appear in the text, and 255 shows that a part is read as unsigned.
    EXPECT_EQ(setHint(kEnvironmentEngineVersion, (5 << 24) | (11 << 16) | (255 << 8) | 7), 0);
    EXPECT_STREQ(environment.engineVersion.c_str(), "5.11.255");
    EXPECT_EQ(setHint(kEnvironmentWrapperType, 42), 0);
    EXPECT_STREQ(environment.getWrapperTypeName(), "noWrapper");
    EXPECT_EQ(setHint(kEnvironmentWrapperType, 1817531), 0);
    EXPECT_STREQ(environment.getWrapperTypeName(), "orvexWrapper");
    // The kit's own version number uses the same packing and unpacks to 4.2.3.
    EXPECT_EQ(setHint(kEnvironmentWrapperVersion, static_cast<int32_t>(kSdkVersionNumber)), 0);
    EXPECT_STREQ(environment.wrapperVersion.c_str(), "4.2.3");

    SensorDeviceManager& sensors = SensorDeviceManager::instance();
    const int32_t wasEnabled = sensors.enabled();
    // Sensors are switched on first so that the 0 read afterwards can only come from the hint. The
    // old setting is put back by hand, since the saved environment does not cover it.
    sensors.setEnabled(1);
    EXPECT_EQ(setHint(kEnvironmentNoSensors, 1), 0);
    EXPECT_EQ(sensors.enabled(), 0);
    sensors.setEnabled(wasEnabled);
    environment = saved;
}

TEST(KitFormats, BufferSizesCodesVersionAndLibraryModes)
{
    const struct
    {
        int32_t width, height, format;
        // The limit is on bytes, not pixels. 46341 x 46341 x 4 is 8589953124, which would wrap to
        // 18532, so 0 there proves a real check; 65536 x 65536 x 4 would wrap to 0 anyway. 32768 x
        // 32767 x 4 is 4294836224 and still fits.
        uint32_t bytes;
        // Depends on the format alone, so a zero or negative size keeps its code. Formats 0 and 3
        // are unknown and share the code of format 32, but have a size of 0.
        uint32_t internal;
    } cases[] = {
        {640, 480, 8, 640 * 480 * 12 / 8, 0x10001107}, {640, 480, 1, 640 * 480 * 2, 0x10001102},
        {640, 480, 2, 640 * 480 * 3, 0x10001103},      {640, 480, 4, 640 * 480, 0x10001101},
        {640, 480, 16, 640 * 480 * 4, 0x10001104},     {640, 480, 32, 640 * 480, 0x10001100},
        {640, 480, 0, 0, 0x10001100},                  {640, 480, 3, 0, 0x10001100},
        {0, 480, 16, 0, 0x10001104},                   {-640, 480, 4, 0, 0x10001101},
        // Past 32 bits the size is 0, not the wrapped count.
        {65536, 65536, 16, 0, 0x10001104},             {46341, 46341, 16, 0, 0x10001104},
        {32768, 32767, 16, 4294836224u, 0x10001104},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(getBufferSize(c.width, c.height, c.format), c.bytes) << c.width << "x" << c.height << " " << c.format;
        EXPECT_EQ(internalFormatOf(c.format), c.internal) << c.format;
    }
    EXPECT_STREQ(getSDKVersion(), "4.2.3");

    // The modes are not a plain shift of the index: 0x80000010 is skipped, so index 3 gives
    // 0x80000008 and index 4 gives 0x80000020. An index outside 0 to 5 falls back to the first
    // mode.
    const uint32_t modes[] = {0x80000001, 0x80000002, 0x80000004, 0x80000008, 0x80000020, 0x80000040};
    for (int32_t index = 0; index < 6; ++index)
        EXPECT_EQ(imageLibraryModeForPreference(index), modes[index]) << index;
    EXPECT_EQ(imageLibraryModeForPreference(6), 0x80000001u);
    EXPECT_EQ(imageLibraryModeForPreference(-1), 0x80000001u);
}
}
