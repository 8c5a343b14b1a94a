// The recovery's keyframe store: a ring of small blurred frame images with
// the poses of the targets tracked in them, and their comparison with the
// current frame by normalised correlation.
#include "Tracking/NaturalFeatureTracker/RecoveryKeyframeStore.h"

#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/RowCorrelation.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX::NaturalFeatures
{
namespace
{
// Sum and 1 / sqrt(Q - S^2 / N) of the image's pixels (0 when the image is
// uniform or empty).
void MeasureImage(RecoverySmallImage& small)
{
    // Q - S^2 / N is the sum of squared deviations from the mean: pixels 10 and 20 give 500 - 900
    // / 2 = 50, so the result is 1 / sqrt(50), about 0.141. The pixel count is deliberately not
    // divided out, because CorrelateSmallImages uses a covariance that is a plain sum as well.
    const ImageBuffer& image = small.image;
    int64_t sum = 0, squares = 0;
    for (int32_t y = 0; y < image.height(); ++y)
    {
        const uint8_t* row = image.row(y);
        for (int32_t x = 0; x < image.width(); ++x)
        {
            sum += row[x];
            squares += static_cast<int64_t>(row[x]) * row[x];
        }
    }
    small.sum = sum;
    const double count = static_cast<double>(image.width()) * image.height();
    const double spread = count > 0 ? static_cast<double>(squares) - static_cast<double>(sum) * sum / count : 0.0;
    // Pixels are whole numbers, so from three pixels up an image that is not uniform has a spread
    // of at least 1 - 1 / N, here 0.67 or more. The 0.5 bound therefore only separates rounding
    // noise from real contrast, and keeps the division away from zero.
    small.inverseDeviation = spread > 0.5 ? static_cast<float>(1.0 / std::sqrt(spread)) : 0.0f;
}

KitSize EvenSize(int32_t width, int32_t height)
{
    return KitSize{(width + 1) & ~1, (height + 1) & ~1};
}

// Reflects an index about the edge pixels without repeating them: for size 5, -1 becomes 1 and 5
// becomes 3. It loops because an image smaller than the border needs several reflections: for size
// 3, -6 goes to 6, -2 and then 2.
int32_t Mirror(int32_t i, int32_t size)
{
    // With one pixel the reflection would swing between -1 and 1 for ever.
    if (size == 1)
        return 0;
    while (i < 0 || i >= size)
        i = i < 0 ? -i : 2 * (size - 1) - i;
    return i;
}
}

int32_t CorrelateSmallImages(const RecoverySmallImage& a, const RecoverySmallImage& b)
{
    const ImageBuffer& A = a.image;
    const ImageBuffer& B = b.image;
    if (A.width() != B.width() || A.height() != B.height() || A.width() <= 0 || A.height() <= 0 ||
        a.inverseDeviation == 0.0f || b.inverseDeviation == 0.0f)
        return -129;
    uint64_t products = 0;
    for (int32_t y = 0; y < A.height(); ++y)
    {
        uint64_t row = 0;
        orvex::ipp::DotProductU8(A.row(y), B.row(y), A.width(), &row);
        products += row;
    }
    const double count = static_cast<double>(A.width()) * A.height();
    const double covariance = static_cast<double>(products) - static_cast<double>(a.sum) * b.sum / count;
    // The cast cuts towards zero, so rounding can bring even two identical images to 126 instead
    // of 127; a threshold of 127 would be unreliable.
    return static_cast<int32_t>(covariance * a.inverseDeviation * b.inverseDeviation * 127.0);
}

RecoveryKeyframeStore::RecoveryKeyframeStore()
{
    slots.reserve(75);
}

// Besides the ring position, lastStoreTime also survives, so an unforced store still waits until
// the new interval has passed since the last one.
void RecoveryKeyframeStore::configure(uint64_t count, int32_t area, uint32_t milliseconds, bool half)
{
    slots.clear();
    slots.reserve(count);
    capacity = count;
    imageArea = area;
    interval = milliseconds;
    halfImages = half ? 1 : 0;
}

bool RecoveryKeyframeStore::store(const FramePyramid& pyramid, const TargetPose* poses, uint64_t count, bool forced,
                                  uint32_t now)
{
    // Forcing skips only the time check; a capacity of 0 turns storing off altogether.
    if ((!forced && !isDue(now)) || capacity == 0)
        return false;
    lastStoreTime = now;
    // The ring grows by one slot per call until it reaches the capacity; after that the position
    // wraps and old slots are overwritten.
    if (ringPosition >= slots.size() && !slots.resize(slots.size() + 1))
        return false;
    // The position can lie past the end after clearSlots or configure: at 40 with no slots, one
    // slot is added and the position drops to 0.
    if (ringPosition >= slots.size())
        ringPosition = slots.size() - 1;
    RecoveryKeyframe& slot = slots[ringPosition];
    ringPosition = ringPosition + 1 >= capacity ? 0 : ringPosition + 1;
    slot.entryCount = count < RecoveryKeyframe::kMaxEntries ? count : RecoveryKeyframe::kMaxEntries;
    // The state pointers kept here are not owned; findKeyframes only compares them with those of
    // the candidates and never follows them.
    for (uint64_t i = 0; i < slot.entryCount; ++i)
        slot.entries[i] = poses[i];
    makeSmallImage(pyramid, slot.small, &slot.half);
    return true;
}

void RecoveryKeyframeStore::makeSmallImage(const FramePyramid& pyramid, RecoverySmallImage& out,
                                           RecoverySmallImage* half)
{
    if (pyramid.levelCount <= 0 || imageArea <= 0)
        return;
    int32_t best = -1;
    double bestRatio = -1.0;
    for (int32_t i = 0; i < pyramid.levelCount; ++i)
    {
        if (pyramid.levels[i] == nullptr)
            continue;
        const double pixels = static_cast<double>(pyramid.level(i).width()) * pyramid.level(i).height();
        if (pixels <= 0)
            continue;
        // The smaller count over the larger, so too big and too small count alike. For an area of
        // 1500, a level of 80 x 60 scores 1500 / 4800 = 0.31 and one of 40 x 30 scores 0.8 and
        // wins. On a tie the lower level index stays.
        const double ratio = pixels < imageArea ? pixels / imageArea : imageArea / pixels;
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            best = i;
        }
    }
    if (best < 0)
        return;
    const ImageBuffer* source = &pyramid.level(best);
    const double pixels = static_cast<double>(source->width()) * source->height();
    // Reduction starts at about 1.41 times the area. A level below the area is used as it is,
    // never enlarged.
    if (bestRatio < 0.707 && pixels > imageArea)
    {
        downsample(*source, scratch);
        source = &scratch;
    }
    blurImage(*source, out.image);
    // Has to follow the blur, since the sum and deviation must describe the very pixels that are
    // correlated later.
    MeasureImage(out);

    if (!halfImages || half == nullptr)
        return;
    // An odd last row or column is left out: 41 x 31 gives 20 x 15.
    const int32_t w = out.image.width() / 2, h = out.image.height() / 2;
    if (!half->image.resize(EvenSize(w, h)) || !half->image.resize(KitSize{w, h}))
        return;
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* a = out.image.row(2 * y);
        const uint8_t* b = out.image.row(2 * y + 1);
        uint8_t* row = half->image.row(y);
        for (int32_t x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    MeasureImage(*half);
}

void RecoveryKeyframeStore::downsample(const ImageBuffer& image, ImageBuffer& out) const
{
    const double pixels = static_cast<double>(image.width()) * image.height();
    // For an area of 1500 the change comes at 18000 pixels: 160 x 120 is reduced by 4 to 40 x 30,
    // while 80 x 60 is reduced by 2 to the same size.
    const int32_t factor = pixels > 12.0 * imageArea ? 4 : 2;
    const int32_t w = image.width() / factor, h = image.height() / factor;
    if (!out.resize(EvenSize(w, h)) || !out.resize(KitSize{w, h}))
        return;
    // The centred part of exactly factor times the result.
    const int32_t x0 = (image.width() - factor * w) / 2, y0 = (image.height() - factor * h) / 2;
    // Dividing by the 16 or 4 pixels of a block is a shift by 4 or 2, so this must change together
    // with the factor.
    const int32_t shift = factor == 4 ? 4 : 2;
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* row = out.row(y);
        for (int32_t x = 0; x < w; ++x)
        {
            int32_t sum = 0;
            for (int32_t dy = 0; dy < factor; ++dy)
            {
                const uint8_t* in = image.row(y0 + factor * y + dy) + x0 + factor * x;
                for (int32_t dx = 0; dx < factor; ++dx)
                    sum += in[dx];
            }
            row[x] = static_cast<uint8_t>(sum >> shift);
        }
    }
}

