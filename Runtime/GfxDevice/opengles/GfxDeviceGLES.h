#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"
#include "Runtime/GfxDevice/opengles/ComputeStateGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBufferSetGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLESDeviceState.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/RenderTargetStateGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

// What the OpenGL ES device asks of the shell. The shell installs its calls
// at start-up; an empty call has a default that serves a bare context made
// current by someone else (tests, tools).
struct GLESShellCalls
{
    // Makes the master GL context for rendering interface 2 (OpenGL ES 2)
    // or 3 and makes it current; whether one exists. Default: whether a
    // context is current.
    bool (*createMasterGraphicsContext)(int renderingInterface) = nullptr;
    // Makes the master context current on the calling thread. Default: nothing.
    void (*makeMasterContextCurrent)() = nullptr;
    // The calling thread's current context becomes none. Default: so.
    void (*clearCurrentContext)() = nullptr;
    // Presents the frame. Default: the device's present hook with its counters.
    void (*presentFrame)() = nullptr;
    // Default: true.
    bool (*isGLContextValid)() = nullptr;
    // Whether the answer is known; lost says whether the device was lost.
    // Default: known, not lost.
    bool (*isDeviceLost)(bool* lost) = nullptr;
    // The shell's present program goes with the device. Default: the
    // process's PresentBlitter is destroyed.
    void (*destroyPresentBlitter)() = nullptr;
};
void SetGLESShellCalls(const GLESShellCalls& calls);
const GLESShellCalls& GetGLESShellCalls();

// The level CreateGfxDeviceGLES takes from the selected graphics interface.
enum { kGfxDeviceLevelAutomatic = kGLESLast };

class GfxDeviceGLES;
struct ComputeShaderParam;

// One GL context the device draws with: its render targets and its default
// vertex array object (0 below OpenGL ES 3.1).
struct GLContextState
{
    GLContextState(GfxDeviceGLES& device, GLApi& api) : renderTargets(device, api) {}
    RenderTargetStateGLES renderTargets;
    GLuint defaultVertexArray = 0;
};

// The contexts of the device by native handle; the first one added is the
// main context, and handle 1 stands for it once there is one.
class GLContextSet
{
public:
    static void* const kMainHandle;

    GLContextSet(GfxDeviceGLES& device, GLApi& api) : m_Device(device), m_Api(api) {}
    GLContextSet(const GLContextSet&) = delete;
    GLContextSet& operator=(const GLContextSet&) = delete;
    // The context objects of the current context are deleted; the others'
    // are only forgotten (their context is not current).
    ~GLContextSet();

    // The context of the handle becomes current (made when new); the GL
    // state is reset.
    GLContextState& Activate(void* handle);
    GLContextState* GetCurrent() const { return m_Current; }
    GLContextState* GetMain() const { return m_Main; }
    void* GetCurrentHandle() const { return m_CurrentHandle; }
    size_t Size() const { return m_Contexts.size(); }
    void ForgetCurrent()
    {
        m_Current = nullptr;
        m_CurrentHandle = nullptr;
    }
    template<class Visit>
    void ForEach(Visit visit)
    {
        for (auto& entry : m_Contexts)
            visit(*entry.second, entry.second.get() == m_Current);
    }

private:
    GfxDeviceGLES& m_Device;
    GLApi& m_Api;
    std::map<void*, std::unique_ptr<GLContextState>> m_Contexts;
    void* m_CurrentHandle = nullptr;
    GLContextState* m_Current = nullptr;
    void* m_MainHandle = nullptr;
    GLContextState* m_Main = nullptr;
};

// The OpenGL ES device (and, by level, desktop OpenGL core): every GL call
// through GLApi, whose mirror skips what would not change GL; state objects
// translated once and applied by comparison; render targets per context
// with framebuffers made once per set-up; frames, presentation, thread
// ownership and device loss through the shell's calls. What the draw path
// will carry out is kept or answered neutrally (StateKeepingGfxDevice)
// until it exists. The thread that owns the GL context only.
class GfxDeviceGLES : public StateKeepingGfxDevice<GfxThreadableDevice>
{
public:
    // level: a GL context level (GLLevel).
    explicit GfxDeviceGLES(int level);
    ~GfxDeviceGLES() override;

    // The master context from the shell, the GL layer and capabilities, the
    // main context current with GL reset; false when the shell has no
    // context.
    bool Init(int level, int maxLevel);

    void InvalidateState() override;
    void BeforePluginEvent() override;
    void AfterPluginEvent() override;
    // The effective GL context level.
    int GetDeviceLevel() const override { return m_Api.GetEffectiveLevel(); }
    void SetActiveContext(void* context) override;
    void FlushOptionalApiCommand() override;

