// Multi-graphs fan a step out to sub-graphs on worker threads. Every wait is
// on the multi-graph's own barriers (a step returns when all have run).
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Tracking/Graph/MultiGraph.h"
#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::BuildChain;
using orvex::test::Chain;
using orvex::test::CountingNode;
using orvex::test::NodeOf;

class MultiGraphs : public orvex::test::KitGraphTest
{
protected:
    // A counting node as the first node of a new sub-graph; answers its index.
    int32_t Add(MultiGraph& multi)
    {
        SmartPtr<INode> node(graph->createNode("Counting", nullptr));
        const size_t slot = nodes.size();
        NodeOf<CountingNode>(node.get())->onProcess = [this, slot](CountingNode&) {
            std::lock_guard<std::mutex> guard(lock);
            threads[slot] = std::this_thread::get_id();
        };
        nodes.push_back(node);
        threads.emplace_back();
        return multi.multiGraphInterface()->addSubGraph(node.get(), nullptr);
    }
    int Passes(size_t i) { return NodeOf<CountingNode>(nodes[i].get())->passCount(); }
    std::thread::id ThreadOf(size_t i)
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads[i];
    }

    std::vector<SmartPtr<INode>> nodes;
    std::mutex lock;
    std::vector<std::thread::id> threads;
};

TEST_F(MultiGraphs, SubGraphsRunOnTheCallerAndOneWorkerEach)
{
    Chain chain = BuildChain(*graph, {"MultiGraph"});
    MultiGraph* multi = NodeOf<MultiGraph>(chain.nodes[0].get());
    ASSERT_NE(multi, nullptr);
    EXPECT_FALSE(chain.nodes[0]->setThreaded(true));

    // None: nothing runs, no worker.
    chain.step();
    EXPECT_EQ(multi->workerCount(), 0u);

    // One: on this thread, still no worker.
    EXPECT_EQ(Add(*multi), 0);
    chain.step();
    EXPECT_EQ(Passes(0), 1);
    EXPECT_EQ(ThreadOf(0), std::this_thread::get_id());
    EXPECT_EQ(multi->workerCount(), 0u);

    // Three: the last here, the others on two workers of their own.
    EXPECT_EQ(Add(*multi), 1);
    EXPECT_EQ(Add(*multi), 2);
    chain.step();
    EXPECT_EQ(multi->workerCount(), 2u);
    std::set<std::thread::id> seen;
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Passes(i), i == 0 ? 2 : 1) << i;
        seen.insert(ThreadOf(i));
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(ThreadOf(2), std::this_thread::get_id());

    // Five makes exactly two more; back to three leaves them parked.
    EXPECT_EQ(Add(*multi), 3);
    EXPECT_EQ(Add(*multi), 4);
    chain.step();
    EXPECT_EQ(multi->workerCount(), 4u);
    EXPECT_EQ(Passes(4), 1);
    EXPECT_EQ(ThreadOf(4), std::this_thread::get_id());
    EXPECT_NE(ThreadOf(3), std::this_thread::get_id());
    EXPECT_TRUE(multi->removeSubGraph(4));
    EXPECT_TRUE(multi->removeSubGraph(3));
    chain.step();
    EXPECT_EQ(multi->workerCount(), 4u);
    EXPECT_EQ(Passes(0), 4);
    EXPECT_EQ(Passes(3), 1);
    EXPECT_EQ(Passes(4), 1);
}

TEST_F(MultiGraphs, AddingAndRemovingCheckTheirArguments)
{
    Chain chain = BuildChain(*graph, {"MultiGraph"});
    MultiGraph* multi = NodeOf<MultiGraph>(chain.nodes[0].get());
    IMultiGraph* face = multi->multiGraphInterface();
    // A first node without an input port, or none.
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    EXPECT_EQ(face->addSubGraph(source.get(), nullptr), -1);
    EXPECT_EQ(face->addSubGraph(nullptr, nullptr), -1);
    EXPECT_EQ(face->subGraphCount(), 0);
    // A multi-graph outside a graph adds nothing.
    SmartPtr<MultiGraph> loose(new MultiGraph());
    SmartPtr<INode> counting(graph->createNode("Counting", nullptr));
    EXPECT_EQ(loose->addSubGraph(counting.get(), nullptr), -1);

    const uint64_t sources = graph->sourceCount();
    EXPECT_EQ(Add(*multi), 0);
    EXPECT_EQ(Add(*multi), 1);
    EXPECT_EQ(graph->sourceCount(), sources + 2);
    for (int32_t index : {-1, 2})
        EXPECT_FALSE(face->removeSubGraph(index)) << index;
    EXPECT_TRUE(face->removeSubGraph(0));
    EXPECT_EQ(face->subGraphCount(), 1);
    // The graph keeps the removed sub-graph's source.
    EXPECT_EQ(graph->sourceCount(), sources + 2);
}

TEST_F(MultiGraphs, DestroyingEndsParkedWorkers)
{
    SmartPtr<INode> node(graph->createNode("MultiGraph", nullptr));
    Chain chain = BuildChain(*graph, {});
    ASSERT_TRUE(ConnectNodes(chain.source.get(), node.get()));
    MultiGraph* multi = NodeOf<MultiGraph>(node.get());
    for (int i = 0; i < 4; ++i)
        Add(*multi);
    chain.step();
    ASSERT_EQ(multi->workerCount(), 3u);
    // Every worker is parked on its go signal now; the last reference ends them.
    ASSERT_TRUE(DisconnectNodes(chain.source.get(), node.get(), -1));
    node.reset();
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Passes(i), 1);
}
}
}
