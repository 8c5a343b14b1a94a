#include "Platform/Services/CoreMotion.h"

#include <atomic>

namespace orvex::motion
{
namespace
{
std::atomic<bool> g_AccelerometerAvailable{true};
std::atomic<bool> g_GyroAvailable{true};
std::atomic<bool> g_DeviceMotionAvailable{true};
std::atomic<int> g_LiveManagers{0};
}

MotionManager::MotionManager()
{
    ++g_LiveManagers;
}

MotionManager::~MotionManager()
{
    --g_LiveManagers;
}

void MotionManager::SetAvailability(bool accelerometer, bool gyro, bool deviceMotion)
{
    g_AccelerometerAvailable = accelerometer;
    g_GyroAvailable = gyro;
    g_DeviceMotionAvailable = deviceMotion;
}

int MotionManager::GetLiveCount()
{
    return g_LiveManagers;
}

bool MotionManager::IsAccelerometerAvailable() const
{
    return g_AccelerometerAvailable;
}

bool MotionManager::IsGyroAvailable() const
{
    return g_GyroAvailable;
}

bool MotionManager::IsDeviceMotionAvailable() const
{
    return g_DeviceMotionAvailable;
}

void MotionManager::StartAccelerometerUpdates(OperationQueue* queue, AccelerometerHandler handler)
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    m_AccelerometerQueue = queue;
    m_AccelerometerHandler = std::move(handler);
}

void MotionManager::StopAccelerometerUpdates()
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    m_AccelerometerQueue = nullptr;
    m_AccelerometerHandler = nullptr;
}

bool MotionManager::IsAccelerometerActive() const
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    return m_AccelerometerQueue != nullptr;
}

const GyroData* MotionManager::GetGyroData() const
{
    return m_GyroActive && m_GyroData ? &*m_GyroData : nullptr;
}

const DeviceMotion* MotionManager::GetDeviceMotion() const
{
    return m_DeviceMotionActive && m_DeviceMotion ? &*m_DeviceMotion : nullptr;
}

void MotionManager::InjectAccelerometerSample(const AccelerometerData& data)
{
    std::lock_guard<std::mutex> lock(m_HandlerMutex);
    if (m_AccelerometerQueue == nullptr)
        return;
    AccelerometerHandler handler = m_AccelerometerHandler;
    m_AccelerometerQueue->AddOperation([handler, data] { handler(&data, nullptr); });
}
}
