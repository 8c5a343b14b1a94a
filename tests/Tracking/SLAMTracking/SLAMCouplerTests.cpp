// The SLAM coupler node: which target pose of a frame it couples (sources,
// flags, accepted lists, the previous target, the process-wide fallback, a
// rotation that cannot be made orthonormal), its depth and colour choices,
// and a coupling step in a graph with its mapper, publishing the aligned
// poses only with target alignment on.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/KeyframeCandidate.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/Coupler.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/Hooks/SLAMTrackingCore.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/CameraImages.h"
#include "tests/support/CouplingRig.h"
#include "tests/support/SquaresFrames.h"
#include "tests/support/WaitUntil.h"

using namespace VRIX;
using orvex::test::CouplerRig;
using orvex::test::CouplingRig;
using orvex::test::Ms;

namespace
{
}

// The pose coupled is the last accepted one of the frame's time: the image
// targets' only with 0x1 and none of 0x4, 0x8, 0x80, 0x100, and, when ids
// are listed, only a listed one that is the previous target; markers by
// name; the fusion's unless derived from the coupler (0x1000); any of them
// only while nothing is listed and the process-wide fallback is on. A pose
// whose rotation cannot be made orthonormal is refused, not orthonormalised
// into NaNs.
TEST(SLAMCouplerTargets, TheLastAcceptedPoseOfTheFrameIsCoupled)
{
    const KitByteArray A("A", 1), B("B", 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Pose
    {
        const char* source;
        uint32_t flags;
        const char* name;
        KitByteArray key;
        float x;
        float firstRow = 1.0f;
    };
    const struct
    {
        const char* what;
        std::vector<Pose> poses;
        std::vector<KitByteArray> ids;
        std::vector<const char*> markers;
        bool previousA;
        bool anyTarget;
        float chosen;  // NaN: none
        uint8_t poseFlag;
    } rows[] = {
        {"later of two targets", {{"DuridazAZO5", 0x1, "a", A, 1}, {"DuridazAZO5", 0x21, "b", B, 2}}, {}, {}, false,
         true, 2, 1},
        {"listed, but not the previous", {{"DuridazAZO5", 0x1, "b", B, 2}}, {A, B}, {}, true, true, nan, 0},
        {"listed and the previous", {{"DuridazAZO5", 0x1, "a", A, 1}}, {A, B}, {}, true, true, 1, 0},
        {"not listed", {{"DuridazAZO5", 0x1, "b", B, 2}}, {A}, {}, false, true, nan, 0},
        {"unusable flags",
         {{"DuridazAZO5", 0x5, "a", A, 1}, {"DuridazAZO5", 0x9, "a", A, 1}, {"DuridazAZO5", 0x81, "a", A, 1},
          {"DuridazAZO5", 0x101, "a", A, 1}, {"DuridazAZO5", 0x20, "a", A, 1}},
         {}, {}, false, true, nan, 0},
        {"fallback off", {{"DuridazAZO5", 0x1, "a", A, 1}}, {}, {}, false, false, nan, 0},
        {"fusion from the coupler", {{"SensorFusionUpdate", 0x1001, "f", A, 3}}, {}, {}, false, true, nan, 0},
        {"fusion", {{"SensorFusionUpdate", 0x0, "f", A, 3}}, {}, {}, false, true, 3, 1},
        {"fusion with a target list", {{"SensorFusionUpdate", 0x1, "f", A, 3}}, {A}, {}, false, true, nan, 0},
        {"listed marker", {{"MarkerTracker", 0x0, "m", A, 4}}, {}, {"m"}, false, true, 4, 1},
        {"unlisted marker", {{"MarkerTracker", 0x0, "n", A, 4}}, {}, {"m"}, false, true, nan, 0},
        {"other source", {{"SLAMTracker", 0x1, "s", A, 5}}, {}, {}, false, true, nan, 0},
        {"rotation row of zeros", {{"DuridazAZO5", 0x1, "a", A, 1}, {"DuridazAZO5", 0x1, "b", B, 2, 0.0f}}, {}, {},
         false, true, 1, 0},
        {"rotation not finite", {{"DuridazAZO5", 0x1, "b", B, 2, nan}}, {}, {}, false, true, nan, 0},
    };
    SlamContext* process = GetProcessSLAMSettings();
    ASSERT_NE(process, nullptr);
    for (const auto& row : rows)
    {
        CouplerRig rig;
        Coupler& core = *rig.coupler->core();
        KitVector<KitByteArray> ids;
        for (const KitByteArray& id : row.ids)
            ids.pushBack(id);
        KitVector<KitString> markers;
        for (const char* m : row.markers)
            markers.pushBack(KitString(m));
        core.setAcceptedTargetIds(ids);
        core.setAcceptedMarkerNames(markers);
        process->configuration().coupleAnyTarget = row.anyTarget ? 1 : 0;
        const KitTimestamp t = Ms(100);
        rig.publishPose("DuridazAZO5", 0x1, "a", A, 9, Ms(99));  // another frame's
        for (const Pose& p : row.poses)
            rig.publishPose(p.source, p.flags, p.name, p.key, p.x, t, p.firstRow);
        const bool found = rig.coupler->collectTargetPose(t, row.previousA ? &A : nullptr);
        EXPECT_EQ(found, !std::isnan(row.chosen)) << row.what;
        if (found && !std::isnan(row.chosen))
        {
            const TargetPoseRecord& record = rig.coupler->targetPose();
            EXPECT_FLOAT_EQ(record.translation[0], row.chosen) << row.what;
            EXPECT_EQ(record.poseFlag, row.poseFlag) << row.what;
            for (float r : record.rotation)
                EXPECT_TRUE(std::isfinite(r)) << row.what;
        }
    }
    process->configuration().coupleAnyTarget = 1;
}

// The frame's gravity is its first vector named "gravity"; none: absent.
TEST(SLAMCouplerTargets, GravityIsTheFramesVectorNamedGravity)
{
    CouplerRig rig;
    const KitTimestamp t = Ms(100);
    EXPECT_FALSE(rig.coupler->collectTargetPose(t, nullptr));
    EXPECT_EQ(rig.coupler->gravity(), nullptr);
    for (const auto& [name, value, time] :
         std::vector<std::tuple<const char*, float, KitTimestamp>>{{"accelerometer-data", 1, t},
                                                                   {"gravity", 5, Ms(50)},
                                                                   {"gravity", 2, t},
                                                                   {"gravity", 3, t}})
    {
        SmartPtr<AttributeVec3F> vector(rig.graph->attributePool().acquire<AttributeVec3F>());
        const float v[3] = {0, value, 0};
        vector->setName(name);
        vector->setDataTime(time);
        vector->set(v);
        rig.graph->store().publish(vector.get());
    }
    rig.coupler->collectTargetPose(t, nullptr);
    ASSERT_NE(rig.coupler->gravity(), nullptr);
    EXPECT_FLOAT_EQ(rig.coupler->gravity()[1], 2.0f);
}

// Depth: the newest at or after the frame's time, else the newest before
// it; colour: the last of the frame's time in list order, none at another
// time.
TEST(SLAMCouplerImages, DepthAndColourOfTheFrameAreChosen)
{
    const KitSize size{8, 6};
    const KitTimestamp t = Ms(100);
    {
        CouplerRig rig;
        SmartPtr<SharedImage> before = rig.publishImage(kPixelFormatDepthFloat, Ms(95), size);
        SmartPtr<AttributeList> list = rig.images();
        ASSERT_TRUE(rig.coupler->selectDepthImage(*list, t));
        EXPECT_EQ(rig.coupler->depthImage(), before.get());
    }
    {
        CouplerRig rig;
        rig.publishImage(kPixelFormatDepthUShort, t, size);
        SmartPtr<SharedImage> later = rig.publishImage(kPixelFormatDepthFloat, Ms(110), size);
        rig.publishImage(kPixelFormatRGB565, Ms(90), size);
        rig.publishImage(kPixelFormatNV21, t, size);
        SmartPtr<SharedImage> colour = rig.publishImage(kPixelFormatRGB8888, t, size);
        SmartPtr<AttributeList> list = rig.images();
        ASSERT_TRUE(rig.coupler->selectDepthImage(*list, t));
        EXPECT_EQ(rig.coupler->depthImage(), later.get());
        ASSERT_TRUE(rig.coupler->selectColourImage(*list, t));
        EXPECT_EQ(rig.coupler->colourImage(), colour.get());
        EXPECT_FALSE(rig.coupler->selectColourImage(*list, Ms(95)));
        EXPECT_EQ(rig.coupler->colourImage(), nullptr);
    }
}

// A step in a graph: nothing until the core has a map handle and attaches
// to the group's mapper; then each new frame is coupled once with its
// inputs (absent ones absent). With alignment off (the default) nothing is
// published; on, the two aligned poses go out named by the map key, flags
// 0x1 and 0x1001, and the relocaliser's newest pose reaches the core.
TEST(SLAMCouplerSteps, EachNewFrameIsCoupledAndAlignedPosesPublishedOnlyWhenAligning)
{
    CouplerRig rig;
    SLAMCoupler& coupler = *rig.coupler;
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({64, 48}, {50, 50}, {32, 24}, none);
    IVisionTracker* vision = coupler.findInterface<IVisionTracker>();
    ASSERT_TRUE(vision->setCalibration(&camera));
    vision->setCameraName(KitString("camera"));
    auto frame = [&](KitTimestamp t) {
        SmartPtr<SharedImage> image(rig.graph->imagePool().acquire(KitSize{64, 48}, kPixelFormatGrayscale, 16));
        orvex::test::PublishCameraImage(*rig.graph, image.get(), t);
    };
    auto published = [&] {
        SmartPtr<AttributeList> list = rig.graph->store().querySource(SLAMCoupler::kSource);
        std::vector<uint32_t> flags;
        for (uint64_t i = 0; i < list->size(); ++i)
            if (auto* pose = TypeCast<AttributePose>(list->at(i)))
            {
                EXPECT_TRUE(pose->name().equals("map-key"));
                flags.push_back(pose->flags());
            }
        return flags;
    };
    const KitByteArray A("A", 1);
    frame(Ms(100));
    rig.publishPose("DuridazAZO5", 0x1, "a", A, 1, Ms(100));
    coupler.process();
    const Coupler& core = *coupler.core();
    EXPECT_FALSE(core.isAttached());  // no map handle yet
    EXPECT_EQ(core.coupledFrames(), 0u);

    coupler.configurationHolder()->configuration().coupling.couplerEnabled = 1;
    ISLAMTracker* face = coupler.findInterface<ISLAMTracker>();
    face->setMapHandle(1, 1);
    TaggedByteArray key;
    key.assign("map-key", 7);
    face->setIdentity(key, KitString());
    coupler.process();
    ASSERT_TRUE(core.isAttached());
    EXPECT_EQ(core.coupledFrames(), 1u);
    EXPECT_TRUE(core.lastInputs().target);
    EXPECT_FALSE(core.lastInputs().depth);
    EXPECT_FALSE(core.lastInputs().colour);
    EXPECT_FALSE(core.lastInputs().gravity);
    EXPECT_EQ(core.lastInputs().levels, 5);  // four levels and the small image
    EXPECT_TRUE(published().empty());
    coupler.process();  // no new frame
    EXPECT_EQ(core.coupledFrames(), 1u);

    // The filtered poses are published with alignment and registration on.
    coupler.configurationHolder()->configuration().coupling.alignTargetToMap = 1;
    coupler.configurationHolder()->configuration().coupling.usePoseRegistration = 1;
    rig.publishPose("Relocator", 0x80, "map-key", key, 7, Ms(150));
    rig.publishPose("Relocator", 0x80, "map-key", key, 8, Ms(150));  // a tie: the first stays
    frame(Ms(200));
    rig.publishPose("DuridazAZO5", 0x1, "a", A, 2, Ms(200));
    rig.publishImage(kPixelFormatDepthFloat, Ms(200), KitSize{64, 48});
    coupler.process();
    EXPECT_EQ(core.coupledFrames(), 2u);
    EXPECT_TRUE(core.lastInputs().depth);
    EXPECT_EQ(published(), (std::vector<uint32_t>{0x1, 0x1001}));
    EXPECT_FLOAT_EQ(core.relocalisationPose()[9], 7.0f);
    EXPECT_EQ(core.relocalisationTime(), Ms(150));
}

// ---- the coupling engine: its keyframes and its registration filter

namespace
{
// A camera at (x, 0, 0) turned about the y axis by the angle (radians),
// world to camera.
std::vector<float> MovedCamera(float x, float yaw)
{
    const float c = std::cos(yaw), s = std::sin(yaw);
    const float r[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::vector<float> pose(r, r + 9);
    for (int32_t i = 0; i < 3; ++i)
        pose.push_back(-(r[3 * i] * x));
    return pose;
}

const float kStill[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

// Coupling off: the step only counts the statistics' frame. On: the first
// frame with a target makes the map's initial keyframe at its pose (the
// usable features its points, waited for); the frame right after a
// keyframe is never one; the next frame that moved far enough is added as
// a further keyframe; a frame without target, or whose feature source has
// nothing, couples nothing and changes no keyframe counter.
TEST(CouplerKeyframes, TheMapGrowsFromTheTargetPoses)
{
    CouplingRig rig;
    Coupler& core = rig.core();
    rig.settings().couplerEnabled = 0;
    rig.frame(kStill);
    EXPECT_EQ(core.statistics().frameCounter, 0);
    EXPECT_EQ(core.framesProcessed(), 0u);
    EXPECT_EQ(rig.publishedKeyframes(), 0u);

    rig.settings().couplerEnabled = 1;
    rig.frame(kStill);
    ASSERT_TRUE(core.isAttached());
    EXPECT_EQ(core.statistics().frameCounter, 1);
    EXPECT_EQ(core.framesProcessed(), 1u);
    EXPECT_EQ(core.keyframesAdded(), 1u);
    EXPECT_FALSE(core.initialMode());
    EXPECT_EQ(rig.publishedKeyframes(), 1u);

    const std::vector<float> far = MovedCamera(0.5f, 0.0f);
    rig.frame(far.data());  // right after the keyframe
    EXPECT_EQ(core.keyframesAdded(), 1u);
    EXPECT_EQ(core.framesSinceKeyframe(), 1u);
    rig.frame(far.data());
    EXPECT_EQ(core.keyframesAdded(), 2u);
    EXPECT_EQ(core.framesSinceKeyframe(), 0u);

    rig.frame(kStill, false);
    EXPECT_EQ(core.framesProcessed(), 4u);
    EXPECT_EQ(core.keyframesAdded(), 2u);
    rig.features.features.clear();
    const std::vector<float> farther = MovedCamera(1.5f, 0.0f);
    rig.frame(farther.data());
    rig.frame(farther.data());
    EXPECT_EQ(core.framesProcessed(), 6u);
    EXPECT_EQ(core.keyframesAdded(), 2u);
    EXPECT_EQ(core.framesSinceKeyframe(), 0u);

    // reset: counters and the initial mode back, the map handle kept.
    core.reset();
    EXPECT_EQ(core.framesProcessed(), 0u);
    EXPECT_EQ(core.keyframesAdded(), 0u);
    EXPECT_TRUE(core.initialMode());
    EXPECT_EQ(core.map(), rig.map);

    // The map holds keyframes and points already (as when the SLAM tracker
    // started it from the target itself): the creator would refuse an
    // initial keyframe on every frame, so the coupler leaves the initial
    // mode and the snapshot's rules decide.
    rig.features.place(25, 1.0f);
    rig.frame(kStill);
    EXPECT_FALSE(core.initialMode());
    EXPECT_EQ(core.keyframesAdded(), 0u);
    rig.frame(farther.data());
    EXPECT_EQ(core.keyframesAdded(), 1u);
}

// A map started from the target's pose takes that pose's distance as its
// unit (the image targets' scale mode): the further keyframes land in the
// map's units, not in the target pose's metres.
TEST(CouplerKeyframes, FurtherKeyframesLandInTheMapsScale)
{
    CouplingRig rig;
    Coupler& core = rig.core();
    rig.coupler->configurationHolder()->configuration().keyframeScale.scaleMode = 2;
    const float start[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
    rig.frame(start);
    ASSERT_EQ(core.keyframesAdded(), 1u);
    const float moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 2};
    rig.frame(moved);
    rig.frame(moved);
    ASSERT_EQ(core.keyframesAdded(), 2u);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return rig.publishedKeyframes() == 2u; }, 30.0));
    SLAMMapStore& store = rig.backend->mapStore();
    const int32_t reader = store.registerClient("Scale");
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(rig.map, reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_FLOAT_EQ(snapshot->info.scale, 2.0f);
    std::vector<std::vector<float>> translations;
    snapshot->keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        float pose[12];
        keyframe->pose.matrix(pose);
        translations.push_back({pose[9], pose[10], pose[11]});
    });
    store.releaseSnapshot(reader, snapshot, nullptr);
    std::sort(translations.begin(), translations.end());
    ASSERT_EQ(translations.size(), 2u);
    const std::vector<std::vector<float>> expected{{-0.5f, 0, 1}, {0, 0, 1}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(translations[i][k], expected[i][k], 1e-5) << i << " " << k;
}

// A further keyframe's usable features become map points where no point of
// the map lies near them in its image: the map grows where the camera went.
TEST(CouplerKeyframes, FurtherKeyframesTakeTheFeaturesWhereTheMapHasNoPoints)
{
    CouplingRig rig;
    rig.frame(kStill);
    ASSERT_EQ(rig.core().keyframesAdded(), 1u);
    auto points = [&] {
        SLAMMapStore& store = rig.backend->mapStore();
        const int32_t reader = store.registerClient("Points");
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(rig.map, reader, nullptr);
        const uint64_t n = snapshot != nullptr ? snapshot->info.pointCount : 0;
        store.releaseSnapshot(reader, snapshot, nullptr);
        return n;
    };
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return points() == 25u; }, 30.0));
    // Half a unit to the side, over features placed there (the old ones
    // now 25 pixels off the image's middle).
    const std::vector<float> far = MovedCamera(0.5f, 0.0f);
    for (FeaturePoint3D& f : rig.features.features)
        f.position[0] += 0.5f;
    rig.frame(far.data());
    rig.frame(far.data());
    ASSERT_EQ(rig.core().keyframesAdded(), 2u);
    EXPECT_TRUE(orvex::test::WaitUntil([&] { return points() == 50u; }, 30.0)) << points();
}

