#include "Runtime/ScriptSerialization/ScriptFieldBuilding.h"

#include <cstring>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/WellKnownScriptingClasses.h"

extern const ScriptBackendRoutines kScriptStreamReadRoutines;
extern const ScriptBackendRoutines kScriptSwappedStreamReadRoutines;
extern const ScriptBackendRoutines kScriptStreamWriteRoutines;
extern const ScriptBackendRoutines kScriptConvertingReadRoutines;
extern const ScriptBackendRoutines kScriptTypeTreeRoutines;
extern const ScriptBackendRoutines kScriptPPtrVisitRoutines;

const ScriptBackendRoutines* GetScriptBackendRoutines(uint16_t modeKey)
{
    switch (modeKey)
    {
        case kScriptModeStreamRead:
            return &kScriptStreamReadRoutines;
        case kScriptModeSwappedStreamRead:
            return &kScriptSwappedStreamReadRoutines;
        case kScriptModeStreamWrite:
            return &kScriptStreamWriteRoutines;
        case kScriptModeConvertingRead:
            return &kScriptConvertingReadRoutines;
        case kScriptModeTypeTree:
            return &kScriptTypeTreeRoutines;
        case kScriptModePPtrVisit:
            return &kScriptPPtrVisitRoutines;
        default:
            return nullptr;
    }
}

namespace
{
// Every member written: a command is made once per field for every list the
// byte-swapped read builds.
ScriptFieldCommand FieldPayload(const ScriptFieldCandidate& candidate, uint32_t metaFlags, ScriptingClassPtr klass,
                                uint32_t kind)
{
    return ScriptFieldCommand{nullptr,
                              ScriptFieldInfo{candidate.field, candidate.name, ScriptingClassGetName(candidate.typeClass),
                                              candidate.typeClass, candidate.kind,
                                              ScriptingFieldGetOffset(candidate.field)},
                              metaFlags,
                              klass,
                              kind,
                              kScriptValueNone,
                              0,
                              0,
                              nullptr,
                              0,
                              nullptr,
                              0,
                              nullptr,
                              0,
                              0};
}

// SelectScriptValueKind logs an enum over another type and gives it no kind.
void NoteUnsupportedEnum(ScriptFieldCommandList& list, ScriptValueKind value, ScriptingClassPtr klass)
{
    if (value == kScriptValueNone && klass != nullptr && ScriptingClassIsEnum(klass))
        list.reportsOnBuild = 1;
}

bool IsWordField(const ScriptBackendRoutines& routines, const ScriptFieldCommand& command)
{
    return command.execute != nullptr && (command.execute == routines.field[kScriptValueSInt32] ||
                                          command.execute == routines.field[kScriptValueUInt32] ||
                                          command.execute == routines.field[kScriptValueFloat]);
}

// Each command's wordRun, from the last command back. A run may reach past
// the end of a nested class's commands; the runner stops it there.
void MarkWordRuns(const ScriptBackendRoutines& routines, ScriptFieldCommandList& list)
{
    for (uint32_t i = list.size(); i-- > 0;)
    {
        ScriptFieldCommand& command = list.At(i);
        command.wordRun = 0;
        if (!IsWordField(routines, command))
            continue;
        command.wordRun = 1;
        if (i + 1 < list.size())
        {
            const ScriptFieldCommand& next = list.At(i + 1);
            if (next.wordRun != 0 && next.wordRun < UINT16_MAX && next.info.offset == command.info.offset + 4)
                command.wordRun = static_cast<uint16_t>(next.wordRun + 1);
        }
    }
}

bool StopsWalkAt(ScriptingClassPtr parent, const WellKnownScriptingClasses& known)
{
    return parent == nullptr || parent == known.monoBehaviour || parent == known.scriptableObject ||
           parent == &mrt::kObjectClass;
}

// The command of a field or array of one value kind, unless a
// references-only list has no use for it.
void AppendValueCommand(ScriptFieldCommandList& list, ScriptFieldCommand& payload, ScriptValueKind value,
                        bool holdsReferences, uint16_t modeKey)
{
    if (IsReferencesOnlyMode(modeKey) && !holdsReferences)
        return;
    payload.valueKind = value;
    list.Append(payload);
    if (holdsReferences)
        list.holdsReferences = 1;
}

// The payload, then the commands of the class one level deeper straight
// after it; the payload learns their count once they are in. Null when a
// references-only list drops the pair for holding nothing.
ScriptFieldCommand* AppendWithClassCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                                            ScriptingClassPtr klass, const ScriptFieldCommand& payload,
                                            ScriptFieldCommandList& list)
{
    const uint32_t at = list.size();
    list.Append(payload);
    TransferScriptClassFields(routines, ScriptClassWalk{klass, klass, walk.known, walk.depth + 1, walk.modeKey}, list,
                              false);
    if (IsReferencesOnlyMode(walk.modeKey) && list.size() == at + 1)
    {
        list.Truncate(at);
        return nullptr;
    }
    ScriptFieldCommand& command = list.At(at);
    command.count = list.size() - at - 1;
    return &command;
}
}

