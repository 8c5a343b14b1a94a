// Terrain construction: its parameters and their units, the initial area,
// resets, keyframe selection (new, sharp, the warm-up's N), the map scale
// changes, and the footprint of a keyframe (tiles, the stretch limit, the
// ring, the occluder's shadow, cells behind the camera, a full grid).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "tests/Tracking/SmartTerrain/TerrainFixtures.h"
#include "tests/support/TrueMapSnapshots.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

const PlanePaint kGrey = [](double, double, uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = 150; };

// Keyframes 0.3 above the ground at (0.6 k, 0), a second apart, sharp,
// with NV12 images; metres, a unit scale of 1000 (cells of 0.02).
TrueMapContents Row(int32_t count, bool sharp = true, int32_t levels = 4)
{
    TrueMapContents contents;
    for (int32_t k = 0; k < count; ++k)
    {
        DownwardView view;
        view.x0 = 0.6 * k;
        view.altitude = 0.3;
        contents.keyframes.push_back(
            TrueDownwardKeyframe(view, int64_t(k + 1) * 1000000000, kPixelFormatNV12, kGrey, levels, sharp));
    }
    return contents;
}

struct ConstructionFixture
{
    explicit ConstructionFixture(uint32_t keyframeCount = 1)
    {
        parameters.keyframeCount = keyframeCount;
        construction = std::make_unique<TerrainConstruction>(&parameters);
        const float low[3] = {-0.05f, -0.05f, 0}, high[3] = {0.05f, 0.05f, 0};
        EXPECT_TRUE(construction->setInitialArea(low, high, kIdentityPose, 1000.0f));
    }
    uint64_t observedCells(double x0, double x1) const
    {
        const GridGeometry& g = construction->grid;
        uint64_t n = 0;
        for (int32_t y = g.originY; y < g.originY + g.height; ++y)
            for (int32_t x = g.originX; x < g.originX + g.width; ++x)
                if (x * g.cellSize >= x0 && x * g.cellSize < x1)
                    n += !construction->map.cellObservations[g.indexOf(x, y)].empty();
        return n;
    }

    TerrainParameters parameters;
    std::unique_ptr<TerrainConstruction> construction;
};

TEST(TerrainConstruction, StartsFromItsParameterBlock)
{
    TerrainParameters parameters;
    parameters.navMeshPadding = 4.0f;
    parameters.maximumAreaEnabled = 1;
    parameters.maximumArea[2] = 30.0f;
    parameters.cellMode = 0;
    parameters.observationThreshold = 0.7f;
    parameters.keyframeCount = 3;
    TerrainConstruction construction(&parameters);
    EXPECT_FLOAT_EQ(construction.clusterRadius, 50.0f);
    EXPECT_FLOAT_EQ(construction.propHeight, 20.0f);
    EXPECT_FLOAT_EQ(construction.navMeshPadding, 4.0f);
    EXPECT_FLOAT_EQ(construction.map.maximumArea[2], 30.0f);
    EXPECT_EQ(construction.map.maximumAreaEnabled, 1);
    EXPECT_EQ(construction.map.cellMode, 0);
    EXPECT_EQ(construction.map.minObservationCount, 3);
    EXPECT_FLOAT_EQ(construction.map.observationThreshold, 0.7f);
    EXPECT_FLOAT_EQ(construction.grid.cellSize, 20.0f);
    ASSERT_EQ(construction.allMeshes.size(), 3u);
    EXPECT_EQ(construction.allMeshes[0]->id(), 1);
    EXPECT_EQ(construction.allMeshes[1]->id(), 4);
    EXPECT_EQ(construction.allMeshes[2]->id(), 2);
    EXPECT_TRUE(construction.allMeshes[1].get() == construction.navigationMesh.get());
    const int32_t faces[5][4] = {{0, 1, 2, 3}, {1, 5, 6, 2}, {5, 4, 7, 6}, {4, 0, 3, 7}, {3, 2, 6, 7}};
    ASSERT_EQ(construction.occluderFaces.size(), 5u);
    for (int f = 0; f < 5; ++f)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(construction.occluderFaces[f][c], faces[f][c]);
    // The presets of the reconstructions turn construction on; the base
    // preset leaves it off.
    SLAMConfiguration configuration;
    EXPECT_EQ(configuration.terrain.constructionEnabled, 0);
    EXPECT_FLOAT_EQ(configuration.terrain.firstValue, 12.0f);
    configuration.terrain.clusterRadius = 1.0f;
    configuration.applyReconstructionFromTargetPreset();
    EXPECT_EQ(configuration.terrain.constructionEnabled, 1);
    EXPECT_FLOAT_EQ(configuration.terrain.clusterRadius, 50.0f);
    configuration.setDefaults();
    configuration.applyReconstructionFromEnvironmentPreset();
    EXPECT_EQ(configuration.terrain.constructionEnabled, 1);
}

