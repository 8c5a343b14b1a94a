// The smart-terrain nodes' rules one by one: the plane attribute, the
// module's tables, the plane detector's inputs and estimation in a graph
// with the real mapper, the terrain builder core's notices, schedule and
// publication, and the surfaces made and moved by planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SmartTerrain/Nodes/AttributePlane.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"
#include "Tracking/SmartTerrain/Terrain/TerrainConstruction.h"
#include "tests/support/SlamScenes.h"
#include "tests/support/TrueMapSnapshots.h"
#include "tests/Tracking/SmartTerrain/TerrainGraphRig.h"

namespace
{
using namespace VRIX;
using namespace orvex::test;

KitVector<Vec2F> Outline(int count)
{
    KitVector<Vec2F> outline;
    for (int i = 0; i < count; ++i)
        outline.pushBack(Vec2F{{float(i), float(-i)}});
    return outline;
}

TEST(AttributePlane, PrintsItsPoseAndReallocatesListsOnlyToGrow)
{
    AttributePool pool;
    pool.registerFactory(TerrainModule::createAttributeFactory(0));
    SmartPtr<AttributePlane> plane(pool.acquire<AttributePlane>());
    ASSERT_TRUE(plane);
    const std::string text = plane->toString().c_str();
    EXPECT_EQ(text.rfind("Plane ([1.000000 0.000000 0.000000 0.000000; 0.000000 1.000000 0.000000 0.000000; "
                         "0.000000 0.000000 1.000000 0.000000] pose) (",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.back(), ')');
    EXPECT_EQ(plane->planeId(), -1);

    // 10 points, then 3 (storage kept), then 20 (exactly 20).
    plane->setOutline(Outline(10));
    const Vec2F* storage = plane->outline().data();
    plane->setOutline(Outline(3));
    EXPECT_EQ(plane->outline().size(), 3u);
    EXPECT_EQ(plane->outline().data(), storage);
    EXPECT_EQ(plane->outline().capacity(), 10u);
    plane->setOutline(Outline(20));
    EXPECT_EQ(plane->outline().capacity(), 20u);
    EXPECT_EQ(plane->outline()[19].data[1], -19.0f);

    // Recycled: the plane id back to -1, the outline kept until set.
    plane->setPlaneId(12);
    BaseAttribute* raw = plane.get();
    plane = nullptr;
    SmartPtr<AttributePlane> again(pool.acquire<AttributePlane>());
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->planeId(), -1);
    EXPECT_EQ(again->outline().size(), 20u);
}

TEST(TerrainModule, TwoNodeFactoriesAndOneAttributeFactory)
{
    ASSERT_EQ(TerrainModule::nodeFactoryCount(), 2);
    ASSERT_EQ(TerrainModule::attributeFactoryCount(), 1);
    const char* names[2] = {"TerrainBuilder", "PlaneDetector"};
    for (int32_t i = 0; i < 2; ++i)
    {
        NodeFactory* factory = TerrainModule::createNodeFactory(i);
        ASSERT_NE(factory, nullptr);
        EXPECT_STREQ(factory->typeName(), names[i]);
        delete factory;
    }
    EXPECT_EQ(TerrainModule::createNodeFactory(2), nullptr);
    EXPECT_EQ(TerrainModule::createNodeFactory(-1), nullptr);
    AttributeFactory* plane = TerrainModule::createAttributeFactory(0);
    ASSERT_NE(plane, nullptr);
    EXPECT_STREQ(plane->typeName(), "AttributePlane");
    delete plane;
    EXPECT_EQ(TerrainModule::createAttributeFactory(1), nullptr);
}

// ---- the plane detector

uint64_t PlanesPublished(TerrainGraph& rig)
{
    return rig.published<AttributePlane>("PlaneDetector").size();
}

MapInfo Notice(int32_t revision, int64_t nanoseconds, uint16_t id = 1)
{
    MapInfo info;
    info.id = id;
    info.revision = revision;
    info.modificationTime = KitTimestamp::fromNanoseconds(nanoseconds);
    return info;
}

// The inputs of one run: the newest gravity by data time (a later one of
// equal time replacing it), the first notice of the highest revision, and
// the triggered switch's modes.
TEST(PlaneDetectorInputs, NewestGravityAndTheFirstNoticeOfTheHighestRevision)
{
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    const float g10[3] = {0, 0, -1}, g30[3] = {0, -1, 0}, g20[3] = {-1, 0, 0}, g30b[3] = {0, 0, -2};
    rig.publishGravity(g10, KitTimestamp::fromNanoseconds(10));
    rig.publishGravity(g30, KitTimestamp::fromNanoseconds(30));
    rig.publishGravity(g20, KitTimestamp::fromNanoseconds(20));
    PlaneDetectorCore& core = *rig.detector->core();
    for (int32_t revision : {4, 7, 7})
        PublishMapInfo(rig.graph->store(), rig.graph->attributePool(), Notice(revision, 100 + revision * 10 + int64_t(rig.graph->store().sequence())));
    EXPECT_EQ(core.readInputs(*rig.graph), 1);
    EXPECT_EQ(core.gravity().data[1], -1.0f);
    EXPECT_EQ(core.triggerRevision(), 7);
    // The first with revision 7 (the store numbered it 5: three gravities,
    // one notice before it).
    EXPECT_EQ(core.triggerTime(), 100 + 70 + 4);
    EXPECT_TRUE(core.hasFirstTrigger());
    rig.publishGravity(g30b, KitTimestamp::fromNanoseconds(30));
    core.readInputs(*rig.graph);
    EXPECT_EQ(core.gravity().data[2], -2.0f);

    const struct
    {
        int32_t mode, answer;
        bool triggered;
    } modes[] = {{0, 1, false}, {2, 0, false}, {1, 1, true}, {-1, 0, true}};
    for (const auto& m : modes)
    {
        EXPECT_EQ(rig.detector->setTriggered(m.mode), m.answer) << m.mode;
        EXPECT_EQ(core.triggered(), m.triggered) << m.mode;
    }
}

// Runs over the table-top map: estimation only on a new snapshot counter,
// the last planes published again by every run; a reset estimates the same
// snapshot again; untriggered, every run pins the newest snapshot.
TEST(PlaneDetectorRuns, EstimatesNewSnapshotsAndPublishesTheLastPlanesEveryRun)
{
    const TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 2));
    PlaneDetectorCore& core = *rig.detector->core();
    // A notice read while no gravity is known is not kept.
    ASSERT_TRUE(rig.publishSnapshot(truth.map, 2));
    EXPECT_EQ(rig.detector->step(), 0);
    rig.graph->store().clear();
    rig.publishGravity();
    EXPECT_EQ(rig.detector->step(), 1);
    EXPECT_EQ(core.estimations(), 0u);
    EXPECT_EQ(PlanesPublished(rig), 0u);

    ASSERT_TRUE(rig.publishSnapshot(truth.map, 3));
    EXPECT_EQ(rig.detector->step(), 1);
    EXPECT_EQ(core.estimations(), 1u);
    const uint64_t planes = PlanesPublished(rig);
    ASSERT_GE(planes, 2u);
    // The same notice again: the same counter, no estimation, the planes
    // published again.
    EXPECT_EQ(rig.detector->step(), 1);
    EXPECT_EQ(core.estimations(), 1u);
    EXPECT_EQ(PlanesPublished(rig), 2 * planes);
    // A reset forgets gravity and the counter: the same snapshot again.
    core.reset();
    EXPECT_FALSE(core.hasGravity());
    rig.publishGravity();
    rig.detector->step();
    EXPECT_EQ(core.estimations(), 2u);
    // A map the store does not hold: nothing pinned, the last planes again.
    const uint32_t unknown = MakeMapHandle(77, 0), known = rig.map->map()->handle();
    core.setMapHandle(&unknown);
    EXPECT_EQ(rig.detector->step(), 1);
    EXPECT_EQ(core.estimations(), 2u);
    EXPECT_EQ(PlanesPublished(rig), 4 * planes);
    core.setMapHandle(&known);

    // Untriggered: the newest snapshot every run, estimated once.
    rig.detector->setTriggered(0);
    SLAMMap::markModified(rig.map->map(), 0);
    ASSERT_TRUE(rig.map->advance(truth.map, 4));
    rig.detector->step();
    rig.detector->step();
    EXPECT_EQ(core.estimations(), 3u);
    EXPECT_EQ(PlanesPublished(rig), 6 * planes);
}

