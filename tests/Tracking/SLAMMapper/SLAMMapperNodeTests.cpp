#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/Image/Graph/AttributeMapInfo.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/KeyframeInserter.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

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

// Values of a fresh record that the SLAM tracking areas read.
void ExpectSLAMDefaults(SLAMConfiguration& c)
{
    EXPECT_EQ(c.cornersPerCell.load(), -1);
    EXPECT_EQ(c.maxCorners, 400);
    EXPECT_EQ(c.coupleAnyTarget, 1);
    EXPECT_EQ(c.requestTargetCorrespondences, 0);
    EXPECT_EQ(c.outlierMaxReprojectionError, 3.0f);
    EXPECT_EQ(c.meshEnabled, 1);
    EXPECT_EQ(c.meshExtent, 10.0f);
    EXPECT_EQ(c.keyframeDepth.finalPassPoints, 50);
    EXPECT_EQ(c.keyframeDepth.maxConditioning, 8.0f);
    EXPECT_EQ(c.relocalisation.mapLimit, 1);
    EXPECT_EQ(c.coupling.couplerEnabled, 0);
    EXPECT_TRUE(c.processingMode.equals("SW"));
    EXPECT_TRUE(c.depthFusion.meshFolder.path().equals("./"));
}

// Every SLAM node of a group takes the group's one holder when it joins its
// graph; another group has a holder of its own, each with its own defaults.
// A holder is made with one reference (its maker's) before the registry
// takes its own.
TEST(SLAMSettingsHolders, NodesOfAGroupShareOneHolderAndGroupsHaveTheirOwn)
{
    SmartPtr<SlamContext> made = CreateSlamContext("alone");
    EXPECT_EQ(made->getRefCount(), 1);
    ExpectSLAMDefaults(made->configuration());

    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t kind = 0; kind < SLAMMapperNodeKindCount(); ++kind)
        ASSERT_TRUE(graph->registerFactory(MakeSLAMMapperNodeFactory(kind)));
    SmartPtr<INode> mapper(graph->createNode("SLAMMapper", "3DRO"));
    SmartPtr<INode> source(graph->createNode("SLAMMapperTriggeredSource", "3DRO"));
    SmartPtr<INode> standard(graph->createNode("SLAMMapper", nullptr));
    ASSERT_TRUE(mapper && source && standard);
    SlamContext* named = TypeCast<SLAMMapper>(mapper->node())->configurationHolder();
    SlamContext* byDefault = TypeCast<SLAMMapper>(standard->node())->configurationHolder();
    ASSERT_TRUE(named != nullptr && byDefault != nullptr);
    EXPECT_EQ(TypeCast<SLAMMapperTriggeredSource>(source->node())->configurationHolder(), named);
    EXPECT_EQ(SlamContextOf(graph.get(), "3DRO").get(), named);
    EXPECT_EQ(SlamContextOf(graph.get(), "default").get(), byDefault);
    EXPECT_NE(named, byDefault);
    ExpectSLAMDefaults(named->configuration());
    ExpectSLAMDefaults(byDefault->configuration());
    // The late write of the corner quota: seen by the group's sharers only.
    named->configuration().cornersPerCell.store(28);
    EXPECT_EQ(SlamContextOf(graph.get(), "3DRO")->configuration().cornersPerCell.load(), 28);
    EXPECT_EQ(byDefault->configuration().cornersPerCell.load(), -1);
    mapper = source = standard = nullptr;
    graph->tearDown();
}