// The initial area waits for the next pass, where its unit scale divides
// the block's lengths; a scale below 0.0001 in magnitude, or a value that is
// not finite, is refused and changes nothing.
TEST(TerrainConstruction, InitialAreasTakeTheirUnitScaleAtTheNextPass)
{
    TerrainParameters parameters;
    parameters.spreadLimit = 4.0f;
    TerrainConstruction construction(&parameters);
    const float low[3] = {0.1f, 0.2f, 0}, high[3] = {0.3f, 0.4f, 0.05f};
    const float bad = std::nanf("");
    const float nanBox[3] = {bad, 0, 0};
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, INFINITY};
    EXPECT_FALSE(construction.setInitialArea(low, high, kIdentityPose, 0.00005f));
    EXPECT_FALSE(construction.setInitialArea(low, high, kIdentityPose, -0.00009f));
    EXPECT_FALSE(construction.setInitialArea(low, high, kIdentityPose, bad));
    EXPECT_FALSE(construction.setInitialArea(nanBox, high, kIdentityPose, 1000.0f));
    EXPECT_FALSE(construction.setInitialArea(low, high, pose, 1000.0f));
    EXPECT_EQ(construction.initialAreaPending, 0);
    ASSERT_TRUE(construction.setInitialArea(low, high, kIdentityPose, 1000.0f));
    EXPECT_FLOAT_EQ(construction.clusterRadius, 50.0f);
    construction.updateWithoutMap();
    EXPECT_FLOAT_EQ(construction.clusterRadius, 0.05f);
    EXPECT_FLOAT_EQ(construction.propHeight, 0.02f);
    EXPECT_FLOAT_EQ(construction.spreadLimit, 4e-6f);
    EXPECT_FLOAT_EQ(construction.grid.cellSize, 0.02f);
    EXPECT_FLOAT_EQ(construction.grid.cellsPerUnit, 50.0f);
    EXPECT_FLOAT_EQ(construction.occluderBox[5], 0.05f);
    // Cells 5..15 by 10..20, one more low, a margin of 2 (the box stands above the ground).
    const int32_t initial[4] = {4, 9, 15, 20}, margin[4] = {2, 7, 17, 22};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(construction.map.initialCells[i], initial[i]);
        EXPECT_EQ(construction.map.initialCellsWithMargin[i], margin[i]);
    }
    EXPECT_TRUE(construction.map.isTerrain(3, 8));
    EXPECT_FALSE(construction.map.isTerrain(16, 10));
}

// A snapshot not newer than the last ends the pass after the parameters,
// any reset and a pending initial area, before any keyframe is looked at,
// even when its keyframes changed.
TEST(TerrainConstruction, ASnapshotOfTheSameRevisionIsNotRead)
{
    ConstructionFixture f;
    const TrueMapContents one = Row(1), two = Row(2);
    PinnedTrueMap first(one, "SmartTerrainBuilder"), second(two, "SmartTerrainBuilder");
    ASSERT_EQ(first.snapshot()->revision, second.snapshot()->revision);
    f.construction->update(*first.snapshot());
    EXPECT_EQ(f.construction->processedKeyframes, 1u);
    EXPECT_EQ(f.construction->newestSeenStamp, 1000000000);
    const float low[3] = {0.2f, 0, 0}, high[3] = {0.3f, 0.1f, 0};
    ASSERT_TRUE(f.construction->setInitialArea(low, high, kIdentityPose, 1000.0f));
    f.parameters.navMeshPadding = 10.0f;
    EXPECT_FALSE(f.construction->update(*second.snapshot()));
    EXPECT_EQ(f.construction->initialAreaPending, 0);
    EXPECT_FLOAT_EQ(f.construction->occluderBox[0], 0.2f);
    EXPECT_FLOAT_EQ(f.construction->navMeshPadding, 10.0f);
    EXPECT_EQ(f.construction->newestSeenStamp, 1000000000);
    EXPECT_EQ(f.construction->processedKeyframes, 1u);
}

