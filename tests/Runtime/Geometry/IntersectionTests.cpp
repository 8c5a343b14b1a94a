/*
 * Checks the overlap, culling and ray tests, with much of the weight on what happens at exact
 * contact, on parallel input and on outputs after a miss. Simple cases use numbers that can be
 * worked out by hand. The faster or more general routines are also compared with a slower
 * reference on generated input: transformed boxes with a sampled volume, and prepared plane blocks
 * with the plain plane loop. GeometryRandom supplies that input from a fixed seed, and counters
 * make sure that enough of the generated cases were meaningful.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector4.h"

namespace
{
// A linear congruential generator with a fixed starting state, so each test that creates one sees
// the same sequence on each run. The state relies on unsigned arithmetic wrapping at 32 bits.
struct GeometryRandom
{
    uint32_t state = 0xC0FFEEu;
    float Next(float lo, float hi)
    {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives a
        // fraction from 0 to just under 1, which is then stretched over lo to hi.
        return lo + (hi - lo) * static_cast<float>(state >> 8) / 16777216.0f;
    }
};

// Brute force: the squared distance from a world point to the transformed box,
// by sampling the box's local volume finely.
bool SphereTouchesTransformedBoxSampled(const AABB& box, const Matrix4x4f& m, const Sphere& s)
{
    const int n = 24;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n; ++k)
            {
                // The indices run from 0 to n inclusive, so faces and corners are sampled too, 25
                // * 25 * 25 points in total. Index 0 gives the minimum corner and index 24 the
                // maximum.
                const Vector3f local = box.GetMin() + Scale(box.m_Extent * 2.0f, Vector3f(i, j, k) / float(n));
                // Strict, like the box and sphere test, where touching is no hit. A sampled hit
                // proves contact, but a miss may just mean that the sphere slipped between
                // samples.
                if (SqrMagnitude(m.MultiplyPoint3(local) - s.m_Center) < s.m_Radius * s.m_Radius)
                    return true;
            }
    return false;
}
}

TEST(Intersection, BoxBoxStrictAndInclusive)
{
    const AABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // Its near face is at x = 2 - 1 = 1, exactly the far face of a. That shared face separates the
    // strict test from the two that count contact.
    const AABB touching(Vector3f(2, 0, 0), Vector3f(1, 1, 1));
    const AABB overlapping(Vector3f(1.5f, 0.5f, -0.5f), Vector3f(1, 1, 1));
    const AABB apart(Vector3f(2.5f, 0, 0), Vector3f(1, 1, 1));

    EXPECT_FALSE(IntersectAABBAABB(a, touching));
    EXPECT_TRUE(IntersectAABBAABBInclusive(a, touching));
    EXPECT_TRUE(IntersectMinMaxAABB(MinMaxAABB(a), MinMaxAABB(touching)));
    EXPECT_TRUE(IntersectAABBAABB(a, overlapping));
    EXPECT_FALSE(IntersectAABBAABBInclusive(a, apart));
    EXPECT_FALSE(IntersectMinMaxAABB(MinMaxAABB(a), MinMaxAABB(apart)));

    MinMaxAABB overlap(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
    // The second box spans (0.5, -0.5, -1.5) to (2.5, 1.5, 0.5). The overlap takes the larger
    // minimum and the smaller maximum on each axis, and the starting values of 9 must be replaced
    // completely.
    ASSERT_TRUE(IntersectionMinMaxAABB(MinMaxAABB(a), MinMaxAABB(overlapping), overlap));
    EXPECT_EQ(Vector3f(0.5f, -0.5f, -1), overlap.m_Min);
    EXPECT_EQ(Vector3f(1, 1, 0.5f), overlap.m_Max);
    // The values of 9 are markers: boxes that do not meet must leave the output alone, so callers
    // may keep an earlier result there.
    MinMaxAABB untouched(Vector3f(9, 9, 9), Vector3f(9, 9, 9));
    EXPECT_FALSE(IntersectionMinMaxAABB(MinMaxAABB(a), MinMaxAABB(apart), untouched));
    EXPECT_EQ(Vector3f(9, 9, 9), untouched.m_Min);
}

TEST(Intersection, BoxSphere)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    EXPECT_TRUE(IntersectAABBSphere(box, Sphere(Vector3f(0, 0, 0), 0.1f)));
    EXPECT_FALSE(IntersectAABBSphere(box, Sphere(Vector3f(3, 0, 0), 2.0f))) << "touching is not enough";
    EXPECT_TRUE(IntersectAABBSphere(box, Sphere(Vector3f(3, 0, 0), 2.001f)));

    // No scale, uniform scale, non-uniform scale and a skewed matrix, against
    // a sampled answer for spheres clearly in or clearly out.
    Matrix4x4f rotation, uniform, nonUniform, skewed;
    const Quaternionf q = Normalize(Quaternionf(0.3f, 0.1f, -0.2f, 0.9f));
    rotation.SetTR(Vector3f(1, 2, 3), q);
    uniform.SetTRS(Vector3f(-1, 0, 2), q, Vector3f(2, 2, 2));
    nonUniform.SetTRS(Vector3f(0, 1, 0), q, Vector3f(3, 0.5f, 1));
    skewed.SetBasis(Vector3f(2, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 0.3f, 1));
    // Exact for boxes with perpendicular axes; a skewed box is tested against
    // its face slabs, which may accept a sphere near an edge but never miss one.
    const struct
    {
        const Matrix4x4f* m;
        TransformType type;
        bool exact;
    } transforms[] = {{&rotation, NoScale, true},
                      {&uniform, UniformScale, true},
                      {&nonUniform, NonUniformScale, true},
                      {&skewed, NonUniformScale, false}};
    const AABB local(Vector3f(0.5f, 0, 0), Vector3f(1, 0.5f, 2));
    GeometryRandom rng;
    int agreements = 0;
    for (const auto& t : transforms)
    {
        // The skewed matrix is reported as NonUniformScale too, so that type does not promise
        // perpendicular axes. This is why exactness has its own flag in the table.
        EXPECT_EQ(t.type, ComputeTransformType(*t.m));
        for (int i = 0; i < 40; ++i)
        {
            // C++ leaves the evaluation order of constructor arguments open, so which number lands
            // in which coordinate can differ between compilers. The checks below therefore do not
            // depend on particular spheres.
            const Sphere s(Vector3f(rng.Next(-8, 8), rng.Next(-8, 8), rng.Next(-8, 8)), rng.Next(0.2f, 2.5f));
            const bool sampled = SphereTouchesTransformedBoxSampled(local, *t.m, s);
            // Only decide clear cases: the sampled answer with a slightly
            // smaller and larger sphere must agree.
            const bool inner = SphereTouchesTransformedBoxSampled(local, *t.m, Sphere(s.m_Center, s.m_Radius * 0.9f));
            const bool outer = SphereTouchesTransformedBoxSampled(local, *t.m, Sphere(s.m_Center, s.m_Radius * 1.1f));
            // Growing a sphere can only add sampled hits. When radii of 0.9 and 1.1 times the
            // original agree, the original must agree as well; for radius 2 that means 1.8 and
            // 2.2. Anything in between is too close to the surface for this sampling to judge.
            if (inner != outer)
                continue;
            ++agreements;
            const bool result = IntersectTransformedAABBSphere(local, *t.m, t.type, s);
            // For the skewed box a sampled miss proves nothing about the result, since the slab
            // test may accept more. A sampled hit must still be reported.
            if (!t.exact && !sampled)
                continue;
            EXPECT_EQ(sampled, result)
                << "type " << t.type << " sphere " << s.m_Center.x << " " << s.m_Center.y << " " << s.m_Center.z
                << " r " << s.m_Radius;
        }
    }
    // Guards against a loop that passes because it skipped nearly everything: of 160 spheres, more
    // than 100 must be clear cases. Skewed misses count here although they are not compared.
    EXPECT_GT(agreements, 100);
}

TEST(Intersection, PlaneSetsPlainMaskedAndOptimized)
{
    // The box straddles the x = 0 plane, is inside y >= -1 and outside z >= 5.
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // A point is on the kept side when normal · point + d is at least 0. For plane 2 the best
    // corner of the box has z = 1, which gives 1 - 5 = -4, so this plane alone culls the box.
    const Plane planes[6] = {Plane(1, 0, 0, 0), Plane(0, 1, 0, 1), Plane(0, 0, 1, -5),
                             Plane(-1, 0, 0, 3), Plane(0, -1, 0, 3), Plane(0, 0, -1, 3)};
    EXPECT_FALSE(IntersectAABBPlaneBounds(box, planes, 6));
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes, 2));
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes, 0));
    // A count of zero or less means that no plane can reject, so the box is accepted.
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes, -3));
    EXPECT_FALSE(IntersectAABBFrustumFull(box, planes));
    // Touching the plane counts as inside.
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, planes + 0, 1));
    const Plane touching(1, 0, 0, 1);
    EXPECT_TRUE(IntersectAABBPlaneBounds(box, &touching, 1));

    EXPECT_TRUE(IntersectAABBPlaneBoundsMasked(box, nullptr, 0)) << "mask 0 reads no plane";
    // Bit i of the mask selects plane i. 0x3B is binary 111011 and skips the rejecting plane 2,
    // while 0x04 selects that plane alone.
    EXPECT_TRUE(IntersectAABBPlaneBoundsMasked(box, planes, 0x3B));  // every plane but 2
    EXPECT_FALSE(IntersectAABBPlaneBoundsMasked(box, planes, 0x04));
    EXPECT_TRUE(IntersectAABBPlaneBoundsMasked(box, planes, 0x03));  // planes past bit 1 never read

    Vector4f blocks[12];
    for (Vector4f& b : blocks)
        b = Vector4f(99, 99, 99, 99);
    EXPECT_EQ(0, PrepareOptimizedPlanes(planes, 0, blocks));
    EXPECT_EQ(99.0f, blocks[0].x) << "nothing written for no planes";
    // Four planes share a block of four vectors holding their n.x, n.y, n.z and d, one plane per
    // lane. Six planes need two blocks, and the result counts vectors, hence 8. Spare lanes repeat
    // the last plane, so they cannot reject a box that the real planes keep.
    EXPECT_EQ(8, PrepareOptimizedPlanes(planes, 6, blocks));
    EXPECT_EQ(Vector4f(1, 0, 0, -1), blocks[0]);  // n.x of planes 0-3
    EXPECT_EQ(Vector4f(0, -1, -1, -1), blocks[6]);  // n.z of planes 4, 5, 5, 5
    EXPECT_EQ(Vector4f(3, 3, 3, 3), blocks[7]);   // d of planes 4, 5, 5, 5
    EXPECT_EQ(Vector4f(99, 99, 99, 99), blocks[8]) << "two blocks for six planes";
    EXPECT_FALSE(IntersectAABBPlaneBoundsOptimized(box, blocks, 8));
    EXPECT_EQ(4, PrepareOptimizedPlanes(planes, 2, blocks));
    EXPECT_TRUE(IntersectAABBPlaneBoundsOptimized(box, blocks, 4));

    // Longer plane sets are scanned in pairs of blocks: a rejecting plane in
    // any lane of any block culls, and nothing past the rounded count is read
    // (the block after it would reject every box).
    const Plane keeps(0, 1, 0, 1), rejects(0, 0, 1, -5);
    // These counts give two, three and four blocks, so a scan in pairs meets both even and odd
    // totals. The largest, 13, rounds to 16, and with one more block it just fills the 20 vectors.
    for (int count : {5, 8, 9, 12, 13})
    {
        Plane set[16];
        Vector4f prepared[20];
        // Pass -1 has no rejecting plane and must accept the box. Each later pass puts the
        // rejecting plane at position k, so it visits each lane in use, including the last one
        // that is repeated as padding.
        for (int k = -1; k < count; ++k)
        {
            for (int i = 0; i < count; ++i)
                set[i] = i == k ? rejects : keeps;
            const int rounded = PrepareOptimizedPlanes(set, count, prepared);
            for (int i = rounded; i < rounded + 4; ++i)
                prepared[i] = Vector4f(0, 0, 0, -1);
            EXPECT_EQ(k < 0, IntersectAABBPlaneBoundsOptimized(box, prepared, rounded)) << count << " planes, " << k;
            // The portable version reads the same prepared blocks, so a change to the block layout
            // has to be made in both versions.
            EXPECT_EQ(k < 0, PortableKernels::IntersectAABBPlaneBoundsOptimized(box, prepared, rounded))
                << count << " planes, " << k;
        }
    }

    // Many boxes against a frustum-like set: the optimized tests agree with
    // the plain one on every box.
    const Plane frustum[6] = {Plane(0.7071068f, 0, 0.7071068f, 0), Plane(-0.7071068f, 0, 0.7071068f, 0), Plane(0, 0.7071068f, 0.7071068f, 0),
                              Plane(0, -0.7071068f, 0.7071068f, 0), Plane(0, 0, 1, -0.3f), Plane(0, 0, -1, 50)};
    Vector4f frustumBlocks[8];
    const int rounded = PrepareOptimizedPlanes(frustum, 6, frustumBlocks);
    GeometryRandom rng;
    int visible = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const AABB b(Vector3f(rng.Next(-40, 40), rng.Next(-40, 40), rng.Next(-10, 60)),
                     Vector3f(rng.Next(0, 3), rng.Next(0, 3), rng.Next(0, 3)));
        // The plain loop is the reference. The answers must match on each box, so a kernel that
        // rounds differently near a plane could fail here.
        const bool expected = IntersectAABBPlaneBounds(b, frustum, 6);
        visible += expected;
        EXPECT_EQ(expected, IntersectAABBPlaneBoundsOptimized(b, frustumBlocks, rounded));
        EXPECT_EQ(expected, PortableKernels::IntersectAABBPlaneBoundsOptimized(b, frustumBlocks, rounded));
        EXPECT_EQ(expected, IntersectAABBPlaneBoundsMasked(b, frustum, 0x3F));
    }
    // Agreement would mean little if nearly all boxes had the same answer, so both outcomes must
    // occur more than 100 times.
    EXPECT_GT(visible, 100);
    EXPECT_LT(visible, 1900);
}

TEST(Intersection, RaysSegmentsAndPlanes)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    float enter = 42, exit = 42;
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), box, &enter, &exit));
    // The entry distance is not clamped to 0: from the centre the line enters one unit behind the
    // origin. Callers that want a hit in front have to handle a negative value.
    EXPECT_EQ(-1.0f, enter) << "from inside the box";
    EXPECT_EQ(1.0f, exit);

    // The faces are 4 and 6 units away along x, and the direction has length 2, so the distances
    // are 4 / 2 = 2 and 6 / 2 = 3. Directions need not be normalized.
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 0.5f, 0), Vector3f(2, 0, 0)), box, &enter, &exit));
    EXPECT_EQ(2.0f, enter) << "in units of the direction's length";
    EXPECT_EQ(3.0f, exit);
    float only = 0;
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 0.5f, 0), Vector3f(2, 0, 0)), box, &only));
    EXPECT_EQ(2.0f, only);

    enter = exit = 42;
    // The line itself does cross the box, at distances -6 and -4. An exit behind the origin makes
    // it a miss.
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(5, 0, 0), Vector3f(1, 0, 0)), box, &enter, &exit))
        << "the box lies behind the origin";
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(-5, 3, 0), Vector3f(1, 0, 0)), box, &enter, &exit));
    EXPECT_EQ(42.0f, enter) << "a miss writes nothing";
    EXPECT_EQ(42.0f, exit);

    // Parallel to a pair of faces: within them, on them, or outside.
    for (const float side : {-1.0f, 1.0f})
    {
        // With no movement in z, the usual division by the direction would be 0 / 0 for an origin
        // exactly on a face. Such a ray must still count as a hit, with the distances decided by x
        // alone.
        ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, 0, side), Vector3f(1, 0, 0)), box, &enter, &exit)) << side;
        EXPECT_EQ(4.0f, enter) << "grazing the face at z = " << side;
        EXPECT_EQ(6.0f, exit);
    }
    // Negative zero compares equal to zero, but dividing by it gives an infinity of the opposite
    // sign. The result must be the same as for a positive zero.
    ASSERT_TRUE(IntersectRayAABB(Ray(Vector3f(-5, -0.5f, 0.5f), Vector3f(1, 0, -0.0f)), box, &enter, &exit));
    EXPECT_EQ(4.0f, enter);
    EXPECT_FALSE(IntersectRayAABB(Ray(Vector3f(-5, 0, 1.001f), Vector3f(1, 0, 0)), box, &enter, &exit));

    const Plane ground(0, 1, 0, 0);
    float t = 0;
    // The height is 2 - 0.5t, which reaches 0 at t = 4. Pointing upwards, 2 + t reaches 0 at -2,
    // and that value is still written although the call returns false.
    EXPECT_TRUE(IntersectRayPlane(Ray(Vector3f(0, 2, 0), Vector3f(0, -0.5f, 0)), ground, &t));
    EXPECT_EQ(4.0f, t);
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 2, 0), Vector3f(0, 1, 0)), ground, &t));
    EXPECT_EQ(-2.0f, t) << "behind the origin: written and false";
    t = 7;
    // The direction barely climbs, by 5e-7 per unit, and is treated as parallel instead of
    // producing a distance in the millions. In this case alone t keeps its old value, so false
    // does not tell a caller whether t was written.
    EXPECT_FALSE(IntersectRayPlane(Ray(Vector3f(0, 2, 0), Vector3f(1, 0.0000005f, 0)), ground, &t));
    EXPECT_EQ(7.0f, t) << "parallel: not written";

    Vector3f point;
    ASSERT_TRUE(IntersectSegmentPlane(Vector3f(1, 0, 0), Vector3f(1, 4, 0), ground, &point));
    EXPECT_EQ(Vector3f(1, 0, 0), point) << "t = 0";
    ASSERT_TRUE(IntersectSegmentPlane(Vector3f(1, 4, 0), Vector3f(1, 0, 0), ground, &point));
    EXPECT_EQ(Vector3f(1, 0, 0), point) << "t = 1";
    // The height goes from -1 to 3, so the crossing is a quarter of the way along and x = 2 * 0.25
    // = 0.5.
    ASSERT_TRUE(IntersectSegmentPlane(Vector3f(0, -1, 0), Vector3f(2, 3, 0), ground, &point));
    EXPECT_EQ(Vector3f(0.5f, 0, 0), point);
    // The line through these points meets the plane at t = -0.5, outside the segment's range of 0
    // to 1. The next segment runs parallel to the plane and never meets it.
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 1, 0), Vector3f(0, 3, 0), ground, &point));
    EXPECT_FALSE(IntersectSegmentPlane(Vector3f(0, 1, 0), Vector3f(5, 1, 0), ground, &point));
}

TEST(Intersection, DistanceOutsidePlanes)
{
    const Plane planes[3] = {Plane(1, 0, 0, 0), Plane(0, 1, 0, 0), Plane(0, 0, 1, 10)};
    // The signed distances are -1, -3 and 10. The result is the smallest violation as a positive
    // number, 1 and not 3, so it is not the distance to the region that the planes enclose.
    EXPECT_EQ(1.0f, DistanceOutsidePlanes(Vector3f(-1, -3, 0), planes, 3)) << "the violation closest to zero";
    EXPECT_EQ(0.0f, DistanceOutsidePlanes(Vector3f(1, 1, 1), planes, 3));
    // Without planes nothing can be violated, so the result is 0, the same as for a point inside.
    EXPECT_EQ(0.0f, DistanceOutsidePlanes(Vector3f(-1, -1, -1), planes, 0));
}
