#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"

class SharedMeshData;
struct BlendShapeData;
class VertexBuffer;

// The CPU vertex kernels: skinning, normals from triangles, world-space
// vertices of dynamic batches and sprites. The scalar code here is the
// reference; the vector kernels of Runtime/Math/VectorKernels.h take the
// packed layouts they accept and give the same results.

// One skinning task, allocated as one 64-byte aligned block under its own
// label with the bone matrices and blend-shape weights after the record.
struct SkinMeshInfo
{
    void* outputOverride;  // replaces destination just before the task runs
    int32_t bonesPerVertex;  // 1, 2 or 4
    const void* influences;  // int32, BoneInfluence2 or BoneInfluence per vertex
    int32_t boneCount;
    const void* source;
    void* destination;
    int32_t sourceStride;
    int32_t destinationStride;
    int32_t normalOffset;
    int32_t tangentOffset;
    bool hasNormals;
    bool hasTangents;
    int32_t vertexCount;
    Matrix4x4f* boneMatrices;
    float* blendShapeWeights;
    int32_t blendShapeCount;
    const BlendShapeData* blendShapes;
    JobFence fence;
    SharedMeshData* sharedData;  // one reference, released by Destroy
    bool onGPU;                   // the device skins it: no CPU deformation
    VertexBuffer* gpuInfluences;  // the mesh's device skin, when on the GPU
    // The vertices carry channels the kernels do not write (a mesh stored
    // in one stream): the source is copied to the output first.
    bool copySource;

    // Zeroed, with room for max(boneCount, 1) matrices when both counts are
    // 0 (else boneCount) and blendShapeCount weights.
    static SkinMeshInfo* Create(int32_t boneCount, int32_t blendShapeCount);
    // Waits for the fence, releases the shared data, frees the block.
    static void Destroy(SkinMeshInfo* info);
};

void DeformSkinnedMesh(SkinMeshInfo& info);
// The job body: the output override, the deformation (after the bone
// matrices' fence), then Destroy.
void SkinMeshJob(SkinMeshInfo* info);

// Normalised sums of the unnormalised face normals of the triangles using
// each vertex; a vertex in no triangle (or a zero sum) gets zero.
void CalculateVertexNormals(const uint8_t* positions, uint32_t positionStride, const int32_t* triangles,
                            uint32_t vertexCount, uint32_t triangleCount, uint8_t* normals, uint32_t normalStride);

enum
{
    kTransformInverseTransposeNormals = 0x10
};
// Packed world-space vertices: position, [normal], extra bytes, [tangent].
// Offsets -1 mean the channel is absent; extra null or extraBytes 0 copies
// nothing. Bytes written.
size_t TransformVertices(uint8_t* destination, const Matrix4x4f& matrix, uint32_t vertexCount, const uint8_t* source,
                         int normalOffset, int tangentOffset, uint32_t sourceStride, const uint8_t* extra,
                         uint32_t extraBytes, uint32_t extraStride, int flags);

// 20-byte sprite vertices (position, texture coordinate) to position,
// [normal], colour, texture coordinate, [tangent]. A tangent without a normal
// is written as with both (the caller's stride holds the normal then).
void WriteSpriteVertices(uint8_t* destination, const Matrix4x4f& matrix, size_t sourceBytes, const void* source,
                         ColorRGBA32 color, bool withNormal, bool withTangent);
