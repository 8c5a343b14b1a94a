/*
 * Both operations find the key by binary search and change the list only at that spot, so it stays
 * ascending and free of duplicates for the next search.
 */
#include "Runtime/GI/GIKeySet.h"

std::pair<size_t, bool> GIGuidList::InsertUnique(const Hash128& key)
{
    const Hash128* at = std::lower_bound(m_Keys.begin(), m_Keys.end(), key);
    const size_t position = static_cast<size_t>(at - m_Keys.begin());
    if (at != m_Keys.end() && *at == key)
        return {position, false};
    // A key already present still gets its position when full.
    if (m_Keys.size() >= kMaxEntries)
        return {m_Keys.size(), false};
    m_Keys.insert(at, key);
    return {position, true};
}

bool GIGuidList::Remove(const Hash128& key)
{
    const Hash128* at = std::lower_bound(m_Keys.begin(), m_Keys.end(), key);
    if (at == m_Keys.end() || *at != key)
        return false;
    m_Keys.erase(at);
    return true;
}
