#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SourceNode.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/MapperRecorder.h"
#include "Tracking/SLAMMapper/Backend/MapperTriggeredSource.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeCreator.h"
#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/SlamOrbitKeyframes.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/MapCommandGate.h"

using namespace VRIX;

namespace
{
void WaitForSteps(const SLAMMapperTriggeredSource& node, uint64_t steps)
{
    while (node.stepCount() < steps)
        std::this_thread::yield();
}

// The couplers of several graphs ask for the process-wide holder from their
// own threads, all at once: one is made, and every thread reads its record
// whole; only the kit's shutdown destroys it.
TEST(ProcessSLAMSettings, FirstRequestsFromManyThreadsMakeOne)
{
    constexpr int kThreads = 6;
    std::atomic<int> ready{0};
    std::vector<SlamContext*> seen(kThreads, nullptr);
    std::vector<int32_t> quotas(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            seen[t] = GetProcessSLAMSettings();
            quotas[t] = seen[t]->configuration().cornersPerCell.load();
            if (t == 0)
                seen[t]->configuration().cornersPerCell.store(20);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(seen[t], seen[0]) << t;
        EXPECT_TRUE(quotas[t] == -1 || quotas[t] == 20) << t;
    }
    EXPECT_EQ(GetProcessSLAMSettings(true), nullptr);
}

// Trackers reach the source only through its interface: found by type id,
// typed like every adapter, and held without outliving the node.
TEST(TriggeredSourceInterfaces, FoundTypedAndHeldThroughTheNode)
{
    SmartPtr<SLAMMapperTriggeredSource> node(new SLAMMapperTriggeredSource());
    Interface* found = nullptr;
    ASSERT_TRUE(node->queryInterface(ISLAMMapperTriggeredSource::typeId(), &found));
    EXPECT_EQ(ISLAMMapperTriggeredSource::interfaceName(), ISLAMMapperTriggeredSource::typeId());
    EXPECT_STREQ(found->typeName(), "ISLAMMapperTriggeredSource");
    for (TypeId id : {ISLAMMapperTriggeredSource::typeId(), Interface::typeId(), BaseType::typeId()})
        EXPECT_TRUE(found->matchesType(id)) << id;
    EXPECT_FALSE(found->matchesType(SLAMMapper::typeId()));
    // The adapter reaches the node's whole table.
    bool listed = false;
    for (uint64_t i = 0; i < found->interfaceCount(); ++i)
        listed = listed || (found->interfaceTypeAt(i) == ISLAMMapperTriggeredSource::typeId() &&
                            found->interfaceNameAt(i) == ISLAMMapperTriggeredSource::interfaceName());
    EXPECT_TRUE(listed);

    const int32_t count = node->getRefCount();
    found->retain();
    EXPECT_EQ(node->getRefCount(), count + 1);
    found->release();
    EXPECT_EQ(node->getRefCount(), count);

    SmartPtr<SLAMMapper> mapper(new SLAMMapper());
    Interface* none = found;
    EXPECT_FALSE(mapper->queryInterface(ISLAMMapperTriggeredSource::typeId(), &none));
    EXPECT_EQ(none, found);
}

// The polling thread runs the node's step until stopped; a second start
// while started starts nothing, and the source starts again after a stop.
TEST(TriggeredSourceThreads, StartedOnceStepsUntilStoppedAndStartsAgain)
{
    SmartPtr<SLAMMapperTriggeredSource> node(new SLAMMapperTriggeredSource());
    auto* face = node->findInterface<ISLAMMapperTriggeredSource>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->stop(), 1);  // never started
    EXPECT_EQ(face->start(), 1);
    EXPECT_EQ(face->start(), 1);
    EXPECT_TRUE(node->isStarted());
    WaitForSteps(*node, 2);
    // The graph's own steps may come at the same time.
    std::thread graphSteps([&] {
        for (int i = 0; i < 50; ++i)
            node->process();
    });
    graphSteps.join();
    EXPECT_EQ(face->stop(), 1);
    EXPECT_FALSE(node->isStarted());
    const uint64_t stopped = node->stepCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(node->stepCount(), stopped);

