// The camera-frame step: divergence check, detection or tracking, the
// camera update (or the initialisation), the published poses, augmentation
// with new features from the tracks and the per-frame bookkeeping.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "Tracking/TextClassification/Hooks/AxisAngleRotation.h"

namespace VRIX::SensorFusion
{
namespace
{
// The camera pose of the state as 12 floats (the translation narrowed).
void CameraPoseOf(const SensorFusionCore& core, float pose[12])
{
    double t[3];
    ComputeCameraPose(core.state.rotations, core.state.calibration, core.state.X.items, core.stateInitialised, pose,
                      t);
    for (int i = 0; i < 3; ++i)
        pose[9 + i] = static_cast<float>(t[i]);
}

// The angle (radians) of the rotation b^T a for two rotation vectors:
// atan2 of the skew part's length over the cosine, accurate at every angle.
double RelativeRotationAngle(const double* a, const double* b)
{
    const Matrix33d Ra = RotationFromVector(a, nullptr, nullptr);
    const Matrix33d Rb = RotationFromVector(b, nullptr, nullptr);
    double R[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            // Summing over k, the row index of both matrices, forms Rb^T Ra without building a
            // transpose.
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                s += Rb.m[3 * k + i] * Ra.m[3 * k + j];
            R[3 * i + j] = s;
        }
    // The three differences are twice the sine times the axis, and the trace is 1 plus twice the
    // cosine. A quarter turn about z has R[3] = 1, R[1] = -1 and trace 1, so the sine is 1, the
    // cosine 0 and the result pi/2. The sine comes from a length and cannot be negative, which
    // keeps the result within 0 to pi.
    const double sx = R[7] - R[5], sy = R[2] - R[6], sz = R[3] - R[1];
    const double sine = 0.5 * std::sqrt(sx * sx + sy * sy + sz * sz);
    const double cosine = 0.5 * (R[0] + R[4] + R[8] - 1.0);
    return std::atan2(sine, cosine);
}
}

// Records the current measurement at most once while anchorMeasured stays set, and does nothing
// for a track that was not followed in this frame.
void FeatureTrack::appendObservation(int32_t minimum)
{
    if (anchorMeasured != 0 || trackedThisFrame == 0)
        return;
    anchorMeasured = 1;
    observations.pushBack(measuredPoint);
    // The history holds 64 pairs; a longer track keeps its count there (the
    // bookkeeping retires tracks long before that).
    if (historyCount < static_cast<uint64_t>(kHistory))
    {
        positionHistory[historyCount][0] = static_cast<double>(measuredPoint.x);
        positionHistory[historyCount][1] = static_cast<double>(measuredPoint.y);
        ++historyCount;
    }
    // The comparison is strict: with a minimum of 3 the track becomes ready at its fourth pair. A
    // negative minimum counts as 0, so the first pair is then enough.
    if (historyCount > static_cast<uint64_t>(std::max(minimum, 0)))
        flags[kTrackReady] = 1;
}

// Runs one frame in a fixed order: start the track job, detect or track the state's features,
// update the filter, derive the poses from the updated state, join the job, augment, retire
// tracks, then report. measuredPoints and measurementIndices carry the measurements between these
// stages, and activeTracks the candidates for new features. Returns false, with nothing touched
// and the frame not counted, when the set-up is missing.
bool SensorFusionCore::processCameraFrame(const CameraFrameData& frame, int64_t frameTime)
{
    if (!setUp || parameters == nullptr)
        return false;
    const SensorFusionParameters& p = *parameters;
    KitStopwatch whole;
    whole.start(true);
    FitFrameRecord fit;
    std::memset(&fit, 0, sizeof fit);
    frameStats.frameNumber = cameraFrameCounter;

    float alignment[12];
    SetIdentityPose(alignment);
    if (externalReference)
    {
        // Only the alignment is used here; origin and rotation are by-products that
        // followExternalReference stores later. Without an external reference the alignment stays
        // the identity and the output is the plain camera pose.
        double origin[3], rotation[9];
        computeReferenceAlignment(externalPose, origin, rotation, alignment);
    }
    checkDivergence();

    // Read after checkDivergence, so that the pose belongs to the state which that call leaves
    // behind.
    CameraPoseOf(*this, jobPose);
    const bool threaded = p.multiThreadMode && worker != nullptr;
    if (threaded)
    {
        // jobPose and jobFrame have to be set before the barrier is passed. From here until
        // barrierB the job may use them, so this method does not read activeTracks in between.
        jobFrame = &frame;
        barrierA.wait();
    }

    // Holding the counter at 0 while there is no initialised state sends each such frame through
    // the detection branch below.
    if (!stateInitialised)
        framesSinceBootstrap = 0;
    // Filled by trackStateFeatures and handed on to detectNewFeatures; it stays empty on the
    // detection branch and on frames without vision.
    KitVector<Vec2> predicted;
    if (framesSinceBootstrap == 0)
    {
        FrameRecord* record = addFrameRecord(frame, jobPose, false);
        KitVector<Matrix34> anchors;
        // Rows of four: the identity rotation, no translation.
        Matrix34 identity{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}};
        anchors.pushBack(identity);
        applyAnchorPoses(anchors);
        bootstrapFeatures(jobPose, frame, record);
    }
    else
    {
        if (visionPresent)
            predictFeatures();
        KitVector<uint64_t> dropped;
        KitVector<Matrix34> removed;
        // The poses collected in removed go straight to applyAnchorPoses, before tracking.
        pruneStateFeatures(dropped, removed);
        applyAnchorPoses(removed);
        findFirstStablePoint();
        if (visionPresent)
            trackStateFeatures(jobPose, predicted, frame);
        else
        {
            // The two lists are parallel, entry i of one belonging to entry i of the other, so
            // they are emptied together.
            measuredPoints.truncate(0);
            measurementIndices.truncate(0);
        }
        frameStats.predictedFeatures = predictedFeatureCount;
    }

