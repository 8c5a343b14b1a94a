#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector4.h"

class DynamicVBO;
class GpuProgram;
class GpuProgramParameters;
class ImageRef;
class RenderSurfaceBase;
class ShaderPropertyBlock;
class ThreadSharedObject;
struct ComputeKernelState;
struct ComputeShaderKernel;
struct ComputeShaderVariant;
class VertexDeclaration;
struct CreateGpuProgramOutput;
struct GfxSkinningInfo;
struct GPUSkinPoseBuffer;
struct GeometryJobInstruction;
struct GeometryJobList;
struct ImmediateModeState;
struct RenderTargetSetup;
namespace Prismel
{
class PropertySheet;
class SubProgram;
struct TextureBindingRecord;
struct TextureStage;
// Destroys and frees a sub-program (null: nothing) and nulls the pointer:
// what every device's DestroySubProgram does.
void DeleteSubProgram(SubProgram*& subProgram);
}

// A fixed-function texture-combiner setup a device built (null: none).
struct TextureCombinersHandle
{
    void* object = nullptr;
};

// A value of a recorded state call: the value itself, or the property it is
// read from when the recording is played back (propertyId not -1).
struct GfxRecordedValue
{
    float value[4] = {0, 0, 0, 0};
    int32_t propertyId = -1;
};

// The pair QueryDeviceResult answers.
struct GfxDeviceQueryResult
{
    int32_t first = 1;
    int32_t second = 1;
};

typedef void (*GeometryJobFunction)(void* jobData);
// One sprite of a run given to GfxDevice::DynamicBatchSprites: the arguments
// of one DynamicBatchSprite call.
struct DynamicBatchSpriteEntry
{
    const Matrix4x4f* matrix;
    const void* vertices;
    const uint16_t* indices;
    uint32_t vertexCount;
    uint32_t indexCount;
    uint32_t color;
};
// A geometry job's handle: slot index in the low 24 bits, version in the top 8.
typedef uint32_t GeometryJobFence;

// The one object through which the engine talks to the graphics API. The
// device keeps every piece of render state the API needs (state objects,
// matrices, the built-in shader parameters, targets, buffers, textures,
// programs) so that callers save and restore state without asking the API.
// The base class owns the device-independent state and implements what needs
// no API; operations only an API can carry out are pure. Used from one thread
// at a time (the main thread here).
class GfxDevice
{
public:
    GfxDevice();
    GfxDevice(const GfxDevice&) = delete;
    GfxDevice& operator=(const GfxDevice&) = delete;
    virtual ~GfxDevice();

    // Distinct for every device made in the process (from 1), also when a
    // later device reuses a destroyed one's address: what caches of a
    // device's objects outside it key on.
    uint64_t GetSerial() const { return m_Serial; }

