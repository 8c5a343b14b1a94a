// Nodes on worker threads, drains stopped from another thread and shared
// objects made from two threads. Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Tracking/Base/KitBuffers.h"
#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::BuildChain;
using orvex::test::Chain;
using orvex::test::CountingNode;
using orvex::test::NodeOf;

using GraphThreads = orvex::test::KitGraphTest;

TEST_F(GraphThreads, SetThreadedStartsOneWorker)
{
    Chain chain = BuildChain(*graph, {"Counting"});
    INode* node = chain.nodes[0].get();
    EXPECT_TRUE(node->setThreaded(true));
    EXPECT_FALSE(node->setThreaded(true));
    EXPECT_TRUE(node->isThreaded());
    EXPECT_TRUE(node->setThreaded(false));
    EXPECT_FALSE(node->setThreaded(false));
    EXPECT_FALSE(node->node()->isWorkerRunning());
}

TEST_F(GraphThreads, AThreadedNodeProcessesOnItsWorkerAndPassesOnAtOnce)
{
    Chain chain = BuildChain(*graph, {"Counting", "Counting"});
    CountingNode* worker = NodeOf<CountingNode>(chain.nodes[0].get());
    CountingNode* behind = NodeOf<CountingNode>(chain.nodes[1].get());
    std::atomic<bool> onOtherThread{false};
    const std::thread::id test = std::this_thread::get_id();
    worker->onProcess = [&](CountingNode&) { onOtherThread = std::this_thread::get_id() != test; };
    ASSERT_TRUE(chain.nodes[0]->setThreaded(true));

    worker->setHold(true);
    chain.step();
    worker->waitForPasses(1);  // inside its pass, held
    // The node behind went ahead on the draining thread without waiting.
    EXPECT_EQ(behind->passCount(), 1);
    chain.step();
    EXPECT_EQ(behind->passCount(), 2);
    // A step of the threaded node itself does nothing while its worker runs.
    SmartPtr<SourceLink> link = chain.sourceInterface()->getSourceLink();
    worker->runStep(link.get());
    worker->setHold(false);
    EXPECT_EQ(chain.nodes[0]->waitIdle(), 0);
    chain.step();
    worker->waitForPasses(2);
    EXPECT_TRUE(onOtherThread.load());
    EXPECT_TRUE(chain.nodes[0]->setThreaded(false));
    float last = 0, max = 0;
    EXPECT_TRUE(chain.nodes[0]->timingStats(&last, &max));
}

TEST_F(GraphThreads, AStopRequestIsNeverMissed)
{
    Chain chain = BuildChain(*graph, {"Counting"});
    INode* node = chain.nodes[0].get();
    // Each stop meets a worker at a different point of its loop; none hangs.
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(node->setThreaded(true));
        if (i % 2 == 0)
            chain.step();
        if (i % 3 == 0)
            EXPECT_TRUE(node->stopThread());
        else
            EXPECT_TRUE(node->setThreaded(false));
    }
    EXPECT_FALSE(node->node()->isWorkerRunning());
}

TEST_F(GraphThreads, StopChainStopsEveryWorkerBehind)
{
    Chain chain = BuildChain(*graph, {"Counting", "Counting", "Counting"});
    ASSERT_TRUE(chain.nodes[0]->setThreaded(true));
    ASSERT_TRUE(chain.nodes[2]->setThreaded(true));
    EXPECT_TRUE(chain.source->node()->stopChain());
    EXPECT_FALSE(chain.nodes[0]->node()->isWorkerRunning());
    EXPECT_FALSE(chain.nodes[2]->node()->isWorkerRunning());
    EXPECT_TRUE(chain.nodes[2]->isThreaded());  // the flag stays
}