    KitStopwatch cameraStep;
    cameraStep.start(true);
    if (visionPresent)
    {
        KitVector<Vec2> points;
        points.reserve(static_cast<uint64_t>(std::max(p.maxAugmentedFeatures, 1)));
        // Turns pixels into normalised image coordinates before the distortion is taken out: with
        // principalX 320 and invFocalX 0.002, a pixel x of 420 enters undistort as 0.2. The order
        // is kept, so points[i] still belongs to measurementIndices[i].
        for (const Vec2& pixel : measuredPoints)
            points.pushBack(camera.undistort(Vec2{(pixel.x - camera.principalX) * camera.invFocalX,
                                                  (pixel.y - camera.principalY) * camera.invFocalY}));
        processCameraMeasurements(points);
        // This stopwatch runs inside cameraStep, so cameraUpdate includes the time reported as
        // depthParameterStep.
        KitStopwatch depthStep;
        depthStep.start(true);
        switchDepthForms(featureSlots, anchorPoseCount);
        frameStats.depthParameterStep = depthStep.elapsedMilliseconds(true);
    }
    frameStats.cameraUpdate = cameraStep.elapsedMilliseconds(true);

    // Computed again because the measurements may have changed the state since jobPose was taken.
    // The translation stays in double here, and only the copy in updated is narrowed.
    ComputeCameraPose(state.rotations, state.calibration, state.X.items, stateInitialised, worldToCamera.rotation,
                      worldToCamera.translation);
    float updated[12];
    std::memcpy(updated, worldToCamera.rotation, sizeof worldToCamera.rotation);
    for (int i = 0; i < 3; ++i)
        updated[9 + i] = static_cast<float>(worldToCamera.translation[i]);

