/*
 * Runs sensor nodes from configuration to output: a node opens a platform sensor, its readings
 * become attributes in the graph's store, and a recording writes them to an XML file. Some tests
 * inject samples into the motion manager and wait for the delivery thread; others call the node's
 * reading callback directly, two of them with no thread involved in the result. PLSensorInit has
 * to come before a node is configured, and a node publishes only while it is a source of the
 * graph. The fixture keeps created nodes alive in one list, which also decides how long the raw
 * pointers in the tests stay usable.
 */
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <atomic>
#include <string>

#include "Platform/Services/CoreMotion.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/SensorRecording.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/SensorManager.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;

namespace
{
// Nanoseconds, read by the nodes in place of the real clock while FakeClock is installed. The
// value is not reset between tests, so only differences between two readings of it mean anything.
std::atomic<int64_t> g_Now{1000000000};
int64_t FakeClock()
{
    return g_Now.load();
}

// A reading made by hand, for driving a node's callback directly.
struct HandReading
{
    double data[3] = {0.1, 0.2, 0.3};
    uint32_t elements[3] = {kPLSensorGyroX, kPLSensorGyroY, kPLSensorGyroZ};
    // The reading points into the two arrays of the same object, so a copied HandReading would
    // still refer to the arrays of the original. Use it in place.
    SensorReading reading = {0, data, elements, 3, 0, 42};
};
}

class SensorNodeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { orvex::test::SetUpTestFolders(); }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
    void SetUp() override
    {
        InstallServiceHooks();
        ASSERT_EQ(0, PLSensorInit());
        graph = orvex::test::MakeTestGraph();
    }
    void TearDown() override
    {
        // Nodes are released first, while the graph and the platform sensors they use still exist;
        // the platform is shut down after both. Resetting the clock keeps a fake one from reaching
        // the next test.
        held.clear();
        graph->tearDown();
        graph.reset();
        PLSensorDeinit();
        SetSensorNodeClockForTests(nullptr);
    }
    // Creates a node by class name and gives it that name as its instance name, which is later the
    // source of its attributes. The reference in held keeps the node alive, so the returned
    // pointer should not be used after held.clear(). A class that cannot be created is reported as
    // a failure and gives null.
    template<class T>
    T* Make(const char* className)
    {
        INode* node = graph->createNode(className, nullptr);
        EXPECT_NE(nullptr, node);
        if (node == nullptr)
            return nullptr;
        node->setInstanceName(className);
        held.pushBack(SmartPtr<INode>(node));
        return TypeCast<T>(node->node());
    }
    // The document lives only for this call, so the node has to take what it needs from the
    // elements before configure() returns.
    static bool Configure(BaseNode& node, const std::string& xml)
    {
        TiXmlDocument document;
        document.Parse(xml.c_str());
        return node.configure(document.RootElement());
    }
    // Puts further elements, such as a Record, beside the Config inside one Node.
    static std::string Node(const std::string& config, const std::string& more = "")
    {
        return "<Node>" + config + more + "</Node>";
    }
    static orvex::motion::MotionManager& Device() { return *PLSensorManager()->motionManager(); }
    // Samples injected into the motion manager are handled on another thread, so tests call this
    // before they look at the store, the measured rate or a recording.
    static bool WaitForDeliveries() { return PLSensorManager()->waitForDeliveries(20); }
    // A name without a list counts as 0, so "nothing published yet" needs no separate check.
    uint64_t Published(const char* name)
    {
        SmartPtr<AttributeList> list = graph->store().queryByName(name);
        return list ? list->size() : 0;
    }

    SmartPtr<NodeGraph> graph;
    KitVector<SmartPtr<INode>> held;
};

