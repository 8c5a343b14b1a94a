/*
 * Decides when the raw target is rewritten from the scan map, and rewrites it. The session asks
 * separately for poses and points, and keeps its old count when a refresh returns false.
 */
#include "Tracking/SmartTerrain/Capture/RawTargetRefresh.h"

namespace VRIX::SmartTerrain
{
bool IsRefreshDue(double elapsedSeconds, uint64_t count, uint64_t lastCount)
{
    // From 5 to 6 is not due after 0.2 s but is after 0.6 s; from 0 to 1 is due at once. A fall to
    // 0 also counts as a change.
    return (elapsedSeconds > kMinRefreshInterval && count != lastCount) || (count >= 1 && lastCount == 0);
}

// Both write into the target's arrays in place: one size change each, no
// append per element.
bool RefreshPoses(ObjectTargetRaw& target, const float* poses, uint64_t count, float mapScale)
{
    Matrix34F* out = target.writePoses(count);
    // Null is a failure only when room was asked for; a count of 0 empties the poses.
    if (out == nullptr && count > 0)
        return false;
    for (uint64_t k = 0; k < count; ++k)
    {
        // Rows of four: the rotation's row, then the scaled translation's.
        const float* pose = poses + 12 * k;
        float* made = out[k].data;
        for (int r = 0; r < 3; ++r)
        {
            made[r * 4] = pose[r * 3];
            made[r * 4 + 1] = pose[r * 3 + 1];
            made[r * 4 + 2] = pose[r * 3 + 2];
            made[r * 4 + 3] = pose[9 + r] * mapScale;
        }
    }
    return true;
}

bool RefreshPoints(ObjectTargetRaw& target, const ScanMapPoint* points, uint64_t count, float mapScale)
{
    RawPoint* out = target.writePoints(count);
    if (out == nullptr && count > 0)
        return false;
    uint64_t kept = 0;
    for (uint64_t k = 0; k < count; ++k)
    {
        const ScanMapPoint& point = points[k];
        // An unusable point is written but not counted, so the next one overwrites it: states 200,
        // 7, 200 keep the first and third.
        RawPoint& made = out[kept];
        made.position.data[0] = point.position[0] * mapScale;
        made.position.data[1] = point.position[1] * mapScale;
        made.position.data[2] = point.position[2] * mapScale;
        made.normal.data[0] = point.normal[0];
        made.normal.data[1] = point.normal[1];
        made.normal.data[2] = point.normal[2];
        kept += point.state == kUsablePointState ? 1 : 0;
    }
    target.keepPoints(kept);
    return true;
}
}
