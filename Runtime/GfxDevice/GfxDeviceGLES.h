#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"

// The program and buffers of the full-screen textured copy. The shell keeps
// the record (zeroed when the device starts); the device fills it on the
// first copy.
struct GLESBlitResources
{
    uint32_t program = 0;
    uint32_t vertexBuffer = 0;
    int32_t positionLocation = -1;
    int32_t texcoordLocation = -1;
    int32_t textureLocation = -1;
};

// What the OpenGL ES device asks of the shell. Every hook may be empty.
struct GLESDeviceHooks
{
    // Device start: prepares the main display and makes its context current;
    // whether a main context exists.
    bool (*start)() = nullptr;
    bool (*isValidState)() = nullptr;
    // The context calls of the device.
    void (*makeCurrent)() = nullptr;
    void (*releaseCurrent)() = nullptr;
    void* (*currentContext)() = nullptr;
    // Shows the frame, with the frame's counters.
    void (*present)(const GfxDeviceStats& stats) = nullptr;
    // The shell's blit-resources record.
    GLESBlitResources* (*blitResources)() = nullptr;
};
void SetGLESDeviceHooks(const GLESDeviceHooks& hooks);
const GLESDeviceHooks& GetGLESDeviceHooks();

// The OpenGL ES 2/3 device over the shell's EGL contexts: a cache of
// framebuffer bindings, surface records around GL names, framebuffers
// registered for colour/depth pairs, a texture-id map, the full-screen copy,
// the extension query and read-back. Main thread (the thread whose context
// is current).
class GfxDeviceGLES : public GfxDevice
{
public:
    explicit GfxDeviceGLES(GfxDeviceRenderer renderer);
    ~GfxDeviceGLES() override;

    // Runs the shell's start hook and reads the capabilities; false without
    // a current context.
    bool Start();

    GfxDeviceRenderer GetRenderer() const override { return m_Renderer; }
    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                          TextureColorSpace colorSpace) override;

    bool IsValidState() override;
    bool HandleInvalidState() override { return true; }

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    void FinishRendering() override;
    void AcquireThreadOwnershipAndFinish() override;

    void UnregisterTextureID(TextureID texture) override;

    RenderTargetSelection GetActiveRenderTargets() const override { return m_Active; }
    void SetActiveRenderTargets(const RenderTargetSelection& targets) override;
    void SetStereoTarget(int eye) override { m_StereoEye = eye; }
    int GetStereoTarget() const { return m_StereoEye; }
    void SetRenderTargets(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int mipLevel,
                          int cubeFace, uint32_t flags) override;
    void SetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth) override;

    RenderSurfaceBase* CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc) override;
    void DestroyRenderSurface(RenderSurfaceBase* surface) override;

    bool ReadbackImage(int left, int bottom, int width, int height, uint8_t* rgba) override;

    void BeforePluginRender() override;
    void AfterPluginRender() override;

    // ---- OpenGL ES
    // A record around existing GL objects (a texture name, a renderbuffer
    // name or both: a multisampled renderbuffer and the texture it resolves
    // into). existing is refreshed in place when it is an OpenGL ES record of
    // the same kind, and replaced (destroyed, a new one returned) otherwise.
    // A storeless existing record asked for again without GL objects is only
    // resized.
    RenderSurfaceBase* CreateRenderSurfaceGLES(RenderSurfaceBase* existing, bool color, uint32_t texture,
                                               uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc);
    // The pair is drawn through framebuffer name.
    void RegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
    uint32_t GetRegisteredFramebuffer(const RenderSurfaceBase* color) const;
    // target 0 draw, 1 read; skips the call when the cache holds the name.
    void BindFramebuffer(int target, uint32_t framebuffer);
    uint32_t GetBoundFramebuffer(int target) const { return m_Bound[target == 0 ? 0 : 1]; }
    // Binds the framebuffer of the active targets when they changed, and the viewport.
    void ApplyPendingRenderTargets();
    // Clears the active colour target to black and draws texture over it.
    void DrawFullScreenCopy(TextureID texture, GLESBlitResources& resources);

    // ---- texture ids
    void RegisterTextureGLES(TextureID texture, uint32_t name);
    uint32_t LookupTextureGLES(TextureID texture) const;

    // Whether the driver's extension list holds name; always false when the
    // program was started with -no-extensions.
    bool QueryExtension(const char* name) const;

    // Records this device made that are not destroyed yet.
    size_t GetSurfaceCount() const { return m_Surfaces.size(); }
    // Framebuffer binds actually sent to GL.
    int GetFramebufferBindCount() const { return m_FramebufferBinds; }

private:
    uint32_t FramebufferFor(const RenderTargetSelection& targets);
    void ForgetSurface(RenderSurfaceBase* surface);

    GfxDeviceRenderer m_Renderer;
    RenderTargetSelection m_Active;
    bool m_TargetsDirty = true;
    int m_StereoEye = 0;
    uint32_t m_Bound[2] = {0, 0};
    bool m_BoundKnown[2] = {false, false};
    bool m_SeparateReadDraw = true;
    struct PairFramebuffer
    {
        RenderSurfaceBase* color;
        RenderSurfaceBase* depth;
        uint32_t framebuffer;
        bool owned;  // made by the device for a pair nobody registered
    };
    std::vector<PairFramebuffer> m_Framebuffers;
    std::vector<RenderSurfaceBase*> m_Surfaces;
    std::unordered_map<uint32_t, uint32_t> m_TextureMap;
    std::string m_Extensions;
    int m_FramebufferBinds = 0;
};

// The current device when it is an OpenGL ES one, else null.
GfxDeviceGLES* GetGfxDeviceGLES();