// With N = 3 each of three passes projects its one new keyframe and only
// the third runs the construction step (the frontier appears). One pass
// over five new sharp keyframes projects three: the first two and the
// newest, which replaced the last candidate each time.
TEST(TerrainConstruction, TheWarmUpProjectsNKeyframesBeforeTheFirstStep)
{
    ConstructionFixture f(3);
    const TrueMapContents row = Row(5);
    PinnedTrueMap pinned(row, "SmartTerrainBuilder", 1);
    for (uint64_t pass = 1; pass <= 3; ++pass)
    {
        f.construction->update(*pinned.snapshot());
        EXPECT_EQ(f.construction->processedKeyframes, pass);
        EXPECT_EQ(f.construction->map.frontierCells.empty(), pass < 3) << pass;
        ASSERT_TRUE(pinned.advance(row, pass + 1));
    }

    ConstructionFixture g(3);
    PinnedTrueMap all(row, "SmartTerrainBuilder");
    g.construction->update(*all.snapshot());
    EXPECT_EQ(g.construction->processedKeyframes, 3u);
    EXPECT_EQ(g.construction->newestProcessedStamp, 5000000000);
    EXPECT_FALSE(g.construction->map.frontierCells.empty());
    const double halfView = 0.24;  // a view 0.3 high sees 0.48 across
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(g.observedCells(0.6 * k - halfView, 0.6 * k + halfView) != 0, k != 2 && k != 3) << k;
    // Nothing newer in the next snapshot: nothing projected, no step.
    ASSERT_TRUE(all.advance(row, 5));
    EXPECT_FALSE(g.construction->update(*all.snapshot()));
    EXPECT_EQ(g.construction->processedKeyframes, 3u);
}

// Sharpness: level-0 corners over level-1 ones. A pyramid of two levels, or
// whose level 1 has no corner, is 0, and such keyframes are never projected.
TEST(TerrainConstruction, BlurredAndShallowKeyframesAreNeverProjected)
{
    SnapshotKeyframe keyframe;
    keyframe.pyramid = GreyPyramid(160, 120, 4, true);
    EXPECT_GT(TerrainConstruction::keyframeSharpness(keyframe), 1.1f);
    keyframe.pyramid = GreyPyramid(160, 120, 2, true);
    EXPECT_EQ(TerrainConstruction::keyframeSharpness(keyframe), 0.0f);
    keyframe.pyramid = GreyPyramid(160, 120, 4, false);
    EXPECT_EQ(TerrainConstruction::keyframeSharpness(keyframe), 0.0f);
    keyframe.pyramid.reset();
    EXPECT_EQ(TerrainConstruction::keyframeSharpness(keyframe), 0.0f);

    for (const TrueMapContents& contents : {Row(2, true, 2), Row(2, false, 4)})
    {
        ConstructionFixture f;
        PinnedTrueMap pinned(contents, "SmartTerrainBuilder");
        EXPECT_FALSE(f.construction->update(*pinned.snapshot()));
        EXPECT_EQ(f.construction->processedKeyframes, 0u);
        EXPECT_EQ(f.construction->newestSeenStamp, 2000000000);
        EXPECT_EQ(f.construction->newestProcessedStamp, 0);
    }
}

