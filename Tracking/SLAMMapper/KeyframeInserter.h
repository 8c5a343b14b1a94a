#pragma once
// Hands the tracking front end's new keyframes to the mapper's back end:
// each keyframe's command is queued, then the back end is woken. Observers
// registered for a map hear of every keyframe added to it.
//
// The inserter's lock is a leaf: observers are called under it and must
// not call the inserter back. It is never held while a command is queued.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"

namespace VRIX
{
class MapCommand;
class SLAMMapperBackend;
struct KeyframeInput;

class KeyframeObserver
{
public:
    // frame: the tracker's frame data the keyframe was made from.
    virtual void keyframeAdded(MapHandle map, const KeyframeInput* input, const void* frame, float sceneScale) = 0;

protected:
    ~KeyframeObserver() = default;
};

class KeyframeInserter : public KitRefCounted
{
public:
    // backend: retained until dropReferences; owner: the configuration
    // holder (not retained).
    KeyframeInserter(SLAMMapperBackend* backend, KitRefCounted* owner);

    // Queues the keyframe's command and wakes the back end; false (the
    // command destroyed) when the back end refused it or is gone.
    bool insert(MapCommand* command);
    // Once per map (matched by its id); false for a null observer or one
    // already registered for the map.
    bool addObserver(MapHandle map, KeyframeObserver* observer);
    bool removeObserver(MapHandle map, KeyframeObserver* observer);
    // Every observer of the map's id, in registration order.
    void keyframeAdded(MapHandle map, const KeyframeInput* input, const void* frame, float sceneScale);
    // The back end goes: the inserter lets it and its observers go first.
    void dropReferences();

    KitRefCounted* owner() const { return m_Owner; }

private:
    struct Registration
    {
        uint16_t mapId;
        KeyframeObserver* observer;
    };

    SmartPtr<SLAMMapperBackend> backend();

    KitRefCounted* m_Owner;
    mutable KitMutex m_Lock;  // guards m_Backend and m_Observers; a leaf
    SmartPtr<SLAMMapperBackend> m_Backend;
    KitVector<Registration> m_Observers;
};
}
