// The two sensor-fusion nodes as a graph makes them through the module's
// factories: their interfaces, configuration, calibration and image
// formats, the motion samples the prediction node hands on (the mark that
// follows motion samples only), the resets, and the update node's
// configuration file.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <string>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SensorFusionNodes.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"
#include "tests/support/KitLogCapture.h"

namespace VRIX::SensorFusion::test
{
namespace
{
class SensorFusionNodes : public ::testing::Test
{
protected:
    SensorFusionNodes() : graph(NodeGraph::create())
    {
        graph->registerFactory(CreateSensorFusionNodeFactory(1));
        graph->registerFactory(CreateSensorFusionNodeFactory(0));
        predictFace = graph->createNode("SensorFusionPredict", nullptr);
        updateFace = graph->createNode("SensorFusionUpdate", nullptr);
        predict = static_cast<SensorFusionPredict*>(predictFace->node());
        update = static_cast<SensorFusionUpdate*>(updateFace->node());
    }
    ~SensorFusionNodes() override
    {
        predictFace = nullptr;
        updateFace = nullptr;
        graph->tearDown();
    }

    void publishVec3(const char* name, int64_t time, float x = 0.0f)
    {
        auto* a = TypeCast<AttributeVec3F>(graph->attributePool().acquire(AttributeVec3F::typeId()));
        const float v[3] = {x, 0.0f, 0.0f};
        a->setName(name);
        a->setDataTime(KitTimestamp::fromNanoseconds(time));
        a->set(v);
        graph->store().publish(a);
    }
    void publishStep(int64_t time)
    {
        auto* a = TypeCast<AttributeBoolean>(graph->attributePool().acquire(AttributeBoolean::typeId()));
        a->setName("stepdetector-data");
        a->setDataTime(KitTimestamp::fromNanoseconds(time));
        a->set(true);
        graph->store().publish(a);
    }

