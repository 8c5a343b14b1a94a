#pragma once
#include <functional>
#include <mutex>
#include <optional>

#include "Platform/Services/OperationQueue.h"

// The motion stand-in: an operation queue with its own thread, and a motion
// manager whose sensors tests switch on and off, whose accelerometer samples
// tests inject (they arrive on the queue the updates were started with) and
// whose latest gyroscope and device-motion values tests set.
namespace orvex::motion
{
struct Vector
{
    double x = 0, y = 0, z = 0;
};
struct Quaternion
{
    double x = 0, y = 0, z = 0, w = 1;
};
struct AccelerometerData
{
    Vector acceleration;  // g
    double timestamp = 0;  // seconds of system uptime
};
struct GyroData
{
    Vector rotationRate;  // radians per second
    double timestamp = 0;
};
struct DeviceMotion
{
    Quaternion attitude;
    Vector rotationRate;
    Vector gravity;
    Vector userAcceleration;
    double timestamp = 0;
};

using foundation::OperationQueue;

typedef std::function<void(const AccelerometerData* data, const void* error)> AccelerometerHandler;

class MotionManager
{
public:
    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    // The device's sensors, process-wide; all available unless a test says otherwise.
    static void SetAvailability(bool accelerometer, bool gyro, bool deviceMotion);
    static int GetLiveCount();

    bool IsAccelerometerAvailable() const;
    bool IsGyroAvailable() const;
    bool IsDeviceMotionAvailable() const;

    void StartAccelerometerUpdates(OperationQueue* queue, AccelerometerHandler handler);
    void StopAccelerometerUpdates();
    bool IsAccelerometerActive() const;
    void SetAccelerometerUpdateInterval(double seconds) { m_AccelerometerInterval = seconds; }
    double GetAccelerometerUpdateInterval() const { return m_AccelerometerInterval; }

    void StartGyroUpdates() { m_GyroActive = true; }
    void StopGyroUpdates() { m_GyroActive = false; }
    bool IsGyroActive() const { return m_GyroActive; }
    void SetGyroUpdateInterval(double seconds) { m_GyroInterval = seconds; }
    double GetGyroUpdateInterval() const { return m_GyroInterval; }
    // The latest sample while updates run; null before the first or when stopped.
    const GyroData* GetGyroData() const;

    void StartDeviceMotionUpdates() { m_DeviceMotionActive = true; }
    void StopDeviceMotionUpdates() { m_DeviceMotionActive = false; }
    bool IsDeviceMotionActive() const { return m_DeviceMotionActive; }
    void SetDeviceMotionUpdateInterval(double seconds) { m_DeviceMotionInterval = seconds; }
    double GetDeviceMotionUpdateInterval() const { return m_DeviceMotionInterval; }
    const DeviceMotion* GetDeviceMotion() const;

    // ---- the device side, for tests
    // Hands the sample to the accelerometer handler on its queue; dropped
    // while accelerometer updates are off.
    void InjectAccelerometerSample(const AccelerometerData& data);
    void SetGyroData(const std::optional<GyroData>& data) { m_GyroData = data; }
    void SetDeviceMotion(const std::optional<DeviceMotion>& motion) { m_DeviceMotion = motion; }

private:
    mutable std::mutex m_HandlerMutex;
    OperationQueue* m_AccelerometerQueue = nullptr;
    AccelerometerHandler m_AccelerometerHandler;
    double m_AccelerometerInterval = 0;
    bool m_GyroActive = false;
    double m_GyroInterval = 0;
    bool m_DeviceMotionActive = false;
    double m_DeviceMotionInterval = 0;
    std::optional<GyroData> m_GyroData;
    std::optional<DeviceMotion> m_DeviceMotion;
};
}
