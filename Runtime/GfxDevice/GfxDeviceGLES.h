#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/StateKeepingGfxDevice.h"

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

// The level CreateGfxDeviceGLES takes from the selected graphics interface.
enum { kGfxDeviceLevelAutomatic = 5 };

// The OpenGL ES 2/3 device over the shell's EGL contexts: a cache of
// framebuffer bindings, surface records around GL names, framebuffers
// registered for colour/depth pairs, the full-screen copy, the extension
// query, clears, viewport, scissor and read-back. What the draw path will
// carry out is kept or answered neutrally (StateKeepingGfxDevice) until it
// exists. Main thread (the thread whose context is current).
class GfxDeviceGLES : public StateKeepingGfxDevice<GfxThreadableDevice>
{
public:
    explicit GfxDeviceGLES(GfxDeviceRenderer renderer);
    ~GfxDeviceGLES() override;

    // Runs the shell's start hook and reads the capabilities; false without
    // a current context.
    bool Start();

    void InvalidateState() override;
    void BeforePluginEvent() override;
    void AfterPluginEvent() override;
    int GetDeviceLevel() const override { return m_Renderer == kGfxRendererOpenGLES20 ? 1 : 2; }
    void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil) override;

    void SetViewport(const RectInt& rect) override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;

    void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                          TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                          TextureColorSpace colorSpace) override;

    // Storeless records until render textures exist (the shell wraps its GL
    // objects with CreateRenderSurfaceGLES). A destroyed record that is the
    // back buffer or an active target stops being one.
    void DestroyRenderSurface(RenderSurfaceBase*& surface) override;
    // One colour target and the depth target.
    void SetRenderTargets(const RenderTargetSetup& setup) override;
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override;
    void FinishRendering() override;

    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba) override;
    void BeforeDrawCall() override { ApplyPendingRenderTargets(); }
    void SetStereoTarget(int eye) override { m_StereoEye = eye; }
    int GetStereoTarget() const { return m_StereoEye; }
    // Exactly sized buffers (usage mode 1), made by the mesh module's factory.
    DynamicVBO* CreateDynamicVBO() override { return MakeDynamicVBO(1, 0, 0); }

    void SetTextureCombinersThreadable(TextureCombinersHandle, const Prismel::TextureBindingRecord*,
                                       const Vector4f*) override
    {
    }
    void SetShadersThreadable(GpuProgram* const[kShaderTypeCount], const GpuProgramParameters* const[kShaderTypeCount],
                              const uint8_t* const[kShaderTypeCount]) override
    {
    }

    // ---- OpenGL ES
    // A record around existing GL objects (a texture name, a renderbuffer
    // name or both: a multisampled renderbuffer and the texture it resolves
    // into). existing is refreshed in place when it is an OpenGL ES record of
    // the same kind, and replaced (destroyed, a new one returned) otherwise.
    // A storeless existing record asked for again without GL objects is only
    // resized. The colour texture is registered under the record's texture id.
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
    // Clears the active colour target to black and draws texture (its GL
    // name from the native texture registry) over it.
    void DrawFullScreenCopy(TextureID texture, GLESBlitResources& resources);

    // Whether the driver's extension list holds name; always false when the
    // program was started with -no-extensions.
    bool QueryExtension(const char* name) const;

    // Framebuffer binds actually sent to GL.
    int GetFramebufferBindCount() const { return m_FramebufferBinds; }

private:
    uint32_t FramebufferFor(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    void ForgetSurface(RenderSurfaceBase* surface);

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
    std::string m_Extensions;
    int m_FramebufferBinds = 0;
};

// The current device when it is an OpenGL ES one, else null.
GfxDeviceGLES* GetGfxDeviceGLES();

// Makes and starts the OpenGL ES device at a level (kGfxDeviceLevelAutomatic:
// from the selected graphics interface); null, the device freed, when it
// cannot start. The device is current while it starts (the shell's start
// hook makes surface records through it) and stays current on success.
GfxDevice* CreateGfxDeviceGLES(int level);
