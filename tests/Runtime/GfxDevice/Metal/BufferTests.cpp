/*
 * Exercises the Metal device's buffers, vertex declarations and object labels through the device
 * interface, then casts the returned handles to their Metal classes to inspect what lies behind
 * them. Buffer refills are judged by whether the underlying storage object stays the same, and
 * uploads and writes by the frame statistics. A buffer gets storage from an update, so contents,
 * mappings and labels are checked after one. The device comes from the MetalDeviceTest fixture,
 * and the tests delete the buffers they create.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;

namespace
{
// Gives a borrowed pointer for comparing identity and reading contents. An update may replace the
// storage, so it has to be fetched again after one.
const metal::Buffer* StorageOf(VertexBuffer* buffer)
{
    return static_cast<VertexBufferMetal*>(buffer)->GetStorage().get();
}
}

TEST_F(MetalDeviceTest, RefillsWriteInPlaceOnlyForUsagesOneAndTwoOfTheSameSize)
{
    VertexBuffer* buffer = Device().CreateVertexBuffer();
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(1u, Device().GetVertexBufferCount());
    const uint8_t a[32] = {1, 2, 3};
    const uint8_t b[32] = {9, 8, 7};
    struct Step
    {
        const char* name;
        int usage;
        const uint8_t* data;
        size_t bytes;
        // Compared with the step before, so the order of the table matters: moving a row changes
        // what it tests.
        bool sameStorage;
    };
    const Step steps[] = {
        {"first fill", 1, a, 16, false},
        {"usage 1 again, same size", 1, b, 16, true},
        {"usage 1 to 2", 2, a, 16, false},
        {"usage 2 again", 2, b, 16, true},
        {"no data, same size", 2, nullptr, 16, true},
        {"no data, another size", 2, nullptr, 32, false},
        {"usage 0", 0, a, 32, false},
        {"usage 0 again", 0, a, 32, false},
    };
    // Null at the start, so the first fill counts as new storage.
    const metal::Buffer* previous = nullptr;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Storage survives when data arrives with usage 1 or 2, unchanged usage and unchanged
        // size. A change from usage 1 to 2 replaces it even at 16 bytes, and usage 0 replaces it
        // on a repeated fill of 32.
        Device().UpdateVertexBuffer(buffer, step.usage, 5, step.bytes, step.data);
        const metal::Buffer* storage = StorageOf(buffer);
        ASSERT_NE(nullptr, storage);
        EXPECT_EQ(step.sameStorage, storage == previous);
        EXPECT_EQ(step.bytes, buffer->GetBufferSize());
        EXPECT_EQ(step.usage, buffer->GetUsage());
        EXPECT_EQ(5, static_cast<VertexBufferMetal*>(buffer)->GetMode());
        if (step.data != nullptr)
        {
            // Three bytes are enough to tell the sources apart: 1, 2, 3 against 9, 8, 7.
            EXPECT_EQ(0, std::memcmp(step.data, const_cast<metal::Buffer*>(storage)->GetContents(), 3));
        }
        previous = storage;
    }
    // "no data, same size" left the contents of "usage 2 again".
    Device().UpdateVertexBuffer(buffer, 2, 5, 16, b);
    // A null refill of the same size must not clear the buffer, so the 9 from b is still there.
    Device().UpdateVertexBuffer(buffer, 2, 5, 16, nullptr);
    EXPECT_EQ(9, const_cast<metal::Buffer*>(StorageOf(buffer))->GetContents()[0]);
    Device().DeleteVertexBuffer(buffer);
    EXPECT_EQ(0u, Device().GetVertexBufferCount());
}

TEST_F(MetalDeviceTest, BufferOperationsCountTheirUploadsAndWrites)
{
    VertexBuffer* vertices = Device().CreateVertexBuffer();
    IndexBuffer* indices = Device().CreateIndexBuffer();
    GfxDeviceStats& stats = Device().GetFrameStats();
    // Clears whatever was counted before, so the numbers below come from this test's own calls.
    // The reference stays live and shows later updates without being fetched again.
    stats.ResetCounters();
    const uint8_t data[64] = {};
    Device().UpdateVertexBuffer(vertices, 0, 0, 64, nullptr);
    EXPECT_EQ(0, stats.vertexBufferUploads) << "no data, no upload";
    Device().UpdateVertexBuffer(vertices, 1, 0, 64, data);
    EXPECT_EQ(1, stats.vertexBufferUploads);
    EXPECT_EQ(64, stats.vertexBufferUploadBytes);
    // Maps 8 bytes from offset 16, so mapped[0] is byte 16 of the storage, where the 42 is looked
    // up below.
    uint8_t* mapped = static_cast<uint8_t*>(Device().BeginVertexBufferWrite(vertices, 16, 8));
    ASSERT_NE(nullptr, mapped);
    mapped[0] = 42;
    Device().EndVertexBufferWrite(vertices, 8);
    EXPECT_EQ(42, static_cast<VertexBufferMetal*>(vertices)->GetStorage()->GetContents()[16]) << "shared memory";
    EXPECT_EQ(1, stats.bufferWrites);
    EXPECT_EQ(64, stats.bufferWriteBytes) << "the buffer's size, whatever was mapped";
    // The storage ends at byte 64, so offset 64 leaves no room even for one byte.
    EXPECT_EQ(nullptr, Device().BeginVertexBufferWrite(vertices, 64, 1)) << "past the storage";

    Device().UpdateIndexBuffer(indices, 0, 0, 12, data);
    Device().UpdateIndexBuffer(indices, 0, 0, 12, nullptr);
    EXPECT_NE(nullptr, Device().BeginIndexBufferWrite(indices, 0, 12));
    EXPECT_EQ(3, stats.bufferWrites) << "the refused mapping counts nothing";
    // The vertex mapping adds 64 and the index buffer adds 12 twice, 88 bytes over three writes.
    EXPECT_EQ(64 + 12 + 12, stats.bufferWriteBytes);
    EXPECT_EQ(1, stats.vertexBufferUploads) << "index fills count as writes";
    Device().DeleteVertexBuffer(vertices);
    Device().DeleteIndexBuffer(indices);
}

TEST_F(MetalDeviceTest, EveryDistinctChannelLayoutHasItsOwnVerbatimDeclaration)
{
    ChannelInfo layout[kVertexChannelCount] = {};
    layout[0] = {0, 0, 0, 3};
    layout[3] = {0, 12, 0, 2};
    ChannelInfo other[kVertexChannelCount];
    // A whole-array copy also makes any padding equal, which the memcmp checks at the end rely on.
    std::memcpy(other, layout, sizeof(layout));
    // Moving one channel from offset 12 to 16 is the sole difference, and it must be enough for a
    // separate declaration.
    other[3].offset = 16;
    VertexDeclaration* first = Device().GetVertexDeclaration(layout);
    VertexDeclaration* second = Device().GetVertexDeclaration(other);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    // Asking again with the same layout returns the same pointer, even after another declaration
    // was made in between.
    EXPECT_EQ(first, Device().GetVertexDeclaration(layout));
    EXPECT_EQ(0, std::memcmp(layout, static_cast<VertexDeclarationMetal*>(first)->channels, sizeof(layout)));
    EXPECT_EQ(0, std::memcmp(other, static_cast<VertexDeclarationMetal*>(second)->channels, sizeof(other)));
}

TEST_F(MetalDeviceTest, LabelsNameTheMetalObjectsBehindBuffersAndSurfaces)
{
    VertexBuffer* vertices = Device().CreateVertexBuffer();
    IndexBuffer* indices = Device().CreateIndexBuffer();
    // There is no storage to label yet, and the call has to cope with that.
    Device().SetVertexBufferName(vertices, "before any storage");
    Device().UpdateVertexBuffer(vertices, 1, 0, 16, nullptr);
    Device().UpdateIndexBuffer(indices, 1, 0, 12, nullptr);
    Device().SetVertexBufferName(vertices, "Vertices");
    Device().SetIndexBufferName(indices, "Indices");
    EXPECT_EQ("Vertices", static_cast<VertexBufferMetal*>(vertices)->GetStorage()->GetLabel());
    EXPECT_EQ("Indices", static_cast<IndexBufferMetal*>(indices)->GetStorage()->GetLabel());

    RenderSurfaceBase* color = Color(4, 4);
    // Neither this surface, with depth format 0, nor the placeholder below has a texture, so
    // naming them must do nothing rather than reach through null.
    RenderSurfaceBase* noDepth = Depth(4, 4, 0);
    RenderSurfaceBase* placeholder =
        Device().CreateRenderColorSurface(NewID(), 4, 4, 1, 1, kTexDim2D, 0, RenderSurfaceBase::kFlagPlaceholder);
    Device().SetRenderSurfaceName(color, "Target");
    Device().SetRenderSurfaceName(noDepth, "No depth");
    Device().SetRenderSurfaceName(placeholder, "Nothing");
    EXPECT_EQ("Target", TextureOf(color)->GetLabel());
    EXPECT_EQ(nullptr, TextureOf(noDepth));
    EXPECT_EQ(nullptr, TextureOf(placeholder));
    // Depth format 2 brings a second texture beside the main one, which makes it possible to see
    // which of them gets the name.
    RenderSurfaceBase* depth = Depth(4, 4, 2);
    Device().SetRenderSurfaceName(depth, "Depth");
    EXPECT_EQ("Depth", TextureOf(depth)->GetLabel());
    EXPECT_EQ("", static_cast<RenderSurfaceMetal*>(depth)->secondTexture->GetLabel()) << "the main texture only";
    Device().DeleteVertexBuffer(vertices);
    Device().DeleteIndexBuffer(indices);
}
