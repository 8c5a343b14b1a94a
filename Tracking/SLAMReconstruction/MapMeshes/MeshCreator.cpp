/*
 * Ties one mesh source to the back end's task list: create builds the task and registers it,
 * isRunnable gates it on the settings, run finds the map by its handle and passes it to the
 * source, and onMapChanged empties the source. How the meshes are built is left entirely to the
 * source.
 */
#include "Tracking/SLAMReconstruction/MapMeshes/MeshCreator.h"

#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

namespace VRIX
{
MapperTaskSchedule MeshCreator::Schedule()
{
    return MapperTaskSchedule::of(60, 500, {1.0f, 15.0f, 0.15f, 0.018f, 1.0f}, 1);
}

MeshCreator::MeshCreator(SLAMMapStore* store, MeshSource* source, const SLAMConfiguration* settings)
    : MapperTask("MeshCreator", kKind, store, Schedule()), m_Source(source), m_Settings(settings)
{
}

MeshCreator::~MeshCreator() = default;

MeshCreator* MeshCreator::create(SLAMMapperBackend& backend, MeshSource* source, const SLAMConfiguration* settings)
{
    auto* task = new MeshCreator(&backend.mapStore(), source, settings);
    // The back end's hold is the task's only one once this returns.
    SmartPtr<KitRefCounted> made(task);
    // When registration is refused, made drops the task's last reference on return, so the caller
    // must get null here and not a pointer to a freed task.
    return backend.addHeldTask(task, task) ? task : nullptr;
}

int32_t MeshCreator::isRunnable()
{
    return m_Settings == nullptr || m_Settings->meshEnabled != 0 ? 1 : 0;
}

int32_t MeshCreator::run(MapHandle map, void*)
{
    if (SLAMMap* found = SLAMMapStore::findMap(owner(), map); found != nullptr && m_Source)
        m_Source->update(*found);
    return 1;
}

void MeshCreator::onMapChanged()
{
    if (m_Source)
        m_Source->reset();
}

bool MeshCreator::scheduleFor(SLAMMapperBackend& backend, MapHandle map)
{
    return backend.scheduleTask(this, map);
}

MeshSource* MeshCreator::source() const
{
    return m_Source.get();
}
}
