#pragma once
#include <cstdint>

#include "Runtime/Textures/Texture.h"
#include "Runtime/Utilities/LinkedList.h"

class RenderSurfaceBase;
struct RenderTargetSetup;

// A texture the device renders into (class 84). The object describes the
// target (size, colour and depth formats, samples, mip maps, dimension); the
// device surfaces behind it are made by Create, the first time the texture is
// made the target or otherwise needed, and destroyed by Release. While they
// exist the description is frozen: every setter that would change it refuses
// with a logged error. Every texture that went through OnAfterLoad is on one
// process-wide list, which ReleaseAll walks when the device must make its
// resources again. Main thread.
class RenderTexture : public Texture
{
    REGISTER_DERIVED_CLASS(RenderTexture, Texture, 84)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Colour formats (0 to 21): 1 and 3 are depth formats, 2, 13 and 15 half
    // floats; 7 and 9 stand for the device's default and default HDR formats.
    enum
    {
        kFormatARGB32 = 0,
        kFormatDepth = 1,
        kFormatARGBHalf = 2,
        kFormatShadowMap = 3,
        kFormatDefault = 7,
        kFormatDefaultHDR = 9,
        kFormatRGFloat = 12,
        kFormatRGHalf = 13,
        kFormatRFloat = 14,
        kFormatRHalf = 15,
        kFormatMaximum = 21,
    };
    // Depth formats: none, 16-bit, 24-bit (with stencil where packed).
    enum { kDepthNone = 0, kDepth16 = 1, kDepth24 = 2 };
    // Flags of SetActive and SetActiveMRT.
    enum
    {
        kActiveKeepViewport = 1 << 0,
        kActiveDeviceFlag = 1 << 1,       // passed on to the device (setup bit 3)
        kActiveColorNotNeeded = 1 << 2,   // colour load action 2, setup bit 0
        kActiveDepthNotNeeded = 1 << 3,   // depth load action 2, setup bit 1; resolves the previous target
    };

    explicit RenderTexture(MemLabelId label = kMemTexture, ObjectCreationMode mode = kCreateDefault);
    // The surfaces go with it; the secondary id goes back to the device.
    ~RenderTexture() override;

