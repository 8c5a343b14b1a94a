// The sensor device API: devices named and keyed from the platform's sensor
// list, and opening, starting, pausing and recording a gyroscope through its
// node on the motion stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/ServiceHooks.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;

namespace
{
// The graph provider is a plain function with no context argument, so the fixture's graph reaches
// it through this pointer. SetUp sets it and TearDown clears it; TestGraph dereferences it, so a
// graph may be requested only between the two.
SmartPtr<NodeGraph>* g_Graph = nullptr;
SmartPtr<NodeGraph> TestGraph()
{
    return *g_Graph;
}

// A profile listing the test's sensors, without rate settings.
std::vector<SensorDeviceInfo> g_Listed;
class ListedSensorsProfile : public DeviceProfileView
{
public:
    ListedSensorsProfile() : DeviceProfileView(nullptr, KitString("Default"), 0) {}
    bool enumerateSensors() override { return true; }
    // Copies g_Listed afresh on each call, so changing g_Listed also changes what an existing
    // profile object reports. The refused update at the end of the first test depends on this.
    KitVector<SensorDeviceInfo> getSensors() override
    {
        KitVector<SensorDeviceInfo> sensors;
        for (const SensorDeviceInfo& info : g_Listed)
            sensors.pushBack(info);
        return sensors;
    }
    SmartPtr<SensorConfig> getSensorConfig(uint32_t) override { return SmartPtr<SensorConfig>(); }
};

// The abstract interval is fixed at 2, which the tests read back as abstractRate. Access method 0
// reads back as "native" and 1 as "java".
SensorRate Rate(int32_t level, int32_t nativeRate, int32_t accessMethod = 0)
{
    SensorRate setting;
    setting.rateMode = level;
    setting.absoluteUpdateInterval = nativeRate;
    setting.abstractUpdateInterval = 2;
    setting.accessMethod = accessMethod;
    return setting;
}
}

class SensorDevices : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { orvex::test::SetUpTestFolders(); }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }
    void SetUp() override
    {
        graph = orvex::test::MakeTestGraph();
        g_Graph = &graph;
        SetKitGraphProvider(&TestGraph);
        provider = new DeviceProfileView(nullptr, KitString("Default"), 0);
    }
    void TearDown() override
    {
        // The manager is a singleton that outlives the test, so its devices are dropped first,
        // while the graph and the profile they were set up with still exist. The provider is
        // unregistered before the graph it hands out is released.
        SensorDeviceManager::instance().clear();
        SetKitGraphProvider(nullptr);
        graph->tearDown();
        graph.reset();
        g_Graph = nullptr;
        PLSensorDeinit();
    }
    static SensorDeviceManager& Manager() { return SensorDeviceManager::instance(); }

    SmartPtr<NodeGraph> graph;
    SmartPtr<DeviceProfileView> provider;
};

