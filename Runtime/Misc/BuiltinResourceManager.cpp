/*
 * Keeps a table from resource names to instance IDs behind a manager object that has no state of
 * its own. Registering stores an ID, and each lookup resolves it afresh to a loaded object and
 * checks its class. The table is made on first access and freed by a registered cleanup.
 */
#include "Runtime/Misc/BuiltinResourceManager.h"

#include <map>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
typedef std::map<std::string, InstanceID> ResourceTable;
ResourceTable* g_BuiltinResources = nullptr;
BuiltinResourceManager g_BuiltinResourceManager;

ResourceTable& BuiltinResources()
{
    if (g_BuiltinResources == nullptr)
        g_BuiltinResources = new ResourceTable();
    return *g_BuiltinResources;
}

void FreeBuiltinResourceTable(void*)
{
    delete g_BuiltinResources;
    // Reset so that a later access makes a new table instead of using the freed one.
    g_BuiltinResources = nullptr;
}

InitCleanupRegistration g_BuiltinResourceRegistration(nullptr, &FreeBuiltinResourceTable, 0);
}

Object* BuiltinResourceManager::GetResource(int classID, const std::string& name)
{
    const ResourceTable& table = BuiltinResources();
    const auto found = table.find(name);
    if (found == table.end())
    {
        const std::string text = "The resource " + name + " could not be loaded from the resource file!";
        LogMessage(text.c_str(), 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    Object* object = FindLoadedObject(found->second);
    return object != nullptr && IsDerivedFrom(object->GetClassID(), classID) ? object : nullptr;
}

void BuiltinResourceManager::RegisterResource(const std::string& name, Object* object)
{
    // Registering a name again replaces its ID. A null object still enters the name, so looking it
    // up logs no error.
    BuiltinResources()[name] = object != nullptr ? object->GetInstanceID() : 0;
}

void BuiltinResourceManager::UnregisterResource(const std::string& name)
{
    BuiltinResources().erase(name);
}

BuiltinResourceManager& GetBuiltinResourceManager()
{
    return g_BuiltinResourceManager;
}
