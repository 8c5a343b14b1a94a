#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Services/CoreMotion.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/PlatformTextures.h"
#include "Tracking/Platform/SensorManager.h"

using orvex::motion::MotionManager;

namespace
{
// What one callback saw: copies of the readings' values, the readings it
// still holds, and a wait for a count (never a sleep). A wait ends only once
// the deliveries it counts are done with the probe: the count is taken last,
// so a probe may go (or its hook change) as soon as the wait returns.
struct Probe
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<double>> values;
    std::vector<std::vector<uint32_t>> elements;
    std::vector<int64_t> times;
    std::vector<SensorReading*> held;
    size_t finished = 0;  // deliveries that no longer touch the probe
    bool keep = false;  // hold readings instead of giving them back
    // Run inside the delivery after the reading was taken in.
    std::function<void(SensorReading*)> inside;

    static void Callback(SensorReading* reading, void* user)
    {
        Probe& probe = *static_cast<Probe*>(user);
        {
            std::lock_guard<std::mutex> lock(probe.mutex);
            probe.values.emplace_back(reading->data, reading->data + reading->numDataElements);
            probe.elements.emplace_back(reading->dataElements, reading->dataElements + reading->numDataElements);
            probe.times.push_back(reading->timestamp);
            if (probe.keep)
                probe.held.push_back(reading);
        }
        if (probe.inside)
            probe.inside(reading);
        if (!probe.keep)
            PLSensorReleaseReading(reading);
        std::lock_guard<std::mutex> lock(probe.mutex);
        ++probe.finished;
        probe.changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished >= count; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
};

// A second function, so that two callbacks can be registered with one sensor.
void OtherCallback(SensorReading* reading, void* user)
{
    Probe::Callback(reading, user);
}
}

class KitSensors : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0, PLSensorInit()); }
    void TearDown() override
    {
        PLSensorDeinit();
        MotionManager::SetAvailability(true, true, true);
        MotionManager::SetMagnetometerAvailability(true, true);
    }
    static void Restart(bool magnetometer, bool answers)
    {
        PLSensorDeinit();
        MotionManager::SetMagnetometerAvailability(magnetometer, answers);
        ASSERT_EQ(0, PLSensorInit());
    }
    static uintptr_t Open(uint32_t type)
    {
        const SensorDeviceInfo info = {type, -1, 1, nullptr, 0};
        return PLSensorOpen(&info);
    }
    static VRIX::SensorManager& Manager() { return *VRIX::PLSensorManager(); }
    static MotionManager& Device() { return *Manager().motionManager(); }
    static VRIX::Sensor& SensorOf(uintptr_t handle) { return *Manager().sensorWithHandle(handle); }
};

TEST_F(KitSensors, HandlesFollowTheDeviceSensors)
{
    // With a magnetometer: accelerometer, magnetometer, gyroscope.
    ASSERT_EQ(3, PLSensorGetCount());
    SensorDeviceInfo info = {};
    ASSERT_EQ(0, PLSensorGetInfo(1, &info));
    EXPECT_EQ(kPLSensorMagnetometer, info.type);
    EXPECT_EQ(1, info.index);
    EXPECT_EQ(1, info.isDefault);
    EXPECT_EQ(nullptr, info.customData);

    struct Case
    {
        bool available, answers;
        int32_t count;
        uintptr_t gyroHandle;
    };
    for (const Case& c : {Case{false, true, 2, 4097}, Case{true, false, 2, 4097}, Case{true, true, 3, 4098}})
    {
        Restart(c.available, c.answers);
        EXPECT_EQ(c.count, PLSensorGetCount());
        EXPECT_EQ(4096u, Open(kPLSensorAccelerometer));
        EXPECT_EQ(c.gyroHandle, Open(kPLSensorGyroscope));
        EXPECT_EQ(c.count == 3, PLSensorIsTypeAvailable(kPLSensorMagnetometer));
    }
    // A new manager after shutdown numbers from 4096 again.
    Restart(false, true);
    EXPECT_EQ(4096u, Open(kPLSensorAccelerometer));
    uint32_t types[3] = {};
    int32_t entries = 0;
    Manager().getSupportedSensorTypesList(types, &entries);
    EXPECT_EQ(2, entries);
    EXPECT_EQ(kPLSensorGyroscope, types[1]);
}

