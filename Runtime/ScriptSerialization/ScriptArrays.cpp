/*
 * Gives transfers one array-and-count value for both array and list fields, and puts the value
 * back into the field afterwards. A transfer takes the value from GetValue, may replace its array
 * through ResizeManagedArray, and walks elements of nested classes with ArrayElementCursor; a
 * replaced array reaches the field only through SetValue. Lists are read and written directly
 * through the offsets of their item and size fields.
 */
#include "Runtime/ScriptSerialization/ScriptArrays.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingExceptions.h"
#include "Runtime/ScriptSerialization/ScriptFieldSelection.h"

namespace
{
// Copying the bytes keeps the access defined whatever the alignment of the address or the type the
// memory was written as; T must be trivially copyable.
template<class T>
T Load(const uint8_t* address)
{
    T value;
    std::memcpy(&value, address, sizeof(T));
    return value;
}

template<class T>
void Store(uint8_t* address, T value)
{
    std::memcpy(address, &value, sizeof(T));
}

// A managed exception ends here: it is logged and becomes a null array, so callers must check the
// result.
ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int32_t length)
{
    try
    {
        return ScriptingArrayNew(elementClass, 0, length);
    }
    catch (const mrt::ManagedException& thrown)
    {
        LogScriptingException(thrown.Get(), 0, "");
        return nullptr;
    }
}
}

ArrayOrListField::ArrayOrListField(const ScriptFieldContext& holder, const ScriptFieldCommand& command, bool makeList)
    : m_FieldAddress(holder.holder != nullptr ? holder.FieldAddress(command) : nullptr)
    , m_List(nullptr)
    , m_ItemsField(nullptr)
    , m_SizeField(nullptr)
    , m_ListClass(command.info.typeClass)
    , m_ElementClass(command.klass)
    , m_IsArray(command.isList == 0)
{
    // With no holder the null address turns GetValue and SetValue into no-ops; for array fields
    // the list members stay null and unused.
    if (m_IsArray || m_FieldAddress == nullptr)
        return;
    m_ItemsField = ScriptingListGetItemsField(m_ListClass);
    m_SizeField = ScriptingClassGetField(m_ListClass, "_size");
    m_List = Load<ScriptingObjectPtr>(m_FieldAddress);
    if (m_List == nullptr && makeList)
    {
        m_List = NewScriptFieldObject(m_ListClass, true);
        // A new list holds an empty item array, as its constructor leaves it.
        if (m_List != nullptr && m_ItemsField != nullptr)
        {
            // The offset counts from the start of the list object. With a null item array GetValue
            // would report -1, no list, instead of a count of 0.
            uint8_t* items = reinterpret_cast<uint8_t*>(m_List) + ScriptingFieldGetOffset(m_ItemsField);
            if (Load<ScriptingArrayPtr>(items) == nullptr)
                Store(items, NewArray(m_ElementClass, 0));
        }
    }
}

ScriptArrayValue ArrayOrListField::GetValue() const
{
    if (m_FieldAddress == nullptr)
        return ScriptArrayValue{};
    if (m_IsArray)
    {
        ScriptingArrayPtr array = Load<ScriptingArrayPtr>(m_FieldAddress);
        if (array == nullptr)
            return ScriptArrayValue{};
        // The length is unsigned, so it is capped before the cast; a larger one would turn
        // negative and could pass for a missing array.
        return ScriptArrayValue{array, static_cast<int32_t>(std::min<uint32_t>(ScriptingArrayLength(array), INT32_MAX))};
    }
    if (m_List == nullptr || m_ItemsField == nullptr || m_SizeField == nullptr)
        return ScriptArrayValue{};
    const uint8_t* list = reinterpret_cast<const uint8_t*>(m_List);
    ScriptingArrayPtr items = Load<ScriptingArrayPtr>(list + ScriptingFieldGetOffset(m_ItemsField));
    if (items == nullptr)
        return ScriptArrayValue{};
    // The size as the list keeps it, within its item array.
    const int32_t size = Load<int32_t>(list + ScriptingFieldGetOffset(m_SizeField));
    const int64_t length = ScriptingArrayLength(items);
    // A size of 3 in an item array of 4 gives 3, a size of 6 gives 4 and a negative one gives 0.
    // Comparing in 64 bits keeps large lengths positive.
    return ScriptArrayValue{items, static_cast<int32_t>(std::clamp<int64_t>(size, 0, length))};
}

void ArrayOrListField::SetValue(const ScriptArrayValue& value)
{
    if (m_FieldAddress == nullptr)
        return;
    if (m_IsArray)
    {
        Store(m_FieldAddress, value.array);
        return;
    }
    if (m_ItemsField == nullptr || m_SizeField == nullptr)
        return;
    if (m_List == nullptr)
        m_List = NewScriptFieldObject(m_ListClass, true);
    if (m_List == nullptr)
        return;
    uint8_t* list = reinterpret_cast<uint8_t*>(m_List);
    Store(list + ScriptingFieldGetOffset(m_ItemsField), value.array);
    // A count of -1, the value without an array, is stored as size 0.
    Store(list + ScriptingFieldGetOffset(m_SizeField), std::max<int32_t>(value.count, 0));
    // Comes last, so the field receives a newly made list only once its items and size are set.
    Store(m_FieldAddress, m_List);
}

void ResizeManagedArray(ScriptArrayValue& value, ScriptingClassPtr elementClass, int32_t n)
{
    // Compares the count, not the array's length: a list of size 3 with 4 item slots gets a new
    // array when n is 4. Old elements are not copied over, and a failed allocation leaves the
    // value at null and -1.
    if (value.count == n && value.array != nullptr)
        return;
    ScriptingArrayPtr array = NewArray(elementClass, n);
    value = array != nullptr ? ScriptArrayValue{array, n} : ScriptArrayValue{};
}

ArrayElementCursor::ArrayElementCursor(const ScriptArrayValue& value, ScriptingClassPtr elementClass)
    : m_Array(value.array)
    , m_ElementClass(elementClass)
    , m_ElementSize(value.array != nullptr ? ScriptingArrayClassGetElementSize(value.array->klass) : 0)
    , m_Count(value.array != nullptr ? std::clamp<int32_t>(value.count, 0, static_cast<int32_t>(std::min<uint32_t>(
                                                                                ScriptingArrayLength(value.array), INT32_MAX)))
                                     : 0)
    , m_IsValueType(ScriptingClassIsValueType(elementClass))
{
}

// The index must be from 0 to below GetCount(); it is not checked here. Although const, this can
// write a new object into the managed array. If none could be made, the holder's address is null
// and callers skip the element.
ScriptFieldHolder ArrayElementCursor::At(int32_t index) const
{
    uint8_t* slot = static_cast<uint8_t*>(ScriptingArrayElementAddress(m_Array, index, m_ElementSize));
    if (m_IsValueType)
        return ScriptFieldHolder{0, slot, m_ElementClass};
    ScriptingObjectPtr element = Load<ScriptingObjectPtr>(slot);
    if (element == nullptr)
    {
        element = NewScriptFieldObject(m_ElementClass, true);
        Store(slot, element);
    }
    return ScriptFieldHolder{1, reinterpret_cast<uint8_t*>(element), m_ElementClass};
}
