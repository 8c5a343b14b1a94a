/*
 * Declares a graphics device that stands in front of the real one and keeps enough state of its
 * own to answer many questions without it. Each call becomes a command in the current stream or
 * goes straight to the real device, and m_Serialize picks the way. The current stream is the main
 * ring, which the worker reads, or that of an open recording, which EndRecording turns into a list
 * and replays. Exchanges that need a reply submit the main ring and then wait. Ownership windows
 * and recordings change both choices, so they must be closed in pairs.
 */
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedRecords.h"
#include "Runtime/Threads/CommandStreamBuffer.h"

class GfxDeviceWorker;
namespace gfxcmd
{
struct ShaderStagesRecord;
}

// Creation flags of CreateClientGfxDevice.
enum
{
    // Gives the client a ring and makes it serialize. Without this bit its calls go directly to
    // the real device, except while it records.
    kClientDeviceThreaded = 1 << 0,
    kClientDeviceRealOption = 1 << 1,  // passed on to the real-device factory
    // Builds the client with neither a worker nor a real device: StartWorker is not called, and
    // creation succeeds at once.
    kClientDeviceNoDevice = 1 << 3,
    // Has an effect only together with kClientDeviceThreaded. The client still serializes, but its
    // worker gets no thread of its own, so waits on the worker are skipped.
    kClientDeviceDontStartThread = 1 << 4,
};

// The process-wide threading mode: 0 none, 1 a threaded client, 2 an
// unthreaded one.
void SetGfxThreadingMode(int mode);
int GetGfxThreadingMode();

// The device the engine talks to when it runs the real device behind a
// worker. On the main thread it either writes each call as a command for the
// worker (threaded), or calls the real device at once (unthreaded, or inside
// an ownership window); what it must answer at once (matrices, viewport,
// scissor, targets, state objects, fences) it mirrors itself. Resources get
// client records at once (ThreadedRecords.h) that the worker fills in.
// Operations without a command of their own run on the real device inside
// an ownership window, so they stay correct while costing a round trip.
class GfxDeviceClient : public GfxDevice
{
public:
    // ringSize matters only when threaded and is raised to kMinimumRingSize if smaller, so 100
    // becomes 1024. Unless noDevice is set, StartWorker has to follow before any call can reach a
    // real device.
    GfxDeviceClient(bool threaded, bool noDevice, uint32_t ringSize = kDefaultRingSize);
    // When threaded with a real device, this blocks until the worker has run everything written so
    // far and answered the quit.
    ~GfxDeviceClient() override;

    // 8u << 20 is 8388608 bytes, or 8 MiB.
    static constexpr uint32_t kDefaultRingSize = 8u << 20;
    // The smallest ring: half of it holds every command with no block of
    // its own size (the largest, a combiner set's, takes some 220 bytes).
    static constexpr uint32_t kMinimumRingSize = 1024;

    // Starts the worker and takes over the real device's properties.
    bool StartWorker(GfxDeviceRenderer renderer, bool startThread, bool options);
    // Null for a client made without a device.
    GfxDeviceWorker* GetWorker() const { return m_Worker; }
    // Null until StartWorker succeeds. Direct calls through it are in order only while the client
    // is not serializing.
    GfxDevice* GetRealDevice() const { return m_Real; }
    // Whether the client was built with a ring. This says nothing about where a call goes at the
    // moment: for that ask IsSerializing.
    bool IsThreaded() const { return m_Threaded; }
    // False inside an ownership window and true while recording, even for an unthreaded client.
    bool IsSerializing() const { return m_Serialize; }
    // Holds a usable ring only when the client is threaded. Writing to it directly skips the
    // current stream, and so also an open recording.
    CommandStreamBuffer& GetMainStream() { return m_MainStream; }
    // Counts serialized presents only. Those passed directly to the real device do not raise it.
    uint32_t GetPresentCount() const { return m_PresentCount; }
    // 0 or 1, as recordings do not nest: BeginRecording logs an error and returns false while one
    // is open.
    int GetRecordingDepth() const { return m_RecordingDepth; }

