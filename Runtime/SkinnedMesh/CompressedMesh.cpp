/*
 * Packs meshes and rotation curves into bit streams and rebuilds them. Floats are stored as codes
 * between a stream's minimum and maximum, integers at the width of the largest value, and
 * rotations as 32-bit words without their largest component. The mesh and curve classes split
 * their data into such streams, and leave out what can be derived again, such as a normal's z or a
 * fourth bone weight. Decompression first checks that the streams' counts and bytes agree, then
 * fills the mesh or curve. Packing and unpacking must walk the data in the same order, since the
 * streams carry no markers between vertices or keys.
 */
#include "Runtime/SkinnedMesh/CompressedMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/SaturatingCast.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
// A stream of bit size 0 stores no bytes whatever its count: such counts are
// bounded here, since nothing in the data bounds them.
constexpr uint32_t kMaxItemsWithoutBits = 1u << 20;
constexpr uint32_t kMaxCompressedVertices = 65535;

// The largest code of a given size, which stands for the top of a float stream's range: 255 for 8
// bits, 0 for 0 bits.
inline uint64_t MaxCode(int bits)
{
    return bits >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << bits) - 1;
}

// Appends items lowest bit first with no gaps between them. Bits are OR-ed in, so the bytes must
// be zero beforehand, as Allocate leaves them, and must have room for everything written.
class BitWriter
{
public:
    explicit BitWriter(uint8_t* data) : m_Data(data) {}
    void Write(uint32_t value, int bits)
    {
        // Bits above the item's size are dropped here; otherwise they would run into the next
        // item.
        uint64_t v = value & MaxCode(bits);
        while (bits > 0)
        {
            const int used = int(m_Bit & 7);
            const int take = std::min(8 - used, bits);
            // Fills the rest of the current byte, then goes on in the next. A 10-bit value
            // starting at bit 6 puts its low 2 bits here and the other 8 in the following byte.
            m_Data[m_Bit >> 3] |= uint8_t((v & ((1u << take) - 1)) << used);
            v >>= take;
            bits -= take;
            m_Bit += uint64_t(take);
        }
    }

private:
    uint8_t* m_Data;
    uint64_t m_Bit = 0;
};

