/*
 * Turns the description of a render texture (size, formats, samples, mips) into device surfaces
 * when they are needed, and makes textures the current drawing target. Create checks the
 * description against the device's capabilities and builds the surfaces; DestroySurfaces takes
 * them away and leaves the description, so the texture can be built again. Setters refuse to
 * change the description while surfaces exist, so Release has to come first. SetActive creates the
 * texture if necessary and goes through SetActiveMRT to ApplyRenderTargets, which resolves the
 * previous target and switches the device. The list of loaded textures and the texture ID map are
 * shared by all instances.
 */
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Textures/TextureSettingsTransfer.h"

namespace
{
typedef List<ListNode<RenderTexture>> RenderTextureList;

// Every render texture that went through OnAfterLoad, newest first.
RenderTextureList& AllRenderTextures()
{
    // A function-local static is built on first use, so the list does not depend on the order in
    // which source files initialise their globals.
    static RenderTextureList list;
    return list;
}

// The device makes every render texture again by releasing them: each is
// created once more when next needed.
void ReleaseAllRenderTextures()
{
    RenderTexture::ReleaseAll();
}

void InitializeRenderTextureClass()
{
    SetGfxResourceReloader(0, &ReleaseAllRenderTextures);
}

void CleanupRenderTextureClass()
{
    // Takes the hook away again, so the device cannot call into this class after its clean-up.
    SetGfxResourceReloader(0, nullptr);
}

bool IsPowerOfTwoSide(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}

// Formats whose texels are depth values. The class rules out mip levels, repeat wrapping,
// anisotropy and cube maps for them.
bool IsDepthColorFormat(int format)
{
    return format == RenderTexture::kFormatDepth || format == RenderTexture::kFormatShadowMap;
}

bool IsHalfColorFormat(int format)
{
    return format == RenderTexture::kFormatARGBHalf || format == RenderTexture::kFormatRGHalf ||
           format == RenderTexture::kFormatRHalf;
}

// Colour bytes per texel by format code.
constexpr int kColorBytes[RenderTexture::kFormatMaximum + 1] = {4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8,
                                                                16, 8, 4, 4, 2, 1, 16, 8, 4, 4, 4};
constexpr int kDepthBytes[3] = {0, 2, 4};

void LogTextureError(const char* message, const RenderTexture& texture)
{
    LogMessage(message, 0, "", __LINE__, kLogModeError, texture.GetInstanceID());
}

// The rectangle of the back buffer a target switch draws into: the current
// camera's viewport while it renders, else the window.
RectInt BackBufferViewport()
{
    const CameraRegistry* registry = GetCameraRegistry();
    if (registry == nullptr)
        return RectInt();
    const Camera* camera = registry->GetCurrentCamera();
    if (camera != nullptr && camera->IsCurrentlyRendering())
        return registry->GetCurrentViewport();
    return RoundRectToInt(registry->GetWindowRect());
}

// The surface's pending load and store actions go into the setup and are
// reset on it.
void TakeSurfaceActions(RenderSurfaceBase* surface, bool notNeeded, uint8_t& load, uint8_t& store)
{
    if (surface == nullptr)
        return;
    load = notNeeded ? 2 : surface->loadAction;
    store = surface->storeAction;
    // Pending actions serve one target switch; the next one finds 0 unless they have been set
    // again in between.
    surface->loadAction = surface->storeAction = 0;
}
}

IMPLEMENT_REGISTER_CLASS(RenderTexture, &InitializeRenderTextureClass, nullptr, &CleanupRenderTextureClass)
IMPLEMENT_OBJECT_SERIALIZE(RenderTexture)

RenderTexture::RenderTexture(MemLabelId label, ObjectCreationMode mode)
    : Texture(label, mode), m_SecondaryTexID(CreateTextureID()), m_ListNode(this)
{
    m_TextureSettings.m_WrapMode = kTexWrapClamp;
    UpdateTexelSize();
}

RenderTexture::~RenderTexture()
{
    // Freed without its clean-up (a failed read): nothing may keep pointing
    // here.
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && device->GetActiveRenderTexture() == this)
        SetActive(nullptr);
    DestroySurfaces();
    if (m_SecondaryTexID.m_ID != 0)
    {
        // The map entry is erased only if it still names this object, and before the ID is given
        // back. Otherwise a later owner of the same ID could be looked up and lead to this dead
        // texture.
        if (TextureIdMapFind(m_SecondaryTexID) == this)
            TextureIdMapErase(m_SecondaryTexID);
        FreeTextureID(m_SecondaryTexID);
    }
}