    // The output camera pose: the updated one composed with the alignment.
    float* out = frameStats.cameraPose;
    // A point goes through the alignment first and the updated pose second: R = Ru Ra and t = tu +
    // Ru ta. With Ru the identity, tu = (0, 0, 1) and ta = (2, 0, 0), the output translation is
    // (2, 0, 1).
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
        {
            float s = 0.0f;
            for (int k = 0; k < 3; ++k)
                s += updated[3 * i + k] * alignment[3 * k + j];
            out[3 * i + j] = s;
        }
        float t = updated[9 + i];
        for (int k = 0; k < 3; ++k)
            t += updated[3 * i + k] * alignment[9 + k];
        out[9 + i] = t;
    }
    // The product of two float rotations drifts slightly from orthonormal through rounding, which
    // this removes.
    OrthonormalizeRotation(out);

    if (stateInitialised)
    {
        const double* x = state.X.items;
        const float w[3] = {static_cast<float>(x[3]), static_cast<float>(x[4]), static_cast<float>(x[5])};
        RotationFromAxisAngle(w, frameStats.bodyPose);
        for (int i = 0; i < 3; ++i)
            frameStats.bodyPose[9 + i] = static_cast<float>(x[9 + i]);
    }
    else
        SetIdentityPose(frameStats.bodyPose);

    if (threaded)
    {
        // activeTracks is read from the next statement on, so the job must have finished with it;
        // only then may jobFrame drop its pointer to the caller's frame.
        barrierB.wait();
        jobFrame = nullptr;
    }
    else if (visionPresent)
        trackFeatureTracks(updated, frame);
    frameStats.featureTracks = static_cast<int32_t>(activeTracks.size());

    // Augmentation.
    bool augmented = false;
    int32_t batchRows = 0;
    if (augmentationDue(visionPresent))
    {
        augmented = true;
        detectNewFeatures(updated, predicted, frame);
        if (!activeTracks.empty())
        {
            // addLostFeatures compares this time with filterTime: once they are equal it knows
            // that this frame has its clone and does not ask addFeature for a second one.
            lastAugmentationTime = filterTime;
            appendPoseClone(anchorPoseCount, filterTime);
            addFrameRecord(frame, updated, true);
        }
        for (FeatureTrack* track : activeTracks)
            track->appendObservation(p.minNumMeasForTriangulation);
        if (static_cast<int32_t>(measuredPoints.size()) < p.maxAugmentedFeatures)
        {
            // Candidates name their tracks by position in activeTracks, so that list must not be
            // reordered until they have been used.
            const int32_t candidates = collectDelayLineCandidates();
            int32_t triangulate = 0, add = 0, batch = 0;
            planCandidateUse(candidates, triangulate, add, batch);
            if (!noFeatureVisible)
            {
                const int32_t accepted = triangulateCandidates(triangulate);
                applyBatchMeasurements(accepted, batch);
            }
            else
                addLostFeatures(add, updated);
        }
        // The count is saved for the fit report before both counters are cleared for the next
        // augmentation.
        batchRows = state.updateCounts[0];
        state.updateCounts[0] = state.updateCounts[1] = 0;
        // This is an offset into the state vector, not a clone number, and -1 stands for no
        // protected clone. Removing the oldest clone can move the later ones, hence the index is
        // stored again after the call.
        int32_t protectedIndex = externalReference ? externalReferencePoseIndex : -1;
        KitVector<Matrix34> removed;
        reanchorAndRemoveOldestClone(featureSlots, anchorPoseCount, protectedIndex, removed, filterTime);
        keepExternalReferenceIndex(protectedIndex);
        applyAnchorPoses(removed);
    }
    // Has to follow the augmentation: it compacts activeTracks, which would break the positions
    // held by the candidates, and it retires the tracks that the augmentation has just put into
    // the state.
    recycleTracks();

    cameraStep.start(true);
    // Voting waits for frames without the augmentation's heavy updates.
    if (p.estimate_normals && !augmented)
        estimateNormals();
    frameStats.normalEstimation = cameraStep.elapsedMilliseconds(true);

    // Runs after the clone removal, when externalReferencePoseIndex fits the current state layout
    // again.
    if (externalReference)
        followExternalReference();
    tracePose(frameTime);

    // The stopwatch covers only this method, so the inertial stage, timed separately, is added.
    // The reporting below is not included.
    frameStats.frameTotal = whole.elapsedMilliseconds(true) + frameStats.imuStage;
    if (stateInitialised && fitReport != nullptr)
    {
        const FrameClock& clock = FrameClock::instance();
        // Layout of the state's first 18 values, also used by tracePose: gyroscope bias 0-2,
        // rotation vector 3-5, accelerometer bias 6-8, position 9-11, velocity 12-14, gravity
        // 15-17. The covariance uses the same indices.
        const double* x = state.X.items;
        fit.frameCount = clock.frameCount;
        fit.frameTime = clock.lastFrameTime;
        for (int i = 0; i < 3; ++i)
        {
            fit.position[i] = x[9 + i];
            fit.attitude[i] = x[3 + i];
            fit.accelerometerBias[i] = x[6 + i];
            fit.gyroscopeBias[i] = x[i];
            fit.gravity[i] = x[15 + i];
            fit.accelerometerBiasSigma[i] = std::sqrt(state.covariance(6 + i, 6 + i));
            fit.gyroscopeBiasSigma[i] = std::sqrt(state.covariance(i, i));
            fit.gravitySigma[i] = std::sqrt(state.covariance(15 + i, 15 + i));
        }
        fit.frameMilliseconds = frameStats.frameTotal;
        fit.stateFeatures = featureCount();
        fit.featureTracks = static_cast<int32_t>(activeTracks.size());
        fit.batchRows = batchRows;
        fit.steps = stepCount;
        fit.resetCount = resetCount;
        fitReport->update(fit);
    }
    SensorsKpiLine::build(scratch, frameStats);
    publishStateFeatureInfo();
    publishTrackInfo();
    ComputeOutputPose(*this);
    recycleFrameRecords();
    recycleAugmentationFrameRecords();
    // Advanced last, so that everything stamped during the frame, such as frameStats.frameNumber
    // and depthVarianceFrame, carries the same number.
    ++cameraFrameCounter;
    return true;
}

