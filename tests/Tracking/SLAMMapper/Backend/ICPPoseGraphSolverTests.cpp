// The ICP pose-graph solver on pose graphs whose pairs sit in its pair
// cache as measured: residuals against the measured relative poses, the
// robust threshold for few pairs, the solve from moved poses, and the solves
// that must leave the poses alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "tests/support/PoseGraphFixtures.h"

namespace
{
using namespace VRIX;
using orvex::test::LoadPoseGraph;
using orvex::test::MakeOrbitPoseGraph;
using orvex::test::PoseGraphMeasurement;
using orvex::test::RelativePose;
using orvex::test::SolverPoses;

KeyframeHandle Handle(int k)
{
    return KeyframeHandle{uint16_t(k), uint16_t(k)};
}

// The largest difference of the relative poses T_j T_i^-1 of two pose sets
// over every pair of keyframes: the graph's six free directions move both
// poses of a pair alike, so only relative poses are fixed by the pairs.
float LargestRelativeDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0;
    const int count = int(a.size() / 12);
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
        {
            float ra[12], rb[12];
            RelativePose(&a[12 * size_t(i)], &a[12 * size_t(j)], ra);
            RelativePose(&b[12 * size_t(i)], &b[12 * size_t(j)], rb);
            for (int c = 0; c < 12; ++c)
                largest = std::max(largest, std::fabs(ra[c] - rb[c]));
        }
    return largest;
}

// Identity poses and pairs measured as pure translations (d, 0, 0), whose
// residual is exactly (d, 0, 0, 0, 0, 0).
void LoadTranslationPairs(ICPPoseGraphSolver& solver, int poses, const std::vector<std::pair<int, int>>& pairs,
                          const std::vector<float>& lengths)
{
    const std::vector<float> identity = [&] {
        std::vector<float> all;
        for (int k = 0; k < poses; ++k)
            all.insert(all.end(), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        return all;
    }();
    std::vector<PoseGraphMeasurement> measured;
    for (size_t p = 0; p < pairs.size(); ++p)
        measured.push_back({pairs[p].first, pairs[p].second, {1, 0, 0, 0, 1, 0, 0, 0, 1, lengths[p], 0, 0}});
    LoadPoseGraph(solver, identity, measured);
}

TEST(ICPPoseGraphSolver, ResidualsVanishAtTheMeasuredPosesAndASolveRecoversThem)
{
    // Exact measurements between neighbours, one keyframe (the last) in no
    // pair at all.
    auto graph = MakeOrbitPoseGraph(8, 2, 0, 0, 0, 1.0f, 0.01f, 7);
    std::erase_if(graph.measurements, [](const PoseGraphMeasurement& m) { return m.first == 7 || m.second == 7; });
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8, 10);
    LoadPoseGraph(solver, graph.truth, graph.measurements);
    ASSERT_TRUE(solver.buildPairs());
    ASSERT_EQ(solver.pairs().size(), graph.measurements.size());
    solver.cost();
    for (uint64_t p = 0; p < solver.pairs().size(); ++p)
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(solver.residual(p)[k], 0.0, 2e-6) << "pair " << p << " component " << k;

    // From poses 1 degree and 1 cm off: the relative poses come back.
    LoadPoseGraph(solver, graph.start, graph.measurements);
    ICPRunStatistics statistics;
    const ICPSolveResult solved = solver.solve(statistics);
    EXPECT_GT(solved.accepted, 0);
    EXPECT_LE(solved.iterations, 10);
    EXPECT_LT(solved.cost, 1e-9);
    EXPECT_EQ(statistics.pairCount, int64_t(graph.measurements.size()));
    EXPECT_EQ(statistics.poseCount, 8);
    EXPECT_EQ(statistics.iterations, solved.iterations);
    EXPECT_GT(statistics.costDecrease, 0.0f);
    EXPECT_FALSE(statistics.aborted);
    std::vector<float> solved7 = SolverPoses(solver), truth7 = graph.truth;
    // The unpaired keyframe is fixed and comes back as it went in.
    EXPECT_EQ(solver.variableIndex(7), -1);
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(solved7[12 * 7 + size_t(c)], graph.start[12 * 7 + size_t(c)]);
    solved7.resize(12 * 7);
    truth7.resize(12 * 7);
    EXPECT_LT(LargestRelativeDifference(solved7, truth7), 2e-5f);
    // Every rotation stays a rotation.
    for (int k = 0; k < 7; ++k)
    {
        const double* r = solver.pose(k)->rotation;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_NEAR(r[3 * a] * r[3 * b] + r[3 * a + 1] * r[3 * b + 1] + r[3 * a + 2] * r[3 * b + 2],
                            a == b ? 1.0 : 0.0, 1e-12);
    }
}

