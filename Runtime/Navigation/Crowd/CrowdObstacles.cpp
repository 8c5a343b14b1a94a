// The crowd's obstacles: handles, poses and shapes (capsule and box).
#include "Runtime/Navigation/Crowd/CrowdManager.h"

#include <cmath>
#include <cstring>

#include "Runtime/Navigation/Crowd/CrowdMath.h"
#include "Runtime/Navigation/Crowd/CrowdInternals.h"
#include "Runtime/Navigation/ObstacleShapes.h"

using namespace crowd_math;
using namespace crowd_internals;

// The handle is the slot's index in m_Obstacles, taken from the head of a free list threaded
// through nextFree; -1 comes back when there is no table or it cannot grow.
CrowdObstacleHandle CrowdManager::AddCrowdObstacle()
{
    if (m_Obstacles == nullptr)
        return -1;
    if (m_FreeObstacle >= m_ObstacleCapacity && !GrowObstacles())
        return -1;
    const int32_t slot = m_FreeObstacle;
    // The link is read before InitObstacle gets the record, since the list head must already have
    // moved on.
    m_FreeObstacle = m_Obstacles[slot].nextFree;
    InitObstacle(m_Obstacles[slot]);
    // Any shape but kObstacleFree marks the slot as used; without it UsedObstacle would turn the
    // new handle away.
    m_Obstacles[slot].shape = kObstacleCapsule;
    return slot;
}

// The slot becomes the head of the free list, so the next add reuses it first. The caller's handle
// ends as -1 even when it named no used slot, which makes a second removal harmless.
void CrowdManager::RemoveCrowdObstacle(CrowdObstacleHandle& handle)
{
    if (handle >= 0 && handle < m_ObstacleCapacity && m_Obstacles[handle].shape != kObstacleFree)
    {
        m_Obstacles[handle].shape = kObstacleFree;
        m_Obstacles[handle].nextFree = m_FreeObstacle;
        m_FreeObstacle = handle;
    }
    handle = -1;
}

void CrowdManager::SetObstaclePose(CrowdObstacleHandle handle, const float centre[3], const float velocity[3])
{
    if (CrowdObstacle* o = UsedObstacle(handle))
    {
        Copy3(o->centre, centre);
        Copy3(o->velocity, velocity);
    }
}

CrowdObstacle* CrowdManager::UsedObstacle(CrowdObstacleHandle handle)
{
    return handle >= 0 && handle < m_ObstacleCapacity && m_Obstacles[handle].shape != kObstacleFree
               ? &m_Obstacles[handle]
               : nullptr;
}

void CrowdManager::SetObstacleShape(CrowdObstacleHandle handle, int32_t shape, const float halfSize[3],
                                    const float axisX[3], const float axisY[3], const float axisZ[3])
{
    CrowdObstacle* o = UsedObstacle(handle);
    if (o == nullptr)
        return;
    Copy3(o->halfSize, halfSize);
    Copy3(o->axisX, axisX);
    Copy3(o->axisY, axisY);
    Copy3(o->axisZ, axisZ);
    o->shape = shape;
    // FindNeighbours reads only these extents for an obstacle's radius and height span, so they
    // must be derived again whenever the half size or an axis changes. A capsule needs just its Y
    // axis, a box all three.
    const Vector3f extents = shape == kObstacleBox
                                 ? BoxBoundsHalfSize(Vector3f(halfSize), Vector3f(axisX), Vector3f(axisY), Vector3f(axisZ))
                                 : CapsuleBoundsHalfSize(Vector3f(halfSize), Vector3f(axisY));
    Copy3(o->extents, extents.GetPtr());
}

void CrowdManager::SetObstacleCapsule(CrowdObstacleHandle handle, const float halfSize[3], const float axisX[3],
                                      const float axisY[3], const float axisZ[3])
{
    SetObstacleShape(handle, kObstacleCapsule, halfSize, axisX, axisY, axisZ);
}

void CrowdManager::SetObstacleBox(CrowdObstacleHandle handle, const float halfSize[3], const float axisX[3],
                                  const float axisY[3], const float axisZ[3])
{
    SetObstacleShape(handle, kObstacleBox, halfSize, axisX, axisY, axisZ);
}

