// Map commands on the mapper's back end, run synchronously on the test's
// thread: types, texts and flags; listeners; admission (incomplete handles
// resolved, retargeted or refused); the life-cycle and settings commands
// against a plain model of the map; scale steps refused; commands dropped
// when their map's generation moves on, and found by the new one with
// publishing off; a load with no map id free; the ring's 31 places; waiting
// commands destroyed with the back end.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <limits>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMapper/Backend/BackendKpiLog.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/MapperRecorder.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"
#include "tests/support/SlamMapFiles.h"
#include "tests/support/TempFolderTest.h"
#include "tests/support/WaitUntil.h"

namespace
{
using namespace VRIX;

// What one command's listener heard, in order, with the results.
class RecordingListener final : public MapCommandListener
{
public:
    void commandStarted(MapCommand*) override { heard += "s"; }
    void commandFinished(MapCommand*, int32_t code) override
    {
        heard += "f";
        result = code;
    }
    void commandDestroyed(MapCommand* command) override
    {
        heard += "d";
        lastHandle = command->map;
    }
    std::string heard;
    int32_t result = 0;
    MapHandle lastHandle = 0;
};

// Visits its command's map when it hears the command destroyed: what a
// listener of a command destroyed with its back end finds.
class VisitingListener final : public MapCommandListener
{
public:
    explicit VisitingListener(SLAMMapperBackend* backend) : m_Backend(backend) {}
    void commandStarted(MapCommand*) override {}
    void commandFinished(MapCommand*, int32_t) override {}
    void commandDestroyed(MapCommand* command) override
    {
        heard = true;
        visited = m_Backend->visitMap(command->map, [](SLAMMap&) {});
    }
    bool heard = false;
    bool visited = true;

private:
    SLAMMapperBackend* m_Backend;
};

// A command that may not be retargeted.
class FixedCommand final : public MapCommand
{
public:
    const char* typeName() const override { return "FixedCommand"; }
    KitString description() const override { return KitString("fixed"); }
    uint32_t flags() const override { return 0; }
    int32_t execute(SLAMMapperBackend&) override { return 1; }
};

class NullTask final : public MapperTask
{
public:
    NullTask() : MapperTask("null", 0, nullptr) {}
    int32_t run(MapHandle, void*) override { return 0; }
};

SLAMConfiguration Synchronous(bool blocking = true)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.backend.blockingQueue = blocking ? 1 : 0;
    return configuration;
}

// Queues the command with a new recording listener and runs it; the
// listener.
SmartPtr<RecordingListener> Queue(SLAMMapperBackend& backend, MapCommand* command, MapHandle handle, bool wake = true)
{
    SmartPtr<RecordingListener> listener(new RecordingListener());
    command->map = handle;
    command->setListener(listener.get());
    backend.enqueueCommand(command, wake);
    return listener;
}

TEST(MapCommands, TypesTextsFlagsAndListeners)
{
    const CameraCalibration camera;
    const struct
    {
        std::unique_ptr<MapCommand> command;
        const char* type;
        uint32_t flags;
        const char* success;
    } cases[] = {
        {std::make_unique<EmptyMapCommand>(), "MapCommand", 1, "No Description"},
        {std::make_unique<MapCommandActivateMap>(), "MapCommandActivateMap", 1, "Succeeded activating Source Map"},
        {std::make_unique<MapCommandDeactivateMap>(), "MapCommandDeactivateMap", 1,
         "Succeeded deactivating Source Map"},
        {std::make_unique<MapCommandDestroyMap>(), "MapCommandDestroyMap", 9, "Map destroyed successfully"},
        {std::make_unique<MapCommandResetMap>(), "MapCommandResetMap", 5, "Map reset successfully"},
        {std::make_unique<MapCommandLoadMap>(nullptr, StoragePath("m.xml", 1), "n", false, nullptr),
         "MapCommandLoadMap", 5, "Map loaded successfully"},
        {std::make_unique<MapCommandSaveMap>(nullptr, StoragePath("m.xml", 1)), "MapCommandSaveMap", 1,
         "Map saved successfully"},
        {std::make_unique<MapCommandSetMapCamera>(camera), "MapCommandSetMapCamera", 1,
         "Map camera successfully set"},
        {std::make_unique<MapCommandSetMapScaleFactor>(0, 2.0f), "MapCommandSetMapScaleFactor", 1,
         "Map scale factor successfully set"},
        {std::make_unique<MapCommandAddKeyframeGroup>(), "MapCommandAddKeyframeGroup", 1,
         "Added a new keyframe group successfully"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.command->typeName(), c.type);
        // The back end's own command has a name of its own and the base's
        // description.
        const bool empty = std::string(c.type) == "MapCommand";
        EXPECT_STREQ(c.command->commandName(), empty ? "Empty command" : c.type);
        if (empty)
        {
            EXPECT_STREQ(c.command->description().c_str(), "No Description");
        }
        EXPECT_EQ(c.command->flags(), c.flags);
        EXPECT_STREQ(c.command->resultText(1).c_str(), c.success);
        EXPECT_STREQ(c.command->resultText(7).c_str(),
                     std::string(c.type) == "MapCommand" ? "No Description" : "Undefined value");
        EXPECT_TRUE(c.command->matchesType(c.type));
        EXPECT_TRUE(c.command->matchesType("MapCommand"));
        EXPECT_TRUE(c.command->matchesType("BaseType"));
        EXPECT_FALSE(c.command->matchesType("MapCommandOther"));
    }
    MapCommandActivateMap activate;
    activate.map = MakeMapHandle(3, 2);
    EXPECT_STREQ(activate.description().c_str(), "MapCommandActivateMap: id 3 (generation 2)");
    EXPECT_STREQ(MapCommandLoadMap(nullptr, StoragePath("a/b.xml", 1), "", false, nullptr).description().c_str(),
                 "MapCommandLoadMap: 'a/b.xml'");
    EXPECT_STREQ(MapCommandResetMap().resultText(-1).c_str(), "Map is not initialized yet");

    // One reference however often it is set; a replaced one is let go.
    SmartPtr<RecordingListener> first(new RecordingListener()), second(new RecordingListener());
    {
        EmptyMapCommand command;
        command.setListener(first.get());
        command.setListener(first.get());
        EXPECT_EQ(first->getRefCount(), 2);
        command.setListener(second.get());
        EXPECT_EQ(first->getRefCount(), 1);
    }
    EXPECT_EQ(first->heard, "");
    EXPECT_EQ(second->heard, "d");
}

// A command whose apply changes nothing and answers 0.
class ZeroCommand final : public MapCommand
{
public:
    const char* typeName() const override { return "ZeroCommand"; }
    uint32_t flags() const override { return MapCommand::kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend&) override { return 0; }
};

int32_t RevisionOf(SLAMMapperBackend& backend, MapHandle handle)
{
    int32_t revision = -1;
    backend.visitMap(handle, [&](SLAMMap& map) { revision = map.revision(); });
    return revision;
}

