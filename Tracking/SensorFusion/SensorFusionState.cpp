// The filter state's initial values, its initialisation from a first camera
// frame, the divergence checks and the reset that keeps the published pose
// continuous.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// The calibration is in the state: estimated and not frozen out.
bool CalibrationInState(const SensorFusionParameters& p, int32_t stateSize)
{
    // The size test matters because entries 19 to 39 exist only in a state of 40 or more; with a
    // 19-entry state those indices would hit feature entries.
    return !p.fixedCalibration && p.coreStateSize >= kEstimatedCalibrationBase &&
           stateSize >= kEstimatedCalibrationBase;
}

float SpeedOf(const double* x)
{
    const float vx = static_cast<float>(x[12]), vy = static_cast<float>(x[13]), vz = static_cast<float>(x[14]);
    return std::sqrt(vx * vx + vy * vy + vz * vz);
}
}

// Puts the state back to its base entries with a purely diagonal covariance. Clearing
// stateInitialised makes checkDivergence pass every frame until initialiseFromCameraFrame has run
// again. Entries 3 to 5 and 9 to 17 start at zero, with just their variances set here.
void SensorFusionCore::setInitialState()
{
    stateInitialised = false;
    gyroscopeSeen = false;
    accelerometerSeen = false;
    sizeCandidateBuffers();
    const SensorFusionParameters& p = *parameters;
    const int32_t b = baseSize();
    double variances[kEstimatedCalibrationBase] = {};
    double x0[kEstimatedCalibrationBase] = {};
    Copy3(variances + 0, p.Std0wbias);
    // These parameters are deviations and are squared here, so std0Vsb = 0.1 gives a variance of
    // 0.01. The arrays taken over with Copy3 already hold variances and must not be squared again.
    for (int i = 0; i < 3; ++i)
    {
        variances[3 + i] = p.std0OmSB * p.std0OmSB;
        variances[9 + i] = p.std0Tsb * p.std0Tsb;
        variances[12 + i] = p.std0Vsb * p.std0Vsb;
        variances[15 + i] = p.std0Gamma * p.std0Gamma;
    }
    Copy3(variances + 6, p.Std0abias);
    variances[18] = p.std0Delta * p.std0Delta;
    Copy3(x0 + 0, p.wBias);
    Copy3(x0 + 6, p.aBias);
    x0[18] = p.delta;
    if (b == kEstimatedCalibrationBase)
    {
        const double* initial[7] = {p.kg, p.ka, p.ng, p.na, p.ombg, p.ombc, p.tbc};
        const double* initialVariances[7] = {p.std0Kg, p.std0Ka, p.std0Ng, p.std0Na, p.std0Ombg, p.std0Ombc, p.std0Tbc};
        // Group g fills entries 19 + 3g to 21 + 3g, so the last group (g = 6) ends at entry 39.
        // The order of both tables is therefore the state layout and has to stay the same in each.
        for (int g = 0; g < 7; ++g)
        {
            Copy3(x0 + 19 + 3 * g, initial[g]);
            Copy3(variances + 19 + 3 * g, initialVariances[g]);
        }
    }
    setDiagonalCovariance(variances, b);
    setStateVector(x0, b);
}

void SensorFusionCore::setDiagonalCovariance(const double* variances, int32_t length)
{
    // A refused length leaves both state.N and the covariance as they were.
    if (length < 0 || length > kMaxStateSize)
        return;
    state.N = length;
    for (int32_t r = 0; r < length; ++r)
    {
        // Rows lie kStride apart whatever N is, so just the leading length entries of each row are
        // cleared. Whatever lies outside the new block keeps its old contents, and all
        // correlations inside it are dropped.
        double* row = state.P + r * FilterState::kStride;
        std::memset(row, 0, static_cast<size_t>(length) * sizeof(double));
        row[r] = variances[r];
    }
}

