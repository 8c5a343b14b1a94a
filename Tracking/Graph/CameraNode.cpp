/*
 * Drives one platform camera as a graph source: opens and configures it, takes frames from its
 * callback and publishes them as attributes. openCamera registers the node for callbacks, whether
 * it is reached through applyConfig or the sequence adapter. onFrame may hold a frame back for the
 * delay, offers it to the recorder and parks it in m_Current for the step, where process hands it
 * to publishFrame. A frame must be given back exactly once, either directly or through the wrapper
 * made in publishFrame. The adapter classes expose these methods as interfaces and keep their
 * state in the node.
 */
#include "Tracking/Graph/CameraNode.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraRecording.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(ICamera, "ICamera")
VRIX_DEFINE_TYPE(IImageSequence, "IImageSequence")
VRIX_DEFINE_TYPE(IRecord, "IRecord")
VRIX_DEFINE_TYPE(Camera, "Camera")

namespace
{
// About half the spacing of frames at 30 per second, so at that rate some held frame lies within
// it once the delay has filled up.
constexpr int64_t kDelayTolerance = 16666666;  // 1/60 s
// Every frame of the delay is held back (a camera's frames, from its pool):
// longer delays are refused.
constexpr double kMaxFrameDelaySeconds = 1.0;

// Seconds as the delay's nanoseconds; false for a value that is not a
// number, is negative or is longer than the frames held for it may be.
bool DelayFromSeconds(double seconds, int64_t& nanoseconds)
{
    // Written as a negated range test because a NaN fails both comparisons and so is refused too.
    // An accepted 0.5 becomes 500000000.
    if (!(seconds >= 0.0 && seconds <= kMaxFrameDelaySeconds))
        return false;
    nanoseconds = static_cast<int64_t>(seconds * 1e9);
    return true;
}

bool HasExtension(const char* name)
{
    const char* list = PLGetString(kPLStringExtensions);
    return list != nullptr && std::strstr(list, name) != nullptr;
}

bool SameText(const char* a, const char* b)
{
    // A missing attribute arrives as a null a and simply counts as different; b must be a real
    // string.
    return a != nullptr && strcasecmp(a, b) == 0;
}

// A pixel format name of the configuration ("nv12" only in lower case).
uint32_t FormatFromText(const char* text)
{
    if (text == nullptr)
        return kPixelFormatNone;
    if (SameText(text, "grayscale"))
        return kPixelFormatGrayscale;
    if (SameText(text, "rgb565"))
        return kPixelFormatRGB565;
    if (SameText(text, "rgb888"))
        return kPixelFormatRGB888;
    if (SameText(text, "nv21"))
        return kPixelFormatNV21;
    if (std::strcmp(text, "nv12") == 0)
        return kPixelFormatNV12;
    return kPixelFormatNone;
}

bool ParseInt(const char* text, int32_t& out)
{
    // The whole text has to be a decimal number: "640" is taken, while "640px", an empty text or a
    // missing attribute gives false and leaves out untouched, so callers keep their default.
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0')
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// The first child element that describes the camera (output formats and the
// recording element are read after any form).
const TiXmlElement* DescriptorChild(const TiXmlElement& config)
{
    // A null result sends applyConfig on to the form where the camera is described by attributes.
    for (const TiXmlElement* child = config.FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        if (std::strcmp(child->Value(), "OutputFormat") != 0 && std::strcmp(child->Value(), "Record") != 0)
            return child;
    return nullptr;
}

template<class Pixel>
void RotatePixels(Pixel* pixels, uint64_t count)
{
    // Reversing the order of all pixels of a packed image is the same as turning it by 180
    // degrees. The test i + 1 < j, made before j is lowered, keeps the unsigned index from
    // wrapping when count is 0.
    for (uint64_t i = 0, j = count; i + 1 < j; ++i)
    {
        --j;
        const Pixel t = pixels[i];
        pixels[i] = pixels[j];
        pixels[j] = t;
    }
}

// Rotates a packed image by 180 degrees; false for formats left as they are.
bool Rotate180(ARImageBuffer_& image)
{
    const uint64_t area = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    if (image.pixels == nullptr)
        return false;
    // Grey and RGB565 images are turned only when the stride equals the row's bytes, since the
    // reversal runs over the whole block and would carry row padding into the picture.
    if (image.format == kPixelFormatGrayscale && image.stride == static_cast<uint32_t>(image.width))
        RotatePixels(static_cast<uint8_t*>(image.pixels), area);
    else if (image.format == kPixelFormatRGB565 && image.stride == static_cast<uint32_t>(image.width) * 2)
        RotatePixels(static_cast<uint16_t*>(image.pixels), area);
    else if (image.format == kPixelFormatNV21 && image.bufferSize >= area + area / 2)
    {
        // Luma turns byte by byte and chroma as 16-bit pairs, so the two chroma bytes keep their
        // order. A 640 x 480 image has 307200 luma bytes followed by 76800 pairs.
        RotatePixels(static_cast<uint8_t*>(image.pixels), area);
        RotatePixels(reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(image.pixels) + area), area / 4);
    }
    else
        return false;
    return true;
}
}

// ---- the adapters

int32_t ExposureCompensationStep(float value, int32_t lower, int32_t upper)
{
    // Maps -1..1 onto the camera's own range, each side scaled by its own bound. With a range of
    // -12 to 12, 0.5 gives 6, and -0.5 gives -0.5 x -12 = 6, negated to -6. The cast drops
    // fractions, so 0.3 gives 3. The negative side relies on lower not being positive.
    value = value > 1.0f ? 1.0f : value < -1.0f ? -1.0f : value;
    return value > 0 ? static_cast<int32_t>(value * static_cast<float>(upper))
                     : -static_cast<int32_t>(value * static_cast<float>(lower));
}

// The camera settings as an interface. Each call works on the node's handle and gives false while
// no camera is open, apart from the values merely stored in the node. The indices into
// m_Capabilities are those filled by refreshCapabilities: 0 torch, 1 auto focus, 2 continuous
// focus, 3 focus mode, 4 lens state, 5 focus region, 6 exposure compensation.
class CameraControl final : public ICamera
{
public:
    explicit CameraControl(Camera* node) : ICamera(node, node->interfaces()), m_Node(*node) {}
    bool setCameraProfile(DeviceProfileView* provider) override
    {
        // To be set before the camera is opened: openCamera asks the provider for its mode set,
        // and a provider set later has no effect on the set until the next open.
        m_Node.m_Provider = provider;
        return true;
    }
    void setDeviceMode(int32_t mode) override { m_Node.m_DeviceMode = mode; }
    int32_t getDeviceMode() override { return m_Node.m_DeviceMode; }
    void setCameraIndex(int32_t index) override { m_Node.m_CameraIndex = index; }
    int32_t getCameraIndex() override { return m_Node.m_CameraIndex; }
    int32_t getNumVideoModes() override { return m_Node.videoModeCount(); }
    VideoModeInfo getVideoMode(int32_t index) override { return m_Node.videoMode(index); }
    bool selectVideoMode(int32_t index) override { return m_Node.selectVideoMode(index); }
    int32_t getSelectedVideoMode() override { return m_Node.m_SelectedMode; }
    bool setFocusMode(int32_t mode) override
    {
        // The interface's mode number is the position in this table; getFocusMode searches a table
        // in the same order, so the two must change together.
        static const int32_t kCodes[5] = {kPLFocusNormal, kPLFocusAuto, kPLFocusContinuous, kPLFocusInfinity,
                                          kPLFocusMacro};
        // The range test guards the table lookup below; modes 1 and 2 also need their own
        // capability, beyond the general one for focus.
        if (!handle() || !m_Node.m_Capabilities[3] || mode < 0 || mode > 4 ||
            (mode == 1 && !m_Node.m_Capabilities[1]) || (mode == 2 && !m_Node.m_Capabilities[2]))
            return false;
        return PLCameraSetParameter(handle(), kPLCameraParamFocusMode, &kCodes[mode]) != -1;
    }
    bool getFocusMode(int32_t* mode) override
    {
        int32_t code = 0;
        if (!handle() || !m_Node.m_Capabilities[3] || mode == nullptr ||
            PLCameraGetParameter(handle(), kPLCameraParamFocusMode, &code) == -1)
            return false;
        const int32_t kCodes[5] = {kPLFocusNormal, kPLFocusAuto, kPLFocusContinuous, kPLFocusInfinity,
                                   kPLFocusMacro};
        // A platform code outside the table gives false and leaves *mode as it was.
        for (int32_t i = 0; i < 5; ++i)
            if (kCodes[i] == code)
            {
                *mode = i;
                return true;
            }
        return false;
    }
    bool setFocusRegion(const ARCameraFocusRegion_& region) override
    {
        return handle() && m_Node.m_Capabilities[5] &&
               PLCameraSetParameter(handle(), kPLCameraParamFocusRegion, &region) != -1;
    }
    bool isFocusModeSupported(int32_t mode) override
    {
        if (!handle())
            return false;
        // Read anew for each question, which also rewrites the flags the other calls test.
        m_Node.refreshCapabilities();
        return m_Node.m_Capabilities[3] && mode == 2 && m_Node.m_Capabilities[2];
    }
    bool setTorch(bool on) override
    {
        const int32_t code = on ? kPLTorchOn : kPLTorchOff;
        return handle() && m_Node.m_Capabilities[0] &&
               PLCameraSetParameter(handle(), kPLCameraParamTorch, &code) != -1;
    }
    bool isLensAdjusting(bool* adjusting) override
    {
        uint8_t value = 0;
        if (!handle() || !m_Node.m_Capabilities[4] || adjusting == nullptr ||
            PLCameraGetParameter(handle(), kPLCameraParamLensAdjusting, &value) != 0)
            return false;
        *adjusting = value != 0;
        return true;
    }
    bool setExposureCompensation(float value) override
    {
        if (!handle() || !m_Node.m_Capabilities[6])
            return false;
        int32_t range[2] = {0, 0};
        // The range is asked for on each call, so the step fits the bounds the camera reports now.
        if (PLCameraGetParameter(handle(), kPLCameraParamExposureRange, range) == -1)
            return false;
        const int32_t step = ExposureCompensationStep(value, range[0], range[1]);
        return PLCameraSetParameter(handle(), kPLCameraParamExposureValue, &step) != -1;
    }
    bool setCameraParameterInt(int32_t value) override
    {
        return handle() && PLCameraSetParameter(handle(), kPLCameraParamIso, &value) != -1;
    }
    bool setExposureLocked(bool locked) override
    {
        const int32_t code = locked ? kPLExposureLocked : kPLExposureAuto;
        if (!handle() || PLCameraSetParameter(handle(), kPLCameraParamExposureMode, &code) == -1)
            return false;
        // Remembered only after the camera took the setting, so isExposureLocked reports the last
        // accepted state without asking the platform.
        m_Node.m_ExposureLocked = locked;
        return true;
    }
    bool isExposureLocked() override { return m_Node.m_ExposureLocked; }
    bool setWhiteBalanceLocked(bool locked) override
    {
        const int32_t code = locked ? kPLWhiteBalanceLocked : kPLWhiteBalanceAuto;
        if (!handle() || PLCameraSetParameter(handle(), kPLCameraParamWhiteBalance, &code) == -1)
            return false;
        m_Node.m_WhiteBalanceLocked = locked;
        return true;
    }
    bool isWhiteBalanceLocked() override { return m_Node.m_WhiteBalanceLocked; }
    bool setCameraParameterByte(uint8_t value) override
    {
        return handle() && PLCameraSetParameter(handle(), kPLCameraParamByte, &value) != -1;
    }
    bool getCameraParameterByte(uint8_t* value) override
    {
        return handle() && value != nullptr && PLCameraGetParameter(handle(), kPLCameraParamByte, value) == 0;
    }
    bool setCaptureFlag(int32_t value, bool enable) override
    {
        // The list is used as a set: adding a value already present or removing an absent one
        // changes nothing and still succeeds. closeCamera empties it.
        KitVector<int32_t>& flags = m_Node.m_CaptureFlags;
        for (uint64_t i = 0; i < flags.size(); ++i)
            if (flags[i] == value)
            {
                if (!enable)
                    flags.erase(i);
                return true;
            }
        if (enable)
            flags.pushBack(value);
        return true;
    }
    bool refreshCapabilities() override { return m_Node.refreshCapabilities(); }
    bool setCopyFormat(uint32_t format, bool on) override { return m_Node.setCopyFormat(format, on); }
    bool startCapture() override { return m_Node.start(); }
    bool stopCapture() override { return m_Node.stopCamera(); }
    uintptr_t getCameraHandle() override { return m_Node.m_Handle; }
    bool setFrameDelay(float seconds) override
    {
        // A refused value leaves the previous delay in force. The store is atomic because onFrame
        // reads the delay without a lock; it takes effect with the next frame.
        int64_t delay = 0;
        if (!DelayFromSeconds(static_cast<double>(seconds), delay))
            return false;
        m_Node.m_Delay.store(delay, std::memory_order_relaxed);
        return true;
    }

private:
    uintptr_t handle() const { return m_Node.m_Handle; }
    Camera& m_Node;
};

// Opening, closing and the output formats as an interface. It opens without a capture mode of its
// own, so a mode has to be chosen separately, for example with selectVideoMode.
class CameraSequence final : public IImageSequence
{
public:
    explicit CameraSequence(Camera* node) : IImageSequence(node, node->interfaces()), m_Node(*node) {}
    bool open(const PLCameraRecord& record) override { return m_Node.openCamera(record, nullptr); }
    bool close() override { return m_Node.closeCamera(); }
    bool addOutputFormat(int32_t width, int32_t height, uint32_t format) override
    {
        return m_Node.addOutputFormat(width, height, format);
    }
    bool addOutputFormatScaled(float x, float y, uint32_t format) override
    {
        return m_Node.addOutputFormatScaled(x, y, format);
    }
    void clearOutputFormats() override { m_Node.clearOutputFormats(); }
    float getAverageFrameTime() override { return m_Node.averageCallbackTime(); }
    bool flushFrames() override
    {
        m_Node.flushFrames();
        return true;
    }

private:
    Camera& m_Node;
};

// Recording as an interface. It holds nothing but the node, so all calls are valid before any path
// has been set.
class CameraRecord final : public IRecord
{
public:
    explicit CameraRecord(Camera* node) : IRecord(node, node->interfaces()), m_Node(*node) {}
    bool setRecordingPath(const StoragePath& path) override { return m_Node.setRecordingPath(path); }
    bool startRecording() override { return m_Node.startRecording(); }
    bool stopRecording() override { return m_Node.stopRecording(); }
    bool isRecording() override { return m_Node.isRecording(); }

private:
    Camera& m_Node;
};

// ---- the node

Camera::Camera()
    : BaseNode(0, 1, "Camera"), m_Source(new ISourceNode(this)), m_Sequence(new CameraSequence(this)),
      m_Camera(new CameraControl(this)), m_Record(new CameraRecord(this)), m_FramePool(new SharedCameraFramePool)
{
    registerInterface(ISourceNode::interfaceName(), ISourceNode::typeId(), m_Source);
    registerInterface(IImageSequence::interfaceName(), IImageSequence::typeId(), m_Sequence);
    registerInterface(ICamera::interfaceName(), ICamera::typeId(), m_Camera);
    registerInterface(IRecord::interfaceName(), IRecord::typeId(), m_Record);
    if (HasExtension("AR_EXT_BX_VRIX"))
    {
        if (auto function = reinterpret_cast<PLTextQueryFunction>(PLGetExtensionFunction("arigmn")))
        {
            // One byte more than the size passed on, and zeroed, so the text stays terminated even
            // if all 256 bytes are filled.
            char text[257] = {};
            uint32_t size = 256;
            if (function(text, &size) == 0)
                m_PlatformText = text;
        }
        PLGetLastError();
    }
    if (HasExtension("AR_EXT_BX_HIGHFPS"))
    {
        // Kept for applyConfig, which tests it for null before the call.
        m_HighFrameRateHook = reinterpret_cast<HighFrameRateHook>(PLGetExtensionFunction("arcbp"));
        PLGetLastError();
    }
}

Camera::~Camera()
{
    delete m_Recording;
    // Frames still waiting for their delay, and one a step had not taken, go back to the camera
    // here, since no wrapper owns them yet.
    for (ARCameraFrame_* frame : m_DelayQueue)
        PLCameraReleaseFrame(frame);
    if (m_Current != nullptr)
        PLCameraReleaseFrame(m_Current);
    delete m_Record;
    delete m_Camera;
    delete m_Sequence;
    delete m_Source;
}

uint32_t Camera::frameCounter()
{
    // The same lock onFrame takes to count, so the value read is whole and current.
    KitLockGuard<KitMutex> guard(m_CounterLock);
    return m_FrameCounter;
}

bool Camera::openCamera(const PLCameraRecord& descriptor, const PLCaptureMode* mode)
{
    const uintptr_t handle = PLCameraOpen(&descriptor, mode, nullptr);
    if (handle == 0)
        return false;
    m_Handle = handle;
    // The callback is added only if this camera does not have it yet, so opening the same one
    // again does not deliver each frame twice. The node itself is passed as the user pointer that
    // FrameCallback casts back.
    if (!PLCameraHasCallback(handle, &Camera::FrameCallback) &&
        PLCameraAddCallback(handle, &Camera::FrameCallback, this) != 0)
        return false;
    // The profile's modes for this camera, chosen when it is first opened.
    if (m_Provider != nullptr)
    {
        m_ProfileId = m_Provider->getCameraModeSet(descriptor);
        m_ModeSet = m_Provider->getCameraModeSetByIndex(m_ProfileId);
    }
    return true;
}

bool Camera::start()
{
    if (m_Handle == 0 || PLCameraStart(m_Handle) != 0)
        return false;
    // The result is not passed on: a camera whose capabilities cannot be read still starts, but
    // all flags are then false and the controls that depend on them refuse.
    refreshCapabilities();
    return true;
}

// An open camera that is not capturing counts as stopped, which lets closeCamera call this
// whatever the state.
bool Camera::stopCamera()
{
    if (m_Handle == 0)
        return false;
    if (PLCameraGetStatus(m_Handle) == kARCameraStatusCapturing)
        return PLCameraStop(m_Handle) == 0;
    if (m_Recording != nullptr && m_Recording->isActive())
        m_Recording->stopAndWait();
    return true;
}

void Camera::flushFrames()
{
    // Held throughout, because onFrame searches and shortens the same queue; the entries have to
    // leave it together with their release, or they would be given back twice.
    KitLockGuard<KitMutex> guard(m_DelayLock);
    for (ARCameraFrame_* frame : m_DelayQueue)
        PLCameraReleaseFrame(frame);
    m_DelayQueue.reserve(0);
}

uint64_t Camera::delayQueueSize()
{
    KitLockGuard<KitMutex> guard(m_DelayLock);
    return m_DelayQueue.size();
}

// Takes the camera down in the reverse order of its setup: capture stops, the callback goes, then
// the outputs, then the camera. Copy formats are dropped even when no camera is open.
bool Camera::closeCamera()
{
    m_CopyFormats.reserve(0);
    if (m_Handle == 0)
        return false;
    m_ProfileId = -1;
    m_ModeSet = nullptr;
    const bool stopped = stopCamera();
    PLCameraRemoveCallback(m_Handle, &Camera::FrameCallback);
    // Has to run while m_Handle is still set, as it does nothing without one and the outputs would
    // stay listed.
    clearOutputFormats();
    const bool closed = PLCameraClose(m_Handle) == 0;
    m_Handle = 0;
    m_CaptureFlags.reserve(0);
    // Both steps are tried whatever the first one gave, and the handle is forgotten even on
    // failure; the result only tells whether both succeeded.
    return stopped && closed;
}

// The formats the outputs pass on; any other is asked for as unknown.
uint32_t OutputFormatOf(uint32_t format)
{
    const uint32_t known[] = {kPixelFormatGrayscale, kPixelFormatRGB565, kPixelFormatRGB888,
                              kPixelFormatRGB8888,   kPixelFormatNV21,   kPixelFormatNV12};
    for (uint32_t candidate : known)
        if (candidate == format)
            return format;
    return kPixelFormatNone;
}

// Asks the platform for one more scaled output and notes its size and format. m_Outputs gets an
// entry for each request, since each has to be removed again, while m_Formats lists a size and
// format once, for publishFrame to match images against.
bool Camera::addOutput(const float scale[2], int32_t width, int32_t height, uint32_t format)
{
    const uint32_t target = OutputFormatOf(format);
    PLCameraOutput* output = PLCameraAddOutput(m_Handle, scale, &target);
    if (output == nullptr)
        return false;
    m_Outputs.pushBack(output);
    for (const OutputFormat& entry : m_Formats)
        if (entry.width == width && entry.height == height && entry.format == target)
            return true;
    m_Formats.pushBack(OutputFormat{target, width, height, false});
    return true;
}

// The platform takes outputs as a scale of the capture size, so the mode has to be set before
// outputs are added. With a 1280 x 720 mode, 640 x 360 becomes 0.5, 0.5. If the mode cannot be
// read the scale stays 1, 1.
bool Camera::addOutputFormat(int32_t width, int32_t height, uint32_t format)
{
    if (m_Handle == 0)
        return false;
    PLCaptureMode mode = {};
    float scale[2] = {1, 1};
    if (PLCameraGetCaptureMode(m_Handle, &mode) == 0 && mode.width > 0 && mode.height > 0)
    {
        scale[0] = static_cast<float>(width) / static_cast<float>(mode.width);
        scale[1] = static_cast<float>(height) / static_cast<float>(mode.height);
    }
    return addOutput(scale, width, height, format);
}

// The scale goes to the platform as given, and the size noted for matching is worked out from the
// current mode, fractions dropped: 0.5 of 1280 x 720 is noted as 640 x 360.
bool Camera::addOutputFormatScaled(float x, float y, uint32_t format)
{
    if (m_Handle == 0)
        return false;
    PLCaptureMode mode = {};
    PLCameraGetCaptureMode(m_Handle, &mode);
    const float scale[2] = {x, y};
    return addOutput(scale, static_cast<int32_t>(static_cast<float>(mode.width) * x),
                     static_cast<int32_t>(static_cast<float>(mode.height) * y), format);
}

void Camera::clearOutputFormats()
{
    if (m_Handle == 0)
        return;
    for (PLCameraOutput* output : m_Outputs)
        PLCameraRemoveOutput(output);
    m_Outputs.reserve(0);
    m_Formats.reserve(0);
}

float Camera::averageCallbackTime()
{
    // Until ten callbacks have been timed the mean covers only those there are; before the first
    // it is 0, which also avoids a division by zero.
    return m_CallbackCount > 0 ? m_CallbackSum / static_cast<float>(m_CallbackCount) : 0.0f;
}

// Keeps a running sum over the last ten times: the slot about to be overwritten leaves the sum
// first, so the 11th time replaces the 1st. Slots not yet filled must hold 0 for this to work.
void Camera::recordCallbackTime(float seconds)
{
    m_CallbackSum -= m_CallbackTimes[m_CallbackPosition];
    m_CallbackTimes[m_CallbackPosition] = seconds;
    m_CallbackSum += seconds;
    m_CallbackPosition = (m_CallbackPosition + 1) % 10;
    if (m_CallbackCount < 10)
        ++m_CallbackCount;
}

// Without a profile the camera's current mode counts as the single one; with a profile the number
// depends on the device mode, so indices are valid only for the mode they were counted in.
int32_t Camera::videoModeCount()
{
    if (m_Handle == 0)
        return 0;
    if (m_Provider == nullptr)
        return 1;
    return m_ModeSet ? m_ModeSet->countModes(m_DeviceMode) : 0;
}

// An entry that cannot be had, because there is no camera, no mode set or no such mode, comes back
// as a default record, not as an error.
VideoModeInfo Camera::videoMode(int32_t index)
{
    VideoModeInfo info;
    if (m_Handle == 0)
        return info;
    if (m_Provider == nullptr)
    {
        PLCaptureMode mode = {};
        // Frame rate comes before format in VideoModeInfo, the other way round than in
        // PLCaptureMode; the braces rely on that order.
        if (PLCameraGetCaptureMode(m_Handle, &mode) == 0)
            info = VideoModeInfo{mode.width, mode.height, mode.frameRate, mode.format};
        return info;
    }
    const SmartPtr<CameraModeView> mode = m_ModeSet ? m_ModeSet->getMode(m_DeviceMode, index) : nullptr;
    if (mode)
    {
        const CaptureBlock block = mode->captureBlock();
        info = VideoModeInfo{block.width, block.height, block.frameRate, block.format};
    }
    return info;
}

bool Camera::selectVideoMode(int32_t index)
{
    if (m_Handle == 0)
        return false;
    if (m_Provider == nullptr)
    {
        // With no profile there is no list to choose from: the same 320 x 240 NV21 mode is set for
        // whatever index is given, and the index is just remembered.
        PLCaptureMode mode = {320, 240, kPixelFormatNV21, 0, 0, nullptr, 0};
        if (PLCameraSetCaptureMode(m_Handle, &mode, nullptr) != 0)
            return false;
        m_SelectedMode = index;
        return true;
    }
    // The set remembers the selection only once the camera took the mode.
    const SmartPtr<CameraModeView> chosen = m_ModeSet ? m_ModeSet->getMode(m_DeviceMode, index) : nullptr;
    if (!chosen)
        return false;
    const CaptureBlock block = chosen->captureBlock();
    const KitString& preset = chosen->presetName();
    // The preset text belongs to the chosen mode, so chosen has to stay alive until the camera has
    // been given the mode. An empty name is passed as null.
    PLCaptureMode mode = {block.width, block.height, block.format, block.frameRate, 0,
                          preset.empty() ? nullptr : const_cast<char*>(preset.c_str()), 0};
    if (PLCameraSetCaptureMode(m_Handle, &mode, nullptr) != 0)
        return false;
    m_ModeSet->selectMode(m_DeviceMode, index);
    m_SelectedMode = index;
    return true;
}

// Works out what the camera offers and the profile permits. The flags are cleared first, so a
// closed camera or a failed query leaves all features off instead of keeping old answers.
bool Camera::refreshCapabilities()
{
    for (bool& flag : m_Capabilities)
        flag = false;
    PLCameraCapabilities caps = {};
    if (m_Handle == 0 || PLCameraGetCapabilities(m_Handle, &caps) != 0)
        return false;
    // The parameter codes lose bit 29, and the mode values bits 28 and 29, before they are tested
    // against the capability masks; with those bits left in, a match could come from them alone.
    auto settable = [&](uint32_t code) { return (caps.settable & (code & 0xDFFFFFFFu)) != 0; };
    auto queryable = [&](uint32_t code) { return (caps.queryable & (code & 0xDFFFFFFFu)) != 0; };
    auto offered = [&](int32_t code) { return (caps.modeValues & (static_cast<uint32_t>(code) & 0xCFFFFFFFu)) != 0; };
    // Without a provider nothing is restricted; with one, but no mode set for this camera, each
    // feature is denied.
    auto profile = [&](int32_t code) {
        return m_Provider == nullptr || (m_ModeSet && m_ModeSet->supportsFeature(static_cast<uint32_t>(code)));
    };
    const bool focusSettable = settable(kPLCameraParamFocusMode);
    // The torch needs both its on and off values, as setTorch may send either.
    m_Capabilities[0] = settable(kPLCameraParamTorch) && offered(kPLTorchOff) && offered(kPLTorchOn) &&
                        profile(kPLTorchOn);
    m_Capabilities[1] = focusSettable && offered(kPLFocusAuto) && profile(kPLFocusAuto);
    m_Capabilities[2] = focusSettable && offered(kPLFocusContinuous) && profile(kPLFocusContinuous);
    m_Capabilities[3] = focusSettable && (profile(kPLFocusNormal) || profile(kPLFocusAuto) ||
                                          profile(kPLFocusInfinity) || profile(kPLFocusMacro));
    m_Capabilities[4] = queryable(kPLCameraParamLensAdjusting);
    m_Capabilities[5] = settable(kPLCameraParamFocusRegion);
    m_Capabilities[6] = settable(kPLCameraParamExposureValue) && queryable(kPLCameraParamExposureRange);
    return true;
}

bool Camera::setCopyFormat(uint32_t format, bool on)
{
    // Works as a set, like the capture flags: a format is listed once, so publishFrame makes at
    // most one copy of an image.
    for (uint64_t i = 0; i < m_CopyFormats.size(); ++i)
        if (m_CopyFormats[i] == format)
        {
            if (!on)
                m_CopyFormats.erase(i);
            return true;
        }
    if (on)
        m_CopyFormats.pushBack(format);
    return true;
}

bool Camera::setRecordingPath(const StoragePath& path)
{
    // The recorder is made on first use and then kept until the node is destroyed; other methods
    // must expect a null pointer before that.
    if (m_Recording == nullptr)
        m_Recording = new CameraRecording();
    m_Recording->setBaseFolder(path);
    m_Recording->setWorkingFolder(path);
    return true;
}

bool Camera::startRecording()
{
    if (m_Recording == nullptr)
        m_Recording = new CameraRecording();
    // The recorder is told size and rate of the selected mode before it is made active. The format
    // handed over is NV21 whatever the mode says.
    const VideoModeInfo mode = videoMode(m_SelectedMode);
    m_Recording->setCaptureInfo(mode.width, mode.height, static_cast<int32_t>(kPixelFormatNV21), mode.frameRate);
    m_Recording->setWriteMetadata(true);
    m_Recording->setActive(true, true);
    return true;
}

bool Camera::stopRecording()
{
    if (m_Recording != nullptr)
        m_Recording->stopAndWait();
    return true;
}

bool Camera::isRecording()
{
    return m_Recording != nullptr && m_Recording->isActive();
}

// ---- configuration

bool Camera::configure(const XmlElement* element)
{
    if (element == nullptr)
        return false;
    const TiXmlElement* config = element->FirstChildElement("Config");
    if (config == nullptr)
        return false;
    return applyConfig(*config);
}

bool Camera::applyConfig(const XmlElement& config)
{
    // Shared by the forms below that accept these attributes. Only "0" and "180" change the
    // rotation; other texts leave it alone.
    auto readDelayAndRotate = [&] {
        // A delay that does not scan or fit keeps the node's.
        int64_t delay = 0;
        // strtod leaves end at the start of the text if it found no number, which tells a bad text
        // from a real 0.
        char* end = nullptr;
        const char* text = config.Attribute("delay");
        const double seconds = text != nullptr ? std::strtod(text, &end) : 0.0;
        if (text != nullptr && end != text && DelayFromSeconds(seconds, delay))
            m_Delay.store(delay, std::memory_order_relaxed);
        if (const char* rotate = config.Attribute("rotate"))
        {
            if (std::strcmp(rotate, "0") == 0)
                m_Rotate = false;
            else if (std::strcmp(rotate, "180") == 0)
                m_Rotate = true;
        }
    };
    // Three ways to name the camera, tried in this order: a file, a child element, or plain
    // attributes. The first that applies wins.
    if (const char* file = config.Attribute("file"))
    {
        const PLCameraRecord descriptor = {0,       kARCameraDirectionDefault, 90, kARCameraTypeDefault,
                                           const_cast<char*>(file), std::strlen(file) + 1};
        if (!openCamera(descriptor, nullptr))
            return false;
        readDelayAndRotate();
    }
    else if (const TiXmlElement* child = DescriptorChild(config))
    {
        // The child is turned back into text for the platform to read. The record points into the
        // printer, which therefore has to live until openCamera returns; the size counts the
        // terminating zero.
        TiXmlPrinter printer;
        printer.SetIndent("  ");
        child->Accept(&printer);
        const PLCameraRecord descriptor = {-1,
                                           kARCameraDirectionBack,
                                           90,
                                           kARCameraTypeDefault,
                                           const_cast<char*>(printer.CStr()),
                                           static_cast<uint64_t>(printer.Size()) + 1};
        if (!openCamera(descriptor, nullptr))
            return false;
    }
    else
    {
        // Without a camera attribute the platform's default direction is used; with one, anything
        // but "front" means the back camera.
        uint32_t direction = kARCameraDirectionDefault;
        if (const char* camera = config.Attribute("camera"))
            direction = SameText(camera, "front") ? kARCameraDirectionFront : kARCameraDirectionBack;
        uint32_t type = kARCameraTypeDefault;
        if (const char* kind = config.Attribute("type"))
            type = SameText(kind, "stereo") ? kARCameraTypeStereo : SameText(kind, "mono") ? kARCameraTypeMono : type;
        const char* preset = nullptr;
        if (const char* quality = config.Attribute("quality"))
        {
            static const char* const kQualities[5][2] = {
                {"low", "AVCaptureSessionPresetLow"},
                {"medium", "AVCaptureSessionPresetMedium"},
                {"high", "AVCaptureSessionPresetHigh"},
                {"640x480", "AVCaptureSessionPreset640x480"},
                {"1280x720", "AVCaptureSessionPreset1280x720"},
            };
            // An unknown quality leaves the preset null. The names are static strings, so the
            // pointer stays good for the mode set further down.
            for (const auto& row : kQualities)
                if (SameText(quality, row[0]))
                    preset = row[1];
        }
        const PLCameraRecord descriptor = {-1, direction, 90, type, nullptr, 0};
        if (!openCamera(descriptor, nullptr))
            return false;
        int32_t width = 0, height = 0;
        // This form needs both sizes and fails without them, whereas a missing or unreadable frame
        // rate falls back to 30.
        if (!ParseInt(config.Attribute("width"), width) || !ParseInt(config.Attribute("height"), height))
            return false;
        float frameRate = 30.0f;
        if (const char* rate = config.Attribute("framerate"))
        {
            char* end = nullptr;
            const double parsed = std::strtod(rate, &end);
            if (end != rate)
                frameRate = static_cast<float>(parsed);
        }
        const uint32_t format = FormatFromText(config.Attribute("format"));
        const char* preview = config.Attribute("preview");
        // On unless the text says "false", so a missing attribute leaves the preview on.
        const int32_t previewOn = SameText(preview, "false") ? 0 : 1;
        if (ParseInt(config.Attribute("iso"), m_Iso) && m_Iso > 0)
            PLCameraSetParameter(m_Handle, kPLCameraParamIso, &m_Iso);
        readDelayAndRotate();
        if (const char* hint = config.Attribute("recording-hint"))
        {
            const int32_t value = SameText(hint, "true") ? 1 : 0;
            PLCameraSetParameter(m_Handle, kPLCameraParamRecordingHint, &value);
        }
        PLCaptureMode mode = {width, height, format, frameRate, previewOn, const_cast<char*>(preset), 0};
        PLCameraSetCaptureMode(m_Handle, &mode, nullptr);
        // Compared exactly, so only 60 and 120 reach the hook; a rate such as 59.9 does not.
        if (m_HighFrameRateHook != nullptr && (frameRate == 60.0f || frameRate == 120.0f))
            m_HighFrameRateHook(m_Handle, frameRate == 60.0f ? "GalaxyS5:60" : "GalaxyS5:120");
    }

    // Read once a camera is open and, in the attribute form, its mode has been set, because
    // addOutputFormat needs the handle and derives the scale from the current mode.
    for (const TiXmlElement* output = config.FirstChildElement("OutputFormat"); output != nullptr;
         output = output->NextSiblingElement("OutputFormat"))
    {
        const char* size = output->Attribute("size");
        int32_t width = 0, height = 0;
        const uint32_t format = FormatFromText(output->Attribute("format"));
        // An entry needs a size of two numbers, such as "640 480", and a known format. One that
        // fails is passed over and does not fail the configuration.
        if (size == nullptr || std::sscanf(size, "%d %d", &width, &height) != 2 || format == kPixelFormatNone)
            continue;
        addOutputFormat(width, height, format);
    }
    if (const TiXmlElement* record = config.FirstChildElement("Record"))
    {
        const char* enabled = record->Attribute("enabled");
        if (enabled != nullptr && std::strcmp(enabled, "true") == 0)
        {
            const char* path = record->Attribute("path");
            setRecordingPath(StoragePath(path != nullptr ? path : "Recording", kStorageFull));
            // setRecordingPath has just made the recorder if there was none, so the pointer can be
            // used without a test.
            m_Recording->setActive(true, false);
        }
    }
    return true;
}

// ---- frames

void Camera::FrameCallback(ARCameraFrame_* frame, void* node)
{
    static_cast<Camera*>(node)->onFrame(frame);
}

// Takes over one frame from the platform. On each path the frame is released here, kept in the
// delay queue, or handed to the step. The time spent, including the step itself, feeds
// averageCallbackTime.
void Camera::onFrame(ARCameraFrame_* frame)
{
    m_CallbackWatch.start(true);
    ARCameraFrame_* current = frame;
    // Read once, so the queue search below works with a single value even if the delay is changed
    // meanwhile.
    const int64_t delay = m_Delay.load(std::memory_order_relaxed);
    if (delay > 0)
    {
        KitLockGuard<KitMutex> guard(m_DelayLock);
        m_DelayQueue.pushBack(frame);
        const int64_t target = frame->timestamp;
        uint64_t best = 0;
        // Looks for the held frame whose time plus the delay is nearest to the new frame's time.
        // The new frame itself is exactly delay away, so best is valid after the loop; on a tie
        // the later frame wins. With 100 ms and frames at 0, 33.3, 66.7 and 100 ms, the first
        // three pass nothing on and the fourth releases the one from 0.
        int64_t bestDistance = delay;
        for (uint64_t i = 0; i < m_DelayQueue.size(); ++i)
        {
            const int64_t distance = std::llabs(m_DelayQueue[i]->timestamp + delay - target);
            if (distance <= bestDistance)
            {
                bestDistance = distance;
                best = i;
            }
        }
        if (bestDistance > kDelayTolerance)
        {
            // No frame is old enough yet: the new one stays queued and this callback runs no step.
            // A delay below the tolerance does not get here, since the new frame is near enough
            // itself.
            current = nullptr;
        }
        else
        {
            // From here the chosen frame belongs to current, so it must leave the queue along with
            // the older ones, which are too late to be of use and go back unpublished.
            current = m_DelayQueue[best];
            for (uint64_t i = 0; i < best; ++i)
                PLCameraReleaseFrame(m_DelayQueue[i]);
            // The later frames move to the front in place (no new storage).
            const uint64_t kept = m_DelayQueue.size() - best - 1;
            for (uint64_t i = 0; i < kept; ++i)
                m_DelayQueue[i] = m_DelayQueue[best + 1 + i];
            m_DelayQueue.reserve(kept);
        }
    }
    if (current != nullptr)
    {
        // Without an open link nobody takes the frames: the frame goes back at once and is neither
        // counted nor recorded.
        SmartPtr<SourceLink> link = m_Source->getSourceLink();
        if (!link || !link->isOpen())
            PLCameraReleaseFrame(current);
        else
        {
            {
                KitLockGuard<KitMutex> guard(m_CounterLock);
                ++m_FrameCounter;
            }
            // Comes before the pause test, so recording goes on while the node is paused.
            if (m_Recording != nullptr && m_Recording->isActive())
                m_Recording->handOver(*current);
            if (getPaused() != kNodeRunning)
                PLCameraReleaseFrame(current);
            else
            {
                // The step finds the frame through this member: process takes it by setting the
                // member to null, and so a value still there afterwards means that nobody did.
                m_Current = current;
                runStep(link.get());
                // A frame the step did not publish goes back.
                if (m_Current != nullptr)
                    PLCameraReleaseFrame(m_Current);
                m_Current = nullptr;
                BaseNode::drainTrigger(m_Source);
            }
        }
    }
    m_CallbackWatch.stop();
    recordCallbackTime(m_CallbackWatch.elapsedSeconds());
}

// Publishes the frame parked by onFrame, if there is one. The used marks are cleared first, so
// they describe this step alone, and the step is marked as seen with or without a frame.
void Camera::process()
{
    for (OutputFormat& format : m_Formats)
        format.used = false;
    if (getPaused() == kNodeRunning && m_Current != nullptr && getGraph() != nullptr)
    {
        ARCameraFrame_* frame = m_Current;
        // Cleared before publishing, because the frame now belongs to publishFrame and onFrame
        // would otherwise release it a second time.
        m_Current = nullptr;
        publishFrame(frame);
    }
    markSeen();
}

// Publishes the frame as a whole, then each of its images with the frame's own time. An image is
// either copied into pooled memory or wrapped where it lies; a wrapped one keeps the camera's
// frame in use for as long as it is held.
void Camera::publishFrame(ARCameraFrame_* frame)
{
    NodeGraph& graph = *getGraph();
    // Once wrapped, the frame goes back with the last holder of the wrapper.
    SmartPtr<SharedCameraFrame> shared(m_FramePool->wrap(frame));
    SmartPtr<AttributeCameraFrame> frameAttribute(
        TypeCast<AttributeCameraFrame>(graph.attributePool().acquire(AttributeCameraFrame::typeId())));
    if (!frameAttribute)
        return;
    const KitTimestamp dataTime = KitTimestamp::fromNanoseconds(frame->timestamp);
    frameAttribute->setSource(getName().c_str());
    frameAttribute->setName("camera-image");
    frameAttribute->setCreationTime(KitTimestamp::now());
    frameAttribute->setDataTime(dataTime);
    frameAttribute->frame = shared;
    graph.store().publish(frameAttribute.get());

    for (uint32_t i = 0; i < frame->imageCount; ++i)
    {
        ARImageBuffer_* image = frame->images[i];
        if (image == nullptr || image->pixels == nullptr)
            continue;
        // Turns the pixels in place, before they are copied or wrapped, so both ways show the same
        // picture.
        if (m_Rotate)
            Rotate180(*image);
        // A format without a known pixel size is left out, though the frame attribute published
        // above still holds it.
        if (KitPixelFormatBitsPerPixel(image->format) == 0)
            continue;
        const char* name = image->view == kARImageViewRight ? "camera-image-right" : "camera-image";
        const KitSize size{image->width, image->height};
        bool copied = false;
        for (uint32_t copyFormat : m_CopyFormats)
        {
            if (copyFormat != image->format)
                continue;
            SmartPtr<SharedImage> copy(graph.imagePool().acquire(size, image->format, 16));
            SmartPtr<AttributeImage> attribute(
                TypeCast<AttributeImage>(graph.attributePool().acquire(AttributeImage::typeId())));
            // A copy that fails leaves copied false, so the image is still published below as a
            // view of the frame's memory.
            if (!copy || !attribute ||
                !copy->copyFromImageBuffer(image->pixels, size, image->format, static_cast<int32_t>(image->stride)))
                continue;
            attribute->setSource(getName().c_str());
            attribute->setName(name);
            attribute->setCreationTime(KitTimestamp::now());
            attribute->setDataTime(dataTime);
            attribute->setImage(copy.get());
            graph.store().publish(attribute.get());
            copied = true;
        }
        // A copied image is not published a second time as a view, which would put two attributes
        // of the same name and time in the store.
        if (copied)
            continue;
        SmartPtr<SharedImage> view(
            graph.imagePool().wrap(size, image->format, image->pixels, static_cast<int32_t>(image->stride)));
        SmartPtr<AttributeImage> attribute(
            TypeCast<AttributeImage>(graph.attributePool().acquire(AttributeImage::typeId())));
        if (!view || !attribute)
            continue;
        // Ties the view to the wrapped frame; without it the frame could go back to the camera
        // while the view's pixels are still being read.
        view->setRelated(shared.get());
        attribute->setSource(getName().c_str());
        attribute->setName(name);
        attribute->setCreationTime(KitTimestamp::now());
        attribute->setDataTime(dataTime);
        attribute->setImage(view.get());
        attribute->setParent(frameAttribute.get());
        graph.store().publish(attribute.get());
        // Marks the configured output this image answers to, by size and format. The list has no
        // duplicates, so the search can stop at the first match.
        for (OutputFormat& format : m_Formats)
            if (format.width == image->width && format.height == image->height && format.format == image->format)
            {
                format.used = true;
                break;
            }
    }
}

// Adds the outputs a tracker asks for to an opened sequence. False only means that the tracker
// gave no list; an output the camera refuses does not change the result. Entries whose first field
// is 0 are passed over.
bool AddWantedFormats(IImageSequence& sequence, IVisionTracker& vision)
{
    KitVector<ImageFormatRecord> formats;
    if (!vision.getImageFormats(formats))
        return false;
    for (const ImageFormatRecord& format : formats)
        if (format.first != 0)
            sequence.addOutputFormat(format.width, format.height, format.format);
    return true;
}
}
