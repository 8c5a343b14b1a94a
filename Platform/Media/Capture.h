#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

// Camera capture: capture devices with their position, formats and
// frame-rate ranges, torch, focus, exposure and white-balance modes, the
// camera authorisation status, device inputs, video-data outputs and sessions
// with presets. A running session's camera makes its frames on a thread of
// the session at the device's frame rate and delivers them to the output's
// delegate on the main queue or on the output's own serial queue; a frame
// made while the previous one is still queued is dropped when the output
// discards late frames. A bi-planar 4:2:0 ('420v') output gets the device's
// frame source: a moving pattern of the preset's size by default, frames a
// test injects, or the frames of a folder. A BGRA output gets the frames of
// the device's source in colour when it was given one, else a synthetic
// pattern: blue = x, green = y, red = the frame number (the held one of a
// held camera). Under a
// fixed-step main loop the frames keep the loop's clock and none is dropped
// for lateness while the one before is delivered within a second, so that
// runs repeat. Configuration is
// one thread's at a time (the main thread's, or the kit's camera layer's).
namespace orvex::foundation
{
class OperationQueue;
}

namespace orvex::media
{
enum class CaptureDevicePosition
{
    kUnspecified = 0,
    kBack = 1,
    kFront = 2,
};

enum class AuthorizationStatus
{
    kNotDetermined = 0,
    kRestricted = 1,
    kDenied = 2,
    kAuthorized = 3,
};

// The video authorisation status; the platform cannot answer the question on
// old systems, which tests model with SetCameraAuthorizationAnswerable(false).
bool CanQueryCameraAuthorization();
AuthorizationStatus CameraAuthorizationStatus();
void SetCameraAuthorizationStatus(AuthorizationStatus status);
void SetCameraAuthorizationAnswerable(bool answerable);

// The asynchronous camera-access request: the user's answer comes on a
// thread of its own, once per request. Old systems do not offer it, which
// tests model with SetCameraAccessRequestOffered(false).
bool CanRequestCameraAccess();
void SetCameraAccessRequestOffered(bool offered);
// How the stand-in's user answers a request: granting or refusing at once,
// or holding it until AnswerCameraAccessRequest.
enum class CameraAccessReply
{
    kGrant,
    kRefuse,
    kHold,
};
void SetCameraAccessReply(CameraAccessReply reply);
// The handler runs on another thread with whether access was granted. A
// request made while one is held replaces it (the earlier one is refused).
// Not to be called from inside a handler.
void RequestCameraAccess(std::function<void(bool granted)> handler);
// Answers the held request from a new thread; false when none is held.
bool AnswerCameraAccessRequest(bool granted);
// Waits until every answer given so far has been delivered.
void WaitForCameraAccessAnswers();

struct FrameRateRange
{
    double minFrameRate = 0;
    double maxFrameRate = 0;
    // 1 / maxFrameRate and 1 / minFrameRate.
    MediaTime minFrameDuration;
    MediaTime maxFrameDuration;

