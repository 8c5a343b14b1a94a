#pragma once
// The crowd: every navigation agent's path, steering, avoidance and link
// crossing, one step per frame. Agents and obstacles live in flat tables of
// fixed-size records that grow by doubling; the per-agent work runs as job
// slices of the engine's job queue, the shared state (the request queue and
// its one sliced path search, the links in use, the neighbour grid, the
// tables) changes only on the calling thread between the slices.
//
// Threads: every operation is called on one thread (the main thread). A
// job pass writes only its slice's agent records and uses only its slice's
// worker query; what a pass reads of other agents (position, velocities,
// radius, height, priority, neighbours) comes from a snapshot taken before
// it, so results do not depend on how agents fall into slices.
#include <cstdint>

#include "Runtime/Navigation/Crowd/AvoidanceSampler.h"
#include "Runtime/Navigation/Crowd/NeighbourGrid.h"
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"
#include "Runtime/Navigation/NavMesh/NavMeshQuery.h"

class HeightMeshQuery;

typedef int32_t CrowdAgentHandle;
typedef int32_t CrowdObstacleHandle;

enum : uint8_t
{
    kAgentUpdateAvoidance = 1,
    kAgentUpdateLinkTraversal = 2,
    kAgentUpdateBraking = 4,
    kAgentUpdateRepath = 8,
};

struct CrowdAgentSettings
{
    float radius = 0.5f;
    float height = 2.0f;
    float maxAcceleration = 8.0f;
    float maxSpeed = 3.5f;
    float stoppingDistance = 0.0f;
    uint32_t walkableMask = 0xFFFFFFFFu;
    uint8_t priority = 50;
    uint8_t updateFlags = kAgentUpdateAvoidance | kAgentUpdateLinkTraversal | kAgentUpdateBraking | kAgentUpdateRepath;
    uint8_t avoidanceLevel = 4;
};

enum : uint8_t
{
    kAgentActive = 1,
    kAgentBraking = 2,
    kAgentQueued = 4,
    kAgentHasTarget = 16,
    kAgentWantsPath = 32,
};

enum : uint8_t
{
    kMoveIdle = 0,
    kMoveWalking = 1,
    kMoveCrossingLink = 2,
    kMoveWaitingAtLink = 3,
};

enum : uint8_t
{
    kRequestNone = 0,
    kRequestQueued = 1,
    kRequestSearching = 2,
};

struct CrowdNeighbour
{
    int32_t index;
    float time;
};

struct CrowdAgentRecord
{
    PolygonCorridor corridor;
    WallCache walls;
    CrowdAgentSettings settings;
    CrowdNeighbour neighbours[8];
    // Holds the next free slot while the slot is free.
    int32_t neighbourCount;
    PolygonRef cornerPolygons[4];
    float cornerPoints[4][3];
    uint8_t cornerFlags[4];
    int32_t cornerCount;
    float position[3];
    float displacement[3];
    float desiredVelocity[3];
    float velocity[3];
    float newVelocity[3];
    float effectiveVelocity[3];
    float remainingDistance;
    float shortcutTimer;
    float desiredSpeed;
    float targetPosition[3];
    float queuedTargetPoint[3];
    PolygonRef targetPolygon;
    uint8_t requestState;
    uint8_t movementState;
    uint8_t flags;
};

struct LinkTraversal
{
    float startPosition[3];
    float linkStart[3];
    float linkEnd[3];
    PolygonRef link;
    float progress;
    float length;
};

enum : int32_t
{
    kObstacleFree = 0,
    kObstacleCapsule = 1,
    kObstacleBox = 2,
};

struct CrowdObstacle
{
    float centre[3];
    float velocity[3];
    float halfSize[3];
    float extents[3];
    float axisX[3];
    float axisY[3];
    float axisZ[3];
    int32_t shape;
    int32_t nextFree;
};

