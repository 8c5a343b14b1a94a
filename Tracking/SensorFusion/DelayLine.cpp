// New features from the feature tracks: the delay line's candidates scored
// against the pose clones, their Gauss-Newton triangulation relative to the
// newest clone, and the batch measurements that enter each new feature with
// all the frames it was seen in.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Base/KitQuickSort.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// One clone's view of a point of the anchor's camera: p_k = M (a, b, 1) / rho
// + c, with M = Rbc^T R_k^T R_A Rbc and c = Rbc^T (R_k^T (R_A tbc + t_A -
// t_k) - tbc); rho p_k = M (a, b, 1) + rho c is what the projection needs.
struct CloneView
{
    // Row-major. ScaledPoint is linear in (a, b, rho), so columns 0 and 1 of M and the vector c
    // are directly its derivatives, which triangulateGaussNewton reads as du, dv and dz.
    double M[9];
    double c[3];
};

CloneView ViewOf(const SensorFusionCore& core, int32_t anchorIndex, int32_t cloneIndex)
{
    const double* x = core.state.X.items;
    const double* Rbc = core.state.rotations.Rbc.m;
    const double* tbc = core.state.calibration.tbc;
    const Matrix33d RA = RotationFromVector(x + anchorIndex + 3, nullptr, nullptr);
    const Matrix33d Rk = RotationFromVector(x + cloneIndex + 3, nullptr, nullptr);
    // Rk^T RA
    double K[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // The index 3 * l + i walks down column i of Rk, which applies the transpose without
            // forming it; the same pattern applies Rbc^T further down.
            double s = 0.0;
            for (int l = 0; l < 3; ++l)
                s += Rk.m[3 * l + i] * RA.m[3 * l + j];
            K[3 * i + j] = s;
        }
    CloneView view;
    double KRbc[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double s = 0.0;
            for (int l = 0; l < 3; ++l)
                s += K[3 * i + l] * Rbc[3 * l + j];
            KRbc[3 * i + j] = s;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double s = 0.0;
            for (int l = 0; l < 3; ++l)
                s += Rbc[3 * l + i] * KRbc[3 * l + j];
            view.M[3 * i + j] = s;
        }
    double w[3];  // R_A tbc + t_A - t_k
    for (int i = 0; i < 3; ++i)
        w[i] = RA.m[3 * i] * tbc[0] + RA.m[3 * i + 1] * tbc[1] + RA.m[3 * i + 2] * tbc[2] + x[anchorIndex + i] -
               x[cloneIndex + i];
    double q[3];  // Rk^T w - tbc
    for (int i = 0; i < 3; ++i)
        q[i] = Rk.m[i] * w[0] + Rk.m[3 + i] * w[1] + Rk.m[6 + i] * w[2] - tbc[i];
    for (int i = 0; i < 3; ++i)
        view.c[i] = Rbc[i] * q[0] + Rbc[3 + i] * q[1] + Rbc[6 + i] * q[2];
    return view;
}

// rho p_k for the parameters (a, b, rho).
void ScaledPoint(const CloneView& view, const double feature[3], double out[3])
{
    // The third column of M is added unscaled because the bearing is (a, b, 1). Nothing is divided
    // by rho here, so the result stays finite as rho approaches zero, and the common factor rho
    // cancels in h[0] / h[2].
    for (int i = 0; i < 3; ++i)
        out[i] = view.M[3 * i] * feature[0] + view.M[3 * i + 1] * feature[1] + view.M[3 * i + 2] +
                 feature[2] * view.c[i];
}

