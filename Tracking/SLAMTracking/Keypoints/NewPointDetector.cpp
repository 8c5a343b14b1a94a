/*
 * Turns a keyframe pyramid's corners into a list of those lying in cells nothing else occupies.
 * The public detections take the lock once and pass control to run, which empties the last frame
 * data, marks the occupied cells, extracts corners and stores the survivors in m_Frame. What
 * differs between the detections is the callable that marks extra cells, and the depth variant
 * also filters the stored corners into its output. The cell map and the frame data are shared
 * members, so run expects the lock to be held already.
 */
#include "Tracking/SLAMTracking/Keypoints/NewPointDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapTables.h"

namespace VRIX
{
float InverseDepthAtPixel(const SharedImage* depth, float x, float y, float width, float height)
{
    // The size tests are written as negations so that a NaN width or height is turned away as
    // well.
    if (depth == nullptr || depth->pixels() == nullptr || !(width > 0) || !(height > 0))
        return 0.0f;
    const uint32_t format = depth->format();
    const int64_t bytes = format == Keyframe::kDepthMillimeters ? 2 : format == Keyframe::kDepthMeters ? 4 : 0;
    const int64_t w = depth->width(), h = depth->height();
    // A stride shorter than a row of samples is refused, because the address computed below would
    // then fall into a neighbouring row.
    if (bytes == 0 || w <= 0 || h <= 0 || int64_t(depth->stride()) < w * bytes)
        return 0.0f;
    // Truncated toward zero; a NaN or a position outside gives no sample.
    const float sx = x * float(w) / width, sy = y * float(h) / height;
    if (!(sx >= 0.0f && sx < float(w) && sy >= 0.0f && sy < float(h)))
        return 0.0f;
    // A 640 wide image over a 320 wide depth map takes x = 101 to 50.5, hence column 50. The clamp
    // covers widths so large that float(w) rounds up.
    const int64_t col = std::min<int64_t>(int64_t(sx), w - 1), row = std::min<int64_t>(int64_t(sy), h - 1);
    const uint8_t* at = depth->pixels() + row * int64_t(depth->stride()) + col * bytes;
    if (bytes == 2)
    {
        uint16_t millimetres;
        // Copied bytewise, so the sample's address need not be aligned for its type.
        std::memcpy(&millimetres, at, sizeof(millimetres));
        return millimetres == 0 ? 0.0f : 1000.0f / float(millimetres);
    }
    float metres;
    std::memcpy(&metres, at, sizeof(metres));
    if (!(metres > 0.0f) || !std::isfinite(metres))
        return 0.0f;
    // A tiny positive depth such as 1e-39 has an infinite inverse, which is reported as no depth.
    const float inverse = 1.0f / metres;
    return std::isfinite(inverse) ? inverse : 0.0f;
}

template<class Mark>
bool NewPointDetector::run(const ImageBuffer* const* levels, int32_t count, const SLAMTrackingResult& result,
                           Mark mark, ExtractionTimings& statistics)
{
    // Emptied before any check, so a failed detection never leaves the previous keyframe's corners
    // behind.
    m_Frame.corners.truncate(0);
    m_Frame.width = m_Frame.height = 0;
    statistics = ExtractionTimings{};
    if (levels == nullptr || count < 1 || levels[0] == nullptr || levels[0]->width() <= 0 ||
        levels[0]->height() <= 0)
        return false;
    const int32_t width = levels[0]->width(), height = levels[0]->height();
    // Rounded up so that a partial last cell has its own entry: a width of 644 with cells of 8
    // gives 81 columns.
    const int64_t columns = (int64_t(width) + kPlaceSize - 1) / kPlaceSize;
    const int64_t rows = (int64_t(height) + kPlaceSize - 1) / kPlaceSize;
    m_Taken.truncate(0);
    if (!m_Taken.resize(uint64_t(columns * rows)))
        return false;
    std::fill(m_Taken.begin(), m_Taken.end(), uint8_t(0));
    auto take = [&](float x, float y) {
        // NaN fails these comparisons and marks nothing. With 80 columns, position (19, 10) marks
        // entry 1 * 80 + 2 = 82.
        if (x >= 0.0f && x < float(width) && y >= 0.0f && y < float(height))
            m_Taken[uint64_t(int64_t(y) / kPlaceSize * columns + int64_t(x) / kPlaceSize)] = 1;
    };
    for (const TrackedMapPoint& tracked : result.trackedPoints)
        if (tracked.status == TrackedMapPoint::kTracked)
            take(tracked.image[0], tracked.image[1]);
    mark(take);
    if (!m_Corners.detectLevels(levels, std::min(count, 4), statistics))
        return false;
    m_Frame.width = width;
    m_Frame.height = height;
    for (const Vec2& corner : m_Corners.keypoints())
    {
        if (!(corner.x >= 0.0f && corner.x < float(width) && corner.y >= 0.0f && corner.y < float(height)))
            continue;
        // A kept corner does not mark its cell, so this loop leaves several corners in one free
        // cell untouched.
        if (m_Taken[uint64_t(int64_t(corner.y) / kPlaceSize * columns + int64_t(corner.x) / kPlaceSize)] == 0)
            m_Frame.corners.pushBack(corner);
    }
    return true;
}

bool NewPointDetector::detectAround(const ImageBuffer* const* levels, int32_t count, const MapPointTable* points,
                                    const SLAMTrackingResult& result, const CameraCalibration& camera,
                                    const float targetPose[12], int32_t targetState,
                                    const KitVector<CandidatePixel>& candidates, ExtractionTimings& statistics)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return run(
        levels, count, result,
        [&](auto& take) {
            for (const CandidatePixel& c : candidates)
                take(float(c.x), float(c.y));
            // The candidates are already marked here, so a missing table, a missing pose or an
            // untracked target only drops the projected points.
            if (points == nullptr || targetState < 0 || targetPose == nullptr)
                return;
            const float* R = targetPose;
            const float* t = targetPose + 9;
            points->forEach([&](const SmartPtr<MapPoint>& point) {
                if (!point || !point->valid)
                    return;
                const float* X = point->position;
                const float z = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2];
                // Points at or behind the camera, or with a NaN depth, must not reach the
                // division.
                if (!(z > 0.0f))
                    return;
                const float x = (R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0]) / z;
                const float y = (R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1]) / z;
                const Vec2 d = camera.distort({x, y});
                take(d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY);
            });
        },
        statistics);
}