// The one path search the crowd shares, run a budget of iterations at a time.
struct PathSearchRequest
{
    int32_t requestId = 0;
    float startPoint[3] = {0.0f, 0.0f, 0.0f};
    float endPoint[3] = {0.0f, 0.0f, 0.0f};
    PolygonRef startPolygon = 0;
    PolygonRef endPolygon = 0;
    PolygonRef* result = nullptr;
    int32_t resultCapacity = 0;
    int32_t resultCount = 0;
    NavStatus status = 0;
    int32_t lookedAt = 0;
    int32_t startStamp = 0;
    dtQueryFilter filter;
    int32_t nextRequestId = 1;
    int32_t growthStep = 32;
    dtNavMeshQuery* query = nullptr;
};

class CrowdManager
{
public:
    enum : int32_t
    {
        kWorkerQueries = 16,
        kWorkerQueryNodes = 500,
        kMinAgentsPerSlice = 50,
    };

    CrowdManager() = default;
    ~CrowdManager() { DestroyCrowd(); }
    CrowdManager(const CrowdManager&) = delete;
    CrowdManager& operator=(const CrowdManager&) = delete;

    bool CreateTables(int32_t capacity);
    // level 0..4; larger levels use 4.
    void SetAvoidanceSettings(int32_t level, const AvoidanceQualitySettings& settings);
    const AvoidanceQualitySettings& GetAvoidanceSettings(int32_t level) const;
    bool AttachMesh(const dtNavMesh* mesh, HeightMeshQuery* heights, int32_t nodeCount, float radius);

    // -1 when no polygon lies within the search extents of position, or
    // memory runs out.
    CrowdAgentHandle AddAgent(const float position[3], const CrowdAgentSettings& settings);
    void RemoveAgent(CrowdAgentHandle& handle);
    void SetAgentSettings(CrowdAgentHandle handle, const CrowdAgentSettings& settings);
    void SetAgentAreaCosts(CrowdAgentHandle handle, const float* costs, int32_t n);
    void MoveAgent(CrowdAgentHandle handle, const float position[3]);
    bool RequestMoveTarget(CrowdAgentHandle slot, const float position[3]);
    const CrowdAgentRecord* GetAgent(CrowdAgentHandle handle) const;
    PolygonRef GetTraversedLink(CrowdAgentHandle handle) const;
    void SetTraversedLink(CrowdAgentHandle handle, PolygonRef link);

    CrowdObstacleHandle AddCrowdObstacle();
    void RemoveCrowdObstacle(CrowdObstacleHandle& handle);
    void SetObstaclePose(CrowdObstacleHandle handle, const float centre[3], const float velocity[3]);
    void SetObstacleCapsule(CrowdObstacleHandle handle, const float halfSize[3], const float axisX[3],
                            const float axisY[3], const float axisZ[3]);
    void SetObstacleBox(CrowdObstacleHandle handle, const float halfSize[3], const float axisX[3],
                        const float axisY[3], const float axisZ[3]);

    void CrowdUpdate(float dt);
    void DestroyCrowd();

    // ---- read access, for the agent components and the tests
    int32_t GetAgentCapacity() const { return m_AgentCapacity; }
    int32_t GetObstacleCapacity() const { return m_ObstacleCapacity; }
    int32_t GetActiveAgentCount() const { return m_ActiveAgentCount; }
    const int32_t* GetActiveAgents() const { return m_ActiveAgents; }
    // The job slices of the last update.
    int32_t GetLastSliceCount() const { return m_LastSlices; }
    // Slices an update of count active agents runs with workers job workers.
    static int32_t SliceCount(int32_t activeAgents, uint32_t workers);
    const dtQueryFilter& GetAgentFilter(CrowdAgentHandle handle) const { return m_Filters[handle]; }
    const PathSearchRequest& GetPathSearch() const { return m_Search; }
    int32_t GetRequestQueueCount() const { return m_QueueCount; }
    const int32_t* GetRequestQueue() const { return m_Queue; }
    const LinkTraversal& GetLinkTraversal(CrowdAgentHandle handle) const { return m_Links[handle]; }
    const CrowdObstacle& GetObstacle(CrowdObstacleHandle handle) const { return m_Obstacles[handle]; }
    bool IsLinkInUse(PolygonRef link) const;
    const NeighbourGrid& GetGrid() const { return m_Grid; }
    float m_PredictionTime = 2.0f;
    int32_t m_PathIterationsPerUpdate = 100;

