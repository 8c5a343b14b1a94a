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
// n.c + d + |n.x|e.x + |n.y|e.y + |n.z|e.z for the four planes of a block, with
// the same additions in the same order as IntersectAABBPlaneBounds.
template<class Ops>
inline typename Ops::V BlockDistances(const Vector4f* block, typename Ops::V cx, typename Ops::V cy,
                                      typename Ops::V cz, typename Ops::V ex, typename Ops::V ey, typename Ops::V ez)
{
    typedef typename Ops::V V;
    const V nx = Ops::Load(block[0].GetPtr());
    const V ny = Ops::Load(block[1].GetPtr());
    const V nz = Ops::Load(block[2].GetPtr());
    const V d = Ops::Load(block[3].GetPtr());
    V dist = Ops::Add(Ops::Mul(nx, cx), Ops::Mul(ny, cy));
    dist = Ops::Add(dist, Ops::Mul(nz, cz));
    dist = Ops::Add(dist, d);
    dist = Ops::Add(dist, Ops::Mul(Ops::Abs(nx), ex));
    dist = Ops::Add(dist, Ops::Mul(Ops::Abs(ny), ey));
    return Ops::Add(dist, Ops::Mul(Ops::Abs(nz), ez));
}

// The box's centre and extent, each component in all four lanes.
template<class Ops>
struct BoxLanes
{
    typename Ops::V cx, cy, cz, ex, ey, ez;
    explicit BoxLanes(const AABB& box)
    {
        typedef typename Ops::V V;
        // The box is six consecutive floats: two overlapping loads hold them all.
        static_assert(sizeof(AABB) == 24, "centre and extent are packed");
        const float* f = &box.m_Center.x;
        const V lo = Ops::Load(f);      // cx cy cz ex
        const V hi = Ops::Load(f + 2);  // cz ex ey ez
        cx = Ops::SplatX(lo), cy = Ops::SplatY(lo), cz = Ops::SplatZ(lo);
        ex = Ops::SplatW(lo), ey = Ops::SplatZ(hi), ez = Ops::SplatW(hi);
    }
    int Outside(const Vector4f* block) const
    {
        return Ops::NegativeMask(BlockDistances<Ops>(block, cx, cy, cz, ex, ey, ez));
    }
};

// Blocks go in pairs (a frustum's six planes are one pair) whose verdicts are
// combined before the scan decides whether to go on. Which boxes are culled,
// and by which plane, varies from box to box: a branch on each block's
// verdict is mispredicted for many boxes, and each miss costs more than the
// second block.
template<class Ops>
__attribute__((noinline)) bool IntersectBlocksFrom(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    const BoxLanes<Ops> lanes(box);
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

// The first pair is straight-line code whose one test depends on the count
// alone, and needs nothing kept for later pairs (those are out of line): up
// to eight planes run no loop.
template<class Ops>
bool IntersectAABBPlaneBlocks(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    if (roundedCount <= 0)
        return true;
    int outside;
    {
        const BoxLanes<Ops> lanes(box);
        outside = lanes.Outside(blocks);
        if (roundedCount > 4)
            outside |= lanes.Outside(blocks + 4);
    }
    if (roundedCount <= 8)
        return outside == 0;
    return outside == 0 && IntersectBlocksFrom<Ops>(box, blocks + 8, roundedCount - 8);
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
