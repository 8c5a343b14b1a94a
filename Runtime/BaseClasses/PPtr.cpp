/*
 * Turns instance IDs into object pointers, looking among the loaded objects first and reading from
 * file only on a miss.
 */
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
    // A registered object of an unrelated class gives null at once; no load is tried.
    if (const InstanceIDMapEntry* entry = FindInstanceIDEntry(instanceID))
        return IsDerivedFrom(entry->classID, classID) ? entry->object : nullptr;
    Object* object = ReadObjectByInstanceID(instanceID);
    return object != nullptr && IsDerivedFrom(object->GetClassID(), classID) ? object : nullptr;
}
