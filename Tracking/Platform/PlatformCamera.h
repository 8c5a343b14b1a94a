#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Platform/CameraRecords.h"

// The platform layer's camera: enumeration, opening, capture modes with the
// device's size table, outputs (scaled and converted images added to every
// frame), frame callbacks and release, start and stop, parameters and their
// capability bits. Handles are the camera's index plus 4096 (0: none); a
// handle must come from PLCameraOpen. Results follow the platform core's
// conventions.
//
// Frames arrive on each camera's own serial queue. Locks of one camera, in the
// order they are taken: the quit lock (the capture callback takes it with a
// try-lock, a stop with a blocking lock), the callback lock (registration
// takes it with a try-lock; frame callbacks run under it and may release
// frames), the frame-list lock, the output lock. The module's
// converter list and its timing stopwatches have leaf locks of their own.

// Parameter codes.
constexpr uint32_t kPLCameraParamTorch = 0x20000001;
constexpr uint32_t kPLCameraParamFocusMode = 0x20000002;
constexpr uint32_t kPLCameraParamFocusRegion = 0x20000010;
constexpr uint32_t kPLCameraParamExposureMode = 0x20000020;
constexpr uint32_t kPLCameraParamExposureValue = 0x20000100;
constexpr uint32_t kPLCameraParamExposureRange = 0x20000200;
constexpr uint32_t kPLCameraParamWhiteBalance = 0x20000400;
constexpr uint32_t kPLCameraParamIso = 0x20100000;
constexpr uint32_t kPLCameraParamRecordingHint = 0x20200000;
constexpr uint32_t kPLCameraParamLensAdjusting = 0x20400000;
constexpr uint32_t kPLCameraParamByte = 0x20800000;

// Mode codes.
constexpr int32_t kPLTorchOff = 0x30000001;
constexpr int32_t kPLTorchOn = 0x30000002;
constexpr int32_t kPLTorchAutoToo = 0x30000003;
constexpr int32_t kPLTorchAuto = 0x30000004;
constexpr int32_t kPLFocusNormal = 0x30000010;
constexpr int32_t kPLFocusAuto = 0x30000020;
constexpr int32_t kPLFocusContinuous = 0x30000040;
constexpr int32_t kPLFocusMacro = 0x30000080;
constexpr int32_t kPLFocusInfinity = 0x30000100;
constexpr int32_t kPLFocusLocked = 0x30000200;
constexpr int32_t kPLExposureLocked = 0x30001000;
constexpr int32_t kPLExposureAuto = 0x30002000;
constexpr int32_t kPLExposureContinuous = 0x30004000;
constexpr int32_t kPLWhiteBalanceLocked = 0x30010000;
constexpr int32_t kPLWhiteBalanceAuto = 0x30020000;
constexpr int32_t kPLWhiteBalanceContinuous = 0x30040000;

// A camera's description, also the descriptor PLCameraOpen selects by (index
// -1: the first of the direction). A descriptor's custom data, when it names
// a folder of frames, makes that folder the camera's frame source.
struct PLCameraRecord
{
    int32_t index;
    uint32_t direction;
    uint32_t rotation;  // degrees: 270 for a front camera, 90 otherwise
    uint32_t type;
    void* customData;
    uint64_t customDataSize;
};

// A capture mode: custom data is the preset name when setting (null: the
// preset of the size), a text buffer of customDataSize bytes when reading
// (size 0: the name's length plus one is stored there).
struct PLCaptureMode
{
    int32_t width;
    int32_t height;
    uint32_t format;
    float frameRate;
    int32_t preview;
    void* customData;
    uint64_t customDataSize;
};

// A camera's calibration at a frame size: focal lengths and principal
// point in pixels, distortion coefficients (radial k1, k2, tangential p1,
// p2).
struct PLCameraCalibration
{
    int32_t width;
    int32_t height;
    float focalLength[2];
    float principalPoint[2];
    float distortion[4];
};

// Sizes are width in the low 32 bits, height in the high; with a null array a
// call gives the count only.
struct PLCameraCapabilities
{
    uint64_t* sizes;
    uint32_t sizeCount;
    void* unusedList;
    uint32_t unusedCount;
    int32_t* formats;
    uint32_t formatCount;
    uint32_t queryable;
    uint32_t settable;
    uint32_t modeValues;
};

// The size-table extension's list: names are PLMalloc copies the caller frees.
struct PLSizeList
{
    uint32_t count;
    uint64_t* sizes;
    char** names;
};

struct PLCameraOutput;
using PLCameraCallback = void (*)(ARCameraFrame_* frame, void* userData);