TEST_F(GraphThreads, RemovingASourceWaitsForItsDrainToStop)
{
    Chain chain = BuildChain(*graph, {"Counting", "Counting"});
    CountingNode* first = NodeOf<CountingNode>(chain.nodes[0].get());
    CountingNode* second = NodeOf<CountingNode>(chain.nodes[1].get());
    SmartPtr<SourceLink> link = chain.sourceInterface()->getSourceLink();
    std::atomic<bool> passEnded{false};
    std::atomic<bool> removeEnded{false};
    std::atomic<bool> drainingAtRemoval{true};
    std::atomic<bool> passEndedAtRemoval{false};
    first->onProcess = [&](CountingNode&) { passEnded = true; };

    first->setHold(true);
    std::thread drainer([&] { chain.step(); });
    first->waitForPasses(1);
    std::thread remover([&] {
        EXPECT_TRUE(graph->removeSource(chain.sourceInterface()));
        drainingAtRemoval = link->isDraining();
        passEndedAtRemoval = passEnded.load();
        removeEnded = true;
    });
    // The remover has closed the link and now waits for the drain.
    while (link->isOpen())
        std::this_thread::yield();
    EXPECT_FALSE(removeEnded.load());
    first->setHold(false);
    drainer.join();
    remover.join();
    EXPECT_FALSE(drainingAtRemoval.load());
    EXPECT_TRUE(passEndedAtRemoval.load());
    // The drain stopped at its next node.
    EXPECT_EQ(second->passCount(), 0);
    EXPECT_EQ(graph->sourceCount(), 0u);
}

class MakeOnce : public SharedObjectCreator
{
public:
    KitRefCounted* create() override
    {
        ++calls;
        return new KitMemoryBuffer(8, 8);
    }
    std::atomic<int> calls{0};
};

TEST_F(GraphThreads, SharedObjectsFromTwoThreadsAreMadeOnce)
{
    MakeOnce creator;
    KitBarrier start;
    start.setThreshold(2);
    constexpr int kNames = 64;
    KitRefCounted* seen[2][kNames] = {};
    auto work = [&](int side) {
        start.wait();
        for (int i = 0; i < kNames; ++i)
        {
            KitString name;
            name.format("object-%d", i);
            seen[side][i] = graph->sharedObjects().getOrAdd(name.c_str(), creator).get();
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(creator.calls.load(), kNames);
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(seen[0][i], seen[1][i]) << i;
}

TEST_F(GraphThreads, ThreadedPublishersWithAReporterPurgeAsTheyGo)
{
    Chain chain = BuildChain(*graph, {"Publishing", "Counting"});
    CountingNode* publisher = NodeOf<CountingNode>(chain.nodes[0].get());
    ASSERT_TRUE(chain.nodes[0]->setThreaded(true));
    std::thread other([&] {
        for (int i = 0; i < 200; ++i)
            graph->collectGarbage();
    });
    // Links that reach the publisher during a pass wake nobody, so it runs
    // at most once per step.
    for (int i = 0; i < 50; ++i)
        chain.step();
    publisher->waitForPasses(1);
    other.join();
    EXPECT_TRUE(chain.nodes[0]->setThreaded(false));
    EXPECT_LE(publisher->passCount(), 50);
    EXPECT_LE(graph->store().publishedCount(), 50u);
}

TEST(AttributeThreads, PoolAndStoreServeSeveralProducers)
{
    AttributePool pool;
    RegisterAttributeFactories(pool);
    AttributeStore store;
    constexpr int kThreads = 3;
    constexpr int kRounds = 500;
    KitBarrier start;
    start.setThreshold(kThreads + 1);
    std::atomic<int> seenOwn{0};
    auto produce = [&](int index) {
        KitString name;
        name.format("producer-%d", index);
        start.wait();
        for (int i = 0; i < kRounds; ++i)
        {
            // Pinned, so the purger cannot take it before the query.
            AttributeVec3F* sample = pool.acquire<AttributeVec3F>();
            sample->setName(name.c_str());
            sample->lockVersion();
            store.publish(sample);
            SmartPtr<AttributeList> mine = store.queryByName(name.c_str());
            for (uint64_t n = 0; n < mine->size(); ++n)
                seenOwn += mine->at(n) == sample ? 1 : 0;
            sample->unlockVersion();
        }
    };
    std::thread producers[kThreads] = {std::thread(produce, 0), std::thread(produce, 1), std::thread(produce, 2)};
    start.wait();
    // The purger lets go of everything seen so far while they publish.
    for (int i = 0; i < kRounds; ++i)
        store.purge(store.sequence());
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_EQ(seenOwn.load(), kThreads * kRounds);
    store.purge(store.sequence());
    EXPECT_EQ(store.publishedCount(), 0u);
    EXPECT_EQ(store.sequence(), static_cast<uint64_t>(kThreads * kRounds));
}
}
}