// The 3 x 3 inverse by cofactors; false when the determinant is not a
// positive, finite number (H = J^T J is positive semi-definite).
bool InvertSymmetric3(const double H[9], double inverse[9])
{
    // The first-row cofactors serve twice: for the determinant and as the first column of the
    // inverse. For H = diag(2, 4, 5), c00 = 20 and det = 40, so inverse[0] = 0.5 and inverse[8] =
    // 8 / 40 = 0.2.
    const double c00 = H[4] * H[8] - H[5] * H[7];
    const double c01 = H[5] * H[6] - H[3] * H[8];
    const double c02 = H[3] * H[7] - H[4] * H[6];
    const double det = H[0] * c00 + H[1] * c01 + H[2] * c02;
    // Written as a negated comparison so that a NaN determinant is refused too; the output is left
    // untouched in that case.
    if (!(det > 0.0) || !std::isfinite(det))
        return false;
    const double r = 1.0 / det;
    inverse[0] = c00 * r;
    inverse[1] = (H[2] * H[7] - H[1] * H[8]) * r;
    inverse[2] = (H[1] * H[5] - H[2] * H[4]) * r;
    inverse[3] = c01 * r;
    inverse[4] = (H[0] * H[8] - H[2] * H[6]) * r;
    inverse[5] = (H[2] * H[3] - H[0] * H[5]) * r;
    inverse[6] = c02 * r;
    inverse[7] = (H[1] * H[6] - H[0] * H[7]) * r;
    inverse[8] = (H[0] * H[4] - H[1] * H[3]) * r;
    return true;
}

// The depth of the track's point in the newest clone's camera.
double NewestCloneDepth(const SensorFusionCore& core, const FeatureTrack& track)
{
    const int32_t L = core.trackCloneIndex(0);
    const double* x = core.state.X.items;
    const Matrix33d R = RotationFromVector(x + L + 3, nullptr, nullptr);
    const double* Rbc = core.state.rotations.Rbc.m;
    const double* tbc = core.state.calibration.tbc;
    double d[3], q[3];
    for (int i = 0; i < 3; ++i)
        d[i] = static_cast<double>(track.point[i]) - x[L + i];
    for (int i = 0; i < 3; ++i)
        q[i] = R.m[i] * d[0] + R.m[3 + i] * d[1] + R.m[6 + i] * d[2] - tbc[i];
    return Rbc[2] * q[0] + Rbc[5] * q[1] + Rbc[8] * q[2];
}
}

// Ascending, so the best candidates come first and a later cut by count drops the worst. The score
// is a reprojection error for delay-line records and a chi-square for batch records. Both callers
// store finite scores only, since a NaN would break the ordering the comparison has to give.
void SortCandidates(CandidateRecord* records, int32_t count)
{
    KitQuickSort(records, count, [](const CandidateRecord& a, const CandidateRecord& b) { return a.score < b.score; });
}

// The clones array holds n + 1 offsets with the anchor last, and out receives 3 * n values. These
// are camera-frame points, not image coordinates: callers still divide by the third component.
// feature[2] is the inverse depth and must not be zero.
void SensorFusionCore::projectFeature(int32_t n, const int32_t* clones, const double feature[3], double* out) const
{
    const int32_t anchor = clones[n];
    for (int32_t k = 0; k < n; ++k)
    {
        const CloneView view = ViewOf(*this, anchor, clones[k]);
        double h[3];
        ScaledPoint(view, feature, h);
        for (int i = 0; i < 3; ++i)
            out[3 * k + i] = h[i] / feature[2];
    }
}

// True only when the reference offset falls exactly on the start of one of the six-value pose
// clones, which begin at baseSize(). An offset in the middle of a clone or past the last one does
// not count.
bool SensorFusionCore::referenceCloneInWindow() const
{
    const int32_t base = baseSize();
    const int32_t s = externalReferencePoseIndex;
    return externalReference && s >= base && (s - base) % 6 == 0 && s < base + 6 * anchorPoseCount;
}

// With the reference in the window, only clones newer than it are counted. For five clones and a
// reference at base + 12, which is clone 2, the result is 5 - 1 - 2 = 2; a reference on the newest
// clone gives 0.
int32_t SensorFusionCore::trackCloneCount() const
{
    if (!referenceCloneInWindow())
        return anchorPoseCount;
    return anchorPoseCount - 1 - (externalReferencePoseIndex - baseSize()) / 6;
}

