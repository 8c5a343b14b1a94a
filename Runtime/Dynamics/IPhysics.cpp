#include "Runtime/Dynamics/IPhysics.h"

#include "Runtime/Misc/PhysicsHelpers.h"

ScriptingObjectPtr IPhysics::CreateScriptingCollision(const CollisionReport& report)
{
    return ::CreateScriptingCollision(report);
}