// Reads items of one size; the caller checked that they lie inside the bytes.
class BitReader
{
public:
    BitReader(const uint8_t* data, size_t size, uint64_t startBit) : m_Data(data), m_Size(size), m_Bit(startBit) {}
    uint32_t Read(int bits)
    {
        if (bits == 0)
            return 0;
        const size_t byte = size_t(m_Bit >> 3);
        // An item starts at most 7 bits into its first byte, so even 32 bits end by bit 39 of the
        // 64-bit window.
        const int shift = int(m_Bit & 7);
        uint64_t window = 0;
        // The fast load takes 8 bytes at once. Nearer the end than that, the window is put
        // together from the bytes that remain, so nothing past the buffer is read.
        if (byte + 8 <= m_Size)
            std::memcpy(&window, m_Data + byte, 8);
        else
            for (size_t i = byte; i < m_Size; ++i)
                window |= uint64_t(m_Data[i]) << (8 * (i - byte));
        m_Bit += uint64_t(bits);
        return uint32_t((window >> shift) & MaxCode(bits));
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    uint64_t m_Bit;
};

// Sizes the stream in whole bytes, rounding up: 3 items of 10 bits are 30 bits and take 4 bytes.
// The zero fill is what BitWriter relies on.
void Allocate(PackedBitVector& stream, uint32_t count, int bits)
{
    stream.m_NumItems = count;
    stream.m_BitSize = uint8_t(bits);
    stream.m_Data.clear();
    stream.m_Data.resize_initialized(size_t((uint64_t(count) * uint64_t(bits) + 7) / 8), 0);
}

// Bits needed to write the value: 0 for 0, 3 for 5, 8 for 255.
int SignificantBits(uint32_t value)
{
    int bits = 0;
    while (value != 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Every item gets the width of the largest one, so 1, 5 and 3 take 3 bits each. When all are zero
// only the count is stored. Range and start stay 0 because integers are not scaled.
template<class T>
void PackIntegers(PackedBitVector& stream, const T* values, uint32_t count)
{
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = std::max<uint32_t>(largest, values[i]);
    const int bits = SignificantBits(largest);
    stream.m_Range = stream.m_Start = 0.0f;
    Allocate(stream, count, bits);
    if (bits == 0)
        return;
    BitWriter writer(stream.m_Data.data());
    for (uint32_t i = 0; i < count; ++i)
        writer.Write(values[i], bits);
}

// The output must have room for the stream's full item count. If the bytes hold fewer items, the
// rest of the output is left as it was, which is why DecodeIntegers zeroes its array first.
template<class T>
void UnpackIntegers(const PackedBitVector& stream, T* out)
{
    const int bits = std::min<int>(stream.m_BitSize, 32);
    uint64_t count = stream.m_NumItems;
    if (bits > 0)
        count = std::min<uint64_t>(count, uint64_t(stream.m_Data.size()) * 8 / uint64_t(bits));
    BitReader reader(stream.m_Data.data(), stream.m_Data.size(), 0);
    for (uint64_t i = 0; i < count; ++i)
        out[i] = T(reader.Read(bits));
}

// The stream's items decoded as integers into a new array (empty when the
// stream is empty).
dynamic_array<uint32_t> DecodeIntegers(const PackedBitVector& stream)
{
    dynamic_array<uint32_t> values(kMemTempAlloc);
    values.resize_initialized(stream.m_NumItems, 0);
    UnpackIntegers(stream, values.data());
    return values;
}

// Gives exactly the requested number of floats. Each item is unpacked as a chunk of one, so the
// returned chunk count is also the number of values written.
dynamic_array<float> DecodeFloats(const PackedBitVector& stream, uint32_t count)
{
    dynamic_array<float> values(kMemTempAlloc);
    values.resize_uninitialized(count);
    const int written = count != 0 ? UnpackFloats(stream, values.data(), 1, sizeof(float), 0, int(count)) : 0;
    // Only what a short stream could not give is zeroed.
    std::fill(values.begin() + std::min<size_t>(written > 0 ? size_t(written) : 0, values.size()), values.end(), 0.0f);
    return values;
}

// Appends one channel's values, tightly packed, to the array. Compress relies on the appending to
// line up several texture-coordinate channels in one array.
void CopyChannelAsFloats(const VertexData& data, int channel, int dimension, dynamic_array<float>& out)
{
    const uint32_t n = data.GetVertexCount();
    const size_t at = out.size();
    out.resize_initialized(at + size_t(n) * dimension, 0.0f);
    if (n == 0)
        return;
    // The view lays a float channel over the new tail of the array, so CopyChannels writes
    // straight into it. Its pointer is taken after the resize, which may move the storage.
    VertexData view;
    view.InitView(out.data() + at, n, channel, kChannelFormatFloat, uint8_t(dimension));
    data.CopyChannels(n, 1u << channel, view);
}
}

// ---- streams

bool PackedBitVector::HoldsItsItems() const
{
    if (m_BitSize > 32)
        return false;
    if (m_BitSize == 0)
        return m_NumItems <= kMaxItemsWithoutBits;
    // Counted in 64 bits, as items times bits can pass 32 bits. 10 items of 12 bits need 15 bytes;
    // extra bytes are accepted.
    return (uint64_t(m_NumItems) * m_BitSize + 7) / 8 <= m_Data.size();
}

void PackedBitVector::Clear()
{
    m_NumItems = 0;
    m_Range = m_Start = 0.0f;
    m_Data.clear();
    m_BitSize = 0;
}

// Maps the values' own range onto the codes of the chosen size. With values from 0 to 10 at 8
// bits, 5 becomes code 128 and decodes to about 5.02. Chunks let the values lie inside larger
// structures: the stride is the distance in bytes from one chunk to the next.
void PackFloats(PackedBitVector& stream, const float* values, int itemsPerChunk, int chunkStrideBytes, int chunkCount,
                int bitSize, bool adjustBitSize)
{
    auto value = [&](int chunk, int item) {
        float v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(values) + size_t(chunkStrideBytes) * chunk + sizeof(float) * item,
                    sizeof(float));
        return v;
    };
    float minimum = std::numeric_limits<float>::infinity(), maximum = -minimum;
    for (int c = 0; c < chunkCount; ++c)
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            const float v = value(c, i);
            minimum = std::min(minimum, v);
            maximum = std::max(maximum, v);
        }
    // NaN values take part in neither end (comparisons with NaN are false);
    // they are stored as the start. An infinite value makes the range
    // infinite: every bit then, and codes of 0.
    const float range = maximum - minimum;
    // With adjustment the size is meant for a range of 1 and follows the real range, which keeps
    // the step between codes about the same. A size of 10 becomes 12 for a range of 4 and 8 for a
    // range of 0.25.
    float bits = float(bitSize);
    if (adjustBitSize && range > 0.0f)
        bits += std::ceil(std::log2(range));
    // A very small range can take the adjusted size below 0: no bits then.
    bitSize = orvex::platform::SaturatingCast<int>(std::clamp(bits, 0.0f, 32.0f));
    // Equal values need no codes: the start alone restores them.
    if (!(maximum != minimum))
        bitSize = 0;
    const uint32_t count = uint32_t(std::max(itemsPerChunk, 0)) * uint32_t(std::max(chunkCount, 0));
    stream.m_Range = count != 0 ? range : 0.0f;
    stream.m_Start = count != 0 ? minimum : 0.0f;
    Allocate(stream, count, bitSize);
    if (bitSize == 0)
        return;
    const float inverse = range > 0.0f ? 1.0f / range : 0.0f;
    const uint64_t maxCode = MaxCode(bitSize);
    const float maxCodeF = float(maxCode);
    BitWriter writer(stream.m_Data.data());
    for (int c = 0; c < chunkCount; ++c)
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            const float x = std::clamp((value(c, i) - minimum) * inverse, 0.0f, 1.0f);
            const float scaled = maxCodeF * x + 0.5f;
            // The bound matters at 32 bits, where the largest code rounds up to 2^32 as a float.
            // Without it the top value would wrap to code 0 in the cast below.
            const uint64_t code = std::min(orvex::platform::SaturatingCast<uint64_t>(scaled), maxCode);
            writer.Write(uint32_t(code), bitSize);
        }
}

