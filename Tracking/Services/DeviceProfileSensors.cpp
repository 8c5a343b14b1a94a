// The device profile's sensor operations: the platform sensors the profile
// has rate settings for, and the settings of one sensor type.
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/PlatformSensors.h"
#include "Tracking/Services/ServiceHooks.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/ServicesInternal.h"

namespace VRIX
{
namespace
{
// Platform sensor types 0x50000001-0x50000007 are the profile's kinds 0-6.
SensorRates* SensorConfig(const DeviceProfileProvider& provider, uint32_t platformType)
{
    if (platformType < kPLSensorGyroscope || platformType > kPLSensorStepDetector || provider.profile() == nullptr)
        return nullptr;
    const int32_t kind = static_cast<int32_t>(platformType - kPLSensorGyroscope);
    for (const SensorRateList& entry : provider.profile()->sensorTable)
        if (entry.kind == kind)
            return new SensorRates(kind, entry.settings);
    return nullptr;
}

bool EnumerateSensors(const DeviceProfileProvider& provider, KitVector<SensorDeviceInfo>& sensors)
{
    sensors.clear();
    const int32_t count = PLSensorGetCount();
    for (int32_t index = 0; index < count; ++index)
    {
        SensorDeviceInfo info = {};
        if (PLSensorGetInfo(index, &info) != 0)
            return false;
        SmartPtr<SensorRates> settings(SensorConfig(provider, info.type));
        if (settings)
            sensors.pushBack(info);
    }
    return true;
}
}

void InstallDeviceProfileSensorServices()
{
    const DeviceProfileSensorServices services = {&EnumerateSensors, &SensorConfig};
    SetDeviceProfileSensorServices(&services);
}

void InstallServiceHooks()
{
    InstallTelemetryStateHandlers();
    InstallDeviceProfileSensorServices();
    InstallServiceMessageHandlers();
}
}
