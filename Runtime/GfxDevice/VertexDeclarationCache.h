#pragma once
#include <array>
#include <cstddef>
#include <map>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// A device's form of a vertex channel layout; the device that made it frees it.
class VertexDeclaration
{
public:
    virtual ~VertexDeclaration() = default;
};

// One declaration per distinct channel layout (the eight ChannelInfo records
// compared field by field), made by the device on the first request and kept
// until the cache is cleared. The device's thread only.
class VertexDeclarationCache
{
public:
    VertexDeclarationCache() = default;
    VertexDeclarationCache(const VertexDeclarationCache&) = delete;
    VertexDeclarationCache& operator=(const VertexDeclarationCache&) = delete;
    // The map goes; the declarations must have been cleared by the device
    // (a base destructor cannot reach the subclass's destroy).
    virtual ~VertexDeclarationCache() = default;

    // channels: kVertexChannelCount records.
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels);
    // Every declaration destroyed, the map emptied.
    void Clear();
    size_t Size() const { return m_Declarations.size(); }

protected:
    virtual VertexDeclaration* CreateDeclaration(const ChannelInfo* channels) = 0;
    virtual void DestroyDeclaration(VertexDeclaration* declaration) = 0;

private:
    typedef std::array<uint8_t, sizeof(ChannelInfo) * kVertexChannelCount> Key;
    std::map<Key, VertexDeclaration*> m_Declarations;
};