template<class TransferFunction>
void RenderTexture::Transfer(TransferFunction& transfer)
{
    // Dimension and volume depth are not among the stored fields, so a read leaves them as the
    // object had them.
    Super::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_AntiAliasing, "m_AntiAliasing");
    transfer.Transfer(m_DepthFormat, "m_DepthFormat");
    transfer.Transfer(m_ColorFormat, "m_ColorFormat");
    transfer.Transfer(m_MipMap, "m_MipMap");
    transfer.Transfer(m_GenerateMips, "m_GenerateMips");
    transfer.Transfer(m_SRGB, "m_SRGB");
    // Pads the stream after the run of flags, so the settings that follow start on an aligned
    // position.
    transfer.Align();
    StoredTextureSettings settings{&m_TextureSettings};
    transfer.Transfer(settings, "m_TextureSettings");
}

void RenderTexture::CleanupBeforeDelete()
{
    // The surfaces go first, while the object is still complete, since Release may have to switch
    // the device to the back buffer. Leaving the list next keeps ReleaseAll from reaching a
    // deleted texture.
    Release();
    m_ListNode.RemoveFromList();
    TextureIdMapErase(m_SecondaryTexID);
    Texture::CleanupBeforeDelete();
}

void RenderTexture::OnAfterLoad(int mode)
{
    Texture::OnAfterLoad(mode);
    // Stored values may lie outside the valid ranges and are corrected here without a message,
    // bypassing the setters.
    m_Width = std::max(m_Width, 1);
    m_Height = std::max(m_Height, 1);
    m_VolumeDepth = std::max(m_VolumeDepth, 1);
    // This only bounds the count: a stored 3 stays 3, and Create later lowers it to a count the
    // device offers.
    m_AntiAliasing = std::clamp(m_AntiAliasing, 1, 8);
    if (IsDepthColorFormat(m_ColorFormat))
        m_MipMap = false;
    // Cube faces are square, so the width decides for both sides.
    if (m_Dimension == kTexDimCUBE)
        m_Height = m_Width;
    if ((!IsPowerOfTwoSide(m_Width) || !IsPowerOfTwoSide(m_Height)) && m_TextureSettings.m_WrapMode == kTexWrapRepeat)
        m_TextureSettings.m_WrapMode = kTexWrapClamp;
    if (IsDepthColorFormat(m_ColorFormat))
        m_TextureSettings.m_WrapMode = kTexWrapClamp;
    // From here on ReleaseAll reaches the texture; one that never got this far is not on the list.
    AllRenderTextures().push_front(m_ListNode);
    UpdateTexelSize();
}

int GetRenderTextureMemorySize(int width, int height, int volumeDepth, int colorFormat, int depthFormat,
                               int dimension, bool mipMap)
{
    // An estimate from the description alone, which needs no surfaces. For 1024 x 1024 texels with
    // 4 colour bytes, 2 depth bytes and mips, colour is 4194304 plus a third, 5592405, and depth
    // adds 2097152, giving 7689557 bytes.
    const GraphicsCaps& caps = GetGraphicsCaps();
    int64_t bytes = colorFormat >= 0 && colorFormat <= RenderTexture::kFormatMaximum ? kColorBytes[colorFormat] : 0;
    // Where the device stores these formats as real depth, the colour surface is a mere
    // placeholder and costs nothing here.
    if ((colorFormat == RenderTexture::kFormatDepth && caps.hasDepthRenderTextures) ||
        (colorFormat == RenderTexture::kFormatShadowMap && caps.hasNativeShadowMap))
        bytes = 0;
    const int64_t texels = int64_t(std::max(width, 0)) * std::max(height, 0);
    int64_t color = bytes * texels;
    if (dimension == kTexDimCUBE)
        color *= 6;
    else if (dimension == kTexDim3D)
        color *= std::max(volumeDepth, 0);
    // Each mip level has a quarter of the texels of the one above, and 1/4 + 1/16 + ... approaches
    // one third.
    if (caps.hasRenderTextureMipmaps && mipMap)
        color += color / 3;
    const int64_t depth = depthFormat >= 0 && depthFormat <= 2 ? kDepthBytes[depthFormat] : 0;
    // The sums run in 64 bits and are capped, so a huge size reports INT32_MAX instead of a
    // wrapped negative number. Depth counts as one plane, for cubes and volumes too.
    return static_cast<int>(std::min<int64_t>(color + texels * depth, INT32_MAX));
}

size_t RenderTexture::GetRuntimeMemorySize() const
{
    const int64_t bytes = GetRenderTextureMemorySize(m_Width, m_Height, m_VolumeDepth, m_ColorFormat, m_DepthFormat,
                                                     m_Dimension, m_MipMap);
    // The requested sample count scales the result, even where Create settled for fewer samples on
    // the surfaces.
    return static_cast<size_t>(std::min<int64_t>(bytes * m_AntiAliasing, INT32_MAX));
}

