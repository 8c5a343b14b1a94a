/*
 * Keeps vertex channels in one buffer split into up to kMaxVertexStreams interleaved streams, and
 * converts channels between layouts and number formats. The layout lives in the channel and stream
 * records, which UpdateStreams recomputes from channel masks, per-stream masks and formats; it
 * fills local copies and stores them only on success. Resize, the copy constructor and ReadRecords
 * go through it, and the first two then move bytes with CopyVertexChannels or a plain copy.
 * Pointers into the buffer come from the records, so records and buffer have to change together.
 * m_OwnsData tells whether FreeData releases the buffer or merely forgets it, as for a view set up
 * by InitView.
 */
#include "Runtime/Meshes/VertexData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Bytes per component, indexed by format value. GetChannelFormatSize checks the range before
// indexing.
const uint8_t kFormatSizes[kChannelFormatCount] = {4, 2, 1, 1};
// Spare bytes past the data, so word-wise readers of the last vertex stay in
// the buffer.
const size_t kDataPadding = 16;
const uint32_t kDataAlignment = 32;
// Stream starts are multiples of 16 from the start of the buffer. Buffers allocated here begin on
// a 32-byte boundary, so their streams are 16-byte aligned in memory as well.
const uint64_t kStreamAlignment = 16;

// Rounds up to the next multiple of 16 by adding 15 and clearing the low four bits: 120 gives 128,
// and 128 stays 128. The mask works only while kStreamAlignment is a power of two.
inline uint64_t AlignStreamOffset(uint64_t offset)
{
    return (offset + kStreamAlignment - 1) & ~(kStreamAlignment - 1);
}

inline uint32_t ChannelBytes(const ChannelInfo& channel)
{
    return GetChannelFormatSize(channel.format) * channel.dimension;
}

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128. Values outside the range
// saturate, because casting a float that does not fit the integer type is undefined.
inline uint8_t FloatToColor(float v)
{
    if (!(v >= 0.0f))  // NaN too
        return 0;
    if (v > 1.0f)
        return 255;
    return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

inline int8_t FloatToByte(float v)
{
    // NaN is the only value unequal to itself. It must leave here, since clamp would pass it on
    // and the cast below would be undefined.
    if (v != v)
        return 0;
    v = std::clamp(v, -1.0f, 1.0f);
    // floor after adding one half rounds negatives correctly, where the cast alone would cut
    // toward zero: -1 gives floor(-126.5) = -127 and 1 gives floor(127.5) = 127. The result
    // therefore stays in -127..127 and -128 is not produced.
    return static_cast<int8_t>(std::floor(v * 127.0f + 0.5f));
}

// Binary16 to binary32 bits without branches, so that the same steps run in
// every lane of a vector: the exponent is rebased by 127 - 15, that of
// infinities and NaN once more to 255 (the payload kept), and subnormals and
// zeros are taken as 1.m x 2^-14 minus 2^-14, which is exact in binary32.
inline uint32_t HalfBits(uint32_t half)
{
    const uint32_t magnitude = half & 0x7FFFu;
    const uint32_t shifted = magnitude << 13;
    // Subtracting the 0 or 1 of a comparison from zero gives a mask of no bits or all bits, which
    // selects values below without a branch.
    const uint32_t special = 0u - static_cast<uint32_t>(magnitude >= 0x7C00u);
    const uint32_t tiny = 0u - static_cast<uint32_t>(magnitude < 0x0400u);
    // Half 0x3C00 (1.0) shifts to 0x07800000 and becomes 0x3F800000, which is 1.0f. Infinity,
    // 0x7C00, shifts to 0x0F800000 and needs the constant twice to reach 0x7F800000.
    const uint32_t normal = shifted + 0x38000000u + (special & 0x38000000u);
    float scaled;
    const uint32_t scaledBits = shifted + 0x38800000u;
    std::memcpy(&scaled, &scaledBits, 4);
    // The constant is 2^-14. The smallest subnormal, 0x0001, gives 2^-14 x (1 + 2^-10) before the
    // subtraction and 2^-24 after it; zero gives exactly +0.
    const float subnormal = scaled - 6.103515625e-05f;
    uint32_t subnormalBits;
    std::memcpy(&subnormalBits, &subnormal, 4);
    // The sign was masked off at the start and returns only here, moved from bit 15 to bit 31, so
    // -0 and negative subnormals keep it.
    return ((normal & ~tiny) | (subnormalBits & tiny)) | ((half & 0x8000u) << 16);
}

// HalfBits on four halves at once, in the compiler's vector types (SSE2 and
// NEON both have every operation; elsewhere it falls back to scalar code). The
// magnitudes are below 2^15, so the signed compares are the unsigned ones.
typedef uint16_t Halves4 __attribute__((vector_size(8)));
typedef uint32_t Bits4 __attribute__((vector_size(16)));
typedef int32_t Signed4 __attribute__((vector_size(16)));
typedef float Floats4 __attribute__((vector_size(16)));

// Must give the same bits as HalfBits in each lane, because WidenHalfRun uses this for groups of
// four and HalfBits for what is left over. Change the two together.
inline Bits4 HalfBits4(Halves4 halves)
{
    const Bits4 half = __builtin_convertvector(halves, Bits4);
    const Bits4 magnitude = half & 0x7FFFu;
    const Bits4 shifted = magnitude << 13;
    // A vector comparison already yields all ones or all zeros per lane, so the subtraction from
    // zero used in HalfBits is not needed.
    const Bits4 special = reinterpret_cast<Bits4>(reinterpret_cast<Signed4>(magnitude) >= 0x7C00);
    const Bits4 tiny = reinterpret_cast<Bits4>(reinterpret_cast<Signed4>(magnitude) < 0x0400);
    const Bits4 normal = shifted + 0x38000000u + (special & 0x38000000u);
    const Floats4 subnormal = reinterpret_cast<Floats4>(shifted + 0x38800000u) - 6.103515625e-05f;
    return ((normal & ~tiny) | (reinterpret_cast<Bits4>(subnormal) & tiny)) | ((half & 0x8000u) << 16);
}

// count packed halves into count packed floats; either side may be unaligned.
void WidenHalfRun(const uint8_t* source, uint8_t* destination, size_t count)
{
    // Six halves take one vector step for the first four and two scalar steps for the rest. A
    // vector step runs only when four whole halves remain, so nothing past either run is read or
    // written.
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Halves4 halves;
        std::memcpy(&halves, source + 2 * i, sizeof(halves));
        const Bits4 bits = HalfBits4(halves);
        std::memcpy(destination + 4 * i, &bits, sizeof(bits));
    }
    for (; i < count; ++i)
    {
        uint16_t half;
        std::memcpy(&half, source + 2 * i, 2);
        const uint32_t bits = HalfBits(half);
        std::memcpy(destination + 4 * i, &bits, 4);
    }
}

