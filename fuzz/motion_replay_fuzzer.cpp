// Replayed motion-sensor lines from bytes, delivered as the device's samples
// to both of their users. Byte 0, bit 0: the kit's sensors (accelerometer,
// magnetometer and gyroscope opened and started with a callback each, the
// lines replayed into the kit's motion manager, the readings taken in and
// given back, the sensors stopped and the layer shut down); else the shell's
// sensor layer (started with the gyroscope on and the accelerometer
// delivering to the engine's handler, the lines replayed, the acceleration
// events of the frame copied and the device motion read). The rest is the
// text. Whatever the lines hold, no more samples are replayed than there are
// lines, the frame has no more acceleration events than samples, and every
// sample the kit's motion manager takes reaches its sensor's callback.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "Classes/Orvex/SensorInput.h"
#include "Classes/ShellEnvironment.h"
#include "Platform/Services/CoreMotion.h"
#include "Platform/Services/OperationQueue.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/SensorManager.h"

namespace
{
std::atomic<uint64_t> g_Readings{0};

void TakeReading(SensorReading* reading, void*)
{
    for (uint32_t i = 0; i < reading->numDataElements; ++i)
        if (reading->dataElements[i] == 0)
            __builtin_trap();
    g_Readings.fetch_add(1, std::memory_order_relaxed);
    PLSensorReleaseReading(reading);
}

uint64_t LineCount(std::string_view text)
{
    uint64_t lines = 0;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return lines + 1;
}

void ReplayIntoTheKit(std::string_view text)
{
    if (PLSensorInit() != 0)
        __builtin_trap();
    const uint32_t types[] = {kPLSensorAccelerometer, kPLSensorMagnetometer, kPLSensorGyroscope};
    uintptr_t handles[3] = {};
    g_Readings = 0;
    for (int i = 0; i < 3; ++i)
    {
        const SensorDeviceInfo info = {types[i], -1, 1, nullptr, 0};
        handles[i] = PLSensorOpen(&info);
        if (handles[i] == 0 || PLSensorAddCallback(handles[i], &TakeReading, nullptr) != 0 ||
            PLSensorStart(handles[i]) != 0)
            __builtin_trap();
    }
    orvex::motion::MotionManager* motion = VRIX::PLSensorManager()->motionManager();
    if (motion == nullptr)
        __builtin_trap();
    const uint64_t replayed = motion->ReplayLines(text);
    // Every sample reaches its sensor's callback on the sensor's queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_Readings.load() < replayed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (g_Readings.load() != replayed)
        __builtin_trap();
    for (uintptr_t handle : handles)
    {
        PLSensorStop(handle);
        PLSensorRemoveCallback(handle, &TakeReading);
        PLSensorClose(handle);
    }
    PLSensorDeinit();
    if (replayed > LineCount(text))
        __builtin_trap();
}

void ReplayIntoTheShell(std::string_view text)
{
    _gyroscopeEnabled = true;
    StartSensors();
    orvex::motion::MotionManager* motion = GetMotionManager();
    if (motion == nullptr)
        __builtin_trap();
    orvex::foundation::OperationQueue queue;
    motion->StartAccelerometerUpdates(&queue, &AccelerometerHandler);
    const uint64_t replayed = motion->ReplayLines(text);
    queue.WaitUntilAllOperationsAreFinished();
    WaitForMotionQueue();
    AccelerationEvent events[16];
    if (CopyAccelerationEvents(events, 16) > replayed)
        __builtin_trap();
    GetLastAcceleration();
    ReadDeviceMotion();
    GetMotionValues();
    motion->StopAccelerometerUpdates();
    StopSensors();
    ClearAccelerationEvents();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) != 0)
        ReplayIntoTheKit(text);
    else
        ReplayIntoTheShell(text);
    return 0;
}
