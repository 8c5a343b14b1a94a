/*
 * Keeps one shared layout for each distinct set of channel records and turns a layout plus a
 * pass's channel mask into a device vertex declaration. The registry hands out the layouts; a
 * layout builds its declarations on demand and caches them until the device serial changes. Stream
 * numbers tie the two halves together: a declaration counts the layout's own streams first, then
 * the second layout's, then the default ones. The buffers of a draw must therefore be filled in
 * that order before the default streams are appended to them.
 */
#include "Runtime/Meshes/VertexLayout.h"

#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
// Bits 3 to 6, the four texture coordinate channels.
const uint32_t kTexCoordChannelsMask = 0x78;

// Normal and tangent share the second default stream, every other channel the
// first; each stream is 8 bytes a vertex (see GfxDevice::GetDefaultChannelStream).
inline int DefaultStreamGroup(int channel)
{
    return channel == kShaderChannelNormal || channel == kShaderChannelTangent ? 1 : 0;
}

inline uint8_t DefaultStreamOffset(int channel)
{
    return channel == kShaderChannelNormal || channel == kShaderChannelColor ? 4 : 0;
}

StaticObjectHolder<VertexLayoutRegistry> s_Registry(kMemGeometry, "MeshVertexFormatManager", "Managers",
                                                    kStaticObjectCreateOnInitPass, 0);
}

VertexLayout::VertexLayout(int32_t id, const ChannelInfo* channels, bool realDevice)
    : m_ID(id), m_ChannelMask(0), m_RealDevice(realDevice)
{
    // The records are copied, so the caller's array need not outlive the call, but it must hold
    // kShaderChannelCount entries. A dimension of 0 marks an absent channel.
    std::copy(channels, channels + kShaderChannelCount, m_Channels);
    for (int c = 0; c < kShaderChannelCount; ++c)
        if (m_Channels[c].dimension != 0)
            m_ChannelMask |= 1u << c;
}

int VertexLayout::GetStreamCount() const
{
    // Gaps count as streams: channels in streams 0 and 2 give 3, so streams numbered from this
    // count on never collide with the layout's own.
    int highest = 0;
    for (const ChannelInfo& channel : m_Channels)
        if (channel.dimension != 0)
            highest = std::max<int>(highest, channel.stream);
    return highest + 1;
}

VertexDeclaration* VertexLayout::GetVertexDeclaration(uint32_t channelMask, const VertexLayout* second)
{
    // Bits that cannot affect the result are dropped before the key is made, so passes that differ
    // only in those share one declaration. Texture coordinates stay because a lower one may stand
    // in for them.
    channelMask &= m_ChannelMask | GetGraphicsCaps().defaultVertexChannelsMask | kTexCoordChannelsMask;
    uint64_t key = channelMask;
    // The second layout's ID fills the high half: mask 0x0B with layout 3 gives
    // 0x000000030000000B. Registry IDs start at 1, so a high half of 0 means no second layout.
    if (second != nullptr)
        key |= static_cast<uint64_t>(static_cast<uint32_t>(second->m_ID)) << 32;
    const uint64_t device = (m_RealDevice ? GetRealGfxDevice() : GetGfxDevice()).GetSerial();
    if (device != m_DeclarationsDevice)
    {
        m_Declarations.clear();
        m_DeclarationsDevice = device;
    }
    auto it = std::lower_bound(m_Declarations.begin(), m_Declarations.end(), key,
                               [](const std::pair<uint64_t, VertexDeclaration*>& e, uint64_t k) { return e.first < k; });
    if (it != m_Declarations.end() && it->first == key)
        return it->second;
    // Creation leaves m_Declarations alone, so the position found above is still valid and
    // inserting there keeps the vector sorted.
    VertexDeclaration* declaration = CreateVertexDeclaration(channelMask, second);
    m_Declarations.insert(it, {key, declaration});
    return declaration;
}

