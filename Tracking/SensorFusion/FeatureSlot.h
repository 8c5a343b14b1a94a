#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"

namespace VRIX
{
class CameraFrameData;
class ImagePyramidSnapshot;
}

// A state feature's slot and the frame records its observations name.
namespace VRIX::SensorFusion
{
// Appends a record to its pool, unless the pool checks for duplicates and
// holds it already.
template<class T>
void ReturnToPool(KitVector<T*>& pool, T* item, bool check)
{
    if (check)
        for (const T* entry : pool)
            if (entry == item)
                return;
    pool.pushBack(item);
}

// A pixel or point that is absent.
constexpr Vec2 kNoPixel{-1.0f, -1.0f};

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

    // The frame's levels copied in (the image copy made on first use and
    // reused while the frame's shape stays), then the record reset: no
    // references, in use, identity poses not valid, the frame index. False,
    // and nothing changed, when the frame's level count or level-0 size
    // differs from the copy's; false, and the record still reset, when a
    // level's size differs.
    bool attachImages(const CameraFrameData& frame, int32_t index);
    // The pose (world to camera) and its inverse, unless a pose is valid
    // already (false).
    bool setPose(const float worldToCamera[12], int32_t valid);
    bool setInversePose(const float cameraToWorld[12], int32_t valid);
    // Back to the free state (the image copy stays for reuse).
    void recycle();

    uint64_t references;
    uint64_t inUse;
    ImagePyramidSnapshot* images;  // one reference, or null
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
    // Cleared, then occupied at the pixel: every pixel the position, age
    // 0, measured, one observation {record (one more reference), position}.
    void initialise(Vec2 position, FrameRecord* record, const float cameraPose[12], int32_t anchor, int32_t id,
                    uint8_t form, int32_t mode, int32_t score);
    // An observation at the measured pixel when measured in this frame.
    bool addObservation(FrameRecord* record);
    // Every field of the source but its detector score and measured point;
    // its observations move (no reference changes hands). The normal
    // estimation's counters move with the feature, with its candidate
    // scores and flags: leaving them would mix two features' votes.
    void assign(const FeatureSlot& source);
    void setPrediction(Vec2 pixel);
    // Found: the measurement, age 0, one more success. Lost: (-1, -1),
    // no successes, the age grown by the frame clock's last interval.
    void applyTrackResult(Vec2 pixel, Vec2 undistorted, bool found);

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