// Counts backwards from the newest clone: with five clones, back = 0 gives base + 24 and back = 4
// gives base. The argument must stay below anchorPoseCount, as there is no range check.
int32_t SensorFusionCore::trackCloneIndex(int32_t back) const
{
    return baseSize() + 6 * (anchorPoseCount - 1 - back);
}

// Fills the front of delayLineCandidates, sorted by score, and returns how many entries are valid.
// Each record refers to its track by index into activeTracks, so the list must be used before that
// array is reordered or shortened.
int32_t SensorFusionCore::collectDelayLineCandidates()
{
    const SensorFusionParameters& p = *parameters;
    const int32_t c = trackCloneCount();
    const int32_t f = featureCount();
    TraceLine line(trace, 0, 0);
    if (line)
        line.piece("DELAYLINE: %lld %ld %d ", static_cast<long long>(filterTime), static_cast<long>(activeTracks.size()),
                   p.maxAugmentedFeatures - f);
    // With no feature visible and more active tracks than the state may hold features, tracks that
    // are not flagged ready can also be scored if their history is long enough.
    const bool relaxed = noFeatureVisible && static_cast<int64_t>(activeTracks.size()) > p.maxAugmentedFeatures;
    // The candidate array is not grown. Once it is full the scan stops, so the tracks left out are
    // the later ones in activeTracks, not the worst scored.
    const uint64_t capacity = delayLineCandidates.size();
    int32_t count = 0;
    if (c < 2)
        return 0;
    double points[3 * FeatureTrack::kHistory];
    int32_t clones[FeatureTrack::kHistory + 1];
    for (uint64_t j = 0; j < activeTracks.size() && static_cast<uint64_t>(count) < capacity; ++j)
    {
        const FeatureTrack& track = *activeTracks[j];
        const bool qualifies =
            (track.flags[kTrackReady] != 0 && track.trackedThisFrame != 0) ||
            (relaxed && track.historyCount > static_cast<uint64_t>(std::max(p.minNumMeasForTriangulation, 0)));
        if (!qualifies)
            continue;
        const int32_t o = static_cast<int32_t>(track.historyCount);
        const int32_t n = std::min(o, c) - 1;
        // No earlier observation: nothing to score the point against.
        if (n < 1)
            continue;
        const double z = NewestCloneDepth(*this, track);
        // At, behind or on the newest camera's plane: no inverse depth.
        if (!(z > kLeastObservationDepth) || !std::isfinite(z))
            continue;
        // Aligns the newest observation with the newest clone. With o = 8 observations and c = 5
        // clones, n = 4 and first = 3, so observations 3..7 pair with clones from back = 4 to back
        // = 0. With o = 3 and c = 5, n = 2, first = 0 and the three newest clones are used.
        const int32_t first = std::max(o - c, 0);
        for (int32_t k = 0; k <= n; ++k)
            clones[k] = trackCloneIndex(n - k);
        // The bearing is the latest observation itself, so the newest frame has no residual; only
        // the depth comes from the track's current point.
        const double feature[3] = {track.positionHistory[o - 1][0], track.positionHistory[o - 1][1], 1.0 / z};
        projectFeature(n, clones, feature, points);
        double sum = 0.0;
        for (int32_t k = 0; k < n; ++k)
        {
            const double* q = points + 3 * k;
            const double* observed = track.positionHistory[first + k];
            const double ru = observed[0] - q[0] / q[2], rv = observed[1] - q[1] / q[2];
            sum += ru * ru + rv * rv;
        }
        // The root is divided by n, not by its square root, so longer tracks rank ahead at equal
        // error per frame: residuals of length 0.01 give 0.01 for n = 1 but sqrt(0.0004) / 4 =
        // 0.005 for n = 4. A projection with zero depth makes the score non-finite and is dropped
        // below.
        const double score = std::sqrt(sum) / n;
        if (!std::isfinite(score))
            continue;
        // Records are reused between calls. The predictedValues and clones arrays are not written
        // here and may hold older content; triangulateCandidates reads only the track index from
        // these records.
        CandidateRecord& record = delayLineCandidates[static_cast<uint64_t>(count++)];
        record.track = static_cast<int32_t>(j);
        record.score = score;
        record.u = feature[0];
        record.v = feature[1];
        record.rho = feature[2];
        record.depthDeviation = std::sqrt(std::max(static_cast<double>(track.depthVariance), 0.0));
        record.earlierObservations = n;
        record.firstObservation = first;
        if (line)
            line.piece(" %.3e", score);
    }
    // While no feature is visible, too few candidates count as none, so that a start needs at
    // least minNumFeatBootstrap of them together.
    if (noFeatureVisible && count < p.minNumFeatBootstrap)
        return 0;
    SortCandidates(delayLineCandidates.data(), count);
    return count;
}