// No plane within the timeout of the first notice: the next run with a
// notice is forced and the estimator's fallback plane comes; later runs are
// not forced.
TEST(PlaneDetectorRuns, ATimeoutWithoutAPlaneForcesTheFallback)
{
    TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    // A few table points only: no plane passes the support rule.
    std::vector<TrueMapPoint> few;
    for (uint64_t i = 0; i < truth.map.points.size() && few.size() < 3; ++i)
        if (truth.pointSurfaces[i] == "table")
            few.push_back(truth.map.points[i]);
    truth.map.points = few;
    truth.map.lines.clear();
    TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
    ASSERT_TRUE(rig.makeMap(truth.map, 2));
    rig.publishGravity();
    PlaneDetectorCore& core = *rig.detector->core();
    core.timeoutMs = 0.0f;
    ASSERT_TRUE(rig.publishSnapshot(truth.map, 3));
    rig.detector->step();
    EXPECT_TRUE(core.noPlaneYet());
    EXPECT_EQ(PlanesPublished(rig), 0u);
    ASSERT_TRUE(rig.publishSnapshot(truth.map, 4));
    rig.detector->step();
    EXPECT_FALSE(core.noPlaneYet());
    EXPECT_FALSE(core.forced());
    EXPECT_EQ(core.estimator().planes.size(), 1u);
    ASSERT_TRUE(rig.publishSnapshot(truth.map, 5));
    rig.detector->step();
    EXPECT_FALSE(core.forced());
}