    EXPECT_EQ(face->start(), 1);
    WaitForSteps(*node, stopped + 1);
    // Going with its node while started: the destructor joins the thread.
    node = nullptr;
}

// A trigger object the polling thread asks: ready every other time.
class AlternateTrigger final : public TriggerObject
{
public:
    bool isReady() override { return (asked.fetch_add(1, std::memory_order_acq_rel) & 1) != 0; }
    std::atomic<uint64_t> asked{0};
};

// The trigger object set and cleared from another thread while the
// polling thread steps: a step comes only when the object set is ready,
// and steps resume at every poll once it is cleared.
TEST(TriggeredSourceThreads, TheTriggerObjectIsSetAndClearedWhileTheNodeSteps)
{
    SmartPtr<SLAMMapperTriggeredSource> node(new SLAMMapperTriggeredSource());
    auto* face = node->findInterface<ISLAMMapperTriggeredSource>();
    SmartPtr<AlternateTrigger> trigger(new AlternateTrigger());
    SmartPtr<AlternateTrigger> other(new AlternateTrigger());
    EXPECT_EQ(face->triggerObject().get(), nullptr);
    ASSERT_EQ(face->start(), 1);
    std::thread setter([&] {
        for (int i = 0; i < 200; ++i)
        {
            face->setTriggerObject(trigger.get());
            face->setTriggerObject(trigger.get());  // the same: nothing
            face->clearTriggerObject();
        }
        face->setTriggerObject(trigger.get());
    });
    setter.join();
    EXPECT_EQ(face->triggerObject().get(), trigger.get());
    const uint64_t asked = trigger->asked.load();
    while (trigger->asked.load() < asked + 4)
        std::this_thread::yield();
    EXPECT_EQ(face->stop(), 1);
    // Polls without a trigger object step; with it, every other one does.
    EXPECT_GE(node->stepCount(), (trigger->asked.load() - asked) / 2);
    face->clearTriggerObject();
    EXPECT_EQ(face->triggerObject().get(), nullptr);
    const uint64_t steps = node->stepCount();
    EXPECT_TRUE(node->pollTrigger());
    EXPECT_EQ(node->stepCount(), steps + 1);
    face->setTriggerObject(other.get());  // asked first at 0: not ready
    EXPECT_FALSE(node->pollTrigger());
    EXPECT_EQ(node->stepCount(), steps + 1);
}
}

