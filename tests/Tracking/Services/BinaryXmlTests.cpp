#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Services/BinaryXml.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

using namespace VRIX;

namespace
{
const char* const kProfileText =
    "<VRIXDeviceProfile version=\"1.5\">\n"
    "    <DeviceParameters>\n"
    "        <Device name=\"Zebra &amp; Co &lt;1&gt;\" />\n"
    "        <DeviceSupported supported=\"true\" />\n"
    "        <Camera orientation=\"BACK FRONT\" enabled=\"false\">\n"
    "            <Calibration size=\"640 480\" principal_point=\"320.5 240\" focal_length=\"595.2 595.2\" "
    "radial_distortion=\"0.1 -0.2\" />\n"
    "        </Camera>\n"
    "    </DeviceParameters>\n"
    "    <VRIXPerformanceSet mode=\"MODE_DEFAULT\" camera=\"BACK\">\n"
    "        <CameraCaptureMode size=\"640 480\" framerate=\"30\" format=\"YUV420NV21\" preset=\"AVCapture640x480\" />\n"
    "    </VRIXPerformanceSet>\n"
    "</VRIXDeviceProfile>\n";

std::vector<uint8_t> Encoded(const std::string& xml, const DocumentSchema& schema = kDeviceProfileSchema)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(orvex::tools::EncodeBinaryXml(xml, schema, out, error)) << error;
    return out;
}

bool Decodes(const std::vector<uint8_t>& bytes, std::string* xml = nullptr)
{
    std::string text;
    const bool ok = BinaryXmlDecoder(kDeviceProfileSchema).decode(bytes.data(), bytes.size(), text);
    if (xml != nullptr)
        *xml = text;
    return ok;
}

std::vector<uint8_t> Container(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> out = {0x23, 0xAF, 0x73, 0x34};
    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), {0x31, 0xA9, 0x4D, 0x90});
    return out;
}
}

// What the decoder prints encodes to the same container again: every name,
// keyword list, number and (scrambled, escaped) text survives.
TEST(BinaryXml, DecodedTextEncodesToTheSameContainer)
{
    const std::vector<uint8_t> container = Encoded(kProfileText);
    ASSERT_FALSE(container.empty());
    std::string xml;
    ASSERT_TRUE(Decodes(container, &xml));
    EXPECT_NE(xml.find("name=\"Zebra &amp; Co &lt;1&gt;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("orientation=\"BACK FRONT\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("size=\"640 480\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("radial_distortion=\"0.100000 -0.200000 0.000000 0.000000\""), std::string::npos) << xml;
    EXPECT_EQ(Encoded(xml), container);
    // The texts are not in the clear.
    const std::string bytes(container.begin(), container.end());
    EXPECT_EQ(bytes.find("Zebra"), std::string::npos);
    EXPECT_EQ(bytes.find("AVCapture"), std::string::npos);
}

TEST(BinaryXml, AnalyticsSchemaHasItsOwnCodes)
{
    const std::string text = "<Analytics version=\"2\"><logging_policy MAX_LOG_SIZE=\"100\" /></Analytics>";
    const std::vector<uint8_t> container = Encoded(text, kAnalyticsSchema);
    ASSERT_GT(container.size(), 6u);
    EXPECT_EQ(container[4], 16);  // "Analytics"
    std::string xml;
    ASSERT_TRUE(BinaryXmlDecoder(kAnalyticsSchema).decode(container.data(), container.size(), xml));
    EXPECT_NE(xml.find("<logging_policy MAX_LOG_SIZE=\"100\" />"), std::string::npos) << xml;
}

// Hostile containers: each is refused, none is read past its end.
TEST(BinaryXml, RefusesMalformedContainers)
{
    const std::vector<uint8_t> good = Encoded(kProfileText);
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 9));
    for (size_t cut : {size_t(5), good.size() / 2, good.size() - 5})
    {
        std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
        truncated.insert(truncated.end(), good.end() - 4, good.end());
        bad.push_back(truncated);
    }
    std::vector<uint8_t> magic = good;
    magic[0] ^= 1;
    bad.push_back(magic);
    std::vector<uint8_t> trailer = good;
    trailer.back() ^= 1;
    bad.push_back(trailer);
    bad.push_back(Container({23, 0, 0xFD, 0, 0xFE}));       // an element code past the table
    bad.push_back(Container({254, 0, 0xFD, 0, 0xFE}));      // the no-name code
    bad.push_back(Container({0, 0, 0xFC, 0, 0xFE}));        // no children mark
    bad.push_back(Container({0, 0, 0xFD, 0, 0xFF}));        // no end mark
    bad.push_back(Container({0, 0, 0xFD, 0, 0xFE, 0xFE}));  // a byte after the root
    bad.push_back(Container({0, 1, 19, 9, 0, 0, 0, 0, 0xFD, 0, 0xFE}));   // an unknown value type
    bad.push_back(Container({0, 1, 59, 2, 0, 0, 0, 0, 0xFD, 0, 0xFE}));   // an attribute code past the table
    bad.push_back(Container({0, 1, 4, 7, 1, 66, 0xFD, 0, 0xFE}));         // a keyword code past the table
    bad.push_back(Container({0, 1, 4, 7, 200, 1, 0xFD, 0, 0xFE}));        // more keywords than bytes
    bad.push_back(Container({0, 1, 0, 6, 0xC1, 0xC2, 0xC3, 0xFD, 0, 0xFE}));  // a text with no terminator
    bad.push_back(Container({0, 0, 0xFD, 200, 0, 0, 0xFD, 0, 0xFE, 0xFE}));   // more children than bytes
    bad.push_back(Container({0, 200, 0xFD, 0, 0xFE}));                         // more attributes than bytes
    for (size_t i = 0; i < bad.size(); ++i)
    {
        std::string xml = "left over";
        EXPECT_FALSE(Decodes(bad[i], &xml)) << "case " << i;
        EXPECT_TRUE(xml.empty()) << "case " << i;
    }
}

// Nesting is walked without recursion and capped at 32 levels.
TEST(BinaryXml, NestingIsCappedAtThirtyTwoLevels)
{
    const auto nested = [](int levels) {
        std::vector<uint8_t> stream;
        for (int i = 0; i < levels - 1; ++i)
            stream.insert(stream.end(), {0, 0, 0xFD, 1});
        stream.insert(stream.end(), {0, 0, 0xFD, 0, 0xFE});
        for (int i = 0; i < levels - 1; ++i)
            stream.push_back(0xFE);
        return Container(stream);
    };
    EXPECT_TRUE(Decodes(nested(32)));
    EXPECT_FALSE(Decodes(nested(33)));
    EXPECT_FALSE(Decodes(nested(100000)));
}

TEST(BinaryXml, WriterRefusesWhatTheFormatCannotHold)
{
    std::vector<uint8_t> out;
    std::string error;
    for (const char* text : {"<Nothing />", "<VRIXDeviceProfile nothing=\"1\" />",
                             "<VRIXDeviceProfile><CameraCaptureMode size=\"1 2 3\" /></VRIXDeviceProfile>",
                             "<VRIXDeviceProfile><VRIXPerformanceSet mode=\"FAST_MODE\" /></VRIXDeviceProfile>",
                             "not xml"})
        EXPECT_FALSE(orvex::tools::EncodeBinaryXml(text, kDeviceProfileSchema, out, error)) << text;
}
