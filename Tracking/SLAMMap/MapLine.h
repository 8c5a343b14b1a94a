#pragma once
// A straight 3D edge of a SLAM map beside its points: one observation per
// keyframe segment that sighted it, the observing keyframes, their segments
// and planes (what the fit works on), the fitted geometry and a state (0
// built, 1 initialised from two views, 2 grown, 3 confirmed, -1 merged into
// another line).
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/Keyframe.h"
#include "Tracking/SLAMMap/LineSegment.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/SummedPosition.h"
#include "Tracking/SmartTerrain/Hooks/Line3D.h"

namespace VRIX
{
// One sighting of a line, owned by the line (not reference counted).
struct MapLineObservation
{
    // Fills the record from the keyframe's segment record (its first four
    // values) and the detector's segment it refers to (pixels, direction,
    // third point): handle (invalid, id), active, uses 0, the value as
    // given. A record without a segment object keeps its pixel fields 0.
    static void make(MapLineObservation& record, uint16_t id, Keyframe* keyframe, LineSegment* segment,
                     double value);
    // A new record made so (the line's observation table owns it).
    static MapLineObservation* create(uint16_t id, Keyframe* keyframe, LineSegment* segment, double value);

    float start[2] = {0, 0};     // the segment's, in pixels
    float end[2] = {0, 0};
    float endpoints[4] = {0, 0, 0, 0};  // the record's first four values
    float error = 0;             // against the line, set by each fit
    float direction[2] = {0, 0};
    float third[2] = {0, 0};
    LineObservationHandle handle;
    uint8_t active = 1;
    uint64_t uses = 0;
    double value = 1.0;
    Keyframe* keyframe = nullptr;  // kept alive by the line's keyframe list
    LineSegment* segment = nullptr;
};

using LineObservationTable = SlotTable<MapLineObservation*, uint16_t>;

class MapLine : public KitRefCounted
{
public:
    static constexpr uint32_t kNoSourceNumber = 0xFFFFFFFFu;
    static constexpr int32_t kStateBuilt = 0;
    static constexpr int32_t kStateInitialised = 1;
    static constexpr int32_t kStateGrown = 2;
    static constexpr int32_t kStateConfirmed = 3;
    static constexpr int32_t kStateMerged = -1;

    MapLine(uint8_t secondFlag, uint8_t valid) : MapLine(kNoSourceNumber, secondFlag, valid) {}
    MapLine(uint32_t sourceNumber, uint8_t secondFlag, uint8_t valid)
        : sourceNumber(sourceNumber), valid(valid), secondFlag(secondFlag)
    {
    }
    // Deletes the observations; the keyframe references go with the arrays.
    ~MapLine() override;
    MapLine(const MapLine&) = delete;
    MapLine& operator=(const MapLine&) = delete;

    // A sighting of the line (its segment in that keyframe): with geometry
    // (state above 0) the line is refitted and, unless it has fewer than
    // three sightings, keeps it (segment in use, state at least 2); in state
    // 0 it is only gathered. The observation count.
    uint64_t addObservation(Keyframe* keyframe, LineSegment* segment, float errorLimit);
    // Takes over the other line's sightings that its refit keeps; true when
    // any was taken (the other line is then merged, state -1).
    bool absorbObservations(MapLine& other, float errorLimit);
    // The fit of the sightings' planes (MapLineFitting.h's codes).
    int32_t refit(float errorLimit);
    // The first geometry from the first two sightings.
    bool initialiseFromTwoViews(float cosineLimit);
    // The sum of the sightings' errors against a candidate (each stored in
    // its sighting).
    float reprojectionError(const Line3D& candidate);

    // Every observed segment released (status 10), every observation
    // deleted, the table and the arrays emptied; geometry, state and
    // counters stay.
    void detachObservations();
    // Every segment of the fitting arrays marked in use (status 12).
    void markSegmentsUsed();
    // The midpoint of the start and end points.
    void midpoint(double out[3]) const;

    uint32_t sourceNumber;
    MapLineHandle handle;
    float meanError = 1.0e9f;
    uint8_t valid;
    uint8_t secondFlag;
    uint64_t observationCount = 0;
    uint64_t spare = 0;
    uint64_t nextObservationId = 0;
    Line3D geometry;
    LineObservationTable observations;
    int32_t state = kStateBuilt;
    KitVector<SmartPtr<Keyframe>> keyframes;
    KitVector<LineSegment*> segments;
    KitVector<const LinePlane*> planes;
    float viewOffset[3] = {0, 0, 0};
    uint64_t counters[3] = {0, 0, 0};
    // The keyframes whose view volume held part of it (the line mapper's
    // count).
    uint64_t visibleCount = 0;
    // The map's table's: what its sums hold of the line (its midpoint).
    SummedPosition summed;
};
}
