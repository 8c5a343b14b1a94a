/*
 * Runs the cameras: opens, configures, starts and closes each one through its graph node, and
 * lists them by number and direction. CameraDeviceRegistry::enumerate makes a device for each
 * platform camera and registers it as a node factory, from which the tracker registry makes the
 * node along with the tracking context. A device is initialised, started, stopped and
 * deinitialised in that order; selectVideoMode carries a mode's calibration to the graph, the
 * background, eyewear and trackers. The device lock guards node and state, and is never held while
 * a context is requested, since that may call back into createNode.
 */
#include "Tracking/Api/CameraDevice.h"

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Platform/PlatformCamera.h"

#include <cstdlib>
#include <functional>

namespace VRIX
{
DeviceCalibration::DeviceCalibration()
{
    // Usable values before any mode is chosen, with the principal point in the middle of the
    // image. selectVideoMode falls back to the same numbers, so the two places have to change
    // together.
    const float noDistortion[8] = {};
    calibration.setParameters(Vec2{320, 240}, Vec2{300, 300}, Vec2{160, 120}, noDistortion);
}

Vec2F DeviceCalibration::getSize() const
{
    return Vec2F{{calibration.width, calibration.height}};
}

Vec2F DeviceCalibration::getFocalLength() const
{
    return Vec2F{{calibration.focalX, calibration.focalY}};
}

Vec2F DeviceCalibration::getPrincipalPoint() const
{
    return Vec2F{{calibration.principalX, calibration.principalY}};
}

Vec4F DeviceCalibration::getDistortionParameters() const
{
    // The public form has room for four coefficients; any further ones are left out.
    const float* d = calibration.distortion;
    return Vec4F{{d[0], d[1], d[2], d[3]}};
}

Vec2F PublicCameraCalibration::getSize() const
{
    return m_Calibration != nullptr ? m_Calibration->getSize() : Vec2F{};
}

Vec2F PublicCameraCalibration::getFocalLength() const
{
    return m_Calibration != nullptr ? m_Calibration->getFocalLength() : Vec2F{};
}

Vec2F PublicCameraCalibration::getPrincipalPoint() const
{
    return m_Calibration != nullptr ? m_Calibration->getPrincipalPoint() : Vec2F{};
}

Vec4F PublicCameraCalibration::getDistortionParameters() const
{
    return m_Calibration != nullptr ? m_Calibration->getDistortionParameters() : Vec4F{};
}

const PublicCameraCalibration& PublicCameraCalibration::empty()
{
    // Never destroyed, so the reference stays valid even while other statics are being torn down.
    static const PublicCameraCalibration* view = new PublicCameraCalibration();
    return *view;
}

Matrix44F projectionForOrientation(const DeviceCalibration& calibration, uint32_t orientation, float nearPlane,
                                   float farPlane)
{
    Matrix44F out{};
    static constexpr uint32_t kBaseAngles[] = {90, 270, 0, 180};  // 0x10005012 to 0x10005015
    // An orientation outside the four known values gets the all-zero matrix, which callers can
    // tell from a real projection.
    if (orientation < 0x10005012u || orientation > 0x10005015u)
        return out;
    // Screen angle plus camera mounting, in degrees. Orientation 0x10005012 with a rotation of 90
    // gives 180; 0x10005013 with 90 gives 360, which wraps to 0.
    const uint32_t angle = (kBaseAngles[orientation - 0x10005012u] + static_cast<uint32_t>(calibration.rotation)) % 360u;
    const ProjectionMatrix m = CameraCalibration::getProjectionMatrix(calibration.calibration, nearPlane, farPlane,
                                                                      static_cast<int32_t>(angle));
    // Transposes: the source is stored row by row, the result column by column. The element at row
    // 0, column 3 moves from index 3 to index 12.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.data[4 * c + r] = m.m[4 * r + c];
    // A mirror flips the term that carries its image axis: x comes from the
    // first column (row 0 upright, row 1 turned), y from the second (row 1
    // upright, row 0 turned). Turned by 90 or 270 the other terms are 0.
    const bool sideways = angle == 90 || angle == 270;
    // Only the capture side counts here: selectVideoMode fills reflectionB from captureReflection,
    // while the preview's reflectionA has no effect on the projection. The two mirror flags are
    // tested separately, so both flips can apply.
    if ((calibration.reflectionB & kReflectionHorizontal) == kReflectionHorizontal)
        out.data[sideways ? 1 : 0] = -out.data[sideways ? 1 : 0];
    if ((calibration.reflectionB & kReflectionVertical) == kReflectionVertical)
        out.data[sideways ? 4 : 5] = -out.data[sideways ? 4 : 5];
    return out;
}

namespace
{
// publishCameraCalibration picks these by index and clearCameraCalibration matches them by text,
// so the order is fixed and a new value needs a place in both.
const char* const kCalibrationNames[] = {"camera-size", "camera-principal-point", "camera-focal-length",
                                         "camera-distortion"};

template<class Attribute>
void PublishValue(NodeGraph& graph, const char* name, const float* values, const char* cameraName)
{
    Attribute* attribute = graph.attributePool().acquire<Attribute>();
    if (attribute == nullptr)
        return;
    attribute->set(values);
    attribute->setName(name);
    attribute->setSource(cameraName);
    const KitTimestamp now = KitTimestamp::now();
    attribute->setDataTime(now);
    attribute->setCreationTime(now);
    // Pins the attribute before it becomes visible in the store. Calibration is published once per
    // mode selection and not with every frame, so garbage collection has to leave it alone until
    // clearCameraCalibration takes the pin away.
    attribute->lockVersion();
    graph.store().publish(attribute);
}
}

void publishCameraCalibration(NodeGraph* graph, const float size[2], const float principalPoint[2],
                              const float focalLength[2], const float distortion[4], const char* cameraName)
{
    if (graph == nullptr || cameraName == nullptr)
        return;
    PublishValue<AttributeVec2F>(*graph, kCalibrationNames[0], size, cameraName);
    PublishValue<AttributeVec2F>(*graph, kCalibrationNames[1], principalPoint, cameraName);
    PublishValue<AttributeVec2F>(*graph, kCalibrationNames[2], focalLength, cameraName);
    PublishValue<AttributeVec4F>(*graph, kCalibrationNames[3], distortion, cameraName);
}

void clearCameraCalibration(NodeGraph* graph, const char* cameraName)
{
    if (graph == nullptr || cameraName == nullptr)
        return;
    // A camera's source can carry other attributes as well, so the names decide which ones are
    // unpinned.
    SmartPtr<AttributeList> list = graph->store().querySource(cameraName);
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        BaseAttribute* attribute = list->at(i);
        for (const char* name : kCalibrationNames)
            if (attribute->name().equals(name))
            {
                // Pinned once at publishing; a second clear finds it unpinned.
                if (attribute->version() > 0)
                    attribute->unlockVersion();
                break;
            }
    }
    // The query's list is let go before collecting, so that it no longer refers to the attributes
    // that are meant to disappear.
    list = nullptr;
    graph->collectGarbage();
}

