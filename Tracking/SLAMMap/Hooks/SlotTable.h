#pragma once
// The SLAM map's item tables: item references in an array of slots addressed
// by two-part handles (slot, id), freed slots reused last-freed-first, ids
// resolved through a sorted index with a one-entry cache in front of it, and
// iteration over the occupied slots in slot order. Keyframes, map points,
// map lines and their observations all live in one.
//
// Not thread-safe: the map's owner serialises every change and lookup (the
// cache is written by lookups too); readers use published snapshots.
#include <cstdint>
#include <utility>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/SlotIdIndex.h"

namespace VRIX
{
// A handle: the item's slot, then its id. A half of all ones is invalid; an
// invalid id names nothing, a valid id with an invalid slot is resolved
// through the id index.
template<class Half>
struct SlotHandle
{
    static constexpr Half kInvalid = static_cast<Half>(~static_cast<Half>(0));

    Half slot = kInvalid;
    Half id = kInvalid;

    bool slotValid() const { return slot != kInvalid; }
    bool idValid() const { return id != kInvalid; }
    bool valid() const { return slotValid() && idValid(); }
    static SlotHandle idOnly(Half id) { return SlotHandle{kInvalid, id}; }
    friend bool operator==(const SlotHandle& a, const SlotHandle& b) { return a.slot == b.slot && a.id == b.id; }
    friend bool operator!=(const SlotHandle& a, const SlotHandle& b) { return !(a == b); }
};

using KeyframeHandle = SlotHandle<uint16_t>;
using MapPointHandle = SlotHandle<uint32_t>;
using MapLineHandle = SlotHandle<uint32_t>;
using ObservationHandle = SlotHandle<uint16_t>;
using LineObservationHandle = SlotHandle<uint16_t>;
using SegmentCopyHandle = SlotHandle<uint16_t>;

namespace detail
{
template<class Ref>
struct SlotItem;
template<class T>
struct SlotItem<T*>
{
    static T* get(T* item) { return item; }
};
template<class T>
struct SlotItem<SmartPtr<T>>
{
    static T* get(const SmartPtr<T>& item) { return item.get(); }
};
}

// Ref is a counted reference (SmartPtr<T>: a slot holds one reference) or a
// plain pointer (the table's owner deletes the records). T has a field
// `handle` of SlotHandle<Half>.
template<class Ref, class Half>
class SlotTable
{
public:
    using Handle = SlotHandle<Half>;
    static constexpr Half kInvalid = Handle::kInvalid;

    SlotTable() = default;
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // The slot's reference when the handle names a live item, else the
    // table's null entry (always null): callers can always read through it.
    const Ref& find(Handle handle)
    {
        const uint64_t slot = resolve(handle);
        return slot != kNoSlot ? m_Items[slot] : m_Null;
    }
    auto* findItem(Handle handle) { return detail::SlotItem<Ref>::get(find(handle)); }

    // Inserts at a requested slot, or (kInvalid) at the last freed slot or
    // past the end. False when the item carries another slot, the requested
    // one is taken, or a live item has its id.
    bool insert(const Ref& reference, Half requested = kInvalid)
    {
        auto* item = detail::SlotItem<Ref>::get(reference);
        if (item == nullptr || (item->handle.slotValid() && item->handle.slot != requested) ||
            !item->handle.idValid())
            return false;
        uint64_t slot = requested;
        bool fromFree = false;
        if (requested == kInvalid)
        {
            // A freed slot refilled by a requested insertion is still
            // listed: skip it (its item stays).
            while (!m_Free.empty() && m_Free.back() < m_Items.size() &&
                   detail::SlotItem<Ref>::get(m_Items[m_Free.back()]) != nullptr)
                m_Free.truncate(m_Free.size() - 1);
            if (!m_Free.empty())
            {
                slot = m_Free.back();
                fromFree = true;
            }
            else
                slot = m_Items.size();
            // The next slot would be the invalid one: the table is full.
            if (slot >= kInvalid)
                return false;
        }
        else if (slot < m_Items.size() && detail::SlotItem<Ref>::get(m_Items[slot]) != nullptr)
            return false;
        // The index entry first: nothing has changed when it cannot grow (an
        // entry with both halves invalid names nothing). An id a live item
        // holds is refused (a file may repeat one): a second item under it
        // would take the first one's index entry, and removing either would
        // leave the other unfindable by id.
        if (const IndexEntry* held = m_Index.find(item->handle.id); held != nullptr && held->slot != kInvalid)
            return false;
        IndexEntry* entry = m_Index.findOrInsert(item->handle.id, kInvalid, kInvalid);
        if (entry == nullptr)
            return false;
        while (m_Items.size() < slot)
            if (!m_Items.pushBack(Ref()))
                return false;
        if (slot == m_Items.size())
        {
            if (!m_Items.pushBack(reference))
                return false;
        }
        else
            m_Items[slot] = reference;
        if (fromFree)
            m_Free.erase(m_Free.size() - 1);
        item->handle.slot = static_cast<Half>(slot);
        entry->slot = item->handle.slot;
        entry->id = item->handle.id;
        ++m_Live;
        if (slot < m_Begin || m_Live == 1)
            m_Begin = slot;
        return true;
    }