namespace
{
// The main road: a graph whose SLAM nodes come from the SLAM module's
// factories, configured for image targets and "3DRO"; a text map loaded
// through the mapper's interface; three threads queueing 300 commands
// through the back end's command interface; the triggered source
// publishing the load and the reset.
enum class Mode
{
    Blocking,
    Ring,
    Synchronous
};

struct ModeEditor final : SLAMConfigurationEditor
{
    explicit ModeEditor(Mode mode) : mode(mode) {}
    void edit(SLAMConfiguration& configuration) override
    {
        configuration.mapperTriggeredSource = 1;
        configuration.backend.blockingQueue = mode == Mode::Blocking ? 1 : 0;
        configuration.backend.synchronous = mode == Mode::Synchronous ? 1 : 0;
        // Every completed run of the keyframe remover or of a bundle
        // adjuster counts a maintenance change, which the back end publishes
        // as a revision the model of the commands does not know.
        configuration.keyframeRemover.enabled = 0;
        configuration.bundleAdjustment.localWindowKeyframes = 0;
        configuration.bundleAdjustment.regionalWindowKeyframes = 0;
        configuration.bundleAdjustment.globalAdjustmentEnabled = 0;
    }
    Mode mode;
};

// What the map looked like when its command finished (on the thread that
// ran it, under the back end's map access lock), and what was heard.
struct MapState
{
    int32_t revision = 0;
    float scale = 0;
    float focal = 0;
    bool active = false;
    int32_t group = 0;
    uint64_t points = 0;
};

enum class Kind
{
    Activate,
    Camera,
    Scale,
    Group,
    RemovePoints,
    RemoveOnline,
    Count
};

class StateListener final : public MapCommandListener
{
public:
    StateListener(SLAMMapperBackend& backend, std::atomic<int>& sequence, Kind kind, float value)
        : backend(backend), sequence(sequence), kind(kind), value(value)
    {
    }
    void commandStarted(MapCommand*) override
    {
        KitLockGuard<KitMutex> guard(lock);
        order = sequence.fetch_add(1);
        thread = std::this_thread::get_id();
        heard += "s";
    }
    void commandFinished(MapCommand* command, int32_t code) override
    {
        KitLockGuard<KitMutex> guard(lock);
        heard += "f";
        result = code;
        if (SLAMMap* map = backend.mapStore().findMap(command->map))
        {
            seen.revision = map->revision();
            seen.scale = map->scale();
            seen.focal = map->calibration.focalX;
            seen.active = backend.mapStore().isMapActive(command->map);
            seen.group = map->keyframes.groupNumber;
            seen.points = map->points.slotCount();
        }
    }
    void commandDestroyed(MapCommand*) override
    {
        KitLockGuard<KitMutex> guard(lock);
        heard += "d";
    }

    std::string heardNow()
    {
        KitLockGuard<KitMutex> guard(lock);
        return heard;
    }
    int32_t resultNow()
    {
        KitLockGuard<KitMutex> guard(lock);
        return result;
    }

    SLAMMapperBackend& backend;
    std::atomic<int>& sequence;
    const Kind kind;
    const float value;
    KitMutex lock;  // guards what was heard and seen; a leaf
    int order = -1;
    std::thread::id thread;
    std::string heard;
    int32_t result = 0;
    MapState seen;
};

// Until the back end ran that many commands, destroyed them and published
// their maps: back waiting for commands (never, when synchronous: the
// callers ran them).
void Settle(SLAMMapperBackend& backend, uint64_t executed)
{
    while (backend.executedCount() < executed ||
           (backend.settings().synchronous == 0 && (backend.waitingCount() != 0 || !backend.waitingForCommands())))
        std::this_thread::yield();
}

class SLAMMainRoad : public orvex::test::TempFolderTest, public ::testing::WithParamInterface<Mode>
{
protected:
    SLAMMainRoad() : TempFolderTest("slam-road") {}
};

TEST_P(SLAMMainRoad, ALoadedMapTakesThreeThreadsCommandsInOrderAndTheSourcePublishesItsChanges)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
        ASSERT_TRUE(graph->registerFactory(SLAMModule::createNodeFactory(i)));
    ASSERT_TRUE(graph->attributePool().registerFactory(SLAMModule::createAttributeFactory(0)));
    configureImageTargetSLAM(graph.get(), true);
    configureNamedSLAMGroup(graph.get(), "3DRO", nullptr, true);
    ModeEditor editor(GetParam());
    configureDefaultSLAMGroup(graph.get(), &editor, false);