TEST_F(KitSensors, PlainFunctionsAnswerTheirCodes)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    ASSERT_NE(0u, gyro);
    auto error = [] { return PLGetLastError(); };
    PLSetLastError(0);

    EXPECT_FALSE(PLSensorIsTypeAvailable(0x50000007));
    EXPECT_EQ(kPLErrorOutOfRange, error());
    EXPECT_FALSE(PLSensorIsTypeAvailable(kPLSensorAmbientLight));
    EXPECT_EQ(0, error());
    SensorDeviceInfo info;
    EXPECT_EQ(-1, PLSensorGetInfo(0, nullptr));
    EXPECT_EQ(kPLErrorInvalidArgument, error());
    EXPECT_EQ(-1, PLSensorGetInfo(3, &info));
    EXPECT_EQ(kPLErrorInvalidArgument, error());
    EXPECT_EQ(0u, PLSensorOpen(nullptr));
    EXPECT_EQ(kPLErrorInvalidArgument, error());
    EXPECT_EQ(0u, Open(kPLSensorAmbientLight));

    EXPECT_EQ(kPLSensorStatusUnknown, PLSensorGetStatus(0));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(kPLSensorStatusUnknown, PLSensorGetStatus(5000));
    EXPECT_EQ(0, error());
    EXPECT_EQ(kPLSensorStatusCreated, PLSensorGetStatus(gyro));

    SensorCapabilities capabilities = {};
    EXPECT_EQ(-1, PLSensorGetCapabilities(0, &capabilities));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(-1, PLSensorGetCapabilities(gyro, nullptr));
    EXPECT_EQ(kPLErrorInvalidArgument, error());
    EXPECT_EQ(-1, PLSensorGetCapabilities(5000, &capabilities));
    const uint32_t one = kPLSensorGyroZ;
    EXPECT_EQ(-1, PLSensorSetDataElements(0, &one, 1));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(-1, PLSensorSetDataElements(gyro, nullptr, 1));
    EXPECT_EQ(kPLErrorInvalidArgument, error());

    const int32_t rate = 20000;
    EXPECT_EQ(-1, PLSensorSetParameter(0, kPLSensorParameterInterval, &rate));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(-1, PLSensorSetParameter(gyro, kPLSensorParameterAbstractRate, &rate));
    EXPECT_EQ(-1, PLSensorStart(0));
    EXPECT_EQ(-1, PLSensorStop(5000));

    Probe probe;
    EXPECT_FALSE(PLSensorHasCallback(gyro, &Probe::Callback));
    EXPECT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
    EXPECT_TRUE(PLSensorHasCallback(gyro, &Probe::Callback));
    PLSetLastError(0);
    EXPECT_EQ(-1, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
    EXPECT_EQ(kPLErrorInvalidArgument, error());
    EXPECT_EQ(0, PLSensorAddCallback(gyro, &OtherCallback, &probe));
    EXPECT_EQ(-1, PLSensorAddCallback(0, &OtherCallback, &probe));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(0, PLSensorRemoveCallback(gyro, &OtherCallback));
    EXPECT_EQ(-1, PLSensorRemoveCallback(gyro, &OtherCallback));
    EXPECT_EQ(0, PLSensorRemoveCallback(gyro, &Probe::Callback));

    // Opens and closes by count.
    EXPECT_EQ(gyro, Open(kPLSensorGyroscope));
    EXPECT_EQ(0, PLSensorClose(gyro));
    EXPECT_EQ(0, PLSensorClose(gyro));
    EXPECT_EQ(-1, PLSensorClose(gyro));
    EXPECT_EQ(kPLErrorFailed, error());
    EXPECT_EQ(-1, PLSensorClose(0));
    EXPECT_EQ(kPLErrorInvalidHandle, error());
    EXPECT_EQ(-1, PLSensorReleaseReading(nullptr));
}

