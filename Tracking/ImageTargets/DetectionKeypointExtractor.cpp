/*
 * Finds FAST corners on up to three pyramid levels and turns them into oriented descriptors.
 * Detection replaces m_Corners and m_Scores; description then works on a smoothed copy, cutting a
 * neighbourhood into m_Patch, measuring its orientation, resampling it into m_Normalised and
 * computing the descriptor. Because these members are shared, a level must be described before the
 * next is detected, and a frame spread over several calls must not be interleaved with another
 * extraction. buildTables has to run before anything is described. Thresholds persist between
 * frames, so one frame's corner count steers the next frame's detection.
 */
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"

#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tracking/Image/Core/FixedPoint.h"

namespace VRIX
{
namespace
{
constexpr float kRadiansPerUnit = 0.006135742f;  // 2 pi / 1024
// Passed as maxFraction by the frame paths; target extraction passes 1.0 instead.
constexpr float kFrameMaxFraction = 0.11111111f;
constexpr int32_t kMinThreshold = 25;

// Lower bound for each threshold that detectAndAdapt stores. Values given to setThreshold do not
// pass through here.
int32_t Max25(int32_t t)
{
    return t > kMinThreshold ? t : kMinThreshold;
}

bool HasPixels(const ImageBuffer* image)
{
    return image != nullptr && image->pixels() != nullptr && image->width() > 0 && image->height() > 0;
}

// The area is formed in 64 bits so that large dimensions cannot overflow; a mask of zero area
// counts as no mask, which also keeps UnmaskedFraction from dividing by zero.
bool MaskGiven(const BitMask* mask)
{
    return mask != nullptr && static_cast<int64_t>(mask->width()) * mask->height() > 0 && mask->bits() != nullptr;
}

// 1 - set bits / mask area.
float UnmaskedFraction(BitMask* mask)
{
    if (!MaskGiven(mask))
        return 1.0f;
    return 1.0f - static_cast<float>(mask->countSetBits()) /
                      static_cast<float>(static_cast<int64_t>(mask->width()) * mask->height());
}

// The level is given and enabled, and (above level 0) exactly 2^level times
// smaller than level 0.
bool LevelUsable(int32_t level, uint8_t enabled, const ImageBuffer* level0, const ImageBuffer* image)
{
    // Bit l of enabled switches level l. Level 0 is required even for the upper levels, as their
    // sizes are checked against it.
    if ((enabled & (1u << level)) == 0 || !HasPixels(level0) || !HasPixels(image))
        return false;
    // The shift rounds down, so a level 0 that is 641 wide goes with a level 1 that is 320 wide.
    return level == 0 || (image->width() == (level0->width() >> level) && image->height() == (level0->height() >> level));
}

// The 16.16 cosine and sine of an orientation angle.
void SinCosOf(float radians, int32_t& c, int32_t& s)
{
    // FixedSinCos takes the sine's address first, the reverse of this helper's own parameter
    // order.
    FixedSinCos(FloatToFixed(16, radians), &s, &c);
}
}

// ---- RollingMeanTimer

RollingMeanTimer::RollingMeanTimer(uint32_t capacity)
{
    setCapacity(capacity);
}

// Restarts the window but leaves m_Pending alone, so pending time still joins the first sample
// recorded afterwards.
void RollingMeanTimer::setCapacity(uint32_t capacity)
{
    m_Capacity = capacity == 0 ? 1 : capacity;
    m_Ring.resize(0);
    m_Ring.resize(m_Capacity);
    m_Count = 0;
    m_Position = 0;
    m_WindowSum = 0.0f;
}

float RollingMeanTimer::stop()
{
    m_Stopwatch.stop();
    return m_Stopwatch.elapsedSeconds();
}

// Keeps a running sum instead of adding up the ring for each mean. With capacity 3 and samples 1,
// 2, 3, 4, the fourth replaces the 1: the sum goes from 6 to 9 and the mean from 2 to 3.
void RollingMeanTimer::record(float seconds)
{
    // The ring is smaller than the capacity when its allocation failed; nothing is recorded then,
    // and mean() stays 0.
    if (m_Ring.size() < m_Capacity)
        return;
    const float sample = seconds + m_Pending;
    m_Pending = 0.0f;
    // In a full window m_Position is the oldest sample, which must leave the sum before its slot
    // is overwritten.
    if (m_Count == m_Capacity)
        m_WindowSum -= m_Ring[m_Position];
    else
        ++m_Count;
    m_Ring[m_Position] = sample;
    m_WindowSum += sample;
    m_Position = (m_Position + 1) % m_Capacity;
}

// ---- construction and tables

DetectionKeypointExtractor::DetectionKeypointExtractor()
    : m_Weights{}, m_Thresholds{40, 40, 40}, m_TargetCounts{0, 0, 0}, m_CachedAreas{-1, -1, -1}, m_Patch{},
      m_Normalised{}, m_EnabledLevels(7), m_Stats{}
{
    // An initial cached area of -1 matches no real image area, so the first frame computes its
    // target counts; the enabled value 7 sets the bits of levels 0 to 2.
    m_RawCorners.reserve(1024);
    m_RawScores.reserve(1024);
    m_Corners.reserve(1024);
}

DetectionKeypointExtractor::~DetectionKeypointExtractor() = default;

// Precomputes where each of the 289 patch samples falls in the 25 x 25 neighbourhood for 256
// rotations, so that normalisePatch needs no trigonometry. Sampler k turns the grid by 4k units of
// 1024 per full turn.
void DetectionKeypointExtractor::buildTables()
{
    orvex::ipp::StandardDescriptorWeights(m_Weights);
    m_WeightsOnGrid = orvex::ipp::DescriptorWeightsOnGrid(m_Weights);
    if (!m_Samplers.resize(static_cast<uint64_t>(kSamplerCount) * kSamplesPerPatch))
        return;
    for (int32_t k = 0; k < kSamplerCount; ++k)
    {
        int32_t c, s;
        SinCosOf(static_cast<float>(4 * k) * kRadiansPerUnit, c, s);
        const int32_t twelve = 12 << 16;
        // Position of sample (0, 0) in 16.16: the centre (12, 12) minus 8 steps along both rotated
        // axes, so that sample (8, 8) lands on the centre. Unrotated, the grid covers 4 to 20. A
        // corner lies at most 8 * sqrt(2), about 11.3, from the centre, so coordinates stay
        // between 0.6 and 23.4 and the right and lower neighbours used for interpolation remain
        // inside the 25 x 25 pixels.
        int32_t rowX = twelve - 8 * c + 8 * s, rowY = twelve - 8 * s - 8 * c;
        SampleRecord* record = m_Samplers.data() + static_cast<uint64_t>(k) * kSamplesPerPatch;
        for (int32_t v = 0; v < 17; ++v)
        {
            int32_t x = rowX, y = rowY;
            for (int32_t u = 0; u < 17; ++u, ++record)
            {
                record->offset = static_cast<uint16_t>((x >> 16) + 25 * (y >> 16));
                // The upper 8 of the 16 fraction bits are kept, which packs a record into four
                // bytes.
                record->fx = static_cast<uint8_t>((x >> 8) & 0xFF);
                record->fy = static_cast<uint8_t>((y >> 8) & 0xFF);
                x += c;
                y += s;
            }
            // The row axis is the column axis (c, s) turned by a quarter turn, (-s, c).
            rowX -= s;
            rowY += c;
        }
    }
}

// A 640 x 480 image has 307200 pixels; the power gives about 1042.5, and dividing by 1.4 and
// rounding down gives 744.
int32_t DetectionKeypointExtractor::targetCountForArea(const ImageBuffer* image)
{
    if (image == nullptr)
        return 0;
    const float area = static_cast<float>(image->width()) * static_cast<float>(image->height());
    return static_cast<int32_t>(std::floor(std::pow(area, 0.55f) / 1.4f));
}

// ---- the per-keypoint steps

namespace
{
// The orientation ring: the pixels 4 <= dx^2 + dy^2 <= 17 from the centre of
// the 25 x 25 neighbourhood with their weights (32 dx / r, 32 dy / r).
struct OrientationRing
{
    int32_t count = 0;
    // 81 slots are enough for the whole 9 x 9 square, of which the ring is a part.
    int32_t offset[81], wx[81], wy[81];
    OrientationRing()
    {
        for (int32_t dy = -4; dy <= 4; ++dy)
        {
            for (int32_t dx = -4; dx <= 4; ++dx)
            {
                const int32_t d2 = dx * dx + dy * dy;
                if (d2 < 4 || d2 > 17)
                    continue;
                const double r = std::sqrt(static_cast<double>(d2));
                offset[count] = dy * 25 + dx;
                // Truncation towards zero treats opposite pixels alike, so their weights cancel
                // and a patch of uniform brightness sums to 0. For dx = 1, dy = 4 the radius is
                // about 4.12 and the weights are 7 and 31.
                wx[count] = static_cast<int32_t>(32.0 * dx / r);
                wy[count] = static_cast<int32_t>(32.0 * dy / r);
                ++count;
            }
        }
    }
};
}

// Sums the ring's pixels times their direction weights, which gives a vector pointing to the
// brighter side; its angle is the orientation. The patch must hold 25 x 25 bytes without row
// padding.
int32_t DetectionKeypointExtractor::measureOrientation(const uint8_t* patch, int32_t minMagnitude)
{
    static const OrientationRing ring;
    int64_t sumX = 0, sumY = 0;
    const uint8_t* centre = patch + 12 * 25 + 12;
    for (int32_t i = 0; i < ring.count; ++i)
    {
        const int32_t value = centre[ring.offset[i]];
        sumX += ring.wx[i] * value;
        sumY += ring.wy[i] * value;
    }
    // Comparing squares avoids a square root; 64-bit sums hold them without overflow.
    const int64_t min2 = static_cast<int64_t>(minMagnitude) * minMagnitude;
    if (sumX * sumX + sumY * sumY < min2)
        return -1;
    // sumY is negated because image rows run downwards while orientations count counter-clockwise
    // with y up. The factor is about 1024 / (2 pi). With sumX = 0, a sumY of -5000 gives 256, and
    // +5000 gives -256, which wraps to 768.
    const double angle = std::atan2(static_cast<double>(-static_cast<float>(sumY)),
                                    static_cast<double>(static_cast<float>(sumX))) *
                         162.97946166992188;
    int32_t orientation = static_cast<int32_t>(angle);
    if (orientation < 0)
        orientation += 1024;
    return orientation;
}

// The sampler has to turn by minus the orientation, as image rows run downwards; adding 2 before
// the shift rounds to the nearest multiple of 4 units. Orientation 256 gives 770 >> 2 = 192, a
// turn of 768 units, the same as -256. Orientation 1 gives 1025 >> 2 = 256, which wraps to 0.
int32_t DetectionKeypointExtractor::samplerIndex(int32_t orientation)
{
    int32_t k = ((orientation > 0 ? 1024 : 0) - orientation + 2) >> 2;
    if (k >= 256)
        k -= 256;
    return k;
}

// Resamples the neighbourhood with bilinear interpolation through the precomputed sampler, so the
// angle is rounded to 4 units. Output receives 289 bytes. The vector and scalar loops compute
// equal values, so the result does not depend on which one handles a sample.
void DetectionKeypointExtractor::normalisePatch(const uint8_t* patch, int32_t orientation, uint8_t* output) const
{
    const SampleRecord* record = sampler(samplerIndex(orientation));
    int32_t i = 0;
#if defined(__SSE2__)
    // Four samples at a time: a + ((b - a) f >> 8) is (a (256 - f) + b f) >> 8,
    // one multiply-add of the pixel pair and its weights.
    static_assert(sizeof(SampleRecord) == 4, "records of four bytes");
    const __m128i low = _mm_set1_epi32(0xFF), whole = _mm_set1_epi32(256), zero = _mm_setzero_si128();
    // A sample's two pixel pairs as 16-bit loads: the four top pairs, then
    // the four bottom ones, widened to one pixel per 16-bit lane.
    auto pair = [](const uint8_t* p) {
        // Copying through memcpy permits an unaligned address; the cast to short keeps the bit
        // pattern.
        uint16_t two;
        std::memcpy(&two, p, sizeof(two));
        return static_cast<short>(two);
    };
    for (; i + 4 <= kSamplesPerPatch; i += 4, record += 4)
    {
        const __m128i records = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record));
        // Read as a little-endian 32-bit word, a record has its offset in the low 16 bits, fx in
        // bits 16 to 23 and fy in the top byte.
        const __m128i fx = _mm_and_si128(_mm_srli_epi32(records, 16), low);
        const __m128i fy = _mm_srli_epi32(records, 24);
        // Each 32-bit lane holds the weights (256 - f, f), in the same order as a pixel pair, so
        // one multiply-add yields the weighted sum. A weight of 256 still fits a signed 16-bit
        // lane.
        const __m128i wx = _mm_or_si128(_mm_sub_epi32(whole, fx), _mm_slli_epi32(fx, 16));
        const __m128i wy = _mm_or_si128(_mm_sub_epi32(whole, fy), _mm_slli_epi32(fy, 16));
        const uint8_t* p0 = patch + record[0].offset;
        const uint8_t* p1 = patch + record[1].offset;
        const uint8_t* p2 = patch + record[2].offset;
        const uint8_t* p3 = patch + record[3].offset;
        const __m128i pairs = _mm_setr_epi16(pair(p0), pair(p1), pair(p2), pair(p3), pair(p0 + 25), pair(p1 + 25),
                                             pair(p2 + 25), pair(p3 + 25));
        const __m128i top = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), wx), 8);
        const __m128i bottom = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), wx), 8);
        // Top and bottom results are at most 255, so they can share a 32-bit lane and form the
        // pair for the vertical interpolation.
        const __m128i value = _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(top, _mm_slli_epi32(bottom, 16)), wy), 8);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), value);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(output + i, &four, 4);
    }
