// The crowd update's steering passes: the path checked and repaired, the
// neighbours and walls gathered, the corners followed and the steering.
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

// Drops the path together with what was derived from it, so no later pass steers by old corners,
// walls or neighbours. The idle state makes Steer ask for no speed until the agent walks again,
// and kAgentWantsPath marks it for a new path. A first of 0 means no polygon was found, which
// leaves the corridor invalid.
void CrowdPasses::ResetPath(CrowdAgentRecord& agent, PolygonRef first, const float* p)
{
    if (first != 0)
        ResetToPolygon(agent.corridor, first, p);
    else
        ResetInvalid(agent.corridor);
    agent.flags |= kAgentWantsPath;
    agent.flags &= static_cast<uint8_t>(~kAgentQueued);
    agent.walls.ClearWalls();
    agent.cornerCount = 0;
    agent.neighbourCount = 0;
    agent.targetPolygon = 0;
    agent.movementState = kMoveIdle;
    agent.remainingDistance = -1.0f;
    Zero3(agent.desiredVelocity);
}

// Pass 1.
void CrowdPasses::CheckPath(int32_t i)
{
    // Finds the first impassable polygon near the agent (index h), searches a short way round it
    // to a later polygon of the same path (index k), and splices that piece in. The kept target
    // stays the same.
    CrowdAgentRecord& agent = Agent(i);
    const dtQueryFilter& filter = Filter(i);
    const dtNavMesh* mesh = crowd.m_Mesh;
    PolygonCorridor& corridor = agent.corridor;
    float p[3];
    Copy3(p, agent.position);
    const float* target = corridor.target;
    const bool partial = corridor.IsPartial();
    PolygonRef first = corridor.First();
    int32_t h = -1;
    // With the agent's own polygon impassable, the agent moves to the nearest passable point, and
    // h = 0 forces a repair from the very start of the path.
    if (!Passable(mesh, filter, first))
    {
        PolygonRef found = 0;
        float nearest[3];
        if (navFailed(findNearestPoly(query, p, crowd.m_SearchExtents, filter, &found, nearest)) || found == 0)
        {
            ResetPath(agent, 0, p);
            return;
        }
        Copy3(p, nearest);
        Copy3(agent.position, p);
        first = found;
        h = 0;
    }
    const int32_t n = corridor.count;
    // Only the first 8 polygons are looked at; a break farther ahead is met once the agent has
    // come closer.
    if (h < 0)
        for (int32_t k = 0; k < std::min(n, 8); ++k)
            if (!Passable(mesh, filter, corridor.path[k]))
            {
                h = k;
                break;
            }
    if (h < 0)
        return;
    // Index of the last polygon kept before the break: h = 5 keeps up to 4, while h = 0 or 1 keeps
    // only the first polygon.
    const int32_t keep = std::max(h - 1, 0);
    PolygonRef rejoin = 0;
    int32_t k = -1;
    // Up to 20 polygons past the break are tried, so h = 3 in a path of 40 tests 4 to 23.
    for (int32_t j = h + 1; j < std::min(h + 21, n); ++j)
        if (Passable(mesh, filter, corridor.path[j]))
        {
            rejoin = corridor.path[j];
            k = j;
            break;
        }
    float endPoint[3];
    Copy3(endPoint, target);
    // This holds only if the loop above reached the path's end, so nothing after the break is
    // passable. The polygon nearest the target then becomes the goal, and k = n - 1 leaves no old
    // tail to append.
    if (rejoin == 0 && h + 21 >= n)
    {
        float nearest[3];
        if (navSucceeded(findNearestPoly(query, target, crowd.m_SearchExtents, filter, &rejoin, nearest)) &&
            rejoin != 0)
        {
            k = n - 1;
            Copy3(endPoint, nearest);
        }
        else
            rejoin = 0;
    }
    // With good polygons still ahead (keep above 0) the old corridor stays untouched and the agent
    // can follow it towards the break. Only a break right at the agent resets the path.
    auto fail = [&]() {
        if (keep == 0)
            ResetPath(agent, first, p);
    };
    if (rejoin == 0)
    {
        fail();
        return;
    }
    PolygonRef start = first;
    float startPoint[3];
    Copy3(startPoint, p);
    if (keep > 0)
    {
        // The search needs a start point on its start polygon, and the agent stands on an earlier
        // one.
        start = corridor.path[keep];
        closestPointOnPolygon(query, start, p, startPoint);
    }
    NavStatus status = beginPathSearch(query, start, rejoin, startPoint, endPoint, &filter);
    if ((status & kNavInProgress) != 0)
        status = stepPathSearch(query, 128, nullptr);
    int found = 0;
    status = navFailed(status) ? status : finishPathSearch(query, &found);
    PolygonRef piece[128];
    // A partial result is refused because the piece must end on the rejoin polygon, or the old
    // tail would not connect to it.
    if (navFailed(status) || (status & kNavPartialResult) != 0 ||
        navFailed(takePathResult(query, piece, &found, 128)) || found < 1)
    {
        fail();
        return;
    }
    // For n = 10, h = 4, k = 5 and a piece of 3 polygons, keep is 3 and tail is 4, so total is 1 +
    // 3 + 2 + 4 = 10. The piece counts one less because its first polygon is the kept one the
    // search began on.
    const int32_t tail = std::max(n - (k + 1), 0);
    const int32_t total = 1 + keep + (found - 1) + tail;
    auto* path = static_cast<PolygonRef*>(navTempAlloc(sizeof(PolygonRef) * static_cast<size_t>(total)));
    if (path == nullptr)
    {
        fail();
        return;
    }
    int32_t at = 0;
    // Takes first rather than corridor.path[0], since the agent may have been moved to another
    // polygon above.
    path[at++] = first;
    for (int32_t j = 1; j <= keep; ++j)
        path[at++] = corridor.path[j];
    for (int32_t j = 1; j < found; ++j)
        path[at++] = piece[j];
    for (int32_t j = k + 1; j < n; ++j)
        path[at++] = corridor.path[j];
    if (at <= 7 && (agent.settings.updateFlags & kAgentUpdateRepath) != 0 && path[at - 1] != corridor.Last())
        agent.flags |= kAgentWantsPath;
    // target points into the corridor that SetPath is about to rewrite, so its value is copied out
    // first.
    float keptTarget[3];
    Copy3(keptTarget, target);
    SetPath(corridor, query, keptTarget, path, at, partial);
    navTempFree(path);
    Copy3(corridor.position, p);
}

