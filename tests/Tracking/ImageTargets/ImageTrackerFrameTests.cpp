// The image tracker's work per frame and around its buttons: button states
// into results, and the bracket a button edit takes the tracker node's
// data sets out in, released on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Platform/Services/Device.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Services/UsageEvents.h"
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
        DatasetTarget can;
        can.element = "CylinderTarget";
        can.name = "can";
        can.seed = 9;
        writer->add(can);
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
        tracker->setIdAllocator(&slots);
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
    KitIdPool slots;  // the data sets' slot numbers; outlives the tracker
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

// Frames of published poses collected into results: the tracker attached to
// the real natural-feature tracker (whose image size sets the quality
// threshold), started in its least form, one data set active.
class ImageTrackerCollectTest : public ImageTrackerFrameTest
{
protected:
    void SetUp() override
    {
        ImageTrackerFrameTest::SetUp();
        tracker = std::make_unique<ImageTrackerImpl>();
        tracker->setIdAllocator(&slots);
        ASSERT_TRUE(tracker->attachTrackerNodes(detectorNode.get(), realTracker.get(), controllerNode.get()));
        CameraCalibration calibration;
        calibration.width = 640;
        calibration.height = 480;
        calibration.focalX = calibration.focalY = 500;
        calibration.principalX = 320;
        calibration.principalY = 240;
        calibration.updateDerived();
        ASSERT_TRUE(realTracker->configure(nullptr));
        auto* vision = realTracker->node()->findInterface<IVisionTracker>();
        ASSERT_NE(vision, nullptr);
        ASSERT_TRUE(vision->setCalibration(&calibration));
        set = Loaded();
        ASSERT_NE(set, nullptr);
        ASSERT_TRUE(tracker->start());
        events = SmartPtr<UsageEventSink>(new UsageEventSink());
        tracker->setUsageEventQueue(events.get());
    }
    void TearDown() override
    {
        for (const SmartPtr<Internal::Result>& result : results)
            tracker->reclaimResult(result.get());
        results.clear();
        tracker->stop();
        ImageTrackerFrameTest::TearDown();
    }
    KitTimestamp Next()
    {
        now = KitTimestamp::fromNanoseconds(now.toNanoseconds() + 33'000'000);
        return now;
    }
    // A pose of the natural-feature tracker for the named target.
    SmartPtr<AttributePose> Tracked(const char* name, const float pose[12], uint32_t flags = 1 | 4,
                                    float quality = 0.9f)
    {
        SmartPtr<AttributePose> attribute(new AttributePose(nullptr, 0));
        attribute->setName(name);
        attribute->setSource("DuridazAZO5");
        attribute->setFlags(flags);
        attribute->setPose(pose);
        attribute->setPayload(TaggedByteArray(name, static_cast<uint16_t>(set->slot())));
        attribute->setAuxiliary1(quality);
        attribute->setAuxiliary2(quality);
        attribute->setAuxiliary3(quality);
        attribute->setDataTime(now);
        return attribute;
    }
    SmartPtr<AttributePose> Map(const float pose[12])
    {
        SmartPtr<AttributePose> attribute(new AttributePose(nullptr, 0));
        attribute->setName(ImageTrackerImpl::ExtendedTrackingMapName());
        attribute->setSource("SLAMTracker");
        attribute->setFlags(1);
        attribute->setPose(pose);
        attribute->setDataTime(now);
        return attribute;
    }
    // One frame: the attributes published, the results collected.
    void Collect(std::initializer_list<AttributePose*> published)
    {
        for (const SmartPtr<Internal::Result>& result : results)
            tracker->reclaimResult(result.get());
        results.clear();
        for (AttributePose* attribute : published)
            store.publish(attribute);
        tracker->collectFrameResults(store, results, now);
    }
    template<class T>
    T* ResultOf(int32_t id)
    {
        for (const SmartPtr<Internal::Result>& result : results)
            if (auto* typed = TypeCast<T>(result.get()); typed && typed->trackableId == id)
                return typed;
        return nullptr;
    }
    int32_t IdOf(const char* name) { return set->findTrackableByName(name)->getId(); }
    // The target's stored place in the map, composed with the map's camera
    // pose s, is the pose it was seen at.
    void ExpectStoredPlace(int32_t id, const float s[12], const float seenAt[12], float tolerance)
    {
        ExtendedTargetEntry* entry = tracker->imageManager().findEntry(id);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->hasStoredPose);
        Matrix34F sPose;
        std::copy(s, s + 12, sPose.data);
        const Matrix34F back = ComposePoses(sPose, entry->storedPose);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(back.data[i], seenAt[i], tolerance) << i;
    }

    ImageTrackerDataSet* set = nullptr;
    AttributeStore store;
    KitVector<SmartPtr<Internal::Result>> results;
    SmartPtr<UsageEventSink> events;
    KitTimestamp now = KitTimestamp::fromSeconds(10.0);
};

