// The keyframe creator on the slow orbit: its pending keyframes and the
// nearest-keyframe query in every mode against the true camera centres and
// axes, the first keyframe's scale, the scene depth handed to a keyframe's
// command, and the call dumps replayed into a fresh mapper.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCallDump.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/SLAMPackages/Hooks/KeyframeInput.h"
#include "tests/support/SlamOrbitKeyframes.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;
using orvex::test::SlamOrbitKeyframes;
using orvex::test::SlamPose;
using orvex::test::SlamVec3;

// A synchronous back end (queued commands run on the caller's thread) with
// one map and the creator the tracking core would make for it.
struct OrbitRig
{
    SLAMConfiguration configuration;
    SmartPtr<SlamContext> context{new SlamContext("default")};
    SmartPtr<SLAMMapperBackend> backend;
    SmartPtr<KeyframeCreator> creator;
    MapHandle map = 0;
    int32_t reader = -1;
    SLAMTrackingResult statistics;

    explicit OrbitRig(const CameraCalibration& camera)
    {
        configuration.backend.synchronous = 1;
        backend = new SLAMMapperBackend(nullptr, nullptr, &configuration);
        creator = new KeyframeCreator(backend.get(), context.get());
        creator->setCalibration(camera);
        map = backend->mapStore().createMap()->handle();
        reader = backend->mapStore().registerClient("Tracker");
    }
    KeyframeCreationSettings& settings() { return context->configuration().keyframeCreation; }
    const SLAMMapSnapshot* acquire() { return backend->mapStore().acquireSnapshot(map, reader, nullptr); }
    void release(const SLAMMapSnapshot* snapshot) { backend->mapStore().releaseSnapshot(reader, snapshot, nullptr); }
    // The live map's keyframe poses (world to camera), in slot order.
    std::vector<std::vector<float>> poses()
    {
        std::vector<std::vector<float>> out;
        backend->visitMap(map, [&](SLAMMap& live) {
            for (uint64_t slot = 0; slot < live.keyframes.slotCount(); ++slot)
                if (const Keyframe* keyframe = live.keyframes.at(slot).get())
                {
                    std::vector<float> pose(12);
                    keyframe->pose.matrix(pose.data());
                    out.push_back(pose);
                }
        });
        return out;
    }
};

// Keyframes 0 to count - 1 of the orbit: the first directly, the others
// from their candidates, run at once (wait) or queued.
void AddOrbit(OrbitRig& rig, const SlamOrbitKeyframes& orbit, int32_t from, int32_t count, bool wait,
              KeyframeHandle& first)
{
    for (int32_t k = from; k < count; ++k)
    {
        if (k == 0)
        {
            first = rig.creator->addInitialKeyframe(rig.map, orbit.frame(0), orbit.poses[0].m, nullptr,
                                                    rig.statistics);
            ASSERT_TRUE(first.valid());
            continue;
        }
        const KeyframeHandle made =
            rig.creator->addKeyframe(rig.map, orbit.frame(k), *orbit.candidate(k, first), rig.statistics, wait);
        ASSERT_TRUE(made.idValid()) << k;
    }
}

// The query's camera-to-world pose for a true world-to-camera one.
std::vector<float> QueryPose(const SlamPose& pose)
{
    const SlamPose inverse = pose.inverse();
    return std::vector<float>(inverse.m, inverse.m + 12);
}

// Independent answers in double: the distance between the true centres and
// the angle between the true viewing axes (the rotations' third rows).
double TrueDistance(const SlamPose& a, const SlamPose& b)
{
    const SlamVec3 p = a.centre(), q = b.centre();
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}
double TrueAngle(const SlamPose& a, const SlamPose& b)
{
    double dot = 0, na = 0, nb = 0;
    for (int i = 6; i < 9; ++i)
    {
        dot += double(a.m[i]) * b.m[i];
        na += double(a.m[i]) * a.m[i];
        nb += double(b.m[i]) * b.m[i];
    }
    return std::acos(std::max(-1.0, std::min(1.0, dot / std::sqrt(na * nb))));
}

