/*
 * Stands in for a graphics device so that engine code can fill buffers and issue draws without a
 * GPU. Buffer updates and mapped writes both end in a byte vector held by the buffer object, and
 * draws only add to a counter.
 */
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"

namespace orvex::bench
{
// The null device with its vertex and index buffers in memory (the null
// device has none) and its draws counted: what is measured is the engine's
// side, up to the draw.
class MemoryBufferDevice : public GfxDeviceNull
{
public:
    struct VBuffer : VertexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    struct IBuffer : IndexBuffer
    {
        std::vector<uint8_t> bytes;
    };
    // Called here because virtual calls made from a base destructor no longer reach this class's
    // Delete overrides.
    ~MemoryBufferDevice() override { ReleaseAuxiliaryBuffers(); }
    VertexBuffer* CreateVertexBuffer() override { return new VBuffer(); }
    IndexBuffer* CreateIndexBuffer() override { return new IBuffer(); }
    template<class B>
    static void Resize(B* buffer, size_t bytes, const void* data)
    {
        buffer->bytes.resize(bytes);
        // Null data only sizes the buffer: bytes already there stay and added ones are zero.
        if (data != nullptr)
            std::memcpy(buffer->bytes.data(), data, bytes);
        buffer->SetBufferSize(bytes);
    }
    void UpdateVertexBuffer(VertexBuffer* b, int, int, size_t bytes, const void* data) override
    {
        Resize(static_cast<VBuffer*>(b), bytes, data);
    }
    void UpdateIndexBuffer(IndexBuffer* b, int, int, size_t bytes, const void* data) override
    {
        Resize(static_cast<IBuffer*>(b), bytes, data);
    }
    void* BeginVertexBufferWrite(VertexBuffer* b, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& m = static_cast<VBuffer*>(b)->bytes;
        // Null when the range runs past the end: in 64 bytes, offset 48 takes 16 bytes but not 17.
        // The pointer goes straight into the storage and holds until the next resize, which may
        // move it.
        return offset + bytes <= m.size() ? m.data() + offset : nullptr;
    }
    void* BeginIndexBufferWrite(IndexBuffer* b, size_t offset, size_t bytes) override
    {
        std::vector<uint8_t>& m = static_cast<IBuffer*>(b)->bytes;
        return offset + bytes <= m.size() ? m.data() + offset : nullptr;
    }
    // Nothing to copy back, as the writes went directly into the vector.
    void EndVertexBufferWrite(VertexBuffer*, size_t) override {}
    void EndIndexBufferWrite(IndexBuffer*, size_t) override {}
    // Deleted as the type it was created with, so that its vector is freed too.
    void DeleteVertexBuffer(VertexBuffer* b) override { delete static_cast<VBuffer*>(b); }
    void DeleteIndexBuffer(IndexBuffer* b) override { delete static_cast<IBuffer*>(b); }
    void DrawBuffers(IndexBuffer*, const VertexStreamSource* streams, int, const MeshDrawRange* ranges, int,
                     VertexDeclaration*, const ChannelAssignments&) override
    {
        // Counts the first range only, so a draw must bring at least one range and one stream.
        drawn += ranges[0].vertexCount + ranges[0].indexCount;
        // Makes the stream's buffer pointer count as used, so the work that led to it is not
        // optimized away.
        benchmark::DoNotOptimize(streams[0].buffer);
    }
    uint64_t drawn = 0;
};

}
