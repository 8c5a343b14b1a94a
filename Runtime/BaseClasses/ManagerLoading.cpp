/*
 * Fills the manager context from files, from loaded objects or from code. PreloadGlobalManagers
 * binds a short list and fails if one is absent; LoadGlobalManagers goes through all global
 * entries, creates what the file lacks, and lets ValidateManagerContext rebind the table by
 * counting loaded objects. BindSceneManagers rebinds it again from the objects loaded with a
 * scene, and DestroySceneManagers destroys the level managers found through it. All depend on the
 * class IDs that InitializeManagerContext sets. The loading functions report failure as text, and
 * an empty string means success.
 */
#include "Runtime/BaseClasses/ManagerLoading.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
enum
{
    kManagersGameManagerClass = 9,
    kManagersGlobalGameManagerClass = 6,
    kManagersLevelGameManagerClass = 3,
};

// Preloaded before graphics, in this order.
const int kPreloadedManagers[] = {kPlayerSettings,   kInputManager, kBuildSettings, kGraphicsSettings,
                                  kQualitySettings, kRuntimeInitializeOnLoadManager, kCloudWebServicesManager};

// The global managers of a file by class ID, sorted for binary search.
typedef std::vector<std::pair<int, InstanceID>> FileManagers;

// Lists managers without loading them: only class and instance ID are gathered, under the
// persistent manager's lock. Without a persistent manager the list is empty, as for a file with no
// managers.
FileManagers CollectFileManagers(const std::string& path)
{
    FileManagers managers;
    PersistentManager* persistent = GetPersistentManagerPtr();
    if (persistent == nullptr)
        return managers;
    persistent->Lock();
    dynamic_array<int64_t> pathIDs(kMemTempAlloc);
    dynamic_array<int> classIDs(kMemTempAlloc);
    persistent->CollectObjectsOfFile(path, pathIDs, classIDs);
    for (size_t i = 0; i < pathIDs.size(); ++i)
        if (IsDerivedFrom(classIDs[i], kManagersGlobalGameManagerClass))
            managers.emplace_back(classIDs[i], persistent->GetInstanceIDForPath(path, pathIDs[i]));
    persistent->Unlock();
    // Stable, so several managers of one class keep their file order and the search below finds
    // the first of them.
    std::stable_sort(managers.begin(), managers.end(),
                     [](const std::pair<int, InstanceID>& a, const std::pair<int, InstanceID>& b) {
                         return a.first < b.first;
                     });
    return managers;
}

// The file's manager of the class, loaded; null when the file has none.
Object* FindFileManager(const FileManagers& managers, int classID)
{
    // Gives the first entry whose class is not smaller, which may be another class: with classes
    // 5, 11 and 30, a search for 13 lands on 30 and must be rejected. The match is exact, so a
    // derived class is not found here.
    const auto found = std::lower_bound(managers.begin(), managers.end(), classID,
                                        [](const std::pair<int, InstanceID>& e, int id) { return e.first < id; });
    if (found == managers.end() || found->first != classID)
        return nullptr;
    return DereferenceInstanceID(found->second);
}

// A manager of the class made from code with its defaults.
Object* CreateManagerFromCode(int classID)
{
    Object* manager = Object::Produce(classID, 0, kMemBaseObject, kCreateDefault);
    if (manager == nullptr)
        return nullptr;
    manager->Reset();
    manager->OnAfterLoad(0);
    manager->SetName(ClassIDToString(classID));
    return manager;
}
}

// Stops at the first manager that fails; those bound before it stay in the context.
std::string PreloadGlobalManagers(const std::string& path)
{
    const FileManagers managers = CollectFileManagers(path);
    ManagerContext& context = GetManagerContext();
    for (int position = 0; position < static_cast<int>(sizeof(kPreloadedManagers) / sizeof(kPreloadedManagers[0]));
         ++position)
    {
        const int index = kPreloadedManagers[position];
        const int classID = context.m_ManagerClassIDs[index];
        // An unregistered class counts as a failure here, whereas LoadGlobalManagers merely leaves
        // such an entry null.
        Object* manager = classID != -1 ? FindFileManager(managers, classID) : nullptr;
        SetManagerInContext(index, manager);
        if (manager == nullptr || !IsDerivedFrom(manager->GetClassID(), classID))
        {
            SetManagerInContext(index, nullptr);
            char text[128];
            // Gives the context index, then the place in the preload list: a missing
            // kBuildSettings reads "#10   i=2".
            snprintf(text, sizeof(text), "Could..... not preload global game manager #%i   i=%i", index, position);
            return text;
        }
    }
    return std::string();
}

