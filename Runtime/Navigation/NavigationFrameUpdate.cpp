// The navigation manager's two frame hooks: the navigation update (slot 0,
// before the scripts' Update) installs last frame's carving, keeps agents on
// rebuilt links, steps the crowd and writes the agents back in jobs; the
// obstacle pass (slot 1, after them) gives each obstacle its role and starts
// the carving.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Navigation/Carving/CarvingScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMeshAgent.h"
#include "Runtime/Navigation/NavMeshObstacle.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Navigation/OffMeshLink.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

namespace
{
constexpr int32_t kMaxWriteBackJobs = 16;
// One record per range; the main thread fills them and waits for the group
// before it reads the slots, so the workers never share a record.
AgentWriteBackJobData g_WriteBackJobs[kMaxWriteBackJobs];

// How the jobs of one write-back share its ranges out. Each thread that runs
// them (the calling thread and every worker: the lanes) has its own
// consecutive ranges, the same every frame, and takes those first: its
// agents' Transforms, agents and crowd records then stay in its processor's
// cache from frame to frame. A job scheduled onto whichever thread comes
// first would move them between processors, which cost more than the
// writing itself. Ranges a late thread has not taken go to the others, last
// first. Written before the jobs are scheduled, but for the taken bits.
struct WriteBackShares
{
    std::atomic<uint32_t> taken{0};
    int32_t ranges = 0;
    int32_t lanes = 1;
};
WriteBackShares g_WriteBackShares;

// The record a write-back job runs: one not yet taken, of the calling
// thread's lane when there is one. As many jobs as ranges, so every job
// finds one.
int32_t TakeWriteBackRange()
{
    WriteBackShares& shares = g_WriteBackShares;
    const int32_t lane = GetJobWorkerIndex() % shares.lanes;
    const int32_t first = lane * shares.ranges / shares.lanes;
    const int32_t end = (lane + 1) * shares.ranges / shares.lanes;
    const uint32_t all = (1u << shares.ranges) - 1u;
    const uint32_t own = ((1u << end) - 1u) & ~((1u << first) - 1u);
    uint32_t taken = shares.taken.load(std::memory_order_relaxed);
    for (;;)
    {
        const uint32_t free = all & ~taken;
        if (free == 0)
            return -1;
        const uint32_t pick = (free & own) != 0 ? (free & own) & (0u - (free & own))
                                                : 1u << (31 - __builtin_clz(free));
        if (shares.taken.compare_exchange_weak(taken, taken | pick, std::memory_order_relaxed))
            return __builtin_ctz(pick);
    }
}

// A slot the job leaves for the calling thread to write: its agent is below
// another agent's Transform. Never a change mask (bits 0 and 1 only).
constexpr uint32_t kWrittenAfterTheJobs = 0x80000000u;

// Finite and no larger than the crowd's sizes and speeds go (1e15).
bool WithinCrowdRange(const Vector3f& v)
{
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(v[k]) <= 1e15f))
            return false;
    return true;
}

// Whether marking the Transform changed reaches nothing but itself: no
// children, and no component of its game object takes the change message
// (the agents' own is switched off meanwhile). Such a Transform is marked
// by the job that wrote it: reading the message table only.
bool MarkedAlone(const Transform& transform, const EngineMessageTable* table)
{
    if (transform.GetChildrenCount() != 0)
        return false;
    const GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject == nullptr || table == nullptr)
        return true;
    for (int c = 0; c < gameObject->GetComponentCount(); ++c)
        if (table->HasMessageCallback(gameObject->GetComponentClassIDAtIndex(c), kMessageOnTransformChanged.m_Index))
            return false;
    return true;
}

// Whether the Transform is the own Transform of a registered agent's game
// object: one that a write-back job may be writing.
bool IsAgentTransform(const Transform& transform)
{
    const GameObject* gameObject = transform.GetGameObjectPtr();
    if (gameObject == nullptr || gameObject->GetTransformComponent() != &transform)
        return false;
    for (int c = 0; c < gameObject->GetComponentCount(); ++c)
        if (IsDerivedFrom(gameObject->GetComponentClassIDAtIndex(c), NavMeshAgent::kClassID))
            if (const auto* agent = static_cast<const NavMeshAgent*>(gameObject->GetComponentPtrAtIndex(c));
                agent != nullptr && agent->GetManagerIndex() != -1)
                return true;
    return false;
}

// Whether a Transform above this one belongs to another agent. Run in the
// jobs: it reads only parent links, component lists and registry indices,
// which nothing changes while they run.
bool BelowAnotherAgent(const Transform& transform)
{
    for (const Transform* t = transform.GetParent(); t != nullptr; t = t->GetParent())
        if (IsAgentTransform(*t))
            return true;
    return false;
}
}

int32_t NavigationManager::WriteBackJobRanges(int32_t count, int32_t sizes[16])
{
    if (count <= 0)
        return 0;
    const int32_t jobs = std::min(count / 10 + 1, kMaxWriteBackJobs);
    int32_t remaining = count;
    for (int32_t j = 0; j < jobs; ++j)
    {
        sizes[j] = remaining / (jobs - j);
        remaining -= sizes[j];
    }
    return jobs;
}

