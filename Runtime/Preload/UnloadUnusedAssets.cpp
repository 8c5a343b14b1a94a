/*
 * Finds the loaded objects that nothing reaches, deletes them in one batch and prints the time
 * spent in each phase. The collector runs its phases in a fixed order, gathering, mapping and
 * marking, and its entries then yield the IDs to delete. An operation queued with the preload
 * manager splits the work: the loader step drops unused files, and the main-thread step runs the
 * whole collection and then reports full progress.
 */
#include "Runtime/Preload/UnloadUnusedAssets.h"

#include "Platform/PlatformTime.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Misc/UnusedAssetCollector.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/TickConversion.h"

namespace
{
float TicksToMilliseconds(uint64_t ticks)
{
    // Scaled in double so that a large nanosecond count is rounded to float only once it is in
    // seconds: 2,500,000 ns gives 0.0025 s, returned as 2.5.
    const float seconds = static_cast<float>(static_cast<double>(TicksToNanoseconds(ticks)) * 1e-9);
    return seconds * 1000.0f;
}
}

void UnloadUnusedAssets(bool includeScriptReferences)
{
    const uint64_t start = orvex::platform::GetMonotonicTicks();
    const size_t loadedBefore = GetLoadedObjectCount();

    UnusedAssetCollector collector(includeScriptReferences);
    collector.FindLiveObjects();
    const uint64_t foundLive = orvex::platform::GetMonotonicTicks();
    collector.CreateObjectMapping();
    const uint64_t mapped = orvex::platform::GetMonotonicTicks();
    GetMemoryManager().BeginUnusedAssetsMarking();
    collector.MarkObjects();
    GetMemoryManager().EndUnusedAssetsMarking();
    const uint64_t marked = orvex::platform::GetMonotonicTicks();

    // Nothing has been handed to the deleter yet, so a changed count points at the phases above.
    if (GetLoadedObjectCount() != loadedBefore)
        LogMessage("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or "
                   "crashes.",
                   0, "", __LINE__, kLogModeError);

    dynamic_array<InstanceID> unused(kMemGarbageCollector);
    dynamic_array<InstanceID> behaviours(kMemTempAlloc);
    for (const UnusedAssetCollector::Entry& entry : collector.entries)
        if (!UnusedAssetCollector::IsMarked(entry))
        {
            const InstanceID id = entry.instanceID;
            unused.push_back(id);
            if (UnusedAssetCollector::ClassOf(entry) == kMonoBehaviourClassID)
                behaviours.push_back(id);
        }
    // The disable calls all come before the batch deletion, so it has not yet destroyed anything a
    // script may touch. Each ID is looked up again because an earlier callback may have destroyed
    // the object.
    for (InstanceID id : behaviours)
        if (Object* behaviour = FindLoadedObject(id))
            static_cast<MonoBehaviour*>(behaviour)->CallOnDisableForUnload();
    BatchDeleteObjects(unused.data(), unused.size());
    const uint64_t deleted = orvex::platform::GetMonotonicTicks();

    // A net figure: 1000 objects before and 940 now print 60, including whatever the disable calls
    // created or destroyed.
    const size_t loadedNow = GetLoadedObjectCount();
    PrintConsole("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
                 static_cast<int>(loadedBefore - loadedNow), static_cast<int>(loadedNow));
    PrintConsole("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: "
                 "%f ms)\n\n",
                 static_cast<double>(TicksToMilliseconds(deleted - start)),
                 static_cast<double>(TicksToMilliseconds(foundLive - start)),
                 static_cast<double>(TicksToMilliseconds(mapped - foundLive)),
                 static_cast<double>(TicksToMilliseconds(marked - mapped)),
                 static_cast<double>(TicksToMilliseconds(deleted - marked)));
}

// ======================================================================
// The operation

UnloadUnusedAssetsOperation* UnloadUnusedAssetsOperation::Create(bool includeScriptReferences)
{
    UnloadUnusedAssetsOperation* operation = new UnloadUnusedAssetsOperation(includeScriptReferences);
    GetPreloadManager().Enqueue(operation);
    return operation;
}

void UnloadUnusedAssetsOperation::RunOnLoader()
{
    GetPersistentManager().UnloadUnusedFiles();
}

void UnloadUnusedAssetsOperation::FinishOnMainThread()
{
    UnloadUnusedAssets(m_IncludeScriptReferences);
    SetProgress(1.0f);
}