namespace
{
const float kAt[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1f, -0.2f, 1.5f};
}

TEST_F(ImageTrackerCollectTest, TrackedPosesBecomeResultsOfTheirKinds)
{
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(3));
    Next();
    SmartPtr<AttributePose> a = Tracked("a", kAt);
    SmartPtr<AttributePose> second = Tracked("a", kAt);
    second->setPose(IdentityPose().data);
    SmartPtr<AttributePose> box = Tracked("box", kAt, 1 | 8);
    SmartPtr<AttributePose> can = Tracked("can", kAt);
    SmartPtr<AttributePose> unusable = Tracked("c", kAt, 1);  // neither bit 2 nor bit 3
    SmartPtr<AttributePose> older = Tracked("b", kAt);
    older->setDataTime(KitTimestamp::fromSeconds(1.0));
    SmartPtr<AttributeBoolean> pressed(new AttributeBoolean(nullptr, 0));
    pressed->setName("mid");
    pressed->setSource("VirtualButtonTracker");
    pressed->setDataTime(now);
    pressed->set(true);
    store.publish(pressed.get());
    // The first frame makes the targets current; the second reports them.
    Collect({a.get(), second.get(), box.get(), can.get(), unusable.get(), older.get()});
    Next();
    for (AttributePose* attribute : {a.get(), second.get(), box.get(), can.get()})
        attribute->setDataTime(now);
    pressed->setDataTime(now);
    Collect({});
    ASSERT_EQ(results.size(), 3u);
    auto* image = ResultOf<ImageTargetResultImpl>(IdOf("a"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->status, 0);
    EXPECT_EQ(image->pose.data[11], 1.5f);  // the first pose of the id
    ASSERT_EQ(image->getNumVirtualButtonResults(), 3);
    EXPECT_TRUE(image->getVirtualButtonResult(1)->pressed);
    ASSERT_NE(ResultOf<MultiTargetResultImpl>(IdOf("box")), nullptr);
    ASSERT_NE(ResultOf<CylinderTargetResultImpl>(IdOf("can")), nullptr);
    EXPECT_EQ(ResultOf<CylinderTargetResultImpl>(IdOf("can"))->status, 0);

    // Stopped, or with no active data set, nothing is collected.
    tracker->stop();
    Next();
    Collect({});
    EXPECT_TRUE(results.empty());
}

TEST_F(ImageTrackerCollectTest, APartReportsOnlyWhileItsMultiTargetIsCurrent)
{
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(1));
    Next();
    SmartPtr<AttributePose> part = Tracked("b", kAt);
    Collect({part.get()});
    Next();
    part->setDataTime(now);
    Collect({});
    EXPECT_EQ(ResultOf<ImageTargetResultImpl>(IdOf("b")), nullptr);
    // With the multi target current, its part reports too.
    SmartPtr<AttributePose> box = Tracked("box", kAt);
    Collect({box.get()});
    Next();
    part->setDataTime(now);
    box->setDataTime(now);
    Collect({});
    EXPECT_NE(ResultOf<MultiTargetResultImpl>(IdOf("box")), nullptr);
    EXPECT_NE(ResultOf<ImageTargetResultImpl>(IdOf("b")), nullptr);
}

