#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Base/KitRefCounted.h"

// The public renderer: where the application wants the live camera image
// behind its scene, and the frame whose image is drawn between begin and
// end. The drawing is the video-background renderer's, for the camera
// device's current camera.
namespace VRIX
{
class CameraDevice;
class CameraDeviceImpl;
class VideoBackgroundRenderer;

// Reflection: 0 default (resolved to 1 or 2 once a camera is known), 1 on,
// 2 off.
struct VideoBackgroundConfig
{
    bool enabled = true;
    bool synchronous = true;
    Vec2I position = {{0, 0}};
    Vec2I size = {{0, 0}};
    int32_t reflection = 0;
};

// The public pixel format: RGB565 1, RGB888 2, GRAYSCALE 4, YUV 8, else 0.
struct VideoBackgroundTextureInfo
{
    Vec2I textureSize = {{0, 0}};
    Vec2I imageSize = {{0, 0}};
    int32_t pixelFormat = 0;
};

// No lock: begin(state), bind and end run on the rendering thread, the
// configuration calls on the application thread; the video-background
// renderer serialises drawing per camera.
class Renderer
{
public:
    // The process-wide renderer (made on first use, never destroyed).
    static Renderer& getInstance();
    // A renderer over another camera device and video-background renderer.
    Renderer(CameraDevice& camera, VideoBackgroundRenderer& background);
    virtual ~Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // With a camera: the state updater's State, whose frame becomes the one
    // drawn. Without: a new empty State and the frame as it was.
    virtual State begin();
    virtual void begin(const State& state);
    // False without a camera or a frame.
    virtual bool drawVideoBackground();
    // Lets go of the frame and ends the frame's drawing.
    virtual void end();
    virtual bool bindVideoBackground(int32_t unit);
    // A zero size is refused with a logged error (nothing stored).
    virtual void setVideoBackgroundConfig(const VideoBackgroundConfig& config);
    virtual const VideoBackgroundConfig& getVideoBackgroundConfig() const { return m_Config; }
    // Zeros without a camera.
    virtual const VideoBackgroundTextureInfo& getVideoBackgroundTextureInfo();
    virtual bool setVideoBackgroundTextureID(int32_t textureId);
    // The camera's projection for the surface's orientation to the
    // platform's fixed-function projection (nothing without a camera).
    virtual void setARProjection(float nearPlane, float farPlane);

    // The frame begin took (null after end).
    KitRefCounted* frameSource() const { return m_FrameSource.get(); }

private:
    void takeFrame(const State& state);

    CameraDevice& m_Camera;
    VideoBackgroundRenderer& m_Background;
    VideoBackgroundConfig m_Config;
    VideoBackgroundTextureInfo m_TextureInfo;
    SmartPtr<KitRefCounted> m_FrameSource;
    State m_State;  // the State begin took: its frame is drawn
};
}
