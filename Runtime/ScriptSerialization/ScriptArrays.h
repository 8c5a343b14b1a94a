#pragma once
// Array and list fields of scripts: the value every array transfer receives,
// the accessor that reaches it in its field, the native vectors the elements
// are converted into for one transfer, and the element references.
#include <cstdint>
#include <vector>

#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"
#include "Runtime/Serialize/SerializeTraits.h"

// The array an array transfer works on and the number of its elements that
// count: an array field's length, a list's size (its item array may be
// longer); -1 when the field holds no array or list.
struct ScriptArrayValue
{
    ScriptingArrayPtr array = nullptr;
    int32_t count = -1;
};

// A native vector of one field transfer: storage from the calling thread's
// temporary allocator (label 94), grown as a standard vector.
template<class T>
using LabelledVector = std::vector<T, StlAllocator<T, kMemTempAlloc>>;

// Resizes so that the capacity is exactly n afterwards (unless n equals the
// capacity already), copying the elements kept.
template<class T>
void ResizeTrimmed(LabelledVector<T>& vector, size_t n)
{
    if (n == vector.size())
        return;
    if (n > vector.size() && n == vector.capacity())
    {
        vector.resize(n);
        return;
    }
    LabelledVector<T> trimmed;
    trimmed.reserve(n);
    const size_t kept = n < vector.size() ? n : vector.size();
    trimmed.insert(trimmed.end(), vector.begin(), vector.begin() + static_cast<ptrdiff_t>(kept));
    trimmed.resize(n);
    vector.swap(trimmed);
}

// The stream readers size a vector they read this way.
template<class T>
void ResizeContainerForRead(LabelledVector<T>& vector, size_t count, MemLabelId)
{
    ResizeTrimmed(vector, count);
}

// An element of an array of engine-object references: the referenced
// object's instance ID (what streams hold, as a PPtr); type trees also give
// it the element type name "PPtr<$" + class name + ">".
struct ScriptPPtr
{
    InstanceID instanceID = 0;
    const char* typeName = nullptr;
    ScriptingClassPtr scriptClass = nullptr;
};

template<>
struct SerializeTraits<ScriptPPtr>
{
    // The element's own name when it has one; "PPtr<$>" matches any stored reference type.
    static const char* GetTypeString(const void* value = nullptr)
    {
        const ScriptPPtr* reference = static_cast<const ScriptPPtr*>(value);
        return reference != nullptr && reference->typeName != nullptr ? reference->typeName : "PPtr<$>";
    }
    static constexpr bool kIsBasicType = false;
    static constexpr bool kMightContainPPtr = true;
    static constexpr size_t kMinimumByteSize = 12;
    template<class TransferFunction>
    static void Transfer(ScriptPPtr& data, TransferFunction& transfer)
    {
        transfer.TransferPPtr(data.instanceID);
    }
};

// Reaches an array or list field inside a holder. For a list field the list
// object is the one the field holds or, when the field is null, a new one
// (constructed, not stored: only SetValue stores it), made at once when
// makeList is set, else by SetValue.
class ArrayOrListField
{
public:
    ArrayOrListField(const ScriptFieldContext& holder, const ScriptFieldCommand& command, bool makeList);

    // {null, -1} without an array (or list); else the array and its length,
    // or the list's item array and size.
    ScriptArrayValue GetValue() const;
    // The value's array into the field; for a list its count into the size,
    // then the list into the field.
    void SetValue(const ScriptArrayValue& value);
    ScriptingClassPtr GetElementClass() const { return m_ElementClass; }

private:
    uint8_t* m_FieldAddress;
    ScriptingObjectPtr m_List;
    ScriptingFieldPtr m_ItemsField;
    ScriptingFieldPtr m_SizeField;
    ScriptingClassPtr m_ListClass;
    ScriptingClassPtr m_ElementClass;
    bool m_IsArray;
};

// Unless the value's count is n already: a new array of n elements of the
// class (null slots), count n.
void ResizeManagedArray(ScriptArrayValue& value, ScriptingClassPtr elementClass, int32_t n);

// The holders of the elements of an array of nested classes in order: a struct
// element in place as raw value memory; a class element's object, a null slot
// first receiving a new constructed one.
class ArrayElementCursor
{
public:
    ArrayElementCursor(const ScriptArrayValue& value, ScriptingClassPtr elementClass);
    int32_t GetCount() const { return m_Count; }
    ScriptFieldHolder At(int32_t index) const;

private:
    ScriptingArrayPtr m_Array;
    ScriptingClassPtr m_ElementClass;
    uint32_t m_ElementSize;
    int32_t m_Count;
    bool m_IsValueType;
};
