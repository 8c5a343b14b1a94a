/*
 * Brings a private copy of a SLAM map up to date with the live one, reusing records where the same
 * item still exists. Keyframes are synchronised first, since point and line sightings are then
 * linked to the snapshot's own keyframe copies, and points, lines and extra points follow. Copies
 * sit at the live items' slots, so a live handle finds its copy directly. Images, features and
 * some map-wide objects are shared by reference, while poses, positions and counts are copied by
 * value. Point and line copies also hold a reference to their live source.
 */
#include "Tracking/SLAMMap/MapSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Tracking/SLAMMap/MapTables.h"

namespace VRIX
{
namespace
{
// The reference leaves the field before it is let go, so that an owner the
// release deletes and that looks back at the record finds it empty.
template<class T>
void ReleaseTakenOut(SmartPtr<T>& field)
{
    SmartPtr<T> taken;
    taken.swap(field);
}

// A table of owned copies brought up to the live table: a copy whose handle
// the live table no longer holds (the same slot and id) is deleted, then each
// live item's copy is refreshed in place or made at the item's slot. Lookups
// by a handle whose slot is valid touch only that slot (the id index is not
// searched).
template<class Copy, class Half, class Live, class Holds, class Refresh>
void SyncOwnedCopies(SlotTable<Copy*, Half>& copies, Live& live, Holds holds, Refresh refresh)
{
    // Stale copies go first because their slots may be needed below. If slot 4 held id 7 and the
    // live table now has id 9 there, the old copy is deleted here and a new one made at slot 4 in
    // the second pass.
    for (uint64_t slot = 0; slot < copies.slotCount(); ++slot)
    {
        Copy* held = copies.at(slot);
        if (held == nullptr || holds(held->handle))
            continue;
        copies.remove(held->handle);
        delete held;
    }
    live.forEach([&](const auto& item) {
        if (Copy* held = copies.find(item->handle))
        {
            refresh(*held, *item);
            return;
        }
        auto* made = new Copy();
        // The refresh also copies the handle, which later lookups and the stale check rely on, so
        // it comes before the insertion. A refused copy is deleted, leaving that item without one
        // until a later sync.
        refresh(*made, *item);
        if (!copies.insert(made, item->handle.slot))
            delete made;
    });
}
}

SnapshotKeyframe::~SnapshotKeyframe()
{
    ReleaseTakenOut(pyramid);
    ReleaseTakenOut(depthImage);
    ReleaseTakenOut(features);
    ReleaseTakenOut(colourImage);
}

void SnapshotKeyframe::assign(const Keyframe* keyframe)
{
    // Null empties the record: the shared images are let go and the handle becomes invalid, while
    // the calibrations and timestamp keep their last values.
    if (keyframe == nullptr)
    {
        pyramid.reset();
        depthImage.reset();
        colourImage.reset();
        features.reset();
        pose = KeyframePose();
        handle = KeyframeHandle();
        flags = 0;
        activeObservations = 0;
        group = 0;
        return;
    }
    // SmartPtr's assignment retains the new reference first and does
    // nothing for the one already held.
    pyramid = keyframe->pyramid;
    depthImage = keyframe->depthImage;
    colourImage = keyframe->colourImage;
    features = keyframe->features;
    // From here on the fields are copied by value, so a later change to the live pose shows only
    // after the next sync.
    pose = keyframe->pose;
    baseCalibration = keyframe->baseCalibration;
    calibration = keyframe->calibration;
    handle = keyframe->handle;
    timestamp = keyframe->timestamp;
    flags = keyframe->flags;
    activeObservations = keyframe->activeObservations;
    group = keyframe->group;
}

MapLineSnapshot::~MapLineSnapshot()
{
    deleteObservations();
}

void MapLineSnapshot::deleteObservations()
{
    observations.forEach([](SnapshotLineObservation* observation) { delete observation; });
    observations.clear();
    segments.forEach([](SegmentCopy* copy) { delete copy; });
    segments.clear();
}

void MapLineSnapshot::copyFrom(MapLine& line, SnapshotKeyframeTable& keyframes)
{
    geometry = line.geometry;
    for (int i = 0; i < 3; ++i)
        viewOffset[i] = line.viewOffset[i];
    // Replaced only for a different line, so a refresh in place does not touch the reference
    // count.
    if (source.get() != &line)
        source = SmartPtr<MapLine>(&line);
    handle = line.handle;
    valid = line.valid;
    state = line.state;
    // Sightings and segments are rebuilt on each refresh, so pointers to them from before the call
    // no longer hold.
    deleteObservations();
    // In the line's slot order, each at its slot: the same handles.
    line.observations.forEach([&](MapLineObservation* theirs) {
        auto* ours = new SnapshotLineObservation();
        for (int i = 0; i < 4; ++i)
            ours->endpoints[i] = theirs->endpoints[i];
        ours->value = theirs->value;
        ours->error = theirs->error;
        ours->handle = theirs->handle;
        ours->active = theirs->active;
        // This finds the snapshot's copy, not the live keyframe, so the keyframe table must
        // already be synchronised.
        if (theirs->keyframe != nullptr)
            ours->keyframe = keyframes.find(theirs->keyframe->handle).get();
        if (!observations.insert(ours, theirs->handle.slot))
            delete ours;
    });
    // A line holds at most 2^16 - 1 sightings (its observation table's
    // slots), so its segments fit the copy table's slots.
    for (uint64_t i = 0; i < line.segments.size() && i < SegmentCopyHandle::kInvalid; ++i)
    {
        // The index serves as both id and slot, so a gap stays a gap: with entry 1 null, entries 0
        // and 2 are copied to slots 0 and 2.
        const LineSegment* segment = line.segments[i];
        if (segment == nullptr)
            continue;
        auto* copy = new SegmentCopy();
        copy->record = *segment;
        copy->handle.id = static_cast<uint16_t>(i);
        copy->keyframe = keyframes.find(segment->keyframe).get();
        if (!segments.insert(copy, static_cast<uint16_t>(i)))
            delete copy;
    }
    observationCount = line.observationCount;
}

SLAMMapSnapshot::SLAMMapSnapshot() : modificationTime(KitTimestamp::now()) {}

SLAMMapSnapshot::~SLAMMapSnapshot()
{
    clear();
}

void SLAMMapSnapshot::clear()
{
    // The line table holds bare pointers, so its records are deleted before it is emptied;
    // clearPointRecords does the same for points.
    lines.forEach([](MapLineSnapshot* line) { delete line; });
    lines.clearKeepingStorage();
    keyframes.clearKeepingStorage();
    points.truncate(0);
    clearPointRecords();
    relocalisationData.reset();
    auxiliaryObject.reset();
    voxelGrid.reset();
    projectedLines.reset();
    revision = 0;
    gbaRevision = 0;
    keyframeGroup = 0;
    mapId = 0;
    generation = 0;
    modificationTime = KitTimestamp::now();
    info = MapInfo();
}

void SLAMMapSnapshot::clearPointRecords()
{
    pointTable.forEach([](MapPointSnapshot* point) { delete point; });
    pointTable.clearKeepingStorage();
    for (MapPointSnapshot* point : extraPoints)
        delete point;
    extraPoints.truncate(0);
}

const SnapshotObservation* MapPointSnapshot::findObservation(KeyframeHandle keyframe) const
{
    // Only the first match is returned, and it may be a sighting that is inactive in the map; the
    // caller checks its valid flag.
    for (const SnapshotObservation& o : observations)
        if (o.present != 0 && o.keyframeHandle == keyframe)
            return &o;
    return nullptr;
}

void MapPointSnapshot::clear()
{
    observations.truncate(0);
    source.reset();
}

void MapPointSnapshot::addViewDirection(const float centre[3]) const
{
    if (!source)
        return;
    // Uses the copied position, not the live one. A point at (0, 0, 2) seen from the origin gives
    // (0, 0, -1). A zero, NaN or infinite length is dropped before it can reach the live bins.
    float d[3] = {centre[0] - position[0], centre[1] - position[1], centre[2] - position[2]};
    const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(n > 0.0f) || !std::isfinite(n))
        return;
    for (float& v : d)
        v /= n;
    source->addViewDirection(d);
}

