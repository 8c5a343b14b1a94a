// Nodes on worker threads, drains stopped from another thread and shared
// objects made from two threads. Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tinyxml.h>

#include <string>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/SensorRecording.h"
#include "Tracking/Graph/TargetHandles.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/TestFolders.h"
#include "tests/support/WaitUntil.h"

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
    EXPECT_TRUE(node->isEnabled());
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
    EXPECT_EQ(chain.nodes[0]->waitUntilIdle(), 0);
    chain.step();
    worker->waitForPasses(2);
    EXPECT_TRUE(onOtherThread.load());
    EXPECT_TRUE(chain.nodes[0]->setThreaded(false));
    float last = 0, max = 0;
    EXPECT_TRUE(chain.nodes[0]->getTimings(&last, &max));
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
            EXPECT_TRUE(node->stop());
        else
            EXPECT_TRUE(node->setThreaded(false));
    }
    EXPECT_FALSE(node->node()->isWorkerRunning());
}

// What a fixed-step run waits for beside each frame's State: a pass a link
// woke a threaded node for is owed from before the nodes behind run until it
// ends; a link that finds the node busy asks for none; stops owe nothing.
TEST_F(GraphThreads, APassALinkWakesIsOwedUntilItEnds)
{
    const auto settle = [] {
        // The count drops just after the pass has let go of its lock.
        orvex::test::WaitUntil([] { return BaseNode::linkPassesDue() == 0; }, 60.0, std::chrono::microseconds(50));
    };
    Chain chain = BuildChain(*graph, {"Counting", "Counting"});
    CountingNode* worker = NodeOf<CountingNode>(chain.nodes[0].get());
    CountingNode* behind = NodeOf<CountingNode>(chain.nodes[1].get());
    std::atomic<int64_t> seenBehind{-1};
    behind->onProcess = [&](CountingNode&) { seenBehind = BaseNode::linkPassesDue(); };
    ASSERT_TRUE(chain.nodes[0]->setThreaded(true));
    EXPECT_EQ(BaseNode::linkPassesDue(), 0);

    worker->setHold(true);
    chain.step();
    EXPECT_EQ(seenBehind.load(), 1) << "owed before the node behind ran";
    worker->waitForPasses(1);
    chain.step();
    EXPECT_EQ(BaseNode::linkPassesDue(), 1) << "a link during the pass asks for none";
    worker->setHold(false);
    EXPECT_EQ(chain.nodes[0]->waitUntilIdle(), 0);
    settle();
    EXPECT_EQ(BaseNode::linkPassesDue(), 0);
    EXPECT_EQ(worker->passCount(), 1);

    for (int i = 0; i < 100; ++i)
    {
        chain.step();
        if (i % 2 == 0)
            EXPECT_TRUE(chain.nodes[0]->setThreaded(false));
        else
            EXPECT_TRUE(chain.nodes[0]->stop());
        ASSERT_TRUE(chain.nodes[0]->setThreaded(true));
    }
    EXPECT_TRUE(chain.nodes[0]->setThreaded(false));
    settle();
    EXPECT_EQ(BaseNode::linkPassesDue(), 0) << "a stopped worker owes nothing";
}

