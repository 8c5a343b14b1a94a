/*
 * Runs bundle adjustment as a mapper task of local, regional or global scope, with one cached
 * problem per map that carries records and solvers from run to run. Listener calls give and
 * release records as keyframes and points come and go. run() finds the map and its problem,
 * bundleAdjust() picks the solver for the configured type, and adjust() selects, solves and writes
 * back. Cameras have to be in the solver before the points whose observations refer to them. Calls
 * that request a stop walk the same cache, so lookups and solver creation take m_CacheLock.
 */
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/MapPoint.h"
#include "Tracking/SLAMTracking/Initialisation/SLAMInitializer.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapListenerHub.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMPackages/Formats/SLAMMapTextFormat.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustSolver.h"

namespace VRIX
{
namespace
{
const char* NameOf(BundleAdjusterTask::Scope scope)
{
    switch (scope)
    {
    case BundleAdjusterTask::kLocal:
        return BundleAdjusterTask::kLocalName;
    case BundleAdjusterTask::kRegional:
        return BundleAdjusterTask::kRegionalName;
    default:
        return BundleAdjusterTask::kGlobalName;
    }
}

// The problem's solver of the model's type, made on first use with the
// problem's tolerances.
template<class Model>
BundleAdjustSolver<Model>*& SolverSlot(BundleAdjustState& state);
// Each specialisation ties a model to its own pointer in the state. The reference lets SolverOf
// store a new solver straight into the slot.
template<>
BundleAdjustSolver<ReprojectionModel>*& SolverSlot<ReprojectionModel>(BundleAdjustState& state)
{
    return state.solverType0;
}
template<>
BundleAdjustSolver<ScaledReprojectionModel>*& SolverSlot<ScaledReprojectionModel>(BundleAdjustState& state)
{
    return state.solverType2;
}
template<>
BundleAdjustSolver<DepthReprojectionModel>*& SolverSlot<DepthReprojectionModel>(BundleAdjustState& state)
{
    return state.solverType4;
}

// Null only when the allocation fails, in which case the next call tries again. The caller holds
// m_CacheLock, since forEachSolver reads the same pointers.
template<class Model>
BundleAdjustSolver<Model>* SolverOf(BundleAdjustProblem& problem, const BundleAdjustmentSettings& settings,
                                    double tolerance)
{
    BundleAdjustSolver<Model>*& solver = SolverSlot<Model>(*problem.state);
    if (solver == nullptr)
    {
        solver = new (std::nothrow) BundleAdjustSolver<Model>(settings);
        if (solver == nullptr)
            return nullptr;
        // The tolerance is applied at creation alone; a different value passed later does not
        // reach an existing solver. The depth weight below is refreshed on each call instead.
        solver->minError = solver->minDecrease = solver->minStep = float(tolerance);
        solver->pointPasses = 1;
        solver->maxIterations = 10;
    }
    solver->depthWeight = settings.depthResidualWeight;
    return solver;
}

// The template parameter stands for the solver type here. A null solver leaves the counts
// untouched.
template<class Camera>
void CopyCounts(BundleAdjustStats& stats, const Camera* solver)
{
    if (solver == nullptr)
        return;
    stats.reportedSolverCounts[0] = uint64_t(solver->freeCameraCount);
    stats.reportedSolverCounts[1] = uint64_t(solver->freePointCount);
    stats.reportedSolverCounts[2] = uint64_t(solver->residualCount);
}

// Sorts the caller's values in place and needs at least one. An even count yields the upper middle
// value: for 1, 2, 3, 4 the index is 2 and the result 3.
float Median(KitVector<float>& values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}

MapperTaskSchedule BundleAdjusterTask::scheduleOf(Scope scope)
{
    // The local task reacts first to new keyframes, the global one last;
    // each runs at most once between command batches.
    switch (scope)
    {
    case kLocal:
        return MapperTaskSchedule::of(1, 200, {2.0f, 15.0f, 8.0f, 0.04f, 2.0f}, 1);
    case kRegional:
        return MapperTaskSchedule::of(2, 500, {1.0f, 15.0f, 4.5f, 0.018f, 1.0f}, 1);
    default:
        return MapperTaskSchedule::of(5, 1000, {0.0f, 15.0f, 2.0f, 0.01f, 0.0f}, 1);
    }
}

// Keeps a pointer into the configuration, which therefore has to outlive the task. A window
// setting of 0 or less leaves the members at their defaults, and isRunnable() then keeps the task
// from running.
BundleAdjusterTask::BundleAdjusterTask(Scope scope, SLAMMapStore* store, const SLAMConfiguration& configuration)
    : MapperTask(NameOf(scope), kTaskId, store, scheduleOf(scope)), m_Scope(scope),
      m_Settings(&configuration.bundleAdjustment)
{
    if (scope != kGlobal)
    {
        const int32_t window = scope == kLocal ? m_Settings->localWindowKeyframes : m_Settings->regionalWindowKeyframes;
        if (window > 0)
        {
            m_WindowKeyframes = window;
            m_PointBudget = kPointsPerKeyframe * window;
        }
    }
    if (store != nullptr)
        store->addMapListener(this);
}

// The cache holds plain owning pointers, so the problems are deleted here by hand.
BundleAdjusterTask::~BundleAdjusterTask()
{
    for (const Entry& entry : m_Cache)
        delete entry.problem;
}

// Reads the settings again on each call, so a changed window size takes effect without a new task.
// The point budget is always derived from the window and has to change with it.
int32_t BundleAdjusterTask::isRunnable()
{
    if (m_Scope == kGlobal)
        return m_Settings->globalAdjustmentEnabled != 0 ? 1 : 0;
    const int32_t window = m_Scope == kLocal ? m_Settings->localWindowKeyframes : m_Settings->regionalWindowKeyframes;
    if (window <= 0)
        return 0;
    m_WindowKeyframes = window;
    m_PointBudget = kPointsPerKeyframe * window;
    return 1;
}

// Visits the solvers of the configured type across all cached maps and passes over those not made
// yet. The lock is held while f runs, so f must be short and must not take m_CacheLock itself.
template<class F>
void BundleAdjusterTask::forEachSolver(F f)
{
    const int32_t type = m_Settings->solverType;
    KitLockGuard<KitMutex> guard(m_CacheLock);
    for (const Entry& entry : m_Cache)
    {
        BundleAdjustState& state = *entry.problem->state;
        if (type == 0 && state.solverType0 != nullptr)
            f(*state.solverType0);
        else if (type == 2 && state.solverType2 != nullptr)
            f(*state.solverType2);
        else if (type == 4 && state.solverType4 != nullptr)
            f(*state.solverType4);
    }
}

// Only raises a flag and returns at once; a running solve notices it at its next poll.
void BundleAdjusterTask::setSolversHeld()
{
    forEachSolver([](auto& solver) { solver.requestStop(true); });
}

void BundleAdjusterTask::releaseSolvers()
{
    forEachSolver([](auto& solver) { solver.requestStop(false); });
}

// Finds the map's problem or makes one, claiming a keyframe slot and a point slot from the map's
// hub. Null means no hub, no memory or a failed insertion. A problem that is returned can still
// lack slots, so callers test it with Usable().
BundleAdjustProblem* BundleAdjusterTask::problemFor(MapHandle handle)
{
    const uint16_t id = uint16_t(handle & 0xFFFFu);
    {
        KitLockGuard<KitMutex> guard(m_CacheLock);
        // The cache is sorted by map id, the low 16 bits of the handle, which is what the binary
        // search relies on.
        const uint64_t at = LowerBound(m_Cache, [id](const Entry& e) { return e.mapId < id; });
        if (at < m_Cache.size() && m_Cache[at].mapId == id)
            return m_Cache[at].problem;
    }
    // The hub is asked outside the cache lock, which stays a leaf. A map
    // the store does not hold gets no problem (it could hold no slot).
    SmartPtr<SLAMMapListenerHub> hub = owner() != nullptr ? owner()->getMapListenerHub(id)
                                                          : SmartPtr<SLAMMapListenerHub>();
    if (!hub)
        return nullptr;
    auto* problem = new (std::nothrow) BundleAdjustProblem;
    if (problem == nullptr)
        return nullptr;
    const uint16_t keyframeSlot = hub->takeProblemSlot();
    const uint16_t pointSlot = hub->acquirePointSlot();
    if (keyframeSlot == SLAMMapListenerHub::kNoProblemSlot || pointSlot == SLAMMapListenerHub::kNoProblemSlot)
    {
        // A fifth client: this task leaves the map alone for good.
        hub->removeListener(this);
        // The problem is still cached without slots, so later calls find it and do not ask the hub
        // again.
        problem->keyframeSlot = problem->pointSlot = BundleAdjustProblem::kNoSlot;
    }
    else
    {
        problem->keyframeSlot = keyframeSlot;
        problem->pointSlot = pointSlot;
    }
    KitLockGuard<KitMutex> guard(m_CacheLock);
    // Searched again because the lock was released in between and the earlier position may have
    // shifted.
    const uint64_t at = LowerBound(m_Cache, [id](const Entry& e) { return e.mapId < id; });
    if (!m_Cache.insertAt(at, Entry{id, problem}))
    {
        delete problem;
        return nullptr;
    }
    return problem;
}

namespace
{
// Slots index the four-entry arrays in keyframes and points, hence the limit of 4.
bool Usable(const BundleAdjustProblem* problem)
{
    return problem != nullptr && problem->keyframeSlot < 4 && problem->pointSlot < 4;
}

// Goes through the map's own containers, so it has to run while they still hold their objects.
// Auxiliary points are released whatever the current setting says, since an earlier run may have
// given them records.
void ReleaseAll(BundleAdjustProblem& problem, SLAMMap& map)
{
    map.points.forEach([&](const SmartPtr<MapPoint>& point) { problem.releaseRecord(*point); });
    for (const SmartPtr<MapPoint>& point : map.extraPoints)
        if (point)
            problem.releaseRecord(*point);
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { problem.releaseRecord(*keyframe); });
}
}

// Searches the cache directly instead of calling problemFor(), which would make a problem and
// claim slots for a map about to be emptied. The records are released after the lock is dropped.
void BundleAdjusterTask::onMapReset(SLAMMap* map)
{
    if (map == nullptr)
        return;
    // A map the task never met holds no records of it.
    BundleAdjustProblem* problem = nullptr;
    {
        const uint16_t id = map->id();
        KitLockGuard<KitMutex> guard(m_CacheLock);
        const uint64_t at = LowerBound(m_Cache, [id](const Entry& e) { return e.mapId < id; });
        if (at < m_Cache.size() && m_Cache[at].mapId == id)
            problem = m_Cache[at].problem;
    }
    if (Usable(problem))
        ReleaseAll(*problem, *map);
}

// Only the records are given back; the cached problem stays in place.
void BundleAdjusterTask::onMapDestroyed(SLAMMap* map)
{
    onMapReset(map);
}

// The first announcement from a map is also what creates its problem. If no record can be had,
// adjust() asks again before it uses the keyframe.
void BundleAdjusterTask::onKeyframeAdded(SLAMMap* map, KeyframeHandle handle)
{
    Keyframe* keyframe = map != nullptr ? map->findKeyframe(handle) : nullptr;
    BundleAdjustProblem* problem = keyframe != nullptr ? problemFor(map->handle()) : nullptr;
    if (Usable(problem))
        problem->giveRecord(*keyframe);
}

// The keyframe has to be findable in the map at the time of this call; otherwise its record is not
// released.
void BundleAdjusterTask::onKeyframeRemoved(SLAMMap* map, KeyframeHandle handle)
{
    Keyframe* keyframe = map != nullptr ? map->findKeyframe(handle) : nullptr;
    BundleAdjustProblem* problem = keyframe != nullptr ? problemFor(map->handle()) : nullptr;
    if (Usable(problem))
        problem->releaseRecord(*keyframe);
}

void BundleAdjusterTask::onPointAdded(SLAMMap* map, MapPointHandle handle)
{
    MapPoint* point = map != nullptr ? map->points.findMapPoint(handle).get() : nullptr;
    BundleAdjustProblem* problem = point != nullptr ? problemFor(map->handle()) : nullptr;
    if (Usable(problem))
        problem->giveRecord(*point);
}

void BundleAdjusterTask::onPointRemoved(SLAMMap* map, MapPointHandle handle)
{
    MapPoint* point = map != nullptr ? map->points.findMapPoint(handle).get() : nullptr;
    BundleAdjustProblem* problem = point != nullptr ? problemFor(map->handle()) : nullptr;
    if (Usable(problem))
        problem->releaseRecord(*point);
}

// The text is cut to the size of its buffer and stays in m_Lines even when no logger is set.
// Printing it through "%s" keeps percent signs in the finished text from being read as a format.
void BundleAdjusterTask::line(int32_t which, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(m_Lines[which], sizeof(m_Lines[which]), format, arguments);
    va_end(arguments);
    if (InitializerLogger* sink = logger())
        sink->print("%s", m_Lines[which]);
}

// Returns 1 only for a map whose problem has no slots; the other exits return 0, whether or not
// anything was adjusted.
int32_t BundleAdjusterTask::run(MapHandle handle, void*)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    if (map == nullptr)
        return 0;
    SLAMMap::refreshSummary(map);
    if (!map->committed())
        return 0;
    BundleAdjustProblem* problem = problemFor(handle);
    if (problem == nullptr)
        return 0;
    if (!Usable(problem))
        return 1;
    const int32_t type = m_Settings->solverType;
    if (type == 5)
        return 0;
    const bool changed = bundleAdjust(handle, m_Scope == kGlobal);
    BundleAdjustStats& stats = problem->stats;
    // Copies the first 24 of the result's 40 bytes: error and last decrease share the first word,
    // damping and step norm the second, and iterations fill the third. Reordering the fields of
    // BundleAdjustResult changes what is reported.
    std::memcpy(stats.reportedResult, &problem->state->lastResult, sizeof(stats.reportedResult));
    if (type == 0)
        CopyCounts(stats, problem->state->solverType0);
    else if (type == 2)
        CopyCounts(stats, problem->state->solverType2);
    else if (type == 4)
        CopyCounts(stats, problem->state->solverType4);
    // Revisions move only when adjust() went through to its end; an early exit there returns
    // false.
    if (changed)
    {
        ++map->info().structuralChanges;
        if (m_Scope == kGlobal)
            ++map->info().bundleAdjustmentRevision;
    }
    return 0;
}

