/*
 * A target's image is turned into detector features by extracting keypoints on a pyramid of ever
 * smaller levels. Even levels come from repeated halving of the image, odd levels from halving a
 * two-thirds copy of it. Each level is made by a platform scaling primitive where alignment and
 * size allow, and otherwise by a two-pass filter working in 16.16 fixed point. That resampler
 * needs prepare() before apply(), with the same sizes in both; its weight tables are cached for
 * the whole process behind a mutex, while its working buffers belong to the instance.
 */
#include "Tracking/ImageTargets/TargetFeatures.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"

namespace VRIX
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double Sinc(double t)
{
    // Zero is handled apart because the formula would divide 0 by 0; the limit there is 1.
    if (t == 0.0)
        return 1.0;
    t *= kPi;
    return std::sin(t) / t;
}

// A source index outside [0, n) mirrored back in; one still outside (a
// source narrower than the filter) is clamped to the edge.
int32_t MirrorIndex(int64_t j, int32_t n)
{
    // With n = 10, -1 maps to 1 and -3 to 3, so the left edge pixel isn't repeated, while 10 maps
    // to 9 and 12 to 7, so the right one is. With n = 2, -3 becomes 3, still outside, and is
    // clamped to 1.
    if (j < 0)
        j = -j;
    else if (j >= n)
        j = 2 * static_cast<int64_t>(n) - j - 1;
    if (j < 0)
        return 0;
    if (j >= n)
        return n - 1;
    return static_cast<int32_t>(j);
}

// Sums fit 32 bits: a destination pixel's weights add up to at most about
// 1.3 x 65,536 in magnitude (Lanczos' lobes), times 255.
uint8_t FixedToPixel(int64_t sum)
{
    // Adding half of 65,536 rounds to nearest: 98,304 (1.5) becomes 131,072 and yields 2. Filters
    // with negative lobes can push a sum below 0 or past 255, hence the two clamps.
    sum += 32768;
    if (sum < 0)
        return 0;
    if (sum < (int64_t{1} << 24))
        return static_cast<uint8_t>(sum / 65536);
    return 255;
}

// One destination column of a 16-row strip: the contributors' weighted sums
// of 16 adjacent pixels each, rounded as FixedToPixel rounds (the sums fit
// 32 bits, above).
void StripSums(const uint8_t* strip, const FilteredResampler::Contributor* c, int32_t count, uint8_t (&pixels)[16])
{
#if defined(__SSE4_1__)
    // Each register gathers four of the sixteen rows as 32-bit sums: s0 has rows 0 to 3, s3 has
    // rows 12 to 15. The byte shifts below bring each group of four pixels down to where the
    // widening instruction reads them.
    __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
    for (int32_t k = 0; k < count; ++k)
    {
        const __m128i weight = _mm_set1_epi32(c[k].weight);
        const __m128i column =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip + static_cast<int64_t>(c[k].pixel) * 16));
        s0 = _mm_add_epi32(s0, _mm_mullo_epi32(weight, _mm_cvtepu8_epi32(column)));
        s1 = _mm_add_epi32(s1, _mm_mullo_epi32(weight, _mm_cvtepu8_epi32(_mm_srli_si128(column, 4))));
        s2 = _mm_add_epi32(s2, _mm_mullo_epi32(weight, _mm_cvtepu8_epi32(_mm_srli_si128(column, 8))));
        s3 = _mm_add_epi32(s3, _mm_mullo_epi32(weight, _mm_cvtepu8_epi32(_mm_srli_si128(column, 12))));
    }
    // (sum + 0.5) >> 16, then the two saturating packs clamp to 0..255 as
    // FixedToPixel does (a shifted sum fits 16 bits).
    const __m128i half = _mm_set1_epi32(32768);
    // The arithmetic shift keeps a negative sum negative, so the final unsigned pack turns it into
    // 0. Packing s0 with s1 and s2 with s3 keeps the rows in order.
    s0 = _mm_srai_epi32(_mm_add_epi32(s0, half), 16);
    s1 = _mm_srai_epi32(_mm_add_epi32(s1, half), 16);
    s2 = _mm_srai_epi32(_mm_add_epi32(s2, half), 16);
    s3 = _mm_srai_epi32(_mm_add_epi32(s3, half), 16);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), packed);
