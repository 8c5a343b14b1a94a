/*
 * Builds a line's sighting records and manages their lifetime. create runs make on a fresh heap
 * record, the line's table owns it, and either the destructor or detachObservations deletes it.
 * Segments are borrowed pointers: their status is written here, but they are not deleted.
 */
#include "Tracking/SLAMMap/MapLine.h"

namespace VRIX
{
void MapLineObservation::make(MapLineObservation& record, uint16_t id, Keyframe* keyframe, LineSegment* segment,
                              double value)
{
    record = MapLineObservation();
    record.handle.id = id;
    record.value = value;
    record.keyframe = keyframe;
    record.segment = segment;
    if (segment == nullptr)
        return;
    // Copied before the feature test, so a record whose segment has no feature still carries its
    // normalised endpoints.
    record.endpoints[0] = segment->x0;
    record.endpoints[1] = segment->y0;
    record.endpoints[2] = segment->x1;
    record.endpoints[3] = segment->y1;
    // The record's reference keeps the segment object alive while it is read.
    const SmartPtr<LineSegmentFeature> feature = segment->feature;
    if (!feature)
        return;
    for (int i = 0; i < 2; ++i)
    {
        record.start[i] = feature->start[i];
        record.end[i] = feature->end[i];
        record.third[i] = feature->third[i];
        record.direction[i] = feature->direction[i];
    }
}

MapLineObservation* MapLineObservation::create(uint16_t id, Keyframe* keyframe, LineSegment* segment, double value)
{
    auto* record = new MapLineObservation();
    make(*record, id, keyframe, segment, value);
    return record;
}

MapLine::~MapLine()
{
    observations.forEach([](MapLineObservation* observation) { delete observation; });
    observations.clear();
}

void MapLine::detachObservations()
{
    observations.forEach([](MapLineObservation* observation) {
        // The status is written first because the segment is reached through the observation,
        // which is deleted next. The destructor deletes observations without touching any status.
        if (observation->segment != nullptr)
            observation->segment->status = LineSegment::kStatusReleased;
        delete observation;
    });
    observations.clear();
    keyframes.clear();
    segments.clear();
    planes.clear();
}

void MapLine::markSegmentsUsed()
{
    for (LineSegment* segment : segments)
        if (segment != nullptr)
            segment->status = LineSegment::kStatusInUse;
}

void MapLine::midpoint(double out[3]) const
{
    for (int i = 0; i < 3; ++i)
        out[i] = (static_cast<double>(geometry.start[i]) + geometry.end[i]) / 2;
}
}
