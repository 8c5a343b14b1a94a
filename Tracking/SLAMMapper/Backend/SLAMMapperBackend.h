#pragma once
// The worker behind the SLAM mapper: it owns the map store, takes map
// commands from any thread and runs them one by one, in arrival order, on
// its own thread (or the caller's, when synchronous), then publishes the
// maps they changed.
//
// Lock order (each only after those before it): m_DrainLock ->
// m_EnqueueLock -> m_QueueLock; m_DrainLock -> m_MapAccessLock;
// m_DrainLock is the back end's map lock for commands: the loop holds it
// for a whole drain, and runCommandNow on its caller's thread holds it from
// the map's look-up to the publication, queueing (m_EnqueueLock ->
// m_QueueLock) and applying under it, so commands never run on two threads
// at once;
// m_MapAccessLock -> the store's locks (a publish) -> a map's leaf locks;
// m_MapAccessLock -> m_SourceLock (a calibration handed to the sources);
// m_MapAccessLock -> a mesh's lock (a mesh source's update in a task run);
// m_DrainLock -> a mesh's lock (the tasks' onMapChanged after a command
// renewed a map's handle); m_MapAccessLock -> m_TaskLock; m_MapAccessLock -> m_QueueLock (a task step's
// look at the queue after its run); m_MapAccessLock -> a delivered map
// consumer's locks (the depth-fusion worker's cache and volume locks);
// m_DrainLock -> m_TaskLock and m_DrainLock -> a sub-worker's locks (a
// command's replaced map or changed keyframes told, outside m_MapAccessLock;
// a worker that then asks for a delivery takes m_MapAccessLock after
// m_DrainLock, as commands do). A task step holds m_DrainLock and
// m_MapAccessLock for its run, never m_TaskLock. The queue lock is never held while a command runs or is
// destroyed, the map access lock never while a listener hears of a
// destruction outside a drain. m_TaskLock and m_ReportLock are leaves.
// m_CurrentTaskLock is taken inside any of the others and before a task's
// own locks (its abort request's solver hold): the running task is set,
// cleared and asked to stop under it, so no request reaches a task between
// runs. The
// ring has one reader (the back end) and writers serialised by the enqueue
// lock: its indices are atomics. m_ConsumerLock and m_SourceLock are
// leaves (consumers are called outside the first; a released mesh source
// goes after the second is let go).
#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <thread>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/ActivityTimeline.h"
#include "Tracking/SLAMMapper/Backend/MapCommand.h"
#include "Tracking/SLAMMapper/Backend/MapperWorker.h"
#include "Tracking/SLAMMapper/Hooks/MapperTask.h"

namespace VRIX
{
struct CameraCalibration;
class BlurDWorker;
class DepthFusion;
class InitializerLogger;
class DepthSamplingTask;
class MapCommandInterface;
class MapCommandObserver;
class MapStreamClient;
class MapperRecorder;
class MeshBuffer;
class MeshSource;

// The maintenance tasks' entries per active map, kept sorted by their
// ranking priority. A round visits them from the highest down; the first
// round after a command batch (the repeat flag set) runs each task id at
// most once; no entry runs past its runs since the batch, nor below
// -0.0001. A run lowers its entry's priority by what it gained since its
// last run (half as much when it did not complete); at a round's end the
// ranking is the priority plus the gains of the keyframes and points added
// since each entry's last run. After kMaxRounds rounds without a command
// the scheduler is idle until the next batch.
class MapperTaskScheduler
{
public:
    static constexpr int32_t kMaxRounds = 5;

    struct Entry
    {
        MapperTask* task;
        float priority;  // the ranking's: base plus gain, capped at the maximum
        MapHandle map;
        float base;      // the task's current priority on this map
        int32_t runsThisRound;  // since the last command batch
        int64_t lastKeyframes;
        int64_t lastPoints;
    };
    // A map's keyframe-table live count and point-table count (0 and 0
    // for a map that is gone).
    using Counts = void (*)(void* context, MapHandle map, int64_t& keyframes, int64_t& points);

