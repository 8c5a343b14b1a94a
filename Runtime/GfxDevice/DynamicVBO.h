#pragma once
#include <cstdint>

class GfxDevice;
class VertexDeclaration;
struct ChannelAssignments;

// The device's buffer pair for geometry that lives for one draw (lines,
// trails, GUI, immediate mode, dynamic batches): reserve a chunk, write
// through the pointers, commit what was written, draw the last committed
// chunk any number of times until the next reserve. Runs on the device's
// thread; no lock of its own.
class DynamicVBO
{
public:
    virtual ~DynamicVBO() {}

    // A writable area of vertexCount vertices of stride bytes and, when
    // indexCount is not 0, of 16-bit indices; false (nothing reserved) when
    // the buffers cannot supply it or vertexCount is 0.
    virtual bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t topology,
                              void** outVertices, void** outIndices) = 0;
    // At most the reserved numbers.
    virtual void CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten) = 0;
    virtual void DrawLastChunk(const ChannelAssignments& channels, VertexDeclaration* declaration) = 0;
};

// What makes a device's dynamic buffer: the mesh module registers it at
// start-up (the device library links no meshes). usageMode 1 sizes the
// buffers exactly to each chunk, 2 uses them as rings.
typedef DynamicVBO* (*DynamicVBOFactory)(GfxDevice& device, int usageMode, uint32_t vertexBytes,
                                         uint32_t indexBytes);
void SetDynamicVBOFactory(DynamicVBOFactory factory);
DynamicVBOFactory GetDynamicVBOFactory();
