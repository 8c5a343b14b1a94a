#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/SensorFusionFuzz.h"

// The filter's two files and its motion samples from bytes: the input up to
// its first zero byte is the parameter file, then up to the next zero byte
// the warm-start file, the rest motion samples. A core is set up from the
// files for a 640 x 480 camera as the prediction node does (the parameter
// file first, profile 1 without it when it fails), seeded by a still
// device's samples, initialised from a frame of 20 points and checked for
// divergence. Then the samples, 17 bytes each: an operation byte, a signed
// 32-bit step of the clock in microseconds (backward too) and three floats
// (any bits: not a number, infinite, huge). The operation's low three bits:
// 0 accelerometer, 1 gyroscope, 2 step detector, 3 position fix, 4 ambient
// pressure, 5 the IMU stage at the clock's time, 6 a sample of the kind in
// the next bits with no values, 7 the clock set to the 64 bits of the first
// two floats (zero, negative, anywhere). The core is then destroyed, which
// writes the warm start back. State and covariance stay finite, the
// diagonal not negative, the state within its 300 entries, after every
// stage and at the end.
namespace
{
using namespace VRIX;
using namespace VRIX::SensorFusion;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = "/tmp/sensor_fusion_files_" + std::to_string(getpid());
    static const bool made = [] {
        mkdir(folder.c_str(), 0700);
        RemoveFuzzFolderAtExit(folder);
        return true;
    }();
    (void)made;
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* end = bytes + size;
    const char* split = static_cast<const char*>(std::memchr(bytes, '\0', size));
    const char* warmEnd = split != nullptr ? static_cast<const char*>(std::memchr(split + 1, '\0', end - split - 1))
                                           : nullptr;
    const std::string parameters = folder + "/sfconfig.txt";
    const std::string warmStart = folder + "/warmStart.txt";
    WriteFuzzFile(parameters, std::string(bytes, split != nullptr ? split : end));
    WriteFuzzFile(warmStart, split != nullptr ? std::string(split + 1, warmEnd != nullptr ? warmEnd : end)
                                              : std::string());

    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    SensorFusionCore* core = new SensorFusionCore();
    core->fitReport->setEnabled(false);
    if (!core->initialise(camera, parameters.c_str(), warmStart.c_str()) &&
        !core->initialiseWithProfile(camera, 1, warmStart.c_str()))
        __builtin_trap();
    if (!SoundFilterState(*core))
        __builtin_trap();
    // A still device, the accelerometer straight up from its bias.
    const double rate[3] = {0.0, 0.0, 0.0};
    const double* x = core->state.X.items;
    const double force[3] = {x[6], x[7], x[8] + 9.79};
    core->gyroscopeStep(rate, 0.005);
    core->accelerometerStep(force, 0.005);
    KitVector<Vec2> points;
    for (int i = 0; i < 20; ++i)
        points.pushBack(Vec2{-0.4f + 0.04f * static_cast<float>(i), 0.3f - 0.03f * static_cast<float>(i)});
    KitVector<uint64_t> indices;
    core->initialiseFromCameraFrame(points, indices);
    if (!SoundFilterState(*core))
        __builtin_trap();
    for (int frame = 0; frame < 3; ++frame)
        core->checkDivergence();
    if (!SoundFilterState(*core))
        __builtin_trap();

    constexpr size_t kRecord = 17;
    const int32_t kinds[5] = {kAccelerometerSample, kGyroscopeSample, kStepSample, kPositionSample,
                              kPressureSample};
    int64_t clock = 100000000000;  // 100 s
    for (const char* at = warmEnd != nullptr ? warmEnd + 1 : end; end - at >= static_cast<ptrdiff_t>(kRecord);
         at += kRecord)
    {
        const uint8_t operation = static_cast<uint8_t>(at[0]);
        int32_t step;
        float values[3];
        std::memcpy(&step, at + 1, sizeof step);
        std::memcpy(values, at + 5, sizeof values);
        clock = static_cast<int64_t>(static_cast<uint64_t>(clock) + static_cast<uint64_t>(int64_t(step) * 1000));
        switch (operation & 7)
        {
        case 5:
            core->runImuStage(clock);
            if (!SoundFilterState(*core))
                __builtin_trap();
            break;
        case 6:
            core->addSensorSample(nullptr, kinds[(operation >> 3) % 5], clock);
            break;
        case 7:
            std::memcpy(&clock, values, sizeof clock);
            break;
        default:
            core->addSensorSample(values, kinds[operation & 7], clock);
            break;
        }
    }
    if (!SoundFilterState(*core))
        __builtin_trap();
    delete core;
    return 0;
}
