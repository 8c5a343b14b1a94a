// The image tracker's work per frame and around its buttons: button states
// into results, and the bracket a button edit takes the tracker node's
// data sets out in, released on every path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDataSet.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/DetectorTextures.h"
#include "tests/support/KitGraphFixtures.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;
using orvex::test::DatasetTarget;

namespace
{
ITracker* Face(INode* node)
{
    return node->node()->findInterface<ITracker>();
}

// The natural-feature tracker as the image tracker sees it, with its
// data-set calls forwarded to a real tracker node unless told to refuse,
// and its processing lock counted.
class GuardedTrackerNode : public orvex::test::CountingNode
{
public:
    KIT_TEST_TYPE(GuardedTrackerNode, CountingNode, "GuardedTrackerNode")

    class Tracker : public ITracker
    {
    public:
        explicit Tracker(GuardedTrackerNode* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
        bool start() override { return true; }
        bool stop() override { return true; }
        void activate(void*) override {}
        IDataSet* createDataSet(int32_t slot) override { return m_Node.inner->createDataSet(slot); }
        bool activateDataSet(IDataSet* set) override
        {
            ++m_Node.activations;
            return !m_Node.refuseActivation && m_Node.inner->activateDataSet(set);
        }
        bool deactivateDataSet(IDataSet* set) override
        {
            ++m_Node.deactivations;
            if (m_Node.deactivationsAllowed == 0)
                return false;
            --m_Node.deactivationsAllowed;
            return m_Node.inner->deactivateDataSet(set);
        }
        int32_t getActiveDataSetCount() override { return m_Node.inner->getActiveDataSetCount(); }

    private:
        GuardedTrackerNode& m_Node;
    };

    GuardedTrackerNode() : CountingNode("GuardedTracker"), m_Tracker(new Tracker(this))
    {
        registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_Tracker);
    }
    ~GuardedTrackerNode() override { delete m_Tracker; }
    void lockProcessing() override
    {
        ++held;
        BaseNode::lockProcessing();
    }
    void unlockAndTrigger() override
    {
        --held;
        BaseNode::unlockAndTrigger();
    }

    ITracker* inner = nullptr;
    bool refuseActivation = false;
    int deactivationsAllowed = -1;  // negative: all
    int activations = 0, deactivations = 0, held = 0;

private:
    Tracker* m_Tracker;
};
}

class ImageTrackerFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        ASSERT_TRUE(state.buildEngine());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        DatasetTarget a;
        a.name = "a";
        a.buttons = {{"up", "0 0.1 0.2 0"}, {"mid", "0.2 0.1 0.3 0"}, {"down", "0.3 0.1 0.5 0"}};
        writer->add(a);
        DatasetTarget b;
        b.name = "b";
        b.seed = 2;
        writer->add(b);
        DatasetTarget box;
        box.element = "MultiTarget";
        box.name = "box";
        box.parts = {"b"};
        writer->add(box);
        InstallImageTargetHooks();

        graph = SmartPtr<NodeGraph>(orvex::test::MakeTestGraph());
        ASSERT_TRUE(graph->registerFactory(MakeNaturalFeatureNodeFactory(0)));
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<DuridazAZO5>("DuridazAZO5")));
        ASSERT_TRUE(graph->registerFactory(new TypedNodeFactory<GuardedTrackerNode>("GuardedTracker")));
        ASSERT_TRUE(graph->registerFactory(MakeSLAMTrackingNodeFactory(2)));
        detectorNode = SmartPtr<INode>(graph->createNode("DetectorNFT5", nullptr));
        realTracker = SmartPtr<INode>(graph->createNode("DuridazAZO5", nullptr));
        trackerNode = SmartPtr<INode>(graph->createNode("GuardedTracker", nullptr));
        controllerNode = SmartPtr<INode>(graph->createNode("SLAMController", nullptr));
        ASSERT_TRUE(detectorNode && realTracker && trackerNode && controllerNode);
        ASSERT_TRUE(detectorNode->configure(nullptr));
        guarded()->inner = Face(realTracker.get());
        tracker = std::make_unique<ImageTrackerImpl>();
        ASSERT_TRUE(tracker->attachTrackerNodes(detectorNode.get(), trackerNode.get(), controllerNode.get()));
    }
    void TearDown() override
    {
        for (ImageTrackerDataSet* set : made)
        {
            tracker->deactivateDataSet(set);
            tracker->destroyDataSet(set);
        }
        tracker.reset();
        detectorNode = realTracker = trackerNode = controllerNode = nullptr;
        graph->tearDown();
        graph = nullptr;
        SetDetectorIndexRebuild(nullptr);
        SetTrackerNodeTypes(nullptr);
        orvex::test::RemoveDataSetKey();
    }
    GuardedTrackerNode* guarded() { return orvex::test::NodeOf<GuardedTrackerNode>(trackerNode.get()); }
    // A loaded data set (the targets above), active unless told otherwise.
    ImageTrackerDataSet* Loaded(bool active = true)
    {
        ImageTrackerDataSet* set = tracker->createDataSet();
        EXPECT_NE(set, nullptr);
        if (set == nullptr)
            return nullptr;
        made.push_back(set);
        if (written.empty())
            written = writer->write(folder.path(""), "set", {});
        EXPECT_TRUE(set->load(written.c_str(), 2));
        if (active)
        {
            EXPECT_TRUE(tracker->activateDataSet(set));
        }
        return set;
    }
    static ImageTargetImpl* Image(ImageTrackerDataSet* set, const char* name)
    {
        return TypeCast<ImageTargetImpl>(set->findTrackableByName(name));
    }

    DetectorState state;
    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    SmartPtr<NodeGraph> graph;
    SmartPtr<INode> detectorNode, realTracker, trackerNode, controllerNode;
    std::unique_ptr<ImageTrackerImpl> tracker;
    std::vector<ImageTrackerDataSet*> made;
    std::string written;
};

