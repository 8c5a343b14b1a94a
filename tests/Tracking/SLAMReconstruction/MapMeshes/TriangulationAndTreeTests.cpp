// The mesher's spatial helpers on small hand-made point sets and random
// clouds: Delaunay triangles checked by the empty-circle property (in
// double) and the triangle count 2n - h - 2, the octree's neighbours against
// brute force, box membership at the bounds, splits, coincident records,
// the quadtree's visit, and the trimmed plane fit against Eigen's smallest
// scatter eigenvector.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SLAMReconstruction/MapMeshes/PointTrees.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

using namespace VRIX;

namespace
{
KitVector<Vec2F> Points2(const std::vector<std::pair<float, float>>& list)
{
    KitVector<Vec2F> out;
    for (auto [x, y] : list)
        out.pushBack(Vec2F{{x, y}});
    return out;
}

// Whether d lies strictly inside the circle through a, b, c (beyond a
// relative tolerance: qhull joggles its input).
bool InsideCircumcircle(const Vec2F& a, const Vec2F& b, const Vec2F& c, const Vec2F& d)
{
    const double ax = a.data[0] - double(d.data[0]), ay = a.data[1] - double(d.data[1]);
    const double bx = b.data[0] - double(d.data[0]), by = b.data[1] - double(d.data[1]);
    const double cx = c.data[0] - double(d.data[0]), cy = c.data[1] - double(d.data[1]);
    const double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                       (cx * cx + cy * cy) * (ax * by - bx * ay);
    const double orientation = (b.data[0] - double(a.data[0])) * (c.data[1] - double(a.data[1])) -
                               (b.data[1] - double(a.data[1])) * (c.data[0] - double(a.data[0]));
    return (orientation > 0 ? det : -det) > 1e-9;
}

std::vector<LabelledPoint> RandomRecords(uint64_t n, float half, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-half, half);
    std::vector<LabelledPoint> records(n);
    for (LabelledPoint& r : records)
    {
        r.x = coordinate(random);
        r.y = coordinate(random);
        r.z = coordinate(random);
    }
    return records;
}

LabelledPoint At(float x, float y, float z)
{
    LabelledPoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
}
}

// The small cases: no triangle and false for none or two points; three
// points are (0, 1, 2) even when collinear, without qhull; the unit square
// is two triangles over its four corners; a point list that 16-bit indices
// cannot reach, or a point that is not finite, gives nothing.
TEST(DelaunayTriangulations, SmallAndRefusedInputs)
{
    KitVector<uint16_t> indices;
    indices.pushBack(9);
    EXPECT_FALSE(DelaunayTriangulate2D(Points2({}), indices));
    EXPECT_TRUE(indices.empty());
    EXPECT_FALSE(DelaunayTriangulate2D(Points2({{0, 0}, {1, 1}}), indices));
    EXPECT_TRUE(indices.empty());

    ASSERT_TRUE(DelaunayTriangulate2D(Points2({{0, 0}, {1, 1}, {2, 2}}), indices));
    EXPECT_EQ(std::vector<uint16_t>(indices.begin(), indices.end()), (std::vector<uint16_t>{0, 1, 2}));

    ASSERT_TRUE(DelaunayTriangulate2D(Points2({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), indices));
    ASSERT_EQ(indices.size(), 6u);
    std::set<uint16_t> used(indices.begin(), indices.end());
    EXPECT_EQ(used, (std::set<uint16_t>{0, 1, 2, 3}));
    // The two triangles share the diagonal: exactly two vertices in common.
    std::set<uint16_t> first(indices.begin(), indices.begin() + 3), second(indices.begin() + 3, indices.end());
    std::vector<uint16_t> common;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(common));
    EXPECT_EQ(common.size(), 2u);

    KitVector<Vec2F> many;
    for (uint64_t i = 0; i <= kMaxTriangulatedPoints; ++i)
        many.pushBack(Vec2F{{float(i % 300), float(i / 300)}});
    EXPECT_FALSE(DelaunayTriangulate2D(many, indices));
    EXPECT_TRUE(indices.empty());
    EXPECT_FALSE(DelaunayTriangulate2D(
        Points2({{0, 0}, {1, 0}, {std::numeric_limits<float>::quiet_NaN(), 1}, {0, 1}}), indices));

    // The 3-D form takes x and y.
    KitVector<Vec3F> positions;
    for (auto p : {Vec3F{{0, 0, 5}}, Vec3F{{1, 0, -2}}, Vec3F{{1, 1, 0}}, Vec3F{{0, 1, 7}}})
        positions.pushBack(p);
    ASSERT_TRUE(TriangulateXY(positions, indices));
    EXPECT_EQ(indices.size(), 6u);
}