void SensorFusionCore::initialiseFeatureStates(const KitVector<Vec2>& points)
{
    const int32_t b = baseSize();
    // The number of three-entry features that fit behind the base: (300 - 19) / 3 = 93, or (300 -
    // 40) / 3 = 86 with the calibration estimated. Points beyond that are skipped without notice.
    // state.N is not changed here; the caller raises it with the covariance.
    const uint64_t fit = static_cast<uint64_t>((kMaxStateSize - b) / 3);
    double* x = state.X.items;
    for (uint64_t i = 0; i < points.size() && i < fit; ++i)
    {
        x[b + 3 * i] = static_cast<double>(points[i].x);
        x[b + 3 * i + 1] = static_cast<double>(points[i].y);
        x[b + 3 * i + 2] = parameters->depthBootstrapfeature;
    }
}

// Starts the filter from one frame's points, either for the first time or to finish a reset that
// checkDivergence began. When a precondition fails it returns with the state and indices
// untouched, so a later frame can try again. With the defaults it accepts 10 to 20 points, both
// ends included.
void SensorFusionCore::initialiseFromCameraFrame(const KitVector<Vec2>& points, KitVector<uint64_t>& indices)
{
    if (!setUp)
        return;
    const SensorFusionParameters& p = *parameters;
    // The count is unsigned, hence the clamp of the minimum below: a negative setting cast
    // directly would become a huge number and refuse every frame.
    const uint64_t count = points.size();
    // Each point takes a feature slot: no more points than slots in use.
    if (!gyroscopeSeen || !accelerometerSeen || fastRotation ||
        count < static_cast<uint64_t>(std::max(p.minNumInitFeat, 0)) ||
        count > static_cast<uint64_t>(p.maxAugmentedFeatures))
        return;
    const int32_t b = baseSize();
    const int32_t features = static_cast<int32_t>(count);

    indices.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        indices[i] = i;
    initialiseFeatureStates(points);

    double* x = state.X.items;
    if (resetRequested)
    {
        // A reset before any good state was saved keeps the initial values.
        if (goodStateSaved)
        {
            // Both restores write into the covariance diagonal, which is read back further down to
            // build the new covariance. They have to run before that, and while state.N still has
            // the base size set by setInitialState.
            restoreSavedBiases(savedState, savedVariances);
            restoreSavedCalibration(savedState, savedVariances);
        }
        RefreshCalibrationRotations(state.rotations, state.calibration);
        // The output world frame continues where the last good state was.
        const double* saved = savedState.items;
        // Adds the saved position, turned by the old output rotation, to the offset. This has to
        // come before the rotation is replaced below. With an identity rotation, an offset of
        // (0.5, 0, 0) and a saved position of (1, 0, 2), the new offset is (1.5, 0, 2). With fewer
        // than 12 saved entries the offset stays.
        for (int i = 0; i < 3; ++i)
        {
            double moved = worldOffsetTranslation[i];
            if (savedState.count >= 12)
                for (int j = 0; j < 3; ++j)
                    moved += static_cast<double>(worldOffsetRotation[3 * i + j]) * saved[9 + j];
            worldOffsetTranslation[i] = static_cast<float>(moved);
        }
        // The product goes to a temporary because it reads worldOffsetRotation throughout. Once
        // the gyroscope attitude is folded in, it restarts at identity; otherwise the same turn
        // would be applied twice.
        float rotation[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                float sum = 0.0f;
                for (int k = 0; k < 3; ++k)
                    sum += worldOffsetRotation[3 * i + k] * gyroscopeAttitude[3 * k + j];
                rotation[3 * i + j] = sum;
            }
        std::memcpy(worldOffsetRotation, rotation, sizeof rotation);
        SetIdentityRotation(gyroscopeAttitude);
        // Clearing both flags ends the reset. If divergence stayed set, the next checkDivergence
        // would go straight to another reset.
        resetRequested = false;
        divergence = false;
        ++resetCount;
        TraceLine line(trace, 0, p.dumpSFInputData, TraceLine::kWholeCapacity);
        line.piece(" SFLOG: RESET %lld", static_cast<long long>(filterTime));
        line.values(" %.6e", saved, std::min(b, savedState.count));
    }
    else
    {
        worldOffsetTranslation[0] = worldOffsetTranslation[1] = worldOffsetTranslation[2] = 0.0f;
    }

    // Not entered after the reset branch above, which has already raised resetCount; levelling
    // again would discard the rotation that keeps the output continuous.
    if (resetCount == 0)
    {
        SetIdentityRotation(gyroscopeAttitude);
        lastAttitudeSampleTime = filterTime;
        gyroscopeAttitudeEnabled = true;
        // Level the world frame: gravity onto +z, the heading kept.
        const double* g = x + 15;
        // Roll about x, then pitch about y, with no turn about z. For gravity (0, 9.79, 0) roll is
        // 90 degrees and pitch 0, so the matrix rows are (1, 0, 0), (0, 0, -1), (0, 1, 0) and
        // gravity maps to (0, 0, 9.79). Zero gravity gives the identity, as atan2(0, 0) is 0.
        const double roll = std::atan2(g[1], g[2]);
        const double pitch = std::atan2(-g[0], std::sqrt(g[1] * g[1] + g[2] * g[2]));
        const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
        const double levelling[9] = {cp, sr * sp, cr * sp, 0.0, cr, -sr, -sp, sr * cp, cr * cp};
        for (int i = 0; i < 9; ++i)
            worldOffsetRotation[i] = static_cast<float>(levelling[i]);
    }

    // The base diagonal is copied out first because setDiagonalCovariance rewrites the rows it
    // would be read from.
    double variances[kMaxStateSize];
    for (int32_t i = 0; i < b; ++i)
        variances[i] = state.covariance(i, i);
    for (int32_t i = 0; i < features; ++i)
    {
        // The pixel value is already a variance, while the depth value is a deviation and is
        // squared: 2.0 becomes 4.0.
        variances[b + 3 * i] = p.stdPixelNoiseSqr;
        variances[b + 3 * i + 1] = p.stdPixelNoiseSqr;
        variances[b + 3 * i + 2] = p.std0DepthFeat * p.std0DepthFeat;
    }
    // This is where the state grows to include the features: 10 points on a base of 19 give N =
    // 49.
    setDiagonalCovariance(variances, b + 3 * features);
    stateInitialised = true;

    if (p.dumpSFInputData > 0)
    {
        {
            TraceLine line(trace, 1, p.dumpSFInputData, TraceLine::kWholeCapacity);
            line.piece(" X_INIT: %lld", static_cast<long long>(filterTime));
            line.values(" %.6e", x, b);
        }
        TraceLine line(trace, 1, p.dumpSFInputData, TraceLine::kWholeCapacity);
        line.piece(" P_INIT: %lld", static_cast<long long>(filterTime));
        line.values(" %.6e", variances, b);
    }
}