// Only marks the agent as wanting a path. An invalid corridor asks at once; a partial one must
// also be stale, with the agent within one radius of its end, so the agent first walks out the
// path it has.
void CrowdPasses::CheckRepath(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    if ((agent.flags & kAgentHasTarget) == 0 || (agent.settings.updateFlags & kAgentUpdateRepath) == 0)
        return;
    const PolygonCorridor& corridor = agent.corridor;
    if (!corridor.IsValid())
        agent.flags |= kAgentWantsPath;
    else if (corridor.IsPartial() && IsStale(corridor) && agent.cornerCount > 0 &&
             (agent.cornerFlags[0] & kStraightPathEnd) != 0 &&
             HorizontalSquared(agent.position, agent.cornerPoints[0]) <
                 agent.settings.radius * agent.settings.radius)
        agent.flags |= kAgentWantsPath;
}

// Pass 2.
void CrowdPasses::FindNeighbours(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    const float H = crowd.m_PredictionTime;
    const float r = agent.settings.radius, v = agent.settings.maxSpeed, h = agent.settings.height;
    const float* p = agent.position;
    // The farthest the agent can reach within the prediction time: radius 0.5, speed 3.5 and 2
    // seconds give 7.5.
    const float range = r + v * H;
    uint16_t ids[64];
    const int count = QueryItems(crowd.m_Grid, p[0] - range, p[2] - range, p[0] + range, p[2] + range, ids, 64);
    float dir[2] = {0.0f, 0.0f};
    bool hasDir = false;
    const float dl = std::sqrt(agent.desiredVelocity[0] * agent.desiredVelocity[0] +
                               agent.desiredVelocity[2] * agent.desiredVelocity[2]);
    if (dl > 0.01f)
    {
        dir[0] = agent.desiredVelocity[0] / dl, dir[1] = agent.desiredVelocity[2] / dl;
        hasDir = true;
    }
    int32_t found = 0;
    CrowdNeighbour list[8];
    for (int k = 0; k < count; ++k)
    {
        const int32_t id = ids[k];
        const float* otherPosition;
        float otherSpeed, otherRadius, bottom, top;
        // Grid ids below the active agent count are agents, by active index; the ids from there on
        // are obstacles, offset by that count.
        if (id < crowd.m_ActiveAgentCount)
        {
            if (id == i)
                continue;
            const CrowdManager::AgentSnapshot& other = crowd.m_Snapshot[id];
            if (other.priority < agent.settings.priority)
                continue;
            otherPosition = other.position;
            otherSpeed = other.speed;
            otherRadius = other.radius;
            bottom = other.position[1];
            top = bottom + other.height;
        }
        else
        {
            const int32_t o = id - crowd.m_ActiveAgentCount;
            if (o >= crowd.m_ActiveObstacleCount)
                continue;
            const CrowdObstacle& obstacle = crowd.m_Obstacles[crowd.m_ActiveObstacles[o]];
            otherPosition = obstacle.centre;
            otherSpeed = Length3(obstacle.velocity);
            // The half diagonal of the bounds on the ground, a circle that covers them at any
            // angle: extents of 3 and 4 give 5.
            otherRadius = std::sqrt(obstacle.extents[0] * obstacle.extents[0] +
                                    obstacle.extents[2] * obstacle.extents[2]);
            bottom = obstacle.centre[1] - obstacle.extents[1];
            top = obstacle.centre[1] + obstacle.extents[1];
        }
        const float dx = otherPosition[0] - p[0], dz = otherPosition[2] - p[2];
        // Drops only what lies wholly behind the wanted direction: with two radii of 0.5, an item
        // 1.2 behind goes and one 0.8 behind stays.
        if (hasDir && dir[0] * dx + dir[1] * dz < -(r + otherRadius))
            continue;
        if (p[1] + h < bottom || top < p[1])
            continue;
        // Earliest possible contact, as if both closed in head-on: distance 5 with radii of 0.5
        // leaves a gap of 4, and speeds of 3.5 and 0.5 close it in 1 second. Overlapping items
        // come out negative and sort first; a gap with no speed at all is infinite and is dropped
        // below.
        float time = (std::sqrt(dx * dx + dz * dz) - otherRadius - r) / (v + otherSpeed);
        // Touching items of no speed at all: now.
        if (std::isnan(time))
            time = 0.0f;
        if (time > H)
            continue;
        // Insertion into a list sorted by time that keeps the 8 soonest. When it is full, the
        // shift starts at index 7 and the latest entry falls off.
        int32_t at = found;
        while (at > 0 && list[at - 1].time > time)
            --at;
        if (at >= 8)
            continue;
        for (int32_t m = std::min(found, 7); m > at; --m)
            list[m] = list[m - 1];
        list[at] = {id, time};
        found = std::min(found + 1, 8);
    }
    std::memcpy(agent.neighbours, list, sizeof(CrowdNeighbour) * static_cast<size_t>(found));
    agent.neighbourCount = found;
}

