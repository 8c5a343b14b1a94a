/*
 * Implements the C-style camera calls over one process-wide camera module: listing cameras,
 * opening and running them, reading and changing their modes, and handing out frames. A caller
 * initialises the module, opens a camera for a handle, adds outputs and callbacks, then starts it;
 * later calls turn the handle back into its camera through one checked lookup. Mode changes look
 * sizes up by preset name in a size list, then give each output a converter for the new pixel
 * format. Outputs and frames are reference counted under per-camera mutexes, and pooled wrappers
 * at the end give a frame back when they are recycled or destroyed.
 */
#include <cstring>
#include <memory>
#include <string>

#include "Platform/Services/Device.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/CameraModule.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PixelConverter.h"
#include "Tracking/Platform/PlatformCamera.h"

namespace media = orvex::media;
using VRIX::CameraInfo;
using VRIX::CameraModule;

namespace
{
// Null before PLCameraInit and after PLCameraDeinit; the camera count is then 0 and handle lookups
// fail.
std::unique_ptr<CameraModule> g_Camera;

// The camera of a handle: 0 fails with error 4; a handle that names no camera
// of the module fails the same way.
CameraInfo* CameraOf(uintptr_t handle)
{
    // The subtraction is unsigned, so the test against the base must come first: a smaller handle
    // would wrap to a huge index. With two cameras, base + 1 gives index 1 and base + 2 is
    // refused.
    if (handle == 0 || !g_Camera || handle < kARCameraHandleBase ||
        handle - kARCameraHandleBase >= g_Camera->cameraInfoCache().size())
    {
        PLSetLastError(kPLErrorInvalidHandle);
        return nullptr;
    }
    return g_Camera->cameraInfoCache()[handle - kARCameraHandleBase].get();
}

// The camera of a handle for a call that also needs a record or value
// (null: error 2).
CameraInfo* CameraWith(uintptr_t handle, const void* argument)
{
    // The handle is checked first, so a bad handle together with a null argument reports the
    // handle error.
    CameraInfo* camera = CameraOf(handle);
    if (camera != nullptr && argument == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    return camera;
}

// The inverse of CameraOf, which uses the handle less the base as a position in cameraInfoCache.
// The two agree only while a camera's deviceIndex equals its position there.
uintptr_t HandleOf(const CameraInfo& camera)
{
    return static_cast<uintptr_t>(camera.deviceIndex) + kARCameraHandleBase;
}

// ---- the device size table

const char* const kPresetNames[5] = {
    "AVCaptureSessionPreset640x480", "AVCaptureSessionPresetHigh", "AVCaptureSessionPresetMedium",
    "AVCaptureSessionPresetLow",     "AVCaptureSessionPreset1280x720",
};

// One built-in row for a device model and camera direction. sizes[i] belongs to kPresetNames[i],
// so the order of the pairs matters. Only the first count pairs are read; a row of 4 has no
// 1280x720 preset and its last pair is filler.
struct SizeRow
{
    const char* prefix;
    uint32_t direction;
    uint32_t count;
    int32_t sizes[5][2];
};

constexpr uint32_t kBack = kARCameraDirectionBack;
constexpr uint32_t kFront = kARCameraDirectionFront;
// The comma in a prefix ends the model's major number: "iPhone3," matches "iPhone3,1" but not
// "iPhone30,1". PLCameraGetSizeList takes the first row whose direction and prefix both match.
const SizeRow kSizeRows[] = {
    {"iPhone2,", kBack, 4, {{640, 480}, {640, 480}, {480, 360}, {192, 144}, {0, 0}}},
    {"iPhone3,", kBack, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPhone4,", kBack, 5, {{640, 480}, {1920, 1080}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPhone5,", kBack, 5, {{640, 480}, {1920, 1080}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPod4,", kBack, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPad2,", kBack, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPad3,", kBack, 5, {{640, 480}, {1920, 1080}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPhone2,", kFront, 4, {{640, 480}, {640, 480}, {480, 360}, {192, 144}, {0, 0}}},
    {"iPhone3,", kFront, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPhone4,", kFront, 5, {{640, 480}, {1920, 1080}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPod4,", kFront, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPad2,", kFront, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPad3,", kFront, 5, {{640, 480}, {1920, 1080}, {480, 360}, {192, 144}, {1280, 720}}},
    {"iPhone5,", kFront, 5, {{640, 480}, {1280, 720}, {480, 360}, {192, 144}, {1280, 720}}},
};
// Used when no row matches. It offers just the first preset, 640x480, and its direction is never
// compared.
const SizeRow kDefaultRow = {"Default", 0, 1, {{640, 480}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};

// Puts the width in the low 32 bits and the height in the high 32: 640 x 480 becomes
// 0x000001E000000280. Going through uint32_t first keeps a negative width from spreading its sign
// bits into the height half. ReadCaptureMode unpacks the same layout.
uint64_t PackSize(int32_t width, int32_t height)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(width)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(height)) << 32);
}

// Copies the name with its terminator into PLMalloc memory, which the receiver must give back with
// PLFree. Null when the allocation fails.
char* CopyName(const char* name)
{
    const size_t length = std::strlen(name) + 1;
    char* copy = static_cast<char*>(PLMalloc(length));
    if (copy != nullptr)
        std::memcpy(copy, name, length);
    return copy;
}

// Copies count sizes and names into the list (either array may be null).
int FillSizeList(PLSizeList* list, uint32_t count, const uint64_t* sizes, const char* const* names)
{
    // The count is written even when both arrays are null, so a caller can ask for the count
    // first, allocate, and call again. Arrays that are passed must have room for count entries.
    list->count = count;
    if (list->sizes != nullptr)
        for (uint32_t i = 0; i < count; ++i)
            list->sizes[i] = sizes[i];
    if (list->names != nullptr)
        for (uint32_t i = 0; i < count; ++i)
        {
            list->names[i] = CopyName(names[i]);
            if (list->names[i] == nullptr)
            {
                // A failed copy takes back the names made so far and nulls them, so after -1 the
                // caller owns no names from this call.
                for (uint32_t j = 0; j < i; ++j)
                {
                    PLFree(list->names[j]);
                    list->names[j] = nullptr;
                }
                return -1;
            }
        }
    return 0;
}

// ---- size list queries through the extension table

struct SizeList
{
    // Owns the arrays and the name strings. The destructor reads names up to count, so count may
    // be raised only once that many entries hold a string or null.
    uint32_t count = 0;
    uint64_t* sizes = nullptr;
    char** names = nullptr;
    ~SizeList()
    {
        if (names != nullptr)
            for (uint32_t i = 0; i < count; ++i)
                PLFree(names[i]);
        PLFree(names);
        PLFree(sizes);
    }
};

bool HasVrixExtension()
{
    const char* extensions = PLGetString(kPLStringExtensions);
    if (extensions == nullptr)
        return false;
    // Spaces around both the list and the name make this a whole-word match, also for the first
    // and last entry. A longer name that merely begins with this one isn't accepted.
    const std::string list = std::string(" ") + extensions + " ";
    return list.find(" AR_EXT_BX_VRIX ") != std::string::npos;
}

using SizeListFunction = int (*)(PLSizeList*, uint32_t, uintptr_t);

// Asks the extension function twice, first for the count and then for the contents. Handle 0 makes
// the direction argument decide. A true result can come with an empty list, so callers must go by
// out.count.
bool QuerySizeList(uint32_t direction, SizeList& out)
{
    if (!HasVrixExtension())
        return false;
    auto function = reinterpret_cast<SizeListFunction>(PLGetExtensionFunction("arcgacis"));
    if (function == nullptr)
    {
        PLSetLastError(kPLErrorFailed);
        return false;
    }
    PLSizeList probe = {0, nullptr, nullptr};
    if (function(&probe, direction, 0) != 0)
        return false;
    if (probe.count == 0)
        return true;
    out.sizes = static_cast<uint64_t*>(PLMalloc(sizeof(uint64_t) * probe.count));
    out.names = static_cast<char**>(PLMalloc(sizeof(char*) * probe.count));
    if (out.sizes == nullptr || out.names == nullptr)
        return false;
    // Any name the second call leaves unset then reads as null, which the code that searches the
    // list tests for.
    std::memset(out.names, 0, sizeof(char*) * probe.count);
    PLSizeList filled = {probe.count, out.sizes, out.names};
    const int result = function(&filled, direction, 0);
    // After a failed fill the count is 0, so the destructor frees the two arrays without looking
    // at their entries.
    out.count = result == 0 ? filled.count : 0;
    return result == 0;
}

// ---- modes

// The preset name of the session and its size in the direction's list.
bool ReadCaptureMode(CameraInfo& camera, PLCaptureMode* mode, bool wantText)
{
    // The session and output exist once SetUpCapture has run, so a camera that was never opened
    // has no mode to read.
    if (!camera.captureSession || !camera.captureOutput)
        return false;
    const std::string& preset = camera.captureSession->GetSessionPreset();
    bool ok = true;
    if (wantText)
    {
        // A customDataSize of 0 asks for the space needed, terminator included: 30 for
        // "AVCaptureSessionPreset640x480". A second call with a buffer of at least that size
        // receives the text; a null or smaller buffer fails with width and height 0.
        if (mode->customDataSize != 0)
        {
            if (mode->customData == nullptr || mode->customDataSize < preset.size() + 1)
            {
                mode->width = mode->height = 0;
                return false;
            }
            std::memcpy(mode->customData, preset.c_str(), preset.size() + 1);
        }
        else
            mode->customDataSize = preset.size() + 1;
    }
    mode->width = mode->height = 0;
    SizeList list;
    bool found = false;
    if (QuerySizeList(camera.direction, list))
        for (uint32_t i = 0; i < list.count && !found; ++i)
            if (list.names[i] != nullptr && preset == list.names[i])
            {
                mode->width = static_cast<int32_t>(list.sizes[i] & 0xFFFFFFFFu);
                mode->height = static_cast<int32_t>(list.sizes[i] >> 32);
                found = true;
            }
    // A preset missing from the size list makes the result false, but the format and frame rate
    // below are still filled in. Callers that need a size, such as PLCameraAddOutput, fail in that
    // case.
    if (!found)
        ok = false;
    mode->format = VRIX::KitFormatFromCaptureFormat(camera.captureOutput->GetPixelFormat());
    media::MediaTime duration;
    // Reads the rate from the same place ApplyCaptureMode writes it: the device when it has active
    // frame durations, else the output.
    if (camera.captureCamera && camera.captureCamera->HasActiveFrameDurationProperties())
        duration = camera.captureCamera->GetActiveMinFrameDuration();
    else
        duration = camera.captureOutput->GetMinFrameDuration();
    // The rate is the inverse of the frame duration: 1000/30000 s gives 30000 / 1000 = 30. A
    // duration of zero is reported as rate 0, which also avoids dividing by zero.
    mode->frameRate = duration.value == 0 ? 0.0f : static_cast<float>(duration.timescale / duration.value);
    mode->preview = 0;
    return ok;
}

// Applies the parts of a mode one by one: frame rate, preset, then pixel format. A frame rate of 0
// or a format without a capture equivalent leaves that setting alone. Nothing is rolled back, so a
// refused preset returns false with the new frame rate and format in place.
bool ApplyCaptureMode(CameraInfo& camera, const PLCaptureMode& mode)
{
    bool ok = true;
    const uint32_t target = VRIX::CaptureFormatFromKitFormat(mode.format);
    if (mode.frameRate != 0)
    {
        // The factor of 1000 keeps three decimals of the rate in an integer timescale: 30 becomes
        // 1000/30000 s, and 12.5 becomes 1000/12500 s.
        const media::MediaTime duration = media::MediaTime::Make(1000, static_cast<int32_t>(mode.frameRate * 1000.0f));
        media::CaptureDevice* device = camera.captureCamera.get();
        if (device != nullptr && device->HasActiveFrameDurationProperties())
        {
            if (device->LockForConfiguration())
            {
                // Equal minimum and maximum durations pin the rate instead of letting it vary.
                // Both are set between the device's lock and unlock; when the lock is refused the
                // rate stays and the result is false.
                device->SetActiveMinFrameDuration(duration);
                device->SetActiveMaxFrameDuration(duration);
                device->UnlockForConfiguration();
            }
            else
                ok = false;
        }
        else if (camera.captureOutput)
            camera.captureOutput->SetMinFrameDuration(duration);
    }
    std::string preset;
    // The text is read up to its null, so it must be terminated. It takes precedence over width
    // and height.
    if (mode.customData != nullptr)
        preset = static_cast<const char*>(mode.customData);
    else
    {
        SizeList list;
        // The first entry of the wanted size wins. In the built-in "iPhone3," rows 1280x720
        // appears under both the High and the 1280x720 preset, so High is chosen. A size that
        // isn't listed leaves the preset empty and the session's preset unchanged.
        if (QuerySizeList(camera.direction, list))
            for (uint32_t i = 0; i < list.count; ++i)
                if (list.sizes[i] == PackSize(mode.width, mode.height) && list.names[i] != nullptr)
                {
                    preset = list.names[i];
                    break;
                }
    }
    if (!preset.empty())
    {
        if (camera.captureSession && camera.captureSession->CanSetSessionPreset(preset))
            camera.captureSession->SetSessionPreset(preset);
        else
        {
            PLSetLastError(kPLErrorFailed);
            ok = false;
        }
    }
    if (target != 0 && camera.captureOutput)
        camera.captureOutput->SetPixelFormat(target);
    return ok;
}

// Outputs keep their own format and scale, but their converters depend on the camera's format, so
// this must run after a mode is applied. When no mode can be read, or no converter can be made for
// an output, the present converter stays.
void RefreshConverters(CameraInfo& camera)
{
    PLCaptureMode mode = {};
    if (!ReadCaptureMode(camera, &mode, false))
        return;
    if (PLMutexLock(camera.outputInfoArrayMutex) != 0)
        return;
    for (auto& output : camera.outputInfoArray)
        if (VRIX::PixelConverter* converter = g_Camera->findOrMakeConverter(mode.format, output->imgFormat, output->scale))
            output->pixelConverter = converter;
    PLMutexUnlock(camera.outputInfoArrayMutex);
}

// Creates only the parts that are missing, so reopening a camera reuses its session, input and
// output. A part is stored in the camera only after the session has accepted it; one that was
// refused is tried again at the next open.
bool SetUpCapture(CameraInfo& camera)
{
    if (!camera.captureCamera)
        camera.captureCamera = camera.device;
    if (!camera.captureSession)
        camera.captureSession = media::CaptureSession::Create();
    bool ok = true;
    if (!camera.captureInput)
    {
        auto input = media::CaptureDeviceInput::Create(camera.captureCamera);
        if (input && camera.captureSession->CanAddInput(input))
        {
            camera.captureSession->AddInput(input);
            camera.captureInput = input;
        }
        else
        {
            PLSetLastError(kPLErrorFailed);
            // Setup goes on to the output after this, but the call still reports failure.
            ok = false;
        }
    }
    if (!camera.captureOutput)
    {
        auto output = media::CaptureVideoDataOutput::Create();
        if (!output)
        {
            PLSetLastError(kPLErrorFailed);
            return false;
        }
        // The output is fully configured before it joins the session, so its first frame already
        // has a receiver and a known format, NV12. The delegate is the camera itself, which must
        // outlive its use by the output.
        output->SetAlwaysDiscardsLateVideoFrames(true);
        output->SetSampleBufferDelegate(&camera, camera.captureQueue());
        output->SetPixelFormat(VRIX::CaptureFormatFromKitFormat(VRIX::kPixelFormatNV12));
        if (!camera.captureSession->CanAddOutput(output))
        {
            PLSetLastError(kPLErrorFailed);
            return false;
        }
        camera.captureSession->AddOutput(output);
        camera.captureOutput = output;
    }
    return ok;
}

void FillRecord(const CameraInfo& camera, PLCameraRecord* record)
{
    record->index = camera.deviceIndex;
    record->direction = camera.direction;
    record->rotation = camera.direction == kARCameraDirectionFront ? 270 : 90;
    record->type = camera.type;
    // Only the pointer goes into the record, not the bytes: the data still belongs to the camera
    // and must not be freed through the record.
    record->customData = camera.customData;
    record->customDataSize = camera.sizeCustomData;
}

// Finds the supported formats by setting each table entry on the output and keeping those it
// accepts. The list belongs to the module, so the first camera with an output fills it for all of
// them and later calls return early. It holds at most 16 entries.
void ProbeFormats(CameraInfo& camera)
{
    std::lock_guard<std::mutex> lock(g_Camera->formatMutex);
    uint32_t* list = g_Camera->supportedCameraFormats;
    if (list[0] != 0 || !camera.captureOutput)
        return;
    const uint32_t previous = camera.captureOutput->GetPixelFormat();
    size_t count = 0;
    for (const VRIX::CaptureFormatRow& row : VRIX::kCaptureFormatTable)
        if (count < 16 && camera.captureOutput->SetPixelFormat(row.captureFormat))
            list[count++] = row.kitFormat;
    // With 16 entries there is no room for an end mark, so readers must also stop at 16.
    if (count < 16)
        list[count] = VRIX::kPixelFormatNone;
    // Probing leaves the last accepted format set on the output; the camera's own format has to be
    // put back.
    camera.captureOutput->SetPixelFormat(previous);
}
}