// Refines (a, b, rho) in the frame of clones[n]. The observations hold n + 1 pairs with the
// anchor's last; that pair only supplies the starting bearing and gives no residual. predicted
// receives 2 * n values. The outputs may be written even when the result is false, so callers use
// them only on true.
bool SensorFusionCore::triangulateGaussNewton(int32_t n, const double* observations, const int32_t* clones,
                                              double estimate[3], double& depthStd, double& chiSquare,
                                              double* predicted, double initialRho)
{
    const SensorFusionParameters& p = *parameters;
    const double sigma2 = p.stdPixelNoiseSqr;
    const double* anchor = observations + 2 * n;
    double a = anchor[0], b = anchor[1], rho = initialRho;
    // Each restart begins from a larger inverse depth, so a failed start is not repeated: with
    // initlizationInvDepthGN = 0.25 the restarts use 0.5, 0.6, 0.7 and so on. Restarts use up the
    // same ten iterations.
    double restart = 2.0 * p.initlizationInvDepthGN;
    if (n < 1 || n > FeatureTrack::kHistory)
        return false;
    CloneView views[FeatureTrack::kHistory];
    // Computed once, because the clone poses stay fixed while the point is refined.
    for (int32_t k = 0; k < n; ++k)
        views[k] = ViewOf(*this, clones[n], clones[k]);
    // The Jacobian rows (2n x 3) and residuals of the latest iteration.
    double J[2 * FeatureTrack::kHistory][3];
    double r[2 * FeatureTrack::kHistory];
    double Hinv[9] = {};
    bool converged = false;
    bool solved = false;
    for (int32_t iteration = 0; iteration < 10; ++iteration)
    {
        double H[9] = {}, g[3] = {};
        const double feature[3] = {a, b, rho};
        bool finite = true;
        for (int32_t k = 0; k < n; ++k)
        {
            double h[3];
            ScaledPoint(views[k], feature, h);
            const double z = h[2];
            const double* M = views[k].M;
            const double* c = views[k].c;
            const double du[3] = {M[0], M[1], c[0]}, dv[3] = {M[3], M[4], c[1]}, dz[3] = {M[6], M[7], c[2]};
            const double pu = h[0] / z, pv = h[1] / z;
            // Predictions, residuals, Jacobian and Hinv all belong to the parameters before the
            // step that follows. On convergence that step is shorter than 1e-4, so they are used
            // for the final estimate without another evaluation.
            predicted[2 * k] = pu;
            predicted[2 * k + 1] = pv;
            r[2 * k] = observations[2 * k] - pu;
            r[2 * k + 1] = observations[2 * k + 1] - pv;
            for (int i = 0; i < 3; ++i)
            {
                // Quotient rule on u = h[0] / z: for the parameter a this is (M[0] - pu * M[6]) /
                // z. The third parameter uses c in place of a column of M.
                J[2 * k][i] = (du[i] - pu * dz[i]) / z;
                J[2 * k + 1][i] = (dv[i] - pv * dz[i]) / z;
            }
            finite = finite && std::isfinite(r[2 * k]) && std::isfinite(r[2 * k + 1]);
        }
        if (!finite)
            return false;
        for (int32_t row = 0; row < 2 * n; ++row)
            for (int i = 0; i < 3; ++i)
            {
                // Accumulates g = J^T r and H = J^T J. The residual is observed minus predicted,
                // which is why the step is added to the parameters.
                g[i] += J[row][i] * r[row];
                for (int j = 0; j < 3; ++j)
                    H[3 * i + j] += J[row][i] * J[row][j];
            }
        // A singular H (a single clone at the anchor's centre, parallel
        // rays) has no step: the candidate is refused.
        if (!InvertSymmetric3(H, Hinv))
            return false;
        solved = true;
        double delta[3];
        for (int i = 0; i < 3; ++i)
            delta[i] = Hinv[3 * i] * g[0] + Hinv[3 * i + 1] * g[1] + Hinv[3 * i + 2] * g[2];
        a += delta[0];
        b += delta[1];
        rho += delta[2];
        bool restarted = false;
        // An inverse depth below 0.01 means a point farther than 100 units or behind the anchor.
        // The bearing is reset along with it, because it moved in the same rejected step.
        if (rho < 0.01)
        {
            a = anchor[0];
            b = anchor[1];
            rho = restart;
            restart += 0.1;
            restarted = true;
        }
        // A step that ended in a restart has not converged, however small.
        if (!restarted && std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]) < 1e-4)
        {
            converged = true;
            break;
        }
    }
    estimate[0] = a;
    estimate[1] = b;
    estimate[2] = rho;
    if (!solved)
        return false;
    // Depth is 1 / rho, so a deviation in rho is scaled by 1 / rho^2. With Hinv[8] * sigma2 =
    // 0.0001 and rho = 0.5 the result is 0.01 / 0.25 = 0.04.
    depthStd = std::sqrt(std::max(Hinv[8], 0.0) * sigma2) / (rho * rho);

    // S = J diag(s2, s2, 1) J^T + s2 I, then r^T S^-1 r through S = G G^T.
    const int32_t m = 2 * n;
    // The buffer only grows. A larger one left by a longer track is harmless, since the m x m
    // block is packed with stride m and fully rewritten below.
    if (triangulationMatrix.count < m * m)
        triangulationMatrix.resize(m * m);
    double* S = triangulationMatrix.items;
    // Variances assumed for a, b and rho: the bearing carries the pixel noise and the inverse
    // depth a unit variance, so residuals that a depth change could explain weigh less in
    // chi-square.
    const double weights[3] = {sigma2, sigma2, 1.0};
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j)
        {
            double s = i == j ? sigma2 : 0.0;
            for (int l = 0; l < 3; ++l)
                s += J[i][l] * weights[l] * J[j][l];
            S[i * m + j] = s;
        }
    // A pivot that is not positive and finite leaves chi-square undefined:
    // the candidate is refused.
    if (!triangulationFactor.factorize(S, m, m))
        return false;
    double y[2 * FeatureTrack::kHistory];
    // With S = G G^T, solving G y = r turns r^T S^-1 r into the plain sum of squares of y, and no
    // inverse of S is needed.
    triangulationFactor.forwardSolve(r, y);
    chiSquare = 0.0;
    for (int32_t i = 0; i < m; ++i)
        chiSquare += y[i] * y[i];
    if (!std::isfinite(chiSquare) || !std::isfinite(depthStd) || !std::isfinite(rho))
        return false;
    // The bound on rho is an upper limit on depth: maxGNDepth = 50 requires rho >= 0.02. A
    // featSelectionThreshold of zero or less switches the chi-square test off.
    return converged && depthStd <= p.maxGNDepthStd && rho >= 1.0 / p.maxGNDepth &&
           !(p.featSelectionThreshold > 0.0 && chiSquare > p.featSelectionThreshold);
}

