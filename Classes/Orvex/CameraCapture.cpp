/*
 * Captures camera frames, offers them as textures and serves the web-cam code through a table of
 * flat functions. OrvexCameraCaptureCreate builds a controller for one device, InitCapture sets up
 * its input, output and session, and Start lets frames flow. Frames arrive on the main queue,
 * where SampleVideoBuffer replaces the last texture and buffer and the size is recorded before the
 * frame callback runs. The size, read-back and flip queries work on that last frame.
 * OrvexCameraCaptureStop deletes the controller, so its handle must not be used afterwards.
 */
#include "Classes/Orvex/CameraCapture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Classes/Orvex/CVTextureCache.h"
#include "Classes/OrvexAppController.h"
#include "Platform/Services/UIKit.h"
#include "Runtime/Video/WebCamTexture.h"

using namespace orvex::media;

namespace
{
struct CapturePreset
{
    int width;
    const char* const* name;
};
const CapturePreset kCapturePresets[] = {
    {352, &kCaptureSessionPreset352x288},
    {640, &kCaptureSessionPreset640x480},
    {1280, &kCaptureSessionPreset1280x720},
    {1920, &kCaptureSessionPreset1920x1080},
};

CameraCaptureController* AsController(void* capture)
{
    return static_cast<CameraCaptureController*>(capture);
}
}

CameraCaptureController::~CameraCaptureController()
{
    // The session exists only once InitCapture is past its failure exits, so a controller that
    // failed there has nothing to stop. Stop clears it, so an explicit Stop is not repeated here.
    if (_captureSession)
        Stop();
}

bool CameraCaptureController::InitCapture(const CaptureDeviceRef& device, int width, int height, float fps)
{
    if (CanQueryCameraAuthorization())
    {
        const AuthorizationStatus status = CameraAuthorizationStatus();
        if (status != AuthorizationStatus::kNotDetermined && status != AuthorizationStatus::kAuthorized)
            return false;
    }

    _captureDevice = device;
    _captureInput = CaptureDeviceInput::Create(device);
    _captureOutput = CaptureVideoDataOutput::Create();
    if (!_captureInput || !_captureOutput)
        return false;
    _captureOutput->SetAlwaysDiscardsLateVideoFrames(true);

    if (device->LockForConfiguration())
    {
        // A chosen range supplies both frame durations for the device. Without one, a positive fps
        // sets the output's minimum duration instead: 30 gives 1/30 second. Zero is excluded
        // because fps becomes the denominator.
        if (const FrameRateRange* range = PickFrameRateRange(fps))
        {
            if (device->HasActiveFrameDurationProperties())
            {
                device->SetActiveMinFrameDuration(range->minFrameDuration);
                device->SetActiveMaxFrameDuration(range->maxFrameDuration);
            }
        }
        else if (fps > 0)
            _captureOutput->SetMinFrameDuration(MediaTime::Make(1, static_cast<int32_t>(fps)));
        device->UnlockForConfiguration();
    }

    _captureOutput->SetSampleBufferDelegateOnMainQueue(this);
    _captureOutput->SetPixelFormat(kPixelFormat32BGRA);

    _captureSession = CaptureSession::Create();
    _captureSession->AddInput(_captureInput);
    _captureSession->AddOutput(_captureOutput);
    // Picked only now because PickPresetFromWidth asks this session, with its input attached, what
    // it can accept.
    _captureSession->SetSessionPreset(PickPresetFromWidth(width, height));

    InitVideoSampling(&_cmVideoSampling);
    _width = _height = 0;
    return true;
}

void CameraCaptureController::Start()
{
    if (_captureSession)
        _captureSession->StartRunning();
}

void CameraCaptureController::Pause()
{
    if (_captureSession)
        _captureSession->StopRunning();
}

void CameraCaptureController::Stop()
{
    if (_captureSession)
    {
        _captureSession->StopRunning();
        _captureSession->RemoveInput(_captureInput);
        _captureSession->RemoveOutput(_captureOutput);
    }
    // Cleared while the output is still at hand, so an output held elsewhere stops calling this
    // controller.
    if (_captureOutput)
        _captureOutput->SetSampleBufferDelegateOnMainQueue(nullptr);
    _captureDevice.reset();
    _captureInput.reset();
    _captureOutput.reset();
    _captureSession.reset();
    ReleaseVideoSampling(&_cmVideoSampling);
}

