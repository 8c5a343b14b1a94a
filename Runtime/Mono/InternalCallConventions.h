#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingExceptions.h"

// What every native implementation of an internal call shares: how the
// managed this and object arguments become engine objects, native records
// behind m_Ptr, strings, arrays and lists across the boundary, and the steps
// of an engine object made by a managed constructor. Each call resolves and
// checks everything it needs before it acts, so a call that raises has
// changed nothing; what it converted is released as the exception passes.
// Main thread, like the calls.

// ---- engine objects

// The engine object of a wrapper that an instance call was made on; a null
// wrapper or one whose object is gone raises System.NullReferenceException
// with an empty message. The managed type of this vouches for the class.
template<class T = Object>
T& ScriptingThis(ScriptingObjectPtr self)
{
    Object* native = ScriptingObjectGetCachedPtr(self);
    if (native == nullptr)
        ThrowNullReferenceForObject(self);
    return *static_cast<T*>(native);
}

// An object argument by object: null for a null or destroyed object, which
// the operation takes as "none".
template<class T = Object>
T* ScriptingObjectArgument(ScriptingObjectPtr argument)
{
    return static_cast<T*>(ScriptingObjectGetCachedPtr(argument));
}

// An object argument by reference, for what the engine keeps as a persistent
// reference: its InstanceID, 0 for a null or destroyed object.
inline InstanceID ScriptingReferenceArgument(ScriptingObjectPtr argument)
{
    return ScriptingObjectGetInstanceID(argument);
}

// ---- native records behind m_Ptr (the first field)

// The field itself, null when self is null or too small to hold one: for
// the life-cycle calls, which never raise.
template<class Record>
Record** ScriptingRecordField(ScriptingObjectPtr self)
{
    return ScriptingObjectGetDataAs<Record*>(self);
}

// The record; a null self or field raises System.NullReferenceException
// with the message ("GetRef" unless the class says otherwise).
template<class Record>
Record& ScriptingRecord(ScriptingObjectPtr self, const char* message = "GetRef")
{
    Record** field = ScriptingRecordField<Record>(self);
    if (field == nullptr || *field == nullptr)
        ThrowNullReference("%s", message);
    return **field;
}

// The life-cycle creation of a record (Init): a new one made with the
// arguments (ORVEX_NEW under kMemDefault) in a field that holds none; a
// wrapper that holds one keeps it, so nothing is leaked. Nothing for a null
// self.
template<class Record, class... Arguments>
void NewScriptingRecord(ScriptingObjectPtr self, Arguments... arguments)
{
    Record** field = ScriptingRecordField<Record>(self);
    if (field != nullptr && *field == nullptr)
        *field = ORVEX_NEW(Record, kMemDefault)(arguments...);
}

// The life-cycle release of a record the managed object made for itself
// (ORVEX_NEW under kMemDefault): freed, and the field cleared so that a
// second release (a finaliser after an explicit one) frees nothing. Nothing
// for a null self or field.
template<class Record>
void DeleteScriptingRecord(ScriptingObjectPtr self)
{
    Record** field = ScriptingRecordField<Record>(self);
    if (field == nullptr || *field == nullptr)
        return;
    ORVEX_DELETE(*field, kMemDefault);
    *field = nullptr;
}

// ---- strings

// The UTF-8 copy of a managed string argument, owned by the call and
// released on every way out of it, exceptions included. A null string is
// the empty text unless the call asks IsNull first.
class ScriptingUTF8String
{
public:
    explicit ScriptingUTF8String(ScriptingStringPtr string)
        : m_Null(string == nullptr), m_Text(ScriptingStringToUTF8(string))
    {
        s_Live.fetch_add(1, std::memory_order_relaxed);
    }
    ~ScriptingUTF8String() { s_Live.fetch_sub(1, std::memory_order_relaxed); }
    ScriptingUTF8String(const ScriptingUTF8String&) = delete;
    ScriptingUTF8String& operator=(const ScriptingUTF8String&) = delete;

