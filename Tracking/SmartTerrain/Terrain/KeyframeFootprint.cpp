// A keyframe's footprint: the ground cells its camera saw well enough to
// learn them, from the 40-pixel tiles of its image whose ground points lie
// close enough together, the occluder box's shadow left out.
#include <algorithm>
#include <cmath>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"

namespace VRIX
{
namespace
{
// The integer square root, rounded down.
int64_t SquareRootDown(int64_t value)
{
    int64_t root = static_cast<int64_t>(std::sqrt(static_cast<double>(value)));
    while (root > 0 && root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}
}

bool TerrainConstruction::computeFootprint(int32_t width, int32_t height, const float inverseIntrinsic[9],
                                           const float transform[12], KitAlignedVector<GridCell>& cells,
                                           GridCell& pixelMinimum, GridCell& pixelMaximum)
{
    cells.truncate(0);
    pixelMinimum = GridCell{width, height};
    pixelMaximum = GridCell{0, 0};
    const float* r = transform;
    const float* t = transform + 9;
    // The camera in the plane frame: centre -R^T t, pixel rays R^T K^-1 (x, y, 1).
    const float centre[3] = {-(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]), -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]),
                             -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2])};
    float rays[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rays[3 * i + j] = r[i] * inverseIntrinsic[j] + r[3 + i] * inverseIntrinsic[3 + j] +
                              r[6 + i] * inverseIntrinsic[6 + j];
    // A corner whose ray meets the ground behind the camera, or not at all,
    // has no ground point: its tile is rejected.
    auto ground = [&](int32_t x, int32_t y, float out[2]) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        float d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = rays[3 * i] * fx + rays[3 * i + 1] * fy + rays[3 * i + 2];
        const float length = std::sqrt(Dot3(d, d));
        for (float& v : d)
            v /= length;
        const float lambda = -centre[2] / d[2];
        if (!(lambda > 0.0f) || !std::isfinite(lambda))
            return false;
        out[0] = centre[0] + lambda * d[0];
        out[1] = centre[1] + lambda * d[1];
        return std::isfinite(out[0]) && std::isfinite(out[1]);
    };
    const float limit = 3200.0f / (mapScale * unitScale);
    constexpr int32_t kTile = 40;
    int32_t lowX = INT32_MAX, highX = INT32_MIN, lowY = INT32_MAX, highY = INT32_MIN;
    bool accepted = false;
    for (int64_t ty = 0; ty < static_cast<int64_t>(height) - kTile; ty += kTile)
        for (int64_t tx = 0; tx < static_cast<int64_t>(width) - kTile; tx += kTile)
        {
            const int32_t x = static_cast<int32_t>(tx), y = static_cast<int32_t>(ty);
            const GridCell corners[4] = {{x, y}, {x, y + kTile}, {x + kTile, y + kTile}, {x + kTile, y}};
            float points[4][2];
            bool ok = true;
            for (int k = 0; k < 4 && ok; ++k)
                ok = ground(corners[k].x, corners[k].y, points[k]);
            for (int k = 0; k < 4 && ok; ++k)
            {
                const int32_t next = (k + 1) % 4;
                const int64_t dx = corners[next].x - corners[k].x, dy = corners[next].y - corners[k].y;
                const float pixels = static_cast<float>(SquareRootDown(dx * dx + dy * dy));
                const float gx = points[next][0] - points[k][0], gy = points[next][1] - points[k][1];
                const float length = std::sqrt(gx * gx + gy * gy);
                ok = !(length / (pixels / static_cast<float>(width)) > limit);
            }
            if (!ok)
                continue;
            accepted = true;
            for (const auto& point : points)
            {
                const int32_t cx = grid.cellOf(point[0]), cy = grid.cellOf(point[1]);
                lowX = std::min(lowX, cx);
                highX = std::max(highX, cx);
                lowY = std::min(lowY, cy);
                highY = std::max(highY, cy);
            }
            pixelMinimum = GridCell{std::min(pixelMinimum.x, x), std::min(pixelMinimum.y, y)};
            pixelMaximum = GridCell{std::max(pixelMaximum.x, x + kTile), std::max(pixelMaximum.y, y + kTile)};
        }
    if (!accepted || highX < lowX || highY < lowY)
        return false;
    // The grid grows to the tiles' rectangle (or stays as it is when it
    // cannot); the rectangle is then cut to the grid.
    GridCell growLow{lowX, lowY}, growHigh{highX, highY};
    map.growGrid(growLow, growHigh);
    const int64_t lastX = static_cast<int64_t>(grid.originX) + grid.width - 1;
    const int64_t lastY = static_cast<int64_t>(grid.originY) + grid.height - 1;
    const int64_t x0 = std::max<int64_t>(lowX, grid.originX), x1 = std::min<int64_t>(highX, lastX);
    const int64_t y0 = std::max<int64_t>(lowY, grid.originY), y1 = std::min<int64_t>(highY, lastY);

    // The occluder's shadow: its corners projected from the camera centre
    // onto the ground, in cell units, one polygon per face.
    float shadow[8][2];
    for (int corner = 0; corner < 8; ++corner)
    {
        const float p[3] = {occluderBox[(corner == 1 || corner == 2 || corner == 5 || corner == 6) ? 3 : 0],
                            occluderBox[corner >= 4 ? 4 : 1],
                            occluderBox[(corner == 2 || corner == 3 || corner == 6 || corner == 7) ? 5 : 2]};
        float d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        const float length = std::sqrt(Dot3(d, d));
        for (float& v : d)
            v /= length;
        const float lambda = -centre[2] / d[2];
        shadow[corner][0] = (centre[0] + lambda * d[0]) * grid.cellsPerUnit;
        shadow[corner][1] = (centre[1] + lambda * d[1]) * grid.cellsPerUnit;
    }
    // A face that collapses (a box of no height or no size) casts no
    // shadow: with no area every cross product is 0, which the inside rule
    // alone would take for inside everywhere.
    KitVector<Polygon2F> polygons;
    for (const KitVector<int32_t>& face : occluderFaces)
    {
        Polygon2F polygon;
        for (int32_t corner : face)
            if (corner >= 0 && corner < 8)
                polygon.points.pushBack(Vec2F{{shadow[corner][0], shadow[corner][1]}});
        if (polygon.points.size() >= 3 && PolygonArea(polygon.points) > 0.0f)
            polygons.pushBack(polygon);
    }

    if (x1 >= x0 && y1 >= y0)
        cells.reserve(static_cast<uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1)));
    const float cellSize = grid.cellSize;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
        {
            const int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
            if (!grid.contains(cx, cy) || (map.isTerrain(cx, cy) && !map.inRing(cx, cy)))
                continue;
            const float depth = r[6] * static_cast<float>(cx) * cellSize + r[7] * static_cast<float>(cy) * cellSize + t[2];
            if (!(depth > 0.0f))
                continue;
            const Vec2F q{{static_cast<float>(cx), static_cast<float>(cy)}};
            bool hidden = false;
            for (const Polygon2F& polygon : polygons)
                if (ConvexPolygon::contains(polygon, q))
                {
                    hidden = true;
                    break;
                }
            if (!hidden)
                cells.pushBack(GridCell{cx, cy});
        }
    return true;
}
}
