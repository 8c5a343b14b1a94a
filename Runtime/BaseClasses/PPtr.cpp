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
