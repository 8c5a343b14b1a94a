#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Platform/PlatformSensors.h"

namespace orvex::foundation
{
class OperationQueue;
}
namespace orvex::motion
{
class MotionManager;
}

// The sensor model behind the PLSensor functions, over the motion stand-in:
// one motion manager (while some sensor is started) drives the
// accelerometer, magnetometer and gyroscope, each type delivering on its own
// serial queue; each sample becomes a pooled reading handed to every
// callback of the type's sensor.
//
// Lock order: a sensor's callback-list lock (held for a whole delivery),
// then the manager's control lock (opening, closing, starting, stopping,
// intervals, polling), then a sensor's reading-pool lock. Queues and motion
// managers are deleted with no lock held, and a queue is never deleted on
// its own thread: one released by a delivery it runs waits until a later
// release, start or the manager's end.
namespace VRIX
{
class SensorManager;

struct SensorCallback
{
    PLSensorCallback callback;  // null once removed during a delivery
    void* callbackData;
};

// One motion sample as the motion framework gives it.
struct MotionSample
{
    double x, y, z;
    double timestamp;  // seconds
};

// One pooled reading: the callbacks' shares, the record they get, and
// whether its arrays must be rebuilt from the element list before use.
class SensorData
{
public:
    SensorData();
    ~SensorData();
    SensorData(const SensorData&) = delete;
    SensorData& operator=(const SensorData&) = delete;

    // Makes the arrays match the element list (count doubles and codes).
    bool rebuild(const uint32_t* elements, uint32_t count);

    uint32_t refCount = 0;
    SensorReading sensorDataAR;
    bool dataElementsStale = true;
    // The pool was cleared while this record was held: it is freed when the
    // last share comes back.
    bool retired = false;
};

class Sensor
{
public:
    // Null for a type without capabilities here.
    static Sensor* create(SensorManager& manager, uint32_t type);
    ~Sensor();
    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    // Opens; the new count.
    int32_t incrementRefCount();
    // -1 when not open; otherwise the new count, the pool cleared at 0
    // (records still held are freed when given back).
    int32_t decrementRefCount();
    int32_t incrementStartedCount();
    int32_t decrementStartedCount();
    void setHandleForIndex(int32_t index);
    bool start();
    bool stop();
    bool setReadingRate(double seconds);

    // The supported element codes (elements may be null); 0.
    int getDataElements(uint32_t* count, uint32_t* elements);
    // Replaces the element list; every pooled record is rebuilt on next use.
    int setDataElements(uint32_t count, const uint32_t* elements);
    int getDeviceInfo(SensorDeviceInfo* info);
    int getValue(int32_t* value, int32_t parameter);
    int setValue(int32_t value, int32_t parameter);
    void getCapabilities(SensorCapabilities& capabilities);

    bool isCallbackFuncAdded(PLSensorCallback callback);
    int addCallbackFunc(PLSensorCallback callback, void* user);
    int removeCallbackFunc(PLSensorCallback callback);
    // Gives one share of the reading back; -1 when it is none of this
    // sensor's records.
    int unlockData(const SensorReading* reading);
    void clearDataArray();

    // One sample to every callback (on the type's delivery queue).
    void deliver(const MotionSample& sample);
    // The latest sample as a reading with one share for the caller.
    SensorReading* pull(const MotionSample& sample);

    uintptr_t handle() const { return m_Handle; }
    uint32_t type() const { return m_Info.type; }
    int32_t status() const { return m_Status.load(std::memory_order_acquire); }
    int32_t refCount() const { return m_RefCount; }
    double interval() const { return m_Interval; }
    uint64_t poolSize();

private:
    Sensor(SensorManager& manager, uint32_t type);
    bool initData();
    // Under the pool lock: a free record ready for the element list, or null.
    SensorData* takeRecord();
    void fill(SensorReading& reading, const MotionSample& sample);
    bool deliveringHere() const;
    bool hasCallback(PLSensorCallback callback) const;
    // Under the callback lock, or on the delivering thread that holds it.
    void lockCallbacks();
    void unlockCallbacks();

