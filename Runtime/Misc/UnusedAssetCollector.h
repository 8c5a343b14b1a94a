#pragma once
#include <atomic>
#include <cstdint>

#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Serialize/GenerateIDFunctor.h"
#include "Runtime/Serialize/PPtrVisitTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

class UnusedAssetCollector;
struct ScriptingReachabilityState;

// The reference visitor of the objects without a dedicated marking: every
// reference it is shown is marked.
class GenericSlowGarbageCollector : public GenerateIDFunctor
{
public:
    explicit GenericSlowGarbageCollector(UnusedAssetCollector& collector) : m_Collector(&collector) {}
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override;

private:
    UnusedAssetCollector* m_Collector;
};

// One sweep for unused assets (UnloadUnusedAssets runs it): an entry per
// loaded object, the roots, and the map from instance ID to the entries that
// are not marked yet. The sweep runs the three steps in order on the main
// thread; game objects and components mark what they hold through
// MarkObjectReachable.
class UnusedAssetCollector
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

    explicit UnusedAssetCollector(bool includeScriptReferences);

    static int ClassOf(const Entry& entry) { return static_cast<int>(entry.bits & kClassMask); }
    static bool IsMarked(const Entry& entry) { return (entry.bits & kMarkedBit) != 0; }

    // An entry per loaded object, less those never collected; the roots marked.
    void FindLiveObjects();
    // The map of the unmarked entries, which Mark looks candidates up in.
    void CreateObjectMapping();
    // Marks what the managers, the roots and (with script references) the
    // managed static fields reach.
    void MarkObjects();

    // Marks the candidate of that instance ID and queues it, unless its class
    // references nothing the sweep could free: onto the pending stack or onto
    // the roots. 0, an ID that is no candidate and one marked already are ignored.
    void Mark(InstanceID instanceID) { MarkInto(instanceID, pending); }
    void MarkRoot(InstanceID instanceID) { MarkInto(instanceID, roots); }

    dynamic_array<Entry> entries;
    // Indices of entries whose references are still to be followed.
    dynamic_array<uint32_t> roots;
    dynamic_array<uint32_t> pending;

private:
    typedef google::dense_hash_map<InstanceID, uint32_t, InstanceIDHash, std::equal_to<InstanceID>,
                                   StlAllocator<std::pair<const InstanceID, uint32_t>, kMemTempAlloc>>
        IndexMap;

    void MarkInto(InstanceID instanceID, dynamic_array<uint32_t>& list);
    void MarkEntryAsRoot(uint32_t index);
    void ProcessObject(uint32_t index);
    static void MarkManagedObjects(ScriptingObjectPtr* objects, size_t count, void* collector);

    IndexMap m_IndexMap;
    std::atomic<int> m_RemainingRoots;
    bool m_IncludeScriptReferences;
    GenericSlowGarbageCollector m_Visitor;
    PPtrVisitTransfer m_Visit;
    ScriptingReachabilityState* m_Liveness;
};

// Marks the object as in use and queues it so that what it references is
// marked in turn (UnusedAssetCollector::Mark). Textures, meshes and the
// other classes that reference nothing the sweep could free are marked
// without being queued.
void MarkObjectReachable(InstanceID instanceID, UnusedAssetCollector& collector);