// Returns the number of chunks written, which is less than asked when the stream runs short; only
// whole chunks are written. The start is counted in items, not chunks, and a negative chunk count
// means as many as the stream's item count allows.
int UnpackFloats(const PackedBitVector& stream, float* out, int itemsPerChunk, int chunkStrideBytes, int startItem,
                 int chunkCount)
{
    if (itemsPerChunk <= 0 || startItem < 0 || stream.m_BitSize > 32)
        return 0;
    const int bits = stream.m_BitSize;
    uint64_t available = stream.m_NumItems > uint32_t(startItem) ? stream.m_NumItems - uint32_t(startItem) : 0;
    if (bits > 0)
    {
        // The item count alone is not trusted: the bytes present also limit what may be read.
        const uint64_t inBytes = uint64_t(stream.m_Data.size()) * 8 / uint64_t(bits);
        available = std::min(available, inBytes > uint64_t(startItem) ? inBytes - uint64_t(startItem) : 0);
    }
    uint64_t chunks = chunkCount < 0 ? uint64_t(stream.m_NumItems / uint32_t(itemsPerChunk)) : uint64_t(chunkCount);
    chunks = std::min(chunks, available / uint64_t(itemsPerChunk));
    // At 0 bits there is no largest code to divide by. Every code reads as 0 then, so each item
    // decodes to the start.
    const double scale = bits == 0 ? double(stream.m_Range) : double(stream.m_Range) / double(MaxCode(bits));
    const double start = stream.m_Start;
    uint8_t* base = reinterpret_cast<uint8_t*>(out);
    // Whole bytes per item into packed floats (the common 8- and 16-bit
    // streams): straight loads, the same arithmetic.
    if ((bits == 8 || bits == 16) && size_t(chunkStrideBytes) == size_t(itemsPerChunk) * sizeof(float))
    {
        const uint64_t items = chunks * uint64_t(itemsPerChunk);
        // Whole-byte items begin on byte boundaries, and the low byte comes first, the order
        // BitWriter produces.
        const uint8_t* in = stream.m_Data.data() + uint64_t(startItem) * uint64_t(bits / 8);
        if (bits == 8)
            for (uint64_t i = 0; i < items; ++i)
                out[i] = float(scale * double(in[i]) + start);
        else
            for (uint64_t i = 0; i < items; ++i)
                out[i] = float(scale * double(uint32_t(in[2 * i]) | (uint32_t(in[2 * i + 1]) << 8)) + start);
        return int(chunks);
    }
    BitReader reader(stream.m_Data.data(), stream.m_Data.size(), uint64_t(startItem) * uint64_t(bits));
    for (uint64_t c = 0; c < chunks; ++c)
    {
        float* chunk = reinterpret_cast<float*>(base + size_t(c) * size_t(chunkStrideBytes));
        for (int i = 0; i < itemsPerChunk; ++i)
            chunk[i] = float(scale * double(reader.Read(bits)) + start);
    }
    return int(chunks);
}

void PackUInt16s(PackedBitVector& stream, const uint16_t* values, uint32_t count)
{
    PackIntegers(stream, values, count);
}

void PackUInt32s(PackedBitVector& stream, const uint32_t* values, uint32_t count)
{
    PackIntegers(stream, values, count);
}

void UnpackUInt16s(const PackedBitVector& stream, uint16_t* out)
{
    UnpackIntegers(stream, out);
}

void UnpackUInt32s(const PackedBitVector& stream, uint32_t* out)
{
    UnpackIntegers(stream, out);
}

// Stores each rotation in 32 bits: 3 for the head and 9, 10 and 10 for three components. The
// largest component is left out and later rebuilt from unit length, so the input has to be
// normalized.
void PackQuaternions(PackedBitVector& stream, const Quaternionf* quaternions, uint32_t count)
{
    stream.m_Range = stream.m_Start = 0.0f;
    Allocate(stream, count, 32);
    BitWriter writer(stream.m_Data.data());
    for (uint32_t q = 0; q < count; ++q)
    {
        const float c[4] = {quaternions[q].x, quaternions[q].y, quaternions[q].z, quaternions[q].w};
        int largest = 0;
        for (int k = 1; k < 4; ++k)
            if (std::fabs(c[k]) > std::fabs(c[largest]))
                largest = k;
        // The low two bits of the head name the component left out and the third gives its sign.
        // Component 3 (w), when negative, gives 7.
        writer.Write(uint32_t(largest) | (c[largest] < 0.0f ? 4u : 0u), 3);
        for (int k = 0; k < 4; ++k)
        {
            if (k == largest)
                continue;
            // The component after the largest, counting round from w to x, gets the 9 bits; three
            // of 10 would not fit beside the head. UnpackQuaternions must choose the same one.
            const int bits = k == (largest + 1) % 4 ? 9 : 10;
            // Components from -1 to 1 are moved to 0 to 1 before scaling, so 0 falls in the middle
            // of the codes.
            const float x = std::clamp((c[k] + 1.0f) * 0.5f, 0.0f, 1.0f);
            writer.Write(orvex::platform::SaturatingCast<uint32_t>(float(MaxCode(bits)) * x), bits);
        }
    }
}

