/*
 * Streams short-lived geometry through one vertex and one index buffer. The order is ReserveChunk,
 * fill the returned memory, CommitChunk, then DrawLastChunk, which uses the offsets and counts the
 * commit recorded. Usage mode 2 appends chunks one after another and wraps to the start, while
 * other modes write each chunk at offset 0. Where the device lacks native quads, the commit turns
 * quads into indexed triangles.
 */
#include "Runtime/Meshes/GenericDynamicVBO.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
uint32_t NextPowerOfTwo(uint32_t value)
{
    // Gives 8192 for 5000 and 1 for 0. The loop stops at the top bit, since another shift would
    // give 0 and never end; larger values are returned unchanged.
    uint32_t power = 1;
    while (power < value && power != 0x80000000u)
        power <<= 1;
    return power < value ? value : power;
}

// In these modes a buffer is resized whenever its size differs from the request, even to shrink
// it; in the others it only grows.
bool IsExactMode(int usageMode)
{
    return usageMode == 1 || usageMode == 4;
}
}

DynamicVBO* CreateGenericDynamicVBO(GfxDevice& device, int usageMode, uint32_t vertexBytes, uint32_t indexBytes)
{
    return ORVEX_NEW(GenericDynamicVBO, kMemGfxDevice)(device, usageMode, vertexBytes, indexBytes);
}

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, int usageMode, uint32_t vertexBytes, uint32_t indexBytes)
    : m_Device(device), m_UsageMode(usageMode)
{
    // The device is kept by reference and used again in the destructor, so it must outlive this
    // object.
    m_IndexBuffer = device.CreateIndexBuffer();
    EnsureIndexCapacity(indexBytes);
    m_VertexBuffer = device.CreateVertexBuffer();
    EnsureVertexCapacity(vertexBytes);
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    if (m_VertexBuffer != nullptr)
        m_Device.DeleteVertexBuffer(m_VertexBuffer);
    if (m_IndexBuffer != nullptr)
        m_Device.DeleteIndexBuffer(m_IndexBuffer);
}

bool GenericDynamicVBO::EnsureVertexCapacity(uint32_t bytes)
{
    if (m_VertexBuffer == nullptr)
        return bytes == 0;
    const size_t size = m_VertexBuffer->GetBufferSize();
    // For a 2048-byte buffer and a request of 3000, the exact modes make it 3000 and the others
    // 4096.
    if (IsExactMode(m_UsageMode) ? size != bytes : size < bytes)
    {
        const uint32_t newSize = IsExactMode(m_UsageMode) ? bytes : NextPowerOfTwo(bytes);
        m_Device.UpdateVertexBuffer(m_VertexBuffer, m_UsageMode, 1, newSize, nullptr);
    }
    // The size is read again, so a resize that did not take effect is reported as failure.
    return m_VertexBuffer->GetBufferSize() >= bytes;
}

bool GenericDynamicVBO::EnsureIndexCapacity(uint32_t bytes)
{
    // Without a buffer, only a request for no index bytes succeeds, so chunks without indices can
    // still go on.
    if (m_IndexBuffer == nullptr)
        return bytes == 0;
    const size_t size = m_IndexBuffer->GetBufferSize();
    if (IsExactMode(m_UsageMode) ? size != bytes : size < bytes)
    {
        const uint32_t newSize = IsExactMode(m_UsageMode) ? bytes : NextPowerOfTwo(bytes);
        m_Device.UpdateIndexBuffer(m_IndexBuffer, m_UsageMode, 1, newSize, nullptr);
    }
    return m_IndexBuffer->GetBufferSize() >= bytes;
}

// Moves offset to the next aligned position with room for bytes, or to 0, returning true, when the
// chunk would reach the end. With capacity 256, offset 100 and alignment 24, 60 bytes go to 120;
// 136 bytes would end exactly at 256, which already wraps.
bool GenericDynamicVBO::RingOffset(uint32_t& offset, uint32_t bytes, uint32_t alignment, size_t capacity)
{
    uint64_t aligned = offset;
    if (alignment > 1)
        aligned = (aligned + alignment - 1) / alignment * alignment;
    if (aligned + bytes >= capacity)
    {
        offset = 0;
        return true;
    }
    offset = static_cast<uint32_t>(aligned);
    return false;
}

