#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Platform/Core/PlatformProcessor.h"
#include "Tracking/SLAMReconstruction/DepthFusion.h"
#include "Tracking/SLAMReconstruction/DepthSamplingTask.h"
#include "Tracking/SLAMReconstruction/MapDensifierTask.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMapper/Backend/KeyframeLinker.h"
#include "Tracking/SLAMMapper/Backend/KeyframeRemover.h"
#include "Tracking/SLAMMapper/Backend/MapCommands.h"
#include "Tracking/SLAMMapper/Backend/MapperRecorder.h"
#include "Tracking/SLAMMapper/Backend/OutlierRemover.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDTasks.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDWorker.h"
#include "Tracking/SLAMMapper/ICP/ICPBundleAdjuster.h"
#include "Tracking/SLAMMapper/Debug/MapStreamClient.h"
#include "Tracking/SLAMMapper/Backend/MapCommandObserver.h"
#include "Tracking/SLAMMapper/Backend/PatchNormalFinder.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjusterTask.h"
#include "Tracking/SLAMMapper/Keyframes/ICPFeatureCreator.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshCreator.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"
#include "Tracking/SLAMMapper/LineMapping/LineMapperTask.h"

namespace VRIX
{
namespace
{
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
}

namespace
{
bool HasEntry(const KitVector<MapperTaskScheduler::Entry>& entries, const MapperTask* task, MapHandle handle)
{
    for (const MapperTaskScheduler::Entry& entry : entries)
        if (entry.task == task && entry.map == handle)
            return true;
    return false;
}
}

void MapperTaskScheduler::activateMap(MapHandle handle)
{
    // Activated twice, a map's entries would double at every activation.
    for (MapperTask* task : m_Tasks)
        if (!HasEntry(m_Entries, task, handle))
        {
            const float start = task->schedule().values[MapperTaskSchedule::kStart];
            m_Entries.pushBack(Entry{task, start, handle, start, 0, 0, 0});
        }
    m_FreshPending = true;
}

void MapperTaskScheduler::mapReplaced(MapHandle old, MapHandle now)
{
    for (uint64_t i = m_Entries.size(); i-- > 0;)
        if (m_Entries[i].map == old)
        {
            if (HasEntry(m_Entries, m_Entries[i].task, now))
                m_Entries.erase(i);
            else
                m_Entries[i].map = now;
        }
    m_Cursor = std::min(m_Cursor, m_Entries.size());
    m_IdentityChanged = true;
    m_FreshPending = true;
}

bool MapperTaskScheduler::schedule(MapperTask* task, MapHandle handle)
{
    if (task == nullptr || !m_Entries.pushBack(Entry{task, 0.0f, handle, 0.0f, 0, 0, 0}))
        return false;
    m_FreshPending = true;
    return true;
}

void MapperTaskScheduler::deactivateMap(MapHandle handle)
{
    for (uint64_t i = m_Entries.size(); i-- > 0;)
        if (m_Entries[i].map == handle)
            m_Entries.erase(i);
    m_Cursor = std::min(m_Cursor, m_Entries.size());
    m_FreshPending = true;
}

uint64_t MapperTaskScheduler::entryCount(MapHandle handle) const
{
    uint64_t n = 0;
    for (const Entry& entry : m_Entries)
        n += entry.map == handle ? 1 : 0;
    return n;
}

void MapperTaskScheduler::clearTasks()
{
    m_Tasks.clear();
    m_Entries.clear();
    m_RanThisRound.clear();
    m_Cursor = 0;
}

float MapperTaskScheduler::Gain(const Entry& entry, int64_t keyframes, int64_t points)
{
    const MapperTaskSchedule& schedule = entry.task->schedule();
    const float newKeyframes = float(std::max<int64_t>(0, keyframes - entry.lastKeyframes));
    const float newPoints = float(std::max<int64_t>(0, points - entry.lastPoints));
    return entry.base + std::max(newKeyframes * schedule.values[MapperTaskSchedule::kKeyframeWeight],
                                 newPoints * schedule.values[MapperTaskSchedule::kPointWeight]);
}

void MapperTaskScheduler::rank(Counts counts, void* context)
{
    for (Entry& entry : m_Entries)
    {
        int64_t keyframes = 0, points = 0;
        counts(context, entry.map, keyframes, points);
        entry.priority = std::min(Gain(entry, keyframes, points), entry.task->schedule().values[MapperTaskSchedule::kMaximum]);
    }
    // By priority, ascending: the round visits them from the last. An
    // insertion sort keeps equal priorities in their order (a few entries).
    for (uint64_t i = 1; i < m_Entries.size(); ++i)
    {
        const Entry moved = m_Entries[i];
        uint64_t at = i;
        for (; at > 0 && m_Entries[at - 1].priority > moved.priority; --at)
            m_Entries[at] = m_Entries[at - 1];
        m_Entries[at] = moved;
    }
    m_Cursor = m_Entries.size();
}

bool MapperTaskScheduler::pick(uint64_t& index, Counts counts, void* context, bool* wentIdle)
{
    if (wentIdle != nullptr)
        *wentIdle = false;
    if (m_FreshPending)
    {
        m_FreshPending = false;
        for (Entry& entry : m_Entries)
        {
            entry.runsThisRound = 0;
            // After a map was replaced every task sees its map whole as new.
            if (m_IdentityChanged)
                entry.lastKeyframes = entry.lastPoints = 0;
        }
        m_IdentityChanged = false;
        m_RanThisRound.clear();
        m_Repeat = true;
        m_Rounds = 0;
        m_Idle = false;
        rank(counts, context);
    }
    // At most kMaxRounds rounds end here before the scheduler is idle.
    while (!m_Idle)
    {
        while (m_Cursor > 0)
        {
            const uint64_t at = --m_Cursor;
            const Entry& entry = m_Entries[at];
            const int32_t id = entry.task->kind();
            const int32_t most = entry.task->schedule().order;
            bool ran = false;
            if (m_Repeat)
                for (int32_t each : m_RanThisRound)
                    ran = ran || each == id;
            if (ran || (most != -1 && entry.runsThisRound >= most) || entry.priority < -0.0001f)
                continue;
            if (m_Repeat)
                m_RanThisRound.pushBack(id);
            index = at;
            return true;
        }
        rank(counts, context);
        m_Repeat = false;
        m_Idle = ++m_Rounds >= kMaxRounds || m_Entries.empty();
        if (m_Idle && wentIdle != nullptr)
            *wentIdle = true;
    }
    return false;
}

void MapperTaskScheduler::ran(uint64_t index, bool completed, int64_t keyframes, int64_t points)
{
    Entry& entry = m_Entries[index];
    const MapperTaskSchedule& schedule = entry.task->schedule();
    const float minimum = schedule.values[MapperTaskSchedule::kMinimum];
    const float gained = std::min(Gain(entry, keyframes, points), schedule.values[MapperTaskSchedule::kMaximum]) - minimum;
    entry.base = std::max(minimum, entry.base - (completed ? gained : 0.5f * gained));
    entry.lastKeyframes = keyframes;
    entry.lastPoints = points;
    ++entry.runsThisRound;
}

SLAMMapperBackend::SLAMMapperBackend(MapCommandObserver* observer, MapStreamClient* streamClient,
                                     const SLAMConfiguration* configuration, KitRefCounted* owner)
    : KitThread(0),
      m_OwnConfiguration(configuration == nullptr ? new SLAMConfiguration() : nullptr),
      m_Configuration(configuration != nullptr ? configuration : m_OwnConfiguration.get()), m_Owner(owner),
      m_Observer(observer), m_Timeline(new ActivityTimeline()), m_Calibration(new CameraCalibration())
{
    m_Settings = m_Configuration->backend;
    m_Store = new SLAMMapStore(configuration, owner, streamClient, observer);
    m_Interface.reset(new MapCommandInterface(this, owner));
    m_TasksEnabled.store(m_Settings.tasksOn != 0, std::memory_order_relaxed);
    m_RingSpins = PLGetUsableProcessorCount() > 1 ? 1000 : 0;
    // The thread never runs before the command interface exists.
    if (m_Settings.synchronous == 0)
        start();
    if (configuration != nullptr && configuration->depthSampling.sampleKeyframes != 0)
    {
        m_DepthSampling.reset(new DepthSamplingTask(m_Store.get(), configuration));
        addTask(m_DepthSampling.get());
    }
    if (m_Settings.depthFusionWorker != 0)
    {
        m_DepthFusion.reset(new DepthFusion(this, configuration));
        m_DepthFusion->start();
        m_Workers.pushBack(m_DepthFusion.get());
        addFrameConsumer(m_DepthFusion.get());
        m_FrameForwarding.store(true, std::memory_order_relaxed);
        // Meshes 2 and 3 are the worker's; their task only resets them.
        addMeshSource(m_DepthFusion->meshSet());
    }
    if (m_Configuration->blurD.enabled != 0)
    {
        m_BlurD.reset(new BlurDWorker(this, m_Configuration));
        m_BlurD->start();
        m_Workers.pushBack(m_BlurD.get());
    }
}

SLAMMapperBackend::~SLAMMapperBackend()
{
    if (isRunning() && m_ThreadId.load() == std::this_thread::get_id())
    {
        // Joining itself would never return, and the loop would run on in a
        // destroyed object: a programming error with no way to go on.
        KitLogger::instance().error("SLAMMapperBackend destroyed on its own thread");
        std::abort();
    }
    m_ShuttingDown.store(true);
    // A forward under way finishes first: its consumers (the workers, the
    // held tasks) are still alive.
    while (m_Forwarding.load() != 0)
        std::this_thread::yield();
    // The workers go first: a delivery or a forwarded frame refuses from
    // now on, so none waits for the back end.
    if (m_DepthFusion || m_BlurD)
    {
        if (m_DepthFusion)
            removeFrameConsumer(m_DepthFusion.get());
        // A drain running now may tell the workers of its commands: it ends
        // first (its task asked to stop), and a later one finds none.
        interruptCurrent();
        {
            KitLockGuard<KitMutex> drainGuard(m_DrainLock);
            m_Workers.clear();
        }
        m_DepthFusion.reset();
        // Stopped within its current keyframe step and joined.
        m_BlurD.reset();
    }
    if (isRunning())
    {
        requestStop();
        // A task running now would hold the join until it ends by itself.
        interruptCurrent();
        {
            KitLockGuard<KitMutex> guard(m_QueueLock);
            m_QueueCondition.broadcast();
        }
        join();
    }
    destroyWaiting();
    // A failed write is not the destruction's concern.
    m_Timeline->save(m_Settings.timelineFile);
    {
        KitLockGuard<KitMutex> guard(m_TaskLock);
        m_Scheduler.clearTasks();
        m_TasksActive.store(false, std::memory_order_release);
        m_Tasks.clear();
    }
    m_Store->removeAllMaps();
}

bool SLAMMapperBackend::initialise()
{
    return m_Store->initialise() && registerTasks();
}

bool SLAMMapperBackend::registerTasks()
{
    // The scheduler's order: the three bundle adjusters first (local,
    // regional, global); then, in this order (ICP only with its switch on):
    bool added = registerBundleAdjusters(*this, *m_Configuration);
    registerICPBundleAdjuster(*this, *m_Configuration);
    added = PatchNormalFinder::create(*this) != nullptr && added;
    added = registerOutlierRemover(*this, *m_Configuration) != nullptr && added;
    added = registerKeyframeLinker(*this, *m_Configuration) && added;
    added = registerKeyframeRemover(*this, *m_Configuration) != nullptr && added;
    // The densifier stands on its SLAM context (the owner, when the mapper
    // built the back end).
    if (auto* context = dynamic_cast<SlamContext*>(m_Owner))
        added = MapDensifierTask::create(*this, context) != nullptr && added;
    // The BlurD tasks, extractor first (each made only with the BlurD switch
    // on).
    registerBlurDFeatureExtractor(*this, m_Configuration);
    registerBlurDMapCreator(*this, m_Configuration);
    // The ICP feature creator (only with its switch on).
    if (m_Configuration->icpFeatures.enabled != 0)
        added = ICPFeatureCreator::create(*this, *m_Configuration) != nullptr && added;
    // The line mapper last (only with line mapping switched on), which also
    // takes the tracked frames.
    if (m_Configuration->lines.lineMappingEnabled != 0)
        added = LineMapperTask::create(*this, *m_Configuration) != nullptr && added;
    return added;
}

MapHandle SLAMMapperBackend::resolve(MapHandle handle)
{
    // No map carries id 0 (the back end's own command for no map): nothing
    // to list.
    const uint16_t id = static_cast<uint16_t>(handle & 0xFFFFu);
    if (id == 0)
        return 0;
    KitVector<MapHandle> handles;
    m_Store->listMapHandles(handles);
    for (MapHandle each : handles)
        if ((each & 0xFFFFu) == id)
            return each;
    return 0;
}

bool SLAMMapperBackend::admit(MapCommand& command)
{
    if (CompleteHandle(command.map))
        return true;
    // A load into a new map names none yet.
    if (const auto* load = dynamic_cast<const MapCommandLoadMap*>(&command); load != nullptr && load->create)
        return true;
    const MapHandle found = resolve(command.map);
    // Without a map only a command of no type of its own (the back end's
    // empty one) goes on, to be pointed at no map (handle 0) below.
    if (!CompleteHandle(found) && std::strcmp(command.typeName(), "MapCommand") != 0)
        return false;
    if (found == command.map)
        return true;
    if ((command.flags() & MapCommand::kFlagRetargetable) == 0)
        return false;
    command.map = found;
    return true;
}

bool SLAMMapperBackend::pushCommand(MapCommand* command)
{
    if (MapperRecorder* hooks = recorder())
        hooks->commandQueued(*command);
    if (m_Settings.blockingQueue != 0)
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        if (!m_Queue.pushBack(command))
            return false;
        m_QueueCondition.signal();
        return true;
    }
    const int32_t write = m_RingWrite.load(std::memory_order_relaxed);
    const int32_t next = (write + 1) % kRingSize;
    if (next == m_RingRead.load(std::memory_order_acquire))
        return false;  // 31 waiting: full
    m_Ring[write] = command;
    // Sequentially consistent, not release: a waking enqueuer's look at the
    // sleep flag must not pass it, or both it and the back end (which sets
    // the flag, then looks at the ring) could miss each other.
    m_RingWrite.store(next);
    return true;
}

