/*
 * Decides whether the engine's feature matches support a candidate target and, if so, writes its
 * pose, error and inlier matches into the target. Planar targets go through a homography and
 * targets with 3D points through a direct pose search, but both take the same path: filter the
 * matches by orientation, run a RANSAC, then refine on its inliers. Each verify call works in two
 * stages kept in m_Stage, so a call that runs out of time can be resumed. Between the stages the
 * result lives in members: m_Filtered, which shrinks from candidates to inliers,
 * m_InlierCorrespondences, and the homography or pose. Estimation must therefore have succeeded
 * for the same target before finish runs.
 */
#include "Tracking/ImageTargets/TargetVerifiers.h"

#include <algorithm>
#include <cmath>

#include "Platform/SaturatingCast.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"

namespace VRIX
{
namespace
{
// The pose holds nine rotation values followed by three translation values; only the translation
// is scaled. The first error stays in normalised image units, and the second multiplies it by the
// mean focal length to give pixels: 0.002 at focal lengths of 1000 becomes 2 pixels.
void WritePose(DetectorTarget& target, const float pose[12], float translationScale, uint64_t inliers, float rms,
               const CameraCalibration& calibration)
{
    std::copy(pose, pose + 9, target.rotation);
    for (int k = 0; k < 3; ++k)
        target.translation[k] = pose[9 + k] * translationScale;
    target.inliers = static_cast<int32_t>(inliers);
    target.errors[0] = rms;
    target.errors[1] = rms * (calibration.focalX + calibration.focalY) / 2.0f;
}
}

// Finds the dominant orientation difference by voting, in units of 1024 to the turn. Both callers
// pass bins times width equal to 1024, which the wrapping relies on, and histogram and windows
// must each hold bins entries. With no differences every window is 0 and the result is 0. The
// result can be slightly negative, down to minus half a width, when the peak is bin 0.
int32_t OrientationPeak(const int32_t* differences, uint64_t count, int32_t bins, int32_t width, int32_t* histogram,
                        int32_t* windows)
{
    std::fill(histogram, histogram + bins, 0);
    const int32_t half = width / 2;
    for (uint64_t i = 0; i < count; ++i)
    {
        // Bins are centred on multiples of the width, so the range starts at minus half. With
        // width 16, a difference of 1020 becomes -4 and lands in bin 0 beside +4, rather than at
        // the far end of the histogram.
        int32_t d = differences[i];
        if (d < -half)
            d += 1024;
        else if (d >= 1024 - half)
            d -= 1024;
        // Differences of unwrapped orientations stay within one turn either
        // way, so one step suffices; anything else still lands in a bin.
        d = ((d + half) % 1024 + 1024) % 1024 - half;
        const int32_t bin = (d + half) / width;
        ++histogram[std::clamp(bin, 0, bins - 1)];
    }
    // Each window sums five neighbouring bins, wrapping at the ends, so a cluster split across bin
    // borders or across the turn's seam still gives one strong peak.
    for (int32_t b = 0; b < bins; ++b)
    {
        int32_t sum = 0;
        for (int32_t k = -2; k <= 2; ++k)
            sum += histogram[(b + k + bins) % bins];
        windows[b] = sum;
    }
    // The strict comparison lets the lowest bin win a tie.
    int32_t peak = 0;
    for (int32_t b = 1; b < bins; ++b)
        if (windows[b] > windows[peak])
            peak = b;
    const float s = static_cast<float>(windows[peak]);
    const float before = static_cast<float>(windows[(peak + bins - 1) % bins]);
    const float after = static_cast<float>(windows[(peak + 1) % bins]);
    // Takes the vertex of the parabola through the peak and its two neighbours. With 6, 10 and 8
    // the offset is 2 / 12, about 0.17, so peak bin 3 of width 16 gives about 50.7. The peak is a
    // maximum, so the offset stays within half a bin; a flat top makes the denominator 0 and is
    // handled separately.
    const float denominator = 4.0f * s - 2.0f * (before + after);
    const float offset = denominator == 0.0f ? 0.0f : (after - before) / denominator;
    return orvex::platform::SaturatingCast<int32_t>((static_cast<float>(peak) + offset) * static_cast<float>(width));
}

// Keeps the points that have no other point within the squared distance. Close points eliminate
// each other, so two identical points are both dropped rather than merged into one. The cost grows
// with the square of the count.
void IsolatedPoints(const KitVector<PixelPoint>& points, int32_t squaredDistance, KitVector<PixelPoint>& out)
{
    out.reserve(0);
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        bool alone = true;
        for (uint64_t j = 0; j < points.size() && alone; ++j)
        {
            if (i == j)
                continue;
            // Widened to 64 bits before subtracting, as coordinates of opposite sign could
            // overflow 32 bits. With the limit 6, an offset of (1, 2) gives 5 and counts as near,
            // while (2, 2) gives 8 and does not.
            const int64_t dx = int64_t(points[i].x) - points[j].x, dy = int64_t(points[i].y) - points[j].y;
            alone = dx * dx + dy * dy > squaredDistance;
        }
        if (alone)
            out.pushBack(points[i]);
    }
}