// The holder of code outside a graph: one until it is destroyed, a fresh
// one with the defaults afterwards; no settings file is read.
TEST(SLAMSettingsHolders, TheProcessWideHolderIsOneUntilDestroyed)
{
    SlamContext* first = GetProcessSLAMSettings();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetProcessSLAMSettings(), first);
    EXPECT_TRUE(first->name().equals("process"));
    first->configuration().maxCorners = 7;
    EXPECT_FALSE(LoadSLAMSettingsFile(StoragePath("slam-settings.xml", kStorageFull)));
    EXPECT_EQ(first->configuration().maxCorners, 7);
    EXPECT_EQ(GetProcessSLAMSettings(true), nullptr);
    EXPECT_EQ(GetProcessSLAMSettings(true), nullptr);  // none left: nothing
    SlamContext* fresh = GetProcessSLAMSettings();
    ASSERT_NE(fresh, nullptr);
    ExpectSLAMDefaults(fresh->configuration());
    EXPECT_EQ(GetProcessSLAMSettings(true), nullptr);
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
    // Again without reset: the preset on the record as it stands.
    standard.mapperTriggeredSource = 1;
    standard.mapStore.revisionExport = 1;
    configureImageTargetSLAM(graph.get(), false);
    EXPECT_EQ(standard.mapperTriggeredSource, 0);
    EXPECT_EQ(standard.mapStore.revisionExport, 1);
    // Both reconstruction presets switch the triggered source on; the
    // image-target one with reset switches it off again.
    configureReconstructionFromTargetSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 1);
    configureImageTargetSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 0);
    configureReconstructionFromEnvironmentSLAM(graph.get(), true);
    EXPECT_EQ(standard.mapperTriggeredSource, 1);
    // Candidates: the target presets loosen convergence, the reconstruction
    // from a target adds covariances; the environment keeps the defaults.
    struct CandidateCase
    {
        void (*configure)(NodeGraph*, bool);
        float converged, ready;
        uint8_t covariance;
    };
    const CandidateCase candidateCases[] = {
        {configureImageTargetSLAM, 0.01f, 0.75f, 0},
        {configureReconstructionFromTargetSLAM, 0.01f, 0.75f, 1},
        {configureReconstructionFromEnvironmentSLAM, 0.00035f, 0.02625f, 0},
    };
    for (const CandidateCase& c : candidateCases)
    {
        c.configure(graph.get(), true);
        EXPECT_EQ(standard.candidates.maxRelativeVarianceConverged, c.converged);
        EXPECT_EQ(standard.candidates.maxRelativeVarianceReady, c.ready);
        EXPECT_EQ(standard.candidates.computeCovariance, c.covariance);
        EXPECT_EQ(standard.candidates.minObservationsConverged, 6u);
        EXPECT_EQ(standard.candidates.minObservationsReady, 4u);
        EXPECT_EQ(standard.candidates.minObservationsToMove, 2u);
    }
    // The back end's task timing and thread hook by profile: extended
    // tracking and smart terrain time no task, smart terrain hooks the
    // thread; the named groups' profile keeps both.
    struct BackendCase
    {
        void (*configure)(NodeGraph*, bool);
        uint8_t timing, hook;
    };
    const BackendCase backendCases[] = {
        {configureImageTargetSLAM, 0, 0},
        {configureReconstructionFromTargetSLAM, 1, 0},
        {configureReconstructionFromEnvironmentSLAM, 0, 1},
    };
    for (const BackendCase& c : backendCases)
    {
        c.configure(graph.get(), true);
        EXPECT_EQ(standard.backend.taskTiming, c.timing);
        EXPECT_EQ(standard.backend.pinThread, c.hook);
    }
    configureReconstructionFromEnvironmentSLAM(graph.get(), true);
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
    EXPECT_EQ(named.backend.taskTiming, 1);
    EXPECT_EQ(named.backend.pinThread, 0);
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