TEST_F(ImageTrackerFrameTest, ButtonStatesComeFromTheFramesButtonAttributes)
{
    ImageTrackerDataSet* set = Loaded();
    ASSERT_NE(set, nullptr);
    ImageTargetImpl* a = Image(set, "a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getNumVirtualButtons(), 3);
    AttributeStore store;
    const KitTimestamp now = KitTimestamp::fromSeconds(2.0);
    // "mid" pressed this frame; "down" pressed only by another source and
    // in an older frame.
    struct Published
    {
        const char* name;
        const char* source;
        double time;
        bool pressed;
    };
    const Published published[] = {{"mid", "VirtualButtonTracker", 2.0, true},
                                   {"down", "SomethingElse", 2.0, true},
                                   {"down", "VirtualButtonTracker", 1.0, true},
                                   {"up", "VirtualButtonTracker", 2.0, false}};
    std::vector<SmartPtr<AttributeBoolean>> held;
    for (const Published& p : published)
    {
        held.emplace_back(new AttributeBoolean(nullptr, 0));
        held.back()->setName(p.name);
        held.back()->setSource(p.source);
        held.back()->setDataTime(KitTimestamp::fromSeconds(p.time));
        held.back()->set(p.pressed);
        store.publish(held.back().get());
    }
    SmartPtr<ImageTargetResultImpl> result = tracker->takeImageTargetResult();
    result->trackableId = a->getId();
    EXPECT_EQ(tracker->applyVirtualButtonStates(*result, store, now), 3);
    ASSERT_EQ(result->getNumVirtualButtonResults(), 3);
    const bool expected[] = {false, true, false};
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(result->getVirtualButtonResult(i)->id, a->getVirtualButton(i)->getId()) << i;
        EXPECT_EQ(result->getVirtualButtonResult(i)->pressed, expected[i]) << i;
    }
    // A multi target has no buttons.
    SmartPtr<ImageTargetResultImpl> other = tracker->takeImageTargetResult();
    other->trackableId = set->findTrackableByName("box")->getId();
    EXPECT_EQ(tracker->applyVirtualButtonStates(*other, store, now), 0);
    EXPECT_EQ(other->getNumVirtualButtonResults(), 0);
}

TEST_F(ImageTrackerFrameTest, AButtonEditTakesTheActiveDataSetsOutOfTheTrackerNode)
{
    ImageTrackerDataSet* first = Loaded();
    ImageTrackerDataSet* idle = Loaded(false);
    ImageTrackerDataSet* second = Loaded();
    ASSERT_TRUE(first && idle && second);
    EXPECT_EQ(Face(realTracker.get())->getActiveDataSetCount(), 2);
    VirtualButtonImpl* up = Image(first, "a")->getVirtualButton("up");
    ASSERT_NE(up, nullptr);
    guarded()->activations = guarded()->deactivations = 0;
    // Both active sets go out and come back; the idle one is not touched;
    // the detector keeps its sets.
    EXPECT_TRUE(up->setSensitivity(1));
    EXPECT_EQ(up->sensitivity(), 1);
    EXPECT_EQ(guarded()->deactivations, 2);
    EXPECT_EQ(guarded()->activations, 2);
    EXPECT_EQ(guarded()->held, 0);
    EXPECT_EQ(Face(realTracker.get())->getActiveDataSetCount(), 2);
    EXPECT_EQ(Face(detectorNode.get())->getActiveDataSetCount(), 2);
    EXPECT_EQ(tracker->getActiveDataSetCount(), 2);

    // A value out of range changes nothing and takes nothing out.
    EXPECT_FALSE(up->setSensitivity(3));
    EXPECT_EQ(guarded()->deactivations, 2);

    // The second withdrawal refused: the edit is not made, the first set
    // comes back, and the node is let go.
    guarded()->deactivationsAllowed = 1;
    EXPECT_FALSE(up->setSensitivity(2));
    EXPECT_EQ(up->sensitivity(), 1);
    EXPECT_EQ(guarded()->held, 0);
    guarded()->deactivationsAllowed = -1;
    EXPECT_EQ(Face(realTracker.get())->getActiveDataSetCount(), 2);

    // A refused restore is reported; the node is let go too.
    guarded()->refuseActivation = true;
    EXPECT_FALSE(up->setEnabled(false));
    EXPECT_EQ(guarded()->held, 0);
    guarded()->refuseActivation = false;
}

TEST_F(ImageTrackerFrameTest, WithNoActiveDataSetAnEditIsMadeDirectly)
{
    ImageTrackerDataSet* set = Loaded(false);
    ASSERT_NE(set, nullptr);
    VirtualButtonImpl* up = Image(set, "a")->getVirtualButton("up");
    ASSERT_NE(up, nullptr);
    EXPECT_TRUE(up->setSensitivity(0));
    EXPECT_EQ(up->sensitivity(), 0);
    EXPECT_EQ(guarded()->deactivations, 0);
    EXPECT_EQ(guarded()->held, 0);
}
