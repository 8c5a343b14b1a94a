// The smart-terrain graph tracker over a real graph: its eleven nodes from
// the node provider behind a camera feed, its start-up and lifecycle, the
// mode switching (which handles run in which state), the builder and its
// reconstructions against the real nodes, the per-frame update over
// attributes published into a store, and the mends (a reconstruction
// outliving its builder, non-finite values, a reset after detach). A
// thread case drives the modes while the workers and frames run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/SmartTerrain/Hooks/TerrainConstants.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Tracker/SmartTerrainGraphTracker.h"
#include "tests/support/KitCameraFeeder.h"
#include "tests/support/KitLogCapture.h"

using namespace VRIX;
using namespace VRIX::SmartTerrain;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
using Tracker = SmartTerrainGraphTracker;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SmartTerrainGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallGeometryGraphNodes();
        graph = SmartPtr<NodeGraph>(NodeGraph::create());
        feeder = std::make_unique<orvex::test::KitCameraFeeder>(*graph, "CameraFeed", KitSize{640, 480}, nullptr);
        leases = std::make_unique<NodeHandleManager>(graph.get());
    }
    void TearDown() override
    {
        if (tracker)
        {
            tracker->deinitialise();
            tracker->detach();
            tracker.reset();
        }
        leases.reset();
        feeder.reset();
        graph->tearDown();
    }
    // Registers the tracker's classes but the node class of the index given.
    void Register(Tracker& t, int32_t skipped = -1)
    {
        for (int32_t i = 0; i < t.nodeTypeCount(); ++i)
        {
            NodeFactory* type = t.nodeType(i);
            ASSERT_NE(type, nullptr) << i;
            if (i == skipped)
                delete type;
            else
                graph->registerFactory(type);
        }
        for (int32_t i = 0; i < t.attributeTypeCount(); ++i)
            graph->attributePool().registerFactory(t.attributeType(i));
    }
    // Attached and initialised, on a single-processor count unless asked.
    Tracker& Ready()
    {
        tracker = std::make_unique<Tracker>();
        Register(*tracker);
        EXPECT_TRUE(tracker->attach(graph.get(), feeder->feedNode(), leases.get()));
        EXPECT_TRUE(tracker->initialise());
        tracker->setProcessorCount([] { return 4; });
        return *tracker;
    }
    SLAMMapManager& Maps() const
    {
        return TypeCast<SLAMController>(tracker->slotNode(Tracker::kSlamController)->node())->mapManager();
    }

    SmartPtr<NodeGraph> graph;
    std::unique_ptr<orvex::test::KitCameraFeeder> feeder;
    std::unique_ptr<NodeHandleManager> leases;
    std::unique_ptr<Tracker> tracker;
};

// ---- the graph ------------------------------------------------------------------------------------

TEST_F(SmartTerrainGraph, AttachWiresTheElevenNodesAndDetachDropsThem)
{
    Tracker made;
    EXPECT_EQ(made.nodeTypeCount(), 10);
    EXPECT_EQ(made.nodeType(10), nullptr);
    EXPECT_EQ(made.nodeType(-1), nullptr);
    EXPECT_EQ(made.attributeTypeCount(), 2);
    EXPECT_EQ(made.attributeType(2), nullptr);
    EXPECT_TRUE(made.matchesType(SmartTerrainTrackerImpl::typeId()));
    EXPECT_EQ(made.getState(), kTerrainCreated);
    EXPECT_FALSE(made.start());  // no nodes

    Tracker& t = Ready();
    EXPECT_EQ(t.getState(), kTerrainIdle);
    for (int32_t slot = 0; slot < Tracker::kSlotCount; ++slot)
    {
        ASSERT_NE(t.slotNode(slot), nullptr) << slot;
        EXPECT_NE(t.slotRequest(slot), Tracker::kNoRequest) << slot;
    }
    // The chain's order behind the camera, and the terrain pair behind the
    // triggered source.
    const char* chain[] = {"MotionModelConstantVelocity", "SLAMTracker", "SensorFusionPredict", "SensorFusionUpdate",
                           "SLAMCoupler", "SLAMMapper", "Relocator", "SLAMController"};
    const int32_t chainSlots[] = {Tracker::kMotionModel, Tracker::kSlamTracker, Tracker::kFusionPredict,
                                  Tracker::kFusionUpdate, Tracker::kSlamCoupler, Tracker::kSlamMapper,
                                  Tracker::kRelocator, Tracker::kSlamController};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_STREQ(t.slotNode(chainSlots[i])->getClassName().c_str(), chain[i]);
        INode* before = i == 0 ? feeder->feedNode() : t.slotNode(chainSlots[i - 1]);
        EXPECT_TRUE(PathMatches(t.slotNode(chainSlots[i]), before, nullptr, 0)) << chain[i];
    }
    ASSERT_NE(t.triggeredSource(), nullptr);
    EXPECT_TRUE(PathMatches(t.slotNode(Tracker::kPlaneDetector), t.triggeredSource(), nullptr, 0));
    EXPECT_TRUE(PathMatches(t.slotNode(Tracker::kTerrainBuilder), t.slotNode(Tracker::kPlaneDetector), nullptr, 0));
    EXPECT_TRUE(t.slotNode(Tracker::kTerrainBuilder)->isEnabled());  // its own thread
    EXPECT_TRUE(PathMatches(t.triggeredSource(), t.slotNode(Tracker::kSlamController), nullptr, 0));
    EXPECT_EQ(Maps().trackerCount(), 1);
    EXPECT_EQ(Maps().couplerCount(), 1);
    // Both maps made by init; the coupler's followed.
    EXPECT_TRUE(Maps().hasMap(kTerrainMapName));
    EXPECT_TRUE(Maps().hasMap(kTerrainSecondMapName));
    EXPECT_FALSE(Maps().isMapActive(kTerrainMapName));

    t.deinitialise();
    for (int round = 0; round < 2; ++round)
    {
        t.detach();
        for (int32_t slot = 0; slot < Tracker::kSlotCount; ++slot)
        {
            EXPECT_EQ(t.slotNode(slot), nullptr);
            EXPECT_EQ(t.slotRequest(slot), Tracker::kNoRequest);
        }
    }
    t.beforeSiblingAttach();  // no node to wait for
    t.onCameraChanged(nullptr);
    EXPECT_FALSE(t.start());
    tracker.reset();
}

