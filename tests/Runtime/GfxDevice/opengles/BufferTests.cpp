/*
 * Checks how vertex and index buffers get their storage from a pool of data buffers on an OpenGL
 * ES context. An update takes a data buffer that suits its size and usage, and a recorded draw
 * keeps that buffer from being reused until enough frames have passed. Frames pass only when the
 * pool is told to advance, so the tests control the ages exactly. The pool and the graphics
 * capabilities outlive a single test, so what a test takes or changes is given back at its end.
 */
#include <set>

#include "GLESDeviceFixture.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"

using namespace orvex::test;

namespace
{
class GLESBuffers : public GLESDeviceTest
{
protected:
    static BufferPoolGLES& Pool() { return BufferPoolGLES::Get(); }
    // The buffer's bytes, read through a mapping (OpenGL ES 3).
    static std::vector<uint8_t> ReadBack(const DataBufferGLES& buffer)
    {
        std::vector<uint8_t> bytes(buffer.GetSize());
        // The copy-read target leaves the vertex and index bindings that draws depend on
        // untouched.
        glBindBuffer(GL_COPY_READ_BUFFER, buffer.GetName());
        const void* mapped = glMapBufferRange(GL_COPY_READ_BUFFER, 0, GLsizeiptr(bytes.size()), GL_MAP_READ_BIT);
        // If mapping fails the bytes stay zero, and a comparison with nonzero data then fails
        // instead of crashing.
        if (mapped != nullptr)
            std::memcpy(bytes.data(), mapped, bytes.size());
        glUnmapBuffer(GL_COPY_READ_BUFFER);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return bytes;
    }
};

TEST_F(GLESBuffers, ABufferDrawnEveryFrameRotatesThroughFourDataBuffers)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    VertexBuffer* vertices = device->CreateVertexBuffer();
    auto& buffer = *static_cast<VertexBufferGLES*>(vertices);
    std::vector<uint8_t> data(256, 7);
    std::set<DataBufferGLES*> used;
    for (int frame = 0; frame < 16; ++frame)
    {
        device->UpdateVertexBuffer(vertices, 1, 0, data.size(), data.data());
        ASSERT_NE(nullptr, buffer.GetDataBuffer());
        used.insert(buffer.GetDataBuffer());
        // Marks the data buffer as drawn in the current frame, which makes the next update take
        // another one. It has to come before AdvanceFrame so that the draw counts for its own
        // frame.
        buffer.GetDataBuffer()->RecordRender();
        Pool().AdvanceFrame();
    }
    EXPECT_EQ(4u, used.size());
    EXPECT_EQ(kDataBufferDynamicVertices, buffer.GetDataBuffer()->GetUsage());
    EXPECT_EQ(256u, vertices->GetBufferSize());
    device->DeleteVertexBuffer(vertices);
}

TEST_F(GLESBuffers, ThePoolReusesSizesBelowTwiceTheRequestAndSweepsLargeBuffersSoon)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    // Buckets of their own: nothing else in the process uses these usages.
    DataBufferGLES* small = Pool().AcquireBuffer(1500, kDataBufferUnused);
    DataBufferGLES* large = Pool().AcquireBuffer(2500, kDataBufferUnused);
    small->Release();
    large->Release();
    // A request for 1000 accepts sizes below 2000, so the free 1500-byte buffer fits and the
    // 2500-byte one does not.
    EXPECT_EQ(small, Pool().AcquireBuffer(1000, kDataBufferUnused));
    DataBufferGLES* alone = Pool().AcquireBuffer(2000, kDataBufferComputeCounter);
    alone->Release();
    // The bound is exclusive: 2000 is exactly twice 1000, so the free buffer is passed over and a
    // new one of the exact size is made.
    DataBufferGLES* made = Pool().AcquireBuffer(1000, kDataBufferComputeCounter);
    EXPECT_NE(alone, made);
    EXPECT_EQ(1000u, made->GetSize());
    small->Release();
    made->Release();

    // 600000 bytes: the first sweep at least 9 frames after its last draw.
    DataBufferGLES* huge = Pool().AcquireBuffer(600000, kDataBufferCompute);
    huge->EnsureAllocated(600000);
    huge->RecordRender();
    // Read before the release and before any advance, so the ages below count from the frame of
    // the draw.
    const uint32_t drawn = Pool().GetFrameCount();
    huge->Release();
    EXPECT_EQ(0u, Pool().GetFreeCount(kDataBufferCompute)) << "in flight: pending";
    uint32_t gone = 0;
    while (gone == 0 && Pool().GetFrameCount() < drawn + 40)
    {
        Pool().AdvanceFrame();
        // The free count is also zero while the buffer is still pending, so zero is taken to mean
        // swept only from 4 frames after the draw.
        if (Pool().GetFreeCount(kDataBufferCompute) == 0 && Pool().GetFrameCount() - drawn >= 4)
            gone = Pool().GetFrameCount();
    }
    ASSERT_NE(0u, gone);
    // Sweeps fall on multiples of 10. Drawn in frame 3, the buffer is 7 frames old at frame 10 and
    // stays, then goes at frame 20, 17 frames after the draw. The wait is therefore between 9 and
    // 18 frames.
    EXPECT_EQ(0u, gone % 10);
    EXPECT_GE(gone - drawn, 9u);
    EXPECT_LT(gone - drawn, 19u);
}

