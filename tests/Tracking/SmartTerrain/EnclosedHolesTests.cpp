// The enclosed-hole search: islands of non-terrain cells that touch no
// border cell, drawn as pictures ('#' terrain, '.' not), and a grid of more
// islands than 8-bit labels could tell apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace
{
using namespace VRIX;

struct Picture
{
    GridGeometry geometry;
    TerrainMap map{&geometry};
    explicit Picture(const std::vector<std::string>& rows, int32_t originX = -3, int32_t originY = 5)
    {
        geometry.originX = originX;
        geometry.originY = originY;
        geometry.width = static_cast<int32_t>(rows[0].size());
        geometry.height = static_cast<int32_t>(rows.size());
        map.cellFlags.resize(geometry.cellCount());
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x)
                map.cellFlags[y * rows[y].size() + x] = rows[y][x] == '#' ? 1 : 0;
    }
};

// The islands as grid-relative cells, each in row order.
std::vector<std::vector<std::pair<int32_t, int32_t>>> Islands(const Picture& p, uint64_t minimum)
{
    std::vector<std::vector<std::pair<int32_t, int32_t>>> out;
    for (const auto& list : p.map.findEnclosedHoles(minimum))
    {
        out.emplace_back();
        for (const GridCell& c : list)
            out.back().emplace_back(c.x - p.geometry.originX, c.y - p.geometry.originY);
    }
    return out;
}

TEST(EnclosedHoles, IslandsThatTouchNoBorderAreFound)
{
    using Cells = std::vector<std::vector<std::pair<int32_t, int32_t>>>;
    const struct
    {
        const char* name;
        std::vector<std::string> rows;
        uint64_t minimum;
        Cells islands;
    } cases[] = {
        {"all terrain", {"####", "####", "####"}, 1, {}},
        {"open to the border", {"#####", "#..##", "#.###", "#.###"}, 1, {}},
        {"one cell", {"###", "#.#", "###"}, 1, {{{1, 1}}}},
        {"one cell, two wanted", {"###", "#.#", "###"}, 2, {}},
        {"diagonal neighbours", {"####", "#.##", "##.#", "####"}, 1, {{{1, 1}}, {{2, 2}}}},
        {"U whose arms meet below",
         {"#######", "#.#.#.#", "#.#.#.#", "#.....#", "#######"},
         1,
         {{{1, 1}, {3, 1}, {5, 1}, {1, 2}, {3, 2}, {5, 2}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}}},
        // A gap in the border row below (and in the right column) joins the
        // island to the border, though no earlier cell of the border led in.
        {"border row below", {"#####", "#..##", "##.##", "##.##"}, 1, {}},
        {"border column right", {"#####", "##..#", "###..", "#####"}, 1, {}},
        {"islands in order of their first cell", {"######", "##.#.#", "#.##.#", "######"}, 1,
         {{{2, 1}}, {{4, 1}, {4, 2}}, {{1, 2}}}},
        {"an empty grid", {""}, 1, {}},
    };
    for (const auto& c : cases)
    {
        const Picture p(c.rows);
        EXPECT_EQ(Islands(p, c.minimum), c.islands) << c.name;
    }
    // Cells are absolute.
    const Picture p({"###", "#.#", "###"});
    const auto lists = p.map.findEnclosedHoles(1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0][0].x, -2);
    EXPECT_EQ(lists[0][0].y, 6);
}

TEST(EnclosedHoles, ThousandsOfIslandsKeepTheirOwnLabels)
{
    // 200 x 200 cells: an island of one cell at every third cell (4,356 of
    // them, labels far past 255), and a strip along the border column that
    // joins the border; with 8-bit labels the 256th island took label 0 and
    // was lost, later ones merged with unrelated islands.
    std::vector<std::string> rows(200, std::string(200, '#'));
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t y = 1; y < 199; y += 3)
        for (int32_t x = 1; x < 199; x += 3)
        {
            rows[y][x] = '.';
            expected.emplace_back(x, y);
        }
    for (int32_t y = 0; y < 200; ++y)
        rows[y][0] = '.';
    const Picture p(rows, 0, 0);
    const auto islands = Islands(p, 1);
    // The islands at x = 1 are 4-connected to the strip: they join the
    // border.
    std::vector<std::pair<int32_t, int32_t>> enclosed;
    for (const auto& cell : expected)
        if (cell.first != 1)
            enclosed.push_back(cell);
    ASSERT_EQ(islands.size(), enclosed.size());
    for (size_t i = 0; i < islands.size(); ++i)
    {
        ASSERT_EQ(islands[i].size(), 1u) << i;
        EXPECT_EQ(islands[i][0], enclosed[i]) << i;
    }
}
}
