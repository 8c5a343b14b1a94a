#include "Runtime/Preload/UnloadUnusedAssets.h"

#include <atomic>

#include "Platform/PlatformTime.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Filters/MeshFilter.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Misc/DeleteBatch.h"
#include "Runtime/Mono/ManagedLiveness.h"
#include "Runtime/Mono/MonoBehaviourBinding.h"
#include "Runtime/Mono/MonoBehaviourCalls.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Utilities/TickConversion.h"

namespace
{
enum
{
    kCollectGameObjectClass = 1,
    kCollectComponentClass = 2,
    kCollectTransformClass = 4,
    kCollectMaterialClass = 21,
    kCollectMeshRendererClass = 23,
    kCollectMeshFilterClass = 33,
    kCollectMeshColliderClass = 64,
    kCollectBoxColliderClass = 65,
    kCollectMonoBehaviourClass = 114,
    kCollectAssetBundleClass = 142,
};

// The hide flag that keeps an object through every collection.
const uint32_t kDontUnloadUnusedAssetHideFlag = 32;
// The flags of the collector's reference visit.
const TransferInstructionFlags kCollectorVisitFlags = 0x2002000;

// Classes whose objects are kept when reached but whose references are not
// followed (exact class IDs).
bool IsLeafClass(int classID)
{
    switch (classID)
    {
        case 27:   // Texture
        case 28:   // Texture2D
        case 43:   // Mesh
        case 78:   // TagManager
        case 84:   // RenderTexture
        case 89:   // Cubemap
        case 115:  // MonoScript
        case 117:  // Texture3D
        case 142:  // AssetBundle
        case 147:  // ResourceManager
        case 149:  // NetworkManager
        case 150:  // PreloadData
        case 158:  // WebCamTexture
        case 171:  // SparseTexture
            return true;
        default: return false;
    }
}

float TicksToMilliseconds(uint64_t ticks)
{
    const float seconds = static_cast<float>(static_cast<double>(TicksToNanoseconds(ticks)) * 1e-9);
    return seconds * 1000.0f;
}
}

// One collection: an entry per loaded object, the roots, and the map from
// instance ID to the entries that are not marked yet.
class UnusedAssetCollection
{
public:
    // The instance ID is kept beside the object so that building the map
    // and the delete list does not visit the objects again.
    struct Entry
    {
        Object* object;
        uint32_t bits;
        InstanceID instanceID;
    };
    enum : uint32_t
    {
        kClassMask = 0x7FFu,
        kMarkedBit = 1u << 29,
        kPersistentBit = 1u << 30,
        kDontUnloadBit = 1u << 31,
    };

    explicit UnusedAssetCollection(bool includeScriptReferences)
        : entries(kMemGarbageCollector)
        , roots(kMemGarbageCollector)
        , pending(kMemGarbageCollector)
        , remainingRoots(0)
        , includeScriptReferences(includeScriptReferences)
        , visitor(*this)
        , visit(visitor, false, kCollectorVisitFlags)
        , liveness(nullptr)
    {
        indexMap.set_empty_key(-1);
    }

    static int ClassOf(const Entry& entry) { return static_cast<int>(entry.bits & kClassMask); }

    void FindLiveObjects();
    void CreateObjectMapping();
    void MarkObjects();
    void Mark(InstanceID instanceID) { MarkInto(instanceID, pending); }
    void MarkRoot(InstanceID instanceID) { MarkInto(instanceID, roots); }

    dynamic_array<Entry> entries;
    dynamic_array<uint32_t> roots;
    dynamic_array<uint32_t> pending;

private:
    typedef google::dense_hash_map<InstanceID, uint32_t, InstanceIDHash, std::equal_to<InstanceID>,
                                   StlAllocator<std::pair<const InstanceID, uint32_t>, kMemTempAlloc>>
        IndexMap;

