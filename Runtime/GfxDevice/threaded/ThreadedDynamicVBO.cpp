/*
 * Hands out vertex and index memory for a chunk, sends the filled part to the worker and later
 * draws it. The order is reserve, commit, draw: a reservation makes the previous chunk undrawable,
 * a commit without one does nothing, and a draw is dropped unless the last commit was valid. On an
 * unthreaded client the calls go to the real device's buffer instead, if there is one.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;

ThreadedDynamicVBO::~ThreadedDynamicVBO()
{
    FreeScratch();
}

void ThreadedDynamicVBO::FreeScratch()
{
    if (m_Vertices != nullptr)
        ORVEX_FREE(kMemGfxThread, m_Vertices);
    if (m_Indices != nullptr)
        ORVEX_FREE(kMemGfxThread, m_Indices);
    m_Vertices = nullptr;
    m_Indices = nullptr;
}

DynamicVBO* ThreadedDynamicVBO::Real() const
{
    GfxDevice* real = m_Client.GetRealDevice();
    return real != nullptr ? real->GetDynamicVBO() : nullptr;
}

bool ThreadedDynamicVBO::ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                                      void** outVertices, void** outIndices)
{
    if (!m_Client.IsThreaded())
    {
        DynamicVBO* real = Real();
        return real != nullptr && real->ReserveChunk(stride, vertexCount, indexCount, topology, outVertices, outIndices);
    }
    // The old chunk is given up before the checks, so a refused reservation also leaves nothing to
    // draw.
    FreeScratch();
    m_LastChunkValid = false;
    // In 64 bits, so the limit below sees the true product: stride 65536 times 65536 vertices is
    // 4294967296, which 32 bits would turn into 0.
    const uint64_t vertexBytes = uint64_t(stride) * vertexCount;
    const uint64_t indexBytes = uint64_t(indexCount) * 2;
    // The chunk command carries its counts as int32 and its blocks' sizes
    // in 32 bits.
    if (vertexCount == 0 || vertexBytes > UINT32_MAX || indexBytes > UINT32_MAX || stride > INT32_MAX ||
        vertexCount > INT32_MAX || indexCount > INT32_MAX)
        return false;
    // A stride of 0 passes the checks, so at least one byte is asked for.
    m_Vertices = ORVEX_MALLOC_ALIGNED(kMemGfxThread, vertexBytes != 0 ? vertexBytes : 1, 32);
    if (indexCount != 0)
        m_Indices = ORVEX_MALLOC_ALIGNED(kMemGfxThread, indexBytes, 32);
    if (outVertices != nullptr)
        *outVertices = m_Vertices;
    if (outIndices != nullptr)
        *outIndices = m_Indices;
    m_Stride = stride;
    m_VertexCount = vertexCount;
    m_IndexCount = indexCount;
    m_Topology = topology;
    m_Locked = true;
    return true;
}

void ThreadedDynamicVBO::CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten)
{
    if (!m_Client.IsThreaded())
    {
        if (DynamicVBO* real = Real())
            real->CommitChunk(verticesWritten, indicesWritten);
        return;
    }
    if (!m_Locked)
        return;
    m_Locked = false;
    // Never more than was reserved: the scratch ends there.
    if (verticesWritten > m_VertexCount)
        verticesWritten = m_VertexCount;
    if (indicesWritten > m_IndexCount)
        indicesWritten = m_IndexCount;
    // A chunk reserved with indices needs some written, while one reserved without them needs only
    // vertices. Of 300 reserved indices, 0 written makes the chunk invalid and nothing is sent.
    m_LastChunkValid = verticesWritten != 0 && !(m_Indices != nullptr && indicesWritten == 0);
    if (m_LastChunkValid)
    {
        CommandStreamBuffer& stream = m_Client.Stream();
        m_Client.BeginCommand(kDynamicChunk);
        const int32_t record[4] = {static_cast<int32_t>(m_Stride), static_cast<int32_t>(verticesWritten),
                                   static_cast<int32_t>(indicesWritten), m_Topology};
        if (void* target = stream.GetWriteDataPointer(sizeof(record)))
            std::memcpy(target, record, sizeof(record));
        // The product fits 32 bits because the count was clamped to the reservation, whose full
        // size passed that limit.
        stream.WriteData(m_Vertices, m_Stride * verticesWritten, 4, kStreamPieceSize);
        if (indicesWritten != 0)
            stream.WriteData(m_Indices, indicesWritten * 2, 4, kStreamPieceSize);
        m_Client.Submit();
    }
    // Also frees a chunk that was not sent; the reserved pointers are invalid from here on.
    FreeScratch();
}

void ThreadedDynamicVBO::DrawLastChunk(const ChannelAssignments& channels, VertexDeclaration* declaration)
{
    if (!m_Client.IsThreaded())
    {
        if (DynamicVBO* real = Real())
            real->DrawLastChunk(channels, m_Client.RealDeclaration(declaration));
        return;
    }
    if (!m_LastChunkValid)
        return;
    // Comes before BeginCommand so that commands it may write stay ahead of this one, not inside
    // it.
    m_Client.BeforeDrawCall();
    m_Client.BeginCommand(kDynamicDraw);
    DynamicDrawRecord record{};
    static_assert(sizeof(ChannelAssignments) <= sizeof(record.channels));
    std::memcpy(record.channels, &channels, sizeof(channels));
    record.declaration = declaration;
    AlignWrite(m_Client.Stream(), 8);
    if (void* target = m_Client.Stream().GetWriteDataPointer(sizeof(record)))
        std::memcpy(target, &record, sizeof(record));
    m_Client.Submit();
}