#else
    int32_t sums[16] = {};
    for (int32_t k = 0; k < count; ++k)
    {
        const int32_t weight = c[k].weight;
        // The strip is stored by column, so source column p starts at byte p * 16 and holds that
        // column's pixel from each of the 16 rows.
        const uint8_t* column = strip + static_cast<int64_t>(c[k].pixel) * 16;
        for (int32_t i = 0; i < 16; ++i)
            sums[i] += weight * column[i];
    }
    for (int32_t i = 0; i < 16; ++i)
        pixels[i] = FixedToPixel(sums[i]);
#endif
}

bool Aligned16(const void* pixels)
{
    return (reinterpret_cast<uintptr_t>(pixels) & 15u) == 0;
}

// A level made from another by the resampler's Lanczos filter.
bool ResampleLevel(const ImageBuffer& source, ImageBuffer& destination, KitSize size)
{
    // The destination must have its final size first, because apply() rejects one that differs
    // from the prepared size. A failed prepare() also shows up there as false, so it needs no
    // check of its own.
    if (!destination.resize(size))
        return false;
    FilteredResampler resampler;
    resampler.prepare(source.size(), size, FilteredResampler::kLanczos3);
    return resampler.apply(source, destination);
}

bool TwoThirdsLevel(const ImageBuffer& source, ImageBuffer& destination)
{
    // Dividing before doubling keeps both sides even and drops the remainder: a width of 8 gives
    // 4, not 5. TargetLevelSize computes the same way and must stay in step.
    const KitSize size{(source.width() / 3) * 2, (source.height() / 3) * 2};
    if (size.width <= 0 || size.height <= 0 || !destination.resize(size))
        return false;
    // The primitive is tried only on 16-byte aligned pixels; if it isn't tried or reports anything
    // but success, the filter makes the level at the same size.
    if (Aligned16(source.pixels()) &&
        orvex::ipp::ScaleImageTwoThirds(source.pixels(), source.width(), source.height(), source.stride(),
                                        destination.pixels(), destination.stride()) == orvex::ipp::kOk)
        return true;
    return ResampleLevel(source, destination, size);
}

bool HalfLevel(const ImageBuffer& source, ImageBuffer& destination)
{
    const KitSize size{source.width() / 2, source.height() / 2};
    if (size.width <= 0 || size.height <= 0 || !destination.resize(size))
        return false;
    // From a 640x480 image the halvings down to 20x15 meet these size conditions, but the next
    // doesn't, since 20 is not a multiple of 8; the filter then makes the 10x7 level.
    if (Aligned16(source.pixels()) && source.width() % 8 == 0 && source.height() % 2 == 0 &&
        orvex::ipp::HalveImage(source.pixels(), source.width(), source.height(), source.stride(),
                               destination.pixels(), destination.stride()) == orvex::ipp::kOk)
        return true;
    return ResampleLevel(source, destination, size);
}

void AppendLevelFeatures(NaturalFeatureExtractor& extractor, const ImageBuffer& level, const ImageBuffer* mask,
                         int32_t levelTag, KitVector<TargetKeypoint>& scratch, KitVector<DetectorFeature>& out)
{
    // The limit is two and a half times the extractor's target count for this level's area, with
    // the fraction cut off.
    const int32_t limit = static_cast<int32_t>(2.5 * NaturalFeatureExtractor::targetCountForArea(&level));
    scratch.resize(0);
    extractor.extractTargetKeypoints(level, scratch, levelTag, limit, mask, nullptr);
    for (const TargetKeypoint& keypoint : scratch)
    {
        DetectorFeature feature{};
        std::memcpy(feature.descriptor, keypoint.descriptor, sizeof(feature.descriptor));
        feature.inverseNorm = keypoint.inverseNorm;
        feature.x = keypoint.x;
        feature.y = keypoint.y;
        feature.z = keypoint.z;
        feature.orientation = keypoint.orientation;
        feature.wordIndex = -1;
        // The index is the feature's position in the whole output, which isn't cleared between
        // levels: if earlier levels left 100 features, this level starts at 100.
        feature.index = out.size();
        if (!out.pushBack(feature))
            return;
    }
}
}

double FilteredResampler::filterSupport(int32_t filter)
{
    // Half the filter's reach in source pixels, before any widening for shrinking. The entries
    // must stay in the order of the filter constants; an unknown filter gets 0.
    static constexpr double kSupport[6] = {0.5, 1.0, 1.5, 2.0, 3.0, 2.0};
    return filter >= 0 && filter < 6 ? kSupport[filter] : 0.0;
}

