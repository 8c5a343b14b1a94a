#pragma once
// A SLAM map's point and line tables: slot tables of counted references
// with running counters and 64-bit position sums, so that the map's size
// and centroid need no pass over its items; the point table tells the map's
// listener of its changes and checks its own consistency.
//
// Not thread-safe beyond the next-id counter: each table's lock guards only
// that counter (a leaf), so items may be created on any thread; insertion,
// removal, lookup and iteration are serialised by the map's owner (map
// commands on the mapper's back end), and readers use snapshots.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMMap/MapLine.h"
#include "Tracking/SLAMMap/MapPoint.h"

namespace VRIX
{
class SLAMMap;

// What both tables count and sum, and their next-id counter.
class MapTableCounters
{
public:
    uint32_t added() const { return m_Added; }
    uint32_t removed() const { return m_Removed; }
    uint32_t live() const { return m_Live; }
    uint32_t validCount() const { return m_Valid; }
    void sums(double out[3]) const;
    uint32_t nextId();

protected:
    MapTableCounters() = default;
    // Everything 0, the next id too.
    void resetCounters();
    // The next id, or the all-ones one once it is reached (it is never
    // handed out: it names nothing).
    uint32_t takeId();
    // The next id moves past the given one.
    void moveIdPast(uint32_t id);
    // A valid item with a finite position counts and sums; `summed` records
    // what it added.
    void addPosition(uint8_t valid, const double position[3], SummedPosition& summed);
    // Takes out what `summed` records, whatever the item's position is now.
    void takePosition(SummedPosition& summed);
    // Whether the sums are what the held records add up to, within the
    // rounding of every addition and removal since the last clear.
    bool sumsMatch(const double recomputed[3]) const;

    uint32_t m_Added = 0;
    uint32_t m_Removed = 0;
    uint32_t m_Live = 0;

private:
    double m_Sum[3] = {0, 0, 0};
    // The magnitudes of everything added and taken out: the sums' rounding
    // grows with it.
    double m_Magnitude = 0;
    uint32_t m_Valid = 0;
    KitMutex m_Lock;  // guards m_NextId only; a leaf
    uint32_t m_NextId = 0;
};

class MapPointTable : public MapTableCounters
{
public:
    explicit MapPointTable(SLAMMap* map) : m_Map(map) {}
    ~MapPointTable();
    MapPointTable(const MapPointTable&) = delete;
    MapPointTable& operator=(const MapPointTable&) = delete;

    // The listener hears of every point's removal; then everything is
    // emptied and ids restart at 0.
    void clear();
    // A new point (not inserted) with the next id; null once the next id
    // would be the all-ones one, which names nothing.
    SmartPtr<MapPoint> createPoint(int32_t firstFlag, uint8_t secondFlag, uint8_t valid);
    // A new point with the given id (the next id moves past it); null for
    // the all-ones id.
    SmartPtr<MapPoint> createPointWithId(uint32_t id, int32_t firstFlag, uint8_t secondFlag, uint8_t valid);
    bool addPoint(const SmartPtr<MapPoint>& point);
    bool removePoint(MapPointHandle handle);
    // Deactivates the point (it stays in the table); true when the handle
    // names a point, valid or not.
    bool invalidatePoint(MapPointHandle handle);
    // The point's reference, or the table's null one.
    const SmartPtr<MapPoint>& findMapPoint(MapPointHandle handle) { return m_Points.find(handle); }
    bool checkIntegrity() const;

    template<class F>
    void forEach(F f) const
    {
        m_Points.forEach(f);
    }
    uint64_t slotCount() const { return m_Points.liveCount(); }
    uint64_t slotArraySize() const { return m_Points.slotCount(); }
    // The point in the slot (null for an empty slot or one past the end):
    // a walk by slot that may remove points holds each one it is at.
    const SmartPtr<MapPoint>& pointAt(uint64_t slot) const { return m_Points.at(slot); }

private:
    SLAMMap* m_Map;
    SlotTable<SmartPtr<MapPoint>, uint32_t> m_Points;
};

// The map's integrity: its keyframe table's handles, then its points.
bool checkMapIntegrity(const SLAMMap& map, const MapPointTable& points);

class MapLineTable : public MapTableCounters
{
public:
    explicit MapLineTable(SLAMMap* map) : m_Map(map) {}
    ~MapLineTable();
    MapLineTable(const MapLineTable&) = delete;
    MapLineTable& operator=(const MapLineTable&) = delete;

    void clear();
    // A new line (not inserted) with the next id; null once the next id
    // would be the all-ones one.
    SmartPtr<MapLine> createLine(uint8_t secondFlag, uint8_t valid);
    SmartPtr<MapLine> createLineNumbered(uint32_t sourceNumber, uint8_t secondFlag, uint8_t valid);
    bool addLine(const SmartPtr<MapLine>& line);
    // A line not merged into another gives its segments back first.
    bool removeLine(MapLineHandle handle);
    const SmartPtr<MapLine>& findLine(MapLineHandle handle) { return m_Lines.find(handle); }

    template<class F>
    void forEach(F f) const
    {
        m_Lines.forEach(f);
    }
    uint64_t slotCount() const { return m_Lines.liveCount(); }
    SLAMMap* map() const { return m_Map; }

private:
    SLAMMap* m_Map;
    SlotTable<SmartPtr<MapLine>, uint32_t> m_Lines;
};
}
