#pragma once
// The confirmed map lines a camera can see, for line-based tracking: each
// clipped to the camera's view volume, projected with the calibration (lens
// distortion included), the set ordered by how often each line was
// sighted; points sampled along a projection and back onto the 3D line.
// Rebuilt from scratch by each collection; its items point into the
// snapshot they were made from.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/TargetOutline.h"

namespace VRIX
{
struct CameraCalibration;
class MapLineSnapshot;
class SLAMMapSnapshot;

// The segment p0-p1 against the six planes (inside: n.x - d >= 0), in turn:
// 1 wholly inside (q0, q1 the ends), 2 clipped (the outside ends moved onto
// the planes), 0 outside some plane (q0, q1 the unclipped ends).
int32_t ClipSegmentToPlanes(const FrustumPlane planes[6], const float p0[3], const float p1[3], float q0[3],
                            float q1[3]);

struct LinePoint2
{
    float x, y;
};
struct LinePoint3
{
    float x, y, z;
};

class ProjectedLine
{
public:
    // Fills the projection from the clipped ends: homogeneous undistorted
    // pixels (K Xc), the distorted pixels and their difference, the pixel
    // length, the dominant axis (1 when steeper than 45 degrees).
    void project(const CameraCalibration& calibration, const float pose[12]);
    // n - 2 points along the distorted projection at steps of 1/(n + 2)
    // from its start (0 or 1: the midpoint alone).
    void sampleImagePoints(int32_t count);
    // The 3D point of the line behind each sample (through the undistorted
    // homogeneous projection on the dominant axis).
    void backProjectSamples();

    const MapLineSnapshot* line = nullptr;
    float clippedStart[3] = {0, 0, 0};
    float clippedEnd[3] = {0, 0, 0};
    float projection[15] = {};
    uint64_t dominantAxis = 0;
    uint8_t flags[2] = {0, 0};
    uint64_t trackerWords[3] = {0, 0, 0};
    float axisDelta = 0;
    float depthDelta = 0;
    float pixelLength = 0;
    KitVector<LinePoint2> samples;
    KitVector<LinePoint3> samplePoints;
};

class ProjectedLineSet : public KitRefCounted
{
public:
    ProjectedLineSet() = default;
    ~ProjectedLineSet() override;
    ProjectedLineSet(const ProjectedLineSet&) = delete;
    ProjectedLineSet& operator=(const ProjectedLineSet&) = delete;

    // The snapshot's lines of state 3 or more that the camera at the pose
    // (world to camera) sees, most sighted first; true when any.
    bool collectVisibleLines(const SLAMMapSnapshot& snapshot, const CameraCalibration& calibration,
                             const float pose[12]);

    KitVector<ProjectedLine*> lines;
    KitVector<ProjectedLine*> spare;
    int32_t setting = 75;
    float threshold = 3.0f;
    FrustumPlane viewVolume[6] = {};

private:
    void deleteLines();
    void sortBySightings();
    ProjectedLine* takeItem();

    // The last collection's items, kept for the next one: a collection on a
    // warm set allocates nothing.
    KitVector<ProjectedLine*> m_Recycled;
};
}
