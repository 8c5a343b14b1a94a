// The pyramid level nearest a scale factor, and a snapshot's camera poses
// as relocalisation candidates.
#include <gtest/gtest.h>

#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/MapTables.h"
#include "Tracking/SLAMMap/ScaleLevels.h"

namespace
{
using namespace VRIX;

// Checks the search for the nearest pyramid level, then the path of camera poses from a map
// through a snapshot into one candidate list. The second test fills the map before copying it,
// since candidates are collected from the snapshot alone. Its indices rely on removed cameras
// coming before present ones.
TEST(ScaleLevels, TheNearestOfAtMostEightLevels)
{
    struct Case
    {
        int32_t levels;
        float factor;
        int32_t level;
        float scale;
    };
    // Each level halves the scale: 0.3 is 0.05 from 0.25 but 0.2 from 0.5, so level 2. Twelve
    // levels are cut to eight, ending at 2^-7 = 0.0078125; zero levels still give level 0.
    const Case cases[] = {
        {4, 0.3f, 2, 0.25f},
        {4, 0.375f, 1, 0.5f},  // halfway: the lower level
        {12, 0.001f, 7, 0.0078125f},
        {1, 0.1f, 0, 1.0f},
        {0, 0.1f, 0, 1.0f},
        {8, 2.0f, 0, 1.0f},
    };
    for (const Case& c : cases)
    {
        // No case expects these starting values, so an output left unwritten fails.
        int32_t level = -1;
        float scale = 0;
        NearestScaleLevel(c.levels, c.factor, level, scale);
        EXPECT_EQ(level, c.level) << c.levels << " levels, factor " << c.factor;
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
    EXPECT_EQ(CurrentProcessor(), 0);
    EXPECT_EQ(PinToProcessor(3), 3);
    EXPECT_EQ(ProcessorBusyCode(), 0);
}

TEST(ScaleLevels, ASnapshotsRemovedAndPresentCamerasAreCandidates)
{
    SLAMMap map(4, 1);
    MapPointTable points(&map);
    MapLineTable lines(&map);
    for (int i = 0; i < 2; ++i)
    {
        RemovedCameraPose removed{};
        removed.pose[9] = static_cast<float>(10 + i);
        map.keyframes.removedCameraPoses.pushBack(removed);
    }
    for (uint16_t k = 0; k < 3; ++k)
    {
        SmartPtr<Keyframe> keyframe(new Keyframe());
        // A quarter turn about z, so a missed transpose shows: entry 1 is -1 here and 1 once
        // inverted.
        const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {1, 2, static_cast<float>(k)};
        keyframe->pose.set(r, t);
        keyframe->handle.id = k;
        map.keyframes.insert(keyframe);
    }
    SLAMMapSnapshot snapshot;
    snapshot.copyFrom(map, points, lines);
    KitVector<PoseCandidate> candidates;
    ASSERT_TRUE(CollectPoseCandidates(snapshot, candidates));
    // Two removed plus three present; a mismatch stops here, before the indexing below.
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates[0].present, 0);
    EXPECT_FLOAT_EQ(candidates[1].pose[9], 11);
    for (uint64_t i = 2; i < 5; ++i)
    {
        EXPECT_EQ(candidates[i].present, 1);
        // Camera to world: R^T and the centre -R^T t.
        EXPECT_FLOAT_EQ(candidates[i].pose[1], 1);
        // R^T t = (2, -1, k) for t = (1, 2, k), so the centre is (-2, 1, -k).
        EXPECT_FLOAT_EQ(candidates[i].pose[9], -2);
        EXPECT_FLOAT_EQ(candidates[i].pose[10], 1);
        EXPECT_FLOAT_EQ(candidates[i].pose[11], -static_cast<float>(i - 2));
    }
}
}
