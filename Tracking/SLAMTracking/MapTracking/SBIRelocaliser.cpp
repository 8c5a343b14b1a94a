/*
 * Recovers a lost camera pose by comparing a tiny blurred copy of the frame with those of earlier
 * tracked frames. While tracking works, learn fills a ring of keyframes with a pose, point
 * observations and two thumbnails. relocalise makes the same kind of thumbnail, correlates it with
 * the stored ones over shifted windows, refreshes the matched poses from the map snapshot, aligns
 * the images and offers the resulting poses to the tracker, lowest error first. Matches name
 * keyframes by ring slot, so nothing may be stored between search and alignment. Work buffers are
 * members reused from call to call, so calls on one object must not overlap.
 */
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/ImagePrimitives/ImageScale.h"
#include "Platform/ImagePrimitives/ImageStatistics.h"
#include "Platform/ImagePrimitives/RowCorrelation.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMTracking/Keypoints/KeyframeCornerDetector.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"

namespace VRIX
{
namespace
{
// Half the reach of the 13-tap blur: six pixels on each side of the centre.
constexpr int32_t kPadding = 6;
constexpr int32_t kReduceBy4Above = 12 * SBIRelocaliser::kTargetPixels;
constexpr int32_t kResampleWidth = 40;
// A pyramid level whose pixel count is within a factor of about 1.41 of the target, either way, is
// used without resizing.
constexpr double kMinLevelRatio = 0.707;
constexpr int32_t kMaxAlignPoints = 10;
// Compared with a strict greater-than, so a refinement needs at least six usable points.
constexpr int32_t kMinRefreshObservations = 5;

KitSize EvenSize(int32_t width, int32_t height)
{
    // Adding one and clearing the lowest bit rounds up: 15 becomes 16, and 16 stays.
    return KitSize{(width + 1) & ~1, (height + 1) & ~1};
}

// An image of the size whose buffer has both sides rounded up to even.
bool ResizeEven(ImageBuffer& image, int32_t width, int32_t height)
{
    return image.resize(EvenSize(width, height)) && image.resize(KitSize{width, height});
}

// Mirrored about the border with the border pixel repeated: -1 is 0, -6 is 5.
int32_t Reflect(int32_t i, int32_t size)
{
    // Loops because one reflection may land outside a very small image: for size 2, -6 goes to 5,
    // then -2, then 1. The size must be at least 1 or the loop never ends; blurSmallImage checks
    // this first.
    while (i < 0 || i >= size)
        i = i < 0 ? -i - 1 : 2 * size - 1 - i;
    return i;
}

bool SameIntrinsics(const CameraCalibration& a, const CameraCalibration& b)
{
    // Compared exactly: any difference makes findCandidatePoses build a new estimator.
    return a.width == b.width && a.height == b.height && a.focalX == b.focalX && a.focalY == b.focalY &&
           a.principalX == b.principalX && a.principalY == b.principalY;
}

// The opposite window of a shift: the negated shift's.
int32_t OppositeWindow(int32_t j)
{
    // Depends on the order of the shift table in computeWindowStatistics, where entries j and 9 -
    // j are negatives of each other: 1 is (-qx, -qy) and 8 is (qx, qy).
    return j == 0 ? 0 : SBIThumbnail::kWindows - j;
}
}

// ---- thumbnails

void SBIThumbnail::window(int32_t j, int32_t& x0, int32_t& y0, int32_t& w, int32_t& h) const
{
    // Gives the part of the image that still overlaps after a shift of a quarter of its side. In a
    // 40 x 30 image a shift of (-10, 0) gives columns 10 to 39 and a shift of (10, 0) gives
    // columns 0 to 29, with all rows in both.
    const int32_t qx = image.width() / 4, qy = image.height() / 4;
    const Shift& s = shifts[j];
    x0 = s.dx < 0 ? qx : 0;
    y0 = s.dy < 0 ? qy : 0;
    w = image.width() - (s.dx != 0 ? qx : 0);
    h = image.height() - (s.dy != 0 ? qy : 0);
}

// Prepares for each window what the correlation needs besides the dot product: the pixel sum and
// the inverse norm. It must run again whenever the pixels change, since compareSmallImages trusts
// the stored values.
void SBIRelocaliser::computeWindowStatistics(SBIThumbnail& t)
{
    const int32_t w = t.image.width(), h = t.image.height();
    const float qx = static_cast<float>(w / 4), qy = static_cast<float>(h / 4);
    const float table[SBIThumbnail::kWindows][2] = {{0, 0},   {-qx, -qy}, {0, -qy}, {qx, -qy}, {-qx, 0},
                                                    {qx, 0},  {-qx, qy},  {0, qy},  {qx, qy}};
    // The shifts must be set before the last loop, because window() reads them.
    for (int32_t j = 0; j < SBIThumbnail::kWindows; ++j)
        t.shifts[j] = {table[j][0], table[j][1], 0.0f};
    // Integral images of the sums and squares, (w + 1) x (h + 1).
    KitVector<int64_t> sums, squares;
    const int64_t stride = int64_t(w) + 1;
    sums.resize(uint64_t(stride) * uint64_t(h + 1));
    squares.resize(uint64_t(stride) * uint64_t(h + 1));
    // Clears the extra top row; the extra left column is cleared row by row below. With both in
    // place, windows touching the border need no special case.
    for (int64_t x = 0; x <= w; ++x)
        sums[uint64_t(x)] = squares[uint64_t(x)] = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* row = t.image.row(y);
        int64_t rowSum = 0, rowSquares = 0;
        // Points at table row y + 1, so that S[x + 1 - stride] is the entry directly above,
        // covering the rows before y.
        int64_t* S = sums.data() + (int64_t(y) + 1) * stride;
        int64_t* Q = squares.data() + (int64_t(y) + 1) * stride;
        S[0] = Q[0] = 0;
        for (int32_t x = 0; x < w; ++x)
        {
            rowSum += row[x];
            rowSquares += int64_t(row[x]) * row[x];
            S[x + 1] = S[x + 1 - stride] + rowSum;
            Q[x + 1] = Q[x + 1 - stride] + rowSquares;
        }
    }
    // The sum over a rectangle from four table reads, whatever its size.
    auto area = [&](const KitVector<int64_t>& I, int32_t x0, int32_t y0, int32_t ww, int32_t hh) {
        const int64_t* top = I.data() + int64_t(y0) * stride;
        const int64_t* bottom = I.data() + int64_t(y0 + hh) * stride;
        return bottom[x0 + ww] - bottom[x0] - top[x0 + ww] + top[x0];
    };
    for (int32_t j = 0; j < SBIThumbnail::kWindows; ++j)
    {
        int32_t x0, y0, ww, hh;
        t.window(j, x0, y0, ww, hh);
        const int64_t n = int64_t(ww) * hh;
        // An image without pixels has empty windows; leaving here avoids the division by n.
        if (n <= 0)
        {
            t.sums[j] = 0;
            t.inverseNorms[j] = 0.0f;
            continue;
        }
        const int64_t S = area(sums, x0, y0, ww, hh), Q = area(squares, x0, y0, ww, hh);
        // The sum of squared deviations from the window's mean. Pixels 10 and 20 give S = 30 and Q
        // = 500, so 500 - 900 / 2 = 50. A flat window gives 0, and its inverse norm of 0 makes
        // every score with it 0 instead of dividing by zero.
        const double radicand = double(Q) - double(S) * double(S) / double(n);
        t.sums[j] = S;
        t.inverseNorms[j] = radicand > 0.0 ? static_cast<float>(1.0 / std::sqrt(radicand)) : 0.0f;
    }
}

