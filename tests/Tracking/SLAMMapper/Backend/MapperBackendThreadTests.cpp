// Three threads queue 300 map commands on a running back end, in blocking
// and ring mode: every command runs on the back end's thread, each thread's
// in the order it queued them, each listener hears started, finished and
// destroyed, and the map's revision counts every one; a back end destroyed
// as soon as it is made; a synchronous back end stepped to rest while
// producers queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMMapper/Backend/CommandBlocks.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

class OrderListener final : public MapCommandListener
{
public:
    OrderListener(std::atomic<int>& sequence) : sequence(sequence) {}
    void commandStarted(MapCommand*) override
    {
        if (visiting != nullptr && visiting->load())
            startedInVisit->store(true);
        KitLockGuard<KitMutex> guard(lock);
        order = sequence.fetch_add(1);
        thread = std::this_thread::get_id();
        heard += "s";
    }
    void commandFinished(MapCommand*, int32_t code) override
    {
        KitLockGuard<KitMutex> guard(lock);
        heard += "f";
        result = code;
    }
    void commandDestroyed(MapCommand*) override
    {
        KitLockGuard<KitMutex> guard(lock);
        heard += "d";
    }
    std::atomic<int>& sequence;
    KitMutex lock;  // guards what was heard; a leaf
    int order = -1;
    std::thread::id thread;
    std::string heard;
    int32_t result = 0;
    // When set: a visit of the map is running (then startedInVisit is set).
    std::atomic<bool>* visiting = nullptr;
    std::atomic<bool>* startedInVisit = nullptr;
};

class MapperBackendThreads : public ::testing::TestWithParam<bool>
{
};

TEST_P(MapperBackendThreads, EachThreadsCommandsRunInItsOrderOnTheBackEnd)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = GetParam() ? 1 : 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    MapHandle handle = 0;
    int32_t revision = 0;
    {
        std::atomic<int> sequence{0};
        SmartPtr<OrderListener> made(new OrderListener(sequence));
        auto* load = new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr);
        load->setListener(made.get());
        ASSERT_TRUE(backend->enqueueCommand(load, true));
        while (backend->executedCount() < 1)
            std::this_thread::yield();
        KitVector<MapHandle> handles;
        backend->mapStore().listMapHandles(handles);
        ASSERT_EQ(handles.size(), 1u);
        handle = handles[0];
        ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { revision = map.revision(); }));
    }
    constexpr int kThreads = 3, kEach = 100;
    std::atomic<int> sequence{0};
    std::vector<std::vector<SmartPtr<OrderListener>>> listeners(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
            {
                SmartPtr<OrderListener> listener;
                // A full ring refuses (its listener hears the destruction):
                // the caller queues the command anew.
                for (;;)
                {
                    listener = new OrderListener(sequence);
                    MapCommand* command = (i % 2) != 0 ? static_cast<MapCommand*>(new MapCommandAddKeyframeGroup())
                                                       : new MapCommandSetMapScaleFactor(0, 1.0f + float(i));
                    command->map = handle;
                    command->setListener(listener.get());
                    if (backend->enqueueCommand(command, true))
                        break;
                    std::this_thread::yield();
                }
                listeners[size_t(t)].push_back(listener);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    while (backend->executedCount() < 1 + kThreads * kEach)
        std::this_thread::yield();
    std::thread::id backEnd;
    for (int t = 0; t < kThreads; ++t)
    {
        int last = -1;
        for (const SmartPtr<OrderListener>& listener : listeners[size_t(t)])
        {
            KitLockGuard<KitMutex> guard(listener->lock);
            EXPECT_EQ(listener->heard, "sfd");
            EXPECT_EQ(listener->result, 1);
            EXPECT_GT(listener->order, last);
            last = listener->order;
            if (backEnd == std::thread::id())
                backEnd = listener->thread;
            EXPECT_EQ(listener->thread, backEnd);
        }
    }
    EXPECT_NE(backEnd, std::this_thread::get_id());
    int32_t after = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { after = map.revision(); }));
    EXPECT_EQ(after, revision + kThreads * kEach);
}

