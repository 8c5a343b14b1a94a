#include "Tracking/SLAMMap/MapTables.h"

#include <cmath>
#include <vector>

#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Hooks/MapChangeListener.h"

namespace VRIX
{
namespace
{
constexpr uint32_t kNoId = MapPointHandle::kInvalid;

MapChangeListener* ListenerOf(SLAMMap* map)
{
    return map != nullptr ? map->listener.get() : nullptr;
}

bool Finite(const float p[3])
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

void Widened(const float p[3], double out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = p[i];
}
}

// ---- counters ---------------------------------------------------------------------------

void MapTableCounters::sums(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_Sum[i];
}

uint32_t MapTableCounters::nextId()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_NextId;
}

void MapTableCounters::resetCounters()
{
    m_Added = m_Removed = m_Live = m_Valid = 0;
    m_Sum[0] = m_Sum[1] = m_Sum[2] = 0;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_NextId = 0;
}

uint32_t MapTableCounters::takeId()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_NextId == kNoId)
        return kNoId;
    return m_NextId++;
}

void MapTableCounters::moveIdPast(uint32_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (id >= m_NextId)
        m_NextId = id + 1;
}

void MapTableCounters::addPosition(uint8_t valid, const double position[3], uint8_t& summed)
{
    // A non-finite position is held but kept out of the sums: one NaN
    // would spoil the centroid for the table's life.
    summed = valid != 0 && std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2]) ? 1
                                                                                                                  : 0;
    if (summed == 0)
        return;
    ++m_Valid;
    for (int i = 0; i < 3; ++i)
        m_Sum[i] += position[i];
}

void MapTableCounters::takePosition(const double position[3], uint8_t& summed)
{
    if (summed == 0)
        return;
    summed = 0;
    --m_Valid;
    // Moved since it was summed to where no sum holds it: what it had is
    // left in (the sums follow positions only through add and remove).
    if (!(std::isfinite(position[0]) && std::isfinite(position[1]) && std::isfinite(position[2])))
        return;
    for (int i = 0; i < 3; ++i)
        m_Sum[i] -= position[i];
}

// ---- points -----------------------------------------------------------------------------

MapPointTable::~MapPointTable()
{
    clear();
}

void MapPointTable::clear()
{
    if (MapChangeListener* listener = ListenerOf(m_Map))
        m_Points.forEach([&](const SmartPtr<MapPoint>& point) { listener->onPointRemoved(m_Map, point->handle); });
    m_Points.forEach([](const SmartPtr<MapPoint>& point) { point->summed = 0; });
    m_Points.clear();
    resetCounters();
}

SmartPtr<MapPoint> MapPointTable::createPoint(int32_t firstFlag, uint8_t secondFlag, uint8_t valid)
{
    const uint32_t id = takeId();
    if (id == kNoId)
        return SmartPtr<MapPoint>();
    SmartPtr<MapPoint> point(new MapPoint(firstFlag, secondFlag, valid));
    point->handle.id = id;
    return point;
}

SmartPtr<MapPoint> MapPointTable::createPointWithId(uint32_t id, int32_t firstFlag, uint8_t secondFlag, uint8_t valid)
{
    if (id == kNoId)
        return SmartPtr<MapPoint>();
    SmartPtr<MapPoint> point(new MapPoint(firstFlag, secondFlag, valid));
    point->handle.id = id;
    moveIdPast(id);
    return point;
}

bool MapPointTable::addPoint(const SmartPtr<MapPoint>& point)
{
    if (!point || !m_Points.insert(point))
        return false;
    ++m_Live;
    ++m_Added;
    double position[3];
    Widened(point->position, position);
    addPosition(point->valid, position, point->summed);
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointAdded(m_Map, point->handle);
    return true;
}