// What refuses or skips: a graph without a mapper (nothing linked, retried),
// a store out of reader bits (linked with bit -1, nothing pinned), a pool
// without plane attributes (the run goes on, nothing published).
TEST(PlaneDetectorRuns, NoMapperNoReaderBitOrNoAttributeToGive)
{
    {
        SmartPtr<NodeGraph> graph(NodeGraph::create());
        for (int32_t i = 0; i < TerrainModule::nodeFactoryCount(); ++i)
            graph->registerFactory(TerrainModule::createNodeFactory(i));
        SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
        SmartPtr<INode> detector(graph->createNode("PlaneDetector", nullptr));
        SmartPtr<INode> builder(graph->createNode("TerrainBuilder", nullptr));
        ASSERT_TRUE(ConnectNodes(source.get(), detector.get()));
        ASSERT_TRUE(ConnectNodes(detector.get(), builder.get()));
        ASSERT_TRUE(graph->addSource(source->node()->findInterface<ISourceNode>()));
        auto* node = TypeCast<PlaneDetector>(detector->node());
        EXPECT_EQ(node->step(), 0);
        EXPECT_EQ(node->step(), 0);
        EXPECT_FALSE(node->core()->linked());
        TypeCast<TerrainBuilder>(builder->node())->process();
        EXPECT_FALSE(TypeCast<TerrainBuilder>(builder->node())->core()->attached());
        EXPECT_EQ(graph->store().publishedCount(), 0u);
        graph->removeSource(source->node()->findInterface<ISourceNode>());
        graph->tearDown();
    }
    const TableTopTrueMap truth = MakeTableTopTrueMap(MakeTableTopScene(3));
    {
        TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
        SLAMMapStore& store = rig.mapper->core()->backend()->mapStore();
        while (store.registerClient("filler") != -1)
        {
        }
        ASSERT_TRUE(rig.makeMap(truth.map, 2));
        rig.publishGravity();
        EXPECT_EQ(rig.detector->step(), 1);
        EXPECT_TRUE(rig.detector->core()->linked());
        EXPECT_EQ(rig.detector->core()->clientBit(), -1);
        EXPECT_EQ(rig.detector->core()->estimations(), 0u);
    }
    {
        TerrainGraph rig;
    ASSERT_TRUE(rig.wired);
        ASSERT_TRUE(rig.makeMap(truth.map, 2));
        rig.publishGravity();
        ASSERT_TRUE(rig.publishSnapshot(truth.map, 3));
        rig.graph->attributePool().clear();
        EXPECT_EQ(rig.detector->step(), 1);
        EXPECT_EQ(rig.detector->core()->estimations(), 1u);
        EXPECT_EQ(PlanesPublished(rig), 0u);
    }
}
}