std::string CameraCaptureController::PickPresetFromWidth(int width, int height) const
{
    // The seed is far from any real width, so the first accepted preset replaces it. For a width
    // of 800 the distances are 448, 160, 480 and 1120, which picks 640 if the session accepts it.
    // The strict comparison keeps the smaller preset on a tie, as for 960 between 640 and 1280.
    // Height plays no part.
    int best = -10000;
    const char* chosen = nullptr;
    for (const CapturePreset& preset : kCapturePresets)
        if (std::abs(width - preset.width) < std::abs(width - best) && _captureSession &&
            _captureSession->CanSetSessionPreset(*preset.name))
        {
            best = preset.width;
            chosen = *preset.name;
        }
    if (chosen == nullptr)
    {
        orvex::ui::ReportAssertion("-[CameraCaptureController pickPresetFromWidth:height:]", "Cannot pick capture preset");
        return kCaptureSessionPresetHigh;
    }
    return chosen;
}

const FrameRateRange* CameraCaptureController::PickFrameRateRange(float fps) const
{
    const CaptureDeviceFormat* format = _captureDevice ? _captureDevice->GetActiveFormat() : nullptr;
    if (format == nullptr)
        return nullptr;
    const FrameRateRange* chosen = nullptr;
    double bestDistance = 0;
    // Clamping gives the nearest rate a range can offer. For an fps of 60, a range of 2 to 30 is
    // 30 away and one of 60 to 60 is 0 away, so the second wins; on equal distances the earlier
    // range stays.
    for (const FrameRateRange& range : format->videoSupportedFrameRateRanges)
    {
        double clamped = fps;
        if (fps > range.maxFrameRate)
            clamped = range.maxFrameRate;
        else if (fps <= range.minFrameRate)
            clamped = range.minFrameRate;
        const double distance = std::fabs(fps - clamped);
        if (chosen == nullptr || distance < bestDistance)
        {
            chosen = &range;
            bestDistance = distance;
        }
    }
    if (chosen == nullptr)
        orvex::ui::ReportAssertion("-[CameraCaptureController pickFrameRateRange:]", "Cannot pick frame rate range");
    // Points into the device's active format, so use it before that format's list can change.
    return chosen;
}

void CameraCaptureController::CaptureOutputDidOutputSampleBuffer(CaptureVideoDataOutput& output,
                                                                 const SampleBufferRef& sample)
{
    // Zeroed because an empty sample leaves them unwritten; the recorded size then becomes 0 by 0.
    size_t width = 0, height = 0;
    const intptr_t texture = SampleVideoBuffer(&_cmVideoSampling, sample, &width, &height);
    _width = width;
    _height = height;
    GetWebCamFrameCallback()(texture, _userData);
}

// ---- the flat interface

void OrvexCameraCaptureListDevices(void* list, OrvexCameraCaptureAddDevice add)
{
    for (const CaptureDeviceRef& device : VideoCaptureDevices())
        add(list, device->GetLocalizedName().c_str(), device->GetPosition() == CaptureDevicePosition::kFront ? 1 : 0);
}

void* OrvexCameraCaptureCreate(int deviceIndex, int width, int height, int fps, void* userData)
{
    const std::vector<CaptureDeviceRef>& devices = VideoCaptureDevices();
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size()))
        return nullptr;
    CameraCaptureController* controller = new CameraCaptureController;
    if (!controller->InitCapture(devices[static_cast<size_t>(deviceIndex)], width, height, static_cast<float>(fps)))
    {
        delete controller;
        return nullptr;
    }
    controller->_userData = userData;
    return controller;
}

void OrvexCameraCaptureStart(void* capture)
{
    AsController(capture)->Start();
}

void OrvexCameraCapturePause(void* capture)
{
    AsController(capture)->Pause();
}