void RecoveryKeyframeStore::blurImage(const ImageBuffer& in, ImageBuffer& out)
{
    const int32_t w = in.width(), h = in.height();
    if (w <= 0 || h <= 0 || in.pixels() == nullptr || !out.resize(KitSize{w, h}))
        return;
    if (smoothing == nullptr)
    {
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(out.row(y), in.row(y), static_cast<size_t>(w));
        return;
    }
    // Six extra pixels on each side let the 13 taps reach past the edge; the width is then rounded
    // up to a multiple of 8, so w = 40 gives 56. The columns after w + 12 are not filled.
    const int32_t paddedWidth = (w + 12 + 7) & ~7;
    if (!padded.resize(KitSize{paddedWidth, h + 12}) || !filtered.resize(KitSize{w, h}) ||
        !filterScratch.resize(static_cast<uint64_t>(w) * static_cast<uint64_t>(h + 12)))
        return;
    for (int32_t y = 0; y < h + 12; ++y)
    {
        const uint8_t* source = in.row(Mirror(y - 6, h));
        int16_t* row = padded.row(y);
        for (int32_t x = 0; x < w + 12; ++x)
            row[x] = source[Mirror(x - 6, w)];
    }
    // Starts at the first real pixel, six rows and columns inside the padding, so that taps left
    // of and above it read mirrored pixels.
    orvex::ipp::CorrelateSeparable13(padded.row(6) + 6, padded.bufferWidth(), filtered.pixels(),
                                     filtered.bufferWidth(), w, h, smoothing, filterScratch.data());
    for (int32_t y = 0; y < h; ++y)
    {
        const int16_t* row = filtered.row(y);
        uint8_t* target = out.row(y);
        // Keeps the low byte without clamping, so the filter results must lie in 0 to 255; 256
        // would turn into 0.
        for (int32_t x = 0; x < w; ++x)
            target[x] = static_cast<uint8_t>(row[x] & 0xff);
    }
}

