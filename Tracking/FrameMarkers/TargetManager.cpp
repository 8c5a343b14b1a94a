/*
 * Keeps the configured targets and the markers found in the current and the previous frame. Adding
 * a target indexes its markers by kind, so that an id is found by a search in a sorted index;
 * removing one takes its markers out of the indexes and lists, then destroys it. In a frame,
 * beginFrame comes first and turns the last findings into the previous ones, after which
 * reportMarkerFound and reportTargetFound fill the emptied lists.
 */
#include "Tracking/FrameMarkers/TargetManager.h"

#include "Tracking/FrameMarkers/Markers.h"

namespace VRIX::FrameMarkers
{
namespace
{
// The first entry whose identifier is not below id.
uint64_t EntryAt(const MarkerIdIndex& index, uint32_t id)
{
    return LowerBound(index, [id](const MarkerIdEntry& entry) { return entry.id < id; });
}

template<class T>
void RemoveFirst(KitVector<T*>& list, T* item)
{
    for (uint64_t i = 0; i < list.size(); ++i)
        if (list[i] == item)
        {
            list.erase(i);
            return;
        }
}

// The caller must already have checked for one of the two id kinds; any other marker would be cast
// to the wrong type.
int32_t MarkerIdOf(const Marker* marker)
{
    if (marker->isOfType("MarkerSimpleId"))
        return static_cast<const MarkerSimpleId*>(marker)->markerId;
    return static_cast<const MarkerFrameSimpleId*>(marker)->markerId;
}
}

bool TargetManager::isOfType(const char* name) const
{
    return TypeNameIs("TargetManager", name) || Feature::isOfType(name);
}

bool TargetManagerDefault::isOfType(const char* name) const
{
    return TypeNameIs("TargetManagerDefault", name) || TargetManager::isOfType(name);
}

TargetManagerDefault::~TargetManagerDefault()
{
    clear();
}

Marker* TargetManagerDefault::Find(const MarkerIdIndex& index, uint32_t id)
{
    const uint64_t at = EntryAt(index, id);
    return at < index.size() && index[at].id == id ? index[at].marker : nullptr;
}

// Ids stay unique: a second marker with the same id replaces the first in the index.
void TargetManagerDefault::Set(MarkerIdIndex& index, uint32_t id, Marker* marker)
{
    const uint64_t at = EntryAt(index, id);
    if (at < index.size() && index[at].id == id)
        index[at].marker = marker;
    else
        index.insertAt(at, MarkerIdEntry{id, marker});
}

void TargetManagerDefault::Remove(MarkerIdIndex& index, uint32_t id)
{
    const uint64_t at = EntryAt(index, id);
    if (at < index.size() && index[at].id == id)
        index.erase(at);
}

// Ids are cast to unsigned, so -1 is stored under 4294967295; unregisterMarker casts the same way
// and finds it again. A marker of another kind is left out of the indexes.
void TargetManagerDefault::registerMarker(Marker* marker)
{
    if (marker == nullptr)
        return;
    if (marker->isOfType("MarkerSimpleId"))
        Set(m_SimpleIds, static_cast<uint32_t>(MarkerIdOf(marker)), marker);
    else if (marker->isOfType("MarkerTemplate"))
        m_Templates.pushBack(marker);
    if (marker->isOfType("MarkerFrameSimpleId"))
        Set(m_FrameSimpleIds, static_cast<uint32_t>(MarkerIdOf(marker)), marker);
}

// The four frame lists are purged too, or a later stage would follow a pointer to a deleted
// marker.
void TargetManagerDefault::unregisterMarker(Marker* marker)
{
    if (marker == nullptr)
        return;
    RemoveFirst(m_FoundSingle, marker);
    RemoveFirst(m_PreviousSingle, marker);
    RemoveFirst(m_FoundMulti, marker);
    RemoveFirst(m_PreviousMulti, marker);
    if (marker->isOfType("MarkerSimpleId"))
        Remove(m_SimpleIds, static_cast<uint32_t>(MarkerIdOf(marker)));
    else if (marker->isOfType("MarkerTemplate"))
        RemoveFirst(m_Templates, marker);
    if (marker->isOfType("MarkerFrameSimpleId"))
        Remove(m_FrameSimpleIds, static_cast<uint32_t>(MarkerIdOf(marker)));
}

// The marker is reached through the target, so it is deleted first. The markers of a multi-marker
// target are not deleted here.
void TargetManagerDefault::destroyTarget(Target* target)
{
    delete target->handle;
    target->handle = nullptr;
    // A single-marker target leaves its marker to whoever removes it: here.
    if (target->isOfType("TargetSingleMarker"))
        delete static_cast<TargetSingleMarker*>(target)->marker;
    delete target;
}

// A null marker, an empty name or a name already taken gives null, and the marker then stays with
// the caller.
TargetSingleMarker* TargetManagerDefault::addMarker(const char* name, Marker* marker)
{
    if (marker == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    for (const Target* target : m_Targets)
        if (target->name.equals(name))
            return nullptr;
    auto* target = new TargetSingleMarker(name, marker);
    if (!m_Targets.pushBack(target))
    {
        // The marker outlives the failed target, so its back pointer must not keep the deleted
        // address.
        marker->target = nullptr;
        delete target;
        return nullptr;
    }
    registerMarker(marker);
    return target;
}

// The markers are indexed only after the target is stored, so a failed append leaves the indexes
// as they were.
bool TargetManagerDefault::addTarget(TargetMultiMarker* target)
{
    if (target == nullptr || !m_Targets.pushBack(target))
        return false;
    for (const MultiMarkerMember& member : target->members)
        registerMarker(member.marker);
    return true;
}

bool TargetManagerDefault::removeTarget(TargetSingleMarker* target)
{
    if (target == nullptr)
        return false;
    // Must come before destroyTarget, which deletes the marker whose kind and id are read here.
    unregisterMarker(target->marker);
    RemoveFirst(m_FoundTargets, static_cast<Target*>(target));
    for (uint64_t i = 0; i < m_Targets.size(); ++i)
        if (m_Targets[i] == target)
        {
            m_Targets.erase(i);
            destroyTarget(target);
            return true;
        }
    return false;
}

bool TargetManagerDefault::removeMultiTarget(TargetMultiMarker* target)
{
    if (target == nullptr)
        return false;
    for (const MultiMarkerMember& member : target->members)
        unregisterMarker(member.marker);
    RemoveFirst(m_FoundTargets, static_cast<Target*>(target));
    for (uint64_t i = 0; i < m_Targets.size(); ++i)
        if (m_Targets[i] == target)
        {
            m_Targets.erase(i);
            destroyTarget(target);
            return true;
        }
    return false;
}

void TargetManagerDefault::clear()
{
    for (Target* target : m_Targets)
        destroyTarget(target);
    m_Targets.clear();
    m_SimpleIds.clear();
    m_Templates.clear();
    m_FrameSimpleIds.clear();
    m_FoundSingle.clear();
    m_FoundMulti.clear();
    m_FoundTargets.clear();
    m_PreviousSingle.clear();
    m_PreviousMulti.clear();
}

// The kind of the owning target picks the list, not the kind of the marker; a marker without a
// target is refused.
bool TargetManagerDefault::reportMarkerFound(Marker* marker)
{
    if (marker == nullptr || marker->target == nullptr)
        return false;
    if (marker->target->isOfType("TargetSingleMarker"))
        return m_FoundSingle.pushBack(marker);
    if (marker->target->isOfType("TargetMultiMarker"))
        return m_FoundMulti.pushBack(marker);
    return false;
}

bool TargetManagerDefault::reportTargetFound(Target* target)
{
    m_FoundTargets.pushBack(target);
    return true;
}

void TargetManagerDefault::beginFrame()
{
    // Clears the low eight flag bits and keeps the rest, 0x1234 becoming 0x1200. It has to precede
    // the swap, after which these lists hold the older findings.
    for (Marker* marker : m_FoundSingle)
        marker->flags &= ~0xFF;
    for (Marker* marker : m_FoundMulti)
        marker->flags &= ~0xFF;
    // Storage swapped, the new found lists emptied in place: nothing is copied.
    m_PreviousSingle.swap(m_FoundSingle);
    m_PreviousMulti.swap(m_FoundMulti);
    m_FoundSingle.reserve(0);
    m_FoundMulti.reserve(0);
    m_FoundTargets.reserve(0);
}
}