void NavigationManager::AgentWriteBackJob(void* data, unsigned)
{
    // The thread, not the job's index, picks the range (see WriteBackShares).
    const int32_t range = TakeWriteBackRange();
    if (range < 0)
        return;
    AgentWriteBackJobData& job = static_cast<AgentWriteBackJobData*>(data)[range];
    int32_t left = 0;
    for (int32_t i = 0; i < job.count; ++i)
    {
        NavMeshAgent* agent = job.agents[i];
        Transform* own = agent != nullptr ? agent->GetTransformPtr() : nullptr;
        if (own == nullptr)
        {
            job.transforms[i] = nullptr;
            job.masks[i] = 0;
            continue;
        }
        // An agent below another agent's Transform would read a parent that
        // another job may be writing: it is written after the jobs, parents
        // first. Agents at the root (the usual case) need no search.
        if (own->GetParent() != nullptr && BelowAnotherAgent(*own))
        {
            job.transforms[i] = own;
            job.masks[i] = kWrittenAfterTheJobs;
            ++left;
            continue;
        }
        const uint32_t mask = agent->WriteBackTransform(job.dt, job.transforms[i]);
        // Marked here, on the processor that holds what it just wrote; the
        // others are marked after the jobs, on the calling thread.
        Transform& transform = *job.transforms[i];
        if (mask != 0 && MarkedAlone(transform, job.messages))
        {
            // Nothing to tell: a leaf's marking is its cache's (and any
            // changes still pending, which the full marking takes in).
            if (transform.GetPendingChanges() == 0)
                transform.InvalidateCachesRecursive();
            else
                transform.SetDirtyRecursive(static_cast<int>(mask));
            job.masks[i] = 0;
        }
        else
        {
            job.masks[i] = mask;
            left += mask != 0 ? 1 : 0;
        }
    }
    job.leftForCaller = left;
}

void NavigationManager::UpdateNavigation()
{
    if (m_Query == nullptr)
        return;
    if (m_Carving != nullptr)
        m_Carving->ApplyCarveResults();
    std::vector<std::pair<size_t, int32_t>> crossing;
    for (size_t i = 0; i < m_Agents.size(); ++i)
    {
        const PolygonRef link = m_Agents[i]->GetTraversedLink();
        int32_t userId = 0;
        if (link != 0 && navSucceeded(offMeshUserId(m_Mesh, link, &userId)) && userId != 0)
            crossing.emplace_back(i, userId);
    }
    UpdateOffMeshLinkComponents();
    for (const auto& [i, userId] : crossing)
    {
        if (i >= m_Agents.size())
            continue;
        Object* object = FindLoadedObject(userId);
        if (object == nullptr || !object->IsDerivedFrom<OffMeshLink>())
            continue;
        const PolygonRef connection = static_cast<OffMeshLink*>(object)->GetConnection();
        if (connection != 0)
            m_Agents[i]->SetTraversedLink(connection);
    }
    UpdateCrowd();
}

void NavigationManager::UpdateOffMeshLinkComponents()
{
    for (size_t i = 0; i < m_OffMeshLinks.size(); ++i)
    {
        if (IsWorldPlaying())
            m_OffMeshLinks[i]->UpdateLink();
        else
            m_OffMeshLinks[i]->UpdateConnection();
    }
}

void NavigationManager::UpdateCrowd()
{
    const TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetDeltaTime() : 0.0f;
    if (dt == 0.0f || m_Agents.empty() || m_Crowd == nullptr)
        return;
    m_Crowd->CrowdUpdate(dt);
    WriteBackAgents(dt);
}