// Against map id with generation 2: an incomplete handle is completed for a
// retargetable command and refuses one that is not; a complete handle is
// admitted as it is, map or none; without a map only the back end's own
// command passes (pointed at no map, 0) and a load into a new map.
TEST(MapperBackends, AdmissionResolvesRetargetsOrRefuses)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    const uint16_t id = map->id();
    ASSERT_TRUE(backend->mapStore().resetMap(id));
    ASSERT_EQ(map->generation(), 2);
    const uint16_t gone = uint16_t(id + 50);
    const struct
    {
        const char* name;
        std::function<MapCommand*()> make;
        MapHandle handle;
        const char* heard;  // "sfd" ran, "d" refused
        MapHandle after;
        int32_t revisions;  // the map's revisions the command added
    } rows[] = {
        {"retargetable, generation 0", [] { return new MapCommandAddKeyframeGroup(); }, MakeMapHandle(id, 0), "sfd",
         MakeMapHandle(id, 2), 1},
        {"not retargetable, generation 0", [] { return new FixedCommand(); }, MakeMapHandle(id, 0), "d",
         MakeMapHandle(id, 0), 0},
        {"complete, its map gone", [] { return new MapCommandAddKeyframeGroup(); }, MakeMapHandle(gone, 1), "sfd",
         MakeMapHandle(gone, 1), 0},
        {"complete, an old generation", [] { return new FixedCommand(); }, MakeMapHandle(id, 1), "sfd",
         MakeMapHandle(id, 1), 0},
        {"incomplete, no map", [] { return new MapCommandAddKeyframeGroup(); }, MakeMapHandle(gone, 0), "d",
         MakeMapHandle(gone, 0), 0},
        {"id 0", [] { return new MapCommandAddKeyframeGroup(); }, 0, "d", 0, 0},
        {"the empty command, no map", [] { return new EmptyMapCommand(); }, MakeMapHandle(gone, 0), "sfd", 0, 0},
        {"the empty command, generation 0", [] { return new EmptyMapCommand(); }, MakeMapHandle(id, 0), "sfd",
         MakeMapHandle(id, 2), 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int32_t before = RevisionOf(*backend, map->handle());
        SmartPtr<RecordingListener> listener = Queue(*backend, row.make(), row.handle);
        EXPECT_EQ(listener->heard, row.heard);
        EXPECT_EQ(listener->lastHandle, row.after);
        EXPECT_EQ(RevisionOf(*backend, map->handle()), before + row.revisions);
    }
    // A load into a new map needs none.
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    SmartPtr<RecordingListener> load =
        Queue(*backend, new MapCommandLoadMap(format.get(), StoragePath("absent.xml", 1), "", true, nullptr), 0);
    EXPECT_EQ(load->heard, "sfd");
    EXPECT_EQ(load->result, -1);  // made, cleared, read nothing
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    EXPECT_EQ(handles.size(), 2u);
    EXPECT_EQ(load->lastHandle, handles[1]);
    // A command without a listener runs quietly.
    EXPECT_TRUE(backend->enqueueCommand(new EmptyMapCommand(map->handle()), true));
    EXPECT_FALSE(backend->enqueueCommand(nullptr, true));
    EXPECT_STREQ(backend->lastCommandReport().name, "Empty command");
    EXPECT_EQ(backend->lastCommandReport().result, 1);
}

// The synchronous submission applies the command on the caller's thread
// and answers the map's publication, even for a command that answers 0 and
// changes nothing; the empty command it queues after marks the map modified
// once more and publishes that. A command for a map that is gone still runs,
// and nothing is published. Each threading mode, each queue.
TEST(MapperBackends, ASubmittedCommandRunsNowAndItsMapIsPublishedTwice)
{
    for (const bool threaded : {false, true})
        for (const bool blocking : {true, false})
        {
            SCOPED_TRACE(std::string(threaded ? "threaded" : "synchronous") + (blocking ? ", queue" : ", ring"));
            SLAMConfiguration configuration = Synchronous(blocking);
            configuration.backend.synchronous = threaded ? 0 : 1;
            SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
            SLAMMapStore& store = backend->mapStore();
            SLAMMap* map = store.createMap();
            const MapHandle handle = map->handle();
            const int32_t reader = store.registerClient("submission");
            auto newest = [&] {
                const SLAMMapSnapshot* snapshot = store.acquireSnapshot(handle, reader, nullptr);
                const int32_t revision = snapshot != nullptr ? snapshot->revision : -1;
                if (snapshot != nullptr)
                    store.releaseSnapshot(reader, snapshot, nullptr);
                return revision;
            };
            const int32_t before = RevisionOf(*backend, handle);

            struct ThreadListener final : MapCommandListener
            {
                void commandFinished(MapCommand*, int32_t code) override
                {
                    thread = std::this_thread::get_id();
                    result = code;
                }
                std::thread::id thread;
                int32_t result = -7;
            };
            SmartPtr<ThreadListener> listener(new ThreadListener());
            auto* zero = new ZeroCommand();
            zero->map = handle;
            zero->setListener(listener.get());
            EXPECT_TRUE(backend->runCommandNow(zero));
            EXPECT_EQ(listener->thread, std::this_thread::get_id());
            EXPECT_EQ(listener->result, 0);
            // The empty command's run (at once here, soon on the thread).
            ASSERT_TRUE(orvex::test::WaitUntil([&] { return newest() == before + 1; }, 30.0)) << newest();
            EXPECT_EQ(RevisionOf(*backend, handle), before + 1);

            SmartPtr<ThreadListener> late(new ThreadListener());
            auto* orphan = new ZeroCommand();
            orphan->map = MakeMapHandle(uint16_t(map->id() + 50), 1);
            orphan->setListener(late.get());
            EXPECT_FALSE(backend->runCommandNow(orphan));
            EXPECT_EQ(late->result, 0);
            EXPECT_FALSE(backend->runCommandNow(nullptr));
            backend = nullptr;
        }
}

// The recorder's hooks: a command queued, taken from the queue and applied,
// in that order, and a task's run; a back end without one runs the same.
TEST(MapperBackends, TheRecorderHearsCommandsAndTaskRuns)
{
    struct Recorder final : MapperRecorder
    {
        void commandQueued(const MapCommand& command) override { heard += std::string("q:") + command.commandName() + " "; }
        void commandTaken(const MapCommand& command) override { heard += std::string("t:") + command.commandName() + " "; }
        void commandApplied(const MapCommand& command, int32_t result) override
        {
            heard += std::string("a:") + command.commandName() + "=" + std::to_string(result) + " ";
        }
        void taskRan(const MapperTask& task, MapHandle, int32_t result) override
        {
            heard += std::string("r:") + task.name() + "=" + std::to_string(result) + " ";
        }
        std::string heard;
    } recorder;
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    backend->setRecorder(&recorder);
    NullTask task;
    ASSERT_TRUE(backend->addTask(&task));
    SLAMMap* map = backend->mapStore().createMap();
    backend->activateTasks(map->handle());
    auto* command = new MapCommandAddKeyframeGroup();
    command->map = map->handle();
    ASSERT_TRUE(backend->enqueueCommand(command, false));
    EXPECT_EQ(recorder.heard, "q:MapCommandAddKeyframeGroup ");
    recorder.heard.clear();
    // The wake's pass: the command, then one task step.
    backend->wake();
    EXPECT_EQ(recorder.heard, "t:MapCommandAddKeyframeGroup a:MapCommandAddKeyframeGroup=1 r:null=0 ");
    backend->setRecorder(nullptr);
    backend->deactivateTasks(map->handle());
    backend = nullptr;
}

