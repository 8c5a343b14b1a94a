// The filter's measurement update: the noise with its robust weights and
// gates, the factorised innovation covariance, the gain in square-root form
// (one triangular solve per state row), the correction with its rotation
// wrap repair, the one-triangle covariance downdate, the refresh of every
// rotation derived from the state, and the calibration freeze.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/DenseSolvers.h"
#include "Tracking/SLAMPackages/Formats/PosePairSystem.h"
#include "Tracking/SensorFusion/ObservationChain.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr int32_t kUpdateStride = FilterState::kStride;
// The chi-square gates of batch groups by observation count (2k degrees of
// freedom, the 97th percentiles); a larger group takes the last.
constexpr double kBatchGates[20] = {7.01,  10.71, 13.97, 17.01, 19.92, 22.74, 25.49, 28.19, 30.84, 33.46,
                                    36.05, 38.61, 41.15, 43.66, 46.16, 48.64, 51.11, 53.56, 56.0,  58.13};
// The calibration entries the freeze takes out of the state.
constexpr int32_t kCalibrationFirst = kFixedCalibrationBase;
constexpr int32_t kCalibrationCount = kEstimatedCalibrationBase - kFixedCalibrationBase;

bool Finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The rows, and the columns of the row-indexed matrices, in `keep` moved
// to the front: y, P H^T (columns), H P H^T and R (both).
void KeepRows(FilterState& state, const int32_t* keep, int32_t count, int32_t N)
{
    // Works in place, which is right only if `keep` ascends: then keep[i] >= i and no source has
    // been overwritten when it is read. With keep = {2, 3}, y[0] takes y[2] and y[1] takes y[3].
    double* y = state.innovation.items;
    for (int32_t i = 0; i < count; ++i)
        y[i] = y[keep[i]];
    double* C = state.crossCovariance();
    for (int32_t k = 0; k < N; ++k)
        for (int32_t i = 0; i < count; ++i)
            C[k * kUpdateStride + i] = C[k * kUpdateStride + keep[i]];
    for (double* matrix : {state.projectedCovariance(), state.measurementNoise()})
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = 0; j < count; ++j)
                matrix[i * kUpdateStride + j] = matrix[keep[i] * kUpdateStride + keep[j]];
}
}

// ---- the factorisation and the downdate

bool LdlDecomposition::factorize(const double* matrix, int32_t n, int32_t stride)
{
    // The buffers are reallocated only when the order changes, so repeated updates of one size
    // reuse them.
    if (n != size || factor.count != n * n)
    {
        factor.resize(n * n);
        cholesky.resize(n * n);
        work.resize(n);
    }
    rows = columns = size = n;
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(factor.items + i * n, matrix + i * stride, static_cast<size_t>(n) * sizeof(double));
    double* F = factor.items;
    double* G = cholesky.items;
    double* q = work.items;
    // Builds L below the diagonal and D on it, in place, and alongside it G = L sqrt(D), the lower
    // root that forwardSolve uses. Only the lower triangle of the input counts. For {{4, 2}, {2,
    // 3}}: d = 4, L10 = 0.5, then d = 3 - 0.5 * 2 = 2, giving G = {{2, 0}, {1, 1.414}}. When it
    // returns false the factor is incomplete and must not be solved with.
    for (int32_t i = 0; i < n; ++i)
    {
        const double* Li = F + i * n;
        double d = Li[i];
        for (int32_t j = 0; j < i; ++j)
        {
            q[j] = Li[j] * F[j * n + j];
            d -= Li[j] * q[j];
        }
        // Not only an exact zero: a negative pivot's root would fill the
        // gain with NaN.
        if (!(d > 0.0) || !std::isfinite(d))
            return false;
        F[i * n + i] = d;
        const double root = std::sqrt(d);
        G[i * n + i] = root;
        for (int32_t j = i + 1; j < n; ++j)
        {
            // q still holds row i of L times D, so each row below needs just one product per
            // earlier column.
            double* Lj = F + j * n;
            double v = Lj[i];
            for (int32_t k = 0; k < i; ++k)
                v -= Lj[k] * q[k];
            Lj[i] = v / d;
            G[j * n + i] = Lj[i] * root;
            G[i * n + j] = 0.0;
        }
    }
    return true;
}

