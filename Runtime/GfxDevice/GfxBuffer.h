#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/LinkedList.h"

// A device vertex or index buffer. The device that creates one links it into
// its list of that kind (GfxDevice::LinkVertexBuffer, LinkIndexBuffer) and
// unlinks it when it deletes it; the buffer knows its size in bytes.
class GfxBuffer : public ListElement
{
public:
    GfxBuffer() = default;
    virtual ~GfxBuffer() {}

    size_t GetBufferSize() const { return m_BufferSize; }
    void SetBufferSize(size_t bytes) { m_BufferSize = bytes; }
    int GetUsage() const { return m_Usage; }
    void SetUsage(int usage) { m_Usage = usage; }

private:
    size_t m_BufferSize = 0;
    int m_Usage = 0;
};

class VertexBuffer : public GfxBuffer
{
};

class IndexBuffer : public GfxBuffer
{
};

// One vertex stream of a draw: the buffer and the bytes per vertex.
struct VertexStreamSource
{
    VertexBuffer* buffer = nullptr;
    uint32_t stride = 0;
};

// Primitive topologies of draws, chunks and sub-meshes.
enum GfxPrimitiveType : int32_t
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
};

// One draw range handed to GfxDevice::DrawBuffers. Indexed draws use the
// topology, first index byte, index count and base vertex; others the
// topology, first vertex and vertex count.
struct MeshDrawRange
{
    int32_t topology = kPrimitiveTriangles;
    uint32_t firstIndexByte = 0;
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(MeshDrawRange) == 28, "seven 32-bit fields");

// Primitives of count indices (or vertices) drawn as topology; quads count
// two triangles each. 0 for an unknown topology.
uint32_t GetPrimitiveCount(int32_t topology, uint32_t count);
