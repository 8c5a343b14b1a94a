// The depth and target keyframe commands on a synchronous back end: their
// texts; a depth keyframe rejected for what it lacks (its handle made
// invalid), for too few depth points, or taken into a new map; the target
// start's scale divisor, first flags, a map that already has a keyframe, and
// the points it takes out again when the store refuses the keyframe or the
// map fails its check. The roads: depth keyframes alone, and a table-top
// target start followed by tracked keyframes, give maps on the true
// surfaces at the true scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <tuple>
#include <string>
#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/DepthKeyframeCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"

namespace depth_keyframe_command_tests
{
using namespace VRIX;
using orvex::test::KeyframeRoadOptions;
using orvex::test::SlamKeyframeRoad;
using orvex::test::SlamScene;

constexpr int32_t kTableSurface = 4;  // the room's table top

// Bundles a scene with a keyframe road along a 60-pose table-top path, plus two counters that look
// into the road's map. A test that needs an empty map builds another rig instead of clearing this
// one.
struct TableTopRoad
{
    // Must stay declared above road: members are built in declaration order and road's constructor
    // is handed scene, so swapping them would pass on an object not yet constructed. Destruction
    // runs the other way, so road goes first.
    SlamScene scene = SlamScene::Room(11);
    SlamKeyframeRoad road;
    // The 320 x 240 camera by default, the 640 x 480 one for the roads.
    explicit TableTopRoad(bool fullCamera = false, const KeyframeRoadOptions& options = {})
        : road(scene,
               fullCamera ? orvex::test::SlamCamera() : orvex::test::SlamHalfCamera(orvex::test::SlamCamera()),
               orvex::test::MakeSlamPath(orvex::test::SlamPathKind::kTableTop, 60).poses, options)
    {
    }
    // Counts live points inside visitMap, on the map itself. n starts at 0 and changes only in the
    // visitor, so 0 means either no live points or that the visitor did not run.
    uint64_t points()
    {
        uint64_t n = 0;
        road.backend().visitMap(road.map(), [&](SLAMMap& map) { n = map.points.live(); });
        return n;
    }
    // Works like points(), with live keyframes; a rejected command must leave both counts where
    // they were.
    uint64_t keyframes()
    {
        uint64_t n = 0;
        road.backend().visitMap(road.map(), [&](SLAMMap& map) { n = map.keyframes.liveCount(); });
        return n;
    }
};

// Hears the depth keyframes.
class DepthObserver final : public KeyframeDepthObserver
{
public:
    // Copies what it needs during the call. The keyframe comes by reference and its handle may
    // change later, so hadHandle records the state at the moment of the notification.
    void keyframeWithDepth(Keyframe& keyframe, const CameraCalibration& camera) override
    {
        ++heard;
        width = camera.width;
        hadHandle = keyframe.handle.idValid();
    }
    // A counter and not a flag, so a second notification for one keyframe would fail the
    // comparison with 1.
    int32_t heard = 0;
    float width = 0;
    bool hadHandle = false;
};

// No command is run here: they live on the stack, mostly with null inputs, and are only asked for
// texts, type names, flags and descriptions.
TEST(DepthKeyframeCommands, TextsAndDescriptions)
{
    const CameraCalibration camera = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    MapCommandAddKeyframeWithDepth depth(camera, 0, nullptr, nullptr, nullptr, nullptr, false, nullptr, 0);
    MapCommandAddInitialKeyframeFromTarget target(camera, 0, nullptr, 0);
    // The last two rows, -7 and 0, are codes the command has no text of its own for and give the
    // fallback. Codes belong to their command: -5 is a missing depth image here but falls back for
    // the target command below.
    const std::pair<int32_t, const char*> depthTexts[] = {{1, "Added Keyframes with depth successfully"},
                                                          {-6, "Invalid Input"},
                                                          {-5, "No depth Image"},
                                                          {-4, "No Tracking Results"},
                                                          {-3, "Insufficient points"},
                                                          {-2, "Could not add map points"},
                                                          {-1, "Could not add observations"},
                                                          {-7, "Undefined value"},
                                                          {0, "Undefined value"}};
    for (const auto& [code, text] : depthTexts)
        EXPECT_EQ(std::string(depth.resultText(code).c_str()), text) << code;
    const std::pair<int32_t, const char*> targetTexts[] = {{1, "Added keyframes successfully"},
                                                           {-4, "Map already has keyframes"},
                                                           {-3, "Invalid Input"},
                                                           {-2, "Map failed inegrity check"},
                                                           {-1, "Could not add keyframe"},
                                                           {-5, "Undefined value"}};
    for (const auto& [code, text] : targetTexts)
        EXPECT_EQ(std::string(target.resultText(code).c_str()), text) << code;
    EXPECT_STREQ(depth.typeName(), "MapCommandAddKeyframeWithDepth");
    // matchesType accepts the name of a base type as well as the command's own, but not that of a
    // sibling command, as the check on target shows.
    EXPECT_TRUE(depth.matchesType("MapCommandAddKeyframeBase"));
    EXPECT_TRUE(target.matchesType("MapCommandAddInitialKeyframeFromTarget"));
    EXPECT_FALSE(target.matchesType("MapCommandAddKeyframeWithDepth"));
    EXPECT_EQ(depth.flags(), MapCommand::kFlagKeyframesChanged);
    EXPECT_EQ(target.flags(), MapCommand::kFlagKeyframesChanged);

    // Only the sizes of these lists reach the description, so default-made elements are enough: 80
    // tracked, 5 untracked and, from newPoints, 12 new.
    SmartPtr<SharedTrackingResult> result(new SharedTrackingResult());
    for (int i = 0; i < 80; ++i)
        result->trackedPoints.pushBack(TrackedMapPoint{});
    for (int i = 0; i < 5; ++i)
        result->untrackedPoints.pushBack(MapPointHandle{});
    MapCommandAddKeyframeWithDepth counted(camera, 0, nullptr, nullptr, nullptr, result.get(), false, nullptr, 0);
    counted.newPoints.resize(12);
    EXPECT_EQ(std::string(counted.description().c_str()),
              "MapCommandAddKeyframeWithDepth: 12 new MapPoints, 80 tracked MapPoints, 5 untracked MapPoints");
    KitVector<KnownPoint> known;
    known.resize(7);
    ASSERT_TRUE(target.setTargetPoints(&known));
    // A refused null leaves the list set before in place: the description below still counts 7
    // points.
    EXPECT_FALSE(target.setTargetPoints(nullptr));
    EXPECT_EQ(std::string(target.description().c_str()), "MapCommandAddInitialKeyframeFromTarget: 7 new MapPoints");
}

// All the rejected commands run against one rig, so the zero counts at the end cover each of them:
// a point or keyframe left behind by an early row would still be there.
TEST(DepthKeyframeCommands, ARejectedDepthKeyframeEndsWithAnInvalidHandleAndTheMapUnchanged)
{
    TableTopRoad rig;
    SlamKeyframeRoad& road = rig.road;
    struct Row
    {
        const char* what;
        int32_t code;
    };
    // Each row breaks one input of keyframe 0's command.
    const Row rows[] = {{"no depth image", -5}, {"no tracking result", -4}, {"unknown map", -6}};
    for (const Row& row : rows)
    {
        // The unknown handle takes the low 16 bits of the road's map and adds 40, so an id of 3
        // would become 43. The other rows keep the road's map, and only the "no depth image" row
        // passes false for the depth.
        MapCommandAddKeyframeWithDepth* command =
            std::string(row.what) == "unknown map"
                ? road.makeDepthCommand(0, MakeMapHandle(uint16_t((road.map() & 0xFFFF) + 40), 1), true)
                : road.makeDepthCommand(0, std::string(row.what) != "no depth image");
        ASSERT_NE(command, nullptr);
        if (std::string(row.what) == "no tracking result")
            command->trackingResult = nullptr;
        // The test's own reference keeps the keyframe alive once the command has dropped its
        // reference, so the handle can still be read after the run.
        SmartPtr<Keyframe> keyframe = command->keyframe;
        EXPECT_TRUE(keyframe->handle.idValid()) << row.what;  // its slot comes with the table
        // Read after the test took its reference and before the run, so the difference across the
        // run is exactly the one reference the command gave back.
        const int32_t held = keyframe->getRefCount();
        EXPECT_EQ(road.run(command), row.code) << row.what;
        EXPECT_FALSE(keyframe->handle.slotValid()) << row.what;
        EXPECT_FALSE(keyframe->handle.idValid()) << row.what;
        EXPECT_EQ(keyframe->getRefCount(), held - 1) << row.what;  // the command let it go
    }
    // Without a keyframe there is nothing to invalidate.
    MapCommandAddKeyframeWithDepth* bare = road.makeDepthCommand(0, true);
    // Gives the same code as the unknown map, -6, since both count as invalid input.
    bare->keyframe = nullptr;
    EXPECT_EQ(road.run(bare), -6);
    EXPECT_EQ(rig.points(), 0u);
    EXPECT_EQ(rig.keyframes(), 0u);
}

// Runs the same keyframe three times: once to learn how many depth points it selects, once with
// the minimum one above that, once with the minimum equal to it. With 150 selected, 151 rejects
// and 150 proceeds, so the limit is inclusive.
TEST(DepthKeyframeCommands, FewerDepthPointsThanTheMinimumRejectTheKeyframeAndAsManyProceed)
{
    TableTopRoad rig;
    SlamKeyframeRoad& road = rig.road;
    // What keyframe 0 selects (the same depth and detector every time),
    // read by a listener from a command that asks for more than any.
    struct CountListener final : MapCommandListener
    {
        // The code and the count are copied here, while the command is at hand. The cast holds
        // because this listener is set only on a depth command.
        void commandFinished(MapCommand* command, int32_t code) override
        {
            result = code;
            count = static_cast<MapCommandAddKeyframeWithDepth*>(command)->selectedDepthPoints;
        }
        int32_t result = 0;
        uint64_t count = 0;
    };
    MapCommandAddKeyframeWithDepth* counter = road.makeDepthCommand(0, true);
    // No count can reach this minimum, so the command ends with -3. It has stored
    // selectedDepthPoints by then, which is what makes the count readable from a rejected run.
    counter->minimumDepthPoints = UINT64_MAX;
    SmartPtr<CountListener> listener(new CountListener());
    counter->setListener(listener.get());
    // True does not mean that the command succeeded: this run returns true and still ends with -3.
    // The outcome comes through the listener.
    ASSERT_TRUE(road.backend().runCommandNow(counter));
    EXPECT_EQ(listener->result, -3);
    const uint64_t selected = listener->count;
    ASSERT_GT(selected, 100u);

    MapCommandAddKeyframeWithDepth* below = road.makeDepthCommand(0, true);
    SmartPtr<Keyframe> refused = below->keyframe;
    below->minimumDepthPoints = selected + 1;
    EXPECT_EQ(road.run(below), -3);
    EXPECT_FALSE(refused->handle.idValid());
    // The map must still be empty here, or the next run would not start from the state in which
    // the points were counted.
    EXPECT_EQ(rig.points(), 0u);

    MapCommandAddKeyframeWithDepth* enough = road.makeDepthCommand(0, true);
    SmartPtr<Keyframe> kept = enough->keyframe;
    enough->minimumDepthPoints = selected;
    ASSERT_EQ(road.run(enough), 1);
    EXPECT_TRUE(kept->handle.valid());
    // Every depth point became a point seen once, by its own keyframe (the
    // reference is the command's keyframe before it is in the table).
    EXPECT_EQ(rig.points(), selected);
    EXPECT_EQ(kept->observations.size(), selected);
    EXPECT_EQ(kept->activeObservations, selected);
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        EXPECT_TRUE(map.committed());
        EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
        EXPECT_EQ(map.info().keyframeCount, 1);
    });
}