TEST_F(GraphThreads, StopChainStopsEveryWorkerBehind)
{
    Chain chain = BuildChain(*graph, {"Counting", "Counting", "Counting"});
    ASSERT_TRUE(chain.nodes[0]->setThreaded(true));
    ASSERT_TRUE(chain.nodes[2]->setThreaded(true));
    EXPECT_TRUE(chain.source->node()->stopChain());
    EXPECT_FALSE(chain.nodes[0]->node()->isWorkerRunning());
    EXPECT_FALSE(chain.nodes[2]->node()->isWorkerRunning());
    EXPECT_TRUE(chain.nodes[2]->isEnabled());  // the flag stays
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

// A node's link never keeps it alive and never hands out a node that is
// going: while one thread pins the node through its link over and over
// (through an adapter's release too), the node's last holder lets go on
// another; the node is deleted once, after the last pin, and pins after
// that find nothing. A node never shared is only borrowed by a pin.
TEST(NodeLinkThreads, PinsRaceTheLastReleaseAndNeverReviveAGoneNode)
{
    for (int round = 0; round < 50; ++round)
    {
        std::atomic<int> deleted{0};
        SmartPtr<CountingNode> node(new CountingNode("Counting", &deleted));
        SmartPtr<NodeLink> link(node->link());
        std::atomic<bool> stop{false};
        std::atomic<int> found{0};
        std::thread pinner([&] {
            while (!stop.load())
            {
                NodePin pin = link->pin();
                if (!pin)
                    break;
                ++found;
                // A pin holds the whole node.
                EXPECT_EQ(deleted.load(), 0);
                EXPECT_NE(pin->getINode(), nullptr);
            }
        });
        orvex::test::WaitUntil([&] { return found.load() > 0; });
        if (round % 2 == 0)
            node = nullptr;
        else
        {
            // The last release through an adapter reaches the node too.
            SmartPtr<INode> face(node->getINode());
            node = nullptr;
            face = nullptr;
        }
        orvex::test::WaitUntil([&] { return deleted.load() == 1; });
        stop.store(true);
        pinner.join();
        EXPECT_EQ(deleted.load(), 1);
        EXPECT_FALSE(link->pin());
    }
    CountingNode owned;
    NodePin borrowed = owned.link()->pin();
    EXPECT_EQ(borrowed.get(), &owned);
    EXPECT_EQ(owned.getRefCount(), 0);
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

// Counts every string attribute made and deleted, so a leak or a second
// delete shows as well as the sanitizers' reports.
std::atomic<int> g_StringsMade{0};
std::atomic<int> g_StringsDeleted{0};
class CountedPoolString : public AttributeString
{
public:
    CountedPoolString(AttributePool* pool, int32_t pooled) : AttributeString(pool, pooled) { ++g_StringsMade; }
    ~CountedPoolString() override { ++g_StringsDeleted; }
};
class CountedPoolStringFactory : public AttributeFactory
{
public:
    BaseAttribute* create(AttributePool* pool, int32_t pooled) override { return new CountedPoolString(pool, pooled); }
    TypeId typeName() const override { return AttributeString::typeId(); }
};

// Holders let go of their attributes, a producer acquires and holds new ones
// and others lie acquired and never held, while the pool is cleared (odd
// rounds) or destroyed outright (even rounds): every attribute is deleted
// exactly once, whatever the interleaving.
TEST(AttributeThreads, ClearAndDestructionRaceLastReleasesAndFirstHolds)
{
    g_StringsMade = 0;
    g_StringsDeleted = 0;
    constexpr int kRounds = 300;
    constexpr int kHolders = 2;
    constexpr int kEach = 6;
    for (int round = 0; round < kRounds; ++round)
    {
        auto* pool = new AttributePool();
        ASSERT_TRUE(pool->registerFactory(new CountedPoolStringFactory()));
        KitVector<SmartPtr<AttributeString>> held[kHolders];
        for (auto& list : held)
        {
            for (int i = 0; i < kEach; ++i)
                list.pushBack(SmartPtr<AttributeString>(pool->acquire<AttributeString>()));
        }
        // Back to the free list, so the clear has idle ones too.
        SmartPtr<AttributeString>(pool->acquire<AttributeString>()).reset();
        // Acquired and never held: the pool's to delete.
        for (int i = 0; i < 3; ++i)
            pool->acquire<AttributeString>();
        // Acquired now and held only once the race with a clear has started
        // (a first hold cannot race the pool's destruction: that deletes
        // attributes nobody held).
        const bool destroy = round % 2 == 0;
        AttributeString* late = pool->acquire<AttributeString>();
        SmartPtr<AttributeString> early(destroy ? late : nullptr);
        KitBarrier start;
        start.setThreshold(kHolders + 2);
        std::thread holders[kHolders];
        for (int h = 0; h < kHolders; ++h)
        {
            holders[h] = std::thread([&, h] {
                start.wait();
                for (SmartPtr<AttributeString>& attribute : held[h])
                    attribute.reset();
            });
        }
        std::thread producer([&] {
            start.wait();
            SmartPtr<AttributeString> hold(late);
            hold.reset();
            early.reset();
            if (!destroy)
            {
                // The clear may have come first: then there is nothing to take.
                SmartPtr<AttributeString> more(pool->acquire<AttributeString>());
            }
        });
        start.wait();
        if (destroy)
            delete pool;
        else
            pool->clear();
        for (std::thread& holder : holders)
            holder.join();
        producer.join();
        if (!destroy)
            delete pool;
        ASSERT_EQ(g_StringsDeleted.load(), g_StringsMade.load()) << "round " << round;
    }
}

// A sensor recording's writer thread drains what the producer queued, in
// order, into a well-formed XML file.
class SensorRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        orvex::test::SetUpTestFolders();
        base = orvex::test::TestPath("sensors");
        recording.setBaseFolder(StoragePath(base.c_str(), kStorageFull));
        recording.setFileName(KitString("gyroscope.xml"));
    }
    void TearDown() override { orvex::test::RemoveTestFolders(); }
    std::string File() const { return base + "/gyroscope.xml"; }

    std::string base;
    SensorRecording recording;
};

