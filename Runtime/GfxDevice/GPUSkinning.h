#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxBuffer.h"

// A device's bone matrices for skinning on the GPU (CreateGPUSkinPoseBuffer
// makes one, UpdateSkinPoseBuffer fills it); destroyed through the device
// that made it.
struct GPUSkinPoseBuffer
{
    GPUSkinPoseBuffer() = default;
    GPUSkinPoseBuffer(const GPUSkinPoseBuffer&) = delete;
    GPUSkinPoseBuffer& operator=(const GPUSkinPoseBuffer&) = delete;
    virtual ~GPUSkinPoseBuffer() = default;
    virtual int GetBoneCount() const = 0;
};

// One skinning request of SkinOnGPU: the source vertices (positions, then
// normals and tangents as the channel mask says) skinned by the pose buffer
// with the per-vertex bone influences into the destination buffer; flush runs
// the requests queued so far.
struct GfxSkinningInfo
{
    VertexStreamSource source;
    VertexBuffer* boneInfluences = nullptr;
    VertexBuffer* destination = nullptr;
    int32_t vertexCount = 0;
    int32_t bonesPerVertex = 0;  // 1, 2 or 4
    int32_t channelMask = 0;     // bit 0 position, bit 1 normal, bit 7 tangent
    bool flush = false;
};