bool SLAMMapperBackend::enqueueCommand(MapCommand* command, bool wakeUp)
{
    if (command == nullptr)
        return false;
    bool queued = false;
    {
        KitLockGuard<KitMutex> guard(m_EnqueueLock);
        queued = !shuttingDown() && admit(*command) && pushCommand(command);
    }
    if (!queued)
    {
        // Its listener hears only of its destruction.
        delete command;
        return false;
    }
    // A running task stops at its next abort test, so the command waits
    // no longer than that.
    interruptCurrent();
    // The blocking queue's push signalled its waiter under the queue's
    // lock already: a wake would only take that lock and signal again.
    if (wakeUp && (m_Settings.synchronous != 0 || m_Settings.blockingQueue == 0))
        wake();
    return true;
}

void SLAMMapperBackend::interruptCurrent()
{
    // Under the lock: a request read before a run ended would otherwise
    // hold the solvers of a run already released, and the task's next run
    // would stop at its first test.
    KitLockGuard<KitMutex> guard(m_CurrentTaskLock);
    if (MapperTask* task = m_CurrentTask.load(std::memory_order_acquire))
        task->start();
}

void SLAMMapperBackend::wake()
{
    if (m_Settings.synchronous != 0)
    {
        // A listener's enqueue inside a drain, or another caller's while one
        // runs, leaves its command to that drain. A command queued after the
        // drain found the queue empty, but before it let go, is looked for
        // once it has: its caller's wake found the drain still marked.
        // One pass of the loop on this thread: the commands, then one task
        // step (a command a task queues is the next pass's).
        bool stepped = false;
        for (;;)
        {
            bool expected = false;
            if (!m_Draining.compare_exchange_strong(expected, true))
                return;
            drain();
            // Here the step publishes what its run changed at once.
            if (!stepped)
                runTaskStep(true);
            stepped = true;
            m_Draining.store(false);
            if (waitingCount() == 0)
                return;
        }
    }
    if (m_Settings.blockingQueue != 0 || m_RingAsleep.load())
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        m_QueueCondition.signal();
    }
}