namespace
{
// The output formats a camera is asked for, sized and scaled.
class RecordedFormats final : public IImageSequence
{
public:
    explicit RecordedFormats(BaseNode* node) : IImageSequence(node, node->interfaces()) {}
    bool open(const PLCameraRecord&) override { return true; }
    bool close() override { return true; }
    bool addOutputFormat(int32_t width, int32_t height, uint32_t format) override
    {
        sized.push_back({width, height, format, 1});
        return true;
    }
    bool addOutputFormatScaled(float x, float y, uint32_t format) override
    {
        scaled.push_back({x, y, format});
        return true;
    }
    void clearOutputFormats() override {}
    float getAverageFrameTime() override { return 0; }

    struct Scaled
    {
        float x, y;
        uint32_t format;
    };
    std::vector<ImageFormatRecord> sized;
    std::vector<Scaled> scaled;
};
}

// The nodes ask for grey pictures; the terrain learns from keyframe colour,
// which the SLAM tracker keeps only when the camera delivers a colour frame:
// a camera change also asks for the camera's NV12 at its capture size.
TEST_F(SmartTerrainGraph, ACameraChangeAsksForTheColourFramesTheTerrainLearnsFrom)
{
    BaseNode* camera = feeder->feedNode()->node();
    // Gone before the node (which never deletes what a test registers).
    auto formats = std::make_unique<RecordedFormats>(camera);
    camera->registerInterface(IImageSequence::interfaceName(), IImageSequence::typeId(), formats.get());
    Tracker& t = Ready();
    t.onCameraChanged(nullptr);
    ASSERT_EQ(formats->scaled.size(), 1u);
    EXPECT_EQ(formats->scaled[0].x, 1.0f);
    EXPECT_EQ(formats->scaled[0].y, 1.0f);
    EXPECT_EQ(formats->scaled[0].format, static_cast<uint32_t>(kPixelFormatNV12));
    for (const ImageFormatRecord& format : formats->sized)
        EXPECT_EQ(format.format, static_cast<uint32_t>(kPixelFormatGrayscale));
}

TEST_F(SmartTerrainGraph, AGraphWithoutTheTriggeredSourceClassRefusesTheAttach)
{
    tracker = std::make_unique<Tracker>();
    Register(*tracker, 5);  // "SLAMMapperTriggeredSource"
    EXPECT_FALSE(tracker->attach(graph.get(), feeder->feedNode(), leases.get()));
    // The eight chain nodes stay stored; the terrain pair was not asked for.
    EXPECT_NE(tracker->slotNode(Tracker::kSlamController), nullptr);
    EXPECT_EQ(tracker->slotNode(Tracker::kPlaneDetector), nullptr);
    EXPECT_FALSE(tracker->start());
    tracker->detach();
    tracker.reset();
}

// ---- lifecycle -----------------------------------------------------------------------------------------

