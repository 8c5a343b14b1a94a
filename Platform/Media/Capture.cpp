#include "Platform/Media/Capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "Platform/Net/URLConnection.h"
#include "Platform/RegularFiles.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/Services/OperationQueue.h"
#include "Platform/Services/PortableImage.h"
#include "Platform/Services/UIKit.h"
#include "Platform/Xml/GuardedXml.h"

namespace orvex::media
{
const char* const kCaptureSessionPresetLow = "AVCaptureSessionPresetLow";
const char* const kCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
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
    // A list set by code stands; else the device settings' camera is listed
    // (settingsKey: what it was made from; empty: nothing made yet).
    bool devicesFromCode = false;
    std::string settingsKey;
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

namespace
{
// Lock order: the access lock is a leaf; handlers run on their own threads,
// outside it.
struct CameraAccessState
{
    std::mutex lock;
    bool offered = true;
    CameraAccessReply reply = CameraAccessReply::kGrant;
    std::function<void(bool)> held;
    std::vector<std::thread> answers;  // joined by the waiter or the next request
};

CameraAccessState& GetCameraAccessState()
{
    // Never destroyed: an answer thread may still run at process exit.
    static CameraAccessState* state = new CameraAccessState();
    return *state;
}

// Under the lock.
void StartAnswer(CameraAccessState& state, std::function<void(bool)> handler, bool granted)
{
    state.answers.emplace_back([handler = std::move(handler), granted] { handler(granted); });
}

void JoinAnswers(CameraAccessState& state)
{
    std::vector<std::thread> answers;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        answers.swap(state.answers);
    }
    for (std::thread& answer : answers)
        answer.join();
}
}

bool CanRequestCameraAccess()
{
    CameraAccessState& state = GetCameraAccessState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.offered;
}

void SetCameraAccessRequestOffered(bool offered)
{
    CameraAccessState& state = GetCameraAccessState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.offered = offered;
}

void SetCameraAccessReply(CameraAccessReply reply)
{
    CameraAccessState& state = GetCameraAccessState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.reply = reply;
}

void RequestCameraAccess(std::function<void(bool granted)> handler)
{
    CameraAccessState& state = GetCameraAccessState();
    JoinAnswers(state);
    if (!handler)
        return;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.held)
        StartAnswer(state, std::exchange(state.held, nullptr), false);
    if (state.reply == CameraAccessReply::kHold)
        state.held = std::move(handler);
    else
        StartAnswer(state, std::move(handler), state.reply == CameraAccessReply::kGrant);
}

bool AnswerCameraAccessRequest(bool granted)
{
    CameraAccessState& state = GetCameraAccessState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.held)
        return false;
    StartAnswer(state, std::exchange(state.held, nullptr), granted);
    return true;
}

