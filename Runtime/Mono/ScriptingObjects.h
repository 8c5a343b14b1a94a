#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/ScriptingAPI.h"

// Engine objects and their managed wrappers: one wrapper per object, of the
// object's managed class (Runtime/Mono/MonoManager.h), connected at most once.
// The object keeps its wrapper by a strong handle until it is destroyed, when
// the object model sets the wrapper's m_InstanceID to 0 and its m_CachedPtr
// to null. Any attached thread may call; connecting takes the object-registry
// lock, which comes before the runtime's handle lock.

// GetScriptingWrapper past its first load (out of line).
ScriptingObjectPtr MakeScriptingWrapper(Object* object);
// The cached wrapper (read without a lock), else a new one of the managed
// class of the object's class or of its nearest base that has one,
// connected by BindWrapperToObject. Null for null, for a script behaviour
// (class 114: its wrapper is its script instance) and when no class up to
// the root has a managed class.
inline ScriptingObjectPtr GetScriptingWrapper(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObjectPtr cached = object->GetCachedScriptingObject())
        return cached;
    return MakeScriptingWrapper(object);
}
// Connects the wrapper (its m_CachedPtr and m_InstanceID set, then the
// object's SetCachedScriptingObject) unless the object has one already;
// answers the wrapper connected afterwards. The first connection wins: a
// wrapper that lost stays unconnected for the collector.
ScriptingObjectPtr BindWrapperToObject(ScriptingObjectPtr wrapper, Object* object);
// Null for 0; else the wrapper of the object of that ID, loading it when it is
// not in memory.
ScriptingObjectPtr WrapperForInstanceID(int32_t instanceID);
// The variant for transfers: with flags 0 as WrapperForInstanceID; with other
// flags (a transfer while objects load, perhaps on the loading thread) only
// what is registered or ready in the loader is found, nothing is read.
ScriptingObjectPtr ScriptingObjectFromInstanceID(int32_t instanceID, int transferFlags);
// How many non-null IDs ScriptingObjectFromInstanceID with flags has found
// nothing for on this thread so far (only differences are meaningful).
int UnresolvedTransferReferencesOfThisThread();

// A native record held through a handle: its first field is the handle
// (0: none) of its managed object, whose first field m_Ptr points back.
struct HandleHeldRecord
{
    ScriptingGCHandle handle;
};
// The record's managed object while it lives; else a new object of klass
// (constructor not run) whose m_Ptr is the record, held by a new handle.
// Null for a null record.
ScriptingObjectPtr GetHandleHeldWrapper(HandleHeldRecord* record, ScriptingClassPtr klass);
