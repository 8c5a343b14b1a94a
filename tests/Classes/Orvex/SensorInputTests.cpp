#include <gtest/gtest.h>

#include <cmath>

#include "Classes/Orvex/SensorInput.h"
#include "Classes/ShellEnvironment.h"
#include "Platform/Services/CoreLocation.h"
#include "Platform/Services/CoreMotion.h"
#include "Platform/Services/GameController.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Settings/SettingsRegistration.h"
#include "tests/Classes/Orvex/InputTestFixture.h"

using namespace orvex;

namespace
{
const bool g_SensorSettingsRegistered = (RegisterSettingsClasses(), true);

// The touch fixture with player settings (accelerometer frequency) and the
// sensors stopped again at the end.
class Sensors : public test::InputTest
{
protected:
    void SetUp() override
    {
        test::InputTest::SetUp();
        settings = static_cast<PlayerSettings*>(Object::Produce(PlayerSettings::kClassID, 0, kMemBaseObject, kCreateDefault));
        SetManagerInContext(kPlayerSettings, settings);
    }
    void TearDown() override
    {
        StopSensors();
        StopLocationService();
        UnloadGameControllerSupport();
        gc::SetFrameworkPresent(true);
        motion::MotionManager::SetAvailability(true, true, true);
        _gyroscopeEnabled = false;
        gc::DisconnectAllControllers();
        SetManagerInContext(kPlayerSettings, nullptr);
        DestroySingleObject(settings);
        test::InputTest::TearDown();
    }
    static void SetOrientation(int orientation)
    {
        const bool landscape = orientation == kLandscapeLeft || orientation == kLandscapeRight;
        OrvexUpdateSurfaceSize(landscape ? 960 : 640, landscape ? 640 : 960, orientation);
        ReadDeviceMotion();  // the frame's reading of the orientation
    }
    static void Sample(double x, double y, double z, double time)
    {
        motion::AccelerometerData data;
        data.acceleration = motion::Vector{x, y, z};
        data.timestamp = time;
        GetMotionManager()->InjectAccelerometerSample(data);
    }
    static std::vector<AccelerationEvent> Events()
    {
        AccelerationEvent events[16];
        const size_t count = CopyAccelerationEvents(events, 16);
        return std::vector<AccelerationEvent>(events, events + std::min<size_t>(count, 16));
    }
    static void WaitForSamples() { WaitForMotionQueue(); }
    bool Key(const char* name) const { return input->GetKey(KeyCodeForName(name)); }

    PlayerSettings* settings = nullptr;
};
}

