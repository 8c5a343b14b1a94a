#pragma once
// The SLAM mapper's two graph nodes: the mapper, whose core owns the
// mapping back end (map store, command queue, maintenance tasks), and the
// mapper-triggered source, which watches the back end's snapshots of one
// map and publishes the changes its rules care about into the graph. Other
// nodes and the trackers reach them only through their interfaces.
//
// Both nodes look their group's configuration holder up when they join a
// graph and keep it for their lifetime; the mapper builds its core from it
// there, the source its watcher.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/KitType.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class BackendKpiLog;
class InitializerLogger;
class KeyframeInserter;
class MapCommandObserver;
class MapResetListener;
class MeshBuffer;
class MapStreamClient;
class MapperTriggeredSource;
class MeshSource;
class NodeFactory;
class SLAMMapperBackend;

// What the mapper offers the trackers that drive it. Flags set here are
// single atomic values the mapper's threads read.
class ISLAMMapper : public Interface
{
    VRIX_TYPE(ISLAMMapper, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    // The back end's task-enable flag, handed to every maintenance task;
    // 1 (0 for a mapper that has no back end, outside a graph).
    virtual int32_t setTasksEnabled(int32_t enabled) = 0;
    virtual int32_t tasksEnabled() = 0;
    // Kept in the table with fixed answers: 1, then four times 0.
    virtual int32_t isAvailable() = 0;
    virtual int32_t reservedFirst() = 0;
    virtual int32_t reservedSecond() = 0;
    virtual int32_t reservedThird() = 0;
    virtual int32_t reservedFourth() = 0;
    // Queues a load of the file into a new map, in the format of the kind
    // (0 text, 1 and 2 the packages' formats); 1 when queued, 0 for another
    // kind or a load the back end refused.
    virtual int32_t loadMap(int32_t kind, const StoragePath& path, const char* name) = 0;
    // While off (initially), the mapper's step ignores its input.
    virtual void setMappingEnabled(bool enabled) = 0;
    // One colour-image removal queued per map of the store, in list order.
    virtual void removeAllKeyframeColorImages() = 0;
    virtual bool isWaitingForCommands() = 0;
    virtual bool isBackendRunning() = 0;
    // The mapper link: a map-point mesher with the group's settings, added
    // to the back end with its task listed for the map at once, its
    // reference into holder; false, nothing made, when the holder already
    // holds a source or there is no back end.
    virtual bool createMapPointMesher(MapHandle map, SmartPtr<MeshSource>& holder) = 0;
    // The source off the back end's list (its task keeps it); false when it
    // is not listed.
    virtual bool removeMeshSource(MeshSource* source) = 0;
    // The back end's mesh-source switch: set (true once there is a core)
    // and read.
    virtual bool setMeshSourcesActive(bool active) = 0;
    virtual bool meshSourcesActive() = 0;

protected:
    using Interface::Interface;
};

// What the triggered source offers its trackers: its polling thread started
// (1 when already started, else the thread start's result) and stopped
// (joined; always 1).
// What the triggered source's polling thread asks whether the node should
// step now (held by the node while set).
class TriggerObject : public KitRefCounted
{
public:
    virtual bool isReady() = 0;
};

class ISLAMMapperTriggeredSource : public Interface
{
    VRIX_TYPE(ISLAMMapperTriggeredSource, Interface)

public:
    static const char* interfaceName() { return typeId(); }
    virtual int32_t start() = 0;
    virtual int32_t stop() = 0;
    // The trigger object (retained; the same one again changes nothing),
    // read back, and released.
    virtual void setTriggerObject(TriggerObject* object) = 0;
    virtual SmartPtr<TriggerObject> triggerObject() = 0;
    virtual void clearTriggerObject() = 0;

protected:
    using Interface::Interface;
};

// A reconstruction the core made: a holder names it by its second word
// (a first word set refuses the call).
struct ReconstructionRecord
{
    SmartPtr<KitRefCounted> owner;
    SmartPtr<MeshSource> source;
};

// The mapper's working core, built from its group's configuration: the
// command observer, the map stream client (when the configuration names a
// viewer), then the back end, initialised, and the keyframe inserter that
// queues new keyframes on it.
class SLAMMapperCore
{
public:
    explicit SLAMMapperCore(SlamContext& holder);
    ~SLAMMapperCore();
    SLAMMapperCore(const SLAMMapperCore&) = delete;
    SLAMMapperCore& operator=(const SLAMMapperCore&) = delete;