// The back end's small holdings: mesh sources retained once each (removal
// keeps the others' order and lets the source go), the map handles by id
// (a newer generation replaces the older), and the KPI log that nothing
// writes: no file, its line buffer, closed again without effect.
TEST(MapperBackends, MeshSourcesMapHandlesAndTheKpiLog)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    struct Source : MeshSource
    {
        bool reset() override { return true; }
        bool update(SLAMMap&) override { return true; }
    };
    SmartPtr<MeshSource> sources[3] = {SmartPtr<MeshSource>(new Source()), SmartPtr<MeshSource>(new Source()),
                                       SmartPtr<MeshSource>(new Source())};
    for (const auto& source : sources)
        EXPECT_TRUE(backend->addMeshSource(source.get()));
    EXPECT_FALSE(backend->addMeshSource(sources[1].get()));
    EXPECT_FALSE(backend->addMeshSource(nullptr));
    // The list's reference and its task's.
    EXPECT_EQ(sources[1]->getRefCount(), 3);
    EXPECT_TRUE(backend->removeMeshSource(sources[1].get()));
    EXPECT_FALSE(backend->removeMeshSource(sources[1].get()));
    EXPECT_EQ(sources[1]->getRefCount(), 2);
    ASSERT_EQ(backend->meshSourceCount(), 2u);
    EXPECT_EQ(backend->meshSource(0).get(), sources[0].get());
    EXPECT_EQ(backend->meshSource(1).get(), sources[2].get());
    EXPECT_EQ(backend->meshSource(2).get(), nullptr);

    MapHandleSet set;
    for (const MapHandle handle : {MakeMapHandle(7, 1), MakeMapHandle(3, 4), MakeMapHandle(9, 2), MakeMapHandle(3, 5)})
        EXPECT_TRUE(set.insert(handle));
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0], MakeMapHandle(3, 5));
    EXPECT_EQ(set[1], MakeMapHandle(7, 1));
    EXPECT_EQ(set[2], MakeMapHandle(9, 2));
    EXPECT_EQ(set.find(8), 0u);
    EXPECT_TRUE(set.erase(7));
    EXPECT_FALSE(set.erase(7));
    EXPECT_EQ(set.find(9), MakeMapHandle(9, 2));
    EXPECT_TRUE(backend->addMapHandle(MakeMapHandle(4, 1)));
    EXPECT_TRUE(backend->addMapHandle(MakeMapHandle(4, 3)));
    EXPECT_EQ(backend->mapHandle(4), MakeMapHandle(4, 3));

    SmartPtr<BackendKpiLog> log(new BackendKpiLog(&configuration.kpi));
    EXPECT_EQ(log->settings(), &configuration.kpi);
    EXPECT_EQ(log->lineCapacity(), BackendKpiLog::kLineBytes);
    EXPECT_FALSE(log->isOpen());
    log->close();
    log->close();
    EXPECT_FALSE(log->isOpen());
}

class MapperBackendCommands : public orvex::test::TempFolderTest
{
protected:
    MapperBackendCommands() : TempFolderTest("backend") {}
};

// Each command against a plain model of the map (its active flag,
// generation, revision, scales, group, camera), in the order issued.
TEST_F(MapperBackendCommands, LifeCycleAndSettingsCommandsFollowTheModel)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    NullTask task;
    ASSERT_TRUE(backend->addTask(&task));
    // The back end's task-timing switch goes to each task it is given.
    EXPECT_TRUE(task.timingEnabled());
    SLAMConfiguration untimedConfiguration = Synchronous();
    untimedConfiguration.backend.taskTiming = 0;
    SmartPtr<SLAMMapperBackend> untimed(new SLAMMapperBackend(nullptr, nullptr, &untimedConfiguration));
    NullTask untimedTask;
    untimedTask.setTimingEnabled(true);
    ASSERT_TRUE(untimed->addTask(&untimedTask));
    EXPECT_FALSE(untimedTask.timingEnabled());
    SLAMMapStore& store = backend->mapStore();
    SLAMMap* map = store.createMap();
    MapHandle handle = map->handle();
    int32_t revision = map->revision();
    auto expect = [&](MapCommand* command, int32_t result, int32_t stamps) {
        SCOPED_TRACE(command->typeName());
        SmartPtr<RecordingListener> heard = Queue(*backend, command, handle);
        EXPECT_EQ(heard->heard, "sfd");
        EXPECT_EQ(heard->result, result);
        revision += stamps;
        EXPECT_EQ(map->revision(), revision);
        return heard;
    };
    // Activation twice: one set of task entries (a second would grow them
    // at every activation); the deactivation ends it.
    expect(new MapCommandActivateMap(), 1, 1);
    expect(new MapCommandActivateMap(), 1, 1);
    EXPECT_TRUE(store.isMapActive(handle));
    EXPECT_EQ(backend->taskEntryCount(handle), 1u);
    expect(new MapCommandDeactivateMap(), 1, 1);
    EXPECT_FALSE(store.isMapActive(handle));
    EXPECT_EQ(backend->taskEntryCount(handle), 0u);

    // Scales: factor 2 on base 1, then base 4 keeps the factor; the same
    // base changes nothing; -1 is refused in either mode.
    expect(new MapCommandSetMapScaleFactor(0, 2.0f), 1, 1);
    EXPECT_EQ(map->scale(), 2.0f);
    expect(new MapCommandSetMapScaleFactor(1, 4.0f), 1, 1);
    EXPECT_EQ(map->baseScale(), 4.0f);
    EXPECT_EQ(map->scale(), 8.0f);
    expect(new MapCommandSetMapScaleFactor(1, 4.0f), 1, 1);
    EXPECT_EQ(map->scale(), 8.0f);
    expect(new MapCommandSetMapScaleFactor(0, -1.0f), -1, 0);
    expect(new MapCommandSetMapScaleFactor(1, -1.0f), -1, 0);
    EXPECT_EQ(map->scale(), 8.0f);

    // Groups: an empty map keeps its number; with a keyframe each adds one.
    expect(new MapCommandAddKeyframeGroup(), 1, 1);
    expect(new MapCommandAddKeyframeGroup(), 1, 1);
    EXPECT_EQ(map->keyframes.groupNumber, 0);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                                KitTimestamp(), 1);
    expect(new MapCommandAddKeyframeGroup(), 1, 1);
    expect(new MapCommandAddKeyframeGroup(), 1, 1);
    EXPECT_EQ(map->keyframes.groupNumber, 2);

    // The camera: a whole copy, and two revisions.
    CameraCalibration camera;
    const float k[8] = {0.1f, 0, 0, 0, 0, 0, 0, 0};
    camera.setParameters({320, 240}, {300, 300}, {160, 120}, k);
    expect(new MapCommandSetMapCamera(camera), 1, 2);
    EXPECT_EQ(map->calibration.focalX, 300.0f);
    EXPECT_EQ(map->calibration.distortTable.size(), camera.distortTable.size());

    // Reset: refused before the map is committed; then a new generation,
    // the command's handle following it, and a command still waiting for
    // the old handle dropped without running.
    expect(new MapCommandResetMap(), -1, 0);
    SLAMMap::commit(map);
    SmartPtr<RecordingListener> reset = Queue(*backend, new MapCommandResetMap(), handle, false);
    SmartPtr<RecordingListener> stale = Queue(*backend, new MapCommandAddKeyframeGroup(), handle, false);
    backend->wake();
    EXPECT_EQ(reset->heard, "sfd");
    EXPECT_EQ(reset->result, 1);
    EXPECT_EQ(map->generation(), uint16_t((handle >> 16) + 1));
    EXPECT_EQ(reset->lastHandle, map->handle());
    EXPECT_EQ(stale->heard, "d");
    EXPECT_EQ(map->keyframes.liveCount(), 0u);
    handle = map->handle();
    revision = map->revision();

    // Save: a handle of generation 0 fails before any look-up; the text
    // format cannot save.
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    {
        SmartPtr<RecordingListener> heard =
            Queue(*backend, new MapCommandSaveMap(format.get(), StoragePath("x", 1)), MakeMapHandle(map->id(), 0));
        EXPECT_EQ(heard->result, -1);
    }
    expect(new MapCommandSaveMap(format.get(), StoragePath("x", 1)), -1, 0);

    // Load: into this map (a new generation) and, with create, into a new
    // one even though the handle names this one.
    SLAMMap truth(1, 1);
    orvex::test::OrbitMapShape shape;
    shape.keyframes = 6;
    shape.points = 30;
    shape.lines = 0;
    shape.images = 0;
    orvex::test::FillOrbitMap(truth, shape);
    const std::string description = orvex::test::WriteSlamMapFiles(truth, folder);
    SmartPtr<RecordingListener> loaded =
        Queue(*backend, new MapCommandLoadMap(format.get(), StoragePath(description.c_str(), 1), "", false, nullptr),
            handle);
    EXPECT_EQ(loaded->result, 1);
    EXPECT_EQ(map->points.live(), 30u);
    EXPECT_NE(map->handle(), handle);
    EXPECT_EQ(loaded->lastHandle, map->handle());
    handle = map->handle();
    SmartPtr<RecordingListener> created =
        Queue(*backend, new MapCommandLoadMap(format.get(), StoragePath(description.c_str(), 1), "", true, nullptr),
            handle);
    EXPECT_EQ(created->result, 1);
    EXPECT_NE(created->lastHandle & 0xFFFFu, handle & 0xFFFFu);

    // Destroy: once, then "Failed to destroy Map"; never stamped.
    SmartPtr<RecordingListener> destroyed = Queue(*backend, new MapCommandDestroyMap(), handle);
    EXPECT_EQ(destroyed->result, 1);
    EXPECT_EQ(store.findMap(handle), nullptr);
    EXPECT_EQ(Queue(*backend, new MapCommandDestroyMap(), handle)->result, -1);
}

