// A serialized file from untrusted bytes, used as the engine uses files: every
// object loaded through the persistent manager, first as a level (IDs by
// path, objects woken with the scene repairs), then as assets (integrated),
// each root game object cloned, deactivated and activated again, and all of
// it destroyed. Damaged hierarchies, sizes, IDs and layouts must end in
// refusals and repairs, never in a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const char kFilePath[] = "mem:/fuzz/load.assets";
const char kPathName[] = "fuzz/load.assets";
// Level loads wake their objects as loaded ones.
const int kAwakeLoadedLevelMode = 3;

void EnsureEngine()
{
    EnsureFuzzObjectModelWithFiles();
    GetFileSystem().MountMemoryFileSystem();
    CreateDirectoryRecursive("mem:/fuzz");
}

bool IsRootGameObject(Object& object)
{
    if (!IsDerivedFrom(object.GetClassID(), GameObject::kClassID))
        return false;
    const Transform* transform = static_cast<GameObject&>(object).GetTransformComponent();
    return transform == nullptr || transform->GetParent() == nullptr;
}

// Every object with an ID of a file (positive) or of a level's range, as the
// level unload and the asset unload would take them: hierarchies first.
void DestroyObjectsWithIDsOf(const std::set<InstanceID>& ids)
{
    for (InstanceID id : ids)
        if (Object* object = FindLoadedObject(id))
            if (IsRootGameObject(*object) && !static_cast<GameObject*>(object)->IsDestroying())
                DestroyObjectChecked(object);
    for (InstanceID id : ids)
        if (Object* object = FindLoadedObject(id))
            DestroySingleObject(object);
}

std::set<InstanceID> StoredObjects()
{
    std::vector<InstanceID> all;
    FindInstanceIDsOfType(0, &all, false);
    std::set<InstanceID> stored;
    for (InstanceID id : all)
        if (id > 0)
            stored.insert(id);
    return stored;
}

void CloneAndActivateRoots(const std::set<InstanceID>& ids)
{
    for (InstanceID id : ids)
    {
        Object* object = FindLoadedObject(id);
        if (object == nullptr || !IsRootGameObject(*object))
            continue;
        Object* clone = CloneObject(object);
        if (clone == nullptr || !IsDerivedFrom(clone->GetClassID(), GameObject::kClassID))
            __builtin_trap();  // a game object clones into a game object
        GameObject& copy = static_cast<GameObject&>(*clone);
        copy.SetActive(false);
        copy.SetActive(true);
        DestroyObjectChecked(&copy);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EnsureEngine();
    if (!WriteBytesToFile(data, size, kFilePath))
        return 0;
    PersistentManager& manager = GetPersistentManager();
    if (!manager.OpenStream(kPathName, kFilePath, 0, 0, -1))
        return 0;

    // As a level: IDs by path, woken with the repairs of a scene.
    {
        dynamic_array<int64_t> pathIDs(kMemTempAlloc);
        manager.CollectPathIDsOfFile(kPathName, pathIDs);
        dynamic_array<InstanceID> ids(kMemTempAlloc);
        ids.resize_initialized(pathIDs.size(), 0);
        manager.Lock();
        manager.LoadFileObjects(kPathName, pathIDs.data(), ids.data(), static_cast<int>(pathIDs.size()), true,
                                nullptr);
        AfterLoadQueue queue(kMemTempAlloc);
        manager.TakeLoadedObjects(ids.data(), static_cast<int>(ids.size()), queue);
        manager.Unlock();
        queue.RegisterObjects();
        queue.CallOnAfterLoad(kAwakeLoadedLevelMode, true);
        // What the level's objects reached in other files.
        manager.IntegrateLoadedObjects();
        std::set<InstanceID> level(ids.begin(), ids.end());
        level.erase(0);
        CloneAndActivateRoots(level);
        DestroyObjectsWithIDsOf(level);
        DestroyObjectsWithIDsOf(StoredObjects());
    }

    // As assets: every object read, integrated, its roots cloned.
    manager.Lock();
    manager.LoadFileObjects(kPathName, nullptr, nullptr, -1, false, nullptr);
    manager.Unlock();
    manager.IntegrateLoadedObjects();
    const std::set<InstanceID> assets = StoredObjects();
    CloneAndActivateRoots(assets);
    DestroyObjectsWithIDsOf(assets);
    if (manager.GetLoadingEntryCount() != 0)
        __builtin_trap();  // everything read was integrated

    manager.CloseStream(kPathName, true);
    manager.ForgetFileInstanceIDs(kPathName);
    return 0;
}
