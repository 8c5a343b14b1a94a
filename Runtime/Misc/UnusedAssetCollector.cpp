/*
 * Finds which loaded objects are still in use by marking outwards from roots. FindLiveObjects
 * copies the object registry into entries and picks roots, CreateObjectMapping indexes the
 * unmarked entries by instance ID, and MarkObjects follows the references; they must run in that
 * order, as each reads what the one before built. MarkInto sets the marked bit and queues an
 * entry's index, and ProcessObject takes a queued index and marks what that object refers to. With
 * script references included, a walk over managed objects feeds the same marks. Entries still
 * unmarked at the end were not reached.
 */
#include "Runtime/Misc/UnusedAssetCollector.h"

#include "Platform/Prefetch.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ManagedLiveness.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingClasses.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Transform/Transform.h"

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
}

UnusedAssetCollector::UnusedAssetCollector(bool includeScriptReferences)
    : entries(kMemGarbageCollector)
    , roots(kMemGarbageCollector)
    , pending(kMemGarbageCollector)
    , m_RemainingRoots(0)
    , m_IncludeScriptReferences(includeScriptReferences)
    , m_Visitor(*this)
    , m_Visit(m_Visitor, false, kCollectorVisitFlags)
    , m_Liveness(nullptr)
{
    // The map reserves this key for empty buckets and needs it set before the first insertion, so
    // -1 can't be used as an instance ID in it.
    m_IndexMap.set_empty_key(-1);
}

// Marks the entry of an instance ID and queues it in the list the caller chose. ID 0, an ID
// without an entry and an entry already marked are all ignored. The last case also ends reference
// cycles: when A and B refer to each other, each is queued once.
void UnusedAssetCollector::MarkInto(InstanceID instanceID, dynamic_array<uint32_t>& list)
{
    if (instanceID == 0)
        return;
    const IndexMap::const_iterator found = m_IndexMap.find(instanceID);
    if (found == m_IndexMap.end())
        return;
    Entry& entry = entries[found->second];
    if (IsMarked(entry))
        return;
    // Set before the entry is queued, so a second reference to it can't queue it again.
    entry.bits |= kMarkedBit;
    if (!IsLeafClass(ClassOf(entry)))
    {
        // It is processed soon: its object is fetched meanwhile.
        orvex::platform::PrefetchRead(entry.object);
        list.push_back(found->second);
    }
}

// Works by index because the ID map isn't filled yet while roots are picked. A leaf root is marked
// but not queued, since it has nothing to follow.
void UnusedAssetCollector::MarkEntryAsRoot(uint32_t index)
{
    Entry& entry = entries[index];
    entry.bits |= kMarkedBit;
    if (!IsLeafClass(ClassOf(entry)))
        roots.push_back(index);
}

// Called by the reference visit with an instance ID. Returning the ID unchanged lets the visit
// serve purely for marking.
InstanceID GenericSlowGarbageCollector::GenerateInstanceID(InstanceID instanceID, TransferMetaFlags)
{
    m_Collector->Mark(instanceID);
    return instanceID;
}