// Lists the indexes of the correspondences from highest quality to lowest, leaving the
// correspondences in place. The inverted quality sits above the low 20 bits and the index within
// them, so one integer sort does the work and equal qualities keep their list order. This needs
// qualities of at most 4095 and fewer than 2^20 entries.
void RankByScore(const KitVector<PoseCorrespondence>& correspondences, KitVector<uint64_t>& keys,
                 KitVector<uint32_t>& ranked)
{
    keys.reserve(0);
    // A match distance of 0.5 gives quality 794 and the score part 3301; a closer match has a
    // higher quality, hence a smaller key, and comes earlier.
    for (uint64_t i = 0; i < correspondences.size(); ++i)
        keys.pushBack((static_cast<uint64_t>(4096 - correspondences[i].quality - 1) << 20) | i);
    std::sort(keys.data(), keys.data() + keys.size());
    ranked.reserve(0);
    for (uint64_t key : keys)
        ranked.pushBack(static_cast<uint32_t>(key & kPackedIndexMask));
}

// ---- planar targets

void HomographyVerifier::refreshParameters()
{
    if (m_Engine == nullptr)
        return;
    const CameraCalibration& c = m_Engine->calibration();
    // The parameters are rewritten only when a focal length changes, so values set from elsewhere
    // last until then.
    if (c.focalX == m_FocalSeen[0] && c.focalY == m_FocalSeen[1])
        return;
    m_FocalSeen[0] = c.focalX;
    m_FocalSeen[1] = c.focalY;
    HomographyRansac::Parameters& p = m_Ransac.parameters;
    p.sideCheck = true;
    p.mirrored = true;
    p.facingCheck = false;
    p.facingCosine = 1.0f;
    const float focal = std::max(c.focalX, c.focalY);
    // Points are compared in normalised image units, so a limit of 5 pixels is divided by the
    // larger focal length: 0.005 at 1000. The fallback avoids dividing by 0 when there is no
    // usable calibration.
    p.inlierThreshold = focal > 0.0f ? 5.0f / focal : 1.0f;
    p.confidence = 0.995f;
    p.initialOutlierRatio = 0.7f;
    p.minIterations = 50;
    p.maxIterations = 500;
}

// Returning kOutOfTime leaves m_Stage as it is, so the next call carries on from there without
// repeating the estimate. Nothing in this method sets the stage back to 0; it must be 0 before
// another target is verified, or finish would use the earlier target's homography.
int32_t HomographyVerifier::verify(DetectorTarget& target, BudgetClock& clock)
{
    refreshParameters();
    // This check must precede the unchecked cast to PlanarDetectorTarget below.
    if (target.verifierKind() != 0 || m_Engine == nullptr)
        return kRejected;
    if (m_Stage == 0)
    {
        if (!clock.check())
            return kOutOfTime;
        if (!estimate(target.targetId, m_Homography))
            return kRejected;
        m_Stage = 1;
    }
    if (m_Stage != 1)
        return kOutOfTime;
    if (!clock.check())
        return kOutOfTime;
    finish(static_cast<PlanarDetectorTarget&>(target));
    return kAccepted;
}

