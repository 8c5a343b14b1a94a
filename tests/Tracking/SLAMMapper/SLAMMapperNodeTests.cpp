#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"

using namespace VRIX;

namespace
{
TEST(SLAMMapperNodes, KindsMakeTheirNodes)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    ASSERT_EQ(SLAMMapperNodeKindCount(), 2);
    EXPECT_EQ(MakeSLAMMapperNodeFactory(2), nullptr);
    EXPECT_EQ(MakeSLAMMapperNodeFactory(-1), nullptr);
    const char* names[] = {"SLAMMapper", "SLAMMapperTriggeredSource"};
    for (int32_t kind = 0; kind < 2; ++kind)
    {
        ASSERT_TRUE(graph->registerFactory(MakeSLAMMapperNodeFactory(kind)));
        SmartPtr<INode> node(graph->createNode(names[kind], nullptr));
        ASSERT_NE(node, nullptr) << names[kind];
        EXPECT_TRUE(node->getClassName().equals(names[kind]));
        EXPECT_TRUE(node->configure(nullptr));
    }
    SmartPtr<INode> mapper(graph->createNode("SLAMMapper", nullptr));
    auto* node = TypeCast<SLAMMapper>(mapper->node());
    ASSERT_NE(node, nullptr);
    node->process();
    EXPECT_EQ(node->passCount(), 1u);
    mapper = nullptr;
    graph->tearDown();
}

struct Listener : SlamContextListener
{
    void onSlamContextPrepared(const char* name) override { names.emplace_back(name); }
    std::vector<std::string> names;
};

TEST(SLAMContexts, PreparedByNameOncePerGraph)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    SmartPtr<NodeGraph> other(NodeGraph::create());
    EXPECT_FALSE(prepareSlamContext(nullptr, true, true));
    EXPECT_FALSE(prepareSlamContext(graph.get(), "", nullptr, true, true, nullptr));
    EXPECT_FALSE(prepareSlamContext(graph.get(), nullptr, nullptr, true, true, nullptr));

    // Looked up before it is prepared: made, not initialised.
    SmartPtr<SlamContext> early = SlamContextOf(graph.get(), "default");
    ASSERT_NE(early, nullptr);
    EXPECT_FALSE(early->isInitialised());
    ASSERT_TRUE(prepareSlamContext(graph.get(), true, false));
    EXPECT_TRUE(early->isInitialised());
    EXPECT_TRUE(early->firstSwitch());
    EXPECT_FALSE(early->secondSwitch());
    EXPECT_TRUE(early->name().equals("default"));

    Listener listener;
    ASSERT_TRUE(prepareSlamContext(graph.get(), "3DRO", &listener, true, true, "slam.log"));
    ASSERT_TRUE(prepareSlamContext(graph.get(), "3DRO", nullptr, true, true, nullptr));
    SmartPtr<SlamContext> named = SlamContextOf(graph.get(), "3DRO");
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named.get(), early.get());
    EXPECT_EQ(named->preparationCount(), 2);
    EXPECT_EQ(listener.names, std::vector<std::string>{"3DRO"});
    // The newest preparation's values hold.
    EXPECT_EQ(named->listener(), nullptr);
    EXPECT_TRUE(named->logText().equals(""));
    // Each graph has its own.
    EXPECT_NE(SlamContextOf(other.get(), "3DRO").get(), named.get());
    EXPECT_FALSE(SlamContextOf(other.get(), "3DRO")->isInitialised());
    graph->tearDown();
    other->tearDown();
}

// Changes one value: the back end's synchronous switch.
struct SynchronousEditor final : SLAMConfigurationEditor
{
    void edit(SLAMConfiguration& configuration) override { configuration.backend.synchronous = 1; }
};

TEST(SLAMConfigurationGroups, PresetsResetsAndEditorsChangeTheGroupsRecord)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    // A fresh graph: the holder is made with the full defaults.
    configureImageTargetSLAM(graph.get(), false);
    SLAMConfiguration& standard = SlamContextOf(graph.get(), "default")->configuration();
    EXPECT_EQ(standard.mapperTriggeredSource, 0);
    EXPECT_EQ(standard.backend.blockingQueue, 1);
    EXPECT_EQ(standard.mapStore.publishSnapshots, 1);
    EXPECT_TRUE(standard.mapStore.exportFile.path().equals("MapRevisions.x3d"));
    // Both reconstruction presets switch the triggered source on; the
    // image-target one with reset switches it off again.
    configureReconstructionFromTargetSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 1);
    configureImageTargetSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 0);
    configureReconstructionFromEnvironmentSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 1);
    // Without reset only the editor's change is made.
    standard.mapStore.revisionExport = 1;
    SynchronousEditor editor;
    configureDefaultSLAMGroup(graph.get(), &editor, false);
    EXPECT_EQ(standard.backend.synchronous, 1);
    EXPECT_EQ(standard.mapStore.revisionExport, 1);
    EXPECT_EQ(standard.mapperTriggeredSource, 1);
    // With reset the defaults come back first.
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    EXPECT_EQ(standard.backend.synchronous, 0);
    EXPECT_EQ(standard.mapStore.revisionExport, 0);
    // A named group has a record of its own, found again by its name.
    configureNamedSLAMGroup(graph.get(), "3DRO", &editor, true);
    SLAMConfiguration& named = SlamContextOf(graph.get(), "3DRO")->configuration();
    EXPECT_NE(&named, &standard);
    EXPECT_EQ(&SlamContextOf(graph.get(), "3DRO")->configuration(), &named);
    EXPECT_EQ(named.backend.synchronous, 1);
    configureNamedSLAMGroup(graph.get(), "", &editor, true);  // no group: nothing
    configureImageTargetSLAM(nullptr, true);
    // Preparing a context configures it with reset.
    standard.mapperTriggeredSource = 1;
    ASSERT_TRUE(prepareSlamContext(graph.get(), true, true));
    EXPECT_EQ(standard.mapperTriggeredSource, 0);
    ASSERT_TRUE(prepareSlamContext(graph.get(), "3DRO", nullptr, true, true, nullptr));
    EXPECT_EQ(named.backend.synchronous, 0);
    graph->tearDown();
}
}