// One vertex's kIn halves into kOut floats (the rest zeros: a zero half
// widens to the bits of +0), in one vector step with fixed-size copies.
template<int kIn, int kOut>
void WidenHalvesPerVertex(uint32_t count, const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride)
{
    static_assert(kIn <= kOut && kOut <= 4);
    for (uint32_t i = 0; i < count; ++i, src += srcStride, dst += dstStride)
    {
        // Lanes without a source half stay zero and widen to +0, which supplies the missing
        // components. Only 2 * kIn bytes are read and 4 * kOut written, so neighbouring channels
        // of an interleaved vertex are not touched.
        Halves4 halves = {};
        if constexpr (kIn > 0)
            std::memcpy(&halves, src, 2 * kIn);
        const Bits4 bits = HalfBits4(halves);
        std::memcpy(dst, &bits, 4 * kOut);
    }
}

typedef void (*WidenHalvesFunction)(uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t);
// By [halves read][floats written - 1]; null where fewer floats than halves.
constexpr WidenHalvesFunction kWidenHalves[5][4] = {
    {WidenHalvesPerVertex<0, 1>, WidenHalvesPerVertex<0, 2>, WidenHalvesPerVertex<0, 3>, WidenHalvesPerVertex<0, 4>},
    {WidenHalvesPerVertex<1, 1>, WidenHalvesPerVertex<1, 2>, WidenHalvesPerVertex<1, 3>, WidenHalvesPerVertex<1, 4>},
    {nullptr, WidenHalvesPerVertex<2, 2>, WidenHalvesPerVertex<2, 3>, WidenHalvesPerVertex<2, 4>},
    {nullptr, nullptr, WidenHalvesPerVertex<3, 3>, WidenHalvesPerVertex<3, 4>},
    {nullptr, nullptr, nullptr, WidenHalvesPerVertex<4, 4>},
};