VRIX_DEFINE_TYPE(CameraDeviceType, "CameraDevice")
VRIX_DEFINE_TYPE(CameraDeviceImpl, "CameraDeviceImpl")

CameraDeviceImpl::CameraDeviceImpl(uint64_t number, const CameraDescriptorBlock& first,
                                   const CameraDescriptorBlock& second, const void* provider)
    : m_Number(number), m_First(first), m_Second(second), m_Provider(provider)
{
    m_Name.format("camera_%lu", static_cast<unsigned long>(number));
}

CameraDeviceImpl::~CameraDeviceImpl()
{
    m_Shared = nullptr;
    // A later device at this address starts with a context, a factory entry
    // and a background entry of its own.
    TrackerRegistry& trackers = TrackerRegistry::instance();
    // The factory goes before the context: in the other order the registry could still use this
    // device to make a node after its context was destroyed.
    trackers.removeCameraNodeFactory(this);
    trackers.destroyContext(this);
    VideoBackgroundRenderer::instance().forgetDevice(this);
}

SmartPtr<INode> CameraDeviceImpl::createNode(NodeGraph& graph)
{
    SmartPtr<INode> node(graph.createNode("Camera", nullptr));
    Camera* camera = node != nullptr ? TypeCast<Camera>(node->node()) : nullptr;
    // A node that is no Camera, or has no control interface, is dropped here and the device keeps
    // the state it had.
    if (camera == nullptr || camera->findInterface<ICamera>() == nullptr)
        return SmartPtr<INode>();
    // The same name is the source under which selectVideoMode publishes the calibration, so the
    // two can be matched by it.
    node->setInstanceName(m_Name.c_str());
    KitLockGuard<KitMutex> guard(m_Lock);
    // m_Node is the plain pointer the methods work with, m_OwnNode the reference that keeps it
    // alive. A new node has no open camera, so both state flags start over.
    m_Node = camera;
    m_OwnNode = node;
    m_Initialised = false;
    m_Started = false;
    return node;
}