void UnpackQuaternions(const PackedBitVector& stream, Quaternionf* out)
{
    // Limited to the whole words present; outputs beyond them are not written.
    const uint64_t count = std::min<uint64_t>(stream.m_NumItems, stream.m_Data.size() / 4);
    const uint8_t* bytes = stream.m_Data.data();
    // Half the largest code, 255.5 for 9 bits: dividing by it and taking away 1 turns code 0 into
    // -1 and code 511 into 1.
    const float half9 = float(MaxCode(9)) * 0.5f;
    const float half10 = float(MaxCode(10)) * 0.5f;
    for (uint64_t q = 0; q < count; ++q)
    {
        // Each rotation fills one whole 32-bit word, lowest bit first.
        const uint8_t* at = bytes + 4 * q;
        const uint32_t word = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        const uint32_t head = word & 7u;
        const int largest = int(head & 3);
        float c[4] = {};
        float sum = 0.0f;
        int shift = 3;
        for (int k = 0; k < 4; ++k)
        {
            if (k == largest)
                continue;
            const bool nine = k == ((largest + 1) & 3);
            const uint32_t code = (word >> shift) & (nine ? 0x1ffu : 0x3ffu);
            shift += nine ? 9 : 10;
            c[k] = float(code) / (nine ? half9 : half10) - 1.0f;
            sum += c[k] * c[k];
        }
        // Rounding can push the sum of squares slightly above 1. The bound at 0 keeps the square
        // root from giving NaN.
        c[largest] = std::sqrt(std::max(0.0f, 1.0f - sum));
        if ((head & 4) != 0)
            c[largest] = -c[largest];
        out[q] = Quaternionf(c[0], c[1], c[2], c[3]);
    }
}

// Higher levels spend fewer bits. Other levels give -1 throughout, which is no usable size:
// unadjusted, PackFloats would clamp it to 0 bits and each value would decode as the minimum.
MeshCompressionBits GetMeshCompressionBits(int level)
{
    switch (level)
    {
        case 1:
            return {20, 8, 16, 8};
        case 2:
            return {16, 8, 10, 6};
        case 3:
            return {10, 6, 8, 4};
        default:
            return {-1, -1, -1, -1};
    }
}

// ---- meshes