// Widens integer components to float through convert. Components beyond the source's dimension
// come out as 0: two stored values going to four floats give x, y, 0, 0. dstDim must not exceed
// kMaxChannelDimension, the size of the local array, and memcpy lets the components sit at
// unaligned addresses.
template<class Source, class Convert>
void ConvertChannel(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst,
                    uint32_t dstStride, uint32_t dstDim, Convert convert)
{
    const uint32_t dim = std::min(srcDim, dstDim);
    for (uint32_t i = 0; i < count; ++i, src += srcStride, dst += dstStride)
    {
        float out[kMaxChannelDimension] = {};
        for (uint32_t k = 0; k < dim; ++k)
        {
            Source value;
            std::memcpy(&value, src + k * sizeof(Source), sizeof(Source));
            out[k] = convert(value);
        }
        std::memcpy(dst, out, dstDim * sizeof(float));
    }
}

// The reverse of ConvertChannel, narrowing floats to one-component Destination values. It fills
// missing components with zero in the same way and has the same limit on dstDim.
template<class Destination, class Convert>
void ConvertFromFloat(uint32_t count, const uint8_t* src, uint32_t srcStride, uint32_t srcDim, uint8_t* dst,
                      uint32_t dstStride, uint32_t dstDim, Convert convert)
{
    const uint32_t dim = std::min(srcDim, dstDim);
    for (uint32_t i = 0; i < count; ++i, src += srcStride, dst += dstStride)
    {
        Destination out[kMaxChannelDimension] = {};
        for (uint32_t k = 0; k < dim; ++k)
        {
            float value;
            std::memcpy(&value, src + k * sizeof(float), sizeof(float));
            out[k] = convert(value);
        }
        std::memcpy(dst, out, dstDim * sizeof(Destination));
    }
}

// The size is a template argument so that the copy has a constant length the compiler can turn
// into plain loads and stores.
template<size_t kBytes>
void CopyFixed(uint32_t count, const uint8_t* src, uint32_t srcStride, uint8_t* dst, uint32_t dstStride)
{
    for (uint32_t i = 0; i < count; ++i, src += srcStride, dst += dstStride)
        std::memcpy(dst, src, kBytes);
}
}

// Indexed by channel number. With all eight channels present the sizes are 12, 12, 4, 8, 8, 8, 8
// and 16 bytes, a vertex of 76.
const ChannelFormats kDefaultChannelFormats = {
    {kChannelFormatFloat, 3}, {kChannelFormatFloat, 3}, {kChannelFormatColor, 4}, {kChannelFormatFloat, 2},
    {kChannelFormatFloat, 2}, {kChannelFormatFloat, 2}, {kChannelFormatFloat, 2}, {kChannelFormatFloat, 4},
};
const StreamMasks kSingleStreamMasks = {0xFF, 0, 0, 0};
// 0x83 puts channels 0, 1 and 7 in stream 0, and 0x7C puts channels 2 to 6 in stream 1. Together
// they cover all eight channels with no overlap.
const StreamMasks kTwoStreamMasks = {0x83, 0x7C, 0, 0};

// An unknown format has size 0, so it adds nothing to a stride; callers that must refuse such a
// format check it themselves.
uint32_t GetChannelFormatSize(uint32_t format)
{
    return format < kChannelFormatCount ? kFormatSizes[format] : 0;
}