int RenderTexture::GetMipmapCount() const
{
    return m_MipMap ? CalculateMipCount(m_Width, m_Height, 1) : 1;
}

void RenderTexture::ApplySettings()
{
    // Overwrites the stored filter setting itself, so the nearest filter stays in the description
    // after this call.
    if ((IsHalfColorFormat(m_ColorFormat) || IsDepthColorFormat(m_ColorFormat)) &&
        !GetGraphicsCaps().hasHalfFloatTextureFiltering)
        m_TextureSettings.m_FilterMode = kTexFilterNearest;
    if (IsDepthColorFormat(m_ColorFormat) || m_SampleableDepth)
        m_TextureSettings.m_Aniso = 0;
    const TextureColorSpace colorSpace = GetSamplingColorSpace();
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), colorSpace);
    // The sampleable depth is a separate texture to the device and needs the same settings under
    // its own ID.
    if (m_SampleableDepth)
        m_TextureSettings.Apply(m_SecondaryTexID, GetDimension(), HasMipMap(), colorSpace);
    NotifyMipBiasChanged();
}

// ---- the description

void RenderTexture::SetWidth(int width)
{
    // The surfaces were made with a fixed size, so a new value now would no longer describe them.
    if (IsCreated())
    {
        LogTextureError("Can't resize already created RenderTexture", *this);
        return;
    }
    // Values below 1 are accepted at this point and refused by Create. UpdateTexelSize keeps the
    // old texel size for a zero side.
    m_Width = width;
    UpdateTexelSize();
}

void RenderTexture::SetHeight(int height)
{
    if (IsCreated())
    {
        LogTextureError("Can't resize already created RenderTexture", *this);
        return;
    }
    m_Height = height;
    UpdateTexelSize();
}

void RenderTexture::SetVolumeDepth(int depth)
{
    if (IsCreated())
    {
        LogTextureError("Can't resize already created RenderTexture", *this);
        return;
    }
    m_VolumeDepth = depth;
}

void RenderTexture::SetAntiAliasing(int samples)
{
    // An unchanged value returns before the other checks, so repeating the current setting on a
    // created texture logs nothing.
    if (samples == m_AntiAliasing)
        return;
    if (samples < 1 || samples > 8 || (samples & (samples - 1)) != 0)
    {
        LogTextureError("Invalid antiAliasing value (must be 1, 2, 4 or 8)", *this);
        return;
    }
    if (IsCreated())
    {
        LogTextureError("Setting anti-aliasing of already created render texture is not supported!", *this);
        return;
    }
    m_AntiAliasing = samples;
}

void RenderTexture::SetDepthFormat(int format)
{
    if (IsCreated())
    {
        LogTextureError("Can't change depth format of already created RenderTexture", *this);
        return;
    }
    // The unsigned cast turns negative codes into very large ones, so a single comparison rejects
    // both ends of the range.
    if (static_cast<unsigned>(format) > 2)
    {
        ORVEX_LOG_ERROR("Invalid DepthBufferFormat!");
        return;
    }
    m_DepthFormat = format;
}

void RenderTexture::SetColorFormat(int format)
{
    if (IsCreated())
    {
        LogTextureError("Can't change color format of already created RenderTexture", *this);
        return;
    }
    // Without a device the default code is stored as it is, and Create resolves it later.
    if (format == kFormatDefault)
        if (GfxDevice* device = GetGfxDevicePtr())
            format = device->GetDefaultRTFormat();
    if (static_cast<unsigned>(format) > kFormatMaximum)
    {
        ORVEX_LOG_ERROR("Invalid RenderTextureFormat!");
        return;
    }
    m_ColorFormat = format;
    if (IsDepthColorFormat(format))
        m_TextureSettings.m_Aniso = 0;
}

void RenderTexture::SetDimension(int dimension)
{
    if (dimension == m_Dimension)
        return;
    if (IsCreated())
    {
        LogTextureError("Setting dimension of already created render texture is not supported!", *this);
        return;
    }
    // The value is stored unchecked; Create refuses a dimension it cannot build.
    m_Dimension = dimension;
}

