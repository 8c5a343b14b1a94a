// Commands queued from three threads while the back end's maintenance
// tasks run: the enqueuing thread asks the running task to stop, the task
// ends its run at its next test of the abort flag, and the command runs
// after it, never during it. First with a task of the test's own that only
// ends when asked (in blocking and ring mode), then with the back end's own
// tasks on the orbit map.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/MapperRecorder.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/SlamKeyframeCommands.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

// Reads its map item by item, testing the abort flag before each, for far
// longer than a test waits: a run ends when it is asked to. The hooks count
// where they were called.
class ItemTask final : public MapperTask
{
public:
    static constexpr int64_t kItems = 1000000;
    explicit ItemTask(SLAMMapStore* store) : MapperTask("items", 3, store) {}

    int32_t run(MapHandle map, void*) override
    {
        runner.store(std::this_thread::get_id());
        running.store(true);
        int32_t status = 0;
        for (int64_t i = 0; i < kItems; ++i)
        {
            if (abortRequested())
            {
                status = 1;
                break;
            }
            if (SLAMMap* live = owner()->findMap(map))
                read += int64_t(live->keyframes.liveCount());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        running.store(false);
        (status == 1 ? aborted : completed).fetch_add(1);
        return status;
    }
    void setSolversHeld() override
    {
        holds.fetch_add(1);
        if (std::this_thread::get_id() == runner.load())
            holdsOnRunner.fetch_add(1);
    }
    void releaseSolvers() override
    {
        releases.fetch_add(1);
        if (std::this_thread::get_id() != runner.load())
            releasesElsewhere.fetch_add(1);
    }

    std::atomic<std::thread::id> runner{};
    std::atomic<bool> running{false};
    std::atomic<int> aborted{0}, completed{0}, holds{0}, holdsOnRunner{0}, releases{0}, releasesElsewhere{0};
    int64_t read = 0;  // the runner's
};

// Tells whether its command started while the task was running.
class OverlapListener final : public MapCommandListener
{
public:
    explicit OverlapListener(ItemTask& task) : task(task) {}
    void commandStarted(MapCommand*) override
    {
        if (task.running.load())
            overlaps.fetch_add(1);
    }
    void commandFinished(MapCommand*, int32_t) override { finished.fetch_add(1); }
    void commandDestroyed(MapCommand*) override {}
    ItemTask& task;
    std::atomic<int> overlaps{0}, finished{0};
};

// Counts the commands that finished.
class FinishCounter final : public MapCommandListener
{
public:
    void commandStarted(MapCommand*) override {}
    void commandFinished(MapCommand*, int32_t) override { finished.fetch_add(1); }
    void commandDestroyed(MapCommand*) override {}
    std::atomic<int> finished{0};
};

class MaintenanceThreads : public ::testing::TestWithParam<bool>
{
};

TEST_P(MaintenanceThreads, ACommandQueuedDuringARunEndsItAtItsNextAbortTest)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = GetParam() ? 1 : 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ItemTask task(&backend->mapStore());
    ASSERT_TRUE(backend->addTask(&task));
    backend->runCommandNow(new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr));
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const MapHandle handle = handles[0];
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));

    // Each producer waits for a run, queues, and waits for its command;
    // every command's pass gives the task a fresh round, so it runs again.
    constexpr int kThreads = 3, kCommands = 15;
    std::vector<SmartPtr<OverlapListener>> listeners;
    for (int t = 0; t < kThreads; ++t)
        listeners.emplace_back(new OverlapListener(task));
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            OverlapListener& listener = *listeners[size_t(t)];
            for (int i = 0; i < kCommands; ++i)
            {
                if (!orvex::test::WaitUntil([&] { return task.running.load(); }))
                    return;
                auto* command = new EmptyMapCommand(handle);
                command->setListener(&listener);
                if (!backend->enqueueCommand(command, true) ||
                    !orvex::test::WaitUntil([&] { return listener.finished.load() == i + 1; }))
                    return;
            }
        });
    for (std::thread& producer : producers)
        producer.join();
    int finished = 0, overlaps = 0;
    for (const SmartPtr<OverlapListener>& listener : listeners)
    {
        finished += listener->finished.load();
        overlaps += listener->overlaps.load();
    }
    ASSERT_EQ(finished, kThreads * kCommands);
    EXPECT_EQ(overlaps, 0);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return task.running.load(); }));
    // Going while the task runs again: it is asked to stop, and joined.
    backend = nullptr;

    // No run went on to its end: every one was asked to stop (the last by
    // the back end's destruction), from a thread other than the runner's.
    EXPECT_EQ(task.completed.load(), 0);
    EXPECT_GE(task.aborted.load(), 2);
    EXPECT_GE(task.holds.load(), task.aborted.load());
    EXPECT_EQ(task.holdsOnRunner.load(), 0);
    // The after-run hook follows every run on the runner's thread.
    EXPECT_EQ(task.releases.load(), task.aborted.load());
    EXPECT_EQ(task.releasesElsewhere.load(), 0);
}