TEST_F(ImageTrackerCollectTest, ALostExtendedTargetKeepsItsPoseInTheMap)
{
    const int32_t id = IdOf("a");
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    EXPECT_TRUE(tracker->isExtendedTracked(id));
    // The camera at S in the map; the target seen at P in the camera.
    float s[12];
    const float w[3] = {0.1f, -0.2f, 0.05f}, v[3] = {0.3f, 0.0f, -0.1f};
    SE3Exp(v, w, s);
    Next();
    SmartPtr<AttributePose> seen = Tracked("a", kAt);
    SmartPtr<AttributePose> map = Map(s);
    Collect({seen.get(), map.get()});
    ExpectStoredPlace(id, s, kAt, 1e-5f);
    ExtendedTargetEntry* entry = tracker->imageManager().findEntry(id);
    Matrix34F sPose;
    std::copy(s, s + 12, sPose.data);

    // Lost: the camera moves on and the result follows it, status 1, every
    // frame; its pose is published on the 29th and 59th missed frame.
    const float step[3] = {0.0f, 0.01f, 0.0f}, none[3] = {0.0f, 0.0f, 0.0f};
    Matrix34F move;
    SE3Exp(step, none, move.data);
    for (int missed = 1; missed <= 60; ++missed)
    {
        sPose = ComposePoses(move, sPose);
        Next();
        SmartPtr<AttributePose> moved = Map(sPose.data);
        Collect({moved.get()});
        auto* result = ResultOf<ImageTargetResultImpl>(id);
        ASSERT_NE(result, nullptr) << missed;
        EXPECT_EQ(result->status, 1);
        const Matrix34F expected = ComposePoses(sPose, entry->storedPose);
        for (int i = 0; i < 12; ++i)
            ASSERT_NEAR(result->pose.data[i], expected.data[i], 1e-4) << missed << " " << i;
        SmartPtr<AttributeList> published = store.querySource("ImageTrackerImpl");
        uint64_t thisFrame = 0;
        for (uint64_t i = 0; i < published->size(); ++i)
            if (published->at(i)->dataTime() == now)
                ++thisFrame;
        EXPECT_EQ(thisFrame, (missed == 29 || missed == 59) ? 1u : 0u) << missed;
        if (thisFrame == 1)
        {
            EXPECT_TRUE(published->at(published->size() - 1)->name() == "a");
        }
    }
    // Without the map no result is kept alive.
    Next();
    Collect({});
    EXPECT_EQ(ResultOf<ImageTargetResultImpl>(id), nullptr);

    EXPECT_TRUE(tracker->stopExtendedTracking(id, false));
    EXPECT_FALSE(tracker->isExtendedTracked(id));
}

// A single frame's glitch of the target tracker (its pose turned by a
// degree, which the stability tests pass) does not become the target's
// stored place in the map, which the extended-tracked poses carry once the
// target is seen too poorly to update it: the frame before is proven only
// by a frame that agrees with it.
TEST_F(ImageTrackerCollectTest, ASingleFramesGlitchIsNotTheTargetsPlaceInTheMap)
{
    const int32_t id = IdOf("a");
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    float s[12];
    const float w[3] = {0.1f, -0.2f, 0.05f}, v[3] = {0.3f, 0.0f, -0.1f};
    SE3Exp(v, w, s);
    auto frameSeenAt = [&](const float* pose, float quality = 0.9f) {
        Next();
        SmartPtr<AttributePose> seen = Tracked("a", pose, 1 | 4, quality);
        SmartPtr<AttributePose> map = Map(s);
        Collect({seen.get(), map.get()});
    };
    for (int k = 0; k < 8; ++k)
        frameSeenAt(kAt);
    const float c = std::cos(0.01745f), n = std::sin(0.01745f);
    const float turned[12] = {c, 0, n, 0, 1, 0, -n, 0, c, kAt[9], kAt[10], kAt[11]};
    frameSeenAt(turned);
    frameSeenAt(kAt);
    // The target then seen poorly (as its card leaves the view): nothing
    // updates the stored place any more.
    for (int k = 0; k < 4; ++k)
        frameSeenAt(kAt, 0.5f);
    ExpectStoredPlace(id, s, kAt, 1e-4f);
}

