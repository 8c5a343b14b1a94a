#include "Platform/Media/Capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Platform/Net/URLConnection.h"

namespace orvex::media
{
const char* const kCaptureSessionPreset352x288 = "AVCaptureSessionPreset352x288";
const char* const kCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
const char* const kCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
const char* const kCaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";
const char* const kCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";

namespace
{
struct CaptureState
{
    AuthorizationStatus status = AuthorizationStatus::kAuthorized;
    bool answerable = true;
    bool outputsAvailable = true;
    std::vector<CaptureDeviceRef> devices;
};

CaptureState& GetCaptureState()
{
    static CaptureState state;
    return state;
}
}

bool CanQueryCameraAuthorization()
{
    return GetCaptureState().answerable;
}

AuthorizationStatus CameraAuthorizationStatus()
{
    return GetCaptureState().status;
}

void SetCameraAuthorizationStatus(AuthorizationStatus status)
{
    GetCaptureState().status = status;
}

void SetCameraAuthorizationAnswerable(bool answerable)
{
    GetCaptureState().answerable = answerable;
}

FrameRateRange FrameRateRange::Make(double minimumRate, double maximumRate)
{
    FrameRateRange range;
    range.minFrameRate = minimumRate;
    range.maxFrameRate = maximumRate;
    range.minFrameDuration = MediaTimeFromSeconds(1.0 / maximumRate, 1000000);
    range.maxFrameDuration = MediaTimeFromSeconds(1.0 / minimumRate, 1000000);
    return range;
}

bool CaptureSessionPresetSize(const std::string& preset, int& width, int& height)
{
    static const struct
    {
        const char* name;
        int width, height;
    } kPresets[] = {
        {kCaptureSessionPreset352x288, 352, 288},     {kCaptureSessionPreset640x480, 640, 480},
        {kCaptureSessionPreset1280x720, 1280, 720},   {kCaptureSessionPreset1920x1080, 1920, 1080},
        {kCaptureSessionPresetHigh, 1280, 720},
    };
    for (const auto& entry : kPresets)
        if (preset == entry.name)
        {
            width = entry.width;
            height = entry.height;
            return true;
        }
    return false;
}

// ---- devices

CaptureDevice::CaptureDevice(const std::string& localizedName, CaptureDevicePosition position)
    : m_LocalizedName(localizedName), m_Position(position),
      m_SupportedPresets{kCaptureSessionPreset352x288, kCaptureSessionPreset640x480, kCaptureSessionPreset1280x720,
                         kCaptureSessionPreset1920x1080}
{
}

const CaptureDeviceFormat* CaptureDevice::GetActiveFormat() const
{
    if (m_ActiveFormat < 0 || m_ActiveFormat >= static_cast<int>(m_Formats.size()))
        return nullptr;
    return &m_Formats[static_cast<size_t>(m_ActiveFormat)];
}

bool CaptureDevice::SupportsPreset(const std::string& preset) const
{
    return preset == kCaptureSessionPresetHigh ||
           std::find(m_SupportedPresets.begin(), m_SupportedPresets.end(), preset) != m_SupportedPresets.end();
}

bool CaptureDevice::LockForConfiguration()
{
    if (!m_Lockable || m_Locked)
        return false;
    m_Locked = true;
    return true;
}

void CaptureDevice::UnlockForConfiguration()
{
    m_Locked = false;
}

bool CaptureDevice::SetActiveMinFrameDuration(const MediaTime& duration)
{
    if (!m_Locked || !m_HasFrameDurationProperties)
        return false;
    m_ActiveMinFrameDuration = duration;
    return true;
}

bool CaptureDevice::SetActiveMaxFrameDuration(const MediaTime& duration)
{
    if (!m_Locked || !m_HasFrameDurationProperties)
        return false;
    m_ActiveMaxFrameDuration = duration;
    return true;
}

const std::vector<CaptureDeviceRef>& VideoCaptureDevices()
{
    return GetCaptureState().devices;
}

void SetVideoCaptureDevices(const std::vector<CaptureDeviceRef>& devices)
{
    GetCaptureState().devices = devices;
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::Create(const CaptureDeviceRef& device)
{
    if (!device || device->InputFails())
        return nullptr;
    return std::make_shared<CaptureDeviceInput>(device);
}

// ---- outputs

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::Create()
{
    if (!GetCaptureState().outputsAvailable)
        return nullptr;
    return std::make_shared<CaptureVideoDataOutput>();
}

void CaptureVideoDataOutput::SetAvailableForTesting(bool available)
{
    GetCaptureState().outputsAvailable = available;
}

bool CaptureVideoDataOutput::SetPixelFormat(uint32_t format)
{
    if (format != kPixelFormat32BGRA)
        return false;
    m_PixelFormat = format;
    return true;
}

// ---- sessions

std::shared_ptr<CaptureSession> CaptureSession::Create()
{
    return std::make_shared<CaptureSession>();
}

CaptureSession::~CaptureSession()
{
    StopRunning();
}

bool CaptureSession::CanAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const
{
    return input && !m_Input;
}

bool CaptureSession::AddInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    if (!CanAddInput(input))
        return false;
    m_Input = input;
    return true;
}

void CaptureSession::RemoveInput(const std::shared_ptr<CaptureDeviceInput>& input)
{
    if (m_Input == input)
        m_Input.reset();
}

bool CaptureSession::CanAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const
{
    return output && !m_Output;
}

bool CaptureSession::AddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output)
{
    if (!CanAddOutput(output))
        return false;
    m_Output = output;
    return true;
}