bool CameraDeviceImpl::openOnCamera()
{
    // Called with the device lock held and a node present. A camera that is already open is kept,
    // with the mode it has.
    if (m_Node->cameraHandle() != 0)
        return true;
    // The block's values are in the order enumerate writes them: index, direction, rotation, type.
    const PLCameraRecord descriptor = {m_First.values[0], static_cast<uint32_t>(m_First.values[1]),
                                       static_cast<uint32_t>(m_First.values[2]),
                                       static_cast<uint32_t>(m_First.values[3]), nullptr, 0};
    // The profile's default mode for this camera, else VGA YUV at 30 Hz,
    // until a video mode is selected; the node lists the profile's modes.
    PLCaptureMode mode = {640, 480, kPixelFormatNV12, 30, 0, nullptr, 0};
    if (m_Profile != nullptr)
    {
        ICamera* control = m_Node->findInterface<ICamera>();
        if (control != nullptr)
            control->setCameraProfile(m_Profile);
        const SmartPtr<CameraModeSet> set = m_Profile->getCameraModeSetByIndex(m_Profile->getCameraModeSet(descriptor));
        const SmartPtr<CameraModeView> first =
            set ? set->getMode(control != nullptr ? control->getDeviceMode() : kDeviceTypeMobile, kModeDefault)
                : SmartPtr<CameraModeView>();
        if (first)
        {
            const CaptureBlock block = first->captureBlock();
            mode = {block.width, block.height, block.format, block.frameRate, 0, nullptr, 0};
        }
    }
    if (m_Node->openCamera(descriptor, &mode))
        return true;
    // A handle without its frame callback is no open camera.
    if (m_Node->cameraHandle() != 0)
        m_Node->closeCamera();
    return false;
}

void CameraDeviceImpl::calibrationSize(int32_t (&size)[2])
{
    size[0] = static_cast<int32_t>(m_Calibration.calibration.width);
    size[1] = static_cast<int32_t>(m_Calibration.calibration.height);
}

void CameraDeviceImpl::releaseCameraNode()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Only a node the device made itself is closed and dropped. One lent through setCameraNode
    // stays open and stays set, since its owner decides about it.
    if (m_OwnNode != nullptr && m_Node != nullptr && m_Node->cameraHandle() != 0)
        m_Node->closeCamera();
    // The plain pointer is cleared before the reference goes, so m_Node does not outlive the node
    // it names.
    if (m_OwnNode != nullptr)
        m_Node = nullptr;
    m_OwnNode = nullptr;
}

void CameraDeviceImpl::setCameraNode(Camera* node)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Node = node;
    // A node set from outside is borrowed: no reference is taken, so it has to live for as long as
    // the device uses it.
    m_OwnNode = nullptr;
    m_Initialised = false;
    m_Started = false;
}

Camera* CameraDeviceImpl::cameraNode()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Node;
}

SmartPtr<CameraModeView> CameraDeviceImpl::selectedMode()
{
    DeviceProfileView* profile;
    int32_t cameraId;
    {
        // Profile and camera id are copied under the lock and the profile is asked after it is
        // released. The caller must therefore not hold the device lock.
        KitLockGuard<KitMutex> guard(m_Lock);
        profile = m_Profile;
        cameraId = m_First.values[0];
    }
    // The profile's set for this camera is the one its node selects in.
    const SmartPtr<CameraModeSet> set =
        profile != nullptr ? profile->getCameraModeSetForCamera(cameraId) : SmartPtr<CameraModeSet>();
    return set ? set->selectedMode() : SmartPtr<CameraModeView>();
}

void CameraDeviceImpl::ensureNode()
{
    // Making the context can call createNode, which takes the device lock, so this must run
    // without it. It may also end without a node, which is why callers test m_Node again under
    // their own lock.
    if (cameraNode() == nullptr)
        TrackerRegistry::instance().contextFor(this);
}

