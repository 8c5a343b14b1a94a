#pragma once
#include <vector>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

// The device that draws nothing: the player runs with it headless, and tests
// and benchmarks set it with SetGfxDevice. It keeps the state it is given
// (state objects, matrices, viewport, targets, surface records), counts what
// it is asked to do, and can be made to lose itself: a lost device recovers
// after a given number of failed attempts, or never, or claims to have
// recovered while staying lost (as a faulty driver might).
class GfxDeviceNull : public GfxDevice
{
public:
    struct Counters
    {
        int beginFrames = 0;
        int endFrames = 0;
        int presents = 0;
        int finishRenderings = 0;
        int recoveryAttempts = 0;
        int stereoTargets = 0;
        int unregisteredTextures = 0;
    };

    GfxDeviceNull();
    ~GfxDeviceNull() override;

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
    void SetSRGBWrite(bool enable) override { m_SRGBWrite = enable; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetUserBackfaceMode(bool enable) override { m_UserBackfaceMode = enable; }
    void SetForceCullMode(CullMode mode) override { m_ForcedCullMode = mode; }
    void SetWireframe(bool wire) override { m_Wireframe = wire; }
    bool GetWireframe() const override { return m_Wireframe; }

    void SetWorldMatrix(const Matrix4x4f& matrix) override { m_World = matrix; }
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override { m_Projection = matrix; }
    const Matrix4x4f& GetWorldViewMatrix() const override;
    const Matrix4x4f& GetWorldMatrix() const override { return m_World; }
    const Matrix4x4f& GetViewMatrix() const override { return m_View; }
    const Matrix4x4f& GetProjectionMatrix() const override { return m_Projection; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const override { return m_Projection; }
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
    void SetShadersMainThread(Prismel::SubProgram* const[kShaderTypeCount], const Prismel::PropertySheet*) override
    {
    }
    bool IsShaderActive(ShaderType) const override { return false; }
    void DestroySubProgram(Prismel::SubProgram*& subProgram) override { subProgram = nullptr; }
    void DisableLights(int) override {}
    void SetLight(int light, const GfxVertexLight& data) override { SetupVertexLightParams(light, data); }
    void SetAmbient(const ColorRGBAf&) override {}

    RenderSurfaceBase* CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                TextureDimension dimension, int format, uint32_t flags) override;
    RenderSurfaceBase* CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                TextureDimension dimension, int depthFormat, uint32_t flags) override;
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceBase*, RenderSurfaceBase*) override {}
    void DiscardContents(RenderSurfaceBase*&) override {}
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceBase* GetActiveRenderDepthSurface() const override { return m_Active.depth; }
    int GetActiveRenderTargetCount() const override { return m_Active.colorCount; }
    void SetSurfaceFlags(RenderSurfaceBase* surface, uint32_t newFlags, uint32_t keepMask) override;

    void UnregisterNativeTexture(TextureID texture) override
    {
        ++m_Counters.unregisteredTextures;
        GfxDevice::UnregisterNativeTexture(texture);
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
    void DeleteTexture(TextureID) override {}
    bool QueryDeviceFlag() override { return true; }

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return !m_Lost; }
    bool HandleInvalidState() override;
    void FinishRendering() override { ++m_Counters.finishRenderings; }

    bool CaptureScreenshot(int, int, int, int, uint8_t*) override { return false; }
    bool ReadbackImage(ImageRef&, int, int, int, int, int, int) override { return false; }
    void GrabIntoRenderTexture(RenderSurfaceBase*, RenderSurfaceBase*, int, int, int, int) override {}
    void BeforeDrawCall() override {}
    void RecreateAfterContextLoss() override {}
    void SetStereoTarget(int eye) override
    {
        m_StereoEye = eye;
        ++m_Counters.stereoTargets;
    }
    int GetStereoTarget() const { return m_StereoEye; }
    // No dynamic buffer without the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override;

    // The device is lost; failedAttempts recovery attempts fail before one
    // succeeds (-1: none ever succeeds). With claimsRecovery every attempt
    // answers success, whether or not the device came back.
    void SimulateLostDevice(int failedAttempts, bool claimsRecovery = false);
    const Counters& GetCounters() const { return m_Counters; }
    void ResetCounters() { m_Counters = Counters(); }
    size_t GetSurfaceCount() const { return m_Surfaces.size(); }

private:
    DeviceStateCaches m_States;
    Counters m_Counters;
    RenderTargetSetup m_Active;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    mutable Matrix4x4f m_WorldView;
    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_ScissorEnabled = false;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    int m_StereoEye = 0;
    bool m_Lost = false;
    int m_FailedAttemptsLeft = 0;
    bool m_ClaimsRecovery = false;
};
