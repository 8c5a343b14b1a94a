#include "Runtime/Audio/WebCamTexture.h"

#include "Runtime/GfxDevice/GfxDevice.h"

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
    // An OpenGL ES texture name or a Metal texture, as the device knows it.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->RegisterNativeTexture(record.textureID, static_cast<uint64_t>(texture));
}

WebCamFrameCallback GetWebCamFrameCallback()
{
    return g_WebCamFrameCallback;
}

void SetWebCamFrameCallback(WebCamFrameCallback callback)
{
    g_WebCamFrameCallback = callback != nullptr ? callback : &WebCamTextureOnCapturedFrame;
}