void RenderTexture::SetMipMap(bool mipMap)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // The request is first reduced to what the device can do for the current dimension, so the
    // dimension should be set before this. Asking for mips that are unavailable counts as asking
    // for none, and passes without an error if there are none already.
    const bool kept = mipMap && caps.hasRenderTextureMipmaps &&
                      !(m_Dimension == kTexDimCUBE && caps.noCubeRenderTextureMipmaps) &&
                      !(m_Dimension == kTexDim3D && caps.noVolumeRenderTextureMipmaps);
    if (kept == m_MipMap)
        return;
    if (IsCreated())
    {
        LogTextureError("Setting mipmap mode of already render texture is not supported!", *this);
        return;
    }
    m_MipMap = kept;
}

void RenderTexture::SetGenerateMips(bool generate)
{
    if (IsCreated())
    {
        LogTextureError("Can't change mipmap generation of already created RenderTexture", *this);
        return;
    }
    if (generate == m_GenerateMips)
        return;
    // The flag must have been true to get here, so the refused request leaves it as it was.
    if (m_MipMap && m_DepthFormat != kDepthNone && !generate)
    {
        LogMessage("Mipmapped RenderTextures with manual mip generation can't have depth buffer", 0, "", __LINE__,
                   kLogModeWarning, GetInstanceID());
        generate = true;
    }
    m_GenerateMips = generate;
}

void RenderTexture::SetSRGBReadWrite(bool sRGB)
{
    if (IsCreated())
    {
        LogTextureError("Can't change sRGB mode of already created RenderTexture", *this);
        return;
    }
    const GfxDevice* device = GetGfxDevicePtr();
    const bool defaultHDR = device != nullptr && m_ColorFormat == device->GetDefaultHDRRTFormat();
    // Conversion only applies when rendering is linear. The result depends on the colour format,
    // which therefore has to be set first.
    m_SRGB = sRGB && GetActiveColorSpace() == 1 && !defaultHDR;
}

// ---- surfaces

bool RenderTexture::IsEnabled()
{
    return GetGfxDevicePtr() != nullptr && GetGraphicsCaps().renderTexturesSupported;
}

