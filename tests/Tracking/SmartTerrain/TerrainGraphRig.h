#pragma once
// A smart-terrain tracking graph for the node tests: the real SLAM mapper
// (its back end and store, synchronous) with its triggered source, the plane
// detector and the terrain builder, behind a second mapper of another group
// ("other"); a true map made in the mapper's store, one snapshot and notice
// at a time; gravity as the scene's.
#include <memory>
#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SmartTerrain/Nodes/PlaneDetector.h"
#include "Tracking/SmartTerrain/Nodes/TerrainBuilder.h"
#include "Tracking/SmartTerrain/Nodes/TerrainModule.h"
#include "tests/support/TrueMapSnapshots.h"

namespace orvex::test
{
using namespace VRIX;

struct SmartTerrainEditor final : SLAMConfigurationEditor
{
    void edit(SLAMConfiguration& configuration) override
    {
        configuration.backend.synchronous = 1;
        configuration.mapperTriggeredSource = 1;
        configuration.terrain.constructionEnabled = 1;
    }
};

// The graph: source -> mapper of "other" -> mapper -> triggered source ->
// plane detector -> terrain builder, every node unthreaded and stepped by
// the test in that order, as the link would.
struct TerrainGraph
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> source, otherMapper, mapperNode, triggeredNode, detectorNode, builderNode;
    SLAMMapper* mapper = nullptr;
    SLAMMapperTriggeredSource* triggered = nullptr;
    PlaneDetector* detector = nullptr;
    TerrainBuilder* builder = nullptr;
    std::unique_ptr<PinnedTrueMap> map;
    bool wired = true;  // every connection made and the source added

    TerrainGraph()
    {
        for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
            graph->registerFactory(SLAMModule::createNodeFactory(i));
        for (int32_t i = 0; i < TerrainModule::nodeFactoryCount(); ++i)
            graph->registerFactory(TerrainModule::createNodeFactory(i));
        graph->attributePool().registerFactory(SLAMModule::createAttributeFactory(0));
        graph->attributePool().registerFactory(TerrainModule::createAttributeFactory(0));
        SmartTerrainEditor editor;
        configureDefaultSLAMGroup(graph.get(), &editor, true);
        configureNamedSLAMGroup(graph.get(), "other", &editor, true);
        source = graph->createNode("SourceNode", nullptr);
        otherMapper = graph->createNode("SLAMMapper", "other");
        mapperNode = graph->createNode("SLAMMapper", nullptr);
        triggeredNode = graph->createNode("SLAMMapperTriggeredSource", nullptr);
        detectorNode = graph->createNode("PlaneDetector", nullptr);
        builderNode = graph->createNode("TerrainBuilder", nullptr);
        INode* chain[] = {source.get(), otherMapper.get(), mapperNode.get(), triggeredNode.get(), detectorNode.get(),
                          builderNode.get()};
        for (int i = 0; i + 1 < 6; ++i)
            wired = ConnectNodes(chain[i], chain[i + 1]) && wired;
        wired = graph->addSource(source->node()->findInterface<ISourceNode>()) && wired;
        mapper = TypeCast<SLAMMapper>(mapperNode->node());
        triggered = TypeCast<SLAMMapperTriggeredSource>(triggeredNode->node());
        detector = TypeCast<PlaneDetector>(detectorNode->node());
        builder = TypeCast<TerrainBuilder>(builderNode->node());
        triggered->watcher()->setIdleWait(0);
    }
    ~TerrainGraph()
    {
        map.reset();
        graph->removeSource(source->node()->findInterface<ISourceNode>());
        graph->tearDown();
    }

    // The map made in the mapper's store with its first keyframes; every
    // node told its handle. False when the store made none.
    bool makeMap(const TrueMapContents& contents, uint64_t keyframes)
    {
        map = std::make_unique<PinnedTrueMap>(mapper->core()->backend()->mapStore(), contents, keyframes);
        if (map->map() == nullptr)
            return false;
        const MapHandle handle = map->map()->handle();
        triggered->watcher()->setMapHandle(handle);
        detector->core()->setMapHandle(&handle);
        builder->core()->setMapHandle(handle);
        return true;
    }
    void publishGravity(const float g[3] = nullptr, KitTimestamp time = KitTimestamp::now())
    {
        static const float scene[3] = {0.0f, 0.0f, -9.81f};
        SmartPtr<AttributeVec3F> gravity(graph->attributePool().acquire<AttributeVec3F>());
        gravity->set(g != nullptr ? g : scene);
        gravity->setName("gravity");
        gravity->setSource("SensorFusionUpdate");
        gravity->setDataTime(time);
        graph->store().publish(gravity.get());
    }
    // The mapper's next refinement: its revision jumps by two (as after an
    // adjustment), the next keyframes join, the snapshot goes out; then the
    // nodes run once each.
    bool notice(const TrueMapContents& contents, uint64_t keyframes)
    {
        if (!publishSnapshot(contents, keyframes))
            return false;
        detector->step();
        builder->process();
        return true;
    }
    // The snapshot and its notice only; false when either did not go out.
    bool publishSnapshot(const TrueMapContents& contents, uint64_t keyframes)
    {
        SLAMMap::markModified(map->map(), 0);
        return map->advance(contents, keyframes) && triggered->step() == 1;
    }
    template<class T>
    std::vector<SmartPtr<T>> published(const char* sourceName)
    {
        std::vector<SmartPtr<T>> out;
        SmartPtr<AttributeList> list = graph->store().queryByType(T::typeId());
        for (uint64_t i = 0; i < list->size(); ++i)
            if (list->at(i)->source().equals(sourceName))
                out.emplace_back(TypeCast<T>(list->at(i)));
        return out;
    }
};

}
