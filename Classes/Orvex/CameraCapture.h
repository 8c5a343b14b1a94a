#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Classes/Orvex/CMVideoSampling.h"
#include "Platform/Media/Capture.h"

// The platform side of web-cam textures: one capture session for one camera,
// a preset chosen from the requested width and a frame-rate range from the
// requested rate, and every frame turned into a texture on the main thread
// and handed to the web-cam texture's frame callback. Main thread only.
class CameraCaptureController : public orvex::media::CaptureVideoDataOutputDelegate
{
public:
    ~CameraCaptureController() override;

    // YES when the capture is configured (not yet running).
    bool InitCapture(const orvex::media::CaptureDeviceRef& device, int width, int height, float fps);
    void Start();
    void Pause();
    // Stops the session and drops device, input, output, session and sampling.
    void Stop();

    // The preset closest to the width the session accepts (ties keep the
    // smaller); "high" after reporting "Cannot pick capture preset".
    std::string PickPresetFromWidth(int width, int height) const;
    // The active format's range nearest the rate (the first on ties); null
    // without an active format, and after reporting "Cannot pick frame rate
    // range" when the format lists none.
    const orvex::media::FrameRateRange* PickFrameRateRange(float fps) const;

    void CaptureOutputDidOutputSampleBuffer(orvex::media::CaptureVideoDataOutput& output,
                                            const orvex::media::SampleBufferRef& sample) override;

    const orvex::media::CaptureDeviceRef& captureDevice() const { return _captureDevice; }
    const std::shared_ptr<orvex::media::CaptureSession>& captureSession() const { return _captureSession; }
    const std::shared_ptr<orvex::media::CaptureDeviceInput>& captureInput() const { return _captureInput; }
    const std::shared_ptr<orvex::media::CaptureVideoDataOutput>& captureOutput() const { return _captureOutput; }

    orvex::media::CaptureDeviceRef _captureDevice;
    std::shared_ptr<orvex::media::CaptureSession> _captureSession;
    std::shared_ptr<orvex::media::CaptureDeviceInput> _captureInput;
    std::shared_ptr<orvex::media::CaptureVideoDataOutput> _captureOutput;
    CMVideoSampling _cmVideoSampling;
    void* _userData = nullptr;  // the web-cam texture's capture record, not owned
    uint64_t _width = 0;
    uint64_t _height = 0;
};

// ---- the flat interface the engine calls (main thread)
typedef void (*OrvexCameraCaptureAddDevice)(void* list, const char* name, int frontFacing);
void OrvexCameraCaptureListDevices(void* list, OrvexCameraCaptureAddDevice add);
// The controller (owned by the caller until OrvexCameraCaptureStop), or null
// when the camera is refused, has no input or no output, or the index is out
// of range.
void* OrvexCameraCaptureCreate(int deviceIndex, int width, int height, int fps, void* userData);
void OrvexCameraCaptureStart(void* capture);
void OrvexCameraCapturePause(void* capture);
void OrvexCameraCaptureStop(void* capture);
void OrvexCameraCaptureSize(void* capture, int* width, int* height);
// The last frame as 32-bit pixels, rows bottom-up and tightly packed; the size
// must be the frame's (anything else is reported and nothing is copied).
void OrvexCameraCaptureReadToMemory(void* capture, void* destination, int width, int height);
int OrvexCameraCaptureVideoRotationDeg(void* capture);
// The picture's rotation for a content orientation (1-4) and camera facing;
// another orientation is reported and answers 0.
int CameraCaptureRotationForOrientation(int orientation, bool frontFacing);
int OrvexCameraCaptureIsFlipped(void* capture);
// Puts the functions above in place for the engine's web-cam textures (the
// shell does it as the engine starts).
void OrvexInstallCameraCaptureHooks();