// Whole-number reductions are used where the sides divide evenly: by 4 above the pixel limit, by 2
// up to it. Everything else is resampled to a width of 40.
bool SBIRelocaliser::reduceLevel(const ImageBuffer& level, ImageBuffer& out)
{
    const int32_t w = level.width(), h = level.height();
    const int64_t pixels = int64_t(w) * h;
    if (pixels > kReduceBy4Above && w % 4 == 0 && h % 4 == 0)
        return ResizeEven(out, w / 4, h / 4) && level.downsampleBy4(out);
    if (pixels <= kReduceBy4Above && w % 2 == 0 && h % 2 == 0)
        return ResizeEven(out, w / 2, h / 2) && level.downsampleBy2(out);
    // Keeps the aspect ratio, rounding down: 321 x 241 becomes 40 x 30. A very wide, flat level
    // would get height 0 and is refused.
    const int32_t height = static_cast<int32_t>(int64_t(h) * kResampleWidth / w);
    return height >= 1 && ResizeEven(out, kResampleWidth, height) && m_Resampler.resample(level, out);
}

bool SBIRelocaliser::blurSmallImage(const ImageBuffer& source, ImageBuffer& out)
{
    const int32_t w = source.width(), h = source.height();
    if (w < 1 || h < 1 || source.pixels() == nullptr)
        return false;
    // The padded width is rounded up to a multiple of 8: for w = 40, 52 becomes 56. The fill loop
    // writes the first 52 columns only.
    const int32_t paddedWidth = (w + 2 * kPadding + 7) & ~7;
    if (!m_Padded.resize(KitSize{paddedWidth, h + 2 * kPadding}) || !m_Filtered.resize(KitSize{w, h}) ||
        !m_FilterScratch.resize(uint64_t(w) * uint64_t(h + 2 * kPadding)) || !ResizeEven(out, w, h))
        return false;
    // Source pixel (0, 0) lands at (kPadding, kPadding), with the mirrored border around it.
    for (int32_t y = 0; y < h + 2 * kPadding; ++y)
    {
        const uint8_t* row = source.row(Reflect(y - kPadding, h));
        int16_t* padded = m_Padded.row(y);
        for (int32_t x = 0; x < w + 2 * kPadding; ++x)
            padded[x] = row[Reflect(x - kPadding, w)];
    }
    // The filter starts at the first real pixel inside the padding, so it can reach six pixels
    // beyond each edge without leaving the buffer.
    if (orvex::ipp::CorrelateSeparable13(m_Padded.row(kPadding) + kPadding, m_Padded.bufferWidth(),
                                         m_Filtered.pixels(), m_Filtered.bufferWidth(), w, h, kBlurKernel,
                                         m_FilterScratch.data()) != orvex::ipp::kOk)
        return false;
    for (int32_t y = 0; y < h; ++y)
    {
        const int16_t* row = m_Filtered.row(y);
        uint8_t* target = out.row(y);
        // Keeps the low byte without clamping, so the filtered values must already lie in 0 to
        // 255; 256 would be stored as 0.
        for (int32_t x = 0; x < w; ++x)
            target[x] = static_cast<uint8_t>(row[x] & 0xFF);
    }
    return true;
}

