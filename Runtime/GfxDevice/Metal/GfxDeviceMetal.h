#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/Metal/BuffersMetal.h"
#include "Runtime/GfxDevice/Metal/ConstantBuffersMetal.h"
#include "Runtime/GfxDevice/Metal/FixedFunctionMetal.h"
#include "Runtime/GfxDevice/Metal/StatesMetal.h"
#include "Runtime/GfxDevice/Metal/RenderSurfaceMetal.h"
#include "Runtime/GfxDevice/Metal/SamplersMetal.h"
#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

class GpuProgramMetal;
struct MetalTextureEntry;
struct PlayerLoopTimings;

// What the Metal device asks of the shell (its display code owns the
// drawable, the command queue and the display surfaces). An empty entry
// answers what an absent shell would: no size, the system's default device,
// the loaded framework bundle, no queue, no surfaces.
struct MetalDeviceHooks
{
    // The screen size in pixels; the shell requests that resolution and
    // initialises rendering on its main display.
    void (*screenSizeAndInitRendering)(int* width, int* height) = nullptr;
    const orvex::metal::Bundle* (*metalBundle)() = nullptr;
    orvex::metal::Device* (*metalDevice)() = nullptr;
    // The main display surface's command queue.
    orvex::metal::CommandQueue* (*commandQueue)() = nullptr;
    // The main display's colour and depth records.
    RenderSurfaceBase* (*mainDisplayColorSurface)() = nullptr;
    RenderSurfaceBase* (*mainDisplayDepthSurface)() = nullptr;
    // Frame rendering starts on the displays (drawables, records).
    void (*startFrameRendering)() = nullptr;
    // The present callback: final blit and the drawable's presentation.
    void (*present)(const OrvexFrameStats& stats) = nullptr;
    // The player loop's frame timings.
    const PlayerLoopTimings* (*frameTimings)() = nullptr;
    // Whether the system is 8.1 or later (stencil faces follow the winding
    // there); empty: it is.
    bool (*systemAtLeast81)() = nullptr;
};
void SetMetalDeviceHooks(const MetalDeviceHooks& hooks);
const MetalDeviceHooks& GetMetalDeviceHooks();

// The Metal descriptor classes, looked up by name when the device is made.
enum MetalDescriptorClass
{
    kMTLDepthStencilDescriptor,
    kMTLStencilDescriptor,
    kMTLRenderPipelineDescriptor,
    kMTLRenderPipelineColorAttachmentDescriptor,
    kMTLRenderPassDescriptor,
    kMTLRenderPassAttachmentDescriptor,
    kMTLRenderPassColorAttachmentDescriptor,
    kMTLRenderPassDepthAttachmentDescriptor,
    kMTLRenderPassStencilAttachmentDescriptor,
    kMTLSamplerDescriptor,
    kMTLVertexDescriptor,
    kMTLVertexAttributeDescriptor,
    kMTLVertexBufferLayoutDescriptor,
    kMTLTextureDescriptor,
    kMTLDescriptorClassCount
};

// The process's one Metal context, shared by the device and the shell's
// Metal code. Rendering thread only, except completedFrame, which the
// completion handlers store from the GPU's thread.
struct MetalContext
{
    enum EncoderState
    {
        kTargetsSet = 0,  // no pass begun yet
        kEncoding = 1,
        kPassEnded = 2,
    };
    orvex::metal::Device* device = nullptr;
    orvex::metal::CommandQueue* commandQueue = nullptr;
    orvex::metal::CommandBufferRef commandBuffer;
    orvex::metal::RenderCommandEncoderRef renderEncoder;
    std::atomic<uint32_t> frameNumber{0};
    std::atomic<int32_t> completedFrame{0};
    const orvex::metal::DescriptorClass* classes[kMTLDescriptorClassCount] = {};
    RenderTargetSetup activeTargets;
    RectInt viewport;
    RectInt scissorRect;
    int encoderState = kTargetsSet;
    // The shell's drawable and depth buffer, as copies of its records.
    RenderSurfaceMetal backBufferColor;
    RenderSurfaceMetal backBufferDepth;

    // A new descriptor of its class (null when the class is missing).
    template<class T>
    std::shared_ptr<T> New(MetalDescriptorClass index) const
    {
        return orvex::metal::NewDescriptor<T>(classes[index]);
    }
};
MetalContext& GetMetalContext();

// What the shell's final blit keeps between frames.
struct MetalFinalBlit
{
    orvex::metal::FunctionRef vertexFunction;
    orvex::metal::FunctionRef fragmentFunction;
    orvex::metal::BufferRef vertexBuffer;
    orvex::metal::BufferRef indexBuffer;
    orvex::metal::RenderPipelineStateRef pipeline;
    std::shared_ptr<orvex::metal::VertexDescriptor> vertexDescriptor;
    RenderSurfaceBase* destination = nullptr;
    uint32_t destinationFormat = 0;
};