bool RenderTexture::Create()
{
    // Goes from checks to choices to surfaces: each refusal logs its reason and returns before a
    // surface is made. A texture that already has surfaces counts as success and is left alone.
    if (!IsEnabled())
        return false;
    if (IsCreated())
        return true;
    DestroySurfaces();
    GfxDevice& device = *GetGfxDevicePtr();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (m_Width < 1 || m_Height < 1)
    {
        LogTextureError("RenderTexture.Create failed: width & height must be larger than 0", *this);
        return false;
    }
    const bool cube = m_Dimension == kTexDimCUBE;
    const bool volume = m_Dimension == kTexDim3D;
    if (cube && (!IsPowerOfTwoSide(m_Width) || !IsPowerOfTwoSide(m_Height) || m_Width != m_Height))
    {
        LogTextureError("RenderTexture.Create failed: cube maps must be power of two and width must match height",
                        *this);
        return false;
    }
    if (!device.IsRenderTargetSizeSupported(m_Width, m_Height))
    {
        // Only power-of-two sizes are shrunk, because halving them keeps them powers of two. If
        // the device takes at most 2048 a side, 8192 x 2048 becomes 4096 x 1024 and then 2048 x
        // 512. The members keep the reduced size.
        if (!IsPowerOfTwoSide(m_Width) || !IsPowerOfTwoSide(m_Height))
        {
            LogTextureError("RenderTexture.Create failed: requested size is too large.", *this);
            return false;
        }
        if (caps.maxRenderTextureSize <= 3)
        {
            LogTextureError("RenderTexture.Create failed: maxRenderTextureSize is too small", *this);
            return false;
        }
        // Halved down to 4 x 4 at the smallest; a device that refuses even
        // that gets the size failure rather than an endless loop.
        do
        {
            const int width = std::max(m_Width / 2, 4);
            const int height = std::max(m_Height / 2, 4);
            if (width == m_Width && height == m_Height)
            {
                LogTextureError("RenderTexture.Create failed: requested size is too large.", *this);
                return false;
            }
            m_Width = width;
            m_Height = height;
        } while (!device.IsRenderTargetSizeSupported(m_Width, m_Height));
    }
    // Codes outside the table (only a stored file can hold them) and
    // dimensions other than 2D, volume and cube make nothing.
    if (static_cast<unsigned>(m_ColorFormat) > kFormatMaximum || static_cast<unsigned>(m_DepthFormat) > 2 ||
        !caps.renderTextureFormatSupported[m_ColorFormat])
    {
        LogTextureError("RenderTexture.Create failed: format unsupported.", *this);
        return false;
    }
    const bool powerOfTwo = IsPowerOfTwoSide(m_Width) && IsPowerOfTwoSide(m_Height);
    if (!powerOfTwo && caps.renderTextureLevel == 0)
    {
        LogTextureError("RenderTexture.Create failed: non-power-of-two sizes not supported.", *this);
        return false;
    }
    if (cube && (!caps.hasRenderToCubemap || IsDepthColorFormat(m_ColorFormat)))
    {
        LogTextureError("RenderTexture.Create failed: cubemap not supported.", *this);
        return false;
    }
    if (volume && (!caps.has3DTextures || !caps.hasRenderTo3D))
    {
        LogTextureError("RenderTexture.Create failed: volume texture not supported.", *this);
        return false;
    }
    if (m_Dimension != kTexDim2D && !cube && !volume)
    {
        LogTextureError("RenderTexture.Create failed", *this);
        return false;
    }

    const bool nativeDepth = (m_ColorFormat == kFormatShadowMap && caps.hasNativeShadowMap) ||
                             (m_ColorFormat == kFormatDepth && caps.hasDepthRenderTextures);
    if (nativeDepth && m_DepthFormat == kDepthNone)
    {
        LogMessage("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. Changing to "
                   "a 16 bit depth buffer.",
                   0, "", __LINE__, kLogModeWarning, GetInstanceID());
        // Without a depth buffer such a texture would have nothing to hold its contents. The
        // change stays in the description.
        m_DepthFormat = kDepth16;
    }
    // The capabilities are tested again because a loaded flag did not pass through SetMipMap, and
    // the size has only now been settled.
    const bool mipmapped = m_MipMap && caps.hasRenderTextureMipmaps && !(cube && caps.noCubeRenderTextureMipmaps) &&
                           !(volume && caps.noVolumeRenderTextureMipmaps) && powerOfTwo;
    // The defaults are resolved into a local, so the description keeps the code that was asked
    // for.
    int format = m_ColorFormat;
    if (format == kFormatDefault)
        format = device.GetDefaultRTFormat();
    else if (format == kFormatDefaultHDR)
        format = device.GetDefaultHDRRTFormat();

    int samples = std::clamp(m_AntiAliasing, 1, 8);
    if (!caps.hasMultiSample || m_Dimension != kTexDim2D)
        samples = 1;
    const bool formatInTable = static_cast<unsigned>(format) <= kFormatMaximum;
    const uint32_t colorMask =
        formatInTable ? (m_SRGB ? caps.renderTextureSampleMaskSRGB : caps.renderTextureSampleMask)[format] : 0;
    // Bit n of a mask stands for n samples, and both surfaces must support the count. For a
    // request of 8 with a colour mask 0x16 (1, 2, 4) and a depth mask 0x6 (1, 2), the common mask
    // is 0x6: 8 and 4 fail and the loop stops at 2. A single sample is accepted without a test.
    const uint32_t sampleMask = colorMask & caps.depthFormatSampleMask[m_DepthFormat];
    while (samples > 1 && (sampleMask & (1u << samples)) == 0)
        samples /= 2;

    // Where the device does not resolve by itself, drawing goes to the multisampled surface and
    // sampling reads a single-sample copy of it.
    const bool resolveApart = samples > 1 && !caps.hasAutoResolvingMultisample;
    TextureID colorID, resolveID, depthID;
    m_SampleableDepth = false;
    // The surface that receives m_TexID is the one seen when this texture is sampled: depth for
    // native depth formats, the resolve copy where there is one, otherwise colour.
    if (nativeDepth)
    {
        if (samples == 1)
            depthID = m_TexID;
    }
    else
    {
        if (resolveApart)
            resolveID = m_TexID;
        else
            colorID = m_TexID;
        // Depth can also be read as a texture through the secondary ID, but only for a plain 2D
        // target with one sample and a depth buffer, on a device that handles this properly.
        if (m_Dimension == kTexDim2D && samples == 1 && m_DepthFormat != kDepthNone && caps.hasDepthStencilTextures &&
            !caps.buggySampleableDepth)
        {
            depthID = m_SecondaryTexID;
            m_SampleableDepth = true;
        }
    }

    uint32_t colorFlags = 0;
    if (mipmapped && samples == 1)
        colorFlags |= RenderSurfaceBase::kFlagMipChain;
    if (m_SRGB)
        colorFlags |= RenderSurfaceBase::kFlagSRGB;
    // SetActive binds m_ColorSurface whatever the format, so a texture without colour data still
    // gets a surface object, marked as a placeholder.
    if (nativeDepth || (colorID.m_ID == 0 && samples == 1))
        colorFlags |= RenderSurfaceBase::kFlagPlaceholder;
    if (m_GenerateMips)
        colorFlags |= RenderSurfaceBase::kFlagRegenerateMips;
    m_ColorSurface = device.CreateRenderColorSurface(colorID, m_Width, m_Height, samples, m_VolumeDepth,
                                                     GetDimension(), format, colorFlags);
    if (resolveApart)
        m_ResolveSurface = device.CreateRenderColorSurface(resolveID, m_Width, m_Height, 1, m_VolumeDepth,
                                                           GetDimension(), format, colorFlags | 0x200);
    // A shadow map samples its depth with comparison.
    uint32_t depthFlags = 0;
    if (m_ColorFormat == kFormatShadowMap)
        depthFlags |= RenderSurfaceBase::kFlagShadowMap;
    if (m_DepthHint)
        depthFlags |= 0x20;
    if (depthID.m_ID == 0 && m_DepthFormat == kDepthNone)
        depthFlags |= RenderSurfaceBase::kFlagPlaceholder;
    m_DepthSurface =
        device.CreateRenderDepthSurface(depthID, m_Width, m_Height, samples, GetDimension(), m_DepthFormat, depthFlags);
    // Tested before memory is counted and IDs are mapped, so a failure has no bookkeeping to take
    // back.
    if (m_ColorSurface == nullptr || m_DepthSurface == nullptr || (resolveApart && m_ResolveSurface == nullptr))
    {
        LogTextureError("RenderTexture.Create failed", *this);
        DestroySurfaces();
        return false;
    }

    // The amount is remembered, so DestroySurfaces subtracts exactly what was added here, whatever
    // the description says by then.
    m_MemorySize = static_cast<int>(GetRuntimeMemorySize());
    device.GetFrameStats().renderTextureBytes += static_cast<uint64_t>(m_MemorySize);
    TextureIdMapInsert(m_TexID, this);
    if (m_SampleableDepth)
        TextureIdMapInsert(m_SecondaryTexID, this);
    if (m_DepthHint)
    {
        device.SetSurfaceHint(m_ColorSurface, 2, -4);
        device.SetSurfaceHint(m_DepthSurface, 2, -4);
    }
    if (m_ScriptOwned)
    {
        device.SetSurfaceFlags(m_ColorSurface, 2, ~3u);
        device.SetSurfaceFlags(m_DepthSurface, 2, ~3u);
    }
    device.SetRenderSurfaceName(m_ColorSurface, GetName());
    device.SetRenderSurfaceName(m_DepthSurface, GetName());
    SetColorSpaceNoApply(m_SRGB ? 1 : 0);
    // Settings are applied to device textures, so this has to wait until the surfaces exist and
    // m_SampleableDepth is decided.
    ApplySettings();
    // The size may have been halved above, which changes the texel size.
    UpdateTexelSize();
    return true;
}

