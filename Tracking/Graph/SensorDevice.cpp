/*
 * Turns the platform's motion sensors into devices that can be looked up by key, opened as nodes
 * in the kit's graph, started, paused and recorded. The manager builds the device list from a
 * device profile and keeps a sorted key map for lookups. A device does no sensor work itself: open
 * creates the node, and later calls find an interface on that node and forward to it. Flags on the
 * device remember what was last achieved, so repeated starts and stops do not reach the node. The
 * working order is open, setProfileLevel, start, then stop and close.
 */
#include "Tracking/Graph/SensorDevice.h"

#include <atomic>
#include <cstdio>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(SensorDevice, "SensorDevice")
VRIX_DEFINE_TYPE(SensorDeviceImpl, "SensorDeviceImpl")

namespace
{
// Stored with release and loaded with acquire, so open may read it while another thread sets it.
std::atomic<KitGraphProvider> g_GraphProvider{nullptr};

struct SensorTypeEntry
{
    const char* name;
    int32_t kind;
    int32_t alias;  // 0: none
};
// The position in this table is the type's index, so the order matters. An alias is minus the
// position minus one (Magnetometer at 2 has -3), which keeps aliases apart from the device keys,
// which start at 0.
const SensorTypeEntry kSensorTypes[] = {
    {"Gyroscope", 0, -1},    {"Accelerometer", 1, -2}, {"Magnetometer", 2, -3}, {"Location", -1, 0},
    {"Proximity", 4, -5},    {"AmbientLight", 5, -6},  {"StepDetector", -1, 0},
};

const SensorTypeEntry* TypeEntry(uint32_t type)
{
    // Types above kPLSensorNone count from the top of the table again: type 0 and type
    // kPLSensorNone + 1 both give the Gyroscope entry. An index past the end gives null.
    const uint32_t index = type > kPLSensorNone ? type - (kPLSensorNone + 1) : type;
    return index < sizeof(kSensorTypes) / sizeof(kSensorTypes[0]) ? &kSensorTypes[index] : nullptr;
}
}

void SetKitGraphProvider(KitGraphProvider provider)
{
    g_GraphProvider.store(provider, std::memory_order_release);
}

// ---- device

SensorDeviceImpl::SensorDeviceImpl(const SensorDeviceInfo& info, const char* name, DeviceProfileView* device)
    : m_Info(info), m_Name(name), m_Device(device)
{
}

SensorDeviceImpl::~SensorDeviceImpl() = default;

// Looked up on each call rather than kept, because the interface belongs to the node and the node
// goes away with close.
template<class Face>
Face* SensorDeviceImpl::face() const
{
    return m_Node ? m_Node->node()->findInterface<Face>() : nullptr;
}

// The state is compared first, so asking for the state already held succeeds even without a node:
// stop on a device that was never opened returns true. The flag changes only after the node has
// agreed, so a refused call can be repeated.
template<class Face>
bool SensorDeviceImpl::turn(bool& state, bool target, bool (Face::*operation)())
{
    if (state == target)
        return true;
    Face* found = face<Face>();
    if (found == nullptr || !(found->*operation)())
        return false;
    state = target;
    return true;
}

bool SensorDeviceImpl::open()
{
    if (m_Node)
        return false;
    const char* className = m_Info.type == kPLSensorGyroscope       ? "Gyroscope"
                            : m_Info.type == kPLSensorAccelerometer ? "Accelerometer"
                                                                    : nullptr;
    // Refused before the graph is touched, so nothing has to be undone.
    if (className == nullptr || m_Info.isDefault == 0)
        return false;
    const KitGraphProvider provider = g_GraphProvider.load(std::memory_order_acquire);
    SmartPtr<NodeGraph> graph = provider != nullptr ? provider() : SmartPtr<NodeGraph>();
    if (!graph)
        return false;
    SmartPtr<INode> node(graph->createNode(className, nullptr));
    if (!node)
        return false;
    node->setInstanceName(m_Name.c_str());
    ISourceNode* source = node->node()->findInterface<ISourceNode>();
    if (source == nullptr || !graph->addSource(source))
        return false;
    ISensor* sensor = node->node()->findInterface<ISensor>();
    ISensorSequence* sequence = node->node()->findInterface<ISensorSequence>();
    const uint32_t type = m_Info.type;
    if (sensor == nullptr || sequence == nullptr || !sensor->setSensorCatalogue(m_Device.get()) ||
        !sequence->selectSensor(&type))
    {
        // Not left behind as a source of nobody's.
        graph->removeSource(source);
        return false;
    }
    // Set last: a failed open leaves m_Node null, and open can be tried again.
    m_Node = node;
    m_Open = true;
    return true;
}

