#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Media/Capture.h"
#include "Tracking/Platform/CameraRecords.h"

struct PLMutex;
struct PLStopwatch;
namespace orvex::foundation
{
class OperationQueue;
}

// The object layer of the platform camera: one module for the process, one
// camera per capture device, the pooled frame records and the outputs. Only
// the platform camera functions (PlatformCamera.h) use it; tests look inside.
namespace VRIX
{
class PixelConverter;

// One delivered frame and its images; owned by the camera's frame list and
// reused once every consumer has released it.
struct CameraFrameInfo
{
    CameraFrameInfo();
    ~CameraFrameInfo();
    CameraFrameInfo(const CameraFrameInfo&) = delete;
    CameraFrameInfo& operator=(const CameraFrameInfo&) = delete;
    // Frees every image's pixels and record and the image array.
    void cleanCameraFrame();

    int32_t refCount = 0;
    bool outputDirty = true;
    ARCameraFrame_* frame;
};

struct CameraOutputInfo
{
    uintptr_t cameraHandle = 0;
    int32_t refCount = 1;
    float scale[2] = {1, 1};
    uint32_t imgFormat = 0;
    PixelConverter* pixelConverter = nullptr;  // the module's converter list owns it
};

struct CameraCallbackWrapper
{
    void (*cameraCallback)(ARCameraFrame_*, void*) = nullptr;
    void* cameraCallbackData = nullptr;
};

// The kit's pixel format of a capture pixel format and back (the first row of
// the shared table that matches); 0x10001100 and 0 when none does.
uint32_t KitFormatFromCaptureFormat(uint32_t captureFormat);
uint32_t CaptureFormatFromKitFormat(uint32_t kitFormat);
struct CaptureFormatRow
{
    uint32_t captureFormat;
    uint32_t kitFormat;
};
extern const CaptureFormatRow kCaptureFormatTable[15];
// Bits per pixel used to size output images (0 for formats outside the table).
uint32_t OutputBitsPerPixel(uint32_t format);

class CameraInfo final : public orvex::media::CaptureVideoDataOutputDelegate
{
public:
    CameraInfo(const orvex::media::CaptureDeviceRef& device, int32_t index);
    ~CameraInfo() override;
    CameraInfo(const CameraInfo&) = delete;
    CameraInfo& operator=(const CameraInfo&) = delete;

    // The capture delegate: packs, converts into every output and calls the
    // frame callbacks (on the camera's capture queue).
    void CaptureOutputDidOutputSampleBuffer(orvex::media::CaptureVideoDataOutput& output,
                                            const orvex::media::SampleBufferRef& sample) override;
    // Copies the buffer's planes into imageData without row padding (luma,
    // then the interleaved chroma); the buffer grows and never shrinks.
    void populateImageData(const orvex::media::PixelBuffer& buffer);
    bool ensureBufferCapacity(uint64_t bytes);

    // Mode parameters: 0 or -1 (a device that cannot be locked: 0, no change).
    int getTorchMode(int32_t* mode) const;
    int getFocusMode(int32_t* mode) const;
    int getExposureMode(int32_t* mode) const;
    int getWhiteBalanceMode(int32_t* mode) const;
    int setTorchMode(int32_t mode);
    int setFocusMode(int32_t mode);
    int setExposureMode(int32_t mode);
    int setWhiteBalanceMode(int32_t mode);
    int setFocusRegion(const ARCameraFocusRegion_& region);
    int getLensIsAdjusting(int32_t* adjusting) const;
    // Type 0: mode values, 1: settable, 2: queryable.
    bool setCapabilityBit(uint32_t code, uint32_t type, bool value);

    // Marks every frame info for rebuilding (callers hold frameInfoArrayMutex).
    void markFramesDirtyLocked();
    // Takes frameInfoArrayMutex; false when it cannot.
    bool markFramesDirty();
    // Creates the serial capture queue once.
    orvex::foundation::OperationQueue* captureQueue();
    // Stops a running session and drains the capture queue (module release).
    void shutDown();

    int32_t deviceIndex;
    std::atomic<uint32_t> status{kARCameraStatusClosed};
    uint32_t direction;
    uint32_t type = kARCameraTypeDefault;
    uint64_t sizeCustomData = 0;
    void* customData = nullptr;
    PLMutex* outputInfoArrayMutex;
    PLMutex* frameInfoArrayMutex;
    PLMutex* callbackArrayMutex;
    PLMutex* quitMutex;
    uint64_t imageWidth = 0;
    uint64_t imageHeight = 0;
    orvex::media::CaptureDeviceRef device;
    orvex::media::CaptureDeviceRef captureCamera;
    std::shared_ptr<orvex::media::CaptureSession> captureSession;
    std::shared_ptr<orvex::media::CaptureDeviceInput> captureInput;
    std::shared_ptr<orvex::media::CaptureVideoDataOutput> captureOutput;
    uint8_t* imageData = nullptr;
    uint64_t imageDataSize = 0;
    std::vector<CameraCallbackWrapper> cameraCallbackArray;
    std::vector<std::unique_ptr<CameraOutputInfo>> outputInfoArray;
    std::vector<std::unique_ptr<CameraFrameInfo>> frameInfoArray;
    std::atomic<int32_t> frameIndex{-1};
    uint32_t paramValues = 0;
    uint32_t paramsSettable = 0;
    uint32_t paramsQueryable = 0;

private:
    std::unique_ptr<orvex::foundation::OperationQueue> m_Queue;
};

class CameraModule
{
public:
    // Null with error 6 when the platform offers no video device.
    static std::unique_ptr<CameraModule> Create();
    ~CameraModule();

    const std::vector<orvex::media::CaptureDeviceRef>& devices() const { return m_Devices; }
    uint64_t cameraCount() const { return m_CameraCount; }
    std::vector<std::unique_ptr<CameraInfo>>& cameraInfoCache() { return m_Cameras; }

    // The converter list, shared by all cameras: the last converter that can
    // make the conversion, else a new one from the factory (kept); null when
    // none can. Under the list's own lock.
    PixelConverter* findOrMakeConverter(uint32_t source, uint32_t target, const float scale[2]);
    size_t converterCount();

    // The formats the outputs accept, probed once (ends at the first
    // 0x10001100 when shorter than 16).
    uint32_t supportedCameraFormats[16] = {};
    std::mutex formatMutex;

    // The capture callback's two timings (interval between callbacks and the
    // frame callbacks' time), shared by every camera under a leaf lock.
    void reportCallbackInterval();
    void startProcessing();
    void stopProcessing();

private:
    CameraModule() = default;
    std::vector<orvex::media::CaptureDeviceRef> m_Devices;
    uint64_t m_CameraCount = 0;
    std::vector<std::unique_ptr<CameraInfo>> m_Cameras;
    std::mutex m_ConverterMutex;
    std::vector<std::unique_ptr<PixelConverter>> m_Converters;
    std::mutex m_TimingMutex;
    PLStopwatch* m_CallbackStopwatch = nullptr;
    PLStopwatch* m_ProcessingStopwatch = nullptr;
};

// The process's module (null outside PLCameraInit .. PLCameraDeinit).
CameraModule* CurrentCameraModule();
// The index the kit gave the camera frame it took last, of any camera (-1
// before the first); any thread.
int32_t NewestCameraFrameIndex();
// The highest index of a camera frame every receiver has given back (done
// with, whether it made a State of it or not); -1 before the first.
int32_t NewestReleasedCameraFrameIndex();
void NoteCameraFrameReleased(int32_t frameIndex);
}