bool MapPointSnapshot::assignFrom(MapPoint& point, SLAMMapSnapshot& snapshot)
{
    std::memcpy(position, point.position, sizeof(position));
    std::memcpy(geometry, point.geometry, sizeof(geometry));
    value = point.value;
    uncertaintyState = point.uncertaintyState;
    std::memcpy(positionCovariance, point.positionCovariance, sizeof(positionCovariance));
    secondFlag = point.secondFlag;
    handle = point.handle;
    firstFlag = point.firstFlag;
    valid = point.valid;
    if (source.get() != &point)
        source = SmartPtr<MapPoint>(&point);
    // Refreshed in place: the records keep their storage.
    observations.truncate(0);
    // A new round forgets the keyframes marked for the previous point, so duplicates are judged
    // within this point alone.
    snapshot.beginPointSightings();
    point.observations.forEach([&](const Observation* theirs) {
        SnapshotObservation ours;
        std::memcpy(ours.image, theirs->image, sizeof(ours.image));
        std::memcpy(ours.normalised, theirs->normalised, sizeof(ours.normalised));
        std::memcpy(ours.bearing, theirs->bearing, sizeof(ours.bearing));
        ours.value = theirs->value;
        ours.valid = theirs->active;
        // The default direction is (0, 0, 1), so it is zeroed for sightings whose keyframe has no
        // copy or whose centre lies at the point.
        for (float& d : ours.direction)
            d = 0.0f;
        if (const Keyframe* keyframe = theirs->keyframe.get())
        {
            ours.keyframeHandle = keyframe->handle;
            // One sighting per keyframe, as the map's own lookups find it.
            if (keyframe->handle.slotValid() && !snapshot.markSighting(keyframe->handle.slot))
                return;
            // A bare pointer into the snapshot's keyframe table. It holds only while that copy
            // stays there, which is why each sync writes it afresh.
            ours.keyframe = snapshot.keyframes.find(keyframe->handle).get();
            if (ours.keyframe != nullptr)
            {
                const float* c = ours.keyframe->pose.centre;
                // Runs from camera to point, the reverse of addViewDirection. A centre at the
                // origin and a point at (0, 3, 4) give (0, 0.6, 0.8).
                const float d[3] = {position[0] - c[0], position[1] - c[1], position[2] - c[2]};
                const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (n > 0.0f)
                    for (int i = 0; i < 3; ++i)
                        ours.direction[i] = d[i] / n;
            }
        }
        observations.pushBack(ours);
    });
    // Counts every live sighting, including second ones left out above, so it can exceed the size
    // of observations.
    observationCount = point.observations.liveCount();
    count = static_cast<int64_t>(std::min<uint64_t>(point.activeObservations, INT64_MAX));
    // One read of the estimate, under the point's lock: readers add view
    // directions to it from their own threads.
    point.binNormal(normalEstimate);
    // The status is read once, so that the normal chosen and the normalStatus stored agree even if
    // another thread raises it meanwhile. Statuses 3 and 4 get a zero normal.
    const int32_t status = point.status;
    if (status >= 5)
        std::memcpy(normal, point.normal, sizeof(normal));
    else if (status == 1 || status == 2)
        std::memcpy(normal, normalEstimate, sizeof(normal));
    else
        normal[0] = normal[1] = normal[2] = 0.0f;
    normalStatus = status;
    depthSampled = point.depthSampled;
    std::memcpy(depthPoint, point.depthPoint, sizeof(depthPoint));
    std::memcpy(depthNormal, point.depthNormal, sizeof(depthNormal));
    state = point.state;
    return true;
}

