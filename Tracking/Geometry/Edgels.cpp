/*
 * Finds strong edge points in a gradient-magnitude image and moves edgels to sub-pixel positions
 * in a pyramid level. SampleEdgels scans rows, then columns, and writes whole-pixel points; the
 * caller makes Edgel objects of them. RefineEdgels runs RefineEdgel on each edgel, which turns the
 * gradient into a whole-degree direction, reads seven 5 x 5 neighbourhoods along that direction's
 * profile line, projects their gradients onto the old one and fits a parabola around the
 * strongest. The state shared between calls is a constant table of tangents, cosines and sines,
 * built on first use.
 */
#include "Tracking/Geometry/Edgels.h"

#include <cmath>
#include <cstdio>

#include "Tracking/Base/KitStorage.h"

namespace VRIX
{
namespace
{
// tan of 0..89 degrees then 1e8; cos and sin of 0..90 degrees.
struct AngleTables
{
    float tangent[91];
    float cosine[91];
    float sine[91];
    AngleTables()
    {
        const double kDegree = 3.14159265358979323846 / 180.0;
        for (int d = 0; d < 90; ++d)
            tangent[d] = static_cast<float>(std::tan(d * kDegree));
        tangent[90] = 1e8f;
        for (int d = 0; d <= 90; ++d)
        {
            cosine[d] = static_cast<float>(std::cos(d * kDegree));
            sine[d] = static_cast<float>(std::sin(d * kDegree));
        }
    }
};

const AngleTables& Angles()
{
    static const AngleTables tables;
    return tables;
}

// The vertical derivative, rows top to bottom; the horizontal one is its
// transpose.
constexpr float kA = 0.029293f, kB = 0.065642f, kC = 0.131283f, kD = 0.294186f, kE = 0.21645f, kF = 0.48503f;
// Weights are negative above the centre and positive below, so brightness growing downwards gives
// a positive result; they cancel in pairs, so a uniform patch gives 0.
constexpr float kDerivativeY[25] = {-kA, -kC, -kE, -kC, -kA, -kB, -kD, -kF, -kD, -kB, 0, 0, 0, 0, 0,
                                    kB,  kD,  kF,  kD,  kB,  kA,  kC,  kE,  kC,  kA};
// The weights sum to 0.582991, so mode 2 shortens a gradient that is equal in all three samples to
// about 58 % and keeps its direction.
constexpr float kDefaultSmoothing[3] = {-0.107447f, 0.797885f, -0.107447f};

// Compares the pixel with its two neighbours along the axis of the larger gradient component;
// equal components use the vertical pair. Both tests are strict, so magnitudes 5, 9, 9, 5 across
// an edge yield no candidate. The neighbours must exist, since no bounds are checked here.
bool IsCandidate(const uint32_t* magnitude, const int16_t* gradient, int64_t stride, int32_t x, int32_t y,
                 float threshold)
{
    const int64_t at = static_cast<int64_t>(y) * stride + x;
    const uint32_t m = magnitude[at];
    if (!(static_cast<float>(m) >= threshold))
        return false;
    const int32_t gx = gradient[2 * at], gy = gradient[2 * at + 1];
    if ((gx < 0 ? -gx : gx) > (gy < 0 ? -gy : gy))
        return m > magnitude[at - 1] && m > magnitude[at + 1];
    return m > magnitude[at - stride] && m > magnitude[at + stride];
}

// The gradient direction in integer degrees 0..179.
int32_t Direction(float gx, float gy)
{
    if (gx == 0.0f)
        return 90;
    const float r = gy / gx;
    // 57.29 lies just above tan(89 degrees) = 57.28996, so steeper slopes become 90; the negated
    // test also catches NaN.
    if (!(r < 57.29f && r > -57.29f))
        return 90;
    const float magnitude = std::fabs(r);
    const float* tangent = Angles().tangent;
    // The largest d in 0..89 with tan(d) <= |r| (tan(0) = 0 always is).
    int32_t low = 0, high = 90;
    // high is an exclusive bound, so middle stays within 1..89. With gx = 1 and gy = 2, |r| = 2
    // lies between tan(63) = 1.963 and tan(64) = 2.050, and low ends at 63.
    while (high - low > 1)
    {
        const int32_t middle = (low + high) / 2;
        if (tangent[middle] <= magnitude)
            low = middle;
        else
            high = middle;
    }
    // Negative slopes count back from 179: gx = 1, gy = -2 gives 179 - 63 = 116, the whole part of
    // 116.57 degrees. A slope of exactly 0 takes this branch too and gives 179.
    return r > 0.0f ? low : 179 - low;
}
}

int32_t SampleEdgels(const uint32_t* magnitude, int32_t stride, int32_t xStart, int32_t yStart, int32_t width,
                     int32_t height, float threshold, int32_t step, int32_t maximum, const int16_t* gradient,
                     int32_t (*points)[2])
{
    if (magnitude == nullptr || gradient == nullptr || points == nullptr || step <= 0 || width <= 0 || height <= 0)
        return 0;
    // The clamp shifts the whole region, since width and height stay as given: xStart = 0 with
    // width 10 scans 2..11. Pixels one to the right of and one below the region must exist,
    // because IsCandidate reads them and no image size is passed in.
    xStart = xStart < 2 ? 2 : xStart;
    yStart = yStart < 2 ? 2 : yStart;
    maximum = maximum > 256 ? 256 : maximum;
    if (maximum <= 0)
        return 0;
    // One cell per grid node: a region that is not a whole number of steps
    // has nodes in its last partial column and row too.
    const int32_t columns = (width + step - 1) / step;
    // Height 10 with step 4 gives (10 + 3) / 4 = 3 rows, for nodes at offsets 0, 4 and 8.
    const int32_t rows = (height + step - 1) / step;
    KitVector<uint8_t> cells;
    if (!cells.resize(static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows)))
        return 0;
    // The cell of a grid node, or -1 off the nodes.
    auto cellOf = [&](int32_t x, int32_t y) -> int64_t {
        const int32_t dx = x - xStart, dy = y - yStart;
        if (dx % step != 0 || dy % step != 0)
            return -1;
        const int32_t column = dx / step, row = dy / step;
        return static_cast<int64_t>(row) * columns + column;
    };
    const int64_t lineStride = stride;
    int32_t count = 0;
    for (int32_t y = yStart; y < yStart + height && count < maximum; y += step)
    {
        for (int32_t x = xStart; x < xStart + width && count < maximum;)
        {
            if (!IsCandidate(magnitude, gradient, lineStride, x, y, threshold))
            {
                ++x;
                continue;
            }
            points[count][0] = x;
            points[count][1] = y;
            ++count;
            // Points of this pass lie on node rows and those of the next on node columns, so the
            // two can only meet at a node; marking nodes alone is enough to prevent duplicates.
            const int64_t cell = cellOf(x, y);
            if (cell >= 0)
                cells[static_cast<uint64_t>(cell)] = 1;
            x += step;
        }
    }
    for (int32_t x = xStart; x < xStart + width && count < maximum; x += step)
    {
        for (int32_t y = yStart; y < yStart + height && count < maximum;)
        {
            if (!IsCandidate(magnitude, gradient, lineStride, x, y, threshold))
            {
                ++y;
                continue;
            }
            const int64_t cell = cellOf(x, y);
            if (cell >= 0 && cells[static_cast<uint64_t>(cell)] != 0)
            {
                ++y;
                continue;
            }
            points[count][0] = x;
            points[count][1] = y;
            ++count;
            y += step;
        }
    }
    return count;
}

