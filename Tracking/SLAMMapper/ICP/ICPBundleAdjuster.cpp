/*
 * Keeps one ICP solver per map and uses it to adjust the poses of the map's keyframes. run() calls
 * adjust(), which gathers the keyframes, feeds them to the map's solver and writes the solved
 * poses back; then it reports the statistics and prunes states of maps the store has dropped. The
 * states sit in a table sorted by the low 16 bits of the map handle, and a mutex guards it because
 * the hold hooks walk it from another thread. The end of the file registers the task with the back
 * end and fills in the preset that enables it.
 */
#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"

#include <cstring>

#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/ICP/ICPPoseGraphSolver.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"

namespace VRIX
{
MapperTaskSchedule ICPBundleAdjuster::defaultSchedule()
{
    // At most one run per round: a run solves the whole map.
    return MapperTaskSchedule::of(5, 1000, {0.0f, 15.0f, 2.0f, 0.01f, 0.0f}, 1);
}

ICPBundleAdjuster::ICPBundleAdjuster(SLAMMapStore* owner, const ICPTaskSettings& settings,
                                     const MapperTaskSchedule& schedule)
    : MapperTask(kName, kTaskKind, owner, schedule), m_Settings(settings)
{
    // Attached before it is registered, so that references the owner takes on the listener count
    // for the task.
    m_Listener.attachToOwner(this);
    registerMapListener(owner, &m_Listener);
}

ICPBundleAdjuster::~ICPBundleAdjuster()
{
    for (Entry& entry : m_States)
    {
        // MapState has no destructor that frees its solver, so the solver is deleted first, here
        // as in pruneStates().
        delete entry.state->solver;
        delete entry.state;
    }
}

void ICPBundleAdjuster::setSolversHeld()
{
    // The lock keeps the table from growing or being pruned during the walk. Relaxed order is
    // enough, as the flag publishes no other data.
    KitLockGuard<KitMutex> guard(m_StatesLock);
    for (Entry& entry : m_States)
        entry.state->solver->hold.store(1, std::memory_order_relaxed);
}

void ICPBundleAdjuster::releaseSolvers()
{
    KitLockGuard<KitMutex> guard(m_StatesLock);
    for (Entry& entry : m_States)
        entry.state->solver->hold.store(0, std::memory_order_relaxed);
}

ICPBundleAdjuster::MapState* ICPBundleAdjuster::findOrCreateState(MapHandle map)
{
    // The generation in the upper half is left out: handle 0x00030007 has key 7, and the same map
    // after a clear finds the same state. adjust() then lets the pair cache compare generations.
    const uint16_t key = static_cast<uint16_t>(map & 0xFFFF);
    KitLockGuard<KitMutex> guard(m_StatesLock);
    // Finds the first key not below the wanted one, which is also where a new entry keeps the
    // order: with keys 2, 5, 9 and key 7 wanted, low ends at 2.
    uint64_t low = 0, high = m_States.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (m_States[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_States.size() && m_States[low].key == key)
        return m_States[low].state;
    ICPPoseGraphSolver* solver = MakeICPSolver(1e-10, 1e-10, 1e-8, m_Settings.solverSetting);
    if (solver == nullptr)
        return nullptr;
    MapState* state = new MapState;
    state->solver = solver;
    if (!m_States.insertAt(low, Entry{key, state}))
    {
        // Nothing else owns the two yet, so a failed insertion frees both.
        delete solver;
        delete state;
        return nullptr;
    }
    return state;
}

int32_t ICPBundleAdjuster::run(MapHandle map, void* resultSink)
{
    if (!m_Settings.enabled)
        return 0;
    adjust(map);
    // The report must come before pruning, which may delete the state whose statistics it points
    // to. The sink arrives as a void pointer and has to be a MapCommandObserver.
    if (resultSink != nullptr)
        if (MapState* state = findOrCreateState(map))
            static_cast<MapCommandObserver*>(resultSink)->reportICP(&state->statistics);
    pruneStates();
    return 0;
}

void ICPBundleAdjuster::pruneStates()
{
    SLAMMapStore* store = owner();
    KitLockGuard<KitMutex> guard(m_StatesLock);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_States.size(); ++i)
    {
        const Entry entry = m_States[i];
        if (store != nullptr && store->holdsMapId(entry.key))
        {
            // Survivors move down in their old order, so their keys stay ascending for the binary
            // search.
            m_States[kept++] = entry;
            continue;
        }
        delete entry.state->solver;
        delete entry.state;
    }
    m_States.reserve(kept);
}

int32_t ICPBundleAdjuster::adjust(MapHandle handle)
{
    MapState* state = findOrCreateState(handle);
    if (state == nullptr)
        return 0;
    // Reset first, so a run that stops early does not report the previous run's figures.
    state->statistics = ICPRunStatistics{};
    state->total.start();
    state->step.start();
    // A handle the store does not know adjusts nothing.
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return 0;
    ICPPoseGraphSolver& solver = *state->solver;
    // Keyframe ids start over after a clear: an older generation's pairs
    // would tie new keyframes to old measurements.
    solver.pairCache().matchGeneration(map->handle());
    state->keyframes.clear();
    // Empty slots are left out, so position i in this list, not the map's slot number, is the
    // solver's pose index i. The write-back below relies on that.
    for (const SmartPtr<Keyframe>& slot : map->keyframes)
        if (slot)
            state->keyframes.pushBack(slot);
    const int32_t n = static_cast<int32_t>(state->keyframes.size());
    if (n < state->previousCount)
        solver.clearObservations();
    if (n < 2)
        return 0;
    state->previousCount = n;
    // Empties the solver's poses and frames, so it has to come before the keyframes are added. The
    // pair cache survives, and pairs measured in earlier runs are not aligned again.
    solver.setKeyframeCount(n);
    solver.setIterationLimit(m_Settings.solverSetting);
    solver.setCalibration(map->calibration);
    for (const SmartPtr<Keyframe>& keyframe : state->keyframes)
    {
        solver.addKeyframePose(keyframe->pose.rotation, keyframe->pose.translation, keyframe->handle);
        solver.addObservations(keyframe->features.get(), keyframe->depth.get(), keyframe->featuresId,
                               keyframe->depthId, keyframe->handle);
    }
    state->statistics.setUpSeconds = state->step.elapsedSeconds(true);
    if (skipRequested() || abortRequested())
        return 0;

    const ICPSolveResult solved = solver.solve(state->statistics);
    state->step.start();
    // Without an accepted step the solver still holds the input poses, so the keyframes are left
    // alone.
    if (solved.accepted != 0)
        for (int32_t i = 0; i < n; ++i)
        {
            const ICPPoseGraphSolver::SolverPose* pose = solver.pose(i);
            if (pose == nullptr)
                break;
            float rotation[9], translation[3];
            for (int32_t k = 0; k < 9; ++k)
                rotation[k] = static_cast<float>(pose->rotation[k]);
            for (int32_t k = 0; k < 3; ++k)
                translation[k] = static_cast<float>(pose->translation[k]);
            state->keyframes[static_cast<uint64_t>(i)]->pose.set(rotation, translation);
        }
    for (const SmartPtr<Keyframe>& keyframe : state->keyframes)
        keyframe->flags |= Keyframe::kFlagAdjusted;
    SLAMMap::markModified(map, 1);
    state->statistics.writeBackSeconds = state->step.elapsedSeconds(true);
    state->statistics.totalSeconds = state->total.elapsedSeconds(true);
    return 1;
}

ICPBundleAdjuster* registerICPBundleAdjuster(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    if (configuration.icp.enabled == 0)
        return nullptr;
    SmartPtr<ICPBundleAdjuster> task(new ICPBundleAdjuster(&backend.mapStore(), configuration.icp));
    // On success the back end holds the task, which keeps the returned raw pointer valid after the
    // local SmartPtr lets go.
    if (!backend.addHeldTask(task.get(), task.get()))
        return nullptr;
    return task.get();
}

void ICPPreset::apply(SLAMConfiguration& configuration) const
{
    static constexpr int32_t kIntegers[17] = {2, 0, 100, 0, 0, 50, 25, 25, 4, 100, 2, 12, 6, 4, 12, 1, 1};
    static constexpr float kFloats[8] = {0.035f, 0.05f, 0.01f, 0.75f, 100.0f, 0.2f, 0.8f, 400.0f};
    // The copied sizes come from the local tables, so the configuration's arrays must have room
    // for 17 integers and 8 floats.
    std::memcpy(configuration.icpPresetIntegers, kIntegers, sizeof(kIntegers));
    std::memcpy(configuration.icpPresetFloats, kFloats, sizeof(kFloats));
    configuration.icpScale = 1.8f;
    // registerICPBundleAdjuster() tests this flag, so the preset has to be applied before that
    // call.
    configuration.icp.enabled = 1;
}

const ICPPreset& icpPreset()
{
    static constexpr ICPPreset preset;
    return preset;
}
}
