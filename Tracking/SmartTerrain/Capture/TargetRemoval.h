#pragma once
// The scanning target's own points as a scan removes them before a save, in
// the target frame (the printed pattern on z = 0, lengths in target units
// times s = 1 / scale, or 1 for a scale that is not positive): three cut
// planes through (-5s, -5s, -2.5s) (below the target, then beyond its two
// near edges), 141 removal spheres of radius 3.5s over the grid's marks,
// and two boxes over the bars. The six commands go to the scan map in this
// order, each waited for.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX::SmartTerrain
{
// Removes every point on its negative side: (x - point) . normal < 0.
struct CutPlane
{
    Vec3F point;
    Vec3F normal;
};

// Identity rotation; removes the points inside.
struct RemovalBox
{
    Vec3F centre;
    Vec3F size;
};

struct TargetRemoval
{
    float unit = 1;
    CutPlane planes[3];
    KitVector<Vec3F> nearPoints;
    float radius = 0;
    RemovalBox boxes[2];
};

TargetRemoval MakeTargetRemoval(float scale);
// Whether one of the six commands removes the point.
bool IsRemovedPoint(const TargetRemoval& removal, const Vec3F& point);
}