float HalfToFloat(uint16_t half)
{
    const uint32_t bits = HalfBits(half);
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

void HalfToFloatArray(const uint16_t* source, float* destination, size_t count)
{
    WidenHalfRun(reinterpret_cast<const uint8_t*>(source), reinterpret_cast<uint8_t*>(destination), count);
}

// Handles one channel at a time, walking its stride on each side, so the two layouts may differ in
// streams, offsets, dimensions and formats. The buffers must not overlap, and both must hold
// vertexCount vertices. Destination components the source lacks become zero and surplus source
// components are dropped. A pair of formats with no branch here logs an error and leaves that
// channel's destination bytes unwritten.
void CopyVertexChannels(uint32_t vertexCount, uint32_t channelMask, const StreamInfo* srcStreams,
                        const ChannelInfo* srcChannels, const uint8_t* srcData, const StreamInfo* dstStreams,
                        const ChannelInfo* dstChannels, uint8_t* dstData)
{
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const ChannelInfo& s = srcChannels[c];
        const ChannelInfo& d = dstChannels[c];
        const StreamInfo& ss = srcStreams[s.stream];
        const StreamInfo& ds = dstStreams[d.stream];
        const uint8_t* src = srcData + ss.offset + s.offset;
        uint8_t* dst = dstData + ds.offset + d.offset;
        const uint32_t srcStride = ss.stride;
        const uint32_t dstStride = ds.stride;
        if (s.format == d.format)
        {
            const uint32_t size = GetChannelFormatSize(s.format);
            const uint32_t copied = std::min(s.dimension, d.dimension) * size;
            const uint32_t whole = d.dimension * size;
            // The fast copies apply only when the destination needs no zero fill. Three floats
            // into three floats is 12 of 12 bytes; three into four copies 12 of 16 and takes the
            // loop, which clears the last 4.
            if (copied == whole && copied == 4)
                CopyFixed<4>(vertexCount, src, srcStride, dst, dstStride);
            else if (copied == whole && copied == 8)
                CopyFixed<8>(vertexCount, src, srcStride, dst, dstStride);
            else if (copied == whole && copied == 12)
                CopyFixed<12>(vertexCount, src, srcStride, dst, dstStride);
            else
                for (uint32_t i = 0; i < vertexCount; ++i, src += srcStride, dst += dstStride)
                {
                    std::memcpy(dst, src, copied);
                    std::memset(dst + copied, 0, whole - copied);
                }
            continue;
        }
        if (d.format == kChannelFormatFloat && s.format == kChannelFormatFloat16)
        {
            // The common widening: a channel packed alone on both sides is one
            // run; otherwise a vertex at a time, both in vector steps.
            const uint32_t dim = std::min(s.dimension, d.dimension);
            const uint32_t out = d.dimension;
            // Strides equal to the channel's own size mean no other data lies between vertices, so
            // the whole channel is one run. dim must equal out as well, since a run has no place
            // for zero components.
            if (dim == out && srcStride == 2 * dim && dstStride == 4 * dim)
                WidenHalfRun(src, dst, size_t(vertexCount) * dim);
            else if (out >= 1 && out <= 4)
                kWidenHalves[dim][out - 1](vertexCount, src, srcStride, dst, dstStride);
            else
                for (uint32_t i = 0; i < vertexCount; ++i, src += srcStride, dst += dstStride)
                {
                    uint32_t k = 0;
                    for (; k < dim; ++k)
                    {
                        uint16_t half;
                        std::memcpy(&half, src + 2 * k, 2);
                        const uint32_t bits = HalfBits(half);
                        std::memcpy(dst + 4 * k, &bits, 4);
                    }
                    for (; k < out; ++k)
                        std::memset(dst + 4 * k, 0, 4);
                }
        }
        else if (d.format == kChannelFormatFloat && s.format == kChannelFormatColor)
            ConvertChannel<uint8_t>(vertexCount, src, srcStride, s.dimension, dst, dstStride, d.dimension,
                                    [](uint8_t v) { return v / 255.0f; });
        else if (d.format == kChannelFormatFloat && s.format == kChannelFormatByte)
            ConvertChannel<int8_t>(vertexCount, src, srcStride, s.dimension, dst, dstStride, d.dimension,
                                   [](int8_t v) { return v * 0.007874016f; });
        else if (s.format == kChannelFormatFloat && d.format == kChannelFormatColor)
            ConvertFromFloat<uint8_t>(vertexCount, src, srcStride, s.dimension, dst, dstStride, d.dimension,
                                      FloatToColor);
        else if (s.format == kChannelFormatFloat && d.format == kChannelFormatByte)
            ConvertFromFloat<int8_t>(vertexCount, src, srcStride, s.dimension, dst, dstStride, d.dimension,
                                     FloatToByte);
        else
            ORVEX_LOG_ERROR("Unsupported conversion of vertex formats");
    }
}

