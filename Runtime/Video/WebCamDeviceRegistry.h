#pragma once
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryLabels.h"

class WebCamTexture;

// Cameras that are not the platform's: each has a name, a front-facing flag
// and a factory that makes the texture scripts get when they ask for that
// name (a texture subclass with its own source of frames). Scripts see them
// after the platform's cameras. Main thread only, like the textures.
class WebCamDeviceRegistry
{
public:
    // Makes a texture with an instance ID, not yet reset; null makes the
    // platform's kind instead.
    typedef WebCamTexture* (*Factory)(MemLabelId label);
    struct Device
    {
        std::string name;
        bool frontFacing = false;
        Factory factory = nullptr;
    };

    // A second registration under a name replaces the first.
    void Register(const std::string& name, bool frontFacing, Factory factory);
    void Unregister(const std::string& name);
    bool HasDevice(const std::string& name) const;
    // The registered device's texture, or null when none has the name.
    WebCamTexture* Make(const std::string& name, MemLabelId label) const;
    const std::vector<Device>& GetDevices() const { return m_Devices; }

private:
    std::vector<Device> m_Devices;
};

WebCamDeviceRegistry& GetWebCamDeviceRegistry();
