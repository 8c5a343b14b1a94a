#pragma once
#include <string>
#include <vector>

#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

struct GraphicsCaps;

namespace orvex::test
{
// Capabilities under which render textures of the common kinds can be made
// on the recording device: render-texture support, sizes up to 4096 of any
// shape, formats 0 to 9 (8-bit, half, depth, the defaults), one sample.
void AllowRenderTextures(GraphicsCaps& caps);

// A device for tests of the device base and its callers: every operation the
// base leaves to a concrete device is logged by name ("SetWorldMatrix",
// "BeginFrame", ...) and keeps the state it is given (state objects,
// matrices, viewport, scissor, targets, surface records), so that what the
// base and the engine ask of a device can be checked. Texture parameters are
// also kept whole; vertex and index buffers are memory, and a draw keeps its
// ranges with the indices it would read. Draws nothing; set with
// SetGfxDevice. Its dynamic buffer comes from the registered factory.
// SetThreadable(true) makes it a threadable device: passes then bind their
// programs through SetShadersThreadable, whose tables and filled parameter
// buffers it keeps.
class RecordingGfxDevice : public StateKeepingGfxDevice<GfxThreadableDevice>
{
public:
    struct TextureParams
    {
        TextureID texture;
        TextureDimension dimension;
        TextureFilterMode filter;
        TextureWrapMode wrap;
        int aniso;
        bool hasMipMap;
        TextureColorSpace colorSpace;
    };

    RecordingGfxDevice();
    ~RecordingGfxDevice() override;