namespace
{
// The mapper side's blocks and the back end's two profile flags, equal.
void ExpectSameMapperBlocks(const SLAMConfiguration& a, const SLAMConfiguration& b, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_TRUE(a.keyframeCreation == b.keyframeCreation);
    EXPECT_TRUE(a.keyframeScale == b.keyframeScale);
    EXPECT_TRUE(a.keyframeSelection == b.keyframeSelection);
    EXPECT_TRUE(a.edgeTracking == b.edgeTracking);
    EXPECT_TRUE(a.depthTracking == b.depthTracking);
    EXPECT_TRUE(a.bundleAdjustment == b.bundleAdjustment);
    EXPECT_TRUE(a.icpFeatures == b.icpFeatures);
    EXPECT_TRUE(a.coupling == b.coupling);
    EXPECT_EQ(a.smallMapPointThreshold, b.smallMapPointThreshold);
    EXPECT_EQ(a.backend.taskTiming, b.backend.taskTiming);
    EXPECT_EQ(a.backend.pinThread, b.backend.pinThread);
    EXPECT_EQ(a.frontEnd.trackingEnabled, b.frontEnd.trackingEnabled);
    EXPECT_EQ(a.frontEnd.buildCoverageMask, b.frontEnd.buildCoverageMask);
    EXPECT_EQ(a.blurD.pixelsPerFeature, b.blurD.pixelsPerFeature);
    EXPECT_EQ(a.blurD.maxKeyframesPerSync, b.blurD.maxKeyframesPerSync);
    EXPECT_EQ(a.blurD.descriptorDistance, b.blurD.descriptorDistance);
    EXPECT_EQ(a.blurD.epipolarDistance, b.blurD.epipolarDistance);
    EXPECT_EQ(a.blurD.pixelRadius, b.blurD.pixelRadius);
}

// Every value of the mapper blocks away from its default, so that a
// profile's stray write shows.
void MoveMapperBlocks(SLAMConfiguration& c)
{
    c.keyframeCreation = {1, 1, 1, 1, 3, 1, 1};
    c.keyframeScale = {1, 2.5f, 1, 1};
    c.keyframeSelection.fineGrid = 0;
    c.keyframeSelection.rules = 7;
    c.keyframeSelection.maxDepthSyncSeconds = 0.5f;
    c.edgeTracking = {1, 9, 0.25f, 3, 4, 64, 32};
    c.depthTracking = {1, 1, 1, 2};
    c.bundleAdjustment = {7, 11, 1, 1, 2, 1, 0};
    c.icpFeatures.enabled = 1;
    c.icpFeatures.values[1] = 5;
    c.coupling.distanceRatio = 0.7f;
    c.coupling.largeMapSize = 40;
    c.smallMapPointThreshold = 3;
    c.backend.taskTiming = 1;
    c.backend.pinThread = 0;
    c.frontEnd.buildCoverageMask = 1;
    c.blurD.pixelRadius = 9.0f;
}

// The four profiles' writes to the mapper blocks, as the profile table
// gives them, applied by hand.
struct ProfileCase
{
    const char* name;
    void (SLAMConfiguration::*preset)();
    void (*writes)(SLAMConfiguration&);
    bool adjusts;  // some bundle adjuster stays on after the defaults and the profile
};
const ProfileCase kProfiles[] = {
    {"extended tracking", &SLAMConfiguration::applyImageTargetPreset,
     [](SLAMConfiguration& c) {
         c.backend.taskTiming = 0;
         c.keyframeCreation.shareFrameImages = 0;
         c.keyframeScale.scaleMode = 2;
     },
     true},
    {"object recognition", &SLAMConfiguration::applyNamedGroupPreset,
     [](SLAMConfiguration& c) {
         c.bundleAdjustment.localWindowKeyframes = -1;
         c.bundleAdjustment.regionalWindowKeyframes = -1;
         c.bundleAdjustment.globalAdjustmentEnabled = 0;
         c.keyframeCreation.shareFrameImages = 0;
         c.keyframeCreation.nearestKeyframeMode = 2;
         c.smallMapPointThreshold = 14;
     },
     false},
    {"smart terrain", &SLAMConfiguration::applyReconstructionFromEnvironmentPreset,
     [](SLAMConfiguration& c) {
         c.backend.taskTiming = 0;
         c.backend.pinThread = 1;
         c.bundleAdjustment.localWindowKeyframes = 0;
         c.bundleAdjustment.regionalWindowKeyframes = 0;
         c.bundleAdjustment.globalAdjustmentEnabled = 0;
         c.keyframeCreation.shareFrameImages = 0;
     },
     false},
    {"reconstruction from target", &SLAMConfiguration::applyReconstructionFromTargetPreset,
     [](SLAMConfiguration& c) {
         c.bundleAdjustment.computeCovariances = 1;
         c.keyframeCreation.shareFrameImages = 0;
         c.keyframeScale.scaleMode = 2;
         c.keyframeCreation.keepColourImage = 1;
     },
     true},
};

TEST(SLAMConfigurationPresets, AFreshRecordHasTheMapperDefaults)
{
    const SLAMConfiguration c;
    EXPECT_EQ(c.icpFeatures.enabled, 0);
    EXPECT_EQ(c.icpFeatures.leadingValue, 1);
    EXPECT_EQ(c.icp.enabled, 0);
    EXPECT_EQ(c.kpi.enabled, 0);
    EXPECT_EQ(c.bundleAdjustment.localWindowKeyframes, 5);
    EXPECT_EQ(c.bundleAdjustment.regionalWindowKeyframes, 30);
    EXPECT_TRUE(c.bundleAdjustment.anyEnabled());
    EXPECT_EQ(c.keyframeCreation.shareFrameImages, 1);
    EXPECT_EQ(c.keyframeSelection.rules, 8);
    EXPECT_EQ(c.keyframeSelection.mapSizeLimit1, 2147483647);
    EXPECT_EQ(c.edgeTracking.enabled, 0);
    EXPECT_EQ(c.depthTracking.depthCostMode, 4);
    EXPECT_EQ(c.coupling.minInitialPoints, -1);
    EXPECT_EQ(c.frontEnd.trackingEnabled, 1);
    EXPECT_EQ(c.smallMapPointThreshold, 18);
    EXPECT_TRUE(c.blurD.treeFile.path().equals("ukmeans-tree-blurd.ukm"));
    EXPECT_EQ(c.blurD.pixelsPerFeature, 10.0f);
    // The default preset twice is the default preset once, whatever came
    // before it.
    const SLAMConfiguration fresh;
    for (const ProfileCase& profile : kProfiles)
    {
        SLAMConfiguration twice;
        MoveMapperBlocks(twice);
        (twice.*profile.preset)();
        twice.setDefaults();
        twice.setDefaults();
        ExpectSameMapperBlocks(twice, fresh, profile.name);
    }
}

TEST(SLAMConfigurationPresets, EachProfileWritesItsTableAndLeavesTheRest)
{
    for (const ProfileCase& profile : kProfiles)
    {
        // Without the defaults first: what the profile does not write stays.
        SLAMConfiguration applied;
        MoveMapperBlocks(applied);
        SLAMConfiguration expected = applied;
        profile.writes(expected);
        (applied.*profile.preset)();
        ExpectSameMapperBlocks(applied, expected, profile.name);
        // After the defaults: the profile's table on the defaults, and no
        // bundle adjuster left on by object recognition or smart terrain.
        SLAMConfiguration standard;
        standard.setDefaults();
        (standard.*profile.preset)();
        SLAMConfiguration standardExpected;
        profile.writes(standardExpected);
        ExpectSameMapperBlocks(standard, standardExpected, profile.name);
        EXPECT_EQ(standard.bundleAdjustment.anyEnabled(), profile.adjusts) << profile.name;
    }
}
}

