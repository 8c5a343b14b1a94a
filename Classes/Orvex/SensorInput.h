#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

namespace orvex::motion
{
class MotionManager;
struct AccelerometerData;
}
namespace orvex::gc
{
class Controller;
}
namespace orvex::location
{
class LocationManager;
}

// The sensor layer: the motion manager (accelerometer samples on their own
// queue, gyroscope and device motion read once a frame), game controllers
// polled once a frame into joystick keys and axes, and location and compass
// updates. Horizontal readings follow the engine view's content orientation.
// Main thread, except the accelerometer handler.

// Gyroscope and device-motion updates start only while the shell's
// _gyroscopeEnabled is set (ShellEnvironment.h).

// (x, y) turned to the content orientation code: 2 (-x, -y), 3 (-y, x),
// 4 (y, -x), any other code unchanged.
Vector2f CorrectForOrientation(float x, float y, int orientation);
// The content orientation the readings follow.
int GetSensorContentOrientation();

void StartSensors();
void StopSensors();
void ReadDeviceMotion();
orvex::motion::MotionManager* GetMotionManager();
// Returns once the samples delivered to the motion queue so far are handled.
void WaitForMotionQueue();

// ---- accelerometer events (under their lock)
struct AccelerationEvent
{
    float x, y, z;   // g, orientation-corrected
    float interval;  // seconds since the previous sample
};
void AccelerometerHandler(const orvex::motion::AccelerometerData* data, const void* error);
void QueueAccelerationEvent(float x, float y, float z, double timestamp);
void ClearAccelerationEvents();
// Copies up to capacity of the current frame's events; answers how many there are.
size_t CopyAccelerationEvents(AccelerationEvent* out, size_t capacity);
Vector3f GetLastAcceleration();

// ---- device motion, read once a frame
struct MotionValues
{
    Vector3f gyroRotationRate;
    Vector3f gravity;
    Vector3f motionRotationRate;
    Vector3f userAcceleration;
    Quaternionf attitude;
};
const MotionValues& GetMotionValues();

// ---- game controllers
// Looks for the framework once, at launch; unloading (the application's
// termination) lets the next load look again.
void LoadGameControllerSupport();
void UnloadGameControllerSupport();
void PollGameControllers();
// Null when the framework or its class is missing.
const std::vector<std::shared_ptr<orvex::gc::Controller>>* ConnectedControllers();
void ControllerPausePressed(orvex::gc::Controller* controller);
void ReportJoystickButton(int joystick, int button, bool pressed);

// ---- location and heading
enum LocationServiceStatus
{
    kLocationServiceStopped = 0,
    kLocationServiceRunning = 2,
    kLocationServiceFailed = 3,
};
struct LocationRecord
{
    double timestamp;  // seconds since 1970
    float latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy;
};
struct HeadingRecord
{
    float magneticHeading, trueHeading;  // degrees
    Vector3f rawMagneticField;
    double timestamp;  // seconds since 1970
};
int GetLocationStatus();
int GetHeadingStatus();
const LocationRecord& GetLastLocation();
const HeadingRecord& GetLastHeading();
// Makes the location manager with its delegate on first use and starts
// location and heading updates; the stop ends both.
void StartLocationService();
void StopLocationService();
orvex::location::LocationManager* GetLocationManager();
