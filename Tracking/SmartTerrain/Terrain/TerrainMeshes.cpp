/*
 * Turns the ground known to a terrain map into flat triangle meshes. buildMeshes gathers border
 * cell centres, frontier outlines refreshed by traceFrontierOutline, the initial area's corners
 * and points around and towards each prop into one list in pixels, eight to a cell.
 * IntConvexHullIndices gives the hull of that list, which is dug out, simplified, converted to map
 * units by RegionOf and triangulated. The hull and the outlines hold indices into the list, so its
 * order must not change once the hull is taken. ScaleAndPublish then exchanges the finished arrays
 * into the mesh buffers under their lock.
 */
#include "Tracking/SmartTerrain/Terrain/TerrainMeshes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMReconstruction/MapMeshes/DelaunayTriangulation.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"
#include "Tracking/SmartTerrain/Terrain/PolygonTriangulation.h"
#include "Tracking/SmartTerrain/Terrain/PropBoxes.h"
#include "Tracking/SmartTerrain/Terrain/TerrainMap.h"

namespace VRIX
{
namespace
{
// Two coordinates within this limit differ by at most 2^31, so each product in the hull's cross
// product is at most 2^62 and fits an int64_t.
constexpr double kIntegerLimit = 1073741824.0;  // 2^30
// No outline edge or bridge is longer than a grid can be (40,000 cells).
constexpr int64_t kMaxSteps = static_cast<int64_t>(kMaxTerrainCells);
}

// Filters the points, moves the pivot to the front, sorts the rest by angle around it and scans
// them with a stack. A single point p gives p, p; points on one line give the pivot, the farthest
// point and the pivot again.
KitVector<int32_t> IntConvexHullIndices(const KitVector<Vec2F>& points)
{
    struct Item
    {
        int64_t x, y;
        int32_t index;
        double angle;
        int64_t distance;
    };
    std::vector<Item> items;
    for (uint64_t i = 0; i < points.size() && i < static_cast<uint64_t>(INT32_MAX); ++i)
    {
        const double x = points[i].data[0], y = points[i].data[1];
        // The negated comparison also skips a NaN, which fails every <=, so the casts below see
        // only values an int64_t can hold.
        if (!(std::fabs(x) <= kIntegerLimit) || !(std::fabs(y) <= kIntegerLimit))
            continue;
        // The cast truncates towards zero, so 7.9 becomes 7 and -0.5 becomes 0. The index is kept
        // because skipped points make positions in items differ from those in points.
        items.push_back(Item{static_cast<int64_t>(x), static_cast<int64_t>(y), static_cast<int32_t>(i), 0, 0});
    }
    KitVector<int32_t> hull;
    if (items.empty())
        return hull;
    uint64_t pivot = 0;
    // With the lowest point as pivot, and the leftmost among equals, every other direction lies
    // between 0 and pi, so sorting by atan2 meets no wrap-around.
    for (uint64_t i = 1; i < items.size(); ++i)
        if (items[i].y < items[pivot].y || (items[i].y == items[pivot].y && items[i].x < items[pivot].x))
            pivot = i;
    std::swap(items[0], items[pivot]);
    const Item p = items[0];
    for (Item& item : items)
    {
        const int64_t dx = item.x - p.x, dy = item.y - p.y;
        // Points equal to the pivot first.
        item.angle = dx == 0 && dy == 0 ? -1.0 : std::atan2(static_cast<double>(dy), static_cast<double>(dx));
        item.distance = dx * dx + dy * dy;
    }
    // At equal angles the nearer point comes first, so the scan can drop it when the farther one
    // arrives. The sort starts at the second item because the pivot must stay in front.
    std::stable_sort(items.begin() + 1, items.end(), [](const Item& a, const Item& b) {
        return a.angle < b.angle || (a.angle == b.angle && a.distance < b.distance);
    });
    std::vector<Item> stack;
    for (const Item& item : items)
    {
        while (stack.size() >= 2)
        {
            const Item& a = stack[stack.size() - 2];
            const Item& b = stack.back();
            // Positive when item lies left of the line from a to b. With a (0, 0) and b (8, 0),
            // item (8, 8) gives 64 and keeps b, while item (16, 0) gives 0 and b is popped as
            // collinear.
            const int64_t cross = (b.x - a.x) * (item.y - a.y) - (b.y - a.y) * (item.x - a.x);
            if (cross >= 1)
                break;
            stack.pop_back();
        }
        // Copies of the pivot are sorted right behind it and dropped here; otherwise a set of
        // coinciding points would get a second corner on the same spot.
        if (stack.size() == 1 && stack[0].x == item.x && stack[0].y == item.y)
            continue;
        stack.push_back(item);
    }
    for (const Item& item : stack)
        hull.pushBack(item.index);
    hull.pushBack(p.index);
    return hull;
}

void FillUpwardNormals(MeshChannels& table)
{
    std::vector<float>& normals = table.channel<MeshChannels::kNormals>();
    // The count comes from the position channel, so the positions must be in the table before this
    // runs; ScaleAndPublish exchanges them first for that reason.
    const uint64_t n = table.channel<MeshChannels::kPositions>().size() / 3;
    normals.assign(static_cast<size_t>(n) * 3, 0.0f);
    for (uint64_t i = 0; i < n; ++i)
        normals[i * 3 + 2] = 1.0f;
    table.raise(MeshChannels::kNormals);
}

// Judges the ground around one frontier cell pixel by pixel and rewrites its outlineIndices, which
// number the corners of a 9 x 9 grid laid over the cell. Ground counts only where it connects to a
// terrain cell beside this one, so a stray patch inside the cell adds no outline.
void TerrainMap::traceFrontierOutline(FrontierCell& cell)
{
    const int64_t cx = static_cast<int64_t>(cellPixelOriginX) + 8 * static_cast<int64_t>(cell.x);
    const int64_t cy = static_cast<int64_t>(cellPixelOriginY) + 8 * static_cast<int64_t>(cell.y);
    // Checks the corner pixels of the windows, cx - 11 to cx + 3, so 11 is the smallest cx that
    // passes. Returning here leaves traceCount as it was, and buildMeshes tries the cell again
    // next time.
    if (cx - 11 < 0 || cy - 11 < 0 || cx + 3 >= groundLuma.width() || cy + 3 >= groundLuma.height())
        return;
    KitVector<GridCell> corners;
    // An 8 pixel window overlaps the 8 pixel cell at 8 + 8 - 1 = 15 offsets along each axis, hence
    // 225 windows. They are listed row by row, and the lookup j * 15 + i below relies on that
    // order.
    corners.reserve(225);
    for (int32_t j = 0; j < 15; ++j)
        for (int32_t i = 0; i < 15; ++i)
            corners.pushBack(GridCell{static_cast<int32_t>(cx - 11 + i), static_cast<int32_t>(cy - 11 + j)});
    KitVector<SmartPtr<CellObservation>> observations;
    evaluateCells(corners, observations, 8);
    // Raster pixel (r, c) lies at (cx - 4 + c, cy - 4 + r); window (i, j)
    // covers raster columns i - 7 .. i and rows j - 7 .. j.
    bool marked[64] = {};
    int m = 0;
    for (int32_t j = 0; j < 15; ++j)
        for (int32_t i = 0; i < 15; ++i)
        {
            const CellObservation& o = *observations[static_cast<uint64_t>(j) * 15 + i];
            if (o.valid == 0 || !(o.surfaceProbability >= observationThreshold))
                continue;
            // Marks the part of the cell this window covers: i = 0 reaches column 0 only, i = 7
            // all eight columns and i = 14 column 7 only. One agreeing window is enough to mark a
            // pixel.
            for (int32_t r = std::max(0, j - 7); r <= std::min(7, j); ++r)
                for (int32_t c = std::max(0, i - 7); c <= std::min(7, i); ++c)
                    marked[r * 8 + c] = true;
        }
    for (bool b : marked)
        m += b ? 1 : 0;
    // Corner points in cell units, from 0 to 1, numbered row * 9 + col: 0 is (0, 0), 8 is (1, 0),
    // 72 is (0, 1) and 80 is (1, 1). They are the same for each cell, so they are filled in only
    // once.
    if (cell.samplePoints.size() != 81)
    {
        cell.samplePoints.clear();
        for (int32_t row = 0; row <= 8; ++row)
            for (int32_t col = 0; col <= 8; ++col)
                cell.samplePoints.pushBack(Vec2F{{col / 8.0f, row / 8.0f}});
    }
    cell.outlineIndices.clear();
    ++cell.traceCount;
    const bool left = isTerrain(cell.x - 1, cell.y), right = isTerrain(cell.x + 1, cell.y);
    const bool above = isTerrain(cell.x, cell.y - 1), below = isTerrain(cell.x, cell.y + 1);
    if (m == 64)
    {
        for (uint16_t i : {0, 8, 80, 72})
            cell.outlineIndices.pushBack(i);
        return;
    }
    // No ground in the cell: it contributes just the corners it shares with terrain neighbours.
    // With terrain on the left alone these are 0 and 72.
    if (m == 0)
    {
        if (left || above)
            cell.outlineIndices.pushBack(0);
        if (right || above)
            cell.outlineIndices.pushBack(8);
        if (right || below)
            cell.outlineIndices.pushBack(80);
        if (left || below)
            cell.outlineIndices.pushBack(72);
        return;
    }
    bool reached[64] = {};
    std::vector<int32_t> stack;
    // A pixel is flagged when it is pushed, not when it is popped, so it enters the stack at most
    // once and the fill ends.
    auto seed = [&](int32_t p) {
        if (marked[p] && !reached[p])
        {
            reached[p] = true;
            stack.push_back(p);
        }
    };
    // The fill starts from the pixel row or column along each side that has a terrain neighbour.
    for (int32_t k = 0; k < 8; ++k)
    {
        if (left)
            seed(8 * k);
        if (right)
            seed(8 * k + 7);
        if (below)
            seed(56 + k);
        if (above)
            seed(k);
    }
    while (!stack.empty())
    {
        const int32_t p = stack.back();
        stack.pop_back();
        const int32_t r = p / 8, c = p % 8;
        // The column and row tests keep the fill from wrapping: pixel 7 ends row 0, and 7 + 1
        // would be the first pixel of row 1.
        if (c < 7)
            seed(p + 1);
        if (c > 0)
            seed(p - 1);
        if (r < 7)
            seed(p + 8);
        if (r > 0)
            seed(p - 8);
    }
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
        {
            if (!reached[r * 8 + c])
                continue;
            // Only unreached pixels inside the cell make an edge. Where the fill runs up to the
            // cell's own border there is none, as the ground may continue next door.
            const bool edge = (c > 0 && !reached[r * 8 + c - 1]) || (r > 0 && !reached[(r - 1) * 8 + c]) ||
                              (c < 7 && !reached[r * 8 + c + 1]) || (r < 7 && !reached[(r + 1) * 8 + c]);
            // The pixel's upper left corner in the 9 wide grid: row 2, column 3 gives 2 * 9 + 3 =
            // 21.
            if (edge)
                cell.outlineIndices.pushBack(static_cast<uint16_t>(r * 9 + c));
        }
}

namespace
{
// One mesh in the making: flat positions, the outline as indices into them and the triangle
// indices. Holes append further positions behind the ring, so ring indices stay valid.
struct TerrainRegion
{
    KitVector<Vec3F> positions;
    KitVector<uint16_t> ring;
    KitVector<uint16_t> triangles;
};

// The closed outline's points as positions (map units), ring 0 .. n - 2.
bool RegionOf(const KitVector<int32_t>& outline, const KitVector<Vec2F>& points, float cellSize, TerrainRegion& r)
{
    // The empty case must be tested first, since size() - 1 is unsigned and would wrap to a huge
    // value.
    if (outline.size() < 1 || outline.size() - 1 > kMaxTriangulatedPoints)
        return false;
    for (uint64_t i = 0; i + 1 < outline.size(); ++i)
    {
        const Vec2F& p = points[static_cast<uint64_t>(outline[i])];
        // From pixels to map units: at a cell size of 0.5, pixel 16 is two cells and becomes 1.0.
        r.positions.pushBack(Vec3F{{p.data[0] * cellSize / 8, p.data[1] * cellSize / 8, 0.0f}});
        r.ring.pushBack(static_cast<uint16_t>(i));
    }
    return true;
}

void ScaleAndPublish(MeshBuffer& mesh, TerrainRegion& region, float meshScale, float outputScale, bool withOutline)
{
    std::vector<float> positions;
    positions.reserve(region.positions.size() * 3);
    for (const Vec3F& p : region.positions)
        for (float v : p.data)
            positions.push_back(v * outputScale);
    std::vector<uint16_t> indices(region.triangles.begin(), region.triangles.end());
    std::vector<uint16_t> ring;
    if (withOutline && !region.ring.empty())
    {
        ring.assign(region.ring.begin(), region.ring.end());
        // The line needs its first index again to close; the ring used for triangulating does not
        // hold that repeat.
        ring.push_back(region.ring[0]);
    }
    // Built above; the lock covers the exchange only, the old arrays freed
    // after it.
    mesh.lock();
    MeshChannels& table = mesh.triangleTable();
    table.exchange<MeshChannels::kPositions>(positions);
    table.exchange<MeshChannels::kShortIndices>(indices);
    FillUpwardNormals(table);
    if (withOutline)
    {
        MeshChannels& second = mesh.lineTable();
        // The outline's indices refer to the triangle table's positions, so the line table shares
        // those vertices instead of holding its own.
        second.shareVertices(&table);
        second.exchange<MeshChannels::kShortIndices>(ring);
    }
    mesh.setScale(meshScale);
    MeshBox& box = mesh.box();
    for (int i = 0; i < 3; ++i)
    {
        box.centre[i] *= outputScale;
        box.halfExtents[i] *= outputScale;
    }
    // Advanced before the unlock, so a reader that takes the lock finds the new arrays together
    // with their new revision.
    mesh.advanceRevision();
    mesh.unlock();
}
}

// Returns false when there is no region or the surface cannot be triangulated, and then neither
// mesh has been touched. A navigation mesh that fails to triangulate still gives true. Either mesh
// pointer may be null, which skips that mesh.
bool TerrainMap::buildMeshes(MeshBuffer* surfaceMesh, MeshBuffer* navigationMesh, const float boxMinimum[3],
                             const float boxMaximum[3], bool navMeshEnabled, float padding, float outputScale)
{
    const float cpu = grid->cellsPerUnit;
    KitVector<Vec2F> P;
    auto add = [&](double x, double y) { P.pushBack(Vec2F{{static_cast<float>(x), static_cast<float>(y)}}); };
    if (frontierCells.empty() && cellMode != 0)
        return false;
    if (!frontierCells.empty())
    {
        if (cellMode != 0)
        {
            P.reserve(frontierCells.size() * 10);
            for (int64_t y = grid->originY; y < static_cast<int64_t>(grid->originY) + grid->height; ++y)
                for (int64_t x = grid->originX; x + 1 < static_cast<int64_t>(grid->originX) + grid->width; ++x)
                {
                    const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
                    if (!isTerrain(cx, cy))
                        continue;
                    bool border = false;
                    // A border cell has at least one non-terrain neighbour inside the grid;
                    // neighbours outside the grid do not count. Its centre is added, so cell (3,
                    // 5) gives pixel (28, 44).
                    for (const GridCell& n : neighbours8)
                        if (grid->contains(cx + n.x, cy + n.y) && !isTerrain(cx + n.x, cy + n.y))
                            border = true;
                    if (border)
                        add((x + 0.5) * 8, (y + 0.5) * 8);
                }
        }
        for (FrontierCell& cell : frontierCells)
        {
            // Cells owned by a prop are left out; the props add their own outline points below.
            if (cell.owner != 0)
                continue;
            if (static_cast<uint64_t>(cell.traceCount) < static_cast<uint64_t>(minObservationCount))
                traceFrontierOutline(cell);
            // Every second outline entry is taken: a full cell's 0, 8, 80, 72 contributes 0 and
            // 80, two opposite corners.
            for (uint64_t e = 0; e < cell.outlineIndices.size(); e += 2)
            {
                const uint16_t index = cell.outlineIndices[e];
                if (index >= cell.samplePoints.size())
                    continue;
                const Vec2F& s = cell.samplePoints[index];
                add((cell.x + static_cast<double>(s.data[0])) * 8, (cell.y + static_cast<double>(s.data[1])) * 8);
            }
        }
    }
    add(initialCells[0] * 8.0, initialCells[1] * 8.0);
    add(initialCells[0] * 8.0, initialCells[3] * 8.0);
    add(initialCells[2] * 8.0, initialCells[1] * 8.0);
    add(initialCells[2] * 8.0, initialCells[3] * 8.0);
    // Ends the ground points. The search for a prop's bridge looks only below F, so a bridge joins
    // the prop to the ground and not to another prop.
    const uint64_t F = P.size();
    for (const TerrainProp& prop : props)
    {
        // A prop placed beyond any grid (its points outside the one that
        // could not grow) adds nothing.
        const double centre[2] = {static_cast<double>(prop.box.centre[0]) * cpu * 8,
                                  static_cast<double>(prop.box.centre[1]) * cpu * 8};
        if (!(std::fabs(centre[0]) < kCellCoordinateLimit * 8) || !(std::fabs(centre[1]) < kCellCoordinateLimit * 8))
            continue;
        const KitVector<Vec2F>& corners = prop.outline.points;
        for (uint64_t k = 0; k < corners.size(); ++k)
        {
            const double ax = corners[k].data[0] * static_cast<double>(cpu);
            const double ay = corners[k].data[1] * static_cast<double>(cpu);
            const Vec2F& next = corners[(k + 1) % corners.size()];
            const double bx = next.data[0] * static_cast<double>(cpu), by = next.data[1] * static_cast<double>(cpu);
            const double length = std::hypot(bx - ax, by - ay);
            // Also skips a NaN or infinite length, which bounds the loop below and keeps the cast
            // valid.
            if (!(length < static_cast<double>(kMaxSteps)))
                continue;
            // Steps of about one cell: an edge 2.5 cells long gives m = 2 and points at 0 and 1.25
            // cells. The far end is left to the next edge, and an edge shorter than a cell adds
            // nothing.
            const int64_t m = static_cast<int64_t>(length);
            for (int64_t i = 0; i < m; ++i)
                add(ax * 8 + i * 8 * (bx - ax) / m, ay * 8 + i * 8 * (by - ay) / m);
        }
        if (F == 0)
            continue;
        uint64_t q = 0;
        double best = 0;
        for (uint64_t i = 0; i < F; ++i)
        {
            const double dx = centre[0] - P[i].data[0], dy = centre[1] - P[i].data[1];
            const double d = dx * dx + dy * dy;
            if (i == 0 || d < best)
            {
                best = d;
                q = i;
            }
        }
        const double qx = P[q].data[0], qy = P[q].data[1];
        const double e = std::hypot(centre[0] - qx, centre[1] - qy);
        // A centre on its nearest point gives no direction: no bridge.
        if (!(e > 0) || !(e / 8 < static_cast<double>(kMaxSteps)))
            continue;
        const int64_t c = static_cast<int64_t>(e / 8);
        const double dx = (centre[0] - qx) / e, dy = (centre[1] - qy) / e;
        // Pairs of points, 4 pixels to each side of the line from the ground point to the prop's
        // centre, form a strip one cell wide. For a centre 24 pixels away, c is 3 and four pairs
        // are added 8 pixels apart.
        for (int64_t j = 0; j <= c; ++j)
        {
            // A centre nearer than one cell gives c = 0; the single pair then sits at the ground
            // point and the division by zero is avoided.
            const double x = c == 0 ? qx : qx + j * (centre[0] - qx) / c;
            const double y = c == 0 ? qy : qy + j * (centre[1] - qy) / c;
            add(x - 4 * dy, y + 4 * dx);
            add(x + 4 * dy, y - 4 * dx);
        }
    }
    if (P.size() <= 2)
        return false;
    const KitVector<int32_t> hull = IntConvexHullIndices(P);
    if (maximumAreaEnabled != 0)
    {
        const double bounds[4] = {maximumArea[0] * static_cast<double>(cpu) * 8,
                                  maximumArea[1] * static_cast<double>(cpu) * 8,
                                  maximumArea[2] * static_cast<double>(cpu) * 8,
                                  maximumArea[3] * static_cast<double>(cpu) * 8};
        // Truncation makes this a distance below 9 pixels: with a bound of 80, a value of 88.9 is
        // moved onto it and 89 is not. Each axis is tested alone, and the hull's indices stay
        // valid because points move but keep their places.
        auto near = [](double v, double bound) { return std::fabs(std::trunc(v - bound)) < 8.5; };
        for (Vec2F& p : P)
            for (int a = 0; a < 2; ++a)
            {
                if (near(p.data[a], bounds[a]))
                    p.data[a] = static_cast<float>(bounds[a]);
                else if (near(p.data[a], bounds[2 + a]))
                    p.data[a] = static_cast<float>(bounds[2 + a]);
            }
    }
    const KitVector<int32_t> dug = DigConcaveOutline(hull, P.data(), P.size(), 1.0f);
    KitVector<int32_t> outline;
    SimplifyPolyline(dug, P, outline, 2.0f);

    const float meshScale = cpu * static_cast<float>(std::max(grid->width, grid->height));
    TerrainRegion surface;
    if (!RegionOf(outline, P, grid->cellSize, surface))
        return false;
    // Copied before triangulation, so the navigation region starts with the surface's outline and
    // no triangles, and the holes added to it leave the surface alone.
    TerrainRegion navigation = surface;
    const KitVector<KitVector<uint16_t>> noHoles;
    if (!TriangulatePolygon(surface.positions, surface.ring, noHoles, surface.triangles))
        return false;
    if (surfaceMesh != nullptr)
        ScaleAndPublish(*surfaceMesh, surface, meshScale, outputScale, true);
    if (!navMeshEnabled || navigationMesh == nullptr)
        return true;
    KitVector<KitVector<uint16_t>> holes;
    // Appends the corners behind the existing positions, in map units: with 40 positions present
    // they get indices 40 to 43. The limit is checked before each cast to 16 bits.
    auto addHole = [&](std::initializer_list<std::pair<float, float>> corners) {
        KitVector<uint16_t> hole;
        for (const auto& [x, y] : corners)
        {
            if (navigation.positions.size() >= kMaxTriangulatedPoints)
                break;
            hole.pushBack(static_cast<uint16_t>(navigation.positions.size()));
            navigation.positions.pushBack(Vec3F{{x, y, 0.0f}});
        }
        holes.pushBack(hole);
    };
    for (const TerrainProp& prop : props)
    {
        const Polygon2F grown = BoxOutline(prop.box, padding);
        KitVector<uint16_t> hole;
        for (const Vec2F& corner : grown.points)
        {
            if (navigation.positions.size() >= kMaxTriangulatedPoints)
                break;
            hole.pushBack(static_cast<uint16_t>(navigation.positions.size()));
            navigation.positions.pushBack(Vec3F{{corner.data[0], corner.data[1], 0.0f}});
        }
        holes.pushBack(hole);
    }
    // The box cuts a hole only if it reaches above the ground plane. Otherwise an empty hole is
    // pushed, so the list holds one entry per prop plus one in both cases.
    if (boxMaximum[2] > 0)
    {
        const float p = padding;
        addHole({{boxMinimum[0] - p, boxMinimum[1] - p},
                 {boxMinimum[0] - p, boxMaximum[1] + p},
                 {boxMaximum[0] + p, boxMaximum[1] + p},
                 {boxMaximum[0] + p, boxMinimum[1] - p}});
    }
    else
        holes.pushBack(KitVector<uint16_t>());
    if (TriangulatePolygon(navigation.positions, navigation.ring, holes, navigation.triangles))
        ScaleAndPublish(*navigationMesh, navigation, meshScale, outputScale, false);
    return true;
}
}