// ---- module and enumeration

int PLCameraInit()
{
    // A second init fails and leaves the running module as it was; PLCameraDeinit has to come
    // between.
    if (g_Camera)
        return -1;
    g_Camera = CameraModule::Create();
    return g_Camera ? 0 : -1;
}

int PLCameraPostInit()
{
    return 0;
}

int PLCameraDeinit()
{
    // CameraOf refuses earlier handles from here on. Calling this without a module does nothing.
    g_Camera.reset();
    return 0;
}

int PLCameraIsAvailable()
{
    return 1;
}

uint64_t PLGetCameraCount()
{
    return g_Camera ? g_Camera->cameraCount() : 0;
}

int PLGetCameraInfo(int32_t index, PLCameraRecord* record)
{
    if (record == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    // The negative test comes before the cast, which would turn -1 into a huge unsigned index.
    if (!g_Camera || index < 0 || static_cast<size_t>(index) >= g_Camera->cameraInfoCache().size())
        return PLReportFailure(kPLErrorInvalidArgument);
    FillRecord(*g_Camera->cameraInfoCache()[static_cast<size_t>(index)], record);
    return 0;
}

int PLGetCameraCalibration(int32_t index, int32_t width, int32_t height, PLCameraCalibration* calibration)
{
    if (calibration == nullptr || width <= 0 || height <= 0 || !g_Camera || index < 0 ||
        static_cast<size_t>(index) >= g_Camera->cameraInfoCache().size())
        return PLReportFailure(kPLErrorInvalidArgument);
    const CameraInfo& camera = *g_Camera->cameraInfoCache()[static_cast<size_t>(index)];
    if (!camera.device)
        return PLReportFailure(kPLErrorInvalidArgument);
    // A device that exists but reports no calibration gets its own error, so the caller can tell
    // it from a bad index or size.
    if (!camera.device->IsCalibrationReported())
        return PLReportFailure(kPLErrorNotSupported);
    const orvex::media::CaptureCalibration lens = camera.device->GetCalibration(width, height);
    calibration->width = width;
    calibration->height = height;
    calibration->focalLength[0] = static_cast<float>(lens.focalX);
    calibration->focalLength[1] = static_cast<float>(lens.focalY);
    calibration->principalPoint[0] = static_cast<float>(lens.centreX);
    calibration->principalPoint[1] = static_cast<float>(lens.centreY);
    for (int i = 0; i < 4; ++i)
        calibration->distortion[i] = static_cast<float>(lens.distortion[i]);
    return 0;
}

int PLGetCameraInfoByHandle(uintptr_t handle, PLCameraRecord* record)
{
    if (handle == 0)
        return PLReportFailure(kPLErrorInvalidHandle);
    if (record == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    // Bad handles are caught by the index check: base - 1 becomes index -1 and is reported as an
    // invalid argument, where CameraOf would report an invalid handle.
    return PLGetCameraInfo(static_cast<int32_t>(handle - kARCameraHandleBase), record);
}

// ---- opening and running

uintptr_t PLCameraOpen(const PLCameraRecord* descriptor, const PLCaptureMode* mode, void* /*ignored*/)
{
    if (descriptor == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    // The range test relies on the direction constants being consecutive, with default lowest and
    // front highest.
    const uint32_t direction = descriptor->direction;
    if (direction < kARCameraDirectionDefault || direction > kARCameraDirectionFront)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return 0;
    }
    CameraInfo* camera = nullptr;
    if (g_Camera)
        for (auto& candidate : g_Camera->cameraInfoCache())
        {
            if (direction != kARCameraDirectionDefault && candidate->direction != direction)
                continue;
            // Index and direction must both fit, but a negative index accepts any camera and the
            // default direction either side. Index -1 with front takes the first front camera;
            // index 0 with front finds nothing when camera 0 faces back.
            if (descriptor->index < 0 || candidate->deviceIndex == descriptor->index)
            {
                camera = candidate.get();
                break;
            }
        }
    if (camera == nullptr)
    {
        PLSetLastError(kPLErrorFailed);
        return 0;
    }
    // Only a closed camera can be opened, so a second open gets 0 until PLCameraClose.
    if (camera->status.load() != kARCameraStatusClosed)
        return 0;
    // A descriptor naming a folder of frames makes it the camera's source.
    if (descriptor->customData != nullptr && descriptor->customDataSize > 0 &&
        !(camera->captureSession && camera->captureSession->IsRunning()))
    {
        // customDataSize bounds the read, so the path needs no terminator. If no source can be
        // made from it, the device keeps the source it has.
        const char* text = static_cast<const char*>(descriptor->customData);
        const std::string folder(text, strnlen(text, static_cast<size_t>(descriptor->customDataSize)));
        if (media::CaptureFrameSourceRef source = media::MakeFolderFrameSource(folder))
            camera->device->SetFrameSource(source);
    }
    if (!SetUpCapture(*camera))
        return 0;
    // A failure here leaves the status closed. The parts SetUpCapture made stay with the camera
    // and serve the next attempt.
    if (mode != nullptr && !ApplyCaptureMode(*camera, *mode))
        return 0;
    // The converters need the format that the mode has just set. The status turns open last, once
    // everything before it has worked.
    RefreshConverters(*camera);
    camera->markFramesDirty();
    camera->status.store(kARCameraStatusOpen);
    return HandleOf(*camera);
}

int PLCameraClose(uintptr_t handle)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return -1;
    // Only the status changes. Session, outputs and callbacks stay with the camera, and ending a
    // running session is the job of PLCameraStop.
    camera->status.store(kARCameraStatusClosed);
    return 0;
}

int PLCameraStart(uintptr_t handle)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return -1;
    if (camera->captureSession && !camera->captureSession->IsRunning())
    {
        // The status changes before the session runs, so frames that arrive at once find the
        // camera capturing. Starting a running session does nothing and returns 0.
        camera->status.store(kARCameraStatusCapturing);
        camera->captureSession->StartRunning();
    }
    return 0;
}