void CompressedMesh::Compress(Mesh& mesh, const MeshCompressionBits& bits)
{
    // Normals, tangents, colours and skin are written only when the mesh has them; the stream of
    // an absent one keeps what it held before.
    const VertexData& data = mesh.GetVertexData();
    const uint32_t n = data.GetVertexCount();
    dynamic_array<float> floats(kMemTempAlloc);

    CopyChannelAsFloats(data, kShaderChannelVertex, 3, floats);
    // x, y and z share one range, so the longest axis of the mesh decides the precision of all
    // three.
    PackFloats(m_Vertices, floats.data(), 3, 3 * sizeof(float), int(n), bits.vertices, false);

    const dynamic_array<uint8_t>& indices = mesh.GetSharedMeshData().indexBuffer;
    // The index buffer is bytes holding 16-bit indices, hence half its size.
    PackUInt16s(m_Triangles, reinterpret_cast<const uint16_t*>(indices.data()), uint32_t(indices.size() / 2));

    floats.clear();
    m_UVInfo = 0;
    for (int channel = 0; channel < 4; ++channel)
    {
        const int d = data.GetChannel(kShaderChannelTexCoord0 + channel).dimension;
        if (d == 0)
            continue;
        // Four bits per channel: the dimension less one, plus 4 to mark it present. 2D coordinates
        // in channels 0 and 1 give 0x55.
        m_UVInfo |= uint32_t((d - 1) | 4) << (4 * channel);
        // Channels follow one another whole instead of being interleaved by vertex; Decompress
        // finds each by counting past those before it.
        CopyChannelAsFloats(data, kShaderChannelTexCoord0 + channel, d, floats);
    }
    // All channels go in as a single chunk with a common range. Here the bit size follows that
    // range, so tiled coordinates far outside 0 to 1 keep their precision.
    if (!floats.empty())
        PackFloats(m_UV, floats.data(), int(floats.size()), 0, 1, bits.uvs, true);

    // Keeps x and y of each unit direction and only the sign of z, whose size follows from the
    // other two. Tangents add a second flag per vertex for the sign of w, stored right after the
    // one for z.
    auto packDirections = [&](int channel, int dimension, PackedBitVector& xy, PackedBitVector& signs) {
        floats.clear();
        CopyChannelAsFloats(data, channel, dimension, floats);
        dynamic_array<float> pairs(kMemTempAlloc);
        dynamic_array<uint32_t> flags(kMemTempAlloc);
        for (uint32_t v = 0; v < n; ++v)
        {
            const float* c = floats.data() + size_t(v) * dimension;
            pairs.push_back(c[0]);
            pairs.push_back(c[1]);
            flags.push_back(c[2] > 0.0f ? 1 : 0);
            if (dimension == 4)
                flags.push_back(c[3] > 0.0f ? 1 : 0);
        }
        PackFloats(xy, pairs.data(), 2, 2 * sizeof(float), int(n), bits.normals, false);
        PackUInt32s(signs, flags.data(), uint32_t(flags.size()));
    };
    if (data.HasChannel(kShaderChannelNormal))
        packDirections(kShaderChannelNormal, 3, m_Normals, m_NormalSigns);
    if (data.HasChannel(kShaderChannelTangent))
        packDirections(kShaderChannelTangent, 4, m_Tangents, m_TangentSigns);
    if (data.HasChannel(kShaderChannelColor))
    {
        dynamic_array<ColorRGBAf> colors(kMemTempAlloc);
        colors.resize_uninitialized(n);
        mesh.GetColors(colors.data());
        PackFloats(m_FloatColors, reinterpret_cast<const float*>(colors.data()), 4, sizeof(ColorRGBAf), int(n),
                   bits.colors, false);
    }

    // Weights are stored in 31sts and a vertex ends once its sum reaches 31, so no influence count
    // is needed. SkinWalkFits and Decompress repeat this walk and must change together with it.
    const dynamic_array<BoneInfluence>& skin = mesh.GetSharedMeshData().skin;
    if (!skin.empty())
    {
        dynamic_array<uint32_t> weights(kMemTempAlloc), bones(kMemTempAlloc);
        for (const BoneInfluence& influence : skin)
        {
            // The last slot with a weight; zero weights after it are not stored. Zeros before it
            // are, because slots are told apart by position.
            int last = 0;
            for (int j = 3; j >= 1; --j)
                if (influence.weight[j] != 0.0f)
                {
                    last = j;
                    break;
                }
            uint32_t sum = 0;
            for (int j = 0; j <= 2 && j <= last && sum <= 30; ++j)
            {
                // A weight is a share of 1: stored ones outside 0..1 (or NaN) are held to it.
                const uint32_t q =
                    std::min<uint32_t>(orvex::platform::SaturatingCast<uint32_t>(influence.weight[j] * 31.0f), 31);
                weights.push_back(q);
                bones.push_back(uint32_t(influence.boneIndex[j]));
                sum += q;
            }
            // What quantizing lost goes to the last stored weight, so that the reader sees the
            // vertex end: 15 and 15 become 15 and 16. A vertex without any weight thus ends up
            // fully on its first bone.
            if (last <= 2 && sum <= 30)
                weights.back() += 31 - sum;
            else if (last == 3 && sum <= 30)
                bones.push_back(uint32_t(influence.boneIndex[3]));
        }
        PackUInt32s(m_Weights, weights.data(), uint32_t(weights.size()));
        PackUInt32s(m_BoneIndices, bones.data(), uint32_t(bones.size()));
    }
}

// Compares item counts with the vertex count only. Whether the bytes are there, and whether
// texture coordinates and skin fit, is checked in Decompress.
bool CompressedMesh::IsValid() const
{
    if (m_Vertices.m_NumItems % 3 != 0)
        return false;
    const uint32_t n = m_Vertices.m_NumItems / 3;
    if (!m_Normals.IsEmpty() && (m_Normals.m_NumItems != 2 * n || m_NormalSigns.m_NumItems != n))
        return false;
    // Tangents have two signs per vertex, for z and w, which equals their count of x and y values.
    if (!m_Tangents.IsEmpty() && (m_Tangents.m_NumItems != 2 * n || m_TangentSigns.m_NumItems != m_Tangents.m_NumItems))
        return false;
    return m_FloatColors.m_NumItems == 0 || m_FloatColors.m_NumItems == 4 * n;
}

