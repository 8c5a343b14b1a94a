#pragma once
// The process-wide map from instance ID to object, and the lookup on it. Its
// own header because it carries the hash map: include it where objects are
// looked up by ID, not in headers.
#include <sparsehash/dense_hash_map>

#include <cstddef>
#include <functional>
#include <utility>

#include "Runtime/Allocator/StlAllocator.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/InstanceIDLookup.h"

// Allocations of the object model's containers, under label BaseObject, in
// the allocator form that the hash map and the standard containers expect.
template<class T>
using ObjectModelAllocator = StlAllocator<T, kMemBaseObject>;

// Open addressing with empty key -1 and deleted key -2, created for 131072
// buckets so that loading a large scene does not rehash.
typedef google::dense_hash_map<InstanceID, InstanceIDMapEntry, InstanceIDHash, std::equal_to<InstanceID>,
                               ObjectModelAllocator<std::pair<const InstanceID, InstanceIDMapEntry>>>
    InstanceIDToObjectMap;

namespace detail
{
// Created and destroyed by the start-up registry; null outside it.
extern InstanceIDToObjectMap* g_InstanceIDToObject;
}

// The object registered under the ID, or null; never loads, takes no lock.
inline Object* FindLoadedObject(InstanceID instanceID)
{
    const InstanceIDMapEntry* entry = FindInstanceIDEntry(instanceID);
    return entry != nullptr ? entry->object : nullptr;
}
