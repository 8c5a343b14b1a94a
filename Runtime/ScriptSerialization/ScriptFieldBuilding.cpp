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

void InitScriptFieldInfo(ScriptFieldInfo& info, ScriptingFieldPtr field)
{
    ScriptingTypePtr type = ScriptingFieldGetType(field);
    info.field = field;
    info.name = ScriptingFieldGetName(field);
    info.typeClass = ScriptingTypeGetClass(type);
    info.typeClassName = ScriptingClassGetName(info.typeClass);
    info.typeKind = static_cast<uint32_t>(ScriptingTypeGetKind(type));
    info.offset = ScriptingFieldGetOffset(field);
}

namespace
{
ScriptFieldCommand FieldPayload(const ScriptFieldCandidate& candidate)
{
    ScriptFieldCommand payload{};
    InitScriptFieldInfo(payload.info, candidate.field);
    payload.metaFlags = candidate.metaFlags;
    payload.klass = candidate.typeClass;
    payload.kind = candidate.kind;
    payload.valueKind = kScriptValueNone;
    return payload;
}

bool StopsWalkAt(ScriptingClassPtr parent, const WellKnownScriptingClasses& known)
{
    return parent == nullptr || parent == known.monoBehaviour || parent == known.scriptableObject ||
           parent == &mrt::kObjectClass;
}
}

void TransferScriptClassFields(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                               ScriptFieldCommandList& list, bool isBaseLevel)
{
    const WellKnownScriptingClasses& known = *walk.known;
    if (walk.klass == nullptr)
        return;
    if (!isBaseLevel)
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
    if (!isBaseLevel)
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
    const bool referencesOnly = IsReferencesOnlyMode(walk.modeKey);
    ScriptFieldCommand payload = FieldPayload(candidate);
    bool holdsReferences = false;
    const ScriptValueKind value = SelectScriptValueKind(candidate.kind, candidate.typeClass, *walk.known,
                                                        payload.metaFlags, holdsReferences, candidate.name, walk.klass);
    if (value != kScriptValueNone)
    {
        if (referencesOnly && !holdsReferences)
            return;
        payload.execute = routines.field[value];
        payload.valueKind = value;
        list.Append() = payload;
        if (holdsReferences)
            list.holdsReferences = 1;
        return;
    }
    if ((candidate.kind != mrt::kTypeValueType && candidate.kind != mrt::kTypeClass) ||
        !IsSerializableNestedClass(candidate.typeClass))
        return;
    ScriptFieldCommandList nested;
    nested.depthErrorReported = list.depthErrorReported;
    TransferScriptClassFields(routines,
                              ScriptClassWalk{candidate.typeClass, candidate.typeClass, walk.known, walk.depth + 1,
                                              walk.modeKey},
                              nested, false);
    if (referencesOnly && nested.empty())
        return;
    payload.execute = routines.nested;
    payload.count = nested.size();
    list.Append() = payload;
    list.AppendAll(nested);
    list.holdsReferences |= nested.holdsReferences;
    list.depthErrorReported |= nested.depthErrorReported;
}

void AddArrayFieldCommand(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                          ScriptFieldCandidate& candidate, ScriptFieldCommandList& list)
{
    ScriptingClassPtr elementClass = GetArrayOrListElementClass(candidate.typeClass);
    if (elementClass == nullptr)
        return;
    const uint32_t elementKind = static_cast<uint32_t>(ScriptingTypeGetKind(ScriptingClassGetType(elementClass)));
    ScriptFieldCommand payload = FieldPayload(candidate);
    payload.klass = elementClass;
    payload.kind = elementKind;
    payload.isList = candidate.typeClass->elementType != mrt::kTypeSzArray;
    payload.execute = routines.runArray;
    bool holdsReferences = false;
    const ScriptValueKind value = SelectScriptValueKind(elementKind, elementClass, *walk.known, payload.metaFlags,
                                                        holdsReferences, candidate.name, walk.klass);
    if (value != kScriptValueNone)
    {
        if (IsReferencesOnlyMode(walk.modeKey) && !holdsReferences)
            return;
        payload.elementRoutine = routines.array[value];
        payload.valueKind = value;
        list.Append() = payload;
        if (holdsReferences)
            list.holdsReferences = 1;
        return;
    }
    if ((elementKind == mrt::kTypeValueType || elementKind == mrt::kTypeClass) && IsSerializableNestedClass(elementClass))
        AddClassArrayCommands(routines, walk, candidate, payload, list);
}

void AddClassArrayCommands(const ScriptBackendRoutines& routines, const ScriptClassWalk& walk,
                           ScriptFieldCandidate&, ScriptFieldCommand& payload, ScriptFieldCommandList& list)
{
    // The element class's own list: its depth error is reported for every
    // walk of it, not carried back.
    ScriptFieldCommandList elements;
    TransferScriptClassFields(routines,
                              ScriptClassWalk{payload.klass, payload.klass, walk.known, walk.depth + 1, walk.modeKey},
                              elements, false);
    if (IsReferencesOnlyMode(walk.modeKey) && elements.empty())
        return;
    payload.elementRoutine = routines.classArray;
    payload.count = elements.size();
    payload.elementClassName = ScriptingClassGetName(payload.klass);
    payload.elementMinimumSize = GetScriptFieldsMinimumSize(routines, elements.begin(), elements.end());
    list.Append() = payload;
    list.AppendAll(elements);
    list.holdsReferences |= elements.holdsReferences;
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
        return;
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