bool BundleAdjusterTask::bundleAdjust(MapHandle handle, bool global)
{
    SLAMMap* map = SLAMMapStore::findMap(owner(), handle);
    BundleAdjustProblem* problem = map != nullptr ? problemFor(handle) : nullptr;
    if (!Usable(problem))
        return false;
    for (char* text : m_Lines)
        text[0] = 0;
    // The stop hooks read the solver pointers under the cache lock.
    auto solverOf = [&](auto model) {
        // The model argument serves only to carry its type. The lock covers the creation of the
        // solver and is released before the solve, so a stop request can get in while it runs.
        KitLockGuard<KitMutex> guard(m_CacheLock);
        return SolverOf<decltype(model)>(*problem, *m_Settings, m_Tolerance);
    };
    switch (m_Settings->solverType)
    {
    case 0:
        if (auto* solver = solverOf(ReprojectionModel()))
            return adjust(*map, *problem, *solver, global);
        return false;
    case 2:
        if (auto* solver = solverOf(ScaledReprojectionModel()))
            return adjust(*map, *problem, *solver, global);
        return false;
    case 4:
        if (auto* solver = solverOf(DepthReprojectionModel()))
            return adjust(*map, *problem, *solver, global);
        return false;
    default:
        return false;
    }
}

// One run from selection to write-back. The exits that return false all come before the first
// write to a pose or point, so the map's geometry is then as it was. True means the run was
// carried through, even if the solver stopped early or made no iteration.
template<class Model>
bool BundleAdjusterTask::adjust(SLAMMap& map, BundleAdjustProblem& problem, BundleAdjustSolver<Model>& solver,
                                bool global)
{
    // Seven camera parameters mark the model with a scale per camera; the code under kScaled is
    // compiled for that one alone.
    constexpr bool kScaled = Model::kCameraParameters == 7;
    const int32_t type = m_Settings->solverType;
    const bool auxiliary = m_Settings->adjustAuxiliaryPoints != 0;
    const float fx = map.calibration.focalX;
    solver.inverseFocal = 1.0f / fx;
    // One pixel in normalised image units, squared: a focal length of 500 gives 0.002 and a
    // minimum threshold of 0.000004.
    solver.robust.minimumThreshold = 1.0f / (fx * fx);
    problem.stats = BundleAdjustStats();

    KitVector<Keyframe*> K;
    K.reserve(map.keyframes.liveCount());
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& keyframe) { K.pushBack(keyframe.get()); });
    KitVector<MapPoint*> P;
    P.reserve(map.points.slotCount() + (auxiliary ? map.extraPoints.size() : 0));
    problem.mapPointCount = problem.auxiliaryPointCount = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& point) { P.pushBack(point.get()); });
    // Marks where the map points end in P. The solver's points are matched back to P by index, so
    // its order must not change before the last write-back.
    problem.mapPointCount = P.size();
    if (auxiliary)
        for (const SmartPtr<MapPoint>& point : map.extraPoints)
            if (point)
            {
                P.pushBack(point.get());
                ++problem.auxiliaryPointCount;
            }
    // A single keyframe gives the points no second view to agree with.
    if (K.size() < 2)
        return false;
    // Whatever the map never announced gets its record now.
    for (Keyframe* keyframe : K)
        if (problem.recordOf(*keyframe) == nullptr)
            return false;
    // The selection code and the loops below use recordOf() without a null test, which holds only
    // because a missing record ends the run here.
    for (MapPoint* point : P)
        if (problem.recordOf(*point) == nullptr)
            return false;
    problem.totalTimer.start();
    problem.phaseTimer.start();

    KitVector<Keyframe*> W;
    if (global)
    {
        // Solver types 0 and 4 hold the keyframe with id 0 in place even if the map does not mark
        // it as fixed. Type 2 names its gauge camera further down.
        const bool holdFirst = type == 0 || type == 4;
        for (Keyframe* keyframe : K)
            problem.recordOf(*keyframe)->isFixed =
                keyframe->isFixed != 0 || (keyframe->handle.id == 0 && holdFirst) ? 1 : 0;
        for (MapPoint* point : P)
            problem.recordOf(*point)->excluded = point->isFixed;
        // Zero sends selectPoints() down its short path, so a global run defers nothing.
        problem.windowKeyframeCount = 0;
    }
    else
        problem.markLocal(K, P, W, uint64_t(m_WindowKeyframes), type, auxiliary);
    if (abortRequested())
        return false;
    problem.selectPoints(K, P, W, uint64_t(m_PointBudget));
    if (abortRequested())
        return false;

    solver.reset(K.size(), P.size());
    for (uint64_t j = 0; j < K.size(); ++j)
    {
        Keyframe& keyframe = *K[j];
        BundleAdjustKeyframeRecord& record = *problem.recordOf(keyframe);
        // Cameras are added in the order of K, so j serves as camera index for observations here
        // and finds the same keyframe again at write-back.
        record.cameraIndex = j;
        typename Model::Camera camera;
        std::memcpy(camera.rotation, keyframe.pose.rotation, sizeof(camera.rotation));
        std::memcpy(camera.translation, keyframe.pose.translation, sizeof(camera.translation));
        if constexpr (kScaled)
        {
            const float base = keyframe.baseCalibration.focalX;
            // The scale is the current focal length relative to the base one, so 510 over a base
            // of 500 starts at 1.02. A base of 0 starts at 1.
            camera.scale = base != 0.0f ? keyframe.calibration.focalX / base : 1.0f;
            // If the keyframe in slot 0 is fixed, no gauge camera is set, as reset() left it.
            if (keyframe.handle.slot == 0 && record.isFixed == 0)
                solver.gaugeCamera = int32_t(j);
        }
        solver.addCamera(camera, record.isFixed != 0);
    }
    problem.addedPoints.clear();
    problem.addedPoints.reserve(P.size());

    uint64_t c = 0, deferredCount = 0;
    for (uint64_t i = 0; i < problem.mapPointCount; ++i)
    {
        const BundleAdjustPointRecord& record = *problem.recordOf(*P[i]);
        // Deferred points are left for the pass after the solve. Excluded ones still go in, held
        // fixed, because their observations help to constrain the cameras.
        if (record.excluded == 0 && record.deferred != 0)
            ++deferredCount;
        else if (P[i]->valid != 0)
            solver.addMapPoint(problem, *P[i], c, i);
    }
    for (uint64_t i = problem.mapPointCount; i < P.size(); ++i)
        if (P[i]->valid != 0)
            solver.addMapPoint(problem, *P[i], c, i);
    // With no observation there is nothing to minimise, and the average error below would divide
    // by zero.
    if (c == 0 || abortRequested())
        return false;

    const char* name = this->name();
    const uint64_t residuals = solver.observations.size();
    if (timingEnabled())
        line(0, "%s:bundleAdjust(): Error before bundle adjustment: %.8le\n", name,
             double(solver.robustError() / float(residuals)));
    problem.stats.setUpSeconds = float(problem.phaseTimer.elapsedSeconds(true));
    problem.phaseTimer.start();
    const bool covariances = m_Settings->computeCovariances != 0;
    // A reference into the state, so run() can report the result after this call has returned.
    BundleAdjustResult& result = problem.state->lastResult;
    if (m_Settings->solverMethod == 1)
        result = solver.solveDogleg(problem.stats, covariances);
    else if (m_Settings->solverMethod == 0)
        result = solver.solveLevenbergMarquardt(problem.stats, covariances);
    else
        result = BundleAdjustResult();
    line(1, "%s:bundleAdjust(): Error after bundle adjustment: %.8le\n", name,
         double(solver.robustError() / float(residuals)));
    problem.stats.solveSeconds = float(problem.phaseTimer.elapsedSeconds(true));
    problem.phaseTimer.start();

    const bool withCovariances = covariances && result.covarianceComputed;
    if (result.iterations != 0)
        for (uint64_t j = 0; j < K.size(); ++j)
        {
            Keyframe& keyframe = *K[j];
            const typename Model::Camera& camera = solver.cameras[j];
            keyframe.pose.set(camera.rotation, camera.translation);
            // Source 3 marks a covariance from a global run and 2 one from a windowed run. A
            // windowed run replaces its own kind but never a global one.
            if (withCovariances && (global || keyframe.poseCovarianceSource != 3))
            {
                std::memcpy(keyframe.poseCovariance, camera.poseCovariance, sizeof(keyframe.poseCovariance));
                keyframe.poseCovarianceSource = global ? 3 : 2;
            }
            if constexpr (kScaled)
                keyframe.rescaleCalibration(camera.scale, camera.scale);
        }
    solver.writeBackPoints(problem, global, P, withCovariances);
    c = 0;
    // Emptied so that the second write-back covers only the points gathered for it.
    problem.addedPoints.clear();

    // The points left out of the joint solve, against the refined cameras.
    if (deferredCount > 0 && result.iterations != 0)
    {
        // Points and observations are replaced but the refined cameras stay, so the cameraIndex in
        // each record still fits.
        solver.points.clear();
        solver.pointFixed.clear();
        solver.observations.clear();
        for (uint64_t i = 0; i < P.size(); ++i)
        {
            // A stop ends the gathering only; the points collected so far are still refined and
            // written back.
            if (abortRequested())
                break;
            const BundleAdjustPointRecord& record = *problem.recordOf(*P[i]);
            if (record.excluded == 0 && record.deferred != 0 && P[i]->valid != 0)
                solver.addMapPoint(problem, *P[i], c, i);
        }
        if (c > 0)
        {
            solver.refinePoints(3);
            // Passes false because this pass computes no covariances.
            solver.writeBackPoints(problem, global, P, false);
        }
    }
    problem.stats.writeBackSeconds = float(problem.phaseTimer.elapsedSeconds(true));
    problem.stats.totalSeconds = float(problem.totalTimer.elapsedSeconds(true));
    // No point gathered: the average is 0, not 0 / 0.
    const float average = problem.mapPointCount != 0 ? float(c) / float(problem.mapPointCount) : 0.0f;
    SLAMMap::setAdjustmentInfo(&map, c, average, problem.stats.totalSeconds);
    if (m_DumpAfterAdjustment)
        WriteMapDump("baMAPfile_after_%03d.txt", &map);
    if (timingEnabled())
        line(2,
             "%s:bundleAdjust(): Refined %lu map points (%.1f observations in avg) and %lu keyframes in %.2f ms -> "
             "new rev is %d\n",
             name, (unsigned long)problem.mapPointCount, double(average), (unsigned long)K.size(),
             double(problem.stats.totalSeconds) * 1000.0, map.revision());

    // Flags are only added here, never cleared, so they build up over runs. They have to be set
    // before the count below, which reads them.
    for (Keyframe* keyframe : K)
        if (global)
            keyframe->adjustFlags |= Keyframe::kAdjustedGlobally;
        else if (problem.recordOf(*keyframe)->inWindow != 0)
            keyframe->adjustFlags |= Keyframe::kAdjustedLocally;
    for (MapPoint* point : P)
    {
        uint64_t local = 0;
        point->observations.forEach([&](Observation* seen) {
            // Counts active observations from keyframes adjusted in this or any earlier windowed
            // run, so the number is also brought up to date after a global one.
            if (seen->active != 0 && seen->keyframe && (seen->keyframe->adjustFlags & Keyframe::kAdjustedLocally) != 0)
                ++local;
        });
        point->locallyAdjustedObservations = local;
    }
    if constexpr (kScaled)
    {
        // Read after the write-back has rescaled each keyframe's calibration. The median keeps a
        // few stray focal lengths from pulling the map's shared value.
        KitVector<float> focalX, focalY;
        focalX.reserve(K.size());
        focalY.reserve(K.size());
        for (Keyframe* keyframe : K)
        {
            focalX.pushBack(keyframe->calibration.focalX);
            focalY.pushBack(keyframe->calibration.focalY);
        }
        SLAMMap::setCalibrationFocal(&map, Median(focalX), Median(focalY));
    }
    return true;
}

// Makes one task per scope. The result is true only if the backend accepted all three.
bool registerBundleAdjusters(SLAMMapperBackend& backend, const SLAMConfiguration& configuration)
{
    bool added = true;
    for (BundleAdjusterTask::Scope scope :
         {BundleAdjusterTask::kLocal, BundleAdjusterTask::kRegional, BundleAdjusterTask::kGlobal})
    {
        SmartPtr<BundleAdjusterTask> task(new BundleAdjusterTask(scope, &backend.mapStore(), configuration));
        // The call stands before added on purpose: the other way round, one failure would keep the
        // remaining tasks from being registered.
        added = backend.addHeldTask(task.get(), task.get()) && added;
    }
    return added;
}
}