bool CameraDeviceImpl::init()
{
    // Before the device's lock: making the context may make the node, which
    // takes it.
    ensureNode();
    CameraTrackingContext* context = TrackerRegistry::instance().contextFor(this);
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Node == nullptr)
            return false;
        // A repeated init succeeds without a second claim, so the single releaseCamera in deinit
        // stays in balance with it.
        if (m_Initialised)
            return true;
        // An initialised camera and a change of its trackers exclude each
        // other.
        if (context == nullptr || !context->claimCamera())
            return false;
        ICamera* control = m_Node->findInterface<ICamera>();
        // From here until the camera is open, each failure gives the claim back; otherwise the
        // context would count a camera in use that was never initialised.
        if (control == nullptr)
        {
            context->releaseCamera();
            return false;
        }
        // Eyewear lists the profile's modes under its own key.
        if (EyewearSubsystem::instance().isSupportedDeviceDetected())
            control->setDeviceMode(-2);
        if (!openOnCamera())
        {
            context->releaseCamera();
            return false;
        }
        m_Initialised = true;
    }
    // The camera's default mode; a refusal leaves it open and claimed.
    if (!selectVideoMode(-1))
        return false;
    // selectVideoMode takes the lock itself, so it ran without it. The node may have been released
    // in between and is tested again.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Node == nullptr)
        return false;
    // The node processes the camera's frames from now on.
    m_Node->setPaused(kNodeRunning);
    return true;
}

bool CameraDeviceImpl::deinit()
{
    bool released = false;
    // existingContext and not contextFor: closing a device must not bring a context into being.
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(this);
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        if (m_Initialised && m_Node != nullptr)
        {
            // Blocked before the camera stops, so the node takes up no further frames while
            // capturing winds down.
            m_Node->setPaused(kNodeBlocked);
            // A camera left capturing would keep delivering to a closed
            // device; a refused stop keeps the device as it is.
            if (m_Started && !m_Node->stopCamera())
                return false;
            m_Started = false;
            // If closing is refused, the device counts as stopped but still initialised and
            // claimed, so a later deinit tries the close again.
            if (m_Node->cameraHandle() != 0 && !m_Node->closeCamera())
                return false;
        }
        if (m_Initialised && context != nullptr)
            context->releaseCamera();
        released = m_Initialised;
        m_Started = false;
        m_Initialised = false;
    }
    // Told after the device lock is released, and only when there was something to release: deinit
    // on an idle device succeeds and changes nothing.
    if (released)
        VideoBackgroundRenderer::instance().onCameraReleased();
    return true;
}

void CameraDeviceImpl::setUsageEventQueue(UsageEventSink* queue)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_UsageEvents = queue;
}

bool CameraDeviceImpl::start()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Initialised || !m_Node->start())
        return false;
    m_Started = true;
    m_Node->setPaused(kNodeRunning);
    if (m_UsageEvents != nullptr && m_Profile != nullptr)
    {
        // Before any selection m_SelectedMode may be negative; the event then reports the first
        // mode.
        const VideoModeInfo mode = m_Node->videoMode(m_SelectedMode < 0 ? 0 : m_SelectedMode);
        const int32_t direction = m_First.values[1];
        // The event counts back as 0 and front as 1, the reverse of the facing records
        // setDirection keeps, where back is 1 and front 0. The two codes must not be exchanged.
        const uint32_t code = direction == kCameraDirectionBack ? 0 : direction == kCameraDirectionFront ? 1 : 255;
        m_UsageEvents->recordCameraStart(code, static_cast<uint32_t>(mode.width), static_cast<uint32_t>(mode.height),
                                         mode.format & 0xFF);
    }
    return true;
}

bool CameraDeviceImpl::stop()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Stopping a device that is not started succeeds. A refused stop below leaves m_Started set,
    // so the call can be repeated.
    if (!m_Started)
        return true;
    m_Node->setPaused(kNodeBlocked);
    if (!m_Node->stopCamera())
        return false;
    m_Started = false;
    return true;
}

bool CameraDeviceImpl::isInitialised()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Initialised;
}

bool CameraDeviceImpl::isStarted()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Started;
}

int32_t CameraDeviceImpl::getNumVideoModes()
{
    ensureNode();
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Node != nullptr ? m_Node->videoModeCount() : 0;
}

DeviceVideoMode CameraDeviceImpl::getVideoMode(int32_t index)
{
    ensureNode();
    KitLockGuard<KitMutex> guard(m_Lock);
    DeviceVideoMode mode;
    if (m_Node == nullptr)
        return mode;
    if (index == -1)
        index = 0;
    // An index outside the list gets the mode as constructed; -1 was turned into the first mode
    // just above.
    if (index < 0 || index >= m_Node->videoModeCount())
        return mode;
    const VideoModeInfo info = m_Node->videoMode(index);
    mode.width = info.width;
    mode.height = info.height;
    mode.frameRate = info.frameRate;
    // The camera-start event carries the mode's pixel-format code (its low
    // byte); the format index stays -1 until the profile's modes carry one.
    mode.native[0] = info.format != 0 ? static_cast<int32_t>(info.format) : -1;
    return mode;
}

