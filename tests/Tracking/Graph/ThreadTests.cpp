// Nodes on worker threads, drains stopped from another thread and shared
// objects made from two threads. Every wait is on node state, never a sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::BuildChain;
using orvex::test::Chain;
using orvex::test::CountingNode;
using orvex::test::MakeTestGraph;
using orvex::test::NodeOf;

class GraphThreads : public ::testing::Test
{
protected:
    GraphThreads() : graph(MakeTestGraph()) {}
    ~GraphThreads() override { graph->tearDown(); }
    SmartPtr<NodeGraph> graph;
};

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
}
}