    void addTask(MapperTask* task) { m_Tasks.pushBack(task); }
    // One entry of the task for the handle, at priority 0; a fresh round
    // follows.
    bool schedule(MapperTask* task, MapHandle handle);
    // One entry per registered task for the handle, but for tasks that
    // have one already (a second activation adds none); a fresh round
    // follows.
    void activateMap(MapHandle handle);
    // A command gave the map of old a new handle (its id kept): old's
    // entries follow it (but for tasks that have one for now already), and
    // the next fresh round counts every map whole as new for every entry.
    void mapReplaced(MapHandle old, MapHandle now);
    // Every entry of the handle's id and generation; a fresh round follows.
    void deactivateMap(MapHandle handle);
    uint64_t entryCount(MapHandle handle) const;
    void clearTasks();
    // After a command batch: the next pick starts a fresh round (the
    // ranking recomputed, the repeat flag set, the runs counted from 0).
    void commandsRan() { m_FreshPending = true; }
    bool idle() const { return m_Idle && !m_FreshPending; }

    // The entry to run next (its index), marked as run this round; a
    // finished round starts the next. False when no entry may run; then
    // wentIdle tells whether this pick made the scheduler idle.
    bool pick(uint64_t& index, Counts counts, void* context, bool* wentIdle = nullptr);
    // After the entry's run, with its map's counts now.
    void ran(uint64_t index, bool completed, int64_t keyframes, int64_t points);
    const Entry& entry(uint64_t index) const { return m_Entries[index]; }
    uint64_t size() const { return m_Entries.size(); }
    bool hasEntries() const { return !m_Entries.empty(); }

private:
    static float Gain(const Entry& entry, int64_t keyframes, int64_t points);
    // Every ranking priority from the counts, then the entries sorted.
    void rank(Counts counts, void* context);

    KitVector<MapperTask*> m_Tasks;
    KitVector<Entry> m_Entries;
    KitVector<int32_t> m_RanThisRound;  // task ids of the fresh round
    uint64_t m_Cursor = 0;              // the round visits the entries below it
    int32_t m_Rounds = 0;               // finished since the last batch
    bool m_Repeat = false;              // the fresh round: each task id once
    bool m_FreshPending = true;
    bool m_IdentityChanged = false;     // since the last fresh round
    bool m_Idle = false;
};

// Map handles kept in ascending order of their map id, one per id: adding
// a handle whose id is held replaces the held one. Not locked.
class MapHandleSet
{
public:
    // False only when the set cannot grow.
    bool insert(MapHandle handle);
    // The held handle of the id, or 0.
    MapHandle find(uint16_t id) const;
    bool erase(uint16_t id);
    uint64_t size() const { return m_Handles.size(); }
    MapHandle operator[](uint64_t index) const { return m_Handles[index]; }

private:
    uint64_t lowerBound(uint16_t id) const;
    KitVector<MapHandle> m_Handles;
};

class SLAMMapperBackend : public KitThread, public KitRefCounted
{
public:
    static constexpr int32_t kRingSize = 32;

    // The settings are the configuration's back-end block (its defaults
    // without one); the store is made from the observer, the stream client
    // and the configuration. Unless synchronous, the thread starts.
    SLAMMapperBackend(MapCommandObserver* observer, MapStreamClient* streamClient,
                      const SLAMConfiguration* configuration, KitRefCounted* owner = nullptr);
    // Stops and joins the thread; commands still waiting are destroyed
    // without running (their listeners hear of it). Never on the back
    // end's own thread, which it would join.
    ~SLAMMapperBackend() override;