bool SensorDeviceImpl::close()
{
    if (!m_Node)
        return false;
    // Stopping comes first because turn reaches the node through m_Node. If the node refuses to
    // stop, the device stays open and remains a source of the graph.
    if (!stop())
        return false;
    BaseNode* node = m_Node->node();
    if (NodeGraph* graph = node->getGraph())
        if (ISourceNode* source = node->findInterface<ISourceNode>())
            graph->removeSource(source);
    m_Open = false;
    m_Node.reset();
    return true;
}

bool SensorDeviceImpl::start()
{
    return turn(m_Started, true, &ISensor::startSensor);
}

bool SensorDeviceImpl::stop()
{
    return turn(m_Started, false, &ISensor::stopSensor);
}

bool SensorDeviceImpl::pause()
{
    if (!m_Started)
        return true;
    // Marked before stop, as m_Started is false afterwards and no longer tells that the device was
    // running.
    m_PausedBySystem = true;
    return stop();
}

bool SensorDeviceImpl::resume()
{
    if (!m_PausedBySystem)
        return true;
    m_PausedBySystem = false;
    return start();
}

SensorProfileInfo SensorDeviceImpl::getProfileInfo(int32_t level)
{
    SensorProfileInfo info;
    ISensor* sensor = face<ISensor>();
    if (sensor == nullptr)
        return info;
    // The rates come from the node, while the validity and the access method come from the
    // device's own profile. An invalid level leaves accessMethod empty.
    const SensorRateInfo rates = sensor->getSensorInfo(level);
    info.abstractRate = rates.abstractRate;
    info.nativeRate = rates.nativeRate;
    info.enforcedRate = rates.enforcedRate;
    info.sensorIndex = rates.sensorIndex;
    SmartPtr<SensorConfig> profile = m_Device ? m_Device->getSensorConfig(m_Info.type) : SmartPtr<SensorConfig>();
    info.valid = profile && profile->hasRateMode(level);
    if (info.valid)
    {
        const SensorRate* entry = profile->findRate(level);
        info.accessMethod = entry != nullptr && entry->accessMethod == 1 ? "java" : "native";
    }
    return info;
}

bool SensorDeviceImpl::setProfileLevel(int32_t level)
{
    ISensor* sensor = face<ISensor>();
    return sensor != nullptr && sensor->openSensor(level);
}

int32_t SensorDeviceImpl::getProfileLevel()
{
    ISensor* sensor = face<ISensor>();
    return sensor != nullptr ? sensor->getOpenSensorIndex() : BaseSensor::kNoLevel;
}

bool SensorDeviceImpl::setRecordingPath(const char* path)
{
    // The path stays fixed while a recording runs.
    if (m_Recording || path == nullptr)
        return false;
    IRecord* record = face<IRecord>();
    return record != nullptr && record->setRecordingPath(StoragePath(path, kStorageFull));
}

bool SensorDeviceImpl::startRecording()
{
    return turn(m_Recording, true, &IRecord::startRecording);
}

bool SensorDeviceImpl::stopRecording()
{
    return turn(m_Recording, false, &IRecord::stopRecording);
}

// ---- manager

SensorDeviceManager& SensorDeviceManager::instance()
{
    // Never destroyed: devices may be reached until the process ends.
    static SensorDeviceManager* manager = new SensorDeviceManager();
    return *manager;
}

const char* SensorDeviceManager::TypeName(uint32_t type)
{
    const SensorTypeEntry* entry = TypeEntry(type);
    return entry != nullptr ? entry->name : "UnknownSensor";
}

int32_t SensorDeviceManager::TypeKind(uint32_t type)
{
    const SensorTypeEntry* entry = TypeEntry(type);
    return entry != nullptr ? entry->kind : -1;
}

int32_t SensorDeviceManager::AliasKey(uint32_t type)
{
    const SensorTypeEntry* entry = TypeEntry(type);
    return entry != nullptr ? entry->alias : 0;
}

