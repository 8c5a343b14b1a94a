#include "Tracking/Geometry/TrackingGeometry.h"

#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/PatchCorrelation.h"

namespace VRIX
{
namespace
{
// The same samples a row at a time in 16-bit lanes (GCC vector extensions:
// SSE2 on x86-64, NEON on ARM). Each blend p + ((f * (q - p)) >> 8) is
// computed as (p * (256 - f) + q * f) >> 8, the same value (256 p is a
// multiple of 256), and never above 255 * 256, so no lane overflows. The
// fractions are bits 8-15 of a position, which 16-bit sums modulo 2^16 give
// exactly; only the integer parts need 32 bits.
typedef uint16_t Lanes16 __attribute__((vector_size(16)));
typedef uint8_t Lanes8 __attribute__((vector_size(8)));

inline uint16_t LoadPair(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void SampleGridLanes(const ImageBuffer& image, int32_t startX, int32_t startY, int32_t ax, int32_t bx, int32_t ay,
                     int32_t by, WarpedPatch& patch)
{
    const int64_t stride = image.bufferWidth();
    const uint8_t* pixels = image.pixels();
    const auto u16 = [](int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v)); };
    const Lanes16 columnsX = {0, u16(ax), u16(2 * ax), u16(3 * ax), u16(4 * ax), u16(5 * ax), u16(6 * ax), u16(7 * ax)};
    const Lanes16 columnsY = {0, u16(ay), u16(2 * ay), u16(3 * ay), u16(4 * ay), u16(5 * ay), u16(6 * ay), u16(7 * ay)};
    int32_t rowX = startX, rowY = startY;
    for (int i = 0; i < 8; ++i, rowX += bx, rowY += by)
    {
        // Each lane holds a pixel and its right neighbour, in memory order.
        Lanes16 upper, lower;
        int32_t x = rowX, y = rowY;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j, x += ax, y += ay)
        {
            const uint8_t* p = pixels + static_cast<int64_t>(y >> 16) * stride + (x >> 16);
            upper[j] = LoadPair(p);
            lower[j] = LoadPair(p + stride);
        }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const Lanes16 p00 = upper & 0xFF, p01 = upper >> 8, p10 = lower & 0xFF, p11 = lower >> 8;
#else
        const Lanes16 p00 = upper >> 8, p01 = upper & 0xFF, p10 = lower >> 8, p11 = lower & 0xFF;
#endif
        const Lanes16 fx = (static_cast<Lanes16>(columnsX + u16(rowX))) >> 8;
        const Lanes16 fy = (static_cast<Lanes16>(columnsY + u16(rowY))) >> 8;
        const Lanes16 gx = 256 - fx, gy = 256 - fy;
        const Lanes16 top = (p00 * gx + p01 * fx) >> 8;
        const Lanes16 bottom = (p10 * gx + p11 * fx) >> 8;
        const Lanes8 row = __builtin_convertvector((top * gy + bottom * fy) >> 8, Lanes8);
        std::memcpy(patch.pixels + 8 * i, &row, sizeof(row));
    }
}

// The corner tests, then the samples a row at a time (Rows) or one at a time.
template<bool Rows>
bool SamplePatch(const ImageBuffer& image, int32_t startX, int32_t startY, const int32_t steps[4],
                 WarpedPatch& patch, uint32_t flags)
{
    const int64_t ax = steps[0], bx = steps[1], ay = steps[2], by = steps[3];
    // The grid is affine: its four corners bound every sample.
    const int64_t cornerX[4] = {startX - 4 * ax - 4 * bx, startX + 3 * ax - 4 * bx, startX - 4 * ax + 3 * bx,
                                startX + 3 * ax + 3 * bx};
    const int64_t cornerY[4] = {startY - 4 * ay - 4 * by, startY + 3 * ay - 4 * by, startY - 4 * ay + 3 * by,
                                startY + 3 * ay + 3 * by};
    const int64_t limitX = (static_cast<int64_t>(image.width()) - 1) << 16;
    const int64_t limitY = (static_cast<int64_t>(image.height()) - 1) << 16;
    if (image.pixels() == nullptr)
        return false;
    for (int c = 0; c < 4; ++c)
        if (cornerX[c] < 0 || cornerY[c] < 0 || cornerX[c] >= limitX || cornerY[c] >= limitY)
            return false;
    if ((flags & kPatchMaskImage) != 0)
        for (int c = 0; c < 4; ++c)
            if (image.row(static_cast<int32_t>(cornerY[c] >> 16))[cornerX[c] >> 16] == 0)
                return false;

    patch.flags = 0;
    // Every sample lies inside the corners' box, so 32-bit positions suffice
    // below 32,768 pixels a side (and are faster).
    if (Rows && limitX < (int64_t{1} << 31) && limitY < (int64_t{1} << 31))
        SampleGridLanes(image, static_cast<int32_t>(cornerX[0]), static_cast<int32_t>(cornerY[0]), steps[0],
                        steps[1], steps[2], steps[3], patch);
    else
    {
        // The image primitives' sampler: the same grid and weights.
        const int32_t centre[2] = {startX, startY};
        orvex::ipp::ExtractAffinePatch8x8(image.pixels(), image.width(), image.height(), image.bufferWidth(), centre,
                                          steps, patch.pixels);
    }
    return true;
}
}

