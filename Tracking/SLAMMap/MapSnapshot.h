#pragma once
// What readers of a SLAM map work on instead of the live map, which the
// mapper's back end changes on its own thread: copies of its keyframes, of
// its points and of its lines, each at its map slot under its map handle
// (so a handle taken from one snapshot finds the item in a later one), the
// sightings pointing at the snapshot's own keyframe copies. Filled on the
// thread that owns the map while it holds still and no reader holds the
// snapshot; read-only while readers hold it.
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Hooks/SlotTable.h"
#include "Tracking/SLAMMap/MapLine.h"
#include "Tracking/SLAMMap/MapPointSnapshot.h"
#include "Tracking/SLAMTracking/MapTracking/ProjectedLineSet.h"
#include "Tracking/SmartTerrain/Hooks/Line3D.h"

namespace VRIX
{
class MapLineTable;
class MapPointTable;

// The read-only copy of a keyframe that readers hold: its images and
// features shared, its poses, calibrations and bookkeeping copied.
class SnapshotKeyframe : public KitRefCounted
{
public:
    SnapshotKeyframe() = default;
    // The images first, then the features, then the colour image; each
    // leaves the record before it is let go.
    ~SnapshotKeyframe() override;

    // Mirrors the keyframe; null drops the references and resets the poses,
    // handle and counts (the calibrations and time stay).
    void assign(const Keyframe* keyframe);

    SmartPtr<KeyframePyramid> pyramid;
    SmartPtr<SharedImage> depthImage;
    SmartPtr<SharedImage> colourImage;
    KeyframePose pose;  // world to camera, with its inverse
    CameraCalibration baseCalibration;
    CameraCalibration calibration;
    KeyframeHandle handle;
    KitTimestamp timestamp;
    uint32_t flags = 0;
    SmartPtr<KitRefCounted> features;
    uint64_t activeObservations = 0;
    int32_t group = 0;
};

using SnapshotKeyframeTable = SlotTable<SmartPtr<SnapshotKeyframe>, uint16_t>;

// A copy of a segment record a line fits to, linked to the snapshot's copy
// of its keyframe (or null).
struct SegmentCopy
{
    SegmentCopyHandle handle;
    LineSegment record;
    SnapshotKeyframe* keyframe = nullptr;
};

using SegmentCopyTable = SlotTable<SegmentCopy*, uint16_t>;

// A line's sighting as a snapshot holds it.
struct SnapshotLineObservation
{
    float endpoints[4] = {0, 0, 0, 0};
    double value = 1.0;
    float error = 0;
    LineObservationHandle handle;
    SnapshotKeyframe* keyframe = nullptr;  // the snapshot's copy, or null
    uint8_t active = 1;
};

class MapLineSnapshot
{
public:
    MapLineSnapshot() = default;
    ~MapLineSnapshot();
    MapLineSnapshot(const MapLineSnapshot&) = delete;
    MapLineSnapshot& operator=(const MapLineSnapshot&) = delete;

    // Mirrors the line (keeping it alive); its sightings' keyframes are
    // looked up among the snapshot's copies.
    void copyFrom(MapLine& line, SnapshotKeyframeTable& keyframes);

    SmartPtr<MapLine> source;
    uint8_t valid = 1;
    MapLineHandle handle;
    SlotTable<SnapshotLineObservation*, uint16_t> observations;
    // The line's fitting segments in order, copy i at slot i.
    SegmentCopyTable segments;
    uint64_t observationCount = 0;
    Line3D geometry;
    float viewOffset[3] = {0, 0, 0};
    int32_t state = 0;

private:
    void deleteObservations();
};

// A map point as a snapshot holds it.
struct SnapshotPoint
{
    MapPointHandle handle;
    float position[3] = {0, 0, 0};
    uint8_t valid = 0;
    uint64_t activeObservations = 0;
};

class SLAMMapSnapshot : public KitRefCounted
{
public:
    // Empty, modified now, revision 0 (unpublished: map id and generation 0).
    SLAMMapSnapshot();
    ~SLAMMapSnapshot() override;
    SLAMMapSnapshot(const SLAMMapSnapshot&) = delete;
    SLAMMapSnapshot& operator=(const SLAMMapSnapshot&) = delete;

    // Makes the snapshot equal to the map, in place: every keyframe, point
    // and line copy whose item the map still holds (same slot, same id) is
    // refreshed, those of items gone are deleted, new ones are made at their
    // map slots; extra points, calibration, shared objects, removed poses,
    // revisions and the map's record follow. Keyframes come first (the
    // points' and lines' sightings link to their copies). Always true.
    bool syncFrom(SLAMMap& map);
    // A whole copy from the map's record with these tables (the map's own
    // for a published copy): every copy made anew.
    void copyFrom(SLAMMap& map, MapPointTable& points, MapLineTable& lines);
    // Empty again (the tables keep their storage): no keyframes, points,
    // lines or extra points, no shared objects, id, generation and
    // revisions 0, modified now. The calibration and removed poses stay.
    void clear();
    // Deletes the tracker's point records (table and extra list).
    void clearPointRecords();

    SnapshotKeyframeTable keyframes;
    KitVector<RemovedCameraPose> removedCameraPoses;
    SlotTable<MapLineSnapshot*, uint32_t> lines;
    KitVector<SnapshotPoint> points;
    // The points as the map tracker reads them, at their map slots (owned),
    // and the points the map keeps outside its table (owned).
    MapPointSnapshotTable pointTable;
    KitVector<MapPointSnapshot*> extraPoints;
    // The map's shared per-map objects, as last synchronised.
    SmartPtr<KitRefCounted> relocalisationData;
    SmartPtr<KitRefCounted> auxiliaryObject;
    SmartPtr<KitRefCounted> voxelGrid;
    SmartPtr<ProjectedLineSet> projectedLines;
    CameraCalibration calibration;
    int32_t revision = 0;
    int32_t gbaRevision = 0;
    // The map's current keyframe group (new keyframes join it).
    int32_t keyframeGroup = 0;
    uint16_t mapId = 0;
    uint16_t generation = 0;
    KitTimestamp modificationTime;
    // The map's whole record as copied (its counts refreshed by the store).
    MapInfo info;

private:
    friend struct MapPointSnapshot;

    void syncTables(SLAMMap& map, MapPointTable& points, MapLineTable& lines);
    void syncKeyframes(SLAMMap& map);
    void syncPoints(MapPointTable& points);
    void syncLines(MapLineTable& lines);
    void syncExtraPoints(SLAMMap& map);
    // Marks the keyframe slot as sighted by the point being filled: false
    // when a sighting from that slot was taken already.
    bool markSighting(uint16_t keyframeSlot);
    void beginPointSightings();

    // The point being filled's sighted keyframe slots: slot s is marked when
    // its entry holds the current round.
    KitVector<uint32_t> m_SightingMarks;
    uint32_t m_SightingRound = 0;
};
}
