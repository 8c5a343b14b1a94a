#pragma once
// What every backend's commands share: running a list (or the range of a
// nested class) against a holder, the array command around each element
// routine, the holder of a nested class field, the callbacks, and the table
// of a backend's routines made from its operations. A backend's operations
// (Ops) name its transfer and mode key and give, per native type, the routine
// of a single field and of an array element, plus its nested-class, class
// array and callback routines.
#include <algorithm>
#include <cstring>
#include <utility>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/ScriptSerialization/ScriptArrayConversions.h"
#include "Runtime/ScriptSerialization/ScriptArrays.h"
#include "Runtime/ScriptSerialization/ScriptFieldBuilding.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/ScriptSerialization/ScriptValueKinds.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/SerializeTraitsMath.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace script_running_detail
{
template<class T>
T LoadValue(const uint8_t* address)
{
    T value;
    std::memcpy(static_cast<void*>(&value), address, sizeof(T));
    return value;
}

template<class T>
void StoreValue(uint8_t* address, const T& value)
{
    std::memcpy(address, static_cast<const void*>(&value), sizeof(T));
}

inline ScriptingObjectPtr* ReferenceSlot(uint8_t* address)
{
    return reinterpret_cast<ScriptingObjectPtr*>(address);
}
}

// Bools travel as bytes: a stored byte other than 0 and 1 reads as true, a
// plain 1 (a managed bool holding another value is undefined in the code
// that reads it).
template<class T>
void NormalizeScriptBool(const ScriptFieldCommand& command, T& value)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        if ((command.metaFlags & kIntegerAsBooleanMask) != 0 && value > 1)
            value = 1;
}
template<class T>
void NormalizeScriptBools(const ScriptFieldCommand& command, T* values, size_t count)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        if ((command.metaFlags & kIntegerAsBooleanMask) != 0)
            NormalizeReadBools(values, count);
}

template<class Ops>
typename Ops::Transfer& TransferOf(const ScriptFieldContext& context)
{
    return *static_cast<typename Ops::Transfer*>(context.transfer);
}

// The routine the backend runs for a routine of a command: its own
// counterpart when the backend runs another backend's list, else the routine.
template<class Ops>
ScriptFieldExecute OwnScriptRoutine(ScriptFieldExecute routine, uint8_t valueKind)
{
    if constexpr (requires { Ops::OwnRoutine(routine, valueKind); })
        return Ops::OwnRoutine(routine, valueKind);
    else
        return routine;
}

// Runs the commands [begin, end) in order against the holder; a command may
// move the cursor past the commands it owns. A backend whose data turned out
// damaged stops there: no further field of the object is touched.
template<class Ops>
void RunScriptFieldCommands(const ScriptFieldCommand* begin, const ScriptFieldCommand* end,
                            typename Ops::Transfer& transfer, const ScriptFieldHolder& holder,
                            uint64_t* elementBudget = nullptr)
{
    ScriptFieldContext context{holder.isObject, holder.address, holder.klass, nullptr, nullptr,
                               end,             &transfer,      nullptr,      elementBudget};
    for (const ScriptFieldCommand* command = begin; command < end; command = context.next)
    {
        context.current = command;
        context.next = command + 1;
        if constexpr (Ops::kReadsWordRuns)
            if (command->wordRun > 1)
            {
                const uint32_t count = std::min<uint32_t>(command->wordRun, static_cast<uint32_t>(end - command));
                if (count > 1 && Ops::ReadWordRun(*command, count, context))
                {
                    context.next = command + count;
                    continue;
                }
            }
        // The commonest fields run inline; the rest through their routine.
        const ScriptFieldExecute execute = OwnScriptRoutine<Ops>(command->execute, command->valueKind);
        if (execute == &Ops::template Field<int32_t>)
            Ops::template Field<int32_t>(*command, context);
        else if (execute == &Ops::template Field<float>)
            Ops::template Field<float>(*command, context);
        else
            execute(*command, context);
        if (context.next > end)
            context.next = end;
        if (Ops::Stops(transfer))
            break;
    }
}

