#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/Platform/PlatformSensors.h"

// The sensor source nodes: each reading the platform delivers (on its own
// delivery thread) becomes one attribute of the graph's store, published by
// a step run on that thread, followed by the nodes behind the sensor that
// have no worker of their own.
namespace VRIX
{
class BaseAttribute;
class DeviceProfileView;
class SensorRecording;
class StoragePath;
struct SensorRate;

// The rate settings of a profile level as a node answers them; {false, -1,
// 0, 0, -1} when there are none.
struct SensorRateInfo
{
    bool found = false;
    int32_t abstractRate = -1;
    int32_t nativeRate = 0;
    int32_t enforcedRate = 0;
    int32_t sensorIndex = -1;
};

// The sensor API's face of a sensor node: the device profile, its rate
// levels, and starting and stopping the platform sensor.
class ISensor : public Interface
{
    VRIX_TYPE(ISensor, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool setSensorCatalogue(DeviceProfileView* device) = 0;
    virtual SensorRateInfo getSensorInfo(int32_t level) = 0;
    // Opens the platform sensor with the settings of the level.
    virtual bool openSensor(int32_t level) = 0;
    // The level applied, -5 when none.
    virtual int32_t getOpenSensorIndex() = 0;
    virtual bool startSensor() = 0;
    virtual bool stopSensor() = 0;

protected:
    using Interface::Interface;
};

// Selecting and closing what a sensor source reads (a platform sensor type,
// or the replay node's file).
class ISensorSequence : public Interface
{
    VRIX_TYPE(ISensorSequence, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool selectSensor(const uint32_t* type) = 0;
    virtual bool closeSensor() = 0;

protected:
    using Interface::Interface;
};

// A sensor-fusion node's face: the node configuration file it reads and a
// reset of its tracking. The gyroscope integration node answers with the
// defaults (nothing done).
class ISensorFusion : public Interface
{
    VRIX_TYPE(ISensorFusion, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    explicit ISensorFusion(BaseNode* node) : Interface(node, node->interfaces()) {}
    virtual void setConfigFile(const StoragePath&) {}
    virtual void reset() {}
};

// Tests: the clock of the nodes' rate measurement, in nanoseconds (null:
// the kit's monotonic clock).
using SensorNodeClock = int64_t (*)();
void SetSensorNodeClockForTests(SensorNodeClock clock);

// What one sensor node class reads and publishes.
struct SensorKind
{
    uint32_t type;
    uint32_t elements[3];
    uint32_t elementCount;
    const char* attributeName;
    double expirySeconds;
    bool checksMinimumRate;
};

// The platform-sensor half of the sensor node classes, their first base. It
// has no type of its own: its type operations are the whole node's (the
// sensor classes override them once for both halves), so both views of one
// node give the same answers and a test from this half goes on with the
// BaseNode half's chain.
class SensorNodeBase
{
public:
    virtual ~SensorNodeBase() = default;
    virtual TypeId typeName() const = 0;
    virtual bool matchesType(TypeId id) const = 0;
    // The node's BaseNode half.
    virtual BaseNode* baseNode() = 0;
};

// Base of the sensor nodes: the platform sensor handle, the device profile
// and its level, the rate negotiation and the watch over the delivery rate.
// No worker thread: readings run the node's step on the delivery thread.
//
// The callback lock (try-lock only) is held while one reading is handled.
// Opening, starting, stopping and closing come from the application's
// threads; a node closed from inside a delivery (the overload stop) closes
// once, and its destructor waits for a delivery still inside the node.
class BaseSensor : public SensorNodeBase, public BaseNode
{
    VRIX_TYPE(BaseSensor, BaseNode)

public:
    BaseNode* baseNode() override { return this; }
    static constexpr int32_t kNoLevel = -5;
    static constexpr int32_t kDefaultMinimumPeriod = 25000;

    BaseSensor(const char* className, const SensorKind& kind);
    // Closes the sensor (derived classes close first in their destructors).
    ~BaseSensor() override;

    virtual bool setDevice(DeviceProfileView* device);
    virtual SensorRateInfo getProfileEntry(int32_t level);
    virtual bool setProfileLevel(int32_t level);
    virtual int32_t getProfileLevel() { return m_ProfileLevel.load(std::memory_order_acquire); }
    // Opens the platform sensor of the node's type and negotiates the rate.
    virtual bool open(int32_t nativeRate, int32_t abstractRate, int32_t enforcedRate, const char* accessMethod,
                      int32_t sensorIndex);
    // Sets the platform sensor's element list to the node's codes.
    virtual bool selectDataElements();
    // One reading, with the callback lock held; hands the reading back.
    virtual void onReading(SensorReading* reading);

    bool selectSensorType(const uint32_t* type);
    // Starts the platform sensor (in place of a worker thread).
    virtual bool start();
    virtual bool stop();
    bool close();

    bool configure(const XmlElement* element) override;
    bool publicSetThreaded(bool) override { return false; }

    // The function registered with the platform sensor (user data: the node).
    static void ReadingCallback(SensorReading* reading, void* node);

