/*
 * Drives GenericDynamicVBO against a device that records its calls, and checks buffer sizes, draw
 * ranges and expanded indices from that record. A chunk goes through ReserveChunk, a fill through
 * the returned pointers, CommitChunk and then DrawLastChunk. The constructor's second argument
 * picks the mode: with 1 the buffer is sized to each chunk, with 2 it is a ring in which chunks
 * follow one another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/GenericDynamicVBO.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
using orvex::test::RecordingGfxDevice;

class GenericDynamicVBOTest : public ::testing::Test
{
protected:
    // The quads test changes the global caps, so they are reset after each test and no result
    // depends on the order of the tests.
    void TearDown() override { ResetGraphicsCaps(); }

    // Reserves, fills with the vertex numbers and commits a chunk.
    static bool Write(GenericDynamicVBO& vbo, uint32_t stride, uint32_t vertices, uint32_t indices, int32_t topology)
    {
        void* v = nullptr;
        void* i = nullptr;
        // Without indices a null is passed for the index pointer and i stays null; the loop below
        // then runs zero times and never touches it.
        if (!vbo.ReserveChunk(stride, vertices, indices, topology, &v, indices != 0 ? &i : nullptr))
            return false;
        std::memset(v, 0xAB, size_t(stride) * vertices);
        for (uint32_t k = 0; k < indices; ++k)
            static_cast<uint16_t*>(i)[k] = static_cast<uint16_t>(k);
        vbo.CommitChunk(vertices, indices);
        return true;
    }
    RecordingGfxDevice device;
    ChannelAssignments channels;
};

TEST_F(GenericDynamicVBOTest, ExactModeSizesTheBufferToEachChunk)
{
    GenericDynamicVBO vbo(device, 1, 0, 0);
    ASSERT_TRUE(Write(vbo, 16, 256, 0, kPrimitiveTriangles));
    EXPECT_EQ(4096u, vbo.GetVertexBuffer()->GetBufferSize());
    ASSERT_TRUE(Write(vbo, 20, 5, 0, kPrimitiveTriangles));
    // 5 vertices of 20 bytes: the buffer also shrinks, from 4096 bytes to 100.
    EXPECT_EQ(100u, vbo.GetVertexBuffer()->GetBufferSize());
    EXPECT_EQ(100u, device.vertexBufferSizes.back());
    vbo.DrawLastChunk(channels, nullptr);
    ASSERT_EQ(1u, device.draws.size());
    EXPECT_EQ(0u, device.draws[0].range.firstVertex);
    EXPECT_EQ(5u, device.draws[0].range.vertexCount);
    EXPECT_EQ(20u, device.draws[0].stride);
}

TEST_F(GenericDynamicVBOTest, RingModeWritesOnAtTheNextStrideAndStartsOverAtTheEnd)
{
    GenericDynamicVBO vbo(device, 2, 4u << 20, 1024);
    const size_t respecified = device.vertexBufferSizes.size();
    ASSERT_TRUE(Write(vbo, 12, 100, 0, kPrimitiveTriangles));  // bytes 0 to 1199
    ASSERT_TRUE(Write(vbo, 16, 10, 0, kPrimitiveTriangles));   // from 1200, a multiple of 16
    vbo.DrawLastChunk(channels, nullptr);
    // Byte 1200 is vertex 75 at a stride of 16: the first vertex counts in strides of the chunk
    // drawn, not of the one before it.
    EXPECT_EQ(1200u / 16, device.draws.back().range.firstVertex);
    EXPECT_EQ(size_t(4u << 20), vbo.GetVertexBuffer()->GetBufferSize());
    EXPECT_EQ(respecified, device.vertexBufferSizes.size()) << "kept the buffer";

    // A chunk that would end exactly at the end discards and starts at 0.
    const uint32_t left = (4u << 20) - 1360;
    // The ring is filled up to 1200 + 160 = 1360 bytes. The remaining 4192944 bytes are exactly
    // 262059 vertices of 16 bytes.
    ASSERT_TRUE(Write(vbo, 16, left / 16, 0, kPrimitiveTriangles));
    vbo.DrawLastChunk(channels, nullptr);
    EXPECT_EQ(0u, device.draws.back().range.firstVertex);
    EXPECT_EQ(respecified + 1, device.vertexBufferSizes.size());

    // Too big for the ring: grows to the next power of two.
    ASSERT_TRUE(Write(vbo, 4, 3u << 20, 0, kPrimitiveTriangles));
    // 3 Mi vertices of 4 bytes need 12 MiB, which rounds up to 16 MiB.
    EXPECT_EQ(size_t(16u << 20), vbo.GetVertexBuffer()->GetBufferSize());
}

TEST_F(GenericDynamicVBOTest, QuadsWithoutNativeQuadsAreDrawnAsTriangles)
{
    GetGraphicsCaps().hasNativeQuads = false;
    GenericDynamicVBO vbo(device, 1, 0, 0);
    ASSERT_TRUE(Write(vbo, 12, 8, 0, kPrimitiveQuads));
    vbo.DrawLastChunk(channels, nullptr);
    ASSERT_EQ(1u, device.draws.size());
    EXPECT_EQ(kPrimitiveTriangles, device.draws[0].range.topology);
    // Eight vertices make two quads; a quad a, b, c, d becomes the triangles a, b, c and a, c, d.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), device.draws[0].indices);

    // Indexed quads keep their own indices, two triangles each.
    void* v = nullptr;
    void* i = nullptr;
    ASSERT_TRUE(vbo.ReserveChunk(12, 6, 4, kPrimitiveQuads, &v, &i));
    const uint16_t quad[] = {5, 3, 1, 0};
    std::memcpy(i, quad, sizeof(quad));
    vbo.CommitChunk(6, 4);
    vbo.DrawLastChunk(channels, nullptr);
    EXPECT_EQ((std::vector<uint16_t>{5, 3, 1, 5, 1, 0}), device.draws.back().indices);
}

TEST_F(GenericDynamicVBOTest, ChunksTheBuffersCannotSupplyAreRefused)
{
    GenericDynamicVBO vbo(device, 1, 64, 0);
    // Counted after the constructor, so that its own device calls do not enter the comparison.
    const size_t calls = device.log.size();
    void* v = nullptr;
    EXPECT_FALSE(vbo.ReserveChunk(12, 0, 0, kPrimitiveTriangles, &v, nullptr));
    EXPECT_EQ(calls, device.log.size()) << "no vertices: the buffers are untouched";
    EXPECT_EQ(64u, vbo.GetVertexBuffer()->GetBufferSize());
    // The product is 2^32 bytes, which in 32 bits would wrap to 0 and pass for a tiny chunk.
    EXPECT_FALSE(vbo.ReserveChunk(0x10000, 0x10000, 0, kPrimitiveTriangles, &v, nullptr)) << "past 2 GiB";
    vbo.DrawLastChunk(channels, nullptr);
    EXPECT_TRUE(device.draws.empty()) << "nothing committed";

    // A device without buffers cannot supply any chunk.
    class NoBuffers : public RecordingGfxDevice
    {
    public:
        VertexBuffer* CreateVertexBuffer() override { return nullptr; }
    } bare;
    GenericDynamicVBO none(bare, 1, 0, 0);
    EXPECT_FALSE(none.ReserveChunk(12, 3, 0, kPrimitiveTriangles, &v, nullptr));
}

TEST_F(GenericDynamicVBOTest, CommitsAboveTheReservedCountsAreClamped)
{
    GenericDynamicVBO vbo(device, 2, 4096, 1024);
    void* v = nullptr;
    void* i = nullptr;
    ASSERT_TRUE(vbo.ReserveChunk(16, 4, 6, kPrimitiveTriangles, &v, &i));
    // The fills keep to what was reserved, 4 vertices of 16 bytes and 6 indices of 2 bytes,
    // although the commit claims more.
    std::memset(v, 0, 64);
    std::memset(i, 0, 12);
    vbo.CommitChunk(400, 600);
    vbo.DrawLastChunk(channels, nullptr);
    ASSERT_EQ(1u, device.draws.size());
    EXPECT_EQ(6u, device.draws[0].range.indexCount);
    // The next chunk follows the four vertices written, not four hundred.
    ASSERT_TRUE(vbo.ReserveChunk(16, 4, 0, kPrimitiveTriangles, &v, nullptr));
    std::memset(v, 0, 64);
    vbo.CommitChunk(4, 0);
    vbo.DrawLastChunk(channels, nullptr);
    // The first chunk took 64 bytes, so the next one starts at vertex 64 / 16 = 4.
    EXPECT_EQ(4u, device.draws.back().range.firstVertex);
}
}
