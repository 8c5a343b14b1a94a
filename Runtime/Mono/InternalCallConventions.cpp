/*
 * Carries data across the managed boundary for internal calls: copies native values into new
 * arrays, fills a caller's list in place, and ties new engine objects to their wrappers. A list
 * fill has two halves: Begin checks the list and makes room, the caller writes the items, and End
 * publishes the new size.
 */
#include "Runtime/Mono/InternalCallConventions.h"

#include <cstring>

#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ScriptingObjects.h"

std::atomic<int> ScriptingUTF8String::s_Live{0};

ScriptingArrayPtr ScriptingArrayFromData(ScriptingClassPtr elementClass, const void* values, size_t count,
                                         size_t elementSize)
{
    ScriptingArrayPtr array = ScriptingArrayNew(elementClass, elementSize, static_cast<int64_t>(count));
    if (array == nullptr || count == 0)
        return array;
    // The copy never goes beyond the array's own elements.
    const size_t ownSize = ScriptingArrayClassGetElementSize(array->klass);
    // The smaller size also keeps the read inside values: 3 elements of 4 bytes for an 8-byte
    // class copy 12 bytes.
    std::memcpy(ScriptingArrayElementAddress(array, 0, ownSize), values, count * (elementSize < ownSize ? elementSize : ownSize));
    return array;
}

ScriptingListFill BeginScriptingListFill(ScriptingObjectPtr list, size_t count, ScriptingClassPtr elementClass)
{
    if (list == nullptr)
        ThrowArgumentError("The results list cannot be null");
    // Only a generic list whose elements take the size of those written has
    // the layout the fill writes.
    mrt::ListObject* fields = static_cast<mrt::ListObject*>(list);
    if (!ScriptingClassIsGenericList(ScriptingObjectGetClass(list)) ||
        (fields->_items != nullptr && ScriptingClassGetStorageSize(ScriptingArrayGetElementClass(fields->_items)) !=
                                          ScriptingClassGetStorageSize(elementClass)))
        ThrowArgumentError("The results list does not hold elements of this kind");
    // Old elements are not carried over to a new array: a list with 4 slots asked for 6 gets 6
    // fresh ones, asked for 3 it keeps its 4. _size stays as it was until EndScriptingListFill.
    if (ScriptingArrayLength(fields->_items) < count)
        fields->_items = static_cast<mrt::Array*>(ScriptingArrayNew(elementClass, 8, static_cast<int64_t>(count)));
    return ScriptingListFill{fields, fields->_items};
}

void EndScriptingListFill(const ScriptingListFill& fill, size_t count, bool clearRest)
{
    // References left past the new size would keep their objects reachable for the collector.
    if (clearRest)
        for (size_t i = count; i < ScriptingArrayLength(fill.items); ++i)
            ScriptingArraySetRef(fill.items, i, nullptr);
    fill.list->_size = static_cast<int32_t>(count);
    // List enumerators compare the version, so one already running notices the change.
    fill.list->_version += 1;
}

Object* CreateObjectForManagedConstructor(ScriptingObjectPtr wrapper, int classID, MemLabelId label)
{
    Object* object = Object::Produce(classID, 0, label, kCreateDefault);
    if (object == nullptr)
        return nullptr;
    object->Reset();
    // Binding comes last, so a failed Produce leaves the wrapper untouched.
    BindWrapperToObject(wrapper, object);
    return object;
}

void AddInternalCalls(const InternalCallEntry* entries, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        AddInternalCall(entries[i].key, entries[i].function);
}