    // Once its owner has built the back end: the store's initialisation,
    // then the maintenance tasks registered in their order (registerTasks).
    bool initialise();
    // The maintenance tasks, in the scheduler's order: the ICP bundle
    // adjuster, the SLAM tracking's patch-normal finder, the outlier
    // remover, the keyframe linker and remover, the map densifier, the BlurD
    // feature extractor and map creator, the ICP feature creator, the line
    // mapper. Each registration
    // decides from the configuration whether its task is made. False when a
    // made task could not be added.
    bool registerTasks();
    // Takes the command: false (and the command destroyed) when it is
    // refused or the ring is full. With wake, the back end is woken, or runs
    // in this thread when synchronous.
    bool enqueueCommand(MapCommand* command, bool wake);
    void wake();
    // Asks the running task, if any, to stop at its next abort test (a
    // command waits for it); any thread.
    void interruptCurrent();
    // The synchronous submission (keyframe insertion's): queues the
    // command without the handle check (a full ring drops it) and applies
    // every waiting command, it among them, on the calling thread; then
    // publishes the command's map (the one its handle names when it has
    // run: a map it made), queues the back end's own command for that map's
    // id (so it is published once more) and answers whether that first
    // publication happened: false for a map that is not there, or when no
    // command was applied. False, nothing applied (the command destroyed),
    // while shutting down. A running task is asked to stop first. Never
    // from a command's listener.
    bool runCommandNow(MapCommand* command);

    SLAMMapStore& mapStore() { return *m_Store; }
    // The operations that build and queue commands.
    MapCommandInterface& commandInterface() { return *m_Interface; }
    MapCommandObserver* observer() const { return m_Observer.get(); }
    const BackendSettings& settings() const { return m_Settings; }
    // The configuration the back end was built with (its defaults without
    // one); the tasks keep references into it.
    const SLAMConfiguration& configuration() const { return *m_Configuration; }
    KitRefCounted* owner() const { return m_Owner; }

    bool addTask(MapperTask* task);
    // The registered tasks, in their order.
    uint64_t taskCount();
    MapperTask* task(uint64_t index);
    // addTask, the back end holding holder (the task's own count) until it
    // goes, after its thread has stopped.
    bool addHeldTask(MapperTask* task, KitRefCounted* holder);
    // The task listed for the map at once (priority 0), under the task lock.
    bool scheduleTask(MapperTask* task, MapHandle handle);
    // The scheduler's entries of the map's tasks, under the task lock.
    void activateTasks(MapHandle handle);
    void deactivateTasks(MapHandle handle);
    uint64_t taskEntryCount(MapHandle handle);
    void setTasksEnabled(bool enabled);
    bool tasksEnabled() const { return m_TasksEnabled.load(std::memory_order_relaxed); }
    bool waitingForCommands() const { return m_Waiting.load(std::memory_order_relaxed); }
    // One scheduler step (the loop's, between commands): at most one task
    // run on one active map under the map access lock, then its map's
    // maintenance changes published (at most every 0.1 s unless publish is
    // set; every active map's when the scheduler goes idle). False when no
    // task could run.
    bool runTaskStep(bool publish = false);
    // The scheduler has nothing to run until the next command batch.
    bool tasksIdle();
    // A synchronous back end's stepped run, for runs that must repeat (a
    // test, a replay, a recorded data set): the caller's thread applies the
    // waiting commands, then runs task steps (each publishing at once), the
    // commands a step queued before the next step, as the thread's loop
    // does, until no command waits and the scheduler is idle or maxSteps
    // steps ran. Without it a synchronous back end runs one step per wake,
    // so its tasks stay pending after the last command. True when it came
    // to rest; false (nothing run) on a threaded back end, while shutting
    // down or while a drain runs elsewhere.
    bool runUntilIdle(uint64_t maxSteps = 100000);
    bool shuttingDown() const { return m_ShuttingDown.load(std::memory_order_relaxed); }
    // Keeps a copy of the camera, queues the command that gives it to the
    // handle's map, then the back end's own command for that map (woken).
    // False when the camera's command was refused.
    bool setCalibration(MapHandle handle, const CameraCalibration& calibration);
    // The copy setCalibration kept (an empty calibration before).
    CameraCalibration calibration();
    // The message sink (not owned; null: none) of every registered task,
    // of the tasks added later and of the keyframe creators built on this
    // back end that have no sink of their own.
    void setLogger(InitializerLogger* logger);
    InitializerLogger* logger() const { return m_Logger.load(std::memory_order_acquire); }