namespace
{
// Two mappers of the node's group: the detector takes the first whose
// status is 0, the builder the first whose tag is 0, unless the graph's
// owner names one.
TEST(TerrainNodes, AmongSeveralMappersOfTheGroup)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
        graph->registerFactory(SLAMModule::createNodeFactory(i));
    for (int32_t i = 0; i < TerrainModule::nodeFactoryCount(); ++i)
        graph->registerFactory(TerrainModule::createNodeFactory(i));
    SmartTerrainEditor editor;
    configureDefaultSLAMGroup(graph.get(), &editor, true);
    SmartPtr<INode> nodes[5] = {SmartPtr<INode>(graph->createNode("SourceNode", nullptr)),
                                SmartPtr<INode>(graph->createNode("SLAMMapper", nullptr)),
                                SmartPtr<INode>(graph->createNode("SLAMMapper", nullptr)),
                                SmartPtr<INode>(graph->createNode("PlaneDetector", nullptr)),
                                SmartPtr<INode>(graph->createNode("TerrainBuilder", nullptr))};
    for (int i = 0; i + 1 < 5; ++i)
        ASSERT_TRUE(ConnectNodes(nodes[i].get(), nodes[i + 1].get()));
    ASSERT_TRUE(graph->addSource(nodes[0]->node()->findInterface<ISourceNode>()));
    nodes[1]->setTag(1);
    auto* detector = TypeCast<PlaneDetector>(nodes[3]->node());
    auto* builder = TypeCast<TerrainBuilder>(nodes[4]->node());
    EXPECT_TRUE(detector->linkMapper());
    EXPECT_TRUE(builder->attachToMapper());
    EXPECT_EQ(builder->mapper(), nodes[2].get());
    const SLAMMapperCore* first = TypeCast<SLAMMapper>(nodes[1]->node())->core();
    EXPECT_EQ(detector->core()->clientBit(),
              first->backend()->mapStore().registerClient("probe") >> 1) << "registered with the first's store";

    // The graph's owner moves both to the other mapper (its maps live
    // there): each gives its bit back to the old store and takes one of the
    // new store's, where the old bit may be another reader's.
    SLAMMapStore& second = TypeCast<SLAMMapper>(nodes[2]->node())->core()->backend()->mapStore();
    SLAMMapStore& firstStore = first->backend()->mapStore();
    const int32_t builderBit = builder->core()->clientId();
    ASSERT_NE(builderBit, -1);
    EXPECT_EQ(second.clientName(builderBit), "SmartTerrainBuilder");
    EXPECT_TRUE(builder->attachToMapper(nodes[1].get()));
    EXPECT_EQ(builder->mapper(), nodes[1].get());
    EXPECT_EQ(second.clientName(builderBit), "") << "the old store's bit given back";
    EXPECT_EQ(firstStore.clientName(builder->core()->clientId()), "SmartTerrainBuilder");
    const int32_t detectorBit = detector->core()->clientBit();
    EXPECT_TRUE(detector->linkMapper(nodes[2].get()));
    EXPECT_EQ(firstStore.clientName(detectorBit), "");
    EXPECT_EQ(second.clientName(detector->core()->clientBit()), "PlaneDetector");
    // Attaching to the same mapper again keeps the bit; a node that is no
    // mapper is refused and changes nothing.
    const int32_t kept = detector->core()->clientBit();
    EXPECT_TRUE(detector->linkMapper(nodes[2].get()));
    EXPECT_EQ(detector->core()->clientBit(), kept);
    EXPECT_FALSE(detector->linkMapper(nodes[0].get()));
    EXPECT_FALSE(builder->attachToMapper(nodes[3].get()));
    EXPECT_EQ(builder->mapper(), nodes[1].get());
    EXPECT_TRUE(detector->core()->linked());
    EXPECT_TRUE(builder->core()->attached());
    graph->removeSource(nodes[0]->node()->findInterface<ISourceNode>());
    graph->tearDown();
}

