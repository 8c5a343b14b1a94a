/*
 * Collects, over many depth frames, how often each cell of a grid on the plane was crossed by a
 * view ray and how often something was measured above it, then scores a line by the difference
 * across it. setUp must run first: it zeroes both grids and derives m_WorldToGrid, which the other
 * two methods project with. addDepthFrame only adds to the counts, so they build up until the next
 * setUp; compareAcross just reads them.
 */
#include "Tracking/SLAMReconstruction/Texturing/FloorEvidenceGrids.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Image/Core/LineGeometry.h"

namespace VRIX
{
namespace
{
// Cell coordinates fit a 32-bit integer only inside this range; a line
// reaching beyond it (or not finite) is no line over the grid.
bool CellCoordinate(float value)
{
    // The 1e9 bound also covers the width in compareAcross: a segment cell plus an offset then
    // stays near 2e9 at most, still under the 32-bit limit of 2147483647.
    return std::isfinite(value) && std::fabs(value) < 1.0e9f;
}

bool ZeroGrid(ImageBufferI32& grid, int32_t width, int32_t height)
{
    // A null pixel pointer is a failure only for a grid that should have cells; an empty grid
    // succeeds and the loop below touches no row.
    if (!grid.resize(KitSize{width, height}, 16) || (grid.pixels() == nullptr && width > 0 && height > 0))
        return false;
    for (int32_t y = 0; width > 0 && y < height; ++y)
        std::memset(grid.row(y), 0, static_cast<size_t>(width) * sizeof(int32_t));
    return true;
}

// A cell the comparison reads: never the last row or column.
bool ComparedCell(const ImageBufferI32& grid, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < grid.width() - 1 && y < grid.height() - 1;
}
}

bool FloorEvidenceGrids::setUp()
{
    const int32_t width = std::max(gridWidth, 0), height = std::max(gridHeight, 0);
    if (!ZeroGrid(m_Floor, width, height) || !ZeroGrid(m_Object, width, height))
        return false;
    const float halfWidth = 0.5f * static_cast<float>(width), halfHeight = 0.5f * static_cast<float>(height);
    for (int32_t i = 0; i < 3; ++i)
    {
        m_WorldToGrid[i] = halfWidth * axisU[i];
        m_WorldToGrid[4 + i] = halfHeight * axisV[i];
        m_WorldToGrid[8 + i] = 0.0f;
    }
    // Together with the factors above this is halfWidth * (1 + axisU . (X - planeOrigin)). With
    // the default plane and 100 cells, world x of -1, 0 and 1 gives gx 0, 50 and 100, the last
    // already outside the grid.
    m_WorldToGrid[3] = halfWidth * (1.0f - Dot3(axisU, planeOrigin));
    m_WorldToGrid[7] = halfHeight * (1.0f - Dot3(axisV, planeOrigin));
    m_WorldToGrid[11] = 1.0f;
    return true;
}

bool FloorEvidenceGrids::addDepthFrame(const float pose[12], const ImageBuffer32& depth)
{
    // The member itself is rescaled, so later frames of the same size skip this step.
    if (depthCamera.width != static_cast<float>(depth.width()) ||
        depthCamera.height != static_cast<float>(depth.height()))
        ScaleCalibrationTo(depthCamera, depth.width(), depth.height());

    // The plane n . X + f = 0 in camera coordinates: X = R Xc + t gives
    // (R^T n) . Xc + (n . t + f).
    const float* R = pose;
    const float t[3] = {pose[9], pose[10], pose[11]};
    const float f = -Dot3(planeNormal, planeOrigin);
    float h[4];
    for (int32_t i = 0; i < 3; ++i)
        h[i] = R[i] * planeNormal[0] + R[3 + i] * planeNormal[1] + R[6 + i] * planeNormal[2];
    h[3] = Dot3(planeNormal, t) + f;
    // Written negated so that a NaN distance is refused too; no count has changed at this point.
    if (!(std::fabs(h[3]) >= 0.000001f))
        return false;

    const float* G = m_WorldToGrid;
    // A camera point's grid cell, when it falls on a grid of that size.
    auto cellOf = [&](const float c[3], const ImageBufferI32& grid, int32_t& cx, int32_t& cy) {
        float w[3];
        for (int32_t i = 0; i < 3; ++i)
            w[i] = R[3 * i] * c[0] + R[3 * i + 1] * c[1] + R[3 * i + 2] * c[2] + t[i];
        const float gx = G[0] * w[0] + G[1] * w[1] + G[2] * w[2] + G[3];
        const float gy = G[4] * w[0] + G[5] * w[1] + G[6] * w[2] + G[7];
        // The range is tested before truncation, because -0.5 would otherwise truncate into cell
        // 0; the negated form also turns away NaN.
        if (!(gx >= 0.0f && gx < static_cast<float>(grid.width()) && gy >= 0.0f &&
              gy < static_cast<float>(grid.height())))
            return false;
        cx = std::min(static_cast<int32_t>(gx), grid.width() - 1);
        cy = std::min(static_cast<int32_t>(gy), grid.height() - 1);
        return true;
    };

    for (int32_t y = 0; y < depth.height(); ++y)
    {
        const float* row = depth.row(y);
        for (int32_t x = 0; x < depth.width(); ++x)
        {
            const float z = row[x];
            // A pixel that is not a finite depth has none.
            if (z == 0.0f || !std::isfinite(z))
                continue;
            // The ray has z = 1, so scaling it by a depth gives the camera point at that depth
            // along the optical axis, not at that distance along the ray.
            const Vec2 ray = depthCamera.undistort({(static_cast<float>(x) - depthCamera.principalX) * depthCamera.invFocalX,
                                                    (static_cast<float>(y) - depthCamera.principalY) * depthCamera.invFocalY});
            const float r[3] = {ray.x, ray.y, 1.0f};
            // The depth along the ray where it crosses the plane; a ray that
            // crosses it behind the camera (or never) does not see it.
            const float zp = -h[3] / Dot3(h, r);
            int32_t cx, cy;
            // With the camera 1.5 above the plane looking straight down, the central ray has zp =
            // 1.5. A depth of 1.6 counts the crossing as floor, and its point, 0.1 below the
            // plane, is no object; a depth of 1.2 lies 0.3 above the plane and counts only as
            // object.
            if (zp > 0.0f && z > zp)
            {
                const float crossing[3] = {zp * r[0], zp * r[1], zp};
                if (cellOf(crossing, m_Floor, cx, cy))
                    ++m_Floor.row(cy)[cx];
            }
            const float point[3] = {z * r[0], z * r[1], z};
            if (Dot3(h, point) + h[3] > 0.0f && cellOf(point, m_Object, cx, cy))
                ++m_Object.row(cy)[cx];
        }
    }
    return true;
}

EvidenceDifference FloorEvidenceGrids::compareAcross(const float p0[2], const float p1[2], float width) const
{
    const float* G = m_WorldToGrid;
    const float g0x = G[0] * p0[0] + G[1] * p0[1] + G[3], g0y = G[4] * p0[0] + G[5] * p0[1] + G[7];
    const float g1x = G[0] * p1[0] + G[1] * p1[1] + G[3], g1y = G[4] * p1[0] + G[5] * p1[1] + G[7];
    const float dx = g1x - g0x, dy = g1y - g0y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Runs before the casts below, as converting an out-of-range float to an integer is undefined.
    // Before setUp the matrix is all zero, so the length is 0 and the result is no difference.
    if (!(length != 0.0f) || !CellCoordinate(g0x) || !CellCoordinate(g0y) || !CellCoordinate(g1x) ||
        !CellCoordinate(g1y) || !CellCoordinate(width))
        return {0.0f, 0.0f};
    KitVector<LinePoint> segment, offsets;
    RasterizeLine(static_cast<int32_t>(g0x), static_cast<int32_t>(g0y), static_cast<int32_t>(g1x),
                  static_cast<int32_t>(g1y), segment);
    const float ux = dx / length, uy = dy / length;
    // The offsets run along (-uy, ux), the direction turned a quarter to its left. For a line
    // along +gx and width 3 they go from (0, 0) to (0, 3); the mirrored offsets below reach the
    // right side.
    RasterizeLine(0, 0, static_cast<int32_t>(0.5f - uy * width), static_cast<int32_t>(ux * width + 0.5f), offsets);

    // An offset of (0, 0) adds and subtracts the same cell, so the line itself cancels out.
    // Testing against m_Object alone is enough because setUp gives both grids one size.
    int64_t object = 0, floor = 0;
    for (const LinePoint& s : segment)
        for (const LinePoint& o : offsets)
        {
            if (ComparedCell(m_Object, s.x + o.x, s.y + o.y))
            {
                object += m_Object.row(s.y + o.y)[s.x + o.x];
                floor += m_Floor.row(s.y + o.y)[s.x + o.x];
            }
            if (ComparedCell(m_Object, s.x - o.x, s.y - o.y))
            {
                object -= m_Object.row(s.y - o.y)[s.x - o.x];
                floor -= m_Floor.row(s.y - o.y)[s.x - o.x];
            }
        }
    // The lower bound of 1 keeps an empty list from dividing by zero.
    const double pairs = std::max(2.0 * static_cast<double>(segment.size()) * static_cast<double>(offsets.size()), 1.0);
    return {static_cast<float>(static_cast<double>(object) / pairs), static_cast<float>(static_cast<double>(floor) / pairs)};
}
}
