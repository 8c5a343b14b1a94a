#include "Tracking/FrameMarkers/FiducialDetector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdlib>

#include "Tracking/Base/SharedImage.h"
#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX::FrameMarkers
{
namespace
{
constexpr uint8_t kWhite = 255;
constexpr int64_t kFixedSixteen = int64_t{16} << 16;

// Bit i set where pixel i of the (up to 64) is white, eight pixels to a
// word: a byte is white when its complement is zero.
uint64_t WhiteBits(const uint8_t* pixels, int32_t count)
{
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    constexpr uint64_t kGather = 0x0102040810204080ull;  // byte k's low bit to bit 56 + k
    uint64_t bits = 0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        uint64_t word;
        std::memcpy(&word, pixels + i, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        const uint64_t inverse = ~word;
        const uint64_t zero = ~(((inverse & kLow7) + kLow7) | inverse) & kHigh;
        bits |= ((zero >> 7) * kGather >> 56) << i;
    }
    for (; i < count; ++i)
        bits |= static_cast<uint64_t>(pixels[i] == kWhite) << i;
    return bits;
}

// The integer mean of the contour's points: all below 51, every second up
// to 100, every fourth beyond.
void ContourCentroid(const Contour& contour, int64_t& cx, int64_t& cy)
{
    const uint64_t step = contour.count < 51 ? 1 : (contour.count <= 100 ? 2 : 4);
    int64_t sx = 0, sy = 0, n = 0;
    for (uint64_t i = 0; i < contour.count; i += step)
    {
        sx += contour.points[i][0];
        sy += contour.points[i][1];
        ++n;
    }
    cx = n > 0 ? sx / n : 0;
    cy = n > 0 ? sy / n : 0;
}

// A line's unit normal and offset (n . p = c) through two integer points,
// in 16.16.
void LineThrough(const int32_t a[2], const int32_t b[2], int64_t normal[2], int64_t& offset)
{
    int64_t nx = -static_cast<int64_t>(b[1] - a[1]) * 65536;
    int64_t ny = static_cast<int64_t>(b[0] - a[0]) * 65536;
    while (std::max(std::llabs(nx), std::llabs(ny)) > kFixedSixteen)
    {
        nx /= 16;
        ny /= 16;
    }
    const int64_t squared = (nx * nx + ny * ny) >> 16;
    const int64_t scale = squared > 0 && squared <= INT32_MAX ? FixedInvSqrt(static_cast<int32_t>(squared)) : 0;
    normal[0] = (nx * scale) >> 16;
    normal[1] = (ny * scale) >> 16;
    offset = normal[0] * a[0] + normal[1] * a[1];
}
}

int32_t quadArea(const int32_t corners[4][2])
{
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int32_t* p = corners[i];
        const int32_t* q = corners[(i + 1) % 4];
        sum += static_cast<int64_t>(p[0]) * q[1] - static_cast<int64_t>(q[0]) * p[1];
    }
    return static_cast<int32_t>(sum / 2);
}

// ---- the list ------------------------------------------------------------------------

FiducialDetector::~FiducialDetector()
{
    for (Fiducial* fiducial : m_Fiducials)
        delete fiducial;
    for (Fiducial* fiducial : m_Spares)
        delete fiducial;
}

bool FiducialDetector::isOfType(const char* name) const
{
    return TypeNameIs("FiducialDetector", name) || Feature::isOfType(name);
}

void FiducialDetector::clearFiducials()
{
    for (Fiducial* fiducial : m_Fiducials)
        recycle(fiducial);
    m_Fiducials.clear();
}

bool FiducialDetector::removeFiducial(Fiducial* fiducial)
{
    for (uint64_t i = 0; i < m_Fiducials.size(); ++i)
        if (m_Fiducials[i] == fiducial)
        {
            m_Fiducials.erase(i);
            recycle(fiducial);
            return true;
        }
    return false;
}

void FiducialDetector::recycle(Fiducial* fiducial)
{
    if (m_Spares.size() >= kMaxSpares || !m_Spares.pushBack(fiducial))
        delete fiducial;
}

