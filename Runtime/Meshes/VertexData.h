#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The vertex source channels of meshes and dynamic geometry, numbered as
// their ChannelInfo entries in a layout (the device's record of a channel:
// stream, offset, format, dimension). Bit i of a channel mask is channel i.
enum ShaderChannel
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTexCoord2 = 5,
    kShaderChannelTexCoord3 = 6,
    kShaderChannelTangent = 7,
    kShaderChannelCount = kVertexChannelCount,
};

// Component formats of a channel; their sizes in bytes are 4, 2, 1, 1.
enum VertexChannelFormat
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16 = 1,  // IEEE 754 binary16
    kChannelFormatColor = 2,    // unsigned byte, 0..255 for 0..1
    kChannelFormatByte = 3,     // signed byte, -127..127 for -1..1
    kChannelFormatCount = 4,
};

enum
{
    kMaxVertexStreams = 4,
    kMaxChannelDimension = 4,
    kAllShaderChannelsMask = (1 << kShaderChannelCount) - 1,
};

// Bytes of one component; 0 for a value outside the formats (never an index
// past the table: the format byte may come from a file).
uint32_t GetChannelFormatSize(uint32_t format);

// A (format, dimension) pair: how a channel is created.
struct ChannelFormat
{
    uint8_t format;
    uint8_t dimension;
};
typedef ChannelFormat ChannelFormats[kShaderChannelCount];
typedef uint32_t StreamMasks[kMaxVertexStreams];

// Used wherever a channel is created without a format of its own.
extern const ChannelFormats kDefaultChannelFormats;
// Every channel in stream 0.
extern const StreamMasks kSingleStreamMasks;
// Stream 0 position, normal and tangent, stream 1 colour and texture
// coordinates: what a skinned or blend-shape mesh uses, so the skinning pass
// rewrites only stream 0.
extern const StreamMasks kTwoStreamMasks;

struct StreamInfo
{
    uint32_t channelMask = 0;
    uint32_t offset = 0;  // of the stream's first vertex in the data
    uint8_t stride = 0;
    bool operator==(const StreamInfo& o) const
    {
        return channelMask == o.channelMask && offset == o.offset && stride == o.stride;
    }
};

// Copies and converts the channels of the mask, vertex by vertex, between two
// layouts (channel and stream records plus data). A format pair without a
// conversion logs "Unsupported conversion of vertex formats" and leaves that
// channel of the destination as it was.
void CopyVertexChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* srcStreams,
                        const ChannelInfo* srcChannels, const uint8_t* srcData, const StreamInfo* dstStreams,
                        const ChannelInfo* dstChannels, uint8_t* dstData);

// Bytes of one vertex holding the channels of the mask, in channel order, with
// the formats; offsets (eight, optional) gets each present channel's offset.
uint32_t GetVertexStride(uint32_t channelMask, const ChannelFormats formats, uint8_t* offsets = nullptr);
// Records of the channels of the mask packed into stream 0 in channel order;
// the other records are left as they are. Returns the stride.
uint32_t MakeSingleStreamChannels(uint32_t channelMask, const ChannelFormats formats, ChannelInfo* channels);
// The same for maskA | maskB, a channel's format from formatsA when its bit is
// in maskA, else from formatsB.
uint32_t MakeSingleStreamChannelsMixed(uint32_t maskA, const ChannelFormats formatsA, uint32_t maskB,
                                       const ChannelFormats formatsB, ChannelInfo* channels);

// Exact binary16 to binary32 (signed zeros, subnormals, infinities and NaN
// kept), and the runs of them the channel copy makes.
float HalfToFloat(uint16_t half);
void HalfToFloatArray(const uint16_t* source, float* destination, size_t count);

// A mesh's vertices: up to eight channels in up to four streams laid one after
// the other in one buffer. Inside a stream the channels lie in channel order
// without padding; stream s starts at the end of stream s-1 rounded up to 16.
// The buffer has 16 spare bytes past the data size, at 32-byte alignment,
// under the "VertexData" label.
class VertexData
{
public:
    DECLARE_SERIALIZE(VertexData)

    VertexData() = default;
    // A copy of the channels of the mask with the source's count, streams and
    // formats (bytes copied whole when the layout comes out the same).
    VertexData(const VertexData& source, uint32_t channelMask);
    ~VertexData();
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;

    // Recompute the records for n vertices: channels (current - remove) | set,
    // each kept in the stream whose mask holds it, set channels taking formats
    // from the table. The data is not touched. False, with nothing changed,
    // when a set channel's format or dimension is out of range or the buffer
    // would pass 32 bits.
    bool UpdateStreams(uint32_t n, uint32_t set, uint32_t remove, const StreamMasks streamMasks,
                       const ChannelFormats formats);
    // The same, keeping the content of the channels present before and after
    // for the vertices that stay; new channels and vertices are not filled.
    // False (nothing changed, nothing allocated) when UpdateStreams refuses.
    bool Resize(uint32_t n, uint32_t set, uint32_t remove, const StreamMasks streamMasks,
                const ChannelFormats formats);

    void CopyChannels(uint32_t vertexCount, uint32_t channelMask, VertexData& destination) const;
    static void CopyChannels(uint32_t vertexCount, uint32_t channelMask, const VertexData& source,
                             VertexData& destination)
    {
        source.CopyChannels(vertexCount, channelMask, destination);
    }