// Random clouds: every triangle's circumcircle is empty of the other
// points, and n points with h on the hull give 2n - h - 2 triangles; a grid,
// all of whose cells are cocircular, triangulates whole.
TEST(DelaunayTriangulations, EmptyCirclesAndEulersCount)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-5, 5);
    for (int cloud = 0; cloud < 3; ++cloud)
    {
        KitVector<Vec2F> points;
        if (cloud < 2)
            for (int i = 0; i < 300; ++i)
                points.pushBack(Vec2F{{coordinate(random), coordinate(random)}});
        else
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                    points.pushBack(Vec2F{{float(i) * 0.1f, float(j) * 0.1f}});
        KitVector<uint16_t> indices;
        ASSERT_TRUE(DelaunayTriangulate2D(points, indices));
        ASSERT_EQ(indices.size() % 3, 0u);
        const uint64_t n = points.size();
        for (uint16_t index : indices)
            ASSERT_LT(index, n);
        // The grid's cells are cocircular and its border collinear: the
        // joggled input triangulates it whole, with slivers along the border
        // that Euler's count does not know.
        if (cloud == 2)
        {
            EXPECT_GE(indices.size() / 3, 2 * n - 4 * 11 - 2);
            continue;
        }
        const uint64_t hull = ConvexHull2D(points.data(), n).size() - 1;  // the first repeated at the end
        EXPECT_EQ(indices.size() / 3, 2 * n - hull - 2) << "cloud " << cloud;
        for (uint64_t t = 0; t < indices.size(); t += 3)
            for (uint64_t i = 0; i < n; ++i)
            {
                if (i == indices[t] || i == indices[t + 1] || i == indices[t + 2])
                    continue;
                ASSERT_FALSE(InsideCircumcircle(points[indices[t]], points[indices[t + 1]], points[indices[t + 2]],
                                                points[i]))
                    << "triangle " << t / 3 << " holds point " << i;
            }
    }
}

// k = 5 neighbours of every record of a random cloud (with coincident pairs)
// equal brute force's (distance 0 never counts, ties in record order); a
// query outside the cube finds nothing and leaves the result alone.
TEST(PointOctrees, NearestNeighboursMatchBruteForce)
{
    std::vector<LabelledPoint> records = RandomRecords(3000, 1.0f, 3);
    // Coincident records: neither is the other's neighbour.
    for (int i = 0; i < 20; ++i)
        records[2000 + i] = records[i];
    const float centre[3] = {0, 0, 0};
    PointOctree tree(centre, 2.0f, 20);
    for (const LabelledPoint& r : records)
        ASSERT_TRUE(tree.insert(&r));
    KitVector<NeighbourRef> found;
    uint64_t checked = 0;
    for (uint64_t q = 0; q < records.size(); q += 7)
    {
        ASSERT_TRUE(tree.nearest(records[q], 5, found));
        std::vector<std::pair<float, const LabelledPoint*>> brute;
        for (const LabelledPoint& r : records)
        {
            const float dx = r.x - records[q].x, dy = r.y - records[q].y, dz = r.z - records[q].z;
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (d > 0)
                brute.push_back({d, &r});
        }
        std::sort(brute.begin(), brute.end());
        ASSERT_EQ(found.size(), 5u);
        for (uint64_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ(found[i].record, brute[i].second) << "query " << q << " rank " << i;
            EXPECT_FLOAT_EQ(found[i].distance, brute[i].first);
        }
        ++checked;
    }
    EXPECT_GT(checked, 400u);
    found.truncate(0);
    found.pushBack(NeighbourRef{&records[0], 1.0f});
    EXPECT_FALSE(tree.nearest(At(3, 0, 0), 5, found));
    EXPECT_EQ(found.size(), 1u);
}

