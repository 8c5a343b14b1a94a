// The keyframe creator's queued road: a target start, a depth keyframe and
// an ordinary keyframe, each made in the map's table and handed to its
// command, which the back end runs; what the map holds afterwards, and the
// refusals that make no keyframe at all; a depth keyframe's depth sampled
// at insertion when the configuration asks for it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Tracking/SLAMReconstruction/DepthNormalSampler.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/FrameInput/SLAMFrameInput.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "tests/support/InitializerLogLines.h"
#include "tests/support/SlamScenes.h"

namespace keyframe_creator_command_tests
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

// The table-top path over the room: frames with true depth, target
// keypoints on the table top.
struct QueuedRig
{
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    SlamScene scene = SlamScene::Room(11);
    CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    std::vector<SlamPose> poses = orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kTableTop, 30).poses;
    orvex::test::InitializerLogLines logger;
    MapHandle handle = 0;
    SLAMTrackingResult statistics;

    QueuedRig()
    {
        context->configuration().backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &context->configuration());
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(camera);
        creator->setLogger(&logger);
        handle = backend->mapStore().createMap()->handle();
    }

    SLAMFrameInput frame(int32_t i, bool withDepth)
    {
        SLAMFrameInput f;
        f.image = orvex::test::RenderGrey(scene, camera, poses[size_t(i)]);
        f.pyramid = std::make_shared<ImagePyramid>(orvex::test::PyramidOf(f.image));
        if (withDepth)
        {
            f.depth = std::make_shared<const std::vector<float>>(
                orvex::test::RenderDepth(scene, camera, poses[size_t(i)]));
            f.depthWidth = int32_t(camera.width);
            f.depthHeight = int32_t(camera.height);
        }
        return f;
    }

    // A 6 x 5 grid of the table top (y = 0.5) as seen from pose i.
    KitVector<TargetObservationPoint> tableKeypoints(int32_t i)
    {
        KitVector<TargetObservationPoint> out;
        for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 5; ++b)
            {
                const SlamVec3 X{-0.4 + 0.16 * a, 0.5, 2.0 + 0.14 * b};
                const SlamVec3 c = poses[size_t(i)].toCamera(X);
                out.pushBack(TargetObservationPoint{
                    {float(X.x), float(X.y), float(X.z)}, {float(c.x / c.z), float(c.y / c.z)}, 0});
            }
        return out;
    }

    SmartPtr<KeyframeCandidate> candidateAt(int32_t i, const SLAMFrameInput& f)
    {
        const KitVector<MeasurementLogEntry> log;
        const KitVector<Vec2> positions;
        const KitVector<MapPointHandle> handles;
        return SmartPtr<KeyframeCandidate>(new KeyframeCandidate(log, positions, handles, camera, 0,
                                                                 poses[size_t(i)].m, f.depth, 1.0f, 0, 0.0f));
    }

    void counts(uint64_t& keyframes, uint64_t& points, bool& committed)
    {
        backend->visitMap(handle, [&](SLAMMap& map) {
            keyframes = map.keyframes.liveCount();
            points = map.points.live();
            committed = map.committed();
        });
    }
};

