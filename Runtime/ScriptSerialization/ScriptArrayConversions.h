#pragma once
// Between a managed array (or a list's items) and the native vector of its
// element type, one instance per element type: plain values bit for bit,
// strings as UTF-8 text, engine classes as copies of their native values,
// references as instance IDs. The only managed allocations are a new array
// when the count changes, a string per string element and wrappers for null
// engine-class slots.
#include <cstring>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/ScriptSerialization/ScriptArrays.h"
#include "Runtime/ScriptSerialization/ScriptEngineClassCopies.h"
#include "Runtime/ScriptSerialization/ScriptValueKinds.h"

namespace script_array_detail
{
inline uint8_t* Slot(ScriptingArrayPtr array, int32_t index, uint32_t elementSize)
{
    return static_cast<uint8_t*>(ScriptingArrayElementAddress(array, index, elementSize));
}

inline ScriptingObjectPtr LoadReference(const uint8_t* slot)
{
    ScriptingObjectPtr object;
    std::memcpy(&object, slot, sizeof(object));
    return object;
}

inline void StoreReference(uint8_t* slot, ScriptingObjectPtr object)
{
    std::memcpy(slot, &object, sizeof(object));
}
}

// Fills the vector from the first count elements of the value's array (none
// for a count of -1); null slots give "", default values and instance ID 0.
template<class T>
void ManagedArrayToVector(LabelledVector<T>& vector, const ScriptArrayValue& value, ScriptingClassPtr elementClass)
{
    using namespace script_array_detail;
    const int32_t count = value.array != nullptr && value.count > 0 ? value.count : 0;
    ResizeTrimmed(vector, static_cast<size_t>(count));
    if (count == 0)
        return;
    const uint32_t elementSize = ScriptingArrayClassGetElementSize(value.array->klass);
    if constexpr (kIsScriptPlainValue<T>)
    {
        if (elementSize == sizeof(T))
            std::memcpy(vector.data(), Slot(value.array, 0, elementSize), sizeof(T) * static_cast<size_t>(count));
    }
    else
        for (int32_t i = 0; i < count; ++i)
        {
            ScriptingObjectPtr element = LoadReference(Slot(value.array, i, elementSize));
            if constexpr (kIsScriptString<T>)
                AssignScriptingString(element, vector[static_cast<size_t>(i)]);
            else if constexpr (kIsScriptReference<T>)
                vector[static_cast<size_t>(i)].instanceID = ScriptingObjectGetInstanceID(element);
            else if (element != nullptr)
                EngineClassToNative(elementClass, &element, vector[static_cast<size_t>(i)]);
        }
}

// Makes the value hold exactly the vector's elements: its array when its count
// equals the vector's size (overwritten in place; a list's items past its size
// stay), else a new array. References resolve with the transfer's flags.
template<class T>
void VectorToManagedArray(const LabelledVector<T>& vector, ScriptArrayValue& value, ScriptingClassPtr elementClass,
                          TransferInstructionFlags flags)
{
    using namespace script_array_detail;
    const int32_t count = static_cast<int32_t>(vector.size());
    ResizeManagedArray(value, elementClass, count);
    if (value.array == nullptr || count == 0)
        return;
    const uint32_t elementSize = ScriptingArrayClassGetElementSize(value.array->klass);
    if constexpr (kIsScriptPlainValue<T>)
    {
        if (elementSize == sizeof(T))
            std::memcpy(Slot(value.array, 0, elementSize), vector.data(), sizeof(T) * static_cast<size_t>(count));
    }
    else
        for (int32_t i = 0; i < count; ++i)
        {
            uint8_t* slot = Slot(value.array, i, elementSize);
            if constexpr (kIsScriptString<T>)
                StoreReference(slot, NewScriptingStringFromText(vector[static_cast<size_t>(i)]));
            else if constexpr (kIsScriptReference<T>)
                StoreReference(slot, ScriptingObjectFromInstanceID(vector[static_cast<size_t>(i)].instanceID,
                                                                   static_cast<int>(flags)));
            else
            {
                ScriptingObjectPtr element = LoadReference(slot);
                EngineClassToManaged(elementClass, vector[static_cast<size_t>(i)], &element);
                StoreReference(slot, element);
            }
        }
}