// The map handle 0 passed below is incomplete, so each successful pass creates a map of its own
// and the road's map is not the one filled.
TEST(DepthKeyframeCommands, AnIncompleteHandleGetsANewMapAndTheObserverNeedsBothSwitches)
{
    TableTopRoad rig;
    SlamKeyframeRoad& road = rig.road;
    SLAMMapStore& store = road.backend().mapStore();
    // Each row is sampleKeyframes, sampleAtInsertion and the expected notifications. Only 1 and 1
    // gives a notification; either switch alone gives none.
    for (const auto& [sample, atInsertion, heard] : {std::tuple<uint8_t, uint8_t, int32_t>{1, 1, 1}, {1, 0, 0}, {0, 1, 0}})
    {
        // The configuration belongs to the road and outlives the pass, so both switches are
        // written each time, before the command is made; a value left from the previous row would
        // change the result.
        road.configuration().depthSampling.sampleKeyframes = sample;
        road.configuration().depthSampling.sampleAtInsertion = atInsertion;
        MapCommandAddKeyframeWithDepth* command = road.makeDepthCommand(0, 0, true);
        SmartPtr<DepthObserver> observer(new DepthObserver());
        command->depthObserver = observer.get();
        SmartPtr<Keyframe> keyframe = command->keyframe;
        struct HandleListener final : MapCommandListener
        {
            // The caller cannot know the new map's handle beforehand. The command writes it into
            // its own map field, and it is copied from there when the command finishes.
            void commandFinished(MapCommand* command, int32_t code) override
            {
                result = code;
                handle = command->map;
            }
            int32_t result = 0;
            MapHandle handle = 0;
        };
        SmartPtr<HandleListener> listener(new HandleListener());
        command->setListener(listener.get());
        ASSERT_TRUE(road.backend().runCommandNow(command));
        ASSERT_EQ(listener->result, 1);
        EXPECT_TRUE(CompleteHandle(listener->handle));
        EXPECT_NE(listener->handle, road.map());
        EXPECT_EQ(observer->heard, heard);
        if (heard != 0)
        {
            EXPECT_EQ(observer->width, 320.0f);
            EXPECT_TRUE(observer->hadHandle);
        }
        // Starts false, so a handle that leads to no map fails the check just as an unfilled map
        // does.
        bool filled = false;
        road.backend().visitMap(listener->handle, [&](SLAMMap& map) {
            filled = map.keyframes.liveCount() == 1 && map.points.live() > 100 && map.committed();
        });
        EXPECT_TRUE(filled);
        // Published for readers.
        const int32_t reader = store.registerClient("DepthTest");
        // A snapshot is given back by the same reader that acquired it. The null test is needed
        // because a failed EXPECT_NE does not stop the test.
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(listener->handle, reader, nullptr);
        EXPECT_NE(snapshot, nullptr);
        if (snapshot != nullptr)
            store.releaseSnapshot(reader, snapshot, nullptr);
        EXPECT_TRUE(keyframe->handle.valid());
    }
    // No map id free: no new map, and the keyframe is rejected.
    std::vector<uint16_t> taken;
    // claim() returns 0 when no id is left, which ends the loop, so taken holds only ids that were
    // really claimed.
    while (const uint16_t id = MapIds::claim())
        taken.push_back(id);
    MapCommandAddKeyframeWithDepth* command = road.makeDepthCommand(0, 0, true);
    SmartPtr<Keyframe> keyframe = command->keyframe;
    KitVector<MapHandle> before, after;
    store.listMapHandles(before);
    // The result and the map list are only stored here; they are judged after the ids have been
    // given back.
    const int32_t result = road.run(command);
    store.listMapHandles(after);
    // Each claimed id must be released. They are not tied to this test's rig, so any kept would be
    // lacking for maps created later in the same process.
    for (const uint16_t id : taken)
        MapIds::release(id);
    EXPECT_EQ(result, MapCommandAddKeyframeWithDepth::kInvalidInput);
    EXPECT_FALSE(keyframe->handle.valid());
    // The same number of maps before and after shows that no half-made map stays in the store.
    EXPECT_EQ(after.size(), before.size());
}

