#pragma once
// The mapper task that keeps one mesh source's meshes up to date: each run
// rebuilds them from the map it is for. The back end makes one for every
// source it is given; the task holds the source, and so outlives its
// removal from the back end's list. Its schedule runs it at most once per
// command batch.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class MeshSource;
class SLAMMapperBackend;

class MeshCreator : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kKind = 4;
    static MapperTaskSchedule Schedule();

    // Made, holding the source, and registered with the back end (which
    // holds it from then on); null when it cannot be registered. settings
    // (not owned; null: meshing on) is read by every isRunnable.
    static MeshCreator* create(SLAMMapperBackend& backend, MeshSource* source, const SLAMConfiguration* settings);
    ~MeshCreator() override;

    // The meshing switch of the settings.
    int32_t isRunnable() override;
    // The source updated with the map of the handle (when the store holds
    // it); 1 whatever the update answers.
    int32_t run(MapHandle map, void* resultSink) override;
    // A command replaced a map: the source's meshes emptied.
    void onMapChanged() override;
    // The task listed for the map at once, at priority 0.
    bool scheduleFor(SLAMMapperBackend& backend, MapHandle map);

    MeshSource* source() const;

private:
    MeshCreator(SLAMMapStore* store, MeshSource* source, const SLAMConfiguration* settings);

    SmartPtr<MeshSource> m_Source;
    const SLAMConfiguration* m_Settings;
};
}
