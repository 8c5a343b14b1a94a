/*
 * Drops the texture's device id on destruction and turns a copied surface's size into the stored
 * dimensions and texel size.
 */
#include "Runtime/Player/LowerResBlitTexture.h"

#include "Runtime/GfxDevice/GfxDevice.h"

LowerResBlitTexture::~LowerResBlitTexture()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->UnregisterNativeTexture(m_TexID);
}

void LowerResBlitTexture::SetSize(int width, int height)
{
    m_Width = width;
    m_Height = height;
    const GfxDevice* device = GetGfxDevicePtr();
    const bool metal = device != nullptr && device->GetRenderer() == kGfxRendererMetal;
    // A side of zero or less gives 1 instead of dividing by zero; a width of 4 gives 0.25.
    const float texelX = width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
    const float texelY = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
    SetTexelSize(texelX, metal ? -texelY : texelY);
}
