// The crowd update's avoidance passes: avoidance, integration, following
// the surface and measuring the velocity; the pass dispatch and the slice job.
#include "Runtime/Navigation/Crowd/CrowdInternals.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Runtime/Navigation/Crowd/CrowdMath.h"
#include "Runtime/Navigation/NavMesh/HeightMeshQuery.h"
#include "Runtime/Navigation/NavMesh/NavGeometry.h"
#include "Runtime/Navigation/ObstacleShapes.h"

using namespace crowd_math;
using namespace crowd_internals;

// Pass 4: avoidance, then integration.
void CrowdPasses::Avoid(int32_t i, AvoidanceSampler& sampler)
{
    CrowdAgentRecord& agent = Agent(i);
    const CrowdAgentSettings& settings = agent.settings;
    // newVelocity is still written for agents that skip avoidance, because Integrate steers
    // towards it.
    if ((settings.updateFlags & kAgentUpdateAvoidance) == 0 || settings.avoidanceLevel == 0 || Crossing(i))
    {
        Copy3(agent.newVelocity, agent.desiredVelocity);
        return;
    }
    // The sampler is shared by the whole slice, so the previous agent's shapes must be cleared
    // before anything is added.
    ResetSampler(sampler, agent.position, settings.radius, settings.height);
    // Neighbours are read from the snapshot, not from their live records, which other slices may
    // already be moving in Integrate.
    const CrowdManager::AgentSnapshot& me = crowd.m_Snapshot[i];
    for (int32_t k = 0; k < agent.neighbourCount; ++k)
    {
        const int32_t id = agent.neighbours[k].index;
        // Neighbour indices share one range: agents first, then obstacles. With 10 active agents,
        // index 12 is entry 2 of m_ActiveObstacles, which in turn gives the slot in m_Obstacles.
        if (id < crowd.m_ActiveAgentCount)
        {
            const CrowdManager::AgentSnapshot& other = crowd.m_Snapshot[id];
            float weight = PriorityWeight(me.priority, other.priority, 0.5f, 1.0f);
            bool seesMe = false;
            for (int32_t m = 0; m < other.neighbourCount; ++m)
                seesMe = seesMe || other.neighbours[m].index == i;
            // A neighbour that does not list this agent will not steer around it, so this agent
            // takes on the whole avoidance.
            if (!seesMe)
                weight = 1.0f;
            AddCircle(sampler, other.position, other.velocity, other.radius, weight);
            continue;
        }
        const int32_t o = id - crowd.m_ActiveAgentCount;
        if (o >= crowd.m_ActiveObstacleCount)
            continue;
        const CrowdObstacle& obstacle = crowd.m_Obstacles[crowd.m_ActiveObstacles[o]];
        AvoidanceObstacleShape shape;
        Copy3(shape.centre, obstacle.centre);
        Copy3(shape.velocity, obstacle.velocity);
        Copy3(shape.halfSize, obstacle.halfSize);
        Copy3(shape.axisX, obstacle.axisX);
        Copy3(shape.axisY, obstacle.axisY);
        Copy3(shape.axisZ, obstacle.axisZ);
        if (obstacle.shape == kObstacleBox)
            AddBoxObstacle(sampler, shape);
        else
            AddCapsuleObstacle(sampler, shape);
    }
    for (int32_t w = 0; w < agent.walls.count; ++w)
        AddWall(sampler, agent.walls.segments[w].start, agent.walls.segments[w].end);
    int samples = 0;
    // Levels above 4 use entry 4, and level 0 has already returned above. desiredSpeed is the
    // speed limit, so when it is zero and a circle or wall was added, newVelocity becomes zero.
    SampleVelocity(sampler, agent.velocity, agent.desiredVelocity, crowd.m_Avoidance[std::min<int>(settings.avoidanceLevel, 4)],
                   agent.desiredSpeed, crowd.m_PredictionTime, agent.newVelocity, &samples);
}

void CrowdPasses::Integrate(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    // effectiveVelocity holds the old position until MeasureVelocity turns it into a velocity. It
    // is stored before the crossing check, as MeasureVelocity runs for crossing agents too.
    Copy3(agent.effectiveVelocity, agent.position);
    if (Crossing(i))
        return;
    const float step = dt * agent.settings.maxAcceleration;
    // The position moves with the velocity from before this step; the velocity change below takes
    // effect in the next update.
    for (int k = 0; k < 3; ++k)
        agent.position[k] += dt * agent.velocity[k];
    if ((agent.flags & kAgentBraking) != 0)
    {
        // While braking, the result of avoidance is overwritten. Speeding up is limited by the
        // acceleration step, but slowing down takes the desired velocity at once, with no limit.
        if (Length3(agent.desiredVelocity) > Length3(agent.velocity))
        {
            MoveToward(agent.velocity, agent.desiredVelocity, step);
            Copy3(agent.desiredVelocity, agent.velocity);
            Copy3(agent.newVelocity, agent.velocity);
        }
        else
        {
            Copy3(agent.velocity, agent.desiredVelocity);
            Copy3(agent.newVelocity, agent.desiredVelocity);
        }
    }
    else
        MoveToward(agent.velocity, agent.newVelocity, step);
}

