#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "Platform/Services/OperationQueue.h"

// The motion stand-in: an operation queue with its own thread, and a motion
// manager whose sensors tests switch on and off. Accelerometer, gyroscope and
// magnetometer updates started with a queue and a handler arrive on that
// queue; their samples come from three sources: samples tests inject, a
// generator per started type that produces a constant sample at the update
// interval (switched on process-wide), and replayed text lines. Tests also
// set the latest gyroscope and device-motion values polled by the engine.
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
struct MagnetometerData
{
    Vector magneticField;  // microtesla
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

enum class MotionType : int
{
    Accelerometer,
    Gyro,
    Magnetometer,
    Count
};

using foundation::OperationQueue;

typedef std::function<void(const AccelerometerData* data, const void* error)> AccelerometerHandler;
typedef std::function<void(const GyroData* data, const void* error)> GyroHandler;
typedef std::function<void(const MagnetometerData* data, const void* error)> MagnetometerHandler;

// Seconds of system uptime (the monotonic counter), the samples' clock.
double MotionTimestampNow();

namespace detail
{
// One sample type's updates: the queue and handler they were started with,
// the interval, the latest sample and the generator thread. The generator
// waits on the channel's condition under the manager's handler lock.
template<class Data>
struct MotionChannel
{
    OperationQueue* queue = nullptr;
    std::function<void(const Data*, const void*)> handler;
    bool active = false;
    double interval = 0;
    std::optional<Data> latest;
    std::thread generator;
    bool stopGenerator = false;
    std::condition_variable wake;
};
}

class MotionManager
{
public:
    MotionManager();
    // Stops every update (joining the generators).
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    // The device's sensors, process-wide; all available unless a test says
    // otherwise. The magnetometer also may not answer its availability query
    // at all (an older system): AnswersMagnetometerQuery is then false.
    static void SetAvailability(bool accelerometer, bool gyro, bool deviceMotion);
    static void SetMagnetometerAvailability(bool available, bool answersQuery);
    static int GetLiveCount();
    // The constant-rate generator of a type, process-wide: while on, every
    // manager with started updates of the type with a queue delivers the
    // value at its update interval (0.01 s when the interval is 0 or less).
    static void SetGenerator(MotionType type, bool on, const Vector& value);

    bool IsAccelerometerAvailable() const;
    bool IsGyroAvailable() const;
    bool IsDeviceMotionAvailable() const;
    bool AnswersMagnetometerQuery() const;
    // False also when the query is not answered.
    bool IsMagnetometerAvailable() const;

    void StartAccelerometerUpdates(OperationQueue* queue, AccelerometerHandler handler);
    void StopAccelerometerUpdates();
    bool IsAccelerometerActive() const;
    void SetAccelerometerUpdateInterval(double seconds);
    double GetAccelerometerUpdateInterval() const;

    // Without a queue: polling only (GetGyroData, CopyLatestGyroData).
    void StartGyroUpdates();
    void StartGyroUpdates(OperationQueue* queue, GyroHandler handler);
    void StopGyroUpdates();
    bool IsGyroActive() const;
    void SetGyroUpdateInterval(double seconds);
    double GetGyroUpdateInterval() const;
    // The value tests set with SetGyroData while updates run; null before
    // or when stopped. For the engine's polling on one thread.
    const GyroData* GetGyroData() const;

    void StartMagnetometerUpdates();
    void StartMagnetometerUpdates(OperationQueue* queue, MagnetometerHandler handler);
    void StopMagnetometerUpdates();
    bool IsMagnetometerActive() const;
    void SetMagnetometerUpdateInterval(double seconds);
    double GetMagnetometerUpdateInterval() const;

    // The latest sample of a type from any source (a copy, safe from any
    // thread); false before the first sample or while the type is stopped.
    bool CopyLatestAccelerometerData(AccelerometerData& out) const;
    bool CopyLatestGyroData(GyroData& out) const;
    bool CopyLatestMagnetometerData(MagnetometerData& out) const;

    void StartDeviceMotionUpdates() { m_DeviceMotionActive = true; }
    void StopDeviceMotionUpdates() { m_DeviceMotionActive = false; }
    bool IsDeviceMotionActive() const { return m_DeviceMotionActive; }
    void SetDeviceMotionUpdateInterval(double seconds) { m_DeviceMotionInterval = seconds; }
    double GetDeviceMotionUpdateInterval() const { return m_DeviceMotionInterval; }
    const DeviceMotion* GetDeviceMotion() const;

    // ---- the device side, for tests
    // Hands the sample to the type's handler on its queue and keeps it as the
    // latest; dropped while the type's updates are off.
    void InjectAccelerometerSample(const AccelerometerData& data);
    void InjectGyroSample(const GyroData& data);
    void InjectMagnetometerSample(const MagnetometerData& data);
    // Replays lines of "SENSOR_GYRO", "SENSOR_ACCEL" or "SENSOR_MAGNET", a
    // time in nanoseconds and three values, separated by single blanks or
    // tabs (lines end in "\n" or "\r\n"), as injected samples in line order.
    // Other lines are skipped; answers the number of sample lines.
    uint64_t ReplayLines(std::string_view text);
    void SetGyroData(const std::optional<GyroData>& data);
    void SetDeviceMotion(const std::optional<DeviceMotion>& motion) { m_DeviceMotion = motion; }

private:
    template<class Data>
    void Start(detail::MotionChannel<Data>& channel, MotionType type, OperationQueue* queue,
               std::function<void(const Data*, const void*)> handler);
    template<class Data>
    void Stop(detail::MotionChannel<Data>& channel);
    template<class Data>
    void Inject(detail::MotionChannel<Data>& channel, const Data& data);
    template<class Data>
    void Generate(detail::MotionChannel<Data>& channel, MotionType type);
    // A channel's active flag and interval, and its latest sample (false
    // when inactive or none yet), under the handler lock.
    template<class Data>
    bool IsActive(const detail::MotionChannel<Data>& channel) const;
    template<class Data>
    double IntervalOf(const detail::MotionChannel<Data>& channel) const;
    template<class Data>
    void SetInterval(detail::MotionChannel<Data>& channel, double seconds);
    template<class Data>
    bool CopyLatest(const detail::MotionChannel<Data>& channel, Data& out) const;

    // Guards the three channels; the generators wait on it. A leaf: handlers
    // run on their queues, never under it.
    mutable std::mutex m_HandlerMutex;
    detail::MotionChannel<AccelerometerData> m_Accelerometer;
    detail::MotionChannel<GyroData> m_Gyro;
    detail::MotionChannel<MagnetometerData> m_Magnetometer;
    bool m_DeviceMotionActive = false;
    double m_DeviceMotionInterval = 0;
    std::optional<GyroData> m_GyroData;
    std::optional<DeviceMotion> m_DeviceMotion;
};
}