// Packs the masked channels in ascending order with no gaps: mask 0x07 with the default formats
// gives offsets 0, 12 and 24 and returns 28. offsets may be null, and its entries for channels
// outside the mask are left as they were.
uint32_t GetVertexStride(uint32_t channelMask, const ChannelFormats formats, uint8_t* offsets)
{
    uint32_t stride = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        if (offsets != nullptr)
            offsets[c] = static_cast<uint8_t>(stride);
        stride += GetChannelFormatSize(formats[c].format) * formats[c].dimension;
    }
    return stride;
}

uint32_t MakeSingleStreamChannelsMixed(uint32_t maskA, const ChannelFormats formatsA, uint32_t maskB,
                                       const ChannelFormats formatsB, ChannelInfo* channels)
{
    uint32_t stride = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const uint32_t bit = 1u << c;
        if (((maskA | maskB) & bit) == 0)
            continue;
        // A channel in both masks takes its format from A. Entries of channels in neither mask are
        // not written, so the caller has to initialise the array.
        const ChannelFormat& f = (maskA & bit) != 0 ? formatsA[c] : formatsB[c];
        channels[c].stream = 0;
        channels[c].offset = static_cast<uint8_t>(stride);
        channels[c].format = f.format;
        channels[c].dimension = f.dimension;
        stride += GetChannelFormatSize(f.format) * f.dimension;
    }
    return stride;
}

uint32_t MakeSingleStreamChannels(uint32_t channelMask, const ChannelFormats formats, ChannelInfo* channels)
{
    return MakeSingleStreamChannelsMixed(channelMask, formats, 0, formats, channels);
}

VertexData::VertexData(const VertexData& source, uint32_t channelMask)
{
    StreamMasks masks;
    ChannelFormats formats;
    source.GetStreamMasks(masks);
    source.GetChannelFormats(formats);
    const uint32_t mask = channelMask & source.m_CurrentChannels;
    // Removing everything and setting mask makes each kept channel take its format from the
    // source, not from this object's own records. Dropping a channel closes the gap it left, so
    // strides and offsets can differ from the source.
    if (!UpdateStreams(source.m_VertexCount, mask, ~0u, masks, formats))
        return;
    // When the source has no buffer the copy still has its layout and vertex count, with m_Data
    // null. Other methods test m_Data for that reason.
    if (source.m_Data == nullptr || m_DataSize == 0 || !AllocateData(m_DataSize))
        return;
    // Equal records mean every byte has the same place in both buffers, so one block copy is
    // enough. Otherwise the channels are copied one by one into the new layout.
    if (std::memcmp(m_Channels, source.m_Channels, sizeof(m_Channels)) == 0 &&
        std::equal(m_Streams, m_Streams + kMaxVertexStreams, source.m_Streams))
        std::memcpy(m_Data, source.m_Data, std::min(m_DataSize, source.m_DataSize));
    else
        CopyVertexChannels(m_VertexCount, mask, source.m_Streams, source.m_Channels, source.m_Data, m_Streams,
                           m_Channels, m_Data);
}

VertexData::~VertexData()
{
    FreeData();
}

void VertexData::FreeData()
{
    // Borrowed memory is only forgotten. The flag then goes back to true, so a buffer stored in
    // m_Data afterwards counts as owned unless the caller clears the flag, as InitView does.
    if (m_Data != nullptr && m_OwnsData)
        ORVEX_FREE(kMemVertexData, m_Data);
    m_Data = nullptr;
    m_OwnsData = true;
}

bool VertexData::AllocateData(size_t bytes)
{
    FreeData();
    m_Data = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemVertexData, bytes + kDataPadding, kDataAlignment));
    return m_Data != nullptr;
}