// The commands that belong to the current (nested class or class array)
// command, the cursor moved past them.
inline std::pair<const ScriptFieldCommand*, const ScriptFieldCommand*> TakeOwnedCommands(
    const ScriptFieldCommand& command, ScriptFieldContext& context)
{
    const ScriptFieldCommand* begin = context.current + 1;
    const ScriptFieldCommand* end = begin + command.count <= context.end ? begin + command.count : context.end;
    context.next = end;
    return {begin, end};
}

template<class Ops>
void RunNestedFieldCommands(const std::pair<const ScriptFieldCommand*, const ScriptFieldCommand*>& range,
                            const ScriptFieldContext& context, const ScriptFieldHolder& holder)
{
    RunScriptFieldCommands<Ops>(range.first, range.second, TransferOf<Ops>(context), holder, context.elementBudget);
}

// The holder of a nested class field's commands: a struct in place, a class
// field's object (a null field receiving a new constructed one). Without a
// holder: no memory for a struct, an unconstructed instance for a class.
inline ScriptFieldHolder GetNestedFieldTarget(const ScriptFieldCommand& command, const ScriptFieldContext& context)
{
    const bool isStruct = command.info.typeKind == mrt::kTypeValueType;
    if (context.holder != nullptr)
    {
        if (isStruct)
            return ScriptFieldHolder{0, context.FieldAddress(command), command.info.typeClass};
        return GetOrCreateFieldInstance(command.info.field, context, true);
    }
    if (isStruct)
        return ScriptFieldHolder{0, nullptr, command.info.typeClass};
    return ScriptFieldHolder{1, reinterpret_cast<uint8_t*>(NewScriptFieldObject(command.info.typeClass, false)),
                             command.info.typeClass};
}

// Calls a serialization callback on the holder: an object, or raw value
// memory passed as the object it would be inside a box.
inline void InvokeSerializationCallback(const ScriptFieldCommand& command, const ScriptFieldContext& context)
{
    if (context.holder == nullptr || command.method == nullptr)
        return;
    ScriptingObjectPtr target =
        reinterpret_cast<ScriptingObjectPtr>(context.isObject ? context.holder : context.holder - sizeof(mrt::Object));
    ScriptingInvocationNoArgs invocation(command.method);
    invocation.SetObject(target);
    invocation.Invoke();
}

// The command of every array or list field: the field's value (a missing one
// an empty array for the backends that store it back), the element routine,
// and the value stored back where the backend says so.
template<class Ops>
void RunArrayFieldCommand(const ScriptFieldCommand& command, ScriptFieldContext& context)
{
    ArrayOrListField access(context, command, Ops::kMakesNullLists);
    ScriptArrayValue value;
    if (context.holder != nullptr)
        value = access.GetValue();
    if constexpr (Ops::kMakesMissingArrays)
        if ((context.holder == nullptr || value.count == -1) && Ops::StoresArrayBack(TransferOf<Ops>(context)))
        {
            value = ScriptArrayValue{};
            ResizeManagedArray(value, command.klass, 0);
        }
    ScriptArrayValue* outer = context.arrayValue;
    context.arrayValue = &value;
    OwnScriptRoutine<Ops>(command.elementRoutine, command.valueKind)(command, context);
    context.arrayValue = outer;
    if (value.count != -1 && context.holder != nullptr && Ops::StoresArrayBack(TransferOf<Ops>(context)))
        access.SetValue(value);
}

template<class Ops, size_t... K>
constexpr ScriptBackendRoutines MakeScriptBackendRoutines(std::index_sequence<K...>)
{
    return ScriptBackendRoutines{Ops::kModeKey,
                                 {&Ops::template Field<ScriptNativeType<static_cast<int>(K)>>...},
                                 {&Ops::template Array<ScriptNativeType<static_cast<int>(K)>>...},
                                 &RunArrayFieldCommand<Ops>,
                                 &Ops::ClassArray,
                                 &Ops::Nested,
                                 &Ops::Callback};
}