TEST_F(SensorNodeTest, ConfigScansRatesAndAccessMethods)
{
    struct Case
    {
        const char* config;
        bool configured;
        // Stays at 25000 unless minUpdateRate holds a number, and it is compared for the failing
        // rows too.
        int32_t minimumPeriod;
        double interval;  // the platform sensor's, seconds
    };
    // Rates are given in microseconds and scanned up to the first character that does not fit:
    // '12x' gives 12, so 0.000012 seconds, and 5000 gives 0.005. 'abc' scans to nothing and leaves
    // the defaults, 25000 and 0.02. An empty access method is accepted like a missing one. The
    // interval of a failing row is not compared.
    const Case cases[] = {
        {"<Config/>", true, 25000, 0.02},
        {"<Config desiredNativeUpdateRate='12x'/>", true, 25000, 0.000012},
        {"<Config desiredNativeUpdateRate='abc' minUpdateRate='abc'/>", true, 25000, 0.02},
        {"<Config minUpdateRate='30000' accessMethod='native'/>", true, 30000, 0.02},
        {"<Config accessMethod='' desiredNativeUpdateRate='5000'/>", true, 25000, 0.005},
        // The abstract rate is not offered here: "java" fails; so do unknown
        // methods and an enforced rate.
        {"<Config accessMethod='java'/>", false, 25000, 0},
        {"<Config accessMethod='other'/>", false, 25000, 0},
        {"<Config enforcedUpdateRate='5'/>", false, 25000, 0},
    };
    for (const Case& c : cases)
    {
        Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
        ASSERT_NE(nullptr, gyro);
        EXPECT_EQ(c.configured, Configure(*gyro, Node(c.config))) << c.config;
        EXPECT_EQ(c.minimumPeriod, gyro->minimumUpdatePeriod()) << c.config;
        if (c.configured)
        {
            ASSERT_NE(0u, gyro->sensorHandle());
            EXPECT_NEAR(c.interval, PLSensorManager()->sensorWithHandle(gyro->sensorHandle())->interval(), 1e-12)
                << c.config;
        }
        // Releases the node of this row, so the next row begins with a new one and its defaults.
        held.clear();
    }
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    // Both a missing element and a Node without a Config are refused; an empty Config is enough,
    // as the first row shows.
    EXPECT_FALSE(gyro->configure(nullptr));
    EXPECT_FALSE(Configure(*gyro, "<Node/>"));
    // Light and steps are not sensors of this device.
    EXPECT_FALSE(Configure(*Make<AmbientLightSensor>("AmbientLightSensor"), Node("<Config/>")));
    EXPECT_FALSE(Configure(*Make<StepDetector>("StepDetector"), Node("<Config/>")));
}

TEST_F(SensorNodeTest, ReadingsBecomeAttributesOnTheDeliveryThread)
{
    Accelerometer* accelerometer = Make<Accelerometer>("Accelerometer");
    ASSERT_TRUE(Configure(*accelerometer, Node("<Config/>")));
    // Being a source of the graph is what lets the node publish. Configuring and starting alone
    // would deliver readings that end nowhere.
    ASSERT_TRUE(graph->addSource(accelerometer->sourceInterface()));
    ASSERT_TRUE(accelerometer->start());
    Device().InjectAccelerometerSample({{0.5, 0, -1}, 3.0});
    ASSERT_TRUE(WaitForDeliveries());
    // One reading gives no time span to measure, so the rate stands at 10000, well above the
    // minimum, and the first reading is published.
    EXPECT_EQ(10000.0, accelerometer->measuredRate());
    SmartPtr<AttributeList> list = graph->store().queryByName("accelerometer-data");
    ASSERT_EQ(1u, list->size());
    AttributeVec3F* value = TypeCast<AttributeVec3F>(list->at(0));
    ASSERT_NE(nullptr, value);
    // The platform reports multiples of gravity; the attribute has the sign turned and is scaled
    // by 9.806. So 0.5 becomes -4.903 and -1 becomes 9.806. The sample time of 3.0 seconds becomes
    // 3000000000 nanoseconds.
    EXPECT_FLOAT_EQ(-4.903f, value->get()[0]);
    EXPECT_FLOAT_EQ(9.806f, value->get()[2]);
    EXPECT_EQ(3000000000, value->dataTime().toNanoseconds());
    EXPECT_STREQ("Accelerometer", value->source().c_str());
    EXPECT_EQ(100000000, value->duration().toNanoseconds());

    // Without an open link nothing is published, and every reading went back.
    graph->removeSource(accelerometer->sourceInterface());
    Device().InjectAccelerometerSample({{0, 0, 1}, 4.0});
    ASSERT_TRUE(WaitForDeliveries());
    // The store still holds the attribute of the first sample, so a count of 1 means the second
    // added none. The pool size then shows that its reading was returned even though nobody used
    // it.
    EXPECT_EQ(1u, Published("accelerometer-data"));
    EXPECT_EQ(1u, PLSensorManager()->sensorWithHandle(accelerometer->sensorHandle())->poolSize());
}