bool VertexData::UpdateStreams(uint32_t n, uint32_t set, uint32_t remove, const StreamMasks streamMasks,
                               const ChannelFormats formats)
{
    // set wins over remove: with channels 0x03 present, removing 0x02 and setting 0x04 leaves
    // 0x05.
    const uint32_t wanted = ((m_CurrentChannels & ~remove) | set) & kAllShaderChannelsMask;
    ChannelInfo channels[kShaderChannelCount] = {};
    StreamInfo streams[kMaxVertexStreams] = {};
    uint32_t current = 0;
    uint64_t vertexSize = 0;
    uint64_t running = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        // Masking with ~current places a channel listed for two streams in the first one only. A
        // wanted channel that no stream lists is dropped, because m_CurrentChannels is taken from
        // what was placed.
        const uint32_t mask = streamMasks[s] & wanted & ~current;
        if (mask == 0)
            continue;
        current |= mask;
        uint32_t stride = 0;
        for (int c = 0; c < kShaderChannelCount; ++c)
        {
            if ((mask & (1u << c)) == 0)
                continue;
            ChannelInfo& channel = channels[c];
            channel = m_Channels[c];
            // Channels in set take the given format; the others keep the one they had, and only
            // their stream and offset are recomputed.
            if ((set & (1u << c)) != 0)
            {
                channel.format = formats[c].format;
                channel.dimension = formats[c].dimension;
            }
            if (channel.format >= kChannelFormatCount || channel.dimension > kMaxChannelDimension)
                return false;
            channel.stream = static_cast<uint8_t>(s);
            channel.offset = static_cast<uint8_t>(stride);
            stride += ChannelBytes(channel);
        }
        // At most 8 channels of 4 components of 4 bytes: a stride fits a byte.
        running = AlignStreamOffset(running);
        streams[s].channelMask = mask;
        streams[s].offset = static_cast<uint32_t>(std::min<uint64_t>(running, UINT32_MAX));
        streams[s].stride = static_cast<uint8_t>(stride);
        running += static_cast<uint64_t>(stride) * n;
        vertexSize += stride;
        // The total is kept in 64 bits, so the product cannot wrap before this test. The limit
        // leaves room for kDataPadding, so the size plus its padding still fits 32 bits.
        if (running > UINT32_MAX - kDataPadding)
            return false;
    }
    // Nothing in the object has changed up to this point, so each failing return above leaves the
    // old layout intact.
    std::memcpy(m_Channels, channels, sizeof(m_Channels));
    std::copy(streams, streams + kMaxVertexStreams, m_Streams);
    m_CurrentChannels = current;
    m_VertexCount = n;
    m_VertexSize = vertexSize;
    m_DataSize = static_cast<uint32_t>(running);
    return true;
}

// Changes the vertex count, the channels or both, keeping the data of channels present before and
// after. Added vertices and newly set channels are not filled in; FillChannelDefaults can do that.
// On failure the old records and buffer stay in place.
bool VertexData::Resize(uint32_t n, uint32_t set, uint32_t remove, const StreamMasks streamMasks,
                        const ChannelFormats formats)
{
    ChannelInfo oldChannels[kShaderChannelCount];
    StreamInfo oldStreams[kMaxVertexStreams];
    std::memcpy(oldChannels, m_Channels, sizeof(oldChannels));
    std::copy(m_Streams, m_Streams + kMaxVertexStreams, oldStreams);
    const uint32_t oldCurrent = m_CurrentChannels;
    const uint32_t oldCount = m_VertexCount;
    const uint32_t oldSize = m_DataSize;
    if (!UpdateStreams(n, set, remove, streamMasks, formats))
        return false;
    // An empty mesh keeps its new layout but has no buffer.
    if (n == 0)
    {
        FreeData();
        return true;
    }
    // Stream offsets take part in the comparison. With a single stream only the length changes,
    // but going from 3 to 4 vertices in the two-stream example moves stream 1 from 128 to 160, so
    // the data has to be copied to new places.
    const bool sameLayout = std::memcmp(oldChannels, m_Channels, sizeof(oldChannels)) == 0 &&
                            std::equal(oldStreams, oldStreams + kMaxVertexStreams, m_Streams);
    // Borrowed memory must not be handed to the allocator, hence the ownership test. If growing
    // fails, control goes on to a fresh buffer, filled from m_Data.
    if (m_Data != nullptr && m_OwnsData && sameLayout)
    {
        void* grown = ReallocateWithLabel(m_Data, size_t(m_DataSize) + kDataPadding, kDataAlignment, kMemVertexData,
                                          kAllocateOptionNone, "", __LINE__);
        if (grown != nullptr)
        {
            m_Data = static_cast<uint8_t*>(grown);
            return true;
        }
    }
    uint8_t* fresh = static_cast<uint8_t*>(
        ORVEX_MALLOC_ALIGNED(kMemVertexData, size_t(m_DataSize) + kDataPadding, kDataAlignment));
    if (fresh == nullptr)
    {
        // Put the old records back: the old buffer still matches them.
        std::memcpy(m_Channels, oldChannels, sizeof(oldChannels));
        std::copy(oldStreams, oldStreams + kMaxVertexStreams, m_Streams);
        m_CurrentChannels = oldCurrent;
        m_VertexCount = oldCount;
        m_DataSize = oldSize;
        m_VertexSize = 0;
        for (const StreamInfo& stream : m_Streams)
            m_VertexSize += stream.stride;
        return false;
    }
    // The old records describe m_Data and the new ones describe fresh. The copy must come before
    // FreeData, which also makes the object the owner when the old buffer was a view.
    if (m_Data != nullptr)
        CopyVertexChannels(std::min(oldCount, n), oldCurrent & m_CurrentChannels, oldStreams, oldChannels, m_Data,
                           m_Streams, m_Channels, fresh);
    FreeData();
    m_Data = fresh;
    return true;
}

