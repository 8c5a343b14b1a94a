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

// ---- data sets, trackables and virtual buttons ------------------------------------
// The data set is the native object the object tracker's data-set creation
// answered; trackables are found in it by name and type (first match; the
// virtual-button list takes the last) or by id. Names are copied only when
// they fit with their terminating zero. A null data set is reported, never
// dereferenced; null texts and out pointers count as not found or failure.
int32_t dataSetExists(const char* relativePath, int32_t storageType);
int32_t dataSetLoad(const char* relativePath, int32_t storageType, void* dataSet);
int32_t dataSetGetNumTrackableType(int32_t typeCode, void* dataSet);
int32_t dataSetGetTrackablesOfType(int32_t typeCode, void* records, int32_t capacity, void* dataSet);
int32_t dataSetGetTrackableName(void* dataSet, int32_t trackableId, char* name, int32_t nameMaxLength);
int32_t dataSetCreateTrackable(void* dataSet, void* trackableSource, char* name, int32_t nameMaxLength,
                               int32_t* trackableId);
int32_t dataSetDestroyTrackable(void* dataSet, int32_t trackableId);
int32_t dataSetHasReachedTrackableLimit(void* dataSet);
int32_t imageTargetGetNumVirtualButtons(void* dataSet, const char* targetName);
int32_t imageTargetGetVirtualButtons(VRIX::capi::VirtualButtonData* buttons, VRIX::capi::RectangleData* areas,
                                     int32_t capacity, void* dataSet, const char* targetName);
int32_t imageTargetGetVirtualButtonName(void* dataSet, const char* targetName, int32_t index, char* name,
                                        int32_t nameMaxLength);
int32_t imageTargetCreateVirtualButton(void* dataSet, const char* targetName, const char* buttonName,
                                       const VRIX::capi::RectangleData* area);
int32_t imageTargetDestroyVirtualButton(void* dataSet, const char* targetName, const char* buttonName);
int32_t virtualButtonGetId(void* dataSet, const char* targetName, const char* buttonName);
int32_t virtualButtonSetEnabled(void* dataSet, const char* targetName, const char* buttonName, int32_t enabled);
int32_t virtualButtonSetSensitivity(void* dataSet, const char* targetName, const char* buttonName,
                                    int32_t sensitivity);
int32_t virtualButtonSetAreaRectangle(void* dataSet, const char* targetName, const char* buttonName,
                                      const VRIX::capi::RectangleData* area);
int32_t cylinderTargetGetDimensions(void* dataSet, const char* name, float* dimensions);
int32_t cylinderTargetSetSideLength(void* dataSet, const char* name, float sideLength);
int32_t cylinderTargetSetTopDiameter(void* dataSet, const char* name, float diameter);
int32_t cylinderTargetSetBottomDiameter(void* dataSet, const char* name, float diameter);
int32_t objectTargetSetSize(void* dataSet, const char* name, const VRIX::capi::Vec3Data* size);
int32_t objectTargetGetSize(void* dataSet, const char* name, VRIX::capi::Vec3Data* size);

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