// Keeps the base entries and their variances only; features and correlations are not saved, so a
// restore brings back a diagonal covariance.
void SensorFusionCore::saveGoodState()
{
    const int32_t b = baseSize();
    savedState.resize(b);
    savedVariances.resize(b);
    for (int32_t i = 0; i < b; ++i)
    {
        savedState[i] = state.X.items[i];
        savedVariances[i] = state.covariance(i, i);
    }
    goodStateSaved = true;
}

// Returns true when tracking may go on, and also when resets are disabled or the state is not
// initialised. The tests only ever set the divergence flag, so one found during fast rotation
// stays pending and the reset follows on a later call.
bool SensorFusionCore::checkDivergence()
{
    const SensorFusionParameters& p = *parameters;
    if (!p.enableReset || !stateInitialised)
        return true;
    const double* x = state.X.items;
    const float speed = SpeedOf(x);

    if (featureCount() == 0)
        ++zeroFeatureFrames;
    else
        zeroFeatureFrames = 0;
    // With the defaults, the 11th frame in a row without features diverges if the speed is above
    // 4, and the 61st does at any speed. The 64-bit product keeps a large setting from
    // overflowing.
    if (zeroFeatureFrames > p.numFramesZeroMeas &&
        (speed > p.maxSpeedWhenZeroMeas || zeroFeatureFrames > 6 * static_cast<int64_t>(p.numFramesZeroMeas)))
        divergence = true;

    if (veryFastRotation)
        divergence = true;

    // The image barely moves while the speed is high.
    bool moving = false;
    const int32_t covered = std::min(predictedFeatureCount, kMaxFeatureSlots);
    if (covered >= 1)
    {
        const float threshold = static_cast<float>(p.changpixthrshld);
        int32_t changed = 0;
        // A slot without two positive pixel positions cannot count as changed but still belongs to
        // covered, so lost measurements push the result towards a static image.
        for (int32_t i = 0; i < covered; ++i)
        {
            const Vec2 now = featureSlots[i].measuredPixel;
            const Vec2 before = featureSlots[i].previousMeasuredPixel;
            if (now.x > 0 && now.y > 0 && before.x > 0 && before.y > 0 &&
                std::hypot(now.x - before.x, now.y - before.y) > threshold)
                ++changed;
        }
        // With 20 features the limit is 2: three changed ones mean moving, one means static, and
        // exactly two mean neither.
        const double tenth = 0.1 * covered;
        moving = changed > tenth;
        if (changed < tenth && speed > p.speedthrshldblowup)
        {
            // The post-increment makes a limit of 150 fire on the 151st static frame. These need
            // not be consecutive: a frame that fails the static test takes 5 off the count, for
            // instance 100 to 95, and a frame with no covered feature leaves it alone.
            if (staticImageFrames++ >= p.blowupcntr)
            {
                divergence = true;
                staticImageFrames = 0;
            }
        }
        else
            staticImageFrames = staticImageFrames >= 6 ? staticImageFrames - 5 : 0;
    }

    // The velocity keeps one direction for too long.
    if (p.velocityDirectionCheck)
    {
        // A standing body has no direction: none to compare with next time.
        float direction[3] = {0.0f, 0.0f, 0.0f};
        if (speed > 0.0f)
            for (int i = 0; i < 3; ++i)
                direction[i] = static_cast<float>(x[12 + i]) / speed;
        const float* last = lastVelocityDirection;
        // The stored direction has length 1 or 0, so 0.5 tells a real one from none.
        if (std::sqrt(last[0] * last[0] + last[1] * last[1] + last[2] * last[2]) >= 0.5f)
        {
            const float dot = direction[0] * last[0] + direction[1] * last[1] + direction[2] * last[2];
            // The absolute value makes a reversal count as the same direction. The default cosine
            // is about one degree, measured against the previous call, so a slow steady turn also
            // counts. A body now at rest gives a dot of 0 and restarts the count.
            if (std::fabs(dot) > p.velocityDirectionCosine)
            {
                if (directionFrames++ >= p.velocityDirectionFrames)
                {
                    divergence = true;
                    directionFrames = 0;
                }
            }
            else
                directionFrames = 0;
        }
        std::memcpy(lastVelocityDirection, direction, sizeof direction);
    }

    if (!divergence)
    {
        // A state is saved only with clear image motion, visible features and a majority of
        // inliers, as a later reset resumes from it. referenceRate follows entries 0 to 2 until
        // the first reset completes, then stays fixed.
        if (moving && zeroFeatureFrames == 0 && inlierFraction > 0.5f)
        {
            saveGoodState();
            if (resetCount == 0)
                Copy3(referenceRate, x);
        }
        return true;
    }
    if (!fastRotation && !resetRequested)
    {
        // Only a good state saved since the core was made is worth keeping.
        if (p.useWarmStart && goodStateSaved && SpeedOf(savedState.items) < 1.0f)
            parameters->writeWarmStart(savedState.items, savedVariances.items, savedState.count);
        // The reset itself leaves the saved state, the output offset and the gyroscope attitude in
        // place; initialiseFromCameraFrame needs them once resetRequested tells it to continue
        // from there.
        resetTracking();
        resetRequested = true;
    }
    return false;
}