#endif
    // Handles what the vector loop leaves: 289 is 72 * 4 + 1, so one sample remains there, and all
    // 289 are done here without SSE2.
    for (; i < kSamplesPerPatch; ++i, ++record)
    {
        const uint8_t* p = patch + record->offset;
        const int32_t top = p[0] + (((p[1] - p[0]) * record->fx) >> 8);
        const int32_t bottom = p[25] + (((p[26] - p[25]) * record->fx) >> 8);
        output[i] = static_cast<uint8_t>(top + (((bottom - top) * record->fy) >> 8));
    }
}

// The target images' counterpart of normalisePatch: the same 17 x 17 grid about the centre, but at
// the exact orientation and with 16-bit fractions, computed directly without the sampler table.
void DetectionKeypointExtractor::rotatePatch(const uint8_t* patch, uint8_t* output, int32_t orientation)
{
    int32_t c, s;
    SinCosOf(-static_cast<float>(orientation) * kRadiansPerUnit, c, s);
    const int32_t twelve = 12 << 16;
    int32_t rowX = twelve - 8 * c + 8 * s, rowY = twelve - 8 * s - 8 * c;
    for (int32_t v = 0; v < 17; ++v)
    {
        int32_t x = rowX, y = rowY;
        for (int32_t u = 0; u < 17; ++u)
        {
            const uint8_t* p = patch + (x >> 16) + 25 * (y >> 16);
            const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
            const int64_t top = p[0] + ((fx * (p[1] - p[0])) >> 16);
            const int64_t bottom = p[25] + ((fx * (p[26] - p[25])) >> 16);
            output[v * 17 + u] = static_cast<uint8_t>(top + (((bottom - top) * fy) >> 16));
            x += c;
            y += s;
        }
        rowX -= s;
        rowY += c;
    }
}

