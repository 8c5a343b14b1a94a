// Feature search at one pyramid level: projection and its refusals,
// matching a rendered frame, how outcomes count (failed, rejected, found)
// and the attempt limit, the candidate pools across searches, the weighted
// round robin over members, pruning hypotheses and the search under
// several poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/NaturalFeatureTracker/FeatureSearch.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TrackingSequences.h"

namespace VRIX::NaturalFeatures
{
namespace
{
using orvex::test::SequenceTarget;
using orvex::test::WarpCamera;
using orvex::test::WarpPose;
using orvex::test::WarpPyramid;

Pose34 ToPose(const WarpPose& pose)
{
    Pose34 out;
    std::copy(pose.m, pose.m + 12, out.m);
    return out;
}

// A drawn target seen by a 640 x 480 camera, the frame rendered under a pose.
struct SearchScene
{
    SearchScene()
    {
        target.build(11);
        camera.fill(context.camera);
        context.bounds.pixel[0] = 0.0f;
        context.bounds.pixel[1] = 0.0f;
        context.bounds.pixel[2] = 639.0f;
        context.bounds.pixel[3] = 479.0f;
    }
    void render(const WarpPose& pose)
    {
        orvex::test::WarpOptions options;
        options.seed = 3;
        orvex::test::RenderTarget(target, pose, camera, options, pyramid);
        frame.levelCount = pyramid.count;
        for (int32_t l = 0; l < pyramid.count; ++l)
            frame.levels[l] = pyramid.pointers[l];
        context.frame = &frame;
    }
    TrackingTarget& tracked() { return *target.target; }
    TargetTrackingState& state() { return target.target->trackingState(); }
    void project(const Pose34& pose, const TargetFeature& f, float out[2])
    {
        const float* m = pose.m;
        const float x = m[0] * f.P[0] + m[1] * f.P[1] + m[2] * f.P[2] + m[9];
        const float y = m[3] * f.P[0] + m[4] * f.P[1] + m[5] * f.P[2] + m[10];
        const float z = m[6] * f.P[0] + m[7] * f.P[1] + m[8] * f.P[2] + m[11];
        out[0] = camera.fx * x / z + camera.cx;
        out[1] = camera.fy * y / z + camera.cy;
    }