void OrvexCameraCaptureStop(void* capture)
{
    CameraCaptureController* controller = AsController(capture);
    controller->Stop();
    delete controller;
}

void OrvexCameraCaptureSize(void* capture, int* width, int* height)
{
    *width = static_cast<int>(AsController(capture)->_width);
    *height = static_cast<int>(AsController(capture)->_height);
}

void OrvexCameraCaptureReadToMemory(void* capture, void* destination, int width, int height)
{
    CameraCaptureController* controller = AsController(capture);
    // A negative size turns into a huge unsigned number and cannot match. Zero needs its own test,
    // because it would match the size recorded before the first frame.
    if (static_cast<uint64_t>(width) != controller->_width || static_cast<uint64_t>(height) != controller->_height ||
        width <= 0 || height <= 0)
    {
        // Copying at another size would overrun the destination.
        orvex::ui::ReportAssertion("OrvexCameraCaptureReadToMemory", "w == controller->_width && h == controller->_height");
        return;
    }
    const PixelBufferRef buffer = LastSampledPixelBuffer(&controller->_cmVideoSampling);
    if (!buffer || buffer->GetWidth() != width || buffer->GetHeight() != height)
        return;
    // The base address is to be used only under the lock, so all rows are copied out before it is
    // released.
    buffer->LockBaseAddress(kPixelBufferLockReadOnly);
    const size_t rowBytes = buffer->GetBytesPerRow();
    std::vector<uint8_t> rows(buffer->GetBaseAddress(), buffer->GetBaseAddress() + rowBytes * static_cast<size_t>(height));
    buffer->UnlockBaseAddress(kPixelBufferLockReadOnly);
    uint8_t* target = static_cast<uint8_t*>(destination);
    // Rows are written packed and in reverse order. At 640 by 480 each takes 2560 bytes and source
    // row 0 lands in row 479, while stepping by rowBytes skips any padding in the source. The
    // destination needs width * height * 4 bytes, here 1228800.
    const size_t packedRow = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(target + packedRow * static_cast<size_t>(height - 1 - y), rows.data() + rowBytes * static_cast<size_t>(y),
                    packedRow);
}

int CameraCaptureRotationForOrientation(int orientation, bool frontFacing)
{
    // Orientations 1 and 2 give the same angle whichever way the camera faces; 3 and 4 swap
    // theirs, so 3 gives 180 for a front camera and 0 otherwise.
    switch (orientation)
    {
    case 1: return 90;
    case 2: return 270;
    case 3: return frontFacing ? 180 : 0;
    case 4: return frontFacing ? 0 : 180;
    default:
        orvex::ui::ReportAssertion("OrvexCameraCaptureVideoRotationDeg",
                                   "false && \"bad orientation returned from OrvexCurrentOrientation()\"");
        return 0;
    }
}

int OrvexCameraCaptureVideoRotationDeg(void* capture)
{
    const CaptureDeviceRef& device = AsController(capture)->_captureDevice;
    return CameraCaptureRotationForOrientation(OrvexCurrentOrientation(),
                                               device && device->GetPosition() == CaptureDevicePosition::kFront);
}

int OrvexCameraCaptureIsFlipped(void* capture)
{
    return IsCVTextureFlipped(AsController(capture)->_cmVideoSampling.cvTextureCacheTexture) ? 1 : 0;
}

namespace
{
// Entries are matched to WebCamCaptureServices by position. The table has static lifetime, so the
// pointer handed over on installing stays valid while the program runs.
const WebCamCaptureServices kCameraCaptureServices = {
    &OrvexCameraCaptureListDevices, &OrvexCameraCaptureCreate, &OrvexCameraCaptureStart,
    &OrvexCameraCapturePause,       &OrvexCameraCaptureStop,   &OrvexCameraCaptureSize,
    &OrvexCameraCaptureReadToMemory, &OrvexCameraCaptureVideoRotationDeg, &OrvexCameraCaptureIsFlipped,
};
}

void OrvexInstallCameraCaptureHooks()
{
    SetWebCamCaptureServices(&kCameraCaptureServices);
}