Fiducial* FiducialDetector::takeFiducial(uint64_t points)
{
    Fiducial* fiducial = nullptr;
    if (!m_Spares.empty())
    {
        fiducial = m_Spares.back();
        m_Spares.erase(m_Spares.size() - 1);
    }
    else
        fiducial = new Fiducial();
    if (fiducial->capacity < points)
    {
        delete[] fiducial->points;
        fiducial->points = new int32_t[2 * points];
        fiducial->capacity = points;
    }
    fiducial->area = 0;
    fiducial->centreX = fiducial->centreY = 0;
    fiducial->pointCount = 0;
    for (int32_t& corner : fiducial->corners)
        corner = 0;
    fiducial->lastIndex = -1;
    return fiducial;
}

// ---- detection ----------------------------------------------------------------------

bool FiducialDetectorRect::isOfType(const char* name) const
{
    return TypeNameIs("FiducialDetectorRect", name) || FiducialDetector::isOfType(name);
}

bool FiducialDetectorRect::detect(SharedImage* image)
{
    if (image == nullptr || image->pixels() == nullptr)
        return false;
    clearFiducials();
    // The binary image is 8-bit: its stride is its row length in pixels.
    scanContours(image->pixels(), image->width(), image->height());
    return true;
}

void FiducialDetectorRect::scanContours(uint8_t* pixels, int32_t width, int32_t height)
{
    // A trace starts at every dark pixel that follows a white one on every
    // fourth row, unless an earlier trace marked it. Tracing only turns dark
    // into marked, so a row's white pixels are found once, 64 at a time, and
    // only the starts are visited: a pixel-by-pixel walk over speckle
    // mispredicts at nearly every run's end.
    const int64_t rowLength = width;
    for (int32_t y = 0; y < height; y += 4)
    {
        uint8_t* row = pixels + rowLength * y;
        uint64_t lastWhite = 0;
        for (int32_t from = 0; from < width; from += 64)
        {
            const int32_t length = std::min(64, width - from);
            const uint64_t white = WhiteBits(row + from, length);
            uint64_t starts = ~white & (white << 1 | lastWhite);
            if (length < 64)
                starts &= (uint64_t{1} << length) - 1;
            lastWhite = white >> 63;
            for (; starts != 0; starts &= starts - 1)
            {
                const int32_t x = from + std::countr_zero(starts);
                if (row[x] == 0 && traceContour(pixels, width, height, x, y))
                    keepTracedContour();
            }
        }
    }
}

void FiducialDetectorRect::keepTracedContour()
{
    const int32_t minX = m_Contour.minX, maxX = m_Contour.maxX;
    const int32_t minY = m_Contour.minY, maxY = m_Contour.maxY;
    const bool sized =
        maxX - minX + 1 >= 10 && maxY - minY + 1 >= 10 && maxX - minX < 10000 && maxY - minY < 10000;
    if (sized && fitQuadBySplitting() && m_Contour.area >= m_MinArea)
    {
        Fiducial* made = makeFiducial();
        if (made != nullptr && !m_Fiducials.pushBack(made))
            recycle(made);
    }
}

