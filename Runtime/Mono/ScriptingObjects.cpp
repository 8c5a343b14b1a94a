#include "Runtime/Mono/ScriptingObjects.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoManager.h"

namespace
{
// The managed object's first instance field, after the header.
struct HandleHeldObject : mrt::Object
{
    void* m_Ptr;
};
}

ScriptingObjectPtr MakeScriptingWrapper(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (ScriptingObjectPtr cached = object->GetCachedScriptingObject())
        return cached;
    if (object->GetClassID() == kMonoBehaviourClassID)
        return nullptr;
    // Allocated outside the registry lock: the collector may run here.
    ScriptingObjectPtr wrapper = CreateScriptingObjectForClassID(object->GetClassID());
    if (wrapper == nullptr)
        return nullptr;
    return BindWrapperToObject(wrapper, object);
}

ScriptingObjectPtr BindWrapperToObject(ScriptingObjectPtr wrapper, Object* object)
{
    if (object == nullptr)
        return nullptr;
    LockObjectRegistry();
    ScriptingObjectPtr bound = object->GetCachedScriptingObject();
    if (bound == nullptr && wrapper != nullptr)
    {
        ScriptingObjectSetCachedPtr(wrapper, object);
        ScriptingObjectSetInstanceID(wrapper, object->GetInstanceID());
        object->SetCachedScriptingObject(wrapper);
        bound = wrapper;
    }
    UnlockObjectRegistry();
    return bound;
}

ScriptingObjectPtr WrapperForInstanceID(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    return GetScriptingWrapper(PPtr<Object>(instanceID).Dereference());
}

namespace
{
// Per thread: a read runs on one thread, and the reader of a component asks
// before and after its fields.
thread_local int t_UnresolvedTransferReferences = 0;
}

ScriptingObjectPtr ScriptingObjectFromInstanceID(int32_t instanceID, int transferFlags)
{
    if (transferFlags == 0)
        return WrapperForInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    // The map under the registry lock, then the loader's ready objects;
    // never the ordinary load path.
    ScriptingObjectPtr found = GetScriptingWrapper(InstanceIDToObjectThreadSafe(instanceID, 1));
    if (found == nullptr)
        ++t_UnresolvedTransferReferences;
    return found;
}

int UnresolvedTransferReferencesOfThisThread()
{
    return t_UnresolvedTransferReferences;
}

ScriptingObjectPtr GetHandleHeldWrapper(HandleHeldRecord* record, ScriptingClassPtr klass)
{
    if (record == nullptr)
        return nullptr;
    if (record->handle != 0)
    {
        if (ScriptingObjectPtr alive = ScriptingGCHandleGetTarget(record->handle))
            return alive;
        ScriptingGCHandleFree(record->handle);
        record->handle = 0;
    }
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr object = ScriptingObjectNew(klass);
    record->handle = ScriptingGCHandleNew(object);
    if (ScriptingClassGetInstanceSize(klass) >= static_cast<int>(sizeof(HandleHeldObject)))
        static_cast<HandleHeldObject*>(object)->m_Ptr = record;
    return object;
}
