/*
 * Checks how VertexData lays out channels in streams, converts their formats, copies, swaps byte
 * order and loads from stored records. FillNumbered writes values that can be worked out from the
 * vertex number, so moved or lost data shows up as a wrong number. Half floats are checked over
 * all 65536 values, against arithmetic in double precision and against SlowHalfBits. For loading,
 * StoredVertexData writes records with chosen counts, sizes and channels, and ReadStored passes
 * them to a real VertexData through one of the readers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Meshes/VertexData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
using orvex::test::LogCapture;
using orvex::test::Reader;

const uint32_t kPosNormalColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelColor);

// Works for any stream and stride. The product is formed in size_t so that a large vertex number
// cannot wrap at 32 bits.
float* FloatAt(VertexData& data, int channel, uint32_t vertex)
{
    return reinterpret_cast<float*>(data.GetChannelDataPtr(channel) + size_t(vertex) * data.GetChannelStride(channel));
}

// Vertices numbered: position (i, i+0.25, i+0.5), colour bytes i, 2i, 3i, 4i.
void FillNumbered(VertexData& data)
{
    for (uint32_t i = 0; i < data.GetVertexCount(); ++i)
    {
        float* p = FloatAt(data, kShaderChannelVertex, i);
        p[0] = float(i);
        p[1] = i + 0.25f;
        p[2] = i + 0.5f;
        // Lets the same helper fill layouts that hold positions alone.
        if (data.HasChannel(kShaderChannelColor))
        {
            uint8_t* c = data.GetChannelDataPtr(kShaderChannelColor) + size_t(i) * data.GetChannelStride(kShaderChannelColor);
            // The cast keeps the low byte, so larger vertex numbers wrap: vertex 64 has 256 in its
            // fourth component, stored as 0.
            for (int k = 0; k < 4; ++k)
                c[k] = uint8_t(i * (k + 1));
        }
    }
}

TEST(VertexData, LayoutsPackChannelsAndAlignStreams)
{
    struct Case
    {
        const char* name;
        uint32_t mask;
        const uint32_t* streams;
        uint32_t count;
        uint32_t stride0, stride1, offset1, dataSize;
        uint8_t colorOffset;
    };
    // In the single stream, 12 + 12 + 4 = 28 bytes a vertex, 2800 for a hundred, with colour at
    // 24. Split, stream 0 takes 3 x 24 = 72 bytes and stream 1 starts at the next multiple of 16,
    // 80. Its 3 x 12 bytes end at 116, and colour comes first in it.
    const Case cases[] = {
        {"single", kPosNormalColor, kSingleStreamMasks, 100, 28, 0, 0, 2800, 24},
        {"split", kPosNormalColor | (1u << kShaderChannelTexCoord0), kTwoStreamMasks, 3, 24, 12, 80, 116, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexData data;
        ASSERT_TRUE(data.Resize(c.count, c.mask, 0, c.streams, kDefaultChannelFormats));
        EXPECT_EQ(c.mask, data.GetChannelMask());
        EXPECT_EQ(c.stride0, data.GetStream(0).stride);
        EXPECT_EQ(c.stride1, data.GetStream(1).stride);
        EXPECT_EQ(c.offset1, data.GetStream(1).offset);
        EXPECT_EQ(c.dataSize, data.GetDataSize());
        EXPECT_EQ(c.stride0 + c.stride1, data.GetVertexSize());
        // Channel offsets count from the start of the vertex within its stream, so the normal
        // follows the 12-byte position in both cases.
        EXPECT_EQ(12, data.GetChannel(kShaderChannelNormal).offset);
        EXPECT_EQ(c.colorOffset, data.GetChannel(kShaderChannelColor).offset);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data.GetDataPtr()) % 32);
    }
}

TEST(VertexData, ResizeKeepsContentAddsChannelsAndRefusesHugeBuffers)
{
    VertexData data;
    ASSERT_TRUE(data.Resize(5, 1u << kShaderChannelVertex, 0, kSingleStreamMasks, kDefaultChannelFormats));
    FillNumbered(data);
    // A new colour goes to stream 1, after 7 x 12 bytes rounded up to 96.
    ASSERT_TRUE(data.Resize(7, 1u << kShaderChannelColor, 0, kTwoStreamMasks, kDefaultChannelFormats));
    EXPECT_EQ(96u, data.GetStream(1).offset);
    // The request named colour alone, yet the positions of the five old vertices are still there:
    // a resize adds channels to those present.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(i + 0.5f, FloatAt(data, kShaderChannelVertex, i)[2]);
    data.FillChannelDefaults(0, 7, 1u << kShaderChannelColor);
    // Byte 27 is the last component of vertex 6, the last vertex. Colour is alone in its stream,
    // so the stride is 4.
    EXPECT_EQ(0xFF, data.GetChannelDataPtr(kShaderChannelColor)[6 * 4 + 3]);

    // 28-byte vertices past 4 GiB: refused, nothing changed.
    EXPECT_FALSE(data.Resize(0xFFFFFFF0u, kPosNormalColor, 0, kSingleStreamMasks, kDefaultChannelFormats));
    EXPECT_EQ(7u, data.GetVertexCount());
    // Vertex 2 still has 2 + 0.5 as its third component, so the refused resize did not touch the
    // data.
    EXPECT_EQ(2.5f, FloatAt(data, kShaderChannelVertex, 2)[2]);

    // No vertices and no channels: the resize succeeds and leaves no data block.
    ASSERT_TRUE(data.Resize(0, 0, 0, kSingleStreamMasks, kDefaultChannelFormats));
    EXPECT_EQ(nullptr, data.GetDataPtr());
}

TEST(VertexData, ConversionTable)
{
    struct Case
    {
        float value;
        uint8_t color;
        int8_t byte;
    };
    // Values are clamped first, so 1.5 gives the maximum and -1.5 gives -127, not -128. Halves
    // round upward: 0.5 x 255 = 127.5 becomes 128, 0.5 x 127 = 63.5 becomes 64, and -63.5 becomes
    // -63. NaN turns into 0.
    const Case cases[] = {{1.5f, 255, 127}, {-0.5f, 0, -63}, {0.5f, 128, 64}, {-1.5f, 0, -127}, {NAN, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        float source[2] = {c.value, c.value};
        VertexData view;
        view.InitView(source, 1, kShaderChannelTexCoord0, kChannelFormatFloat, 2);
        for (uint8_t format : {uint8_t(kChannelFormatColor), uint8_t(kChannelFormatByte)})
        {
            ChannelFormats formats = {};
            formats[kShaderChannelTexCoord0] = {format, 4};
            VertexData out;
            ASSERT_TRUE(out.Resize(1, 1u << kShaderChannelTexCoord0, 0, kSingleStreamMasks, formats));
            // A pattern that is not zero, so the zeros expected in the last two bytes must have
            // been written by the copy.
            std::memset(out.GetDataPtr(), 0x55, 4);
            view.CopyChannels(1, ~0u, out);
            const uint8_t* bytes = out.GetDataPtr();
            // The signed result is compared by its bit pattern: -63 is expected as the byte 193.
            const uint8_t expected = format == kChannelFormatColor ? c.color : uint8_t(c.byte);
            EXPECT_EQ(expected, bytes[0]);
            EXPECT_EQ(expected, bytes[1]);
            EXPECT_EQ(0, bytes[2]);  // past the source's two components
            EXPECT_EQ(0, bytes[3]);
        }
    }
    // Into float: colour / 255, byte x (1/127).
    const uint8_t color[4] = {0, 51, 255, 128};
    const int8_t signedBytes[4] = {-127, 127, 0, 64};
    const std::pair<const void*, uint8_t> sources[] = {{color, kChannelFormatColor}, {signedBytes, kChannelFormatByte}};
    for (const auto& [bytes, format] : sources)
    {
        VertexData view;
        view.InitView(const_cast<void*>(bytes), 1, kShaderChannelColor, format, 4);
        VertexData out;
        ChannelFormats formats = {};
        formats[kShaderChannelColor] = {kChannelFormatFloat, 4};
        ASSERT_TRUE(out.Resize(1, 1u << kShaderChannelColor, 0, kSingleStreamMasks, formats));
        view.CopyChannels(1, ~0u, out);
        const float* f = FloatAt(out, kShaderChannelColor, 0);
        if (format == kChannelFormatColor)
        {
            // 51 / 255 = 0.2, compared with a small tolerance; 255 has to give exactly 1.
            EXPECT_FLOAT_EQ(0.2f, f[1]);
            EXPECT_EQ(1.0f, f[2]);
        }
        else
        {
            // Compared exactly, so the conversion has to multiply by this constant. Dividing by
            // 127 could differ in the last bit.
            EXPECT_EQ(-127 * 0.007874016f, f[0]);
            EXPECT_EQ(64 * 0.007874016f, f[3]);
        }
    }
}

TEST(VertexData, HalfWideningIsExactForEveryValue)
{
    for (uint32_t h = 0; h < 0x10000; ++h)
    {
        const float f = HalfToFloat(uint16_t(h));
        const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
        const bool negative = (h & 0x8000) != 0;
        if (exponent == 0x1F && mantissa != 0)
        {
            ASSERT_TRUE(std::isnan(f)) << h;
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            // The 10 mantissa bits of the half go to the top of the float's 23, with 13 zero bits
            // below them.
            ASSERT_EQ(mantissa << 13, bits & 0x7FFFFF) << h;  // payload kept
            continue;
        }
        // With exponent 0 the value is mantissa x 2^-24. Otherwise it is (1024 + mantissa) x
        // 2^(exponent - 25): for 0x3C00 that is 1024 x 2^-10 = 1.
        double expected = exponent == 0x1F ? INFINITY
                          : exponent == 0  ? std::ldexp(double(mantissa), -24)
                                           : std::ldexp(double(1024 + mantissa), int(exponent) - 25);
        ASSERT_EQ(negative ? -expected : expected, double(f)) << h;
        // Needed beside the comparison above, because -0 equals 0 there. For 0x8000 this line
        // alone checks the sign.
        ASSERT_EQ(negative, std::signbit(f)) << h;
    }
}

// The widening case by case, as written before it ran in vector lanes: the
// reference every path must match bit for bit, NaN signs and payloads too.
uint32_t SlowHalfBits(uint32_t h)
{
    const uint32_t sign = (h & 0x8000u) << 16, exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    // An exponent of all ones stays all ones: infinity for an empty mantissa, otherwise a NaN that
    // keeps its payload.
    if (exponent == 0x1F)
        return sign | 0x7F800000u | (mantissa << 13);
    // 112 is the difference of the two exponent biases, 127 - 15. For 0x3C00 the exponent becomes
    // 127, giving 0x3F800000.
    if (exponent != 0)
        return sign | ((exponent + 112) << 23) | (mantissa << 13);
    // The factor is 2^-24. A 10-bit mantissa times a power of two is exact in a float, and
    // mantissa 0 gives plain zero bits to which the sign is added.
    const float value = float(mantissa) * 5.9604644775390625e-8f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return sign | bits;
}

// Comparing bits tells -0 from 0 and lets a NaN match itself, neither of which a float comparison
// does.
uint32_t BitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

TEST(VertexData, EveryHalfWidensAlikeAloneInRunsAndInChannels)
{
    // Padded to a multiple of 3 and 4 vertices' worth, wrapping round.
    std::vector<uint16_t> halves(65540);
    // The last four entries wrap to 0 to 3, so reads that start late or are rounded up to whole
    // vertices still find known values.
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = uint16_t(i);
    for (uint32_t h = 0; h < 0x10000; ++h)
        ASSERT_EQ(SlowHalfBits(h), BitsOf(HalfToFloat(uint16_t(h)))) << h;

    // Runs from an odd start, every length of tail after the last full vector.
    for (size_t start : {0, 1})
        for (size_t tail = 0; tail < 4; ++tail)
        {
            // Leaves lengths of 0, 3, 2 and 1 modulo 4. From start 1 the longest run ends at entry
            // 65536, still inside the padded array.
            const size_t count = 0x10000 - tail;
            std::vector<float> out(count);
            HalfToFloatArray(halves.data() + start, out.data(), count);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(SlowHalfBits(halves[start + i]), BitsOf(out[i])) << start << " " << i;
        }

    // Channel copies: packed alone (one run), and interleaved with a position,
    // the destination wider than the source (zeros after).
    struct Case
    {
        uint8_t sourceDimension, destinationDimension;
        bool interleaved;
    };
    for (const Case c : {Case{2, 2, false}, Case{4, 4, true}, Case{3, 4, true}, Case{1, 2, true}, Case{3, 3, false}})
    {
        // Rounded up so that each of the 65536 values is covered. Three components need 21846
        // vertices, or 65538 halves, which the padding allows.
        const uint32_t vertices = uint32_t((0x10000 + c.sourceDimension - 1) / c.sourceDimension);
        VertexData view;
        view.InitView(halves.data(), vertices, kShaderChannelTexCoord0, kChannelFormatFloat16, c.sourceDimension);
        ChannelFormats formats;
        std::memcpy(formats, kDefaultChannelFormats, sizeof(formats));
        formats[kShaderChannelTexCoord0] = {kChannelFormatFloat, c.destinationDimension};
        // Adding a position moves the texture coordinates to offset 12 and makes the destination
        // stride larger than the channel. The view has no position, so the copy has just the one
        // channel to convert.
        const uint32_t channels = (1u << kShaderChannelTexCoord0) | (c.interleaved ? 1u << kShaderChannelVertex : 0u);
        VertexData out;
        ASSERT_TRUE(out.Resize(vertices, channels, 0, kSingleStreamMasks, formats));
        view.CopyChannels(vertices, ~0u, out);
        for (uint32_t v = 0; v < vertices; ++v)
        {
            const float* f = FloatAt(out, kShaderChannelTexCoord0, v);
            for (uint32_t k = 0; k < c.destinationDimension; ++k)
            {
                // Components the source lacks must be positive zero, bit for bit.
                const uint32_t expected = k < c.sourceDimension ? SlowHalfBits(halves[v * c.sourceDimension + k]) : 0u;
                ASSERT_EQ(expected, BitsOf(f[k])) << int(c.sourceDimension) << " " << v << " " << k;
            }
        }
    }
}

TEST(VertexData, SameFormatWidensWithZerosAndUnsupportedPairsLeaveTheChannel)
{
    float source[2] = {3.0f, 4.0f};
    VertexData view;
    view.InitView(source, 1, kShaderChannelTexCoord1, kChannelFormatFloat, 2);

    ChannelFormats formats = {};
    formats[kShaderChannelTexCoord1] = {kChannelFormatFloat, 4};
    VertexData wide;
    ASSERT_TRUE(wide.Resize(1, 1u << kShaderChannelTexCoord1, 0, kSingleStreamMasks, formats));
    // Filled with a pattern so that the zeros in the last two components prove the copy writes
    // them.
    std::memset(wide.GetDataPtr(), 0x7F, 16);
    view.CopyChannels(1, ~0u, wide);
    const float* f = FloatAt(wide, kShaderChannelTexCoord1, 0);
    EXPECT_EQ(3.0f, f[0]);
    EXPECT_EQ(4.0f, f[1]);
    EXPECT_EQ(0.0f, f[2]);
    EXPECT_EQ(0.0f, f[3]);

    // Float to half has no conversion. The copy logs this and leaves the destination's bytes as
    // they were.
    formats[kShaderChannelTexCoord1] = {kChannelFormatFloat16, 2};
    VertexData half;
    ASSERT_TRUE(half.Resize(1, 1u << kShaderChannelTexCoord1, 0, kSingleStreamMasks, formats));
    std::memset(half.GetDataPtr(), 0x7F, 4);
    // Has to exist before the copy, so that it catches the message.
    LogCapture log;
    view.CopyChannels(1, ~0u, half);
    EXPECT_TRUE(log.Contains("Unsupported conversion of vertex formats"));
    EXPECT_EQ(0x7F7F7F7Fu, *reinterpret_cast<const uint32_t*>(half.GetDataPtr()));
}

TEST(VertexData, CopyConstructorAndEndianSwap)
{
    VertexData data;
    ASSERT_TRUE(data.Resize(3, kPosNormalColor | (1u << kShaderChannelTexCoord0), 0, kTwoStreamMasks,
                            kDefaultChannelFormats));
    FillNumbered(data);
    VertexData whole(data, data.GetChannelMask());
    ASSERT_EQ(data.GetDataSize(), whole.GetDataSize());
    // The comparison covers the whole block of 116 bytes, including the 8 bytes between the two
    // streams.
    EXPECT_EQ(0, std::memcmp(data.GetDataPtr(), whole.GetDataPtr(), data.GetDataSize()));

    VertexData part(data, 1u << kShaderChannelColor);
    EXPECT_EQ(1u << kShaderChannelColor, part.GetChannelMask());
    // A copy of one channel keeps it in stream 1; it is not moved to the stream that fell empty.
    EXPECT_EQ(1, part.GetChannel(kShaderChannelColor).stream);
    // Vertex 2, third component: 2 x 3 = 6. The stride is 4 because colour is now alone in its
    // stream.
    EXPECT_EQ(6, part.GetChannelDataPtr(kShaderChannelColor)[2 * 4 + 2]);

    data.SwapEndianness();
    const float* p = FloatAt(data, kShaderChannelVertex, 1);
    uint32_t bits;
    std::memcpy(&bits, &p[1], 4);
    EXPECT_EQ(__builtin_bswap32(0x3FA00000u), bits);  // 1.25 reversed
    // Single-byte components have no byte order, so vertex 2 still has 2 x 2 = 4 in its second
    // component.
    EXPECT_EQ(4, data.GetChannelDataPtr(kShaderChannelColor)[2 * data.GetChannelStride(kShaderChannelColor) + 1]);
}

// A stored vertex data record of the test's choosing.
struct StoredVertexData
{
    DECLARE_SERIALIZE(VertexData)
    uint32_t currentChannels = 0;
    uint32_t vertexCount = 0;
    // The number of entries is what marks a record's age: the tests below write 0, 3, 6 and 8.
    std::vector<ChannelInfo> channels;
    std::vector<uint8_t> bytes;
    uint32_t declaredSize = UINT32_MAX;  // the byte count when left as is
    bool withData = true;                // false: no "m_DataSize" field at all
};

template<class TransferFunction>
void StoredVertexData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(currentChannels, "m_CurrentChannels", kHideInEditorMask);
    transfer.Transfer(vertexCount, "m_VertexCount", kHideInEditorMask);
    transfer.Transfer(channels, "m_Channels", kHideInEditorMask);
    // Returning here leaves out both the size and the bytes, as a record with neither field would.
    if (!withData)
        return;
    // A declared size replaces just the stored number. The bytes written after it keep their real
    // count, so the two can disagree.
    uint32_t size = declaredSize != UINT32_MAX ? declaredSize : uint32_t(bytes.size());
    transfer.TransferTypeless(&size, "m_DataSize", kHideInEditorMask);
    transfer.TransferTypelessData(uint32_t(bytes.size()), bytes.data());
}

// Writes the record and describes it with its own type tree, then reads both as a VertexData. The
// result is the reader's own success flag, which the callers may ignore and check the log instead.
bool ReadStored(StoredVertexData& stored, Reader reader, VertexData& out)
{
    return orvex::test::ReadValueBytes(out, orvex::test::WriteValueBytes(stored), orvex::test::ValueTypeTree(stored),
                                       reader);
}

TEST(VertexData, RoundTripsThroughEveryReader)
{
    VertexData data;
    ASSERT_TRUE(data.Resize(3, kPosNormalColor | (1u << kShaderChannelTexCoord0), 0, kTwoStreamMasks,
                            kDefaultChannelFormats));
    FillNumbered(data);
    for (Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        VertexData back;
        ASSERT_TRUE(orvex::test::ReadValueBytes(back, orvex::test::WriteValueBytes(data),
                                                orvex::test::ValueTypeTree(data), reader));
        // Compares all eight channel records, including those of channels that are not present.
        EXPECT_EQ(0, std::memcmp(data.GetChannels(), back.GetChannels(), sizeof(ChannelInfo) * 8));
        EXPECT_EQ(80u, back.GetStream(1).offset);
        ASSERT_EQ(116u, back.GetDataSize());
        EXPECT_EQ(0, std::memcmp(data.GetDataPtr(), back.GetDataPtr(), 116));
    }
}

TEST(VertexData, OlderRecordCountsConvert)
{
    // Six records: colour stored as one Color component, tangent last.
    StoredVertexData six;
    // 0x87 sets bits 0, 1, 2 and 7. Record 1 is left at its default, so bit 1 disappears and 0x85
    // remains.
    six.currentChannels = 0x87;
    six.vertexCount = 2;
    six.channels.resize(6);
    six.channels[0] = {0, 40, kChannelFormatFloat, 3};  // stored offsets are not trusted
    six.channels[2] = {0, 0, kChannelFormatColor, 1};
    six.channels[5] = {0, 0, kChannelFormatFloat, 4};
    // 12 bytes of position, 4 of colour and 16 of tangent make 32 a vertex, with the tangent at
    // offset 16.
    six.bytes.resize(2 * 32);
    // None: the mask's bit 5 is the tangent; bits 6 and 7 go.
    StoredVertexData none;
    // The mask is 0xE1. Bit 5 moves to bit 7, the tangent's place now, and the old bits 6 and 7
    // are dropped, which leaves 0x81.
    none.currentChannels = 0x20 | 0x01 | 0xC0;
    none.vertexCount = 1;
    none.bytes.resize(12 + 16);
    for (Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        VertexData a;
        ASSERT_TRUE(ReadStored(six, reader, a));
        EXPECT_EQ(0x85u, a.GetChannelMask());
        EXPECT_EQ(4, a.GetChannel(kShaderChannelColor).dimension);
        EXPECT_EQ(0, a.GetChannel(kShaderChannelVertex).offset);
        EXPECT_EQ(16, a.GetChannel(kShaderChannelTangent).offset);
        EXPECT_EQ(32, a.GetStream(0).stride);

        VertexData b;
        ASSERT_TRUE(ReadStored(none, reader, b));
        EXPECT_EQ(0x81u, b.GetChannelMask());
        EXPECT_EQ(4, b.GetChannel(kShaderChannelTangent).dimension);
        EXPECT_EQ(12, b.GetChannel(kShaderChannelTangent).offset);
        EXPECT_EQ(28u, b.GetDataSize());
    }
}

TEST(VertexData, DamagedRecordsAreRejected)
{
    struct Case
    {
        const char* name;
        ChannelInfo record;
        uint32_t vertexCount;
        size_t bytes;
        uint32_t declared;
        const char* error;
    };
    // Each case breaks one rule and keeps the rest plausible: five floats come with their 20
    // bytes. The short one needs 4 x 12 = 48 bytes but has 40. In the last, 0x10000000 x 16 is
    // exactly 2^32, which would wrap to 0 in 32 bits and seem to fit.
    const Case cases[] = {
        {"stream past four", {4, 0, kChannelFormatFloat, 3}, 1, 12, UINT32_MAX, "vertex data not loaded"},
        {"format past four", {0, 0, 4, 3}, 1, 12, UINT32_MAX, "vertex data not loaded"},
        {"dimension past four", {0, 0, kChannelFormatFloat, 5}, 1, 20, UINT32_MAX, "vertex data not loaded"},
        {"short data", {0, 0, kChannelFormatFloat, 3}, 4, 40, UINT32_MAX, "vertex data not loaded"},
        {"size past the object", {0, 0, kChannelFormatFloat, 3}, 1, 12, 0x7FFFFFF0u, "vertex data not loaded"},
        {"count past 32 bits", {0, 0, kChannelFormatFloat, 4}, 0x10000000u, 16, UINT32_MAX, "vertex data not loaded"},
    };
    for (const Case& c : cases)
        for (Reader reader : orvex::test::kAllReaders)
        {
            SCOPED_TRACE(std::string(c.name) + " " + orvex::test::ReaderName(reader));
            StoredVertexData stored;
            stored.currentChannels = 1;
            stored.vertexCount = c.vertexCount;
            stored.channels.resize(8);
            stored.channels[0] = c.record;
            stored.bytes.resize(c.bytes);
            stored.declaredSize = c.declared;
            VertexData out;
            // A new capture for each reader, so one reader's message cannot satisfy the check for
            // another.
            LogCapture log;
            // A lying byte count cannot be byte-swapped along its tree, so that
            // file never reaches the swapped reader.
            if (ReadStored(stored, reader, out) || reader != Reader::Swapped)
            {
                EXPECT_TRUE(log.Contains(c.error));
            }
            // After a rejection nothing of the record may remain: no bytes, no channels and no
            // count.
            EXPECT_EQ(nullptr, out.GetDataPtr());
            EXPECT_EQ(0u, out.GetChannelMask());
            EXPECT_EQ(0u, out.GetVertexCount());
        }

    // Channels claiming a million vertices with no bytes stored at all (an
    // older layout the converting reader meets): nothing is kept that a later
    // re-layout would allocate for.
    StoredVertexData bare;
    bare.currentChannels = 1;
    bare.vertexCount = 1000000;
    bare.channels.resize(8);
    bare.channels[0] = {0, 0, kChannelFormatFloat, 3};
    bare.withData = false;
    VertexData none;
    // The result is not checked; what matters is that neither count nor mask survives.
    ReadStored(bare, Reader::Converting, none);
    EXPECT_EQ(0u, none.GetVertexCount());
    EXPECT_EQ(0u, none.GetChannelMask());

    StoredVertexData odd;
    odd.currentChannels = 1;
    // Three records match none of the known layouts, so the channels cannot be interpreted and the
    // mask ends up empty.
    odd.channels.resize(3);
    VertexData out;
    LogCapture log;
    ReadStored(odd, Reader::Stream, out);
    EXPECT_TRUE(log.Contains("Unknown shader channel count"));
    EXPECT_EQ(0u, out.GetChannelMask());

    // A billion vertices without a channel hold no bytes: the count goes too,
    // or compressing or recalculating the mesh would allocate for it.
    StoredVertexData empty;
    empty.currentChannels = 0;
    empty.vertexCount = 1000000000u;
    // Eight default records with an empty mask are a valid layout of no channels, so the vertex
    // count is the one thing to refuse.
    empty.channels.resize(8);
    for (Reader reader : orvex::test::kAllReaders)
    {
        VertexData counted;
        LogCapture emptyLog;
        ReadStored(empty, reader, counted);
        EXPECT_TRUE(emptyLog.Contains("vertices without channels")) << orvex::test::ReaderName(reader);
        EXPECT_EQ(0u, counted.GetVertexCount());
    }
}
}
