// Three threads queue 300 map commands on a running back end, in blocking
// and ring mode: every command runs on the back end's thread, each thread's
// in the order it queued them, each listener hears started, finished and
// destroyed, and the map's revision counts every one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMMapCommands/Backend/MapCommands.h"
#include "Tracking/SLAMMapCommands/Backend/SLAMMapperBackend.h"

namespace
{
using namespace VRIX;

// Each callback takes the lock and appends one letter to heard, so a normal life reads "sfd", and
// a missing, repeated or misplaced call shows up as a different string. The counter is held by
// reference and must outlive the listener.
class OrderListener final : public MapCommandListener
{
public:
    OrderListener(std::atomic<int>& sequence) : sequence(sequence) {}
    void commandStarted(MapCommand*) override
    {
        KitLockGuard<KitMutex> guard(lock);
        // One counter serves the listeners of all queueing threads, so this is the command's place
        // in the overall start order.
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
    // A command that never started keeps -1 and fails the later check that its order exceeds a
    // last value starting at -1.
    int order = -1;
    std::thread::id thread;
    std::string heard;
    int32_t result = 0;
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
        // Queueing does not wait for the command to run, so the map list is read only once the
        // load has been counted.
        while (backend->executedCount() < 1)
            std::this_thread::yield();
        KitVector<MapHandle> handles;
        backend->mapStore().listMapHandles(handles);
        ASSERT_EQ(handles.size(), 1u);
        handle = handles[0];
        // The load may itself move the revision, so the final count is measured from here.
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
                    // Each attempt needs a new listener: one reused after a refusal would already
                    // hold "d" and end as "dsfd".
                    listener = new OrderListener(sequence);
                    MapCommand* command = (i % 2) != 0 ? static_cast<MapCommand*>(new MapCommandAddKeyframeGroup())
                                                       : new MapCommandSetMapScaleFactor(0, 1.0f + float(i));
                    command->map = handle;
                    command->setListener(listener.get());
                    // Once queued, the command may already have run and been destroyed, so the
                    // pointer is not used after this call.
                    if (backend->enqueueCommand(command, true))
                        break;
                    std::this_thread::yield();
                }
                // No lock is needed: the outer vector got its size before the threads started, and
                // each thread appends only to its own inner one.
                listeners[size_t(t)].push_back(listener);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The joins only show that everything was queued; the target is 1 load + 3 * 100 = 301
    // commands run.
    while (backend->executedCount() < 1 + kThreads * kEach)
        std::this_thread::yield();
    std::thread::id backEnd;
    for (int t = 0; t < kThreads; ++t)
    {
        // Starts over for each queueing thread, as order is promised only within one: places 0, 3,
        // 4 pass, the gap being other threads' commands.
        int last = -1;
        for (const SmartPtr<OrderListener>& listener : listeners[size_t(t)])
        {
            KitLockGuard<KitMutex> guard(listener->lock);
            EXPECT_EQ(listener->heard, "sfd");
            EXPECT_EQ(listener->result, 1);
            EXPECT_GT(listener->order, last);
            last = listener->order;
            // A default id stands for no thread, so the first listener sets the id that the others
            // must match.
            if (backEnd == std::thread::id())
                backEnd = listener->thread;
            EXPECT_EQ(listener->thread, backEnd);
        }
    }
    EXPECT_NE(backEnd, std::this_thread::get_id());
    int32_t after = 0;
    ASSERT_TRUE(backend->visitMap(handle, [&](SLAMMap& map) { after = map.revision(); }));
    // Either kind of command must raise the revision by exactly one, 300 in all.
    EXPECT_EQ(after, revision + kThreads * kEach);
}

INSTANTIATE_TEST_SUITE_P(QueueModes, MapperBackendThreads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Blocking" : "Ring"; });
}