// Expects the first count entries of delayLineCandidates to be filled by
// collectDelayLineCandidates. Survivors go to the front of batchCandidates, sorted by chi-square,
// and their number is returned. The observation window is worked out again from the track, not
// taken from the record.
int32_t SensorFusionCore::triangulateCandidates(int32_t count)
{
    const SensorFusionParameters& p = *parameters;
    KitStopwatch watch;
    watch.start(true);
    const int32_t c = trackCloneCount();
    const int32_t limit = std::min<int32_t>(count, static_cast<int32_t>(delayLineCandidates.size()));
    int32_t accepted = 0;
    double observations[2 * FeatureTrack::kHistory];
    int32_t clones[FeatureTrack::kHistory + 1];
    double predicted[2 * FeatureTrack::kHistory];
    for (int32_t i = 0; i < limit && c >= 2; ++i)
    {
        const CandidateRecord& candidate = delayLineCandidates[static_cast<uint64_t>(i)];
        if (candidate.track < 0 || static_cast<uint64_t>(candidate.track) >= activeTracks.size())
            continue;
        const FeatureTrack& track = *activeTracks[static_cast<uint64_t>(candidate.track)];
        // Tracks that entered through the relaxed rule of the collection are dropped here unless
        // they are flagged ready.
        if (track.flags[kTrackReady] == 0)
            continue;
        const int32_t o = static_cast<int32_t>(track.historyCount);
        const int32_t n = std::min(c, o) - 1;
        // n leaves out the anchor, so this asks for at least delayLineSize frames: a size of 5
        // needs n >= 4.
        if (n < 1 || n < p.delayLineSize - 1)
            continue;
        const int32_t first = std::max(o - c, 0);
        // Runs to k = n inclusive, which puts the anchor's clone and observation last, as
        // triangulateGaussNewton requires.
        for (int32_t k = 0; k <= n; ++k)
        {
            clones[k] = trackCloneIndex(n - k);
            observations[2 * k] = track.positionHistory[first + k][0];
            observations[2 * k + 1] = track.positionHistory[first + k][1];
        }
        const double z = NewestCloneDepth(*this, track);
        // A depth that is zero, negative or NaN fails the comparison and falls back to the
        // configured start, so the division is never made with such a value. Both starts are
        // rounded to float precision.
        const double initial = z > 0.0 ? static_cast<double>(static_cast<float>(1.0 / z))
                                        : static_cast<double>(static_cast<float>(2.0 * p.initlizationInvDepthGN));
        double estimate[3], depthStd = 0.0, chiSquare = 0.0;
        if (!triangulateGaussNewton(n, observations, clones, estimate, depthStd, chiSquare, predicted, initial))
            continue;
        if (static_cast<uint64_t>(accepted) >= batchCandidates.size())
            break;
        CandidateRecord& record = batchCandidates[static_cast<uint64_t>(accepted++)];
        record.track = candidate.track;
        record.score = chiSquare;
        record.u = estimate[0];
        record.v = estimate[1];
        record.rho = estimate[2];
        record.depthDeviation = depthStd;
        record.earlierObservations = n;
        record.firstObservation = first;
        record.predictedValues.resize(2 * n);
        std::copy_n(predicted, 2 * n, record.predictedValues.items);
        // The clone offsets are kept so that applyBatchMeasurements can project the point again
        // after the state has moved.
        record.clones.resize(n + 1);
        std::copy_n(clones, n + 1, record.clones.items);
    }
    SortCandidates(batchCandidates.data(), accepted);
    frameStats.triangulation = watch.elapsedMilliseconds(true);
    return accepted;
}