double FilteredResampler::filterValue(int32_t filter, double x)
{
    const double a = std::fabs(x);
    switch (filter)
    {
    // One end is open so that a sample lying exactly between two positions counts once: 0.5 is
    // inside, -0.5 is not.
    case kBox: return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case kTriangle: return a < 1.0 ? 1.0 - a : 0.0;
    case kBell:
        if (a < 0.5)
            return 0.75 - a * a;
        if (a < 1.5)
            return 0.5 * (a - 1.5) * (a - 1.5);
        return 0.0;
    case kBSpline:
        // The two cubic pieces must agree where they meet: at a = 1 both give 1/6.
        if (a < 1.0)
            return 0.5 * a * a * a - a * a + 2.0 / 3.0;
        if (a < 2.0)
            return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
        return 0.0;
    // The outer lobes go negative, about -0.135 at x = 1.5, which is why weighted sums can leave
    // the pixel range.
    case kLanczos3: return a < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case kMitchell:
        // As with the spline, the pieces join at a = 1, where both give 1/18.
        if (a < 1.0)
            return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
        if (a < 2.0)
            return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
        return 0.0;
    default: return 0.0;
    }
}

namespace
{
// Built contributor tables by (source length, destination length, filter):
// a table depends on nothing else, the filter's values cost far more than a
// resampling, and run-time targets prepare the same few level sizes again
// and again. The newest 16 are kept; the table's lock is a leaf.
struct CachedTable
{
    // These defaults mark an empty slot. prepare() refuses zero lengths and negative filters, so
    // no request of its own can match one.
    int32_t n = 0, m = 0, filter = -1;
    KitVector<FilteredResampler::ContributorList> lists;
    KitVector<FilteredResampler::Contributor> weights;
};

struct TableCache
{
    static constexpr uint64_t kTables = 16;
    KitMutex lock;
    CachedTable tables[kTables];
    // Counts stores and picks the slot modulo 16, so the oldest stored table is replaced first; a
    // hit doesn't renew a table's place.
    uint64_t next = 0;
};

TableCache& Tables()
{
    static TableCache cache;
    return cache;
}

bool CopyTable(const CachedTable& from, KitVector<FilteredResampler::ContributorList>& lists,
               KitVector<FilteredResampler::Contributor>& weights)
{
    lists = from.lists;
    weights = from.weights;
    // The assignments are checked by comparing sizes: an incomplete copy counts as a miss, and the
    // caller computes the table anew.
    return lists.size() == from.lists.size() && weights.size() == from.weights.size();
}
}

void FilteredResampler::build(int32_t n, int32_t m, int32_t filter, KitVector<ContributorList>& lists,
                              KitVector<Contributor>& weights)
{
    TableCache& cache = Tables();
    {
        KitLockGuard<KitMutex> guard(cache.lock);
        for (const CachedTable& table : cache.tables)
            if (table.n == n && table.m == m && table.filter == filter && CopyTable(table, lists, weights))
                return;
    }
    // Computed with the lock released, so other threads aren't held up by the filter's arithmetic.
    // Two threads that miss together both compute and store the same table, which costs a slot but
    // changes no result.
    compute(n, m, filter, lists, weights);
    if (lists.empty())
        return;
    KitLockGuard<KitMutex> guard(cache.lock);
    CachedTable& slot = cache.tables[cache.next++ % TableCache::kTables];
    slot.lists = lists;
    slot.weights = weights;
    // A slot whose copy came out short is marked empty again, so a later lookup can't match
    // partial weights. The caller's own table is complete either way.
    const bool whole = slot.lists.size() == lists.size() && slot.weights.size() == weights.size();
    slot.n = whole ? n : 0;
    slot.m = whole ? m : 0;
    slot.filter = whole ? filter : -1;
}