    // ---- state
    // Forgets the cached render state so that the next setter reaches the API.
    virtual void InvalidateState();
    // Around every native plug-in event.
    virtual void BeforePluginEvent();
    virtual void AfterPluginEvent();
    virtual int GetDeviceLevel() const;
    virtual void SetDeviceIntSetting(int value);
    // flags: bit 0 colour, bit 1 depth, bit 2 stencil.
    virtual void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) = 0;
    // The render-upside-down mode of drawing into textures.
    virtual void SetInvertProjectionMatrix(bool invert);
    virtual void FlushOptionalApiCommand();

    // Equal descriptors answer the same object, owned by the device until it
    // is destroyed.
    virtual DeviceBlendState* CreateBlendState(const GfxBlendState& state) = 0;
    virtual DeviceDepthState* CreateDepthState(const GfxDepthState& state) = 0;
    virtual DeviceStencilState* CreateStencilState(const GfxStencilState& state) = 0;
    virtual DeviceRasterState* CreateRasterState(const GfxRasterState& state) = 0;
    // Recording forms are the threaded proxy's: every other device refuses.
    virtual void RecordSetBlendState(const DeviceBlendState* state, const GfxRecordedValue& alphaRef,
                                     const Prismel::PropertySheet* properties);
    virtual void SetBlendState(const DeviceBlendState* state, float alphaRef) = 0;
    // The user depth bias and the forced cull mode are folded in.
    virtual void SetRasterState(const DeviceRasterState* state) = 0;
    virtual void SetDepthState(const DeviceDepthState* state) = 0;
    virtual void SetStencilState(const DeviceStencilState* state, int stencilRef) = 0;
    // Bits renderers OR into their stencil reference values.
    virtual void SetStencilRefBits(int bits);
    virtual void SetSRGBWrite(bool enable) = 0;
    virtual bool GetSRGBWrite() = 0;
    virtual void SetUserBackfaceMode(bool enable) = 0;
    // kCullUnknown: none forced.
    virtual void SetForceCullMode(CullMode mode) = 0;
    virtual void SetWireframe(bool wire) = 0;
    virtual bool GetWireframe() const = 0;

    // ---- matrices
    // The world matrix, then the back-face mode from bit 2 of the transform
    // type (negative scale).
    virtual void SetWorldMatrixAndType(const Matrix4x4f& matrix, int transformType);
    virtual void SetWorldMatrix(const Matrix4x4f& matrix) = 0;
    virtual void SetViewMatrix(const Matrix4x4f& matrix) = 0;
    virtual void SetProjectionMatrix(const Matrix4x4f& matrix) = 0;
    virtual const Matrix4x4f& GetWorldViewMatrix() const = 0;
    virtual const Matrix4x4f& GetWorldMatrix() const = 0;
    virtual const Matrix4x4f& GetViewMatrix() const = 0;
    virtual const Matrix4x4f& GetProjectionMatrix() const = 0;
    // The projection as sent to the API.
    virtual const Matrix4x4f& GetDeviceProjectionMatrix() const = 0;
    // "orvex_LODFade" = (value, floor(16 value) / 16 but at most 15/16, 0, 0).
    virtual void SetLODFade(float value);
    virtual void SetLightmapScaleOffset(const Vector4f& scaleOffset);
    virtual void SetBackfaceMode(bool backface) = 0;
    // Enables min(count, the device's vertex lights) fixed-function lights
    // and switches the rest (up to 8) off.
    virtual void SetVertexLightCount(int count);
    // A byte the render loops read at their start and write back at their
    // end; this base (the OpenGL ES devices) answers 0 and ignores a set.
    virtual int GetRenderLoopFlag() const;
    virtual void SetRenderLoopFlag(int flag);

    // ---- fixed-function state
    // colorMaterial: 0 none, 1 ambient and diffuse, 2 emission.
    virtual void SetFFLighting(bool on, bool separateSpecular, int colorMaterial);
    virtual void RecordSetMaterial(const GfxRecordedValue& ambient, const GfxRecordedValue& diffuse,
                                   const GfxRecordedValue& specular, const GfxRecordedValue& emissive,
                                   const GfxRecordedValue& shininess, const Prismel::PropertySheet* properties);
    virtual void SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                             const ColorRGBAf& emissive, float shininess);
    virtual void RecordSetColor(const GfxRecordedValue& color, const Prismel::PropertySheet* properties);
    virtual void SetColor(const ColorRGBAf& color);
    virtual void RecordEnableFog(int fogMode, const GfxRecordedValue& color, const GfxRecordedValue& density,
                                 const Prismel::PropertySheet* properties);
    virtual void EnableFog(const GfxFogParams& fog);
    virtual void DisableFog();

    // ---- viewport and scissor
    virtual void SetViewport(const RectInt& rect) = 0;
    virtual RectInt GetViewport() const = 0;
    virtual void SetScissorRect(const RectInt& rect) = 0;
    virtual void DisableScissor() = 0;
    virtual bool IsScissorEnabled() const = 0;
    virtual RectInt GetScissorRect() const = 0;

    // ---- textures and programs
    // At most four stages; null when the device cannot build the setup.
    virtual TextureCombinersHandle CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                          const Prismel::PropertySheet* properties,
                                                          bool hasVertexColorOrLighting, bool usesAddSpecular) = 0;
    virtual void DeleteTextureCombiners(TextureCombinersHandle& combiners) = 0;
    virtual void SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties);
    // Binds a texture to a stage's unit. On a device that turns the bound
    // fast path on (binding the id a unit already holds does nothing there),
    // such a call ends here, on the bound-texture table, with no virtual
    // call; every other call is the device's SetTextureOnDevice.
    void SetTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dimension,
                    float mipBias)
    {
        if (m_BoundTextureFastPath && static_cast<unsigned>(stage) < static_cast<unsigned>(kShaderTypeCount) &&
            static_cast<unsigned>(unit) < static_cast<unsigned>(kBoundTextureUnits) &&
            m_BoundTextures[stage][unit] == texture)
            return;
        SetTextureOnDevice(stage, unit, samplerUnit, texture, dimension, mipBias);
    }
    virtual void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                                    TextureDimension dimension, float mipBias) = 0;
    enum { kBoundTextureUnits = 32 };
    virtual void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                  TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                  TextureColorSpace colorSpace) = 0;
    // A renderer's values over the material's, for the bound programs.
    virtual void SetMaterialProperties(const ShaderPropertyBlock& properties) = 0;
    // Null when the text is not for this device.
    virtual GpuProgram* CreateGpuProgram(const char* programText, CreateGpuProgramOutput& output);
    virtual void SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                                      const Prismel::PropertySheet* properties) = 0;
    virtual bool IsShaderActive(ShaderType stage) const = 0;
    virtual void DestroySubProgram(Prismel::SubProgram*& subProgram) = 0;
    // Null is ignored.
    virtual void DestroyGpuProgram(GpuProgram* program);
    virtual void RegisterConstantBuffer(int nameId, int size);

    // ---- fixed-function lights (at most 8)
    virtual void DisableLights(int startLight) = 0;
    virtual void SetLight(int light, const GfxVertexLight& data) = 0;
    virtual void SetAmbient(const ColorRGBAf& ambient) = 0;

    // ---- buffers (usage and mode as the callers pass them; null data
    // allocates only)
    virtual IndexBuffer* CreateIndexBuffer();
    virtual void UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data);
    virtual void* BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes);
    virtual void EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten);
    virtual void DeleteIndexBuffer(IndexBuffer* buffer);
    virtual VertexBuffer* CreateVertexBuffer();
    virtual void UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data);
    virtual void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes);
    virtual void EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten);
    virtual void DeleteVertexBuffer(VertexBuffer* buffer);
    virtual VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels);

    // ---- draws
    virtual void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                             const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                             const ChannelAssignments& channels);
    // A triangle list of 16-bit indices held in memory, copied into the
    // device's custom index buffer (grown to powers of two).
    virtual void DrawCustomIndexed(const uint16_t* indices, uint32_t indexCount, const VertexStreamSource* streams,
                                   int streamCount, uint32_t firstVertex, uint32_t vertexCount,
                                   VertexDeclaration* declaration, const ChannelAssignments& channels);
    // Maps each job's range of its vertex buffer (or the alternate buffer),
    // stores the address (null when mapping failed) in the first field of
    // the job's data and schedules the job on it, all as one batch.
    virtual void ScheduleGeometryJobs(GeometryJobFunction function, const GeometryJobInstruction* jobs,
                                      uint32_t jobCount, bool useAlternateBuffer);
    // Waits for the job and unmaps its range; a handle not valid any more
    // does nothing.
    virtual void PutGeometryJobFence(GeometryJobFence fence);
    virtual void WaitOnAllGeometryJobs();
    virtual void AddStaticBatchStats(int primitives, int vertices, int ranges);
    virtual void BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, uint32_t stride,
                                      VertexDeclaration* declaration, uint32_t vertexCount, uint32_t indexCount,
                                      int32_t topology);
    virtual void DynamicBatchMesh(const Matrix4x4f& matrix, const void* vertexData, uint32_t firstVertex,
                                  uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t flags);
    virtual void EndDynamicBatching(int transformType);
    // Instances of up to memberCount member geometries, eight words each
    // (the member index in the top byte of word 3), expanded into the batch
    // by the installed instance writer (DynamicBatching.h).
    virtual void DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                                       uint32_t wordCount);
    // 20-byte sprite vertices transformed by matrix (null: identity), their
    // indices rebased; color is the packed colour of every vertex (r in the
    // lowest byte).
    virtual void DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t vertexCount,
                                    const uint16_t* indices, uint32_t indexCount, uint32_t color);
    // The same as one DynamicBatchSprite call per entry, in order, without a
    // call per sprite; a device that overrides either overrides both.
    virtual void DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count);
    virtual void AddDynamicBatchStats(int primitives, int vertices, int objects);
    virtual void AddSetPassCall();

    // ---- shared data and skinning
    virtual void ReleaseSharedMeshData(ThreadSharedObject* data);
    virtual void ReleaseSharedTextureData(ThreadSharedObject* data);
    virtual GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer();
    virtual void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer);
    virtual void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount);
    virtual void SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer);
    // Whether a pose of that many bones can be uploaded for skinning at all,
    // from the device's fixed capabilities (any thread): a pose it cannot
    // hold is refused, and its model is skinned on the CPU instead.
    virtual bool CanHoldSkinPose(int boneCount) const;

    // ---- render surfaces and targets
    virtual RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples,
                                                        int depth, TextureDimension dimension, int format,
                                                        uint32_t flags) = 0;
    virtual RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                        TextureDimension dimension, int depthFormat,
                                                        uint32_t flags) = 0;
    // Destroys a surface this device made and nulls the handle.
    virtual void DestroyRenderSurface(RenderSurfaceBase*& surface) = 0;
    virtual void SetRenderTargets(const RenderTargetSetup& setup) = 0;
    virtual void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) = 0;
    virtual void DiscardContents(RenderSurfaceBase*& surface) = 0;
    virtual void ResetActiveSurfacesClearedFlag();
    virtual void ResetSurfaceClearedFlag(RenderSurfaceBase* surface);
    virtual void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    virtual RenderSurfaceBase* GetActiveRenderColorSurface(int index) const = 0;
    virtual RenderSurfaceBase* GetActiveRenderDepthSurface() const = 0;
    virtual int GetActiveRenderTargetCount() const = 0;
    virtual RenderSurfaceBase* GetBackBufferColorSurface();
    virtual RenderSurfaceBase* GetBackBufferDepthSurface();
    virtual void SetBackBufferColorSurface(RenderSurfaceBase* surface);
    virtual void SetBackBufferDepthSurface(RenderSurfaceBase* surface);
    // Both at most maxRenderTextureSize.
    virtual bool IsRenderTargetSizeSupported(int width, int height) const;
    // The flags become (flags & keepMask) | newFlags.
    virtual void SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask) = 0;
    // A usage hint for a surface; both devices of the program ignore it.
    virtual void SetSurfaceHint(RenderSurfaceBase* surface, int hint, int value);

    // ---- texture ids and uploads
    // The process-wide counter, atomically: the first id is 11.
    virtual TextureID CreateTextureID();
    virtual void FreeTextureID(TextureID texture);
    // The native object behind a texture id, a 64-bit handle.
    virtual void RegisterNativeTexture(TextureID texture, uint64_t nativeHandle);
    virtual void UnregisterNativeTexture(TextureID texture);
    virtual void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data, size_t dataSize,
                                 int width, int height, int format, int mipCount, uint32_t uploadFlags,
                                 int usageMode, TextureColorSpace colorSpace) = 0;
    virtual void UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel, int x,
                                        int y, int width, int height, int format, TextureColorSpace colorSpace) = 0;
    virtual void UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize,
                                   int size, int format, int mipCount, uint32_t uploadFlags,
                                   TextureColorSpace colorSpace) = 0;
    virtual void UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height,
                                 int depth, int format, int mipCount, uint32_t uploadFlags) = 0;
    virtual void DeleteTexture(TextureID texture) = 0;

    // ---- queries without callers here
    virtual GfxDeviceQueryResult QueryDeviceResult(void* target, int a, int b, int c, int d, int e);
    // dataSize bytes at data (none for 0), used during the call.
    virtual void SubmitDeviceData(const void* data, size_t dataSize, int a, int b, int c, int d);
    virtual bool QueryDeviceFlag() = 0;

    // ---- frames
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void PresentFrame() = 0;
    // Presenting as the frame loop asks.
    virtual void PresentFrameRequest();
    // False while the device is lost.
    virtual bool IsValidState() = 0;
    // One attempt to get a lost device back; whether it can render again.
    virtual bool HandleInvalidState();
    virtual void RealDeviceHook();
    // Waits until the API finished the submitted work.
    virtual void FinishRendering() = 0;
    virtual uint32_t InsertCPUFence();
    virtual uint32_t GetNextCPUFence();
    virtual void WaitOnCPUFence(uint32_t fence);
    // Makes the API context current on the calling thread, and releases it.
    virtual void AcquireThreadOwnership();
    virtual void ReleaseThreadOwnership();

    // ---- immediate mode: vertices written straight into mapped memory in
    // chunks of 768 (a strip carries its last two vertices over), drawn at
    // ImmediateEnd or when a chunk is full.
    // shape 0 a cube, 1 a sphere-like solid (a dodecahedron whose inscribed
    // sphere has radius size).
    virtual void ImmediateShape(int shape, float x, float y, float z, float size);
    virtual void ImmediateVertex(float x, float y, float z);
    virtual void ImmediateNormal(float x, float y, float z);
    virtual void ImmediateColor(float r, float g, float b, float a);
    virtual void ImmediateTexCoordAll(float x, float y, float z);
    virtual void ImmediateTexCoord(int unit, float x, float y, float z);
    // channels null: the default assignments.
    virtual void ImmediateBegin(int32_t topology, const ChannelAssignments* channels);
    virtual void ImmediateEnd();

    // ---- read-back
    // The finished frame's rectangle (the bound target at present time) as
    // RGBA8 rows from the bottom.
    virtual bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) = 0;
    // A rectangle of the bound target into image at (destX, destY).
    virtual bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX,
                               int destY) = 0;
    virtual void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                                       int height) = 0;
    // Pending state and built-in values reach the API before a draw.
    virtual void BeforeDrawCall() = 0;
    virtual void DrawCallHook();
    virtual void SetActiveContext(void* context);

    // ---- statistics
    virtual void ResetFrameStats();
    virtual void BeginFrameStats();
    virtual void EndFrameStats();
    virtual void SaveStats();
    virtual void RestoreStats();
    virtual void SynchronizeStats();

    virtual void SetUserDepthBias(float depthBias, float slopeDepthBias);

    // ---- debug labels
    virtual void SetTextureName(TextureID texture, const char* name);
    virtual void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name);
    virtual void SetVertexBufferName(VertexBuffer* buffer, const char* name);
    virtual void SetIndexBufferName(IndexBuffer* buffer, const char* name);
    virtual void SetGpuProgramName(GpuProgram* program, const char* name);

    virtual int GetCurrentTargetWidth() const;
    virtual int GetCurrentTargetHeight() const;
    virtual void ReservedHookA();
    virtual void ReservedHookB();
    // Unchanged with OpenGL conventions; otherwise the second row negated when
    // inverting Y, then clip depth mapped from [-1, 1] to [0, 1].
    virtual void CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool usesOpenGLConventions,
                                                 bool invertY) const;
    virtual void RecreateAfterContextLoss() = 0;
    virtual int GetDefaultRTFormat() const;
    virtual int GetDefaultHDRRTFormat() const;

    // ---- native objects for plug-ins
    virtual void* GetNativeGfxDevice();
    virtual void* GetNativeTexturePointer(TextureID texture);
    // The low 32 bits of the handle registered for the id; 0 when none is.
    virtual uint32_t GetNativeTextureID(TextureID texture);
    // The native name a plug-in may fill, made now for a texture that has
    // none yet (one never uploaded, such as an empty texture a camera kit
    // writes its frames into); the registered one elsewhere.
    virtual uint32_t EnsureNativeTextureID(TextureID texture, TextureDimension dimension);
    // Runs native plug-in event eventId.
    virtual void InsertCustomMarker(int eventId);

    // ---- compute
    virtual ComputeBufferID AllocateComputeBufferID();
    virtual void ReleaseComputeBufferID(ComputeBufferID buffer);
    virtual void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes);
    virtual void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes);
    virtual void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset);
    virtual void SetRandomWriteTargetTexture(int index, TextureID texture);
    virtual void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer);
    virtual void ClearRandomWriteTargets();
    virtual void* CreateComputeProgram(const uint8_t* code, size_t codeSize);
    virtual void DestroyComputeProgram(void*& program);
    // May rewrite the kernel's binding lists and the variant's constant
    // buffers from the compiled program; fills the state's uniforms.
    virtual void ResolveComputeProgramResources(void* program, ComputeShaderKernel& kernel,
                                                ComputeShaderVariant& variant, ComputeKernelState& state,
                                                bool resourcesResolved);
    virtual void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers);
    virtual void DestroyComputeConstantBuffers(unsigned count, void** buffers);
    virtual void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags);
    virtual void DestroyComputeBuffer(ComputeBufferID buffer);
    virtual void UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask,
                                              const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                              const int* bindPoints);
    virtual void UpdateComputeResources(unsigned textureCount, const TextureID* textures, const int* textureBindPoints,
                                        unsigned bufferCount, const ComputeBufferID* buffers,
                                        const int* bufferBindPoints);
    virtual void UpdateComputeBuffers(unsigned count, const ComputeBufferID* buffers, const int* bindPoints);
    virtual void PrepareComputeProgram(void* program);
    virtual void DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                        unsigned threadGroupsZ);
    virtual void DrawNullGeometry(int32_t topology, int vertexCount, int instanceCount);
    virtual void DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset);

    // 0 the left (default) eye, 1 the right one.
    virtual void SetStereoTarget(int eye);
    // Forwarded to the VR device when one exists.
    virtual void NotifyVRDeviceA(int value);
    virtual void NotifyVRDeviceC(int value);
    virtual void NotifyVRDeviceB(int value);
    virtual bool QueryDeviceFlagB();
    virtual uint32_t GetDeviceIdentityKey();
    virtual int QueryDeviceFlagC();
    virtual bool SetCameraTargetHint(int hint);
    virtual DynamicVBO* CreateDynamicVBO() = 0;

    // ---- non-virtual services of the base
    // The device's dynamic buffer, made on first use and kept until the
    // device is destroyed; null when the device cannot make one.
    DynamicVBO* GetDynamicVBO();
    void DestroyDynamicVBO();
    // The constant vertex stream (index 0 or 1; another index gives none)
    // holding at least vertexCount 8-byte vertices: stream 0 repeats the
    // words 0 and 0xFFFFFFFF, stream 1 the words 255 and 0x00FF0000. Made on
    // first use, grown to powers of two.
    VertexStreamSource GetDefaultChannelStream(int index, uint32_t vertexCount);
    // A handle for one geometry job.
    GeometryJobFence AllocateGeometryJobFence();
    bool IsImmediatePrimitiveOpen() const;
    // Deletes the immediate-mode, custom index and default-channel buffers
    // through the device's own delete operations: the concrete device calls
    // it from its destructor (as DestroyDynamicVBO), after the jobs are done.
    void ReleaseAuxiliaryBuffers();
    // Unlinks the buffer from any list and puts it at the head of the
    // device's list of its kind.
    void LinkIndexBuffer(IndexBuffer* buffer);
    void LinkVertexBuffer(VertexBuffer* buffer);
    void UnlinkIndexBuffer(IndexBuffer* buffer);
    void UnlinkVertexBuffer(VertexBuffer* buffer);
    size_t GetIndexBufferCount() const;
    size_t GetVertexBufferCount() const;
    // What SetLight writes of a light into the built-in vectors of slot i
    // (colour, position and spot direction in view space, attenuation).
    void SetupVertexLightParams(int light, const GfxVertexLight& data);
    // After the API context was lost and rebuilt: bit 2 uploads every
    // texture again, bit 1 reloads every shader, bit 0 unbinds the render
    // targets and makes every render texture again, in that order.
    static void ReloadResources(uint32_t flags);

    GfxDeviceRenderer GetRenderer() const { return m_Renderer; }
    bool IsThreadable() const { return m_IsThreadable; }
    bool IsRecording() const { return m_IsRecording; }
    bool IsInsideFrame() const { return m_InsideFrame; }
    bool GetInvertProjectionMatrix() const { return m_InvertProjection; }
    bool GetUserBackfaceMode() const { return m_UserBackfaceMode; }
    CullMode GetForceCullMode() const { return m_ForcedCullMode; }
    int GetStencilRefBits() const { return m_StencilRefBits; }
    float GetUserDepthBias() const { return m_UserDepthBias; }
    float GetUserSlopeDepthBias() const { return m_UserSlopeDepthBias; }
    bool UsesOpenGLTextureCoords() const { return m_UsesOpenGLTextureCoords; }
    bool UsesHalfTexelOffset() const { return m_UsesHalfTexelOffset; }
    int GetDeviceIntSetting() const { return m_DeviceIntSetting; }
    const GfxFogParams& GetFogParams() const { return m_FogParams; }
    void* GetActiveRenderTexture() const { return m_ActiveRenderTexture; }
    void SetActiveRenderTexture(void* renderTexture) { m_ActiveRenderTexture = renderTexture; }
    // The cube face of the current targets (-1 none), recorded with them.
    int GetActiveCubeFace() const { return m_ActiveCubeFace; }
    void SetActiveCubeFace(int face) { m_ActiveCubeFace = face; }

    BuiltinParamValues& GetBuiltinParamValues() { return m_BuiltinParamValues; }
    const BuiltinParamValues& GetBuiltinParamValues() const { return m_BuiltinParamValues; }
    // The per-draw matrix entries of the program bound to a stage (the
    // device's own seven before any is bound).
    PerDrawMatrixParam* GetPerDrawMatrixBindings(int stage) { return m_PerDrawMatrixBindings[stage]; }
    void SetPerDrawMatrixBindings(int stage, PerDrawMatrixParam* entries)
    {
        m_PerDrawMatrixBindings[stage] = entries != nullptr ? entries : m_OwnPerDrawMatrices;
    }

    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    const GfxDeviceStats& GetFrameStats() const { return m_Stats; }
    const GfxDeviceStats& GetSavedStats() const { return m_SavedStats; }