// A back end destroyed as soon as it is made (its thread may not have
// reached its loop yet) stops and joins that thread; one command queued
// just before either ran whole or went unrun with the back end.
TEST_P(MapperBackendThreads, DestroyedRightAfterConstructionItStopsAndJoinsItsThread)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = GetParam() ? 1 : 0;
    std::atomic<int> sequence{0};
    for (int i = 0; i < 50; ++i)
    {
        SmartPtr<OrderListener> listener(new OrderListener(sequence));
        {
            SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
            EXPECT_TRUE(backend->isRunning());
            if (i % 2 == 1)
            {
                auto* command = new EmptyMapCommand();
                command->setListener(listener.get());
                EXPECT_TRUE(backend->enqueueCommand(command, true));
            }
        }
        KitLockGuard<KitMutex> guard(listener->lock);
        if (i % 2 == 1)
            EXPECT_TRUE(listener->heard == "sfd" || listener->heard == "d") << listener->heard;
        else
            EXPECT_EQ(listener->heard, "");
    }
}

INSTANTIATE_TEST_SUITE_P(QueueModes, MapperBackendThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Blocking" : "Ring"; });
}

namespace
{
// A command run now has run, after those queued before it, when the call
// returns (on the caller's thread, or on the back end's when that was
// already draining the queue); its map is published and the back end's
// own command follows.
TEST(MapperBackendsRunNow, ACommandRunNowRunsOnTheCallersThreadInQueueOrder)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    std::atomic<int> sequence{0};
    SmartPtr<OrderListener> made(new OrderListener(sequence));
    auto* load = new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr);
    load->setListener(made.get());
    ASSERT_TRUE(backend->enqueueCommand(load, true));
    while (backend->executedCount() < 1)
        std::this_thread::yield();
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const MapHandle handle = handles[0];
    std::vector<SmartPtr<OrderListener>> queued;
    for (int i = 0; i < 20; ++i)
    {
        SmartPtr<OrderListener> listener(new OrderListener(sequence));
        auto* command = new MapCommandAddKeyframeGroup();
        command->map = handle;
        command->setListener(listener.get());
        ASSERT_TRUE(backend->enqueueCommand(command, true));
        queued.push_back(listener);
    }
    SmartPtr<OrderListener> now(new OrderListener(sequence));
    auto* command = new MapCommandSetMapScaleFactor(0, 2.0f);
    command->map = handle;
    command->setListener(now.get());
    ASSERT_TRUE(backend->runCommandNow(command));
    {
        KitLockGuard<KitMutex> guard(now->lock);
        EXPECT_EQ(now->heard, "sfd");
        for (const SmartPtr<OrderListener>& before : queued)
        {
            KitLockGuard<KitMutex> other(before->lock);
            EXPECT_EQ(before->heard, "sfd");
            EXPECT_LT(before->order, now->order);
        }
    }
    while (backend->executedCount() < 1 + 20 + 1 + 1)
        std::this_thread::yield();
    int32_t revision = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { revision = map.revision(); }));
    EXPECT_EQ(revision, 22);  // 21 commands and the back end's own
    // The drain publishes just after its last command has counted.
    const int32_t reader = backend->mapStore().registerClient("test");
    int32_t published = -1;
    bool acquired = true;
    orvex::test::WaitUntil([&] {
        const SLAMMapSnapshot* snapshot = backend->mapStore().acquireSnapshot(handle, reader, nullptr);
        acquired = snapshot != nullptr;
        if (!acquired)
            return true;
        published = snapshot->revision;
        backend->mapStore().releaseSnapshot(reader, snapshot, nullptr);
        return published == revision;
    });
    ASSERT_TRUE(acquired);
    EXPECT_EQ(published, revision);
}
}

