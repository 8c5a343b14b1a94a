#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/PoseRefiner.h"

using namespace VRIX;

namespace
{
// A target 2 units from the camera, tilted a little; points and edges of
// its plane seen under that pose (normalised image coordinates).
struct HybridScene
{
    float truth[12] = {0.995f, 0, -0.0998f, 0, 1, 0, 0.0998f, 0, 0.995f, 0.05f, -0.03f, 2.0f};
    float start[12];
    std::vector<PoseCorrespondence> points;
    std::vector<EdgeCorrespondence> edges;
    std::vector<std::vector<EdgeCandidatePoint>> candidates;

    explicit HybridScene(int32_t pointCount = 20, int32_t edgeCount = 40)
    {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> spread(-0.5f, 0.5f), angle(0.0f, 6.2831853f);
        for (int32_t i = 0; i < pointCount; ++i)
        {
            PoseCorrespondence c{};
            c.point[0] = spread(random);
            c.point[1] = spread(random);
            project(c.point, c.observed);
            points.push_back(c);
        }
        candidates.resize(static_cast<size_t>(edgeCount));
        for (int32_t i = 0; i < edgeCount; ++i)
        {
            EdgeCorrespondence e{};
            e.point[0] = spread(random);
            e.point[1] = spread(random);
            const float a = angle(random);
            e.normal[0] = std::cos(a);
            e.normal[1] = std::sin(a);
            float at[2];
            project(e.point, at);
            // Found on the edge: anywhere along it, exactly across it.
            const float along = spread(random) * 0.01f;
            candidates[static_cast<size_t>(i)].push_back(
                EdgeCandidatePoint{at[0] - along * e.normal[1], at[1] + along * e.normal[0], 1.0f});
            edges.push_back(e);
        }
        link();
        std::copy(truth, truth + 12, start);
        start[9] += 0.03f;
        start[10] -= 0.02f;
        start[11] += 0.05f;
    }

    void link()
    {
        for (size_t i = 0; i < edges.size(); ++i)
        {
            edges[i].candidates = candidates[i].data();
            edges[i].candidateCount = static_cast<uint32_t>(candidates[i].size());
        }
    }

    void project(const float p[3], float out[2]) const
    {
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = truth[3 * k] * p[0] + truth[3 * k + 1] * p[1] + truth[3 * k + 2] * p[2] + truth[9 + k];
        out[0] = c[0] / c[2];
        out[1] = c[1] / c[2];
    }

    float translationError(const float pose[12]) const
    {
        float t = 0, r = 0;
        PoseDifference(truth, pose, t, r);
        return t;
    }
};
}