VertexDeclaration* VertexLayout::CreateVertexDeclaration(uint32_t channelMask, const VertexLayout* second) const
{
    int nextStream = GetStreamCount();
    ChannelInfo secondChannels[kShaderChannelCount] = {};
    if (second != nullptr)
    {
        std::copy(second->m_Channels, second->m_Channels + kShaderChannelCount, secondChannels);
        // With two streams of its own and a second layout of one, the second's stream 0 becomes 2
        // and the default streams start at 3.
        for (ChannelInfo& channel : secondChannels)
            if (channel.dimension != 0)
                channel.stream = static_cast<uint8_t>(channel.stream + nextStream);
        nextStream += second->GetStreamCount();
    }
    const uint32_t defaults = GetGraphicsCaps().defaultVertexChannelsMask;
    ChannelInfo result[kShaderChannelCount] = {};
    const ChannelInfo* lastTexCoord = nullptr;
    int groupStreams[2] = {-1, -1};
    // Ends once the bit exceeds the mask, as no higher channel is requested; a mask of 0 leaves
    // every record empty.
    for (int c = 0; c < kShaderChannelCount && (1u << c) <= channelMask; ++c)
    {
        const uint32_t bit = 1u << c;
        const ChannelInfo* record = &m_Channels[c];
        // Where both layouts have a channel, the second one's record wins.
        if (secondChannels[c].dimension != 0)
            record = &secondChannels[c];
        const bool present = record->dimension != 0;
        // Noted before the mask test, so that a coordinate the pass does not read can still stand
        // in: with only channel 3 present and mask 0x20, channel 5 gets channel 3's record.
        if ((bit & kTexCoordChannelsMask) != 0 && present)
            lastTexCoord = record;
        if ((channelMask & bit) == 0)
            continue;
        if (present)
            result[c] = *record;
        else if ((bit & kTexCoordChannelsMask) != 0 && lastTexCoord != nullptr)
            result[c] = *lastTexCoord;
        else if ((defaults & bit) != 0)
        {
            // A group gets its stream number when its first channel needs one, and later channels
            // of the group reuse it at their own offset.
            int& stream = groupStreams[DefaultStreamGroup(c)];
            if (stream < 0)
                stream = nextStream++;
            result[c] = ChannelInfo{static_cast<uint8_t>(stream), DefaultStreamOffset(c), kChannelFormatColor, 4};
        }
    }
    // Must be the same choice of device as in GetVertexDeclaration, whose cache is tied to that
    // device's serial.
    GfxDevice& device = m_RealDevice ? GetRealGfxDevice() : GetGfxDevice();
    return device.GetVertexDeclaration(result);
}

VertexLayout* VertexLayoutRegistry::GetLayout(const ChannelInfo* channels)
{
    // Records are compared as raw bytes, absent channels included, so any differing byte makes a
    // separate layout.
    Key key;
    std::memcpy(key.data(), channels, key.size());
    auto it = m_Layouts.find(key);
    if (it != m_Layouts.end())
        return &it->second;
    ++m_Created;
    // Map nodes do not move on insertion, so addresses handed out earlier stay good.
    return &m_Layouts.try_emplace(key, static_cast<int32_t>(m_Created), channels).first->second;
}

VertexLayout* VertexLayoutRegistry::GetLayoutForChannelMask(uint32_t channelMask)
{
    ChannelInfo channels[kShaderChannelCount] = {};
    MakeSingleStreamChannels(channelMask & kAllShaderChannelsMask, kDefaultChannelFormats, channels);
    return GetLayout(channels);
}

VertexLayoutRegistry& GetVertexLayoutRegistry()
{
    s_Registry.EnsureCreated();
    return *s_Registry;
}

void AddDefaultVertexStreams(MeshBuffers& buffers, uint32_t vertexCount, uint32_t requiredChannels,
                             uint32_t presentChannels)
{
    const uint32_t missing = requiredChannels & ~presentChannels & GetGraphicsCaps().defaultVertexChannelsMask;
    bool groupAdded[2] = {false, false};
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((missing & (1u << c)) == 0)
            continue;
        // Channels are visited in ascending order, as in CreateVertexDeclaration, so the groups
        // are appended in the order in which it numbers them.
        const int group = DefaultStreamGroup(c);
        if (groupAdded[group])
            continue;
        groupAdded[group] = true;
        // A set already full leaves the channel unfed rather than overrun.
        if (buffers.streamCount >= kMaxVertexStreams)
            continue;
        buffers.streams[buffers.streamCount++] = GetGfxDevice().GetDefaultChannelStream(group, vertexCount);
    }
}

void AddDefaultVertexStreamsForDraw(MeshBuffers& buffers, const MeshDrawRange& range, uint32_t requiredChannels,
                                    uint32_t presentChannels)
{
    // Summed in 64 bits and then clamped, so a total past UINT32_MAX does not wrap to a small
    // vertex count.
    const uint64_t count = uint64_t(range.baseVertex) + range.firstVertex + range.vertexCount;
    AddDefaultVertexStreams(buffers, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)), requiredChannels,
                            presentChannels);
}
