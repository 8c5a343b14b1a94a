#pragma once
// What the crowd's files share: its small helpers and the update's job
// passes over slices of the active agents, defined as the steering passes
// (CrowdSteering.cpp: paths, neighbours, corners, steering) and the
// avoidance passes (CrowdAvoidance.cpp: avoidance, integration, the
// surface, the velocity). The manager's obstacles are in CrowdObstacles.cpp.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Runtime/Navigation/Crowd/AvoidanceSampler.h"
#include "Runtime/Navigation/Crowd/CrowdMath.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"

namespace crowd_internals
{
constexpr float kUnbounded = std::numeric_limits<float>::infinity();

// v moved toward target by at most maxStep (exactly the target within
// reach; an unbounded or NaN step reaches it).
inline void MoveToward(float* v, const float* target, float maxStep)
{
    const float d[3] = {target[0] - v[0], target[1] - v[1], target[2] - v[2]};
    const float length = crowd_math::Length3(d);
    if (!(length > maxStep))
    {
        crowd_math::Copy3(v, target);
        return;
    }
    const float k = maxStep / length;
    v[0] += d[0] * k, v[1] += d[1] * k, v[2] += d[2] * k;
}

// Positions from outside: the mesh queries take only finite ones.
inline bool Finite3(const float* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

inline bool Passable(const dtNavMesh* mesh, const dtQueryFilter& filter, PolygonRef ref)
{
    return ref != 0 && (polygonFlags(mesh, ref) & filter.includeFlags) != 0;
}

// The weight another agent's push or avoidance share takes by priority:
// equal halves, a more important other all of it, a less important none.
inline float PriorityWeight(uint8_t mine, uint8_t other, float equal, float higher)
{
    return mine == other ? equal : other > mine ? higher : 0.0f;
}

// An unused obstacle: zero, its axes the unit ones.
inline void InitObstacle(CrowdObstacle& obstacle)
{
    std::memset(&obstacle, 0, sizeof(obstacle));
    obstacle.axisX[0] = obstacle.axisY[1] = obstacle.axisZ[2] = 1.0f;
}
}

// The work of the job passes on one slice of the active agents.
struct CrowdPasses
{
    CrowdManager& crowd;
    dtNavMeshQuery* query;
    float dt;

    CrowdAgentRecord& Agent(int32_t i) { return crowd.m_Agents[crowd.m_ActiveAgents[i]]; }
    const dtQueryFilter& Filter(int32_t i) { return crowd.m_Filters[crowd.m_ActiveAgents[i]]; }
    bool Crossing(int32_t i) { return crowd.m_Links[crowd.m_ActiveAgents[i]].link != 0; }

    void ResetPath(CrowdAgentRecord& agent, PolygonRef first, const float* p);

    // Pass 1.
    void CheckPath(int32_t i);

    void CheckRepath(int32_t i);

    // Pass 2.
    void FindNeighbours(int32_t i);

    void GatherAgentWalls(int32_t i);

    // Pass 3, first half.
    void FollowCorners(int32_t i);

    // Pass 3, second half.
    void Steer(int32_t i);

    // Pass 4: avoidance, then integration.
    void Avoid(int32_t i, AvoidanceSampler& sampler);

    void Integrate(int32_t i);

    // Pass 5.
    void FollowSurface(int32_t i);

    // Pass 6.
    void MeasureVelocity(int32_t i);

    static void SliceJob(void* data, unsigned slice);
    void Run(int pass, int32_t begin, int32_t end);
};

struct CrowdManager::PassContext
{
    CrowdManager* crowd;
    int pass;
    float dt;
    int32_t starts[kWorkerQueries + 1];
};