void WaitForCameraAccessAnswers()
{
    JoinAnswers(GetCameraAccessState());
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
        {kCaptureSessionPresetLow, 192, 144},         {kCaptureSessionPresetMedium, 480, 360},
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
      m_SupportedPresets{kCaptureSessionPresetLow,       kCaptureSessionPresetMedium,
                         kCaptureSessionPreset352x288,   kCaptureSessionPreset640x480,
                         kCaptureSessionPreset1280x720,  kCaptureSessionPreset1920x1080}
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

namespace
{
bool SetModeWhileLocked(bool locked, CaptureModeSetting& setting, int mode)
{
    if (!locked || !setting.Supports(mode))
        return false;
    setting.mode = mode;
    return true;
}
}

bool CaptureDevice::SetTorchMode(TorchMode mode)
{
    return m_HasTorch && SetModeWhileLocked(m_Locked, m_Torch, static_cast<int>(mode));
}

bool CaptureDevice::SetFocusMode(FocusMode mode)
{
    return SetModeWhileLocked(m_Locked, m_Focus, static_cast<int>(mode));
}

bool CaptureDevice::SetExposureMode(ExposureMode mode)
{
    return SetModeWhileLocked(m_Locked, m_Exposure, static_cast<int>(mode));
}

bool CaptureDevice::SetWhiteBalanceMode(WhiteBalanceMode mode)
{
    return SetModeWhileLocked(m_Locked, m_WhiteBalance, static_cast<int>(mode));
}

bool CaptureDevice::SetFocusPointOfInterest(double x, double y)
{
    if (!m_Locked || !m_FocusPointSupported)
        return false;
    m_FocusPoint[0] = x;
    m_FocusPoint[1] = y;
    return true;
}

void CaptureDevice::SetCalibration(const CaptureCalibration& calibration)
{
    std::lock_guard<std::mutex> guard(m_CalibrationMutex);
    m_Calibration = calibration;
}

CaptureCalibration CaptureDevice::GetCalibration(int width, int height) const
{
    CaptureCalibration set;
    {
        std::lock_guard<std::mutex> guard(m_CalibrationMutex);
        set = m_Calibration;
    }
    if (set.width <= 0 || set.height <= 0)
    {
        // The synthetic frames' pinhole: about 56 degrees across.
        set = CaptureCalibration();
        set.width = width;
        set.height = height;
        set.focalX = set.focalY = width * 15.0 / 16.0;
        set.centreX = width / 2.0;
        set.centreY = height / 2.0;
        return set;
    }
    const double sx = static_cast<double>(width) / set.width, sy = static_cast<double>(height) / set.height;
    set.focalX *= sx;
    set.focalY *= sy;
    set.centreX *= sx;
    set.centreY *= sy;
    set.width = width;
    set.height = height;
    return set;
}

// ---- frame sources

PixelBufferRef MakeBiPlanarPixelBuffer(int width, int height, size_t lumaBytesPerRow, size_t chromaBytesPerRow)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || (width % 2) != 0 || (height % 2) != 0)
        return nullptr;
    return std::make_shared<PixelBuffer>(width, height, lumaBytesPerRow, chromaBytesPerRow);
}

namespace
{
class PatternFrameSource final : public CaptureFrameSource
{
public:
    PixelBufferRef NextFrame(uint64_t index, int width, int height) override
    {
        PixelBufferRef frame = MakeBiPlanarPixelBuffer(width, height);
        if (!frame)
            return nullptr;
        const unsigned n = static_cast<unsigned>(index);
        for (int y = 0; y < height; ++y)
        {
            uint8_t* row = frame->GetBaseAddressOfPlane(0) + frame->GetBytesPerRowOfPlane(0) * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x)
                row[x] = static_cast<uint8_t>(static_cast<unsigned>(x + y) + 2 * n);
        }
        for (int y = 0; y < height / 2; ++y)
        {
            uint8_t* row = frame->GetBaseAddressOfPlane(1) + frame->GetBytesPerRowOfPlane(1) * static_cast<size_t>(y);
            for (int x = 0; x < width / 2; ++x)
            {
                row[2 * x] = static_cast<uint8_t>(static_cast<unsigned>(x) + n);
                row[2 * x + 1] = static_cast<uint8_t>(static_cast<unsigned>(y) + 3 * n);
            }
        }
        return frame;
    }
};

// The largest frame file a folder source reads: a 16384 x 16384 NV21 PGM
// and its header.
constexpr uint64_t kMaxFrameFileBytes = uint64_t(16384) * 16384 * 3 / 2 + 4096;

// A kit PGM (grey, or NV21 by its "# NV21" mark) of at most 16384 pixels a
// side, through the kit's one portable-image reader; false for anything else
// or a file shorter than its header says.
bool ReadPgm(const std::vector<uint8_t>& bytes, int& width, int& height, bool& nv21, std::vector<uint8_t>& pixels)
{
    ui::PortableMemorySource source(bytes.data(), bytes.size());
    ui::PortableHeader header;
    if (!ui::ReadPortableHeader(source, ui::PortableKind::kGreyMap, header) || header.width > 16384 ||
        header.height > 16384 || !ui::PortablePixelsCanFollow(source, header))
        return false;
    pixels.resize(static_cast<size_t>(header.size));
    if (!ui::ReadPortablePixels(source, header, pixels.data()))
        return false;
    width = header.width;
    height = header.height;
    nv21 = header.nv21;
    return true;
}