// Picks the pyramid level nearest the target size, evens out brightness and contrast, blurs, and
// derives the half-size copy. Query and keyframes both pass through here, which is what makes
// their scores comparable. On failure the outputs may be partly overwritten.
bool SBIRelocaliser::makeSmallImage(const ImagePyramid& pyramid, SBIThumbnail& image, SBIThumbnail& half)
{
    int32_t best = -1;
    double bestRatio = -1.0;
    for (int32_t i = 0; i < pyramid.levelCount(); ++i)
    {
        const double p = double(pyramid.level(i).width()) * pyramid.level(i).height();
        if (!(p > 0.0))
            continue;
        // Treats too large and too small alike: twice the target and half the target both give
        // 0.5, an exact fit gives 1. Levels without pixels were skipped above, so there is no
        // division by zero.
        const double ratio = std::min(p / kTargetPixels, kTargetPixels / p);
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            best = i;
        }
    }
    if (best < 0)
        return false;
    const ImageBuffer* level = &pyramid.level(best);
    if (bestRatio < kMinLevelRatio)
    {
        if (!reduceLevel(*level, m_Reduced))
            return false;
        level = &m_Reduced;
    }
    const int32_t w = level->width(), h = level->height();
    double mean = 0, variance = 0;
    // A flat image has no contrast to stretch, and its zero variance would divide by zero in the
    // gain.
    if (orvex::ipp::ImageMeanVariance(level->pixels(), w, h, level->stride(), &mean, &variance) != orvex::ipp::kOk ||
        variance == 0.0 || !std::isfinite(variance))
        return false;
    // To a mean of about 128 and a deviation of about 35.
    const int32_t gain = static_cast<int32_t>(8960.0 / std::sqrt(variance));
    const int32_t offset = static_cast<int32_t>(mean);
    if (!ResizeEven(m_Normalised, w, h))
        return false;
    // The gain has 8 fraction bits, which the shift removes. With a variance of 400 it is 448, so
    // a pixel 20 above the mean becomes 20 * 448 / 256 + 128 = 163. Outliers are clamped to the
    // byte range.
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* in = level->row(y);
        uint8_t* row = m_Normalised.row(y);
        for (int32_t x = 0; x < w; ++x)
            row[x] = static_cast<uint8_t>(std::clamp(((int32_t(in[x]) - offset) * gain >> 8) + 128, 0, 255));
    }
    if (!blurSmallImage(m_Normalised, image.image))
        return false;
    // Only now are the pixels final; statistics taken before the blur would not fit them.
    computeWindowStatistics(image);
    const int32_t hw = w / 2, hh = h / 2;
    if (!ResizeEven(half.image, hw, hh))
        return false;
    // Each pixel is the mean of a 2 x 2 block of the blurred image, rounded down. An odd last row
    // or column is dropped.
    for (int32_t y = 0; y < hh; ++y)
    {
        const uint8_t* a = image.image.row(2 * y);
        const uint8_t* b = image.image.row(2 * y + 1);
        uint8_t* row = half.image.row(y);
        for (int32_t x = 0; x < hw; ++x)
            row[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) >> 2);
    }
    computeWindowStatistics(half);
    return true;
}