// Steps that each pass the command's "above 0" test may still multiply to a
// scale that is infinite, 0 or (next) NaN: each such step answers -1 and
// leaves both scales as they were.
TEST(MapperBackends, ScaleStepsThatLeaveNoFiniteScaleAboveZeroAreRefused)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Step
    {
        int32_t mode;  // 0 the factor, else the base
        float value;
        int32_t result;
        float scale, base;  // after the step
    };
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"an infinite factor or base", {{0, inf, -1, 1, 1}, {1, inf, -1, 1, 1}}},
        {"NaN in either mode", {{0, nan, -1, 1, 1}, {1, nan, -1, 1, 1}}},
        {"a factor of 1e30, then a base of 1e30", {{0, 1e30f, 1, 1e30f, 1}, {1, 1e30f, -1, 1e30f, 1}}},
        {"a base of 1e30, then a factor of 1e30", {{1, 1e30f, 1, 1e30f, 1e30f}, {0, 1e30f, -1, 1e30f, 1e30f}}},
        {"a factor of 1e-30, then a base of 1e-30", {{0, 1e-30f, 1, 1e-30f, 1}, {1, 1e-30f, -1, 1e-30f, 1}}},
        {"a factor of FLT_MAX, then a base of 2", {{0, FLT_MAX, 1, FLT_MAX, 1}, {1, 2, -1, FLT_MAX, 1}}},
        {"a factor of FLT_MAX, then a base of 0.5", {{0, FLT_MAX, 1, FLT_MAX, 1}, {1, 0.5f, 1, FLT_MAX / 2, 0.5f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SLAMMap* map = backend->mapStore().createMap();
        for (const Step& step : c.steps)
        {
            SCOPED_TRACE(step.value);
            SmartPtr<RecordingListener> heard =
                Queue(*backend, new MapCommandSetMapScaleFactor(step.mode, step.value), map->handle());
            EXPECT_EQ(heard->result, step.result);
            EXPECT_EQ(map->scale(), step.scale);
            EXPECT_EQ(map->baseScale(), step.base);
        }
        ASSERT_TRUE(backend->mapStore().destroyMap(map->handle()));
    }
}

// With publishing off, a command that empties its map raises the map's
// generation, and the map is found by its live handle: the next command on
// it runs.
TEST(MapperBackends, AMapEmptiedWithPublishingOffIsFoundByItsLiveHandle)
{
    SLAMConfiguration configuration = Synchronous();
    configuration.mapStore.publishSnapshots = 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    SLAMMap* map = store.createMap();
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    map->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                                KitTimestamp(), 1);
    const MapHandle old = map->handle();
    EXPECT_EQ(Queue(*backend, new MapCommandRemoveOnlineKeyframes(), old)->result, 1);
    ASSERT_NE(map->handle(), old);
    EXPECT_EQ(store.findMap(map->handle()), map);
    SmartPtr<RecordingListener> next = Queue(*backend, new MapCommandAddKeyframeGroup(), map->handle());
    EXPECT_EQ(next->heard, "sfd");
    EXPECT_EQ(next->result, 1);
    EXPECT_EQ(Queue(*backend, new MapCommandDestroyMap(), map->handle())->result, 1);
}

// A load into a new map when no map id is free: the command fails with its
// code and the store holds no new map.
TEST(MapperBackends, ALoadIntoANewMapFailsWhenNoMapIdIsFree)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    std::vector<uint16_t> taken;
    while (const uint16_t id = MapIds::claim())
        taken.push_back(id);
    SmartPtr<MapFileFormat> format(MapFileFormat::create(0, nullptr));
    SmartPtr<RecordingListener> load =
        Queue(*backend, new MapCommandLoadMap(format.get(), StoragePath("absent.xml", 1), "", true, nullptr), 0);
    for (const uint16_t id : taken)
        MapIds::release(id);
    EXPECT_EQ(load->heard, "sfd");
    EXPECT_EQ(load->result, -1);
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    EXPECT_TRUE(handles.empty());
}