TEST(KeyframeCreatorQueries, NearestKeyframeInEveryModeAgainstTheTrueCentresAndAxes)
{
    SlamOrbitKeyframes orbit(5);
    OrbitRig rig(orbit.camera);
    KeyframeHandle first;
    AddOrbit(rig, orbit, 0, 3, true, first);
    const SLAMMapSnapshot* three = rig.acquire();
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->keyframes.liveCount(), 3u);
    EXPECT_EQ(rig.creator->pendingCount(), 3u);
    // Keyframe 3 queued: the live map holds it, the snapshot in hand not.
    AddOrbit(rig, orbit, 3, 4, false, first);
    EXPECT_EQ(rig.creator->pendingCount(), 4u);

    // Mode 0 near keyframe 3's pose: the pending keyframe answers; those
    // the snapshot shows are forgotten, keyframe 3 stays pending.
    SlamPose near = orbit.poses[3];
    near.m[9] += 0.05f;
    std::vector<float> query = QueryPose(near);
    NearestKeyframe found = rig.creator->nearestKeyframe(query.data(), *three);
    EXPECT_NEAR(found.distance, TrueDistance(near, orbit.poses[3]), 1e-5);
    EXPECT_NEAR(found.angle, TrueAngle(near, orbit.poses[3]), 2e-3);
    EXPECT_EQ(rig.creator->pendingCount(), 1u);
    rig.release(three);
    const SLAMMapSnapshot* four = rig.acquire();
    ASSERT_EQ(four->keyframes.liveCount(), 4u);
    found = rig.creator->nearestKeyframe(query.data(), *four);
    EXPECT_NEAR(found.distance, TrueDistance(near, orbit.poses[3]), 1e-5);
    EXPECT_EQ(rig.creator->pendingCount(), 0u);

    // From keyframe 0's pose rolled about its axis (the viewing axis
    // stays): mode 0 finds keyframe 0, mode 1 the last keyframe only, mode
    // 2 (no loaded keyframes) the farthest keyframe's squared distance,
    // mode 3 the current group's nearest.
    const SlamPose turned = orbit.poses[0].rolled(0.3);
    query = QueryPose(turned);
    struct Case
    {
        uint32_t mode;
        double distance;
        double angle;
        double tolerance;
    };
    double farthest = 0;
    for (int k = 0; k < 4; ++k)
        farthest = std::max(farthest, TrueDistance(orbit.poses[0], orbit.poses[size_t(k)]));
    const Case cases[] = {{0, 0.0, 0.0, 1e-5},
                          {1, TrueDistance(orbit.poses[0], orbit.poses[3]), TrueAngle(orbit.poses[0], orbit.poses[3]),
                           1e-5},
                          {2, farthest * farthest, 0.0, 1e-4},
                          {3, 0.0, 0.0, 1e-5}};
    for (const Case& c : cases)
    {
        rig.settings().nearestKeyframeMode = c.mode;
        found = rig.creator->nearestKeyframe(query.data(), *four);
        EXPECT_NEAR(found.distance, c.distance, c.tolerance) << c.mode;
        EXPECT_NEAR(found.angle, c.angle, 2e-3) << c.mode;
    }
    rig.settings().nearestKeyframeMode = 4;
    found = rig.creator->nearestKeyframe(query.data(), *four);
    EXPECT_EQ(found.distance, 0.0f);
    SLAMMapSnapshot empty;
    rig.settings().nearestKeyframeMode = 0;
    EXPECT_EQ(rig.creator->nearestKeyframe(query.data(), empty).distance, 0.0f);
    rig.release(four);

    // Mode 3: a new group has no keyframe: far once, then nothing, until a
    // keyframe joins the group; then only that one answers.
    rig.settings().nearestKeyframeMode = 3;
    ASSERT_TRUE(rig.backend->commandInterface().addKeyframeGroup(rig.map, nullptr));
    const SLAMMapSnapshot* grouped = rig.acquire();
    ASSERT_EQ(grouped->keyframeGroup, 1);
    EXPECT_EQ(rig.creator->nearestKeyframe(query.data(), *grouped).distance, 1e20f);
    EXPECT_EQ(rig.creator->nearestKeyframe(query.data(), *grouped).distance, 0.0f);
    rig.release(grouped);
    AddOrbit(rig, orbit, 4, 5, true, first);
    const SLAMMapSnapshot* five = rig.acquire();
    found = rig.creator->nearestKeyframe(query.data(), *five);
    EXPECT_NEAR(found.distance, TrueDistance(orbit.poses[0], orbit.poses[4]), 1e-5);
    EXPECT_EQ(rig.creator->nearestKeyframe(query.data(), *five).distance, found.distance);
    rig.release(five);
    // A reset forgets the pending keyframes.
    AddOrbit(rig, orbit, 1, 2, false, first);
    EXPECT_EQ(rig.creator->pendingCount(), 1u);
    rig.creator->reset();
    EXPECT_EQ(rig.creator->pendingCount(), 0u);
}