    void MarkInto(InstanceID instanceID, dynamic_array<uint32_t>& list)
    {
        if (instanceID == 0)
            return;
        const IndexMap::const_iterator found = indexMap.find(instanceID);
        if (found == indexMap.end())
            return;
        Entry& entry = entries[found->second];
        if ((entry.bits & kMarkedBit) != 0)
            return;
        entry.bits |= kMarkedBit;
        if (!IsLeafClass(ClassOf(entry)))
        {
            // It is processed soon: its object is fetched meanwhile.
            __builtin_prefetch(entry.object);
            list.push_back(found->second);
        }
    }
    void MarkEntryAsRoot(uint32_t index)
    {
        Entry& entry = entries[index];
        entry.bits |= kMarkedBit;
        if (!IsLeafClass(ClassOf(entry)))
            roots.push_back(index);
    }
    void ProcessObject(uint32_t index);
    void VisitGenerically(Object& object) { object.VirtualRedirectTransfer(visit); }
    void MarkGameObjectOf(const Component& component) { Mark(component.GetGameObjectInstanceID()); }
    static void MarkManagedObjects(ScriptingObjectPtr* objects, size_t count, void* collection);

    IndexMap indexMap;
    std::atomic<int> remainingRoots;
    bool includeScriptReferences;
    GenericSlowGarbageCollector visitor;
    PPtrVisitTransfer visit;
    ManagedLivenessState* liveness;
};

InstanceID GenericSlowGarbageCollector::GenerateInstanceID(InstanceID instanceID, TransferMetaFlags)
{
    m_Collection->Mark(instanceID);
    return instanceID;
}

void UnusedAssetCollection::FindLiveObjects()
{
    LockObjectRegistry();
    if (const InstanceIDToObjectMap* map = detail::g_InstanceIDToObject)
    {
        entries.reserve(map->size());
        for (const auto& pair : *map)
        {
            Object* object = pair.second;
            uint32_t bits = static_cast<uint32_t>(object->GetCachedClassID()) & kClassMask;
            if (object->IsPersistent())
                bits |= kPersistentBit;
            if ((object->GetHideFlags() & kDontUnloadUnusedAssetHideFlag) != 0)
                bits |= kDontUnloadBit;
            entries.push_back(Entry{object, bits, pair.first});
        }
    }
    UnlockObjectRegistry();

    // A removed entry is replaced by the last one, which is looked at next.
    uint32_t j = 0;
    while (j < entries.size())
    {
        Entry& entry = entries[j];
        const int classID = ClassOf(entry);
        const bool dontUnload = (entry.bits & kDontUnloadBit) != 0;
        bool remove = false;
        bool root = false;
        if ((entry.bits & kPersistentBit) != 0)
        {
            remove = classID == kCollectAssetBundleClass;
            root = dontUnload;
        }
        else if (classID == kCollectGameObjectClass || classID == kCollectTransformClass ||
                 classID == kCollectAssetBundleClass)
            remove = true;
        else if (classID == kCollectMonoBehaviourClass)
            root = static_cast<Component*>(entry.object)->GetGameObjectPtr() != nullptr || dontUnload;
        else
            root = IsDerivedFrom(classID, kCollectComponentClass) || dontUnload;

        if (remove)
        {
            entry = entries.back();
            entries.pop_back();
            continue;
        }
        if (root)
            MarkEntryAsRoot(j);
        ++j;
    }
}

void UnusedAssetCollection::CreateObjectMapping()
{
    // Buckets for twice the entries: the map never grows while it is filled.
    indexMap.resize(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i)
        if ((entries[i].bits & kMarkedBit) == 0)
            indexMap.insert(std::make_pair(entries[i].instanceID, i));
}

void UnusedAssetCollection::MarkManagedObjects(ScriptingObjectPtr* objects, size_t count, void* data)
{
    UnusedAssetCollection& collection = *static_cast<UnusedAssetCollection*>(data);
    for (size_t i = 0; i < count; ++i)
        collection.Mark(ScriptingObjectGetInstanceID(objects[i]));
}

void UnusedAssetCollection::MarkObjects()
{
    for (int index = 0; index < kManagerCount; ++index)
        if (Object* manager = GetManagerFromContext(index))
            MarkRoot(manager->GetInstanceID());

    if (includeScriptReferences)
    {
        ScriptingClassPtr engineObjectClass = ScriptingFindClass("OrvexEngine", "OrvexEngine", "Object");
        liveness = BeginManagedLivenessCalculation(engineObjectClass, entries.size(), &MarkManagedObjects, this);
        ManagedLivenessReportFromStatics(liveness);
    }

    // Last root first, each followed depth first by what it reaches. The
    // counter is shared so that several workers could take roots.
    remainingRoots.store(static_cast<int>(roots.size()));
    for (;;)
    {
        const int i = remainingRoots.fetch_sub(1) - 1;
        if (i >= 0)
            ProcessObject(roots[static_cast<size_t>(i)]);
        while (!pending.empty())
        {
            const uint32_t next = pending.back();
            pending.pop_back();
            ProcessObject(next);
        }
        if (i < 0)
            break;
    }

    if (includeScriptReferences)
    {
        EndManagedLivenessCalculation(liveness);
        liveness = nullptr;
    }
}