    SLAMMapperBackend* backend() const { return m_Backend.get(); }
    KeyframeInserter* keyframeInserter() const { return m_Inserter.get(); }
    void setTasksEnabled(bool enabled);
    bool tasksEnabled() const;
    // A load into a new map through the command interface; false for an
    // unknown kind or a refused command.
    bool loadMap(int32_t kind, const StoragePath& path, const char* name);
    void removeAllKeyframeColorImages();
    bool createMapPointMesher(MapHandle map, SmartPtr<MeshSource>& holder);
    bool waitingForCommands() const;
    bool backendRunning() const;

    // A reset of the map queued once: while one waits, another call queues
    // nothing. True unless the back end refused the command.
    bool queueMapReset(MapHandle map);
    bool resetQueued() const;
    // The back end's meshes, sources in order (its mesh-source lock).
    uint64_t meshCount() const;
    int32_t meshIdAt(uint64_t index) const;
    SmartPtr<MeshBuffer> meshAt(uint64_t index) const;
    SmartPtr<MeshBuffer> findMesh(int32_t id) const;
    void setMeshSourcesActive(bool active);
    bool meshSourcesActive() const;
    // The back end's keyframe feed (tracked frames to its consumers, keyframe
    // changes to its sub-workers); off without a back end.
    void setKeyframeFeedEnabled(bool enabled);
    bool keyframeFeedEnabled() const;
    // The operation kept between the reset request and the back end's
    // state: it answers 0 and reads nothing.
    int32_t reservedOperation() const { return 0; }
    // A depth-fusion mesh set (its two meshes) added to the back end, its
    // reference in the record's source; false, nothing made, when the
    // record's owner is set or the back end refused it.
    bool createReconstruction(ReconstructionRecord& record);
    bool removeReconstruction(ReconstructionRecord& record);
    // The last logger given (not owned), handed to the back end.
    void setLogger(InitializerLogger* logger);
    InitializerLogger* logger() const { return m_Logger; }
    // The store's generation of the map id and whether its record agrees;
    // false for an id the store does not hold.
    bool mapGeneration(uint16_t id, uint16_t& generation, bool& consistent) const;

    // The back end's KPI log (nothing writes to it yet), closed with the
    // core.
    BackendKpiLog* kpiLog() const { return m_KpiLog.get(); }

private:
    SmartPtr<MapResetListener> m_ResetListener;
    SmartPtr<SlamContext> m_Holder;
    SmartPtr<MapCommandObserver> m_Observer;
    SmartPtr<MapStreamClient> m_StreamClient;
    SmartPtr<SLAMMapperBackend> m_Backend;
    SmartPtr<KeyframeInserter> m_Inserter;
    SmartPtr<BackendKpiLog> m_KpiLog;
    InitializerLogger* m_Logger = nullptr;
};

class SLAMMapper : public BaseNode
{
    VRIX_TYPE(SLAMMapper, BaseNode)

public:
    SLAMMapper();
    ~SLAMMapper() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node finds its group's holder and builds
    // its core; later attaches keep both.
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    // Mapping off, the step ignores its input. On, it publishes the
    // meshes and, while a map reset waits, a "ResetMapQueued" boolean.
    void process() override;
    // The back end's meshes as "AttributeMesh"es when the first mesh's
    // revision changed since the last time all went out: a mesh with
    // vertices whole (index, revision and kind code 1 to 4, else 0), one
    // without one per part (numbered by its id + 1, with its box); the
    // number published. The revision is kept only once every mesh and part
    // found an attribute, so a short pool means another try next step.
    uint64_t publishMeshes();