void CaptureSession::RemoveOutput(const std::shared_ptr<CaptureVideoDataOutput>& output)
{
    if (m_Output == output)
        m_Output.reset();
}

bool CaptureSession::CanSetSessionPreset(const std::string& preset) const
{
    int width = 0, height = 0;
    if (!CaptureSessionPresetSize(preset, width, height))
        return false;
    return preset == kCaptureSessionPresetHigh || (m_Input && m_Input->GetDevice()->SupportsPreset(preset));
}

bool CaptureSession::SetSessionPreset(const std::string& preset)
{
    if (!CanSetSessionPreset(preset))
        return false;
    m_Preset = preset;
    return true;
}

double CaptureSession::FrameIntervalSeconds() const
{
    double interval = 1.0 / 30.0;
    if (m_Input && m_Input->GetDevice()->GetActiveMinFrameDuration().IsValid())
        interval = m_Input->GetDevice()->GetActiveMinFrameDuration().Seconds();
    else if (m_Output && m_Output->GetMinFrameDuration().IsValid())
        interval = m_Output->GetMinFrameDuration().Seconds();
    return std::clamp(interval, 0.001, 1.0);
}

void CaptureSession::StartRunning()
{
    std::lock_guard<std::mutex> lock(m_StopMutex);
    if (m_Running.load() || !m_Input || !m_Output)
        return;
    m_Running.store(true);
    m_Producer = std::thread([this] { Produce(); });
}

void CaptureSession::StopRunning()
{
    std::lock_guard<std::mutex> lock(m_StopMutex);
    m_Running.store(false);
    if (m_Producer.joinable())
        m_Producer.join();
}

// The synthetic camera: frame n of w x h has blue = x, green = y and red = n
// (each modulo 256) in every pixel, so tests can tell frames and rows apart.
void CaptureSession::Produce()
{
    int width = 0, height = 0;
    if (!CaptureSessionPresetSize(m_Preset, width, height))
        return;
    const auto interval = std::chrono::duration<double>(FrameIntervalSeconds());
    std::shared_ptr<CaptureVideoDataOutput> output = m_Output;
    std::weak_ptr<CaptureSession> weakSession = weak_from_this();
    const auto start = std::chrono::steady_clock::now();
    uint64_t frame = 0;
    while (m_Running.load())
    {
        std::this_thread::sleep_until(start + interval * static_cast<double>(frame + 1));
        if (!m_Running.load())
            break;
        const uint64_t index = frame++;
        if (output->GetAlwaysDiscardsLateVideoFrames() && m_FramePending.load())
        {
            output->m_Discarded.fetch_add(1);
            continue;
        }
        PixelBufferRef buffer = MakePixelBuffer(width, height);
        if (!buffer)
            continue;
        buffer->LockBaseAddress(0);
        for (int y = 0; y < height; ++y)
        {
            uint8_t* row = buffer->GetBaseAddress() + buffer->GetBytesPerRow() * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x)
            {
                row[x * 4 + 0] = static_cast<uint8_t>(x);
                row[x * 4 + 1] = static_cast<uint8_t>(y);
                row[x * 4 + 2] = static_cast<uint8_t>(index);
                row[x * 4 + 3] = 255;
            }
        }
        buffer->UnlockBaseAddress(0);
        auto sample = std::make_shared<SampleBuffer>();
        sample->imageBuffer = std::move(buffer);
        sample->presentationTime = MediaTimeFromSeconds(interval.count() * static_cast<double>(index), 1000000);

        m_FramePending.store(true);
        orvex::net::DispatchAsyncMain([weakSession, output, sample] {
            std::shared_ptr<CaptureSession> session = weakSession.lock();
            if (!session)
                return;
            session->m_FramePending.store(false);
            if (!session->IsRunning() || session->m_Output != output)
                return;
            if (CaptureVideoDataOutputDelegate* delegate = output->GetSampleBufferDelegate())
            {
                session->m_Delivered.fetch_add(1);
                delegate->CaptureOutputDidOutputSampleBuffer(*output, sample);
            }
        });
    }
}
}
