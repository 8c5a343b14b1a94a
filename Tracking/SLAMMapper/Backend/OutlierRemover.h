#pragma once
// The maintenance task "OutlierRemover": once a map has 5 keyframes, each
// run re-checks every sighting of every map point against the keyframe
// that made it. A sighting that reprojects (through the keyframe's lens)
// farther than the configured error from where it was seen is marked an
// outlier, one that agrees is marked an inlier again; a point some
// keyframe sees from behind is removed at once, and one left with fewer
// than max(2, n / 2 + 1) agreeing sightings of the n that have a keyframe
// is removed unless it is protected.
//
// Runs on the back end's thread under its map lock, which guards the map;
// the abort request comes from another thread and is tested between
// points (what the run changed stays).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapperBackend;

class OutlierRemover : public MapperTask, public KitRefCounted
{
public:
    static constexpr int32_t kKind = 2;
    static constexpr char kName[] = "OutlierRemover";
    static constexpr uint64_t kMinKeyframes = 5;

    static MapperTaskSchedule defaultSchedule();

    // The switch is read at every use from the configuration (which must
    // outlive the task); the error bound is copied now.
    OutlierRemover(SLAMMapStore* store, const SLAMConfiguration& configuration);

    int32_t isRunnable() override { return *m_Enabled != 0 ? 1 : 0; }
    // removeOutliers; a run that changed the map counts one change to
    // publish.
    int32_t run(MapHandle map, void* sink) override;
    // 1 when a point was removed or a sighting found an outlier, else 0
    // (also for an unknown map, one of fewer than 5 keyframes or without
    // points, or an error bound not above 0).
    int32_t removeOutliers(MapHandle map);

    float maxReprojectionError() const { return m_MaxError; }
    // What the last removeOutliers found.
    uint64_t removedPoints() const { return m_Removed; }
    uint64_t outlierObservations() const { return m_Outliers; }

private:
    const int32_t* m_Enabled;
    float m_MaxError;
    uint64_t m_Removed = 0;
    uint64_t m_Outliers = 0;
};

// Made on the back end's store and added to it, which holds it; null when
// refused.
OutlierRemover* registerOutlierRemover(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);

// Takes the point out of its map whole: its keyframes' entries go (the
// references they held with them), it is deactivated (its keyframes' counts
// follow) and its slot is freed, the map's listener hearing both. False
// when the map does not hold it.
bool RemovePointFromMap(SLAMMap& map, MapPointHandle point);
}