void SLAMMapSnapshot::beginPointSightings()
{
    // Raising the round outdates all marks without touching them. If slot 3 is marked in round 7,
    // a second sighting there is refused, but in round 8 the mark no longer matches. Zero is
    // skipped because it is what reset marks hold.
    if (++m_SightingRound == 0)
    {
        // The round wrapped: old marks must not match the new rounds.
        for (uint32_t& mark : m_SightingMarks)
            mark = 0;
        m_SightingRound = 1;
    }
}

bool SLAMMapSnapshot::markSighting(uint16_t keyframeSlot)
{
    if (keyframeSlot >= m_SightingMarks.size() && !m_SightingMarks.resize(uint64_t(keyframeSlot) + 1))
        return true;  // no room to remember it: the sighting is kept
    uint32_t& mark = m_SightingMarks[keyframeSlot];
    if (mark == m_SightingRound)
        return false;
    mark = m_SightingRound;
    return true;
}

bool SLAMMapSnapshot::syncFrom(SLAMMap& map)
{
    syncTables(map, map.points, map.lines);
    return true;
}

void SLAMMapSnapshot::copyFrom(SLAMMap& map, MapPointTable& points_, MapLineTable& lines_)
{
    // Unlike syncFrom, this starts from empty, so no earlier copy is reused for the tables passed
    // in. Keyframes and extra points still come from the map.
    clear();
    syncTables(map, points_, lines_);
}