    SequenceTarget target;
    WarpCamera camera;
    FeatureSearchContext context;
    WarpPyramid pyramid;
    FramePyramid frame;
};

const WarpPose kPose = orvex::test::TargetPose(12.0f, 25.0f, 2.2f, 0.05f, -0.03f);

TEST(FeatureSearchTest, MatchesLandWhereTheTruePoseProjectsTheFeaturesAtEveryLevel)
{
    SearchScene scene;
    scene.render(kPose);
    const Pose34 truth = ToPose(kPose);
    // The prediction two pixels off: the search must still find the truth.
    Pose34 predicted = truth;
    predicted.m[9] += 2.0f * kPose.m[11] / scene.camera.fx;
    const KitVector<TargetFeature>& features = scene.tracked().featureSet().features();
    ASSERT_GT(features.size(), 300u);
    for (int32_t level = 0; level < 3; ++level)
    {
        std::vector<float> errors;
        for (const TargetFeature& f : features)
        {
            float found[2], expected[2];
            const int32_t score = FeatureSearch::matchFeature(scene.context, scene.tracked(), f, found, predicted,
                                                              level, 5);
            if (score < 80)
                continue;
            scene.project(truth, f, expected);
            errors.push_back(std::hypot(found[0] - expected[0], found[1] - expected[1]));
        }
        ASSERT_GT(errors.size(), features.size() / 2) << "level " << level;
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.5f * static_cast<float>(1 << level)) << "level " << level;
    }
}

TEST(FeatureSearchTest, ProjectionAndMatchingRefuseWithTheirCodes)
{
    SearchScene scene;
    scene.render(kPose);
    const Pose34 truth = ToPose(kPose);
    // A feature the true pose matches.
    TargetFeature base = {};
    for (const TargetFeature& f : scene.tracked().featureSet().features())
    {
        float out[2];
        if (FeatureSearch::matchFeature(scene.context, scene.tracked(), f, out, truth, 0, 5) >= 80)
        {
            base = f;
            break;
        }
    }
    Pose34 behind = truth;
    behind.m[11] = -behind.m[11];
    // The camera on the target's back: identity rotation puts the normal
    // along the viewing direction.
    const Pose34 fromBehind = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2.2f}};
    TargetFeature flat = base;
    std::fill(flat.axisU, flat.axisU + 3, 0.0f);
    std::fill(flat.axisV, flat.axisV + 3, 0.0f);
    // A point projecting three pixels from the frame's left edge: inside
    // the bounds, but the correlation window leaves the image.
    TargetFeature edge = base;
    {
        const float* m = truth.m;
        // Solve for P on z = 0 whose image is (3, 240).
        const float x = (3.0f - 320.0f) / 500.0f, y = 0.0f;
        const double a[4] = {m[0] - x * m[6], m[1] - x * m[7], m[3] - y * m[6], m[4] - y * m[7]};
        const double b[2] = {x * m[11] - m[9], y * m[11] - m[10]};
        const double det = a[0] * a[3] - a[1] * a[2];
        edge.P[0] = static_cast<float>((b[0] * a[3] - a[1] * b[1]) / det);
        edge.P[1] = static_cast<float>((a[0] * b[1] - a[2] * b[0]) / det);
    }
    struct Case
    {
        const char* name;
        const TargetFeature& feature;
        const Pose34& pose;
        int32_t code;
    };
    const Case cases[] = {
        {"behind the camera", base, behind, kSearchOutside},
        {"facing away", base, fromBehind, kSearchFacingAway},
        {"no affine", flat, truth, kSearchDegenerate},
        {"search window off the frame", edge, truth, kSearchOutside},
    };
    for (const Case& c : cases)
    {
        float out[2];
        EXPECT_EQ(FeatureSearch::matchFeature(scene.context, scene.tracked(), c.feature, out, c.pose, 0, 5), c.code)
            << c.name;
    }
    float position[2], affine[4];
    EXPECT_EQ(FeatureSearch::projectFeature(scene.context, truth, edge, 0, position, affine, false, 0.17f, 0.64f), 1);

    // A texture without structure: too little variance to correlate.
    const KitVector<TargetFeature> kept = scene.tracked().featureSet().features();
    ImageBuffer grey;
    grey.resize(KitSize{scene.target.width, scene.target.height});
    for (int32_t y = 0; y < grey.height(); ++y)
        std::fill(grey.row(y), grey.row(y) + grey.width(), uint8_t{120});
    scene.tracked().setTexture(grey);
    float out[2];
    EXPECT_EQ(FeatureSearch::matchFeature(scene.context, scene.tracked(), base, out, truth, 0, 5), kSearchLowTexture);
}

// A target of exactly the given features (the scene's texture kept).
void KeepFeatures(SearchScene& scene, const std::vector<uint64_t>& which)
{
    const KitVector<TargetFeature> all = scene.tracked().featureSet().features();
    KitVector<TargetFeature> chosen;
    for (uint64_t i : which)
        chosen.pushBack(all[i]);
    scene.tracked().setFeatures(chosen);
}

// Searches once from fresh pools.
LevelStats SearchOnce(SearchScene& scene, const Pose34& pose, KitVector<FeatureMatch>& matches, uint64_t wanted,
                      uint64_t attempts)
{
    scene.state().levelStats[0] = LevelStats{};
    scene.state().prepareCandidates();
    matches.reserve(0);
    FeatureSearch::searchLevel(scene.context, scene.state(), pose, matches, 0, 5, wanted, attempts);
    return scene.state().levelStats[0];
}

