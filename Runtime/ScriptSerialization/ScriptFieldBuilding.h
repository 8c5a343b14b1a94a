#pragma once
// Turning a script class into its command list for one backend: the class
// walk (bases first, then the class's fields in the runtime's order, nested
// classes inline, with the serialization callbacks around a top-level walk).
// The walk is one for all backends; a backend enters only through its table
// of routines.
#include <cstdint>

#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"
#include "Runtime/ScriptSerialization/ScriptFieldSelection.h"

// The routines of one backend's commands.
struct ScriptBackendRoutines
{
    uint16_t modeKey;
    // Per value kind: a single field, and an array element routine.
    ScriptFieldExecute field[kScriptValueKindCount];
    ScriptFieldExecute array[kScriptValueKindCount];
    // The command of every array or list field, around its element routine.
    ScriptFieldExecute runArray;
    // The element routine of arrays of nested classes.
    ScriptFieldExecute classArray;
    ScriptFieldExecute nested;
    ScriptFieldExecute callback;
};

// The table of a mode key; null for none.
const ScriptBackendRoutines* GetScriptBackendRoutines(uint16_t modeKey);

// The other backend's routine in the place the routine has in from's table;
// null when it has none there.
inline ScriptFieldExecute MatchingScriptRoutine(const ScriptBackendRoutines& from, const ScriptBackendRoutines& to,
                                                ScriptFieldExecute routine, uint8_t valueKind)
{
    if (routine == nullptr)
        return nullptr;
    if (valueKind < kScriptValueKindCount)
    {
        if (routine == from.field[valueKind])
            return to.field[valueKind];
        if (routine == from.array[valueKind])
            return to.array[valueKind];
    }
    if (routine == from.runArray)
        return to.runArray;
    if (routine == from.classArray)
        return to.classArray;
    if (routine == from.nested)
        return to.nested;
    return routine == from.callback ? to.callback : nullptr;
}

// The walk over walk.klass, appending to list; a top-level walk (isBaseLevel
// false) adds the OnBeforeSerialize command first and the OnAfterDeserialize
// command last.
void TransferScriptClassFields(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                               ScriptFieldCommandList& list, bool isBaseLevel);
// The commands of one selected field.
void AddScriptFieldCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                            ScriptFieldCandidate& candidate, ScriptFieldCommandList& list);
void AddArrayFieldCommand(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                          ScriptFieldCandidate& candidate, ScriptFieldCommandList& list);
void AddClassArrayCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                           ScriptFieldCandidate& candidate, ScriptFieldCommand& payload, ScriptFieldCommandList& list);
// Added when the walked class implements ISerializationCallbackReceiver with
// its own implementation of the interface method.
void AddSerializationCallbackCommand(const ScriptBackendRoutines& routines, ScriptingMethodPtr interfaceMethod,
                                     ScriptingClassPtr walkedClass, ScriptFieldCommandList& list, bool after,
                                     bool before);

// The top-level walk of a script class at depth 0 for the mode key, the
// list's depth-error flag as the caller set it.
void BuildScriptFieldCommands(ScriptingClassPtr klass, uint16_t modeKey, ScriptFieldCommandList& list);

// The list of modeKey made from a cached list of another mode with the same
// field choice (the selection depends only on the class), each routine
// swapped for its counterpart: what the walk would build, without walking.
// False, list untouched, when the cached list's build reported something
// (the walk must run to report it again) or the modes choose differently.
bool ReplayScriptFieldCommands(const ScriptFieldCommandList& cached, uint16_t cachedModeKey, uint16_t modeKey,
                               ScriptFieldCommandList& list);

// The fewest bytes the commands [begin, end) take in a stream.
uint32_t GetScriptFieldsMinimumSize(const ScriptBackendRoutines& routines, const ScriptFieldCommand* begin,
                                    const ScriptFieldCommand* end);
