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

    // Whether the device dropped this pose's last update or request (no way
    // to upload its bones could hold it, or its skinning program did not
    // build): the renderer then skins that model on the CPU. Atomic: a
    // threaded device's worker sets it on the client's record.
    bool IsRefused() const { return __atomic_load_n(&m_Refused, __ATOMIC_ACQUIRE) != 0; }
    void SetRefused(bool refused) { __atomic_store_n(&m_Refused, uint8_t(refused ? 1 : 0), __ATOMIC_RELEASE); }

private:
    uint8_t m_Refused = 0;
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