    bool IsNull() const { return m_Null; }
    const std::string& Get() const { return m_Text; }
    const char* c_str() const { return m_Text.c_str(); }
    // Null for a null string, the text otherwise.
    const char* CStringOrNull() const { return m_Null ? nullptr : m_Text.c_str(); }

    // Copies alive on any thread (what the tests of the conventions count).
    static int GetLiveCount() { return s_Live.load(std::memory_order_relaxed); }

private:
    bool m_Null;
    std::string m_Text;
    static std::atomic<int> s_Live;
};

// ---- arrays

// An array argument read in place: its elements as Element and their
// number. A null array, and one whose elements are not of Element's size
// (no array the managed signature allows), read as no elements.
template<class Element>
struct ScriptingArrayElements
{
    const Element* data = nullptr;
    size_t count = 0;

    explicit ScriptingArrayElements(ScriptingArrayPtr array)
    {
        const uint32_t length = ScriptingArrayLength(array);
        if (length != 0 && ScriptingArrayClassGetElementSize(array->klass) == sizeof(Element))
        {
            data = static_cast<const Element*>(ScriptingArrayElementAddress(array, 0, sizeof(Element)));
            count = length;
        }
    }
};

// A new managed array of elementClass with count elements copied from
// values (elements of the class's own size); a new empty array for count 0.
ScriptingArrayPtr ScriptingArrayFromData(ScriptingClassPtr elementClass, const void* values, size_t count,
                                         size_t elementSize);
// MakeWrapperArray (ScriptingObjectHelpers.h) makes arrays of wrappers.

// ---- lists (System.Collections.Generic.List`1)

// A caller's list to be filled: its backing array _items (raising
// System.ArgumentException "The results list cannot be null" for a null
// list, and for an object that is no generic list of elements of
// elementClass's size).
struct ScriptingListFill
{
    mrt::ListObject* list;
    // _items with room for at least count elements: the list's own when it is
    // long enough, else a new one of exactly count elements of elementClass,
    // stored as _items.
    ScriptingArrayPtr items;
};
ScriptingListFill BeginScriptingListFill(ScriptingObjectPtr list, size_t count, ScriptingClassPtr elementClass);
// _size becomes count and _version goes up by one; with clearRest, every
// element of _items from count on becomes null.
void EndScriptingListFill(const ScriptingListFill& fill, size_t count, bool clearRest);

// ---- engine objects made by a managed constructor (the Internal_Create calls)

// A new object of class T under label with a new InstanceID, reset to its
// defaults and connected to the wrapper being constructed (the wrapper it
// already has stays). The caller applies the creation parameters, then, for
// the kinds that do, runs OnAfterLoad(4). Null when the class cannot be made.
Object* CreateObjectForManagedConstructor(ScriptingObjectPtr wrapper, int classID, MemLabelId label);
template<class T>
T* CreateObjectForManagedConstructor(ScriptingObjectPtr wrapper, MemLabelId label)
{
    return static_cast<T*>(CreateObjectForManagedConstructor(wrapper, T::GetClassIDStatic(), label));
}

// ---- registration

// One internal call: its key ("Ns.Class::method") and implementation.
struct InternalCallEntry
{
    const char* key;
    const void* function;
};
template<class Function>
inline InternalCallEntry InternalCall(const char* key, Function* function)
{
    return InternalCallEntry{key, reinterpret_cast<const void*>(function)};
}
// AddInternalCall for each entry, in order. Tables of entries are made
// inside the registration functions, which may run during static start-up.
void AddInternalCalls(const InternalCallEntry* entries, size_t count);
template<size_t N>
void AddInternalCalls(const InternalCallEntry (&entries)[N])
{
    AddInternalCalls(entries, N);
}

// A managed Boolean as internal calls take and give it: any non-zero value
// is true; results are 0 or 1.
typedef int32_t ScriptingBool;
inline ScriptingBool ToScriptingBool(bool value)
{
    return value ? 1 : 0;
}