    static FrameRateRange Make(double minimumRate, double maximumRate);
};

struct CaptureDeviceFormat
{
    std::vector<FrameRateRange> videoSupportedFrameRateRanges;
};

// Session presets by the picture's size; "high" is the device's best.
extern const char* const kCaptureSessionPresetLow;     // 192 x 144
extern const char* const kCaptureSessionPresetMedium;  // 480 x 360
extern const char* const kCaptureSessionPreset352x288;
extern const char* const kCaptureSessionPreset640x480;
extern const char* const kCaptureSessionPreset1280x720;
extern const char* const kCaptureSessionPreset1920x1080;
extern const char* const kCaptureSessionPresetHigh;
// The frame size of a preset; false for an unknown name.
bool CaptureSessionPresetSize(const std::string& preset, int& width, int& height);

// The bi-planar frames of a device's camera. NextFrame is called on the
// session's thread, once per frame interval, with the frame number and the
// preset's size; null delivers nothing this time.
class CaptureFrameSource
{
public:
    virtual ~CaptureFrameSource() = default;
    virtual PixelBufferRef NextFrame(uint64_t index, int width, int height) = 0;
    // The interval the source keeps (a recording's frame rate); 0: the device's.
    virtual double FrameIntervalSeconds() const { return 0; }
};
typedef std::shared_ptr<CaptureFrameSource> CaptureFrameSourceRef;

// A bi-planar frame with zeroed padding: luma rows of lumaBytesPerRow bytes
// (at least width) and chroma rows of chromaBytesPerRow bytes (at least the
// width rounded down to pairs); null for a size the platform refuses (not
// positive, odd or above 16384).
PixelBufferRef MakeBiPlanarPixelBuffer(int width, int height, size_t lumaBytesPerRow = 0,
                                       size_t chromaBytesPerRow = 0);

// The default source: luma (x + y + 2n) mod 256, Cb (x/2 + n) mod 256 and
// Cr (y/2 + 3n) mod 256 in frame n.
CaptureFrameSourceRef MakePatternFrameSource();

// Frames handed in by code, delivered once each in the order given (any
// thread may push); nothing while none waits.
class InjectedFrameSource : public CaptureFrameSource
{
public:
    void Push(const PixelBufferRef& frame);
    size_t PendingCount();
    PixelBufferRef NextFrame(uint64_t index, int width, int height) override;

private:
    std::mutex m_Mutex;
    std::vector<PixelBufferRef> m_Frames;
};

// The frames of a folder, again and again: a kit recording (a "MetaInfo.xml"
// whose Frame elements name NV21 PGM files, delivered at its CaptureInfo
// frame rate and turned into bi-planar frames with Cb first), else every
// ".pgm" and ".png" file in name order (grey PGM, NV21 PGM, PNG in colour or
// grey). The description is read through the guarded
// XML loader; only names of regular files right in the folder are frames
// (".", "..", folders, links and FIFOs are not). A colour picture keeps its
// colour (video-range BT.601, as the camera's '420v' frames). Frames are cut
// to even sizes; a file that cannot be read (gone since, say) is skipped, and
// one that does not decode is also refused on the guarded road
// (Platform/RegularFiles.h), which says so. Null when the folder holds no frame.
CaptureFrameSourceRef MakeFolderFrameSource(const std::string& folder);

// Torch, focus, exposure and white-balance modes in the platform's numbering.
enum class TorchMode
{
    kOff = 0,
    kOn = 1,
    kAuto = 2,
};
enum class FocusMode
{
    kLocked = 0,
    kAutoFocus = 1,
    kContinuousAutoFocus = 2,
};
enum class ExposureMode
{
    kLocked = 0,
    kAutoExpose = 1,
    kContinuousAutoExposure = 2,
    kCustom = 3,
};
enum class WhiteBalanceMode
{
    kLocked = 0,
    kAutoWhiteBalance = 1,
    kContinuousAutoWhiteBalance = 2,
};

// One mode setting of a device: the mode in force and which modes the
// device supports (all but the last kind, custom exposure, by default).
struct CaptureModeSetting
{
    int mode = 1;
    bool supported[4] = {true, true, true, false};
    bool Supports(int value) const { return value >= 0 && value < 4 && supported[value]; }
};

// The lens model a device's frames are taken with, at a frame size in
// pixels: focal lengths and principal point in pixels, and four distortion
// coefficients (radial k1, k2, tangential p1, p2).
struct CaptureCalibration
{
    int width = 0, height = 0;
    double focalX = 0, focalY = 0, centreX = 0, centreY = 0;
    double distortion[4] = {0, 0, 0, 0};
};

class CaptureDevice
{
public:
    CaptureDevice(const std::string& localizedName, CaptureDevicePosition position);

    const std::string& GetLocalizedName() const { return m_LocalizedName; }
    CaptureDevicePosition GetPosition() const { return m_Position; }

