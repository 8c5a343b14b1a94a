#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The shape of a texture's last whole upload: immutable storage holds it
// for good, so an upload of another shape needs a new GL texture.
struct GLESTextureLayout
{
    int32_t width = 0, height = 0, depth = 0, format = 0, mipCount = 0, colorSpace = 0;
    bool operator==(const GLESTextureLayout&) const = default;
};

// What the OpenGL ES device keeps of one engine texture id.
struct GLESTexture
{
    uint32_t name = 0;     // the GL texture name (first, as the texture code reads it)
    int32_t dimension = 2;
    bool external = false;  // someone else's GL object: the device never deletes it
    GLESTextureLayout layout;  // width 0: no whole upload yet
};

// The process's map from engine texture id to the device's texture record.
// Used on the thread that owns the device.
namespace TextureRecordMap
{
// The record of an id, or null.
GLESTexture* Find(TextureID id);
// The record of an id, made (name 0) when missing.
GLESTexture& Insert(TextureID id);
void Erase(TextureID id);
size_t Size();
// Forgets every record (the device that filled the map went away).
void Clear();
}