// The smallest power of two not below the system memory, shifted right by 2.
int CalculateMetalVideoMemoryMB(int systemMemoryMB);

// The device over Metal: the frame's command buffer from the shell's queue,
// render passes begun lazily with clears as load actions, buffers and
// textures in shared memory, texture ids mapped to texture entries, sampler
// states, render surfaces with read-back, the final blit and GPU programs.
// The state objects and the draw path keep state (StateKeepingGfxDevice)
// until they exist. Rendering thread only.
class GfxDeviceMetal : public StateKeepingGfxDevice<GfxThreadableDevice>
{
public:
    explicit GfxDeviceMetal(orvex::metal::Device* device);
    ~GfxDeviceMetal() override;

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) override;
    void SetInvertProjectionMatrix(bool invert) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool) override {}
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override;
    void SetBackfaceMode(bool backface) override;
    void SetUserDepthBias(float bias, float slopeBias) override;

    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    // Resets the world matrix to identity.
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    const Matrix4x4f& GetWorldViewMatrix() const override;
    const Matrix4x4f& GetViewMatrix() const override;
    const Matrix4x4f& GetDeviceProjectionMatrix() const override;

    void SetViewport(const RectInt& rect) override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return false; }

    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                            TextureDimension dimension, float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap, TextureColorSpace colorSpace) override;
    void SetMaterialProperties(const ShaderPropertyBlock& block) override;
    bool IsShaderActive(ShaderType type) const override { return m_Programs[type] != nullptr; }
    void RegisterConstantBuffer(int, int) override {}

    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    void* BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndIndexBufferWrite(IndexBuffer*, size_t) override {}
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data) override;
    void* BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes) override;
    void EndVertexBufferWrite(VertexBuffer*, size_t) override {}
    void DeleteVertexBuffer(VertexBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo* channels) override;
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override;
    // Per-draw matrices into the block, the block bound, then copied on.
    void BeforeDrawCall() override;

    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    // Back-buffer surfaces (the shell's) are left alone and keep the handle.
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void DiscardContents(RenderSurfaceBase*& surface) override;
    void ResolveDepthIntoTexture(RenderSurfaceBase*, RenderSurfaceBase*) override {}
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    void SetSurfaceFlags(RenderSurfaceBase*, uint32_t, uint32_t) override {}

    // The handle is a Metal texture.
    void RegisterNativeTexture(TextureID texture, uint64_t nativeHandle) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* data, size_t dataSize,
                         int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         TextureColorSpace colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, size_t dataSize, int mipLevel, int x, int y,
                                int width, int height, int format, TextureColorSpace colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* data, size_t dataSize, size_t faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, TextureColorSpace colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* data, size_t dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;

    void BeginFrame() override;
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    void FinishRendering() override {}

    // Rows from the bottom; false (nothing written) for a rectangle outside
    // the back buffer.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    // False for a rectangle outside the active target or the image.
    bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;

    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;

    // The first colour target's size (not reduced by the mip level).
    int GetCurrentTargetWidth() const override;
    int GetCurrentTargetHeight() const override;
    void* GetNativeGfxDevice() override { return m_Device; }
    void* GetNativeTexturePointer(TextureID texture) override;
    int QueryDeviceFlagC() override { return 0; }
    // Kept (the OpenGL ES devices answer 0).
    int GetRenderLoopFlag() const override { return m_RenderLoopFlag; }
    void SetRenderLoopFlag(int flag) override { m_RenderLoopFlag = flag; }
    bool SetCameraTargetHint(int) override { return false; }
    // Ring buffers (usage mode 2) of 4 MiB vertices and 64 KiB indices.
    DynamicVBO* CreateDynamicVBO() override { return MakeDynamicVBO(2, 0x400000, 0x10000); }

    // ---- fixed-function state (generated programs)
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    // Alphas of ambient, specular and emission forced to 1; shininess 128 x
    // the value clamped to 0..1.
    void SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                     const ColorRGBAf& emissive, float shininess) override;
    void SetColor(const ColorRGBAf& color) override;
    void EnableFog(const GfxFogParams& fog) override;
    void DisableFog() override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const ColorRGBAf& ambient) override;
    // Never null: the count and the pass's stages (not copied).
    TextureCombinersHandle CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                  const Prismel::PropertySheet* properties,
                                                  bool hasVertexColorOrLighting, bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override
    {
        GfxThreadableDevice::DeleteTextureCombiners(combiners);
    }
    bool IsCombinerSupported(int) override { return true; }
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const Prismel::TextureBindingRecord* bindings,
                                       const Vector4f* scaleOffsets, const Vector4f* colors) override;
    // A block of the ring for the programs, each writing its values into
    // its part; a block above a ring buffer is refused (draws skipped).
    void SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                              const GpuProgramParameters* const params[kShaderTypeCount],
                              const uint8_t* const values[kShaderTypeCount]) override;
    // The four operations of the Metal device's own: nothing, 0.
    virtual int MetalReservedA() { return 0; }
    virtual int MetalReservedB() { return 0; }
    virtual int MetalReservedC() { return 0; }
    virtual int MetalReservedD() { return 0; }

    // ---- render passes
    // The shell's own route to the targets: no comparison, no invalidation.
    void ApplyRenderTargets(const RenderTargetSetup& setup);
    void EndRenderPass();
    void BeginRenderPass(uint32_t clearFlags, const float color[4], float depth, int stencil);
    void EnsureRenderPass();
    // Whether the blit functions exist (made on first use).
    bool PrepareFinalBlit(MetalFinalBlit& blit, RenderSurfaceBase* destination);
    // Nothing without a pipeline or for an id without a texture.
    void DrawFinalBlit(MetalFinalBlit& blit, TextureID texture);

    // ---- textures
    MetalTextureEntry* FindTextureEntry(TextureID texture) const;
    // A shared 4x4 BGRA texture for video and camera textures until their
    // first frame.
    void RegisterVideoPlaceholderTexture(TextureID texture);
    SamplerStateCache& GetSamplerStateCache() { return m_Samplers; }
    TextureID GetBoundTexture(ShaderType stage, int unit) const { return m_BoundTextures[stage][unit]; }
    bool AreTexturesDirty() const { return m_TexturesDirty; }

    // ---- programs: the stage's part of the current constant block (stage 1
    // vertex, 2 fragment), at least bytes long. A program applied outside
    // SetShadersThreadable gets a part of its own added to the block.
    uint8_t* GetConstantArea(int programStage, size_t bytes);
    size_t GetConstantAreaSize(int programStage) const;
    ConstantBufferRing& GetConstantBuffers() { return m_ConstantBuffers; }

    // ---- state objects and pipelines
    void ApplyRasterState();
    void ApplyDepthStencilState();
    orvex::metal::DepthStencilStateRef GetDepthStencilState(const DepthStencilKey& key);
    // Null (cached as such) when Metal refuses the pipeline.
    orvex::metal::RenderPipelineStateRef GetPipelineState(const PipelineKey& key);
    size_t GetPipelineCacheSize() const { return m_PipelineCache.size(); }
    size_t GetDepthStencilCacheSize() const { return m_DepthStencilCache.size(); }
    bool IsRasterDirty() const { return m_RasterDirty; }
    bool IsDepthStencilDirty() const { return m_DepthStencilDirty; }
    GpuProgram* GetBoundProgram(ShaderType type) const { return m_Programs[type]; }

    // ---- fixed function: generated programs bound for a draw without
    // programs.
    void SetupFixedFunctionDraw(const ChannelAssignments& channels);
    // The key of the recorded state and its two programs, generated on a
    // miss (null when Metal refused them).
    void FindFixedFunctionPrograms(const ChannelAssignments& channels, GpuProgramMetal*& vertexProgram,
                                   GpuProgramMetal*& fragmentProgram);
    // The four stage records and the stage count zeroed.
    void ResetFixedFunctionStages();
    void BuildFixedFunctionState(FixedFunctionStateMetal& key, const ChannelAssignments& channels) const;
    struct FixedFunctionStage
    {
        Vector4f envColor;
        Vector4f scaleOffset;
        uint32_t colorCombiner = 0;
        uint32_t alphaCombiner = 0;
        uint8_t dimension = 0;
        uint8_t useLightmapScaleOffset = 0;
        uint8_t unused[2] = {};
    };
    struct FixedFunctionMaterial
    {
        Vector4f ambient, diffuse, specular, emission;
        float shininess = 0.0f;
    };
    const FixedFunctionStage& GetFFStage(int i) const { return m_FFStages[i]; }
    int GetFFStageCount() const { return m_FFStageCount; }
    const FixedFunctionMaterial& GetFFMaterial() const { return m_FFMaterial; }

    orvex::metal::Device* GetMetalDevice() const { return m_Device; }
    // Forgets a record that is freed (targets keep no pointer to it).
    void ForgetSurface(const RenderSurfaceBase* surface);