bool CameraDeviceImpl::selectVideoMode(int32_t index)
{
    ensureNode();
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // The node takes any index (falling back to its configured mode); the
        // device keeps to the modes it lists.
        // -1 is the camera's default mode, its first.
        if (index == -1)
            index = 0;
        // The range is tested before the node is asked, and m_SelectedMode changes only once the
        // node has accepted, so a refused index leaves the previous selection in place.
        if (m_Node == nullptr || index < 0 || index >= m_Node->videoModeCount() || !m_Node->selectVideoMode(index))
            return false;
        m_SelectedMode = index;
    }
    // The camera's calibration for the trackers: the chosen mode's, else
    // the defaults; read back into the device's own.
    CameraTrackingContext* context = TrackerRegistry::instance().existingContext(this);
    // Read after the node has selected, because the answer comes from the profile's set in which
    // the node made its choice. It is empty without a profile, and the defaults below then apply.
    const SmartPtr<CameraModeView> chosen = selectedMode();
    CameraCalibrationEntry calibration;
    calibration.width = 320;
    calibration.height = 240;
    calibration.principalPoint[0] = 160;
    calibration.principalPoint[1] = 120;
    calibration.focalLength[0] = calibration.focalLength[1] = 300;
    if (chosen)
        calibration = chosen->calibration();
    const float size[2] = {static_cast<float>(calibration.width), static_cast<float>(calibration.height)};
    NodeGraph* graph = context != nullptr ? context->graph() : nullptr;
    // The old values are pinned, so they are cleared first; otherwise they would stay in the store
    // beside the new ones under the same names and source.
    clearCameraCalibration(graph, m_Name.c_str());
    publishCameraCalibration(graph, size, calibration.principalPoint, calibration.focalLength, calibration.distortion,
                             m_Name.c_str());
    CameraCalibration read;
    // Without a graph, or when the values cannot be read back, the device takes the same numbers
    // directly, so its calibration matches the mode either way.
    if (graph == nullptr || !ReadCameraCalibration(graph, m_Name.c_str(), read))
        read.setParameters(Vec2{size[0], size[1]}, Vec2{calibration.focalLength[0], calibration.focalLength[1]},
                           Vec2{calibration.principalPoint[0], calibration.principalPoint[1]}, calibration.distortion);
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        // Replaced as a whole under one lock. The mode counts its rotation in quarter turns and
        // the device keeps degrees: 3 becomes 270, and 5 becomes 450 and then 90. The
        // multiplication is done in 64 bits so that it cannot overflow.
        m_Calibration.calibration = read;
        // The mode's mounting, or upright and unmirrored without one: the
        // platform record's sensor rotation is not the calibration's.
        m_Calibration.reflectionA = chosen ? chosen->previewReflection() : kReflectionNone;
        m_Calibration.reflectionB = chosen ? chosen->captureReflection() : kReflectionNone;
        // Quarter turns in signed 32 bits, reduced modulo 360.
        m_Calibration.rotation =
            chosen ? static_cast<int32_t>((static_cast<int64_t>(chosen->rotation()) * 90) % 360) : 0;
        m_Calibration.direction = m_First.values[1];
    }
    {
        // Frames held back were taken in the old mode.
        KitLockGuard<KitMutex> guard(m_Lock);
        IImageSequence* sequence = m_Node != nullptr ? m_Node->findInterface<IImageSequence>() : nullptr;
        if (sequence == nullptr)
            return false;
        sequence->flushFrames();
    }
    // The background's texture was made for the old mode.
    VideoBackgroundRenderer::instance().onCameraReconfigured(this);
    EyewearSubsystem& eyewear = EyewearSubsystem::instance();
    if (eyewear.isSupportedDeviceDetected())
    {
        EyewearMatrix projection;
        // Computed for the surface orientation at this moment, with the new calibration stored
        // above. Both matrices have 16 elements in the same order, so they are copied one to one.
        const Matrix44F gl = projectionForOrientation(
            m_Calibration, static_cast<uint32_t>(PLGetSurfaceOrientation()), 10.0f, 5000.0f);
        for (int i = 0; i < 16; ++i)
            projection.m[i] = gl.data[i];
        eyewear.updateCameraProjection(projection);
    }
    // The trackers come last, when graph and device already hold the new calibration, and without
    // the device lock, so an implementation may call the device from onCameraChanged. The mode
    // they receive is null when the profile has none.
    if (context != nullptr)
        for (int32_t i = 0; i < context->trackerCount(); ++i)
            if (Internal::TrackerImpl* impl = context->implementationAt(i))
                impl->onCameraChanged(chosen.get());
    return true;
}