// Each refusal returns before x, y, gx, gy or offset is written, so after false the arguments are
// as they came in.
bool RefineEdgel(const ImageBuffer& level, const EdgelDirectionTables& tables, float& x, float& y, float& gx,
                 float& gy, float& offset, const EdgelRefinement& options)
{
    const int32_t n = tables.samplesPerDirection;
    const int32_t width = level.width(), height = level.height();
    // Seven samples centred on the edgel must fit the line.
    if (n / 2 - 3 < 0 || n / 2 + 3 >= n || level.pixels() == nullptr)
        return false;
    if (!(x > 5.0f) || !(y > 5.0f) || !(x + 5.0f < static_cast<float>(width)) ||
        !(y + 5.0f < static_cast<float>(height)))
        return false;
    const int32_t direction = Direction(gx, gy);
    if (tables.direction(direction) == nullptr)
        return false;
    const ProfileSample* list = tables.direction(direction) + (n / 2 - 3);
    // One missing kernel switches both to the built-in pair, so a single custom kernel has no
    // effect.
    const bool builtIn = options.kernelX == nullptr || options.kernelY == nullptr;

    float response[7], sampleX[7], sampleY[7], sampleGx[7], sampleGy[7];
    for (int i = 0; i < 7; ++i)
    {
        const ProfileSample& sample = list[i];
        const float px = x + sample.x, py = y + sample.y;
        // Checked as floats first, so the conversions below stay in range.
        if (!(px >= 0.0f && py >= 0.0f && px < static_cast<float>(width) && py < static_cast<float>(height)))
            return false;
        float neighbourhood[25];
        if (options.interpolate)
        {
            const int32_t bx = static_cast<int32_t>(std::floor(px)), by = static_cast<int32_t>(std::floor(py));
            // Blending needs one more row and column than the 5 x 5 result, so pixels bx - 2 to bx
            // + 3 are read. The weights come from the sample's offset alone and so fit px and py
            // when x and y are whole.
            if (bx - 2 < 0 || by - 2 < 0 || bx + 3 >= width || by + 3 >= height)
                return false;
            for (int r = 0; r < 5; ++r)
            {
                const uint8_t* top = level.row(by - 2 + r) + (bx - 2);
                const uint8_t* bottom = level.row(by - 1 + r) + (bx - 2);
                for (int c = 0; c < 5; ++c)
                    neighbourhood[5 * r + c] = sample.w00 * top[c] + sample.w10 * top[c + 1] +
                                               sample.w01 * bottom[c] + sample.w11 * bottom[c + 1];
            }
        }
        else
        {
            const int32_t rx = static_cast<int32_t>(std::lround(px)), ry = static_cast<int32_t>(std::lround(py));
            if (rx - 2 < 0 || ry - 2 < 0 || rx + 2 >= width || ry + 2 >= height)
                return false;
            for (int r = 0; r < 5; ++r)
            {
                const uint8_t* row = level.row(ry - 2 + r) + (rx - 2);
                for (int c = 0; c < 5; ++c)
                    neighbourhood[5 * r + c] = row[c];
            }
        }
        float dx = 0.0f, dy = 0.0f;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c)
            {
                const float value = neighbourhood[5 * r + c];
                dx += (builtIn ? kDerivativeY[5 * c + r] : options.kernelX[5 * r + c]) * value;
                dy += (builtIn ? kDerivativeY[5 * r + c] : options.kernelY[5 * r + c]) * value;
            }
        sampleX[i] = px;
        sampleY[i] = py;
        sampleGx[i] = dx;
        sampleGy[i] = dy;
        // Projecting onto the incoming gradient makes a brightness change in the opposite sense
        // count as negative.
        response[i] = dx * gx + dy * gy;
    }

    int peak = -1;
    float best = -1.0f;
    // The two ends are left out so that the peak has a neighbour on both sides; the first of equal
    // responses wins.
    for (int i = 1; i <= 5; ++i)
        if (response[i] > best)
        {
            best = response[i];
            peak = i;
        }
    if (peak < 0)
        return false;
    const float c = response[peak - 1], d = response[peak], e = response[peak + 1];
    // The best of the five can still be lower than sample 0 or 6; responses that keep rising or
    // falling through it have no peak there.
    if ((c > d && d > e) || (c < d && d < e))
        return false;
    const float denominator = 4.0f * d - 2.0f * (c + e);
    if (std::fabs(denominator) < 1e-10f)
        return false;
    // The vertex of the parabola through c, d and e at -1, 0 and 1: responses 60, 100, 80 give 20
    // / (400 - 280) = 0.167 of a sample towards e.
    const float shift = (e - c) / denominator;
    if (!(std::fabs(shift) <= 1.0f))
        return false;

    const AngleTables& angles = Angles();
    // The shift is applied as pixels along the line. The tables end at 90 degrees, so larger
    // directions are mirrored: 116 uses entry 63 and moves by (-cos 63, sin 63) per unit of shift.
    if (direction <= 90)
    {
        x = sampleX[peak] + shift * angles.cosine[direction];
        y = sampleY[peak] + shift * angles.sine[direction];
    }
    else
    {
        const int32_t mirrored = 179 - direction;
        x = sampleX[peak] - shift * angles.cosine[mirrored];
        y = sampleY[peak] + shift * angles.sine[mirrored];
    }
    offset = static_cast<float>(peak - 3) + shift;
    if (options.smoothingMode == 2)
    {
        const float* w = options.smoothing != nullptr ? options.smoothing : kDefaultSmoothing;
        gx = w[0] * sampleGx[peak - 1] + w[1] * sampleGx[peak] + w[2] * sampleGx[peak + 1];
        gy = w[0] * sampleGy[peak - 1] + w[1] * sampleGy[peak] + w[2] * sampleGy[peak + 1];
    }
    else if (options.smoothingMode == 1)
    {
        gx = (sampleGx[peak - 1] + sampleGx[peak] + sampleGx[peak + 1]) / 3.0f;
        gy = (sampleGy[peak - 1] + sampleGy[peak] + sampleGy[peak + 1]) / 3.0f;
    }
    // Keeps gx away from zero in every smoothing mode, sign included, so that a later gy / gx
    // stays defined.
    if (std::fabs(gx) < 1e-15f)
        gx = std::copysign(1e-15f, gx);
    return true;
}