bool GenericDynamicVBO::ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                                     void** outVertices, void** outIndices)
{
    if (vertexCount == 0 || stride == 0)
        return false;
    // Multiplied in 64 bits so that oversized requests are caught here instead of wrapping to a
    // small size. Indices are 16-bit, hence the 2.
    const uint64_t vertexBytes64 = static_cast<uint64_t>(stride) * vertexCount;
    const uint64_t indexBytes64 = static_cast<uint64_t>(indexCount) * 2;
    if (vertexBytes64 > 0x7FFFFFFFu || indexBytes64 > 0x7FFFFFFFu)
        return false;
    const uint32_t vertexBytes = static_cast<uint32_t>(vertexBytes64);
    uint32_t indexBytes = static_cast<uint32_t>(indexBytes64);
    m_Stride = stride;
    m_Topology = topology;
    m_HasIndices = indexCount != 0;
    m_ReservedVertices = vertexCount;
    m_ReservedIndices = indexCount;
    m_QuadScratchInUse = false;
    // The caller fills a CPU array here, because each group of four indices must grow to six
    // before reaching the index buffer. Zeroing indexBytes keeps an index write from being opened
    // now.
    if (indexCount != 0 && topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        m_QuadScratch.assign(indexCount, 0);
        m_QuadScratchInUse = true;
        indexBytes = 0;
    }
    if (!EnsureVertexCapacity(vertexBytes) || !EnsureIndexCapacity(indexBytes))
        return false;
    if (m_UsageMode == 2)
    {
        // Aligning to the stride makes the chunk start a whole number of vertices, which
        // DrawLastChunk needs for its division. After a wrap, the buffer is set up again at the
        // same size without data before it is reused.
        if (RingOffset(m_VertexWriteOffset, vertexBytes, stride, m_VertexBuffer->GetBufferSize()))
            m_Device.UpdateVertexBuffer(m_VertexBuffer, m_UsageMode, 1, m_VertexBuffer->GetBufferSize(), nullptr);
        if (indexBytes > 0 && RingOffset(m_IndexWriteOffset, indexBytes, 2, m_IndexBuffer->GetBufferSize()))
            m_Device.UpdateIndexBuffer(m_IndexBuffer, m_UsageMode, 1, m_IndexBuffer->GetBufferSize(), nullptr);
    }
    else
        m_VertexWriteOffset = m_IndexWriteOffset = 0;

    void* vertices = m_Device.BeginVertexBufferWrite(m_VertexBuffer, m_VertexWriteOffset, vertexBytes);
    if (vertices == nullptr)
        return false;
    void* indices = m_QuadScratchInUse ? m_QuadScratch.data() : nullptr;
    if (indexBytes > 0)
    {
        indices = m_Device.BeginIndexBufferWrite(m_IndexBuffer, m_IndexWriteOffset, indexBytes);
        if (indices == nullptr)
        {
            // Closes the vertex write already begun, with nothing written, so a failed reserve
            // leaves no write open.
            m_Device.EndVertexBufferWrite(m_VertexBuffer, 0);
            return false;
        }
    }
    // Outputs are set only on success; the index pointer is null for a chunk without indices.
    if (outVertices != nullptr)
        *outVertices = vertices;
    if (outIndices != nullptr)
        *outIndices = indices;
    m_Locked = true;
    return true;
}

bool GenericDynamicVBO::WriteQuadIndices(uint32_t quadCount)
{
    // Six 16-bit indices per quad.
    const uint32_t bytes = 12 * quadCount;
    if (!EnsureIndexCapacity(bytes))
        return false;
    if (m_UsageMode == 2)
    {
        if (RingOffset(m_IndexWriteOffset, bytes, 2, m_IndexBuffer->GetBufferSize()))
            m_Device.UpdateIndexBuffer(m_IndexBuffer, m_UsageMode, 1, m_IndexBuffer->GetBufferSize(), nullptr);
    }
    else
        m_IndexWriteOffset = 0;
    uint16_t* out = static_cast<uint16_t*>(m_Device.BeginIndexBufferWrite(m_IndexBuffer, m_IndexWriteOffset, bytes));
    if (out == nullptr)
        return false;
    for (uint32_t q = 0; q < quadCount; ++q)
    {
        uint16_t a, b, c, d;
        if (m_HasIndices)
        {
            a = m_QuadScratch[4 * q];
            b = m_QuadScratch[4 * q + 1];
            c = m_QuadScratch[4 * q + 2];
            d = m_QuadScratch[4 * q + 3];
        }
        else
        {
            // Unindexed quads number their corners from 0 within the chunk; the base vertex given
            // at draw time shifts them to its place.
            a = static_cast<uint16_t>(4 * q);
            b = static_cast<uint16_t>(a + 1);
            c = static_cast<uint16_t>(a + 2);
            d = static_cast<uint16_t>(a + 3);
        }
        // Splits along the a-c diagonal and keeps the winding: 4, 5, 6, 7 becomes 4, 5, 6 and 4,
        // 6, 7.
        uint16_t* six = out + 6 * q;
        six[0] = a;
        six[1] = b;
        six[2] = c;
        six[3] = a;
        six[4] = c;
        six[5] = d;
    }
    m_Device.EndIndexBufferWrite(m_IndexBuffer, bytes);
    return true;
}