void VertexData::CopyChannels(uint32_t vertexCount, uint32_t channelMask, VertexData& destination) const
{
    if (m_Data == nullptr || destination.m_Data == nullptr)
        return;
    // Clamping to both vertex counts and to the channels both sides have keeps the copy within
    // both buffers. Formats may differ and are converted on the way.
    const uint32_t count = std::min({vertexCount, m_VertexCount, destination.m_VertexCount});
    const uint32_t mask = channelMask & m_CurrentChannels & destination.m_CurrentChannels;
    CopyVertexChannels(count, mask, m_Streams, m_Channels, m_Data, destination.m_Streams, destination.m_Channels,
                       destination.m_Data);
}

void VertexData::InitView(void* data, uint32_t vertexCount, int channel, uint8_t format, uint8_t dimension)
{
    // Resets the records and drops the old buffer without logging, as why is null. It must come
    // first because it would clear the fields set below.
    Reject(nullptr, nullptr);
    const uint32_t stride = GetChannelFormatSize(format) * dimension;
    m_Channels[channel] = ChannelInfo{0, 0, format, dimension};
    m_Streams[0].channelMask = 1u << channel;
    m_Streams[0].stride = static_cast<uint8_t>(stride);
    m_CurrentChannels = 1u << channel;
    m_VertexCount = vertexCount;
    m_VertexSize = stride;
    m_DataSize = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(vertexCount) * stride, UINT32_MAX));
    m_Data = static_cast<uint8_t*>(data);
    // The caller keeps ownership of data and must keep it alive while the view is in use. A later
    // Resize to a nonzero count copies it into an owned buffer.
    m_OwnsData = false;
}

uint8_t* VertexData::GetChannelDataPtr(int channel)
{
    const ChannelInfo& info = m_Channels[channel];
    // UpdateStreams zeroes the records of absent channels, so dimension 0 means the channel is not
    // there.
    if (m_Data == nullptr || info.dimension == 0)
        return nullptr;
    return m_Data + m_Streams[info.stream].offset + info.offset;
}

void VertexData::FillChannelDefaults(uint32_t firstVertex, uint32_t vertexCount, uint32_t channelMask)
{
    if (m_Data == nullptr || firstVertex >= m_VertexCount)
        return;
    // The check above guarantees firstVertex is below m_VertexCount, so the subtraction cannot
    // wrap. With 10 vertices, starting at 8 and asking for 5 fills 2.
    vertexCount = std::min(vertexCount, m_VertexCount - firstVertex);
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        if ((channelMask & m_CurrentChannels & (1u << c)) == 0)
            continue;
        const uint32_t stride = GetChannelStride(c);
        const uint32_t bytes = ChannelBytes(m_Channels[c]);
        const int value = c == kShaderChannelColor ? 0xFF : 0;
        uint8_t* p = GetChannelDataPtr(c) + size_t(firstVertex) * stride;
        for (uint32_t i = 0; i < vertexCount; ++i, p += stride)
            std::memset(p, value, bytes);
    }
}

void VertexData::SwapEndianness()
{
    if (m_Data == nullptr)
        return;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& info = m_Channels[c];
        const uint32_t size = GetChannelFormatSize(info.format);
        // Only formats with components wider than one byte are affected; the single-byte ones read
        // the same in either order.
        if (info.dimension == 0 || (info.format != kChannelFormatFloat && info.format != kChannelFormatFloat16))
            continue;
        const uint32_t stride = GetChannelStride(c);
        uint8_t* p = GetChannelDataPtr(c);
        for (uint32_t i = 0; i < m_VertexCount; ++i, p += stride)
            for (uint32_t k = 0; k < info.dimension; ++k)
                std::reverse(p + k * size, p + (k + 1) * size);
    }
}

