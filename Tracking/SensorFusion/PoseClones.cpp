// The sliding window of pose clones and the features in the state:
// appending a clone or a feature, removing a clone, keeping a selection of
// the features, and moving the features of the oldest clones onto the
// newest before one leaves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SensorFusion/ObservationChain.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/SensorFusion/SmallMatrix.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX::SensorFusion
{
namespace
{
// The state holds the base entries, then 6 per clone (position, then axis-angle rotation), then 3
// per feature. Inserting or removing a clone and selecting features are index maps given to
// SelectState, which rebuilds x and P together; adding and re-anchoring features write x and P
// directly. The cached clone rotations have to follow the clones, and so do the records'
// anchorIndex values, which are absolute state indices. Feature selection and re-anchoring both
// end in removeCloneOf, which takes out at most one clone, never one that anchors a listed
// feature.
constexpr int32_t kCloneStride = FilterState::kStride;

// x'[i] = x[from[i]] and P'(i, j) = P(from[i], from[j]) for n entries,
// through the core's scratch: the upper triangle (from the authoritative
// one), or with `whole` every entry as it is.
void SelectState(FilterState& state, const int32_t* from, int32_t n, bool whole)
{
    // x and P are source and destination at once, and a map may repeat or reorder entries, so
    // everything is gathered in vector2 and work11 before anything is written back. Neither may
    // hold live data across this call.
    double* x = state.X.items;
    double* scratchX = state.vector2;
    double* scratchP = state.work11;
    for (int32_t i = 0; i < n; ++i)
        scratchX[i] = x[from[i]];
    for (int32_t i = 0; i < n; ++i)
    {
        double* row = scratchP + i * kCloneStride;
        // The raw copy suits an ascending map, where each entry stays on its side of the diagonal.
        // A map that repeats or reorders can ask for a pair such as (10, 9), below the diagonal,
        // and so has to read through state.upper.
        if (whole)
            for (int32_t j = 0; j < n; ++j)
                row[j] = state.P[from[i] * kCloneStride + from[j]];
        else
            for (int32_t j = i; j < n; ++j)
                row[j] = state.upper(from[i], from[j]);
    }
    std::memcpy(x, scratchX, static_cast<size_t>(n) * sizeof(double));
    for (int32_t i = 0; i < n; ++i)
    {
        // Without whole, each row is written from its diagonal on, and what P held below the
        // diagonal stays there, stale.
        const int32_t first = whole ? 0 : i;
        std::memcpy(state.P + i * kCloneStride + first, scratchP + i * kCloneStride + first,
                    static_cast<size_t>(n - first) * sizeof(double));
    }
    state.N = n;
}

// Finds a clone's cached rotation data from its state index: base + 12 gives k = 2. This holds
// only while the caches keep one entry per clone, in state order.
ChainPose CloneChainPose(const RotationCache& cache, const double* x, int32_t index, int32_t base)
{
    const uint64_t k = static_cast<uint64_t>((index - base) / 6);
    return ChainPose{cache.poseRotations[k].m, x + index, cache.poseJacobians[k].d, cache.poseTransposedJacobians[k].d};
}
}

void SensorFusionCore::appendPoseClone(int32_t& cloneCount, int64_t time)
{
    const int32_t N = state.N;
    // A full state leaves everything unchanged, cloneCount included.
    if (N + 6 > kMaxStateSize)
        return;
    {
        char text[TraceBuffer::kBytes];
        TraceLine line(text, sizeof text, trace.sink, 1, traceLevel());
        line.piece("APDIMU: %lld ", static_cast<long long>(time));
    }
    const int32_t b = baseSize() + 6 * cloneCount;
    int32_t from[kMaxStateSize];
    for (int32_t i = 0; i < b; ++i)
        from[i] = i;
    // The map repeats these indices, so the clone receives the current pose's values and also its
    // covariances: it starts fully correlated with the pose it copies.
    constexpr int32_t kPose[6] = {9, 10, 11, 3, 4, 5};
    for (int32_t i = 0; i < 6; ++i)
        from[b + i] = kPose[i];
    // The features move up by 6 to make room. Existing clones lie below b and keep their indices,
    // so no anchorIndex needs changing.
    for (int32_t i = b; i < N; ++i)
        from[i + 6] = i;
    SelectState(state, from, N + 6, false);
    RotationCache& cache = state.rotations;
    cache.poseRotations.pushBack(cache.Rsb);
    cache.poseJacobians.pushBack(cache.RsbJacobian);
    cache.poseTransposedJacobians.pushBack(cache.RsbTransposedJacobian);
    ++cloneCount;
}

int32_t SensorFusionCore::addFeature(const float point[3], int32_t maxFeatures, int32_t& cloneCount,
                                     bool appendCloneFirst, int64_t time, double pixelVariance, double depthStd)
{
    // This comes before state.N is read, because the clone shifts where the feature goes. If the
    // feature is then refused, the appended clone stays.
    if (appendCloneFirst)
        appendPoseClone(cloneCount, time);
    const int32_t i = state.N;
    // The number of features already in the state, which is also the slot of the new one.
    const int32_t f = (i - baseSize() - 6 * cloneCount) / 3;
    const double depth = static_cast<double>(point[2]);
    // A point at or behind its camera has no depth parameter.
    if (f >= maxFeatures || i + 3 > kMaxStateSize || !(depth > 0.0) || !std::isfinite(depth))
        return -1;
    double* x = state.X.items;
    x[i] = static_cast<double>(point[0]);
    x[i + 1] = static_cast<double>(point[1]);
    double deviation;
    // Both branches end in the standard deviation of the stored parameter once divided by depth
    // below. At depth 4 with depthStd 0.5, the inverse form stores 0.25 with deviation 0.5 / 4 / 4
    // = 0.03125; the log form stores ln 4 = 1.386 with 0.5 / 4 = 0.125.
    if (depth >= parameters->depthParamThreshold)
    {
        x[i + 2] = 1.0 / depth;
        deviation = depthStd / depth;
    }
    else
    {
        x[i + 2] = std::log(depth);
        deviation = depthStd;
    }
    // Clears the three new columns down to the new diagonal block, so the feature starts
    // uncorrelated with the rest of the state, whatever an earlier, larger state left there.
    for (int32_t k = 0; k < i + 3; ++k)
        std::memset(state.P + k * kCloneStride + i, 0, 3 * sizeof(double));
    state.covariance(i, i) = pixelVariance;
    state.covariance(i + 1, i + 1) = pixelVariance;
    state.covariance(i + 2, i + 2) = (deviation / depth) * (deviation / depth);
    state.N = i + 3;
    return f;
}

int32_t SensorFusionCore::removePoseClone(FeatureSlot* records, int32_t& cloneCount, int32_t& protectedIndex,
                                          KitVector<Matrix34>& removedPoses, int64_t time)
{
    // The feature count follows from the state's size, and each of those features can hold a clone
    // back through its anchor.
    const int32_t f = std::max(0, (state.N - baseSize() - 6 * cloneCount) / 3);
    int32_t slots[kMaxFeatureSlots];
    const int32_t count = std::min(f, kMaxFeatureSlots);
    for (int32_t j = 0; j < count; ++j)
        slots[j] = j;
    return removeCloneOf(records, slots, count, cloneCount, protectedIndex, removedPoses, time);
}

int32_t SensorFusionCore::removeCloneOf(FeatureSlot* records, const int32_t* slots, int32_t count,
                                        int32_t& cloneCount, int32_t& protectedIndex,
                                        KitVector<Matrix34>& removedPoses, int64_t time)
{
    // Emptied even when nothing is removed, so afterwards it holds one pose or none.
    removedPoses.truncate(0);
    const SensorFusionParameters& p = *parameters;
    const int32_t base = baseSize();
    const int32_t c = cloneCount;
    int32_t chosen = -1;
    for (int32_t k = 0; k < c && chosen < 0; ++k)
    {
        const int32_t index = base + 6 * k;
        // With 5 clones and delayLineSize 3, only k = 0, 1 and 2 are candidates; the two newest
        // stay. The search runs from the oldest, so the first clone that passes is the oldest
        // removable one.
        if (k > c - p.delayLineSize || (p.useNFT5 && index == protectedIndex))
            continue;
        bool anchoring = false;
        for (int32_t j = 0; j < count && !anchoring; ++j)
            anchoring = records[slots[j]].anchorIndex == index;
        if (!anchoring)
            chosen = k;
    }
    if (chosen < 0)
        return 0;
    const int32_t index = base + 6 * chosen;
    {
        char text[TraceBuffer::kBytes];
        TraceLine line(text, sizeof text, trace.sink, 1, traceLevel());
        line.piece("DELIMU: %lld %d", static_cast<long long>(time), chosen);
    }
    // The pose has to be read before SelectState closes the gap and overwrites these entries. It
    // is stored as a row-major 3x4 matrix with the position in the last column.
    const double* x = state.X.items;
    const float vector[3] = {static_cast<float>(x[index + 3]), static_cast<float>(x[index + 4]),
                             static_cast<float>(x[index + 5])};
    float rotation[9];
    RotationFromAxisAngle(vector, rotation);
    Matrix34 pose;
    for (int32_t r = 0; r < 3; ++r)
    {
        for (int32_t k = 0; k < 3; ++k)
            pose.data[4 * r + k] = rotation[3 * r + k];
        pose.data[4 * r + 3] = static_cast<float>(x[index + r]);
    }
    removedPoses.pushBack(pose);

    const int32_t N = state.N;
    int32_t from[kMaxStateSize];
    for (int32_t i = 0, j = 0; i < N; ++i)
        if (i < index || i >= index + 6)
            from[j++] = i;
    SelectState(state, from, N - 6, true);
    RotationCache& cache = state.rotations;
    // The caches lose the same position as the state; otherwise CloneChainPose would pair later
    // clones with the wrong rotations.
    const uint64_t k = static_cast<uint64_t>(chosen);
    if (k < cache.poseRotations.size())
        cache.poseRotations.erase(k);
    if (k < cache.poseJacobians.size())
        cache.poseJacobians.erase(k);
    if (k < cache.poseTransposedJacobians.size())
        cache.poseTransposedJacobians.erase(k);
    --cloneCount;
    // Clones above the gap moved down by 6, so anchors follow: base + 12 becomes base + 6 when the
    // clone at base + 6 leaves. The slots must be distinct, as a repeated one would be shifted
    // twice.
    for (int32_t j = 0; j < count; ++j)
        if (records[slots[j]].anchorIndex > index)
            records[slots[j]].anchorIndex -= 6;
    if (protectedIndex > index)
        protectedIndex -= 6;
    else if (protectedIndex == index)
        protectedIndex = -1;  // the protected clone itself left (protection off)
    return 1;
}

// Packs the kept features' state in the order of keep, then tries to remove a clone that none of
// them anchors to. The selection stands even when this returns 0 because no clone could go.
int32_t SensorFusionCore::keepFeaturesAndRemoveClone(const SlotPair* keep, int32_t keepCount, FeatureSlot* records,
                                                     int32_t& cloneCount, int32_t& protectedIndex,
                                                     KitVector<Matrix34>& removedPoses, int64_t time)
{
    const int32_t d = baseSize() + 6 * cloneCount;
    const int32_t n = std::clamp(keepCount, 0, std::min(kMaxFeatureSlots, (kMaxStateSize - d) / 3));
    int32_t from[kMaxStateSize];
    int32_t slots[kMaxFeatureSlots];
    for (int32_t i = 0; i < d; ++i)
        from[i] = i;
    for (int32_t a = 0; a < n; ++a)
    {
        slots[a] = keep[a].slot;
        // With d = 50 and slots 3 and 1 kept, entries 50 to 55 come from 59, 60, 61, 53, 54, 55.
        for (int32_t e = 0; e < 3; ++e)
            from[d + 3 * a + e] = d + 3 * keep[a].slot + e;
    }
    SelectState(state, from, d + 3 * n, false);
    // The records are still in their old order (the caller reorders them):
    // the kept features' anchors are those of the listed slots.
    return removeCloneOf(records, slots, n, cloneCount, protectedIndex, removedPoses, time);
}

// Re-expresses the features anchored at or before T in the newest clone's camera and carries their
// covariance along as J P J^T, which frees the old clone for removePoseClone. Returns its result,
// or 0 if there are too few clones to begin.
int32_t SensorFusionCore::reanchorAndRemoveOldestClone(FeatureSlot* records, int32_t& cloneCount,
                                                       int32_t& protectedIndex, KitVector<Matrix34>& removedPoses,
                                                       int64_t time)
{
    const SensorFusionParameters& p = *parameters;
    const int32_t base = baseSize();
    const int32_t c = cloneCount;
    const int32_t a = std::max(c, p.delayLineSize) - 1;
    if (c == a || c < 2)
        return 0;
    const int32_t N = state.N;
    const int32_t d = base + 6 * c;
    const int32_t f = std::max(0, (N - d) / 3);
    double* P = state.P;
    // The products below read whole rows of P, so the upper triangle is mirrored first.
    for (int32_t i = 1; i < N; ++i)
        for (int32_t j = 0; j < i; ++j)
            P[i * kCloneStride + j] = P[j * kCloneStride + i];
    // Once c has reached delayLineSize, a is c - 1 and T is base, the oldest clone. If that one is
    // protected, the limit moves to the next clone.
    int32_t T = base + 6 * (c - a) - 6;
    if (p.useNFT5 && T == protectedIndex)
        T += 6;
    const int32_t L = base + 6 * (c - 1);
    double* J = state.work0;
    double* JP = state.work2;
    for (int32_t r = 0; r < 3 * f; ++r)
    {
        std::memset(J + r * kCloneStride, 0, static_cast<size_t>(N) * sizeof(double));
        std::memset(JP + r * kCloneStride, 0, static_cast<size_t>(N) * sizeof(double));
    }
    // Each feature's non-zero column blocks of J.
    int32_t blockColumns[kMaxFeatureSlots][7];
    int32_t blockCounts[kMaxFeatureSlots];
    const bool calibrated = !p.fixedCalibration && !state.calibrationFrozen && base == kEstimatedCalibrationBase;
    double* x = state.X.items;
    const RotationCache& cache = state.rotations;
    const ChainPose newest = CloneChainPose(cache, x, L, base);
    for (int32_t s = 0; s < f && s < kMaxFeatureSlots; ++s)
    {
        const int32_t u = d + 3 * s;
        const int32_t A = records[s].anchorIndex;
        int32_t& count = blockCounts[s];
        count = 0;
        auto put = [&](int32_t column, const double* block) {
            blockColumns[s][count++] = column;
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t k = 0; k < 3; ++k)
                    J[(3 * s + r) * kCloneStride + column + k] = block[3 * r + k];
        };
        // A feature that stays has an identity block, so its row of J P is simply its row of P.
        if (A < 1 || A > T)
        {

            put(u, blocks::kIdentity3);
            for (int32_t r = 0; r < 3; ++r)
                std::memcpy(JP + (3 * s + r) * kCloneStride, P + (u + r) * kCloneStride, static_cast<size_t>(N) * sizeof(double));
            continue;
        }
        const ChainPose anchor = CloneChainPose(cache, x, A, base);
        const bool inverseDepth = records[s].depthForm == 1;
        const double feature[3] = {x[u], x[u + 1], x[u + 2]};
        FeatureChain chain;
        ChainFeature(newest, &anchor, cache, state.calibration, feature, inverseDepth, chain);
        ChainDerivatives derivatives;
        DifferentiateChain(newest, &anchor, cache, feature, chain, calibrated, derivatives);
        const double* q = chain.c;
        // Derivative of (q0/q2, q1/q2, 1/q2 or ln q2). For q = (1, 2, 4), the first row is (0.25,
        // 0, -0.0625), and the last entry is -0.0625 for inverse depth or 0.25 for log depth.
        const double iz = 1.0 / q[2];
        // (alpha', beta', q') by the new camera point.
        const double D[9] = {iz, 0, -q[0] * iz * iz, 0, iz, -q[1] * iz * iz,
                             0,  0, inverseDepth ? -iz * iz : iz};
        double block[9];
        auto chained = [&](int32_t column, const double* B) {
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t k = 0; k < 3; ++k)
                    block[3 * r + k] = D[3 * r] * B[k] + D[3 * r + 1] * B[3 + k] + D[3 * r + 2] * B[6 + k];
            put(column, block);
        };
        chained(A, derivatives.anchorPosition);
        chained(A + 3, derivatives.anchorRotation);
        chained(L, derivatives.observerPosition);
        chained(L + 3, derivatives.observerRotation);
        chained(u, derivatives.feature);
        if (calibrated)
        {
            chained(34, derivatives.cameraRotation);
            chained(37, derivatives.cameraTranslation);
        }
        for (int32_t r = 0; r < 3; ++r)
        {
            double* out = JP + (3 * s + r) * kCloneStride;
            // Only the non-zero columns of J contribute, so each row costs at most 21 passes over
            // N instead of N.
            for (int32_t b = 0; b < count; ++b)
                for (int32_t k = 0; k < 3; ++k)
                {
                    const int32_t column = blockColumns[s][b] + k;
                    const double v = J[(3 * s + r) * kCloneStride + column];
                    const double* from = P + column * kCloneStride;
                    for (int32_t j = 0; j < N; ++j)
                        out[j] += v * from[j];
                }
        }
        // Overwriting x here is harmless to later features, since each is computed from its own
        // entries and the clones. The depth form is kept, whatever the new depth.
        x[u] = q[0] * iz;
        x[u + 1] = q[1] * iz;
        x[u + 2] = inverseDepth ? iz : std::log(q[2]);
        ++records[s].reanchorCount;
    }
    // The cross covariance J P over the clones and the base, then J P J^T.
    for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < 3 * f; ++j)
            P[i * kCloneStride + d + j] = JP[j * kCloneStride + i];
    for (int32_t j = 0; j < 3 * f; ++j)
        for (int32_t k = j; k < 3 * f; ++k)
        {
            const int32_t s = k / 3;
            double sum = 0.0;
            for (int32_t b = 0; b < blockCounts[s]; ++b)
                for (int32_t e = 0; e < 3; ++e)
                {
                    const int32_t column = blockColumns[s][b] + e;
                    sum += JP[j * kCloneStride + column] * J[k * kCloneStride + column];
                }
            P[(d + j) * kCloneStride + d + k] = sum;
        }
    // Anchors must move before the removal, which passes over any clone still anchoring a feature.
    // L is the index before removal; removeCloneOf lowers it by 6 if an older clone leaves.
    for (int32_t s = 0; s < f && s < kMaxFeatureSlots; ++s)
        if (records[s].anchorIndex > 0 && records[s].anchorIndex <= T)
            records[s].anchorIndex = L;
    return removePoseClone(records, cloneCount, protectedIndex, removedPoses, time);
}
}
