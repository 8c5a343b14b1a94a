/*
 * Finds FAST corners with a nine-pixel arc, scores them and thins them to local maxima, and
 * computes rows of a corner response from image gradients. The detectors use the primitives
 * library when LibraryTakes accepts the image and otherwise a portable scan built on SegmentTest.
 * Corners and scores are parallel lists, and suppression relies on the corners being in raster
 * order. The response rows form a separate chain: gradients, vertical sum, horizontal sum, then
 * response, each stage reading what the one before it wrote.
 */
#include "Tracking/Image/Fast9.h"

#include <cmath>
#include <cstddef>

#include "Platform/ImagePrimitives/Fast9.h"
#include "Platform/ImagePrimitives/ImageScale.h"
#include "Tracking/Image/Core/ImageBuffer.h"

namespace VRIX
{
namespace
{
// Offsets {x, y} of the 16 circle pixels around the centre. Consecutive entries are neighbours and
// the last adjoins the first; every fourth one is a compass point, which SegmentTest depends on.
constexpr int32_t kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                    {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

// Nine contiguous set bits in a 16-bit circle pattern (bit 15 next to 0).
inline bool HasArc(uint32_t pattern)
{
    // Doubling the pattern turns a run across bit 15 into an ordinary one: 0xF01F has bits 12 to
    // 15 and 0 to 4 set, which become bits 12 to 20.
    const uint32_t x = pattern | (pattern << 16);
    // Bit i of two, four and eight says that a run of that length starts at i; the ninth bit is
    // then checked separately.
    const uint32_t two = x & (x >> 1), four = two & (two >> 2), eight = four & (four >> 4);
    return (eight & (x >> 8)) != 0;
}

inline bool SegmentTest(const uint8_t* p, const int32_t offsets[16], int32_t threshold)
{
    // Both comparisons are strict: a centre of 100 with threshold 20 needs circle values of at
    // least 121 or at most 79.
    const int32_t high = *p + threshold, low = *p - threshold;
    // A run of 9 holds two neighbouring compass points (0, 4, 8, 12).
    uint32_t brighter = 0, darker = 0;
    for (int i = 0; i < 16; i += 4)
    {
        const int32_t value = p[offsets[i]];
        brighter |= static_cast<uint32_t>(value > high) << i;
        darker |= static_cast<uint32_t>(value < low) << i;
    }
    // The shift by 4 pairs each compass point with the next, and the shift by 12 pairs bit 12 with
    // bit 0 across the wrap. Most flat pixels leave after these four reads.
    auto neighbours = [](uint32_t bits) { return (bits & ((bits >> 4) | (bits << 12)) & 0x1111u) != 0; };
    if (!neighbours(brighter) && !neighbours(darker))
        return false;
    for (int i = 0; i < 16; ++i)
    {
        if ((i & 3) == 0)
            continue;
        const int32_t value = p[offsets[i]];
        brighter |= static_cast<uint32_t>(value > high) << i;
        darker |= static_cast<uint32_t>(value < low) << i;
    }
    return HasArc(brighter) || HasArc(darker);
}

// The library's conditions beyond the alignment of the lists, which are
// aligned vectors.
bool LibraryTakes(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int32_t threshold)
{
    // A null pointer passes the 16-byte alignment test, so it is checked separately. Any condition
    // that fails sends the image to the portable scan.
    return (reinterpret_cast<uintptr_t>(pixels) & 15) == 0 && pixels != nullptr && width > 0 && width % 8 == 0 &&
           width <= orvex::ipp::kMaxVectorWidth && height > 0 && stride >= width && threshold >= 0 &&
           threshold <= 255;
}

// Room for corners as a share of the pixel count, rounded down: 640 x 480 at 0.125 gives 38400.
// The product is formed in 64 bits so that large images do not overflow.
int32_t Capacity(int32_t width, int32_t height, float fraction)
{
    const float capacity = static_cast<float>(static_cast<int64_t>(width) * height) * fraction;
    return capacity >= 1 ? static_cast<int32_t>(capacity) : 0;
}

// The portable detector: raster order, appending; an optional mask with its
// shift.
void DetectPortable(const BitMask* mask, int32_t shift, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t threshold, int32_t border, CornerList& corners, int32_t stride)
{
    // The circle reaches three pixels out, so a smaller border would read outside the image.
    const int32_t b = border > 3 ? border : 3;
    if (pixels == nullptr || b >= height - b)
        return;
    int32_t offsets[16];
    fast9CircleOffsets(stride, offsets);
    for (int32_t y = b; y < height - b; ++y)
    {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        // A positive shift means the mask is smaller than the image, a negative one that it is
        // larger: x = 7 maps to 3 with shift 1 and to 14 with shift -1.
        const int32_t my = shift >= 0 ? y >> shift : y << -shift;
        for (int32_t x = b; x < width - b; ++x)
        {
            if (mask != nullptr)
            {
                const int32_t mx = shift >= 0 ? x >> shift : x << -shift;
                // A set mask bit excludes the pixel.
                if (mask->get(mx, my))
                    continue;
            }
            if (SegmentTest(row + x, offsets, threshold))
                corners.pushBack({x, y});
        }
    }
}

// The library's answer into the list: room for the capacity, left unwritten
// (the library writes what it finds), then cut to the count found. Without
// that room the answer is empty.
template<class Call>
void ThroughLibrary(CornerList& corners, ScoreList* scores, int32_t capacity, Call call)
{
    // Emptied first so that the appended block starts at index 0, where the final resize expects
    // the results.
    corners.resize(0);
    if (scores != nullptr)
        scores->resize(0);
    // The library fills this as plain pairs of int32, so Point2I must consist of exactly x and y
    // in that order.
    Point2I* out = corners.appendUninitialised(static_cast<uint64_t>(capacity));
    int32_t* outScores = scores != nullptr ? scores->appendUninitialised(static_cast<uint64_t>(capacity)) : nullptr;
    const int found =
        out != nullptr && (scores == nullptr || outScores != nullptr) ? call(reinterpret_cast<int32_t*>(out), outScores) : 0;
    // A negative answer counts as nothing found; the resize then drops the part the library left
    // unwritten.
    const uint64_t count = found > 0 ? static_cast<uint64_t>(found) : 0;
    corners.resize(count);
    if (scores != nullptr)
        scores->resize(count);
}

orvex::ipp::Fast9Mask LibraryMask(const BitMask& mask)
{
    return {mask.bits(), mask.width(), mask.height(), mask.bytesPerRow()};
}
}

// The offsets hold for one stride only: with a stride of 100 the entry {1, 3} becomes 301.
void fast9CircleOffsets(int32_t stride, int32_t offsets[16])
{
    for (int i = 0; i < 16; ++i)
        offsets[i] = kCircle[i][0] + kCircle[i][1] * stride;
}

// Gives k when the image is 2^k times the mask in both directions, -k when the mask is the larger,
// and 999 when no factor up to 8 fits. An 80 x 60 mask with a 320 x 240 image gives 2.
int32_t maskScaleShift(KitSize maskSize, KitSize imageSize)
{
    if (maskSize == imageSize)
        return 0;
    for (int32_t k = 1; k <= 3; ++k)
    {
        if (maskSize.width == imageSize.width << k && maskSize.height == imageSize.height << k)
            return -k;
        if (imageSize.width == maskSize.width << k && imageSize.height == maskSize.height << k)
            return k;
    }
    return 999;
}

void fast9Detect(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold, int32_t border,
                 CornerList& corners, int32_t stride, float capacityFraction)
{
    // A stride of 0 stands for rows without padding.
    if (stride == 0)
        stride = width;
    if (LibraryTakes(pixels, width, height, stride, threshold))
    {
        ThroughLibrary(corners, nullptr, Capacity(width, height, capacityFraction), [&](int32_t* out, int32_t*) {
            return orvex::ipp::Fast9Detect(pixels, width, height, stride, threshold, border, out,
                                           Capacity(width, height, capacityFraction));
        });
        return;
    }
    DetectPortable(nullptr, 0, pixels, width, height, threshold, border, corners, stride);
}

void fast9DetectInMask(const BitMask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                       int32_t threshold, int32_t border, CornerList& corners, int32_t stride,
                       float capacityFraction)
{
    if (stride == 0)
        stride = width;
    const int32_t shift = maskScaleShift({mask.width(), mask.height()}, {width, height});
    // Real shifts lie between -3 and 3, so this catches the 999 of sizes that do not match; the
    // list is then left as it was.
    if (shift > 10 || mask.bits() == nullptr)
        return;
    if (LibraryTakes(pixels, width, height, stride, threshold))
    {
        const int32_t capacity = Capacity(width, height, capacityFraction);
        ThroughLibrary(corners, nullptr, capacity, [&](int32_t* out, int32_t*) {
            return orvex::ipp::Fast9DetectMasked(LibraryMask(mask), pixels, width, height, stride, threshold, border,
                                                 out, capacity);
        });
        return;
    }
    DetectPortable(&mask, shift, pixels, width, height, threshold, border, corners, stride);
}

// Hands over the segment test as a function of the threshold. Raising the threshold can only turn
// a pass into a failure, which a bisection needs.
int32_t fast9Score(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold)
{
    return orvex::ipp::BisectFast9Score(threshold, [&](int32_t t) { return SegmentTest(pixel, offsets, t); });
}

// Writes one score per corner at the same index. It reads the whole circle without bounds tests,
// so each corner must lie at least three pixels inside the image.
void fast9ScoreAll(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold,
                   const CornerList& corners, ScoreList& scores, int32_t stride)
{
    if (stride == 0)
        stride = width;
    int32_t offsets[16];
    fast9CircleOffsets(stride, offsets);
    scores.resize(corners.size());
    for (uint64_t i = 0; i < corners.size(); ++i)
        scores[i] = fast9Score(pixels + corners[i].x + static_cast<ptrdiff_t>(stride) * corners[i].y, offsets,
                               threshold);
}

// Keeps a corner only if none of its eight neighbours in the list scores as high or higher; two
// adjacent corners of equal score therefore both go. The corners must be in raster order, by row
// and then by x.
void fast9NonMaxSuppression(const CornerList& corners, const ScoreList& scores, CornerList& kept,
                            ScoreList& keptScores)
{
    kept.resize(0);
    keptScores.resize(0);
    const uint64_t n = corners.size() < scores.size() ? corners.size() : scores.size();
    if (n == 0)
        return;
    kept.reserve(n);
    keptScores.reserve(n);
    // In raster order the last corner has the largest row, which sets the size of the row table.
    const int32_t lastRow = corners[n - 1].y;
    if (lastRow < 0)
        return;
    KitVector<int64_t> rowStart;
    if (!rowStart.resize(static_cast<uint64_t>(lastRow) + 1))
        return;
    for (int32_t y = 0; y <= lastRow; ++y)
        rowStart[static_cast<uint64_t>(y)] = -1;
    // Walking backwards lets the first corner of each row write last, so its index remains; rows
    // without corners keep -1.
    for (uint64_t i = n; i-- > 0;)
        if (corners[i].y >= 0 && corners[i].y <= lastRow)
            rowStart[static_cast<uint64_t>(corners[i].y)] = static_cast<int64_t>(i);
    // The running pointers of the rows above and below.
    uint64_t above = 0, below = 0;
    int32_t aboveRow = -1, belowRow = -1;
    for (uint64_t i = 0; i < n; ++i)
    {
        const int32_t s = scores[i], x = corners[i].x, y = corners[i].y;
        // In raster order a direct left or right neighbour can only be the entry just before or
        // just after.
        bool suppressed = (i > 0 && corners[i - 1].y == y && corners[i - 1].x == x - 1 && scores[i - 1] >= s) ||
                          (i + 1 < n && corners[i + 1].y == y && corners[i + 1].x == x + 1 && scores[i + 1] >= s);
        auto scanRow = [&](int32_t row, uint64_t& pointer, int32_t& pointerRow) {
            if (row < 0 || row > lastRow || rowStart[static_cast<uint64_t>(row)] < 0)
                return false;
            if (pointerRow != row)
                pointer = static_cast<uint64_t>(rowStart[static_cast<uint64_t>(row)]), pointerRow = row;
            // Corners left of x - 1 cannot matter to later corners of the same row either, so the
            // pointer only moves forward and a row is not searched afresh for each corner.
            while (pointer < n && corners[pointer].y == row && corners[pointer].x < x - 1)
                ++pointer;
            for (uint64_t j = pointer; j < n && corners[j].y == row && corners[j].x <= x + 1; ++j)
                if (scores[j] >= s)
                    return true;
            return false;
        };
        if (!suppressed && y > 0)
            suppressed = scanRow(y - 1, above, aboveRow);
        if (!suppressed && y != lastRow)
            suppressed = scanRow(y + 1, below, belowRow);
        if (!suppressed)
        {
            kept.pushBack(corners[i]);
            keptScores.pushBack(s);
        }
    }
}

void fast9DetectScored(const uint8_t* pixels, int32_t width, int32_t height, int32_t threshold, int32_t border,
                       CornerList& corners, ScoreList& scores, int32_t stride, float capacityFraction)
{
    if (stride == 0)
        stride = width;
    if (LibraryTakes(pixels, width, height, stride, threshold))
    {
        const int32_t capacity = Capacity(width, height, capacityFraction);
        ThroughLibrary(corners, &scores, capacity, [&](int32_t* out, int32_t* outScores) {
            return orvex::ipp::Fast9DetectScored(pixels, width, height, stride, threshold, border, out, outScores,
                                                 capacity);
        });
        return;
    }
    // The conditions that failed above fail again inside fast9Detect, so the portable scan runs,
    // and it does not use the capacity fraction.
    fast9Detect(pixels, width, height, threshold, border, corners, stride, kFastCapacityFraction);
    fast9ScoreAll(pixels, width, height, threshold, corners, scores, stride);
}

void fast9DetectScoredInMask(const BitMask& mask, const uint8_t* pixels, int32_t width, int32_t height,
                             int32_t threshold, int32_t border, CornerList& corners, ScoreList& scores,
                             float capacityFraction, int32_t stride)
{
    if (stride == 0)
        stride = width;
    if (LibraryTakes(pixels, width, height, stride, threshold) && mask.bits() != nullptr)
    {
        const int32_t capacity = Capacity(width, height, capacityFraction);
        ThroughLibrary(corners, &scores, capacity, [&](int32_t* out, int32_t* outScores) {
            return orvex::ipp::Fast9DetectScoredMasked(LibraryMask(mask), pixels, width, height, stride, threshold,
                                                       border, out, outScores, capacity);
        });
        return;
    }
    fast9DetectInMask(mask, pixels, width, height, threshold, border, corners, stride, kFastCapacityFraction);
    fast9ScoreAll(pixels, width, height, threshold, corners, scores, stride);
}

// ---- corner-response rows

void cornerGradientRow(const uint8_t* row, int32_t stride, CornerGradientSlot& slot, int32_t length)
{
    for (int32_t i = 0; i < length && i < kCornerStrip; ++i)
    {
        const uint8_t* p = row + i;
        // Needs a valid pixel on all four sides of each position. The halved differences lie in
        // -128 to 127, so their products are at most 16384 and fit 16 bits.
        const int32_t gx = (p[-1] - p[1]) >> 1, gy = (p[-stride] - p[stride]) >> 1;
        slot.planes[0][i] = static_cast<int16_t>(gx * gx);
        slot.planes[1][i] = static_cast<int16_t>(gx * gy);
        slot.planes[2][i] = static_cast<int16_t>(gy * gy);
    }
}

void cornerVerticalSum(const CornerGradientSlot ring[5], int32_t oldest, CornerTensorRow& tensor, int32_t count)
{
    static const int32_t kWeights[5] = {1, 4, 6, 4, 1};
    for (int plane = 0; plane < 3; ++plane)
        for (int32_t i = 0; i < count && i < kCornerStrip; ++i)
        {
            int32_t sum = 0;
            // Runs from the oldest row to the newest: oldest = 3 reads slots 3, 4, 0, 1, 2. The
            // double modulo keeps the index valid for a negative oldest too.
            for (int32_t r = 0; r < 5; ++r)
                sum += kWeights[r] * ring[((oldest + r) % 5 + 5) % 5].planes[plane][i];
            tensor.planes[plane][i] = sum;
        }
}

// Smooths in place, which works only from left to right because entry i reads itself and the four
// after it. Entry i ends up centred on input i + 2, and the last four entries are not results.
void cornerHorizontalSum(CornerTensorRow& tensor, int32_t n)
{
    if (n > kCornerStrip)
        n = kCornerStrip;
    for (int plane = 0; plane < 3; ++plane)
    {
        int32_t* t = tensor.planes[plane];
        // Each pass multiplies by 1 + 4 + 6 + 4 + 1 = 16, so the shift by 8 removes the gain of
        // both.
        for (int32_t i = 0; i < n - 4; ++i)
            t[i] = (t[i] + 4 * t[i + 1] + 6 * t[i + 2] + 4 * t[i + 3] + t[i + 4]) >> 8;
    }
}

void cornerResponseRow(const CornerTensorRow& tensor, int32_t* response, int32_t n, int32_t minEigen)
{
    if (n > kCornerStrip)
        n = kCornerStrip;
    for (int32_t i = 0; i < n - 4; ++i)
    {
        // The mixed product sits in the middle plane, the order cornerGradientRow writes.
        const int64_t A = tensor.planes[0][i], C = tensor.planes[1][i], B = tensor.planes[2][i];
        const int64_t trace = A + B, det = A * B - C * C;
        if ((minEigen & 1) != 0)
        {
            // This form is twice the smaller eigenvalue: A = 10, B = 4, C = 0 gives 14 - sqrt(196
            // - 160) = 8. The other is the Harris measure with factor 1/16, here 40 - 12 = 28.
            // Only the lowest bit of minEigen decides.
            const float discriminant = static_cast<float>(trace * trace - 4 * det);
            response[i] = static_cast<int32_t>(trace - static_cast<int64_t>(std::sqrt(static_cast<double>(discriminant))));
        }
        else
            response[i] = static_cast<int32_t>(det - static_cast<int64_t>(static_cast<uint32_t>(trace * trace) / 16));
    }
}
}
