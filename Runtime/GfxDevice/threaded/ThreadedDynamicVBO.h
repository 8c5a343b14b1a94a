#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/DynamicVBO.h"

class GfxDeviceClient;

// The dynamic buffer a threaded client hands out: a chunk is filled in
// main-thread scratch memory and travels with its commit (10117) to the
// worker, which copies it into the real device's dynamic buffer; a draw
// (10118) draws that chunk there. An unthreaded client forwards every call
// to the real device's buffer.
class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}
    ~ThreadedDynamicVBO() override;

    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                      void** outVertices, void** outIndices) override;
    void CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten) override;
    void DrawLastChunk(const ChannelAssignments& channels, VertexDeclaration* declaration) override;

    bool IsLastChunkValid() const { return m_LastChunkValid; }

private:
    void FreeScratch();
    DynamicVBO* Real() const;

    GfxDeviceClient& m_Client;
    void* m_Vertices = nullptr;
    void* m_Indices = nullptr;
    uint32_t m_VertexCount = 0;  // as reserved, the limits of a commit
    uint32_t m_IndexCount = 0;
    uint32_t m_Stride = 0;
    int32_t m_Topology = 0;
    bool m_Locked = false;
    bool m_LastChunkValid = false;
};
