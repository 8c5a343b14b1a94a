// The plane finder: the level nearest 320 pixels, the scaled corner score,
// the five-score window and the three qualities; the node behind a camera
// publishing "FrameQuality", its calibration and image formats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/PlaneFinder.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitCameraFeeder.h"

using namespace VRIX;

namespace
{
// The three static helpers are checked on plain numbers first, without images, because the later
// tests compute their expected scores and qualities from the same rules.
TEST(FrameQualityEstimator, LevelScoreWindowAndQuality)
{
    // Nearness to 320 is a ratio of the smaller width to the larger, not a difference in pixels:
    // 480 gives 320/480 = 0.667 and 200 gives 200/320 = 0.625. An empty list has no level to name
    // and gives -1.
    const struct
    {
        std::vector<int32_t> widths;
        int32_t level;
    } levels[] = {
        {{1280, 640, 320, 160}, 2},
        {{640, 160}, 0},  // both 0.5 from 320: the first
        {{160, 640}, 0},
        {{480, 200}, 0},  // 0.667 beats 0.625
        {{}, -1},
    };
    for (const auto& c : levels)
        EXPECT_EQ(FrameQualityEstimator::ChooseLevel(c.widths.data(), static_cast<int32_t>(c.widths.size())), c.level)
            << c.widths.size();

    // A 320-pixel level counts its corners as they are. The scale is not symmetric around it: at
    // 160 the count is multiplied by four (10 to 40), at 640 it is halved and at 1280 quartered,
    // with the fraction dropped (31 to 15, 9 to 2). Width 0 scores 0 and must not divide.
    const struct
    {
        int64_t corners;
        int32_t width, score;
    } scores[] = {{10, 160, 40}, {7, 320, 7}, {31, 640, 15}, {9, 1280, 2}, {3, 0, 0}};
    for (const auto& c : scores)
        EXPECT_EQ(FrameQualityEstimator::Score(c.corners, c.width), c.score) << c.corners << " on " << c.width;

    // Both bounds are inclusive: 80 is the lowest average for quality 2, and 40 the lowest for
    // quality 1.
    const struct
    {
        int32_t average;
        int64_t quality;
    } qualities[] = {{80, 2}, {79, 1}, {40, 1}, {39, 0}, {0, 0}};
    for (const auto& c : qualities)
        EXPECT_EQ(FrameQualityEstimator::QualityOf(c.average), c.quality) << c.average;

    // The fifth score fills the window: (4 * 30 + 90) / 5 = 42. The sixth replaces the oldest: (3
    // * 30 + 2 * 90) / 5 = 54.
    FrameQualityEstimator estimator;
    for (int32_t i = 0; i < 4; ++i)
        estimator.addScore(30);
    EXPECT_EQ(estimator.addScore(90), 42);
    EXPECT_EQ(estimator.addScore(90), 54);  // the first 30 dropped
}

// A texture together with the image that views it. The image is built from the vector's data
// pointer, and members are initialised in declaration order, so pixels has to stay declared before
// image.
struct Level
{
    explicit Level(int32_t width, int32_t height, uint32_t seed)
        : pixels(orvex::test::DrawTexture(width, height, seed)), image(pixels.data(), KitSize{width, height}, 0)
    {
    }
    std::vector<uint8_t> pixels;
    ImageBuffer image;
};

// The expected counts come from running the corner detector directly on the same images, so the
// test does not depend on how many corners a drawn texture happens to have.
TEST(FrameQualityEstimator, RatesTheLevelNearest320AndScalesItsCorners)
{
    Level big(640, 480, 3), mid(320, 240, 4), small(160, 120, 5);
    DetectionKeypointExtractor counter;
    CornerList corners;
    ScoreList scores;
    counter.detectCorners(mid.image, nullptr, corners, scores, 50, 0.11111111f);
    // The count is taken now because the next detection reuses the same lists.
    const int32_t midCorners = static_cast<int32_t>(corners.size());
    counter.detectCorners(big.image, nullptr, corners, scores, 50, 0.11111111f);
    const int32_t bigCorners = static_cast<int32_t>(corners.size());
    // With no corners the comparisons below would hold as 0 == 0 and show nothing.
    ASSERT_GT(midCorners, 0);
    ASSERT_GT(bigCorners, 0);

    FrameQualityEstimator estimator;
    // A call without levels fails and must leave no score behind: a 0 kept in the window would
    // halve the average expected after the first real frame.
    EXPECT_FALSE(estimator.rate(nullptr, 0));
    const ImageBuffer* pyramid[] = {&big.image, &mid.image, &small.image};
    ASSERT_TRUE(estimator.rate(pyramid, 3));
    EXPECT_EQ(estimator.lastCornerCount(), midCorners);
    // The average is over the scores received so far, not over five: one frame at 320 pixels gives
    // its own unscaled count.
    EXPECT_EQ(estimator.averagedScore(), midCorners);
    EXPECT_EQ(estimator.quality(), FrameQualityEstimator::QualityOf(midCorners));

    // 640 and 160 are equally near to 320, so the first, larger level is rated and its count
    // halved by integer division. A new estimator keeps the score above out of this average.
    FrameQualityEstimator halves;
    const ImageBuffer* apart[] = {&big.image, &small.image};
    ASSERT_TRUE(halves.rate(apart, 2));
    EXPECT_EQ(halves.lastCornerCount(), bigCorners);
    EXPECT_EQ(halves.averagedScore(), bigCorners / 2);

    // A flat frame has no corners: the average falls with each of them.
    std::vector<uint8_t> flat(320 * 240, 128);
    ImageBuffer blank(flat.data(), KitSize{320, 240}, 0);
    const ImageBuffer* none[] = {&blank};
    // Five zeros are needed to push the textured frame's score out; after four it would still add
    // a fifth of its count to the average.
    for (int32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(estimator.rate(none, 1));
    EXPECT_EQ(estimator.averagedScore(), 0);
    EXPECT_EQ(estimator.quality(), 0);
}

// The refused call must also leave no trace: calibrationSet stays false until a call after init
// succeeds.
TEST(FrameQualityEstimator, TakesACalibrationOnlyWhileInitialised)
{
    FrameQualityEstimator estimator;
    CameraCalibration calibration;
    calibration.width = 640;
    calibration.height = 480;
    EXPECT_FALSE(estimator.setCalibration(calibration));
    EXPECT_FALSE(estimator.calibrationSet());
    ASSERT_TRUE(estimator.init());
    EXPECT_TRUE(estimator.setCalibration(calibration));
    EXPECT_TRUE(estimator.calibrationSet());
    EXPECT_EQ(estimator.calibration().width, 640.0f);
}

// A graph with a simulated 640 x 480 camera feeding one PlaneFinder node. The feeder, the finder's
// camera name and the published calibration all use "CameraFeed" and have to stay the same.
class PlaneFinderNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(
            *graph, "CameraFeed", KitSize{640, 480},
            [this](uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t) {
                // Rows are copied one at a time because the target's stride may be wider than the
                // image, while frame is packed. The callback reads frame through this at each
                // step, so a test can change the picture between steps, but frame has to be filled
                // before the first one.
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(pixels + static_cast<int64_t>(y) * stride, frame.data() + static_cast<size_t>(y) * width,
                                static_cast<size_t>(width));
            });
        frame = orvex::test::DrawTexture(640, 480, 11);
        // With one kind, index 0 is the only valid one, and index 1 gives null.
        ASSERT_EQ(PlaneFinderNodeKindCount(), 1);
        EXPECT_EQ(MakePlaneFinderNodeFactory(1), nullptr);
        ASSERT_TRUE(graph->registerFactory(MakePlaneFinderNodeFactory(0)));
        node = SmartPtr<INode>(graph->createNode("PlaneFinder", nullptr));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->configure(nullptr));
        ASSERT_TRUE(ConnectNodes(feeder->feedNode(), node.get()));
        // A plain pointer to the object behind the node, which it does not keep alive; the tests
        // use it for getters that the interfaces do not offer.
        finder = TypeCast<PlaneFinder>(node->node());
        ASSERT_NE(finder, nullptr);
        finder->setCameraName("CameraFeed");
    }
    void TearDown() override
    {
        // The node and the feeder, which was built on a reference to the graph, are released while
        // the graph still exists. finder is not cleared and must not be used after this.
        node = nullptr;
        feeder.reset();
        graph->tearDown();
    }
    // This only publishes to the graph. The finder takes the values up later, on
    // setCalibration(nullptr) or when the next frame arrives.
    void Calibrate(float width, float height)
    {
        const float size[2] = {width, height}, principal[2] = {width / 2, height / 2}, focal[2] = {500, 500},
                    distortion[4] = {};
        publishCameraCalibration(graph.get(), size, principal, focal, distortion, "CameraFeed");
    }

    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    std::vector<uint8_t> frame;
    SmartPtr<INode> node;
    PlaneFinder* finder = nullptr;
};