void CrowdPasses::GatherAgentWalls(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    const PolygonCorridor& corridor = agent.corridor;
    if (corridor.count == 0 || corridor.First() == corridor.Last() ||
        (agent.cornerCount > 0 && (agent.cornerFlags[0] & (kStraightPathEnd | kStraightPathOffMesh)) != 0))
    {
        agent.walls.ClearWalls();
        return;
    }
    const float range = agent.settings.radius + crowd.m_PredictionTime * Length3(agent.velocity);
    // The gathered walls serve until the agent has moved a quarter of the range from where they
    // were gathered: a range of 7.5 allows 1.875.
    if (HorizontalSquared(agent.walls.centre, agent.position) < (0.25f * range) * (0.25f * range))
        return;
    GatherWalls(agent.walls, corridor.First(), agent.position, range, query, Filter(i));
}

// Pass 3, first half.
void CrowdPasses::FollowCorners(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    PolygonCorridor& corridor = agent.corridor;
    const dtQueryFilter& filter = Filter(i);
    int count = 0;
    const NavStatus status = FindCorners(corridor, query, &agent.cornerPoints[0][0], agent.cornerFlags,
                                         agent.cornerPolygons, &count, 4);
    // Stored before RemainingDistance, which is handed the whole record and must not meet the last
    // update's count.
    agent.cornerCount = count;
    agent.remainingDistance = RemainingDistance(agent);
    if (count == 0)
        return;
    if (count == 1)
    {
        // An invalid corridor is what makes CheckRepath ask for a new path.
        if ((status & kNavPartialResult) != 0)
            SetValid(corridor, false);
        else if (HorizontalSquared(corridor.position, agent.cornerPoints[0]) >= 0.0001f)
            ShortenBySight(corridor, agent.cornerPoints[0], query, filter);
        return;
    }
    const float* c0 = agent.cornerPoints[0];
    const float* c1 = agent.cornerPoints[1];
    // Tries to skip the first corner: the straight ray to the second is taken only if it costs
    // less than going by way of the first. A direct cost of 6 beats 4 + 3, but not 3 + 2.
    if (HorizontalSquared(corridor.position, c1) < 0.0001f)
        return;
    RayHit direct, toFirst, onward;
    PolygonRef crossed[32];
    int crossedCount = 0;
    castRay(query, corridor.First(), corridor.position, c1, filter, direct, crossed, &crossedCount, 32);
    if (direct.pathCost < 1.0f)
        return;
    castRay(query, corridor.First(), corridor.position, c0, filter, toFirst, crossed, &crossedCount, 32);
    castRay(query, agent.cornerPolygons[0], c0, c1, filter, onward, crossed, &crossedCount, 32);
    if (direct.pathCost < toFirst.pathCost + onward.pathCost)
        ShortenBySight(corridor, c1, query, filter);
}

