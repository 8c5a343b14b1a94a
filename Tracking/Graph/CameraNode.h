#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/Platform/PlatformCamera.h"

// The camera source node and the interfaces it is driven through.
namespace VRIX
{
class CameraRecording;
class DeviceProfileView;
class CameraModeSet;
class CameraModeView;
class StoragePath;

// A capture mode; format (the kit pixel format) is 0 when the camera
// reports none.
struct VideoModeInfo
{
    int32_t width = 0;
    int32_t height = 0;
    float frameRate = 0;
    uint32_t format = 0;
};

// The platform's exposure step for a compensation in [-1, 1] (clamped) over
// the camera's range (lower bound negative): value x upper above 0, else
// -(value x lower), truncated.
int32_t ExposureCompensationStep(float value, int32_t lower, int32_t upper);

// Device control of a camera (focus modes at this interface: 0 normal,
// 1 trigger-auto, 2 continuous-auto, 3 infinity, 4 macro).
class ICamera : public Interface
{
    VRIX_TYPE(ICamera, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool setCameraProfile(DeviceProfileView* provider) = 0;
    virtual void setDeviceMode(int32_t mode) = 0;
    virtual int32_t getDeviceMode() = 0;
    virtual void setCameraIndex(int32_t index) = 0;
    virtual int32_t getCameraIndex() = 0;
    virtual int32_t getNumVideoModes() = 0;
    virtual VideoModeInfo getVideoMode(int32_t index) = 0;
    virtual bool selectVideoMode(int32_t index) = 0;
    virtual int32_t getSelectedVideoMode() = 0;
    virtual bool setFocusMode(int32_t mode) = 0;
    virtual bool getFocusMode(int32_t* mode) = 0;
    virtual bool setFocusRegion(const ARCameraFocusRegion_& region) = 0;
    virtual bool isFocusModeSupported(int32_t mode) = 0;
    virtual bool setTorch(bool on) = 0;
    virtual bool isLensAdjusting(bool* adjusting) = 0;
    virtual bool setExposureCompensation(float value) = 0;
    virtual bool setCameraParameterInt(int32_t value) = 0;
    virtual bool setExposureLocked(bool locked) = 0;
    virtual bool isExposureLocked() = 0;
    virtual bool setWhiteBalanceLocked(bool locked) = 0;
    virtual bool isWhiteBalanceLocked() = 0;
    virtual bool setCameraParameterByte(uint8_t value) = 0;
    virtual bool getCameraParameterByte(uint8_t* value) = 0;
    virtual bool setCaptureFlag(int32_t value, bool enable) = 0;
    virtual bool refreshCapabilities() = 0;
    virtual bool setCopyFormat(uint32_t format, bool on) = 0;
    virtual bool startCapture() = 0;
    virtual bool stopCapture() = 0;
    virtual uintptr_t getCameraHandle() = 0;
    virtual bool setFrameDelay(float seconds) = 0;

protected:
    using Interface::Interface;
};

// Opening, closing and the output formats of a capture (the camera) or a
// recorded sequence.
class IImageSequence : public Interface
{
    VRIX_TYPE(IImageSequence, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool open(const PLCameraRecord& record) = 0;
    virtual bool close() = 0;
    virtual bool addOutputFormat(int32_t width, int32_t height, uint32_t format) = 0;
    virtual bool addOutputFormatScaled(float x, float y, uint32_t format) = 0;
    virtual void clearOutputFormats() = 0;
    virtual float getAverageFrameTime() = 0;
    // Drops the frames the source still holds back (none by default).
    virtual bool flushFrames() { return true; }

protected:
    using Interface::Interface;
};

class IVisionTracker;
// The image formats a vision tracker asks of its camera taken into the
// sequence's outputs (those at the calibrated size); false when it names none.
bool AddWantedFormats(IImageSequence& sequence, IVisionTracker& vision);

// Recording of a source's frames.
class IRecord : public Interface
{
    VRIX_TYPE(IRecord, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual bool setRecordingPath(const StoragePath& path) = 0;
    virtual bool startRecording() = 0;
    virtual bool stopRecording() = 0;
    virtual bool isRecording() = 0;
    // Not offered by the camera: false.
    virtual bool setRecordingOption(int32_t) { return false; }
    virtual bool getRecordingOption(int32_t*) { return false; }
    virtual bool flushRecording() { return false; }

protected:
    using Interface::Interface;
};

// Brings platform camera frames into a graph: each frame delivered while the
// node's source link is open is published on the capture thread as one
// "camera-image" camera-frame attribute with one image attribute per image
// of the frame (views of the frame's pixels, or pooled copies for the copy
// formats). Optionally holds frames back by a delay and records them.
class Camera : public BaseNode
{
    VRIX_TYPE(Camera, BaseNode)

public:
    struct OutputFormat
    {
        uint32_t format;
        int32_t width;
        int32_t height;
        bool used;
    };

