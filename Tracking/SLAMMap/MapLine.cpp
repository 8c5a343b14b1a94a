#include "Tracking/SLAMMap/MapLine.h"

namespace VRIX
{
MapLineObservation::MapLineObservation(uint16_t id, Keyframe* keyframe, LineSegment* segment, float weight)
    : weight(weight), keyframe(keyframe), segment(segment)
{
    handle.id = id;
    if (segment != nullptr)
    {
        endpoints[0] = segment->x0;
        endpoints[1] = segment->y0;
        endpoints[2] = segment->x1;
        endpoints[3] = segment->y1;
    }
}

MapLine::~MapLine()
{
    observations.forEach([](MapLineObservation* observation) { delete observation; });
    observations.clear();
}

void MapLine::detachObservations()
{
    observations.forEach([](MapLineObservation* observation) {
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
