#pragma once
#include <cstddef>
#include <cstdint>

class Matrix4x4f;

// Writes vertexCount vertices packed as position, [normal], extra bytes,
// [tangent] from source (the meshes' transformer; the device library links
// no meshes, so the view carries it). Bytes written.
typedef size_t (*MeshVertexTransformFunc)(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount,
                                          const uint8_t* source, int normalOffset, int tangentOffset,
                                          uint32_t sourceStride, const uint8_t* extra, uint32_t extraBytes,
                                          uint32_t extraStride, int flags);

// What DynamicBatchMesh reads of a mesh's vertices (its vertexData): the
// position of vertex 0 in the one stream that holds every batched channel,
// where the normal, tangent and the other channels (copied as one block) lie
// from it, and how many vertices the data holds (the ranges are checked
// against it before anything is read).
struct DynamicBatchVertexSource
{
    const uint8_t* positions = nullptr;
    uint32_t stride = 0;
    int32_t normalOffset = -1;
    int32_t tangentOffset = -1;
    int32_t extraOffset = -1;
    uint32_t extraBytes = 0;
    uint32_t vertexCount = 0;
    MeshVertexTransformFunc transform = nullptr;
};

enum
{
    kDynamicBatchRenormalizeNormals = 0x10
};

// What DynamicBatchInstances hands its instances to: the writer of billboard
// batches, which the renderers library installs (the device library links
// none). It writes at most the capacities given (vertices of the batch's
// stride from vertices, 16-bit indices from indices, rebased from
// baseVertex) and reports what it wrote. With the threaded device it runs on
// the worker, reading the members' data after the call that recorded it.
typedef void (*DynamicBatchInstanceWriter)(uint8_t* vertices, uint16_t* indices, uint32_t baseVertex,
                                           const void* const* members, uint32_t memberCount, const uint32_t* words,
                                           uint32_t wordCount, uint32_t vertexCapacity, uint32_t indexCapacity,
                                           uint32_t& verticesWritten, uint32_t& indicesWritten);
// Set at class registration; read on whichever thread draws (atomically).
void SetDynamicBatchInstanceWriter(DynamicBatchInstanceWriter writer);
DynamicBatchInstanceWriter GetDynamicBatchInstanceWriter();