TEST_F(SensorDevices, NamesKeysAndKindsFollowThePlatformList)
{
    // The third value is the default flag. Entry 0 is a gyroscope that is not the default, while
    // entries 1 and 2 both claim to be, which is what lets the alias check below tell the last
    // default from the first.
    g_Listed = {{kPLSensorGyroscope, 0, 0, nullptr, 0},     {kPLSensorGyroscope, 1, 1, nullptr, 0},
                {kPLSensorGyroscope, 2, 1, nullptr, 0},     {kPLSensorLocation, 3, 1, nullptr, 0},
                {kPLSensorAccelerometer, 4, 1, nullptr, 0}, {0x50000009, 5, 1, nullptr, 0}};
    provider = new ListedSensorsProfile();
    EXPECT_FALSE(Manager().init(nullptr));
    ASSERT_TRUE(Manager().init(provider.get()));
    ASSERT_EQ(Manager().getCount(), 6);

    // Of the three gyroscopes, the one without the default flag gets a number after its name; the
    // two defaults share the plain name, so a name does not identify a device.
    const char* names[] = {"Gyroscope0", "Gyroscope", "Gyroscope", "Location", "Accelerometer", "UnknownSensor"};
    // Kind 0 is a gyroscope and 1 an accelerometer. A location sensor and an unknown type both get
    // -1, although the location sensor still has its own name.
    const int32_t kinds[] = {0, 0, 0, -1, 1, -1};
    for (int32_t i = 0; i < 6; ++i)
    {
        ASSERT_NE(Manager().getDevice(i), nullptr) << i;
        EXPECT_STREQ(Manager().getDevice(i)->name().c_str(), names[i]) << i;
        ASSERT_NE(Manager().getKind(i), nullptr);
        EXPECT_EQ(Manager().getKind(i)->kind, kinds[i]) << i;
        EXPECT_EQ(Manager().getKind(i)->isDefault, i == 0 ? 0 : 1) << i;
    }
    // The alias names the last default sensor of its type; location has none.
    EXPECT_EQ(Manager().getDevice(-1), Manager().getDevice(2));
    // Key -2 is the accelerometer alias, which lands on position 4. Keys from 0 to 5 are positions
    // in the list, so 6 and 7 are past its end, and -3 and -4 are aliases of nothing.
    EXPECT_EQ(Manager().getDevice(-2), Manager().getDevice(4));
    for (int32_t key : {-3, -4, 6, 7})
        EXPECT_EQ(Manager().getDevice(key), nullptr) << key;
    for (int32_t index : {-1, 6})
        EXPECT_EQ(Manager().getKind(index), nullptr) << index;
    EXPECT_TRUE(Manager().getDevice(-1)->matchesType(SensorDevice::typeId()));
    EXPECT_TRUE(Manager().getDevice(-1)->matchesType(BaseType::typeId()));

    // Neither a sensor that is not its type's default nor a location opens.
    EXPECT_FALSE(Manager().getDevice(0)->open());
    EXPECT_FALSE(Manager().getDevice(3)->open());
    EXPECT_EQ(Manager().getDevice(3)->getProfileLevel(), -5);
    const SensorProfileInfo closed = Manager().getDevice(3)->getProfileInfo(0);
    EXPECT_FALSE(closed.valid);
    EXPECT_EQ(closed.nativeRate, -1);
    EXPECT_EQ(closed.abstractRate, -1);

    // A new profile with the same sensors is taken; another list is refused.
    SmartPtr<DeviceProfileView> same(new ListedSensorsProfile());
    EXPECT_TRUE(Manager().update(same.get()));
    // The profile object is the same as in the accepted update, but it now reports five sensors
    // instead of the six the manager was set up with.
    g_Listed.pop_back();
    EXPECT_FALSE(Manager().update(same.get()));
}

