#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The serialized events of OrvexEngine.Events: the persistent calls a scene
// stores and the event base that keeps them and its type's name. What the
// serializer reads is outside data: the argument type's name is cleaned of
// its version, culture and key without recursing over the text.
namespace OrvexEngine
{
// OrvexEngine.ISerializationCallbackReceiver, which the script-field
// serializer calls around its transfers.
extern const mrt::ClassDef kSerializationCallbackReceiverClass;

namespace Events
{
enum class OrvexEventCallState : int32_t
{
    Off = 0,
    EditorAndRuntime = 1,
    RuntimeOnly = 2,
};
extern const mrt::ClassDef kOrvexEventCallStateClass;

struct ArgumentCache : mrt::Object
{
    mrt::String* m_ObjectArgumentAssemblyTypeName;
    static const mrt::ClassDef kClassDef;

    static ArgumentCache* New();
    // Both tidy the type name.
    static void OnBeforeSerialize(ArgumentCache* self);
    static void OnAfterDeserialize(ArgumentCache* self);
    // Removes ", Version=\d+.\d+.\d+.\d+", then ", Culture=\w+", then
    // ", PublicKeyToken=\w+" (the dots match any character); null or empty
    // stays.
    static void TidyAssemblyTypeName(ArgumentCache* self);
};

struct PersistentCall : mrt::Object
{
    ArgumentCache* m_Arguments;
    OrvexEventCallState m_CallState;
    static const mrt::ClassDef kClassDef;

    // A new argument cache, RuntimeOnly.
    static PersistentCall* New();
};

struct PersistentCallGroup : mrt::Object
{
    mrt::ListObject* m_Calls;  // List<PersistentCall>
    static const mrt::ClassDef kClassDef;
    static PersistentCallGroup* New();
};

// The calls an event invokes; none is made here yet, only the lists.
extern const mrt::ClassDef kBaseInvokableCallClass;

struct InvokableCallList : mrt::Object
{
    mrt::ListObject* m_PersistentCalls;  // List<BaseInvokableCall>
    mrt::ListObject* m_RuntimeCalls;
    mrt::ListObject* m_ExecutingCalls;
    static const mrt::ClassDef kClassDef;

    static InvokableCallList* New();
    // A null list raises NullReferenceException.
    static void ClearPersistent(InvokableCallList* self);
};

struct OrvexEventBase : mrt::Object
{
    InvokableCallList* m_Calls;
    PersistentCallGroup* m_PersistentCalls;
    mrt::String* m_TypeName;
    bool m_CallsDirty;
    static const mrt::ClassDef kClassDef;

    // The protected constructor, for a new object of a class deriving from
    // it: dirty, the two call lists, the run-time type's assembly-qualified
    // name.
    static void Construct(OrvexEventBase* self);
    static void OnBeforeSerialize(OrvexEventBase* self);
    // The persistent calls cleared and dirty; the type name again.
    static void OnAfterDeserialize(OrvexEventBase* self);
    static void DirtyPersistentCalls(OrvexEventBase* self);
    // The base object text, a blank and the run-time type's full name.
    static mrt::String* ToString(OrvexEventBase* self);
};

// OrvexEvent and OrvexEvent`1 .. `4: an invoke array of one element per
// type argument (none for the plain event), then the base constructor.
struct OrvexEvent : OrvexEventBase
{
    mrt::Array* m_InvokeArray;
    static const mrt::ClassDef kClassDef;
    static OrvexEvent* New();
};
struct OrvexEvent1 : OrvexEventBase
{
    mrt::Array* m_InvokeArray;
    static const mrt::ClassDef kClassDef;
};
struct OrvexEvent2 : OrvexEventBase
{
    mrt::Array* m_InvokeArray;
    static const mrt::ClassDef kClassDef;
};
struct OrvexEvent3 : OrvexEventBase
{
    mrt::Array* m_InvokeArray;
    static const mrt::ClassDef kClassDef;
};
struct OrvexEvent4 : OrvexEventBase
{
    mrt::Array* m_InvokeArray;
    static const mrt::ClassDef kClassDef;
};
// The constructor of an event object whose class derives from OrvexEvent or
// one of the generic events (a script's event type): the invoke array of
// its arity, then the base constructor.
void ConstructOrvexEvent(OrvexEventBase* self);
}
}