TEST(MapperBackends, TheRingHoldsThirtyOneAndWaitingCommandsGoWithTheBackEnd)
{
    const SLAMConfiguration ring = Synchronous(false);
    std::vector<SmartPtr<RecordingListener>> heard;
    SmartPtr<VisitingListener> visiting;
    {
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &ring));
        EXPECT_FALSE(backend->isRunning());  // synchronous: no thread
        const MapHandle handle = backend->mapStore().createMap()->handle();
        EXPECT_TRUE(backend->visitMap(handle, [](SLAMMap&) {}));
        for (int i = 0; i < 31; ++i)
            heard.push_back(Queue(*backend, new MapCommandAddKeyframeGroup(), handle, false));
        EXPECT_EQ(backend->waitingCount(), 31u);
        SmartPtr<RecordingListener> refused = Queue(*backend, new MapCommandAddKeyframeGroup(), handle, false);
        EXPECT_EQ(refused->heard, "d");
        backend->wake();
        EXPECT_EQ(backend->waitingCount(), 0u);
        for (const SmartPtr<RecordingListener>& listener : heard)
            EXPECT_EQ(listener->heard, "sfd");
        heard.clear();
        for (int i = 0; i < 3; ++i)
            heard.push_back(Queue(*backend, new MapCommandAddKeyframeGroup(), handle, false));
        visiting = new VisitingListener(backend.get());
        auto* last = new MapCommandAddKeyframeGroup();
        last->map = handle;
        last->setListener(visiting.get());
        backend->enqueueCommand(last, false);
    }
    // Destroyed with the back end, never run; once its destruction has
    // begun, the map is no longer visited.
    for (const SmartPtr<RecordingListener>& listener : heard)
        EXPECT_EQ(listener->heard, "d");
    EXPECT_TRUE(visiting->heard);
    EXPECT_FALSE(visiting->visited);
}

// A map with points at the positions, all valid.
std::vector<MapPointHandle> AddPoints(SLAMMap& map, const std::vector<std::array<float, 3>>& positions)
{
    std::vector<MapPointHandle> handles;
    for (const auto& p : positions)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        for (int i = 0; i < 3; ++i)
            point->position[i] = p[size_t(i)];
        map.points.addPoint(point);
        handles.push_back(point->handle);
    }
    return handles;
}

// Which of the handles still name a valid point.
std::string Kept(SLAMMap& map, const std::vector<MapPointHandle>& handles)
{
    std::string kept;
    for (const MapPointHandle& handle : handles)
    {
        MapPoint* point = map.points.findMapPoint(handle).get();
        kept += point == nullptr ? '-' : point->valid ? 'k' : 'i';
    }
    return kept;
}

TEST(MapCommandInterfaces, PointsAreRemovedByPlanesBoxesAndSpheres)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    MapCommandInterface& commands = backend->commandInterface();
    SLAMMap* map = backend->mapStore().createMap();
    const MapHandle handle = map->handle();
    const TargetPose identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    // Below ground: 0.04 exactly stays, 0.0399 goes.
    std::vector<MapPointHandle> points = AddPoints(*map, {{0, 0, 0.04f}, {0, 0, 0.0399f}});
    commands.removePointsBelowGround(handle, nullptr);
    EXPECT_EQ(Kept(*map, points), "k-");
    // On a 2 x 1 target: the depth band is 0.1 either side.
    points = AddPoints(*map, {{0.9f, 0.4f, 0.05f}, {1.0f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.1f}});
    const float target[2] = {2, 1};
    commands.removePointsOnTarget(target, identity, handle, nullptr);
    EXPECT_EQ(Kept(*map, points), "-kkk");
    // Strictly in a box (deactivated: they stay, invalid), then outside it;
    // a point on a face is not inside, so only the inverted box takes it.
    const float box[3] = {1, 1, 1};
    const TargetPose moved = {{0, -1, 0, 1, 0, 0, 0, 0, 1}, {5, 0, 0}};
    points = AddPoints(*map, {{5.2f, 0.4f, 0}, {5.6f, 0, 0}, {5, 0, 0.49f}, {5, 0, 0.5f}});
    commands.removePointsInBox(box, moved, false, true, handle, nullptr);
    EXPECT_EQ(Kept(*map, points), "ikik");
    commands.removePointsInBox(box, moved, true, false, handle, nullptr);
    EXPECT_EQ(Kept(*map, points), "i-i-");
    // Near a centre: 0.49 goes, 0.5 stays.
    points = AddPoints(*map, {{10.49f, 0, 0}, {10.5f, 0, 0}});
    KitVector<MapCommandRemovePoints::Centre> centres;
    centres.pushBack(MapCommandRemovePoints::Centre{{10, 0, 0}});
    EXPECT_TRUE(commands.removePointsNearPoints(centres, false, handle, nullptr, 0.5f));
    EXPECT_EQ(Kept(*map, points), "-k");
    // A plane the caller names: a point on it stays, one behind it goes,
    // every other point is in front.
    const float point[3] = {0, 0, -100}, normal[3] = {0, 0, 1};
    const uint64_t before = map->points.live();
    points = AddPoints(*map, {{3, 2, -100}, {3, 2, -100.5f}});
    commands.removePointsBehindPlane(handle, point, normal, false, nullptr);
    EXPECT_EQ(Kept(*map, points), "k-");
    EXPECT_EQ(map->points.live(), before + 1);
    EXPECT_STREQ(MapCommandRemovePoints(KitVector<CutPlane>()).description().c_str(),
                 "MapCommandRemovePoints: 0 cut planes");
    // Not retargetable: an incomplete handle is refused.
    SmartPtr<RecordingListener> refused(new RecordingListener());
    EXPECT_FALSE(commands.removePointsNearPoints(centres, false, MakeMapHandle(map->id(), 0), refused.get(), 1));
    EXPECT_EQ(refused->heard, "d");
}

