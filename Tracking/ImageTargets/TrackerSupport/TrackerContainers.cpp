/*
 * Updates two tables of entries ordered by strcmp on the target id, so the index a search returns
 * doubles as the place to insert. In the first, set stores a deadline, extend moves it forward for
 * tracked targets, and apply switches targets by it and drops entries that have run out; each
 * holds m_Lock for its whole run. The second takes no lock.
 */
#include "Tracking/ImageTargets/TrackerSupport/TrackerContainers.h"

#include <cstring>
#include <utility>

#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"

namespace VRIX
{
namespace
{
// Returns the first index whose id is not less than the given one, or size() if there is none, so
// callers check the bound and then equality. Among a, c, e, searching for d gives 2.
template<class Table>
uint64_t LowerBoundById(const Table& table, const char* id)
{
    uint64_t low = 0, high = table.size();
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (std::strcmp(table[middle].id.c_str(), id) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}
}

uint64_t TargetTimeWindows::lowerBound(const char* id) const
{
    return LowerBoundById(m_Entries, id);
}

bool TargetTimeWindows::set(const KitString& id, int64_t deadline, int64_t extension)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    const uint64_t at = lowerBound(id.c_str());
    if (at < m_Entries.size() && m_Entries[at].id.equals(id))
    {
        m_Entries[at].deadline = deadline;
        m_Entries[at].extension = extension;
        return true;
    }
    return m_Entries.insertAt(at, Entry{id, deadline, extension});
}

void TargetTimeWindows::extend(int64_t frameTime, const KitVector<TrackerImageTarget*>& tracked)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Entries.empty())
        return;
    for (const TrackerImageTarget* target : tracked)
    {
        // Frame time 1000 with extension 200 gives deadline 1200, even if the old deadline was
        // later.
        const uint64_t at = lowerBound(target->getUniqueId().c_str());
        if (at < m_Entries.size() && m_Entries[at].id.equals(target->getUniqueId()))
            m_Entries[at].deadline = frameTime + m_Entries[at].extension;
    }
}

void TargetTimeWindows::apply(int64_t frameTime, TrackingTargetSet& set)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_Entries.empty())
        return;
    for (TrackerImageTarget* target : set.imageTargets)
    {
        const uint64_t at = lowerBound(target->getUniqueId().c_str());
        if (at >= m_Entries.size() || !m_Entries[at].id.equals(target->getUniqueId()))
            continue;
        // At a frame time equal to the deadline the target is already disabled.
        const bool open = frameTime < m_Entries[at].deadline;
        target->setEnabledFlag(open);
        if (!open)
            m_Entries.erase(at);
    }
}

KitVector<TargetTimeWindows::Entry> TargetTimeWindows::entries()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Entries;
}

uint64_t TargetTimeWindows::capacity()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Entries.capacity();
}

bool ReportedTargets::assign(const KitString& id, bool tracked)
{
    // The search ends at m_Count because the spares behind it hold old ids that are not part of
    // the sorted order.
    uint64_t low = 0, high = m_Count;
    while (low < high)
    {
        const uint64_t middle = low + (high - low) / 2;
        if (std::strcmp(m_Entries[middle].id.c_str(), id.c_str()) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < m_Count && m_Entries[low].id.equals(id))
    {
        m_Entries[low].tracked = tracked;
        return true;
    }
    if (m_Count == m_Entries.size() && !m_Entries.insertAt(m_Count, Entry{KitString(), false}))
        return false;
    // The first spare takes the text, then moves down to its sorted place.
    m_Entries[m_Count].id = id;
    m_Entries[m_Count].tracked = tracked;
    // With a, c live and b in the spare slot, one swap gives a, b, c.
    for (uint64_t i = m_Count; i > low; --i)
        std::swap(m_Entries[i], m_Entries[i - 1]);
    ++m_Count;
    return true;
}
}