int PLCameraStop(uintptr_t handle)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return -1;
    if (camera->captureSession && camera->captureSession->IsRunning() && PLMutexLock(camera->quitMutex) == 0)
    {
        // quitMutex is held over the status change and the stop, so other holders of it see both
        // or neither.
        camera->status.store(kARCameraStatusOpen);
        camera->captureSession->StopRunning();
        PLMutexUnlock(camera->quitMutex);
    }
    return 0;
}

uint32_t PLCameraGetStatus(uintptr_t handle)
{
    CameraInfo* camera = CameraOf(handle);
    // A bad handle yields the none status, which is distinct from closed.
    return camera != nullptr ? camera->status.load() : kARCameraStatusNone;
}

// ---- modes and capabilities

int PLCameraSetCaptureMode(uintptr_t handle, const PLCaptureMode* mode, void* /*ignored*/)
{
    CameraInfo* camera = CameraWith(handle, mode);
    if (camera == nullptr)
        return -1;
    if (!ApplyCaptureMode(*camera, *mode))
        return -1;
    // The mode may have changed the pixel format, so converters are renewed before the frames are
    // marked dirty.
    RefreshConverters(*camera);
    camera->markFramesDirty();
    return 0;
}

int PLCameraGetCaptureMode(uintptr_t handle, PLCaptureMode* mode)
{
    CameraInfo* camera = CameraWith(handle, mode);
    if (camera == nullptr)
        return -1;
    return ReadCaptureMode(*camera, mode, true) ? 0 : -1;
}