int32_t RefineEdgels(const ImageBuffer& level, const EdgelDirectionTables& tables, KitVector<Edgel>& edgels,
                     const EdgelRefinement& options, bool dump, int32_t levelNumber)
{
    for (Edgel& edgel : edgels)
    {
        float x = edgel.x, y = edgel.y, gx = edgel.gx, gy = edgel.gy, offset = 0.0f;
        if (!RefineEdgel(level, tables, x, y, gx, gy, offset, options))
            continue;
        edgel.x = x;
        edgel.y = y;
        edgel.gx = gx;
        edgel.gy = gy;
        edgel.updateSlope();
    }
    if (!dump)
        return 1;
    ImageBuffer16 image;
    if (level.pixels() == nullptr || !image.resize(level.size()))
        return 1;
    for (int32_t row = 0; row < level.height(); ++row)
    {
        const uint8_t* in = level.row(row);
        uint16_t* out = image.row(row);
        for (int32_t column = 0; column < level.width(); ++column)
        {
            const uint32_t g = in[column];
            out[column] = static_cast<uint16_t>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
        }
    }
    for (const Edgel& edgel : edgels)
    {
        // Tested as floats first, because lround has no defined result for NaN or values too large
        // for long. The second test is still needed: width - 0.4 passes here but rounds to width.
        if (!(edgel.x > -1.0f && edgel.y > -1.0f && edgel.x < static_cast<float>(level.width()) &&
              edgel.y < static_cast<float>(level.height())))
            continue;
        const long column = std::lround(edgel.x), row = std::lround(edgel.y);
        if (column >= 0 && row >= 0 && column < level.width() && row < level.height())
            image.row(static_cast<int32_t>(row))[column] = 0xF0EF;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "/sdcard/edgel_image_level%d.bmp", levelNumber);
    writeBmp(StoragePath(name, kStorageFull), image, false);
    return 1;
}
}
