#pragma once
#include <vector>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

// What every device here does alike until the draw path exists: it keeps the
// state it is given (shared state objects, matrices with the device
// projection, viewport, scissor, sRGB and wireframe modes, the active render
// targets, storeless surface records) and answers the rest of the required
// operations with neutral values. A device derives from it over GfxDevice or
// GfxThreadableDevice and overrides what its API carries out.
template<class Base>
class StateKeepingGfxDevice : public Base
{
public:
    ~StateKeepingGfxDevice() override;

    void Clear(uint32_t, const ColorRGBAf&, float, int) override {}
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override { return m_States.blend.Get(state); }
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override { return m_States.depth.Get(state); }
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override
    {
        return m_States.stencil.Get(state);
    }
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override { return m_States.raster.Get(state); }
    void SetBlendState(const DeviceBlendState*, float) override {}
    void SetRasterState(const DeviceRasterState*) override {}
    void SetDepthState(const DeviceDepthState*) override {}
    void SetStencilState(const DeviceStencilState*, int) override {}
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool enable) override { this->m_UserBackfaceMode = enable; }
    void SetForceCullMode(CullMode mode) override { this->m_ForcedCullMode = mode; }
    void SetWireframe(bool wire) override { m_Wireframe = wire; }
    bool GetWireframe() const override { return m_Wireframe; }

    void SetWorldMatrix(const Matrix4x4f& matrix) override { m_World = matrix; }
    // Also the built-in view matrix.
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    // The device projection follows the device's conventions.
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
    void SetTextureOnDevice(ShaderType, int, int, TextureID, TextureDimension, float) override {}
    void SetTextureParams(TextureID, TextureDimension, TextureFilterMode, TextureWrapMode, int, bool,
                          TextureColorSpace) override
    {
    }
    void SetMaterialProperties(const ShaderPropertyBlock&) override {}
    bool IsShaderActive(ShaderType) const override { return false; }
    void DestroySubProgram(Prismel::SubProgram*& subProgram) override { Prismel::DeleteSubProgram(subProgram); }
    void DisableLights(int) override {}
    void SetLight(int light, const GfxVertexLight& data) override { this->SetupVertexLightParams(light, data); }
    void SetAmbient(const ColorRGBAf&) override {}

    // Storeless records (size and kind only) until render textures exist.
    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    // A record this device made stops being a target or the back buffer.
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    // Counts a change of the targets.
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase*, RenderSurfaceBase*) override {}
    void DiscardContents(RenderSurfaceBase*&) override {}
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override { return m_Active.depth; }
    int GetActiveRenderTargetCount() const override { return m_Active.colorCount; }
    void SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask) override
    {
        if (surface != nullptr)
            surface->flags = (surface->flags & keepMask) | newFlags;
    }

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
    // The texture's native handle leaves the registry.
    void DeleteTexture(TextureID texture) override { this->UnregisterNativeTexture(texture); }
    bool QueryDeviceFlag() override { return true; }

    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return false; }
    bool ReadbackImage(ImageRef&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceBase*, RenderSurfaceBase*, int, int, int, int) override {}
    void BeforeDrawCall() override {}
    void RecreateAfterContextLoss() override {}

    // Records this device made that are not destroyed yet.
    size_t GetSurfaceCount() const { return m_Surfaces.size(); }
    const DeviceStateCaches& GetStateCaches() const { return m_States; }

protected:
    explicit StateKeepingGfxDevice(RenderSurfaceAPI surfaceAPI) : m_SurfaceAPI(surfaceAPI) {}

    // A storeless record of this device's kind, destroyed with the device
    // unless destroyed before.
    RenderSurfaceBase* NewSurfaceRecord(bool color, const RenderSurfaceDesc& desc);
    // Whether the record was this device's (it is then no longer listed).
    bool UnlistSurface(RenderSurfaceBase* surface);
    // The record stops being an active target or the back buffer.
    void ForgetTargetsOf(const RenderSurfaceBase* surface);
    // The dynamic buffer from the registered factory (null without one).
    DynamicVBO* MakeDynamicVBO(int usageMode, uint32_t vertexBytes, uint32_t indexBytes);

    DeviceStateCaches m_States;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    Matrix4x4f m_DeviceProjection;
    mutable Matrix4x4f m_WorldView;
    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_ScissorEnabled = false;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    RenderTargetSetup m_Active;
    std::vector<RenderSurfaceBase*> m_Surfaces;

private:
    RenderSurfaceAPI m_SurfaceAPI;
};

void AbandonDeviceStart(GfxDevice* device, GfxDevice* previous);

// Starts a device made for start-up: start(device) answers whether it
// started. It is current while it starts (the shell's start hook makes
// surface records through it) and stays current when it started; otherwise
// the previous device is current again and the device is freed, the
// capabilities back at their defaults.
template<class Device, class Start>
GfxDevice* StartCurrentDevice(Device* device, Start start)
{
    GfxDevice* previous = GetGfxDevicePtr();
    SetGfxDevice(device);
    if (start(*device))
        return device;
    AbandonDeviceStart(device, previous);
    return nullptr;
}
// The same through the device's Start().
template<class Device>
GfxDevice* StartCurrentDevice(Device* device)
{
    return StartCurrentDevice(device, [](Device& started) { return started.Start(); });
}

extern template class StateKeepingGfxDevice<GfxDevice>;
extern template class StateKeepingGfxDevice<GfxThreadableDevice>;