TEST_F(KitSensors, StartsAndStopsAreCountedPerUpdate)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    const uintptr_t accelerometer = Open(kPLSensorAccelerometer);
    EXPECT_EQ(nullptr, Manager().motionManager());
    ASSERT_EQ(0, PLSensorStart(gyro));
    ASSERT_EQ(0, PLSensorStart(gyro));  // updates active already: not counted
    EXPECT_EQ(kPLSensorStatusStarted, PLSensorGetStatus(gyro));
    ASSERT_EQ(0, PLSensorStart(accelerometer));
    MotionManager* first = Manager().motionManager();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->IsGyroActive());

    ASSERT_EQ(0, PLSensorStop(gyro));
    EXPECT_FALSE(first->IsGyroActive());
    EXPECT_EQ(kPLSensorStatusStopped, PLSensorGetStatus(gyro));
    EXPECT_EQ(first, Manager().motionManager());
    // The last started sensor stopped: the motion manager goes.
    ASSERT_EQ(0, PLSensorStop(accelerometer));
    EXPECT_EQ(nullptr, Manager().motionManager());
    EXPECT_EQ(0, PLSensorStop(gyro));
    EXPECT_EQ(0, MotionManager::GetLiveCount());
    ASSERT_EQ(0, PLSensorStart(gyro));
    EXPECT_NE(nullptr, Manager().motionManager());
    EXPECT_TRUE(Device().IsGyroActive());
    EXPECT_EQ(kPLSensorStatusStarted, PLSensorGetStatus(gyro));
}

TEST_F(KitSensors, IntervalsInMicroseconds)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    const int32_t rate = 20000;
    ASSERT_EQ(0, PLSensorSetParameter(gyro, kPLSensorParameterInterval, &rate));
    EXPECT_DOUBLE_EQ(0.02, SensorOf(gyro).interval());
    int32_t value = 0;
    ASSERT_EQ(0, SensorOf(gyro).getValue(&value, kPLSensorParameterInterval));
    EXPECT_EQ(20000, value);
    EXPECT_EQ(-1, SensorOf(gyro).getValue(&value, kPLSensorParameterAbstractRate));
    // Started, the motion manager gets the interval; later changes reach it.
    ASSERT_EQ(0, PLSensorStart(gyro));
    EXPECT_DOUBLE_EQ(0.02, Device().GetGyroUpdateInterval());
    const int32_t faster = 5000;
    ASSERT_EQ(0, PLSensorSetParameter(gyro, kPLSensorParameterInterval, &faster));
    EXPECT_DOUBLE_EQ(0.005, Device().GetGyroUpdateInterval());
    EXPECT_FALSE(Manager().setUpdateInterval(0.1, kPLSensorAmbientLight));
}