    // Formats and the active one (-1: none, a system without formats).
    std::vector<CaptureDeviceFormat>& GetFormats() { return m_Formats; }
    const CaptureDeviceFormat* GetActiveFormat() const;
    void SetActiveFormatIndex(int index) { m_ActiveFormat = index; }

    // The presets the device can deliver ("high" always); all by default.
    void SetSupportedPresets(const std::vector<std::string>& presets) { m_SupportedPresets = presets; }
    bool SupportsPreset(const std::string& preset) const;

    // False while another client holds the device (SetLockable(false)).
    bool LockForConfiguration();
    void UnlockForConfiguration();
    bool IsLockedForConfiguration() const { return m_Locked; }
    void SetLockable(bool lockable) { m_Lockable = lockable; }

    // Old systems lack the active frame-duration properties.
    bool HasActiveFrameDurationProperties() const { return m_HasFrameDurationProperties; }
    const MediaTime& GetActiveMinFrameDuration() const { return m_ActiveMinFrameDuration; }
    const MediaTime& GetActiveMaxFrameDuration() const { return m_ActiveMaxFrameDuration; }
    // Only while locked for configuration; false otherwise.
    bool SetActiveMinFrameDuration(const MediaTime& duration);
    bool SetActiveMaxFrameDuration(const MediaTime& duration);

    // A device whose input cannot be opened (tests).
    void SetInputFails(bool fails) { m_InputFails = fails; }
    bool InputFails() const { return m_InputFails; }

    // Modes. A setter works only while the device is locked for configuration
    // and for a supported mode (false otherwise, nothing changes); the
    // support switches are the device's (tests set them).
    bool HasTorch() const { return m_HasTorch; }
    void SetHasTorch(bool has) { m_HasTorch = has; }
    bool IsTorchModeSupported(TorchMode mode) const { return m_HasTorch && m_Torch.Supports(static_cast<int>(mode)); }
    TorchMode GetTorchMode() const { return static_cast<TorchMode>(m_Torch.mode); }
    bool SetTorchMode(TorchMode mode);
    bool IsFocusModeSupported(FocusMode mode) const { return m_Focus.Supports(static_cast<int>(mode)); }
    FocusMode GetFocusMode() const { return static_cast<FocusMode>(m_Focus.mode); }
    bool SetFocusMode(FocusMode mode);
    bool IsExposureModeSupported(ExposureMode mode) const { return m_Exposure.Supports(static_cast<int>(mode)); }
    ExposureMode GetExposureMode() const { return static_cast<ExposureMode>(m_Exposure.mode); }
    bool SetExposureMode(ExposureMode mode);
    bool IsWhiteBalanceModeSupported(WhiteBalanceMode mode) const
    {
        return m_WhiteBalance.Supports(static_cast<int>(mode));
    }
    WhiteBalanceMode GetWhiteBalanceMode() const { return static_cast<WhiteBalanceMode>(m_WhiteBalance.mode); }
    bool SetWhiteBalanceMode(WhiteBalanceMode mode);
    // The support switches and the modes in force, for tests.
    CaptureModeSetting& TorchSetting() { return m_Torch; }
    CaptureModeSetting& FocusSetting() { return m_Focus; }
    CaptureModeSetting& ExposureSetting() { return m_Exposure; }
    CaptureModeSetting& WhiteBalanceSetting() { return m_WhiteBalance; }

    bool IsFocusPointOfInterestSupported() const { return m_FocusPointSupported; }
    void SetFocusPointOfInterestSupported(bool supported) { m_FocusPointSupported = supported; }
    // (0, 0) top left to (1, 1) bottom right; only while locked and supported.
    bool SetFocusPointOfInterest(double x, double y);
    double GetFocusPointOfInterestX() const { return m_FocusPoint[0]; }
    double GetFocusPointOfInterestY() const { return m_FocusPoint[1]; }
    // True while the lens moves (tests set it).
    bool IsAdjustingFocus() const { return m_AdjustingFocus.load(); }
    void SetAdjustingFocus(bool adjusting) { m_AdjustingFocus.store(adjusting); }

