// The normal task on back ends of their own threads: two tasks registered
// at once from two threads (each fills the process-wide direction table),
// each back end's scheduler running its task on a wall map while the test
// reads the map through the back end and queues a command that interrupts
// the task; and the map's events adding and deleting votes on another
// thread while the task votes.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/PatchNormalFinder.h"
#include "tests/support/PointNormalMaps.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;
using orvex::test::PointNormalRig;
using orvex::test::SlamPose;
using orvex::test::SlamScene;
using orvex::test::SlamVec3;

// The wall z = 3 seen from z = 6 (the newest keyframe, last) and from 40
// degrees either side; points on a grid of the wall seen by all three.
void FillWallMap(PointNormalRig& rig, const SlamScene& wall, std::vector<std::unique_ptr<ImagePyramid>>& pyramids)
{
    const SlamVec3 centre{0, 0, 3};
    const double side = 40 * M_PI / 180;
    const SlamPose poses[] = {SlamPose::lookAt({3 * std::sin(side), 0, 3 + 3 * std::cos(side)}, centre),
                              SlamPose::lookAt({-3 * std::sin(side), 0, 3 + 3 * std::cos(side)}, centre),
                              SlamPose::lookAt({0, 0, 6}, centre)};
    std::vector<Keyframe*> keyframes;
    for (const SlamPose& pose : poses)
    {
        pyramids.push_back(std::make_unique<ImagePyramid>(orvex::test::RenderPyramid(wall, rig.camera, pose)));
        keyframes.push_back(rig.addKeyframe(pose, pyramids.back().get()));
    }
    for (int32_t gy = -2; gy <= 2; ++gy)
        for (int32_t gx = -3; gx <= 3; ++gx)
        {
            const SlamVec3 X{0.12 * gx, 0.12 * gy, 3};
            MapPoint* point = rig.addPoint(X);
            for (size_t k = 0; k < keyframes.size(); ++k)
            {
                const SlamVec3 c = poses[k].toCamera(X);
                rig.observe(point, keyframes[k],
                            {float(c.x / c.z * rig.camera.focalX + rig.camera.principalX),
                             float(c.y / c.z * rig.camera.focalY + rig.camera.principalY)});
            }
        }
}
}

TEST(PatchNormalThreads, TasksOfTwoBackEndsGiveNormalsOnTheirOwnThreads)
{
    const SlamScene wall = SlamScene::Wall(8, 3);
    const CameraCalibration half = orvex::test::SlamHalfCamera(orvex::test::SlamCamera());
    PointNormalRig first(false, half), second(false, half);
    PatchNormalFinder* tasks[2] = {};
    std::thread a([&] { tasks[0] = PatchNormalFinder::create(*first.backend); });
    std::thread b([&] { tasks[1] = PatchNormalFinder::create(*second.backend); });
    a.join();
    b.join();
    ASSERT_NE(tasks[0], nullptr);
    ASSERT_NE(tasks[1], nullptr);
    // Filled after: each point gets its vote.
    std::vector<std::unique_ptr<ImagePyramid>> pyramids;
    FillWallMap(first, wall, pyramids);
    FillWallMap(second, wall, pyramids);
    const MapHandle handles[2] = {first.map->handle(), second.map->handle()};
    PointNormalRig* rigs[2] = {&first, &second};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(rigs[i]->backend->commandInterface().activateMap(handles[i], nullptr));
    // The wall's normal towards the cameras is table entry 0 (0, 0, 1): the
    // points given a normal get it or a neighbour of the next ring, nine in
    // ten of them.
    for (int i = 0; i < 2; ++i)
    {
        int32_t given = 0, near = 0;
        ASSERT_TRUE(orvex::test::WaitUntil(
            [&] {
                rigs[i]->backend->visitMap(handles[i], [&](SLAMMap& map) {
                    given = near = 0;
                    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
                        const float* n = point->normal;
                        given += n[0] != 0 || n[1] != 0 || n[2] != 0;
                        near += n[2] >= 0.951f;  // cos 18 degrees
                    });
                });
                return given >= 25;
            },
            120.0))
            << given;
        EXPECT_GE(near * 10, given * 9) << near << " of " << given;
        // A command for the map while the task keeps running on it.
        ASSERT_TRUE(rigs[i]->backend->queueEmptyCommand(handles[i]));
    }
    second.backend = nullptr;
    first.backend = nullptr;
}

// Points come and go on another thread (the map's events reach the task
// there, new votes opening blocks of the pool) and the wall's own points
// have their votes started afresh, while the task's runs vote on the wall:
// the votes are changed only under the task's lock, and every point ends
// holding one vote of its own.
TEST(PatchNormalThreads, MapEventsOnAnotherThreadMeetTheVotes)
{
    const SlamScene wall = SlamScene::Wall(8, 3);
    PointNormalRig rig(true, orvex::test::SlamHalfCamera(orvex::test::SlamCamera()));
    PatchNormalFinder* task = PatchNormalFinder::create(*rig.backend);
    ASSERT_NE(task, nullptr);
    std::vector<std::unique_ptr<ImagePyramid>> pyramids;
    FillWallMap(rig, wall, pyramids);
    const MapHandle handle = rig.map->handle();
    std::vector<VRIX::MapPointHandle> wallPoints;
    rig.map->points.forEach([&](const SmartPtr<MapPoint>& point) { wallPoints.push_back(point->handle); });
    std::atomic<bool> done{false};
    std::thread events([&] {
        struct Done
        {
            std::atomic<bool>& flag;
            ~Done() { flag.store(true); }
        } mark{done};
        // Only this thread changes the point table; the runs read the
        // keyframes' lists, never the table.
        std::vector<VRIX::MapPointHandle> added;
        for (int round = 0; round < 4; ++round)
        {
            for (int32_t i = 0; i < 700; ++i)
            {
                SmartPtr<MapPoint> point = rig.map->points.createPoint(0, 0, 1);
                point->position[2] = 9.0f;
                ASSERT_TRUE(rig.map->points.addPoint(point));
                added.push_back(point->handle);
                if (i % 20 == 0)
                {
                    const VRIX::MapPointHandle again = wallPoints[size_t(i / 20) % wallPoints.size()];
                    task->onPointDeleted(rig.map, again);
                    task->onPointAdded(rig.map, again);
                }
            }
            for (const VRIX::MapPointHandle& each : added)
                ASSERT_TRUE(rig.map->points.removePoint(each));
            added.clear();
        }
    });
    // At least a dozen runs, and on until the events are through.
    for (int32_t run = 0; run < 12 || !done.load(); ++run)
        EXPECT_EQ(task->runOnMap(handle), 0);
    events.join();
    NormalVoteState* state = task->stateFor(handle);
    ASSERT_NE(state, nullptr);
    std::set<int32_t> numbers;
    rig.map->points.forEach([&](const SmartPtr<MapPoint>& point) {
        EXPECT_NE(task->voteOf(*rig.map, *point), nullptr);
        numbers.insert(point->problemIndices[state->slot]);
    });
    EXPECT_EQ(numbers.size(), wallPoints.size());
    EXPECT_EQ(state->votes.blockCount() * state->votes.kBlockRecords - state->votes.freeCount(), wallPoints.size());
}
