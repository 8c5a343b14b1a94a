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

OperationQueue::OperationQueue() : m_Thread([this] { Run(); })
{
}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
}

void OperationQueue::AddOperation(std::function<void()> operation)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Operations.push_back(std::move(operation));
    }
    m_Wake.notify_all();
}

void OperationQueue::WaitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Idle.wait(lock, [this] { return m_Operations.empty() && !m_Running; });
}

void OperationQueue::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Wake.wait(lock, [this] { return m_Stopping || !m_Operations.empty(); });
        if (m_Operations.empty())
            return;
        std::function<void()> operation = std::move(m_Operations.front());
        m_Operations.pop_front();
        m_Running = true;
        lock.unlock();
        operation();
        lock.lock();
        m_Running = false;
        m_Idle.notify_all();
    }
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