void TransferScriptClassFields(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                               ScriptFieldCommandList& list, bool isBaseLevel)
{
    const WellKnownScriptingClasses& known = *walk.known;
    if (walk.klass == nullptr)
        return;
    // Whether the class receives the callbacks is asked once for both.
    const bool receivesCallbacks = !isBaseLevel && known.iSerializationCallbackReceiver != nullptr &&
                                   ScriptingClassIsSubclassOf(walk.klass, known.iSerializationCallbackReceiver);
    if (receivesCallbacks)
        AddSerializationCallbackCommand(routines, known.iSerializationCallbackReceiver_OnBeforeSerialize, walk.klass,
                                        list, false, true);
    ScriptingClassPtr parent = ScriptingClassGetParent(walk.klass);
    if (!StopsWalkAt(parent, known))
        TransferScriptClassFields(routines, ScriptClassWalk{parent, walk.startClass, walk.known, walk.depth, walk.modeKey},
                                  list, true);
    for (int i = 0; i < walk.klass->fieldCount; ++i)
    {
        ScriptingFieldPtr field = &walk.klass->fields[i];
        ScriptingTypePtr type = ScriptingFieldGetType(field);
        ScriptFieldCandidate candidate{};
        candidate.field = field;
        candidate.type = type;
        candidate.typeClass = ScriptingTypeGetClass(type);
        candidate.kind = static_cast<uint32_t>(ScriptingTypeGetKind(type));
        candidate.attributes = ScriptingFieldGetFlags(field);
        candidate.name = ScriptingFieldGetName(field);
        candidate.modeKey = walk.modeKey;
        candidate.depth = walk.depth;
        candidate.known = walk.known;
        if (ShouldSerializeScriptField(list, walk.klass, walk.depth, candidate, known))
            AddScriptFieldCommands(routines, walk, candidate, list);
    }
    if (receivesCallbacks)
        AddSerializationCallbackCommand(routines, known.iSerializationCallbackReceiver_OnAfterDeserialize, walk.klass,
                                        list, true, false);
}

void AddScriptFieldCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                            ScriptFieldCandidate& candidate, ScriptFieldCommandList& list)
{
    if (IsArrayOrListField(candidate.typeClass))
    {
        AddArrayFieldCommand(routines, walk, candidate, list);
        return;
    }
    uint32_t metaFlags = candidate.metaFlags;
    bool holdsReferences = false;
    const ScriptValueKind value = SelectScriptValueKind(candidate.kind, candidate.typeClass, *walk.known, metaFlags,
                                                        holdsReferences, candidate.name, walk.klass);
    NoteUnsupportedEnum(list, value, candidate.typeClass);
    ScriptFieldCommand payload = FieldPayload(candidate, metaFlags, candidate.typeClass, candidate.kind);
    if (value != kScriptValueNone)
    {
        payload.execute = routines.field[value];
        AppendValueCommand(list, payload, value, holdsReferences, walk.modeKey);
        return;
    }
    if ((candidate.kind != mrt::kTypeValueType && candidate.kind != mrt::kTypeClass) ||
        !IsSerializableNestedClass(candidate.typeClass))
        return;
    payload.execute = routines.nested;
    AppendWithClassCommands(routines, walk, candidate.typeClass, payload, list);
}

void AddArrayFieldCommand(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                          ScriptFieldCandidate& candidate, ScriptFieldCommandList& list)
{
    ScriptingClassPtr elementClass = GetArrayOrListElementClass(candidate.typeClass);
    if (elementClass == nullptr)
        return;
    const uint32_t elementKind = static_cast<uint32_t>(ScriptingTypeGetKind(ScriptingClassGetType(elementClass)));
    uint32_t metaFlags = candidate.metaFlags;
    bool holdsReferences = false;
    const ScriptValueKind value = SelectScriptValueKind(elementKind, elementClass, *walk.known, metaFlags,
                                                        holdsReferences, candidate.name, walk.klass);
    NoteUnsupportedEnum(list, value, elementClass);
    ScriptFieldCommand payload = FieldPayload(candidate, metaFlags, elementClass, elementKind);
    payload.isList = candidate.typeClass->elementType != mrt::kTypeSzArray;
    payload.execute = routines.runArray;
    if (value != kScriptValueNone)
    {
        payload.elementRoutine = routines.array[value];
        AppendValueCommand(list, payload, value, holdsReferences, walk.modeKey);
        return;
    }
    if ((elementKind == mrt::kTypeValueType || elementKind == mrt::kTypeClass) && IsSerializableNestedClass(elementClass))
        AddClassArrayCommands(routines, walk, candidate, payload, list);
}

void AddClassArrayCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                           ScriptFieldCandidate&, ScriptFieldCommand& payload, ScriptFieldCommandList& list)
{
    // The element class's depth error is reported for every walk of it, not
    // carried back.
    payload.elementRoutine = routines.classArray;
    payload.elementClassName = ScriptingClassGetName(payload.klass);
    const uint8_t reported = list.depthErrorReported;
    list.depthErrorReported = 0;
    ScriptFieldCommand* command = AppendWithClassCommands(routines, walk, payload.klass, payload, list);
    list.depthErrorReported = reported;
    if (command != nullptr)
        command->elementMinimumSize = GetScriptFieldsMinimumSize(routines, command + 1, list.end());
}

void AddSerializationCallbackCommand(const ScriptBackendRoutines& routines, ScriptingMethodPtr interfaceMethod,
                                     ScriptingClassPtr walkedClass, ScriptFieldCommandList& list, bool after,
                                     bool before)
{
    const WellKnownScriptingClasses& known = GetScriptSerializationClasses();
    if (interfaceMethod == nullptr || known.iSerializationCallbackReceiver == nullptr ||
        !ScriptingClassIsSubclassOf(walkedClass, known.iSerializationCallbackReceiver))
        return;
    // The implementation is found through an instance made for the purpose.
    ScriptingObjectPtr probe = NewScriptFieldObject(walkedClass, false);
    if (probe == nullptr)
    {
        list.reportsOnBuild = 1;
        return;
    }
    ScriptingMethodPtr method = ScriptingObjectGetVirtualMethod(probe, interfaceMethod);
    if (method == nullptr || method == interfaceMethod)
        return;
    ScriptFieldCommand& command = list.Append();
    command.execute = routines.callback;
    command.valueKind = kScriptValueNone;
    command.method = method;
    command.before = before;
    command.after = after;
}

void BuildScriptFieldCommands(ScriptingClassPtr klass, uint16_t modeKey, ScriptFieldCommandList& list)
{
    const ScriptBackendRoutines* routines = GetScriptBackendRoutines(modeKey);
    if (routines == nullptr || klass == nullptr)
        return;
    TransferScriptClassFields(*routines, ScriptClassWalk{klass, klass, &GetScriptSerializationClasses(), 0, modeKey},
                              list, false);
    MarkWordRuns(*routines, list);
}

bool ReplayScriptFieldCommands(const ScriptFieldCommandList& cached, uint16_t cachedModeKey, uint16_t modeKey,
                               ScriptFieldCommandList& list)
{
    const ScriptBackendRoutines* from = GetScriptBackendRoutines(cachedModeKey);
    const ScriptBackendRoutines* to = GetScriptBackendRoutines(modeKey);
    if (from == nullptr || to == nullptr || cached.reportsOnBuild ||
        IsReferencesOnlyMode(cachedModeKey) != IsReferencesOnlyMode(modeKey))
        return false;
    // One copy of the records, then each one's two routines swapped for the
    // other backend's.
    const uint32_t first = list.size();
    list.AppendAll(cached);
    for (uint32_t i = first; i < list.size(); ++i)
    {
        ScriptFieldCommand& replayed = list.At(i);
        replayed.execute = MatchingScriptRoutine(*from, *to, replayed.execute, replayed.valueKind);
        if (replayed.elementRoutine != nullptr)
            replayed.elementRoutine = MatchingScriptRoutine(*from, *to, replayed.elementRoutine, replayed.valueKind);
    }
    list.holdsReferences = cached.holdsReferences;
    return true;
}

uint32_t GetScriptFieldsMinimumSize(const ScriptBackendRoutines& routines, const ScriptFieldCommand* begin,
                                    const ScriptFieldCommand* end)
{
    uint64_t size = 0;
    for (const ScriptFieldCommand* command = begin; command < end; ++command)
    {
        if (command->execute == routines.runArray)
        {
            // A count, then elements that may be none.
            size += 4;
            if (command->elementRoutine == routines.classArray)
                command += command->count;
        }
        else if (command->valueKind != kScriptValueNone)
            size += GetScriptValueMinimumSize(static_cast<ScriptValueKind>(command->valueKind));
        // Nested classes add what their commands, which follow, add.
    }
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}