    // ---- display lists
    // Everything serialized from here to EndRecording goes into a list
    // (one level). Always true.
    bool BeginRecording();
    // Ends the recording, replays the new list once with properties and
    // hands it over (one reference, the caller's). A recording that used an
    // operation that cannot be replayed ran once all the same: false, null.
    bool EndRecording(ThreadedDisplayList** outList, const Prismel::PropertySheet* properties);
    // A replay written into the current stream (10119 and the patch values).
    void WriteDisplayListCall(ThreadedDisplayList* list, const DisplayListPatches& patches,
                              const Prismel::PropertySheet* properties);
    // What a replay leaves behind in the client's mirrors.
    void ClearFogState() { m_FogParams.fogMode = 0; }
    // Replaces the whole mirror, whereas ClearFogState sets only the mode to 0 and leaves the
    // other values as they were.
    void SetFogState(const GfxFogParams& fog) { m_FogParams = fog; }
    // Copies the flags into the current context, so flags set while recording go to the
    // recording's context and not to the outer one.
    void SetStageFlags(const uint8_t flags[6]);
    // The real declaration behind a client one (null for null).
    static VertexDeclaration* RealDeclaration(VertexDeclaration* declaration);
    // True from a serialized present until the next serialized BeginFrame has waited for it.
    bool IsPresentPending() const { return m_PresentPending; }

