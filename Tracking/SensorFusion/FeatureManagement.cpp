// The filter's front end: the frame records, the state features' slots
// (bootstrap, tracking, pruning), the feature tracks (detection, start,
// tracking) and the tracking job of the worker thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
// A list's record taken for reuse, or a new one.
FrameRecord* TakeRecord(KitVector<FrameRecord*>& free)
{
    // Reuse takes the last element, so no other entry moves. The caller puts the record on a live
    // list, from which Recycle later hands it back.
    if (free.empty())
        return new FrameRecord();
    FrameRecord* record = free[free.size() - 1];
    free.truncate(free.size() - 1);
    return record;
}

// The live records still named by an observation stay, in order; the
// others are recycled onto the free list (once, with the check).
void Recycle(KitVector<FrameRecord*>& live, KitVector<FrameRecord*>& free, bool check)
{
    // Compacts in place: kept never passes i, so no unread entry is overwritten. With live records
    // A, B, C and only B unreferenced, C moves to index 1 and the list is cut to two.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < live.size(); ++i)
    {
        FrameRecord* record = live[i];
        if (record->references > 0)
        {
            live[kept++] = record;
            continue;
        }
        record->recycle();
        ReturnToPool(free, record, check);
    }
    live.truncate(kept);
}

// The distorted pixel of a normalised point with the full-resolution model.
Vec2 DistortedPixel(const CameraCalibration& camera, Vec2 normalised)
{
    const Vec2 d = camera.distort(normalised);
    return Vec2{d.x * camera.focalX + camera.principalX, d.y * camera.focalY + camera.principalY};
}

bool InsideImage(const CameraCalibration& camera, Vec2 pixel)
{
    return pixel.x >= 0.0f && pixel.x <= camera.width && pixel.y >= 0.0f && pixel.y <= camera.height;
}

}

// ---- frame records

FrameRecord* SensorFusionCore::addFrameRecord(const CameraFrameData& frame, const float pose[12], bool link)
{
    FrameRecord* record = TakeRecord(freeFrameRecords);
    record->attachImages(frame, cameraFrameCounter);
    // With delay-line anchors the pose given here is provisional: it is set with 0, and
    // applyAnchorPoses later replaces it through setInversePose with 1.
    const bool anchored = parameters != nullptr && parameters->use_delay_line_poses_anchors;
    record->setPose(pose, anchored ? 0 : 1);
    frameRecords.pushBack(record);
    // Linking adds the new record as an observation to each predicted slot. detectNewFeatures
    // passes false, since its record serves the new tracks instead.
    if (link)
    {
        const int32_t T = std::min(predictedFeatureCount, kMaxFeatureSlots);
        for (int32_t i = 0; i < T; ++i)
            featureSlots[i].addObservation(record);
    }
    return record;
}

FrameRecord* SensorFusionCore::addAugmentationFrameRecord(const CameraFrameData& frame, const float pose[12])
{
    FrameRecord* record = TakeRecord(freeAugmentationFrameRecords);
    record->attachImages(frame, cameraFrameCounter);
    record->setPose(pose, 1);
    augmentationFrameRecords.pushBack(record);
    return record;
}

void SensorFusionCore::recycleFrameRecords()
{
    // applyAnchorPoses finds records by their position in frameRecords through pendingAnchorIndex.
    // Compacting the list would shift those positions and give anchors to the wrong frames.
    if (parameters != nullptr && parameters->use_delay_line_poses_anchors)
        return;
    Recycle(frameRecords, freeFrameRecords, checkFreeFrameRecords);
}

void SensorFusionCore::recycleAugmentationFrameRecords()
{
    Recycle(augmentationFrameRecords, freeAugmentationFrameRecords, checkFreeFrameRecords);
}

