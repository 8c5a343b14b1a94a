/*
 * Draws two image pyramids, a camera and two poses from the input, then runs each tracker on them
 * in its own block. One reader feeds everything in sequence, so adding, removing or moving a draw
 * changes what all later bytes mean and makes saved inputs exercise something else. The pyramids,
 * poses and configuration are shared by the blocks, while trackers are built afresh in each.
 * Results are mostly checked only when the call reports success, since a refusal is a valid answer
 * to such input.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrameTrackers/CandidateTracker.h"
#include "Tracking/SLAMTracking/Pose/PatchWarp.h"
#include "Tracking/SLAMTracking/FrameTrackers/ReferenceFrameTracker.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrameTrackers/SmallImageTracker.h"
#include "fuzz/SlamFuzzing.h"

// Two frames as a camera or a replayed folder could give them (any content,
// any size from 24 to 160 pixels a side, odd or even), a calibration within
// a device profile's bounds, poses and seed positions, all from the input,
// through the SLAM frame trackers: the epipolar patch search, a candidate
// tracker's frames and export, the small-image tracker in both modes, the
// reference-frame tracker, then warps through a surface normal with the
// patches they sample and the rotation between two tiny images. No NaN may
// reach a candidate's point, a tracker's pose, a warp or a rotation.
namespace
{
// The flat and checkered kinds take no bytes per pixel and leave the input to the later stages;
// the other two take one byte for each pixel. In the checkered kind pixel (4, 0) gives (1 + 0) % 2
// * 200 = 200 and pixel (4, 4) gives 0.
VRIX::ImagePyramid Frame(SlamFuzzReader& in, int32_t width, int32_t height)
{
    VRIX::ImageBuffer image;
    image.resize(VRIX::KitSize{width, height});
    // A pattern the input steers: flat, saturated, repeated or noisy.
    const uint8_t kind = in.byte() % 4;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            image.row(y)[x] = kind == 0 ? 128 : kind == 1 ? (in.byte() > 127 ? 255 : 0)
                                            : kind == 2 ? static_cast<uint8_t>(((x / 4 + y / 4) % 2) * 200)
                                                        : in.byte();
    VRIX::ImagePyramid pyramid(4);
    pyramid.build(image, true, 16);
    return pyramid;
}

// Nine rotation values followed by the translation. The spread limits both the angle and each
// translation component; the axis is not normalised here and may be close to zero.
void Pose(SlamFuzzReader& in, float pose[12], float spread)
{
    float r[9];
    VRIX::AxisAngleToRotation(in.range(-1, 1), in.range(-1, 1), in.range(-1, 1), in.range(-spread, spread), r);
    std::memcpy(pose, r, sizeof(r));
    pose[9] = in.range(-spread, spread);
    pose[10] = in.range(-spread, spread);
    pose[11] = in.range(-spread, spread);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    // A byte of 255 gives 24 + 118 = 142, and the remainder 136 gives the largest side, 160.
    const int32_t width = 24 + in.byte() % 137, height = 24 + in.byte() % 137;
    VRIX::CameraCalibration camera;
    float coefficients[8] = {in.range(-0.3f, 0.3f), in.range(-0.1f, 0.1f)};
    // The principal point may lie on the image's very edge, and the two focal lengths are drawn
    // separately, so they can differ by a factor of 40.
    camera.setParameters({static_cast<float>(width), static_cast<float>(height)},
                         {in.range(10, 400), in.range(10, 400)},
                         {in.range(0, static_cast<float>(width)), in.range(0, static_cast<float>(height))}, coefficients);
    const VRIX::ImagePyramid first = Frame(in, width, height);
    const VRIX::ImagePyramid second = Frame(in, width, height);
    float keyPose[12], framePose[12];
    // The key pose stays near the origin and the frame pose strays further, which gives the pair a
    // baseline.
    Pose(in, keyPose, 0.05f);
    Pose(in, framePose, 0.3f);
    VRIX::SmartPtr<VRIX::SlamContext> context(new VRIX::SlamContext("default"));
    // A reference into the context, which therefore has to stay alive to the end. The switch below
    // is set before any tracker is built from these settings.
    VRIX::SLAMConfiguration& settings = context->configuration();
    settings.distortedWarp = in.byte() & 1;

    // The patch search on its own.
    {
        VRIX::PatchSearchContext search(settings);
        search.setCalibration(camera, settings.nccAcceptScore);
        float toWorld[12];
        std::memcpy(toWorld, framePose, sizeof(toWorld));  // any pose pair is input
        search.setPoses(framePose, toWorld);
        VRIX::KeyframeInput keyframe;
        // A copy, because the keyframe owns its pyramid and the later blocks still need the first
        // one.
        keyframe.pyramid = std::make_unique<VRIX::ImagePyramid>(first);
        std::memcpy(keyframe.pose, keyPose, sizeof(keyPose));
        float E[9];
        VRIX::EssentialMatrix(keyPose, toWorld, E);
        for (int k = 0; k < 4; ++k)
        {
            // The depth runs from -1 to 5, so points behind the camera or almost in its plane are
            // searched as well.
            const float X[3] = {in.range(-2, 2), in.range(-2, 2), in.range(-1, 5)};
            const VRIX::Vec2 pixel{in.range(0, static_cast<float>(width)), in.range(0, static_cast<float>(height))};
            VRIX::Vec2 match{0, 0};
            float distance = 0;
            const int32_t result = search.searchEpipolar(X, keyframe, pixel, {in.range(-1, 1), in.range(-1, 1)},
                                                         second, E, match, distance);
            SlamFuzzCheck(result >= 0 && result <= 2);
            // The match is meaningful only for this result; for the other two codes it is not
            // looked at.
            if (result == VRIX::PatchSearchContext::kFound)
                SlamFuzzCheck(std::isfinite(match.x) && std::isfinite(match.y));
        }
    }
    // A candidate tracker over a few frames.
    {
        // The cast below is unchecked, so the kind passed here must remain the one that creates an
        // epipolar tracker.
        VRIX::SmartPtr<VRIX::CandidateTracker> base = VRIX::CandidateTracker::create(2, in.byte() & 1, context.get());
        auto& tracker = static_cast<VRIX::EpipolarCandidateTracker&>(*base);
        tracker.setCalibration(camera);
        VRIX::KitVector<VRIX::Vec2> seeds;
        // From 0 to 23 seeds, so a keyframe without any is covered; positions reach 10 pixels
        // beyond the image.
        const int count = in.byte() % 24;
        for (int k = 0; k < count; ++k)
            seeds.pushBack({in.range(-10, static_cast<float>(width) + 10), in.range(-10, static_cast<float>(height) + 10)});
        auto* keyframe = new VRIX::KeyframeInput;
        // Otherwise the pyramid stays null and the tracker gets a keyframe without an image.
        if (in.byte() & 1)
            keyframe->pyramid = std::make_unique<VRIX::ImagePyramid>(first);
        float toWorld[12];
        std::memcpy(toWorld, keyPose, sizeof(toWorld));
        std::memcpy(keyframe->pose, toWorld, sizeof(toWorld));
        keyframe->handle = VRIX::KeyframeHandle::idOnly(3);
        tracker.addKeyframe(seeds, keyframe, in.range(-1, 4));
        VRIX::SLAMMap map(1, 1);
        VRIX::CandidateTrackingStats stats;
        // The frames go second, first, second, each with a new pose, so the middle one shows the
        // keyframe's own image again.
        for (int frame = 0; frame < 3; ++frame)
        {
            float pose[12];
            Pose(in, pose, 0.2f);
            tracker.track(frame % 2 == 0 ? second : first, pose, map, stats);
            for (const VRIX::PointCandidate* candidate : tracker.candidates())
                SlamFuzzCheck(SlamFuzzFinite(candidate->worldPoint, 3));
        }
        VRIX::KitVector<VRIX::NewMapPointRecord> records;
        // Exported records are checked separately from the candidates, as they carry their own
        // copy of the point.
        tracker.exportConverged(records);
        for (const VRIX::NewMapPointRecord& record : records)
            SlamFuzzCheck(SlamFuzzFinite(record.worldPoint, 3));
    }
    // The small-image tracker in both modes, then the reference-frame tracker.
    for (int32_t mode : {0, 1})
    {
        // A copy, so the mode and sizes set here do not leak into the shared configuration that
        // the last block starts from.
        VRIX::SmallImageSettings block = settings.smallImage;
        block.mode = mode;
        block.gateReference = 0;
        // Between 50 and 5150 pixels, while the smallest frame has 24 x 24 = 576, so the target
        // can exceed the source.
        block.targetPixels = 50 + in.byte() * 20;
        VRIX::SmallImageTracker tracker(block);
        tracker.setCalibration(camera);
        VRIX::SLAMTrackingResult result;
        tracker.prepareFrame();
        if (tracker.setReference(first, keyPose, result))
        {
            // Needs the reference just taken and has to come before the track that uses the
            // points.
            if (mode == 1)
                tracker.setSyntheticReferencePoints(in.range(0.1f, 3.0f));
            tracker.prepareFrame();
            if (tracker.track(second, result))
                SlamFuzzCheck(SlamFuzzFinite(tracker.currentPose(), 12));
        }
    }
    VRIX::SmartPtr<VRIX::ReferenceFrameTracker> reference(new VRIX::ReferenceFrameTracker(settings));
    reference->setCalibration(camera);
    VRIX::SLAMTrackingResult result;
    // No map tracking has run here, so the result is made to claim 100 tracked points before a
    // reference is requested.
    result.tracker.trackedPoints = 100;
    if (reference->takeReference(first, result))
    {
        // Set once, after the reference is taken and before the first track.
        reference->setAlignmentPose(keyPose);
        for (int frame = 0; frame < 3; ++frame)
            if (reference->track(frame % 2 == 0 ? second : first, result))
                SlamFuzzCheck(SlamFuzzFinite(reference->outputPose(), 12));
    }
    // Warps through a plane and the patches sampled along them.
    for (int k = 0; k < 4; ++k)
    {
        const float X[3] = {in.range(-2, 2), in.range(-2, 2), in.range(-1, 5)};
        const float normal[3] = {in.range(-1, 1), in.range(-1, 1), in.range(-1, 1)};
        float A[4];
        const bool central = in.byte() & 1;
        // Even rounds take the first form and odd rounds the analytic one. Both views share one
        // camera, and the normal may be near zero or face away.
        const bool warped = (k % 2 == 0)
                                ? VRIX::PatchWarp::fromNormal(X, normal, keyPose, camera, framePose, camera, A)
                                : VRIX::PatchWarp::fromNormalAnalytic(X, normal, {in.range(-1, 1), in.range(-1, 1)},
                                                                      keyPose, camera, framePose, camera, central, A);
        // After a refusal the matrix is filled from the input, so the sampling below also meets
        // strong scales, shears and nearly singular warps.
        if (!warped)
            for (int e = 0; e < 4; ++e)
                A[e] = in.range(-4, 4);
        else
            SlamFuzzCheck(SlamFuzzFinite(A, 4));
        VRIX::NccPatch patch;
        // The centre may lie up to 8 pixels outside the image, so patches overlap the border or
        // miss it entirely.
        VRIX::PatchWarp::samplePatch(&first, A,
                                     {in.range(-8, static_cast<float>(width) + 8), in.range(-8, static_cast<float>(height) + 8)},
                                     patch);
    }
    // The rotation between the two frames' tiny images.
    {
        VRIX::SmallImageSettings block = settings.smallImage;
        block.targetPixels = 50 + in.byte() * 20;
        // Used only to shrink the two frames; its tracking is not run.
        VRIX::SmallImageTracker builder(block);
        builder.setCalibration(camera);
        VRIX::ImageBuffer a, b;
        VRIX::TinyImageRotationRecovery recovery;
        float M[9];
        if (builder.buildSmallImage(first, a) && builder.buildSmallImage(second, b))
            for (int round = 0; round < 2; ++round)
                if (recovery.recover(a, b, camera, M))
                    SlamFuzzCheck(SlamFuzzFinite(M, 9) && std::isfinite(recovery.rotationAngle));
    }
    return 0;
}