    // ---- render state
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    // Null: the state asked for last.
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    // The negative-scale flip of the world matrix.
    void SetBackfaceMode(bool backface) override;
    // At desktop levels only.
    void SetLineSmooth(bool on);
    void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) override;
    // The asked buffers cleared with the write masks they need forced on;
    // the forced states stay applied.
    void ClearWithStates(bool clearColor, bool clearDepth, bool clearStencil, const ColorRGBAf& color,
                         int stencilValue, float depthValue);
    // The same, then the blend, depth and stencil states current before it
    // applied again: for the load-action clear made while targets are bound
    // for a draw, which must draw with the states its caller set.
    void ClearKeepingStates(bool clearColor, bool clearDepth, bool clearStencil, const ColorRGBAf& color,
                            int stencilValue, float depthValue);

    // ---- transforms
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    const Matrix4x4f& GetWorldViewMatrix() const override;
    const Matrix4x4f& GetViewMatrix() const override;

    // ---- viewport and scissor (in the render-target state)
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    RectInt GetScissorRect() const override;

    // ---- fixed-function values
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                     const ColorRGBAf& emissive, float shininess) override;
    void SetColor(const ColorRGBAf& color) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const ColorRGBAf& ambient) override;

    // ---- textures
    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                            TextureDimension dimension, float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                          TextureColorSpace colorSpace) override;
    // Also the device's texture record (someone else's GL name).
    void RegisterNativeTexture(TextureID texture, uint64_t nativeHandle) override;
    void UnregisterNativeTexture(TextureID texture) override;
    // The GL texture goes unless someone else owns it; units that had it
    // bound forget it.
    void DeleteTexture(TextureID texture) override;
    // The device forgets an id whose GL texture someone else owns.
    void ForgetExternalTexture(TextureID texture);
    // The unit bookkeeping's bind (sampler kinds: TextureUnitGLES).
    void BindTextureOnUnit(GLuint texture, int dimension, int unit, int samplerKind);
    void SetActiveUnit(int unit);
    // ---- uploads, resolves, copies, read-back, labels (GfxDeviceGLESTextures.cpp)
    // Uploads check the sizes and level counts against the bytes given first.
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data, size_t dataSize, int width,
                         int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    // The GL name of the id as a pointer value; null when the id is unknown.
    void* GetNativeTexturePointer(TextureID texture) override;
    // The id's GL name, a new texture of that dimension when it has none.
    uint32_t EnsureNativeTextureID(TextureID texture, TextureDimension dimension) override;
    // A GL texture someone else made under the surface's id (or a new id).
    TextureID RegisterNativeGLTexture(RenderSurfaceBase* surface, GLuint name);
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    // The current target's depth into the depth surface's texture.
    void ResolveDepthIntoTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;
    // The draw framebuffer's rectangle as RGBA8 rows from the bottom.
    bool ReadPixels(int x, int y, int width, int height, uint8_t* rgba);
    bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;
    int GetDefaultRTFormat() const override;
    int GetDefaultHDRRTFormat() const override;
    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    // The unit records, fixed-function values and current state objects to
    // their initial values; with resetGL the whole GL state too.
    void ResetDeviceState(bool resetGL);
    void ResetStateObjects(bool resetGL);
    // The program made current through the state cache (with tessellation,
    // its patch size); every bind makes the built-in matrices go again.
    void BindProgram(GLuint program, bool hasTessellation = false, int patchVertices = 0);

    // ---- programs and draws (GfxDeviceGLESDraw.cpp)
    // A GLSL vertex-stage program becomes current with a copy of its
    // prepared values, which it applies; anything else leaves no program.
    void SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                              const GpuProgramParameters* const parameters[kShaderTypeCount],
                              const uint8_t* const parameterBuffers[kShaderTypeCount]) override;
    bool IsShaderActive(ShaderType stage) const override;
    // The current program is forgotten when it goes.
    void DestroyGpuProgram(GpuProgram* program) override;
    // The device's built-in values for the current program (none: nothing).
    void SetGpuProgramConstants(const GlslBuiltinValue* entries, int count, const uint32_t* words, size_t wordCount);
    // A renderer's block over the current program's values (none: nothing);
    // they hold until the next program bind writes the material's again.
    void SetMaterialProperties(const ShaderPropertyBlock& block) override;
    GlslGpuProgramGLES* GetCurrentProgram() const { return static_cast<GlslGpuProgramGLES*>(m_State.currentProgram); }
    // Pending targets, then the built-in vectors (the fixed-function ones
    // without a program, whose emulation program is found or built and
    // bound) and the per-draw matrices the current program reads, only for
    // the transforms that changed; changed uniform buffers uploaded; with
    // compute shaders the random-write targets bound and the barriers they
    // need issued.
    void BeforeDrawCall() override { PrepareDraw(); }
    // Without a declaration nothing happens; a fixed-function draw whose
    // emulation program could not be built draws nothing.
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override;
    void DrawWithoutVertexData(int topology, int vertexCount, int instanceCount);

    // ---- uniform buffers (GfxDeviceGLESConstantBuffers.cpp)
    void RegisterConstantBuffer(int nameId, int size) override;
    ConstantBufferSetGLES& GetConstantBuffers() { return m_ConstantBuffers; }
    // The device's buffer of a program's block (made when missing), bound
    // at the block's index; -1 when its size is refused.
    int FindProgramConstantBuffer(const GpuProgramParameters::ConstantBufferInfo& buffer);
    // The blocks' part of a prepared value block into their buffers; the
    // byte after it.
    const uint8_t* ApplyConstantBufferValues(const GpuProgramParameters& parameters, const uint8_t* values);
    // One value (4 floats, or 16 for a matrix) of a block member.
    void WriteConstantBufferValue(const GpuProgramParameters::ConstantBufferInfo& buffer,
                                  const GpuProgramParameters::ValueParameter& parameter, const float* value);
    // A per-draw matrix into the current program's block of that key (the
    // normal matrix as 3x3, from the upper left).
    void WritePerDrawMatrix(uint32_t key, int offset, const Matrix4x4f& matrix, bool normalMatrix);

    // ---- buffers: pooled GL buffers (DataBufferGLES.h); usage is the
    // engine's buffer mode, mode kept beside it.
    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    void* BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten) override;
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten) override;
    void DeleteVertexBuffer(VertexBuffer* buffer) override;

    // ---- skinning by transform feedback (TransformFeedbackSkinningGLES.h)
    // Null without transform feedback.
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    // Queued requests naming it are dropped.
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount) override;
    // Queues the request; with its flush set runs the queue.
    void SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer) override;
    bool CanHoldSkinPose(int boneCount) const override;

    // ---- render surfaces and targets
    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat,
                                                uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void DiscardContents(RenderSurfaceBase*& surface) override;
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;

    // ---- frames, ownership, loss
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    // The device's GL objects and the engine's are released; the context
    // set keeps its contexts without a current one.
    void OnDeviceLost();
    // After the context came back: the main context current again and the
    // engine's textures, shaders and render textures made anew.
    void RecreateAfterContextLoss() override;
    void FinishRendering() override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    void SetStereoTarget(int eye) override { m_StereoEye = eye; }
    int GetStereoTarget() const { return m_StereoEye; }
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels) override
    {
        return m_VertexDeclarations.GetVertexDeclaration(channels);
    }
    // Exactly sized buffers (usage mode 1), made by the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override { return MakeDynamicVBO(1, 0, 0); }

    // ---- random-write targets, compute buffers, barriers
    // (GfxDeviceGLESCompute.cpp)
    // An index outside the eight slots is refused with a warning.
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    // Zeroed pool storage of count x stride bytes (with flags & 6 a zeroed
    // counter); only with compute shaders. An empty or overflowing size is
    // refused; a handle made again is replaced.
    void CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID buffer) override;
    const ComputeBufferGLES* FindComputeBuffer(ComputeBufferID buffer) const;
    // Binds the buffer as shader storage (and its counter, reset when
    // asked), adding the barriers reads of earlier writes need; unknown
    // handles do nothing.
    void BindComputeBuffer(ComputeBufferID buffer, int storageIndex, int counterIndex, bool resetCounter,
                           bool markUsed, bool markWritten);
    // A render texture whose format serves as an image format, bound for
    // writing on the image unit; any other texture is refused with a warning.
    void BindImageTexture(TextureID texture, int unit);
    // The data replaces the buffer's (a fresh pool buffer when the old one
    // may still be read or is too small); the read waits for earlier
    // shader writes. Unknown handles do nothing; a read takes at most the
    // buffer's size.
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes) override;
    // The source's counter into the destination at the offset (which must
    // leave room for it).
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) override;

    // ---- compute programs (GfxDeviceGLESCompute.cpp)
    // A heap cell holding the GL program: none without compute shaders or
    // when the text does not compile; a failed link keeps a cell holding
    // kGLNoObject (callers keep a handle), which dispatch and resolving skip.
    void* CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(void*& program) override;
    // The program's reflection into the kernel's lists (constant buffers in
    // cbs and the variant's layouts, textures, storage buffers in inBuffers
    // with their counter binding as the secondary bind point, images in
    // outBuffers) and the state's loose uniforms; with resourcesResolved the
    // lists keep their entries and take the program's bind points.
    void ResolveComputeProgramResources(void* program, ComputeShaderKernel& kernel, ComputeShaderVariant& variant,
                                        ComputeKernelState& state, bool resourcesResolved) override;
    // Pool buffers of uniform usage (none without compute shaders or for a
    // size of 0).
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers) override;
    void DestroyComputeConstantBuffers(unsigned count, void** buffers) override;
    // One loose uniform of the program from byteLength bytes: more values
    // than it has are cut with a warning, fewer set nothing (an error).
    void UpdateComputeConstantBuffer(void* program, const ComputeShaderParam& uniform, size_t byteLength,
                                     const void* data);
    void UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* bindPoints) override;
    // Textures by unit (a negative bind point: bound as an image on the unit
    // without the sign bit), buffers by storage binding (a negative one:
    // written, at the binding without the sign bit). Bind points past the
    // device's bindings are refused with the out-of-bounds warning.
    void UpdateComputeResources(unsigned textureCount, const TextureID* textures, const int* textureBindPoints,
                                unsigned bufferCount, const ComputeBufferID* buffers,
                                const int* bufferBindPoints) override;
    // The full form: textures with dimensions, units and sampler kinds;
    // buffers with storage and counter bindings; images (negative unit: a
    // texture as image) and random-write buffers.
    struct ComputeTextureBinding
    {
        TextureID texture;
        int dimension;
        int unit;
        int samplerKind;
    };
    struct ComputeBufferBinding
    {
        ComputeBufferID buffer;
        int storageIndex;
        int counterIndex;
    };
    struct ComputeImageBinding
    {
        TextureID texture;     // when unit is negative
        ComputeBufferID buffer;  // otherwise, with storageIndex and counterIndex
        int unit;
        int counterIndex;
    };
    void BindComputeResources(const ComputeTextureBinding* textures, unsigned textureCount,
                              const ComputeBufferBinding* buffers, unsigned bufferCount,
                              const ComputeImageBinding* images, unsigned imageCount);
    void DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                unsigned threadGroupsZ) override;
    void DrawNullGeometry(int32_t topology, int vertexCount, int instanceCount) override
    {
        DrawWithoutVertexData(topology, vertexCount, instanceCount);
    }
    // Draws with the arguments in a compute buffer (16 bytes at the offset).
    void DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset) override;

    // The pending barriers the next operation needs, in one call; the
    // relevant mask is the draws' one afterwards.
    void IssuePendingBarriers();
    // The barrier of the kind, at once, when it was last issued before the
    // serial.
    void EnsureBarrier(uint64_t serial, int kind);
    ComputeStateGLES& GetComputeState() { return m_Compute; }

    // ---- fixed-function texture stages (GfxDeviceGLESCombiners.cpp)
    // None when the stages and three more inputs exceed the vertex inputs;
    // the set refers to the caller's stages, which must outlive it.
    TextureCombinersHandle CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                  const Prismel::PropertySheet* properties,
                                                  bool hasVertexColorOrLighting, bool usesAddSpecular) override;
    // The threadable base's sets (it also resolves their stages for
    // SetTextureCombiners, then binds them as below).
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override
    {
        GfxThreadableDevice::DeleteTextureCombiners(combiners);
    }
    // Each stage's texture on its unit, its colour, scale and offset and
    // combiner words in the unit's record, the lightmap stages in the mask;
    // then no program is current (the fixed-function path draws).
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const Prismel::TextureBindingRecord* bindings,
                                       const Vector4f* scaleOffsets, const Vector4f* colors) override;
    int GetTextureStageCount() const { return m_TextureStageCount; }

    // ---- OpenGL ES
    GLApi& GetApi() { return m_Api; }
    GLESDeviceState& GetDeviceState() { return m_State; }
    // The render targets of the current context.
    RenderTargetStateGLES& GetRenderTargetState() const;
    GLContextSet& GetContextSet() { return *m_Contexts; }
    // The state objects of the descriptors (the device's caches).
    const BlendStateGLES* GetBlendState(const GfxBlendState& state);
    const DepthStateGLES* GetDepthState(const GfxDepthState& state);
    const StencilStateGLES* GetStencilState(const GfxStencilState& state);
    const RasterStateGLES* GetRasterState(const GfxRasterState& state);
    const DepthStateGLES* GetDefaultDepthState() const { return m_State.defaultDepth; }

    // A record around GL objects someone else owns (a texture name, a
    // renderbuffer name or both: a multisampled renderbuffer and the texture
    // it resolves into). existing is refreshed in place when it is an OpenGL
    // ES record of the same kind, and replaced (destroyed, a new one
    // returned) otherwise. A storeless existing record asked for again
    // without GL objects is only resized. The colour texture is registered
    // under the record's texture id.
    RenderSurfaceBase* CreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                               uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc);
    // The pair (colour may be null) is drawn through framebuffer name.
    void RegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
    // The framebuffer of the pair, made when nobody registered one.
    uint32_t GetFramebufferOf(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    // The display's pair becomes the back buffer, drawn through the
    // framebuffer registered for it.
    void SetBackBufferSurfaces(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    // target 0 draw, 1 read; skipped when GL has the name bound.
    void BindFramebuffer(int target, uint32_t framebuffer) { m_Api.BindFramebuffer(target, framebuffer); }
    uint32_t GetBoundFramebuffer(int target) const { return m_Api.GetFramebufferBinding(target); }
    // Framebuffer binds that reached GL.
    int GetFramebufferBindCount() const { return static_cast<int>(m_Api.GetFramebufferBindCount()); }

    // Whether the driver's extension list holds the name (whole names);
    // always false when the program was started with -no-extensions.
    bool HasExtension(const char* name) const { return m_Api.HasExtension(name); }

private:
    const BlendStateGLES* BlendWithMask(const BlendStateGLES* state, uint32_t mask);
    const BlendStateGLES* BlendWithAlphaTest(const BlendStateGLES* state, uint8_t function);
    const DepthStateGLES* DepthWithWrite(const DepthStateGLES* state, uint8_t write);
    const StencilStateGLES* StencilWithWriteMask(const StencilStateGLES* state, uint8_t mask);
    const RasterStateGLES* RasterWithBias(const RasterStateGLES* state, int32_t bias, float slope);
    const RasterStateGLES* RasterWithCull(const RasterStateGLES* state, int32_t cullMode);
    void ApplyBlendState(const BlendStateGLES* state, float alphaRef);
    void ApplyDepthState(const DepthStateGLES* state);
    void ApplyFrontFace();
    void ResetBuiltinVectors();
    // BeforeDrawCall; whether a program is current to draw with.
    bool PrepareDraw();
    void SendPerDrawMatrices(uint32_t changed);
    void BindRandomWriteTargets();
    void AddBarrierIfWritten(uint64_t serial, int kind);
    void DestroyComputeBuffers();
    void MakeSurfaceStorage(RenderSurfaceBase* surface, int depth);
    // The id's GL texture, made (of the dimension) when it has none.
    GLuint TextureNameFor(TextureID texture, int dimension);
    // The same for a whole upload of the layout: a texture of this device's
    // whose immutable storage has another layout is made anew.
    GLuint TextureNameForUpload(TextureID texture, int dimension, const GLESTextureLayout& layout);
    void DeleteSurfaceObjects(RenderSurfaceBase* surface);

    GLApi m_Api;
    GLESDeviceState m_State;
    std::unique_ptr<GLContextSet> m_Contexts;
    std::unique_ptr<RenderTargetStateGLES> m_DetachedTargets;
    VertexDeclarationCacheGLES m_VertexDeclarations;
    int m_Level;
    bool m_Initialised = false;
    // The OpenGL ES program maker before this device registered its own.
    GpuProgramMaker m_PreviousProgramMaker = nullptr;
    const RasterStateGLES* m_RequestedRaster = nullptr;  // before bias and forced culling
    bool m_NegativeScaleFlip = false;
    int m_StereoEye = 0;
    // The current program's values (grown, never shrunk).
    std::vector<uint8_t> m_ParameterValues;
    ConstantBufferSetGLES m_ConstantBuffers;
    int m_TextureStageCount = 0;
    ComputeStateGLES m_Compute;
};

// The current device when it is an OpenGL ES one, else null.
GfxDeviceGLES* GetGfxDeviceGLES();

// Makes and initialises the OpenGL ES device at a context level
// (kGfxDeviceLevelAutomatic: the level of the selected graphics interface);
// null, the device freed, when it cannot start. The device is current while
// it starts (the shell makes surface records through it) and stays current
// on success.
GfxDevice* CreateGfxDeviceGLES(int level);
