// Integer line helpers: Bresenham rasterising, Cohen-Sutherland clipping and
// the step-edge search of the marker border finder.
#include "Tracking/Image/Core/LineGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace VRIX
{
// Walks from the end with the smaller x (smaller y on a tie) whichever way the caller gives the
// line, so both directions cover the same pixels; the list is turned round at the end to begin at
// (x0, y0).
void RasterizeLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, KitVector<LinePoint>& points)
{
    points.clear();
    points.reserve(50);
    const bool fromFirst = x0 < x1 || (x0 == x1 && y0 <= y1);
    const int32_t xs = fromFirst ? x0 : x1;
    const int32_t ys = fromFirst ? y0 : y1;
    const int32_t xe = fromFirst ? x1 : x0;
    const int32_t ye = fromFirst ? y1 : y0;
    // 64-bit error terms: coordinates far apart cannot overflow them.
    const int64_t dx = static_cast<int64_t>(xe) - xs;
    const int64_t dy = static_cast<int64_t>(ye) - ys;
    const int64_t ady = dy < 0 ? -dy : dy;
    const int32_t stepY = dy < 0 ? -1 : 1;
    if (dx == 0)
    {
        for (int32_t y = std::min(ys, ye);; ++y)
        {
            // Testing for the end after the push includes the last pixel and never steps y beyond
            // it. A false pushBack ends the line early.
            if (!points.pushBack(LinePoint{xs, y}) || y == std::max(ys, ye))
                break;
        }
    }
    else if (ady <= dx)
    {
        // From (0, 0) to (4, 2) e starts at 0 and the pixels are (0, 0), (1, 0), (2, 1), (3, 1),
        // (4, 2): a tie, e == 0, stays on the row.
        int64_t e = 2 * ady - dx;
        int32_t y = ys;
        for (int32_t x = xs;; ++x)
        {
            if (!points.pushBack(LinePoint{x, y}) || x == xe)
                break;
            if (e > 0)
            {
                y += stepY;
                e += 2 * ady - 2 * dx;
            }
            else
            {
                e += 2 * ady;
            }
        }
    }
    else
    {
        // Steep lines take one pixel per row; x only ever grows because the walk starts at the
        // smaller x.
        int64_t e = 2 * dx - ady;
        int32_t x = xs;
        for (int32_t y = ys;; y += stepY)
        {
            if (!points.pushBack(LinePoint{x, y}) || y == ye)
                break;
            if (e > 0)
            {
                ++x;
                e += 2 * dx - 2 * ady;
            }
            else
            {
                e += 2 * dx;
            }
        }
    }
    if (!points.empty() && !(points[0] == LinePoint{x0, y0}))
        std::reverse(points.data(), points.data() + points.size());
}

namespace
{
// rect is {min x, max x, min y, max y}, borders included. With {0, 9, 0, 9} the point (12, -1)
// gives 8 | 1 = 9; 0 means inside.
int32_t Outcode(const int32_t rect[4], LinePoint p)
{
    return (p.y > rect[3] ? 4 : p.y < rect[2] ? 1 : 0) | (p.x > rect[1] ? 8 : p.x < rect[0] ? 2 : 0);
}

// q + (target - q.a) (p.b - q.b) / (p.a - q.a) in 64 bits, truncating; a zero
// divisor gives no offset.
int32_t Interpolate(int64_t qb, int64_t qa, int64_t target, int64_t pa, int64_t pb)
{
    const int64_t divisor = pa - qa;
    return static_cast<int32_t>(qb + (divisor == 0 ? 0 : (target - qa) * (pb - qb) / divisor));
}
}

