/*
 * Feeds the line builder of each map from two sides that meet in one per-map state, kept in a list
 * sorted by map id. Tracked frames go straight to that state's frame selector, while a run detects
 * segments in keyframes that have none, tunes the selector from the motion since the last
 * processed keyframe, rebuilds the segment geometry and hands the newest keyframe to the builder.
 * The lock covers the list and the offering of frames but not the run itself, so a state pointer
 * is good only until the states are cleared.
 */
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/Hooks/LineMappingSettings.h"
#include "Tracking/SLAMMapper/LineMapping/MotionScore.h"

namespace VRIX
{
namespace
{
// Counted with a full barrier: the back end reads and resets the count.
void CountChange(SLAMMap& map)
{
    std::atomic_ref<uint64_t>(map.info().structuralChanges).fetch_add(1);
}

// Folds a missing pyramid, too few levels and an empty image into one null result. The pointer
// refers into the keyframe's pyramid and must not outlive it.
const ImageBuffer* Level(const Keyframe& keyframe, int32_t level)
{
    if (!keyframe.pyramid || keyframe.pyramid->levelCount() <= level)
        return nullptr;
    const ImageBuffer& image = keyframe.pyramid->level(level);
    return image.pixels() != nullptr && image.width() > 0 && image.height() > 0 ? &image : nullptr;
}

// The mean camera depth of the map's points in use under the pose, or 1
// when there are none (or the mean is not a depth).
float MeanDepth(SLAMMap& map, const Keyframe& keyframe)
{
    const float* r = keyframe.pose.rotation;
    const float tz = keyframe.pose.translation[2];
    double sum = 0;
    uint64_t count = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) {
        if (point->valid == 0)
            return;
        const float* x = point->position;
        // Only the third row of the pose is needed for depth. With an identity rotation and tz =
        // 2, points at z = 1 and z = 3 have depths 3 and 5, so the mean is 4.
        sum += static_cast<double>(r[6]) * x[0] + static_cast<double>(r[7]) * x[1] +
               static_cast<double>(r[8]) * x[2] + tz;
        ++count;
    });
    const double mean = count > 0 ? sum / static_cast<double>(count) : 1.0;
    // Points behind the camera add negative depths and can pull the mean to zero or below; the
    // fallback keeps the result positive for the motion score.
    return std::isfinite(mean) && mean > 0 ? static_cast<float>(mean) : 1.0f;
}
}

MapperTaskSchedule LineMapperTask::defaultSchedule()
{
    return MapperTaskSchedule::of(1, 100, {1.0f, 20.0f, 9.0f, 0.09f, 1.0f}, 5);
}

LineMapperTask* LineMapperTask::create(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    if (configuration.lines.lineMappingEnabled == 0)
        return nullptr;
    // The task keeps a pointer into the configuration, which must outlive it. This local reference
    // ends on return, so the raw pointer handed back is good only while the backend holds the
    // task.
    SmartPtr<LineMapperTask> task(new LineMapperTask(&backend.mapStore(), &configuration.lines));
    if (!backend.addHeldTask(task.get(), task.get()) || !backend.addFrameConsumer(task.get()))
        return nullptr;
    backend.setFrameForwarding(true);
    return task.get();
}

LineMapperTask::LineMapperTask(SLAMMapStore* store, const LineMappingConfig* config)
    : MapperTask(kName, kKind, store, defaultSchedule()), m_Config(config)
{
}

LineMapperTask::~LineMapperTask() = default;

void LineMapperTask::clearMapStates()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_States.clear();
}

// The caller must hold m_Lock. With ids 2, 5 and 9, a search for 7 stops at 9 and inserts before
// it, which keeps the order the binary search relies on. States live on the heap, so pointers to
// them survive the vector's moves.
LineMapState* LineMapperTask::findOrMake(uint16_t id)
{
    auto at = std::lower_bound(m_States.begin(), m_States.end(), id,
                               [](const Entry& entry, uint16_t key) { return entry.id < key; });
    if (at != m_States.end() && at->id == id)
        return at->state.get();
    auto state = std::make_unique<LineMapState>(m_Config);
    LineMapState* made = state.get();
    m_States.insert(at, Entry{id, std::move(state)});
    return made;
}

LineMapState* LineMapperTask::mapState(MapHandle map)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Only the low 16 bits select the state: 0x00030005 and 0x00000005 both give id 5.
    // onTrackedFrame must cut the handle the same way, or frames and keyframes would reach
    // different states.
    return findOrMake(static_cast<uint16_t>(map & 0xFFFFu));
}

uint64_t LineMapperTask::stateCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_States.size();
}