private:
    uint64_t m_Serial;
    void AppendBatchSprite(const DynamicBatchSpriteEntry& sprite,
                           void (*kernel)(const void*, const void*, const Matrix4x4f&, void*, ColorRGBA32));
    void AppendBatchSpriteCopies(const DynamicBatchSpriteEntry* sprites, size_t count,
                                 void (*kernel)(const void*, const void*, const Matrix4x4f&, void*, ColorRGBA32));

protected:
    // The whole handle registered for a texture id.
    static bool FindNativeTexture(TextureID texture, uint64_t& handle);

    // The texture id each stage's units hold, for a device that keeps it
    // (it binds nothing for the id a unit holds); with the fast path on,
    // SetTexture answers those calls from it. Others leave both alone.
    TextureID m_BoundTextures[kShaderTypeCount][kBoundTextureUnits] = {};
    bool m_BoundTextureFastPath = false;
    BuiltinParamValues m_BuiltinParamValues;
    PerDrawMatrixParam m_OwnPerDrawMatrices[kBuiltinPerDrawMatrixCount];
    PerDrawMatrixParam* m_PerDrawMatrixBindings[kShaderStageSlotCount];
    GfxFogParams m_FogParams;
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    bool m_InsideFrame = false;
    bool m_IsRecording = false;
    bool m_IsThreadable = false;
    void* m_ActiveRenderTexture = nullptr;  // the texture code's; null for the back buffer
    int m_ActiveCubeFace = -1;
    float m_UserDepthBias = 0.0f;
    float m_UserSlopeDepthBias = 0.0f;
    int m_StencilRefBits = 0;
    bool m_InvertProjection = false;
    bool m_UserBackfaceMode = false;
    CullMode m_ForcedCullMode = kCullUnknown;
    GfxDeviceRenderer m_Renderer = kGfxRendererNull;
    bool m_UsesOpenGLTextureCoords = true;
    bool m_UsesHalfTexelOffset = false;
    int m_DeviceIntSetting = 0;
    int m_DeviceConstructionSetting = 0;  // set by the concrete device (Metal 2)
    RenderSurfaceBase* m_BackBufferColor = nullptr;
    RenderSurfaceBase* m_BackBufferDepth = nullptr;
    DynamicVBO* m_DynamicVBO = nullptr;
    // The open dynamic batch (one at a time): what BeginDynamicBatching was
    // given, the chunk's write addresses (null: no chunk, nothing is written)
    // and what was written into it.
    struct DynamicBatchState
    {
        uint64_t startTicks = 0;
        ChannelAssignments channels;
        uint32_t channelMask = 0;
        uint32_t stride = 0;
        VertexDeclaration* declaration = nullptr;
        int32_t topology = kPrimitiveTriangles;
        uint32_t vertexCapacity = 0;
        uint32_t indexCapacity = 0;
        uint32_t verticesWritten = 0;
        uint32_t indicesWritten = 0;
        uint32_t meshes = 0;
        uint8_t* vertexWrite = nullptr;
        uint16_t* indexWrite = nullptr;
        bool open = false;
    } m_Batch;
    ImmediateModeState* m_Immediate;
    GeometryJobList* m_GeometryJobs;
    IndexBuffer* m_CustomIndexBuffer = nullptr;
    VertexBuffer* m_DefaultChannelStreams[2] = {};
    List<VertexBuffer>* m_VertexBuffers;  // the buffers this device made
    List<IndexBuffer>* m_IndexBuffers;
};

