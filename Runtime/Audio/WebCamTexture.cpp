#include "Runtime/Audio/WebCamTexture.h"

#include "Runtime/GfxDevice/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/GfxDeviceMetal.h"

namespace
{
WebCamFrameCallback g_WebCamFrameCallback = &WebCamTextureOnCapturedFrame;
}

void WebCamTextureOnCapturedFrame(intptr_t texture, void* captureRecord)
{
    if (captureRecord == nullptr)
        return;
    WebCamTextureCaptureRecord& record = *static_cast<WebCamTextureCaptureRecord*>(captureRecord);
    record.lastTexture = texture;
    record.newFrame = true;
    // The web-cam texture's id now draws the frame's texture.
    if (record.textureID.m_ID == 0)
        return;
    if (GfxDeviceGLES* device = GetGfxDeviceGLES())
        device->RegisterTextureGLES(record.textureID, static_cast<uint32_t>(texture));
    else if (GfxDeviceMetal* metalDevice = GetGfxDeviceMetal())
        metalDevice->RegisterTextureMTL(record.textureID, reinterpret_cast<orvex::metal::Texture*>(texture));
}

WebCamFrameCallback GetWebCamFrameCallback()
{
    return g_WebCamFrameCallback;
}

void SetWebCamFrameCallback(WebCamFrameCallback callback)
{
    g_WebCamFrameCallback = callback != nullptr ? callback : &WebCamTextureOnCapturedFrame;
}
