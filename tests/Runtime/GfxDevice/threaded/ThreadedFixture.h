/*
 * Supplies a real device that writes the calls it receives as lines of text, together with helpers
 * that build GfxDeviceClient objects over it. A test sets the device factory, gets a client from
 * MakeClient, drives it and compares log lines. When the client goes, its device goes too and
 * leaves its log in a static copy. The static pointers, flag and factory are shared by the whole
 * process, so tests using them must run one after another.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
// The real device behind a client under test: a recording device whose log
// outlives it (the worker destroys its device with the client).
class KeptLogDevice : public RecordingGfxDevice
{
public:
    // Holds the log of the device destroyed last; each destruction replaces the previous contents.
    static std::vector<std::string>& Kept()
    {
        static std::vector<std::string> kept;
        return kept;
    }
    // The device made most recently, or null after a device has been destroyed.
    static KeptLogDevice*& Last()
    {
        static KeptLogDevice* last = nullptr;
        return last;
    }
    KeptLogDevice() { Last() = this; }
    ~KeptLogDevice() override
    {
        // The log belongs to the base class, which is still alive in this body, so this is the
        // last place to copy it.
        Kept() = log;
        Last() = nullptr;
    }
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(KeptLogDevice, kMemGfxDevice)(); }

    // Operations the base class leaves empty, logged with what they were
    // given, so that a script through a client shows every argument
    // arriving (and real objects in place of client records).
    struct Pose : GPUSkinPoseBuffer
    {
        int bones = 0;
        int GetBoneCount() const override { return 100 + bones; }  // unlike any client record's answer
    };
    // Joins the name and the values with single spaces, so a call with 3 and 0.5f gives "Name 3
    // 0.500000". Values pass through std::to_string and must be numbers; pointers go through Id
    // first.
    template <class... A>
    void Log(const char* name, A... values)
    {
        std::string entry = name;
        ((entry += " " + std::to_string(values)), ...);
        log.push_back(entry);
    }
    static long long Id(const void* pointer) { return static_cast<long long>(reinterpret_cast<uintptr_t>(pointer)); }
    // Set by a test (before its clients start): blend entries also show the
    // state's source factor and the reference.
    static bool& LogBlendArguments()
    {
        static bool on = false;
        return on;
    }
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override
    {
        // The base call comes first because the extra text is appended to the last log entry,
        // which must be the one for this call. A null state shows as -1.
        RecordingGfxDevice::SetBlendState(state, alphaRef);
        if (LogBlendArguments())
            log.back() += " " + std::to_string(state ? state->sourceState.srcBlend : -1) + " " + std::to_string(alphaRef);
    }
    void BeforePluginEvent() override { Log("BeforePluginEvent"); }
    void AfterPluginEvent() override { Log("AfterPluginEvent"); }
    void InsertCustomMarker(int eventId) override { Log("InsertCustomMarker", eventId); }
    void SetActiveContext(void* context) override { Log("SetActiveContext", Id(context)); }
    void SetStereoTarget(int eye) override { Log("SetStereoTarget", eye); }
    void NotifyVRDeviceA(int value) override { Log("NotifyVRDeviceA", value); }
    void NotifyVRDeviceB(int value) override { Log("NotifyVRDeviceB", value); }
    void NotifyVRDeviceC(int value) override { Log("NotifyVRDeviceC", value); }
    void RegisterNativeTexture(TextureID texture, uint64_t handle) override
    {
        Log("RegisterNativeTexture", texture.m_ID, handle);
    }
    void UnregisterNativeTexture(TextureID texture) override { Log("UnregisterNativeTexture", texture.m_ID); }
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override
    {
        // Log takes only numbers after the name, so the surface name becomes part of the entry's
        // name. The temporary string lives until the call returns. A null surface gives width -1.
        Log((std::string("SetRenderSurfaceName ") + name).c_str(), surface != nullptr ? surface->width : -1);
    }
    void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth) override
    {
        Log("ResolveDepthIntoTexture", color->textureID.m_ID, depth->textureID.m_ID);
    }
    void SubmitDeviceData(const void* data, size_t size, int a, int b, int c, int d) override
    {
        // The last byte shows that the data arrived to its end, and -1 marks an empty block, where
        // there is no byte to read.
        Log("SubmitDeviceData", size, size != 0 ? static_cast<const uint8_t*>(data)[size - 1] : -1, a, b, c, d);
    }
    void AddStaticBatchStats(int p, int v, int r) override { Log("AddStaticBatchStats", p, v, r); }
    void AddDynamicBatchStats(int p, int v, int o) override { Log("AddDynamicBatchStats", p, v, o); }
    void AddSetPassCall() override { Log("AddSetPassCall"); }
    void BeginDynamicBatching(const ChannelAssignments&, uint32_t mask, uint32_t stride, VertexDeclaration*,
                              uint32_t vertices, uint32_t indices, int32_t topology) override
    {
        Log("BeginDynamicBatching", mask, stride, vertices, indices, topology);
    }
    void DynamicBatchMesh(const Matrix4x4f& matrix, const void* data, uint32_t first, uint32_t count,
                          const uint16_t* indices, uint32_t indexCount, uint32_t flags) override
    {
        // One matrix element stands for the whole matrix. The vertex and index pointers are logged
        // as addresses, so a client must pass on the same pointers to match.
        Log("DynamicBatchMesh", matrix.m_Data[12], Id(data), first, count, Id(indices), indexCount, flags);
    }
    void EndDynamicBatching(int transformType) override { Log("EndDynamicBatching", transformType); }
    void DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t count, const uint16_t*,
                            uint32_t indexCount, uint32_t flags) override
    {
        // The matrix is optional and logs as -1.000000 when null. The index pointer is accepted
        // but left out of the entry.
        Log("DynamicBatchSprite", matrix != nullptr ? matrix->m_Data[13] : -1.0f, Id(vertices), count, indexCount, flags);
    }
    void DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count) override
    {
        // A batch is logged as separate sprites, so it reads the same as single calls would. An
        // empty batch logs nothing.
        for (size_t i = 0; i < count; ++i)
            DynamicBatchSprite(sprites[i].matrix, sprites[i].vertices, sprites[i].vertexCount, sprites[i].indices,
                               sprites[i].indexCount, sprites[i].color);
    }
    // By content: the threaded client hands the worker copies of the table
    // and the words.
    void DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                               uint32_t wordCount) override
    {
        // Only the first and last member and word are shown. Both counts must be at least 1,
        // because count - 1 would wrap around at zero.
        Log("DynamicBatchInstances", memberCount, Id(members[0]), Id(members[memberCount - 1]), wordCount, words[0],
            words[wordCount - 1]);
    }
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        Log("CreateGPUSkinPoseBuffer");
        return ORVEX_NEW(Pose, kMemGfxDevice)();
    }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* pose) override
    {
        // The bone count is read before the pose is deleted. The cast gives the delete the type
        // that was created.
        Log("DeleteGPUSkinPoseBuffer", pose->GetBoneCount());
        ORVEX_DELETE(static_cast<Pose*>(pose), kMemGfxDevice);
    }
    // Poses of more bones than this are refused, as a device without room
    // for them refuses them.
    static constexpr int kMostPoseBones = 64;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* pose, const Matrix4x4f* poses, int count) override
    {
        // The count is stored even when the pose is refused, so 65 bones log later as 165. At
        // least one pose is needed, since the last one is read.
        static_cast<Pose*>(pose)->bones = count;
        pose->SetRefused(count > kMostPoseBones);
        Log("UpdateSkinPoseBuffer", count, poses[count - 1].m_Data[12]);
    }
    void SkinOnGPU(const GfxSkinningInfo& info, GPUSkinPoseBuffer* pose) override
    {
        Log("SkinOnGPU", BufferBytes(info.source.buffer).size(), info.source.stride,
            BufferBytes(info.destination).size(), info.vertexCount, info.bonesPerVertex, info.channelMask,
            int(info.flush), pose->GetBoneCount());
    }
    void SetMaterialProperties(const ShaderPropertyBlock& block) override
    {
        // Reads the first value without a check, so the block must hold at least one.
        Log("SetMaterialProperties", block.GetEntryCount(), block.GetValueCount(), block.GetValues()[0]);
    }
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** out) override
    {
        // Makes up a handle from the size, so 64 bytes give 0x1040, logged as 4160. Buffers of
        // equal size share a handle, and the handles are only for comparing, not for
        // dereferencing.
        for (unsigned i = 0; i < count; ++i)
            out[i] = reinterpret_cast<void*>(uintptr_t(0x1000 + sizes[i]));
        Log("CreateComputeConstantBuffers", count);
    }
    void UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirty, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* binds) override
    {
        // Shows the last buffer only, with the first byte of its data found through its offset.
        // The count must be at least 1.
        Log("UpdateComputeConstantBuffers", count, dirty, Id(buffers[count - 1]), data[offsets[count - 1]],
            sizes[count - 1], binds[count - 1]);
    }
    void DestroyComputeConstantBuffers(unsigned count, void** buffers) override
    {
        Log("DestroyComputeConstantBuffers", count, Id(buffers[0]));
    }
    void UpdateComputeResources(unsigned textureCount, const TextureID* textures, const int* textureBinds,
                                unsigned bufferCount, const ComputeBufferID* buffers, const int* bufferBinds) override
    {
        // Reads the first texture and the first buffer, so neither list may be empty.
        Log("UpdateComputeResources", textureCount, textures[0].m_ID, textureBinds[0], bufferCount, buffers[0].m_ID,
            bufferBinds[0]);
    }
};

// A sub-program without a GPU program, for its parameter table.
struct SubProgramPtr
{
    // Owned by this holder and destroyed through DeleteSubProgram. Keep to one holder per
    // sub-program, since a copy would delete it again.
    Prismel::SubProgram* sub = ORVEX_NEW(Prismel::SubProgram, kMemShader)("", nullptr);
    ~SubProgramPtr() { Prismel::DeleteSubProgram(sub); }
};

struct ClientDeleter
{
    // Uses the same memory label as the allocation in MakeClient; the two must stay in step.
    void operator()(GfxDeviceClient* client) const { ORVEX_DELETE(client, kMemGfxDevice); }
};
typedef std::unique_ptr<GfxDeviceClient, ClientDeleter> ClientPtr;

// Makes clients over KeptLogDevice for the test's lifetime.
class ThreadedClientTest
{
public:
    // Tests that need a different device set their own factory and call the static MakeClient
    // without creating this fixture.
    ThreadedClientTest() { GfxDeviceWorker::SetDeviceFactory(&KeptLogDevice::Make); }
    ~ThreadedClientTest() { GfxDeviceWorker::SetDeviceFactory(nullptr); }

    // flags as CreateClientGfxDevice's; a small ring forces wraps and waits.
    static ClientPtr MakeClient(uint32_t flags, uint32_t ringSize = GfxDeviceClient::kDefaultRingSize)
    {
        // Threading and the thread itself are separate choices. With both flags set the client is
        // a threaded one but no thread is started; with 0 it is neither.
        const bool threaded = (flags & kClientDeviceThreaded) != 0;
        ClientPtr client(ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, false, ringSize));
        // The client is owned before the worker starts, so a failed start deletes it and the
        // caller gets null.
        if (!client->StartWorker(kGfxRendererNull, threaded && !(flags & kClientDeviceDontStartThread), false))
            return nullptr;
        return client;
    }
    static RecordingGfxDevice& Real(GfxDeviceClient& client)
    {
        // The cast relies on the factory making a RecordingGfxDevice or a class derived from it.
        return static_cast<RecordingGfxDevice&>(*client.GetRealDevice());
    }
};
} // namespace orvex::test
