#pragma once
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"

// The objects of the built-in resources file, by name. Until that file is
// read, the resources are whatever was registered (the tests register theirs).
class BuiltinResourceManager
{
public:
    // The named resource when it derives from classID, else null; an unknown
    // name logs "The resource <name> could not be loaded from the resource file!".
    Object* GetResource(int classID, const std::string& name);
    template<class T>
    T* GetResource(const std::string& name)
    {
        return static_cast<T*>(GetResource(T::GetClassIDStatic(), name));
    }

    // The object is found by its instance ID, so a destroyed one is no resource.
    void RegisterResource(const std::string& name, Object* object);
    void UnregisterResource(const std::string& name);
};

BuiltinResourceManager& GetBuiltinResourceManager();