MapCommand* SLAMMapperBackend::takeCommand()
{
    if (m_Settings.blockingQueue != 0)
    {
        // Taken a batch at a time, so that a long queue costs no moves.
        KitLockGuard<KitMutex> guard(m_QueueLock);
        if (m_BatchAt == m_Batch.size())
        {
            m_Batch.truncate(0);
            m_BatchAt = 0;
            m_Batch.swap(m_Queue);
        }
        MapCommand* command = m_BatchAt < m_Batch.size() ? m_Batch[m_BatchAt++] : nullptr;
        if (MapperRecorder* hooks = recorder(); hooks != nullptr && command != nullptr)
            hooks->commandTaken(*command);
        return command;
    }
    const int32_t read = m_RingRead.load(std::memory_order_relaxed);
    if (read == m_RingWrite.load(std::memory_order_acquire))
        return nullptr;
    MapCommand* command = m_Ring[read];
    m_RingRead.store((read + 1) % kRingSize, std::memory_order_release);
    return command;
}

uint64_t SLAMMapperBackend::waitingCount()
{
    if (m_Settings.blockingQueue != 0)
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        return m_Queue.size() + (m_Batch.size() - m_BatchAt);
    }
    return uint64_t((m_RingWrite.load() - m_RingRead.load() + kRingSize) % kRingSize);
}

