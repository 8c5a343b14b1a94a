#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "Runtime/Navigation/Crowd/AvoidanceSampler.h"
#include "Runtime/Navigation/Crowd/NeighbourGrid.h"
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"

namespace crowd_parts_tests
{
// The spiral's first cells, and its index agrees with the walk.
TEST(NeighbourGrid, TheSpiralAndItsIndex)
{
    const int expected[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}};
    for (int64_t i = 0; i < 10; ++i)
        EXPECT_EQ(i, SpiralIndex(expected[i][0], expected[i][1])) << i;
    // Every cell of a 9 x 9 square gets its own place below 81.
    std::vector<bool> seen(81, false);
    for (int z = -4; z <= 4; ++z)
        for (int x = -4; x <= 4; ++x)
        {
            const int64_t at = SpiralIndex(x, z);
            ASSERT_LT(at, 81);
            EXPECT_FALSE(seen[at]) << x << " " << z;
            seen[at] = true;
        }
}

// A query answers nearest cells first; a single cell in bucket order. A
// range whose spiral would outgrow the grid's items takes them in spiral
// order instead and gives the same answer as the walk; a box of 1e15 units
// (an agent of huge speed) is answered at once.
TEST(NeighbourGrid, QueriesWalkTheSpiralOrTheItems)
{
    NeighbourGrid grid;
    ASSERT_TRUE(CreateGrid(grid, 256));
    ClearGrid(grid, 1.0f, 1.0f);
    // Items 0..8 on a 3 x 3 block of cells, item 9 twice in cell (0, 0).
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 3; ++x)
            AddItem(grid, static_cast<uint16_t>(z * 3 + x), x + 0.5f, z + 0.5f, x + 0.5f, z + 0.5f);
    AddItem(grid, 9, 0.25f, 0.25f, 0.75f, 0.75f);
    uint16_t ids[64];
    ASSERT_EQ(2, QueryItems(grid, 0.1f, 0.1f, 0.9f, 0.9f, ids, 64));
    EXPECT_EQ(9, ids[0]) << "the later item heads the bucket";
    EXPECT_EQ(0, ids[1]);
    // From the centre cell (1, 1) outward.
    const int n = QueryItems(grid, 0.0f, 0.0f, 2.9f, 2.9f, ids, 64);
    ASSERT_EQ(10, n);
    const uint16_t spiral[] = {4, 5, 8, 7, 6, 3, 9, 0, 1, 2};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(spiral[i], ids[i]) << i;
    // The same block in a grid with far-away filler items (so the walk runs)
    // and without them (so the items are ranked), both occupying the same
    // cells' range: same answers.
    AddItem(grid, 100, 1000.5f, 1000.5f, 1000.5f, 1000.5f);
    NeighbourGrid filled;
    ASSERT_TRUE(CreateGrid(filled, 4096));
    ClearGrid(filled, 1.0f, 1.0f);
    for (int i = 0; i < 9; ++i)
        AddItem(filled, static_cast<uint16_t>(i), grid.items[i].cellX + 0.5f, grid.items[i].cellZ + 0.5f,
                grid.items[i].cellX + 0.5f, grid.items[i].cellZ + 0.5f);
    AddItem(filled, 9, 0.25f, 0.25f, 0.75f, 0.75f);
    for (int i = 0; i < 200; ++i)
        AddItem(filled, static_cast<uint16_t>(100 + i), 1000.5f, 1000.5f, 1000.5f, 1000.5f);
    uint16_t walked[64], ranked[64];
    const int a = QueryItems(filled, -3.0f, -3.0f, 5.9f, 5.9f, walked, 64);
    const int b = QueryItems(grid, -3.0f, -3.0f, 5.9f, 5.9f, ranked, 64);
    ASSERT_EQ(a, b);
    for (int i = 0; i < a; ++i)
        EXPECT_EQ(walked[i], ranked[i]) << i;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(11, QueryItems(grid, -1e15f, -1e15f, 1e15f, 1e15f, ids, 64));
    AddItem(grid, 42, -1e15f, -1e15f, 1e15f, 1e15f);
    EXPECT_EQ(grid.itemCapacity, grid.itemsUsed) << "adding stops at a full pool";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    DestroyGrid(grid);
    DestroyGrid(filled);
}

// The path edits after a move and after a shortcut, and the ninth wall.
TEST(PolygonCorridor, MergesAndTheWallCache)
{
    const struct
    {
        const char* what;
        bool movement;
        std::vector<PolygonRef> path, visited, expected;
    } cases[] = {
        {"moved on along the path", true, {1, 2, 3, 4}, {1, 2, 3}, {3, 4}},
        {"moved off the path: visited in front, reversed", true, {1, 2, 3}, {1, 7, 8}, {8, 7, 1, 2, 3}},
        {"nothing visited of the path", true, {1, 2, 3}, {7, 8}, {1, 2, 3}},
        {"shortcut over a stretch", false, {1, 2, 3, 4, 5}, {1, 9, 4}, {1, 9, 4, 5}},
        {"shortcut that starts at its first match", false, {1, 2, 3}, {3, 9}, {1, 2, 3}},
    };
    for (const auto& c : cases)
    {
        std::vector<PolygonRef> path = c.path;
        path.resize(16);
        const int32_t n = c.movement
                              ? MergeByMovement(path.data(), int32_t(c.path.size()), 16, c.visited.data(),
                                                int32_t(c.visited.size()))
                              : MergeByShortcut(path.data(), int32_t(c.path.size()), 16, c.visited.data(),
                                                int32_t(c.visited.size()));
        path.resize(size_t(n));
        EXPECT_EQ(c.expected, path) << c.what;
    }
    WallCache cache;
    const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    for (int i = 0; i < 8; ++i)
        InsertWall(cache, a, b, 1.0f + float(i));
    InsertWall(cache, a, b, 20.0f);
    EXPECT_EQ(8, cache.count) << "farther than all eight: dropped";
    InsertWall(cache, a, b, 0.5f);
    ASSERT_EQ(8, cache.count);
    EXPECT_EQ(0.5f, cache.segments[0].distanceSquared);
    EXPECT_EQ(7.0f, cache.segments[7].distanceSquared) << "the farthest fell off";
}

