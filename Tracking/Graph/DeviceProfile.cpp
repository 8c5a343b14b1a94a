#include "Tracking/Graph/DeviceProfile.h"

namespace VRIX
{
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
}
