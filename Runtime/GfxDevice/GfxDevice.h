#pragma once
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The graphics-device interface every renderer uses. Only the operations
// other subsystems call so far are declared; the devices themselves come
// with the graphics subsystem.
class GfxDevice
{
public:
    virtual ~GfxDevice();
    // Applies sampling settings to a texture.
    virtual void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                  TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                  TextureColorSpace colorSpace) = 0;
};

// The current device; null until one is created.
GfxDevice* GetGfxDevicePtr();
void SetGfxDevice(GfxDevice* device);
