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

// Allocations of the object model's containers, under label BaseObject, in
// the allocator form that the hash map and the standard containers expect.
template<class T>
using ObjectModelAllocator = StlAllocator<T, kMemBaseObject>;

// Bob Jenkins' 32-bit integer hash: six rounds of add, shift and exclusive-or.
struct InstanceIDHash
{
    size_t operator()(InstanceID id) const
    {
        uint32_t a = static_cast<uint32_t>(id);
        a = (a + 0x7ed55d16u) + (a << 12);
        a = (a ^ 0xc761c23cu) ^ (a >> 19);
        a = (a + 0x165667b1u) + (a << 5);
        a = (a + 0xd3a2646cu) ^ (a << 9);
        a = (a + 0xfd7046c5u) + (a << 3);
        a = (a ^ 0xb55a4f09u) ^ (a >> 16);
        return a;
    }
};

// What the map holds for an ID: the object and its class ID, so that a class
// test on a looked-up object reads nothing of the object itself. Packed, so
// that with its key an entry takes 16 bytes, as a bare pointer would.
struct __attribute__((packed, aligned(4))) InstanceIDMapEntry
{
    Object* object;
    int32_t classID;
};
static_assert(sizeof(std::pair<const InstanceID, InstanceIDMapEntry>) == 16, "16-byte map entries");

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

// The map's entry for the ID, or null; never loads, takes no lock. The map's
// own probe sequence (bucket hash & mask, then +1, +2, ... triangular steps),
// walked here over its bucket array: the first two buckets are read and
// chosen between without a branch, since most IDs sit in one of them and a
// branch on which one is a coin toss. An empty bucket ends the search (the
// map never empties a bucket in place, only rehashes); deleted ones are
// stepped over. The empty and deleted keys themselves are never found.
inline const InstanceIDMapEntry* FindInstanceIDEntry(InstanceID instanceID)
{
    constexpr InstanceID kEmpty = -1;
    const InstanceIDToObjectMap* map = detail::g_InstanceIDToObject;
    if (map == nullptr || static_cast<uint32_t>(instanceID) + 2u <= 1u)
        return nullptr;
    // Bucket 0's local range starts at the bucket array.
    const std::pair<const InstanceID, InstanceIDMapEntry>* const table = &*map->begin(0);
    const size_t mask = map->bucket_count() - 1;
    size_t bucket = InstanceIDHash()(instanceID) & mask;
    const auto* first = &table[bucket];
    bucket = (bucket + 1) & mask;
    const auto* second = &table[bucket];
    const InstanceID firstKey = first->first;
    const InstanceID secondKey = second->first;
    const auto* found = firstKey == instanceID ? first : second;
    if (__builtin_expect(found->first == instanceID, 1))
        return &found->second;
    if (firstKey == kEmpty || secondKey == kEmpty)
        return nullptr;
    for (size_t probes = 2;; ++probes)
    {
        bucket = (bucket + probes) & mask;
        const InstanceID key = table[bucket].first;
        if (key == instanceID)
            return &table[bucket].second;
        if (key == kEmpty)
            return nullptr;
    }
}

// The object registered under the ID, or null; never loads, takes no lock.
inline Object* FindLoadedObject(InstanceID instanceID)
{
    const InstanceIDMapEntry* entry = FindInstanceIDEntry(instanceID);
    return entry != nullptr ? entry->object : nullptr;
}