    // Runs f(map) under the map access lock; false while shutting down or
    // when no map has the handle.
    template<class F>
    bool visitMap(MapHandle handle, F f)
    {
        if (shuttingDown())
            return false;
        KitLockGuard<KitMutex> guard(m_MapAccessLock);
        SLAMMap* map = m_Store->findMap(handle);
        if (map == nullptr)
            return false;
        f(*map);
        return true;
    }

    struct CommandReport
    {
        const char* name = "";  // the command's name (a static text)
        double queued = 0;
        double started = 0;
        double duration = 0;
        int32_t result = 0;
    };
    CommandReport lastCommandReport();
    // The last task step that ran a task: its task, map, what its run
    // answered (0 when it did not run) and whether it ran and was asked to
    // stop during the run.
    struct TaskRunReport
    {
        const char* name = "";  // the task's name (lives with the task)
        MapHandle map = 0;
        int32_t result = 0;
        bool ran = false;
        bool aborted = false;
        uint64_t steps = 0;  // task steps that ran a task, counted
    };
    TaskRunReport lastTaskRun();
    // The task running now, or null (any thread may ask; the answer may be
    // stale, the task stays registered).
    MapperTask* runningTask() const { return m_CurrentTask.load(std::memory_order_acquire); }
    uint64_t executedCount() const { return m_Executed.load(std::memory_order_acquire); }
    // Commands waiting.
    uint64_t waitingCount();
    // Marked by the loop when it waits and resumes; enabled by its owner
    // before the first command (the back end's thread alone marks it).
    ActivityTimeline& timeline() { return *m_Timeline; }

    void run() override;

    // The consumer's operation with the map of the handle's id (null when
    // none has it) under the map access lock; false while shutting down.
    // Never from a command (the lock is held there).
    bool deliverMap(MapHandle handle, MapperMapConsumer* consumer);
    // Every frame consumer's addTrackedFrame with the values (the grey
    // image null in the first form), while frame forwarding is on and the
    // back end is not shutting down. The back end's destruction waits for
    // the forwards under way, so no consumer is called once it goes.
    bool forwardFrame(MapHandle map, SharedImage* depth, const float pose[12], int32_t quality);
    bool forwardFrame(MapHandle map, SharedImage* depth, SharedImage* grey, const float pose[12], int32_t quality);
    // A command that changes nothing, so the map is processed and published.
    bool queueEmptyCommand(MapHandle map);
    // Adds the consumer unless it is listed already; false when the list
    // cannot grow.
    bool addFrameConsumer(MapperFrameConsumer* consumer);
    void removeFrameConsumer(MapperFrameConsumer* consumer);
    void setFrameForwarding(bool on) { m_FrameForwarding.store(on, std::memory_order_relaxed); }
    // The keyframe feed (on from the start): off, no frame is forwarded and
    // no sub-worker hears of a command's keyframe changes, whoever consumes
    // them. Any thread.
    void setKeyframeFeedEnabled(bool on) { m_KeyframeFeed.store(on, std::memory_order_relaxed); }
    bool keyframeFeedEnabled() const { return m_KeyframeFeed.load(std::memory_order_relaxed); }
    // The "DepthFusion" worker the back-end settings asked for, or null.
    DepthFusion* depthFusion() const { return m_DepthFusion.get(); }
    MapperWorker* findWorker(const char* name);