void NavigationManager::WriteBackAgents(float dt)
{
    const int32_t count = static_cast<int32_t>(m_Agents.size());
    if (count == 0)
        return;
    // Every slot is written by the job of its range.
    dynamic_array<Transform*> transforms(kMemTempAlloc);
    dynamic_array<uint32_t> masks(kMemTempAlloc);
    transforms.resize_uninitialized(static_cast<size_t>(count));
    masks.resize_uninitialized(static_cast<size_t>(count));

    // The agents must not take their own write-back for a move from outside:
    // their message is off from here until every Transform is marked.
    const bool messages = HasEngineMessageTable();
    if (messages)
        GetMessageHandler().SetMessageSupport(NavMeshAgent::kClassID, kMessageOnTransformChanged.m_Index, false);
    const EngineMessageTable* table = messages ? &GetMessageHandler() : nullptr;

    int32_t sizes[kMaxWriteBackJobs];
    const int32_t jobs = WriteBackJobRanges(count, sizes);
    int32_t first = 0;
    for (int32_t j = 0; j < jobs; ++j)
    {
        AgentWriteBackJobData& job = g_WriteBackJobs[j];
        job.agents = m_Agents.data() + first;
        job.transforms = transforms.data() + first;
        job.masks = masks.data() + first;
        job.count = sizes[j];
        job.dt = dt;
        job.messages = table;
        job.leftForCaller = 0;
        first += sizes[j];
    }
    g_WriteBackShares.ranges = jobs;
    g_WriteBackShares.lanes = static_cast<int32_t>(GetJobQueueThreadCount()) + 1;
    g_WriteBackShares.taken.store(0, std::memory_order_relaxed);
    JobFence fence;
    ScheduleJobForEach(fence, &AgentWriteBackJob, g_WriteBackJobs, jobs);
    SyncFence(fence);

    // What the jobs left, in registry order: the agents below another agent,
    // written here parents first; then the changes that reach a listener or
    // a child. Ranges that left nothing are not read again.
    std::vector<std::pair<int, int32_t>> nested;
    first = 0;
    for (int32_t j = 0; j < jobs; first += sizes[j], ++j)
        if (g_WriteBackJobs[j].leftForCaller != 0)
            for (int32_t i = first; i < first + sizes[j]; ++i)
                if (masks[static_cast<size_t>(i)] == kWrittenAfterTheJobs)
                    nested.emplace_back(transforms[static_cast<size_t>(i)]->GetDepth(), i);
    std::stable_sort(nested.begin(), nested.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, i] : nested)
        masks[static_cast<size_t>(i)] =
            m_Agents[static_cast<size_t>(i)]->WriteBackTransform(dt, transforms[static_cast<size_t>(i)]);

    first = 0;
    for (int32_t j = 0; j < jobs; first += sizes[j], ++j)
        if (g_WriteBackJobs[j].leftForCaller != 0)
            for (int32_t i = first; i < first + sizes[j]; ++i)
            {
                const uint32_t mask = masks[static_cast<size_t>(i)];
                if (mask != 0 && transforms[static_cast<size_t>(i)] != nullptr)
                    transforms[static_cast<size_t>(i)]->SetDirtyRecursive(static_cast<int>(mask));
            }
    if (messages)
        GetMessageHandler().SetMessageSupport(NavMeshAgent::kClassID, kMessageOnTransformChanged.m_Index, true);
}

void NavigationManager::UpdateObstacles()
{
    for (size_t i = 0; i < m_Obstacles.size(); ++i)
    {
        ObstacleEntry& entry = m_Obstacles[i];
        NavMeshObstacle& obstacle = *entry.obstacle;
        obstacle.UpdateState();
        const bool carving = obstacle.IsCarving();
        if (m_Carving != nullptr)
        {
            if (carving && entry.carvingHandle == -1)
                m_Carving->AddObstacle(obstacle, entry.carvingHandle);
            else if (!carving && entry.carvingHandle != -1)
                m_Carving->RemoveObstacle(entry.carvingHandle);
        }
        if (m_Crowd == nullptr)
            continue;
        if (carving)
        {
            if (entry.crowdHandle != -1)
                m_Crowd->RemoveCrowdObstacle(entry.crowdHandle);
            continue;
        }
        Vector3f centre, xAxis, yAxis, zAxis;
        obstacle.GetWorldCenterAndAxes(centre, xAxis, yAxis, zAxis);
        const Vector3f velocity = obstacle.GetVelocity();
        const Vector3f extents = obstacle.GetWorldExtents();
        // A shape from a hostile scene (infinite sizes, a lost Transform)
        // would turn the avoidance's sums and sorts into NaNs: such an
        // obstacle is left out of the crowd until it is sound again.
        if (!WithinCrowdRange(centre) || !WithinCrowdRange(velocity) || !WithinCrowdRange(extents) ||
            !WithinCrowdRange(xAxis) || !WithinCrowdRange(yAxis) || !WithinCrowdRange(zAxis))
        {
            if (entry.crowdHandle != -1)
                m_Crowd->RemoveCrowdObstacle(entry.crowdHandle);
            continue;
        }
        if (entry.crowdHandle == -1)
            entry.crowdHandle = m_Crowd->AddCrowdObstacle();
        if (entry.crowdHandle == -1)
            continue;
        m_Crowd->SetObstaclePose(entry.crowdHandle, centre.GetPtr(), velocity.GetPtr());
        if (obstacle.GetShape() == NavMeshObstacle::kBox)
            m_Crowd->SetObstacleBox(entry.crowdHandle, extents.GetPtr(), xAxis.GetPtr(), yAxis.GetPtr(), zAxis.GetPtr());
        else
            m_Crowd->SetObstacleCapsule(entry.crowdHandle, extents.GetPtr(), xAxis.GetPtr(), yAxis.GetPtr(),
                                        zAxis.GetPtr());
    }
}

void NavigationManager::ScheduleCarving()
{
    if (m_Carving == nullptr)
        return;
    m_Carving->CollectCarveJobs();
    m_Carving->ScheduleCarveJobs();
    if (!IsWorldPlaying())
        m_Carving->ApplyCarveResults();
}