// Pass 5.
void CrowdPasses::FollowSurface(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    if (Crossing(i))
    {
        agent.remainingDistance = kUnbounded;
        return;
    }
    PolygonCorridor& corridor = agent.corridor;
    // The corridor is moved to the integrated position first and its own resulting position is
    // copied back, so agent and corridor agree before the corners are searched.
    MovePosition(corridor, agent.position, query, Filter(i));
    Copy3(agent.position, corridor.position);
    // An idle agent has no path to keep, so its corridor shrinks to the polygon it stands on.
    if (agent.movementState == kMoveIdle)
        ResetToPolygon(corridor, corridor.First(), corridor.position);
    int count = 0;
    FindCorners(corridor, query, &agent.cornerPoints[0][0], agent.cornerFlags, agent.cornerPolygons, &count, 4);
    agent.cornerCount = count;
    agent.remainingDistance = RemainingDistance(agent);
    // This comes last and changes only the agent's y; corridor.position keeps the height it had.
    if (crowd.m_Heights != nullptr && crowd.m_Heights->holdsHeightData())
    {
        Vector3f lifted(agent.position);
        if (crowd.m_Heights->adjustPositionHeight(lifted))
            agent.position[1] = lifted.y;
    }
}

// Pass 6.
void CrowdPasses::MeasureVelocity(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    // A zero dt gives a zero velocity instead of a division by zero. Moving from x = 3.0 to 3.2
    // with dt 0.1 gives 2.
    const float k = dt > 0.0f ? 1.0f / dt : 0.0f;
    for (int m = 0; m < 3; ++m)
        agent.effectiveVelocity[m] = (agent.position[m] - agent.effectiveVelocity[m]) * k;
}

void CrowdPasses::Run(int pass, int32_t begin, int32_t end)
{
    // The numbers are identifiers, not an order to run in: 7 is a neighbour search without the
    // conditions that pass 2 applies. An unknown number does nothing.
    switch (pass)
    {
        case 1:
            for (int32_t i = begin; i < end; ++i)
                if (!Crossing(i))
                    CheckPath(i);
            for (int32_t i = begin; i < end; ++i)
                if (!Crossing(i))
                    CheckRepath(i);
            break;
        case 7:
            for (int32_t i = begin; i < end; ++i)
                FindNeighbours(i);
            break;
        case 2:
            for (int32_t i = begin; i < end; ++i)
            {
                CrowdAgentRecord& agent = Agent(i);
                // Agents left out get a zero count, so that a neighbour list from an earlier
                // update is not used again.
                if (!Crossing(i) && (agent.settings.updateFlags & kAgentUpdateAvoidance) != 0)
                    FindNeighbours(i);
                else
                    agent.neighbourCount = 0;
            }
            for (int32_t i = begin; i < end; ++i)
                if (!Crossing(i) && (Agent(i).settings.updateFlags & kAgentUpdateAvoidance) != 0)
                    GatherAgentWalls(i);
            break;
        case 3:
            // FollowCorners runs for the whole slice before Steer, and only for walking agents,
            // whereas Steer runs for all.
            for (int32_t i = begin; i < end; ++i)
                if (Agent(i).movementState == kMoveWalking)
                    FollowCorners(i);
            for (int32_t i = begin; i < end; ++i)
                Steer(i);
            break;
        case 4:
        {
            // One sampler of more than 10 KB lives on the worker's stack for the whole slice.
            // Avoid has to finish for an agent before Integrate, which consumes its newVelocity
            // and moves its position.
            AvoidanceSampler sampler;
            for (int32_t i = begin; i < end; ++i)
                Avoid(i, sampler);
            for (int32_t i = begin; i < end; ++i)
                Integrate(i);
            break;
        }
        case 5:
            for (int32_t i = begin; i < end; ++i)
                FollowSurface(i);
            break;
        case 6:
            for (int32_t i = begin; i < end; ++i)
                MeasureVelocity(i);
            break;
        default:
            break;
    }
}

void CrowdPasses::SliceJob(void* data, unsigned slice)
{
    auto& context = *static_cast<CrowdManager::PassContext*>(data);
    // Each slice uses its own query object, so slices running together do not share query state.
    // starts needs one entry more than there are slices: with {0, 50, 100}, slice 1 handles agents
    // 50 to 99.
    CrowdPasses passes{*context.crowd, context.crowd->m_WorkerQueries[slice], context.dt};
    passes.Run(context.pass, context.starts[slice], context.starts[slice + 1]);
}
