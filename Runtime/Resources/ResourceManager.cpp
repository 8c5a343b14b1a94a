/*
 * Finds assets by path and returns their script objects, loading what they depend on first. Load
 * walks the assets stored under a path, has LoadDependencies bring in each one's recorded
 * dependencies, and returns the first that fits the wanted class, or a fitting component of a game
 * object. The dependency list must stay sorted by instance ID, which reading takes care of.
 */
#include "Runtime/Resources/ResourceManager.h"

#include <algorithm>
#include <set>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Mono/ComponentSearch.h"
#include "Runtime/Mono/ScriptClassQueries.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingInvocation.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(ResourceManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ResourceManager)

template<class TransferFunction>
void ResourceManager_Dependency::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Object, "m_Object");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
}
INSTANTIATE_TEMPLATE_TRANSFER(ResourceManager_Dependency)

ResourceManager::ResourceManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_DependentAssets(label)
{
}

template<class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    // LoadDependencies searches this list by binary search, so it is sorted as soon as it has been
    // read.
    if constexpr (TransferFunction::IsReading())
        SortDependencies();
}

void ResourceManager::SortDependencies()
{
    std::sort(m_DependentAssets.begin(), m_DependentAssets.end(),
              [](const ResourceManager_Dependency& a, const ResourceManager_Dependency& b) {
                  return a.m_Object.GetInstanceID() < b.m_Object.GetInstanceID();
              });
}

namespace
{
const int kMonoScriptClassID = 115;

}

// The path is lowered before the search, so "Icons/Star" finds the key "icons/star"; a key stored
// with capitals would not be found. Several assets may share one path.
ResourceManager::Range ResourceManager::FindPathRange(const std::string& path) const
{
    return m_Container.equal_range(ToLowerASCII(path));
}

void ResourceManager::LoadDependencies(InstanceID asset)
{
    // Without a persistent manager no dependency can be loaded (a program
    // that reads a resource manager without the file system brought up).
    PersistentManager* persistentManager = GetPersistentManagerPtr();
    if (persistentManager == nullptr)
        return;
    PersistentManager& manager = *persistentManager;
    // The first pass loads only scripts, the second everything, so scripts are in memory before
    // the objects that may use them. If A needs B and B needs script S, pass one walks through B
    // but loads only S; pass two loads B.
    for (int pass = 1; pass <= 2; ++pass)
    {
        std::set<InstanceID> visited;
        // Depth first, in stored order: each dependency is loaded, then walked.
        const auto visit = [&](auto& self, InstanceID id) -> void {
            if (visited.count(id) != 0)
                return;
            const auto it = std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), id,
                                             [](const ResourceManager_Dependency& entry, InstanceID key) {
                                                 return entry.m_Object.GetInstanceID() < key;
                                             });
            // An asset without an entry of its own has no recorded dependencies, which ends this
            // branch.
            if (it == m_DependentAssets.end() || it->m_Object.GetInstanceID() != id)
                return;
            // Marked before its dependencies are walked, so a cycle such as A to B to A ends
            // instead of recursing forever.
            visited.insert(id);
            for (const PPtr<Object>& dependency : it->m_Dependencies)
            {
                if (pass == 2 || manager.GetSerializedClassID(dependency.GetInstanceID()) == kMonoScriptClassID)
                    dependency.Dereference();
                // Walked even when it was not loaded, or the first pass would miss scripts further
                // down.
                self(self, dependency.GetInstanceID());
            }
        };
        visit(visit, asset);
    }
}

// The class and the type object must describe the same type: one tests the asset itself, the other
// searches its components. Candidates that do not load or have no wrapper are skipped, and null is
// returned without a log when none fits.
ScriptingObjectPtr ResourceManager::Load(const std::string& path, ScriptingClassPtr klass, ScriptingObjectPtr type)
{
    const Range range = FindPathRange(path);
    for (auto it = range.first; it != range.second; ++it)
    {
        const PPtr<Object> reference = it->second;
        if (reference.Dereference() == nullptr)
            continue;
        LoadDependencies(reference.GetInstanceID());
        // Resolved again from the reference, so no pointer is held across the dependency loading.
        Object* object = reference.Dereference();
        ScriptingObjectPtr wrapper = GetScriptingWrapper(object);
        if (wrapper == nullptr)
            continue;
        if (ScriptingClassIsSubclassOf(ScriptingObjectGetClass(wrapper), klass))
            return wrapper;
        if (object->IsDerivedFrom<GameObject>())
        {
            ComponentQuery query;
            query.gameObject = static_cast<GameObject*>(object);
            query.type = type;
            query.single = true;
            // Components on an inactive game object count too.
            query.includeInactive = true;
            query.useTypeAsElementClass = true;
            if (ScriptingObjectPtr component = FindComponentsByManagedType(query))
                return component;
        }
    }
    return nullptr;
}

ResourceManager* GetResourceManagerPtr()
{
    Object* manager = GetManagerFromContext(kResourceManager);
    return manager != nullptr && manager->IsDerivedFrom<ResourceManager>() ? static_cast<ResourceManager*>(manager)
                                                                             : nullptr;
}

// For callers that know the manager exists; where it may be missing, GetResourceManagerPtr gives a
// null to test.
ResourceManager& GetResourceManager()
{
    return *GetResourceManagerPtr();
}