    WorkingFolder folder;
    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> predictFace, updateFace;
    SensorFusionPredict* predict;
    SensorFusionUpdate* update;
};

TEST_F(SensorFusionNodes, FactoriesAndInterfaces)
{
    EXPECT_EQ(SensorFusionNodeFactoryCount(), 2);
    EXPECT_EQ(CreateSensorFusionNodeFactory(2), nullptr);
    EXPECT_EQ(CreateSensorFusionNodeFactory(-1), nullptr);
    ASSERT_NE(predict, nullptr);
    ASSERT_NE(update, nullptr);
    EXPECT_STREQ(predict->typeName(), "SensorFusionPredict");
    EXPECT_STREQ(update->typeName(), "SensorFusionUpdate");
    // Both nodes share one core.
    EXPECT_EQ(&predict->core(), &update->core());

    EXPECT_EQ(predict->findInterface<I3DFeatureSet>(), nullptr);
    for (BaseNode* node : {static_cast<BaseNode*>(predict), static_cast<BaseNode*>(update)})
    {
        auto* fusion = node->findInterface<ISensorFusion>();
        auto* tracker = node->findInterface<ITracker>();
        auto* vision = node->findInterface<IVisionTracker>();
        ASSERT_NE(fusion, nullptr);
        ASSERT_NE(tracker, nullptr);
        ASSERT_NE(vision, nullptr);
        // An adapter answers the node's queries.
        EXPECT_EQ(fusion->find<ITracker>(), tracker);
        EXPECT_EQ(tracker->find<IVisionTracker>(), vision);
        EXPECT_EQ(vision->find<I3DFeatureSet>(), node->findInterface<I3DFeatureSet>());
        EXPECT_FALSE(vision->setImageSize(320, 240));
        KitVector<ImageFormatRecord> formats;
        EXPECT_FALSE(vision->getImageFormats(formats));  // no calibration yet
        EXPECT_TRUE(tracker->deinit());
    }
    EXPECT_TRUE(predict->findInterface<ITracker>()->init());
    // No frame yet: no points.
    KitVector<FeaturePoint3D> points;
    EXPECT_TRUE(update->findInterface<I3DFeatureSet>()->collectPoints(points));
    EXPECT_TRUE(points.empty());
}

TEST_F(SensorFusionNodes, CalibrationAndImageFormats)
{
    orvex::test::KitLogCapture log;
    // Before any calibration: the messages, the core untouched.
    predict->process();
    update->process();
    EXPECT_FALSE(predict->core().setUp);
    bool predictSize = false, updateSize = false, predictRead = false;
    for (const auto& line : log.Lines())
    {
        predictSize |= line.text.find("SensorFusionPredict::checkCameraCalibration(): Camera size not set, cannot "
                                      "process image") != std::string::npos;
        updateSize |= line.text.find("SensorFusionUpdate::checkCameraCalibration(): Camera size not set, cannot "
                                     "process image") != std::string::npos;
        predictRead |= line.text.find("SensorFusionPredict::updateCameraCalibration(): Failed to apply camera "
                                      "calibration") != std::string::npos;
    }
    EXPECT_TRUE(predictSize);
    EXPECT_TRUE(updateSize);
    EXPECT_TRUE(predictRead);
    EXPECT_FALSE(update->findInterface<IVisionTracker>()->setCalibration(nullptr));

    const CameraCalibration camera = Camera640();
    for (BaseNode* node : {static_cast<BaseNode*>(predict), static_cast<BaseNode*>(update)})
    {
        auto* vision = node->findInterface<IVisionTracker>();
        vision->setCameraName(KitString("camera"));
        EXPECT_TRUE(vision->getCameraName().equals("camera"));
        EXPECT_TRUE(vision->setCalibration(&camera));
        KitVector<ImageFormatRecord> formats;
        formats.pushBack(ImageFormatRecord{1, 1, 0, 0});
        ASSERT_TRUE(vision->getImageFormats(formats));
        const ImageFormatRecord expected[5] = {{640, 480, 0x10001101, 1},
                                               {320, 240, 0x10001101, 0},
                                               {160, 120, 0x10001101, 0},
                                               {80, 60, 0x10001101, 0},
                                               {40, 30, 0x10001101, 0}};
        ASSERT_EQ(formats.size(), 5u);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(formats[static_cast<uint64_t>(i)].width, expected[i].width);
            EXPECT_EQ(formats[static_cast<uint64_t>(i)].height, expected[i].height);
            EXPECT_EQ(formats[static_cast<uint64_t>(i)].format, expected[i].format);
            EXPECT_EQ(formats[static_cast<uint64_t>(i)].first, expected[i].first);
        }
    }
    // With no parameter file the first run sets the core up with profile 1,
    // though no frame has come yet.
    predict->process();
    EXPECT_TRUE(predict->core().setUp);
}

// The update node takes the tracker's smoothed poses (flag 4), newest
// first: not its raw ones, not another source's, and not the coasting
// prediction it publishes for a few frames after losing the target (an
// extrapolation; taken as a measurement it pulled the filter 10 cm off).
TEST_F(SensorFusionNodes, TargetPosesTakenFromTheTracker)
{
    auto publishPose = [&](const char* source, uint32_t flags, int64_t time, float x) {
        auto* a = TypeCast<AttributePose>(graph->attributePool().acquire(AttributePose::typeId()));
        float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 1};
        a->setSource(source);
        a->setFlags(flags);
        a->setDataTime(KitTimestamp::fromNanoseconds(time));
        a->setPose(pose);
        graph->store().publish(a);
    };
    publishPose("DuridazAZO5", 4 | 32, 10, 1.0f);
    publishPose("DuridazAZO5", 1 | 32, 20, 2.0f);      // raw
    publishPose("DetectorNFT5", 4, 30, 3.0f);          // another source
    publishPose("DuridazAZO5", 4 | 0x100 | 0x200, 40, 4.0f);  // coasting
    int64_t mark = 0;
    ASSERT_TRUE(update->fetchTargetPose(mark));
    EXPECT_EQ(mark, 10);
    EXPECT_EQ(update->targetPose()[3], 1.0f);  // rows of four: x, then z
    EXPECT_EQ(update->targetPose()[11], 1.0f);
    EXPECT_TRUE(update->targetPoseFlag());
    EXPECT_FALSE(update->fetchTargetPose(mark));
    publishPose("DuridazAZO5", 4, 50, 5.0f);
    ASSERT_TRUE(update->fetchTargetPose(mark));
    EXPECT_EQ(mark, 50);
    EXPECT_EQ(update->targetPose()[3], 5.0f);
    EXPECT_FALSE(update->targetPoseFlag());
}