// Cuts one outside end at a time, p0 until it is inside and then p1. On false the ends may already
// have been moved.
bool clipSegmentToRect(const int32_t rect[4], LinePoint& p0, LinePoint& p1)
{
    int32_t c0 = Outcode(rect, p0);
    int32_t c1 = Outcode(rect, p1);
    while ((c0 | c1) != 0)
    {
        // A shared bit puts both ends beyond the same border, so nothing between them can be
        // inside.
        if ((c0 & c1) != 0)
            return false;
        const bool moveFirst = c0 != 0;
        LinePoint& p = moveFirst ? p0 : p1;
        const LinePoint q = moveFirst ? p1 : p0;
        const int32_t code = moveFirst ? c0 : c1;
        // The y borders go first, and x may need another pass: in {0, 9, 0, 9}, from (5, 5) the
        // end (25, 15) becomes (13, 9), then (9, 7).
        if ((code & 4) != 0)
            p = LinePoint{Interpolate(q.x, q.y, rect[3], p.y, p.x), rect[3]};
        else if ((code & 1) != 0)
            p = LinePoint{Interpolate(q.x, q.y, rect[2], p.y, p.x), rect[2]};
        else if ((code & 8) != 0)
            p = LinePoint{rect[1], Interpolate(q.y, q.x, rect[1], p.x, p.y)};
        else
            p = LinePoint{rect[0], Interpolate(q.y, q.x, rect[0], p.x, p.y)};
        (moveFirst ? c0 : c1) = Outcode(rect, p);
    }
    return true;
}

// Slides a window of 2n offsets along the line and reports where n bright pixels (above 200) are
// followed by n dark ones (at most 4). Points are appended to results, which is not cleared.
void findStepEdgesAlongLine(LinePoint origin, const KitVector<LinePoint>& offsets, int32_t n, const uint8_t* pixels,
                            int32_t rowPitch, int32_t height, KitVector<LinePointF>& results, float position)
{
    if (n <= 0 || pixels == nullptr || rowPitch <= 0 || height <= 0)
        return;
    const auto inside = [&](const LinePoint& offset) {
        const int64_t x = static_cast<int64_t>(origin.x) + offset.x;
        const int64_t y = static_cast<int64_t>(origin.y) + offset.y;
        return x >= 0 && x < rowPitch && y >= 0 && y < height;
    };
    const auto value = [&](const LinePoint& offset) {
        // Needs an offset that inside() has accepted, as it checks nothing itself.
        return pixels[static_cast<int64_t>(origin.x + offset.x) + static_cast<int64_t>(rowPitch) * (origin.y + offset.y)];
    };
    const int64_t window = 2 * static_cast<int64_t>(n);
    const int32_t whole = static_cast<int32_t>(position);
    const float fraction = position - static_cast<float>(whole);
    for (int64_t d = 0; d < static_cast<int64_t>(offsets.size()) - window + 1; ++d)
    {
        // A straight offset list has its pixels between the two ends; both
        // ends inside keeps every window pixel inside for such lists only,
        // so each pixel is checked as it is read.
        if (!inside(offsets[d]) || !inside(offsets[d + window - 1]))
            continue;
        bool edge = true;
        for (int64_t k = n - 1; k >= 0; --k)
        {
            const LinePoint& dark = offsets[d + n + k];
            const LinePoint& bright = offsets[d + k];
            if (!inside(dark) || value(dark) > 4 || !inside(bright) || value(bright) <= 200)
            {
                // In any window starting at d + 1 to d + k this pixel would fall in the same half
                // and fail again, so those starts are skipped. With k = 2 the loop's own increment
                // resumes at d + 3.
                d += k;
                edge = false;
                break;
            }
        }
        if (!edge)
            continue;
        // position counts offsets from the window's start: with n = 2, 1.5 lands halfway between
        // the last bright and first dark pixel.
        const int64_t at = d + whole;
        // A position past the offsets adds nothing; at the last offset there
        // is no next one to move towards.
        if (whole < 0 || at >= static_cast<int64_t>(offsets.size()))
            continue;
        const LinePoint a = offsets[at];
        const LinePoint b = at + 1 < static_cast<int64_t>(offsets.size()) ? offsets[at + 1] : a;
        results.pushBack(LinePointF{static_cast<float>(origin.x + a.x) + fraction * static_cast<float>(b.x - a.x),
                                    static_cast<float>(origin.y + a.y) + fraction * static_cast<float>(b.y - a.y)});
    }
}
}