// The device that draws through a worker thread or from the main thread
// alike (the OpenGL ES and Metal devices): its pass code fills parameter
// buffers and binds programs with SetShadersThreadable.
class GfxThreadableDevice : public GfxDevice
{
public:
    GfxThreadableDevice();

    // Whether the device now runs on a worker thread.
    virtual void SetIsThreaded(bool threaded);
    // Whether one texture-combiner stage can be built.
    virtual bool IsCombinerSupported(int stage);
    // SetTextureCombiners with resolved 16-byte bindings, texture scale and
    // offsets (x, y scale, z, w offset) and colours, one each a stage; at most
    // maxTextureUnits stages are bound.
    virtual void SetTextureCombinersThreadable(TextureCombinersHandle combiners,
                                               const Prismel::TextureBindingRecord* bindings,
                                               const Vector4f* scaleOffsets, const Vector4f* colors) = 0;
    // The programs of a pass (vertex, fragment, geometry, hull, domain), each
    // with its parameter table and the parameter buffer filled for it.
    virtual void SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                                      const GpuProgramParameters* const parameters[kShaderTypeCount],
                                      const uint8_t* const parameterBuffers[kShaderTypeCount]) = 0;

    // Refused: a threadable device binds through SetShadersThreadable.
    void SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                              const Prismel::PropertySheet* properties) override;

    // Combiner sets of MakeCombinerSet: binding one resolves each stage's
    // texture binding, scale and offset and constant colour from the
    // properties (a stage's texture property is known to be found: its set
    // was made) and passes them to SetTextureCombinersThreadable.
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties) override;