bool SensorFusionCore::augmentationDue(bool visionPresent) const
{
    const SensorFusionParameters& p = *parameters;
    if (FrameClock::instance().frameCount < p.framesToConverge || !stateInitialised || !visionPresent)
        return false;
    // With no clone yet there is nothing to measure the displacement against, so the first one is
    // due at once.
    const int32_t m = anchorPoseCount;
    if (m < 1)
        return true;
    double d = 0.0, alpha = 0.0;
    poseDisplacement(m, d, alpha);
    // One reason is enough: a long enough move, a large enough turn or too few features. With
    // limits of 0.1, 5 degrees and 10 features, a move of 0.05 and a turn of 2 degrees give false
    // at 12 features but true at 9.
    return !(d < p.minTransDispForAugPose && alpha < p.minRotDispForAugPose && featureCount() >= p.minAugmentedFeatures);
}

// Puts up to count candidates directly into the state, without the triangulation and batch update
// of the other path. The candidates' positions in activeTracks must still be valid.
void SensorFusionCore::addLostFeatures(int32_t count, const float pose[12])
{
    const SensorFusionParameters& p = *parameters;
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(delayLineCandidates.size()));
    FrameRecord* newest = frameRecords.empty() ? nullptr : frameRecords[frameRecords.size() - 1];
    for (int32_t i = 0; i < n; ++i)
    {
        const CandidateRecord& candidate = delayLineCandidates[static_cast<uint64_t>(i)];
        FeatureTrack* track = activeTracks[static_cast<uint64_t>(candidate.track)];
        // rho is the inverse depth and must not be zero; 0.5 gives a depth of 2.
        const double depth = 1.0 / candidate.rho;
        const float point[3] = {static_cast<float>(candidate.u), static_cast<float>(candidate.v),
                                static_cast<float>(depth)};
        // True for the first candidate at most, since the time is brought up to filterTime at
        // once; the later candidates share that clone.
        const bool newClone = filterTime != lastAugmentationTime;
        if (newClone)
            lastAugmentationTime = filterTime;
        const int32_t slot = addFeature(point, p.maxAugmentedFeatures, anchorPoseCount, newClone, filterTime,
                                        p.stdPixelNoiseSqr, candidate.depthDeviation);
        if (slot < 0 || newest == nullptr)
            continue;
        FeatureSlot& s = featureSlots[slot];
        s.clear();
        // The anchor index is the state offset of the newest clone, whose six values end the clone
        // block: with a base size of 18 and three clones it is 18 + 18 - 6 = 30. Depths at or
        // beyond depthParamThreshold start in form 1, nearer ones in form 0.
        s.initialise(track->measuredPixel, newest, pose, baseSize() + 6 * anchorPoseCount - 6, track->identifier,
                     depth >= p.depthParamThreshold ? 1 : 0, 0, static_cast<int32_t>(track->detectorScore));
        // Makes recycleTracks retire the track at the end of this frame, as the feature slot now
        // stands for the point.
        track->flags[kTrackInState] = 1;
    }
    // Applied once per call, however many features were added.
    if (n > 0)
        scaleVelocityCovariance(p.velocityCovarianceMultiplier);
}

