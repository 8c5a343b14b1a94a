// Mesh sources and their MeshCreator tasks on a synchronous back end: the
// source's mesh list, its calibration copy, the task the back end makes
// for every source (its schedule, the meshing switch, a missing map, a
// disabled source, the reset after a map's handle changed), and the back
// end's mesh registry.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MapPointMesher.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshCreator.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

using namespace VRIX;

namespace
{
// A source of the given mesh ids that counts its calls.
class CountingSource : public MeshSource
{
public:
    explicit CountingSource(std::vector<int32_t> ids)
    {
        for (int32_t id : ids)
            addMesh(new MeshBuffer(id));
    }
    bool reset() override
    {
        ++resets;
        return true;
    }
    bool update(SLAMMap& map) override
    {
        if (isEnabled())
            updated.push_back(map.handle());
        return false;  // the task answers 1 whatever this says
    }
    std::vector<MapHandle> updated;
    int32_t resets = 0;
};

SLAMConfiguration Synchronous()
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    return configuration;
}

MeshCreator* TaskOf(SLAMMapperBackend& backend, MeshSource* source)
{
    for (uint64_t i = 0; i < backend.taskCount(); ++i)
        if (auto* task = dynamic_cast<MeshCreator*>(backend.task(i)); task != nullptr && task->source() == source)
            return task;
    return nullptr;
}

void AddPoints(SLAMMap& map, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        SmartPtr<MapPoint> point = map.points.createPoint(0, 0, 1);
        point->position[0] = 0.1f * float(i % 7);
        point->position[1] = 0.1f * float(i / 7);
        map.points.addPoint(point);
    }
}
}

// Mesh lookups: past the list an id of 0 and no mesh; a shared id finds the
// first in list order; handed-out meshes are retained for the caller. The
// calibration is copied whole, its table's storage grown only when short.
TEST(MeshSources, MeshListAndCalibration)
{
    SmartPtr<CountingSource> source(new CountingSource({4, 7, 7}));
    EXPECT_EQ(source->meshCount(), 3);
    EXPECT_EQ(source->meshId(1), 7);
    EXPECT_EQ(source->meshId(3), 0);
    EXPECT_EQ(source->mesh(3).get(), nullptr);
    EXPECT_EQ(source->meshById(7).get(), source->mesh(1).get());
    EXPECT_EQ(source->meshById(5).get(), nullptr);
    {
        SmartPtr<MeshBuffer> held = source->mesh(0);
        EXPECT_EQ(held->getRefCount(), 2);
    }
    EXPECT_EQ(source->mesh(0)->getRefCount(), 2);  // the list's and this one

    CameraCalibration wide;
    wide.width = 640;
    wide.distortTable.resize(2048);
    wide.distortTable[5] = 0.5f;
    source->setCalibration(wide);
    EXPECT_EQ(source->calibration().width, 640);
    EXPECT_EQ(source->calibration().distortTable.size(), 2048u);
    EXPECT_EQ(source->calibration().distortTable[5], 0.5f);
    const float* storage = source->calibration().distortTable.data();
    CameraCalibration narrow;
    narrow.width = 320;
    narrow.distortTable.resize(16);
    source->setCalibration(narrow);
    EXPECT_EQ(source->calibration().width, 320);
    EXPECT_EQ(source->calibration().distortTable.size(), 16u);
    EXPECT_EQ(source->calibration().distortTable.data(), storage);
}