TEST_F(PlaneFinderNode, OffersItsInterfacesAndTakesNoDataSets)
{
    BaseNode* base = node->node();
    ASSERT_EQ(base->interfaceCount(), 4u);
    EXPECT_EQ(base->interfaceType(1), ITracker::typeId());
    EXPECT_EQ(base->interfaceType(2), IVisionTracker::typeId());
    EXPECT_EQ(base->interfaceType(3), IPlaneFinder::typeId());
    EXPECT_STREQ(IPlaneFinder::typeId(), "IPlaneFinder");
    EXPECT_TRUE(base->matchesType(BaseNode::typeId()));
    ITracker* tracker = base->findInterface<ITracker>();
    // Creating a data set gives null, yet activating or deactivating null reports success, and the
    // active count stays 0.
    EXPECT_EQ(tracker->createDataSet(1), nullptr);
    EXPECT_TRUE(tracker->activateDataSet(nullptr));
    EXPECT_TRUE(tracker->deactivateDataSet(nullptr));
    EXPECT_EQ(tracker->getActiveDataSetCount(), 0);
    EXPECT_EQ(tracker->getActiveDataSet(0), nullptr);
    IVisionTracker* vision = base->findInterface<IVisionTracker>();
    EXPECT_TRUE(vision->getCameraName().equals("CameraFeed"));
    // No calibration yet: no formats.
    KitVector<ImageFormatRecord> formats;
    EXPECT_FALSE(vision->getImageFormats(formats));
    // Not initialised, the estimator refuses the calibration.
    ASSERT_TRUE(tracker->deinit());
    // Published before the refused call, so the same call succeeding after init shows that the
    // estimator's state made the difference, not a missing calibration.
    Calibrate(640, 480);
    EXPECT_FALSE(vision->setCalibration(nullptr));
    EXPECT_FALSE(finder->calibrationValid());
    ASSERT_TRUE(tracker->init());
    EXPECT_TRUE(vision->setCalibration(nullptr));
    ASSERT_TRUE(vision->getImageFormats(formats));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].width, 640);
    EXPECT_EQ(formats[0].height, 480);
    EXPECT_EQ(formats[0].format, static_cast<uint32_t>(kPixelFormatGrayscale));
    EXPECT_EQ(formats[0].first, 1);
    // Half the camera size is taken; another ratio leaves the size as it was.
    EXPECT_TRUE(vision->setImageSize(320, 240));
    // 320 x 240 keeps the camera's 4:3 ratio; 500 x 480 does not.
    EXPECT_FALSE(vision->setImageSize(500, 480));
    // formats still holds the 640 record from before, so reading 320 in entry 0 shows that the
    // call rewrites the list, and that the refused size did not replace the accepted one.
    ASSERT_TRUE(vision->getImageFormats(formats));
    EXPECT_EQ(formats[0].width, 320);
}

