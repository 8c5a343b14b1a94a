#include "Tracking/Graph/DeviceProfile.h"

#include <atomic>

namespace VRIX
{
namespace
{
bool NoSensors(const DeviceProfileProvider&, KitVector<SensorDeviceInfo>& sensors)
{
    sensors.clear();
    return true;
}

SensorRates* NoSettings(const DeviceProfileProvider&, uint32_t)
{
    return nullptr;
}

// Set at start-up by the services; read by every call.
std::atomic<decltype(DeviceProfileSensorServices::enumerateSensors)> g_EnumerateSensors{&NoSensors};
std::atomic<decltype(DeviceProfileSensorServices::sensorConfig)> g_SensorConfig{&NoSettings};
}

void SetDeviceProfileSensorServices(const DeviceProfileSensorServices* services)
{
    g_EnumerateSensors.store(services != nullptr && services->enumerateSensors != nullptr ? services->enumerateSensors
                                                                                          : &NoSensors);
    g_SensorConfig.store(services != nullptr && services->sensorConfig != nullptr ? services->sensorConfig
                                                                                  : &NoSettings);
}

DeviceProfile::~DeviceProfile()
{
    for (ProfileTextEntry* entry : secondList)
        delete entry;
}

const CameraProfileEntry* DeviceProfile::cameraFor(int32_t cameraIndex) const
{
    for (const CameraProfileEntry& entry : cameras)
        if (entry.cameraIndex == cameraIndex)
            return &entry;
    return nullptr;
}

void DeviceProfileProvider::copyBaseInto(DeviceProfileProvider& copy) const
{
    copy.m_Name = m_Name;
    copy.m_Profile = m_Profile;
    copy.value = value;
    copy.records.assign(records);
    copy.references.assign(references);
}

DeviceProfileProvider* DeviceProfileProvider::clone() const
{
    DeviceProfileProvider* copy = new DeviceProfileProvider;
    copyBaseInto(*copy);
    return copy;
}

DeviceProfileProvider* PlatformDeviceProfileProvider::clone() const
{
    PlatformDeviceProfileProvider* copy = new PlatformDeviceProfileProvider;
    copyBaseInto(*copy);
    for (int i = 0; i < 3; ++i)
        copy->platformValues[i] = platformValues[i];
    copy->platformFactor = platformFactor;
    return copy;
}

bool SensorRates::hasRateMode(int32_t mode) const
{
    for (const SensorRateSetting& setting : m_Settings)
        if (setting.mode == mode)
            return true;
    return false;
}

const SensorRateSetting* SensorRates::findRate(int32_t level) const
{
    if (level >= 0)
        return static_cast<uint64_t>(level) < m_Settings.size() ? &m_Settings[static_cast<uint64_t>(level)] : nullptr;
    for (const SensorRateSetting& setting : m_Settings)
        if (setting.mode == level)
            return &setting;
    return nullptr;
}

bool DeviceProfileProvider::enumerateSensors()
{
    KitVector<SensorDeviceInfo> sensors;
    const bool listed = g_EnumerateSensors.load()(*this, sensors);
    KitLockGuard<KitMutex> guard(m_SensorLock);
    m_Sensors.swap(sensors);
    return listed;
}

KitVector<SensorDeviceInfo> DeviceProfileProvider::getSensors()
{
    bool empty;
    {
        KitLockGuard<KitMutex> guard(m_SensorLock);
        empty = m_Sensors.empty();
    }
    if (empty)
        enumerateSensors();
    KitLockGuard<KitMutex> guard(m_SensorLock);
    return m_Sensors;
}

SmartPtr<SensorRates> DeviceProfileProvider::getSensorConfig(uint32_t platformType) const
{
    return SmartPtr<SensorRates>(g_SensorConfig.load()(*this, platformType));
}

int32_t DeviceProfileProvider::profileIdForCamera(int32_t cameraIndex) const
{
    for (uint64_t i = 0; i < m_Profile->cameras.size(); ++i)
        if (m_Profile->cameras[i].cameraIndex == cameraIndex)
            return static_cast<int32_t>(i);
    return -1;
}

const CameraProfileEntry* DeviceProfileProvider::entry(int32_t profileId, int32_t deviceMode) const
{
    if (profileId < 0 || static_cast<uint64_t>(profileId) >= m_Profile->cameras.size())
        return nullptr;
    const CameraProfileEntry& found = m_Profile->cameras[static_cast<uint64_t>(profileId)];
    return found.deviceMode == deviceMode ? &found : nullptr;
}

int32_t DeviceProfileProvider::modeCount(int32_t profileId, int32_t deviceMode) const
{
    const CameraProfileEntry* found = entry(profileId, deviceMode);
    return found != nullptr ? static_cast<int32_t>(found->modes.size()) : 0;
}

bool DeviceProfileProvider::mode(int32_t profileId, int32_t deviceMode, int32_t index, CameraVideoMode& out) const
{
    const CameraProfileEntry* found = entry(profileId, deviceMode);
    if (found == nullptr || index < 0 || static_cast<uint64_t>(index) >= found->modes.size())
        return false;
    out = found->modes[static_cast<uint64_t>(index)];
    return true;
}

void DeviceProfileProvider::modeSelected(int32_t profileId, int32_t deviceMode, int32_t index)
{
    if (entry(profileId, deviceMode) != nullptr)
        m_Profile->cameras[static_cast<uint64_t>(profileId)].selectedMode = index;
}

bool DeviceProfileProvider::supportsMode(int32_t profileId, int32_t code) const
{
    if (profileId < 0 || static_cast<uint64_t>(profileId) >= m_Profile->cameras.size())
        return false;
    for (int32_t supported : m_Profile->cameras[static_cast<uint64_t>(profileId)].supportedModeCodes)
        if (supported == code)
            return true;
    return false;
}

bool CameraModeList::add(CameraModeItem* item)
{
    if (item == nullptr)
        return false;
    SmartPtr<CameraModeItem> held(item);
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Items.pushBack(held);
}

uint64_t CameraModeList::count() const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Items.size();
}

void CameraModeList::select(int32_t first, int32_t second)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Selection[0] = first;
    m_Selection[1] = second;
}

SmartPtr<CameraModeItem> CameraModeList::current() const
{
    int32_t first, second;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        first = m_Selection[0];
        second = m_Selection[1];
    }
    // Outside the lock: an overriding lookup takes it itself.
    return lookup(first, second);
}

SmartPtr<CameraModeItem> CameraModeList::lookup(int32_t first, int32_t second) const
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (const SmartPtr<CameraModeItem>& item : m_Items)
        if (item->first == first && item->second == second)
            return item;
    return SmartPtr<CameraModeItem>();
}
}
