#include <cstdio>
#include <cstring>

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/Entry/KitStartup.h"
#include "Tracking/Api/Area.h"
#include "Tracking/Api/PublicCameraDevice.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Api/Trackables.h"

namespace VRIX::capi
{
namespace
{
// Plain globals, as the managed layer expects: set up and torn down while
// nothing else uses the kit.
PlatformiOS* g_Platform = nullptr;
int32_t g_SurfaceRecreated = 0;
}

void PlatformiOS::log(const char* format, va_list arguments)
{
    std::vprintf(format, arguments);
    std::printf("\n");
}

PlatformiOS* platformObject()
{
    return g_Platform;
}

void setPlatformObject(PlatformiOS* platform)
{
    if (platform == g_Platform)
        return;
    delete g_Platform;
    g_Platform = platform;
}

void setSurfaceRecreatedFlag(int32_t value)
{
    g_SurfaceRecreated = value;
}

int32_t BufferSize(int32_t width, int32_t height, int32_t format)
{
    if (width < 0 || height < 0)
        return 0;
    int64_t bits = 0;
    switch (format)
    {
    case 1: bits = 16; break;
    case 2: bits = 24; break;
    case 4: bits = 8; break;
    case 8: bits = 12; break;
    case 16: bits = 32; break;
    case 32: bits = 8; break;
    default: return 0;
    }
    // In 64 bits: a size the managed side cannot hold answers 0, never a
    // wrapped count.
    const int64_t bytes = static_cast<int64_t>(width) * height * bits / 8;
    return bytes > INT32_MAX ? 0 : static_cast<int32_t>(bytes);
}

namespace
{
using ClassType = uint16_t (*)();
constexpr ClassType kTypesByCode[] = {
    &ImageTarget::getClassType,  &MultiTarget::getClassType,   &CylinderTarget::getClassType,
    &Marker::getClassType,       &Word::getClassType,          &ObjectTarget::getClassType,
    &ObjectTracker::getClassType, &MarkerTracker::getClassType, &TextTracker::getClassType,
    &SmartTerrainTracker::getClassType,
};
}

uint16_t TypeForCode(int32_t code)
{
    return code >= 1 && code <= 10 ? kTypesByCode[code - 1]() : 0;
}

int32_t CodeForType(uint16_t type)
{
    for (int32_t code = 1; code <= 10; ++code)
        if (TypeRegistry::instance().isOfType(type, kTypesByCode[code - 1]()))
            return code;
    return 0;
}

namespace
{
const char* const kInitFailures[] = {
    "Error: Object Tracker could not be initialized.", "Error: Marker Tracker could not be initialized.",
    "Error: Text Tracker could not be initialized.", "Error: SmartTerrain Tracker could not be initialized.",
    "Error: Unknown Tracker type could not be initialized."};
const char* const kDeinitFailures[] = {
    "Error: Object Tracker could not be deinitialized.", "Error: Marker Tracker could not be deinitialized.",
    "Error: Text Tracker could not be deinitialized.", "Error: SLAM Tracker could not be deinitialized.",
    "Error: Unknown Tracker type could not be deinitialized."};

// The failure text's row of a tracker type code: 7 object, 8 marker, 9 text,
// 10 smart terrain, else unknown.
int32_t TrackerRow(int32_t code)
{
    return code >= 7 && code <= 10 ? code - 7 : 4;
}
}
}

using namespace VRIX;
using namespace VRIX::capi;