bool HomographyVerifier::estimate(PackedTargetId id, float homography[9])
{
    const DetectionParameters& parameters = m_Engine->parameters();
    m_Filtered.reserve(0);
    m_Differences.reserve(0);
    for (const FeatureMatch& match : m_Engine->matches())
        if (match.target->targetId == id)
            m_Differences.pushBack(match.orientationDifference);
    // 64 bins of 16 units cover one turn; the histogram and window members must have room for
    // them.
    const int32_t peak = OrientationPeak(m_Differences.data(), m_Differences.size(), 64, 16, m_Histogram, m_Windows);
    // Keeps matches within 45 units of the peak, about 16 degrees.
    for (const FeatureMatch& match : m_Engine->matches())
        if (match.target->targetId == id && std::abs(WrapOrientation(match.orientationDifference - peak)) <= 45)
            m_Filtered.pushBack(match);
    if (m_Filtered.size() < static_cast<uint64_t>(parameters.minFilteredMatches))
        return false;
    // This replaces m_Filtered with the RANSAC's inliers, so the size read next is the inlier
    // count, and 0 if the RANSAC failed.
    estimateHomography(homography);
    const uint64_t inliers = m_Filtered.size();
    if (inliers < static_cast<uint64_t>(parameters.minInliers))
        return false;
    // Twice the required inliers are accepted without the spread test. With a minimum of 8, for
    // instance, 16 pass here and 8 to 15 must still show enough separate points.
    if (inliers >= 2 * static_cast<uint64_t>(parameters.minInliers))
        return true;
    const CameraCalibration& c = m_Engine->calibration();
    m_Pixels.reserve(0);
    // The calibration and the points come from outside data. Held to 2^29
    // pixels either way, whose squared distances fit 64 bits: far beyond any
    // image, so the spread test sees real frames as before.
    constexpr float kFar = float(1 << 29);
    for (const PlanarCorrespondence& corr : m_InlierCorrespondences)
        m_Pixels.pushBack(
            {orvex::platform::SaturatingCast<int32_t>(std::clamp(corr.image[0] * c.focalX + c.principalX, -kFar, kFar)),
             orvex::platform::SaturatingCast<int32_t>(std::clamp(corr.image[1] * c.focalY + c.principalY, -kFar, kFar))});
    // Inliers crowded onto a few pixels support a homography poorly, so the minimum must also be
    // met by isolated points alone. With exactly the minimum of inliers, every one of them has to
    // be isolated.
    IsolatedPoints(m_Pixels, 6, m_Isolated);
    return m_Isolated.size() >= static_cast<uint64_t>(parameters.minInliers);
}

// Maps the target's plane coordinates to normalised image coordinates. Correspondences are built
// in the order of m_Filtered, which lets one inlier index select from both lists. On failure both
// inlier lists stay empty, and the swap then empties m_Filtered too.
void HomographyVerifier::estimateHomography(float homography[9])
{
    m_Correspondences.reserve(0);
    for (const FeatureMatch& match : m_Filtered)
        m_Correspondences.pushBack({{match.target->x, match.target->y}, {match.query->normalised[0], match.query->normalised[1]}});
    const uint64_t n = m_Correspondences.size();
    m_InlierMatches.reserve(0);
    m_InlierCorrespondences.reserve(0);
    if (m_Ransac.run(m_Correspondences.data(), n, n, homography, m_InlierIndices))
    {
        for (uint32_t i : m_InlierIndices)
        {
            m_InlierMatches.pushBack(m_Filtered[i]);
            m_InlierCorrespondences.pushBack(m_Correspondences[i]);
        }
    }
    m_Filtered.swap(m_InlierMatches);
    m_InlierMatches.reserve(0);
}

