// The feature observation model with its sparse Jacobian rows, and the
// linearisation of camera-feature and batch records: P H^T and H P H^T
// formed block by block over the few columns each row touches.
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/DenseSolvers.h"
#include "Tracking/SensorFusion/ObservationChain.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SmallMatrix.h"

namespace VRIX::SensorFusion
{
using namespace blocks;

namespace
{
// Rows of P, H, C and A all lie this many doubles apart whatever N or m currently is, so element
// (r, c) is found at r * kModelStride + c.
constexpr int32_t kModelStride = FilterState::kStride;

// The columns of one row pair's Jacobian: up to seven blocks of three and
// the time offset.
struct RowColumns
{
    // Seven blocks of three plus the time offset give 7 * 3 + 1 = 22, the size of the array. The
    // full case is an anchored feature with estimated calibration: two observer, two calibration,
    // two anchor and one feature block. Nothing checks the bound, so a further block needs a
    // larger array here and larger h0 and h1 in CrossCovariance.
    int32_t column[22];
    int32_t count = 0;

    void block(int32_t first)
    {
        for (int32_t i = 0; i < 3; ++i)
            column[count++] = first + i;
    }
};

// The two rows J_pi B of a 3 x 3 block into H at (row, column).
void WriteRows(double* H, int32_t row, int32_t column, const double* B, const double* c)
{
    // Chain rule through the projection (x / z, y / z), whose derivative rows are (1/z, 0, -x/z²)
    // and (0, 1/z, -y/z²). With c = (1, 2, 4), iz is 0.25, gx is -0.0625 and gy is -0.125. The
    // depth c[2] must not be zero. The entries are assigned, not added, so two blocks written to
    // the same columns would lose the first.
    const double iz = 1.0 / c[2];
    const double gx = -c[0] * iz * iz, gy = -c[1] * iz * iz;
    for (int32_t k = 0; k < 3; ++k)
    {
        H[row * kModelStride + column + k] = iz * B[k] + gx * B[6 + k];
        H[(row + 1) * kModelStride + column + k] = iz * B[3 + k] + gy * B[6 + k];
    }
}

// Row 2 of R^T v, the camera depth's gradient row of a body block: axis^T B.
void AxisRow(const double* axis, const double* B, double out[3])
{
    // The axis passed in is the third column of Rbc, so the product is the third row of Rbc^T B:
    // how the camera depth changes with each of the block's three state entries.
    for (int32_t k = 0; k < 3; ++k)
        out[k] = axis[0] * B[k] + axis[1] * B[3 + k] + axis[2] * B[6 + k];
}

// Columns r, r + 1 of P H^T over the row pair's columns (P full).
void CrossCovariance(const double* P, const double* H, double* C, int32_t N, int32_t r, const RowColumns& cols)
{
    // The two rows are packed first, so each row of P costs at most 22 products per measurement
    // row instead of N. Entries of H outside the listed columns are not read, so old values there
    // do no harm, but a column that was written and not listed would be dropped silently.
    double h0[22], h1[22];
    for (int32_t e = 0; e < cols.count; ++e)
    {
        h0[e] = H[r * kModelStride + cols.column[e]];
        h1[e] = H[(r + 1) * kModelStride + cols.column[e]];
    }
    for (int32_t k = 0; k < N; ++k)
    {
        // A whole row of P is read on both sides of the diagonal, which is why the callers run
        // MirrorUpper first.
        const double* row = P + k * kModelStride;
        double s0 = 0.0, s1 = 0.0;
        for (int32_t e = 0; e < cols.count; ++e)
        {
            const double p = row[cols.column[e]];
            s0 += p * h0[e];
            s1 += p * h1[e];
        }
        C[k * kModelStride + r] = s0;
        C[k * kModelStride + r + 1] = s1;
    }
}

// Rows r, r + 1 of H P H^T over the row pair's columns, all m columns.
void ProjectedRows(const double* H, const double* C, double* A, int32_t m, int32_t r, const RowColumns& cols)
{
    // Since C is P H^T, multiplying by the sparse rows of H gives H P H^T. The rows of C are read
    // over all m columns, so each measurement's column of C has to be finished before the first
    // call; that is why the callers do this in a second pass.
    for (int32_t e = 0; e < 2; ++e)
    {
        double* out = A + (r + e) * kModelStride;
        std::memset(out, 0, static_cast<size_t>(m) * sizeof(double));
        for (int32_t k = 0; k < cols.count; ++k)
        {
            const int32_t c = cols.column[k];
            const double h = H[(r + e) * kModelStride + c];
            const double* from = C + c * kModelStride;
            for (int32_t l = 0; l < m; ++l)
                out[l] += h * from[l];
        }
    }
}

// The upper triangle of P onto its lower one over N.
void MirrorUpper(double* P, int32_t N)
{
    // Only the entries below the diagonal are overwritten; the upper triangle is the source and
    // stays as it is.
    for (int32_t i = 1; i < N; ++i)
        for (int32_t j = 0; j < i; ++j)
            P[i * kModelStride + j] = P[j * kModelStride + i];
}
}

// Carries the point through the frames in order: anchor camera, anchor body, world, observer body,
// observer camera. The intermediate points and R_O^T R_A stay in the output because
// DifferentiateChain builds its derivatives from them and does not recompute the chain.
void ChainFeature(const ChainPose& observer, const ChainPose* anchor, const RotationCache& cache,
                  const CalibrationBlock& calibration, const double feature[3], bool inverseDepth, FeatureChain& out)
{
    const double q = feature[2];
    // The third feature entry is either inverse depth or the logarithm of depth. For q = 0.5 the
    // inverse form gives s = 2 and ds = -4; for q = 0 the logarithmic form gives s = 1 and ds = 1.
    // The inverse form needs a non-zero q, while the exponential yields a positive depth for
    // either sign.
    out.s = inverseDepth ? 1.0 / q : std::exp(q);
    out.ds = inverseDepth ? -out.s * out.s : out.s;
    out.pf[0] = out.s * feature[0];
    out.pf[1] = out.s * feature[1];
    out.pf[2] = out.s;
    const double* Rbc = cache.Rbc.m;
    Apply(Rbc, out.pf, out.pa);
    for (int32_t i = 0; i < 3; ++i)
        out.pa[i] += calibration.tbc[i];
    const double* RA = anchor != nullptr ? anchor->R : kIdentity3;
    const double* tA = anchor != nullptr ? anchor->t : kZero3;
    Apply(RA, out.pa, out.w);
    for (int32_t i = 0; i < 3; ++i)
        out.w[i] += tA[i];
    // p_o = R_O^T (t_A - t_O) + (R_O^T R_A) p_a.
    MulTransposed(observer.R, RA, out.RoTRa);
    // This gives the same point as R_O^T (w - t_O), but from the difference of the two positions
    // and the relative rotation, which is needed for the derivatives anyway.
    const double offset[3] = {tA[0] - observer.t[0], tA[1] - observer.t[1], tA[2] - observer.t[2]};
    double moved[3], turned[3];
    ApplyTransposed(observer.R, offset, moved);
    Apply(out.RoTRa, out.pa, turned);
    double relative[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        out.po[i] = moved[i] + turned[i];
        relative[i] = out.po[i] - calibration.tbc[i];
    }
    ApplyTransposed(Rbc, relative, out.c);
}

// Works out each block first for the observer-body point, then turns it into the camera with
// Rbc^T. The body blocks are kept because the depth variance needs them. The chain must come from
// ChainFeature with the same poses, cache and feature.
void DifferentiateChain(const ChainPose& observer, const ChainPose* anchor, const RotationCache& cache,
                        const double feature[3], const FeatureChain& chain, bool withCalibration,
                        ChainDerivatives& out)
{
    const double* Rbc = cache.Rbc.m;
    const double* RO = observer.R;
    // Since p_o = R_O^T (w - t_O), the rotation derivative acts on the world offset from the
    // observer, not on p_o itself.
    const double fromObserver[3] = {chain.w[0] - observer.t[0], chain.w[1] - observer.t[1],
                                    chain.w[2] - observer.t[2]};
    double column[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        TransposedDerivativeTimes(observer.transposedJacobian, i, fromObserver, column);
        SetColumn(out.observerRotationBody, i, column);
    }
    // This is -R_O^T, the transpose taken by index: k = 1 is row 0, column 1 and reads RO[3],
    // which is row 1, column 0.
    for (int32_t k = 0; k < 9; ++k)
        out.observerPositionBody[k] = -RO[3 * (k % 3) + k / 3];
    // A point fixed in the world does not depend on any anchor rotation, so its block is zeroed
    // and not left uninitialised, because it is still multiplied by Rbc^T below.
    if (anchor != nullptr)
        for (int32_t i = 0; i < 3; ++i)
        {
            double turned[3];
            DerivativeTimes(anchor->jacobian, i, chain.pa, turned);
            ApplyTransposed(RO, turned, column);
            SetColumn(out.anchorRotationBody, i, column);
        }
    else
        std::memset(out.anchorRotationBody, 0, sizeof out.anchorRotationBody);
    // R_O^T R_A Rbc D, D the derivative of p_f by (u, v, q).
    const double s = chain.s, ds = chain.ds;
    // Row-major derivative of p_f = (s u, s v, s): u and v each move one coordinate by s, while q
    // moves all three through ds, hence the last column (u ds, v ds, ds).
    const double D[9] = {s, 0, feature[0] * ds, 0, s, feature[1] * ds, 0, 0, ds};
    double RoRaRbc[9];
    Mul(chain.RoTRa, Rbc, RoRaRbc);
    Mul(RoRaRbc, D, out.featureBody);
    MulTransposed(Rbc, out.observerRotationBody, out.observerRotation);
    MulTransposed(Rbc, out.observerPositionBody, out.observerPosition);
    MulTransposed(Rbc, out.anchorRotationBody, out.anchorRotation);
    MulTransposed(Rbc, out.featureBody, out.feature);
    // The positions enter the chain only as t_A - t_O, so the anchor's block is exactly the
    // observer's with the opposite sign.
    for (int32_t k = 0; k < 9; ++k)
        out.anchorPosition[k] = -out.observerPosition[k];
    // The two calibration blocks stay uninitialised on this return; the caller has to gate their
    // use on the same flag it passes in.
    if (!withCalibration)
        return;
    // d c / d ombc: the turned-back point through Rbc^T's derivative, and
    // the anchor-camera point through Rbc's.
    // c = Rbc^T (p_o - tbc), so p_o - tbc = Rbc c.
    double poMinusTbc[3];
    Apply(Rbc, chain.c, poMinusTbc);
    for (int32_t i = 0; i < 3; ++i)
    {
        double first[3], inner[3], turned[3], second[3];
        TransposedDerivativeTimes(cache.RbcTransposedJacobian.d, i, poMinusTbc, first);
        DerivativeTimes(cache.RbcJacobian.d, i, chain.pf, inner);
        Apply(chain.RoTRa, inner, turned);
        ApplyTransposed(Rbc, turned, second);
        const double sum[3] = {first[0] + second[0], first[1] + second[1], first[2] + second[2]};
        SetColumn(out.cameraRotation, i, sum);
    }
    // The translation enters twice, added on the anchor side and subtracted on the observer side,
    // which gives Rbc^T (R_O^T R_A - I). With equal orientations the bracket is zero, so such a
    // pair of views says nothing about the translation.
    double relativeRotation[9];
    for (int32_t k = 0; k < 9; ++k)
        relativeRotation[k] = chain.RoTRa[k] - kIdentity3[k];
    MulTransposed(Rbc, relativeRotation, out.cameraTranslation);
}

namespace
{
// The chain pose of the current body or of pose clone k of the state copy.
ChainPose BodyPose(const RotationCache& cache, const double* x)
{
    // The rotation is taken from the cache and the position from the state copy, so both have to
    // describe the same state when this is called.
    return ChainPose{cache.Rsb.m, x + 9, cache.RsbJacobian.d, cache.RsbTransposedJacobian.d};
}

// Clones follow the base state in steps of six, position first and rotation three entries later.
// An index of base + 12 gives k = 2, the third cached rotation.
ChainPose ClonePose(const RotationCache& cache, const double* x, int32_t index, int32_t base)
{
    const uint64_t k = static_cast<uint64_t>((index - base) / 6);
    return ChainPose{cache.poseRotations[k].m, x + index, cache.poseJacobians[k].d, cache.poseTransposedJacobians[k].d};
}

// Decides whether columns 34 to 39 take part. The same answer steers the derivatives, the writes
// into H and the column lists; if they disagreed, H and P H^T would describe different models.
bool CalibrationEstimated(const SensorFusionParameters& p, const FilterState& state, int32_t base)
{
    return !p.fixedCalibration && !state.calibrationFrozen && base == kEstimatedCalibrationBase;
}
}

// Serves two passes. With predictionOnly it stores the projected point and touches no Jacobian;
// otherwise it fills two rows of H and leaves the prediction alone. An anchorIndex below 1 means
// the feature is given in the world frame.
void SensorFusionCore::observeFeature(int32_t observerIndex, bool observerIsBody, bool predictionOnly,
                                      int32_t anchorIndex, const double feature[3],
                                      const CountedArray<double>& stateCopy, int32_t row,
                                      const ObservationColumns& columns, bool inverseDepth)
{
    const double* x = stateCopy.items;
    const RotationCache& cache = state.rotations;
    const int32_t base = baseSize();
    const ChainPose observer = observerIsBody ? BodyPose(cache, x) : ClonePose(cache, x, observerIndex, base);
    ChainPose anchorPose{};
    const bool anchored = anchorIndex >= 1;
    if (anchored)
        anchorPose = ClonePose(cache, x, anchorIndex, base);
    FeatureChain chain;
    ChainFeature(observer, anchored ? &anchorPose : nullptr, cache, state.calibration, feature, inverseDepth, chain);
    // This return comes before any use of `columns`, which is why the prediction pass may hand in
    // an all -1 set.
    if (predictionOnly)
    {
        state.predictedMeasurement[row] = chain.c[0] / chain.c[2];
        state.predictedMeasurement[row + 1] = chain.c[1] / chain.c[2];
        return;
    }
    // A clone observing its own anchored feature has c = p_f, so the projection is (u, v) whatever
    // the pose. The two rows are left as the caller prepared them. The body test comes first
    // because the body is passed with index -1, which could otherwise equal an absent anchor's
    // index.
    if (!observerIsBody && observerIndex == anchorIndex)
        return;
    const bool calibrated = CalibrationEstimated(*parameters, state, base);
    ChainDerivatives d;
    DifferentiateChain(observer, anchored ? &anchorPose : nullptr, cache, feature, chain, calibrated, d);
    double* H = state.jacobian();
    WriteRows(H, row, columns.observerRotation, d.observerRotation, chain.c);
    WriteRows(H, row, columns.observerPosition, d.observerPosition, chain.c);
    if (calibrated)
    {
        WriteRows(H, row, columns.cameraRotation, d.cameraRotation, chain.c);
        WriteRows(H, row, columns.cameraTranslation, d.cameraTranslation, chain.c);
    }
    if (anchored)
    {
        WriteRows(H, row, anchorIndex, d.anchorPosition, chain.c);
        WriteRows(H, row, anchorIndex + 3, d.anchorRotation, chain.c);
    }
    // A feature without a column in the state has its derivative kept in a separate matrix, at the
    // same row and in columns 0 to 2, so it does not enter H.
    if (columns.feature >= 0)
        WriteRows(H, row, columns.feature, d.feature, chain.c);
    else
        WriteRows(state.detachedFeatures(), row, 0, d.feature, chain.c);
    if (state.step.kind == kCameraFeatures)
    {
        const double* Rbc = cache.Rbc.m;
        // Third column of Rbc: the camera's viewing axis in body coordinates, along which depth is
        // measured.
        const double axis[3] = {Rbc[2], Rbc[5], Rbc[8]};
        featureDepthVariance(columns.feature, anchorIndex, axis, d.observerRotationBody, d.observerPositionBody,
                             d.featureBody, d.anchorRotationBody);
    }
    // The time offset: the point moves with the body's rate and velocity.
    const double* G = cache.gyroscopeMap.m;
    // In the body frame a fixed point moves by -(omega x p_o) - R_O^T v. With omega = (0, 0, 1),
    // p_o = (1, 0, 0) and no velocity, this is (0, -1, 0). The rate is the latest gyroscope sample
    // less the state's first three entries, mapped by the cached matrix.
    const double rate[3] = {latestGyroscope[0] - x[0], latestGyroscope[1] - x[1], latestGyroscope[2] - x[2]};
    double omega[3], velocity[3];
    Apply(G, rate, omega);
    ApplyTransposed(observer.R, x + 12, velocity);
    const double* p = chain.po;
    const double motion[3] = {-(omega[1] * p[2] - omega[2] * p[1]) - velocity[0],
                              -(omega[2] * p[0] - omega[0] * p[2]) - velocity[1],
                              -(omega[0] * p[1] - omega[1] * p[0]) - velocity[2]};
    double camera[3];
    ApplyTransposed(cache.Rbc.m, motion, camera);
    const double iz = 1.0 / chain.c[2];
    // The same quotient rule as in WriteRows, applied to a single column: the lateral motion over
    // depth, less the share due to the change in depth.
    H[row * kModelStride + columns.timeOffset] = iz * camera[0] - chain.c[0] * iz * iz * camera[2];
    H[(row + 1) * kModelStride + columns.timeOffset] = iz * camera[1] - chain.c[1] * iz * iz * camera[2];
}

// Computes g P g^T, the variance of the feature's depth in the observing camera, where g is the
// depth's gradient over the body, feature and, if present, anchor blocks. P must already be
// mirrored.
void SensorFusionCore::featureDepthVariance(int32_t featureColumn, int32_t anchorIndex, const double axis[3],
                                            const double* observerRotationBlock,
                                            const double* observerPositionBlock, const double* featureBlock,
                                            const double* anchorRotationBlock)
{
    const bool anchored = anchorIndex >= 1;
    // The order here fixes the order of `gradient`: body rotation, body position, feature, anchor
    // position, anchor rotation. An unanchored feature stops after the first three, so its anchor
    // columns are not used as indices.
    int32_t first[6] = {3, 9, featureColumn, anchorIndex, anchorIndex + 3, 0};
    double gradient[6][3];
    AxisRow(axis, observerRotationBlock, gradient[0]);
    AxisRow(axis, observerPositionBlock, gradient[1]);
    AxisRow(axis, featureBlock, gradient[2]);
    const int32_t blockCount = anchored ? 5 : 3;
    if (anchored)
    {
        // Same relation as in DifferentiateChain: depth depends on the difference of the two
        // positions, so the anchor's gradient is the observer's negated.
        for (int32_t k = 0; k < 3; ++k)
            gradient[3][k] = -gradient[1][k];
        AxisRow(axis, anchorRotationBlock, gradient[4]);
    }
    // J P over the target columns, each block's three columns of P gathered.
    const int32_t N = state.N;
    double JP[18] = {};
    for (int32_t b = 0; b < blockCount; ++b)
    {
        DynamicMatrix gathered;
        // The copy starts at row first[b] of P and uses three rows in place of three columns,
        // which is right only while P is symmetric.
        gathered.assignFromStrided(state.P + first[b] * kModelStride, static_cast<uint32_t>(N), 3, kModelStride);
        for (int32_t t = 0; t < blockCount; ++t)
            for (int32_t e = 0; e < 3; ++e)
            {
                const uint32_t target = static_cast<uint32_t>(first[t] + e);
                for (uint32_t k = 0; k < 3; ++k)
                    JP[3 * t + e] += gradient[b][k] * gathered.at(target, k);
            }
    }
    double variance = 0.0;
    for (int32_t t = 0; t < blockCount; ++t)
        for (int32_t e = 0; e < 3; ++e)
            variance += JP[3 * t + e] * gradient[t][e];
    // One value is appended per linearised camera feature, so entry i belongs to the i-th measured
    // feature as long as the list was emptied at the start of the pass.
    state.featureDepthVariances.pushBack(variance);
}

// Has to run before linearizeMeasurement for the same record and state, which subtracts these
// values from the measured ones. A record of an unlisted kind leaves the previous prediction in
// place.
void SensorFusionCore::predictMeasurement(const CountedArray<double>& stateCopy, const StepRecord& record)
{
    const SensorFusionParameters& p = *parameters;
    const double* x = stateCopy.items;
    CountedArray<double>& zhat = state.predictedMeasurement;
    if (record.kind == kCameraFeatures)
    {
        const int32_t n = record.measuredFeatures.count > 0 ? record.measuredFeatures.count : 0;
        const bool zeroVelocity = p.useZeroVelocityUpdates && state.zeroVelocityUpdates < p.numZeroVelUpdate;
        // Row layout: two rows per feature, then three optional rows, then the optional gravity
        // row at m - 1. With 5 features and both options on, m is 14, the three rows are 10 to 12
        // and gravity is 13. linearizeMeasurement recomputes this layout, so both must change
        // together and the counter must not move between them.
        const int32_t m = 2 * n + (zeroVelocity ? 3 : 0) + (p.useGravityUpdate ? 1 : 0);
        zhat.resize(m);
        if (m > 0)
            std::memset(zhat.items, 0, static_cast<size_t>(m) * sizeof(double));
        const ObservationColumns none{-1, -1, -1, -1, -1, -1};
        // Features lie behind the base state and the pose clones, three entries each. With two
        // clones, slot 1 starts at base + 12 + 3 = base + 15.
        const int32_t first = baseSize() + 6 * record.poseCount;
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t slot = record.measuredFeatures[i];
            observeFeature(-1, true, true, record.anchorIndices[slot], x + first + 3 * slot, stateCopy, 2 * i, none,
                           record.depthForms[slot] == 1);
        }
        if (zeroVelocity)
            for (int32_t k = 0; k < 3; ++k)
                zhat[2 * n + k] = x[9 + k];
        if (p.useGravityUpdate)
            zhat[m - 1] = std::sqrt(x[15] * x[15] + x[16] * x[16] + x[17] * x[17]);
    }
    else if (record.kind == kBatchMeasurement)
    {
        // Batch predictions were already computed and are only flattened here, item after item.
        // Observation counts of 3 and 2 give m = 10, with the second item starting at row 6.
        int32_t m = 0;
        for (int32_t i = 0; i < record.itemCount; ++i)
            m += 2 * record.observationCounts[i];
        zhat.resize(m);
        int32_t r = 0;
        for (int32_t i = 0; i < record.itemCount; ++i)
            for (int32_t j = 0; j < 2 * record.observationCounts[i]; ++j)
                zhat[r++] = record.predictedValues.at(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    }
    else if (record.kind == kExternalPose)
        predictExternalPose(stateCopy, record);
}

// Fills the innovation, P H^T and H P H^T for one record and returns the number of measurement
// rows, 0 for a kind it does not handle. It works in two passes, first the columns of C, then the
// rows of A, since each row of A needs all of C.
int32_t SensorFusionCore::linearizeMeasurement(const CountedArray<double>& stateCopy, const StepRecord& record,
                                               const CountedArray<double>& values)
{
    const SensorFusionParameters& p = *parameters;
    const int32_t N = state.N;
    const int32_t base = baseSize();
    const double* x = stateCopy.items;
    const double* zhat = state.predictedMeasurement.items;
    double* P = state.P;
    double* H = state.jacobian();
    double* C = state.crossCovariance();
    double* A = state.projectedCovariance();
    CountedArray<double>& y = state.innovation;
    const bool calibrated = CalibrationEstimated(p, state, base);
    auto addCalibration = [&](RowColumns& cols) {
        if (calibrated)
        {
            cols.block(34);
            cols.block(37);
        }
    };

    if (record.kind == kCameraFeatures)
    {
        const int32_t n = values.count / 2;
        const bool zeroVelocity = p.useZeroVelocityUpdates && state.zeroVelocityUpdates < p.numZeroVelUpdate;
        const int32_t m = 2 * n + (zeroVelocity ? 3 : 0) + (p.useGravityUpdate ? 1 : 0);
        // Both CrossCovariance and the depth variance read P below its diagonal, so this has to
        // come before the first observeFeature call.
        if (N > 0)
            MirrorUpper(P, N);
        state.featureDepthVariances.truncate(0);
        const int32_t first = base + 6 * record.poseCount;
        // Kept from the first pass for the second, one entry per feature, so n may not exceed
        // kMaxStateSize / 2.
        RowColumns rowColumns[kMaxStateSize / 2];
        if (values.count >= 2)
            for (int32_t i = 0; i < n; ++i)
            {
                const int32_t slot = record.measuredFeatures[i];
                const int32_t f = first + 3 * slot;
                const int32_t anchor = record.anchorIndices[slot];
                const ObservationColumns columns{9, 3, 37, 34, f, 18};
                observeFeature(-1, true, false, anchor, x + f, stateCopy, 2 * i, columns, record.depthForms[slot] == 1);
                // The list has to name each column observeFeature just wrote for this feature. H
                // is not cleared on this path, so a surplus column would bring in an old value.
                // The order within the list does not matter.
                RowColumns& cols = rowColumns[i];
                cols.count = 0;
                cols.block(3);
                cols.block(9);
                addCalibration(cols);
                cols.block(f);
                cols.column[cols.count++] = 18;
                if (anchor >= 1)
                {
                    cols.block(anchor);
                    cols.block(anchor + 3);
                }
                CrossCovariance(P, H, C, N, 2 * i, cols);
            }
        y.resize(m);
        if (values.count >= 2)
            for (int32_t j = 0; j < 2 * n; ++j)
                y[j] = values.items[j] - zhat[j];
        if (p.dumpDeblurringData)
        {
            char text[TraceBuffer::kBytes];
            TraceLine line(text, sizeof text, trace.sink, 0, 0);
            if (line)
            {
                line.piece("FeatInn: ");
                if (values.count >= 2)
                    line.values("%.3e ", y.items, 2 * n);
            }
        }
        double unit[3] = {0, 0, 0};
        if (p.useGravityUpdate)
        {
            // The gradient of |g| is g / |g|, so g = (0, 0, -9.8) gives (0, 0, -1). This row is
            // not written into H; its products with P are formed directly from columns 15 to 17.
            // The state's gravity must not be zero.
            const double scale = std::sqrt(1.0 / (x[15] * x[15] + x[16] * x[16] + x[17] * x[17]));
            for (int32_t c = 0; c < 3; ++c)
                unit[c] = x[15 + c] * scale;
            for (int32_t k = 0; k < N; ++k)
                C[k * kModelStride + m - 1] = P[k * kModelStride + 15] * unit[0] + P[k * kModelStride + 16] * unit[1] +
                                         P[k * kModelStride + 17] * unit[2];
            y[m - 1] = p.gravityNorm - zhat[m - 1];
        }
        if (zeroVelocity)
            for (int32_t c = 0; c < 3; ++c)
            {
                y[2 * n + c] = -zhat[2 * n + c];
                for (int32_t k = 0; k < N; ++k)
                    C[k * kModelStride + 2 * n + c] = P[k * kModelStride + 9 + c];
            }
        // Runs only now because each row spans all m columns of C, including the gravity and other
        // extra columns filled just above.
        if (values.count >= 2)
            for (int32_t i = 0; i < n; ++i)
                ProjectedRows(H, C, A, m, 2 * i, rowColumns[i]);
        if (p.useGravityUpdate)
            for (int32_t l = 0; l < m; ++l)
                A[(m - 1) * kModelStride + l] = unit[0] * C[15 * kModelStride + l] + unit[1] * C[16 * kModelStride + l] +
                                           unit[2] * C[17 * kModelStride + l];
        if (zeroVelocity)
            for (int32_t c = 0; c < 3; ++c)
                std::memcpy(A + (2 * n + c) * kModelStride, C + (9 + c) * kModelStride, static_cast<size_t>(m) * sizeof(double));
        return m;
    }
    if (record.kind == kExternalPose)
        return linearizeExternalPose(stateCopy, record, values);
    if (record.kind != kBatchMeasurement)
        return 0;

    int32_t m = 0;
    for (int32_t i = 0; i < record.itemCount; ++i)
        m += 2 * record.observationCounts[i];
    y.resize(m);
    if (N > 0)
        MirrorUpper(P, N);
    // Cleared over the N state columns in use, so what observeFeature does not write is zero in
    // these rows.
    for (int32_t r = 0; r < m; ++r)
        std::memset(H + r * kModelStride, 0, static_cast<size_t>(N) * sizeof(double));
    // Rebuilt for both passes and not stored. A feature index below 1 adds no columns, so a
    // feature kept outside the state has no part in P H^T.
    auto columnsOf = [&](int32_t observer, int32_t anchor, int32_t feature) {
        RowColumns cols;
        cols.block(observer);
        cols.block(observer + 3);
        addCalibration(cols);
        if (anchor >= 1)
        {
            cols.block(anchor);
            cols.block(anchor + 3);
        }
        cols.column[cols.count++] = 18;
        if (feature >= 1)
            cols.block(feature);
        return cols;
    };
    int32_t offset = 0;
    for (int32_t i = 0; i < record.itemCount; ++i)
    {
        const int32_t n = record.observationCounts[i];
        const int32_t anchor = record.itemAnchorIndices[i];
        const int32_t feature = record.itemStateIndices[i];
        const FeatureParameters& item = record.itemFeatures[i];
        const double parameters3[3] = {item.u, item.v, item.q};
        for (int32_t j = 0; j < n; ++j)
        {
            // The observers are the n clones directly before the anchor. With n = 3 they are at
            // anchor - 18, anchor - 12 and anchor - 6, so no observer is its own anchor and each
            // one gets its rows.
            const int32_t observer = anchor - 6 * (n - j);
            const int32_t r = offset + 2 * j;
            const ObservationColumns columns{observer, observer + 3, 37, 34, feature, 18};
            observeFeature(observer, false, false, anchor, parameters3, stateCopy, r, columns,
                           record.itemDepthForms[i] == 1);
            CrossCovariance(P, H, C, N, r, columnsOf(observer, anchor, feature));
        }
        for (int32_t t = 0; t < 2 * n; ++t)
            y[offset + t] = values.items[offset + t] - zhat[offset + t];
        offset += 2 * n;
    }
    // Starts over from the first item because A needs the columns of C from each item, not just
    // from its own.
    offset = 0;
    for (int32_t i = 0; i < record.itemCount; ++i)
    {
        const int32_t n = record.observationCounts[i];
        const int32_t anchor = record.itemAnchorIndices[i];
        for (int32_t j = 0; j < n; ++j)
        {
            const int32_t observer = anchor - 6 * (n - j);
            ProjectedRows(H, C, A, m, offset + 2 * j, columnsOf(observer, anchor, record.itemStateIndices[i]));
        }
        offset += 2 * n;
    }
    state.updateCounts[0] += m;
    state.updateCounts[1] += record.itemCount;
    return m;
}
}