// Extended tracking starts over by itself once it held a target in the map
// and no current image target has a place there any more (here: the one
// place taken by another target after four misses), once; persisted, the
// lost target keeps its place and nothing starts over.
TEST_F(ImageTrackerCollectTest, ExtendedTrackingResetsItselfWhenNoTargetHasItsPlace)
{
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(1));
    const int32_t id = IdOf("a");
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    const float camera[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    auto run = [&](bool persisted) {
        ASSERT_TRUE(tracker->persistExtendedTracking(persisted));
        for (int frame = 0; frame < 2; ++frame)
        {
            Next();
            SmartPtr<AttributePose> seen = Tracked("a", kAt);
            SmartPtr<AttributePose> map = Map(camera);
            Collect({seen.get(), map.get()});
        }
        ASSERT_TRUE(tracker->imageManager().findEntry(id)->hasStoredPose);
        for (int frame = 0; frame < 8; ++frame)
        {
            Next();
            SmartPtr<AttributePose> other = Tracked("b", kAt);
            Collect({other.get()});
        }
    };
    run(false);
    EXPECT_EQ(tracker->extendedTrackingResetCount(), 1);
    EXPECT_TRUE(tracker->isStarted());  // stopped and started around it
    EXPECT_TRUE(tracker->isExtendedTracked(id));
    EXPECT_FALSE(tracker->imageManager().findEntry(id)->hasStoredPose);

    run(true);
    EXPECT_EQ(tracker->extendedTrackingResetCount(), 1);
    EXPECT_TRUE(tracker->imageManager().findEntry(id)->hasStoredPose);
}

TEST_F(ImageTrackerCollectTest, ResetPersistAndTheSingleCoreRefusal)
{
    const int32_t id = IdOf("a");
    ASSERT_TRUE(tracker->startExtendedTracking(id, false));
    Next();
    SmartPtr<AttributePose> seen = Tracked("a", kAt);
    SmartPtr<AttributePose> map = Map(kAt);
    Collect({seen.get(), map.get()});
    ASSERT_TRUE(tracker->imageManager().findEntry(id)->hasStoredPose);
    // Refused while running; after stop every stored pose goes.
    EXPECT_FALSE(tracker->resetExtendedTracking());
    EXPECT_TRUE(tracker->imageManager().findEntry(id)->hasStoredPose);
    tracker->stop();
    EXPECT_TRUE(tracker->resetExtendedTracking());
    EXPECT_FALSE(tracker->imageManager().findEntry(id)->hasStoredPose);
    EXPECT_TRUE(tracker->isExtendedTracked(id));

    EXPECT_TRUE(tracker->persistExtendedTracking(true));
    EXPECT_FALSE(tracker->imageManager().replaceOnMiss);
    EXPECT_FALSE(tracker->objectManager().replaceOnMiss);
    EXPECT_TRUE(tracker->persistExtendedTracking(false));
    EXPECT_TRUE(tracker->imageManager().replaceOnMiss);

    // A device of one processor ("arignp" answers the setting): refused.
    const orvex::ui::DeviceSettings kept = orvex::ui::GetDeviceSettings();
    orvex::ui::DeviceSettings single = kept;
    single.processorCount = 1;
    orvex::ui::SetDeviceSettings(single);
    PLInstallPlatformHooks();
    tracker->setProcessorCount(reinterpret_cast<int (*)()>(PLGetExtensionFunction("arignp")));
    const int32_t other = IdOf("can");
    EXPECT_FALSE(tracker->startExtendedTracking(other, false));
    EXPECT_FALSE(tracker->isExtendedTracked(other));
    single.processorCount = 2;
    orvex::ui::SetDeviceSettings(single);
    EXPECT_TRUE(tracker->startExtendedTracking(other, false));
    orvex::ui::SetDeviceSettings(kept);
}