    // source -> tracker -> the "3DRO" mapper -> the default mapper -> the
    // triggered source, which must choose the mapper of its own group.
    SmartPtr<INode> source(graph->createNode("SourceNode", nullptr));
    INode* last = source.get();
    KitVector<SmartPtr<INode>> nodes;
    for (const auto& [type, group] : {std::pair<const char*, const char*>{"SLAMTracker", nullptr},
                                      {"SLAMMapper", "3DRO"},
                                      {"SLAMMapper", nullptr},
                                      {"SLAMMapperTriggeredSource", nullptr}})
    {
        SmartPtr<INode> node(graph->createNode(type, group));
        ASSERT_NE(node, nullptr) << type;
        ASSERT_TRUE(ConnectNodes(last, node.get()));
        last = node.get();
        nodes.pushBack(node);
    }
    ASSERT_TRUE(graph->addSource(source->node()->findInterface<ISourceNode>()));
    auto* mapperFace = nodes[2]->node()->findInterface<ISLAMMapper>();
    auto* triggered = TypeCast<SLAMMapperTriggeredSource>(nodes[3]->node());
    SLAMMapperBackend& backend = *TypeCast<SLAMMapper>(nodes[2]->node())->core()->backend();
    EXPECT_EQ(TypeCast<SLAMMapper>(nodes[1]->node())->configurationHolder(),
              SlamContextOf(graph.get(), "3DRO").get());
    triggered->watcher()->setIdleWait(0);
    int published = 0;

    // The orbit map's files, loaded into a new map of the default mapper.
    SLAMMapStore side;
    SLAMMap* orbit = side.createMap();
    orvex::test::FillOrbitMap(*orbit);
    const std::string description = orvex::test::WriteSlamMapFiles(*orbit, folder);
    ASSERT_EQ(mapperFace->loadMap(0, StoragePath(description.c_str(), kStorageFull), "orbit"), 1);
    Settle(backend, 1);
    KitVector<MapHandle> handles;
    backend.mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    MapHandle handle = handles[0];
    MapState model;
    float baseScale = 0;
    ASSERT_TRUE(backend.visitMap(handle, [&](SLAMMap& map) {
        model = {map.revision(), map.scale(), map.calibration.focalX, false, map.keyframes.groupNumber,
                 map.points.slotCount()};
        baseScale = map.baseScale();
    }));
    EXPECT_EQ(model.points, orbit->points.slotCount());
    triggered->watcher()->setMapHandle(handle);
    // Attached to the default group's mapper; the load is published.
    published += triggered->step();
    EXPECT_EQ(triggered->mapper(), nodes[2].get());
    EXPECT_EQ(published, 1);

    // The points the removal takes: those within the radius of the first
    // point, counted on the original.
    float centre[3] = {};
    bool first = true;
    orbit->points.forEach([&](const SmartPtr<MapPoint>& point) {
        if (first)
            std::copy(point->position, point->position + 3, centre);
        first = false;
    });
    const float radius = 0.3f;
    uint64_t near = 0;
    orbit->points.forEach([&](const SmartPtr<MapPoint>& point) {
        float d = 0;
        for (int i = 0; i < 3; ++i)
            d += (point->position[i] - centre[i]) * (point->position[i] - centre[i]);
        near += d < radius * radius ? 1 : 0;
    });
    ASSERT_GT(near, 0u);
    CameraCalibration camera;
    const float k[8] = {};
    camera.setParameters({640, 480}, {500, 500}, {320, 240}, k);