// ---- the store

SBIRelocaliser::SBIRelocaliser() : m_Settings(&m_OwnSettings)
{
    m_Keyframes.reserve(kCapacity);
}

// Keeps a pointer into the configuration, not a copy, so the configuration must outlive this
// object.
SBIRelocaliser::SBIRelocaliser(const SLAMConfiguration& configuration) : m_Settings(&configuration.sbi)
{
    m_Keyframes.reserve(kCapacity);
}

void SBIRelocaliser::reset()
{
    m_Keyframes.clear();
    m_RingPosition = 0;
    m_LastStoreTime = 0;
    // The keys of recent tries contain ring slots, which will name other keyframes once the ring
    // is refilled.
    m_RecentTries.clear();
}

bool SBIRelocaliser::learn(const SLAMFrameInput& frame, const PoseTracker& tracker, int32_t state,
                           SLAMTrackingResult& statistics)
{
    // Only the low 32 bits of the clock are passed on; storeKeyframe allows for their wrap.
    return learnAt(static_cast<uint32_t>(GetEpochMilliseconds()), frame, tracker, state, statistics);
}

bool SBIRelocaliser::learnAt(uint32_t nowMs, const SLAMFrameInput& frame, const PoseTracker& tracker, int32_t state,
                             const SLAMTrackingResult& statistics)
{
    // Only a frame tracked at level 0, with a state of 2 to 4 and a valid, finite pose may become
    // a keyframe. These cheap tests come before the pyramid is built.
    if (!enabled() || tracker.currentLevel() != 0 || state < 2 || state > 4 || !tracker.poseValid() ||
        !AllFinite(tracker.pose(), 12))
        return false;
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    return pyramid && storeKeyframe(nowMs, *pyramid, tracker, statistics);
}

