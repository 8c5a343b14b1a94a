#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
class KitRefCounted;
}

// A state feature's slot and the frame records its observations name.
namespace VRIX::SensorFusion
{
// The entries of the filter's surface-normal candidate table.
constexpr int32_t kCandidateNormals = 68;

// A kept camera frame: a copy of its images and the camera pose of that
// frame, referenced by the observations that name it.
struct FrameRecord
{
    FrameRecord();
    // Releases the image copy.
    ~FrameRecord();
    FrameRecord(const FrameRecord&) = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;

    uint64_t references;
    uint64_t inUse;
    KitRefCounted* images;  // one reference, or null
    float pose[12];         // world to camera
    float inversePose[12];  // camera to world
    int32_t poseValid;
    uint64_t width;
    uint64_t height;
    uint64_t levels;
    bool hasImages;
    int32_t frameIndex;
};

// One observation of a feature: the frame record (one of its references)
// and the pixel there.
struct FeatureObservation
{
    FrameRecord* record;
    float x;
    float y;
};
static_assert(sizeof(FeatureObservation) == 16);

// One feature of the state: where it was first seen, its anchor pose, its
// depth form and its image positions in the current frame. Free while its
// age is -1.
struct FeatureSlot
{
    // Free (as clear leaves it).
    FeatureSlot();
    // Gives up its observations.
    ~FeatureSlot();
    FeatureSlot(const FeatureSlot&) = delete;
    FeatureSlot& operator=(const FeatureSlot&) = delete;

    // Frees the slot: identifier and anchor -1, age -1, the anchor pose
    // identity, every candidate flag 1, everything else 0; each observation
    // gives up its frame record's reference and goes.
    void clear();
    bool isFree() const { return age == -1.0; }

    Vec2 firstPixel;
    int32_t identifier;
    int32_t anchorIndex;  // state index of the anchor pose's first entry; below 1: none
    int32_t successCount;
    double age;          // seconds since the last measurement; -1 free
    uint8_t depthForm;   // 1 inverse depth, 0 log depth
    double extra[3];
    int32_t detectorScore;
    float anchorPose[12];  // world to camera of the initialising view
    float point[3];        // in the spatial frame
    Vec2 predictedPixel;
    Vec2 measuredPixel;
    Vec2 previousMeasuredPixel;
    Vec2 measuredPoint;
    float normal[3];
    uint8_t planeWarp;
    int32_t trackingMode;
    int32_t reanchorCount;
    uint8_t measured;
    KitVector<FeatureObservation*> observations;
    uint64_t normalPasses;
    uint64_t normalFields[2];
    int32_t normalState;
    float candidateScores[kCandidateNormals];
    uint8_t candidateFlags[kCandidateNormals];
};
}
