#pragma once
#include <cstddef>

#include "Runtime/Mono/ScriptingTypes.h"

// The reachability walk: which managed objects of a class are reachable from
// the static fields and from given roots, so that the unused-asset collection
// keeps the engine objects that scripts still reference. The runtime follows
// the reference fields and the arrays of references by their type
// information, iteratively, with a visited set: every reachable object is
// reported once per walk, in batches, whatever the graph's depth or cycles.
struct ScriptingReachabilityState;
typedef void (*ScriptingReachabilityCallback)(ScriptingObjectPtr* objects, size_t count, void* userData);

// filter: report only objects of this class or derived ones; null reports
// every reachable object. maxObjects sizes the batches. No collection runs
// while a walk is open.
ScriptingReachabilityState* ScriptingReachabilityBegin(ScriptingClassPtr filter, size_t maxObjects,
                                                       ScriptingReachabilityCallback callback, void* userData);
void ScriptingReachabilityFromStatics(ScriptingReachabilityState* state);
// The root and everything reachable from it.
void ScriptingReachabilityFromRoot(ScriptingObjectPtr root, ScriptingReachabilityState* state);
// Frees the state.
void ScriptingReachabilityEnd(ScriptingReachabilityState* state);