namespace
{
// Switches one group to a synchronous back end (no thread) with the
// triggered source on, before its nodes join.
struct SynchronousSourceEditor final : SLAMConfigurationEditor
{
    void edit(SLAMConfiguration& configuration) override
    {
        configuration.backend.synchronous = 1;
        configuration.mapperTriggeredSource = 1;
    }
};

SmartPtr<NodeGraph> SlamGraph()
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t kind = 0; kind < SLAMMapperNodeKindCount(); ++kind)
        graph->registerFactory(MakeSLAMMapperNodeFactory(kind));
    SynchronousSourceEditor editor;
    configureDefaultSLAMGroup(graph.get(), &editor, true);
    configureNamedSLAMGroup(graph.get(), "3DRO", &editor, true);
    return graph;
}

// The mapper joins its graph with its group's holder and builds its core
// (a back end on the holder's record); its interface drives that core.
TEST(SLAMMappers, TheInterfaceDrivesTheCoreBuiltFromTheGroupsHolder)
{
    SmartPtr<NodeGraph> graph = SlamGraph();
    SmartPtr<INode> node(graph->createNode("SLAMMapper", "3DRO"));
    auto* mapper = TypeCast<SLAMMapper>(node->node());
    ASSERT_NE(mapper, nullptr);
    EXPECT_EQ(mapper->configurationHolder(), SlamContextOf(graph.get(), "3DRO").get());
    ASSERT_NE(mapper->core(), nullptr);
    SLAMMapperBackend* backend = mapper->core()->backend();
    EXPECT_EQ(backend->settings().synchronous, 1);

    auto* face = node->node()->findInterface<ISLAMMapper>();
    ASSERT_NE(face, nullptr);
    for (TypeId id : {ISLAMMapper::typeId(), Interface::typeId(), BaseType::typeId()})
        EXPECT_TRUE(face->matchesType(id)) << id;
    EXPECT_FALSE(face->matchesType(ISLAMMapperTriggeredSource::typeId()));
    EXPECT_EQ(face->tasksEnabled(), 1);
    EXPECT_EQ(face->setTasksEnabled(0), 1);
    EXPECT_EQ(face->tasksEnabled(), 0);
    EXPECT_FALSE(backend->tasksEnabled());
    EXPECT_EQ(face->isAvailable(), 1);
    EXPECT_EQ(face->reservedFirst() + face->reservedSecond() + face->reservedThird() + face->reservedFourth(), 0);
    EXPECT_EQ(mapper->core()->reservedOperation(), 0);
    // The keyframe feed, on from the start, goes to the back end: off, no
    // tracked frame is forwarded even to a listening consumer.
    EXPECT_TRUE(mapper->core()->keyframeFeedEnabled());
    backend->setFrameForwarding(true);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(backend->forwardFrame(1, nullptr, pose, 2));
    mapper->core()->setKeyframeFeedEnabled(false);
    EXPECT_FALSE(backend->keyframeFeedEnabled());
    EXPECT_FALSE(mapper->core()->keyframeFeedEnabled());
    EXPECT_FALSE(backend->forwardFrame(1, nullptr, pose, 2));
    mapper->core()->setKeyframeFeedEnabled(true);
    EXPECT_TRUE(backend->forwardFrame(1, nullptr, pose, 2));
    backend->setFrameForwarding(false);
    // No thread in synchronous mode: never waiting, never running.
    EXPECT_FALSE(face->isBackendRunning());
    EXPECT_FALSE(face->isWaitingForCommands());
    EXPECT_FALSE(mapper->mappingEnabled());
    face->setMappingEnabled(true);
    EXPECT_TRUE(mapper->mappingEnabled());

    // Kind 0 queues a load into a new map (run at once here: the file is
    // absent, so the map is made and stays empty); kinds without a format
    // queue nothing.
    EXPECT_EQ(face->loadMap(0, StoragePath("absent.xml", kStorageFull), "m"), 1);
    EXPECT_EQ(backend->executedCount(), 1u);
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    EXPECT_EQ(handles.size(), 1u);
    for (int32_t kind : {1, 2, 3, -1})
        EXPECT_EQ(face->loadMap(kind, StoragePath("absent.xml", kStorageFull), "m"), 0) << kind;
    EXPECT_EQ(backend->executedCount(), 1u);
    // One colour-image removal per map.
    backend->mapStore().createMap();
    face->removeAllKeyframeColorImages();
    EXPECT_EQ(backend->executedCount(), 3u);
    EXPECT_STREQ(backend->lastCommandReport().name, "MapCommandRemoveKeyframeColorImages");
    // The mapper link: a map-point mesher for a map, once per holder, its
    // mesh found by id through the back end; the source leaves the list on
    // request.
    SmartPtr<MeshSource> mesher;
    EXPECT_TRUE(face->createMapPointMesher(handles[0], mesher));
    ASSERT_TRUE(mesher);
    EXPECT_FALSE(face->createMapPointMesher(handles[0], mesher));
    EXPECT_EQ(backend->meshSourceCount(), 1u);
    EXPECT_EQ(backend->findMesh(1).get(), mesher->mesh(0).get());
    EXPECT_TRUE(face->removeMeshSource(mesher.get()));
    EXPECT_FALSE(face->removeMeshSource(mesher.get()));
    EXPECT_EQ(backend->meshSourceCount(), 0u);

    // Outside a graph there is no core: nothing is done.
    SmartPtr<SLAMMapper> alone(new SLAMMapper());
    auto* loose = alone->findInterface<ISLAMMapper>();
    EXPECT_EQ(alone->core(), nullptr);
    EXPECT_EQ(loose->setTasksEnabled(1), 0);
    EXPECT_EQ(loose->loadMap(0, StoragePath("absent.xml", kStorageFull), "m"), 0);
    EXPECT_FALSE(loose->isBackendRunning());
    SmartPtr<MeshSource> none;
    EXPECT_FALSE(loose->createMapPointMesher(handles[0], none));
    node = nullptr;
    graph->tearDown();
}