extern "C" {
void setPlatFormNative()
{
    setPlatformObject(new PlatformiOS());
}

void initPlatformNative() {}

void vrixPlatformLog(const char* format, ...)
{
    PlatformiOS* platform = platformObject();
    if (platform == nullptr || format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    platform->log(format, arguments);
    va_end(arguments);
}

int32_t vrixInit()
{
    return 0;
}

void vrixDeinit()
{
    VRIX::deinit();
    setPlatformObject(nullptr);
}

void setApplicationEnvironment(int32_t major, int32_t minor, int32_t change)
{
    vrixPlatformLog("Setting Orvex version %d.%d.%d", major, minor, change);
    const uint32_t version = (static_cast<uint32_t>(major) << 24) + ((static_cast<uint32_t>(minor) & 255u) << 16) +
                             ((static_cast<uint32_t>(change) & 255u) << 8);
    setHint(kEnvironmentEngineVersion, static_cast<int32_t>(version));
    setHint(kEnvironmentEngineType, 0x1AAAAA);
    setHint(kEnvironmentWrapperType, 0x1BBBBB);
    setHint(kEnvironmentWrapperVersion, 0x04020300);
    vrixPlatformLog("VRIX Extension version %d.%d.%d", 4, 2, 3);
}

int32_t vrixSetHint(uint32_t hint, int32_t value)
{
    return setHint(hint, value);
}

int32_t onSurfaceChanged(int32_t width, int32_t height)
{
    VRIX::onSurfaceChanged(width, height);
    return 1;
}

void onPause()
{
    VRIX::onPause();
}

void onResume()
{
    VRIX::onResume();
}

int32_t hasSurfaceBeenRecreated()
{
    return g_SurfaceRecreated;
}

void setSurfaceRecreated()
{
    g_SurfaceRecreated = 1;
}

int32_t vrixSetFrameFormat(int32_t format, int32_t enabled)
{
    return setFrameFormat(format, enabled == 1) ? 1 : 0;
}

int32_t vrixGetBufferSize(int32_t width, int32_t height, int32_t format)
{
    return BufferSize(width, height, format);
}

int32_t vrixCheckNativePluginSupport()
{
    return 1;
}

void vrixAddCameraFrame(const void*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void cameraDeviceSetCameraConfiguration(int32_t, int32_t) {}

// ---- renderer --------------------------------------------------------------------------

int32_t rendererSetVideoBackgroundCfg(const VideoBGCfgData* record)
{
    if (record == nullptr)
        return 0;
    VideoBackgroundConfig config;
    config.enabled = record->enabled != 0;
    config.synchronous = record->synchronous != 0;
    config.position = Vec2I{{record->position[0], record->position[1]}};
    config.size = Vec2I{{record->size[0], record->size[1]}};
    config.reflection = record->reflection;
    Renderer::getInstance().setVideoBackgroundConfig(config);
    return 1;
}

void rendererGetVideoBackgroundCfg(VideoBGCfgData* record)
{
    if (record == nullptr)
        return;
    const VideoBackgroundConfig& config = Renderer::getInstance().getVideoBackgroundConfig();
    record->enabled = config.enabled ? 1 : 0;
    record->synchronous = config.synchronous ? 1 : 0;
    record->position[0] = config.position.data[0];
    record->position[1] = config.position.data[1];
    record->size[0] = config.size.data[0];
    record->size[1] = config.size.data[1];
    record->reflection = config.reflection;
}

int32_t rendererSetVideoBackgroundTextureID(int32_t textureID)
{
    return Renderer::getInstance().setVideoBackgroundTextureID(textureID) ? 1 : 0;
}

int32_t rendererIsVideoBackgroundTextureInfoAvailable()
{
    return Renderer::getInstance().getVideoBackgroundTextureInfo().textureSize.data[0] != 0 ? 1 : 0;
}

int32_t rendererGetVideoBackgroundTextureInfo(VideoTextureInfo* out)
{
    const VideoBackgroundTextureInfo info = Renderer::getInstance().getVideoBackgroundTextureInfo();
    if (out != nullptr)
    {
        out->textureSize[0] = info.textureSize.data[0];
        out->textureSize[1] = info.textureSize.data[1];
        out->imageSize[0] = info.imageSize.data[0];
        out->imageSize[1] = info.imageSize.data[1];
    }
    return info.textureSize.data[0] != 0 ? 1 : 0;
}

void rendererEnd()
{
    Renderer::getInstance().end();
}

void getProjectionGL(float nearPlane, float farPlane, float* out, int32_t screenOrientation)
{
    if (out == nullptr)
        return;
    Matrix44F p = Tool::computeProjectionGL(&CameraDevice::getInstance().getCameraCalibration(), nearPlane, farPlane);
    for (int i = 4; i < 12; ++i)
        p.data[i] = -p.data[i];
    float c = 0, s = 0;
    bool rotate = true;
    switch (screenOrientation)
    {
    case 1: c = -4.371139e-8f, s = 1; break;
    case 2: c = -4.371139e-8f, s = -1; break;
    case 4: c = -1, s = 8.742278e-8f; break;
    default: rotate = false;
    }
    if (rotate)
    {
        // P R with R the rotation about z, both column-major.
        const float r[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Matrix44F product{};
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
            {
                float sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += p.data[4 * k + row] * r[4 * col + k];
                product.data[4 * col + row] = sum;
            }
        p = product;
    }
    std::memcpy(out, p.data, sizeof(p.data));
}

// ---- camera device ------------------------------------------------------------------------

int32_t cameraDeviceInitCamera(int32_t direction)
{
    vrixPlatformLog("cameraDeviceInitCamera");
    return CameraDevice::getInstance().init(direction) ? 1 : 0;
}

int32_t cameraDeviceDeinitCamera()
{
    vrixPlatformLog("cameraDeviceDeinitCamera");
    return CameraDevice::getInstance().deinit() ? 1 : 0;
}

int32_t cameraDeviceStartCamera()
{
    vrixPlatformLog("cameraDeviceStartCamera");
    return CameraDevice::getInstance().start() ? 1 : 0;
}

int32_t cameraDeviceStopCamera()
{
    vrixPlatformLog("cameraDeviceStopCamera");
    return CameraDevice::getInstance().stop() ? 1 : 0;
}

int32_t cameraDeviceGetNumVideoModes()
{
    vrixPlatformLog("cameraDeviceGetNumVideoModes");
    return CameraDevice::getInstance().getNumVideoModes();
}

void cameraDeviceGetVideoMode(int32_t index, VideoModeData* out)
{
    vrixPlatformLog("cameraDeviceGetVideoMode");
    const VideoMode mode = CameraDevice::getInstance().getVideoMode(index);
    if (out == nullptr)
        return;
    out->width = mode.width;
    out->height = mode.height;
    out->frameRate = mode.framerate;
}

int32_t cameraDeviceSelectVideoMode(int32_t index)
{
    vrixPlatformLog("cameraDeviceSelectVideoMode");
    return CameraDevice::getInstance().selectVideoMode(index) ? 1 : 0;
}

int32_t cameraDeviceSetFlashTorchMode(int32_t on)
{
    vrixPlatformLog("cameraDeviceSetFlashTorchMode");
    return CameraDevice::getInstance().setFlashTorchMode(on != 0) ? 1 : 0;
}

int32_t cameraDeviceSetFocusMode(int32_t mode)
{
    vrixPlatformLog("cameraDeviceSetFocusMode");
    return CameraDevice::getInstance().setFocusMode(mode) ? 1 : 0;
}

// ---- trackers --------------------------------------------------------------------------------

int32_t trackerManagerInitTracker(int32_t typeCode)
{
    vrixPlatformLog("trackerManagerInitTracker");
    if (TrackerManager::instance().initTracker(TypeForCode(typeCode)) != nullptr)
        return 1;
    vrixPlatformLog("%s", kInitFailures[TrackerRow(typeCode)]);
    return 0;
}

int32_t trackerManagerDeinitTracker(int32_t typeCode)
{
    vrixPlatformLog("trackerManagerDeinitTracker");
    if (TrackerManager::instance().deinitTracker(TypeForCode(typeCode)))
        return 1;
    vrixPlatformLog("%s", kDeinitFailures[TrackerRow(typeCode)]);
    return 0;
}
}