    // What a session's output on this device delivers, a BGRA one turned
    // into colour (4:2:0: the pattern when none is set; BGRA: the synthetic
    // pattern). Set before the session runs.
    void SetFrameSource(const CaptureFrameSourceRef& source) { m_FrameSource = source; }
    const CaptureFrameSourceRef& GetFrameSource() const { return m_FrameSource; }
    // The device's lens model, a setting of each device: the one set (its
    // width and height positive) scaled to the frame size asked for, else
    // the synthetic camera's own, a pinhole with both focal lengths 15/16 of
    // the width, the principal point at the centre and no distortion. Any
    // thread.
    void SetCalibration(const CaptureCalibration& calibration);
    CaptureCalibration GetCalibration(int width, int height) const;
    // Whether the system reports the lens model at all (a phone without
    // intrinsics delivery does not): true unless set otherwise (tests).
    // GetCalibration answers either way. Any thread.
    void SetCalibrationReported(bool reported) { m_CalibrationReported.store(reported); }
    bool IsCalibrationReported() const { return m_CalibrationReported.load(); }
    // A camera held on one frame (a demo's picture that must not change,
    // tests): every frame it makes carries this number in place of its own;
    // negative (the default) lets go. Any thread.
    void SetHeldFrameNumber(int64_t number) { m_HeldFrameNumber.store(number); }
    int64_t GetHeldFrameNumber() const { return m_HeldFrameNumber.load(); }

private:
    std::string m_LocalizedName;
    CaptureDevicePosition m_Position;
    std::vector<CaptureDeviceFormat> m_Formats;
    int m_ActiveFormat = -1;
    std::vector<std::string> m_SupportedPresets;
    bool m_Lockable = true;
    bool m_Locked = false;
    bool m_HasFrameDurationProperties = true;
    bool m_InputFails = false;
    MediaTime m_ActiveMinFrameDuration;
    MediaTime m_ActiveMaxFrameDuration;
    bool m_HasTorch = false;
    CaptureModeSetting m_Torch;
    CaptureModeSetting m_Focus;
    CaptureModeSetting m_Exposure;
    CaptureModeSetting m_WhiteBalance;
    bool m_FocusPointSupported = true;
    double m_FocusPoint[2] = {0.5, 0.5};
    std::atomic<bool> m_AdjustingFocus{false};
    CaptureFrameSourceRef m_FrameSource;
    std::atomic<int64_t> m_HeldFrameNumber{-1};
    std::atomic<bool> m_CalibrationReported{true};
    mutable std::mutex m_CalibrationMutex;  // a leaf
    CaptureCalibration m_Calibration;       // width 0: none set
};
typedef std::shared_ptr<CaptureDevice> CaptureDeviceRef;

// The video capture devices in the platform's order: the list set, else the
// device settings' back camera ("Back Camera", its frames from the settings'
// folder, its calibration theirs), else none. Setting an empty list gives the
// settings' camera back.
const std::vector<CaptureDeviceRef>& VideoCaptureDevices();
void SetVideoCaptureDevices(const std::vector<CaptureDeviceRef>& devices);

class CaptureDeviceInput
{
public:
    // Null when the device cannot be opened.
    static std::shared_ptr<CaptureDeviceInput> Create(const CaptureDeviceRef& device);
    const CaptureDeviceRef& GetDevice() const { return m_Device; }
    explicit CaptureDeviceInput(const CaptureDeviceRef& device) : m_Device(device) {}

private:
    CaptureDeviceRef m_Device;
};

class CaptureVideoDataOutput;
class CaptureVideoDataOutputDelegate
{
public:
    virtual ~CaptureVideoDataOutputDelegate() = default;
    virtual void CaptureOutputDidOutputSampleBuffer(CaptureVideoDataOutput& output, const SampleBufferRef& sample) = 0;
};

class CaptureVideoDataOutput
{
public:
    // Null while tests make outputs unavailable.
    static std::shared_ptr<CaptureVideoDataOutput> Create();
    static void SetAvailableForTesting(bool available);