// Runs the integrity check on the road's map. It also returns false when the visitor does not run,
// so a map that cannot be found does not count as whole.
bool Whole(SlamKeyframeRoad& road)
{
    bool whole = false;
    road.backend().visitMap(road.map(), [&](SLAMMap& map) { whole = SLAMMap::checkIntegrity(&map); });
    return whole;
}

TEST(DepthKeyframeCommands, ACoupledDepthKeyframeLeavesThePlacesOfTheTargetsPointsOut)
{
    // The same depth keyframe after the same target start, coupled to the
    // target (its pose the keyframe's) or not: coupled, the corners where
    // the map's points project are not offered again.
    uint64_t selected[2] = {0, 0};
    // Each pass builds a fresh rig, so both depth keyframes meet the same map. The flag is also
    // the index: selected[0] is the uncoupled count, selected[1] the coupled one.
    for (int coupled = 0; coupled < 2; ++coupled)
    {
        TableTopRoad rig;
        SlamKeyframeRoad& road = rig.road;
        // The target start comes first because it puts the points into the map whose projections
        // the coupled keyframe has to leave out.
        ASSERT_EQ(road.addTargetKeyframe(0, kTableSurface, 1.0f), 1);
        MapCommandAddKeyframeWithDepth* command = road.makeDepthCommand(1, true);
        command->coupled = coupled != 0;
        // The pose is filled in for both passes, so the coupled flag is the only input that
        // differs between them.
        std::copy(std::begin(road.keyframePose(1).m), std::end(road.keyframePose(1).m),
                  command->trackingResult->targetPose);
        command->trackingResult->targetState = 0;
        struct CountListener final : MapCommandListener
        {
            void commandFinished(MapCommand* c, int32_t) override
            {
                count = static_cast<MapCommandAddKeyframeWithDepth*>(c)->selectedDepthPoints;
            }
            uint64_t count = 0;
        };
        SmartPtr<CountListener> listener(new CountListener());
        command->setListener(listener.get());
        ASSERT_TRUE(road.backend().runCommandNow(command));
        selected[coupled] = listener->count;
        EXPECT_TRUE(Whole(road));
    }
    // Coupling must remove some points but fewer than half. With 200 selected uncoupled, the
    // coupled count may be 101 to 199.
    EXPECT_GT(selected[0], 50u);
    EXPECT_LT(selected[1], selected[0]) << selected[1];
    EXPECT_GT(selected[1], selected[0] / 2) << selected[1];
}