RenderTexture* RenderTexture::EnsureCreated(RenderTexture* texture)
{
    if (texture == nullptr)
        return nullptr;
    texture->Create();
    // Callers get either a texture with surfaces or null, and need no check of their own.
    return texture->IsCreated() ? texture : nullptr;
}

void RenderTexture::Release()
{
    if (GetActive() == this)
    {
        LogTextureError("Releasing render texture that is set to be RenderTexture.active!", *this);
        // The back buffer, so that no destroyed surface stays bound.
        SetActive(nullptr);
    }
    // Only the surfaces go; the description stays, and the next Create builds from it again.
    DestroySurfaces();
}

void RenderTexture::ReleaseAll()
{
    // Unbinding first spares the active texture the error that Release logs for it. Released
    // textures stay on the list, so the iteration remains valid.
    SetActive(nullptr, 0, -1, 0);
    RenderTextureList& list = AllRenderTextures();
    for (RenderTextureList::iterator it = list.begin(); it != list.end(); ++it)
        it->GetData()->Release();
}

void RenderTexture::DestroySurfaces()
{
    if (!IsCreated())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    // The id map answers only textures whose surfaces exist.
    if (TextureIdMapFind(m_TexID) == this)
        TextureIdMapErase(m_TexID);
    // The flag tells whether the secondary ID was mapped, so it must be read before it is reset
    // below.
    if (m_SampleableDepth && TextureIdMapFind(m_SecondaryTexID) == this)
        TextureIdMapErase(m_SecondaryTexID);
    m_SampleableDepth = false;
    if (device == nullptr)
    {
        // The device went first and its surfaces with it.
        m_ColorSurface = m_ResolveSurface = m_DepthSurface = nullptr;
        m_MemorySize = 0;
        return;
    }
    uint64_t& bytes = device->GetFrameStats().renderTextureBytes;
    // The total is unsigned, so the subtraction is limited to what is there: taking 300 from 100
    // leaves 0 instead of wrapping to a huge number.
    bytes -= std::min<uint64_t>(bytes, static_cast<uint64_t>(m_MemorySize));
    m_MemorySize = 0;
    if (m_ColorSurface != nullptr)
        device->DestroyRenderSurface(m_ColorSurface);
    if (m_ResolveSurface != nullptr)
        device->DestroyRenderSurface(m_ResolveSurface);
    if (m_DepthSurface != nullptr)
        device->DestroyRenderSurface(m_DepthSurface);
    m_ColorSurface = m_ResolveSurface = m_DepthSurface = nullptr;
}

