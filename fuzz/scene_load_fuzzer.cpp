// A scene file from bytes, loaded as the player loads scenes: through a load
// operation the background loader runs on its thread ("OrvexPreload"), read
// there (its preload list, shared assets and objects), then integrated and
// activated on the main thread frame by frame, ending in the level switch;
// or, with byte 0's bit 2, the same bytes as the main data's global
// managers, preloaded and loaded as the start-up loads them. Byte 0's bits
// 0-1 pick the scene load's mode (main data, single, additive, without
// activation). Whatever the file holds, the load completes within its
// frames, everything it read is integrated, and its objects go again.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ManagerLoading.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const char kFilePath[] = "mem:/fuzz/level";
const char kPathName[] = "fuzz/level";
const int kModes[] = {LoadSceneOperation::kLoadMainData, LoadSceneOperation::kLoadLevel,
                      LoadSceneOperation::kLoadAdditive, LoadSceneOperation::kLoadWithoutActivation};

// Every object the file's load made: hierarchies first, then the rest (the
// managers of the context among them, which are taken out of it).
void DestroyLoaded(const std::set<InstanceID>& before)
{
    std::vector<InstanceID> all;
    FindInstanceIDsOfType(0, &all, false);
    // Looked up again each time: a hierarchy's destruction takes others.
    for (InstanceID id : all)
    {
        Object* object = before.count(id) == 0 ? FindLoadedObject(id) : nullptr;
        if (object == nullptr || !IsDerivedFrom(object->GetClassID(), GameObject::kClassID))
            continue;
        GameObject& gameObject = static_cast<GameObject&>(*object);
        const Transform* transform = gameObject.GetTransformComponent();
        if ((transform == nullptr || transform->GetParent() == nullptr) && !gameObject.IsDestroying())
            DestroyObjectChecked(&gameObject);
    }
    all.clear();
    FindInstanceIDsOfType(0, &all, false);
    for (InstanceID id : all)
        if (before.count(id) == 0)
            if (Object* object = FindLoadedObject(id))
            {
                for (int index = 0; index < kManagerCount; ++index)
                    if (GetManagerFromContext(index) == object)
                        SetManagerInContext(index, nullptr);
                DestroySingleObject(object);
            }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModelWithFiles();
    GetFileSystem().MountMemoryFileSystem();
    CreateDirectoryRecursive("mem:/fuzz");
    if (!WriteBytesToFile(data + 1, size - 1, kFilePath))
        __builtin_trap();  // the last input's file is closed
    PersistentManager& persistent = GetPersistentManager();
    persistent.SetPathRemap(kPathName, kFilePath);
    std::vector<InstanceID> existing;
    FindInstanceIDsOfType(0, &existing, false);
    const std::set<InstanceID> before(existing.begin(), existing.end());
    InstanceID contextBefore[kManagerCount];
    for (int index = 0; index < kManagerCount; ++index)
    {
        Object* manager = GetManagerFromContext(index);
        contextBefore[index] = manager != nullptr ? manager->GetInstanceID() : 0;
    }

    if ((data[0] & 4) != 0)
    {
        PreloadGlobalManagers(kPathName);
        LoadGlobalManagers(kPathName);
        ValidateManagerContext();
    }
    else
    {
        LoadSceneOperation* operation =
            LoadSceneOperation::Create(kPathName, "", 1, kModes[data[0] & 3], (data[0] & 8) != 0);
        operation->SetActivationAllowed(true);
        PreloadManager& loader = GetPreloadManager();
        // Frames until the loader is idle; a load that needs more than half a
        // minute of them is a hang.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (loader.HasPendingOperations() && std::chrono::steady_clock::now() < giveUp)
        {
            loader.UpdatePerFrame();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (loader.HasPendingOperations() || !operation->IsDone())
            __builtin_trap();
        operation->Release();
    }
    if (persistent.GetLoadingEntryCount() != 0)
        __builtin_trap();  // everything read was integrated

    DestroyLoaded(before);
    // The managers there before come back, those the load destroyed as null.
    for (int index = 0; index < kManagerCount; ++index)
        SetManagerInContext(index, contextBefore[index] != 0 ? FindLoadedObject(contextBefore[index]) : nullptr);
    persistent.CloseStream(kPathName, true);
    persistent.ForgetFileInstanceIDs(kPathName);
    persistent.UnloadUnusedFiles();
    return 0;
}