TEST(TargetKeyframeCommands, TheDivisorScalesTheTargetAndOnlyTheFirstPointMayCarryTheFirstFlag)
{
    TableTopRoad rig;
    SlamKeyframeRoad& road = rig.road;
    MapCommandAddInitialKeyframeFromTarget* command = road.makeTargetCommand(0, kTableSurface, 1.0f);
    ASSERT_NE(command, nullptr);
    // setScaleDivisor refuses what is not finite and above 0.
    for (float bad : {0.0f, -2.0f, NAN, INFINITY})
    {
        // A refused divisor leaves the earlier one in force, here the 1 the command was made with.
        EXPECT_FALSE(command->setScaleDivisor(bad));
        EXPECT_EQ(command->scaleDivisor, 1.0f);
    }
    // Target positions are divided by this value and the map takes it as its scale: the first
    // point's (0.2, 0.4, 0) becomes (0.1, 0.2, 0) in a map of scale 2.
    ASSERT_TRUE(command->setScaleDivisor(2.0f));
    KitVector<KnownPoint> points;
    points.pushBack(KnownPoint{{0.2f, 0.4f, 0.0f}, 0.01f, -0.02f, 0});
    points.pushBack(KnownPoint{{0.6f, 0.2f, 0.0f}, 0.05f, 0.03f, 0});
    points.pushBack(KnownPoint{{-0.4f, 0.8f, 0.0f}, -0.04f, 0.07f, 0});
    // Replaces the points the road gave the command, which is why exactly three are expected in
    // the map.
    ASSERT_TRUE(command->setTargetPoints(&points));
    // With false, only the first point gets firstFlag, giving 1, 0, 0 below; secondFlag is 1 for
    // all three either way.
    ASSERT_TRUE(command->setFirstFlagForAll(false));
    // Keyframe and camera are taken out before the run, because the checks afterwards need them
    // and do not go back to the command.
    SmartPtr<Keyframe> keyframe = command->keyframe;
    const CameraCalibration camera = command->camera;
    ASSERT_EQ(road.run(command), 1);
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        EXPECT_EQ(map.scale(), 2.0f);
        EXPECT_TRUE(map.committed());
        EXPECT_EQ(map.keyframes.liveCount(), 1u);
        EXPECT_EQ(map.info().pointCount, 3);
        std::vector<SmartPtr<MapPoint>> made;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { made.push_back(p); });
        ASSERT_EQ(made.size(), 3u);
        // The order of forEach is not relied on. Sorting by handle id restores the order of
        // creation, so made[0] is the first target point and the expected flags line up.
        std::sort(made.begin(), made.end(),
                  [](const SmartPtr<MapPoint>& a, const SmartPtr<MapPoint>& b) { return a->handle.id < b->handle.id; });
        EXPECT_FLOAT_EQ(made[0]->position[0], 0.1f);
        EXPECT_FLOAT_EQ(made[0]->position[1], 0.2f);
        EXPECT_FLOAT_EQ(made[0]->position[2], 0.0f);
        const int32_t flags[3] = {1, 0, 0};
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(made[i]->firstFlag, flags[i]) << i;
            EXPECT_EQ(made[i]->secondFlag, 1) << i;
            EXPECT_EQ(made[i]->triangulated, 1) << i;
            EXPECT_EQ(made[i]->activeObservations, 1u) << i;
        }
        // The observation's pixel: (u, v) through the camera.
        const KeyframeObservation& first = keyframe->observations[0];
        const Observation* seen = first.point->observations.find(first.observation);
        ASSERT_NE(seen, nullptr);
        // The first point's u is 0.01, so a focal length of 250 and a principal point of 160 would
        // put it at pixel 162.5.
        EXPECT_NEAR(seen->image[0], 0.01f * camera.focalX + camera.principalX, 1e-3f);
    });
    EXPECT_EQ(keyframe->activeObservations, 3u);

    // By default every point carries it.
    TableTopRoad again;
    // Needs a second rig: the first map now has a keyframe, and another target start there would
    // be refused with -4.
    MapCommandAddInitialKeyframeFromTarget* all = again.road.makeTargetCommand(0, kTableSurface, 1.0f);
    ASSERT_TRUE(all->setTargetPoints(&points));
    ASSERT_EQ(again.road.run(all), 1);
    again.road.backend().visitMap(again.road.map(), [&](SLAMMap& map) {
        map.points.forEach([&](const SmartPtr<MapPoint>& p) { EXPECT_EQ(p->firstFlag, 1); });
    });
}

