// The walkable region: cells join it one at a time from its frontier when
// their observations vote for the surface and the labels between them and
// an accepted neighbour look like one continuous surface; the cells where
// the spreading stopped become the next frontier.
#include <algorithm>

#include "Tracking/Image/Core/LineGeometry.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace VRIX
{
namespace
{
// The label at a pixel; 0 (not surface) outside the image.
uint8_t LabelAt(const ImageBuffer& labels, int64_t u, int64_t v)
{
    // The range check must come before the row read. The coordinates are 64-bit so that a caller's
    // u + 1 or v - 1 cannot overflow at the ends of the 32-bit range.
    if (u < 0 || v < 0 || u >= labels.width() || v >= labels.height())
        return 0;
    return labels.row(static_cast<int32_t>(v))[u];
}

// A line pixel passes when it and its four diagonal neighbours are surface.
bool SeamPixelPasses(const ImageBuffer& labels, int32_t u, int32_t v)
{
    constexpr uint8_t kSurface = SurfaceColourModel::kSurface;
    // A pixel on the image's outermost rows or columns never passes, since at least one of its
    // diagonals lies outside and reads as 0.
    return LabelAt(labels, u, v) == kSurface && LabelAt(labels, int64_t(u) + 1, int64_t(v) + 1) == kSurface &&
           LabelAt(labels, int64_t(u) - 1, int64_t(v) + 1) == kSurface &&
           LabelAt(labels, int64_t(u) + 1, int64_t(v) - 1) == kSurface &&
           LabelAt(labels, int64_t(u) - 1, int64_t(v) - 1) == kSurface;
}

void CountRejection(CellObservationList& list)
{
    // The count saturates at 65535. Wrapping to 0 would erase the evidence against the cell and
    // lower the votes it needs in testCell.
    if (list.rejections != UINT16_MAX)
        ++list.rejections;
}
}

// Decides whether a cell joins the region, and sets its flag when it does. The call changes state
// even when it returns false: votes are marked as judged and rejections counted, so callers run
// their cheaper checks first.
bool TerrainMap::testCell(int32_t x, int32_t y)
{
    if (!grid->contains(x, y) || grid->onBorder(x, y))
        return false;
    const uint64_t index = grid->indexOf(x, y);
    if (index >= cellFlags.size() || index >= cellObservations.size())
        return false;
    // An accepted cell stays accepted without new votes, so growRegion can spread on through it.
    if (cellFlags[index] != 0)
        return true;
    CellObservationList& list = cellObservations[index];
    if (list.empty())
        return false;
    const int64_t width = labels.width(), height = labels.height();
    // A cell is looked at as a block of 8 x 8 pixels, with px + 7 its last column. In an image 640
    // wide the largest px that fits is 632, as 639 < 640.
    auto blockFits = [&](int64_t px, int64_t py) { return px >= 0 && py >= 0 && px + 7 < width && py + 7 < height; };
    const int64_t px = cellPixelOriginX + static_cast<int64_t>(x) * pixelsPerCell;
    const int64_t py = cellPixelOriginY + static_cast<int64_t>(y) * pixelsPerCell;
    // Requiring the coverage image to be at least as large as the labels keeps the four corner
    // reads below inside it. Failures up to here count no rejection: the cell just could not be
    // judged.
    if (!blockFits(px, py) || groundCoverage.width() < width || groundCoverage.height() < height)
        return false;
    const int32_t bx = static_cast<int32_t>(px), by = static_cast<int32_t>(py);
    if (groundCoverage.row(by)[bx] == 0 || groundCoverage.row(by + 7)[bx] == 0 ||
        groundCoverage.row(by + 7)[bx + 7] == 0 || groundCoverage.row(by)[bx + 7] == 0)
        return false;

    // Clean seams to neighbours already accepted.
    int32_t seams = 0;
    KitVector<LinePoint> line;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
        {
            const int64_t nx = static_cast<int64_t>(x) + dx, ny = static_cast<int64_t>(y) + dy;
            if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX ||
                !isTerrain(static_cast<int32_t>(nx), static_cast<int32_t>(ny)))
                continue;
            const int64_t qx = cellPixelOriginX + nx * pixelsPerCell, qy = cellPixelOriginY + ny * pixelsPerCell;
            // One accepted neighbour whose block leaves the image fails the whole cell, again
            // without a rejection, whatever seams were found before it.
            if (!blockFits(qx, qy))
                return false;
            // The seam runs between the first pixels of the two blocks, and a single failing pixel
            // on it spoils it.
            RasterizeLine(bx, by, static_cast<int32_t>(qx), static_cast<int32_t>(qy), line);
            bool clean = true;
            for (const LinePoint& p : line)
                if (!SeamPixelPasses(labels, p.x, p.y))
                {
                    clean = false;
                    break;
                }
            seams += clean ? 1 : 0;
        }
    // Here the cell was visible but joined no accepted neighbour cleanly, which counts against it
    // and raises the votes it needs later.
    if (seams == 0)
    {
        CountRejection(list);
        return false;
    }

    // The votes, oldest first.
    int64_t agreeing = 0;
    bool accepted = false;
    list.forEach([&](CellObservation& observation) {
        // Each observation is judged once. An accepted mark lets it count again in later calls
        // without a new threshold test, while a failed one loses its valid mark and so adds only
        // one rejection.
        if (observation.accepted != 0)
            ++agreeing;
        else if (observation.valid != 0 && observation.surfaceProbability >= observationThreshold)
        {
            observation.accepted = 1;
            ++agreeing;
        }
        else if (observation.valid != 0)
        {
            CountRejection(list);
            observation.valid = 0;
        }
        // With three or more clean seams, rejections are ignored. With one or two, each rejection
        // demands one more vote: for a minimum of 3 and one rejection, three seams need 3 votes
        // but two seams need 4.
        if ((seams > 2 && agreeing >= minObservationCount) || agreeing >= minObservationCount + list.rejections)
        {
            accepted = true;
            return false;
        }
        return true;
    });
    if (accepted)
        cellFlags[index] = 1;
    return accepted;
}