    Camera();
    ~Camera() override;

    bool configure(const XmlElement* element) override;
    void process() override;
    bool publicSetThreaded(bool) override { return false; }
    // Starts the platform camera (no thread of its own).
    virtual bool start();

    // The platform's frame callback.
    static void FrameCallback(ARCameraFrame_* frame, void* node);
    void onFrame(ARCameraFrame_* frame);

    bool openCamera(const PLCameraRecord& descriptor, const PLCaptureMode* mode);
    bool closeCamera();
    bool stopCamera();
    // Gives back the frames held for the delay; the next frame starts afresh.
    void flushFrames();
    bool addOutputFormat(int32_t width, int32_t height, uint32_t format);
    bool addOutputFormatScaled(float x, float y, uint32_t format);
    void clearOutputFormats();
    float averageCallbackTime();
    int32_t videoModeCount();
    VideoModeInfo videoMode(int32_t index);
    bool selectVideoMode(int32_t index);
    bool refreshCapabilities();
    bool setCopyFormat(uint32_t format, bool on);
    bool setRecordingPath(const StoragePath& path);
    bool startRecording();
    bool stopRecording();
    bool isRecording();

    uintptr_t cameraHandle() const { return m_Handle; }
    ISourceNode* sourceInterface() const { return m_Source; }
    const KitVector<OutputFormat>& outputFormats() const { return m_Formats; }
    const KitVector<uint32_t>& copyFormats() const { return m_CopyFormats; }
    uint32_t frameCounter();
    int64_t delay() const { return m_Delay.load(std::memory_order_relaxed); }
    bool rotate180() const { return m_Rotate; }
    uint64_t delayQueueSize();
    CameraRecording* recording() const { return m_Recording; }
    const KitString& platformText() const { return m_PlatformText; }
    SharedCameraFramePool& framePool() const { return *m_FramePool; }

private:
    friend class CameraControl;
    friend class CameraSequence;
    friend class CameraRecord;
    bool applyConfig(const XmlElement& config);
    bool addOutput(const float scale[2], int32_t width, int32_t height, uint32_t format);
    void publishFrame(ARCameraFrame_* frame);
    void recordCallbackTime(float seconds);

    ISourceNode* m_Source;
    IImageSequence* m_Sequence;
    ICamera* m_Camera;
    IRecord* m_Record;
    int32_t m_CameraIndex = 0;
    int32_t m_SelectedMode = 0;
    uintptr_t m_Handle = 0;
    ARCameraFrame_* m_Current = nullptr;
    uint32_t m_FrameCounter = 0;
    KitMutex m_CounterLock;
    DeviceProfileView* m_Provider = nullptr;
    int32_t m_ProfileId = -1;
    SmartPtr<CameraModeSet> m_ModeSet;  // the provider's modes of the open camera
    int32_t m_DeviceMode = -1;          // the device type the modes are listed for
    KitVector<PLCameraOutput*> m_Outputs;
    KitVector<OutputFormat> m_Formats;
    int32_t m_Iso = 0;
    bool m_ExposureLocked = false;
    bool m_WhiteBalanceLocked = false;
    KitMutex m_DelayLock;  // a leaf: the capture thread and a flush share the queue
    KitVector<ARCameraFrame_*> m_DelayQueue;  // under m_DelayLock
    std::atomic<int64_t> m_Delay{0};  // set from any thread, read on the capture thread
    bool m_Rotate = false;
    // Torch, focus 0x30000020, focus 0x30000040, any focus, lens query,
    // focus region, exposure compensation.
    bool m_Capabilities[7] = {};
    KitString m_PlatformText;
    KitStopwatch m_CallbackWatch;
    float m_CallbackTimes[10] = {};
    float m_CallbackSum = 0;
    int32_t m_CallbackCount = 0;
    int32_t m_CallbackPosition = 0;
    KitVector<uint32_t> m_CopyFormats;
    KitVector<int32_t> m_CaptureFlags;
    CameraRecording* m_Recording = nullptr;
    // Frame wrappers recycled across steps.
    SmartPtr<SharedCameraFramePool> m_FramePool;
    // "arcbp", looked up when the platform lists "AR_EXT_BX_HIGHFPS".
    using HighFrameRateHook = int (*)(uintptr_t handle, const char* mode);
    HighFrameRateHook m_HighFrameRateHook = nullptr;
};
}