// Membership by min < p <= max: the root's lower bound is outside, its
// upper bound inside, a point on the centre plane goes to the lower child;
// a position that is not finite goes nowhere. A leaf at capacity splits on
// the next insertion; coincident records beyond capacity stop splitting at
// the depth bound, where the octree keeps up to its limit of them.
TEST(PointOctrees, BoundsSplitsAndCoincidentRecords)
{
    const float centre[3] = {0, 0, 0};
    const LabelledPoint lower = At(-1, 0.5f, 0.5f), upper = At(1, 1, 1), onCentre = At(0, 0, 0),
                        nan = At(std::numeric_limits<float>::quiet_NaN(), 0, 0),
                        infinite = At(std::numeric_limits<float>::infinity(), 0, 0);
    {
        PointOctree tree(centre, 2.0f, 2);
        EXPECT_FALSE(tree.insert(&lower));
        EXPECT_FALSE(tree.insert(&nan));
        EXPECT_FALSE(tree.insert(&infinite));
        EXPECT_TRUE(tree.insert(&upper));
        EXPECT_TRUE(tree.insert(&onCentre));
        EXPECT_EQ(tree.root()->children[7]->points.size(), 1u);
        ASSERT_EQ(tree.root()->children[0]->points.size(), 1u);
        EXPECT_EQ(tree.root()->children[0]->points[0], &onCentre);
        KitVector<NeighbourRef> found;
        EXPECT_FALSE(tree.nearest(nan, 3, found));

        // Slot 0 holds one; a second fills it, a third splits it.
        const LabelledPoint a = At(-0.9f, -0.9f, -0.9f), b = At(-0.1f, -0.1f, -0.1f);
        EXPECT_TRUE(tree.insert(&a));
        EXPECT_TRUE(tree.root()->children[0]->isLeaf);
        EXPECT_TRUE(tree.insert(&b));
        const auto* split = tree.root()->children[0];
        ASSERT_FALSE(split->isLeaf);
        EXPECT_EQ(split->parent, tree.root());
        uint64_t held = 0;
        for (const auto* child : split->children)
            held += child->points.size();
        EXPECT_EQ(held, 3u);
    }
    {
        PointOctree tree(centre, 2.0f, 20);
        std::vector<LabelledPoint> same(100, At(0.3f, 0.3f, 0.3f));
        for (const LabelledPoint& r : same)
            ASSERT_TRUE(tree.insert(&r));
        LabelledPoint near = At(0.31f, 0.3f, 0.3f);
        ASSERT_TRUE(tree.insert(&near));
        KitVector<NeighbourRef> found;
        ASSERT_TRUE(tree.nearest(same[0], 5, found));
        ASSERT_EQ(found.size(), 1u);  // every other record coincides with it
        EXPECT_EQ(found[0].record, &near);
        // The depth bound held the tree finite.
        const BucketTree<3>::Node* node = tree.root();
        int32_t depth = 0;
        while (!node->isLeaf)
        {
            const BucketTree<3>::Node* next = nullptr;
            for (const auto* child : node->children)
                if (child->contains(&same[0].x))
                    next = child;
            node = next;
            ++depth;
        }
        EXPECT_EQ(depth, BucketTree<3>::kMaxDepth);
        EXPECT_EQ(node->points.size(), 100u);
        // A pile past the depth-bound limit is kept only up to it, so no
        // search scans more than that many records of one leaf.
        const uint64_t limit = PointOctree::kDepthBoundLeaves * 20;
        std::vector<LabelledPoint> pile(limit, At(0.3f, 0.3f, 0.3f));
        uint64_t kept = 0;
        for (const LabelledPoint& r : pile)
            kept += tree.insert(&r) ? 1 : 0;
        EXPECT_EQ(kept, limit - 100);
        EXPECT_EQ(node->points.size(), limit);
    }
}

// The visit hands over the root, then each slot in order (leaves at once,
// inner nodes in turn); the leaf-vertex visitor makes one vertex per
// non-empty leaf: mean x and y, largest z (mean z when none is above -10000).
TEST(PointQuadtrees, VisitOrderAndLeafVertices)
{
    const float centre[2] = {0, 0};
    PointQuadtree tree(centre, 4.0f, 2);
    const std::vector<LabelledPoint> records = {At(-1, -1, 1), At(-1.5f, -0.5f, 3), At(1, -1, -20000),
                                                At(1.2f, -1.2f, -20002), At(0.5f, 1.5f, 2), At(0.6f, 1.6f, 0),
                                                At(1.5f, 1.5f, 4)};
    for (const LabelledPoint& r : records)
        ASSERT_TRUE(tree.insert(&r));
    struct Order : PointQuadtreeVisitor
    {
        std::vector<const BucketTree<2>::Node*> nodes;
        void visit(const BucketTree<2>::Node& node) override { nodes.push_back(&node); }
    } order;
    tree.visit(order);
    // Root, slots 0 to 2 (leaves), slot 3 split: it, then its four leaves.
    ASSERT_EQ(order.nodes.size(), 9u);
    EXPECT_EQ(order.nodes[0], tree.root());
    EXPECT_EQ(order.nodes[4], tree.root()->children[3]);
    EXPECT_FALSE(order.nodes[4]->isLeaf);

    KitVector<Vec3F> vertices;
    LeafVertexVisitor leaves(vertices);
    tree.visit(leaves);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_FLOAT_EQ(vertices[0].data[0], -1.25f);
    EXPECT_FLOAT_EQ(vertices[0].data[1], -0.75f);
    EXPECT_FLOAT_EQ(vertices[0].data[2], 3.0f);
    EXPECT_FLOAT_EQ(vertices[1].data[2], -20001.0f);  // no z above -10000: the mean
}