TEST_F(PlaneFinderNode, PublishesTheFrameQualityOfEachNewFrame)
{
    // Without a calibration nothing is rated.
    feeder->step();
    // -1 means that no quality was published, which differs from a published quality of 0.
    EXPECT_EQ(ReadFrameQuality(graph->store()), -1);

    Calibrate(640, 480);
    feeder->step();
    const int64_t interval = feeder->node().frameInterval;
    // The unrated first frame still advanced the camera's clock, so the first rated frame is the
    // second one.
    EXPECT_EQ(finder->lastFrameTime().toNanoseconds(), 2 * interval);
    ASSERT_GT(finder->lastCornerCount(), 0);
    // The 640 x 480 frame's 320-pixel level is rated: its count is the score.
    EXPECT_EQ(finder->averagedScore(), finder->lastCornerCount());
    const int64_t quality = ReadFrameQuality(graph->store());
    // The first step added no score, so the average is this single frame's count and the quality
    // follows from it directly.
    EXPECT_EQ(quality, FrameQualityEstimator::QualityOf(finder->lastCornerCount()));
    SmartPtr<AttributeList> published = graph->store().querySource("PlaneFinder");
    ASSERT_EQ(published->size(), 1u);
    EXPECT_TRUE(published->at(0)->name().equals("FrameQuality"));
    // The attribute carries the time of the frame it was computed from.
    EXPECT_EQ(published->at(0)->dataTime().toNanoseconds(), 2 * interval);
    // A reset of tracking through the adapter starts the average over.
    node->node()->findInterface<ITracker>()->activate(nullptr);
    EXPECT_EQ(finder->averagedScore(), 0);

    // A flat camera: five frames empty the window, and the attribute
    // published before shows the quality now.
    std::fill(frame.begin(), frame.end(), uint8_t{90});
    for (int32_t i = 0; i < 5; ++i)
        feeder->step();
    EXPECT_EQ(finder->averagedScore(), 0);
    EXPECT_EQ(finder->quality(), 0);
    EXPECT_EQ(ReadFrameQuality(graph->store()), 0);
    // published was queried before the flat frames and is not queried again: the attribute's cell
    // is updated in place, so a client holding it sees the new value. The cast relies on the
    // attribute's data being a FrameQualityCell.
    auto* first = TypeCast<AttributeBLOB>(published->at(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<FrameQualityCell*>(first->getData())->value.load(), 0);

    // Enabling by a first client starts a new average.
    ASSERT_TRUE(node->node()->findInterface<ITracker>()->start());
    EXPECT_EQ(finder->averagedScore(), 0);
}
}