void VertexData::Swap(VertexData& other)
{
    std::swap(m_Channels, other.m_Channels);
    std::swap(m_Streams, other.m_Streams);
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
    // The flag must travel with the pointer, or a borrowed buffer would be freed and an owned one
    // leaked.
    std::swap(m_OwnsData, other.m_OwnsData);
}

void VertexData::GetChannelFormats(ChannelFormats out) const
{
    for (int c = 0; c < kShaderChannelCount; ++c)
        out[c] = ChannelFormat{m_Channels[c].format, m_Channels[c].dimension};
}

void VertexData::GetStreamMasks(StreamMasks out) const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        out[s] = m_Streams[s].channelMask;
}

// Turns stored channel records into a current layout. The records are cleared first, so a false
// return leaves an empty layout; m_Data is not touched. Stored offsets are ignored, since
// UpdateStreams computes them afresh from streams, formats and dimensions.
bool VertexData::ReadRecords(const std::vector<ChannelInfo>& stored, uint32_t storedChannels, uint32_t vertexCount)
{
    std::fill(m_Channels, m_Channels + kShaderChannelCount, ChannelInfo{});
    std::fill(m_Streams, m_Streams + kMaxVertexStreams, StreamInfo{});
    m_CurrentChannels = 0;
    m_VertexCount = 0;
    m_VertexSize = 0;
    m_DataSize = 0;
    ChannelInfo channels[kShaderChannelCount] = {};
    if (stored.empty())
        storedChannels = (storedChannels & 0x1F) | ((storedChannels << 2) & 0x80);
    else if (stored.size() == 6)
    {
        // With six records the sixth belongs to the tangent, so it goes to that slot and the slots
        // between stay empty.
        std::copy(stored.begin(), stored.begin() + 5, channels);
        channels[kShaderChannelTangent] = stored[5];
        ChannelInfo& color = channels[kShaderChannelColor];
        // A colour takes one byte per component here, so any nonzero stored dimension is set to 4
        // to make it occupy its 4 bytes in the stride.
        if (color.format == kChannelFormatColor && color.dimension != 0)
            color.dimension = 4;
    }
    else if (stored.size() == kShaderChannelCount)
        std::copy(stored.begin(), stored.end(), channels);
    else
    {
        ORVEX_LOG_ERROR("Unknown shader channel count");
        // With no records and no mask the layout ends up with the vertex count but no channels.
        storedChannels = 0;
    }

    StreamMasks masks = {};
    ChannelFormats formats = {};
    uint32_t present = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const ChannelInfo& channel = channels[c];
        formats[c] = ChannelFormat{channel.format, channel.dimension};
        if (channel.dimension == 0)
            continue;
        // A stream index past the four would write a mask outside the table, a
        // format past the four index past the size table.
        if (channel.stream >= kMaxVertexStreams || channel.format >= kChannelFormatCount ||
            channel.dimension > kMaxChannelDimension)
            return false;
        masks[channel.stream] |= 1u << c;
        present |= 1u << c;
    }
    // Records with at least one channel decide alone and storedChannels is ignored. Otherwise the
    // mask selects default formats in a single stream: 0x9F gives a stride of 60.
    if (present != 0)
        return UpdateStreams(vertexCount, present, ~present, masks, formats);
    return UpdateStreams(vertexCount, storedChannels, ~storedChannels, kSingleStreamMasks, kDefaultChannelFormats);
}

// Returns the object to the empty state with no buffer. A null why makes it a silent reset.
void VertexData::Reject(const char* meshName, const char* why)
{
    if (why != nullptr)
        ORVEX_LOG_ERROR_FORMAT("Mesh '%s': vertex data not loaded (%s)", meshName != nullptr ? meshName : "", why);
    FreeData();
    std::fill(m_Channels, m_Channels + kShaderChannelCount, ChannelInfo{});
    std::fill(m_Streams, m_Streams + kMaxVertexStreams, StreamInfo{});
    m_CurrentChannels = 0;
    m_VertexCount = 0;
    m_VertexSize = 0;
    m_DataSize = 0;
}