// Pass 3, second half.
void CrowdPasses::Steer(int32_t i)
{
    CrowdAgentRecord& agent = Agent(i);
    agent.flags &= static_cast<uint8_t>(~kAgentBraking);
    if (agent.movementState != kMoveWalking)
    {
        agent.desiredSpeed = 0.0f;
        Zero3(agent.desiredVelocity);
        return;
    }
    const CrowdAgentSettings& settings = agent.settings;
    float dir[3] = {0.0f, 0.0f, 0.0f};
    // Without corners the agent heads for the corridor's target; with no path either, the
    // direction stays zero and so does the desired velocity.
    const float* toward = agent.cornerCount > 0 ? agent.cornerPoints[0]
                          : agent.corridor.count > 0 ? agent.corridor.target
                                                     : nullptr;
    if (toward != nullptr)
    {
        dir[0] = toward[0] - agent.position[0];
        dir[2] = toward[2] - agent.position[2];
        const float l = std::sqrt(dir[0] * dir[0] + dir[2] * dir[2]);
        if (l > 0.0f)
            dir[0] /= l, dir[2] /= l;
    }
    float speed = settings.maxSpeed;
    if (agent.remainingDistance < settings.stoppingDistance &&
        (agent.cornerCount > 0 || agent.corridor.count >= 2))
        speed = 0.0f;
    if ((settings.updateFlags & kAgentUpdateBraking) != 0)
    {
        const float r2 = 2.0f * settings.radius;
        const float d = DistanceToEndForBraking(agent, r2);
        const float v = Length3(agent.velocity);
        const float s = dt * v;
        // Arrival: the end lies within this step's travel. The second test covers steps longer
        // than the agent's diameter, for which d was measured with too short a cap. ArriveAtTarget
        // has to run before the position is copied from the corridor.
        if ((d < s + 0.0001f && d < r2) || (r2 < s && DistanceToEndForBraking(agent, s) < s))
        {
            speed = 0.0f;
            ArriveAtTarget(agent.corridor);
            Copy3(agent.position, agent.corridor.position);
            Zero3(agent.velocity);
            agent.walls.ClearWalls();
            agent.flags |= kAgentBraking;
        }
        else if (d < r2 && d * settings.maxSpeed < r2 * v)
        {
            // Brakes once the speed exceeds a ramp that falls to zero at the end: radius 0.5, top
            // speed 3.5 and d = 0.5 allow 1.75. The slowing v * v / (2d) stops the agent in
            // exactly d, so v = 2 and dt = 0.02 give 1.92. The branch above has taken every d
            // below s + 0.0001, so d is never zero here and the speed loses at most half.
            speed = v - dt * v * v / (2.0f * d);
            agent.walls.ClearWalls();
            agent.flags |= kAgentBraking;
        }
    }
    agent.desiredSpeed = speed;
    agent.desiredVelocity[0] = dir[0] * speed;
    agent.desiredVelocity[1] = 0.0f;
    agent.desiredVelocity[2] = dir[2] * speed;
    if (agent.neighbourCount == 0)
        return;
    // Both positions come from the snapshot, as the other records may be changing in this same
    // pass, and the agent's own may just have been moved by braking.
    const CrowdManager::AgentSnapshot& me = crowd.m_Snapshot[i];
    const float reach = 2.5f * settings.radius;
    float push[2] = {0.0f, 0.0f};
    float weights = 0.0f;
    for (int32_t k = 0; k < agent.neighbourCount; ++k)
    {
        const int32_t id = agent.neighbours[k].index;
        if (id >= crowd.m_ActiveAgentCount)
            continue;
        const CrowdManager::AgentSnapshot& other = crowd.m_Snapshot[id];
        const float dx = me.position[0] - other.position[0], dz = me.position[2] - other.position[2];
        const float d2 = dx * dx + dz * dz;
        // Agents on nearly the same spot give no usable direction, and the weight below divides by
        // the distance.
        if (d2 < 0.00001f || d2 > reach * reach)
            continue;
        const float dist = std::sqrt(d2);
        const float k2 = PriorityWeight(me.priority, other.priority, 1.0f, 2.0f);
        // The push fades to nothing at reach. With radius 0.5, reach is 1.25, and a neighbour at
        // 0.75 gives (1 - 0.36) * 0.7 = 0.448 times the priority weight; dividing by dist turns dx
        // and dz into a unit direction.
        const float w = (1.0f - (dist / reach) * (dist / reach)) * 0.7f * k2 / dist;
        push[0] += dx * w, push[1] += dz * w;
        weights += 1.0f;
    }
    // Each push added 1 to weights, so this is their average, and many neighbours do not push
    // harder than one.
    if (weights > 0.0001f)
    {
        agent.desiredVelocity[0] += push[0] / weights;
        agent.desiredVelocity[2] += push[1] / weights;
        const float l2 = agent.desiredVelocity[0] * agent.desiredVelocity[0] +
                         agent.desiredVelocity[2] * agent.desiredVelocity[2];
        // A speed of 0 makes k zero, so neighbours cannot set a stopped agent moving through its
        // desired velocity.
        if (l2 > speed * speed)
        {
            const float k = speed * speed / l2;
            agent.desiredVelocity[0] *= k, agent.desiredVelocity[2] *= k;
        }
    }
}
