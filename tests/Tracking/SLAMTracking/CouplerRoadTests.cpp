// The coupler's road on the table-top scene: a camera orbiting the table,
// its true pose coupled as a tracked target's each frame, the 3-D features
// the true map's points visible from the pose, the frames rendered. The map
// grows from the target poses: the first frame makes the initial keyframe
// at the target's pose, later frames add keyframes where the small-map rule
// says, computed here from the true poses and depths alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "tests/support/CouplingRig.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

struct OrbitFrame
{
    SlamPose pose;
    std::vector<FeaturePoint3D> features;
    double meanDepth = 0;
};

// The orbit's frames: 2.5 degrees apart on a circle 2.4 from the table's
// centre and 1.5 above it, looking at the centre; each with the true map's
// points the camera sees in its image.
std::vector<OrbitFrame> Orbit(const orvex::test::SlamTableTop& table, const CameraCalibration& camera, int32_t count)
{
    orvex::test::TableTopMapOptions options;
    options.noise = 0.0;
    const orvex::test::TableTopTrueMap truth = orvex::test::MakeTableTopTrueMap(table, options);
    std::vector<OrbitFrame> frames;
    for (int32_t k = 0; k < count; ++k)
    {
        const double angle = 2.5 * M_PI / 180.0 * k;
        OrbitFrame frame;
        frame.pose = SlamPose::lookAt({2.4 * std::cos(angle), 2.4 * std::sin(angle), 1.5}, {0, 0, 0});
        double sum = 0;
        for (const orvex::test::TrueMapPoint& p : truth.map.points)
        {
            const SlamVec3 world{p.position[0], p.position[1], p.position[2]};
            const SlamVec3 c = frame.pose.toCamera(world);
            if (c.z <= 0.1)
                continue;
            const double u = camera.focalX * c.x / c.z + camera.principalX;
            const double v = camera.focalY * c.y / c.z + camera.principalY;
            if (u < 0 || v < 0 || u >= camera.width || v >= camera.height ||
                !orvex::test::SeesPoint(table.scene, frame.pose, world))
                continue;
            FeaturePoint3D f{};
            std::copy(p.position, p.position + 3, f.position);
            f.deviation = 0.002f;
            f.valid = 1;
            f.image[0] = float(c.x / c.z);
            f.image[1] = float(c.y / c.z);
            frame.features.push_back(f);
            sum += c.z;
        }
        frame.meanDepth = frame.features.empty() ? 0.0 : sum / double(frame.features.size());
        frames.push_back(frame);
    }
    return frames;
}

double Distance(SlamVec3 a, SlamVec3 b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// The angle (degrees) between two cameras' viewing axes (their third rows).
double AxisDegrees(const SlamPose& a, const SlamPose& b)
{
    const double d = a.m[6] * b.m[6] + a.m[7] * b.m[7] + a.m[8] * b.m[8];
    return std::acos(std::clamp(d, -1.0, 1.0)) * 180.0 / M_PI;
}
}

TEST(CouplerRoad, TheMapGrowsFromTheTargetPosesAroundTheTable)
{
    const orvex::test::SlamTableTop table = orvex::test::MakeTableTopScene(5);
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    const std::vector<OrbitFrame> orbit = Orbit(table, camera, 36);

    orvex::test::CouplingRig rig;
    IVisionTracker* vision = rig.coupler->findInterface<IVisionTracker>();
    ASSERT_TRUE(vision->setCalibration(&camera));
    Coupler& core = rig.core();
    SLAMMapperBackend& backend = *rig.backend;

    // The frames the rule picks from the truth alone: the first, then each
    // one (not right after a keyframe) whose centre moved 0.3 of its mean
    // depth from the last keyframe's, or whose axis turned 0.4 of the field
    // of view (in degrees by 3.1415).
    const double fov = 2.0 * std::atan2(camera.width, 2.0 * camera.focalX) * 180.0 / 3.1415;
    std::vector<int32_t> expected{0};
    for (int32_t k = 1, since = 0; k < int32_t(orbit.size()); ++k)
    {
        const OrbitFrame& last = orbit[size_t(expected.back())];
        const double rel = Distance(orbit[size_t(k)].pose.centre(), last.pose.centre()) / orbit[size_t(k)].meanDepth;
        const double frac = AxisDegrees(orbit[size_t(k)].pose, last.pose) * M_PI / 3.1415 / fov;
        if (since >= 1 && (rel >= 0.3 || frac >= 0.4))
        {
            expected.push_back(k);
            since = 0;
        }
        else
            ++since;
    }
    ASSERT_GE(expected.size(), 3u);

    std::vector<int32_t> made;
    for (int32_t k = 0; k < int32_t(orbit.size()); ++k)
    {
        const OrbitFrame& frame = orbit[size_t(k)];
        rig.features.features = frame.features;
        const ImageBuffer grey = orvex::test::RenderGrey(table.scene, camera, frame.pose);
        rig.t += 33;
        SmartPtr<SharedImage> image(
            rig.graph->imagePool().acquire(KitSize{grey.width(), grey.height()}, kPixelFormatGrayscale, 16));
        for (int32_t y = 0; y < grey.height(); ++y)
            std::copy(grey.pixels() + int64_t(y) * grey.bufferWidth(),
                      grey.pixels() + int64_t(y) * grey.bufferWidth() + grey.width(),
                      image->pixels() + int64_t(y) * image->stride());
        orvex::test::PublishCameraImage(*rig.graph, image.get(), orvex::test::Ms(rig.t));
        SmartPtr<AttributePose> target(rig.graph->attributePool().acquire<AttributePose>());
        target->setName("target");
        target->setSource("DuridazAZO5");
        target->setFlags(0x1);
        target->setDataTime(orvex::test::Ms(rig.t));
        target->setPose(frame.pose.m);
        rig.graph->store().publish(target.get());
        const uint32_t before = core.keyframesAdded();
        rig.coupler->process();
        if (core.keyframesAdded() != before)
            made.push_back(k);
        if (k == 0)
        {
            // The initial keyframe, waited for: in the map at the target's pose.
            ASSERT_EQ(rig.publishedKeyframes(), 1u);
            EXPECT_FALSE(core.initialMode());
        }
    }
    EXPECT_EQ(core.framesProcessed(), orbit.size());
    EXPECT_EQ(made, expected);

    // Every keyframe of the grown map sits at its frame's true pose.
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend.waitingCount() == 0; }, 30.0));
    SLAMMapStore& store = backend.mapStore();
    const int32_t reader = store.registerClient("Road");
    ASSERT_TRUE(orvex::test::WaitUntil(
        [&] {
            const SLAMMapSnapshot* s = store.acquireSnapshot(rig.map, reader, nullptr);
            const uint64_t n = s != nullptr ? s->keyframes.liveCount() : 0;
            store.releaseSnapshot(reader, s, nullptr);
            return n == expected.size();
        },
        30.0));
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(rig.map, reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    std::vector<int32_t> placed;
    snapshot->keyframes.forEach([&](const SmartPtr<SnapshotKeyframe>& keyframe) {
        float pose[12];
        keyframe->pose.matrix(pose);
        for (int32_t k : expected)
        {
            const SlamPose& truth = orbit[size_t(k)].pose;
            if (orvex::test::CentreDistance(SlamPose::of(pose), truth) < 1e-4 &&
                orvex::test::RotationDegrees(SlamPose::of(pose), truth) < 1e-3)
                placed.push_back(k);
        }
    });
    store.releaseSnapshot(reader, snapshot, nullptr);
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, expected);
}