TEST_F(SmartTerrainGraph, StartStopScaleAndPools)
{
    Tracker& t = Ready();
    // A single-core device: refused with the info line, still Idle; no count
    // at all: not checked.
    t.setProcessorCount([] { return 1; });
    {
        orvex::test::KitLogCapture capture;
        EXPECT_FALSE(t.start());
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, KitLogger::kInfo);
        EXPECT_TRUE(EndsWith(lines[0].text, "Cannot enable smart terrain on a single core device")) << lines[0].text;
    }
    EXPECT_EQ(t.getState(), kTerrainIdle);
    EXPECT_FALSE(t.isActive());
    t.setProcessorCount(nullptr);
    ASSERT_TRUE(t.start());
    EXPECT_EQ(t.getState(), kTerrainStarted);
    EXPECT_TRUE(t.isActive());
    ASSERT_TRUE(t.start());  // stops first, then Started again
    EXPECT_EQ(t.getState(), kTerrainStarted);
    t.stop();
    EXPECT_EQ(t.getState(), kTerrainIdle);
    t.stop();  // in Idle: nothing
    EXPECT_EQ(t.getState(), kTerrainIdle);

    const struct
    {
        float scale;
        bool taken;
        float kept;
    } scales[] = {{0.0f, false, 1.0f}, {-2.0f, true, -2.0f}, {kNaN, false, -2.0f}, {kInf, false, -2.0f},
                  {1000.0f, true, 1000.0f}};
    for (const auto& c : scales)
    {
        EXPECT_EQ(t.setScaleToMillimeter(c.scale), c.taken) << c.scale;
        EXPECT_EQ(t.getScaleToMillimeter(), c.kept) << c.scale;
    }

    // Results come from the pools and go back to them; a result of another
    // class is left alone.
    SmartPtr<SmartTerrainResultImpl> surface = t.acquireResult();
    SmartPtr<SmartTerrainObjectResultImpl> prop = t.acquireObjectResult();
    SmartPtr<Internal::Result> other(new SmartTerrainResult());
    EXPECT_FALSE(t.reclaimResult(other.get()));
    EXPECT_FALSE(t.reclaimResult(nullptr));
    EXPECT_EQ(t.pooledResultCount(), 0u);
    EXPECT_TRUE(t.reclaimResult(surface.get()));
    EXPECT_TRUE(t.reclaimResult(prop.get()));
    EXPECT_EQ(t.pooledResultCount(), 2u);
    EXPECT_EQ(t.acquireResult().get(), surface.get());
    ASSERT_TRUE(t.start());
    t.stop();  // enterIdle: pools emptied
    EXPECT_EQ(t.pooledResultCount(), 0u);
}

// ---- mode control --------------------------------------------------------------------------------------

// Which of the switched nodes run in each mode.
struct Running
{
    bool tracker, fusion, mapper, detector;
};

class SmartTerrainModes : public SmartTerrainGraph
{
protected:
    Running Nodes() const
    {
        auto on = [this](int32_t slot) {
            return tracker->slotNode(slot)->getPaused() == 0;
        };
        return Running{on(Tracker::kSlamTracker), on(Tracker::kFusionPredict) && on(Tracker::kSlamCoupler),
                       on(Tracker::kSlamMapper) && on(Tracker::kRelocator) && on(Tracker::kTerrainBuilder),
                       on(Tracker::kPlaneDetector)};
    }
};

TEST_F(SmartTerrainModes, RequestsMoveBetweenTheStatesAsTheTableSays)
{
    Tracker& t = Ready();
    // From Idle a target request configures but stays Idle; the start then
    // enters the builder's state.
    const struct
    {
        int32_t from;
        int32_t target;
        bool answer;
        int32_t to;
    } cases[] = {
        {kTerrainIdle, kTerrainIdle, true, kTerrainIdle},
        {kTerrainIdle, kTerrainFromTargetStopped, true, kTerrainIdle},
        {kTerrainIdle, kTerrainFromEnvironmentActive, true, kTerrainIdle},
        {kTerrainIdle, kTerrainStarted, true, kTerrainStarted},
        {kTerrainStarted, kTerrainFromTargetStopped, false, kTerrainStarted},
        {kTerrainStarted, kTerrainFromEnvironmentStopped, false, kTerrainStarted},
        {kTerrainStarted, kTerrainFromTargetActive, true, kTerrainFromTargetActive},
        {kTerrainFromTargetActive, kTerrainFromEnvironmentActive, false, kTerrainFromTargetActive},
        {kTerrainFromTargetActive, kTerrainFromTargetActive, true, kTerrainFromTargetActive},
        {kTerrainFromTargetActive, kTerrainFromTargetStopped, true, kTerrainFromTargetStopped},
        {kTerrainFromTargetStopped, kTerrainFromTargetActive, true, kTerrainFromTargetActive},
        {kTerrainFromTargetActive, kTerrainStarted, true, kTerrainStarted},
        {kTerrainStarted, kTerrainFromEnvironmentActive, true, kTerrainFromEnvironmentActive},
        {kTerrainFromEnvironmentActive, kTerrainFromEnvironmentStopped, true, kTerrainFromEnvironmentStopped},
        {kTerrainFromEnvironmentStopped, kTerrainFromTargetActive, false, kTerrainFromEnvironmentStopped},
        {kTerrainFromEnvironmentStopped, kTerrainIdle, true, kTerrainIdle},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(t.getState(), c.from) << c.from << " -> " << c.target;
        EXPECT_EQ(t.requestState(c.target), c.answer) << c.from << " -> " << c.target;
        EXPECT_EQ(t.getState(), c.to) << c.from << " -> " << c.target;
    }
}