void SensorFusionCore::applyAnchorPoses(const KitVector<Matrix34>& anchors)
{
    if (parameters == nullptr || !parameters->use_delay_line_poses_anchors || anchors.empty())
        return;
    // The spatial frame's alignment with an external reference: the
    // identity until one is set.
    float alignment[12];
    SetIdentityPose(alignment);
    for (const Matrix34& anchor : anchors)
    {
        // The index carries over between calls, so anchors are matched to records strictly in
        // order. Anchors beyond the last record are left unused in this call.
        if (pendingAnchorIndex >= frameRecords.size())
            break;
        FrameRecord* record = frameRecords[pendingAnchorIndex];
        // L = P o Z: the frame's camera-to-world pose.
        float P[12], L[12], O[12];
        // Repacks a row-major 3 x 4 matrix into nine rotation values followed by three translation
        // values: data[7], the y translation, lands in P[10].
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                P[3 * r + c] = anchor.data[4 * r + c];
            P[9 + r] = anchor.data[4 * r + 3];
        }
        ComposePoses(P, cameraToBody, L);
        OrthonormalizeRotation(L);
        // Must come before the next composition, which reads the record's pose that goes with this
        // inverse.
        record->setInversePose(L, 1);
        // The frame's world-to-camera pose in the aligned frame.
        ComposePoses(record->pose, alignment, O);
        OrthonormalizeRotation(O);
        float axis[3], angle = 0.0f;
        RotationToAxisAngle(O, axis, angle);
        char text[1024];
        const int n = std::snprintf(text, sizeof text,
                                    "AnchorFrameIdx: %d; AnchorRot: %f; %f; %f; AnchorTrans: %f; %f; %f;",
                                    record->frameIndex, double(angle * axis[0]), double(angle * axis[1]),
                                    double(angle * axis[2]), double(O[9]), double(O[10]), double(O[11]));
        // snprintf returns the length it wanted, which may exceed the buffer, so the append is
        // capped at the 1023 characters that can really be there. A negative result appends
        // nothing.
        if (n > 0)
            frameStats.anchorText.append(text, static_cast<uint64_t>(std::min<int>(n, sizeof text - 1)));
        ++pendingAnchorIndex;
    }
}

// ---- the state features' slots

void SensorFusionCore::bootstrapFeatures(const float pose[12], const CameraFrameData& frame, FrameRecord* record)
{
    const SensorFusionParameters& p = *parameters;
    // The grid detector's own detection: nothing is followed yet.
    detectorTiming = DetectorTiming{};
    FeaturePyramid pyramid{};
    // Levels the frame does not have are passed as null, so the pyramid has four entries whatever
    // the frame's level count.
    for (int32_t i = 0; i < 4; ++i)
        pyramid.levels[i] = i < frame.levelCount() ? &frame.level(i) : nullptr;
    ExtractionTimings timings{};
    featureDetector->extract(pyramid, timings, true);
    KitVector<GridPoint> corners = featureDetector->selectedPoints();
    KitVector<uint32_t> scores;
    scores.reserve(corners.size());
    for (int32_t score : featureDetector->selectedScores())
        scores.pushBack(static_cast<uint32_t>(score));
    // Emptied before the corner count is tested, so a bootstrap that gives up leaves no
    // measurements from an earlier frame behind.
    measuredPoints.truncate(0);
    measurementIndices.truncate(0);
    trackedFlags.truncate(0);
    // All or nothing: below the minimum no slot is touched and the frame counter starts again from
    // 0.
    if (corners.size() < static_cast<uint64_t>(std::max(p.minNumInitFeat, 0)))
    {
        framesSinceBootstrap = 0;
        return;
    }
    ++framesSinceBootstrap;
    KitVector<int32_t> order;
    orderCorners(scores, corners, order);
    // orderCorners puts the corners in order of preference, so cutting the list at k keeps the
    // preferred ones. Its entries index corners and scores alike.
    const int32_t k = static_cast<int32_t>(std::min<uint64_t>(order.size(), static_cast<uint64_t>(p.maxAugmentedFeatures)));
    KitStopwatch watch;
    for (int32_t i = 0; i < k; ++i)
    {
        const int32_t c = order[i];
        const Vec2 pixel{corners[c].x, corners[c].y};
        measuredPoints.pushBack(pixel);
        // During bootstrap measurement i belongs to slot i. Later, in trackStateFeatures, the two
        // can differ, which is why the index list exists.
        measurementIndices.pushBack(static_cast<uint64_t>(i));
        trackedFlags.pushBack(1);
        watch.start(true);
        featureSlots[i].clear();
        // The counter is shared with startFeatureTracks, so slots and tracks draw their
        // identifiers from one sequence.
        ++featureIdCounter;
        featureSlots[i].initialise(pixel, record, pose, -1, featureIdCounter, p.bootstrapInverseDepth ? 1 : 0, 0,
                                   static_cast<int32_t>(scores[c]));
        frameStats.slotResets += watch.elapsedMilliseconds(true);
    }
    frameStats.initialisedFeatures = k;
}