// A colour picture as the camera's '420v' frame (cut to even sizes): video
// range BT.601, as the kit's background shader turns it back, each chroma
// pair the mean of its 2 x 2 block.
PixelBufferRef ColourFrame(const ui::DecodedImage& image, size_t channels)
{
    const int width = image.width & ~1, height = image.height & ~1;
    PixelBufferRef frame = MakeBiPlanarPixelBuffer(width, height);
    if (!frame)
        return nullptr;
    const auto pixel = [&](int x, int y) {
        return image.data.data() + image.bytesPerRow * static_cast<size_t>(y) + channels * static_cast<size_t>(x);
    };
    for (int y = 0; y < height; ++y)
    {
        uint8_t* luma = frame->GetBaseAddressOfPlane(0) + frame->GetBytesPerRowOfPlane(0) * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* p = pixel(x, y);
            luma[x] = static_cast<uint8_t>(16 + ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8));
        }
    }
    for (int y = 0; y < height / 2; ++y)
    {
        uint8_t* row = frame->GetBaseAddressOfPlane(1) + frame->GetBytesPerRowOfPlane(1) * static_cast<size_t>(y);
        for (int x = 0; x < width / 2; ++x)
        {
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const uint8_t* p = pixel(2 * x + dx, 2 * y + dy);
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            // Sums of four: the mean's rounding folded into the shift.
            row[2 * x] = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 512) >> 10));
            row[2 * x + 1] = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 512) >> 10));
        }
    }
    return frame;
}

// One regular file as a bi-planar frame (cut to even sizes), chroma Cb first.
PixelBufferRef LoadFrameFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!platform::ReadRegularFile(path, bytes, kMaxFrameFileBytes))
        return nullptr;
    int width = 0, height = 0;
    bool nv21 = false;
    std::vector<uint8_t> pixels;
    const uint8_t* chroma = nullptr;
    if (ReadPgm(bytes, width, height, nv21, pixels))
    {
        if (nv21)
            chroma = pixels.data() + static_cast<size_t>(width) * static_cast<size_t>(height);
    }
    else
    {
        ui::DecodedImage image;
        if (!ui::DecodeImageData(bytes.data(), bytes.size(), image, false) || image.bitsPerComponent != 8)
        {
            // A damaged frame is said, not passed over unseen.
            platform::RefuseFile(path, "it does not decode as an 8-bit PGM, PNG or JPEG frame");
            return nullptr;
        }
        width = image.width;
        height = image.height;
        const size_t channels = static_cast<size_t>(image.bitsPerPixel / 8);
        if (channels >= 3)
            return ColourFrame(image, channels);
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
        {
            const uint8_t* row = image.data.data() + image.bytesPerRow * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x)
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    row[channels * static_cast<size_t>(x)];
        }
    }
    const size_t lumaStride = static_cast<size_t>(width);
    const int evenWidth = width & ~1;
    const int evenHeight = height & ~1;
    PixelBufferRef frame = MakeBiPlanarPixelBuffer(evenWidth, evenHeight);
    if (!frame)
        return nullptr;
    for (int y = 0; y < evenHeight; ++y)
        std::memcpy(frame->GetBaseAddressOfPlane(0) + frame->GetBytesPerRowOfPlane(0) * static_cast<size_t>(y),
                    pixels.data() + lumaStride * static_cast<size_t>(y), static_cast<size_t>(evenWidth));
    for (int y = 0; y < evenHeight / 2; ++y)
    {
        uint8_t* row = frame->GetBaseAddressOfPlane(1) + frame->GetBytesPerRowOfPlane(1) * static_cast<size_t>(y);
        for (int x = 0; x < evenWidth / 2; ++x)
        {
            // NV21 pairs are Cr first: swapped into Cb, Cr.
            const uint8_t* pair = chroma != nullptr ? chroma + static_cast<size_t>(y) * static_cast<size_t>(width) +
                                                          2 * static_cast<size_t>(x)
                                                    : nullptr;
            row[2 * x] = pair != nullptr ? pair[1] : 128;
            row[2 * x + 1] = pair != nullptr ? pair[0] : 128;
        }
    }
    return frame;
}

