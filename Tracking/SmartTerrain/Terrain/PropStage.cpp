/*
 * Turns map points and lines into tracked props and publishes their boxes as meshes.
 * selectMapPoints clears and fills the candidate and rest lists, so addMapLines, which appends to
 * them, has to follow it; setEnclosedHoles supplies the holes. trackProps then carries the
 * previous props forward, matching them to holes, refreshing, splitting and extending their
 * points, and makes new props from what is left. Free points travel between these steps as indices
 * into candidates, so that list must not change in the meantime.
 */
#include "Tracking/SmartTerrain/Terrain/PropStage.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMMap/MapSnapshot.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SmartTerrain/Hooks/PlaneGeometry.h"

namespace VRIX
{
namespace
{
// Different cells can share a key. In CellHash that only brings extra items, because its users
// test the real distance.
uint64_t CellKey(int64_t x, int64_t y)
{
    return (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(y);
}

bool Finite3(const float p[3]) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// Plane-frame position of a map position: R^T (m - t).
void ToPlane(const float pose[12], const float m[3], float out[3])
{
    // The rotation is stored row by row in pose[0..8] and the translation in pose[9..11]. Stepping
    // by 3 below walks down a column, which applies the transpose.
    const float d[3] = {m[0] - pose[9], m[1] - pose[10], m[2] - pose[11]};
    for (int i = 0; i < 3; ++i)
        out[i] = pose[i] * d[0] + pose[3 + i] * d[1] + pose[6 + i] * d[2];
}

}

namespace terrain_detail
{
// Points in cells of a fixed size (3D or 2D keys), for "is any other point
// strictly within r" and "the nearest within r" queries that read only the
// cells around the query.
class CellHash
{
public:
    explicit CellHash(float size) : m_Size(std::fabs(size)) {}
    // A size of 0, infinity or NaN defines no cells; MapPointNeighbours::near then reports no
    // neighbour and attachFreePoints settles no point.
    bool usable() const { return m_Size > 0.0f && std::isfinite(m_Size); }
    int64_t cell(float v) const
    {
        // Floor, not truncation, so that -0.5 and 0.5 with size 1 fall into cells -1 and 0 instead
        // of sharing one. The clamp keeps the cast in range and leaves room for the steps to
        // neighbouring cells.
        const double c = std::floor(static_cast<double>(v) / m_Size);
        return static_cast<int64_t>(std::clamp(c, -1e15, 1e15));
    }
    void add(const float p[3], uint64_t item, bool flat)
    {
        // The flat flag must be the same here and in around, or the keys do not meet.
        if (Finite3(p))
            m_Cells[key(cell(p[0]), cell(p[1]), flat ? 0 : cell(p[2]))].push_back(item);
    }
    template<class F>
    void around(const float p[3], bool flat, F f) const
    {
        if (!Finite3(p))
            return;
        const int64_t x = cell(p[0]), y = cell(p[1]), z = flat ? 0 : cell(p[2]);
        // One cell each way is enough only while the query radius does not exceed the cell size:
        // 27 cells in space, 9 when flat.
        const int64_t reach = flat ? 0 : 1;
        for (int64_t dz = -reach; dz <= reach; ++dz)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                {
                    const auto found = m_Cells.find(key(x + dx, y + dy, z + dz));
                    if (found == m_Cells.end())
                        continue;
                    // A false from f ends the whole walk, not just this cell.
                    for (uint64_t item : found->second)
                        if (!f(item))
                            return;
                }
    }

private:
    static uint64_t key(int64_t x, int64_t y, int64_t z)
    {
        return CellKey(x, y) * 0xC2B2AE3D27D4EB4Full ^ static_cast<uint64_t>(z);
    }
    float m_Size;
    std::unordered_map<uint64_t, std::vector<uint64_t>> m_Cells;
};
}
using terrain_detail::CellHash;

// Answers whether a map point has another one close by, from a hash built once over the live
// slots. It keeps a reference to the table, which must outlive it and stay unchanged. The radius
// given at construction sets the cell size, so near must not be asked for a larger one.
class MapPointNeighbours
{
public:
    MapPointNeighbours(const MapPointSnapshotTable& table, float radius) : m_Table(table), m_Cells(radius)
    {
        for (uint64_t slot = table.beginSlot(); slot < table.slotCount(); ++slot)
            if (const MapPointSnapshot* p = table.at(slot))
            {
                // Counted before the cells are filled, so points that the hash leaves out are
                // still in the count.
                ++m_Count;
                if (m_Cells.usable())
                    m_Cells.add(p->position, slot, false);
            }
    }
    uint64_t count() const { return m_Count; }
    // Another point (not at slot) strictly within r, in the map frame.
    bool near(uint64_t slot, float r) const
    {
        const MapPointSnapshot* self = m_Table.at(slot);
        if (self == nullptr || !m_Cells.usable())
            return false;
        const float r2 = r * r;
        bool found = false;
        m_Cells.around(self->position, false, [&](uint64_t other) {
            // The point is in the hash itself at distance 0 and would otherwise always find
            // itself.
            if (other == slot)
                return true;
            const float* q = m_Table.at(other)->position;
            const float dx = q[0] - self->position[0], dy = q[1] - self->position[1], dz = q[2] - self->position[2];
            found = dx * dx + dy * dy + dz * dz < r2;
            return !found;
        });
        return found;
    }

private:
    const MapPointSnapshotTable& m_Table;
    CellHash m_Cells;
    uint64_t m_Count = 0;
};

PropStageContext::PropStageContext(const GridGeometry* grid_) : grid(grid_) {}
PropStageContext::~PropStageContext() = default;

// With no grid every position falls into cell (0, 0), so cell-based overlaps no longer tell places
// apart.
GridCell PropStageContext::cellOf(const float p[3]) const
{
    if (grid == nullptr)
        return GridCell{0, 0};
    return GridCell{grid->cellOf(p[0]), grid->cellOf(p[1])};
}

// Decides whether a plane-frame position can belong to a prop, cheapest tests first. A point
// accepted outside the grid also widens gridMinimum and gridMaximum, so the caller learns how far
// the grid would have to reach; points inside the grid or refused leave both alone.
bool PropStageContext::acceptPoint(const float p[3], const MapPointNeighbours* neighbours, uint64_t slot,
                                   GridCell& gridMinimum, GridCell& gridMaximum, GridCell occluderMinimum,
                                   GridCell occluderMaximum, float h, float r)
{
    // A position that is not finite has no cell (it would round to 0).
    if (!Finite3(p) || p[2] < h)
        return false;
    if (areaLimitsEnabled != 0 &&
        (p[0] < areaLimits[0] || p[1] < areaLimits[1] || p[0] > areaLimits[2] || p[1] > areaLimits[3]))
        return false;
    const GridCell c = cellOf(p);
    // Both ends belong to the occluder rectangle. One with its minimum above its maximum excludes
    // nothing.
    if (c.x >= occluderMinimum.x && c.x <= occluderMaximum.x && c.y >= occluderMinimum.y && c.y <= occluderMaximum.y)
        return false;
    // Inside the grid a point needs no neighbour. Beyond it a lone point is refused, so that a
    // single stray does not stretch the bounds.
    if (grid != nullptr && grid->contains(c.x, c.y))
        return true;
    // The neighbour test works on map positions by slot, not on p; the change to the plane frame
    // is rigid, so distances are the same. Map lines pass null and skip it.
    if (neighbours != nullptr && neighbours->count() > 0 && !neighbours->near(slot, r))
        return false;
    if (c.x < gridMinimum.x)
        gridMinimum.x = c.x;
    else if (c.x > gridMaximum.x)
        gridMaximum.x = c.x;
    if (c.y < gridMinimum.y)
        gridMinimum.y = c.y;
    else if (c.y > gridMaximum.y)
        gridMaximum.y = c.y;
    return true;
}

void PropStageContext::selectMapPoints(const SLAMMapSnapshot& snapshot, GridCell& gridMinimum, GridCell& gridMaximum,
                                       GridCell occluderMinimum, GridCell occluderMaximum, const float pose[12],
                                       float h, float r, float s)
{
    // Both lists start anew here, so anything added before this call is lost.
    candidates.clear();
    rest.clear();
    const MapPointSnapshotTable& table = snapshot.pointTable;
    const uint64_t n = table.liveCount();
    if (n != 0)
    {
        candidates.reserve(n);
        rest.reserve(n);
    }
    const MapPointNeighbours neighbours(table, r);
    for (uint64_t slot = table.beginSlot(); slot < table.slotCount(); ++slot)
    {
        const MapPointSnapshot* m = table.at(slot);
        if (m == nullptr)
            continue;
        PlanePoint p;
        p.id = static_cast<int32_t>(m->handle.id);
        ToPlane(pose, m->position, p.position);
        p.values[0] = static_cast<uint32_t>(m->firstFlag);
        p.values[1] = static_cast<uint32_t>(m->state);
        p.values[2] = static_cast<uint32_t>(m->normalStatus);
        p.value = m->observationCount;
        p.valid = m->valid;
        p.fromMapPoint = 1;
        // Refused points are kept in rest because refreshPropPoints needs them: their fresh copy
        // lacks the candidate mark, and this is how a prop gives up a point that no longer
        // qualifies.
        if (p.valid == 0 ||
            !acceptPoint(p.position, &neighbours, slot, gridMinimum, gridMaximum, occluderMinimum, occluderMaximum, h,
                         r))
        {
            rest.pushBack(p);
            continue;
        }
        // A limit of 0 or less, or NaN, switches the uncertainty test off.
        if (!(s > 0.0f))
        {
            p.candidate = 1;
            candidates.pushBack(p);
            continue;
        }
        // Such a point goes into neither list, so a prop already holding it keeps its former copy.
        if (m->uncertaintyState == 0)
            continue;
        float columns[9], values[3], rotation[9];
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                columns[3 * column + row] = m->positionCovariance[3 * row + column];
        SVD3x3(columns, values, rotation, 3);
        if (values[0] > s || values[1] > s || values[2] > s)
            rest.pushBack(p);
        else
        {
            p.candidate = 1;
            candidates.pushBack(p);
        }
    }
}

void PropStageContext::addMapLines(const SlotTable<MapLineSnapshot*, uint32_t>& lines, GridCell& gridMinimum,
                                   GridCell& gridMaximum, GridCell occluderMinimum, GridCell occluderMaximum,
                                   const float pose[12], float h)
{
    for (uint64_t slot = lines.beginSlot(); slot < lines.slotCount(); ++slot)
    {
        const MapLineSnapshot* line = lines.at(slot);
        // An invalid line is skipped altogether, unlike an invalid map point, which goes to rest.
        // A prop holding the line keeps the copy it has.
        if (line == nullptr || line->valid == 0)
            continue;
        float a[3], b[3];
        ToPlane(pose, line->geometry.start, a);
        ToPlane(pose, line->geometry.end, b);
        PlanePoint p;
        p.id = static_cast<int32_t>(line->handle.id);
        // A line takes part as its midpoint alone; neither its length nor its ends are tested.
        for (int i = 0; i < 3; ++i)
            p.position[i] = (a[i] + b[i]) / 2;
        p.value = line->observationCount;
        p.valid = 1;
        p.fromMapLine = 1;
        // With no neighbours given, slot and radius are not read, and a line beyond the grid
        // widens the bounds by itself.
        if (acceptPoint(p.position, nullptr, 0, gridMinimum, gridMaximum, occluderMinimum, occluderMaximum, h, 0.0f))
        {
            p.candidate = 1;
            candidates.pushBack(p);
        }
        else
            rest.pushBack(p);
    }
}

void PropStageContext::setEnclosedHoles(const KitVector<CellList>& list)
{
    std::vector<uint64_t> order(list.size());
    for (uint64_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Largest hole first. The matching steps walk holes by index and settle ties for the lower
    // one, so the order gives larger holes precedence; equal sizes keep the order of the list.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t a, uint64_t b) { return list[a].size() > list[b].size(); });
    holes.clear();
    holes.reserve(order.size());
    for (uint64_t i : order)
        holes.pushBack(list[i]);
}

void PropStageContext::updateFootprint(TerrainProp& prop) const
{
    // Rebuilt from scratch: the region cells first, then the cell of each candidate point not yet
    // held. It has to be called again whenever the region or the points change. Three points in
    // one new cell add that cell once.
    prop.footprint.assign(prop.regionCells);
    std::unordered_set<uint64_t> held;
    for (const GridCell& c : prop.footprint)
        held.insert(CellKey(c));
    for (const PlanePoint& p : prop.points)
        if (p.candidate != 0)
        {
            const GridCell c = cellOf(p.position);
            if (held.insert(CellKey(c)).second)
                prop.footprint.pushBack(c);
        }
}

void PropStageContext::dropRejectedPoints(TerrainProp& prop) const
{
    KitVector<PlanePoint> kept;
    for (const PlanePoint& p : prop.points)
        if (p.candidate != 0)
            kept.pushBack(p);
    prop.points.swap(kept);
}

Obb3D PropStageContext::fitPropBox(const TerrainProp& prop) const
{
    KitVector<Vec3F> positions;
    for (const PlanePoint& p : prop.points)
        if (p.candidate != 0)
            positions.pushBack(Vec3F{{p.position[0], p.position[1], p.position[2]}});
    // No candidate point gives the default box instead of a fit.
    if (positions.empty())
        return Obb3D();
    // areaLimits holds minimum x and y followed by maximum x and y, so the second pair starts at
    // index 2.
    return FitObb3D(positions, areaLimitsEnabled != 0, areaLimits, areaLimits + 2);
}

// Moves one prop's content into another and brings the derived fields up to date. The two must be
// different objects, since points are appended to one while the other is being read.
void PropStageContext::absorbProp(TerrainProp& into, const TerrainProp& from, int32_t minimumId) const
{
    for (const PlanePoint& p : from.points)
        into.points.pushBack(p);
    // The larger region replaces the smaller one; the two are not united.
    if (into.regionCells.size() < from.regionCells.size())
        into.regionCells.assign(from.regionCells);
    if (from.hasRegion != 0)
        into.hasRegion = 1;
    // The box is fitted from the joined points and the outline is derived from the box, so the
    // outline has to come last.
    updateFootprint(into);
    into.box = fitPropBox(into);
    into.outline = BoxOutline(into.box, 0.0f);
    // The older identity survives: age 2 with id 7 absorbing age 5 with id 3 becomes age 5 with id
    // 3. At equal ages the receiving prop keeps its own id.
    if (into.id >= minimumId && from.age > into.age)
    {
        into.age = from.age;
        into.id = from.id;
    }
}

void PropStageContext::matchPropsToRegions()
{
    std::vector<uint64_t> order(props.size());
    for (uint64_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Props with the largest regions choose their holes first; equal ones keep their former order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t a, uint64_t b) { return props[a].regionCells.size() > props[b].regionCells.size(); });
    KitVector<TerrainProp> sorted;
    sorted.reserve(order.size());
    for (uint64_t i : order)
        sorted.pushBack(props[i]);
    props.swap(sorted);

    std::unordered_map<uint64_t, std::vector<uint64_t>> holesOf;
    for (uint64_t h = 0; h < holes.size(); ++h)
        for (const GridCell& c : holes[h])
            holesOf[CellKey(c)].push_back(h);
    std::vector<uint8_t> removed(holes.size(), 0);
    std::vector<uint64_t> overlap(holes.size(), 0);
    // The prop that took each hole, and the prop (an earlier one) each prop
    // goes into.
    std::vector<int64_t> takenBy(holes.size(), -1), into(props.size(), -1);
    for (uint64_t k = 0; k < props.size(); ++k)
    {
        TerrainProp& prop = props[k];
        std::vector<uint64_t> touched;
        std::unordered_map<uint64_t, uint64_t> inTaken;
        for (const GridCell& c : prop.footprint)
        {
            const auto found = holesOf.find(CellKey(c));
            if (found == holesOf.end())
                continue;
            for (uint64_t h : found->second)
                if (removed[h] == 0)
                {
                    // A hole is noted at its first shared cell, so that later only the counters
                    // actually used are set back to 0.
                    if (overlap[h]++ == 0)
                        touched.push_back(h);
                }
                else
                    ++inTaken[h];
        }
        // Ascending order together with the strict comparison below gives a tie to the lower hole
        // index.
        std::sort(touched.begin(), touched.end());
        uint64_t best = 0, bestCount = 0;
        for (uint64_t h : touched)
            if (overlap[h] > bestCount)
            {
                best = h;
                bestCount = overlap[h];
            }
        if (bestCount > 0)
        {
            // The hole's cells are the prop's region: the free points found
            // in them are its own.
            prop.regionCells.assign(holes[best]);
            prop.hasRegion = 1;
        }
        else if (!inTaken.empty())
        {
            // A prop standing only in a hole an earlier prop took is a piece
            // of the same thing (a box's faces seen one after another, made
            // props before the terrain closed round the box): it goes into
            // the prop holding the hole it shares most (the earlier hole on a
            // tie).
            uint64_t most = 0, shared = 0;
            // The map's iteration order is unspecified, so the tie on the hole index is needed to
            // make the result repeatable.
            for (const auto& [h, n] : inTaken)
                if (n > shared || (n == shared && h < most))
                {
                    most = h;
                    shared = n;
                }
            into[k] = takenBy[most];
        }
        // All the free holes the prop touches are taken, not just the best one, so none of them
        // can start a new prop later. This waits until the counting is done, otherwise the prop
        // would see its own holes as taken.
        for (uint64_t h : touched)
        {
            removed[h] = 1;
            overlap[h] = 0;
            takenBy[h] = static_cast<int64_t>(k);
        }
    }
    KitVector<CellList> left;
    for (uint64_t h = 0; h < holes.size(); ++h)
        if (removed[h] == 0)
            left.pushBack(holes[h]);
    // Hole indices gathered above no longer apply after this swap.
    holes.swap(left);

    // A taker never goes into another (it took a free hole), so each piece
    // goes straight into its taker, in prop order.
    bool any = false;
    for (uint64_t k = 0; k < props.size(); ++k)
        if (into[k] >= 0)
        {
            // Uses positions in props, so the absorbed pieces may be removed only once all of them
            // have been moved.
            absorbProp(props[static_cast<uint64_t>(into[k])], props[k], 0);
            any = true;
        }
    if (!any)
        return;
    KitVector<TerrainProp> kept;
    for (uint64_t k = 0; k < props.size(); ++k)
        if (into[k] < 0)
            kept.pushBack(props[k]);
    props.swap(kept);
}

// Replaces the copies of points held by props with this update's versions and returns the
// candidate indices that no prop holds. A held point whose id appears in neither list keeps its
// old copy and stays in the prop.
KitVector<uint64_t> PropStageContext::refreshPropPoints()
{
    struct Holder
    {
        uint64_t prop;
        uint64_t point;
    };
    // By kind (0 map points, 1 map lines): each id to the last prop holding
    // it and the first of its points with the id there.
    std::unordered_map<int32_t, Holder> index[2];
    for (uint64_t k = 0; k < props.size(); ++k)
        for (uint64_t j = 0; j < props[k].points.size(); ++j)
        {
            const PlanePoint& p = props[k].points[j];
            auto& entry = index[p.fromMapLine != 0 ? 1 : 0];
            const auto found = entry.find(p.id);
            // A later prop overrides an earlier one for the same id, while within one prop the
            // first point stays.
            if (found == entry.end() || found->second.prop != k)
                entry[p.id] = Holder{k, j};
        }
    auto refresh = [&](const PlanePoint& fresh) {
        const int kind = fresh.fromMapLine != 0 ? 1 : 0;
        const auto found = index[kind].find(fresh.id);
        if (found == index[kind].end())
            return false;
        PlanePoint& held = props[found->second.prop].points[found->second.point];
        // Strikes add up over several updates, so they must survive the exchange of the copy.
        const uint64_t strikes = held.strikes;
        held = fresh;
        held.fromMapLine = static_cast<uint8_t>(kind);
        held.strikes = strikes;
        return true;
    };
    KitVector<uint64_t> free;
    for (uint64_t k = 0; k < candidates.size(); ++k)
        if (!refresh(candidates[k]))
            free.pushBack(k);
    // The result is ignored: a refused point that no prop holds is not free, it is simply unused.
    for (const PlanePoint& p : rest)
        refresh(p);
    // Dropping points shifts their positions and makes the index stale, so this must follow both
    // refresh rounds.
    for (TerrainProp& prop : props)
    {
        dropRejectedPoints(prop);
        updateFootprint(prop);
    }
    return free;
}

void PropStageContext::splitProps(KitVector<uint64_t>& free, uint64_t strikeLimit, float radius)
{
    std::unordered_map<int32_t, uint64_t> firstCandidate;
    // Running backwards lets the lowest index overwrite the others, so each id ends with its first
    // candidate.
    for (uint64_t k = candidates.size(); k-- > 0;)
        firstCandidate[candidates[k].id] = k;
    for (TerrainProp& prop : props)
    {
        KitVector<PlanePoint> work;
        for (const PlanePoint& p : prop.points)
            if (p.valid != 0 && p.candidate != 0)
                work.pushBack(p);
        KitVector<PointCluster> groups;
        clusterPoints(work, groups, radius);
        // A prop still in one piece, or with no usable points, is left as it is.
        if (groups.size() < 2)
            continue;
        KitVector<PlanePoint> kept;
        // clusterPoints sorts by size, so group 0 is the main body and the other groups are the
        // parts that have come loose.
        for (uint64_t g = 0; g < groups.size(); ++g)
            for (uint64_t member : groups[g])
            {
                PlanePoint p = work[member];
                if (g == 0)
                    p.strikes = 0;
                else if (++p.strikes >= strikeLimit)
                {
                    const auto found = firstCandidate.find(p.id);
                    if (found != firstCandidate.end())
                        free.pushBack(found->second);
                    continue;
                }
                kept.pushBack(p);
            }
        prop.points.swap(kept);
        updateFootprint(prop);
    }
}

void PropStageContext::attachFreePoints(KitVector<uint64_t>& free, float radius)
{
    if (props.empty())
        return;
    // Region cells: each to the first prop (with a region) holding it.
    std::unordered_map<uint64_t, uint64_t> regionOf;
    for (uint64_t k = 0; k < props.size(); ++k)
        if (props[k].hasRegion != 0)
            for (const GridCell& c : props[k].regionCells)
                regionOf.emplace(CellKey(c), k);
    // Settled points (candidate, no strike) by cells of the radius, with
    // their (prop, point) place: the nearest is the first in that order on
    // equal distances. Attached points settle too.
    CellHash settled(radius);
    std::vector<std::pair<uint64_t, uint64_t>> places;
    auto settle = [&](uint64_t k, uint64_t j) {
        const PlanePoint& p = props[k].points[j];
        // Points with strikes do not attract others, so a part coming loose cannot grow.
        if (p.candidate == 0 || p.strikes != 0 || !settled.usable())
            return;
        const float flat[3] = {p.position[0], p.position[1], 0.0f};
        // The item number is the place's index, so this has to run before places grows.
        settled.add(flat, places.size(), true);
        places.emplace_back(k, j);
    };
    for (uint64_t k = 0; k < props.size(); ++k)
        for (uint64_t j = 0; j < props[k].points.size(); ++j)
            settle(k, j);
    const float r2 = radius * radius;
    KitVector<uint64_t> stillFree;
    for (uint64_t index : free)
    {
        const PlanePoint& p = candidates[index];
        const GridCell c = cellOf(p.position);
        const auto region = regionOf.find(CellKey(c));
        if (region != regionOf.end())
        {
            // The cell belongs to the prop's region and so is already in its footprint; nothing
            // needs adding there.
            TerrainProp& prop = props[region->second];
            prop.points.pushBack(p);
            settle(region->second, prop.points.size() - 1);
            continue;
        }
        const float flat[3] = {p.position[0], p.position[1], 0.0f};
        bool found = false;
        float bestDistance = 0.0f;
        std::pair<uint64_t, uint64_t> best{0, 0};
        settled.around(flat, true, [&](uint64_t item) {
            const auto [k, j] = places[item];
            const PlanePoint& q = props[k].points[j];
            const float dx = q.position[0] - p.position[0], dy = q.position[1] - p.position[1];
            const float d = dx * dx + dy * dy;
            // Strictly within the radius. The pair comparison makes the choice independent of the
            // order in which the cells are visited.
            if (d < r2 && (!found || d < bestDistance || (d == bestDistance && places[item] < best)))
            {
                found = true;
                bestDistance = d;
                best = places[item];
            }
            // Goes on to the end, because the nearest point is wanted and not just the first one
            // in reach.
            return true;
        });
        if (!found)
        {
            stillFree.pushBack(index);
            continue;
        }
        TerrainProp& prop = props[best.first];
        prop.points.pushBack(p);
        bool held = false;
        for (const GridCell& f : prop.footprint)
            if (f == c)
            {
                held = true;
                break;
            }
        if (!held)
            prop.footprint.pushBack(c);
        settle(best.first, prop.points.size() - 1);
    }
    free.swap(stillFree);
}

// Makes a prop of each cluster that has enough points, enough of them high up, and a box with
// volume. The prop is built in full before the tests because they read its region and box.
void PropStageContext::createProps(const KitVector<PlanePoint>& points, const KitVector<PointCluster>& clusters,
                                   const KitVector<ClusterRegion>& regions, uint32_t m, uint64_t minimumRegion,
                                   float h)
{
    std::vector<int64_t> holeOf(clusters.size(), -1);
    for (const ClusterRegion& r : regions)
        if (r.cluster < clusters.size() && r.hole < holes.size() && holeOf[r.cluster] < 0)
            holeOf[r.cluster] = static_cast<int64_t>(r.hole);
    for (uint64_t i = 0; i < clusters.size(); ++i)
    {
        TerrainProp prop;
        if (holeOf[i] >= 0)
        {
            prop.regionCells.assign(holes[static_cast<uint64_t>(holeOf[i])]);
            prop.hasRegion = 1;
        }
        for (uint64_t member : clusters[i])
            if (member < points.size())
                prop.points.pushBack(points[member]);
        updateFootprint(prop);
        prop.box = fitPropBox(prop);
        prop.outline = BoxOutline(prop.box, 0.0f);
        prop.age = 0;
        const uint64_t n = prop.points.size();
        // A region lowers the number of points needed: with m = 10 and a region of at least
        // minimumRegion cells, 10 / 3 = 3 points are enough, while a cluster without a region
        // needs all 10.
        const bool sized = prop.hasRegion != 0 ? n >= m / 3 && prop.regionCells.size() >= minimumRegion : n >= m;
        if (!sized)
            continue;
        uint64_t high = 0;
        for (const PlanePoint& p : prop.points)
            if (p.position[2] > h)
                ++high;
        // Either m high points or half of all the points, rounded down: of 5 points, 2 are enough.
        if (!(high >= m || high >= n / 2))
            continue;
        if (!(prop.box.halfExtents[0] > 0 && prop.box.halfExtents[1] > 0 && prop.box.halfExtents[2] > 0))
            continue;
        // The id is handed out only after all the tests, so refused clusters use up none. The
        // counter stops at INT32_MAX instead of overflowing.
        prop.id = nextPropId;
        if (nextPropId < INT32_MAX)
            ++nextPropId;
        props.pushBack(prop);
    }
}

void PropStageContext::mergeProps(int32_t minimumId)
{
    std::vector<uint8_t> merged(props.size(), 0);
    bool any = false;
    for (uint64_t i = 0; i < props.size(); ++i)
    {
        TerrainProp& from = props[i];
        // Ids below the minimum are never merged away here, but such props can still receive
        // others. A prop without an outline takes no part on either side.
        if (merged[i] != 0 || from.id < minimumId || from.outline.points.size() < 3)
            continue;
        const float area = PolygonArea(from.outline.points);
        int64_t target = -1;
        float bestOverlap = 0.0f;
        for (uint64_t l = 0; l < props.size(); ++l)
        {
            if (l == i || merged[l] != 0 || props[l].outline.points.size() < 3)
                continue;
            const float overlap = ConvexPolygonOverlapArea(from.outline, props[l].outline);
            if (overlap > bestOverlap)
            {
                bestOverlap = overlap;
                target = static_cast<int64_t>(l);
            }
        }
        // Measured against the area of the prop being given up, not the target's: with an area of
        // 2 the overlap must exceed 0.1.
        if (target < 0 || !(bestOverlap > 0.05f * area))
            continue;
        merged[i] = 1;
        any = true;
        // The target's outline grows at once, so later props are compared with the joined shape.
        // Removal waits until after the loop to keep the indices valid.
        absorbProp(props[static_cast<uint64_t>(target)], from, minimumId);
    }
    if (!any)
        return;
    KitVector<TerrainProp> kept;
    for (uint64_t i = 0; i < props.size(); ++i)
        if (merged[i] == 0)
            kept.pushBack(props[i]);
    props.swap(kept);
}

// Runs one tracking update and returns the context's own list, which the next call overwrites.
KitVector<TerrainProp>& PropStageContext::trackProps(const KitVector<TerrainProp>& previous, uint32_t minPropPoints,
                                                     float clusterRadius, float propHeight)
{
    props.assign(previous);
    KitVector<PlanePoint> freePoints;
    if (!previous.empty())
    {
        // The order matters: matching sets the regions, refreshing rebuilds the footprints from
        // them, and splitting comes before attaching so that points which came loose can join
        // another prop in the same update.
        matchPropsToRegions();
        KitVector<uint64_t> free = refreshPropPoints();
        splitProps(free, 3, clusterRadius);
        attachFreePoints(free, clusterRadius);
        for (uint64_t k : free)
            freePoints.pushBack(candidates[k]);
        // Points may have changed in any of the steps above, so each box is fitted again, and
        // before new props are merged by outline.
        for (TerrainProp& prop : props)
        {
            ++prop.age;
            prop.box = fitPropBox(prop);
            prop.outline = BoxOutline(prop.box, 0.0f);
        }
    }
    else
        freePoints.assign(candidates);
    KitVector<PointCluster> clusters;
    clusterPoints(freePoints, clusters, clusterRadius);
    // By now the holes contain only those no existing prop took, so a new prop cannot claim an old
    // one's region.
    const KitVector<ClusterRegion> regions = matchClustersToRegions(freePoints, clusters);
    createProps(freePoints, clusters, regions, minPropPoints, 4, propHeight);
    mergeProps(0);
    return props;
}

void PropStageContext::writePropMeshes(MeshBuffer& mesh, float s) const
{
    // Pieces are made before the lock, so the lock only covers the exchange.
    KitVector<MeshPiece> pieces;
    for (const TerrainProp& prop : props)
    {
        // Counts only as far as 3, the least number of candidate points for a prop to be shown.
        uint64_t kept = 0;
        for (const PlanePoint& p : prop.points)
            if (p.candidate != 0 && ++kept == 3)
                break;
        if (kept < 3)
            continue;
        MeshPiece piece;
        const float box[7] = {prop.box.centre[0],      prop.box.centre[1],      prop.box.centre[2],
                              prop.box.halfExtents[0], prop.box.halfExtents[1], prop.box.halfExtents[2],
                              prop.box.rotation};
        piece.setBox(box);
        piece.id = prop.id;
        for (float& v : piece.mainChannels->positions)
            v *= s;
        // The six lengths are scaled like the vertices; the seventh value, the rotation, is an
        // angle and stays.
        for (int i = 0; i < 6; ++i)
            piece.box[i] *= s;
        pieces.pushBack(piece);
    }
    mesh.lock();
    // The whole list is exchanged, so props no longer written disappear. The old pieces end up in
    // the local list and are released after the unlock.
    mesh.pieces().swap(pieces);
    mesh.advanceRevision();
    mesh.unlock();
}
}