// m_WeightsOnGrid must describe the current m_Weights, as it picks the descriptor routine that
// reads them; buildTables sets both together. The descriptor buffer may already be written when
// the result is false.
bool DetectionKeypointExtractor::describe(const uint8_t* normalised, int8_t* descriptor, float& inverseNorm) const
{
    const int32_t norm2 = m_WeightsOnGrid ? orvex::ipp::PatchDescriptor36Grid(normalised, m_Weights, descriptor)
                                          : orvex::ipp::PatchDescriptor36(normalised, m_Weights, descriptor);
    if (norm2 <= 0)
        return false;
    // A squared norm of 400 gives 0.05. The check above keeps zero out of the division.
    inverseNorm = 1.0f / std::sqrt(static_cast<float>(norm2));
    return true;
}

// Copies the 25 x 25 pixels around (cx, cy) into m_Patch with rows packed, as the samplers'
// offsets expect. In an image 640 wide, cx may be 12 to 627; outside that the block would cross
// the edge and nothing is copied.
bool DetectionKeypointExtractor::copyNeighbourhood(const ImageBuffer& image, int32_t cx, int32_t cy)
{
    if (cx < 12 || cy < 12 || cx + 12 >= image.width() || cy + 12 >= image.height())
        return false;
    const int32_t stride = image.stride() > 0 ? image.stride() : image.width();
    for (int32_t r = 0; r < 25; ++r)
        std::memcpy(m_Patch + r * 25, image.pixels() + static_cast<int64_t>(cy - 12 + r) * stride + (cx - 12), 25);
    return true;
}

