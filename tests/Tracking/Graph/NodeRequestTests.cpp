// Node requests: matching and splicing, shared and new nodes through
// handles, tracking and activity clients, and the chain mended when a
// handle goes.
#include <gtest/gtest.h>

#include <atomic>

#include "Tracking/Graph/NodeRequest.h"
#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::BuildChain;
using orvex::test::Chain;
using orvex::test::CountingNode;
using orvex::test::FakeTrackerNode;
using orvex::test::MakeTestGraph;
using orvex::test::NodeOf;

// The instance names along output port 0 from the source.
KitString ChainNames(INode* start)
{
    // Only output port 0 is followed, and the walk ends at a missing or unconnected port. It has
    // no check for cycles, so it must be used on chains that end.
    KitString names;
    for (INode* node = start; node != nullptr;)
    {
        if (!names.empty())
            names.append(" > ", 3);
        names.append(node->getInstanceName());
        InputPort* next = node->getOutput(0) != nullptr ? node->getOutput(0)->getTarget() : nullptr;
        node = next != nullptr ? next->getNodeInterface() : nullptr;
    }
    return names;
}

class NodeRequestTest : public orvex::test::KitGraphTest
{
protected:
    // The manager takes the graph pointer during construction, before gtest calls SetUp, so the
    // base class must already have made the graph in its constructor.
    NodeRequestTest() : manager(graph.get()) {}

    // The root is read from chain at once, so the chain has to be built before this is called. An
    // empty list of predecessors places the node right behind the source.
    void want(NodeSpec& wanted, const char* type, std::initializer_list<const char*> predecessors)
    {
        wanted.setNodeType(type);
        wanted.setRoot(chain.source.get());
        KitVector<const char*> names;
        for (const char* name : predecessors)
            names.pushBack(name);
        wanted.setPredecessors(names);
    }

    NodeHandleManager manager;
    Chain chain;
};

TEST_F(NodeRequestTest, SplicesBeforeTheReporterAndShares)
{
    chain = BuildChain(*graph, {});
    NodeSpec wanted;
    want(wanted, "Counting", {});
    // The insertion point is the source itself, so the new node goes between it and the reporter
    // it led to.
    NodeHandleResult first = manager.getOrCreate(wanted, 0);
    ASSERT_TRUE(first.handle);
    EXPECT_EQ(first.client, 0u);
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Counting > Reporter");
    // Made configured and paused.
    INode* node = first.handle->node();
    EXPECT_EQ(NodeOf<CountingNode>(node)->configured, 1);
    // A new node stays paused until a client activates its handle. Until then steps pass through
    // it without processing.
    EXPECT_EQ(node->getPaused(), kNodePaused);

    // The request matches the node made above, so the handle is shared and the chain does not
    // change. Only the client number is new: numbers count requests, not handles.
    NodeHandleResult second = manager.getOrCreate(wanted, 0);
    EXPECT_EQ(second.handle.get(), first.handle.get());
    EXPECT_EQ(second.client, 1u);

    // Flag bit 0: a second node, right after the insertion point.
    NodeHandleResult third = manager.getOrCreate(wanted, NodeHandleManager::kFlagAlwaysNew);
    ASSERT_TRUE(third.handle);
    EXPECT_NE(third.handle.get(), first.handle.get());
    EXPECT_EQ(third.client, 2u);
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Counting > Counting > Reporter");
    // Both nodes are named Counting, so the name string cannot tell them apart. Comparing the node
    // shows that the new one is directly behind the source.
    EXPECT_EQ(chain.source->getOutput(0)->getTarget()->getNodeInterface(), third.handle->node());
    EXPECT_EQ(manager.handleCount(), 2u);
}