TEST(MapCommandInterfaces, KeyframesAndColourImagesAreRemovedLoadsAndFormatsMade)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    MapCommandInterface& commands = backend->commandInterface();
    SLAMMap* map = backend->mapStore().createMap();
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    SmartPtr<SharedImage> colour(new SharedImage());
    // Slots 0-3: times 2, 5, 5, 1; the first of the two latest keeps its image.
    const double times[4] = {2, 5, 5, 1};
    for (int k = 0; k < 4; ++k)
    {
        SmartPtr<Keyframe> keyframe = map->keyframes.createAndAdd(
            nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, uint16_t(k), nullptr,
            KitTimestamp::fromSeconds(times[k]), 1);
        keyframe->colourImage = colour;
        if (k < 2)
            keyframe->flags |= Keyframe::kFlagLoaded;
    }
    EXPECT_TRUE(commands.removeKeyframeColorImages(map->handle()));
    std::string images;
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& k) { images += k->colourImage ? 'c' : '-'; });
    EXPECT_EQ(images, "-c--");
    // Online keyframes go, loaded ones stay.
    EXPECT_TRUE(commands.removeOnlineKeyframes(map->handle(), nullptr));
    EXPECT_EQ(map->keyframes.liveCount(), 2u);
    EXPECT_EQ(map->keyframes.removedCameraPoses.size(), 2u);
    // All online: the table empties and the map is cleared; a command
    // still waiting for the old handle is dropped.
    SLAMMap* online = backend->mapStore().createMap();
    online->keyframes.createAndAdd(nullptr, nullptr, nullptr, nullptr, CameraCalibration(), pose, 0, nullptr,
                                   KitTimestamp(), 1);
    const MapHandle old = online->handle();
    SmartPtr<RecordingListener> removal = Queue(*backend, new MapCommandRemoveOnlineKeyframes(), old, false);
    SmartPtr<RecordingListener> stale = Queue(*backend, new MapCommandAddKeyframeGroup(), old, false);
    backend->wake();
    EXPECT_EQ(removal->heard, "sfd");
    EXPECT_EQ(online->generation(), uint16_t((old >> 16) + 1));
    EXPECT_EQ(stale->heard, "d");

    // A load into no map (create clear, handle 0) is refused.
    SmartPtr<MapFileFormat> format(commands.createMapFormat(0));
    ASSERT_TRUE(format);
    EXPECT_EQ(commands.createMapFormat(3), nullptr);
    SmartPtr<RecordingListener> load(new RecordingListener());
    EXPECT_FALSE(commands.loadNewMap(format.get(), StoragePath("x.xml", 1), "", false, load.get()));
    EXPECT_EQ(load->heard, "d");
    EXPECT_EQ(load->lastHandle, 0u);
    EXPECT_TRUE(commands.loadNewMap(format.get(), StoragePath("x.xml", 1), "", true, nullptr));
    KitVector<MapHandle> handles;
    backend->mapStore().listMapHandles(handles);
    EXPECT_EQ(handles.size(), 3u);
    // The rest queue their commands.
    EXPECT_TRUE(commands.addKeyframeGroup(map->handle(), nullptr));
    EXPECT_TRUE(commands.setMapScaleFactor(map->handle(), 0, nullptr, 3.0f));
    EXPECT_EQ(map->scale(), 3.0f);
    EXPECT_TRUE(commands.setMapCamera(CameraCalibration(), map->handle(), nullptr));
    EXPECT_TRUE(commands.activateMap(map->handle(), nullptr));
    EXPECT_TRUE(commands.deactivateMap(map->handle(), nullptr));
    EXPECT_TRUE(commands.saveMap(format.get(), map->handle(), StoragePath("y", 1), 1, nullptr));
    EXPECT_TRUE(commands.loadMap(format.get(), StoragePath("x.xml", 1), "", map->handle(), nullptr));
    EXPECT_TRUE(commands.resetMap(map->handle(), nullptr));
    EXPECT_TRUE(commands.destroyMap(map->handle(), nullptr));
    backend->mapStore().listMapHandles(handles);
    EXPECT_EQ(handles.size(), 2u);
}
}

namespace
{
// Records its runs (task id, map) in a shared list; may add a structural
// change to its map, ask itself to abort (every run, or its next few), or
// queue a command on a back end once, as a producer does mid-run.
class RecordingTask final : public MapperTask
{
public:
    RecordingTask(int32_t id, SLAMMapStore& store, std::vector<std::pair<int32_t, MapHandle>>& runs,
                  const MapperTaskSchedule& schedule = {})
        : MapperTask("recording", id, &store, schedule), runs(runs)
    {
    }
    int32_t run(MapHandle map, void*) override
    {
        runs.emplace_back(kind(), map);
        if (structural)
            owner()->findMap(map)->info().structuralChanges += 1;
        if (abortItself)
            start();
        if (abortsLeft > 0)
        {
            --abortsLeft;
            start();
        }
        if (SLAMMapperBackend* backend = std::exchange(queueOnRun, nullptr))
            backend->enqueueCommand(new EmptyMapCommand(map), false);
        return 1;
    }
    void onMapChanged() override { ++mapChanges; }
    std::vector<std::pair<int32_t, MapHandle>>& runs;
    int32_t mapChanges = 0;
    bool structural = false;
    bool abortItself = false;
    int32_t abortsLeft = 0;
    SLAMMapperBackend* queueOnRun = nullptr;
};

void AddPoints(SLAMMap& map, int points)
{
    for (int i = 0; i < points; ++i)
        map.points.addPoint(map.points.createPoint(0, 0, 1));
}

// Between commands the back end's step runs one task on one active map:
// none without tasks or active maps; a command batch gives the tasks a
// fresh round (here, synchronous, the command's own pass runs the first
// step); switched off, the steps go on without runs; a destroyed map's
// entries run nothing; once the rounds are spent the steps stop until the
// next command.
TEST(MapperTaskSchedulers, StepsRunTasksBetweenCommandBatches)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    EXPECT_FALSE(backend->runTaskStep());  // no task
    std::vector<std::pair<int32_t, MapHandle>> runs;
    MapperTaskSchedule once;
    once.order = 1;
    RecordingTask first(0, store, runs, once), second(1, store, runs, once);
    ASSERT_TRUE(backend->addTask(&first));
    ASSERT_TRUE(backend->addTask(&second));
    EXPECT_FALSE(backend->runTaskStep());  // no active map
    EXPECT_TRUE(backend->tasksIdle());

    SLAMMap* map = store.createMap();
    SLAMMap* gone = store.createMap();
    AddPoints(*map, 3);
    using Runs = std::vector<std::pair<int32_t, MapHandle>>;
    // Equal rankings: the later entry first.
    ASSERT_TRUE(Queue(*backend, new MapCommandActivateMap(), map->handle())->result == 1);
    EXPECT_EQ(runs, (Runs{{1, map->handle()}}));
    EXPECT_TRUE(backend->runTaskStep());
    EXPECT_EQ(runs, (Runs{{1, map->handle()}, {0, map->handle()}}));
    // Each ran its one run of this batch: the rounds go by without runs.
    for (int i = 0; i < MapperTaskScheduler::kMaxRounds; ++i)
        backend->runTaskStep();
    EXPECT_FALSE(backend->runTaskStep());
    EXPECT_TRUE(backend->tasksIdle());
    EXPECT_EQ(runs.size(), 2u);

    // Switched off: the next batch's steps go on, the runs do not.
    runs.clear();
    backend->setTasksEnabled(false);
    ASSERT_TRUE(backend->queueEmptyCommand(map->handle()));
    EXPECT_TRUE(backend->runTaskStep());
    EXPECT_TRUE(runs.empty());
    backend->setTasksEnabled(true);