// The initial keyframe needs minInitialPoints usable features (a feature
// counts when its uncertainty over its depth is below 0.25); a map whose
// snapshot is not published yet sends the coupler back to the initial mode.
TEST(CouplerKeyframes, TheInitialKeyframeNeedsItsPointsAndAPublishedMap)
{
    CouplingRig rig;
    Coupler& core = rig.core();
    rig.settings().minInitialPoints = 10;
    rig.features.place(25, 1.0f, 0.25f);  // 0.25 / 1: not below
    rig.frame(kStill);
    EXPECT_EQ(core.keyframesAdded(), 0u);
    EXPECT_TRUE(core.initialMode());
    rig.features.place(25, 1.0f, 0.2f);
    rig.frame(kStill);
    EXPECT_EQ(core.keyframesAdded(), 1u);
    EXPECT_FALSE(core.initialMode());

    // A map with no published snapshot (none of that id): back to the
    // initial mode, whose keyframe the creator refuses: no counter moves.
    auto point = [&](MapHandle map) {
        rig.coupler->findInterface<ISLAMTracker>()->setMapHandle(uint16_t(map & 0xFFFF), uint16_t(map >> 16));
        rig.map = map;
    };
    point(MakeMapHandle(uint16_t((rig.map & 0xFFFF) + 7), 1));
    rig.frame(kStill);
    EXPECT_EQ(core.keyframesAdded(), 1u);
    EXPECT_TRUE(core.initialMode());
    // Another, empty map: its initial keyframe at once.
    point(rig.backend->mapStore().createMap()->handle());
    rig.frame(kStill);
    EXPECT_EQ(core.keyframesAdded(), 2u);
    EXPECT_FALSE(core.initialMode());
    EXPECT_EQ(rig.publishedKeyframes(), 1u);
}

