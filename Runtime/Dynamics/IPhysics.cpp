#include "Runtime/Dynamics/IPhysics.h"

#include "Runtime/Misc/PhysicsHelpers.h"

ScriptingObjectPtr IPhysics::ConvertCollisionToScripting(const CollisionReport& report)
{
    return CreateScriptingCollision(report);
}