TEST_F(KitSensors, ReadingsCarryTheElementsInTheirOrder)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    const uintptr_t accelerometer = Open(kPLSensorAccelerometer);
    Probe gyroProbe, accelerometerProbe;
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &gyroProbe));
    ASSERT_EQ(0, PLSensorAddCallback(accelerometer, &Probe::Callback, &accelerometerProbe));
    ASSERT_EQ(0, PLSensorStart(gyro));
    ASSERT_EQ(0, PLSensorStart(accelerometer));

    // Acceleration in g becomes metres per second squared, pointing the other way.
    Device().InjectAccelerometerSample({{0.5, 0, -1}, 2.5});
    ASSERT_TRUE(accelerometerProbe.waitFor(1));
    ASSERT_EQ(3u, accelerometerProbe.values[0].size());
    EXPECT_DOUBLE_EQ(-4.903, accelerometerProbe.values[0][0]);
    EXPECT_DOUBLE_EQ(0, accelerometerProbe.values[0][1]);
    EXPECT_DOUBLE_EQ(9.806, accelerometerProbe.values[0][2]);
    EXPECT_EQ(2500000000, accelerometerProbe.times[0]);

    // The capabilities' two calls: the count, then the codes.
    SensorCapabilities capabilities = {nullptr, 0, 0, 0, 0};
    ASSERT_EQ(0, PLSensorGetCapabilities(gyro, &capabilities));
    EXPECT_EQ(3u, capabilities.numSupportedDataElements);
    EXPECT_EQ(kPLSensorDeliveryMethod, capabilities.supportedDeliveryMethod);
    EXPECT_EQ(static_cast<uint32_t>(kPLSensorParameterInterval), capabilities.supportedSettableParams);
    uint32_t codes[3] = {};
    capabilities.supportedDataElements = codes;
    ASSERT_EQ(0, PLSensorGetCapabilities(gyro, &capabilities));
    EXPECT_EQ(kPLSensorGyroZ, codes[2]);

    // One element, then three in another order.
    const uint32_t z = kPLSensorGyroZ;
    ASSERT_EQ(0, PLSensorSetDataElements(gyro, &z, 1));
    Device().InjectGyroSample({{0.1, 0.2, 0.3}, 1.0});
    ASSERT_TRUE(gyroProbe.waitFor(1));
    EXPECT_EQ(std::vector<double>({0.3}), gyroProbe.values[0]);
    const uint32_t zyx[3] = {kPLSensorGyroZ, kPLSensorGyroY, kPLSensorGyroX};
    ASSERT_EQ(0, PLSensorSetDataElements(gyro, zyx, 3));
    Device().InjectGyroSample({{0.1, 0.2, 0.3}, 1.5});
    ASSERT_TRUE(gyroProbe.waitFor(2));
    EXPECT_EQ(std::vector<double>({0.3, 0.2, 0.1}), gyroProbe.values[1]);
    EXPECT_EQ(std::vector<uint32_t>(zyx, zyx + 3), gyroProbe.elements[1]);
    // A capabilities array smaller than the list gets only what fits.
    uint32_t small[1] = {};
    SensorCapabilities tight = {small, 1, 0, 0, 0};
    ASSERT_EQ(0, PLSensorGetCapabilities(gyro, &tight));
    EXPECT_EQ(3u, tight.numSupportedDataElements);
    EXPECT_EQ(kPLSensorGyroZ, small[0]);
}

// A wait returns only after the delivery it waited for is done with the
// probe, so a probe on the test's stack may go right after it (the fault was
// a wait that returned once the reading was taken in, with the delivery
// still inside the probe).
TEST_F(KitSensors, AWaitEndsOnlyWithTheDeliveriesItCounts)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    std::promise<void> entered;
    std::atomic<bool> hookDone{false};
    {
        Probe probe;
        probe.inside = [&](SensorReading*) {
            entered.set_value();
            // Still inside the delivery when the wait below begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            hookDone.store(true);
        };
        ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
        ASSERT_EQ(0, PLSensorStart(gyro));
        Device().InjectGyroSample({{1, 2, 3}, 1.0});
        entered.get_future().wait();
        ASSERT_TRUE(probe.waitFor(1));
        EXPECT_TRUE(hookDone.load());
        ASSERT_EQ(0, PLSensorRemoveCallback(gyro, &Probe::Callback));
    }
}