bool SLAMMapperBackend::runCommandNow(MapCommand* command)
{
    if (command == nullptr)
        return false;
    // A running task holds the drain lock: it stops at its next abort test.
    interruptCurrent();
    uint16_t id = 0;
    bool published = false;
    {
        KitLockGuard<KitMutex> drainGuard(m_DrainLock);
        if (shuttingDown())
        {
            delete command;
            return false;
        }
        bool queued = false;
        {
            KitLockGuard<KitMutex> guard(m_EnqueueLock);
            m_Submitted = command;
            m_SubmittedMap = command->map;
            queued = pushCommand(command);
        }
        // A full ring drops it; what waits before it still runs.
        if (!queued)
        {
            m_Submitted = nullptr;
            delete command;
        }
        // A listener's enqueue during these commands (synchronous mode) is
        // left to this drain, or to the empty command's below.
        bool expected = false;
        const bool mine = m_Draining.compare_exchange_strong(expected, true);
        KitVector<MapHandle> modified;
        const bool applied = applyWaiting(modified);
        if (mine)
            m_Draining.store(false);
        m_Submitted = nullptr;
        if (!applied)
            return false;
        // The command's map as the command left it (a new map's for one
        // that made it), published whether or not the command changed it.
        id = static_cast<uint16_t>(m_SubmittedMap & 0xFFFFu);
        KitLockGuard<KitMutex> access(m_MapAccessLock);
        for (MapHandle each : modified)
            if ((each & 0xFFFFu) != id)
                m_Store->publishSnapshot(static_cast<uint16_t>(each & 0xFFFFu));
        published = id != 0 && m_Store->publishSnapshot(id);
    }
    // Retargeted to the map's current generation when it runs.
    queueEmptyCommand(MakeMapHandle(id, 0));
    return published;
}

void SLAMMapperBackend::drain()
{
    KitLockGuard<KitMutex> drainGuard(m_DrainLock);
    KitVector<MapHandle> modified;
    applyWaiting(modified);
    publishModified(modified);
}

bool SLAMMapperBackend::applyWaiting(KitVector<MapHandle>& modified)
{
    bool any = false;
    while (MapCommand* command = takeCommand())
    {
        execute(command, modified);
        any = true;
    }
    if (any)
    {
        // The maps may have grown: the tasks get a fresh round.
        KitLockGuard<KitMutex> guard(m_TaskLock);
        m_Scheduler.commandsRan();
        m_TasksActive.store(m_Scheduler.hasEntries(), std::memory_order_release);
    }
    return any;
}

void SLAMMapperBackend::publishModified(const KitVector<MapHandle>& modified)
{
    if (modified.empty())
        return;
    KitLockGuard<KitMutex> guard(m_MapAccessLock);
    for (MapHandle handle : modified)
        m_Store->publishSnapshot(static_cast<uint16_t>(handle & 0xFFFFu));
}

void SLAMMapperBackend::execute(MapCommand* command, KitVector<MapHandle>& modified)
{
    MapHandle before = 0, after = 0;
    const KitTimestamp started = KitTimestamp::now();
    int32_t result = 0;
    {
        KitLockGuard<KitMutex> guard(m_MapAccessLock);
        SLAMMap* map = m_Store->findMap(command->map);
        if (map != nullptr)
            before = map->handle();
        MapCommandListener* listener = command->listener();
        if (listener != nullptr)
            listener->commandStarted(command);
        result = command->execute(*this);
        // Once: a command made later at the freed address is another.
        if (command == m_Submitted)
        {
            m_SubmittedMap = command->map;
            m_Submitted = nullptr;
        }
        if (listener != nullptr)
            listener->commandFinished(command, result);
        if (MapperRecorder* hooks = recorder())
            hooks->commandApplied(*command, result);
        if (result > 0)
        {
            if (map != nullptr && (command->flags() & MapCommand::kFlagNoStamp) == 0)
            {
                SLAMMap::markModified(map, 0);
                bool listed = false;
                for (MapHandle each : modified)
                    listed = listed || (each & 0xFFFFu) == (before & 0xFFFFu);
                if (!listed)
                    modified.pushBack(before);
            }
            if (m_Observer)
                command->reportStatistics(m_Observer.get());
        }
        // The map may have a new generation now (or be gone).
        if (before != 0)
            if (SLAMMap* again = m_Store->findMapById(static_cast<uint16_t>(before & 0xFFFFu)))
                after = again->handle();
    }
    {
        KitLockGuard<KitMutex> guard(m_ReportLock);
        m_Report.name = command->commandName();
        m_Report.queued = command->created.toSeconds();
        m_Report.started = started.toSeconds();
        m_Report.duration = KitTimestamp::now().toSeconds() - m_Report.started;
        m_Report.result = result;
    }
    if (before != 0 && after != before)
        dropCommandsOf(before);
    afterCommand(before, after, command->flags());
    m_Executed.fetch_add(1, std::memory_order_release);
    delete command;
}