void RenderTexture::ResolveAntiAliasedSurface()
{
    // Only a texture with a separate single-sample copy needs this; single-sample and
    // self-resolving ones have none.
    if (m_ResolveSurface == nullptr)
        return;
    if (GfxDevice* device = GetGfxDevicePtr())
        device->ResolveColorSurface(m_ColorSurface, m_ResolveSurface);
}

RenderTexture* RenderTexture::FindByTextureID(TextureID id)
{
    Texture* texture = TextureIdMapFind(id);
    // The map holds textures of other classes as well, so the type is tested before the cast.
    return texture != nullptr && texture->IsDerivedFrom<RenderTexture>() ? static_cast<RenderTexture*>(texture)
                                                                         : nullptr;
}

// ---- the current target

RenderTexture* RenderTexture::GetActive()
{
    GfxDevice* device = GetGfxDevicePtr();
    return device != nullptr ? static_cast<RenderTexture*>(device->GetActiveRenderTexture()) : nullptr;
}

bool RenderTexture::SetActive(RenderTexture* texture, int mipLevel, int cubeFace, uint32_t flags)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return false;
    // From here on null means the back buffer, and that includes a texture whose surfaces could
    // not be made.
    texture = EnsureCreated(texture);
    RenderSurfaceBase* color;
    RenderSurfaceBase* depth;
    if (texture != nullptr)
    {
        color = texture->m_ColorSurface;
        depth = texture->m_DepthSurface;
        // Without a mip chain only level 0 exists, so another level is ignored rather than
        // refused.
        if (!texture->m_MipMap)
            mipLevel = 0;
    }
    else
    {
        color = device->GetBackBufferColorSurface();
        depth = device->GetBackBufferDepthSurface();
        mipLevel = 0;
    }
    return SetActiveMRT(1, &color, depth, texture, mipLevel, cubeFace, flags);
}

bool RenderTexture::SetActiveMRT(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                                 RenderTexture* texture, int mipLevel, int cubeFace, uint32_t flags)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return false;
    RenderTargetSetup setup;
    // At least one colour target is set up: a count of 0 gives slot 0 the back buffer, as does a
    // null entry in the array.
    setup.colorCount = std::clamp(count, 1, int(RenderTargetSetup::kMaxColorTargets));
    for (int i = 0; i < setup.colorCount; ++i)
    {
        RenderSurfaceBase* surface = colors != nullptr && i < count ? colors[i] : nullptr;
        if (surface == nullptr)
            surface = device->GetBackBufferColorSurface();
        setup.color[i] = surface;
        TakeSurfaceActions(surface, (flags & kActiveColorNotNeeded) != 0, setup.colorLoadAction[i],
                           setup.colorStoreAction[i]);
    }
    setup.depth = depth != nullptr ? depth : device->GetBackBufferDepthSurface();
    TakeSurfaceActions(setup.depth, (flags & kActiveDepthNotNeeded) != 0, setup.depthLoadAction,
                       setup.depthStoreAction);
    const RenderSurfaceBase* first = setup.color[0];
    // The index of the smallest level is one less than their number: with 9 levels, a request for
    // level 12 becomes 8. The back buffer has level 0 alone.
    const int lastLevel = first == nullptr || first->isBackBuffer ? 0 : CalculateMipCount(first->width, first->height, 1) - 1;
    setup.mipLevel = mipLevel < 0 ? 0 : std::min(mipLevel, lastLevel);
    // Moves the caller's bits to their places in the setup: bit 2 goes to bit 0, bit 3 to bit 1
    // and bit 1 to bit 3. So 0xC becomes 3, and 0x2 becomes 8.
    setup.flags = ((flags >> 2) & 1) | (((flags >> 3) & 1) << 1) | (((flags >> 1) & 1) << 3);
    setup.cubemapFace = cubeFace;
    return ApplyRenderTargets(texture, setup, flags);
}

