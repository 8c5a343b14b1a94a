#pragma once
// What an ICP-adjusted keyframe carries, made from the test scenes' values:
// its feature set from oriented points (six floats each, as
// TrueOrientedPoints gives them) and its depth image in float metres; and
// keyframes of a scene that carry both, seen from their true poses but put
// in the map at other poses.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/ICP/ICPFeatureSet.h"
#include "tests/support/SlamScenes.h"

namespace orvex::test
{
inline VRIX::SmartPtr<VRIX::ICPFeatureSet> MakeICPFeatureSet(const std::vector<float>& values)
{
    VRIX::SmartPtr<VRIX::ICPFeatureSet> set(new VRIX::ICPFeatureSet());
    for (size_t i = 0; i + 6 <= values.size(); i += 6)
    {
        VRIX::ICPFeatureSet::Feature f;
        std::memcpy(f.values, &values[i], sizeof(f.values));
        set->features.pushBack(f);
    }
    return set;
}

// Null when the image cannot be made.
inline VRIX::SmartPtr<VRIX::SharedImage> MakeMetreDepthImage(const std::vector<float>& depth, VRIX::KitSize size)
{
    VRIX::SmartPtr<VRIX::SharedImage> image(VRIX::SharedImage::create(size, VRIX::Keyframe::kDepthMeters, 16));
    if (!image || !image->copyPixels(depth.data(), size, size, VRIX::Keyframe::kDepthMeters))
        return {};
    return image;
}

// The keyframe's pose in the scenes' form (world to camera).
inline SlamPose PoseOfKeyframe(const VRIX::Keyframe& keyframe)
{
    SlamPose pose;
    std::memcpy(pose.m, keyframe.pose.rotation, sizeof(float) * 9);
    std::memcpy(pose.m + 9, keyframe.pose.translation, sizeof(float) * 3);
    return pose;
}

// The pose turned by `degrees` about a random axis through the camera
// centre and the centre moved by `metres` in a random direction.
inline SlamPose MovedOffPose(const SlamPose& pose, std::mt19937& random, float degrees, float metres)
{
    std::normal_distribution<float> n(0.0f, 1.0f);
    float r[9];
    VRIX::AxisAngleToRotation(n(random), n(random), n(random), degrees * float(M_PI) / 180.0f, r);
    float d[3] = {n(random), n(random), n(random)};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The new centre c' = c + d; t' = -R' c'.
    const SlamVec3 c = pose.centre();
    const double centre[3] = {c.x + metres * d[0] / length, c.y + metres * d[1] / length, c.z + metres * d[2] / length};
    SlamPose out;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            out.m[3 * i + j] = r[3 * i] * pose.m[j] + r[3 * i + 1] * pose.m[3 + j] + r[3 * i + 2] * pose.m[6 + j];
    for (int32_t i = 0; i < 3; ++i)
        out.m[9 + i] = -float(out.m[3 * i] * centre[0] + out.m[3 * i + 1] * centre[1] + out.m[3 * i + 2] * centre[2]);
    return out;
}

// A keyframe's features every step-th pixel from the true surfaces and its
// depth with the given noise (0.005: 0.5%), both seen from the pose; false
// (the depth reference then null) when the image could not be made.
inline bool GiveICPMeasurements(VRIX::Keyframe& keyframe, const SlamScene& scene, const VRIX::CameraCalibration& camera,
                                const SlamPose& seenFrom, int32_t step, double noise, uint32_t seed)
{
    keyframe.features = VRIX::SmartPtr<VRIX::KitRefCounted>(
        MakeICPFeatureSet(TrueOrientedPoints(scene, camera, seenFrom, step)).get());
    const std::vector<float> depth = NoisyDepth(RenderDepth(scene, camera, seenFrom), noise, seed);
    VRIX::SmartPtr<VRIX::SharedImage> image =
        MakeMetreDepthImage(depth, {int32_t(camera.width), int32_t(camera.height)});
    keyframe.depth = VRIX::SmartPtr<VRIX::KitRefCounted>(image.get());
    return static_cast<bool>(image);
}

// One keyframe per true pose, appended to the map's table (ids counted from
// the table's slot count): placed at the matching pose of `placed`, its
// features every step-th pixel from the true surfaces and its depth with
// 0.5% noise, both seen from the true pose. Null entries where an image
// could not be made.
inline std::vector<VRIX::Keyframe*> AddICPKeyframes(VRIX::SLAMMap& map, const SlamScene& scene,
                                                    const VRIX::CameraCalibration& camera,
                                                    const std::vector<SlamPose>& truth,
                                                    const std::vector<SlamPose>& placed, int32_t step, uint32_t seed)
{
    std::vector<VRIX::Keyframe*> keyframes;
    for (size_t k = 0; k < truth.size(); ++k)
    {
        VRIX::Keyframe* keyframe = new VRIX::Keyframe;
        keyframe->pose.set(placed[k].m, placed[k].m + 9);
        keyframe->handle.id = static_cast<uint16_t>(map.keyframes.slotCount());
        const bool made = GiveICPMeasurements(*keyframe, scene, camera, truth[k], step, 0.005, seed + uint32_t(k));
        map.keyframes.insert(VRIX::SmartPtr<VRIX::Keyframe>(keyframe));
        keyframes.push_back(made ? keyframe : nullptr);
    }
    return keyframes;
}
}