// Keeps the map sorted for the binary search in getDevice. A key already there gets the new device
// in place, which is how a later default sensor takes over an alias.
void SensorDeviceManager::mapKey(int32_t key, SensorDeviceImpl* device)
{
    uint64_t position = 0;
    while (position < m_Map.size() && m_Map[position].key < key)
        ++position;
    if (position < m_Map.size() && m_Map[position].key == key)
        m_Map[position].device = device;
    else
        m_Map.insert(position, MapEntry{key, device});
}

bool SensorDeviceManager::init(DeviceProfileView* device)
{
    if (device == nullptr)
        return false;
    m_Device = SmartPtr<DeviceProfileView>(device);
    if (!device->enumerateSensors())
        return false;
    const KitVector<SensorDeviceInfo> sensors = device->getSensors();
    for (const SensorDeviceInfo& info : sensors)
    {
        // A sensor that is not its type's default gets its platform index in the name: a second
        // gyroscope with index 4 becomes "Gyroscope4", while the default one stays "Gyroscope".
        char index[16] = "";
        if (info.isDefault == 0)
            std::snprintf(index, sizeof(index), "%d", info.index);
        char name[256];
        std::snprintf(name, sizeof(name), "%s%s", TypeName(info.type), index);
        SensorDeviceImpl* created = new SensorDeviceImpl(info, name, device);
        // The key is the count before the device is added, so it equals the device's position in
        // m_Devices, m_Infos and m_Kinds.
        mapKey(static_cast<int32_t>(m_Devices.size()), created);
        m_Devices.pushBack(created);
        m_Infos.pushBack(info);
        const SensorKindRecord kind = {TypeKind(info.type), info.isDefault == 1 ? 1 : 0};
        const int32_t alias = AliasKey(info.type);
        if (kind.isDefault != 0 && alias != 0)
            mapKey(alias, created);
        m_Kinds.pushBack(kind);
    }
    return true;
}

void SensorDeviceManager::clear()
{
    // The map holds the same raw pointers as the list, so both are emptied together with the
    // deletion.
    for (SensorDeviceImpl* device : m_Devices)
        delete device;
    m_Devices.clear();
    m_Infos.clear();
    m_Kinds.clear();
    m_Map.clear();
}

bool SensorDeviceManager::update(DeviceProfileView* device)
{
    if (device == nullptr || !device->enumerateSensors())
        return false;
    // Everything is compared before anything is replaced, so a profile that does not match leaves
    // the manager and its devices as they were.
    const KitVector<SensorDeviceInfo> sensors = device->getSensors();
    if (sensors.size() != m_Infos.size())
        return false;
    for (uint64_t i = 0; i < sensors.size(); ++i)
        if (sensors[i].index != m_Infos[i].index)
            return false;
    m_Device = SmartPtr<DeviceProfileView>(device);
    for (SensorDeviceImpl* each : m_Devices)
        each->setDevice(device);
    return true;
}

const SensorKindRecord* SensorDeviceManager::getKind(int32_t index) const
{
    return index >= 0 && index < getCount() ? &m_Kinds[static_cast<uint64_t>(index)] : nullptr;
}

SensorDeviceImpl* SensorDeviceManager::getDevice(int32_t key) const
{
    // With the keys -2, -1, 0, 1, a search for -1 looks at position 2 (key 0), moves high down to
    // 2, then finds it at position 1.
    uint64_t low = 0, high = m_Map.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (m_Map[middle].key == key)
            return m_Map[middle].device;
        if (m_Map[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// True only for flag 0, with a profile present, the manager enabled and the profile's gyro assist
// value at 0.
bool SensorDeviceManager::isAvailable(int32_t flag) const
{
    return m_Device && m_Enabled != 0 && flag == 0 && m_Device->getGyroAssist(0) == 0;
}

void SensorDeviceManager::startOpened()
{
    // Devices without a level are passed over, since their node would refuse to start.
    for (SensorDeviceImpl* device : m_Devices)
        if (device->isOpen() && device->getProfileLevel() != BaseSensor::kNoLevel)
            device->start();
}

void SensorDeviceManager::stopOpened()
{
    for (SensorDeviceImpl* device : m_Devices)
        if (device->isOpen())
            device->stop();
}

void SensorDeviceManager::pauseAll()
{
    // Devices that are not started stay unmarked, so resumeAll leaves them alone.
    for (SensorDeviceImpl* device : m_Devices)
        device->pause();
}

void SensorDeviceManager::resumeAll()
{
    for (SensorDeviceImpl* device : m_Devices)
        device->resume();
}
}