    // Null until the node joined a graph.
    SLAMMapperCore* core() const { return m_Core.load(std::memory_order_acquire); }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    void setMappingEnabled(bool enabled) { m_Mapping.store(enabled, std::memory_order_relaxed); }
    bool mappingEnabled() const { return m_Mapping.load(std::memory_order_relaxed); }
    uint64_t passCount() const { return m_Passes.load(std::memory_order_acquire); }
    // The first mesh's revision when all meshes last went out (-1 before).
    int64_t lastMeshRevision() const { return m_LastMeshRevision; }

private:
    class Face;
    Face* m_Face;
    SLAMGroupHolder m_Holder;
    std::atomic<SLAMMapperCore*> m_Core{nullptr};
    std::atomic<bool> m_Mapping{false};
    std::atomic<uint64_t> m_Passes{0};
    int64_t m_LastMeshRevision = -1;  // the worker's
};

// The source the mapper triggers for the nodes behind it. Its step attaches
// the watcher to a mapper of the graph (while unattached), polls and
// publishes; while started, its polling thread runs the step every 20 ms (a
// stop cuts the wait and an idle poll's back-off short), besides the steps
// its graph gives it.
class SLAMMapperTriggeredSource : public BaseNode
{
    VRIX_TYPE(SLAMMapperTriggeredSource, BaseNode)

public:
    SLAMMapperTriggeredSource();
    // Stops and joins the polling thread first: it runs this node's step.
    ~SLAMMapperTriggeredSource() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node finds its group's holder and makes
    // the watcher on the holder's switch.
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    void process() override;
    // The step: 0 while no mapper is attached or the poll did not run, else
    // the publication's result (1 when an attribute was published).
    int32_t step();

    int32_t start();
    int32_t stop();
    bool isStarted() const { return m_Started.load(std::memory_order_acquire); }
    // Any thread. With a trigger object the polling thread steps the node
    // only when the object is ready; without one it steps at every poll.
    void setTriggerObject(TriggerObject* object);
    SmartPtr<TriggerObject> triggerObject();
    void clearTriggerObject() { setTriggerObject(nullptr); }
    // The polling thread's turn: the step unless a trigger object is set
    // and not ready. True when it stepped.
    bool pollTrigger();
    uint64_t stepCount() const { return m_Steps.load(std::memory_order_acquire); }
    // Null until the node joined a graph; its state is the stepping
    // thread's.
    MapperTriggeredSource* watcher() const { return m_Watcher.load(std::memory_order_acquire); }
    SlamContext* configurationHolder() const { return m_Holder.get(); }
    // The mapper node the watcher attached to (null before).
    INode* mapper();

private:
    class Face;
    class PollingThread;
    // Chooses the mapper: the only one of the graph, else the only one of
    // this node's group, else the first of the group that is not paused and
    // has a back end.
    bool attach(MapperTriggeredSource& watcher);
    bool take(MapperTriggeredSource& watcher, INode* candidate);

    Face* m_Face;
    PollingThread* m_Thread;
    SLAMGroupHolder m_Holder;
    std::atomic<MapperTriggeredSource*> m_Watcher{nullptr};
    // Lock order: m_StartLock, then the polling thread's wake lock and the
    // watcher's wait lock (leaves). m_StepLock is held for a whole step
    // (graph steps and the polling thread's serialise on it) and, inside
    // it, the graph's sources lock and the map store's locks are taken; the
    // polling thread never takes m_StartLock, so stop joins under it.
    KitMutex m_StartLock;
    KitMutex m_StepLock;
    // A leaf guarding m_Trigger; the object is asked and released outside it.
    KitMutex m_TriggerLock;
    SmartPtr<TriggerObject> m_Trigger;
    SmartPtr<INode> m_Mapper;  // under m_StepLock
    std::atomic<bool> m_Started{false};
    std::atomic<uint64_t> m_Steps{0};
};

// 0 "SLAMMapper", 1 "SLAMMapperTriggeredSource"; null for any other kind.
// The factory is the caller's.
int32_t SLAMMapperNodeKindCount();
NodeFactory* MakeSLAMMapperNodeFactory(int32_t kind);
}