TEST_F(KitSensors, AReadingStaysReservedUntilEveryHolderGaveItBack)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    Probe first, second;
    first.keep = second.keep = true;
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &first));
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &OtherCallback, &second));
    ASSERT_EQ(0, PLSensorStart(gyro));
    Device().InjectGyroSample({{1, 2, 3}, 1.0});
    ASSERT_TRUE(second.waitFor(1));
    SensorReading* reading = first.held[0];
    ASSERT_EQ(reading, second.held[0]);
    EXPECT_EQ(gyro, reading->sensorHandle);
    EXPECT_EQ(0u, reading->confidence);

    // Held by both: the next sample takes a second record.
    Device().InjectGyroSample({{4, 5, 6}, 2.0});
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_NE(reading, first.held[1]);
    EXPECT_EQ(2u, SensorOf(gyro).poolSize());
    EXPECT_DOUBLE_EQ(1, reading->data[0]);

    // One share back: still reserved; both back: reused by the next sample.
    EXPECT_EQ(0, PLSensorReleaseReading(reading));
    for (SensorReading* held : {first.held[1], second.held[1]})
        EXPECT_EQ(0, PLSensorReleaseReading(held));
    Device().InjectGyroSample({{7, 8, 9}, 3.0});
    ASSERT_TRUE(second.waitFor(3));
    EXPECT_EQ(first.held[1], first.held[2]);
    EXPECT_EQ(0, PLSensorReleaseReading(reading));
    // Given back by every holder already: 0, and the share count stays at 0.
    EXPECT_EQ(0, PLSensorReleaseReading(reading));
    Device().InjectGyroSample({{1, 1, 1}, 4.0});
    ASSERT_TRUE(second.waitFor(4));
    EXPECT_EQ(reading, first.held[3]);
    EXPECT_EQ(2u, SensorOf(gyro).poolSize());

    // A reading of no sensor's pool.
    SensorReading stranger = *reading;
    EXPECT_EQ(-1, PLSensorReleaseReading(&stranger));
    stranger.sensorHandle = 1;
    EXPECT_EQ(-1, PLSensorReleaseReading(&stranger));
}

TEST_F(KitSensors, TheLastCloseFreesOnlyReadingsNobodyHolds)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    Probe probe;
    probe.keep = true;
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
    ASSERT_EQ(0, PLSensorStart(gyro));
    Device().InjectGyroSample({{1, 2, 3}, 1.0});
    ASSERT_TRUE(probe.waitFor(1));
    ASSERT_EQ(0, PLSensorStop(gyro));
    ASSERT_EQ(0, PLSensorClose(gyro));
    // The held reading is still whole; it goes when given back.
    SensorReading* reading = probe.held[0];
    EXPECT_EQ(3u, reading->numDataElements);
    EXPECT_DOUBLE_EQ(3, reading->data[2]);
    EXPECT_EQ(1u, SensorOf(gyro).poolSize());
    EXPECT_EQ(0, PLSensorReleaseReading(reading));
    EXPECT_EQ(0u, SensorOf(gyro).poolSize());
}

TEST_F(KitSensors, ACallbackMayStopCloseAndRemoveItselfInsideItsDelivery)
{
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    Probe probe, other;
    probe.inside = [gyro](SensorReading*) {
        EXPECT_EQ(0, PLSensorStop(gyro));
        EXPECT_EQ(0, PLSensorRemoveCallback(gyro, &Probe::Callback));
        EXPECT_FALSE(PLSensorHasCallback(gyro, &Probe::Callback));
        EXPECT_EQ(0, PLSensorClose(gyro));
    };
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &OtherCallback, &other));
    ASSERT_EQ(0, PLSensorStart(gyro));
    Device().InjectGyroSample({{1, 2, 3}, 1.0});
    ASSERT_TRUE(probe.waitFor(1));
    // The delivery went on to the second callback and ended.
    ASSERT_TRUE(other.waitFor(1));
    EXPECT_EQ(nullptr, Manager().motionManager());
    EXPECT_EQ(kPLSensorStatusStopped, PLSensorGetStatus(gyro));
    EXPECT_TRUE(PLSensorHasCallback(gyro, &OtherCallback));
    EXPECT_FALSE(PLSensorHasCallback(gyro, &Probe::Callback));

    // Started again: a new queue; the retired one went with no deadlock.
    EXPECT_EQ(gyro, Open(kPLSensorGyroscope));
    ASSERT_EQ(0, PLSensorStart(gyro));
    Device().InjectGyroSample({{4, 5, 6}, 2.0});
    ASSERT_TRUE(other.waitFor(2));
    EXPECT_EQ(1u, probe.count());
    // A callback removed by another before its turn is not called, and its
    // share of the reading comes back.
    other.inside = [gyro](SensorReading*) { PLSensorRemoveCallback(gyro, &Probe::Callback); };
    probe.inside = nullptr;
    ASSERT_EQ(0, PLSensorRemoveCallback(gyro, &OtherCallback));
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &OtherCallback, &other));
    ASSERT_EQ(0, PLSensorAddCallback(gyro, &Probe::Callback, &probe));
    Device().InjectGyroSample({{7, 8, 9}, 3.0});
    ASSERT_TRUE(other.waitFor(3));
    Device().InjectGyroSample({{7, 8, 9}, 4.0});
    ASSERT_TRUE(other.waitFor(4));
    EXPECT_EQ(1u, probe.count());
    EXPECT_EQ(1u, SensorOf(gyro).poolSize());
}

