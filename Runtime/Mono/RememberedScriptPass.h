#pragma once
#include "Runtime/BaseClasses/BaseObject.h"

namespace Prismel
{
class Pass;
}

// The pass a script applied last through the material set-pass call, and
// its shader: a shader that drops its runtime shader forgets it. Main thread.
struct RememberedScriptPass
{
    InstanceID shader = 0;
    const Prismel::Pass* pass = nullptr;
};
RememberedScriptPass& GetRememberedScriptPass();
// Clears the pass record when it is of that shader.
void ClearRememberedScriptPassOf(InstanceID shader);