void SensorFusionCore::trackStateFeatures(const float pose[12], KitVector<Vec2>& predicted,
                                          const CameraFrameData& frame)
{
    KitStopwatch watch;
    watch.start(true);
    const uint64_t slots = static_cast<uint64_t>(std::max(parameters->maxAugmentedFeatures, 0));
    KitVector<Vec2> points;
    KitVector<uint64_t> indices;
    points.reserve(slots);
    indices.reserve(slots);
    ++framesSinceBootstrap;
    driverTracker.setPose(pose);
    // Without an initialised state or a measurement update there is nothing to follow, and the old
    // measurements are dropped so that they are not taken for this frame's.
    if (!stateInitialised || !measurementUpdate)
    {
        measuredPoints.truncate(0);
        measurementIndices.truncate(0);
        return;
    }
    const int32_t n = std::min(predictedFeatureCount, kMaxFeatureSlots);
    for (int32_t i = 0; i < n; ++i)
    {
        // Predictions are stored as undistorted normalised points, while the tracker works on
        // image pixels, so each one is distorted first.
        const Vec2 normalised{static_cast<float>(predictedPoints[2 * i]), static_cast<float>(predictedPoints[2 * i + 1])};
        const Vec2 pixel = DistortedPixel(camera, normalised);
        FeatureSlot& slot = featureSlots[i];
        slot.setPrediction(pixel);
        for (int e = 0; e < 3; ++e)
            slot.point[e] = static_cast<float>(predictedPositions[3 * i + e]);
        // Only predictions inside the image go to the caller, which may pass them on to detection.
        // The tracker below still gets all n slots, visible or not.
        if (InsideImage(camera, pixel))
            predicted.pushBack(pixel);
    }
    driverTracker.trackSlots(featureSlots, n, frame, pose);
    for (int32_t j = 0; j < n; ++j)
    {
        const FeatureSlot& slot = featureSlots[j];
        // Packs the measured slots and remembers where they came from: if slots 0 and 2 of three
        // are measured, points holds two pixels, indices holds 0 and 2, and the flag of slot 1 is
        // 0.
        if (slot.measured != 0)
        {
            points.pushBack(slot.measuredPixel);
            indices.pushBack(static_cast<uint64_t>(j));
        }
        if (trackedFlags.size() < static_cast<uint64_t>(j) + 1)
            trackedFlags.resize(static_cast<uint64_t>(j) + 1);
        trackedFlags[j] = slot.measured;
    }
    measuredPoints.swap(points);
    measurementIndices.swap(indices);
    frameStats.stateFeatureTracking = watch.elapsedMilliseconds(true);
}

int32_t SensorFusionCore::flagUnreliableFeatures(const FeatureSlot* slots, KitVector<uint8_t>& flags,
                                                 int32_t poseCount)
{
    // The state vector holds the base part, then six values for each pose, then three for each
    // feature. With two poses the features start 12 entries after the base, and feature i's third
    // value is at first + 3 * i + 2.
    const int32_t first = baseSize() + 6 * poseCount;
    const int32_t rest = state.N - first;
    flags.truncate(0);
    // Less than one whole feature in the state gives an empty flag list, so callers must check its
    // size before indexing.
    if (rest < 3)
        return 0;
    const int32_t f = std::min(rest / 3, kMaxFeatureSlots);
    const double limit = parameters->maxRobustWeight;
    int32_t inliers = 0;
    for (int32_t i = 0; i < f; ++i)
    {
        // A negative third value means behind the camera only for slots with depth form 1; for
        // other forms the sign is ignored and the robust weight alone decides.
        const bool behind = slots[i].depthForm == 1 && state.X.items[first + 3 * i + 2] < 0.0;
        // An exact comparison with 1.0 counts the inliers, while a weight merely above the limit
        // gets the feature flagged. A weight between the two does neither.
        const double weight = state.robustWeights[i];
        flags.pushBack(behind || weight > limit ? 1 : 0);
        if (weight == 1.0)
            ++inliers;
    }
    return inliers;
}