    // A one-channel view of the caller's array (not owned, never freed here).
    // The data must be empty.
    void InitView(void* data, uint32_t vertexCount, int channel, uint8_t format, uint8_t dimension);
    // 0xFF for every byte of a colour, 0 for every other channel.
    void FillChannelDefaults(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask);
    // Byte-swaps the Float and Float16 components in place.
    void SwapEndianness();
    void Swap(VertexData& other);

    void GetChannelFormats(ChannelFormats out) const;
    void GetStreamMasks(StreamMasks out) const;

    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    bool HasChannel(int channel) const { return m_Channels[channel].dimension != 0; }
    uint32_t GetChannelMask() const { return m_CurrentChannels; }
    uint32_t GetVertexCount() const { return m_VertexCount; }
    uint64_t GetVertexSize() const { return m_VertexSize; }
    uint32_t GetDataSize() const { return m_DataSize; }
    uint8_t* GetDataPtr() { return m_Data; }
    const uint8_t* GetDataPtr() const { return m_Data; }
    // The channel's first byte (of vertex 0) and its stride; null when absent
    // or there is no data.
    uint8_t* GetChannelDataPtr(int channel);
    uint32_t GetChannelStride(int channel) const { return m_Streams[m_Channels[channel].stream].stride; }

    // Reading rejects damaged records and sizes (see ReadRecords); meshName
    // names the owner in the error.
    template<class TransferFunction>
    void TransferNamed(TransferFunction& transfer, const char* meshName);

private:
    void FreeData();
    bool AllocateData(size_t bytes);
    // Logs the error (when why is given) and empties the data.
    void Reject(const char* meshName, const char* why);
    // Applies the stored records (count of them as stored) and the current
    // channels; false when a record is out of range or the layout too big.
    bool ReadRecords(const std::vector<ChannelInfo>& stored, uint32_t storedChannels, uint32_t vertexCount);

    ChannelInfo m_Channels[kShaderChannelCount] = {};
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    uint64_t m_VertexSize = 0;
    uint8_t* m_Data = nullptr;
    uint32_t m_CurrentChannels = 0;
    uint32_t m_VertexCount = 0;
    uint32_t m_DataSize = 0;
    bool m_OwnsData = true;
};

template<>
struct SerializeTraits<ChannelInfo>
{
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = false;
    static constexpr size_t kMinimumByteSize = 4;
    static const char* GetTypeString(const void* = nullptr) { return "ChannelInfo"; }
    template<class TransferFunction>
    static void Transfer(ChannelInfo& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.stream, "stream", kHideInEditorMask);
        transfer.Transfer(data.offset, "offset", kHideInEditorMask);
        transfer.Transfer(data.format, "format", kHideInEditorMask);
        transfer.Transfer(data.dimension, "dimension", kHideInEditorMask);
    }
};

namespace vertex_data_detail
{
template<class T, class = void>
struct HasDidReadLastProperty : std::false_type
{
};
template<class T>
struct HasDidReadLastProperty<T, std::void_t<decltype(std::declval<T&>().DidReadLastProperty())>> : std::true_type
{
};
}

template<class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    TransferNamed(transfer, "");
}

template<class TransferFunction>
void VertexData::TransferNamed(TransferFunction& transfer, const char* meshName)
{
    uint32_t currentChannels = m_CurrentChannels;
    uint32_t vertexCount = m_VertexCount;
    transfer.Transfer(currentChannels, "m_CurrentChannels", kHideInEditorMask);
    transfer.Transfer(vertexCount, "m_VertexCount", kHideInEditorMask);
    std::vector<ChannelInfo> channels;
    if (!transfer.IsReading())
        channels.assign(m_Channels, m_Channels + kShaderChannelCount);
    transfer.Transfer(channels, "m_Channels", kHideInEditorMask);

    if (!transfer.IsReading())
    {
        uint32_t size = m_Data != nullptr ? m_DataSize : 0;
        transfer.TransferTypeless(&size, "m_DataSize", kHideInEditorMask);
        transfer.TransferTypelessData(size, m_Data);
        return;
    }

    FreeData();
    const bool recordsFit = ReadRecords(channels, currentChannels, vertexCount);
    uint32_t size = 0;
    transfer.TransferTypeless(&size, "m_DataSize", kHideInEditorMask);
    bool stored = true;
    if constexpr (vertex_data_detail::HasDidReadLastProperty<TransferFunction>::value)
        stored = transfer.DidReadLastProperty();
    if (!recordsFit)
    {
        transfer.TransferTypelessData(size, nullptr);
        Reject(meshName, "a channel record is out of range or the layout too large");
        return;
    }
    if (!stored)
    {
        // No bytes stored: records claiming vertices without them would send
        // the next re-layout allocating for a count the file chose.
        Reject(meshName, nullptr);
        return;
    }
    // Only bytes the object really holds reach here (the readers refuse a
    // size past the remaining bytes), but a size short of the layout would
    // let every walker of the channels read past the buffer.
    if (size < m_DataSize)
    {
        transfer.TransferTypelessData(size, nullptr);
        Reject(meshName, "the stored data is smaller than its channels need");
        return;
    }
    if (m_DataSize == 0 && m_VertexCount != 0)
    {
        // Vertices without a channel hold no bytes: their count alone would
        // send every per-vertex walker allocating for a number the file chose.
        transfer.TransferTypelessData(size, nullptr);
        Reject(meshName, "vertices without channels");
        return;
    }
    m_DataSize = size;
    if (size != 0 && !AllocateData(size))
    {
        transfer.TransferTypelessData(size, nullptr);
        Reject(meshName, "out of memory");
        return;
    }
    transfer.TransferTypelessData(size, m_Data);
}
