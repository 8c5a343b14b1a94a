#pragma once
// A tracker kind of the tests' own for the tracker registry and the camera
// tracking contexts: its implementation splices a pass-through node in
// behind the camera, answers each processed frame with one pooled result
// carrying the frame's time, takes results back when frames recycle, and
// counts every hook; its answers are settable. Header only.
#include <atomic>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/Graph/NodeGraph.h"
#include "tests/support/KitGraphFixtures.h"

namespace orvex::test
{
// Passes every step on; counts its passes.
class PassThroughNode : public CountingNode
{
public:
    KIT_TEST_TYPE(PassThroughNode, CountingNode, "PassThroughNode")
    PassThroughNode() : CountingNode("TestPassThrough") {}
};

class TestResult : public VRIX::Internal::Result
{
public:
    KIT_TEST_TYPE(TestResult, VRIX::Internal::Result, "TestResult")
    int64_t frameTime = 0;
};

class TestTrackerImpl : public VRIX::Internal::TrackerImpl
{
public:
    KIT_TEST_TYPE(TestTrackerImpl, VRIX::Internal::TrackerImpl, "TestTrackerImpl")

    struct Answers
    {
        bool attach = true;
        bool initialise = true;
    };
    // Shared by every implementation the factory makes (set before creation).
    static Answers& answers()
    {
        static Answers shared;
        return shared;
    }
    static std::atomic<int>& nodeTypesMade()
    {
        static std::atomic<int> count{0};
        return count;
    }

    ~TestTrackerImpl() override
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_PoolLock);
        m_Free.clear();
    }
    bool start() override { return true; }
    void stop() override {}
    bool initialise() override { return answers().initialise; }
    int32_t nodeTypeCount() override { return 2; }
    VRIX::NodeFactory* nodeType(int32_t index) override
    {
        if (index != 0)
            return nullptr;  // a null entry is skipped
        ++nodeTypesMade();
        return new VRIX::TypedNodeFactory<PassThroughNode>("TestPassThrough");
    }

    bool attach(VRIX::NodeGraph* graph, VRIX::INode* camera, VRIX::NodeHandleManager*) override
    {
        ++attaches;
        if (!answers().attach)
            return false;
        VRIX::SmartPtr<VRIX::INode> node(graph->createNode("TestPassThrough", nullptr));
        if (node == nullptr)
            return false;
        // Camera -> this node -> what followed the camera.
        VRIX::SmartPtr<VRIX::INode> next = Successor(camera);
        VRIX::DisconnectNodes(camera, next.get(), -1);
        VRIX::ConnectNodes(camera, node.get());
        if (next != nullptr)
            VRIX::ConnectNodes(node.get(), next.get());
        m_Node = node;
        m_Camera = camera;
        return true;
    }
    void detach() override
    {
        ++detaches;
        if (m_Node == nullptr || m_Camera == nullptr)
            return;
        VRIX::SmartPtr<VRIX::INode> next = Successor(m_Node.get());
        VRIX::DisconnectNodes(m_Camera, m_Node.get(), -1);
        VRIX::DisconnectNodes(m_Node.get(), next.get(), -1);
        if (next != nullptr)
            VRIX::ConnectNodes(m_Camera, next.get());
        m_Node = nullptr;
    }
    void setCameraNode(VRIX::INode* camera) override
    {
        ++cameraChanges;
        m_Camera = camera;
    }
    void beforeSiblingAttach() override { ++siblingAttaches; }
    void collectFrameResults(VRIX::AttributeStore&, VRIX::KitVector<VRIX::SmartPtr<VRIX::Internal::Result>>& out,
                             VRIX::KitTimestamp frameTime) override
    {
        VRIX::SmartPtr<TestResult> result;
        {
            VRIX::KitLockGuard<VRIX::KitMutex> guard(m_PoolLock);
            if (!m_Free.empty())
            {
                result = m_Free[m_Free.size() - 1];
                m_Free.erase(m_Free.size() - 1);
            }
        }
        if (result == nullptr)
        {
            result = new TestResult();
            ++resultsMade;
        }
        result->frameTime = frameTime.toNanoseconds();
        out.pushBack(VRIX::SmartPtr<VRIX::Internal::Result>(result.get()));
    }
    bool reclaimResult(VRIX::Internal::Result* result) override
    {
        VRIX::KitLockGuard<VRIX::KitMutex> guard(m_PoolLock);
        ++reclaimed;
        return m_Free.pushBack(VRIX::SmartPtr<TestResult>(static_cast<TestResult*>(result)));
    }
    void onSurfaceCreated() override { ++surfaceEvents; }
    void onRenderSurface(const int32_t (&surface)[2], const int32_t (&image)[2]) override
    {
        lastSurface[0] = surface[0];
        lastImage[0] = image[0];
        lastImage[1] = image[1];
    }
    void onVideoBackgroundRendered(const VRIX::State&, const int32_t (&surface)[2], const int32_t (&image)[2],
                                   const VRIX::BackgroundConfig& config) override
    {
        ++backgroundDraws;
        lastSurface[0] = surface[0];
        lastImage[0] = image[0];
        lastImage[1] = image[1];
        lastBackground = config;
    }
    void onVideoBackgroundBound(const VRIX::State&, const int32_t (&surface)[2], const int32_t (&)[2]) override
    {
        ++backgroundBinds;
        lastSurface[0] = surface[0];
    }
    void setIdAllocator(VRIX::KitIdPool* ids) override { idPool = ids; }

    PassThroughNode* node() const { return m_Node != nullptr ? static_cast<PassThroughNode*>(m_Node->node()) : nullptr; }
    VRIX::INode* cameraNode() const { return m_Camera; }

    std::atomic<int> attaches{0}, detaches{0}, cameraChanges{0}, siblingAttaches{0}, surfaceEvents{0};
    std::atomic<int> resultsMade{0}, reclaimed{0};
    std::atomic<int> backgroundDraws{0}, backgroundBinds{0};
    VRIX::BackgroundConfig lastBackground;
    int32_t lastSurface[1] = {0};
    int32_t lastImage[2] = {0, 0};
    VRIX::KitIdPool* idPool = nullptr;