TEST_F(SensorNodeTest, ASensorMissingAnElementCannotBeOpened)
{
    const SensorDeviceInfo info = {kPLSensorGyroscope, -1, 1, nullptr, 0};
    // The test opens the platform gyroscope itself and cuts it down to x and y. It stays open
    // until the end of the test, so the node finds a sensor without the z element it needs and
    // refuses the configuration.
    const uintptr_t handle = PLSensorOpen(&info);
    const uint32_t two[2] = {kPLSensorGyroX, kPLSensorGyroY};
    ASSERT_EQ(0, PLSensorSetDataElements(handle, two, 2));
    EXPECT_FALSE(Configure(*Make<Gyroscope>("Gyroscope"), Node("<Config/>")));
    const uint32_t select = kPLSensorAmbientLight;
    // A gyroscope node does not take another type of sensor, whether asked directly or through its
    // sequence interface. The failed selection leaves the handle at 0, so there is nothing to
    // close either.
    EXPECT_FALSE(Make<Gyroscope>("Gyroscope")->selectSensorType(&select));
    const uint32_t steps = kPLSensorStepDetector;
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ISensorSequence* sequence = gyro->findInterface<ISensorSequence>();
    ASSERT_NE(nullptr, sequence);
    EXPECT_FALSE(sequence->selectSensor(&steps));
    EXPECT_EQ(0u, gyro->sensorHandle());
    EXPECT_FALSE(sequence->closeSensor());
    PLSensorClose(handle);
}

TEST_F(SensorNodeTest, TheNodesOfferTheirInterfaces)
{
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    AmbientLightSensor* light = Make<AmbientLightSensor>("AmbientLightSensor");
    // The position matters as well as the set: interfaceName(i) is compared entry by entry.
    const char* expected[] = {"INode", "ISourceNode", "ISensorSequence", "ISensor", "IRecord"};
    ASSERT_EQ(5u, gyro->interfaceCount());
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_STREQ(expected[i], gyro->interfaceName(i));
    Interface* out = nullptr;
    EXPECT_TRUE(gyro->queryInterface(IRecord::typeId(), &out));
    // A marker that is compared but not dereferenced. It shows that a failed query leaves the
    // caller's pointer as it was instead of setting it to null.
    Interface* untouched = reinterpret_cast<Interface*>(0x1);
    EXPECT_FALSE(light->queryInterface(IRecord::typeId(), &untouched));
    EXPECT_EQ(reinterpret_cast<Interface*>(0x1), untouched);
    EXPECT_EQ(-5, gyro->findInterface<ISensor>()->getOpenSensorIndex());
    EXPECT_FALSE(light->findInterface<ISensor>()->stopSensor());
    EXPECT_FALSE(gyro->getINode()->setThreaded(true));
}