// Traces the measurements and passes them to the filter, which they either update or initialise.
// Until both inertial sensors have been seen they are traced as ignored and go no further.
void SensorFusionCore::processCameraMeasurements(const KitVector<Vec2>& points)
{
    const bool seeded = gyroscopeSeen && accelerometerSeen;
    {
        TraceLine line(trace, 0, traceLevel());
        if (line)
        {
            line.piece(seeded ? "CAM: %lld %lu" : "CAM(Ignored): %lld %lu", static_cast<long long>(filterTime),
                       static_cast<unsigned long>(measurementIndices.size()));
            for (uint64_t i = 0; i < measurementIndices.size() && i < points.size(); ++i)
            {
                const uint64_t slot = measurementIndices[i];
                const int32_t id = slot < static_cast<uint64_t>(kMaxFeatureSlots) ? featureSlots[slot].identifier : -1;
                line.piece(" %d %.4e %.4e", id, static_cast<double>(points[i].x), static_cast<double>(points[i].y));
            }
        }
    }
    if (!seeded)
        return;
    if (stateInitialised)
    {
        // These lines are written before the update, so they show the state, its variances and its
        // features as they stood without this frame's measurements.
        const int32_t b = baseSize();
        {
            TraceLine line(trace, 2, traceLevel());
            if (line)
            {
                line.piece("Xc-: %lld ", static_cast<long long>(filterTime));
                line.values(" %.10e", state.X.items, b);
            }
        }
        {
            TraceLine line(trace, 2, traceLevel());
            if (line)
            {
                line.piece("Pc-: %lld ", static_cast<long long>(filterTime));
                for (int32_t i = 0; i < b; ++i)
                    line.piece(" %.6e", state.covariance(i, i));
            }
        }
        {
            TraceLine line(trace, 2, traceLevel());
            if (line)
            {
                const int32_t f = featureCount();
                line.piece("FeatInState: %d", f);
                for (int32_t j = 0; j < f && j < kMaxFeatureSlots; ++j)
                    line.piece(" %d", featureSlots[j].identifier);
            }
        }
        updateWithCameraMeasurements(points, measurementIndices);
    }
    else
        initialiseFromCameraFrame(points, measurementIndices);
}