// The tracker's worker asks whether an object target is enabled while the
// application switches it.
struct AlwaysOpenDataSet
{
    bool beginChange() { return true; }
    void endChange() {}
};

TEST(TargetHandleThreads, AnObjectTargetIsSwitchedWhileAWorkerReadsIt)
{
    AlwaysOpenDataSet dataSet;
    DataSetObjectTarget<AlwaysOpenDataSet> target(&dataSet, KitString("box"));
    std::atomic<bool> done{false};
    int32_t seenOff = 0;
    std::thread worker([&] {
        while (!done.load())
            seenOff += target.getEnabled() == 0 ? 1 : 0;
    });
    for (int i = 0; i < 2000; ++i)
        EXPECT_TRUE(target.setEnabled(i % 2));
    target.setEnabledFlag(1);
    done.store(true);
    worker.join();
    EXPECT_EQ(target.getEnabled(), 1);
}

TEST_F(SensorRecordingTest, SamplesQueuedBeforeTheWriterRunsAreAllWritten)
{
    // Twenty samples with the writer stopped fill the ring of 20: it grows to 40.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(recording.addSample(static_cast<float>(i), 0.5f, -1.25f, 1000 + i));
    EXPECT_EQ(recording.queue().ringSize(), 40u);
    ASSERT_TRUE(recording.setActive(true, true));
    ASSERT_TRUE(recording.setActive(true, true));  // one recording
    EXPECT_TRUE(recording.isActive());
    // More while it runs, from another thread.
    std::thread producer([&] {
        for (int i = 20; i < 45; ++i)
            recording.addSample(static_cast<float>(i), 0.5f, -1.25f, 1000 + i);
    });
    producer.join();
    recording.stopAndWait();
    EXPECT_FALSE(recording.isActive());
    EXPECT_STREQ(recording.workingFolder().path().c_str(), (base + "/").c_str());

    TiXmlDocument document(File().c_str());
    ASSERT_TRUE(document.LoadFile()) << "the values are quoted";
    const TiXmlElement* dataset = document.RootElement()->FirstChildElement("Dataset");
    ASSERT_NE(dataset, nullptr);
    int count = 0;
    for (const TiXmlElement* data = dataset->FirstChildElement("Data"); data != nullptr;
         data = data->NextSiblingElement("Data"), ++count)
    {
        EXPECT_EQ(std::stod(data->Attribute("x")), count);
        EXPECT_STREQ(data->Attribute("y"), "0.500000");
        EXPECT_STREQ(data->Attribute("z"), "-1.250000");
        EXPECT_EQ(std::stoll(data->Attribute("timestamp")), 1000 + count);
    }
    EXPECT_EQ(count, 45);
    // Finished: the queue is back to a ring of 20.
    EXPECT_EQ(recording.queue().ringSize(), 20u);
}

TEST_F(SensorRecordingTest, FoldersAndFilesOfARecording)
{
    // Stopping when not active does nothing; a run without samples leaves no file.
    EXPECT_TRUE(recording.setActive(false, false));
    ASSERT_TRUE(recording.setActive(true, true));
    recording.stopAndWait();
    EXPECT_TRUE(orvex::test::ReadTestFile(File()).empty());

    // With the suffix: "_" and the low 32 bits of the epoch milliseconds.
    const uint32_t before = static_cast<uint32_t>(GetEpochMilliseconds());
    ASSERT_TRUE(recording.setActive(true, false));
    const uint32_t after = static_cast<uint32_t>(GetEpochMilliseconds());
    recording.addSample(1, 2, 3, 4);
    recording.stopAndWait();
    const std::string folder = recording.workingFolder().path().c_str();
    ASSERT_EQ(folder.compare(0, base.size() + 1, base + "_"), 0) << folder;
    ASSERT_EQ(folder.back(), '/');
    const uint32_t suffix = static_cast<uint32_t>(std::stoul(folder.substr(base.size() + 1)));
    EXPECT_TRUE(suffix >= before && suffix <= after) << suffix;
    EXPECT_NE(orvex::test::ReadTestFile(folder + "gyroscope.xml").find("<Data x='1.000000'"), std::string::npos);

    // Without a file name the folder itself cannot be opened as a file: the
    // samples are consumed without output.
    recording.setFileName(KitString());
    ASSERT_TRUE(recording.setActive(true, true));
    recording.addSample(5, 6, 7, 8);
    recording.stopAndWait();
    EXPECT_TRUE(recording.queue().empty());
}
}
}
