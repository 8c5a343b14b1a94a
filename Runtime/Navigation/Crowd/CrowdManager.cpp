/*
 * Owns the crowd's tables and runs its update. Agents and obstacles live in slot arrays with free
 * lists. CrowdUpdate first gathers the used slots into active lists, and the grid, the snapshots
 * and the neighbour lists then name agents by their place in those lists, not by slot. Job passes
 * over slices of agents alternate with single-threaded steps that change what agents share: the
 * path queue, the links in use and the one search in m_Search. That search may span several
 * updates, and its owner is the head of m_Queue.
 */
#include "Runtime/Navigation/Crowd/CrowdManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Crowd/CrowdMath.h"
#include "Runtime/Navigation/Crowd/CrowdInternals.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/ObstacleShapes.h"

using namespace crowd_math;
using namespace crowd_internals;

namespace
{

// The byte count is formed in size_t, so a large count is not multiplied in 32 bits. Elements past
// the old count come back uninitialised, which is why the resize functions fill the new slots
// themselves.
template<class T>
T* Reallocate(T* old, int32_t count)
{
    return static_cast<T*>(navRealloc(old, sizeof(T) * static_cast<size_t>(count)));
}

// The array resized in place of the old one; false (the old one kept) when
// memory runs out.
template<class T>
bool Regrow(T*& array, int32_t count)
{
    T* grown = Reallocate(array, count);
    if (grown == nullptr)
        return false;
    array = grown;
    return true;
}

}

// ---- distances

float RemainingDistance(const CrowdAgentRecord& agent)
{
    // The length is known only when the last corner is the end of the path; otherwise the corners
    // are just the near part of a longer way and the result is infinite. An agent at (0,0,0) with
    // corners (3,0,0) and (3,0,4), the second being the end, gets 3 + 4 = 7.
    if (agent.cornerCount > 0 && (agent.cornerFlags[agent.cornerCount - 1] & kStraightPathEnd) != 0)
    {
        float sum = Distance3(agent.position, agent.cornerPoints[0]);
        for (int32_t k = 1; k < agent.cornerCount; ++k)
            sum += Distance3(agent.cornerPoints[k - 1], agent.cornerPoints[k]);
        return sum;
    }
    // With no corners, a corridor of one polygon has its target in the agent's own polygon, so the
    // straight line is the way.
    if (agent.cornerCount == 0 && agent.corridor.count == 1)
        return Distance3(agent.position, agent.corridor.target);
    return kUnbounded;
}

// A straight horizontal distance, not the length along the corners, and no more than cap. With a
// cap of 5, an end 3 away gives 3 and an end 9 away gives 5.
float DistanceToEndForBraking(const CrowdAgentRecord& agent, float cap)
{
    if (agent.cornerCount > 0)
    {
        // The end is not among the corners yet, so there is nothing to brake for and the full cap
        // is returned.
        if ((agent.cornerFlags[agent.cornerCount - 1] & kStraightPathEnd) == 0)
            return cap;
        return std::min(std::sqrt(HorizontalSquared(agent.position, agent.cornerPoints[agent.cornerCount - 1])), cap);
    }
    return std::min(std::sqrt(HorizontalSquared(agent.position, agent.corridor.target)), cap);
}

// ---- tables

bool CrowdManager::CreateTables(int32_t capacity)
{
    // Brings both capacities and free lists to zero, so the resizes below treat every slot as new
    // and initialise it.
    DestroyCrowd();
    for (AvoidanceQualitySettings& settings : m_Avoidance)
        settings = AvoidanceQualitySettings();
    m_DefaultFilter = dtQueryFilter();
    m_PathBuffer = static_cast<PolygonRef*>(navAlloc(sizeof(PolygonRef) * 32));
    m_PathBufferCapacity = m_PathBuffer != nullptr ? 32 : 0;
    // The upper bound matches the grid, whose item ids are 16 bits wide; at least one slot is made
    // even for a capacity of zero or less.
    const int32_t wanted = std::clamp(capacity, 1, 65535);
    if (m_PathBuffer == nullptr || !ResizeAgents(wanted) || !ResizeObstacles(wanted))
    {
        DestroyCrowd();
        return false;
    }
    return true;
}

// Sizes the grid for eight entries per slot of both tables, capped at 65535: 1000 agents and 1000
// obstacles give 16000. It reads the capacity members, so a resize has to store its new capacity
// before calling it.
bool CrowdManager::RecreateGrid()
{
    const int64_t items = (static_cast<int64_t>(m_AgentCapacity) + m_ObstacleCapacity) * 8;
    return CreateGrid(m_Grid, static_cast<int32_t>(std::min<int64_t>(items, 65535)));
}

// Doubles the table; the max gives an empty one its first slot, since twice zero would stay zero.
bool CrowdManager::GrowAgents()
{
    return ResizeAgents(std::max(1, 2 * m_AgentCapacity));
}

bool CrowdManager::GrowObstacles()
{
    return ResizeObstacles(std::max(1, 2 * m_ObstacleCapacity));
}

// Called only when every slot is taken: the new slots, chained in
// ascending order, become the free list. Arrays that did grow before a
// failure stay larger; the capacity stays the old one.
bool CrowdManager::ResizeAgents(int32_t grown)
{
    const int32_t old = m_AgentCapacity;
    if (grown > 65535)
        return false;
    if (!Regrow(m_Agents, grown) || !Regrow(m_Links, grown) || !Regrow(m_Filters, grown) ||
        !Regrow(m_ActiveAgents, grown) || !Regrow(m_Queue, grown) || !Regrow(m_LinksInUse, grown) ||
        !Regrow(m_Snapshot, grown))
        return false;
    // Stored ahead of RecreateGrid, which reads it, and put back if the grid can't be made.
    m_AgentCapacity = grown;
    if (!RecreateGrid())
    {
        m_AgentCapacity = old;
        return false;
    }
    // A free slot keeps the index of the next free one in neighbourCount. The last new slot points
    // at the new capacity, which AddAgent reads as "none free": growing from 2 to 4 chains 2 to 3
    // and 3 to 4.
    for (int32_t i = old; i < grown; ++i)
    {
        // The grown memory holds no constructed objects, so the record is zeroed and the wall
        // cache and filter are then constructed in place. Zeroing also leaves the corridor and the
        // active flag empty for Valid and DestroyCrowd.
        std::memset(static_cast<void*>(&m_Agents[i]), 0, sizeof(CrowdAgentRecord));
        ::new (&m_Agents[i].walls) WallCache;
        m_Agents[i].neighbourCount = i + 1;
        std::memset(static_cast<void*>(&m_Links[i]), 0, sizeof(LinkTraversal));
        ::new (&m_Filters[i]) dtQueryFilter;
    }
    m_FreeAgent = old;
    return true;
}

