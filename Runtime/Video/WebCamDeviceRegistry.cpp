/*
 * Keeps the added cameras in a vector that is searched by exact name. Registering drops an earlier
 * entry of that name and appends the new one, so names stay unique and a replaced camera moves to
 * the end.
 */
#include "Runtime/Video/WebCamDeviceRegistry.h"

#include <algorithm>

void WebCamDeviceRegistry::Register(const std::string& name, bool frontFacing, Factory factory)
{
    Unregister(name);
    m_Devices.push_back(Device{name, frontFacing, factory});
}

void WebCamDeviceRegistry::Unregister(const std::string& name)
{
    m_Devices.erase(std::remove_if(m_Devices.begin(), m_Devices.end(),
                                   [&](const Device& device) { return device.name == name; }),
                    m_Devices.end());
}

bool WebCamDeviceRegistry::HasDevice(const std::string& name) const
{
    return std::any_of(m_Devices.begin(), m_Devices.end(), [&](const Device& device) { return device.name == name; });
}

WebCamTexture* WebCamDeviceRegistry::Make(const std::string& name, MemLabelId label) const
{
    // Null means either an unknown name or an entry without a factory; HasDevice tells the two
    // apart.
    for (const Device& device : m_Devices)
        if (device.name == name)
            return device.factory != nullptr ? device.factory(label) : nullptr;
    return nullptr;
}

WebCamDeviceRegistry& GetWebCamDeviceRegistry()
{
    static WebCamDeviceRegistry registry;
    return registry;
}
