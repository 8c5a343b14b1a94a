/*
 * Sorts a level's point measurements into verified and rejected by whether they agree on a camera
 * pose near a prior. verify ranks the points by score, then each pass draws three-point
 * hypotheses, refines the best on its inliers and selects the points that fit the refined pose.
 * Lists hold 16-bit indices into the caller's measurements, so these must stay unchanged until
 * apply marks the rejected points and compacts the caller's lists. The scratch lists are members
 * reused between calls, so one instance cannot serve two calls at once.
 */
#include "Tracking/SLAMTracking/MapTracking/TrackedPointsVerifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMMap/Estimators/PoseEstimatorHooks.h"

namespace VRIX
{
namespace
{
constexpr float kInfinite = std::numeric_limits<float>::infinity();
// A pass starts only with at least 25 points not yet verified, and its selection counts only when
// it holds at least 20.
constexpr uint64_t kPassMinRemaining = 25;
constexpr uint64_t kPassMinInliers = 20;

// A point behind the camera, or one whose error is not a number, is never
// within any distance.
float SquaredError(const float pose[12], const PointMeasurement& m)
{
    // Errors are squared distances on the normalised image plane (x / z, y / z), not in pixels, so
    // thresholds must be scaled and squared before they are compared with them.
    const float* X = m.world;
    const float z = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
    if (!(z > 0.0f))
        return kInfinite;
    const float du = m.x - (pose[0] * X[0] + pose[1] * X[1] + pose[2] * X[2] + pose[9]) / z;
    const float dv = m.y - (pose[3] * X[0] + pose[4] * X[1] + pose[5] * X[2] + pose[10]) / z;
    const float e = du * du + dv * dv;
    return std::isfinite(e) ? e : kInfinite;
}

// Three Gauss-Newton steps on three points from the prior, each a
// left-multiplied increment (rotation first); a singular system ends them
// with the pose reached.
void RefineOnThree(const PointMeasurement* const p[3], const float prior[12], float pose[12])
{
    std::memcpy(pose, prior, 12 * sizeof(float));
    for (int32_t iteration = 0; iteration < 3; ++iteration)
    {
        float H[36] = {}, g[6] = {};
        for (int32_t k = 0; k < 3; ++k)
        {
            const float* X = p[k]->world;
            const float cx = pose[0] * X[0] + pose[1] * X[1] + pose[2] * X[2] + pose[9];
            const float cy = pose[3] * X[0] + pose[4] * X[1] + pose[5] * X[2] + pose[10];
            const float cz = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
            // A skipped point leaves at most four equations for six unknowns. The full three give
            // exactly six.
            if (!(cz > 0.0f))
                continue;
            const float iz = 1.0f / cz, x = cx * iz, y = cy * iz;
            // Two rows of six: the derivatives of x and then of y by the rotation and the
            // translation.
            const float j[12] = {-x * y, 1.0f + x * x, -y, iz, 0.0f, -x * iz,
                                 -(1.0f + y * y), x * y, x, 0.0f, iz, -y * iz};
            const float r[2] = {p[k]->x - x, p[k]->y - y};
            PoseRefinerGN::accumulate(j, r, H, g, 1.0f);
        }
        float step[6];
        if (!SolveCholesky6(H, g, step) || !PoseRefinerGN::applyUpdate(pose, step))
            return;
    }
}
}

TrackedPointsVerifier::TrackedPointsVerifier(const SLAMConfiguration& configuration)
    : m_Configuration(&configuration), m_Settings(&configuration.verifier)
{
    m_AllIndices.resize(kMaxPoints);
    for (uint64_t i = 0; i < kMaxPoints; ++i)
        m_AllIndices[i] = static_cast<uint16_t>(i);
}

void TrackedPointsVerifier::beginFrame(int32_t frameNumber)
{
    m_Report.format("TrackedPointsVerifier[%d]:", frameNumber);
    m_CallCount = 0;
}

void TrackedPointsVerifier::rank(const KitVector<PointMeasurement>& points)
{
    // Best score first; the index in the low half makes every key distinct,
    // so ties keep index order.
    m_SortKeys.resize(points.size());
    for (uint64_t i = 0; i < points.size(); ++i)
    {
        const int32_t score = points[i].log != nullptr ? std::clamp(points[i].log->score, 0, 65535) : 0;
        // A score of 200 at index 7 gives 65335 in the high half and 7 in the low half, so an
        // ascending sort puts high scores first. A point without a log counts as score 0. The
        // index must fit 16 bits, which verify ensures by its limit on the count.
        m_SortKeys[i] = (static_cast<uint32_t>(65535 - score) << 16) | static_cast<uint32_t>(i);
    }
    std::sort(m_SortKeys.begin(), m_SortKeys.end());
    m_Ranking.resize(points.size());
    for (uint64_t i = 0; i < points.size(); ++i)
        m_Ranking[i] = static_cast<uint16_t>(m_SortKeys[i] & 0xFFFFu);
}

void TrackedPointsVerifier::generate(const KitVector<PointMeasurement>& points, uint64_t pool, const float prior[12],
                                     float t1Squared, float pose[12])
{
    m_BestInliers.clear();
    // An early return leaves the identity pose and no inliers, so the caller always has a defined
    // hypothesis to go on with.
    std::memcpy(pose, kIdentityPose, sizeof(kIdentityPose));
    const uint64_t b = m_Candidates.size();
    const int32_t maxHypotheses = m_Settings->maxHypotheses;
    if (b < 3 || maxHypotheses <= 0)
        return;
    // Without a pool there is nothing to draw from: the pass has no hypothesis.
    const uint64_t P = std::min<uint64_t>(pool, b - 3);
    if (P == 0)
        return;
    const uint64_t K = std::min<uint64_t>(b, static_cast<uint64_t>(std::max(m_Settings->maxScoredPoints, 0)));
    // Rounded to the nearest count: K = 50 gives 47.5 + 0.5 = 48 inliers, enough to stop the
    // search early.
    const uint64_t enough = static_cast<uint64_t>(static_cast<double>(K) * 0.95 + 0.5);
    float bestSum = 1e9f;
    uint16_t* c = m_Candidates.data();
    for (int32_t h = 0; h < maxHypotheses;)
    {
        // The first round takes triples in rank order. Until half the hypotheses are spent,
        // shuffling stays within the pool and within the rest, so triples favour the best scores;
        // after that any candidate can enter the pool.
        if (h > 0 && h < maxHypotheses / 2)
        {
            RandomShuffle(c, c + P);
            RandomShuffle(c + P, c + b);
        }
        else if (h > 0)
            RandomShuffle(c, c + b);
        for (uint64_t i = 0; i < P && h < maxHypotheses; i += 3)
        {
            const PointMeasurement* three[3] = {&points[c[i]], &points[c[i + 1]], &points[c[i + 2]]};
            float trial[12];
            RefineOnThree(three, prior, trial);
            if (K == 0)
            {
                std::memcpy(pose, trial, sizeof(trial));
                return;
            }
            m_HypothesisInliers.clear();
            float sum = 0.0f;
            for (uint64_t k = 0; k < K; ++k)
            {
                // Scoring starts at the triple itself and wraps round the list. As K is at most b,
                // no point is counted twice.
                const uint16_t index = c[(i + k) % b];
                const float e = SquaredError(trial, points[index]);
                if (e <= t1Squared)
                {
                    m_HypothesisInliers.pushBack(index);
                    sum += e;
                }
            }
            // More inliers win, and a smaller error sum breaks a tie. The first hypothesis is
            // taken even without inliers, since its sum of 0 is below the starting value.
            if (m_HypothesisInliers.size() > m_BestInliers.size() ||
                (m_HypothesisInliers.size() == m_BestInliers.size() && sum < bestSum))
            {
                m_BestInliers.swap(m_HypothesisInliers);
                bestSum = sum;
                std::memcpy(pose, trial, sizeof(trial));
            }
            ++h;
            if (m_BestInliers.size() >= enough)
                return;
        }
    }
}

bool TrackedPointsVerifier::refineOnInliers(const KitVector<PointMeasurement>& points, const float hypothesis[12])
{
    // Without enough inliers the selection runs under the hypothesis itself
    // (never a pose left from an earlier call).
    std::memcpy(m_Refiner.pose, hypothesis, sizeof(m_Refiner.pose));
    const uint64_t n = m_BestInliers.size();
    m_Records.resize(n * 5);
    double sum = 0.0;
    for (uint64_t k = 0; k < n; ++k)
    {
        const PointMeasurement& m = points[m_BestInliers[k]];
        float* r = m_Records.data() + k * 5;
        std::memcpy(r, m.world, 3 * sizeof(float));
        r[3] = m.x;
        r[4] = m.y;
        sum += SquaredError(hypothesis, m);
    }
    m_InitialRms = m_FinalRms = n > 0 ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0f;
    // When the cost cannot be prepared, the hypothesis stays in m_Refiner.pose and both RMS values
    // remain equal.
    if (!PoseCost::prepare(m_Cost, m_Records.data(), static_cast<int32_t>(n)))
        return false;
    SE3GaussNewton state;
    state.minIterations = 5;
    state.maxIterations = 10;
    state.convergenceThreshold = 1e-4f;
    state.robustError = 1;
    const int32_t ok = SE3GaussNewton::refine(state, hypothesis, m_Cost);
    bool finite = true;
    for (float v : state.pose)
        finite = finite && std::isfinite(v);
    // A finite pose is taken even if refine reports failure; only one with a value that is not
    // finite falls back to the hypothesis.
    if (finite)
        std::memcpy(m_Refiner.pose, state.pose, sizeof(state.pose));
    sum = 0.0;
    for (uint64_t k = 0; k < n; ++k)
        sum += SquaredError(m_Refiner.pose, points[m_BestInliers[k]]);
    m_FinalRms = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
    return ok != 0 && finite;
}

void TrackedPointsVerifier::select(const KitVector<PointMeasurement>& points, const KitVector<uint16_t>* list,
                                   float s1Squared, float s2Squared, uint64_t minimum)
{
    const uint64_t count = list != nullptr ? list->size() : points.size();
    const uint16_t* indices = list != nullptr ? list->data() : m_AllIndices.data();
    m_Errors.resize(count);
    uint64_t below1 = 0, below2 = 0;
    for (uint64_t k = 0; k < count; ++k)
    {
        const float e = SquaredError(m_Refiner.pose, points[indices[k]]);
        m_Errors[k] = {indices[k], e};
        below1 += e < s1Squared ? 1 : 0;
        below2 += e < s2Squared ? 1 : 0;
    }
    // SquaredError turns values that are not numbers into infinity, which keeps this ordering
    // consistent. Equal errors fall back to the index, so the result does not depend on the
    // shuffled order of the list.
    std::sort(m_Errors.begin(), m_Errors.end(), [](const PointError& a, const PointError& b) {
        return a.squaredError < b.squaredError || (a.squaredError == b.squaredError && a.index < b.index);
    });
    // Points under the first threshold are all kept. If they are fewer than minimum, the next best
    // under the second threshold fill up to it: with minimum 30 and 22 points below the first, 27
    // below the second give 27, and 40 give 30.
    uint64_t n = below1;
    if (n < minimum)
        n = std::min(minimum, below2);
    m_BestInliers.resize(n);
    for (uint64_t k = 0; k < n; ++k)
        m_BestInliers[k] = static_cast<uint16_t>(m_Errors[k].index);
}

void TrackedPointsVerifier::removeFrom(KitVector<uint16_t>& list, const KitVector<uint16_t>& remove)
{
    // Flags cover the indices of the current call, so verify must have sized m_Flags first. The
    // entries left keep their order.
    std::fill(m_Flags.begin(), m_Flags.end(), uint8_t{0});
    for (uint16_t i : remove)
        if (i < m_Flags.size())
            m_Flags[i] = 1;
    m_Scratch.clear();
    for (uint16_t i : list)
        if (i >= m_Flags.size() || m_Flags[i] == 0)
            m_Scratch.pushBack(i);
    list.swap(m_Scratch);
}

bool TrackedPointsVerifier::verify(const KitVector<PointMeasurement>& measurements, uint64_t minimum,
                                   const float prior[12], int32_t level, bool strict, float pixelSize)
{
    const VerifierSettings& s = *m_Settings;
    // pixelSize brings the settings' distances to the normalised plane in which the errors are
    // measured.
    const float t1 = (strict ? s.inlierThresholdStrict : s.inlierThreshold) * pixelSize;
    const float t2 = (strict ? s.fallbackThresholdStrict : s.fallbackThreshold) * pixelSize;
    const uint64_t wanted = static_cast<uint64_t>(std::max(strict ? s.minInliersStrict : s.minInliers, 0));
    m_TotalTime = m_HypothesisTime = m_SelectionTime = 0.0f;
    ++m_CallCount;
    m_Verified.clear();
    m_Rejected.clear();
    m_CheckedCount = 0;
    const uint64_t n = measurements.size();
    // More points than the 16-bit lists hold are left unchecked.
    if (n < minimum || n > kMaxPoints)
        return false;
    m_CheckedCount = n;
    m_TotalTimer.start();
    rank(measurements);
    m_Flags.resize(n);
    uint64_t remaining = n;
    for (int32_t pass = 1; s.passes >= 1;)
    {
        if (remaining < kPassMinRemaining)
            break;
        m_PassTimer.start();
        float hypothesis[12];
        m_Candidates.assign(m_Ranking);
        if (pass > 1)
            removeFrom(m_Candidates, m_Verified);
        // minimum serves twice: as the least number of points accepted above, and here as the size
        // of the pool of best-ranked points.
        generate(measurements, minimum, prior, t1 * t1, hypothesis);
        m_HypothesisTime += m_PassTimer.elapsedSeconds(true);
        m_PassTimer.start();
        // The result is not needed: m_Refiner.pose holds either the refined pose or the
        // hypothesis, and select works with both.
        refineOnInliers(measurements, hypothesis);
        if (pass == 1)
            select(measurements, nullptr, t1 * t1, t2 * t2, wanted);
        else
            select(measurements, &m_Candidates, t1 * t1, 0.0f, 0);
        if (m_BestInliers.size() >= kPassMinInliers)
            for (uint16_t i : m_BestInliers)
                m_Verified.pushBack(i);
        m_SelectionTime += m_PassTimer.elapsedSeconds(true);
        const uint64_t left = n - m_Verified.size();
        // Further passes run only in strict mode and while points are being added. From 100
        // points, a first pass keeping 60 leaves 40; a second keeping 20 leaves 20, too few for a
        // third.
        if (left == remaining || !strict || pass >= s.passes)
            break;
        ++pass;
        remaining = left;
    }
    m_Rejected.assign(m_Ranking);
    removeFrom(m_Rejected, m_Verified);
    m_TotalTime = m_TotalTimer.elapsedSeconds(true);
    KitString piece;
    piece.format("%s scale %d: %lu -> %lu (%.2fms)", " | ", level, static_cast<unsigned long>(n),
                 static_cast<unsigned long>(m_Verified.size()), static_cast<double>(m_TotalTime) * 1000.0);
    m_Report.append(piece);
    // Every accepted pass adds at least 20 points, so true means that at least one pass was
    // accepted.
    return m_Verified.size() > 9;
}

void TrackedPointsVerifier::apply(KitVector<PointMeasurement>& measurements, KitVector<float>& weights,
                                  KitVector<MapPointSnapshot*>& trackedPoints)
{
    const uint64_t n = measurements.size();
    // Only the lists the last call checked, and only when some were rejected.
    if (n != m_CheckedCount || m_Verified.size() >= n || m_Verified.empty())
        return;
    // Marked before the lists are compacted, while the indices still refer to the caller's order.
    for (uint16_t i : m_Rejected)
        if (measurements[i].log != nullptr)
            measurements[i].log->outcome = kRejected;
    // The lists' earlier storage is kept for the next call.
    KitVector<PointMeasurement>& keptMeasurements = m_SavedMeasurements;
    KitVector<float>& keptWeights = m_SavedWeights;
    KitVector<MapPointSnapshot*>& keptPoints = m_SavedPoints;
    keptMeasurements.clear();
    keptWeights.clear();
    keptPoints.clear();
    keptMeasurements.reserve(m_Verified.size());
    keptWeights.reserve(m_Verified.size());
    keptPoints.reserve(m_Verified.size());
    // The kept entries follow the order of m_Verified, pass by pass and by rising error, so the
    // measurements do not keep their earlier order.
    for (uint16_t i : m_Verified)
    {
        keptMeasurements.pushBack(measurements[i]);
        if (i < weights.size())
            keptWeights.pushBack(weights[i]);
        if (i < trackedPoints.size())
            keptPoints.pushBack(trackedPoints[i]);
    }
    measurements.swap(keptMeasurements);
    // A list of another length does not run parallel to the measurements and is left as it was.
    if (weights.size() == n)
        weights.swap(keptWeights);
    if (trackedPoints.size() == n)
        trackedPoints.swap(keptPoints);
    // The indices no longer fit the compacted lists; a count of 0 stops a second apply from using
    // them.
    m_CheckedCount = 0;
}
}
