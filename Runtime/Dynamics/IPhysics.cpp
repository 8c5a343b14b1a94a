#include "Runtime/Dynamics/IPhysics.h"

#include "Runtime/Misc/PhysicsHelpers.h"

namespace
{
IPhysics* g_Physics = nullptr;
}

ScriptingObjectPtr IPhysics::ConvertCollisionToScripting(const CollisionReport& report)
{
    return CreateScriptingCollision(report);
}

IPhysics* GetIPhysics()
{
    return g_Physics;
}

void SetIPhysics(IPhysics* physics)
{
    g_Physics = physics;
}