int PLCameraGetCapabilities(uintptr_t handle, PLCameraCapabilities* capabilities)
{
    CameraInfo* camera = CameraWith(handle, capabilities);
    if (camera == nullptr)
        return -1;
    int result = 0;
    // On entry sizeCount is the room in the sizes array, with 0 meaning no limit; on return it is
    // the full number available. With room 3 and five sizes, three are copied and sizeCount is 5,
    // so the caller can tell that some are missing.
    const uint32_t room = capabilities->sizeCount;
    capabilities->sizeCount = 0;
    SizeList list;
    if (QuerySizeList(camera->direction, list))
    {
        capabilities->sizeCount = list.count;
        if (capabilities->sizes != nullptr)
            for (uint32_t i = 0; i < list.count && (room == 0 || i < room); ++i)
                capabilities->sizes[i] = list.sizes[i];
    }
    else
    {
        // A missing size list makes the result -1, but the formats and parameter bits below are
        // still filled in.
        PLSetLastError(kPLErrorFailed);
        result = -1;
    }
    capabilities->unusedCount = 0;
    // ProbeFormats locks formatMutex itself, and a std::mutex can't be locked twice by one thread,
    // so this call must stay outside the block below.
    ProbeFormats(*camera);
    {
        std::lock_guard<std::mutex> lock(g_Camera->formatMutex);
        const uint32_t* formats = g_Camera->supportedCameraFormats;
        uint32_t count = 0;
        while (count < 16 && formats[count] != 0 && formats[count] != VRIX::kPixelFormatNone)
        {
            // The formats array has no stated capacity, so it needs room for the full 16 entries;
            // null asks for the count alone.
            if (capabilities->formats != nullptr)
                capabilities->formats[count] = static_cast<int32_t>(formats[count]);
            ++count;
        }
        capabilities->formatCount = count;
    }
    const media::CaptureDevice* device = camera->captureCamera ? camera->captureCamera.get() : camera->device.get();
    const bool torch = device->HasTorch();
    const bool point = device->IsFocusPointOfInterestSupported();
    camera->setCapabilityBit(kPLCameraParamTorch, 2, torch);
    camera->setCapabilityBit(kPLCameraParamFocusMode, 2, true);
    camera->setCapabilityBit(kPLCameraParamExposureMode, 2, true);
    camera->setCapabilityBit(kPLCameraParamWhiteBalance, 2, true);
    // Lens adjusting gets a bit in group 2 and none in group 1, in line with PLCameraGetParameter,
    // which reads it, and PLCameraSetParameter, which has no case for it.
    camera->setCapabilityBit(kPLCameraParamLensAdjusting, 2, true);
    camera->setCapabilityBit(kPLCameraParamFocusRegion, 2, point);
    camera->setCapabilityBit(kPLCameraParamTorch, 1, torch);
    camera->setCapabilityBit(kPLCameraParamFocusRegion, 1, point);

    // Each array holds locked, automatic and continuous in that order. One supported mode is
    // enough to set the parameter's group 1 bit, and the same entries feed the bits of the single
    // modes further down.
    const bool focus[3] = {device->IsFocusModeSupported(media::FocusMode::kLocked),
                           device->IsFocusModeSupported(media::FocusMode::kAutoFocus),
                           device->IsFocusModeSupported(media::FocusMode::kContinuousAutoFocus)};
    const bool exposure[3] = {device->IsExposureModeSupported(media::ExposureMode::kLocked),
                              device->IsExposureModeSupported(media::ExposureMode::kAutoExpose),
                              device->IsExposureModeSupported(media::ExposureMode::kContinuousAutoExposure)};
    const bool balance[3] = {
        device->IsWhiteBalanceModeSupported(media::WhiteBalanceMode::kLocked),
        device->IsWhiteBalanceModeSupported(media::WhiteBalanceMode::kAutoWhiteBalance),
        device->IsWhiteBalanceModeSupported(media::WhiteBalanceMode::kContinuousAutoWhiteBalance)};
    if (focus[0] || focus[1] || focus[2])
        camera->setCapabilityBit(kPLCameraParamFocusMode, 1, true);
    if (exposure[0] || exposure[1] || exposure[2])
        camera->setCapabilityBit(kPLCameraParamExposureMode, 1, true);
    if (balance[0] || balance[1] || balance[2])
        camera->setCapabilityBit(kPLCameraParamWhiteBalance, 1, true);

    camera->setCapabilityBit(kPLTorchOff, 0, device->IsTorchModeSupported(media::TorchMode::kOff));
    camera->setCapabilityBit(kPLTorchOn, 0, device->IsTorchModeSupported(media::TorchMode::kOn));
    camera->setCapabilityBit(kPLTorchAuto, 0, device->IsTorchModeSupported(media::TorchMode::kAuto));
    camera->setCapabilityBit(kPLFocusNormal, 0, true);
    camera->setCapabilityBit(kPLFocusLocked, 0, focus[0]);
    camera->setCapabilityBit(kPLFocusAuto, 0, focus[1]);
    camera->setCapabilityBit(kPLFocusContinuous, 0, focus[2]);
    camera->setCapabilityBit(kPLExposureLocked, 0, exposure[0]);
    camera->setCapabilityBit(kPLExposureAuto, 0, exposure[1]);
    camera->setCapabilityBit(kPLExposureContinuous, 0, exposure[2]);
    camera->setCapabilityBit(kPLWhiteBalanceLocked, 0, balance[0]);
    camera->setCapabilityBit(kPLWhiteBalanceAuto, 0, balance[1]);
    camera->setCapabilityBit(kPLWhiteBalanceContinuous, 0, balance[2]);

    // Copied last, because the calls above update these fields of the camera.
    capabilities->queryable = camera->paramsQueryable;
    capabilities->settable = camera->paramsSettable;
    capabilities->modeValues = camera->paramValues;
    return result;
}