namespace
{
// The texture-coordinate channels the streams hold: their dimensions (0
// absent) and the number of values m_UV must hold for n vertices.
uint64_t UVLayout(uint32_t uvInfo, uint32_t uvItems, uint32_t n, int dimensions[4])
{
    std::fill(dimensions, dimensions + 4, 0);
    uint64_t needed = 0;
    if (uvInfo != 0)
    {
        for (int k = 0; k < 4; ++k)
        {
            const uint32_t nibble = (uvInfo >> (4 * k)) & 0xF;
            if ((nibble & 4) == 0)
                continue;
            // The reverse of the packing in Compress: nibble 5 is a 2D channel, 6 a 3D one.
            dimensions[k] = int(nibble & 3) + 1;
            needed += uint64_t(dimensions[k]) * n;
        }
        return needed;
    }
    if (uvItems == 0)
        return 0;
    // Without channel information the count decides: for 100 vertices, 200 values are one 2D
    // channel and 400 are two. The caller rejects other counts, as they differ from the number
    // returned.
    dimensions[0] = 2;
    if (uint64_t(uvItems) == 4ull * n)
        dimensions[1] = 2;
    return uint64_t(dimensions[1] != 0 ? 4 : 2) * n;
}

// Walks the stored weights as Decompress does: whether they stay within n
// vertices and the bone indices stored.
bool SkinWalkFits(const dynamic_array<uint32_t>& weights, uint64_t boneIndices, uint32_t n)
{
    uint64_t vertex = 0, bones = 0;
    uint32_t sum = 0;
    int slot = 0;
    for (uint32_t q : weights)
    {
        // Tested before each weight, so that Decompress can index its skin array without checks. A
        // list ending before the last vertex is accepted.
        if (vertex >= n)
            return false;
        ++bones;
        sum += std::min<uint32_t>(q, 31);
        if (sum >= 31)
        {
            ++vertex, slot = 0, sum = 0;
            continue;
        }
        // Three weights below 31 in sum imply a fourth, which uses up one more bone index but no
        // stored weight.
        if (slot == 2)
        {
            ++bones;
            ++vertex, slot = 0, sum = 0;
            continue;
        }
        ++slot;
    }
    return bones <= boneIndices;
}
}