TEST_F(SensorNodeTest, ProfileLevelsOpenTheSensorWithTheirSettings)
{
    SmartPtr<DeviceProfileView> provider(new DeviceProfileView(nullptr, KitString("Default"), 0));
    SensorRateSet gyroRates;
    gyroRates.sensorType = 0;
    SensorRate normal, java;
    // This entry is pushed first, so it answers to position 0 as well as to level -3. It sets no
    // abstract interval, so the 3 read back below is what an entry holds by default.
    normal.rateMode = -3, normal.absoluteUpdateInterval = 20000;
    java.rateMode = -1, java.accessMethod = 1;
    gyroRates.rates.pushBack(normal);
    gyroRates.rates.pushBack(java);
    provider->profile()->sensorRateSets.pushBack(gyroRates);

    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ISensor* sensor = gyro->findInterface<ISensor>();
    const uint32_t type = kPLSensorGyroscope;
    ASSERT_TRUE(gyro->findInterface<ISensorSequence>()->selectSensor(&type));
    EXPECT_FALSE(sensor->getSensorInfo(0).found);  // no device yet
    EXPECT_TRUE(sensor->setSensorCatalogue(provider.get()));
    // Here position 0 counts as found, while the sensor device's getProfileInfo(0) fills in the
    // first entry but reports it as not valid.
    const SensorRateInfo info = sensor->getSensorInfo(0);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(20000, info.nativeRate);
    EXPECT_EQ(3, info.abstractRate);
    EXPECT_EQ(-1, info.sensorIndex);
    // A level without an entry gives -1 for the abstract rate but 0 for the native one, so found
    // is the value to test.
    const SensorRateInfo missing = sensor->getSensorInfo(-4);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(-1, missing.abstractRate);
    EXPECT_EQ(0, missing.nativeRate);

    // A device without an applied level: no start.
    EXPECT_FALSE(sensor->startSensor());
    EXPECT_FALSE(sensor->openSensor(-4));
    EXPECT_FALSE(sensor->openSensor(-1));  // java: the abstract rate is not offered
    ASSERT_TRUE(sensor->openSensor(-3));
    EXPECT_EQ(-3, sensor->getOpenSensorIndex());
    EXPECT_DOUBLE_EQ(0.02, PLSensorManager()->sensorWithHandle(gyro->sensorHandle())->interval());
    ASSERT_TRUE(sensor->startSensor());
    EXPECT_EQ(kPLSensorStatusStarted, PLSensorGetStatus(gyro->sensorHandle()));
    // Applied again while started: reopened and started again.
    ASSERT_TRUE(sensor->openSensor(0));
    EXPECT_EQ(0, sensor->getOpenSensorIndex());
    EXPECT_EQ(kPLSensorStatusStarted, PLSensorGetStatus(gyro->sensorHandle()));
    EXPECT_EQ(1, PLSensorManager()->sensorWithHandle(gyro->sensorHandle())->refCount());
}

TEST_F(SensorNodeTest, TheMinimumRateHoldsReadingsBackUntilTheRateRecovers)
{
    SetSensorNodeClockForTests(&FakeClock);
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ASSERT_TRUE(Configure(*gyro, Node("<Config/>")));
    ASSERT_TRUE(graph->addSource(gyro->sourceInterface()));
    HandReading hand;
    // Moves the clock first and then calls the callback on the test's own thread, so results can
    // be checked at once without waiting for deliveries.
    auto deliver = [&](int count, int64_t step) {
        for (int i = 0; i < count; ++i)
        {
            g_Now += step;
            BaseSensor::ReadingCallback(&hand.reading, gyro);
        }
    };
    const uint64_t before = graph->store().publishedCount();
    deliver(1, 1);  // the first reading: 10,000 per second
    EXPECT_EQ(10000.0, gyro->measuredRate());
    EXPECT_EQ(before + 1, graph->store().publishedCount());
    // 30 a second: after the first second nothing more is published.
    deliver(31, 1000000000 / 30);
    EXPECT_NEAR(30.0, gyro->measuredRate(), 1.0);
    const uint64_t slow = graph->store().publishedCount();
    deliver(10, 1000000000 / 30);
    EXPECT_EQ(slow, graph->store().publishedCount());
    // 60 a second: published again after the next measurement.
    deliver(61, 1000000000 / 60);
    EXPECT_GE(gyro->measuredRate(), 40.0);
    const uint64_t fast = graph->store().publishedCount();
    deliver(5, 1000000000 / 60);
    EXPECT_EQ(fast + 5, graph->store().publishedCount());
    // A reading without the three elements is not published.
    hand.reading.numDataElements = 2;
    deliver(1, 1000000000 / 60);
    EXPECT_EQ(fast + 5, graph->store().publishedCount());
}