TEST_F(SensorDevices, AGyroscopeOpensStartsPausesAndRecords)
{
    InstallServiceHooks();
    ASSERT_EQ(PLSensorInit(), 0);
    SensorRateSet rates;
    rates.sensorType = 0;
    // Gives intervals 5000, 10000, 15000 and 20000 for levels -1 to -4. Level -1 is pushed first
    // and is the one entry with access method 1.
    for (int32_t level = -1; level >= -4; --level)
        rates.rates.pushBack(Rate(level, 5000 * -level, level == -1 ? 1 : 0));
    provider->profile()->sensorRateSets.pushBack(rates);
    ASSERT_TRUE(Manager().init(provider.get()));
    SensorDeviceImpl* gyro = Manager().getDevice(-1);
    ASSERT_NE(gyro, nullptr);
    EXPECT_EQ(gyro, Manager().getDevice(0));
    EXPECT_STREQ(gyro->name().c_str(), "Gyroscope");

    // Taken before opening, so that one added source can be checked here and its removal after
    // close() further down.
    const uint64_t sources = graph->sourceCount();
    ASSERT_TRUE(gyro->open());
    EXPECT_TRUE(gyro->isOpen());
    // Opening an open device fails and must not add a second node; the source count that follows
    // covers both calls.
    EXPECT_FALSE(gyro->open());
    EXPECT_EQ(graph->sourceCount(), sources + 1);
    EXPECT_STREQ(gyro->node()->getInstanceName().c_str(), "Gyroscope");

    // Level 0 is a position (the first entry) but no entry's level.
    const SensorProfileInfo first = gyro->getProfileInfo(0);
    EXPECT_FALSE(first.valid);
    // 5000 belongs to level -1, the first entry pushed. The numbers are filled in although the
    // lookup is not valid, so callers have to test valid before using them.
    EXPECT_EQ(first.nativeRate, 5000);
    EXPECT_STREQ(first.accessMethod.c_str(), "");
    const SensorProfileInfo fast = gyro->getProfileInfo(-2);
    EXPECT_TRUE(fast.valid);
    EXPECT_EQ(fast.nativeRate, 10000);
    EXPECT_EQ(fast.abstractRate, 2);
    EXPECT_STREQ(fast.accessMethod.c_str(), "native");
    EXPECT_STREQ(gyro->getProfileInfo(-1).accessMethod.c_str(), "java");

    // No start before a level; then start, the system's pause and resume.
    EXPECT_FALSE(gyro->start());
    EXPECT_EQ(gyro->getProfileLevel(), -5);
    ASSERT_TRUE(gyro->setProfileLevel(-3));
    EXPECT_EQ(gyro->getProfileLevel(), -3);
    ASSERT_TRUE(gyro->start());
    EXPECT_TRUE(gyro->isStarted());
    EXPECT_TRUE(gyro->resume());  // not paused: nothing
    // A pause stops the device and marks it as paused by the system. resume() restarts it because
    // of that mark; without it, as in the call before, it answers true and changes nothing.
    ASSERT_TRUE(gyro->pause());
    EXPECT_FALSE(gyro->isStarted());
    EXPECT_TRUE(gyro->isPausedBySystem());
    ASSERT_TRUE(gyro->resume());
    EXPECT_TRUE(gyro->isStarted());
    EXPECT_FALSE(gyro->isPausedBySystem());
    // Stops the device through the manager and starts it again, with the device staying open and
    // its level still applied.
    Manager().stopOpened();
    EXPECT_FALSE(gyro->isStarted());
    Manager().startOpened();
    EXPECT_TRUE(gyro->isStarted());

    // The recording path is set only while not recording.
    const std::string folder = orvex::test::TestPath("gyro-recording");
    ASSERT_TRUE(gyro->setRecordingPath(folder.c_str()));
    ASSERT_TRUE(gyro->startRecording());
    EXPECT_TRUE(gyro->isRecording());
    // Starting again during a recording answers true, unlike a second open(), which answers false.
    EXPECT_TRUE(gyro->startRecording());
    EXPECT_FALSE(gyro->setRecordingPath(folder.c_str()));
    ASSERT_TRUE(gyro->stopRecording());
    EXPECT_FALSE(gyro->isRecording());
    EXPECT_TRUE(gyro->setRecordingPath(folder.c_str()));

    // Closing stops the device and takes its node out of the graph; it opens again.
    ASSERT_TRUE(gyro->close());
    EXPECT_FALSE(gyro->isOpen());
    EXPECT_FALSE(gyro->isStarted());
    EXPECT_EQ(graph->sourceCount(), sources);
    EXPECT_FALSE(gyro->close());
    EXPECT_FALSE(gyro->start());
    EXPECT_FALSE(gyro->setProfileLevel(-3));
    ASSERT_TRUE(gyro->open());
    // The level does not survive closing: -3 was applied before, yet the reopened device reports
    // -5, no level, so a level has to be set again before start().
    EXPECT_EQ(gyro->getProfileLevel(), -5);
    EXPECT_TRUE(gyro->close());
}
