#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"

class IndexBuffer;
class VertexBuffer;

// The dynamic buffer pair over a device's own vertex and index buffers.
// Usage modes 1 and 4 size each buffer exactly to each chunk; mode 2 uses
// them as rings: chunks of a frame follow each other until one no longer
// fits, and the buffer is then discarded and written from the start. A
// buffer too small in ring mode grows to the next power of two. Quads on a
// device without native quads are drawn as triangles (six indices per quad).
class GenericDynamicVBO : public DynamicVBO
{
public:
    GenericDynamicVBO(GfxDevice& device, int usageMode, uint32_t vertexBytes, uint32_t indexBytes);
    ~GenericDynamicVBO() override;
    GenericDynamicVBO(const GenericDynamicVBO&) = delete;
    GenericDynamicVBO& operator=(const GenericDynamicVBO&) = delete;

    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                      void** outVertices, void** outIndices) override;
    void CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten) override;
    void DrawLastChunk(const ChannelAssignments& channels, VertexDeclaration* declaration) override;

    VertexBuffer* GetVertexBuffer() const { return m_VertexBuffer; }
    IndexBuffer* GetIndexBuffer() const { return m_IndexBuffer; }

private:
    bool EnsureVertexCapacity(uint32_t bytes);
    bool EnsureIndexCapacity(uint32_t bytes);
    // Ring mode: the offset a write of bytes starts at (aligned); true when
    // it would reach the end, the offset then 0 (the caller discards).
    static bool RingOffset(uint32_t& offset, uint32_t bytes, uint32_t alignment, size_t capacity);
    bool WriteQuadIndices(uint32_t quadCount);

    GfxDevice& m_Device;
    int m_UsageMode;
    VertexBuffer* m_VertexBuffer;
    IndexBuffer* m_IndexBuffer;
    uint32_t m_VertexWriteOffset = 0;
    uint32_t m_VertexChunkStart = 0;
    uint32_t m_IndexWriteOffset = 0;
    uint32_t m_IndexChunkStart = 0;
    uint32_t m_Stride = 0;
    uint32_t m_VertexCount = 0;
    uint32_t m_IndexCount = 0;
    uint32_t m_ReservedVertices = 0;  // of the reserved chunk: commits are clamped to them
    uint32_t m_ReservedIndices = 0;
    int32_t m_Topology = -1;
    bool m_HasIndices = false;
    bool m_Locked = false;
    bool m_QuadScratchInUse = false;
    std::vector<uint16_t> m_QuadScratch;
};

// The factory the player registers with the devices (SetDynamicVBOFactory).
DynamicVBO* CreateGenericDynamicVBO(GfxDevice& device, int usageMode, uint32_t vertexBytes, uint32_t indexBytes);
