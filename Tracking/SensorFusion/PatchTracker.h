#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/PatchNcc.h"
#include "Tracking/SensorFusion/FeatureSlot.h"

// A feature tracker context of the filter: the camera models of the three
// pyramid levels it searches, its NCC workspace and template, and the pose
// it predicts with. The filter core holds two (the driver's, the worker's).
namespace VRIX
{
class CameraFrameData;
class ImagePyramidSnapshot;
}

namespace VRIX::SensorFusion
{
struct SensorFusionParameters;
struct FeatureSlot;
struct FeatureTrack;

// The view a feature's template is warped from: a frame record (its image
// copy and its poses).
using ReferenceView = FrameRecord;

// What a search answers when the point, its warp or its template cannot be
// used (behind the camera, outside the level, a degenerate map).
constexpr int32_t kSearchRefused = -130;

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

    // The pose (world to camera) and its inverse (R^T, -R^T t).
    void setPose(const float pose[12]);
    // Every slot below n searched in the frame at the pose (each slot's
    // measurement, age and flag follow).
    void trackSlots(FeatureSlot* slots, int32_t n, const CameraFrameData& frame, const float pose[12]);
    int32_t trackSlot(FeatureSlot& slot, const CameraFrameData& frame);
    // Every track tracked in the last frame searched at the pose; a track
    // not searched counts one more miss.
    void trackFeatures(KitVector<FeatureTrack*>& tracks, const CameraFrameData& frame, const float pose[12]);
    int32_t trackFeature(FeatureTrack& track, const CameraFrameData& frame);
    // Levels 2, 1, 0 of the frame from the predicted pixel, each level's
    // result the next one's centre; with the multiple-peak check, four
    // probes 4 pixels about the level-0 centre must not score as high.
    // 1 with the level-0 result in result (and lastResult).
    int32_t trackCoarseToFine(const float X[3], const ImagePyramidSnapshot& reference,
                              const float referenceCameraToWorld[12], Vec2 referencePixel,
                              const CameraFrameData& frame, Vec2 predicted, Vec2& result);
    // One level: the template warped from the reference level nearest the
    // point's scale, searched about centre. NCC x 128, or kSearchRefused.
    int32_t searchAtLevel(const float X[3], const ImagePyramidSnapshot& reference,
                          const float referenceCameraToWorld[12], Vec2 referencePixel, const ImageBuffer& level,
                          const CameraCalibration& levelModel, Vec2& result, Vec2 centre);
    // The search through the plane's homography (point X on a plane of
    // normal n), levels 2, 1, 0; 1 found, result and score out.
    int32_t trackWithPlaneWarp(const float X[3], const float normal[3], const ImagePyramidSnapshot& reference,
                               const float referenceCameraToWorld[12], Vec2 referencePixel,
                               const CameraFrameData& frame, const float currentCameraToWorld[12], Vec2 predicted,
                               Vec2& result, int32_t& score);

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
    const ImageBuffer* frameLevels[kLevels] = {nullptr, nullptr, nullptr};
    KitVector<uint64_t> lists8[2];
    KitVector<uint32_t> list4;
};

// A camera model at s times its size: principal point per axis, both focal
// lengths by the wider side's factor, derived values recomputed; nothing
// unless both new sides are above 0.
void RescaleCameraModel(CameraCalibration& model, float scale);

// The map of one reference pixel into current full-resolution pixels for
// point X on the plane of normal n (world frame), xc its normalised
// projection in the current camera; poses world to camera. 0 when the
// plane faces the reference camera at more than 80 degrees from head-on.
int32_t PlaneInducedAffine(const float X[3], const float normal[3], Vec2 xc, const float referencePose[12],
                           const CameraCalibration& model, const float currentPose[12], float A[4]);
// What the plane-induced map of one pair of views shares over its planes:
// X in the reference camera, its inverse length, the relative pose
// (reference camera to current) and X's normalised current projection.
struct PlaneWarpViews
{
    float Xr[3];
    float inverseLength;
    float relative[12];
    Vec2 xc;
    // Through the lens (PrepareLensPlaneWarp): the reference camera's rays
    // (z = 1) through the pixels one step right and one step down of X's
    // distorted pixel, and X's distorted current projection (the current
    // image is the lens's, as the reference is). Without: the pinhole ray
    // is stepped and the current side stays pinhole.
    bool lens = false;
    float rays[2][3] = {{0, 0, 0}, {0, 0, 0}};
    Vec2 xcLens{0, 0};
};
void PreparePlaneWarp(const float X[3], Vec2 xc, const float referencePose[12], const float currentPose[12],
                      PlaneWarpViews& views);
// The same through the model's lens: X's reference pixel is its distorted
// projection, its neighbours undistorted back into rays, and the points
// they meet on the plane are projected through the lens into the current
// image: the map is between the two distorted images the patches live in.
void PrepareLensPlaneWarp(const float X[3], Vec2 xc, const float referencePose[12], const float currentPose[12],
                          const CameraCalibration& model, PlaneWarpViews& views);
// PlaneInducedAffine for one more plane of prepared views.
int32_t PlaneInducedAffine(const PlaneWarpViews& views, const float normal[3], const float referencePose[12],
                           const CameraCalibration& model, float A[4]);
// The level k of a pyramid of levelCount levels (at most 8; only level 0
// below 2) whose scale 2^-k is nearest x, the lower one on a tie.
int32_t ChooseReferenceLevel(int32_t levelCount, int32_t& level, float& scale, float x);
}