void SLAMMapperBackend::afterCommand(MapHandle before, MapHandle after, uint32_t flags)
{
    // A map that went is no replacement: its entries went with its
    // deactivation, its commands with the drop above.
    if (before != 0 && after != 0 && after != before)
    {
        KitVector<MapperTask*> tasks;
        {
            KitLockGuard<KitMutex> guard(m_TaskLock);
            m_Scheduler.mapReplaced(before, after);
            for (MapperTask* task : m_Tasks)
                tasks.pushBack(task);
        }
        // Tasks stay registered until the back end goes.
        for (MapperTask* task : tasks)
            task->onMapChanged();
        for (MapperWorker* worker : m_Workers)
            worker->reset();
    }
    // The depth-fusion worker hears of keyframes while frames are forwarded
    // to it; the BlurD worker, which takes no frames, always; neither while
    // the keyframe feed is off.
    if ((flags & MapCommand::kFlagKeyframesChanged) != 0 && keyframeFeedEnabled())
        for (MapperWorker* worker : m_Workers)
            if (worker == m_BlurD.get() || m_FrameForwarding.load(std::memory_order_relaxed))
                worker->onMapChanged();
}

bool SLAMMapperBackend::setCalibration(MapHandle handle, const CameraCalibration& calibration)
{
    CameraCalibration copy;
    copy.assign(calibration);
    // The mesh sources take the copy too (no update of theirs meanwhile).
    setCameraCalibration(copy);
    const bool queued = m_Interface->setMapCamera(copy, handle, nullptr);
    queueEmptyCommand(handle);
    return queued;
}

CameraCalibration SLAMMapperBackend::calibration()
{
    CameraCalibration copy;
    KitLockGuard<KitMutex> guard(m_SourceLock);
    copy.assign(*m_Calibration);
    return copy;
}

void SLAMMapperBackend::setLogger(InitializerLogger* logger)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    m_Logger.store(logger, std::memory_order_release);
    for (MapperTask* task : m_Tasks)
        task->setLogger(logger);
}

void SLAMMapperBackend::dropCommandsOf(MapHandle old)
{
    KitVector<MapCommand*> dropped;
    {
        KitLockGuard<KitMutex> enqueue(m_EnqueueLock);
        if (m_Settings.blockingQueue != 0)
        {
            KitLockGuard<KitMutex> guard(m_QueueLock);
            for (KitVector<MapCommand*>* list : {&m_Batch, &m_Queue})
            {
                const uint64_t from = list == &m_Batch ? m_BatchAt : 0;
                uint64_t keep = from;
                for (uint64_t i = from; i < list->size(); ++i)
                {
                    if ((*list)[i]->map == old)
                        dropped.pushBack((*list)[i]);
                    else
                        (*list)[keep++] = (*list)[i];
                }
                list->truncate(keep);
            }
        }
        else
        {
            // The ring is compacted in place; enqueuers wait on the lock.
            const int32_t write = m_RingWrite.load(std::memory_order_acquire);
            int32_t keep = m_RingRead.load(std::memory_order_relaxed);
            for (int32_t at = keep; at != write; at = (at + 1) % kRingSize)
            {
                if (m_Ring[at]->map == old)
                    dropped.pushBack(m_Ring[at]);
                else
                {
                    m_Ring[keep] = m_Ring[at];
                    keep = (keep + 1) % kRingSize;
                }
            }
            m_RingWrite.store(keep, std::memory_order_release);
        }
    }
    for (MapCommand* command : dropped)
    {
        if (command == m_Submitted)
            m_Submitted = nullptr;
        delete command;
    }
}

void SLAMMapperBackend::destroyWaiting()
{
    while (MapCommand* command = takeCommand())
        delete command;
}

void SLAMMapperBackend::waitForCommand(int32_t limitMs)
{
    m_Timeline->mark(true);
    m_Waiting.store(true, std::memory_order_relaxed);
    const KitTimestamp began = KitTimestamp::now();
    auto late = [&] { return limitMs >= 0 && (KitTimestamp::now().toSeconds() - began.toSeconds()) * 1000 >= limitMs; };
    if (m_Settings.blockingQueue != 0)
    {
        KitLockGuard<KitMutex> guard(m_QueueLock);
        // Each wait is bounded (500 ms), so a stop or a command whose wake
        // was missed is seen within it.
        while (m_Queue.empty() && m_BatchAt == m_Batch.size() && !isStopRequested())
        {
            if (limitMs < 0)
                m_QueueCondition.waitTimed(m_QueueLock, 500);
            else if (m_QueueCondition.waitTimed(m_QueueLock, uint32_t(std::min(limitMs, 500))) == 8 || late())
                break;
        }
    }
    else
    {
        // The ring is polled: spin briefly, then yield while commands
        // come, then sleep a little once it has stayed empty.
        for (int idle = 0; waitingCount() == 0 && !isStopRequested() && !late(); ++idle)
        {
            if (idle < m_RingSpins)
                CpuRelax();
            else if (idle < m_RingSpins + 2000)
                std::this_thread::yield();
            else
            {
                // Asleep, a waking enqueuer signals (it looks at the flag
                // after its push; the loop looks at the ring after setting
                // it): a producer that paused a moment does not find the
                // back end sleeping out its millisecond.
                KitLockGuard<KitMutex> guard(m_QueueLock);
                m_RingAsleep.store(true);
                if (waitingCount() == 0 && !isStopRequested())
                    m_QueueCondition.waitTimed(m_QueueLock, 1);
                m_RingAsleep.store(false);
            }
        }
    }
    m_Waiting.store(false, std::memory_order_relaxed);
    m_Timeline->mark(false);
}