// All consistency checks come before the first change, so corrupt streams leave the mesh
// untouched. Only a failed resize returns false after the mesh has been worked on.
bool CompressedMesh::Decompress(Mesh& mesh) const
{
    const PackedBitVector* streams[] = {&m_Vertices,   &m_UV,          &m_Normals,    &m_Tangents,
                                        &m_Weights,    &m_NormalSigns, &m_TangentSigns, &m_FloatColors,
                                        &m_BoneIndices, &m_Triangles};
    bool consistent = IsValid() && m_Vertices.m_NumItems / 3 <= kMaxCompressedVertices;
    for (const PackedBitVector* stream : streams)
        consistent = consistent && stream->HoldsItsItems();
    const uint32_t n = m_Vertices.m_NumItems / 3;
    int uvDimensions[4];
    consistent = consistent && UVLayout(m_UVInfo, m_UV.m_NumItems, n, uvDimensions) == m_UV.m_NumItems;
    dynamic_array<uint32_t> weights(kMemTempAlloc);
    if (consistent && !m_Weights.IsEmpty())
    {
        // Decoded only after the streams passed their size checks, because the array is allocated
        // from the stored count.
        weights = DecodeIntegers(m_Weights);
        consistent = SkinWalkFits(weights, m_BoneIndices.m_NumItems, n);
    }
    if (!consistent)
    {
        LogMessage("Corrupt compressed mesh", 0, "", __LINE__, kLogModeError, mesh.GetInstanceID());
        return false;
    }

    ChannelFormats formats;
    // Channels that are unpacked in place are set to float, since UnpackFloats writes floats
    // straight into the vertex data.
    std::copy(kDefaultChannelFormats, kDefaultChannelFormats + kShaderChannelCount, formats);
    formats[kShaderChannelVertex] = {kChannelFormatFloat, 3};
    formats[kShaderChannelNormal] = {kChannelFormatFloat, 3};
    formats[kShaderChannelColor] = {kChannelFormatColor, 4};
    formats[kShaderChannelTangent] = {kChannelFormatFloat, 4};
    uint32_t mask = 0;
    if (n > 0)
        mask |= 1u << kShaderChannelVertex;
    if (!m_Normals.IsEmpty())
        mask |= 1u << kShaderChannelNormal;
    for (int k = 0; k < 4; ++k)
    {
        formats[kShaderChannelTexCoord0 + k] = {kChannelFormatFloat, uint8_t(uvDimensions[k] != 0 ? uvDimensions[k] : 2)};
        if (uvDimensions[k] != 0)
            mask |= 1u << (kShaderChannelTexCoord0 + k);
    }
    if (!m_Tangents.IsEmpty())
        mask |= 1u << kShaderChannelTangent;
    // Colours stay floats only when their range leaves 0 to 1, for example start 0 and range 2.5.
    // Otherwise four bytes per vertex are enough.
    const bool floatColors = !m_FloatColors.IsEmpty() &&
                             (m_FloatColors.m_Start < 0.0f || m_FloatColors.m_Start + m_FloatColors.m_Range > 1.0f);
    if (!m_FloatColors.IsEmpty())
    {
        mask |= 1u << kShaderChannelColor;
        if (floatColors)
            formats[kShaderChannelColor] = {kChannelFormatFloat, 4};
    }

    mesh.UnshareMeshData();
    mesh.UnswizzleColors(false);
    if (!mesh.ResizeVertices(n, mask, mask, formats))
    {
        LogMessage("Corrupt compressed mesh", 0, "", __LINE__, kLogModeError, mesh.GetInstanceID());
        return false;
    }
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    shared.indexBuffer.resize_initialized(size_t(m_Triangles.m_NumItems) * 2, 0);
    UnpackUInt16s(m_Triangles, reinterpret_cast<uint16_t*>(shared.indexBuffer.data()));

    // Channel pointers and strides are looked up after the resize, which settles the layout of the
    // vertex data.
    VertexData& data = shared.vertexData;
    auto channel = [&](int c) { return data.GetChannelDataPtr(c); };
    auto stride = [&](int c) { return int(data.GetChannelStride(c)); };
    if (n > 0 && channel(kShaderChannelVertex) != nullptr)
        UnpackFloats(m_Vertices, reinterpret_cast<float*>(channel(kShaderChannelVertex)), 3,
                     stride(kShaderChannelVertex), 0, int(n));
    // First item of the next channel: with 100 vertices, a channel after one 2D channel starts at
    // item 200.
    int running = 0;
    for (int k = 0; k < 4; ++k)
        if (uvDimensions[k] != 0 && channel(kShaderChannelTexCoord0 + k) != nullptr)
        {
            UnpackFloats(m_UV, reinterpret_cast<float*>(channel(kShaderChannelTexCoord0 + k)), uvDimensions[k],
                         stride(kShaderChannelTexCoord0 + k), running, int(n));
            running += int(n) * uvDimensions[k];
        }

    auto unpackDirections = [&](const PackedBitVector& xy, const PackedBitVector& signStream, int c, bool tangent) {
        uint8_t* out = channel(c);
        if (out == nullptr)
            return;
        const dynamic_array<float> pairs = DecodeFloats(xy, 2 * n);
        const dynamic_array<uint32_t> signs = DecodeIntegers(signStream);
        const uint32_t perVertex = tangent ? 2 : 1;
        for (uint32_t v = 0; v < n; ++v)
        {
            float x = pairs[2 * v], y = pairs[2 * v + 1], z;
            // Rounding can put x and y just outside the unit circle, as with 0.8 and 0.61, where
            // this is -0.0121. The pair is then scaled back to length 1 and z is 0, instead of
            // taking the root of a negative number.
            const float s = 1.0f - x * x - y * y;
            if (s >= 0.0f)
                z = std::sqrt(s);
            else
            {
                const float length = std::sqrt(x * x + y * y);
                x /= length, y /= length, z = 0.0f;
            }
            const size_t signIndex = size_t(v) * perVertex;
            if (signIndex < signs.size() && signs[signIndex] == 0)
                z = -z;
            float values[4] = {x, y, z, 1.0f};
            // For tangents, w is always 1 or -1; a missing flag counts as -1.
            if (tangent)
                values[3] = signIndex + 1 < signs.size() && signs[signIndex + 1] != 0 ? 1.0f : -1.0f;
            std::memcpy(out + size_t(v) * stride(c), values, (tangent ? 4 : 3) * sizeof(float));
        }
    };
    if (!m_Normals.IsEmpty())
        unpackDirections(m_Normals, m_NormalSigns, kShaderChannelNormal, false);
    if (!m_Tangents.IsEmpty())
        unpackDirections(m_Tangents, m_TangentSigns, kShaderChannelTangent, true);

    if (!m_FloatColors.IsEmpty() && channel(kShaderChannelColor) != nullptr)
    {
        const dynamic_array<float> colors = DecodeFloats(m_FloatColors, 4 * n);
        uint8_t* out = channel(kShaderChannelColor);
        for (uint32_t v = 0; v < n; ++v)
        {
            const float* c = colors.data() + 4 * size_t(v);
            if (floatColors)
                std::memcpy(out + size_t(v) * stride(kShaderChannelColor), c, 4 * sizeof(float));
            else
            {
                const ColorRGBA32 bytes(ColorRGBAf(c[0], c[1], c[2], c[3]));
                std::memcpy(out + size_t(v) * stride(kShaderChannelColor), &bytes, 4);
            }
        }
        if (!floatColors)
            mesh.SwizzleColorsIfNeeded(true);
    }

    if (!weights.empty())
    {
        const dynamic_array<uint32_t> bones = DecodeIntegers(m_BoneIndices);
        dynamic_array<BoneInfluence>& skin = shared.skin;
        skin.clear();
        // Vertices the weights do not reach keep this empty influence.
        skin.resize_initialized(n, BoneInfluence{});
        uint32_t vertex = 0, sum = 0;
        size_t bone = 0;
        int slot = 0;
        for (uint32_t q : weights)
        {
            // SkinWalkFits has already followed the same steps, so the vertex and bone positions
            // stay inside their arrays.
            BoneInfluence& influence = skin[vertex];
            influence.weight[slot] = float(q) / 31.0f;
            influence.boneIndex[slot] = int32_t(bones[bone++]);
            sum += std::min<uint32_t>(q, 31);
            if (sum >= 31)
            {
                for (int j = slot + 1; j < 4; ++j)
                    influence.weight[j] = 0.0f, influence.boneIndex[j] = 0;
                ++vertex, slot = 0, sum = 0;
            }
            else if (slot == 2)
            {
                // The remainder makes the four weights sum to 1: after 10, 8 and 7 it is 6/31.
                influence.weight[3] = float(31 - sum) / 31.0f;
                influence.boneIndex[3] = int32_t(bones[bone++]);
                ++vertex, slot = 0, sum = 0;
            }
            else
                ++slot;
        }
    }
    mesh.SetChannelsDirty(mask, true);
    return true;
}