void UnusedAssetCollection::ProcessObject(uint32_t index)
{
    Object& object = *entries[index].object;
    const bool persistent = (entries[index].bits & kPersistentBit) != 0;
    switch (ClassOf(entries[index]))
    {
        case kCollectGameObjectClass:
            if (persistent)
            {
                const GameObject& gameObject = static_cast<const GameObject&>(object);
                for (int i = 0; i < gameObject.GetComponentCount(); ++i)
                    if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                        Mark(component->GetInstanceID());
            }
            return;
        case kCollectTransformClass:
        {
            const Transform& transform = static_cast<const Transform&>(object);
            if (persistent)
                MarkGameObjectOf(transform);
            for (int i = 0; i < transform.GetChildrenCount(); ++i)
                Mark(transform.GetChild(i).GetInstanceID());
            if (const Transform* parent = transform.GetParent())
                Mark(parent->GetInstanceID());
            return;
        }
        case kCollectMeshFilterClass:
        {
            const MeshFilter& filter = static_cast<const MeshFilter&>(object);
            if (persistent)
                MarkGameObjectOf(filter);
            Mark(filter.GetSharedMesh().GetInstanceID());
            return;
        }
        case kCollectMonoBehaviourClass:
        {
            if (!includeScriptReferences)
                break;
            const Component& behaviour = static_cast<const Component&>(object);
            if (persistent)
                MarkGameObjectOf(behaviour);
            Mark(MonoBehaviourGetScriptInstanceID(&behaviour));
            // What the behaviour's fields hold. Coroutines keep nothing yet:
            // the scripting bridge does not run them.
            if (ScriptingObjectPtr instance = behaviour.GetCachedScriptingObject())
                ManagedLivenessReportFromRoot(liveness, instance);
            return;
        }
        // Materials, mesh renderers and the two colliders get their own
        // marking with their classes; until then their reference visit does it.
        case kCollectMaterialClass:
        case kCollectMeshRendererClass:
        case kCollectMeshColliderClass:
        case kCollectBoxColliderClass:
        default: break;
    }
    VisitGenerically(object);
}

void UnloadUnusedAssets(bool includeScriptReferences)
{
    const uint64_t start = orvex::platform::GetMonotonicTicks();
    const size_t loadedBefore = GetLoadedObjectCount();

    UnusedAssetCollection collection(includeScriptReferences);
    collection.FindLiveObjects();
    const uint64_t foundLive = orvex::platform::GetMonotonicTicks();
    collection.CreateObjectMapping();
    const uint64_t mapped = orvex::platform::GetMonotonicTicks();
    GetMemoryManager().BeginUnusedAssetsMarking();
    collection.MarkObjects();
    GetMemoryManager().EndUnusedAssetsMarking();
    const uint64_t marked = orvex::platform::GetMonotonicTicks();

    if (GetLoadedObjectCount() != loadedBefore)
        LogMessage("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or "
                   "crashes.",
                   0, "", __LINE__, kLogModeError);

    dynamic_array<InstanceID> unused(kMemGarbageCollector);
    dynamic_array<InstanceID> behaviours(kMemTempAlloc);
    for (const UnusedAssetCollection::Entry& entry : collection.entries)
        if ((entry.bits & UnusedAssetCollection::kMarkedBit) == 0)
        {
            const InstanceID id = entry.instanceID;
            unused.push_back(id);
            if (UnusedAssetCollection::ClassOf(entry) == kCollectMonoBehaviourClass)
                behaviours.push_back(id);
        }
    for (InstanceID id : behaviours)
        if (Object* behaviour = FindLoadedObject(id))
            CallScriptPreDeleteCallbacks(*behaviour);
    BatchDeleteObjects(unused.data(), unused.size());
    const uint64_t deleted = orvex::platform::GetMonotonicTicks();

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