int PLCameraSetParameter(uintptr_t handle, uint32_t code, const void* value)
{
    CameraInfo* camera = CameraWith(handle, value);
    if (camera == nullptr)
        return -1;
    // The focus region is a struct read through its own type; the other settable parameters are an
    // int32_t, copied bytewise so that value needn't be aligned.
    int32_t mode = 0;
    if (code != kPLCameraParamFocusRegion)
        std::memcpy(&mode, value, sizeof(mode));
    switch (code)
    {
    case kPLCameraParamTorch: return camera->setTorchMode(mode);
    case kPLCameraParamFocusMode: return camera->setFocusMode(mode);
    case kPLCameraParamFocusRegion:
        return camera->setFocusRegion(*static_cast<const ARCameraFocusRegion_*>(value));
    case kPLCameraParamExposureMode: return camera->setExposureMode(mode);
    case kPLCameraParamWhiteBalance: return camera->setWhiteBalanceMode(mode);
    default: return -1;
    }
}

int PLCameraGetParameter(uintptr_t handle, uint32_t code, void* value)
{
    CameraInfo* camera = CameraWith(handle, value);
    if (camera == nullptr)
        return -1;
    int32_t mode = 0;
    int result = -1;
    switch (code)
    {
    case kPLCameraParamTorch: result = camera->getTorchMode(&mode); break;
    case kPLCameraParamFocusMode: result = camera->getFocusMode(&mode); break;
    case kPLCameraParamExposureMode: result = camera->getExposureMode(&mode); break;
    case kPLCameraParamWhiteBalance: result = camera->getWhiteBalanceMode(&mode); break;
    case kPLCameraParamLensAdjusting:
    {
        // This parameter writes a single byte, while the others write four, so the caller's
        // storage must suit the code.
        int32_t adjusting = 0;
        camera->getLensIsAdjusting(&adjusting);
        *static_cast<uint8_t*>(value) = adjusting != 0 ? 1 : 0;
        return 0;
    }
    default: return -1;
    }
    // A failed getter leaves the caller's value untouched.
    if (result == 0)
        std::memcpy(value, &mode, sizeof(mode));
    return result;
}

