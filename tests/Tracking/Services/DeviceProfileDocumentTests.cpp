/*
 * Checks how configuration documents become records, from the XML readers up to the cache on disk.
 * The first tests feed XML text straight to the profile and analytics readers, which either accept
 * a document whole or refuse it. The fixture's tests go through ProcessConfigDocument, where a
 * document has a kind (1 profile, 2 analytics, 3 both combined) and a stage (0 plain XML, 1
 * container, 2 received: signed, encrypted and in base64). Received documents are accepted only
 * once an InstalledDocumentKeys object exists, so the tests create it before they process or store
 * one. The last test stores received profiles in a temporary directory and reads them back with
 * their expiry.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Crypto/PlatformCrypto.h"
#include "Tracking/Services/AnalyticsConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/DeviceProfileReader.h"
#include "Tracking/Services/DocumentSchemas.h"
#include "Tracking/Services/ServiceCodecs.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServiceSettings.h"
#include "tests/support/ConfigDocumentFixtures.h"

using namespace VRIX;

namespace
{
// The refusal cases look up pieces of this text literally, including spaces and line breaks, and
// replace the first match. An edit here can therefore make a case miss its piece or hit another:
// size="640 480" occurs in the camera calibration before it occurs in the last capture mode, so
// that case searches for a longer piece.
const char* const kFullProfile = R"(<?xml version="1.0"?>
<VRIXDeviceProfile version="2.5">
  <DeviceParameters ignored="yes">
    <Device name="iPhone6,1" />
    <DeviceSupported supported="true" />
    <ProfileRefresh rate="7" />
    <RequestURL url="https://config.example/profile" />
    <Acceleration vcva="NEON" mode="GPU" />
    <GPUFeatures tiling="ON" npot_texture="OFF" flash="AUTO" />
    <Camera orientation="BACK" enabled="1">
      <Calibration size="640 480" principal_point="319.5 239.5" focal_length="600 601"
                   radial_distortion="0.1 -0.2 0.01" />
      <CameraFeatures flash="OFF" exposure="ON" apis="CAMERA2 HAL">
        <Calibration size="1280 720" principal_point="640 360" focal_length="1200 1200" />
      </CameraFeatures>
    </Camera>
    <Sensors>
      <SensorRate type="GYROSCOPE" mode="FASTEST" access_method="JAVA" update_interval_abstract="LOWRATE"
                  update_interval_absolute="5000" enforce_update_interval="1" sensor_index="2" />
      <SensorRate type="GYROSCOPE" mode="SLOW" />
      <SensorRate type="ACCELEROMETER" mode="NORMAL" />
      <SensorFeatures gyro_assist="ON" />
    </Sensors>
    <Eyewear display_type="STEREO_STRETCH" canonical_name="glasses" see_thru="true" display_orientation="LANDSCAPE_LEFT" unknown_attribute="1">
      <DefaultCalibration placement="RIGHT">
        <Transformation row1="1 2 3 4" row2="5 6 7 8" row3="9 10 11 12" row4="13 14 15 16" />
      </DefaultCalibration>
      <Metrics eye_to_camera_z="1" eye_to_screen_z="2" calibration_min_scale="0.5" calibration_max_scale="1.5" />
    </Eyewear>
  </DeviceParameters>
  <VRIXPerformanceSet mode="MODE_DEFAULT MODE_OPTIMIZE_QUALITY" camera="BACK" device_type="MOBILE">
    <CameraCaptureMode size="1280 720" framerate="24" format="YUV420NV12" rotate="1" preset="hd" reflection="VERTICAL" />
    <VideoPreviewMode rendermethod="YUVNV12_TEXTURE" size="640 360" reflection="HORIZONTAL" />
    <RefreshMode render_rate_limit="20" render_threshold="10">
      <Vision detection_size="640 360" tracking_size="1280 720" />
    </RefreshMode>
  </VRIXPerformanceSet>
  <VRIXPerformanceSet mode="MODE_OPTIMIZE_SPEED">
    <CameraCaptureMode size="640 480" />
  </VRIXPerformanceSet>
</VRIXDeviceProfile>
)";

// A null result means that the document was refused. The length is passed along, so an empty
// string is read as a document of zero bytes.
SmartPtr<DeviceProfile> Read(const std::string& text)
{
    return readDeviceProfile(text.data(), text.size());
}

// The full profile with one piece of text replaced.
std::string With(const std::string& from, const std::string& to)
{
    std::string text = kFullProfile;
    const size_t at = text.find(from);
    // A piece that isn't found fails the test here by name and returns the profile unchanged.
    // Without this check, a stale piece would show only as a document that was unexpectedly
    // accepted.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// MIN_UPLOAD_SIZE stands in two policies with different values, 999 and 300, so the value read
// tells which element it was taken from. Each of the other numbers occurs once, for the same
// reason.
const char* const kAnalytics = R"(<Analytics version="3">
  <logging_policy MAX_LOG_SIZE="100" MEM_BLOCK_SIZE="200" MIN_UPLOAD_SIZE="999" />
  <upload_policy MIN_UPLOAD_SIZE="300" MAX_UPLOAD_INTERVAL="400" MAX_UPLOAD_QUOTA="500" CELLULAR_UPLOAD_QUOTA="600" />
  <measurement_policy MEASURE_INTERVAL="700" />
</Analytics>)";

// The smallest profile that carries a refresh rate. The rate is a parameter because the cache
// derives its period from it, and zero or negative days are tried as well.
std::string ProfileWithRefresh(int32_t days)
{
    return "<VRIXDeviceProfile version=\"1\"><DeviceParameters><ProfileRefresh rate=\"" + std::to_string(days) +
           "\" /></DeviceParameters></VRIXDeviceProfile>";
}
}

TEST(DeviceProfileDocument, ReadsEverySection)
{
    const SmartPtr<DeviceProfile> profile = Read(kFullProfile);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->version, 2.5f);
    EXPECT_EQ(profile->deviceName, "iPhone6,1");
    EXPECT_EQ(profile->supported, 1);
    EXPECT_EQ(profile->refreshRate, 7);
    EXPECT_EQ(profile->requestUrl, "https://config.example/profile");
    EXPECT_EQ(profile->vectorAcceleration, 2);
    EXPECT_EQ(profile->accelerationMode, 4);
    // Feature keywords don't read as booleans: ON is stored as 0 and OFF as 1, whereas
    // supported="true" above is stored as 1. The same holds for gyro_assist="ON", which gives 0
    // further down.
    EXPECT_EQ(profile->gpuTiling, 0);
    EXPECT_EQ(profile->gpuNpotTextures, 1);

    ASSERT_EQ(profile->cameras.size(), 1u);
    const CameraDescription& camera = *profile->cameras[0];
    EXPECT_EQ(camera.directions.count, 1);
    EXPECT_EQ(camera.directions.values[0], kProfileDirectionBack);
    EXPECT_EQ(camera.enabled, 1);
    // Both autofocus flags are expected although the document names no focus feature, so they are
    // set without being asked for. exposure="ON" adds its flag, and flash="OFF" adds none.
    EXPECT_EQ(camera.featureFlags, kCameraFeatureBase | kCameraFeatureAutofocus | kCameraFeatureContinuousAutofocus |
                                       kCameraFeatureExposure);
    EXPECT_EQ(camera.interfaces.count, 2);
    ASSERT_EQ(camera.calibrations.size(), 2u);  // at any depth
    EXPECT_EQ(camera.calibrations[0].width, 640);
    EXPECT_FLOAT_EQ(camera.calibrations[0].principalPoint[0], 319.5f);
    EXPECT_FLOAT_EQ(camera.calibrations[0].focalLength[1], 601);
    EXPECT_FLOAT_EQ(camera.calibrations[0].distortion[2], 0.01f);
    // The document gives three coefficients; the places after them stay 0.
    EXPECT_FLOAT_EQ(camera.calibrations[0].distortion[3], 0);
    EXPECT_EQ(camera.calibrations[1].height, 720);

    // Three SensorRate elements make two sets, because rates of the same type are gathered into
    // one. Sets and the rates within them follow document order: GYROSCOPE with two rates, then
    // ACCELEROMETER.
    ASSERT_EQ(profile->sensorRateSets.size(), 2u);
    EXPECT_EQ(profile->sensorRateSets[0].sensorType, 0);
    ASSERT_EQ(profile->sensorRateSets[0].rates.size(), 2u);
    const SensorRate& fastest = profile->sensorRateSets[0].rates[0];
    // mode="FASTEST" is stored as -1, so a negative rate mode is a real setting and not a sign
    // that none was given.
    EXPECT_EQ(fastest.rateMode, -1);
    EXPECT_EQ(fastest.accessMethod, 1);
    EXPECT_EQ(fastest.abstractUpdateInterval, 1);
    EXPECT_EQ(fastest.absoluteUpdateInterval, 5000);
    EXPECT_EQ(fastest.enforceUpdateInterval, 1);
    EXPECT_EQ(fastest.sensorIndex, 2);
    EXPECT_EQ(profile->sensorRateSets[0].rates[1].absoluteUpdateInterval, 10000);  // the defaults
    EXPECT_EQ(profile->sensorRateSets[1].sensorType, 1);
    EXPECT_EQ(profile->gyroAssist, 0);

    // The Eyewear element carries unknown_attribute and the document is still accepted, as with
    // the extra attribute on DeviceParameters. Other elements are strict: an unknown attribute on
    // RequestURL or SensorRate refuses the document.
    const EyewearDescription& eyewear = profile->eyewear;
    EXPECT_EQ(eyewear.displayType, 2);
    EXPECT_EQ(eyewear.canonicalName, "glasses");
    EXPECT_EQ(eyewear.seeThrough, 1);
    EXPECT_EQ(eyewear.displayOrientation, 2);
    // The sixteen values are stored row after row, so index 4 is the first value of row2, which is
    // 5. Only the side named by placement is changed.
    EXPECT_EQ(eyewear.rightTransformation[4], 5.0f);
    EXPECT_EQ(eyewear.leftTransformation[4], 0.0f);  // identity kept
    EXPECT_EQ(eyewear.calibrationMaxScale, 1.5f);
    EXPECT_EQ(eyewear.defaultSceneScale, 1.0f);  // not given: 1.0

    ASSERT_EQ(profile->performanceSets.size(), 2u);
    const PerformanceSet& hd = *profile->performanceSets[0];
    EXPECT_EQ(hd.modes.count, 2);
    EXPECT_EQ(hd.modes.values[1], kModeOptimizeQuality);
    EXPECT_EQ(hd.captureWidth, 1280);
    EXPECT_EQ(hd.frameRate, 24.0f);
    EXPECT_EQ(hd.pixelFormat, 0x10001107u);
    EXPECT_EQ(hd.rotation, 1);
    EXPECT_EQ(hd.preset, "hd");
    // Reflection is read separately for capture and preview: VERTICAL gives 2 and HORIZONTAL gives
    // 1.
    EXPECT_EQ(hd.captureReflection, 2);
    EXPECT_EQ(hd.previewReflection, 1);
    EXPECT_EQ(hd.renderMethod, 4);
    EXPECT_EQ(hd.previewWidth, 640);
    EXPECT_EQ(hd.renderRateLimit, 20);
    EXPECT_EQ(hd.detectionWidth, 640);  // the Vision's, over the capture size
    EXPECT_EQ(hd.trackingWidth, 1280);
    // This set has no Vision element, so both its detection and tracking sizes fall back to its
    // own capture size, 640 by 480, and not to those of the set before it.
    const PerformanceSet& speed = *profile->performanceSets[1];
    EXPECT_EQ(speed.cameras.count, 1);  // none given: DEFAULT
    EXPECT_EQ(speed.cameras.values[0], kProfileDirectionDefault);
    EXPECT_EQ(speed.detectionWidth, 640);  // the capture size
    EXPECT_EQ(speed.trackingHeight, 480);
}

// Any element, attribute or value out of place refuses the whole document.
TEST(DeviceProfileDocument, RefusesWhatIsOutOfPlace)
{
    // Most rows change one piece of the full profile, which the test above proves readable, so a
    // refusal can only come from that piece. The "fifth" and "ninth" rows mark list limits of four
    // entries and eight coefficients. Repeated words count as entries: "BACK BACK FRONT FRONT
    // DEFAULT" names three directions but is five entries long. The numeric limits are crossed by
    // 4294967296, which is 2 to the power 32, and by 1e39, above the largest 32-bit float of about
    // 3.4e38.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"no version", With("<VRIXDeviceProfile version=\"2.5\">", "<VRIXDeviceProfile>")},
        {"a version that is no number", With("version=\"2.5\"", "version=\"two\"")},
        {"a size of three numbers", With("size=\"640 480\" />\n  </VRIXPerformanceSet>", "size=\"640 480 3\" />\n  </VRIXPerformanceSet>")},
        {"an unknown root child", With("  <VRIXPerformanceSet mode=\"MODE_OPTIMIZE_SPEED\">", "  <Other /><VRIXPerformanceSet mode=\"MODE_OPTIMIZE_SPEED\">")},
        {"an unknown attribute", With("<RequestURL url=", "<RequestURL site=")},
        {"a child of a plain parameter", With("<Device name=\"iPhone6,1\" />", "<Device name=\"x\"><Device /></Device>")},
        {"a keyword outside its list", With("format=\"YUV420NV12\"", "format=\"NV12\"")},
        {"a GPU feature of another keyword", With("flash=\"AUTO\"", "flash=\"NEON\"")},
        {"a fifth optimisation mode", With("mode=\"MODE_DEFAULT MODE_OPTIMIZE_QUALITY\"", "mode=\"MODE_DEFAULT MODE_DEFAULT MODE_DEFAULT MODE_DEFAULT MODE_DEFAULT\"")},
        {"a fifth direction", With("orientation=\"BACK\"", "orientation=\"BACK BACK FRONT FRONT DEFAULT\"")},
        {"a fifth interface", With("apis=\"CAMERA2 HAL\"", "apis=\"CAMERA CAMERA2 HAL CAMERA HAL\"")},
        {"a ninth coefficient", With("radial_distortion=\"0.1 -0.2 0.01\"", "radial_distortion=\"1 2 3 4 5 6 7 8 9\"")},
        {"a failing camera", With("enabled=\"1\"", "enabled=\"1\" flash=\"ON\"")},
        {"a camera child of another name", With("<CameraFeatures flash", "<Vision /><CameraFeatures flash")},
        {"a sensor rate without type", With("<SensorRate type=\"ACCELEROMETER\" mode=\"NORMAL\" />", "<SensorRate mode=\"NORMAL\" />")},
        {"a sensor rate of an unknown attribute", With("mode=\"SLOW\"", "mode=\"SLOW\" rate=\"3\"")},
        {"eyewear without a display type", With("display_type=\"STEREO_STRETCH\" ", "")},
        {"a transformation missing a row", With(" row4=\"13 14 15 16\"", "")},
        {"a row of three floats", With("row4=\"13 14 15 16\"", "row4=\"13 14 15\"")},
        {"a calibration without placement", With("<DefaultCalibration placement=\"RIGHT\">", "<DefaultCalibration>")},
        {"two transformations", With("</DefaultCalibration>", "<Transformation row1=\"1 0 0 0\" row2=\"0 1 0 0\" row3=\"0 0 1 0\" row4=\"0 0 0 1\" /></DefaultCalibration>")},
        {"see-through metrics missing one", With(" calibration_max_scale=\"1.5\"", "")},
        {"an integer with trailing text", With("rate=\"7\"", "rate=\"7days\"")},
        {"an integer past 32 bits", With("rate=\"7\"", "rate=\"4294967296\"")},
        {"a float past 32 bits", With("framerate=\"24\"", "framerate=\"1e39\"")},
        {"no root", "<Profile version=\"1\" />"},
        {"not XML", "<VRIXDeviceProfile version=\"1\">"},
        {"nothing", ""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Read(c.text)) << c.name;
    EXPECT_FALSE(readDeviceProfile(nullptr));
    // A see-through display needs every metric; another may leave them out.
    EXPECT_TRUE(Read(With(" calibration_max_scale=\"1.5\"", "").replace(
        std::string(kFullProfile).find("see_thru=\"true\""), 15, "see_thru=\"fals\"")));
}

TEST(AnalyticsDocument, ReadsThePoliciesOverTheDefaults)
{
    AnalyticsConfig config;
    ASSERT_TRUE(readAnalyticsConfig(kAnalytics, std::strlen(kAnalytics), config));
    EXPECT_EQ(config.version, 3.0f);
    EXPECT_EQ(config.present, 1);
    EXPECT_EQ(config.maxLogSize, 100);
    EXPECT_EQ(config.memoryBlockSize, 200);
    EXPECT_EQ(config.minUploadSize, 300);  // the logging policy's is not its own: ignored
    EXPECT_EQ(config.cellularUploadQuota, 600);
    EXPECT_EQ(config.measureInterval, 700);

    // Each text breaks one rule: a missing version, an unknown policy, an unknown attribute, a
    // fraction where an integer belongs, a nested policy, another root, or no text. An unknown
    // attribute such as SIZE refuses the document, whereas MIN_UPLOAD_SIZE in the logging policy
    // above was merely passed over.
    const char* const refused[] = {
        "<Analytics><logging_policy /></Analytics>",
        "<Analytics version=\"1\"><other_policy /></Analytics>",
        "<Analytics version=\"1\"><logging_policy SIZE=\"1\" /></Analytics>",
        "<Analytics version=\"1\"><logging_policy MAX_LOG_SIZE=\"1.5\" /></Analytics>",
        "<Analytics version=\"1\"><upload_policy><logging_policy /></upload_policy></Analytics>",
        "<Other version=\"1\" />",
        "",
    };
    for (const char* text : refused)
    {
        AnalyticsConfig untouched;
        // A marker value: a refused document must leave the caller's configuration as it was, so a
        // config in use survives a bad document.
        untouched.maxLogSize = 5;
        EXPECT_FALSE(readAnalyticsConfig(text, std::strlen(text), untouched)) << text;
        EXPECT_EQ(untouched.maxLogSize, 5);
    }
}

// Documents the tool writes come back as the records they were made from,
// at every stage and for every kind.
class ConfigDocuments : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so the hooks are in place even when a single test is
    // run alone.
    void SetUp() override { InstallServiceHooks(); }
    // Each test gets a new factory with its fixture object. The cache is given its address, so the
    // factory has to outlive any cache made in a test, which it does because caches are locals of
    // the test body.
    ServiceMessageFactory factory;
};

TEST_F(ConfigDocuments, ToolDocumentsReachTheirRecordsAtEveryStage)
{
    orvex::test::InstalledDocumentKeys keys;
    // The values set here are the ones the check below expects: 3 days, one mode of 640 by 480,
    // and one calibration with focal length 600 and first coefficient 0.25. Change them together.
    orvex::tools::ProfileDescription description;
    description.deviceName = "iPhone6,1";
    description.refreshDays = 3;
    description.modes.push_back({640, 480, "MODE_DEFAULT", 30, "YUV420NV21", "RGB565_TEXTURE"});
    description.calibrations.push_back({640, 480, {320, 240}, {600, 600}, {0.25f}});
    const std::string profileXml = orvex::tools::ProfileXml(description);
    const std::vector<uint8_t> profile = orvex::test::Container(profileXml, kDeviceProfileSchema);
    const std::vector<uint8_t> analytics = orvex::test::Container(kAnalytics, kAnalyticsSchema);
    ASSERT_FALSE(profile.empty());
    ASSERT_FALSE(analytics.empty());

    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining cases still run;
    // the scoped trace in the loop tells which case it was.
    const auto check = [](const ConfigRecords& records, size_t profiles, size_t analyticsCount) {
        EXPECT_EQ(records.profiles.size(), profiles);
        EXPECT_EQ(records.analytics.size(), analyticsCount);
        for (const SmartPtr<DeviceProfile>& read : records.profiles)
        {
            EXPECT_EQ(read->deviceName, "iPhone6,1");
            EXPECT_EQ(read->refreshRate, 3);
            ASSERT_EQ(read->performanceSets.size(), 1u);
            EXPECT_EQ(read->performanceSets[0]->captureWidth, 640);
            ASSERT_EQ(read->cameras.size(), 1u);
            ASSERT_EQ(read->cameras[0]->calibrations.size(), 1u);
            EXPECT_FLOAT_EQ(read->cameras[0]->calibrations[0].focalLength[0], 600);
            EXPECT_FLOAT_EQ(read->cameras[0]->calibrations[0].distortion[0], 0.25f);
        }
        for (const AnalyticsConfig& read : records.analytics)
            EXPECT_EQ(read.measureInterval, 700);
    };
    // Each row gives a document and the number of profile and analytics records it must produce.
    // In a combined document the two letters tell the order of the parts: "DP" puts the profile
    // first and "AC" the analytics. The last row has an empty first part, which is allowed and
    // gives no record, so only the profile is read.
    const struct
    {
        const char* name;
        ConfigDocument document;
        size_t profiles, analytics;
    } cases[] = {
        {"profile XML", orvex::test::Document(profileXml, 1, 0), 1, 0},
        {"profile container", orvex::test::Document(profile, 1, 1), 1, 0},
        {"profile received", orvex::test::Document(orvex::test::Received(profile), 1, 2), 1, 0},
        {"analytics XML", orvex::test::Document(std::string(kAnalytics), 2, 0), 0, 1},
        {"analytics container", orvex::test::Document(analytics, 2, 1), 0, 1},
        {"analytics received", orvex::test::Document(orvex::test::Received(analytics), 2, 2), 0, 1},
        {"combined container", orvex::test::Document(orvex::tools::CombinedDocument("DP", profile, analytics), 3, 1), 1, 1},
        {"combined received",
         orvex::test::Document(orvex::test::Received(orvex::tools::CombinedDocument("AC", analytics, profile)), 3, 2),
         1, 1},
        {"combined, no first part",
         orvex::test::Document(orvex::tools::CombinedDocument("AC", {}, profile), 3, 1), 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // New records in every round, so the counts are those of one document alone.
        ConfigRecords records;
        ASSERT_TRUE(ProcessConfigDocument(factory, c.document, records));
        check(records, c.profiles, c.analytics);
    }
}

// Received documents are refused without their keys, with a signature of
// other bytes, with nothing signed, or with bad base64; a combined document
// refuses all of itself when a part fails.
TEST_F(ConfigDocuments, ReceivedDocumentsNeedTheirKeysAndSignature)
{
    const std::vector<uint8_t> profile = orvex::test::Container(ProfileWithRefresh(1), kDeviceProfileSchema);
    const std::string received = orvex::test::Received(profile);
    ASSERT_FALSE(received.empty());
    ConfigRecords records;
    // This has to come before the keys are installed. The very same text is accepted two
    // statements later, which pins this refusal on the missing keys.
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(received, 1, 2), records)) << "no keys";

    orvex::test::InstalledDocumentKeys keys;
    EXPECT_TRUE(ProcessConfigDocument(factory, orvex::test::Document(received, 1, 2), records));
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(received, 4, 2), records)) << "no kind 4";
    // The signature is valid here, but the container was made with the profile schema while kind 2
    // asks for analytics.
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(received, 2, 2), records)) << "wrong schema";
    // The signature over other bytes: one container byte changed after signing.
    {
        KitVector<uint8_t> plain;
        ASSERT_TRUE(base64Decode(received.data(), received.size(), plain));
        uint64_t length = 0;
        const std::vector<uint8_t> key = orvex::test::DocumentCipherKey();
        // Takes the received text apart from the outside in: base64 first, then decryption, with 0
        // in place of the encrypt flag. The changed bytes are then encrypted again with the same
        // key and encoded again, so base64 and cipher both succeed and only the signature can
        // refuse the document.
        uint8_t* decrypted = PLCipherDES(plain.data(), plain.size(), key.data(), key.size(), 0, &length);
        ASSERT_NE(decrypted, nullptr);
        decrypted[5] ^= 1;
        uint64_t encryptedLength = 0;
        uint8_t* encrypted = PLCipherDES(decrypted, length, key.data(), key.size(), kPLCipherEncrypt, &encryptedLength);
        const KitString tampered = base64Encode(encrypted, encryptedLength, true);
        // Both buffers came from PLCipherDES and are released with PLFree, but only after the
        // encrypted one has been turned into text.
        PLFree(decrypted);
        PLFree(encrypted);
        EXPECT_FALSE(ProcessConfigDocument(
            factory, orvex::test::Document(std::string(tampered.c_str(), tampered.length()), 1, 2), records));
    }
    // Exactly 256 bytes after decryption: a signature over nothing.
    {
        // The content doesn't matter: all 256 bytes are taken up by the signature, which leaves a
        // container of length zero.
        const std::vector<uint8_t> bytes(256, 7);
        uint64_t length = 0;
        const std::vector<uint8_t> key = orvex::test::DocumentCipherKey();
        uint8_t* encrypted = PLCipherDES(bytes.data(), bytes.size(), key.data(), key.size(), kPLCipherEncrypt, &length);
        const KitString text = base64Encode(encrypted, length, true);
        PLFree(encrypted);
        EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(std::string(text.c_str()), 1, 2), records));
    }
    // The text itself is valid and was accepted above; surplus padding at its end is enough to
    // refuse it.
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(received + "===", 1, 2), records));
    // A combined document whose second part is no container.
    const std::vector<uint8_t> broken = orvex::tools::CombinedDocument("DP", profile, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Separate records, still empty, because the first part is a valid profile. If parts were
    // added as they were read, that profile would be left behind here when the second part fails.
    ConfigRecords none;
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(broken, 3, 1), none));
    EXPECT_TRUE(none.profiles.empty());
    // A header naming neither kind, or a length past the bytes.
    std::vector<uint8_t> header = orvex::tools::CombinedDocument("DP", profile, {});
    header[0] = 'X';
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(header, 3, 1), none));
    // The first letter is restored so that the next refusal comes from the length alone.
    header[0] = 'D';
    header[2] = 0xFF;
    EXPECT_FALSE(ProcessConfigDocument(factory, orvex::test::Document(header, 3, 1), none));
    // Only the one accepted document left a profile here; none of the refused calls on these
    // records added anything.
    EXPECT_EQ(records.profiles.size(), 1u);
}

// The cache store: the period from a downloaded profile's refresh rate in
// 64 bits, an expiry file beside each document, the sources' statuses.
TEST_F(ConfigDocuments, TheCacheStoreKeepsDocumentsWithTheirExpiry)
{
    orvex::test::InstalledDocumentKeys keys;
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory. Anything left under that name is removed before use, since a leftover expiry file
    // would change the results.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("h1-config-cache-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    const KitString rootText(root.string().c_str());
    const auto received = [](int32_t days) {
        return orvex::test::Document(
            orvex::test::Received(orvex::test::Container(ProfileWithRefresh(days), kDeviceProfileSchema)), 1, 2);
    };
    // Periods are in milliseconds, 86400000 to a day. Two days are 172800000, which fits 32 bits,
    // but thirty days are 2592000000, above the signed 32-bit limit of 2147483647, so that row
    // fails if the product is computed in 32 bits. Zero and negative rates both give a period of
    // 0, which makes the document expire at once.
    const struct
    {
        int32_t days;
        int64_t period;
        bool expired;
    } rates[] = {{2, int64_t(2) * 86400000, false}, {30, int64_t(30) * 86400000, false}, {0, 0, true}, {-4, 0, true}};
    for (const auto& r : rates)
    {
        SCOPED_TRACE(r.days);
        // Removes the expiry file of the previous round. The document file of that round stays, so
        // from the second round on, the first check shows that a document without an expiry file
        // counts as expired.
        std::filesystem::remove(root / "ts1");
        ConfigDocumentCache cache(rootText, &factory);
        EXPECT_TRUE(cache.isExpired(1)) << "nothing stored";
        // Taken before storing, in seconds, and multiplied by 1000 below. The cache reads the
        // clock later than this, so the stored expiry can only be checked from below.
        const double before = GetEpochTime();
        ASSERT_TRUE(cache.storeDownloaded(received(r.days)));
        EXPECT_EQ(cache.refreshPeriod(), r.period);
        EXPECT_EQ(cache.isExpired(1), r.expired);
        std::ifstream stamp(root / "ts1", std::ios::binary);
        // Starts at 0 so that a missing or empty expiry file fails the comparison. The file holds
        // the bare eight bytes of a 64-bit count of milliseconds, with no text around it.
        int64_t expiry = 0;
        stamp.read(reinterpret_cast<char*>(&expiry), sizeof expiry);
        EXPECT_GE(expiry, static_cast<int64_t>(before * 1000) + r.period);
        KitVector<ConfigDocument> documents;
        // The document loads with status 0 even in the rounds where it has just been reported as
        // expired: expiry is for the caller to ask about and doesn't hold the document back.
        EXPECT_EQ(cache.loadDocuments(1, 2, documents), 0);
        ASSERT_EQ(documents.size(), 1u);
        ConfigRecords records;
        EXPECT_TRUE(ProcessConfigDocument(factory, documents[0], records));
        // Asking for another stage gives status 2, and asking for a kind that was never stored
        // gives 1. Neither adds to the documents, so the one loaded above remains the only one.
        EXPECT_EQ(cache.loadDocuments(1, 1, documents), 2);
        EXPECT_EQ(cache.loadDocuments(2, 2, documents), 1);
        EXPECT_EQ(documents.size(), 1u);
    }
    {
        // A period that never expires writes no expiry file.
        std::filesystem::remove(root / "ts1");
        ConfigDocumentCache cache(rootText, &factory);
        // The period set here must hold even though the stored profile asks for a refresh after
        // two days; otherwise the store would write an expiry file. With this period a missing
        // file means not expired, the opposite of the rounds above.
        cache.setRefreshPeriod(ConfigDocumentCache::kNeverExpires);
        ASSERT_TRUE(cache.storeDownloaded(received(2)));
        EXPECT_FALSE(std::filesystem::exists(root / "ts1"));
        EXPECT_FALSE(cache.isExpired(1));
        // A short expiry file is no expiry.
        cache.setRefreshPeriod(1000);
        // Four bytes where eight are needed. The stream is a temporary that closes at the end of
        // the statement, so the bytes are written before the cache looks at the file.
        std::ofstream(root / "ts1", std::ios::binary) << "1234";
        EXPECT_TRUE(cache.isExpired(1));
        // Only stage 2 documents can be stored; this one is marked as stage 1.
        EXPECT_FALSE(cache.storeDownloaded(orvex::test::Document(std::string("x"), 1, 1))) << "not received";
    }
    {
        // Reads the file that the cache wrote for kind 1, so this block depends on the stores
        // above it. A file that doesn't exist gives status 2 and leaves the list as it was.
        ConfigFileSource file(StoragePath(KitString((root / "somedata1").string().c_str()), kStorageFull));
        KitVector<ConfigDocument> documents;
        EXPECT_EQ(file.loadDocuments(1, 2, documents), 0);
        ConfigFileSource missing(StoragePath(KitString((root / "none").string().c_str()), kStorageFull));
        EXPECT_EQ(missing.loadDocuments(1, 2, documents), 2);
        EXPECT_EQ(documents.size(), 1u);
    }
    std::filesystem::remove_all(root);
}