void FilteredResampler::compute(int32_t n, int32_t m, int32_t filter, KitVector<ContributorList>& lists,
                                KitVector<Contributor>& weights)
{
    const double s = static_cast<double>(m) / static_cast<double>(n);
    const double r = filterSupport(filter);
    const bool shrinking = s < 1.0;
    // Shrinking stretches the filter over more source pixels. For 640 to 320 with Lanczos, s is
    // 0.5, so the reach of 3 becomes 6 and 13 weights are reserved per destination pixel;
    // enlarging keeps 3 and reserves 7.
    const double width = shrinking ? r / s : r;
    const uint64_t reserved = static_cast<uint64_t>(2.0 * width + 1.0);
    if (!lists.resize(static_cast<uint64_t>(m)) || !weights.resize(reserved * static_cast<uint64_t>(m)))
    {
        // Empty lists are the failure signal that build() and prepare() test for, so nothing
        // partly sized may remain.
        lists.clear();
        weights.clear();
        return;
    }
    for (int32_t i = 0; i < m; ++i)
    {
        ContributorList& list = lists[static_cast<uint64_t>(i)];
        list.first = reserved * static_cast<uint64_t>(i);
        list.count = 0;
        // Continuing 640 to 320, pixel 0 has its centre at 1, so j runs from -5 to 7: exactly the
        // 13 reserved places. Pixel i's weights start at 13 * i, whether or not each block is
        // filled.
        const double centre = shrinking ? (i + 0.5) / s : i / s;
        const int64_t low = static_cast<int64_t>(std::ceil(centre - width));
        const int64_t high = static_cast<int64_t>(std::floor(centre + width));
        for (int64_t j = low; j <= high && static_cast<uint64_t>(list.count) < reserved; ++j)
        {
            // When shrinking, the distance is scaled back into the filter's own units, and the
            // factor s offsets the larger number of contributors so that the weights still add up
            // to about 1.
            const double weight =
                shrinking ? filterValue(filter, (centre - static_cast<double>(j)) * s) * s
                          : filterValue(filter, centre - static_cast<double>(j));
            // Weights are stored in 65,536ths, so 0.5 becomes 32,768. Positions outside the source
            // are mirrored here once, which spares the pixel loops any bounds test.
            weights[list.first + static_cast<uint64_t>(list.count)] =
                Contributor{MirrorIndex(j, n), static_cast<int32_t>(weight * 65536.0)};
            ++list.count;
        }
    }
}

void FilteredResampler::prepare(KitSize source, KitSize destination, int32_t filter)
{
    m_ListsX.clear();
    m_WeightsX.clear();
    m_ListsY.clear();
    m_WeightsY.clear();
    release();
    // Stays false through each early return below, so apply() refuses to run on a partial setup.
    m_Prepared = false;
    m_Source = source;
    m_Destination = destination;
    if (filter < 0 || filter > 5 || source.width <= 0 || source.height <= 0 || destination.width <= 0 ||
        destination.height <= 0)
        return;
    const int32_t longest = source.width > source.height ? source.width : source.height;
    if (!m_Row.resize(static_cast<uint64_t>(longest)))
        return;
    const bool widthChanges = source.width != destination.width;
    const bool heightChanges = source.height != destination.height;
    // The resampler is itself an image buffer and holds the result between the passes. Width is
    // filtered first, so it needs the destination's width and the source's height, and only when
    // both sides change.
    if (widthChanges && heightChanges && !resize(KitSize{destination.width, source.height}))
        return;
    if (widthChanges)
    {
        build(source.width, destination.width, filter, m_ListsX, m_WeightsX);
        if (m_ListsX.empty())
            return;
    }
    if (heightChanges)
    {
        build(source.height, destination.height, filter, m_ListsY, m_WeightsY);
        if (m_ListsY.empty())
            return;
    }
    m_Prepared = true;
}