bool CameraDeviceImpl::setFlashTorchMode(bool on)
{
    ensureNode();
    KitLockGuard<KitMutex> guard(m_Lock);
    ICamera* control = m_Node != nullptr ? m_Node->findInterface<ICamera>() : nullptr;
    return control != nullptr && control->setTorch(on);
}

bool CameraDeviceImpl::setFocusMode(int32_t mode)
{
    ensureNode();
    KitLockGuard<KitMutex> guard(m_Lock);
    // Modes outside 0 to 4 are refused here and do not reach the camera.
    if (mode < 0 || mode > 4)
        return false;
    ICamera* control = m_Node != nullptr ? m_Node->findInterface<ICamera>() : nullptr;
    return control != nullptr && control->setFocusMode(mode);
}

// Unlike the torch, focus and video mode calls, the format and recording calls do not ask for a
// node: before one exists they answer false.
bool CameraDeviceImpl::setFrameFormat(uint32_t format, bool on)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Node == nullptr)
        return false;
    // Off changes nothing: an output once added stays with the camera.
    return !on || m_Node->addOutputFormatScaled(1.0f, 1.0f, format);
}

bool CameraDeviceImpl::setAlignedFrameFormat(uint32_t format, bool add)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Node != nullptr && m_Node->setCopyFormat(format, add);
}

int32_t CameraDeviceImpl::getSelectedVideoMode()
{
    ensureNode();
    KitLockGuard<KitMutex> guard(m_Lock);
    ICamera* control = m_Node != nullptr ? m_Node->findInterface<ICamera>() : nullptr;
    // Asks the node itself and not m_SelectedMode; -1 means there is no camera to ask.
    return control != nullptr ? control->getSelectedVideoMode() : -1;
}

bool CameraDeviceImpl::setRecordingFolder(const char* path)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Node != nullptr && path != nullptr && m_Node->setRecordingPath(StoragePath(path, kStorageFull));
}

bool CameraDeviceImpl::startRecording()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Node == nullptr)
        return false;
    // Starting a running recording succeeds without starting it again; stopRecording treats one
    // that is not running the same way.
    return m_Node->isRecording() || m_Node->startRecording();
}

bool CameraDeviceImpl::stopRecording()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Node == nullptr)
        return false;
    return !m_Node->isRecording() || m_Node->stopRecording();
}

