/*
 * Turns the buffers that capture devices deliver into pooled frame records, with an image slot per
 * configured output, and hands them to the registered callbacks. CameraModule::Create makes the
 * cameras and registers the module globally; a camera's capture delegate then copies the buffer,
 * picks or creates a free frame record, converts into its images and runs the callbacks. The
 * delegate takes its locks in a fixed order: quit, callback array, frame list, output list.
 * Converters and the two stopwatches belong to the module and are shared by its cameras, so
 * cameras must go first at teardown. The mode functions translate between kit codes and device
 * modes, apart from the frame path.
 */
#include "Tracking/Platform/CameraModule.h"

#include <cmath>
#include <cstring>

#include "Platform/Services/OperationQueue.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PixelConverter.h"
#include "Tracking/Platform/PlatformCamera.h"

namespace VRIX
{
namespace media = orvex::media;

namespace
{
// Packs four characters with the first in the highest byte, so 'B','G','R','A' gives 0x42475241.
// The inner cast to uint8_t keeps a negative char from sign-extending over the other bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// Set by the first capture callback, which has no earlier one to measure an interval from.
std::atomic<bool> g_CallbackSeen{false};
// Borrowed pointer: whoever holds the result of Create owns the module, and its destructor clears
// this.
CameraModule* g_Module = nullptr;
// Shared by all cameras, while each camera counts its own frames: the last camera to store wins,
// so the value can go down when several run.
std::atomic<int32_t> g_NewestCameraFrameIndex{-1};
std::atomic<int32_t> g_NewestReleasedFrameIndex{-1};
}

// Both lookups scan from the top and stop at the first match, so row order decides and a repeated
// row changes nothing. The keys 24 and 32 are plain numbers, not four-character codes. The row
// count must agree with the extern declaration in the header.
const CaptureFormatRow kCaptureFormatTable[15] = {
    {FourCC('b', '3', '2', 'a'), kPixelFormatGrayscale}, {FourCC('B', '5', '6', '5'), kPixelFormatRGB565},
    {24, kPixelFormatRGB888},                             {24, kPixelFormatRGB888},
    {FourCC('R', 'G', 'B', 'A'), kPixelFormatRGB8888},   {FourCC('R', 'G', 'B', 'A'), kPixelFormatRGB8888},
    {32, 0x10001105},                                     {32, 0x10001105},
    {FourCC('B', 'G', 'R', 'A'), 0x10001106},            {FourCC('B', 'G', 'R', 'A'), 0x10001106},
    {FourCC('4', '2', '0', 'v'), kPixelFormatNV12},      {FourCC('y', '4', '2', '0'), 0x1000110A},
    {FourCC('5', '5', '5', '1'), kPixelFormatRGB5551},   {FourCC('2', '4', 'B', 'G'), kPixelFormatUnnamed24},
    {FourCC('2', '4', 'B', 'G'), kPixelFormatUnnamed24},
};

uint32_t KitFormatFromCaptureFormat(uint32_t captureFormat)
{
    for (const CaptureFormatRow& row : kCaptureFormatTable)
        if (row.captureFormat == captureFormat)
            return row.kitFormat;
    return kPixelFormatNone;
}

uint32_t CaptureFormatFromKitFormat(uint32_t kitFormat)
{
    for (const CaptureFormatRow& row : kCaptureFormatTable)
        if (row.kitFormat == kitFormat)
            return row.captureFormat;
    return 0;
}

// The low part of the format code is the table index: 0x1000110A is 10 above kPixelFormatNone and
// gives 12 bits. The planar formats thus count the average over their planes, not the luma plane
// alone.
uint32_t OutputBitsPerPixel(uint32_t format)
{
    static const uint32_t kBits[12] = {0, 8, 16, 24, 32, 32, 32, 12, 16, 12, 12, 16};
    // The lower bound is tested before the subtraction, which is unsigned and would wrap to a huge
    // index. A new format needs both a table entry and a higher upper bound.
    if (format < kPixelFormatNone || format >= kPixelFormatNone + 12)
        return 0;
    return kBits[format - kPixelFormatNone];
}

CameraModule* CurrentCameraModule()
{
    return g_Module;
}

// The acquire load pairs with the release store in the capture delegate.
int32_t NewestCameraFrameIndex()
{
    return g_NewestCameraFrameIndex.load(std::memory_order_acquire);
}

int32_t NewestReleasedCameraFrameIndex()
{
    return g_NewestReleasedFrameIndex.load(std::memory_order_acquire);
}

// Raises the stored index to frameIndex and never lowers it, so frames may be given back out of
// order: with 7 stored, noting 5 changes nothing and noting 9 stores 9.
void NoteCameraFrameReleased(int32_t frameIndex)
{
    int32_t seen = g_NewestReleasedFrameIndex.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current value, so the loop ends as soon as another
    // thread has stored an equal or higher index.
    while (frameIndex > seen &&
           !g_NewestReleasedFrameIndex.compare_exchange_weak(seen, frameIndex, std::memory_order_acq_rel))
    {
    }
}

// ---- frame infos

CameraFrameInfo::CameraFrameInfo() : frame(static_cast<ARCameraFrame_*>(PLMalloc(sizeof(ARCameraFrame_))))
{
    // Zeroing gives a null image array and a count of 0, the state cleanCameraFrame takes to mean
    // there is nothing to free.
    if (frame != nullptr)
        std::memset(frame, 0, sizeof(*frame));
}

CameraFrameInfo::~CameraFrameInfo()
{
    // The images are reached through the frame, so they must be freed before it.
    cleanCameraFrame();
    PLFree(frame);
}

// Leaves the record itself in place for reuse. It does not touch outputDirty; the delegate clears
// that flag once it has built the new image array.
void CameraFrameInfo::cleanCameraFrame()
{
    if (frame == nullptr || frame->images == nullptr)
        return;
    // A slot may be null when the allocation of its image record failed, so each one is tested.
    for (uint32_t i = 0; i < frame->imageCount; ++i)
        if (frame->images[i] != nullptr)
        {
            PLFree(frame->images[i]->pixels);
            PLFree(frame->images[i]);
        }
    PLFree(frame->images);
    // The reset lets a second call, such as the destructor's, return at once instead of freeing
    // the images again.
    frame->images = nullptr;
    frame->imageCount = 0;
}

// ---- cameras

CameraInfo::CameraInfo(const media::CaptureDeviceRef& captureDevice, int32_t index)
    : deviceIndex(index),
      direction(captureDevice->GetPosition() == media::CaptureDevicePosition::kFront  ? kARCameraDirectionFront
                : captureDevice->GetPosition() == media::CaptureDevicePosition::kBack ? kARCameraDirectionBack
                                                                                      : kARCameraDirectionDefault),
      outputInfoArrayMutex(PLMutexCreate()), frameInfoArrayMutex(PLMutexCreate()),
      callbackArrayMutex(PLMutexCreate()), quitMutex(PLMutexCreate()), device(captureDevice)
{
}

// The session and queue are stopped first, because a running delegate uses the frame list, the
// image buffer and the locks released below.
CameraInfo::~CameraInfo()
{
    shutDown();
    frameInfoArray.clear();
    PLFree(imageData);
    PLMutexDestroy(outputInfoArrayMutex);
    PLMutexDestroy(frameInfoArrayMutex);
    PLMutexDestroy(callbackArrayMutex);
    PLMutexDestroy(quitMutex);
}

void CameraInfo::shutDown()
{
    if (captureSession && captureSession->IsRunning())
    {
        // The delegate holds this lock through its callbacks, so the stop waits for a frame under
        // way. The status changes under the lock, so a delegate that gets the lock afterwards sees
        // it and drops its frame.
        PLMutexLock(quitMutex);
        status.store(kARCameraStatusOpen);
        captureSession->StopRunning();
        PLMutexUnlock(quitMutex);
    }
    // Detached even when the session was not running, so the output no longer refers to this
    // camera.
    if (captureOutput)
        captureOutput->SetSampleBufferDelegate(nullptr, nullptr);
    m_Queue.reset();
}

// Made on first use and then returned unchanged until shutDown drops it; a later call would make a
// new one. The camera keeps ownership.
orvex::foundation::OperationQueue* CameraInfo::captureQueue()
{
    if (!m_Queue)
        m_Queue = std::make_unique<orvex::foundation::OperationQueue>();
    return m_Queue.get();
}

// Old contents are not carried over when the buffer grows, so callers must fill it again after the
// call.
bool CameraInfo::ensureBufferCapacity(uint64_t bytes)
{
    if (imageData != nullptr && imageDataSize >= bytes)
        return true;
    PLFree(imageData);
    imageData = static_cast<uint8_t*>(PLMalloc(static_cast<size_t>(bytes)));
    // A size of 0 after a failed allocation matches the null pointer, and the next call tries
    // again.
    imageDataSize = imageData != nullptr ? bytes : 0;
    return imageData != nullptr;
}

// When the buffer cannot grow, imageData is left null and nothing is copied; the delegate tests
// for that before it converts.
void CameraInfo::populateImageData(const media::PixelBuffer& buffer)
{
    if (!buffer.IsPlanar())
    {
        // A non-planar buffer is copied as one block, with its row layout unchanged.
        if (ensureBufferCapacity(buffer.GetDataSize()))
            std::memcpy(imageData, buffer.GetBaseAddress(), buffer.GetDataSize());
        return;
    }
    // At most two planes are taken, luma and interleaved chroma; further ones are ignored.
    const size_t planes = buffer.GetPlaneCount() < 2 ? buffer.GetPlaneCount() : 2;
    uint64_t required = 0;
    // Sized from the padded strides, so it is an upper bound for the packed result. For 1280x720
    // luma and half-size chroma with a stride of 1344 it reserves 1451520 bytes, of which 1382400
    // are filled.
    for (size_t p = 0; p < planes; ++p)
        required += static_cast<uint64_t>(buffer.GetHeightOfPlane(p)) * buffer.GetBytesPerRowOfPlane(p);
    if (!ensureBufferCapacity(required))
        return;
    uint8_t* out = imageData;
    for (size_t p = 0; p < planes; ++p)
    {
        // The luma plane holds one byte per pixel, the chroma plane a pair.
        const size_t rowBytes = buffer.GetWidthOfPlane(p) * (p == 0 ? 1 : 2);
        const size_t stride = buffer.GetBytesPerRowOfPlane(p);
        const size_t rows = buffer.GetHeightOfPlane(p);
        const uint8_t* in = const_cast<media::PixelBuffer&>(buffer).GetBaseAddressOfPlane(p);
        // Rows without padding lie back to back, so the whole plane goes in one copy.
        if (rowBytes == stride)
        {
            std::memcpy(out, in, rows * stride);
            out += rows * stride;
            continue;
        }
        // Steps the source by the stride and the target by the used bytes. With a width of 1280
        // and a stride of 1344, 64 padding bytes are skipped per row.
        for (size_t y = 0; y < rows; ++y, out += rowBytes)
            std::memcpy(out, in + y * stride, rowBytes);
    }
}

// Only sets flags: a consumer may still be reading the images of a record. They are freed when the
// delegate next picks that record with a refCount of 0.
void CameraInfo::markFramesDirtyLocked()
{
    for (auto& info : frameInfoArray)
        info->outputDirty = true;
}

// When it returns false, no record was marked.
bool CameraInfo::markFramesDirty()
{
    if (PLMutexLock(frameInfoArrayMutex) != 0)
        return false;
    markFramesDirtyLocked();
    PLMutexUnlock(frameInfoArrayMutex);
    return true;
}

void CameraInfo::CaptureOutputDidOutputSampleBuffer(media::CaptureVideoDataOutput& /*output*/,
                                                    const media::SampleBufferRef& sample)
{
    CameraModule* module = g_Module;
    // Reported before the status test, so callbacks whose frame is dropped count towards the
    // interval too.
    if (module != nullptr)
        module->reportCallbackInterval();
    if (status.load() != kARCameraStatusCapturing || sample == nullptr || !sample->imageBuffer)
        return;
    // Only tries the lock: when a stop holds it, the frame is dropped and the capture queue does
    // not wait.
    if (PLMutexTryLock(quitMutex) != 0)
        return;
    // A stop changes the status under the quit lock: seen here, no frame of
    // this camera is delivered after the stop returns.
    if (status.load() != kARCameraStatusCapturing)
    {
        PLMutexUnlock(quitMutex);
        return;
    }
    media::PixelBuffer& buffer = *sample->imageBuffer;
    buffer.LockBaseAddress(media::kPixelBufferLockReadOnly);
    populateImageData(buffer);
    // Counts from -1, so the first frame gets index 0. A frame dropped further down still uses up
    // its index, so consumers can see gaps.
    ++frameIndex;

    // The callback lock comes before the frame-list lock: the frame callbacks
    // run holding it and release frames, which takes the frame-list lock.
    if (PLMutexLock(callbackArrayMutex) != 0)
    {
        buffer.UnlockBaseAddress(media::kPixelBufferLockReadOnly);
        PLMutexUnlock(quitMutex);
        return;
    }
    if (PLMutexLock(frameInfoArrayMutex) != 0)
    {
        PLMutexUnlock(callbackArrayMutex);
        buffer.UnlockBaseAddress(media::kPixelBufferLockReadOnly);
        PLMutexUnlock(quitMutex);
        return;
    }
    // A buffer of another size than the images were made for rebuilds them.
    if (static_cast<uint64_t>(buffer.GetWidth()) != imageWidth ||
        static_cast<uint64_t>(buffer.GetHeight()) != imageHeight)
        markFramesDirtyLocked();
    CameraFrameInfo* info = nullptr;
    // Takes the first record no consumer holds. Its old images are freed only here, and only when
    // it is dirty; otherwise they are reused with their pixel memory.
    for (auto& candidate : frameInfoArray)
        if (candidate->refCount == 0)
        {
            info = candidate.get();
            if (info->outputDirty)
                info->cleanCameraFrame();
            break;
        }
    // A new record stays out of the list until its frame is known to exist; if not, this pointer
    // frees it on return.
    std::unique_ptr<CameraFrameInfo> created;
    if (info == nullptr)
    {
        created = std::make_unique<CameraFrameInfo>();
        info = created.get();
        if (info->frame != nullptr)
            info->frame->cameraHandle = static_cast<uintptr_t>(deviceIndex) + kARCameraHandleBase;
    }
    ARCameraFrame_* frame = info->frame;
    bool ready = frame != nullptr;
    // Also true for a new record, whose outputDirty starts as true. The stored size is updated
    // here, so the following buffers of the same size do not mark the list again.
    if (ready && info->outputDirty)
    {
        imageWidth = static_cast<uint64_t>(buffer.GetWidth());
        imageHeight = static_cast<uint64_t>(buffer.GetHeight());
        // The output list is read under its own lock.
        PLMutexLock(outputInfoArrayMutex);
        const uint32_t count = static_cast<uint32_t>(outputInfoArray.size());
        PLMutexUnlock(outputInfoArrayMutex);
        frame->images = count > 0 ? static_cast<ARImageBuffer_**>(PLMalloc(sizeof(ARImageBuffer_*) * count)) : nullptr;
        // The count follows the allocation, so loops over the images never run on a null array.
        // Without outputs the frame has no images but still reaches the callbacks.
        frame->imageCount = frame->images != nullptr ? count : 0;
        for (uint32_t i = 0; i < frame->imageCount; ++i)
        {
            frame->images[i] = static_cast<ARImageBuffer_*>(PLMalloc(sizeof(ARImageBuffer_)));
            // A null pixels pointer marks the image as not yet sized, which the output loop below
            // tests.
            if (frame->images[i] != nullptr)
                std::memset(frame->images[i], 0, sizeof(ARImageBuffer_));
        }
        info->outputDirty = false;
    }
    // The list holds pointers to records, so info and frame stay valid when the vector grows.
    if (created && ready)
        frameInfoArray.push_back(std::move(created));
    if (!ready)
    {
        PLMutexUnlock(frameInfoArrayMutex);
        PLMutexUnlock(callbackArrayMutex);
        buffer.UnlockBaseAddress(media::kPixelBufferLockReadOnly);
        PLMutexUnlock(quitMutex);
        return;
    }
    // One reference per callback, set before any of them runs. The record cannot be picked again
    // until the count is back at 0; with no callbacks it is free at once.
    info->refCount = static_cast<int32_t>(cameraCallbackArray.size());
    frame->frameIndex = frameIndex;
    g_NewestCameraFrameIndex.store(frameIndex, std::memory_order_release);
    frame->timestamp = PLGetMonotonicNanoseconds();

    if (PLMutexLock(outputInfoArrayMutex) == 0)
    {
        // Bounded by both counts, because the output list is unlocked between building the images
        // and this loop and may have changed.
        for (size_t k = 0; k < outputInfoArray.size() && k < frame->imageCount; ++k)
        {
            const CameraOutputInfo& output = *outputInfoArray[k];
            ARImageBuffer_* image = frame->images[k];
            if (image == nullptr)
                continue;
            // Runs once after a rebuild; later frames keep size, format and memory. An output
            // whose scale or format changes therefore needs the frames marked dirty.
            if (image->pixels == nullptr)
            {
                // The cast drops the fraction: a scale of 0.5 on a width of 1280 gives 640, on
                // 1281 also 640.
                image->width = static_cast<int32_t>(output.scale[0] * static_cast<float>(imageWidth));
                image->height = static_cast<int32_t>(output.scale[1] * static_cast<float>(imageHeight));
                image->format = output.imgFormat;
                image->view = kARImageViewLeft;
                // Bytes per row over all planes: 640 pixels at 12 bits give 960, and 360 rows then
                // need 345600 bytes. A format unknown to OutputBitsPerPixel gives 0, so no pixels
                // are allocated and the conversion is skipped.
                image->stride =
                    static_cast<uint32_t>((OutputBitsPerPixel(output.imgFormat) * static_cast<uint32_t>(image->width)) / 8);
                image->bufferSize = static_cast<uint64_t>(image->stride) * static_cast<uint64_t>(image->height);
                image->pixels = image->bufferSize > 0 ? PLMalloc(static_cast<size_t>(image->bufferSize)) : nullptr;
            }
            // Every output converts from the same packed copy, not from the capture buffer.
            if (output.pixelConverter != nullptr && image->pixels != nullptr && imageData != nullptr)
                output.pixelConverter->convert(image->format, imageData, static_cast<int32_t>(imageWidth),
                                               static_cast<int32_t>(imageHeight), output.scale,
                                               static_cast<uint8_t*>(image->pixels), 0, 0, 0, 0, 0, nullptr);
        }
        PLMutexUnlock(outputInfoArrayMutex);
    }
    // Released before the callbacks, since giving a frame back takes this lock. The capture buffer
    // can go too, because the frame has its own pixels by now.
    PLMutexUnlock(frameInfoArrayMutex);
    buffer.UnlockBaseAddress(media::kPixelBufferLockReadOnly);

    if (module != nullptr)
        module->startProcessing();
    // The callback and quit locks are still held: the list cannot change under the loop, and a
    // stop waits until the last callback has returned.
    for (const CameraCallbackWrapper& callback : cameraCallbackArray)
        callback.cameraCallback(frame, callback.cameraCallbackData);
    if (module != nullptr)
        module->stopProcessing();
    PLMutexUnlock(callbackArrayMutex);
    PLMutexUnlock(quitMutex);
}

// ---- modes

namespace
{
// The kit code of a device mode (the first of its row); 0 when none.
int32_t TorchCode(media::TorchMode mode)
{
    switch (mode)
    {
    case media::TorchMode::kOff: return kPLTorchOff;
    case media::TorchMode::kOn: return kPLTorchOn;
    case media::TorchMode::kAuto: return kPLTorchAuto;
    }
    return 0;
}
int32_t FocusCode(media::FocusMode mode)
{
    switch (mode)
    {
    case media::FocusMode::kLocked: return kPLFocusLocked;
    case media::FocusMode::kAutoFocus: return kPLFocusAuto;
    case media::FocusMode::kContinuousAutoFocus: return kPLFocusContinuous;
    }
    return 0;
}
int32_t ExposureCode(media::ExposureMode mode)
{
    switch (mode)
    {
    case media::ExposureMode::kLocked: return kPLExposureLocked;
    case media::ExposureMode::kAutoExpose: return kPLExposureAuto;
    case media::ExposureMode::kContinuousAutoExposure: return kPLExposureContinuous;
    // Custom exposure has no kit code, so getExposureMode answers -1 for it.
    case media::ExposureMode::kCustom: return 0;
    }
    return 0;
}
int32_t WhiteBalanceCode(media::WhiteBalanceMode mode)
{
    switch (mode)
    {
    case media::WhiteBalanceMode::kLocked: return kPLWhiteBalanceLocked;
    case media::WhiteBalanceMode::kAutoWhiteBalance: return kPLWhiteBalanceAuto;
    case media::WhiteBalanceMode::kContinuousAutoWhiteBalance: return kPLWhiteBalanceContinuous;
    }
    return 0;
}

// Writes to out only on success, so the caller's value survives a -1. It relies on 0 not being a
// valid kit code.
int AnswerCode(int32_t code, int32_t* out)
{
    if (code == 0 || out == nullptr)
        return -1;
    *out = code;
    return 0;
}

// Locks the device, applies a supported mode, unlocks: 0, -1 for a mode the
// device lacks, 0 with no change when the device cannot be locked.
template<typename Apply>
int SetDeviceMode(const media::CaptureDeviceRef& device, Apply apply)
{
    if (!device)
        return -1;
    if (!device->LockForConfiguration())
        return 0;
    // The result is kept until after the unlock, so an unsupported mode still releases the device.
    const bool set = apply(*device);
    device->UnlockForConfiguration();
    return set ? 0 : -1;
}
}

int CameraInfo::getTorchMode(int32_t* mode) const
{
    return captureCamera ? AnswerCode(TorchCode(captureCamera->GetTorchMode()), mode) : -1;
}

int CameraInfo::getFocusMode(int32_t* mode) const
{
    return captureCamera ? AnswerCode(FocusCode(captureCamera->GetFocusMode()), mode) : -1;
}

int CameraInfo::getExposureMode(int32_t* mode) const
{
    return captureCamera ? AnswerCode(ExposureCode(captureCamera->GetExposureMode()), mode) : -1;
}

int CameraInfo::getWhiteBalanceMode(int32_t* mode) const
{
    return captureCamera ? AnswerCode(WhiteBalanceCode(captureCamera->GetWhiteBalanceMode()), mode) : -1;
}

int CameraInfo::setTorchMode(int32_t code)
{
    // Any code other than off and on selects auto, so an unknown code is not rejected here.
    const media::TorchMode mode = code == kPLTorchOff  ? media::TorchMode::kOff
                                  : code == kPLTorchOn ? media::TorchMode::kOn
                                                       : media::TorchMode::kAuto;
    return SetDeviceMode(captureCamera, [mode](media::CaptureDevice& device) {
        // Support is asked first, and an unsupported mode is never passed to the setter.
        return device.IsTorchModeSupported(mode) && device.SetTorchMode(mode);
    });
}

int CameraInfo::setFocusMode(int32_t code)
{
    // Two kit codes, normal and locked, mean a locked lens here, so reading the mode back gives
    // kPLFocusLocked for both. Codes not named select a single auto focus.
    const media::FocusMode mode = (code == kPLFocusNormal || code == kPLFocusLocked) ? media::FocusMode::kLocked
                                  : code == kPLFocusContinuous ? media::FocusMode::kContinuousAutoFocus
                                                               : media::FocusMode::kAutoFocus;
    return SetDeviceMode(captureCamera, [mode](media::CaptureDevice& device) {
        return device.IsFocusModeSupported(mode) && device.SetFocusMode(mode);
    });
}

int CameraInfo::setExposureMode(int32_t code)
{
    // Codes other than locked and continuous fall back to auto exposure.
    const media::ExposureMode mode = code == kPLExposureLocked       ? media::ExposureMode::kLocked
                                     : code == kPLExposureContinuous ? media::ExposureMode::kContinuousAutoExposure
                                                                     : media::ExposureMode::kAutoExpose;
    return SetDeviceMode(captureCamera, [mode](media::CaptureDevice& device) {
        return device.IsExposureModeSupported(mode) && device.SetExposureMode(mode);
    });
}

int CameraInfo::setWhiteBalanceMode(int32_t code)
{
    // As with exposure, codes not named fall back to the auto mode.
    const media::WhiteBalanceMode mode = code == kPLWhiteBalanceLocked ? media::WhiteBalanceMode::kLocked
                                         : code == kPLWhiteBalanceContinuous
                                             ? media::WhiteBalanceMode::kContinuousAutoWhiteBalance
                                             : media::WhiteBalanceMode::kAutoWhiteBalance;
    return SetDeviceMode(captureCamera, [mode](media::CaptureDevice& device) {
        return device.IsWhiteBalanceModeSupported(mode) && device.SetWhiteBalanceMode(mode);
    });
}

int CameraInfo::setFocusRegion(const ARCameraFocusRegion_& region)
{
    if (captureCamera && captureCamera->LockForConfiguration())
    {
        // The device takes a point, so the centre of the region is used: left 0.2 and right 0.6
        // give x = 0.4. The size of the region has no effect.
        captureCamera->SetFocusPointOfInterest((region.left + region.right) / 2.0, (region.top + region.bottom) / 2.0);
        captureCamera->UnlockForConfiguration();
    }
    // Answers 0 also when there is no open device or it could not be locked.
    return 0;
}

int CameraInfo::getLensIsAdjusting(int32_t* adjusting) const
{
    // Without an open device the lens counts as not adjusting.
    if (adjusting != nullptr)
        *adjusting = captureCamera && captureCamera->IsAdjustingFocus() ? 1 : 0;
    return 0;
}

// Maps a parameter code to the position of its highest remaining bit and sets or clears that bit
// in the chosen word. It returns value in all cases, so the result does not tell whether a bit was
// changed.
bool CameraInfo::setCapabilityBit(uint32_t code, uint32_t kind, bool value)
{
    uint32_t* bits = kind == 0 ? &paramValues : kind == 1 ? &paramsSettable : kind == 2 ? &paramsQueryable : nullptr;
    if (bits == nullptr)
        return value;
    // Drops bits 28 and 29 for mode values but only bit 29 for the other two kinds, so they do not
    // decide the position.
    const uint32_t masked = code & (kind == 0 ? 0xCFFFFFFFu : 0xDFFFFFFFu);
    // The logarithm of 0 is minus infinity, which has no valid integer conversion.
    if (masked == 0)
        return value;
    // For kind 1, code 0x20000004 is masked to 4, whose log2 is 2, so bit 2 is used. A double
    // holds every 32-bit value exactly; a float could round a large one up to the next power of
    // two.
    const uint32_t bit = static_cast<uint32_t>(std::floor(std::log2(static_cast<double>(masked)))) % 32;
    if (value)
        *bits |= 1u << bit;
    else
        *bits &= ~(1u << bit);
    return value;
}

// ---- module

std::unique_ptr<CameraModule> CameraModule::Create()
{
    const std::vector<media::CaptureDeviceRef>& devices = media::VideoCaptureDevices();
    if (devices.empty())
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    std::unique_ptr<CameraModule> module(new CameraModule());
    module->m_Devices = devices;
    module->m_CameraCount = devices.size();
    for (size_t i = 0; i < devices.size(); ++i)
    {
        auto camera = std::make_unique<CameraInfo>(devices[i], static_cast<int32_t>(i));
        // Stops at the first camera that lacks a lock instead of skipping it, so a camera's place
        // in the list stays equal to its deviceIndex. The count set above remains the number of
        // devices.
        if (camera->quitMutex == nullptr || camera->frameInfoArrayMutex == nullptr ||
            camera->callbackArrayMutex == nullptr || camera->outputInfoArrayMutex == nullptr)
            break;
        module->m_Cameras.push_back(std::move(camera));
    }
    module->m_CallbackStopwatch = PLStopwatchCreate();
    module->m_ProcessingStopwatch = PLStopwatchCreate();
    // Registered last, so the module is complete when CurrentCameraModule first returns it.
    g_Module = module.get();
    return module;
}

CameraModule::~CameraModule()
{
    // Sessions stop and queues drain before the cameras and converters go.
    for (auto& camera : m_Cameras)
        camera->shutDown();
    // Outputs hold bare pointers to converters, so the cameras that own the outputs go before the
    // converter list.
    m_Cameras.clear();
    m_Converters.clear();
    PLStopwatchDestroy(m_CallbackStopwatch);
    PLStopwatchDestroy(m_ProcessingStopwatch);
    // A module created later may have replaced this one; its registration is then left alone.
    if (g_Module == this)
        g_Module = nullptr;
}

// The lock covers both search and creation, so two cameras asking for the same conversion at once
// do not each make one. The list only grows until the module is destroyed, which keeps the
// returned pointer valid for that long.
PixelConverter* CameraModule::findOrMakeConverter(uint32_t source, uint32_t target, const float scale[2])
{
    std::lock_guard<std::mutex> lock(m_ConverterMutex);
    PixelConverter* found = nullptr;
    // There is no early exit, so the most recently added match wins.
    for (auto& converter : m_Converters)
        if (converter->canConvert(source, target, scale))
            found = converter.get();
    if (found != nullptr)
        return found;
    PixelConverter* made = CreatePixelConverter(source, target, scale);
    // A null result is not stored, so the next request asks the factory again.
    if (made != nullptr)
        m_Converters.emplace_back(made);
    return made;
}

size_t CameraModule::converterCount()
{
    std::lock_guard<std::mutex> lock(m_ConverterMutex);
    return m_Converters.size();
}

void CameraModule::reportCallbackInterval()
{
    std::lock_guard<std::mutex> lock(m_TimingMutex);
    // The exchange reads and sets the flag in one step: the first call only starts the stopwatch,
    // later ones log the time since the previous callback of any camera.
    if (g_CallbackSeen.exchange(true))
    {
        uint64_t elapsed = 0;
        PLStopwatchStop(m_CallbackStopwatch, &elapsed);
        PLPerfLogValue("CameraCallbackTime", "\"value\":%f", static_cast<double>(elapsed) / 1000.0);
    }
    PLStopwatchStart(m_CallbackStopwatch);
}

// Must be followed by stopProcessing once the callbacks are done. All cameras share one stopwatch,
// so a second camera starting meanwhile restarts the same one.
void CameraModule::startProcessing()
{
    std::lock_guard<std::mutex> lock(m_TimingMutex);
    PLStopwatchStart(m_ProcessingStopwatch);
}

void CameraModule::stopProcessing()
{
    // Held only for the stopwatch and the log, not between start and stop, so slow callbacks of
    // one camera do not block another here.
    std::lock_guard<std::mutex> lock(m_TimingMutex);
    uint64_t elapsed = 0;
    PLStopwatchStop(m_ProcessingStopwatch, &elapsed);
    PLPerfLogValue("CameraProcessingTime", "\"value\":%f", static_cast<double>(elapsed) / 1000.0);
}
}
