// The BlurD octave loop: scratch for one call, six octaves of scale space,
// the selection of candidates by edge score over a 4 x 4 grid, orientation
// peaks and descriptors, and the hand-over of the blurred image to the next
// octave. The tables of the orientation and descriptor stages are the
// call's own (the same values every time); only the box-filter tables and
// the fast-mode flag are process-wide.
#include "Tracking/Image/BlurDDetector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Image/BlurDStages.h"

namespace VRIX
{
namespace
{
// Relaxed ordering is enough for this flag because it stands alone: no other data is published
// through it.
std::atomic<int32_t> g_BlurDFastMode{0};

// Bounds the scratch and keeps every 1/32-pixel coordinate in 32 bits.
constexpr int32_t kMaxBlurDSide = 16384;
constexpr int32_t kOctaves = 6;

// The scratch blocks of one call, given back together.
class BlurDScratch
{
public:
    // Frees what take handed out, so an early return in the detector needs no cleanup of its own.
    // The pointers it gave must not outlive this object.
    ~BlurDScratch()
    {
        for (int32_t i = 0; i < m_Count; ++i)
            CountedFree(m_Blocks[i]);
    }

    // Hands out a zero-filled block, or null on failure. No constructor or destructor runs, so T
    // must be a plain type for which all-zero bytes are a valid value.
    template <typename T>
    T* take(uint64_t elements)
    {
        // Dividing the limit by sizeof(T) rather than multiplying elements means the test itself
        // cannot overflow; no block exceeds 2^40 bytes.
        if (m_Count >= kMaxBlocks || elements > (uint64_t(1) << 40) / sizeof(T))
            return nullptr;
        // Zero elements still get room for one, so null always means failure. This happens on tiny
        // images: 7 x 7 pixels give area / 50 = 0 candidates.
        const size_t bytes = static_cast<size_t>(std::max<uint64_t>(elements, 1) * sizeof(T));
        void* block = CountedMalloc(bytes);
        if (block == nullptr)
            return nullptr;
        std::memset(block, 0, bytes);
        m_Blocks[m_Count++] = block;
        return static_cast<T*>(block);
    }

private:
    // Must stay at or above the number of take calls in detectBlurDKeypoints, which is 31 with
    // five planes; past the limit take returns null and detection fails with -1.
    static constexpr int32_t kMaxBlocks = 40;
    void* m_Blocks[kMaxBlocks] = {};
    int32_t m_Count = 0;
};
}

void setFastMode(int32_t value)
{
    g_BlurDFastMode.store(value, std::memory_order_relaxed);
}

int32_t isFastMode()
{
    return g_BlurDFastMode.load(std::memory_order_relaxed);
}

namespace blurd
{
int32_t patternKind()
{
    return 16;
}

int32_t selectionMode()
{
    return 2;
}

// Used as a power of two in selectCandidates: 1 - 2^-2 keeps three quarters of the capped count.
double budgetExponent()
{
    return 2.0;
}

double edgeLimit()
{
    return 40.0;
}

double isotropyLimit()
{
    return 10.0;
}

double contrastThreshold()
{
    return 2.0;
}

// Bytes of dst between width and dstStride are left untouched, which is how the detector's zeroed
// border survives the copy. Only the destination stride is checked; src must hold height rows at
// srcStride.
int32_t copyImageRows(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, int32_t dstStride,
                      uint8_t* dst)
{
    if (dstStride < width)
        return 0;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<int64_t>(y) * dstStride, src + static_cast<int64_t>(y) * srcStride,
                    static_cast<size_t>(width));
    return 1;
}

void sortByKey(int32_t* keys, int32_t* indices, int32_t n)
{
    // The order of a stable bubble sort (ascending signed keys, ties in
    // their first order) without its quadratic time on a busy image: each
    // key is packed above its position, so a plain sort gives that order.
    KitVector<uint64_t> packed;
    // Short lists, such as the 16 grid cells, and a failed allocation use the bubble sort below.
    if (n > 16 && packed.resize(static_cast<uint64_t>(n)))
    {
        // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFF and
        // 0 becomes 0x80000000. The position in the low half makes every entry distinct, so equal
        // keys keep their first order.
        for (int32_t i = 0; i < n; ++i)
            packed[static_cast<uint64_t>(i)] =
                static_cast<uint64_t>(static_cast<uint32_t>(keys[i]) ^ 0x80000000u) << 32 | static_cast<uint32_t>(i);
        std::sort(packed.begin(), packed.end());
        KitVector<int32_t> original;
        // The indices are rewritten in place, so they must be read from a copy. Until this
        // allocation succeeds neither keys nor indices has changed, and the bubble sort can still
        // start from intact input.
        if (original.resize(static_cast<uint64_t>(n)))
        {
            std::memcpy(original.data(), indices, sizeof(int32_t) * static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
            {
                const uint64_t entry = packed[static_cast<uint64_t>(i)];
                keys[i] = static_cast<int32_t>(static_cast<uint32_t>(entry >> 32) ^ 0x80000000u);
                indices[i] = original[entry & 0xFFFFFFFFu];
            }
            return;
        }
    }
    bool swapped = true;
    while (swapped)
    {
        swapped = false;
        // The strict comparison leaves equal keys alone, which keeps the sort stable and lets the
        // loop end. With n of 0 or 1 nothing is touched.
        for (int32_t i = 0; i + 1 < n; ++i)
            if (keys[i] > keys[i + 1])
            {
                std::swap(keys[i], keys[i + 1]);
                std::swap(indices[i], indices[i + 1]);
                swapped = true;
            }
    }
}

// Deals the first keep entries of sorted into 16 cells, then takes from each cell in turn,
// emptiest first, so that room a sparse cell leaves unused passes to the fuller ones. Writes
// candidate indices to kept, at most keep of them, and returns how many. cellLists needs 16 x
// (cellCapacity - 1) entries.
int32_t selectOnGrid(const Candidate* candidates, const int32_t* sorted, int32_t keep, int32_t Wo, int32_t Ho,
                     int32_t cellCapacity, int32_t perCell, int32_t* cellLists, int32_t* kept)
{
    // Integer division can leave a remainder, which the clamps below give to the last column and
    // row. With Wo = 10, cw is 2 and pixel 9 falls in column 4, clamped to 3. Sides under 4 pixels
    // select nothing.
    const int32_t cw = Wo / 4, ch = Ho / 4;
    if (cw < 1 || ch < 1)
        return 0;
    // A cell takes fewer than cellCapacity - 1 entries; none when the image
    // is too small to give a cell any room.
    const int32_t listCapacity = std::max(cellCapacity - 1, 0);
    int32_t lengths[16] = {};
    for (int32_t e = 0; e < keep; ++e)
    {
        const Candidate& candidate = candidates[sorted[e]];
        // Coordinates are in 1/32 pixel, so the shift by 5 gives whole pixels.
        const int32_t column = std::clamp((candidate.x32 >> 5) / cw, 0, 3);
        const int32_t row = std::clamp((candidate.y32 >> 5) / ch, 0, 3);
        const int32_t cell = 4 * column + row;
        // Entries arrive in sorted order, so a full cell drops those with the highest keys.
        if (lengths[cell] < listCapacity)
            cellLists[static_cast<int64_t>(cell) * listCapacity + lengths[cell]++] = sorted[e];
    }
    int32_t cellKeys[16], cellOrder[16];
    for (int32_t k = 0; k < 16; ++k)
    {
        cellKeys[k] = lengths[k];
        cellOrder[k] = k;
    }
    sortByKey(cellKeys, cellOrder, 16);
    int32_t budget = 16 * perCell, m = 0;
    for (int32_t k = 0; k < 16; ++k)
    {
        const int32_t cell = cellOrder[k], length = lengths[cell];
        // The remaining budget is split evenly over the cells not yet visited. With perCell = 3
        // and twelve empty cells, the whole budget of 48 reaches the last four, whose share is 12
        // each. Visiting fuller cells first would lose this carry-over.
        const int32_t share = static_cast<int32_t>(static_cast<float>(budget) / static_cast<float>(16 - k));
        const int32_t take = length <= share ? length : (share >= 1 ? share : 0);
        const int32_t* list = cellLists + static_cast<int64_t>(cell) * listCapacity;
        for (int32_t e = 0; e < take; ++e)
            kept[m++] = list[e];
        budget -= take;
    }
    return m;
}

// Fills the blurred planes, derives responses and gradient images from them, and returns the
// number of candidates extracted. From octave 1 on it relies on planes 0 and 1 having been
// prepared by the caller at the end of the previous octave.
int32_t processOctave(const uint8_t* image, int32_t Wo, int32_t Ho, int32_t stride, int32_t octave,
                      const OctaveBuffers& buffers, int32_t capacity, Candidate* candidates)
{
    const bool fast = isFastMode() != 0;
    // The first octave builds its planes from index 0; later ones start at index 2, because the
    // first two were carried over.
    buildBoxFilterBank(image, Wo, Ho, stride, octave == 0 ? firstOctaveFilters() : laterOctaveFilters(),
                       octave == 0 ? 0 : 2, octave == 0 ? 5 : 3, buffers.blurred, buffers.boxScratch);
    for (int32_t k = 0; k < kPlaneCount; ++k)
    {
        // In fast mode only plane 2 gets a new response and gradient image; the buffers of the
        // other planes are not written here.
        if (fast && k != 2)
            continue;
        const LayerParameters& layer = layerParameters()[k];
        (layer.diagonal ? laplacianDiagonal : laplacianAxis)(buffers.blurred[k], Wo, Ho, stride, layer.multiplier,
                                                             layer.shift, layer.spacing, buffers.response[k], true);
        if (k >= 1 && k <= 3)
        {
            // Planes 1 to 3 feed gradient images 0 to 2, each with its own reduction factor and
            // size.
            const int32_t j = k - 1, width = buffers.gradientWidth[j], height = buffers.gradientHeight[j];
            computeGradients(buffers.blurred[k], width, height, stride, kLayerFactor[j], buffers.gradX, buffers.gradY,
                             width);
            // gradX and gradY are shared by the three layers, so they must be converted before the
            // next layer overwrites them.
            gradientsToMagnitudeOrientation(width * height, buffers.gradX, buffers.gradY, buffers.magnitude[j],
                                            buffers.orientation[j]);
        }
    }
    return extractCandidates(buffers.response, Wo, Ho, stride, capacity, buffers.rawX, buffers.rawY, buffers.rawLayer,
                             buffers.rawPolarity, candidates);
}

// Decides how many candidates to keep from the balance of isotropic and edge-like ones, orders
// them by ascending edge score E and spreads the choice over the grid. keys, order and kept need
// room for n entries.
int32_t selectCandidates(const Candidate* candidates, int32_t n, int32_t Wo, int32_t Ho, int32_t maxKeypoints,
                         int32_t count, int32_t cellCapacity, const SelectionScratch& scratch, int32_t* kept)
{
    int32_t nIso = 0, nEdge = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const Candidate& candidate = candidates[i];
        // Only strong responses of either sign count towards keep; weaker ones still take part in
        // the sort below.
        if (candidate.R >= kStrongResponse || candidate.R <= -kStrongResponse)
            ++(candidate.E <= kIsotropyLimit ? nIso : nEdge);
    }
    // Without isotropic candidates there is no ratio to form, and edge-like ones count in full.
    float weight = 1.0f;
    if (nIso != 0)
    {
        const float ratio = static_cast<float>(nEdge) / static_cast<float>(nIso);
        const float excess = (ratio - 1.0f) / 3.0f;
        // Edge-like candidates count for nothing up to a ratio of 1 and in full from 4. For nIso =
        // 100 and nEdge = 250 the ratio is 2.5, excess 0.5 and weight 0.25, so keep becomes 162.
        weight = ratio > 1.0f ? std::min(excess * excess, 1.0f) : 0.0f;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        scratch.keys[i] = candidates[i].E;
        scratch.order[i] = i;
    }
    sortByKey(scratch.keys, scratch.order, n);
    int32_t keep = static_cast<int32_t>(static_cast<float>(nIso) + static_cast<float>(nEdge) * weight);
    // The subtraction is cast to unsigned, so count must not exceed maxKeypoints.
    const uint32_t remaining = static_cast<uint32_t>(maxKeypoints - count);
    if (static_cast<float>(keep) > 1.5f * static_cast<float>(remaining))
    {
        // With 100 places remaining and keep = 500, c is 150 and the budget 112, so the 112 lowest
        // edge scores go on to the grid.
        const int32_t c = static_cast<int32_t>(1.5f * static_cast<float>(remaining));
        const int32_t budget = c >= 1 ? static_cast<int32_t>(c * (1.0 - std::pow(2.0, -budgetExponent()))) : 0;
        keep = std::min(keep, budget);
    }
    // Bounds the read of the sorted list, whatever rounding the float arithmetic above brought in.
    keep = std::clamp(keep, 0, n);
    // Aims at three quarters of the remaining places: 100 remaining gives 75 / 16 = 4 per cell, 64
    // in all.
    const int32_t perCell = remaining >= 1 ? static_cast<int32_t>(remaining * 0.75) / 16 : 0;
    return selectOnGrid(candidates, scratch.order, keep, Wo, Ho, cellCapacity, perCell, scratch.cellLists, kept);
}
}