void SLAMMapperBackend::run()
{
    m_ThreadId.store(std::this_thread::get_id());
    while (!isStopRequested())
    {
        // Tasks run while no command waits. When none could run, the
        // scheduler is idle until a command (only commands change maps), so
        // the loop waits for one.
        if (waitingCount() == 0 && !runTaskStep())
            waitForCommand();
        if (isStopRequested())
            break;
        drain();
    }
}

namespace
{
void MapCounts(void* context, MapHandle handle, int64_t& keyframes, int64_t& points)
{
    SLAMMap* map = static_cast<SLAMMapStore*>(context)->findMap(handle);
    keyframes = map != nullptr ? int64_t(map->keyframes.liveCount()) : 0;
    points = map != nullptr ? int64_t(map->points.slotCount()) : 0;
}
}

bool SLAMMapperBackend::runTaskStep(bool publish)
{
    // Without entries to run the loop's step costs no lock.
    if (shuttingDown() || !m_TasksActive.load(std::memory_order_acquire))
        return false;
    KitLockGuard<KitMutex> drainGuard(m_DrainLock);
    KitLockGuard<KitMutex> access(m_MapAccessLock);
    uint64_t index = 0;
    MapperTask* task = nullptr;
    MapHandle handle = 0;
    KitVector<MapHandle> active;
    {
        KitLockGuard<KitMutex> guard(m_TaskLock);
        bool wentIdle = false;
        const bool picked = m_Scheduler.pick(index, &MapCounts, m_Store.get(), &wentIdle);
        m_TasksActive.store(m_Scheduler.hasEntries() && !m_Scheduler.idle(), std::memory_order_release);
        if (picked)
        {
            task = m_Scheduler.entry(index).task;
            handle = m_Scheduler.entry(index).map;
        }
        else if (wentIdle)
            for (uint64_t i = 0; i < m_Scheduler.size(); ++i)
                active.pushBack(m_Scheduler.entry(i).map);
    }
    if (task == nullptr)
    {
        // Going idle, what the last runs changed goes out now: no later run
        // would publish it.
        for (MapHandle each : active)
            publishTaskChanges(each);
        return false;
    }
    // Commands (which run under the drain lock) cannot move the entries
    // while the task runs.
    task->clearAbort();
    {
        // Either the destructor sees the task, or the task sees the shutdown.
        KitLockGuard<KitMutex> guard(m_CurrentTaskLock);
        m_CurrentTask.store(task);
        if (m_ShuttingDown.load())
            task->start();
    }
    // A map that went without its entries (destroyed) runs nothing.
    const bool enabled =
        tasksEnabled() && task->enabled() && m_Store->findMap(handle) != nullptr && task->isRunnable() != 0;
    const int32_t result = enabled ? task->run(handle, nullptr) : 0;
    {
        KitLockGuard<KitMutex> guard(m_CurrentTaskLock);
        m_CurrentTask.store(nullptr, std::memory_order_release);
    }
    // After the clear: no request can hold them again until the next run
    // (a request under way finished before the clear could be made).
    task->releaseSolvers();
    if (MapperRecorder* hooks = recorder(); hooks != nullptr && enabled)
        hooks->taskRan(*task, handle, result);
    const bool aborted = task->abortRequested();
    const bool completed = enabled && !aborted;
    // An enqueuer asks the running task to stop after its push, so one whose
    // command this thread took before the run began can stop a run that has
    // nothing to make room for. No command waiting (only a drain takes them,
    // and none runs during the step) tells that apart: such a run is not
    // booked, so the task runs again in this batch's next round instead of
    // waiting for a command that may never come.
    const bool stoppedForNothing = enabled && aborted && !shuttingDown() && waitingCount() == 0;
    {
        KitLockGuard<KitMutex> guard(m_ReportLock);
        m_TaskReport = TaskRunReport{task->name(), handle, result, enabled, enabled && aborted, m_TaskReport.steps + 1};
    }
    int64_t keyframes = 0, points = 0;
    MapCounts(m_Store.get(), handle, keyframes, points);
    {
        // A map (de)activated outside a command during the run may have
        // moved the entries: then the run is not booked.
        KitLockGuard<KitMutex> guard(m_TaskLock);
        if (!stoppedForNothing && index < m_Scheduler.size() && m_Scheduler.entry(index).task == task &&
            m_Scheduler.entry(index).map == handle)
            m_Scheduler.ran(index, completed, keyframes, points);
    }
    // The maintenance changes go out with a new revision, not more often
    // than every 0.1 s unless asked.
    if (completed && (publish || KitTimestamp::now().toSeconds() - m_LastTaskPublish.toSeconds() > 0.1))
        publishTaskChanges(handle);
    return true;
}

bool SLAMMapperBackend::tasksIdle()
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    return !m_Scheduler.hasEntries() || m_Scheduler.idle();
}