TEST_F(SmartTerrainModes, EachModeRunsItsNodesOnItsMap)
{
    Tracker& t = Ready();
    ASSERT_TRUE(t.start());
    EXPECT_EQ(t.getState(), kTerrainStarted);
    Running idle = Nodes();
    EXPECT_FALSE(idle.tracker || idle.fusion || idle.mapper || idle.detector);
    ASSERT_TRUE(t.requestState(kTerrainFromTargetActive));
    Running target = Nodes();
    EXPECT_TRUE(target.tracker);
    EXPECT_FALSE(target.fusion);
    EXPECT_TRUE(target.mapper);
    EXPECT_FALSE(target.detector);
    EXPECT_TRUE(Maps().isMapActive(kTerrainMapName));
    EXPECT_FALSE(Maps().isMapActive(kTerrainSecondMapName));
    ISLAMTracker* slam = t.slotNode(Tracker::kSlamTracker)->node()->findInterface<ISLAMTracker>();
    ASSERT_NE(slam, nullptr);
    EXPECT_TRUE(slam->switchState());  // mapping on
    ASSERT_TRUE(t.requestState(kTerrainFromTargetStopped));
    EXPECT_FALSE(slam->switchState());

    ASSERT_TRUE(t.requestState(kTerrainStarted));
    ASSERT_TRUE(t.requestState(kTerrainFromEnvironmentActive));
    Running environment = Nodes();
    EXPECT_FALSE(environment.tracker);
    EXPECT_TRUE(environment.fusion);
    EXPECT_TRUE(environment.mapper);
    EXPECT_TRUE(environment.detector);
    EXPECT_TRUE(Maps().isMapActive(kTerrainSecondMapName));
    EXPECT_FALSE(Maps().isMapActive(kTerrainMapName));
    ISLAMTracker* coupler = t.slotNode(Tracker::kSlamCoupler)->node()->findInterface<ISLAMTracker>();
    EXPECT_TRUE(coupler->switchState());

    t.stop();
    Running stopped = Nodes();
    EXPECT_FALSE(stopped.tracker || stopped.fusion || stopped.mapper || stopped.detector);
    EXPECT_FALSE(Maps().isMapActive(kTerrainSecondMapName));
}

// ---- the per-frame update ------------------------------------------------------------------------------

// Attributes published into a store for one frame time.
class FrameAttributes
{
public:
    explicit FrameAttributes(int64_t nanoseconds) : time(KitTimestamp::fromNanoseconds(nanoseconds)) {}

    KitMesh* mesh(int32_t kind, int32_t id, int32_t revision, int32_t parent, std::vector<Point3F> vertices,
                  const float* box = nullptr, const char* source = "SLAMMapper")
    {
        SmartPtr<AttributeMesh> attribute(new AttributeMesh(nullptr, 0));
        attribute->setSource(source);
        attribute->setDataTime(time);
        attribute->setValueA(id);
        attribute->setValueB(revision);
        attribute->setValueC(kind);
        attribute->setLast(parent);
        SmartPtr<KitMesh> made(new KitMesh());
        for (const Point3F& p : vertices)
            made->vertices.pushBack(p);
        attribute->setMesh(made.get());
        if (box != nullptr)
            attribute->setBlock(box);
        store.publish(attribute.get());
        return made.get();
    }
    void pose(const char* source, uint32_t flags, const float pose[12], const char* name = "map")
    {
        SmartPtr<AttributePose> attribute(new AttributePose(nullptr, 0));
        attribute->setSource(source);
        attribute->setName(name);
        attribute->setDataTime(time);
        attribute->setFlags(flags);
        attribute->setPose(pose);
        store.publish(attribute.get());
    }

    KitTimestamp time;
    AttributeStore store;
};

const float kIdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

struct Collected
{
    std::vector<SmartPtr<SmartTerrainResultImpl>> surfaces;
    std::vector<SmartPtr<SmartTerrainObjectResultImpl>> props;
};

// The frame's results by kind (held, not handed back to the pools).
Collected Collect(Tracker& t, FrameAttributes& frame)
{
    KitVector<SmartPtr<Internal::Result>> results;
    t.collectFrameResults(frame.store, results, frame.time);
    Collected out;
    for (const SmartPtr<Internal::Result>& result : results)
    {
        if (auto* surface = TypeCast<SmartTerrainResultImpl>(result.get()))
            out.surfaces.emplace_back(surface);
        else if (auto* prop = TypeCast<SmartTerrainObjectResultImpl>(result.get()))
            out.props.emplace_back(prop);
    }
    return out;
}

