/*
 * Tests the node that replays gyroscope lines from a text file, and the motion models that combine
 * gyroscope samples with tracked poses. Everything passes through the graph's attribute store: a
 * test publishes frames, samples and poses, calls process() on each node by hand, and looks up
 * what was published in return. The motion models also share one GyroMotionState, which outlasts a
 * clearing of the store and which the tests read through a handle of their own. Within a frame the
 * order is integration, update, prediction.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/MotionModelNodes.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/SensorSequence.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;

namespace
{
// Holds the characters without the terminating zero. Poses are published with this as their
// payload and targets are looked up with it, so both sides have to build it the same way.
KitByteArray Key(const char* text)
{
    return KitByteArray(text, std::strlen(text));
}

bool Configure(BaseNode& node, const std::string& xml)
{
    TiXmlDocument document;
    document.Parse(xml.c_str());
    return node.configure(document.RootElement());
}
}

class KitGraphNodes : public orvex::test::KitGraphTest
{
protected:
    static void SetUpTestSuite() { orvex::test::SetUpTestFolders(); }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
    // Nodes are released here, before the base fixture and the graph it holds are destroyed.
    ~KitGraphNodes() override { held.clear(); }

    template<class T>
    T* Make(const char* className)
    {
        INode* node = graph->createNode(className, nullptr);
        EXPECT_NE(nullptr, node);
        node->setInstanceName(className);
        held.pushBack(SmartPtr<INode>(node));
        return TypeCast<T>(node->node());
    }
    // The pointers are borrowed from the store, so they are good only until it is cleared. Samples
    // of all nodes share one name, so the counts add up over every replay in a test.
    std::vector<AttributeVec3F*> Samples()
    {
        std::vector<AttributeVec3F*> out;
        SmartPtr<AttributeList> list = graph->store().queryByName("gyroscope-data");
        for (uint64_t i = 0; list && i < list->size(); ++i)
            out.push_back(TypeCast<AttributeVec3F>(list->at(i)));
        return out;
    }
    // Writes the text into the test folder and has a new node load it through its configuration.
    // The load itself is not checked here, because configure() answers true for an empty file too.
    SensorSequence* Replay(const std::string& text, const char* name = "replay.txt")
    {
        const std::string path = orvex::test::TestPath(name);
        EXPECT_TRUE(orvex::test::WriteTestFile(path, text));
        SensorSequence* node = Make<SensorSequence>("SensorSequence");
        EXPECT_TRUE(Configure(*node, "<Node><Config file='" + path + "'/></Node>"));
        return node;
    }
    // Publishes an attribute of the type with the data time (ns).
    template<class T>
    T* Publish(const char* name, int64_t dataTime)
    {
        SmartPtr<T> attribute(TypeCast<T>(graph->attributePool().acquire(T::typeId())));
        attribute->setName(name);
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setDataTime(KitTimestamp::fromNanoseconds(dataTime));
        graph->store().publish(attribute.get());
        // The local reference ends here and the store's keeps the attribute alive. Callers fill in
        // values after publishing, which works because the nodes look at the store only when
        // process() is called.
        return attribute.get();
    }
    AttributePose* Pose(const char* key, uint32_t flags, int64_t dataTime, float angle = 0, float z = 1)
    {
        AttributePose* pose = Publish<AttributePose>(key, dataTime);
        const float c = std::cos(angle), s = std::sin(angle);
        // Nine rotation values by rows, then the translation, so index 11 is z. The rotation is
        // about the z axis by the angle in radians; an angle of 0 gives the identity.
        const float values[12] = {c, -s, 0, s, c, 0, 0, 0, 1, 0, 0, z};
        pose->setPose(values);
        pose->setFlags(flags);
        pose->setPayload(Key(key));
        return pose;
    }
    void Gyro(int64_t dataTime, float z)
    {
        const float value[3] = {0, 0, z};
        Publish<AttributeVec3F>("gyroscope-data", dataTime)->set(value);
    }
    // Compares the flags for equality, not as a mask: a pose with kPoseTracked | kPoseGood is not
    // found under kPoseTracked. CollectPoses, in contrast, accepts poses with further flags.
    std::vector<AttributePose*> Poses(uint32_t flags)
    {
        std::vector<AttributePose*> out;
        SmartPtr<AttributeList> list = graph->store().queryByType(AttributePose::typeId());
        for (uint64_t i = 0; list && i < list->size(); ++i)
        {
            AttributePose* pose = TypeCast<AttributePose>(list->at(i));
            if (pose->flags() == flags)
                out.push_back(pose);
        }
        return out;
    }

    KitVector<SmartPtr<INode>> held;
};

TEST_F(KitGraphNodes, ReplayedLinesBecomeGyroscopeSamples)
{
    // The first and the last line give samples. Two spaces in a row make an empty sixth field,
    // which rules out the second line; a line with the bare tag or another tag is passed over.
    // Tabs separate as well as spaces, and a value that does not scan becomes 0.
    SensorSequence* node = Replay(
        "SENSOR_GYRO 123456789 0.1 0.2 0.3\n"
        "SENSOR_GYRO 1  0.1 0.2 0.3\n"       // six fields
        "SENSOR_GYRO\n"                      // 11 characters, one field
        "SENSOR_ACCEL 5 1 2 3\n"
        "SENSOR_GYRO\t77\t1\tx\t3");         // tabs, a value that does not scan
    ASSERT_TRUE(node->isLoaded());
    // Each step takes one line, whether it gives a sample or not, so five steps reach the last
    // line, which has no line end.
    for (int step = 0; step < 5; ++step)
        node->process();
    std::vector<AttributeVec3F*> samples = Samples();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(123456789, samples[0]->dataTime().toNanoseconds());
    EXPECT_FLOAT_EQ(0.2f, samples[0]->get()[1]);
    EXPECT_EQ(50000000, samples[0]->duration().toNanoseconds());
    EXPECT_STREQ("SensorSequence", samples[0]->source().c_str());
    EXPECT_EQ(77, samples[1]->dataTime().toNanoseconds());
    EXPECT_FLOAT_EQ(0.0f, samples[1]->get()[1]);
    EXPECT_FLOAT_EQ(3.0f, samples[1]->get()[2]);
    EXPECT_FALSE(node->getINode()->setThreaded(true));
}

TEST_F(KitGraphNodes, ReplayLoopsAndCountsTheStepsOfItsLines)
{
    // Three "\r\n" lines take six steps; the seventh starts again.
    SensorSequence* node = Replay(
        "SENSOR_GYRO 1 0 0 1\r\nSENSOR_GYRO 2 0 0 2\r\nSENSOR_GYRO 3 0 0 3\r\n", "crlf.txt");
    for (int step = 0; step < 6; ++step)
        node->process();
    EXPECT_EQ(3u, Samples().size());
    // Each line has 19 characters and two for the line end, so three lines make 63. The cursor
    // rests at the end of the text and goes back to the start with the next step.
    EXPECT_EQ(node->cursor(), 63u);
    node->process();
    ASSERT_EQ(4u, Samples().size());
    EXPECT_EQ(1, Samples()[3]->dataTime().toNanoseconds());

    // Without a line end at the end, without looping: the end stays the end.
    SensorSequence* once = Replay("SENSOR_GYRO 5 0 0 1\nSENSOR_GYRO 6 0 0 2", "once.txt");
    // The five steps are more than the two lines need. With looping off the extra ones publish
    // nothing: four samples from the first file and two from this one make six.
    once->setLooping(false);
    for (int step = 0; step < 5; ++step)
        once->process();
    EXPECT_EQ(6u, Samples().size());

    // Missing and empty files leave the node unloaded; configure still answers true.
    SensorSequence* missing = Make<SensorSequence>("SensorSequence");
    EXPECT_TRUE(Configure(*missing, "<Node><Config file='" + orvex::test::TestPath("none.txt") + "'/></Node>"));
    EXPECT_FALSE(missing->isLoaded());
    // A step on a node without a file does nothing, which the unchanged count of six at the end
    // confirms.
    missing->process();
    SensorSequence* empty = Replay("", "empty.txt");
    EXPECT_FALSE(empty->isLoaded());
    EXPECT_FALSE(Configure(*missing, "<Node><Config/></Node>"));
    EXPECT_FALSE(missing->configure(nullptr));
    // The sequence face loads the file "name" and always answers true.
    ISensorSequence* face = missing->findInterface<ISensorSequence>();
    ASSERT_NE(nullptr, face);
    EXPECT_TRUE(face->selectSensor(nullptr));
    EXPECT_TRUE(face->closeSensor());
    EXPECT_EQ(6u, Samples().size());
}

TEST_F(KitGraphNodes, PosesAreCollectedOnePerKeyTheNewestFirst)
{
    Pose("a", kPoseTracked, 10);
    Pose("a", kPoseTracked, 30);
    // Published last but older than the one before, so the data time decides and not the order of
    // publishing.
    Pose("a", kPoseTracked, 20);
    Pose("b", kPoseTracked | kPoseIgnored, 10);  // a new key from an ignored pose
    Pose("c", kPoseTracked, 10);
    Pose("c", kPoseTracked | kPoseIgnored, 40);  // still replaces the older one
    Pose("d", kPoseRefined, 50);
    KitVector<SmartPtr<AttributePose>> poses;
    CollectPoses(graph->store(), kPoseTracked, poses);
    // Keys a and c remain. The result for c is its ignored pose of time 40: being ignored keeps a
    // pose from introducing a key, but not from updating a known one. Key d has no tracked flag at
    // all.
    ASSERT_EQ(2u, poses.size());
    EXPECT_EQ(30, poses[0]->dataTime().toNanoseconds());
    EXPECT_EQ(40, poses[1]->dataTime().toNanoseconds());
    EXPECT_TRUE(poses[1]->payload() == Key("c"));
}

TEST_F(KitGraphNodes, WithoutGyroscopeSamplesNothingIsPredicted)
{
    auto* integration = Make<MotionModelGyroscopeIntegration>("MotionModelGyroscopeIntegration");
    auto* prediction = Make<MotionModelGyroscopePrediction>("MotionModelGyroscopePrediction");
    // These nodes need no settings, so a null element is accepted, unlike with the sensor and
    // replay nodes.
    ASSERT_TRUE(integration->configure(nullptr));
    ASSERT_TRUE(prediction->configure(nullptr));
    Publish<AttributeImage>("camera-image", 500);
    integration->process();
    prediction->process();
    EXPECT_TRUE(Poses(kPosePredicted).empty());
    EXPECT_FALSE(integration->isOffsetKnown());
    // Each of the two nodes holds the shared state once. A node or handle left over from another
    // test would raise the count.
    EXPECT_EQ(2, GyroMotionStateHolders());
}

TEST_F(KitGraphNodes, GyroscopeSamplesAreShiftedIntoTheFramesClockOnce)
{
    auto* integration = Make<MotionModelGyroscopeIntegration>("MotionModelGyroscopeIntegration");
    const int64_t ms = 1000000;
    Publish<AttributeImage>("camera-image", 100 * ms);
    for (int64_t t = 92; t <= 102; t += 2)
        Gyro(t * ms, 1.0f);
    integration->process();
    ASSERT_TRUE(integration->isOffsetKnown());
    // The newest sample is at 102 ms and the frame at 100 ms, so the sensor clock is taken to be 2
    // ms ahead.
    EXPECT_EQ(2 * ms, integration->clockOffset());
    GyroMotionStateHandle handle;
    GyroMotionState* state = handle.state();
    EXPECT_EQ(6, state->sampleCount);
    EXPECT_EQ(100 * ms, static_cast<int64_t>(state->ring[5].time));  // 102 ms minus the offset
    // Kept in the sensor's own clock, without the offset, so that it can be compared directly with
    // the data times of samples still in the store.
    EXPECT_EQ(102 * ms, integration->lastSampleTime());

    // The same samples again with newer ones (published out of order): only
    // the newer ones are taken, in time order, and the offset stays.
    Gyro(106 * ms, 1.0f);
    Gyro(104 * ms, 1.0f);
    // Worked out anew, the offset would be 106 - 110 = -4 ms. It stays at 2 ms, so the new samples
    // are stored as 102 and 104 ms, and the six old ones are skipped as not newer than 102 ms.
    Publish<AttributeImage>("camera-image", 110 * ms);
    integration->process();
    EXPECT_EQ(8, state->sampleCount);
    EXPECT_EQ(102 * ms, static_cast<int64_t>(state->ring[6].time));
    EXPECT_EQ(104 * ms, static_cast<int64_t>(state->ring[7].time));
    EXPECT_EQ(2 * ms, integration->clockOffset());
}

TEST_F(KitGraphNodes, AFrameThroughTheThreeMotionModels)
{
    auto* update = Make<MotionModelGyroscopeUpdate>("MotionModelGyroscopeUpdate");
    auto* integration = Make<MotionModelGyroscopeIntegration>("MotionModelGyroscopeIntegration");
    auto* prediction = Make<MotionModelGyroscopePrediction>("MotionModelGyroscopePrediction");
    const int64_t ms = 1000000;
    // The test's own hold on the shared state, kept for the whole test so that the pointer stays
    // usable.
    GyroMotionStateHandle handle;
    GyroMotionState* state = handle.state();

    // Frame 1: a new target is created from its first pose, nothing republished.
    Publish<AttributeImage>("camera-image", 100 * ms);
    Pose("target", kPoseTracked | kPoseGood, 100 * ms, 0.0f);
    Pose("refined-only", kPoseRefined, 100 * ms);
    // The last sample has the time of the frame, 100 ms, so the clock offset here is 0 and later
    // sample times can be read as frame times.
    for (int64_t t = 40; t <= 100; t += 10)
        Gyro(t * ms, 0.5f);
    integration->process();
    update->process();
    EXPECT_TRUE(state->hasTarget(Key("target")));
    EXPECT_TRUE(Poses(kPoseUpdated).empty());
    prediction->process();
    EXPECT_TRUE(Poses(kPosePredicted).empty());  // not measured yet

    // Frame 2: the integration publishes the inter-frame rotation, the update
    // republishes the tracker pose (flag 64), the prediction predicts.
    graph->store().clear();
    Publish<AttributeImage>("camera-image", 133 * ms);
    // Samples run to 140 ms, beyond the frame at 133 ms, so the whole span between the frames is
    // covered.
    for (int64_t t = 110; t <= 140; t += 10)
        Gyro(t * ms, 0.5f);
    integration->process();
    std::vector<AttributePose*> integrated = Poses(kPoseIntegrated);
    ASSERT_EQ(1u, integrated.size());
    EXPECT_STREQ("MotionModelGyroscopeIntegration", integrated[0]->source().c_str());
    EXPECT_STREQ("target", integrated[0]->name().c_str());
    // Index 11 is the z translation. It is 0 because the integrated pose describes a rotation
    // between frames and no movement.
    EXPECT_EQ(0.0f, integrated[0]->pose()[11]);
    EXPECT_EQ(133 * ms, integrated[0]->dataTime().toNanoseconds());
    // Close to what the gyroscope says: 0.5 radians a second over 33 ms is about 0.017 radians.
    Pose("target", kPoseTracked | kPoseGood, 133 * ms, 0.02f);
    Pose("old", kPoseTracked, 10 * ms);  // older than the frame: skipped
    update->process();
    std::vector<AttributePose*> updated = Poses(kPoseUpdated);
    ASSERT_EQ(1u, updated.size());
    EXPECT_STREQ("MotionModelGyroscopeUpdate", updated[0]->source().c_str());
    EXPECT_FALSE(state->hasTarget(Key("old")));
    EXPECT_FALSE(state->hasTarget(Key("refined-only")));
    prediction->process();
    std::vector<AttributePose*> predicted = Poses(kPosePredicted);
    ASSERT_EQ(1u, predicted.size());
    EXPECT_STREQ("MotionModelGyroscopePrediction", predicted[0]->source().c_str());
    EXPECT_EQ(133 * ms, predicted[0]->dataTime().toNanoseconds());

    // The prediction's motion model re-expresses the target.
    IMotionModel* model = prediction->findInterface<IMotionModel>();
    ASSERT_NE(nullptr, model);
    // No rotation and a shift of 5 along z, so the target's predicted z has to grow by exactly 5.
    // An unknown key answers false.
    const float shift[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
    const double before = state->targets[0].predictedTranslation[2];
    EXPECT_TRUE(model->transformTarget(Key("target"), shift));
    EXPECT_DOUBLE_EQ(before + 5, state->targets[0].predictedTranslation[2]);
    EXPECT_FALSE(model->transformTarget(Key("none"), shift));

    // A frame without the target's pose: the update drops its record.
    graph->store().clear();
    // The frame has an image and a sample but no pose, so the target known since frame 1 is not
    // seen again and is removed in the update step.
    Publish<AttributeImage>("camera-image", 166 * ms);
    Gyro(170 * ms, 0.5f);
    integration->process();
    update->process();
    EXPECT_FALSE(state->hasTarget(Key("target")));
}
