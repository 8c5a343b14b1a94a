#pragma once
// The controller's map-line search: a straight 3D line of the map is
// projected into a camera image and the brightening intensity edge is
// looked for across it at regular positions, along the normal of the line's
// most recent sighting; a robust 2D line through the edge points found
// becomes the line's new sighting.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Image/Core/LineGeometry.h"
#include "Tracking/Image/Core/LineSegment2D.h"

namespace VRIX
{
// A map line as the controller tracks it: two 3D end points (world) and its
// 2D sightings, most recent last (null entries are skipped).
struct ControllerMapLine
{
    float start[3] = {0, 0, 0};
    float end[3] = {0, 0, 0};
    KitVector<SmartPtr<LineSegment2D>> observations;
};

// A 2D line a x + b y + c = 0 ((a, b) a unit normal) through the points,
// reweighted the given number of times so that stray points count less; the
// line's direction is turned to agree with the given one. The residual is
// the weighted root mean square distance of the points; fewer than 5
// points, or points without a spread, answer kNoFit and leave line alone.
inline constexpr float kNoFit = 1.0e30f;
float fitLine2D(const KitVector<LinePointF>& points, const float direction[2], int32_t iterations, float line[3]);

class MapLineTracker
{
public:
    // Marks in the optional debug image (RGB565).
    static constexpr uint16_t kVisitedMark = 0x07E0;
    static constexpr uint16_t kEdgeMark = 0xF800;
    static constexpr uint16_t kFitMark = 0x001F;
    // Projected end points beyond this many pixels from the origin cannot
    // be held by the 16.16 positions of the search.
    static constexpr float kLargestCoordinate = 16384.0f;

    void setCalibration(const CameraCalibration& camera) { m_Camera.assign(camera); }
    const CameraCalibration& calibration() const { return m_Camera; }

    // The edge search of one line in one 8-bit image seen from the pose
    // (world to camera). On success out gets the signed normal, the fitted
    // line, the end points (the projected ones moved onto the fit), its
    // direction and length, the number of edge points as its score, and is
    // marked tracked; on failure out is left as it was.
    bool searchEdge(const ControllerMapLine& line, const float pose[12], const ImageBuffer& image,
                    int32_t halfLength, int32_t minGradient, int32_t samples, LineSegment2D& out, float minCosine,
                    ImageBuffer16* debug) const;

private:
    bool project(const float world[3], const float pose[12], float pixel[2]) const;

    CameraCalibration m_Camera;
};

// Sorts line records in place by score, largest first (equal scores in no
// particular order).
void sortLinesByScore(SmartPtr<LineSegment2D>* lines, uint64_t count);
}
