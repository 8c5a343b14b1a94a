#pragma once
// The terrain builder node and its core: the surfaces smart terrain
// reconstructs, moved by the plane detector's planes (mode 1, environment)
// or seeded by a reconstruction's area (mode 0), rebuilt when the mapper's
// notices say the map changed, and published as surface (kind 1),
// navigation (kind 4) and prop (kind 2) meshes.
//
// Threads: the node processes on its own worker. The core has no lock: its
// ITerrain bodies run only while the node is paused or the caller holds its
// processing lock (a debug check asserts it); the map handle, written from
// the tracker's thread, is an atomic. Each mesh buffer is read under its own
// lock, which terrain construction writes it under.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"
#include "Tracking/SmartTerrain/Hooks/PoseSmoother.h"
#include "Tracking/SmartTerrain/Hooks/TerrainInterfaces.h"

namespace VRIX
{
class AttributePlane;
class NodeGraph;
class SLAMMapperBackend;
class SLAMMapperCore;
class SlamContext;
class TerrainConstruction;
struct TerrainParameters;

// One reconstructed surface: its construction, its poses (the latest
// unsmoothed one, the smoothed one its meshes go out with, the last six
// offered), the map elements of the plane merged last, its initial area.
class TerrainSurface : public KitRefCounted
{
public:
    explicit TerrainSurface(const TerrainParameters* parameters);
    ~TerrainSurface() override;

    int32_t id = -1;
    uint32_t updateCount = UINT32_MAX;  // 0 once made
    uint32_t builtCount = UINT32_MAX;   // updateCount at the last rebuild scheduled
    int64_t lastPlaneTime = 0;
    int64_t createdTime = 0;
    bool rebuildPending = false;
    float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float smoothedPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bool fromArea = false;
    float occluderMin[3] = {0, 0, 0};
    float occluderMax[3] = {0, 0, 0};
    float areaPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float unitScale = 1.0f;
    // Sorted, no duplicates.
    KitVector<uint32_t> supportPointIds;
    KitVector<uint32_t> supportLineIds;
    std::unique_ptr<TerrainConstruction> construction;
    PoseSmoother smoother;
    KitVector<Matrix34> poseHistory;  // oldest first, at most 6
};

struct SurfaceEntry
{
    uint32_t id = 0;
    SmartPtr<TerrainSurface> surface;
};

// Surfaces sorted by id, ids unique; the list grows 16 entries at a time.
struct SurfaceList
{
    // At the first entry whose id is not smaller: the same id gets the new
    // surface, else it goes in before it. False when the list cannot grow.
    bool insertById(TerrainSurface* surface);

    KitVector<SurfaceEntry> entries;
};

class TerrainBuilderCore
{
public:
    static constexpr uint32_t kPoseHistoryLength = 6;
    static constexpr float kJitterLimit = 0.07f;

    // The group's terrain block (not owned; it outlives the core).
    explicit TerrainBuilderCore(const TerrainParameters* parameters);
    virtual ~TerrainBuilderCore();
    TerrainBuilderCore(const TerrainBuilderCore&) = delete;
    TerrainBuilderCore& operator=(const TerrainBuilderCore&) = delete;

    void setMapHandle(MapHandle handle) { m_MapHandle.store(handle, std::memory_order_relaxed); }
    MapHandle mapHandle() const { return m_MapHandle.load(std::memory_order_relaxed); }
    bool attachMapperNode(SLAMMapperCore* mapper);
    // The back end (retained) and, once per back end, the reader bit
    // "SmartTerrainBuilder" (the old store's given back); false without one.
    bool attachBackend(SLAMMapperBackend* backend);
    // The new map notices accepted, then (mode 1) the planes merged and the
    // rebuilds scheduled: whether build should run.
    bool update(NodeGraph& graph);
    void scheduleRebuilds();
    // The marked surfaces' passes over one pinned snapshot (or without one).
    bool build();
    // The marked surfaces' meshes into the graph, their marks cleared; the
    // number of attributes published.
    uint64_t publish(NodeGraph& graph);

    // The ITerrain bodies.
    int32_t setArea(const SurfaceArea& area);
    virtual void setMode(int32_t mode);
    void clear();
    void requestReset();

    // The plane steps.
    TerrainSurface* findSurfaceForPlane(const AttributePlane& plane) const;
    bool mergePlane(TerrainSurface& surface, const AttributePlane& plane, bool creation);
    TerrainSurface* createSurfaceFromPlane(const AttributePlane& plane);
    // The largest rotation between consecutive deviations of the history's
    // middle poses from the midpoints of their neighbours (radians).
    static float rotationalJitter(const KitVector<Matrix34>& history);

    bool attached() const { return m_Attached; }
    int32_t clientId() const { return m_ClientId; }
    int32_t mode() const { return m_Mode; }
    const MapInfo& lastMapInfo() const { return m_LastMapInfo; }
    const SurfaceList& surfaces() const { return m_Surfaces; }
    SurfaceList& surfaces() { return m_Surfaces; }
    const TerrainParameters* parameters() const { return m_Parameters; }

    float maxAgeMs = 1000.0f;
    uint32_t minUpdates = 5;
    float smoothingDecay = 0.03f;

private:
    std::atomic<MapHandle> m_MapHandle{0};
    const TerrainParameters* m_Parameters;
    bool m_Attached = false;
    SmartPtr<SLAMMapperBackend> m_Backend;
    int32_t m_ClientId = -1;
    SurfaceList m_Surfaces;
    MapInfo m_LastMapInfo;
    int32_t m_NextSurfaceId = 0;
    int32_t m_Mode = 1;
};

class TerrainBuilder : public BaseNode
{
    VRIX_TYPE(TerrainBuilder, BaseNode)

public:
    TerrainBuilder();
    ~TerrainBuilder() override;
    bool configure(const XmlElement*) override { return true; }
    // Joining its first graph, the node takes its group's terrain block and
    // makes its core.
    bool attachToGraph(NodeGraph* graph, const char* group) override;
    // Attach (while unattached), update, build when it says so, publish.
    void process() override;
    // The group's mapper as the plane detector chooses it, but among several
    // of the group the first whose tag is 0.
    bool attachToMapper();
    // That mapper node, chosen by the graph's owner (a tracker whose maps
    // live in one mapper of several in the group); call with the node paused
    // or its processing lock held. False for a node that is no mapper.
    bool attachToMapper(INode* mapper);
    // Null until the node joined a graph.
    TerrainBuilderCore* core() const { return m_Core.get(); }
    INode* mapper() const { return m_Mapper; }
    // What the ITerrain bodies check in debug builds: the node paused, or its
    // processing lock held (by the caller).
    bool callerMayConfigure();

private:
    class Face;
    Face* m_Face;
    std::unique_ptr<TerrainBuilderCore> m_Core;
    SmartPtr<SlamContext> m_Holder;  // the group's configuration holder
    INode* m_Mapper = nullptr;         // the worker's
};
}