namespace
{
// Runs until it is asked to abort (bounded, so that a fault fails the test
// rather than hanging it).
class LongTask final : public MapperTask
{
public:
    LongTask() : MapperTask("long", 0, nullptr) {}
    int32_t run(MapHandle, void*) override
    {
        started.store(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!abortRequested() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        aborted.store(abortRequested());
        return 1;
    }
    std::atomic<bool> started{false};
    std::atomic<bool> aborted{false};
};

// A command queued while a maintenance task runs asks the task to abort,
// and runs as soon as the task has stopped.
TEST(MapperBackendTasks, AQueuedCommandCutsARunningTaskShort)
{
    SLAMConfiguration configuration;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    LongTask task;
    ASSERT_TRUE(backend->addTask(&task));
    ASSERT_TRUE(backend->runCommandNow(new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr)));
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    std::atomic<int> sequence{0};
    SmartPtr<OrderListener> activated(new OrderListener(sequence));
    auto* activate = new MapCommandActivateMap();
    activate->map = handles[0];
    activate->setListener(activated.get());
    ASSERT_TRUE(backend->enqueueCommand(activate, true));
    while (!task.started.load())
        std::this_thread::yield();
    const auto queued = std::chrono::steady_clock::now();
    const uint64_t executed = backend->executedCount();
    ASSERT_TRUE(backend->enqueueCommand(new EmptyMapCommand(handles[0]), true));
    while (backend->executedCount() <= executed)
        std::this_thread::yield();
    EXPECT_TRUE(task.aborted.load());
    EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::seconds(5));
    // Going while the task runs again: it is asked to abort, and joined.
    backend = nullptr;
}
}

namespace
{
// How many commands and task runs are on the map at once (the most seen).
struct Overlap
{
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    void enter()
    {
        const int now = inside.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
        {
        }
        // Long enough for another thread to come in, were it let.
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
    }
    void leave() { inside.fetch_sub(1); }
};

// Reads and changes its map; counts a run away from the thread that made
// it (submitted commands must run on their caller's).
class OverlapCommand final : public MapCommand
{
public:
    OverlapCommand(Overlap& overlap, std::atomic<int>& away) : m_Overlap(overlap), m_Away(away) {}
    const char* typeName() const override { return "OverlapCommand"; }
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend& backend) override
    {
        m_Overlap.enter();
        if (SLAMMap* live = backend.mapStore().findMap(map))
            live->storedCount += 1;
        if (std::this_thread::get_id() != m_Maker)
            m_Away.fetch_add(1);
        m_Overlap.leave();
        return 1;
    }

private:
    Overlap& m_Overlap;
    std::atomic<int>& m_Away;
    const std::thread::id m_Maker = std::this_thread::get_id();
};

class OverlapTask final : public MapperTask
{
public:
    OverlapTask(Overlap& overlap, SLAMMapStore* store) : MapperTask("overlap", 3, store), m_Overlap(overlap) {}
    int32_t run(MapHandle map, void*) override
    {
        m_Overlap.enter();
        if (SLAMMap* live = owner()->findMap(map))
            live->storedCount += 1;
        runs.fetch_add(1);
        m_Overlap.leave();
        return 1;
    }
    std::atomic<int> runs{0};

private:
    Overlap& m_Overlap;
};

// Keyframe submission racing the command loop: one thread submits
// commands now while another queues them and the back end's loop runs
// them and a maintenance task between them. No two are ever on the map at
// once, each submitted command runs on its submitter's thread (the drain
// there takes the queued ones before it too), and every run's change to
// the map is kept. Both queues.
TEST_P(MapperBackendThreads, SubmittedCommandsNeverRunBesideTheLoop)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = GetParam() ? 1 : 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    Overlap overlap;
    OverlapTask task(overlap, &backend->mapStore());
    ASSERT_TRUE(backend->addTask(&task));
    ASSERT_TRUE(backend->runCommandNow(new MapCommandLoadMap(nullptr, StoragePath("", 1), "", true, nullptr)));
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const MapHandle handle = handles[0];
    auto* activate = new MapCommandActivateMap();
    activate->map = handle;
    ASSERT_TRUE(backend->runCommandNow(activate));

    constexpr int kEach = 60;
    std::atomic<int> awaySubmitted{0}, awayQueued{0}, published{0}, queued{0};
    std::thread submitter([&] {
        for (int i = 0; i < kEach; ++i)
        {
            auto* command = new OverlapCommand(overlap, awaySubmitted);
            command->map = handle;
            published.fetch_add(backend->runCommandNow(command) ? 1 : 0);
        }
    });
    std::thread producer([&] {
        for (int i = 0; i < kEach; ++i)
        {
            auto* command = new OverlapCommand(overlap, awayQueued);
            command->map = handle;
            if (backend->enqueueCommand(command, true))
                queued.fetch_add(1);
            else
                std::this_thread::yield();  // a full ring
        }
    });
    submitter.join();
    producer.join();
    // The queued ones all run on the back end (the submitter's drains take
    // some of them), then the loop goes on with its task.
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend->waitingCount() == 0; }, 60.0));
    backend->deactivateTasks(handle);
    ASSERT_TRUE(backend->runCommandNow(new EmptyMapCommand(handle)));
    int64_t changes = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { changes = map.storedCount; }));
    EXPECT_EQ(overlap.most.load(), 1);
    EXPECT_EQ(awaySubmitted.load(), 0);
    // In ring mode a submission into a full ring drops its command; the
    // queue never does.
    if (GetParam())
    {
        EXPECT_EQ(published.load(), kEach);
    }
    EXPECT_GT(published.load(), 0);
    EXPECT_LE(changes - task.runs.load(), kEach + queued.load());
    EXPECT_GE(changes - task.runs.load(), queued.load() + (GetParam() ? kEach : 0));
    backend = nullptr;
}
}