    // A frame made while the previous one is still queued is dropped.
    bool GetAlwaysDiscardsLateVideoFrames() const { return m_DiscardLate; }
    void SetAlwaysDiscardsLateVideoFrames(bool discard) { m_DiscardLate = discard; }
    // Frames come in 32-bit BGRA or bi-planar 4:2:0 ('420v'); another format
    // is refused.
    bool SetPixelFormat(uint32_t format);
    uint32_t GetPixelFormat() const { return m_PixelFormat.load(); }
    // Limits the frame rate where the device has no frame-duration properties.
    const MediaTime& GetMinFrameDuration() const { return m_MinFrameDuration; }
    void SetMinFrameDuration(const MediaTime& duration) { m_MinFrameDuration = duration; }

    // The delegate is not owned; frames reach it on the main queue.
    void SetSampleBufferDelegateOnMainQueue(CaptureVideoDataOutputDelegate* delegate)
    {
        SetSampleBufferDelegate(delegate, nullptr);
    }
    // Frames reach the delegate on the serial queue (null: the main queue).
    // Neither is owned: both must outlive the session's running, and the
    // queue's destruction drops the frames still queued on it.
    void SetSampleBufferDelegate(CaptureVideoDataOutputDelegate* delegate, foundation::OperationQueue* queue);
    CaptureVideoDataOutputDelegate* GetSampleBufferDelegate() const { return m_Delegate.load(); }

    uint64_t GetDiscardedFrameCount() const { return m_Discarded.load(); }

private:
    friend class CaptureSession;
    bool m_DiscardLate = true;
    std::atomic<uint32_t> m_PixelFormat{kPixelFormat32BGRA};
    MediaTime m_MinFrameDuration;
    std::atomic<CaptureVideoDataOutputDelegate*> m_Delegate{nullptr};
    std::atomic<foundation::OperationQueue*> m_Queue{nullptr};
    std::atomic<uint64_t> m_Discarded{0};
};

// Under a fixed-step main loop: waits (at most the seconds) until every
// running session that delivers on a queue of its own has handed on (or
// dropped) each frame the loop's clock has made due, so that a frame of the
// loop sees the camera's frame of its time. False when the time ran out.
// Main thread.
bool WaitForLockStepFrames(double seconds);

class CaptureSession : public std::enable_shared_from_this<CaptureSession>
{
public:
    static std::shared_ptr<CaptureSession> Create();
    ~CaptureSession();

    // One input and one output.
    bool CanAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool AddInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void RemoveInput(const std::shared_ptr<CaptureDeviceInput>& input);
    bool CanAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const;
    bool AddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output);
    void RemoveOutput(const std::shared_ptr<CaptureVideoDataOutput>& output);

    // Known presets the input's device supports ("high" without an input).
    bool CanSetSessionPreset(const std::string& preset) const;
    bool SetSessionPreset(const std::string& preset);
    const std::string& GetSessionPreset() const { return m_Preset; }

    void StartRunning();
    void StopRunning();
    bool IsRunning() const { return m_Running.load(); }

    CaptureSession() = default;

private:
    // loopStart: the main loop's clock when the session started.
    void Produce(double loopStart);
    friend bool WaitForLockStepFrames(double seconds);
    double FrameIntervalSeconds() const;

    std::shared_ptr<CaptureDeviceInput> m_Input;
    std::shared_ptr<CaptureVideoDataOutput> m_Output;
    std::string m_Preset = kCaptureSessionPresetHigh;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_FramePending{false};
    std::atomic<uint64_t> m_Delivered{0};
    // Lock-stepped sessions: the loop's clock at the start, the producer's
    // interval (0 until it starts, negative when it makes no frames), and the
    // frames made and handed on (or dropped) so far.
    std::atomic<double> m_LoopStart{0};
    std::atomic<double> m_Interval{0};
    std::atomic<uint64_t> m_FramesSettled{0};
    std::thread m_Producer;
    std::mutex m_StopMutex;
};
}
