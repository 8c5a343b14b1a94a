#pragma once
// Nodes, listeners and chain builders for tests of the tracking kit's graph:
// a counting node that can hold a pass until released, a publishing node, a
// fake tracker node with the ITracker interface, a recording report listener
// a linear chain from a source to a reporter, and a test fixture holding a
// graph that it tears down.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"

namespace orvex::test
{
// A typed test class's id text, defined in the header.
#define KIT_TEST_TYPE(Class, Base, Text)                                   \
    static ::VRIX::TypeId typeId()                                         \
    {                                                                      \
        static const char name[] = Text;                                   \
        return name;                                                       \
    }                                                                      \
    ::VRIX::TypeId typeName() const override { return typeId(); }          \
    bool matchesType(::VRIX::TypeId id) const override { return id == typeId() || Base::matchesType(id); }

// Counts its passes (and, through a shared counter, its deletion). With
// hold set, a pass waits in process until release is called, so threaded
// tests can meet a node inside a pass without sleeping.
class CountingNode : public VRIX::BaseNode
{
public:
    KIT_TEST_TYPE(CountingNode, VRIX::BaseNode, "CountingNode")

    explicit CountingNode(const char* className = "Counting", std::atomic<int>* deleted = nullptr,
                          int32_t inputs = 1, int32_t outputs = 1)
        : BaseNode(inputs, outputs, className), m_Deleted(deleted)
    {
    }
    ~CountingNode() override
    {
        if (m_Deleted != nullptr)
            ++*m_Deleted;
    }
    bool configure(const VRIX::XmlElement*) override
    {
        ++configured;
        return true;
    }
    void process() override
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        ++passes;
        inside = true;
        m_Changed.broadcast();
        while (hold)
            m_Changed.wait(m_Lock);
        inside = false;
        if (onProcess)
            onProcess(*this);
        m_Changed.broadcast();
    }

    // Waits until at least n passes have begun.
    void waitForPasses(int n)
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        while (passes < n)
            m_Changed.wait(m_Lock);
    }
    void setHold(bool value)
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        hold = value;
        m_Changed.broadcast();
    }
    int passCount()
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_Lock);
        return passes;
    }

    std::function<void(CountingNode&)> onProcess;
    int configured = 0;

private:
    VRIX::KitMutex m_Lock;
    VRIX::KitCondition m_Changed;
    int passes = 0;
    bool inside = false;
    bool hold = false;
    std::atomic<int>* m_Deleted;
};

// Publishes one AttributeVec3F named "sample" from its graph's pool per pass.
class PublishingNode : public CountingNode
{
public:
    KIT_TEST_TYPE(PublishingNode, CountingNode, "PublishingNode")
    PublishingNode() : CountingNode("Publishing")
    {
        onProcess = [](CountingNode& node) {
            VRIX::NodeGraph* graph = node.getGraph();
            VRIX::AttributeVec3F* sample = graph->attributePool().acquire<VRIX::AttributeVec3F>();
            sample->setName("sample");
            sample->setSource(node.getName().c_str());
            graph->store().publish(sample);
        };
    }
};

// A tracker node: its ITracker answers as told and counts its calls.
class FakeTrackerNode : public CountingNode
{
public:
    KIT_TEST_TYPE(FakeTrackerNode, CountingNode, "FakeTrackerNode")

    class Tracker : public VRIX::ITracker
    {
    public:
        explicit Tracker(FakeTrackerNode* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
        bool start() override
        {
            ++m_Node.starts;
            return m_Node.startAnswer;
        }
        bool stop() override
        {
            ++m_Node.stops;
            return m_Node.stopAnswer;
        }
        void activate(void* argument) override
        {
            ++m_Node.activations;
            m_Node.lastActivateArgument = argument;
        }
        bool addCloudMatch(const VRIX::KitString& targetId, uint8_t confidence) override
        {
            m_Node.cloudMatches.push_back(std::string(targetId.c_str()) + ":" + std::to_string(confidence));
            return true;
        }

    private:
        FakeTrackerNode& m_Node;
    };

    FakeTrackerNode() : CountingNode("FakeTracker"), m_Tracker(new Tracker(this))
    {
        registerInterface(VRIX::ITracker::interfaceName(), VRIX::ITracker::typeId(), m_Tracker);
    }
    ~FakeTrackerNode() override { delete m_Tracker; }

    int starts = 0, stops = 0, activations = 0;
    bool startAnswer = true, stopAnswer = true;
    std::vector<std::string> cloudMatches;  // "id:confidence", in order
    void* lastActivateArgument = reinterpret_cast<void*>(1);

private:
    Tracker* m_Tracker;
};

// Remembers every report it was given.
class RecordingListener : public VRIX::ReportListener
{
public:
    void onReport(VRIX::AttributeStore& store, uint64_t argument) override
    {
        ++calls;
        lastArgument = argument;
        lastPublished = store.publishedCount();
    }
    int calls = 0;
    uint64_t lastArgument = 0;
    uint64_t lastPublished = 0;
};

template<class T>
T* NodeOf(VRIX::INode* node)
{
    return static_cast<T*>(node->node());
}

// A graph with the built-in classes and the test classes registered.
inline VRIX::NodeGraph* MakeTestGraph()
{
    VRIX::NodeGraph* graph = VRIX::NodeGraph::create();
    graph->registerFactory(new VRIX::TypedNodeFactory<CountingNode>("Counting"));
    graph->registerFactory(new VRIX::TypedNodeFactory<PublishingNode>("Publishing"));
    graph->registerFactory(new VRIX::TypedNodeFactory<FakeTrackerNode>("FakeTracker"));
    return graph;
}

// source -> the named nodes in order -> "Reporter" (when asked), the source
// added to the graph.
struct Chain
{
    VRIX::SmartPtr<VRIX::INode> source;
    VRIX::KitVector<VRIX::SmartPtr<VRIX::INode>> nodes;
    VRIX::SmartPtr<VRIX::INode> reporter;

    VRIX::ISourceNode* sourceInterface() const { return source->node()->findInterface<VRIX::ISourceNode>(); }
    // One step of the source on this thread.
    void step() const { sourceInterface()->process(); }
};

inline Chain BuildChain(VRIX::NodeGraph& graph, std::initializer_list<const char*> classes, bool withReporter = true)
{
    Chain chain;
    chain.source = graph.createNode("SourceNode", nullptr);
    VRIX::INode* last = chain.source.get();
    for (const char* name : classes)
    {
        VRIX::SmartPtr<VRIX::INode> node(graph.createNode(name, nullptr));
        VRIX::ConnectNodes(last, node.get());
        last = node.get();
        chain.nodes.pushBack(node);
    }
    if (withReporter)
    {
        chain.reporter = graph.createNode("Reporter", nullptr);
        VRIX::ConnectNodes(last, chain.reporter.get());
    }
    graph.addSource(chain.sourceInterface());
    return chain;
}

// A test graph for each test, torn down when the test ends.
class KitGraphTest : public ::testing::Test
{
protected:
    KitGraphTest() : graph(MakeTestGraph()) {}
    ~KitGraphTest() override { graph->tearDown(); }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
};
}
