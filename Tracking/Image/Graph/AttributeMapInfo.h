#pragma once
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/SLAMMap/Hooks/MapInfo.h"

namespace VRIX
{
class AttributePool;
class AttributeStore;

// A copy of one SLAM map's information record, published by the mapper's
// triggered source for every new snapshot; consumers find it by its type.
class AttributeMapInfo : public BaseAttribute
{
    VRIX_TYPE(AttributeMapInfo, BaseAttribute)

public:
    // Map 0 of generation 0, then reset.
    AttributeMapInfo(AttributePool* pool, int32_t pooled);
    // "Map (<id> <generation> id) (<revision> revision) (<base form>) ", at
    // most 383 characters.
    KitString toString() const override;
    // Revisions, counters, bookkeeping and tail 0, scale 1, not initialised,
    // modified now; the map's id and generation stay. Then the base reset.
    void reset() override;
    // Copies the record field by field.
    void setValue(const MapInfo& info);
    const MapInfo* value() const { return &m_Value; }

private:
    void resetValue();

    MapInfo m_Value;
};

// What the mapper's triggered source publishes when it pins a new snapshot:
// an attribute of the map's record, source "MapperTriggeredSource", stamped
// with the map's modification time. False when the pool has none to give.
bool PublishMapInfo(AttributeStore& store, AttributePool& pool, const MapInfo& info);

// The reader's rule (smart terrain's): of the newest published map
// information, take a value whose revision is above the last one taken, or
// whose map differs from the last one's and that changed later.
class MapInfoReader
{
public:
    // True when a value was taken (it is then last()).
    bool take(AttributeStore& store);
    const MapInfo& last() const { return m_Last; }
    bool hasTaken() const { return m_Taken; }

private:
    MapInfo m_Last;
    bool m_Taken = false;
};
}
