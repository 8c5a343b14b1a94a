#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMReconstruction/DepthFusionVolume.h"
#include "Tracking/SLAMMap/KeyframePyramid.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/PoseTracker.h"
#include "Tracking/SLAMTracking/MapTracking/SBIRelocaliser.h"
#include "Tracking/SLAMTracking/MapTracking/TrackedPointDepthCost.h"
#include "fuzz/SlamFuzzing.h"

// A map snapshot as a map file or a package could leave it (points with any
// position, normal and flags, sightings naming missing, repeated or foreign
// keyframes at any image position, ids repeated or at any slot, extra
// points) and frames with a depth image in metres or millimetres (any
// values, any size up to the frame's) through the map tracker's whole road
// twice: trackAgainstMap with one to three priors, the summary, the spread
// and the next frame's refinement set-up after a point left the snapshot;
// with the geometric check of tracked points on or off, either quality, and
// a map adjusted between the frames; and the patch searcher's plain form
// on every point from the sighting it chooses itself. The small-blurred-
// image relocaliser (both pose modes) keeps each tracked frame with its
// observations, refreshes them against the snapshot as an adjusted map
// asks, relocalises the second frame, and makes the thumbnail of a frame
// of any size the input names. Then the depth paths: keyframes with depth
// models of any values, a fused volume of any shape and content, a depth
// frame in either format through the keyframes' depth costs, the volume
// alignment, depth recovery and a candidate's verification.
// Poses that come out are finite.