TEST(FeatureSearchTest, OutcomesCountAsFoundRejectedOrFailedAtTheEdgesOfTheirBounds)
{
    SearchScene scene;
    scene.context.distortion = 0;
    scene.render(kPose);
    const Pose34 truth = ToPose(kPose);
    // The first feature that matches well.
    uint64_t chosen = 0;
    int32_t score = 0;
    const KitVector<TargetFeature>& all = scene.tracked().featureSet().features();
    for (; chosen < all.size(); ++chosen)
    {
        float out[2];
        score = FeatureSearch::matchFeature(scene.context, scene.tracked(), all[chosen], out, truth, 0, 5);
        if (score >= 90)
            break;
    }
    ASSERT_LT(chosen, all.size());
    KeepFeatures(scene, {chosen});
    float at[2];
    scene.project(truth, scene.tracked().featureSet().features()[0], at);

    KitVector<FeatureMatch> matches;
    // Right on the bound: searched; a hair outside: failed, not rejected.
    scene.context.bounds.pixel[2] = at[0];
    LevelStats s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.found, 1u);
    EXPECT_EQ(s.meanScore, score);
    EXPECT_EQ(matches[0].featureIndex, 0);
    EXPECT_EQ(matches[0].hasNormal, 1);
    EXPECT_EQ(matches[0].identifiers[0], -1);
    scene.context.bounds.pixel[2] = std::nextafter(at[0], -1.0f);
    s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.found, 0u);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.rejected, 0u);
    scene.context.bounds.pixel[2] = 639.0f;

    // One below the minimum score is rejected; at it the match is kept.
    scene.context.minimumScore = score + 1;
    s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.found, 0u);
    EXPECT_EQ(s.rejected, 1u);
    EXPECT_EQ(s.failed, 0u);
    scene.context.minimumScore = score;
    s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.found, 1u);
}

TEST(FeatureSearchTest, FailuresDoNotCountTowardsTheAttemptLimitButRejectionsDo)
{
    SearchScene scene;
    scene.render(kPose);
    const Pose34 truth = ToPose(kPose);
    std::vector<uint64_t> first;
    for (uint64_t i = 0; i < 150; ++i)
        first.push_back(i);
    KeepFeatures(scene, first);
    KitVector<FeatureMatch> matches;

    // Every projection off the bounds: all 150 tried, although the limit is 100.
    scene.context.bounds.pixel[2] = -1.0f;
    LevelStats s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.failed, 150u);
    EXPECT_EQ(s.tried, 151u);
    scene.context.bounds.pixel[2] = 639.0f;

    // Every correlation below the bound: the limit ends the level.
    scene.context.minimumScore = 129;
    s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.tried - s.failed, 100u);
    EXPECT_EQ(s.rejected, 99u);
    scene.context.minimumScore = 80;

    // The wanted count ends it first when the features match.
    s = SearchOnce(scene, truth, matches, 25, 100);
    EXPECT_EQ(s.found, 25u);
    EXPECT_EQ(matches.size(), 25u);
    EXPECT_GE(s.meanScore, 80);
}

// Plain members with n features each (the round robin needs no texture).
struct Members
{
    explicit Members(const std::vector<std::pair<uint64_t, float>>& shape) : state(nullptr)
    {
        for (const auto& [count, weight] : shape)
        {
            auto target = std::make_unique<TrackingTarget>("m", 1.0f, 1.0f);
            KitVector<TargetFeature> features;
            features.resize(count);
            target->setFeatures(features);
            state.members.pushBack(TrackingMember{target.get(), weight});
            targets.push_back(std::move(target));
        }
        state.selector.members = &state.members;
    }
    // Which member gives each of the next `count` candidates (accepting each).
    std::vector<int> take(int count, int level = 0)
    {
        std::vector<int> order;
        for (int i = 0; i < count; ++i)
        {
            TrackingTarget* target = nullptr;
            uint32_t feature = 0;
            if (!state.selector.next(level, target, feature))
                break;
            for (uint64_t m = 0; m < targets.size(); ++m)
                if (targets[m].get() == target)
                    order.push_back(static_cast<int>(m));
            state.selector.accept(90);
        }
        return order;
    }
    std::vector<std::unique_ptr<TrackingTarget>> targets;
    TargetTrackingState state;
};