// position counts single values, not pairs: position 0 with n = 4 writes entries 0..7. A range
// that does not fit the buffer or the history returns early and leaves the earlier contents in
// place.
void SensorFusionCore::setBatchObservations(const FeatureTrack& track, int32_t position, int32_t n, int32_t first)
{
    if (position < 0 || n < 0 || position + 2 * n > measurementValues.count || first < 0 ||
        first + n > FeatureTrack::kHistory)
        return;
    std::fill_n(measurementValues.items + position, 2 * n, 0.0);
    for (int32_t k = 0; k < n; ++k)
    {
        measurementValues[position + 2 * k] = track.positionHistory[first + k][0];
        measurementValues[position + 2 * k + 1] = track.positionHistory[first + k][1];
    }
}

// Takes candidates from the best down. Each one may first be added to the state as a feature and
// then, in delay-line mode, be applied as its own measurement update, so later candidates see a
// state already corrected by earlier ones.
void SensorFusionCore::applyBatchMeasurements(int32_t triangulated, int32_t budget)
{
    const SensorFusionParameters& p = *parameters;
    // Computed once before the loop, so all feature slots initialised here receive the camera pose
    // from before the batch updates.
    float pose[12];
    {
        double t[3];
        ComputeCameraPose(state.rotations, state.calibration, state.X.items, stateInitialised, pose, t);
        for (int i = 0; i < 3; ++i)
            pose[9 + i] = static_cast<float>(t[i]);
    }
    const int32_t free = std::max(0, p.maxAugmentedFeatures - featureCount());
    triangulated = std::min<int32_t>(triangulated, static_cast<int32_t>(batchCandidates.size()));
    int32_t batchCount = 0, addCount;
    if (p.doDelayLineUpdate)
    {
        // Updates are limited by the budget, additions also by the free slots. With 10
        // triangulated, a budget of 6 and 4 free slots, six candidates update the state and the
        // first four are also added. Without delay-line updates, four are added and none is
        // applied.
        batchCount = std::min(triangulated, budget);
        addCount = std::min(batchCount, free);
    }
    else
        addCount = std::min(triangulated, free);
    KitStopwatch watch;
    watch.start(true);
    FrameRecord* newest = frameRecords.empty() ? nullptr : frameRecords[frameRecords.size() - 1];
    StepRecord& batch = batchRecord;
    for (int32_t i = 0; i < std::max(addCount, batchCount); ++i)
    {
        const CandidateRecord& candidate = batchCandidates[static_cast<uint64_t>(i)];
        FeatureTrack& track = *activeTracks[static_cast<uint64_t>(candidate.track)];
        const double d = 1.0 / candidate.rho;
        const int32_t n = candidate.earlierObservations;
        // The history count is unsigned, so an empty history is mapped to 0 before the subtraction
        // could wrap around.
        const uint64_t newestObservation = track.historyCount > 0 ? track.historyCount - 1 : 0;
        int32_t slot = -1;
        double h = 0.0;
        if (i < addCount)
        {
            // A candidate that is also applied below enters with the square of its depth, for
            // example 16 at d = 4; one that is only added passes the deviation found by the
            // triangulation.
            h = i < batchCount ? d * d : candidate.depthDeviation;
            // True for the first addition at a given filterTime only. The time is stored before
            // addFeature runs, so it stays marked even if no slot is obtained.
            const bool newClone = filterTime != lastAugmentationTime;
            if (newClone)
                lastAugmentationTime = filterTime;
            const float point[3] = {static_cast<float>(candidate.u), static_cast<float>(candidate.v),
                                    static_cast<float>(d)};
            slot = addFeature(point, p.maxAugmentedFeatures, anchorPoseCount, newClone, filterTime,
                              p.stdPixelNoiseSqr, h);
            if (slot >= 0 && newest != nullptr)
            {
                FeatureSlot& s = featureSlots[slot];
                s.clear();
                // The anchor offset equals trackCloneIndex(0), the clone the triangulated bearing
                // and depth refer to. The depth form must follow the same threshold test as the
                // batch record below, or the two would disagree on what the third parameter means.
                s.initialise(track.measuredPixel, newest, pose, baseSize() + 6 * anchorPoseCount - 6, track.identifier,
                             d >= p.depthParamThreshold ? 1 : 0, 0, static_cast<int32_t>(track.detectorScore));
                track.flags[kTrackInState] = 1;
                if (traceLevel() > 0 && !p.doDelayLineUpdate)
                {
                    TraceLine line(trace, 1, traceLevel());
                    line.piece("BatchMeas: %lld %d %d %.5e %.5e %.5e %d ", static_cast<long long>(filterTime),
                               track.identifier, slot, candidate.u, candidate.v, candidate.rho, n);
                    for (int32_t k = 0; k < n; ++k)
                        line.piece("%.5e %.5e ", track.positionHistory[candidate.firstObservation + k][0],
                                   track.positionHistory[candidate.firstObservation + k][1]);
                    line.piece("%.5e %.5e %.5e", track.positionHistory[newestObservation][0],
                               track.positionHistory[newestObservation][1], h);
                }
            }
        }
        // Skipping the update does not undo the addition above; in the mode without delay-line
        // updates every candidate leaves the loop body here.
        if (i >= batchCount || 2 * n > measurementValues.count || batch.itemFeatures.count < 1)
            continue;
        setBatchObservations(track, 0, n, candidate.firstObservation);
        const int32_t c = anchorPoseCount;
        const int32_t base = baseSize();
        const bool inverse = d >= p.depthParamThreshold;
        batch.kind = kBatchMeasurement;
        // The third parameter depends on the depth form. With a threshold of 2, d = 4 stores the
        // inverse depth 0.25, while d = 1.5 stores log(1.5), about 0.405.
        batch.itemFeatures[0] = FeatureParameters{candidate.u, candidate.v, inverse ? candidate.rho : std::log(d)};
        batch.observationCounts[0] = n;
        batch.itemAnchorIndices[0] = base + 6 * c - 6;
        const uint32_t columns = static_cast<uint32_t>(std::max(2 * p.delayLineSize, 2 * n));
        batch.resizePredictedValues(static_cast<uint32_t>(std::max(p.maxUninitializedFeatures, 1)), columns);
        // No batch update has run yet for the first candidate, so the predictions saved by the
        // triangulation can be used as they are.
        if (i == 0)
            for (int32_t k = 0; k < 2 * n; ++k)
                batch.predictedValues.at(0, static_cast<uint32_t>(k)) = candidate.predictedValues[k];
        else
        {
            // The candidate's clones as they stand now, after the earlier
            // batch updates of this frame.
            double points[3 * FeatureTrack::kHistory];
            const double feature[3] = {candidate.u, candidate.v, candidate.rho};
            // The stored offsets address the right clones only while the base size and the clone
            // window are the same as at triangulation.
            projectFeature(n, candidate.clones.items, feature, points);
            for (int32_t k = 0; k < n; ++k)
            {
                batch.predictedValues.at(0, static_cast<uint32_t>(2 * k)) = points[3 * k] / points[3 * k + 2];
                batch.predictedValues.at(0, static_cast<uint32_t>(2 * k + 1)) = points[3 * k + 1] / points[3 * k + 2];
            }
        }
        track.flags[kTrackBatchUsed] = 1;
        batch.itemCount = 1;
        if (traceLevel() > 0)
        {
            TraceLine line(trace, 1, traceLevel());
            line.piece("BatchMeas: %lld %d %d %.5e %.5e %.5e %d ", static_cast<long long>(filterTime), track.identifier,
                       slot, candidate.u, candidate.v, candidate.rho, n);
            for (int32_t k = 0; k < 2 * n; ++k)
                line.piece("%.5e ", measurementValues[k]);
            line.piece("%.5e %.5e %.5e", track.positionHistory[newestObservation][0],
                       track.positionHistory[newestObservation][1], h);
        }
        // Feature parameters follow the pose clones, three values per slot: with c = 5 and slot 2
        // the offset is base + 30 + 6 = base + 36. A candidate without a slot still updates the
        // state and is marked by -1.
        batch.itemStateIndices[0] = slot >= 0 ? base + 6 * c + 3 * slot : -1;
        batch.itemDepthForms[0] = inverse ? 1 : 0;
        batch.poseCount = c;
        // A separate array of exactly 2 * n values, because measurementValues can be longer than
        // this candidate's observations.
        CountedArray<double> values;
        values.resize(2 * n);
        std::copy_n(measurementValues.items, 2 * n, values.items);
        applyMeasurement(values, 2 * n, batch);
    }
    frameStats.batchMeasurements = watch.elapsedMilliseconds(true);
}
}