// The map's scale going from 1 to 2 halves the box, the plane's
// translation, the lengths and the cell size and quarters the spread
// limit; the grid's cells stay where they are.
TEST(TerrainConstruction, AMapScaleChangeRescalesWhatItHolds)
{
    TerrainParameters parameters;
    parameters.spreadLimit = 16.0f;
    parameters.maximumArea[2] = 100.0f;
    TerrainConstruction construction(&parameters);
    const float low[3] = {-20, -20, 0}, high[3] = {20, 20, 10};
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 6, 8};
    ASSERT_TRUE(construction.setInitialArea(low, high, pose, 1.0f));
    const TrueMapContents row = Row(1);
    PinnedTrueMap pinned(row, "SmartTerrainBuilder");
    construction.update(*pinned.snapshot());
    const GridGeometry before = construction.grid;
    ASSERT_TRUE(pinned.rescale(2.0f));
    construction.update(*pinned.snapshot());
    EXPECT_FLOAT_EQ(construction.mapScale, 2.0f);
    EXPECT_FLOAT_EQ(construction.occluderBox[0], -10.0f);
    EXPECT_FLOAT_EQ(construction.occluderBox[5], 5.0f);
    EXPECT_FLOAT_EQ(construction.planePose[9], 2.0f);
    EXPECT_FLOAT_EQ(construction.planePose[11], 4.0f);
    EXPECT_FLOAT_EQ(construction.planePose[0], 1.0f);
    EXPECT_FLOAT_EQ(construction.clusterRadius, 25.0f);
    EXPECT_FLOAT_EQ(construction.propHeight, 10.0f);
    EXPECT_FLOAT_EQ(construction.spreadLimit, 4.0f);
    EXPECT_FLOAT_EQ(construction.grid.cellSize, 10.0f);
    EXPECT_FLOAT_EQ(construction.grid.cellsPerUnit, 0.1f);
    EXPECT_FLOAT_EQ(construction.maximumArea[2], 50.0f);  // the block's area over the map scale
    EXPECT_EQ(construction.grid.originX, before.originX);
    EXPECT_EQ(construction.grid.width, before.width);
    // A reset brings everything back to map scale 1 at the next pass.
    construction.requestReset();
    construction.updateWithoutMap();
    EXPECT_FLOAT_EQ(construction.mapScale, 1.0f);
    EXPECT_FLOAT_EQ(construction.occluderBox[0], -20.0f);
    EXPECT_FLOAT_EQ(construction.grid.cellSize, 20.0f);
    EXPECT_FLOAT_EQ(construction.clusterRadius, 50.0f);
}

// A reset request empties the meshes at once and the construction at the
// next pass: the same snapshot is read again, the grid starts from the
// initial area, but keyframes handled before the reset are not projected
// again.
TEST(TerrainConstruction, AResetTakesEffectAtTheNextPass)
{
    ConstructionFixture f;
    const TrueMapContents row = Row(2);
    PinnedTrueMap pinned(row, "SmartTerrainBuilder");
    f.construction->update(*pinned.snapshot());
    EXPECT_EQ(f.construction->processedKeyframes, 1u);
    MeshChannels triangle;
    triangle.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    triangle.indices = {0, 1, 2};
    f.construction->surfaceMesh->publish(triangle);
    ASSERT_EQ(f.construction->surfaceMesh->vertexCount(), 3u);
    f.construction->requestReset();
    EXPECT_EQ(f.construction->surfaceMesh->vertexCount(), 0u);
    EXPECT_EQ(f.construction->resetRequested, 1);
    EXPECT_NE(f.construction->lastRevision, 0u);
    EXPECT_FALSE(f.construction->map.cellObservations.empty());
    f.construction->update(*pinned.snapshot());
    EXPECT_EQ(f.construction->resetRequested, 0);
    EXPECT_EQ(f.construction->lastRevision, static_cast<uint32_t>(pinned.snapshot()->revision));
    EXPECT_EQ(f.construction->processedKeyframes, 0u);
    EXPECT_EQ(f.construction->newestProcessedStamp, 2000000000);
    uint64_t observed = 0;
    for (const CellObservationList& list : f.construction->map.cellObservations)
        observed += !list.empty();
    EXPECT_EQ(observed, 0u);
    EXPECT_TRUE(f.construction->map.isTerrain(0, 0));
}

