#pragma once
// Searches a live map point in a keyframe's image, as a keyframe command
// does for the points the tracker expected but did not measure: the patch
// search of the map tracker from the point's best sighting, at level 0 and,
// when asked for more levels, at the coarser ones in turn (a wider reach in
// full-resolution pixels). Its camera is a copy its owner overwrites before
// use. One searcher belongs to one command and the back-end thread.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMTracking/MapTracking/PatchSearcher.h"

namespace VRIX
{
class KeyframePyramid;
class MapPoint;
struct KeyframePose;

class MapPointSearcher
{
public:
    static constexpr int32_t kFound = PatchSearcher::kFound;

    // The configuration (not retained) outlives the searcher; null: the
    // defaults.
    explicit MapPointSearcher(const SLAMConfiguration* configuration);
    MapPointSearcher(const MapPointSearcher&) = delete;
    MapPointSearcher& operator=(const MapPointSearcher&) = delete;

    void setCamera(const CameraCalibration& camera) { m_Search.setCalibration(camera); }
    const CameraCalibration& camera() const { return m_Search.calibration(); }

    // The point searched in the image of the pose's pyramid, from level
    // `level` up to level + levels - 1 until it is found, radius in level
    // pixels; mode as the patch search's level-table form (3 warps through
    // the lens). 6 with pixel (level 0) written when found; any other code
    // is the last search's refusal.
    int32_t search(const KeyframePose& pose, const KeyframePyramid& pyramid, int32_t level, MapPoint& point,
                   int32_t radius, int32_t mode, Vec2& pixel, int32_t levels);

    // The elliptical window search about the point's projection into the
    // image (a keyframe's base image at level `level`): spread the doubled
    // spreads, region the axes they lie along (row by row), radius the
    // window's least half-size. 6 with pixel written when found.
    int32_t searchRegion(const KeyframePose& pose, const ImageBuffer& image, int32_t level, MapPoint& point,
                         const float spread[2], const float region[4], int32_t radius, Vec2& pixel);

private:
    SLAMConfiguration m_Defaults;
    PatchSearcher m_Search;
};
}
