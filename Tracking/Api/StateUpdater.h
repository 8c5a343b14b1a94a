#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Api/Frame.h"
#include "Tracking/Api/State.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class StateHolder;

// Turns each camera event into a new State: a copy of every trackable of
// every live tracker, a result for each one the input carries a result
// attribute for, trackable statistics to telemetry, the State handed to the
// listener and then made the current one.
//
// Threads and locks: update runs on the camera thread (inside the
// camera-frame registration's lock when delivered through it); getState on
// the rendering thread. While it collects, update holds the tracker
// manager's slot lock (so no tracker is deinitialised under a frame) and,
// in turn, the marker tracker's and the object tracker's locks while it
// reads their trackables; the pool and the telemetry take their own leaf
// locks. The listener is called with none of these held, before the new
// State becomes current; the updater's own lock guards only the current
// State handle.
class StateUpdater : public CameraFrameReceiver
{
public:
    // Made on first use (an empty current State, no listener).
    static StateUpdater& instance();

    void update(TrackingFrame* input) override;
    // A copy of the current State.
    State getState();
    // Null clears the listener; answers 1.
    int32_t setStateHolder(StateHolder* holder);
    // Receives the current camera's frames from now on.
    bool registerWithCamera();
    // An empty current State.
    void clearState();
    // No more frames (a running update ends first), then an empty State.
    void reset();

private:
    StateUpdater() = default;
    void collect(State& state, TrackingFrame* input, const State& previous);
    void makeCurrent(const State& state);

    State m_Current;
    KitMutex m_Lock;  // a leaf: guards m_Current only
    std::atomic<StateHolder*> m_Listener{nullptr};
};

// What the kit reports to telemetry about the trackables over the frames:
// found, found again, lost, gone, virtual buttons added, pressed, released
// and removed; and the targets lost, markers lost and the most target and
// marker results seen at once. Works only while telemetry runs. update runs
// on the camera thread, the counters are taken on the application's thread:
// the lock (before the telemetry's) guards everything.
class TrackableStatistics
{
public:
    static TrackableStatistics& instance();

    // Reads the State's copies and results alone (the datasets they came
    // from may change once the object tracker's lock is let go).
    void update(const State& state);
    void clear();
    // The counters, then both set to 0 (the object tracker's stop).
    void takeTargetCounters(uint32_t& targetsLost, uint32_t& mostTargets);
    // The same for markers (the marker tracker's stop).
    void takeMarkerCounters(uint32_t& markersLost, uint32_t& mostMarkers);
    int32_t entryCount();

private:
    TrackableStatistics() = default;

    struct ButtonRecord
    {
        int16_t id;
        bool pressed;
    };
    struct Entry
    {
        int16_t id = 0;
        uint16_t type = 0;
        int32_t status = 0;
        KitVector<ButtonRecord> buttons;
        KitVector<int16_t> parts;
        bool seen = false;  // in the State being read
    };

    // Index of the entry of the id in the sorted table, or -1.
    int64_t find(int16_t id) const;
    Entry& insert(int16_t id);
    void updateButtons(const State& state);

    KitMutex m_Lock;
    KitVector<Entry> m_Entries;  // ascending by id
    uint16_t m_MarkersLost = 0;
    uint16_t m_TargetsLost = 0;
    uint16_t m_MostTargets = 0;
    uint16_t m_MostMarkers = 0;
};
}