namespace
{
// Four producers queue life-cycle commands on a real store of two maps, in
// each of the three ways the back end runs: the first two activate, give a
// camera to and wake map A, the other two do the same to map B and also
// reset it. A visitor holds the map access lock now and then: no command
// starts while it does. Every command of A runs once, each producer's in
// its order; one of B ran, in its producer's order, or, queued for a
// generation a reset replaced, was dropped unrun. The registered reader
// finds both maps' last state published, and the back end, waiting again,
// is stopped and joined.
enum class Mode
{
    kBlocking,
    kRing,
    kSynchronous
};

class MapperBackendRoads : public ::testing::TestWithParam<Mode>
{
};

TEST_P(MapperBackendRoads, FourProducersLifeCycleCommandsRunOnceInOrderAndArePublished)
{
    SLAMConfiguration configuration;
    configuration.backend.blockingQueue = GetParam() == Mode::kRing ? 0 : 1;
    configuration.backend.synchronous = GetParam() == Mode::kSynchronous ? 1 : 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    const int32_t reader = store.registerClient("Tracker");
    ASSERT_GT(reader, 0);
    // Made before any command runs; B committed, so that its resets run.
    SLAMMap* a = store.createMap();
    SLAMMap* b = store.createMap();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    SLAMMap::commit(b);
    const uint16_t ids[2] = {a->id(), b->id()};
    CameraCalibration camera;
    const float k[8] = {};
    camera.setParameters({320, 240}, {300, 300}, {160, 120}, k);

    std::atomic<int> sequence{0};
    std::atomic<bool> visiting{false}, startedInVisit{false}, stop{false};
    struct Sent
    {
        SmartPtr<OrderListener> listener;
        bool reset;
    };
    constexpr int kProducers = 4, kEach = 48;
    std::vector<std::vector<Sent>> sent(kProducers);
    std::thread visitor([&] {
        while (!stop.load())
        {
            backend->visitMap(MakeMapHandle(ids[0], 1), [&](SLAMMap&) {
                visiting.store(true);
                std::this_thread::yield();
                visiting.store(false);
            });
            std::this_thread::yield();
        }
    });
    // Synchronous: a stepper brings the back end to rest again and again
    // while the producers' wakes drain on their own threads.
    std::thread stepper;
    if (GetParam() == Mode::kSynchronous)
        stepper = std::thread([&] {
            while (!stop.load())
            {
                backend->runUntilIdle();
                std::this_thread::yield();
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            const uint16_t id = ids[p / 2];
            const int kinds = p < 2 ? 3 : 4;
            for (int i = 0; i < kEach; ++i)
                for (;;)
                {
                    SmartPtr<OrderListener> listener(new OrderListener(sequence));
                    listener->visiting = &visiting;
                    listener->startedInVisit = &startedInVisit;
                    MapCommand* command = nullptr;
                    switch (i % kinds)
                    {
                    case 0: command = new MapCommandActivateMap(); break;
                    case 1: command = new MapCommandSetMapCamera(camera); break;
                    case 2: command = new EmptyMapCommand(); break;
                    default: command = new MapCommandResetMap(); break;
                    }
                    // The map's current generation, resolved when queued.
                    command->map = MakeMapHandle(id, 0);
                    command->setListener(listener.get());
                    // A full ring refuses (its listener hears the
                    // destruction): the producer queues anew.
                    if (backend->enqueueCommand(command, true))
                    {
                        sent[size_t(p)].push_back({listener, i % kinds == 3});
                        break;
                    }
                    std::this_thread::yield();
                }
        });
    for (std::thread& producer : producers)
        producer.join();
    ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend->waitingCount() == 0; }));
    if (GetParam() != Mode::kSynchronous)
    {
        ASSERT_TRUE(orvex::test::WaitUntil([&] { return backend->waitingForCommands(); }));
    }
    stop.store(true);
    visitor.join();
    if (stepper.joinable())
    {
        stepper.join();
        EXPECT_TRUE(backend->runUntilIdle());
    }

    EXPECT_FALSE(startedInVisit.load());
    int resets = 0;
    for (int p = 0; p < kProducers; ++p)
    {
        int last = -1;
        for (const Sent& each : sent[size_t(p)])
        {
            KitLockGuard<KitMutex> guard(each.listener->lock);
            if (p < 2 || each.listener->heard != "d")
            {
                EXPECT_EQ(each.listener->heard, "sfd") << p;
                EXPECT_GT(each.listener->order, last) << p;
                last = each.listener->order;
                resets += each.reset && each.listener->result == 1 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(resets, 0);
    // The reader's snapshots are the maps as the last commands left them.
    for (uint16_t id : ids)
    {
        SLAMMap* map = store.findMapById(id);
        ASSERT_NE(map, nullptr);
        const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map->handle(), reader, nullptr);
        ASSERT_NE(snapshot, nullptr) << id;
        EXPECT_EQ(snapshot->mapId, id);
        EXPECT_EQ(snapshot->generation, map->generation());
        EXPECT_EQ(snapshot->revision, map->revision());
        EXPECT_TRUE(store.releaseSnapshot(reader, snapshot, nullptr));
    }
    EXPECT_EQ(store.findMapById(ids[0])->generation(), 1);
    EXPECT_GT(store.findMapById(ids[1])->generation(), 1);
    backend = nullptr;  // stops the waiting loop and joins it
}

INSTANTIATE_TEST_SUITE_P(QueueModes, MapperBackendRoads,
                         ::testing::Values(Mode::kBlocking, Mode::kRing, Mode::kSynchronous),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return info.param == Mode::kBlocking ? "Blocking"
                                    : info.param == Mode::kRing   ? "Ring"
                                                                  : "Synchronous";
                         });
}

