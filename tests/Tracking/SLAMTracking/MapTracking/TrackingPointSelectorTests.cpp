#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/TrackingPointSelector.h"

using namespace VRIX;

namespace
{
CameraCalibration SelectorCamera()
{
    CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({600, 480}, {500.0f, 500.0f}, {300.0f, 240.0f}, coefficients);
    return camera;
}

// Points seen by the identity camera at chosen pixels and depths.
struct Points
{
    CameraCalibration camera = SelectorCamera();
    SLAMMapSnapshot snapshot;
    uint32_t next = 0;

    MapPointSnapshot* add(float u, float v, float depth)
    {
        auto* p = new MapPointSnapshot();
        p->handle = MapPointHandle{MapPointHandle::kInvalid, 1000 + next};
        p->position[0] = (u - camera.principalX) / camera.focalX * depth;
        p->position[1] = (v - camera.principalY) / camera.focalY * depth;
        p->position[2] = depth;
        if (!snapshot.pointTable.insert(p, next))
        {
            delete p;
            return nullptr;
        }
        ++next;
        return p;
    }
};

std::vector<float> CandidateDepths(const TrackingPointSelector& s)
{
    std::vector<float> depths;
    for (const TrackingCandidate& c : s.candidates(0))
        depths.push_back(c.point->position[2]);
    return depths;
}
}

// Last frame's matches: the worst 5% dropped, then 5% of the rest at random
// (200 -> 181, 30 -> 28, 19 -> 19), never the dropped ones, each re-used
// point offered once; after a point left the snapshot nothing is re-used.
TEST(TrackingPointSelector, LastFrameMatchesAreThinned)
{
    SLAMConfiguration configuration;
    configuration.pointSelectionSeed = 4;
    for (const auto& [matches, reused] : {std::pair<uint64_t, uint64_t>{200, 181}, {30, 28}, {19, 19}})
    {
        Points points;
        std::vector<MapPointSnapshot*> all;
        for (int32_t i = 0; i < 250; ++i)
            all.push_back(points.add(20.0f + static_cast<float>(i % 25) * 22.0f, 20.0f + static_cast<float>(i / 25) * 44.0f,
                                     2.0f + 0.01f * static_cast<float>(i)));
        TrackingPointSelector selector(configuration);
        selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
        for (uint64_t i = 0; i < matches; ++i)
            selector.addMatch(0, {all[i]->handle, static_cast<uint16_t>(100 + i), KeyframeHandle{0, 7}, 1.0f, 2.0f});
        selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
        EXPECT_EQ(selector.reusedCount(0), reused) << matches;
        const KitVector<TrackingCandidate>& list = selector.candidates(0);
        ASSERT_EQ(list.size(), 250u);
        std::set<MapPointSnapshot*> seen;
        const uint64_t worst = matches * 5 / 100;
        for (uint64_t k = 0; k < list.size(); ++k)
        {
            EXPECT_TRUE(seen.insert(list[k].point).second) << "offered twice";
            EXPECT_EQ(list[k].keyframe.valid(), k < reused);
            if (k < reused)
            {
                EXPECT_GE(list[k].point->handle.id - 1000u, worst);  // scores: 100 + index
            }
        }
        // A point leaves: no match of the frame before is re-used.
        for (uint64_t i = 0; i < matches; ++i)
            selector.addMatch(0, {all[i]->handle, 100, KeyframeHandle{0, 7}, 1.0f, 2.0f});
        MapPointSnapshot* removed = nullptr;
        ASSERT_TRUE(points.snapshot.pointTable.remove(all[249]->handle, &removed));
        delete removed;
        selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
        EXPECT_EQ(selector.reusedCount(0), 0u);
    }
}

