#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
class Trackable;

// The dataset as the trackables reach it: the modify bracket that guards
// their edits, the activations that shut it, and its own list of public
// trackables. Loading, creating and destroying join with the datasets.
class DataSetImpl
{
public:
    DataSetImpl() = default;
    virtual ~DataSetImpl() = default;
    DataSetImpl(const DataSetImpl&) = delete;
    DataSetImpl& operator=(const DataSetImpl&) = delete;

    // False while active (no message) or already in modify (an error).
    bool beginModify();
    // Only while not active: clears the flag, or logs that none was set.
    void endModify();
    // False while in modify.
    bool addActivation();
    void removeActivation();
    bool isActive();
    bool isInModify();

    int32_t getNumTrackables() const { return static_cast<int32_t>(m_Trackables.size()); }
    // Null outside 0..count-1.
    Trackable* getTrackable(int32_t index) const;
    // False when already listed.
    bool addTrackable(Trackable* trackable);
    // False when not listed; the order of the others is kept.
    bool removeTrackable(Trackable* trackable);

private:
    int64_t find(const Trackable* trackable) const;

    KitVector<Trackable*> m_Trackables;
    int32_t m_ActiveCount = 0;
    bool m_InModify = false;
    KitMutex m_Lock;
};
}
