// Nodes run on the draining thread, source nodes and the reporter, graphs
// with their factories, lookups, garbage collection, connections, shared
// objects, the image pool and tear-down.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include "Tracking/Base/KitMemory.h"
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
using orvex::test::RecordingListener;

class GraphTest : public orvex::test::KitGraphTest
{
protected:
    // The index counts only the classes listed in the BuildChain call; the source and the reporter
    // are held apart from chain.nodes. The pointer is borrowed, so the chain has to stay alive
    // while it is used.
    CountingNode* counting(const Chain& chain, uint64_t i) { return NodeOf<CountingNode>(chain.nodes[i].get()); }
};

TEST_F(GraphTest, ModesDecideProcessingAndPassingOn)
{
    // Two nodes in a row, because the second one's count is what tells whether the first passed a
    // step on.
    Chain chain = BuildChain(*graph, {"Counting", "Counting"});
    chain.step();
    EXPECT_EQ(counting(chain, 0)->passCount(), 1);
    EXPECT_EQ(counting(chain, 1)->passCount(), 1);

    chain.nodes[0]->setPaused(kNodePaused);  // passes on without processing
    chain.step();
    EXPECT_EQ(counting(chain, 0)->passCount(), 1);
    EXPECT_EQ(counting(chain, 1)->passCount(), 2);

    chain.nodes[0]->setPaused(kNodeBlocked);  // the chain stops here
    chain.step();
    // 7 is set while the node is already blocked. The second node's count stays at 2 whether 7 is
    // refused and the block remains, or 7 is taken as a mode that passes nothing on.
    chain.nodes[0]->setPaused(7);
    chain.step();
    EXPECT_EQ(counting(chain, 1)->passCount(), 2);
    // A step that ends at a blocked node must not leave work behind on the source's link, or it
    // would pile up with every step.
    EXPECT_EQ(chain.sourceInterface()->getSourceLink()->pendingCount(), 0u);
}