    // Release, off the global list, the secondary id out of the id map.
    void CleanupBeforeDelete() override;
    // Sanitises the description (sides and volume depth at least 1,
    // anti-aliasing into 1..8, no mip maps for depth formats, a cube as high
    // as wide, clamped wrapping where repeat cannot work), moves the texture
    // to the front of the global list and updates the texel size.
    void OnAfterLoad(int mode) override;
    // The memory estimate times the anti-aliasing.
    size_t GetRuntimeMemorySize() const override;
    TextureDimension GetDimension() const override { return static_cast<TextureDimension>(m_Dimension); }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipMap; }
    int GetMipmapCount() const override;
    // Point filtering for half-float and depth formats where the device cannot
    // filter them, no anisotropy for depth, then the settings on the device
    // texture (and the sampleable depth), and the mip bias to the users.
    void ApplySettings() override;

    // ---- the description; every setter refuses once the surfaces exist
    void SetWidth(int width);
    void SetHeight(int height);
    // Not stored: volume textures only.
    void SetVolumeDepth(int depth);
    // 1, 2, 4 or 8; anything else is refused whether created or not.
    void SetAntiAliasing(int samples);
    // kDepthNone, kDepth16 or kDepth24.
    void SetDepthFormat(int format);
    // kFormatDefault becomes the device's default format; above 21 refused.
    void SetColorFormat(int format);
    // 2, 3 or 4, not checked here (Create refuses others).
    void SetDimension(int dimension);
    // Kept only where the device can mipmap render textures of the dimension.
    void SetMipMap(bool mipMap);
    // A mipmapped texture with a depth buffer keeps automatic generation.
    void SetGenerateMips(bool generate);
    // Kept only in linear rendering and off the default HDR format.
    void SetSRGBReadWrite(bool sRGB);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetVolumeDepth() const { return m_VolumeDepth; }
    int GetAntiAliasing() const { return m_AntiAliasing; }
    int GetDepthFormat() const { return m_DepthFormat; }
    int GetColorFormat() const { return m_ColorFormat; }
    bool GetMipMap() const { return m_MipMap; }
    bool GetGenerateMips() const { return m_GenerateMips; }
    bool GetSRGBReadWrite() const { return m_SRGB; }
    // Created or last borrowed by scripts: Create flags both surfaces so.
    void SetScriptOwned(bool owned) { m_ScriptOwned = owned; }
    bool IsScriptOwned() const { return m_ScriptOwned; }
    // A usage hint for the depth surface (the pool's request bit 2).
    void SetDepthHint(bool hint) { m_DepthHint = hint; }
    bool GetDepthHint() const { return m_DepthHint; }
    // Drawing into the texture needs the projection flipped (on devices that
    // flip at all); true by default.
    void SetVerticalFlip(bool flip) { m_VerticalFlip = flip; }
    bool GetVerticalFlip() const { return m_VerticalFlip; }

    // ---- surfaces
    // Whether the device can render into textures at all.
    static bool IsEnabled();
    // Makes the device surfaces from the description; true when they exist
    // afterwards. Every refusal logs its "RenderTexture.Create failed..."
    // error and makes nothing, keeping what it changed before (a halved size,
    // a depth buffer raised to 16 bits). False without a message where the
    // device cannot render to textures.
    bool Create();
    // Null stays null; otherwise the texture once Create made its surfaces,
    // null when it failed.
    static RenderTexture* EnsureCreated(RenderTexture* texture);
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    // Destroys the surfaces (logging an error when the texture is the active
    // target, which then becomes the back buffer); the description stays.
    void Release();
    // The back buffer becomes the target, then every texture on the global
    // list is released. The device calls it when it makes its resources
    // again.
    static void ReleaseAll();
    // The memory size off the device's statistic, the ids out of the id map
    // and the colour, resolve and depth surfaces destroyed; nothing when not
    // created.
    void DestroySurfaces();
    // With a resolve surface, the multisampled colour surface resolved into it.
    void ResolveAntiAliasedSurface();
    RenderSurfaceBase* GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceBase* GetResolveSurface() const { return m_ResolveSurface; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }
    // The id under which the depth surface can be sampled (see HasSampleableDepth).
    TextureID GetSecondaryTextureID() const { return m_SecondaryTexID; }
    bool HasSampleableDepth() const { return m_SampleableDepth; }
    // Bytes counted for the created surfaces (0 when not created).
    int GetMemorySize() const { return m_MemorySize; }

    // The created render texture whose colour surface has that texture id,
    // or null; its colour format decides how the device may bind it.
    static RenderTexture* FindByTextureID(TextureID id);

    // ---- the current target
    // The render texture set on the current device, or null (the back buffer).
    static RenderTexture* GetActive();
    // Makes the texture (created first when needed) the target at the mip
    // level (0 without mip maps) and cube face (-1 none), or the back buffer
    // for null or a texture that cannot be created.
    static bool SetActive(RenderTexture* texture, int mipLevel = 0, int cubeFace = -1, uint32_t flags = 0);
    // count colour surfaces (null entries: the back buffer's) and the depth
    // surface (null: the back buffer's); texture is the one recorded as
    // active. Each surface's one-shot load and store actions go into the
    // setup; the mip level is limited to the first surface's chain.
    static bool SetActiveMRT(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                             RenderTexture* texture, int mipLevel, int cubeFace, uint32_t flags);
    // Binds the setup and records texture as active: a volume texture is
    // refused (false). Switching away from a multisampled texture resolves
    // it first; the viewport covers the target unless flags keeps it; the
    // projection is flipped for textures on devices that flip.
    static bool ApplyRenderTargets(RenderTexture* texture, const RenderTargetSetup& setup, uint32_t flags);

    // ---- device work
    // The device need not keep the colour (and resolve) and depth contents.
    void DiscardContents();
    // The same for the chosen buffers of a texture (nothing when it is not
    // created), or of the back buffer for null.
    static void DiscardContents(RenderTexture* texture, bool color, bool depth);
    // Copies the rectangle (x, y, width, height) of the current target into
    // the texture (created first), clamped to its size: a negative x or y
    // shrinks the rectangle.
    void GrabPixels(int x, int y, int width, int height);
    // The vertical texel size made positive or negative, unless the device
    // stores render textures bottom-up as OpenGL does.
    void CorrectVerticalTexelSize(bool positive);
    // The texture as a global shader texture of that property, scale (1, 1)
    // and offset (0, 0).
    void SetGlobalProperty(int nameID);
    // UV scale (1, 1) to the users; texel size (1/width, 1/height) unless a
    // side is 0.
    void UpdateTexelSize();

private:
    int m_Width = 256;
    int m_Height = 256;
    int m_AntiAliasing = 1;
    int m_VolumeDepth = 1;
    int m_ColorFormat = kFormatARGB32;
    int m_DepthFormat = kDepth24;
    int m_Dimension = kTexDim2D;
    bool m_MipMap = false;
    bool m_GenerateMips = true;
    bool m_SRGB = false;
    bool m_ScriptOwned = false;
    bool m_DepthHint = false;
    bool m_VerticalFlip = true;
    bool m_SampleableDepth = false;
    TextureID m_SecondaryTexID;
    RenderSurfaceBase* m_ColorSurface = nullptr;
    RenderSurfaceBase* m_ResolveSurface = nullptr;
    RenderSurfaceBase* m_DepthSurface = nullptr;
    int m_MemorySize = 0;
    ListNode<RenderTexture> m_ListNode;
};

// Bytes a render texture's surfaces take: colour bytes per texel (none for a
// depth format the device samples natively) times the texels, six faces for
// a cube, the slices of a volume, a third more for a mip chain the device
// makes, plus the depth buffer's 0, 2 or 4 bytes per texel. In 64 bits,
// saturated at INT32_MAX.
int GetRenderTextureMemorySize(int width, int height, int volumeDepth, int colorFormat, int depthFormat,
                               int dimension, bool mipMap);