TEST(FeatureSearchTest, TheRoundRobinFollowsTheWeightsAndRenormalisesWhenAMemberRunsOut)
{
    Members members({{40, 0.5f}, {6, 1.0f}});
    members.state.prepareCandidates();
    const std::vector<int> order = members.take(9);
    EXPECT_EQ(order, (std::vector<int>{1, 1, 0, 1, 1, 0, 1, 1, 0}));
    // The second member has visited its six: the first alone is left, at weight 1.
    const std::vector<int> rest = members.take(5);
    EXPECT_EQ(rest, (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(members.state.members[0].weight, 1.0f);
    EXPECT_EQ(members.state.selector.entries.size(), 1u);

    // Weights scale so the largest is 1, and a hair from 1 snaps to it.
    Members scaled({{3, 2.0f}, {3, 1.99990f}, {3, 0.5f}});
    scaled.state.prepareCandidates();
    EXPECT_EQ(scaled.state.members[0].weight, 1.0f);
    EXPECT_EQ(scaled.state.members[1].weight, 1.0f);
    EXPECT_EQ(scaled.state.members[2].weight, 0.25f);
    // Every candidate of every member is given once, then none.
    EXPECT_EQ(scaled.take(100).size(), 9u);
}

// The pool's entries are always a permutation of the member's features.
void ExpectPermutation(const FeatureCandidatePool& pool)
{
    std::set<uint32_t> seen;
    for (const FeatureCandidate& c : pool.entries)
        seen.insert(c.feature);
    EXPECT_EQ(seen.size(), pool.size());
    EXPECT_EQ(seen.empty() ? 0u : *seen.rbegin() + 1, pool.size());
}

TEST(FeatureSearchTest, MatchedCandidatesAreTriedFirstInTheNextSearchAndRejectedOnesMakeRoom)
{
    VRIX::SeedRandom(7);
    Members members({{10, 1.0f}});
    TargetTrackingState& state = members.state;
    FeatureCandidatePool& pool = state.members[0].pools[0];
    auto search = [&](auto decide) {
        std::vector<uint32_t> taken;
        TrackingTarget* target = nullptr;
        uint32_t feature = 0;
        while (state.selector.next(0, target, feature))
        {
            taken.push_back(feature);
            if (decide(feature))
                state.selector.accept(100 + static_cast<int32_t>(feature));
            else
                state.selector.reject();
            ExpectPermutation(pool);
        }
        return taken;
    };
    state.prepareCandidates();
    // Even features match.
    std::vector<uint32_t> taken = search([](uint32_t f) { return f % 2 == 0; });
    EXPECT_EQ(taken.size(), 10u);
    EXPECT_EQ(std::set<uint32_t>(taken.begin(), taken.end()).size(), 10u);
    EXPECT_EQ(pool.carried, 5);
    EXPECT_EQ(pool.rejected, 5);

    state.prepareCandidates();
    EXPECT_EQ(pool.carried, 5);
    EXPECT_EQ(pool.rejected, 0);
    for (int32_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(pool.entries[static_cast<uint64_t>(i)].feature % 2, 0u);
        EXPECT_EQ(pool.entries[static_cast<uint64_t>(i)].score, 100 + static_cast<int32_t>(pool.entries[static_cast<uint64_t>(i)].feature));
    }
    // Now feature 4 fails: an untried odd one takes its carried place, and
    // the search still takes every feature once.
    taken = search([](uint32_t f) { return f != 4; });
    EXPECT_EQ(std::set<uint32_t>(taken.begin(), taken.end()).size(), 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(taken[static_cast<size_t>(i)] % 2, 0u) << "carried candidates first";
    EXPECT_EQ(pool.carried, 9);
    EXPECT_EQ(pool.entries[9].feature, 4u);

    // Thinning to the level's reserve: m = 9 - 2 = 7 carried stay.
    const int32_t reserves[4] = {2, 1, 1, 1};
    state.prepareCandidates();
    state.thinCarriedOver(reserves);
    EXPECT_EQ(pool.carried, 7);
    ExpectPermutation(pool);

    // Features added to the target: the pool is rebuilt in feature order.
    KitVector<TargetFeature> more;
    more.resize(12);
    members.targets[0]->setFeatures(more);
    state.prepareCandidates();
    EXPECT_EQ(pool.size(), 12u);
    EXPECT_EQ(pool.carried, 0);
    EXPECT_EQ(pool.entries[11].feature, 11u);
}

TEST(FeatureSearchTest, HypothesesThatPredictAlikeArePrunedToTheLaterOne)
{
    SearchScene scene;
    const Pose34 a = ToPose(kPose);
    Pose34 near = a, far = a;
    near.m[9] += 1e-4f;
    far.m[9] += 0.2f;
    struct Case
    {
        std::vector<Pose34> poses;
        std::vector<uint8_t> kept;
    };
    const Case cases[] = {
        {{a}, {1}},
        {{a, near}, {0, 1}},
        {{a, far}, {1, 1}},
        {{near, far, a}, {0, 1, 1}},
    };
    const float s = 2.0f * 2.0f / 500.0f;
    for (const Case& c : cases)
    {
        std::vector<uint8_t> keep(c.poses.size(), 7);
        scene.state().prepareCandidates();
        FeatureSearch::pruneHypotheses(scene.context, scene.state(), 2, c.poses.data(), c.poses.size(), 25,
                                       (s / 2) * (s / 2), keep.data());
        EXPECT_EQ(keep, c.kept);
        // The samples leave the pools' cursors where they were.
        EXPECT_EQ(scene.state().members[0].pools[2].cursor, 0);
        EXPECT_EQ(scene.state().members[0].pools[2].visited, 0);
    }

    // No features: an error, and no hypothesis kept.
    scene.tracked().setFeatures(KitVector<TargetFeature>());
    scene.state().prepareCandidates();
    orvex::test::KitLogCapture log;
    std::vector<uint8_t> keep(2, 7);
    const Pose34 two[2] = {a, far};
    FeatureSearch::pruneHypotheses(scene.context, scene.state(), 2, two, 2, 25, 1.0f, keep.data());
    EXPECT_EQ(keep, (std::vector<uint8_t>{0, 0}));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, KitLogger::kError);
    EXPECT_NE(lines[0].text.find("Error - target has no features"), std::string::npos);
}

TEST(FeatureSearchTest, TheSearchUnderSeveralPosesDropsTheOnesThatMatchLittle)
{
    SearchScene scene;
    scene.render(kPose);
    const Pose34 truth = ToPose(kPose);
    Pose34 off = truth;
    off.m[9] += 20.0f * kPose.m[11] / scene.camera.fx;  // four times the radius away
    const Pose34 poses[2] = {off, truth};
    uint8_t keep[2] = {1, 1};
    KitVector<FeatureMatch> lists[2];
    LevelStats stats[2];
    scene.state().prepareCandidates();
    FeatureSearch::searchLevelHypotheses(scene.context, scene.state(), poses, keep, 2, lists, stats, 0, 5, 25, 100);
    EXPECT_EQ(keep[0], 0);
    EXPECT_EQ(keep[1], 1);
    EXPECT_EQ(stats[1].found, 25u);
    EXPECT_EQ(lists[1].size(), 25u);
    EXPECT_LT(stats[0].found * 2, stats[1].found);
    EXPECT_LT(stats[0].tried, stats[1].tried) << "the dropped pose is not searched further";
}
}
}