TEST(TargetKeyframeCommands, RefusalsLeaveTheMapAsItWas)
{
    TableTopRoad rig;
    SlamKeyframeRoad& road = rig.road;
    // No keyframe: -3.
    MapCommandAddInitialKeyframeFromTarget* bare = road.makeTargetCommand(0, kTableSurface, 2.0f);
    bare->keyframe = nullptr;
    EXPECT_EQ(road.run(bare), -3);
    // A keyframe already in a map: the store refuses it (-1) and the points
    // the command made go again.
    MapCommandAddInitialKeyframeFromTarget* joined = road.makeTargetCommand(0, kTableSurface, 2.0f);
    // Makes sure that there are points to take out again; with an empty target the zero count
    // below would prove nothing.
    ASSERT_GT(joined->targetPoints.size(), 20u);
    joined->keyframe->mapId = 9;
    SmartPtr<Keyframe> refused = joined->keyframe;
    EXPECT_EQ(road.run(joined), -1);
    EXPECT_EQ(rig.points(), 0u);
    EXPECT_EQ(rig.keyframes(), 0u);
    // Undoing covers both sides: the points leave the map and the keyframe drops its observations
    // of them, so it holds no reference to a removed point.
    EXPECT_TRUE(refused->observations.empty());
    road.backend().visitMap(road.map(), [&](SLAMMap& map) { EXPECT_TRUE(SLAMMap::checkIntegrity(&map)); });

    // A map whose check fails for a point of its own: -2, the target's
    // points taken out, that point left.
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        // Put in after the joined command's check, because from here on checkIntegrity fails for
        // this map whatever the target command adds.
        SmartPtr<MapPoint> broken = map.points.createPoint(0, 0, 1);
        broken->activeObservations = 1;  // counts an observation it does not have
        map.points.addPoint(broken);
    });
    MapCommandAddInitialKeyframeFromTarget* failing = road.makeTargetCommand(0, kTableSurface, 2.0f);
    SmartPtr<Keyframe> checked = failing->keyframe;
    EXPECT_EQ(road.run(failing), -2);
    // The one point left is the broken one. The command takes out only the points it made itself.
    EXPECT_EQ(rig.points(), 1u);
    EXPECT_TRUE(checked->observations.empty());
    EXPECT_EQ(checked->activeObservations, 0u);

    // A map with one keyframe: -4, nothing added (not even the scale).
    TableTopRoad other;
    ASSERT_EQ(other.road.addTargetKeyframe(0, kTableSurface, 1.0f), 1);
    const uint64_t points = other.points();
    // The divisor 3 differs from the first start's 1, so a scale written before the test for
    // existing keyframes would show in the last check.
    MapCommandAddInitialKeyframeFromTarget* second = other.road.makeTargetCommand(1, kTableSurface, 3.0f);
    EXPECT_EQ(other.road.run(second), -4);
    EXPECT_EQ(other.points(), points);
    EXPECT_EQ(other.keyframes(), 1u);
    other.road.backend().visitMap(other.road.map(), [&](SLAMMap& map) { EXPECT_EQ(map.scale(), 1.0f); });
}

