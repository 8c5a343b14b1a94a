#pragma once
#include <cstdint>
#include <utility>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The natural-feature tracker node's own tables: the per-target enable
// windows (set from the application's threads, used by the node's frames)
// and the targets about which a tracking event is pending. Both are kept
// sorted by target id in byte order and searched by halving. They are built
// into the tracker's library, which their extend and apply walk.
namespace VRIX
{
class TrackerImageTarget;
struct TrackingTargetSet;

class TargetTimeWindows
{
public:
    struct Entry
    {
        KitString id;
        int64_t deadline;   // frame-time units (nanoseconds)
        int64_t extension;  // frame-time units
    };

    // Overwrites the entry of the id or inserts it at its sorted place (a
    // full table grows by 16 entries). False only when it cannot grow.
    bool set(const KitString& id, int64_t deadline, int64_t extension);
    // Every listed target that has an entry: deadline := frame time +
    // extension.
    void extend(int64_t frameTime, const KitVector<TrackerImageTarget*>& tracked);
    // Every image target of the set with an entry is enabled while frame
    // time < deadline; otherwise disabled and its entry removed.
    void apply(int64_t frameTime, TrackingTargetSet& set);

    // Tests and readers: a copy under the lock.
    KitVector<Entry> entries();
    uint64_t capacity();

private:
    // Under m_Lock.
    uint64_t lowerBound(const char* id) const;
    KitVector<Entry> m_Entries;
    KitMutex m_Lock;  // a leaf
};

// Targets that received a pose this frame ({id, tracked}); the frame
// reports and drops every one still untracked at its end. Used by the
// node's frame only (under the node's lock). Dropped entries stay behind
// the live ones as spares whose texts the next insertions reuse, so a
// steady frame allocates nothing.
class ReportedTargets
{
public:
    struct Entry
    {
        KitString id;
        bool tracked;
    };

    // Inserts the id with the flag or overwrites the flag of its entry.
    bool assign(const KitString& id, bool tracked);
    // Calls report(id) for every untracked entry, in order, and removes it.
    template<class Report>
    void takeUntracked(Report&& report)
    {
        uint64_t kept = 0;
        for (uint64_t i = 0; i < m_Count; ++i)
        {
            if (!m_Entries[i].tracked)
            {
                report(m_Entries[i].id);
                continue;
            }
            if (kept != i)
                std::swap(m_Entries[kept], m_Entries[i]);
            ++kept;
        }
        m_Count = kept;
    }
    uint64_t size() const { return m_Count; }
    const Entry& operator[](uint64_t index) const { return m_Entries[index]; }

private:
    KitVector<Entry> m_Entries;  // [0, m_Count) live, sorted; then spares
    uint64_t m_Count = 0;
};
}