// Works as ResizeAgents does, under the same condition that no slot is free, but the chain runs
// through the obstacle's own nextFree field.
bool CrowdManager::ResizeObstacles(int32_t grown)
{
    const int32_t old = m_ObstacleCapacity;
    if (grown > 65535)
        return false;
    if (!Regrow(m_Obstacles, grown) || !Regrow(m_ActiveObstacles, grown))
        return false;
    m_ObstacleCapacity = grown;
    if (!RecreateGrid())
    {
        m_ObstacleCapacity = old;
        return false;
    }
    for (int32_t i = old; i < grown; ++i)
    {
        InitObstacle(m_Obstacles[i]);
        m_Obstacles[i].nextFree = i + 1;
    }
    m_FreeObstacle = old;
    return true;
}

void CrowdManager::DestroyCrowd()
{
    // Corridors own their path arrays, so these go before the records that point to them. The loop
    // stops at the capacity because slots beyond it, left by a failed resize, were not
    // initialised.
    if (m_Agents != nullptr)
        for (int32_t i = 0; i < m_AgentCapacity; ++i)
            FreePath(m_Agents[i].corridor);
    navFree(m_Agents);
    navFree(m_Links);
    navFree(m_Filters);
    navFree(m_ActiveAgents);
    navFree(m_Queue);
    navFree(m_LinksInUse);
    navFree(m_Snapshot);
    navFree(m_Obstacles);
    navFree(m_ActiveObstacles);
    navFree(m_PathBuffer);
    navFree(m_Search.result);
    destroyNavMeshQuery(m_Search.query);
    destroyNavMeshQuery(m_Query);
    for (dtNavMeshQuery*& query : m_WorkerQueries)
    {
        destroyNavMeshQuery(query);
        query = nullptr;
    }
    DestroyGrid(m_Grid);
    m_Agents = nullptr;
    m_Links = nullptr;
    m_Filters = nullptr;
    m_ActiveAgents = nullptr;
    m_Queue = nullptr;
    m_LinksInUse = nullptr;
    m_Snapshot = nullptr;
    m_Obstacles = nullptr;
    m_ActiveObstacles = nullptr;
    m_PathBuffer = nullptr;
    m_PathBufferCapacity = 0;
    // Also forgets the result buffer and the query freed above and restarts the request ids.
    m_Search = PathSearchRequest();
    m_Query = nullptr;
    m_Mesh = nullptr;
    m_Heights = nullptr;
    // With a capacity of zero, Valid rejects any handle before it touches the null agent array.
    m_AgentCapacity = m_ObstacleCapacity = 0;
    m_FreeAgent = m_FreeObstacle = 0;
    m_ActiveAgentCount = m_ActiveObstacleCount = 0;
    m_QueueCount = m_LinksInUseCount = 0;
    m_CurrentRequestId = 0;
}

// A level outside 0 to 4 falls to the nearer end, so -3 writes level 0 and 9 writes level 4;
// GetAvoidanceSettings clamps in the same way.
void CrowdManager::SetAvoidanceSettings(int32_t level, const AvoidanceQualitySettings& settings)
{
    m_Avoidance[std::clamp(level, 0, 4)] = settings;
}

const AvoidanceQualitySettings& CrowdManager::GetAvoidanceSettings(int32_t level) const
{
    return m_Avoidance[std::clamp(level, 0, 4)];
}

// Makes all the new queries before it lets go of the old ones, so a failure leaves the crowd on
// its previous mesh. The search has a query of its own because its progress is kept there between
// updates, while m_Query serves short lookups in between and gets at most 512 nodes.
bool CrowdManager::AttachMesh(const dtNavMesh* mesh, HeightMeshQuery* heights, int32_t nodeCount, float radius)
{
    dtNavMeshQuery* search = createNavMeshQuery(mesh, nodeCount);
    dtNavMeshQuery* crowd = createNavMeshQuery(mesh, std::min(nodeCount, 512));
    dtNavMeshQuery* workers[kWorkerQueries] = {};
    bool ok = search != nullptr && crowd != nullptr;
    // After the first failure the && stops further creation, and the remaining entries stay null.
    for (dtNavMeshQuery*& worker : workers)
        ok = ok && (worker = createNavMeshQuery(mesh, kWorkerQueryNodes)) != nullptr;
    if (!ok)
    {
        destroyNavMeshQuery(search);
        destroyNavMeshQuery(crowd);
        for (dtNavMeshQuery* worker : workers)
            destroyNavMeshQuery(worker);
        return false;
    }
    // A search in progress lives in the query about to be destroyed. Its owner stays at the head
    // of the queue; on the next update SearchStatus reports failure for its id, and
    // ProcessPathRequests marks the corridor invalid and drops the request.
    AbandonSearch();
    destroyNavMeshQuery(m_Search.query);
    destroyNavMeshQuery(m_Query);
    for (int k = 0; k < kWorkerQueries; ++k)
    {
        destroyNavMeshQuery(m_WorkerQueries[k]);
        m_WorkerQueries[k] = workers[k];
    }
    m_Search.query = search;
    m_Query = crowd;
    m_Mesh = mesh;
    m_Heights = heights;
    // Half-sizes of the box in which findNearestPoly looks around a point, scaled by the given
    // radius: 0.5 gives 1.0 sideways and 0.75 up and down.
    m_SearchExtents[0] = 2.0f * radius;
    m_SearchExtents[1] = 1.5f * radius;
    m_SearchExtents[2] = 2.0f * radius;
    return true;
}

// A handle is the slot index itself. The range is tested first, so the record is read only for
// slots that exist.
bool CrowdManager::Valid(CrowdAgentHandle handle) const
{
    return handle >= 0 && handle < m_AgentCapacity && (m_Agents[handle].flags & kAgentActive) != 0;
}

