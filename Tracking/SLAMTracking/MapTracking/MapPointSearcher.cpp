/*
 * Looks for a map point near its projection, either over successive pyramid levels or in an
 * elliptical window of one image. Both ways turn the pose into a matrix, leave the matching to
 * m_Search and write the caller's pixel only when the point is found.
 */
#include "Tracking/SLAMTracking/MapTracking/MapPointSearcher.h"

#include <algorithm>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapPoint.h"

namespace VRIX
{
// A null configuration selects m_Defaults.
MapPointSearcher::MapPointSearcher(const SLAMConfiguration* configuration)
    : m_Search(configuration != nullptr ? *configuration : m_Defaults)
{
}

int32_t MapPointSearcher::search(const KeyframePose& pose, const KeyframePyramid& pyramid, int32_t level,
                                 MapPoint& point, int32_t radius, int32_t mode, Vec2& pixel, int32_t levels)
{
    float matrix[12];
    pose.matrix(matrix);
    int32_t code = PatchSearcher::kOutsideImage;
    // Level 1 with levels 2 tries levels 1 and 2 if the pyramid has them; levels below 1 counts as
    // 1. With no level to try, the answer stays kOutsideImage.
    const int32_t last = std::min(level + std::max(levels, 1), pyramid.levelCount());
    for (int32_t at = std::max(level, 0); at < last; ++at)
    {
        const ImageBuffer& image = pyramid.level(at);
        if (image.width() <= 0 || image.height() <= 0)
            break;
        Vec2 found{};
        int32_t score = -1;
        code = m_Search.searchMapPoint(matrix, image, at, point, radius, found, score, mode);
        if (code == kFound)
        {
            pixel = found;
            return code;
        }
    }
    // The code of the last level searched, not of the first failure.
    return code;
}

int32_t MapPointSearcher::searchRegion(const KeyframePose& pose, const ImageBuffer& image, int32_t level,
                                       MapPoint& point, const float spread[2], const float region[4], int32_t radius,
                                       Vec2& pixel)
{
    float matrix[12];
    pose.matrix(matrix);
    // The window is centred on the projection; its axes scaled by the
    // spreads describe the ellipse.
    const float centre[2] = {0, 0};
    // spread[0] scales the first column and spread[1] the second: spreads 2 and 3 with region 1,
    // 0, 0, 1 give 2, 0, 0, 3.
    const float uncertainty[4] = {spread[0] * region[0], spread[1] * region[1], spread[0] * region[2],
                                  spread[1] * region[3]};
    Vec2 found{};
    int32_t score = -1;
    const int32_t code =
        m_Search.searchMapPointInWindow(matrix, image, level, point, centre, uncertainty, radius, found, score);
    if (code == kFound)
        pixel = found;
    return code;
}
}