// A frame, or null: nothing a file holds (memory running out included) may
// end the capture thread.
PixelBufferRef LoadFrameFileSafely(const std::string& path)
{
    try
    {
        return LoadFrameFile(path);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

// A name a recording may give a frame: a regular file right in the folder
// (not ".", "..", a folder, a link or anything with a '/'). A frame's name
// on what is neither a regular file nor a link (a FIFO, a folder, a device)
// is refused on the guarded road, which says so.
bool FrameFileInFolder(const std::string& folder, const char* name)
{
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return false;
    const std::string path = folder + "/" + name;
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    if (S_ISREG(status.st_mode))
        return true;
    if (!S_ISLNK(status.st_mode))
        if (const int fd = orvex::platform::OpenRegularFile(path.c_str()); fd >= 0)
            ::close(fd);
    return false;
}

class FolderFrameSource final : public CaptureFrameSource
{
public:
    FolderFrameSource(std::vector<std::string> files, double interval)
        : m_Files(std::move(files)), m_Interval(interval)
    {
    }
    PixelBufferRef NextFrame(uint64_t index, int, int) override
    {
        // At most one pass over the list: a folder of unreadable files
        // delivers nothing.
        for (size_t tries = 0; tries < m_Files.size(); ++tries)
        {
            PixelBufferRef frame = LoadFrameFileSafely(m_Files[(index + tries) % m_Files.size()]);
            if (frame)
                return frame;
        }
        return nullptr;
    }
    double FrameIntervalSeconds() const override { return m_Interval; }

private:
    std::vector<std::string> m_Files;
    double m_Interval;
};
}

CaptureFrameSourceRef MakePatternFrameSource()
{
    return std::make_shared<PatternFrameSource>();
}

void InjectedFrameSource::Push(const PixelBufferRef& frame)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Frames.push_back(frame);
}

size_t InjectedFrameSource::PendingCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Frames.size();
}

PixelBufferRef InjectedFrameSource::NextFrame(uint64_t, int, int)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Frames.empty())
        return nullptr;
    PixelBufferRef frame = m_Frames.front();
    m_Frames.erase(m_Frames.begin());
    return frame;
}

namespace
{
CaptureFrameSourceRef FolderFrameSourceOf(const std::string& folder)
{
    std::vector<std::string> files;
    double interval = 0;
    // A recording's description through the guarded loader (a deep or huge
    // document is refused like a damaged one).
    std::unique_ptr<TiXmlDocument> meta(xml::LoadFile(folder + "/MetaInfo.xml"));
    if (meta != nullptr && meta->RootElement() != nullptr)
    {
        const TiXmlElement* frames = meta->RootElement()->FirstChildElement("Frameset");
        for (const TiXmlElement* frame = frames != nullptr ? frames->FirstChildElement("Frame") : nullptr;
             frame != nullptr; frame = frame->NextSiblingElement("Frame"))
        {
            const char* name = frame->Attribute("filename");
            if (FrameFileInFolder(folder, name))
                files.push_back(folder + "/" + name);
        }
        double rate = 0;
        const TiXmlElement* info = meta->RootElement()->FirstChildElement("CaptureInfo");
        if (info != nullptr && info->QueryDoubleAttribute("frameRate", &rate) == TIXML_SUCCESS && rate > 0 &&
            std::isfinite(rate))
            interval = 1.0 / rate;
    }
    else if (DIR* dir = opendir(folder.c_str()))
    {
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            const size_t dot = name.rfind('.');
            const std::string type = dot == std::string::npos ? std::string() : name.substr(dot);
            if ((type == ".pgm" || type == ".png") && FrameFileInFolder(folder, entry->d_name))
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
        std::sort(files.begin(), files.end());
    }
    if (files.empty())
        return nullptr;
    return std::make_shared<FolderFrameSource>(std::move(files), interval);
}
}

