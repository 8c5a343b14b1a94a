/*
 * Builds MonoManager objects in memory, loads them over a list of assembly names and puts them in
 * the manager context. The scoped class and the process-wide default share one load routine; the
 * displaced manager and the default are remembered by instance ID and looked up again before use.
 * RecordProcessObjects takes the list of IDs that IsProcessObject searches, so until it has run no
 * object counts as the process's own.
 */
#include "tests/support/TestScriptManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/MonoManager.h"
#include "tests/support/LogCapture.h"

namespace orvex::test
{
namespace
{
InstanceID g_DefaultManager = 0;
// Constant-initialised, so a static initialiser in another source file can set it without a later
// initialiser here overwriting it.
bool g_WithoutDefaultManager = false;
std::vector<InstanceID> g_ProcessObjects;  // sorted

MonoManager* LoadManager(std::vector<std::string> assemblyNames, bool showReports)
{
    Object* object = Object::Produce(MonoManager::kClassID, 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        return nullptr;
    MonoManager* manager = static_cast<MonoManager*>(object);
    manager->Reset();
    manager->SetAssemblyNames(std::move(assemblyNames));
    // In the context before the load, as the manager loading has it.
    SetManagerInContext(kMonoManager, manager);
    if (showReports)
        manager->OnAfterLoad(0);
    else
    {
        // Lives to the end of this block, so it captures the load's output and nothing after it.
        LogCapture reports;
        manager->OnAfterLoad(0);
    }
    return manager;
}
}

ScopedScriptManager::ScopedScriptManager(std::vector<std::string> assemblyNames, bool showReports)
    : m_Manager(nullptr), m_PreviousInstanceID(0)
{
    if (Object* previous = GetManagerFromContext(kMonoManager))
        m_PreviousInstanceID = previous->GetInstanceID();
    m_Manager = LoadManager(std::move(assemblyNames), showReports);
}

ScopedScriptManager::~ScopedScriptManager()
{
    // The earlier manager back first: the pre-hook then stays for it.
    Object* previous = m_PreviousInstanceID != 0 ? FindLoadedObject(m_PreviousInstanceID) : nullptr;
    // Null when there was no earlier manager or it has been destroyed meanwhile; the context is
    // then emptied.
    SetManagerInContext(kMonoManager, previous);
    if (m_Manager != nullptr)
        DestroySingleObject(m_Manager);
}

void InstallDefaultScriptManager()
{
    if (g_WithoutDefaultManager)
        return;
    // A recorded manager destroyed elsewhere is no longer found, so a fresh one is loaded; while
    // it lives, repeated calls do nothing.
    if (g_DefaultManager != 0 && FindLoadedObject(g_DefaultManager) != nullptr)
        return;
    MonoManager* manager = LoadManager({"OrvexEngine.dll"}, false);
    g_DefaultManager = manager != nullptr ? manager->GetInstanceID() : 0;
}

bool DoWithoutDefaultScriptManager()
{
    g_WithoutDefaultManager = true;
    return true;
}

void RecordProcessObjects()
{
    std::vector<Object*> objects;
    FindObjectsOfType(0, &objects, true);
    g_ProcessObjects.clear();
    for (Object* object : objects)
        g_ProcessObjects.push_back(object->GetInstanceID());
    // IsProcessObject's binary search needs this order.
    std::sort(g_ProcessObjects.begin(), g_ProcessObjects.end());
}

bool IsProcessObject(const Object* object)
{
    return object != nullptr &&
           std::binary_search(g_ProcessObjects.begin(), g_ProcessObjects.end(), object->GetInstanceID());
}

void RemoveDefaultScriptManager()
{
    if (g_DefaultManager == 0)
        return;
    if (Object* manager = FindLoadedObject(g_DefaultManager))
        DestroySingleObject(manager);
    g_DefaultManager = 0;
}
}