bool SBIRelocaliser::storeKeyframe(uint32_t nowMs, const ImagePyramid& pyramid, const PoseTracker& tracker,
                                   const SLAMTrackingResult& statistics)
{
    // The clock's low half wraps; the difference in 32 bits stays right.
    if (static_cast<uint32_t>(nowMs - m_LastStoreTime) < kMinIntervalMs)
        return false;
    // Set before any step that can fail, so a failed store also waits out the full interval. The
    // unsigned difference survives the wrap: from 4294967000 to 200 it is 496.
    m_LastStoreTime = nowMs;
    m_Phase.start(true);
    // The ring grows by one entry at a time until it reaches its capacity; after that the oldest
    // slot is overwritten.
    if (m_RingPosition >= m_Keyframes.size() && !m_Keyframes.resize(m_RingPosition + 1))
        return false;
    SBIKeyframe& entry = m_Keyframes[m_RingPosition];
    m_RingPosition = (m_RingPosition + 1) % kCapacity;
    std::memcpy(entry.pose, tracker.pose(), sizeof(entry.pose));
    entry.frameNumber = statistics.frameCounter;
    entry.frameStamp = statistics.frameStart;
    entry.trackingError = statistics.levels[0].meanReprojectionError;
    copyObservations(entry, tracker);
    entry.mapRevision = tracker.mapRevisions()[0];
    entry.mapRevision2 = tracker.mapRevisions()[1];
    // A replaced entry must not keep the thumbnail of the frame before.
    if (!makeSmallImage(pyramid, entry.image, entry.halfImage))
    {
        // The entry keeps its pose and observations, and the call still returns true: true means
        // that a slot was written, not that it has a thumbnail.
        entry.image.image.release();
        entry.halfImage.image.release();
    }
    m_Timings.store = m_Phase.elapsedSeconds(true);
    return true;
}

void SBIRelocaliser::copyObservations(SBIKeyframe& entry, const PoseTracker& tracker)
{
    const KitVector<PointMeasurement>& measured = tracker.pointTracker().levelMeasurements(0);
    // Emptied first because a reused slot still holds the observations of the frame it replaces.
    entry.observations.resize(0);
    entry.observationFlags.resize(0);
    entry.observations.reserve(measured.size());
    entry.observationFlags.reserve(measured.size());
    for (const PointMeasurement& m : measured)
    {
        SBIObservation o;
        std::memcpy(o.position, m.world, sizeof(o.position));
        o.normalized[0] = m.x;
        o.normalized[1] = m.y;
        if (m.log != nullptr)
            o.handle = m.log->point;
        entry.observations.pushBack(o);
        // One flag per observation, pushed in the same pass, so index i means the same point in
        // both lists. A measurement without a log gets flag 0 and keeps a default handle.
        entry.observationFlags.pushBack(m.log != nullptr && m.log->outcome == kMeasurementMeasured ? 1 : 0);
    }
}

// ---- the search

int32_t SBIRelocaliser::tryKey(int32_t keyframe, float dx, float dy)
{
    // Codes the sign of each shift, giving 0 to 8 for the pair; multiplying the keyframe by 16
    // keeps the keys distinct. Keyframe 3 with a negative dx and zero dy gives 48 + 0 + 6 = 54.
    const int32_t sx = dx < 0 ? 0 : dx > 0 ? 1 : 2;
    const int32_t sy = dy < 0 ? 0 : dy > 0 ? 3 : 6;
    return 16 * keyframe + sx + sy;
}

// Scores the query against one keyframe at each shift by normalised correlation, from -127 to 127.
// Identical windows score 127, or 126 if rounding falls just short, because the cast truncates.
bool SBIRelocaliser::compareSmallImages(const SBIThumbnail& query, const SBIThumbnail& keyframe, int32_t scores[9])
{
    const ImageBuffer& Q = query.image;
    const ImageBuffer& K = keyframe.image;
    // Sides below 4 would make the quarter shift 0, and the windows would no longer differ.
    if (Q.width() != K.width() || Q.height() != K.height() || Q.width() < 4 || Q.height() < 4)
        return false;
    for (int32_t j = 0; j < SBIThumbnail::kWindows; ++j)
    {
        // The query's window is laid over the keyframe's opposite one. At width 40 and a shift of
        // (-10, 0), query columns 10 to 39 meet keyframe columns 0 to 29, as if the content had
        // moved right by 10.
        const int32_t o = OppositeWindow(j);
        int32_t qx, qy, w, h, kx, ky, kw, kh;
        query.window(j, qx, qy, w, h);
        keyframe.window(o, kx, ky, kw, kh);
        uint64_t D = 0;
        for (int32_t r = 0; r < h; ++r)
        {
            uint64_t row = 0;
            orvex::ipp::DotProductU8(Q.row(qy + r) + qx, K.row(ky + r) + kx, w, &row);
            D += row;
        }
        const double n = double(w) * h;
        // Subtracting the product of the sums over n removes both means, so a uniform brightness
        // difference has no effect on the score.
        const double covariance = double(D) - double(query.sums[j]) * double(keyframe.sums[o]) / n;
        scores[j] = static_cast<int32_t>(covariance * query.inverseNorms[j] * keyframe.inverseNorms[o] * 127.0);
    }
    return true;
}

