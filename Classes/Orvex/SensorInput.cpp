/*
 * Turns motion, location and game controller readings into values the engine can read, with
 * vectors and headings turned to match the content orientation. Accelerometer samples arrive on
 * their own operation queue and gather in a locked per-frame list, gyroscope and device motion are
 * fetched when ReadDeviceMotion runs, and location comes in through a delegate. The accelerometer
 * handler takes its orientation from an atomic copy that GetSensorContentOrientation refreshes on
 * each call. Controllers are polled and reach the input manager as joystick axes and key changes;
 * LoadGameControllerSupport has to find the controller class first, or polling does nothing.
 */
#include "Classes/Orvex/SensorInput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "Classes/Orvex/TouchInput.h"
#include "Classes/ShellEnvironment.h"
#include "Platform/Services/CoreLocation.h"
#include "Platform/Services/CoreMotion.h"
#include "Platform/Services/GameController.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Threads/Mutex.h"

using orvex::gc::ButtonInput;
using orvex::gc::Controller;

namespace
{
// Sensor readings always follow the content orientation.
const bool kOrientationCorrection = true;
const float kGyroUpdateInterval = 0.0f;

// The content orientation as the main thread last read it, for the
// accelerometer handler on its own queue.
std::atomic<int> g_QueueOrientation{0};

// The manager is handed a raw pointer to the queue, so StopSensors stops and destroys the manager
// before the queue.
std::unique_ptr<orvex::motion::MotionManager> g_MotionManager;
std::unique_ptr<orvex::motion::OperationQueue> g_MotionQueue;

struct AccelerationState
{
    // Must be recursive: QueueAccelerationEvent calls ClearAccelerationEvents while it already
    // holds the lock.
    RecursiveMutex lock;
    std::vector<AccelerationEvent> events;
    Vector3f lastAcceleration;
    // Only a value above zero counts as an earlier sample, so both this start value and the 0.0
    // set by StopSensors give the next event an interval of 0.
    double lastTime = -1.0;
    // The touch frame counter at the newest event; a different counter value makes the next event
    // start a fresh list.
    int32_t frame = 0;
};
// A function-local static is built on first use, and the language makes that safe even if the
// motion queue and another thread get here together.
AccelerationState& Acceleration()
{
    static AccelerationState state;
    return state;
}

MotionValues g_Motion;

orvex::gc::ControllerClass* g_ControllerClass = nullptr;
bool g_ControllerSupportLoaded = false;
// One pause flag for each of the first four controllers, set from the pause handler and consumed
// by the next poll.
bool g_PauseToggles[4] = {};

class LocationServiceDelegate : public orvex::location::LocationManagerDelegate
{
public:
    void DidUpdateLocations(orvex::location::LocationManager&, const std::vector<orvex::location::Location>&) override;
    void DidUpdateHeading(orvex::location::LocationManager&, const orvex::location::Heading&) override;
    bool ShouldDisplayHeadingCalibration(orvex::location::LocationManager&) override { return false; }
    void DidFailWithError(orvex::location::LocationManager&, const orvex::foundation::Error&) override;
};

std::unique_ptr<orvex::location::LocationManager> g_LocationManager;
std::unique_ptr<LocationServiceDelegate> g_LocationDelegate;
int g_LocationStatus = kLocationServiceStopped;
int g_HeadingStatus = kLocationServiceStopped;
LocationRecord g_Location = {};
HeadingRecord g_Heading = {};

// Narrows the reading to float and turns x and y only; z points out of the screen and is the same
// in every orientation.
Vector3f CorrectVector(const orvex::motion::Vector& v, int orientation)
{
    Vector3f result(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
    if (kOrientationCorrection)
    {
        const Vector2f xy = CorrectForOrientation(result.x, result.y, orientation);
        result.x = xy.x;
        result.y = xy.y;
    }
    return result;
}

// The attitude correction of each landscape and upside-down orientation.
bool OrientationQuaternion(int orientation, Quaternionf& q)
{
    switch (orientation)
    {
    case kPortraitUpsideDown: q = Quaternionf(0.0f, 0.0f, 1.0f, 0.0f); return true;
    case kLandscapeLeft: q = Quaternionf(0.0f, 0.0f, 0.70710677f, -0.70710677f); return true;
    case kLandscapeRight: q = Quaternionf(0.0f, 0.0f, -0.70710677f, -0.70710677f); return true;
    default: return false;
    }
}

// Reports a button twice: as a key change from its pressed flag, and as an axis with the button's
// own number. The axis is flattened to 0 or 1, so a trigger at 0.2 reads as 1.
void ReportButton(int joystick, int button, const ButtonInput& input)
{
    ReportJoystickButton(joystick, button, input.pressed);
    if (InputManager* manager = GetInputManagerPtr())
        manager->SetJoystickAxisValue(joystick, button, input.value != 0.0f ? 1.0f : 0.0f);
}

// The d-pad, face and shoulder buttons both profiles have, in reporting order.
template <class Pad>
void ReportCommonButtons(int joystick, const Pad& pad)
{
    ReportButton(joystick, 4, pad.dpad.up);
    ReportButton(joystick, 5, pad.dpad.right);
    ReportButton(joystick, 6, pad.dpad.down);
    ReportButton(joystick, 7, pad.dpad.left);
    ReportButton(joystick, 14, pad.buttonA);
    ReportButton(joystick, 13, pad.buttonB);
    ReportButton(joystick, 12, pad.buttonY);
    ReportButton(joystick, 15, pad.buttonX);
    ReportButton(joystick, 8, pad.leftShoulder);
    ReportButton(joystick, 9, pad.rightShoulder);
}

void SetAxis(int joystick, int axis, float value)
{
    if (InputManager* manager = GetInputManagerPtr())
        manager->SetJoystickAxisValue(joystick, axis, value);
}

// Adding 360 before the offset keeps the sum from going negative, as fmod keeps the sign of its
// first argument. For landscape right a heading of 10 gives 10 + 360 - 90 = 280, and 300 gives
// 570, which wraps to 210.
float HeadingForOrientation(double heading, int orientation)
{
    if (!kOrientationCorrection)
        return static_cast<float>(heading);
    float offset = 0.0f;
    switch (orientation)
    {
    case kPortraitUpsideDown: offset = -180.0f; break;
    case kLandscapeLeft: offset = -270.0f; break;
    case kLandscapeRight: offset = -90.0f; break;
    default: break;
    }
    return std::fmod(static_cast<float>(heading) + 360.0f + offset, 360.0f);
}

void LocationServiceDelegate::DidUpdateLocations(orvex::location::LocationManager&,
                                                 const std::vector<orvex::location::Location>& locations)
{
    if (locations.empty())
        return;  // nothing new: the last known location and the status stand
    // The status turns to running with the first delivered reading, not when the service is
    // started.
    g_LocationStatus = kLocationServiceRunning;
    // Core Location puts the newest reading at the end of the list.
    const orvex::location::Location& last = locations.back();
    g_Location.timestamp = last.timestamp;
    g_Location.latitude = static_cast<float>(last.latitude);
    g_Location.longitude = static_cast<float>(last.longitude);
    g_Location.altitude = static_cast<float>(last.altitude);
    g_Location.horizontalAccuracy = static_cast<float>(last.horizontalAccuracy);
    g_Location.verticalAccuracy = static_cast<float>(last.verticalAccuracy);
}

void LocationServiceDelegate::DidUpdateHeading(orvex::location::LocationManager&, const orvex::location::Heading& heading)
{
    g_HeadingStatus = kLocationServiceRunning;
    const int orientation = GetSensorContentOrientation();
    g_Heading.rawMagneticField = CorrectVector(orvex::motion::Vector{heading.x, heading.y, heading.z}, orientation);
    g_Heading.magneticHeading = HeadingForOrientation(heading.magneticHeading, orientation);
    g_Heading.trueHeading = HeadingForOrientation(heading.trueHeading, orientation);
    g_Heading.timestamp = heading.timestamp;
}

// One error marks both services as failed. The last records stay, and a later update sets its own
// status back to running.
void LocationServiceDelegate::DidFailWithError(orvex::location::LocationManager&, const orvex::foundation::Error&)
{
    g_LocationStatus = kLocationServiceFailed;
    g_HeadingStatus = kLocationServiceFailed;
}
}

// Quarter and half turns done by swapping and negating: (1, 0) becomes (0, 1) for landscape left,
// (0, -1) for landscape right and (-1, 0) upside down. Other values pass through unchanged.
Vector2f CorrectForOrientation(float x, float y, int orientation)
{
    switch (orientation)
    {
    case kPortraitUpsideDown: return Vector2f(-x, -y);
    case kLandscapeLeft: return Vector2f(-y, x);
    case kLandscapeRight: return Vector2f(y, -x);
    default: return Vector2f(x, y);
    }
}

// Besides answering the orientation, this refreshes the copy the accelerometer handler uses.
// Without a regular call the handler would go on correcting with an old orientation. With no
// screen manager the answer is 0, which means no correction.
int GetSensorContentOrientation()
{
    const ScreenManager* screen = GetScreenManagerPtr();
    const int orientation = screen != nullptr ? screen->GetScreenOrientation() : 0;
    g_QueueOrientation.store(orientation, std::memory_order_relaxed);
    return orientation;
}

void StartSensors()
{
    // Done before any updates start, so the first accelerometer sample already finds the current
    // orientation.
    GetSensorContentOrientation();
    if (g_MotionQueue == nullptr)
        g_MotionQueue = std::make_unique<orvex::motion::OperationQueue>();
    bool created = false;
    if (g_MotionManager == nullptr)
    {
        g_MotionManager = std::make_unique<orvex::motion::MotionManager>();
        created = true;
    }
    orvex::motion::MotionManager& motion = *g_MotionManager;
    if (_gyroscopeEnabled)
    {
        if (motion.IsGyroAvailable())
        {
            motion.StartGyroUpdates();
            motion.SetGyroUpdateInterval(kGyroUpdateInterval);
        }
        if (_gyroscopeEnabled && motion.IsDeviceMotionAvailable())
        {
            motion.StartDeviceMotionUpdates();
            motion.SetDeviceMotionUpdateInterval(kGyroUpdateInterval);
        }
    }
    // Accelerometer updates start only along with a new manager. A repeated call can still start
    // the gyroscope if it has been enabled since, but does not register the handler again.
    if (created && motion.IsAccelerometerAvailable())
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        const int frequency = settings != nullptr ? settings->GetAccelerometerFrequency() : 0;
        // A frequency below 1 leaves the accelerometer off and also keeps the division below away
        // from zero; 60 gives an interval of 1/60 second.
        if (frequency >= 1)
        {
            motion.StartAccelerometerUpdates(g_MotionQueue.get(), &AccelerometerHandler);
            motion.SetAccelerometerUpdateInterval(1.0f / static_cast<float>(frequency));
        }
    }
}