bool FiducialDetectorRect::traceContour(uint8_t* pixels, int32_t width, int32_t height, int32_t x0, int32_t y0)
{
    // Walked by a pointer to the position: a row up or down is a stride away.
    // The count, last point and box are kept in locals and stored on return.
    const int64_t w = width;
    int32_t (*points)[2] = m_Contour.points;
    uint64_t count = 0;
    int32_t minX = x0, maxX = x0, minY = y0, maxY = y0;
    int32_t lastX = INT32_MIN, lastY = INT32_MIN;
    const auto finish = [&](bool result) {
        m_Contour.count = count;
        m_Contour.minX = minX;
        m_Contour.maxX = maxX;
        m_Contour.minY = minY;
        m_Contour.maxY = maxY;
        return result;
    };
    int32_t x = x0, y = y0;
    uint8_t* p = pixels + w * y0 + x0;
    bool down = true;
    int32_t stalls = 0;
    for (;;)
    {
        if (x != lastX || y != lastY)
        {
            if (*p != 0)
            {
                const int64_t dx = x - x0, dy = y - y0;
                return finish(dx * dx + dy * dy <= 4);
            }
            points[count][0] = x;
            points[count][1] = y;
            ++count;
            lastX = x;
            lastY = y;
            *p = 1;
            stalls = 0;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            if (count >= Contour::kLimit)
                return finish(true);
        }
        else if (++stalls >= 2)
            return finish(false);

        int32_t n = x;
        uint8_t* q = p;
        if (down)
        {
            if (y + 1 >= height)
                return finish(false);
            if (q[w] == kWhite)
            {
                // Right along the row while below is white and here dark.
                for (;;)
                {
                    if (n + 1 >= width)
                        return finish(false);
                    if (q[w + 1] != kWhite || q[1] == kWhite)
                        break;
                    ++n;
                    ++q;
                }
                if (q[w + 1] != kWhite)
                {
                    x = n + 1;
                    ++y;
                    p = q + w + 1;
                }
                else
                {
                    x = n;
                    p = q;
                    down = false;
                }
            }
            else
            {
                // Left while below is dark and here white.
                for (;;)
                {
                    if (n <= 1)
                        return finish(false);
                    if (q[w - 1] == kWhite || q[-1] != kWhite)
                        break;
                    --n;
                    --q;
                }
                if (q[w - 1] == kWhite)
                {
                    x = n;
                    ++y;
                    p = q + w;
                }
                else
                {
                    x = n - 1;
                    p = q - 1;
                    down = false;
                }
            }
        }
        else
        {
            if (y < 2)
                return finish(false);
            if (q[-w] == kWhite)
            {
                for (;;)
                {
                    if (n <= 1)
                        return finish(false);
                    if (q[-w - 1] != kWhite || q[-1] == kWhite)
                        break;
                    --n;
                    --q;
                }
                if (q[-1] == kWhite)
                {
                    x = n;
                    p = q;
                    down = true;
                }
                else
                {
                    x = n - 1;
                    --y;
                    p = q - w - 1;
                }
            }
            else
            {
                for (;;)
                {
                    if (n + 1 >= width)
                        return finish(false);
                    if (q[-w + 1] == kWhite || q[1] != kWhite)
                        break;
                    ++n;
                    ++q;
                }
                if (q[1] == kWhite)
                {
                    x = n;
                    --y;
                    p = q - w;
                }
                else
                {
                    x = n + 1;
                    p = q + 1;
                    down = true;
                }
            }
        }
    }
}

bool FiducialDetectorRect::splitSegment(uint64_t i, uint64_t j, uint64_t* corners, int32_t& cornerCount) const
{
    const int32_t* pi = m_Contour.points[i];
    const int32_t* pj = m_Contour.points[j];
    const int64_t cx = pj[0] - pi[0], cy = pj[1] - pi[1];
    const uint64_t chord = static_cast<uint64_t>(cx * cx + cy * cy);
    const int64_t length = IntegerSqrt(chord > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(chord));
    int64_t highest = 0, lowest = 0;
    uint64_t highAt = 0, lowAt = 0;
    bool anyHigh = false, anyLow = false;
    const uint64_t n = m_Contour.count;
    for (uint64_t k = (i + 1) % n; k != j; k = (k + 1) % n)
    {
        const int32_t* p = m_Contour.points[k];
        const int64_t v = cx * (p[1] - pi[1]) - cy * (p[0] - pi[0]);
        if (v > 0 && (!anyHigh || v > highest))
        {
            highest = v;
            highAt = k;
            anyHigh = true;
        }
        if (v < 0 && (!anyLow || v < lowest))
        {
            lowest = v;
            lowAt = k;
            anyLow = true;
        }
    }
    uint64_t k;
    int64_t d;
    if (highest > -lowest)
    {
        k = highAt;
        d = highest;
    }
    else
    {
        k = lowAt;
        d = lowest;
    }
    if (d < -5 * length)
        return false;
    if (d <= 5 * length)
        return true;
    if (cornerCount >= 4)
        return false;
    corners[cornerCount++] = k;
    return splitSegment(i, k, corners, cornerCount) && splitSegment(k, j, corners, cornerCount);
}