private:
    int m_RenderLoopFlag = 0;
    struct ReadbackResult;
    template<class Buffer>
    void DeleteBuffer(Buffer* buffer);
    // SetTexture's work for an id not bound yet.
    __attribute__((noinline)) void BindTexture(ShaderType stage, int unit, int samplerUnit, TextureID texture);
    void UploadTexture(TextureID texture, TextureDimension dimension, int format, const uint8_t* data,
                       size_t dataSize, size_t faceStride, int width, int height, int depth, int mipCount,
                       int colorSpace);
    RenderSurfaceMetal* CreateSurface(bool color, TextureID texture, int width, int height, int samples,
                                      TextureDimension dimension, uint32_t pixelFormat, bool hasStorage,
                                      bool stencil, uint32_t flags);
    // Commits the frame's buffer and waits for it; a new buffer follows.
    void FlushAndWait();
    void KeepActiveContents();
    bool ReadSurface(const RenderSurfaceBase* surface, int x, int y, int width, int height,
                     std::vector<uint8_t>& bytes, int& format, int& rowBytes);
    void SetEncoderViewportAndScissor();
    void EnsureCommandBuffer();

    // Builds the key of a draw; false when the draw cannot be keyed (more
    // than four streams, a stride above 255 bytes).
    bool BuildPipelineKey(PipelineKey& key, const VertexStreamSource* streams, int streamCount,
                          const VertexDeclarationMetal* declaration, const ChannelAssignments& channels) const;
    // Logs a skipped draw's reason once per reason.
    void ReportSkippedDraw(int reason, const char* text);

    orvex::metal::Device* m_Device;
    // State objects bound (the base's caches own them).
    const DeviceBlendState* m_CurrentBlendState = nullptr;
    const DeviceDepthState* m_CurrentDepthState = nullptr;
    const DeviceStencilState* m_CurrentStencilState = nullptr;
    const DeviceRasterState* m_CurrentRasterState = nullptr;
    int m_StencilRef = -1;
    bool m_BackfaceMode = false;
    bool m_RasterDirty = true;
    bool m_DepthStencilDirty = true;
    std::map<DepthStencilKey, orvex::metal::DepthStencilStateRef> m_DepthStencilCache;
    std::map<PipelineKey, orvex::metal::RenderPipelineStateRef, PipelineKeyLess> m_PipelineCache;
    orvex::metal::RenderPipelineStateRef m_CurrentPipeline;
    orvex::metal::Buffer* m_BoundStreamBuffers[4] = {};
    int64_t m_BoundStreamOffsets[4] = {-1, -1, -1, -1};
    uint32_t m_SkippedDrawReports = 0;
    // Programs and their tables (engine shader types).
    GpuProgram* m_Programs[kShaderTypeCount] = {};
    const GpuProgramParameters* m_ProgramParams[kShaderTypeCount] = {};
    ConstantBufferRing m_ConstantBuffers;
    int m_StageSizes[kShaderTypeCount] = {};  // of the current block's parts
    bool m_BlockRefused = false;
    FixedFunctionStage m_FFStages[4];
    int m_FFStageCount = 0;
    FixedFunctionMaterial m_FFMaterial;
    int32_t m_FFLightTypes[8] = {};
    int m_FFLightCount = 0;
    uint8_t m_FFColorMaterial = 0;
    bool m_FFLighting = false;
    bool m_FFSpecular = false;
    bool m_FFVertexColor = false;
    // Transforms: bit 0 world, bit 1 view, bit 2 projection changed.
    // (The world, projection and world-view matrices are the base's.)
    mutable uint32_t m_TransformDirty = 0;
    SamplerStateCache m_Samplers;
    VertexDeclarationCacheMetal m_VertexDeclarations;
    bool m_TexturesDirty = true;
    orvex::metal::BufferRef m_DefaultAttributeBuffer;
    int32_t m_SurfacesFrame = -1;
    std::vector<RenderSurfaceMetal*> m_OwnSurfaces;  // made by Create*Surface, not yet destroyed
    GpuProgramMaker m_PreviousProgramMaker = nullptr;
    // Converted upload data, kept between uploads.
    std::vector<uint8_t> m_UploadScratch;

    friend void StartFrameMetal(RenderSurfaceBase*, RenderSurfaceBase*);
};

// How many generated programs the process's two caches hold (vertex,
// fragment).
void GetFixedFunctionProgramCacheSizesMetal(size_t& vertex, size_t& fragment);

// The current device when it is a Metal one, else null.
GfxDeviceMetal* GetGfxDeviceMetal();

// Makes the device on the shell's Metal device (after the screen size and
// its rendering start); null when the shell has none. The capabilities are
// filled first.
GfxDevice* CreateGfxDeviceMetal();

// ---- the shell's entry points (rendering thread)
const orvex::metal::CommandBufferRef& GetCurrentMetalCommandBuffer();
// The frame starts on the display: a new frame number, the frame's command
// buffer, the pair as the back buffer (contents not needed) and the target.
void StartFrameMetal(RenderSurfaceBase* color, RenderSurfaceBase* depth);
// Detaches the frame's command buffer (null when none), its completion
// handler storing the frame number attached; the shell commits it.
orvex::metal::CommandBufferRef EndFrameMetal();
void SetBackBufferSurfacesMetal(RenderSurfaceBase* color, RenderSurfaceBase* depth);