    // A map destroyed while its entries stay: its steps run nothing.
    ASSERT_TRUE(Queue(*backend, new MapCommandActivateMap(), gone->handle())->result == 1);
    const MapHandle goneHandle = gone->handle();
    ASSERT_TRUE(store.destroyMap(goneHandle));
    runs.clear();
    ASSERT_TRUE(backend->queueEmptyCommand(map->handle()));
    while (backend->runTaskStep())
    {
    }
    for (const auto& [id, handle] : runs)
        EXPECT_EQ(handle, map->handle()) << id;
    EXPECT_EQ(runs.size(), 2u);
    backend->deactivateTasks(map->handle());
    backend->deactivateTasks(goneHandle);
    EXPECT_FALSE(backend->runTaskStep());
}

// A command that gives a map a new generation tells every task once, and
// the map's entries are the new handle's (the other map's stay); a map
// destroyed is no replacement. The camera given to the back end is kept and
// reaches the map by its command, the map published after it; the message
// sink reaches every task.
TEST(MapperTaskSchedulers, AReplacedMapIsNewToEveryTaskAndTheCameraReachesItsMap)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    std::vector<std::pair<int32_t, MapHandle>> runs;
    RecordingTask first(0, store, runs), second(1, store, runs);
    ASSERT_TRUE(backend->addTask(&first));
    ASSERT_TRUE(backend->addTask(&second));
    SLAMMap* map = store.createMap();
    SLAMMap* other = store.createMap();
    const MapHandle old = map->handle();
    for (SLAMMap* each : {map, other})
        ASSERT_EQ(Queue(*backend, new MapCommandActivateMap(), each->handle())->result, 1);
    SLAMMap::commit(map);
    ASSERT_EQ(Queue(*backend, new MapCommandResetMap(), old)->result, 1);
    ASSERT_NE(map->handle(), old);
    EXPECT_EQ(first.mapChanges, 1);
    EXPECT_EQ(second.mapChanges, 1);
    EXPECT_EQ(backend->taskEntryCount(old), 0u);
    EXPECT_EQ(backend->taskEntryCount(map->handle()), 2u);
    EXPECT_EQ(backend->taskEntryCount(other->handle()), 2u);
    ASSERT_EQ(Queue(*backend, new MapCommandDestroyMap(), other->handle())->result, 1);
    EXPECT_EQ(first.mapChanges, 1);

    struct Source : MeshSource
    {
        bool reset() override { return true; }
        bool update(SLAMMap&) override { return true; }
    };
    SmartPtr<MeshSource> source(new Source());
    ASSERT_TRUE(backend->addMeshSource(source.get()));
    CameraCalibration camera;
    const float k[8] = {};
    camera.setParameters({640, 480}, {500, 510}, {320, 240}, k);
    const int32_t revision = map->revision();
    ASSERT_TRUE(backend->setCalibration(map->handle(), camera));
    EXPECT_EQ(map->calibration.focalY, 510.0f);
    EXPECT_EQ(backend->calibration().focalY, 510.0f);
    EXPECT_EQ(source->calibration().focalY, 510.0f);  // the mesh sources take the copy
    EXPECT_GT(map->revision(), revision);
    EXPECT_FALSE(backend->setCalibration(MakeMapHandle(999, 0), camera));  // no map of the id: refused

    struct Sink final : InitializerLogger
    {
        void print(const char*, ...) override {}
    } sink;
    backend->setLogger(&sink);
    EXPECT_EQ(first.logger(), &sink);
    EXPECT_EQ(second.logger(), &sink);
    RecordingTask late(2, store, runs);  // a task added later gets the sink too
    ASSERT_TRUE(backend->addTask(&late));
    EXPECT_EQ(late.logger(), &sink);
    backend->setLogger(nullptr);
    EXPECT_EQ(first.logger(), nullptr);
    EXPECT_EQ(late.logger(), nullptr);
}

// A reset drops the commands still queued for the map's old generation,
// in either queue: the other map's run, in their order, and so do those
// queued for the reset map's new generation after it.
TEST(MapperBackends, AResetDropsItsMapsWaitingCommandsAndKeepsTheOthersInOrder)
{
    for (bool blocking : {true, false})
    {
        SCOPED_TRACE(blocking ? "blocking" : "ring");
        const SLAMConfiguration configuration = Synchronous(blocking);
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        SLAMMap* reset = backend->mapStore().createMap();
        SLAMMap* kept = backend->mapStore().createMap();
        SLAMMap::commit(reset);
        const MapHandle old = reset->handle();
        struct Sent
        {
            MapHandle map;
            SmartPtr<RecordingListener> heard;
        };
        std::vector<Sent> sent;
        auto queue = [&](MapCommand* command, MapHandle map) {
            sent.push_back({map, Queue(*backend, command, map, false)});
        };
        queue(new MapCommandResetMap(), old);
        for (int i = 0; i < 6; ++i)
            queue(new MapCommandSetMapScaleFactor(1, 2.0f + float(i)), i % 2 == 0 ? kept->handle() : old);
        const int32_t revision = kept->revision();
        backend->wake();
        EXPECT_EQ(sent[0].heard->heard, "sfd");
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].heard->heard, sent[i].map == old ? "d" : "sfd") << i;
        // The kept map's three ran in their order: the last scale stands.
        EXPECT_EQ(kept->revision(), revision + 3);
        EXPECT_FLOAT_EQ(kept->scale(), 6.0f);
    }
}

// A stop request with no command behind it (an enqueuer that looked for
// the running task only after this thread had taken its command and begun
// the next run) does not spend the task's one run of the batch: it runs
// again in a later round. A stop for a command still waiting is booked, and
// the task's next run waits for that command's batch.
TEST(MapperTaskSchedulers, AStopWithNoCommandWaitingDoesNotSpendTheRun)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    std::vector<std::pair<int32_t, MapHandle>> runs;
    MapperTaskSchedule once;
    once.order = 1;
    RecordingTask task(0, store, runs, once);
    ASSERT_TRUE(backend->addTask(&task));
    SLAMMap* map = store.createMap();
    auto stepToIdle = [&] {
        while (backend->runTaskStep())
        {
        }
    };

    task.abortsLeft = 2;
    ASSERT_TRUE(Queue(*backend, new MapCommandActivateMap(), map->handle())->result == 1);
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(backend->lastTaskRun().aborted);
    stepToIdle();
    EXPECT_EQ(runs.size(), 3u);  // two stopped for nothing, then the batch's run
    EXPECT_FALSE(backend->lastTaskRun().aborted);
    EXPECT_TRUE(backend->tasksIdle());

    // A fresh round without a command pass, so that the steps run while the
    // task's command waits.
    runs.clear();
    backend->deactivateTasks(map->handle());
    backend->activateTasks(map->handle());
    task.queueOnRun = backend.get();
    stepToIdle();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_TRUE(backend->lastTaskRun().aborted);
    ASSERT_TRUE(backend->queueEmptyCommand(map->handle()));  // the waiting one runs with it
    EXPECT_EQ(backend->waitingCount(), 0u);
    stepToIdle();
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(backend->lastTaskRun().aborted);
}