// ---- outputs, callbacks and frames

PLCameraOutput* PLCameraAddOutput(uintptr_t handle, const float* scale, const uint32_t* format)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return nullptr;
    if (scale == nullptr)
    {
        PLSetLastError(kPLErrorInvalidArgument);
        return nullptr;
    }
    PLCaptureMode mode = {};
    if (!ReadCaptureMode(*camera, &mode, false))
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    // A null format asks for the camera's own pixel format.
    const uint32_t target = format != nullptr ? *format : mode.format;
    if (PLMutexLock(camera->outputInfoArrayMutex) != 0)
    {
        PLSetLastError(kPLErrorFailed);
        return nullptr;
    }
    // An output with the same format and exactly equal scales is shared: its count rises and the
    // caller gets the same pointer. Each successful add therefore needs its own
    // PLCameraRemoveOutput.
    for (auto& output : camera->outputInfoArray)
        if (output->scale[0] == scale[0] && output->scale[1] == scale[1] && output->imgFormat == target)
        {
            ++output->refCount;
            PLMutexUnlock(camera->outputInfoArrayMutex);
            camera->markFramesDirty();
            return reinterpret_cast<PLCameraOutput*>(output.get());
        }
    VRIX::PixelConverter* converter = g_Camera->findOrMakeConverter(mode.format, target, scale);
    if (converter == nullptr)
    {
        PLSetLastError(kPLErrorInvalidHandle);
        PLMutexUnlock(camera->outputInfoArrayMutex);
        return nullptr;
    }
    auto output = std::make_unique<VRIX::CameraOutputInfo>();
    output->cameraHandle = handle;
    output->pixelConverter = converter;
    output->scale[0] = scale[0];
    output->scale[1] = scale[1];
    output->imgFormat = target;
    // The opaque handle is the address of the heap object, which stays the same when the array
    // grows or moves its owning pointers.
    auto* result = reinterpret_cast<PLCameraOutput*>(output.get());
    camera->outputInfoArray.push_back(std::move(output));
    PLMutexUnlock(camera->outputInfoArrayMutex);
    // Called after the output mutex is released; PLCameraRemoveOutput, which still holds the frame
    // mutex, uses the Locked form instead.
    camera->markFramesDirty();
    return result;
}

