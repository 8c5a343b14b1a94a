#pragma once
#include <cstdarg>
#include <cstdint>

#include "Tracking/Api/Entry/CRecords.h"

// The flat functions through which the managed kit layer drives the kit,
// with C linkage (its wrapper calls them by these names). All run on the
// engine's main thread except vrixRenderEvent, which runs on the rendering
// thread. Without a platform object nothing is logged; without the frame
// state's holder, a tracker or a state each function is harmless.
extern "C" {
// ---- platform object, start-up and life cycle ------------------------------------
void setPlatFormNative();
void initPlatformNative();
// The platform object's log (printf format); nothing without one.
void vrixPlatformLog(const char* format, ...);
int32_t initVRIXiOS(int32_t screenOrientation);
void setSurfaceOrientationiOS(int32_t screenOrientation);
int32_t vrixInit();
void vrixDeinit();
void setApplicationEnvironment(int32_t major, int32_t minor, int32_t change);
int32_t vrixSetHint(uint32_t hint, int32_t value);
int32_t onSurfaceChanged(int32_t width, int32_t height);
void onPause();
void onResume();
int32_t hasSurfaceBeenRecreated();
void setSurfaceRecreated();
int32_t vrixSetFrameFormat(int32_t format, int32_t enabled);
int32_t vrixGetBufferSize(int32_t width, int32_t height, int32_t format);
void vrixAddCameraFrame(const void* pixels, int32_t width, int32_t height, int32_t format, int32_t stride,
                        int32_t frameIndex, int32_t flip);
void cameraDeviceSetCameraConfiguration(int32_t width, int32_t height);

// ---- renderer and video background ---------------------------------------------------
int32_t rendererSetVideoBackgroundCfg(const VRIX::capi::VideoBGCfgData* config);
void rendererGetVideoBackgroundCfg(VRIX::capi::VideoBGCfgData* config);
int32_t rendererSetVideoBackgroundTextureID(int32_t textureID);
int32_t rendererIsVideoBackgroundTextureInfoAvailable();
int32_t rendererGetVideoBackgroundTextureInfo(VRIX::capi::VideoTextureInfo* info);
void rendererEnd();
void getProjectionGL(float nearPlane, float farPlane, float* out, int32_t screenOrientation);

// ---- camera device -------------------------------------------------------------------
int32_t cameraDeviceInitCamera(int32_t direction);
int32_t cameraDeviceDeinitCamera();
int32_t cameraDeviceStartCamera();
int32_t cameraDeviceStopCamera();
int32_t cameraDeviceGetNumVideoModes();
void cameraDeviceGetVideoMode(int32_t index, VRIX::capi::VideoModeData* mode);
int32_t cameraDeviceSelectVideoMode(int32_t index);
int32_t cameraDeviceSetFlashTorchMode(int32_t on);
int32_t cameraDeviceSetFocusMode(int32_t mode);

// ---- trackers ------------------------------------------------------------------------
int32_t trackerManagerInitTracker(int32_t typeCode);
int32_t trackerManagerDeinitTracker(int32_t typeCode);

// ---- frame states --------------------------------------------------------------------
void initFrameState(VRIX::capi::FrameState* frameState);
void deinitFrameState(VRIX::capi::FrameState* frameState);
void setStateBufferSize(int32_t depth);
int32_t getCameraThreadID();
int32_t updateVRIX(VRIX::capi::ImageHeaderData* imageHeaders, int32_t imageHeaderCount,
                   VRIX::capi::FrameState* frameState, int32_t screenOrientation);
VRIX::capi::BenchmarkingData* frameCounterGetBenchmarkingData(VRIX::capi::BenchmarkingData* data,
                                                              int32_t isStereoRendering);
int32_t wordGetLetterMask(int32_t wordID, VRIX::capi::ImageHeaderData* header);
int32_t wordGetLetterBoundingBoxes(int32_t wordID, VRIX::capi::RectangleData* boxes);
void vrixRenderEvent(int32_t eventId);
}

namespace VRIX::capi
{
// The render-plug-in event ids.
enum RenderEvent : int32_t
{
    kNoOp = 100,
    kSurfaceCreated = 101,
    kRendererBegin = 102,
    kRendererBeginAndBind = 103,
    kRendererEnd = 104,
    kRendererDeinit = 105
};

// The platform object (created by setPlatFormNative): its hooks in table
// order. Tests put one of their own in place to watch the hooks.
class PlatformiOS
{
public:
    virtual ~PlatformiOS() = default;
    virtual void log(const char* format, va_list arguments);
    virtual int32_t surfaceCreated() { return 1; }
    virtual int32_t rendererDeinit() { return 1; }
    virtual int32_t threadIdentifier() { return 1; }
    virtual void secondSurfaceCreated() {}
    virtual bool surfaceLost() { return false; }
    virtual void reserved() {}
};

// The platform object (null: none) and its replacement (the old one is
// deleted; null clears).
PlatformiOS* platformObject();
void setPlatformObject(PlatformiOS* platform);
// The surface-recreated flag hasSurfaceBeenRecreated reads.
void setSurfaceRecreatedFlag(int32_t value);
}

namespace VRIX
{
class StateHolder;
namespace capi
{
// The frame states' holder (null while none exists).
StateHolder* frameStateHolder();
}
}
