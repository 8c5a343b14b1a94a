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
#include "Tracking/SLAMMap/ReconstructionMesh.h"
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
    rig.makeMap(truth.map, 2);
    PlaneDetectorCore& core = *rig.detector->core();
    // A notice read while no gravity is known is not kept.
    rig.publishSnapshot(truth.map, 2);
    EXPECT_EQ(rig.detector->step(), 0);
    rig.graph->store().clear();
    rig.publishGravity();
    EXPECT_EQ(rig.detector->step(), 1);
    EXPECT_EQ(core.estimations(), 0u);
    EXPECT_EQ(PlanesPublished(rig), 0u);

    rig.publishSnapshot(truth.map, 3);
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

    // Untriggered: the newest snapshot every run, estimated once.
    rig.detector->setTriggered(0);
    SLAMMap::markModified(rig.map->map(), 0);
    ASSERT_TRUE(rig.map->advance(truth.map, 4));
    rig.detector->step();
    rig.detector->step();
    EXPECT_EQ(core.estimations(), 3u);
    EXPECT_EQ(PlanesPublished(rig), 5 * planes);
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
    rig.makeMap(truth.map, 2);
    rig.publishGravity();
    PlaneDetectorCore& core = *rig.detector->core();
    core.timeoutMs = 0.0f;
    rig.publishSnapshot(truth.map, 3);
    rig.detector->step();
    EXPECT_TRUE(core.noPlaneYet());
    EXPECT_EQ(PlanesPublished(rig), 0u);
    rig.publishSnapshot(truth.map, 4);
    rig.detector->step();
    EXPECT_FALSE(core.noPlaneYet());
    EXPECT_FALSE(core.forced());
    EXPECT_EQ(core.estimator().planes.size(), 1u);
    rig.publishSnapshot(truth.map, 5);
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
        SLAMMapStore& store = rig.mapper->core()->backend()->mapStore();
        while (store.registerClient("filler") != -1)
        {
        }
        rig.makeMap(truth.map, 2);
        rig.publishGravity();
        EXPECT_EQ(rig.detector->step(), 1);
        EXPECT_TRUE(rig.detector->core()->linked());
        EXPECT_EQ(rig.detector->core()->clientBit(), -1);
        EXPECT_EQ(rig.detector->core()->estimations(), 0u);
    }
    {
        TerrainGraph rig;
        rig.makeMap(truth.map, 2);
        rig.publishGravity();
        rig.publishSnapshot(truth.map, 3);
        rig.graph->attributePool().clear();
        EXPECT_EQ(rig.detector->step(), 1);
        EXPECT_EQ(rig.detector->core()->estimations(), 1u);
        EXPECT_EQ(PlanesPublished(rig), 0u);
    }
}
}