// Turns the homography into a pose: for a plane at z = 0 its columns are, up to one common scale,
// the first two rotation columns and the translation. The refiner then improves that start on the
// inliers.
void HomographyVerifier::finish(PlanarDetectorTarget& target)
{
    const float* h = m_Homography;
    const float c1[3] = {h[0], h[3], h[6]}, c2[3] = {h[1], h[4], h[7]};
    const float a = std::sqrt(c1[0] * c1[0] + c1[1] * c1[1] + c1[2] * c1[2]);
    const float b = std::sqrt(c2[0] * c2[0] + c2[1] * c2[1] + c2[2] * c2[2]);
    float r1[3], r2[3], r3[3];
    for (int k = 0; k < 3; ++k)
    {
        r1[k] = c1[k] / a;
        r2[k] = c2[k] / b;
    }
    r3[0] = r1[1] * r2[2] - r1[2] * r2[1];
    r3[1] = r1[2] * r2[0] - r1[0] * r2[2];
    r3[2] = r1[0] * r2[1] - r1[1] * r2[0];
    float n3 = std::sqrt(r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2]);
    for (float& v : r3)
        v /= n3;
    // The two measured columns are rarely exactly perpendicular. The first is kept, and the second
    // is rebuilt from the normal and the first so that the three form a proper rotation.
    r2[0] = r3[1] * r1[2] - r3[2] * r1[1];
    r2[1] = r3[2] * r1[0] - r3[0] * r1[2];
    r2[2] = r3[0] * r1[1] - r3[1] * r1[0];
    const float n2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
    for (float& v : r2)
        v /= n2;
    float pose[12];
    for (int i = 0; i < 3; ++i)
    {
        pose[3 * i] = r1[i];
        pose[3 * i + 1] = r2[i];
        pose[3 * i + 2] = r3[i];
        // The common scale is taken as the mean length of the two columns; lengths of 2.0 and 2.2
        // divide the translation by 2.1.
        pose[9 + i] = h[2 + 3 * i] * 2.0f / (a + b);
    }
    // The RANSAC's determinant bound keeps both columns away from 0; should
    // rounding still leave a non-number, the target gets the identity.
    if (!AllFinite(pose, 12))
    {
        // The translation is (0, 0, 1) rather than 0, which keeps the plane in front of the
        // camera.
        static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
        std::copy(kIdentity, kIdentity + 12, pose);
    }
    // The target receives the RANSAC's homography; the refinement below changes only the pose.
    std::copy(h, h + 9, target.homography);
    target.inliers = static_cast<int32_t>(m_InlierCorrespondences.size());

    // If the refiner fails or returns a non-number, the starting pose is kept and the error stays
    // 0, so an error of 0 does not prove a perfect fit.
    float rms = 0.0f;
    if (m_Refiner.refine(pose, m_InlierCorrespondences.data(), nullptr, m_InlierCorrespondences.size()) &&
        AllFinite(m_Refiner.pose(), 12))
    {
        std::copy(m_Refiner.pose(), m_Refiner.pose() + 12, pose);
        rms = m_Refiner.rmsAfter();
    }
    // The plane's coordinates are relative to the target's longer side, so that side scales the
    // translation: a depth of 4 for a target 0.3 by 0.2 becomes 1.2.
    WritePose(target, pose, std::max(target.width, target.height), m_InlierCorrespondences.size(), rms,
              m_Engine->calibration());
    handOverMatches(target, m_Filtered);
}

// ---- targets with 3D points

void PoseVerifier::refreshParameters()
{
    if (m_Engine == nullptr)
        return;
    const CameraCalibration& c = m_Engine->calibration();
    if (c.focalX == m_FocalSeen[0] && c.focalY == m_FocalSeen[1])
        return;
    m_FocalSeen[0] = c.focalX;
    m_FocalSeen[1] = c.focalY;
    PoseRansac::Parameters& p = m_Ransac.parameters;
    const float focal = std::max(c.focalX, c.focalY);
    p.inlierThreshold = focal > 0.0f ? 5.0f / focal : 0.02f;
    p.confidence = 0.98f;
    p.initialOutlierRatio = 0.75f;
    p.minIterations = 50;
    p.maxIterations = 500;
}

// Follows the same two resumable stages as the planar verifier, with the same need for m_Stage to
// be 0 before a new target. The kind check protects the cast to ObjectDetectorTarget.
int32_t PoseVerifier::verify(DetectorTarget& target, BudgetClock& clock)
{
    refreshParameters();
    if (target.verifierKind() != 1 || m_Engine == nullptr)
        return kRejected;
    ObjectDetectorTarget& object = static_cast<ObjectDetectorTarget&>(target);
    if (m_Stage == 0)
    {
        if (!clock.check())
            return kOutOfTime;
        if (!estimate(object, m_Pose))
            return kRejected;
        m_Stage = 1;
    }
    if (m_Stage != 1)
        return kOutOfTime;
    if (!clock.check())
        return kOutOfTime;
    finish(object);
    return kAccepted;
}