// The small-map and large-map rules on the relative distance (over the
// features' mean depth) and the viewing-angle change (over the field of
// view, in degrees by 3.1415), a mean depth of 0 leaving only the angle,
// and the size limits.
TEST(CouplerKeyframes, DistanceAndAngleRulesDecide)
{
    const float fov = 2.0f * std::atan2(64.0f, 100.0f) * 180.0f / 3.1415f;
    auto yawFor = [&](float fraction) { return fraction * fov * 3.1415f / 180.0f; };
    const struct
    {
        const char* what;
        float x, fraction, depth;
        int32_t largeMapSize, sizeLimit;
        bool keyframe;
    } rows[] = {
        {"small: rel 0.29, frac 0.39", 0.29f, 0.39f, 1.0f, 2147483647, 2147483647, false},
        {"small: rel 0.31", 0.31f, 0.0f, 1.0f, 2147483647, 2147483647, true},
        {"small: frac 0.41", 0.0f, 0.41f, 1.0f, 2147483647, 2147483647, true},
        {"large: rel 0.59, frac 2.9", 0.59f, 0.0f, 1.0f, 1, 2147483647, false},
        {"large: rel 0.61", 0.61f, 0.0f, 1.0f, 1, 2147483647, true},
        {"depth 0: rel 0", 5.0f, 0.1f, 0.0f, 2147483647, 2147483647, false},
        {"depth 0: the angle decides", 5.0f, 0.45f, 0.0f, 2147483647, 2147483647, true},
        {"size limit reached", 5.0f, 0.45f, 1.0f, 2147483647, 1, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CouplingRig rig;
        rig.frame(kStill);  // the initial keyframe
        ASSERT_EQ(rig.core().keyframesAdded(), 1u);
        rig.settings().largeMapSize = row.largeMapSize;
        rig.settings().mapSizeLimit2 = row.sizeLimit;
        // Features at a depth of 1 (or, for depth 0, half before and half
        // behind the camera).
        rig.features.place(24, 1.0f);
        if (row.depth == 0.0f)
            for (uint64_t i = 0; i < rig.features.features.size(); i += 2)
                rig.features.features[i].position[2] = -1.0f;
        const std::vector<float> pose = MovedCamera(row.x, yawFor(row.fraction));
        // The features stay at depth 1 in the moved camera.
        for (FeaturePoint3D& f : rig.features.features)
            if (row.depth != 0.0f)
            {
                const float z = f.position[2];
                const float c = std::cos(yawFor(row.fraction)), s = std::sin(yawFor(row.fraction));
                // Camera-frame (0, 0, z) back into the world.
                f.position[0] = row.x + s * z;
                f.position[1] = 0.0f;
                f.position[2] = c * z;
            }
        rig.frame(pose.data());  // right after the keyframe: never one
        rig.frame(pose.data());
        EXPECT_EQ(rig.core().keyframesAdded(), row.keyframe ? 2u : 1u);
    }
}

// The motion rule measures from the coupler's own keyframes: a keyframe of
// another creator (the SLAM tracker's, which carries no 3-D features) where
// the camera went does not hold the coupler's back; its own keyframes that
// the map dropped are forgotten, so their place takes a keyframe again.
TEST(CouplerKeyframes, TheMotionRuleMeasuresFromTheCouplersOwnKeyframes)
{
    CouplingRig rig;
    Coupler& core = rig.core();
    rig.frame(kStill);
    ASSERT_EQ(core.keyframesAdded(), 1u);
    const std::vector<float> far = MovedCamera(0.5f, 0.0f);
    SmartPtr<KeyframeCreator> tracker(new KeyframeCreator(rig.backend, rig.coupler->configurationHolder()));
    tracker->setCalibration(core.calibration());
    const KitVector<MeasurementLogEntry> noMeasurements;
    const KitVector<Vec2> noPositions;
    const KitVector<MapPointHandle> noHandles;
    SmartPtr<KeyframeCandidate> there(new KeyframeCandidate(noMeasurements, noPositions, noHandles,
                                                            core.calibration(), -1, far.data(), nullptr, 1.0f, 0,
                                                            -1.0f));
    SLAMTrackingResult statistics;
    ASSERT_TRUE(
        tracker->addKeyframe(rig.map, orvex::test::SquaresFrameInput(64, 48, 3), *there, statistics, false).idValid());
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return rig.publishedKeyframes() == 2u; }, 30.0));
    rig.frame(far.data());
    rig.frame(far.data());
    EXPECT_EQ(core.keyframesAdded(), 2u);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return rig.publishedKeyframes() == 3u; }, 30.0));
    rig.frame(far.data());  // right after the keyframe, which the map now shows
    EXPECT_EQ(core.keyframesAdded(), 2u);

    // Every keyframe made at run time dropped: the coupler's place is free.
    ASSERT_TRUE(rig.backend->commandInterface().removeOnlineKeyframes(rig.map, nullptr));
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return rig.publishedKeyframes() == 0u; }, 30.0));
    // The decision takes one there again (the counter back at 0; a map
    // emptied of its keyframes then refuses it, which moves no counter).
    rig.frame(far.data());
    EXPECT_EQ(core.framesSinceKeyframe(), 0u);
}