TEST(ICPPoseGraphSolver, ThresholdOfFewPairs)
{
    // c = sqrt(median) 1.4826 (1 + 5 / (2P - 6)) 4.6851, T = c^2; the median
    // is the element of rank P / 2.
    const auto expected = [](double median, int p) {
        const double c = std::sqrt(median) * 1.4826 * (1.0 + 5.0 / (2.0 * p - 6.0)) * 4.6851;
        return c * c;
    };
    struct Case
    {
        const char* name;
        int poses;
        std::vector<std::pair<int, int>> pairs;
        std::vector<float> lengths;
        double threshold;  // 0: infinite
    };
    const Case cases[] = {
        {"one pair: factor -0.25", 2, {{0, 1}}, {0.02f}, expected(0.02 * 0.02, 1)},
        {"two pairs: factor -1.5, the larger is the median", 3, {{0, 1}, {0, 2}}, {0.01f, 0.03f},
         expected(0.03 * 0.03, 2)},
        {"three pairs: infinite", 3, {{0, 1}, {0, 2}, {1, 2}}, {0.01f, 0.02f, 0.5f}, 0},
        {"four pairs", 4, {{0, 1}, {0, 2}, {1, 2}, {2, 3}}, {0.04f, 0.01f, 0.02f, 0.03f}, expected(0.03 * 0.03, 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8);
        LoadTranslationPairs(solver, c.poses, c.pairs, c.lengths);
        ASSERT_TRUE(solver.buildPairs());
        const double cost = solver.cost();
        double sum = 0;
        for (float d : c.lengths)
        {
            const double e = double(d) * d;
            sum += c.threshold == 0 ? e : e * (1 - e / c.threshold) * (1 - e / c.threshold);
        }
        if (c.threshold == 0)
            EXPECT_EQ(solver.threshold(), std::numeric_limits<double>::infinity());
        else
            EXPECT_NEAR(solver.threshold(), c.threshold, 1e-5 * c.threshold);
        EXPECT_NEAR(cost, sum, 1e-5 * sum);
        EXPECT_EQ(solver.outlierCount(), 0u);
    }
}

TEST(ICPPoseGraphSolver, SolvesThatLeaveThePosesAlone)
{
    const auto unchanged = [](const ICPPoseGraphSolver& solver, const std::vector<float>& poses) {
        const std::vector<float> now = SolverPoses(solver);
        for (size_t k = 0; k < poses.size(); ++k)
            if (now[k] != poses[k])
                return false;
        return true;
    };
    auto graph = MakeOrbitPoseGraph(6, 1, 0.2f, 0.002f, 0, 1.0f, 0.01f, 3);

    // Set before the solve: nothing measured, nothing moved, the flag clear after.
    ICPPoseGraphSolver held(1e-10, 1e-10, 1e-8);
    LoadPoseGraph(held, graph.start, graph.measurements);
    held.hold.store(1);
    ICPRunStatistics statistics;
    const ICPSolveResult none = held.solve(statistics);
    EXPECT_EQ(none.iterations, 0);
    EXPECT_EQ(none.accepted, 0);
    EXPECT_EQ(none.cost, 0.0);
    EXPECT_TRUE(statistics.aborted);
    EXPECT_EQ(held.hold.load(), 0);
    EXPECT_TRUE(unchanged(held, graph.start));

    // No pair: every pair failed before.
    ICPPoseGraphSolver empty(1e-10, 1e-10, 1e-8);
    LoadPoseGraph(empty, graph.start, {});
    EXPECT_EQ(empty.solve(statistics).iterations, 0);
    EXPECT_TRUE(unchanged(empty, graph.start));

    // Solved again from where a solve ended (its steps rejected at the
    // end), no step lowers the cost: the first is rejected, and with the
    // damping raised the solve goes on (rejecting) while the step stays
    // above its limit, the poses unchanged.
    ICPPoseGraphSolver settled(1e-10, 1e-10, 1e-8, 10);
    const auto wider = MakeOrbitPoseGraph(12, 2, 0.3f, 0.003f, 0, 1.0f, 0.01f, 11);
    LoadPoseGraph(settled, wider.start, wider.measurements);
    ASSERT_GT(settled.solve(statistics).accepted, 0);
    const std::vector<float> minimum = SolverPoses(settled);
    const ICPSolveResult rejected = settled.solve(statistics);
    EXPECT_EQ(rejected.accepted, 0);
    EXPECT_GT(rejected.iterations, 1);
    EXPECT_TRUE(unchanged(settled, minimum));

    // A keyframe whose only pair is an outlier has no weight at all: the
    // first factorisation fails, which ends the solve with the poses as
    // they were.
    std::vector<float> poses;
    for (int k = 0; k < 5; ++k)
        poses.insert(poses.end(), {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    ICPPoseGraphSolver outlier(1e-10, 1e-10, 1e-8);
    LoadTranslationPairs(outlier, 5, {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {3, 4}}, {0.01f, 0.011f, 0.012f, 0.009f, 2.0f});
    const ICPSolveResult failed = outlier.solve(statistics);
    EXPECT_EQ(failed.iterations, 1);
    EXPECT_EQ(failed.accepted, 0);
    EXPECT_EQ(outlier.outlierCount(), 1u);
    EXPECT_TRUE(unchanged(outlier, poses));

    // A keyframe with a non-finite pose: its pairs are outliers, it has no
    // weight, and the solve ends the same way.
    std::vector<float> wild = graph.start;
    wild[12 * 2 + 9] = std::numeric_limits<float>::quiet_NaN();
    ICPPoseGraphSolver nan(1e-10, 1e-10, 1e-8);
    LoadPoseGraph(nan, wild, graph.measurements);
    const ICPSolveResult refused = nan.solve(statistics);
    EXPECT_EQ(refused.accepted, 0);
    EXPECT_EQ(nan.outlierCount(), 2u);
    const std::vector<float> after = SolverPoses(nan);
    for (size_t k = 0; k < after.size(); ++k)
    {
        if (k / 12 == 2)
            continue;
        EXPECT_EQ(after[k], graph.start[k]) << k;
    }
}

TEST(ICPPoseGraphSolver, AZeroThresholdWeighsExactlyZeroResidualsAsOne)
{
    // Three of five pairs agree exactly with the poses: the median residual
    // is 0 and so is the threshold. The exact pairs add nothing to the cost
    // (no 0 x infinity), the others are outliers, and the solve takes no
    // step: the exact pairs carry the system, their residuals are 0.
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8);
    LoadTranslationPairs(solver, 4, {{0, 1}, {1, 2}, {2, 3}, {0, 2}, {1, 3}}, {0, 0, 0, 0.01f, 0.02f});
    ASSERT_TRUE(solver.buildPairs());
    EXPECT_EQ(solver.cost(), 0.0);
    EXPECT_EQ(solver.threshold(), 0.0);
    EXPECT_EQ(solver.outlierCount(), 2u);
    ICPRunStatistics statistics;
    const ICPSolveResult solved = solver.solve(statistics);
    EXPECT_EQ(solved.cost, 0.0);
    EXPECT_EQ(solved.iterations, 1);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(solver.pose(k)->translation[c], 0.0);
}

TEST(ICPPoseGraphSolver, FillingAndThePairCache)
{
    ICPPoseGraphSolver solver(1e-10, 1e-10, 1e-8);
    solver.setKeyframeCount(3);
    const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0.5f, 0, 0};
    EXPECT_EQ(solver.addKeyframePose(r, t, Handle(2)), 0);
    // A handle with an invalid slot is a pose but has no cache list.
    EXPECT_EQ(solver.addKeyframePose(r, t, KeyframeHandle{0xFFFF, 5}), 1);
    EXPECT_EQ(solver.pose(1)->translation[0], 0.5);
    EXPECT_EQ(solver.pose(2), nullptr);
    EXPECT_EQ(solver.pairCacheEntry(KeyframeHandle{0xFFFF, 5}, Handle(2)), nullptr);
    EXPECT_EQ(solver.pairCacheEntry(Handle(9), Handle(2)), nullptr);
    ICPPairCacheEntry* entry = solver.pairCacheEntry(Handle(2), Handle(40));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, ICPPairCacheEntry::kNotMeasured);
    EXPECT_EQ(entry->pose[0], 1.0f);
    // Ids below the largest valid one have lists too.
    EXPECT_NE(solver.pairCacheEntry(Handle(1), Handle(0)), nullptr);

    // Without features to align, a pair not yet measured fails and is
    // remembered as failed; the solve has no pair.
    EXPECT_EQ(solver.addObservations(nullptr, nullptr, 0, 0, Handle(2)), 0);
    EXPECT_EQ(solver.addObservations(nullptr, nullptr, 0, 0, Handle(3)), 1);
    solver.setKeyframeCount(2);
    solver.addKeyframePose(r, t, Handle(2));
    solver.addKeyframePose(r, t, Handle(3));
    ICPRunStatistics statistics;
    EXPECT_EQ(solver.solve(statistics).iterations, 0);
    EXPECT_EQ(solver.pairCacheEntry(Handle(2), Handle(3))->state, ICPPairCacheEntry::kFailed);
}
}