bool MapPointTable::removePoint(MapPointHandle handle)
{
    const SmartPtr<MapPoint> point = m_Points.find(handle);
    if (!point)
        return false;
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointRemoved(m_Map, point->handle);
    m_Points.remove(point->handle);
    ++m_Removed;
    --m_Live;
    double position[3];
    Widened(point->position, position);
    takePosition(position, point->summed);
    return true;
}

bool MapPointTable::invalidatePoint(MapPointHandle handle)
{
    const SmartPtr<MapPoint> point = m_Points.find(handle);
    if (!point)
        return false;
    if (point->valid == 0)
        return true;
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointActiveChanged(m_Map, point->handle, 0);
    point->deactivate();
    double position[3];
    Widened(point->position, position);
    takePosition(position, point->summed);
    return true;
}

bool MapPointTable::checkIntegrity() const
{
    // The largest keyframe slot an observation names sizes the scratch marks.
    uint32_t largest = 0;
    m_Points.forEach([&](const SmartPtr<MapPoint>& point) {
        point->observations.forEach([&](const Observation* observation) {
            if (observation->keyframe && observation->keyframe->handle.slot > largest)
                largest = observation->keyframe->handle.slot;
        });
    });
    std::vector<uint16_t> marks(static_cast<size_t>(largest) + 1);
    bool result = true;
    uint64_t validSum = 0;
    m_Points.forEach([&](const SmartPtr<MapPoint>& point) {
        result = result && point->handle.valid();
        validSum += point->valid != 0 && Finite(point->position) ? 1 : 0;
        std::fill(marks.begin(), marks.end(), static_cast<uint16_t>(0xFFFF));
        uint64_t active = 0;
        point->observations.forEach([&](const Observation* observation) {
            if (observation->active == 0)
                return;
            ++active;
            if (!observation->keyframe)
            {
                result = false;
                return;
            }
            uint16_t& mark = marks[observation->keyframe->handle.slot];
            if (mark != 0xFFFF)
                result = false;
            mark = observation->handle.id;
        });
        if (point->valid != 0 && active != point->activeObservations)
            result = false;
    });
    return result && m_Points.liveCount() == m_Live && validSum == validCount();
}

bool checkMapIntegrity(const SLAMMap& map, const MapPointTable& points)
{
    return map.keyframes.checkHandles() && points.checkIntegrity();
}

// ---- lines ------------------------------------------------------------------------------

MapLineTable::~MapLineTable()
{
    clear();
}

void MapLineTable::clear()
{
    m_Lines.forEach([](const SmartPtr<MapLine>& line) { line->summed = 0; });
    m_Lines.clear();
    resetCounters();
}

SmartPtr<MapLine> MapLineTable::createLine(uint8_t secondFlag, uint8_t valid)
{
    return createLineNumbered(MapLine::kNoSourceNumber, secondFlag, valid);
}

SmartPtr<MapLine> MapLineTable::createLineNumbered(uint32_t sourceNumber, uint8_t secondFlag, uint8_t valid)
{
    const uint32_t id = takeId();
    if (id == kNoId)
        return SmartPtr<MapLine>();
    SmartPtr<MapLine> line(new MapLine(sourceNumber, secondFlag, valid));
    line->handle.id = id;
    return line;
}

bool MapLineTable::addLine(const SmartPtr<MapLine>& line)
{
    if (!line || !m_Lines.insert(line))
        return false;
    ++m_Live;
    ++m_Added;
    double middle[3];
    line->midpoint(middle);
    addPosition(line->valid, middle, line->summed);
    return true;
}

bool MapLineTable::removeLine(MapLineHandle handle)
{
    const SmartPtr<MapLine> line = m_Lines.find(handle);
    if (!line)
        return false;
    // A merged line's segments belong to the line that took them.
    if (line->state != MapLine::kStateMerged)
        line->detachObservations();
    ++m_Removed;
    --m_Live;
    double middle[3];
    line->midpoint(middle);
    takePosition(middle, line->summed);
    m_Lines.remove(line->handle);
    return true;
}

}