bool FilteredResampler::apply(const ImageBuffer& source, ImageBuffer& destination)
{
    if (!m_Prepared || source.width() != m_Source.width || source.height() != m_Source.height ||
        destination.width() != m_Destination.width || destination.height() != m_Destination.height ||
        source.pixels() == nullptr || destination.pixels() == nullptr)
        return false;
    const bool widthChanges = m_Source.width != m_Destination.width;
    const bool heightChanges = m_Source.height != m_Destination.height;
    if (!widthChanges && !heightChanges)
    {
        // Equal sizes need no filtering; if both buffers start at the same pixels, there is
        // nothing to copy either.
        if (source.pixels() != destination.pixels())
            for (int32_t y = 0; y < source.height(); ++y)
                std::memcpy(destination.row(y), source.row(y), static_cast<size_t>(source.width()));
        return true;
    }
    uint8_t* row = m_Row.data();
    const ImageBuffer& across = heightChanges && widthChanges ? static_cast<const ImageBuffer&>(*this) : destination;
    if (widthChanges)
    {
        const ImageBuffer& target = heightChanges ? static_cast<const ImageBuffer&>(*this) : destination;
        // Four rows share each contributor list's walk (the integer sums
        // are the same in any order); a target over the source's own bytes
        // goes row by row through the copy.
        const uintptr_t sourceFirst = reinterpret_cast<uintptr_t>(source.row(0));
        // The range ends after the last row's used pixels rather than after a full stride.
        const uintptr_t sourceEnd = reinterpret_cast<uintptr_t>(source.row(m_Source.height - 1) + m_Source.width);
        const uintptr_t targetFirst = reinterpret_cast<uintptr_t>(target.row(0));
        const uintptr_t targetEnd =
            reinterpret_cast<uintptr_t>(target.row(m_Source.height - 1) + m_Destination.width);
        const bool overlaps = !(targetEnd <= sourceFirst || sourceEnd <= targetFirst);
        // The three loops below share y, each taking up where the one before stopped: of 102 rows,
        // six strips cover 96, one group of four reaches 100 and the last two go singly.
        int32_t y = 0;
        // Strips of 16 rows stored column by column: one contributor's 16
        // pixels are adjacent, so each sum step is one vector operation.
        constexpr int32_t kStrip = 16;
        // If the strip can't be allocated, y is still 0 and the four-row loop does all the work
        // with the same results.
        if (!overlaps && m_Source.height >= kStrip &&
            m_Strip.resize(static_cast<uint64_t>(m_Source.width) * static_cast<uint64_t>(kStrip)))
        {
            uint8_t* strip = m_Strip.data();
            for (; y + kStrip <= m_Source.height; y += kStrip)
            {
                for (int32_t r = 0; r < kStrip; ++r)
                {
                    const uint8_t* in = source.row(y + r);
                    for (int32_t p = 0; p < m_Source.width; ++p)
                        strip[static_cast<int64_t>(p) * kStrip + r] = in[p];
                }
                uint8_t* out[kStrip];
                for (int32_t r = 0; r < kStrip; ++r)
                    out[r] = target.row(y + r);
                for (int32_t x = 0; x < m_Destination.width; ++x)
                {
                    const ContributorList& list = m_ListsX[static_cast<uint64_t>(x)];
                    const Contributor* c = &m_WeightsX[list.first];
                    uint8_t pixels[kStrip];
                    StripSums(strip, c, list.count, pixels);
                    for (int32_t i = 0; i < kStrip; ++i)
                        out[i][x] = pixels[i];
                }
            }
        }
        for (; !overlaps && y + 4 <= m_Source.height; y += 4)
        {
            const uint8_t* in[4] = {source.row(y), source.row(y + 1), source.row(y + 2), source.row(y + 3)};
            uint8_t* out[4] = {target.row(y), target.row(y + 1), target.row(y + 2), target.row(y + 3)};
            for (int32_t x = 0; x < m_Destination.width; ++x)
            {
                const ContributorList& list = m_ListsX[static_cast<uint64_t>(x)];
                const Contributor* c = &m_WeightsX[list.first];
                int32_t sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0;
                for (int32_t k = 0; k < list.count; ++k)
                {
                    const int32_t weight = c[k].weight, pixel = c[k].pixel;
                    sum0 += weight * in[0][pixel];
                    sum1 += weight * in[1][pixel];
                    sum2 += weight * in[2][pixel];
                    sum3 += weight * in[3][pixel];
                }
                out[0][x] = FixedToPixel(sum0);
                out[1][x] = FixedToPixel(sum1);
                out[2][x] = FixedToPixel(sum2);
                out[3][x] = FixedToPixel(sum3);
            }
        }
        for (; y < m_Source.height; ++y)
        {
            // The row is copied first because the output may overwrite the very bytes that later
            // pixels of this row still need.
            std::memcpy(row, source.row(y), static_cast<size_t>(m_Source.width));
            uint8_t* out = target.row(y);
            for (int32_t x = 0; x < m_Destination.width; ++x)
            {
                const ContributorList& list = m_ListsX[static_cast<uint64_t>(x)];
                const Contributor* c = &m_WeightsX[list.first];
                int32_t sum = 0;
                for (int32_t k = 0; k < list.count; ++k)
                    sum += c[k].weight * row[c[k].pixel];
                out[x] = FixedToPixel(sum);
            }
        }
    }
    if (heightChanges)
    {
        // Row by row: each destination row sums its contributing source rows
        // (the same sums as the columns' walk, in cache order).
        const ImageBuffer& from = widthChanges ? across : source;
        const int32_t width = m_Destination.width;
        // A failure here leaves the destination untouched, because with a height change the first
        // pass writes only to the intermediate image.
        if (!m_Sums.resize(static_cast<uint64_t>(width)))
            return false;
        int32_t* sums = m_Sums.data();
        for (int32_t y = 0; y < m_Destination.height; ++y)
        {
            const ContributorList& list = m_ListsY[static_cast<uint64_t>(y)];
            const Contributor* c = &m_WeightsY[list.first];
            for (int32_t x = 0; x < width; ++x)
                sums[x] = 0;
            // Blocks of a fixed 16 columns, which the compiler vectorises.
            const int32_t blocked = width - width % 16;
            for (int32_t k = 0; k < list.count; ++k)
            {
                const uint8_t* in = from.row(c[k].pixel);
                const int32_t weight = c[k].weight;
                for (int32_t x = 0; x < blocked; x += 16)
                    for (int32_t i = 0; i < 16; ++i)
                        sums[x + i] += weight * in[x + i];
                // The columns left over after the blocks: at width 426 the blocks cover 416 and
                // this loop takes the last 10.
                for (int32_t x = blocked; x < width; ++x)
                    sums[x] += weight * in[x];
            }
            uint8_t* out = destination.row(y);
            for (int32_t x = 0; x < width; ++x)
                out[x] = FixedToPixel(sums[x]);
        }
    }
    return true;
}