TEST_F(SensorFusionNodes, SamplesInTimeOrderAndTheMotionMark)
{
    publishVec3("accelerometer-data", 30, 3.0f);
    publishVec3("accelerometer-data", 10, 1.0f);
    publishVec3("gyroscope-data", 20, 2.0f);
    publishVec3("magnetometer-data", 15);  // not a motion sample of the filter
    ASSERT_TRUE(predict->collectSamples());
    ASSERT_EQ(predict->samples().size(), 3u);
    const int64_t times[3] = {10, 20, 30};
    const int32_t kinds[3] = {kAccelerometerSample, kGyroscopeSample, kAccelerometerSample};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(predict->samples()[static_cast<uint64_t>(i)].time, times[i]);
        EXPECT_EQ(predict->samples()[static_cast<uint64_t>(i)].kind, kinds[i]);
        EXPECT_EQ(predict->samples()[static_cast<uint64_t>(i)].value[0], float(i + 1));
    }
    EXPECT_EQ(predict->motionSampleMark(), 30);
    EXPECT_FALSE(predict->collectSamples());

    // A step newer than every motion sample moves the step mark only: a
    // motion sample published after it with an older time is still taken.
    publishStep(100);
    ASSERT_TRUE(predict->collectSamples());
    EXPECT_EQ(predict->stepMark(), 100);
    EXPECT_EQ(predict->motionSampleMark(), 30);
    publishVec3("gyroscope-data", 40);
    ASSERT_TRUE(predict->collectSamples());
    ASSERT_EQ(predict->samples().size(), 1u);
    EXPECT_EQ(predict->samples()[0].time, 40);

    // The prediction node's reset: every motion sample again, no step.
    predict->findInterface<ISensorFusion>()->reset();
    ASSERT_TRUE(predict->collectSamples());
    EXPECT_EQ(predict->samples().size(), 4u);
    for (const SensorFusionSample& s : predict->samples())
        EXPECT_NE(s.kind, kStepSample);
    EXPECT_EQ(predict->stepMark(), 100);
}

TEST_F(SensorFusionNodes, Configuration)
{
    struct Case
    {
        const char* xml;
        bool predictResult;
        const char* file;
    };
    const Case cases[] = {{"<Node><Config file=\"sf.txt\"/></Node>", true, "sf.txt"},
                          {"<Node><Config/></Node>", true, ""},
                          {"<Node/>", false, ""}};
    for (const Case& c : cases)
    {
        TiXmlDocument document;
        document.Parse(c.xml);
        EXPECT_EQ(predict->configure(document.RootElement()), c.predictResult) << c.xml;
        if (c.predictResult)
        {
            EXPECT_STREQ(predict->parameterFile().c_str(), c.file);
        }
    }

    // The update node: the drift report's settings; InitRand "TRUE" without
    // RandSeed seeds the report (and so the corner order) with 100 and
    // leaves the kit's generator where it was.
    EXPECT_FALSE(update->configure(nullptr));
    VRIX::SeedRandom(7);
    const int expected = VRIX::RandomValue();
    VRIX::SeedRandom(7);
    TiXmlDocument document;
    document.Parse("<Node><FITSettings Enable=\"False\" InitRand=\"TRUE\" LogTarget=\"1\"/></Node>");
    EXPECT_TRUE(update->configure(document.RootElement()));
    EXPECT_EQ(VRIX::RandomValue(), expected);
    FITReport& report = *update->core().fitReport;
    EXPECT_FALSE(report.enabled());
    EXPECT_EQ(report.randomSeed(), 100);
    TiXmlDocument seeded;
    seeded.Parse("<Node><FITSettings InitRand=\"true\" RandSeed=\"42\" Enable=\"TRUE\"/></Node>");
    EXPECT_TRUE(update->configure(seeded.RootElement()));
    EXPECT_EQ(report.randomSeed(), 42);
    EXPECT_TRUE(report.enabled());
    TiXmlDocument other;
    other.Parse("<Node><Other/></Node>");
    EXPECT_TRUE(update->configure(other.RootElement()));
}