void SBIRelocaliser::searchKeyframes(const SBIThumbnail& query, int32_t threshold, int32_t frameNumber,
                                     KitVector<SBIMatch>& out)
{
    out.resize(0);
    // A pair tried in frame f waits until frame f + 4.
    m_KeptTries.resize(0);
    // For a try in frame 100, 100 + 3 >= 103 still holds it back, while frame 104 drops it.
    for (const SBITry& t : m_RecentTries)
        if (int64_t(t.frame) + 3 >= frameNumber)
            m_KeptTries.pushBack(t);
    m_RecentTries.swap(m_KeptTries);
    m_Matches.resize(0);
    for (uint64_t k = 0; k < m_Keyframes.size(); ++k)
    {
        int32_t scores[SBIThumbnail::kWindows];
        if (!compareSmallImages(query, m_Keyframes[k].image, scores))
            continue;
        // One keyframe can enter at several shifts, each as a match of its own.
        for (int32_t j = 0; j < SBIThumbnail::kWindows; ++j)
            if (scores[j] >= threshold)
            {
                const SBIThumbnail::Shift& s = query.shifts[j];
                m_Matches.pushBack(SBIMatch{static_cast<int16_t>(scores[j]), static_cast<int16_t>(k), s.dx, s.dy,
                                            s.angle});
            }
    }
    std::sort(m_Matches.begin(), m_Matches.end(),
              [](const SBIMatch& a, const SBIMatch& b) { return a.score < b.score; });
    const uint64_t wanted = std::min<uint64_t>(m_Matches.size(), kMaxCandidates);
    // The list is sorted by rising score, so walking from the back takes the best first. Tried
    // pairs are skipped without using up a place, which lets lower scores move up.
    for (uint64_t i = m_Matches.size(); i-- > 0 && out.size() < wanted;)
    {
        const SBIMatch& m = m_Matches[i];
        const int32_t key = tryKey(m.keyframe, m.dx, m.dy);
        bool tried = false;
        for (const SBITry& t : m_RecentTries)
            tried = tried || t.key == key;
        if (tried)
            continue;
        out.pushBack(m);
        // Noted as soon as it is chosen, whether or not it later leads to a pose, so the next few
        // frames get to try other pairs.
        m_RecentTries.pushBack(SBITry{key, frameNumber});
    }
}

// ---- keyframe refresh

void SBIRelocaliser::refreshObservations(SBIKeyframe& keyframe, SLAMMapSnapshot& snapshot)
{
    // Takes the current map position for each observation with a valid handle. One without a
    // handle keeps its stored position.
    for (uint64_t i = 0; i < keyframe.observations.size(); ++i)
    {
        SBIObservation& o = keyframe.observations[i];
        if (!o.handle.valid())
            continue;
        const MapPointSnapshot* point = MapPointTracker::findSnapshotPoint(snapshot, o.handle);
        if (point != nullptr && point->valid != 0)
        {
            std::memcpy(o.position, point->position, sizeof(o.position));
            continue;
        }
        // Nothing here sets the flag back to 1, so a point lost from the map stays out of
        // refinement until the slot is overwritten.
        if (i < keyframe.observationFlags.size())
            keyframe.observationFlags[i] = 0;
        std::memset(o.position, 0, sizeof(o.position));
    }
}

