#pragma once
// A keyframe's sighting of a straight edge, as map lines use it: the
// detector's segment object (pixels) and the keyframe's record of it
// (normalised endpoints and the planes they span with the camera centre).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
struct CameraCalibration;
struct KeyframePose;

// A plane: unit normal n and offset d; X lies on it when n.X + d = 0.
struct LinePlane
{
    float normal[3] = {0, 0, 1};
    float offset = 0;
};

// A 2D segment as the edge detector found it, in image pixels.
class LineSegmentFeature : public KitRefCounted
{
public:
    // The unit direction and length follow from the endpoints; a segment of
    // no length (or not finite) has direction 0 and length 0.
    LineSegmentFeature(const float start[2], const float end[2], const float third[2]);

    float start[2];
    float end[2];
    float third[2];
    float vector[3] = {0, 0, 0};
    float reference = 0;
    uint16_t kind = 0;
    uint16_t segmentId = 0;
    float weight = 1.0f;
    float direction[2] = {0, 0};
    float length = 0;
};

// A keyframe's record of a segment: the first four values are its endpoints
// in normalised camera coordinates, which map-line observations copy.
struct LineSegment
{
    static constexpr int32_t kStatusReleased = 10;
    static constexpr int32_t kStatusInUse = 12;

    // From the detector's segment and the camera that saw it (endpoints
    // undistorted); false, leaving the record as it was, for a null segment
    // or a camera without a positive finite focal length.
    bool make(LineSegmentFeature* segment, const CameraCalibration& camera);
    // The planes through the keyframe's centre: the one holding both

    // (what the line fit's parameter range reads). False, planes unchanged,
    // when the rays are parallel or not finite.
    bool setCameraPose(const KeyframePose& pose, KeyframeHandle keyframeHandle);

    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    LinePlane plane;
    LinePlane startPlane;
    LinePlane endPlane;
    SmartPtr<LineSegmentFeature> feature;
    KeyframeHandle keyframe;  // the keyframe whose pose the planes are in
    int32_t status = 0;
};
}