void GenericDynamicVBO::CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten)
{
    // Does nothing unless a reserve succeeded, which also makes a second commit harmless.
    if (!m_Locked)
        return;
    m_Locked = false;
    // More than was reserved would draw bytes nobody wrote (or past the chunk).
    verticesWritten = std::min(verticesWritten, m_ReservedVertices);
    indicesWritten = std::min(indicesWritten, m_ReservedIndices);
    m_VertexCount = verticesWritten;
    m_IndexCount = indicesWritten;
    m_Device.EndVertexBufferWrite(m_VertexBuffer, static_cast<size_t>(m_Stride) * verticesWritten);
    // The start is kept for drawing before the write offset moves on to the next chunk.
    m_VertexChunkStart = m_VertexWriteOffset;
    m_VertexWriteOffset += m_Stride * verticesWritten;

    if (m_Topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        uint32_t count = m_HasIndices ? indicesWritten : verticesWritten;
        if (m_HasIndices && count > m_QuadScratch.size())
            count = static_cast<uint32_t>(m_QuadScratch.size());
        if (count > 0)
        {
            // Leftover corners are dropped: 10 indices make 2 quads. With fewer than four, the
            // counts become 0 and nothing is drawn.
            const uint32_t quads = count / 4;
            if (quads > 0 && WriteQuadIndices(quads))
            {
                // From here on the chunk is an ordinary indexed triangle list, so drawing needs no
                // quad case.
                m_Topology = kPrimitiveTriangles;
                m_HasIndices = true;
                m_IndexCount = 6 * quads;
                m_IndexChunkStart = m_IndexWriteOffset;
                m_IndexWriteOffset += 12 * quads;
            }
            else
                m_VertexCount = m_IndexCount = 0;
        }
        // Released only now, since WriteQuadIndices reads it. The return below skips the index
        // commit, as that function closed its own write.
        m_QuadScratch.clear();
        m_QuadScratch.shrink_to_fit();
        m_QuadScratchInUse = false;
        return;
    }
    if (m_HasIndices)
    {
        // Closes the index write that ReserveChunk opened.
        m_Device.EndIndexBufferWrite(m_IndexBuffer, static_cast<size_t>(2) * indicesWritten);
        m_IndexChunkStart = m_IndexWriteOffset;
        m_IndexWriteOffset += 2 * indicesWritten;
    }
}

void GenericDynamicVBO::DrawLastChunk(const ChannelAssignments& channels, VertexDeclaration* declaration)
{
    if ((m_HasIndices && m_IndexCount == 0) || m_VertexCount == 0 || m_Stride == 0)
        return;
    VertexStreamSource stream;
    stream.buffer = m_VertexBuffer;
    stream.stride = m_Stride;
    MeshDrawRange range;
    range.topology = m_Topology;
    range.vertexCount = m_VertexCount;
    if (m_HasIndices)
    {
        range.firstIndexByte = m_IndexChunkStart;
        range.indexCount = m_IndexCount;
        // Indices count from the chunk's own first vertex: a chunk at byte 120 with stride 24 has
        // base vertex 5. The index position, by contrast, stays in bytes.
        range.baseVertex = m_VertexChunkStart / m_Stride;
    }
    else
        range.firstVertex = m_VertexChunkStart / m_Stride;
    m_Device.DrawBuffers(m_HasIndices ? m_IndexBuffer : nullptr, &stream, 1, &range, 1, declaration, channels);
}