// Puts the agent on the nearest polygon its mask allows and returns its slot, or -1 when the
// position is not finite, no polygon is in reach or memory runs out. The agent starts idle, with a
// corridor of that one polygon.
CrowdAgentHandle CrowdManager::AddAgent(const float position[3], const CrowdAgentSettings& settings)
{
    if (m_Query == nullptr || m_Agents == nullptr || !Finite3(position))
        return -1;
    dtQueryFilter filter = m_DefaultFilter;
    filter.includeFlags = settings.walkableMask;
    PolygonRef polygon = 0;
    float nearest[3];
    if (navFailed(findNearestPoly(m_Query, position, m_SearchExtents, filter, &polygon, nearest)) || polygon == 0)
        return -1;
    // The nearest point lies on the coarse polygon; where the height mesh has an answer, only y is
    // taken from it.
    if (m_Heights != nullptr)
    {
        Vector3f lifted(nearest);
        if (m_Heights->adjustPositionHeight(lifted))
            nearest[1] = lifted.y;
    }
    // Growing may move m_Agents, so the reference to the record is taken after this.
    if (m_FreeAgent >= m_AgentCapacity && !GrowAgents())
        return -1;
    const int32_t slot = m_FreeAgent;
    CrowdAgentRecord& agent = m_Agents[slot];
    // Read now because neighbourCount, the free-list link of an unused slot, is reset to zero
    // below.
    const int32_t nextFree = agent.neighbourCount;
    // Must come before m_FreeAgent moves on: if the corridor can't be made, the slot is still the
    // head of the free list.
    if (!InitCorridor(agent.corridor, m_Mesh, 32))
        return -1;
    m_FreeAgent = nextFree;
    m_Filters[slot] = filter;
    ResetToPolygon(agent.corridor, polygon, nearest);
    agent.walls.ClearWalls();
    agent.settings = settings;
    agent.neighbourCount = 0;
    agent.cornerCount = 0;
    Copy3(agent.position, nearest);
    agent.shortcutTimer = 0.0f;
    agent.desiredSpeed = 0.0f;
    Zero3(agent.displacement);
    Zero3(agent.desiredVelocity);
    Zero3(agent.velocity);
    Zero3(agent.newVelocity);
    Zero3(agent.effectiveVelocity);
    agent.remainingDistance = -1.0f;
    agent.movementState = kMoveIdle;
    agent.flags = kAgentActive;
    agent.targetPolygon = 0;
    agent.requestState = kRequestNone;
    Copy3(agent.targetPosition, nearest);
    std::memset(static_cast<void*>(&m_Links[slot]), 0, sizeof(LinkTraversal));
    return slot;
}

// Gives back what the agent holds outside its record: its link, its path memory, its place in the
// queue and the shared search. The caller's handle becomes -1 in either case.
void CrowdManager::RemoveAgent(CrowdAgentHandle& handle)
{
    if (!Valid(handle))
    {
        handle = -1;
        return;
    }
    CrowdAgentRecord& agent = m_Agents[handle];
    // Needs to run while the link is still stored, so that other agents find it free at once, even
    // before the next update rebuilds the list.
    EndLinkCrossing(agent, m_Links[handle], false);
    agent.flags &= static_cast<uint8_t>(~kAgentActive);
    FreePath(agent.corridor);
    // The slot becomes the head of the free list, so the next AddAgent takes it first.
    agent.neighbourCount = m_FreeAgent;
    m_FreeAgent = handle;
    if (agent.requestState != kRequestNone)
    {
        // An agent stands in the queue at most once, since RequestMoveTarget adds it only when it
        // is not waiting there already, so the first match is enough.
        for (int32_t i = 0; i < m_QueueCount; ++i)
            if (m_Queue[i] == handle)
            {
                RemoveFromQueue(i);
                break;
            }
        // The search belongs to the agent just removed. Dropping it lets the new head start its
        // own, as StartSearch refuses while a request is open.
        if (agent.requestState == kRequestSearching)
            AbandonSearch();
    }
    agent.requestState = kRequestNone;
    handle = -1;
}

void CrowdManager::SetAgentSettings(CrowdAgentHandle handle, const CrowdAgentSettings& settings)
{
    if (!Valid(handle))
        return;
    CrowdAgentRecord& agent = m_Agents[handle];
    agent.settings = settings;
    dtQueryFilter& filter = m_Filters[handle];
    if (filter.includeFlags == settings.walkableMask)
        return;
    filter.includeFlags = settings.walkableMask;
    // The corridor was planned under the old mask. An agent with one polygon, no corners and no
    // partial path has no route to plan again, so it is left alone.
    if (agent.cornerCount > 0 || agent.corridor.count > 1 || agent.corridor.IsPartial())
        MarkStale(agent.corridor, true);
    // The search runs on a copy of the old filter, so its path will be outdated on arrival. A
    // request that is only queued needs nothing, because it reads the filter when its search
    // starts.
    if (agent.requestState == kRequestSearching)
        MarkSearchStale(m_CurrentRequestId);
}

// Writes at most kAreaCount costs and leaves the rest as they were. Unlike a new mask, new costs
// do not mark the corridor or a running search stale; they count from the next query that uses
// this filter.
void CrowdManager::SetAgentAreaCosts(CrowdAgentHandle handle, const float* costs, int32_t n)
{
    if (!Valid(handle) || costs == nullptr)
        return;
    for (int32_t i = 0; i < std::min<int32_t>(n, kAreaCount); ++i)
        m_Filters[handle].areaCost[i] = costs[i];
}

// An idle agent is really placed: its corridor is moved to the position and cut to one polygon,
// and the agent takes the corridor's point. For any other movement state just the position is
// written and the corridor stays.
void CrowdManager::MoveAgent(CrowdAgentHandle handle, const float position[3])
{
    if (!Valid(handle) || !Finite3(position))
        return;
    CrowdAgentRecord& agent = m_Agents[handle];
    Copy3(agent.position, position);
    agent.remainingDistance = -1.0f;
    if (agent.movementState != kMoveIdle || m_Query == nullptr)
        return;
    MovePosition(agent.corridor, position, m_Query, m_Filters[handle]);
    ResetToPolygon(agent.corridor, agent.corridor.First(), agent.corridor.position);
    Copy3(agent.position, agent.corridor.position);
    agent.cornerCount = 0;
}

const CrowdAgentRecord* CrowdManager::GetAgent(CrowdAgentHandle handle) const
{
    return Valid(handle) ? &m_Agents[handle] : nullptr;
}

PolygonRef CrowdManager::GetTraversedLink(CrowdAgentHandle handle) const
{
    return Valid(handle) ? m_Links[handle].link : 0;
}

// Touches m_Links alone; the list of links in use catches up at the next BuildActiveLists, which
// rebuilds it from these values.
void CrowdManager::SetTraversedLink(CrowdAgentHandle handle, PolygonRef link)
{
    if (Valid(handle))
        m_Links[handle].link = link;
}

// ---- links in use

bool CrowdManager::IsLinkInUse(PolygonRef link) const
{
    // Relies on the list being sorted, an order that BuildActiveLists makes and the two functions
    // below keep.
    return std::binary_search(m_LinksInUse, m_LinksInUse + m_LinksInUseCount, link);
}

// Inserts at the sorted place, so adding 5 to {3, 9} shifts the 9 and gives {3, 5, 9}. A link
// already listed is not added twice, and the capacity test guards the array, which has one entry
// per agent slot.
void CrowdManager::AddLinkInUse(PolygonRef link)
{
    PolygonRef* at = std::lower_bound(m_LinksInUse, m_LinksInUse + m_LinksInUseCount, link);
    if ((at != m_LinksInUse + m_LinksInUseCount && *at == link) || m_LinksInUseCount >= m_AgentCapacity)
        return;
    std::memmove(at + 1, at, sizeof(PolygonRef) * static_cast<size_t>(m_LinksInUse + m_LinksInUseCount - at));
    *at = link;
    ++m_LinksInUseCount;
}