// A running back end: its thread runs and waits for commands.
TEST(SLAMMappers, AThreadedBackEndRunsAndWaits)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    graph->registerFactory(MakeSLAMMapperNodeFactory(0));
    SmartPtr<INode> node(graph->createNode("SLAMMapper", nullptr));
    auto* face = node->node()->findInterface<ISLAMMapper>();
    EXPECT_TRUE(face->isBackendRunning());
    while (!face->isWaitingForCommands())
        std::this_thread::yield();
    node = nullptr;
    graph->tearDown();
}

// The source chooses the mapper to watch: the only one of the graph, else
// the only one of its group, else the first of its group that runs.
TEST(TriggeredSourceSteps, AttachChoosesTheMapperByGroup)
{
    const struct
    {
        const char* name;
        std::vector<const char*> mappers;  // groups, in chain order
        int paused;                        // index of a paused mapper, or -1
        int chosen;                        // index, or -1: none
    } cases[] = {
        {"no mapper", {}, -1, -1},
        {"the only one, of another group", {"3DRO"}, -1, 0},
        {"the only one of the group", {"3DRO", "default"}, -1, 1},
        {"none of the group", {"3DRO", "3DRO"}, -1, -1},
        {"the first that runs", {"default", "3DRO", "default"}, 0, 2},
        {"the first of several", {"default", "default"}, -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SmartPtr<NodeGraph> graph = SlamGraph();
        SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
        KitVector<SmartPtr<INode>> mappers;
        INode* last = source.get();
        for (const char* group : c.mappers)
        {
            SmartPtr<INode> mapper(graph->createNode("SLAMMapper", group));
            ASSERT_TRUE(ConnectNodes(last, mapper.get()));
            last = mapper.get();
            mappers.pushBack(mapper);
        }
        if (c.paused >= 0)
            mappers[uint64_t(c.paused)]->setPaused(kNodePaused);
        SmartPtr<INode> triggered(graph->createNode("SLAMMapperTriggeredSource", nullptr));
        ASSERT_TRUE(ConnectNodes(last, triggered.get()));
        ASSERT_TRUE(graph->addSource(source->node()->findInterface<ISourceNode>()));
        auto* node = TypeCast<SLAMMapperTriggeredSource>(triggered->node());
        ASSERT_NE(node->watcher(), nullptr);
        node->watcher()->setIdleWait(0);
        node->step();
        if (c.chosen < 0)
        {
            EXPECT_FALSE(node->watcher()->attached());
            EXPECT_EQ(node->mapper(), nullptr);
            EXPECT_EQ(node->step(), 0);  // tried again, in vain
        }
        else
        {
            EXPECT_TRUE(node->watcher()->attached());
            EXPECT_EQ(node->mapper(), mappers[uint64_t(c.chosen)].get());
        }
        graph->removeSource(source->node()->findInterface<ISourceNode>());
        graph->tearDown();
    }
}

// The step: a map's first committed snapshot is published into the graph
// once; an unchanged map publishes nothing; a switch turned off polls
// nothing.
TEST(TriggeredSourceSteps, AMapsChangesArePublishedIntoTheGraph)
{
    SmartPtr<NodeGraph> graph = SlamGraph();
    graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeMapInfo>());
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    SmartPtr<INode> mapper(graph->createNode("SLAMMapper", nullptr));
    SmartPtr<INode> triggered(graph->createNode("SLAMMapperTriggeredSource", nullptr));
    ASSERT_TRUE(ConnectNodes(source.get(), mapper.get()));
    ASSERT_TRUE(ConnectNodes(mapper.get(), triggered.get()));
    ASSERT_TRUE(graph->addSource(source->node()->findInterface<ISourceNode>()));
    auto* node = TypeCast<SLAMMapperTriggeredSource>(triggered->node());
    node->watcher()->setIdleWait(0);
    SLAMMapperBackend* backend = TypeCast<SLAMMapper>(mapper->node())->core()->backend();

    SLAMMap* map = backend->mapStore().createMap();
    SLAMMap::commit(map);
    node->watcher()->setMapHandle(map->handle());
    EXPECT_EQ(node->step(), 0);  // attached, but nothing published yet
    SLAMMap::markModified(map, 0);
    backend->mapStore().publishSnapshot(map->id());
    EXPECT_EQ(node->step(), 1);
    MapInfoReader reader;
    ASSERT_TRUE(reader.take(graph->store()));
    EXPECT_EQ(reader.last().id, map->id());
    EXPECT_EQ(node->step(), 0);
    EXPECT_EQ(node->lastSequence(), graph->store().sequence());

    SlamContextOf(graph.get(), "default")->configuration().mapperTriggeredSource = 0;
    SLAMMap::markModified(map, 0);
    backend->mapStore().publishSnapshot(map->id());
    EXPECT_EQ(node->step(), 0);
    graph->removeSource(source->node()->findInterface<ISourceNode>());
    graph->tearDown();
}
}

