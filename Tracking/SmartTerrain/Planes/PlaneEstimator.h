#pragma once
// The supporting planes of a scene (a floor, a table top) in one pinned
// snapshot of the SLAM map: map points and samples along nearly horizontal
// map lines are gathered, the densest height slab along the up direction
// (the opposite of gravity) is refined into a plane by trimmed fitting,
// checked for support, area and width, outlined by the convex hull of its
// points in the plane's own coordinates and posed; again on the points no
// earlier slab took, up to three planes. A forced run that finds none
// places a fallback plane under the oldest keyframe's line of sight.
//
// Geometry is in map coordinates and units. A plane's pose maps plane
// coordinates to map coordinates (rotation row by row, then translation);
// its third axis is the normal. The estimator belongs to the thread that
// runs it (the plane detector's worker, under its core's lock); it takes no
// lock and reads the snapshot only while its reader pins it.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SmartTerrain/Hooks/Line3D.h"

namespace VRIX
{
class SLAMMapSnapshot;
class MapLineSnapshot;
struct MapPointSnapshot;

// One plane found: its pose, its outline in plane coordinates (x, y),
// counter-clockwise without repeating the first vertex (empty when fewer
// than three points supported it), and the ids of the map points and map
// lines that support it. A new one has the identity pose.
struct DetectedPlane
{
    DetectedPlane();
    Matrix34 pose;
    KitVector<Vec2F> outline;
    KitVector<uint32_t> pointIds;
    KitVector<uint32_t> lineIds;
};

// What a collected point is: a map point (kind 0, index into pointIds) or a
// sample of a map line (kind 1, index into lines).
struct PlanePointInfo
{
    static constexpr uint8_t kMapPoint = 0;
    static constexpr uint8_t kLineSample = 1;
    uint8_t kind = kMapPoint;
    int64_t index = 0;
};

struct PlaneLineInfo
{
    int32_t lineId = 0;
    int32_t sampleCount = 0;
};

// What the cursors over the snapshot's tables hand out: the item they stand
// on. One holder serves a whole walk; it owns nothing.
class MapPointRef : public KitRefCounted
{
public:
    const MapPointSnapshot* point = nullptr;
};

class MapLineRef : public KitRefCounted
{
public:
    const MapLineSnapshot* line = nullptr;
};

// One run's input: the pinned snapshot, gravity as measured, the reference
// ray (the oldest keyframe's viewing axis from its camera centre; with no
// keyframe from the origin along gravity) and the begin cursors of the
// point and line tables. Lives on the caller's stack for the run.
class PlaneEstimationInput
{
public:
    void init(const SLAMMapSnapshot* snapshot, const float gravity[3]);

    // The item at the cursor or the next one after it (empty slots
    // skipped) into the holder (made on first use); the cursor then stands
    // past it. False at the table's end.
    bool nextPoint(uint64_t& cursor, SmartPtr<MapPointRef>& holder) const;
    bool nextLine(uint64_t& cursor, SmartPtr<MapLineRef>& holder) const;

    const SLAMMapSnapshot* snapshot = nullptr;
    Vec3F gravity = {{0, 0, 0}};
    Line3D ray;
    uint64_t pointCursor = 0;
    uint64_t lineCursor = 0;
};

class PlaneEstimator
{
public:
    PlaneEstimator() = default;
    PlaneEstimator(const PlaneEstimator&) = delete;
    PlaneEstimator& operator=(const PlaneEstimator&) = delete;

    // Replaces planes with those found in the input's snapshot; forced asks
    // for a fallback plane when the search finds none. True when planes is
    // not empty. A snapshot without usable points, or a gravity of no
    // length, gives none, forced or not.
    bool estimate(const PlaneEstimationInput& input, bool forced);
    // Fills points, pointInfo, pointIds and lines; true when a point was
    // collected. Points and line ends that are not finite are skipped, and
    // a line that would take more than kMaxLineSamples samples.
    bool collectPoints(const PlaneEstimationInput& input);
    // The densest slab along up among the points whose used byte is 0: its
    // inlier count (inliers: indices into points) or -1.
    int32_t findPlane(const float up[3], const KitVector<uint8_t>& used, float point[3], float normal[3],
                      KitVector<uint64_t>& inliers);
    // Validates the candidate (unless forced: support, area, width) and
    // appends its DetectedPlane when it passes.
    bool acceptPlane(const float point[3], const float normal[3], const float gravity[3],
                     const KitVector<uint64_t>& inliers, bool forced);
    // The fallback plane of the given (unit) normal: its point at the
    // weighted height of the points nearest the ray's line, and its
    // inliers. False (nothing written but the emptied inliers) when no
    // point is near the line.
    bool fallbackPlane(const Line3D& ray, float point[3], const float normal[3], KitVector<uint64_t>& inliers);

    static constexpr uint32_t kMaxLineSamples = 1024;

    // Parameters (nothing in the system changes them after construction).
    float pointAxisCos = -4.3711388e-8f;  // cos 90 degrees in single precision: every point
    float lineTiltCos = 0.34202015f;      // cos 70 degrees: lines within 20 degrees of horizontal
    float minLineLength = 0.05f;
    float inlierDistance = 0.035f;
    int32_t minInliers = 5;
    int32_t minSupportFirst = 4;
    int32_t minSupport = 9;
    float minArea = 0.0225f;
    float minWidth = 0.25f;
    float horizontalCos = 0.9396926f;  // cos 20 degrees
    float lineSampleStep = 0.1f;
    int32_t minLineInliers = 2;
    float minLineInlierRatio = 0.4f;
    int32_t maxPlanes = 3;  // -1: no limit
    // Slab searches in one run: each search sorts every free point, and a
    // map of many slabs of a few points each would take one a few points.
    int32_t maxSearches = 256;
    bool digOutline = false;
    float outlineMinTriangleArea = 0.04f;
    bool alignToGravity = true;
    bool snapToUp = true;
    float fallbackMinDistance = 0.001f;
    float fallbackRayFactor = 2.0f;

    KitVector<DetectedPlane> planes;
    KitVector<Vec3F> points;
    KitVector<PlanePointInfo> pointInfo;
    KitVector<uint32_t> pointIds;
    KitVector<PlaneLineInfo> lines;

private:
    // Scratch kept from run to run for its capacity.
    KitVector<Vec3F> m_Free;
    KitVector<uint64_t> m_FreeIndices;
    KitVector<uint64_t> m_Inliers;
    KitVector<uint8_t> m_Used;
    KitVector<Vec2F> m_Plane2D;
    KitVector<uint64_t> m_LineSampleCounts;
    KitVector<KitVector<Vec2F>> m_LineSamples;
};

// The tilt rotation of gravity (row by row): T maps gravity's direction to
// (0, 0, -1), keeping the map's heading, so that T p is p in a frame whose
// z axis is up. False (T the identity) for a gravity of no length.
bool GravityTiltRotation(const float gravity[3], float tilt[9]);
}