void CrowdManager::RemoveLinkInUse(PolygonRef link)
{
    PolygonRef* end = m_LinksInUse + m_LinksInUseCount;
    PolygonRef* at = std::lower_bound(m_LinksInUse, end, link);
    if (at == end || *at != link)
        return;
    // Closes the gap by moving the entries behind it: one is subtracted for the entry that goes.
    std::memmove(at, at + 1, sizeof(PolygonRef) * static_cast<size_t>(end - at - 1));
    --m_LinksInUseCount;
}

void CrowdManager::EndLinkCrossing(CrowdAgentRecord& agent, LinkTraversal& link, bool move)
{
    if (link.link == 0)
        return;
    RemoveLinkInUse(link.link);
    // Just the reference is cleared. CrossLinks still reads linkStart, linkEnd, length and
    // progress after this call.
    link.link = 0;
    agent.movementState = kMoveWalking;
    agent.remainingDistance = -1.0f;
    (void)move;
}

// ---- path requests

bool CrowdManager::RequestMoveTarget(CrowdAgentHandle slot, const float position[3])
{
    if (!Valid(slot) || m_Query == nullptr || !Finite3(position))
        return false;
    CrowdAgentRecord& agent = m_Agents[slot];
    Copy3(agent.targetPosition, position);
    agent.flags |= kAgentHasTarget;
    PolygonRef polygon = 0;
    float nearest[3];
    if (navFailed(findNearestPoly(m_Query, position, m_SearchExtents, m_Filters[slot], &polygon, nearest)) ||
        polygon == 0)
    {
        agent.targetPolygon = 0;
        return false;
    }
    bool queue = true;
    // Keeps the agent's place in the queue. The new position is enough, as the polygon and nearest
    // point are looked up again when the search starts.
    if (agent.requestState == kRequestQueued)
    {
        agent.targetPolygon = polygon;
        queue = false;
    }
    else if (agent.requestState == kRequestSearching)
    {
        // The same end polygon lets the running search go on. Any other makes it useless, so it is
        // dropped and the agent joins the back of the queue, behind those already waiting.
        if (polygon == agent.targetPolygon)
            queue = false;
        else
        {
            AbandonSearch();
            m_CurrentRequestId = 0;
            // The owner is the head of the queue.
            if (m_QueueCount > 0 && m_Queue[0] == slot)
                RemoveFromQueue(0);
            agent.requestState = kRequestNone;
        }
    }
    else if (polygon == agent.targetPolygon && !IsStale(agent.corridor) &&
             RetargetIfSameEnd(agent.corridor, polygon, nearest))
        queue = false;
    // The array has one entry per slot and an agent is listed once, so the test keeps the write
    // inside it.
    if (queue && m_QueueCount < m_AgentCapacity)
    {
        m_Queue[m_QueueCount++] = slot;
        agent.targetPolygon = polygon;
        agent.requestState = kRequestQueued;
        agent.flags |= kAgentQueued;
        Copy3(agent.queuedTargetPoint, nearest);
    }
    // A crossing has to finish first; EndLinkCrossing sets the agent walking afterwards.
    if (agent.movementState != kMoveCrossingLink)
        agent.movementState = kMoveWalking;
    return true;
}

// Shifts the later entries down, so the others keep their order of arrival.
void CrowdManager::RemoveFromQueue(int32_t index)
{
    std::memmove(m_Queue + index, m_Queue + index + 1, sizeof(int32_t) * static_cast<size_t>(m_QueueCount - index - 1));
    --m_QueueCount;
}

// Ends the request of the entry at index, whether it succeeded or not. It abandons the shared
// search whatever the index is, so it fits only the head, which owns that search.
void CrowdManager::LeaveQueue(int32_t index)
{
    CrowdAgentRecord& agent = m_Agents[m_Queue[index]];
    agent.flags &= static_cast<uint8_t>(~kAgentQueued);
    agent.requestState = kRequestNone;
    AbandonSearch();
    m_CurrentRequestId = 0;
    RemoveFromQueue(index);
}

bool CrowdManager::GrowPathBuffer(int32_t count)
{
    if (count <= m_PathBufferCapacity)
        return true;
    // Rounds up to a multiple of 32, so 33 becomes (33 + 31) / 32 * 32 = 64, and small increases
    // don't reallocate every time.
    const int64_t grown = (static_cast<int64_t>(count) + 31) / 32 * 32;
    PolygonRef* buffer = Reallocate(m_PathBuffer, static_cast<int32_t>(grown));
    if (buffer == nullptr)
        return false;
    m_PathBuffer = buffer;
    m_PathBufferCapacity = static_cast<int32_t>(grown);
    return true;
}

// Serves the queue from its head until the update's search iterations are spent. Several short
// searches may finish in one update, while a long one is resumed in the next.
void CrowdManager::ProcessPathRequests()
{
    int32_t budget = m_PathIterationsPerUpdate;
    // Every turn either takes the head out of the queue or breaks out, so the loop ends even when
    // a search uses no iterations.
    while (m_QueueCount > 0 && budget > 0)
    {
        const int32_t slot = m_Queue[0];
        CrowdAgentRecord& agent = m_Agents[slot];
        if ((agent.flags & kAgentActive) == 0 || (agent.flags & kAgentQueued) == 0)
        {
            LeaveQueue(0);
            continue;
        }
        const dtQueryFilter& filter = m_Filters[slot];
        if (agent.requestState == kRequestQueued)
        {
            PolygonRef polygon = 0;
            float nearest[3];
            // Looked up afresh, since the mesh, the filter or the target may have changed while
            // the request waited.
            if (navFailed(findNearestPoly(m_Query, agent.targetPosition, m_SearchExtents, filter, &polygon, nearest)))
                polygon = 0;
            agent.targetPolygon = polygon;
            const PolygonRef first = agent.corridor.First();
            const int32_t id = polygon != 0 && first != 0
                                   ? StartSearch(first, polygon, agent.corridor.position, nearest, filter)
                                   : 0;
            if (id == 0)
            {
                LeaveQueue(0);
                continue;
            }
            m_CurrentRequestId = id;
            // The corridor shrinks to its first polygon, which is also where the search starts, so
            // the finished path will join on to it.
            agent.requestState = kRequestSearching;
            // The agent waits where it is.
            ResetToPolygon(agent.corridor, first, agent.position);
        }
        // RunSearch returns the iterations it used, and what is left goes to the next agent in the
        // queue.
        budget -= RunSearch(budget);
        const NavStatus status = SearchStatus(m_CurrentRequestId);
        if (navFailed(status))
        {
            SetValid(agent.corridor, false);
            LeaveQueue(0);
            continue;
        }
        // The iterations ran out. The agent stays at the head with its search open and goes on
        // from here next time.
        if ((status & kNavInProgress) != 0 || !navSucceeded(status))
            break;
        const int32_t found = SearchResultCount(m_CurrentRequestId);
        // The result begins with the corridor's last polygon, so that one is not counted as
        // prefix. A corridor A B C and a result C D E have a prefix of 2 and join to A B C D E.
        const int32_t prefix = std::max(agent.corridor.count - 1, 0);
        if (!GrowPathBuffer(found))
        {
            LeaveQueue(0);
            continue;
        }
        int32_t count = 0, stamp = 0;
        float endPoint[3];
        // Room for the corridor's own polygons in front.
        const int32_t room = std::max(m_PathBufferCapacity - prefix, 0);
        TakeSearchResult(m_CurrentRequestId, m_PathBuffer + std::min(prefix, m_PathBufferCapacity), room, &count,
                         endPoint, &stamp);
        PolygonRef* result = m_PathBuffer + std::min(prefix, m_PathBufferCapacity);
        // If the corridor no longer ends where the path begins, the two can't be joined and the
        // result is dropped.
        if (count > 0 && agent.corridor.Last() == result[0])
        {
            std::memcpy(m_PathBuffer, agent.corridor.path, sizeof(PolygonRef) * static_cast<size_t>(prefix));
            const int32_t total = std::min(prefix + count, m_PathBufferCapacity);
            float target[3];
            Copy3(target, endPoint);
            bool usable = true;
            // The path stops short of the wanted polygon, as a partial one does, so the end point
            // is brought to the closest point on the last polygon it reached.
            if (m_PathBuffer[total - 1] != agent.targetPolygon)
                usable = navSucceeded(closestPointOnPolygon(m_Query, m_PathBuffer[total - 1], endPoint, target));
            if (usable)
            {
                SetPath(agent.corridor, m_Query, target, m_PathBuffer, total, (status & kNavPartialResult) != 0);
                // The stamp dates from the start of the search, not from now, so that a mesh
                // change made while it ran is not hidden. It is 0 if MarkSearchStale was called
                // meanwhile.
                agent.corridor.meshStamp = stamp;
            }
        }
        LeaveQueue(0);
    }
}