// ---- rotation curves

void CompressedAnimationCurve::Compress(const QuaternionCurve& curve)
{
    // Keys have to be in time order: each time is stored as an unsigned step from the one before,
    // and a negative step would wrap.
    const auto& keys = curve.curve.GetKeys();
    const uint32_t count = uint32_t(keys.size());
    // Starts at 0, so times are shifted only when some are negative; a curve beginning later keeps
    // its delay as the first step.
    float earliest = 0.0f;
    for (const auto& key : keys)
        earliest = std::min(earliest, key.time);
    dynamic_array<uint32_t> steps(kMemTempAlloc);
    int64_t previous = 0;
    for (const auto& key : keys)
    {
        // Hundredths of a second: keys at 0.5 and 0.75 give steps of 50 and 25.
        const int64_t q = orvex::platform::SaturatingCast<int64_t>((key.time - earliest) * 100.0f);
        steps.push_back(uint32_t(q - previous));
        previous = q;
    }
    PackUInt32s(m_Times, steps.data(), count);

    dynamic_array<Quaternionf> values(kMemTempAlloc);
    dynamic_array<float> slopes(kMemTempAlloc);
    bool inSlopesAreNumbers = true;
    for (const auto& key : keys)
    {
        values.push_back(key.value);
        const float in[4] = {key.inSlope.x, key.inSlope.y, key.inSlope.z, key.inSlope.w};
        for (float s : in)
        {
            inSlopesAreNumbers = inSlopesAreNumbers && !std::isnan(s);
            slopes.push_back(s);
        }
    }
    // In slopes of all keys come first. Out slopes follow only if some in slope is NaN, making 8
    // values per key instead of 4, and that count is how Decompress knows they are there.
    if (!inSlopesAreNumbers)
        for (const auto& key : keys)
        {
            const float out[4] = {key.outSlope.x, key.outSlope.y, key.outSlope.z, key.outSlope.w};
            slopes.insert(slopes.end(), out, out + 4);
        }
    PackQuaternions(m_Values, values.data(), count);
    PackFloats(m_Slopes, slopes.data(), int(slopes.size()), 0, 1, 6, false);
    m_PreInfinity = curve.curve.GetPreInfinity();
    m_PostInfinity = curve.curve.GetPostInfinity();
    m_Path = curve.path;
}

// Inconsistent streams leave the curve with no keys, while its path and infinity modes stay as
// they were.
bool CompressedAnimationCurve::Decompress(QuaternionCurve& curve) const
{
    const uint32_t count = m_Times.m_NumItems;
    // Rotations are checked against 4 bytes per key directly, because UnpackQuaternions reads
    // whole words whatever bit size the stream states.
    const bool consistent = m_Times.HoldsItsItems() && m_Slopes.HoldsItsItems() && m_Values.m_NumItems == count &&
                            uint64_t(m_Values.m_Data.size()) >= 4ull * count &&
                            (m_Slopes.m_NumItems == 4ull * count || m_Slopes.m_NumItems == 8ull * count);
    auto& keys = curve.curve.GetKeys();
    if (!consistent)
    {
        LogMessage("Corrupt compressed animation curve", 0, "", __LINE__, kLogModeError);
        keys.clear();
        curve.curve.InvalidateCache();
        return false;
    }
    keys.resize_initialized(count, KeyframeTpl<Quaternionf>());
    const dynamic_array<uint32_t> steps = DecodeIntegers(m_Times);
    dynamic_array<Quaternionf> values(kMemTempAlloc);
    values.resize_uninitialized(count);
    UnpackQuaternions(m_Values, values.data());
    const dynamic_array<float> slopes = DecodeFloats(m_Slopes, m_Slopes.m_NumItems);
    const bool withOut = m_Slopes.m_NumItems == 8ull * count;
    double time = 0.0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        sum += steps[i];
        // Computed from the integer total each time, so rounding errors do not add up over a long
        // curve.
        time = 0.01 * double(sum);
        auto& key = keys[i];
        key.time = float(time);
        key.value = values[i];
        const float* in = slopes.data() + 4 * size_t(i);
        // Out slopes start after the in slopes of all keys: with 3 keys, those of key 1 are values
        // 16 to 19. Without them the in slopes serve for both.
        const float* out = withOut ? slopes.data() + 4 * (size_t(count) + i) : in;
        key.inSlope = Quaternionf(in[0], in[1], in[2], in[3]);
        key.outSlope = Quaternionf(out[0], out[1], out[2], out[3]);
    }
    curve.curve.SetPreInfinity(m_PreInfinity);
    curve.curve.SetPostInfinity(m_PostInfinity);
    // The keys were written through a reference, so anything the curve cached from the old ones
    // has to be dropped.
    curve.curve.InvalidateCache();
    curve.path = m_Path;
    return true;
}