    constexpr int kThreads = 3, kEach = 100;
    std::atomic<int> sequence{0};
    std::vector<std::vector<SmartPtr<StateListener>>> listeners(kThreads);
    std::vector<std::thread> threads;
    MapCommandInterface& commands = backend.commandInterface();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
            {
                const auto kind = Kind((i + t) % int(Kind::Count));
                const float value = 1.0f + 0.01f * float(t * kEach + i);
                SmartPtr<StateListener> listener;
                // A full ring refuses (its listener hears only the
                // destruction): the caller queues the command anew.
                for (bool queued = false; !queued; std::this_thread::yield())
                {
                    listener = new StateListener(backend, sequence, kind, value);
                    KitVector<MapCommandRemovePoints::Centre> centres;
                    centres.pushBack({{centre[0], centre[1], centre[2]}});
                    switch (kind)
                    {
                    case Kind::Activate:
                        queued = commands.activateMap(handle, listener.get());
                        break;
                    case Kind::Camera:
                        queued = commands.setMapCamera(camera, handle, listener.get());
                        break;
                    case Kind::Scale:
                        queued = commands.setMapScaleFactor(handle, 0, listener.get(), value);
                        break;
                    case Kind::Group:
                        queued = commands.addKeyframeGroup(handle, listener.get());
                        break;
                    case Kind::RemovePoints:
                        queued = commands.removePointsNearPoints(centres, false, handle, listener.get(), radius);
                        break;
                    default:
                        queued = commands.removeOnlineKeyframes(handle, listener.get());
                        break;
                    }
                    if (!queued)
                    {
                        EXPECT_EQ(listener->heardNow(), "d");
                    }
                }
                listeners[size_t(t)].push_back(listener);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    Settle(backend, 1 + kThreads * kEach);

    // Each thread's commands in its order, each heard whole, on the back
    // end's one thread (a caller's when synchronous).
    std::vector<StateListener*> executed;
    std::thread::id backEnd;
    for (int t = 0; t < kThreads; ++t)
    {
        int previous = -1;
        for (const SmartPtr<StateListener>& listener : listeners[size_t(t)])
        {
            KitLockGuard<KitMutex> guard(listener->lock);
            EXPECT_EQ(listener->heard, "sfd");
            EXPECT_GT(listener->order, previous);
            previous = listener->order;
            executed.push_back(listener.get());
            if (GetParam() == Mode::Synchronous)
                continue;
            if (backEnd == std::thread::id())
                backEnd = listener->thread;
            EXPECT_EQ(listener->thread, backEnd);
        }
    }
    EXPECT_NE(backEnd, std::this_thread::get_id());
    // The map after every command equals the model, applied in the order
    // the commands ran.
    std::sort(executed.begin(), executed.end(), [](auto* a, auto* b) { return a->order < b->order; });
    bool removed = false;
    for (StateListener* listener : executed)
    {
        KitLockGuard<KitMutex> guard(listener->lock);
        SCOPED_TRACE(listener->order);
        int32_t stamps = 1;
        switch (listener->kind)
        {
        case Kind::Activate:
            model.active = true;
            break;
        case Kind::Camera:
            model.focal = 500;
            ++model.revision;  // the camera's own revision, inside the command
            break;
        case Kind::Scale:
            model.scale = baseScale * listener->value;
            break;
        case Kind::Group:
            ++model.group;
            break;
        case Kind::RemovePoints:
            model.points -= removed ? 0 : near;
            removed = true;
            break;
        default:
            break;
        }
        EXPECT_EQ(listener->result, 1);
        EXPECT_EQ(listener->seen.revision, model.revision);
        EXPECT_EQ(listener->seen.scale, model.scale);
        EXPECT_EQ(listener->seen.focal, model.focal);
        EXPECT_EQ(listener->seen.active, model.active);
        EXPECT_EQ(listener->seen.group, model.group);
        EXPECT_EQ(listener->seen.points, model.points);
        model.revision += stamps;
    }

    // Colour images off every map, then a reset: a new generation, which
    // the source publishes once it is committed; then the map goes.
    const uint64_t before = backend.executedCount();
    mapperFace->removeAllKeyframeColorImages();
    SmartPtr<StateListener> reset(new StateListener(backend, sequence, Kind::Count, 0));
    ASSERT_TRUE(commands.resetMap(handle, reset.get()));
    Settle(backend, before + 2);
    EXPECT_EQ(reset->heardNow(), "sfd");
    EXPECT_EQ(reset->resultNow(), 1);
    backend.mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0] & 0xFFFFu, handle & 0xFFFFu);
    EXPECT_NE(handles[0], handle);
    handle = handles[0];
    triggered->watcher()->setMapHandle(handle);
    // A cleared map is not committed: its new generation is announced
    // once it is read again.
    published += triggered->step();
    EXPECT_EQ(published, 1);
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    ASSERT_TRUE(commands.loadMap(format.get(), StoragePath(description.c_str(), kStorageFull), "orbit", handle, nullptr));
    Settle(backend, before + 3);
    backend.mapStore().listMapHandles(handles);
    handle = handles[0];
    triggered->watcher()->setMapHandle(handle);
    published += triggered->step();
    EXPECT_EQ(published, 2);
    published += triggered->step();  // nothing new
    SmartPtr<StateListener> deactivate(new StateListener(backend, sequence, Kind::Count, 0));
    SmartPtr<StateListener> destroy(new StateListener(backend, sequence, Kind::Count, 0));
    ASSERT_TRUE(commands.deactivateMap(handle, deactivate.get()));
    ASSERT_TRUE(commands.destroyMap(handle, destroy.get()));
    Settle(backend, before + 5);
    EXPECT_EQ(deactivate->resultNow(), 1);
    EXPECT_EQ(destroy->resultNow(), 1);
    EXPECT_FALSE(backend.mapStore().isMapActive(handle));
    backend.mapStore().listMapHandles(handles);
    EXPECT_TRUE(handles.empty());
    published += triggered->step();
    EXPECT_EQ(published, 2);

    graph->removeSource(source->node()->findInterface<ISourceNode>());
    nodes.clear();
    source = nullptr;
    graph->tearDown();
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& info)
{
    static const char* const names[] = {"Blocking", "Ring", "Synchronous"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(QueueModes, SLAMMainRoad, ::testing::Values(Mode::Blocking, Mode::Ring, Mode::Synchronous),
                         ModeName);
}

namespace
{
using orvex::test::GateCommand;

uint64_t ResetFlagsPublished(NodeGraph& graph)
{
    SmartPtr<AttributeList> list = graph.store().queryByType(AttributeBoolean::typeId());
    uint64_t count = 0;
    for (uint64_t i = 0; i < list->size(); ++i)
    {
        const auto* flag = TypeCast<AttributeBoolean>(list->at(i));
        if (flag != nullptr && flag->name().equals("ResetMapQueued") && flag->source().equals("SLAMMapper") &&
            flag->get())
            ++count;
    }
    return count;
}

// One reset at a time, from any thread: while the back end's thread is
// held, callers on three threads queue one reset between them; the node's
// worker publishes "ResetMapQueued" at every step until the back-end
// thread ran it, and nothing after.
TEST(SLAMMapperResets, OneResetIsQueuedAndFlaggedAtEveryStepUntilItRan)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    graph->registerFactory(MakeSLAMMapperNodeFactory(0));
    SmartPtr<INode> node(graph->createNode("SLAMMapper", nullptr));
    auto* mapper = TypeCast<SLAMMapper>(node->node());
    SLAMMapperCore* core = mapper->core();
    SLAMMapperBackend* backend = core->backend();
    const MapHandle map = backend->mapStore().createMap()->handle();
    mapper->setMappingEnabled(true);

    std::atomic<bool> open{false}, entered{false};
    ASSERT_TRUE(backend->enqueueCommand(new GateCommand(open, entered), true));
    while (!entered.load())
        std::this_thread::yield();
    const uint64_t executed = backend->executedCount();
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(core->queueMapReset(map));
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_TRUE(core->resetQueued());
    for (int step = 0; step < 4; ++step)
        mapper->process();
    EXPECT_EQ(ResetFlagsPublished(*graph), 4u);

    open.store(true);
    while (core->resetQueued())
        std::this_thread::yield();
    while (backend->executedCount() < executed + 2)
        std::this_thread::yield();
    mapper->process();
    EXPECT_EQ(ResetFlagsPublished(*graph), 4u);
    EXPECT_STREQ(backend->lastCommandReport().name, "MapCommandResetMap");

    // The next reset, claimed while the last one has run but is not yet
    // destroyed (the recorder holds the back-end thread in between), stays
    // flagged through that destruction until it runs itself.
    struct HoldAfterReset final : MapperRecorder
    {
        void commandApplied(const MapCommand& command, int32_t) override
        {
            if (std::string(command.commandName()) != "MapCommandResetMap" || held.exchange(true))
                return;
            entered.store(true);
            while (!release.load())
                std::this_thread::yield();
        }
        std::atomic<bool> held{false}, entered{false}, release{false};
    } recorder;
    backend->setRecorder(&recorder);
    EXPECT_TRUE(core->queueMapReset(map));
    while (!recorder.entered.load())
        std::this_thread::yield();
    EXPECT_FALSE(core->resetQueued());
    std::atomic<bool> openSecond{false}, enteredSecond{false};
    ASSERT_TRUE(backend->enqueueCommand(new GateCommand(openSecond, enteredSecond), true));
    EXPECT_TRUE(core->queueMapReset(map));
    recorder.release.store(true);
    while (!enteredSecond.load())
        std::this_thread::yield();
    EXPECT_TRUE(core->resetQueued());
    mapper->process();
    EXPECT_EQ(ResetFlagsPublished(*graph), 5u);
    openSecond.store(true);
    while (core->resetQueued())
        std::this_thread::yield();
    Settle(*backend, executed + 5);
    backend->setRecorder(nullptr);
    node = nullptr;
    graph->tearDown();
}
}

