#pragma once
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// What the camera capture needs of the web-cam texture until video textures
// are built: the record a web-cam texture keeps of its capture, and the
// frame callback the capture calls for every frame on the main thread with
// the frame's texture and the record it was given as user data.
struct WebCamTextureCaptureRecord
{
    void* controller = nullptr;  // the capture's controller, not owned
    intptr_t lastTexture = 0;    // the newest frame's texture (its GL name on OpenGL ES)
    TextureID textureID;         // the web-cam texture's own id
    bool newFrame = false;
};

typedef void (*WebCamFrameCallback)(intptr_t texture, void* captureRecord);

// Stores the texture in the record, sets its new-frame flag and tells the
// graphics device (OpenGL ES or Metal) that the web-cam texture's id is
// backed by the texture.
void WebCamTextureOnCapturedFrame(intptr_t texture, void* captureRecord);
// The callback the capture calls; WebCamTextureOnCapturedFrame until
// replaced (null restores it).
WebCamFrameCallback GetWebCamFrameCallback();
void SetWebCamFrameCallback(WebCamFrameCallback callback);