int32_t SensorFusionCore::pruneStateFeatures(KitVector<uint64_t>& dropped, KitVector<Matrix34>& removedPoses)
{
    const SensorFusionParameters& p = *parameters;
    const int32_t first = baseSize() + 6 * anchorPoseCount;
    // The depth variances before anything moves.
    double variances[kMaxStateSize];
    for (int32_t i = 0; i < state.N && i < kMaxStateSize; ++i)
        variances[i] = state.P[i * FilterState::kStride + i];
    KitVector<uint8_t> flags;
    const int32_t inliers = flagUnreliableFeatures(featureSlots, flags, anchorPoseCount);
    if (p.enableReset)
    {
        // For example, 12 inliers among 20 features give 0.6. A state without a whole feature
        // gives 0.
        const int32_t f = (state.N - first) / 3;
        inlierFraction = f >= 1 && state.N - first >= 3 ? static_cast<float>(inliers) / static_cast<float>(f) : 0.0f;
    }
    // Starts from the setting and is lowered by the first prediction inside the image, so it can
    // stay true only when the soft reset is enabled and no prediction is visible.
    noFeatureVisible = p.velocitySoftReset;
    const int32_t predictedCount = std::min(predictedFeatureCount, kMaxFeatureSlots);
    const int32_t slots = std::min(p.maxAugmentedFeatures, kMaxFeatureSlots);
    SlotPair keep[kMaxFeatureSlots];
    int32_t kept = 0;
    bool any = false;
    KitStopwatch watch;
    for (int32_t l = 0; l < slots; ++l)
    {
        FeatureSlot& slot = featureSlots[l];
        bool inside = true, flagged = false;
        // A slot without a prediction cannot be judged by position or flag; it keeps the defaults
        // and goes by its age alone.
        if (l < predictedCount)
        {
            const double u = predictedPoints[2 * l], v = predictedPoints[2 * l + 1];
            const double x = u * camera.focalX + camera.principalX, y = v * camera.focalY + camera.principalY;
            inside = x >= 0.0 && x <= camera.width && y >= 0.0 && y <= camera.height;
            if (inside)
                noFeatureVisible = false;
            flagged = static_cast<uint64_t>(l) < flags.size() && flags[l] != 0;
        }
        // Three ways out: too old, outside the image, or flagged. Of the rest, slots with an age
        // of 0 or more are kept; a negative age puts the slot in neither list, and the final
        // clearing covers it.
        if (slot.age >= static_cast<double>(p.maxAge) || !inside || flagged)
        {
            dropped.pushBack(static_cast<uint64_t>(l));
            watch.start(true);
            slot.clear();
            frameStats.slotResets += watch.elapsedMilliseconds(true);
            // A converged feature that left the image is kept as a point.
            const int32_t entry = first + 3 * l + 2;
            // The variance limit of 2.5e-5 is a standard deviation of 0.005 in the feature's third
            // state value. Features dropped for age or weight while still in view are not saved.
            if (l < predictedCount && !inside && entry < state.N && variances[entry] < 2.5e-5)
                convergedPoints.pushBack(Vector3d{predictedPositions[3 * l], predictedPositions[3 * l + 1],
                                                  predictedPositions[3 * l + 2]});
            any = true;
        }
        else if (slot.age >= 0.0)
            keep[kept++] = SlotPair{l, 0};
    }
    // With nothing dropped, the state, slots and predictions are all left as they were.
    if (!any)
        return 0;
    // The state first, while the slots are in their old order (the clone
    // removal reads the kept slots' anchors there and moves them).
    int32_t referenceIndex = externalReferencePoseIndex;
    const int32_t result = keepFeaturesAndRemoveClone(keep, kept, featureSlots, anchorPoseCount, referenceIndex,
                                                      removedPoses, filterTime);
    keepExternalReferenceIndex(referenceIndex);
    // Compaction in place: a kept slot only ever moves down, onto a
    // dropped slot or one already moved out. Observations change hands
    // with their references.
    CountedArray<double> points, positions;
    points.resize(2 * kept);
    positions.resize(3 * kept);
    for (int32_t a = 0; a < kept; ++a)
    {
        // keep is in ascending order, so from is at least a. If slots 1 and 3 of five are dropped,
        // keep names 0, 2, 4: slot 2 moves to 1, then slot 4 moves to 2, which has already been
        // vacated.
        const int32_t from = keep[a].slot;
        for (int e = 0; e < 2; ++e)
            points[2 * a + e] = from < predictedCount ? predictedPoints[2 * from + e] : 0.0;
        for (int e = 0; e < 3; ++e)
            positions[3 * a + e] = from < predictedCount ? predictedPositions[3 * from + e] : 0.0;
        if (from == a)
            continue;
        featureSlots[a].clear();
        featureSlots[a].assign(featureSlots[from]);
        // The observations now belong to slot a. Emptying the source list first keeps the
        // following clear from releasing references that the new owner still holds.
        featureSlots[from].observations.truncate(0);
        featureSlots[from].clear();
    }
    for (int32_t l = kept; l < slots; ++l)
        featureSlots[l].clear();
    // Predictions are replaced together with the count, so that index a again means the same
    // feature in the slots, points and positions. Kept slots that had no prediction got zeros.
    predictedPoints.assign(points);
    predictedPositions.assign(positions);
    predictedFeatureCount = kept;
    return result;
}

