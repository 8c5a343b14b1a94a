#include "Tracking/FrameMarkers/FiducialDetector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight clear bytes either side of a white plane's row: a 64-bit read from
// any pixel of the row stays inside it.
constexpr int64_t kPlaneMargin = 8;
// A read of the plane holds 57 whole pixels past its first: a walk that
// goes further reads again.
constexpr int32_t kWindow = 57;
constexpr uint64_t kAheadEnd = uint64_t{1} << kWindow, kBehindEnd = uint64_t{1} << (63 - kWindow);

// Eight plane bytes from `at`, the first in the low byte.
uint64_t LoadBits(const uint8_t* at)
{
    uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// Pixels `from` to `from` + 56 of a plane row, `from` in bit 0.
uint64_t Ahead(const uint8_t* row, int32_t from)
{
    return LoadBits(row + (from >> 3)) >> (from & 7);
}

// Pixels `to` - 56 to `to` of a plane row, `to` in bit 63.
uint64_t Behind(const uint8_t* row, int32_t to)
{
    return LoadBits(row + (to >> 3) - 7) << (7 - (to & 7));
}

// A row's white bits, pixel x in bit x % 8 of byte x / 8; the last byte's
// bits past the row are clear.
void WhiteRow(const uint8_t* pixels, int32_t width, uint8_t* out)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i white = _mm_set1_epi8(static_cast<char>(kWhite));
    for (; x + 16 <= width; x += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, white)));
        out[x / 8] = static_cast<uint8_t>(bits);
        out[x / 8 + 1] = static_cast<uint8_t>(bits >> 8);
    }