// Solves G x = b from the top down. x may be the same array as b, as the update does with the
// innovation: b[i] is read before x[i] is written, and later rows need only the solved part. A
// successful factorize guarantees the divisors are positive.
void LdlDecomposition::forwardSolve(const double* b, double* x) const
{
    const double* G = cholesky.items;
    for (int32_t i = 0; i < size; ++i)
    {
        const double* row = G + i * size;
        double v = b[i];
        for (int32_t j = 0; j < i; ++j)
            v -= row[j] * x[j];
        x[i] = v / row[i];
    }
}

// Subtracts M M^T from the upper triangle of P, where M is n by m. Entries below the diagonal are
// not kept up, so the caller has to mirror them. The work goes in 24 by 24 tiles made of 8 by 8
// kernels; with n = 50 the tiles start at 0, 24 and 48 and the last one has two real rows.
void SymmetricDowndate(double* P, const double* M, int32_t n, int32_t m)
{
    constexpr int32_t T = 24;
    constexpr int32_t K = 8;
    // Panels k-major and padded with zeros to whole kernels: a[k][i] =
    // M(i0 + i, k0 + k).
    alignas(64) double a[T * T];
    alignas(64) double b[T * T];
    alignas(64) double tile[T * T];
    for (int32_t i0 = 0; i0 < n; i0 += T)
    {
        const int32_t ni = std::min(T, n - i0);
        for (int32_t j0 = i0; j0 < n; j0 += T)
        {
            const int32_t nj = std::min(T, n - j0);
            const bool diagonal = i0 == j0;
            // The tile sums the contributions of every panel of M before P is touched once, at the
            // end.
            std::memset(tile, 0, sizeof tile);
            for (int32_t k0 = 0; k0 < m; k0 += T)
            {
                const int32_t nk = std::min(T, m - k0);
                std::memset(a, 0, sizeof a);
                std::memset(b, 0, sizeof b);
                for (int32_t i = 0; i < ni; ++i)
                    for (int32_t k = 0; k < nk; ++k)
                        a[k * T + i] = M[(i0 + i) * kUpdateStride + k0 + k];
                for (int32_t j = 0; j < nj; ++j)
                    for (int32_t k = 0; k < nk; ++k)
                        b[k * T + j] = M[(j0 + j) * kUpdateStride + k0 + k];
                for (int32_t ii = 0; ii < ni; ii += K)
                    for (int32_t jj = 0; jj < nj; jj += K)
                    {
                        // A kernel wholly below the diagonal is not wanted.
                        if (diagonal && jj + K <= ii)
                            continue;
                        double acc[K][K] = {};
                        for (int32_t k = 0; k < nk; ++k)
                        {
                            const double* ak = a + k * T + ii;
                            const double* bk = b + k * T + jj;
                            for (int32_t r = 0; r < K; ++r)
                                for (int32_t c = 0; c < K; ++c)
                                    acc[r][c] += ak[r] * bk[c];
                        }
                        for (int32_t r = 0; r < K; ++r)
                            for (int32_t c = 0; c < K; ++c)
                                tile[(ii + r) * T + jj + c] += acc[r][c];
                    }
            }
            // The limits ni and nj cut off the zero padding, and on a diagonal tile the columns
            // start at r.
            for (int32_t r = 0; r < ni; ++r)
                for (int32_t c = diagonal ? r : 0; c < nj; ++c)
                    P[(i0 + r) * kUpdateStride + j0 + c] -= tile[r * T + c];
        }
    }
}

// ---- the update