TEST_F(ImageTrackerCollectTest, AnObjectTargetReportsItsUseAndItsLoss)
{
    orvex::test::DatasetWriter objectWriter(extractor);
    DatasetTarget toy;
    toy.element = "ObjectTarget";
    toy.name = "toy";
    toy.size = "0.1 0.2 0.3";
    objectWriter.add(toy);
    ImageTrackerDataSet* objects = tracker->createDataSet();
    ASSERT_NE(objects, nullptr);
    made.push_back(objects);
    ASSERT_TRUE(objects->load(objectWriter.write(folder.path(""), "objects", {}).c_str(), 2));
    ASSERT_EQ(objects->kind(), ImageTrackerDataSet::kKindObject);
    ASSERT_TRUE(tracker->activateDataSet(objects));
    TrackableImpl* target = objects->findTrackableByName("toy");
    ASSERT_NE(target, nullptr);
    target->setUniqueTargetId("toy-1");

    // The object tracker's pose; one from the natural-feature tracker for
    // the same target makes no result.
    auto objectPose = [&](const char* source) {
        SmartPtr<AttributePose> pose(new AttributePose(nullptr, 0));
        pose->setName("toy");
        pose->setSource(source);
        pose->setFlags(1 | 4);
        pose->setPose(kAt);
        pose->setPayload(TaggedByteArray("toy", static_cast<uint16_t>(objects->slot())));
        pose->setDataTime(now);
        return pose;
    };
    for (int frame = 0; frame < 2; ++frame)
    {
        Next();
        SmartPtr<AttributePose> seen = objectPose("SLAMTracker");
        Collect({seen.get()});
        auto* result = ResultOf<RigidBodyTargetResultImpl>(target->getId());
        ASSERT_NE(result, nullptr) << frame;
        EXPECT_EQ(result->pose.data[11], 1.5f);
    }
    Next();
    SmartPtr<AttributePose> other = objectPose("DuridazAZO5");
    Collect({other.get()});
    EXPECT_EQ(ResultOf<RigidBodyTargetResultImpl>(target->getId()), nullptr);
    // Used once (code 6) while seen in two frames, lost once (code 4).
    KitVector<SmartPtr<UsageEvent>> recorded = events->takeAll();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0]->kind, 6);
    EXPECT_TRUE(*recorded[0]->field("ti") == "toy-1");
    EXPECT_EQ(recorded[1]->kind, 4);
    EXPECT_TRUE(recorded[1]->time == now);
}

TEST_F(ImageTrackerCollectTest, TheNodesAreToldHowManyTargetsToLookFor)
{
    // Two image targets allowed: the tracking mask goes on without extended
    // tracking, and the detector and tracker look for two.
    auto* detector = detectorNode->node()->findInterface<IDetectorNFT5>();
    auto* nft = realTracker->node()->findInterface<IDuridazAZO5>();
    ASSERT_TRUE(detector && nft);
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(2));
    EXPECT_TRUE(nft->trackingMaskOutput());
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(1));
    EXPECT_FALSE(nft->trackingMaskOutput());
    ASSERT_TRUE(tracker->startExtendedTracking(IdOf("can"), false));
    EXPECT_TRUE(nft->trackingMaskOutput());
    EXPECT_TRUE(tracker->stopExtendedTracking(IdOf("can"), false));
    EXPECT_FALSE(nft->trackingMaskOutput());

    // With every allowed target tracked the detector waits 400 ms between
    // searches; otherwise it searches every frame.
    auto* detectorObject = TypeCast<DetectorNFT5>(detectorNode->node());
    auto* trackerObject = TypeCast<DuridazAZO5>(realTracker->node());
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(3));
    Next();
    SmartPtr<AttributePose> seen = Tracked("a", kAt);
    Collect({seen.get()});
    EXPECT_EQ(trackerObject->maxSimultaneousTargets(), 3);
    EXPECT_EQ(detectorObject->minInterval(), 0.0f);
    ASSERT_TRUE(tracker->setMaxSimultaneousImageTargets(1));
    Next();
    seen->setDataTime(now);
    Collect({});
    EXPECT_EQ(trackerObject->maxSimultaneousTargets(), 1);
    EXPECT_EQ(detectorObject->minInterval(), 400.0f);
    Next();
    Collect({});
    EXPECT_EQ(detectorObject->minInterval(), 0.0f);
}