    // Empties the item's slot (a counted reference is released; the caller
    // may take it first through `removed`) and leaves its id as a
    // tombstone in the index. False when the handle names nothing.
    bool remove(Handle handle, Ref* removed = nullptr)
    {
        const uint64_t slot = resolve(handle);
        if (slot == kNoSlot)
            return false;
        // Insertions at requested slots (a snapshot's) take none from the
        // list: past one entry per slot it only holds refilled ones, and is
        // pruned so that it stays within the slots.
        if (m_Free.size() >= m_Items.size())
            pruneFree();
        if (!m_Free.pushBack(slot))
            return false;
        auto* item = detail::SlotItem<Ref>::get(m_Items[slot]);
        const Half id = item->handle.id;
        if (IndexEntry* entry = m_Index.findOrInsert(id, kInvalid, kInvalid))
            entry->slot = entry->id = kInvalid;
        item->handle.slot = kInvalid;
        Ref taken = m_Items[slot];
        m_Items[slot] = Ref();
        if (m_Cache.id == id)
            m_Cache = Handle();
        --m_Live;
        if (slot == m_Begin)
            skipEmptyFrom(slot);
        if (removed != nullptr)
            *removed = std::move(taken);
        return true;
    }

    // Drops every item reference, the free slots and the index.
    void clear()
    {
        m_Items.clear();
        m_Free.clear();
        resetIndex();
    }
    // The same, but the slot and free arrays keep their storage (a table
    // emptied to be filled again).
    void clearKeepingStorage()
    {
        m_Items.truncate(0);
        m_Free.truncate(0);
        resetIndex();
    }

    uint64_t liveCount() const { return m_Live; }
    uint64_t slotCount() const { return m_Items.size(); }
    uint64_t freeCount() const { return m_Free.size(); }
    uint64_t indexSize() const { return m_Index.size(); }
    Handle cachedHandle() const { return m_Cache; }
    const Ref& at(uint64_t slot) const { return slot < m_Items.size() ? m_Items[slot] : m_Null; }
    // The first occupied slot (the array's end when none): where a walk by
    // slot starts, as forEach's does.
    uint64_t beginSlot() const { return m_Begin; }

    // Every held item carries its own slot and a valid id, and the live
    // count is the number of occupied slots.
    bool checkHandles() const
    {
        uint64_t occupied = 0;
        for (uint64_t slot = 0; slot < m_Items.size(); ++slot)
        {
            const auto* item = detail::SlotItem<Ref>::get(m_Items[slot]);
            if (item == nullptr)
                continue;
            ++occupied;
            if (item->handle.slot != slot || !item->handle.idValid())
                return false;
        }
        return occupied == m_Live;
    }

    // The slots in order, empty ones among them (null references).
    const Ref* begin() const { return m_Items.begin(); }
    const Ref* end() const { return m_Items.end(); }

    // Every occupied slot's reference in slot order.
    template<class F>
    void forEach(F f) const
    {
        for (uint64_t slot = m_Begin; slot < m_Items.size(); ++slot)
            if (detail::SlotItem<Ref>::get(m_Items[slot]) != nullptr)
                f(m_Items[slot]);
    }

private:
    static constexpr uint64_t kNoSlot = ~static_cast<uint64_t>(0);
    using IndexEntry = typename SlotIdIndex<Half>::Entry;

    uint64_t resolve(Handle handle)
    {
        if (!handle.idValid())
            return kNoSlot;
        uint64_t slot = handle.slot;
        if (!handle.slotValid())
        {
            if (m_Cache.valid() && m_Cache.id == handle.id)
                slot = m_Cache.slot;
            else
            {
                const IndexEntry* entry = m_Index.find(handle.id);
                if (entry == nullptr)
                    return kNoSlot;
                m_Cache = Handle{entry->slot, entry->id};
                slot = entry->slot;
            }
        }
        if (slot >= m_Items.size())
            return kNoSlot;
        auto* item = detail::SlotItem<Ref>::get(m_Items[slot]);
        return item != nullptr && item->handle.id == handle.id ? slot : kNoSlot;
    }

    void resetIndex()
    {
        m_Index.clear();
        m_Cache = Handle();
        m_Live = 0;
        m_Begin = 0;
    }

    // Keeps the free entries naming empty slots, each once (its latest
    // entry), in their order.
    void pruneFree()
    {
        KitVector<uint8_t> listed;
        if (!listed.resize(m_Items.size()))
            return;
        uint64_t kept = m_Free.size();
        for (uint64_t i = m_Free.size(); i-- > 0;)
        {
            const uint64_t slot = m_Free[i];
            if (slot < m_Items.size() && listed[slot] == 0 && detail::SlotItem<Ref>::get(m_Items[slot]) == nullptr)
            {
                listed[slot] = 1;
                m_Free[--kept] = slot;
            }
        }
        const uint64_t count = m_Free.size() - kept;
        for (uint64_t i = 0; i < count; ++i)
            m_Free[i] = m_Free[kept + i];
        m_Free.truncate(count);
    }

    void skipEmptyFrom(uint64_t slot)
    {
        m_Begin = slot;
        while (m_Begin < m_Items.size() && detail::SlotItem<Ref>::get(m_Items[m_Begin]) == nullptr)
            ++m_Begin;
    }

    KitVector<Ref> m_Items;
    uint64_t m_Live = 0;
    Ref m_Null{};
    KitVector<uint64_t> m_Free;  // a stack: the last freed slot is reused first
    // Ordered by key, with logarithmic search and cheap insertion in any
    // order: a file's many points in falling id order must not make filling
    // the index quadratic.
    SlotIdIndex<Half> m_Index;
    Handle m_Cache;
    uint64_t m_Begin = 0;  // the first occupied slot, or the array's end
};
}
