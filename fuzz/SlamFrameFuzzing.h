#pragma once
// The hostile frames of the SLAM harnesses that feed whole frames: a 64 x 48
// grey image (flat or textured), a pyramid or none, a depth image of any
// size up to 40 x 30 (its buffer sometimes shorter than the size says, its
// width sometimes negative) with NaN, infinite, negative and zero depths,
// accelerometer vectors, and target observations (tracked or not, any pose,
// keypoints with hostile values).
#include <limits>
#include <memory>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "fuzz/SlamFuzzing.h"

inline float SlamFuzzHostile(SlamFuzzReader& in, float lo, float hi)
{
    switch (in.byte() % 16)
    {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return std::numeric_limits<float>::infinity();
    case 2:
        return -1.0f;
    case 3:
        return 0.0f;
    case 4:
        return 1e30f;
    default:
        return in.range(lo, hi);
    }
}

inline VRIX::SLAMFrameInput SlamFuzzFrame(SlamFuzzReader& in)
{
    using namespace VRIX;
    SLAMFrameInput frame;
    frame.image.resize(KitSize{64, 48});
    const uint8_t pattern = in.byte();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            frame.image.row(y)[x] = pattern < 30 ? 128 : uint8_t(((x / 6 + y / 6) % 2) * 150 + (x * pattern + y) % 50);
    if (in.byte() < 200)
    {
        auto pyramid = std::make_shared<ImagePyramid>(3);
        pyramid->build(frame.image, true, 16);
        frame.pyramid = pyramid;
    }
    if (in.byte() < 180)
    {
        const int32_t w = in.byte() % 41, h = in.byte() % 31;
        const uint64_t held = in.byte() < 20 ? uint64_t(w * h) / 2 : uint64_t(w * h);
        std::vector<float> depth(held);
        const float base = in.range(0.2f, 5.0f);
        for (float& d : depth)
            d = in.byte() < 200 ? base : SlamFuzzHostile(in, -2, 8);
        frame.depth = std::make_shared<const std::vector<float>>(std::move(depth));
        frame.depthWidth = in.byte() < 10 ? -w : w;
        frame.depthHeight = h;
    }
    if (in.byte() < 128)
    {
        frame.hasAccelerometer = true;
        for (float& a : frame.accelerometer)
            a = in.byte() < 20 ? SlamFuzzHostile(in, -20, 20) : in.range(-10, 10);
    }
    if (in.byte() < 150)
    {
        auto target = std::make_shared<TargetObservation>();
        AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), target->pose);
        for (int i = 9; i < 12; ++i)
            target->pose[i] = in.byte() < 15 ? SlamFuzzHostile(in, -1, 3) : in.range(-0.5f, 3.0f);
        target->tracked = in.byte() < 200 ? 1 : 0;
        const uint32_t keypoints = in.byte() % 17;
        for (uint32_t i = 0; i < keypoints; ++i)
            target->keypoints.pushBack(TargetObservationPoint{{SlamFuzzHostile(in, -1, 1), SlamFuzzHostile(in, -1, 1), SlamFuzzHostile(in, -1, 1)},
                                                      {SlamFuzzHostile(in, -0.6f, 0.6f), SlamFuzzHostile(in, -0.5f, 0.5f)},
                                                      0.0f});
        frame.target = target;
    }
    return frame;
}

// A SLAM context whose map initialisation settings come from four bytes:
// any mode 0-6, and the three switches.
inline VRIX::SmartPtr<VRIX::SlamContext> SlamFuzzContext(SlamFuzzReader& in)
{
    VRIX::SmartPtr<VRIX::SlamContext> context(new VRIX::SlamContext("default"));
    VRIX::MapInitSettings& settings = context->configuration().mapInit;
    settings.mode = in.byte() % 7;
    settings.requireAccelerometer = in.byte() % 2;
    settings.targetKeyframe = in.byte() % 2;
    settings.targetKeypointFlag = in.byte() % 2;
    return context;
}

// A back end that runs its commands on the caller's thread.
inline VRIX::SmartPtr<VRIX::SLAMMapperBackend> SlamFuzzBackend()
{
    VRIX::SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    return VRIX::SmartPtr<VRIX::SLAMMapperBackend>(new VRIX::SLAMMapperBackend(nullptr, nullptr, &configuration));
}

// The camera of the 64 x 48 frames.
inline VRIX::CameraCalibration SlamFuzzCamera()
{
    VRIX::CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {60, 60}, {32, 24}, none);
    return camera;
}