TEST_F(GraphTest, ANodeReachedTwiceRunsTwice)
{
    // source -> split (two outputs) -> both into join's one input.
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    // The last two arguments are the numbers of input and output ports. The null is the place of
    // the deletion counter that the lifetime tests pass.
    SmartPtr<CountingNode> split(new CountingNode("Split", nullptr, 1, 2));
    SmartPtr<CountingNode> join(new CountingNode("Join"));
    // Nodes made with new did not come from the graph's createNode, so they are attached to it by
    // hand.
    split->attachToGraph(graph.get(), nullptr);
    join->attachToGraph(graph.get(), nullptr);
    ConnectNodes(source.get(), split->getINode());
    split->outputPort(0)->setTarget(join->inputPort(0));
    split->outputPort(1)->setTarget(join->inputPort(0));
    ISourceNode* face = source->node()->findInterface<ISourceNode>();
    // The source has to be added before process(): a source without a link does nothing when it is
    // processed.
    ASSERT_TRUE(graph->addSource(face));
    face->process();
    // One pass for each way in: split's output 0 triggers join once and its output 1 once more.
    // Triggers for the same node are not merged.
    EXPECT_EQ(join->passCount(), 2);
    // findNodesWithInterface lists it once per path.
    KitVector<SmartPtr<INode>> found;
    graph->findNodesOfClass("Join", found);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(GraphTest, RunStepIsNotReentrant)
{
    Chain chain = BuildChain(*graph, {"Counting"});
    CountingNode* node = counting(chain, 0);
    SmartPtr<SourceLink> link = chain.sourceInterface()->getSourceLink();
    int nested = 0;
    // The callback runs in the middle of the node's own step. If the nested runStep processed as
    // well, it would come back into this callback and the nested count would go beyond 1.
    node->onProcess = [&](CountingNode& self) {
        ++nested;
        self.runStep(link.get());  // a nested step does nothing
    };
    chain.step();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(node->passCount(), 1);
}

TEST_F(GraphTest, TimingHistoryKeepsTheLastThirty)
{
    Chain chain = BuildChain(*graph, {"Counting"}, false);
    float last = -1, max = -1;
    // Before the first step there is no timing to report, so the call answers false. Both values
    // start at -1, so that the later check for 0 or more proves that they were written.
    EXPECT_FALSE(chain.nodes[0]->getTimings(&last, &max));
    // One step more than the history holds: 31 go in and the count stays at 30, so the oldest
    // timing has made room.
    for (int i = 0; i < 31; ++i)
        chain.step();
    EXPECT_EQ(counting(chain, 0)->timingCount(), 30u);
    EXPECT_TRUE(chain.nodes[0]->getTimings(&last, &max));
    // The maximum covers the latest timing too, so it can equal it but not fall below it.
    EXPECT_GE(max, last);
    EXPECT_GE(last, 0.0f);
}

TEST_F(GraphTest, NodeFaceAndPorts)
{
    // The second argument is the group. The instance name starts out as the class name until it is
    // set.
    SmartPtr<INode> node(graph->createNode("Counting", "trackers"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getClassName(), "Counting");
    EXPECT_EQ(node->getInstanceName(), "Counting");
    EXPECT_EQ(node->getGroupName(), "trackers");
    node->setInstanceName("renamed");
    EXPECT_EQ(node->getInstanceName(), "renamed");
    EXPECT_EQ(node->node()->getGraph(), graph.get());
    // This node has one input and one output, so 0 is the only valid index. An index past the end
    // or below zero answers null.
    EXPECT_EQ(node->getInput(1), nullptr);
    EXPECT_EQ(node->getOutput(1), nullptr);
    EXPECT_EQ(node->getOutput(-1), nullptr);
    EXPECT_EQ(node->getInput(0)->getNodeInterface(), node.get());
    EXPECT_EQ(node->getStatus(), 0);
    EXPECT_TRUE(node->configure(nullptr));
    EXPECT_FALSE(node->stop());  // not threaded
    EXPECT_EQ(node->waitUntilIdle(), 0);

    // Sources and reporters refuse threads through their face.
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    SmartPtr<INode> reporter(graph->createNode("Reporter", nullptr));
    EXPECT_FALSE(source->setThreaded(true));
    EXPECT_FALSE(reporter->setThreaded(true));
    EXPECT_FALSE(source->node()->isWorkerRunning());
    EXPECT_FALSE(reporter->node()->isWorkerRunning());
    // An unknown class and a null name both answer null, so callers have to check what createNode
    // gives them.
    EXPECT_EQ(graph->createNode("NoSuchClass", nullptr), nullptr);
    EXPECT_EQ(graph->createNode(nullptr, nullptr), nullptr);
}

// A factory whose deletion is counted.
std::atomic<int> g_FactoriesDeleted{0};
// The count lives outside the class because it is read after the factory is gone. It tells who
// owns a factory handed to registerFactory, and for how long.
class NoteDeletion : public TypedNodeFactory<CountingNode>
{
public:
    using TypedNodeFactory::TypedNodeFactory;
    ~NoteDeletion() override { ++g_FactoriesDeleted; }
};

TEST_F(GraphTest, FactoriesAreUniqueByClassName)
{
    // The counter is global and outlasts a single run of the test, so it starts from zero here.
    g_FactoriesDeleted = 0;
    // The graph takes ownership even when it refuses: the name is already registered, so the new
    // factory is deleted within the call. A caller must not touch or delete it afterwards.
    EXPECT_FALSE(graph->registerFactory(new NoteDeletion("Reporter")));
    EXPECT_EQ(g_FactoriesDeleted.load(), 1);
    SmartPtr<INode> reporter(graph->createNode("Reporter", nullptr));
    // A CountingNode factory was offered under this name. Getting a real Reporter shows that the
    // first registration stays in force.
    EXPECT_TRUE(reporter->node()->matchesType(Reporter::typeId()));
    // The answer is the number of factories newly added. All the names are taken in this graph, so
    // it is 0.
    EXPECT_EQ(RegisterNodeFactories(*graph), 0);
    EXPECT_FALSE(graph->registerFactory(nullptr));

    SmartPtr<NodeGraph> fresh(new NodeGraph());
    // The graph layer's classes ("MultiGraph" among them); no later area installed one here.
    EXPECT_EQ(RegisterNodeFactories(*fresh), 14);
    EXPECT_FALSE(SetNodeFactoryMaker("Unplaced", nullptr));
    ASSERT_TRUE(fresh->registerFactory(new NoteDeletion("Mine")));
    // Tear-down deletes the factories that the graph accepted, which brings the count from 1 to 2.
    // After it not even the built-in classes can be created.
    fresh->tearDown();
    EXPECT_EQ(g_FactoriesDeleted.load(), 2);
    EXPECT_EQ(fresh->createNode("Reporter", nullptr), nullptr);
}

TEST_F(GraphTest, SourcesAndTheirLinks)
{
    Chain chain = BuildChain(*graph, {"Counting"});
    ISourceNode* face = chain.sourceInterface();
    // This local reference keeps the link object alive after the source is removed, so that
    // isOpen() can still be asked below.
    SmartPtr<SourceLink> link = face->getSourceLink();
    ASSERT_TRUE(link);
    // BuildChain has already added this source. Adding it again is refused, and the count stays at
    // 1.
    EXPECT_FALSE(graph->addSource(face));
    EXPECT_FALSE(graph->addSource(nullptr));
    EXPECT_EQ(graph->sourceCount(), 1u);

    // The same link again keeps one reference; a step with it runs the chain.
    const int32_t count = link->getRefCount();
    face->setSourceLink(link.get());
    EXPECT_EQ(link->getRefCount(), count);

    // Removal does two things: it closes the link and takes it away from the source. A second
    // removal finds nothing and answers false.
    EXPECT_TRUE(graph->removeSource(face));
    EXPECT_FALSE(graph->removeSource(face));
    EXPECT_FALSE(link->isOpen());
    EXPECT_FALSE(face->getSourceLink());
    face->clearSourceLink();
    face->process();  // without a link: nothing
    EXPECT_EQ(counting(chain, 0)->passCount(), 0);
    EXPECT_FALSE(BaseNode::drainTrigger(face));

    // A source without successors steps and drains nothing.
    SmartPtr<INode> lone(graph->createNode("SourceNode", nullptr));
    ISourceNode* loneFace = lone->node()->findInterface<ISourceNode>();
    ASSERT_TRUE(graph->addSource(loneFace));
    loneFace->process();
    // The answer tells whether there was a link to drain, not whether any node ran: it is true
    // here with no successor and false above without a link.
    EXPECT_TRUE(BaseNode::drainTrigger(loneFace));
    EXPECT_EQ(graph->store().publishedCount(), 0u);
}

TEST_F(GraphTest, LookupsWalkFromEverySource)
{
    // The false leaves out the reporter, so the totals below count only sources and Counting
    // nodes.
    Chain first = BuildChain(*graph, {"Counting"}, false);
    Chain second = BuildChain(*graph, {}, false);
    // The second source also leads into the first chain's node.
    ConnectNodes(second.source.get(), first.nodes[0].get());
    KitVector<SmartPtr<INode>> found;
    // INode matches every node. The walk from the first source gives two entries and the walk from
    // the second gives two more, because nodes seen from an earlier source are listed again.
    graph->findNodesWithInterface(INode::typeId(), found);
    EXPECT_EQ(found.size(), 4u);  // two sources, the shared node twice
    found.clear();
    graph->findNodesOfClass("Counting", found);
    EXPECT_EQ(found.size(), 2u);
    found.clear();
    graph->findNodesWithInterface(ISourceNode::typeId(), found);
    ASSERT_EQ(found.size(), 2u);
    // Results follow the order in which the sources were added.
    EXPECT_EQ(found[0].get(), first.source.get());

    // A cycle is not followed round.
    ConnectNodes(first.nodes[0].get(), first.nodes[0].get());
    // The node now leads to itself. It is still listed once for each source that reaches it, so
    // the total remains 2.
    found.clear();
    graph->findNodesOfClass("Counting", found);
    EXPECT_EQ(found.size(), 2u);
    // An output port keeps its target's node alive, so a node that targets itself would hold its
    // own last reference. Cutting the port lets it be deleted.
    first.nodes[0]->getOutput(0)->setTarget(nullptr);
}

TEST_F(GraphTest, ConnectionHelpers)
{
    SmartPtr<INode> a(graph->createNode("Counting", nullptr));
    SmartPtr<INode> b(graph->createNode("Counting", nullptr));
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    EXPECT_FALSE(ConnectNodes(nullptr, b.get()));
    EXPECT_FALSE(ConnectNodes(a.get(), source.get()));  // no input port 0
    EXPECT_TRUE(ConnectNodes(a.get(), b.get()));
    // Taken after the first connection, so it already includes the reference held by a's output
    // port.
    const int32_t held = b->getRefCount();
    EXPECT_TRUE(ConnectNodes(a.get(), b.get()));
    EXPECT_EQ(b->getRefCount(), held);  // same target: no count change
    KitVector<SmartPtr<BaseNode>> successors;
    CollectSuccessors(a->node(), successors);
    ASSERT_EQ(successors.size(), 1u);
    EXPECT_EQ(successors[0].get(), b->node());
    successors.clear();

    // Port -1 stands for whichever output leads to the target, while 0 or higher names one port.
    // The call answers false when no such connection exists, as for port 1, which this node does
    // not have.
    EXPECT_FALSE(DisconnectNodes(a.get(), source.get(), -1));  // leads elsewhere
    EXPECT_FALSE(DisconnectNodes(a.get(), b.get(), 1));
    EXPECT_TRUE(DisconnectNodes(a.get(), b.get(), 0));
    EXPECT_FALSE(DisconnectNodes(a.get(), b.get(), -1));
    EXPECT_EQ(a->getOutput(0)->getTarget(), nullptr);
}

TEST_F(GraphTest, ReporterListenersAndPurging)
{
    Chain chain = BuildChain(*graph, {"Publishing"});
    IReporter* reporter = chain.reporter->node()->findInterface<IReporter>();
    RecordingListener listener, other;
    // Entries are not merged: the same listener added twice is called twice in each step, and
    // removeEntries takes both out at once and answers 2.
    reporter->addEntry(&listener, 7);
    reporter->addEntry(&other, 0);
    reporter->addEntry(&listener, 7);
    chain.step();
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(listener.lastArgument, 7u);
    EXPECT_EQ(listener.lastPublished, 1u);  // the step's attribute is there
    EXPECT_EQ(reporter->removeEntries(&listener), 2);
    EXPECT_EQ(reporter->removeEntries(&listener), 0);
    chain.step();
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(other.calls, 2);

    // Every step purges what all nodes have seen: the store stays small.
    for (int i = 0; i < 10; ++i)
        chain.step();
    EXPECT_LE(graph->store().publishedCount(), 2u);
    EXPECT_TRUE(reporter->isEnabled());
    reporter->setEnabled(false);
    for (int i = 0; i < 10; ++i)
        chain.step();
    // With the reporter disabled nothing is purged: ten steps add ten attributes to at least one
    // left from before, which makes 11 or more.
    EXPECT_GE(graph->store().publishedCount(), 11u);
    reporter->setEnabled(true);
    // A single step after enabling clears the whole backlog, not just one step's share.
    chain.step();
    EXPECT_LE(graph->store().publishedCount(), 2u);

    // With the only source paused, everything unpinned goes.
    chain.source->setPaused(kNodePaused);
    // Called directly, since no step runs here to make the reporter do it. A paused source does
    // not hold attributes back.
    EXPECT_GE(graph->collectGarbage(), 1u);
    EXPECT_EQ(graph->store().publishedCount(), 0u);
}

// The smallest reference-counted object. It serves as a shared object and, in the image pool test,
// as the owner of wrapped pixels.
class Counter : public KitRefCounted
{
public:
    explicit Counter(int value) : value(value) {}
    int value;
};

class MakeCounter : public SharedObjectCreator
{
public:
    KitRefCounted* create() override
    {
        // Counted before the null check, so that failed creations show up in calls too. The count
        // also becomes the new object's value.
        ++calls;
        return giveNull ? nullptr : new Counter(calls);
    }
    int calls = 0;
    bool giveNull = false;
};

TEST_F(GraphTest, SharedObjectsAreMadeOnce)
{
    MakeCounter creator;
    SmartPtr<KitRefCounted> a = graph->sharedObjects().getOrAdd("pyramid", creator);
    SmartPtr<KitRefCounted> b = graph->sharedObjects().getOrAdd("pyramid", creator);
    SmartPtr<KitRefCounted> c = graph->sharedObjects().getOrAdd("alpha", creator);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    // Two calls for three lookups: one for "pyramid", one for "alpha". The second "pyramid" lookup
    // does not reach the creator.
    EXPECT_EQ(creator.calls, 2);
    // The three references are a, b and the one that the graph's own table keeps.
    EXPECT_EQ(a->getRefCount(), 3);

    creator.giveNull = true;
    EXPECT_FALSE(graph->sharedObjects().getOrAdd("none", creator));
    EXPECT_FALSE(graph->sharedObjects().getOrAdd("none", creator));
    // The first "none" lookup raises the count from 2 to 3 and the second leaves it there. A null
    // result is remembered, so a failed creation is not tried again.
    EXPECT_EQ(creator.calls, 3);
    EXPECT_FALSE(graph->sharedObjects().getOrAdd(nullptr, creator));
}

TEST_F(GraphTest, ImagePoolReusesAndLetsGo)
{
    SharedImagePool& pool = graph->imagePool();
    const uint32_t gray = 0x10001101;
    // acquire answers a bare pointer. The image goes back to the pool when its last reference is
    // released, which is why the block below wraps it once and lets it go.
    SharedImage* first = pool.acquire(KitSize{64, 48}, gray, 16);
    ASSERT_NE(first, nullptr);
    {
        SmartPtr<SharedImage> held(first);
    }
    EXPECT_EQ(pool.freeCount(), 1u);
    EXPECT_EQ(pool.acquire(KitSize{32, 48}, gray, 16) == first, false);  // another size
    SharedImage* again = pool.acquire(KitSize{64, 48}, gray, 16);
    EXPECT_EQ(again, first);
    SmartPtr<SharedImage> keep(again);

    // Views: the pixel owner is let go when the view goes back.
    uint8_t pixels[16 * 4] = {};
    SmartPtr<Counter> frame(new Counter(1));
    SharedImage* view = pool.wrap(KitSize{16, 4}, gray, pixels, 0);
    // The view takes a reference to the owner of the pixels, so the frame cannot go away while the
    // view is in use.
    view->setRelated(frame.get());
    EXPECT_EQ(frame->getRefCount(), 2);
    {
        SmartPtr<SharedImage> held(view);
    }
    EXPECT_EQ(frame->getRefCount(), 1);
    // Unlike acquired images, a view is reused for another size, here 8 by 4 after 16 by 4. Its
    // rows are 16 bytes apart, so four rows cover exactly the 64 bytes of the array.
    SharedImage* reused = pool.wrap(KitSize{8, 4}, gray, pixels, 16);
    EXPECT_EQ(reused, view);
    EXPECT_FALSE(reused->related());
    EXPECT_EQ(reused->stride(), 16);
    SmartPtr<SharedImage> holdView(reused);

    // After disable, a lent image is deleted with its last release.
    const int32_t blocks = LiveAlignedBlockCount() + LiveBlockCount();
    pool.disable();
    keep.reset();
    EXPECT_LT(LiveAlignedBlockCount() + LiveBlockCount(), blocks);
    EXPECT_EQ(pool.freeCount(), 0u);
    // holdView still has its view here, yet the lent count is 0: a disabled pool no longer keeps
    // track of what is out.
    EXPECT_EQ(pool.lentCount(), 0u);
}

TEST(NodeLifetime, ALongChainIsDeletedWithoutRecursion)
{
    std::atomic<int> deleted{0};
    constexpr int kNodes = 5000;
    // This is the only reference held from outside. Each later node is kept alive by the output
    // port before it, so releasing the head releases all 5000.
    SmartPtr<INode> head((new CountingNode("Counting", &deleted))->getINode());
    INode* last = head.get();
    for (int i = 1; i < kNodes; ++i)
    {
        INode* next = (new CountingNode("Counting", &deleted))->getINode();
        ConnectNodes(last, next);
        last = next;
    }
    // On a small stack, where deleting node by node recursively would overflow.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB spread over 5000 nodes is about 52 bytes each, less than the nested calls of a
    // recursive deletion would need. std::thread offers no way to set the stack size, hence
    // pthread.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes. The head comes in through the void pointer.
    auto release = [](void* held) -> void* {
        static_cast<SmartPtr<INode>*>(held)->reset();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, release, &head), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(deleted.load(), kNodes);
}

TEST(GraphTearDown, LeavesNoCycleAndNoBlock)
{
    std::atomic<int> deleted{0};
    // Both counts are taken before anything is made. The inner block then ends every local
    // reference before they are compared again.
    const int32_t blocks = LiveBlockCount();
    const int32_t aligned = LiveAlignedBlockCount();
    {
        SmartPtr<NodeGraph> graph(MakeTestGraph());
        KitVector<SmartPtr<INode>> held;
        Chain chain = BuildChain(*graph, {"Publishing", "Counting"});
        // A node owned only by the chain, and a second source.
        SmartPtr<INode> extra((new CountingNode("Counting", &deleted))->getINode());
        extra->node()->attachToGraph(graph.get(), nullptr);
        ConnectNodes(extra.get(), chain.reporter.get());
        // The second chain node is led to the extra node instead of the reporter, giving
        // Publishing, Counting, extra, Reporter. After the reset below, that port holds the only
        // reference to the extra node.
        ConnectNodes(chain.nodes[1].get(), extra.get());
        extra.reset();
        Chain other = BuildChain(*graph, {"Publishing"});
        SharedImage* image = graph->imagePool().acquire(KitSize{8, 8}, 0x10001101, 16);
        AttributeImage* attribute = graph->attributePool().acquire<AttributeImage>();
        attribute->setImage(image);
        attribute->setName("camera-image");
        graph->store().publish(attribute);
        for (int i = 0; i < 3; ++i)
        {
            chain.step();
            other.step();
        }
        // The query result is still held while the graph is torn down and is released just after
        // it, so tear-down has to cope with lists that are still out.
        SmartPtr<AttributeList> list = graph->store().queryByName("sample");
        graph->tearDown();
    }
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_EQ(LiveBlockCount(), blocks);
    EXPECT_EQ(LiveAlignedBlockCount(), aligned);
}
}
}