void SensorFusionCore::applyMeasurement(const CountedArray<double>& values, int32_t rowCount, const StepRecord& record)
{
    // The rows, with the pseudo rows, must fit the 300-stride matrices.
    if (values.count < 1 || values.count > kMaxStateSize - 4)
        return;
    // The lists in the state's own copy are shortened below; the caller's record keeps all its
    // observations.
    state.step.assign(record);
    StepRecord& step = state.step;
    double* rows = state.vector0;  // the propagation's; free between steps
    const double* x = state.X.items;
    const RotationCache& cache = state.rotations;
    const int32_t base = baseSize();
    // An observation the model cannot take: behind or at the camera, a
    // depth parameter with no depth, or anything not finite.
    auto usable = [&](const ChainPose& observer, int32_t anchor, const double feature[3], bool inverseDepth,
                      const double* measured) {
        if (!Finite3(feature) || (inverseDepth && !(feature[2] > 0.0)) || !std::isfinite(measured[0]) ||
            !std::isfinite(measured[1]))
            return false;
        ChainPose anchorPose{};
        // A positive anchor is the state index of a stored pose, so anchor = base + 12 is pose 2.
        // Its position is read from the state and its rotation from the cache, which must
        // therefore match the current state.
        if (anchor >= 1)
        {
            const uint64_t k = static_cast<uint64_t>((anchor - base) / 6);
            anchorPose = ChainPose{cache.poseRotations[k].m, x + anchor, nullptr, nullptr};
        }
        FeatureChain chain;
        ChainFeature(observer, anchor >= 1 ? &anchorPose : nullptr, cache, state.calibration, feature, inverseDepth,
                     chain);
        return Finite3(chain.c) && chain.c[2] > kLeastObservationDepth;
    };
    int32_t kept = 0;
    if (step.kind == kCameraFeatures)
    {
        const ChainPose body{cache.Rsb.m, x + 9, nullptr, nullptr};
        const int32_t first = base + 6 * step.poseCount;
        // A list and a value array of different lengths are both cut to the pairs they share.
        const int32_t n = std::min(step.measuredFeatures.count, values.count / 2);
        int32_t slots[kMaxStateSize / 2];
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t slot = step.measuredFeatures[i];
            if (!usable(body, step.anchorIndices[slot], x + first + 3 * slot, step.depthForms[slot] == 1,
                        values.items + 2 * i))
                continue;
            slots[kept] = slot;
            rows[2 * kept] = values.items[2 * i];
            rows[2 * kept + 1] = values.items[2 * i + 1];
            ++kept;
        }
        // Pair k of the rows must belong to measuredFeatures[k], because the linearisation and the
        // robust weights go by that position. The list is therefore compacted together with the
        // values.
        if (kept != step.measuredFeatures.count)
        {
            step.measuredFeatures.resize(kept);
            std::copy_n(slots, kept, step.measuredFeatures.items);
        }
        kept *= 2;
    }
    else if (step.kind == kBatchMeasurement)
    {
        int32_t items = 0, offset = 0;
        for (int32_t i = 0; i < step.itemCount; ++i)
        {
            const int32_t n = step.observationCounts[i];
            const FeatureParameters& item = step.itemFeatures[i];
            const double feature[3] = {item.u, item.v, item.q};
            const int32_t anchor = step.itemAnchorIndices[i];
            // An item whose values would run past the end of the array is dropped before any of
            // them is read.
            bool good = offset + 2 * n <= values.count;
            for (int32_t j = 0; j < n && good; ++j)
            {
                // The observers are the n poses directly before the anchor, oldest first: with
                // anchor = base + 18 and n = 3 they are the poses at base, base + 6 and base + 12.
                const int32_t observer = anchor - 6 * (n - j);
                const uint64_t k = static_cast<uint64_t>((observer - base) / 6);
                const ChainPose pose{cache.poseRotations[k].m, x + observer, nullptr, nullptr};
                good = usable(pose, anchor, feature, step.itemDepthForms[i] == 1, values.items + offset + 2 * j) &&
                       std::isfinite(step.predictedValues.at(static_cast<uint32_t>(i), 2 * j)) &&
                       std::isfinite(step.predictedValues.at(static_cast<uint32_t>(i), 2 * j + 1));
            }
            if (good)
            {
                std::memcpy(rows + kept, values.items + offset, static_cast<size_t>(2 * n) * sizeof(double));
                kept += 2 * n;
                // Surviving items move down over dropped ones. items never exceeds i, so nothing
                // still to be read is overwritten.
                if (items != i)
                {
                    step.itemFeatures[items] = step.itemFeatures[i];
                    step.observationCounts[items] = n;
                    step.itemAnchorIndices[items] = anchor;
                    step.itemStateIndices[items] = step.itemStateIndices[i];
                    step.itemDepthForms[items] = step.itemDepthForms[i];
                    for (uint32_t c = 0; c < static_cast<uint32_t>(2 * n); ++c)
                        step.predictedValues.at(static_cast<uint32_t>(items), c) =
                            step.predictedValues.at(static_cast<uint32_t>(i), c);
                }
                ++items;
            }
            // Advances for dropped items too, since their values still take up space in the input.
            offset += 2 * n;
        }
        step.itemCount = items;
    }
    else
    {
        // Other kinds have no point to project, so their rows pass through unscreened.
        kept = values.count;
        std::memcpy(rows, values.items, static_cast<size_t>(kept) * sizeof(double));
    }
    if (kept < 1)
        return;
    CountedArray<double>& accepted = state.acceptedValues;
    accepted.resize(kept);
    std::memcpy(accepted.items, rows, static_cast<size_t>(kept) * sizeof(double));
    // If the caller counted every value as a row, the count shrinks with the dropped observations;
    // a smaller count of its own is only capped.
    kalmanUpdate(accepted, rowCount == values.count ? kept : std::min(rowCount, kept));
}