// Spends at most one shortcut search per update, on the walking agent that has waited longest, and
// at least half a second. With timers of 0.6, 0.9 and 0.7 the second agent is served and returns
// to zero, and the others keep counting. Corridors under three polygons are passed over.
void CrowdManager::ChooseShortcut(float dt)
{
    int32_t best = -1;
    float longest = 0.5f;
    for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
    {
        CrowdAgentRecord& agent = m_Agents[m_ActiveAgents[i]];
        if (agent.movementState != kMoveWalking || agent.corridor.count < 3)
            continue;
        agent.shortcutTimer += dt;
        if (agent.shortcutTimer > longest)
        {
            longest = agent.shortcutTimer;
            best = m_ActiveAgents[i];
        }
    }
    if (best < 0 || m_Query == nullptr)
        return;
    ShortenBySearch(m_Agents[best].corridor, m_Query, m_Filters[best]);
    m_Agents[best].shortcutTimer = 0.0f;
}

// ---- the shared search

int32_t CrowdManager::StartSearch(PolygonRef startPolygon, PolygonRef endPolygon, const float startPoint[3],
                                  const float endPoint[3], const dtQueryFilter& filter)
{
    PathSearchRequest& s = m_Search;
    // There is one request at a time; 0 tells the caller that none was started.
    if (s.requestId != 0 || s.query == nullptr)
        return 0;
    s.requestId = s.nextRequestId;
    // Zero is skipped when the ids wrap, because it stands for "no search" in every test of an id.
    s.nextRequestId = s.nextRequestId == -1 ? 1 : s.nextRequestId + 1;
    if (s.nextRequestId == 0)
        s.nextRequestId = 1;
    s.startPolygon = startPolygon;
    s.endPolygon = endPolygon;
    Copy3(s.startPoint, startPoint);
    Copy3(s.endPoint, endPoint);
    // A copy, because the search is given a pointer to it and may outlast changes to the agent's
    // own filter.
    s.filter = filter;
    // Zero means not begun; the next RunSearch sees it and begins the search.
    s.status = 0;
    s.resultCount = 0;
    s.lookedAt = 0;
    return s.requestId;
}

// Carries the request through its stages: begin, step, finish and fetch the result. One call can
// pass through all of them when the budget allows. The return value is the number of iterations
// used, which is zero when nothing was stepped.
int32_t CrowdManager::RunSearch(int32_t budget)
{
    PathSearchRequest& s = m_Search;
    if (s.requestId == 0)
        return 0;
    // Finished and not taken: dropped the third time it is looked at.
    if (s.status != 0 && (s.status & kNavInProgress) == 0)
    {
        if (++s.lookedAt >= 3)
            AbandonSearch();
        return 0;
    }
    if (s.status == 0)
    {
        s.status = beginPathSearch(s.query, s.startPolygon, s.endPolygon, s.startPoint, s.endPoint, &s.filter);
        // Remembers the state of the mesh that this search sees; the path is stamped with it
        // later.
        s.startStamp = m_Mesh != nullptr ? offMeshChangeStamp(m_Mesh) : 0;
    }
    int done = 0;
    if ((s.status & kNavInProgress) != 0)
        s.status = stepPathSearch(s.query, budget, &done);
    // Tested apart from the stepping above, so a search that succeeds as soon as it begins is
    // finished in the same call.
    if ((s.status & kNavInProgress) == 0 && navSucceeded(s.status))
    {
        int n = 0;
        s.status = finishPathSearch(s.query, &n);
        if (navSucceeded(s.status) && n > s.resultCapacity)
        {
            // Rounds up to whole growth steps: with a step of 32, a path of 33 polygons gets 64
            // places. If memory runs out, the old buffer stays and its capacity limits what is
            // fetched.
            const int64_t grown = (static_cast<int64_t>(n) + s.growthStep - 1) / s.growthStep * s.growthStep;
            if (PolygonRef* result = Reallocate(s.result, static_cast<int32_t>(grown)))
            {
                s.result = result;
                s.resultCapacity = static_cast<int32_t>(grown);
            }
        }
        int taken = 0;
        if (navSucceeded(s.status))
        {
            const NavStatus took = takePathResult(s.query, s.result, &taken, s.resultCapacity);
            if (navFailed(took))
                s.status = took;
        }
        s.resultCount = taken;
    }
    return std::max(done, 0);
}

// An id that is zero or no longer current reads as failed, so the owner of an abandoned search
// learns of it here without further bookkeeping.
NavStatus CrowdManager::SearchStatus(int32_t id) const
{
    return id != 0 && id == m_Search.requestId ? m_Search.status : kNavFailure;
}

int32_t CrowdManager::SearchResultCount(int32_t id) const
{
    return id != 0 && id == m_Search.requestId ? m_Search.resultCount : 0;
}

