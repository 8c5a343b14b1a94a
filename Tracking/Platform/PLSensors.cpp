// The plain sensor functions over the process-wide sensor manager, and the
// start-up hooks of the sensors and camera-texture modules.
#include <atomic>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Platform/PlatformTextures.h"
#include "Tracking/Platform/SensorManager.h"

using VRIX::Sensor;
using VRIX::SensorManager;

namespace
{
// Set and cleared by the start-up and shutdown steps, which overlap no other
// sensor call; atomic so that a reader on another thread sees a whole value.
std::atomic<SensorManager*> g_Manager{nullptr};

std::atomic<PLStopwatch*> g_RenderStopwatch{nullptr};
std::atomic<PLStopwatch*> g_BindStopwatch{nullptr};
std::atomic<uint32_t> g_FramebufferQuery{0};

SensorManager* SensorManagerOrNull()
{
    return g_Manager.load(std::memory_order_acquire);
}

int SensorFailure(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// The sensor of a handle: null handles set last error 4, unknown ones nothing.
Sensor* SensorOfHandle(uintptr_t handle)
{
    if (handle == 0)
    {
        PLSetLastError(kPLErrorInvalidHandle);
        return nullptr;
    }
    SensorManager* manager = SensorManagerOrNull();
    return manager != nullptr ? manager->sensorWithHandle(handle) : nullptr;
}

int CameraTexturesFirstStep()
{
    g_RenderStopwatch.store(PLStopwatchCreate(), std::memory_order_release);
    g_BindStopwatch.store(PLStopwatchCreate(), std::memory_order_release);
    return 0;
}

int CameraTexturesSecondStep()
{
    g_FramebufferQuery.store(kPLFramebufferBindingQuery, std::memory_order_release);
    return 0;
}

int CameraTexturesStop()
{
    for (std::atomic<PLStopwatch*>* slot : {&g_RenderStopwatch, &g_BindStopwatch})
        if (PLStopwatch* stopwatch = slot->exchange(nullptr, std::memory_order_acq_rel))
            PLStopwatchDestroy(stopwatch);
    // The next start sets it again with its platform context.
    g_FramebufferQuery.store(0, std::memory_order_release);
    return 0;
}
}

namespace VRIX
{
SensorManager* PLSensorManager()
{
    return SensorManagerOrNull();
}
}

int PLSensorInit()
{
    if (SensorManagerOrNull() != nullptr)
        return 0;
    SensorManager* manager = new SensorManager();
    if (!manager->getAllSupportedSensors())
    {
        delete manager;
        return SensorFailure(kPLErrorFailed);
    }
    g_Manager.store(manager, std::memory_order_release);
    return 0;
}

int PLSensorPostInit()
{
    return 0;
}

int PLSensorDeinit()
{
    delete g_Manager.exchange(nullptr, std::memory_order_acq_rel);
    return 0;
}

bool PLSensorIsTypeAvailable(uint32_t type)
{
    if (type < kPLSensorGyroscope || type > kPLSensorAmbientLight)
    {
        PLSetLastError(kPLErrorOutOfRange);
        return false;
    }
    SensorManager* manager = SensorManagerOrNull();
    return manager != nullptr && manager->isSensorTypeAvailable(type);
}

int32_t PLSensorGetCount()
{
    SensorManager* manager = SensorManagerOrNull();
    return manager != nullptr ? manager->sensorCount() : 0;
}

int PLSensorGetInfo(int32_t index, SensorDeviceInfo* info)
{
    if (info == nullptr)
        return SensorFailure(kPLErrorInvalidArgument);
    SensorManager* manager = SensorManagerOrNull();
    Sensor* sensor = manager != nullptr ? manager->sensorWithIndex(index) : nullptr;
    if (sensor == nullptr)
        return SensorFailure(kPLErrorInvalidArgument);
    return sensor->getDeviceInfo(info);
}

uintptr_t PLSensorOpen(const SensorDeviceInfo* info)
{
    if (info == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    SensorManager* manager = SensorManagerOrNull();
    return manager != nullptr ? manager->newSensorWithInfo(*info) : 0;
}

int PLSensorClose(uintptr_t handle)
{
    if (handle == 0)
        return SensorFailure(kPLErrorInvalidHandle);
    SensorManager* manager = SensorManagerOrNull();
    if (manager == nullptr || manager->closeSensorWithHandle(handle) != 0)
        return SensorFailure(kPLErrorFailed);
    return 0;
}

int32_t PLSensorGetStatus(uintptr_t handle)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr ? sensor->status() : kPLSensorStatusUnknown;
}

int PLSensorGetCapabilities(uintptr_t handle, SensorCapabilities* capabilities)
{
    if (handle == 0)
        return SensorFailure(kPLErrorInvalidHandle);
    if (capabilities == nullptr)
        return SensorFailure(kPLErrorInvalidArgument);
    SensorManager* manager = SensorManagerOrNull();
    return manager != nullptr ? manager->getCapabilities(*capabilities, handle) : -1;
}

int PLSensorSetParameter(uintptr_t handle, int32_t parameter, const int32_t* value)
{
    Sensor* sensor = SensorOfHandle(handle);
    if (sensor == nullptr)
        return -1;
    if (value == nullptr)
        return SensorFailure(kPLErrorInvalidArgument);
    return sensor->setValue(*value, parameter);
}

int PLSensorSetDataElements(uintptr_t handle, const uint32_t* elements, uint32_t count)
{
    if (handle == 0)
        return SensorFailure(kPLErrorInvalidHandle);
    if (elements == nullptr)
        return SensorFailure(kPLErrorInvalidArgument);
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr ? sensor->setDataElements(count, elements) : -1;
}

int PLSensorStart(uintptr_t handle)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr && sensor->start() ? 0 : -1;
}

int PLSensorStop(uintptr_t handle)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr && sensor->stop() ? 0 : -1;
}

bool PLSensorHasCallback(uintptr_t handle, PLSensorCallback callback)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr && sensor->isCallbackFuncAdded(callback);
}

int PLSensorAddCallback(uintptr_t handle, PLSensorCallback callback, void* user)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr ? sensor->addCallbackFunc(callback, user) : -1;
}

int PLSensorRemoveCallback(uintptr_t handle, PLSensorCallback callback)
{
    Sensor* sensor = SensorOfHandle(handle);
    return sensor != nullptr ? sensor->removeCallbackFunc(callback) : -1;
}

int PLSensorReleaseReading(const SensorReading* reading)
{
    if (reading == nullptr)
        return -1;
    SensorManager* manager = SensorManagerOrNull();
    Sensor* sensor = manager != nullptr ? manager->sensorWithHandle(reading->sensorHandle) : nullptr;
    return sensor != nullptr ? sensor->unlockData(reading) : -1;
}

PLStopwatch* PLCameraTextureRenderStopwatch()
{
    return g_RenderStopwatch.load(std::memory_order_acquire);
}

PLStopwatch* PLCameraTextureBindStopwatch()
{
    return g_BindStopwatch.load(std::memory_order_acquire);
}

uint32_t PLCameraTextureFramebufferQuery()
{
    return g_FramebufferQuery.load(std::memory_order_acquire);
}

void PLInstallSensorHooks()
{
    PLSetModuleHooks(PLModule::CameraTextures,
                     PLModuleHooks{&CameraTexturesFirstStep, &CameraTexturesSecondStep, &CameraTexturesStop});
    PLSetModuleHooks(PLModule::Sensors, PLModuleHooks{&PLSensorInit, &PLSensorPostInit, &PLSensorDeinit});
}