// Adding a source gives it the back end's calibration and switch and makes
// its task (kind 4, "MeshCreator", the task's schedule), which holds the
// source past its removal from the list; the second form lists the task for
// a map at once, at priority 0, and the back end's step runs it there.
TEST(MeshCreators, AddedSourcesGetTheirTasks)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    CameraCalibration camera;
    camera.width = 320;
    backend->setCameraCalibration(camera);
    backend->setMeshSourcesEnabled(false);
    SmartPtr<CountingSource> first(new CountingSource({1}));
    ASSERT_TRUE(backend->addMeshSource(first.get()));
    EXPECT_FALSE(backend->addMeshSource(first.get()));
    EXPECT_FALSE(first->isEnabled());
    EXPECT_EQ(first->calibration().width, 320);
    backend->setMeshSourcesEnabled(true);
    EXPECT_TRUE(first->isEnabled());

    MeshCreator* task = TaskOf(*backend, first.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->kind(), 4);
    EXPECT_STREQ(task->name(), "MeshCreator");
    const MapperTaskSchedule& schedule = task->schedule();
    EXPECT_EQ(schedule.period, 60);
    EXPECT_EQ(schedule.limit, 500);
    EXPECT_EQ(std::vector<float>(schedule.values, schedule.values + 5),
              (std::vector<float>{1.0f, 15.0f, 0.15f, 0.018f, 1.0f}));
    EXPECT_EQ(schedule.order, 1);
    EXPECT_EQ(task->owner(), &backend->mapStore());

    SLAMMap* map = backend->mapStore().createMap();
    AddPoints(*map, 20);
    SmartPtr<CountingSource> second(new CountingSource({9, 1}));
    ASSERT_TRUE(backend->addMeshSource(second.get(), map->handle()));
    EXPECT_EQ(backend->taskEntryCount(map->handle()), 1u);
    EXPECT_TRUE(backend->runTaskStep(true));
    EXPECT_EQ(second->updated, (std::vector<MapHandle>{map->handle()}));
    EXPECT_TRUE(first->updated.empty());
    EXPECT_EQ(backend->lastTaskRun().result, 1);

    // The registry: every source's meshes in order; an id two sources share
    // finds the first source's.
    EXPECT_EQ(backend->meshCount(), 3u);
    EXPECT_EQ(backend->meshIdAt(1), 9);
    EXPECT_EQ(backend->meshIdAt(3), 0);
    EXPECT_EQ(backend->findMesh(1).get(), first->mesh(0).get());
    EXPECT_EQ(backend->findMesh(9).get(), second->mesh(0).get());

    EXPECT_TRUE(backend->removeMeshSource(first.get()));
    EXPECT_EQ(first->getRefCount(), 2);  // this test's and the task's
    EXPECT_EQ(backend->meshCount(), 2u);
}

// A task runs only with meshing switched on and on a map that exists; with
// the source switched off its run still answers 1 and the mesh is left as
// it was; a command that renews the map's handle resets every source.
TEST(MeshCreators, RunsOnlyWhenItMay)
{
    SLAMConfiguration configuration = Synchronous();
    configuration.meshEnabled = 0;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    AddPoints(*map, 20);
    SmartPtr<CountingSource> source(new CountingSource({1}));
    ASSERT_TRUE(backend->addMeshSource(source.get(), map->handle()));
    backend->runTaskStep(true);
    EXPECT_TRUE(source->updated.empty());
    configuration.meshEnabled = 1;

    MeshCreator* task = TaskOf(*backend, source.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->run(MakeMapHandle(99, 1), nullptr), 1);  // no such map: no update
    EXPECT_TRUE(source->updated.empty());
    source->setEnabled(false);
    EXPECT_EQ(task->run(map->handle(), nullptr), 1);
    EXPECT_TRUE(source->updated.empty());
    source->setEnabled(true);
    EXPECT_EQ(task->run(map->handle(), nullptr), 1);
    EXPECT_EQ(source->updated.size(), 1u);

    // A map store entry gone between listing and running: the step does
    // not run the task.
    const MapHandle gone = backend->mapStore().createMap()->handle();
    ASSERT_TRUE(task->scheduleFor(*backend, gone));
    ASSERT_TRUE(backend->mapStore().destroyMap(gone));
    for (int i = 0; i < 4; ++i)
        backend->runTaskStep(true);
    for (MapHandle each : source->updated)
        EXPECT_NE(each, gone) << "ran on a destroyed map";

    EXPECT_EQ(source->resets, 0);
    map->info().initialised = 1;  // only a committed map is reset
    const MapHandle before = map->handle();
    ASSERT_TRUE(backend->commandInterface().resetMap(before, nullptr));
    ASSERT_NE(map->handle(), before);
    EXPECT_EQ(source->resets, 1);
}

// The mapper link makes a map-point mesher for a map and hands it over; a
// holder already holding a source is refused. The mesher's task builds mesh
// 1 from the map on the back end's step.
TEST(MeshCreators, MapperLinkMakesAMapPointMesher)
{
    const SLAMConfiguration configuration = Synchronous();
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    SLAMMap* map = backend->mapStore().createMap();
    AddPoints(*map, 49);
    SmartPtr<MeshSource> holder;
    ASSERT_TRUE(CreateMapPointMesher(*backend, &configuration, map->handle(), holder));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(CreateMapPointMesher(*backend, &configuration, map->handle(), holder));
    EXPECT_EQ(backend->meshSourceCount(), 1u);
    EXPECT_TRUE(backend->runTaskStep(true));
    SmartPtr<MeshBuffer> mesh = backend->findMesh(MapPointMesher::kMeshId);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->revision(), 1u);
    EXPECT_GT(mesh->vertexCount(), 0u);
}