// ---- selection and detection

int32_t DetectionKeypointExtractor::selectStrongest(CornerList& corners, ScoreList& scores, int32_t targetCount,
                                                    CornerList& scratch)
{
    // Works from a histogram instead of sorting. Ties at the threshold are all kept, so more than
    // targetCount may remain: scores 90, 80, 80, 80, 50 with a target of 3 give threshold 80 and
    // four corners. When the target is not reached, the threshold stays 0.
    uint32_t histogram[256] = {};
    const uint64_t n = corners.size() < scores.size() ? corners.size() : scores.size();
    for (uint64_t i = 0; i < n; ++i)
        ++histogram[scores[i] < 0 ? 0 : (scores[i] > 255 ? 255 : scores[i])];
    int64_t sum = 0;
    int32_t threshold = 0;
    for (int32_t bin = 255; bin >= 1; --bin)
    {
        sum += histogram[bin];
        if (sum >= targetCount)
        {
            threshold = bin;
            break;
        }
    }
    scratch.resize(0);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i)
    {
        if (scores[i] < threshold)
            continue;
        scratch.pushBack(corners[i]);
        // Scores are compacted in place, which works because kept never passes i; corners go
        // through scratch in the same order, so index i still pairs a corner with its score.
        scores[kept++] = scores[i];
    }
    scores.resize(kept);
    corners.swap(scratch);
    return threshold;
}