namespace
{
// A rotation about the axis (unit) by the angle, with a translation.
std::vector<float> TurnedPose(const float axis[3], float angle, float tx, float ty, float tz)
{
    const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
    const float x = axis[0], y = axis[1], z = axis[2];
    return {c + x * x * k,     x * y * k - z * s, x * z * k + y * s, y * x * k + z * s, c + y * y * k,
            y * z * k - x * s, z * x * k - y * s, z * y * k + x * s, c + z * z * k,     tx,
            ty,                tz};
}
}

// Registration: the SLAM pose of a frame the history holds makes the next
// corrected pose equal it while the target stands still; an unknown time
// changes nothing. Lost, the history keeps up to 1000 frames, trimmed from
// the oldest, and no corrected pose comes until a registration. Gravity:
// the alignment takes the corrected frame's gravity to (0, 0, -1); a vector
// of zero or non-finite length leaves it.
TEST(PoseRegistration, CorrectedPosesFollowTheRegisteredSLAMPose)
{
    PoseRegistrationFilter filter;
    const float axis[3] = {0.0f, 0.6f, 0.8f};
    const std::vector<float> target = TurnedPose(axis, 0.4f, 0.1f, -0.2f, 1.5f);
    const float slamAxis[3] = {0.8f, 0.0f, 0.6f};
    const std::vector<float> slam = TurnedPose(slamAxis, -0.7f, 0.3f, 0.05f, 2.0f);
    float out[12], aligned[12];
    EXPECT_FALSE(filter.correctedPose(out));
    filter.append(target.data(), 100);
    EXPECT_EQ(filter.state(), 1);
    EXPECT_FALSE(filter.registerPose(slam.data(), 99));
    EXPECT_EQ(filter.state(), 1);
    ASSERT_TRUE(filter.correctedPose(out));
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], target[size_t(i)], 1e-6f) << i;  // identity correction

    ASSERT_TRUE(filter.registerPose(slam.data(), 100));
    EXPECT_EQ(filter.state(), 0);
    filter.append(target.data(), 133);  // the target stands still
    ASSERT_TRUE(filter.correctedPose(out));
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], slam[size_t(i)], 1e-5f) << i;

    // Lost: the history kept, grown while waiting, trimmed from the oldest.
    filter.loseTarget();
    EXPECT_EQ(filter.state(), 2);
    EXPECT_EQ(filter.historySize(), 1u);
    for (uint64_t k = 0; k < 1005; ++k)
        filter.append(target.data(), 200 + k);
    EXPECT_EQ(filter.historySize(), 1000u);
    EXPECT_EQ(filter.historyEntry(999)->time, 205u);
    EXPECT_EQ(filter.historyEntry(0)->time, 1204u);
    EXPECT_FALSE(filter.correctedPose(out));
    ASSERT_TRUE(filter.registerPose(slam.data(), 300));
    filter.append(target.data(), 1300);
    EXPECT_EQ(filter.historySize(), 1u);
    ASSERT_TRUE(filter.correctedPose(out));
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_NEAR(out[i], slam[size_t(i)], 1e-5f) << i;

    // Gravity in the corrected frame, taken to (0, 0, -1) by the alignment.
    const float gravity[3] = {0.3f, 9.7f, -1.2f};
    filter.appendWithGravity(target.data(), gravity, 1333);
    ASSERT_TRUE(filter.correctedPoses(out, aligned));
    const float* rc = filter.correction();
    const float* a = filter.gravityAlignment();
    const float n = std::sqrt(gravity[0] * gravity[0] + gravity[1] * gravity[1] + gravity[2] * gravity[2]);
    float g[3];
    for (int32_t r = 0; r < 3; ++r)
        g[r] = (rc[3 * r] * gravity[0] + rc[3 * r + 1] * gravity[1] + rc[3 * r + 2] * gravity[2]) / n;
    const float expected[3] = {0, 0, -1};
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_NEAR(a[c] * g[0] + a[3 + c] * g[1] + a[6 + c] * g[2], expected[c], 1e-5f) << c;
    // The aligned pose is the corrected one turned by the alignment.
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(aligned[3 * r + c], out[3 * r] * a[c] + out[3 * r + 1] * a[3 + c] + out[3 * r + 2] * a[6 + c],
                        1e-5f);
    std::vector<float> before(a, a + 9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>& none : {std::vector<float>{0, 0, 0}, std::vector<float>{nan, 1, 0}})
    {
        filter.appendWithGravity(target.data(), none.data(), 1366);
        EXPECT_EQ(std::vector<float>(a, a + 9), before);
    }
}