// The first keyframe's scale by the configuration's mode; a scale of 0 or
// one that is not a number refuses the call and makes nothing.
TEST(KeyframeCreatorQueries, TheFirstKeyframesScaleDividesItsTranslation)
{
    SlamOrbitKeyframes orbit(1);
    const SLAMFrameInput frame = orbit.frame(0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int32_t mode;
        float fixed;
        float t[3];
        bool made;
        float scale;
        float translation[3];
    };
    const Case cases[] = {{2, 1.0f, {3, 4, 0}, true, 5.0f, {0.6f, 0.8f, 0}},
                          {1, 2.0f, {1, 0, 3}, true, 2.0f, {0.5f, 0, 1.5f}},
                          {0, 2.0f, {1, 0, 3}, true, 1.0f, {1, 0, 3}},
                          {2, 1.0f, {0, 0, 0}, false, 0, {}},
                          {2, 1.0f, {nan, 0, 1}, false, 0, {}},
                          {1, 0.0f, {1, 0, 0}, false, 0, {}}};
    for (const Case& c : cases)
    {
        OrbitRig rig(orbit.camera);
        rig.context->configuration().keyframeScale.scaleMode = c.mode;
        rig.context->configuration().keyframeScale.fixedScale = c.fixed;
        // A rotation a little off orthonormal: rows made orthonormal.
        const float pose[12] = {1.001f, 0, 0, 0, 1, 0, 0, 0, 1, c.t[0], c.t[1], c.t[2]};
        KeyframeInput* input = nullptr;
        const KeyframeHandle handle = rig.creator->addInitialKeyframe(rig.map, frame, pose, &input, rig.statistics);
        EXPECT_EQ(handle.valid(), c.made) << c.mode << " " << c.t[0];
        const std::vector<std::vector<float>> poses = rig.poses();
        if (!c.made)
        {
            EXPECT_TRUE(poses.empty());
            EXPECT_EQ(input, nullptr);
            EXPECT_EQ(rig.creator->pendingCount(), 0u);
            continue;
        }
        delete input;
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_EQ(poses[0][0], 1.0f);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(poses[0][size_t(9 + i)], c.translation[i]) << i;
        EXPECT_EQ(rig.creator->scale(), c.scale);
        EXPECT_FLOAT_EQ(rig.backend->mapStore().findMap(rig.map)->scale(), c.scale);
    }
}

// The scene depth: new points in front counted (at their depth in the
// pose), those at or behind the camera and those that are not a number
// left out, with the converged points' mean; none: the translation's
// length; exactly 0: 1.
TEST(KeyframeCreatorQueries, TheSceneDepthCountsOnlyFinitePositiveDepths)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<std::vector<float>> points;
        uint64_t converged;
        float convergedMean;
        float t[3];
        float depth;
    };
    const Case cases[] = {{{}, 0, 0, {0, 3, 4}, 5.0f},
                          {{}, 0, 0, {0, 0, 0}, 1.0f},
                          {{{0, 0, 1}, {0, 0, 3}}, 0, 0, {0, 0, 0}, 2.0f},
                          {{{0, 0, 1}, {0, 0, 3}, {0, 0, 0}, {0, 0, -2}, {nan, 0, 1}, {0, 0, nan}}, 0, 0, {0, 0, 0}, 2.0f},
                          {{{0, 0, 1}, {0, 0, 3}}, 2, 4.0f, {0, 0, 0}, 3.0f},
                          {{{0, 0, 1}}, 0, 0, {0, 0, 1}, 2.0f},
                          {{{0, 0, -1}}, 0, 0, {0, 0, 1}, 1.0f}};
    for (const Case& c : cases)
    {
        const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, c.t[0], c.t[1], c.t[2]};
        const KitVector<MeasurementLogEntry> log;
        const KitVector<Vec2> positions;
        const KitVector<MapPointHandle> handles;
        SmartPtr<KeyframeCandidate> candidate(new KeyframeCandidate(log, positions, handles, CameraCalibration(), 0,
                                                                    pose, nullptr, 0.0f, c.converged, c.convergedMean));
        for (const std::vector<float>& p : c.points)
        {
            NewMapPointRecord record{};
            std::memcpy(record.worldPoint, p.data(), sizeof(record.worldPoint));
            candidate->newPoints.pushBack(record);
        }
        EXPECT_FLOAT_EQ(KeyframeSceneDepth(*candidate), c.depth) << c.points.size() << " " << c.t[2];
    }
}

