/*
 * Keeps a map's points and lines in slot tables, with running counts and position sums that change
 * as items are inserted, invalidated and removed. An item is first created, taking its id under
 * the counter lock, and counts for nothing until a separate add call inserts it. What it then puts
 * into the sums is recorded in the item itself, and removal subtracts that record rather than the
 * current position. The integrity check rebuilds the sums from the same records and compares them
 * with the running ones.
 */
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

// Null both for a table without a map and for a map without a listener, so callers need a single
// test before notifying.
MapChangeListener* ListenerOf(SLAMMap* map)
{
    return map != nullptr ? map->listener.get() : nullptr;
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

// The lock makes the read itself sound, but another thread may take this id as soon as it returns:
// treat the value as a snapshot, not a reservation.
uint32_t MapTableCounters::nextId()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_NextId;
}

void MapTableCounters::resetCounters()
{
    m_Added = m_Removed = m_Live = m_Valid = 0;
    m_Sum[0] = m_Sum[1] = m_Sum[2] = 0;
    m_Magnitude = 0;
    // The lock starts here because the fields above belong to the owner's thread; the id alone is
    // shared with creating threads.
    KitLockGuard<KitMutex> guard(m_Lock);
    m_NextId = 0;
}

uint32_t MapTableCounters::takeId()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The counter stops here instead of wrapping to 0, which would hand out ids already in use.
    // The last id given is 0xFFFFFFFE; after it, each call returns kNoId until the counters are
    // reset.
    if (m_NextId == kNoId)
        return kNoId;
    return m_NextId++;
}

void MapTableCounters::moveIdPast(uint32_t id)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // With the next id at 3, id 7 moves it to 8 while id 2 leaves it at 3. The all-ones id would
    // wrap the counter to 0, so callers must reject it beforehand.
    if (id >= m_NextId)
        m_NextId = id + 1;
}

void MapTableCounters::addPosition(uint8_t valid, const double position[3], SummedPosition& summed)
{
    // A non-finite position is held but kept out of the sums: one NaN
    // would spoil the centroid for the table's life.
    summed.held = valid != 0 && std::isfinite(position[0]) && std::isfinite(position[1]) &&
                          std::isfinite(position[2])
                      ? 1
                      : 0;
    if (summed.held == 0)
        return;
    // Counts summed items, so a valid point with a NaN coordinate is live but missing from this
    // count. That keeps the count the right divisor for a centroid.
    ++m_Valid;
    for (int i = 0; i < 3; ++i)
    {
        summed.position[i] = position[i];
        m_Sum[i] += position[i];
        m_Magnitude += std::fabs(position[i]);
    }
}

void MapTableCounters::takePosition(SummedPosition& summed)
{
    // The sums follow positions only through add and remove: a point moved
    // since (even to NaN) takes out what it put in.
    if (summed.held == 0)
        return;
    // Clearing the record first makes a second call harmless: a point invalidated and later
    // removed leaves the sums once.
    summed.held = 0;
    --m_Valid;
    for (int i = 0; i < 3; ++i)
    {
        m_Sum[i] -= summed.position[i];
        // The magnitude grows on removal too, since a subtraction rounds just as an addition does.
        m_Magnitude += std::fabs(summed.position[i]);
    }
}

bool MapTableCounters::sumsMatch(const double recomputed[3]) const
{
    // Each addition or removal rounds by at most a unit in the last place of
    // the running sum, which the magnitudes bound; far above that, yet far
    // below any position a sum could have kept by mistake.
    const double tolerance = 1e-9 * (m_Magnitude + 1.0);
    // The negated comparison makes a NaN on either side fail. As an example of the tolerance, a
    // magnitude of 999 allows a difference of about 1e-6 per axis.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(m_Sum[i] - recomputed[i]) <= tolerance))
            return false;
    return true;
}

// ---- points -----------------------------------------------------------------------------

MapPointTable::~MapPointTable()
{
    clear();
}