void StopSensors()
{
    if (g_MotionManager != nullptr)
    {
        g_MotionManager->StopGyroUpdates();
        g_MotionManager->StopDeviceMotionUpdates();
        g_MotionManager->StopAccelerometerUpdates();
        g_MotionManager.reset();
    }
    g_MotionQueue.reset();
    // The queue is gone with its handlers: a later start's first sample has
    // no interval.
    AccelerationState& state = Acceleration();
    MutexLock lock(state.lock);
    state.lastTime = 0.0;
}

orvex::motion::MotionManager* GetMotionManager()
{
    return g_MotionManager.get();
}

void WaitForMotionQueue()
{
    if (g_MotionQueue != nullptr)
        g_MotionQueue->WaitUntilAllOperationsAreFinished();
}

// Runs on the motion queue, so it reads the atomic orientation instead of asking the screen
// manager. The data pointer is used unchecked and must not be null.
void AccelerometerHandler(const orvex::motion::AccelerometerData* data, const void*)
{
    const float x = static_cast<float>(data->acceleration.x);
    const float y = static_cast<float>(data->acceleration.y);
    const float z = static_cast<float>(data->acceleration.z);
    Vector2f xy(x, y);
    if (kOrientationCorrection)
        xy = CorrectForOrientation(x, y, g_QueueOrientation.load(std::memory_order_relaxed));
    QueueAccelerationEvent(xy.x, xy.y, z, data->timestamp);
}