void UnusedAssetCollector::FindLiveObjects()
{
    // The lock covers only the copying. The entries keep plain object pointers afterwards, so
    // these objects must stay alive for as long as the collector uses them.
    LockObjectRegistry();
    if (const InstanceIDToObjectMap* map = detail::g_InstanceIDToObject)
    {
        entries.reserve(map->size());
        for (const auto& pair : *map)
        {
            Object* object = pair.second.object;
            // Class and flags share one word, so most later tests read the entry and not the
            // object. A persistent Texture2D becomes 28 with kPersistentBit added.
            uint32_t bits = static_cast<uint32_t>(pair.second.classID) & kClassMask;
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
    // Sorts entries into removed, root and undecided. Removed ones get no place in the ID map, so
    // a reference to them is ignored and nothing is followed through them. Undecided ones stay
    // unmarked until something reaches them.
    while (j < entries.size())
    {
        Entry& entry = entries[j];
        const int classID = ClassOf(entry);
        const bool dontUnload = (entry.bits & kDontUnloadBit) != 0;
        bool remove = false;
        bool root = false;
        if ((entry.bits & kPersistentBit) != 0)
        {
            // Removal is tested before root, so a persistent asset bundle leaves the list even
            // with the keep flag set.
            remove = classID == kCollectAssetBundleClass;
            root = dontUnload;
        }
        else if (classID == kCollectGameObjectClass || classID == kCollectTransformClass ||
                 classID == kCollectAssetBundleClass)
            remove = true;
        else if (classID == kMonoBehaviourClassID)
            root = static_cast<Component*>(entry.object)->GetGameObjectPtr() != nullptr || dontUnload;
        else
            root = IsDerivedFrom(classID, kCollectComponentClass) || dontUnload;

        if (remove)
        {
            // From [A, B, C], removing A gives [C, B] and C is examined next at the same j. Only
            // positions from j on change, so indices already stored in roots stay valid. When the
            // entry is itself the last, it is simply popped.
            entry = entries.back();
            entries.pop_back();
            continue;
        }
        if (root)
            MarkEntryAsRoot(j);
        ++j;
    }
}

void UnusedAssetCollector::CreateObjectMapping()
{
    // Buckets for twice the entries: the map never grows while it is filled.
    m_IndexMap.resize(entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (!IsMarked(entries[i]))
            m_IndexMap.insert(std::make_pair(entries[i].instanceID, i));
}

// Callback of the managed walk; data is the collector that was passed when the walk began. It
// takes a batch of managed objects and marks the engine object behind each by its instance ID.
void UnusedAssetCollector::MarkManagedObjects(ScriptingObjectPtr* objects, size_t count, void* data)
{
    UnusedAssetCollector& collector = *static_cast<UnusedAssetCollector*>(data);
    for (size_t i = 0; i < count; ++i)
        collector.Mark(ScriptingObjectGetInstanceID(objects[i]));
}

void UnusedAssetCollector::MarkObjects()
{
    // The managers join the roots here, before the number of roots is read below. A slot without a
    // manager is skipped.
    for (int index = 0; index < kManagerCount; ++index)
        if (Object* manager = GetManagerFromContext(index))
            MarkRoot(manager->GetInstanceID());

    // A walk left by an exception still ends: collection waits while it lasts.
    struct EndWalkOnThrow
    {
        // A reference to m_Liveness, so the guard sees a walk that starts after the guard was
        // made, and does nothing once the normal path has set the member to null.
        ScriptingReachabilityState*& walk;
        ~EndWalkOnThrow()
        {
            if (walk == nullptr)
                return;
            ScriptingReachabilityState* ending = walk;
            walk = nullptr;
            // A destructor that runs during unwinding must not let a second exception out, as that
            // would terminate the program.
            try
            {
                ScriptingReachabilityEnd(ending);
            }
            catch (...)
            {
            }
        }
    } endWalk{m_Liveness};
    if (m_IncludeScriptReferences)
    {
        // The managed class of engine class 0; without one there are no
        // engine wrappers to find, and no walk.
        if (ScriptingClassPtr engineObjectClass = GetScriptingClassForClassID(0))
        {
            m_Liveness = ScriptingReachabilityBegin(engineObjectClass, entries.size(), &MarkManagedObjects, this);
            ScriptingReachabilityFromStatics(m_Liveness);
        }
    }

    // Last root first, each followed depth first by what it reaches. The
    // counter is shared so that several workers could take roots.
    m_RemainingRoots.store(static_cast<int>(roots.size()));
    for (;;)
    {
        // With three roots this gives 2, 1, 0 and then -1.
        const int i = m_RemainingRoots.fetch_sub(1) - 1;
        if (i >= 0)
            ProcessObject(roots[static_cast<size_t>(i)]);
        // Drained after each root and once more in the pass where i is -1, so entries that were
        // queued without any root are processed too.
        while (!pending.empty())
        {
            const uint32_t next = pending.back();
            pending.pop_back();
            ProcessObject(next);
        }
        if (i < 0)
            break;
    }

    if (m_IncludeScriptReferences)
    {
        ScriptingReachabilityState* ending = m_Liveness;
        // Cleared before the call, so that if ending the walk throws, the guard doesn't end it a
        // second time.
        m_Liveness = nullptr;
        ScriptingReachabilityEnd(ending);
    }
}

// Marks what one object refers to. Classes with a case of their own hand over their references
// directly and return; the rest break out of the switch to the general reference visit at the end.
void UnusedAssetCollector::ProcessObject(uint32_t index)
{
    Object& object = *entries[index].object;
    const bool persistent = (entries[index].bits & kPersistentBit) != 0;
    switch (ClassOf(entries[index]))
    {
        case kCollectGameObjectClass:
            if (persistent)
                static_cast<const GameObject&>(object).MarkComponentsReachable(*this);
            return;
        case kCollectTransformClass:
        {
            const Transform& transform = static_cast<const Transform&>(object);
            // Together with the parent and children below, this makes reaching one transform of a
            // persistent hierarchy reach the others, so the hierarchy is kept whole.
            if (persistent)
                transform.MarkGameObjectReachable(*this);
            for (int i = 0; i < transform.GetChildrenCount(); ++i)
                if (const Transform* child = transform.GetChildPtr(i))
                    Mark(child->GetInstanceID());
            if (const Transform* parent = transform.GetParent())
                Mark(parent->GetInstanceID());
            return;
        }
        case kCollectMeshFilterClass:
        {
            const MeshFilter& filter = static_cast<const MeshFilter&>(object);
            if (persistent)
                filter.MarkGameObjectReachable(*this);
            // Only the instance ID is read from the reference, and an ID of 0 is ignored.
            Mark(filter.GetSharedMesh().GetInstanceID());
            return;
        }
        case kMonoBehaviourClassID:
        {
            // Without script references no managed walk is running, so the behaviour gets the
            // general visit instead.
            if (!m_IncludeScriptReferences)
                break;
            const MonoBehaviour& behaviour = static_cast<const MonoBehaviour&>(object);
            if (persistent)
                behaviour.MarkGameObjectReachable(*this);
            Mark(behaviour.GetScript().GetInstanceID());
            // What the behaviour's fields hold, and what its running
            // coroutines' enumerators hold.
            if (ScriptingObjectPtr instance = behaviour.GetCachedScriptingObject())
                ScriptingReachabilityFromRoot(instance, m_Liveness);
            for (const Coroutine& coroutine : const_cast<MonoBehaviour&>(behaviour).GetCoroutineList())
                if (coroutine.enumerator != nullptr)
                    ScriptingReachabilityFromRoot(coroutine.enumerator, m_Liveness);
            return;
        }
        // A material hands over its stored references without resolving any
        // (nothing is loaded while marking).
        case kCollectMaterialClass:
            // The lambda captures nothing, and the collector travels as the untyped argument that
            // it casts back.
            static_cast<const Orvex::Material&>(object).MarkDependencies(
                [](void* collector, InstanceID id)
                { MarkObjectReachable(id, *static_cast<UnusedAssetCollector*>(collector)); },
                this);
            return;
        // Mesh renderers and the two colliders get their own marking with
        // their classes; until then their reference visit does it.
        case kCollectMeshRendererClass:
        case kCollectMeshColliderClass:
        case kCollectBoxColliderClass:
        default: break;
    }
    // The visit passes the instance IDs it meets to GenerateInstanceID above, which marks them.
    object.VirtualRedirectTransfer(m_Visit);
}

void MarkObjectReachable(InstanceID instanceID, UnusedAssetCollector& collector)
{
    collector.Mark(instanceID);
}