int PLCameraInit();
int PLCameraPostInit();
int PLCameraDeinit();
int PLCameraIsAvailable();
uint64_t PLGetCameraCount();
int PLGetCameraInfo(int32_t index, PLCameraRecord* record);
int PLGetCameraInfoByHandle(uintptr_t handle, PLCameraRecord* record);
// The calibration of camera index's frames at width x height (the capture
// device's lens model); kPLErrorInvalidArgument for an unknown index, a
// null record or a size that is not positive; kPLErrorNotSupported for a
// camera whose lens the system does not report.
int PLGetCameraCalibration(int32_t index, int32_t width, int32_t height, PLCameraCalibration* calibration);

uintptr_t PLCameraOpen(const PLCameraRecord* descriptor, const PLCaptureMode* mode, void* ignored);
int PLCameraClose(uintptr_t handle);
int PLCameraStart(uintptr_t handle);
// Waits for a frame in delivery; no frame arrives after it returns.
int PLCameraStop(uintptr_t handle);
uint32_t PLCameraGetStatus(uintptr_t handle);

int PLCameraSetCaptureMode(uintptr_t handle, const PLCaptureMode* mode, void* ignored);
int PLCameraGetCaptureMode(uintptr_t handle, PLCaptureMode* mode);
int PLCameraGetCapabilities(uintptr_t handle, PLCameraCapabilities* capabilities);
int PLCameraSetParameter(uintptr_t handle, uint32_t code, const void* value);
int PLCameraGetParameter(uintptr_t handle, uint32_t code, void* value);

// format null: the camera's current format.
PLCameraOutput* PLCameraAddOutput(uintptr_t handle, const float* scale, const uint32_t* format);
int PLCameraRemoveOutput(PLCameraOutput* output);
int PLCameraAddCallback(uintptr_t handle, PLCameraCallback callback, void* userData);
bool PLCameraHasCallback(uintptr_t handle, PLCameraCallback callback);
int PLCameraRemoveCallback(uintptr_t handle, PLCameraCallback callback);
int PLCameraReleaseFrame(ARCameraFrame_* frame);
int PLCameraLockFrameList(ARCameraFrame_* frame, bool lock);

// The size-table extension ("arcgacis"): with a handle the camera's direction.
int PLCameraGetSizeList(PLSizeList* list, uint32_t direction, uintptr_t handle);

// Sizes the application registers per camera direction ("aracs"): when a
// direction has entries, the size table answers those instead.
struct PLCaptureSizeRecord
{
    uint32_t count;
    uint64_t* values;
    char** names;
    int32_t key;
};
int PLCaptureSizeRegistryInit();
int PLCaptureSizeRegistryAdd(const uint64_t* value, const char* name, int32_t key);
const PLCaptureSizeRecord* PLCaptureSizeRegistryFind(int32_t key);
void PLCaptureSizeRegistryClear();
int PLCaptureSizeRegistryDeinit();

// Installs the camera modules' hooks and the two extension functions; the
// kit's start-up calls it before PLInit.
void PLInstallCameraHooks();

namespace VRIX
{
class SharedCameraFramePool;

// Holds one platform camera frame: the last release hands it back to its
// camera (PLCameraReleaseFrame), so whoever publishes or keeps the frame keeps
// it alive while it refers to it. A wrapper taken from a pool goes back to it
// instead of being deleted.
class SharedCameraFrame : public KitRefCounted
{
public:
    explicit SharedCameraFrame(ARCameraFrame_* frame) : m_Frame(frame) {}
    ~SharedCameraFrame() override;
    ARCameraFrame_* frame() const { return m_Frame; }
    bool recycle() override;

private:
    friend class SharedCameraFramePool;
    ARCameraFrame_* m_Frame;
    // Held (one reference) while the wrapper is in use.
    SharedCameraFramePool* m_Pool = nullptr;
};

// Recycled frame wrappers of one publisher, so a steady stream of frames
// allocates none. A wrapper in use holds the pool, so the pool outlives its
// publisher until the last frame is back; the free wrappers go with it.
class SharedCameraFramePool : public KitRefCounted
{
public:
    SharedCameraFramePool() = default;
    ~SharedCameraFramePool() override;
    // A wrapper of the frame (count 0), the last one given back or a new one.
    SharedCameraFrame* wrap(ARCameraFrame_* frame);
    uint64_t freeCount();

private:
    friend class SharedCameraFrame;
    // A leaf lock.
    KitMutex m_Lock;
    KitVector<SharedCameraFrame*> m_Free;
};
}