// Leaves the suppressed corners and their scores in m_Corners and m_Scores, index for index,
// replacing what an earlier detection left there.
void DetectionKeypointExtractor::detectLevel(const ImageBuffer& image, BitMask* mask, int32_t threshold,
                                             float maxFraction)
{
    m_RawCorners.resize(0);
    m_RawScores.resize(0);
    const int32_t stride = image.stride() > 0 ? image.stride() : image.width();
    // The two detectors take the stride and maxFraction in opposite orders, so arguments cannot be
    // copied from one call to the other.
    if (MaskGiven(mask))
        fast9DetectScoredInMask(*mask, image.pixels(), image.width(), image.height(), threshold, kKeypointBorder,
                                m_RawCorners, m_RawScores, maxFraction, stride);
    else
        fast9DetectScored(image.pixels(), image.width(), image.height(), threshold, kKeypointBorder, m_RawCorners,
                          m_RawScores, stride, maxFraction);
    fast9NonMaxSuppression(m_RawCorners, m_RawScores, m_Corners, m_Scores);
}

// Detects at the level's stored threshold and chooses the threshold for the next frame. Too many
// corners are cut to the strongest; fewer than half the target cause a second pass in the same
// frame. A target of 0 never trims.
void DetectionKeypointExtractor::detectAndAdapt(int32_t level, const ImageBuffer& image, BitMask* mask,
                                                int32_t a)
{
    const int32_t t = m_Thresholds[level];
    LevelExtractionStats& stats = m_Stats[level];
    stats.width = image.width();
    stats.height = image.height();
    detectLevel(image, mask, t, kFrameMaxFraction);
    int64_t n = static_cast<int64_t>(m_Corners.size());
    int32_t next;
    if (a > 0 && n > a)
    {
        stats.cornersFound = static_cast<int32_t>(n);
        // Starts the next frame just under the weakest corner kept: a selection threshold of 60
        // becomes 58. This is the branch through which a threshold can rise again.
        next = Max25(selectStrongest(m_Corners, m_Scores, a, m_Selection) - 2);
    }
    else if (n < a / 2 && t > kMinThreshold)
    {
        // A threshold of 40 is lowered to 26 and the level detected again, replacing the first
        // pass's corners. At the minimum a second pass could find nothing more, hence the test on
        // t.
        const int32_t lowered = Max25(2 * t / 3);
        detectLevel(image, mask, lowered, kFrameMaxFraction);
        n = static_cast<int64_t>(m_Corners.size());
        stats.cornersFound = static_cast<int32_t>(n);
        next = (a > 0 && n > a) ? Max25(selectStrongest(m_Corners, m_Scores, a, m_Selection) - 2) : lowered;
    }
    else
    {
        stats.cornersFound = static_cast<int32_t>(n);
        // Even a count near the target lowers the threshold, only more gently: from 40 to 33,
        // against 30 when under three quarters of the target. It falls until there are more
        // corners than wanted, and the selection above then sets it.
        next = n < (3 * static_cast<int64_t>(a)) / 4 ? Max25(3 * t / 4) : Max25(5 * t / 6);
    }
    stats.cornersKept = static_cast<int32_t>(m_Corners.size());
    stats.nextThreshold = next;
    m_Thresholds[level] = next;
}

namespace
{
// The 3 x 3 Gaussian of the image into smoothed, re-created (zero-filled)
// when its size differs.
void SmoothInto(const ImageBuffer& image, ImageBuffer& smoothed)
{
    // An image of unchanged size reuses the buffer, so steady frames need no allocation here.
    if (smoothed.width() != image.width() || smoothed.height() != image.height() || smoothed.pixels() == nullptr)
    {
        smoothed.release();
        if (!smoothed.resize(image.size(), 16, true))
            return;
        std::memset(smoothed.pixels(), 0,
                    static_cast<size_t>(smoothed.bufferWidth()) * static_cast<size_t>(smoothed.bufferHeight()));
    }
    orvex::ipp::GaussianSmooth3x3(image.pixels(), image.width(), image.height(),
                                  image.stride() > 0 ? image.stride() : image.width(), smoothed.pixels(),
                                  smoothed.stride() > 0 ? smoothed.stride() : smoothed.width());
}
}

void DetectionKeypointExtractor::smoothLevel(int32_t level, const ImageBuffer& image)
{
    // Each level has its own buffer, which keeps the smoothed pixels available when description
    // continues in a later call.
    SmoothInto(image, m_Smoothed[level]);
}