// With S = G G^T, no gain matrix is formed: M = P H^T G^-T gives the correction as M (G^-1 y) and
// the downdate as M M^T. For a scalar with P = 4, H = 1, R = 5 and y = 6: G = 3, M = 4/3, the
// correction is 4/3 * 2 = 2.67 and P becomes 4 - 16/9 = 2.22. Mean and covariance are not touched
// before the factorisation has succeeded.
void SensorFusionCore::kalmanUpdate(const CountedArray<double>& values, int32_t rowCount)
{
    const SensorFusionParameters& p = *parameters;
    const StepRecord& record = state.step;
    const int32_t N = state.N;
    const int32_t m0 = values.count;
    // Zero-velocity rows join camera updates only, and only until their counter reaches the
    // configured number.
    const bool zeroVelocity = record.kind == kCameraFeatures && p.useZeroVelocityUpdates &&
                              state.zeroVelocityUpdates < p.numZeroVelUpdate;
    const bool gravityRow = record.kind == kCameraFeatures && p.useGravityUpdate;
    // What a refused update gives back.
    const int32_t zeroVelocityUpdates = state.zeroVelocityUpdates;
    const int32_t counts[2] = {state.updateCounts[0], state.updateCounts[1]};
    // Kept because the weights and counters can change well before the factorisation is known to
    // succeed. The mean and covariance need no copy, as each refusal comes before they are
    // changed.
    double weights[kMaxFeatureSlots];
    std::memcpy(weights, state.robustWeights, sizeof weights);
    auto refuse = [&]() {
        state.zeroVelocityUpdates = zeroVelocityUpdates;
        state.updateCounts[0] = counts[0];
        state.updateCounts[1] = counts[1];
        std::memcpy(state.robustWeights, weights, sizeof weights);
    };

    CountedArray<double>& copy = state.temporary;
    copy.resize(N);
    std::memcpy(copy.items, state.X.items, static_cast<size_t>(N) * sizeof(double));
    predictMeasurement(copy, record);
    // Refilled so that the linearisation starts from the current mean whatever the prediction left
    // in the scratch.
    std::memcpy(copy.items, state.X.items, static_cast<size_t>(N) * sizeof(double));
    int32_t m = linearizeMeasurement(copy, record, values);
    if (m < 1)
    {
        refuse();
        return;
    }
    // Cleared over all m rows, including the pseudo rows, because the noise builder covers only
    // the first rowCount.
    double* R = state.measurementNoise();
    for (int32_t i = 0; i < m; ++i)
        std::memset(R + i * kUpdateStride, 0, static_cast<size_t>(m) * sizeof(double));
    if (buildMeasurementNoise(state.innovation, rowCount, record, static_cast<double>(p.robustThreshold),
                              p.innovationNoiseScale) > 0)
    {
        // The refused groups' rows leave the update.
        int32_t keep[kMaxStateSize];
        // The indices are collected in ascending order, which KeepRows depends on. If every group
        // was refused, nothing remains to update with.
        int32_t count = 0, offset = 0;
        for (int32_t i = 0; i < record.itemCount; ++i)
        {
            const int32_t n = 2 * record.observationCounts[i];
            if (state.refusedItems[i] == 0)
                for (int32_t r = 0; r < n; ++r)
                    keep[count++] = offset + r;
            offset += n;
        }
        KeepRows(state, keep, count, N);
        m = count;
        if (m < 1)
        {
            refuse();
            return;
        }
    }
    int32_t rows = m;
    if (zeroVelocity)
    {
        ++state.zeroVelocityUpdates;
        // The three zero-velocity rows follow the image pairs and the gravity row is the last of
        // all: with m0 = 14 and both in use, they are rows 14 to 16 and row 17.
        const int32_t r0 = 2 * (m0 / 2);
        for (int32_t j = 0; j < 3; ++j)
            R[(r0 + j) * kUpdateStride + r0 + j] = p.zeroVelocityNoiseSqr;
    }
    if (gravityRow)
        R[(rows - 1) * kUpdateStride + rows - 1] = p.gravityNoiseSqr;

    // S = H P H^T + R, the lower triangle from the upper.
    double* S = state.innovationCovariance();
    const double* A = state.projectedCovariance();
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = i; j < m; ++j)
            S[i * kUpdateStride + j] = S[j * kUpdateStride + i] = A[i * kUpdateStride + j] + R[i * kUpdateStride + j];
    LdlDecomposition& ldl = state.factorisation;
    if (!ldl.factorize(S, m, kUpdateStride))
    {
        refuse();
        return;
    }
    double* y = state.innovation.items;
    // The innovation is whitened in place, so from here y holds G^-1 y and no longer the residual.
    ldl.forwardSolve(y, y);
    double* M = state.gainFactor();
    const double* C = state.crossCovariance();
    // Row i of M is the solution for row i of P H^T, which is why one triangular solve per state
    // entry is enough.
    for (int32_t i = 0; i < N; ++i)
        ldl.forwardSolve(C + i * kUpdateStride, M + i * kUpdateStride);
    for (int32_t i = 0; i < N; ++i)
    {
        const double* row = M + i * kUpdateStride;
        double sum = 0.0;
        for (int32_t j = 0; j < m; ++j)
            sum += row[j] * y[j];
        state.correction[i] = sum;
    }
    applyStateCorrection(N);
    double* P = state.P;
    SymmetricDowndate(P, M, N, m);
    // The downdate maintained only the upper triangle; the lower one is copied from it so that P
    // can be read from either side again.
    for (int32_t i = 1; i < N; ++i)
        for (int32_t j = 0; j < i; ++j)
            P[i * kUpdateStride + j] = P[j * kUpdateStride + i];

    const bool calibrated = !p.fixedCalibration && !state.calibrationFrozen && baseSize() == kEstimatedCalibrationBase;
    if (calibrated)
    {
        // The calibration is refreshed from the corrected state before the freeze may remove its
        // entries, after which the state no longer holds them.
        refreshCalibrationBlock();
        computeCameraBodyPoses();
        if (p.fixEstimatedCalibration)
            freezeConvergedCalibration();
    }
    // Comes after a possible freeze, because the pose entries are found from the base size and the
    // freeze moves them.
    refreshStateRotations(record.poseCount);

    // Nothing that is not a number may be published: the divergence check
    // resets.
    bool sound = true;
    const double* x = state.X.items;
    for (int32_t i = 0; i < state.N && sound; ++i)
    {
        const double v = P[i * (kUpdateStride + 1)];
        // Flags the filter without rolling anything back, unlike a refused update. N is read
        // afresh because the freeze may have reduced it.
        sound = std::isfinite(x[i]) && std::isfinite(v) && v >= 0.0;
    }
    if (!sound)
        divergence = true;
}