namespace
{
using namespace VRIX;

constexpr int32_t kWidth = 160, kHeight = 120;

ImageBuffer Pattern(SlamFuzzReader& in)
{
    ImageBuffer image;
    image.resize({kWidth, kHeight});
    const uint8_t a = in.byte(), b = in.byte();
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            image.row(y)[x] = static_cast<uint8_t>(((x / 5) * a + (y / 7) * b + ((x * y) >> 4)) & 0xFF);
    return image;
}

void RandomPose(SlamFuzzReader& in, float pose[12])
{
    AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-0.3f, 0.3f), pose);
    for (int32_t i = 9; i < 12; ++i)
        pose[i] = in.range(-0.3f, 0.3f);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    CameraCalibration camera;
    const float coefficients[8] = {};
    camera.setParameters({kWidth, kHeight}, {150.0f, 150.0f}, {80.0f, 60.0f}, coefficients);
    SLAMConfiguration configuration;
    // One byte's bits: the ordered final pass, the geometric check, and the
    // selector's seed (fixed, so a run repeats).
    const uint8_t switches = in.byte();
    configuration.pointTracker.orderedFinalPass = switches & 1;
    configuration.verifyTrackedPoints = (switches >> 1) & 1;
    configuration.pointSelectionSeed = switches >> 2;
    // And the scale-adaptive final pass, the quality variant, the quality
    // from the error rather than the statistics, the map adjusted between
    // frames, the tracked points' depth term (at its own or a heavy weight).
    const uint8_t more = in.byte();
    configuration.pointTracker.scaleAdaptive = more & 1;
    configuration.poseTracker.qualityVariant = (more >> 1) & 1;
    configuration.poseTracker.robustCost = (more >> 2) & 1;
    const bool adjusted = (more >> 3) & 1;
    configuration.pointDepth.enabled = (more >> 4) & 1;
    if ((more >> 5) & 1)
        configuration.pointDepth.weight = 100.0f;
    configuration.pointTracker.minBudgetPercent = in.byte() < 128 ? 50 : 100;
    configuration.pointTracker.finalBudget = 20 + in.byte() % 60;
    configuration.pointTracker.firstBudget = configuration.pointTracker.nextBudget = 10 + in.byte() % 30;
    configuration.distortedWarp = in.byte() < 60 ? 1 : 0;

    SLAMMapSnapshot snapshot;
    const int32_t keyframeCount = 1 + in.byte() % 3;
    std::vector<SnapshotKeyframe*> copies;
    for (int32_t k = 0; k < keyframeCount; ++k)
    {
        SmartPtr<SnapshotKeyframe> copy(new SnapshotKeyframe());
        ImagePyramid pyramid(1 + in.byte() % 4);
        const ImageBuffer image = Pattern(in);
        if (in.byte() > 20 && pyramid.build(image, true, 16))
            copy->pyramid = KeyframePyramid::copyOf(pyramid);
        float pose[12];
        RandomPose(in, pose);
        copy->pose.setFromMatrix(pose);
        copy->calibration.assign(camera);
        copy->flags = in.byte() % 8;
        copy->handle = KeyframeHandle{KeyframeHandle::kInvalid, static_cast<uint16_t>(in.byte() % 4)};
        copies.push_back(copy.get());
        if (!snapshot.keyframes.insert(copy, static_cast<uint16_t>(in.byte() % 4)))
            copies.back() = nullptr;  // refused: the copy goes with this scope
    }
    const uint32_t pointCount = in.byte() % 90;
    for (uint32_t i = 0; i < pointCount; ++i)
    {
        auto* p = new MapPointSnapshot();
        p->position[0] = in.range(-1.5f, 1.5f);
        p->position[1] = in.range(-1.5f, 1.5f);
        p->position[2] = in.byte() < 10 ? NAN : in.range(-1.0f, 4.0f);
        for (float& n : p->normal)
            n = in.range(-1, 1);
        p->normalStatus = in.byte() % 7;
        p->valid = in.byte() < 230 ? 1 : 0;
        p->state = in.byte() < 128 ? 100 : 101;
        p->count = in.byte() % 6;
        p->frameNumber = static_cast<int32_t>(in.byte()) - 128;
        p->handle = MapPointHandle::idOnly(in.byte() % 120);
        const int32_t sightings = in.byte() % 4;
        for (int32_t s = 0; s < sightings; ++s)
        {
            SnapshotObservation o;
            const uint8_t which = in.byte() % (keyframeCount + 1);
            o.keyframe = which < keyframeCount ? copies[which] : nullptr;
            o.keyframeHandle = o.keyframe != nullptr && in.byte() > 30 ? o.keyframe->handle
                                                                        : KeyframeHandle{in.byte(), in.byte()};
            o.image[0] = in.range(-20, kWidth + 20);
            o.image[1] = in.range(-20, kHeight + 20);
            for (float& d : o.direction)
                d = in.range(-1, 1);
            o.valid = in.byte() < 220 ? 1 : 0;
            o.present = in.byte() < 240 ? 1 : 0;
            p->observations.pushBack(o);
        }
        const uint32_t slot = in.byte() < 128 ? MapPointHandle::kInvalid : in.byte() % 100;
        if (!snapshot.pointTable.insert(p, slot))
            delete p;
    }
    for (uint32_t i = in.byte() % 3; i > 0; --i)
    {
        auto* extra = new MapPointSnapshot();
        for (int32_t s = in.byte() % 5; s > 0; --s)
            extra->observations.pushBack(SnapshotObservation());
        extra->valid = in.byte() & 1;
        snapshot.extraPoints.pushBack(extra);
    }

    PoseTracker tracker(configuration);
    tracker.setCalibration(camera);
    SLAMTrackingResult statistics;
    SLAMConfiguration poseModeConfiguration = configuration;
    poseModeConfiguration.sbi.poseMode = 1;
    SBIRelocaliser rotationMode(configuration), poseMode(poseModeConfiguration);
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        ImagePyramid pyramid(1 + in.byte() % 4);
        const ImageBuffer image = Pattern(in);
        if (!pyramid.build(image, true, 16))
            return 0;
        PointTrackingFrame input;
        input.pyramid = &pyramid;
        const int32_t dw = 1 + in.byte() % kWidth, dh = 1 + in.byte() % kHeight;
        std::vector<float> metres(static_cast<size_t>(dw) * dh);
        std::vector<uint16_t> millimetres(metres.size());
        const float special[4] = {0.0f, -1.0f, NAN, INFINITY};
        for (size_t i = 0; i < metres.size(); ++i)
        {
            const uint8_t b = in.byte();
            metres[i] = b < 16 ? special[b % 4] : in.range(0, 5);
            millimetres[i] = static_cast<uint16_t>(b * 23);
        }
        const uint8_t depthKind = in.byte() % 3;
        if (depthKind != 0)
        {
            input.depthWidth = dw;
            input.depthHeight = dh;
            if (depthKind == 1)
                input.depthMetres = metres.data();
            else
                input.depthMillimetres = millimetres.data();
        }
        statistics.beginFrame(frame / 30.0);
        tracker.beginFrame(frame / 30.0);
        const int32_t priors = in.byte() % 4;
        for (int32_t i = 0; i < priors; ++i)
        {
            float pose[12];
            RandomPose(in, pose);
            if (i == 0)
                tracker.setPoseHypothesis(pose);
            else
                tracker.addPoseHypothesis(pose);
        }
        int32_t state = 0;
        float error = 0;
        if (tracker.trackAgainstMap(input, snapshot, statistics, state, error))
        {
            SlamFuzzCheck(state >= 1 && state <= 4);
            SlamFuzzCheck(SlamFuzzFinite(tracker.pose(), 12));
        }
        {
            SLAMFrameInput sbiFrame;
            sbiFrame.pyramid = std::make_shared<ImagePyramid>(pyramid);
            for (SBIRelocaliser* r : {&rotationMode, &poseMode})
            {
                // Kept whatever the tracker made of the frame (its poses are
                // the input's priors when tracking failed).
                if (!tracker.poseValid())
                    tracker.setPose(tracker.pose(), 0);
                r->learnAt(1000u + 300u * static_cast<uint32_t>(frame), sbiFrame, tracker, 3, statistics);
                KitVector<SBIMatch> all;
                for (uint64_t k = 0; k < r->keptCount(); ++k)
                    all.pushBack(SBIMatch{100, static_cast<int16_t>(k), 0, 0, 0});
                r->refreshKeyframes(snapshot, snapshot.revision + 1, snapshot.gbaRevision + 1, all);
                for (uint64_t k = 0; k < r->keptCount(); ++k)
                    SlamFuzzCheck(SlamFuzzFinite(r->keyframe(k).pose, 12));
                if (frame == 1)
                {
                    KitVector<SBIPoseCandidate> candidates;
                    r->findCandidatePoses(pyramid, snapshot, tracker, 40, candidates);
                    for (const SBIPoseCandidate& c : candidates)
                        SlamFuzzCheck(SlamFuzzFinite(c.pose, 12) && c.error <= configuration.sbi.maxAlignmentError);
                    int32_t found = 0;
                    if (r->relocalise(sbiFrame, snapshot, tracker, statistics, &found))
                        SlamFuzzCheck(found >= 1 && found <= 4 && SlamFuzzFinite(tracker.pose(), 12));
                }
            }
            // A thumbnail of a frame of the depth image's size.
            ImageBuffer part;
            part.resize({dw, dh});
            for (int32_t y = 0; y < dh; ++y)
                std::memcpy(part.row(y), image.row(y), static_cast<size_t>(dw));
            ImagePyramid small(1 + (dw + dh) % 4);
            SBIThumbnail thumbnail, half;
            if (small.build(part, true, 16) && rotationMode.makeSmallImage(small, thumbnail, half))
            {
                SlamFuzzCheck(thumbnail.image.width() >= 1 && half.image.width() == thumbnail.image.width() / 2);
                int32_t scores[9];
                if (SBIRelocaliser::compareSmallImages(thumbnail, thumbnail, scores))
                    SlamFuzzCheck(scores[0] >= -127 && scores[0] <= 127);
            }
        }
        for (const TrackedPointDepthCost::Sample& s : tracker.pointDepthCost().samples())
            SlamFuzzCheck(s.depth > 0.0f && std::isfinite(s.depth));
        // The searches on these images seldom find points enough to refine:
        // the depth term also reads this frame's depth at a lattice of
        // positions reaching one pixel past every border, for the snapshot's
        // points, and is evaluated at the tracker's pose.
        {
            std::vector<MeasurementLogEntry> positions(25);
            KitVector<PointMeasurement> found;
            std::vector<const float*> worlds;
            snapshot.pointTable.forEach([&](MapPointSnapshot* p) { worlds.push_back(p->position); });
            for (size_t i = 0; i < positions.size(); ++i)
            {
                positions[i].u = -1.0f + static_cast<float>(i % 5) * (kWidth + 1) / 4.0f;
                positions[i].v = -1.0f + static_cast<float>(i / 5) * (kHeight + 1) / 4.0f;
                PointMeasurement m;
                const float fallback[3] = {0.0f, 0.0f, 2.0f};
                std::memcpy(m.world, worlds.empty() ? fallback : worlds[i % worlds.size()], sizeof(m.world));
                m.log = &positions[i];
                found.pushBack(m);
            }
            TrackedPointDepthCost depthCost;
            if (depthCost.fill(input, found, kWidth, kHeight))
            {
                SlamFuzzCheck(depthCost.samples().size() <= found.size());
                const float e = depthCost.error(tracker.pose(), true);
                float H[36] = {}, g[6] = {};
                depthCost.accumulate(tracker.pose(), H, g);
                SlamFuzzCheck(std::isfinite(e) && SlamFuzzFinite(H, 36) && SlamFuzzFinite(g, 6));
            }
            else
                SlamFuzzCheck(depthKind != 1);
        }
        MapPointTracker& points = tracker.pointTracker();
        KitVector<TrackedPointInfo> summary;
        points.summarise(snapshot, tracker.currentLevel(), in.byte() & 1, summary);
        // The plain form from the searcher's own choice of sighting.
        PatchSearcher& searcher = points.searcher();
        snapshot.pointTable.forEach([&](MapPointSnapshot* p) {
            Vec2 position{0, 0};
            float offset[3], camera[3];
            int32_t score = 0;
            searcher.search(tracker.pose(), pyramid.level(0), 0, *p, KeyframeHandle(), 3, position, offset, score, 0,
                            camera);
        });
        float least = 0, largest = 0, mean = 0, variance = 0;
        searcher.scaleStatistics(least, largest, mean, variance);
        SlamFuzzCheck(!(variance < 0.0f) && !(least > largest));
        const auto spread = MapPointTracker::measurementSpread(points.levelLog(tracker.currentLevel()));
        SlamFuzzCheck(spread.first >= spread.second || std::isnan(spread.first));
        // A point leaves the snapshot before the next frame's set-up.
        MapPointSnapshot* gone = nullptr;
        if (snapshot.pointTable.liveCount() > 0)
        {
            MapPointSnapshot* first = *snapshot.pointTable.begin();
            for (MapPointSnapshot* const* slot = snapshot.pointTable.begin(); first == nullptr && slot != snapshot.pointTable.end(); ++slot)
                first = *slot;
            if (first != nullptr && snapshot.pointTable.remove(first->handle, &gone))
                delete gone;
        }
        points.setUpRefinement(snapshot, tracker.currentLevel());
        // An adjusted map: the next frame re-anchors its priors first.
        snapshot.revision = adjusted ? frame + 1 : 0;
        snapshot.gbaRevision = adjusted ? frame + 1 : 0;
        SlamFuzzCheck(SlamFuzzFinite(tracker.smoothedPose(), 12));
    }

    // The depth paths, switched on: the snapshot's keyframes given depth
    // models (any positions and normals, absent points among them), a fused
    // volume of a few blocks of any shape, distances and weights, and a depth
    // frame in metres or millimetres of any size up to the frame's; the
    // frame tracked with the keyframes' depth costs, aligned to the volume,
    // recovered from the keyframes' depth and verified from a candidate.
    configuration.volumeTracker.enabled = 1;
    configuration.volumeTracker.pixelStep = 1 + in.byte() % 6;
    configuration.volumeTracker.analyticGradients = in.byte() & 1;
    configuration.keyframeDepth.trackingEnabled = 1;
    configuration.keyframeDepth.relocalisation = 1;
    configuration.keyframeDepth.deepestLevel = in.byte() % 4;
    snapshot.keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        SmartPtr<ICPFeatureSet> model(new ICPFeatureSet());
        for (int32_t n = in.byte() % 60; n > 0; --n)
        {
            ICPFeatureSet::Feature f;
            for (int32_t v = 0; v < 6; ++v)
                f.values[v] = in.byte() < 12 ? 0.0f : SlamFuzzHostileValue(in, v < 3 ? -3.0f : -1.0f, v < 3 ? 4.0f : 1.0f);
            model->features.pushBack(f);
        }
        keyframe->features = SmartPtr<KitRefCounted>(model.get());
    });
    SmartPtr<SharedVoxelGrid> volume(new SharedVoxelGrid());
    {
        VoxelBlockGrid& grid = volume->grid();
        const int32_t dimensions[3] = {2 + in.byte() % 8, 2 + in.byte() % 8, 2 + in.byte() % 8};
        const float voxel = in.range(0.005f, 0.5f);
        const float sizes[3] = {voxel, voxel * in.range(0.5f, 2.0f), voxel};
        grid.configure(dimensions, sizes);
        const uint8_t a = in.byte(), b = in.byte(), c = in.byte(), unobserved = in.byte();
        for (int32_t blocks = in.byte() % 7; blocks > 0; --blocks)
        {
            const BlockKey key{static_cast<int32_t>(in.byte() % 7) - 3, static_cast<int32_t>(in.byte() % 7) - 3,
                               static_cast<int32_t>(in.byte() % 7) + static_cast<int32_t>(in.byte() % 3) - 1};
            if (!grid.allocateBlock(key))
                continue;
            VoxelBlock& block = *grid.findBlock(key);
            const uint64_t count = grid.parameters().voxelCount;
            for (uint64_t v = 0; v < count; ++v)
            {
                block.voxels[v].distance = static_cast<int16_t>((v * a + (v >> 3) * b) * 257 - 32768 + c);
                block.voxels[v].weight = static_cast<int16_t>((v + unobserved) % 11 == 0 ? 0 : 1 + (v & 3));
            }
        }
    }
    snapshot.voxelGrid = SmartPtr<KitRefCounted>(volume.get());
    ImagePyramid pyramid(1 + in.byte() % 4);
    if (!pyramid.build(Pattern(in), true, 16))
        return 0;
    const int32_t dw = 1 + in.byte() % kWidth, dh = 1 + in.byte() % kHeight;
    std::vector<float> metres(static_cast<size_t>(dw) * dh);
    std::vector<uint16_t> millimetres(metres.size());
    const float near = in.range(0.1f, 3.0f), slope = in.range(-0.05f, 0.05f);
    const uint8_t holes = in.byte();
    for (size_t i = 0; i < metres.size(); ++i)
    {
        const float special[4] = {0.0f, -1.0f, NAN, INFINITY};
        metres[i] = (i * 7 + holes) % 23 == 0 ? special[i % 4] : near + slope * static_cast<float>(i % dw);
        millimetres[i] = static_cast<uint16_t>(std::isfinite(metres[i]) && metres[i] > 0 ? metres[i] * 1000.0f : 0.0f);
    }
    PointTrackingFrame input;
    input.pyramid = &pyramid;
    input.depthWidth = dw;
    input.depthHeight = dh;
    if (in.byte() & 1)
        input.depthMetres = metres.data();
    else
        input.depthMillimetres = millimetres.data();
    float pose[12];
    RandomPose(in, pose);
    tracker.setCalibration(camera);
    tracker.beginFrame(2 / 30.0);
    tracker.setPoseHypothesis(pose);
    int32_t state = 0;
    float error = 0;
    if (tracker.trackAgainstMap(input, snapshot, statistics, state, error))
        SlamFuzzCheck(state >= 1 && state <= 4 && SlamFuzzFinite(tracker.pose(), 12));
    tracker.setPoseHypothesis(pose);
    if (tracker.trackFromMotion(input, snapshot, statistics, state, error))
        SlamFuzzCheck(state == 3 && SlamFuzzFinite(tracker.pose(), 12) && !std::isnan(error));
    tracker.setPoseHypothesis(pose);
    if (tracker.recover(input, snapshot, statistics))
        SlamFuzzCheck(SlamFuzzFinite(tracker.pose(), 12) && tracker.recoveryQuality() >= 1 &&
                      tracker.recoveryQuality() <= 4);
    KitVector<ColouredPoint> exported;
    tracker.depthTracker().exportPoints(exported);
    if (tracker.verifyCandidatePose(pose, input, snapshot, statistics))
        SlamFuzzCheck(SlamFuzzFinite(tracker.pose(), 12));
    SlamFuzzCheck(SlamFuzzFinite(tracker.smoothedPose(), 12));
    return 0;
}