int PLCameraRemoveOutput(PLCameraOutput* handle)
{
    if (handle == nullptr)
        return PLReportFailure(kPLErrorInvalidHandle);
    // The camera is found through the output itself, so the pointer must come from
    // PLCameraAddOutput and not have been fully removed yet.
    auto* output = reinterpret_cast<VRIX::CameraOutputInfo*>(handle);
    CameraInfo* camera = CameraOf(output->cameraHandle);
    if (camera == nullptr)
        return -1;
    // The frame mutex is taken before the output mutex. Code that needs both must keep this order,
    // or two threads could each wait for the other.
    if (PLMutexLock(camera->frameInfoArrayMutex) != 0)
        return PLReportFailure(kPLErrorFailed);
    if (PLMutexLock(camera->outputInfoArrayMutex) != 0)
    {
        PLMutexUnlock(camera->frameInfoArrayMutex);
        return PLReportFailure(kPLErrorFailed);
    }
    if (--output->refCount <= 0)
    {
        auto& outputs = camera->outputInfoArray;
        for (auto it = outputs.begin(); it != outputs.end(); ++it)
            if (it->get() == output)
            {
                outputs.erase(it);
                break;
            }
        camera->markFramesDirtyLocked();
    }
    PLMutexUnlock(camera->outputInfoArrayMutex);
    PLMutexUnlock(camera->frameInfoArrayMutex);
    return 0;
}

int PLCameraAddCallback(uintptr_t handle, PLCameraCallback callback, void* userData)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return -1;
    // A busy callback array makes the call fail at once instead of waiting, so this error may go
    // away on a later try.
    if (PLMutexTryLock(camera->callbackArrayMutex) != 0)
        return PLReportFailure(kPLErrorFailed);
    // Callbacks are told apart by function alone: the same function with other userData is
    // refused. That is why removal can stop at the first match.
    for (const auto& wrapper : camera->cameraCallbackArray)
        if (wrapper.cameraCallback == callback)
        {
            PLMutexUnlock(camera->callbackArrayMutex);
            return PLReportFailure(kPLErrorInvalidArgument);
        }
    camera->cameraCallbackArray.push_back(VRIX::CameraCallbackWrapper{callback, userData});
    PLMutexUnlock(camera->callbackArrayMutex);
    return 0;
}

bool PLCameraHasCallback(uintptr_t handle, PLCameraCallback callback)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return false;
    // A busy array also gives false, so false doesn't prove that the callback is absent.
    if (PLMutexTryLock(camera->callbackArrayMutex) != 0)
        return false;
    bool found = false;
    for (const auto& wrapper : camera->cameraCallbackArray)
        found = found || wrapper.cameraCallback == callback;
    PLMutexUnlock(camera->callbackArrayMutex);
    return found;
}

int PLCameraRemoveCallback(uintptr_t handle, PLCameraCallback callback)
{
    CameraInfo* camera = CameraOf(handle);
    if (camera == nullptr)
        return -1;
    if (PLMutexTryLock(camera->callbackArrayMutex) != 0)
        return PLReportFailure(kPLErrorFailed);
    auto& callbacks = camera->cameraCallbackArray;
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it)
        if (it->cameraCallback == callback)
        {
            // Erasing invalidates the iterator, so the loop has to be left here.
            callbacks.erase(it);
            PLMutexUnlock(camera->callbackArrayMutex);
            return 0;
        }
    PLMutexUnlock(camera->callbackArrayMutex);
    return PLReportFailure(kPLErrorInvalidArgument);
}