namespace
{
// Stands for the front end's keyframe command: when it runs, the keyframe
// is added and the inserter's observers of its map are told.
class KeyframeCommand final : public MapCommand
{
public:
    explicit KeyframeCommand(KeyframeInserter& inserter) : inserter(inserter) {}
    const char* typeName() const override { return "KeyframeCommand"; }
    KitString description() const override { return KitString("keyframe"); }
    uint32_t flags() const override { return 0; }
    int32_t execute(SLAMMapperBackend&) override
    {
        inserter.keyframeAdded(map, nullptr, &frame, 2.0f);
        return 1;
    }
    KeyframeInserter& inserter;
    int frame = 0;
};

struct HeardKeyframes final : KeyframeObserver
{
    void keyframeAdded(MapHandle map, const KeyframeInput*, const void*, float scale) override
    {
        maps.push_back(map);
        scales.push_back(scale);
    }
    std::vector<MapHandle> maps;
    std::vector<float> scales;
};

class Destroyed final : public MapCommandListener
{
public:
    void commandDestroyed(MapCommand*) override { heard += "d"; }
    std::string heard;
};

// The mapper's keyframe inserter queues on its back end and tells each
// map's observers; once the mapper is gone it queues nothing.
TEST(KeyframeInserters, QueueOnTheBackEndAndTellTheMapsObservers)
{
    SmartPtr<NodeGraph> graph = SlamGraph();
    SmartPtr<INode> node(graph->createNode("SLAMMapper", nullptr));
    SLAMMapperCore* core = TypeCast<SLAMMapper>(node->node())->core();
    SmartPtr<KeyframeInserter> inserter(core->keyframeInserter());
    ASSERT_TRUE(inserter);
    EXPECT_EQ(inserter->owner(), SlamContextOf(graph.get(), "default").get());
    SLAMMapStore& store = core->backend()->mapStore();
    const MapHandle first = store.createMap()->handle(), second = store.createMap()->handle();

    HeardKeyframes one, other;
    EXPECT_TRUE(inserter->addObserver(first, &one));
    EXPECT_FALSE(inserter->addObserver(first, &one));
    EXPECT_FALSE(inserter->addObserver(first, nullptr));
    EXPECT_TRUE(inserter->addObserver(second, &other));
    for (MapHandle map : {first, second, first})
    {
        auto* command = new KeyframeCommand(*inserter);
        command->map = map;
        EXPECT_TRUE(inserter->insert(command));
    }
    EXPECT_EQ(one.maps, (std::vector<MapHandle>{first, first}));
    EXPECT_EQ(other.maps, std::vector<MapHandle>{second});
    EXPECT_EQ(one.scales[0], 2.0f);
    // A refused command is destroyed; a removed observer hears nothing.
    auto* stray = new KeyframeCommand(*inserter);
    stray->map = 0;  // names no map
    EXPECT_FALSE(inserter->insert(stray));
    EXPECT_TRUE(inserter->removeObserver(first, &one));
    EXPECT_FALSE(inserter->removeObserver(first, &one));
    auto* again = new KeyframeCommand(*inserter);
    again->map = first;
    EXPECT_TRUE(inserter->insert(again));
    EXPECT_EQ(one.maps.size(), 2u);

    // The mapper goes: the inserter has let its back end go.
    node = nullptr;
    graph->tearDown();
    graph = nullptr;
    SmartPtr<Destroyed> listener(new Destroyed());
    auto* late = new KeyframeCommand(*inserter);
    late->setListener(listener.get());
    EXPECT_FALSE(inserter->insert(late));
    EXPECT_EQ(listener->heard, "d");
    EXPECT_FALSE(inserter->insert(nullptr));
}
}
