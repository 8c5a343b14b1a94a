// The navigation manager's two frame hooks: the navigation update (slot 0,
// before the scripts' Update) installs last frame's carving, keeps agents on
// rebuilt links, steps the crowd and writes the agents back in jobs; the
// obstacle pass (slot 1, after them) gives each obstacle its role and starts
// the carving.
#include <algorithm>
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
// One record per job; the main thread fills them and waits for the group
// before it reads the slots, so the workers never share a record.
AgentWriteBackJobData g_WriteBackJobs[kMaxWriteBackJobs];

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

// Whether a Transform above this one belongs to another agent.
bool BelowAnotherAgent(const Transform& transform, const std::vector<const Transform*>& sortedAgentTransforms)
{
    for (const Transform* t = transform.GetParent(); t != nullptr; t = t->GetParent())
        if (std::binary_search(sortedAgentTransforms.begin(), sortedAgentTransforms.end(), t))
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

void NavigationManager::AgentWriteBackJob(void* data, unsigned index)
{
    const AgentWriteBackJobData& job = static_cast<AgentWriteBackJobData*>(data)[index];
    for (int32_t i = 0; i < job.count; ++i)
    {
        if (job.agents[i] == nullptr)
            continue;
        const uint32_t mask = job.agents[i]->WriteBackTransform(job.dt, job.transforms[i]);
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
            job.masks[i] = mask;
    }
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
    dynamic_array<Transform*> transforms(static_cast<size_t>(count), kMemTempAlloc);
    dynamic_array<uint32_t> masks(static_cast<size_t>(count), kMemTempAlloc);
    dynamic_array<NavMeshAgent*> jobAgents(static_cast<size_t>(count), kMemTempAlloc);
    std::fill(transforms.begin(), transforms.end(), nullptr);
    std::fill(masks.begin(), masks.end(), 0u);
    std::copy(m_Agents.begin(), m_Agents.end(), jobAgents.begin());

    // An agent below another agent's Transform reads a parent that another
    // job may be writing: those are written here afterwards, parents first.
    // Agents at the root (the usual case) need no search.
    std::vector<std::pair<int, int32_t>> nested;
    std::vector<const Transform*> agentTransforms;
    for (int32_t i = 0; i < count; ++i)
    {
        const Transform* transform = m_Agents[static_cast<size_t>(i)]->GetTransformPtr();
        if (transform == nullptr || transform->GetParent() == nullptr)
            continue;
        if (agentTransforms.empty())
        {
            agentTransforms.reserve(m_Agents.size());
            for (NavMeshAgent* agent : m_Agents)
                if (const Transform* own = agent->GetTransformPtr())
                    agentTransforms.push_back(own);
            std::sort(agentTransforms.begin(), agentTransforms.end());
        }
        if (BelowAnotherAgent(*transform, agentTransforms))
        {
            jobAgents[static_cast<size_t>(i)] = nullptr;
            nested.emplace_back(transform->GetDepth(), i);
        }
    }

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
        job.agents = jobAgents.data() + first;
        job.transforms = transforms.data() + first;
        job.masks = masks.data() + first;
        job.count = sizes[j];
        job.dt = dt;
        job.messages = table;
        first += sizes[j];
    }
    JobFence fence;
    ScheduleJobForEach(fence, &AgentWriteBackJob, g_WriteBackJobs, jobs);
    SyncFence(fence);

    std::stable_sort(nested.begin(), nested.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [depth, i] : nested)
        masks[static_cast<size_t>(i)] =
            m_Agents[static_cast<size_t>(i)]->WriteBackTransform(dt, transforms[static_cast<size_t>(i)]);

    for (int32_t i = 0; i < count; ++i)
        if (masks[static_cast<size_t>(i)] != 0 && transforms[static_cast<size_t>(i)] != nullptr)
            transforms[static_cast<size_t>(i)]->SetDirtyRecursive(static_cast<int>(masks[static_cast<size_t>(i)]));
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