TEST_F(KitSensors, PollingTakesTheLatestSample)
{
    VRIX::SensorManager& manager = Manager();
    EXPECT_EQ(nullptr, manager.pullDataFromSensorOfType(kPLSensorGyroscope));
    const uintptr_t gyro = Open(kPLSensorGyroscope);
    ASSERT_EQ(0, PLSensorStart(gyro));
    EXPECT_EQ(nullptr, manager.pullDataFromSensorOfType(kPLSensorGyroscope));
    Device().InjectGyroSample({{0.5, 0.25, 0.125}, 7.0});
    SensorReading* reading = manager.pullDataFromSensorOfType(kPLSensorGyroscope);
    ASSERT_NE(nullptr, reading);
    EXPECT_DOUBLE_EQ(0.125, reading->data[2]);
    EXPECT_EQ(7000000000, reading->timestamp);
    // Held by the poller: the next poll takes another record.
    SensorReading* next = manager.pullDataFromSensorOfType(kPLSensorGyroscope);
    EXPECT_NE(reading, next);
    EXPECT_EQ(0, PLSensorReleaseReading(reading));
    EXPECT_EQ(0, PLSensorReleaseReading(next));
    EXPECT_EQ(nullptr, manager.pullDataFromSensorOfType(kPLSensorAmbientLight));
}

TEST_F(KitSensors, StartUpStepsRunTheSensorAndTextureHooks)
{
    PLSensorDeinit();
    PLInstallSensorHooks();
    ASSERT_EQ(0, PLInit());
    EXPECT_NE(nullptr, VRIX::PLSensorManager());
    EXPECT_NE(nullptr, PLCameraTextureRenderStopwatch());
    EXPECT_NE(nullptr, PLCameraTextureBindStopwatch());
    EXPECT_EQ(0u, PLCameraTextureFramebufferQuery());
    const PLPlatformContext context = {nullptr, kPLRenderingNone};
    ASSERT_EQ(0, PLSetPlatformContext(&context));
    EXPECT_EQ(kPLFramebufferBindingQuery, PLCameraTextureFramebufferQuery());
    EXPECT_EQ(0, PLDeinit());
    EXPECT_EQ(nullptr, VRIX::PLSensorManager());
    EXPECT_EQ(nullptr, PLCameraTextureRenderStopwatch());
    EXPECT_EQ(0u, PLCameraTextureFramebufferQuery());
    // A failing sensor start fails the layer's start-up.
    PLSetModuleHooks(PLModule::Sensors, PLModuleHooks{[] { return -1; }, nullptr, nullptr});
    EXPECT_EQ(-1, PLInit());
    PLDeinit();
    PLSetModuleHooks(PLModule::Sensors, PLModuleHooks{});
    PLSetModuleHooks(PLModule::CameraTextures, PLModuleHooks{});
    ASSERT_EQ(0, PLSensorInit());
}