void SBIRelocaliser::refreshKeyframes(SLAMMapSnapshot& snapshot, int32_t revision, int32_t revision2,
                                      const KitVector<SBIMatch>& matches)
{
    for (const SBIMatch& match : matches)
    {
        if (match.keyframe < 0 || uint64_t(match.keyframe) >= m_Keyframes.size())
            continue;
        SBIKeyframe& keyframe = m_Keyframes[uint64_t(match.keyframe)];
        // Both revisions must have moved on since the last refresh. A keyframe matched at two
        // shifts is thus refreshed once: by the second match its revisions equal the snapshot's.
        if (!(keyframe.mapRevision < revision && keyframe.mapRevision2 < revision2))
            continue;
        refreshObservations(keyframe, snapshot);
        // Points the map no longer holds have no position to refine on: only
        // the usable ones take part.
        m_ObservationRecords.resize(0);
        int32_t usable = 0;
        if (keyframe.observations.size() == keyframe.observationFlags.size())
            for (uint64_t i = 0; i < keyframe.observations.size(); ++i)
            {
                const SBIObservation& o = keyframe.observations[i];
                if (keyframe.observationFlags[i] == 0 || !AllFinite(o.position, 3) || !AllFinite(o.normalized, 2))
                    continue;
                // Each record is five floats, the map position followed by the normalised image
                // position; the stride of 5 given to setPoints must agree with this.
                for (float v : {o.position[0], o.position[1], o.position[2], o.normalized[0], o.normalized[1]})
                    m_ObservationRecords.pushBack(v);
                ++usable;
            }
        if (usable > kMinRefreshObservations)
        {
            m_ObservationCost.fixedThreshold = 0.0f;
            m_ObservationCost.setPoints(m_ObservationRecords.data(), usable, 5);
            m_Refiner.minIterations = 5;
            m_Refiner.maxIterations = 10;
            m_Refiner.convergenceThreshold = 1e-4f;
            // A failed refinement still holds the last pose it reached; one
            // that ended on a NaN leaves the stored pose.
            SE3GaussNewton::refine(m_Refiner, keyframe.pose, m_ObservationCost);
            if (AllFinite(m_Refiner.pose, 12))
                std::memcpy(keyframe.pose, m_Refiner.pose, sizeof(keyframe.pose));
        }
        // Stamped even when there were too few points or the refinement failed, so the same work
        // is not repeated until both revisions advance again.
        keyframe.mapRevision = revision;
        keyframe.mapRevision2 = revision2;
    }
}

// ---- relocalisation