class KeyframeCallDumps : public orvex::test::TempFolderTest
{
protected:
    KeyframeCallDumps() : TempFolderTest("keyframe-dumps") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        before = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        std::filesystem::current_path(before);
        TempFolderTest::TearDown();
    }
    static std::vector<uint8_t> Bytes(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path before;
};

template<class T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// One run's calls dumped (a first keyframe, two run at once, one queued),
// laid out as the format says, and replayed into a fresh mapper: the same
// keyframes at the same poses, bit for bit.
TEST_F(KeyframeCallDumps, ARunsDumpsReplayIntoTheSameKeyframes)
{
    SlamOrbitKeyframes orbit(4);
    std::vector<std::vector<float>> original;
    MapHandle map = 0;
    {
        OrbitRig rig(orbit.camera);
        rig.settings().dumpCalls = 1;
        KeyframeHandle first;
        AddOrbit(rig, orbit, 0, 3, true, first);
        AddOrbit(rig, orbit, 3, 4, false, first);
        original = rig.poses();
        map = rig.map;
        EXPECT_EQ(rig.creator->dumpCounter(), 4u);
        EXPECT_GT(rig.statistics.keyframeInsertionTime, 0.0f);
    }
    ASSERT_EQ(original.size(), 4u);

    // Kind 0: the kind, the image list of the frame's pyramid, the pose as
    // passed in.
    const std::vector<uint8_t> zero = Bytes("KeyframeCreatorCall_000.bin");
    ASSERT_GE(zero.size(), 8u);
    EXPECT_EQ(At<int32_t>(zero, 0), 0);
    const int32_t levels = At<int32_t>(zero, 4);
    ASSERT_EQ(levels, 4);
    size_t offset = 8;
    for (int32_t l = 0; l < levels; ++l)
    {
        EXPECT_EQ(At<int32_t>(zero, offset), 320 >> l);
        EXPECT_EQ(At<int32_t>(zero, offset + 4), 240 >> l);
        offset += 16 + size_t(At<int32_t>(zero, offset + 8)) * size_t(At<int32_t>(zero, offset + 12));
    }
    ASSERT_EQ(zero.size(), offset + 48);
    EXPECT_EQ(std::memcmp(zero.data() + offset, orbit.poses[0].m, 48), 0);
    // Kind 1 ends in the tracked-point count 0, the map handle and the wait
    // flag; the queued call's flag is 0.
    const std::vector<uint8_t> one = Bytes("KeyframeCreatorCall_001.bin");
    const std::vector<uint8_t> three = Bytes("KeyframeCreatorCall_003.bin");
    ASSERT_GT(one.size(), 9u);
    EXPECT_EQ(At<int32_t>(one, 0), 1);
    EXPECT_EQ(At<int32_t>(one, one.size() - 9), 0);
    EXPECT_EQ(At<uint32_t>(one, one.size() - 5), map);
    EXPECT_EQ(one.back(), 1);
    EXPECT_EQ(three.back(), 0);

    OrbitRig replay(orbit.camera);
    for (int n = 0; n < 4; ++n)
    {
        const std::vector<uint8_t> bytes = Bytes(KeyframeCallDumpName(uint64_t(n)));
        KeyframeCall call;
        ASSERT_TRUE(ReadKeyframeCallDump(bytes.data(), bytes.size(), call)) << n;
        SLAMFrameInput frame;
        ASSERT_TRUE(call.frame(frame));
        if (call.kind == 0)
            EXPECT_TRUE(replay.creator->addInitialKeyframe(replay.map, frame, call.pose, nullptr, replay.statistics)
                            .valid());
        else
        {
            // The dumped call's map, which is the replay's first map.
            EXPECT_EQ(call.map, map);
            EXPECT_TRUE(replay.creator->addKeyframe(replay.map, frame, *call.candidate, replay.statistics, call.wait)
                            .idValid());
        }
    }
    const std::vector<std::vector<float>> replayed = replay.poses();
    ASSERT_EQ(replayed.size(), original.size());
    for (size_t k = 0; k < original.size(); ++k)
        EXPECT_EQ(std::memcmp(replayed[k].data(), original[k].data(), 48), 0) << k;
}

