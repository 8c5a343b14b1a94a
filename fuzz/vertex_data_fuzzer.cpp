// Vertex data from untrusted bytes: byte 0 picks the reader (native, swapped,
// or converting along the vertex data's own tree); the rest is the stored
// record. Whatever is accepted is then walked: every channel of every vertex
// read, the bytes swapped, copied and converted to floats.
#include <cstddef>
#include <cstdint>

#include "Runtime/Meshes/VertexData.h"
#include "fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzEngine();
    dynamic_array<uint8_t> bytes;
    bytes.assign(data + 1, data + size);
    VertexData vertices;
    const orvex::test::Reader reader = orvex::test::kAllReaders[data[0] % 3];
    const TypeTree tree = orvex::test::ValueTypeTree(vertices);
    orvex::test::ReadValueBytes(vertices, bytes, tree, reader);

    // An accepted layout lies inside the data it came with.
    uint32_t sum = 0;
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        const uint8_t* p = vertices.GetChannelDataPtr(c);
        if (p == nullptr)
            continue;
        const ChannelInfo& info = vertices.GetChannel(c);
        const size_t bytesPerVertex = GetChannelFormatSize(info.format) * info.dimension;
        const size_t stride = vertices.GetChannelStride(c);
        for (uint32_t i = 0; i < vertices.GetVertexCount(); ++i)
            for (size_t k = 0; k < bytesPerVertex; ++k)
                sum += p[i * stride + k];
    }
    vertices.SwapEndianness();
    VertexData copy(vertices, vertices.GetChannelMask());
    ChannelFormats floats;
    for (ChannelFormat& format : floats)
        format = ChannelFormat{kChannelFormatFloat, 4};
    StreamMasks masks;
    copy.GetStreamMasks(masks);
    copy.Resize(copy.GetVertexCount(), copy.GetChannelMask(), 0, masks, floats);
    (void)sum;
    return 0;
}