namespace
{
// The main road of mapping: a graph of the SLAM module's factories with its
// default SLAM group set up makes the mapper, whose core builds a threaded back
// end from the group's settings; with mapping on (through its interface),
// the slow orbit's first frame becomes the map's first keyframe and later
// frames keyframes through queued commands the back-end thread runs, while
// a second tracker thread asks the same creator for the nearest keyframe
// and the node's worker steps. The next snapshot holds every keyframe at
// its true pose, the query answers from the true centres, and the map's
// mesher's mesh reaches the graph.
TEST(SLAMMapperMainRoad, OrbitFramesBecomeKeyframesThroughQueuedCommandsOnTheBackEndThread)
{
    SmartPtr<NodeGraph> graph(NodeGraph::create());
    for (int32_t i = 0; i < SLAMModule::nodeFactoryCount(); ++i)
        ASSERT_TRUE(graph->registerFactory(SLAMModule::createNodeFactory(i)));
    ASSERT_TRUE(graph->attributePool().registerFactory(SLAMModule::createAttributeFactory(0)));
    configureDefaultSLAMGroup(graph.get(), nullptr, true);
    SmartPtr<INode> node(graph->createNode("SLAMMapper", nullptr));
    ASSERT_NE(node, nullptr);
    auto* mapper = TypeCast<SLAMMapper>(node->node());
    auto* face = node->node()->findInterface<ISLAMMapper>();
    ASSERT_NE(face, nullptr);
    face->setMappingEnabled(true);
    SLAMMapperBackend& backend = *mapper->core()->backend();
    ASSERT_EQ(backend.settings().synchronous, 0);
    ASSERT_TRUE(face->isBackendRunning());

    // A new map by the load road (the file is absent: the map stays empty).
    ASSERT_EQ(face->loadMap(0, StoragePath("absent-orbit.xml", kStorageFull), "orbit"), 1);
    Settle(backend, 1);
    KitVector<MapHandle> handles;
    backend.mapStore().listMapHandles(handles);
    ASSERT_EQ(handles.size(), 1u);
    const MapHandle map = handles[0];
    SmartPtr<MeshSource> mesher;
    ASSERT_TRUE(face->createMapPointMesher(map, mesher));

    const orvex::test::SlamOrbitKeyframes orbit(6);
    SmartPtr<KeyframeCreator> creator(new KeyframeCreator(&backend, mapper->configurationHolder()));
    creator->setCalibration(orbit.camera);
    EXPECT_TRUE(creator->isEnabled());
    EXPECT_TRUE(creator->isMapEmpty(map));
    SLAMTrackingResult statistics;
    const uint64_t executed = backend.executedCount();
    const KeyframeHandle first =
        creator->addInitialKeyframe(map, orbit.frame(0), orbit.poses[0].m, nullptr, statistics);
    ASSERT_TRUE(first.valid());
    std::atomic<bool> done{false};
    std::atomic<uint64_t> queries{0};
    std::thread coupler([&] {
        const int32_t reader = backend.mapStore().registerClient("Coupler");
        const orvex::test::SlamPose inverse = orbit.poses[2].inverse();
        while (!done.load())
        {
            if (const SLAMMapSnapshot* snapshot = backend.mapStore().acquireSnapshot(map, reader, nullptr))
            {
                creator->nearestKeyframe(inverse.m, *snapshot);
                backend.mapStore().releaseSnapshot(reader, snapshot, nullptr);
                queries.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    std::thread worker([&] {
        while (!done.load())
        {
            mapper->process();
            std::this_thread::yield();
        }
    });

    for (int32_t k = 1; k < 6; ++k)
    {
        const KeyframeHandle queued =
            creator->addKeyframe(map, orbit.frame(k), *orbit.candidate(k, first), statistics, false);
        // Queued: the provisional handle, its id alone.
        EXPECT_TRUE(queued.idValid() && !queued.slotValid()) << k;
    }
    Settle(backend, executed + 5);
    while (queries.load() < 3)
        std::this_thread::yield();
    EXPECT_STREQ(backend.lastCommandReport().name, "MapCommandAddKeyframe");
    EXPECT_TRUE(creator->isMapInitialised(map));

    // The next snapshot: six keyframes at the orbit's poses, the new points
    // made, every pending keyframe forgotten by the first query that sees
    // them, and the nearest keyframe to keyframe 2's pose keyframe 2.
    const int32_t reader = backend.mapStore().registerClient("Tracker");
    const SLAMMapSnapshot* snapshot = backend.mapStore().acquireSnapshot(map, reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    ASSERT_EQ(snapshot->keyframes.liveCount(), 6u);
    EXPECT_GT(snapshot->points.size(), 20u);
    int32_t k = 0;
    for (uint64_t slot = 0; slot < snapshot->keyframes.slotCount(); ++slot)
        if (const SnapshotKeyframe* keyframe = snapshot->keyframes.at(slot).get())
        {
            float pose[12];
            keyframe->pose.matrix(pose);
            for (int i = 0; i < 12; ++i)
                EXPECT_NEAR(pose[i], orbit.poses[size_t(k)].m[i], 1e-6) << k << " " << i;
            ++k;
        }
    orvex::test::SlamPose near = orbit.poses[2];
    near.m[10] += 0.02f;
    const orvex::test::SlamPose query = near.inverse();
    const NearestKeyframe found = creator->nearestKeyframe(query.m, *snapshot);
    EXPECT_NEAR(found.distance, orvex::test::CentreDistance(near, orbit.poses[2]), 1e-5);
    EXPECT_EQ(creator->pendingCount(), 0u);
    backend.mapStore().releaseSnapshot(reader, snapshot, nullptr);

    // The mesher's task meshes the map's points on the back-end thread; the
    // node's worker publishes the mesh once it is there.
    bool meshed = false;
    for (int attempt = 0; attempt < 4000 && !meshed; ++attempt)
    {
        SmartPtr<AttributeList> meshes = graph->store().queryByType(AttributeMesh::typeId());
        for (uint64_t i = 0; i < meshes->size() && !meshed; ++i)
        {
            const auto* mesh = TypeCast<AttributeMesh>(meshes->at(i));
            meshed = mesh != nullptr && mesh->vertices() != nullptr && mesh->vertices()->size() >= 3 &&
                     mesh->source().equals("SLAMMapper");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.store(true);
    coupler.join();
    worker.join();
    EXPECT_TRUE(meshed);
    mesher = nullptr;
    creator = nullptr;
    node = nullptr;
    graph->tearDown();
}
}
