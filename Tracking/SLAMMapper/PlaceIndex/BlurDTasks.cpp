/*
 * Creates two scheduled tasks that share one schedule and registers both through one template.
 * Registration checks the configuration, builds the task on the back end's map store and hands it
 * over. From then on the scheduler drives run(), whose result is the same whether or not a map was
 * found. Registering the extractor can also change the detector's mode.
 */
#include "Tracking/SLAMMapper/PlaceIndex/BlurDTasks.h"

#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

namespace VRIX
{
MapperTaskSchedule BlurDTaskSchedule()
{
    return MapperTaskSchedule::of(5, 1000, {1.0f, 25.0f, 9.0f, 0.00009f, 1.0f}, 5);
}

BlurDFeatureExtractor::BlurDFeatureExtractor(SLAMMapStore* store)
    : MapperTask("BlurDFeatureExtractor", kId, store, BlurDTaskSchedule())
{
}

int32_t BlurDFeatureExtractor::run(MapHandle handle, void*)
{
    if (SLAMMap* map = SLAMMapStore::findMap(owner(), handle))
        ++map->info().structuralChanges;
    return -1;
}

BlurDMapCreator::BlurDMapCreator(SLAMMapStore* store) : MapperTask("BlurDMapCreator", kId, store, BlurDTaskSchedule())
{
}

int32_t BlurDMapCreator::run(MapHandle, void*)
{
    m_RunTime.start();
    m_RunTime.stop();
    return -1;
}

namespace
{
template<class Task>
Task* Register(SLAMMapperBackend& backend, const SLAMConfiguration* configuration)
{
    if (configuration == nullptr || configuration->blurD.enabled == 0)
        return nullptr;
    // The smart pointer owns the task while it is being offered. The raw pointer returned below
    // outlives this scope only through the back end's own hold.
    SmartPtr<Task> task(new Task(&backend.mapStore()));
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}
}

BlurDFeatureExtractor* registerBlurDFeatureExtractor(SLAMMapperBackend& backend, const SLAMConfiguration* configuration)
{
    BlurDFeatureExtractor* task = Register<BlurDFeatureExtractor>(backend, configuration);
    // A task that is not null proves the configuration was not null either, so it can be read
    // here.
    if (task != nullptr && configuration->blurD.detectorMode != 0)
        setFastMode(1);
    return task;
}

BlurDMapCreator* registerBlurDMapCreator(SLAMMapperBackend& backend, const SLAMConfiguration* configuration)
{
    return Register<BlurDMapCreator>(backend, configuration);
}
}
