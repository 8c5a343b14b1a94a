#pragma once
// The lookup on the process-wide instance-ID map without the map's header:
// its entries, its hash and a view of its bucket array, which the object
// registry refreshes whenever the map may have moved it (created, grown on
// an insertion, destroyed). Light enough for headers (PPtr.h).
#include <cstddef>
#include <cstdint>
#include <utility>

class Object;
typedef int32_t InstanceID;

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
typedef std::pair<const InstanceID, InstanceIDMapEntry> InstanceIDBucket;

namespace detail
{
// The map's bucket array and its size - 1; null buckets while there is no map.
struct InstanceIDTable
{
    const InstanceIDBucket* buckets;
    size_t mask;
};
extern InstanceIDTable g_InstanceIDTable;
}

// The map's entry for the ID, or null; never loads, takes no lock. ID 0 (no
// object, never registered) is answered with the empty and deleted keys in
// one test, so callers need no test of their own for it. The map's
// own probe sequence (bucket hash & mask, then +1, +2, ... triangular steps),
// walked here over its bucket array: the first two buckets are read and
// chosen between without a branch, since most IDs sit in one of them and a
// branch on which one is a coin toss. An empty bucket ends the search (the
// map never empties a bucket in place, only rehashes); deleted ones are
// stepped over. The empty and deleted keys themselves are never found.
inline const InstanceIDMapEntry* FindInstanceIDEntry(InstanceID instanceID)
{
    constexpr InstanceID kEmpty = -1;
    const InstanceIDBucket* const table = detail::g_InstanceIDTable.buckets;
    if (table == nullptr || static_cast<uint32_t>(instanceID) + 2u <= 2u)
        return nullptr;
    const size_t mask = detail::g_InstanceIDTable.mask;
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