// ---- the terrain builder core

// A plane at the height, its origin at (x, y), turned about x by the angle
// (degrees), with the ids, stamped at the time.
SmartPtr<AttributePlane> PlaneAt(float z, std::vector<uint32_t> points, int64_t time = 1, float degrees = 0.0f,
                                 float x = 0.0f, float y = 0.0f)
{
    SmartPtr<AttributePlane> plane(new AttributePlane(nullptr, 0));
    const float a = degrees * float(M_PI) / 180.0f;
    const Matrix34 pose = {{1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), x, y, z}};
    plane->setPose(pose);
    KitVector<uint32_t> ids;
    for (uint32_t id : points)
        ids.pushBack(id);
    plane->setPointIds(ids);
    plane->setSource("PlaneDetector");
    plane->setDataTime(KitTimestamp::fromNanoseconds(time));
    return plane;
}

std::vector<uint32_t> Ids(uint32_t first, uint32_t count)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < count; ++i)
        ids.push_back(first + i);
    return ids;
}

// Which surface a plane belongs to: the one sharing most ids (at least 3),
// else the nearest in geometry within the limits, else none.
TEST(SurfacesFromPlanes, SharedIdsFirstThenGeometry)
{
    TerrainParameters parameters;
    TerrainBuilderCore core(&parameters);
    TerrainSurface* a = core.createSurfaceFromPlane(*PlaneAt(0.0f, Ids(0, 10)));
    TerrainSurface* b = core.createSurfaceFromPlane(*PlaneAt(1.0f, Ids(100, 10)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(b->id, 1);
    std::vector<uint32_t> three5 = Ids(0, 3), five = Ids(100, 5), two2 = Ids(0, 2), two = Ids(100, 2);
    three5.insert(three5.end(), five.begin(), five.end());
    two2.insert(two2.end(), two.begin(), two.end());
    // A plane at (0.4, 0, 0) over a surface there, 0.1 above it: 0.1 / 0.5,
    // not below the limit.
    TerrainBuilderCore far(&parameters);
    TerrainSurface* off = far.createSurfaceFromPlane(*PlaneAt(0.0f, {}, 1, 0.0f, 0.4f));
    const struct
    {
        const char* name;
        TerrainBuilderCore* core;
        SmartPtr<AttributePlane> plane;
        TerrainSurface* expected;
    } cases[] = {
        {"3 and 5 shared ids", &core, PlaneAt(0.0f, three5), b},
        {"2 and 2: geometry, near the first", &core, PlaneAt(0.05f, two2), a},
        {"2 and 2: geometry, near the second", &core, PlaneAt(1.05f, two2), b},
        {"0.1 above at 0.4 from the origin", &far, PlaneAt(0.1f, {}, 1, 0.0f, 0.4f), nullptr},
        {"0.09 above at 0.4", &far, PlaneAt(0.09f, {}, 1, 0.0f, 0.4f), off},
        {"turned 50 degrees", &core, PlaneAt(0.0f, {}, 1, 50.0f), nullptr},
        {"turned 40 degrees", &core, PlaneAt(0.0f, {}, 1, 40.0f), a},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.core->findSurfaceForPlane(*c.plane), c.expected) << c.name;

    // A new surface: a 0.5 x 0.5 area about the plane's origin, unit scale
    // 1000, the area's pose the plane's.
    EXPECT_EQ(a->updateCount, 0u);
    EXPECT_EQ(a->unitScale, 1000.0f);
    EXPECT_EQ(a->occluderMin[0], -0.25f);
    EXPECT_EQ(a->occluderMax[1], 0.25f);
    EXPECT_EQ(a->occluderMax[2], 0.0f);
    EXPECT_EQ(std::memcmp(a->areaPose, a->pose, sizeof(a->pose)), 0);
    EXPECT_EQ(b->supportPointIds.size(), 10u);
}

// Merging: the same plane again with fewer ids is ignored; a jittery pose is
// refused but stays in the history and the count; after 34 merges the
// smoothed pose stops while the pose follows the planes.
TEST(SurfacesFromPlanes, MergesRefuseJitterAndTheSmoothedPoseStops)
{
    TerrainParameters parameters;
    TerrainBuilderCore core(&parameters);
    TerrainSurface& surface = *core.createSurfaceFromPlane(*PlaneAt(0.0f, Ids(0, 10), 5));
    EXPECT_FALSE(core.mergePlane(surface, *PlaneAt(0.5f, Ids(0, 9), 5), false));
    EXPECT_EQ(surface.updateCount, 0u);
    EXPECT_EQ(surface.pose[11], 0.0f);
    EXPECT_TRUE(core.mergePlane(surface, *PlaneAt(0.0f, Ids(0, 10), 5), false));

    // 0, 0, +5, -5 degrees so far with this one: refused at the fourth pose.
    TerrainBuilderCore jittery(&parameters);
    TerrainSurface& turned = *jittery.createSurfaceFromPlane(*PlaneAt(0.0f, Ids(0, 4), 1));
    EXPECT_TRUE(jittery.mergePlane(turned, *PlaneAt(0.0f, Ids(0, 4), 2, 5.0f), false));
    EXPECT_TRUE(jittery.mergePlane(turned, *PlaneAt(0.0f, Ids(0, 4), 3, -5.0f), false));
    float before[12];
    std::memcpy(before, turned.pose, sizeof(before));
    EXPECT_FALSE(jittery.mergePlane(turned, *PlaneAt(0.0f, Ids(0, 4), 4, 5.0f), false));
    EXPECT_GT(TerrainBuilderCore::rotationalJitter(turned.poseHistory), TerrainBuilderCore::kJitterLimit);
    EXPECT_EQ(turned.poseHistory.size(), 4u);
    EXPECT_EQ(turned.updateCount, 3u);
    EXPECT_EQ(std::memcmp(before, turned.pose, sizeof(before)), 0);
    EXPECT_EQ(turned.lastPlaneTime, 3);

    // Planes rising 1 mm a merge, the origin carried onto each: after the
    // 34th merge the smoothed pose no longer moves, the pose still does.
    TerrainBuilderCore steady(&parameters);
    TerrainSurface& rising = *steady.createSurfaceFromPlane(*PlaneAt(0.0f, Ids(0, 4), 1, 0.0f, 0.2f, 0.1f));
    float stopped[12] = {};
    for (int i = 1; i <= 50; ++i)
    {
        ASSERT_TRUE(steady.mergePlane(rising, *PlaneAt(0.001f * i, Ids(0, 4), 1 + i, 0.0f, 1.0f, 1.0f), false));
        EXPECT_FLOAT_EQ(rising.pose[9], 0.2f);
        EXPECT_FLOAT_EQ(rising.pose[11], 0.001f * i);
        if (i == 34)
            std::memcpy(stopped, rising.smoothedPose, sizeof(stopped));
        if (i == 33)
        {
            EXPECT_GT(rising.smoother.translationGain, 0.0f);
        }
    }
    EXPECT_EQ(rising.smoother.translationGain, 0.0f);
    EXPECT_EQ(rising.smoother.rotationGain, 0.0f);
    EXPECT_EQ(std::memcmp(stopped, rising.smoothedPose, sizeof(stopped)), 0);
    EXPECT_LT(rising.smoothedPose[11], 0.034f);
}

struct CoreGraph
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    TerrainParameters parameters;
    TerrainBuilderCore core{&parameters};

    CoreGraph()
    {
        graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeMapInfo>());
        graph->attributePool().registerFactory(TerrainModule::createAttributeFactory(0));
    }
    ~CoreGraph() { graph->tearDown(); }
    void notice(uint16_t map, int32_t revision, int64_t time, const char* source = "MapperTriggeredSource")
    {
        SmartPtr<AttributeMapInfo> attribute(graph->attributePool().acquire<AttributeMapInfo>());
        MapInfo info = Notice(revision, time, map);
        attribute->setValue(info);
        attribute->setSource(source);
        attribute->setDataTime(info.modificationTime);
        graph->store().publish(attribute.get());
    }
};