void RecoveryKeyframeStore::findKeyframes(const RecoverySmallImage& small, const RecoverySmallImage* half,
                                          int32_t threshold, KitVector<RecoveryCandidate>& candidates)
{
    // On this early return the candidates keep whatever score and pose they came with.
    if (candidates.empty() || !markers.resize(candidates.size()))
        return;
    for (RecoveryCandidate& candidate : candidates)
    {
        candidate.bestScore = -129;
        candidate.keyframe = 0;
    }
    bool reached = false;
    for (uint64_t i = 0; i < slots.size(); ++i)
    {
        const RecoveryKeyframe& slot = slots[i];
        bool any = false;
        for (uint64_t c = 0; c < candidates.size(); ++c)
        {
            markers[c] = 0;
            for (uint64_t e = 0; e < slot.entryCount; ++e)
                if (slot.entries[e].state == candidates[c].state)
                    markers[c] = 1;
            any = any || markers[c] != 0;
        }
        // Slots that saw none of the wanted targets are dropped before the costly image
        // comparison.
        if (!any)
            continue;
        // A cheap first test on a quarter of the pixels, with a looser bound: a threshold of 100
        // asks for 90 here.
        if (halfImages && half != nullptr &&
            CorrelateSmallImages(*half, slot.half) < static_cast<int32_t>(0.9 * threshold))
            continue;
        const int32_t d = CorrelateSmallImages(small, slot.small);
        if (d < threshold)
            continue;
        reached = true;
        for (uint64_t c = 0; c < candidates.size(); ++c)
            if (markers[c] != 0 && candidates[c].bestScore < d)
            {
                candidates[c].bestScore = d;
                candidates[c].keyframe = i;
            }
    }
    if (!reached)
        return;
    for (RecoveryCandidate& candidate : candidates)
    {
        if (candidate.bestScore < threshold)
            continue;
        const RecoveryKeyframe& slot = slots[candidate.keyframe];
        bool enabled = true;
        // One disabled member target is enough to withhold the pose. The score and keyframe index
        // stay set, so a good score alone does not show that the pose was filled in.
        if (candidate.state != nullptr)
            for (const TrackingMember& member : candidate.state->members)
                if (member.target != nullptr && !member.target->enabled())
                    enabled = false;
        if (!enabled)
            continue;
        for (uint64_t e = 0; e < slot.entryCount; ++e)
            if (slot.entries[e].state == candidate.state)
            {
                candidate.pose = slot.entries[e].pose;
                break;
            }
    }
}
}