namespace
{
TEST_F(Sensors, OrientationCorrectionTable)
{
    struct Case
    {
        int orientation;
        float x, y;
    };
    const Case cases[] = {{kPortrait, 1, 2}, {kPortraitUpsideDown, -1, -2}, {kLandscapeLeft, -2, 1},
                          {kLandscapeRight, 2, -1}, {0, 1, 2}};
    for (const Case& c : cases)
    {
        const Vector2f turned = CorrectForOrientation(1, 2, c.orientation);
        EXPECT_EQ(c.x, turned.x) << c.orientation;
        EXPECT_EQ(c.y, turned.y) << c.orientation;
    }
}

TEST_F(Sensors, AccelerometerSamplesArriveOnTheQueueIntoTheFramesList)
{
    SetOrientation(kLandscapeLeft);
    settings->accelerometerFrequency = 60;
    StartSensors();
    ASSERT_NE(nullptr, GetMotionManager());
    EXPECT_TRUE(GetMotionManager()->IsAccelerometerActive());
    EXPECT_DOUBLE_EQ(1.0f / 60.0f, GetMotionManager()->GetAccelerometerUpdateInterval());
    EXPECT_FALSE(GetMotionManager()->IsGyroActive());

    // Landscape left: (1, 0, 0) reads (0, 1, 0) and (0, 1, 0) reads (-1, 0, 0).
    Sample(1, 0, 0.5, 10.0);
    Sample(0, 1, 0.5, 10.25);
    WaitForSamples();
    std::vector<AccelerationEvent> events = Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_FLOAT_EQ(0.0f, events[0].x);
    EXPECT_FLOAT_EQ(1.0f, events[0].y);
    EXPECT_FLOAT_EQ(0.5f, events[0].z);
    EXPECT_FLOAT_EQ(0.0f, events[0].interval);  // the first sample after start
    EXPECT_FLOAT_EQ(-1.0f, events[1].x);
    EXPECT_FLOAT_EQ(0.0f, events[1].y);
    EXPECT_FLOAT_EQ(0.25f, events[1].interval);
    EXPECT_FLOAT_EQ(-1.0f, GetLastAcceleration().x);

    // A new touch frame starts a new list.
    FinishTouchFrame();
    Sample(0, 0, 1, 10.5);
    WaitForSamples();
    events = Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_FLOAT_EQ(0.25f, events[0].interval);
    EXPECT_FLOAT_EQ(1.0f, events[0].z);

    // Starting input tracking empties it.
    StartInputTracking();
    EXPECT_TRUE(Events().empty());
    EXPECT_FLOAT_EQ(0.0f, GetLastAcceleration().z);

    // A stop releases the manager; a later start makes it again with the
    // accelerometer on.
    StopSensors();
    EXPECT_EQ(nullptr, GetMotionManager());
    EXPECT_EQ(0, motion::MotionManager::GetLiveCount());
    StartSensors();
    EXPECT_TRUE(GetMotionManager()->IsAccelerometerActive());
    // Its first sample has no interval: the time before the stop is forgotten.
    Sample(0, 0, 1, 11.0);
    WaitForSamples();
    events = Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_FLOAT_EQ(0.0f, events[0].interval);
}

TEST_F(Sensors, FrequencyZeroOrNoAccelerometerLeavesItOff)
{
    settings->accelerometerFrequency = 0;
    StartSensors();
    EXPECT_FALSE(GetMotionManager()->IsAccelerometerActive());
    Sample(1, 0, 0, 1.0);
    WaitForSamples();
    EXPECT_TRUE(Events().empty());
    StopSensors();

    settings->accelerometerFrequency = 60;
    motion::MotionManager::SetAvailability(false, true, true);
    StartSensors();
    EXPECT_FALSE(GetMotionManager()->IsAccelerometerActive());
    // An existing manager is not started again.
    motion::MotionManager::SetAvailability(true, true, true);
    StartSensors();
    EXPECT_FALSE(GetMotionManager()->IsAccelerometerActive());
}

TEST_F(Sensors, AttitudeIsTurnedByTheOrientationsQuaternion)
{
    // No gyroscope: zeros and the identity, turned.
    SetOrientation(kLandscapeRight);
    StartSensors();
    ReadDeviceMotion();
    const Quaternionf& a = GetMotionValues().attitude;
    EXPECT_FLOAT_EQ(0.0f, a.x);
    EXPECT_FLOAT_EQ(0.0f, a.y);
    EXPECT_FLOAT_EQ(-0.70710677f, a.z);
    EXPECT_FLOAT_EQ(-0.70710677f, a.w);
    StopSensors();

    // With the gyroscope: a quarter turn about z, in landscape left, times
    // that orientation's quaternion, is the negative identity.
    _gyroscopeEnabled = true;
    StartSensors();
    ASSERT_TRUE(GetMotionManager()->IsGyroActive());
    ASSERT_TRUE(GetMotionManager()->IsDeviceMotionActive());
    motion::DeviceMotion deviceMotion;
    deviceMotion.attitude = motion::Quaternion{0, 0, std::sqrt(0.5), std::sqrt(0.5)};
    deviceMotion.gravity = motion::Vector{0, -1, 0};
    deviceMotion.rotationRate = motion::Vector{0.5, 0, 0};
    deviceMotion.userAcceleration = motion::Vector{0, 0, 2};
    GetMotionManager()->SetDeviceMotion(deviceMotion);
    motion::GyroData gyro;
    gyro.rotationRate = motion::Vector{0, 3, 0};
    GetMotionManager()->SetGyroData(gyro);
    SetOrientation(kLandscapeLeft);
    const MotionValues& values = GetMotionValues();
    EXPECT_NEAR(0.0f, values.attitude.x, 1e-6f);
    EXPECT_NEAR(0.0f, values.attitude.y, 1e-6f);
    EXPECT_NEAR(0.0f, values.attitude.z, 1e-6f);
    EXPECT_NEAR(-1.0f, values.attitude.w, 1e-6f);
    EXPECT_FLOAT_EQ(1.0f, values.gravity.x);
    EXPECT_FLOAT_EQ(0.0f, values.gravity.y);
    EXPECT_FLOAT_EQ(0.5f, values.motionRotationRate.y);
    EXPECT_FLOAT_EQ(2.0f, values.userAcceleration.z);
    EXPECT_FLOAT_EQ(-3.0f, values.gyroRotationRate.x);

    // Portrait keeps the attitude as it is.
    SetOrientation(kPortrait);
    EXPECT_NEAR(std::sqrt(0.5f), GetMotionValues().attitude.z, 1e-6f);
}

TEST_F(Sensors, ExtendedControllerMapsSticksAndButtons)
{
    LoadGameControllerSupport();
    auto controller = std::make_shared<gc::Controller>(gc::Controller::kExtended);
    gc::ConnectController(controller);
    gc::ExtendedGamepad& pad = *controller->GetExtendedGamepad();
    pad.leftThumbstick.xAxis.value = 0.5f;
    pad.leftThumbstick.yAxis.value = 0.25f;
    pad.rightThumbstick.xAxis.value = -0.75f;
    pad.rightThumbstick.yAxis.value = -1.0f;
    pad.buttonA.Set(1.0f);
    pad.leftTrigger.Set(0.3f);
    pad.dpad.left.Set(1.0f);
    FinishTouchFrame();
    EXPECT_FLOAT_EQ(0.5f, input->GetJoystickAxisValue(1, 0));
    EXPECT_FLOAT_EQ(-0.25f, input->GetJoystickAxisValue(1, 1));
    EXPECT_FLOAT_EQ(-0.75f, input->GetJoystickAxisValue(1, 2));
    EXPECT_FLOAT_EQ(1.0f, input->GetJoystickAxisValue(1, 3));
    EXPECT_TRUE(Key("joystick 1 button 14"));
    EXPECT_TRUE(Key("joystick button 14"));
    EXPECT_FLOAT_EQ(1.0f, input->GetJoystickAxisValue(1, 14));
    EXPECT_TRUE(Key("joystick 1 button 10"));
    EXPECT_FLOAT_EQ(1.0f, input->GetJoystickAxisValue(1, 10));  // any analog value reads 1
    EXPECT_TRUE(Key("joystick 1 button 7"));
    EXPECT_FALSE(Key("joystick 1 button 13"));
    EXPECT_FLOAT_EQ(0.0f, input->GetJoystickAxisValue(1, 13));
    EXPECT_TRUE(static_cast<bool>(controller->GetControllerPausedHandler()));

    EndFrame();
    pad.buttonA.Set(0.0f);
    FinishTouchFrame();
    EXPECT_FALSE(Key("joystick 1 button 14"));
}

TEST_F(Sensors, StandardControllerUsesTheDpadForAxesAndPauseLastsOnePoll)
{
    LoadGameControllerSupport();
    auto first = std::make_shared<gc::Controller>(gc::Controller::kStandard);
    auto second = std::make_shared<gc::Controller>(gc::Controller::kStandard);
    gc::ConnectController(first);
    gc::ConnectController(second);
    input->SetJoystickAxisValue(2, 2, 0.125f);
    second->GetGamepad()->dpad.xAxis.value = -1.0f;
    second->GetGamepad()->dpad.yAxis.value = 1.0f;
    second->GetGamepad()->buttonX.Set(1.0f);
    PollGameControllers();
    EXPECT_FLOAT_EQ(-1.0f, input->GetJoystickAxisValue(2, 0));
    EXPECT_FLOAT_EQ(-1.0f, input->GetJoystickAxisValue(2, 1));
    EXPECT_FLOAT_EQ(0.125f, input->GetJoystickAxisValue(2, 2));  // never written
    EXPECT_TRUE(Key("joystick 2 button 15"));
    EXPECT_FALSE(Key("joystick 1 button 15"));
    EXPECT_TRUE(Key("joystick button 15"));

    // Pause on the first controller: button 0 for exactly one poll.
    first->PressPause();
    PollGameControllers();
    EXPECT_TRUE(Key("joystick 1 button 0"));
    EXPECT_TRUE(Key("joystick button 0"));
    EndFrame();
    PollGameControllers();
    EXPECT_FALSE(Key("joystick 1 button 0"));
    EXPECT_FALSE(Key("joystick button 0"));
    // Two presses before a poll cancel out.
    EndFrame();
    first->PressPause();
    first->PressPause();
    PollGameControllers();
    EXPECT_FALSE(Key("joystick 1 button 0"));
}

TEST_F(Sensors, MissingFrameworkGivesNoControllers)
{
    gc::SetFrameworkPresent(false);
    LoadGameControllerSupport();
    gc::SetFrameworkPresent(true);
    LoadGameControllerSupport();  // once until unloaded
    gc::ConnectController(std::make_shared<gc::Controller>(gc::Controller::kExtended));
    EXPECT_EQ(nullptr, ConnectedControllers());
    PollGameControllers();
    EXPECT_FALSE(Key("joystick button 0"));
}

TEST_F(Sensors, HeadingsFollowTheOrientationAndFailuresMarkBothServices)
{
    StartLocationService();
    location::LocationManager& manager = *GetLocationManager();
    EXPECT_DOUBLE_EQ(1000.0, manager.GetDesiredAccuracy());
    EXPECT_DOUBLE_EQ(500.0, manager.GetDistanceFilter());
    EXPECT_FALSE(manager.AskShouldDisplayHeadingCalibration());
    EXPECT_EQ(kLocationServiceStopped, GetHeadingStatus());

    struct Case
    {
        int orientation;
        float heading;
    };
    const Case cases[] = {{kPortrait, 10}, {kPortraitUpsideDown, 190}, {kLandscapeLeft, 100}, {kLandscapeRight, 280}};
    for (const Case& c : cases)
    {
        SetOrientation(c.orientation);
        location::Heading heading;
        heading.magneticHeading = 10;
        heading.trueHeading = 12;
        heading.x = 1;
        heading.timestamp = 1.5e9;
        manager.DeliverHeading(heading);
        EXPECT_FLOAT_EQ(c.heading, GetLastHeading().magneticHeading) << c.orientation;
        EXPECT_FLOAT_EQ(std::fmod(c.heading + 2, 360.0f), GetLastHeading().trueHeading) << c.orientation;
    }
    EXPECT_FLOAT_EQ(-1.0f, GetLastHeading().rawMagneticField.y);  // landscape right turns x into -y
    EXPECT_EQ(kLocationServiceRunning, GetHeadingStatus());

    location::Location first, last;
    first.latitude = 1;
    last.latitude = 52.5;
    last.longitude = 13.25;
    last.timestamp = 1.6e9;
    manager.DeliverLocations({first, last});
    EXPECT_EQ(kLocationServiceRunning, GetLocationStatus());
    EXPECT_FLOAT_EQ(52.5f, GetLastLocation().latitude);
    EXPECT_DOUBLE_EQ(1.6e9, GetLastLocation().timestamp);
    manager.DeliverLocations({});  // an update without locations changes nothing
    EXPECT_FLOAT_EQ(52.5f, GetLastLocation().latitude);

    manager.DeliverError(foundation::Error{1, std::nullopt});
    EXPECT_EQ(kLocationServiceFailed, GetLocationStatus());
    EXPECT_EQ(kLocationServiceFailed, GetHeadingStatus());
    EXPECT_FLOAT_EQ(52.5f, GetLastLocation().latitude);
}
}
