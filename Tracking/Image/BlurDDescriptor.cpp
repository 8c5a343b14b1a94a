// The BlurD orientation histograms and descriptors over the gradient bytes
// of an octave: tables filled from the same float steps every time, sums in
// fixed point, 16-bit saturation and cuts where the format has them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/Image/BlurDStages.h"

namespace VRIX
{
namespace blurd
{
// Symmetric taps that add up to 729, so a smoothed histogram grows by 729 / 2^shift, with the
// shift chosen by the caller of smoothCircular.
const int32_t kSmoothingKernel[13] = {1, 6, 21, 50, 90, 126, 141, 126, 90, 50, 21, 6, 1};

// Grid cells crossed per layer pixel, by layer and scale index, in the fixed point of
// accumulateDescriptor. A step of 120 with a cosine of 255 moves (255 * 120) >> 1 = 15300 of
// 65536, about 0.23 cell per pixel.
const uint16_t kDescriptorSteps[3][kScaleIndices] = {
    {
     120, 119, 118, 117, 116, 116, 115, 114, 113, 112, 111, 111, 110, 109, 108, 108, 107, 106, 105, 105, 104, 103,
     102, 102, 101, 100, 99, 99, 98, 97, 97, 96, 95, 95, 94, 93, 93, 92, 91, 91, 90, 89, 89, 88, 87, 87, 86, 86,
     85, 84, 84, 83, 83, 82, 81, 81, 80, 80, 79, 79, 78, 77, 77, 76, 76, 75, 75, 74, 74, 73, 73, 72, 72, 71, 71,
     70, 70, 69, 69, 68, 68, 67, 67, 66, 66, 65, 65, 64, 64, 63, 63, 62, 62, 62, 61, 61, 60},
    {
     239, 238, 236, 234, 233, 231, 229, 228, 226, 225, 223, 221, 220, 218, 217, 215, 214, 212, 211, 209, 208, 206,
     205, 203, 202, 200, 199, 197, 196, 195, 193, 192, 191, 189, 188, 186, 185, 184, 183, 181, 180, 179, 177, 176,
     175, 174, 172, 171, 170, 169, 168, 166, 165, 164, 163, 162, 160, 159, 158, 157, 156, 155, 154, 153, 152, 150,
     149, 148, 147, 146, 145, 144, 143, 142, 141, 140, 139, 138, 137, 136, 135, 134, 133, 132, 131, 130, 130, 129,
     128, 127, 126, 125, 124, 123, 122, 121, 121},
    {
     239, 238, 236, 234, 233, 231, 229, 228, 226, 225, 223, 221, 220, 218, 217, 215, 214, 212, 211, 209, 208, 206,
     205, 203, 202, 200, 199, 197, 196, 195, 193, 192, 191, 189, 188, 186, 185, 184, 183, 181, 180, 179, 177, 176,
     175, 174, 172, 171, 170, 169, 168, 166, 165, 164, 163, 162, 160, 159, 158, 157, 156, 155, 154, 153, 152, 150,
     149, 148, 147, 146, 145, 144, 143, 142, 141, 140, 139, 138, 137, 136, 135, 134, 133, 132, 131, 130, 130, 129,
     128, 127, 126, 125, 124, 123, 122, 121, 121}};

// Weights for grid rows and columns 5 to 10, symmetric about the keypoint, which lies on the
// corner between cells 7 and 8.
const uint8_t kSpatialWeights[6][6] = {{53, 88, 113, 113, 88, 53},     {88, 145, 187, 187, 145, 88},
                                       {113, 187, 240, 240, 187, 113}, {113, 187, 240, 240, 187, 113},
                                       {88, 145, 187, 187, 145, 88},   {53, 88, 113, 113, 88, 53}};

void initOrientationTables(OrientationTables& tables)
{
    // r grows by repeated float addition; computing it from t instead could round differently and
    // change a truncated table entry.
    float r = -0.5f;
    for (int32_t t = 0; t < kScaleIndices; ++t)
    {
        const float sigma = 2.4f * exp2f(r / 3.0f);
        const float window = sigma * ((sigma * 3.0f) * 3.0f);
        // Squared window radius (3 sigma) in units of 1/32 pixel, hence the factor 32 * 32. At t =
        // 0 sigma is about 2.138, the window 41.1 rounds to 41 and the entry is 41984.
        tables.radius2[t] = static_cast<uint32_t>(std::floor(static_cast<double>(window) + 0.5)) * 32u * 32u;
        // 1024 / (2 sigma^2), cut to an integer: 111 at t = 0. Multiplied by a squared distance
        // and shifted by 14, it gives an index of about 64 per unit of the Gaussian's exponent.
        tables.gaussScale[t] = static_cast<int16_t>(static_cast<int32_t>((1.0f / (sigma * (sigma + sigma))) * 1024.0f));
        for (int32_t j = 0; j < 3; ++j)
            tables.radius[j][t] =
                static_cast<int16_t>(std::floor((static_cast<double>(sigma) * 3.0) / kLayerFactor[j]));
        r += 0.030927835f;
    }
    // Falls from 255 at index 0 by exp(-8 i / 511), which matches those 64 index steps per unit.
    // The edge of the t = 0 window, (41984 * 111) >> 14 = 284, gets weight 2.
    for (int32_t i = 0; i < 512; ++i)
        tables.weight[i] =
            static_cast<uint8_t>(static_cast<int32_t>(255.0f * expf((static_cast<float>(i) / 511.0f) * -8.0f)));
}

// Adds gradient magnitudes, weighted by distance, to 32 orientation bins. It does not clear hist,
// so the caller must. xs and ys are in 1/32 layer pixel, while factor scales distances to the
// units of radius2.
void orientationHistogram(const uint8_t* magnitude, const uint8_t* orientation, int32_t width, int32_t height,
                          int32_t stride, int32_t factor, int32_t xs, int32_t ys, uint32_t radius2,
                          int32_t gaussScale, int32_t radius, const uint8_t* weights, uint32_t* hist)
{
    const int32_t px = xs >> 5, py = ys >> 5, R = radius;
    // Clamps the window so that px + i stays in 1 to width - 2, leaving out the border pixels; the
    // rows do the same. A window wholly outside gives an empty loop.
    const int32_t i0 = std::max(1 - px, -R), i1 = std::min(R, width - 2 - px);
    const int32_t j0 = std::max(1 - py, -R), j1 = std::min(R, height - 2 - py);
    for (int32_t j = j0; j <= j1; ++j)
    {
        const int64_t row = static_cast<int64_t>(py + j) * stride;
        const int32_t dy = ((py + j) * 32 - ys) * factor;
        for (int32_t i = i0; i <= i1; ++i)
        {
            // Distance from the exact subpixel position, not from px: xs = 100 gives px = 3, and
            // at i = 0 with factor 1, dx = 96 - 100 = -4.
            const int32_t dx = ((px + i) * 32 - xs) * factor;
            const uint32_t d2 = static_cast<uint32_t>(dx * dx + dy * dy);
            if (d2 > radius2)
                continue;
            // The tables keep the index near 290; the cap only guards the table.
            const uint32_t idx = std::min((d2 * static_cast<uint32_t>(gaussScale)) >> 14 & 0xFFFFu, 511u);
            const int64_t at = row + px + i;
            // The shift by 3 folds 256 directions into 32 bins of 8.
            hist[orientation[at] >> 3] += static_cast<uint32_t>(magnitude[at]) * weights[idx];
        }
    }
}

// Convolves a circular histogram. scratch needs n + 2 * (taps / 2) entries; as hist is copied
// there completely first, out may be the same array as hist.
void smoothCircular(const uint32_t* hist, int32_t n, const int32_t* kernel, int32_t taps, int32_t shift,
                    uint32_t* scratch, uint32_t* out)
{
    const int32_t half = taps / 2;
    // Pads both ends with wrapped values; the second modulo handles negative indexes. With n = 32
    // and 13 taps, scratch[0] is hist[26].
    for (int32_t k = 0; k < n + 2 * half; ++k)
        scratch[k] = hist[((k - half) % n + n) % n];
    for (int32_t i = 0; i < n; ++i)
    {
        uint64_t sum = 0;
        // Each product is kept to 32 bits before it enters the 64-bit sum, so with a largest tap
        // of 141 the inputs must stay below about 30 million.
        for (int32_t k = 0; k < taps; ++k)
            sum += static_cast<uint32_t>(static_cast<uint32_t>(kernel[k]) * scratch[i + k]);
        out[i] = static_cast<uint32_t>(sum >> shift);
    }
}

// Finds the bins above 0.8 of the maximum that exceed both neighbours, and refines each. Two
// adjacent bins cannot both qualify, so angles needs room for at most 16 values. An empty
// histogram gives no peaks.
int32_t orientationPeaks(const uint32_t* hist, float* angles)
{
    uint32_t top = 0;
    for (int32_t b = 0; b < 32; ++b)
        top = std::max(top, hist[b]);
    const float threshold = 0.8f * static_cast<float>(top);
    int32_t peaks = 0;
    for (int32_t b = 0; b < 32; ++b)
    {
        const uint32_t prev = hist[(b + 31) & 31], cur = hist[b], next = hist[(b + 1) & 31];
        if (!(static_cast<float>(cur) > threshold && cur > prev && cur > next))
            continue;
        const float p = static_cast<float>(prev), c = static_cast<float>(cur), nx = static_cast<float>(next);
        // Vertex of the parabola through the three bins: 80, 100, 90 give 0.5 * (-10) / (-30),
        // about 0.167 of a bin towards the larger neighbour.
        const float offset = 0.5f * (p - nx) / ((p + (-2.0f * c)) + nx);
        // The added 0.5 moves from the bin's lower edge to its centre, and 2 pi / 32 turns bins
        // into radians: bin 4 with offset 0.167 gives about 0.916.
        angles[peaks++] = (static_cast<float>(b) + offset + 0.5f) * 6.2831855f * 0.03125f;
    }
    return peaks;
}

void initDescriptorTables(DescriptorTables& tables)
{
    for (int32_t a = 0; a < 256; ++a)
    {
        const double angle = 2.0 * M_PI * a / 256.0;
        tables.cos256[a] = static_cast<int16_t>(std::lround(255.0 * std::cos(angle)));
        tables.sin256[a] = static_cast<int16_t>(std::lround(255.0 * std::sin(angle)));
        std::memset(tables.weights[a], 0, sizeof(tables.weights[a]));
        // Splits a direction linearly between two neighbouring bins with weights adding up to 32,
        // wrapping from bin 7 to 0. Direction 40 puts 24 in bin 1 and 8 in bin 2; direction 250
        // puts 6 in bin 7 and 26 in bin 0.
        const int32_t bin = a / 32, rest = a % 32;
        tables.weights[a][bin] = static_cast<uint8_t>(32 - rest);
        tables.weights[a][(bin + 1) % 8] = static_cast<uint8_t>(tables.weights[a][(bin + 1) % 8] + rest);
    }
    // 510 / n first fits a byte at n = 2 (255), so a cell reached by a single pixel is zeroed.
    for (int32_t n = 0; n < 64; ++n)
        tables.countNormaliser[n] = static_cast<uint8_t>(n < 2 ? 0 : 510 / n);
}

namespace
{
typedef uint16_t Bins16 __attribute__((vector_size(16)));
typedef uint8_t Weights8 __attribute__((vector_size(8)));

// cell[b] = min(65535, cell[b] + mag x w[b]) for the eight bins in one vector
// (a weight is at most 32, so mag x w fits 16 bits; cell + min(add, ~cell)
// is the saturated sum).
inline void AddToBins(uint16_t* cell, const uint8_t* w, uint16_t mag)
{
    Weights8 weights;
    // memcpy loads the vector without requiring the source to be aligned.
    std::memcpy(&weights, w, sizeof(weights));
    const Bins16 add = __builtin_convertvector(weights, Bins16) * Bins16{mag, mag, mag, mag, mag, mag, mag, mag};
    Bins16 bins;
    std::memcpy(&bins, cell, sizeof(bins));
    // The complement is 65535 minus the bin: a bin at 65000 has room for 535, so adding 8160 stops
    // at 65535.
    const Bins16 room = ~bins;
    bins += add < room ? add : room;
    std::memcpy(cell, &bins, sizeof(bins));
}
}

// Turns the window around the keypoint by angle a and sorts its pixels into a 16 x 16 grid with
// eight direction bins per cell, then normalises the inner 6 x 6 cells. Clears grid and counts
// itself, so both buffers can be reused between keypoints.
void accumulateDescriptor(const uint8_t* magnitude, const uint8_t* orientation, int32_t width, int32_t height,
                          int32_t stride, int32_t xs, int32_t ys, int32_t a, int32_t halfWidth, int32_t step,
                          const DescriptorTables& tables, uint16_t* grid, uint16_t* counts)
{
    std::memset(grid, 0, 16 * 16 * 8 * sizeof(uint16_t));
    std::memset(counts, 0, 16 * 16 * sizeof(uint16_t));
    const int32_t px = xs >> 5, py = ys >> 5;
    const int32_t i0 = std::max(1 - px, -halfWidth), i1 = std::min(halfWidth, width - 2 - px);
    const int32_t j0 = std::max(1 - py, -halfWidth), j1 = std::min(halfWidth, height - 2 - py);
    const int32_t c = tables.cos256[a & 255], s = tables.sin256[a & 255];
    if (i0 <= i1 && j0 <= j1)
    {
        const int32_t dx0 = (px + i0) * 32 - xs, dy0 = (py + j0) * 32 - ys;
        // Rotated position of the window's first pixel in cells, with 16 fraction bits. The shift
        // by 6 removes the 1/32 pixel units and one more bit, which matches the shift by 1 in the
        // increments below.
        int32_t u = ((c * dx0 + s * dy0) * step) >> 6, v = ((c * dy0 - s * dx0) * step) >> 6;
        const int32_t du = (c * step) >> 1, dv = (-s * step) >> 1;
        const int32_t duRow = (s * step) >> 1, dvRow = (c * step) >> 1;
        for (int32_t j = j0; j <= j1; ++j)
        {
            const int64_t row = static_cast<int64_t>(py + j) * stride;
            int32_t cu = u, cv = v;
            // Moves by fixed increments whose lost fractions accumulate; working out each position
            // afresh could put pixels near a cell edge into another cell.
            for (int32_t i = i0; i <= i1; ++i, cu += du, cv += dv)
            {
                // The arithmetic shift rounds down for negative positions too, and adding 8 puts
                // the keypoint in the middle of the grid.
                const int32_t cellRow = (cv >> 16) + 8, cellColumn = (cu >> 16) + 8;
                // A pixel whose rotated position leaves the grid is not counted.
                if (cellRow < 0 || cellRow > 15 || cellColumn < 0 || cellColumn > 15)
                    continue;
                const int64_t at = row + px + i;
                const uint32_t mag = magnitude[at];
                // Direction relative to the keypoint's angle, wrapped to a byte: a = 10 and
                // orientation 250 give -240 & 255 = 16, shared equally by bins 0 and 1.
                const uint8_t* w = tables.weights[(a - orientation[at]) & 255];
                uint16_t* cell = grid + (cellRow * 16 + cellColumn) * 8;
                AddToBins(cell, w, static_cast<uint16_t>(mag));
                // Counts pixels of zero magnitude too, since the normaliser averages over the
                // pixels covered.
                ++counts[cellRow * 16 + cellColumn];
            }
            u += duRow;
            v += dvRow;
        }
    }
    // Only these cells are normalised because poolDescriptorCells reads no others; the rest keep
    // raw sums.
    for (int32_t row = 5; row <= 10; ++row)
        for (int32_t column = 5; column <= 10; ++column)
        {
            const int32_t n = counts[row * 16 + column];
            // Counts beyond the table are divided directly, and above 510 the result is 0.
            const uint32_t normaliser = n < 64 ? tables.countNormaliser[n] : static_cast<uint32_t>(510 / n);
            const uint32_t w = normaliser * kSpatialWeights[row - 5][column - 5];
            uint16_t* cell = grid + (row * 16 + column) * 8;
            // Fits 16 bits: n pixels add at most n * 255 * 32 to a bin and the normaliser is at
            // most 510 / n, so the largest result is (8160 * 510 * 240) >> 14 = 60960.
            for (int32_t b = 0; b < 8; ++b)
                cell[b] = static_cast<uint16_t>((cell[b] * w) >> 14);
        }
}

// Reduces the inner 6 x 6 cells to 4 x 4 x 8 = 128 values, ordered by row, column and bin. Each
// value blends a cell with its eight neighbours.
void poolDescriptorCells(const uint16_t* grid, uint16_t* descriptor)
{
    auto cell = [grid](int32_t row, int32_t column, int32_t b) -> uint32_t { return grid[(row * 16 + column) * 8 + b]; };
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t b = 0; b < 8; ++b)
            {
                const int32_t r = 6 + i, c = 6 + k;
                const uint32_t sides = cell(r - 1, c, b) + cell(r + 1, c, b) + cell(r, c - 1, b) + cell(r, c + 1, b);
                const uint32_t corners =
                    cell(r - 1, c - 1, b) + cell(r - 1, c + 1, b) + cell(r + 1, c - 1, b) + cell(r + 1, c + 1, b);
                // The weights 36 + 4 * 6 + 4 * 1 add up to 64, so the shift by 6 keeps the level
                // and the result stays within 16 bits.
                descriptor[i * 32 + k * 8 + b] = static_cast<uint16_t>((36 * cell(r, c, b) + 6 * sides + corners) >> 6);
            }
}

namespace
{
// Root mean square of the 128 values. Shifting each square by 7 before adding keeps the sum in 32
// bits even when every value is 65535.
uint32_t DescriptorNorm(const uint16_t* values)
{
    uint32_t sum = 0;
    for (int32_t k = 0; k < 128; ++k)
        sum += (static_cast<uint32_t>(values[k]) * values[k]) >> 7;
    return static_cast<uint32_t>(sqrtf(static_cast<float>(sum)));
}
}

void normaliseDescriptor(const uint16_t* values, uint8_t* bytes)
{
    uint16_t v[128];
    std::memcpy(v, values, sizeof(v));
    const uint32_t normA = DescriptorNorm(v);
    // 576 / 256 is 2.25 times the root mean square, about 0.2 of the vector's full length, which
    // limits the influence of single strong gradients.
    const uint16_t clip = static_cast<uint16_t>((normA * 576u) >> 8);
    for (int32_t k = 0; k < 128; ++k)
        v[k] = std::min(v[k], clip);
    // Clipping shortens the vector, so the scale needs a new norm. An all-zero vector leaves g at
    // 0 and gives zero bytes without a division.
    const uint32_t normB = DescriptorNorm(v);
    uint32_t g = 0;
    if (normB >= 2)
        g = static_cast<uint16_t>(static_cast<uint32_t>((1.0f / static_cast<float>(normB)) * 32.0f * 256.0f * 256.0f));
    // With a norm of 1000, g is 2097, so a value of 1000 becomes 63 and then 31. The cap at 255
    // before the halving keeps each byte at 127 or less.
    for (int32_t k = 0; k < 128; ++k)
        bytes[k] = static_cast<uint8_t>(std::min<uint32_t>(static_cast<uint16_t>((v[k] * g) >> 15), 255u) >> 1);
}

// Appends descriptors from index outCount on and returns the new total, stopping at outCapacity.
// Skipped candidates take no slot. The work buffers are shared by all candidates, as each one
// overwrites them.
int32_t computeDescriptors(const GradientImages& images, const DescriptorTables& tables,
                           const OrientedCandidate* candidates, int32_t count, BlurDKeypoint* out, int32_t outCount,
                           int32_t outCapacity)
{
    uint16_t grid[16 * 16 * 8];
    uint16_t counts[16 * 16];
    uint16_t values[128];
    for (int32_t n = 0; n < count && outCount < outCapacity; ++n)
    {
        const OrientedCandidate& candidate = candidates[n];
        // Written as a negation so that a NaN orientation is skipped along with negative ones.
        if (!(candidate.orientation >= 0.0f))
            continue;
        // The scale index also picks the layer, 32 indexes each: lambda 40 gives t = 56 and layer
        // 1. A t of 96 or more is skipped, which also bounds the step table lookup.
        const int32_t t = (candidate.lambda + 16) & 255, J = t >> 5;
        if (J >= 3)
            continue;
        const int32_t I = J, f = kLayerFactor[I];
        // Converts the position to the layer's own pixels, still in 1/32 units, with halves
        // rounded up.
        const int32_t xs =
            static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(candidate.x32) / f) + 0.5));
        const int32_t ys =
            static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(candidate.y32) / f) + 0.5));
        // The unsigned casts turn negative positions into huge values, so one comparison per axis
        // rejects both sides.
        if ((static_cast<uint32_t>(xs) >> 5) >= static_cast<uint32_t>(images.width[I]) ||
            (static_cast<uint32_t>(ys) >> 5) >= static_cast<uint32_t>(images.height[I]))
            continue;
        const int32_t step = kDescriptorSteps[I][t];
        // An angle rounded up to 2 pi wraps to 0 rather than reading past the tables.
        const int32_t a = static_cast<int32_t>((candidate.orientation * 256.0f) / 6.2831855f) & 255;
        const float bracket = (static_cast<float>(t) * 0.030928f - 0.5f) * (1.0f / 3.0f);
        const float sigma = static_cast<float>(1.6 * std::exp2(static_cast<double>(bracket)));
        // Side in layer pixels of the six-cell square that pooling uses, each cell 3 sigma / f
        // wide.
        const float P = (3.0f / static_cast<float>(f)) * sigma * 6.0f;
        const float c = tables.cos256[a], s = tables.sin256[a];
        // Half the side of the upright box around the rotated square, P * (|c| + |s|) / 512. With
        // P = 19.14 this gives 9.53 at angle 0 and 13.46 at 45 degrees, rounded up to 10 and 14
        // pixels.
        const float extent = std::max(std::max(P * (c + s) / 512.0f, P * (c - s) / 512.0f),
                                      std::max(-P * (c + s) / 512.0f, -P * (c - s) / 512.0f));
        const int32_t halfWidth = static_cast<int32_t>(std::ceil(extent));
        accumulateDescriptor(images.magnitude[I], images.orientation[I], images.width[I], images.height[I],
                             images.width[I], xs, ys, a, halfWidth, step, tables, grid, counts);
        poolDescriptorCells(grid, values);
        BlurDKeypoint& record = out[outCount++];
        normaliseDescriptor(values, record.descriptor);
        // The record keeps the candidate's original position and lambda, not the layer position
        // used for sampling.
        record.x = static_cast<float>(candidate.x32);
        record.y = static_cast<float>(candidate.y32);
        record.orientation = candidate.orientation;
        record.scale = static_cast<float>(candidate.lambda);
        record.polarity = static_cast<uint8_t>(candidate.polarity);
    }
    return outCount;
}
}
}