bool SLAMMapperBackend::runUntilIdle(uint64_t maxSteps)
{
    if (m_Settings.synchronous == 0)
        return false;
    bool rest = false;
    uint64_t steps = 0;
    // Marked as wake's pass is: an enqueue meanwhile (a listener's, a
    // task's, another thread's) leaves its command to this loop; one queued
    // after the loop's last look, before it let go, is looked for after.
    do
    {
        bool expected = false;
        if (shuttingDown() || !m_Draining.compare_exchange_strong(expected, true))
            return false;
        rest = false;
        for (;;)
        {
            drain();
            if (waitingCount() != 0)
                continue;
            if (tasksIdle())
            {
                rest = true;
                break;
            }
            if (steps == maxSteps)
                break;
            ++steps;
            // No step ran and none queued a command: nothing more will run.
            if (!runTaskStep(true) && waitingCount() == 0)
            {
                rest = tasksIdle();
                break;
            }
        }
        m_Draining.store(false);
    } while (steps < maxSteps && waitingCount() != 0);
    return rest && waitingCount() == 0;
}

void SLAMMapperBackend::publishTaskChanges(MapHandle handle)
{
    SLAMMap* map = m_Store->findMap(handle);
    if (map == nullptr || map->info().structuralChanges == 0)
        return;
    SLAMMap::markModified(map, 0);
    m_Store->publishSnapshot(map->id());
    map->info().structuralChanges = 0;
    m_LastTaskPublish = KitTimestamp::now();
}

bool SLAMMapperBackend::addTask(MapperTask* task)
{
    if (task == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_TaskLock);
    task->setEnabled(tasksEnabled());
    task->setTimingEnabled(m_Settings.taskTiming != 0);
    if (InitializerLogger* sink = logger())
        task->setLogger(sink);
    m_Scheduler.addTask(task);
    return m_Tasks.pushBack(task);
}

uint64_t SLAMMapperBackend::taskCount()
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    return m_Tasks.size();
}

MapperTask* SLAMMapperBackend::task(uint64_t index)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    return index < m_Tasks.size() ? m_Tasks[index] : nullptr;
}

bool SLAMMapperBackend::scheduleTask(MapperTask* task, MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    const bool listed = m_Scheduler.schedule(task, handle);
    m_TasksActive.store(m_Scheduler.hasEntries(), std::memory_order_release);
    return listed;
}

bool SLAMMapperBackend::addHeldTask(MapperTask* task, KitRefCounted* holder)
{
    if (task == nullptr || holder == nullptr)
        return false;
    {
        KitLockGuard<KitMutex> guard(m_TaskLock);
        if (!m_HeldTasks.pushBack(SmartPtr<KitRefCounted>(holder)))
            return false;
    }
    return addTask(task);
}

void SLAMMapperBackend::activateTasks(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    m_Scheduler.activateMap(handle);
    m_TasksActive.store(m_Scheduler.hasEntries(), std::memory_order_release);
}

void SLAMMapperBackend::deactivateTasks(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    m_Scheduler.deactivateMap(handle);
    m_TasksActive.store(m_Scheduler.hasEntries(), std::memory_order_release);
}

uint64_t SLAMMapperBackend::taskEntryCount(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    return m_Scheduler.entryCount(handle);
}

void SLAMMapperBackend::setTasksEnabled(bool enabled)
{
    KitLockGuard<KitMutex> guard(m_TaskLock);
    m_TasksEnabled.store(enabled, std::memory_order_relaxed);
    for (MapperTask* task : m_Tasks)
        task->setEnabled(enabled);
}

SLAMMapperBackend::TaskRunReport SLAMMapperBackend::lastTaskRun()
{
    KitLockGuard<KitMutex> guard(m_ReportLock);
    return m_TaskReport;
}

SLAMMapperBackend::CommandReport SLAMMapperBackend::lastCommandReport()
{
    KitLockGuard<KitMutex> guard(m_ReportLock);
    return m_Report;
}

bool SLAMMapperBackend::deliverMap(MapHandle handle, MapperMapConsumer* consumer)
{
    if (consumer == nullptr || shuttingDown())
        return false;
    KitLockGuard<KitMutex> guard(m_MapAccessLock);
    consumer->onMap(m_Store->findMapById(static_cast<uint16_t>(handle & 0xFFFFu)));
    return true;
}

bool SLAMMapperBackend::forwardFrame(MapHandle map, SharedImage* depth, const float pose[12], int32_t quality)
{
    return forwardFrame(map, depth, nullptr, pose, quality);
}

bool SLAMMapperBackend::forwardFrame(MapHandle map, SharedImage* depth, SharedImage* grey, const float pose[12],
                                     int32_t quality)
{
    if (!m_FrameForwarding.load(std::memory_order_relaxed) || !keyframeFeedEnabled())
        return false;
    // Counted before the shutdown test: either the destruction sees this
    // forward and waits for it, or the forward sees the shutdown.
    m_Forwarding.fetch_add(1);
    if (m_ShuttingDown.load())
    {
        m_Forwarding.fetch_sub(1);
        return false;
    }
    KitVector<MapperFrameConsumer*> consumers;
    {
        KitLockGuard<KitMutex> guard(m_ConsumerLock);
        for (MapperFrameConsumer* consumer : m_FrameConsumers)
            consumers.pushBack(consumer);
    }
    for (MapperFrameConsumer* consumer : consumers)
        consumer->addTrackedFrame(map, depth, grey, pose, quality);
    m_Forwarding.fetch_sub(1);
    return true;
}

bool SLAMMapperBackend::queueEmptyCommand(MapHandle map)
{
    return enqueueCommand(new EmptyMapCommand(map), true);
}