// ---- feature tracks

int32_t SensorFusionCore::orderRandomBelow(int32_t n)
{
    // A 31-bit linear congruential step, drawn by the RandomBelow rule.
    orderRandomState = orderRandomState * 1103515245u + 12345u;
    const uint32_t r = (orderRandomState >> 1) & 0x7FFFFFFFu;
    // r is below 2 to the power 31, so the fraction is below 1 and the result runs from 0 to n -
    // 1. With n = 12 and r = 1073741824 the fraction is 0.5 and the result 6.
    return static_cast<int32_t>(n * (r * (1.0 / 2147483648.0)));
}

void SensorFusionCore::orderCorners(const KitVector<uint32_t>& scores, const KitVector<GridPoint>& corners,
                                    KitVector<int32_t>& order)
{
    order.truncate(0);
    // Reseeding on each call makes the order repeatable for a given report seed. Without a report
    // the random sequence simply continues.
    if (fitReport != nullptr)
        orderRandomState = static_cast<uint32_t>(fitReport->randomSeed());
    const int32_t n = static_cast<int32_t>(std::min(corners.size(), scores.size()));
    // Score in the upper half, corner index in the lower: score 200 at index 3 gives 13107203, and
    // masking with 0xFFFF returns the 3.
    const auto key = [&](int32_t j) { return static_cast<int32_t>((scores[j] << 16) | static_cast<uint32_t>(j)); };
    switch (parameters->initFeatureDistrScheme)
    {
    case 0:
        for (int32_t j = 0; j < n; ++j)
            order.pushBack(j);
        // A Fisher-Yates shuffle: position q swaps with one drawn from q to n - 1, so each corner
        // appears exactly once and the scores play no part.
        for (int32_t q = 0; q < n; ++q)
            std::swap(order[q], order[q + orderRandomBelow(n - q)]);
        break;
    case 1:
    {
        KitVector<int32_t> keys;
        keys.reserve(static_cast<uint64_t>(n));
        for (int32_t j = 0; j < n; ++j)
            keys.pushBack(key(j));
        std::sort(keys.begin(), keys.end());
        // The keys were sorted ascending, so reading them backwards gives the strongest first; on
        // equal scores the higher index wins.
        for (int32_t j = n - 1; j >= 0; --j)
            order.pushBack(keys[j] & 0xFFFF);
        break;
    }
    case 2:
    {
        KitVector<int32_t> cells[12];
        for (int32_t j = 0; j < n; ++j)
        {
            // The image is cut into 4 columns by 3 rows. At 640 x 480 the corner (500, 100) gives
            // column 3, row 0 and cell 9. A corner exactly on the right or bottom border falls
            // outside and is skipped.
            const int32_t column = static_cast<int32_t>(double(corners[j].x) * 4.0 / double(camera.width));
            const int32_t row = static_cast<int32_t>(double(corners[j].y) * 3.0 / double(camera.height));
            if (column < 0 || column > 3 || row < 0 || row > 2)
                continue;
            cells[3 * column + row].pushBack(key(j));
        }
        for (KitVector<int32_t>& cell : cells)
            std::sort(cell.begin(), cell.end());
        int32_t visit[12];
        for (int32_t c = 0; c < 12; ++c)
            visit[c] = c;
        // Round r takes the corner of rank r from each cell that still has one, so strong corners
        // of a crowded cell wait their turn. Cells with 3 and 1 corners yield 2, 1 and 1 corners
        // in the first three rounds.
        for (int32_t r = 0; r < n; ++r)
        {
            // The cells are reshuffled each round, so that a cut in the middle of a round does not
            // favour fixed parts of the image.
            for (int32_t q = 0; q < 12; ++q)
                std::swap(visit[q], visit[q + orderRandomBelow(12 - q)]);
            bool appended = false;
            for (int32_t c : visit)
            {
                const int32_t count = static_cast<int32_t>(cells[c].size());
                if (count > r)
                {
                    order.pushBack(cells[c][count - 1 - r] & 0xFFFF);
                    appended = true;
                }
            }
            if (!appended)
                break;
        }
        break;
    }
    // An unknown scheme leaves the order empty, so neither slots nor tracks are started from it.
    default:
        break;
    }
}