// Validates, takes all scratch up front, copies the image into a bordered buffer and then runs
// each octave: candidates, selection, orientations, descriptors, rescaling, next image. Scratch is
// sized for octave 0 and reused by the smaller octaves. A return of 1 may come with no keypoints.
int32_t detectBlurDKeypoints(const uint8_t* pixels, int32_t width, int32_t height, int32_t /*stride*/,
                             BlurDKeypoint* out, int32_t maxKeypoints, int32_t* count)
{
    using namespace blurd;
    if (pixels == nullptr || out == nullptr || count == nullptr || width <= 0 || height <= 0 ||
        width > kMaxBlurDSide || height > kMaxBlurDSide)
        return -1;
    // A negative limit would turn into a huge unsigned remainder in selectCandidates.
    maxKeypoints = std::max(maxKeypoints, 0);
    const int64_t W = width, H = height, P = W + 30, area = W * H;
    // One candidate slot per 50 pixels: 640 x 480 gives N = 6144 and cellCapacity = 384. Both stay
    // the same for the later octaves.
    const int32_t N = static_cast<int32_t>(area / 50);
    const int32_t cellCapacity = static_cast<int32_t>(area / 800);
    const uint64_t planeElements = static_cast<uint64_t>(P) * static_cast<uint64_t>(H + 30);

    int32_t gw[kOctaves][3], gh[kOctaves][3];
    for (int32_t o = 0; o < kOctaves; ++o)
        for (int32_t j = 0; j < 3; ++j)
        {
            const float s = static_cast<float>(1.0 / (static_cast<double>(1 << o) * kLayerFactor[j]));
            gw[o][j] = static_cast<int32_t>(std::ceil(static_cast<float>(width) * s));
            gh[o][j] = static_cast<int32_t>(std::ceil(static_cast<float>(height) * s));
        }

    BlurDScratch scratch;
    uint8_t* padded = scratch.take<uint8_t>(planeElements);
    int16_t* blurred[kPlaneCount];
    int16_t* response[kPlaneCount];
    bool ok = padded != nullptr;
    for (int32_t k = 0; k < kPlaneCount && ok; ++k)
    {
        blurred[k] = scratch.take<int16_t>(planeElements);
        response[k] = scratch.take<int16_t>(planeElements);
        ok = blurred[k] != nullptr && response[k] != nullptr;
    }
    BoxFilterScratch boxScratch{scratch.take<uint32_t>(static_cast<uint64_t>(W + 23) * (H + 23)),
                                scratch.take<uint16_t>(static_cast<uint64_t>(W + 23))};
    ok = ok && boxScratch.sums != nullptr && boxScratch.rows != nullptr;
    uint8_t* magnitude[3];
    uint8_t* orientation[3];
    for (int32_t j = 0; j < 3 && ok; ++j)
    {
        // Octave 0 has the largest gradient images, so its sizes serve every octave.
        const uint64_t size = static_cast<uint64_t>(gw[0][j]) * static_cast<uint64_t>(gh[0][j]);
        magnitude[j] = scratch.take<uint8_t>(size);
        orientation[j] = scratch.take<uint8_t>(size);
        ok = magnitude[j] != nullptr && orientation[j] != nullptr;
    }
    // One pair of gradient buffers serves three layers, so layer 0 must have the largest image,
    // that is, the smallest kLayerFactor.
    const uint64_t gradientSize = static_cast<uint64_t>(gw[0][0]) * static_cast<uint64_t>(gh[0][0]);
    int16_t* gradX = scratch.take<int16_t>(gradientSize);
    int16_t* gradY = scratch.take<int16_t>(gradientSize);
    int32_t* rawX = scratch.take<int32_t>(static_cast<uint64_t>(N));
    int32_t* rawY = scratch.take<int32_t>(static_cast<uint64_t>(N));
    int32_t* rawLayer = scratch.take<int32_t>(static_cast<uint64_t>(N));
    int32_t* rawPolarity = scratch.take<int32_t>(static_cast<uint64_t>(N));
    Candidate* candidates = scratch.take<Candidate>(static_cast<uint64_t>(N));
    SelectionScratch selection{
        scratch.take<int32_t>(static_cast<uint64_t>(N)), scratch.take<int32_t>(static_cast<uint64_t>(N)),
        scratch.take<int32_t>(16 * static_cast<uint64_t>(std::max(cellCapacity - 1, 0)))};
    int32_t* kept = scratch.take<int32_t>(static_cast<uint64_t>(N));
    OrientedCandidate* oriented = scratch.take<OrientedCandidate>(static_cast<uint64_t>(N));
    ok = ok && gradX && gradY && rawX && rawY && rawLayer && rawPolarity && candidates && selection.keys &&
         selection.order && selection.cellLists && kept && oriented;
    // After a failed take some plane pointers may be unset, so nothing may use them before this
    // check.
    if (!ok)
        return -1;
    // Leaves 16 rows above and 16 columns to the left of the image; the 30 extra columns and rows
    // leave 14 on the opposite sides.
    uint8_t* origin = padded + 16 * P + 16;
    if (!copyImageRows(pixels, width, height, width, static_cast<int32_t>(P), origin))
        return -1;

    OrientationTables orientationTables;
    initOrientationTables(orientationTables);
    DescriptorTables descriptorTables;
    initDescriptorTables(descriptorTables);

    *count = 0;
    // Counts oriented records passed to the descriptor stage, whereas *count follows what that
    // stage returns. total limits extra orientations, *count limits selection.
    int32_t total = 0;
    const int32_t stride = static_cast<int32_t>(P);
    for (int32_t o = 0; o < kOctaves; ++o)
    {
        const bool fast = isFastMode() != 0;
        const int32_t Wo = static_cast<int32_t>(std::ceil(static_cast<double>(width) / (1 << o)));
        const int32_t Ho = static_cast<int32_t>(std::ceil(static_cast<double>(height) / (1 << o)));

        OctaveBuffers buffers{{blurred[0], blurred[1], blurred[2], blurred[3], blurred[4]},
                              {response[0], response[1], response[2], response[3], response[4]},
                              {magnitude[0], magnitude[1], magnitude[2]},
                              {orientation[0], orientation[1], orientation[2]},
                              {gw[o][0], gw[o][1], gw[o][2]},
                              {gh[o][0], gh[o][1], gh[o][2]},
                              gradX,
                              gradY,
                              boxScratch,
                              rawX,
                              rawY,
                              rawLayer,
                              rawPolarity};
        const int32_t n = processOctave(origin, Wo, Ho, stride, o, buffers, N, candidates);

        // Selection and orientation.
        const int32_t m =
            selectCandidates(candidates, n, Wo, Ho, maxKeypoints, *count, cellCapacity, selection, kept);
        for (int32_t j = 0; j < m; ++j)
        {
            const Candidate& candidate = candidates[kept[j]];
            // -1 lies outside the valid angle range and remains if the loop below skips the
            // candidate or finds no peak; such records still go to computeDescriptors.
            oriented[j] = {candidate.x32, candidate.y32, candidate.lambda, candidate.polarity, -1.0f};
        }
        // Limit on list length for adding further orientations: with maxKeypoints = 1000 and total
        // = 200 it is 600. The test avoids an unsigned wrap once total reaches the maximum.
        const uint32_t end = total < maxKeypoints
                                 ? static_cast<uint32_t>(static_cast<float>(static_cast<uint32_t>(maxKeypoints - total)) * 0.75f)
                                 : 0u;
        // Copies for extra peaks go after the m selected records, and the loop stops at m, so
        // copies are not processed again.
        int32_t next = m;
        for (int32_t j = 0; j < m; ++j)
        {
            // lambda counts 1/32 layers, and adding 16 rounds to the nearest one: 20 gives t = 36
            // and layer 1. The check below keeps t within 0 to 95 before it indexes the tables.
            const int32_t t = oriented[j].lambda + 16, I = t >> 5;
            if (t < 0 || I > 2)
                continue;
            const int32_t f = kLayerFactor[I];
            // Scales the position to the reduced gradient image, still in 1/32 pixel, rounding
            // halves up: 50.5 becomes 51.
            const int32_t xs =
                static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(oriented[j].x32) / f) + 0.5));
            const int32_t ys =
                static_cast<int32_t>(std::floor(static_cast<double>(static_cast<float>(oriented[j].y32) / f) + 0.5));
            if (!((xs >> 5) < gw[o][I] && (ys >> 5) < gh[o][I]))
                continue;
            uint32_t hist[32] = {}, smoothed[32], padding[44];
            orientationHistogram(magnitude[I], orientation[I], gw[o][I], gh[o][I], gw[o][I], f, xs, ys,
                                 orientationTables.radius2[t], orientationTables.gaussScale[t],
                                 orientationTables.radius[I][t], orientationTables.weight, hist);
            smoothCircular(hist, 32, kSmoothingKernel, 13, 10, padding, smoothed);
            float angles[32];
            const int32_t peaks = orientationPeaks(smoothed, angles);
            if (peaks < 1)
                continue;
            oriented[j].orientation = angles[0];
            // The first peak belongs to the record itself; each further one becomes a copy
            // differing only in angle. The test against N protects the end of oriented.
            for (int32_t p = 1; p < peaks; ++p)
                if (static_cast<uint32_t>(next) < end && next < N)
                {
                    oriented[next] = oriented[j];
                    oriented[next].orientation = angles[p];
                    ++next;
                }
        }

        // Descriptors, then the records into input pixels and scales.
        const GradientImages images{{magnitude[0], magnitude[1], magnitude[2]},
                                    {orientation[0], orientation[1], orientation[2]},
                                    {gw[o][0], gw[o][1], gw[o][2]},
                                    {gh[o][0], gh[o][1], gh[o][2]}};
        // Marks where this octave's records begin, so that the rescaling below does not touch
        // earlier ones a second time.
        const int32_t before = *count;
        *count = computeDescriptors(images, descriptorTables, oriented, next, out, before, maxKeypoints);
        const float octaveScale = static_cast<float>(1 << o);
        for (int32_t k = before; k < *count; ++k)
        {
            // 0.03125 is 1/32. In octave 2 a raw x of 1000 becomes 31.25 and then 125 input
            // pixels; a raw scale of 16 becomes 6.5.
            out[k].x = octaveScale * (out[k].x * 0.03125f);
            out[k].y = octaveScale * (out[k].y * 0.03125f);
            out[k].scale = static_cast<float>(3 * o) + out[k].scale * 0.03125f;
        }
        total += next;
        if (o >= kOctaves - 1)
            break;

        // The next octave's image from blurred plane 4, and its first two
        // planes carried from planes 3 and 4.
        std::memset(padded, 0, static_cast<size_t>(planeElements));
        // Halving with rounding up matches the Wo and Ho computed at the top of the loop: 101
        // gives 51, then 26.
        const int32_t nextW = (Wo + 1) / 2, nextH = (Ho + 1) / 2;
        for (int32_t y = 0; y < nextH; ++y)
        {
            // Image pixel (0, 0) lies at row 2, column 2 of the blurred plane, hence the offsets;
            // every second pixel is taken.
            const int16_t* source = blurred[4] + static_cast<int64_t>(2 * y + 2) * stride + 2;
            uint8_t* target = origin + static_cast<int64_t>(y) * stride;
            // Blurred values carry 7 fractional bits, and adding 64 rounds to nearest: 12864,
            // which is 100.5, becomes 101. The unsigned cast prevents sign extension.
            for (int32_t x = 0; x < nextW; ++x)
                target[x] = static_cast<uint8_t>((static_cast<uint32_t>(static_cast<uint16_t>(source[2 * x])) + 64) >> 7);
        }
        std::memset(blurred[0], 0, static_cast<size_t>(planeElements) * sizeof(int16_t));
        std::memset(blurred[1], 0, static_cast<size_t>(planeElements) * sizeof(int16_t));
        // Fast mode computes nothing from planes 0 and 1, so they can stay zero.
        if (!fast)
            for (int32_t r = 0; r < Ho + 2; r += 2)
                for (int32_t c = 0; c < Wo + 2; c += 2)
                {
                    const int64_t from = static_cast<int64_t>(r) * stride + c;
                    // The + 1 keeps the two-pixel offset after halving: plane position 2 maps to 2
                    // / 2 + 1 = 2. Planes 3 and 4 must still hold this octave's data here, before
                    // processOctave rebuilds them.
                    const int64_t to = static_cast<int64_t>(r / 2 + 1) * stride + c / 2 + 1;
                    blurred[0][to] = blurred[3][from];
                    blurred[1][to] = blurred[4][from];
                }
    }
    return 1;
}
}
