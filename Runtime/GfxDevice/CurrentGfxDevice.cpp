#include <atomic>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"

// The current device and the id counters: compiled into the object model,
// whose textures take ids and read the device before the device library is
// linked.

namespace
{
GfxDevice* g_CurrentDevice = nullptr;
GfxDevice* g_RealDevice = nullptr;
GfxSelectedAPI g_SelectedAPI = kGfxAPINone;
// Ids 1 to 10 are left to textures made with fixed ids.
std::atomic<uint32_t> g_TextureIDCounter{10};
std::atomic<uint32_t> g_ComputeBufferIDCounter{0};
}

GfxDevice* GetGfxDevicePtr()
{
    return g_CurrentDevice;
}

GfxDevice& GetGfxDevice()
{
    return *g_CurrentDevice;
}

bool IsGfxDevice()
{
    return g_CurrentDevice != nullptr;
}

void SetGfxDevice(GfxDevice* device)
{
    g_CurrentDevice = device;
}

GfxDevice& GetRealGfxDevice()
{
    return g_RealDevice != nullptr ? *g_RealDevice : *g_CurrentDevice;
}

GfxDevice* GetRealGfxDevicePtr()
{
    return g_RealDevice;
}

void SetRealGfxDevice(GfxDevice* device)
{
    g_RealDevice = device;
}

void DestroyRealGfxDevice()
{
    if (g_RealDevice == nullptr)
        return;
    ORVEX_DELETE(g_RealDevice, kMemGfxDevice);
    g_RealDevice = nullptr;
}

GfxSelectedAPI GetSelectedGraphicsAPI()
{
    return g_SelectedAPI;
}

void SetSelectedGraphicsAPI(GfxSelectedAPI api)
{
    g_SelectedAPI = api;
}

TextureID AllocateGlobalTextureID()
{
    TextureID id;
    id.m_ID = g_TextureIDCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
    return id;
}

ComputeBufferID AllocateGlobalComputeBufferID()
{
    ComputeBufferID id;
    id.m_ID = g_ComputeBufferIDCounter.fetch_add(1, std::memory_order_seq_cst) + 1;
    return id;
}
