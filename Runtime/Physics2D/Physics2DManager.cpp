#include "Runtime/Physics2D/Physics2DManager.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/RuntimeModuleCallbacks.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DWorld.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
Physics2DManager* g_Manager = nullptr;

// Box2D runs every velocity iteration and up to every position iteration of
// a step: a stored count in the billions would stall the player, so the step
// passes at most this many (the settings keep what was stored).
const int32_t kMaxStepIterations = 1000;

void CreatePhysics2DManager()
{
    if (g_Manager != nullptr)
        return;
    g_Manager = new Physics2DManager();
    SetIPhysics2D(g_Manager);
}

void DestroyPhysics2DManager()
{
    if (GetIPhysics2D() == g_Manager)
        SetIPhysics2D(nullptr);
    delete g_Manager;
    g_Manager = nullptr;
}

void* PassNothing(void* value)
{
    return value;
}
}  // namespace

void RegisterPhysics2DModule(RuntimeModuleCallbacks& callbacks)
{
    callbacks.Register(&CreatePhysics2DManager, &PassNothing, &DestroyPhysics2DManager);
}

void Physics2DManager::Physics2DStep()
{
    b2World* world = GetWorld();
    // Box2D asserts on a step inside a step (a callback of the world).
    if (world == nullptr || world->IsLocked())
        return;
    const float h = GetTimeManager().GetFixedDeltaTime();
    int32_t velocityIterations = 8;
    int32_t positionIterations = 3;
    if (const Physics2DSettings* settings = GetPhysics2DSettingsPtr())
    {
        velocityIterations = std::clamp(settings->m_VelocityIterations, 1, kMaxStepIterations);
        positionIterations = std::clamp(settings->m_PositionIterations, 1, kMaxStepIterations);
    }
    if (std::isfinite(h) && h > 0.0f)
        world->Step(h, velocityIterations, positionIterations);
}

void Physics2DManager::Physics2DInterpolate()
{
    // No body interpolates yet: an empty smoothing list writes nothing and
    // leaves every support bit as it is.
}