// Fills the noise block for the first rowCount rows and returns how many batch groups could not be
// solved. Camera points and batch groups that fit badly are kept with larger noise, so an outlier
// loses influence gradually. It reads H P H^T and the innovation, so the linearisation has to come
// first.
int32_t SensorFusionCore::buildMeasurementNoise(const CountedArray<double>& innovation, int32_t rowCount,
                                                const StepRecord& record, double threshold, double scale)
{
    const SensorFusionParameters& p = *parameters;
    const double sigma2 = p.stdPixelNoiseSqr;
    const int32_t L = rowCount;
    double* R = state.measurementNoise();
    if (record.kind != kCameraFeatures && record.kind != kExternalPose && record.kind != kBatchMeasurement)
        return 0;
    for (int32_t i = 0; i < L; ++i)
        std::memset(R + i * kUpdateStride, 0, static_cast<size_t>(L) * sizeof(double));
    const double* y = innovation.items;
    const double* A = state.projectedCovariance();
    if (record.kind == kExternalPose)
    {
        // Rows 0..2 are position and 3..5 rotation, each with its own variance.
        for (int32_t i = 0; i < 6 && i < L; ++i)
            R[i * kUpdateStride + i] = i < 3 ? p.externalPosePositionVariance : p.externalPoseRotationVariance;
        return 0;
    }
    for (int32_t i = 0; i < L; ++i)
        R[i * kUpdateStride + i] = sigma2;
    if (record.kind == kCameraFeatures)
    {
        if (L < 2)
            return 0;
        const int32_t n = L / 2;
        double d[kMaxStateSize / 2], sorted[kMaxStateSize / 2];
        // d is the squared distance of each image pair under its own 2 x 2 innovation covariance,
        // so a residual counts as large only against what the state's uncertainty allows.
        for (int32_t k = 0; k < n; ++k)
        {
            const int32_t r = 2 * k;
            const double a = A[r * kUpdateStride + r] + sigma2, b = A[r * kUpdateStride + r + 1];
            const double c = A[(r + 1) * kUpdateStride + r], e = A[(r + 1) * kUpdateStride + r + 1] + sigma2;
            const double det = a * e - b * c;
            const double y0 = y[r], y1 = y[r + 1];
            // y^T [[a, b], [c, e]]^-1 y.
            d[k] = (y0 * (e * y0 - b * y1) + y1 * (-c * y0 + a * y1)) / det;
            sorted[k] = d[k];
        }
        std::sort(sorted, sorted + n);
        // For an even count this is the upper of the two middle values: sorted[2] of four.
        const double median = sorted[n / 2];
        // When even the typical point fits badly, the whole frame is rescaled so that single
        // points are judged against the rest. The distances are divided by the full factor, but
        // the noise grows by at most 2: a median of 20 divides by 4 and doubles the noise.
        double s = median > 5.0 ? median / 5.0 : 1.0;
        for (int32_t k = 0; k < n; ++k)
            d[k] /= s;
        s = std::min(s, 2.0);
        for (int32_t k = 0; k < n; ++k)
        {
            // With threshold 6, scale 1 and a median of 10, s is 2. A distance of 30 becomes 15, w
            // = 1 + 9 / 6 = 2.5, and the pair's variance is 2 * 2.5^2 = 12.5 times sigma2.
            const double w = d[k] > threshold ? 1.0 + (d[k] - threshold) * scale / threshold : 1.0;
            const int32_t r = 2 * k;
            R[r * kUpdateStride + r] = R[(r + 1) * kUpdateStride + r + 1] = s * w * w * sigma2;
            // The weight is stored under the feature's slot and not its position in this
            // measurement, which can differ from frame to frame.
            const int32_t slot = record.measuredFeatures[k];
            if (slot >= 0 && slot < kMaxFeatureSlots)
                state.robustWeights[slot] = w;
        }
        return 0;
    }

    // Batch groups, gated by their own innovation's distance.
    double* A_ = state.projectedCovariance();
    double* group = state.groupScratch();
    const double* J = state.detachedFeatures();
    state.refusedItems.resize(record.itemCount);
    int32_t refused = 0, offset = 0;
    for (int32_t item = 0; item < record.itemCount; ++item)
    {
        const int32_t n = record.observationCounts[item];
        const int32_t rows = 2 * n;
        const int32_t r = offset;
        offset += rows;
        state.refusedItems[item] = 0;
        // The item's feature is not part of the state, so its own uncertainty is added as noise: J
        // diag(sigma2, sigma2, 1) J^T. This correlates all rows of the group, which is why a group
        // is weighted and refused as a whole.
        if (record.itemStateIndices[item] <= 0)
            for (int32_t i = 0; i < rows; ++i)
                for (int32_t j = 0; j < rows; ++j)
                {
                    const double* a = J + (r + i) * kUpdateStride;
                    const double* b = J + (r + j) * kUpdateStride;
                    R[(r + i) * kUpdateStride + r + j] += a[0] * sigma2 * b[0] + a[1] * sigma2 * b[1] + a[2] * b[2];
                }
        // The lower half is filled from the upper so that the block handed to the factorisation is
        // symmetric.
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < i; ++j)
                A_[(r + i) * kUpdateStride + r + j] = A_[(r + j) * kUpdateStride + r + i];
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < rows; ++j)
                group[i * kUpdateStride + j] = A_[(r + i) * kUpdateStride + r + j] + R[(r + i) * kUpdateStride + r + j];
        DynamicMatrix block;
        block.assignFromStrided(group, static_cast<uint32_t>(rows), static_cast<uint32_t>(rows), kUpdateStride);
        LDLFactor factor;
        KitVector<double> rhs, solution;
        bool solved = factor.factorise(block, static_cast<uint32_t>(rows), 0.0) && rhs.resize(static_cast<uint64_t>(rows));
        if (solved)
        {
            for (int32_t i = 0; i < rows; ++i)
                rhs[static_cast<uint64_t>(i)] = y[r + i];
            solved = factor.solve(rhs, solution);
        }
        // A group whose covariance cannot be factorised has no distance to judge by. It is marked
        // here, and the caller removes its rows.
        if (!solved)
        {
            state.refusedItems[item] = 1;
            ++refused;
            continue;
        }
        double distance = 0.0;
        for (int32_t i = 0; i < rows; ++i)
            distance += y[r + i] * solution[static_cast<uint64_t>(i)];
        // One observation is gated at 7.01; 25 observations use the entry for 20, 58.13.
        const double gate = kBatchGates[std::clamp(n, 1, 20) - 1];
        if (distance > gate)
        {
            // A group beyond its gate stays in with more noise: for one observation at distance
            // 14.02 and scale 1, f = 2 and its noise is multiplied by 4. The off-diagonal entries
            // are scaled too, which preserves the correlations.
            const double f = 1.0 + (distance - gate) * scale / gate;
            for (int32_t i = 0; i < rows; ++i)
                for (int32_t j = 0; j < rows; ++j)
                    R[(r + i) * kUpdateStride + r + j] *= f * f;
        }
    }
    return refused;
}