// Exactly planar positions stop in the first iteration with every one an
// inlier (walls facing x and y too); a noisy plane with outliers comes out with the normal of Eigen's
// smallest scatter eigenvector over the kept inliers; too few candidates
// or an unknown mode fail.
TEST(PlaneFits, TrimmedFitAgainstEigen)
{
    std::vector<LabelledPoint> planar;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 5; ++j)
            planar.push_back(At(0.1f * i, 0.1f * j, 0.3f + 0.02f * i - 0.01f * j));
    std::vector<NeighbourRef> refs;
    for (const LabelledPoint& p : planar)
        refs.push_back({&p, 0});
    float c[3], n[3];
    PlaneFitResult result;
    EXPECT_EQ(FitPlaneRobust(refs.data(), int32_t(refs.size()), c, n, result, 3, false, 0), int32_t(refs.size()));
    EXPECT_EQ(FitPlaneRobust(refs.data(), int32_t(refs.size()), c, n, result, 3, false, 1), int32_t(refs.size()));
    EXPECT_EQ(FitPlaneRobust(refs.data(), 2, c, n, result, 3, false, 0), -1);
    EXPECT_EQ(FitPlaneRobust(refs.data(), int32_t(refs.size()), c, n, result, 3, false, 2), -1);

    // Exactly on a plane x = c or y = c: the scatter's column of that axis is
    // zero, and that axis is the normal.
    for (int axis = 0; axis < 2; ++axis)
    {
        std::vector<LabelledPoint> wall;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                wall.push_back(axis == 0 ? At(0.5f, 0.1f * i, 0.2f * j) : At(0.1f * i, -0.25f, 0.2f * j));
        std::vector<NeighbourRef> wallRefs;
        for (const LabelledPoint& p : wall)
            wallRefs.push_back({&p, 0});
        ASSERT_EQ(FitPlaneRobust(wallRefs.data(), int32_t(wallRefs.size()), c, n, result, 3, false, 0),
                  int32_t(wall.size()));
        EXPECT_EQ(std::fabs(n[axis]), 1.0f) << "axis " << axis;
    }

    std::mt19937 random(5);
    std::normal_distribution<float> noise(0, 0.002f);
    std::uniform_real_distribution<float> spread(-1, 1);
    // The plane through (0, 0, 0.5) with normal (0.2, -0.3, 1) normalised.
    const Eigen::Vector3d truth = Eigen::Vector3d(0.2, -0.3, 1).normalized();
    std::vector<LabelledPoint> cloud;
    for (int i = 0; i < 200; ++i)
    {
        const float x = spread(random), y = spread(random);
        const float z = float(0.5 - (truth.x() * x + truth.y() * y) / truth.z()) + noise(random);
        cloud.push_back(At(x, y, z + (i % 20 == 0 ? 0.5f : 0.0f)));
    }
    refs.clear();
    for (const LabelledPoint& p : cloud)
        refs.push_back({&p, 0});
    const int32_t inliers = FitPlaneRobust(refs.data(), int32_t(refs.size()), c, n, result, 3, false, 0);
    ASSERT_GT(inliers, 100);
    ASSERT_EQ(result.inlierPoints.size(), uint64_t(inliers));
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Vec3F& p : result.inlierPoints)
        mean += Eigen::Vector3d(p.data[0], p.data[1], p.data[2]);
    mean /= inliers;
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const Vec3F& p : result.inlierPoints)
    {
        const Eigen::Vector3d d = Eigen::Vector3d(p.data[0], p.data[1], p.data[2]) - mean;
        scatter += d * d.transpose();
    }
    const Eigen::Vector3d smallest = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(scatter).eigenvectors().col(0);
    const Eigen::Vector3d fitted(n[0], n[1], n[2]);
    // The fit's normal is the refit before the last trim: close to the peer
    // on the final inliers, and to the truth.
    EXPECT_GT(std::fabs(fitted.dot(smallest)), std::cos(0.5 * M_PI / 180));
    EXPECT_GT(std::fabs(fitted.dot(truth)), std::cos(0.5 * M_PI / 180));
}
