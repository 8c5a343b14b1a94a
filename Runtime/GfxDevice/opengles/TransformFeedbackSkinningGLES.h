#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GPUSkinning.h"

class DataBufferGLES;
class GLApi;
class GfxDeviceGLES;
class Matrix4x4f;

// How a pose buffer hands its bone matrices (three rows of four floats a
// bone) to the skinning program: a uniform array, a uniform buffer or a
// three-texel-wide float texture. The device's thread only.
class TFMethod
{
public:
    enum Kind
    {
        kUniformArray = 0,
        kUniformBuffer = 1,
        kTexture = 2,
    };
    explicit TFMethod(int kind) : m_Kind(kind) {}
    virtual ~TFMethod() = default;
    TFMethod(const TFMethod&) = delete;
    TFMethod& operator=(const TFMethod&) = delete;

    // Room for that many floats, to be filled before UploadBones.
    virtual float* GetBoneStorage(size_t floatCount) = 0;
    virtual void UploadBones(GfxDeviceGLES& device) = 0;
    // Visible to the current program at the uniform location (or block).
    virtual void BindBones(GfxDeviceGLES& device, int location) = 0;
    virtual void AfterSkinDraw(GfxDeviceGLES& device) = 0;
    virtual bool CanHandleBoneCount(int capacity) const = 0;
    // The GL objects went with the context: dropped without GL.
    virtual void Forget() {}

    int GetKind() const { return m_Kind; }

private:
    int m_Kind;
};

// Three textures used in turn, so that one the GPU may still read is not
// overwritten by the next frame's pose: an upload after a draw from the
// current texture moves to the next one. Each grows (made anew) only when
// its turn comes with more bones than it was made for.
class TextureTFMethod : public TFMethod
{
public:
    TextureTFMethod();
    ~TextureTFMethod() override;
    float* GetBoneStorage(size_t floatCount) override;
    void UploadBones(GfxDeviceGLES& device) override;
    void BindBones(GfxDeviceGLES& device, int location) override;
    void AfterSkinDraw(GfxDeviceGLES& device) override;
    bool CanHandleBoneCount(int capacity) const override;
    void Forget() override;

    uint32_t GetTexture(int index) const { return m_Textures[index]; }
    int GetAllocated(int index) const { return m_Allocated[index]; }
    int GetCurrent() const { return m_Current; }

private:
    uint32_t m_Textures[3];
    int m_Allocated[3] = {0, 0, 0};
    int m_Current = 0;
    bool m_Drawn = false;  // the current texture was drawn from since its upload
    int m_BoneCount = 0;
    std::vector<float> m_Floats;
};

// The method kind that can hold a bone capacity on this device (the
// capability record), or -1 when none can: the uniform array while the
// capacity is below (maxVertexUniforms / 4 - 10) / 3, else the uniform
// buffer with uniform buffers in use and room for it, else the texture when
// the capacity fits maxTextureSize.
int ChooseTFMethodKind(int capacity);
// The capacity of a pose of count bones: rounded up to a multiple of 8 (in
// 64 bits: counts come from mesh files), 0 for none or for more than any
// method holds.
int SkinPoseCapacity(int count);
// capacity: a multiple of 8 from 8 up.
TFMethod* CreateTFMethod(int kind);

// The bone matrices of one skinned mesh for the transform-feedback skinning:
// the capacity is the last bone count rounded up to a multiple of 8; the
// method is chosen by the first update and kept while it can hold later
// capacities. No method when none can (the pose is refused).
class TransformFeedbackSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    TransformFeedbackSkinPoseBuffer() = default;
    ~TransformFeedbackSkinPoseBuffer() override;

    int GetBoneCount() const override { return m_Capacity; }
    // The matrices (column by column) of count bones, as three rows each.
    void Update(GfxDeviceGLES& device, const Matrix4x4f* poses, int count);

    TFMethod* GetMethod() const { return m_Method; }
    // Set once the first request with no method was refused (said once).
    bool& SaidRefused() { return m_SaidRefused; }

private:
    void DropMethod();

    int m_Capacity = 0;
    TFMethod* m_Method = nullptr;
    uint32_t m_Epoch = 0;
    bool m_SaidRefused = false;
};

// The vertex shader of a skinning program (bones per vertex 1, 2 or 4, the
// channel mask: bit 0 position, 1 normal, 7 tangent).
std::string GenerateSkinningVertexShader(int bonesPerVertex, int channelMask, int methodKind, uint32_t capacity);
// The program cache's key of those values, in 64 bits.
uint64_t SkinningProgramKey(int bonesPerVertex, int channelMask, int methodKind, int capacity);
// Bytes one skinned vertex takes in the destination.
uint32_t SkinnedVertexStride(int channelMask);

// Queues one request, sorted by program (requests of one program keep their
// order), compiling and linking its program on first use; with flush set,
// runs the queue in one pass with the rasteriser off and empties it. A
// request that cannot run (no method, a failed program, bad counts or
// buffers) is dropped with a message. The device's thread only.
void QueueTransformFeedbackSkinning(GfxDeviceGLES& device, GLApi& api, const GfxSkinningInfo& skinning,
                                    TransformFeedbackSkinPoseBuffer& pose);
// Drops queued requests that name the pose buffer or the vertex buffer (it
// is going away).
void ForgetQueuedSkinning(const void* object);
size_t GetQueuedSkinningCount();
// Deletes the shared fragment shader and every cached program with its
// vertex shader (through GL when deleteGL; forgotten after a loss, when pose
// buffers also drop their methods at their next update), empties the cache
// and the queue.
void ReleaseSkinningPrograms(GLApi& api, bool deleteGL);
size_t GetSkinningProgramCount();