// An enqueuer that read the running task just before its run ended: its
// stop request is still in the abort hook when the run returns. The back end
// clears the running task only once the request is through, and lets the
// solvers go after that, so the hold never outlives the run it was meant
// for and the next run starts with its solvers free.
//
// The activation's own enqueue asks the running task to stop too, after its
// push: a run the back end began before that request takes it, and it is
// the one request of that run that reaches the hook. So the gate holds only
// requests made once the test has armed it (the activation's enqueue
// returned), and the gated run is the first to start unasked after that.
class HookGateTask final : public MapperTask
{
public:
    explicit HookGateTask(SLAMMapStore* store) : MapperTask("gate", 3, store) {}
    int32_t run(MapHandle, void*) override
    {
        heldAtRun.push_back(held.load());
        const int index = runs.fetch_add(1);
        orvex::test::WaitUntil([&] { return armed.load() || abortRequested(); });
        if (abortRequested() || gatedRun.load() >= 0)
            return 0;
        gatedRun.store(index);
        running.store(true);
        // The gated run ends once the request is inside the hook.
        orvex::test::WaitUntil([&] { return inHook.load(); });
        running.store(false);
        return 0;
    }
    void setSolversHeld() override
    {
        if (armed.load() && !inHook.exchange(true))
            orvex::test::WaitUntil([&] { return proceed.load(); });
        held.store(true);
    }
    void releaseSolvers() override
    {
        held.store(false);
        if (inHook.load())
            releasesAfterHook.fetch_add(1);
    }
    std::atomic<bool> armed{false}, inHook{false}, proceed{false}, held{false}, running{false};
    std::atomic<int> runs{0}, gatedRun{-1}, releasesAfterHook{0};
    std::vector<bool> heldAtRun;  // the runner's
};

TEST(MaintenanceThreadRaces, AStopRequestUnderWayWhenARunEndsHoldsNothingOfTheNextRun)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    HookGateTask task(&backend->mapStore());
    ASSERT_TRUE(backend->addTask(&task));
    backend->runCommandNow(new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr));
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const MapHandle handle = handles[0];
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->enqueueCommand(activate, true));
    task.armed.store(true);
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return task.running.load(); }));
    // The enqueuer's request: it stays in the hook until let go.
    std::thread enqueuer([&] { backend->enqueueCommand(new EmptyMapCommand(handle), true); });
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return task.inHook.load(); }));
    // The run has returned; had the back end let the solvers go now, the
    // hold that follows would outlive it.
    orvex::test::WaitUntil([&] { return task.releasesAfterHook.load() > 0; }, 0.3);
    task.proceed.store(true);
    enqueuer.join();
    // The command's pass gives the task its next run.
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return task.runs.load() > task.gatedRun.load() + 1; }));
    backend = nullptr;
    const size_t next = size_t(task.gatedRun.load()) + 1;
    ASSERT_GT(task.heldAtRun.size(), next);
    EXPECT_FALSE(task.heldAtRun[next]);
    EXPECT_FALSE(task.held.load());
}

INSTANTIATE_TEST_SUITE_P(QueueModes, MaintenanceThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Blocking" : "Ring"; });

// Counts the runs of each task by name, as the back end's thread reports
// them.
class RunCounter final : public MapperRecorder
{
public:
    void taskRan(const MapperTask& task, MapHandle, int32_t) override
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        ++m_Runs[task.name()];
    }
    int runs(const std::string& name)
    {
        KitLockGuard<KitMutex> guard(m_Lock);
        return m_Runs[name];
    }

private:
    KitMutex m_Lock;  // guards m_Runs; a leaf
    std::map<std::string, int> m_Runs;
};

// The back end's own tasks (image-target preset, ICP on), registered as
// its initialisation registers them, the outlier remover among them, on
// the orbit map (built on the back end's thread) while three threads queue
// commands: every command runs, the outlier remover runs too, the map stays
// whole.
TEST(MaintenanceTaskThreads, TheRegisteredTasksMeetCommandsFromThreeThreads)
{
    using namespace orvex::test;
    const SlamScene scene = SlamScene::Room(11);
    KeyframeRoadOptions options;
    options.threaded = true;
    SlamKeyframeRoad road(scene, SlamCamera(), MakeSlamPath(SlamPathKind::kSlowOrbit, 40).poses, options);
    road.configuration().applyImageTargetPreset();
    road.configuration().icp.enabled = 1;
    SLAMMapperBackend& backend = road.backend();
    ASSERT_TRUE(backend.initialise());
    ASSERT_GT(backend.taskCount(), 0u);
    ASSERT_TRUE(road.addKeyframes(road.keyframeCount()));
    RunCounter counted;
    backend.setRecorder(&counted);
    auto* activate = new MapCommandActivateMap();
    activate->map = road.map();
    ASSERT_TRUE(backend.enqueueCommand(activate, true));

    // Each producer's commands are counted as they finish: the back end's
    // executed count would also take the activation, which may or may not
    // have run by the time it is read.
    constexpr int kThreads = 3, kCommands = 20;
    SmartPtr<FinishCounter> counter(new FinishCounter);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kCommands; ++i)
            {
                auto* command = new EmptyMapCommand(road.map());
                command->setListener(counter.get());
                backend.enqueueCommand(command, true);
                std::this_thread::sleep_for(std::chrono::microseconds(300 * (t + 1)));
            }
        });
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(WaitUntil([&] { return counter->finished.load() == kThreads * kCommands; }));
    EXPECT_TRUE(WaitUntil([&] { return counted.runs("OutlierRemover") > 0; }));
    bool whole = false;
    ASSERT_TRUE(backend.visitMap(road.map(), [&](SLAMMap& map) { whole = SLAMMap::checkIntegrity(&map); }));
    EXPECT_TRUE(whole);
    // The recorder goes before the back end's thread stops.
    backend.deactivateTasks(road.map());
    ASSERT_TRUE(backend.runCommandNow(new EmptyMapCommand(road.map())));
    backend.setRecorder(nullptr);
}
}
