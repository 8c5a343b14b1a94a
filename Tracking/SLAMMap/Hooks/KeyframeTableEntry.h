#pragma once
// A map command's table of per-keyframe records kept sorted by keyframe
// handle (the tracking-keyframe pruning's bookkeeping): found by bisection,
// each handle once, growing by 16 entries at a time as it takes one record
// after another.
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"

namespace VRIX
{
class Keyframe;

struct KeyframeTableEntry
{
    KeyframeHandle handle;
    uint64_t values[2] = {0, 0};
    Keyframe* keyframe = nullptr;  // not retained
    uint32_t words[3] = {0, 0, 0};
};

// The table's order: by id, then slot, as unsigned 16-bit numbers.
inline bool KeyframeTableEntryBefore(const KeyframeTableEntry& entry, KeyframeHandle key)
{
    return entry.handle.id != key.id ? entry.handle.id < key.id : entry.handle.slot < key.slot;
}

// Inserts a copy at the position (the end at most), the later entries
// moving up; a full table first grows by 16 entries. The inserted entry, or
// null (the table unchanged) when it cannot grow.
inline KeyframeTableEntry* InsertKeyframeTableEntry(KitVector<KeyframeTableEntry>& table, uint64_t position,
                                                    const KeyframeTableEntry& entry)
{
    if (position > table.size())
        position = table.size();
    return table.insertAt(position, entry) ? &table[position] : nullptr;
}

// The entry of the entry's handle, a copy inserted at its sorted place when
// there is none; null when the table cannot grow.
inline KeyframeTableEntry* FindOrInsertKeyframeTableEntry(KitVector<KeyframeTableEntry>& table,
                                                          const KeyframeTableEntry& entry)
{
    const uint64_t at =
        LowerBound(table, [&](const KeyframeTableEntry& e) { return KeyframeTableEntryBefore(e, entry.handle); });
    if (at < table.size() && table[at].handle == entry.handle)
        return &table[at];
    return InsertKeyframeTableEntry(table, at, entry);
}
}
