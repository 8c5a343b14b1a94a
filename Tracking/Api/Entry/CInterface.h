#pragma once
#include <cstdarg>
#include <cstdint>

#include "Tracking/Api/Entry/CRecords.h"

namespace VRIX
{
struct EyewearCalibrationReading;
}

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
// The play-mode web camera's test of the desktop library: 1, the native
// plug-in is supported.
int32_t vrixCheckNativePluginSupport();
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

// ---- the four trackers and what each owns ------------------------------------------
// Each function finds its tracker through the tracker manager by type and
// reports a missing tracker, finder or builder (its text, then 0, -1 or
// null), never reading through it. Data sets, reconstructions and search
// results are the native objects earlier calls answered. Trackables by id:
// with a data set its first of that id; without one the marker tracker's
// markers, then the target finder's image targets.
int32_t objectTrackerStart();
int32_t objectTrackerStop();
void* objectTrackerCreateDataSet();
int32_t objectTrackerDestroyDataSet(void* dataSet);
int32_t objectTrackerActivateDataSet(void* dataSet);
int32_t objectTrackerDeactivateDataSet(void* dataSet);
int32_t objectTrackerPersistExtendedTracking(int32_t on);
int32_t objectTrackerResetExtendedTracking();
int32_t startExtendedTracking(void* dataSet, int32_t trackableId);
int32_t stopExtendedTracking(void* dataSet, int32_t trackableId);

int32_t markerTrackerStart();
int32_t markerTrackerStop();
// The new marker's trackable id, or -1.
int32_t markerTrackerCreateMarker(int32_t markerId, const char* name, float size);
int32_t markerTrackerDestroyMarker(int32_t trackableId);
int32_t markerSetSize(int32_t trackableIndex, float size);

int32_t textTrackerStart();
int32_t textTrackerStop();
int32_t textTrackerSetRegionOfInterest(int32_t detectionLeftTopX, int32_t detectionLeftTopY,
                                       int32_t detectionRightBottomX, int32_t detectionRightBottomY,
                                       int32_t trackingLeftTopX, int32_t trackingLeftTopY,
                                       int32_t trackingRightBottomX, int32_t trackingRightBottomY,
                                       int32_t upDirection);
void textTrackerGetRegionOfInterest(VRIX::capi::RectangleIntData* detectionROI,
                                    VRIX::capi::RectangleIntData* trackingROI);
int32_t wordListLoadWordList(const char* path, int32_t storageType);
int32_t wordListAddWordsFromFile(const char* path, int32_t storageType);
int32_t wordListAddWordU(const char16_t* word);
int32_t wordListRemoveWordU(const char16_t* word);
int32_t wordListContainsWordU(const char16_t* word);
int32_t wordListUnloadAllLists();
int32_t wordListSetFilterMode(int32_t mode);
int32_t wordListGetFilterMode();
int32_t wordListAddWordToFilterListU(const char16_t* word);
int32_t wordListRemoveWordFromFilterListU(const char16_t* word);
int32_t wordListClearFilterList();
int32_t wordListLoadFilterList(const char* path, int32_t storageType);
int32_t wordListGetFilterListWordCount();
const char16_t* wordListGetFilterListWordU(int32_t index);

int32_t smartTerrainTrackerStart();
int32_t smartTerrainTrackerStop();
int32_t smartTerrainTrackerSetScaleToMillimeter(float scale);
int32_t smartTerrainTrackerInitBuilder();
int32_t smartTerrainTrackerDeinitBuilder();
void* smartTerrainBuilderCreateReconstructionFromTarget();
void* smartTerrainBuilderCreateReconstructionFromEnvironment();
int32_t smartTerrainBuilderAddReconstruction(void* reconstruction);
int32_t smartTerrainBuilderRemoveReconstruction(void* reconstruction);
int32_t smartTerrainBuilderDestroyReconstruction(void* reconstruction);
int32_t reconstructionStart(void* reconstruction);
int32_t reconstructionStop(void* reconstruction);
int32_t reconstructionIsReconstructing(void* reconstruction);
int32_t reconstructionReset(void* reconstruction);
void reconstructionSetNavMeshPadding(void* reconstruction, float padding);
int32_t reconstructionSetMaximumArea(void* reconstruction, const VRIX::capi::RectangleData* area);
// The managed layer calls it by this spelling.
int32_t reconstructioFromEnvironmentGetReconstructionState(void* reconstruction);
// The vectors come in the managed side's axes: y and z are exchanged on the
// way in; the angle is in degrees.
int32_t reconstructionFromTargetSetInitializationTarget(void* reconstruction, void* dataSet, int32_t trackableId,
                                                        const VRIX::capi::Vec3Data* occluderMin,
                                                        const VRIX::capi::Vec3Data* occluderMax,
                                                        const VRIX::capi::Vec3Data* offsetToOccluder,
                                                        const VRIX::capi::Vec3Data* rotationAxisToOccluder,
                                                        float rotationAngleToOccluder);

