#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/CameraPoseModel.h"
#include "Tracking/NaturalFeatureTracker/TargetRecords.h"

using namespace VRIX;
using namespace VRIX::NaturalFeatures;

namespace
{
// Normals of the four orientation classes 0-3.
constexpr float kClassNormals[4][2] = {{0.6f, -0.8f}, {1.0f, 0.0f}, {0.8f, 0.6f}, {0.6f, 0.8f}};

// A target whose edgels sit at chosen cells of the 21 x 21 grid (one unit a
// cell, the grid centred on the origin, y up), seen head-on by a 160 x 120
// camera from 30 units on its +z side: every cell projects inside the image.
struct SelectionScene
{
    EdgelSet set{KitString("t"), 21, 21};
    EdgelSearchState model;
    CameraPoseModel projector;
    float size[2] = {160, 120};

    SelectionScene()
    {
        const float none[8] = {};
        projector.calibration().setParameters(Vec2{160, 120}, Vec2{100, 100}, Vec2{80, 60}, none);
        const float pose[12] = {1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 30};
        projector.setPose(pose);
    }

    // classes: the orientation classes of the edgels of each cell; the
    // corner cells always hold an edgel so the grid spans the target.
    void build(const std::vector<std::pair<uint32_t, uint32_t>>& cells, const std::vector<uint32_t>& classes = {1},
               float z = 0.0f)
    {
        TargetEdgelList edgels;
        auto add = [&](uint32_t row, uint32_t column, uint32_t k) {
            TargetEdgel e{};
            e.u = static_cast<float>(column) + 0.5f;
            e.v = static_cast<float>(row) + 0.5f;
            e.P[0] = e.u - 10.5f;
            e.P[1] = 10.5f - e.v;
            e.P[2] = z;
            e.Q[0] = e.P[0] + 0.5f;
            e.Q[1] = e.P[1];
            e.Q[2] = z;
            e.normal[0] = kClassNormals[k][0];
            e.normal[1] = kClassNormals[k][1];
            e.normal[2] = z == 0.0f ? 0.0f : 1.0f;
            edgels.pushBack(e);
        };
        std::set<std::pair<uint32_t, uint32_t>> all(cells.begin(), cells.end());
        all.insert({0, 0});
        all.insert({20, 20});
        for (const auto& [row, column] : all)
            for (uint32_t k : classes)
                add(row, column, k);
        set.setEdgels(edgels);
        const EdgelSet* parts[1] = {&set};
        model.indexEdgels(parts, 1);
    }

    static std::vector<std::pair<uint32_t, uint32_t>> fullGrid()
    {
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (uint32_t r = 0; r < 21; ++r)
            for (uint32_t c = 0; c < 21; ++c)
                cells.push_back({r, c});
        return cells;
    }

    EdgelSelector& selector() { return model.selector; }
};

std::vector<uint64_t> Listed(const KitVector<uint64_t>& list)
{
    return std::vector<uint64_t>(list.begin(), list.end());
}
}

TEST(EdgelSelection, AStableViewKeepsTheSelectionForSevenUpdatesThenRebuilds)
{
    // Probe cells 0, 21, 440 and 419 in view on a planar target: every cell
    // is active, the empty ones too.
    auto cells = SelectionScene::fullGrid();
    cells.erase(std::remove(cells.begin(), cells.end(), std::pair<uint32_t, uint32_t>{10, 10}), cells.end());
    SelectionScene scene;
    scene.build(cells);
    EdgelSelector& selector = scene.selector();
    ASSERT_TRUE(selector.probeCellsInView(scene.projector, 160, 120));
    EXPECT_TRUE(selector.update(scene.projector, scene.size, 128));
    EXPECT_EQ(selector.lastActiveCount, 441u);
    EXPECT_EQ(selector.nonPlanar, 0);
    const std::vector<uint64_t> first = Listed(selector.selection);
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_FALSE(selector.update(scene.projector, scene.size, 128)) << i;
        EXPECT_EQ(Listed(selector.selection), first);
    }
    EXPECT_EQ(selector.keptUpdates, 7u);
    EXPECT_TRUE(selector.update(scene.projector, scene.size, 128));
    EXPECT_EQ(selector.keptUpdates, 0u);
    EXPECT_FALSE(selector.update(scene.projector, scene.size, 128));
    EXPECT_EQ(selector.keptUpdates, 1u);
    // A reset forces the next update to rebuild.
    selector.reset();
    EXPECT_TRUE(selector.update(scene.projector, scene.size, 128));
}