// The pass without a snapshot grows the region from what the map holds;
// the surface mesh stage answers it with a surface mesh.
TEST(TerrainConstruction, ThePassWithoutAMapGrowsFromTheRing)
{
    ConstructionFixture f;
    EXPECT_TRUE(f.construction->updateWithoutMap());
    EXPECT_FALSE(f.construction->map.frontierCells.empty());
    EXPECT_GT(f.construction->surfaceMesh->vertexCount(), 2u);
    EXPECT_EQ(f.construction->navigationMesh->revision(), 0u);
}

// ---- footprints

struct FootprintFixture
{
    FootprintFixture()
    {
        const float low[3] = {5.0f, 5.0f, 0}, high[3] = {5.1f, 5.1f, 0};  // far from what is seen
        EXPECT_TRUE(construction.setInitialArea(low, high, kIdentityPose, 1000.0f));
        construction.updateWithoutMap();
        construction.grid.width = construction.grid.height = construction.grid.originX = construction.grid.originY = 0;
        construction.map.cellFlags.clear();
        construction.map.cellObservations.clear();
    }
    // The footprint of a 640 x 480 camera (f = 500) at centre looking at target.
    bool footprint(const double centre[3], const double target[3], int32_t width = 640, int32_t height = 480)
    {
        float pose[12];
        LookAtPose(centre, target, pose);
        PlaneToCameraTransform(pose, pose + 9, kIdentityPose, transform);
        const float inverse[9] = {1 / 500.0f, 0, -320 / 500.0f, 0, 1 / 500.0f, -240 / 500.0f, 0, 0, 1};
        return construction.computeFootprint(width, height, inverse, transform, cells, low, high);
    }
    bool listed(int32_t x, int32_t y) const
    {
        for (const GridCell& c : cells)
            if (c.x == x && c.y == y)
                return true;
        return false;
    }

    TerrainParameters parameters;
    TerrainConstruction construction{&parameters};
    float transform[12];
    KitAlignedVector<GridCell> cells;
    GridCell low{0, 0}, high{0, 0};
};

// Straight down from 1 m: every one of the 15 x 11 tiles of a 640 x 480
// image passes (0.08 m a tile, 1.28 m an image width, under 3.2), and every
// cell of their rectangle is listed; an image 40 pixels high has no tile.
TEST(KeyframeFootprint, TilesOfFortyPixelsLeaveTheLastStrip)
{
    FootprintFixture f;
    const double centre[3] = {0, 0, 1}, target[3] = {0, 0, 0};
    ASSERT_TRUE(f.footprint(centre, target));
    EXPECT_TRUE(f.low == (GridCell{0, 0}));
    EXPECT_TRUE(f.high == (GridCell{600, 440}));
    // Ground x from -0.64 to 0.56 and y from 0.48 to -0.4: cells -32..28 by -20..24.
    EXPECT_EQ(f.construction.grid.originX, -32);
    EXPECT_EQ(f.construction.grid.width, 61);
    EXPECT_EQ(f.construction.grid.originY, -20);
    EXPECT_EQ(f.construction.grid.height, 45);
    EXPECT_EQ(f.cells.size(), 61u * 45u);
    EXPECT_FALSE(f.footprint(centre, target, 640, 40));
    EXPECT_TRUE(f.cells.empty());
    ASSERT_TRUE(f.footprint(centre, target, 640, 41));
    EXPECT_TRUE(f.high == (GridCell{600, 40}));
}

// Towards the horizon the far tiles stretch past 3200 units an image width
// and are rejected; tiles whose corner rays meet the ground behind the
// camera or never meet it are rejected too, and no cell behind the camera
// is listed. A camera looking up sees no ground at all.
TEST(KeyframeFootprint, FarTilesAndRaysThatMissTheGroundAreRejected)
{
    FootprintFixture f;
    // 22 degrees below the horizon: the image's top rows look above it.
    const double centre[3] = {0, 0, 1.2}, forward[3] = {0, 3, 1.2 - 3 * std::tan(22 * M_PI / 180)};
    ASSERT_TRUE(f.footprint(centre, forward));
    EXPECT_GT(f.low.y, 200);  // the upper half sees the sky or far ground
    EXPECT_EQ(f.high.y, 480 - 40);
    for (const GridCell& c : f.cells)
        EXPECT_GT(c.y * f.construction.grid.cellSize, 0.0f);  // all in front: y > 0
    // Looking up, every ray meets the ground behind the camera (close
    // behind it for the steep ones): no tile, no cell, no growth.
    FootprintFixture g;
    const double up[3] = {0, 1, 3};
    EXPECT_FALSE(g.footprint(centre, up));
    EXPECT_TRUE(g.cells.empty());
    EXPECT_EQ(g.construction.grid.cellCount(), 0u);
}

