#pragma once
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Platform/PlatformSensors.h"

// The kit's programmatic way to use the motion sensors without a graph
// description: one device per platform sensor, with a readable name; opening
// one makes a sensor node in the kit's node graph. Used from the kit's API
// thread only: no locks of their own (samples flow inside the nodes).
namespace VRIX
{
class INode;
class NodeGraph;

// The graph sensor devices open their nodes in: the kit's state, which sets
// this provider at start-up (null: no graph, and opening fails).
using KitGraphProvider = SmartPtr<NodeGraph> (*)();
void SetKitGraphProvider(KitGraphProvider provider);

// The rate settings of one profile level as a device reports them.
struct SensorProfileInfo
{
    bool valid = false;
    int32_t abstractRate = -1;
    int32_t nativeRate = -1;
    int32_t enforcedRate = 0;
    int32_t sensorIndex = -1;
    KitString accessMethod;
};

class SensorDevice : public BaseType
{
    VRIX_TYPE(SensorDevice, BaseType)

public:
    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual SensorProfileInfo getProfileInfo(int32_t level) = 0;
    virtual bool setProfileLevel(int32_t level) = 0;
    virtual int32_t getProfileLevel() = 0;
    virtual bool setRecordingPath(const char* path) = 0;
    virtual bool startRecording() = 0;
    virtual bool stopRecording() = 0;
    virtual SensorDevice* self() { return this; }
};

class SensorDeviceImpl final : public SensorDevice
{
    VRIX_TYPE(SensorDeviceImpl, SensorDevice)

public:
    SensorDeviceImpl(const SensorDeviceInfo& info, const char* name, DeviceProfileView* device);
    // Frees the name only: the graph owns and ends the node.
    ~SensorDeviceImpl() override;

    // Makes a "Gyroscope" or "Accelerometer" node (default sensors only) in
    // the kit's graph, adds it as a source and gives it the device and the
    // sensor type. The platform sensor opens with the first profile level.
    bool open() override;
    // Stops, then takes the node out of the graph's sources.
    bool close() override;
    bool isOpen() const override { return m_Open; }
    // Needs a profile level applied first (the node refuses otherwise).
    bool start() override;
    // Ends the node's recording; the platform sensor keeps delivering.
    bool stop() override;
    // The system's pause: stops a started device and marks it.
    bool pause() override;
    // Restarts only a device the system paused.
    bool resume() override;
    SensorProfileInfo getProfileInfo(int32_t level) override;
    bool setProfileLevel(int32_t level) override;
    // -5 without a node.
    int32_t getProfileLevel() override;
    // Only while not recording; the text is a full path.
    bool setRecordingPath(const char* path) override;
    bool startRecording() override;
    bool stopRecording() override;

    const KitString& name() const { return m_Name; }
    const SensorDeviceInfo& info() const { return m_Info; }
    void setDevice(DeviceProfileView* device) { m_Device = SmartPtr<DeviceProfileView>(device); }
    bool isStarted() const { return m_Started; }
    bool isRecording() const { return m_Recording; }
    bool isPausedBySystem() const { return m_PausedBySystem; }
    INode* node() const { return m_Node.get(); }

private:
    template<class Face>
    Face* face() const;
    // Runs the node's operation unless the state is the target already;
    // the state follows on success (false without a node).
    template<class Face>
    bool turn(bool& state, bool target, bool (Face::*operation)());

    SensorDeviceInfo m_Info;
    KitString m_Name;
    SmartPtr<DeviceProfileView> m_Device;
    bool m_Open = false;
    bool m_Started = false;
    bool m_PausedBySystem = false;
    bool m_Recording = false;
    // Held while open; the graph keeps it as a source too.
    SmartPtr<INode> m_Node;
};

// A sensor's kind (0 gyroscope ... 5 ambient light, -1 for kinds the API
// does not offer) and whether it is its type's default.
struct SensorKindRecord
{
    int32_t kind;
    int32_t isDefault;
};

// The process-wide list of sensor devices: keys 0..n-1 in platform order,
// negative alias keys (-1 gyroscope, -2 accelerometer, -3 magnetometer,
// -5 proximity, -6 ambient light) for the last default sensor of a type.
class SensorDeviceManager
{
public:
    static SensorDeviceManager& instance();

    // Lists the device's sensors and makes one device each; false without a
    // device or when its list cannot be read.
    bool init(DeviceProfileView* device);
    // Deletes every device (their nodes stay with the graph).
    void clear();
    // A new device profile after start-up: true only when it lists the same
    // sensors (by index, in order); then every device takes it.
    bool update(DeviceProfileView* device);

    virtual int32_t getCount() const { return static_cast<int32_t>(m_Devices.size()); }
    // Null outside 0..count-1.
    virtual const SensorKindRecord* getKind(int32_t index) const;
    // The device under a device index or an alias key; null for any other.
    virtual SensorDeviceImpl* getDevice(int32_t key) const;
    virtual bool isAvailable(int32_t flag) const;
    virtual void setEnabled(int32_t enabled) { m_Enabled = enabled; }
    int32_t enabled() const { return m_Enabled; }
    // Starts every open device whose level is not -5 (with the camera).
    virtual void startOpened();
    virtual void stopOpened();
    void pauseAll();
    void resumeAll();

    // The type's name ("Gyroscope" ... "StepDetector", else "UnknownSensor").
    static const char* TypeName(uint32_t type);
    static int32_t TypeKind(uint32_t type);
    // 0 when the type has no alias.
    static int32_t AliasKey(uint32_t type);

protected:
    SensorDeviceManager() = default;
    virtual ~SensorDeviceManager() = default;

private:
    struct MapEntry
    {
        int32_t key;
        SensorDeviceImpl* device;
    };
    void mapKey(int32_t key, SensorDeviceImpl* device);

    KitVector<MapEntry> m_Map;  // sorted by key
    KitVector<SensorDeviceImpl*> m_Devices;
    KitVector<SensorDeviceInfo> m_Infos;
    KitVector<SensorKindRecord> m_Kinds;
    SmartPtr<DeviceProfileView> m_Device;
    int32_t m_Enabled = 1;
};
}