void SensorFusionCore::applyStateCorrection(int32_t n)
{
    double* x = state.X.items;
    for (int32_t i = 0; i < n; ++i)
        x[i] += state.correction[i];
    // A rotation vector past the half turn names the same rotation as its
    // principal one; the vector is brought back (the rotation unchanged).
    const Matrix33d rotation = RotationFromVector(x + 3, nullptr, nullptr);
    const Vector3d principal = RotationToVector(rotation.m, nullptr);
    const double e[3] = {x[3] - principal.v[0], x[4] - principal.v[1], x[5] - principal.v[2]};
    // Passing the half turn makes the two vectors differ by a full 360 degrees, while inside the
    // range they agree up to rounding; 350 separates the cases. A length of 3.2 comes back as 3.08
    // in the opposite direction.
    if (std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]) * 180.0 / 3.141592653589793 > 350.0)
        Copy3(x + 3, principal.v);
}

// Drops the calibration from the state once all of it has settled. Removing rows and columns
// leaves the covariance of the remaining entries as it was, so nothing has to be recomputed, but
// every stored index beyond the removed range must shift.
void SensorFusionCore::freezeConvergedCalibration()
{
    const SensorFusionParameters& p = *parameters;
    const double* P = state.P;
    // Both ends are included, and the thresholds are compared with variances from the diagonal.
    // The negated test makes a NaN count as not converged.
    auto below = [P](int32_t first, int32_t last, double threshold) {
        for (int32_t i = first; i <= last; ++i)
            if (!(P[i * (kUpdateStride + 1)] < threshold))
                return false;
        return true;
    };
    if (!below(19, 30, p.std0knThreshold) || !below(31, 36, p.std0omBgBcThreshold) ||
        !below(37, 39, p.std0tbcThreshold))
        return;
    state.calibrationFrozen = 1;
    // Changes the shared parameters and not just the state, so the smaller size outlasts this
    // update.
    parameters->coreStateSize -= kCalibrationCount;
    const int32_t N = state.N;
    const int32_t n = N - kCalibrationCount;
    // Maps a new index to the old one: entries before the calibration stay, those after it come
    // from kCalibrationCount further on.
    auto from = [](int32_t i) { return i < kCalibrationFirst ? i : i + kCalibrationCount; };
    double* x = state.X.items;
    double* Pw = state.P;
    for (int32_t i = kCalibrationFirst; i < n; ++i)
        x[i] = x[i + kCalibrationCount];
    // Ascending, every entry comes from at or after where it goes.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            Pw[i * kUpdateStride + j] = Pw[from(i) * kUpdateStride + from(j)];
    state.N = n;
    // The positions other records hold move with the state.
    for (FeatureSlot& slot : featureSlots)
        if (slot.anchorIndex >= kEstimatedCalibrationBase)
            slot.anchorIndex -= kCalibrationCount;
    if (externalReference && externalPose.fields[0] >= kEstimatedCalibrationBase)
        keepExternalReferenceIndex(externalPose.fields[0] - kCalibrationCount);
}
}