namespace
{
// Commands made on one thread and destroyed on another: where the blocks
// are pooled, the next commands of this thread take back every block the
// other thread freed, and a size of another class takes none of them. The
// thread's own list may still hold blocks earlier tests of the process left
// it, which go first: the next commands are made until all have come back,
// up to a bound far past any such list.
TEST(MapCommandBlocks, BlocksFreedOnAnotherThreadComeBackToTheMaker)
{
    constexpr int kCommands = 64;
    std::vector<MapCommand*> made;
    for (int i = 0; i < kCommands; ++i)
        made.push_back(new EmptyMapCommand(MakeMapHandle(uint16_t(i + 1), 1)));
    std::set<void*> freed(made.begin(), made.end());
    std::thread other([&] {
        for (MapCommand* command : made)
            delete command;
    });
    other.join();
    // (The global allocator may hand the freed memory out again.)
    const bool pooled = CommandBlocks::pooled();
    void* large = CommandBlocks::allocate(4096);  // past every class: the global allocator's
    EXPECT_TRUE(!pooled || freed.count(large) == 0);
    CommandBlocks::release(large, 4096);
    void* otherClass = CommandBlocks::allocate(500);
    EXPECT_TRUE(!pooled || freed.count(otherClass) == 0);
    CommandBlocks::release(otherClass, 500);
    std::vector<MapCommand*> again;
    uint64_t reused = 0;
    for (int i = 0; i < (pooled ? 16384 : kCommands) && reused < uint64_t(kCommands); ++i)
    {
        again.push_back(new EmptyMapCommand());
        reused += freed.count(again.back());
    }
    EXPECT_EQ(reused, pooled ? uint64_t(kCommands) : reused);
    for (MapCommand* command : again)
        delete command;
}
}