bool FiducialDetectorRect::fitQuadBySplitting()
{
    const uint64_t n = m_Contour.count;
    if (n < 4)
        return false;
    int64_t cx, cy;
    ContourCentroid(m_Contour, cx, cy);
    const int32_t* first = m_Contour.points[0];
    uint64_t a = 0;
    int64_t farthest = -1;
    for (uint64_t i = 0; i < n; ++i)
    {
        const int64_t dx = m_Contour.points[i][0] - first[0], dy = m_Contour.points[i][1] - first[1];
        if (dx * dx + dy * dy > farthest)
        {
            farthest = dx * dx + dy * dy;
            a = i;
        }
    }
    const int32_t* p = m_Contour.points[a];
    uint64_t b = 0, c = 0;
    int64_t mostPositive = 0, mostNegative = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        const int32_t* q = m_Contour.points[i];
        const int64_t x = (cx - p[0]) * (q[1] - p[1]) - (cy - p[1]) * (q[0] - p[0]);
        if (x > mostPositive)
        {
            mostPositive = x;
            b = i;
        }
        if (-x > mostNegative)
        {
            mostNegative = -x;
            c = i;
        }
    }
    uint64_t corners[4] = {a, b, c, 0};
    int32_t count = 3;
    if (!splitSegment(a, b, corners, count) || !splitSegment(b, c, corners, count) ||
        !splitSegment(c, a, corners, count) || count != 4)
        return false;
    std::sort(corners, corners + 4, [](uint64_t l, uint64_t r) { return l > r; });
    for (int i = 0; i < 3; ++i)
        if (corners[i] == corners[i + 1])
            return false;
    int32_t points[4][2];
    for (int i = 0; i < 4; ++i)
    {
        m_Contour.corners[i] = corners[i];
        points[i][0] = m_Contour.points[corners[i]][0];
        points[i][1] = m_Contour.points[corners[i]][1];
    }
    m_Contour.area = quadArea(points);
    return true;
}

Fiducial* FiducialDetectorRect::makeFiducial()
{
    const uint64_t n = m_Contour.count;
    Fiducial* fiducial = takeFiducial(n);
    for (uint64_t k = 0; k < n; ++k)
    {
        fiducial->points[2 * k] = m_Contour.points[n - 1 - k][0];
        fiducial->points[2 * k + 1] = m_Contour.points[n - 1 - k][1];
    }
    fiducial->pointCount = n;
    fiducial->lastIndex = static_cast<int32_t>(n) - 1;
    int32_t corners[4][2];
    for (int i = 0; i < 4; ++i)
    {
        fiducial->corners[i] = static_cast<int32_t>(n - 1 - m_Contour.corners[i]);
        corners[i][0] = m_Contour.points[m_Contour.corners[i]][0];
        corners[i][1] = m_Contour.points[m_Contour.corners[i]][1];
    }
    // Where the diagonals cross, in 16.16 (0, 0 when they are parallel).
    int64_t n1[2], n2[2], c1, c2;
    LineThrough(corners[0], corners[2], n1, c1);
    LineThrough(corners[1], corners[3], n2, c2);
    const int64_t determinant = (n1[0] * n2[1] - n1[1] * n2[0]) >> 16;
    if (determinant != 0 && determinant >= INT32_MIN && determinant <= INT32_MAX)
    {
        const int64_t reciprocal = FixedReciprocal(static_cast<int32_t>(determinant));
        // c1, c2 are 16.16 (a 16.16 normal times integer coordinates).
        const int64_t x = ((c1 * n2[1] - c2 * n1[1]) >> 16) * reciprocal >> 16;
        const int64_t y = ((n1[0] * c2 - n2[0] * c1) >> 16) * reciprocal >> 16;
        fiducial->centreX = static_cast<int32_t>(x);
        fiducial->centreY = static_cast<int32_t>(y);
    }
    fiducial->area = quadArea(corners);
    return fiducial;
}
}