// The acceptance rule of notices: a higher revision, or another map that
// changed later; compared with each accepted one at once. Mode 0 answers
// whether one was accepted, mode 1 always builds; planes older than the
// accepted notice are never read.
TEST(TerrainBuilderCore, NoticesAreTakenByRevisionOrByANewerMap)
{
    {
        CoreGraph g;
        g.notice(1, 5, 200);
        g.notice(2, 5, 150);  // another map, older, revision not greater
        g.notice(1, 9, 300, "Elsewhere");
        EXPECT_TRUE(g.core.update(*g.graph));
        EXPECT_EQ(g.core.lastMapInfo().id, 1);
        EXPECT_EQ(g.core.lastMapInfo().revision, 5);
    }
    {
        CoreGraph g;
        g.notice(1, 5, 200);
        g.notice(2, 6, 150);  // a greater revision, whatever its time
        EXPECT_TRUE(g.core.update(*g.graph));
        EXPECT_EQ(g.core.lastMapInfo().id, 2);
    }
    {
        CoreGraph g;
        g.core.setMode(0);
        g.notice(1, 5, 200);
        EXPECT_TRUE(g.core.update(*g.graph));
        EXPECT_FALSE(g.core.update(*g.graph)) << "nothing new in mode 0";
        g.core.setMode(1);
        EXPECT_TRUE(g.core.update(*g.graph)) << "mode 1 schedules all the same";
        EXPECT_TRUE(g.core.surfaces().entries.empty());

        // A plane stamped before the notice is never read; one at its time is.
        g.graph->store().publish(PlaneAt(0.0f, Ids(0, 5), 250).get());
        g.notice(1, 6, 300);
        g.core.update(*g.graph);
        EXPECT_TRUE(g.core.surfaces().entries.empty());
        g.graph->store().publish(PlaneAt(0.0f, Ids(0, 5), 400).get());
        g.notice(1, 7, 400);
        g.core.update(*g.graph);
        EXPECT_EQ(g.core.surfaces().entries.size(), 1u);
    }
}