int PLCameraReleaseFrame(ARCameraFrame_* frame)
{
    if (frame == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    CameraInfo* camera = CameraOf(frame->cameraHandle);
    if (camera == nullptr)
        return -1;
    if (PLMutexLock(camera->frameInfoArrayMutex) != 0)
        return PLReportFailure(kPLErrorFailed);
    for (auto& info : camera->frameInfoArray)
        if (info->frame == frame)
        {
            // The release is noted only when the count reaches 0: from 2, the first call leaves 1
            // and the second notes it. A frame already at 0 stays there and the call still
            // succeeds.
            if (info->refCount > 0 && --info->refCount == 0)
                VRIX::NoteCameraFrameReleased(frame->frameIndex);
            PLMutexUnlock(camera->frameInfoArrayMutex);
            return 0;
        }
    PLMutexUnlock(camera->frameInfoArrayMutex);
    return PLReportFailure(kPLErrorInvalidArgument);
}

int PLCameraLockFrameList(ARCameraFrame_* frame, bool lock)
{
    if (frame == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    CameraInfo* camera = CameraOf(frame->cameraHandle);
    if (camera == nullptr)
        return -1;
    // Each successful lock needs a matching call with false. In between, other threads wait in
    // PLCameraReleaseFrame and PLCameraRemoveOutput, which take the same mutex.
    return lock ? PLMutexLock(camera->frameInfoArrayMutex) : PLMutexUnlock(camera->frameInfoArrayMutex);
}

// ---- the size-table extension

int PLCameraGetSizeList(PLSizeList* list, uint32_t direction, uintptr_t handle)
{
    if (list == nullptr)
        return PLReportFailure(kPLErrorInvalidArgument);
    if (handle != 0)
    {
        CameraInfo* camera = CameraOf(handle);
        if (camera == nullptr)
            return -1;
        // A camera handle overrides the direction that was passed.
        direction = camera->direction;
    }
    // Registered sizes replace the built-in table for their direction; an empty record falls
    // through to it.
    if (const PLCaptureSizeRecord* registered = PLCaptureSizeRegistryFind(static_cast<int32_t>(direction)))
        if (registered->count > 0)
            return FillSizeList(list, registered->count, registered->values, registered->names);
    const SizeRow* row = &kDefaultRow;
    const std::string& machine = orvex::ui::GetDeviceSettings().model;
    // Model "iPhone4,1" with the front direction gives five sizes, starting with 640x480 and
    // 1920x1080. A direction that is neither back nor front matches no row and gets the default
    // one.
    for (const SizeRow& candidate : kSizeRows)
        if (candidate.direction == direction && machine.compare(0, std::strlen(candidate.prefix), candidate.prefix) == 0)
        {
            row = &candidate;
            break;
        }
    uint64_t sizes[5];
    for (uint32_t i = 0; i < row->count; ++i)
        sizes[i] = PackSize(row->sizes[i][0], row->sizes[i][1]);
    return FillSizeList(list, row->count, sizes, kPresetNames);
}

namespace VRIX
{
// A wrapper stands for one reference to its frame, given back here unless recycle has already done
// so.
SharedCameraFrame::~SharedCameraFrame()
{
    if (m_Frame != nullptr)
        PLCameraReleaseFrame(m_Frame);
    m_Frame = nullptr;
}

// Gives the frame back and returns the wrapper to its pool; true means the pool now owns it.
// Without a pool it changes nothing, and the frame waits for the destructor.
bool SharedCameraFrame::recycle()
{
    SharedCameraFramePool* pool = m_Pool;
    if (pool == nullptr)
        return false;
    if (m_Frame != nullptr)
        PLCameraReleaseFrame(m_Frame);
    // The wrapper must be empty before it enters the free list, because another thread may take it
    // from there at once.
    m_Frame = nullptr;
    m_Pool = nullptr;
    bool kept = false;
    {
        // The inner scope unlocks the pool before its reference is dropped; otherwise the guard
        // could unlock a mutex that was deleted with the pool.
        KitLockGuard<KitMutex> guard(pool->m_Lock);
        kept = pool->m_Free.pushBack(this);
    }
    // The last reference to the pool deletes it with its free wrappers, this
    // one included: nothing of this object is touched after.
    ReleaseReference(pool);
    return kept;
}

SharedCameraFramePool::~SharedCameraFramePool()
{
    // Only idle wrappers are in the list. Each one in use holds a reference to the pool, so the
    // last reference can't go while a wrapper is still out.
    for (SharedCameraFrame* frame : m_Free)
        delete frame;
}

// Reuses an idle wrapper if there is one and makes a new one otherwise, outside the lock. The
// wrapper takes over the caller's reference to the frame; no further one is added.
SharedCameraFrame* SharedCameraFramePool::wrap(ARCameraFrame_* frame)
{
    SharedCameraFrame* wrapper = nullptr;
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (!m_Free.empty())
        {
            wrapper = m_Free.back();
            m_Free.resize(m_Free.size() - 1);
        }
    }
    if (wrapper == nullptr)
        wrapper = new SharedCameraFrame(nullptr);
    wrapper->m_Frame = frame;
    wrapper->m_Pool = this;
    // Keeps the pool alive while the wrapper is out; recycle drops this reference.
    retain();
    return wrapper;
}

uint64_t SharedCameraFramePool::freeCount()
{
    // Other threads may wrap or recycle right after the unlock, so the number is a snapshot.
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Free.size();
}
}