namespace
{
CameraDeviceRegistry* g_CameraDeviceRegistry = nullptr;

void DeleteCameraDeviceRegistry()
{
    delete g_CameraDeviceRegistry;
    g_CameraDeviceRegistry = nullptr;
}

bool DeviceBefore(const CameraDeviceImpl* a, const CameraDeviceImpl* b)
{
    // std::less orders pointers to unrelated objects consistently, which the built-in comparison
    // does not promise. The binary searches depend on that order.
    return std::less<const CameraDeviceImpl*>()(a, b);
}

// The first index whose device is not before the given one.
template<class Record>
uint64_t DeviceLowerBound(const KitVector<Record>& records, const CameraDeviceImpl* device)
{
    uint64_t low = 0, high = records.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (DeviceBefore(records[middle].device, device))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

template<class Record>
const Record* FindDevice(const KitVector<Record>& records, const CameraDeviceImpl* device)
{
    const uint64_t at = DeviceLowerBound(records, device);
    // The answer points into the vector and holds only until records are next inserted or cleared.
    return at < records.size() && records[at].device == device ? &records[at] : nullptr;
}

uint64_t NumberLowerBound(const KitVector<CameraDeviceRegistry::NumberedDevice>& devices, int32_t number)
{
    // The result is also the place to insert a missing number. For devices 0, 1 and 3, number 2
    // gives index 2, and number 4 gives 3, the size, so callers test the bound before they read.
    uint64_t low = 0, high = devices.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (devices[middle].number < number)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
}

CameraDeviceRegistry& CameraDeviceRegistry::instance()
{
    // Made once, its exit handler registered with it; thread-safe through the
    // function-local static.
    static CameraDeviceRegistry* const registry = [] {
        g_CameraDeviceRegistry = new CameraDeviceRegistry;
        std::atexit(DeleteCameraDeviceRegistry);
        return g_CameraDeviceRegistry;
    }();
    return *registry;
}

CameraDeviceImpl* CameraDeviceRegistry::deviceForCamera(int32_t number) const
{
    // Negative numbers are aliases: -1 and -2 read slots 0 and 1, which setDirection gives to a
    // back camera, and -3 reads slot 2 for a front one. A slot no camera has filled answers null,
    // as does any key below -3.
    if (number < 0)
        return number >= -3 ? m_Aliases[-number - 1] : nullptr;
    const uint64_t at = NumberLowerBound(m_ByNumber, number);
    return at < m_ByNumber.size() && m_ByNumber[at].number == number ? m_ByNumber[at].device : nullptr;
}

int32_t CameraDeviceRegistry::numberOf(const CameraDeviceImpl* device) const
{
    for (const NumberedDevice& listed : m_ByNumber)
        if (listed.device == device)
            return listed.number;
    return -1;
}

const CameraDeviceRegistry::DeviceDescriptors* CameraDeviceRegistry::descriptorsOf(
    const CameraDeviceImpl* device) const
{
    return FindDevice(m_Descriptors, device);
}

const CameraDeviceRegistry::DeviceCodes* CameraDeviceRegistry::codesOf(const CameraDeviceImpl* device) const
{
    return FindDevice(m_Codes, device);
}

CameraDeviceImpl* CameraDeviceRegistry::list(int32_t number, const CameraDescriptorBlock& first,
                                             const CameraDescriptorBlock& second, const void* provider)
{
    // A number already listed returns its device unchanged; the descriptors passed in are then
    // ignored. Ownership of a new device stays with the caller, and enumerate puts its own into
    // m_Owned.
    const uint64_t at = NumberLowerBound(m_ByNumber, number);
    if (at < m_ByNumber.size() && m_ByNumber[at].number == number)
        return m_ByNumber[at].device;
    auto* device = new CameraDeviceImpl(static_cast<uint64_t>(number), first, second, provider);
    if (!m_ByNumber.insertAt(at, NumberedDevice{number, device}))
    {
        delete device;
        return nullptr;
    }
    // Both lists have to name the same devices. If the second insertion fails the first is taken
    // back, at the position still known from the search, before the device is deleted.
    if (!m_Descriptors.insertAt(DeviceLowerBound(m_Descriptors, device), DeviceDescriptors{device, first, second}))
    {
        m_ByNumber.erase(at);
        delete device;
        return nullptr;
    }
    ++m_ListedCount;
    return device;
}

bool CameraDeviceRegistry::setCodes(const CameraDeviceImpl* device, int32_t first, int32_t second)
{
    // Only a listed device can have codes; a second call for it overwrites the pair instead of
    // adding another.
    if (descriptorsOf(device) == nullptr)
        return false;
    const uint64_t at = DeviceLowerBound(m_Codes, device);
    if (at < m_Codes.size() && m_Codes[at].device == device)
    {
        m_Codes[at].codes[0] = first;
        m_Codes[at].codes[1] = second;
        return true;
    }
    return m_Codes.insertAt(at, DeviceCodes{const_cast<CameraDeviceImpl*>(device), {first, second}});
}

bool CameraDeviceRegistry::setDirection(const CameraDeviceImpl* device, int32_t directionCode)
{
    if (descriptorsOf(device) == nullptr)
        return false;
    auto* listed = const_cast<CameraDeviceImpl*>(device);
    // Back is kept as 1, front as 0 and anything else as 255; 255 is recorded but sets no alias.
    const int32_t facing = directionCode == kCameraDirectionBack ? 1 : directionCode == kCameraDirectionFront ? 0 : 255;
    const uint64_t at = DeviceLowerBound(m_Facing, device);
    if (at < m_Facing.size() && m_Facing[at].device == device)
        m_Facing[at].facing = facing;
    else if (!m_Facing.insertAt(at, DeviceFacing{listed, facing}))
        return false;
    // The last camera of a direction wins the alias. With back cameras 0 and 2, keys -1 and -2
    // both lead to 2, whereas cameraKeyForDirection picks the lowest number, 0.
    if (facing == 1)
        m_Aliases[0] = m_Aliases[1] = listed;
    else if (facing == 0)
        m_Aliases[2] = listed;
    return true;
}

const int32_t* CameraDeviceRegistry::facingOf(int32_t key) const
{
    const CameraDeviceImpl* device = deviceForCamera(key);
    if (device == nullptr)
        return nullptr;
    // Null covers two cases: no device under the key, or a device whose direction was never set.
    const uint64_t at = DeviceLowerBound(m_Facing, device);
    return at < m_Facing.size() && m_Facing[at].device == device ? &m_Facing[at].facing : nullptr;
}

bool CameraDeviceRegistry::enumerate(DeviceProfileView* profile)
{
    const uint64_t count = PLGetCameraCount();
    // The second bound keeps the index within the signed 32-bit numbers that the platform call and
    // the device lists use.
    for (uint64_t index = 0; index < count && index < INT32_MAX; ++index)
    {
        PLCameraRecord record = {};
        // A camera that cannot be read ends the enumeration; those handled before it stay listed.
        if (PLGetCameraInfo(static_cast<int32_t>(index), &record) != 0)
            return false;
        const int32_t number = static_cast<int32_t>(index);
        // Has to be asked before list(), which returns a device in both cases. Without it a second
        // enumeration would enter the same device in m_Owned again, and clear would delete it
        // twice.
        const bool isNew = deviceForCamera(number) == nullptr;
        CameraDescriptorBlock first;
        first.values[0] = record.index;
        first.values[1] = static_cast<int32_t>(record.direction);
        first.values[2] = static_cast<int32_t>(record.rotation);
        first.values[3] = static_cast<int32_t>(record.type);
        CameraDeviceImpl* device = list(number, first, CameraDescriptorBlock(), nullptr);
        if (device == nullptr)
            return false;
        if (isNew)
            m_Owned.pushBack(device);
        // A front camera's image is mirrored.
        device->calibration().rotation = static_cast<int32_t>(record.rotation);
        // Starting values only: selectVideoMode later replaces the rotation and both reflections
        // with those of the mode.
        device->calibration().reflectionA =
            record.direction == kARCameraDirectionFront ? kReflectionHorizontal : kReflectionNone;
        if (!setDirection(device, static_cast<int32_t>(record.direction)))
            return false;
        // The tracker registry makes the camera's node with its context.
        TrackerRegistry::instance().addCameraNodeFactory(device);
        device->setDeviceProfile(profile);
        device->setUsageEventQueue(m_UsageEvents.get());
    }
    return true;
}

void CameraDeviceRegistry::setUsageEventQueue(UsageEventSink* queue)
{
    // Kept for cameras enumerated later, and passed on at once to those already listed.
    m_UsageEvents = queue;
    for (const NumberedDevice& listed : m_ByNumber)
        listed.device->setUsageEventQueue(queue);
}

bool CameraDeviceRegistry::setDeviceProfile(DeviceProfileView* profile)
{
    for (const NumberedDevice& listed : m_ByNumber)
        listed.device->setDeviceProfile(profile);
    return true;
}

void CameraDeviceRegistry::clear()
{
    // The order matters: deinit stops and closes the camera and gives up the claim, then the node
    // goes, then the destructor removes the device's factory and context. Devices that came in
    // through list() alone are unlisted below but not deleted.
    for (CameraDeviceImpl* device : m_Owned)
    {
        device->deinit();
        device->releaseCameraNode();
        delete device;
    }
    m_Owned.clear();
    // The lists still name the deleted devices until they are emptied, so no lookup may come in
    // between.
    m_ByNumber.clear();
    m_Descriptors.clear();
    m_Codes.clear();
    m_Facing.clear();
    for (CameraDeviceImpl*& alias : m_Aliases)
        alias = nullptr;
    m_ListedCount = 0;
    m_UsageEvents = nullptr;
}

int32_t cameraKeyForDirection(const CameraDeviceRegistry& registry, int32_t direction)
{
    const int32_t count = registry.deviceCount();
    // The default direction answers the alias key -1 and not a device number; deviceForCamera
    // resolves it.
    if (direction == kCameraDefault && count > 0)
        return -1;
    // -2 reports an unknown direction, an empty registry or, at the end, no match. It is a valid
    // key as well: deviceForCamera(-2) reads the second back-camera alias, so a caller that needs
    // an exact match compares the result with -2 first.
    if ((direction != kCameraBack && direction != kCameraFront) || count < 1)
        return -2;
    const int32_t wanted = direction == kCameraBack ? 1 : 0;
    // In number order: the lowest-numbered match; cameras without a facing
    // record are passed over.
    for (const CameraDeviceRegistry::NumberedDevice& listed : registry.devices())
    {
        const int32_t* facing = registry.facingOf(listed.number);
        if (facing != nullptr && *facing == wanted)
            return listed.number;
    }
    return -2;
}
}