int32_t targetFinderStartInit(const char* userKey, const char* secretKey);
int32_t targetFinderGetInitState();
int32_t targetFinderDeinit();
int32_t targetFinderStartRecognition();
int32_t targetFinderStop();
void targetFinderSetUIScanlineColor(float red, float green, float blue);
void targetFinderSetUIPointColor(float red, float green, float blue);
void targetFinderUpdate(VRIX::capi::TargetFinderState* state);
// 1 when every current result was written, 0 when the capacity ran out.
int32_t targetFinderGetResults(VRIX::capi::TargetSearchResult* results, int32_t capacity);
// The finder's number of image targets; data.id is -1 when no target was
// made (also for a result that is not among the finder's current ones).
int32_t targetFinderEnableTracking(void* searchResult, VRIX::capi::ImageTargetData* data);
void targetFinderGetImageTargets(int32_t* trackableIds, int32_t capacity);
void targetFinderClearTrackables();
int32_t imageTargetBuilderBuild(const char* name, float sceneSizeWidth);
void imageTargetBuilderStartScan();
void imageTargetBuilderStopScan();
int32_t imageTargetBuilderGetFrameQuality();
void* imageTargetBuilderGetTrackableSource();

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

// ---- eyewear ---------------------------------------------------------------------------
// The eyewear sub-system through the public eyewear object: without a
// supported device every question answers 0. Projections are column-major;
// eyewearGetProjectionMatrix turns its matrix into the managed side's axes
// and for the screen orientation (4: 180 degrees, 2: 90, 1: -90). Profile
// names are the kit's UTF-16 text (null for a profile not used).
int32_t eyewearIsSupportedDeviceDetected();
int32_t eyewearIsSeeThru();
int32_t eyewearGetScreenOrientation();
int32_t eyewearIsStereoCapable();
int32_t eyewearIsStereoEnabled();
int32_t eyewearIsStereoGLOnly();
int32_t eyewearSetStereo(int32_t enable);
void eyewearGetDefaultSceneScale(float* out);
void eyewearGetProjectionMatrix(int32_t eyeID, int32_t profileID, float* out, int32_t screenOrientation);
int32_t eyewearCPMGetMaxCount();
int32_t eyewearCPMGetUsedCount();
int32_t eyewearCPMIsProfileUsed(int32_t profileID);
int32_t eyewearCPMGetActiveProfile();
int32_t eyewearCPMSetActiveProfile(int32_t profileID);
// Copies the matrix out and answers 0, as the managed layer expects.
int32_t eyewearCPMGetProjectionMatrix(int32_t profileID, int32_t eyeID, float* out);
int32_t eyewearCPMSetProjectionMatrix(int32_t profileID, int32_t eyeID, const float* matrix);
const char16_t* eyewearCPMGetProfileName(int32_t profileID);
int32_t eyewearCPMSetProfileName(int32_t profileID, const char16_t* name);
int32_t eyewearCPMClearProfile(int32_t profileID);
int32_t eyewearUserCalibratorInit(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth,
                                  int32_t targetHeight);
float eyewearUserCalibratorGetMinScaleHint();
float eyewearUserCalibratorGetMaxScaleHint();
int32_t eyewearUserCalibratorIsStereoStretched();
// The readings are 60-byte records (Tracking/Api/Eyewear.h); the matrix is
// written only when the calibration succeeds.
int32_t eyewearUserCalibratorGetProjectionMatrix(const VRIX::EyewearCalibrationReading* readingsArray,
                                                 int32_t numReadings, float* calibrationResult);

// ---- frame states --------------------------------------------------------------------
void initFrameState(VRIX::capi::FrameState* frameState);
void deinitFrameState(VRIX::capi::FrameState* frameState);
void setStateBufferSize(int32_t depth);
int32_t getCameraThreadID();
int32_t updateVRIX(VRIX::capi::ImageHeaderData* imageHeaders, int32_t imageHeaderCount,
                   VRIX::capi::FrameState* frameState, int32_t screenOrientation);
// Waits at most the milliseconds until the State of the camera frame the kit
// took last has been pushed, or the kit is done with that frame without one:
// 1 then (or when there is no camera frame or holder), 0 when the time ran
// out. For runs that step the main loop by a
// fixed clock and must see the kit's state of each frame.
int32_t waitForNewestFrameState(int32_t milliseconds);
// Waits at most the milliseconds until no pass that a camera frame woke a
// threaded tracking node for (a detector taking the frame beside the
// tracker) is due or running: 1 then, 0 when the time ran out. With
// waitForNewestFrameState, a fixed-step run sees each frame's detection
// before the next frame comes, however busy the machine.
int32_t waitForTrackingPasses(int32_t milliseconds);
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