void SensorFusionCore::startFeatureTracks(const KitVector<GridPoint>& corners, const KitVector<uint32_t>& scores,
                                          FrameRecord* record, double distance)
{
    // A negative setting becomes 0 and starts nothing. The limit counts all active tracks, so
    // surviving ones reduce the room for new ones.
    const uint64_t limit = static_cast<uint64_t>(std::max(parameters->maxUninitializedFeatures, 0));
    if (activeTracks.size() >= limit)
        return;
    KitVector<int32_t> order;
    orderCorners(scores, corners, order);
    const float* R = record->inversePose;  // camera to world
    const float* C = record->inversePose + 9;
    // The starting inverse depth: a distance of 2 gives 0.5, and a distance that is not positive
    // falls back to 1.
    const float rho = distance > 0.0 ? static_cast<float>(1.0 / distance) : 1.0f;
    for (uint64_t e = 0; e < order.size() && activeTracks.size() < limit; ++e)
    {
        const int32_t j = order[e];
        const Vec2 pixel{corners[j].x, corners[j].y};
        const Vec2 uv = camera.undistort(
            Vec2{(pixel.x - camera.principalX) * camera.invFocalX, (pixel.y - camera.principalY) * camera.invFocalY});
        float b[3];
        // Rotates the viewing ray (u, v, 1) into the world; its third component is 1, so the last
        // column is simply added.
        for (int i = 0; i < 3; ++i)
            b[i] = R[3 * i] * uv.x + R[3 * i + 1] * uv.y + R[3 * i + 2];
        const float length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        // Dividing by the ray's length puts the point at the given distance from the camera centre
        // along the ray, rather than at that z depth.
        const float X[3] = {C[0] + float(distance) * b[0] / length, C[1] + float(distance) * b[1] / length,
                            C[2] + float(distance) * b[2] / length};
        FeatureTrack* track;
        if (freeTracks.empty())
            track = new FeatureTrack();
        else
        {
            track = freeTracks[freeTracks.size() - 1];
            freeTracks.truncate(freeTracks.size() - 1);
        }
        ++featureIdCounter;
        track->start(pixel, uv, X, scores[j], camera, record, featureIdCounter, rho);
        activeTracks.pushBack(track);
    }
}

