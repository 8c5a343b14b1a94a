/*
 * Supplies the default conversion of a collision report for scripts.
 */
#include "Runtime/Dynamics/IPhysics.h"

#include "Runtime/Misc/PhysicsHelpers.h"

ScriptingObjectPtr IPhysics::CreateScriptingCollision(const CollisionRecord& report)
{
    // Without the :: this member would call itself.
    return ::CreateScriptingCollision(report);
}