TEST_F(SensorFusionNodes, UpdateNodeConfigurationFile)
{
    orvex::test::KitLogCapture log;
    ITracker* tracker = update->findInterface<ITracker>();
    ISensorFusion* fusion = update->findInterface<ISensorFusion>();
    // No file: nothing to read.
    EXPECT_TRUE(tracker->init());
    WriteText(folder.file("config-CL.txt"), "a = 1\n");
    fusion->setConfigFile(StoragePath(folder.file("config-CL.txt").c_str(), kStorageFull));
    EXPECT_TRUE(tracker->init());
    // Past the size a configuration file may have: refused with the message.
    WriteText(folder.file("big.txt"), std::string((1 << 20) + 1, 'x'));
    fusion->setConfigFile(StoragePath(folder.file("big.txt").c_str(), kStorageFull));
    EXPECT_FALSE(tracker->init());
    const std::string message =
        "SensorFusionUpdate::init(): Failed reading config file '" + folder.file("big.txt") + "'";
    bool logged = false;
    for (const auto& line : log.Lines())
        logged |= line.text.find(message) != std::string::npos;
    EXPECT_TRUE(logged);
}

// The 3D points from the core's lists: 3 state entries and 2 track entries
// give 5 records, the state's first, their image coordinates undistorted
// through the node's calibration; an entry outside the image is a record
// that is not valid, with identifier -1 and deviation -1.
TEST_F(SensorFusionNodes, ThreeStateAndTwoTrackEntriesGiveFiveRecords)
{
    const CameraCalibration camera = Camera640();
    update->findInterface<IVisionTracker>()->setCalibration(&camera);
    SensorFusionCore& core = update->core();
    auto entry = [](int32_t id, bool inside) {
        FeatureInfoEntry e{};
        e.identifier = inside ? id : -1;
        e.inside = inside;
        e.depthDeviation = inside ? 0.01 * id : -1.0;
        e.pixel[0] = 320.0f + 50.0f * static_cast<float>(id);
        e.pixel[1] = 240.0f - 25.0f * static_cast<float>(id);
        for (int i = 0; i < 3; ++i)
            e.position[i] = static_cast<float>(id) + 0.1f * static_cast<float>(i);
        return e;
    };
    core.stateFeatureInfo.truncate(0);
    core.trackInfo.truncate(0);
    for (int32_t id : {1, 2, 3})
        core.stateFeatureInfo.pushBack(entry(id, id != 2));
    for (int32_t id : {7, 8})
        core.trackInfo.pushBack(entry(id, true));
    KitVector<FeaturePoint3D> points;
    ASSERT_TRUE(update->findInterface<I3DFeatureSet>()->collectPoints(points));
    ASSERT_EQ(points.size(), 5u);
    const int32_t ids[5] = {1, -1, 3, 7, 8};
    for (uint64_t i = 0; i < 5; ++i)
    {
        const FeaturePoint3D& p = points[i];
        EXPECT_EQ(p.identifier, ids[i]) << i;
        EXPECT_EQ(p.valid, ids[i] != -1 ? 1 : 0) << i;
        if (ids[i] == -1)
        {
            EXPECT_EQ(p.deviation, -1.0f);
            EXPECT_EQ(p.position[0], 0.0f);
            continue;
        }
        EXPECT_FLOAT_EQ(p.position[2], static_cast<float>(ids[i]) + 0.2f) << i;
        EXPECT_FLOAT_EQ(p.deviation, 0.01f * static_cast<float>(ids[i])) << i;
        EXPECT_FLOAT_EQ(p.image[0], 0.1f * static_cast<float>(ids[i])) << i;
        EXPECT_FLOAT_EQ(p.image[1], -0.05f * static_cast<float>(ids[i])) << i;
    }
}
}
}
