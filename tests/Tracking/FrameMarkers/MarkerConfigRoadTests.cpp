// A configuration of the four kinds read into the pipeline, and into the
// "MarkerTracker" node behind a camera feed, one rendered frame showing all
// of them: every marker is identified, and the multi-marker target's pose
// (multi-point estimation) is within a degree and 1 % of the truth.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/MarkerConfig.h"
#include "Tracking/FrameMarkers/MarkerTrackerNode.h"
#include "Tracking/FrameMarkers/Markers.h"
#include "Tracking/FrameMarkers/PoseEstimation.h"
#include "Tracking/FrameMarkers/PoseFilter.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"
#include "Tracking/FrameMarkers/TrackerMain.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/KitImageFixtures.h"
#include "tests/support/MarkerFrames.h"

// A named namespace: the directives stay out of the files batched with this one.
namespace marker_config_road_tests
{
using namespace VRIX;
using namespace VRIX::FrameMarkers;

// The configuration file of the four kinds (an id-frame marker 7, an
// id-simple marker 300, a template and a card of four simple-id members)
// with its pattern and multi-marker files in a folder of the test's, and the
// frame that shows them all: the three singles down the left, the card on
// the right.
class MarkerConfigRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = (std::filesystem::temp_directory_path() / "marker-config-road-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        std::vector<uint8_t> pattern(16 * 16);
        for (int32_t i = 0; i < 256; ++i)
            pattern[static_cast<size_t>(i)] = static_cast<uint8_t>(((i % 16) < 8 ? 40 : 200) + ((i / 16) < 4 ? 30 : 0));
        templateTexture = orvex::test::TemplateMarkerTexture(pattern, 16, 16);
        for (int32_t id : {11, 12, 13, 14})
            members.push_back(orvex::test::SimpleIdMarkerTextureOfId(id));
        // The printed markers' sides in target units, as the files say them.
        const auto sideOf = [](const orvex::test::MarkerTexture& t) { return (t.blackMax - t.blackMin) / t.side; };
        const double memberSide = sideOf(members[0]);

        std::ofstream(folder + "/pattern.pgm", std::ios::binary) << orvex::test::PgmBytes(16, 16, pattern);
        std::ofstream(folder + "/card.txt") << "size: " << memberSide << "\n"
                                            << "simple-id: 11\noffset: -0.6 0.6 0\nsimple-id: 12\noffset: 0.6 0.6 0\n"
                                            << "simple-id: 13\noffset: 0.6 -0.6 0\nsimple-id: 14\noffset: -0.6 -0.6 0\n";
        std::ofstream(folder + "/config.xml")
            << "<?xml version='1.0'?><VRIXConfig><Tracking>"
            << "<Marker name='frame' type='id-frame' id='7' size='" << sideOf(frameTexture) << " " << sideOf(frameTexture)
            << "'/><Marker name='simple' type='id-simple' id='300' size='1 1'/>"
            << "<Marker name='template' type='template' size='1 1' file='" << folder << "/pattern.pgm'/>"
            << "<Marker name='card' type='multi' file='" << folder << "/card.txt'/></Tracking></VRIXConfig>";

        std::vector<orvex::test::PlacedMarker> placed = {
            {&frameTexture, orvex::test::MarkerPose(frameTexture, lens, 110, 15, 20, 100, 90)},
            {&simpleTexture, orvex::test::MarkerPose(simpleTexture, lens, 110, 200, 10, 100, 240)},
            {&templateTexture, orvex::test::MarkerPose(templateTexture, lens, 110, 0, 15, 100, 390)}};
        for (size_t i = 0; i < members.size(); ++i)
        {
            static const float offsets[4][2] = {{-0.6f, 0.6f}, {0.6f, 0.6f}, {0.6f, -0.6f}, {-0.6f, -0.6f}};
            orvex::test::WarpPose member = card;
            const double mid = ((members[i].blackMin + members[i].blackMax) / 2 - members[i].side / 2.0) / members[i].side;
            const double X = offsets[i][0] - mid, Y = offsets[i][1] + mid;
            for (int r = 0; r < 3; ++r)
                member.m[9 + r] = static_cast<float>(card.m[9 + r] + card.m[r * 3] * X + card.m[r * 3 + 1] * Y);
            placed.push_back({&members[i], member});
        }
        frame = orvex::test::RenderMarkers(placed, lens, orvex::test::MarkerFrameOptions());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The card's pose within a degree and 1 % of its distance.
    void ExpectCardPose(const float pose[12]) const
    {
        double trace = 0;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                trace += static_cast<double>(pose[i * 3 + k]) * card.m[i * 3 + k];
        EXPECT_LT(std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / M_PI, 1.0);
        double off = 0, distance = 0;
        for (int i = 0; i < 3; ++i)
        {
            off += std::pow(pose[9 + i] - card.m[9 + i], 2);
            distance += std::pow(card.m[9 + i], 2);
        }
        EXPECT_LT(std::sqrt(off), 0.01 * std::sqrt(distance));
    }

    std::string folder;
    const orvex::test::WarpCamera lens;
    const orvex::test::MarkerTexture frameTexture = orvex::test::FrameMarkerTextureOfId(7);
    const orvex::test::MarkerTexture simpleTexture = orvex::test::SimpleIdMarkerTextureOfId(300);
    orvex::test::MarkerTexture templateTexture;
    std::vector<orvex::test::MarkerTexture> members;
    const orvex::test::WarpPose card = orvex::test::TargetPose(20, 30, 5.0f, 0.9f, 0.0f);
    orvex::test::MarkerFrame frame;
};

TEST_F(MarkerConfigRoad, EveryKindOfTheConfigurationIsFoundInOneFrame)
{
    // The pipeline in multi-point mode, configured from the file.
    TrackerMain driver(nullptr);
    const float size[2] = {640, 480}, focal[2] = {lens.fx, lens.fy}, principal[2] = {lens.cx, lens.cy};
    const float none[5] = {};
    auto* targets = new TargetManagerDefault();
    for (Feature* stage : std::initializer_list<Feature*>{createCameraMatlab(size, focal, principal, none, 2),
                                                          new ThresholderNonUniform(), new FiducialDetectorRect(),
                                                          new PoseEstimatorGNMulti(), new PoseFilterDESP(), targets})
        ASSERT_TRUE(driver.registerFeature(stage));
    MarkerConfiguration configuration(driver, *targets);
    ASSERT_TRUE(configuration.readMarkerConfig(StoragePath((folder + "/config.xml").c_str(), kStorageFull)));
    ASSERT_EQ(targets->targets().size(), 4u);
    EXPECT_EQ(driver.markerDetectors().size(), 3u);

    SmartPtr<SharedImage> image(SharedImage::create(KitSize{640, 480}, kPixelFormatGrayscale, 16));
    for (int32_t y = 0; y < 480; ++y)
        std::memcpy(image->pixels() + static_cast<int64_t>(image->stride()) * y, frame.grey.pixels.data() + 640 * y, 640);
    ASSERT_TRUE(driver.processFrame(image.get()));

    // Every marker identified: the three singles and the four members.
    EXPECT_EQ(targets->foundSingleMarkers().size(), 3u);
    EXPECT_EQ(targets->foundMultiMarkers().size(), 4u);
    const Target* cardTarget = nullptr;
    for (const Target* target : targets->targets())
        if (target->name.equals("card"))
            cardTarget = target;
    ASSERT_NE(cardTarget, nullptr);
    ASSERT_EQ(targets->foundTargets().size(), 1u);
    EXPECT_EQ(targets->foundTargets()[0], cardTarget);
    float pose[12];
    ASSERT_TRUE(cardTarget->getPose(pose, false));
    ExpectCardPose(pose);
}

// The same through the node, configured as a host configures it (the
// "Config" element naming the file) and fed camera images: each mode
// publishes the poses of what its estimator takes.
TEST_F(MarkerConfigRoad, TheNodeReadsTheConfigurationAndPublishesThePosesOfOneFrame)
{
    struct Case
    {
        const char* options;  // the Config element's attributes besides "file"
        std::vector<std::string> published;
    };
    const Case cases[] = {
        // One marker at a time: the singles (the card's members alone give it no pose).
        {"", {"frame", "simple", "template"}},
        // Multi-point: only multi-marker targets.
        {" occlusionResistant='true'", {"card"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        SmartPtr<NodeGraph> graph(orvex::test::MakeTestGraph());
        graph->registerFactory(MakeMarkerTrackerNodeFactory());
        orvex::test::KitCameraFeeder feeder(*graph, "camera-back", KitSize{640, 480},
                                            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                                                for (int32_t y = 0; y < height; ++y)
                                                    std::memcpy(pixels + static_cast<int64_t>(stride) * y,
                                                                frame.grey.pixels.data() + static_cast<int64_t>(width) * y,
                                                                static_cast<size_t>(width));
                                            });
        SmartPtr<INode> node(graph->createNode("MarkerTracker", nullptr));
        ConnectNodes(feeder.feedNode(), node.get());
        CameraCalibration calibration;
        lens.fill(calibration);
        ASSERT_TRUE(node->node()->findInterface<IVisionTracker>()->setCalibration(&calibration));
        TiXmlDocument options;
        options.Parse(("<Node><Config file='" + folder + "/config.xml'" + c.options + "/></Node>").c_str());
        ASSERT_TRUE(node->configure(options.RootElement()));
        auto* markers = node->node()->findInterface<IMarkerTracker>();
        ASSERT_EQ(markers->getNumMarkers(), 4);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_NE(markers->getMarker(i), nullptr) << i;

        feeder.step();
        std::vector<std::string> published;
        const SmartPtr<AttributeList> poses = graph->store().queryByType(AttributePose::typeId());
        for (uint64_t i = 0; i < poses->size(); ++i)
        {
            const auto* pose = static_cast<const AttributePose*>(poses->at(i));
            if (!pose->hasFlags(4))
                continue;
            published.emplace_back(pose->name().c_str());
            if (published.back() == "card")
                ExpectCardPose(pose->pose());
        }
        std::sort(published.begin(), published.end());
        std::vector<std::string> expected = c.published;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(published, expected);
    }
}
}