TEST_F(GLESBuffers, WritesMapOrGoThroughTheCopyAndModesPickTheUsage)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    IndexBuffer* indices = device->CreateIndexBuffer();
    auto& buffer = *static_cast<IndexBufferGLES*>(indices);
    std::vector<uint8_t> zeros(128, 0);
    device->UpdateIndexBuffer(indices, 0, 0, zeros.size(), zeros.data());
    DataBufferGLES* staticData = buffer.GetDataBuffer();
    EXPECT_EQ(kDataBufferStaticIndices, staticData->GetUsage());
    // Changing the mode from 0 to 1 moves the contents to a data buffer of the dynamic usage,
    // though the size is the same.
    device->UpdateIndexBuffer(indices, 1, 5, zeros.size(), zeros.data());
    EXPECT_EQ(kDataBufferDynamicIndices, buffer.GetDataBuffer()->GetUsage());
    EXPECT_EQ(5, buffer.GetModeExtra());

    // A mapped write of the whole stored size (size 0).
    auto* mapped = static_cast<uint8_t*>(device->BeginIndexBufferWrite(indices, 0, 0));
    ASSERT_NE(nullptr, mapped);
    std::memset(mapped, 3, 128);
    device->EndIndexBufferWrite(indices, 128);
    EXPECT_EQ(std::vector<uint8_t>(128, 3), ReadBack(*buffer.GetDataBuffer()));

    // Without mapping: exactly the 32 bytes written at offset 64.
    GetGraphicsCaps().gles.hasMapBufferRange = false;
    auto* copy = static_cast<uint8_t*>(device->BeginIndexBufferWrite(indices, 64, 32));
    ASSERT_NE(nullptr, copy);
    std::memset(copy, 9, 32);
    device->EndIndexBufferWrite(indices, 32);
    std::vector<uint8_t> expected(128, 3);
    // Bytes 64 to 95 change to 9. The 3s around them come from the mapped write before, so a path
    // that uploaded more than the written range with other contents would show here.
    std::fill(expected.begin() + 64, expected.begin() + 96, 9);
    // ReadBack calls OpenGL directly, so the cleared capability does not stop it from mapping.
    EXPECT_EQ(expected, ReadBack(*buffer.GetDataBuffer()));
    // 100 + 64 is 164, more than the 128 bytes stored.
    EXPECT_EQ(nullptr, device->BeginIndexBufferWrite(indices, 100, 64)) << "past the stored size";
    GetGraphicsCaps().gles.hasMapBufferRange = true;
    device->DeleteIndexBuffer(indices);
}

TEST_F(GLESBuffers, AnUnknownUsageIsReportedAndDynamic)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    LogCapture log;
    DataBufferGLES* odd = Pool().AcquireBuffer(64, 9);
    EXPECT_EQ(1u, log.CountContaining("ERROR: Invalid DataBufferGLES usage: 9"));
    EXPECT_EQ(static_cast<GLenum>(GL_DYNAMIC_DRAW), odd->GetGLUsage());
    odd->Release();
}

TEST_F(GLESBuffers, BuffersOfAContextGoneAreNeverUsedAgain)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    VertexBuffer* vertices = device->CreateVertexBuffer();
    auto& buffer = *static_cast<VertexBufferGLES*>(vertices);
    std::vector<uint8_t> data(64, 1);
    device->UpdateVertexBuffer(vertices, 0, 0, data.size(), data.data());
    DataBufferGLES* before = buffer.GetDataBuffer();
    ASSERT_NE(0u, before->GetName());
    // The vertex buffer still refers to its data buffer, so the object remains and can be asked
    // whether it is stale; only its OpenGL name is no longer usable.
    Pool().FreeAll();
    EXPECT_TRUE(before->IsStale());
    // Size and mode are the same as before, so staleness is the reason a different data buffer is
    // needed.
    device->UpdateVertexBuffer(vertices, 0, 0, data.size(), data.data());
    EXPECT_FALSE(buffer.GetDataBuffer()->IsStale());
    EXPECT_TRUE(glIsBuffer(buffer.GetDataBuffer()->GetName()));
    device->DeleteVertexBuffer(vertices);
}
}