// Corner i of m_Corners must come from this same level, already smoothed. On false the entry may
// be partly written, so callers reuse its slot. The normalised field is not set here.
bool DetectionKeypointExtractor::describeFrameCorner(int32_t level, uint64_t i, FrameKeypoint& entry)
{
    const Point2I corner = m_Corners[i];
    if (!copyNeighbourhood(m_Smoothed[level], corner.x, corner.y))
        return false;
    const int32_t orientation = measureOrientation(m_Patch, kMinOrientationMagnitude);
    if (orientation < 0)
        return false;
    normalisePatch(m_Patch, orientation, m_Normalised);
    if (!describe(m_Normalised, entry.descriptor, entry.inverseNorm))
        return false;
    entry.orientation = static_cast<int16_t>(orientation);
    // Scales back to level-0 pixels: (50, 30) on level 2 becomes (200, 120).
    entry.x = static_cast<float>(corner.x * (1 << level));
    entry.y = static_cast<float>(corner.y * (1 << level));
    return true;
}

// Levels skipped in this frame would otherwise show the previous frame's times, and levelStep adds
// to descriptionSeconds. Sizes, corner counts and thresholds are kept.
void DetectionKeypointExtractor::clearFrameStats()
{
    for (LevelExtractionStats& stats : m_Stats)
    {
        stats.detectionSeconds = 0.0f;
        stats.smoothingSeconds = 0.0f;
        stats.descriptionSeconds = 0.0f;
        stats.keypointsProduced = 0;
    }
}

// ---- frame extraction

void DetectionKeypointExtractor::extractFrameKeypoints(const ImageBuffer* level0, const ImageBuffer* level1,
                                                       const ImageBuffer* level2, BitMask* mask,
                                                       KitVector<FrameKeypoint>& out, KitVector<int32_t>* outScores)
{
    const ImageBuffer* levels[3] = {level0, level1, level2};
    for (int32_t l = 0; l < 3; ++l)
    {
        if (levels[l] == nullptr)
            continue;
        const int64_t area = static_cast<int64_t>(levels[l]->width()) * levels[l]->height();
        // The target depends on the area alone, so caching by area is enough even when width and
        // height swap.
        if (area != m_CachedAreas[l])
        {
            m_TargetCounts[l] = targetCountForArea(levels[l]);
            m_CachedAreas[l] = area;
        }
    }
    const float unmasked = UnmaskedFraction(mask);
    clearFrameStats();
    KitStopwatch watch;
    for (int32_t l = 0; l < 3; ++l)
    {
        if (!LevelUsable(l, m_EnabledLevels, level0, levels[l]))
            continue;
        const ImageBuffer& image = *levels[l];
        // Scales the target to the unmasked area, so that a masked frame does not push the
        // threshold down: 744 with a quarter masked becomes 558.
        const int32_t target = static_cast<int32_t>(static_cast<float>(m_TargetCounts[l]) * unmasked);
        watch.start(true);
        detectAndAdapt(l, image, mask, target);
        watch.stop();
        m_Stats[l].detectionSeconds = watch.elapsedSeconds();
        watch.start(true);
        smoothLevel(l, image);
        watch.stop();
        m_Stats[l].smoothingSeconds = watch.elapsedSeconds();
        watch.start(true);
        const uint64_t first = out.size();
        // Makes room for every corner first so that entries are filled in place. next advances on
        // success alone, a rejected corner's slot is reused, and the resize after the loop drops
        // the rest.
        if (!out.resize(first + m_Corners.size()))
            return;
        uint64_t next = first;
        for (uint64_t i = 0; i < m_Corners.size(); ++i)
        {
            if (!describeFrameCorner(l, i, out[next]))
                continue;
            ++next;
            if (outScores != nullptr)
                outScores->pushBack(m_Scores[i]);
        }
        out.resize(next);
        watch.stop();
        m_Stats[l].descriptionSeconds = watch.elapsedSeconds();
        m_Stats[l].keypointsProduced = static_cast<int32_t>(next - first);
    }
}