    SensorManager& m_Manager;
    SensorCapabilities m_Capabilities;
    SensorDeviceInfo m_Info;
    KitVector<SensorData*> m_Pool;  // owned; under m_PoolLock
    KitMutex m_PoolLock;
    double m_Interval = 0;
    // Counts, status and interval change under the manager's control lock.
    int32_t m_RefCount = 0;
    int32_t m_StartedCount = 0;
    std::atomic<int32_t> m_Status;
    uintptr_t m_Handle = 0;
    KitVector<SensorCallback> m_Callbacks;  // under m_CallbackLock
    KitMutex m_CallbackLock;
    // The thread inside a delivery (holding the callback lock), and whether
    // a callback was removed during it.
    std::atomic<std::thread::id> m_Delivering;
    bool m_RemovedDuringDelivery = false;
};

class SensorManager
{
public:
    SensorManager();
    // Stops every update and waits for deliveries in progress.
    ~SensorManager();
    SensorManager(const SensorManager&) = delete;
    SensorManager& operator=(const SensorManager&) = delete;

    // Fills the list from the device (accelerometer, magnetometer when the
    // query is answered, gyroscope); false when a sensor fails to set up.
    bool getAllSupportedSensors();
    bool isSensorTypeAvailable(uint32_t type) const;
    // The number of sensors; their types when types is not null.
    void getSupportedSensorTypesList(uint32_t* types, int32_t* entries) const;
    Sensor* sensorWithIndex(int32_t index) const;
    Sensor* sensorWithHandle(uintptr_t handle) const;
    Sensor* sensorOfType(uint32_t type) const;
    uintptr_t newSensorWithInfo(const SensorDeviceInfo& info);
    int closeSensorWithHandle(uintptr_t handle);
    int getCapabilities(SensorCapabilities& capabilities, uintptr_t handle) const;
    bool setUpdateInterval(double seconds, uint32_t type);
    bool startSensor(Sensor& sensor);
    bool stopSensor(Sensor& sensor);
    bool motionManagerRequired() const;
    // The delivery step of one sample (on the type's queue).
    void populateSensorOfType(uint32_t type, const MotionSample& sample);
    // The latest sample of the type as a held reading, or null.
    SensorReading* pullDataFromSensorOfType(uint32_t type);
    // Fill one reading from a sample (the timestamp, then every matching axis).
    static void populateAccelerometerData(SensorReading& reading, const MotionSample& sample);
    static void populateGyroData(SensorReading& reading, const MotionSample& sample);
    void populateMagnetometerData(SensorReading& reading, const MotionSample& sample) const;

    // The motion manager while some sensor is started (tests reach the
    // device side through it), or null.
    orvex::motion::MotionManager* motionManager();
    int32_t sensorCount() const { return static_cast<int32_t>(m_Sensors.size()); }
    // Tests: returns once every delivery queued so far has run (no start or
    // stop may run meanwhile); false when the time ran out.
    bool waitForDeliveries(double seconds);

    KitMutex& controlLock() { return m_ControlLock; }

private:
    // Under the control lock: hands the type's queue to the retired list.
    void retireQueue(int slot);
    // With no lock held: deletes the retired queues not running this thread.
    void reapQueues();

    KitVector<Sensor*> m_Sensors;  // fixed between the fill and the end
    KitMutex m_ControlLock;
    orvex::motion::MotionManager* m_Motion = nullptr;  // under the control lock
    // Accelerometer, magnetometer, gyroscope: each type's queue.
    orvex::foundation::OperationQueue* m_Queues[3] = {};  // under the control lock
    KitVector<orvex::foundation::OperationQueue*> m_Retired;  // under the control lock
    std::atomic<bool> m_MagnetometerAnswers;
};
}