void QueueAccelerationEvent(float x, float y, float z, double timestamp)
{
    AccelerationState& state = Acceleration();
    MutexLock lock(state.lock);
    const int32_t frame = GetTouchFrameCounter();
    // The first sample of a new frame drops the previous frame's events. The last time survives
    // this, so intervals run on across frames: samples at 10.00 and 10.02 give 0.02 even if a
    // frame began between them.
    if (state.frame != frame)
        ClearAccelerationEvents();
    const float interval = state.lastTime > 0.0 ? static_cast<float>(timestamp - state.lastTime) : 0.0f;
    state.events.push_back(AccelerationEvent{x, y, z, interval});
    state.lastAcceleration = Vector3f(x, y, z);
    state.lastTime = timestamp;
    state.frame = frame;
}

void ClearAccelerationEvents()
{
    AccelerationState& state = Acceleration();
    MutexLock lock(state.lock);
    state.events.clear();
    state.lastAcceleration = Vector3f(0.0f, 0.0f, 0.0f);
}

// Copies at most capacity events but answers the full count, so a caller can tell that some were
// left out: with 5 events and room for 3 it writes 3 and returns 5.
size_t CopyAccelerationEvents(AccelerationEvent* out, size_t capacity)
{
    AccelerationState& state = Acceleration();
    MutexLock lock(state.lock);
    const size_t count = state.events.size();
    for (size_t i = 0; i < count && i < capacity; ++i)
        out[i] = state.events[i];
    return count;
}