private:
    static VRIX::SmartPtr<VRIX::INode> Successor(VRIX::INode* node)
    {
        VRIX::OutputPort* port = node != nullptr ? node->getOutput(0) : nullptr;
        VRIX::InputPort* target = port != nullptr ? port->getTarget() : nullptr;
        return VRIX::SmartPtr<VRIX::INode>(target != nullptr ? target->node()->getINode() : nullptr);
    }

    VRIX::SmartPtr<VRIX::INode> m_Node;
    VRIX::INode* m_Camera = nullptr;
    VRIX::KitMutex m_PoolLock;
    VRIX::KitVector<VRIX::SmartPtr<TestResult>> m_Free;
};

class TestTrackerBridge : public VRIX::Internal::Tracker
{
public:
    KIT_TEST_TYPE(TestTrackerBridge, VRIX::Internal::Tracker, "TestTrackerBridge")
    explicit TestTrackerBridge(TestTrackerImpl* impl) : Tracker(impl) {}
    TestTrackerImpl* tracker() const { return static_cast<TestTrackerImpl*>(m_Impl); }
};

// "TestTracker".
inline VRIX::Internal::TrackerFactory* MakeTestTrackerFactory()
{
    return new VRIX::Internal::PairFactory<TestTrackerBridge, TestTrackerImpl>("TestTracker");
}

inline TestTrackerImpl* TestImplOf(VRIX::Internal::Tracker* tracker)
{
    return tracker != nullptr ? static_cast<TestTrackerBridge*>(tracker)->tracker() : nullptr;
}
}