// A synchronous back end runs one task step per command pass, so its tasks
// stay pending after the last command (a wait for tasksIdle never ends);
// stepped to rest on the caller's thread it runs the same runs in the same
// order as the thread's loop, a command a task queued before the next step,
// and answers idle after. Its step cap stops it short, and a threaded back
// end leaves the steps to its thread.
TEST(MapperTaskSchedulers, ASteppedSynchronousBackEndRunsTheThreadsRunsToRest)
{
    using Runs = std::vector<int32_t>;
    // The task ids of the runs of two tasks (two runs each per batch), the second queueing a
    // command on its first run, from the map's activation to rest.
    auto runsToRest = [](bool threaded, uint64_t cap, bool* rested) {
        SLAMConfiguration configuration = Synchronous();
        configuration.backend.synchronous = threaded ? 0 : 1;
        SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
        SLAMMapStore& store = backend->mapStore();
        std::vector<std::pair<int32_t, MapHandle>> runs;
        MapperTaskSchedule twice;
        twice.order = 2;
        RecordingTask first(0, store, runs, twice), second(1, store, runs, twice);
        second.queueOnRun = backend.get();
        EXPECT_TRUE(backend->addTask(&first));
        EXPECT_TRUE(backend->addTask(&second));
        SLAMMap* map = store.createMap();
        AddPoints(*map, 3);
        SmartPtr<RecordingListener> activation = Queue(*backend, new MapCommandActivateMap(), map->handle());
        if (threaded)
        {
            EXPECT_FALSE(backend->runUntilIdle());
            EXPECT_TRUE(orvex::test::WaitUntil([&] { return backend->waitingCount() == 0 && backend->tasksIdle(); }));
        }
        else
        {
            // The command's pass ran one step; the rest waits for steps.
            EXPECT_EQ(activation->result, 1);
            EXPECT_EQ(runs.size(), 1u);
            EXPECT_FALSE(backend->tasksIdle());
            *rested = backend->runUntilIdle(cap);
            EXPECT_EQ(backend->waitingCount(), 0u);
            EXPECT_EQ(backend->tasksIdle(), *rested);
        }
        backend.reset();
        Runs ids;
        for (const auto& [id, handle] : runs)
            ids.push_back(id);
        return ids;
    };
    bool rested = false;
    const Runs stepped = runsToRest(false, 100000, &rested);
    EXPECT_TRUE(rested);
    // The task's command made a second batch: more runs than one batch's four.
    EXPECT_GT(stepped.size(), 4u);
    EXPECT_EQ(stepped, runsToRest(true, 0, nullptr));
    const Runs capped = runsToRest(false, 2, &rested);
    EXPECT_FALSE(rested);
    EXPECT_EQ(capped.size(), 3u);  // the command pass's step and two more
    EXPECT_EQ(capped, Runs(stepped.begin(), stepped.begin() + 3));
}

// The back end's initialise registers the maintenance tasks in their
// order: the three bundle adjusters, the ICP bundle adjuster with its
// switch, the patch-normal finder,
// the keyframe linker and remover, the map densifier when the back end
// stands on a SLAM context, the BlurD pair with the BlurD switch.
TEST(MapperTaskSchedulers, InitialiseRegistersTheTasksInOrder)
{
    SmartPtr<SlamContext> context(new SlamContext("default"));
    context->configuration().backend.synchronous = 1;
    context->configuration().blurD.enabled = 1;
    context->configuration().icp.enabled = 1;
    SmartPtr<SLAMMapperBackend> backend(
        new SLAMMapperBackend(nullptr, nullptr, &context->configuration(), context.get()));
    ASSERT_TRUE(backend->initialise());
    std::vector<std::string> names;
    for (uint64_t i = 0; i < backend->taskCount(); ++i)
        names.push_back(backend->task(i)->name());
    EXPECT_EQ(names, (std::vector<std::string>{"LocalBundleAdjuster", "RegionalBundleAdjuster",
                                               "GlobalBundleAdjuster", "ICPBundleAdjuster", "PatchNormalFinder",
                                               "OutlierRemover",
                                               "KeyframeLinker", "KeyframeRemover", "MapDensifierTask",
                                               "BlurDFeatureExtractor", "BlurDMapCreator"}));
    EXPECT_EQ(&backend->configuration(), &context->configuration());

    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> bare(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    ASSERT_TRUE(bare->initialise());
    std::vector<std::string> bareNames;
    for (uint64_t i = 0; i < bare->taskCount(); ++i)
        bareNames.push_back(bare->task(i)->name());
    EXPECT_EQ(bareNames, (std::vector<std::string>{"LocalBundleAdjuster", "RegionalBundleAdjuster",
                                                   "GlobalBundleAdjuster", "PatchNormalFinder", "OutlierRemover",
                                                   "KeyframeLinker", "KeyframeRemover"}));
}

// A completed run's maintenance changes are published with a new revision
// (carrying the count, then cleared), not more often than every 0.1 s
// unless the step is asked to or the scheduler goes idle; an aborted run
// publishes nothing.
TEST(MapperTaskSchedulers, MaintenanceChangesArePublishedAtMostEveryTenthOfASecond)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMapStore& store = backend->mapStore();
    std::vector<std::pair<int32_t, MapHandle>> runs;
    RecordingTask task(0, store, runs);
    task.structural = true;
    ASSERT_TRUE(backend->addTask(&task));
    SLAMMap* map = store.createMap();
    SLAMMap::commit(map);
    backend->activateTasks(map->handle());
    const int32_t revision = map->revision();
    const int32_t reader = store.registerClient("test");
    ASSERT_TRUE(backend->runTaskStep());
    EXPECT_EQ(map->revision(), revision + 1);
    EXPECT_EQ(map->info().structuralChanges, 0u);
    const SLAMMapSnapshot* snapshot = store.acquireSnapshot(map->handle(), reader, nullptr);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->info.structuralChanges, 1u);
    store.releaseSnapshot(reader, snapshot, nullptr);
    ASSERT_TRUE(backend->runTaskStep());  // too soon: kept for later
    EXPECT_EQ(map->revision(), revision + 1);
    EXPECT_EQ(map->info().structuralChanges, 1u);
    task.abortItself = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(backend->runTaskStep());  // aborted: not published
    EXPECT_EQ(map->revision(), revision + 1);
    task.abortItself = false;
    ASSERT_TRUE(backend->runTaskStep());
    EXPECT_EQ(map->revision(), revision + 2);
    EXPECT_EQ(map->info().structuralChanges, 0u);
    // Kept (too soon), then sent when the spent rounds make the scheduler
    // idle: no later run would.
    ASSERT_TRUE(backend->runTaskStep());
    EXPECT_EQ(map->info().structuralChanges, 1u);
    EXPECT_FALSE(backend->runTaskStep());
    EXPECT_EQ(map->revision(), revision + 3);
    EXPECT_EQ(map->info().structuralChanges, 0u);
    // A synchronous command's pass publishes its step's changes at once:
    // the command's revision, then the task's.
    ASSERT_TRUE(backend->queueEmptyCommand(map->handle()));
    EXPECT_EQ(map->revision(), revision + 5);
    EXPECT_EQ(map->info().structuralChanges, 0u);
}
}
