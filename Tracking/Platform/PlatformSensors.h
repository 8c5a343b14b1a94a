#pragma once
#include <cstdint>

// The motion sensors of the platform layer as plain functions: a fixed list
// of sensors (accelerometer, magnetometer, gyroscope, as the device has
// them) behind handles, each opened and started by count, delivering
// readings to registered callbacks on its type's own delivery thread.
// Results follow the platform layer: 0 or -1 (or a handle, count, flag or
// status), with the last errors named below.

// Sensor types.
constexpr uint32_t kPLSensorNone = 0x50000000;
constexpr uint32_t kPLSensorGyroscope = 0x50000001;
constexpr uint32_t kPLSensorAccelerometer = 0x50000002;
constexpr uint32_t kPLSensorMagnetometer = 0x50000003;
constexpr uint32_t kPLSensorLocation = 0x50000004;
constexpr uint32_t kPLSensorProximity = 0x50000005;
constexpr uint32_t kPLSensorAmbientLight = 0x50000006;
constexpr uint32_t kPLSensorStepDetector = 0x50000007;  // known to the nodes only

// Data elements: single bits, so a set fits one mask.
constexpr uint32_t kPLSensorGyroX = 0x60000001;
constexpr uint32_t kPLSensorGyroY = 0x60000002;
constexpr uint32_t kPLSensorGyroZ = 0x60000004;
constexpr uint32_t kPLSensorAccelerationX = 0x60000008;
constexpr uint32_t kPLSensorAccelerationY = 0x60000010;
constexpr uint32_t kPLSensorAccelerationZ = 0x60000020;
constexpr uint32_t kPLSensorMagneticX = 0x60000040;
constexpr uint32_t kPLSensorMagneticY = 0x60000080;
constexpr uint32_t kPLSensorMagneticZ = 0x60000100;
constexpr uint32_t kPLSensorProximityElement = 0x60002000;
constexpr uint32_t kPLSensorAmbientLightElement = 0x60004000;
constexpr uint32_t kPLSensorStepElement = 0x60008000;

// Status codes.
constexpr int32_t kPLSensorStatusUnknown = 0x50010000;  // an unknown handle
constexpr int32_t kPLSensorStatusCreated = 0x50010001;  // never started
constexpr int32_t kPLSensorStatusStopped = 0x50010002;
constexpr int32_t kPLSensorStatusStarted = 0x50010003;

// Delivery: every sensor reports this method; the nodes require a bit of
// the mask.
constexpr uint32_t kPLSensorDeliveryMethod = 0x50020003;
constexpr uint32_t kPLSensorDeliveryMask = 0x50020001;

// Parameters: the reading interval in microseconds (the only one offered),
// the abstract rate level and the enforced rate.
constexpr int32_t kPLSensorParameterInterval = 0x70000020;
constexpr int32_t kPLSensorParameterAbstractRate = 0x70000040;
constexpr int32_t kPLSensorParameterEnforcedRate = 0x70000100;

constexpr uintptr_t kPLSensorHandleBase = 4096;  // handle = list index + 4096

struct SensorDeviceInfo
{
    uint32_t type;
    int32_t index;  // in the sensor list; -1 until assigned
    int32_t isDefault;
    const void* customData;
    uint64_t sizeCustomData;
};

struct SensorCapabilities
{
    // Null: only the count is filled. Otherwise an array the caller sized
    // for numSupportedDataElements codes (taken as its capacity).
    uint32_t* supportedDataElements;
    uint32_t numSupportedDataElements;
    uint32_t supportedDeliveryMethod;
    uint32_t supportedQueryableParams;
    uint32_t supportedSettableParams;
};

// One reading as callbacks get it; its arrays belong to the sensor's pool.
struct SensorReading
{
    uintptr_t sensorHandle;
    double* data;
    uint32_t* dataElements;  // the order of data
    uint32_t numDataElements;
    uint32_t confidence;  // 0
    int64_t timestamp;    // nanoseconds
};

// Called on the type's delivery thread for every reading; every reading
// goes back with PLSensorReleaseReading, at any time and from any thread.
using PLSensorCallback = void (*)(SensorReading* reading, void* user);

// Life cycle (the sensors module's hooks). Init: failure gives -1 with last
// error 6 and no sensors.
int PLSensorInit();
int PLSensorPostInit();
int PLSensorDeinit();

// False with last error 3 for a code outside the six sensor types.
bool PLSensorIsTypeAvailable(uint32_t type);
int32_t PLSensorGetCount();
// Null out or an index outside the list: -1, last error 2.
int PLSensorGetInfo(int32_t index, SensorDeviceInfo* info);
// The handle of the first sensor of the record's type, its open count
// incremented; 0 when none (null record: last error 2).
uintptr_t PLSensorOpen(const SensorDeviceInfo* info);
// Null handle: last error 4; any failure (unknown, not open): last error 6.
int PLSensorClose(uintptr_t handle);
int32_t PLSensorGetStatus(uintptr_t handle);
int PLSensorGetCapabilities(uintptr_t handle, SensorCapabilities* capabilities);
// Only kPLSensorParameterInterval is accepted.
int PLSensorSetParameter(uintptr_t handle, int32_t parameter, const int32_t* value);
int PLSensorSetDataElements(uintptr_t handle, const uint32_t* elements, uint32_t count);
int PLSensorStart(uintptr_t handle);
int PLSensorStop(uintptr_t handle);
bool PLSensorHasCallback(uintptr_t handle, PLSensorCallback callback);
// A function already registered with the sensor: -1, last error 2.
int PLSensorAddCallback(uintptr_t handle, PLSensorCallback callback, void* user);
// Removed from inside one of the sensor's deliveries on its own thread, the
// callback is called no more from that delivery on, and the list changes
// when the delivery ends; elsewhere removal waits for a delivery in progress.
int PLSensorRemoveCallback(uintptr_t handle, PLSensorCallback callback);
int PLSensorReleaseReading(const SensorReading* reading);

// Installs the sensors module's hooks and the camera textures' hooks; the
// kit's start-up calls it before PLInit.
void PLInstallSensorHooks();

namespace VRIX
{
class SensorManager;
// The process-wide manager between PLSensorInit and PLSensorDeinit, or null.
SensorManager* PLSensorManager();
}