TEST_F(SensorNodeTest, TooManyDroppedReadingsCloseTheSensor)
{
    // The drop at callback 18 closes the sensor at callback 19 (1 > 95 / 100);
    // a drop at callback 19 is tolerated at 20 (1 > 100 / 100 fails).
    for (const int dropAt : {18, 19})
    {
        Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
        ASSERT_TRUE(Configure(*gyro, Node("<Config/>")));
        HandReading hand;
        for (int n = 1; n <= 20; ++n)
        {
            if (n == dropAt)
            {
                // A previous reading still being handled.
                gyro->callbackLock().lock();
                BaseSensor::ReadingCallback(&hand.reading, gyro);
                gyro->callbackLock().unlock();
            }
            else
                BaseSensor::ReadingCallback(&hand.reading, gyro);
        }
        // The dropped callback counts towards the total, and so do those arriving after the sensor
        // was closed. The limit is five percent of the total: 19 * 5 = 95 is below one whole drop,
        // 20 * 5 = 100 is not.
        EXPECT_EQ(20u, gyro->totalCallbacks());
        EXPECT_EQ(1u, gyro->droppedCallbacks());
        EXPECT_EQ(dropAt == 19, gyro->sensorHandle() != 0) << dropAt;
        held.clear();
    }
}

TEST_F(SensorNodeTest, StopEndsTheRecordingOnlyAndRecordingsWriteTheirSamples)
{
    const std::string folder = orvex::test::TestPath("sensor-recording");
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ASSERT_TRUE(Configure(*gyro, Node("<Config/>")));
    ASSERT_TRUE(graph->addSource(gyro->sourceInterface()));
    ASSERT_TRUE(gyro->start());
    IRecord* record = gyro->findInterface<IRecord>();
    EXPECT_FALSE(record->isRecording());
    // With no recording running, stopping still answers true.
    EXPECT_TRUE(record->stopRecording());
    ASSERT_TRUE(record->setRecordingPath(StoragePath(folder.c_str(), kStorageFull)));
    ASSERT_TRUE(record->startRecording());
    EXPECT_TRUE(record->isRecording());
    // Sample i has x = 0.5 * i at i seconds, so the third is written as x 1.5 with timestamp
    // 3000000000. Gyroscope values go through unscaled, unlike those of the accelerometer.
    for (int i = 1; i <= 3; ++i)
        Device().InjectGyroSample({{0.5 * i, 0, 0}, static_cast<double>(i)});
    // The samples have to reach the recording before it is ended, so the wait comes before the
    // stop.
    ASSERT_TRUE(WaitForDeliveries());
    // Stop ends the recording; the sensor keeps publishing.
    EXPECT_TRUE(gyro->findInterface<ISensor>()->stopSensor());
    EXPECT_FALSE(record->isRecording());
    Device().InjectGyroSample({{1, 1, 1}, 4.0});
    ASSERT_TRUE(WaitForDeliveries());
    // Three samples during the recording and one after it: stopSensor() did not stop the
    // publishing.
    EXPECT_EQ(4u, Published("gyroscope-data"));
    const std::string text = orvex::test::ReadTestFile(folder + "/gyroscope.xml");
    EXPECT_EQ(0u, text.find("<?xml version='1.0' encoding='UTF-8'?>\n<Sequence>\n  <Dataset>\n"));
    EXPECT_NE(std::string::npos, text.find("<Data x='1.500000' y='0.000000' z='0.000000' timestamp='3000000000'/>"))
        << text;
    EXPECT_NE(std::string::npos, text.find("  </Dataset>\n</Sequence>\n"));

    // "Record" in the configuration: only "true" starts it, into a folder
    // with a time suffix, and the recording has the node's file name.
    Accelerometer* upper = Make<Accelerometer>("Accelerometer");
    // A value other than "true" is no error: the configuration succeeds and no recording object is
    // created.
    ASSERT_TRUE(Configure(*upper, Node("<Config/>", "<Record enabled='TRUE' path='" + folder + "'/>")));
    EXPECT_EQ(nullptr, upper->recording());
    Accelerometer* configured = Make<Accelerometer>("Accelerometer");
    ASSERT_TRUE(Configure(*configured, Node("<Config/>", "<Record enabled='true' path='" + folder + "/run'/>")));
    ASSERT_NE(nullptr, configured->recording());
    EXPECT_TRUE(configured->isRecording());
    EXPECT_STREQ("accelerometer.xml", configured->recording()->fileName().c_str());
    // The configured path ends in "/run", and the folder actually used continues with an
    // underscore and the suffix. Code that looks for the file must ask the recording for its
    // folder.
    EXPECT_NE(std::string::npos, std::string(configured->recording()->workingFolder().getPath().c_str()).find("/run_"));
    EXPECT_TRUE(configured->stopRecording());
}