TEST(DepthKeyframeRoad, DepthKeyframesAloneGiveAMapOnTheTrueSurfaces)
{
    TableTopRoad rig(true);  // depth with 1% noise
    SlamKeyframeRoad& road = rig.road;
    for (int32_t k = 0; k < 12; ++k)
    {
        ASSERT_EQ(road.addDepthKeyframe(k, 50), 1) << k;
        // Checked after each keyframe, so a failure names the first one that broke the map and not
        // just the end state.
        ASSERT_TRUE(Whole(road)) << k;
    }
    EXPECT_EQ(rig.keyframes(), 12u);
    const std::vector<double> errors = road.surfaceErrors();
    // Requires a large sample before the quantiles are taken, so that a few good points cannot
    // pass for a good map.
    ASSERT_GT(errors.size(), 1000u);
    const double median = orvex::test::Quantile(errors, 0.5), high = orvex::test::Quantile(errors, 0.95);
    // Errors are in metres: the median must stay below 5 mm and the 95th percentile below 15 mm.
    // The printout multiplies by 1000 to show millimetres.
    EXPECT_LT(median, 0.005);
    EXPECT_LT(high, 0.015);
    std::printf("depth keyframes: %zu points, median %.2f mm, 95th %.2f mm\n", errors.size(), median * 1000,
                high * 1000);
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        EXPECT_TRUE(map.committed());
        // No target set a divisor, so the scale stays 1.
        EXPECT_EQ(map.scale(), 1.0f);
    });
}

