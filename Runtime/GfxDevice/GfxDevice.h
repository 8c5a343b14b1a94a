#pragma once
#include <cstdint>

#include <string>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class RenderSurfaceBase;
struct RenderSurfaceDesc;

// Which device implementation runs.
enum GfxDeviceRenderer
{
    kGfxRendererNull = 0,
    kGfxRendererOpenGLES20 = 8,
    kGfxRendererOpenGLES3x = 11,
    kGfxRendererMetal = 16,
};

// The render targets that draws go to; null surfaces are the back buffer.
struct RenderTargetSelection
{
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;

    bool operator==(const RenderTargetSelection& other) const
    {
        return color == other.color && depth == other.depth;
    }
};

// The device's counters of one frame, handed on at present and reset by the
// player loop at the end of every frame.
struct GfxDeviceStats
{
    int32_t drawCalls = 0;
    int32_t batches = 0;
    int32_t triangles = 0;
    int32_t vertices = 0;
    int32_t setPassCalls = 0;
    int32_t renderTextureChanges = 0;
};

// What the device found the hardware can do; filled when the device starts,
// all empty and false before.
struct GraphicsCapabilities
{
    std::string rendererString;
    std::string vendorString;
    std::string fixedVersionString;  // the interface version text
    std::string driverVersionString;
    float videoMemoryMB = 0;
    bool hasRenderToDepthTexture = false;  // depth textures
    bool hasNativeShadowMap = false;       // shadow-map comparison in the sampler
    bool hasSRGBReadWrite = false;         // linear rendering with sRGB read and write
    bool hasMultisample = false;
    int maxSamples = 1;
    int maxTextureSize = 0;
};
GraphicsCapabilities& GetGraphicsCaps();

// The graphics-device interface every renderer uses. The operations are those
// the engine calls so far; the devices grow them in place.
class GfxDevice
{
public:
    virtual ~GfxDevice();

    virtual GfxDeviceRenderer GetRenderer() const = 0;

    // Applies sampling settings to a texture.
    virtual void SetTextureParams(TextureID texture, TextureDimension dimension, TextureFilterMode filter,
                                  TextureWrapMode wrap, int anisoLevel, bool hasMipMap,
                                  TextureColorSpace colorSpace) = 0;

    // ---- device state
    // False while the device is lost.
    virtual bool IsValidState() = 0;
    // One attempt to get a lost device back; whether it says it succeeded.
    // Callers test IsValidState again rather than trust the answer.
    virtual bool HandleInvalidState() = 0;

    // ---- frames
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    bool IsInsideFrame() const { return m_InsideFrame; }
    // Shows the frame (through the shell's present hook on devices that have one).
    virtual void PresentFrame() = 0;
    // The end of the frame's rendering, before it is presented.
    virtual void FinishRendering() = 0;
    // Waits for every piece of submitted work (engine clean-up).
    virtual void AcquireThreadOwnershipAndFinish() = 0;
    // Once the first scene is loaded.
    virtual void AfterFirstSceneLoaded() {}

    // ---- textures
    // The device forgets what backs a texture id (the texture is going away).
    virtual void UnregisterTextureID(TextureID texture) = 0;

    // ---- render targets
    virtual RenderTargetSelection GetActiveRenderTargets() const = 0;
    virtual void SetActiveRenderTargets(const RenderTargetSelection& targets) = 0;
    // 0 the left (default) eye, 1 the right one.
    virtual void SetStereoTarget(int eye) = 0;

    // Sets count colour targets (the first one is kept as the active colour
    // target), the depth target, mip level, cube face (-1 none) and flags.
    virtual void SetRenderTargets(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth, int mipLevel,
                                  int cubeFace, uint32_t flags);
    // The pair the frame draws to when no render texture is set.
    virtual void SetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth);
    RenderTargetSelection GetBackBuffer() const { return m_BackBuffer; }

    // ---- surface records
    // A record of size and kind without any GPU object.
    virtual RenderSurfaceBase* CreateStorelessRenderSurface(bool color, const RenderSurfaceDesc& desc);
    // Frees a record this device made (null is fine); a record that is the
    // back buffer or an active target stops being one.
    virtual void DestroyRenderSurface(RenderSurfaceBase* surface);

    // ---- read-back
    // Pixels of the screen rectangle as RGBA8 rows from the bottom; false
    // when the device cannot read them.
    virtual bool ReadbackImage(int left, int bottom, int width, int height, uint8_t* rgba) { return false; }

    // ---- native rendering by plug-ins
    // The Metal device, null for every other device.
    virtual void* GetNativeGfxDevice() { return nullptr; }
    // Before a plug-in draws: pending state reaches the driver.
    virtual void BeforePluginRender() {}
    // After it drew: cached state is forgotten so the next draw sets it all.
    virtual void AfterPluginRender() {}
    // Runs plug-in event eventId (scripts issue them; the registry answers).
    virtual void InsertCustomMarker(int eventId);

    // ---- statistics
    const GfxDeviceStats& GetFrameStats() const { return m_FrameStats; }
    GfxDeviceStats& GetFrameStatsForWriting() { return m_FrameStats; }
    void ResetFrameStats() { m_FrameStats = GfxDeviceStats(); }

protected:
    bool m_InsideFrame = false;
    RenderTargetSelection m_BackBuffer;
    GfxDeviceStats m_FrameStats;
};

// The current device; null until one is created.
GfxDevice* GetGfxDevicePtr();
// Callers that run only once a device exists.
GfxDevice& GetGfxDevice();
bool IsGfxDevice();
void SetGfxDevice(GfxDevice* device);

// Makes the device for the renderer the shell chose and makes it current;
// false when that renderer has no device here (OpenGL ES needs the shell's
// device hooks, GfxDeviceGLES.h). CleanupGfxDevice destroys it.
bool InitializeGfxDevice(GfxDeviceRenderer renderer);
void CleanupGfxDevice();

// What a device calls when it presents (the shell's present callback), with
// the frame's counters; none by default.
typedef void (*GfxPresentHook)(const GfxDeviceStats& stats);
void SetGfxPresentHook(GfxPresentHook hook);
GfxPresentHook GetGfxPresentHook();

// What InsertCustomMarker runs: the rendering-plug-in registry installs its
// event dispatch here.
typedef void (*GfxPluginEventHandler)(int eventId);
void SetGfxPluginEventHandler(GfxPluginEventHandler handler);