TEST(PoseRefinerEdges, PointsAndEdgesEachOrTogetherFindThePose)
{
    struct Case
    {
        const char* name;
        bool points, edges;
        float edgeWeight, pointWeight;
    } cases[] = {
        {"both", true, true, 0.5f, 0.5f},
        {"edges alone", false, true, 1.0f, 0.0f},
        {"points alone", true, false, 0.0f, 1.0f},
        // Points of weight 0 add nothing: the edges carry the pose.
        {"points weightless", true, true, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        HybridScene scene;
        PoseRefiner refiner;
        ASSERT_TRUE(refiner.refineHybrid(scene.start, c.points ? scene.points.data() : nullptr,
                                         c.points ? scene.points.size() : 0, c.edges ? scene.edges.data() : nullptr,
                                         c.edges ? scene.edges.size() : 0, c.edgeWeight, c.pointWeight))
            << c.name;
        EXPECT_LT(scene.translationError(refiner.pose()), 1e-3f) << c.name;
        EXPECT_LT(refiner.currentResidual(), refiner.initialResidual()) << c.name;
        EXPECT_GT(refiner.steps(), 0u) << c.name;
    }
}

TEST(PoseRefinerEdges, EdgeWeightZeroProjectsEdgesButLeavesThemOutOfTheSteps)
{
    HybridScene scene;
    PoseRefiner withEdges, pointsOnly;
    ASSERT_TRUE(withEdges.refineHybrid(scene.start, scene.points.data(), scene.points.size(), scene.edges.data(),
                                       scene.edges.size(), 0.0f, 1.0f));
    ASSERT_TRUE(pointsOnly.refineHybrid(scene.start, scene.points.data(), scene.points.size(), nullptr, 0, 0.0f, 1.0f));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(withEdges.pose()[i], pointsOnly.pose()[i]) << i;
    // The edges were measured (their residual is there) and weigh nothing in
    // the combined residual.
    EXPECT_EQ(withEdges.projectedEdges().size(), scene.edges.size());
    EXPECT_GT(withEdges.edgeResidual(), 0.0f);
    EXPECT_FLOAT_EQ(withEdges.combinedResidual(), withEdges.pointResidual());
}

TEST(PoseRefinerEdges, CandidatesBeyondTheCutOffLoseTheirWeight)
{
    // Edge 0's one candidate lies far across its edge; the cut-off comes from
    // the median of the edges' closest candidates, so it gets weight 0 and
    // leaves the next residual's sum and total.
    HybridScene scene(0, 40);
    scene.candidates[0][0].x += 0.3f * scene.edges[0].normal[0];
    scene.candidates[0][0].y += 0.3f * scene.edges[0].normal[1];
    // Edge 1 has a second candidate, also far: only that one is dropped.
    scene.candidates[1].push_back(scene.candidates[1][0]);
    scene.candidates[1][1].x -= 0.3f * scene.edges[1].normal[0];
    scene.candidates[1][1].y -= 0.3f * scene.edges[1].normal[1];
    // Half the records found nothing: they must not pull the median to 0.
    for (size_t i = 20; i < 40; ++i)
        scene.candidates[i].clear();
    scene.link();
    PoseRefiner refiner;
    refiner.refineHybrid(scene.start, nullptr, 0, scene.edges.data(), scene.edges.size(), 1.0f, 0.0f);
    EXPECT_LT(scene.translationError(refiner.pose()), 1e-3f);
    const KitVector<ProjectedEdge>& projected = refiner.projectedEdges();
    ASSERT_EQ(projected.size(), 40u);
    EXPECT_EQ(projected[0].weights[0], 0.0f);
    EXPECT_EQ(projected[1].weights[1], 0.0f);
    EXPECT_GT(projected[1].weights[0], 0.0f);
    // The residual over the kept candidates only.
    double sum = 0, total = 0;
    for (size_t i = 0; i < 20; ++i)
        for (size_t j = 0; j < projected[i].weights.size(); ++j)
        {
            sum += projected[i].squaredDistances[j] * projected[i].weights[j];
            total += projected[i].weights[j];
        }
    EXPECT_NEAR(refiner.edgeResidual(), std::sqrt(sum / total), 1e-7);
    EXPECT_LT(refiner.edgeResidual(), 1e-3f);

    // Inliers: points first (none), then edges by their first candidate;
    // records without candidates never.
    KitVector<uint32_t> points, edges;
    refiner.collectInliers(points, edges, 1e6f);
    EXPECT_TRUE(points.empty());
    EXPECT_EQ(edges.size(), 20u);
    edges.clear();
    refiner.collectInliers(points, edges, 0.01f);
    ASSERT_EQ(edges.size(), 19u);
    EXPECT_EQ(edges[0], 1u);
}

TEST(PoseRefinerEdges, ARunWhoseStepLeavesNoResidualFails)
{
    // No points, and every candidate's search weight 0: after the first step
    // every stored weight is 0, so both residuals are 0.
    HybridScene scene(0, 30);
    for (auto& list : scene.candidates)
        list[0].weight = 0.0f;
    scene.link();
    PoseRefiner refiner;
    EXPECT_FALSE(refiner.refineHybrid(scene.start, nullptr, 0, scene.edges.data(), scene.edges.size(), 1.0f, 0.0f));
    // Nothing to measure at all: the combined residual says so (-1) and no
    // step can be solved.
    PoseRefiner empty;
    EXPECT_TRUE(empty.refineHybrid(scene.start, nullptr, 0, nullptr, 0, 1.0f, 1.0f));
    EXPECT_EQ(empty.initialResidual(), -1.0f);
    EXPECT_EQ(empty.steps(), 0u);
}

// An edge record's transform M stands for the derivative of its point's
// camera coordinates by the translation: a step's translation columns
// become the standard ones times M, so the translation it takes is M^-1
// times the standard step's, its rotation the same. Checked on one step of
// the edges alone (a full run ends on the same pose either way).
TEST(PoseRefinerEdges, ARecordsTransformScalesAndTurnsTheTranslationStep)
{
    const struct
    {
        const char* name;
        float M[9];
        float inverse[9];
    } cases[] = {
        {"doubled", {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}},
        // A quarter turn about z, stretched along it: a transposed or
        // mis-indexed M moves the step elsewhere.
        {"turned", {0, -1, 0, 1, 0, 0, 0, 0, 1.5f}, {0, 1, 0, -1, 0, 0, 0, 0, 1.0f / 1.5f}},
    };
    HybridScene scene(0, 40);
    // The step's rotation w (small: from R' R^T) and translation v (t' - t
    // less w x t, to first order).
    const auto step = [&](const float* pose, float w[3], float v[3]) {
        const float* a = scene.start;
        float W[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                W[3 * r + c] = pose[3 * r] * a[3 * c] + pose[3 * r + 1] * a[3 * c + 1] + pose[3 * r + 2] * a[3 * c + 2];
        w[0] = (W[7] - W[5]) / 2.0f, w[1] = (W[2] - W[6]) / 2.0f, w[2] = (W[3] - W[1]) / 2.0f;
        const float* t = a + 9;
        const float wt[3] = {w[1] * t[2] - w[2] * t[1], w[2] * t[0] - w[0] * t[2], w[0] * t[1] - w[1] * t[0]};
        for (int k = 0; k < 3; ++k)
            v[k] = pose[9 + k] - t[k] - wt[k];
    };
    PoseRefiner plain;
    plain.maximumSteps = 1;
    ASSERT_TRUE(plain.refineHybrid(scene.start, nullptr, 0, scene.edges.data(), scene.edges.size(), 1.0f, 0.0f));
    ASSERT_EQ(plain.steps(), 1u);
    float w0[3], v0[3];
    step(plain.pose(), w0, v0);
    ASSERT_GT(std::sqrt(v0[0] * v0[0] + v0[1] * v0[1] + v0[2] * v0[2]), 0.02f);
    for (const auto& c : cases)
    {
        KitVector<EdgeCorrespondence> edges;
        for (EdgeCorrespondence e : scene.edges)
        {
            e.transform = c.M;
            edges.pushBack(e);
        }
        PoseRefiner refiner;
        refiner.maximumSteps = 1;
        ASSERT_TRUE(refiner.refineWithSilhouettes(scene.start, nullptr, 0, edges, nullptr, 1.0f, 0.0f)) << c.name;
        ASSERT_EQ(refiner.steps(), 1u) << c.name;
        float w[3], v[3];
        step(refiner.pose(), w, v);
        for (int k = 0; k < 3; ++k)
        {
            const float expected = c.inverse[3 * k] * v0[0] + c.inverse[3 * k + 1] * v0[1] + c.inverse[3 * k + 2] * v0[2];
            EXPECT_NEAR(v[k], expected, 2e-3f) << c.name << " " << k;
            EXPECT_NEAR(w[k], w0[k], 2e-4f) << c.name << " " << k;
        }
    }
}