protected:
    // What a threadable device keeps of a pass's stages: the caller's,
    // not copied (they live with the pass).
    struct CombinerSet
    {
        int count;
        const Prismel::TextureStage* stages;
    };
    static TextureCombinersHandle MakeCombinerSet(int count, const Prismel::TextureStage* stages);
    static const CombinerSet* CombinerSetOf(TextureCombinersHandle combiners)
    {
        return static_cast<const CombinerSet*>(combiners.object);
    }
    // The most stages a set binds.
    static constexpr int kMaxCombinerStages = 4;
};

// ---- the current device
// Null until start-up created one.
GfxDevice* GetGfxDevicePtr();
// For callers that run only once a device exists.
GfxDevice& GetGfxDevice();
bool IsGfxDevice();
void SetGfxDevice(GfxDevice* device);
// The device under a threaded proxy, else the current one (operations that
// must reach the API directly use it).
GfxDevice& GetRealGfxDevice();
void SetRealGfxDevice(GfxDevice* device);
// The device SetRealGfxDevice registered, or null (a threaded worker clears
// the registration only when it is its own device).
GfxDevice* GetRealGfxDevicePtr();
// Destroys the real device when one is set.
void DestroyRealGfxDevice();

// The graphics interface the shell selected (kGfxAPINone until it chose).
GfxSelectedAPI GetSelectedGraphicsAPI();
void SetSelectedGraphicsAPI(GfxSelectedAPI api);