TEST_F(NodeRequestTest, MatchingNeedsNameGroupAndPlace)
{
    chain = BuildChain(*graph, {"Counting", "Publishing"});
    NodeSpec wanted;
    // Reads as a node named Publishing that is reached from the source by way of Counting.
    want(wanted, "Publishing", {"Counting"});
    INode* publishing = chain.nodes[1].get();
    EXPECT_TRUE(wanted.match(publishing, *graph));
    // Without a group the request accepted the node. Once a group is set it has to be equal, and
    // the nodes of this chain are in "default".
    wanted.setGroup(KitString("other"));
    EXPECT_FALSE(wanted.match(publishing, *graph));
    wanted.setGroup(KitString("default"));
    EXPECT_TRUE(wanted.match(publishing, *graph));

    // The predecessor must be on the way there.
    NodeSpec misplaced;
    // Publishing comes after Counting in this chain, so it is not on the way from the source to
    // Counting.
    want(misplaced, "Counting", {"Publishing"});
    EXPECT_FALSE(misplaced.match(chain.nodes[0].get(), *graph));

    // A renamed node no longer matches its class.
    publishing->setInstanceName("mine");
    EXPECT_FALSE(wanted.match(publishing, *graph));
    EXPECT_FALSE(wanted.match(nullptr, *graph));
}

TEST_F(NodeRequestTest, CreateBehindPredecessors)
{
    chain = BuildChain(*graph, {"Counting", "Publishing"});
    NodeSpec wanted;
    // The new node goes directly behind the last predecessor, Publishing, and leads on to what
    // Publishing led to before, the reporter.
    want(wanted, "FakeTracker", {"Counting", "Publishing"});
    SmartPtr<INode> made = wanted.create(*graph);
    ASSERT_TRUE(made);
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Counting > Publishing > FakeTracker > Reporter");

    // The last predecessor exists, but not behind the others: nothing changes.
    NodeSpec misplaced;
    // Counting is found by name, but no path from the source passes Publishing first and Counting
    // after it, so there is no valid place to insert.
    want(misplaced, "Counting", {"Publishing", "Counting"});
    EXPECT_FALSE(misplaced.create(*graph));
    NodeSpec unknown;
    want(unknown, "NoSuchClass", {});
    EXPECT_FALSE(unknown.create(*graph));
    NodeSpec rootless;
    rootless.setNodeType("Counting");
    EXPECT_FALSE(rootless.create(*graph));
    // The three failed requests left the chain as it was: create either splices completely or not
    // at all.
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Counting > Publishing > FakeTracker > Reporter");

    // Without a graph a manager hands out nothing.
    NodeHandleManager empty(nullptr);
    // The same request that worked above, so the missing graph is the only reason for the failure.
    NodeHandleResult none = empty.getOrCreate(wanted, 0);
    EXPECT_FALSE(none.handle);
    EXPECT_EQ(none.client, NodeHandleManager::kNoClient);
    // With a graph, a class that cannot be created gives the same empty result. A client number is
    // only meaningful together with a handle.
    NodeHandleResult failed = manager.getOrCreate(unknown, 0);
    EXPECT_FALSE(failed.handle);
    EXPECT_EQ(failed.client, NodeHandleManager::kNoClient);
}