void LineMapperTask::onTrackedFrame(MapHandle map, SharedImage* grey, const float pose[12], int32_t status)
{
    if (m_Config->lineMappingEnabled == 0 || m_Config->frameSelectionEnabled == 0)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    findOrMake(static_cast<uint16_t>(map & 0xFFFFu))->builder.selector().offerFrame(grey, pose, status);
}

bool LineMapperTask::detectSegments(SLAMMap& map, LineMapState& state)
{
    if (!m_Detector)
    {
        // Sized once, by the first keyframe's image, at half resolution.
        const ImageBuffer* first = nullptr;
        // The walk has no early exit, so the null test keeps the first usable image rather than
        // the last.
        map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
            if (first == nullptr)
                first = Level(*keyframe, 0);
        });
        if (first == nullptr)
            return false;
        m_Detector = std::make_unique<LineSegmentDetector>(first->width(), first->height(),
                                                           *m_Config, true);
    }
    bool added = false;
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        const ImageBuffer* full = Level(*keyframe, 0);
        // Existing segments mark a keyframe as done. One that yielded none, had no image or was
        // skipped by an abort is tried again on the next run.
        if (!keyframe->lineSegments.empty() || full == nullptr || abortRequested())
            return;
        if (!m_Detector->detect(*full, Level(*keyframe, 1)))
            return;
        for (const SmartPtr<LineSegmentFeature>& segment : m_Detector->results())
            keyframe->addLineSegment(segment.get(), map.calibration);
        if (keyframe->lineSegments.empty())
            return;
        state.builder.selector().setLastKeyframe(keyframe.get());
        added = true;
    });
    return added;
}

int32_t LineMapperTask::run(MapHandle handle, void*)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return -1;
    LineMapState* state = mapState(handle);
    if (state == nullptr)
        return -1;
    LineMapBuilder& builder = state->builder;
    LineFrameSelector& selector = builder.selector();
    builder.bind(&map->lines);
    const bool added = detectSegments(*map, *state);

    Keyframe* newest = nullptr;
    // The keyframe visited last counts as the newest, so this depends on the table's visiting
    // order.
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { newest = keyframe.get(); });
    const PackedKeyframeHandle newestHandle =
        newest != nullptr ? PackKeyframeHandle(newest->handle) : kNoPackedKeyframe;
    const PackedKeyframeHandle last = state->lastProcessed.load();
    const uint64_t keyframes = map->keyframes.liveCount();
    if (newestHandle != last && newest != nullptr)
    {
        if (keyframes == 1)
        {
            selector.setSceneDepth(1.0f);
            selector.setThreshold(m_Config->singleKeyframeThreshold);
        }
        else
        {
            // The motion reference needs the keyframe processed last: one
            // that left the map leaves the reference as it was.
            const KeyframeHandle previousHandle{static_cast<uint16_t>(last & 0xFFFFu), static_cast<uint16_t>(last >> 16)};
            // The handle is unpacked from its two halves, so 0x00020007 gives 7 and 2; this has to
            // stay the inverse of PackKeyframeHandle.
            Keyframe* previous = last != kNoPackedKeyframe ? map->findKeyframe(previousHandle) : nullptr;
            if (previous != nullptr)
            {
                const float depth = MeanDepth(*map, *newest);
                float a[12], b[12];
                previous->pose.matrix(a);
                newest->pose.matrix(b);
                state->motionScore = MotionScore(a, b, depth);
                selector.setSceneDepth(depth);
                // The threshold follows the keyframe spacing: a motion score of 0.5 gives 0.05.
                selector.setThreshold(state->motionScore / 10);
            }
        }
    }
    if (keyframes < state->minKeyframes || newestHandle == last)
    {
        // A keyframe that arrives while the map has too few is recorded too, so it can serve as
        // the motion reference for the next one.
        state->lastProcessed.store(newestHandle);
        if (added)
            CountChange(*map);
        return -1;
    }
    // Every record's geometry anew: keyframes move between runs.
    map->keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) {
        // A record gets the new pose only if its geometry could be rebuilt. This must come before
        // processKeyframe, which also matches against segments of other keyframes.
        for (LineSegment* record : keyframe->lineSegments)
            if (record != nullptr && record->feature && record->make(record->feature.get(), map->calibration))
                record->setCameraPose(keyframe->pose, keyframe->handle);
    });
    if (newest != nullptr)
    {
        state->lastProcessed.store(newestHandle);
        builder.processKeyframe(map->calibration, *newest, map->keyframes);
        // Replaces the choice made in detectSegments, which may have been an older keyframe that
        // only now gained segments.
        selector.setLastKeyframe(newest);
        CountChange(*map);
    }
    else if (added)
        CountChange(*map);
    return 1;
}
}