// Dumps are numbered from 000; a file that cannot be opened still takes
// its number; a reset starts again at 000.
TEST_F(KeyframeCallDumps, AFailedOpenTakesItsNumberAndAResetStartsAgain)
{
    SlamOrbitKeyframes orbit(1);
    const SLAMFrameInput frame = orbit.frame(0);
    OrbitRig rig(orbit.camera);
    rig.settings().dumpCalls = 1;
    std::filesystem::create_directory("KeyframeCreatorCall_001.bin");
    std::vector<MapHandle> maps;
    for (int i = 0; i < 3; ++i)
    {
        maps.push_back(rig.backend->mapStore().createMap()->handle());
        EXPECT_TRUE(
            rig.creator->addInitialKeyframe(maps.back(), frame, orbit.poses[0].m, nullptr, rig.statistics).valid());
    }
    EXPECT_TRUE(std::filesystem::is_regular_file("KeyframeCreatorCall_000.bin"));
    EXPECT_TRUE(std::filesystem::is_directory("KeyframeCreatorCall_001.bin"));
    EXPECT_TRUE(std::filesystem::is_regular_file("KeyframeCreatorCall_002.bin"));
    EXPECT_EQ(rig.creator->dumpCounter(), 3u);
    rig.creator->reset();
    EXPECT_EQ(rig.creator->dumpCounter(), 0u);
    EXPECT_EQ(KeyframeCallDumpName(1000), "KeyframeCreatorCall_1000.bin");
    // A refused call (a map that has its first keyframe) dumps too: the
    // dump comes before anything else.
    std::filesystem::remove("KeyframeCreatorCall_000.bin");
    KeyframeInput* input = nullptr;
    EXPECT_FALSE(rig.creator->addInitialKeyframe(maps[0], frame, orbit.poses[0].m, &input, rig.statistics).valid());
    EXPECT_EQ(input, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file("KeyframeCreatorCall_000.bin"));
}

// The reader refuses what the writer could not have written: each cut of a
// real dump, a kind other than 0 and 1, a count beyond the bytes, and
// bytes left over.
TEST_F(KeyframeCallDumps, TheReaderRefusesCutAndForgedDumps)
{
    SlamOrbitKeyframes orbit(2);
    {
        OrbitRig rig(orbit.camera);
        rig.settings().dumpCalls = 1;
        KeyframeHandle first;
        AddOrbit(rig, orbit, 0, 2, true, first);
    }
    const std::vector<uint8_t> one = Bytes("KeyframeCreatorCall_001.bin");
    KeyframeCall call;
    ASSERT_TRUE(ReadKeyframeCallDump(one.data(), one.size(), call));
    ASSERT_TRUE(call.candidate);
    EXPECT_GT(call.candidate->newPoints.size(), 5u);
    for (size_t cut : {size_t(0), size_t(3), size_t(8), one.size() / 2, one.size() - 1})
        EXPECT_FALSE(ReadKeyframeCallDump(one.data(), cut, call)) << cut;
    std::vector<uint8_t> forged = one;
    forged.push_back(0);
    EXPECT_FALSE(ReadKeyframeCallDump(forged.data(), forged.size(), call));
    forged = one;
    forged[0] = 2;
    EXPECT_FALSE(ReadKeyframeCallDump(forged.data(), forged.size(), call));
    // The level count past the pyramid's levels, a huge width.
    forged = one;
    forged[4] = 9;
    EXPECT_FALSE(ReadKeyframeCallDump(forged.data(), forged.size(), call));
    forged = one;
    const int32_t huge = 0x7FFFFFFF;
    std::memcpy(forged.data() + 16, &huge, 4);
    EXPECT_FALSE(ReadKeyframeCallDump(forged.data(), forged.size(), call));
    EXPECT_FALSE(ReadKeyframeCallDump(nullptr, 100, call));
}
}