TEST_F(NodeRequestTest, TrackingAndActivityClients)
{
    chain = BuildChain(*graph, {});
    NodeSpec wanted;
    want(wanted, "FakeTracker", {});
    NodeHandleResult result = manager.getOrCreate(wanted, 0);
    ASSERT_TRUE(result.handle);
    // A plain reference: result keeps the handle, and with it the tracker, alive for the whole
    // test.
    NodeHandle& handle = *result.handle;
    FakeTrackerNode* tracker = NodeOf<FakeTrackerNode>(handle.node());

    // The tracker starts with its first client and stops with its last.
    EXPECT_TRUE(handle.stopTracking(9));  // never started: nothing called
    EXPECT_EQ(tracker->stops, 0);
    // When the tracker refuses to start, the client is not recorded, so the next startTracking
    // calls the tracker again.
    tracker->startAnswer = false;
    EXPECT_FALSE(handle.startTracking(1));
    EXPECT_EQ(handle.trackingClientCount(), 0u);
    tracker->startAnswer = true;
    EXPECT_TRUE(handle.startTracking(1));
    EXPECT_TRUE(handle.startTracking(2));
    EXPECT_TRUE(handle.startTracking(2));
    // Two calls to the tracker: the refused one and the one for client 1. Client 2 joins a tracker
    // that is already running, and its second start changes nothing, so two clients are counted.
    EXPECT_EQ(tracker->starts, 2);
    EXPECT_EQ(handle.trackingClientCount(), 2u);
    EXPECT_TRUE(handle.stopTracking(1));
    EXPECT_EQ(tracker->stops, 0);
    // A refused stop keeps the last client on record, so the stop can be tried again. The refused
    // call and the successful one make the two stops checked below.
    tracker->stopAnswer = false;
    EXPECT_FALSE(handle.stopTracking(2));  // kept
    EXPECT_EQ(handle.trackingClientCount(), 1u);
    tracker->stopAnswer = true;
    EXPECT_TRUE(handle.stopTracking(2));
    EXPECT_EQ(tracker->stops, 2);

    // The node processes while a client is active.
    EXPECT_TRUE(handle.activate(1));
    EXPECT_EQ(tracker->activations, 1);
    EXPECT_EQ(tracker->lastActivateArgument, nullptr);
    EXPECT_EQ(handle.node()->getPaused(), kNodeRunning);
    EXPECT_TRUE(handle.activate(2));
    // Only the change from no active client to one activates the tracker. Client 2 is just added
    // to the set.
    EXPECT_EQ(tracker->activations, 1);
    chain.step();
    EXPECT_EQ(tracker->passCount(), 1);
    EXPECT_TRUE(handle.deactivate(1));
    EXPECT_EQ(handle.node()->getPaused(), kNodeRunning);
    // Client 7 was never active. Taking it out answers true and leaves client 2 active, so the
    // node goes on running.
    EXPECT_TRUE(handle.deactivate(7));
    EXPECT_TRUE(handle.deactivate(2));
    EXPECT_EQ(handle.node()->getPaused(), kNodePaused);
    EXPECT_EQ(handle.activeClientCount(), 0u);
    // The paused node is still in the chain but no longer processes, so its count stays at 1.
    chain.step();
    EXPECT_EQ(tracker->passCount(), 1);
}

TEST_F(NodeRequestTest, ReleasingAHandleMendsTheChain)
{
    chain = BuildChain(*graph, {"Publishing"});
    NodeSpec middle;
    want(middle, "Counting", {"Publishing"});
    NodeHandleResult a = manager.getOrCreate(middle, 0);
    ASSERT_TRUE(a.handle);
    NodeSpec last;
    want(last, "FakeTracker", {"Publishing", "Counting"});
    NodeHandleResult b = manager.getOrCreate(last, 0);
    ASSERT_TRUE(b.handle);
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Publishing > Counting > FakeTracker > Reporter");

    // The middle one: its neighbours are joined.
    SmartPtr<INode> watched(a.handle->node());
    a.handle.reset();
    // The manager does not keep its handles alive: releasing the last outside reference removes
    // the handle from its count.
    EXPECT_EQ(manager.handleCount(), 1u);
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Publishing > FakeTracker > Reporter");
    EXPECT_EQ(watched->getRefCount(), 1);  // only ours is left
    watched.reset();

    // The last one before the reporter.
    b.handle.reset();
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Publishing > Reporter");
    EXPECT_EQ(manager.handleCount(), 0u);
}

TEST(NodeHandle, OutlivingItsManagerStillMendsTheChain)
{
    SmartPtr<NodeGraph> graph(MakeTestGraph());
    Chain chain = BuildChain(*graph, {});
    // Declared outside the block so that it is still held when the manager is destroyed.
    SmartPtr<NodeHandle> handle;
    {
        NodeHandleManager manager(graph.get());
        NodeSpec wanted;
        wanted.setNodeType("Counting");
        wanted.setRoot(chain.source.get());
        handle = manager.getOrCreate(wanted, 0).handle;
        ASSERT_TRUE(handle);
    }
    // Destroying the manager leaves the chain alone. The node is taken out only when its handle is
    // released, and that must work without the manager.
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Counting > Reporter");
    handle.reset();
    EXPECT_EQ(ChainNames(chain.source.get()), "SourceNode > Reporter");
    graph->tearDown();
}

