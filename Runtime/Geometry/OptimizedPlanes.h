#pragma once
// The body of IntersectAABBPlaneBoundsOptimized, inline so that a culling
// loop holds the whole test. Out of line, each box paid a call and reloaded
// the blocks and constants, and the speed hung on code placement: a build
// whose call site lay exactly 32 KiB before one of the test's branches ran
// at 16 ns a box instead of 5.6 whenever it was loaded with bit 15 of the
// call's address clear (Zen 3 evidently gave the two one predictor entry).
// Included by Intersection.h; use that header.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/SimdFloat4.h"
#include "Runtime/Math/Vector4.h"

namespace PlaneBlocks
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

// The blocks from the third on (more than eight planes), out of line: culling
// sets are rarely that long, and inlined they would only grow every loop.
bool IntersectLaterBlocks(const AABB& box, const Vector4f* blocks, int roundedCount);
bool IntersectLaterBlocksPortable(const AABB& box, const Vector4f* blocks, int roundedCount);

// The planes of the first pair of blocks that have the box outside, one bit
// each. Straight-line code whose one test depends on the count alone, and
// needs nothing kept for later pairs: up to eight planes run no loop.
template<class Ops>
inline int FirstBlocksOutside(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    const BoxLanes<Ops> lanes(box);
    int outside = lanes.Outside(blocks);
    if (roundedCount > 4)
        outside |= lanes.Outside(blocks + 4);
    return outside;
}

template<class Ops>
inline bool IntersectPlaneBlocks(const AABB& box, const Vector4f* blocks, int roundedCount,
                                 bool (*later)(const AABB&, const Vector4f*, int))
{
    if (roundedCount <= 0)
        return true;
    const int outside = FirstBlocksOutside<Ops>(box, blocks, roundedCount);
    // Up to eight planes the verdict is a value, not a branch on the box.
    if (roundedCount <= 8)
        return outside == 0;
    return outside == 0 && later(box, blocks + 8, roundedCount - 8);
}
}

inline bool IntersectAABBPlaneBoundsOptimized(const AABB& box, const Vector4f* blocks, int roundedCount)
{
    return PlaneBlocks::IntersectPlaneBlocks<simd::NativeOps>(box, blocks, roundedCount,
                                                               PlaneBlocks::IntersectLaterBlocks);
}