void SensorFusionCore::restoreSavedBiases(const CountedArray<double>& savedState,
                                          const CountedArray<double>& savedVariances)
{
    if (savedState.count < kFixedCalibrationBase || savedVariances.count < kFixedCalibrationBase)
        return;
    // The two bias triples and entry 18. Position, velocity and the other base entries keep their
    // initial values.
    constexpr int32_t kEntries[] = {0, 1, 2, 6, 7, 8, 18};
    for (int32_t i : kEntries)
    {
        state.X.items[i] = savedState[i];
        state.covariance(i, i) = savedVariances[i];
    }
}

void SensorFusionCore::restoreSavedCalibration(const CountedArray<double>& savedState,
                                               const CountedArray<double>& savedVariances)
{
    if (!CalibrationInState(*parameters, state.N) || savedState.count < kEstimatedCalibrationBase ||
        savedVariances.count < kEstimatedCalibrationBase)
        return;
    for (int32_t i = kFixedCalibrationBase; i < kEstimatedCalibrationBase; ++i)
    {
        state.X.items[i] = savedState[i];
        state.covariance(i, i) = savedVariances[i];
    }
    refreshCalibrationBlock();
}

// Empties everything tied to the current run and returns the state to its initial values. Does
// nothing before set-up.
void SensorFusionCore::resetTracking()
{
    if (!setUp)
        return;
    const SensorFusionParameters& p = *parameters;
    cameraFrameCounter = 0;
    externalReference = false;
    externalReferencePoseIndex = -1;
    // The features are gone: none is offered until the next frame's lists.
    stateFeatureInfo.truncate(0);
    trackInfo.truncate(0);
    depthVarianceFrame = -1;
    noFeatureVisible = false;
    convergedPoints.truncate(0);
    convergedPoints.reserve(512);
    firstStablePointSet = false;
    firstStablePoint[0] = -100000.0;
    framesSinceBootstrap = 0;
    featureIdCounter = 0;
    predictedPoints.resize(0);
    predictedPositions.resize(0);
    predictedFeatureCount = 0;
    for (int32_t i = 0; i < p.maxAugmentedFeatures; ++i)
        featureSlots[i].clear();
    const uint64_t slots = static_cast<uint64_t>(p.maxAugmentedFeatures);
    measuredPoints.truncate(0);
    measuredPoints.reserve(slots);
    measurementIndices.truncate(0);
    measurementIndices.reserve(slots);
    trackedFlags.truncate(0);
    trackedFlags.reserve(slots);
    // Frame records and tracks go back to their pools.
    // (The slots gave up their observations above; the tracks give up
    // theirs first, so every record is free of references.)
    for (FeatureTrack* track : activeTracks)
    {
        track->reset();
        ReturnToPool(freeTracks, track, checkFreeTracks);
    }
    // The tracks now belong to the free pool; a pointer left in this list would be handed back a
    // second time at the next reset.
    activeTracks.truncate(0);
    for (auto lists : {std::pair{&frameRecords, &freeFrameRecords},
                       std::pair{&augmentationFrameRecords, &freeAugmentationFrameRecords}})
    {
        for (FrameRecord* record : *lists.first)
        {
            // The count is forced to zero whatever it was, so nothing may go on using a record
            // across a reset.
            record->references = 0;
            record->recycle();
            ReturnToPool(*lists.second, record, checkFreeFrameRecords);
        }
        lists.first->truncate(0);
    }
    pendingAnchorIndex = 0;
    // The IMU stage's run: a new window from the next stage on.
    filterTime = 0;
    stageEndCounter = 0;
    anchorPoseCount = 0;
    measurementUpdate = false;
    ringWriteCounter = 0;
    gyroscopeSampleCount = 0;
    accelerometerSampleCount = 0;
    lastProcessedSampleTime = 0;
    FrameClock::instance().reset();
    setInitialState();
    // Has to follow setInitialState, which rewrites the calibration entries when they are part of
    // the state.
    refreshCalibrationBlock();
}
}
