/*
 * Tracks which registry camera is open and forwards the application's calls to it. init picks the
 * camera, rebuilds the calibration view and cached video mode, and moves the trackers over; start
 * and stop also bring the motion sensors, the eyewear subsystem and the usage events along. An
 * index of -2 stands for no camera, and m_LastIndex remembers the closed one so that
 * getCurrentCamera can still answer.
 */
#include "Tracking/Api/PublicCameraDevice.h"

#include <new>

#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Api/KitLifecycle.h"
#include "Tracking/Api/StateUpdater.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/SensorDevice.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
CameraDevice& CameraDevice::getInstance()
{
    // Never destroyed: the C interface may reach it during process exit.
    static CameraDevice* device = new CameraDevice(CameraDeviceRegistry::instance());
    return *device;
}

CameraDevice::CameraDevice(CameraDeviceRegistry& registry) : m_Registry(registry) {}

CameraDevice::~CameraDevice()
{
    delete m_CalibrationView;
}

CameraDeviceImpl* CameraDevice::getCurrentCamera() const
{
    if (m_Device != nullptr)
        return m_Device;
    // Before a camera has been closed, the registry is asked with -1 in place of the -2 marker.
    return m_Registry.deviceForCamera(m_LastIndex == -2 ? -1 : m_LastIndex);
}

bool CameraDevice::init(int32_t direction)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const int32_t index = cameraKeyForDirection(m_Registry, direction);
    // An unusable direction is refused before anything changes, so a camera that is already open
    // stays open.
    if (index == -2)
        return false;
    if (index == m_CurrentIndex)
        return true;
    if (m_Device != nullptr)
    {
        m_Device->stop();
        deinitUnlocked();
    }
    // An earlier camera is closed by now, so a null device here leaves none open.
    CameraDeviceImpl* device = m_Registry.deviceForCamera(index);
    if (device == nullptr)
        return false;
    StateUpdater::instance().reset();
    m_CurrentIndex = index;
    m_Device = device;
    delete m_CalibrationView;
    m_CalibrationView = new PublicCameraCalibration(&device->calibration());
    m_SelectedModeIndex = -1;
    // getVideoMode reads m_Device, so the device must be stored first; otherwise the cached mode
    // would be all zeros.
    m_SelectedMode = getVideoMode(-1);
    StateUpdater::instance().registerWithCamera();
    // After a switch from index 0 to index 1, m_LastIndex is 0 and the trackers move from camera 0
    // to camera 1. This relies on deinitUnlocked having recorded the old index above.
    CameraDeviceImpl* previous = m_Registry.deviceForCamera(m_LastIndex == -2 ? -1 : m_LastIndex);
    if (previous != nullptr && !TrackerRegistry::instance().mergeCameras(previous, device))
        return false;
    return device->init();
}

bool CameraDevice::deinit()
{
    return deinitUnlocked();
}

bool CameraDevice::deinitUnlocked()
{
    // The index must be saved before it is cleared, as getCurrentCamera and the next init look the
    // camera up by it.
    m_LastIndex = m_CurrentIndex;
    m_CurrentIndex = -2;
    bool result = true;
    if (m_Device != nullptr)
    {
        result = m_Device->deinit();
        StateUpdater::instance().clearState();
    }
    // References handed out by getCameraCalibration point at this view, so they end here.
    delete m_CalibrationView;
    m_CalibrationView = nullptr;
    m_Device = nullptr;
    return result;
}

bool CameraDevice::start()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Device == nullptr)
        return false;
    const int32_t* facing = m_Registry.facingOf(m_CurrentIndex);
    // The event's numbering is the reverse of the registry's: facing 1 is reported as 0, facing 0
    // as 1, and a missing or other value as 255.
    const uint32_t direction = facing == nullptr ? 255 : *facing == 1 ? 0 : *facing == 0 ? 1 : 255;
    const DeviceVideoMode mode = m_Device->getVideoMode(m_SelectedModeIndex);
    DiagEvents::onCameraStart(direction, static_cast<uint32_t>(m_SelectedMode.width),
                              static_cast<uint32_t>(m_SelectedMode.height), static_cast<uint32_t>(mode.native[0]),
                              static_cast<uint32_t>(mode.native[1]));
    SensorDeviceManager::instance().startOpened();
    if (!m_Device->start())
        return false;
    // Eyewear puts its stereo state and predictive sensor back.
    EyewearSubsystem::instance().cameraStarted();
    return true;
}

bool CameraDevice::stop()
{
    if (m_Device == nullptr)
        return false;
    EyewearSubsystem::instance().cameraStopped();
    // The result is the camera's alone; the sensors, the event and the statistics are handled even
    // when the camera refuses to stop.
    const bool result = m_Device->stop();
    SensorDeviceManager::instance().stopOpened();
    DiagEvents::onCameraStop();
    TrackableStatistics::instance().clear();
    return result;
}

int32_t CameraDevice::getNumVideoModes()
{
    return m_Device != nullptr ? m_Device->getNumVideoModes() : 0;
}

VideoMode CameraDevice::getVideoMode(int32_t index)
{
    VideoMode mode;
    if (m_Device == nullptr)
        return mode;
    const DeviceVideoMode full = m_Device->getVideoMode(index);
    mode.width = full.width;
    mode.height = full.height;
    mode.framerate = full.frameRate;
    return mode;
}

bool CameraDevice::selectVideoMode(int32_t index)
{
    // The camera has to accept the mode before the cached selection changes, so a refusal keeps
    // the previous index and size.
    if (m_Device == nullptr || !m_Device->selectVideoMode(index))
        return false;
    m_SelectedModeIndex = index;
    m_SelectedMode = getVideoMode(index);
    return true;
}

const PublicCameraCalibration& CameraDevice::getCameraCalibration()
{
    if (m_CalibrationView != nullptr)
        return *m_CalibrationView;
    KitLogger::instance().error(
        "CameraDevice::getCameraCalibration(): Failed to get camera calibration because the camera is not "
        "initialized.");
    return PublicCameraCalibration::empty();
}

bool CameraDevice::setFlashTorchMode(bool on)
{
    return m_Device != nullptr && m_Device->setFlashTorchMode(on);
}

bool CameraDevice::setFocusMode(int32_t mode)
{
    return m_Device != nullptr && m_Device->setFocusMode(mode);
}

bool CameraDevice::setRecordingFolder(const char* path)
{
    return m_Device != nullptr && m_Device->setRecordingFolder(path);
}

bool CameraDevice::startRecording()
{
    return m_Device != nullptr && m_Device->startRecording();
}

bool CameraDevice::stopRecording()
{
    return m_Device != nullptr && m_Device->stopRecording();
}

bool setFrameFormat(int32_t publicFormat, bool enabled)
{
    // The camera closed last still takes the format, for its next start.
    CameraDeviceImpl* camera = CameraDevice::getInstance().getCurrentCamera();
    return camera != nullptr && camera->setFrameFormat(internalFormatOf(publicFormat), enabled);
}
}