// One crowded cell: 20 candidates keep their depth order, 21 are shuffled
// within their depth layers (gaps above a quarter of the depth range), a
// layer of fewer than 6 kept in order; a fixed seed repeats the choice.
// The cells are taken in turn, a cell that runs out replaced by the last.
TEST(TrackingPointSelector, CrowdedCellsShuffleByLayerAndCellsTakeTurns)
{
    SLAMConfiguration configuration;
    configuration.pointSelectionSeed = 9;
    const std::vector<float> layers = {1.00f, 1.05f, 1.10f, 1.15f, 1.20f, 1.25f, 1.30f, 1.35f, 1.40f, 1.45f,
                                       3.00f, 3.05f, 3.10f, 3.15f, 3.20f, 3.25f, 5.00f, 5.05f, 5.10f, 5.15f, 5.20f};
    for (uint64_t count : {20u, 21u})
    {
        std::vector<float> depths(layers.begin() + static_cast<int64_t>(21 - count), layers.end());
        std::vector<std::vector<float>> runs;
        for (int32_t run = 0; run < 2; ++run)
        {
            Points points;
            for (uint64_t i = 0; i < depths.size(); ++i)  // all in the first cell, deepest first
                points.add(10.0f + static_cast<float>(i), 10.0f, depths[depths.size() - 1 - i]);
            TrackingPointSelector selector(configuration);
            selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
            runs.push_back(CandidateDepths(selector));
        }
        EXPECT_EQ(runs[0], runs[1]);
        const std::vector<float>& got = runs[0];
        ASSERT_EQ(got.size(), count);
        if (count == 20)
            EXPECT_EQ(got, depths);
        else
        {
            EXPECT_NE(got, depths);
            // Each layer stays in its place; the last (5 numbers) in order.
            for (uint64_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(std::floor(got[k]), std::floor(depths[k])) << k;
            EXPECT_TRUE(std::equal(got.begin() + 16, got.end(), depths.begin() + 16));
            EXPECT_TRUE(std::is_permutation(got.begin(), got.begin() + 10, depths.begin()));
        }
    }

    // Cells A (point 0), B (1-3) and C (4-5), nearest first in each: A runs
    // out at once and C takes its place, then B; then C runs out and B
    // takes its place: 0 4 1, 5 2, 3.
    Points points;
    points.add(10, 10, 1.0f);
    for (float d : {1.0f, 2.0f, 3.0f})
        points.add(10, 100, d);
    for (float d : {1.5f, 2.5f})
        points.add(10, 180, d);
    TrackingPointSelector selector(configuration);
    selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
    std::vector<uint32_t> ids;
    for (const TrackingCandidate& c : selector.candidates(0))
        ids.push_back(c.point->handle.id - 1000u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 4, 1, 5, 2, 3}));
}

// A point is a new candidate only while its normal is within 88 degrees of
// the direction to the camera (a surface seen almost edge-on, or from
// behind, is not searched); a point without a normal (zero: its status
// names none) is taken as facing every camera.
TEST(TrackingPointSelector, PointsFacingAwayAreNotOffered)
{
    struct Row
    {
        float degrees;  // between the normal and the direction to the camera
        bool zero;
        bool offered;
    };
    for (const Row& row : {Row{0, false, true}, Row{87, false, true}, Row{89, false, false}, Row{180, false, false},
                           Row{0, true, true}})
    {
        Points points;
        MapPointSnapshot* p = points.add(300, 240, 2.0f);  // straight ahead
        ASSERT_NE(p, nullptr);
        // The direction to the camera is -z; the normal turned from it about y.
        const float a = row.degrees * 3.14159265f / 180.0f;
        p->normal[0] = row.zero ? 0.0f : std::sin(a);
        p->normal[1] = 0.0f;
        p->normal[2] = row.zero ? 0.0f : -std::cos(a);
        TrackingPointSelector selector;
        selector.selectCandidates(points.snapshot, points.camera, 1, kIdentityPose, false);
        EXPECT_EQ(selector.candidates(0).size(), row.offered ? 1u : 0u) << row.degrees << (row.zero ? " zero" : "");
    }
}