Vector3f GetLastAcceleration()
{
    AccelerationState& state = Acceleration();
    MutexLock lock(state.lock);
    return state.lastAcceleration;
}

void ReadDeviceMotion()
{
    // Whatever has no reading keeps these local defaults, so values from an earlier call do not
    // linger in the result.
    orvex::motion::Vector gyroRate, motionRate, userAcceleration, gravity;
    orvex::motion::Quaternion attitude;
    if (g_MotionManager != nullptr)
    {
        if (const orvex::motion::GyroData* gyro = g_MotionManager->GetGyroData())
            gyroRate = gyro->rotationRate;
        if (const orvex::motion::DeviceMotion* motion = g_MotionManager->GetDeviceMotion())
        {
            attitude = motion->attitude;
            motionRate = motion->rotationRate;
            userAcceleration = motion->userAcceleration;
            gravity = motion->gravity;
        }
    }
    const int orientation = GetSensorContentOrientation();
    g_Motion.gyroRotationRate = CorrectVector(gyroRate, orientation);
    g_Motion.motionRotationRate = CorrectVector(motionRate, orientation);
    g_Motion.userAcceleration = CorrectVector(userAcceleration, orientation);
    g_Motion.gravity = CorrectVector(gravity, orientation);

    const Quaternionf a(static_cast<float>(attitude.x), static_cast<float>(attitude.y), static_cast<float>(attitude.z),
                        static_cast<float>(attitude.w));
    Quaternionf q;
    if (kOrientationCorrection && OrientationQuaternion(orientation, q))
    {
        // The quaternion product a * q, with the device attitude on the left. The order matters:
        // swapping the factors would apply the correction about a different axis. An identity
        // attitude gives q itself.
        g_Motion.attitude = Quaternionf(a.w * q.x + a.x * q.w + a.y * q.z - a.z * q.y,
                                        a.w * q.y - a.x * q.z + a.y * q.w + a.z * q.x,
                                        a.w * q.z + a.x * q.y - a.y * q.x + a.z * q.w,
                                        a.w * q.w - a.x * q.x - a.y * q.y - a.z * q.z);
    }
    else
    {
        g_Motion.attitude = a;
    }
}

const MotionValues& GetMotionValues()
{
    return g_Motion;
}

void LoadGameControllerSupport()
{
    if (g_ControllerSupportLoaded)
        return;
    // Set before the attempt, so a failed load is not tried again until
    // UnloadGameControllerSupport clears the flag.
    g_ControllerSupportLoaded = true;
    if (orvex::gc::Bundle* bundle = orvex::gc::LoadBundle("/System/Library/Frameworks/GameController.framework"))
    {
        orvex::gc::ControllerClass* controllerClass = bundle->ClassNamed("GCController");
        if (controllerClass != nullptr && controllerClass->RespondsToControllers())
            g_ControllerClass = controllerClass;
    }
}

void UnloadGameControllerSupport()
{
    g_ControllerClass = nullptr;
    g_ControllerSupportLoaded = false;
    std::fill(std::begin(g_PauseToggles), std::end(g_PauseToggles), false);
}

// Null means the controller class was not found; an empty list means it was found but nothing is
// connected.
const std::vector<std::shared_ptr<Controller>>* ConnectedControllers()
{
    return g_ControllerClass != nullptr ? &g_ControllerClass->Controllers() : nullptr;
}