    // ---- the steps, public for their own tests (the update runs them)
    // The active lists, the grid and every agent's neighbour list (the
    // neighbour half of the second pass, on the job slices).
    void RebuildNeighbourLists();
    void ProcessPathRequests();
    void ChooseShortcut(float dt);
    void RebuildGrid();
    // Before each of the passes that read other agents.
    struct AgentSnapshot
    {
        float position[3];
        float velocity[3];
        float speed;
        float radius;
        float height;
        uint8_t priority;
        int32_t neighbourCount;
        CrowdNeighbour neighbours[8];
    };

    // The shared search.
    int32_t StartSearch(PolygonRef startPolygon, PolygonRef endPolygon, const float startPoint[3],
                        const float endPoint[3], const dtQueryFilter& filter);
    int32_t RunSearch(int32_t budget);
    NavStatus SearchStatus(int32_t id) const;
    int32_t SearchResultCount(int32_t id) const;
    NavStatus TakeSearchResult(int32_t id, PolygonRef* buffer, int32_t capacity, int32_t* outCount,
                               float outEndPoint[3], int32_t* outStamp);
    void AbandonSearch();
    void MarkSearchStale(int32_t id);

private:
    struct PassContext;
    friend struct CrowdPasses;

    bool GrowAgents();
    bool GrowObstacles();
    bool ResizeAgents(int32_t capacity);
    CrowdObstacle* UsedObstacle(CrowdObstacleHandle handle);
    void SetObstacleShape(CrowdObstacleHandle handle, int32_t shape, const float halfSize[3], const float axisX[3],
                          const float axisY[3], const float axisZ[3]);
    bool ResizeObstacles(int32_t capacity);
    bool RecreateGrid();
    bool Valid(CrowdAgentHandle handle) const;
    void EndLinkCrossing(CrowdAgentRecord& agent, LinkTraversal& link, bool move);
    void RemoveFromQueue(int32_t index);
    void LeaveQueue(int32_t index);
    void BuildActiveLists();
    void TakeSnapshot();
    void RunPass(int pass, float dt);
    void ResolveCollisions();
    void StartLinks(float dt);
    void CrossLinks(float dt);
    void AddLinkInUse(PolygonRef link);
    void RemoveLinkInUse(PolygonRef link);
    bool GrowPathBuffer(int32_t count);

    int32_t m_AgentCapacity = 0;
    int32_t m_FreeAgent = 0;
    dtQueryFilter m_DefaultFilter;
    CrowdAgentRecord* m_Agents = nullptr;
    LinkTraversal* m_Links = nullptr;
    dtQueryFilter* m_Filters = nullptr;
    PathSearchRequest m_Search;
    AvoidanceQualitySettings m_Avoidance[5];
    NeighbourGrid m_Grid;
    PolygonRef* m_PathBuffer = nullptr;
    int32_t m_PathBufferCapacity = 0;
    // Sorted; rebuilt at the start of every update.
    PolygonRef* m_LinksInUse = nullptr;
    int32_t m_LinksInUseCount = 0;
    int32_t* m_ActiveAgents = nullptr;
    int32_t m_ActiveAgentCount = 0;
    int32_t* m_ActiveObstacles = nullptr;
    int32_t m_ActiveObstacleCount = 0;
    int32_t m_ObstacleCapacity = 0;
    int32_t m_FreeObstacle = 0;
    CrowdObstacle* m_Obstacles = nullptr;
    float m_SearchExtents[3] = {1.0f, 0.75f, 1.0f};
    int32_t m_CurrentRequestId = 0;
    int32_t* m_Queue = nullptr;
    int32_t m_QueueCount = 0;
    dtNavMeshQuery* m_Query = nullptr;
    HeightMeshQuery* m_Heights = nullptr;
    const dtNavMesh* m_Mesh = nullptr;
    dtNavMeshQuery* m_WorkerQueries[kWorkerQueries] = {};
    AgentSnapshot* m_Snapshot = nullptr;
    int32_t m_LastSlices = 0;
};

// Distances the steering uses (an agent's record).
float RemainingDistance(const CrowdAgentRecord& agent);
float DistanceToEndForBraking(const CrowdAgentRecord& agent, float cap);
