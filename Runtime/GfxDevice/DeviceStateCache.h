#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// A device's shared state objects of one kind: equal descriptors (byte for
// byte; the descriptors have no padding) answer one object, which lives until the cache is destroyed. Object
// begins with a copy of the descriptor, `sourceState`, and may keep whatever
// the device needs beside it.
template<class Descriptor, class Object>
class DeviceStateCache
{
public:
    DeviceStateCache() = default;
    DeviceStateCache(const DeviceStateCache&) = delete;
    DeviceStateCache& operator=(const DeviceStateCache&) = delete;
    ~DeviceStateCache() { Clear(); }

    // The object for the descriptor; made is set when it is new (the device
    // then fills its own part).
    Object* Get(const Descriptor& descriptor, bool* made = nullptr)
    {
        Key key;
        std::memcpy(key.data(), &descriptor, sizeof(Descriptor));
        auto found = m_Objects.find(key);
        if (made != nullptr)
            *made = found == m_Objects.end();
        if (found != m_Objects.end())
            return found->second;
        Object* object = ORVEX_NEW(Object, kMemGfxDevice)();
        object->sourceState = descriptor;
        m_Objects.emplace(key, object);
        return object;
    }
    size_t Size() const { return m_Objects.size(); }
    void Clear()
    {
        for (auto& entry : m_Objects)
            ORVEX_DELETE(entry.second, kMemGfxDevice);
        m_Objects.clear();
    }

private:
    typedef std::array<uint8_t, sizeof(Descriptor)> Key;
    std::map<Key, Object*> m_Objects;
};

// The four caches every device keeps.
struct DeviceStateCaches
{
    DeviceStateCache<GfxBlendState, DeviceBlendState> blend;
    DeviceStateCache<GfxDepthState, DeviceDepthState> depth;
    DeviceStateCache<GfxStencilState, DeviceStencilState> stencil;
    DeviceStateCache<GfxRasterState, DeviceRasterState> raster;
};