    // ---- state
    void InvalidateState() override;
    void SetDeviceIntSetting(int value) override;
    void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) override;
    void SetInvertProjectionMatrix(bool invert) override;
    // The four Create calls hand out cached records: equal descriptors share one. The client owns
    // them and frees them in its destructor, so callers must not delete them.
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override;
    bool GetWireframe() const override;

    // ---- matrices
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    const Matrix4x4f& GetWorldViewMatrix() const override;
    // These getters return references to the client's own members, with no round trip. The
    // contents change with the next set, so copy a matrix that has to outlive it.
    const Matrix4x4f& GetWorldMatrix() const override { return m_World; }
    const Matrix4x4f& GetViewMatrix() const override { return m_View; }
    const Matrix4x4f& GetProjectionMatrix() const override { return m_Projection; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const override { return m_DeviceProjection; }
    void SetLODFade(float value) override;
    void SetBackfaceMode(bool backface) override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetLightmapScaleOffset(const Vector4f& scaleOffset) override;

    void SetColor(const ColorRGBAf& color) override;
    void SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                     const ColorRGBAf& emissive, float shininess) override;
    void SetStencilRefBits(int bits) override;
    // The Record forms take values that may name a property instead of holding a number. Within a
    // recording such a value gets a patch, so that each replay can fill it from the property sheet
    // given to that replay.
    void RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedValue& alphaRef,
                             const Prismel::PropertySheet* properties) override;
    void RecordSetMaterial(const GfxRecordedValue& ambient, const GfxRecordedValue& diffuse,
                           const GfxRecordedValue& specular, const GfxRecordedValue& emissive,
                           const GfxRecordedValue& shininess, const Prismel::PropertySheet* properties) override;
    void RecordSetColor(const GfxRecordedValue& color, const Prismel::PropertySheet* properties) override;
    void RecordEnableFog(int fogMode, const GfxRecordedValue& color, const GfxRecordedValue& density,
                         const Prismel::PropertySheet* properties) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;

    void SetViewport(const RectInt& rect) override;
    // Answered from the mirror, so it gives the rectangle last set here even if the worker has not
    // yet reached that command.
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    // Only the value 1 counts as enabled. The initial -1 therefore reads as disabled.
    bool IsScissorEnabled() const override { return m_ScissorState == 1; }
    // Returns the stored rectangle whether or not the scissor is on, so ask IsScissorEnabled as
    // well.
    RectInt GetScissorRect() const override { return m_Scissor; }

    TextureCombinersHandle CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                  const Prismel::PropertySheet* properties,
                                                  bool hasVertexColorOrLighting, bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties) override;
    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                            TextureDimension dimension, float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter, TextureWrapMode wrap,
                          int anisoLevel, bool hasMipMap, TextureColorSpace colorSpace) override;
    void SetMaterialProperties(const ShaderPropertyBlock& properties) override;
    GpuProgram* CreateGpuProgram(const char* programText, CreateGpuProgramOutput& output) override;
    void SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                              const Prismel::PropertySheet* properties) override;
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(Prismel::SubProgram*& subProgram) override;

    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const ColorRGBAf& ambient) override;

    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    // Opens a write that EndIndexBufferWrite closes. The memory belongs to the buffer's record, so
    // the pointer must not be used once the buffer is deleted.
    void* BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten) override;
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten) override;
    void DeleteVertexBuffer(VertexBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels) override;
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override;

    // While a recording is open, such a release waits in m_PendingReleases, because the recorded
    // commands may still read the data.
    void ReleaseSharedMeshData(ThreadSharedObject* data) override;
    void ReleaseSharedTextureData(ThreadSharedObject* data) override;

    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void DiscardContents(RenderSurfaceBase*& surface) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    // A pointer the client does not hand over. At the start it is the back buffer's depth record.
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override { return m_ActiveDepth; }
    // Starts at 1, for the back buffer's colour record.
    int GetActiveRenderTargetCount() const override { return m_ActiveColorCount; }
    void SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask) override;

    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data, size_t dataSize, int width,
                         int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    // When threaded and serializing, this waits for the worker and makes an open recording fail,
    // as an answer given now cannot be replayed. With no real device it returns a default result.
    GfxDeviceQueryResult QueryDeviceResult(void* target, int a, int b, int c, int d, int e) override;
    bool QueryDeviceFlag() override;

    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(int32_t topology, const ChannelAssignments* channels) override;
    void ImmediateEnd() override;

    void RegisterConstantBuffer(int nameId, int size) override;
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) override;
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    void* CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(void*& program) override;
    void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID buffer) override;
    void PrepareComputeProgram(void* program) override;
    void DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                unsigned threadGroupsZ) override;
    void DrawNullGeometry(int32_t topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset) override;

    void BeginFrame() override;
    void EndFrame() override;
    // Returns once the present has been submitted, without waiting for it. The wait comes in the
    // next BeginFrame.
    void PresentFrame() override;
    // Asks the real device directly from the calling thread. With no real device the state counts
    // as valid.
    bool IsValidState() override;
    bool HandleInvalidState() override;
    // Blocks until all commands written to the main ring have run. Commands in an open recording
    // are not among them, as they reach the ring only with the replay.
    void FinishRendering() override;
    // Returns the new fence's number, counted from 1, or 0 when unthreaded, where there is nothing
    // to wait for.
    uint32_t InsertCPUFence() override;
    // The number that the next InsertCPUFence will return. WaitOnCPUFence refuses it until that
    // insert has been made.
    uint32_t GetNextCPUFence() override;
    // Returns at once when unthreaded. A fence that has not been inserted yet is logged as an
    // error and not waited for.
    void WaitOnCPUFence(uint32_t fence) override;
    // Windows nest, and only the first acquire and the last release exchange commands with the
    // worker. Each costs a full wait, so several direct calls are cheaper inside one outer window.
    void AcquireThreadOwnership() override;
    // A release with no matching acquire is ignored. After the last one, calls are serialized
    // again.
    void ReleaseThreadOwnership() override;

    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;
    void BeforeDrawCall() override;

    void ResetFrameStats() override;
    void BeginFrameStats() override;
    void EndFrameStats() override;
    void SaveStats() override;
    void RestoreStats() override;
    // When threaded, this fetches the figures the worker stored earlier, not those of the commands
    // still queued.
    void SynchronizeStats() override;
    void SetUserDepthBias(float depthBias, float slopeDepthBias) override;

    void SetTextureName(TextureID texture, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;

    // Does nothing when threaded, as does AfterPluginEvent, since the event is then bracketed
    // where it runs.
    void BeforePluginEvent() override;
    void AfterPluginEvent() override;
    void InsertCustomMarker(int eventId) override;
    // When serializing to a worker, this returns only after the worker has replied. It also makes
    // an open recording fail.
    void SetActiveContext(void* context) override;
    void SetStereoTarget(int eye) override;
    void NotifyVRDeviceA(int value) override;
    void NotifyVRDeviceB(int value) override;
    void NotifyVRDeviceC(int value) override;
    void RegisterNativeTexture(TextureID texture, uint64_t nativeHandle) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    // Data that is too large, or null with a size other than 0, is dropped without a word to the
    // caller. When serialized it is submitted at once, and an open recording fails.
    void SubmitDeviceData(const void* data, size_t dataSize, int a, int b, int c, int d) override;

    void AddStaticBatchStats(int primitives, int vertices, int ranges) override;
    void AddDynamicBatchStats(int primitives, int vertices, int objects) override;
    void AddSetPassCall() override;
    void BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, uint32_t stride,
                              VertexDeclaration* declaration, uint32_t vertexCount, uint32_t indexCount,
                              int32_t topology) override;
    void DynamicBatchMesh(const Matrix4x4f& matrix, const void* vertexData, uint32_t firstVertex, uint32_t vertexCount,
                          const uint16_t* indices, uint32_t indexCount, uint32_t flags) override;
    void EndDynamicBatching(int transformType) override;
    void DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                               uint32_t wordCount) override;
    void DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t vertexCount,
                            const uint16_t* indices, uint32_t indexCount, uint32_t flags) override;
    void DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count) override;

    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount) override;
    void SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer) override;
    bool CanHoldSkinPose(int boneCount) const override;

    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers) override;
    void DestroyComputeConstantBuffers(unsigned count, void** buffers) override;
    void UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* bindPoints) override;
    void UpdateComputeResources(unsigned textureCount, const TextureID* textures, const int* textureBindPoints,
                                unsigned bufferCount, const ComputeBufferID* buffers,
                                const int* bufferBindPoints) override;

    void RecreateAfterContextLoss() override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    uint32_t GetNativeTextureID(TextureID texture) override;
    uint32_t EnsureNativeTextureID(TextureID texture, TextureDimension dimension) override;
    // The new buffer writes through this client, so it has to be destroyed while the client can
    // still take commands. The destructor does that first.
    DynamicVBO* CreateDynamicVBO() override;