// A box of no height and no size casts no shadow; a tall box hides the
// cells behind it.
TEST(KeyframeFootprint, TheOccluderHidesOnlyWhatLiesBehindIt)
{
    FootprintFixture f;
    // Straight down from 1 above (0, -0.3): the ground from y -0.7 to 0.18.
    const double centre[3] = {0, -0.3, 1.0}, target[3] = {0, -0.3, 0};
    std::fill(f.construction.occluderBox, f.construction.occluderBox + 6, 0.0f);
    ASSERT_TRUE(f.footprint(centre, target));
    EXPECT_EQ(f.cells.size(), f.construction.grid.cellCount());
    // A box 0.3 high about the origin hides the ground behind its far side
    // (y 0.1 to 0.27 seen from the camera's side), not what is in front of
    // it or beside.
    const float box[6] = {-0.1f, -0.1f, 0, 0.1f, 0.1f, 0.3f};
    std::copy(box, box + 6, f.construction.occluderBox);
    ASSERT_TRUE(f.footprint(centre, target));
    EXPECT_LT(f.cells.size(), f.construction.grid.cellCount());
    EXPECT_FALSE(f.listed(0, 8));
    EXPECT_TRUE(f.listed(0, -10));
    EXPECT_TRUE(f.listed(10, 8));
    EXPECT_TRUE(f.listed(0, 2));  // under the box: its shadow is behind it
}

// Terrain cells are left out but those of the initial area's margin ring.
TEST(KeyframeFootprint, TerrainCellsAreListedOnlyInTheMarginRing)
{
    FootprintFixture f;
    f.construction.map.setInitialArea(GridCell{-2, -2}, GridCell{2, 2}, 2);
    GridCell low{-10, -10}, high{10, 10};
    ASSERT_TRUE(f.construction.map.growGrid(low, high));
    for (GridCell c : {GridCell{5, 0}, GridCell{0, 0}, GridCell{-4, -4}, GridCell{-3, 1}})
        f.construction.map.cellFlags[f.construction.grid.indexOf(c.x, c.y)] = 1;
    const double centre[3] = {0, 0, 1}, target[3] = {0, 0, 0};
    ASSERT_TRUE(f.footprint(centre, target));
    EXPECT_TRUE(f.listed(-4, -4));  // ring, terrain
    EXPECT_TRUE(f.listed(-3, 1));   // ring (the low side, flagged by the area), terrain
    EXPECT_FALSE(f.listed(0, 0));   // initial rectangle
    EXPECT_FALSE(f.listed(5, 0));   // beyond the margin
    EXPECT_TRUE(f.listed(6, 0));
}

// A grid that cannot grow (200 x 200 cells elsewhere) keeps the footprint
// to its cells; far ground points (a camera skimming the ground with a unit
// scale that lets the far tiles pass) clamp to +-2^20 cells on the way.
TEST(KeyframeFootprint, AFullGridKeepsTheFootprintToItsCells)
{
    FootprintFixture f;
    GridCell low{0, -199}, high{199, 0};
    ASSERT_TRUE(f.construction.map.growGrid(low, high));
    const double centre[3] = {0, 0, 1}, target[3] = {0, 0, 0};
    ASSERT_TRUE(f.footprint(centre, target));
    EXPECT_EQ(f.construction.grid.cellCount(), 40000u);
    EXPECT_EQ(f.cells.size(), 29u * 21u);  // x 0..28, y -20..0
    for (const GridCell& c : f.cells)
        EXPECT_TRUE(f.construction.grid.contains(c.x, c.y));
    f.construction.unitScale = 0.0001f;
    const double skim[3] = {0, 1000, 0.9995};
    EXPECT_TRUE(f.footprint(centre, skim));
    EXPECT_EQ(f.construction.grid.cellCount(), 40000u);
}
}
