// The keyframe remover on a back end of its own thread: the test adds
// keyframes to the map through the back end (the task's records change on
// the test's thread), lets a run complete, then holds a run at its start,
// queues a command meanwhile and lets the run go on: it ends at its first
// abort test.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

// Named within: the program is built as one unit, beside other files'
// helpers.
namespace removal
{
using namespace VRIX;

// The status of the map's record after every run, as the back end's thread
// leaves it; while held, a run waits at its start until it is let go.
class WatchedRemover final : public KeyframeRemover
{
public:
    WatchedRemover(SLAMMapStore* store, const SLAMConfiguration& configuration, MapHandle map)
        : KeyframeRemover(store, configuration), m_Map(map)
    {
    }
    int32_t run(MapHandle map, void* sink) override
    {
        {
            std::unique_lock<std::mutex> guard(m_Lock);
            if (m_Hold)
            {
                m_Waiting = true;
                m_Changed.notify_all();
                m_Changed.wait(guard, [&] { return !m_Hold; });
                m_Waiting = false;
            }
        }
        return KeyframeRemover::run(map, sink);
    }
    void releaseSolvers() override
    {
        const RemoverMapRecord* record = findMapRecord(uint16_t(m_Map & 0xFFFFu));
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Statuses.push_back(record != nullptr ? record->status : -2);
        m_Changed.notify_all();
    }
    // Waits (60 s at most) until a run's status is the one given.
    bool waitForStatus(int32_t status)
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::seconds(60), [&] {
            for (int32_t s : m_Statuses)
                if (s == status)
                    return true;
            return false;
        });
    }
    void hold()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Hold = true;
    }
    // Waits (60 s at most) until a run waits at its start.
    bool waitForHeldRun()
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_Waiting; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Hold = false;
        m_Changed.notify_all();
    }

private:
    const MapHandle m_Map;
    std::mutex m_Lock;  // a leaf
    std::condition_variable m_Changed;
    bool m_Hold = false;
    bool m_Waiting = false;
    std::vector<int32_t> m_Statuses;
};

Keyframe* AddKeyframe(SLAMMap& map, uint16_t id, const CameraCalibration& camera)
{
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, -0.001f * float(id), 0, 0};
    return map.keyframes
        .createAndAdd(nullptr, nullptr, nullptr, nullptr, camera, pose, id, nullptr, KitTimestamp(), 1)
        .get();
}

void Observe(MapPoint& point, Keyframe& keyframe)
{
    const float pixel[2] = {320, 240}, normalised[2] = {0, 0};
    const ObservationHandle handle = point.addObservation(&keyframe, pixel, normalised, 0.0f);
    ASSERT_TRUE(handle.valid());
    ASSERT_TRUE(keyframe.addObservationEntry(&point, handle));
    ++keyframe.activeObservations;
}

TEST(KeyframeRemoverThreads, CommandsEndRunsWhileKeyframesArrive)
{
    SLAMConfiguration configuration;
    // Nothing is ever removed: every run walks the whole map.
    configuration.keyframeRemover.minKeyframes = 3;
    configuration.keyframeRemover.protectedRecent = 100000;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const MapHandle handle = backend->mapStore().createMap()->handle();
    SmartPtr<WatchedRemover> remover(new WatchedRemover(&backend->mapStore(), configuration, handle));
    ASSERT_TRUE(backend->addHeldTask(remover.get(), remover.get()));
    CameraCalibration camera;
    const float none[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, none);
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        std::vector<Keyframe*> keyframes;
        for (uint16_t id = 0; id < 30; ++id)
            keyframes.push_back(AddKeyframe(map, id, camera));
        for (int j = 0; j < 1500; ++j)
        {
            SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
            point->position[0] = 0.001f * float(j);
            point->position[2] = 2.0f;
            ASSERT_TRUE(map.points.addPoint(point));
            for (Keyframe* k : keyframes)
                Observe(*point, *k);
        }
    }));
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));

    // Left alone, a run completes.
    EXPECT_TRUE(remover->waitForStatus(RemoverMapRecord::kStatusCompleted));
    uint16_t next = 30;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { AddKeyframe(map, next++, camera); }));
    // A command brings the next run, which waits at its start; a second
    // command queued meanwhile asks it to stop, and let go it ends at its
    // first abort test.
    remover->hold();
    ASSERT_TRUE(backend->queueEmptyCommand(handle));
    ASSERT_TRUE(remover->waitForHeldRun());
    ASSERT_TRUE(backend->queueEmptyCommand(handle));
    remover->letGo();
    EXPECT_TRUE(remover->waitForStatus(RemoverMapRecord::kStatusAborted));
    uint64_t withRecords = 0, keyframes = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) {
        EXPECT_TRUE(SLAMMap::checkIntegrity(&map));
        RemoverMapRecord* record = remover->mapRecord(handle);
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& k) {
            withRecords += KeyframeRemover::keyframeRecord(*record, *k) != nullptr;
        });
        keyframes = map.keyframes.liveCount();
    }));
    EXPECT_EQ(keyframes, uint64_t(next));
    EXPECT_EQ(withRecords, keyframes);
}
}