bool SampleWarpedPatch(const ImageBuffer& image, int32_t startX, int32_t startY, const int32_t steps[4],
                       WarpedPatch& patch, uint32_t flags)
{
    return SamplePatch<true>(image, startX, startY, steps, patch, flags);
}

bool SampleWarpedPatchReference(const ImageBuffer& image, int32_t startX, int32_t startY, const int32_t steps[4],
                                WarpedPatch& patch, uint32_t flags)
{
    return SamplePatch<false>(image, startX, startY, steps, patch, flags);
}

namespace
{
// One Sutherland-Hodgman pass: keeps the side where inside(v) holds; an edge
// crossing the boundary adds its intersection with the line coordinate ==
// boundary (the other coordinate by cross(s, e)).
template<class Point, class Inside, class Cross>
void ClipPass(const KitVector<Point>& in, KitVector<Point>& out, Inside inside, Cross cross)
{
    out.reserve(0);
    if (in.empty())
        return;
    Point s = in[in.size() - 1];
    for (const Point& e : in)
    {
        const bool eIn = inside(e), sIn = inside(s);
        if (eIn)
        {
            if (!sIn)
                out.pushBack(cross(s, e));
            out.pushBack(e);
        }
        else if (sIn)
            out.pushBack(cross(s, e));
        s = e;
    }
}

// The four passes over either point type; intersect(s, e, onX, boundary)
// gives the crossing of the edge s -> e with the line.
template<class Point, class Bound, class Intersect>
bool ClipToRect(const KitVector<Point>& p, Bound minX, Bound minY, Bound maxX, Bound maxY, KitVector<Point>& out,
                Intersect intersect)
{
    out.reserve(0);
    bool allLeft = true, allRight = true, allAbove = true, allBelow = true;
    for (const Point& v : p)
    {
        allLeft = allLeft && v.x <= minX;
        allRight = allRight && v.x >= maxX;
        allAbove = allAbove && v.y <= minY;
        allBelow = allBelow && v.y >= maxY;
    }
    if (p.empty() || allLeft || allRight || allAbove || allBelow)
        return false;
    auto on = [&](bool onX, Bound boundary) {
        return [&intersect, onX, boundary](const Point& s, const Point& e) { return intersect(s, e, onX, boundary); };
    };
    KitVector<Point> a, b;
    ClipPass(p, a, [&](const Point& v) { return v.x < maxX; }, on(true, maxX));
    ClipPass(a, b, [&](const Point& v) { return v.x > minX; }, on(true, minX));
    ClipPass(b, a, [&](const Point& v) { return v.y > minY; }, on(false, minY));
    ClipPass(a, out, [&](const Point& v) { return v.y < maxY; }, on(false, maxY));
    return !out.empty();
}
}

bool ClipPolygonToRect(const IntPolygon& polygon, IntPoint minimum, IntPoint maximum, IntPolygon& out)
{
    out.closed = polygon.closed;
    return ClipToRect(polygon.points, minimum.x, minimum.y, maximum.x, maximum.y, out.points,
                      [](const IntPoint& s, const IntPoint& e, bool onX, int32_t boundary) {
                          const int64_t s1 = onX ? s.x : s.y, s2 = onX ? s.y : s.x;
                          const int64_t e1 = onX ? e.x : e.y, e2 = onX ? e.y : e.x;
                          const int64_t other = s2 + (boundary - s1) * (e2 - s2) / (e1 - s1);
                          return onX ? IntPoint{boundary, static_cast<int32_t>(other)}
                                     : IntPoint{static_cast<int32_t>(other), boundary};
                      });
}

