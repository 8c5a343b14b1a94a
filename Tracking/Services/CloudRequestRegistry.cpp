#include "Tracking/Services/CloudRequestRegistry.h"

#include <functional>

namespace VRIX
{
CloudRequestRegistry& CloudRequestRegistry::instance()
{
    // Never destroyed: clients may still unregister while the process ends.
    static CloudRequestRegistry* registry = new CloudRequestRegistry();
    return *registry;
}

void CloudRequestRegistry::add(CloudQueryRequest* request)
{
    if (request == nullptr)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    const void* key = request->key;
    // Pointers compared in their total order (std::less), as unrelated
    // addresses may not be compared with <.
    uint64_t low = 0, high = m_Entries.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (std::less<const void*>()(m_Entries[middle].key, key))
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_Entries.size() && m_Entries[low].key == key)
        m_Entries[low].request = request;
    else
        m_Entries.insert(low, Entry{key, request});
}

CloudQueryRequest* CloudRequestRegistry::remove(const CloudQueryRequest* request)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Entries.size(); ++i)
    {
        if (m_Entries[i].request == request)
        {
            CloudQueryRequest* found = m_Entries[i].request;
            m_Entries.erase(i);
            return found;
        }
    }
    return nullptr;
}

CloudQueryRequest* CloudRequestRegistry::takeByOwner(const void* owner)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    for (uint64_t i = 0; i < m_Entries.size(); ++i)
    {
        CloudQueryRequest* request = m_Entries[i].request;
        if (owner == nullptr || request->owner == owner)
        {
            m_Entries.erase(i);
            return request;
        }
    }
    return nullptr;
}

uint64_t CloudRequestRegistry::size()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Entries.size();
}
}