private:
    // The buffer writes its commands through the private stream functions below.
    friend class ThreadedDynamicVBO;

    // Runs a call on the real device in an ownership window; a recording
    // cannot capture it (it fails). QueryRealDevice: the same for questions.
    template <class F>
    auto QueryRealDevice(F&& call) -> decltype(call(*static_cast<GfxDevice*>(nullptr)));
    // The decltype only names the call's return type. Its operand is not evaluated, so the null
    // pointer in it is not dereferenced.
    template <class F>
    auto OnRealDevice(F&& call) -> decltype(call(*static_cast<GfxDevice*>(nullptr)));
    // Serializing: the command with its fields (GfxDeviceClientWriting.h's
    // rules), submitted by the second form; else the call on the real device.
    template <class Direct, class... Fields>
    void Forward(uint32_t id, Direct&& direct, const Fields&... fields);
    // For commands that the worker should see at once. Plain Forward leaves the publishing to a
    // later submit or to the pacing.
    template <class Direct, class... Fields>
    void ForwardSubmitted(uint32_t id, Direct&& direct, const Fields&... fields);
    // The cached record of the descriptor, or a new one whose real state the
    // worker (serializing) or make makes.
    template <class Record, class Desc, class Map, class Make>
    Record* FindOrCreateState(Map& cache, const Desc& desc, uint32_t command, Make&& make);
    // This and the next two serve index and vertex buffers alike, and vertices tells which kind
    // the record is.
    void UpdateBuffer(GfxBuffer* record, bool vertices, int usage, int mode, size_t bytes, const void* data);
    void* BeginBufferWrite(GfxBuffer* record, bool vertices, size_t offset, size_t bytes);
    void EndBufferWrite(GfxBuffer* record, bool vertices, size_t bytesWritten);
    // A buffer's record and mapped scratch freed, its real buffer deleted
    // through deleteReal (or the worker's command).
    template <class Record, class DeleteReal>
    void DeleteBufferRecord(Record* record, uint32_t command, DeleteReal&& deleteReal);
    // Submit the command first, then wait. Returns at once if the worker has no thread.
    void WaitForReply();
    // Call it before a command's first byte and not in the middle, so that a published stretch
    // ends on a whole command.
    void SubmitIfFull();
    void Submit();
    // Writes the id alone. The caller must follow with exactly the fields that the worker reads
    // for that id, since nothing in the id gives a length.
    void BeginCommand(uint32_t id);
    // The command goes to the main stream even while recording (exchanges
    // with the worker that a replay must not repeat).
    void BeginMainCommand(uint32_t id);
    // Call this from any operation whose effect cannot be repeated by a replay, before or after
    // its command is written. It needs no check for an open recording.
    void FailRecording();
    // A value written at the current position; recorded with a patch of its
    // kind when it names a property.
    void WriteRecordedFloat(const GfxRecordedValue& value, const Prismel::PropertySheet* properties);
    void WriteRecordedVector(const GfxRecordedValue& value, const Prismel::PropertySheet* properties);
    void WriteMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                       const ColorRGBAf& emissive, float shininess);
    void WriteUploadData(const void* data, uint32_t size);
    void WriteShaderStages(gfxcmd::ShaderStagesRecord& record, const Prismel::PropertySheet* properties);
    // Test this before WriteUploadData, which takes its size in 32 bits, so that a larger size_t
    // is not cut short.
    bool UploadTooLarge(size_t size);
    void WriteMatrixCommand(uint32_t id, const Matrix4x4f& matrix);
    void WriteNameCommand(uint32_t id, uint64_t object, const char* name);
    void WriteIntCommand(uint32_t id, int32_t value);
    // texture tells a texture's shared data from a mesh's, the same pair that PendingRelease
    // keeps.
    void WriteSharedRelease(ThreadSharedObject* data, bool texture);
    void SetSurfaceTracking(RenderSurfaceBase* surface, int32_t value);
    // Refers to another stream after BeginRecording or EndRecording, so do not keep the reference
    // across either.
    CommandStreamBuffer& Stream() { return *m_CurrentStream; }

    // Owned by the client. Null without a device.
    GfxDeviceWorker* m_Worker = nullptr;
    // Comes from the worker's Startup and is not deleted here. If it is set, m_Worker is set too.
    GfxDevice* m_Real = nullptr;
    bool m_Threaded;
    // Outside a recording it is true when the client is threaded and m_OwnershipNesting is 0.
    // Inside one it is set to true on entry. Keep it in step when changing either.
    bool m_Serialize;
    CommandStreamBuffer m_MainStream;
    // Points at m_MainStream or at the stream of the open recording's context.
    CommandStreamBuffer* m_CurrentStream;
    // The main stream's write count at the last submit, and how far writes may
    // run ahead of it (never, unthreaded: nothing reads the main stream).
    uint32_t m_LastSubmitCount = 0;
    // No difference of two 32-bit counts can exceed UINT32_MAX, so the start value turns the
    // pacing off without a test of its own.
    uint32_t m_SubmitInterval = UINT32_MAX;
    // Keyed by the descriptor's raw bytes, as are the three maps below. Any differing byte,
    // padding included, makes a new entry. The maps own their records.
    std::map<std::array<uint8_t, sizeof(GfxBlendState)>, ClientBlendState*> m_BlendStates;
    std::map<std::array<uint8_t, sizeof(GfxDepthState)>, ClientDepthState*> m_DepthStates;
    std::map<std::array<uint8_t, sizeof(GfxStencilState)>, ClientStencilState*> m_StencilStates;
    std::map<std::array<uint8_t, sizeof(GfxRasterState)>, ClientRasterState*> m_RasterStates;
    Matrix4x4f m_World, m_View, m_Projection, m_DeviceProjection, m_ViewProjection;
    // Mutable, with the dirty bits below, so that a const getter can bring it up to date.
    mutable Matrix4x4f m_WorldView;
    // 7 sets the three lowest bits, so everything they track starts out as due for an update.
    mutable int32_t m_MatrixDirty = 7;
    RectInt m_Viewport, m_Scissor;
    // -1 until first set. Only 1 means enabled.
    int32_t m_ScissorState = -1;
    // Entry 0 starts as the back buffer's colour record and the rest as null. The array does not
    // own what it points at.
    RenderSurfaceBase* m_ActiveColor[RenderTargetSetup::kMaxColorTargets] = {};
    RenderSurfaceBase* m_ActiveDepth = nullptr;
    int32_t m_ActiveColorCount = 1;
    // How many acquires are still open. Above 0, the calling thread holds the real device.
    int32_t m_OwnershipNesting = 0;
    // The number of the last fence inserted, 0 before the first.
    uint32_t m_FenceCounter = 0;
    uint32_t m_PresentCount = 0;
    // Set by a serialized present and cleared by the BeginFrame that waits for it. It limits the
    // waits to one, however many presents came in between.
    bool m_PresentPending = false;
    bool m_SurfaceTracking = true;
    // Both back buffer records are made in the constructor and owned here, unlike the active
    // pointers, which may point at them.
    ClientRenderSurface* m_BackColor = nullptr;
    ClientRenderSurface* m_BackDepth = nullptr;
    // Indexed by the recording depth: 0 for the state outside, 1 for the one recording allowed.
    // Deeper nesting would need more entries than these two.
    DisplayListContext m_Contexts[2];
    // Points into this same object, as m_CurrentStream does, so a member-wise copy of the client
    // would still use the original's contexts and stream.
    DisplayListContext* m_Context = &m_Contexts[0];
    int32_t m_RecordingDepth = 0;
    ThreadedVertexDeclarationCache m_Declarations;
    // Shared data released while recording: written once the recording ran.
    struct PendingRelease
    {
        ThreadSharedObject* data;
        bool texture;
    };
    // Emptied by EndRecording once the list's call has been written. If a threaded client is
    // destroyed before that, its destructor writes them ahead of the quit.
    std::vector<PendingRelease> m_PendingReleases;
    // The pipeline and mode flags as last set (off, as devices start).
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
};

// flags: kClientDevice* bits, and bit 2 (kClientDeviceForceRealDevice) for
// the real device alone.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags);