TEST_F(SensorNodeTest, SensorFacesWithoutAnOpenSensor)
{
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ISensorSequence* sequence = gyro->findInterface<ISensorSequence>();
    const uint32_t unknown = 0x50000007;
    // A type the node does not know is refused before anything is opened, so the handle stays 0.
    EXPECT_FALSE(sequence->selectSensor(&unknown));
    EXPECT_EQ(0u, gyro->sensorHandle());
    EXPECT_FALSE(sequence->closeSensor());  // nothing was open
    EXPECT_EQ(-5, gyro->findInterface<ISensor>()->getOpenSensorIndex());

    // Without a recording the gyroscope's stop answers 1 and the platform
    // sensor keeps delivering.
    ASSERT_TRUE(Configure(*gyro, Node("<Config/>")));
    ASSERT_TRUE(graph->addSource(gyro->sourceInterface()));
    ASSERT_TRUE(gyro->start());
    EXPECT_TRUE(gyro->findInterface<ISensor>()->stopSensor());
    Device().InjectGyroSample({{1, 2, 3}, 1.0});
    ASSERT_TRUE(WaitForDeliveries());
    EXPECT_EQ(1u, Published("gyroscope-data"));
    // The same call answered false at the start of the test. It answers true once a sensor was
    // open, and it clears the handle.
    EXPECT_TRUE(sequence->closeSensor());
    EXPECT_EQ(0u, gyro->sensorHandle());
}

TEST_F(SensorNodeTest, EachRunReplacesTheFileOfTheFolder)
{
    // A new recording's base folder, read without starting a run.
    SensorRecording fresh;
    EXPECT_STREQ("/sdcard/Recording/", fresh.baseFolder().path().c_str());
    EXPECT_EQ(kStorageFull, fresh.baseFolder().getStorageType());

    const std::string folder = orvex::test::TestPath("two-runs");
    Gyroscope* gyro = Make<Gyroscope>("Gyroscope");
    ASSERT_TRUE(Configure(*gyro, Node("<Config/>")));
    ASSERT_TRUE(graph->addSource(gyro->sourceInterface()));
    ASSERT_TRUE(gyro->start());
    IRecord* record = gyro->findInterface<IRecord>();
    ASSERT_TRUE(record->setRecordingPath(StoragePath(folder.c_str(), kStorageFull)));
    // Both runs use the same node, the same folder and the path set once before the loop.
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_TRUE(record->startRecording());
        for (int i = 1; i <= 3; ++i)
            Device().InjectGyroSample({{10.0 * run + i, -0.25, 9.75}, static_cast<double>(run * 10 + i)});
        ASSERT_TRUE(WaitForDeliveries());
        // stopRecording returns once the trailer is written and the file closed.
        ASSERT_TRUE(record->stopRecording());
        EXPECT_FALSE(record->isRecording());
    }
    const std::string text = orvex::test::ReadTestFile(folder + "/gyroscope.xml");
    // The whole file is compared, so rows left over from the first run, a second header or a
    // missing trailer would all show. For run 1 and i = 1, x is 11 and the time is 11 seconds, or
    // 11000000000 ns.
    const std::string expected = "<?xml version='1.0' encoding='UTF-8'?>\n<Sequence>\n  <Dataset>\n"
                                 "    <Data x='11.000000' y='-0.250000' z='9.750000' timestamp='11000000000'/>\n"
                                 "    <Data x='12.000000' y='-0.250000' z='9.750000' timestamp='12000000000'/>\n"
                                 "    <Data x='13.000000' y='-0.250000' z='9.750000' timestamp='13000000000'/>\n"
                                 "  </Dataset>\n</Sequence>\n";
    EXPECT_EQ(expected, text);
    // The file is also read back with an XML parser, which a comparison of text does not cover.
    TiXmlDocument document((folder + "/gyroscope.xml").c_str());
    ASSERT_TRUE(document.LoadFile());
    const TiXmlElement* data = document.RootElement()->FirstChildElement("Dataset")->FirstChildElement("Data");
    ASSERT_NE(nullptr, data);
    EXPECT_STREQ("11.000000", data->Attribute("x"));
}