    // The mesh sources (retained, in the order added; a source already held
    // is not added again). Adding gives the source the back end's camera
    // calibration and switch, lists it and registers its MeshCreator task;
    // with a map handle the task is also listed for that map at once.
    // Removal takes the source off the list only (its task keeps it) and
    // keeps the others' order.
    bool addMeshSource(MeshSource* source);
    bool addMeshSource(MeshSource* source, MapHandle map);
    bool removeMeshSource(MeshSource* source);
    uint64_t meshSourceCount();
    SmartPtr<MeshSource> meshSource(uint64_t index);
    // Every source switched on or off, and the sources added later with it.
    void setMeshSourcesEnabled(bool enabled);
    bool meshSourcesEnabled();
    // The calibration the sources' keyframe images were taken with, handed
    // to every source (under the map access lock: no update runs meanwhile).
    void setCameraCalibration(const CameraCalibration& calibration);
    // The meshes of all sources, in source order, then list order.
    uint64_t meshCount();
    int32_t meshIdAt(uint64_t index);
    SmartPtr<MeshBuffer> meshAt(uint64_t index);
    // The first mesh with the id (sources in order), or null.
    SmartPtr<MeshBuffer> findMesh(int32_t id);
    // The maps the back end was told of, by id (a newer handle of an id
    // replaces the older); under the source lock.
    bool addMapHandle(MapHandle handle);
    MapHandle mapHandle(uint16_t id);

    // The recorder the hooks are called with (not retained; null: none).
    // Set before the first command.
    void setRecorder(MapperRecorder* recorder) { m_Recorder.store(recorder, std::memory_order_release); }
    MapperRecorder* recorder() const { return m_Recorder.load(std::memory_order_acquire); }

private:
    // The store's answer for an incomplete handle: the current handle of
    // the map of its id; 0 when there is none (id 0 names none).
    MapHandle resolve(MapHandle handle);
    bool admit(MapCommand& command);
    MapCommand* takeCommand();
    bool pushCommand(MapCommand* command);
    // Every waiting command, executed in order, then the maps they changed
    // published.
    void drain();
    // The drain's steps for a caller holding m_DrainLock: the commands
    // (true when any ran; the maps they marked modified into modified), then
    // the publication.
    bool applyWaiting(KitVector<MapHandle>& modified);
    void publishModified(const KitVector<MapHandle>& modified);
    void execute(MapCommand* command, KitVector<MapHandle>& modified);
    // Marks the map modified and publishes it when tasks changed it (under
    // the map access lock).
    void publishTaskChanges(MapHandle handle);
    // Waiting commands of the old handle, destroyed without running.
    void dropCommandsOf(MapHandle old);
    // After a command, outside the map access lock: the tasks and workers
    // told that the map of before was replaced by after, and the workers
    // that keyframes changed.
    void afterCommand(MapHandle before, MapHandle after, uint32_t flags);
    void destroyWaiting();
    // Until a command waits (or, with a limit, that many milliseconds).
    void waitForCommand(int32_t limitMs = -1);

