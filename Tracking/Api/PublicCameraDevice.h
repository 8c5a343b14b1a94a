#pragma once
#include <cstdint>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitLocks.h"

// The public camera device: which camera of the registry is open, the
// selected video mode, the calibration view handed out, and the trackers and
// motion sensors that go along with a camera switch, start and stop. Control
// itself is the open camera's.
namespace VRIX
{
struct VideoMode
{
    int32_t width = 0;
    int32_t height = 0;
    float framerate = 0;
};

class CameraDevice
{
public:
    // The process-wide device over the process registry (made on first use,
    // never destroyed).
    static CameraDevice& getInstance();
    // A device over another registry (tests, tools).
    explicit CameraDevice(CameraDeviceRegistry& registry);
    virtual ~CameraDevice();
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // Opens the camera of a direction (0 default, 1 back, 2 front); true at
    // once when it is the open one. Closes another open camera first and
    // moves the trackers of the camera open before to the new one.
    virtual bool init(int32_t direction);
    // Closes the open camera, remembering it; true without one.
    virtual bool deinit();
    // Records the camera start, starts the opened motion sensors, then the camera.
    virtual bool start();
    virtual bool stop();
    virtual int32_t getNumVideoModes();
    virtual VideoMode getVideoMode(int32_t index);
    virtual bool selectVideoMode(int32_t index);
    // The open camera's view; without one, logs why and answers the empty view.
    virtual const PublicCameraCalibration& getCameraCalibration();
    virtual bool setFlashTorchMode(bool on);
    virtual bool setFocusMode(int32_t mode);
    virtual bool setRecordingFolder(const char* path);
    virtual bool startRecording();
    virtual bool stopRecording();
    // The stored selection (no call to the camera).
    virtual VideoMode getSelectedVideoMode() const { return m_SelectedMode; }

    // The open camera; else the one closed last (the default camera when
    // none was), which may be null.
    CameraDeviceImpl* getCurrentCamera() const;
    int32_t currentIndex() const { return m_CurrentIndex; }
    int32_t lastIndex() const { return m_LastIndex; }
    int32_t selectedModeIndex() const { return m_SelectedModeIndex; }

private:
    bool deinitUnlocked();

    CameraDeviceRegistry& m_Registry;
    CameraDeviceImpl* m_Device = nullptr;
    PublicCameraCalibration* m_CalibrationView = nullptr;
    int32_t m_SelectedModeIndex = -1;
    VideoMode m_SelectedMode;
    int32_t m_CurrentIndex = -2;
    int32_t m_LastIndex = -2;
    // Serialises init and start; the other operations come from the
    // application thread alone. Taken before a camera's own lock.
    KitMutex m_Lock;
};

// Every frame of a State carries (or stops carrying) an image of the public
// format; false without a camera or when it refuses.
bool setFrameFormat(int32_t publicFormat, bool enabled);
}