// Advances one level through detect, smooth and describe, going as far as the budget allows; false
// means call again. Between calls the corners stay in m_Corners and the progress in state, and out
// has unfilled slots at its end, so out must be neither read as finished nor resized by the
// caller.
bool DetectionKeypointExtractor::levelStep(int32_t level, const ImageBuffer& image, BitMask* mask,
                                           int32_t targetCount, KitVector<FrameKeypoint>& out,
                                           LevelExtractionState& state, ExtractionBudget& budget)
{
    // A stage runs when its predicted time fits what is left, or once when forced.
    auto fits = [&](const RollingMeanTimer& timer) {
        // force is spent on the first stage checked, even if that stage would have fitted.
        // Otherwise a mean of 4 ms after 7 ms of a 10 ms budget is refused. A timer without
        // samples predicts 0.
        if (budget.force != 0)
        {
            budget.force = 0;
            return true;
        }
        return timer.mean() + budget.stopwatch.elapsedSeconds(true) <= budget.seconds;
    };
    LevelExtractionStats& stats = m_Stats[level];
    if (state.stage == LevelExtractionState::kDetect)
    {
        if (!fits(state.detectionTimer))
            return false;
        state.detectionTimer.start();
        detectAndAdapt(level, image, mask, targetCount);
        const float seconds = state.detectionTimer.stop();
        state.detectionTimer.record(seconds);
        stats.detectionSeconds = seconds;
        state.stage = LevelExtractionState::kSmooth;
    }
    if (state.stage == LevelExtractionState::kSmooth)
    {
        if (!fits(state.smoothingTimer))
            return false;
        state.smoothingTimer.start();
        smoothLevel(level, image);
        const float seconds = state.smoothingTimer.stop();
        state.smoothingTimer.record(seconds);
        stats.smoothingSeconds = seconds;
        state.stage = LevelExtractionState::kDescribe;
        state.nextCorner = 0;
        // Remembers where this level's keypoints begin, then reserves a slot for each corner;
        // earlier levels' entries stay in front.
        state.firstOutput = state.nextOutput = out.size();
        if (!out.resize(out.size() + m_Corners.size()))
            return false;
    }
    if (state.stage != LevelExtractionState::kDescribe)
        return state.stage == LevelExtractionState::kDone;
    const uint64_t corners = m_Corners.size();
    // Number of further corners that fit the time left, or -1 without an estimate. With 2 ms left
    // and 0.05 ms per corner it is 40, capped by the corners remaining. The comparison is made in
    // double because a huge budget over a tiny mean could exceed int64_t.
    auto affordable = [&]() -> int64_t {
        const float mean = state.keypointTimer.mean();
        if (state.keypointTimer.count() == 0 || mean <= 0.0f)
            return -1;  // no estimate
        float left = budget.seconds - budget.stopwatch.elapsedSeconds(true);
        left = left > 0.0f ? left : 0.0f;
        const double n = std::floor(static_cast<double>(left) / mean);
        const int64_t remaining = static_cast<int64_t>(corners - state.nextCorner);
        return n < static_cast<double>(remaining) ? static_cast<int64_t>(n) : remaining;
    };
    int64_t batch = affordable();
    // Without an estimate, a batch of 100 runs whatever time is left, and its timing supplies the
    // first sample.
    if (batch < 0)
        batch = 100;
    else if (batch == 0 && budget.force != 0)
    {
        budget.force = 0;
        batch = 100;
    }
    KitStopwatch watch;
    for (;;)
    {
        // With no corners left the loop carries on, so a level without corners still reaches the
        // end and is marked done.
        if (state.nextCorner < corners && batch <= 0)
            return false;
        watch.start(true);
        int64_t done = 0;
        // done counts corners tried, including those that give no keypoint, so the timing covers
        // rejected ones too. The size test keeps writes inside out.
        for (; done < batch && state.nextCorner < corners; ++done, ++state.nextCorner)
            if (state.nextOutput < out.size() && describeFrameCorner(level, state.nextCorner, out[state.nextOutput]))
                ++state.nextOutput;
        watch.stop();
        const float seconds = watch.elapsedSeconds();
        stats.descriptionSeconds += seconds;
        if (state.nextCorner >= corners)
        {
            if (done > 0)
                state.keypointTimer.record(seconds / static_cast<float>(done));
            break;
        }
        state.keypointTimer.record(seconds / static_cast<float>(done + 1));
        // Recomputes the batch from the updated mean and the time now left, so estimates improve
        // within the call.
        batch = affordable();
    }
    out.resize(state.nextOutput);
    stats.keypointsProduced = static_cast<int32_t>(state.nextOutput - state.firstOutput);
    state.stage = LevelExtractionState::kDone;
    return true;
}

// Resumes at the level and stage held in state. The caller sets state.stage back to 0 for a new
// frame; left at 4, the call returns true at once without work. The timers in state are not reset,
// so their estimates carry over between frames.
bool DetectionKeypointExtractor::extractFrameKeypointsIncremental(const ImageBuffer* level0, const ImageBuffer* level1,
                                                                  const ImageBuffer* level2, BitMask* mask,
                                                                  int32_t targetCount, KitVector<FrameKeypoint>& out,
                                                                  IncrementalExtractionState& state,
                                                                  ExtractionBudget& budget)
{
    const int32_t count = static_cast<int32_t>(static_cast<float>(targetCount) * UnmaskedFraction(mask));
    // Each level has a quarter of the pixels of the one below: a count of 800 gives 800, 200 and
    // 50.
    const int32_t targets[3] = {count, count / 4, count / 16};
    const ImageBuffer* levels[3] = {level0, level1, level2};
    if (state.stage <= 0)
    {
        clearFrameStats();
        // Starts from an empty list, unlike extractFrameKeypoints, which appends.
        out.resize(0);
        for (LevelExtractionState& level : state.levels)
            level.stage = LevelExtractionState::kDetect;
        state.stage = 1;
    }
    for (; state.stage >= 1 && state.stage <= 3; ++state.stage)
    {
        const int32_t l = state.stage - 1;
        if (!LevelUsable(l, m_EnabledLevels, level0, levels[l]))
            continue;
        // Returning before the loop's increment keeps state.stage on this level, so the next call
        // resumes it.
        if (!levelStep(l, *levels[l], mask, targets[l], out, state.levels[l], budget))
            return false;
    }
    state.stage = 4;
    return true;
}