    ISourceNode* sourceInterface() const { return m_Source; }
    uintptr_t sensorHandle() const { return m_Handle.load(std::memory_order_acquire); }
    uint32_t sensorType() const { return m_Type.load(std::memory_order_acquire); }
    int32_t minimumUpdatePeriod() const { return m_MinUpdateRate.load(std::memory_order_acquire); }
    double measuredRate() const { return m_MeasuredRate.load(std::memory_order_acquire); }
    uint64_t droppedCallbacks() const { return m_Dropped.load(std::memory_order_acquire); }
    uint64_t totalCallbacks() const { return m_Total.load(std::memory_order_acquire); }
    // The time of the current reading (nanoseconds) and its values.
    int64_t sampleTime() const { return m_SampleTime; }
    const double* values() const { return m_Values; }
    // Tests hold it to meet a reading still being handled.
    KitMutex& callbackLock() { return m_CallbackLock; }

protected:
    // The node's own configuration after the sensor was opened (the
    // recording of the motion sensors); answers configure's result.
    virtual bool configureMore(const XmlElement& element, bool opened);
    // Publishes the current sample as the node's attribute.
    virtual void publish() = 0;

public:
    void process() override;

protected:
    // A used reading's values and time are kept (the recording's moment).
    virtual void onSample() {}
    const SensorKind& kind() const { return m_Kind; }
    void clearMeasurement() { m_LastMeasurement.store(0, std::memory_order_release); }
    // An attribute of type A from the graph's pool with the sample's source
    // name, name, creation time, data time and expiry, set to the value and
    // published (nothing when the pool has none).
    template<class A, class Value>
    void publishSample(const Value& value);
    // Returns once no delivery is inside the node any more.
    void waitForDelivery();

private:
    void handleReading(SensorReading* reading);
    // Capabilities, callback and elements of a newly opened sensor.
    bool prepareOpened(uintptr_t handle);
    bool setParameter(int32_t parameter, int32_t value);
    const SensorRate* profileSetting(int32_t level, SmartPtr<class SensorConfig>& holder);

    const SensorKind m_Kind;
    ISourceNode* m_Source;
    class SensorSequenceFace* m_Sequence;
    class SensorFace* m_Sensor;
    std::atomic<uintptr_t> m_Handle{0};
    // The sensor the callback was last registered with (the destructor's
    // barrier against a delivery still inside the node).
    std::atomic<uintptr_t> m_CallbackHandle{0};
    std::atomic<uint32_t> m_Type{kPLSensorNone};
    SmartPtr<DeviceProfileView> m_Device;
    std::atomic<int32_t> m_MinUpdateRate{kDefaultMinimumPeriod};
    // Rate measurement: the last measurement time is cleared by start, stop
    // and close on other threads; the rest belongs to the callback.
    std::atomic<int64_t> m_LastMeasurement{0};
    int64_t m_LastReading = 0;
    int32_t m_ReadingsSinceMeasurement = 0;
    std::atomic<double> m_MeasuredRate{1000000.0};
    KitMutex m_CallbackLock;
    std::atomic<int32_t> m_ProfileLevel{kNoLevel};
    std::atomic<uint64_t> m_Dropped{0};
    std::atomic<uint64_t> m_Total{0};
    // Written and read on the delivery thread (the callback and its step).
    int64_t m_SampleTime = 0;
    double m_Values[3] = {0, 0, 0};
};

// The gyroscope and the accelerometer: three values, a minimum delivery
// rate, and an optional recording of every sample.
class MotionSensorNode : public BaseSensor
{
    VRIX_TYPE(MotionSensorNode, BaseSensor)

public:
    MotionSensorNode(const char* className, const SensorKind& kind, const char* fileName);
    ~MotionSensorNode() override;

    // Ends an active recording; the platform sensor keeps delivering.
    bool stop() override;

    bool setRecordingPath(const StoragePath& path);
    bool startRecording();
    bool stopRecording();
    bool isRecording();
    SensorRecording* recording() const { return m_Recording.load(std::memory_order_acquire); }

protected:
    bool configureMore(const XmlElement& element, bool opened) override;
    void publish() override;
    void onSample() override;

private:
    // The recording, made with the node's file name when there is none.
    SensorRecording* ensureRecording();

    const char* m_FileName;
    class SensorRecordFace* m_Record;
    // Made on the application's thread, read by the delivery thread.
    std::atomic<SensorRecording*> m_Recording{nullptr};
};

class Gyroscope final : public MotionSensorNode
{
    VRIX_TYPE(Gyroscope, MotionSensorNode)

public:
    Gyroscope();
    ~Gyroscope() override;
};

class Accelerometer final : public MotionSensorNode
{
    VRIX_TYPE(Accelerometer, MotionSensorNode)

public:
    Accelerometer();
    ~Accelerometer() override;
};

// The ambient light level ((level, 0) as two floats).
class AmbientLightSensor final : public BaseSensor
{
    VRIX_TYPE(AmbientLightSensor, BaseSensor)

public:
    AmbientLightSensor();
    ~AmbientLightSensor() override;
    // Marks the store's sequence as seen before answering.
    uint64_t lastSequence() override;

protected:
    void publish() override;
};

// A step (true) per reading.
class StepDetector final : public BaseSensor
{
    VRIX_TYPE(StepDetector, BaseSensor)

public:
    StepDetector();
    ~StepDetector() override;
    uint64_t lastSequence() override;

protected:
    void publish() override;
};
}
