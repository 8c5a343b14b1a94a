// OrvexEngine.SystemInfo: the device identifier of the shell (the system's
// identifier for the application's vendor, read once and kept).
#include "Classes/Orvex/DeviceInfo.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"

namespace
{
ScriptingStringPtr SystemInfo_get_deviceUniqueIdentifier()
{
    return ScriptingStringNew(OrvexDeviceUniqueIdentifier());
}
}

void CollectSystemInfoBindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.SystemInfo::get_deviceUniqueIdentifier", &SystemInfo_get_deviceUniqueIdentifier),
    });
}