void SLAMMapSnapshot::syncTables(SLAMMap& map, MapPointTable& points_, MapLineTable& lines_)
{
    // The order matters: assignFrom and the lines' copyFrom look up keyframe copies and assignFrom
    // reads their poses. Removing a keyframe copy here also leaves old sightings pointing at it
    // until the steps below rewrite them.
    syncKeyframes(map);
    syncPoints(points_);
    syncLines(lines_);
    syncExtraPoints(map);
    // SmartPtr's assignment does nothing for the object already held.
    relocalisationData = map.relocalisationData;
    auxiliaryObject = map.auxiliaryObject;
    voxelGrid = map.voxelGrid;
    projectedLines = map.projectedLines;
    calibration.assign(map.calibration);
    removedCameraPoses.assign(map.keyframes.removedCameraPoses);
    revision = map.revision();
    gbaRevision = map.gbaRevision();
    keyframeGroup = map.keyframes.groupNumber;
    mapId = map.id();
    generation = map.generation();
    modificationTime = map.modificationTime();
    info = map.info();
}

void SLAMMapSnapshot::syncKeyframes(SLAMMap& map)
{
    // A copy whose slot the map no longer fills with its id goes (a
    // keyframe removed, or its slot refilled by another).
    for (uint64_t slot = 0; slot < keyframes.slotCount(); ++slot)
    {
        const SnapshotKeyframe* held = keyframes.at(slot).get();
        if (held != nullptr && map.keyframes.find(held->handle).get() == nullptr)
            keyframes.remove(held->handle);
    }
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& live) {
        if (SnapshotKeyframe* held = keyframes.findItem(live->handle))
        {
            held->assign(live.get());
            return;
        }
        SmartPtr<SnapshotKeyframe> copy(new SnapshotKeyframe());
        // Filled before insertion so that the copy carries the live handle, and inserted at the
        // live slot so that handle finds it.
        copy->assign(live.get());
        keyframes.insert(copy, live->handle.slot);
    });
}

void SLAMMapSnapshot::syncPoints(MapPointTable& points_)
{
    // The summary records, rebuilt in their storage.
    points.truncate(0);
    // The slot count is an upper bound on the live points, so the list need not grow while it is
    // filled.
    points.reserve(points_.slotCount());
    points_.forEach([&](const SmartPtr<MapPoint>& point) {
        SnapshotPoint copy;
        copy.handle = point->handle;
        for (int i = 0; i < 3; ++i)
            copy.position[i] = point->position[i];
        copy.valid = point->valid;
        copy.activeObservations = point->activeObservations;
        points.pushBack(copy);
    });
    // Room for each keyframe slot is made once here, rather than piecemeal in markSighting. The
    // marks are not shrunk.
    if (m_SightingMarks.size() < keyframes.slotCount())
        m_SightingMarks.resize(keyframes.slotCount());
    SyncOwnedCopies(
        pointTable, points_, [&](MapPointHandle handle) { return points_.findMapPoint(handle).get() != nullptr; },
        [&](MapPointSnapshot& copy, MapPoint& point) { copy.assignFrom(point, *this); });
}

void SLAMMapSnapshot::syncLines(MapLineTable& lines_)
{
    SyncOwnedCopies(
        lines, lines_, [&](MapLineHandle handle) { return lines_.findLine(handle).get() != nullptr; },
        [&](MapLineSnapshot& copy, MapLine& line) { copy.copyFrom(line, keyframes); });
}

void SLAMMapSnapshot::syncExtraPoints(SLAMMap& map)
{
    // Extra points are paired by index, not by handle. With five copies and three wanted, copies 3
    // and 4 are deleted before truncate drops their pointers.
    const uint64_t wanted = map.extraPoints.size();
    for (uint64_t i = wanted; i < extraPoints.size(); ++i)
        delete extraPoints[i];
    extraPoints.truncate(wanted);
    while (extraPoints.size() < wanted)
    {
        auto* copy = new MapPointSnapshot();
        if (!extraPoints.pushBack(copy))
        {
            delete copy;
            // If the list cannot grow, the copies made so far are kept, and the loop below runs
            // only over those.
            break;
        }
    }
    // A null entry in the map keeps its record, emptied of sightings and source, so that later
    // indices still line up.
    for (uint64_t i = 0; i < extraPoints.size(); ++i)
        if (MapPoint* point = map.extraPoints[i].get())
            extraPoints[i]->assignFrom(*point, *this);
        else
            extraPoints[i]->clear();
}
}