TEST(PathMatches, NamesInOrderAlongSomePath)
{
    SmartPtr<NodeGraph> graph(MakeTestGraph());
    Chain chain = BuildChain(*graph, {"Counting", "Publishing", "FakeTracker"});
    INode* target = chain.nodes[2].get();
    // Names may skip nodes: Publishing lies between these two. The target itself counts as well,
    // since FakeTracker is its own name.
    const char* inOrder[] = {"Counting", "FakeTracker"};
    const char* reversed[] = {"Publishing", "Counting"};
    EXPECT_TRUE(PathMatches(target, chain.source.get(), inOrder, 2));
    // With a count of 0 no name is looked at, and it is enough that the target can be reached from
    // the start.
    EXPECT_TRUE(PathMatches(target, chain.source.get(), inOrder, 0));
    EXPECT_FALSE(PathMatches(target, chain.source.get(), reversed, 2));
    // The start itself does not count.
    const char* source[] = {"SourceNode"};
    EXPECT_FALSE(PathMatches(target, chain.source.get(), source, 1));
    EXPECT_FALSE(PathMatches(nullptr, chain.source.get(), inOrder, 0));
    // A cycle ends the search.
    ConnectNodes(chain.reporter.get(), chain.nodes[0].get());
    const char* absent[] = {"Absent"};
    EXPECT_FALSE(PathMatches(target, chain.source.get(), absent, 1));
    graph->tearDown();
}

TEST(PathMatches, DiamondsAreSearchedOnce)
{
    // 48 diamonds in a row: fork i -> a i, b i -> fork i + 1, 2^48 paths from
    // the first fork to the last. A search that follows every path never ends.
    constexpr int kDiamonds = 48;
    KitVector<SmartPtr<INode>> forks, sides;
    // The vector holds the reference and the caller gets a bare pointer. The nodes belong to no
    // graph, because PathMatches follows only the ports.
    auto make = [](KitVector<SmartPtr<INode>>& into, const char* prefix, int i, int32_t outputs) {
        KitString name;
        name.format("%s%d", prefix, i);
        SmartPtr<INode> node((new CountingNode("Counting", nullptr, 1, outputs))->getINode());
        node->setInstanceName(name.c_str());
        into.pushBack(node);
        return node.get();
    };
    INode* fork = make(forks, "fork", 0, 2);
    for (int i = 0; i < kDiamonds; ++i)
    {
        INode* a = make(sides, "a", i, 1);
        INode* b = make(sides, "b", i, 1);
        INode* join = make(forks, "fork", i + 1, 2);
        // A fork uses both outputs and each side has one. The join is at the same time the fork of
        // the next diamond.
        fork->getOutput(0)->setTarget(a->getInput(0));
        fork->getOutput(1)->setTarget(b->getInput(0));
        ConnectNodes(a, join);
        ConnectNodes(b, join);
        fork = join;
    }
    // Around the last diamond and back: a cycle with a branch in it.
    ConnectNodes(sides.back().get(), forks[kDiamonds - 1].get());
    INode* first = forks[0].get();
    INode* last = forks.back().get();
    // This path passes fork47 twice: fork47, b47, fork47, a47, fork48. Three names are matched on
    // the first visit and four on the second. Remembering visited nodes alone would drop the
    // second visit, so the number of matched names has to be part of what is remembered.
    const char* inOrder[] = {"a3", "b7", "fork20", "b47"};
    const char* reversed[] = {"b7", "a3"};
    const char* absent[] = {"Absent"};
    // a5 and b5 are the two sides of one diamond. A path takes one or the other and cannot come
    // back for the second.
    const char* sameDiamond[] = {"a5", "b5"};
    EXPECT_TRUE(PathMatches(last, first, inOrder, 4));
    EXPECT_FALSE(PathMatches(last, first, reversed, 2));
    EXPECT_FALSE(PathMatches(last, first, absent, 1));
    EXPECT_FALSE(PathMatches(last, first, sameDiamond, 2));
    // No graph is torn down here to break the loop between fork47 and b47, whose ports keep each
    // other alive. Clearing every fork's outputs cuts it, and the vectors then release the nodes.
    for (const SmartPtr<INode>& node : forks)
    {
        for (int32_t port = 0; port < node->getOutputCount(); ++port)
            node->getOutput(port)->setTarget(nullptr);
    }
}
}
}