#endif
    for (; x < width; x += 64)
    {
        const int32_t length = std::min(64, width - x);
        const uint64_t bits = WhiteBits(pixels + x, length);
        for (int32_t b = 0; b * 8 < length; ++b)
            out[x / 8 + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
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
    if (!makeWhitePlane(image->pixels(), image->width(), image->height()))
        return false;
    // The binary image is 8-bit: its stride is its row length in pixels.
    scanContours(image->pixels(), image->width(), image->height());
    return true;
}

void FiducialDetectorRect::scanContours(uint8_t* pixels, int32_t width, int32_t height)
{
    // A trace starts at every dark pixel that follows a white one on every
    // fourth row, unless an earlier trace marked it. Tracing only turns dark
    // into marked, so a row's white pixels are read from the plane, 64 at a
    // time, and only the starts are visited: a pixel-by-pixel walk over
    // speckle mispredicts at nearly every run's end.
    const int64_t rowLength = width;
    for (int32_t y = 0; y < height; y += 4)
    {
        uint8_t* row = pixels + rowLength * y;
        const uint8_t* plane = m_White.data() + m_WhiteRowBytes * y + kPlaneMargin;
        const uint8_t* marked = m_Marked.data() + m_WhiteRowBytes * (y / 4) + kPlaneMargin;
        uint64_t lastWhite = 0;
        for (int32_t from = 0; from < width; from += 64)
        {
            const int32_t length = std::min(64, width - from);
            const uint64_t white = LoadBits(plane + from / 8);
            uint64_t starts = ~white & (white << 1 | lastWhite) & ~LoadBits(marked + from / 8);
            if (length < 64)
                starts &= (uint64_t{1} << length) - 1;
            lastWhite = white >> 63;
            // A trace may mark starts further along: they leave the word.
            while (starts != 0)
            {
                const int32_t x = from + std::countr_zero(starts);
                if (row[x] == 0 && trace(pixels, width, height, x, y))
                    keepTracedContour();
                starts &= (starts - 1) & ~LoadBits(marked + from / 8);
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

bool FiducialDetectorRect::makeWhitePlane(const uint8_t* pixels, int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        return false;
    const int64_t dataBytes = (static_cast<int64_t>(width) + 7) / 8;
    // Rows of whole words, so the stop planes are made a word at a time.
    const int64_t rowBytes = (dataBytes + 7) / 8 * 8 + 2 * kPlaneMargin;
    const uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);
    // The marks: scan rows 0, 4, 8, ... and the spare row.
    const uint64_t markedBytes = static_cast<uint64_t>(rowBytes) * (static_cast<uint64_t>(height + 3) / 4 + 1);
    if ((m_White.size() != bytes && !m_White.resize(bytes)) || (m_Stops.size() != 2 * bytes && !m_Stops.resize(2 * bytes)) ||
        (m_Marked.size() != markedBytes && !m_Marked.resize(markedBytes)))
        return false;
    std::memset(m_Marked.data(), 0, markedBytes);
    m_WhiteRowBytes = rowBytes;
    for (int32_t y = 0; y < height; ++y)
    {
        uint8_t* row = m_White.data() + rowBytes * y;
        std::memset(row, 0, kPlaneMargin);
        std::memset(row + kPlaneMargin + dataBytes, 0, static_cast<size_t>(rowBytes - kPlaneMargin - dataBytes));
        WhiteRow(pixels + static_cast<int64_t>(width) * y, width, row + kPlaneMargin);
    }
    // The margins are never white: every walk stops there.
    uint8_t* const stopsOn = m_Stops.data();
    uint8_t* const stopsOff = stopsOn + bytes;
    for (int32_t y = 0; y + 1 < height; ++y)
    {
        const uint8_t* here = m_White.data() + rowBytes * y;
        for (int64_t i = 0; i < rowBytes; i += 8)
        {
            uint64_t h, b;
            std::memcpy(&h, here + i, 8);
            std::memcpy(&b, here + rowBytes + i, 8);
            const uint64_t on = ~b | h, off = b | ~h;
            std::memcpy(stopsOn + rowBytes * y + i, &on, 8);
            std::memcpy(stopsOff + rowBytes * y + i, &off, 8);
        }
    }
    return true;
}

bool FiducialDetectorRect::traceContour(uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y)
{
    if (pixels == nullptr || x < 0 || y < 0 || x >= width || y >= height || !makeWhitePlane(pixels, width, height))
        return false;
    return trace(pixels, width, height, x, y);
}

bool FiducialDetectorRect::trace(uint8_t* pixels, int32_t width, int32_t height, int32_t x0, int32_t y0)
{
    // Walked by a pointer to the position: a row up or down is a stride away.
    // A step along a row passes pixels without taking them as points; how
    // far it goes comes from the white plane, up to 57 pixels a read, so the
    // walk costs no branch a pixel. The count, last point and box are kept in
    // locals and stored on return.
    const int64_t w = width, rowBytes = m_WhiteRowBytes;
    uint8_t* const markedRows = m_Marked.data();
    const int64_t spareRow = (static_cast<int64_t>(height) + 3) / 4;
    int32_t (*points)[2] = m_Contour.points;
    uint64_t count = 0;
    int32_t minX = x0, maxX = x0, minY = y0, maxY = y0;
    const auto finish = [&](bool result) {
        m_Contour.count = count;
        m_Contour.minX = minX;
        m_Contour.maxX = maxX;
        m_Contour.minY = minY;
        m_Contour.maxY = maxY;
        return result;
    };
    // The pixels passed going right from n while `go` holds at n + 1, or left
    // while it holds at n - 1 (`go` of the bits from there on or back).
    // The stop planes: `on` stops a walk right going down (left going up,
    // a row lower); `off` a walk left going down (right going up).
    const uint8_t* const stopsOn = m_Stops.data() + kPlaneMargin;
    const uint8_t* const stopsOff = stopsOn + rowBytes * height;
    const auto right = [](int32_t n, const uint8_t* stops) {
        for (;;)
        {
            const int32_t k = std::countr_zero(Ahead(stops, n + 1) | kAheadEnd);
            n += k;
            if (k < kWindow)
                return n;
        }
    };
    const auto left = [](int32_t n, const uint8_t* stops) {
        for (;;)
        {
            const int32_t k = std::countl_zero(Behind(stops, n - 1) | kBehindEnd);
            n -= k;
            if (k < kWindow)
                return n;
        }
    };
    int32_t x = x0, y = y0;
    uint8_t* p = pixels + w * y0 + x0;
    bool down = true;
    for (;;)
    {
        // A new position: the start again, or another trace's mark, ends it.
        if (*p != 0)
        {
            const int64_t dx = x - x0, dy = y - y0;
            return finish(dx * dx + dy * dy <= 4);
        }
        points[count][0] = x;
        points[count][1] = y;
        ++count;
        *p = 1;
        {
            // Off the scan rows into the spare row.
            const int64_t row = (y & 3) == 0 ? y >> 2 : spareRow;
            markedRows[row * rowBytes + kPlaneMargin + (x >> 3)] |= static_cast<uint8_t>(1u << (x & 7));
        }
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        if (count >= Contour::kLimit)
            return finish(true);
        // Turning round in place twice without a move ends the trace.
        bool turned = false;
        for (;;)
        {
            if (down)
            {
                if (y + 1 >= height)
                    return finish(false);
                if (p[w] == kWhite)
                {
                    // Right along the row while below is white and here dark.
                    const int32_t n =
                        right(x, stopsOn + rowBytes * y);
                    if (n + 1 >= width)
                        return finish(false);
                    uint8_t* q = p + (n - x);
                    if (q[w + 1] != kWhite)
                    {
                        x = n + 1;
                        ++y;
                        p = q + w + 1;
                        break;
                    }
                    if (n != x)
                    {
                        x = n;
                        p = q;
                        down = false;
                        break;
                    }
                }
                else
                {
                    // Left while below is dark and here white.
                    const int32_t n =
                        left(x, stopsOff + rowBytes * y);
                    if (n <= 1)
                        return finish(false);
                    uint8_t* q = p - (x - n);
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
                    break;
                }
            }
            else
            {
                if (y < 2)
                    return finish(false);
                if (p[-w] == kWhite)
                {
                    const int32_t n =
                        left(x, stopsOff + rowBytes * (y - 1));
                    if (n <= 1)
                        return finish(false);
                    uint8_t* q = p - (x - n);
                    if (q[-1] != kWhite)
                    {
                        x = n - 1;
                        --y;
                        p = q - w - 1;
                        break;
                    }
                    if (n != x)
                    {
                        x = n;
                        p = q;
                        down = true;
                        break;
                    }
                }
                else
                {
                    const int32_t n =
                        right(x, stopsOn + rowBytes * (y - 1));
                    if (n + 1 >= width)
                        return finish(false);
                    uint8_t* q = p + (n - x);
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
                    break;
                }
            }
            if (turned)
                return finish(false);
            turned = true;
            down = !down;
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
    // The first point farthest on each side (none: 0 at index 0).
    int64_t highest = 0, lowest = 0;
    uint64_t highAt = 0, lowAt = 0;
    const uint64_t n = m_Contour.count;
    // Round the contour from i to j (a wrap by compare: a division a point
    // costs more than the point).
    for (uint64_t k = i + 1 == n ? 0 : i + 1; k != j; k = k + 1 == n ? 0 : k + 1)
    {
        const int32_t* p = m_Contour.points[k];
        const int64_t v = cx * (p[1] - pi[1]) - cy * (p[0] - pi[0]);
        highAt = v > highest ? k : highAt;
        highest = v > highest ? v : highest;
        lowAt = v < lowest ? k : lowAt;
        lowest = v < lowest ? v : lowest;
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
