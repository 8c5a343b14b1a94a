/*
 * Manages the colour and depth surfaces behind a render texture and makes them the device's
 * target. Size and formats are set first, then Create makes the surfaces, which SetActive also
 * does on demand, and Release destroys them. The colour surface pointer doubles as the created
 * state: while it is set, the size and format setters refuse changes.
 */
#include "Runtime/Graphics/RenderTexture.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/RenderTargets.h"
#include "Runtime/Logging/LogAssert.h"

IMPLEMENT_REGISTER_CLASS(RenderTexture, nullptr, nullptr, nullptr)

// Created render textures are found through the texture id map.
RenderTexture* RenderTexture::FindByTextureID(TextureID id)
{
    // The map is keyed by id for textures in general, so the type is checked before the cast.
    Texture* texture = TextureIdMapFind(id);
    return texture != nullptr && texture->IsDerivedFrom<RenderTexture>() ? static_cast<RenderTexture*>(texture)
                                                                         : nullptr;
}

RenderTexture::RenderTexture(MemLabelId label, ObjectCreationMode mode) : Texture(label, mode)
{
    UpdateTexelSize();
}

RenderTexture::~RenderTexture()
{
    Release();
}

void RenderTexture::UpdateTexelSize()
{
    // The max avoids a division by zero: a size of 256 x 0 gives texel sizes of 1/256 and 1.
    SetTexelSize(1.0f / static_cast<float>(std::max(m_Width, 1)), 1.0f / static_cast<float>(std::max(m_Height, 1)));
}

void RenderTexture::SetWidth(int width)
{
    if (IsCreated())
    {
        ORVEX_LOG_ERROR("Can't resize already created RenderTexture");
        return;
    }
    m_Width = width;
    UpdateTexelSize();
}

void RenderTexture::SetHeight(int height)
{
    if (IsCreated())
    {
        ORVEX_LOG_ERROR("Can't resize already created RenderTexture");
        return;
    }
    m_Height = height;
    UpdateTexelSize();
}

void RenderTexture::SetDepthFormat(int format)
{
    if (IsCreated())
    {
        ORVEX_LOG_ERROR("Can't change depth format of already created RenderTexture");
        return;
    }
    if (format < 0 || format > 2)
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
        ORVEX_LOG_ERROR("Can't change color format of already created RenderTexture");
        return;
    }
    if (format < 0 || format > kFormatMaximum)
    {
        ORVEX_LOG_ERROR("Invalid RenderTextureFormat!");
        return;
    }
    m_ColorFormat = format;
}

bool RenderTexture::Create()
{
    // An existing texture counts as success, so callers such as SetActive can call this without
    // checking first.
    if (IsCreated())
        return true;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || !GetGraphicsCaps().renderTexturesSupported || m_Width < 1 || m_Height < 1)
        return false;
    // The default formats are resolved into a local, so m_ColorFormat keeps the requested value
    // and a later Create asks the device again.
    int format = m_ColorFormat;
    if (format == kFormatDefault)
        format = device->GetDefaultRTFormat();
    else if (format == kFormatDefaultHDR)
        format = device->GetDefaultHDRRTFormat();
    m_ColorSurface = device->CreateRenderColorSurface(m_TexID, m_Width, m_Height, m_AntiAliasing, 1, kTexDim2D,
                                                      format, 0);
    // Returning here leaves m_ColorSurface null, so the texture still counts as not created and
    // Create can be tried again.
    if (m_ColorSurface == nullptr)
        return false;
    // The depth surface gets a default TextureID instead of m_TexID, which belongs to the colour
    // surface.
    m_DepthSurface = device->CreateRenderDepthSurface(TextureID(), m_Width, m_Height, m_AntiAliasing, kTexDim2D,
                                                      m_DepthFormat, 0);
    if (m_TexID.m_ID != 0)
        TextureIdMapInsert(m_TexID, this);
    UpdateTexelSize();
    return true;
}

void RenderTexture::Release()
{
    GfxDevice* device = GetGfxDevicePtr();
    // The back buffer is bound before the surfaces are destroyed; otherwise the device would still
    // have them as its target.
    if (device != nullptr && device->GetActiveRenderTexture() == this)
        SetActive(nullptr);
    // Mirrors the insertion in Create. It has to run while m_ColorSurface is still set, as that
    // pointer tells whether the texture was entered, and it keeps FindByTextureID from returning a
    // texture without surfaces.
    if (m_ColorSurface != nullptr && m_TexID.m_ID != 0)
        TextureIdMapErase(m_TexID);
    if (device != nullptr)
    {
        if (m_ColorSurface != nullptr)
            device->DestroyRenderSurface(m_ColorSurface);
        if (m_DepthSurface != nullptr)
            device->DestroyRenderSurface(m_DepthSurface);
    }
    // Null pointers make the texture count as not created, so a second Release destroys nothing
    // and the setters work again.
    m_ColorSurface = nullptr;
    m_DepthSurface = nullptr;
}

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
    // A texture that cannot be made falls back to the back buffer, and the call still returns
    // true. False means only that there is no device; GetActive tells which target was really set.
    if (texture != nullptr && !texture->Create())
        texture = nullptr;
    RenderSurfaceBase* color = texture != nullptr ? texture->m_ColorSurface : device->GetBackBufferColorSurface();
    RenderSurfaceBase* depth = texture != nullptr ? texture->m_DepthSurface : device->GetBackBufferDepthSurface();
    // The mip level and cube face belong to the texture, so the back buffer gets 0 and -1 in their
    // place.
    SetRenderTargetsFromSurfaces(*device, 1, &color, depth, texture != nullptr ? mipLevel : 0,
                                 texture != nullptr ? cubeFace : -1, flags);
    device->SetActiveRenderTexture(texture);
    return true;
}

void RenderTexture::GrabFromCurrentTarget(int x, int y, int width, int height)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || m_ColorSurface == nullptr)
        return;
    // Moving the origin to 0 must also cut the part left of it: x = -10 with width 100 becomes x =
    // 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    // The limit is this texture's size, not that of the target being read. A rectangle lying
    // wholly at negative coordinates ends up with a size of 0 or less and is dropped.
    width = std::min(width, m_Width);
    height = std::min(height, m_Height);
    if (width <= 0 || height <= 0)
        return;
    device->GrabIntoRenderTexture(m_ColorSurface, m_DepthSurface, x, y, width, height);
}

void RenderTexture::SetVerticalTexelSign(bool positive)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && device->UsesOpenGLTextureCoords())
        return;
    // Taking the absolute value first makes repeated calls give the same result: for height 256,
    // true gives 1/256 and false gives -1/256. UpdateTexelSize makes the sign positive again, so a
    // sign set before SetWidth, SetHeight or the creating call of Create is lost.
    const float size = std::fabs(GetTexelSizeY());
    SetTexelSize(GetTexelSizeX(), positive ? size : -size);
}
