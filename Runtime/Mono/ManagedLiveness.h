#pragma once
#include <cstddef>

#include "Runtime/Mono/ScriptingTypes.h"

// Which managed objects of a class are reachable, from the static fields and
// from given roots: the unused-asset collection keeps the engine objects that
// scripts still reference. The stand-in runtime follows the references that
// were declared (ScriptingObjects.h). Each object is reported once per
// calculation, in batches.
struct ManagedLivenessState;
typedef void (*ManagedLivenessCallback)(ScriptingObjectPtr* objects, size_t count, void* userData);

// filter: report only objects of this class or derived ones; null reports
// every reachable object. maxObjects sizes the batches.
ManagedLivenessState* BeginManagedLivenessCalculation(ScriptingClassPtr filter, size_t maxObjects,
                                                      ManagedLivenessCallback callback, void* userData);
void ManagedLivenessReportFromStatics(ManagedLivenessState* state);
// The root and everything reachable from it.
void ManagedLivenessReportFromRoot(ManagedLivenessState* state, ScriptingObjectPtr root);
// Frees the state.
void EndManagedLivenessCalculation(ManagedLivenessState* state);