bool SLAMMapperBackend::addFrameConsumer(MapperFrameConsumer* consumer)
{
    if (consumer == nullptr)
        return false;
    KitLockGuard<KitMutex> guard(m_ConsumerLock);
    for (MapperFrameConsumer* each : m_FrameConsumers)
        if (each == consumer)
            return true;
    return m_FrameConsumers.pushBack(consumer);
}

void SLAMMapperBackend::removeFrameConsumer(MapperFrameConsumer* consumer)
{
    KitLockGuard<KitMutex> guard(m_ConsumerLock);
    for (uint64_t i = m_FrameConsumers.size(); i-- > 0;)
        if (m_FrameConsumers[i] == consumer)
            m_FrameConsumers.erase(i);
}

MapperWorker* SLAMMapperBackend::findWorker(const char* name)
{
    if (name != nullptr)
        for (MapperWorker* worker : m_Workers)
            if (worker->name() == KitString(name))
                return worker;
    return nullptr;
}

bool SLAMMapperBackend::addMeshSource(MeshSource* source)
{
    return addMeshSource(source, 0);
}

bool SLAMMapperBackend::addMeshSource(MeshSource* source, MapHandle map)
{
    if (source == nullptr)
        return false;
    {
        KitLockGuard<KitMutex> guard(m_SourceLock);
        if (m_MeshSources.contains(source))
            return false;
        source->setCalibration(*m_Calibration);
        source->setEnabled(m_SourcesEnabled);
        if (!m_MeshSources.add(source))
            return false;
    }
    MeshCreator* task = MeshCreator::create(*this, source, m_Configuration);
    if (task == nullptr)
    {
        removeMeshSource(source);
        return false;
    }
    return map == 0 || task->scheduleFor(*this, map);
}

void SLAMMapperBackend::setMeshSourcesEnabled(bool enabled)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    m_SourcesEnabled = enabled;
    for (const SmartPtr<MeshSource>& source : m_MeshSources.items)
        source->setEnabled(enabled);
}

bool SLAMMapperBackend::meshSourcesEnabled()
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    return m_SourcesEnabled;
}

void SLAMMapperBackend::setCameraCalibration(const CameraCalibration& calibration)
{
    KitLockGuard<KitMutex> access(m_MapAccessLock);
    KitLockGuard<KitMutex> guard(m_SourceLock);
    m_Calibration->assignReusingStorage(calibration);
    for (const SmartPtr<MeshSource>& source : m_MeshSources.items)
        source->setCalibration(calibration);
}

uint64_t SLAMMapperBackend::meshCount()
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    uint64_t count = 0;
    for (const SmartPtr<MeshSource>& source : m_MeshSources.items)
        count += static_cast<uint64_t>(source->meshCount());
    return count;
}

SmartPtr<MeshBuffer> SLAMMapperBackend::meshAt(uint64_t index)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    for (const SmartPtr<MeshSource>& source : m_MeshSources.items)
    {
        const uint64_t count = static_cast<uint64_t>(source->meshCount());
        if (index < count)
            return source->mesh(static_cast<uint32_t>(index));
        index -= count;
    }
    return SmartPtr<MeshBuffer>();
}

int32_t SLAMMapperBackend::meshIdAt(uint64_t index)
{
    const SmartPtr<MeshBuffer> mesh = meshAt(index);
    return mesh ? mesh->id() : 0;
}

SmartPtr<MeshBuffer> SLAMMapperBackend::findMesh(int32_t id)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    for (const SmartPtr<MeshSource>& source : m_MeshSources.items)
        if (SmartPtr<MeshBuffer> mesh = source->meshById(id))
            return mesh;
    return SmartPtr<MeshBuffer>();
}

bool SLAMMapperBackend::removeMeshSource(MeshSource* source)
{
    SmartPtr<MeshSource> taken;
    {
        KitLockGuard<KitMutex> guard(m_SourceLock);
        taken = m_MeshSources.take(source);
    }
    // Released here, outside the leaf lock.
    return taken.get() != nullptr;
}

uint64_t SLAMMapperBackend::meshSourceCount()
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    return m_MeshSources.items.size();
}

SmartPtr<MeshSource> SLAMMapperBackend::meshSource(uint64_t index)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    return index < m_MeshSources.items.size() ? m_MeshSources.items[index] : SmartPtr<MeshSource>();
}

bool SLAMMapperBackend::addMapHandle(MapHandle handle)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    return m_MapHandles.insert(handle);
}

MapHandle SLAMMapperBackend::mapHandle(uint16_t id)
{
    KitLockGuard<KitMutex> guard(m_SourceLock);
    return m_MapHandles.find(id);
}

uint64_t MapHandleSet::lowerBound(uint16_t id) const
{
    return LowerBound(m_Handles, [id](MapHandle each) { return (each & 0xFFFFu) < id; });
}

bool MapHandleSet::insert(MapHandle handle)
{
    const uint16_t id = static_cast<uint16_t>(handle & 0xFFFFu);
    const uint64_t at = lowerBound(id);
    if (at < m_Handles.size() && (m_Handles[at] & 0xFFFFu) == id)
    {
        m_Handles[at] = handle;
        return true;
    }
    return m_Handles.insertAt(at, handle);
}

MapHandle MapHandleSet::find(uint16_t id) const
{
    const uint64_t at = lowerBound(id);
    return at < m_Handles.size() && (m_Handles[at] & 0xFFFFu) == id ? m_Handles[at] : 0;
}

bool MapHandleSet::erase(uint16_t id)
{
    const uint64_t at = lowerBound(id);
    if (at >= m_Handles.size() || (m_Handles[at] & 0xFFFFu) != id)
        return false;
    m_Handles.erase(at);
    return true;
}
}