// Follows the same steps as the extraction, so the sizes agree: for 640x480, level 3 is first
// 426x320 and then halved to 213x160, while level 4 is 160x120.
KitSize TargetLevelSize(KitSize image, int32_t level)
{
    KitSize size = image;
    if (level % 2 == 1)
        size = KitSize{(size.width / 3) * 2, (size.height / 3) * 2};
    for (int32_t k = 0; k < level / 2; ++k)
        size = KitSize{size.width / 2, size.height / 2};
    return size;
}

// Gives the order in which ExtractTargetFeatures appends its levels: five levels come out as 0, 2,
// 4, 1, 3. A change to either order must be made in both.
void TargetLevelOrder(int32_t levelCount, KitVector<int32_t>& order)
{
    order.resize(0);
    for (int32_t level = 0; level < levelCount; level += 2)
        order.pushBack(level);
    for (int32_t level = 1; level < levelCount; level += 2)
        order.pushBack(level);
}

bool ExtractTargetFeatures(const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount,
                           int32_t levelParameter, KitVector<DetectorFeature>& features)
{
    if (image.width() % 8 != 0 || image.height() % 8 != 0 || image.width() <= 0 || image.height() <= 0)
        return false;
    // Asking for no levels is a success that adds nothing, but the image size has already been
    // checked by then.
    if (levelCount <= 0)
        return true;
    NaturalFeatureExtractor extractor;
    extractor.buildTables();
    extractor.setThreshold(0, levelParameter);
    extractor.setThreshold(1, levelParameter);
    // A mask of zero width is treated like no mask at all.
    const ImageBuffer* usedMask = mask != nullptr && mask->width() != 0 ? mask : nullptr;
    KitVector<TargetKeypoint> scratch;
    // Level 0 is a view of the image; each chain keeps its last two levels
    // (the one being made and the one it is made from).
    ImageBuffer level0(image.pixels(), image.size(), image.stride() > 0 ? image.stride() : image.width());
    // The first pass makes the even levels, the second the odd ones; with a single level the
    // second pass doesn't run.
    for (int32_t start = 0; start < 2 && start < levelCount; ++start)
    {
        ImageBuffer buffers[2];
        int32_t next = 0;
        const ImageBuffer* previous = &level0;
        for (int32_t level = start; level < levelCount; level += 2)
        {
            const ImageBuffer* current = &level0;
            if (level >= 1)
            {
                ImageBuffer& made = buffers[next];
                // Alternating the buffers keeps the source of a halving apart from its result:
                // level 2 goes into buffer 0, level 4 is made from it in buffer 1, and level 6
                // overwrites buffer 0, which is no longer needed.
                next ^= 1;
                // Level 1 starts its chain from the full image; later levels halve their
                // predecessor. A side that shrinks to 0 ends the call: an 8x8 image reaches 1x1 at
                // level 5 and fails at level 7. Features already appended stay in the list.
                if (level == 1 ? !TwoThirdsLevel(level0, made) : !HalfLevel(*previous, made))
                    return false;
                current = &made;
            }
            AppendLevelFeatures(extractor, *current, usedMask, level, scratch, features);
            previous = current;
        }
    }
    return true;
}
}
