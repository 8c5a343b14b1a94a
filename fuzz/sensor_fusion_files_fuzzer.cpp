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

// The filter's two files from bytes: the input up to its first zero byte is
// the parameter file, the rest the warm-start file. A core is set up from
// them for a 640 x 480 camera as the prediction node does (the parameter
// file first, profile 1 without it when it fails), seeded by a still
// device's samples, initialised from a frame of 20 points, checked for
// divergence and destroyed, which writes the warm start back. State and
// covariance stay finite, the diagonal not negative, the state within its
// 300 entries.
namespace
{
using namespace VRIX;
using namespace VRIX::SensorFusion;

bool Sound(const SensorFusionCore& core)
{
    const int32_t n = core.state.N;
    if (n < 0 || n > kMaxStateSize)
        return false;
    for (int32_t r = 0; r < n; ++r)
    {
        if (!std::isfinite(core.state.X.items[r]) || !(core.state.covariance(r, r) >= 0.0))
            return false;
        for (int32_t c = r; c < n; ++c)
            if (!std::isfinite(core.state.covariance(r, c)))
                return false;
    }
    return true;
}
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
    const char* split = static_cast<const char*>(std::memchr(bytes, '\0', size));
    const size_t parameterBytes = split != nullptr ? static_cast<size_t>(split - bytes) : size;
    const std::string parameters = folder + "/sfconfig.txt";
    const std::string warmStart = folder + "/warmStart.txt";
    WriteFuzzFile(parameters, std::string(bytes, parameterBytes));
    WriteFuzzFile(warmStart, split != nullptr ? std::string(split + 1, size - parameterBytes - 1) : std::string());

    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters(Vec2{640, 480}, Vec2{500, 500}, Vec2{320, 240}, none);
    SensorFusionCore* core = new SensorFusionCore();
    core->fitReport->setEnabled(false);
    if (!core->initialise(camera, parameters.c_str(), warmStart.c_str()) &&
        !core->initialiseWithProfile(camera, 1, warmStart.c_str()))
        __builtin_trap();
    if (!Sound(*core))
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
    if (!Sound(*core))
        __builtin_trap();
    for (int frame = 0; frame < 3; ++frame)
        core->checkDivergence();
    if (!Sound(*core))
        __builtin_trap();
    delete core;
    return 0;
}