class SmartTerrainFrames : public SmartTerrainGraph
{
protected:
    void SetUp() override
    {
        SmartTerrainGraph::SetUp();
        Ready();
        ASSERT_TRUE(tracker->start());
        ASSERT_TRUE(tracker->requestState(kTerrainFromTargetActive));
    }
};

TEST_F(SmartTerrainFrames, SurfacesRevisionsAndNavigationMeshes)
{
    Tracker& t = *tracker;
    const float box[9] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
    {
        FrameAttributes frame(100);
        // Navigation mesh before its surface: the new record gets it.
        KitMesh* nav = frame.mesh(4, 7, 1, -1, {{0, 0, 0}});
        KitMesh* surface = frame.mesh(1, 7, 1, -1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        frame.mesh(1, 8, 1, -1, {{0, 0, 0}}, nullptr, "Elsewhere");  // another source: ignored
        frame.mesh(2, 3, 1, 7, {{1, 2, 0}, {3, 4, 0}}, box);
        const Collected got = Collect(t, frame);
        ASSERT_EQ(got.surfaces.size(), 1u);
        SurfaceRecord* record = got.surfaces[0]->getTrackable();
        EXPECT_EQ(record->getMesh(), surface);
        EXPECT_EQ(record->getNavMesh(), nav);
        EXPECT_FALSE(got.surfaces[0]->tracked);  // no camera pose this frame
        ASSERT_EQ(got.props.size(), 1u);
        // The prop's centroid is its vertices' mean; mesh and box follow it.
        const PropRecord* prop = got.props[0]->getTrackable();
        EXPECT_EQ(prop->getCentroid()[0], 2);
        EXPECT_EQ(prop->getCentroid()[1], 3);
        EXPECT_EQ(prop->getMesh()->vertices[0].x, -1);
        EXPECT_EQ(prop->getMesh()->vertices[1].y, 1);
        EXPECT_EQ(prop->boxData()[0], -2);
        EXPECT_EQ(prop->boxData()[1], -3);
        EXPECT_EQ(t.getBuilder().getReconstruction(0), nullptr);
    }
    SurfaceRecord* first = nullptr;
    {
        FrameAttributes frame(200);
        frame.mesh(1, 7, 1, -1, {{5, 5, 5}});  // same revision: nothing new
        frame.mesh(4, 7, 2, -1, {{9, 9, 9}});  // no surface update: dropped
        frame.mesh(2, 4, 1, 7, {{0, 0, 0}});   // new prop without a surface change: not added
        const Collected got = Collect(t, frame);
        ASSERT_EQ(got.surfaces.size(), 1u);
        first = got.surfaces[0]->getTrackable();
        EXPECT_EQ(first->getNavMesh()->vertices[0].x, 0);
        ASSERT_EQ(got.props.size(), 1u);  // the prop missing from the frame stays
        EXPECT_EQ(got.props[0]->getTrackable()->getId(), 3);
    }
    {
        FrameAttributes frame(300);
        KitMesh* surface = frame.mesh(1, 7, 2, -1, {{0, 0, 0}});
        KitMesh* nav = frame.mesh(4, 7, 2, -1, {{1, 1, 1}});  // after its surface: set directly
        frame.mesh(2, 5, 1, 7, {});                           // no vertices: the box centre
        const float camera[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0, 2};
        frame.pose("SLAMTracker", 0x4, camera);
        const Collected got = Collect(t, frame);
        ASSERT_EQ(got.surfaces.size(), 1u);
        SurfaceRecord* record = got.surfaces[0]->getTrackable();
        EXPECT_NE(record, first);  // a new revision is a new record
        EXPECT_EQ(record->getMesh(), surface);
        EXPECT_EQ(record->getNavMesh(), nav);
        EXPECT_TRUE(got.surfaces[0]->tracked);
        // The surface's identity pose placed by the camera's: [0 -1 0 | 0.5], ...
        EXPECT_EQ(got.surfaces[0]->pose.data[1], -1);
        EXPECT_EQ(got.surfaces[0]->pose.data[3], 0.5f);
        EXPECT_EQ(got.surfaces[0]->pose.data[11], 2);
        // The frame's surface change makes the prop table this frame's props.
        ASSERT_EQ(got.props.size(), 1u);
        EXPECT_EQ(got.props[0]->getTrackable()->getId(), 5);
        EXPECT_TRUE(got.props[0]->tracked);
        EXPECT_EQ(got.props[0]->getTrackable()->getCentroid()[0], 0);
    }
}

TEST_F(SmartTerrainFrames, ResetGateAndResetReconstruction)
{
    Tracker& t = *tracker;
    auto withSurface = [](int64_t time, int32_t revision) {
        auto frame = std::make_unique<FrameAttributes>(time);
        frame->mesh(1, 1, revision, -1, {{0, 0, 0}});
        return frame;
    };
    {
        // The SLAM tracker queued a map reset in this frame: no results.
        auto frame = withSurface(10, 1);
        SmartPtr<AttributeBoolean> queued(new AttributeBoolean(nullptr, 0));
        queued->setName("ResetMapQueued");
        queued->setSource("SLAMTracker");
        queued->setDataTime(frame->time);
        queued->set(true);
        frame->store.publish(queued.get());
        EXPECT_TRUE(Collect(t, *frame).surfaces.empty());
        EXPECT_EQ(t.surfaceCount(), 0u);
    }
    EXPECT_EQ(Collect(t, *withSurface(20, 1)).surfaces.size(), 1u);

    // A reset keeps the mode, empties the tables and skips the next frame.
    ASSERT_TRUE(t.requestState(kTerrainStarted));
    ASSERT_TRUE(t.requestState(kTerrainFromEnvironmentActive));
    ASSERT_TRUE(t.requestState(kTerrainFromEnvironmentStopped));
    EXPECT_EQ(Collect(t, *withSurface(30, 2)).surfaces.size(), 1u);
    ASSERT_TRUE(t.resetReconstruction());
    EXPECT_EQ(t.getState(), kTerrainFromEnvironmentStopped);
    EXPECT_EQ(t.surfaceCount(), 0u);
    EXPECT_TRUE(Collect(t, *withSurface(40, 3)).surfaces.empty());
    EXPECT_EQ(Collect(t, *withSurface(50, 3)).surfaces.size(), 1u);

    // In Idle it stays Idle; the inactive tracker still lists its surfaces,
    // untracked.
    t.stop();
    ASSERT_TRUE(t.resetReconstruction());
    EXPECT_EQ(t.getState(), kTerrainIdle);
    FrameAttributes frame(60);
    frame.mesh(1, 9, 1, -1, {{0, 0, 0}});
    EXPECT_TRUE(Collect(t, frame).surfaces.empty());  // the tables were emptied

    // After detach the reset skips the empty slots.
    t.deinitialise();
    t.detach();
    EXPECT_TRUE(t.resetReconstruction());
    tracker.reset();
}

// ---- the builder and its reconstructions ------------------------------------------------------------

struct RecordingSink final : InitializationTargetSink
{
    int32_t setInitializationTargets(const KitVector<KitByteArray>& targets) override
    {
        lists.push_back(targets.size());
        return answer;
    }
    int32_t answer = 1;
    std::vector<uint64_t> lists;
};

TEST_F(SmartTerrainGraph, TheBuilderListsOneReconstructionAndStartsItThroughTheModes)
{
    Tracker& t = Ready();
    SmartTerrainBuilderImpl& builder = t.getBuilder();
    EXPECT_EQ(builder.init(), 1);
    EXPECT_EQ(builder.createReconstruction("Reconstruction"), nullptr);
    EXPECT_EQ(builder.createReconstruction(nullptr), nullptr);
    ReconstructionImpl* target = builder.createReconstruction("ReconstructionFromTarget");
    ReconstructionImpl* environment = builder.createReconstruction("ReconstructionFromEnvironment");
    ASSERT_NE(target, nullptr);
    ASSERT_NE(environment, nullptr);
    float area[4] = {7, 7, 7, 7};
    target->getMaximumArea(area[0], area[1], area[2], area[3]);
    EXPECT_EQ(std::vector<float>(area, area + 4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(target->getState(), 0);
    EXPECT_FALSE(target->isReconstructing());
    EXPECT_EQ(builder.firstReconstructionState(), kTerrainStarted);
    EXPECT_EQ(builder.requestStart(target), 0);  // not listed

    ASSERT_TRUE(t.start());
    EXPECT_EQ(builder.addReconstruction(target), 1);
    EXPECT_EQ(t.getState(), kTerrainFromTargetActive);
    EXPECT_EQ(builder.addReconstruction(environment), 0);
    EXPECT_EQ(builder.getNumReconstructions(), 1u);
    EXPECT_EQ(builder.getReconstruction(1), nullptr);
    ASSERT_TRUE(target->start());
    EXPECT_EQ(target->getState(), 2);
    EXPECT_EQ(builder.firstReconstructionState(), kTerrainFromTargetActive);
    ASSERT_TRUE(target->stop());
    EXPECT_EQ(t.getState(), kTerrainFromTargetStopped);
    EXPECT_EQ(builder.firstReconstructionState(), kTerrainFromTargetStopped);
    // Stop, then start again from Idle: the builder's state is re-entered.
    t.stop();
    ASSERT_TRUE(t.start());
    EXPECT_EQ(t.getState(), kTerrainFromTargetStopped);
    EXPECT_EQ(builder.removeReconstruction(1), 0);
    EXPECT_EQ(builder.removeReconstruction(0), 1);
    EXPECT_EQ(t.getState(), kTerrainStarted);

    // The environment reconstruction refuses changes while it runs.
    EXPECT_TRUE(environment->setNavMeshPadding(-0.5f));  // stopped: accepted, no sign check
    EXPECT_EQ(builder.addReconstruction(environment), 1);
    EXPECT_EQ(t.getState(), kTerrainFromEnvironmentActive);
    ASSERT_TRUE(environment->start());
    EXPECT_EQ(environment->getState(), 1);
    EXPECT_FALSE(environment->setMaximumArea(0, 1, 0, 1));
    EXPECT_FALSE(environment->setNavMeshPadding(0.1f));
    {
        // No coupled pose in this frame: state 1; a coupled pose with a
        // surface: 3.
        FrameAttributes frame(5);
        frame.mesh(1, 1, 1, -1, {{0, 0, 0}});
        Collect(t, frame);
        EXPECT_EQ(environment->getState(), 1);
        FrameAttributes posed(6);
        posed.pose("SLAMCoupler", 0x1000, kIdentityPose);
        Collect(t, posed);
        EXPECT_EQ(environment->getState(), 3);
    }
    EXPECT_TRUE(environment->stop());
    EXPECT_EQ(environment->getState(), 0);
    EXPECT_EQ(builder.destroyReconstruction(environment), 1);  // listed: removed first
    EXPECT_EQ(t.getState(), kTerrainStarted);
    EXPECT_EQ(builder.destroyReconstruction(nullptr), 0);
    EXPECT_EQ(builder.destroyReconstruction(target), 1);
    EXPECT_EQ(builder.resetReconstructions(), 1);
}

TEST_F(SmartTerrainGraph, TheTargetReconstructionsSettingsAndConfiguration)
{
    Tracker& t = Ready();
    auto* target = static_cast<ReconstructionFromTargetImpl*>(
        t.getBuilder().createReconstruction("ReconstructionFromTarget"));
    ASSERT_NE(target, nullptr);
    SLAMConfiguration& settings = SlamContextOf(graph.get(), "default")->configuration();
    // The area switch turns on above a diagonal of 0.1 (squared 0.01).
    const struct
    {
        float maxX;
        uint8_t enabled;
    } diagonals[] = {{0.0999f, 0}, {0.1001f, 1}};
    for (const auto& c : diagonals)
    {
        ASSERT_TRUE(target->setMaximumArea(0, c.maxX, 0, 0));
        EXPECT_EQ(target->settingsModifier().areaEnabled, c.enabled) << c.maxX;
        EXPECT_EQ(settings.terrain.maximumAreaEnabled, c.enabled) << c.maxX;  // applied at once
    }
    // Caller's order in and out; stored as (min x, min y, max x, max y).
    ASSERT_TRUE(target->setMaximumArea(-0.5f, 0.5f, -0.25f, 0.25f));
    EXPECT_EQ(settings.terrain.maximumArea[1], -0.25f);
    float area[4];
    target->getMaximumArea(area[0], area[1], area[2], area[3]);
    EXPECT_EQ(std::vector<float>(area, area + 4), (std::vector<float>{-0.5f, 0.5f, -0.25f, 0.25f}));
    EXPECT_FALSE(target->setMaximumArea(kNaN, 1, 0, 1));
    EXPECT_FALSE(target->setNavMeshPadding(kNaN));

    {
        orvex::test::KitLogCapture capture;
        EXPECT_FALSE(target->setNavMeshPadding(-0.5f));
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_EQ(capture.Lines()[0].level, KitLogger::kWarning);
        EXPECT_TRUE(EndsWith(capture.Lines()[0].text,
                             "ReconstructionFromTargetImpl::setNavMeshPadding: unsupported negative padding value"));
    }
    EXPECT_EQ(target->navMeshPadding(), 0);
    EXPECT_TRUE(target->setNavMeshPadding(0));
    EXPECT_TRUE(target->setNavMeshPadding(0.02f));
    EXPECT_EQ(settings.terrain.navMeshPadding, 0.02f);

    // A null pose is the identity; a non-finite box or pose is refused.
    const float minimum[3] = {-1, -1, 0}, maximum[3] = {1, 1, 1};
    const uint8_t key[] = {0, 1, 'p'};
    KitByteArray data;
    data.assign(key, sizeof(key));
    ASSERT_TRUE(target->setInitializationTarget(data, minimum, maximum, nullptr));
    EXPECT_EQ(std::vector<float>(target->offsetPose(), target->offsetPose() + 12),
              std::vector<float>(kIdentityPose, kIdentityPose + 12));
    const float badPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, kNaN, 0, 0};
    EXPECT_FALSE(target->setInitializationTarget(data, minimum, maximum, badPose));
    const float badBox[3] = {kInf, 0, 0};
    EXPECT_FALSE(target->setInitializationTarget(data, badBox, maximum, nullptr));

    // The box holds the whole area: the warning, and still applied; a
    // second call without a change does nothing.
    auto* terrain = t.slotNode(Tracker::kTerrainBuilder)->node()->findInterface<ITerrain>();
    ASSERT_NE(terrain, nullptr);
    // No worker steps the terrain builder here (the tracker is not started);
    // the triggered source's polling thread, which reads the settings the
    // preset rewrites, is stopped as the tracker stops it around its calls.
    auto* source = t.triggeredSource()->node()->findInterface<ISLAMMapperTriggeredSource>();
    ASSERT_NE(source, nullptr);
    source->stop();
    RecordingSink sink;
    {
        orvex::test::KitLogCapture capture;
        EXPECT_TRUE(target->applyConfiguration(graph.get(), terrain, &sink, 1000));
        const auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0].text);
        EXPECT_TRUE(EndsWith(lines[0].text,
                             "ReconstructionFromTargetImpl::applyConfiguration: reconstruction area is fully within "
                             "occluder area, no reco possible"));
    }
    EXPECT_EQ(sink.lists, std::vector<uint64_t>{1});
    EXPECT_EQ(settings.keyframeScale.scaleMode, 2);  // the target preset
    EXPECT_EQ(settings.terrain.navMeshPadding, 0.02f);
    EXPECT_FALSE(target->applyConfiguration(graph.get(), terrain, &sink, 1000));
    // The SLAM tracker's refusal keeps it dirty.
    ASSERT_TRUE(target->setInitializationTarget(data, minimum, maximum, nullptr));
    sink.answer = 0;
    EXPECT_FALSE(target->applyConfiguration(graph.get(), terrain, &sink, 1000));
    EXPECT_TRUE(target->configurationDirty());
    // With the area all zeros: no warning.
    ASSERT_TRUE(target->setMaximumArea(0, 0, 0, 0));
    sink.answer = 1;
    {
        orvex::test::KitLogCapture capture;
        EXPECT_TRUE(target->applyConfiguration(graph.get(), terrain, &sink, 1000));
        EXPECT_TRUE(capture.Lines().empty());
    }
    EXPECT_EQ(t.getBuilder().destroyReconstruction(target), 1);
}