void SensorFusionCore::detectNewFeatures(const float pose[12], const KitVector<Vec2>& predicted,
                                         const CameraFrameData& frame)
{
    KitStopwatch watch;
    watch.start(true);
    double distance = 1.0;
    const int32_t n = std::min(predictedFeatureCount, kMaxFeatureSlots);
    if (parameters->useMedianDepth && n >= 1)
    {
        double depths[kMaxFeatureSlots];
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            const double x = predictedPoints[2 * i] * camera.focalX + camera.principalX;
            const double y = predictedPoints[2 * i + 1] * camera.focalY + camera.principalY;
            // The negated form also rejects a prediction that is NaN, which would otherwise upset
            // the sort.
            if (!(x >= 0.0 && x <= camera.width && y >= 0.0 && y <= camera.height))
                continue;
            const double* X = predictedPositions.items + 3 * i;
            depths[k++] = pose[6] * X[0] + pose[7] * X[1] + pose[8] * X[2] + pose[11];
        }
        if (k >= 2)
        {
            std::sort(depths, depths + k);
            // Odd counts take the middle depth, even counts the mean of the middle two: 1, 2, 4
            // gives 2 and 1, 2, 4, 9 gives 3. With fewer than two visible features the distance
            // stays at 1.
            distance = (k & 1) != 0 ? depths[k / 2] : 0.5 * (depths[k / 2 - 1] + depths[k / 2]);
        }
    }
    detectorTiming = DetectorTiming{};
    const float size[2] = {camera.width, camera.height};
    // Detection is handed what is already followed, the measured points and the tracked pixels, so
    // tracking must have filled both lists for this frame before this call.
    featureDetector->detect(frame, measuredPoints, size, trackedPixels, predicted, detectorTiming);
    const KitVector<uint32_t> scores = featureDetector->detectedScores;
    FrameRecord* record = addFrameRecord(frame, pose, false);
    startFeatureTracks(featureDetector->detectedPoints, scores, record, distance);
    frameStats.featureDetection = watch.elapsedMilliseconds(true);
}

namespace
{
// Each track's prediction at the pose: its point projected and distorted.
void PredictTracks(KitVector<FeatureTrack*>& tracks, const float pose[12], const CameraCalibration& camera)
{
    for (FeatureTrack* track : tracks)
    {
        const float* X = track->point;
        float p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = pose[3 * i] * X[0] + pose[3 * i + 1] * X[1] + pose[3 * i + 2] * X[2] + pose[9 + i];
        track->setPrediction(DistortedPixel(camera, Vec2{p[0] / p[2], p[1] / p[2]}));
    }
}
}

void SensorFusionCore::trackFeatureTracks(const float pose[12], const CameraFrameData& frame)
{
    KitStopwatch watch;
    watch.start(true);
    trackedPixels.truncate(0);
    driverTracker.setPose(pose);
    // The tracker is given tracks whose predictions match this pose, so they are refreshed first.
    PredictTracks(activeTracks, pose, camera);
    driverTracker.trackFeatures(activeTracks, frame, pose);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < activeTracks.size(); ++i)
    {
        FeatureTrack* track = activeTracks[i];
        // One miss is forgiven and the second in a row ends the track. A track kept despite a miss
        // adds no tracked pixel, so tracked pixels can be fewer than active tracks.
        if (track->consecutiveMisses < 2)
        {
            activeTracks[kept++] = track;
            if (track->trackedThisFrame != 0)
                trackedPixels.pushBack(track->measuredPixel);
            continue;
        }
        // The track is reset before it enters the pool, so a pooled track keeps nothing from its
        // last use.
        track->reset();
        ReturnToPool(freeTracks, track, checkFreeTracks);
    }
    activeTracks.truncate(kept);
    frameStats.trackTracking = watch.elapsedMilliseconds(true);
}

// Between the barriers the job touches only the tracks, the tracked-pixel
// list and the worker's tracker; the driver leaves the pose and the frame
// before barrier A and reads the results after barrier B.
void TrackFeaturesJob(SensorFusionCore& core)
{
    // The thread is moved only when it is not already on processor 1, which saves the call on
    // later frames.
    if (core.parameters != nullptr && core.parameters->useCPUAffinity && CurrentProcessor() != 1)
        MoveToProcessor(1);
    KitStopwatch watch;
    watch.start(true);
    // Cleared even when there is no frame, so the driver does not read the previous frame's pixels
    // after the barrier.
    core.trackedPixels.truncate(0);
    // The job has its own tracker because the driver may be using driverTracker for the state
    // features at the same time.
    PatchTracker& tracker = core.workerTracker;
    tracker.setPose(core.jobPose);
    if (core.jobFrame != nullptr)
    {
        PredictTracks(core.activeTracks, core.jobPose, core.camera);
        tracker.trackFeatures(core.activeTracks, *core.jobFrame, core.jobPose);
        // Lost tracks are not removed here, unlike in trackFeatureTracks: the job fills the pixel
        // list and leaves activeTracks at its full length.
        for (const FeatureTrack* track : core.activeTracks)
            if (track->trackedThisFrame != 0)
                core.trackedPixels.pushBack(track->measuredPixel);
    }
    core.jobMilliseconds = watch.elapsedMilliseconds(true);
}
}
