#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"

// Camera capture: capture devices with their position, formats and
// frame-rate ranges, the camera authorisation status, device inputs,
// video-data outputs and sessions with presets. A running session's camera
// is a synthetic frame source: 32-bit BGRA frames of the preset's size, made
// on a thread of the session at the device's frame rate and delivered to the
// output's delegate on the main queue. Configuration is main-thread only.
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
extern const char* const kCaptureSessionPreset352x288;
extern const char* const kCaptureSessionPreset640x480;
extern const char* const kCaptureSessionPreset1280x720;
extern const char* const kCaptureSessionPreset1920x1080;
extern const char* const kCaptureSessionPresetHigh;
// The frame size of a preset; false for an unknown name.
bool CaptureSessionPresetSize(const std::string& preset, int& width, int& height);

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
};
typedef std::shared_ptr<CaptureDevice> CaptureDeviceRef;

// The video capture devices in the platform's order; none until set.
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
    // Frames come only in 32-bit BGRA; another format is refused.
    bool SetPixelFormat(uint32_t format);
    uint32_t GetPixelFormat() const { return m_PixelFormat; }
    // Limits the frame rate where the device has no frame-duration properties.
    const MediaTime& GetMinFrameDuration() const { return m_MinFrameDuration; }
    void SetMinFrameDuration(const MediaTime& duration) { m_MinFrameDuration = duration; }

    // The delegate is not owned; frames reach it on the main queue.
    void SetSampleBufferDelegateOnMainQueue(CaptureVideoDataOutputDelegate* delegate) { m_Delegate = delegate; }
    CaptureVideoDataOutputDelegate* GetSampleBufferDelegate() const { return m_Delegate; }

    uint64_t GetDiscardedFrameCount() const { return m_Discarded.load(); }

private:
    friend class CaptureSession;
    bool m_DiscardLate = true;
    uint32_t m_PixelFormat = kPixelFormat32BGRA;
    MediaTime m_MinFrameDuration;
    CaptureVideoDataOutputDelegate* m_Delegate = nullptr;
    std::atomic<uint64_t> m_Discarded{0};
};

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
    void Produce();
    double FrameIntervalSeconds() const;

    std::shared_ptr<CaptureDeviceInput> m_Input;
    std::shared_ptr<CaptureVideoDataOutput> m_Output;
    std::string m_Preset = kCaptureSessionPresetHigh;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_FramePending{false};
    std::atomic<uint64_t> m_Delivered{0};
    std::thread m_Producer;
    std::mutex m_StopMutex;
};
}
