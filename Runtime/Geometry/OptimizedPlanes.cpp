#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/SimdFloat4.h"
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
template<class Ops>
bool IntersectAABBPlaneBlocks(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    typedef typename Ops::V V;
    const V cx = Ops::Splat(box.m_Center.x), cy = Ops::Splat(box.m_Center.y), cz = Ops::Splat(box.m_Center.z);
    const V ex = Ops::Splat(box.m_Extent.x), ey = Ops::Splat(box.m_Extent.y), ez = Ops::Splat(box.m_Extent.z);
    for (int i = 0; i < roundedCount; i += 4, blocks += 4)
    {
        const V nx = Ops::Load(blocks[0].GetPtr());
        const V ny = Ops::Load(blocks[1].GetPtr());
        const V nz = Ops::Load(blocks[2].GetPtr());
        const V d = Ops::Load(blocks[3].GetPtr());
        // The same additions in the same order as IntersectAABBPlaneBounds.
        V dist = Ops::Add(Ops::Mul(nx, cx), Ops::Mul(ny, cy));
        dist = Ops::Add(dist, Ops::Mul(nz, cz));
        dist = Ops::Add(dist, d);
        dist = Ops::Add(dist, Ops::Mul(Ops::Abs(nx), ex));
        dist = Ops::Add(dist, Ops::Mul(Ops::Abs(ny), ey));
        dist = Ops::Add(dist, Ops::Mul(Ops::Abs(nz), ez));
        if (Ops::NegativeMask(dist) != 0)
            return false;
    }
    return true;
}
}

bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return IntersectAABBPlaneBlocks<simd::NativeOps>(box, blocks, roundedCount);
}

namespace PortableKernels
{
bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return IntersectAABBPlaneBlocks<simd::PortableOps>(box, blocks, roundedCount);
}
}
