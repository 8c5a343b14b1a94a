#pragma once
// The maintenance task "LineMapperTask": straight 3D lines beside a map's
// points. Each run finds the segments of every keyframe that has none yet
// (half resolution, refined at full resolution), sets the map's frame
// selector's motion reference from the newest keyframe, and maps lines for
// the keyframe in the last occupied slot when it is new; between keyframes
// the tracked frames the back end forwards go to the map's frame selector,
// which keeps a few far-apart views for checking new lines. The task exists
// only with line mapping switched on (the reconstruction from the
// environment's settings).
//
// Threads: runs and clearMapStates on the back end's thread (under its map
// lock); tracked frames arrive on the tracking thread. Lock order: the task
// lock (the per-map state list) -> a selector's frame lock. A tracked frame
// is offered with the task lock held, so no state goes while it is offered;
// a run looks its state up under the lock and works on it after (only the
// back end's thread removes states).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Backend/MapperWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapBuilder.h"
#include "Tracking/SLAMMapper/LineMapping/LineSegmentDetector.h"

namespace VRIX
{
class SLAMMap;
class SLAMMapperBackend;

// A keyframe handle as one word: slot in the low half, id in the high half.
using PackedKeyframeHandle = uint32_t;
constexpr PackedKeyframeHandle kNoPackedKeyframe = 0xFFFFFFFFu;
inline PackedKeyframeHandle PackKeyframeHandle(KeyframeHandle handle)
{
    return static_cast<uint32_t>(handle.slot) | static_cast<uint32_t>(handle.id) << 16;
}

// One map's line mapping: the motion score between its last two processed
// keyframes, its builder (with the frame selector) and the last processed
// keyframe.
struct LineMapState
{
    explicit LineMapState(const LineMappingConfig* config) : builder(config) {}

    float motionScore = 1.0f;
    LineMapBuilder builder;
    uint64_t minKeyframes = 2;
    std::atomic<PackedKeyframeHandle> lastProcessed{kNoPackedKeyframe};
};

class LineMapperTask : public MapperTask, public KitRefCounted, public MapperFrameConsumer
{
public:
    static constexpr int32_t kKind = 13;
    static constexpr char kName[] = "LineMapperTask";

    static MapperTaskSchedule defaultSchedule();
    // With line mapping switched on in the configuration (which must outlive
    // the task): the task made on the back end's store, added to it (which
    // holds it) and listed as a frame consumer, frame forwarding on. Null
    // when switched off or refused.
    static LineMapperTask* create(SLAMMapperBackend& backend, const SLAMConfiguration& configuration);

    LineMapperTask(SLAMMapStore* store, const LineMappingConfig* config);
    ~LineMapperTask() override;

    // Every map's state (builder and selector) deleted.
    void clearMapStates();
    int32_t isEnabled() const { return m_Config->lineMappingEnabled != 0 ? 1 : 0; }
    int32_t isRunnable() override { return isEnabled(); }
    // 1 when the map has two keyframes or more and the newest slot's
    // keyframe had not been processed (its lines then mapped), else -1 (no
    // map, fewer than two keyframes, no new keyframe).
    int32_t run(MapHandle map, void* sink) override;
    // Tracking thread: with line mapping and frame selection on, the frame
    // goes to the map's selector (the state made first when there is none);
    // otherwise nothing.
    void onTrackedFrame(MapHandle map, SharedImage* grey, const float pose[12], int32_t status);
    // The back end's forwards: a frame without its grey image has nothing
    // for the selector.
    void addFrame(MapHandle, SharedImage*, const float*, int32_t) override {}
    void addTrackedFrame(MapHandle map, SharedImage*, SharedImage* grey, const float pose[12], int32_t quality) override
    {
        onTrackedFrame(map, grey, pose, quality);
    }

    // The map's state (by map id), made and listed in id order when absent;
    // null only when it cannot be made.
    LineMapState* mapState(MapHandle map);
    uint64_t stateCount();
    // Made by the first run that meets a map with keyframes (null before).
    const LineSegmentDetector* detector() const { return m_Detector.get(); }

private:
    struct Entry
    {
        uint16_t id;
        std::unique_ptr<LineMapState> state;
    };
    // With m_Lock held.
    LineMapState* findOrMake(uint16_t id);
    // The segments of every keyframe that has none; true when any got them.
    bool detectSegments(SLAMMap& map, LineMapState& state);

    const LineMappingConfig* m_Config;
    std::unique_ptr<LineSegmentDetector> m_Detector;
    KitMutex m_Lock;  // the task lock: guards m_States
    std::vector<Entry> m_States;
};
}
