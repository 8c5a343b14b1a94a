#pragma once
// A keyframe's sighting of a straight edge, as map lines use it: the
// detector's segment object (pixels) and the keyframe's record of it
// (normalised endpoints and the planes they span with the camera centre).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/Core/LineGeometry.h"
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

// A 2D segment as the edge detector found it, in image pixels. The third
// value is its mean gradient direction (towards the brighter side), which
// fixes the sign of a record's line coefficients.
class LineSegmentFeature : public KitRefCounted
{
public:
    // A segment no longer than this many pixels gets its per-pixel entries
    // (no image is that large).
    static constexpr float kLongestSampled = 65536.0f;

    // The unit direction and length follow from the endpoints. A squared
    // length below 1e-6 is degenerate: the direction keeps the raw
    // difference, the length is 0 and there are no per-pixel entries; one
    // that is not finite has direction 0 and length 0. The first form (a
    // stored map's segments) makes no per-pixel entries: nothing reads them,
    // and a file's few bytes must not make a long segment's many.
    LineSegmentFeature(const float start[2], const float end[2], const float third[2]);
    // The detector's, with the 3D point and the other values, and one
    // per-pixel entry per whole pixel of length.
    LineSegmentFeature(const float start[2], const float end[2], const float third[2], const float point[3],
                       float reference, uint16_t kind, uint16_t segmentId, float weight);

    float start[2];
    float end[2];
    float third[2];
    float vector[3] = {0, 0, 0};
    float reference = 0;
    uint16_t kind = 0;
    uint16_t segmentId = 0;
    float weight = 1.0f;
    float direction[2] = {0, 0};
    float lengthSquared = 0;
    float length = 0;
    // One entry per whole pixel of length: the pixel k steps along the
    // direction from the start (truncated).
    KitVector<LinePoint> pixels;

private:
    void measure(bool perPixel);
};

// A keyframe's record of a segment: the first four values are its endpoints
// in normalised camera coordinates, which map-line observations copy.
struct LineSegment
{
    static constexpr int32_t kStatusExcluded = 9;
    static constexpr int32_t kStatusReleased = 10;
    static constexpr int32_t kStatusInUse = 12;

    // From the detector's segment and the camera that saw it (endpoints
    // undistorted unless asked not to), then the image line through them:
    // lineCoeffs (a, b) with a x + b y = -1 on it, turned so that it points
    // the way of the segment's third value; for a line through the
    // principal point (x0 y1 - y0 x1 = 0) each non-zero component is
    // infinite. lineNormal is the unit normal (y0 - y1, x1 - x0) / |.|,
    // whatever the third value, and lineOffset c puts n.x + c = 0 on the
    // line. False, leaving the record as it was, for a null segment, a
    // camera without a positive finite focal length, or endpoints that
    // meet or are not finite (no line through them).
    bool make(LineSegmentFeature* segment, const CameraCalibration& camera, bool undistort = true);
    // The planes through the keyframe's centre (a copy of it beside them):
    // the segment's plane, holding both endpoint rays, with normal
    // w0 x w1 for the rays w = R^T (x, y, 1); the start plane through the
    // start ray, perpendicular to it, normal n x w0; the end plane
    // likewise, normal w1 x n. Both endpoint planes face the segment's
    // inside. False, planes unchanged, when the rays are parallel or not
    // finite.
    bool setCameraPose(const KeyframePose& pose, KeyframeHandle keyframeHandle);

    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float lineCoeffs[2] = {0, 0};
    float lineNormal[2] = {0, 0};
    float lineOffset = 0;
    LinePlane plane;
    LinePlane startPlane;
    LinePlane endPlane;
    float centre[3] = {0, 0, 0};
    SmartPtr<LineSegmentFeature> feature;
    KeyframeHandle keyframe;  // the keyframe whose pose the planes are in
    int32_t status = kStatusReleased;
};
}