// Copies the result out and closes the request, so it works once per id. With a wrong id only the
// count is written, as zero; the end point and stamp are left untouched.
NavStatus CrowdManager::TakeSearchResult(int32_t id, PolygonRef* buffer, int32_t capacity, int32_t* outCount,
                                         float outEndPoint[3], int32_t* outStamp)
{
    *outCount = 0;
    if (id == 0 || id != m_Search.requestId)
        return kNavFailure;
    const int32_t n = std::min(m_Search.resultCount, std::max(capacity, 0));
    if (n > 0)
        std::memcpy(buffer, m_Search.result, sizeof(PolygonRef) * static_cast<size_t>(n));
    *outCount = n;
    // The end point that was asked for, which a partial path may not reach; ProcessPathRequests
    // adjusts it in that case.
    Copy3(outEndPoint, m_Search.endPoint);
    *outStamp = m_Search.startStamp;
    // Read before AbandonSearch sets it to zero.
    const NavStatus status = m_Search.status;
    AbandonSearch();
    return status;
}

// Frees the request slot for the next StartSearch. The query, the result buffer and the id counter
// are kept for reuse.
void CrowdManager::AbandonSearch()
{
    m_Search.requestId = 0;
    m_Search.status = 0;
    m_Search.resultCount = 0;
    m_Search.lookedAt = 0;
}

void CrowdManager::MarkSearchStale(int32_t id)
{
    // The zero stamp travels with the result into the corridor's meshStamp. The search itself runs
    // on, so the agent still gets a path.
    if (id != 0 && id == m_Search.requestId && (m_Search.status & kNavInProgress) != 0)
        m_Search.startStamp = 0;
}

// ---- the update

int32_t CrowdManager::SliceCount(int32_t activeAgents, uint32_t workers)
{
    if (workers == 0 || activeAgents < kMinAgentsPerSlice)
        return 1;
    const int64_t byThreads = 4 * (static_cast<int64_t>(workers) + 1);
    return static_cast<int32_t>(
        std::max<int64_t>(1, std::min<int64_t>(std::min<int64_t>(byThreads, kWorkerQueries), activeAgents / 50)));
}

// Rebuilds all three lists from the slot tables, in ascending slot order. Indices into the active
// lists hold until the next call, so the grid, snapshots and neighbour lists built on them must be
// refreshed along with them.
void CrowdManager::BuildActiveLists()
{
    m_ActiveAgentCount = 0;
    m_LinksInUseCount = 0;
    for (int32_t i = 0; i < m_AgentCapacity; ++i)
        if ((m_Agents[i].flags & kAgentActive) != 0)
        {
            m_ActiveAgents[m_ActiveAgentCount++] = i;
            if (m_Links[i].link != 0)
                m_LinksInUse[m_LinksInUseCount++] = m_Links[i].link;
        }
    // IsLinkInUse searches by halving and so needs sorted entries; duplicates go, so that one
    // removal really frees a link.
    std::sort(m_LinksInUse, m_LinksInUse + m_LinksInUseCount);
    m_LinksInUseCount = static_cast<int32_t>(std::unique(m_LinksInUse, m_LinksInUse + m_LinksInUseCount) - m_LinksInUse);
    m_ActiveObstacleCount = 0;
    for (int32_t i = 0; i < m_ObstacleCapacity; ++i)
        if (m_Obstacles[i].shape != kObstacleFree)
            m_ActiveObstacles[m_ActiveObstacleCount++] = i;
}

// Copies what agents may need to know of each other, indexed by place in the active list. Taken
// between passes, it stays fixed while the jobs change the records.
void CrowdManager::TakeSnapshot()
{
    for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
    {
        const CrowdAgentRecord& agent = m_Agents[m_ActiveAgents[i]];
        AgentSnapshot& shot = m_Snapshot[i];
        Copy3(shot.position, agent.position);
        Copy3(shot.velocity, agent.velocity);
        shot.speed = Length3(agent.velocity);
        shot.radius = agent.settings.radius;
        shot.height = agent.settings.height;
        shot.priority = agent.settings.priority;
        shot.neighbourCount = agent.neighbourCount;
        std::memcpy(shot.neighbours, agent.neighbours, sizeof(shot.neighbours));
    }
}

// Divides the active agents into m_LastSlices ranges, runs one job for each and waits for them
// all.
void CrowdManager::RunPass(int pass, float dt)
{
    PassContext context;
    context.crowd = this;
    context.pass = pass;
    context.dt = dt;
    const int32_t slices = m_LastSlices;
    int32_t at = 0;
    for (int32_t k = 0; k < slices; ++k)
    {
        context.starts[k] = at;
        // Divides what remains by the slices that remain, so sizes differ by at most one: 10
        // agents in 3 slices start at 0, 3 and 6 and end at 10.
        at += (m_ActiveAgentCount - at) / (slices - k);
    }
    context.starts[slices] = m_ActiveAgentCount;
    JobFence fence;
    ScheduleJobForEach(fence, &CrowdPasses::SliceJob, &context, slices);
    // The jobs read context, a local variable, so the function must not return before they are
    // done.
    SyncFence(fence);
}

// Enters every active agent and obstacle with the area it covers from now until m_PredictionTime
// ahead. Agents take the ids 0 to n - 1 and obstacles follow from n, the numbering
// ResolveCollisions decodes.
void CrowdManager::RebuildGrid()
{
    const int32_t n = std::min(m_ActiveAgentCount, 65535);
    // Both kinds share the 16-bit ids, so obstacles get what the agents leave.
    const int32_t m = std::min(m_ActiveObstacleCount, 65535 - n);
    if (n + m == 0)
    {
        ClearGrid(m_Grid, 1.0f, 1.0f);
        return;
    }
    const float H = m_PredictionTime;
    double sumX = 0.0, sumZ = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        const CrowdAgentRecord& agent = m_Agents[m_ActiveAgents[i]];
        // A cell is as wide as the mean swept item. Two agents of radius 0.5, one still and one
        // moving at 2 along x with a prediction time of 1, measure 1 and 3, which gives cells of 2
        // in x.
        sumX += 2.0 * agent.settings.radius + H * std::fabs(agent.velocity[0]);
        sumZ += 2.0 * agent.settings.radius + H * std::fabs(agent.velocity[2]);
    }
    for (int32_t j = 0; j < m; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        sumX += 2.0 * obstacle.extents[0] + H * std::fabs(obstacle.velocity[0]);
        sumZ += 2.0 * obstacle.extents[2] + H * std::fabs(obstacle.velocity[2]);
    }
    // NaN sizes fall back to 1 as well.
    const double meanX = sumX / (n + m), meanZ = sumZ / (n + m);
    // The lower limit keeps cells from getting tiny, and the upper one keeps an infinite mean
    // within what a float can hold.
    const float cellX = meanX > 1.0 ? static_cast<float>(std::min(meanX, 1e30)) : 1.0f;
    const float cellZ = meanZ > 1.0 ? static_cast<float>(std::min(meanZ, 1e30)) : 1.0f;
    ClearGrid(m_Grid, cellX, cellZ);
    auto add = [&](uint16_t id, const float* at, const float* velocity, float growX, float growZ) {
        // The box spans the positions now and at the end of the prediction; min and max order them
        // for either direction of movement.
        const float endX = at[0] + H * velocity[0], endZ = at[2] + H * velocity[2];
        AddItem(m_Grid, id, std::min(at[0], endX) - growX, std::min(at[2], endZ) - growZ, std::max(at[0], endX) + growX,
                std::max(at[2], endZ) + growZ);
    };
    for (int32_t i = 0; i < n; ++i)
    {
        const CrowdAgentRecord& agent = m_Agents[m_ActiveAgents[i]];
        add(static_cast<uint16_t>(i), agent.position, agent.velocity, agent.settings.radius, agent.settings.radius);
    }
    for (int32_t j = 0; j < m; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        add(static_cast<uint16_t>(n + j), obstacle.centre, obstacle.velocity, obstacle.extents[0], obstacle.extents[2]);
    }
}

