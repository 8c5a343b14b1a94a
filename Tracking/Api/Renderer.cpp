/*
 * Connects the application's drawing calls to the video-background renderer. begin stores a State
 * and its frame, draw and bind use them, and end lets both go, so drawing outside a begin and end
 * pair answers false. The camera is looked up anew in each call through getCurrentCamera, which
 * may also answer a camera that is already closed. Configuration is kept here in public terms and
 * passed on translated for that camera.
 */
#include "Tracking/Api/Renderer.h"

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX
{
namespace
{
int32_t PublicFormatOf(uint32_t internal)
{
    switch (internal)
    {
        case kPixelFormatGrayscale:
            return 4;
        case kPixelFormatRGB565:
            return 1;
        case kPixelFormatRGB888:
            return 2;
        // Both chroma orders share one public value, so the application cannot tell them apart
        // from it.
        case kPixelFormatNV12:
        case kPixelFormatNV21:
            return 8;
        default:
            return 0;
    }
}
}

Renderer& Renderer::getInstance()
{
    static Renderer* renderer = new Renderer(CameraDevice::getInstance(), VideoBackgroundRenderer::instance());
    return *renderer;
}

Renderer::Renderer(CameraDevice& camera, VideoBackgroundRenderer& background) :
    m_Camera(camera), m_Background(background)
{
}

void Renderer::takeFrame(const State& state)
{
    // The frame is held separately from the State because its being null is what draw and bind
    // test for.
    m_FrameSource = state.getCameraInput();
    m_State = state;
}

State Renderer::begin()
{
    if (m_Camera.getCurrentCamera() == nullptr)
        return State();
    State state = StateUpdater::instance().getState();
    takeFrame(state);
    return state;
}

void Renderer::begin(const State& state)
{
    takeFrame(state);
}

bool Renderer::drawVideoBackground()
{
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    return camera != nullptr && m_FrameSource != nullptr && m_Background.draw(camera, m_State);
}

bool Renderer::bindVideoBackground(int32_t unit)
{
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    // The sign is checked before the cast, which would turn -1 into 4294967295.
    return camera != nullptr && m_FrameSource != nullptr && unit >= 0 &&
           m_Background.bind(camera, m_State, static_cast<uint32_t>(unit));
}

void Renderer::end()
{
    m_FrameSource = nullptr;
    m_State = State();
    m_Background.endPass();
}

void Renderer::setVideoBackgroundConfig(const VideoBackgroundConfig& config)
{
    // One zero side is enough for a refusal, and the previous configuration then stays in force.
    if (config.size.data[0] == 0 || config.size.data[1] == 0)
    {
        KitLogger::instance().error(
            "VideoBackgroundConfig with screen size of zero received, skipping config step");
        return;
    }
    // Stored ahead of the camera check, so getVideoBackgroundConfig reports it even when there is
    // no camera to pass it to.
    m_Config = config;
    BackgroundConfig record;
    record.positionX = config.position.data[0];
    record.positionY = config.position.data[1];
    record.sizeX = config.size.data[0];
    record.sizeY = config.size.data[1];
    record.reflection = kReflectionNone;
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    if (camera == nullptr)
        return;
    const int32_t code = camera->calibration().reflectionA;
    record.reflection = code;
    switch (config.reflection)
    {
        case 0:
            // The default becomes the setting that matches the camera's own reflection, while the
            // record keeps the camera's code. With that same camera, mirrorProjectionForReflection
            // then flips nothing: 1 goes with a horizontally reflected camera and 2 with one that
            // is not.
            m_Config.reflection = (code & kReflectionHorizontal) == kReflectionHorizontal ? 1 : 2;
            break;
        case 2:
            // Clears the lowest bit and keeps the others, so a code of 3 becomes 2.
            record.reflection = code & ~1;
            break;
        case 1:
            record.reflection = code | kReflectionHorizontal;
            break;
        default:
            break;
    }
    m_Background.setBackgroundConfig(record, camera);
    m_Background.setSynchronous(config.synchronous, camera);
}

const VideoBackgroundTextureInfo& Renderer::getVideoBackgroundTextureInfo()
{
    // Cleared first so that no values of an earlier camera remain. The returned reference is to
    // this member, so the next call overwrites what the caller sees.
    m_TextureInfo = VideoBackgroundTextureInfo();
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    if (camera == nullptr)
        return m_TextureInfo;
    const BackgroundTextureInfo info = m_Background.getTextureInfo(camera);
    m_TextureInfo.textureSize = {{info.textureWidth, info.textureHeight}};
    m_TextureInfo.imageSize = {{info.imageWidth, info.imageHeight}};
    m_TextureInfo.pixelFormat = PublicFormatOf(info.format);
    return m_TextureInfo;
}

bool Renderer::setVideoBackgroundTextureID(int32_t textureId)
{
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    return camera != nullptr && m_Background.setTextureName(camera, textureId);
}

void Renderer::setARProjection(float nearPlane, float farPlane)
{
    CameraDeviceImpl* camera = m_Camera.getCurrentCamera();
    if (camera == nullptr)
        return;
    // The orientation is read at each call, so a rotated surface needs a new call to take effect.
    const Matrix44F projection = projectionForOrientation(
        camera->calibration(), static_cast<uint32_t>(PLGetSurfaceOrientation()), nearPlane, farPlane);
    m_Background.setProjection(projection.data);
}
}