void MapPointTable::clear()
{
    // Notification runs while the table still holds the points, and before their handles are
    // dropped.
    if (MapChangeListener* listener = ListenerOf(m_Map))
        m_Points.forEach([&](const SmartPtr<MapPoint>& point) { listener->onPointRemoved(m_Map, point->handle); });
    // A point can outlive the table through a reference held elsewhere; it must not go on claiming
    // a share of sums that are about to be zeroed.
    m_Points.forEach([](const SmartPtr<MapPoint>& point) { point->summed.held = 0; });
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
    // A null point or a refused insertion returns before any counter changes, so counts and table
    // stay in step.
    if (!point || !m_Points.insert(point))
        return false;
    ++m_Live;
    ++m_Added;
    double position[3];
    Widened(point->position, position);
    addPosition(point->valid, position, point->summed);
    // Told last, when the table, the counts and the sums already include the point.
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointAdded(m_Map, point->handle);
    return true;
}

bool MapPointTable::removePoint(MapPointHandle handle)
{
    // Holds a counted reference of its own: the point is still read after the table has let go of
    // it.
    const SmartPtr<MapPoint> point = m_Points.find(handle);
    if (!point)
        return false;
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointRemoved(m_Map, point->handle);
    m_Points.remove(point->handle);
    ++m_Removed;
    --m_Live;
    takePosition(point->summed);
    return true;
}

bool MapPointTable::invalidatePoint(MapPointHandle handle)
{
    const SmartPtr<MapPoint> point = m_Points.find(handle);
    if (!point)
        return false;
    // Already inactive: the listener is not told twice, and the sums gave the point up earlier.
    if (point->valid == 0)
        return true;
    if (MapChangeListener* listener = ListenerOf(m_Map))
        listener->onPointActiveChanged(m_Map, point->handle, 0);
    point->deactivate();
    // The valid count drops but the live count does not, because the point keeps its slot.
    takePosition(point->summed);
    return true;
}

// Walks the points twice: first to size the marks, then to check handles, sums and sightings.
// Nothing is repaired; one failed condition makes the result false.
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
    // One entry per slot up to the largest, so the indexing below stays in range. Inactive
    // observations widen it too, which costs space only.
    std::vector<uint16_t> marks(static_cast<size_t>(largest) + 1);
    bool result = true;
    uint64_t validSum = 0;
    double sums[3] = {0, 0, 0};
    m_Points.forEach([&](const SmartPtr<MapPoint>& point) {
        result = result && point->handle.valid();
        // What the sums hold of the point: the position it was added at. A
        // held point is valid (a flag cleared behind the table's back does
        // not add up).
        if (point->summed.held != 0)
        {
            result = result && point->valid != 0;
            ++validSum;
            for (int i = 0; i < 3; ++i)
                sums[i] += point->summed.position[i];
        }
        // Marks are per point: two points may be seen from one keyframe, but two active
        // observations of the same point from slot 4 fail the check.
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
        // The stored count is compared for valid points alone; a missing keyframe or a repeated
        // slot fails an invalid point as well.
        if (point->valid != 0 && active != point->activeObservations)
            result = false;
    });
    return result && m_Points.liveCount() == m_Live && validSum == validCount() && sumsMatch(sums);
}

bool checkMapIntegrity(const SLAMMap& map, const MapPointTable& points)
{
    // Points are not examined once the keyframe handles have failed.
    return map.keyframes.checkHandles() && points.checkIntegrity();
}

// ---- lines ------------------------------------------------------------------------------

MapLineTable::~MapLineTable()
{
    clear();
}

void MapLineTable::clear()
{
    m_Lines.forEach([](const SmartPtr<MapLine>& line) { line->summed.held = 0; });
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
    // A line enters the sums by its midpoint, where a point enters by its position.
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
    takePosition(line->summed);
    m_Lines.remove(line->handle);
    return true;
}

}
