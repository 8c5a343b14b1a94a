/*
 * Keeps the target records in one vector ordered by strcmp on the name, so lookup and insertion
 * share a single binary search. The methods rely on that order: insert opens a gap at the found
 * place, and adopt builds the vector from a sorted permutation of indices. The pointers handed out
 * point into the vector, so a later insert, adopt or clear can invalidate them.
 */
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

#include <algorithm>
#include <cstring>

namespace VRIX
{
uint64_t TargetInfoTable::lowerBound(const char* name) const
{
    return LowerBound(m_Entries, [name](const TargetInfo& entry) { return std::strcmp(entry.name.c_str(), name) < 0; });
}

TargetInfo* TargetInfoTable::insert(const KitString& name)
{
    const uint64_t at = lowerBound(name.c_str());
    if (at < m_Entries.size() && m_Entries[at].name == name)
        return &m_Entries[at];
    TargetInfo entry;
    entry.name = name;
    if (!m_Entries.insert(at, entry))
        return nullptr;
    return &m_Entries[at];
}

TargetInfo* TargetInfoTable::find(const char* name)
{
    return const_cast<TargetInfo*>(static_cast<const TargetInfoTable*>(this)->find(name));
}

bool TargetInfoTable::adopt(KitVector<TargetInfo>& read)
{
    // Sorted by name, stable, so the later of two equal names is the last of
    // its run and replaces the earlier: O(n log n) however many entries a
    // file lists.
    KitVector<uint64_t> order;
    if (!order.resize(read.size()))
        return false;
    for (uint64_t i = 0; i < read.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&read](uint64_t a, uint64_t b) {
        return std::strcmp(read[a].name.c_str(), read[b].name.c_str()) < 0;
    });
    // From here a failed allocation leaves the table empty or partly filled; a failure above
    // leaves it as it was.
    m_Entries.clear();
    if (!m_Entries.reserve(read.size()))
        return false;
    for (uint64_t i = 0; i < order.size(); ++i)
    {
        // With names a, b, b the first b is skipped and the second one stored.
        if (i + 1 < order.size() && read[order[i]].name == read[order[i + 1]].name)
            continue;
        if (!m_Entries.pushBack(read[order[i]]))
            return false;
    }
    return true;
}

const TargetInfo* TargetInfoTable::find(const char* name) const
{
    const uint64_t at = lowerBound(name);
    return at < m_Entries.size() && std::strcmp(m_Entries[at].name.c_str(), name) == 0 ? &m_Entries[at] : nullptr;
}
}
