#include "Tracking/SmartTerrain/Capture/RawTargetRefresh.h"

namespace VRIX::SmartTerrain
{
bool IsRefreshDue(double elapsedSeconds, uint64_t count, uint64_t lastCount)
{
    return (elapsedSeconds > kMinRefreshInterval && count != lastCount) || (count >= 1 && lastCount == 0);
}

bool RefreshPoses(ObjectTargetRaw& target, const float* poses, uint64_t count, float mapScale)
{
    target.clearPoses();
    for (uint64_t k = 0; k < count; ++k)
    {
        const float* pose = poses + 12 * k;
        // Rows of four: the rotation's row, then the scaled translation's.
        Matrix34F made;
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                made.data[r * 4 + c] = pose[r * 3 + c];
            made.data[r * 4 + 3] = pose[9 + r] * mapScale;
        }
        if (!target.addPose(made))
            return false;
    }
    return true;
}

bool RefreshPoints(ObjectTargetRaw& target, const ScanMapPoint* points, uint64_t count, float mapScale)
{
    target.clearPoints();
    for (uint64_t k = 0; k < count; ++k)
    {
        const ScanMapPoint& point = points[k];
        if (point.state != kUsablePointState)
            continue;
        RawPoint made;
        for (int i = 0; i < 3; ++i)
        {
            made.position.data[i] = point.position[i] * mapScale;
            made.normal.data[i] = point.normal[i];
        }
        if (!target.addPoint(made))
            return false;
    }
    return true;
}
}
