#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Video/BaseVideoTexture.h"

// What a web-cam texture keeps of its capture: the shell's controller, the
// newest frame's native texture, the texture id to show it under, and
// whether a frame arrived and was read to memory since.
struct WebCamTextureCaptureRecord
{
    void* controller = nullptr;  // the capture's controller, owned by the texture
    intptr_t lastTexture = 0;    // the newest frame's texture (its GL name on OpenGL ES)
    TextureID textureID;         // the web-cam texture's own id
    bool newFrame = false;
    bool frameReadToMemory = false;
};

typedef void (*WebCamFrameCallback)(intptr_t texture, void* captureRecord);

// Called for every camera frame on the main thread with the frame's texture
// and the record the capture was given: stores the texture, marks a new
// frame not yet read, and tells the graphics device (OpenGL ES or Metal)
// that the web-cam texture's id is backed by that texture.
void WebCamFrameArrived(intptr_t texture, void* captureRecord);
// The callback the capture calls; WebCamFrameArrived until replaced (null
// restores it).
WebCamFrameCallback GetWebCamFrameCallback();
void SetWebCamFrameCallback(WebCamFrameCallback callback);

// The shell's camera functions. The shell, above the engine, installs its
// table at start-up; without one there is no camera.
struct WebCamCaptureServices
{
    void (*listDevices)(void* list, void (*add)(void* list, const char* name, int frontFacing));
    void* (*create)(int deviceIndex, int width, int height, int fps, void* userData);
    void (*start)(void* capture);
    void (*pause)(void* capture);
    // Stops and releases the controller.
    void (*stop)(void* capture);
    void (*size)(void* capture, int* width, int* height);
    // Bottom row first, tightly packed; a size other than the frame's copies
    // nothing.
    void (*readToMemory)(void* capture, void* destination, int width, int height);
    int (*rotationDegrees)(void* capture);
    int (*isFlipped)(void* capture);
};
// The table is kept, not copied (null: no camera).
void SetWebCamCaptureServices(const WebCamCaptureServices* services);
const WebCamCaptureServices* GetWebCamCaptureServices();

// A camera as scripts see it.
struct WebCamDeviceEntry
{
    std::string name;
    bool frontFacing = false;
};
// The shell's cameras in its order, names made unique by appending " 1",
// " 2", ... ("Camera", "Camera 1", "Camera 1 2").
std::vector<WebCamDeviceEntry> GetPlatformWebCamDevices();

// The device name, requested size and frame rate a camera texture is
// asked for; they take effect at the next capture start.
class BaseWebCamTexture : public BaseVideoTexture
{
public:
    BaseWebCamTexture(MemLabelId label, ObjectCreationMode mode) : BaseVideoTexture(label, mode) {}

    const std::string& GetDevice() const { return m_DeviceName; }
    void SetDevice(const std::string& name) { m_DeviceName = name; }
    int GetRequestedWidth() const { return m_RequestedWidth; }
    void SetRequestedWidth(int width) { m_RequestedWidth = width; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    void SetRequestedHeight(int height) { m_RequestedHeight = height; }
    float GetRequestedFPS() const { return m_RequestedFPS; }
    void SetRequestedFPS(float fps) { m_RequestedFPS = fps; }

protected:
    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    float m_RequestedFPS = 0.0f;
    std::string m_DeviceName;
};

// A camera's picture: every frame arrives as a native texture the device
// shows under this texture's id; pixels reach the CPU only when asked for,
// at most once per frame. Registered under the texture class, run time only.
class WebCamTexture : public BaseWebCamTexture
{
    REGISTER_DERIVED_CLASS(WebCamTexture, BaseWebCamTexture, 158)
public:
    WebCamTexture(MemLabelId label, ObjectCreationMode mode) : BaseWebCamTexture(label, mode) {}
    // The capture is stopped and released before the record goes: frames
    // still queued for it find no texture.
    ~WebCamTexture() override;

    void Update() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    // The current frame's pixels, bottom row first, read at most once per
    // frame; the buffer takes the frame's size.
    uint32_t* GetImageBuffer() override;
    int GetVideoRotationAngle() const override;
    bool IsVideoVerticallyMirrored() const override;
    TextureFormat GetBufferTextureFormat() const override { return kTexFormatBGRA32; }
    virtual bool IsCapturing() const { return m_IsCapturing; }

    const WebCamTextureCaptureRecord* GetCaptureRecord() const { return m_Capture; }

    // The first camera's name, or "no camera available.".
    static std::string GetDefaultDeviceName();

private:
    void StopCapture();

    bool m_IsCapturing = false;
    WebCamTextureCaptureRecord* m_Capture = nullptr;
};

// The index of the camera of that name (the first when empty), or -1 after
// an error.
int FindWebCamDevice(const std::string& name);

// What a script's new WebCamTexture makes: a reset texture with the
// requested values; an empty name takes the default camera's.
WebCamTexture* CreateWebCamTexture(const std::string& device, int requestedWidth, int requestedHeight,
                                   float requestedFPS);