TEST(KeyframeCreatorCommands, QueuedKeyframesJoinTheMapByTheirCommands)
{
    QueuedRig rig;
    const uint64_t before = rig.backend->executedCount();
    // The target start: its keypoints become the map's points, the map is
    // committed by the command.
    const SLAMFrameInput first = rig.frame(0, false);
    const KeyframeHandle k0 = rig.creator->addInitialKeyframeFromTarget(
        rig.handle, first, rig.poses[0].m, rig.tableKeypoints(0), nullptr, rig.statistics, true, false);
    ASSERT_TRUE(k0.idValid());
    EXPECT_FALSE(k0.slotValid());  // provisional: handed over before the table gave it a slot
    uint64_t keyframes = 0, points = 0;
    bool committed = false;
    rig.counts(keyframes, points, committed);
    EXPECT_EQ(keyframes, 1u);
    EXPECT_EQ(points, 30u);
    EXPECT_TRUE(committed);
    EXPECT_GT(rig.backend->executedCount(), before);
    EXPECT_EQ(rig.logger.lines.back(), "Adding keyframe " + std::to_string(k0.id));

    // A depth keyframe: points from the frame's depth image.
    const SLAMFrameInput second = rig.frame(10, true);
    const KeyframeHandle k1 =
        rig.creator->addKeyframeWithDepth(rig.handle, second, *rig.candidateAt(10, second), rig.statistics, false);
    ASSERT_TRUE(k1.idValid());
    rig.counts(keyframes, points, committed);
    EXPECT_EQ(keyframes, 2u);
    EXPECT_GT(points, 130u);
    // Each depth point lies on the scene's surfaces.
    std::vector<SlamVec3> positions;
    rig.backend->visitMap(rig.handle, [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            positions.push_back({p->position[0], p->position[1], p->position[2]});
        });
    });
    const std::vector<double> errors = orvex::test::MapPointErrors(rig.scene, positions);
    ASSERT_EQ(errors.size(), positions.size());
    double worst = 0;
    for (double e : errors)
        worst = std::max(worst, e);
    EXPECT_LT(worst, 0.02);

    // An ordinary keyframe (no candidates): its command adds it.
    const SLAMFrameInput third = rig.frame(20, false);
    const KeyframeHandle k2 =
        rig.creator->addKeyframe(rig.handle, third, *rig.candidateAt(20, third), rig.statistics, false);
    ASSERT_TRUE(k2.idValid());
    rig.counts(keyframes, points, committed);
    EXPECT_EQ(keyframes, 3u);
    bool found = false;
    rig.backend->visitMap(rig.handle, [&](SLAMMap& map) {
        found = map.findKeyframe(KeyframeHandle::idOnly(k2.id)) != nullptr &&
                map.findKeyframe(KeyframeHandle::idOnly(k1.id)) != nullptr;
    });
    EXPECT_TRUE(found);
}

TEST(KeyframeCreatorCommands, ADepthKeyframeIsSampledAtInsertionOnlyWhenBothSwitchesAreSet)
{
    for (const bool both : {true, false})
    {
        QueuedRig rig;
        DepthSamplingSettings& sampling = rig.context->configuration().depthSampling;
        sampling.sampleKeyframes = 1;
        sampling.sampleAtInsertion = both ? 1 : 0;
        const SLAMFrameInput f = rig.frame(0, true);
        const KeyframeHandle k =
            rig.creator->addKeyframeWithDepth(rig.handle, f, *rig.candidateAt(0, f), rig.statistics, false);
        ASSERT_TRUE(k.idValid());
        uint64_t samples = 0;
        bool sampled = false;
        rig.backend->visitMap(rig.handle, [&](SLAMMap& map) {
            Keyframe* keyframe = map.findKeyframe(KeyframeHandle::idOnly(k.id));
            ASSERT_NE(keyframe, nullptr);
            sampled = bool(keyframe->orientedSamples);
            if (sampled)
                samples = static_cast<OrientedPointSamples*>(keyframe->orientedSamples.get())->samples.size();
        });
        EXPECT_EQ(sampled, both);
        EXPECT_EQ(samples > 100u, both);
    }
}

TEST(KeyframeCreatorCommands, WhatCannotBeAKeyframeIsRefusedBeforeACommandIsMade)
{
    QueuedRig rig;
    const SLAMFrameInput flat = rig.frame(0, false);
    const uint64_t before = rig.backend->executedCount();
    // No depth image, a map that is gone, a pose that is not finite.
    EXPECT_FALSE(rig.creator->addKeyframeWithDepth(rig.handle, flat, *rig.candidateAt(0, flat), rig.statistics, false)
                     .idValid());
    const MapHandle gone = MakeMapHandle(uint16_t((rig.handle & 0xFFFF) + 30), 1);
    EXPECT_FALSE(rig.creator->addKeyframe(gone, flat, *rig.candidateAt(0, flat), rig.statistics, false).idValid());
    float bad[12];
    std::copy(std::begin(rig.poses[0].m), std::end(rig.poses[0].m), bad);
    bad[9] = NAN;
    const KitVector<TargetObservationPoint> none;
    EXPECT_FALSE(
        rig.creator->addInitialKeyframeFromTarget(rig.handle, flat, bad, none, nullptr, rig.statistics, false, false)
            .idValid());
    EXPECT_EQ(rig.backend->executedCount(), before);
    // A target start on a map that already has a keyframe.
    ASSERT_TRUE(rig.creator
                    ->addInitialKeyframeFromTarget(rig.handle, flat, rig.poses[0].m, none, nullptr, rig.statistics,
                                                   false, false)
                    .idValid());
    EXPECT_FALSE(rig.creator
                     ->addInitialKeyframeFromTarget(rig.handle, flat, rig.poses[0].m, none, nullptr, rig.statistics,
                                                    false, false)
                     .idValid());
}
}
