#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/Meshes/VertexData.h"

class IndexBuffer;
class VertexDeclaration;

// The device buffers of one mesh draw: the index buffer (null without one),
// the mesh's streams then a second mesh's and the device's default streams,
// and the declaration that reads them. Four streams in all.
struct MeshBuffers
{
    IndexBuffer* indexBuffer = nullptr;
    int32_t streamCount = 0;
    VertexStreamSource streams[kMaxVertexStreams] = {};
    VertexDeclaration* vertexDeclaration = nullptr;
};

// One distinct vertex format (eight channel records), shared by every mesh and
// dynamic geometry of that format, with the device declarations made for it
// keyed by the channels a pass reads and an optional second layout.
class VertexLayout
{
public:
    VertexLayout(int32_t id, const ChannelInfo* channels, bool realDevice = false);

    int32_t GetID() const { return m_ID; }
    uint32_t GetChannelMask() const { return m_ChannelMask; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    // 1 + the highest stream of a present channel (1 with none).
    int GetStreamCount() const;

    // The declaration for a pass reading the channels of mask, the second
    // layout's streams following this one's; made once per key. A missing
    // texture coordinate reads the nearest lower one; a channel the device can
    // default reads its default stream; any other missing channel is unfed.
    VertexDeclaration* GetVertexDeclaration(uint32_t channelMask, const VertexLayout* second = nullptr);
    size_t GetCachedDeclarationCount() const { return m_Declarations.size(); }

private:
    VertexDeclaration* CreateVertexDeclaration(uint32_t channelMask, const VertexLayout* second) const;

    int32_t m_ID;
    uint32_t m_ChannelMask;
    ChannelInfo m_Channels[kShaderChannelCount];
    // Sorted by key, searched by halving: looked up on every draw.
    std::vector<std::pair<uint64_t, VertexDeclaration*>> m_Declarations;
    // The device whose declarations those are: a new device (a restart of
    // the graphics, a test's next device) starts the cache again, as the
    // old device took its declarations with it.
    uint64_t m_DeclarationsDevice = 0;
    bool m_RealDevice;
};

// Every distinct vertex format once, with IDs from 1 in order of creation.
// Layouts are never removed before shutdown, so pointers to them stay valid.
// The main thread only (mesh upload and the render loops): no lock.
class VertexLayoutRegistry
{
public:
    VertexLayoutRegistry() = default;
    VertexLayoutRegistry(const VertexLayoutRegistry&) = delete;
    VertexLayoutRegistry& operator=(const VertexLayoutRegistry&) = delete;

    VertexLayout* GetLayout(const ChannelInfo* channels);
    // The channels of the mask in one stream with the default formats.
    VertexLayout* GetLayoutForChannelMask(uint32_t channelMask);
    size_t GetLayoutCount() const { return m_Layouts.size(); }

private:
    typedef std::array<uint8_t, sizeof(ChannelInfo) * kShaderChannelCount> Key;
    std::map<Key, VertexLayout> m_Layouts;
    uint32_t m_Created = 0;
};

// The registry, made on first use (or by the init pass) and freed at shutdown.
VertexLayoutRegistry& GetVertexLayoutRegistry();

// A channel mask resolved to its single-stream layout on first use: the
// dynamic vertices of GUI, halos, flares, lines, trails, sprites, particles.
struct VertexLayoutHandle
{
    explicit VertexLayoutHandle(uint32_t mask) : channelMask(mask) {}
    VertexLayout* Get()
    {
        if (layout == nullptr)
            layout = GetVertexLayoutRegistry().GetLayoutForChannelMask(channelMask);
        return layout;
    }
    uint32_t channelMask;
    VertexLayout* layout = nullptr;
};

// Appends to buffers the device's default streams a declaration of this
// layout refers to for the channels required and not present (one stream per
// group used, in the declaration's order), while the set has room.
void AddDefaultVertexStreams(MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
                             uint32_t presentChannels);
// The same for a draw's range: the vertex count is its base vertex + first
// vertex + vertex count, the most vertices any of its draws can reach.
void AddDefaultVertexStreamsForDraw(MeshBuffers& buffers, const MeshDrawRange& range, uint32_t requiredChannels,
                                    uint32_t presentChannels);