TEST(EdgelSelection, KeepRequiresMoreThan44ActiveCellsAndACountWithinThree)
{
    // Cell 21 stays empty, so the probe fails and only filled cells in view
    // are active: the corner cells plus the first n - 2 others in order.
    struct Case
    {
        uint32_t active;
        uint64_t last;
        uint8_t force;
        uint64_t kept;
        bool rebuilt;
    } cases[] = {
        {45, 45, 0, 0, false}, {44, 44, 0, 0, true},  {50, 47, 0, 0, false}, {50, 46, 0, 0, true},
        {50, 53, 0, 0, false}, {50, 54, 0, 0, true},  {50, 50, 1, 0, true},  {50, 50, 0, 6, false},
        {50, 50, 0, 7, true},
    };
    for (const Case& c : cases)
    {
        std::vector<std::pair<uint32_t, uint32_t>> cells;
        for (uint32_t i = 1; cells.size() + 2 < c.active; ++i)
            if (i != 21 && i != 440)
                cells.push_back({i / 21, i % 21});
        SelectionScene scene;
        scene.build(cells);
        EdgelSelector& selector = scene.selector();
        selector.lastActiveCount = c.last;
        selector.force = c.force;
        selector.keptUpdates = c.kept;
        EXPECT_EQ(selector.update(scene.projector, scene.size, 128), c.rebuilt) << c.active << " " << c.last;
        EXPECT_EQ(selector.lastActiveCount, c.active);
        // The counter goes back to 0 only once it reached seven.
        EXPECT_EQ(selector.keptUpdates, c.kept == 7 ? 0u : c.rebuilt ? c.kept : c.kept + 1) << c.active;
    }
}

TEST(EdgelSelection, CurvedTargetsDropBackFacingCellsUnlessAnEdgelLiesOnZZero)
{
    // Every edgel off z = 0 with its normal along +z (towards the camera),
    // except the cells of row 3, whose normals point away.
    for (bool onPlane : {false, true})
    {
        SelectionScene scene;
        scene.build(SelectionScene::fullGrid(), {1}, 1.0f);
        for (uint64_t i = 0; i < scene.set.working.size(); ++i)
        {
            TargetEdgel& e = scene.set.working[i];
            if (e.v == 3.5f)
                e.normal[2] = -1.0f;
            // The first edgel of cell 5 on the plane makes the target planar.
            if (onPlane && e.v == 0.5f && e.u == 5.5f)
                e.P[2] = 0.0f;
        }
        EdgelSelector& selector = scene.selector();
        selector.update(scene.projector, scene.size, 128);
        EXPECT_EQ(selector.nonPlanar, onPlane ? 0 : 1);
        EXPECT_EQ(selector.lastActiveCount, onPlane ? 441u : 420u);
        if (!onPlane)
        {
            for (uint64_t s : selector.selection)
                EXPECT_NE(scene.set.working[s].v, 3.5f);
        }
    }
}

TEST(EdgelSelection, OutlineCellsOfABlockAndOfAViewAcrossTheSeam)
{
    SelectionScene scene;
    scene.build({});
    EdgelSelector& selector = scene.selector();
    auto activate = [&](const std::vector<std::pair<uint32_t, uint32_t>>& cells) {
        std::fill(selector.active, selector.active + EdgelSelector::kCells, uint8_t{0});
        for (const auto& [r, c] : cells)
            selector.active[r * 21 + c] = 1;
    };
    // A 3 x 3 block: its ring is the outline, its centre the interior; rows
    // and columns without active cells add nothing.
    std::vector<std::pair<uint32_t, uint32_t>> block;
    for (uint32_t r = 5; r <= 7; ++r)
        for (uint32_t c = 5; c <= 7; ++c)
            block.push_back({r, c});
    selector.nonPlanar = 0;
    activate(block);
    selector.splitOutline();
    EXPECT_EQ(Listed(selector.outlineCells), (std::vector<uint64_t>{110, 111, 112, 131, 133, 152, 153, 154}));
    EXPECT_EQ(Listed(selector.interiorCells), (std::vector<uint64_t>{132}));
    EXPECT_EQ(selector.active[111], 0);
    EXPECT_EQ(selector.active[132], 1);

    // Columns 0-2 and 18-20 of rows 0-6 on a curved target: seven rows with
    // column 0 active on consecutive rows wrap around the seam, so the rows
    // are scanned out from column 10 and the inner edges (2 and 18) are the
    // outline; the columns' ends still are.
    std::vector<std::pair<uint32_t, uint32_t>> seam;
    for (uint32_t r = 0; r <= 6; ++r)
        for (uint32_t c : {0u, 1u, 2u, 18u, 19u, 20u})
            seam.push_back({r, c});
    for (uint8_t curved : {uint8_t{1}, uint8_t{0}})
    {
        selector.nonPlanar = curved;
        activate(seam);
        selector.splitOutline();
        std::set<uint64_t> outline;
        for (uint32_t c : {0u, 1u, 2u, 18u, 19u, 20u})
        {
            outline.insert(c);
            outline.insert(6 * 21 + c);
        }
        for (uint32_t r = 1; r <= 5; ++r)
            for (uint32_t c : curved != 0 ? std::vector<uint32_t>{2, 18} : std::vector<uint32_t>{0, 20})
                outline.insert(r * 21 + c);
        EXPECT_EQ(Listed(selector.outlineCells), std::vector<uint64_t>(outline.begin(), outline.end())) << int(curved);
        EXPECT_EQ(selector.interiorCells.size(), 20u) << int(curved);
    }
}

