#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/PatchNcc.h"

// A feature tracker context of the filter: the camera models of the three
// pyramid levels it searches, its NCC workspace and template, and the pose
// it predicts with. The filter core holds two (the driver's, the worker's).
namespace VRIX::SensorFusion
{
struct SensorFusionParameters;

class PatchTracker
{
public:
    static constexpr int32_t kLevels = 3;
    static constexpr int32_t kSearchRadius = 5;

    PatchTracker();
    PatchTracker(const PatchTracker&) = delete;
    PatchTracker& operator=(const PatchTracker&) = delete;

    // Level 0 a copy of the model, levels 1 and 2 the model at half and a
    // quarter of its size; the acceptance score; with parameters, the
    // multiple-peak check from them.
    void configureCameraModels(const CameraCalibration& model, int32_t score, const SensorFusionParameters* parameters);

    uint8_t mode;
    uint8_t multiplePeakCheck;
    ImageBuffer levelImages[8];
    int32_t levelCount;
    ImageBuffer referenceImages[8];
    int32_t referenceCount;
    float pyramidScale;
    int64_t time;
    float pose[12];
    Vec2 lastResult;
    CameraCalibration levels[kLevels];  // full, half and quarter resolution
    NccSearchBuffer search;
    NccPatch patch;
    int32_t minimumScore;
    int32_t searchRadius;
    float currentPose[12];  // world to camera
    float inversePose[12];  // camera to world
    ImageBuffer scratch8;
    ImageBuffer16 scratch16[2];
    KitVector<uint8_t> arrays[2];
    float warp[12];
    KitVector<uint64_t> skippedRecords;
    KitVector<uint64_t> lists8[2];
    KitVector<uint32_t> list4;
};

// A camera model at s times its size: principal point per axis, both focal
// lengths by the wider side's factor, derived values recomputed; nothing
// unless both new sides are above 0.
void RescaleCameraModel(CameraCalibration& model, float scale);
}