// The schedule: a surface is rebuilt once its count differs from the count
// last built and it has more than 5 updates or is older than a second.
TEST(TerrainBuilderCore, RebuildsAreScheduledByUpdatesOrAge)
{
    TerrainParameters parameters;
    TerrainBuilderCore core(&parameters);
    const int64_t now = KitTimestamp::now().toNanoseconds();
    const struct
    {
        uint32_t updates, built;
        int64_t ageMs;
        bool rebuilt;
    } cases[] = {{2, 0, 1500, true}, {2, 2, 1500, false}, {6, 5, 0, true}, {5, 4, 0, false}, {0, UINT32_MAX, 0, false}};
    for (const auto& c : cases)
    {
        TerrainSurface* surface = core.createSurfaceFromPlane(*PlaneAt(0.0f, {}, now - c.ageMs * 1000000));
        surface->updateCount = c.updates;
        surface->builtCount = c.built;
    }
    core.scheduleRebuilds();
    for (uint64_t i = 0; i < core.surfaces().entries.size(); ++i)
    {
        const TerrainSurface& surface = *core.surfaces().entries[i].surface;
        EXPECT_EQ(surface.rebuildPending, cases[i].rebuilt) << i;
        EXPECT_EQ(surface.builtCount, cases[i].rebuilt ? cases[i].updates : cases[i].built) << i;
    }
}