    void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) override;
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
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void SetBackfaceMode(bool backface) override;
    void SetViewport(const RectInt& rect) override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    TextureCombinersHandle CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                  const Prismel::PropertySheet* properties,
                                                  bool hasVertexColorOrLighting, bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override;
    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                            TextureDimension dimension, float mipBias) override;
    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter, TextureWrapMode wrap,
                          int anisoLevel, bool hasMipMap, TextureColorSpace colorSpace) override;
    void SetMaterialProperties(const ShaderPropertyBlock& properties) override;
    void SetShadersMainThread(Prismel::SubProgram* const programs[kShaderTypeCount],
                              const Prismel::PropertySheet* properties) override;
    void SetShadersThreadable(GpuProgram* const programs[kShaderTypeCount],
                              const GpuProgramParameters* const parameters[kShaderTypeCount],
                              const uint8_t* const parameterBuffers[kShaderTypeCount]) override;
    void SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties) override;
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const Prismel::TextureBindingRecord* bindings,
                                       const Vector4f* scaleOffsets, const Vector4f* colors) override;
    // Whether the last programs bound had one for the stage.
    bool IsShaderActive(ShaderType stage) const override;
    void DestroySubProgram(Prismel::SubProgram*& subProgram) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const ColorRGBAf& ambient) override;
    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase* source, RenderSurfaceBase* destination) override;
    void DiscardContents(RenderSurfaceBase*& surface) override;
    void SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask) override;
    // sizeSupported's answer when set, else the base's limit.
    bool IsRenderTargetSizeSupported(int width, int height) const override;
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
    void WaitOnCPUFence(uint32_t fence) override;
    void ReleaseSharedTextureData(ThreadSharedObject* data) override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    void FinishRendering() override;
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    bool ReadbackImage(ImageRef& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width,
                               int height) override;
    void BeforeDrawCall() override;
    void RecreateAfterContextLoss() override;
    DynamicVBO* CreateDynamicVBO() override;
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
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     const ChannelAssignments& channels) override;

    // Kept, so that tests see it written back.
    int GetRenderLoopFlag() const override { return renderLoopFlag; }
    void SetRenderLoopFlag(int flag) override
    {
        Record("SetRenderLoopFlag");
        renderLoopFlag = flag;
    }
    int renderLoopFlag = 0;
    // Each Clear with the scissor rectangle in force (empty when off).
    struct ClearCall
    {
        uint32_t flags;
        ColorRGBAf color;
        RectInt scissor;
    };
    std::vector<ClearCall> clears;
    // Each SetViewport's rectangle.
    std::vector<RectInt> viewports;

    // The renderer kind the device answers (the null kind by default).
    void SetRenderer(GfxDeviceRenderer renderer) { m_Renderer = renderer; }
    void SetThreadable(bool threadable) { m_IsThreadable = threadable; }
    void SetUsesOpenGLTextureCoords(bool uses) { m_UsesOpenGLTextureCoords = uses; }
    // The bytes held by a vertex or index buffer this device made.
    static const std::vector<uint8_t>& BufferBytes(const VertexBuffer* buffer);
    static const std::vector<uint8_t>& BufferBytes(const IndexBuffer* buffer);
    // How many logged calls have this name.
    int CountCalls(const char* name) const;
    void ClearLog() { log.clear(); }
    // Off: nothing is logged (benchmarks that count the caller's allocations).
    void SetLogging(bool logging) { m_Logging = logging; }

    // One DrawBuffers range: what it names, when indexed the indices it
    // reads from the buffer, and the pass's main texture then.
    struct DrawnRange
    {
        MeshDrawRange range;
        VertexBuffer* vertices;
        uint32_t stride;
        std::vector<uint16_t> indices;
        TextureID mainTexture;
    };
    // The "_MainTex" of the properties the last pass was set with (programs
    // or texture combiners); 0 for none.
    TextureID mainTexture;

    std::vector<std::string> log;
    // The sub-programs of the last SetShadersMainThread, by stage.
    Prismel::SubProgram* boundSubPrograms[kShaderTypeCount] = {};
    // What the last SetShadersThreadable was given, by stage: the programs,
    // the tables and a copy of each parameter buffer (empty: none given).
    GpuProgram* boundGpuPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* boundParameters[kShaderTypeCount] = {};
    std::vector<uint8_t> boundParameterBuffers[kShaderTypeCount];
    std::vector<TextureParams> textureParams;
    // Each UploadTexture2D: what it was given, with the first bytes of data.
    struct Upload2D
    {
        TextureID texture;
        const uint8_t* data;
        size_t dataSize;
        int width, height, format, mipCount;
        uint32_t flags;
        int usageMode;
        std::vector<uint8_t> firstBytes;  // up to 16
    };
    std::vector<Upload2D> uploads2D;
    // Each UploadTextureSubData2D, with all of its bytes.
    struct SubUpload2D
    {
        TextureID texture;
        int mipLevel, x, y, width, height, format;
        TextureColorSpace colorSpace;
        std::vector<uint8_t> bytes;
    };
    std::vector<SubUpload2D> subUploads2D;
    // Each UploadTextureCube and UploadTexture3D: what it was given (size is
    // the face edge for cubes, faceDataSize 0 for volumes).
    struct UploadOther
    {
        TextureID texture;
        const uint8_t* data;
        size_t dataSize, faceDataSize;
        int width, height, depth, format, mipCount;
        uint32_t flags;
        std::vector<uint8_t> firstBytes;  // up to 16
    };
    std::vector<UploadOther> uploadsCube;
    std::vector<UploadOther> uploads3D;
    // The fences WaitOnCPUFence was asked to pass.
    std::vector<uint32_t> waitedFences;
    // With numberedFences the device numbers CPU fences as a threaded one
    // does (InsertCPUFence answers 1, 2, ...); a fence counts as passed once
    // passedFence reached it (set by the test, or by a wait for it), else it
    // is pending. Without, every fence is 0 and passed, as unthreaded.
    uint32_t InsertCPUFence() override;
    uint32_t GetNextCPUFence() override;
    bool IsFencePassed(uint32_t fence) const { return static_cast<int32_t>(fence - passedFence) <= 0; }
    bool numberedFences = false;
    uint32_t fenceCounter = 0;
    uint32_t passedFence = 0;
    // With KeepUploadData(true), upload data handed back is kept (an upload in
    // flight) until ReleaseKeptUploadData, which the destructor also runs.
    void KeepUploadData(bool keep) { m_KeepUploadData = keep; }
    void ReleaseKeptUploadData();
    std::vector<ThreadSharedObject*> keptUploadData;
    // Called inside each UploadTexture2D (for checks made during an upload).
    void (*onUpload2D)(void* context) = nullptr;
    void* onUpload2DContext = nullptr;
    // Each GrabIntoRenderTexture: the colour surface and the rectangle.
    struct Grab
    {
        RenderSurfaceBase* color;
        RectInt rect;
    };
    std::vector<Grab> grabs;
    // Each surface asked for, with every argument.
    struct SurfaceRequest
    {
        bool color;
        TextureID texture;
        int width, height, samples, depth;
        TextureDimension dimension;
        int format;  // the depth format for depth surfaces
        uint32_t flags;
    };
    std::vector<SurfaceRequest> surfaceRequests;
    // Each SetRenderTargets' setup.
    std::vector<RenderTargetSetup> targetSetups;
    bool (*sizeSupported)(int width, int height) = nullptr;
    std::vector<DrawnRange> draws;
    // Off: draws keep their ranges without copying the indices (benchmarks
    // of what the engine writes, not of this device's record).
    bool keepDrawIndices = true;
    // The byte size each buffer (re)allocation asked for.
    std::vector<size_t> vertexBufferSizes;
    std::vector<size_t> indexBufferSizes;
    // What the device was last told, for the checks.
    const DeviceBlendState* boundBlend = nullptr;
    float boundAlphaRef = 0.0f;
    int boundStencilRef = 0;
    const DeviceStencilState* boundStencil = nullptr;
    const DeviceDepthState* boundDepth = nullptr;
    const DeviceRasterState* boundRaster = nullptr;
    bool backfaceMode = false;

private:
    typedef StateKeepingGfxDevice<GfxThreadableDevice> Kept;
    bool m_Logging = true;
    bool m_KeepUploadData = false;
    void Record(const char* name)
    {
        if (m_Logging)
            log.emplace_back(name);
    }
};
} // namespace orvex::test