void* FailingRealloc(void*, size_t)
{
    return nullptr;
}

// A path longer than the buffer that cannot grow keeps the old path and
// marks the corridor invalid, so that the agent asks again.
TEST(PolygonCorridor, APathThatCannotGrowKeepsTheOldOne)
{
    PolygonCorridor corridor;
    ASSERT_TRUE(InitCorridor(corridor, nullptr, 32));
    const float target[3] = {1, 0, 1};
    std::vector<PolygonRef> polygons(40);
    for (size_t i = 0; i < polygons.size(); ++i)
        polygons[i] = 100 + i;
    ASSERT_TRUE(SetPath(corridor, nullptr, target, polygons.data(), 20, false));
    setNavAllocHooks(nullptr, nullptr, nullptr, nullptr, &FailingRealloc);
    EXPECT_FALSE(SetPath(corridor, nullptr, target, polygons.data(), 40, false));
    setNavAllocHooks(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(20, corridor.count);
    EXPECT_FALSE(corridor.IsValid());
    EXPECT_TRUE(SetPath(corridor, nullptr, target, polygons.data(), 40, true));
    EXPECT_EQ(64, corridor.capacity);
    EXPECT_TRUE(corridor.IsValid());
    EXPECT_TRUE(corridor.IsPartial());
    FreePath(corridor);
}

// The sampler: nothing to avoid keeps the desired velocity exactly; a zero
// speed stays still; level 1 tries the desired velocity and 10 ring points;
// a wall seen from its back is ignored unless touching.
TEST(AvoidanceSampler, SamplingRules)
{
    AvoidanceSampler sampler;
    const float p[3] = {0, 0, 0}, v[3] = {1, 0, 0}, dv[3] = {1.5f, 0, 0.5f};
    AvoidanceQualitySettings level1;
    level1.patternDivisions = 5, level1.patternRings = 2, level1.refinementDepth = 1;
    float out[3];
    int samples = -1;
    ResetSampler(sampler, p, 0.5f, 2.0f);
    SampleVelocity(sampler, v, dv, level1, 2.0f, 2.0f, out, &samples);
    EXPECT_EQ(dv[0], out[0]);
    EXPECT_EQ(dv[2], out[2]);
    EXPECT_EQ(0, samples);
    const float other[3] = {3, 0, 0}, still[3] = {0, 0, 0};
    AddCircle(sampler, other, still, 0.5f, 0.5f);
    SampleVelocity(sampler, v, dv, level1, 0.0f, 2.0f, out, &samples);
    EXPECT_EQ(0.0f, out[0]);
    EXPECT_EQ(0.0f, out[2]);
    SampleVelocity(sampler, v, dv, level1, 20.0f, 2.0f, out, &samples);
    EXPECT_EQ(11, samples);

    // A wall from (1, 0, -1) to (1, 0, 1) faces away from the agent at the
    // origin ((p - s) x (e - s) < 0); one from (1, 0, 1) to (1, 0, -1) faces it.
    const float s[3] = {1, 0, -1}, e[3] = {1, 0, 1};
    ResetSampler(sampler, p, 0.5f, 2.0f);
    AddWall(sampler, s, e);
    EXPECT_EQ(0, sampler.wallCount);
    AddWall(sampler, e, s);
    EXPECT_EQ(1, sampler.wallCount);
    const float near[3] = {0.97f, 0, 0};
    ResetSampler(sampler, near, 0.5f, 2.0f);
    AddWall(sampler, s, e);
    ASSERT_EQ(1, sampler.wallCount);
    EXPECT_EQ(1, sampler.walls[0].touching);
}

// Two agents of equal priority meeting head-on each take half of the
// avoidance and turn away mirror-alike; facing a more important one, an
// agent takes all of it.
TEST(AvoidanceSampler, HeadOnAgentsDeviateSymmetrically)
{
    AvoidanceQualitySettings best;
    const float a[3] = {-1.2f, 0, 0}, b[3] = {1.2f, 0, 0};
    const float va[3] = {1, 0, 0}, vb[3] = {-1, 0, 0};
    AvoidanceSampler sampler;
    float outA[3], outB[3];
    int samples = 0;
    ResetSampler(sampler, a, 0.5f, 2.0f);
    AddCircle(sampler, b, vb, 0.5f, 0.5f);
    SampleVelocity(sampler, va, va, best, 1.0f, 2.0f, outA, &samples);
    ResetSampler(sampler, b, 0.5f, 2.0f);
    AddCircle(sampler, a, va, 0.5f, 0.5f);
    SampleVelocity(sampler, vb, vb, best, 1.0f, 2.0f, outB, &samples);
    EXPECT_GT(std::fabs(outA[2]), 0.01f) << "it turns";
    EXPECT_NEAR(outA[0], -outB[0], 1e-5f);
    EXPECT_NEAR(outA[2], -outB[2], 1e-5f);
    float outWeighted[3];
    ResetSampler(sampler, a, 0.5f, 2.0f);
    AddCircle(sampler, b, vb, 0.5f, 1.0f);
    SampleVelocity(sampler, va, va, best, 1.0f, 2.0f, outWeighted, &samples);
    EXPECT_GT(std::fabs(outWeighted[2]), std::fabs(outA[2]) - 1e-6f);
}
}