std::string LoadGlobalManagers(const std::string& path)
{
    const FileManagers managers = CollectFileManagers(path);
    ManagerContext& context = GetManagerContext();
    for (int index = 0; index < kGlobalManagerCount; ++index)
    {
        const int classID = context.m_ManagerClassIDs[index];
        if (classID == -1)
        {
            SetManagerInContext(index, nullptr);
            continue;
        }
        Object* manager = FindFileManager(managers, classID);
        if (manager == nullptr)
        {
            // May still be null; the validation below then reports the class as missing.
            manager = CreateManagerFromCode(classID);
            PrintConsole("Loading manager failed, creating from code %d\n", classID);
        }
        SetManagerInContext(index, manager);
    }
    // Counts every loaded game manager and overwrites the entries just set, so a duplicate of a
    // class turns into an error.
    const std::string problems = ValidateManagerContext();
    if (!problems.empty())
    {
        char text[4096];
        snprintf(text, sizeof(text), "PlayerLoadGlobalManagers: %s\n", problems.c_str());
        return text;
    }
    // Reached only once every global manager is in place; a failed load returns before any range
    // is reserved.
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->ReserveInstanceIDRanges();
    else
        ReserveRuntimeInstanceIDs();
    return std::string();
}

// Binds an entry only when exactly one loaded object fits it. Global entries with none or several
// add to the returned text, while scene entries (19 to 23) just become null, since a scene need
// not be loaded yet.
std::string ValidateManagerContext()
{
    dynamic_array<Object*> loaded(kMemTempAlloc);
    FindObjectsOfType(kManagersGameManagerClass, loaded);
    ManagerContext& context = GetManagerContext();
    std::string text;
    for (int index = 0; index < kManagerCount; ++index)
    {
        const int classID = context.m_ManagerClassIDs[index];
        if (classID == -1)
        {
            SetManagerInContext(index, nullptr);
            continue;
        }
        Object* found = nullptr;
        int count = 0;
        // Derived classes count as well, so a manager and an instance of its subclass make two and
        // leave the entry null.
        for (Object* object : loaded)
            if (IsDerivedFrom(object->GetClassID(), classID))
            {
                found = object;
                ++count;
            }
        SetManagerInContext(index, count == 1 ? found : nullptr);
        if (index < kGlobalManagerCount && count == 0)
            text += std::string(" Missing ") + ClassIDToString(classID);
        else if (index < kGlobalManagerCount && count > 1)
            text += std::string(" Too many instances of ") + ClassIDToString(classID);
    }
    return text;
}

void BindSceneManagers(AfterLoadQueue& queue)
{
    // The queued managers get their OnAfterLoad before they are bound below, and the group is then
    // emptied.
    queue.CallOnAfterLoadSorted(AfterLoadQueue::kGameManagerGroup, 3);
    queue.ClearGroup(AfterLoadQueue::kGameManagerGroup);

    dynamic_array<Object*> loaded(kMemTempAlloc);
    FindObjectsOfType(kManagersGameManagerClass, loaded);
    // Grouped by exact class, unlike the derived test in ValidateManagerContext: an object of a
    // subclass does not fill its base class's entry.
    std::map<int, std::set<Object*>> byClass;
    for (Object* object : loaded)
        byClass[object->GetClassID()].insert(object);

    ManagerContext& context = GetManagerContext();
    // Covers the global entries too, so one whose class has no loaded object is also created from
    // code.
    for (int index = 0; index < kManagerCount; ++index)
    {
        const int classID = context.m_ManagerClassIDs[index];
        if (classID == -1)
        {
            SetManagerInContext(index, nullptr);
            continue;
        }
        const auto found = byClass.find(classID);
        if (found == byClass.end() || found->second.empty())
        {
            SetManagerInContext(index, CreateManagerFromCode(classID));
            continue;
        }
        if (found->second.size() > 1)
            LogMessageFormat(kLogModeError, "", __LINE__, 0, "Multiple managers are loaded of type: %s",
                             ClassIDToString(classID));
        // The set is ordered by address, so among duplicates the lowest address wins, whatever the
        // load order.
        SetManagerInContext(index, *found->second.begin());
    }
}

// Reads the context, so a level manager that is loaded but not bound is left out. The class test,
// not the index, separates level managers from global ones.
void CollectSceneManagerIDs(dynamic_array<InstanceID>& out)
{
    for (int index = 0; index < kManagerCount; ++index)
        if (Object* manager = GetManagerFromContext(index))
            if (IsDerivedFrom(manager->GetClassID(), kManagersLevelGameManagerClass))
                out.push_back(manager->GetInstanceID());
}

// Works from IDs gathered beforehand and looks each up again just before destroying it, so a
// manager that went away with an earlier one is skipped.
void DestroySceneManagers()
{
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    CollectSceneManagerIDs(ids);
    for (InstanceID id : ids)
        if (Object* manager = FindLoadedObject(id))
            DestroyObjectChecked(manager);
}