TEST_F(SmartTerrainGraph, AReconstructionOutlivingItsTrackerIsDetached)
{
    Tracker& t = Ready();
    ReconstructionImpl* target = t.getBuilder().createReconstruction("ReconstructionFromTarget");
    ReconstructionImpl* environment = t.getBuilder().createReconstruction("ReconstructionFromEnvironment");
    ASSERT_TRUE(t.start());
    ASSERT_EQ(t.getBuilder().addReconstruction(target), 1);
    t.deinitialise();
    t.detach();
    tracker.reset();  // the builder goes with it
    for (ReconstructionImpl* r : {target, environment})
    {
        EXPECT_EQ(r->builder(), nullptr);
        EXPECT_FALSE(r->start());
        EXPECT_FALSE(r->stop());
        EXPECT_FALSE(r->reset());
        delete r;  // reaches no freed builder (the sanitizers check)
    }
}

// ---- threads -------------------------------------------------------------------------------------------

// Modes, resets and reconstruction calls on this thread while frames are
// collected on another and the terrain builder's worker and the triggered
// source's polling thread run.
TEST_F(SmartTerrainGraph, ModesAndResetsWhileFramesAreCollected)
{
    Tracker& t = Ready();
    ReconstructionImpl* environment = t.getBuilder().createReconstruction("ReconstructionFromEnvironment");
    ASSERT_TRUE(t.start());
    std::atomic<bool> done{false};
    std::thread frames([&] {
        for (int64_t time = 1; !done.load(); ++time)
        {
            FrameAttributes frame(time);
            frame.mesh(1, 1, static_cast<int32_t>(time), -1, {{0, 0, 0}});
            frame.mesh(2, 2, 1, 1, {{0, 0, 0}, {1, 1, 0}});
            frame.pose("SLAMCoupler", 0x1000, kIdentityPose);
            Collect(t, frame);
        }
    });
    // The camera's frames step the chain on this thread, between the
    // changes: the presets rewrite the group's settings, which the chain's
    // nodes read as frames arrive.
    for (int round = 0; round < 20; ++round)
    {
        feeder->step();
        t.getBuilder().addReconstruction(environment);
        environment->start();
        environment->stop();
        t.resetReconstruction();
        t.getBuilder().removeReconstruction(0);
        t.requestState(kTerrainFromTargetActive);
        t.requestState(kTerrainStarted);
        t.stop();
        t.start();
    }
    done.store(true);
    frames.join();
    EXPECT_EQ(t.getBuilder().destroyReconstruction(environment), 1);
}
}