    BackendSettings m_Settings;
    std::unique_ptr<SLAMConfiguration> m_OwnConfiguration;  // when built without one
    const SLAMConfiguration* m_Configuration;
    KitRefCounted* m_Owner;
    SmartPtr<MapCommandObserver> m_Observer;
    SmartPtr<SLAMMapStore> m_Store;
    MapperTaskScheduler m_Scheduler;
    KitMutex m_TaskLock;  // guards m_Tasks and m_Scheduler; a leaf, also inside m_MapAccessLock
    // The task running now, for an enqueuer's abort request (tasks stay
    // registered until the back end goes): set and cleared under
    // m_CurrentTaskLock, which interruptCurrent holds while it asks.
    std::atomic<MapperTask*> m_CurrentTask{nullptr};
    KitMutex m_CurrentTaskLock;
    std::atomic<InitializerLogger*> m_Logger{nullptr};  // written under m_TaskLock
    // The scheduler has entries and is not idle; written under m_TaskLock.
    std::atomic<bool> m_TasksActive{false};
    KitTimestamp m_LastTaskPublish;  // the stepping thread's
    KitVector<MapperTask*> m_Tasks;
    KitMutex m_DrainLock;      // held for a whole drain: one runs at a time, in queue order
    KitMutex m_MapAccessLock;  // held while a command or a visit works on a map
    KitMutex m_EnqueueLock;    // serialises enqueuers
    KitMutex m_QueueLock;      // guards m_Queue and m_Batch; inside m_EnqueueLock
    KitCondition m_QueueCondition;
    KitVector<MapCommand*> m_Queue;
    // The commands taken from the queue and not yet run (the draining
    // thread's; under m_QueueLock for the drops and counts of others).
    KitVector<MapCommand*> m_Batch;
    uint64_t m_BatchAt = 0;
    MapCommand* m_Ring[kRingSize] = {};
    std::atomic<int32_t> m_RingWrite{0};
    std::atomic<int32_t> m_RingRead{0};
    std::unique_ptr<MapCommandInterface> m_Interface;
    SmartPtr<ActivityTimeline> m_Timeline;
    KitMutex m_ReportLock;  // guards m_Report and m_TaskReport; a leaf
    CommandReport m_Report;
    TaskRunReport m_TaskReport;
    std::atomic<uint64_t> m_Executed{0};
    std::atomic<bool> m_TasksEnabled{true};
    std::atomic<bool> m_Waiting{false};
    // The ring's poller sleeps on the queue condition (under m_QueueLock).
    std::atomic<bool> m_RingAsleep{false};
    // The ring's waiter spins this many polls before it yields: none when
    // the process has one processor to run on (a spin there only keeps the
    // producer from running).
    int32_t m_RingSpins = 1000;
    std::atomic<bool> m_ShuttingDown{false};
    // In synchronous mode: a drain running on some caller's thread (a
    // listener's enqueue then leaves its command to that drain).
    std::atomic<bool> m_Draining{false};
    std::atomic<std::thread::id> m_ThreadId{};
    KitMutex m_ConsumerLock;  // guards m_FrameConsumers; a leaf
    KitVector<MapperFrameConsumer*> m_FrameConsumers;
    // The sub-workers (the depth-fusion and BlurD workers), in creation order: made by
    // the constructor, emptied by the destructor under m_DrainLock (the
    // commands' thread reads it under that lock).
    KitVector<MapperWorker*> m_Workers;
    KitMutex m_SourceLock;  // guards m_MeshSources, m_SourcesEnabled, m_MapHandles and m_Calibration; a leaf
    std::unique_ptr<CameraCalibration> m_Calibration;
    RetainedList<MeshSource> m_MeshSources;
    bool m_SourcesEnabled = true;
    MapHandleSet m_MapHandles;
    std::atomic<MapperRecorder*> m_Recorder{nullptr};
    // runCommandNow's command while it waits or runs, and its map's handle
    // (as it left the command); under m_DrainLock (the drops clear the
    // first under it too).
    MapCommand* m_Submitted = nullptr;
    MapHandle m_SubmittedMap = 0;
    std::atomic<bool> m_FrameForwarding{false};
    std::atomic<bool> m_KeyframeFeed{true};
    // Forwards under way: the destruction waits for none once it has set
    // m_ShuttingDown (both sequentially consistent).
    std::atomic<int32_t> m_Forwarding{0};
    std::unique_ptr<DepthFusion> m_DepthFusion;
    // The "BlurD" worker, made and started when the BlurD switch is on.
    std::unique_ptr<BlurDWorker> m_BlurD;
    // The maintenance step sampling marked keyframes, when asked for.
    std::unique_ptr<DepthSamplingTask> m_DepthSampling;
    // Tasks made by their factories, held for the back end's life (under
    // m_TaskLock).
    KitVector<SmartPtr<KitRefCounted>> m_HeldTasks;
};
}
