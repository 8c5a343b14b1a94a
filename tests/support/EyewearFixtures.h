#pragma once
// Eyewear fixtures: a device profile of an eyewear display, the platform's
// eyewear stand-in with a predictive sensor that counts its calls, and user
// alignment readings made from a known eye and display. Header only.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCoreTesting.h"

namespace orvex::test
{
// A device profile whose eyewear section names a display of the type
// (1 STEREO ... 5 MONO_RIGHT), see-through or not, with distinct hints,
// orientation, scene scale and default matrices (left: 1 + i, right: 100 + i).
inline VRIX::SmartPtr<VRIX::DeviceProfile> EyewearDeviceProfile(int32_t displayType, bool seeThrough)
{
    VRIX::SmartPtr<VRIX::DeviceProfile> profile(new VRIX::DeviceProfile());
    VRIX::EyewearDescription& eyewear = profile->eyewear;
    eyewear.displayType = displayType;
    eyewear.canonicalName = "test-glasses";
    eyewear.seeThrough = seeThrough ? 1 : 0;
    eyewear.eyeToCameraZ = 4;
    eyewear.eyeToScreenZ = 25;
    eyewear.calibrationMinScale = 0.25f;
    eyewear.calibrationMaxScale = 0.75f;
    eyewear.displayOrientation = 2;
    eyewear.defaultSceneScale = 1.5f;
    for (int i = 0; i < 16; ++i)
    {
        eyewear.leftTransformation[i] = 1.0f + float(i);
        eyewear.rightTransformation[i] = 100.0f + float(i);
    }
    return profile;
}

// The platform matches every eyewear display while this lives; its
// predictive sensor answers `available` and `open` and counts the calls.
class EyewearPlatformStandIn
{
public:
    explicit EyewearPlatformStandIn(int32_t available = 0, int32_t open = 0, bool withSensor = true)
    {
        State().available = available;
        State().open = open;
        State().opens = State().closes = 0;
        static const PLEyewearStandIn kWithSensor = {&Available, &Open, &Close};
        static const PLEyewearStandIn kWithout = {nullptr, nullptr, nullptr};
        PLSetEyewearStandInForTests(withSensor ? &kWithSensor : &kWithout);
    }
    ~EyewearPlatformStandIn() { PLSetEyewearStandInForTests(nullptr); }
    EyewearPlatformStandIn(const EyewearPlatformStandIn&) = delete;
    EyewearPlatformStandIn& operator=(const EyewearPlatformStandIn&) = delete;

    int32_t opens() const { return State().opens; }
    int32_t closes() const { return State().closes; }

private:
    struct Sensor
    {
        std::atomic<int32_t> available{0}, open{0}, opens{0}, closes{0};
    };
    static Sensor& State()
    {
        static Sensor sensor;
        return sensor;
    }
    static int32_t Available() { return State().available; }
    static int32_t Open()
    {
        ++State().opens;
        return State().open;
    }
    static int32_t Close()
    {
        ++State().closes;
        return 0;
    }
};

// An eye placed relative to the camera (eye = R . camera + t) looking at a
// virtual display e length units away whose diagonal is u units long, with
// principal point (cx, cy) in display units (x scaled to [-1, 1]), on a
// display of the aspect, calibrated with a target of width x height.
struct EyeModel
{
    double rotation[9];
    double translation[3];
    double e;
    double u;
    double cx, cy;
    double aspect;
    int32_t targetWidth, targetHeight;

    double focal() const { return std::sqrt(4 * aspect * aspect + 4) / u * e; }
};

// The model of the calibration tests: a 1280 x 720 stretched display, the
// eye 4 units behind the camera, slightly turned, the screen 25 units away
// with a 12-unit diagonal, a target of 8 x 6.
inline EyeModel StandardEyeModel()
{
    EyeModel eye{};
    const double ax = -0.035, ay = 0.07;
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
    const double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            eye.rotation[r * 3 + c] = ry[r * 3] * rx[c] + ry[r * 3 + 1] * rx[3 + c] + ry[r * 3 + 2] * rx[6 + c];
    eye.translation[0] = 3;
    eye.translation[1] = -2;
    eye.translation[2] = 4;
    eye.e = 25;
    eye.u = 12;
    eye.aspect = 1280.0 / 720.0;
    eye.targetWidth = 8;
    eye.targetHeight = 6;
    return eye;
}

// The reading a user makes with the target facing the eye, its centre at
// (x, y, z) in the eye's frame: the pose is the camera's view of it, the
// rectangle where the eye sees it, moved by the jitter.
inline VRIX::EyewearCalibrationReading EyeReadingAt(const EyeModel& eye, double x, double y, double z,
                                                    double jitter = 0)
{
    const double f = eye.focal();
    const double facing[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    VRIX::EyewearCalibrationReading reading;
    const double centre[3] = {x - eye.translation[0], y - eye.translation[1], z - eye.translation[2]};
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            double sum = 0;
            for (int j = 0; j < 3; ++j)
                sum += eye.rotation[j * 3 + r] * facing[j * 3 + c];
            reading.pose[r * 4 + c] = float(sum);
        }
        reading.pose[r * 4 + 3] = float(eye.rotation[r] * centre[0] + eye.rotation[3 + r] * centre[1] +
                                        eye.rotation[6 + r] * centre[2]);
    }
    reading.scale = float(f * eye.targetHeight / 2 / z);
    reading.centerX = float(f * x / z + eye.aspect * eye.cx + jitter);
    reading.centerY = float(eye.cy - f * y / z - jitter);
    return reading;
}

// Four readings at 60 to 100 units, the jitter alternating in sign.
inline std::vector<VRIX::EyewearCalibrationReading> EyeReadings(const EyeModel& eye, double jitter = 0)
{
    return {EyeReadingAt(eye, -2, 1, 60, jitter), EyeReadingAt(eye, 3, -1.5, 80, -jitter),
            EyeReadingAt(eye, 0, 2, 100, jitter), EyeReadingAt(eye, 1, 0, 70, -jitter)};
}

// The largest distance, in display units, between a reading's target corners
// carried through the column-major projection and its rectangle's corners.
inline double WorstCornerError(const EyeModel& eye, const VRIX::EyewearCalibrationReading* readings, int count,
                               const float out[16])
{
    const double k = double(eye.targetWidth) / eye.targetHeight;
    const double signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    double worst = 0;
    for (int i = 0; i < count; ++i)
    {
        const VRIX::EyewearCalibrationReading& reading = readings[i];
        for (const auto& sign : signs)
        {
            const double local[3] = {sign[0] * eye.targetWidth / 2.0, sign[1] * eye.targetHeight / 2.0, 0};
            double camera[4] = {0, 0, 0, 1};
            for (int r = 0; r < 3; ++r)
                camera[r] = reading.pose[r * 4] * local[0] + reading.pose[r * 4 + 1] * local[1] +
                            reading.pose[r * 4 + 2] * local[2] + reading.pose[r * 4 + 3];
            double clip[4] = {};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    clip[r] += out[4 * c + r] * camera[c];
            const double x = clip[0] / clip[3] * eye.aspect;
            const double y = clip[1] / clip[3];
            const double wantX = reading.centerX + sign[0] * k * reading.scale;
            const double wantY = reading.centerY + sign[1] * reading.scale;
            worst = std::fmax(worst, std::hypot(x - wantX, y - wantY));
        }
    }
    return worst;
}
}
