#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/OptimizedPlanes.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector4.h"

int PrepareOptimizedPlanes(const Plane* planes, int count, Vector4f* out)
{
    if (count <= 0)
        return 0;
    const int rounded = (count + 3) & ~3;
    for (int block = 0; block < rounded / 4; ++block)
    {
        Vector4f* b = out + block * 4;
        for (int lane = 0; lane < 4; ++lane)
        {
            const int index = block * 4 + lane;
            const Plane& p = planes[index < count ? index : count - 1];
            b[0][lane] = p.normal.x;
            b[1][lane] = p.normal.y;
            b[2][lane] = p.normal.z;
            b[3][lane] = p.distance;
        }
    }
    return rounded;
}

namespace
{
// Blocks go in pairs (a frustum's six planes are one pair) whose verdicts are
// combined before the scan decides whether to go on. Which boxes are culled,
// and by which plane, varies from box to box: a branch on each block's
// verdict is mispredicted for many boxes, and each miss costs more than the
// second block.
template<class Ops>
bool IntersectBlocksFrom(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    const PlaneBlocks::BoxLanes<Ops> lanes(box);
    int outside = 0;
    int i = 0;
    do
    {
        outside |= lanes.Outside(blocks);
        if (i + 4 < roundedCount)
            outside |= lanes.Outside(blocks + 4);
        i += 8;
        blocks += 8;
    } while (i < roundedCount && outside == 0);
    return outside == 0;
}
}

namespace PlaneBlocks
{
bool IntersectLaterBlocks(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return IntersectBlocksFrom<simd::NativeOps>(box, blocks, roundedCount);
}

bool IntersectLaterBlocksPortable(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return IntersectBlocksFrom<simd::PortableOps>(box, blocks, roundedCount);
}
}

namespace PortableKernels
{
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return PlaneBlocks::IntersectPlaneBlocks<simd::PortableOps>(box, blocks, roundedCount,
                                                                 PlaneBlocks::IntersectLaterBlocksPortable);
}
}
