#include "Tracking/SLAMMap/MapSnapshot.h"

#include <algorithm>
#include <cmath>

#include "Tracking/SLAMMap/MapTables.h"

namespace VRIX
{
void SnapshotKeyframe::assign(const Keyframe* keyframe)
{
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
    if (source.get() != &line)
        source = SmartPtr<MapLine>(&line);
    handle = line.handle;
    valid = line.valid;
    state = line.state;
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
        if (theirs->keyframe != nullptr)
            ours->keyframe = keyframes.find(theirs->keyframe->handle).get();
        if (!observations.insert(ours, theirs->handle.slot))
            delete ours;
    });
    // A line holds at most 2^16 - 1 sightings (its observation table's
    // slots), so its segments fit the copy table's slots.
    for (uint64_t i = 0; i < line.segments.size() && i < SegmentCopyHandle::kInvalid; ++i)
    {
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

SLAMMapSnapshot::~SLAMMapSnapshot()
{
    clear();
}

void SLAMMapSnapshot::clear()
{
    lines.forEach([](MapLineSnapshot* line) { delete line; });
    lines.clear();
    keyframes.clear();
    removedCameraPoses.clear();
    points.clear();
    clearPointRecords();
    revision = -1;
    gbaRevision = 0;
    mapId = 0;
    generation = 0;
    modificationTime = KitTimestamp();
    info = MapInfo();
}

void SLAMMapSnapshot::clearPointRecords()
{
    pointTable.forEach([](MapPointSnapshot* point) { delete point; });
    pointTable.clear();
    for (MapPointSnapshot* point : extraPoints)
        delete point;
    extraPoints.clear();
}

const SnapshotObservation* MapPointSnapshot::findObservation(KeyframeHandle keyframe) const
{
    for (const SnapshotObservation& o : observations)
        if (o.present != 0 && o.keyframeHandle == keyframe)
            return &o;
    return nullptr;
}

void SLAMMapSnapshot::copyFrom(SLAMMap& map, const MapPointTable& points_, MapLineTable& lines_)
{
    revision = map.revision();
    gbaRevision = map.gbaRevision();
    mapId = map.id();
    generation = map.generation();
    modificationTime = map.modificationTime();
    info = map.info();
    removedCameraPoses.assign(map.keyframes.removedCameraPoses);
    keyframes.clear();
    map.keyframes.forEach([&](const SmartPtr<Keyframe>& live) {
        SmartPtr<SnapshotKeyframe> copy(new SnapshotKeyframe());
        copy->assign(live.get());
        keyframes.insert(copy, live->handle.slot);
    });
    // Lines the map no longer holds go; the others are refreshed or made.
    KitVector<MapLineHandle> gone;
    lines.forEach([&](MapLineSnapshot* held) {
        if (!lines_.findLine(held->handle))
            gone.pushBack(held->handle);
    });
    for (const MapLineHandle& handle : gone)
    {
        MapLineSnapshot* held = nullptr;
        if (lines.remove(handle, &held))
            delete held;
    }
    lines_.forEach([&](const SmartPtr<MapLine>& line) {
        MapLineSnapshot* held = lines.find(line->handle);
        if (held != nullptr)
        {
            held->copyFrom(*line, keyframes);
            return;
        }
        held = new MapLineSnapshot();
        held->copyFrom(*line, keyframes);
        // Its handle was copied with the slot: a fresh record must come in
        // without one.
        const MapLineHandle wanted = held->handle;
        held->handle.slot = MapLineHandle::kInvalid;
        if (!lines.insert(held, wanted.slot))
            delete held;
    });
    points.clear();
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
    clearPointRecords();
    points_.forEach([&](const SmartPtr<MapPoint>& point) {
        auto* copy = new MapPointSnapshot();
        copy->source = point;
        for (int i = 0; i < 3; ++i)
        {
            copy->position[i] = point->position[i];
            copy->normal[i] = point->normal[i];
        }
        // The normal the status names: at 1 and 2 the point has only the
        // estimate of its view directions (read under its lock), whatever
        // it stores; from 5 on its own.
        if (point->status == 1 || point->status == 2)
            point->binNormal(copy->normal);
        copy->normalStatus = point->status;
        copy->valid = point->valid;
        copy->state = point->state;
        copy->handle = point->handle;
        copy->handle.slot = MapPointHandle::kInvalid;
        copy->count = static_cast<int32_t>(std::min<uint64_t>(point->activeObservations, 0x7FFFFFFF));
        point->observations.forEach([&](Observation* theirs) {
            SnapshotObservation ours;
            ours.valid = theirs->active;
            ours.image[0] = theirs->image[0];
            ours.image[1] = theirs->image[1];
            if (theirs->keyframe)
            {
                ours.keyframeHandle = theirs->keyframe->handle;
                ours.keyframe = keyframes.find(theirs->keyframe->handle).get();
                const float* c = theirs->keyframe->pose.centre;
                const float d[3] = {point->position[0] - c[0], point->position[1] - c[1], point->position[2] - c[2]};
                const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (n > 0.0f)
                    for (int i = 0; i < 3; ++i)
                        ours.direction[i] = d[i] / n;
            }
            copy->observations.pushBack(ours);
        });
        if (!pointTable.insert(copy, point->handle.slot))
            delete copy;
    });
}
}