CaptureFrameSourceRef MakeFolderFrameSource(const std::string& folder)
{
    try
    {
        return FolderFrameSourceOf(folder);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

namespace
{
// "WIDTH HEIGHT FX FY CX CY [K1 K2 P1 P2]"; false for anything else.
bool ParseCalibration(const std::string& text, CaptureCalibration& calibration)
{
    double values[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int count = 0;
    const char* at = text.c_str();
    for (; count < 10; ++count)
    {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        if (end == at)
            break;
        if (!std::isfinite(value))
            return false;
        values[count] = value;
        at = end;
    }
    while (*at == ' ' || *at == '\t')
        ++at;
    if ((count != 6 && count != 10) || *at != '\0' || !(values[0] >= 1 && values[0] <= 16384) ||
        !(values[1] >= 1 && values[1] <= 16384) || !(values[2] > 0) || !(values[3] > 0))
        return false;
    calibration.width = static_cast<int>(values[0]);
    calibration.height = static_cast<int>(values[1]);
    calibration.focalX = values[2];
    calibration.focalY = values[3];
    calibration.centreX = values[4];
    calibration.centreY = values[5];
    for (int i = 0; i < 4; ++i)
        calibration.distortion[i] = values[6 + i];
    return true;
}

// The device settings' back camera, made again when the settings name
// another: none without a frame folder, or when the folder holds no frame
// (said on the standard error, once per setting).
void ListSettingsCamera(CaptureState& state)
{
    const ui::DeviceSettings& settings = ui::GetDeviceSettings();
    const std::string key = settings.backCameraFrames + "\n" + settings.backCameraCalibration;
    if (key == state.settingsKey)
        return;
    state.settingsKey = key;
    state.devices.clear();
    if (settings.backCameraFrames.empty())
        return;
    CaptureFrameSourceRef frames = MakeFolderFrameSource(settings.backCameraFrames);
    if (!frames)
    {
        std::fprintf(stderr, "device settings: no camera frames in %s; no back camera\n",
                     settings.backCameraFrames.c_str());
        return;
    }
    auto camera = std::make_shared<CaptureDevice>("Back Camera", CaptureDevicePosition::kBack);
    camera->SetFrameSource(frames);
    CaptureCalibration calibration;
    if (ParseCalibration(settings.backCameraCalibration, calibration))
        camera->SetCalibration(calibration);
    else if (!settings.backCameraCalibration.empty())
        std::fprintf(stderr, "device settings: the back camera's calibration '%s' is not WIDTH HEIGHT FX FY CX CY "
                     "[K1 K2 P1 P2]; the synthetic camera's is kept\n", settings.backCameraCalibration.c_str());
    state.devices.push_back(std::move(camera));
}
}

const std::vector<CaptureDeviceRef>& VideoCaptureDevices()
{
    CaptureState& state = GetCaptureState();
    if (!state.devicesFromCode)
        ListSettingsCamera(state);
    return state.devices;
}

void SetVideoCaptureDevices(const std::vector<CaptureDeviceRef>& devices)
{
    CaptureState& state = GetCaptureState();
    state.devices = devices;
    state.devicesFromCode = !devices.empty();
    state.settingsKey.clear();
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
    if (format != kPixelFormat32BGRA && format != cv::kPixelFormat420YpCbCr8BiPlanarVideoRange)
        return false;
    m_PixelFormat.store(format);
    return true;
}

void CaptureVideoDataOutput::SetSampleBufferDelegate(CaptureVideoDataOutputDelegate* delegate,
                                                     foundation::OperationQueue* queue)
{
    m_Delegate.store(delegate);
    m_Queue.store(queue);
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
    if (m_Input && m_Input->GetDevice()->GetFrameSource() &&
        m_Input->GetDevice()->GetFrameSource()->FrameIntervalSeconds() > 0 &&
        m_Output->GetPixelFormat() != kPixelFormat32BGRA)
        return std::clamp(m_Input->GetDevice()->GetFrameSource()->FrameIntervalSeconds(), 0.001, 1.0);
    if (m_Input && m_Input->GetDevice()->GetActiveMinFrameDuration().IsValid())
        interval = m_Input->GetDevice()->GetActiveMinFrameDuration().Seconds();
    else if (m_Output && m_Output->GetMinFrameDuration().IsValid())
        interval = m_Output->GetMinFrameDuration().Seconds();
    return std::clamp(interval, 0.001, 1.0);
}

namespace
{
// How many frames a lock-stepped session has made due by the loop's clock:
// frame n once the loop is n + 1 intervals past the start. The producer and
// the waiter both count with this one rule (the small slack keeps a clock
// exactly on a due time on it, whatever the rounding), or they would
// disagree about a frame due exactly now.
uint64_t LockStepFramesDue(double now, double start, double interval)
{
    const double steps = (now - start) / interval + 1e-9;
    return steps > 0 ? static_cast<uint64_t>(steps) : 0;
}

// The running lock-stepped sessions that deliver on queues of their own.
// The mutex is a leaf: nothing is called while it is held.
std::mutex& LockStepSessionsMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<std::weak_ptr<CaptureSession>>& LockStepSessions()
{
    static std::vector<std::weak_ptr<CaptureSession>> sessions;
    return sessions;
}
}

bool WaitForLockStepFrames(double seconds)
{
    std::vector<std::shared_ptr<CaptureSession>> running;
    {
        std::lock_guard<std::mutex> registry(LockStepSessionsMutex());
        auto& sessions = LockStepSessions();
        for (auto it = sessions.begin(); it != sessions.end();)
        {
            std::shared_ptr<CaptureSession> session = it->lock();
            if (session == nullptr || !session->IsRunning())
                it = sessions.erase(it);
            else
            {
                running.push_back(std::move(session));
                ++it;
            }
        }
    }
    const double now = ui::RunLoop::Main().Now();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const std::shared_ptr<CaptureSession>& session : running)
    {
        // A producer that has not started yet says its interval first.
        while (session->IsRunning() && session->m_Interval.load() == 0)
        {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double interval = session->m_Interval.load();
        if (!(interval > 0))
            continue;
        const uint64_t due = LockStepFramesDue(now, session->m_LoopStart.load(), interval);
        while (session->IsRunning() && session->m_FramesSettled.load() < due)
        {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

void CaptureSession::StartRunning()
{
    std::lock_guard<std::mutex> lock(m_StopMutex);
    if (m_Running.load() || !m_Input || !m_Output)
        return;
    m_Running.store(true);
    // Read here, on the starting thread: a fixed-step loop may step on before
    // the producer's thread first runs.
    const double loopStart = ui::RunLoop::Main().Now();
    m_LoopStart.store(loopStart);
    // The producer's own interval, set as it starts (0 until then; negative:
    // it makes no frames).
    m_Interval.store(0);
    m_FramesSettled.store(0);
    if (ui::RunLoop::Main().IsFixedStep() && m_Output->m_Queue.load() != nullptr)
    {
        std::lock_guard<std::mutex> registry(LockStepSessionsMutex());
        LockStepSessions().push_back(weak_from_this());
    }
    m_Producer = std::thread([this, loopStart] { Produce(loopStart); });
}

void CaptureSession::StopRunning()
{
    std::lock_guard<std::mutex> lock(m_StopMutex);
    m_Running.store(false);
    if (m_Producer.joinable())
        m_Producer.join();
}

// How long a lock-stepped frame waits for the one before to be delivered
// before it is dropped after all (a main loop that no longer turns).
constexpr double kLockStepDeliveryWaitSeconds = 1.0;

namespace
{
// A source's '420v' frame as a BGRA output's: video-range BT.601 turned
// back as the kit's background shader turns it (fixed point, 8 fraction
// bits), each chroma pair shared by its 2 x 2 block. A BGRA frame is
// handed on as it is; null for another format or a size refused.
PixelBufferRef BGRAFrameOf(const PixelBufferRef& frame)
{
    if (!frame || frame->GetPixelFormat() == kPixelFormat32BGRA)
        return frame;
    if (frame->GetPixelFormat() != cv::kPixelFormat420YpCbCr8BiPlanarVideoRange || frame->GetPlaneCount() != 2)
        return nullptr;
    const int width = frame->GetWidth(), height = frame->GetHeight();
    PixelBufferRef out = MakePixelBuffer(width, height);
    if (!out)
        return nullptr;
    const auto clamp8 = [](int value) { return static_cast<uint8_t>(std::clamp((value + 128) >> 8, 0, 255)); };
    const size_t chromaWidth = frame->GetWidthOfPlane(1), chromaHeight = frame->GetHeightOfPlane(1);
    if (chromaWidth == 0 || chromaHeight == 0)
        return nullptr;
    out->LockBaseAddress(0);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* luma = frame->GetBaseAddressOfPlane(0) + frame->GetBytesPerRowOfPlane(0) * static_cast<size_t>(y);
        const size_t chromaRow = std::min(static_cast<size_t>(y / 2), chromaHeight - 1);
        const uint8_t* chroma = frame->GetBaseAddressOfPlane(1) + frame->GetBytesPerRowOfPlane(1) * chromaRow;
        uint8_t* row = out->GetBaseAddress() + out->GetBytesPerRow() * static_cast<size_t>(y);
        for (int x = 0; x < width; ++x)
        {
            const size_t pair = std::min(static_cast<size_t>(x / 2), chromaWidth - 1);
            const int c = 298 * (luma[x] - 16), cb = chroma[2 * pair] - 128, cr = chroma[2 * pair + 1] - 128;
            row[x * 4 + 0] = clamp8(c + 516 * cb);
            row[x * 4 + 1] = clamp8(c - 100 * cb - 208 * cr);
            row[x * 4 + 2] = clamp8(c + 409 * cr);
            row[x * 4 + 3] = 255;
        }
    }
    out->UnlockBaseAddress(0);
    return out;
}
}

// A 4:2:0 output takes its frames from the device's source, and so does a
// BGRA output of a device given a source (a folder's frames, those a test
// injects), in colour. A BGRA output of a device without one has, in
// frame n, blue = x, green = y and red = n (each modulo 256) in every
// pixel, so tests can tell frames and rows apart.
void CaptureSession::Produce(double loopStart)
{
    int width = 0, height = 0;
    if (!CaptureSessionPresetSize(m_Preset, width, height))
    {
        m_Interval.store(-1);  // no frames: nothing to wait for
        return;
    }
    const auto interval = std::chrono::duration<double>(FrameIntervalSeconds());
    m_Interval.store(interval.count());
    std::shared_ptr<CaptureVideoDataOutput> output = m_Output;
    const CaptureDeviceRef device = m_Input->GetDevice();
    CaptureFrameSourceRef source = device->GetFrameSource();
    const bool ownSource = source != nullptr;
    if (!source)
        source = MakePatternFrameSource();
    std::weak_ptr<CaptureSession> weakSession = weak_from_this();
    // Under a fixed-step main loop the frames keep the loop's clock (frame n
    // once the loop has stepped n + 1 intervals past the start), and a frame
    // waits for the one before to be delivered rather than being dropped:
    // every run then sees the same frames at the same turns.
    ui::RunLoop& loop = ui::RunLoop::Main();
    const bool lockStep = loop.IsFixedStep();
    const auto start = std::chrono::steady_clock::now();
    const auto waitWhile = [this](const std::function<bool()>& condition, double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_Running.load() && condition() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    };
    uint64_t frame = 0;
    while (m_Running.load())
    {
        if (lockStep)
        {
            // A loop that stops stepping (the process winding down) still
            // lets the thread see the stop.
            while (m_Running.load() && LockStepFramesDue(loop.Now(), loopStart, interval.count()) < frame + 1)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        else
            std::this_thread::sleep_until(start + interval * static_cast<double>(frame + 1));
        if (!m_Running.load())
            break;
        const uint64_t index = frame++;
        const int64_t held = device->GetHeldFrameNumber();
        const uint64_t number = held >= 0 ? static_cast<uint64_t>(held) : index;
        if (lockStep)
        {
            waitWhile([this] { return m_FramePending.load(); }, kLockStepDeliveryWaitSeconds);
            // A stop that cut the wait short ends the frames: the one before
            // is not late, and this one is not dropped.
            if (!m_Running.load())
                break;
        }
        if (output->GetAlwaysDiscardsLateVideoFrames() && m_FramePending.load())
        {
            output->m_Discarded.fetch_add(1);
            m_FramesSettled.fetch_add(1);
            continue;
        }
        PixelBufferRef buffer;
        if (output->GetPixelFormat() == kPixelFormat32BGRA && ownSource)
        {
            buffer = BGRAFrameOf(source->NextFrame(number, width, height));
            if (!buffer)
            {
                m_FramesSettled.fetch_add(1);
                continue;
            }
        }
        else if (output->GetPixelFormat() == kPixelFormat32BGRA)
        {
            buffer = MakePixelBuffer(width, height);
            if (!buffer)
            {
                m_FramesSettled.fetch_add(1);
                continue;
            }
            buffer->LockBaseAddress(0);
            for (int y = 0; y < height; ++y)
            {
                uint8_t* row = buffer->GetBaseAddress() + buffer->GetBytesPerRow() * static_cast<size_t>(y);
                for (int x = 0; x < width; ++x)
                {
                    row[x * 4 + 0] = static_cast<uint8_t>(x);
                    row[x * 4 + 1] = static_cast<uint8_t>(y);
                    row[x * 4 + 2] = static_cast<uint8_t>(number);
                    row[x * 4 + 3] = 255;
                }
            }
            buffer->UnlockBaseAddress(0);
        }
        else
        {
            buffer = source->NextFrame(number, width, height);
            if (!buffer)
            {
                m_FramesSettled.fetch_add(1);
                continue;
            }
        }
        auto sample = std::make_shared<SampleBuffer>();
        sample->imageBuffer = std::move(buffer);
        sample->presentationTime = MediaTimeFromSeconds(interval.count() * static_cast<double>(index), 1000000);

        m_FramePending.store(true);
        auto deliver = [weakSession, output, sample] {
            std::shared_ptr<CaptureSession> session = weakSession.lock();
            if (!session)
                return;
            session->m_FramePending.store(false);
            if (session->IsRunning() && session->m_Output == output)
                if (CaptureVideoDataOutputDelegate* delegate = output->GetSampleBufferDelegate())
                {
                    session->m_Delivered.fetch_add(1);
                    delegate->CaptureOutputDidOutputSampleBuffer(*output, sample);
                }
            // Settled once the delegate is done with it: what a lock-stepped
            // frame of the loop waits for.
            session->m_FramesSettled.fetch_add(1);
        };
        if (foundation::OperationQueue* queue = output->m_Queue.load())
            queue->AddOperation(std::move(deliver));
        else
            orvex::net::DispatchAsyncMain(std::move(deliver));
    }
}
}