// Pushes overlapping agents apart in four rounds. Each round works out all displacements from
// unmoved positions and applies them afterwards, so the result of a round does not depend on who
// comes first. The push is horizontal, as sum[1] stays zero.
void CrowdManager::ResolveCollisions()
{
    for (int iteration = 0; iteration < 4; ++iteration)
    {
        for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
        {
            const int32_t slot = m_ActiveAgents[i];
            CrowdAgentRecord& agent = m_Agents[slot];
            Zero3(agent.displacement);
            // Agents on a link follow the link's line in CrossLinks and must not be pushed off it.
            if (m_Links[slot].link != 0)
                continue;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            float count = 0.0f;
            for (int32_t k = 0; k < agent.neighbourCount; ++k)
            {
                const int32_t id = agent.neighbours[k].index;
                if (id < m_ActiveAgentCount)
                {
                    const int32_t otherSlot = m_ActiveAgents[id];
                    const CrowdAgentRecord& other = m_Agents[otherSlot];
                    const float dx = agent.position[0] - other.position[0], dz = agent.position[2] - other.position[2];
                    const float d2 = dx * dx + dz * dz;
                    const float R = agent.settings.radius + other.settings.radius;
                    if (d2 > R * R)
                        continue;
                    const float d = std::sqrt(d2);
                    // Centres this close give no usable direction and would make the division
                    // below blow up. The agent steps aside at right angles to its desired
                    // velocity, with the sign set by slot order, so two agents with the same wish
                    // part to opposite sides.
                    if (d < 0.0001f)
                    {
                        const float* v = agent.desiredVelocity;
                        const float sign = slot <= otherSlot ? 1.0f : -1.0f;
                        sum[0] += sign * v[2] * 0.01f;
                        sum[2] += -sign * v[0] * 0.01f;
                    }
                    else
                    {
                        const float w = PriorityWeight(agent.settings.priority, other.settings.priority, 0.5f, 1.0f);
                        // Dividing by d turns dx and dz into a unit direction. Two equal agents of
                        // radius 0.5 at distance 0.8 overlap by 0.2 and move 0.2 * 0.5 * 0.7 =
                        // 0.07 each, which leaves 0.06; four rounds leave a lone pair about
                        // 0.0016.
                        const float k2 = (R - d) * w * 0.7f / d;
                        sum[0] += dx * k2;
                        sum[2] += dz * k2;
                    }
                    count += 1.0f;
                    continue;
                }
                // Ids from the active agent count upward are obstacles, as RebuildGrid numbered
                // them.
                const int32_t o = id - m_ActiveAgentCount;
                if (o >= m_ActiveObstacleCount)
                    continue;
                const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[o]];
                const Vector3f at(agent.position);
                // The height range from the agent's feet to its head, so obstacles above or below
                // it can be told from those beside it.
                const float ymin = agent.position[1], ymax = agent.position[1] + agent.settings.height;
                float depth = 0.0f;
                bool hit;
                if (obstacle.shape == kObstacleBox)
                {
                    float corners[8][3];
                    orientedBoxCorners(corners, obstacle.centre, obstacle.halfSize, obstacle.axisX, obstacle.axisY,
                                       obstacle.axisZ);
                    Vector3f boxCorners[8];
                    for (int c = 0; c < 8; ++c)
                        boxCorners[c] = Vector3f(corners[c]);
                    hit = BoxObstaclePenetration(boxCorners, at, agent.settings.radius, ymin, ymax, depth);
                }
                else
                    hit = CapsuleObstaclePenetration(Vector3f(obstacle.centre), Vector3f(obstacle.halfSize),
                                                     Vector3f(obstacle.axisY), at, agent.settings.radius, ymin, ymax,
                                                     depth);
                if (!hit)
                    continue;
                // The push leads away from the obstacle's centre. It carries no priority share,
                // because the obstacle doesn't give way and the agent has to cover the whole
                // depth.
                float dx = agent.position[0] - obstacle.centre[0], dz = agent.position[2] - obstacle.centre[2];
                const float l = std::sqrt(dx * dx + dz * dz);
                // Right at the centre any direction will do, and +x is taken.
                if (l < 0.0001f)
                    dx = 1.0f, dz = 0.0f;
                else
                    dx /= l, dz /= l;
                sum[0] += dx * depth * 0.7f;
                sum[2] += dz * depth * 0.7f;
                count += 1.0f;
            }
            // The mean rather than the sum, so that an agent touched from several sides is not
            // thrown further than its contacts call for.
            if (count > 0.0001f)
                for (int m = 0; m < 3; ++m)
                    agent.displacement[m] = sum[m] / count;
        }
        for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
        {
            const int32_t slot = m_ActiveAgents[i];
            if (m_Links[slot].link != 0)
                continue;
            CrowdAgentRecord& agent = m_Agents[slot];
            for (int m = 0; m < 3; ++m)
                agent.position[m] += agent.displacement[m];
        }
    }
}