void SensorFusionCore::updateWithCameraMeasurements(const KitVector<Vec2>& points, const KitVector<uint64_t>& indices)
{
    // The smallest of the three sizes bounds the loops, as each point needs an index and two
    // places in measurementValues: 40 points with 40 indices but only 60 values give 30.
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(
        {points.size(), indices.size(), static_cast<uint64_t>(measurementValues.count / 2)}));
    const int32_t f = std::min(featureCount(), kMaxFeatureSlots);
    StepRecord& record = cameraRecord;
    record.kind = kCameraFeatures;
    record.interval = 0.0;
    record.poseCount = anchorPoseCount;
    std::copy_n(processNoise, 14, record.processNoise);
    std::fill_n(measurementValues.items, 2 * n, 0.0);
    for (int32_t i = 0; i < n; ++i)
    {
        measurementValues[2 * i] = static_cast<double>(points[static_cast<uint64_t>(i)].x);
        measurementValues[2 * i + 1] = static_cast<double>(points[static_cast<uint64_t>(i)].y);
    }
    // The record takes a copy of each slot's count, anchor and depth form, so the update works
    // from the values at this moment.
    record.slotSuccesses.resize(f);
    record.anchorIndices.resize(f);
    record.depthForms.resize(f);
    for (int32_t j = 0; j < f; ++j)
    {
        record.slotSuccesses[j] = featureSlots[j].successCount;
        record.anchorIndices[j] = featureSlots[j].anchorIndex;
        record.depthForms[j] = featureSlots[j].depthForm;
    }
    // Only measurements of features in the state can be applied: a
    // detection's points name slots the state does not hold yet.
    int32_t kept = 0;
    // Counted in a pass of its own because measuredFeatures has to be sized before it is filled.
    for (int32_t i = 0; i < n; ++i)
        if (indices[static_cast<uint64_t>(i)] < static_cast<uint64_t>(f))
            ++kept;
    record.measuredFeatures.resize(kept);
    kept = 0;
    // Closes the gaps in place. kept does not exceed i, so no unread pair is overwritten. With
    // indices 0, 7, 2 and three features, slot 7 is skipped, measuredFeatures becomes 0, 2 and the
    // third pair moves to the second place.
    for (int32_t i = 0; i < n; ++i)
    {
        const uint64_t slot = indices[static_cast<uint64_t>(i)];
        if (slot >= static_cast<uint64_t>(f))
            continue;
        record.measuredFeatures[kept] = static_cast<int32_t>(slot);
        measurementValues[2 * kept] = measurementValues[2 * i];
        measurementValues[2 * kept + 1] = measurementValues[2 * i + 1];
        ++kept;
    }
    if (measurementUpdate && kept > 0)
    {
        CountedArray<double> values;
        values.resize(2 * kept);
        std::copy_n(measurementValues.items, 2 * kept, values.items);
        applyMeasurement(values, 2 * kept, record);
        // The variances follow the measurements the update kept, in order.
        const StepRecord& step = state.step;
        depthVarianceIdentifiers.truncate(0);
        measuredDepthVariances.truncate(0);
        if (step.kind == kCameraFeatures &&
            state.featureDepthVariances.size() == static_cast<uint64_t>(std::max(step.measuredFeatures.count, 0)))
        {
            depthVarianceFrame = cameraFrameCounter;
            for (int32_t i = 0; i < step.measuredFeatures.count; ++i)
            {
                const int32_t slot = step.measuredFeatures[i];
                if (slot < 0 || slot >= kMaxFeatureSlots)
                    continue;
                depthVarianceIdentifiers.pushBack(featureSlots[slot].identifier);
                measuredDepthVariances.pushBack(state.featureDepthVariances[static_cast<uint64_t>(i)]);
            }
        }
    }
    // The permission is used up even when nothing was applied; it must be set again before another
    // update can run.
    measurementUpdate = false;
}