TEST(DepthKeyframeRoad, ATableTopTargetStartsTheMapAtItsScaleAndTrackedKeyframesFollow)
{
    TableTopRoad rig(true);
    SlamKeyframeRoad& road = rig.road;
    ASSERT_EQ(road.addTargetKeyframe(0, kTableSurface, 2.0f), 1);
    ASSERT_TRUE(Whole(road));
    // Taken before any tracked keyframe is added, since the later checks measure growth and
    // tracking against the target's own points.
    const uint64_t targetPoints = rig.points();
    ASSERT_GT(targetPoints, 40u);
    // The target's points in the map, at the true scale.
    std::vector<double> offsets;
    // Each offset is the straight-line distance between a point's estimated and true position.
    for (const auto& truth : road.pointTruths())
        offsets.push_back(std::sqrt(std::pow(truth.estimated.x - truth.truth.x, 2) +
                                    std::pow(truth.estimated.y - truth.truth.y, 2) +
                                    std::pow(truth.estimated.z - truth.truth.z, 2)));
    // One offset for each point in the map, so no target point escapes the accuracy check.
    ASSERT_EQ(offsets.size(), targetPoints);
    // Quantile 1.0 is the largest offset, so this bounds the worst point and not a typical one:
    // 1e-5 m is a hundredth of a millimetre.
    EXPECT_LT(orvex::test::Quantile(offsets, 1.0), 1e-5);
    for (int32_t k = 1; k < 12; ++k)
    {
        ASSERT_EQ(road.addKeyframe(k), 1) << k;
        ASSERT_TRUE(Whole(road)) << k;
    }
    // Tracked keyframes must also add points of their own, more than 200, and not merely observe
    // the target's again.
    EXPECT_GT(rig.points(), targetPoints + 200);
    const std::vector<double> errors = road.surfaceErrors();
    const double median = orvex::test::Quantile(errors, 0.5), high = orvex::test::Quantile(errors, 0.95);
    EXPECT_LT(median, 0.005);
    EXPECT_LT(high, 0.015);
    std::printf("target start: %zu points, median %.2f mm, 95th %.2f mm\n", errors.size(), median * 1000, high * 1000);
    road.backend().visitMap(road.map(), [&](SLAMMap& map) {
        EXPECT_TRUE(map.committed());
        // The scale set by the target start must survive the eleven keyframes that follow it.
        EXPECT_EQ(map.scale(), 2.0f);
        // The target's points are tracked by the later keyframes.
        uint64_t seenTwice = 0;
        map.points.forEach([&](const SmartPtr<MapPoint>& p) {
            // The start keyframe accounts for one observation of each target point, so more than
            // one means that a later keyframe saw it too.
            if (p->secondFlag == 1 && p->activeObservations > 1)
                ++seenTwice;
        });
        // More than half must have been seen again: of 60 target points, at least 31.
        EXPECT_GT(seenTwice, targetPoints / 2);
    });
}
}