bool SBIRelocaliser::findCandidatePoses(const ImagePyramid& pyramid, SLAMMapSnapshot& snapshot,
                                        const PoseTracker& tracker, int32_t frameNumber,
                                        KitVector<SBIPoseCandidate>& candidates)
{
    // Cleared before any return, so a failed call never leaves candidates of an earlier one
    // behind.
    candidates.resize(0);
    m_Phase.start(true);
    const bool made = makeSmallImage(pyramid, m_Query, m_QueryHalf);
    m_Timings.thumbnail = m_Phase.elapsedSeconds(true);
    if (!made)
        return false;
    m_Phase.start(true);
    KitVector<SBIMatch> matches;
    searchKeyframes(m_Query, kScoreThreshold, frameNumber, matches);
    m_Timings.search = m_Phase.elapsedSeconds(true);
    if (!matches.empty())
    {
        // Made again whenever the thumbnails' size or the camera changed: an
        // estimator keeps the size it was made for and refuses every other.
        CameraCalibration model;
        // The tracker's calibration is scaled to the thumbnail's size, because the alignment works
        // on thumbnail pixels.
        model.assign(tracker.pointTracker().calibration());
        ScaleCalibrationTo(model, m_Query.image.width(), m_Query.image.height());
        if (!m_PoseEstimator || !SameIntrinsics(m_PoseEstimator->camera(), model))
        {
            m_PoseEstimator = std::make_unique<ThumbnailAligner>();
            m_PoseEstimator->setCamera(model);
        }
    }
    m_Phase.start(true);
    // Must come before the loop below, which starts every candidate from the keyframe's stored
    // pose.
    refreshKeyframes(snapshot, snapshot.revision, snapshot.gbaRevision, matches);
    m_Timings.refresh = m_Phase.elapsedSeconds(true);
    m_Phase.start(true);
    for (const SBIMatch& match : matches)
    {
        const SBIKeyframe& keyframe = m_Keyframes[uint64_t(match.keyframe)];
        SBIPoseCandidate c;
        c.keyframe = match.keyframe;
        c.dx = match.dx;
        c.dy = match.dy;
        c.angle = match.angle;
        c.score = match.score;
        float error = 1e10f;
        bool found = false;
        if (m_Settings->poseMode == 1)
        {
            const uint64_t n = keyframe.observations.size();
            // Spreads at most ten points over the list: 25 observations give step 2 and indices 0,
            // 2, up to 18, while 9 observations are all taken.
            const uint64_t step = n >= uint64_t(kMaxAlignPoints) ? n / kMaxAlignPoints : 1;
            m_AlignPoints.resize(0);
            for (uint64_t i = 0; i < n && m_AlignPoints.size() < uint64_t(kMaxAlignPoints); i += step)
            {
                const float* X = keyframe.observations[i].position;
                m_AlignPoints.pushBack(ReferencePoint3{X[0], X[1], X[2]});
            }
            found = m_PoseEstimator->alignPose(keyframe.image.image, m_Query.image, m_AlignPoints, keyframe.pose,
                                               c.pose, error, c.dx, c.dy, c.angle);
        }
        else
        {
            float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            found = m_PoseEstimator->alignRotation(keyframe.image.image, m_Query.image, R, error, c.dx, c.dy,
                                                   c.angle);
            // The pose is a rotation, row by row, followed by a translation. R^T multiplies both
            // parts, so the candidate turns the camera but keeps the keyframe's camera centre.
            if (found)
            {
                // R^T times the keyframe's pose.
                const float* K = keyframe.pose;
                for (int i = 0; i < 3; ++i)
                {
                    for (int j = 0; j < 3; ++j)
                        c.pose[3 * i + j] = R[i] * K[j] + R[3 + i] * K[3 + j] + R[6 + i] * K[6 + j];
                    c.pose[9 + i] = R[i] * K[9] + R[3 + i] * K[10] + R[6 + i] * K[11];
                }
            }
        }
        // The negated comparison also rejects a NaN error.
        if (!found || !(error <= m_Settings->maxAlignmentError))
            continue;
        OrthonormalizeRotation(c.pose);
        // Checked after the orthonormalisation so that its result is covered as well.
        if (!AllFinite(c.pose, 12))
            continue;
        c.error = error;
        candidates.pushBack(c);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const SBIPoseCandidate& a, const SBIPoseCandidate& b) { return a.error < b.error; });
    m_Timings.estimation = m_Phase.elapsedSeconds(true);
    return !candidates.empty();
}

// Runs the whole search for one frame and stops at the first pose the tracker confirms. When
// disabled it returns before touching the timings or the statistics.
bool SBIRelocaliser::relocalise(const SLAMFrameInput& frame, SLAMMapSnapshot& snapshot, PoseTracker& tracker,
                                SLAMTrackingResult& statistics, int32_t* state)
{
    if (!enabled())
        return false;
    m_Timings = SBITimings();
    m_Total.start(true);
    const std::shared_ptr<const ImagePyramid> pyramid = BuildFramePyramid(frame);
    KitVector<SBIPoseCandidate> candidates;
    bool confirmed = false;
    if (pyramid && findCandidatePoses(*pyramid, snapshot, tracker, statistics.frameCounter, candidates))
        for (const SBIPoseCandidate& candidate : candidates)
        {
            // The map tracker confirms a candidate (tracked from it alone,
            // at a fine level with points and inliers enough, or relocalised
            // from the keyframes' depth).
            if (tracker.verifyCandidatePose(candidate.pose, TrackingFrameOf(frame), snapshot, statistics))
            {
                // Written only on success, and only if the caller passed a place for it. A
                // recovery quality above 0 takes precedence over the one derived from the quality
                // value.
                if (state != nullptr)
                    *state = tracker.recoveryQuality() > 0 ? tracker.recoveryQuality()
                                                           : PoseTracker::qualityOfValue(tracker.qualityValue());
                confirmed = true;
                break;
            }
        }
    m_Timings.total = m_Total.elapsedSeconds(true);
    // Recorded for failed attempts too, as the time was spent either way.
    statistics.tracker.relocalisationTime = m_Timings.total;
    return confirmed;
}
}