bool ClipPolygonToRect(const KitVector<FloatPoint>& polygon, FloatPoint minimum, FloatPoint maximum,
                       KitVector<FloatPoint>& out)
{
    return ClipToRect(polygon, minimum.x, minimum.y, maximum.x, maximum.y, out,
                      [](const FloatPoint& s, const FloatPoint& e, bool onX, float boundary) {
                          const float s1 = onX ? s.x : s.y, s2 = onX ? s.y : s.x;
                          const float e1 = onX ? e.x : e.y, e2 = onX ? e.y : e.x;
                          const float other = s2 + (boundary - s1) * (e2 - s2) / (e1 - s1);
                          return onX ? FloatPoint{boundary, other} : FloatPoint{other, boundary};
                      });
}

bool ScanConvertPolygon(const KitVector<FloatPoint>& polygon, KitVector<RowSpan>& spans, int32_t& firstRow)
{
    spans.reserve(0);
    firstRow = 0;
    if (polygon.empty())
        return false;
    // Spans hold 16-bit values: coordinates beyond them (or not finite) are
    // refused before any table is sized by them.
    for (const FloatPoint& v : polygon)
        if (!(std::fabs(v.x) <= 32767.0f) || !(std::fabs(v.y) <= 32767.0f))
            return false;
    int32_t top = static_cast<int32_t>(polygon[0].y), bottom = top;
    for (const FloatPoint& v : polygon)
    {
        const int32_t row = static_cast<int32_t>(v.y);
        top = row < top ? row : top;
        bottom = row > bottom ? row : bottom;
    }
    const uint64_t rows = static_cast<uint64_t>(bottom - top + 1);
    if (!spans.resize(rows))
        return false;
    KitVector<uint8_t> crossings;
    if (!crossings.resize(rows))
    {
        spans.clear();
        return false;
    }
    firstRow = top;
    auto cross = [&](int32_t row, int32_t x) {
        const uint64_t index = static_cast<uint64_t>(row - top);
        const int32_t value = static_cast<int16_t>(x);
        if (crossings[index] == 0)
            spans[index].first = value;
        else if (crossings[index] == 1)
            spans[index].last = value;
        if (crossings[index] < 2)
            ++crossings[index];
    };
    const uint64_t n = polygon.size();
    for (uint64_t i = 0; i < n; ++i)
    {
        const FloatPoint& p0 = polygon[i];
        const FloatPoint& p1 = polygon[(i + 1) % n];
        const int32_t y0 = static_cast<int32_t>(p0.y), y1 = static_cast<int32_t>(p1.y);
        if (y0 == y1)
            continue;  // a horizontal edge crosses no row
        const int32_t x0 = static_cast<int32_t>(p0.x), x1 = static_cast<int32_t>(p1.x);
        const int32_t count = y1 > y0 ? y1 - y0 : y0 - y1;
        const int32_t direction = y1 > y0 ? 1 : -1;
        const int64_t step = FixedReciprocal(count << 16);
        int64_t k = 0;
        for (int32_t r = 0; r < count; ++r, k += step)
            cross(y0 + r * direction, x0 + static_cast<int32_t>((k * (x1 - x0)) >> 16));
    }
    for (uint64_t i = 0; i < rows; ++i)
    {
        RowSpan& span = spans[i];
        if (crossings[i] == 0)
        {
            // Only a polygon flat within one row: its vertices' extent.
            bool any = false;
            for (const FloatPoint& v : polygon)
            {
                if (static_cast<int32_t>(v.y) != top + static_cast<int32_t>(i))
                    continue;
                const int32_t x = static_cast<int16_t>(static_cast<int32_t>(v.x));
                span.first = any && span.first < x ? span.first : x;
                span.last = any && span.last > x ? span.last : x;
                any = true;
            }
        }
        else if (crossings[i] == 1)
            span.last = span.first;
        if (span.first > span.last)
        {
            const int32_t swap = span.first;
            span.first = span.last;
            span.last = swap;
        }
    }
    return true;
}
}