bool NewPointDetector::detect(const ImageBuffer* const* levels, int32_t count, const SLAMTrackingResult& result,
                              const CameraCalibration& camera, const KitVector<CandidatePixel>& candidates,
                              ExtractionTimings& statistics)
{
    // Without a point table the marking returns before the camera is read.
    return detectAround(levels, count, nullptr, result, camera, nullptr, -1, candidates, statistics);
}

bool NewPointDetector::detectCoupled(const ImageBuffer* const* levels, int32_t count, const MapPointTable& points,
                                     const SLAMTrackingResult& result, const CameraCalibration& camera,
                                     const float targetPose[12], int32_t targetState,
                                     const KitVector<CandidatePixel>& candidates, ExtractionTimings& statistics)
{
    return detectAround(levels, count, &points, result, camera, targetPose, targetState, candidates, statistics);
}

bool NewPointDetector::detectWithDepth(const ImageBuffer* const* levels, int32_t count,
                                       const SLAMTrackingResult& result, const SharedImage* depth,
                                       KitVector<Vec2>& out, ExtractionTimings& statistics)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    out.truncate(0);
    if (!run(levels, count, result, [](auto&) {}, statistics))
        return false;
    // Only the output is filtered by depth; m_Frame keeps every free corner, so frameData can hold
    // more corners than out.
    for (const Vec2& corner : m_Frame.corners)
        if (InverseDepthAtPixel(depth, corner.x, corner.y, float(m_Frame.width), float(m_Frame.height)) > 0.0f)
            out.pushBack(corner);
    return true;
}

NewPointFrameData NewPointDetector::frameData() const
{
    // The return value is built before the guard is released, so the corners and the size come
    // from the same detection.
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frame;
}
}
