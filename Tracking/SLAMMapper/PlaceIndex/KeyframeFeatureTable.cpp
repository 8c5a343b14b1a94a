/*
 * Keeps one row per key in ascending key order: lookups and insertions share one lower-bound
 * search, which gives either the key's row or the place where it belongs.
 */
#include "Tracking/SLAMMapper/PlaceIndex/KeyframeFeatureTable.h"

namespace VRIX
{
uint64_t KeyframeFeatureTable::lowerBound(uint32_t key) const
{
    // The first row whose key is not below the one asked, or size() when there is none: among keys
    // 2, 5 and 9, key 6 gives 2 and key 10 gives 3.
    return LowerBound(m_Rows, [key](const KeyframeFeatureEntry& row) { return row.key < key; });
}

KeyframeFeatureEntry* KeyframeFeatureTable::find(uint32_t key)
{
    const uint64_t at = lowerBound(key);
    return at < m_Rows.size() && m_Rows[at].key == key ? &m_Rows[at] : nullptr;
}

const KeyframeFeatureEntry* KeyframeFeatureTable::find(uint32_t key) const
{
    const uint64_t at = lowerBound(key);
    return at < m_Rows.size() && m_Rows[at].key == key ? &m_Rows[at] : nullptr;
}

KeyframeFeatureEntry* KeyframeFeatureTable::findOrInsert(uint32_t key)
{
    const uint64_t at = lowerBound(key);
    if (at < m_Rows.size() && m_Rows[at].key == key)
        return &m_Rows[at];
    KeyframeFeatureEntry row;
    row.key = key;
    return insertAt(at, row);
}

KeyframeFeatureEntry* KeyframeFeatureTable::insertAt(uint64_t position, const KeyframeFeatureEntry& row)
{
    // Order and duplicates are not checked here: the position given must keep the keys ascending,
    // or lowerBound misses rows.
    if (position > m_Rows.size())
        position = m_Rows.size();
    if (!m_Rows.insertAt(position, row))
        return nullptr;
    return &m_Rows[position];
}

bool KeyframeFeatureTable::reserve(uint64_t n)
{
    if (n < m_Rows.size())
        m_Rows.truncate(n);
    return m_Rows.reserve(n);
}
}
