#include "Tracking/SmartTerrain/Capture/TargetRemoval.h"

#include <cmath>

namespace VRIX::SmartTerrain
{
TargetRemoval MakeTargetRemoval(float scale)
{
    TargetRemoval removal;
    const float s = scale > 0 ? 1.0f / scale : 1.0f;
    removal.unit = s;
    const Vec3F corner{{-5 * s, -5 * s, -2.5f * s}};
    removal.planes[0] = CutPlane{corner, Vec3F{{0, 0, 1}}};
    removal.planes[1] = CutPlane{corner, Vec3F{{0, 1, 0}}};
    removal.planes[2] = CutPlane{corner, Vec3F{{1, 0, 0}}};
    removal.nearPoints.reserve(141);
    for (int i = 1; i <= 14; ++i)
    {
        for (int j = 1; j <= 9; ++j)
            removal.nearPoints.pushBack(Vec3F{{10.0f * float(i) * s, 10.0f * float(j) * s, 0}});
        removal.nearPoints.pushBack(Vec3F{{10.0f * float(i) * s, 95 * s, 0}});
    }
    removal.nearPoints.pushBack(Vec3F{{144 * s, 100 * s, 0}});
    removal.radius = 3.5f * s;
    removal.boxes[0] = RemovalBox{Vec3F{{68 * s, -2 * s, 0}}, Vec3F{{150 * s, 8 * s, 8 * s}}};
    removal.boxes[1] = RemovalBox{Vec3F{{-2 * s, 45 * s, 0}}, Vec3F{{8 * s, 120 * s, 8 * s}}};
    return removal;
}

bool IsRemovedPoint(const TargetRemoval& removal, const Vec3F& point)
{
    const float* p = point.data;
    for (const CutPlane& plane : removal.planes)
    {
        float side = 0;
        for (int k = 0; k < 3; ++k)
            side += (p[k] - plane.point.data[k]) * plane.normal.data[k];
        if (side < 0)
            return true;
    }
    const float squared = removal.radius * removal.radius;
    for (const Vec3F& near : removal.nearPoints)
    {
        const float dx = p[0] - near.data[0], dy = p[1] - near.data[1], dz = p[2] - near.data[2];
        if (dx * dx + dy * dy + dz * dz < squared)
            return true;
    }
    for (const RemovalBox& box : removal.boxes)
    {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && std::fabs(p[k] - box.centre.data[k]) < 0.5f * box.size.data[k];
        if (inside)
            return true;
    }
    return false;
}
}