template<class Ops>
constexpr ScriptBackendRoutines MakeScriptBackendRoutines()
{
    return MakeScriptBackendRoutines<Ops>(std::make_index_sequence<kScriptValueKindCount>{});
}

constexpr uint32_t kScriptFieldCallListCapacity = 48;
constexpr uint64_t kScriptElementBudgetFloor = 65536;

// The family member of the backend.
template<class Ops>
void TransferScriptDataWith(typename Ops::Transfer& transfer, ScriptingObjectPtr instance, ScriptingClassPtr klass,
                            MonoScriptCache* cache)
{
    if (instance == nullptr || klass == nullptr)
        return;
    bool reported = false;
    // The byte-swapped read has no cached list of its own: it asks for the
    // native-order read's, which builds the cache just the same.
    constexpr bool kSwapped = Ops::kModeKey == kScriptModeSwappedStreamRead;
    const ScriptFieldCommandList* list =
        kSwapped ? nullptr : GetScriptSerializationCache(cache, Ops::kModeKey, reported);
    // The byte-swapped read runs that list with its own routines (what
    // ReplayScriptFieldCommands would make of it, without the copy) while the
    // list's build reported nothing. A list built for this call (the
    // byte-swapped read's otherwise, or a class without a cache) starts on the
    // stack; a class too large for it moves to the heap.
    ScriptFieldCommand storage[kScriptFieldCallListCapacity];
    ScriptFieldCommandList built(storage, 0, kScriptFieldCallListCapacity);
    if constexpr (kSwapped)
    {
        const ScriptFieldCommandList* native = GetScriptSerializationCache(cache, kScriptModeStreamRead, reported);
        if (native != nullptr && !native->reportsOnBuild)
            list = native;
    }
    if (list == nullptr)
    {
        BuildScriptFieldCommands(klass, Ops::kModeKey, built);
        list = &built;
    }
    // A read makes at most one element of its arrays (nested ones together)
    // per byte of the object's data, or kScriptElementBudgetFloor when that is
    // more: elements that take no bytes cannot multiply into more objects than
    // the data could describe, while an object written with a few thousand of
    // them (their count alone is stored) still reads back.
    uint64_t budget = 0;
    uint64_t* elementBudget = nullptr;
    if constexpr (requires { Ops::ElementBudget(transfer); })
    {
        budget = std::max<uint64_t>(Ops::ElementBudget(transfer), kScriptElementBudgetFloor);
        elementBudget = &budget;
    }
    RunScriptFieldCommands<Ops>(list->begin(), list->end(), transfer,
                                ScriptFieldHolder{1, reinterpret_cast<uint8_t*>(instance), klass}, elementBudget);
}

// A read value into the field's wrapper; a style then hears that it was
// deserialized.
template<class T>
void StoreReadEngineValue(ScriptingClassPtr klass, const T& native, ScriptingObjectPtr* slot)
{
    EngineClassToManaged(klass, native, slot);
    if constexpr (std::is_same_v<T, GUIStyle>)
        CallOnAfterDeserialize(*slot);
}

// A read array's elements into the managed array (VectorToManagedArray);
// styles then hear that they were deserialized.
template<class T>
void StoreVectorInManagedArray(const LabelledVector<T>& vector, ScriptArrayValue& value, ScriptingClassPtr elementClass,
                               TransferInstructionFlags flags)
{
    VectorToManagedArray(vector, value, elementClass, flags);
    if constexpr (std::is_same_v<T, GUIStyle>)
        for (int32_t i = 0; i < value.count; ++i)
            CallOnAfterDeserialize(ScriptingArrayGetRef(value.array, static_cast<size_t>(i)));
}

// "PPtr<$" + the class's name + ">", of any length.
inline TempString ScriptReferenceTypeName(ScriptingClassPtr klass)
{
    TempString name("PPtr<$");
    name += ScriptingClassGetName(klass);
    name += ">";
    return name;
}