// Appends the cells between the two rectangles, bounds included. An initial 2..4 by 2..4 inside a
// margin of 1..5 by 1..5 gives 25 - 9 = 16 seeds.
void TerrainMap::ringSeeds(KitVector<GridCell>& out) const
{
    for (int64_t y = initialCellsWithMargin[1]; y <= initialCellsWithMargin[3]; ++y)
        for (int64_t x = initialCellsWithMargin[0]; x <= initialCellsWithMargin[2]; ++x)
        {
            const bool inInitial =
                x >= initialCells[0] && y >= initialCells[1] && x <= initialCells[2] && y <= initialCells[3];
            if (!inInitial)
                out.pushBack(GridCell{static_cast<int32_t>(x), static_cast<int32_t>(y)});
        }
}

// Depth-first spread from the last frontier. Each cell is tested at most once per call, so one
// that fails before a neighbour is accepted waits in the new frontier for the next call.
void TerrainMap::growRegion()
{
    KitVector<uint8_t> visited;
    visited.resize(grid->cellCount());
    KitVector<GridCell> stack, stopped;
    if (!frontierCells.empty())
    {
        stack.reserve(frontierCells.size());
        for (const FrontierCell& cell : frontierCells)
            stack.pushBack(GridCell{cell.x, cell.y});
    }
    else if (cellMode != 0)
        ringSeeds(stack);
    while (!stack.empty())
    {
        const GridCell cell = stack.back();
        stack.truncate(stack.size() - 1);
        if (!grid->contains(cell.x, cell.y))
            continue;
        const uint64_t index = grid->indexOf(cell.x, cell.y);
        // Cells are marked when popped, not when pushed, so the same cell can be on the stack
        // several times; the repeats are dropped here.
        if (index >= visited.size() || visited[index] != 0)
            continue;
        visited[index] = 1;
        if (!testCell(cell.x, cell.y))
        {
            stopped.pushBack(cell);
            continue;
        }
        for (const GridCell& n : neighbours8)
        {
            const int64_t nx = static_cast<int64_t>(cell.x) + n.x, ny = static_cast<int64_t>(cell.y) + n.y;
            if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX)
                continue;
            const int32_t x = static_cast<int32_t>(nx), y = static_cast<int32_t>(ny);
            if (!grid->contains(x, y) || isTerrain(x, y) || visited[grid->indexOf(x, y)] != 0)
                continue;
            stack.pushBack(GridCell{x, y});
        }
    }
    commitCells(stopped, 0);
    changed = 0;
}

