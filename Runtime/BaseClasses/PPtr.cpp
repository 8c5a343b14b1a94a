#include "Runtime/BaseClasses/PPtr.h"

#include "Runtime/BaseClasses/InstanceIDMap.h"

Object* DereferenceInstanceID(InstanceID instanceID)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* object = FindLoadedObject(instanceID))
        return object;
    return ReadObjectByInstanceID(instanceID);
}

Object* DereferenceInstanceIDOfClass(InstanceID instanceID, int classID)
{
    if (instanceID == 0)
        return nullptr;
    if (const InstanceIDToObjectMap* map = detail::g_InstanceIDToObject)
    {
        const auto found = map->find(instanceID);
        if (found != map->end())
            return IsDerivedFrom(found->second.classID, classID) ? found->second.object : nullptr;
    }
    Object* object = ReadObjectByInstanceID(instanceID);
    return object != nullptr && IsDerivedFrom(object->GetClassID(), classID) ? object : nullptr;
}