TEST(EdgelSelection, PicksOneEdgelPerClassAndMergesWithStrides)
{
    // Each cell holds classes 1, 1, 2, 3, 0: four picks a cell, the second
    // class-1 edgel never. 80 outline and 361 interior cells.
    struct Case
    {
        uint64_t maxSelected;
        uint64_t selected;
    } cases[] = {
        // 320 outline picks (80 <= 128), interior every 5th cell (361 / 64):
        // 73 cells, 292 picks; merged with strides 5 and 4: 64 + 73.
        {128, 137},
        // half = 1: every second outline cell and the interior stride is
        // the interior count itself: one pick of each.
        {2, 2},
    };
    for (const Case& c : cases)
    {
        SelectionScene scene;
        scene.build(SelectionScene::fullGrid(), {1, 1, 2, 3, 0});
        EdgelSelector& selector = scene.selector();
        ASSERT_TRUE(selector.update(scene.projector, scene.size, c.maxSelected));
        EXPECT_EQ(selector.outlineCells.size(), 80u);
        EXPECT_EQ(selector.interiorCells.size(), 361u);
        EXPECT_EQ(selector.selection.size(), c.selected) << c.maxSelected;
        EXPECT_EQ(selector.pickedOutline.size(), c.maxSelected == 2 ? 160u : 320u);
        EXPECT_EQ(selector.pickedInterior.size(), c.maxSelected == 2 ? 4u : 292u);
        for (uint64_t s : selector.pickedOutline)
            EXPECT_NE(s % 5, 1u) << "the second class-1 edgel of a cell";
        for (uint64_t s : selector.selection)
            EXPECT_EQ(selector.record(s)->state, 2u);
        EXPECT_EQ(selector.selectedParts.size(), selector.selection.size());
    }
}

TEST(EdgelSelection, LevelCandidatesStartWithLastFramesFinds)
{
    SelectionScene scene;
    scene.build({});
    EdgelSelector& selector = scene.selector();
    selector.selection.clear();
    for (uint64_t i = 0; i < 100; ++i)
        selector.selection.pushBack(i);
    // Nothing found last frame: a strided share, no swap.
    EXPECT_EQ(Listed(selector.levelCandidates(1, 10)),
              (std::vector<uint64_t>{0, 11, 22, 33, 44, 55, 66, 77, 88, 99}));
    // More previous finds than room: only they, sorted.
    selector.previousFound[1].clear();
    for (uint64_t i : {9, 3, 7, 1})
        selector.previousFound[1].pushBack(i);
    EXPECT_EQ(Listed(selector.levelCandidates(1, 3)), (std::vector<uint64_t>{1, 3, 7}));
    // Both: the finds (not repeated from the selection), the selection at
    // stride 100 / 4 + 1 = 26, then one swap of a find with a newcomer.
    selector.previousFound[1].clear();
    for (uint64_t i : {52, 5})
        selector.previousFound[1].pushBack(i);
    selector.found[1].pushBack(3);
    VRIX::SeedRandom(3);
    const std::vector<uint64_t> got = Listed(selector.levelCandidates(1, 6));
    std::vector<uint64_t> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint64_t>{0, 1, 5, 26, 52, 78}));
    EXPECT_EQ(got[1], 52u);
    EXPECT_TRUE(got[0] == 0 || got[0] == 26 || got[0] == 78 || got[0] == 1) << got[0];
    EXPECT_TRUE(selector.found[1].empty());
}

TEST(EdgelSelection, PartOfWalksThePartSizes)
{
    EdgelSelector selector;
    EXPECT_EQ(selector.partOf(4), 0);
    selector.parts.pushBack({3, 0});
    selector.parts.pushBack({0, 0});
    selector.parts.pushBack({2, 0});
    const std::pair<int64_t, int32_t> cases[] = {{0, 0}, {2, 0}, {3, 2}, {4, 2}, {5, 3}, {-1, 0}};
    for (const auto& [edgel, part] : cases)
        EXPECT_EQ(selector.partOf(edgel), part) << edgel;
}