bool RenderTexture::ApplyRenderTargets(RenderTexture* texture, const RenderTargetSetup& setup, uint32_t flags)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || (texture != nullptr && texture->m_Dimension == kTexDim3D))
        return false;
    // The previous target's samples must reach its resolve copy before it can be sampled. This
    // runs before the switch, while GetActive still answers the old texture. Binding the same
    // colour surface again skips it unless bit 1 of the setup's flags asks for it.
    if (setup.color[0] != device->GetActiveRenderColorSurface(0) || (setup.flags & 2) != 0)
        if (RenderTexture* previous = GetActive(); previous != nullptr && previous->m_AntiAliasing > 1)
            previous->ResolveAntiAliasedSurface();
    device->SetRenderTargets(setup);
    // This is the texture GetActive returns from now on, so it has to be recorded along with the
    // surfaces just bound.
    device->SetActiveRenderTexture(texture);
    device->SetActiveCubeFace(setup.cubemapFace);
    const RenderSurfaceBase* first = setup.color[0];
    const bool backBuffer = first == nullptr || first->isBackBuffer;
    if ((flags & kActiveKeepViewport) == 0)
    {
        // A mip level is drawn with its own size: level 2 of a 1024 x 512 texture gets a viewport
        // of 256 x 128.
        const RectInt viewport = backBuffer ? BackBufferViewport()
                                            : RectInt{0, 0, first->width >> setup.mipLevel, first->height >> setup.mipLevel};
        device->SetViewport(FlipScreenRectIfNeeded(*device, viewport));
    }
    // Devices that store render textures the way up OpenGL does never flip.
    device->SetInvertProjectionMatrix(!backBuffer && (texture == nullptr || texture->m_VerticalFlip) &&
                                      !device->UsesOpenGLTextureCoords());
    return true;
}

// ---- device work

void RenderTexture::DiscardContents()
{
    DiscardContents(this, true, true);
}

void RenderTexture::DiscardContents(RenderTexture* texture, bool color, bool depth)
{
    GfxDevice* device = GetGfxDevicePtr();
    // A texture without surfaces has no contents to discard, while a null texture stands for the
    // back buffer.
    if (device == nullptr || (texture != nullptr && !texture->IsCreated()))
        return;
    // DiscardContents may clear the handle it is given: copies go to it.
    RenderSurfaceBase* surfaces[3] = {};
    if (texture != nullptr)
    {
        if (color)
        {
            surfaces[0] = texture->m_ColorSurface;
            // The resolve copy holds colour as well, so it is discarded together with the
            // multisampled surface.
            surfaces[1] = texture->m_ResolveSurface;
        }
        if (depth)
            surfaces[2] = texture->m_DepthSurface;
    }
    else
    {
        if (color)
            surfaces[0] = device->GetBackBufferColorSurface();
        if (depth)
            surfaces[2] = device->GetBackBufferDepthSurface();
    }
    for (RenderSurfaceBase*& surface : surfaces)
        if (surface != nullptr)
            device->DiscardContents(surface);
}

void RenderTexture::GrabPixels(int x, int y, int width, int height)
{
    GfxDevice* device = GetGfxDevicePtr();
    // Creates the surfaces if there are none yet, since the copy needs a target.
    if (device == nullptr || !Create())
        return;
    // The single-sample copy where there is one: a multisampled request the
    // device made with one sample, or resolves itself, has none.
    RenderSurfaceBase* target = m_ResolveSurface != nullptr ? m_ResolveSurface : m_ColorSurface;
    if (target == nullptr)
        return;
    if (x < 0)
    {
        // The part left of the source's edge is cut off: x = -10 with width 100 copies 90 columns
        // starting at 0. The rows below are treated the same way.
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
    // After the cuts nothing may be left, for example with x = -100 and width 50.
    if (width <= 0 || height <= 0)
        return;
    device->GrabIntoRenderTexture(target, m_DepthSurface, x, y, width, height);
}

void RenderTexture::CorrectVerticalTexelSize(bool positive)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && device->UsesOpenGLTextureCoords())
        return;
    // Taking the absolute value first makes repeated calls with the same argument give the same
    // sign instead of flipping it each time.
    const float size = std::fabs(GetTexelSizeY());
    SetTexelSize(GetTexelSizeX(), positive ? size : -size);
}

void RenderTexture::SetGlobalProperty(int nameID)
{
    SetGlobalShaderTexture(this, nameID);
}

void RenderTexture::UpdateTexelSize()
{
    SetUVScale(1.0f, 1.0f);
    // A zero side would divide by zero, so the previous texel size is kept until both sides are
    // set. For 512 x 256 the result is 1/512 and 1/256.
    if (m_Width != 0 && m_Height != 0)
        SetTexelSize(1.0f / static_cast<float>(m_Width), 1.0f / static_cast<float>(m_Height));
}