// Tests the cells inside the convex hull of the frontier and the prop footprints, reaching places
// the spread from the frontier did not. Without props it does nothing.
void TerrainMap::fillHull()
{
    if (props.empty())
        return;
    KitVector<Vec2F> points;
    for (const FrontierCell& cell : frontierCells)
        points.pushBack(Vec2F{{static_cast<float>(cell.x), static_cast<float>(cell.y)}});
    for (const TerrainProp& prop : props)
        for (const GridCell& cell : prop.footprint)
            points.pushBack(Vec2F{{static_cast<float>(cell.x), static_cast<float>(cell.y)}});
    if (points.empty())
        return;
    const KitVector<int32_t> hull = ConvexHull2D(points.data(), points.size());
    // The hull winds counter-clockwise: its inside lies left of every edge.
    Polygon2F polygon;
    polygon.counterClockwise = true;
    for (int32_t index : hull)
        polygon.points.pushBack(points[index]);
    KitVector<GridCell> candidates;
    for (int64_t y = grid->originY; y < static_cast<int64_t>(grid->originY) + grid->height; ++y)
        for (int64_t x = grid->originX; x < static_cast<int64_t>(grid->originX) + grid->width; ++x)
        {
            const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
            // Fewer than three hull points enclose no area. testCell stands last because it
            // changes votes and flags, which must not happen for cells outside the hull.
            if (polygon.points.size() <= 2 ||
                !ConvexPolygon::contains(polygon, Vec2F{{static_cast<float>(cx), static_cast<float>(cy)}}) ||
                isTerrain(cx, cy) || !testCell(cx, cy))
                continue;
            // testCell has already flagged the cell itself, so only its surroundings are gathered;
            // those already in the region are dropped by commitCells.
            for (const GridCell& n : neighbours8)
                if (grid->contains(cx + n.x, cy + n.y))
                    candidates.pushBack(GridCell{cx + n.x, cy + n.y});
        }
    commitCells(candidates, 1);
}

// Turns cells into frontier entries. Mode 0 replaces the frontier with them, any other mode
// appends them to it.
void TerrainMap::commitCells(const KitVector<GridCell>& cells, int32_t mode)
{
    const uint64_t count = grid->cellCount();
    KitVector<int64_t> owners;
    owners.resize(count);
    for (int64_t& owner : owners)
        owner = -1;
    // Maps each grid cell to its place in the current frontier, -1 for none, so the lookup below
    // needs no search.
    for (uint64_t k = 0; k < frontierCells.size(); ++k)
        if (grid->contains(frontierCells[k].x, frontierCells[k].y))
        {
            const uint64_t index = grid->indexOf(frontierCells[k].x, frontierCells[k].y);
            if (index < owners.size())
                owners[index] = static_cast<int64_t>(k);
        }
    KitVector<FrontierCell> fresh;
    for (const GridCell& cell : cells)
    {
        if (!grid->contains(cell.x, cell.y) || isTerrain(cell.x, cell.y))
            continue;
        const uint64_t index = grid->indexOf(cell.x, cell.y);
        if (index >= owners.size() || index >= cellFlags.size())
            continue;
        FrontierCell frontier;
        // A cell that stays on the frontier keeps the rest of its old record; only position and
        // owner are set anew. The old list must therefore stay intact until the swap at the end.
        if (mode == 0 && owners[index] >= 0)
            frontier = frontierCells[static_cast<uint64_t>(owners[index])];
        frontier.x = cell.x;
        frontier.y = cell.y;
        frontier.owner = 0;
        // A border cell is always listed, which also spares it the neighbour lookups that could
        // leave the grid. An inner cell is listed while at least one of its neighbours4 is not
        // terrain; once all are, it joins the region without any votes, closing the gap.
        bool listed = grid->onBorder(cell.x, cell.y);
        for (uint64_t k = 0; !listed && k < neighbours4.size(); ++k)
            listed = !isTerrain(cell.x + neighbours4[k].x, cell.y + neighbours4[k].y);
        if (listed)
            fresh.pushBack(frontier);
        else
            cellFlags[index] = 1;
    }
    if (mode == 0)
        frontierCells.swap(fresh);
    else
        for (const FrontierCell& frontier : fresh)
            frontierCells.pushBack(frontier);
}
}