void PollGameControllers()
{
    const std::vector<std::shared_ptr<Controller>>* controllers = ConnectedControllers();
    if (controllers == nullptr)
        return;
    // Joystick numbers start at 1, so one row fewer than the table has is available to
    // controllers.
    const size_t count = std::min<size_t>(controllers->size(), kJoystickRowCount - 1);
    for (size_t i = 0; i < count; ++i)
    {
        Controller* controller = (*controllers)[i].get();
        const int joystick = static_cast<int>(i) + 1;
        // Installed only where no handler is set, so repeated polls do not replace it.
        if (!controller->GetControllerPausedHandler())
            controller->SetControllerPausedHandler([](Controller* pressed) { ControllerPausePressed(pressed); });
        if (const orvex::gc::ExtendedGamepad* pad = controller->GetExtendedGamepad())
        {
            SetAxis(joystick, 0, pad->leftThumbstick.xAxis.value);
            // Vertical axes are negated: a stick pushed up, positive on the controller, is
            // reported as a negative value.
            SetAxis(joystick, 1, -pad->leftThumbstick.yAxis.value);
            SetAxis(joystick, 2, pad->rightThumbstick.xAxis.value);
            SetAxis(joystick, 3, -pad->rightThumbstick.yAxis.value);
            ReportCommonButtons(joystick, *pad);
            ReportButton(joystick, 10, pad->leftTrigger);
            ReportButton(joystick, 11, pad->rightTrigger);
        }
        else
        {
            // Without an extended profile the d-pad also drives axes 0 and 1 in place of the left
            // stick, and axes 2 and 3 are not written.
            const orvex::gc::Gamepad& standard = *controller->GetGamepad();
            SetAxis(joystick, 0, standard.dpad.xAxis.value);
            SetAxis(joystick, 1, -standard.dpad.yAxis.value);
            ReportCommonButtons(joystick, standard);
        }
        if (i < 4)
        {
            ReportJoystickButton(joystick, 0, g_PauseToggles[i]);
            // Clearing the flag after reporting makes a press last one poll: button 0 goes down in
            // this one and up in the next.
            g_PauseToggles[i] = false;
        }
        else
        {
            ReportJoystickButton(joystick, 0, false);
        }
    }
}

// Finds the controller by pointer in the current list, so the flag index matches the one
// PollGameControllers uses. Controllers beyond the fourth are ignored.
void ControllerPausePressed(Controller* controller)
{
    const std::vector<std::shared_ptr<Controller>>* controllers = ConnectedControllers();
    if (controllers == nullptr)
        return;
    for (size_t i = 0; i < controllers->size() && i < 4; ++i)
        if ((*controllers)[i].get() == controller)
            g_PauseToggles[i] = !g_PauseToggles[i];
}

// Applies the change to two keys, one naming the joystick and one for any joystick: joystick 2,
// button 14 touches "joystick 2 button 14" and "joystick button 14". The longest possible name
// takes 40 bytes with its terminator, so the buffer is large enough.
void ReportJoystickButton(int joystick, int button, bool pressed)
{
    InputManager* manager = GetInputManagerPtr();
    if (manager == nullptr)
        return;
    char name[48];
    std::snprintf(name, sizeof(name), "joystick %d button %d", joystick, button);
    manager->ApplyKeyChange(KeyCodeForName(name), pressed);
    std::snprintf(name, sizeof(name), "joystick button %d", button);
    manager->ApplyKeyChange(KeyCodeForName(name), pressed);
}

int GetLocationStatus()
{
    return g_LocationStatus;
}

int GetHeadingStatus()
{
    return g_HeadingStatus;
}

const LocationRecord& GetLastLocation()
{
    return g_Location;
}

const HeadingRecord& GetLastHeading()
{
    return g_Heading;
}

// The manager and its delegate are made once and reused by later starts. The delegate is set
// before updating begins, so no reading is missed.
void StartLocationService()
{
    if (g_LocationManager == nullptr)
    {
        g_LocationManager = std::make_unique<orvex::location::LocationManager>();
        g_LocationDelegate = std::make_unique<LocationServiceDelegate>();
        g_LocationManager->SetDesiredAccuracy(static_cast<float>(orvex::location::kLocationAccuracyKilometer));
        g_LocationManager->SetDistanceFilter(500.0f);
        g_LocationManager->SetDelegate(g_LocationDelegate.get());
    }
    g_LocationManager->StartUpdatingLocation();
    g_LocationManager->StartUpdatingHeading();
}

// Keeps the manager, the delegate and the last records, so the last known location can still be
// read after a stop.
void StopLocationService()
{
    if (g_LocationManager == nullptr)
        return;
    g_LocationManager->StopUpdatingLocation();
    g_LocationManager->StopUpdatingHeading();
    g_LocationStatus = kLocationServiceStopped;
    g_HeadingStatus = kLocationServiceStopped;
}

orvex::location::LocationManager* GetLocationManager()
{
    return g_LocationManager.get();
}
