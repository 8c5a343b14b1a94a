#pragma once
#include <cstdint>

#include "Tracking/Api/Base/TrackerBridge.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Tracker;

// User data of trackables by trackable id, sorted by id, at most one entry
// per id. Every access is locked: the application sets data while the camera
// thread reads it through snapshots.
class TrackableUserDataRegistry
{
public:
    // Non-null data is stored (replacing an entry of the id); null removes it.
    void set(uint32_t id, void* data);
    void* get(uint32_t id);
    uint64_t entryCount();

private:
    struct Entry
    {
        uint32_t id;
        void* data;
    };
    // The first entry whose id is not below id.
    uint64_t lowerBound(uint32_t id) const;

    KitVector<Entry> m_Entries;
    KitMutex m_Lock;
};

// The factories of the five tracker kinds, which live above the public API:
// the kit's start-up fills the table (tests fill it with stand-ins) before
// registerTrackerFactories runs. Order: image tracker, frame-marker tracker,
// text tracker, smart-terrain tracker, raw object-target builder.
struct TrackerFactoryTable
{
    using Maker = Internal::TrackerFactory* (*)();
    Maker makers[5];
};
void SetTrackerFactoryTable(const TrackerFactoryTable& table);
// The kit's own five makers, in the table's order: what start-up installs
// (and what the tests and harnesses that start trackers install the same way),
// but for the smart-terrain tracker's, whose body lies above this layer:
// this table's makes none, and start-up puts the graph tracker's in its place.
TrackerFactoryTable KitTrackerFactories();
// Registers the table's five factories in order with the tracker registry;
// false at the first missing maker or refusal.
bool registerTrackerFactories();

// The process-wide owner of the public trackers: five slots (object, marker,
// text, smart-terrain tracker, raw object-target builder), each made over the
// implementation the tracker registry builds under the kind's name; and the
// counter that numbers every trackable, virtual button, dataset, marker and
// reconstruction.
//
// Lock order of the kit's API, trackers and camera road: this manager's
// change lock; the video-background renderer's lock; the tracker registry's
// lock; a camera device's lock (the registry's contextFor makes the device's
// node under it); the platform camera's quit lock (the capture thread holds
// it through a frame's whole delivery); the graph nodes' process locks; a
// camera context's locks; this manager's slot lock; every tracker's own
// lock. This manager's id lock and user-data lock are leaves.
// The slot lock guards the slots only. The state updater holds it for a
// whole collect (SlotGuard) on the camera's thread, which already holds the
// platform camera's quit lock and the reporter's process lock: so no tracker
// is deleted while a frame reads it (deinitTracker empties the slot under the
// lock and deletes the tracker after), and nothing that takes the registry's
// or a node's lock runs under it. The change lock is held through a whole
// initTracker or deinitTracker, around the registry's calls, so one change
// of a slot runs at a time; slots are written under both locks.
class TrackerManager
{
public:
    // Made on first use (the application's thread); destroyed by destroy
    // (the kit's deinit).
    static TrackerManager& instance();
    static void destroy();
    static bool exists();
    // The manager when it exists, else null; never makes one (any thread).
    static TrackerManager* existing();

    // A new tracker of the kind, or null for another type, a kind already
    // made or an implementation the registry cannot make.
    virtual Tracker* initTracker(uint16_t type);
    // Owned by the manager; null when not made.
    virtual Tracker* getTracker(uint16_t type);
    // False for an empty slot, another type or a refusal of the registry.
    virtual bool deinitTracker(uint16_t type);
    virtual ~TrackerManager();

    // The counter's value, then incremented: never repeats in the manager's
    // life.
    uint32_t nextTrackableId();
    TrackableUserDataRegistry& userData() { return m_UserData; }

    // Holds the slot lock; trackers read through it stay alive meanwhile.
    class SlotGuard
    {
    public:
        explicit SlotGuard(TrackerManager& manager) : m_Manager(manager) { m_Manager.m_SlotLock.lock(); }
        ~SlotGuard() { m_Manager.m_SlotLock.unlock(); }
        SlotGuard(const SlotGuard&) = delete;
        SlotGuard& operator=(const SlotGuard&) = delete;
        Tracker* getTracker(uint16_t type) const { return m_Manager.slotTracker(type); }

    private:
        TrackerManager& m_Manager;
    };

private:
    TrackerManager() = default;
    struct Slot
    {
        Tracker* tracker;
        Internal::Tracker* bridge;
    };
    static constexpr int32_t kKinds = 5;
    // The kind's index for the type, or -1.
    static int32_t kindOf(uint16_t type);
    // Under the slot lock.
    Tracker* slotTracker(uint16_t type) const;

    Slot m_Slots[kKinds] = {};
    KitMutex m_ChangeLock;
    KitMutex m_SlotLock;
    KitMutex m_IdLock;
    uint32_t m_NextId = 0;
    TrackableUserDataRegistry m_UserData;
};
}
