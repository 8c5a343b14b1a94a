/*
 * Wraps the runtime's object walk in an opaque state: Begin opens it, the statics and root calls
 * feed it in between, and End closes it. A null state makes the later calls do nothing.
 */
#include "Runtime/Mono/ManagedLiveness.h"

#include <memory>

#include "Platform/ManagedRuntime/Mrt.h"

struct ScriptingReachabilityState
{
    mrt::Walk* walk;
};

ScriptingReachabilityState* ScriptingReachabilityBegin(ScriptingClassPtr filter, size_t maxObjects,
                                                       ScriptingReachabilityCallback callback, void* userData)
{
    return new ScriptingReachabilityState{mrt::WalkBegin(filter, maxObjects, callback, userData)};
}

void ScriptingReachabilityFromStatics(ScriptingReachabilityState* state)
{
    if (state != nullptr)
        mrt::WalkFromStatics(state->walk);
}

void ScriptingReachabilityFromRoot(ScriptingObjectPtr root, ScriptingReachabilityState* state)
{
    if (state != nullptr)
        mrt::WalkFromRoot(state->walk, root);
}

void ScriptingReachabilityEnd(ScriptingReachabilityState* state)
{
    if (state == nullptr)
        return;
    // Taking ownership first frees the state on every way out, after WalkEnd has used its walk.
    const std::unique_ptr<ScriptingReachabilityState> owned(state);
    mrt::WalkEnd(state->walk);
}