// Computes where the external reference lies in the filter's world, by chaining the anchoring
// clone's pose, the camera's mounting on the body and the reference pose in the camera. If the
// stored index names no clone, all three outputs are the identity or zero.
void SensorFusionCore::computeReferenceAlignment(const ExternalPoseReference& reference, double origin[3],
                                                 double rotation[9], float alignment[12]) const
{
    SetIdentityPose(alignment);
    const int32_t s = externalReferencePoseIndex;
    const int32_t b = baseSize();
    // Clones take six values each after the base part. With a base size of 18, an index of 30 is
    // clone 2, which needs at least three clones and a state of 36 values; 31 falls between two
    // clones and is rejected.
    const int32_t k = (s - b) / 6;
    if (s < b || (s - b) % 6 != 0 || k >= anchorPoseCount || s + 6 > state.N)
    {
        std::memset(origin, 0, 3 * sizeof(double));
        for (int i = 0; i < 9; ++i)
            rotation[i] = i % 4 == 0 ? 1.0 : 0.0;
        return;
    }
    const double* x = state.X.items;
    // A clone holds its position in the first three values and its rotation vector in the last
    // three.
    const Matrix33d Rk = RotationFromVector(x + s + 3, nullptr, nullptr);
    const double* Rbc = state.rotations.Rbc.m;
    const double* tbc = state.calibration.tbc;
    double Rref[9], tref[3];
    for (int i = 0; i < 3; ++i)
    {
        // reference.pose is a 3 by 4 matrix in rows, with the translation in the fourth column,
        // unlike the 12-float poses here, which keep nine rotation values first and the
        // translation after them.
        for (int j = 0; j < 3; ++j)
            Rref[3 * i + j] = static_cast<double>(reference.pose[4 * i + j]);
        tref[i] = static_cast<double>(reference.pose[4 * i + 3]);
    }
    // p = T_k + R_k (Rbc t_ref + tbc).
    double inBody[3];
    for (int i = 0; i < 3; ++i)
        inBody[i] = Rbc[3 * i] * tref[0] + Rbc[3 * i + 1] * tref[1] + Rbc[3 * i + 2] * tref[2] + tbc[i];
    for (int i = 0; i < 3; ++i)
        origin[i] = x[s + i] + Rk.m[3 * i] * inBody[0] + Rk.m[3 * i + 1] * inBody[1] + Rk.m[3 * i + 2] * inBody[2];
    double RkRbc[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double v = 0.0;
            for (int l = 0; l < 3; ++l)
                v += Rk.m[3 * i + l] * Rbc[3 * l + j];
            RkRbc[3 * i + j] = v;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double v = 0.0;
            for (int l = 0; l < 3; ++l)
                v += RkRbc[3 * i + l] * Rref[3 * l + j];
            rotation[3 * i + j] = v;
        }
    // Passing through a rotation vector gives the alignment a proper rotation even if the
    // reference's floats are slightly off; the rotation output keeps the plain product.
    const Vector3d w = RotationToVector(rotation, nullptr);
    const float wf[3] = {static_cast<float>(w.v[0]), static_cast<float>(w.v[1]), static_cast<float>(w.v[2])};
    RotationFromAxisAngle(wf, alignment);
    for (int i = 0; i < 3; ++i)
        alignment[9 + i] = static_cast<float>(origin[i]);
}

void SensorFusionCore::followExternalReference()
{
    double origin[3], rotation[9];
    float pose[12];
    computeReferenceAlignment(externalPose, origin, rotation, pose);
    // Replaces whatever point findFirstStablePoint chose earlier in the frame, so the external
    // reference takes precedence.
    Copy3(firstStablePoint, origin);
    firstStablePointSet = true;
    // The orientation the output is taken against follows the clone as the
    // origin does: later poses refine the anchoring one, and a rotation
    // frozen at anchoring would part from the origin.
    for (int i = 0; i < 9; ++i)
        externalPose.spatialOrientation[i] = static_cast<float>(rotation[i]);
}

// Measures how far the body has moved and turned since clone m, counted from 1. Both results are 0
// when m is below 1 or the clone does not fit in the state.
void SensorFusionCore::poseDisplacement(int32_t m, double& distance, double& degrees) const
{
    distance = 0.0;
    degrees = 0.0;
    const int32_t s = baseSize() + 6 * (m - 1);
    if (m < 1 || s + 6 > state.N)
        return;
    const double* x = state.X.items;
    const double d[3] = {x[9] - x[s], x[10] - x[s + 1], x[11] - x[s + 2]};
    distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    degrees = RelativeRotationAngle(x + 3, x + s + 3) * 180.0 / 3.141592653589793;
}

void SensorFusionCore::planCandidateUse(int32_t candidates, int32_t& triangulate, int32_t& add, int32_t& batch) const
{
    const SensorFusionParameters& p = *parameters;
    const int32_t free = std::max(0, p.maxAugmentedFeatures - featureCount());
    batch = 0;
    if (noFeatureVisible || !p.doDelayLineUpdate)
    {
        // Without the delay-line update the free slots are the only limit: with 5 free and 8
        // candidates, both counts are 5.
        triangulate = add = std::min(free, candidates);
        return;
    }
    triangulate = add = 0;
    const double measured = static_cast<double>(measuredPoints.size());
    // Multiplying as doubles keeps the square from overflowing an int.
    float budget = static_cast<float>(static_cast<double>(p.maxAugmentedFeatures) * p.maxAugmentedFeatures -
                                      measured * measured);
    if (candidates < 1 || budget <= 0.0f)
        return;
    const int32_t n = std::min<int32_t>(candidates, static_cast<int32_t>(delayLineCandidates.size()));
    // Each candidate costs the square of its earlier observations, and the one that exhausts the
    // budget is still taken. With a maximum of 20 and 16 measured, the budget is 400 - 256 = 144;
    // candidates of 8 observations leave 80, 16 and then -48, so the batch is 3.
    for (int32_t k = 1; k <= n; ++k)
    {
        batch = k;
        if (k == n)
            break;
        const float o = static_cast<float>(delayLineCandidates[static_cast<uint64_t>(k - 1)].earlierObservations);
        budget -= o * o;
        if (budget <= 0.0f)
            break;
    }
    triangulate = batch;
    add = std::min(batch, free);
}