// The counters behind CreateTextureID and AllocateComputeBufferID, also
// for textures made before any device exists.
TextureID AllocateGlobalTextureID();
ComputeBufferID AllocateGlobalComputeBufferID();

// ---- start-up
// Runs the before-device callbacks, makes the device for the selected
// interface (2 OpenGL ES 2, 3 OpenGL ES 3, 4 Metal; any other none), makes
// it current (null too), derives the rendering-path flags and answers
// whether a device exists. CleanupGfxDevice destroys the device it made
// and leaves no current device.
bool InitializeGfxDevice();
void CleanupGfxDevice();
// Called by CleanupGfxDevice while the device it made is still current,
// just before it goes: holders of records the device made and frees with
// itself (the shell's displays) destroy them through it. One hook; null
// removes it.
typedef void (*GfxDeviceCleanupHook)();
void SetGfxDeviceCleanupHook(GfxDeviceCleanupHook hook);
// The device for a renderer (8, 11, 17 OpenGL ES; 16 Metal), or null.
GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer);
// With flag bit 2 the real device directly (the only form used here).
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags);
enum { kClientDeviceForceRealDevice = 1 << 2 };

// What a device calls when it presents (the shell's present callback), with
// the frame's counters; none by default.
typedef void (*GfxPresentHook)(const GfxDeviceStats& stats);
void SetGfxPresentHook(GfxPresentHook hook);
GfxPresentHook GetGfxPresentHook();

// What InsertCustomMarker runs: the rendering-plug-in registry installs its
// event dispatch here.
typedef void (*GfxPluginEventHandler)(int eventId);
void SetGfxPluginEventHandler(GfxPluginEventHandler handler);

// What ReloadResources runs per flag bit (0 render textures, 1 shaders, 2
// textures); the owning subsystems put theirs in place.
typedef void (*GfxResourceReloader)();
void SetGfxResourceReloader(int bit, GfxResourceReloader reloader);