// ---- target keypoints and plane-finder corners

void DetectionKeypointExtractor::extractTargetKeypoints(const ImageBuffer& image, KitVector<TargetKeypoint>& out,
                                                        int32_t levelTag, int32_t maxCount, const ImageBuffer* mask,
                                                        KitVector<int32_t>* outScores)
{
    if (!HasPixels(&image))
        return;
    // Uses level 0's current threshold without adapting it. The mask is an image here, not a
    // BitMask, so it is applied to the corners afterwards.
    detectLevel(image, nullptr, m_Thresholds[0], 1.0f);
    if (HasPixels(mask))
    {
        // Corners whose mask pixel (the mask scaled to the image) is 128 or more.
        const int32_t mw = mask->width(), mh = mask->height();
        const int32_t maskStride = mask->stride() > 0 ? mask->stride() : mw;
        uint64_t kept = 0;
        m_Selection.resize(0);
        for (uint64_t i = 0; i < m_Corners.size(); ++i)
        {
            const Point2I c = m_Corners[i];
            // Rounds to the nearest mask column and clamps, since rounding can go past the end: x
            // = 620 in a 640-wide image with a 10-wide mask gives 10, which becomes 9.
            int32_t mx = static_cast<int32_t>(static_cast<float>(c.x) * mw / image.width() + 0.5f);
            int32_t my = static_cast<int32_t>(static_cast<float>(c.y) * mh / image.height() + 0.5f);
            mx = mx < mw ? mx : mw - 1;
            my = my < mh ? my : mh - 1;
            if (mask->pixels()[static_cast<int64_t>(my) * maskStride + mx] < 128)
                continue;
            m_Selection.pushBack(c);
            m_Scores[kept++] = m_Scores[i];
        }
        m_Scores.resize(kept);
        m_Corners.swap(m_Selection);
    }
    // Runs after masking so that corners outside the mask do not use up maxCount.
    selectStrongest(m_Corners, m_Scores, maxCount, m_Selection);
    // A local buffer leaves the frame levels' smoothed images untouched.
    ImageBuffer smoothed;
    SmoothInto(image, smoothed);
    if (smoothed.pixels() == nullptr)
        return;
    const float side = static_cast<float>(image.width() > image.height() ? image.width() : image.height());
    const float halfW = static_cast<float>(image.width()) / 2.0f, halfH = static_cast<float>(image.height()) / 2.0f;
    for (uint64_t i = 0; i < m_Corners.size(); ++i)
    {
        const Point2I c = m_Corners[i];
        if (!copyNeighbourhood(smoothed, c.x, c.y))
            continue;
        const int32_t orientation = measureOrientation(m_Patch, kMinOrientationMagnitude);
        if (orientation < 0)
            continue;
        rotatePatch(m_Patch, m_Normalised, orientation);
        TargetKeypoint entry{};
        if (!describe(m_Normalised, entry.descriptor, entry.inverseNorm))
            continue;
        entry.orientation = static_cast<int16_t>(orientation);
        // The origin is the image centre, y points up and the longer side has length 1. In a 640 x
        // 480 image the corner (480, 120) becomes (0.25, 0.1875).
        entry.x = (static_cast<float>(c.x) - halfW) / side;
        entry.y = (halfH - static_cast<float>(c.y)) / side;
        entry.z = 0.0f;
        entry.levelTag = levelTag;
        // The index is the position in out, counting entries that were there before the call.
        entry.index = static_cast<int32_t>(out.size());
        if (!out.pushBack(entry))
            return;
        if (outScores != nullptr)
            outScores->pushBack(m_Scores[i]);
    }
}

void DetectionKeypointExtractor::detectCorners(const ImageBuffer& image, BitMask* mask, CornerList& outCorners,
                                               ScoreList& outScores, int32_t threshold, float maxFraction)
{
    // Cleared before the check, so an image without pixels yields empty lists and not old results.
    outCorners.resize(0);
    outScores.resize(0);
    if (!HasPixels(&image))
        return;
    // The caller's threshold is used as given; the adaptive thresholds and the stats are not
    // changed.
    detectLevel(image, mask, threshold, maxFraction);
    outCorners.assign(m_Corners);
    outScores.assign(m_Scores);
}
}