// Collects the target's matches, either all of them or, with the view filter, those agreeing with
// the orientation peak of their own view. The pose starts as the identity, so it is defined even
// when too few matches stop the search early.
bool PoseVerifier::estimate(ObjectDetectorTarget& target, float pose[12])
{
    static const float kIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::copy(kIdentity, kIdentity + 12, pose);
    const PackedTargetId id = target.targetId;
    m_Filtered.reserve(0);
    if (!m_ViewFilter)
    {
        for (const FeatureMatch& match : m_Engine->matches())
            if (match.target->targetId == id)
                m_Filtered.pushBack(match);
    }
    else
    {
        const uint64_t views = target.viewCount;
        if (m_Buckets.size() < views)
            m_Buckets.resize(views);
        // The bucket list only grows, so it may be longer than this target's view count; all
        // buckets are emptied to drop matches from earlier targets.
        for (uint64_t v = 0; v < m_Buckets.size(); ++v)
            m_Buckets[v].reserve(0);
        // A match whose view index is past the view count has no bucket.
        for (const FeatureMatch& match : m_Engine->matches())
            if (match.target->targetId == id && match.target->viewIndex < views)
                m_Buckets[match.target->viewIndex].pushBack(match);
        for (uint64_t v = 0; v < views; ++v)
        {
            const KitVector<FeatureMatch>& bucket = m_Buckets[v];
            // Below 20 matches a histogram peak says little, so the whole bucket is kept and left
            // to the RANSAC.
            if (bucket.size() < 20)
            {
                for (const FeatureMatch& match : bucket)
                    m_Filtered.pushBack(match);
                continue;
            }
            m_Differences.reserve(0);
            for (const FeatureMatch& match : bucket)
                m_Differences.pushBack(match.orientationDifference);
            // 32 bins of 32 units again make one turn; the tolerance of 64 units below is 22.5
            // degrees.
            const int32_t peak = OrientationPeak(m_Differences.data(), m_Differences.size(), 32, 32, m_Histogram, m_Windows);
            for (const FeatureMatch& match : bucket)
                if (std::abs(WrapOrientation(match.orientationDifference - peak)) <= 64)
                    m_Filtered.pushBack(match);
        }
    }
    // The order matters: buildCorrespondences first reduces m_Filtered to the inliers, and only
    // then does its size tell whether there are enough.
    return buildCorrespondences(pose) &&
           m_Filtered.size() >= static_cast<uint64_t>(m_Engine->parameters().minInliers);
}

// Builds the 2D to 3D pairs, runs the RANSAC and keeps its inliers. When it returns false,
// m_Filtered still holds the unreduced candidates.
bool PoseVerifier::buildCorrespondences(float pose[12])
{
    m_Correspondences.reserve(0);
    for (const FeatureMatch& match : m_Filtered)
    {
        const DetectorFeature& f = *match.target;
        PoseCorrespondence c = {};
        c.point[0] = f.x;
        c.point[1] = f.y;
        c.point[2] = f.z;
        c.observed[0] = match.query->normalised[0];
        c.observed[1] = match.query->normalised[1];
        // Held to a few times the ranking's 12-bit span, so that no distance
        // (NaN or huge from a damaged feature file) overflows the arithmetic.
        c.quality = 1050 - std::clamp(orvex::platform::SaturatingCast<int32_t>(match.distance * 512.0f), -4096, 4096);
        c.normal[0] = f.nx;
        c.normal[1] = f.ny;
        c.normal[2] = f.nz;
        c.normalValid = f.normalValid;
        m_Correspondences.pushBack(c);
    }
    const uint64_t n = m_Correspondences.size();
    // Asks for three more pairs than the required inliers before spending time on the search.
    if (n < static_cast<uint64_t>(m_Engine->parameters().minInliers) + 3)
        return false;
    // Ranking yields a separate index list and does not reorder the pairs, so inlier indexes still
    // fit m_Filtered as well.
    RankByScore(m_Correspondences, m_Keys, m_Ranked);
    if (!m_Ransac.run(m_Correspondences.data(), m_Ranked, n / 3, pose, m_InlierIndices))
        return false;
    m_InlierMatches.reserve(0);
    m_InlierCorrespondences.reserve(0);
    for (uint32_t i : m_InlierIndices)
    {
        m_InlierMatches.pushBack(m_Filtered[i]);
        m_InlierCorrespondences.pushBack(m_Correspondences[i]);
    }
    m_Filtered.swap(m_InlierMatches);
    return true;
}

// Refines a local copy, leaving m_Pose unchanged. As with planar targets, a failed refinement
// keeps the RANSAC's pose with an error of 0. The translation is scaled by the target's own scale,
// and the inlier matches go to the target last.
void PoseVerifier::finish(ObjectDetectorTarget& target)
{
    float pose[12];
    std::copy(m_Pose, m_Pose + 12, pose);
    float rms = 0.0f;
    if (m_Final.refine(pose, m_InlierCorrespondences.data(), nullptr, m_InlierCorrespondences.size()) &&
        AllFinite(m_Final.pose(), 12))
    {
        std::copy(m_Final.pose(), m_Final.pose() + 12, pose);
        rms = m_Final.rmsAfter();
    }
    WritePose(target, pose, target.scale, m_InlierCorrespondences.size(), rms, m_Engine->calibration());
    handOverMatches(target, m_Filtered);
}
}