// The ITerrain bodies and the publication: mode 0's area makes its one
// surface, a mode already set keeps the surfaces and a new one drops them;
// kind 3 is never published, a kind-2 buffer with vertices goes whole.
TEST(TerrainBuilderCore, AreasModesAndWhatIsPublished)
{
    CoreGraph g;
    g.core.createSurfaceFromPlane(*PlaneAt(0.0f, {}));
    g.core.setMode(1);
    EXPECT_EQ(g.core.surfaces().entries.size(), 1u);
    SurfaceArea area;
    area.pose[11] = 0.5f;
    area.unitScale = 10.0f;
    EXPECT_EQ(g.core.setArea(area), 1);
    ASSERT_EQ(g.core.surfaces().entries.size(), 1u);
    EXPECT_EQ(g.core.surfaces().entries[0].surface->unitScale, 10.0f);
    EXPECT_FALSE(g.core.surfaces().entries[0].surface->fromArea);
    g.core.setMode(0);
    EXPECT_TRUE(g.core.surfaces().entries.empty());
    g.core.setArea(area);
    ASSERT_EQ(g.core.surfaces().entries.size(), 1u);
    TerrainSurface& surface = *g.core.surfaces().entries[0].surface;
    EXPECT_TRUE(surface.fromArea);
    EXPECT_EQ(surface.id, 1);
    EXPECT_EQ(surface.updateCount, 0u);
    EXPECT_EQ(surface.smoothedPose[11], 0.5f);

    auto triangle = [](MeshBuffer& buffer) {
        MeshChannels table;
        table.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        table.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        table.shortIndices = {0, 1, 2};
        for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kShortIndices})
            table.raise(c);
        buffer.publish(table);
    };
    // Also a surface mesh emptied (its channels there, no vertex): nothing.
    SmartPtr<MeshBuffer> kind3(new MeshBuffer(3)), whole(new MeshBuffer(2)), emptied(new MeshBuffer(1));
    triangle(*kind3);
    triangle(*whole);
    triangle(*emptied);
    emptied->clear();
    surface.construction->allMeshes.pushBack(kind3);
    surface.construction->allMeshes.pushBack(whole);
    surface.construction->allMeshes.pushBack(emptied);
    EXPECT_EQ(g.core.publish(*g.graph), 0u) << "nothing marked";
    surface.rebuildPending = true;
    EXPECT_EQ(g.core.publish(*g.graph), 1u);
    EXPECT_FALSE(surface.rebuildPending);
    SmartPtr<AttributeList> meshes = g.graph->store().queryByType(AttributeMesh::typeId());
    ASSERT_EQ(meshes->size(), 1u);
    const auto* mesh = TypeCast<AttributeMesh>(meshes->at(0));
    EXPECT_EQ(mesh->valueA(), surface.id);
    EXPECT_EQ(mesh->valueC(), 2);
    EXPECT_EQ(mesh->vertices()->size(), 3u);
    EXPECT_EQ(mesh->pose()[11], 0.5f);
    EXPECT_TRUE(mesh->source().equals("SLAMMapper"));

    // A pool without mesh attributes: nothing goes out, the mark is cleared
    // all the same.
    g.graph->attributePool().clear();
    surface.rebuildPending = true;
    EXPECT_EQ(g.core.publish(*g.graph), 0u);
    EXPECT_FALSE(surface.rebuildPending);
}
}