void SensorFusionCore::scaleVelocityCovariance(double s)
{
    const int32_t n = state.N;
    double* P = state.P;
    constexpr int32_t kStride = FilterState::kStride;
    // Copies the upper triangle onto the lower one first, so that the scaling below works on a
    // full symmetric matrix.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < i; ++j)
            P[i * kStride + j] = P[j * kStride + i];
    const double s2 = s * s;
    // Columns first, then rows: the terms between velocity and the rest are multiplied by s2 once,
    // the velocity block itself twice. With s = 2 that is a factor of 4 and of 16, and the matrix
    // stays symmetric.
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 12; j < 15 && j < n; ++j)
            P[i * kStride + j] *= s2;
    for (int32_t i = 12; i < 15 && i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            P[i * kStride + j] *= s2;
}

// Retires finished tracks to the pool and compacts the rest in their order, rebuilding
// trackedPixels so that entry i belongs to activeTracks[i].
void SensorFusionCore::recycleTracks()
{
    const SensorFusionParameters& p = *parameters;
    trackedPixels.truncate(0);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < activeTracks.size(); ++i)
    {
        FeatureTrack* track = activeTracks[i];
        // A track ends when its point is in the state, its history has reached the limit, it was
        // lost in this frame or, with the delay-line update on, its measurements went into a
        // batch.
        const bool done = track->flags[kTrackInState] != 0 ||
                          track->historyCount >= static_cast<uint64_t>(std::max(p.maxAnchorMeasForPruning, 0)) ||
                          track->trackedThisFrame == 0 || (p.doDelayLineUpdate && track->flags[kTrackBatchUsed] != 0);
        if (done)
        {
            track->reset();
            ReturnToPool(freeTracks, track, checkFreeTracks);
            continue;
        }
        activeTracks[kept++] = track;
        trackedPixels.pushBack(track->measuredPixel);
    }
    // Cuts off the tail, whose pointers are either duplicates of moved tracks or already back in
    // the pool.
    activeTracks.truncate(kept);
}

void SensorFusionCore::tracePose(int64_t frameTime)
{
    TraceLine line(trace, 0, traceLevel());
    if (!line)
        return;
    const double* x = state.X.items;
    // Clamping at 0 makes a variance that rounding has pushed slightly below zero print as 0
    // instead of NaN.
    auto sigma = [this](int32_t i) { return std::sqrt(std::max(state.covariance(i, i), 0.0)); };
    const int32_t f = featureCount();
    line.piece("SFLOG, 3D SFPose: timeStamp=%lld, Rsb %.4f %.4f %.4f, Tsb %.4f %.4f %.4f, GyrBias  %.4f %.4f %.4f "
               "AccBias  %.4f %.4f %.4f Gravity  %.4f %.4f %.4f std_Tsb: %.4f %.4f %.4f, std_Vsb:  %.4f %.4f %.4f "
               "Nfeat %d ",
               static_cast<long long>(frameTime), x[3], x[4], x[5], x[9], x[10], x[11], x[0], x[1], x[2], x[6], x[7],
               x[8], x[15], x[16], x[17], sigma(9), sigma(10), sigma(11), sigma(12), sigma(13), sigma(14), f);
    for (int32_t j = 0; j < f && j < kMaxFeatureSlots; ++j)
        line.piece(" %d", featureSlots[j].identifier);
}
}
