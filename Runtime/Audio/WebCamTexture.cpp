#include "Runtime/Audio/WebCamTexture.h"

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
}

WebCamFrameCallback GetWebCamFrameCallback()
{
    return g_WebCamFrameCallback;
}

void SetWebCamFrameCallback(WebCamFrameCallback callback)
{
    g_WebCamFrameCallback = callback != nullptr ? callback : &WebCamTextureOnCapturedFrame;
}