// Sends agents that have reached an off-mesh link on to it. A link carries one agent at a time;
// since a link is marked as used within this loop, the agent in the lower slot goes first when two
// arrive together.
void CrowdManager::StartLinks(float dt)
{
    for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int32_t slot = m_ActiveAgents[i];
        CrowdAgentRecord& agent = m_Agents[slot];
        LinkTraversal& link = m_Links[slot];
        if (link.link != 0)
            continue;
        const int32_t last = agent.cornerCount - 1;
        const float v2 = agent.velocity[0] * agent.velocity[0] + agent.velocity[1] * agent.velocity[1] +
                         agent.velocity[2] * agent.velocity[2];
        // The link starts within 2.25 radii, or within the distance the agent covers in this step,
        // so a fast one doesn't run past it. With radius 0.4, speed 30 and a dt of 0.05 the limits
        // are 0.9 and 1.5, so a start 1.2 away still triggers.
        const float reach = 2.25f * agent.settings.radius;
        const bool trigger = last >= 0 && (agent.cornerFlags[last] & kStraightPathOffMesh) != 0 &&
                             (HorizontalSquared(agent.position, agent.cornerPoints[last]) < reach * reach ||
                              HorizontalSquared(agent.position, agent.cornerPoints[last]) < dt * dt * v2);
        if (!trigger)
        {
            if (agent.movementState == kMoveWaitingAtLink)
                agent.movementState = kMoveWalking;
            continue;
        }
        // Set before the link is tested: if it is taken, the agent remains in this state and tries
        // again at the next update.
        agent.movementState = kMoveWaitingAtLink;
        const PolygonRef ref = agent.cornerPolygons[last];
        if (IsLinkInUse(ref))
            continue;
        float start[3], end[3];
        // Moves the corridor past the link and yields the link's two ends in the direction of
        // travel. If that fails, the path can't be followed and is marked invalid.
        if (!MoveOverLink(agent.corridor, ref, start, end))
        {
            SetValid(agent.corridor, false);
            continue;
        }
        AddLinkInUse(ref);
        // The agent stands near the link's start, not on it; CrossLinks leads it from here to
        // linkStart first.
        Copy3(link.startPosition, agent.position);
        Copy3(link.linkStart, start);
        Copy3(link.linkEnd, end);
        link.link = ref;
        link.progress = 0.0f;
        link.length = std::sqrt(HorizontalSquared(start, end));
        agent.movementState = kMoveCrossingLink;
        // Corners and neighbours belong to the place the agent is leaving.
        agent.cornerCount = 0;
        agent.neighbourCount = 0;
    }
}

// Moves agents along their links: first from where they stood to the link's start, then across to
// its end, then back on to the mesh. Agents without kAgentUpdateLinkTraversal are left where they
// are, and their crossing is not ended here.
void CrowdManager::CrossLinks(float dt)
{
    for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int32_t slot = m_ActiveAgents[i];
        CrowdAgentRecord& agent = m_Agents[slot];
        LinkTraversal& link = m_Links[slot];
        if (link.link == 0 || (agent.settings.updateFlags & kAgentUpdateLinkTraversal) == 0)
            continue;
        link.progress += 2.0f * agent.settings.maxSpeed * dt;
        // The share of progress spent on reaching the start. For a length of 4 and a radius of 0.5
        // it is min(1.125, 0.6) = 0.6: progress 0.3 is halfway to the start, and progress 2.3 is
        // (2.3 - 0.6) / 3.4 = 0.5 of the way across.
        const float approach = std::min(2.25f * agent.settings.radius, 0.15f * link.length);
        float direction[3] = {0.0f, 0.0f, 0.0f};
        auto along = [&](const float* from, const float* to, float u) {
            for (int m = 0; m < 3; ++m)
                agent.position[m] = from[m] + u * (to[m] - from[m]);
        };
        auto crossing = [&]() {
            const float span = link.length - approach;
            // A link with no horizontal length has no span to divide by and counts as crossed.
            return span != 0.0f ? (link.progress - approach) / span : 1.0f;
        };
        if (link.progress < approach)
        {
            along(link.startPosition, link.linkStart, approach != 0.0f ? link.progress / approach : 1.0f);
            direction[0] = link.linkStart[0] - link.startPosition[0];
            direction[2] = link.linkStart[2] - link.startPosition[2];
        }
        else if (link.progress < link.length)
        {
            along(link.linkStart, link.linkEnd, crossing());
            direction[0] = link.linkEnd[0] - link.linkStart[0];
            direction[2] = link.linkEnd[2] - link.linkStart[2];
        }
        else
        {
            EndLinkCrossing(agent, link, true);
            // Progress may exceed the length, which puts the point a little beyond the end along
            // the link's line. MovePosition then takes the corridor there, and the agent adopts
            // the corridor's point.
            along(link.linkStart, link.linkEnd, crossing());
            if (m_Query != nullptr)
                MovePosition(agent.corridor, agent.position, m_Query, m_Filters[slot]);
            Copy3(agent.position, agent.corridor.position);
            direction[0] = agent.position[0] - link.linkEnd[0];
            direction[2] = agent.position[2] - link.linkEnd[2];
        }
        const float l = std::sqrt(direction[0] * direction[0] + direction[2] * direction[2]);
        // Where start and end coincide the direction stays zero, and so does the velocity.
        if (l > 0.0f)
            direction[0] /= l, direction[2] /= l;
        for (int m = 0; m < 3; ++m)
            agent.velocity[m] = agent.newVelocity[m] = direction[m] * agent.settings.maxSpeed;
    }
}

// Runs one step for the whole crowd. The order matters: lists before anything that uses their
// indices, paths before steering, the grid before the neighbour pass, and links last, on positions
// that collisions and the surface pass have settled.
void CrowdManager::CrowdUpdate(float dt)
{
    if (m_Agents == nullptr || m_Query == nullptr)
        return;
    BuildActiveLists();
    if (m_ActiveAgentCount == 0)
        return;
    m_LastSlices = SliceCount(m_ActiveAgentCount, GetJobQueue() != nullptr ? GetJobQueueThreadCount() : 0);
    // Done once here, before the jobs start, rather than from within them.
    if (m_Heights != nullptr)
        m_Heights->resolveTerrainData();
    RunPass(1, dt);
    // Requests change the queue and use m_Query, which the jobs share, so pass 1 leaves a flag and
    // the requests are made here on one thread.
    for (int32_t i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int32_t slot = m_ActiveAgents[i];
        CrowdAgentRecord& agent = m_Agents[slot];
        if ((agent.flags & kAgentWantsPath) == 0)
            continue;
        // A copy, because RequestMoveTarget writes to agent.targetPosition while it reads its
        // argument.
        float target[3];
        Copy3(target, agent.targetPosition);
        RequestMoveTarget(slot, target);
        agent.flags &= static_cast<uint8_t>(~kAgentWantsPath);
    }
    ProcessPathRequests();
    ChooseShortcut(dt);
    RebuildGrid();
    TakeSnapshot();
    RunPass(2, dt);
    // Taken again so that pass 3 sees the neighbour lists just found; the next one carries the
    // results of pass 3 on to pass 4.
    TakeSnapshot();
    RunPass(3, dt);
    TakeSnapshot();
    RunPass(4, dt);
    // Comes after pass 4 has moved the agents and before pass 5, so pushed positions are fitted to
    // the surface too.
    ResolveCollisions();
    RunPass(5, dt);
    StartLinks(dt);
    CrossLinks(dt);
    RunPass(6, dt);
}

// Refreshes the neighbour lists outside the update. The active lists, grid and snapshot are all
// redone first, in the update's order, because agents added or removed since then have shifted the
// indices they share.
void CrowdManager::RebuildNeighbourLists()
{
    if (m_Agents == nullptr)
        return;
    BuildActiveLists();
    m_LastSlices = SliceCount(m_ActiveAgentCount, GetJobQueue() != nullptr ? GetJobQueueThreadCount() : 0);
    RebuildGrid();
    TakeSnapshot();
    RunPass(7, 0.0f);
}
