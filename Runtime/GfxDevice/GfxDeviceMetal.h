#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

namespace orvex::metal
{
class Device;
class CommandQueue;
class CommandBuffer;
class Texture;
}

// What the Metal device asks of the shell. Every hook may be empty.
struct MetalDeviceHooks
{
    // Device start: prepares the main display; false stops the device.
    bool (*start)() = nullptr;
    // Once per frame: starts frame rendering on every display.
    void (*beginFrame)() = nullptr;
    void (*present)(const GfxDeviceStats& stats) = nullptr;
};
void SetMetalDeviceHooks(const MetalDeviceHooks& hooks);

// The Metal device over the platform's software Metal: surface records
// around textures, the frame's command buffer from the main display's queue,
// the native texture registry holding the Metal textures, and the
// full-screen copy (counted). State objects, matrices, viewport and scissor
// are kept; drawing, programs and uploads answer neutral values until the
// draw path exists. Main thread.
class GfxDeviceMetal : public GfxThreadableDevice
{
public:
    explicit GfxDeviceMetal(orvex::metal::Device* device);
    ~GfxDeviceMetal() override;
    bool Start();

    // Resets the device's own caches (the base state is left alone).
    void InvalidateState() override;
    void Clear(uint32_t, const ColorRGBAf&, float, int) override {}
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override { return m_States.blend.Get(state); }
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override { return m_States.depth.Get(state); }
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override
    {
        return m_States.stencil.Get(state);
    }
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override
    {
        return m_States.raster.Get(state);
    }
    void SetBlendState(const DeviceBlendState*, float) override {}
    void SetRasterState(const DeviceRasterState*) override {}
    void SetDepthState(const DeviceDepthState*) override {}
    void SetStencilState(const DeviceStencilState*, int) override {}
    void SetSRGBWrite(bool) override {}
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool enable) override { m_UserBackfaceMode = enable; }
    void SetForceCullMode(CullMode mode) override { m_ForcedCullMode = mode; }
    void SetWireframe(bool) override {}
    bool GetWireframe() const override { return false; }

    void SetWorldMatrix(const Matrix4x4f& matrix) override { m_World = matrix; }
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    const Matrix4x4f& GetWorldViewMatrix() const override;
    const Matrix4x4f& GetWorldMatrix() const override { return m_World; }
    const Matrix4x4f& GetViewMatrix() const override { return m_View; }
    const Matrix4x4f& GetProjectionMatrix() const override { return m_Projection; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const override { return m_DeviceProjection; }
    void SetBackfaceMode(bool) override {}

    void SetViewport(const RectInt& rect) override { m_Viewport = rect; }
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override
    {
        m_Scissor = rect;
        m_ScissorEnabled = true;
    }
    void DisableScissor() override { m_ScissorEnabled = false; }
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    RectInt GetScissorRect() const override { return m_Scissor; }

    TextureCombinersHandle CreateTextureCombiners(int, const Prismel::TextureStage*, const Prismel::PropertySheet*,
                                                  bool, bool) override
    {
        return TextureCombinersHandle();
    }
    void DeleteTextureCombiners(TextureCombinersHandle& combiners) override { combiners = TextureCombinersHandle(); }
    void SetTexture(ShaderType, int, int, TextureID, TextureDimension, float) override {}
    void SetTextureParams(TextureID, TextureDimension, TextureFilterMode, TextureWrapMode, int, bool,
                          TextureColorSpace) override
    {
    }
    void SetMaterialProperties(const ShaderPropertyBlock&) override {}
    bool IsShaderActive(ShaderType) const override { return false; }
    void DestroySubProgram(Prismel::SubProgram*& subProgram) override { subProgram = nullptr; }
    void DisableLights(int) override {}
    void SetLight(int light, const GfxVertexLight& data) override { SetupVertexLightParams(light, data); }
    void SetAmbient(const ColorRGBAf&) override {}

    // Records without a texture until render textures exist; the shell wraps
    // its textures with CreateRenderSurfaceMTL.
    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    // Back-buffer surfaces are left alone (the handle is kept).
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase*, RenderSurfaceBase*) override {}
    void DiscardContents(RenderSurfaceBase*&) override {}
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override { return m_Active.depth; }
    int GetActiveRenderTargetCount() const override { return m_Active.colorCount; }
    void SetSurfaceFlags(RenderSurfaceBase*, uint32_t, uint32_t) override {}

    void UploadTexture2D(TextureID, TextureDimension, const uint8_t*, size_t, int, int, int, int, uint32_t, int,
                         TextureColorSpace) override
    {
    }
    void UploadTextureSubData2D(TextureID, const uint8_t*, size_t, int, int, int, int, int, int,
                                TextureColorSpace) override
    {
    }
    void UploadTextureCube(TextureID, const uint8_t*, size_t, size_t, int, int, int, uint32_t,
                           TextureColorSpace) override
    {
    }
    void UploadTexture3D(TextureID, const uint8_t*, size_t, int, int, int, int, int, uint32_t) override {}
    void DeleteTexture(TextureID texture) override { UnregisterNativeTexture(texture); }
    bool QueryDeviceFlag() override { return true; }

    // Once per frame (not inside one): frame rendering starts on every display.
    void BeginFrame() override;
    void EndFrame() override { m_InsideFrame = false; }
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    // Nothing to wait for on Metal.
    void FinishRendering() override {}
    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return false; }
    bool ReadbackImage(ImageRef&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceBase*, RenderSurfaceBase*, int, int, int, int) override {}
    void BeforeDrawCall() override {}
    void RecreateAfterContextLoss() override {}
    int GetCurrentTargetWidth() const override;
    int GetCurrentTargetHeight() const override;
    void* GetNativeGfxDevice() override { return m_Device; }
    void* GetNativeTexturePointer(TextureID texture) override;
    int QueryDeviceFlagC() override { return 0; }
    // Ring buffers (usage mode 2) of 4 MiB vertices and 64 KiB indices, made
    // by the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override;

    void SetTextureCombinersThreadable(TextureCombinersHandle, const Prismel::TextureBindingRecord*,
                                       const Vector4f*) override
    {
    }
    void SetShadersThreadable(GpuProgram* const[kShaderTypeCount], const GpuProgramParameters* const[kShaderTypeCount],
                              const uint8_t* const[kShaderTypeCount]) override
    {
    }

    // A record around texture (its pixel format taken from it), with the
    // second texture beside it; existing is refreshed when it is a Metal
    // record of the same kind, else replaced. The colour texture is known
    // under the record's texture id.
    RenderSurfaceBase* CreateRenderSurfaceMTL(RenderSurfaceBase* existing, bool color, orvex::metal::Texture* texture,
                                              orvex::metal::Texture* second, const RenderSurfaceDesc& desc);
    // The frame start: counts the frame, makes the frame's command buffer from
    // queue when there is none, and makes the pair the back buffer and target.
    void StartFrame(orvex::metal::CommandQueue* queue, RenderSurfaceBase* color, RenderSurfaceBase* depth);
    const std::shared_ptr<orvex::metal::CommandBuffer>& GetFrameCommandBuffer() const { return m_CommandBuffer; }
    // Hands the frame's command buffer over (its completion handler attached).
    std::shared_ptr<orvex::metal::CommandBuffer> TakeFrameCommandBuffer();
    // Encodes a copy of the texture into the active colour target.
    void DrawFullScreenCopy(TextureID texture);

    int GetFrameCount() const { return m_Frames; }
    int GetCompletedCommandBuffers() const { return *m_Completed; }
    int GetFullScreenCopyCount() const { return m_Copies; }
    const orvex::metal::Texture* GetLastCopySource() const { return m_LastCopySource; }

private:
    RenderSurfaceBase* NewSurfaceRecord(bool color, const RenderSurfaceDesc& desc);

    orvex::metal::Device* m_Device;
    DeviceStateCaches m_States;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    Matrix4x4f m_DeviceProjection;
    mutable Matrix4x4f m_WorldView;
    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_ScissorEnabled = false;
    RenderTargetSetup m_Active;
    std::shared_ptr<orvex::metal::CommandBuffer> m_CommandBuffer;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::shared_ptr<int> m_Completed = std::make_shared<int>(0);
    int m_Frames = 0;
    int m_Copies = 0;
    const orvex::metal::Texture* m_LastCopySource = nullptr;
};

// The current device when it is a Metal one, else null.
GfxDeviceMetal* GetGfxDeviceMetal();

// Makes and starts the Metal device on the system's default Metal device;
// null when there is none (unless the software Metal device is on) or it
// cannot start. The device is current while it starts and stays current on
// success.
GfxDevice* CreateGfxDeviceMetal();
